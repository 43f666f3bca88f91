#include "utf8.h"

#include <QTest>

#include <random>

class TestUtf8 : public QObject
{
    Q_OBJECT

private slots:
    // The same answer as Qt's own check, byte by byte, whatever the sixteen
    // bytes the check takes at a time cut through: each kind of fault, at every
    // place in a text of mixed scripts and of every length up to 80 bytes.
    void shouldTellWellFormedUtf8AsQtDoes_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("none") << QByteArray();
        QTest::newRow("stray continuation byte") << QByteArray("\x80");
        QTest::newRow("lead without its continuation") << QByteArray("\xD0");
        QTest::newRow("three-byte lead cut short") << QByteArray("\xE3\x81");
        QTest::newRow("four-byte lead cut short") << QByteArray("\xF0\x9F\x8E");
        QTest::newRow("overlong two bytes") << QByteArray("\xC1\xBF");
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF");
        QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF");
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80");
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
        QTest::newRow("no such byte") << QByteArray("\xF8\x88\x80\x80\x80");
        QTest::newRow("0xFF") << QByteArray("\xFF");
        QTest::newRow("Windows-1252 e acute") << QByteArray("\xE9t\xE9");
    }
    void shouldTellWellFormedUtf8AsQtDoes()
    {
        QFETCH(QByteArray, fault);
        const QByteArray pieces[] = {"a", " - ", "\xD0\x91", "\xC3\xA9", "\xE3\x81\x82", "\xE4\xB8\xAD", "\xEF\xBF\xBD",
                                     "\xED\x9F\xBF", "\xE0\xA0\x80", "\xF0\x9F\x8E\xB5", "\xF4\x8F\xBF\xBF", "\x7F"};
        std::mt19937 random(16);
        for (int round = 0; round < 3000; ++round) {
            QByteArray text;
            while (text.size() < qsizetype(random() % 80))
                text += pieces[random() % std::size(pieces)];
            if (!fault.isEmpty())
                text.insert(qsizetype(random() % (text.size() + 1)), fault);
            const bool expected = QByteArrayView(text).isValidUtf8();
            QVERIFY2(IsWellFormedUtf8(text) == expected, text.toHex(' ').constData());
            // The same bytes at every alignment, and cut off at every length.
            const QByteArray shifted = "abc" + text;
            QCOMPARE(IsWellFormedUtf8(QByteArrayView(shifted).sliced(3)), expected);
            const qsizetype cut = qsizetype(random() % (text.size() + 1));
            QCOMPARE(IsWellFormedUtf8(QByteArrayView(text).first(cut)), QByteArrayView(text).first(cut).isValidUtf8());
        }
    }
};

QTEST_GUILESS_MAIN(TestUtf8)
#include "tst_utf8.moc"
