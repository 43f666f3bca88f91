/*
 * Checks JpegTopLeft against Qt's own decoder. For each size, the image it returns must equal the
 * same top-left rectangle cut from the whole picture as Qt decodes it in RGB32. For unreadable
 * data, a size past the picture's 1152 by 864, or an empty size, it must return a null image.
 */
#include "picture.h"

#include <QFile>
#include <QTest>

namespace {

QByteArray resource(const QString &name)
{
    QFile file(name);
    // Gives an empty array when the resource cannot be opened, so a missing file shows up as a
    // failed size check rather than a crash.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestPicture : public QObject
{
    Q_OBJECT

private slots:
    void shouldDecodeTheCornerAsQtDecodesTheWhole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("the window's client area") << QSize(455, 498);
        QTest::newRow("one pixel") << QSize(1, 1);
        // Neither side is a multiple of 8, so the corner ends part-way through JPEG's 8-pixel
        // blocks.
        QTest::newRow("not whole blocks") << QSize(17, 9);
        QTest::newRow("the whole picture") << QSize(1152, 864);
    }
    void shouldDecodeTheCornerAsQtDecodesTheWhole()
    {
        QFETCH(QSize, size);
        const QByteArray jpeg = resource(":/background.jpg");
        // Converted to RGB32 because QImage equality also compares formats, so the corner must
        // come back in that format.
        const QImage whole = QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
        QCOMPARE(whole.size(), QSize(1152, 864));
        const QImage corner = JpegTopLeft(jpeg, size);
        QCOMPARE(corner.size(), size);
        QCOMPARE(corner, whole.copy(QRect(QPoint(0, 0), size)));
    }

    void shouldGiveNothingForWhatItCannotDecode_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QSize>("size");
        const QByteArray jpeg = resource(":/background.jpg");
        QTest::newRow("no data") << QByteArray() << QSize(1, 1);
        QTest::newRow("a PNG picture") << resource(":/icon-32.png") << QSize(1, 1);
        QTest::newRow("only the start of the header") << jpeg.left(64) << QSize(1, 1);
        QTest::newRow("wider than the picture") << jpeg << QSize(1153, 1);
        QTest::newRow("taller than the picture") << jpeg << QSize(1, 865);
        QTest::newRow("an empty size") << jpeg << QSize(0, 0);
    }
    void shouldGiveNothingForWhatItCannotDecode()
    {
        QFETCH(QByteArray, data);
        QFETCH(QSize, size);
        QVERIFY(JpegTopLeft(data, size).isNull());
    }
};

QTEST_GUILESS_MAIN(TestPicture)
#include "tst_picture.moc"
