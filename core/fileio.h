#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Writes all of `bytes`, through interruptions and short writes; a write that
// takes nothing is a full disk. `written`: how many went. From `at` in the file,
// or with `at` negative at the file's offset (its end, where opened to append).
inline bool WriteAll(int fd, QByteArrayView bytes, qint64 *written = nullptr, qint64 at = -1)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const char *from = bytes.data() + done;
        const auto size = size_t(bytes.size() - done);
        const ssize_t n = at < 0 ? ::write(fd, from, size) : ::pwrite(fd, from, size, at + done);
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

// Makes a rename in `folder` survive a power cut.
inline void SyncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// The system's words for an error with the list file, plainer where they would
// puzzle a person.
inline QString ReasonFor(int error)
{
    struct stat folder;
    if (error == ENOENT && ::stat(".", &folder) == 0 && folder.st_nlink == 0)
        return QStringLiteral("the folder it belongs in has been deleted");
    return qt_error_string(error);
}

// Reads a regular file whole, in one go, never waiting on a FIFO or a device
// and never more than `limit` bytes; with `upTo`, only its first `upTo`
// bytes, whatever its size. Nothing otherwise, with errno set: ENOENT where
// there is no file, EPERM where it is no regular file, EFBIG where it is
// larger than `limit`.
std::optional<QByteArray> ReadRegularFile(const QByteArray &path, qint64 limit, qint64 upTo = -1);
// The same for a file of this user's only, and never through a symbolic
// link: EPERM where it is another user's.
std::optional<QByteArray> ReadOwnFile(const QByteArray &path, qint64 limit, qint64 upTo = -1);

// Makes `folder`, and whatever above it is missing, a folder that only this
// user can enter, as ssh keeps ~/.ssh: made with mode 0700, or set to it where
// the folder is this user's already. Returns why it cannot be, or nothing: a
// link, a file, or another user's folder in its place.
QString MakePrivateFolder(const QString &folder);
