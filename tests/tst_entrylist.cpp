#include "entrylist.h"

#include <QRandomGenerator>
#include <QTest>

class TestEntryList : public QObject
{
    Q_OBJECT

private:
    static EntryList english() { return EntryList(QLocale(QLocale::English, QLocale::UnitedStates)); }

    static EntryList filled(qsizetype count)
    {
        EntryList list = english();
        QStringList texts;
        for (qsizetype i = 0; i < count; ++i)
            texts.append(QStringLiteral("title %1").arg(i, 5, 10, QLatin1Char('0')));
        [&] { QVERIFY(list.AddEntries(texts)); }();
        return list;
    }

private slots:
    void shouldKeepAddedEntriesInCaseBlindOrder_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("mixed case") << QStringList{"beta", "Alpha", "gamma"} << QStringList{"Alpha", "beta", "gamma"};
        QTest::newRow("empty first") << QStringList{"b", "", "a"} << QStringList{"", "a", "b"};
        QTest::newRow("duplicates side by side") << QStringList{"b", "a", "b", "c"} << QStringList{"a", "b", "b", "c"};
        QTest::newRow("equals keep the order added") << QStringList{"abc", "ABC", "b", "Abc"}
                                                     << QStringList{"abc", "ABC", "Abc", "b"};
        QTest::newRow("accented beside base letter") << QStringList{"Zappa", "Édith Piaf", "Eagles", "éclair"}
                                                     << QStringList{"Eagles", "éclair", "Édith Piaf", "Zappa"};
        QTest::newRow("accented capitals equal in case") << QStringList{"école", "ÉCOLE", "Ecole"}
                                                         << QStringList{"Ecole", "école", "ÉCOLE"};
        QTest::newRow("cyrillic") << QStringList{"ящик", "Арбуз", "борщ"} << QStringList{"Арбуз", "борщ", "ящик"};
        QTest::newRow("greek case") << QStringList{"ωμέγα", "Άλφα", "βήτα"} << QStringList{"Άλφα", "βήτα", "ωμέγα"};
    }
    void shouldKeepAddedEntriesInCaseBlindOrder()
    {
        QFETCH(QStringList, added);
        QFETCH(QStringList, expected);
        EntryList oneByOne = english();
        for (const QString &text : added)
            QVERIFY(oneByOne.AddEntry(text));
        QCOMPARE(oneByOne.Entries(), expected);
        QCOMPARE(oneByOne.EntryCount(), expected.size());

        EntryList atOnce = english();
        QVERIFY(atOnce.AddEntries(added));
        QCOMPARE(atOnce.Entries(), expected);
    }

    void shouldCollateCaseBlindEvenUnderTheCLocale()
    {
        QLocale::setDefault(QLocale::c());
        EntryList list;
        QLocale::setDefault(QLocale::system());
        for (const char *text : {"b", "C", "a", "B"})
            QVERIFY(list.AddEntry(text));
        QCOMPARE(list.Entries(), (QStringList{"a", "b", "B", "C"}));
    }

    void shouldAddManyAsIfOneByOne()
    {
        // Short texts over a tiny alphabet give many equal and near-equal entries.
        QRandomGenerator random(20261212);
        const QString alphabet = QStringLiteral("aAbBéÉ -,");
        EntryList held = english();
        for (int round = 0; round < 20; ++round) {
            QStringList batch;
            for (int i = 0; i < 50; ++i) {
                QString text;
                for (int n = random.bounded(4); n > 0; --n)
                    text += alphabet.at(random.bounded(alphabet.size()));
                batch.append(text);
            }
            EntryList expected = held;
            for (const QString &text : std::as_const(batch))
                QVERIFY(expected.AddEntry(text));
            QVERIFY(held.AddEntries(batch));
            QCOMPARE(held.Entries(), expected.Entries());
        }
    }

    void shouldRefuseLineBreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("LF") << "Artist\nSong";
        QTest::newRow("CR") << "Artist\rSong";
        QTest::newRow("CR LF at end") << "Artist - Song\r\n";
        QTest::newRow("NUL, which would make the file binary") << QString::fromUtf16(u"a\0b", 3);
    }
    void shouldRefuseLineBreaks()
    {
        QFETCH(QString, text);
        EntryList list = english();
        QVERIFY(list.AddEntry("kept"));
        QVERIFY(!list.AddEntry(text));
        QVERIFY(!list.AddEntries({"fine", text}));
        QCOMPARE(list.Entries(), QStringList{"kept"});
    }

    void shouldRefuseTheEntryPastTheLast()
    {
        EntryList list = filled(EntryList::MaxEntries - 1);
        QVERIFY(!list.AddEntries({"a", "b"}));
        QCOMPARE(list.EntryCount(), EntryList::MaxEntries - 1);
        QVERIFY(list.AddEntry("a"));
        QCOMPARE(list.EntryCount(), EntryList::MaxEntries);
        QVERIFY(!list.AddEntry("b"));
        QVERIFY(!list.PlaceFor("b"));
        QCOMPARE(list.EntryCount(), EntryList::MaxEntries);
        QCOMPARE(list.EntryAt(0)->toString(), "a");
        QCOMPARE(list.EntryAt(EntryList::MaxEntries - 1)->toString(), "title 32765");
    }

    void shouldRejectIndexesOutsideTheList_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("index");
        QTest::newRow("-1 on empty") << 0 << -1;
        QTest::newRow("0 on empty") << 0 << 0;
        QTest::newRow("-1 on three") << 3 << -1;
        QTest::newRow("count on three") << 3 << 3;
        QTest::newRow("-2 on three") << 3 << -2;
        QTest::newRow("count on full") << int(EntryList::MaxEntries) << int(EntryList::MaxEntries);
    }
    void shouldRejectIndexesOutsideTheList()
    {
        QFETCH(int, size);
        QFETCH(int, index);
        EntryList list = filled(size);
        const QStringList before = list.Entries();
        QVERIFY(!list.RemoveEntry(qint16(index)));
        QVERIFY(!list.EntryAt(qint16(index)));
        QVERIFY(!list.SetCurrentIndex(qint16(index)) || index == -1);
        QCOMPARE(list.Entries(), before);
        QCOMPARE(list.EntryCount(), size);
    }

    void shouldRemoveTheEntryAtAnIndex()
    {
        EntryList list = english();
        QCOMPARE(list.EntryCount(), 0);
        QVERIFY(list.AddEntries({"c", "a", "b"}));
        QVERIFY(list.RemoveEntry(1));
        QCOMPARE(list.Entries(), (QStringList{"a", "c"}));
        QVERIFY(list.RemoveEntry(1));
        QVERIFY(list.RemoveEntry(0));
        QCOMPARE(list.EntryCount(), 0);
    }

    void shouldKeepTheSameEntryCurrent()
    {
        EntryList list = english();
        QCOMPARE(list.CurrentIndex(), -1);
        QVERIFY(list.AddEntries({"b", "d", "f"}));
        QVERIFY(list.SetCurrentIndex(1));
        QVERIFY(list.AddEntry("a"));   // before the current entry
        QVERIFY(list.AddEntry("e"));   // after it
        QCOMPARE(list.EntryAt(list.CurrentIndex())->toString(), "d");
        QVERIFY(list.AddEntries({"c", "a", "z"}));
        QCOMPARE(list.EntryAt(list.CurrentIndex())->toString(), "d");
        QVERIFY(list.RemoveEntry(0));
        QCOMPARE(list.EntryAt(list.CurrentIndex())->toString(), "d");
        QVERIFY(list.RemoveEntry(list.CurrentIndex()));
        QCOMPARE(list.CurrentIndex(), -1);
    }
};

QTEST_GUILESS_MAIN(TestEntryList)
#include "tst_entrylist.moc"
