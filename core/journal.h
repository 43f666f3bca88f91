#pragma once

#include "listmerge.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class EntryList;
class QLockFile;

// Keeps every change a window makes to its list on disk until the list file
// holds it, so that a program killed, crashed or cut off from its display
// loses nothing typed. One journal per running window, in the user's state
// folder, tied to the list file by its absolute path and to the window by a
// lock the window holds while it runs.
//
// The journal always holds the difference between the list as the file held
// it when the window last read or wrote it and the list the window shows:
// replayed onto that file it gives the window's list. Writes are durable when
// the call returns; a journal cut off mid-record gives back every whole record.
class Journal
{
public:
    using Edit = ListEdit;

    // What windows that ended without saving left for this list file.
    struct Recovered
    {
        QList<Edit> edits;     // to replay onto the list as loaded (or as rescued)
        QDateTime lastChange;  // when the newest of them was written
        // A broken-off save's complete list. Where the file is the torn result of
        // that save (or `rescueBase` is not known), it is loaded instead of the
        // file; otherwise it is merged with the file as it is now, from
        // `rescueBase`, what the file held when the save began.
        std::optional<QByteArray> rescue;
        std::optional<QByteArray> rescueBase;
        bool fileTorn = false;
        QDateTime rescueTime;
        QStringList problems;  // files skipped, each in a line of its own
        // Journals of lists whose folder is gone, said once each: where each is,
        // the list it was for, and how many changes it holds.
        struct Lost
        {
            QString journal;
            QString listPath;
            int changes = 0;
        };
        QList<Lost> lost;
        bool any() const { return !edits.isEmpty() || rescue.has_value(); }
    };

    // `folder` is where journals live; `listPath` the list file's absolute path.
    Journal(const QString &folder, const QString &listPath);
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // $XDG_STATE_HOME/songrove, by default ~/.local/state/songrove.
    static QString DefaultFolder();
    // The list file's identity: its absolute path, resolved through links.
    static QString IdentityOf(const QString &fileName);

    // Takes over the journals and rescue copies of windows on this list file
    // that no longer run, and keeps their locks until DropRecovered. Journals of
    // windows that still run are left alone.
    Recovered Recover();

    // Starts this window's journal, holding `edits` (the difference between the
    // file as loaded and the list shown; after a recovery, what was brought
    // back). Returns why it could not, or nothing; without edits, its files
    // are made at the first change, and that change says why they could not be
    // (a state folder that cannot be used is said at once).
    // With `rescue`, the list came from a rescue copy; this journal keeps it on.
    QString Open(const QList<Edit> &edits = {}, const std::optional<QByteArray> &rescue = std::nullopt);
    bool isOpen() const { return fd >= 0; }
    // A rescue copy of a save in place is kept with it until a save.
    bool HasRescue() const { return hasRescue; }

    // One change, appended and synced. Returns why it could not be, or nothing.
    QString Record(Edit::Kind kind, const QString &title);
    // Replaces every change with `edits`, as after a merge changed what the
    // file holds.
    QString Rewrite(const QList<Edit> &edits);

    // Just before a save makes the list file hold `contents`: the save gets an
    // id of its own and the contents' size and SHA-256, and once the file
    // holds them (or another window noted that it did), the changes before the
    // mark are in it.
    QString MarkSaving(const QByteArray &contents);
    // Before this window replaces the list file: where a window that died had
    // marked a save whose contents the file holds, that journal is told its
    // save landed, as the file that shows it is about to go.
    void NoteLanded();
    // A save succeeded: no changes left, and what was recovered is gone.
    void Saved();

    // Before a save writes into the old file itself: what the file holds, and
    // the complete new contents, made durable, so that a save broken off
    // midway can be undone at the next start. Returns why it could not, or nothing.
    QString WriteRescue(const QByteArray &old, const QByteArray &contents);

    // The window closes with the list saved, or with changes the user chose to
    // throw away: its journal goes, and what it recovered. A rescue copy of a
    // save that broke off stays when `keepRescue`.
    void Remove(bool keepRescue = false);

    QString path() const { return stem + QStringLiteral(".journal"); }
    QString ListPath() const { return listPath; }

    // Reads a journal's records (for tests and for recovery).
    struct Contents
    {
        QString listPath;
        QStringList absorbed;    // journals whose changes this one holds
        QList<Edit> edits;       // after the last save mark that the file matches
        QList<qint64> offsets;   // where each edit begins in the journal
        qint64 validBytes = 0;   // up to the end of the last whole record
        bool wellFormed = false; // a journal at all
        // Where a save was about to make the file hold contents of this size
        // and SHA-256, under this id; an earlier build's marks name the file's
        // device and inode instead.
        struct Mark
        {
            QByteArray saveId;
            qint64 size = -1;
            QByteArray hash;
            quint64 device = 0, inode = 0;
            qint64 offset = 0;
        };
        QList<Mark> marks;
        QList<QByteArray> landed; // ids of saves another window saw land
        bool lostTold = false;    // its list's folder was gone, and a start said so
        qsizetype editRecords = 0; // edits as written, before those that cancel were taken out
    };
    static Contents Read(const QByteArray &bytes);

private:
    class ListFileNow;
    QStringList deadStems() const;
    void findLost(Recovered &recovered) const;
    void recoverRescue(const QString &deadStem, qint64 &from, ListFileNow &file, const QList<QByteArray> &landed,
                       Recovered &recovered);
    QString create(const QList<Edit> &edits, const std::optional<QByteArray> &rescue);
    QString ensure();
    QString writeWhole(const QList<Edit> &edits);
    bool adopt(const QList<Edit> &edits);
    QString append(const QByteArray &record);
    void removeRescue();
    void dropRecovered();

    QString folder;
    QString listPath;
    QString key;  // names every file of this list
    QString stem; // this window's files, without their ending
    std::unique_ptr<QLockFile> lock;
    int fd = -1;
    qint64 headerBytes = 0; // the records that name the list, which an empty journal keeps
    bool wanted = false; // opened, its files made at the first change
    bool hasRescue = false;
    QStringList absorbed; // the stems recovered from
    std::vector<std::unique_ptr<QLockFile>> recoveredLocks;
    // The one journal recovered, where it holds nothing but its edits.
    struct Adoptable
    {
        QString stem;
        qint64 validBytes = 0;
        qsizetype edits = 0;
    };
    std::optional<Adoptable> adoptable;
};
