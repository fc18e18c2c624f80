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

#include "app/processor/postprocessor.h"
#include "app/project/data/renderjob.h"
#include "lut/lutfixtures.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/color/lutreader.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"

#include <cmath>
#include <string>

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

} // namespace
