// The Windows build carries the window's pictures as PNG renderings and the
// program icon as an .ico, since it has no SVG renderer. They must be what the
// SVG sources draw; after changing a picture, regenerate them with
//   build/data/qv58_render_windows_images app/icons/rendered
#include "RenderingMatch.h"

#include "app/ActionImages.h"
#include "data/IconFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Committed PNG renderings, looked up in the source tree rather than in the build.
const QDir RenderedDir(QStringLiteral(QV58_SOURCE_DIR "/app/icons/rendered"));

QByteArray readCommitted(const QString &fileName)
{
    QFile file(RenderedDir.filePath(fileName));
    // A missing or unreadable file gives an empty array, which QImage::fromData turns into a null
    // image for the callers' null checks.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Encodes in memory, so the icon file tests need no files on disk.
QByteArray pngOf(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QImage square(int side, QColor colour)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Reads a little-endian 32-bit value at byte offset at: bytes 10 00 00 00 give 16. It is used for
// the size and offset fields of ICO directory entries.
quint32 le32(const QByteArray &bytes, int at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16 |
           quint32(quint8(bytes[at + 3])) << 24;
}

} // namespace

// Every picture at every size it is rendered in needs a committed PNG that matches what its source
// draws here. The directory must also hold no other PNG.
TEST(RenderedImagesTest, EveryRenderingMatchesItsSource)
{
    QStringList expected;
    for (const QString &name : pictureNames())
        for (int size : renderedPictureSizes(name)) {
            const QString fileName = renderedPictureFileName(name, size);
            SCOPED_TRACE(fileName.toStdString());
            expected << fileName;
            const QImage committed = QImage::fromData(readCommitted(fileName), "PNG");
            ASSERT_FALSE(committed.isNull()) << "missing or unreadable: regenerate the renderings";
            const QString mismatch = renderingMismatch(committed, renderPicture(name, size));
            EXPECT_TRUE(mismatch.isEmpty()) << "stale: regenerate the renderings: " << mismatch.toStdString();
        }
    // Nothing left over from a picture or size no longer drawn.
    QStringList present = RenderedDir.entryList({QStringLiteral("*.png")}, QDir::Files);
    // Both lists are sorted, so the order in which the directory is listed does not matter.
    present.sort();
    expected.sort();
    EXPECT_EQ(present, expected);
}

// Each committed rendering, changed as another machine's rounding would change
// it and as a changed picture would, against what its source draws here.
TEST(RenderedImagesTest, RoundingPassesAChangedPictureFails)
{
    using Pixels = std::function<void(int x, int y, QRgb &pixel)>;
    // The picture as drawn (alpha premultiplied), each pixel changed by change.
    const auto eachPixel = [](const Pixels &change) {
        // Converts to premultiplied ARGB and edits each pixel in place through its scan line.
        return [change](const QImage &picture) {
            QImage image = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    change(x, y, reinterpret_cast<QRgb *>(image.scanLine(y))[x]);
            return image;
        };
    };
    // Moves a channel by levels, downward if going upward would pass 255: 250 nudged by 16 becomes
    // 234, and 100 becomes 116.
    const auto nudged = [](int channel, int levels) { return channel + (channel + levels > 255 ? -levels : levels); };
    // Each case changes the committed picture, and says whether it must still match the fresh
    // drawing.
    const struct
    {
        const char *what;
        std::function<QImage(const QImage &)> change;
        bool matches;
    } cases[] = {
        {"unchanged", [](const QImage &picture) { return picture; }, true},
        {"alpha divided out rounding down instead of to nearest, as another processor's code may",
         [](const QImage &picture) {
             // Undoes premultiplication by truncating integer division: red 100 at alpha 128
             // becomes 25500/128 = 199. Alpha 0 becomes fully transparent black.
             QImage straight(picture.size(), QImage::Format_ARGB32);
             const QImage drawn = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
             for (int y = 0; y < drawn.height(); ++y)
                 for (int x = 0; x < drawn.width(); ++x) {
                     const QRgb p = drawn.pixel(x, y);
                     const int a = qAlpha(p);
                     straight.setPixel(x, y, a == 0 ? 0u : qRgba(qRed(p) * 255 / a, qGreen(p) * 255 / a,
                                                                  qBlue(p) * 255 / a, a));
                 }
             return straight;
         },
         true},
        {"every pixel a level off", eachPixel([&](int, int, QRgb &p) {
             // Only pixels that are not fully transparent are nudged, by the rounding allowance.
             if (qAlpha(p) > 0)
                 p = qRgba(nudged(qRed(p), RoundingLevels), nudged(qGreen(p), RoundingLevels),
                           nudged(qBlue(p), RoundingLevels), qAlpha(p));
         }),
         true},
        {"every channel of every 25th pixel off by the most allowed", eachPixel([&](int x, int y, QRgb &p) {
             // Picks one pixel in 25, with each row's picks shifted by 7 so they don't line up in
             // columns; each picked pixel gets the largest single-channel difference allowed.
             if ((y * 7 + x) % 25 == 0)
                 p = qRgba(nudged(qRed(p), MaxChannelLevels), nudged(qGreen(p), MaxChannelLevels),
                           nudged(qBlue(p), MaxChannelLevels), qAlpha(p));
         }),
         true},
        {"a block of 3 x 3 pixels painted over",
         [](const QImage &picture) {
             QImage image = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
             // A magenta 3×3 block around the centre: a local change larger than rounding.
             QPainter(&image).fillRect(image.width() / 2 - 1, image.height() / 2 - 1, 3, 3, QColor(255, 0, 255));
             return image;
         },
         false},
        {"one pixel larger", [](const QImage &picture) { return picture.copy(0, 0, picture.width() + 1, picture.height() + 1); },
         false},
        {"moved one pixel to the right",
         [](const QImage &picture) {
             // Column 0 is left transparent and the last column drops off the edge.
             QImage image(picture.size(), QImage::Format_ARGB32_Premultiplied);
             image.fill(Qt::transparent);
             QPainter(&image).drawImage(1, 0, picture);
             return image;
         },
         false},
        {"a colour shifted by 16 levels", eachPixel([&](int, int, QRgb &p) {
             // Only fully opaque pixels get their red channel shifted.
             if (qAlpha(p) == 255)
                 p = qRgba(nudged(qRed(p), 16), qGreen(p), qBlue(p), 255);
         }),
         false},
        {"every opaque pixel a little bluer, within a single pixel's allowance", eachPixel([&](int, int, QRgb &p) {
             // Each pixel stays within one pixel's allowance, yet a mismatch is expected, so the
             // comparison also has to weigh a uniform shift across the whole picture.
             if (qAlpha(p) == 255)
                 p = qRgba(qRed(p), qGreen(p), nudged(qBlue(p), 2), 255);
         }),
         false},
    };
    for (const QString &name : pictureNames())
        for (int size : renderedPictureSizes(name)) {
            const QString fileName = renderedPictureFileName(name, size);
            SCOPED_TRACE(fileName.toStdString());
            const QImage committed = QImage::fromData(readCommitted(fileName), "PNG");
            ASSERT_FALSE(committed.isNull());
            const QImage drawn = renderPicture(name, size);
            for (const auto &c : cases) {
                SCOPED_TRACE(c.what);
                // Only the committed side is changed; the comparison runs against what the source
                // draws on this machine.
                const QString mismatch = renderingMismatch(c.change(committed), drawn);
                EXPECT_EQ(mismatch.isEmpty(), c.matches) << mismatch.toStdString();
            }
        }
}

// The committed .ico must be byte for byte what iconFileFromPngs builds from the committed PNGs,
// taken in windowsIconSizes order.
TEST(RenderedImagesTest, TheProgramIconHoldsTheCommittedRenderings)
{
    QList<QByteArray> pngs;
    for (int size : windowsIconSizes())
        pngs << readCommitted(renderedPictureFileName(ApplicationIconName, size));
    const QByteArray ico = readCommitted(ApplicationIconName + QStringLiteral(".ico"));
    ASSERT_FALSE(ico.isEmpty());
    EXPECT_EQ(ico, iconFileFromPngs(pngs));

    // Every size reads back through an independent reader.
    QBuffer buffer;
    buffer.setData(ico);
    QImageReader reader(&buffer, "ico");
    // Qt's own ico plugin must see as many images as there are sizes, with the widths in the same
    // order.
    ASSERT_EQ(reader.imageCount(), windowsIconSizes().size());
    QList<int> sides;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        sides << reader.read().width();
    }
    EXPECT_EQ(sides, windowsIconSizes());
}

// An ICO starts with a 6-byte header (reserved 0, type 1, count, all little-endian 16-bit values),
// followed by one 16-byte entry per image and then the PNG data.
TEST(IconFileTest, LaysOutTheDirectoryAndRefusesWhatAnIconCannotHold)
{
    const QByteArray small = pngOf(square(16, Qt::red));
    const QByteArray large = pngOf(square(256, Qt::blue));
    const QByteArray ico = iconFileFromPngs({small, large});
    // Header, two 16-byte entries and both PNGs, with nothing else.
    ASSERT_EQ(ico.size(), 6 + 2 * 16 + small.size() + large.size());
    EXPECT_EQ(ico.left(6), QByteArray::fromHex("000001000200"));
    EXPECT_EQ(quint8(ico[6]), 16);
    // The width field holds a single byte, so a side of 256 is stored as 0.
    EXPECT_EQ(quint8(ico[6 + 16]), 0) << "a side of 256 is written as 0";
    // Bytes 8 to 11 of an entry hold the image's length, and bytes 12 to 15 its offset from the
    // start of the file.
    EXPECT_EQ(le32(ico, 6 + 8), quint32(small.size()));
    EXPECT_EQ(ico.mid(le32(ico, 6 + 12), small.size()), small);
    EXPECT_EQ(ico.mid(le32(ico, 6 + 16 + 12), large.size()), large);

    struct TCase
    {
        const char *what;
        QByteArray png;
    };
    // A single bad PNG among good ones makes the whole result empty.
    const TCase refused[] = {
        {"not square", pngOf(QImage(16, 24, QImage::Format_ARGB32))},
        {"larger than 256", pngOf(square(512, Qt::green))},
        {"not a PNG", QByteArray("BM not a picture")},
    };
    for (const TCase &c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(iconFileFromPngs({small, c.png}).isEmpty());
    }
}
