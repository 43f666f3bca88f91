#pragma once

#include "collation.h"
#include "collatorcache.h"
#include "utf8.h"

#include <QByteArray>
#include <QHash>

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

struct Keyed;

// What a Collation does its work with, shared by its copies: ICU's collator,
// and a table of what it has said of each character (its primary weight, and
// whether the characters around it may change that), learned as characters
// are met. Comparing texts and ICU's set-up are in collation.cpp, writing
// texts' keys and sorting by them in collationkeys.cpp.
class Collation::Collator
{
public:
    using Line = Collation::Line;
    using Primaries = CollatorCache::Primaries;
    static constexpr char32_t NoCharacter = 0xFFFFFFFF;
    static constexpr char32_t Ignored = 0xFFFFFFFE; // no character: what has no primary weight weighs as

    // Nothing is asked of ICU until the first comparison: a start with no list
    // has no need of it.
    explicit Collator(const QByteArray &name) : name(name) { }
    ~Collator()
    {
        if (elements)
            ucol_closeElements(elements);
        if (icu)
            ucol_close(icu);
    }
    Collator(const Collator &) = delete;
    Collator &operator=(const Collator &) = delete;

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
    template <typename T>
    static bool sortedHas(const std::vector<T> &sorted, T value)
    {
        return std::binary_search(sorted.cbegin(), sorted.cend(), value);
    }
    // The character that ends before `at`, or NoCharacter at the start.
    static char32_t characterBefore(const uchar *text, qsizetype at)
    {
        if (at == 0)
            return NoCharacter;
        qsizetype begin = at - 1;
        while (begin > 0 && (text[begin] & 0xC0) == 0x80)
            --begin;
        int length;
        return DecodeWellFormedUtf8(text + begin, length);
    }

    enum Flag : quint8 {
        Known = 1,
        Stop = 2,     // its weight is not its own: several, or one from the characters around it
        JoinsOn = 4,  // may change the weight of the character before it
        Combines = 8, // a combining mark: changes it whatever it is
        Starts = 16,  // the first of a pair: the one after it may change its weight
        Twice = 32,   // weighs as two primary weights (German "ß" as "ss"), the first in `primary`
        // Of one weight, whose secondary (accent) weight is the common one: two
        // texts of such characters with the same primary weights are equal,
        // whatever their case.
        PlainAccent = 64,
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
                || ((beforeFlags & Starts) && sortedHas(cache->pairs(), CollatorCache::PairOf(before, c))));
    }
    char32_t weighsAs(char32_t before, char32_t c, const Entry &found);
    bool joinsBefore(const uchar *text, qsizetype at, const Entry &a, char32_t x, const Entry &b, char32_t y);
    bool icuBefore(QByteArrayView a, QByteArrayView b) const;
    // Where there are more weights than a key's width numbers, none.
    template <int Width>
    std::optional<std::vector<quint16>> ranksOfIds() const;
    template <int Width>
    bool sortByRanks(const char *text, Line *from, Line *to);
    template <int Width>
    quint8 *writeKeys(const char *text, const Line *from, const Line *to, quint8 *ranks, size_t room, Keyed *keyed);
    template <int Width>
    bool rankIds(quint8 *ranks, const quint8 *end, std::array<quint8, 0x100> &byteRanks) const;
    template <int Width>
    quint8 *writeIds(const uchar *chars, qsizetype size, qsizetype i, quint8 *out, bool &whole);
    quint8 *writeByteRow(const uchar *chars, qsizetype size, qsizetype &at, quint8 *out) const;
    struct KeyOrder;

    // The primary weights of a text, one at a time from a character on (an iterator).
    struct PrimaryWeightIterator
    {
        Collator &collator;
        const uchar *at;
        const uchar *end;
        char32_t before;
        quint8 beforeFlags;
        quint64 next();
    };

    QByteArray name;
    UCollator *icu = nullptr;
    UCollationElements *elements = nullptr;
    CollatorCache *cache = nullptr; // shared by every Collator of the locale
    // Every character learned, by code point: a two-level table, 256 to a page,
    // each page made when first needed.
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
