#pragma once

#include "entrylist.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

struct ListEdit;

// One window's working session on the list file: the list it shows, the list
// the file held when it was last read or written (the base of a three-way
// merge with what other programs save meanwhile), and the write-ahead journal
// that keeps every change on disk until the file holds it. The session owns
// the save protocol: it merges, asks its one question through a callback and
// retries, and it returns what happened; it shows nothing.
class ListSession
{
public:
    // Told before and after the whole list is replaced (a load, a recovery, a
    // merge), so that a view of it can start over.
    class Watcher
    {
    public:
        virtual void ListAboutToChange() = 0;
        virtual void ListChanged() = 0;

    protected:
        ~Watcher() = default;
    };

    // A conflict copy of the list that a sync engine left beside it, taken in:
    // the titles it holds beyond the list were added. The copy goes once a
    // save has put them into the file.
    struct CopyTaken
    {
        QString file;   // its name
        QString engine; // whose copy it is
        int added = 0;
    };

    // What Open found.
    struct Opened
    {
        QList<CopyTaken> copies;
        bool incomplete = false; // the file could not be read whole
        QString incompleteReason;
        // A save that broke off midway left the list it was writing, which is shown.
        bool rescued = false;
        QDateTime rescueTime;
        // Changes of windows that ended without saving, brought back.
        int added = 0;
        int deleted = 0;
        QDateTime lastChange;
        int missing = 0;       // titles brought back that a full list could not take
        QStringList problems;  // journals that could not be read, one a line
        // Changes of windows on lists whose folder is gone, told once each.
        struct Lost
        {
            QString journal; // where they are kept
            QString list;    // the list they were made to
            int changes = 0;
        };
        QList<Lost> lost;
        bool recovered() const { return rescued || added + deleted > 0; }
    };

    struct Saving
    {
        enum What {
            Saved,
            Kept,      // not saved, by the user's answer
            Cancelled, // not saved, and the user wants the window to stay
            Failed,    // the file is as it was
            Damaged,   // written in place and broken off: the file may hold neither list
        } what = Failed;
        QString reason;
    };

    enum class Answer { Yes, No, Cancel };
    // Asked before a save replaces a file that was not read whole, and why.
    using ConfirmReplacing = std::function<Answer(const QString &reason)>;

    // The journal lives in `journalFolder`; by default the user's state folder.
    explicit ListSession(const QString &journalFolder = DefaultJournalFolder());
    ~ListSession();
    ListSession(const ListSession &) = delete;
    ListSession &operator=(const ListSession &) = delete;

    static QString DefaultJournalFolder();
    // The list file's full path, for people.
    static QString FilePath();

    // A view to tell of wholesale changes, or none.
    void SetWatcher(Watcher *watcher) { this->watcher = watcher; }

    // Reads the list file into the list, then brings back what windows on it
    // that ended without saving had, and starts this session's journal.
    Opened Open(QString &buffer);

    const EntryList &List() const { return entries; }
    [[nodiscard]] bool SetCurrentIndex(qint16 index) { return entries.SetCurrentIndex(index); }

    // Titles added to the list and deleted from it since the file last held it.
    struct Changes
    {
        int added = 0;
        int deleted = 0;
    };
    Changes Unsaved() const;

    // One change, journaled. Returns whether the list changed.
    [[nodiscard]] bool Add(const QString &title);
    [[nodiscard]] bool Remove(qint16 index);
    // The first trouble the journal met, or nothing: from then on changes may
    // be kept only in the list until they are saved.
    QString JournalProblem() const { return journalProblem; }

    // Saves the list, merging first what other programs saved into the file
    // since this session last read or wrote it, and the conflict copies sync
    // engines left (`copies` gets those taken in), counting with `index`.
    Saving Save(qint16 &index, const ConfirmReplacing &confirm, QList<CopyTaken> *copies = nullptr);

    // Takes in what changed on disk since the list was last read or written:
    // the file, merged with the changes not saved yet, and the conflict copies
    // sync engines left. Returns the copies taken in, which a save then removes;
    // `reason` gets why the file could not be merged, where it could not.
    QList<CopyTaken> TakeInChanges(QString &reason);

    // The window closes with the list saved, or with changes the user chose to
    // throw away: the journal goes. A rescue copy of a save that broke off
    // stays when `keepRescue`.
    void Close(bool keepRescue = false);

private:
    struct Disk;
    Saving saved();
    Saving saveList(qint16 &index, const ConfirmReplacing &confirm);
    QString takeInFileChanges(bool saving);
    QList<CopyTaken> takeInCopies(bool saving);
    bool removeCopiesTaken();
    QString mergeIn(const EntryList &theirs, const QStringList &ancestor, const QByteArray &version);
    void show(EntryList &&merged);
    QByteArray versionRead(const EntryList &list, QByteArray &hash);
    struct Ancestry
    {
        QStringList ancestor;
        QByteArray version;
    };
    std::optional<Ancestry> ancestry(const EntryList &theirs, QByteArray &hash);
    bool baseKeptAsACopy();
    static QByteArray hashOf(const EntryList &list);
    const QByteArray &baseHash();
    static QStringList common(const QStringList &one, const QStringList &other);
    void recordVersion(const QByteArray &contents);
    void noteJournal(const QString &problem);
    void journaled(const QString &problem);
    void rewriteJournal(const QList<ListEdit> &difference);
    void recover(Opened &opened);

    EntryList entries;
    // The list as the file held it when last read or written.
    EntryList base;
    std::unique_ptr<Disk> disk; // the file's identity, how it was read, the journal, the copies taken in
    Watcher *watcher = nullptr;
    QString journalProblem;
    // Records in the journal, and how many before it is weighed against the
    // difference it describes.
    qsizetype journalRecords = 0;
    qsizetype nextJournalCheck = 0;
};
