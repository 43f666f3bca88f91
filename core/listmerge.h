#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class EntryList;

// One title added to a list or deleted from it.
struct ListEdit
{
    enum Kind : char { Added = '+', Deleted = '-' };
    Kind kind;
    QString title;

    friend bool operator==(const ListEdit &, const ListEdit &) = default;
};
Q_DECLARE_TYPEINFO(ListEdit, Q_RELOCATABLE_TYPE); // lists of them grow by realloc

// Three-way merge of a list edited in two places at once: `base` is the list
// both sides started from, `mine` and `theirs` what each side made of it. Every
// title added on either side is kept and every title deleted on either side
// stays deleted. Titles compare exactly, as a multiset: each distinct title
// appears max(0, mine + theirs - base) times. The result holds `mine` in its
// order, then what only `theirs` added, in theirs' order.
QStringList MergeLists(const QStringList &base, const QStringList &mine, const QStringList &theirs);
// The same for versions of a list that a sync engine keeps on several
// machines, where `base` may be older than the version both sides were made
// from (a version merged in before the record of where it came from arrived,
// or one this machine never read): each title appears as MergeLists has it,
// but no more often than the side that has it more often and no less often
// than the side that has it less often. So a change both sides hold is taken
// once, and a title both sides still hold stays.
QStringList MergeVersions(const QStringList &base, const QStringList &mine, const QStringList &theirs);

// Replays `edits` onto `list`: each title added is added, each title deleted is
// deleted where it is still there. Returns how many titles did not fit into a
// full list. Where `difference` is given, it receives what the replay came to:
// the edits ListDifference gives between the list as it was and as it is (the
// adds in the order they were made), without comparing the whole lists.
int ReplayEdits(EntryList &list, const QList<ListEdit> &edits, QList<ListEdit> *difference = nullptr);
// The difference between two lists, as edits that turn `from` into `to`.
QList<ListEdit> ListDifference(const QStringList &from, const QStringList &to);
