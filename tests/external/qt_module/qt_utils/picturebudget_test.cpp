// Pictures from outside decoded within the memory budget: files whose header
// claims a huge picture (a progressive JPEG, a PNG) are refused before they
// are decoded, with a log line and bounded memory; a large baseline JPEG is
// decoded scaled; ordinary pictures decode as before.
#include "external/qt_module/qt_utils/picturebudget.h"

#include "support/log_capture.h"
#include "tests/support/pictures/hostilepictures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

using fixtures::claimSize;
using fixtures::peakGrowthMb;
using fixtures::pngClaiming;
using fixtures::smallJpeg;

QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

constexpr double kMemoryBoundMb = 200.0;

} // namespace

TEST(PictureBudget, HugeClaimsAreRefusedBeforeDecodingWithBoundedMemory)
{
    const QByteArray progressive = smallJpeg(64, 48, true);
    const QByteArray baseline = smallJpeg(64, 48, false);
    ASSERT_LT(progressive.size(), 4096);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        { "progressive 24000x24000", claimSize(progressive, 24000, 24000) },
        { "progressive 65500x65500", claimSize(progressive, 65500, 65500) },
        { "progressive 8000x8000", claimSize(progressive, 8000, 8000) },
        { "baseline 65500x65500", claimSize(baseline, 65500, 65500) },
        { "png 60000x60000", pngClaiming(60000, 60000) },
        { "png 2^31-1 wide", pngClaiming(0x7FFFFFFF, 1) },
    };
    for (const auto& c : cases) {
        LoggerCapture log;
        QString why;
        QImage picture;
        const double growth = peakGrowthMb(
            [&] { picture = velmor::decodePictureWithinBudget(c.bytes, QSize(2048, 2048), c.name, &why); });
        EXPECT_TRUE(picture.isNull()) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
        EXPECT_LT(growth, kMemoryBoundMb) << c.name;
        EXPECT_TRUE(log.saw(std::string("picture ") + c.name + " not decoded")) << c.name;
        const qint64 cost = velmor::pictureDecodeCost(c.bytes, QSize(2048, 2048));
        EXPECT_TRUE(cost < 0 || cost > velmor::kPictureDecodeBudget) << c.name << ": " << cost;
    }
}

TEST(PictureBudget, LargeBaselineJpegIsDecodedScaled)
{
    // One pass over the file: the decoder scales by eighths on the way, so a
    // claim of 16000x12000 costs a 2000x1500 picture, not 730 MiB.
    const QByteArray bytes = claimSize(smallJpeg(64, 48, false), 16000, 12000);
    EXPECT_LE(velmor::pictureDecodeCost(bytes, QSize(256, 256)), velmor::kPictureDecodeBudget);
    QImage picture;
    const double growth
        = peakGrowthMb([&] { picture = velmor::decodePictureWithinBudget(bytes, QSize(256, 256), "wide"); });
    EXPECT_EQ(picture.size(), QSize(256, 192));
    EXPECT_LT(growth, kMemoryBoundMb);
    // At full size the same file is over the budget.
    EXPECT_GT(velmor::pictureDecodeCost(bytes, QSize()), velmor::kPictureDecodeBudget);
}

TEST(PictureBudget, OrdinaryPicturesDecode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage wide(1600, 900, QImage::Format_ARGB32);
    wide.fill(QColor(29, 214, 183));
    const QString png = dir.filePath("wide.png");
    ASSERT_TRUE(wide.save(png));
    const QString baseline = writeFile(dir, "small.jpg", smallJpeg(64, 48, false));
    const QString progressive = writeFile(dir, "small-progressive.jpg", smallJpeg(64, 48, true));

    EXPECT_EQ(velmor::readPictureWithinBudget(png, QSize()).size(), QSize(1600, 900));
    EXPECT_EQ(velmor::readPictureWithinBudget(png, QSize(160, 160)).size(), QSize(160, 90));
    EXPECT_EQ(velmor::readPictureWithinBudget(baseline, QSize(2048, 2048)).size(), QSize(64, 48));
    const QImage decoded = velmor::readPictureWithinBudget(progressive, QSize(32, 32));
    EXPECT_EQ(decoded.size(), QSize(32, 24));
    EXPECT_TRUE(velmor::pictureFileWithinBudget(png));
    EXPECT_TRUE(velmor::pictureFileWithinBudget(progressive));
    // The program's own resources are read the same way.
    EXPECT_TRUE(velmor::readPictureWithinBudget(QStringLiteral(":/no/such/picture.png"), QSize()).isNull());
}

TEST(PictureBudget, FilesThatAreNoPictureAreRefusedWithTheReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LoggerCapture log;
    const QString huge = writeFile(dir, "huge.jpg", claimSize(smallJpeg(64, 48, true), 24000, 24000));
    const QString garbage = writeFile(dir, "garbage.png", QByteArray("\x89PNG\r\n\x1a\n truncated"));
    const QString vector = writeFile(dir, "vector.svg",
        QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60000\" height=\"60000\"></svg>"));
    const QString pipe = dir.filePath("pipe.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString truncated = writeFile(dir, "cut.jpg", smallJpeg(64, 48, false).left(300));
    // A good picture padded past the file limit (sparse: nothing is written).
    const QString padded = writeFile(dir, "padded.jpg", smallJpeg(64, 48, false));
    ASSERT_TRUE(QFile::resize(padded, velmor::kMaxPictureFileBytes + 1));

    for (const QString& path : { huge, garbage, vector, pipe, padded }) {
        QString why;
        EXPECT_TRUE(velmor::readPictureWithinBudget(path, QSize(90, 90), &why).isNull()) << path.toStdString();
        EXPECT_FALSE(why.isEmpty()) << path.toStdString();
        EXPECT_TRUE(log.saw("picture " + path.toStdString() + " not decoded")) << path.toStdString();
        EXPECT_FALSE(velmor::pictureFileWithinBudget(path, &why)) << path.toStdString();
    }
    QString why;
    EXPECT_FALSE(velmor::pictureFileWithinBudget(huge, &why));
    EXPECT_TRUE(why.contains("24000x24000")) << why.toStdString();
    // A truncated ordinary file still gives what the decoder makes of it or
    // nothing, never a crash.
    (void)velmor::readPictureWithinBudget(truncated, QSize(90, 90));
    // A missing file is no fault: nothing is logged.
    log.take();
    EXPECT_TRUE(velmor::readPictureWithinBudget(dir.filePath("absent.png"), QSize(90, 90), &why).isNull());
    EXPECT_FALSE(log.saw("absent.png"));
}
