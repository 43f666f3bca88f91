#include "entrylist.h"

#include "adaptivesort.h"
#include "mapahead.h"

#include <QHash>
#include <QStringDecoder>
#include <QVarLengthArray>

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
// letter there is a letter of its own, and the weight of the one before it
// stands. In UTF-8 those characters begin with a byte below 0xCC.
bool mayCombine(uchar lead)
{
    return lead >= 0xCC;
}

// Decodes well-formed UTF-8, which takes no more characters than bytes, and
// returns the end of the text. QString::fromUtf8 would drop a byte-order mark
// in front, which in an entry is text.
const QChar *decodeInto(QChar *out, QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringDecoder::Flag::Stateless
                                                       | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.appendToBuffer(out, bytes);
}

// Eight bytes at once; any order of bytes does, as they are only compared whole
// or tested for a high bit.
quint64 eightAt(const uchar *p)
{
    quint64 eight;
    std::memcpy(&eight, p, sizeof eight);
    return eight;
}

constexpr quint64 HighBits = 0x8080808080808080u;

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

std::optional<bool> EntryList::asciiSortsBefore(QByteArrayView a, QByteArrayView b) const
{
    if (asciiRanks['a'] == 0)
        return std::nullopt;
    const uchar *p = reinterpret_cast<const uchar *>(a.data()), *pEnd = p + a.size();
    const uchar *q = reinterpret_cast<const uchar *>(b.data()), *qEnd = q + b.size();
    // What both begin with weighs the same on both sides; eight bytes at a time.
    const qsizetype common = std::min(a.size(), b.size());
    quint64 seen = 0;
    qsizetype i = 0;
    for (; i + 8 <= common; i += 8) {
        const quint64 x = eightAt(p + i), differ = x ^ eightAt(q + i);
        if (differ != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                // Straight to the first byte that differs.
                const int same = std::countr_zero(differ) / 8;
                seen |= x & ((quint64(1) << (8 * same)) - 1);
                i += same;
            }
            break;
        }
        seen |= x;
    }
    for (; i < common && p[i] == q[i]; ++i)
        seen |= p[i];
    if (i == a.size() && i == b.size())
        return false; // the same text
    // Only ASCII before: the first difference is where a character begins.
    if (seen & HighBits)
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
void EntryList::sortByRanks(QList<Line>::iterator from, QList<Line>::iterator to) const
{
    const auto less = [this](Line a, Line b) { return sortsBefore(bytesOf(a), bytesOf(b)); };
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
        total += at->size;
    // Eight bytes more: keys are compared eight bytes at a time. Once sorted, the
    // texts pass through the same room on their way to their places.
    const size_t count = size_t(to - from);
    const auto ranks = std::make_unique_for_overwrite<quint8[]>(std::max(size_t(total) + 8, count * sizeof(Line)));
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
        const QByteArrayView textA = bytesOf(from[a.index]), textB = bytesOf(from[b.index]);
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
    const uchar *before = nullptr;
    const quint8 *beforeKey = nullptr;
    qsizetype beforeRanked = 0;
    for (auto at = from; at != to; ++at) {
        const uchar *chars = reinterpret_cast<const uchar *>(text.constData()) + at->offset;
        const qsizetype size = at->size;
        const quint8 *key = out;
        qsizetype i = 0;
        // A list in an order close to this one has neighbours that begin alike
        // (a byte-ordered one, say): what this text shares with the one before,
        // it shares in ranks too, and they are copied. Not worth looking for once
        // the list has shown itself far from in order.
        const qsizetype shareable = bounds.empty() ? 0 : std::min(size, beforeRanked);
        for (; i + 8 <= shareable && eightAt(chars + i) == eightAt(before + i); i += 8) {
            std::memcpy(out, beforeKey + i, 8);
            out += 8;
        }
        const qsizetype shared = i;
        // Eight characters at a time while all are ASCII and none is ignored, as nearly all are.
        for (; i + 8 <= size && !(eightAt(chars + i) & HighBits); i += 8) {
            quint8 eight[8];
            for (int k = 0; k < 8; ++k)
                eight[k] = asciiRanks[chars[i + k]];
            const quint64 ranks8 = eightAt(eight);
            if ((ranks8 - 0x0101010101010101u) & ~ranks8 & HighBits)
                break; // a rank of 0: an ignored character
            std::memcpy(out, eight, 8);
            out += 8;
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
    // The ranks are done with: their room takes the lines in their new order, and
    // they go back in one copy.
    static_assert(std::is_trivially_copyable_v<Line>);
    auto *sorted = reinterpret_cast<unsigned char *>(ranks.get());
    for (size_t k = 0; k < count; ++k)
        std::memcpy(sorted + k * sizeof(Line), &from[keyed[k].index], sizeof(Line));
    std::memcpy(&*from, sorted, count * sizeof(Line));
}

bool EntryList::sortsBefore(QByteArrayView a, QByteArrayView b) const
{
    // As the collator has it: an empty text first, even before one it ignores whole.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() && !b.isEmpty();
    if (const auto before = asciiSortsBefore(a, b))
        return *before;
    // Decoded where they are, most titles being short: this runs for many pairs.
    QVarLengthArray<QChar, 256> textA(a.size()), textB(b.size());
    return collator.compare(QStringView(textA.data(), decodeInto(textA.data(), a)),
                            QStringView(textB.data(), decodeInto(textB.data(), b)))
        < 0;
}

std::optional<qint16> EntryList::PlaceFor(const QString &title) const
{
    if (cannotBeALine(title))
        return std::nullopt;
    return placeFor(title.toUtf8());
}

std::optional<qint16> EntryList::placeFor(QByteArrayView title) const
{
    if (entries.size() >= MaxEntries || title.size() > MaxTextBytes - entryBytes)
        return std::nullopt;
    return after(title);
}

qint16 EntryList::after(QByteArrayView title) const
{
    // Most lists grow at the end (a sorted file loads in order): one comparison.
    if (entries.isEmpty() || !sortsBefore(title, bytesOf(entries.constLast())))
        return qint16(entries.size());
    const auto at = std::upper_bound(entries.cbegin(), entries.cend(), title,
                                     [this](QByteArrayView a, Line b) { return sortsBefore(a, bytesOf(b)); });
    return qint16(at - entries.cbegin());
}

EntryList::Line EntryList::append(QByteArrayView bytes)
{
    // What removed entries took goes only once the offsets would run out.
    if (bytes.size() > MaxTextBytes - text.size()) {
        QByteArray kept;
        kept.reserve(entryBytes + bytes.size());
        for (Line &line : entries) {
            const auto offset = quint32(kept.size());
            kept.append(bytesOf(line));
            line.offset = offset;
        }
        text = std::move(kept);
    }
    const Line line{quint32(text.size()), quint32(bytes.size())};
    text.append(bytes);
    entryBytes += bytes.size();
    return line;
}

bool EntryList::AddEntry(const QString &title)
{
    if (cannotBeALine(title))
        return false;
    const QByteArray bytes = title.toUtf8();
    const auto place = placeFor(bytes);
    if (!place)
        return false;
    entries.insert(*place, append(bytes));
    if (current >= *place)
        ++current;
    return true;
}

bool EntryList::AddEntries(QStringList titles)
{
    if (std::any_of(titles.cbegin(), titles.cend(), cannotBeALine))
        return false;
    QByteArray joined;
    QList<Line> lines;
    lines.reserve(titles.size());
    for (const QString &title : std::as_const(titles)) {
        const QByteArray bytes = title.toUtf8();
        if (bytes.size() > MaxTextBytes - joined.size())
            return false;
        lines.append({quint32(joined.size()), quint32(bytes.size())});
        joined += bytes;
    }
    return AddLines(joined, std::move(lines));
}

bool EntryList::AddLines(const QByteArray &more, QList<Line> lines)
{
    if (lines.size() > MaxEntries - entries.size() || more.size() > MaxTextBytes - entryBytes)
        return false;
    qsizetype lineBytes = 0;
    for (const Line &line : std::as_const(lines))
        lineBytes += line.size;
    if (entries.isEmpty()) {
        text = more;
        entryBytes = lineBytes;
    } else {
        const Line all = append(more); // the lines' offsets move by where it begins
        entryBytes += lineBytes - all.size; // line ends in `more` are no entry's
        for (Line &line : lines)
            line.offset += all.offset;
    }
    AdaptiveStableSort(lines.begin(), lines.end(),
                       [this](Line a, Line b) { return sortsBefore(bytesOf(a), bytesOf(b)); },
                       [this](QList<Line>::iterator from, QList<Line>::iterator to) { sortByRanks(from, to); });
    if (entries.isEmpty()) {
        entries = std::move(lines);
        return true;
    }
    for (const Line &line : std::as_const(lines)) {
        const qint16 place = after(bytesOf(line));
        entries.insert(place, line);
        if (current >= place)
            ++current;
    }
    return true;
}

bool EntryList::RemoveEntry(qint16 index)
{
    if (!isValid(index))
        return false;
    const Line line = entries.takeAt(index);
    entryBytes -= line.size;
    // Adding a title and deleting it again leaves the text as it was.
    if (line.offset + line.size == text.size())
        text.truncate(line.offset);
    if (current == index)
        current = -1;
    else if (current > index)
        --current;
    return true;
}

QString EntryList::Decoded(QByteArrayView bytes)
{
    // QString::fromUtf8 decodes ASCII many characters at a time, several times
    // faster than a decoder that keeps the mark; the view calls this for every row
    // it searches.
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes);
    QString text(bytes.size(), Qt::Uninitialized);
    text.truncate(decodeInto(text.data(), bytes) - text.constData());
    return text;
}

std::optional<QString> EntryList::EntryAt(qint16 index) const
{
    if (!isValid(index))
        return std::nullopt;
    return Decoded(bytesOf(entries.at(index)));
}

std::optional<QByteArrayView> EntryList::EntryBytes(qint16 index) const
{
    if (!isValid(index))
        return std::nullopt;
    return bytesOf(entries.at(index));
}

QStringList EntryList::Entries() const
{
    QStringList copies;
    copies.reserve(entries.size());
    for (const Line &entry : entries)
        copies.append(Decoded(bytesOf(entry)));
    return copies;
}

bool EntryList::SetCurrentIndex(qint16 index)
{
    if (index != -1 && !isValid(index))
        return false;
    current = index;
    return true;
}

std::optional<qint16> EntryList::IndexOf(const QString &text) const
{
    const QByteArray bytes = text.toUtf8();
    for (qint16 i = 0; i < EntryCount(); ++i)
        if (bytesOf(entries[i]) == bytes)
            return i;
    return std::nullopt;
}
