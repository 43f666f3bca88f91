#pragma once

#include <algorithm>
#include <iterator>
#include <vector>

// A stable sort that costs little on input that is nearly in order: a list
// sorted by another rule, or sorted with a few titles out of place. It finds
// the ascending runs, then merges neighbouring runs; each merge first trims
// what is already in place by binary search, and a short side is inserted by
// binary search. Input of many runs goes to `manyRuns` (std::stable_sort by
// default), which must sort it the same way. The result is exactly
// std::stable_sort's.
template <typename It, typename Less, typename ManyRuns>
void AdaptiveStableSort(It first, It last, Less less, ManyRuns manyRuns)
{
    // Beyond this many runs the input is not nearly sorted.
    constexpr std::size_t MaxRuns = 64;
    // A side this short is inserted element by element.
    constexpr std::ptrdiff_t ShortSide = 8;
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

    const auto merge = [&](It begin, It middle, It end) {
        // What already stands in its place stays: the left run up to the first
        // element the right run goes before, the right run from the first
        // element that no left one goes after.
        begin = std::upper_bound(begin, middle, *middle, less);
        end = std::lower_bound(middle, end, *std::prev(middle), less);
        // A short side is set aside, and each of its elements, found its place by
        // binary search, is put back while the long side moves over, each of its
        // elements once.
        if (middle - begin <= ShortSide) {
            // Left elements go before the right elements not less than them, first first.
            std::vector<Value> left(std::make_move_iterator(begin), std::make_move_iterator(middle));
            It out = begin, right = middle;
            for (Value &value : left) {
                const It place = std::lower_bound(right, end, value, less);
                out = std::move(right, place, out);
                *out++ = std::move(value);
                right = place;
            }
        } else if (end - middle <= ShortSide) {
            // Right elements go after the left elements not greater than them, last first.
            std::vector<Value> right(std::make_move_iterator(middle), std::make_move_iterator(end));
            It out = end, left = middle;
            for (auto value = right.rbegin(); value != right.rend(); ++value) {
                const It place = std::upper_bound(begin, left, *value, less);
                out = std::move_backward(place, left, out);
                *--out = std::move(*value);
                left = place;
            }
        } else {
            std::inplace_merge(begin, middle, end, less);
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
