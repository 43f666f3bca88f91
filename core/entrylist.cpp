#include "entrylist.h"

#include "adaptivesort.h"
#include "mapahead.h"

#include <QHash>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

// A line break would split the entry in the file, and a NUL would make the file
// read as binary.
bool cannotBeALine(QStringView text)
{
    const char16_t *chars = text.utf16();
    return std::any_of(chars, chars + text.size(),
                       [](char16_t c) { return c <= u'\r' && (c == u'\n' || c == u'\r' || c == 0); });
}

// Nothing below U+0300 combines with the character before it: an accented
// letter there is a letter of its own, and the weight of the one before it stands.
bool mayCombine(char16_t c)
{
    return c >= 0x300;
}

// Under the C locale QCollator leaves ICU aside and compares code points, case
// and all; English gives the order people expect and needs no installed locale.
QLocale collationLocale(const QLocale &locale)
{
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates)
                                           : locale;
}

} // namespace

EntryList::EntryList() : EntryList(QLocale()) { }

EntryList::EntryList(const QLocale &locale) : collator(collationLocale(locale))
{
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    rankAscii();
}

// English collates ASCII text character by character, each by its own weight,
// case ignored: ranks taken from the collator give its order without asking it
// about every pair.
void EntryList::rankAscii()
{
    if (collator.locale().language() != QLocale::English)
        return;
    // Every list of a locale ranks alike: the collator is asked once.
    static QHash<QString, std::array<quint8, 128>> known;
    const QString locale = collator.locale().name();
    if (const auto it = known.constFind(locale); it != known.cend()) {
        asciiRanks = *it;
        return;
    }
    QList<QString> ranked;
    for (char16_t c = 0; c < 128; ++c) {
        const QString text(QChar{c});
        if (collator.compare(QStringLiteral("a") + text, QStringLiteral("a")) != 0)
            ranked.append(text);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [this](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    quint8 rank = 1;
    for (qsizetype i = 0; i < ranked.size(); ++i) {
        if (i > 0 && collator.compare(ranked[i - 1], ranked[i]) < 0)
            ++rank;
        asciiRanks[ranked[i].front().unicode()] = rank;
    }
    known.insert(locale, asciiRanks);
}

std::optional<bool> EntryList::asciiSortsBefore(QStringView a, QStringView b) const
{
    if (asciiRanks['a'] == 0)
        return std::nullopt;
    const char16_t *p = a.utf16(), *pEnd = p + a.size();
    const char16_t *q = b.utf16(), *qEnd = q + b.size();
    // What both begin with weighs the same on both sides; four characters at a time.
    const qsizetype common = std::min(a.size(), b.size());
    quint64 seen = 0;
    qsizetype i = 0;
    for (quint64 x, y; i + 4 <= common; i += 4) {
        std::memcpy(&x, p + i, sizeof x);
        std::memcpy(&y, q + i, sizeof y);
        if (x != y)
            break;
        seen |= x;
    }
    for (; i < common && p[i] == q[i]; ++i)
        seen |= p[i];
    if (i == a.size() && i == b.size())
        return false; // the same text
    if (seen & 0xFF80FF80FF80FF80u)
        return std::nullopt;
    p += i;
    q += i;
    for (;;) {
        quint8 rankA = 0, rankB = 0;
        for (; p < pEnd && !rankA; ++p) {
            if (*p >= 128)
                return std::nullopt;
            rankA = asciiRanks[*p];
        }
        for (; q < qEnd && !rankB; ++q) {
            if (*q >= 128)
                return std::nullopt;
            rankB = asciiRanks[*q];
        }
        if (rankA != rankB) {
            // A combining mark after either character could still change its weight.
            if ((p < pEnd && mayCombine(*p)) || (q < qEnd && mayCombine(*q)))
                return std::nullopt;
            return rankA < rankB;
        }
        if (rankA == 0)
            return false;
    }
}

// Texts far from in order: each text's ranks are taken once, so that most
// comparisons compare bytes. A text's key stops at its first non-ASCII
// character, short of the one before where that may be a combining mark.
void EntryList::sortByRanks(QStringList::iterator from, QStringList::iterator to) const
{
    const auto less = [this](const QString &a, const QString &b) { return sortsBefore(a, b); };
    if (asciiRanks['a'] == 0 || to - from > MaxEntries) {
        std::stable_sort(from, to, less);
        return;
    }
    // Eight bytes, as the sort moves these about: a list holds no more than
    // 32,767 texts, and a key longer than 65,535 ranks is cut short.
    struct Keyed
    {
        quint32 key;       // where its ranks start
        quint16 length;    // how many there are
        quint16 index : 15; // of the text
        quint16 whole : 1;  // the key stands for the whole text
    };
    static_assert(sizeof(Keyed) == 8);
    qsizetype total = 0;
    for (auto at = from; at != to; ++at)
        total += at->size();
    // Eight bytes more: keys are compared eight bytes at a time. Once sorted, the
    // texts pass through the same room on their way to their places.
    const size_t count = size_t(to - from);
    const auto ranks = std::make_unique_for_overwrite<quint8[]>(std::max(size_t(total) + 8, count * sizeof(QString)));
    MapAhead(ranks.get(), size_t(total));
    const auto keyed = std::make_unique_for_overwrite<Keyed[]>(count);
    MapAhead(keyed.get(), count * sizeof(Keyed));
    const quint8 *base = ranks.get();
    // `same`: how many ranks both keys are known to begin with; for the sort a
    // constant 0, which leaves no trace.
    const auto keyLessPast = [&](const Keyed &a, const Keyed &b, auto same) {
        const quint8 *keyA = base + a.key, *keyB = base + b.key;
        const quint32 common = std::min(a.length, b.length);
        for (quint32 i = std::min<quint32>(same, common) / 8 * 8; i < common; i += 8) {
            quint64 x, y;
            std::memcpy(&x, keyA + i, 8);
            std::memcpy(&y, keyB + i, 8);
            if (x != y) {
                // The first differing byte, if it lies within both keys, decides.
                const quint64 differ = x ^ y;
                const quint32 at = i
                    + quint32(std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                         : std::countl_zero(differ))
                        / 8;
                if (at < common)
                    return keyA[at] < keyB[at];
                break;
            }
        }
        const QString &textA = from[a.index], &textB = from[b.index];
        if (textA.isEmpty() || textB.isEmpty())
            return sortsBefore(textA, textB);
        // Same ranks as far as the shorter key goes: settled only where that key is the whole text.
        if (a.length < b.length && a.whole)
            return true;
        if (b.length < a.length && b.whole)
            return false;
        if (a.length == b.length && a.whole && b.whole)
            return false;
        return sortsBefore(textA, textB);
    };
    const auto keyLess = [&](const Keyed &a, const Keyed &b) {
        return keyLessPast(a, b, std::integral_constant<quint32, 0>());
    };
    // Where each ascending run begins, found as the keys are made, while they are at hand.
    std::vector<std::size_t> bounds{0};
    quint8 *out = ranks.get();
    // The text before, its key, and how far its characters and ranks go one for one.
    const char16_t *before = nullptr;
    const quint8 *beforeKey = nullptr;
    qsizetype beforeRanked = 0;
    for (auto at = from; at != to; ++at) {
        const char16_t *chars = reinterpret_cast<const char16_t *>(at->constData());
        const qsizetype size = at->size();
        const quint8 *key = out;
        qsizetype i = 0;
        // A list in an order close to this one has neighbours that begin alike
        // (a byte-ordered one, say): what this text shares with the one before,
        // it shares in ranks too, and they are copied. Not worth looking for once
        // the list has shown itself far from in order.
        const qsizetype shareable = bounds.empty() ? 0 : std::min(size, beforeRanked);
        for (quint64 x, y; i + 4 <= shareable; i += 4) {
            std::memcpy(&x, chars + i, sizeof x);
            std::memcpy(&y, before + i, sizeof y);
            if (x != y)
                break;
            std::memcpy(out, beforeKey + i, 4);
            out += 4;
        }
        const qsizetype shared = i;
        // Four characters at a time while all are ASCII and none is ignored, as nearly all are.
        for (quint64 four; i + 4 <= size; i += 4) {
            std::memcpy(&four, chars + i, sizeof four);
            if (four & 0xFF80FF80FF80FF80u)
                break;
            const quint32 r0 = asciiRanks[four & 0x7F], r1 = asciiRanks[(four >> 16) & 0x7F],
                          r2 = asciiRanks[(four >> 32) & 0x7F], r3 = asciiRanks[four >> 48];
            if (!r0 || !r1 || !r2 || !r3)
                break;
            // In memory in the order of the characters, on either byte order.
            const quint32 ranks4 = r0 | r1 << 8 | r2 << 16 | r3 << 24;
            std::memcpy(out, &ranks4, sizeof ranks4);
            out += 4;
        }
        before = chars;
        beforeKey = key;
        beforeRanked = i;
        for (; i < size && chars[i] < 128; ++i) {
            const quint8 rank = asciiRanks[chars[i]];
            *out = rank; // kept only where the collator does not ignore the character
            out += rank != 0;
        }
        bool whole = i == size;
        if (!whole && i > 0 && asciiRanks[chars[i - 1]] != 0 && mayCombine(chars[i]))
            --out;
        beforeRanked = std::min(beforeRanked, qsizetype(out - key)); // the next key begins at `out`
        auto length = out - key;
        if (length > std::numeric_limits<quint16>::max()) {
            length = std::numeric_limits<quint16>::max();
            whole = false;
        }
        const size_t last = size_t(at - from);
        keyed[last] = {quint32(key - ranks.get()), quint16(length), quint16(last), whole};
        std::memset(out, 0, 8); // what a comparison reads past the last key
        if (!bounds.empty() && last > 0 && keyLessPast(keyed[last], keyed[last - 1], quint32(shared))) {
            if (RunsTooShort(bounds.size(), last))
                bounds.clear();
            else
                bounds.push_back(last);
        }
    }
    MergeRuns(keyed.get(), keyed.get() + count, keyLess, std::move(bounds));
    // The ranks are done with: their room takes the texts in their new order, and
    // they go back in one copy. Qt moves a QString as bytes in its own lists too.
    static_assert(QTypeInfo<QString>::isRelocatable);
    auto *sorted = reinterpret_cast<unsigned char *>(ranks.get());
    for (size_t k = 0; k < count; ++k)
        std::memcpy(sorted + k * sizeof(QString), static_cast<const void *>(&from[keyed[k].index]), sizeof(QString));
    std::memcpy(static_cast<void *>(&*from), sorted, count * sizeof(QString));
}

bool EntryList::sortsBefore(const QString &a, const QString &b) const
{
    // As the collator has it: an empty text first, even before one it ignores whole.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() && !b.isEmpty();
    if (const auto before = asciiSortsBefore(a, b))
        return *before;
    return collator.compare(a, b) < 0;
}

std::optional<qint16> EntryList::PlaceFor(const QString &text) const
{
    if (entries.size() >= MaxEntries || cannotBeALine(text))
        return std::nullopt;
    // Most lists grow at the end (a sorted file loads in order): one comparison.
    if (entries.isEmpty() || !sortsBefore(text, entries.constLast()))
        return qint16(entries.size());
    const auto at = std::upper_bound(entries.cbegin(), entries.cend(), text,
                                     [this](const QString &a, const QString &b) { return sortsBefore(a, b); });
    return qint16(at - entries.cbegin());
}

bool EntryList::AddEntry(const QString &text)
{
    const auto place = PlaceFor(text);
    if (!place)
        return false;
    entries.insert(*place, text);
    if (current >= *place)
        ++current;
    return true;
}

bool EntryList::AddEntries(QStringList texts)
{
    if (std::any_of(texts.cbegin(), texts.cend(), cannotBeALine))
        return false;
    return AddLines(std::move(texts), {});
}

bool EntryList::AddLines(QStringList texts, const QString &backing)
{
    if (texts.size() > MaxEntries - entries.size())
        return false;
    if (!backing.isEmpty())
        backings.append(backing);
    AdaptiveStableSort(texts.begin(), texts.end(),
                       [this](const QString &a, const QString &b) { return sortsBefore(a, b); },
                       [this](QStringList::iterator from, QStringList::iterator to) { sortByRanks(from, to); });
    if (entries.isEmpty()) {
        entries = std::move(texts);
        return true;
    }
    for (const QString &text : std::as_const(texts))
        (void)AddEntry(text); // cannot fail: room and content were checked above
    return true;
}

bool EntryList::RemoveEntry(qint16 index)
{
    if (!isValid(index))
        return false;
    entries.removeAt(index);
    if (current == index)
        current = -1;
    else if (current > index)
        --current;
    return true;
}

std::optional<QStringView> EntryList::EntryAt(qint16 index) const
{
    if (!isValid(index))
        return std::nullopt;
    return QStringView(entries.at(index));
}

QStringList EntryList::Entries() const
{
    QStringList copies;
    copies.reserve(entries.size());
    for (const QString &entry : entries)
        copies.append(QString(entry.constData(), entry.size())); // owns its text, unlike a loaded entry
    return copies;
}

bool EntryList::SetCurrentIndex(qint16 index)
{
    if (index != -1 && !isValid(index))
        return false;
    current = index;
    return true;
}
