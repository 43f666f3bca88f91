#include "listfile.h"

#include "mapahead.h"
#include "utf8.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ListFile {

namespace {

constexpr QByteArrayView Bom("\xEF\xBB\xBF");
constexpr QByteArrayView LineEnd("\r\n");

// 32,767 titles of 2,000 bytes each would still fit: no list the program keeps
// comes near this, and reading stops here so that a huge file costs no more.
constexpr qsizetype MaxFileBytes = 64 * 1024 * 1024;

QString name() { return QString::fromLatin1(FileName); }

FileState stateOf(const struct stat &info)
{
    return {true, quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// The system's words for an error, plainer where they would puzzle a person.
QString reasonFor(int error)
{
    struct stat folder;
    if (error == ENOENT && ::stat(".", &folder) == 0 && folder.st_nlink == 0)
        return QStringLiteral("the folder it belongs in has been deleted");
    return qt_error_string(error);
}

// ---- Reading ----

// Windows-1252 for the bytes 0x80 to 0x9F; the rest of its upper half is Latin-1.
// The five bytes it leaves undefined map to the control characters of that value.
constexpr char16_t Western80[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The length of the well-formed UTF-8 sequence at `p`, or 0 where there is none.
int utf8Length(const uchar *p, const uchar *end, char32_t &code)
{
    const uchar lead = *p;
    int length;
    uchar low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    return length;
}

// Where the file's bytes are read, and in the end its text as UTF-8.
struct Read
{
    QByteArray bytes;
    qsizetype size = 0; // how many bytes were read
    QString problem;    // why the file was not read completely
};

// How many bytes the text from `p` on takes as well-formed UTF-8, where a byte
// that begins no well-formed sequence is a Windows-1252 character. `out`, where
// given, takes the text.
qsizetype westernToUtf8(const uchar *p, const uchar *end, uchar *out)
{
    qsizetype length = 0;
    while (p < end) {
        char32_t code;
        int n = *p < 0x80 ? 1 : utf8Length(p, end, code);
        if (n > 0) {
            if (out)
                std::memcpy(out + length, p, size_t(n));
            p += n;
            length += n;
            continue;
        }
        const char16_t c = *p < 0xA0 ? Western80[*p - 0x80] : char16_t(*p);
        ++p;
        uchar encoded[3];
        if (c < 0x800) {
            encoded[0] = uchar(0xC0 | c >> 6);
            encoded[1] = uchar(0x80 | (c & 0x3F));
            n = 2;
        } else {
            encoded[0] = uchar(0xE0 | c >> 12);
            encoded[1] = uchar(0x80 | ((c >> 6) & 0x3F));
            encoded[2] = uchar(0x80 | (c & 0x3F));
            n = 3;
        }
        if (out)
            std::memcpy(out + length, encoded, size_t(n));
        length += n;
    }
    return length;
}

// The file's text as well-formed UTF-8, or nothing where its bytes are not
// text. A byte-order mark says UTF-16; otherwise UTF-8, and a list edited by an
// old program and a new one mixes Windows-1252 bytes with it: each well-formed
// UTF-8 sequence is read as UTF-8, every other byte as Windows-1252.
std::optional<QByteArray> utf8Text(Read &read)
{
    const QByteArrayView bytes(read.bytes.constData(), read.size);
    // Odd bytes, a lone surrogate or a NUL: not text, even behind a byte-order mark.
    const auto utf16 = [&](QStringConverter::Encoding encoding) -> std::optional<QByteArray> {
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString text = decoder.decode(bytes.sliced(2));
        if (decoder.hasError() || !QStringView(text).isValidUtf16() || text.contains(QChar(0)))
            return std::nullopt;
        return text.toUtf8();
    };
    if (bytes.startsWith("\xFF\xFE"))
        return utf16(QStringConverter::Utf16LE);
    if (bytes.startsWith("\xFE\xFF"))
        return utf16(QStringConverter::Utf16BE);
    if (std::memchr(bytes.data(), 0, size_t(bytes.size())))
        return std::nullopt;
    // Nearly every file is well-formed already, and its bytes are its text.
    if (IsWellFormedUtf8(bytes)) {
        read.bytes.truncate(read.size);
        return std::move(read.bytes);
    }
    const auto *begin = reinterpret_cast<const uchar *>(bytes.data()), *end = begin + bytes.size();
    QByteArray text(westernToUtf8(begin, end, nullptr), Qt::Uninitialized);
    westernToUtf8(begin, end, reinterpret_cast<uchar *>(text.data()));
    return text;
}

// Where the next line ends: the first CR or LF at or after `from`, or `size`.
qsizetype nextLineEnd(const char *chars, qsizetype from, qsizetype size)
{
#if defined(__SSE2__)
    // Sixteen bytes at a time: nearly all of them are neither.
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; size - from >= 16; from += 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + from));
        const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(sixteen, cr), _mm_cmpeq_epi8(sixteen, lf)));
        if (found != 0)
            return from + std::countr_zero(unsigned(found));
    }
#endif
    for (; from < size; ++from)
        if (chars[from] == '\n' || chars[from] == '\r')
            return from;
    return size;
}

// Where the first `most` lines from `from` on lie: lines end at CR LF, lone LF
// and lone CR; a last line without a line end counts.
QList<EntryList::Line> splitLines(const QByteArray &text, qsizetype from, qsizetype most)
{
    // As many lines as there can be, filled in place: the list never grows, and
    // what is left over goes at the end.
    QList<EntryList::Line> lines;
    lines.reserve(std::min(text.size() - from, most));
    MapAhead(lines.data(), size_t(lines.capacity()) * sizeof(EntryList::Line));
    lines.resize(lines.capacity());
    EntryList::Line *line = lines.data();
    EntryList::Line *const linesEnd = line + lines.size();
    const char *chars = text.constData();
    const qsizetype size = text.size();
    for (qsizetype start = from; start < size && line < linesEnd; ++line) {
        qsizetype end = nextLineEnd(chars, start, size);
        *line = {quint32(start), quint32(end - start)};
        if (end < size && chars[end] == '\r' && end + 1 < size && chars[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    lines.resize(line - lines.data());
    return lines;
}

// Reads no further than MaxFileBytes, and never waits: a file that is not a
// regular one (a FIFO, a device) is not opened for reading at all.
Read readFile(int fd, const struct stat &info)
{
    Read read;
    // As large as the file is now and one byte more to notice a file that goes
    // on; it grows, if the file did, up to that bound.
    read.bytes = QByteArray(qsizetype(std::min<qint64>(info.st_size, MaxFileBytes)) + 1, Qt::Uninitialized);
    MapAhead(read.bytes.data(), std::size_t(read.bytes.size()));
    for (;;) {
        if (read.size == read.bytes.size()) {
            if (read.size > MaxFileBytes) {
                read.size = MaxFileBytes;
                read.problem = QStringLiteral("%1 is larger than %2 MiB").arg(name()).arg(MaxFileBytes / (1024 * 1024));
                return read;
            }
            read.bytes.resize(std::min(2 * read.size, MaxFileBytes + 1));
        }
        const ssize_t got = ::read(fd, read.bytes.data() + read.size, size_t(read.bytes.size() - read.size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got < 0)
                read.problem = reasonFor(errno);
            return read;
        }
        read.size += got;
    }
}

// ---- Writing ----

QByteArray encoded(const EntryList &list, qint16 &index)
{
    const qint16 count = list.EntryCount();
    qsizetype size = Bom.size();
    for (qint16 i = 0; i < count; ++i)
        size += list.EntryBytes(i)->size() + LineEnd.size();
    QByteArray contents;
    contents.reserve(size);
    // The loader skips one byte-order mark, so a first entry that starts with
    // that character needs a mark of its own in front to come back unchanged.
    if (count > 0 && list.EntryBytes(0)->startsWith(Bom))
        contents += Bom;
    for (index = 0; index < count; ++index) {
        contents.append(*list.EntryBytes(index));
        contents += LineEnd;
    }
    return contents;
}

// Where the list goes: through a symbolic link, the file it points to, so the
// link stays a link.
QByteArray targetPath()
{
    const QByteArray link = QFile::encodeName(name());
    struct stat info;
    if (::lstat(link.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return link;
    if (char *resolved = ::realpath(link.constData(), nullptr)) {
        QByteArray path(resolved);
        std::free(resolved);
        return path;
    }
    return QFile::encodeName(QFileInfo(name()).symLinkTarget()); // points nowhere yet
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// Makes the rename that committed the file survive a power cut.
void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool writeAll(int fd, QByteArrayView bytes, qint64 *written = nullptr)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, size_t(bytes.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            break;
        }
        done += n;
    }
    if (written)
        *written = done;
    return done == bytes.size();
}

// Created with the mode a new file gets (the umask applies), beside the target.
int createTemporary(const QByteArray &target, QByteArray &path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".new";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The new file takes the old one's owner, group and mode, so that whoever could
// write it before still can. False where the system will not give it them.
bool takeOver(int fd, const struct stat &old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

SaveResult failed(SaveResult::Status status, int error) { return {status, reasonFor(error), {}}; }

// A folder that takes no new file: the list goes into the old file itself. Its
// whole size is reserved first, so that a full disk stops the save before a
// byte of the old list is touched.
SaveResult saveInPlace(const QByteArray &target, const QByteArray &contents, const FileState &before)
{
    const int fd = ::open(target.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed(SaveResult::NotSaved, errno);
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || stateOf(info) != before) {
        ::close(fd);
        return {SaveResult::Changed, {}, {}};
    }
    if (!contents.isEmpty()) {
        const int error = ::posix_fallocate(fd, 0, contents.size());
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
            ::close(fd);
            return failed(SaveResult::NotSaved, error);
        }
    }
    qint64 written = 0;
    if (!writeAll(fd, contents, &written) || ::ftruncate(fd, contents.size()) != 0 || ::fdatasync(fd) != 0
        || ::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(written > 0 ? SaveResult::Damaged : SaveResult::NotSaved, error);
    }
    ::close(fd);
    return {SaveResult::Saved, {}, stateOf(info)};
}

} // namespace

FileState CurrentState()
{
    struct stat info;
    return ::stat(FileName, &info) == 0 ? stateOf(info) : FileState{};
}

SaveResult SaveList(const EntryList &list, qint16 &index, std::optional<FileState> expected)
{
    const QByteArray contents = encoded(list, index);
    const QByteArray target = targetPath();
    struct stat old;
    const bool exists = ::stat(target.constData(), &old) == 0;
    const FileState before = exists ? stateOf(old) : FileState{};
    if (expected && before != *expected)
        return {SaveResult::Changed, {}, {}};
    // Only a regular file is ever written into; anything else is replaced.
    const bool inPlace = exists && S_ISREG(old.st_mode);
    // A file its owner made read-only is not to be replaced either.
    if (inPlace && ::access(target.constData(), W_OK) != 0)
        return failed(SaveResult::NotSaved, errno);

    QByteArray temporary;
    const int fd = createTemporary(target, temporary);
    if (fd < 0) {
        const int error = errno;
        return inPlace ? saveInPlace(target, contents, before) : failed(SaveResult::NotSaved, error);
    }
    const auto discard = [&](SaveResult result) {
        ::close(fd);
        ::unlink(temporary.constData());
        return result;
    };
    if (exists && !takeOver(fd, old) && inPlace)
        return discard(saveInPlace(target, contents, before));
    if (!writeAll(fd, contents) || ::fdatasync(fd) != 0)
        return discard(failed(SaveResult::NotSaved, errno));
    if (expected && CurrentState() != *expected)
        return discard({SaveResult::Changed, {}, {}});
    struct stat saved;
    if (::rename(temporary.constData(), target.constData()) != 0)
        return discard(failed(SaveResult::NotSaved, errno));
    const bool known = ::fstat(fd, &saved) == 0;
    ::close(fd);
    syncFolder(folderOf(target));
    return {SaveResult::Saved, {}, known ? stateOf(saved) : CurrentState()};
}

LoadResult LoadList(EntryList &list, QString &buffer)
{
    struct stat info;
    if (::stat(FileName, &info) != 0)
        return errno == ENOENT ? LoadResult{} : LoadResult{LoadResult::Incomplete, reasonFor(errno), {}};
    const auto notRegular = [&] {
        return LoadResult{LoadResult::Incomplete, QStringLiteral("%1 is not a regular file").arg(name()),
                          stateOf(info)};
    };
    if (!S_ISREG(info.st_mode))
        return notRegular();
    const int fd = ::open(FileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {LoadResult::Incomplete, reasonFor(errno), stateOf(info)};
    // Taken before reading: a change made while the file is read then shows at the next save.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return notRegular();
    }
    Read read = readFile(fd, info);
    ::close(fd);
    LoadResult result{LoadResult::Complete, {}, stateOf(info)};
    if (!read.problem.isEmpty())
        result = {LoadResult::Incomplete, read.problem, result.state};

    // The file's own byte-order mark is skipped: one in front of a line is part of the entry.
    const qsizetype skip = QByteArrayView(read.bytes.constData(), read.size).startsWith(Bom) ? Bom.size() : 0;
    const std::optional<QByteArray> text = utf8Text(read);
    if (!text)
        return {LoadResult::Incomplete,
                read.problem.isEmpty() ? QStringLiteral("%1 does not look like a text file").arg(name()) : read.problem,
                result.state};
    // One line more than there is room for tells a file with too many.
    const qsizetype room = EntryList::MaxEntries - list.EntryCount();
    QList<EntryList::Line> lines = splitLines(*text, skip, room + 1);
    // A read that broke off may have cut the last line short.
    if (result.status == LoadResult::Incomplete && !lines.isEmpty() && lines.size() <= room
        && !text->endsWith('\n') && !text->endsWith('\r'))
        lines.removeLast();
    if (lines.size() > room) {
        lines.resize(room);
        if (result.status == LoadResult::Complete)
            result = {LoadResult::Incomplete,
                      QStringLiteral("The file holds more than %1 entries")
                          .arg(QLocale(QLocale::English).toString(EntryList::MaxEntries)),
                      result.state};
    }
    if (!lines.isEmpty())
        buffer = EntryList::Decoded(QByteArrayView(text->constData() + lines.constLast().offset,
                                                   lines.constLast().size));
    if (!list.AddLines(*text, std::move(lines)))
        return {LoadResult::Incomplete, QStringLiteral("The entries could not be added to the list"), result.state};
    return result;
}

} // namespace ListFile
