#include "listfile.h"

#include "fileio.h"
#include "mapahead.h"
#include "utf8.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ListFile {

namespace {

constexpr QByteArrayView Bom("\xEF\xBB\xBF");
constexpr QByteArrayView LineEnd("\r\n");

QString name() { return FullPath(); }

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

// The text after a UTF-16 byte-order mark, where all of it is lines of text in
// UTF-16: no decoding error or lone surrogate, no unassigned character, no NUL
// or other control character but tab and the line ends. A Windows-1252 list
// whose first title begins with "ÿþ" or "þÿ" reads as UTF-16 without an error;
// its line ends do not: where its bytes are lines of text and the UTF-16 text
// is one line, it is no UTF-16.
std::optional<QByteArray> utf16Text(QByteArrayView bytes, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || !QStringView(text).isValidUtf16())
        return std::nullopt;
    bool lineEnd = false;
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (c == '\n' || c == '\r')
            lineEnd = true;
        else if ((c < 0x20 && c != '\t') || (c >= 0x7F && c < 0xA0) || QChar::category(c) == QChar::Other_NotAssigned)
            return std::nullopt;
    }
    // Bytes that read as lines of text one byte a character are those lines.
    const auto control = [](char c) { return uchar(c) < 0x20 && c != '\t' && c != '\n' && c != '\r'; };
    if (!lineEnd && (bytes.contains('\n') || bytes.contains('\r')) && std::none_of(bytes.begin(), bytes.end(), control))
        return std::nullopt;
    return text.toUtf8();
}

// The file's text as well-formed UTF-8, or nothing where its bytes are not
// text. Where all of it after a byte-order mark is UTF-16, UTF-16; otherwise
// UTF-8, and a list edited by an old program and a new one mixes Windows-1252
// bytes with it: each well-formed UTF-8 sequence is read as UTF-8, every other
// byte as Windows-1252.
std::optional<QByteArray> utf8Text(Read &read)
{
    const QByteArrayView bytes(read.bytes.constData(), read.size);
    const bool littleEndian = bytes.startsWith("\xFF\xFE");
    if (littleEndian || bytes.startsWith("\xFE\xFF")) {
        // Half a character at the end: what the rest would decode to is no text.
        if (bytes.size() % 2 != 0)
            return std::nullopt;
        if (auto text = utf16Text(bytes.sliced(2), littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE))
            return text;
    }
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

// Where each CR and LF lies among the 64 bytes from `at` (fewer at the end), a bit each.
quint64 lineEndsAt(const char *chars, qsizetype at, qsizetype size)
{
    quint64 ends = 0;
#if defined(__SSE2__)
    if (size - at >= 64) {
        const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
        for (int k = 0; k < 4; ++k) {
            const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + at + 16 * k));
            const auto found = quint32(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(sixteen, cr), _mm_cmpeq_epi8(sixteen, lf))));
            ends |= quint64(found) << (16 * k);
        }
        return ends;
    }
#endif
    for (qsizetype k = 0; k < std::min<qsizetype>(64, size - at); ++k)
        if (chars[at + k] == '\n' || chars[at + k] == '\r')
            ends |= quint64(1) << k;
    return ends;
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
    // The line ends of 64 bytes at a time, found at once: a branch on each
    // sixteen bytes would go the wrong way at nearly every line end.
    qsizetype start = from;
    for (qsizetype block = from; block < size && line < linesEnd; block += 64) {
        for (quint64 ends = lineEndsAt(chars, block, size); ends != 0 && line < linesEnd; ends &= ends - 1) {
            const qsizetype end = block + std::countr_zero(ends);
            if (end < start)
                continue; // the LF of a CR LF
            *line++ = {quint32(start), quint32(end - start)};
            start = end + 1;
            if (chars[end] == '\r' && start < size && chars[start] == '\n')
                ++start;
        }
    }
    if (start < size && line < linesEnd)
        *line++ = {quint32(start), quint32(size - start)};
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

// Turns what was read into entries.
LoadResult fromRead(EntryList &list, QString &buffer, Read read, LoadResult result)
{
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

// Reads the list from the file open at `fd`, as `info` describes it.
LoadResult loadOpened(int fd, const struct stat &info, EntryList &list, QString &buffer)
{
    return fromRead(list, buffer, readFile(fd, info), {LoadResult::Complete, {}, stateOf(info)});
}

// ---- Writing ----

// The list as the file holds it, or nothing where that would take more than
// MaxFileBytes: no file is written that would not be read back whole.
std::optional<QByteArray> encoded(const EntryList &list, qint16 &index, qsizetype &size)
{
    const qint16 count = list.EntryCount();
    // The loader skips one byte-order mark, so a first entry that starts with
    // that character needs a mark of its own in front to come back unchanged.
    const bool bom = count > 0 && list.EntryBytes(0)->startsWith(Bom);
    size = bom ? Bom.size() : 0;
    for (qint16 i = 0; i < count; ++i)
        size += list.EntryBytes(i)->size() + LineEnd.size();
    if (size > MaxFileBytes)
        return std::nullopt;
    QByteArray contents;
    contents.reserve(size);
    if (bom)
        contents += Bom;
    for (index = 0; index < count; ++index) {
        contents.append(*list.EntryBytes(index));
        contents += LineEnd;
    }
    return contents;
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// What a link that does not lead to a file leads to, in a person's words.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("something other than a file");
}

// Where the list goes: through symbolic links, however many, the file at the
// end of them, so that every link stays a link.
struct Target
{
    QByteArray path;
    bool exists = false;
    struct stat info = {}; // where it exists
    QString problem;       // why nothing may be written there
    bool changed = false;  // the links changed while they were followed
};

// The system's limit on links in a row (MAXSYMLINKS): more than that is a loop.
constexpr int MaxLinks = 40;

Target findTarget()
{
    Target target;
    target.path = QFile::encodeName(name());
    bool linked = false;
    for (int links = 0;; ++links) {
        if (::lstat(target.path.constData(), &target.info) != 0) {
            if (errno != ENOENT)
                target.problem = reasonFor(errno);
            break;
        }
        if (!S_ISLNK(target.info.st_mode)) {
            target.exists = true;
            break;
        }
        if (links == MaxLinks) {
            target.problem = QStringLiteral("%1 is a link that leads back to itself").arg(name());
            return target;
        }
        QByteArray to(qsizetype(target.info.st_size > 0 ? target.info.st_size : 4096) + 1, Qt::Uninitialized);
        const ssize_t length = ::readlink(target.path.constData(), to.data(), size_t(to.size()));
        if (length < 0 || length == to.size()) { // gone, or grown since lstat
            target.changed = true;
            return target;
        }
        to.truncate(length);
        const QByteArray folder = folderOf(target.path);
        target.path = to.startsWith('/') || folder == "." ? to : folder + '/' + to;
        linked = true;
    }
    if (!target.problem.isEmpty())
        return target;
    // The system follows the same links itself: where it will not (a loop, or
    // another user's link it protects, as in /tmp), nothing is written there.
    struct stat followed;
    if (::stat(FileName, &followed) != 0) {
        if (errno == ELOOP)
            target.problem = QStringLiteral("%1 is a link that leads back to itself").arg(name());
        else if (errno == EACCES && linked)
            target.problem = QStringLiteral("%1 is a link that the system does not let this user follow").arg(name());
        else if (errno != ENOENT)
            target.problem = reasonFor(errno);
        else
            target.changed = target.exists;
    } else if (!target.exists || followed.st_dev != target.info.st_dev || followed.st_ino != target.info.st_ino) {
        target.changed = true;
    } else if (linked && !S_ISREG(followed.st_mode)) {
        target.problem = QStringLiteral("%1 is a link to %2, which is %3, not a file")
                             .arg(name(), QFile::decodeName(target.path), kindOf(followed.st_mode));
    } else if (S_ISREG(followed.st_mode) && (followed.st_mode & 0222) == 0) {
        // Root may write any file; one whose mode lets nobody write it is kept as its owner made it.
        target.problem = QStringLiteral("%1 is read-only").arg(name());
    }
    return target;
}

// Temporary files are named for the file they replace: "mp3.txt.<random>.new".
bool isTemporaryOf(const QByteArray &name, const QByteArray &file)
{
    if (!name.startsWith(file + '.') || !name.endsWith(".new"))
        return false;
    const QByteArrayView middle = QByteArrayView(name).sliced(file.size() + 1).chopped(4);
    return !middle.isEmpty()
           && std::all_of(middle.begin(), middle.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// A save holds a lock on its temporary file for as long as it runs. One that
// nobody holds was left by a save that died: it is removed, so that crashes do
// not fill the folder.
void removeLeftovers(const QByteArray &target)
{
    const QByteArray folder = folderOf(target);
    const QByteArray file = target.mid(target.lastIndexOf('/') + 1);
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        if (!isTemporaryOf(QByteArray(entry->d_name), file))
            continue;
        const QByteArray path = folder + '/' + entry->d_name;
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held, named;
        // Still under that name once locked: not a file another save has just renamed.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode)
            && ::lstat(path.constData(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlink(path.constData());
        ::close(fd);
    }
    ::closedir(dir);
}

QByteArray temporaryName(const QByteArray &target)
{
    return target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".new";
}

// Created with the mode a new file gets (the umask applies), beside the target,
// and locked for as long as the save runs. Where the system can, the file has
// no name until it is complete, so that a crash leaves nothing behind; `path`
// is empty then.
int createTemporary(const QByteArray &target, QByteArray &path)
{
    path.clear();
    int fd = ::open(folderOf(target).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        return fd;
    }
    // Not supported here, or refused: a named file, which also says why where none can be made.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = temporaryName(target);
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        ::flock(fd, LOCK_EX);
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino)
            return fd;
        ::close(fd); // another save took it for a leftover before it was locked: another name
    }
    errno = EEXIST;
    return -1;
}

// Gives the complete file without a name its temporary name, just before it
// takes the place of the old one.
bool nameTemporary(int fd, const QByteArray &target, QByteArray &path)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = temporaryName(target);
        // Through /proc for any user; without it, as only a privileged one may.
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0
            || (errno != EEXIST && ::linkat(fd, "", AT_FDCWD, path.constData(), AT_EMPTY_PATH) == 0))
            return true;
        if (errno != EEXIST)
            break;
    }
    path.clear();
    return false;
}

// The new file takes every extended attribute of the old one, the ACL with
// them, and loses any it was given that the old one lacks (an ACL from the
// folder's default). False where the system will not.
bool takeAttributes(int fd, const QByteArray &old)
{
    const auto names = [](const auto &list) {
        QByteArray all;
        for (;;) {
            const ssize_t size = list(nullptr, 0);
            if (size < 0)
                return std::optional<QList<QByteArray>>();
            all.resize(size);
            const ssize_t got = list(all.data(), size_t(all.size()));
            if (got >= 0) {
                all.truncate(got);
                break;
            }
            if (errno != ERANGE) // grown since: again
                return std::optional<QList<QByteArray>>();
        }
        QList<QByteArray> split = all.split('\0');
        split.removeAll(QByteArray());
        return std::optional(split);
    };
    const auto value = [](const auto &get) {
        for (;;) {
            const ssize_t size = get(nullptr, 0);
            if (size < 0)
                return std::optional<QByteArray>();
            QByteArray bytes(size, Qt::Uninitialized);
            const ssize_t got = get(bytes.data(), size_t(bytes.size()));
            if (got >= 0)
                return std::optional(bytes.left(got));
            if (errno != ERANGE)
                return std::optional<QByteArray>();
        }
    };
    const auto theirs = names([&](char *list, size_t size) { return ::listxattr(old.constData(), list, size); });
    if (!theirs)
        return errno == ENOTSUP; // a file system without them: nothing to keep
    const auto mine = names([&](char *list, size_t size) { return ::flistxattr(fd, list, size); });
    if (!mine)
        return false;
    for (const QByteArray &attribute : *theirs) {
        const auto kept = value([&](void *bytes, size_t size) { return ::getxattr(old.constData(), attribute.constData(), bytes, size); });
        if (!kept)
            return false;
        const auto given = value([&](void *bytes, size_t size) { return ::fgetxattr(fd, attribute.constData(), bytes, size); });
        if ((!given || *given != *kept)
            && ::fsetxattr(fd, attribute.constData(), kept->constData(), size_t(kept->size()), 0) != 0)
            return false;
    }
    for (const QByteArray &attribute : *mine)
        if (!theirs->contains(attribute) && ::fremovexattr(fd, attribute.constData()) != 0)
            return false;
    return true;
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
SaveResult saveInPlace(const QByteArray &target, const QByteArray &contents, const FileState &before,
                       const SaveHooks &hooks)
{
    const int fd = ::open(target.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed(SaveResult::NotSaved, errno);
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || stateOf(info) != before) {
        ::close(fd);
        return {SaveResult::Changed, {}, {}};
    }
    // From here on a kill leaves the file torn (reserving the room already
    // lengthens it): first a copy that can undo that.
    if (hooks.beforeInPlace)
        hooks.beforeInPlace(contents);
    if (!contents.isEmpty()) {
        const int error = ::posix_fallocate(fd, 0, contents.size());
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
            ::close(fd);
            return failed(SaveResult::NotSaved, error);
        }
    }
    qint64 written = 0;
    if (!WriteAll(fd, contents, &written, 0) || ::ftruncate(fd, contents.size()) != 0 || ::fdatasync(fd) != 0
        || ::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(written > 0 ? SaveResult::Damaged : SaveResult::NotSaved, error);
    }
    ::close(fd);
    return {SaveResult::Saved, {}, stateOf(info)};
}

} // namespace

QString FullPath()
{
    const QString folder = QDir::currentPath();
    return folder.isEmpty() ? QString::fromLatin1(FileName) : QDir(folder).filePath(QString::fromLatin1(FileName));
}

FileState CurrentState()
{
    struct stat info;
    return ::stat(FileName, &info) == 0 ? stateOf(info) : FileState{};
}

QString CannotBeWritten()
{
    return findTarget().problem;
}

SaveResult SaveList(const EntryList &list, qint16 &index, std::optional<FileState> expected, EntryList *theirs,
                    const SaveHooks &hooks)
{
    qsizetype size = 0;
    const std::optional<QByteArray> encodedList = encoded(list, index, size);
    if (!encodedList)
        return {SaveResult::NotSaved,
                QStringLiteral("the list would take %1 bytes, more than the %2 a list file may take")
                    .arg(QLocale(QLocale::English).toString(size), QLocale(QLocale::English).toString(MaxFileBytes)),
                {}};
    const QByteArray &contents = *encodedList;
    const Target found = findTarget();
    if (found.changed)
        return {SaveResult::Changed, {}, {}};
    if (!found.problem.isEmpty())
        return {SaveResult::NotSaved, found.problem, {}};
    const QByteArray &target = found.path;
    const struct stat &old = found.info;
    const bool exists = found.exists;
    const FileState before = exists ? stateOf(old) : FileState{};
    if (expected && before != *expected)
        return {SaveResult::Changed, {}, {}};
    // Only a regular file is ever written into; anything else is replaced.
    const bool inPlace = exists && S_ISREG(old.st_mode);
    // A file its owner made read-only is not to be replaced either.
    if (inPlace && ::access(target.constData(), W_OK) != 0)
        return failed(SaveResult::NotSaved, errno);
    // Kept open until the new file has taken its place: what another program
    // writes into it until then is still in it afterwards, and is not lost.
    const int oldFd = inPlace ? ::open(target.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    struct stat opened;
    if (oldFd >= 0 && (::fstat(oldFd, &opened) != 0 || stateOf(opened) != before)) {
        ::close(oldFd);
        return {SaveResult::Changed, {}, {}};
    }
    const auto closeOld = [&](SaveResult result) {
        if (oldFd >= 0)
            ::close(oldFd);
        return result;
    };

    removeLeftovers(target);
    QByteArray temporary;
    const int fd = createTemporary(target, temporary);
    if (fd < 0) {
        const int error = errno;
        return closeOld(inPlace ? saveInPlace(target, contents, before, hooks) : failed(SaveResult::NotSaved, error));
    }
    const auto discard = [&](SaveResult result) {
        ::close(fd);
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
        return closeOld(std::move(result));
    };
    // What the new file cannot be given, the old one keeps: the list goes into it.
    if (inPlace && !takeAttributes(fd, target))
        return discard(saveInPlace(target, contents, before, hooks));
    if (exists && !takeOver(fd, old) && inPlace)
        return discard(saveInPlace(target, contents, before, hooks));
    struct stat saved;
    if (!WriteAll(fd, contents, nullptr, 0) || ::fdatasync(fd) != 0 || ::fstat(fd, &saved) != 0)
        return discard(failed(SaveResult::NotSaved, errno));
    // The file as written: a change made to it once it is "mp3.txt" is another program's.
    const FileState written = stateOf(saved);
    if (temporary.isEmpty() && !nameTemporary(fd, target, temporary))
        return discard(failed(SaveResult::NotSaved, errno));
    if (expected && CurrentState() != *expected)
        return discard({SaveResult::Changed, {}, {}});
    if (hooks.beforeReplace)
        hooks.beforeReplace(quint64(saved.st_dev), quint64(saved.st_ino));
    if (::rename(temporary.constData(), target.constData()) != 0)
        return discard(failed(SaveResult::NotSaved, errno));
    ::close(fd);
    SyncFolder(folderOf(target));
    if (oldFd < 0 || ::fstat(oldFd, &opened) != 0 || stateOf(opened) == before)
        return closeOld({SaveResult::Saved, {}, written});
    // Written into after the last check: what it holds now is for the caller to merge in.
    EntryList last;
    QString buffer;
    const LoadResult read = loadOpened(oldFd, opened, theirs ? *theirs : last, buffer);
    if (read.status != LoadResult::Complete)
        return closeOld({SaveResult::NotSaved,
                         QStringLiteral("another program wrote into it while it was being replaced, and what it "
                                        "wrote could not be read (%1)").arg(read.reason),
                         written});
    return closeOld({SaveResult::Overtaken, {}, written});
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
    LoadResult result = loadOpened(fd, info, list, buffer);
    ::close(fd);
    return result;
}

LoadResult LoadText(EntryList &list, QString &buffer, QByteArray bytes)
{
    Read read;
    read.size = bytes.size();
    read.bytes = std::move(bytes);
    return fromRead(list, buffer, std::move(read), {LoadResult::Complete, {}, {}});
}

} // namespace ListFile
