#include "listmerge.h"

#include "entrylist.h"

#include <QHash>

#include <algorithm>
#include <deque>
#include <iterator>
#include <vector>

QStringList MergeLists(const QStringList &base, const QStringList &mine, const QStringList &theirs)
{
    // How many copies of each title the result still takes beyond those in `mine`.
    QHash<QString, qsizetype> extra;
    for (const QString &title : theirs)
        ++extra[title];
    for (const QString &title : base)
        --extra[title];

    QStringList merged;
    merged.reserve(mine.size());
    for (const QString &title : mine) {
        // A title deleted on their side drops one of my copies.
        auto it = extra.find(title);
        if (it != extra.end() && *it < 0) {
            ++*it;
            continue;
        }
        merged.append(title);
    }
    for (const QString &title : theirs) {
        auto it = extra.find(title);
        if (*it > 0) {
            --*it;
            merged.append(title);
        }
    }
    return merged;
}

int ReplayEdits(EntryList &list, const QList<ListEdit> &edits)
{
    // The same as making each edit in turn (an add goes after the entries equal
    // to it, a delete takes the first copy of its title or leaves the list
    // alone), but the list changes once, in O((n + m) log m) for n entries and
    // m edits, where an edit at a time costs a move of the whole list. Each
    // edited title keeps a queue of its live copies, the list's in order and
    // then those added, numbered from n in the order added: a delete takes the
    // front of its title's queue.
    QHash<QString, std::deque<qsizetype>> copies;
    for (const ListEdit &edit : edits)
        (void)copies[edit.title];
    const qsizetype count = list.EntryCount();
    for (qint16 i = 0; i < count; ++i)
        if (const auto it = copies.find(*list.EntryAt(i)); it != copies.end())
            it->push_back(i);
    QList<qint16> gone;
    for (qsizetype k = 0; k < edits.size(); ++k) {
        std::deque<qsizetype> &live = copies[edits[k].title];
        if (edits[k].kind == ListEdit::Added) {
            live.push_back(count + k);
        } else if (!live.empty()) {
            if (live.front() < count)
                gone.append(qint16(live.front()));
            live.pop_front();
        }
    }
    std::sort(gone.begin(), gone.end());
    (void)list.RemoveEntries(gone);
    // The copies added that live on, in the order they were added.
    std::vector<qsizetype> kept;
    for (const std::deque<qsizetype> &live : std::as_const(copies))
        std::copy_if(live.cbegin(), live.cend(), std::back_inserter(kept), [count](qsizetype id) { return id >= count; });
    std::sort(kept.begin(), kept.end());
    QStringList added;
    added.reserve(qsizetype(kept.size()));
    for (const qsizetype id : kept)
        added.append(edits[id - count].title);
    if (list.AddEntries(added))
        return 0;
    int missing = 0;
    for (const QString &title : std::as_const(added))
        missing += !list.AddEntry(title);
    return missing;
}

QList<ListEdit> ListDifference(const QStringList &from, const QStringList &to)
{
    QHash<QString, qsizetype> surplus; // copies in `from` beyond those in `to`
    for (const QString &title : from)
        ++surplus[title];
    for (const QString &title : to)
        --surplus[title];
    QList<ListEdit> edits;
    for (const QString &title : from) {
        auto it = surplus.find(title);
        if (*it > 0) {
            --*it;
            edits += ListEdit{ListEdit::Deleted, title};
        }
    }
    for (const QString &title : to) {
        auto it = surplus.find(title);
        if (*it < 0) {
            ++*it;
            edits += ListEdit{ListEdit::Added, title};
        }
    }
    return edits;
}
