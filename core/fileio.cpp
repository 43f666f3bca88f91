/*
 * Reads regular files whole through one descriptor, so the kind, owner and size that are checked
 * belong to the file actually read, and makes a folder private to this user. ReadRegularFile and
 * ReadOwnFile share readRegular; the second also refuses links and other users' files.
 * MakePrivateFolder checks with lstat, creates what is missing and returns an error text, or an
 * empty string on success.
 */
#include "fileio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

std::optional<QByteArray> readRegular(const QByteArray &path, qint64 limit, qint64 upTo, bool ownOnly)
{
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer, and O_NOFOLLOW makes a link
    // in the last place fail instead of being followed.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (ownOnly ? O_NOFOLLOW : 0));
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    std::optional<QByteArray> bytes;
    if (::fstat(fd, &info) != 0) {
        // errno as fstat left it
    } else if (!S_ISREG(info.st_mode) || (ownOnly && info.st_uid != ::geteuid())) {
        // Checked on the open descriptor, so a file swapped in at the path after open cannot pass.
        errno = EPERM;
    } else if (upTo < 0 && info.st_size > limit) {
        errno = EFBIG;
    } else {
        // With upTo 100 and a 40-byte file, 40 bytes are allocated; with upTo negative, limit has
        // already bounded st_size.
        QByteArray read(qsizetype(upTo < 0 ? info.st_size : std::min<qint64>(info.st_size, upTo)), Qt::Uninitialized);
        qsizetype done = 0;
        // Up to the size it had when it was opened: a file that grows meanwhile
        // is read as it was.
        while (done < read.size()) {
            const ssize_t n = ::read(fd, read.data() + done, size_t(read.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        read.truncate(done);
        bytes = std::move(read);
    }
    // close may change errno, so the failing step's errno is kept for the caller.
    const int error = errno;
    ::close(fd);
    errno = error;
    return bytes;
}

} // namespace

std::optional<QByteArray> ReadRegularFile(const QByteArray &path, qint64 limit, qint64 upTo)
{
    return readRegular(path, limit, upTo, false);
}

std::optional<QByteArray> ReadOwnFile(const QByteArray &path, qint64 limit, qint64 upTo)
{
    return readRegular(path, limit, upTo, true);
}

QString MakePrivateFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info;
    if (::lstat(path.constData(), &info) != 0) {
        if (errno != ENOENT)
            return QStringLiteral("%1 cannot be used: %2").arg(folder, qt_error_string(errno));
        // Its parents as any folder of the user's; the folder itself private from the start.
        const QString parent = QFileInfo(folder).path();
        if (parent != folder && !QDir().mkpath(parent))
            return QStringLiteral("%1 cannot be created").arg(parent);
        // EEXIST means something appeared there since lstat; the lstat below then checks whatever
        // it is.
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("%1 cannot be created: %2").arg(folder, qt_error_string(errno));
        if (::lstat(path.constData(), &info) != 0)
            return QStringLiteral("%1 cannot be used: %2").arg(folder, qt_error_string(errno));
    }
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(folder);
    // 07777 also covers the setuid, setgid and sticky bits, so a folder with mode 02700 is reset
    // to 0700 as well.
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return QStringLiteral("%1 cannot be made private: %2").arg(folder, qt_error_string(errno));
    return {};
}
