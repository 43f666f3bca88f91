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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// A journal: this line, then records. Every record is a kind byte, the length
// of what follows as four bytes (least significant first), that many bytes,
// and a CRC-32 of all of it: a record cut off by a kill, or damaged, ends the
// journal there.
constexpr QByteArrayView Magic("SONGROVE JOURNAL 1\n");
// A rescue copy: this line, the length of the journal it goes with as eight
// bytes, then the list file's complete contents.
constexpr QByteArrayView RescueMagic("SONGROVE RESCUE 1\n");

constexpr char PathRecord = 'P';     // the list file's path; always first
constexpr char AbsorbedRecord = 'A'; // a journal of a dead window whose changes this one holds
constexpr char SaveMark = 'S';       // a save is about to make the file the one with this identity

// More than any title the list file can hold; a length beyond it is damage.
constexpr quint32 MaxRecordBytes = 65 * 1024 * 1024;

// The standard CRC-32 (ISO-HDLC, as in gzip and PNG); a record is less than 4 GiB.
quint32 checksum(QByteArrayView bytes)
{
    return quint32(::crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), uInt(bytes.size())));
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

QByteArray record(char kind, QByteArrayView payload)
{
    QByteArray out;
    out.reserve(payload.size() + 9);
    out += kind;
    putNumber(out, quint64(payload.size()), 4);
    out += payload;
    putNumber(out, checksum(out), 4);
    return out;
}

// The journals taken over, then the changes.
QByteArray records(const QStringList &absorbed, const QList<Journal::Edit> &edits)
{
    QByteArray out;
    for (const QString &name : absorbed)
        out += record(AbsorbedRecord, name.toUtf8());
    for (const Journal::Edit &edit : edits)
        out += record(edit.kind, edit.title.toUtf8());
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

// Writes a new file in one step, `head` then `rest`, private to the user: an
// atomic replacement. Returns the open file, appending from then on, or -1
// with errno set.
int replaceFile(const QString &path, QByteArrayView head, QByteArrayView rest = {})
{
    FileReplacement::Temporary file(QFile::encodeName(path), 0600);
    const int fd = file.handle();
    if (!file.isOpen() || !WriteAll(fd, head) || !WriteAll(fd, rest) || ::fdatasync(fd) != 0 || !file.Commit()
        || ::fcntl(fd, F_SETFL, O_APPEND) != 0)
        return -1;
    return file.Release();
}

std::optional<QByteArray> readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Makes the folder and whatever above it is missing, private to the user.
bool makeFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    const QString parent = QFileInfo(folder).path();
    if (parent != folder && !makeFolder(parent))
        return false;
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || errno == EEXIST;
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
    while (bytes.size() - at >= 9) {
        const char *p = bytes.constData() + at;
        const quint64 length = number(p + 1, 4);
        if (length > MaxRecordBytes || quint64(bytes.size() - at) < length + 9)
            break;
        const QByteArrayView whole(p, qsizetype(length) + 5);
        if (checksum(whole) != quint32(number(p + 5 + length, 4)))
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
            contents.edits += Edit{Edit::Kind(kind), QString::fromUtf8(payload)};
            contents.offsets += at;
        } else if (kind == SaveMark && payload.size() == 16) {
            contents.marks += Contents::Mark{number(payload.data(), 8), number(payload.data() + 8, 8), at};
        } else {
            break; // from a newer program, or damage: nothing after it is trusted
        }
        at += qint64(length) + 9;
        contents.validBytes = at;
    }
    return contents;
}

Journal::Recovered Journal::Recover()
{
    Recovered recovered;
    const QDir dir(folder);
    QSet<QString> stems;
    for (const QString &name : dir.entryList({key + QStringLiteral("-*")}, QDir::Files | QDir::Hidden)) {
        for (const QLatin1String ending : {QLatin1String(".journal"), QLatin1String(".rescue"), QLatin1String(".lock")})
            if (name.endsWith(ending))
                stems.insert(dir.filePath(name.chopped(ending.size())));
    }
    stems.remove(stem);

    struct stat now;
    const bool fileExists = ::stat(encodedPath(listPath).constData(), &now) == 0;

    struct Found
    {
        QString stem;
        Contents contents;
        QDateTime time;
        std::optional<qint64> rescueOffset;
    };
    QList<Found> found;
    QSet<QString> absorbedHere;
    for (const QString &other : std::as_const(stems)) {
        auto otherLock = std::make_unique<QLockFile>(other + QStringLiteral(".lock"));
        otherLock->setStaleLockTime(0); // only a holder that died lets go
        if (!otherLock->tryLock(0))
            continue; // its window still runs
        const QString journalPath = other + QStringLiteral(".journal");
        if (!QFileInfo::exists(journalPath) && !QFileInfo::exists(other + QStringLiteral(".rescue"))) {
            otherLock->unlock(); // a window that ended before its first change was kept
            continue;
        }
        const std::optional<QByteArray> bytes = readWhole(journalPath);
        Contents contents = bytes ? Read(*bytes) : Contents{};
        if (!contents.wellFormed) {
            recovered.problems += QStringLiteral("%1 is not a journal of this program; it was left as it is")
                                      .arg(bytes ? journalPath : other + QStringLiteral(".rescue"));
            continue;
        }
        if (contents.listPath != listPath)
            continue; // another list's, whose name happens to begin the same
        Found one{other, std::move(contents), QFileInfo(journalPath).lastModified(), std::nullopt};
        if (const auto rescue = readWhole(other + QStringLiteral(".rescue"))) {
            if (rescue->startsWith(RescueMagic) && rescue->size() >= RescueMagic.size() + 8)
                one.rescueOffset = qint64(number(rescue->constData() + RescueMagic.size(), 8));
            else
                recovered.problems += QStringLiteral("%1.rescue is not a rescue copy of this program; it was "
                                                     "left as it is").arg(other);
        }
        for (const QString &name : std::as_const(one.contents.absorbed))
            absorbedHere.insert(name);
        found += std::move(one);
        recoveredLocks.push_back(std::move(otherLock));
        absorbed += QFileInfo(other).fileName();
    }
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.time < b.time; });

    for (const Found &one : std::as_const(found)) {
        // Its changes are in a journal recovered here too.
        if (absorbedHere.contains(QFileInfo(one.stem).fileName()))
            continue;
        const Contents &c = one.contents;
        // Where a save it began has landed, the file holds every change before it.
        qint64 from = 0;
        for (const Contents::Mark &mark : c.marks)
            if (fileExists && mark.device == quint64(now.st_dev) && mark.inode == quint64(now.st_ino))
                from = mark.offset;
        if (one.rescueOffset && *one.rescueOffset > from) {
            const std::optional<QByteArray> rescue = readWhole(one.stem + QStringLiteral(".rescue"));
            if (rescue) {
                recovered.rescue = rescue->sliced(RescueMagic.size() + 8);
                recovered.rescueTime = QFileInfo(one.stem + QStringLiteral(".rescue")).lastModified();
                from = *one.rescueOffset;
            }
        }
        bool any = false;
        for (qsizetype i = 0; i < c.edits.size(); ++i) {
            if (c.offsets[i] >= from) {
                recovered.edits += c.edits[i];
                any = true;
            }
        }
        if (any && one.time > recovered.lastChange)
            recovered.lastChange = one.time;
    }
    return recovered;
}

QString Journal::Open(const QList<Edit> &edits, const std::optional<QByteArray> &rescue)
{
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
    if (!makeFolder(folder))
        return QStringLiteral("%1 cannot be created: %2").arg(folder, systemError(errno));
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
    if (!rescue)
        return writeWhole(edits);
    // The list was taken from a rescue copy over a file a save left torn: this
    // journal carries the copy on until a save makes the file whole. In this
    // order a kill at any step leaves the journals it takes over in charge,
    // or this one.
    const QStringList taken = std::exchange(absorbed, {});
    QString problem = writeWhole({});
    if (problem.isEmpty())
        problem = WriteRescue(*rescue);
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
    contents += records(absorbed, edits);
    const int written = replaceFile(path(), contents);
    if (written < 0)
        return QStringLiteral("%1 cannot be written: %2").arg(path(), systemError(errno));
    if (fd >= 0)
        ::close(fd);
    fd = written;
    return {};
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

QString Journal::MarkSaving(quint64 device, quint64 inode)
{
    if (fd < 0)
        return {}; // no changes to tell apart from the file
    QByteArray identity;
    putNumber(identity, device, 8);
    putNumber(identity, inode, 8);
    return append(record(SaveMark, identity));
}

void Journal::Saved()
{
    if (fd < 0)
        return;
    // The recovered journals are absorbed by this one until it is emptied.
    dropRecovered();
    absorbed.clear();
    (void)writeWhole({});
    removeRescue();
}

QString Journal::WriteRescue(const QByteArray &contents)
{
    if (const QString problem = ensure(); !problem.isEmpty() || fd < 0)
        return problem;
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return QStringLiteral("%1 cannot be read: %2").arg(path(), systemError(errno));
    QByteArray header(RescueMagic.toByteArray());
    putNumber(header, quint64(info.st_size), 8);
    const QString rescuePath = stem + QStringLiteral(".rescue");
    const int out = replaceFile(rescuePath, header, contents);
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
