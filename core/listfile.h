#pragma once

#include "entrylist.h"

#include <QString>

#include <functional>
#include <optional>

// Reads and writes the list file: "mp3.txt" in the current working directory,
// one entry per line, UTF-8, each line ending in CR LF.
namespace ListFile {

inline constexpr char FileName[] = "mp3.txt";

// The file's full path, for people: "mp3.txt" in the current working directory,
// or the name alone where that directory has no path any more (it was deleted).
QString FullPath();

// Which file "mp3.txt" is: another program replacing or rewriting it changes this.
struct FileState
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    friend bool operator==(const FileState &, const FileState &) = default;
};

// The file as it is now (through a symbolic link, the file it points to).
FileState CurrentState();

struct SaveResult
{
    enum Status {
        Saved,
        NotSaved, // the old file is as it was
        Damaged,  // written in place and broken off: the file may hold neither list
        Changed,  // the file is no longer the one expected; nothing was written
        // Saved, but another program wrote into the old file after it was last
        // compared and before the new one took its place: what the old file
        // held in the end is to be merged in and saved again.
        Overtaken,
    };
    Status status = NotSaved;
    QString reason;  // the system's words when not saved
    FileState state; // the file as saved
};

struct LoadResult
{
    enum Status { NoFile, Complete, Incomplete };
    Status status = NoFile;
    QString reason;  // why the file was not loaded completely
    FileState state; // the file as read
};

// What a save tells its caller on the way, so that a kill at any moment loses
// nothing: what the old file holds and the complete new contents, before a
// byte of the old file is overwritten in place; or the contents of the file
// about to replace it.
struct SaveHooks
{
    std::function<void(const QByteArray &old, const QByteArray &contents)> beforeInPlace;
    std::function<void(const QByteArray &contents)> beforeReplace;
};

// Why no save may write the file, whatever the user would answer: a link that
// leads to something other than a file or back to itself, one the system does
// not follow for this user, a file whose mode lets nobody write it. Empty where
// a save may go ahead.
QString CannotBeWritten();

// The most bytes a list file may take: reading stops here, so that a huge file
// costs no more, and a save refuses a list that would take more, so that every
// file saved is read back whole. 32,767 titles of 2,000 bytes each would fit.
inline constexpr qsizetype MaxFileBytes = 64 * 1024 * 1024;

// Replaces the file with the entries of `list`, counting them with `index`. The
// file is always either the old list or the new one, never a mix, except where
// the folder takes no new file, or the new file could not be given the old
// one's owner, mode, ACL and extended attributes, and the file is written in
// place. Through links, the file at the end of them is replaced, or created
// where there is none yet. With `expected`, writes nothing unless the file is
// still in that state. A list that would take more than MaxFileBytes is not
// written at all. With Overtaken, the old file's last list is added to `theirs`
// where given.
[[nodiscard]] SaveResult SaveList(const EntryList &list, qint16 &index,
                                  std::optional<FileState> expected = std::nullopt, EntryList *theirs = nullptr,
                                  const SaveHooks &hooks = {});

// Adds every line of the file to `list`, reading each into `buffer` first.
[[nodiscard]] LoadResult LoadList(EntryList &list, QString &buffer);
// The same for a list file's contents kept elsewhere.
[[nodiscard]] LoadResult LoadText(EntryList &list, QString &buffer, QByteArray bytes);
// The list as a save writes it, or nothing where it would not fit in a file.
std::optional<QByteArray> Encoded(const EntryList &list);

} // namespace ListFile
