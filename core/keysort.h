#pragma once

#include "adaptivesort.h"
#include "mapahead.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// The sort of collation keys: strings of byte ranks, one string per text, all
// kept in one block of memory. Far from in order, an MSD (most significant
// digit first) radix sort; near it, the runs found are merged (adaptivesort.h).
//
// `Less` compares two keys: less(a, b, same), where both are known to begin
// with `same` bytes alike; less.byteRanks, the rank of each byte value; and
// less.textBefore(a, b), which compares the texts themselves, for keys alike
// to their end.

// A text's key, eight bytes, as the sort moves these about: a list holds no
// more than 32,768 texts, and a key longer than 65,535 bytes is cut short.
struct Keyed
{
    quint32 key;        // where its ranks start
    quint16 length;     // how many bytes they take
    quint16 index : 15; // of the text
    quint16 whole : 1;  // the key stands for the whole text
};
static_assert(sizeof(Keyed) == 8);

// Eight bytes from `p`, as they lie in memory.
inline quint64 EightAt(const uchar *p)
{
    quint64 eight;
    std::memcpy(&eight, p, sizeof eight);
    return eight;
}

// How many bytes, at most eight, two eight-byte pieces begin with alike, where they differ.
inline quint32 BytesAlike(quint64 differ)
{
    return quint32(std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ))
           / 8;
}

// A binary insertion sort: each into its place among those before it, found by
// halving. As few comparisons as a merge, and nothing to allocate.
template <typename Less>
void BinaryInsertionSort(Keyed *first, Keyed *last, const Less &less)
{
    for (Keyed *item = first + 1; item < last; ++item) {
        const Keyed moved = *item;
        Keyed *const place = std::upper_bound(first, item, moved, less);
        for (Keyed *to = item; to != place; --to)
            *to = to[-1];
        *place = moved;
    }
}

// How many bytes, up to eight, every key from `depth` on goes on with alike,
// as the titles of one artist do; no further than the shortest key.
inline quint32 SharedBytes(const Keyed *first, const Keyed *last, const quint8 *keys, quint32 depth)
{
    const quint64 firstEight = EightAt(keys + first->key + depth);
    quint32 shared = 8;
    for (const Keyed *item = first; item != last && shared != 0; ++item) {
        const quint64 differ = EightAt(keys + item->key + depth) ^ firstEight;
        shared = std::min({shared, differ == 0 ? 8 : BytesAlike(differ), quint32(item->length) - depth});
    }
    return shared;
}

// Where a counting sort by one byte put the keys: bucket 0 for the keys that
// end there, then one for each rank of the byte; group b from starts[b] to
// starts[b + 1]; only buckets `low` to `high` hold any.
struct ByteBuckets
{
    std::array<quint32, 258> starts{};
    quint32 low = 256, high = 0;
};

// A counting sort of the keys by their byte at `depth` (a stable one: equal keys
// keep their order), through `scratch`. Each key's bucket is noted in `buckets`,
// so that its byte is read once, and the lowest and highest, as a small group
// fills few of them. Nothing where a key that ends there stands for less than
// its whole text: its text decides against every key, which is left as it was.
template <typename Less>
std::optional<ByteBuckets> CountingSortByByte(Keyed *first, Keyed *last, Keyed *scratch, quint16 *buckets,
                                              const quint8 *keys, quint32 depth, const Less &less)
{
    const size_t count = size_t(last - first);
    ByteBuckets found;
    for (size_t k = 0; k < count; ++k) {
        const Keyed &item = first[k];
        const quint32 bucket = item.length > depth ? less.byteRanks[keys[item.key + depth]] + 1u : 0u;
        if (bucket == 0 && !item.whole)
            return std::nullopt;
        buckets[k] = quint16(bucket);
        ++found.starts[bucket + 1];
        found.low = std::min(found.low, bucket);
        found.high = std::max(found.high, bucket);
    }
    for (quint32 bucket = found.low + 1; bucket <= found.high + 1; ++bucket)
        found.starts[bucket] += found.starts[bucket - 1];
    std::array<quint32, 257> next;
    for (quint32 bucket = found.low; bucket <= found.high; ++bucket)
        next[bucket] = found.starts[bucket];
    for (size_t k = 0; k < count; ++k)
        scratch[next[buckets[k]]++] = first[k];
    std::copy(scratch, scratch + count, first);
    return found;
}

// An MSD radix sort of keys that all begin with the same `depth` bytes: by
// their next byte (a counting sort), each group of them then by the byte after,
// and so on; up to 32 keys by a binary insertion sort, which costs less than
// counting them into place once more. Keys that end at `depth` go first where
// each stands for its whole text; then they are all the same key, and their
// texts decide. Where one stands for less, its text decides against every key
// here, and all are compared. `scratch` has room for as many keys, `buckets`
// for as many numbers.
template <typename Less>
void SortFrom(Keyed *first, Keyed *last, Keyed *scratch, quint16 *buckets, const quint8 *keys, quint32 depth,
              const Less &less)
{
    for (;;) {
        const auto byKey = [&](const Keyed &a, const Keyed &b) { return less(a, b, depth); };
        if (last - first <= 32)
            return BinaryInsertionSort(first, last, byKey);
        if (const quint32 shared = SharedBytes(first, last, keys, depth)) {
            depth += shared;
            continue;
        }
        const std::optional<ByteBuckets> groups = CountingSortByByte(first, last, scratch, buckets, keys, depth, less);
        if (!groups)
            return std::stable_sort(first, last, byKey);
        const auto &[starts, low, high] = *groups;
        if (low == 0)
            std::stable_sort(first, first + starts[1],
                             [&](const Keyed &a, const Keyed &b) { return less.textBefore(a, b); });
        if (high == 0)
            return; // every key ended here: no byte is left to sort by
        // Each group on its own, the largest last and without a call of its own,
        // so that calls nest no deeper than the halvings of the list.
        const quint32 lowByte = std::max(low, 1u);
        quint32 largest = lowByte;
        for (quint32 bucket = lowByte + 1; bucket <= high; ++bucket)
            if (starts[bucket + 1] - starts[bucket] > starts[largest + 1] - starts[largest])
                largest = bucket;
        for (quint32 bucket = lowByte; bucket <= high; ++bucket)
            if (bucket != largest && starts[bucket + 1] - starts[bucket] > 1)
                SortFrom(first + starts[bucket], first + starts[bucket + 1], scratch, buckets, keys, depth + 1, less);
        last = first + starts[largest + 1];
        first += starts[largest];
        ++depth;
    }
}

// Sorts keys stably: where `bounds` gives where each ascending run begins (the
// keys nearly in order), by merging the runs; otherwise by the radix sort.
template <typename Less>
void SortKeyed(Keyed *first, Keyed *last, const quint8 *keys, const Less &less, std::vector<std::size_t> bounds)
{
    if (!bounds.empty())
        return MergeRuns(
            first, last,
            [&](const Keyed &a, const Keyed &b) { return less(a, b, std::integral_constant<quint32, 0>()); },
            std::move(bounds));
    const size_t count = size_t(last - first);
    const auto scratch = std::make_unique_for_overwrite<Keyed[]>(count);
    MapAhead(scratch.get(), count * sizeof(Keyed));
    const auto buckets = std::make_unique_for_overwrite<quint16[]>(count);
    SortFrom(first, last, scratch.get(), buckets.get(), keys, 0, less);
}
