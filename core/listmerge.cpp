#include "listmerge.h"

#include "entrylist.h"
#include "titlekey.h"

#include <QHash>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <span>
#include <vector>

QStringList MergeLists(const QStringList &base, const QStringList &mine, const QStringList &theirs)
{
    // How many copies of each title the result still takes beyond those in `mine`.
    QHash<TitleKey, qsizetype> extra;
    for (const QString &title : theirs)
        ++extra[{title}];
    for (const QString &title : base)
        --extra[{title}];

    QStringList merged;
    merged.reserve(mine.size());
    for (const QString &title : mine) {
        // A title deleted on their side drops one of my copies.
        auto it = extra.find({title});
        if (it != extra.end() && *it < 0) {
            ++*it;
            continue;
        }
        merged.append(title);
    }
    for (const QString &title : theirs) {
        auto it = extra.find({title});
        if (*it > 0) {
            --*it;
            merged.append(title);
        }
    }
    return merged;
}

QStringList MergeVersions(const QStringList &base, const QStringList &mine, const QStringList &theirs)
{
    // For each title: (copies on the side with fewer, on the side with more).
    QHash<TitleKey, std::pair<qsizetype, qsizetype>> bounds;
    QHash<TitleKey, qsizetype> inMine, inTheirs;
    for (const QString &title : mine)
        ++inMine[{title}];
    for (const QString &title : theirs)
        ++inTheirs[{title}];
    for (auto it = inMine.cbegin(); it != inMine.cend(); ++it) {
        const qsizetype other = inTheirs.value(it.key());
        bounds.insert(it.key(), {std::min(it.value(), other), std::max(it.value(), other)});
    }
    for (auto it = inTheirs.cbegin(); it != inTheirs.cend(); ++it)
        if (!inMine.contains(it.key()))
            bounds.insert(it.key(), {0, it.value()});
    // As MergeLists, each title cut to the side with more; then what the side
    // with fewer still holds and the merge dropped, mine's order first.
    QHash<TitleKey, qsizetype> kept;
    QStringList merged;
    for (const QString &title : MergeLists(base, mine, theirs))
        if (qsizetype &count = kept[{title}]; count < bounds.value({title}).second) {
            ++count;
            merged.append(title);
        }
    for (const QStringList *side : {&mine, &theirs})
        for (const QString &title : *side)
            if (qsizetype &count = kept[{title}]; count < bounds.value({title}).first) {
                ++count;
                merged.append(title);
            }
    return merged;
}

namespace {

// Each edited title keeps a queue of its live copies, the list's in order and
// then those added, numbered from n in the order added: a delete takes the
// front of its title's queue. The queues lie side by side in one array, each
// as long as its title's copies in the list and adds in the edits. Gives each
// edit's and each entry's title number (-1 for an entry not edited), the
// entries deleted, and the numbers of the copies added that live on.
void replayQueues(const EntryList &list, const QList<ListEdit> &edits, std::vector<qsizetype> &titleOf,
                  std::vector<qsizetype> &entryTitle, QList<qint16> &removed, std::vector<qsizetype> &kept)
{
    const qsizetype count = list.EntryCount();
    QHash<TitleKey, qsizetype> numbers; // title -> its number + 1
    numbers.reserve(edits.size());
    titleOf.assign(size_t(edits.size()), 0);
    qsizetype titles = 0;
    for (qsizetype k = 0; k < edits.size(); ++k) {
        qsizetype &number = numbers[{edits[k].title}];
        if (number == 0)
            number = ++titles;
        titleOf[size_t(k)] = number - 1;
    }
    entryTitle.assign(size_t(count), -1);
    std::vector<qsizetype> head(size_t(titles) + 1, 0);
    for (qint16 i = 0; i < count; ++i)
        if (const auto it = numbers.constFind({*list.EntryAt(i)}); it != numbers.cend()) {
            entryTitle[size_t(i)] = *it - 1;
            ++head[size_t(*it)];
        }
    for (qsizetype k = 0; k < edits.size(); ++k)
        head[size_t(titleOf[size_t(k)]) + 1] += edits[k].kind == ListEdit::Added;
    std::partial_sum(head.begin(), head.end(), head.begin());
    std::vector<qsizetype> tail(head.begin(), head.end() - 1);
    std::vector<qsizetype> queue(size_t(head.back()));
    for (qsizetype i = 0; i < count; ++i)
        if (const qsizetype t = entryTitle[size_t(i)]; t >= 0)
            queue[size_t(tail[size_t(t)]++)] = i;
    std::vector<bool> gone(size_t(count), false);
    for (qsizetype k = 0; k < edits.size(); ++k) {
        const size_t t = size_t(titleOf[size_t(k)]);
        if (edits[k].kind == ListEdit::Added) {
            queue[size_t(tail[t]++)] = count + k;
        } else if (head[t] < tail[t]) {
            if (const qsizetype id = queue[size_t(head[t]++)]; id < count)
                gone[size_t(id)] = true;
        }
    }
    for (qsizetype i = 0; i < count; ++i)
        if (gone[size_t(i)])
            removed.append(qint16(i));
    for (qsizetype t = 0; t < titles; ++t)
        std::copy_if(queue.cbegin() + head[size_t(t)], queue.cbegin() + tail[size_t(t)], std::back_inserter(kept),
                     [count](qsizetype id) { return id >= count; });
}

} // namespace

int ReplayEdits(EntryList &list, const QList<ListEdit> &edits, QList<ListEdit> *difference)
{
    // The same as making each edit in turn (an add goes after the entries equal
    // to it, a delete takes the first copy of its title or leaves the list
    // alone), but the list changes once, in O(n + m) hash look-ups and one sort
    // of what is added, where an edit at a time costs a move of the whole list.
    const qsizetype count = list.EntryCount();
    std::vector<qsizetype> titleOf, entryTitle;
    QList<qint16> removed;
    // The copies added that live on, by their numbers.
    std::vector<qsizetype> kept;
    if (std::none_of(edits.cbegin(), edits.cend(), [](const ListEdit &edit) { return edit.kind == ListEdit::Deleted; })) {
        // Nothing deleted (titles typed in, say): every copy added lives on.
        kept.resize(size_t(edits.size()));
        std::iota(kept.begin(), kept.end(), count);
    } else {
        replayQueues(list, edits, titleOf, entryTitle, removed, kept);
    }
    std::sort(kept.begin(), kept.end());
    QStringList added;
    added.reserve(qsizetype(kept.size()));
    for (const qsizetype id : kept)
        added.append(edits[id - count].title);
    std::vector<bool> fitted(kept.size(), true);
    QList<ListEdit> taken; // the copies deleted, before they go
    if (difference)
        for (const qint16 i : std::as_const(removed))
            taken.append({ListEdit::Deleted, *list.EntryAt(i)});
    (void)list.RemoveEntries(removed);
    int missing = 0;
    if (!list.AddEntries(added))
        for (size_t j = 0; j < kept.size(); ++j)
            if (!list.AddEntry(added[qsizetype(j)])) {
                fitted[j] = false;
                ++missing;
            }
    if (!difference)
        return missing;
    // What the replay came to: a title deleted from the list and added again
    // is no change, so as many deletes and adds of a title cancel.
    std::vector<qsizetype> cancel, cancelAdds;
    if (!removed.isEmpty()) {
        const size_t titles = size_t(*std::max_element(titleOf.cbegin(), titleOf.cend())) + 1;
        std::vector<qsizetype> deletes(titles, 0);
        cancel.assign(titles, 0);
        for (const qint16 i : std::as_const(removed))
            ++deletes[size_t(entryTitle[size_t(i)])];
        for (size_t j = 0; j < kept.size(); ++j)
            if (fitted[j] && deletes[size_t(titleOf[size_t(kept[j] - count)])] > 0) {
                --deletes[size_t(titleOf[size_t(kept[j] - count)])];
                ++cancel[size_t(titleOf[size_t(kept[j] - count)])];
            }
        cancelAdds = cancel;
    }
    difference->clear();
    for (qsizetype r = 0; r < removed.size(); ++r)
        if (qsizetype &c = cancel[size_t(entryTitle[size_t(removed[r])])]; c > 0)
            --c;
        else
            difference->append(taken[r]);
    for (size_t j = 0; j < kept.size(); ++j) {
        if (!fitted[j])
            continue;
        if (cancelAdds.empty())
            difference->append({ListEdit::Added, added[qsizetype(j)]});
        else if (qsizetype &c = cancelAdds[size_t(titleOf[size_t(kept[j] - count)])]; c > 0)
            --c;
        else
            difference->append({ListEdit::Added, added[qsizetype(j)]});
    }
    return missing;
}

QList<ListEdit> ListDifference(const QStringList &from, const QStringList &to)
{
    // Lists compared are mostly alike at both ends (a list and itself after a
    // few edits): what is equal there, position for position, is no edit.
    qsizetype first = 0, last = 0;
    const qsizetype shorter = std::min(from.size(), to.size());
    while (first < shorter && from[first] == to[first])
        ++first;
    while (last < shorter - first && from[from.size() - 1 - last] == to[to.size() - 1 - last])
        ++last;
    const std::span<const QString> fromMiddle(from.constData() + first, size_t(from.size() - first - last));
    const std::span<const QString> toMiddle(to.constData() + first, size_t(to.size() - first - last));
    QHash<TitleKey, qsizetype> surplus; // copies in `from` beyond those in `to`
    surplus.reserve(qsizetype(fromMiddle.size() + toMiddle.size()));
    for (const QString &title : fromMiddle)
        ++surplus[{title}];
    for (const QString &title : toMiddle)
        --surplus[{title}];
    QList<ListEdit> edits;
    for (const QString &title : fromMiddle) {
        auto it = surplus.find({title});
        if (*it > 0) {
            --*it;
            edits += ListEdit{ListEdit::Deleted, title};
        }
    }
    for (const QString &title : toMiddle) {
        auto it = surplus.find({title});
        if (*it < 0) {
            ++*it;
            edits += ListEdit{ListEdit::Added, title};
        }
    }
    return edits;
}
