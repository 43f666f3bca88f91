#include "lineage.h"

#include "conflictcopies.h"
#include "entrylist.h"
#include "fileio.h"
#include "filereplacement.h"
#include "listfile.h"
#include "listmerge.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

// The record: this line, then a line a version, oldest first (by generation,
// one past its newest parent's, then by id): its id, the hash of its contents
// and the ids of its parents, in hexadecimal, separated by spaces.
constexpr QByteArrayView Magic("SONGROVE LINEAGE 1\n");
// The newest versions kept in the record, and the lists a machine keeps: the
// record for machines that were apart for weeks of saving, the lists for the
// versions a merge is likely to need. Past them a merge falls back to an
// older version both were made from, or to this window's own base.
constexpr qsizetype MaxVersions = 1000;
constexpr qsizetype MaxKept = 16;
constexpr qint64 MaxRecordBytes = 1024 * 1024;

bool isName(QByteArrayView word)
{
    return word.size() == 32
        && std::all_of(word.cbegin(), word.cend(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

bool Lineage::Synced(const QString &fileName)
{
    const QFileInfo file(fileName);
    if (QFileInfo::exists(file.dir().filePath(QString::fromLatin1(FileName))))
        return true;
    QDir folder(file.absolutePath());
    do {
        if (QFileInfo::exists(folder.filePath(QStringLiteral(".stfolder")))
            || QFileInfo::exists(folder.filePath(QStringLiteral(".dropbox")))
            || !folder.entryList({QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db")},
                                 QDir::Files | QDir::Hidden).isEmpty())
            return true;
    } while (folder.cdUp());
    return false;
}

Lineage::Lineage(const QString &fileName, const QString &storeFolder)
    : path(QFileInfo(fileName).dir().filePath(QString::fromLatin1(FileName))),
      store(QDir(storeFolder).filePath(QStringLiteral("versions")))
{
}

QByteArray Lineage::ContentHash(const QByteArray &contents)
{
    // BLAKE2b: five times faster here than SHA-256, and as good a name.
    return QCryptographicHash::hash(contents, QCryptographicHash::Blake2b_256).first(16).toHex();
}

void Lineage::Read()
{
    versions.clear();
    byId.clear();
    copies.clear();
    QStringList files{path};
    files += ConflictCopies::Find(path);
    for (const QString &file : std::as_const(files)) {
        const std::optional<QByteArray> bytes = ReadRegularFile(QFile::encodeName(file), MaxRecordBytes);
        if (!bytes || !bytes->startsWith(Magic))
            continue;
        if (file != path)
            copies.append({file, *bytes});
        for (const QByteArrayView line : QByteArrayView(*bytes).sliced(Magic.size()).toByteArray().split('\n')) {
            const QList<QByteArray> words = line.toByteArray().split(' ');
            if (versions.size() >= 4 * MaxVersions)
                return; // more than the record and its copies hold
            if (words.size() < 2 || !std::all_of(words.cbegin(), words.cend(), isName) || byId.contains(words[0]))
                continue;
            byId.insert(words[0], versions.size());
            versions.append({words[0], words[1], words.sliced(2)});
        }
    }
}

QByteArray Lineage::VersionOf(const QByteArray &contentHash) const
{
    for (auto it = versions.crbegin(); it != versions.crend(); ++it)
        if (it->content == contentHash)
            return it->id;
    return {};
}

// How far each version is from those in `from`, going to parents (breadth first).
QHash<QByteArray, int> Lineage::distances(const QList<QByteArray> &from) const
{
    QHash<QByteArray, int> distance;
    QList<QByteArray> round;
    for (const QByteArray &id : from)
        if (byId.contains(id) && !distance.contains(id)) {
            distance.insert(id, 0);
            round.append(id);
        }
    for (int step = 1; !round.isEmpty(); ++step) {
        QList<QByteArray> next;
        for (const QByteArray &id : std::as_const(round))
            for (const QByteArray &parent : versions[byId.value(id)].parents)
                if (byId.contains(parent) && !distance.contains(parent)) {
                    distance.insert(parent, step);
                    next.append(parent);
                }
        round = std::move(next);
    }
    return distance;
}

// The list both `theirs` and `ours` were made from.
std::optional<QStringList> Lineage::baseOf(const QList<QByteArray> &theirs, const QList<QByteArray> &ours,
                                           int depth) const
{
    if (std::optional<QStringList> newest = newestBase(theirs, ours, depth))
        return newest;
    // Where what that takes was never read here: the nearest common version
    // this machine kept. Older, it may count a change both sides have twice,
    // which the merge, keeping a title no more often than one side has it,
    // takes once.
    const QHash<QByteArray, int> fromTheirs = distances(theirs);
    const QHash<QByteArray, int> fromOurs = distances(ours);
    std::multimap<std::pair<int, QByteArray>, QByteArray> common;
    for (auto it = fromTheirs.cbegin(); it != fromTheirs.cend(); ++it)
        if (const auto our = fromOurs.constFind(it.key()); our != fromOurs.cend())
            common.emplace(std::pair{it.value() + our.value(), it.key()}, it.key());
    for (const auto &[order, id] : common)
        if (std::optional<QStringList> titles = titlesOf(id))
            return titles;
    return std::nullopt;
}

std::optional<QStringList> Lineage::titlesOf(const QByteArray &id) const
{
    const std::optional<QByteArray> bytes = kept(versions[byId.value(id)].content);
    EntryList list;
    QString buffer;
    if (!bytes || ListFile::LoadText(list, buffer, *bytes).status != ListFile::LoadResult::Complete)
        return std::nullopt;
    return list.Entries();
}

// The newest version both `theirs` and `ours` descend from. Where there are
// several (each side merged the other's version in on its own, a
// criss-cross), they are merged into one, against the list they in turn were
// made from, as git's recursive merge does: a base older than either would
// count the changes both sides took in twice.
std::optional<QStringList> Lineage::newestBase(const QList<QByteArray> &theirs, const QList<QByteArray> &ours,
                                               int depth) const
{
    if (depth > 8)
        return std::nullopt;
    const QHash<QByteArray, int> fromTheirs = distances(theirs);
    const QHash<QByteArray, int> fromOurs = distances(ours);
    QList<QByteArray> common;
    for (auto it = fromTheirs.cbegin(); it != fromTheirs.cend(); ++it)
        if (fromOurs.contains(it.key()))
            common.append(it.key());
    // Those no other one descends from: not among the ancestors of their parents.
    QList<QByteArray> parents;
    for (const QByteArray &id : std::as_const(common))
        parents += versions[byId.value(id)].parents;
    const QHash<QByteArray, int> older = distances(parents);
    QList<std::pair<int, QByteArray>> newest;
    for (const QByteArray &id : std::as_const(common))
        if (!older.contains(id))
            newest.append({fromTheirs.value(id) + fromOurs.value(id), id});
    // More than a few at once is no list's history, and would take long.
    if (newest.isEmpty() || newest.size() > 8)
        return std::nullopt;
    std::sort(newest.begin(), newest.end());
    std::optional<QStringList> merged = titlesOf(newest.constFirst().second);
    QList<QByteArray> mergedIds{newest.constFirst().second};
    for (qsizetype i = 1; merged && i < newest.size(); ++i) {
        const std::optional<QStringList> next = titlesOf(newest[i].second);
        const std::optional<QStringList> below = newestBase(mergedIds, {newest[i].second}, depth + 1);
        if (!next || !below)
            return std::nullopt;
        merged = MergeVersions(*below, *merged, *next);
        mergedIds.append(newest[i].second);
    }
    return merged;
}

std::optional<QStringList> Lineage::Ancestor(const QByteArray &theirs, const QList<QByteArray> &ours,
                                             const QByteArray &ourContent) const
{
    // The list as last read or written is one of ours too: read before its
    // record came, or before any save named it (then it is known by the root a
    // first save records for it, named by its contents).
    QList<QByteArray> from = ours;
    for (const QByteArray &id : {VersionOf(ourContent), ourContent})
        if (byId.contains(id) && !from.contains(id))
            from.append(id);
    return baseOf({theirs}, from, 0);
}

std::optional<QByteArray> Lineage::kept(const QByteArray &contentHash) const
{
    const std::optional<QByteArray> bytes
        = ReadOwnFile(QFile::encodeName(QDir(store).filePath(QString::fromLatin1(contentHash))), ListFile::MaxFileBytes);
    // Checked against its name: a damaged copy is no ancestor.
    if (!bytes || ContentHash(*bytes) != contentHash)
        return std::nullopt;
    return bytes;
}

void Lineage::Keep(const QByteArray &contents, const QByteArray &contentHash)
{
    if (!MakePrivateFolder(store).isEmpty())
        return;
    const QString name = QDir(store).filePath(QString::fromLatin1(contentHash));
    if (QFileInfo::exists(name)) {
        // Used again: the newest, so the last to go.
        QFile(name).setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
        return;
    }
    // Not synced to disk: a copy a crash cut short fails its hash and is no
    // ancestor, which costs a merge its precision, not a title.
    const QString temporary = name + QStringLiteral(".new");
    QFile::remove(temporary);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(contents) != contents.size()) {
        file.remove();
        return;
    }
    file.close();
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(name).constData()) != 0) {
        QFile::remove(temporary);
        return;
    }
    const QFileInfoList all = QDir(store).entryInfoList(QDir::Files, QDir::Time);
    for (qsizetype i = MaxKept; i < all.size(); ++i)
        QFile::remove(all[i].filePath());
}

QByteArray Lineage::Record(const QByteArray &contentHash, const QList<QByteArray> &parents,
                           const QByteArray &baseHash, const QList<QByteArray> &mergedIn)
{
    Read();
    const auto newId = [] {
        QByteArray id(16, Qt::Uninitialized);
        QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(id.data()),
                                             reinterpret_cast<quint32 *>(id.data() + id.size()));
        return id.toHex();
    };
    QList<QByteArray> known;
    for (const QByteArray &parent : parents)
        if (!parent.isEmpty() && !known.contains(parent))
            known.append(parent);
    // The list the file held when this window last read or wrote it is one
    // the new version was made from: read where its record had not yet come
    // with it, it is named now that it has.
    QList<QByteArray> read = mergedIn;
    if (!baseHash.isEmpty())
        read.append(baseHash);
    for (const QByteArray &hash : std::as_const(read))
        if (const QByteArray version = VersionOf(hash); !version.isEmpty() && !known.contains(version))
            known.append(version);
    if (known.isEmpty() && !baseHash.isEmpty()) {
        // Made from a list no version names (the first save here, or a list
        // another program wrote): that list is recorded first, as where it
        // began, named by its contents, so that machines that began from the
        // same list name it alike.
        const QByteArray root = baseHash;
        known.append(root);
        if (!byId.contains(root))
            versions.append({root, root, {}});
    }
    const QByteArray id = newId();
    versions.append({id, contentHash, known});
    return write() ? id : QByteArray();
}

bool Lineage::TakeInCopies()
{
    Read();
    return copies.isEmpty() || write();
}

// Writes the record, every version known, and removes the conflict copies read.
bool Lineage::write()
{
    // In an order every machine gives the same versions alike, oldest first:
    // by generation (one past the newest parent's), then id. Machines that
    // merged the same copies then write the same bytes, which the engine does
    // not take for a conflict.
    QHash<QByteArray, int> generation;
    const auto generationOf = [&](const QByteArray &start) {
        QList<QByteArray> stack{start};
        while (!stack.isEmpty()) {
            const QByteArray id = stack.constLast();
            if (generation.contains(id)) {
                stack.removeLast();
                continue;
            }
            int highest = 0;
            bool ready = true;
            for (const QByteArray &parent : versions[byId.value(id)].parents) {
                if (!byId.contains(parent))
                    continue;
                if (const auto found = generation.constFind(parent); found != generation.cend())
                    highest = std::max(highest, *found + 1);
                else if (!stack.contains(parent)) {
                    stack.append(parent);
                    ready = false;
                }
            }
            if (ready) {
                generation.insert(id, highest);
                stack.removeLast();
            }
        }
        return generation.value(start);
    };
    for (qsizetype i = 0; i < versions.size(); ++i)
        byId.insert(versions[i].id, i);
    for (const Version &version : std::as_const(versions))
        (void)generationOf(version.id);
    std::sort(versions.begin(), versions.end(), [&](const Version &a, const Version &b) {
        return std::pair(generation.value(a.id), a.id) < std::pair(generation.value(b.id), b.id);
    });
    byId.clear();
    for (qsizetype i = 0; i < versions.size(); ++i)
        byId.insert(versions[i].id, i);
    QByteArray out(Magic.toByteArray());
    for (qsizetype i = std::max<qsizetype>(0, versions.size() - MaxVersions); i < versions.size(); ++i) {
        const Version &version = versions[i];
        out += version.id + ' ' + version.content;
        for (const QByteArray &parent : version.parents)
            out += ' ' + parent;
        out += '\n';
    }
    FileReplacement::Temporary file(QFile::encodeName(path), 0644);
    if (!file.isOpen() || !WriteAll(file.handle(), out) || !file.Commit())
        return false;
    // The copies' versions are in the record now: gone, unless changed since.
    for (const CopyRead &copy : std::as_const(copies))
        if (ReadRegularFile(QFile::encodeName(copy.path), MaxRecordBytes) == copy.bytes)
            ::unlink(QFile::encodeName(copy.path).constData());
    copies.clear();
    return true;
}
