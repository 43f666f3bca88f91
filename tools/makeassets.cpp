// Draws Songrove's assets, the same pixels every run:
//   background.jpg  1152 x 864, mountains rising out of clouds; the window shows its top-left corner
//   icon-16.png, icon-32.png, songrove.ico  a spiral-bound notepad in the 16 standard colours
//   icon-48.png to icon-256.png  the same notepad for desktop menus and software centres
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <cstdio>

namespace {

// Heights along a ridge by midpoint displacement: a jagged, mountain-like line.
QList<double> ridge(QRandomGenerator &random, int points, double roughness)
{
    // Midpoint displacement: both ends stay 0, and each pass sets the point halfway between two
    // known ones to their mean plus noise of at most ±spread/2, with spread shrinking by roughness
    // each pass. With 257 points the steps run 256, 128 and so on down to 2, so every interior
    // point is set.
    QList<double> height(points, 0.0);
    double spread = 2.0;
    for (int step = points - 1; step > 1; step /= 2, spread *= roughness)
        for (int i = step / 2; i < points - 1; i += step)
            height[i] = (height[i - step / 2] + height[i + step / 2]) / 2 + (random.generateDouble() - 0.5) * spread;
    return height;
}

// A range of pointed peaks, each a steep triangle, roughened along its edge.
void drawMountains(QPainter &p, QRandomGenerator &random, double baseY, double peak, int peaks, QColor rock, QColor snow)
{
    // Each peak is a tent that falls by slope pixels per pixel of x, and the outline takes the
    // highest tent at each x, never below 0. A peak at x 300, 200 high, with slope 1, gives 100 at
    // x 400.
    const int width = p.device()->width();
    struct Peak { double x, height, slope; };
    QList<Peak> range;
    for (int i = 0; i < peaks; ++i)
        range.append({random.generateDouble() * width, peak * (0.55 + 0.45 * random.generateDouble()),
                      0.7 + 0.6 * random.generateDouble()});
    const QList<double> rough = ridge(random, 257, 0.6);
    // The path starts at the bottom-left corner and ends at the bottom-right, so the closed path
    // fills everything under the ridge and hides what was drawn behind it.
    QPainterPath path(QPointF(0, p.device()->height()));
    double top = baseY;
    for (int i = 0; i < rough.size(); ++i) {
        const double x = double(width) * i / (rough.size() - 1);
        double height = 0;
        for (const Peak &m : range)
            height = std::max(height, m.height - std::abs(x - m.x) * m.slope);
        const double y = baseY - height - rough[i] * 28;
        // The smallest y is the highest summit, which is where the snow of the gradient starts.
        top = std::min(top, y);
        path.lineTo(QPointF(x, y));
    }
    path.lineTo(QPointF(width, p.device()->height()));
    path.closeSubpath();
    // Below baseY the gradient pads with its last stop, so the foot of the range is plain rock.
    QLinearGradient fill(0, top, 0, baseY);
    fill.setColorAt(0.0, snow);
    fill.setColorAt(0.18, snow.darker(112));
    fill.setColorAt(0.3, rock.lighter(125));
    fill.setColorAt(1.0, rock);
    p.fillPath(path, fill);
}

void drawClouds(QPainter &p, QRandomGenerator &random, double y, double depth, int count, int alpha)
{
    const int width = p.device()->width();
    for (int i = 0; i < count; ++i) {
        // Centres run from 100 pixels left of the image to about 100 past its right edge, and
        // radii run from 40 to 129.
        const QPointF centre(random.bounded(width + 200) - 100, y + random.generateDouble() * depth);
        const double radius = 40 + random.bounded(90);
        QRadialGradient puff(centre, radius);
        puff.setColorAt(0.0, QColor(255, 255, 255, alpha));
        puff.setColorAt(0.6, QColor(240, 244, 250, alpha * 2 / 3));
        puff.setColorAt(1.0, QColor(235, 240, 248, 0));
        p.setBrush(puff);
        p.setPen(Qt::NoPen);
        // Outside its radius the gradient pads with its transparent last stop, so the wide ellipse
        // shows as a soft circle cut flat at 0.7 of its radius above and below.
        p.drawEllipse(centre, radius * 1.8, radius * 0.7);
    }
}

QImage background()
{
    QImage image(1152, 864, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 520);
    sky.setColorAt(0.0, QColor(22, 40, 92));
    sky.setColorAt(0.55, QColor(88, 128, 190));
    sky.setColorAt(1.0, QColor(236, 196, 160));
    p.fillRect(image.rect(), sky);

    // Every layer draws in turn from this one seeded generator, which keeps each run identical.
    // Changing the order of the calls, a count or a number of peaks changes every layer drawn
    // after it.
    QRandomGenerator random(455498);
    drawMountains(p, random, 420, 330, 7, QColor(96, 108, 140), QColor(250, 250, 255));
    drawClouds(p, random, 370, 70, 30, 110);
    drawMountains(p, random, 560, 300, 6, QColor(60, 68, 96), QColor(238, 242, 250));
    drawClouds(p, random, 500, 80, 40, 140);
    drawMountains(p, random, 720, 240, 5, QColor(36, 42, 60), QColor(214, 222, 236));
    drawClouds(p, random, 660, 220, 90, 180);
    return image;
}

// The 16 standard colours of a 4-bit icon.
const QList<QRgb> Palette{
    qRgb(0, 0, 0),     qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),   qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0), qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),   qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
enum Colour { Black = 0, Olive = 3, Navy = 4, Silver = 7, Grey = 8, Yellow = 11, White = 15 };

// A notepad at any size: yellow cover, white page with ruled lines, a spiral on top.
// Returns palette indexes, with -1 where the icon is transparent.
QList<int> notepad(int size)
{
    // -1 is transparent, and later boxes overwrite earlier ones.
    QList<int> pixels(size * size, -1);
    const auto set = [&](int x, int y, int colour) { if (x >= 0 && y >= 0 && x < size && y < size) pixels[y * size + x] = colour; };
    const auto box = [&](int x0, int y0, int x1, int y1, int colour) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                set(x, y, colour);
    };
    // At 48, s is 3 and the drawing spans all 48 pixels.
    const int s = size / 16; // 1 at 16 pixels, 2 at 32
    box(1 * s, 2 * s, 14 * s + s - 1, 15 * s + s - 1, Olive);                  // cover's edge
    // This box is inset by one pixel, not by s, so the olive edge is one pixel wide at every size.
    box(1 * s + 1, 2 * s + 1, 14 * s + s - 2, 15 * s + s - 2, Yellow);          // cover
    box(3 * s, 4 * s, 13 * s + s - 1, 14 * s + s - 1, White);                   // page
    // Each line is s/2 + 1 rows thick: one row at 16, two at 32.
    for (int y = 6 * s; y <= 13 * s; y += 2 * s)                                // ruled lines
        box(4 * s, y, 12 * s + s - 1, y + s / 2, Silver);
    box(3 * s, 4 * s, 3 * s + s - 1, 14 * s + s - 1, White);
    // Six rings, each s wide: grey down to row 4s - 1, black in the top s rows, with a navy pixel
    // to the right of the ring's foot.
    for (int x = 2 * s; x <= 13 * s; x += 2 * s) {                             // spiral rings
        box(x, 0, x + s - 1, 3 * s + s - 1, Grey);
        box(x, 0, x + s - 1, s - 1, Black);
        set(x + s, 3 * s + s - 1, Navy);
    }
    return pixels;
}

QImage toImage(const QList<int> &pixels, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int colour = pixels[y * size + x];
            image.setPixel(x, y, colour < 0 ? qRgba(0, 0, 0, 0) : Palette[colour]);
        }
    return image;
}

// One 4-bit image of an .ico: header, palette, colour rows and transparency mask, bottom-up.
QByteArray icoImage(const QList<int> &pixels, int size)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // Rows are padded to 4 bytes. At 16 pixels a colour row takes 8 bytes (two pixels a byte) and
    // a mask row 4, giving 192 bytes of pixel data. At 32 they take 16 and 4, giving 640 bytes.
    const int colourRow = (size / 2 + 3) / 4 * 4;
    const int maskRow = (size / 8 + 3) / 4 * 4;
    // An .ico image starts with a 40-byte bitmap header. Its height counts both the colour rows
    // and the mask, hence twice the size. Then come 1 plane, 4 bits a pixel, no compression and 16
    // colours.
    out << quint32(40) << qint32(size) << qint32(size * 2) << quint16(1) << quint16(4) << quint32(0)
        << quint32((colourRow + maskRow) * size) << qint32(0) << qint32(0) << quint32(16) << quint32(0);
    for (QRgb c : Palette)
        out << quint8(qBlue(c)) << quint8(qGreen(c)) << quint8(qRed(c)) << quint8(0);
    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(colourRow, '\0');
        for (int x = 0; x < size; ++x)
            row[x / 2] = char(row[x / 2] | (std::max(pixels[y * size + x], 0) << (x % 2 ? 0 : 4)));
        out.writeRawData(row.constData(), row.size());
    }
    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(maskRow, '\0');
        for (int x = 0; x < size; ++x)
            if (pixels[y * size + x] < 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        out.writeRawData(row.constData(), row.size());
    }
    return bytes;
}

bool writeIco(const QString &fileName, const QList<int> &sizes)
{
    QByteArray images;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // The icon directory holds reserved 0, type 1 for an icon and the image count. Each image then
    // gets a 16-byte entry, so pixel data begins at 6 + 16 × count. With {32, 16} the 32-pixel
    // image (744 bytes) starts at 38 and the 16-pixel one (296 bytes) at 782.
    out << quint16(0) << quint16(1) << quint16(sizes.size());
    quint32 offset = 6 + 16 * sizes.size();
    for (int size : sizes) {
        const QByteArray image = icoImage(notepad(size), size);
        out << quint8(size) << quint8(size) << quint8(16) << quint8(0) << quint16(1) << quint16(4)
            << quint32(image.size()) << quint32(offset);
        offset += image.size();
        images += image;
    }
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes + images) == bytes.size() + images.size();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    // The && chain stops at the first failure: nothing after it is written, and the program exits
    // with 1.
    bool ok = background().save(dir.filePath("background.jpg"), "JPEG", 90)
              && writeIco(dir.filePath("songrove.ico"), {32, 16});
    // 16 and 32 for the window; the larger ones for menus and software centres.
    for (int size : {16, 32, 48, 64, 128, 256})
        ok = ok && toImage(notepad(size), size).save(dir.filePath(QStringLiteral("icon-%1.png").arg(size)));
    if (!ok)
        std::fprintf(stderr, "could not write the assets into %s\n", qPrintable(dir.absolutePath()));
    return ok ? 0 : 1;
}
