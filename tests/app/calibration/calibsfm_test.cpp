// The stereo camera's calibration tool end to end: a VR180 pair rendered
// from a known panorama, with the lens rig (second lens turned by half a
// degree) in the photo's camera metadata, is refined by the tool, first run
// on its own and then by the stereo worker; bad media give the tool's
// failure texts and leave the item's rig file name alone.

#include "app/calibration/calibrationmanager.h"
#include "app/calibration/orvanezelkocalibrationworker.h"
#include "app/project/data/datamanager.h"
#include "camerafile/camerafile.h"
#include "camerafile/camerafile_video.h"
#include "fisheyepair/fisheye_pair.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "media_io/ffmpeg/outputstream.h"
#include "rig_checks.h"
#include "stills/stillfixtures.h"
#include "tests/app/project/data/store_fixtures.h"
#include "tests/ve_calib/calib/calib_test_files.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <string>

namespace {

using rigchecks::relativeTurnError;
using velmor::opencv::Camera;
using velmor::opencv::Rig;
using vetest::frameConvention;
using vetest::sideBySide;

constexpr int kLens = 720;

// Directions within about 50 degrees of the view axis, projected through the
// true lenses and turned back into rays through the refined ones: how far
// apart the pair sees them, mean in degrees.
double aheadDisagreement(const Rig& truth, const Rig& refined)
{
    std::vector<cv::Vec3f> ahead;
    for (int y = -5; y <= 5; ++y)
        for (int x = -5; x <= 5; ++x)
            ahead.emplace_back(0.2f * x, 0.2f * y, 1.f);
    double mean = 0, largest = 0;
    vetest::pairDisagreement(truth, refined, ahead, mean, largest);
    return mean;
}

struct Fixture {
    Rig truth; // per lens
    cv::Mat frame; // lens 0 left, lens 1 right
};

const Fixture& fixture()
{
    static const Fixture f = [] {
        Fixture out;
        cv::Mat grey = vetest::texturedPanorama(2048, 1024, 9), panorama;
        cv::cvtColor(grey, panorama, cv::COLOR_GRAY2BGR);
        out.truth = vetest::sharedDistortion(vetest::vr180Rig(kLens));
        const std::vector<cv::Mat> lenses = vetest::renderRigLenses(panorama, out.truth);
        cv::hconcat(lenses[0], lenses[1], out.frame);
        return out;
    }();
    return f;
}

// The truth with the second lens turned by half a degree.
Rig perturbed(Rig rig)
{
    rig.cams[1].set_RT(vetest::rotY(0.5) * rig.cams[1].R, rig.cams[1].T);
    return rig;
}

// A photo as the camera writes it: the picture, then the camera's text with
// the serial and one record per camera of the rig.
bool writePhoto(const QString& path, const cv::Mat& picture, const Rig* rig)
{
    if (!cv::imwrite(path.toStdString(), picture))
        return false;
    std::string text = " Orvane+Zelko SN=ZK0001 LENS=2 ";
    if (rig) {
        for (size_t i = 0; i < rig->cams.size(); ++i)
            text += rig->cams[i].toString(static_cast<int8_t>(i), false) + " ";
    }
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(text.data(), qint64(text.size())) == qint64(text.size());
}

// A stereo camera clip: two frames of the picture in H.264, then the camera's
// fixed tag block with the model, the serial and the rig records.
bool writeClip(const QString& path, const cv::Mat& picture, const Rig& rig)
{
    using namespace velmor::ffmpeg;
    namespace cf = vetest::camerafile;
    FFmpegWriterVideo writer;
    WriterConfig config;
    if (!writer.open(path.toStdString(), config, ""))
        return false;
    auto video = writer.addVideoStream();
    video->set(CODEC_NAME, "libx264");
    video->set(WIDTH, picture.cols);
    video->set(HEIGHT, picture.rows);
    video->set(FPS, 30.0);
    video->set(CRF, 10);
    video->set(PRESET, "veryfast");
    if (writer.openOutputIO(false) < 0)
        return false;
    bool ok = true;
    for (int i = 0; i < 2; ++i)
        ok = (writer << picture) && ok;
    ok = writer.release() && ok;
    std::string rigText;
    for (size_t i = 0; i < rig.cams.size(); ++i)
        rigText += rig.cams[i].toString(static_cast<int8_t>(i), false) + " ";
    return ok
        && cf::appendBoxes(path.toStdString(),
            cf::box("vfix",
                cf::tagBlock({ cf::textTag("PRODUCT", "Orvane+Zelko"), cf::textTag("SN", "ZK0002"),
                    cf::textTag("RIG", rigText) })));
}

struct ToolRun {
    int exitCode = -1;
    QString out;
};

ToolRun runTool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(VE_CALIBSFM_TOOL), arguments);
    ToolRun run;
    if (!process.waitForStarted() || !process.waitForFinished(300000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    return run;
}

class CalibSfmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        QCoreApplication::setApplicationName(QStringLiteral("calibsfm_test"));
    }
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        DataManager::instance()->clear();
    }
    QString path(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
    QTemporaryDir dir;
};

TEST_F(CalibSfmTest, ToolRefinesTheTurnedLensAndKeepsTheOtherCameras)
{
    // The stereo camera's rig: both lenses in one frame, then its two
    // rectified views (stand-ins here) that the calibration must keep.
    const Rig truth = frameConvention(sideBySide(fixture().truth));
    Rig start = perturbed(truth);
    start.cams.push_back(start.cams[0]);
    start.cams.push_back(start.cams[1]);
    start.cams[2].set_Intrinsics(500, 500, 700, 360);
    start.cams[3].set_Intrinsics(501, 501, 2140, 360);
    start.num_cams = 4;
    ASSERT_TRUE(writePhoto(path("stereo.png"), fixture().frame, &start));
    const double before = aheadDisagreement(truth, start);

    const ToolRun run = runTool({ "-work_img", path("stereo.png"), "-output_txt", path("out/refined.txt"), "-stats_txt",
        path("out/status.txt") });
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("calibration succeeded")) << run.out.toStdString();
    for (const QString& text : OrvaneZelkoCalibrationWorker::failureTexts())
        EXPECT_FALSE(run.out.contains(text)) << text.toStdString();

    Rig refined;
    ASSERT_TRUE(refined.loadTxt(path("out/refined.txt").toStdString()));
    ASSERT_EQ(refined.cams.size(), 4u);
    const double after = aheadDisagreement(truth, refined);
    std::printf("stereo tool: pair disagreement %.4f deg (from %.4f), lens turn error %.4f deg\n", after, before,
        relativeTurnError(refined, truth));
    // The matching samples at random (unseeded): runs differ by a few
    // hundredths of a degree.
    EXPECT_LT(after, 0.15);
    EXPECT_LT(after, before / 3);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(refined.cams[k].width, 2 * kLens) << k;
        EXPECT_NEAR(refined.cams[k].cx, truth.cams[k].cx, 4.0) << k;
    }
    for (int k = 2; k < 4; ++k) {
        EXPECT_NEAR(refined.cams[k].fx, start.cams[k].fx, 1e-3) << k;
        EXPECT_NEAR(refined.cams[k].cx, start.cams[k].cx, 1e-3) << k;
    }
    QFile status(path("out/status.txt"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    EXPECT_TRUE(status.readAll().contains("accepted=1"));
    EXPECT_FALSE(QFileInfo::exists(path("out/refined.txt.part")));
}

TEST_F(CalibSfmTest, StereoWorkerAppliesTheToolsRig)
{
    // A rig of one lens image per camera: the tool widens it for the frame
    // and gives it back in the same form.
    const Rig truth = frameConvention(fixture().truth);
    const Rig start = perturbed(truth);
    ASSERT_TRUE(writePhoto(path("pair.png"), fixture().frame, &start));
    RenderConfig config = fixtures::storeItem(dir, 0);
    config.source_info.media_type = SourceInfo::MEDIA_TYPE_IMAGE;
    config.source_info.media_kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    config.source_info.setFilename(path("pair.png"));
    config.source_info.metadata->type = velmor::ORVANE_TYPE_ZELKO;
    config.source_info.metadata->serialNumber = "ZK0001";
    DataManager::instance()->addRenderConfig(config, false);

    auto worker = std::dynamic_pointer_cast<OrvaneZelkoCalibrationWorker>(
        CalibrationManager::instance()->worker(velmor::ORVANE_TYPE_ZELKO));
    ASSERT_NE(worker, nullptr);
    worker->setToolPath(QStringLiteral(VE_CALIBSFM_TOOL));
    std::future<bool> started = std::async(std::launch::async, [worker] { return worker->start(); });
    while (started.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents();
    ASSERT_TRUE(started.get());

    const QString output = worker->calibrationFile(QStringLiteral("ZK0001"));
    EXPECT_EQ(DataManager::instance()->getRenderConfigByIndex(0).rig_fn, output);
    Rig refined;
    ASSERT_TRUE(refined.loadTxt(output.toStdString()));
    ASSERT_EQ(refined.cams.size(), 2u);
    EXPECT_EQ(refined.cams[1].width, kLens);
    EXPECT_NEAR(refined.cams[1].cx, truth.cams[1].cx, 4.0);
    const double before = aheadDisagreement(truth, start);
    const double after = aheadDisagreement(truth, refined);
    std::printf("stereo worker: pair disagreement %.4f deg (from %.4f)\n", after, before);
    // The matching samples at random (unseeded): runs differ by a few
    // hundredths of a degree.
    EXPECT_LT(after, 0.15);
    EXPECT_LT(after, before / 3);
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(output).path() + "/refined_status_ZK0001.txt"));
}

TEST_F(CalibSfmTest, ToolReadsTheFirstFrameAndRigOfAVideo)
{
    const Rig truth = frameConvention(sideBySide(fixture().truth));
    const Rig start = perturbed(truth);
    ASSERT_TRUE(writeClip(path("clip.mp4"), fixture().frame, start));
    const ToolRun run = runTool({ "-work_img", path("clip.mp4"), "-output_txt", path("clip/refined.txt"), "-stats_txt",
        path("clip/status.txt") });
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    Rig refined;
    ASSERT_TRUE(refined.loadTxt(path("clip/refined.txt").toStdString()));
    ASSERT_EQ(refined.cams.size(), 2u);
    const double after = aheadDisagreement(truth, refined);
    std::printf(
        "stereo tool on a video: pair disagreement %.4f deg (from %.4f)\n", after, aheadDisagreement(truth, start));
    EXPECT_LT(after, 0.15);
}

TEST_F(CalibSfmTest, BadMediaGiveTheFailureTexts)
{
    QFile text(path("notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture at all");
    text.close();
    const cv::Mat grey(kLens, 2 * kLens, CV_8UC3, cv::Scalar::all(128));
    const Rig start = sideBySide(perturbed(fixture().truth));
    ASSERT_TRUE(writePhoto(path("norig.png"), fixture().frame, nullptr));
    ASSERT_TRUE(writePhoto(path("blank.png"), grey, &start));
    const Rig small = sideBySide(perturbed(vetest::vr180Rig(200)));
    ASSERT_TRUE(writePhoto(path("wrongsize.png"), fixture().frame, &small));

    struct Case {
        const char* media;
        const char* text;
    };
    const Case cases[] = {
        { "missing.png", "is not a valid image file" },
        { "notes.png", "is not a valid image file" },
        { "norig.png", "cache process failed" },
        { "wrongsize.png", "cache process failed" },
        { "blank.png", "calibration process failed" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        const QString output = path("out_") + QLatin1String(c.media) + ".txt";
        const ToolRun run
            = runTool({ "-work_img", path(c.media), "-output_txt", output, "-stats_txt", path("status.txt") });
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.contains(QLatin1String(c.text))) << run.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(output));
    }
    // Arguments the tool does not know, or missing ones.
    EXPECT_EQ(runTool({ "-work_img", path("blank.png") }).exitCode, 2);
    EXPECT_EQ(runTool({ "-work_img", path("blank.png"), "-output_txt", path("o.txt"), "-stats_txt" }).exitCode, 2);
    EXPECT_EQ(runTool({ "-shell", "x", "-output_txt", path("o.txt"), "-stats_txt", path("s.txt") }).exitCode, 2);
}

} // namespace
