#pragma once

#include <QStringList>

// Three-way merge of a list edited in two places at once: `base` is the list
// both sides started from, `mine` and `theirs` what each side made of it. Every
// title added on either side is kept and every title deleted on either side
// stays deleted. Titles compare exactly, as a multiset: each distinct title
// appears max(0, mine + theirs - base) times. The result holds `mine` in its
// order, then what only `theirs` added, in theirs' order.
QStringList MergeLists(const QStringList &base, const QStringList &mine, const QStringList &theirs);
