// Pictures from outside decoded within the memory budget: files whose header
// claims a huge picture (a progressive JPEG, a PNG) are refused before they
// are decoded, with a log line and bounded memory; a large baseline JPEG is
// decoded scaled; ordinary pictures decode as before.
#include "external/qt_module/qt_utils/picturebudget.h"

#include "support/log_capture.h"
#include "support/pictures/picturebombs.h"
#include "tests/support/pictures/hostilepictures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using fixtures::claimSize;
using fixtures::peakGrowthMb;
using fixtures::pngClaiming;
using fixtures::smallJpeg;

using fixtures::writeFile;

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

namespace {

QByteArray qbytes(const fixtures::Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

} // namespace

// A small PNG with a hundred large compressed text chunks: the header step
// reads its size without inflating them and the decode leaves them out, so
// the picture decodes in bounded memory and time; the same file read as a
// logo check only costs its pixels.
TEST(PictureBudget, PngTextChunksAreNeverInflated)
{
    const QByteArray bomb = qbytes(fixtures::pngWithTextBombs(320, 200, 100, 7'500'000));
    ASSERT_LT(bomb.size(), 2 << 20);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = writeFile(dir, "icon.png", bomb);
    QImage picture;
    QImage thumbnail;
    bool within = false;
    QSize claimed;
    QElapsedTimer clock;
    clock.start();
    const double growth = peakGrowthMb([&] {
        EXPECT_EQ(velmor::pictureDecodeCost(bomb, QSize(90, 90), &claimed), 90 * 56 * 4 + 320 * 200 * 4);
        picture = velmor::decodePictureWithinBudget(bomb, QSize(), "icon");
        thumbnail = velmor::readPictureWithinBudget(path, QSize(90, 90));
        within = velmor::pictureFileWithinBudget(path, nullptr, &claimed);
    });
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_LT(growth, kMemoryBoundMb);
    EXPECT_EQ(claimed, QSize(320, 200));
    EXPECT_TRUE(within);
    ASSERT_EQ(picture.size(), QSize(320, 200));
    EXPECT_EQ(picture.pixelColor(160, 100), QColor(29, 214, 183));
    EXPECT_EQ(thumbnail.size(), QSize(90, 56));
}

// A PNG whose eXIf chunk holds 64 MiB (which the decoder reads a byte at a
// time, for seconds on every thumbnail and logo) is refused before it is
// decoded, told why; one with a camera's Exif block decodes.
TEST(PictureBudget, PngExifPastTheCapIsRefusedUndecoded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray hostile = qbytes(fixtures::pngWithExif(320, 200, size_t(64) << 20));
    const QString path = writeFile(dir, "logo.png", hostile);
    QString why;
    EXPECT_TRUE(velmor::decodePictureWithinBudget(hostile, QSize(), "logo", &why).isNull());
    EXPECT_NE(why.indexOf("its Exif chunk claims 67108864 bytes (at most 1048576)"), -1) << why.toStdString();
    EXPECT_TRUE(velmor::readPictureWithinBudget(path, QSize(90, 90)).isNull());
    EXPECT_FALSE(velmor::pictureFileWithinBudget(path, nullptr, nullptr));

    const QByteArray camera = qbytes(fixtures::pngWithExif(320, 200, 30'000));
    const QImage picture = velmor::decodePictureWithinBudget(camera, QSize(), "photo", &why);
    ASSERT_EQ(picture.size(), QSize(320, 200)) << why.toStdString();
    EXPECT_EQ(picture.pixelColor(160, 100), QColor(29, 214, 183));
}

// A GIF is costed by its logical screen, which its decoder fills whatever
// the frame: 16000x16000 with one small frame is refused before decoding; a
// small one decodes. A BMP is read through its own header too.
TEST(PictureBudget, GifByItsScreenAndBmp)
{
    LoggerCapture log;
    const QByteArray wide = qbytes(fixtures::gifWithScreen(16000, 16000));
    QString why;
    QImage picture;
    const double growth
        = peakGrowthMb([&] { picture = velmor::decodePictureWithinBudget(wide, QSize(90, 90), "screen", &why); });
    EXPECT_TRUE(picture.isNull());
    EXPECT_LT(growth, kMemoryBoundMb);
    EXPECT_TRUE(why.contains("16000x16000")) << why.toStdString();
    EXPECT_TRUE(log.saw("picture screen not decoded"));
    EXPECT_GT(velmor::pictureDecodeCost(wide, QSize()), qint64(16000) * 16000 * 4);

    EXPECT_EQ(velmor::decodePictureWithinBudget(qbytes(fixtures::gifWithScreen(40, 30)), QSize(), "small").size(),
        QSize(40, 30));
    QImage bmp(300, 200, QImage::Format_RGB32);
    bmp.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(bmp.save(&buffer, "BMP"));
    EXPECT_EQ(velmor::decodePictureWithinBudget(buffer.data(), QSize(30, 30), "bmp").size(), QSize(30, 20));
    // A file that only looks like a picture format by its name is refused.
    EXPECT_TRUE(velmor::decodePictureWithinBudget(QByteArray("II*\0 a tiff", 11), QSize(), "tiff", &why).isNull());
    EXPECT_EQ(why, QStringLiteral("not a picture format the studio reads"));
}

// JPEGs whose frame a stray byte used to hide, one without a frame header,
// and one with its last scan repeated a thousand times: all refused before
// the decoder sees them, quickly and in bounded memory, with the reason.
TEST(PictureBudget, JpegFramesBehindStrayBytesAndRepeatedScans)
{
    fixtures::JpegRecipe recipe;
    recipe.width = 16;
    recipe.height = 16;
    recipe.progressive = true;
    const fixtures::Bytes progressive = fixtures::encodeJpeg(recipe);
    const fixtures::Bytes huge = fixtures::withClaimedSize(progressive, 20000, 20000);
    const fixtures::Bytes stray = fixtures::withStrayBefore(huge, 0xC2, { 0x00 });
    ASSERT_LT(stray.size(), 1024u);
    fixtures::Bytes frameless = progressive;
    const long frame = fixtures::findMarker(frameless, 0xC2);
    frameless[size_t(frame) + 1] = 0xC3; // a lossless frame: not decoded
    recipe.width = 1024;
    recipe.height = 768;
    const fixtures::Bytes scans = fixtures::withRepeatedLastScan(fixtures::encodeJpeg(recipe), 1000);
    const struct {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        { "stray 20000", qbytes(stray), "20000x20000" },
        { "stray 40000",
            qbytes(fixtures::withStrayBefore(
                fixtures::withClaimedSize(progressive, 40000, 40000), 0xC2, { 0xFF, 0x00, 0x7F })),
            "40000x40000" },
        { "no frame", qbytes(frameless), "its frame header was not found" },
        { "1000 scans", qbytes(scans), "more than 100 scans" },
    };
    for (const auto& c : cases) {
        LoggerCapture log;
        QString why;
        QImage picture;
        QElapsedTimer clock;
        clock.start();
        const double growth
            = peakGrowthMb([&] { picture = velmor::decodePictureWithinBudget(c.bytes, QSize(90, 90), c.name, &why); });
        EXPECT_LT(clock.elapsed(), 10000) << c.name;
        EXPECT_TRUE(picture.isNull()) << c.name;
        EXPECT_LT(growth, kMemoryBoundMb) << c.name;
        EXPECT_TRUE(why.contains(c.reason)) << c.name << ": " << why.toStdString();
        EXPECT_TRUE(log.saw(std::string("picture ") + c.name + " not decoded")) << c.name;
    }
    // The same picture with its scans as written decodes.
    EXPECT_EQ(velmor::decodePictureWithinBudget(qbytes(fixtures::encodeJpeg(recipe)), QSize(90, 90), "fine").size(),
        QSize(90, 67));
}

// A decode that runs out of memory is a refused picture: no exception leaves
// the call (on the pool it would reach the thread that waits for the result
// and end the studio). The child process reads a picture with its address
// space capped just above what it uses.
TEST(PictureBudgetDeathTest, OutOfMemoryIsARefusalNotAnException)
{
    // The child starts afresh rather than forked amid the logger's threads.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage wide(2000, 2000, QImage::Format_RGB32);
    wide.fill(Qt::darkCyan);
    const QString path = dir.filePath("wide.png");
    ASSERT_TRUE(wide.save(path));
    ASSERT_FALSE(velmor::readPictureWithinBudget(path, QSize()).isNull());
    EXPECT_EXIT(
        {
            rlimit limit {};
            const long kilobytes = fixtures::statusKilobytes("VmSize");
            limit.rlim_cur = limit.rlim_max = rlim_t(kilobytes + 24 * 1024) * 1024;
            setrlimit(RLIMIT_AS, &limit);
            QString why;
            bool threw = false;
            bool refused = false;
            try {
                refused = velmor::readPictureWithinBudget(path, QSize(), &why).isNull();
                refused = refused && !velmor::pictureFileWithinBudget(path, &why);
            } catch (...) {
                threw = true;
            }
            std::fprintf(stderr, "threw=%d refused=%d why=%s\n", threw, refused, why.toUtf8().constData());
            std::exit(threw ? 2 : refused ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "threw=0 refused=1");
}

// A caller with its own rule for the pictures it takes may grant a decode
// more than the budget; the file's bytes come with the cause of a refusal.
TEST(PictureBudget, ACallerMayGrantMoreAndReadsTheFileWithTheCause)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 6000 x 6000 decoded whole at 4 bytes a pixel: 138 MiB, past the budget.
    QImage picture(6000, 6000, QImage::Format_Mono);
    picture.fill(1);
    const QString path = dir.filePath("large.png");
    ASSERT_TRUE(picture.save(path));
    QByteArray bytes;
    QString why;
    ASSERT_EQ(velmor::readPictureFileBytes(path, bytes, &why), 0) << why.toStdString();
    EXPECT_EQ(bytes.size(), QFileInfo(path).size());
    EXPECT_TRUE(velmor::decodePictureWithinBudget(bytes, QSize(600, 600), path, &why).isNull());
    EXPECT_TRUE(why.contains("at most 128 MiB")) << why.toStdString();
    const QImage granted
        = velmor::decodePictureWithinBudget(bytes, QSize(600, 600), path, &why, 200LL * 1024 * 1024);
    EXPECT_EQ(granted.size(), QSize(600, 600));
    EXPECT_TRUE(velmor::decodePictureWithinBudget(bytes, QSize(600, 600), path, &why, 100LL * 1024 * 1024).isNull());
    EXPECT_TRUE(why.contains("at most 100 MiB")) << why.toStdString();

    EXPECT_EQ(velmor::readPictureFileBytes(dir.filePath("absent.png"), bytes, &why), ENOENT);
    EXPECT_NE(velmor::readPictureFileBytes(dir.path(), bytes, &why), 0);
    EXPECT_FALSE(why.isEmpty());
    ASSERT_TRUE(QFile::resize(path, velmor::kMaxPictureFileBytes + 1));
    EXPECT_EQ(velmor::readPictureFileBytes(path, bytes, &why), EFBIG);
}

// A small JPEG with many comment and metadata segments (which Qt's reader has
// the decoder keep, walking its list of them for each one): 100,000 empty
// ones are refused unread, told why, as a thumbnail or logo and as a file;
// full-size ones are costed at what the decode makes of them, so 62 MB of
// comments are refused while 16 MB of each kind decode within what was
// worked out for them.
TEST(PictureBudget, CommentAndMetadataSegmentsAreCostedOrRefused)
{
    fixtures::JpegRecipe recipe;
    recipe.width = 16;
    recipe.height = 16;
    const fixtures::Bytes tiny = fixtures::encodeJpeg(recipe);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int marker : { 0xFE, 0xE1, 0xE2 }) {
        const std::string name = "many segments " + std::to_string(marker);
        SCOPED_TRACE(name);
        const QByteArray many = qbytes(fixtures::withSegments(tiny, marker, 100000, 0));
        ASSERT_GT(many.size(), 400000);
        LoggerCapture log;
        QString why;
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(
            velmor::decodePictureWithinBudget(many, QSize(90, 90), QString::fromStdString(name), &why).isNull());
        EXPECT_EQ(why, "it holds more than 1024 comment and metadata segments (100000)");
        EXPECT_TRUE(log.saw("picture " + name + " not decoded"));
        const QString path = writeFile(dir, "many.jpg", many);
        EXPECT_TRUE(velmor::readPictureWithinBudget(path, QSize(), &why).isNull());
        EXPECT_TRUE(why.contains("comment and metadata segments")) << why.toStdString();
        EXPECT_FALSE(velmor::pictureFileWithinBudget(path, &why));
        EXPECT_TRUE(why.contains("comment and metadata segments")) << why.toStdString();
        EXPECT_LT(clock.elapsed(), 10000);
    }
    // 62 MB of full-size comments: kept as text several times over, past the budget.
    const QByteArray comments = qbytes(fixtures::withSegments(tiny, 0xFE, 950, 65533));
    LoggerCapture log;
    QString why;
    QImage picture;
    const double growth
        = peakGrowthMb([&] { picture = velmor::decodePictureWithinBudget(comments, QSize(), "comments", &why); });
    EXPECT_TRUE(picture.isNull());
    EXPECT_TRUE(why.contains("whose decode would take")) << why.toStdString();
    EXPECT_LT(growth, 32.0);
    // 16 MB of each kind: within the budget, and the decode takes no more
    // than the cost worked out for it (a few MB of slack for the allocator;
    // memory freed by the case before may be taken again unseen, so the
    // comments, which cost the most, come first).
    for (int marker : { 0xFE, 0xE1, 0xE2 }) {
        SCOPED_TRACE(marker);
        const QByteArray bytes = qbytes(fixtures::withSegments(tiny, marker, 256, 65533));
        const qint64 cost = velmor::pictureDecodeCost(bytes, QSize());
        EXPECT_GT(cost, 16LL << 20);
        EXPECT_LE(cost, velmor::kPictureDecodeBudget);
        const double took = peakGrowthMb([&] { picture = velmor::decodePictureWithinBudget(bytes, QSize(), "kept"); });
        EXPECT_EQ(picture.size(), QSize(16, 16));
        EXPECT_LE(took, double(cost) / (1 << 20) + 4.0);
        std::printf("marker %x: worked out %.1f MiB, took %.1f MiB\n", marker, double(cost) / (1 << 20), took);
    }
}
