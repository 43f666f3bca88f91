#include "collation.h"

#include "collator.h"

#include "adaptivesort.h"
#include "keysort.h"

#include <QByteArray>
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

// What a PrimaryWeightIterator gives at a text's end, and where the weights
// stop settling the order. No weight is either: a weight has at most seven bytes.
constexpr quint64 End = 0;
constexpr quint64 Unknown = ~quint64(0);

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
        UChar32 before = U_SENTINEL;
        for (int32_t at = 0; at < length;) {
            UChar32 c;
            U16_NEXT(string.data(), at, length, c);
            if (before != U_SENTINEL)
                pairs.push_back(CollatorCache::PairOf(char32_t(before), char32_t(c)));
            before = c;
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

// How many bytes two texts of at least `common` bytes begin with alike; eight
// bytes at a time, and straight to the first byte that differs.
Q_ALWAYS_INLINE qsizetype sameBytes(const uchar *p, const uchar *q, qsizetype common)
{
    qsizetype i = 0;
    for (; i + 8 <= common; i += 8)
        if (const quint64 differ = EightAt(p + i) ^ EightAt(q + i))
            return i + BytesAlike(differ);
    for (; i < common && p[i] == q[i]; ++i) { }
    return i;
}

} // namespace

void Collation::Collator::getReady()
{
    icu = openCollator(name);
    static CollatorCache none;
    cache = icu ? &cacheFor(name, icu) : &none;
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

void Collation::Collator::learn(char32_t c, Entry &found)
{
    found.flags = Known;
    if (u_getCombiningClass(UChar32(c)) != 0
        || u_getIntPropertyValue(UChar32(c), UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0)
        found.flags |= Stop | JoinsOn | Combines;
    if (sortedHas(cache->seconds(), c))
        found.flags |= JoinsOn;
    if (sortedHas(cache->firsts(), c))
        found.flags |= Starts;
    if (!icu) {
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
        const int32_t keyLength = std::min(ucol_getSortKey(icu, text, length, key, int32_t(sizeof key)),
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
        // After the level separator, the secondary level: the common weight
        // alone (5, as ICU compresses it), then the key's end.
        if (bytes + 2 < keyLength && key[bytes] == 1 && key[bytes + 1] == 5 && key[bytes + 2] == 0)
            found.flags |= PlainAccent;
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

auto Collation::Collator::primariesOf(char32_t first, char32_t second) -> Primaries
{
    const quint64 characters = second == NoCharacter ? CollatorCache::PairOf(NoCharacter, first) : CollatorCache::PairOf(first, second);
    if (const Primaries *known = cache->FindPrimaries(characters))
        return *known;
    UErrorCode status = U_ZERO_ERROR;
    if (!elements)
        elements = ucol_openElements(icu, nullptr, 0, &status);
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
char32_t Collation::Collator::weighsAs(char32_t before, char32_t c, const Entry &found)
{
    if ((found.flags & (Combines | Starts)) || before == NoCharacter)
        return NoCharacter;
    const Entry &beforeFound = entry(before);
    if (beforeFound.flags & Stop)
        return NoCharacter;
    const quint64 pair = CollatorCache::PairOf(before, c);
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

quint64 Collation::Collator::PrimaryWeightIterator::next()
{
    for (;;) {
        if (at == end)
            return End;
        int length;
        const char32_t c = DecodeWellFormedUtf8(at, length);
        const Entry &found = collator.entry(c);
        quint64 weight = found.weight;
        if (collator.joins(found, beforeFlags, before, c)) {
            const char32_t weighs = collator.weighsAs(before, c, found);
            if (weighs == NoCharacter)
                return Unknown;
            weight = weighs == Ignored ? 0 : collator.entry(weighs).weight;
        } else if (found.flags & Stop) {
            return Unknown;
        }
        const uchar *after = at + length;
        if (collator.joinsNext(after, end, found.flags, c)) {
            int nextLength;
            const char32_t next = DecodeWellFormedUtf8(after, nextLength);
            if (collator.weighsAs(c, next, collator.entry(next)) == NoCharacter)
                return Unknown;
        }
        before = c;
        beforeFlags = found.flags;
        at = after;
        if (weight != 0)
            return weight;
    }
}

bool Collation::Collator::icuBefore(QByteArrayView a, QByteArrayView b) const
{
    if (!icu)
        return std::string_view(a.data(), size_t(a.size())) < std::string_view(b.data(), size_t(b.size()));
    UErrorCode status = U_ZERO_ERROR;
    return ucol_strcollUTF8(icu, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), &status) == UCOL_LESS;
}

// Whether either of two characters, each after the character that ends
// before `at` in `text`, may change its weight or that one's.
bool Collation::Collator::joinsBefore(const uchar *text, qsizetype at, const Entry &a, char32_t x, const Entry &b,
                                      char32_t y)
{
    const char32_t before = characterBefore(text, at);
    if (before == NoCharacter)
        return false;
    const quint8 flags = entry(before).flags;
    return joins(a, flags, before, x) || joins(b, flags, before, y);
}

bool Collation::Collator::before(QByteArrayView a, QByteArrayView b)
{
    // As QCollator has it: an empty text first, even before one the collator ignores whole.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() && !b.isEmpty();
    ready();
    const auto *p = reinterpret_cast<const uchar *>(a.data());
    const auto *q = reinterpret_cast<const uchar *>(b.data());
    // What both begin with weighs the same in both.
    qsizetype i = sameBytes(p, q, std::min(a.size(), b.size()));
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
    // Whether every character from where they differ has the common accent
    // weight: then the same primary weights make the texts equal (case is
    // not compared), with no need to ask ICU.
    quint8 plainAccents = PlainAccent;
    for (;;) {
        if (atA == endA || atB == endB) {
            if (atA == endA && atB == endB)
                return plainAccents ? false : icuBefore(a, b); // the same weights: accents decide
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
        // Whether each joins the character before it was asked of the one
        // before, but for the first: its character before is the same in both.
        if (weighA.weight == 0 || weighB.weight == 0 || ((weighA.flags | weighB.flags) & Stop)
            || ((weighA.flags | weighB.flags) & JoinsOn && atA == p + i && joinsBefore(p, i, weighA, x, weighB, y))
            || joinsNext(atA + lengthA, endA, weighA.flags, x) || joinsNext(atB + lengthB, endB, weighB.flags, y))
            break;
        if (weighA.weight != weighB.weight)
            return weighA.weight < weighB.weight;
        plainAccents &= weighA.flags & weighB.flags;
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
    PrimaryWeightIterator x{*this, atA, endA, beforeA, flagsA}, y{*this, atB, endB, beforeB, flagsB};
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

Collation::Collation(const QLocale &locale) : collator(std::make_shared<Collator>(icuName(locale))) { }

QLocale Collation::SortingLocale()
{
    for (const char *variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const QByteArray name = qgetenv(variable);
        if (!name.isEmpty())
            return QLocale(QString::fromLatin1(name));
    }
    return QLocale::c();
}

bool Collation::Before(QByteArrayView a, QByteArrayView b) const { return collator->before(a, b); }

void Collation::Sort(const char *text, Line *first, Line *last) const
{
    AdaptiveStableSort(
        first, last,
        [&](Line a, Line b) {
            return collator->before({text + a.offset, qsizetype(a.size)}, {text + b.offset, qsizetype(b.size)});
        },
        [&](Line *from, Line *to) { collator->sortByKeys(text, from, to); });
    collator->keep();
}
