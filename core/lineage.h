#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Which versions of the list file descend from which, where a sync engine
// keeps the file alike on several machines. A version from another machine
// (the file it synced, or a conflict copy) is then merged three-way against
// the newest version both it and this window's list descend from, so that
// what one machine deleted is not brought back by the other's older list, and
// what one added is not taken for the other's delete.
//
// Beside the list file, and synced with it, a record of the versions saved:
// each a random id, a hash of its contents, and the ids of the versions it was
// made from. Any two copies of the record merge by taking both (a version
// never changes), so the engine's conflict copies of it are merged too. The
// contents of versions this machine read or wrote are kept in the state folder
// by their hash, as the ancestor a later merge needs. The list file itself
// stays the plain list; where no engine keeps the folder, nothing is written.
class Lineage
{
public:
    // The record's name, beside "mp3.txt".
    static constexpr char FileName[] = "mp3.txt.lineage";

    // Whether the folder of `fileName` is kept by a sync engine: its marker in
    // the folder or one above it (Syncthing's .stfolder, the database of
    // Nextcloud's and ownCloud's client, Dropbox's .dropbox), or the record
    // already there.
    static bool Synced(const QString &fileName);

    // The record beside `fileName`; versions kept in `storeFolder`.
    Lineage(const QString &fileName, const QString &storeFolder);

    // A hash that names a list's contents as this program writes them.
    static QByteArray ContentHash(const QByteArray &contents);

    // Reads the record and its conflict copies again.
    void Read();
    // The newest version with these contents, or nothing.
    QByteArray VersionOf(const QByteArray &contentHash) const;
    // The titles of the newest version that both `theirs` and one of `ours` or
    // the list of contents `ourContent` descend from, where this machine kept
    // what it needs; nothing otherwise.
    std::optional<QStringList> Ancestor(const QByteArray &theirs, const QList<QByteArray> &ours,
                                        const QByteArray &ourContent) const;

    // Keeps these contents, of this hash, in the state folder, as an ancestor
    // for later merges.
    void Keep(const QByteArray &contents, const QByteArray &contentHash);
    // Records a version with contents of this hash, made from `parents`, from
    // the list last read or written (`baseHash`; recorded first where no
    // version names it and there are no parents), and from the lists of the
    // hashes `mergedIn` where versions name them by now, and writes the record
    // with every version its conflict copies hold, which then go. Returns the
    // new version's id, or nothing where the record could not be written (a
    // merge against it then falls back to the window's own base).
    QByteArray Record(const QByteArray &contentHash, const QList<QByteArray> &parents, const QByteArray &baseHash,
                      const QList<QByteArray> &mergedIn);

    // Where the engine left conflict copies of the record, writes it with
    // their versions, and they go. Returns whether none is left.
    bool TakeInCopies();

private:
    bool write();
    struct Version
    {
        QByteArray id, content;
        QList<QByteArray> parents;
    };
    std::optional<QByteArray> kept(const QByteArray &contentHash) const;
    QHash<QByteArray, int> distances(const QList<QByteArray> &from) const;
    std::optional<QStringList> baseOf(const QList<QByteArray> &theirs, const QList<QByteArray> &ours,
                                      int depth) const;
    std::optional<QStringList> newestBase(const QList<QByteArray> &theirs, const QList<QByteArray> &ours,
                                          int depth) const;
    std::optional<QStringList> titlesOf(const QByteArray &id) const;
    QString path, store;
    QList<Version> versions;
    QHash<QByteArray, qsizetype> byId;
    struct CopyRead
    {
        QString path;
        QByteArray bytes;
    };
    QList<CopyRead> copies;
};
