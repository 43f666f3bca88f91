#include "listmerge.h"

#include "entrylist.h"

#include <QHash>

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
    int missing = 0;
    for (const ListEdit &edit : edits) {
        if (edit.kind == ListEdit::Added)
            missing += !list.AddEntry(edit.title);
        else if (const auto index = list.IndexOf(edit.title))
            (void)list.RemoveEntry(*index);
    }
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
