#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QResource>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

const char *const kIcons[] = {"n64.png", "msx.png", "nes.png", "ngp.png", "pce.png",
                              "fc.png",  "gb.png",  "gg.png",  "md.png",  "sfc.png",
                              "sms.png", "dump.png", "gba.png", "wsc.png"};

// Nothing here registers the bundle: linking orvane_images alone must make it available.
TEST(Images, BundleHoldsExactlyTheFourteenIcons)
{
    QStringList expected;
    for (const char *name : kIcons)
        expected << QString::fromLatin1(name);
    expected.sort();
    EXPECT_EQ(QDir(QStringLiteral(":/images")).entryList(QDir::Files, QDir::Name), expected);
}

TEST(Images, EachIconIsAnUncompressed256PalettePng)
{
    QSet<QByteArray> seen;
    for (const char *name : kIcons) {
        SCOPED_TRACE(name);
        const QString path = QStringLiteral(":/images/") + QString::fromLatin1(name);

        const QResource res(path);
        ASSERT_TRUE(res.isValid());
        EXPECT_EQ(res.compressionAlgorithm(), QResource::NoCompression);

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray png = file.readAll();
        // PNG signature, then IHDR: 256 x 256, bit depth 8, colour type 3 (palette).
        ASSERT_GE(png.size(), 33);
        EXPECT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
        EXPECT_EQ(png.mid(16, 8), QByteArray("\0\0\1\0\0\0\1\0", 8));
        EXPECT_EQ(png.at(24), 8);
        EXPECT_EQ(png.at(25), 3);
        EXPECT_FALSE(seen.contains(png)) << "same picture as an earlier icon";
        seen.insert(png);

        const QImage img(path);
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.size(), QSize(256, 256));
        EXPECT_EQ(img.format(), QImage::Format_Indexed8);
        EXPECT_GT(img.colorCount(), 1);
    }
}

}  // namespace
