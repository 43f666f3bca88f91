#include "listsession.h"

#include "conflictcopies.h"
#include "fileio.h"
#include "journal.h"
#include "listfile.h"
#include "listmerge.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <utility>

namespace {

// Another window or program writing the file at the same moment again and
// again: give up after this many merges rather than loop.
constexpr int MaxSaveAttempts = 20;

// A journal is rewritten as the difference it describes once it holds more
// than twice as many records, and this many more: so it stays in proportion to
// what it has to bring back, whatever the number of changes made and undone.
constexpr qsizetype JournalSlack = 256;

ListSession::Changes counted(const QList<ListEdit> &edits)
{
    ListSession::Changes changes;
    for (const ListEdit &edit : edits)
        ++(edit.kind == ListEdit::Added ? changes.added : changes.deleted);
    return changes;
}

// The titles of `theirs` beyond those of `mine`, counting copies: what
// `theirs` would add to `mine`.
QStringList beyond(const QStringList &theirs, const QStringList &mine)
{
    QStringList more;
    for (const ListEdit &edit : ListDifference(mine, theirs))
        if (edit.kind == ListEdit::Added)
            more.append(edit.title);
    return more;
}

} // namespace

struct ListSession::Disk
{
    QString journalFolder;
    ListFile::LoadResult loaded;
    // Which file the base was read from or written to: what another program
    // changed since is merged in.
    ListFile::FileState baseState;
    // Every change since the last save, kept on disk until the file holds it.
    std::unique_ptr<Journal> journal;
    // Conflict copies taken in, as they were read, and their titles: removed
    // once the file holds the titles, and only where nobody changed them since.
    struct Copy
    {
        QByteArray bytes;
        QStringList titles;
    };
    QHash<QString, Copy> copies;
};

ListSession::ListSession(const QString &journalFolder) : disk(std::make_unique<Disk>())
{
    disk->journalFolder = journalFolder;
}

ListSession::~ListSession() = default;

QString ListSession::DefaultJournalFolder()
{
    return Journal::DefaultFolder();
}

QString ListSession::FilePath()
{
    return ListFile::FullPath();
}

ListSession::Opened ListSession::Open(QString &buffer)
{
    if (watcher)
        watcher->ListAboutToChange();
    disk->loaded = ListFile::LoadList(entries, buffer);
    base = entries;
    disk->baseState = disk->loaded.state;

    disk->journal = std::make_unique<Journal>(disk->journalFolder, Journal::IdentityOf(ListFile::FileName));
    Opened opened;
    recover(opened);
    opened.copies = takeInCopies();
    if (watcher)
        watcher->ListChanged();
    opened.incomplete = disk->loaded.status == ListFile::LoadResult::Incomplete;
    opened.incompleteReason = disk->loaded.reason;
    return opened;
}

// Brings back what windows on this list that ended without saving had: the
// list a save of theirs was writing when it broke off, then their changes.
// The journal then measures from the file as loaded, or from the rescue copy
// that stands in for it, which it keeps.
void ListSession::recover(Opened &opened)
{
    const Journal::Recovered recovered = disk->journal->Recover();
    opened.problems = recovered.problems;
    for (const Journal::Recovered::Lost &lost : recovered.lost)
        opened.lost += Opened::Lost{lost.journal, lost.listPath, lost.changes};
    journalRecords = 0;
    nextJournalCheck = JournalSlack;
    if (!recovered.any()) {
        noteJournal(disk->journal->Open());
        return;
    }
    bool mergedRescue = false;
    if (recovered.rescue) {
        EntryList rescued;
        QString buffer;
        if (ListFile::LoadText(rescued, buffer, *recovered.rescue).status == ListFile::LoadResult::Complete) {
            if (recovered.fileTorn || !recovered.rescueBase) {
                entries = std::move(rescued);
                opened.rescued = true;
                opened.rescueTime = recovered.rescueTime;
                // The file no longer holds what this session compares it with.
                disk->loaded.status = ListFile::LoadResult::Complete;
            } else {
                // The file is whole, as that save left it or as another writer
                // made it since: what the save was writing is merged into it,
                // from what the file held when the save began.
                EntryList began;
                (void)ListFile::LoadText(began, buffer, *recovered.rescueBase);
                EntryList merged;
                if (merged.AddEntries(MergeLists(began.Entries(), rescued.Entries(), entries.Entries()))) {
                    entries = std::move(merged);
                    mergedRescue = true;
                }
            }
        }
    }
    // What the changes came to, however often a title was added and taken back,
    // from the list the journal goes on from: the file as loaded, or the
    // rescue copy that stands in for it.
    QList<ListEdit> edits;
    opened.missing = ReplayEdits(entries, recovered.edits, &edits);
    if (mergedRescue)
        edits = ListDifference(base.Entries(), entries.Entries());
    const Changes brought = counted(edits);
    opened.added = brought.added;
    opened.deleted = brought.deleted;
    opened.lastChange = recovered.lastChange;
    noteJournal(disk->journal->Open(edits, opened.rescued ? recovered.rescue : std::nullopt));
    journalRecords = edits.size();
    nextJournalCheck = 2 * journalRecords + JournalSlack;
}

ListSession::Changes ListSession::Unsaved() const
{
    return counted(ListDifference(base.Entries(), entries.Entries()));
}

bool ListSession::Add(const QString &title)
{
    if (!entries.AddEntry(title))
        return false;
    journaled(disk->journal->Record(Journal::Edit::Added, title));
    return true;
}

bool ListSession::Remove(qint16 index)
{
    const std::optional<QString> title = entries.EntryAt(index);
    if (!title || !entries.RemoveEntry(index))
        return false;
    journaled(disk->journal->Record(Journal::Edit::Deleted, *title));
    return true;
}

void ListSession::journaled(const QString &problem)
{
    noteJournal(problem);
    // A journal that carries a rescue copy is kept as it is until a save.
    if (++journalRecords < nextJournalCheck || disk->journal->HasRescue())
        return;
    const QList<ListEdit> difference = ListDifference(base.Entries(), entries.Entries());
    if (journalRecords > 2 * difference.size() + JournalSlack)
        rewriteJournal(difference);
    else
        nextJournalCheck = 2 * journalRecords + JournalSlack;
}

void ListSession::rewriteJournal(const QList<ListEdit> &difference)
{
    noteJournal(disk->journal->Rewrite(difference));
    journalRecords = difference.size();
    nextJournalCheck = 2 * journalRecords + JournalSlack;
}

void ListSession::noteJournal(const QString &problem)
{
    if (journalProblem.isEmpty())
        journalProblem = problem;
}

ListSession::Saving ListSession::Save(qint16 &index, const ConfirmReplacing &confirm, QList<CopyTaken> *copies)
{
    QList<CopyTaken> taken;
    Saving saving;
    // A copy's titles can leave the list again before the save, where the file
    // changed meanwhile and its version lacks them: the copy is then taken in
    // once more, and the list saved again.
    for (int round = 0; round < MaxSaveAttempts; ++round) {
        taken += takeInCopies();
        saving = saveList(index, confirm);
        if (saving.what != Saving::Saved || removeCopiesTaken())
            break;
    }
    if (copies)
        *copies = taken;
    return saving;
}

ListSession::Saving ListSession::saveList(qint16 &index, const ConfirmReplacing &confirm)
{
    bool replaceIncomplete = false;
    for (int attempt = 0; attempt < MaxSaveAttempts; ++attempt) {
        const ListFile::FileState now = ListFile::CurrentState();
        if (now.exists && now != disk->baseState) {
            if (const QString problem = takeInFileChanges(); !problem.isEmpty())
                return {Saving::Failed, problem};
        }
        if (disk->loaded.status == ListFile::LoadResult::Incomplete && !replaceIncomplete) {
            // Not asked where no answer would let the save go ahead.
            if (const QString refusal = ListFile::CannotBeWritten(); !refusal.isEmpty())
                return {Saving::Failed, refusal};
            const Answer answer = confirm ? confirm(disk->loaded.reason) : Answer::No;
            if (answer != Answer::Yes)
                return {answer == Answer::Cancel ? Saving::Cancelled : Saving::Kept,
                        QStringLiteral("it was not loaded completely (%1)").arg(disk->loaded.reason)};
            replaceIncomplete = true;
        }
        // The journal learns where the list is going, so that a kill at any
        // moment of the save neither loses its changes nor brings them back twice.
        ListFile::SaveHooks hooks;
        hooks.beforeInPlace = [this](const QByteArray &old, const QByteArray &contents) {
            noteJournal(disk->journal->WriteRescue(old, contents));
        };
        hooks.beforeReplace = [this](const QByteArray &contents) {
            noteJournal(disk->journal->MarkSaving(contents));
        };
        // The file is about to go: a window that died after its save made it
        // this file is told so first.
        disk->journal->NoteLanded();
        // Replaces only the file merged with; one that vanished meanwhile is written anew.
        EntryList theirs;
        const auto result = ListFile::SaveList(entries, index, now.exists ? disk->baseState : now, &theirs, hooks);
        switch (result.status) {
        case ListFile::SaveResult::Saved:
            base = entries;
            disk->baseState = result.state;
            disk->loaded.status = ListFile::LoadResult::Complete; // the file now holds the list
            return saved();
        case ListFile::SaveResult::Overtaken: {
            // The file holds the list, and another program wrote into the old
            // one just before: merged in, and saved again at once.
            const EntryList saved = entries;
            if (const QString problem = mergeIn(theirs); !problem.isEmpty())
                return {Saving::Failed, problem};
            base = saved;
            disk->baseState = result.state;
            disk->loaded.status = ListFile::LoadResult::Complete;
            // The file holds the list saved: the journal keeps what came in on top.
            rewriteJournal(ListDifference(base.Entries(), entries.Entries()));
            continue;
        }
        case ListFile::SaveResult::Changed:
            continue;
        case ListFile::SaveResult::Damaged:
            // The file is this session's own broken-off write, not another
            // program's list: the next save replaces it rather than merging it.
            disk->baseState = ListFile::CurrentState();
            return {Saving::Damaged, result.reason};
        case ListFile::SaveResult::NotSaved:
            return {Saving::Failed, result.reason};
        }
    }
    return {Saving::Failed, QStringLiteral("another program kept changing it while it was being saved")};
}

// The file holds the list: the journal has nothing left to keep.
ListSession::Saving ListSession::saved()
{
    disk->journal->Saved();
    // A link to no file yet leads to one now: the journal follows it, so that
    // a start, which knows the list by the file the link leads to, finds it.
    if (const QString identity = Journal::IdentityOf(ListFile::FileName); identity != disk->journal->ListPath()) {
        disk->journal->Remove();
        disk->journal = std::make_unique<Journal>(disk->journalFolder, identity);
        noteJournal(disk->journal->Open());
    }
    journalRecords = 0;
    nextJournalCheck = JournalSlack;
    return {Saving::Saved, {}};
}

// Reads the file another program changed and merges its changes into the list:
// titles added on either side stay, titles deleted on either side go. A file
// that cannot be read completely is left to the question before replacing it.
// Returns why the lists could not be merged, or nothing.
QString ListSession::takeInFileChanges()
{
    EntryList theirs;
    QString buffer;
    const ListFile::LoadResult read = ListFile::LoadList(theirs, buffer);
    if (read.status != ListFile::LoadResult::Complete) {
        if (read.status == ListFile::LoadResult::Incomplete)
            disk->loaded = read;
        disk->baseState = read.state;
        return {};
    }
    if (const QString problem = mergeIn(theirs); !problem.isEmpty())
        return problem;
    base = std::move(theirs);
    disk->baseState = read.state;
    disk->loaded = read;
    // What the session has beyond the file is now measured from what the file holds.
    rewriteJournal(ListDifference(base.Entries(), entries.Entries()));
    return {};
}

// Merges what another program made of the base into the list. Returns why the
// lists could not be merged, or nothing.
QString ListSession::mergeIn(const EntryList &theirs)
{
    EntryList merged;
    if (!merged.AddEntries(MergeLists(base.Entries(), entries.Entries(), theirs.Entries())))
        return QStringLiteral("together with the titles another program saved in it, the list would hold "
                              "more than 32,767 titles");
    if (watcher)
        watcher->ListAboutToChange();
    entries = std::move(merged);
    if (watcher)
        watcher->ListChanged();
    return {};
}

void ListSession::Close(bool keepRescue)
{
    if (disk->journal)
        disk->journal->Remove(keepRescue);
}

QList<ListSession::CopyTaken> ListSession::TakeInChanges(QString &reason)
{
    const ListFile::FileState now = ListFile::CurrentState();
    reason.clear();
    if (now.exists && now != disk->baseState)
        reason = takeInFileChanges();
    return takeInCopies();
}

// Every title a conflict copy holds more often than the list is added to it.
// Which side of the conflict deleted a title cannot be told from the two
// versions alone, so a title in either is kept: nothing a machine added is
// lost, at the price of a title deleted on one machine while the other
// changed the list coming back. A copy not read whole is left alone, and so
// is one taken in already, as long as it is unchanged.
QList<ListSession::CopyTaken> ListSession::takeInCopies()
{
    QList<CopyTaken> taken;
    bool changed = false;
    for (const QString &path : ConflictCopies::Find(ListFile::FileName)) {
        const std::optional<QByteArray> bytes = ReadRegularFile(QFile::encodeName(path), ListFile::MaxFileBytes);
        if (!bytes || (disk->copies.contains(path) && disk->copies.value(path).bytes == *bytes))
            continue;
        EntryList copy;
        QString buffer;
        if (ListFile::LoadText(copy, buffer, *bytes).status != ListFile::LoadResult::Complete)
            continue;
        const QStringList titles = copy.Entries();
        const QStringList added = beyond(titles, entries.Entries());
        if (!added.isEmpty()) {
            EntryList merged = entries;
            if (!merged.AddEntries(added))
                continue; // more than a list holds: left for the user
            if (watcher)
                watcher->ListAboutToChange();
            entries = std::move(merged);
            if (watcher)
                watcher->ListChanged();
            changed = true;
        }
        disk->copies.insert(path, {*bytes, titles});
        const QString name = QFileInfo(path).fileName();
        taken += CopyTaken{name, ConflictCopies::EngineOf(name, ListFile::FileName), int(added.size())};
    }
    if (changed)
        rewriteJournal(ListDifference(base.Entries(), entries.Entries()));
    return taken;
}

// Removes the conflict copies taken in whose titles the file holds now, each
// as often as the copy does, where nobody changed the copy since it was read.
// One whose titles the list lost again is forgotten, to be taken in anew.
// Returns whether every copy taken in was held.
bool ListSession::removeCopiesTaken()
{
    if (disk->copies.isEmpty())
        return true;
    const QStringList saved = entries.Entries();
    bool all = true;
    for (auto it = disk->copies.cbegin(); it != disk->copies.cend(); ++it) {
        if (!beyond(it->titles, saved).isEmpty()) {
            all = false;
            continue;
        }
        const QByteArray path = QFile::encodeName(it.key());
        if (ReadRegularFile(path, ListFile::MaxFileBytes) == it->bytes)
            ::unlink(path.constData());
    }
    disk->copies.clear();
    return all;
}
