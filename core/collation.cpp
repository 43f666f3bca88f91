#include "collation.h"

#include "adaptivesort.h"
#include "collatorcache.h"
#include "keysort.h"
#include "mapahead.h"
#include "utf8.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// How the order is found without asking the collator about every pair.
//
// At the strength QCollator asks for, ICU compares two texts first by their
// primary weights alone (the letters, case and accents aside), each character
// giving its own, and only where those are all the same by their secondary
// weights (the accents). Most pairs of titles differ in their primary weights,
// and there each character's primary weight, learned from the collator once,
// decides. A character's weight is its own wherever nothing joins it to its
// neighbours, and ICU says exactly what does:
// - a contraction, several characters weighed as one (Czech "ch", Danish "aa",
//   Hungarian "dzs", a Thai vowel written before its consonant), changes the
//   weight of its first character;
// - a prefix rule weighs a character by the one before it (the Japanese
//   long-vowel mark after each kana; in every locale the middle dot after "l",
//   for Catalan "l·l"), which changes the weight of its last;
// - a combining mark (canonical combining class, of its own or of its
//   decomposition's first character, not 0) may be taken into the character
//   before it, and normalization may reorder marks and decompose the letter
//   they follow.
// ICU lists the contractions and prefix rules as strings
// (ucol_getContractionsAndExpansions). Where a text holds two characters that
// are neighbours in one of them, the collator weighs the two together: where
// that gives the first its own weight and the second one weight that a
// character already learned has (the long-vowel mark after a kana weighs as
// the kana's vowel), the two are settled so, unless the second begins a pair
// itself. Otherwise, and after a combining mark, neither the weight of the
// first of the two nor anything after it is taken as settled: the collator
// is asked. A character that weighs as several primary weights (German "ß" as
// "ss") ends what is settled too, but in a sort key, where two characters
// learned weigh as it does and stand for it. Where the primary weights settle
// nothing, the texts are alike but for case and accents, and the collator
// compares them.
//
// A character's primary weight is read from the collator's sort key for it:
// its bytes up to the first level separator, which compare as the weights do,
// reordered scripts and all.

namespace {

using Line = Collation::Line;

constexpr char32_t NoCharacter = 0xFFFFFFFF;
constexpr char32_t Ignored = 0xFFFFFFFE; // no character: what has no primary weight weighs as
// What a walk over a text's weights gives at its end, and where the weights
// stop settling the order. No weight is either: a weight has at most seven bytes.
constexpr quint64 End = 0;
constexpr quint64 Unknown = ~quint64(0);

using Primaries = CollatorCache::Primaries;

constexpr auto pairOf = CollatorCache::PairOf;

template <typename T>
bool sortedHas(const std::vector<T> &sorted, T value)
{
    return std::binary_search(sorted.cbegin(), sorted.cend(), value);
}

// ICU's name for the collation of `locale`, as QCollator gives it.
QByteArray icuName(const QLocale &locale)
{
    const QLocale collated
        = locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
    return collated.bcp47Name().toLatin1().replace('-', '_');
}

// Set up as QCollator sets up its collator with case ignored.
UCollator *openCollator(const QByteArray &name)
{
    UErrorCode status = U_ZERO_ERROR;
    UCollator *collator = ucol_open(name.constData(), &status);
    if (U_FAILURE(status))
        return nullptr;
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_SECONDARY, &status);
    ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    return collator;
}

std::vector<quint64> pairsOf(const UCollator *collator)
{
    std::vector<quint64> pairs;
    USet *strings = uset_openEmpty();
    UErrorCode status = U_ZERO_ERROR;
    ucol_getContractionsAndExpansions(collator, strings, nullptr, true, &status);
    std::vector<UChar> string(64);
    for (int32_t i = 0, count = uset_getItemCount(strings); i < count; ++i) {
        UChar32 start, end;
        status = U_ZERO_ERROR;
        int32_t length = uset_getItem(strings, i, &start, &end, string.data(), int32_t(string.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            string.resize(size_t(length));
            status = U_ZERO_ERROR;
            length = uset_getItem(strings, i, &start, &end, string.data(), int32_t(string.size()), &status);
        }
        if (U_FAILURE(status) || length <= 0)
            continue; // single characters, which join nothing
        char32_t before = NoCharacter;
        for (int32_t at = 0; at < length;) {
            UChar32 c;
            U16_NEXT(string.data(), at, length, c);
            if (before != NoCharacter)
                pairs.push_back(pairOf(before, char32_t(c)));
            before = char32_t(c);
        }
    }
    uset_close(strings);
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

// The collator's slow answers for a locale, read from the cache file or asked
// once, and shared by every collation of the locale the program makes.
CollatorCache &cacheFor(const QByteArray &name, const UCollator *collator)
{
    static QHash<QByteArray, std::shared_ptr<CollatorCache>> known;
    if (const auto it = known.constFind(name); it != known.cend())
        return **it;
    UVersionInfo version;
    ucol_getVersion(collator, version);
    auto cache = std::make_shared<CollatorCache>(
        CollatorCache::FileFor(name, {version[0], version[1], version[2], version[3]}));
    if (!cache->Read())
        cache->SetPairs(pairsOf(collator));
    return **known.insert(name, std::move(cache));
}

constexpr quint64 HighBits = 0x8080808080808080u;

// The character that ends before `at`, or NoCharacter at the start.
char32_t characterBefore(const uchar *text, qsizetype at)
{
    if (at == 0)
        return NoCharacter;
    qsizetype begin = at - 1;
    while (begin > 0 && (text[begin] & 0xC0) == 0x80)
        --begin;
    int length;
    return DecodeWellFormedUtf8(text + begin, length);
}

} // namespace

class Collation::Tables
{
public:
    // Nothing is asked of ICU until the first comparison: a start with no list
    // has no need of it.
    explicit Tables(const QByteArray &name) : name(name) { }
    ~Tables()
    {
        if (elements)
            ucol_closeElements(elements);
        if (collator)
            ucol_close(collator);
    }
    Tables(const Tables &) = delete;
    Tables &operator=(const Tables &) = delete;

    bool before(QByteArrayView a, QByteArrayView b);
    void sortByKeys(const char *text, Line *from, Line *to);
    // Keeps what the collator said, for the next start, where it said more
    // than what was kept; after a list is sorted, when it has said the most.
    void keep()
    {
        if (cache)
            cache->Write();
    }

private:
    enum Flag : quint8 {
        Known = 1,
        Stop = 2,     // its weight is not its own: several, or one from the characters around it
        JoinsOn = 4,  // may change the weight of the character before it
        Combines = 8, // a combining mark: changes it whatever it is
        Starts = 16,  // the first of a pair: the one after it may change its weight
        Twice = 32,   // weighs as two primary weights (German "ß" as "ss"), the first in `primary`
    };
    struct Entry
    {
        quint64 weight = 0;  // the primary weight's bytes, from the top; 0 for none
        quint32 primary = 0; // the primary weight as the collation elements give it
        quint32 second = 0;  // where it weighs as two, the second
        quint16 id = 0;      // its weight's number among those learned, from 1; 0 for none
        quint8 flags = 0;
    };
    // The primary weights of one character, or of two.
    Primaries primariesOf(char32_t first, char32_t second = NoCharacter);

    void ready()
    {
        if (!cache)
            getReady();
    }
    void getReady();
    Q_ALWAYS_INLINE Entry &entry(char32_t c)
    {
        auto &page = pages[c >> 8];
        if (!page)
            page = std::make_unique<Entry[]>(256);
        Entry &found = page[c & 0xFF];
        if (!(found.flags & Known))
            learn(c, found);
        return found;
    }
    Q_NEVER_INLINE void learn(char32_t c, Entry &found);
    // Whether the character at `at`, if any, may change the weight of `c` before it.
    Q_ALWAYS_INLINE bool joinsNext(const uchar *at, const uchar *end, quint8 flags, char32_t c)
    {
        if (at == end)
            return false;
        if (*at < 0x80) // known from the start
            return joins(pages[0][*at], flags, c, *at);
        int length;
        const char32_t next = DecodeWellFormedUtf8(at, length);
        return joins(entry(next), flags, c, next);
    }
    // Whether `c`, after `before`, may change the weight of `before` (or its own).
    Q_ALWAYS_INLINE bool joins(const Entry &found, quint8 beforeFlags, char32_t before, char32_t c) const
    {
        return (found.flags & JoinsOn)
            && ((found.flags & Combines)
                || ((beforeFlags & Starts) && sortedHas(cache->pairs(), pairOf(before, c))));
    }
    char32_t weighsAs(char32_t before, char32_t c, const Entry &found);
    bool icuBefore(QByteArrayView a, QByteArrayView b) const;
    // Where there are more weights than a key's width numbers, none.
    template <int Width>
    std::optional<std::vector<quint16>> ranksOfIds() const;
    template <int Width>
    bool sortByRanks(const char *text, Line *from, Line *to);
    template <int Width>
    quint8 *writeRanks(const uchar *chars, qsizetype size, qsizetype i, quint8 *out, bool &whole);
    struct KeyOrder;

    // The primary weights of a text, from a character on.
    struct Walk
    {
        Tables &tables;
        const uchar *at;
        const uchar *end;
        char32_t before;
        quint8 beforeFlags;
        quint64 next();
    };

    QByteArray name;
    UCollator *collator = nullptr;
    UCollationElements *elements = nullptr;
    CollatorCache *cache = nullptr; // shared by every Tables of the locale
    // Every character learned, by code point: 256 to a page, each made when first needed.
    std::array<std::unique_ptr<Entry[]>, 0x1100> pages;
    QHash<quint32, char32_t> byPrimary; // a character learned of each primary weight
    QHash<quint64, char32_t> inContext; // by pair: as weighsAs gives it
    // Each weight learned, by its id less one; and each id, by its weight.
    std::vector<quint64> weights;
    QHash<quint64, quint16> ids;
    // The id of an ASCII character where it has a weight of its own and no
    // ASCII character after it changes that; 0 otherwise. In a row of such
    // characters, none joins another.
    std::array<quint8, 128> plainAscii{};
    // The id of each character of the Basic Multilingual Plane that has a
    // weight of its own and does not join the one before it; 0 for any other.
    std::vector<quint16> plainIds;
    // The same for keys of a byte to a character, a byte of text at a time, so
    // that nothing turns on the length of each character as a text goes from
    // ASCII to another script and back. What a byte gives depends on the byte
    // before: row 0 follows a whole character, row 1 + lead - 0xC2 the lead
    // of a character of two bytes (`rowAfter`). An entry is the id of the
    // plain character the byte ends, with EndsCharacter; 0 for a lead; or
    // StopsRow where the character is not plain, not yet learned, of three
    // bytes or more, or of an id that takes two bytes.
    static constexpr quint16 EndsCharacter = 0x100, StopsRow = 0x200;
    std::vector<std::array<quint16, 256>> byteRows;
    std::array<quint8, 256> rowAfter{};
};

void Collation::Tables::getReady()
{
    collator = openCollator(name);
    static CollatorCache none;
    cache = collator ? &cacheFor(name, collator) : &none;
    plainIds.assign(0x10000, 0);
    std::array<quint16, 256> stops;
    stops.fill(StopsRow);
    byteRows.assign(1 + 0xE0 - 0xC2, stops);
    for (int lead = 0xC2; lead < 0xE0; ++lead) {
        byteRows[0][lead] = 0;
        rowAfter[lead] = quint8(1 + lead - 0xC2);
    }
    // The ASCII characters that begin a pair with another ASCII one ("ch" in Czech).
    std::array<bool, 128> startsAscii{};
    for (const quint64 pair : cache->pairs())
        if (pair >> 32 < 128 && (pair & 0xFFFFFFFF) < 128)
            startsAscii[pair >> 32] = true;
    // The sort skips ASCII text without looking it up. Its weights are the
    // first learned, so their ids fit a byte.
    for (char32_t c = 0; c < 128; ++c)
        if (const Entry &found = entry(c); !(found.flags & Stop) && !startsAscii[c])
            plainAscii[c] = quint8(found.id);
}

void Collation::Tables::learn(char32_t c, Entry &found)
{
    found.flags = Known;
    if (u_getCombiningClass(UChar32(c)) != 0
        || u_getIntPropertyValue(UChar32(c), UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0)
        found.flags |= Stop | JoinsOn | Combines;
    if (sortedHas(cache->seconds(), c))
        found.flags |= JoinsOn;
    if (sortedHas(cache->firsts(), c))
        found.flags |= Starts;
    if (!collator) {
        found.flags |= Stop;
        return;
    }
    const Primaries primaries = primariesOf(c);
    if (primaries.count == 2 && primaries.weights[0] != 0 && primaries.weights[1] != 0) {
        found.flags |= Stop | Twice;
        found.primary = primaries.weights[0];
        found.second = primaries.weights[1];
        return;
    }
    if (primaries.count > 1 || (primaries.count == 1 && primaries.weights[0] == 0)) {
        found.flags |= Stop;
        return;
    }
    if (primaries.count == 1) {
        found.primary = primaries.weights[0];
        // The sort key's primary level ends at the level separator, 1.
        UChar text[2];
        int32_t length = 0;
        U16_APPEND_UNSAFE(text, length, UChar32(c));
        uint8_t key[32];
        const int32_t keyLength = std::min(ucol_getSortKey(collator, text, length, key, int32_t(sizeof key)),
                                           int32_t(sizeof key));
        int bytes = 0;
        while (bytes < keyLength && key[bytes] > 1)
            ++bytes;
        if (bytes == 0 || bytes > 7) {
            found.flags |= Stop;
            return;
        }
        for (int k = 0; k < bytes; ++k)
            found.weight |= quint64(key[k]) << (56 - 8 * k);
    }
    if (found.weight == 0)
        return;
    if (weights.size() == std::numeric_limits<quint16>::max()) {
        found.flags |= Stop; // more weights than a key can tell apart
        return;
    }
    byPrimary.insert(found.primary, c);
    auto id = ids.constFind(found.weight);
    if (id == ids.cend()) {
        weights.push_back(found.weight);
        id = ids.insert(found.weight, quint16(weights.size()));
    }
    found.id = *id;
    if (c < plainIds.size() && !(found.flags & (Stop | JoinsOn))) {
        plainIds[c] = found.id;
        if (c < 0x80 && found.id < 0x100)
            byteRows[0][c] = EndsCharacter | found.id;
        else if (c < 0x800 && found.id < 0x100) // after its lead, 0xC0 | c >> 6
            byteRows[(c >> 6) - 1][0x80 | (c & 0x3F)] = EndsCharacter | found.id;
    }
}

Primaries Collation::Tables::primariesOf(char32_t first, char32_t second)
{
    const quint64 characters = second == NoCharacter ? pairOf(NoCharacter, first) : pairOf(first, second);
    if (const Primaries *known = cache->FindPrimaries(characters))
        return *known;
    UErrorCode status = U_ZERO_ERROR;
    if (!elements)
        elements = ucol_openElements(collator, nullptr, 0, &status);
    UChar text[4];
    int32_t length = 0;
    U16_APPEND_UNSAFE(text, length, UChar32(first));
    if (second != NoCharacter)
        U16_APPEND_UNSAFE(text, length, UChar32(second));
    // ICU gives a primary weight of more than two bytes as two elements, the
    // second marked as the first's continuation.
    Primaries primaries;
    ucol_setText(elements, text, length, &status);
    for (int32_t element; U_SUCCESS(status) && (element = ucol_next(elements, &status)) != UCOL_NULLORDER;) {
        const bool continuation = (quint32(element) & 0xC0) == 0xC0;
        if (continuation && primaries.count > 0 && primaries.count <= 2)
            primaries.weights[primaries.count - 1] |= quint32(element) >> 16;
        else if (!continuation && (quint32(element) >> 16) != 0 && primaries.count++ < 2)
            primaries.weights[primaries.count - 1] = quint32(element) & 0xFFFF0000;
    }
    if (U_FAILURE(status) || primaries.count > 2)
        primaries = {3, {}};
    cache->AddPrimaries(characters, primaries);
    return primaries;
}

// The character whose weight `c` has after `before` where a prefix rule or a
// contraction of two gives it one of its own there, the weight of `before`
// staying its own; Ignored where it has none there; NoCharacter where it is not
// so, or no character learned has that weight.
char32_t Collation::Tables::weighsAs(char32_t before, char32_t c, const Entry &found)
{
    if ((found.flags & (Combines | Starts)) || before == NoCharacter)
        return NoCharacter;
    const Entry &beforeFound = entry(before);
    if (beforeFound.flags & Stop)
        return NoCharacter;
    const quint64 pair = pairOf(before, c);
    if (const auto known = inContext.constFind(pair); known != inContext.cend())
        return *known;
    const Primaries primaries = primariesOf(before, c);
    const quint32 own = beforeFound.weight != 0 ? 1 : 0;
    char32_t weighs = NoCharacter;
    if (primaries.count == own + 1 && (own == 0 || primaries.weights[0] == beforeFound.primary)) {
        if (const auto same = byPrimary.constFind(primaries.weights[own]); same != byPrimary.cend())
            weighs = *same;
        else
            return NoCharacter; // perhaps known later
    } else if (primaries.count == own && (own == 0 || primaries.weights[0] == beforeFound.primary)) {
        weighs = Ignored;
    }
    inContext.insert(pair, weighs);
    return weighs;
}

quint64 Collation::Tables::Walk::next()
{
    for (;;) {
        if (at == end)
            return End;
        int length;
        const char32_t c = DecodeWellFormedUtf8(at, length);
        const Entry &found = tables.entry(c);
        quint64 weight = found.weight;
        if (tables.joins(found, beforeFlags, before, c)) {
            const char32_t weighs = tables.weighsAs(before, c, found);
            if (weighs == NoCharacter)
                return Unknown;
            weight = weighs == Ignored ? 0 : tables.entry(weighs).weight;
        } else if (found.flags & Stop) {
            return Unknown;
        }
        const uchar *after = at + length;
        if (tables.joinsNext(after, end, found.flags, c)) {
            int nextLength;
            const char32_t next = DecodeWellFormedUtf8(after, nextLength);
            if (tables.weighsAs(c, next, tables.entry(next)) == NoCharacter)
                return Unknown;
        }
        before = c;
        beforeFlags = found.flags;
        at = after;
        if (weight != 0)
            return weight;
    }
}

bool Collation::Tables::icuBefore(QByteArrayView a, QByteArrayView b) const
{
    if (!collator)
        return std::string_view(a.data(), size_t(a.size())) < std::string_view(b.data(), size_t(b.size()));
    UErrorCode status = U_ZERO_ERROR;
    return ucol_strcollUTF8(collator, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), &status) == UCOL_LESS;
}

bool Collation::Tables::before(QByteArrayView a, QByteArrayView b)
{
    // As QCollator has it: an empty text first, even before one the collator ignores whole.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() && !b.isEmpty();
    ready();
    const auto *p = reinterpret_cast<const uchar *>(a.data());
    const auto *q = reinterpret_cast<const uchar *>(b.data());
    // What both begin with weighs the same in both; eight bytes at a time.
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype i = 0;
    for (; i + 8 <= common; i += 8) {
        const quint64 differ = EightAt(p + i) ^ EightAt(q + i);
        if (differ != 0) {
            if constexpr (std::endian::native == std::endian::little)
                i += std::countr_zero(differ) / 8; // straight to the first byte that differs
            break;
        }
    }
    for (; i < common && p[i] == q[i]; ++i) { }
    if (i == a.size() && i == b.size())
        return false; // the same text
    // Back to where the character that differs begins, which both share.
    const uchar *longer = i < a.size() ? p : q;
    while (i > 0 && (longer[i] & 0xC0) == 0x80)
        --i;
    // Character by character while each has a weight of its own that the
    // characters around it leave as it is, as nearly all have.
    const uchar *atA = p + i, *atB = q + i;
    const uchar *const endA = p + a.size(), *const endB = q + b.size();
    char32_t beforeA = NoCharacter, beforeB = NoCharacter;
    quint8 flagsA = 0, flagsB = 0;
    for (;;) {
        if (atA == endA || atB == endB) {
            if (atA == endA && atB == endB)
                return icuBefore(a, b); // the same weights: case and accents decide
            // One is the other and more: the shorter first, where the more begins with a weight.
            const bool aEnded = atA == endA;
            const uchar *more = aEnded ? atB : atA, *moreEnd = aEnded ? endB : endA;
            int length;
            const char32_t c = DecodeWellFormedUtf8(more, length);
            const Entry &found = entry(c);
            if (found.weight != 0 && !(found.flags & (Stop | JoinsOn))
                && !joinsNext(more + length, moreEnd, found.flags, c))
                return aEnded;
            break;
        }
        int lengthA = 1, lengthB = 1;
        char32_t x = *atA, y = *atB;
        const Entry *ascii = pages[0].get(); // known from the start
        const Entry &weighA = x < 0x80 ? ascii[x] : entry(x = DecodeWellFormedUtf8(atA, lengthA));
        const Entry &weighB = y < 0x80 ? ascii[y] : entry(y = DecodeWellFormedUtf8(atB, lengthB));
        if (weighA.weight == 0 || weighB.weight == 0 || ((weighA.flags | weighB.flags) & (Stop | JoinsOn))
            || joinsNext(atA + lengthA, endA, weighA.flags, x) || joinsNext(atB + lengthB, endB, weighB.flags, y))
            break;
        if (weighA.weight != weighB.weight)
            return weighA.weight < weighB.weight;
        beforeA = x;
        beforeB = y;
        flagsA = weighA.flags;
        flagsB = weighB.flags;
        atA += lengthA;
        atB += lengthB;
    }
    // The rest a weight at a time, from where the characters before were settled.
    if (atA == p + i) {
        beforeA = beforeB = characterBefore(p, i);
        flagsA = flagsB = beforeA == NoCharacter ? 0 : entry(beforeA).flags;
    }
    Walk x{*this, atA, endA, beforeA, flagsA}, y{*this, atB, endB, beforeB, flagsB};
    for (;;) {
        const quint64 weightA = x.next(), weightB = y.next();
        if (weightA == Unknown || weightB == Unknown)
            break;
        if (weightA != weightB)
            return weightA < weightB; // End first: a text whose weights begin the other's
        if (weightA == End)
            break; // the same weights: case and accents decide
    }
    return icuBefore(a, b);
}

// The rank of each id: the weights in order, from 1.
template <int Width>
std::optional<std::vector<quint16>> Collation::Tables::ranksOfIds() const
{
    if (weights.size() >= (Width == 1 ? 0x100 : 0x10000))
        return std::nullopt;
    std::vector<quint16> byWeight(weights.size());
    std::iota(byWeight.begin(), byWeight.end(), quint16(1));
    std::sort(byWeight.begin(), byWeight.end(),
              [&](quint16 a, quint16 b) { return weights[a - 1] < weights[b - 1]; });
    std::vector<quint16> ranks(weights.size() + 1);
    for (size_t rank = 1; rank <= byWeight.size(); ++rank)
        ranks[byWeight[rank - 1]] = quint16(rank);
    return ranks;
}

void Collation::Tables::sortByKeys(const char *text, Line *from, Line *to)
{
    ready();
    if (to - from <= std::numeric_limits<qint16>::max() + 1
        && ((weights.size() < 0x100 && sortByRanks<1>(text, from, to)) || sortByRanks<2>(text, from, to)))
        return;
    std::stable_sort(from, to, [&](Line a, Line b) {
        return before({text + a.offset, qsizetype(a.size)}, {text + b.offset, qsizetype(b.size)});
    });
}

// Keys in order: by their ranks as far as both go; past that, where the
// shorter is its whole text, it first; otherwise by the texts. `same`: how many
// bytes both keys are known to begin with, for the sort a constant 0. Keys of
// a byte to a character hold ids, each byte's rank in `byteRanks`; keys are
// the same where their ids are, and only the first byte that differs needs
// its rank.
struct Collation::Tables::KeyOrder
{
    Tables &tables;
    const quint8 *keys;
    const char *text;
    const Line *lines;
    const quint8 *byteRanks;

    template <typename Same>
    bool operator()(const Keyed &a, const Keyed &b, Same same) const
    {
        const quint8 *keyA = keys + a.key, *keyB = keys + b.key;
        const quint32 common = std::min(a.length, b.length);
        for (quint32 i = std::min<quint32>(same, common) / 8 * 8; i < common; i += 8) {
            if (const quint64 differ = EightAt(keyA + i) ^ EightAt(keyB + i)) {
                // The first differing byte, if it lies within both keys, decides.
                const quint32 at = i + BytesAlike(differ);
                if (at < common)
                    return byteRanks[keyA[at]] < byteRanks[keyB[at]];
                break;
            }
        }
        if (a.length < b.length && a.whole)
            return true;
        if (b.length < a.length && b.whole)
            return false;
        return textBefore(a, b);
    }
    bool textBefore(const Keyed &a, const Keyed &b) const
    {
        const Line lineA = lines[a.index], lineB = lines[b.index];
        return tables.before({text + lineA.offset, qsizetype(lineA.size)}, {text + lineB.offset, qsizetype(lineB.size)});
    }
};

// Texts far from in order: each text's primary weights are ranked, the ranks
// written one after the other as its key, so that most comparisons compare
// bytes. A key stops where the weights stop settling the order (see
// above); past that, the texts are compared as they are.
template <int Width>
bool Collation::Tables::sortByRanks(const char *text, Line *from, Line *to)
{
    qsizetype total = 0;
    for (const Line *at = from; at != to; ++at)
        total += at->size;
    if (total * Width > std::numeric_limits<quint32>::max() - 8)
        return false;
    // Eight bytes more: keys are compared eight bytes at a time. Once sorted, the
    // texts pass through the same room on their way to their places.
    const size_t count = size_t(to - from);
    const size_t room = std::max(size_t(total) * Width + 8, count * sizeof(Line));
    const auto ranks = std::make_unique_for_overwrite<quint8[]>(room);
    // A key takes a byte or two for each character, and in other scripts a
    // character takes two or three bytes of text: the room is mapped a piece at
    // a time as the keys reach it, not all at once.
    quint8 *mapped = ranks.get();
    const auto mapFor = [&](const quint8 *end) {
        constexpr size_t Piece = 64 * 1024;
        if (end <= mapped)
            return;
        const size_t length = std::min(std::max(size_t(end - mapped), Piece), size_t(ranks.get() + room - mapped));
        MapAhead(mapped, length);
        mapped += length;
    };
    const auto keyed = std::make_unique_for_overwrite<Keyed[]>(count);
    MapAhead(keyed.get(), count * sizeof(Keyed));
    quint8 *out = ranks.get();
    // The text before, its key, and how far its characters and ids go one for one.
    const uchar *previous = nullptr;
    const quint8 *previousKey = nullptr;
    qsizetype previousRanked = 0;
    for (const Line *at = from; at != to; ++at) {
        const uchar *chars = reinterpret_cast<const uchar *>(text) + at->offset;
        const qsizetype size = at->size;
        quint8 *const key = out;
        mapFor(out + size * Width);
        qsizetype i = 0;
        if constexpr (Width == 1) {
            // A list in an order close to this one has neighbours that begin alike
            // (a byte-ordered one, say): what this text shares with the one before
            // in plain ASCII, it shares in its key too, and that is copied.
            const qsizetype shareable = std::min(size, previousRanked);
            for (; i + 8 <= shareable && EightAt(chars + i) == EightAt(previous + i); i += 8) {
                std::memcpy(out, previousKey + i, 8);
                out += 8;
            }
        }
        if constexpr (Width == 1) {
            // Eight characters at a time while all are plain ASCII, as nearly all are.
            for (; i + 8 <= size && !(EightAt(chars + i) & HighBits); i += 8) {
                quint8 eight[8];
                for (int k = 0; k < 8; ++k)
                    eight[k] = plainAscii[chars[i + k]];
                const quint64 ranks8 = EightAt(eight);
                if ((ranks8 - 0x0101010101010101u) & ~ranks8 & HighBits)
                    break; // a 0: a character that is not plain
                std::memcpy(out, eight, 8);
                out += 8;
            }
        }
        previous = chars;
        previousKey = key;
        previousRanked = i;
        bool whole = true;
        out = writeRanks<Width>(chars, size, i, out, whole);
        previousRanked = std::min(previousRanked, qsizetype(out - key)); // the next key begins at `out`
        auto length = out - key;
        if (length > std::numeric_limits<quint16>::max()) {
            length = std::numeric_limits<quint16>::max() / Width * Width;
            whole = false;
        }
        const size_t index = size_t(at - from);
        keyed[index] = {quint32(key - ranks.get()), quint16(length), quint16(index), whole};
        if (Width == 1 && weights.size() >= 0x100)
            return false; // more weights than a byte numbers: two bytes to each
    }
    // The keys hold ids, numbered as the characters were first met. Of a byte
    // each, they are compared by their ranks as they are; of two, each
    // becomes its weight's rank, so that keys compare as bytes.
    const std::optional<std::vector<quint16>> ranksById = ranksOfIds<Width>();
    if (!ranksById)
        return false;
    std::array<quint8, 0x100> byteRanks;
    std::iota(byteRanks.begin(), byteRanks.end(), quint8(0));
    if constexpr (Width == 1) {
        std::copy(ranksById->cbegin(), ranksById->cend(), byteRanks.begin());
    } else {
        for (quint8 *p = ranks.get(); p != out; p += 2) {
            const quint16 rank = (*ranksById)[p[0] << 8 | p[1]];
            p[0] = quint8(rank >> 8);
            p[1] = quint8(rank);
        }
    }
    std::memset(out, 0, 8); // what a comparison reads past the last key
    // Where each ascending run begins.
    const KeyOrder order{*this, ranks.get(), text, from, byteRanks.data()};
    std::vector<std::size_t> bounds{0};
    for (size_t index = 1; index < count; ++index)
        if (order(keyed[index], keyed[index - 1], std::integral_constant<quint32, 0>())) {
            if (RunsTooShort(bounds.size(), index)) {
                bounds.clear();
                break;
            }
            bounds.push_back(index);
        }
    SortKeyed(keyed.get(), keyed.get() + count, ranks.get(), order, std::move(bounds));
    // The ranks are done with: their room takes the lines in their new order, and
    // they go back in one copy.
    static_assert(std::is_trivially_copyable_v<Line>);
    auto *sorted = reinterpret_cast<unsigned char *>(ranks.get());
    for (size_t k = 0; k < count; ++k)
        std::memcpy(sorted + k * sizeof(Line), &from[keyed[k].index], sizeof(Line));
    std::memcpy(from, sorted, count * sizeof(Line));
    return true;
}

// The ids of a text's characters from `i` on, the ones before being plain
// ASCII of a byte each; stops where the weights stop settling the order.
template <int Width>
quint8 *Collation::Tables::writeRanks(const uchar *chars, qsizetype size, qsizetype i, quint8 *out, bool &whole)
{
    const auto write = [&](quint16 id) {
        if constexpr (Width == 2)
            *out++ = quint8(id >> 8);
        *out++ = quint8(id);
    };
    // The character before and where its id begins: a character that joins on
    // takes it back.
    char32_t last = i > 0 ? chars[i - 1] : NoCharacter;
    quint8 lastFlags = i > 0 ? pages[0][last].flags : 0;
    quint8 *lastRanks = i > 0 ? out - 1 : out;
    while (i < size) {
        // A row of plain characters of the Basic Multilingual Plane, as nearly
        // all are, without keeping more of each than where it begins.
        const quint8 *const row = out;
        qsizetype at = i, lastAt = i;
        if constexpr (Width == 1) {
            // Held here, as each byte written might, for all the compiler
            // knows, change the tables' places.
            const std::array<quint16, 256> *const rows = byteRows.data();
            const quint8 *const rowOf = rowAfter.data();
            const std::array<quint16, 256> *after = rows;
            for (; at < size; ++at) {
                const uchar byte = chars[at];
                const quint16 gives = (*after)[byte];
                if (gives & StopsRow)
                    break;
                *out = quint8(gives); // kept where the byte ends a character
                out += gives >> 8;
                after = rows + rowOf[byte];
            }
            while (at < size && (chars[at] & 0xC0) == 0x80) // back to where its character begins
                --at;
        }
        const quint8 *const byBytes = out;
        while (at < size && chars[at] < 0xF0) {
            int length;
            const quint16 id = plainIds[DecodeWellFormedUtf8(chars + at, length)];
            if (id == 0)
                break;
            write(id);
            lastAt = at;
            at += length;
        }
        if (out != row) {
            int length;
            last = out != byBytes ? DecodeWellFormedUtf8(chars + lastAt, length) : characterBefore(chars, at);
            lastFlags = entry(last).flags; // one that begins a pair: what follows may join it
            lastRanks = out - Width;
            i = at;
            continue;
        }
        // Then one that is not.
        int length;
        const char32_t c = DecodeWellFormedUtf8(chars + i, length);
        const Entry &found = entry(c);
        quint16 id = found.id;
        if (joins(found, lastFlags, last, c)) {
            const char32_t weighs = weighsAs(last, c, found);
            if (weighs == NoCharacter) {
                whole = false;
                return lastRanks;
            }
            id = weighs == Ignored ? 0 : entry(weighs).id;
        } else if (found.flags & Stop) {
            // Two weights that characters learned have: their ids, one after the other.
            const auto one = byPrimary.constFind(found.primary), other = byPrimary.constFind(found.second);
            if (!(found.flags & Twice) || one == byPrimary.cend() || other == byPrimary.cend()) {
                whole = false;
                return out;
            }
            last = c;
            lastFlags = found.flags;
            lastRanks = out;
            write(entry(*one).id);
            write(entry(*other).id);
            i += length;
            continue;
        }
        last = c;
        lastFlags = found.flags;
        lastRanks = out;
        if (id != 0)
            write(id);
        i += length;
    }
    return out;
}

Collation::Collation(const QLocale &locale) : tables(std::make_shared<Tables>(icuName(locale))) { }

QLocale Collation::SortingLocale()
{
    for (const char *variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const QByteArray name = qgetenv(variable);
        if (!name.isEmpty())
            return QLocale(QString::fromLatin1(name));
    }
    return QLocale::c();
}

bool Collation::Before(QByteArrayView a, QByteArrayView b) const { return tables->before(a, b); }

void Collation::Sort(const char *text, Line *first, Line *last) const
{
    AdaptiveStableSort(
        first, last,
        [&](Line a, Line b) {
            return tables->before({text + a.offset, qsizetype(a.size)}, {text + b.offset, qsizetype(b.size)});
        },
        [&](Line *from, Line *to) { tables->sortByKeys(text, from, to); });
    tables->keep();
}
