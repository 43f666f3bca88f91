#include "listfile.h"

#include "filereplacement.h"
#include "fileio.h"
#include "mapahead.h"
#include "textlines.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QLocale>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ListFile {

using FileReplacement::StateOf;

namespace {

constexpr QByteArrayView Bom("\xEF\xBB\xBF");
constexpr QByteArrayView LineEnd("\r\n");

QString name() { return FullPath(); }

// Where the file's bytes are read.
struct Read
{
    QByteArray bytes;
    QString problem; // why the file was not read completely
};

// Reads no further than MaxFileBytes, and never waits: a file that is not a
// regular one (a FIFO, a device) is not opened for reading at all.
Read readFile(int fd, const struct stat &info)
{
    Read read;
    // As large as the file is now and one byte more to notice a file that goes
    // on; it grows, if the file did, up to that bound.
    read.bytes = QByteArray(qsizetype(std::min<qint64>(info.st_size, MaxFileBytes)) + 1, Qt::Uninitialized);
    MapAhead(read.bytes.data(), std::size_t(read.bytes.size()));
    qsizetype size = 0;
    for (;;) {
        if (size == read.bytes.size()) {
            if (size > MaxFileBytes) {
                size = MaxFileBytes;
                read.problem = QStringLiteral("the file is larger than %1 MiB").arg(MaxFileBytes / (1024 * 1024));
                break;
            }
            read.bytes.resize(std::min(2 * size, MaxFileBytes + 1));
        }
        const ssize_t got = ::read(fd, read.bytes.data() + size, size_t(read.bytes.size() - size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got < 0)
                read.problem = ReasonFor(errno);
            break;
        }
        size += got;
    }
    read.bytes.truncate(size);
    return read;
}

// Turns what was read into entries.
LoadResult fromRead(EntryList &list, QString &buffer, Read read, LoadResult result)
{
    if (!read.problem.isEmpty())
        result = {LoadResult::Incomplete, read.problem, result.state};

    // The file's own byte-order mark is skipped: one in front of a line is part of the entry.
    const qsizetype skip = read.bytes.startsWith(Bom) ? Bom.size() : 0;
    const std::optional<QByteArray> text = TextLines::Utf8Text(std::move(read.bytes));
    if (!text)
        return {LoadResult::Incomplete,
                read.problem.isEmpty() ? QStringLiteral("the file does not look like a text file") : read.problem,
                result.state};
    // One line more than there is room for tells a file with too many.
    const qsizetype room = EntryList::MaxEntries - list.EntryCount();
    QList<EntryList::Line> lines = TextLines::Split(*text, skip, room + 1);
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
    return fromRead(list, buffer, readFile(fd, info), {LoadResult::Complete, {}, StateOf(info)});
}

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
    // Copied into place: an append a line costs more than the copy itself.
    QByteArray contents(size, Qt::Uninitialized);
    char *out = contents.data();
    const auto put = [&out](QByteArrayView bytes) {
        if (!bytes.isEmpty())
            std::memcpy(out, bytes.data(), size_t(bytes.size()));
        out += bytes.size();
    };
    if (bom)
        put(Bom);
    for (index = 0; index < count; ++index) {
        put(*list.EntryBytes(index));
        put(LineEnd);
    }
    return contents;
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
    return ::stat(FileName, &info) == 0 ? StateOf(info) : FileState{};
}

QString CannotBeWritten()
{
    return FileReplacement::FindTarget(name()).problem;
}

namespace {

// Whether the open file holds exactly `contents`, read from its start.
bool holds(int fd, const QByteArray &contents)
{
    QByteArray bytes(contents.size(), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(bytes.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return bytes == contents;
}

} // namespace

SaveResult SaveList(const EntryList &list, qint16 &index, std::optional<FileState> expected, EntryList *theirs,
                    const SaveHooks &hooks)
{
    qsizetype size = 0;
    const std::optional<QByteArray> contents = encoded(list, index, size);
    if (!contents)
        return {SaveResult::NotSaved,
                QStringLiteral("the list would take %1 bytes, more than the %2 a list file may take")
                    .arg(QLocale(QLocale::English).toString(size), QLocale(QLocale::English).toString(MaxFileBytes)),
                {}};
    const FileReplacement::Target target = FileReplacement::FindTarget(name());
    if (target.changed)
        return {SaveResult::Changed, {}, {}};
    if (!target.problem.isEmpty())
        return {SaveResult::NotSaved, target.problem, {}};
    const FileState before = target.exists ? StateOf(target.info) : FileState{};
    if (expected && before != *expected)
        return {SaveResult::Changed, {}, {}};
    // Kept open until the new file has taken its place: what another program
    // writes into it until then is still in it afterwards, and is not lost.
    const int oldFd = target.exists && S_ISREG(target.info.st_mode)
        ? ::open(target.path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
        : -1;
    struct stat opened;
    if (oldFd >= 0 && (::fstat(oldFd, &opened) != 0 || StateOf(opened) != before)) {
        ::close(oldFd);
        return {SaveResult::Changed, {}, {}};
    }
    // A file that holds these very bytes already is left as it is: no new
    // file and no new time, which a sync engine would take for a change.
    if (oldFd >= 0 && opened.st_size == contents->size() && holds(oldFd, *contents)) {
        ::close(oldFd);
        FileReplacement::RemoveLeftovers(target.path);
        return {SaveResult::Saved, {}, before};
    }
    QByteArray overtakenBy;
    SaveResult result = FileReplacement::Replace(target, *contents, expected, hooks, &overtakenBy);
    const bool replaced = result.status == SaveResult::Saved
        && (result.state.device != before.device || result.state.inode != before.inode);
    if (oldFd >= 0 && replaced && ::fstat(oldFd, &opened) == 0 && StateOf(opened) != before) {
        // The old file, written into after the last check: what it holds now
        // is for the caller to merge in.
        EntryList last;
        QString buffer;
        const LoadResult read = loadOpened(oldFd, opened, theirs ? *theirs : last, buffer);
        result.status = read.status == LoadResult::Complete ? SaveResult::Overtaken : SaveResult::NotSaved;
        if (read.status != LoadResult::Complete)
            result.reason = QStringLiteral("another program wrote into it while it was being replaced, and what it "
                                           "wrote could not be read (%1)").arg(read.reason);
    }
    if (oldFd >= 0)
        ::close(oldFd);
    if (result.status == SaveResult::Saved && !overtakenBy.isEmpty()) {
        EntryList last;
        QString buffer;
        const LoadResult read = LoadText(theirs ? *theirs : last, buffer, std::move(overtakenBy));
        result.status = read.status == LoadResult::Complete ? SaveResult::Overtaken : SaveResult::NotSaved;
        if (read.status != LoadResult::Complete)
            result.reason = QStringLiteral("another program wrote into it while it was being saved, and what it "
                                           "wrote could not be read (%1)").arg(read.reason);
    }
    return result;
}

LoadResult LoadList(EntryList &list, QString &buffer)
{
    struct stat info;
    if (::stat(FileName, &info) != 0)
        return errno == ENOENT ? LoadResult{} : LoadResult{LoadResult::Incomplete, ReasonFor(errno), {}};
    const auto notRegular = [&] {
        return LoadResult{LoadResult::Incomplete, QStringLiteral("the file is not a regular file"),
                          StateOf(info)};
    };
    if (!S_ISREG(info.st_mode))
        return notRegular();
    const int fd = ::open(FileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {LoadResult::Incomplete, ReasonFor(errno), StateOf(info)};
    // Taken before reading: a change made while the file is read then shows at the next save.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return notRegular();
    }
    LoadResult result = loadOpened(fd, info, list, buffer);
    ::close(fd);
    return result;
}

std::optional<QByteArray> Encoded(const EntryList &list)
{
    qint16 index = 0;
    qsizetype size = 0;
    return encoded(list, index, size);
}

LoadResult LoadText(EntryList &list, QString &buffer, QByteArray bytes)
{
    return fromRead(list, buffer, {std::move(bytes), {}}, {LoadResult::Complete, {}, {}});
}

} // namespace ListFile
