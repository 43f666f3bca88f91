#include "utf8.h"

#include <QTest>

#include <cstring>
#include <memory>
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

    // Every character there is, decoded back from Qt's encoding of it, by both
    // forms of the decoder.
    void shouldDecodeEveryCharacterAsQtEncodesIt()
    {
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue; // surrogates, which UTF-8 has no form for
            const QChar units[2] = {QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))};
            const QByteArray bytes = QChar::requiresSurrogates(c) ? QString(units, 2).toUtf8()
                                                                   : QString(QChar(char16_t(c))).toUtf8();
            const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
            char32_t code = 0;
            int length = 0;
            if (DecodeUtf8(p, p + bytes.size(), code) != bytes.size() || code != c
                || DecodeWellFormedUtf8(p, length) != c || length != bytes.size())
                QFAIL(qPrintable(QStringLiteral("U+%1").arg(quint32(c), 4, 16, QLatin1Char('0'))));
        }
    }

    // No character where the bytes are not UTF-8, and never a read past the end.
    void shouldFindNoCharacterInAFault_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("stray continuation byte") << QByteArray("\x80");
        QTest::newRow("lead at the end") << QByteArray("\xD0");
        QTest::newRow("lead before ASCII") << QByteArray("\xD0" "A");
        QTest::newRow("four-byte lead cut short") << QByteArray("\xF0\x9F\x8E");
        QTest::newRow("overlong two bytes") << QByteArray("\xC1\xBF");
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF");
        QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF");
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80");
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
        QTest::newRow("0xFF") << QByteArray("\xFF");
    }
    void shouldFindNoCharacterInAFault()
    {
        QFETCH(QByteArray, bytes);
        // Only the bytes given, on the heap, so that a read past them is caught.
        const auto copy = std::make_unique<uchar[]>(size_t(bytes.size()));
        std::memcpy(copy.get(), bytes.constData(), size_t(bytes.size()));
        char32_t code;
        QCOMPARE(DecodeUtf8(copy.get(), copy.get() + bytes.size(), code), 0);
    }
};

QTEST_GUILESS_MAIN(TestUtf8)
#include "tst_utf8.moc"
