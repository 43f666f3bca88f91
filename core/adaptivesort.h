#pragma once

#include "mapahead.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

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

    // Where in [from, to), sorted, `isPast` turns true: looked for in steps that
    // double, from the front or from the back, then by halving the last step.
    // A block of one run that goes between two elements of the other costs the
    // logarithm of its length.
    const auto fromFront = [](auto from, auto to, auto isPast) {
        std::ptrdiff_t step = 1;
        while (std::distance(from, to) > step && !isPast(*std::next(from, step - 1))) {
            from = std::next(from, step);
            step *= 2;
        }
        return std::partition_point(from, std::next(from, std::min<std::ptrdiff_t>(step, std::distance(from, to))),
                                    [&](const Value &value) { return !isPast(value); });
    };
    const auto fromBack = [](auto from, auto to, auto isPast) {
        std::ptrdiff_t step = 1;
        while (std::distance(from, to) > step && isPast(*std::prev(to, step))) {
            to = std::prev(to, step);
            step *= 2;
        }
        return std::partition_point(std::prev(to, std::min<std::ptrdiff_t>(step, std::distance(from, to))), to,
                                    [&](const Value &value) { return !isPast(value); });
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
                const It place = fromFront(r, end, [&](const Value &value) { return !less(value, *l); });
                out = std::move(r, place, out);
                r = place;
                if (r == end)
                    break;
                const auto next = fromFront(l, left.end(), [&](const Value &value) { return less(*r, value); });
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

// Runs of fewer than four on average, judged from the first thousand elements:
// std::stable_sort's insertion sort of small blocks does better than merging them.
inline bool RunsTooShort(std::size_t runs, std::size_t seen)
{
    return seen >= 1024 && 4 * runs > seen;
}

// A stable merge sort that starts from the input's ascending runs rather than
// from single elements: a list in another order (byte order, say) is made of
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
            std::merge(from + begin, from + middle, from + middle, from + end, to + begin, less);
            merged.push_back(end);
        }
        bounds = std::move(merged);
        std::swap(from, to);
    }
    if (from != first)
        std::copy(from, from + size, first);
}

template <typename Value, typename Less>
void MergeRuns(Value *first, Value *last, Less less)
{
    std::vector<std::size_t> bounds{0};
    for (std::size_t i = 1; i < std::size_t(last - first); ++i) {
        if (!less(first[i], first[i - 1]))
            continue;
        if (RunsTooShort(bounds.size(), i)) {
            bounds.clear();
            break;
        }
        bounds.push_back(i);
    }
    MergeRuns(first, last, less, std::move(bounds));
}
