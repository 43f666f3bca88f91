#pragma once

#include <QString>
#include <QStringList>

// Copies of a file that file-sync engines leave beside it when it was changed
// on two machines at once: the engine keeps one version under the file's name
// and renames the other. Only the names the engines give are taken for copies,
// each matched whole:
//   Syncthing            mp3.sync-conflict-20261213-093612-ABCDEF2.txt
//   Nextcloud, ownCloud  mp3 (conflicted copy 2026-12-13 093612).txt, the
//                        words in the user's language
//   ownCloud before 2.5  mp3_conflict-20261213-093612.txt
//   Dropbox              mp3 (Ann's conflicted copy 2026-12-13).txt, and
//                        mp3 (Ann's conflicted copy 2026-12-13 (1)).txt
namespace ConflictCopies {

// The engine whose conflict copy of `fileName` a file named `name` is, or
// nothing where it is none.
QString EngineOf(const QString &name, const QString &fileName);

// The conflict copies of `fileName` in the folder it is in, regular files only,
// in the order of their names (for each engine, oldest first).
QStringList Find(const QString &fileName);

} // namespace ConflictCopies
