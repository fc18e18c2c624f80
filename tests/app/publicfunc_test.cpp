// The shell's pure helpers: time codes, tracking segments, language codes,
// hardware texts from a fake /proc and /sys tree, export estimates, file
// names, the OpenCV image helpers, the bundle configuration, the user settings
// store, the render-task record and the signal hub's queued records.

#include "app/config.h"
#include "app/project/data/outputinfo.h"
#include "app/renderdata.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <opencv2/core.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    return vetest::writeBytes(path, bytes);
}

TEST(VePublicFuncTest, TimeCodes)
{
    struct Case {
        long frame;
        double fps;
        const char* expected;
    };
    const Case cases[] = {
        { 0, 25.0, "00:00:00:00" },
        { 1799, 29.97, "00:00:59:29" },
        { 90000, 25.0, "01:00:00:00" },
        { 119, 120.0, "00:00:00:119" },
        { 3599 * 25 + 24, 25.0, "00:59:59:24" },
        // Hours keep counting past 59 instead of wrapping to 00.
        { 61L * 3600 * 30, 30.0, "61:00:00:00" },
        { 100L * 3600 * 25, 25.0, "100:00:00:00" },
        // Rates that round below one frame per second count whole frames as seconds.
        { 5, 0.2, "00:00:05:00" },
        { 5, 0.0, "00:00:05:00" },
        { -3, 25.0, "00:00:00:00" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VePublicFunc::getTimeWithFrameNum(c.frame, c.fps), QString::fromLatin1(c.expected))
            << c.frame << " @ " << c.fps;
    }
}

TEST(VePublicFuncTest, TrackSegmentLookup)
{
    auto seg = [](int s, int e) {
        RenderConfig::TrackingSegment t;
        t.valid_start_idx = s;
        t.valid_end_idx = e;
        return t;
    };
    const std::vector<RenderConfig::TrackingSegment> list { seg(10, 20), seg(15, 30), seg(40, 40) };
    const std::pair<int, int> cases[] = { { 9, -1 }, { 10, 0 }, { 20, 0 }, { 21, 1 }, { 30, 1 }, { 31, -1 },
        { 40, 2 }, { 41, -1 } };
    for (const auto& c : cases) {
        EXPECT_EQ(VePublicFunc::getTrackSegmentIndex(list, c.first), c.second) << c.first;
    }
    EXPECT_EQ(VePublicFunc::getTrackSegmentIndex({}, 0), -1);
}

TEST(VePublicFuncTest, LanguageCodes)
{
    const char* expected[] = { "auto", "en", "cn", "tc", "jp", "de", "fr", "it", "es", "ru", "kr", "tr" };
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(VePublicFunc::languageCode(i), QString::fromLatin1(expected[i]));
    }
    EXPECT_TRUE(VePublicFunc::languageCode(-1).isEmpty());
    EXPECT_TRUE(VePublicFunc::languageCode(12).isEmpty());
}

TEST(VePublicFuncTest, NoBlockDelayRunsTheEventLoop)
{
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    VePublicFunc::noBlockDelay(0);
    EXPECT_TRUE(fired);
    QElapsedTimer clock;
    clock.start();
    VePublicFunc::noBlockDelay(60);
    EXPECT_GE(clock.elapsed(), 55);
}

TEST(VePublicFuncTest, MainThreadBeforeStartUp)
{
    EXPECT_TRUE(VePublicFunc::isMainThread());
    bool other = true;
    QThread* t = QThread::create([&] { other = VePublicFunc::isMainThread(); });
    t->start();
    t->wait();
    delete t;
    EXPECT_FALSE(other);
}

// A fake machine: /proc, /sys and /etc files under a temporary root.
class FakeMachine {
public:
    QString root() const { return dir.path(); }
    void put(const QString& rel, const QByteArray& bytes) { ASSERT_TRUE(writeFile(dir.path() + "/" + rel, bytes)); }
    QTemporaryDir dir;
};

TEST(HardwareTest, ReadsRealFieldsOfAFakeMachine)
{
    FakeMachine m;
    m.put("proc/cpuinfo",
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz\n"
        "processor\t: 1\nvendor_id\t: Other\nmodel name\t: Second\n");
    m.put("sys/block/loop0/device/serial", "LOOPSERIAL\n");
    m.put("sys/block/nvme0n1/device/serial", "  S4EWNX0N123456  \n");
    m.put("sys/block/sda/device/serial", "SDASERIAL\n");
    m.put("sys/class/dmi/id/board_vendor", "ASUSTeK COMPUTER INC.\n");
    m.put("sys/class/dmi/id/board_name", "PRIME B450M-A\n");
    m.put("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    m.put("proc/meminfo", "MemTotal:       16318480 kB\nMemFree:  100 kB\n");

    EXPECT_EQ(VePublicFunc::getCpuModel(m.root()), "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz");
    EXPECT_EQ(VePublicFunc::getCpuId(m.root()), "GenuineIntel - Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz");
    EXPECT_EQ(VePublicFunc::getDiskId(m.root()), "S4EWNX0N123456");
    EXPECT_EQ(VePublicFunc::getMotherboardId(m.root()), "ASUSTeK COMPUTER INC. PRIME B450M-A");
    EXPECT_EQ(VePublicFunc::getHardwareId(m.root()), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(VePublicFunc::getUsageMemory(m.root()), 16318480LL * 1024);
}

TEST(HardwareTest, OddOrMissingTextGivesEmptyFields)
{
    FakeMachine empty;
    EXPECT_EQ(VePublicFunc::getCpuId(empty.root()), " - "); // one blank, hyphen, blank even when both are empty
    EXPECT_TRUE(VePublicFunc::getCpuModel(empty.root()).isEmpty());
    EXPECT_TRUE(VePublicFunc::getDiskId(empty.root()).isEmpty());
    EXPECT_TRUE(VePublicFunc::getMotherboardId(empty.root()).isEmpty());
    EXPECT_TRUE(VePublicFunc::getHardwareId(empty.root()).isEmpty());
    EXPECT_EQ(VePublicFunc::getUsageMemory(empty.root()), 0);

    FakeMachine odd;
    odd.put("proc/cpuinfo", QByteArray("no colon here\nmodel name\n:\nvendor_id: A\0 hidden\n", 45));
    odd.put("proc/meminfo", "MemTotal: lots kB\n");
    odd.put("sys/block/sda/device/model", "");
    odd.put("sys/class/dmi/id/board_name", QByteArray(3, '\0'));
    EXPECT_TRUE(VePublicFunc::getCpuModel(odd.root()).isEmpty());
    EXPECT_EQ(VePublicFunc::getCpuId(odd.root()), "A - ");
    EXPECT_EQ(VePublicFunc::getUsageMemory(odd.root()), 0);
    EXPECT_TRUE(VePublicFunc::getDiskId(odd.root()).isEmpty());
    EXPECT_TRUE(VePublicFunc::getMotherboardId(odd.root()).isEmpty());

    FakeMachine huge;
    huge.put("proc/meminfo", "MemTotal: 99999999999999999999999 kB\n");
    EXPECT_EQ(VePublicFunc::getUsageMemory(huge.root()), 0);
    // A disk without serial falls back to its model.
    huge.put("sys/block/vda/device/model", "QEMU HARDDISK\n");
    EXPECT_EQ(VePublicFunc::getDiskId(huge.root()), "QEMU HARDDISK");
}

TEST(HardwareTest, UuidIsAStableDigestOfTheMachineId)
{
    const QString a = VePublicFunc::buildUuid("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(a, VePublicFunc::buildUuid("0123456789abcdef0123456789abcdef"));
    EXPECT_NE(a, VePublicFunc::buildUuid("0123456789abcdef0123456789abcdee"));
    EXPECT_EQ(VePublicFunc::buildUuid(""), "D41D8CD98F00B204E9800998ECF8427E"); // MD5 of nothing
    for (const QString& u : { a, VePublicFunc::buildUuid(" x") }) {
        EXPECT_EQ(u.size(), 32);
        EXPECT_TRUE(QRegExp("[0-9A-F]{32}").exactMatch(u)) << u.toStdString();
    }
    // The GPU text is what the OpenGL check recorded.
    VePublicFunc::setGpuModel(" llvmpipe (LLVM 15.0.6, 256 bits) ");
    EXPECT_EQ(VePublicFunc::getGpuModel(), "llvmpipe (LLVM 15.0.6, 256 bits)");
}

TEST(HardwareTest, LocalAddressIsAnOutwardIPv4OrNothing)
{
    const QString ip = VePublicFunc::getLocalIp();
    if (!ip.isEmpty()) {
        const QHostAddress address(ip);
        EXPECT_EQ(address.protocol(), QAbstractSocket::IPv4Protocol) << ip.toStdString();
        EXPECT_FALSE(address.isLoopback()) << ip.toStdString();
    }
    // Whatever the machine has, one of its interfaces lists the address.
    bool listed = ip.isEmpty();
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        listed = listed || a.toString() == ip;
    }
    EXPECT_TRUE(listed);
}

// --- export estimates and file names ---

class EstimateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath("clip.mp4");
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(1000000000)); // sparse: one gigabyte of holes
        config.source_info.file_name = source;
        config.source_info.video_fps = 30.0;
        config.source_info.frame_count = 300;
        config.start_frm_idx = 0;
        config.end_frm_idx = 299;
    }
    QTemporaryDir dir;
    QString source;
    RenderConfig config;
};

TEST_F(EstimateTest, PhotoAndVideoSizes)
{
    struct Case {
        const char* what;
        int outputType, imageFormat, videoCodec, bitrateType, bitrate, prores, width, height;
        double fps;
        int first, last, done;
        qint64 expected;
    };
    const Case cases[] = {
        { "jpeg 10 photos", 1, 0, 0, 0, 0, 0, 4000, 3000, 30, 0, 9, 0, 36000000 },
        { "png 10 photos", 1, 1, 0, 0, 0, 0, 4000, 3000, 30, 0, 9, 0, 480000000 },
        { "jpeg 4 done", 1, 0, 0, 0, 0, 0, 4000, 3000, 30, 0, 9, 4, 21600000 },
        { "prores 0, 10 s", 0, 0, 2, 0, 0, 0, 3840, 2160, 30, 0, 299, 0, 1268776960 },
        { "prores 3, 10 s", 0, 0, 2, 0, 0, 3, 1920, 1080, 30, 0, 299, 0, 64880640 },
        { "h264 type 1 whole", 0, 0, 0, 1, 0, 0, 3840, 1920, 30, 0, 299, 0, 700000000 },
        { "h264 type 0 half", 0, 0, 0, 0, 0, 0, 3840, 1920, 30, 0, 149, 0, 875000000 },
        { "h265 type 2 whole", 0, 0, 1, 2, 0, 0, 3840, 1920, 30, 0, 299, 0, 400000000 },
        // 10 s at 80 Mbit/s: 10 485 760 bytes a second, times 1.4.
        { "custom rate", 0, 0, 0, 3, 80, 0, 3840, 1920, 30, 0, 299, 0, 146800640 },
        { "unknown codec", 0, 0, 7, 0, 0, 0, 3840, 1920, 30, 0, 299, 0, 0 },
    };
    for (const Case& c : cases) {
        OutputInfo out;
        out.outputType = c.outputType;
        out.imageFormat = c.imageFormat;
        out.videoCodec = c.videoCodec;
        out.bitrateType = c.bitrateType;
        out.bitrate = c.bitrate;
        out.prores = c.prores;
        out.width = c.width;
        out.height = c.height;
        out.fps = c.fps;
        config.start_frm_idx = c.first;
        config.end_frm_idx = c.last;
        // The factors are single precision: a few parts in ten million.
        EXPECT_NEAR(static_cast<double>(VePublicFunc::getOutputSize(out, config, c.done)),
            static_cast<double>(c.expected), 2.0 + c.expected * 1e-7)
            << c.what;
    }
    config.source_info.file_name = dir.filePath("gone.mp4");
    EXPECT_EQ(VePublicFunc::getOutputSize(OutputInfo(), config, 0), 0);
}

TEST(ExportTest, BracketMemoryRule)
{
    struct Case {
        int frames, w, h;
        bool dng;
        qint64 physical;
        bool pass;
    };
    const Case cases[] = {
        { 9, 8000, 6000, true, 1, true }, // under ten frames always passes
        { 20, 8000, 6000, false, 8192, true }, // 5 400 MB
        { 20, 8000, 6000, true, 8192, false }, // 10 800 MB
        { 20, 8000, 6000, false, 5400, false }, // strictly less
        { 20, 8000, 6000, false, 5401, true },
        { 10, 1024, 1023, true, 1, true }, // under one whole megapixel: nothing needed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VePublicFunc::isAEBMemorySufficient(c.frames, c.w, c.h, c.dng, c.physical), c.pass)
            << c.frames << " " << c.w << "x" << c.h << " dng " << c.dng << " mem " << c.physical;
    }
    EXPECT_TRUE(VePublicFunc::isAEBMemorySufficient(9, 100000, 100000, true));
}

TEST(ExportTest, FreeNamesAndSequences)
{
    QTemporaryDir dir;
    const QString a = dir.path();
    ASSERT_TRUE(writeFile(a + "/b.mp4", "x"));
    ASSERT_TRUE(writeFile(a + "/b(1).mp4", "x"));
    ASSERT_TRUE(writeFile(a + "/clip.final.mp4", "x"));
    EXPECT_EQ(VePublicFunc::getFileName(a + "/b.mp4"), a + "/b(2).mp4");
    EXPECT_EQ(VePublicFunc::getFileName(a + "/clip.final.mp4"), a + "/clip(1).mp4");
    EXPECT_EQ(VePublicFunc::getFileName(a + "/new.mp4"), a + "/new.mp4");

    const QVector<QString> dng = VePublicFunc::sequenceFiles("/out", "/src/IMG_1.DNG", "jpg", 2, false);
    EXPECT_EQ(dng, (QVector<QString> { "/out/IMG_1_DNG_Output_000001.jpg", "/out/IMG_1_DNG_Output_000002.jpg" }));
    const QVector<QString> ai = VePublicFunc::sequenceFiles("/out", "/src/IMG_1.jpg", "png", 1, true);
    EXPECT_EQ(ai, (QVector<QString> { "/out/IMG_1_AIDenoise_Output_000001.png" }));
    EXPECT_TRUE(VePublicFunc::sequenceFiles("/out", "/src/a.dng", "jpg", 0, false).isEmpty());
    // An existing file is never overwritten.
    ASSERT_TRUE(writeFile(a + "/x_Output_000001.tif", "x"));
    const QVector<QString> kept = VePublicFunc::sequenceFiles(a, "/src/x.mp4", "tif", 2, false);
    EXPECT_EQ(kept.value(0), a + "/x_Output_000001(1).tif");
    EXPECT_EQ(kept.value(1), a + "/x_Output_000002.tif");
}

// --- OpenCV image helpers ---

TEST(ImageTest, MatToQImageOfPaddedAndCutOutMatrices)
{
    cv::Mat big(6, 8, CV_8UC3);
    for (int y = 0; y < big.rows; ++y)
        for (int x = 0; x < big.cols; ++x)
            big.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 10), uchar(y * 20), uchar(200)); // B, G, R
    const cv::Mat cut = big(cv::Rect(2, 1, 5, 4)); // row step larger than 3 x columns
    ASSERT_GT(cut.step, size_t(cut.cols) * 3);
    QImage rgb = VePublicFunc::MatToQImage(cut);
    ASSERT_EQ(rgb.size(), QSize(5, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(rgb.pixel(x, y), qRgb(200, (y + 1) * 20, (x + 2) * 10)) << x << "," << y;

    cv::Mat grey(7, 9, CV_8UC1);
    for (int i = 0; i < grey.rows * grey.cols; ++i)
        grey.at<uchar>(i / grey.cols, i % grey.cols) = uchar(i * 3);
    const cv::Mat greyCut = grey(cv::Rect(1, 2, 5, 3));
    QImage g = VePublicFunc::MatToQImage(greyCut);
    ASSERT_EQ(g.format(), QImage::Format_Indexed8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const int v = greyCut.at<uchar>(y, x);
            EXPECT_EQ(g.pixel(x, y), qRgb(v, v, v));
        }

    cv::Mat bgra(3, 6, CV_8UC4, cv::Scalar(10, 20, 30, 128));
    const cv::Mat bgraCut = bgra(cv::Rect(1, 0, 4, 3));
    QImage q = VePublicFunc::MatToQImage(bgraCut);
    ASSERT_EQ(q.size(), QSize(4, 3));
    EXPECT_EQ(q.pixel(0, 0), qRgba(30, 20, 10, 128));
    // No shared memory in any supported case.
    bgra.setTo(cv::Scalar(0, 0, 0, 0));
    big.setTo(cv::Scalar(0, 0, 0));
    grey.setTo(cv::Scalar(0));
    EXPECT_EQ(q.pixel(0, 0), qRgba(30, 20, 10, 128));
    EXPECT_EQ(rgb.pixel(0, 0), qRgb(200, 20, 20));
    EXPECT_NE(g.pixelIndex(1, 1), 0);

    EXPECT_TRUE(VePublicFunc::MatToQImage(cv::Mat(2, 2, CV_32FC1)).isNull());
    EXPECT_TRUE(VePublicFunc::MatToQImage(cv::Mat()).isNull());
}

TEST(ImageTest, DrawImageOnMatClipsAtEveryEdge)
{
    // A 4x3 image, opaque, each pixel coded by its position; alpha 255.
    QImage image(4, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, qRgba(0, y * 10 + 1, x * 10 + 1, 255)); // bytes B=x, G=y
    struct Case {
        QPoint at;
        int drawn; // frame pixels that change
    };
    const Case cases[] = {
        { { 0, 0 }, 12 },
        { { -2, -1 }, 4 }, // left and top cut
        { { 8, 6 }, 4 }, // right and bottom cut (frame 10x8)
        { { -4, 0 }, 0 }, // wholly left
        { { -5, 0 }, 0 },
        { { 0, -3 }, 0 }, // wholly above
        { { 10, 0 }, 0 }, // wholly right
        { { 0, 8 }, 0 }, // wholly below
        { { 9, -2 }, 1 }, // one corner pixel
    };
    for (const Case& c : cases) {
        cv::Mat frame(8, 10, CV_8UC3, cv::Scalar(0, 0, 0));
        VePublicFunc::drawImageOnMat(frame, c.at, image);
        int changed = 0;
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < frame.cols; ++x) {
                const cv::Vec3b p = frame.at<cv::Vec3b>(y, x);
                if (p != cv::Vec3b(0, 0, 0)) {
                    ++changed;
                    // The pixel of the image that lands here.
                    const int ix = x - c.at.x(), iy = y - c.at.y();
                    EXPECT_EQ(p[0], ix * 10 + 1) << c.at.x() << "," << c.at.y();
                    EXPECT_EQ(p[1], iy * 10 + 1);
                }
            }
        EXPECT_EQ(changed, c.drawn) << c.at.x() << "," << c.at.y();
    }
    // Half alpha blends: frame 100 and image 201 give 100 * (1 - a) + 201 * a.
    QImage half(1, 1, QImage::Format_ARGB32);
    half.setPixel(0, 0, qRgba(201, 201, 201, 128));
    cv::Mat frame(1, 1, CV_8UC3, cv::Scalar(100, 100, 100));
    VePublicFunc::drawImageOnMat(frame, QPoint(0, 0), half);
    const double a = 128.0 / 255.0;
    EXPECT_EQ(frame.at<cv::Vec3b>(0, 0)[0], static_cast<uchar>(100 * (1 - a) + 201 * a));
}

// --- bundle configuration ---

TEST(BundleConfigTest, EveryCaseOfTheFile)
{
    QTemporaryDir dir;
    struct Case {
        const char* what;
        const char* json; // null: no file
        bool ok;
        bool vr180, reversed;
        std::array<int, 4> cache;
        bool allPoint;
        int drawPoint;
    };
    // Values before reading, to see what a failure keeps.
    const Case cases[] = {
        { "missing", nullptr, false, true, true, { { 9, 9, 9, 9 } }, true, 9 },
        { "not json", "{ vr180: ", false, true, true, { { 9, 9, 9, 9 } }, true, 9 },
        { "array", "[1, 2]", true, false, false, { { 9, 9, 9, 9 } }, true, 9 },
        { "empty cache object", R"({"cacheMinVersion": {}})", true, false, false, { { 9, 9, 9, 9 } }, true, 9 },
        { "one cache entry", R"({"cacheMinVersion": {"stab_enhance": 1000004}})", true, false, false,
            { { 0, 0, 1000004, 0 } }, true, 9 },
        { "all entries", R"({"vr180": true, "vr180_reversed": true, "cacheMinVersion": {"dng2jpg": 1, "dng2jpg_denoised": 2, "stab_enhance": 3, "ai_denoise": 4}})",
            true, true, true, { { 1, 2, 3, 4 } }, true, 9 },
        { "wrong types", R"({"vr180": "yes", "vr180_reversed": 1, "cacheMinVersion": {"dng2jpg": "5", "ai_denoise": 2.5}, "gpsRoute": {"allPoint": "true", "drawPoint": 1e20}})",
            true, false, false, { { 0, 0, 0, 0 } }, false, 0 },
        { "route", R"({"gpsRoute": {"drawPoint": 2}})", true, false, false, { { 9, 9, 9, 9 } }, false, 2 },
        { "route not object", R"({"gpsRoute": 3, "cacheMinVersion": [1]})", true, false, false, { { 9, 9, 9, 9 } },
            true, 9 },
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("config_%1.json").arg(&c - cases));
        if (c.json) {
            ASSERT_TRUE(vetest::writeBytes(path, c.json));
        }
        BundleConfig config;
        config.vr180Enable = config.vr180Reversed = true;
        config.cacheMinVersion = { { 9, 9, 9, 9 } };
        config.gpsRouteAllPoint = true;
        config.gpsRouteDrawPoint = 9;
        EXPECT_EQ(VeApplication::readBundleConfig(path, config), c.ok) << c.what;
        EXPECT_EQ(config.vr180Enable, c.vr180) << c.what;
        EXPECT_EQ(config.vr180Reversed, c.reversed) << c.what;
        EXPECT_EQ(config.cacheMinVersion, c.cache) << c.what;
        EXPECT_EQ(config.gpsRouteAllPoint, c.allPoint) << c.what;
        EXPECT_EQ(config.gpsRouteDrawPoint, c.drawPoint) << c.what;
    }
    // A folder in the file's place cannot be read.
    QDir(dir.path()).mkdir("folder.json");
    BundleConfig config;
    EXPECT_FALSE(VeApplication::readBundleConfig(dir.filePath("folder.json"), config));
}

// --- user settings ---

class ConfigTest : public ::testing::Test {
protected:
    QSettings store() const { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Velmor", name); }
    vetest::SettingsSandbox sandbox;
    QString name = Config::instance()->applicationName();
};

TEST_F(ConfigTest, DefaultsAreNeverWritten)
{
    Config* c = Config::instance();
    EXPECT_TRUE(c->getWorkState());
    EXPECT_EQ(c->getOutputOption(), 1);
    EXPECT_TRUE(c->getImportPath().isEmpty());
    EXPECT_EQ(c->getScreenShotPath(), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    EXPECT_EQ(c->getVideoOutputDir(), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    EXPECT_EQ(c->getPhotoOutputDir(), QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    EXPECT_TRUE(store().allKeys().isEmpty());
}

TEST_F(ConfigTest, RunStateAndValues)
{
    Config* c = Config::instance();
    c->setWorkState(false); // start-up: "Run"
    EXPECT_EQ(store().value("Work").toString(), "Run");
    EXPECT_FALSE(c->getWorkState());
    c->setWorkState(true); // clean end: "Quit"
    EXPECT_EQ(store().value("Work").toString(), "Quit");
    EXPECT_TRUE(c->getWorkState());
    for (const char* odd : { "quit", "", "QUIT", "Run" }) {
        store().setValue("Work", QString::fromLatin1(odd));
        EXPECT_FALSE(c->getWorkState()) << odd;
    }

    c->saveImportPath("/media/card/DCIM/clip.mp4");
    EXPECT_EQ(c->getImportPath(), "/media/card/DCIM");
    c->saveImportPath("/clip.mp4");
    EXPECT_EQ(c->getImportPath(), "/");
    c->saveVideoOutputDir("");
    EXPECT_EQ(c->getVideoOutputDir(), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    c->savePhotoOutputDir("");
    EXPECT_EQ(c->getPhotoOutputDir(), QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    c->saveScreenShotPath("");
    EXPECT_EQ(c->getScreenShotPath(), ""); // a stored empty text stays empty
    c->saveVideoOutputDir("/v");
    c->savePhotoOutputDir("/p");
    c->setOutputOption(3);
    EXPECT_EQ(c->getVideoOutputDir(), "/v");
    EXPECT_EQ(c->getPhotoOutputDir(), "/p");
    EXPECT_EQ(c->getOutputOption(), 3);
}

TEST_F(ConfigTest, DamagedFileReadsDefaultsAndIsKept)
{
    const QString file = store().fileName();
    const QByteArray damaged("[General]\nWork=Run\nOutputOption=4\n[unterminated\n\x01\x02=\"\n");
    ASSERT_TRUE(writeFile(file, damaged));
    Config* c = Config::instance();
    c->getOutputOption(); // reads whatever parsed, without a crash
    // The first write keeps the damaged bytes beside the file and then stores the value.
    c->setWorkState(false);
    QFile kept(file + ".damaged");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    EXPECT_FALSE(c->getWorkState());
    EXPECT_EQ(store().value("Work").toString(), "Run");
}

// --- render-task record and the hub ---

TEST(RenderDataTest, DefaultsCopiesAndErrorTexts)
{
    RenderData d;
    EXPECT_EQ(d.status, EM_RENDER_TASK_STATUS_PREPARE);
    EXPECT_EQ(d.errorType, EM_RENDER_TASK_ERROR_NONE);
    EXPECT_EQ(d.progress, 0);
    EXPECT_EQ(d.outputInfo.bitrate, 60);
    RenderData copy = d;
    copy.status = EM_RENDER_TASK_STATUS_RUNNING;
    copy.outputInfo.bitrate = 10;
    EXPECT_EQ(d.status, EM_RENDER_TASK_STATUS_PREPARE);
    EXPECT_EQ(d.outputInfo.bitrate, 60);
    for (int v : { 0, 3, 5, 16, -1 }) {
        EXPECT_EQ(RenderData::getErrorMsg(static_cast<EM_RENDER_TASK_ERROR_TYPE>(v)), "unknown error") << v;
    }
    // Without a loaded language file the key itself comes back: one key per value.
    const std::pair<int, const char*> keys[] = { { 1, "RenderTask_ListHead_Status_Failed_Tips" },
        { 2, "RenderTask_Space_Not_Enough" }, { 4, "RenderTask_Path_Not_Exists" },
        { 8, "MediaLink_Linked_Media_Invalid_Output" } };
    for (const auto& k : keys) {
        EXPECT_EQ(RenderData::getErrorMsg(static_cast<EM_RENDER_TASK_ERROR_TYPE>(k.first)), QLatin1String(k.second))
            << k.first;
    }
}

TEST(VeSignalerTest, RenderDataCrossesAQueuedConnectionIntact)
{
    VeSignaler* hub = VeSignaler::instance();
    RenderData received;
    int calls = 0;
    QObject context;
    QObject::connect(
        hub, &VeSignaler::sig_addOneRenderTask, &context,
        [&](const RenderData& d) {
            received = d;
            ++calls;
        },
        Qt::QueuedConnection);
    QThread* sender = QThread::create([hub] {
        RenderData d;
        d.status = EM_RENDER_TASK_STATUS_FAILED;
        d.errorType = EM_RENDER_TASK_ERROR_NO_SPACE;
        d.progress = 42;
        d.outputInfo.bitrate = 123;
        d.renderConfig.start_frm_idx = 7;
        d.renderConfig.source_info.file_name = "/a/b.mp4";
        emit hub->sig_addOneRenderTask(d);
    });
    sender->start();
    sender->wait();
    delete sender;
    QCoreApplication::processEvents();
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(received.status, EM_RENDER_TASK_STATUS_FAILED);
    EXPECT_EQ(received.errorType, EM_RENDER_TASK_ERROR_NO_SPACE);
    EXPECT_EQ(received.progress, 42);
    EXPECT_EQ(received.outputInfo.bitrate, 123);
    EXPECT_EQ(received.renderConfig.start_frm_idx, 7);
    EXPECT_EQ(received.renderConfig.source_info.file_name, "/a/b.mp4");
    // Signals without receivers do nothing.
    emit hub->sig_cacheWriteComplete("x", StabEnhance, CacheBusy);
    EXPECT_EQ(calls, 1);
}

TEST(ArchiveTest, CompressAndExtractAFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("in/a.txt"), "alpha"));
    ASSERT_TRUE(writeFile(dir.filePath("in/sub/b.txt"), "beta"));
    ASSERT_TRUE(VePublicFunc::compressDir(dir.filePath("out.zip"), dir.filePath("in"), true));
    const QStringList files = VePublicFunc::extractDir(dir.filePath("out.zip"), dir.filePath("back"));
    EXPECT_TRUE(files.contains(dir.filePath("back/a.txt"))) << files.join(",").toStdString();
    EXPECT_TRUE(files.contains(dir.filePath("back/sub/b.txt")));
    QFile b(dir.filePath("back/sub/b.txt"));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), "beta");
    EXPECT_FALSE(VePublicFunc::compressDir(dir.filePath("none.zip"), dir.filePath("missing"), true));
}

} // namespace
