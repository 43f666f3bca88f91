#include "listmerge.h"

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
