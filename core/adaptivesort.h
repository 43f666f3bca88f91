#pragma once

#include "mapahead.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

// Where in [from, to), sorted, `isPast` turns true: an exponential search, in
// steps that double from the front, then a binary search of the last step. A block of one run that
// goes between two elements of the other costs the logarithm of its length.
template <typename It, typename IsPast>
It FirstPast(It from, It to, IsPast isPast)
{
    std::ptrdiff_t step = 1;
    while (std::distance(from, to) > step && !isPast(*std::next(from, step - 1))) {
        from = std::next(from, step);
        step *= 2;
    }
    return std::partition_point(from, std::next(from, std::min<std::ptrdiff_t>(step, std::distance(from, to))),
                                [&](const auto &value) { return !isPast(value); });
}

// A stable sort that costs little on input that is nearly in order: a list
// sorted by another rule, or sorted with a few titles out of place. It finds
// the ascending runs, then merges neighbouring runs; each merge first trims
// what is already in place by binary search, and finds where each block of one
// run goes into the other by searching on from the block before. Input of many
// runs goes to `manyRuns` (std::stable_sort by default), which must sort it the
// same way. The result is exactly std::stable_sort's.
template <typename It, typename Less, typename ManyRuns>
void AdaptiveStableSort(It first, It last, Less less, ManyRuns manyRuns)
{
    // Beyond this many runs the input is not nearly sorted.
    constexpr std::size_t MaxRuns = 64;
    using Value = typename std::iterator_traits<It>::value_type;

    std::vector<It> bounds{first};
    for (It at = first; at != last && std::next(at) != last; ++at) {
        if (!less(*std::next(at), *at))
            continue;
        if (bounds.size() == MaxRuns) {
            manyRuns(first, last);
            return;
        }
        bounds.push_back(std::next(at));
    }
    bounds.push_back(last);

    // Where in [from, to), sorted, `isPast` turns true, looked for from the back:
    // FirstPast over the elements backwards.
    const auto fromBack = [](auto from, auto to, auto isPast) {
        return FirstPast(std::make_reverse_iterator(to), std::make_reverse_iterator(from),
                         [&](const Value &value) { return !isPast(value); })
            .base();
    };
    const auto merge = [&](It begin, It middle, It end) {
        // What already stands in its place stays: the left run up to the first
        // element the right run goes before, the right run from the first
        // element that no left one goes after.
        begin = std::upper_bound(begin, middle, *middle, less);
        end = std::lower_bound(middle, end, *std::prev(middle), less);
        // The shorter side is set aside; the two are then merged block by block,
        // each element moved once, equal elements left before right.
        if (middle - begin <= end - middle) {
            std::vector<Value> left(std::make_move_iterator(begin), std::make_move_iterator(middle));
            auto l = left.begin();
            It out = begin, r = middle;
            while (l != left.end() && r != end) {
                const It place = FirstPast(r, end, [&](const Value &value) { return !less(value, *l); });
                out = std::move(r, place, out);
                r = place;
                if (r == end)
                    break;
                const auto next = FirstPast(l, left.end(), [&](const Value &value) { return less(*r, value); });
                out = std::move(l, next, out);
                l = next;
            }
            std::move(l, left.end(), out);
        } else {
            std::vector<Value> right(std::make_move_iterator(middle), std::make_move_iterator(end));
            auto r = right.end();
            It out = end, l = middle;
            while (r != right.begin() && l != begin) {
                const It place = fromBack(begin, l, [&](const Value &value) { return less(*std::prev(r), value); });
                out = std::move_backward(place, l, out);
                l = place;
                if (l == begin)
                    break;
                const auto next
                    = fromBack(right.begin(), r, [&](const Value &value) { return !less(value, *std::prev(l)); });
                out = std::move_backward(next, r, out);
                r = next;
            }
            std::move_backward(right.begin(), r, out);
        }
    };
    while (bounds.size() > 2) {
        std::vector<It> merged{first};
        for (std::size_t run = 0; run + 1 < bounds.size(); run += 2) {
            if (run + 2 < bounds.size()) {
                if (less(*bounds[run + 1], *std::prev(bounds[run + 1])))
                    merge(bounds[run], bounds[run + 1], bounds[run + 2]);
                merged.push_back(bounds[run + 2]);
            } else {
                merged.push_back(bounds[run + 1]);
            }
        }
        bounds = std::move(merged);
    }
}

template <typename It, typename Less>
void AdaptiveStableSort(It first, It last, Less less)
{
    AdaptiveStableSort(first, last, less, [&less](It from, It to) { std::stable_sort(from, to, less); });
}

// Runs of fewer than four on average, judged once a thousand elements are seen:
// std::stable_sort's insertion sort of small blocks does better than merging them.
inline bool RunsTooShort(std::size_t runs, std::size_t seen)
{
    return seen >= 1024 && 4 * runs > seen;
}

// A galloping merge: std::merge, but where one side keeps winning, as it does in a list sorted by
// a rule close to this one, the end of its winning stretch is looked for in
// steps that double rather than one element at a time.
template <typename Value, typename Less>
Value *GallopMerge(const Value *left, const Value *leftEnd, const Value *right, const Value *rightEnd, Value *out,
                   Less less)
{
    // Wins in a row that make a stretch likely: fewer, and searching costs more
    // than it saves on lists that interleave.
    constexpr int InARow = 7;
    int leftWins = 0, rightWins = 0;
    while (left != leftEnd && right != rightEnd) {
        if (less(*right, *left)) {
            *out++ = *right++;
            leftWins = 0;
            if (++rightWins < InARow || right == rightEnd)
                continue;
            const Value *stretch = FirstPast(right, rightEnd, [&](const Value &value) { return !less(value, *left); });
            out = std::copy(right, stretch, out);
            right = stretch;
        } else {
            *out++ = *left++;
            rightWins = 0;
            if (++leftWins < InARow || left == leftEnd)
                continue;
            const Value *stretch = FirstPast(left, leftEnd, [&](const Value &value) { return less(*right, value); });
            out = std::copy(left, stretch, out);
            left = stretch;
        }
        leftWins = rightWins = 0;
    }
    out = std::copy(left, leftEnd, out);
    return std::copy(right, rightEnd, out);
}

// A natural merge sort (stable) that starts from the input's ascending runs
// rather than from single elements: a list in another order (byte order, say) is made of
// thousands of short runs, and each level of merging halves their number.
// `bounds` holds where each run begins, 0 first, or nothing where the runs were
// found too short, and std::stable_sort sorts. Neighbouring runs are merged
// back and forth between the input and a buffer of its size.
template <typename Value, typename Less>
void MergeRuns(Value *first, Value *last, Less less, std::vector<std::size_t> bounds)
{
    if (bounds.empty()) {
        std::stable_sort(first, last, less);
        return;
    }
    if (bounds.size() == 1)
        return; // one run: in order already
    const std::size_t size = std::size_t(last - first);
    bounds.push_back(size);
    const auto buffer = std::make_unique_for_overwrite<Value[]>(size);
    MapAhead(buffer.get(), size * sizeof(Value));
    Value *from = first, *to = buffer.get();
    while (bounds.size() > 2) {
        std::vector<std::size_t> merged{0};
        for (std::size_t run = 0; run + 1 < bounds.size(); run += 2) {
            const std::size_t begin = bounds[run], middle = bounds[run + 1];
            const std::size_t end = run + 2 < bounds.size() ? bounds[run + 2] : middle;
            GallopMerge(from + begin, from + middle, from + middle, from + end, to + begin, less);
            merged.push_back(end);
        }
        bounds = std::move(merged);
        std::swap(from, to);
    }
    if (from != first)
        std::copy(from, from + size, first);
}

// Where each ascending run of [first, last) begins, 0 first; nothing where
// the runs are too short to be worth merging.
template <typename Value, typename Less>
std::vector<std::size_t> AscendingRuns(const Value *first, const Value *last, Less less)
{
    std::vector<std::size_t> bounds{0};
    for (std::size_t i = 1; i < std::size_t(last - first); ++i) {
        if (!less(first[i], first[i - 1]))
            continue;
        if (RunsTooShort(bounds.size(), i))
            return {};
        bounds.push_back(i);
    }
    return bounds;
}

template <typename Value, typename Less>
void MergeRuns(Value *first, Value *last, Less less)
{
    MergeRuns(first, last, less, AscendingRuns(first, last, less));
}
