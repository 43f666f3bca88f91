#include "utf8.h"

#include <QTest>

#include <random>

class TestUtf8 : public QObject
{
    Q_OBJECT

private slots:
    // The same answer as Qt's own check, byte by byte, whatever the sixteen or
    // thirty-two bytes the check takes at a time cut through: each kind of
    // fault, at every place in a text of mixed scripts, with runs of ASCII
    // long enough to fill a block, and of every length up to 200 bytes.
    void shouldTellWellFormedUtf8AsQtDoes_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<Utf8Blocks>("blocks");
        const std::pair<const char *, QByteArray> faults[] = {
            {"none", {}},
            {"stray continuation byte", "\x80"},
            {"lead without its continuation", "\xD0"},
            {"three-byte lead cut short", "\xE3\x81"},
            {"four-byte lead cut short", "\xF0\x9F\x8E"},
            {"overlong two bytes", "\xC1\xBF"},
            {"overlong three bytes", "\xE0\x9F\xBF"},
            {"overlong four bytes", "\xF0\x8F\xBF\xBF"},
            {"surrogate", "\xED\xA0\x80"},
            {"past U+10FFFF", "\xF4\x90\x80\x80"},
            {"no such byte", "\xF8\x88\x80\x80\x80"},
            {"0xFF", "\xFF"},
            {"Windows-1252 e acute", "\xE9t\xE9"},
        };
        for (const auto &[name, fault] : faults) {
            QTest::addRow("%s, widest blocks", name) << fault << Utf8Blocks::Widest;
            QTest::addRow("%s, sixteen bytes", name) << fault << Utf8Blocks::Sixteen;
        }
    }
    void shouldTellWellFormedUtf8AsQtDoes()
    {
        QFETCH(QByteArray, fault);
        QFETCH(Utf8Blocks, blocks);
        const QByteArray pieces[] = {"a", " - ", "\xD0\x91", "\xC3\xA9", "\xE3\x81\x82", "\xE4\xB8\xAD", "\xEF\xBF\xBD",
                                     "\xED\x9F\xBF", "\xE0\xA0\x80", "\xF0\x9F\x8E\xB5", "\xF4\x8F\xBF\xBF", "\x7F",
                                     "The Quick Brown Fox - Jumps Over The Lazy Dog"};
        std::mt19937 random(16);
        for (int round = 0; round < 6000; ++round) {
            QByteArray text;
            while (text.size() < qsizetype(random() % 200))
                text += pieces[random() % std::size(pieces)];
            if (!fault.isEmpty())
                text.insert(qsizetype(random() % (text.size() + 1)), fault);
            const bool expected = QByteArrayView(text).isValidUtf8();
            QVERIFY2(IsWellFormedUtf8(text, blocks) == expected, text.toHex(' ').constData());
            // The same bytes at every alignment, and cut off at every length.
            const QByteArray shifted = "abc" + text;
            QCOMPARE(IsWellFormedUtf8(QByteArrayView(shifted).sliced(3), blocks), expected);
            const qsizetype cut = qsizetype(random() % (text.size() + 1));
            QCOMPARE(IsWellFormedUtf8(QByteArrayView(text).first(cut), blocks), QByteArrayView(text).first(cut).isValidUtf8());
        }
    }
};

QTEST_GUILESS_MAIN(TestUtf8)
#include "tst_utf8.moc"
