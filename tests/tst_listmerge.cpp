/*
 * Tests the three-way list merges (MergeLists and MergeVersions), the replay of add and delete
 * edits onto an EntryList (ReplayEdits), and ListDifference. Each merge row gives a base, two
 * edited sides and the expected result, and the test runs it again with the sides swapped. The
 * replay tests check a batch replay against making each edit in turn. They also check that the
 * difference the replay reports rebuilds the list, and that the return value counts additions a
 * full list could not take.
 */
#include "listmerge.h"

#include "entrylist.h"

#include <QTest>

#include <random>

using Edit = ListEdit;
// Registers QList<ListEdit> with the meta-type system so that it can serve as a QTest data column
// and be read back by QFETCH.
Q_DECLARE_METATYPE(QList<ListEdit>)

namespace {

Edit added(const QString &title) { return {Edit::Added, title}; }
Edit deleted(const QString &title) { return {Edit::Deleted, title}; }

} // namespace

class TestListMerge : public QObject
{
    Q_OBJECT

private slots:
    void shouldKeepEveryAdditionAndEveryDeletion_data()
    {
        QTest::addColumn<QStringList>("base");
        QTest::addColumn<QStringList>("mine");
        QTest::addColumn<QStringList>("theirs");
        QTest::addColumn<QStringList>("merged");
        const QStringList ab{"a", "b"};
        QTest::newRow("nobody changed") << ab << ab << ab << ab;
        QTest::newRow("added by me") << ab << QStringList{"a", "b", "m"} << ab << QStringList{"a", "b", "m"};
        // Their addition comes after every title on my side, even though they placed it between a
        // and b, so the merged order follows mine.
        QTest::newRow("added by them") << ab << ab << QStringList{"a", "t", "b"} << QStringList{"a", "b", "t"};
        QTest::newRow("added on both sides") << ab << QStringList{"a", "b", "m"} << QStringList{"t", "a", "b"}
                                             << QStringList{"a", "b", "m", "t"};
        QTest::newRow("same title added on both sides") << ab << QStringList{"a", "b", "x"}
                                                        << QStringList{"a", "b", "x"} << QStringList{"a", "b", "x", "x"};
        QTest::newRow("deleted by me") << ab << QStringList{"b"} << ab << QStringList{"b"};
        QTest::newRow("deleted by them") << ab << ab << QStringList{"a"} << QStringList{"a"};
        // Both sides deleted the same single copy, so only one copy is removed and a count never
        // drops below zero.
        QTest::newRow("same title deleted on both sides") << ab << QStringList{"b"} << QStringList{"b"}
                                                          << QStringList{"b"};
        QTest::newRow("deleted by them, added by me") << ab << QStringList{"a", "b", "m"} << QStringList{"b"}
                                                      << QStringList{"b", "m"};
        QTest::newRow("one of two copies deleted by them") << QStringList{"a", "a", "b"} << QStringList{"a", "a", "b"}
                                                           << QStringList{"a", "b"} << QStringList{"a", "b"};
        // Worked example: the base holds two a's, my side adds one and theirs deletes one, so 2 +
        // 1 − 1 = 2 copies remain.
        QTest::newRow("a copy deleted by them, one added by me") << QStringList{"a", "a"} << QStringList{"a", "a", "a"}
                                                                 << QStringList{"a"} << QStringList{"a", "a"};
        QTest::newRow("empty base: two new files") << QStringList{} << QStringList{"m", "a"} << QStringList{"a", "t"}
                                                   << QStringList{"m", "a", "a", "t"};
        QTest::newRow("file emptied by them") << ab << QStringList{"a", "b", "m"} << QStringList{}
                                              << QStringList{"m"};
        // Their side deleted "Abba" and added "ABBA"; if titles matched without regard to case,
        // the rename would be lost.
        QTest::newRow("titles compare exactly") << QStringList{"Abba"} << QStringList{"Abba"} << QStringList{"ABBA"}
                                                << QStringList{"ABBA"};
        // An empty title is counted like any other: my side adds one and theirs deletes one, so
        // one remains.
        QTest::newRow("empty titles count too") << QStringList{""} << QStringList{"", ""} << QStringList{}
                                                << QStringList{""};
    }
    void shouldKeepEveryAdditionAndEveryDeletion()
    {
        QFETCH(QStringList, base);
        QFETCH(QStringList, mine);
        QFETCH(QStringList, theirs);
        QFETCH(QStringList, merged);
        QCOMPARE(MergeLists(base, mine, theirs), merged);
        // The same titles whichever side is which.
        QStringList swapped = MergeLists(base, theirs, mine);
        QStringList expected = merged;
        swapped.sort();
        expected.sort();
        QCOMPARE(swapped, expected);
    }

    // Versions from another machine, merged against a base that may be older
    // than the one both were made from: a title is kept no more often than the
    // side that has it more often, and no less often than the other. Where one
    // side alone changed a title, as MergeLists.
    void shouldTakeAChangeBothVersionsHoldOnce_data()
    {
        QTest::addColumn<QStringList>("base");
        QTest::addColumn<QStringList>("mine");
        QTest::addColumn<QStringList>("theirs");
        QTest::addColumn<QStringList>("merged");
        const QStringList ab{"a", "b"};
        QTest::newRow("added on one side") << ab << QStringList{"a", "b", "m"} << ab << QStringList{"a", "b", "m"};
        QTest::newRow("deleted on one side") << ab << ab << QStringList{"a"} << QStringList{"a"};
        QTest::newRow("the same title added on both") << ab << QStringList{"a", "b", "x"} << QStringList{"a", "b", "x"}
                                                      << QStringList{"a", "b", "x"};
        // Each side holds a once, which is less than the base's two, so the merge keeps a once
        // rather than subtracting further.
        QTest::newRow("a base that counts a title twice") << QStringList{"a", "a", "b"} << QStringList{"a", "b", "m"}
                                                          << QStringList{"a", "b"} << QStringList{"a", "b", "m"};
        QTest::newRow("two copies on one side") << QStringList{"a"} << QStringList{"a", "a"} << QStringList{"a"}
                                                << QStringList{"a", "a"};
        QTest::newRow("deleted on both") << ab << QStringList{"b"} << QStringList{"b"} << QStringList{"b"};
    }
    void shouldTakeAChangeBothVersionsHoldOnce()
    {
        QFETCH(QStringList, base);
        QFETCH(QStringList, mine);
        QFETCH(QStringList, theirs);
        QFETCH(QStringList, merged);
        // Only the multiset is checked here, in both argument orders, because MergeVersions is not
        // held to any order.
        QStringList got = MergeVersions(base, mine, theirs);
        QStringList swapped = MergeVersions(base, theirs, mine);
        got.sort();
        swapped.sort();
        merged.sort();
        QCOMPARE(got, merged);
        QCOMPARE(swapped, merged);
    }

    void shouldReplayOntoAList_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QList<Edit>>("edits");
        QTest::addColumn<QStringList>("result");
        // The expected result is in title order, not in the order the edits were given.
        QTest::newRow("adds") << QStringList{"b"} << QList<Edit>{added("c"), added("a"), added("b")}
                              << QStringList{"a", "b", "b", "c"};
        QTest::newRow("deletes one copy") << QStringList{"a", "b", "b"} << QList<Edit>{deleted("b")}
                                          << QStringList{"a", "b"};
        // Deletes of titles that are absent, including "A" when only "a" is present, are skipped,
        // and a return of 0 means that no title was left out.
        QTest::newRow("delete of a title no longer there")
            << QStringList{"a"} << QList<Edit>{deleted("gone"), deleted("A")} << QStringList{"a"};
        // An addition followed by a deletion in the same batch leaves the list as it was.
        QTest::newRow("added then deleted") << QStringList{} << QList<Edit>{added("x"), deleted("x")}
                                            << QStringList{};
    }
    void shouldReplayOntoAList()
    {
        QFETCH(QStringList, list);
        QFETCH(QList<Edit>, edits);
        QFETCH(QStringList, result);
        EntryList entries;
        QVERIFY(entries.AddEntries(list));
        QCOMPARE(ReplayEdits(entries, edits), 0);
        QCOMPARE(entries.Entries(), result);
    }

    // Replaying in one batch gives exactly what making each edit in turn gives:
    // a seeded random run over titles that repeat and differ only in case.
    void shouldReplayAsEachEditInTurnWould()
    {
        // A fixed seed makes any failing round repeatable.
        std::mt19937 random(20261213);
        const QStringList words{"a", "A", "b", "B b", "c", "", "é", "É"};
        // A word followed by "a", "A" or "b" gives titles that repeat, differ only in case, and
        // can include the empty title.
        const auto title = [&] { return words.at(int(random() % words.size())) + words.at(int(random() % 3)); };
        for (int round = 0; round < 200; ++round) {
            QStringList start;
            for (int i = int(random() % 60); i > 0; --i)
                start.append(title());
            QList<Edit> edits;
            // Every tenth round gets up to 400 edits, and the other rounds up to 40.
            for (int i = int(random() % (round % 10 == 0 ? 400 : 40)); i > 0; --i)
                edits.append(random() % 2 ? added(title()) : deleted(title()));
            EntryList inTurn, batch;
            QVERIFY(inTurn.AddEntries(start));
            QVERIFY(batch.AddEntries(start));
            for (const Edit &edit : std::as_const(edits)) {
                // A delete removes a title only where IndexOf finds it, which mirrors how the
                // replay skips deletes of absent titles.
                if (edit.kind == Edit::Added)
                    QVERIFY(inTurn.AddEntry(edit.title));
                else if (const auto at = inTurn.IndexOf(edit.title))
                    QVERIFY(inTurn.RemoveEntry(*at));
            }
            QList<Edit> difference;
            QCOMPARE(ReplayEdits(batch, edits, &difference), 0);
            QCOMPARE(batch.Entries(), inTurn.Entries());
            // What it reports the replay came to is the lists' difference, and
            // turns the list as it was into the list as it is (titles equal but
            // for case may stand in another order among themselves).
            const auto sorted = [](QList<Edit> list) {
                // The edits are sorted by kind and then by title, so the comparison ignores the
                // order in which they were reported.
                std::sort(list.begin(), list.end(), [](const Edit &a, const Edit &b) {
                    return std::tie(a.kind, a.title) < std::tie(b.kind, b.title);
                });
                return list;
            };
            QCOMPARE(sorted(difference), sorted(ListDifference(start, inTurn.Entries())));
            EntryList again;
            QVERIFY(again.AddEntries(start));
            QCOMPARE(ReplayEdits(again, difference), 0);
            QStringList replayed = again.Entries(), expected = inTurn.Entries();
            replayed.sort();
            expected.sort();
            QCOMPARE(replayed, expected);
        }
    }

    // Titles that no longer fit a full list are counted, and are not in what
    // the replay reports it came to.
    void shouldReplayOntoAFullList()
    {
        QStringList full;
        // This loop builds MaxEntries − 1 titles, which leaves room for exactly one more.
        for (int i = 1; i < EntryList::MaxEntries; ++i)
            full.append(QStringLiteral("title %1").arg(i));
        EntryList list;
        QVERIFY(list.AddEntries(full)); // room for one more
        QList<Edit> difference;
        // Trace: adding b fills the list, deleting title 7 frees one place, and adding a fills it
        // again. That leaves c out, so the count is 1. In the reported difference the deletion
        // comes first.
        QCOMPARE(ReplayEdits(list, {added("b"), deleted("title 7"), added("a"), added("c")}, &difference), 1);
        QCOMPARE(list.EntryCount(), EntryList::MaxEntries);
        QCOMPARE(difference, (QList<Edit>{deleted("title 7"), added("b"), added("a")}));
        QVERIFY(!list.IndexOf("c"));
        // Only adds, none of which fits.
        QCOMPARE(ReplayEdits(list, {added("d"), added("e")}, &difference), 2);
        QVERIFY(difference.isEmpty());
        QCOMPARE(list.EntryCount(), EntryList::MaxEntries);
    }

    void shouldTurnOneListIntoAnotherByItsDifference()
    {
        // The difference deletes one b and d and adds one c and e. The a present on both sides is
        // untouched even though its position changes.
        const QStringList from{"a", "b", "b", "c", "d"}, to{"b", "c", "c", "e", "a"};
        EntryList list;
        QVERIFY(list.AddEntries(from));
        QCOMPARE(ReplayEdits(list, ListDifference(from, to)), 0);
        EntryList expected;
        QVERIFY(expected.AddEntries(to));
        // The expected entries come from an EntryList built from `to`, so the comparison uses the
        // order that EntryList keeps.
        QCOMPARE(list.Entries(), expected.Entries());
    }
};

// This runs the suite without a GUI application. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestListMerge)
#include "tst_listmerge.moc"
