#include "listmerge.h"

#include <QTest>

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
        QTest::newRow("added by them") << ab << ab << QStringList{"a", "t", "b"} << QStringList{"a", "b", "t"};
        QTest::newRow("added on both sides") << ab << QStringList{"a", "b", "m"} << QStringList{"t", "a", "b"}
                                             << QStringList{"a", "b", "m", "t"};
        QTest::newRow("same title added on both sides") << ab << QStringList{"a", "b", "x"}
                                                        << QStringList{"a", "b", "x"} << QStringList{"a", "b", "x", "x"};
        QTest::newRow("deleted by me") << ab << QStringList{"b"} << ab << QStringList{"b"};
        QTest::newRow("deleted by them") << ab << ab << QStringList{"a"} << QStringList{"a"};
        QTest::newRow("same title deleted on both sides") << ab << QStringList{"b"} << QStringList{"b"}
                                                          << QStringList{"b"};
        QTest::newRow("deleted by them, added by me") << ab << QStringList{"a", "b", "m"} << QStringList{"b"}
                                                      << QStringList{"b", "m"};
        QTest::newRow("one of two copies deleted by them") << QStringList{"a", "a", "b"} << QStringList{"a", "a", "b"}
                                                           << QStringList{"a", "b"} << QStringList{"a", "b"};
        QTest::newRow("a copy deleted by them, one added by me") << QStringList{"a", "a"} << QStringList{"a", "a", "a"}
                                                                 << QStringList{"a"} << QStringList{"a", "a"};
        QTest::newRow("empty base: two new files") << QStringList{} << QStringList{"m", "a"} << QStringList{"a", "t"}
                                                   << QStringList{"m", "a", "a", "t"};
        QTest::newRow("file emptied by them") << ab << QStringList{"a", "b", "m"} << QStringList{}
                                              << QStringList{"m"};
        QTest::newRow("titles compare exactly") << QStringList{"Abba"} << QStringList{"Abba"} << QStringList{"ABBA"}
                                                << QStringList{"ABBA"};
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
};

QTEST_GUILESS_MAIN(TestListMerge)
#include "tst_listmerge.moc"
