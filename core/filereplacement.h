#pragma once

#include "listfile.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

// Replacing a file safely: a new file is written beside it under a temporary
// name, made durable, and renamed over it, so that the file is always either
// the old one or the new one (an atomic replacement). Where the folder takes
// no new file, or the new file cannot be given the old one's owner, mode, ACL
// and extended attributes, the old file is written in place instead, after
// its caller has kept a rescue copy. Through symbolic links, the file at the
// end of them is replaced, so that every link stays a link. Temporary files
// that a save which died left behind are removed.
namespace FileReplacement {

// The file's identity, size and time of change, as the list file's state.
ListFile::FileState StateOf(const struct stat &info);

// Where a file goes: through symbolic links, however many, the file at the end
// of them.
struct Target
{
    QByteArray name;       // the path as given
    QByteArray path;       // the file at the end of the links
    bool exists = false;
    struct stat info = {}; // where it exists
    QString problem;       // why nothing may be written there
    bool changed = false;  // the links changed while they were followed
};
// `name` is also how problems name the file.
Target FindTarget(const QString &name);

// Removes the temporary files of `target` that no running save holds.
void RemoveLeftovers(const QByteArray &target);

// A new file beside `target`, locked, with `mode` (the umask applies) and,
// where the system can, no name until it takes the target's place: a crash
// leaves nothing behind then. Until committed, the file goes when this does.
class Temporary
{
public:
    Temporary(QByteArray target, mode_t mode);
    ~Temporary(); // keeps errno
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    bool isOpen() const { return fd >= 0; }
    int handle() const { return fd; }
    // Gives the complete file its temporary name where it has none yet.
    bool Name();
    // Renames the file over the target and makes that durable; with
    // `keepExisting`, fails with EEXIST where the target exists. False with
    // errno set.
    bool Commit(bool keepExisting = false);
    // The same where the target exists, by exchanging the two: the file that
    // stood there keeps the temporary name until this goes, so that nothing put
    // there after the caller's last look is replaced unseen. Where that file is
    // not `expected`, `outgoing` gets what it holds. False with errno set, and
    // EINVAL where the file system cannot exchange files.
    bool Exchange(const struct stat &expected, std::optional<QByteArray> &outgoing);
    // The open file, for the caller to close.
    int Release() { return std::exchange(fd, -1); }

private:
    QByteArray target;
    QByteArray path; // empty while the file has no name
    int fd = -1;
    bool committed = false;
    bool exchanged = false; // the name holds the file the target was
};

// Replaces `target` with a file of `contents`, or writes them into it where it
// cannot be replaced, telling `hooks` first. With `expected`, writes nothing
// unless the file is still in that state. Written in place while another
// program appended to it, `overtakenBy` gets what the old file held in the
// end, whose appended lines then follow the list in the file.
ListFile::SaveResult Replace(const Target &target, const QByteArray &contents,
                             std::optional<ListFile::FileState> expected, const ListFile::SaveHooks &hooks,
                             QByteArray *overtakenBy = nullptr);

} // namespace FileReplacement
