#include "filereplacement.h"

#include "fileio.h"

#include <QFile>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace FileReplacement {

using ListFile::FileState;
using ListFile::SaveHooks;
using ListFile::SaveResult;

namespace {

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

// The system's limit on links in a row (MAXSYMLINKS): more than that is a loop.
constexpr int MaxLinks = 40;

// Temporary files are named for the file they replace: "mp3.txt.<random>.new"
// for "mp3.txt".
bool isTemporaryOf(const QByteArray &name, const QByteArray &file)
{
    if (!name.startsWith(file + '.') || !name.endsWith(".new"))
        return false;
    const QByteArrayView middle = QByteArrayView(name).sliced(file.size() + 1).chopped(4);
    return !middle.isEmpty()
           && std::all_of(middle.begin(), middle.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

QByteArray temporaryName(const QByteArray &target)
{
    return target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".new";
}

// Created with `mode` (the umask applies), beside the target, and locked for
// as long as the save runs. Where the system can, the file has no name until
// it is complete, so that a crash leaves nothing behind; `path` is empty then.
int createTemporary(const QByteArray &target, mode_t mode, QByteArray &path)
{
    path.clear();
    int fd = ::open(folderOf(target).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        return fd;
    }
    // Not supported here, or refused: a named file, which also says why where none can be made.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = temporaryName(target);
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

SaveResult failed(SaveResult::Status status, int error) { return {status, ReasonFor(error), {}}; }

// `size` bytes of an open file from `from` on, or fewer where it ends first.
std::optional<QByteArray> readAt(int fd, qint64 from, qint64 size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(bytes.size() - done), from + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

// A folder that takes no new file: the list goes into the old file itself,
// after the caller has kept what the file holds and the new contents. Its
// whole size is reserved first, so that a full disk stops the save before a
// byte of the old list is touched, and so that what another program appends
// meanwhile lands past the end of both lists, where it stays, after the list,
// for the caller to merge.
SaveResult saveInPlace(const QByteArray &target, const QByteArray &contents, const FileState &before,
                       const SaveHooks &hooks, QByteArray *overtakenBy)
{
    const int fd = ::open(target.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed(SaveResult::NotSaved, errno);
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || StateOf(info) != before) {
        ::close(fd);
        return {SaveResult::Changed, {}, {}};
    }
    const std::optional<QByteArray> old = readAt(fd, 0, info.st_size);
    if (!old) {
        const int error = errno;
        ::close(fd);
        return failed(SaveResult::NotSaved, error);
    }
    // From here on a kill leaves the file torn (reserving the room already
    // lengthens it): first a copy that can undo that.
    if (hooks.beforeInPlace)
        hooks.beforeInPlace(*old, contents);
    // Keeping the copy took time, in which another program may have written:
    // looked at again before a byte changes, and left to the caller's merge.
    if (::fstat(fd, &info) != 0 || StateOf(info) != before) {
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
    const qint64 end = std::max(old->size(), contents.size());
    std::optional<QByteArray> appended;
    if (WriteAll(fd, contents, &written, 0) && ::fstat(fd, &info) == 0)
        appended = readAt(fd, end, std::max<qint64>(info.st_size - end, 0));
    if (!appended || !WriteAll(fd, *appended, nullptr, contents.size())
        || ::ftruncate(fd, contents.size() + appended->size()) != 0 || ::fdatasync(fd) != 0
        || ::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(written > 0 ? SaveResult::Damaged : SaveResult::NotSaved, error);
    }
    ::close(fd);
    if (!appended->isEmpty() && overtakenBy)
        *overtakenBy = *old + *appended;
    return {SaveResult::Saved, {}, StateOf(info)};
}

} // namespace

FileState StateOf(const struct stat &info)
{
    return {true, quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

Target FindTarget(const QString &name)
{
    Target target;
    target.name = target.path = QFile::encodeName(name);
    bool linked = false;
    for (int links = 0;; ++links) {
        if (::lstat(target.path.constData(), &target.info) != 0) {
            if (errno != ENOENT)
                target.problem = ReasonFor(errno);
            break;
        }
        if (!S_ISLNK(target.info.st_mode)) {
            target.exists = true;
            break;
        }
        if (links == MaxLinks) {
            target.problem = QStringLiteral("the file is a link that leads back to itself");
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
    if (::stat(target.name.constData(), &followed) != 0) {
        if (errno == ELOOP)
            target.problem = QStringLiteral("the file is a link that leads back to itself");
        else if (errno == EACCES && linked)
            target.problem = QStringLiteral("the file is a link that the system does not let this user follow");
        else if (errno != ENOENT)
            target.problem = ReasonFor(errno);
        else
            target.changed = target.exists;
    } else if (!target.exists || followed.st_dev != target.info.st_dev || followed.st_ino != target.info.st_ino) {
        target.changed = true;
    } else if (linked && !S_ISREG(followed.st_mode)) {
        target.problem = QStringLiteral("the file is a link to %1, which is %2, not a file")
                             .arg(QFile::decodeName(target.path), kindOf(followed.st_mode));
    } else if (S_ISREG(followed.st_mode) && (followed.st_mode & 0222) == 0) {
        // Root may write any file; one whose mode lets nobody write it is kept as its owner made it.
        target.problem = QStringLiteral("the file is read-only");
    }
    return target;
}

// A save holds a lock on its temporary file for as long as it runs. One that
// nobody holds was left by a save that died: it is removed, so that crashes do
// not fill the folder.
void RemoveLeftovers(const QByteArray &target)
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

Temporary::Temporary(QByteArray target, mode_t mode) : target(std::move(target))
{
    RemoveLeftovers(this->target);
    fd = createTemporary(this->target, mode, path);
}

Temporary::~Temporary()
{
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if ((!committed || exchanged) && !path.isEmpty())
        ::unlink(path.constData());
    errno = error;
}

bool Temporary::Name()
{
    return !path.isEmpty() || nameTemporary(fd, target, path);
}

bool Temporary::Commit(bool keepExisting)
{
    if (!Name())
        return false;
    int renamed = keepExisting ? ::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
                               : -1;
    // A file system that cannot keep an existing file is renamed over as before.
    if (renamed != 0 && (!keepExisting || errno == EINVAL))
        renamed = ::rename(path.constData(), target.constData());
    if (renamed != 0)
        return false;
    committed = true;
    SyncFolder(folderOf(target));
    return true;
}

bool Temporary::Exchange(const struct stat &expected, std::optional<QByteArray> &outgoing)
{
    if (!Name() || ::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) != 0)
        return false;
    committed = exchanged = true;
    SyncFolder(folderOf(target));
    struct stat out;
    if (::lstat(path.constData(), &out) == 0 && (out.st_dev != expected.st_dev || out.st_ino != expected.st_ino))
        outgoing = ReadRegularFile(path, ListFile::MaxFileBytes);
    return true;
}

SaveResult Replace(const Target &target, const QByteArray &contents, std::optional<FileState> expected,
                   const SaveHooks &hooks, QByteArray *overtakenBy)
{
    const struct stat &old = target.info;
    const FileState before = target.exists ? StateOf(old) : FileState{};
    // Only a regular file is ever written into; anything else is replaced.
    const bool inPlace = target.exists && S_ISREG(old.st_mode);
    // A file its owner made read-only is not to be replaced either.
    if (inPlace && ::access(target.path.constData(), W_OK) != 0)
        return failed(SaveResult::NotSaved, errno);
    Temporary file(target.path, 0666);
    const int fd = file.handle();
    if (!file.isOpen())
        return inPlace ? saveInPlace(target.path, contents, before, hooks, overtakenBy) : failed(SaveResult::NotSaved, errno);
    // What the new file cannot be given, the old one keeps: the list goes into it.
    if (inPlace && !takeAttributes(fd, target.path))
        return saveInPlace(target.path, contents, before, hooks, overtakenBy);
    if (target.exists && !takeOver(fd, old) && inPlace)
        return saveInPlace(target.path, contents, before, hooks, overtakenBy);
    struct stat saved;
    if (!WriteAll(fd, contents, nullptr, 0) || ::fdatasync(fd) != 0 || ::fstat(fd, &saved) != 0 || !file.Name())
        return failed(SaveResult::NotSaved, errno);
    struct stat now;
    if (expected && (::stat(target.name.constData(), &now) == 0 ? StateOf(now) : FileState{}) != *expected)
        return {SaveResult::Changed, {}, {}};
    if (hooks.beforeReplace)
        hooks.beforeReplace(contents);
    // Exchanged rather than renamed over, where the file system can: a file
    // that another program (a sync engine) renamed into place since the look
    // above comes out again, to be merged, instead of being replaced unread.
    // Where there was no file, one that appeared since is not replaced either.
    std::optional<QByteArray> outgoing;
    const bool exchanged = inPlace && file.Exchange(old, outgoing);
    if (!exchanged && inPlace && errno != EINVAL && errno != ENOENT)
        return failed(SaveResult::NotSaved, errno);
    if (!exchanged && !file.Commit(!target.exists)) {
        if (errno == EEXIST)
            return {SaveResult::Changed, {}, {}};
        return failed(SaveResult::NotSaved, errno);
    }
    if (outgoing && overtakenBy)
        *overtakenBy = std::move(*outgoing);
    // The file as written: a change made to it once it is the target is another program's.
    return {SaveResult::Saved, {}, StateOf(saved)};
}

} // namespace FileReplacement
