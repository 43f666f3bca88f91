/*
 * Keeps the collator's answers between starts, in one file whose name holds the ICU version, the
 * collator version and the locale. Read takes a file only once the folder's owner and permissions,
 * the leading magic line and the trailing CRC-32 all pass, then reads two counted arrays: the
 * pairs, which must be strictly ascending, and the primaries records. Write sets the `grown` flag
 * back to false, then writes the same layout through QSaveFile. SetPairs and Read both rebuild the
 * sorted first and second character lists from the pairs.
 */
#include "collatorcache.h"

#include "fileio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <unicode/uversion.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <type_traits>
#include <libdeflate.h>

namespace {

// The file: a first line, the number of pairs, the pairs, the number of
// primaries, each with its characters, and a CRC-32 of all before it, in the
// machine's byte order. Anything else, or a file cut short, is not taken; nor
// is a file of another user's, or one in a folder others can write in.
constexpr QByteArrayView Magic = "songrove collation 2\n";

// CRC-32 seeded with 0; Write runs it over every byte before the checksum, and Read checks the
// same span.
quint32 checksumOf(QByteArrayView bytes)
{
    return quint32(::libdeflate_crc32(0, bytes.data(), size_t(bytes.size())));
}
constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;

// One primaries record as written: its PairOf key, then its Primaries, a fixed 24 bytes each.
struct StoredPrimaries
{
    quint64 characters;
    CollatorCache::Primaries primaries;
};
static_assert(std::is_trivially_copyable_v<StoredPrimaries> && sizeof(StoredPrimaries) == 24);

} // namespace

QString CollatorCache::FileFor(QByteArrayView locale, const std::array<quint8, 4> &collatorVersion)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (folder.isEmpty())
        return {};
    // Only ASCII letters and digits are kept, so "de_DE.UTF-8" becomes "deDEUTF8".
    QByteArray safeName;
    for (const char c : locale)
        if (QChar::isLetterOrNumber(uchar(c)) && uchar(c) < 0x80)
            safeName.append(c);
    return QStringLiteral("%1/songrove/collation-%2-%3.%4.%5.%6-%7")
        .arg(folder, QLatin1String(U_ICU_VERSION))
        .arg(collatorVersion[0]).arg(collatorVersion[1]).arg(collatorVersion[2]).arg(collatorVersion[3])
        .arg(QLatin1String(safeName));
}

CollatorCache::CollatorCache(QString file) : file(std::move(file)) { }

bool CollatorCache::Read()
{
    // Only from a folder of this user's that no one else can write in.
    struct stat folder;
    // lstat does not follow a link at the folder; it must be a directory owned by the effective
    // user and not writable by group or others (022).
    if (file.isEmpty() || ::lstat(QFile::encodeName(QFileInfo(file).path()).constData(), &folder) != 0
        || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() || (folder.st_mode & 022) != 0)
        return false;
    const std::optional<QByteArray> read = ReadOwnFile(QFile::encodeName(file), MaxFileBytes);
    if (!read)
        return false;
    const QByteArray &bytes = *read;
    qsizetype at = Magic.size();
    // Too short to hold the magic line and a checksum: rejected before anything is read from it.
    if (!bytes.startsWith(Magic) || bytes.size() < at + qsizetype(sizeof(quint32)))
        return false;
    const qsizetype body = bytes.size() - qsizetype(sizeof(quint32));
    quint32 checksum;
    std::memcpy(&checksum, bytes.constData() + body, sizeof checksum);
    if (checksum != checksumOf(QByteArrayView(bytes).first(body)))
        return false;
    // The number of items at `at`, and where they lie.
    const auto items = [&](qsizetype itemSize) -> std::optional<std::pair<const char *, quint32>> {
        quint32 count;
        if (body - at < qsizetype(sizeof count))
            return std::nullopt;
        std::memcpy(&count, bytes.constData() + at, sizeof count);
        at += qsizetype(sizeof count);
        // Multiplied in 64 bits, so a count near 2^32 cannot wrap past the check.
        if (quint64(count) * quint64(itemSize) > quint64(body - at))
            return std::nullopt;
        const char *first = bytes.constData() + at;
        at += qsizetype(count) * itemSize;
        return std::pair{first, count};
    };
    const auto pairs = items(sizeof(quint64));
    const auto stored = pairs ? items(sizeof(StoredPrimaries)) : std::nullopt;
    // Bytes left over between the two arrays and the checksum also reject the whole file.
    if (!stored || at != body)
        return false;
    std::vector<quint64> sorted(pairs->second);
    std::memcpy(sorted.data(), pairs->first, sorted.size() * sizeof(quint64));
    // Any neighbours not strictly ascending, whether repeats or out of order, reject the file,
    // since pairs are searched with binary_search.
    if (std::adjacent_find(sorted.cbegin(), sorted.cend(), std::greater_equal<>()) != sorted.cend())
        return false;
    // Taken only after every check has passed; primaries already held are kept, and a stored key
    // replaces an equal one.
    pairList = std::move(sorted);
    indexPairs();
    for (quint32 k = 0; k < stored->second; ++k) {
        StoredPrimaries one;
        std::memcpy(&one, stored->first + k * sizeof one, sizeof one);
        primaries.insert(one.characters, one.primaries);
    }
    return true;
}

void CollatorCache::Write()
{
    if (!grown)
        return;
    // Cleared before anything can fail, so a failed write is not tried again until something new
    // is added.
    grown = false;
    // A non-empty result from MakePrivateFolder stops the write.
    if (file.isEmpty() || !MakePrivateFolder(QFileInfo(file).path()).isEmpty())
        return;
    QByteArray bytes(Magic.data(), Magic.size());
    const auto append = [&](const auto &value) { bytes.append(reinterpret_cast<const char *>(&value), sizeof value); };
    append(quint32(pairList.size()));
    for (const quint64 pair : pairList)
        append(pair);
    append(quint32(primaries.size()));
    for (auto it = primaries.cbegin(); it != primaries.cend(); ++it)
        append(StoredPrimaries{it.key(), it.value()});
    append(checksumOf(bytes));
    QSaveFile out(file);
    // An incomplete write is never committed, so the file already there stays as it was.
    if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size())
        (void)out.commit();
}

void CollatorCache::SetPairs(std::vector<quint64> sortedPairs)
{
    pairList = std::move(sortedPairs);
    indexPairs();
    grown = true;
}

// Pairs (a,b) and (a,c) give firsts {a} and seconds {b,c}.
void CollatorCache::indexPairs()
{
    firstList.clear();
    secondList.clear();
    for (const quint64 pair : pairList) {
        firstList.push_back(char32_t(pair >> 32));
        secondList.push_back(char32_t(pair));
    }
    for (std::vector<char32_t> *side : {&firstList, &secondList}) {
        std::sort(side->begin(), side->end());
        side->erase(std::unique(side->begin(), side->end()), side->end());
    }
}

const CollatorCache::Primaries *CollatorCache::FindPrimaries(quint64 characters) const
{
    const auto found = primaries.constFind(characters);
    // A pointer into the hash; a later AddPrimaries may rehash it and leave it dangling.
    return found == primaries.cend() ? nullptr : &*found;
}

void CollatorCache::AddPrimaries(quint64 characters, const Primaries &known)
{
    primaries.insert(characters, known);
    // Set even where the same value was already held.
    grown = true;
}
