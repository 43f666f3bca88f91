#pragma once

#include "entrylist.h"

#include <QString>

// Reads and writes the list file: "mp3.txt" in the current working directory,
// one entry per line, UTF-8, each line ending in CR LF.
namespace ListFile {

inline constexpr char FileName[] = "mp3.txt";

struct SaveResult
{
    bool saved = false;
    QString reason; // the system's words when not saved
};

struct LoadResult
{
    enum Status { NoFile, Complete, Incomplete };
    Status status = NoFile;
    QString reason; // why the file was not loaded completely
};

// Replaces the file with the entries of `list`, counting them with `index`. The
// file is always either the old list or the new one, never a mix.
[[nodiscard]] SaveResult SaveList(const EntryList &list, qint16 &index);

// Adds every line of the file to `list`, reading each into `buffer` first.
[[nodiscard]] LoadResult LoadList(EntryList &list, QString &buffer);

} // namespace ListFile
