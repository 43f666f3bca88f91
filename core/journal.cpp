#include "journal.h"

#include "entrylist.h"
#include "fileio.h"
#include "filereplacement.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <libdeflate.h>

namespace {

// A journal: this line, then records. Every record is a kind byte, the length
// of what follows as four bytes (least significant first), that many bytes,
// and a CRC-32 of all of it: a record cut off by a kill, or damaged, ends the
// journal there.
constexpr QByteArrayView Magic("SONGROVE JOURNAL 1\n");
// A rescue copy: this line; as eight bytes each, the length of the journal it
// goes with, the device and inode of the file being written, the length of
// what the file held when the write began; that, then the list file's complete
// new contents. An earlier build wrote the first line with 1 and only the
// journal's length and the new contents.
constexpr QByteArrayView RescueMagic("SONGROVE RESCUE 2\n");
constexpr QByteArrayView EarlierRescueMagic("SONGROVE RESCUE 1\n");

constexpr char PathRecord = 'P';     // the list file's path; always first
constexpr char AbsorbedRecord = 'A'; // a journal of a dead window whose changes this one holds
constexpr char SaveMark = 'S';       // a save is about to make the file hold these contents
constexpr char LostRecord = 'N';     // its list's folder was found gone, and the user told
constexpr char LandedRecord = 'L';   // another window saw the save with this id (or rescue copy with this SHA-256) land

constexpr qsizetype SaveIdBytes = 16;
constexpr qsizetype HashBytes = 32; // SHA-256

// Past these sizes a file in the state folder is no journal or rescue copy
// of this program's: a journal stays in proportion to the list's changes, a
// rescue copy holds two lists.
constexpr qint64 MaxJournalBytes = 256 * 1024 * 1024;
constexpr qint64 MaxRescueBytes = 2 * ListFile::MaxFileBytes + 64;
// Room kept for the journal when it is made, so that the records a save must
// write (its marks) do not fail for want of space; emptying it needs none.
constexpr qint64 ReservedBytes = 64 * 1024;

// More than any title the list file can hold; a length beyond it is damage.
constexpr quint32 MaxRecordBytes = 65 * 1024 * 1024;

// The standard CRC-32 (ISO-HDLC, as in gzip and PNG); a record is less than 4 GiB.
quint32 checksum(QByteArrayView bytes)
{
    return quint32(::libdeflate_crc32(0, bytes.data(), size_t(bytes.size())));
}

void putNumber(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char(value >> (8 * i) & 0xFF);
}

quint64 number(const char *p, int bytes)
{
    quint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | uchar(p[i]);
    return value;
}

void appendRecord(QByteArray &out, char kind, QByteArrayView payload)
{
    const qsizetype at = out.size();
    out.resize(at + payload.size() + 9);
    char *p = out.data() + at;
    *p = kind;
    for (int i = 0; i < 4; ++i)
        p[1 + i] = char(quint64(payload.size()) >> (8 * i) & 0xFF);
    if (!payload.isEmpty()) // memcpy from a null pointer is undefined, even of no bytes
        std::memcpy(p + 5, payload.data(), size_t(payload.size()));
    const quint32 sum = checksum(QByteArrayView(p, payload.size() + 5));
    for (int i = 0; i < 4; ++i)
        p[5 + payload.size() + i] = char(sum >> (8 * i) & 0xFF);
}

QByteArray record(char kind, QByteArrayView payload)
{
    QByteArray out;
    out.reserve(payload.size() + 9);
    appendRecord(out, kind, payload);
    return out;
}

// The journals taken over, then the changes, after what `out` holds: written
// to `fd` 64 KiB at a time where it is given (a long journal is never all in
// memory twice), else kept in `out`.
bool putRecords(QByteArray &out, const QStringList &absorbed, const QList<Journal::Edit> &edits, int fd = -1)
{
    constexpr qsizetype Chunk = 64 * 1024;
    const auto flush = [&out, fd](qsizetype above) {
        if (fd < 0 || out.size() < above)
            return true;
        const bool written = WriteAll(fd, out);
        out.resize(0); // keeps its room
        return written;
    };
    for (const QString &name : absorbed) {
        appendRecord(out, AbsorbedRecord, name.toUtf8());
        if (!flush(Chunk))
            return false;
    }
    for (const Journal::Edit &edit : edits) {
        appendRecord(out, edit.kind, edit.title.toUtf8());
        if (!flush(Chunk))
            return false;
    }
    return flush(0);
}

QByteArray records(const QStringList &absorbed, const QList<Journal::Edit> &edits)
{
    QByteArray out;
    (void)putRecords(out, absorbed, edits);
    return out;
}

QByteArray encodedPath(const QString &path)
{
    return QFile::encodeName(path);
}

QString systemError(int error)
{
    return qt_error_string(error);
}

// Writes a new file in one step, what `write` writes to it, private to the
// user: an atomic replacement. Returns the open file, appending from then on,
// or -1 with errno set.
template <typename Write> int replaceFile(const QString &path, Write &&write)
{
    FileReplacement::Temporary file(QFile::encodeName(path), 0600);
    const int fd = file.handle();
    if (!file.isOpen() || !write(fd) || ::fdatasync(fd) != 0 || !file.Commit() || ::fcntl(fd, F_SETFL, O_APPEND) != 0)
        return -1;
    return file.Release();
}

QByteArray sha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The list file as it is now, through links; nothing where there is no
// regular file there or it is larger than any list file.
std::optional<QByteArray> readListFile(const QString &path)
{
    return ReadRegularFile(encodedPath(path), ListFile::MaxFileBytes);
}

// Adds `note` to a dead window's journal, after its last whole record (a
// record cut off by its kill is not in the way), and makes it durable.
void appendAfter(const QByteArray &journalPath, qint64 validBytes, const QByteArray &note)
{
    const int out = ::open(journalPath.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (out < 0)
        return;
    if (WriteAll(out, note, nullptr, validBytes))
        (void)!::ftruncate(out, validBytes + note.size());
    ::fdatasync(out);
    ::close(out);
}

// A rescue copy as a save wrote it.
struct RescueCopy
{
    qint64 journalLength = 0;
    quint64 device = 0, inode = 0; // of the file written in place
    QByteArray old;                // what it held when the write began
    QByteArray written;
    bool earlier = false;          // an earlier build's: neither the file nor its old contents known
};

std::optional<RescueCopy> parseRescue(const QByteArray &bytes)
{
    RescueCopy copy;
    copy.earlier = bytes.startsWith(EarlierRescueMagic);
    const qsizetype head = RescueMagic.size() + (copy.earlier ? 8 : 32);
    if ((!copy.earlier && !bytes.startsWith(RescueMagic)) || bytes.size() < head)
        return std::nullopt;
    const char *p = bytes.constData() + RescueMagic.size();
    copy.journalLength = qint64(number(p, 8));
    if (copy.earlier) {
        copy.written = bytes.sliced(head);
        return copy;
    }
    copy.device = number(p + 8, 8);
    copy.inode = number(p + 16, 8);
    const quint64 oldLength = number(p + 24, 8);
    if (oldLength > quint64(bytes.size() - head))
        return std::nullopt;
    copy.old = bytes.sliced(head, qsizetype(oldLength));
    copy.written = bytes.sliced(head + qsizetype(oldLength));
    return copy;
}

} // namespace

Journal::Journal(const QString &folder, const QString &listPath)
    : folder(folder), listPath(listPath),
      key(QString::fromLatin1(QCryptographicHash::hash(encodedPath(listPath), QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(16)))
{
}

Journal::~Journal()
{
    if (fd >= 0)
        ::close(fd);
}

QString Journal::DefaultFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path there is to be ignored, as for every XDG folder.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/songrove");
}

QString Journal::IdentityOf(const QString &fileName)
{
    const QFileInfo info(fileName);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir::current().absoluteFilePath(fileName)) : canonical;
}

Journal::Contents Journal::Read(const QByteArray &bytes)
{
    Contents contents;
    if (!bytes.startsWith(Magic))
        return contents;
    qint64 at = Magic.size();
    // Each edit as written, and from which edit on no other record follows:
    // only those can be undone by the next. Titles are decoded once the
    // records are read, for the edits that stay.
    struct Written
    {
        char kind;
        quint32 sum;
        QByteArrayView payload;
        qint64 offset;
    };
    std::vector<Written> written;
    qsizetype cancellableFrom = 0;
    while (bytes.size() - at >= 9) {
        const char *p = bytes.constData() + at;
        const quint64 length = number(p + 1, 4);
        if (length > MaxRecordBytes || quint64(bytes.size() - at) < length + 9)
            break;
        const QByteArrayView whole(p, qsizetype(length) + 5);
        const quint32 sum = checksum(whole);
        if (sum != quint32(number(p + 5 + length, 4)))
            break;
        const QByteArrayView payload = whole.sliced(5);
        const char kind = *p;
        if (!contents.wellFormed) {
            if (kind != PathRecord)
                break;
            contents.listPath = QFile::decodeName(payload.toByteArray());
            contents.wellFormed = true;
        } else if (kind == AbsorbedRecord) {
            contents.absorbed += QString::fromUtf8(payload);
        } else if (kind == Edit::Added || kind == Edit::Deleted) {
            // A title deleted right after it was added (nothing but such pairs
            // in between) leaves the list as it was: neither is kept.
            ++contents.editRecords;
            if (kind == Edit::Deleted && qsizetype(written.size()) > cancellableFrom
                && written.back().kind == Edit::Added && written.back().payload == payload)
                written.pop_back();
            else
                written.push_back({kind, sum, payload, at});
            at += qint64(length) + 9;
            contents.validBytes = at;
            continue;
        } else if (kind == SaveMark && payload.size() == SaveIdBytes + 8 + HashBytes) {
            Contents::Mark mark;
            mark.saveId = payload.first(SaveIdBytes).toByteArray();
            mark.size = qint64(number(payload.data() + SaveIdBytes, 8));
            mark.hash = payload.sliced(SaveIdBytes + 8).toByteArray();
            mark.offset = at;
            contents.marks += mark;
        } else if (kind == SaveMark && payload.size() == 16) { // an earlier build's: the file's identity
            Contents::Mark mark;
            mark.device = number(payload.data(), 8);
            mark.inode = number(payload.data() + 8, 8);
            mark.offset = at;
            contents.marks += mark;
        } else if (kind == LostRecord && payload.isEmpty()) {
            contents.lostTold = true;
        } else if (kind == LandedRecord && (payload.size() == SaveIdBytes || payload.size() == HashBytes)) {
            contents.landed += payload.toByteArray();
        } else {
            break; // from a newer program, or damage: nothing after it is trusted
        }
        cancellableFrom = qsizetype(written.size()); // a record not an edit: what is before it stays
        at += qint64(length) + 9;
        contents.validBytes = at;
    }
    // A journal names the same titles again and again (added, deleted, added
    // again): a title met lately is shared, not decoded anew. The record's
    // checksum picks its place among those kept.
    struct Recent
    {
        QByteArrayView payload;
        QString title;
    };
    std::vector<Recent> recentTitles(1024);
    contents.edits.reserve(qsizetype(written.size()));
    contents.offsets.reserve(qsizetype(written.size()));
    for (const Written &edit : written) {
        Recent &recent = recentTitles[edit.sum % recentTitles.size()];
        if (recent.payload != edit.payload || recent.title.isNull())
            recent = {edit.payload, QString::fromUtf8(edit.payload)};
        contents.edits += Edit{Edit::Kind(edit.kind), recent.title};
        contents.offsets += edit.offset;
    }
    return contents;
}

// The list file as a recovery finds it, read at most once. Which saves of a
// window that died landed: a mark counts as landed where the file holds
// exactly the contents it announced (their size and SHA-256), or where a
// window about to replace the file saw that it did and noted it in the dead
// window's journal. Otherwise the save did not land, or the file was changed
// since by a writer that did not see it: the changes are replayed. Ids are
// never reused and contents decide, so neither a file system handing out an
// inode number again nor the order in which windows saved can mislead it.
// (An earlier build's mark names the file's device and inode.)
class Journal::ListFileNow
{
public:
    explicit ListFileNow(const QString &path) : path(path) { }

    const std::optional<QByteArray> &bytes()
    {
        if (!read) {
            contents = readListFile(path);
            read = true;
        }
        return contents;
    }

    bool landed(const Contents::Mark &mark, const QList<QByteArray> &noted)
    {
        if (mark.saveId.isEmpty()) {
            struct stat info;
            return ::stat(encodedPath(path).constData(), &info) == 0 && mark.device == quint64(info.st_dev)
                && mark.inode == quint64(info.st_ino);
        }
        if (noted.contains(mark.saveId))
            return true;
        if (!bytes() || contents->size() != mark.size)
            return false;
        if (digest.isEmpty())
            digest = sha256(*contents);
        return digest == mark.hash;
    }

private:
    QString path;
    bool read = false;
    std::optional<QByteArray> contents;
    QByteArray digest;
};

Journal::Recovered Journal::Recover()
{
    Recovered recovered;
    // A folder that others can write in could hold anything: nothing is read there.
    if (const QString problem = MakePrivateFolder(folder); !problem.isEmpty()) {
        recovered.problems += problem;
        return recovered;
    }
    struct Found
    {
        QString stem;
        Contents contents;
        QDateTime time;
    };
    QList<Found> found;
    QSet<QString> absorbedHere;
    for (const QString &other : deadStems()) {
        auto otherLock = std::make_unique<QLockFile>(other + QStringLiteral(".lock"));
        otherLock->setStaleLockTime(0); // only a holder that died lets go
        if (!otherLock->tryLock(0))
            continue; // its window still runs
        const QString journalPath = other + QStringLiteral(".journal");
        const std::optional<QByteArray> bytes = ReadOwnFile(QFile::encodeName(journalPath), MaxJournalBytes);
        if (!bytes && errno == ENOENT && !QFileInfo::exists(other + QStringLiteral(".rescue"))) {
            otherLock->unlock(); // a window that ended before its first change was kept
            continue;
        }
        Contents contents = bytes ? Read(*bytes) : Contents{};
        if (!contents.wellFormed) {
            recovered.problems += QStringLiteral("%1 is not a journal of this program; it was left as it is")
                                      .arg(bytes || errno != ENOENT ? journalPath : other + QStringLiteral(".rescue"));
            continue;
        }
        if (contents.listPath != listPath)
            continue; // another list's, whose name happens to begin the same
        for (const QString &name : std::as_const(contents.absorbed))
            absorbedHere.insert(name);
        found += Found{other, std::move(contents), QFileInfo(journalPath).lastModified()};
        recoveredLocks.push_back(std::move(otherLock));
        absorbed += QFileInfo(other).fileName();
    }
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.time < b.time; });
    findLost(recovered);

    ListFileNow file(listPath);
    for (const Found &one : std::as_const(found)) {
        // Its changes are in a journal recovered here too.
        if (absorbedHere.contains(QFileInfo(one.stem).fileName()))
            continue;
        const Contents &c = one.contents;
        // Every change before a save that landed is in the file.
        qint64 from = 0;
        for (const Contents::Mark &mark : c.marks)
            if (file.landed(mark, c.landed))
                from = mark.offset;
        recoverRescue(one.stem, from, file, c.landed, recovered);
        // The edits after the last save that landed.
        const qsizetype first = std::lower_bound(c.offsets.cbegin(), c.offsets.cend(), from) - c.offsets.cbegin();
        const bool any = first < c.edits.size();
        recovered.edits += c.edits.sliced(first);
        if (any && one.time > recovered.lastChange)
            recovered.lastChange = one.time;
    }
    adoptable.reset();
    if (found.size() == 1 && absorbed.size() == 1 && !recovered.rescue) {
        const Found &one = found.constFirst();
        const Contents &c = one.contents;
        if (c.absorbed.isEmpty() && c.marks.isEmpty() && c.landed.isEmpty() && !c.lostTold
            && c.editRecords == c.edits.size() && !QFileInfo::exists(one.stem + QStringLiteral(".rescue")))
            adoptable = Adoptable{one.stem, c.validBytes, c.edits.size()};
    }
    return recovered;
}

// Journals of windows that died on lists whose folder is gone (renamed, moved
// or deleted): nobody could start where they would be brought back, so each is
// told once, and left where it is for the day the folder is back.
void Journal::findLost(Recovered &recovered) const
{
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.journal")}, QDir::Files)) {
        if (name.startsWith(key))
            continue;
        const QString other = dir.filePath(name.chopped(8)); // ".journal"
        QLockFile otherLock(other + QStringLiteral(".lock"));
        otherLock.setStaleLockTime(0);
        if (!otherLock.tryLock(0))
            continue;
        const QByteArray journalPath = QFile::encodeName(other + QStringLiteral(".journal"));
        // Its first record names its list: the rest is read only where the list's folder is gone.
        const std::optional<QByteArray> head = ReadOwnFile(journalPath, MaxJournalBytes, 64 * 1024);
        const Contents named = head ? Read(*head) : Contents{};
        if (!named.wellFormed || QFileInfo::exists(QFileInfo(named.listPath).path()))
            continue;
        const std::optional<QByteArray> bytes = ReadOwnFile(journalPath, MaxJournalBytes);
        const Contents contents = bytes ? Read(*bytes) : Contents{};
        if (!contents.wellFormed || contents.lostTold || contents.edits.isEmpty())
            continue;
        appendAfter(journalPath, contents.validBytes, record(LostRecord, {}));
        recovered.lost += Recovered::Lost{QString::fromUtf8(journalPath), contents.listPath,
                                          int(contents.edits.size())};
    }
}

// The stems of this list's journals, rescue copies and locks other than this
// window's own, whether their windows still run or not.
QStringList Journal::deadStems() const
{
    const QDir dir(folder);
    QSet<QString> stems;
    for (const QString &name : dir.entryList({key + QStringLiteral("-*")}, QDir::Files | QDir::Hidden)) {
        for (const QLatin1String ending : {QLatin1String(".journal"), QLatin1String(".rescue"), QLatin1String(".lock")})
            if (name.endsWith(ending))
                stems.insert(dir.filePath(name.chopped(ending.size())));
    }
    stems.remove(stem);
    for (const auto &held : recoveredLocks)
        stems.remove(held->fileName().chopped(5)); // ".lock"
    return QStringList(stems.cbegin(), stems.cend());
}

// What a rescue copy written after the last save that landed leaves, by what
// the file holds now:
// - the new contents, maybe with lines appended since (and not the old file as
//   it was), or a window noted that it saw them: the write landed, and the
//   file, with whatever came since, stays;
// - the same file, holding neither the old contents nor the new (with or
//   without lines appended), or a beginning of the new: the write broke off
//   and tore it, and the copy stands in for it;
// - the old file untouched, or another file put in its place since: the
//   copy's titles are merged into the file, from the old contents.
// An earlier build's copy stands in for the file, as that build had it.
void Journal::recoverRescue(const QString &deadStem, qint64 &from, ListFileNow &file,
                            const QList<QByteArray> &landed, Recovered &recovered)
{
    const QString rescuePath = deadStem + QStringLiteral(".rescue");
    const std::optional<QByteArray> bytes = ReadOwnFile(QFile::encodeName(rescuePath), MaxRescueBytes);
    if (!bytes) {
        if (errno != ENOENT)
            recovered.problems += QStringLiteral("%1 cannot be read; it was left as it is").arg(rescuePath);
        return;
    }
    const std::optional<RescueCopy> copy = parseRescue(*bytes);
    if (!copy) {
        recovered.problems += QStringLiteral("%1 is not a rescue copy of this program; it was left as it is")
                                  .arg(rescuePath);
        return;
    }
    if (copy->journalLength <= from)
        return; // a save that landed after it holds what it held
    from = copy->journalLength;
    const std::optional<QByteArray> &now = file.bytes();
    if (!copy->earlier
        && (landed.contains(sha256(copy->written)) || (now && now->startsWith(copy->written) && *now != copy->old)))
        return;
    recovered.rescue = copy->written;
    recovered.rescueTime = QFileInfo(rescuePath).lastModified();
    if (copy->earlier) {
        recovered.rescueBase.reset();
        recovered.fileTorn = true;
        return;
    }
    recovered.rescueBase = copy->old;
    struct stat info;
    const bool sameFile = ::stat(encodedPath(listPath).constData(), &info) == 0
        && quint64(info.st_dev) == copy->device && quint64(info.st_ino) == copy->inode;
    // Torn: written over in part, so neither list; what the write had begun
    // (a beginning of the new contents) counts as torn even where it reads
    // like the old contents with a line appended, and so do the old contents
    // followed by nothing but the NUL bytes that reserving the room adds.
    const auto lengthenedOnly = [&] {
        return now->startsWith(copy->old)
            && std::all_of(now->cbegin() + copy->old.size(), now->cend(), [](char c) { return c == '\0'; });
    };
    recovered.fileTorn = sameFile && now && *now != copy->old
        && (copy->written.startsWith(*now) || !now->startsWith(copy->old) || lengthenedOnly());
}

QString Journal::Open(const QList<Edit> &edits, const std::optional<QByteArray> &rescue)
{
    // A folder that cannot be used is said at once, not at the first change.
    if (const QString problem = MakePrivateFolder(folder); !problem.isEmpty())
        return problem;
    wanted = true;
    // Nothing to keep yet: the files wait for the first change, which keeps
    // the start free of the disk's syncs.
    if (edits.isEmpty() && absorbed.isEmpty() && !rescue)
        return {};
    return create(edits, rescue);
}

QString Journal::ensure()
{
    return fd >= 0 || !wanted ? QString() : create({}, std::nullopt);
}

QString Journal::create(const QList<Edit> &edits, const std::optional<QByteArray> &rescue)
{
    // Tried once: where the folder cannot be written, the window goes on without.
    wanted = false;
    if (const QString problem = MakePrivateFolder(folder); !problem.isEmpty())
        return problem;
    for (int attempt = 0; attempt < 10 && !lock; ++attempt) {
        const QString candidate = QDir(folder).filePath(
            QStringLiteral("%1-%2-%3").arg(key).arg(::getpid()).arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                  QLatin1Char('0')));
        auto mine = std::make_unique<QLockFile>(candidate + QStringLiteral(".lock"));
        mine->setStaleLockTime(0);
        if (mine->tryLock(0)) {
            stem = candidate;
            lock = std::move(mine);
        } else if (mine->error() != QLockFile::LockFailedError) {
            return QStringLiteral("%1 cannot be written").arg(folder);
        }
    }
    if (!lock)
        return QStringLiteral("%1 cannot be written").arg(folder);
    ::chmod(QFile::encodeName(stem + QStringLiteral(".lock")).constData(), 0600);
    if (!rescue && adopt(edits))
        return {};
    if (!rescue)
        return writeWhole(edits);
    // Carried on over the torn file it stands for, which is what a later
    // recovery finds the file to be, unless another writer changes it.
    const std::optional<QByteArray> torn = readListFile(listPath);
    // The list was taken from a rescue copy over a file a save left torn: this
    // journal carries the copy on until a save makes the file whole. In this
    // order a kill at any step leaves the journals it takes over in charge,
    // or this one.
    const QStringList taken = std::exchange(absorbed, {});
    QString problem = writeWhole({});
    if (problem.isEmpty())
        problem = WriteRescue(torn.value_or(QByteArray()), *rescue);
    if (problem.isEmpty())
        problem = append(records(taken, edits));
    if (problem.isEmpty())
        absorbed = taken;
    return problem;
}

QString Journal::writeWhole(const QList<Edit> &edits)
{
    QByteArray contents(Magic.toByteArray());
    contents += record(PathRecord, encodedPath(listPath));
    const qint64 header = contents.size();
    contents.reserve(128 * 1024); // a chunk and the record that takes it past its end
    qint64 size = 0;
    const int written = replaceFile(path(), [&](int out) {
        const bool whole = putRecords(contents, absorbed, edits, out);
        struct stat info;
        size = whole && ::fstat(out, &info) == 0 ? qint64(info.st_size) : 0;
        return whole;
    });
    if (written < 0)
        return QStringLiteral("%1 cannot be written: %2").arg(path(), systemError(errno));
    // Room for the marks of saves to come, kept past its end; where the file
    // system cannot keep room, it is written as it goes.
    const int error = ::fallocate(written, FALLOC_FL_KEEP_SIZE, 0, size + ReservedBytes);
    if (error != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        const int reason = errno;
        ::close(written);
        return QStringLiteral("%1 cannot be written: %2").arg(path(), systemError(reason));
    }
    if (fd >= 0)
        ::close(fd);
    fd = written;
    headerBytes = header;
    return {};
}

// Where the one journal recovered holds just the changes brought back (each
// edit is in what they came to: no title added and taken back, no delete that
// found nothing, no save marked), it already is what this window's journal
// would be, and becomes it by a rename instead of being written again, which
// for a long one is megabytes and most of a start after a crash. It is cut
// back to its last whole record, so that what is appended counts. A kill at
// any step leaves one journal of these changes, under either name.
bool Journal::adopt(const QList<Edit> &edits)
{
    const std::optional<Adoptable> taken = std::exchange(adoptable, std::nullopt);
    if (!taken || edits.size() != taken->edits || absorbed != QStringList{QFileInfo(taken->stem).fileName()})
        return false;
    const QByteArray from = QFile::encodeName(taken->stem + QStringLiteral(".journal"));
    const QByteArray to = QFile::encodeName(path());
    if (::rename(from.constData(), to.constData()) != 0)
        return false;
    const int out = ::open(to.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    struct stat info;
    if (out < 0 || ::ftruncate(out, taken->validBytes) != 0 || ::fdatasync(out) != 0 || ::fstat(out, &info) != 0
        || (::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, info.st_size + ReservedBytes) != 0 && errno != EOPNOTSUPP
            && errno != ENOSYS)) {
        if (out >= 0)
            ::close(out);
        return false; // written anew over it
    }
    if (fd >= 0)
        ::close(fd);
    fd = out;
    headerBytes = Magic.size() + 9 + encodedPath(listPath).size();
    // Its window's lock goes with it: nothing is left under its name.
    absorbed.clear();
    dropRecovered();
    return true;
}

QString Journal::append(const QByteArray &bytes)
{
    if (const QString problem = ensure(); !problem.isEmpty() || fd < 0)
        return problem;
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return QStringLiteral("%1 cannot be written: %2").arg(path(), systemError(errno));
    if (!WriteAll(fd, bytes) || ::fdatasync(fd) != 0) {
        const int error = errno;
        // A record cut off would end the journal there: take it back, so the
        // next one still counts.
        (void)!::ftruncate(fd, info.st_size);
        return QStringLiteral("%1 cannot be written: %2").arg(path(), systemError(error));
    }
    return {};
}

QString Journal::Record(Edit::Kind kind, const QString &title)
{
    return append(record(kind, title.toUtf8()));
}

QString Journal::Rewrite(const QList<Edit> &edits)
{
    if (fd < 0 && (!wanted || (edits.isEmpty() && absorbed.isEmpty())))
        return {};
    // The rescue copy counts the journal's records it holds: gone first, so it
    // never goes with another journal's.
    removeRescue();
    return writeWhole(edits);
}

QString Journal::MarkSaving(const QByteArray &contents)
{
    if (fd < 0)
        return {}; // no changes to tell apart from the file
    QByteArray mark(SaveIdBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(mark.data()),
                                         reinterpret_cast<quint32 *>(mark.data() + SaveIdBytes));
    putNumber(mark, quint64(contents.size()), 8);
    mark += sha256(contents);
    return append(record(SaveMark, mark));
}

void Journal::NoteLanded()
{
    std::optional<ListFileNow> file;
    for (const QString &other : deadStems()) {
        QLockFile otherLock(other + QStringLiteral(".lock"));
        otherLock.setStaleLockTime(0);
        if (!otherLock.tryLock(0))
            continue; // running, or being recovered
        const QByteArray journalPath = QFile::encodeName(other + QStringLiteral(".journal"));
        const std::optional<QByteArray> bytes = ReadOwnFile(journalPath, MaxJournalBytes);
        const Contents contents = bytes ? Read(*bytes) : Contents{};
        if (!contents.wellFormed || contents.listPath != listPath)
            continue;
        if (!file)
            file.emplace(listPath);
        // Its last save, in place (a rescue copy) or by a new file (a mark),
        // made the file what it is now.
        QByteArray landed;
        const std::optional<QByteArray> rescue
            = ReadOwnFile(QFile::encodeName(other + QStringLiteral(".rescue")), MaxRescueBytes);
        const std::optional<RescueCopy> copy = rescue ? parseRescue(*rescue) : std::nullopt;
        if (copy && !copy->earlier && file->bytes() && *file->bytes() == copy->written)
            landed = sha256(copy->written);
        if (landed.isEmpty() && !contents.marks.isEmpty() && !contents.marks.constLast().saveId.isEmpty()
            && file->landed(contents.marks.constLast(), {}))
            landed = contents.marks.constLast().saveId;
        if (landed.isEmpty() || contents.landed.contains(landed))
            continue;
        appendAfter(journalPath, contents.validBytes, record(LandedRecord, landed));
    }
}

void Journal::Saved()
{
    // The recovered journals are absorbed by this one until it is emptied, and
    // go with the save even where this window could keep no journal of its own.
    dropRecovered();
    absorbed.clear();
    if (fd < 0)
        return;
    // Emptied where it stands, which takes no room on a full disk: back to its
    // first records, which name the list.
    if (::ftruncate(fd, headerBytes) == 0)
        ::fdatasync(fd);
    removeRescue();
}

QString Journal::WriteRescue(const QByteArray &old, const QByteArray &contents)
{
    if (const QString problem = ensure(); !problem.isEmpty() || fd < 0)
        return problem;
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return QStringLiteral("%1 cannot be read: %2").arg(path(), systemError(errno));
    QByteArray header(RescueMagic.toByteArray());
    putNumber(header, quint64(info.st_size), 8);
    struct stat written = {};
    (void)::stat(encodedPath(listPath).constData(), &written);
    putNumber(header, quint64(written.st_dev), 8);
    putNumber(header, quint64(written.st_ino), 8);
    putNumber(header, quint64(old.size()), 8);
    header += old;
    const QString rescuePath = stem + QStringLiteral(".rescue");
    const int out = replaceFile(rescuePath, [&](int fd) { return WriteAll(fd, header) && WriteAll(fd, contents); });
    if (out < 0)
        return QStringLiteral("%1 cannot be written: %2").arg(rescuePath, systemError(errno));
    ::close(out);
    hasRescue = true;
    return {};
}

void Journal::removeRescue()
{
    if (!hasRescue)
        return;
    ::unlink(QFile::encodeName(stem + QStringLiteral(".rescue")).constData());
    hasRescue = false;
}

void Journal::dropRecovered()
{
    for (auto &other : recoveredLocks) {
        const QString otherStem = other->fileName().chopped(5); // ".lock"
        for (const QLatin1String ending : {QLatin1String(".journal"), QLatin1String(".rescue")}) {
            const QByteArray file = QFile::encodeName(otherStem + ending);
            ::unlink(file.constData());
            ::unlink((file + ".new").constData()); // as an earlier build named its temporary file
            FileReplacement::RemoveLeftovers(file);
        }
        other->unlock();
    }
    recoveredLocks.clear();
}

void Journal::Remove(bool keepRescue)
{
    if (fd < 0)
        return;
    if (keepRescue && hasRescue) {
        // The file may be damaged: its rescue copy stays, with no changes on top.
        dropRecovered();
        absorbed.clear();
        (void)writeWhole({});
        hasRescue = false;
    } else {
        dropRecovered();
        ::unlink(QFile::encodeName(path()).constData());
        removeRescue();
    }
    ::close(fd);
    fd = -1;
    lock.reset();
}
