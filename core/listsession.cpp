#include "listsession.h"

#include "conflictcopies.h"
#include "fileio.h"
#include "journal.h"
#include "lineage.h"
#include "listfile.h"
#include "listmerge.h"
#include "titlekey.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <optional>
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
        bool merged = false; // against the ancestor both descend from, not by adding what it has beyond
    };
    QHash<QString, Copy> copies;
    // Where a sync engine keeps the file: which versions the list shown is made
    // of, and the version a save under way recorded.
    std::optional<Lineage> lineage;
    QList<QByteArray> heads;
    QByteArray saving;
    QByteArray savingHash; // of what that save writes
    QByteArray baseHash;   // of the base's contents, once asked for
    // The hashes of lists merged in whose version the record did not name
    // then: named as what a save was made from once it does.
    QList<QByteArray> unnamed;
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
    disk->baseHash.clear();
    disk->baseState = disk->loaded.state;
    disk->lineage.reset();
    disk->heads.clear();
    if (Lineage::Synced(ListFile::FileName)) {
        disk->lineage.emplace(ListFile::FileName, disk->journalFolder);
        if (const QByteArray version = versionRead(base, disk->baseHash); !version.isEmpty())
            disk->heads = {version};
    }

    disk->journal = std::make_unique<Journal>(disk->journalFolder, Journal::IdentityOf(ListFile::FileName));
    Opened opened;
    recover(opened);
    opened.copies = takeInCopies(false);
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
        taken += takeInCopies(true);
        saving = saveList(index, confirm);
        if (saving.what != Saving::Saved || removeCopiesTaken())
            break;
    }
    // Copies of the record of versions are merged even where the list itself
    // needed no new file (a save that wrote one merged them already).
    if (saving.what == Saving::Saved && disk->lineage && disk->saving.isEmpty())
        (void)disk->lineage->TakeInCopies();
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
            if (const QString problem = takeInFileChanges(true); !problem.isEmpty())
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
        disk->saving.clear();
        hooks.beforeInPlace = [this](const QByteArray &old, const QByteArray &contents) {
            recordVersion(contents);
            noteJournal(disk->journal->WriteRescue(old, contents));
        };
        hooks.beforeReplace = [this](const QByteArray &contents) {
            recordVersion(contents);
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
            if (!disk->saving.isEmpty()) {
                disk->heads = {disk->saving};
                disk->unnamed.clear();
            }
            base = entries;
            disk->baseHash = disk->saving.isEmpty() ? QByteArray() : disk->savingHash;
            disk->baseState = result.state;
            disk->loaded.status = ListFile::LoadResult::Complete; // the file now holds the list
            return saved();
        case ListFile::SaveResult::Overtaken: {
            // The file holds the list, and another program wrote into the old
            // one just before: merged in, and saved again at once.
            const EntryList saved = entries;
            if (!disk->saving.isEmpty())
                disk->heads = {disk->saving};
            if (const QString problem = mergeIn(theirs, base.Entries(), {}); !problem.isEmpty())
                return {Saving::Failed, problem};
            base = saved;
            disk->baseHash.clear();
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
//
// Where a sync engine keeps the file, a version from another machine is merged
// against the newest version both descend from, once the record of versions
// names it. Until then it is taken for a change made on top of the file this
// window last read or wrote, as another program's is, unless that cannot be
// told: the engine kept this window's version as a conflict copy (the two were
// made apart), or the list holds versions from elsewhere besides that file.
// Then the record, which the engine carries beside the file, is waited for;
// where a save cannot wait, what the file has beyond the list is added to it,
// so that nothing is lost. Returns why the lists could not be merged, or nothing.
QString ListSession::takeInFileChanges(bool saving)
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
    QStringList ancestor = base.Entries();
    QByteArray version, theirsHash;
    if (const std::optional<Ancestry> known = disk->lineage ? ancestry(theirs, theirsHash) : std::nullopt) {
        ancestor = known->ancestor;
        version = known->version;
    } else if (disk->lineage && (disk->heads.size() > 1 || baseKeptAsACopy())) {
        if (!saving)
            return {};
        // Neither side's deletes can be told from the other's adds: every
        // title of either is kept, once.
        ancestor = common(entries.Entries(), theirs.Entries());
    }
    if (const QString problem = mergeIn(theirs, ancestor, version); !problem.isEmpty())
        return problem;
    if (disk->lineage && version.isEmpty())
        disk->unnamed.append(theirsHash);
    base = std::move(theirs);
    disk->baseHash = theirsHash;
    disk->baseState = read.state;
    disk->loaded = read;
    // What the session has beyond the file is now measured from what the file holds.
    rewriteJournal(ListDifference(base.Entries(), entries.Entries()));
    return {};
}

// Merges what another program, or another machine, made of `ancestor` into
// the list; `version` is what the record of versions calls what it made, if
// anything. Returns why the lists could not be merged, or nothing.
QString ListSession::mergeIn(const EntryList &theirs, const QStringList &ancestor, const QByteArray &version)
{
    EntryList merged;
    if (!merged.AddEntries(disk->lineage ? MergeVersions(ancestor, entries.Entries(), theirs.Entries())
                                         : MergeLists(ancestor, entries.Entries(), theirs.Entries())))
        return QStringLiteral("together with the titles another program saved in it, the list would hold "
                              "more than 32,767 titles");
    if (!version.isEmpty() && !disk->heads.contains(version))
        disk->heads.append(version);
    show(std::move(merged));
    return {};
}

// The list becomes `merged`, and the watcher is told.
void ListSession::show(EntryList &&merged)
{
    if (watcher)
        watcher->ListAboutToChange();
    entries = std::move(merged);
    if (watcher)
        watcher->ListChanged();
}

// Where a sync engine keeps the file: the version of the lineage that a list
// read from disk is, its contents kept here as an ancestor for later merges;
// nothing where no version names it. `hash` gets the hash of its contents.
QByteArray ListSession::versionRead(const EntryList &list, QByteArray &hash)
{
    const std::optional<QByteArray> bytes = ListFile::Encoded(list);
    if (!bytes)
        return {};
    hash = Lineage::ContentHash(*bytes);
    disk->lineage->Read();
    disk->lineage->Keep(*bytes, hash);
    return disk->lineage->VersionOf(hash);
}

// A hash that names the list's contents as a save writes them, or nothing
// where they would not fit in a file.
QByteArray ListSession::hashOf(const EntryList &list)
{
    const std::optional<QByteArray> bytes = ListFile::Encoded(list);
    return bytes ? Lineage::ContentHash(*bytes) : QByteArray();
}

const QByteArray &ListSession::baseHash()
{
    if (disk->baseHash.isEmpty())
        disk->baseHash = hashOf(base);
    return disk->baseHash;
}

// Where a sync engine keeps the file and the record of versions names the
// version of a list read from disk (the file, a conflict copy): the newest
// version both it and this window's list descend from, and its version, so
// that a version from another machine neither undoes this machine's changes
// nor has its own taken back. Nothing where the record does not know it.
std::optional<ListSession::Ancestry> ListSession::ancestry(const EntryList &theirs, QByteArray &hash)
{
    const QByteArray version = versionRead(theirs, hash);
    if (version.isEmpty() || baseHash().isEmpty())
        return std::nullopt;
    std::optional<QStringList> ancestor = disk->lineage->Ancestor(version, disk->heads, baseHash());
    if (!ancestor)
        return std::nullopt;
    return Ancestry{std::move(*ancestor), version};
}

// Whether the engine kept the list as this window last read or wrote it as a
// conflict copy: the file was made apart from it.
bool ListSession::baseKeptAsACopy()
{
    for (const QString &path : ConflictCopies::Find(ListFile::FileName)) {
        EntryList copy;
        QString buffer;
        const std::optional<QByteArray> bytes = ReadRegularFile(QFile::encodeName(path), ListFile::MaxFileBytes);
        if (bytes && ListFile::LoadText(copy, buffer, *bytes).status == ListFile::LoadResult::Complete
            && hashOf(copy) == baseHash())
            return true;
    }
    return false;
}

// The titles both lists hold, counting copies.
QStringList ListSession::common(const QStringList &one, const QStringList &other)
{
    QHash<TitleKey, qsizetype> surplus;
    for (const ListEdit &edit : ListDifference(one, other))
        if (edit.kind == ListEdit::Deleted)
            ++surplus[{edit.title}];
    QStringList both;
    for (const QString &title : one)
        if (qsizetype &left = surplus[{title}]; left > 0)
            --left;
        else
            both.append(title);
    return both;
}

// Records the version a save is about to write, made from the versions the
// list is made of (or from the base, where none names it).
void ListSession::recordVersion(const QByteArray &contents)
{
    if (!disk->lineage)
        return;
    disk->savingHash = Lineage::ContentHash(contents);
    disk->lineage->Keep(contents, disk->savingHash);
    disk->saving = disk->lineage->Record(disk->savingHash, disk->heads, baseHash(), disk->unnamed);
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
        reason = takeInFileChanges(false);
    return takeInCopies(false);
}

// Every title a conflict copy holds more often than the list is added to it.
// Which side of the conflict deleted a title cannot be told from the two
// versions alone, so a title in either is kept: nothing a machine added is
// lost, at the price of a title deleted on one machine while the other
// changed the list coming back. A copy not read whole is left alone, and so
// is one taken in already, as long as it is unchanged.
QList<ListSession::CopyTaken> ListSession::takeInCopies(bool saving)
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
        // Against the version both descend from, where the record of versions
        // knows it; one it does not know yet is waited for until a save.
        QByteArray copyHash;
        const std::optional<Ancestry> known = disk->lineage ? ancestry(copy, copyHash) : std::nullopt;
        if (disk->lineage && !known && !saving)
            continue;
        const bool byLineage = known.has_value();
        QStringList added;
        if (known) {
            const QStringList result = MergeVersions(known->ancestor, entries.Entries(), titles);
            EntryList merged;
            if (!merged.AddEntries(result))
                continue; // more than a list holds: left for the user
            added = beyond(result, entries.Entries());
            show(std::move(merged));
            changed = true;
            if (!disk->heads.contains(known->version))
                disk->heads.append(known->version);
        } else if (added = beyond(titles, entries.Entries()); !added.isEmpty()) {
            EntryList merged = entries;
            if (!merged.AddEntries(added))
                continue; // more than a list holds: left for the user
            show(std::move(merged));
            changed = true;
        }
        disk->copies.insert(path, {*bytes, titles, byLineage});
        if (disk->lineage && !byLineage)
            disk->unnamed.append(copyHash);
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
        if (!it->merged && !beyond(it->titles, saved).isEmpty()) {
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
