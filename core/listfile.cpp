#include "listfile.h"

#include "mapahead.h"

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

// Where bytes are read: the upper half of a text buffer with a character for
// each byte, so that they are decoded in place, into the lower half, without a
// second buffer. A character never takes more room than the bytes it came from,
// so what is written never reaches what is still to be read.
struct Read
{
    QString text;       // the buffer, and in the end the decoded text
    qsizetype room = 0; // how many characters the buffer holds; its upper half as many bytes
    qsizetype size = 0; // how many bytes were read
    QString problem;    // why the file was not read completely

    uchar *bytes() { return reinterpret_cast<uchar *>(text.data()) + room; }
    QByteArrayView view() { return {bytes(), size}; }
};

// Decodes the bytes in place. A list edited by an old program and a new one
// mixes Windows-1252 bytes with UTF-8: each well-formed UTF-8 sequence is read
// as UTF-8, every other byte as Windows-1252.
void decodeInPlace(Read &read, qsizetype skip)
{
    char16_t *const text = reinterpret_cast<char16_t *>(read.text.data());
    MapAhead(text, std::size_t(read.room)); // the lower half; the upper half holds the bytes
    char16_t *out = text;
    const uchar *p = read.bytes() + skip;
    const uchar *const end = read.bytes() + read.size;
    while (p < end) {
#if defined(__SSE2__)
        // Sixteen bytes at a time where all are ASCII, as nearly all are. Only
        // sixteen read are written: more could overwrite bytes not yet read.
        if (end - p >= 16) {
            const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const int high = _mm_movemask_epi8(sixteen);
            if (high == 0) {
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(sixteen, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(sixteen, zero));
                p += 16;
                out += 16;
                continue;
            }
            for (const uchar *ascii = p + std::countr_zero(unsigned(high)); p < ascii;)
                *out++ = *p++;
        }
#endif
        char32_t code;
        if (*p < 0x80) {
            *out++ = *p++;
        } else if (const int length = utf8Length(p, end, code)) {
            p += length;
            if (code > 0xFFFF) {
                *out++ = QChar::highSurrogate(code);
                *out++ = QChar::lowSurrogate(code);
            } else {
                *out++ = char16_t(code);
            }
        } else {
            *out++ = *p < 0xA0 ? Western80[*p - 0x80] : char16_t(*p);
            ++p;
        }
    }
    read.text.truncate(out - text);
}

// Decodes the file's text in `read.text`, or says that its bytes are not
// text. A byte-order mark says UTF-16; otherwise UTF-8, with Windows-1252 for
// bytes that are not UTF-8.
bool decodeText(Read &read)
{
    const QByteArrayView bytes = read.view();
    // Odd bytes, a lone surrogate or a NUL: not text, even behind a byte-order mark.
    const auto utf16 = [&](QStringConverter::Encoding encoding) {
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder.decode(bytes.sliced(2));
        if (decoder.hasError() || !QStringView(text).isValidUtf16() || text.contains(QChar(0)))
            return false;
        read.text = std::move(text);
        return true;
    };
    if (bytes.startsWith("\xFF\xFE"))
        return utf16(QStringConverter::Utf16LE);
    if (bytes.startsWith("\xFE\xFF"))
        return utf16(QStringConverter::Utf16BE);
    if (std::memchr(bytes.data(), 0, size_t(bytes.size())))
        return false;
    // The file's own byte-order mark is skipped: one in front of a line is part of the entry.
    decodeInPlace(read, bytes.startsWith(Bom) ? Bom.size() : 0);
    return true;
}

// Where the next line ends: the first CR or LF at or after `from`, or `size`.
qsizetype nextLineEnd(const char16_t *chars, qsizetype from, qsizetype size)
{
#if defined(__SSE2__)
    // Eight characters at a time: nearly all of them are neither.
    const __m128i cr = _mm_set1_epi16(u'\r'), lf = _mm_set1_epi16(u'\n');
    for (; size - from >= 8; from += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + from));
        const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(eight, cr), _mm_cmpeq_epi16(eight, lf)));
        if (found != 0)
            return from + std::countr_zero(unsigned(found)) / 2;
    }
#endif
    for (; from < size; ++from)
        if (chars[from] == u'\n' || chars[from] == u'\r')
            return from;
    return size;
}

// The first `most` lines: lines end at CR LF, lone LF and lone CR; a last line
// without a line end counts. Each line is a view into `text`, which saves an
// allocation per line.
QStringList splitLines(const QString &text, qsizetype most)
{
    QStringList lines;
    // Room for as many lines as there can be, so that the list never moves while it
    // grows; only what is filled in takes memory.
    lines.reserve(std::min(text.size(), most));
    MapAhead(lines.data(), size_t(lines.capacity()) * sizeof(QString));
    // A view with no data header, as QString::fromRawData makes, but made inline:
    // Qt copies such text before it would ever write to it.
    char16_t *chars = const_cast<char16_t *>(reinterpret_cast<const char16_t *>(text.constData()));
    const qsizetype size = text.size();
    for (qsizetype start = 0; start < size && lines.size() < most;) {
        qsizetype end = nextLineEnd(chars, start, size);
        lines.emplaceBack(QString::DataPointer(nullptr, chars + start, end - start));
        if (end < size && chars[end] == u'\r' && end + 1 < size && chars[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

// Reads no further than MaxFileBytes, and never waits: a file that is not a
// regular one (a FIFO, a device) is not opened for reading at all.
Read readFile(int fd, const struct stat &info)
{
    Read read;
    // As large as the file is now and one byte more to notice a file that goes
    // on; it grows, if the file did, up to that bound.
    read.room = qsizetype(std::min<qint64>(info.st_size, MaxFileBytes)) + 1;
    read.text = QString(read.room, Qt::Uninitialized);
    MapAhead(read.bytes(), std::size_t(read.room));
    for (;;) {
        if (read.size == read.room) {
            if (read.size > MaxFileBytes) {
                read.size = MaxFileBytes;
                read.problem = QStringLiteral("%1 is larger than %2 MiB").arg(name()).arg(MaxFileBytes / (1024 * 1024));
                return read;
            }
            Read grown;
            grown.room = std::min(2 * read.room, MaxFileBytes + 1);
            grown.text = QString(grown.room, Qt::Uninitialized);
            grown.size = read.size;
            std::memcpy(grown.bytes(), read.bytes(), size_t(read.size));
            read = std::move(grown);
        }
        const ssize_t got = ::read(fd, read.bytes() + read.size, size_t(read.room - read.size));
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
    QByteArray contents;
    const qint16 count = list.EntryCount();
    // The loader skips one byte-order mark, so a first entry that starts with
    // that character needs a mark of its own in front to come back unchanged.
    if (count > 0 && list.EntryAt(0)->startsWith(QChar(0xFEFF)))
        contents += Bom;
    for (index = 0; index < count; ++index) {
        contents += list.EntryAt(index)->toUtf8();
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

    if (!decodeText(read))
        return {LoadResult::Incomplete,
                read.problem.isEmpty() ? QStringLiteral("%1 does not look like a text file").arg(name()) : read.problem,
                result.state};
    // One line more than there is room for tells a file with too many.
    const qsizetype room = EntryList::MaxEntries - list.EntryCount();
    QStringList lines = splitLines(read.text, room + 1);
    // A read that broke off may have cut the last line short.
    if (result.status == LoadResult::Incomplete && !lines.isEmpty() && lines.size() <= room
        && !read.text.endsWith(u'\n') && !read.text.endsWith(u'\r'))
        lines.removeLast();
    if (lines.size() > room) {
        lines.resize(room);
        if (result.status == LoadResult::Complete)
            result = {LoadResult::Incomplete,
                      QStringLiteral("The file holds more than %1 entries")
                          .arg(QLocale(QLocale::English).toString(EntryList::MaxEntries)),
                      result.state};
    }
    if (!lines.isEmpty()) {
        buffer = lines.constLast();
        buffer.detach(); // its own copy: the list may go before the buffer
    }
    if (!list.AddLines(std::move(lines), read.text))
        return {LoadResult::Incomplete, QStringLiteral("The entries could not be added to the list"), result.state};
    return result;
}

} // namespace ListFile
