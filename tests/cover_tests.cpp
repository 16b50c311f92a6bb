#include "cover/cover.h"
#include "cover/jpeg_dc.h"
#include "test_support.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cstdlib>

namespace {

// Share of pixels in the band that differ between two pictures.
double changedShare(const QImage &a, const QImage &b, int top, int bottom)
{
    int changed = 0, all = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < a.width(); ++x, ++all)
            changed += a.pixel(x, y) != b.pixel(x, y);
    return double(changed) / all;
}

} // namespace

TEST(Cover, FitStretchesToFiveHundredByEightHundred)
{
    QImage square(1000, 1000, QImage::Format_RGB32);
    square.fill(Qt::red);
    const QImage fitted = FitCover(square);
    EXPECT_EQ(fitted.size(), QSize(500, 800));
    EXPECT_EQ(QColor(fitted.pixel(250, 400)), QColor(Qt::red));
    QImage small(100, 100, QImage::Format_RGB32);
    small.fill(Qt::blue);
    EXPECT_EQ(FitCover(small).size(), QSize(500, 800));
    EXPECT_EQ(QColor(FitCover(small).pixel(499, 799)), QColor(Qt::blue));
}

TEST(Cover, DefaultCoverAndTitles)
{
    const QImage bare = DefaultCoverImage(QString());
    ASSERT_EQ(bare.size(), QSize(500, 800));
    const QImage titled = DefaultCoverImage("青石巷");
    // The title sits in the top band; the rest of the picture is untouched.
    EXPECT_GT(changedShare(bare, titled, 50, 110), 0.02);
    EXPECT_EQ(changedShare(bare, titled, 0, 45), 0.0);
    EXPECT_EQ(changedShare(bare, titled, 200, 800), 0.0);
    // A long title wraps onto further lines within the width.
    const QImage longTitle = DefaultCoverImage(QString(30, QChar(u'书')));
    EXPECT_GT(changedShare(bare, longTitle, 120, 170), 0.02);
    // An empty title draws nothing.
    EXPECT_EQ(DrawTitle(titled, QString()), titled.convertToFormat(QImage::Format_ARGB32_Premultiplied));

    // A title that cannot wrap between words (a file name) still stays clear
    // of both edges: it is broken and shrunk, not cut off.
    for (const QString &title : {QStringLiteral("hongloumeng_utf8_crlf"), QString(200, QChar(u'书')),
                                 QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW")}) {
        const QImage drawn = DefaultCoverImage(title);
        int edge = 0;
        for (int y = 0; y < 800; ++y)
            for (int x : {0, 1, 2, 3, 4, 5, 494, 495, 496, 497, 498, 499})
                edge += drawn.pixel(x, y) != bare.pixel(x, y);
        EXPECT_EQ(edge, 0) << title.toStdString();
        EXPECT_GT(changedShare(bare, drawn, 50, 110), 0.02) << title.toStdString();
    }
}

TEST(Cover, PasteTakesTheClipboardPicture)
{
    QGuiApplication::clipboard()->setImage(QImage(10, 10, QImage::Format_RGB32));
    if (QGuiApplication::clipboard()->image().isNull())
        GTEST_SKIP() << "this platform has no clipboard to paste from";
    QImage pasted;
    EXPECT_TRUE(PasteCover(pasted));
    EXPECT_EQ(pasted.size(), QSize(800, 800));   // a square stays square
}

// A picture of the user's keeps its proportions, and a large one its
// detail: Kindle asks for covers 2560 px high.
TEST(Cover, BookCoverKeepsProportionsAndSize)
{
    const struct {
        QSize given, made;
    } cases[] = {
        {{1600, 2560}, {1600, 2560}}, {{2000, 3200}, {1600, 2560}}, {{1200, 1800}, {1200, 1800}},
        {{100, 100}, {800, 800}},     {{400, 600}, {533, 800}},     {{6000, 2000}, {2560, 853}},
        {{10, 4000}, {6, 2560}},
    };
    for (const auto &c : cases) {
        QImage picture(c.given, QImage::Format_RGB32);
        picture.fill(Qt::green);
        const QImage cover = FitBookCover(picture);
        EXPECT_EQ(cover.size(), c.made) << c.given.width() << "x" << c.given.height();
        EXPECT_EQ(QColor(cover.pixel(cover.width() / 2, cover.height() - 1)), QColor(Qt::green));
    }
    // The title on a large cover is drawn to its scale: in the top band,
    // clear of the edges.
    QImage big(1600, 2560, QImage::Format_RGB32);
    big.fill(Qt::white);
    const QImage titled = DrawTitle(FitBookCover(big), "青石巷");
    const QImage bare = FitBookCover(big);
    EXPECT_GT(changedShare(bare, titled, 160, 350), 0.02);
    EXPECT_EQ(changedShare(bare, titled, 0, 140), 0.0);
    EXPECT_EQ(changedShare(bare, titled, 640, 2560), 0.0);
}


TEST(Cover, PicturesPastTheAllocationLimitAreReadScaledDown)
{
    // A 6000 x 1000 photo needs 23 MB as a bitmap; with the limit at 8 MB it
    // stands for the 48-megapixel photos that pass the real limit.
    QImage photo(6000, 1000, QImage::Format_RGB32);
    photo.fill(QColor(0x20, 0x80, 0xC0));
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(photo.save(&out, "JPEG", 80));
    QImage small(300, 200, QImage::Format_RGB32);
    small.fill(Qt::green);
    QByteArray png;
    QBuffer smallOut(&png);
    smallOut.open(QIODevice::WriteOnly);
    ASSERT_TRUE(small.save(&smallOut, "PNG"));

    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(8);
    EXPECT_TRUE(QImage::fromData(jpeg).isNull()) << "the limit no longer refuses the whole picture";
    const QImage read = ReadCoverPicture(jpeg);
    const QImage kept = ReadCoverPicture(png);
    QString error;
    const QImage broken = ReadCoverPicture(QByteArray("not a picture"), &error);
    QImageReader::setAllocationLimit(limit);

    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.size(), QSize(2000, 333));   // within 2000 x 3200, shape kept
    EXPECT_NEAR(QColor(read.pixel(1000, 200)).blue(), 0xC0, 8);
    EXPECT_EQ(kept.size(), QSize(300, 200));       // small pictures as they are
    EXPECT_TRUE(broken.isNull());
    EXPECT_FALSE(error.isEmpty());
}

namespace {

// A picture with sharp edges in its brightness and smooth colours (a
// colour's mean over the 16 x 16 pixels its halved planes give a block is
// then its mean over 8 x 8), in colour or grey.
QImage testPicture(int width, int height, bool grey)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int edge = ((x / 40 + y / 56) % 2) ? 50 : -50;
            const int r = 60 + 130 * x / width + edge, g = 60 + 130 * y / height + edge, b = (r + g) / 2;
            picture.setPixel(x, y, grey ? qRgb(r, r, r) : qRgb(r, g, b));
        }
    return grey ? picture.convertToFormat(QImage::Format_Grayscale8) : picture;
}

QByteArray jpegOf(const QImage &picture, bool progressive)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(picture));
    return bytes;
}

// The mean of each 8 x 8 block of the decoded picture against the eighth.
double meanDifference(const QImage &full, const QImage &eighth)
{
    double sum = 0;
    int n = 0;
    for (int by = 0; by < eighth.height(); ++by)
        for (int bx = 0; bx < eighth.width(); ++bx) {
            int rgb[3] = {0, 0, 0}, count = 0;
            for (int y = by * 8; y < std::min(by * 8 + 8, full.height()); ++y)
                for (int x = bx * 8; x < std::min(bx * 8 + 8, full.width()); ++x, ++count) {
                    const QRgb p = full.pixel(x, y);
                    rgb[0] += qRed(p);
                    rgb[1] += qGreen(p);
                    rgb[2] += qBlue(p);
                }
            const QRgb e = eighth.pixel(bx, by);
            sum += std::abs(rgb[0] / count - qRed(e)) + std::abs(rgb[1] / count - qGreen(e)) +
                   std::abs(rgb[2] / count - qBlue(e));
            n += 3;
        }
    return sum / n;
}

} // namespace

TEST(Cover, ProgressiveJpegsAreReadFromTheirBlocksMeansAtAnEighth)
{
    const struct {
        int width, height;
        bool grey;
    } cases[] = {{640, 1024, false}, {650, 1030, false}, {333, 517, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(QString("%1x%2%3").arg(c.width).arg(c.height).arg(c.grey ? " grey" : "").toStdString());
        const QByteArray progressive = jpegOf(testPicture(c.width, c.height, c.grey), true);
        ASSERT_TRUE(IsProgressiveJpeg(progressive));
        const QImage eighth = ReadProgressiveJpegEighth(progressive);
        ASSERT_EQ(eighth.size(), QSize((c.width + 7) / 8, (c.height + 7) / 8));
        EXPECT_LT(meanDifference(QImage::fromData(progressive).convertToFormat(QImage::Format_RGB32), eighth), 1.5);
        // A baseline JPEG is not this reader's.
        const QByteArray baseline = jpegOf(testPicture(c.width, c.height, c.grey), false);
        EXPECT_FALSE(IsProgressiveJpeg(baseline));
        EXPECT_TRUE(ReadProgressiveJpegEighth(baseline).isNull());
    }
    EXPECT_TRUE(ReadProgressiveJpegEighth("not a picture").isNull());
    QByteArray cut = jpegOf(testPicture(640, 1024, false), true);
    cut.truncate(cut.size() / 3);
    ReadProgressiveJpegEighth(cut);   // a cut file reads without harm, whatever it gives
}
