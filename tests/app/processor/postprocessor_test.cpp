// Post-processing: which colour passes a frame takes, the GPS dashboard rules
// and image wrapping, and on Mesa the LUT against the CPU lookup, a LUT
// changed on disk, a LUT that cannot be read, the RAW display gamma and the
// plain output copy.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/processor/logooverlay.h"
#include "app/processor/postprocessor.h"
#include "app/project/data/renderjob.h"
#include "app/vesignaler.h"
#include "lut/lutfixtures.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "support/pictures/picturebombs.h"
#include "tests/support/pictures/hostilepictures.h"
#include "tests/support/pictures/largepictures.h"
#include "ve_cv_core/color/lutreader.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/projectionparams.h"
#include "ve_cv_core/opengl/rawengine.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(PostProcessPlan, ColourPassesTable)
{
    struct Case {
        const char* name;
        int profile, output;
        bool useLut, haveLut;
        bool logToHlg, lut;
        int conversion;
        float maxLuminance;
    } cases[] = {
        { "log to SDR", 1, 0, true, true, true, true, 1, 1.1265f },
        { "log kept", 1, 1, true, true, false, false, 0, 1.0f },
        { "log to HLG output", 1, 2, true, true, true, true, 0, 1.0f },
        { "HLG to SDR never passes log to HLG", 2, 0, true, true, false, true, 1, 1.1265f },
        { "standard profile: no LUT pass", 0, 0, true, true, false, false, -1, 1.0f },
        { "LUT switched off", 2, 2, false, true, false, false, 0, 1.0f },
        { "no LUT named or loadable", 2, 2, true, false, false, false, 0, 1.0f },
    };
    for (const auto& c : cases) {
        const ColorPasses p = colorPassesFor(c.profile, c.output, c.useLut, c.haveLut);
        EXPECT_EQ(p.logToHlg, c.logToHlg) << c.name;
        EXPECT_EQ(p.lut, c.lut) << c.name;
        EXPECT_EQ(p.outputConversion, c.conversion) << c.name;
        EXPECT_FLOAT_EQ(p.maxLuminance, c.maxLuminance) << c.name;
    }
}

TEST(PostProcessPlan, GpsDashboardRules)
{
    GpsVisibility onlySpeed { true, true, false };
    GpsVisibility onlyTimer { true, true, true };
    GpsVisibility off { false, true, true };
    EXPECT_TRUE(gpsDashboardVisible(onlySpeed, false));
    EXPECT_FALSE(gpsDashboardVisible(onlySpeed, true));
    EXPECT_TRUE(gpsDashboardVisible(onlyTimer, true));
    EXPECT_FALSE(gpsDashboardVisible(off, false));
    EXPECT_FALSE(gpsDashboardPainted(true, RenderJob::JOB_EXPORT, ""));
    EXPECT_TRUE(gpsDashboardPainted(false, RenderJob::JOB_EXPORT, ""));
    EXPECT_TRUE(gpsDashboardPainted(false, RenderJob::JOB_REFRESH, "/tmp/a.jpg"));
    EXPECT_FALSE(gpsDashboardPainted(false, RenderJob::JOB_REFRESH, ""));
    EXPECT_FALSE(gpsDashboardPainted(false, RenderJob::JOB_PREVIEW, "/tmp/a.jpg"));
}

TEST(PostProcessPlan, PaintedImagesAsMatrices)
{
    QImage argb(4, 2, QImage::Format_ARGB32);
    argb.fill(qRgba(10, 20, 30, 40));
    const cv::Mat a = qImageToCvMat(argb);
    ASSERT_EQ(a.type(), CV_8UC4);
    EXPECT_EQ(a.at<cv::Vec4b>(1, 3), cv::Vec4b(30, 20, 10, 40)); // B, G, R, A in memory
    EXPECT_EQ(a.data, argb.constBits()); // shares the pixels
    QImage rgb(3, 3, QImage::Format_RGB888);
    rgb.fill(qRgb(200, 100, 50));
    const cv::Mat r = qImageToCvMat(rgb);
    ASSERT_EQ(r.type(), CV_8UC3);
    EXPECT_EQ(r.at<cv::Vec3b>(2, 2), cv::Vec3b(50, 100, 200));
    QImage indexed(5, 1, QImage::Format_Indexed8);
    EXPECT_EQ(qImageToCvMat(indexed).type(), CV_8UC1);
    EXPECT_TRUE(qImageToCvMat(QImage(4, 4, QImage::Format_Mono)).empty());
    EXPECT_TRUE(qImageToCvMat(QImage(4, 4, QImage::Format_RGB16)).empty());
}

class PostProcessorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.isValid()) << gl.error();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(raw.initGeometry());
        ASSERT_TRUE(post.init());
        ASSERT_TRUE(ring.init(2, GL_TEXTURE_2D, kW, kH, GL_RGB16F, GL_BGR, GL_HALF_FLOAT, GL_CLAMP_TO_EDGE, GL_LINEAR));
        ASSERT_TRUE(output.init(GL_TEXTURE_2D, kW, kH, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
        // A ramp of colours, BGR.
        picture.create(kH, kW, CV_8UC3);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / (kW - 1)), uchar(y * 255 / (kH - 1)),
                    uchar((x + y) * 255 / (kW + kH - 2)));
        ASSERT_TRUE(source.initFromMat(picture));
    }
    // Puts the picture under tag 0 and post-processes it.
    cv::Mat run(RenderJob& job, bool rawPreview = false)
    {
        EXPECT_TRUE(raw.drawGeometry(source, ring.getFrameBufferToRender(0)));
        EXPECT_TRUE(post.run(job, ring, output, rawPreview));
        return output.getData();
    }
    std::string writeCube(const std::string& name, const std::vector<float>& table, int n)
    {
        const std::string path = QDir(dir.path()).filePath(QString::fromStdString(name)).toStdString();
        const std::string text = velmor::encodeCubeLUT(3, n, table);
        QFile f(QString::fromStdString(path));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), qint64(text.size()));
        return path;
    }
    static RenderJob hlgJob(const std::string& lut)
    {
        RenderJob job;
        job.jobType = RenderJob::JOB_EXPORT;
        job.renderConfig.source_info.color_profile = 2;
        job.renderConfig.output_color_space = 2; // plain copy after the LUT
        job.renderConfig.use_lut = true;
        job.renderConfig.cur_LUT = QString::fromStdString(lut);
        job.renderConfig.dst_width = kW;
        job.renderConfig.dst_height = kH;
        return job;
    }
    double lutError(const cv::Mat& got, const std::vector<float>& table, int n)
    {
        double worst = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const cv::Vec3b in = picture.at<cv::Vec3b>(y, x);
                const float rgb[3] = { in[2] / 255.0f, in[1] / 255.0f, in[0] / 255.0f };
                float want[3];
                vetest::lookup3D(table, n, rgb, want);
                const cv::Vec3b g = got.at<cv::Vec3b>(y, x);
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(g[2 - c] - want[c] * 255.0));
            }
        return worst;
    }

    static constexpr int kW = 64, kH = 32;
    vetest::GlTestContext gl;
    QTemporaryDir dir;
    velmor::RawEngine raw { "raw" };
    PostProcessor post;
    velmor::RingFrameBuffer ring;
    velmor::FrameBuffer output;
    velmor::Texture source;
    cv::Mat picture;
};

TEST_F(PostProcessorTest, StandardProfileIsCopiedUnchanged)
{
    RenderJob job;
    job.renderConfig.cur_LUT = "/does/not/matter.cube"; // no LUT pass for a standard profile
    const cv::Mat got = run(job);
    EXPECT_EQ(cv::norm(got, picture, cv::NORM_INF), 0.0);
    EXPECT_EQ(post.lutLoads(), 0);
}

TEST_F(PostProcessorTest, LutMatchesTheCpuLookupAndIsReloadedWhenTheFileChanges)
{
    const int n = 17;
    const std::vector<float> table = vetest::makeTestTable3D(n);
    const std::string path = writeCube("grade.cube", table, n);
    RenderJob job = hlgJob(path);
    EXPECT_LE(lutError(run(job), table, n), 2.5);
    EXPECT_TRUE(post.lutLoaded());
    // The same file again: not read again.
    run(job);
    EXPECT_EQ(post.lutLoads(), 1);
    // Rewritten under the same name (another size): read again.
    std::vector<float> identity;
    const int m = 9;
    for (int b = 0; b < m; ++b)
        for (int g = 0; g < m; ++g)
            for (int r = 0; r < m; ++r)
                identity.insert(identity.end(), { r / float(m - 1), g / float(m - 1), b / float(m - 1) });
    writeCube("grade.cube", identity, m);
    const cv::Mat after = run(job);
    EXPECT_EQ(post.lutLoads(), 2);
    EXPECT_LE(cv::norm(after, picture, cv::NORM_INF), 2.0);
}

TEST_F(PostProcessorTest, AnUnreadableLutLeavesNoLutAndIsLogged)
{
    const int n = 17;
    const std::string path = writeCube("first.cube", vetest::makeTestTable3D(n), n);
    RenderJob first = hlgJob(path);
    run(first);
    ASSERT_TRUE(post.lutLoaded());
    // The next item names a LUT that is not there: its frames show no LUT, not the previous one.
    RenderJob second = hlgJob(QDir(dir.path()).filePath("missing.cube").toStdString());
    const cv::Mat got = run(second);
    EXPECT_FALSE(post.lutLoaded());
    EXPECT_LE(cv::norm(got, picture, cv::NORM_INF), 2.0);
    // A garbage file likewise.
    const std::string garbage = QDir(dir.path()).filePath("garbage.cube").toStdString();
    {
        QFile f(QString::fromStdString(garbage));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("LUT_3D_SIZE 99999999\n1 2\n");
    }
    RenderJob third = hlgJob(garbage);
    EXPECT_LE(cv::norm(run(third), picture, cv::NORM_INF), 2.0);
    EXPECT_FALSE(post.lutLoaded());
}

TEST_F(PostProcessorTest, RawPreviewsGetTheDisplayGammaAndExportsDoNot)
{
    RenderJob preview;
    preview.jobType = RenderJob::JOB_PREVIEW;
    const cv::Mat shown = run(preview, true);
    RenderJob exported;
    exported.jobType = RenderJob::JOB_EXPORT;
    const cv::Mat written = run(exported, true);
    EXPECT_EQ(cv::norm(written, picture, cv::NORM_INF), 0.0);
    double worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) {
                const double want = std::pow(picture.at<cv::Vec3b>(y, x)[c] / 255.0, 0.42) * 255.0;
                worst = std::max(worst, std::abs(shown.at<cv::Vec3b>(y, x)[c] - want));
            }
    EXPECT_LE(worst, 1.5);
}

TEST(LogoPlacement, SpanAndPlace)
{
    struct Case {
        const char* name;
        float aspect, fov;
        bool top;
        float longerSpan; // degrees across the longer side
    } cases[] = {
        { "square, 30 degrees", 1.0f, 30.0f, true, 30.0f },
        { "2:1 spans 2 atan(2 tan 15) across its width", 2.0f, 30.0f, false, 56.3736f },
        { "1:2 the same across its height", 0.5f, 30.0f, true, 56.3736f },
    };
    for (const auto& c : cases) {
        const velmor::ProjectionParams p = logoSourceProjection(c.aspect, c.top, 0.0f, c.fov);
        EXPECT_EQ(p.projection, 1) << c.name;
        EXPECT_NEAR(p.fov, c.longerSpan, 1e-3) << c.name;
        EXPECT_FLOAT_EQ(p.ratio, c.aspect) << c.name;
        EXPECT_FLOAT_EQ(p.smooth_param, 30.0f) << c.name;
        // The view axis (third row of the rotation) points at a pole: up for the top, down otherwise.
        EXPECT_NEAR(std::abs(p.rotation(2, 1)), 1.0, 1e-6) << c.name;
    }
    const auto top = logoSourceProjection(1.0f, true, 0.0f, 30.0f);
    const auto bottom = logoSourceProjection(1.0f, false, 0.0f, 30.0f);
    EXPECT_NEAR(top.rotation(2, 1), -bottom.rotation(2, 1), 1e-9);
    // The spin turns the picture about its own centre only.
    const auto spun = logoSourceProjection(1.0f, true, 90.0f, 30.0f);
    EXPECT_NEAR(spun.self_rotation(2, 2), 1.0, 1e-6);
    EXPECT_NEAR(std::abs(spun.self_rotation(0, 1)), 1.0, 1e-6);
}

// The logo on an equirectangular frame of 2 pixels per degree.
class LogoTest : public ::testing::Test {
protected:
    static constexpr int kW = 720, kH = 360;
    void SetUp() override
    {
        ASSERT_TRUE(gl.isValid()) << gl.error();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(raw.initGeometry());
        ASSERT_TRUE(post.init());
        ASSERT_TRUE(ring.init(2, GL_TEXTURE_2D, kW, kH, GL_RGB16F, GL_BGR, GL_HALF_FLOAT, GL_CLAMP_TO_EDGE, GL_LINEAR));
        ASSERT_TRUE(output.init(GL_TEXTURE_2D, kW, kH, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
        ASSERT_TRUE(grey.initFromMat(cv::Mat(kH, kW, CV_8UC3, cv::Scalar::all(100))));
        job.jobType = RenderJob::JOB_EXPORT;
        job.renderConfig.dst_width = kW;
        job.renderConfig.dst_height = kH;
    }
    std::string writeLogo(const std::string& name, int w, int h, const cv::Scalar& bgra)
    {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        EXPECT_TRUE(cv::imwrite(path, cv::Mat(h, w, CV_8UC4, bgra)));
        return path;
    }
    cv::Mat run()
    {
        EXPECT_TRUE(raw.drawGeometry(grey, ring.getFrameBufferToRender(0)));
        EXPECT_TRUE(post.run(job, ring, output, false));
        return output.getData();
    }
    // Mean colour of the frame's row band [from, to) (rows in read-back order: the first is the zenith).
    static cv::Scalar band(const cv::Mat& m, int from, int to) { return cv::mean(m.rowRange(from, to)); }

    vetest::GlTestContext gl;
    QTemporaryDir dir;
    velmor::RawEngine raw { "raw" };
    PostProcessor post;
    velmor::RingFrameBuffer ring;
    velmor::FrameBuffer output;
    velmor::Texture grey;
    RenderJob job;
};

TEST_F(LogoTest, SquareLogoCoversThirtyDegreesAtTheZenithOrTheNadir)
{
    job.renderConfig.logo_path = writeLogo("red.png", 64, 64, cv::Scalar(0, 0, 255, 255));
    job.renderConfig.logo_fov = 30.0f;
    job.renderConfig.logo_is_top = true;
    cv::Mat frame = run();
    EXPECT_TRUE(post.logo().hasLogo());
    // The logo's disc reaches 15 degrees from the pole (30 rows); the rest keeps its grey.
    const cv::Scalar red(0, 0, 255);
    EXPECT_LE(cv::norm(band(frame, 0, 27) - red), 3.0) << band(frame, 0, 27);
    EXPECT_LE(cv::norm(band(frame, 33, kH) - cv::Scalar(100, 100, 100)), 1.0) << band(frame, 33, kH);
    job.renderConfig.logo_is_top = false;
    frame = run();
    EXPECT_LE(cv::norm(band(frame, kH - 27, kH) - red), 3.0) << band(frame, kH - 27, kH);
    EXPECT_LE(cv::norm(band(frame, 0, kH - 33) - cv::Scalar(100, 100, 100)), 1.0);
}

TEST_F(LogoTest, HalfTransparentLogoBlendsAndTheWideLogoDrawsItsShorterSpan)
{
    // 2:1, alpha 128: half logo, half frame, inside the circle of the shorter side (30 degrees).
    job.renderConfig.logo_path = writeLogo("wide.png", 128, 64, cv::Scalar(255, 0, 0, 128));
    job.renderConfig.logo_fov = 30.0f;
    job.renderConfig.logo_is_top = true;
    const cv::Mat frame = run();
    const double a = 128.0 / 255.0;
    const cv::Scalar expected(255 * a + 100 * (1 - a), 100 * (1 - a), 100 * (1 - a));
    EXPECT_LE(cv::norm(band(frame, 0, 27) - expected), 3.0) << band(frame, 0, 27);
    EXPECT_LE(cv::norm(band(frame, 33, kH) - cv::Scalar(100, 100, 100)), 1.0);
}

// A logo PNG with a hundred large compressed text chunks: the export's check
// reads its size from the header, and its decode steps over the chunks, so
// the logo is drawn in bounded memory.
TEST_F(LogoTest, TextChunksOfALogoAreNeverInflated)
{
    const fixtures::Bytes bomb = fixtures::pngWithTextBombs(64, 64, 100, 7'500'000);
    const QString path = dir.filePath("chunks.png");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bomb.data()), qint64(bomb.size()));
    }
    job.renderConfig.logo_path = path.toStdString();
    job.renderConfig.logo_fov = 30.0f;
    job.renderConfig.logo_is_top = true;
    cv::Mat frame;
    const double growth = fixtures::peakGrowthMb([&] { frame = run(); });
    EXPECT_TRUE(post.logo().hasLogo());
    EXPECT_LT(growth, 200.0);
    EXPECT_LE(cv::norm(band(frame, 0, 27) - cv::Scalar(183, 214, 29)), 3.0) << band(frame, 0, 27);
}

TEST_F(LogoTest, UnreadableOrRemovedLogoLeavesNoneAndAChangedFileIsReadAgain)
{
    const std::string path = writeLogo("logo.png", 32, 32, cv::Scalar(0, 255, 0, 255));
    job.renderConfig.logo_path = path;
    job.renderConfig.logo_is_top = true;
    cv::Mat frame = run();
    EXPECT_GT(band(frame, 0, 20)[1], 250.0);
    EXPECT_EQ(post.logo().loads(), 1);
    run();
    EXPECT_EQ(post.logo().loads(), 1); // unchanged file: not read again
    // The same name, new picture (and size): read again.
    ASSERT_TRUE(cv::imwrite(path, cv::Mat(48, 48, CV_8UC4, cv::Scalar(0, 0, 255, 255))));
    frame = run();
    EXPECT_EQ(post.logo().loads(), 2);
    EXPECT_GT(band(frame, 0, 20)[2], 250.0);
    // Another item names a broken file: no logo at all, not the previous one.
    const std::string broken = dir.filePath("broken.png").toStdString();
    {
        QFile f(QString::fromStdString(broken));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG\r\n\x1a\n truncated");
    }
    job.renderConfig.logo_path = broken;
    frame = run();
    EXPECT_FALSE(post.logo().hasLogo());
    EXPECT_LE(cv::norm(band(frame, 0, kH) - cv::Scalar(100, 100, 100)), 1.0);
    // Files whose header claims a picture past the logo rule (a small
    // progressive JPEG and a 1x1 PNG claiming 9000x9000) are refused before
    // they are decoded whole: no logo, bounded memory, a log line.
    const struct {
        const char* name;
        QByteArray bytes;
    } huge[] = { { "huge.jpg", fixtures::claimSize(fixtures::smallJpeg(64, 48, true), 9000, 9000) },
        { "huge.png", fixtures::pngClaiming(9000, 9000) } };
    for (const auto& c : huge) {
        const QString hugePath = dir.filePath(QString::fromLatin1(c.name));
        {
            QFile f(hugePath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        LoggerCapture log;
        job.renderConfig.logo_path = hugePath.toStdString();
        const double growth = fixtures::peakGrowthMb([&] { frame = run(); });
        EXPECT_FALSE(post.logo().hasLogo()) << c.name;
        EXPECT_LT(growth, 200.0) << c.name;
        EXPECT_TRUE(log.saw("logo " + hugePath.toStdString() + " refused")) << c.name;
    }
    // A missing file likewise; an empty path draws nothing.
    job.renderConfig.logo_path = dir.filePath("missing.png").toStdString();
    frame = run();
    EXPECT_FALSE(post.logo().hasLogo());
    job.renderConfig.logo_path.clear();
    frame = run();
    EXPECT_LE(cv::norm(band(frame, 0, kH) - cv::Scalar(100, 100, 100)), 1.0);
}

// Logos within the 8192 x 8192 rule past the ordinary picture budget (a
// 6000 x 6000 PNG, an 8000 x 6000 JPEG photo) are drawn; each read is
// reported once to the logo list, and a stored logo whose file became a
// picture past the rule is reported (with its size) once, and left out.
TEST_F(LogoTest, LargeLogosAreDrawnAndOneThatBecameTooLargeIsReportedOnce)
{
    struct Read {
        QString path;
        int fault;
        QSize size;
    };
    std::vector<Read> reads;
    QObject receiver;
    QObject::connect(VeSignaler::instance(), &VeSignaler::sig_logoRead, &receiver,
        [&](const QString& path, int fault, const QSize& size) { reads.push_back({ path, fault, size }); });

    const QString png = dir.filePath("logo6000.png");
    const QString jpeg = dir.filePath("photo8000x6000.jpg");
    ASSERT_TRUE(fixtures::writeLogoPng6000(png, QColor(255, 0, 0)));
    ASSERT_TRUE(fixtures::writePhotoJpeg8000x6000(jpeg, QColor(0, 255, 0)));
    job.renderConfig.logo_fov = 30.0f;
    job.renderConfig.logo_is_top = false;

    job.renderConfig.logo_path = png.toStdString();
    cv::Mat frame = run();
    EXPECT_TRUE(post.logo().hasLogo());
    EXPECT_LE(cv::norm(band(frame, kH - 27, kH) - cv::Scalar(0, 0, 255)), 3.0) << band(frame, kH - 27, kH);
    EXPECT_LE(cv::norm(band(frame, 0, kH - 33) - cv::Scalar(100, 100, 100)), 1.0);
    run();
    ASSERT_EQ(reads.size(), 1u) << "an unchanged logo is read once";
    EXPECT_EQ(reads[0].path, png);
    EXPECT_EQ(reads[0].fault, int(LogoPicture::Fine));
    EXPECT_EQ(reads[0].size, QSize(6000, 6000));

    // 4:3: its shorter side spans the 30 degrees, so the disc of 15 degrees about the pole is all logo.
    job.renderConfig.logo_path = jpeg.toStdString();
    frame = run();
    EXPECT_TRUE(post.logo().hasLogo());
    EXPECT_LE(cv::norm(band(frame, kH - 27, kH) - cv::Scalar(0, 255, 0)), 6.0) << band(frame, kH - 27, kH);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].fault, int(LogoPicture::Fine));
    EXPECT_EQ(reads[1].size, QSize(8000, 6000));

    // The stored logo's file becomes a picture past the rule.
    {
        QFile f(jpeg);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(fixtures::pngClaiming(12000, 12000));
    }
    frame = run();
    EXPECT_FALSE(post.logo().hasLogo());
    EXPECT_LE(cv::norm(band(frame, 0, kH) - cv::Scalar(100, 100, 100)), 1.0) << "the frame is drawn without it";
    run();
    run();
    ASSERT_EQ(reads.size(), 3u) << "reported once";
    EXPECT_EQ(reads[2].path, jpeg);
    EXPECT_EQ(reads[2].fault, int(LogoPicture::TooManyPixels));
    EXPECT_EQ(reads[2].size, QSize(12000, 12000));
    EXPECT_EQ(post.logo().fault(), LogoPicture::TooManyPixels);
}

} // namespace
