#include "collator.h"

#include "keysort.h"
#include "mapahead.h"

#include <cstring>
#include <limits>
#include <numeric>
#include <type_traits>

// Sorting by keys: each text's primary weights, ranked, written one after the
// other as its key, so that most comparisons compare bytes (see collation.cpp
// for when the weights settle the order); the keys are then sorted by keysort.h.

namespace {

constexpr quint64 HighBits = 0x8080808080808080u;

} // namespace

// The rank of each id: the weights in order, from 1.
template <int Width>
std::optional<std::vector<quint16>> Collation::Collator::ranksOfIds() const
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

void Collation::Collator::sortByKeys(const char *text, Line *from, Line *to)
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
struct Collation::Collator::KeyOrder
{
    Collator &collator;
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
        return collator.before({text + lineA.offset, qsizetype(lineA.size)}, {text + lineB.offset, qsizetype(lineB.size)});
    }
};

// Writes each text's key, one after the other from `ranks` on (`room` bytes),
// and notes where it lies in `keyed`: the ids of its characters' primary
// weights, a byte or two each (Width). Returns where the last key ends, or
// nothing where the texts have more weights than a byte numbers.
template <int Width>
quint8 *Collation::Collator::writeKeys(const char *text, const Line *from, const Line *to, quint8 *ranks, size_t room,
                                       Keyed *keyed)
{
    // A key takes a byte or two for each character, and in other scripts a
    // character takes two or three bytes of text: the room is mapped a piece at
    // a time as the keys reach it, not all at once.
    quint8 *mapped = ranks;
    const auto mapFor = [&](const quint8 *end) {
        constexpr size_t Piece = 64 * 1024;
        if (end <= mapped)
            return;
        const size_t length = std::min(std::max(size_t(end - mapped), Piece), size_t(ranks + room - mapped));
        MapAhead(mapped, length);
        mapped += length;
    };
    quint8 *out = ranks;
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
        out = writeIds<Width>(chars, size, i, out, whole);
        previousRanked = std::min(previousRanked, qsizetype(out - key)); // the next key begins at `out`
        auto length = out - key;
        if (length > std::numeric_limits<quint16>::max()) {
            length = std::numeric_limits<quint16>::max() / Width * Width;
            whole = false;
        }
        const size_t index = size_t(at - from);
        keyed[index] = {quint32(key - ranks), quint16(length), quint16(index), whole};
        if (Width == 1 && weights.size() >= 0x100)
            return nullptr; // more weights than a byte numbers: two bytes to each
    }
    return out;
}

// The keys hold ids, numbered as the characters were first met. Of a byte
// each, they are compared by their ranks as they are, through `byteRanks`; of
// two, each becomes its weight's rank, so that keys compare as bytes. False
// where there are more weights than the keys' width numbers.
template <int Width>
bool Collation::Collator::rankIds(quint8 *ranks, const quint8 *end, std::array<quint8, 0x100> &byteRanks) const
{
    const std::optional<std::vector<quint16>> ranksById = ranksOfIds<Width>();
    if (!ranksById)
        return false;
    std::iota(byteRanks.begin(), byteRanks.end(), quint8(0));
    if constexpr (Width == 1) {
        std::copy(ranksById->cbegin(), ranksById->cend(), byteRanks.begin());
    } else {
        for (quint8 *p = ranks; p != end; p += 2) {
            const quint16 rank = (*ranksById)[p[0] << 8 | p[1]];
            p[0] = quint8(rank >> 8);
            p[1] = quint8(rank);
        }
    }
    return true;
}

// Texts far from in order: each text's primary weights are ranked, the ranks
// written one after the other as its key, so that most comparisons compare
// bytes. A key stops where the weights stop settling the order (see
// collation.cpp); past that, the texts are compared as they are.
template <int Width>
bool Collation::Collator::sortByRanks(const char *text, Line *from, Line *to)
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
    const auto keyed = std::make_unique_for_overwrite<Keyed[]>(count);
    MapAhead(keyed.get(), count * sizeof(Keyed));
    quint8 *const end = writeKeys<Width>(text, from, to, ranks.get(), room, keyed.get());
    std::array<quint8, 0x100> byteRanks;
    if (!end || !rankIds<Width>(ranks.get(), end, byteRanks))
        return false;
    std::memset(end, 0, 8); // what a comparison reads past the last key
    const KeyOrder order{*this, ranks.get(), text, from, byteRanks.data()};
    auto bounds = AscendingRuns(keyed.get(), keyed.get() + count, [&](const Keyed &a, const Keyed &b) {
        return order(a, b, std::integral_constant<quint32, 0>());
    });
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

// The ids of a row of plain characters from `at` on, a byte of text at a time
// through the byte tables, so that nothing turns on the length of each
// character as a text goes from ASCII to another script and back; `at` ends
// where the character the row stops at begins.
Q_ALWAYS_INLINE quint8 *Collation::Collator::writeByteRow(const uchar *chars, qsizetype size, qsizetype &at,
                                                          quint8 *out) const
{
    // Held here, as each byte written might, for all the compiler knows,
    // change where the tables lie.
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
    return out;
}

// The ids of a text's characters from `i` on, the ones before being plain
// ASCII of a byte each; stops where the weights stop settling the order.
template <int Width>
quint8 *Collation::Collator::writeIds(const uchar *chars, qsizetype size, qsizetype i, quint8 *out, bool &whole)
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
        if constexpr (Width == 1)
            out = writeByteRow(chars, size, at, out);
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
