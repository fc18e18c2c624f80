// The render thread end to end on Mesa: a decoded frame of known colours goes
// through the queue, upload, lens split, renderer and encoder read-back on the
// worker's own thread and context; previews get the output buffer and the
// item's thumbnail; end markers pass; resources are released and made again;
// shut-down ends the thread.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

#include <opencv2/core.hpp>

#include "app/processor/renderworker.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/programconfig.h"
#include "app/project/data/renderjob.h"
#include "base/stuckwork.h"
#include "cvtcolor/cvtcolor_support.h"
#include "media_io/ffmpeg/avdata.h"
#include "support/gl_test_context.h"
#include "tests/support/heldwork.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl/projectionparams.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "worker_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr int kW = 128, kH = 64;

class RenderWorkerTest : public vetest::RenderWorkerFixture {
protected:
    // A job of item 3 showing the known-colour picture as a limited-range BT.709 I420 frame.
    QSharedPointer<RenderJob> makeJob(RenderJob::JobType type, int frame, int first = 0)
    {
        auto job = QSharedPointer<RenderJob>::create();
        job->jobType = type;
        job->start_idx = first;
        job->cur_idx = frame;
        job->end_idx = 100;
        SourceInfo& info = job->renderConfig.source_info;
        info.source_index = 3;
        info.frame_width = kW;
        info.frame_height = kH;
        info.lens_width = kW;
        info.lens_height = kH;
        info.lens_count = 1;
        info.source_layout = SourceInfo::SOURCE_LAYOUT_SINGLE;
        info.video_fps = 30.0;
        job->renderConfig.dst_width = kW;
        job->renderConfig.dst_height = kH;
        job->outputInfo.outputType = OutputInfo::OUTPUT_VIDEO;
        job->outputInfo.videoCodec = OutputInfo::CODEC_H264;
        auto unit = std::make_shared<velmor::ffmpeg::AVData>();
        unit->frame = av_frame_alloc();
        unit->frame->format = AV_PIX_FMT_YUV420P;
        unit->frame->color_range = AVCOL_RANGE_MPEG;
        unit->frame->colorspace = AVCOL_SPC_BT709;
        unit->planeY = planes[0];
        unit->planeU = planes[1];
        unit->planeV = planes[2];
        job->avData = unit;
        return job;
    }

    cv::Mat rgb = vetest::knownColourBlocks(kW, kH, false);
    std::vector<cv::Mat> planes = [this] {
        std::vector<cv::Mat> p;
        EXPECT_TRUE(vetest::swsFromRgb(rgb, AV_PIX_FMT_YUV420P, 0, false, p));
        return p;
    }();
};

// Camera metadata of one lens whose rig was calibrated at twice the lens image size.
QSharedPointer<velmor::OrvaneMetadata> rigAtTwiceTheLens(int type)
{
    auto m = QSharedPointer<velmor::OrvaneMetadata>::create();
    m->type = velmor::OrvaneType(type);
    m->rig.num_cams = 1;
    m->rig.cams.resize(1);
    auto& c = m->rig.cams[0];
    c.width = 2 * kW;
    c.height = 2 * kH;
    c.cx = kW;
    c.cy = kH;
    c.fx = c.fy = 300.0;
    return m;
}

// Largest difference over the luma samples inside the colour blocks.
double lumaError(const cv::Mat& i420, const cv::Mat& y)
{
    double worst = 0;
    for (int r = 0; r < y.rows; ++r)
        for (int c = 0; c < y.cols; ++c) {
            if (c % 16 < 2 || c % 16 > 13 || r % 16 < 2 || r % 16 > 13)
                continue;
            worst = std::max(worst, std::abs(double(i420.at<uint8_t>(r, c)) - double(y.at<uint8_t>(r, c))));
        }
    return worst;
}

TEST_F(RenderWorkerTest, ExportFramesReachTheEncoderLayoutAndEndMarkersPass)
{
    for (int frame = 0; frame < 3; ++frame) {
        auto job = makeJob(RenderJob::JOB_EXPORT, frame);
        worker->appendJob(job);
    }
    auto end = QSharedPointer<RenderJob>::create();
    end->jobType = RenderJob::JOB_END;
    worker->appendJob(end);
    ASSERT_TRUE(finished.waitFor(4));
    for (int frame = 0; frame < 3; ++frame) {
        const auto job = finished.at(size_t(frame));
        EXPECT_EQ(job->cur_idx, frame);
        ASSERT_EQ(job->image.size(), cv::Size(kW, kH * 3 / 2)) << frame;
        ASSERT_EQ(job->image.type(), CV_8UC1);
        // Upload (YUV -> RGB) and encoder layout (RGB -> YUV) give back the frame's own luma.
        EXPECT_LE(lumaError(job->image, planes[0]), 1.0) << frame;
    }
    EXPECT_EQ(finished.at(3)->jobType, RenderJob::JOB_END);
    EXPECT_TRUE(finished.at(3)->image.empty());
    // Three frames used the three read-back buffers in turn.
    EXPECT_EQ(worker->encoderPboIndex(), 0);
}

TEST_F(RenderWorkerTest, PreviewGetsTheOutputBufferAndTheItemThumbnail)
{
    auto job = makeJob(RenderJob::JOB_PREVIEW, 0);
    worker->appendJob(job);
    ASSERT_TRUE(finished.waitFor(1));
    const auto done = finished.at(0);
    EXPECT_NE(done->frameBuffer.name(), 0u);
    EXPECT_EQ(done->frameBuffer.width(), kW);
    // Equirectangular view of a two-lens item: a 480 x 240 thumbnail.
    EXPECT_EQ(done->renderConfig.source_info.thumbnail.size(), cv::Size(480, 240));
    // The job's picture is that thumbnail, one buffer (the store keeps the
    // picture as the item's thumbnail: a second one would be kept per item).
    EXPECT_EQ(done->image.size(), cv::Size(480, 240));
    EXPECT_EQ(done->image.datastart, done->renderConfig.source_info.thumbnail.datastart);
    // The metadata defaults were filled in.
    EXPECT_EQ(done->renderConfig.lsc_mode, 0);
    EXPECT_EQ(done->renderConfig.lens_cover_mode, 0);
}

TEST_F(RenderWorkerTest, ReleaseThenTheNextFrameMakesTheResourcesAgain)
{
    worker->appendJob(makeJob(RenderJob::JOB_EXPORT, 0));
    ASSERT_TRUE(finished.waitFor(1));
    EXPECT_FALSE(worker->glReleased());
    QMetaObject::invokeMethod(worker.get(), "releaseOpenglResources", Qt::QueuedConnection, Q_ARG(bool, true));
    QElapsedTimer t;
    t.start();
    while (!worker->glReleased() && t.elapsed() < 10000)
        QThread::msleep(2);
    ASSERT_TRUE(worker->glReleased());
    // Frame 1 is not a first frame, yet the released resources are made again.
    worker->appendJob(makeJob(RenderJob::JOB_EXPORT, 1));
    ASSERT_TRUE(finished.waitFor(2));
    EXPECT_FALSE(worker->glReleased());
    EXPECT_LE(lumaError(finished.at(1)->image, planes[0]), 1.0);
}

TEST_F(RenderWorkerTest, LayoutRendererAndShutDown)
{
    // A renderer that paints the frame one colour stands in for the layout renderers.
    worker->setLayoutRenderer([](RenderJob&, velmor::RingFrameBuffer&, velmor::FrameBuffer& out) {
        out.clearColor(1.0f, 1.0f, 1.0f, 1.0f);
        return true;
    });
    worker->appendJob(makeJob(RenderJob::JOB_EXPORT, 0));
    ASSERT_TRUE(finished.waitFor(1));
    const cv::Mat y = finished.at(0)->image.rowRange(0, kH);
    double lo = 0, hi = 0;
    cv::minMaxLoc(y, &lo, &hi);
    EXPECT_EQ(lo, 235.0); // white in limited range
    EXPECT_EQ(hi, 235.0);
    QMetaObject::invokeMethod(worker.get(), "shutDown", Qt::QueuedConnection);
    EXPECT_TRUE(worker->wait(30000));
    EXPECT_FALSE(worker->isInitialized());
}

TEST_F(RenderWorkerTest, DefringedFramesKeepTheirColours)
{
    // One lens with a rig camera: the corrections run on it. The colour blocks
    // have hard edges but no fringes, so the frame must come through as it was.
    auto metadata = QSharedPointer<velmor::OrvaneMetadata>::create();
    metadata->hasRig = true;
    metadata->rig.num_cams = 1;
    metadata->rig.cams.resize(1);
    metadata->rig.cams[0].width = kW;
    metadata->rig.cams[0].height = kH;
    metadata->rig.cams[0].cx = kW / 2.0;
    metadata->rig.cams[0].cy = kH / 2.0;
    for (int frame = 0; frame < 3; ++frame) {
        auto job = makeJob(RenderJob::JOB_EXPORT, frame);
        job->renderConfig.source_info.metadata = metadata;
        job->renderConfig.defringe_on = true;
        job->renderConfig.defringe_manual_mode = frame == 2;
        job->renderConfig.defringe_info.colors = { cv::Vec3b(128, 0, 128) };
        worker->appendJob(job);
    }
    ASSERT_TRUE(finished.waitFor(3));
    EXPECT_EQ(worker->lastCorrectionPasses(), 1); // the one lens was defringed
    for (int frame = 0; frame < 3; ++frame) {
        const auto job = finished.at(size_t(frame));
        ASSERT_EQ(job->image.size(), cv::Size(kW, kH * 3 / 2)) << frame;
        EXPECT_LE(lumaError(job->image, planes[0]), 2.0) << frame;
    }
}

TEST_F(RenderWorkerTest, ColourFetchCapturesTheRenderedFrame)
{
    ProgramConfig program = DataManager::instance()->getProgramConfig();
    program.colorFetch = true;
    DataManager::instance()->setProgramConfig(program);
    worker->appendJob(makeJob(RenderJob::JOB_PREVIEW, 0));
    ASSERT_TRUE(finished.waitFor(1));
    program.colorFetch = false;
    DataManager::instance()->setProgramConfig(program);
    const auto job = finished.at(0);
    ASSERT_EQ(job->colorFetchImage.size(), cv::Size(kW, kH));
    ASSERT_EQ(job->colorFetchImage.type(), CV_8UC3);
    // The picture's colours (BGR here, RGB in the picture), within the upload's rounding (block interiors).
    double worst = 0;
    for (int r = 2; r < kH; r += 16)
        for (int c = 2; c < kW; c += 16)
            for (int ch = 0; ch < 3; ++ch)
                worst = std::max(worst,
                    std::abs(double(job->colorFetchImage.at<cv::Vec3b>(r + 4, c + 4)[ch])
                        - rgb.at<cv::Vec3b>(r + 4, c + 4)[2 - ch]));
    EXPECT_LE(worst, 3.0);
    // A frame rendered after the switch went off carries none.
    worker->appendJob(makeJob(RenderJob::JOB_PREVIEW, 1));
    ASSERT_TRUE(finished.waitFor(2));
    EXPECT_TRUE(finished.at(1)->colorFetchImage.empty());
}

TEST_F(RenderWorkerTest, PlaybackAndExportReportTheViewAnglesPreviewsDoNot)
{
    QMutex mutex;
    std::vector<std::array<float, 3>> angles;
    QObject::connect(
        worker.get(), &RenderWorker::sendCurRotation, worker.get(),
        [&](std::array<float, 3> a) {
            QMutexLocker lock(&mutex);
            angles.push_back(a);
        },
        Qt::DirectConnection);
    // The renderer sets the frame's view: frame 0 tilted by 20 degrees, frame 1 unturned.
    RenderWorker* w = worker.get();
    worker->setLayoutRenderer([w](RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out) {
        const double a = 20.0 * 3.14159265358979323846 / 180.0;
        const cv::Matx33d tilt(1, 0, 0, 0, std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a));
        w->setOutputView(velmor::ProjectionParams(), job.cur_idx == 0 ? tilt : cv::Matx33d::eye());
        out.clearColor(0.5f, 0.5f, 0.5f, 1.0f);
        (void)lenses;
        return true;
    });
    auto preview = makeJob(RenderJob::JOB_PREVIEW, 0);
    worker->appendJob(preview);
    ASSERT_TRUE(finished.waitFor(1));
    worker->appendJob(makeJob(RenderJob::JOB_EXPORT, 0));
    ASSERT_TRUE(finished.waitFor(2));
    worker->appendJob(makeJob(RenderJob::JOB_EXPORT, 1));
    ASSERT_TRUE(finished.waitFor(3));
    QMutexLocker lock(&mutex);
    ASSERT_EQ(angles.size(), 2u);
    EXPECT_NEAR(angles[0][0], 0.0f, 1e-3);
    EXPECT_NEAR(angles[0][1], 20.0f, 1e-3);
    EXPECT_NEAR(angles[0][2], 0.0f, 1e-3);
    for (float v : angles[1])
        EXPECT_NEAR(v, 0.0f, 1e-4);
}

TEST_F(RenderWorkerTest, ShutDownHandsTheWorkerToTheMainThread)
{
    worker->appendJob(makeJob(RenderJob::JOB_PREVIEW, 0));
    ASSERT_TRUE(finished.waitFor(1));
    QMetaObject::invokeMethod(worker.get(), "shutDown", Qt::QueuedConnection);
    ASSERT_TRUE(worker->wait(30000));
    EXPECT_FALSE(worker->isInitialized());
    EXPECT_EQ(worker->thread(), QCoreApplication::instance()->thread());
    // Jobs after the shut-down are not rendered.
    worker->appendJob(makeJob(RenderJob::JOB_PREVIEW, 1));
    QThread::msleep(50);
    EXPECT_EQ(finished.count(), 1u);
}

TEST_F(RenderWorkerTest, AnItemStartScalesItsRigToTheLensImages)
{
    // Cameras calibrated at twice the lens image size; the stereo model's rig is left alone.
    const auto rigOf = rigAtTwiceTheLens;
    DataManager* dm = DataManager::instance();
    dm->clear();
    auto scaled = rigOf(velmor::ORVANE_TYPE_KESTRA);
    auto stereo = rigOf(velmor::ORVANE_TYPE_ZELKO);
    auto loose = rigOf(velmor::ORVANE_TYPE_KESTRA);
    auto job = makeJob(RenderJob::JOB_PREVIEW, 0);
    job->renderConfig.source_info.metadata = scaled;
    job->renderConfig.source_info.source_index = 0;
    job->renderConfig.source_info.uuid = QStringLiteral("item-a");
    dm->addRenderConfig(job->renderConfig, false);
    worker->appendJob(job);
    auto other = makeJob(RenderJob::JOB_PREVIEW, 0);
    other->renderConfig.source_info.source_index = 4;
    other->renderConfig.source_info.metadata = stereo;
    worker->appendJob(other);
    auto outside = makeJob(RenderJob::JOB_PREVIEW, 0); // an item the store does not hold
    outside->renderConfig.source_info.source_index = 5;
    outside->renderConfig.source_info.metadata = loose;
    worker->appendJob(outside);
    ASSERT_TRUE(finished.waitFor(3));
    // The scaled rig is a new record: the job renders with it, the store's
    // item holds the same one, and the record handed in (shared by every
    // other copy of the item) is left as it was.
    const auto published = dm->getRenderConfigByIndex(0).source_info.metadata;
    EXPECT_EQ(job->renderConfig.source_info.metadata, published);
    for (const auto& m : { published, outside->renderConfig.source_info.metadata }) {
        ASSERT_EQ(m->rig.cams.size(), 1u);
        EXPECT_EQ(m->rig.cams[0].width, kW);
        EXPECT_EQ(m->rig.cams[0].height, kH);
        EXPECT_DOUBLE_EQ(m->rig.cams[0].cx, kW / 2.0);
        EXPECT_DOUBLE_EQ(m->rig.cams[0].fx, 150.0);
    }
    for (const auto& m : { scaled, loose }) {
        EXPECT_EQ(m->rig.cams[0].width, 2 * kW);
        EXPECT_DOUBLE_EQ(m->rig.cams[0].fx, 300.0);
    }
    EXPECT_NE(outside->renderConfig.source_info.metadata, loose);
    EXPECT_EQ(other->renderConfig.source_info.metadata, stereo);
    EXPECT_EQ(stereo->rig.cams[0].width, 2 * kW);
    EXPECT_DOUBLE_EQ(stereo->rig.cams[0].fx, 300.0);
    dm->clear();
}

TEST_F(RenderWorkerTest, ExportedFramesCarryTheLogoAtTheNadir)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string logo = dir.filePath("white.png").toStdString();
    ASSERT_TRUE(cv::imwrite(logo, cv::Mat(32, 32, CV_8UC4, cv::Scalar(255, 255, 255, 255))));
    auto job = makeJob(RenderJob::JOB_EXPORT, 0);
    job->renderConfig.logo_path = logo;
    job->renderConfig.logo_fov = 30.0f;
    worker->appendJob(job);
    ASSERT_TRUE(finished.waitFor(1));
    const cv::Mat y = finished.at(0)->image.rowRange(0, kH);
    // 64 rows span 180 degrees: the lowest 15 degrees (5 rows) are the logo's white, the rest the picture.
    double lo = 0, hi = 0;
    cv::minMaxLoc(y.rowRange(kH - 4, kH), &lo, &hi);
    EXPECT_GE(lo, 233.0);
    EXPECT_LE(lumaError(finished.at(0)->image.rowRange(0, kH - 8), planes[0].rowRange(0, kH - 8)), 1.0);
}

// A screenshot re-renders the shown frame at the export size without a new
// decode: the frame already uploaded must survive the resize of the output
// buffers, in the screenshot and in the preview refreshed after it.
TEST_F(RenderWorkerTest, ScreenshotsOfAVideoFrameKeepThePicture)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    worker->appendJob(makeJob(RenderJob::JOB_PREVIEW, 5));
    ASSERT_TRUE(finished.waitFor(1));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    struct Shot {
        const char* name;
        int width, height;
    };
    const Shot shots[] = { { "large.png", kW * 2, kH * 2 }, { "again.png", kW, kH } };
    int n = 1;
    for (const Shot& s : shots) {
        // As the store asks for it: the shown frame is both the first and the current one.
        auto job = makeJob(RenderJob::JOB_REFRESH, 5, 5);
        job->avData.reset();
        job->renderConfig.dst_width = s.width;
        job->renderConfig.dst_height = s.height;
        job->screenshotPath = dir.filePath(s.name);
        worker->appendJob(job);
        ASSERT_TRUE(finished.waitFor(++n)) << s.name;
        const cv::Mat shot = cv::imread(job->screenshotPath.toStdString(), cv::IMREAD_COLOR);
        ASSERT_EQ(shot.size(), cv::Size(s.width, s.height)) << s.name;
        cv::Mat small;
        cv::resize(shot, small, bgr.size(), 0, 0, cv::INTER_AREA);
        cv::Mat diff;
        cv::absdiff(small, bgr, diff);
        EXPECT_LT(cv::mean(diff)[0] + cv::mean(diff)[1] + cv::mean(diff)[2], 3 * 12.0) << s.name;
    }
}

// The camera defaults a frame fills in go into the frame's own item, and only
// where they are still unset: an edit of the item made after the frame's job
// was made (here a LUT and a user's lens-cover choice) is kept.
TEST_F(RenderWorkerTest, CameraDefaultsOfAFrameKeepEditsMadeMeanwhile)
{
    DataManager* dm = DataManager::instance();
    dm->clear();
    auto job = makeJob(RenderJob::JOB_PREVIEW, 0);
    RenderConfig& snapshot = job->renderConfig;
    snapshot.source_info.source_index = 0;
    snapshot.source_info.uuid = QStringLiteral("item-a");
    snapshot.lsc_mode = -1;
    snapshot.lens_cover_mode = -1;
    dm->addRenderConfig(snapshot, false);
    // The user edits the item after the job was made.
    RenderConfig edited = dm->getRenderConfigByIndex(0);
    edited.cur_LUT = "my look";
    edited.lens_cover_mode = 2;
    dm->updateRenderConfig(edited, 0, false);
    worker->appendJob(job);
    ASSERT_TRUE(finished.waitFor(1));
    const RenderConfig stored = dm->getRenderConfigByIndex(0);
    EXPECT_EQ(stored.cur_LUT, "my look");
    EXPECT_EQ(stored.lens_cover_mode, 2);
    EXPECT_EQ(stored.lsc_mode, 0); // filled from the (missing) metadata
    dm->clear();
}

// Playback frames reach the preview in the output buffer itself (a shared
// name, no copy), which the GUI thread copies some queued hops later. The
// frame a job holds stays that frame's picture while the next frames render
// (frame 0's job showed frame 1 once frame 1 was drawn into the same buffer);
// buffers their jobs let go of serve the later frames again. More frames are
// held here than the worker keeps spare buffers for, and then more than it
// makes at all.
TEST_F(RenderWorkerTest, PlaybackFramesKeepTheirOwnPictureWhileTheNextRender)
{
    // Each frame a grey of its own: 20, 40, 60, ... (up to 20 + 20 * 11)
    worker->setLayoutRenderer([](RenderJob& job, velmor::RingFrameBuffer&, velmor::FrameBuffer& out) {
        const float v = float(20 + 20 * job.cur_idx) / 255.0f;
        out.clearColor(v, v, v, 1.0f);
        return true;
    });
    auto grey = [](const cv::Mat& image) { return image.empty() ? -1.0 : cv::mean(image)[0]; };
    constexpr int kHeld = 6;
    for (int frame = 0; frame < kHeld; ++frame) {
        ASSERT_TRUE(renderJob(makeJob(RenderJob::JOB_PLAY, frame))) << frame;
    }
    ASSERT_TRUE(gl.makeCurrent());
    std::set<GLuint> heldNames;
    for (int frame = 0; frame < kHeld; ++frame) {
        const auto job = finished.at(size_t(frame));
        ASSERT_EQ(job->cur_idx, frame);
        heldNames.insert(job->frameBuffer.texture().name());
        EXPECT_NEAR(grey(vetest::previewImage(*job)), 20 + 20 * frame, 1.5) << "frame " << frame;
    }
    EXPECT_EQ(heldNames.size(), size_t(kHeld));

    // A preview further behind (its thread stalled) costs no buffer more: the
    // oldest frames it holds are drawn over, the newest shows its own picture.
    for (int frame = kHeld; frame < kHeld + 3; ++frame) {
        const auto job = renderJob(makeJob(RenderJob::JOB_PLAY, frame));
        ASSERT_TRUE(job) << frame;
        heldNames.insert(job->frameBuffer.texture().name());
        EXPECT_NEAR(grey(vetest::previewImage(*job)), 20 + 20 * frame, 1.5) << "frame " << frame;
    }
    EXPECT_EQ(heldNames.size(), size_t(kHeld));

    // The jobs are let go of as the preview does once it has copied them:
    // each later frame is drawn into a buffer no job holds any more.
    {
        QMutexLocker lock(&finished.mutex);
        finished.jobs.clear();
    }
    std::set<GLuint> laterNames;
    for (int frame = kHeld + 3; frame < kHeld + 6; ++frame) {
        const auto job = renderJob(makeJob(RenderJob::JOB_PLAY, frame));
        ASSERT_TRUE(job) << frame;
        laterNames.insert(job->frameBuffer.texture().name());
        EXPECT_NEAR(grey(vetest::previewImage(*job)), 20 + 20 * frame, 1.5) << "frame " << frame;
        QMutexLocker lock(&finished.mutex);
        finished.jobs.clear();
    }
    EXPECT_LE(laterNames.size(), 2u);

    // An export after playback still reads its own frame back, unchanged.
    auto exported = renderJob(makeJob(RenderJob::JOB_EXPORT, 0));
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->image.size(), cv::Size(kW, kH * 3 / 2));
    EXPECT_EQ(exported->frameBuffer.name(), 0u);
}

// A render thread stuck in a frame (a read the system never ends) does not
// hold its owner's teardown for good: the release of its GL objects is waited
// for the quit's grace time, noted as left behind, and the owner goes on.
TEST_F(RenderWorkerTest, TheReleaseOfAStuckRenderThreadIsWaitedForTheGraceTimeOnly)
{
    // Shared with the renderer, which the render thread still runs after the
    // test body has returned (the frame ends only once let go).
    struct Frame {
        std::atomic<bool> entered { false };
        std::atomic<bool> letGo { false };
    };
    const auto frame = std::make_shared<Frame>();
    worker->setLayoutRenderer([frame](RenderJob&, velmor::RingFrameBuffer&, velmor::FrameBuffer&) {
        frame->entered.store(true);
        while (!frame->letGo.load())
            QThread::msleep(5);
        return true;
    });
    // Whatever fails below, the frame ends before the fixture's shut-down.
    const std::shared_ptr<void> release(nullptr, [frame](void*) { frame->letGo.store(true); });
    worker->appendJob(makeJob(RenderJob::JOB_PLAY, 0));
    QElapsedTimer waited;
    waited.start();
    while (!frame->entered.load() && waited.elapsed() < 60000)
        QThread::msleep(5);
    ASSERT_TRUE(frame->entered.load()) << "the frame never started";

    // Counted for the process's life: earlier tests (or runs) may have left work behind.
    const int stuckBefore = velmor::stuckwork::count();
    // The grace time plus room for a loaded machine; a wait for good never returns.
    const auto inTime = [](qint64 ms) {
        return ms >= velmor::stuckwork::kQuitGraceMs - 50 && ms < velmor::stuckwork::kQuitGraceMs + 10000;
    };
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(worker->cancelRenderingForQuit());
    EXPECT_TRUE(inTime(timer.elapsed())) << timer.elapsed() << " ms";
    EXPECT_EQ(velmor::stuckwork::count(), stuckBefore + 1) << "the frame left behind is not noted";
    timer.restart();
    worker->releaseGpu();
    EXPECT_TRUE(inTime(timer.elapsed())) << timer.elapsed() << " ms";
    EXPECT_EQ(velmor::stuckwork::count(), stuckBefore + 2) << "the release left behind is not noted";
    EXPECT_TRUE(velmor::stuckwork::any());

    // The frame ends after all: the worker shuts down as usual (the frame
    // itself was cancelled meanwhile).
    frame->letGo.store(true);
}

// A render worker left behind (stuck in a frame as the editor closed) writes
// nothing into the store and sends no result through it once it goes on:
// the user has opened the same project again meanwhile, so the store holds an
// item of the same uuid. The frame it was finishing is dropped; the frame
// queued behind it neither stores its camera defaults nor publishes its
// scaled rig; a calibration request is not run; tracking, detection and the
// bias estimation, asked before the worker was left behind, store and report
// nothing.
TEST_F(RenderWorkerTest, AWorkerLeftBehindWritesNothingIntoTheStoreOnceItGoesOn)
{
    DataManager* dm = DataManager::instance();
    dm->clear();
    const QString uuid = QStringLiteral("item-left");
    const auto itemJob = [&](int frame) {
        auto job = makeJob(RenderJob::JOB_PREVIEW, frame, frame);
        RenderConfig& c = job->renderConfig;
        c.source_info.uuid = uuid;
        c.source_info.source_index = 0;
        c.source_info.frame_count = 10; // too short for a bias range
        // A rig at twice the lens image size: a job of the item scales and publishes it.
        c.source_info.metadata = rigAtTwiceTheLens(velmor::ORVANE_TYPE_KESTRA);
        c.lsc_mode = -1;
        c.lens_cover_mode = -1;
        c.proj_mode = RenderConfig::PROJECTION_PLANAR;
        c.mainview_params_reframe.center_pos = -0.2f; // the detection's view sets -0.4
        return job;
    };
    dm->addRenderConfig(itemJob(0)->renderConfig, false);

    // Shared with the renderer, which the render thread runs after the test
    // body when an assertion fails.
    struct Trace {
        vetest::HeldWork held;
        QMutex mutex;
        std::vector<int> rendered;
    };
    const auto trace = std::make_shared<Trace>();
    const vetest::LetGoAtEnd letGo { std::shared_ptr<vetest::HeldWork>(trace, &trace->held) };
    worker->setLayoutRenderer([trace](RenderJob& job, velmor::RingFrameBuffer&, velmor::FrameBuffer& out) {
        {
            QMutexLocker lock(&trace->mutex);
            trace->rendered.push_back(job.cur_idx);
        }
        if (job.cur_idx == 0) {
            trace->held.hold();
        }
        out.clearColor(0.5f, 0.5f, 0.5f, 1.0f);
        return true;
    });
    worker->setTrackingModelWait(50);
    worker->appendJob(itemJob(0));
    worker->appendJob(itemJob(1)); // waits behind the held frame
    auto calibration = itemJob(2);
    calibration->renderConfig.source_info.metadata.reset(); // refused at once when it runs
    calibration->calibrationFolder = QDir::tempPath();
    worker->appendJob(calibration);
    QElapsedTimer waited;
    waited.start();
    while (!trace->held.entered.load() && waited.elapsed() < 60000)
        QThread::msleep(5);
    ASSERT_TRUE(trace->held.entered.load()) << "the frame never started";

    // The store asks for tracking, detection and a bias estimation; then the
    // editor closes, leaving the worker behind, and the project is opened again.
    RenderWorker* w = worker.get();
    QMetaObject::invokeMethod(
        w, [w] { w->startTracking(cv::Rect(8, 8, 16, 16)); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(w, "startDetection", Qt::QueuedConnection);
    QMetaObject::invokeMethod(w, "startEstimateImuBias", Qt::QueuedConnection);
    const auto done = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        w, [done] { done->store(true); }, Qt::QueuedConnection);
    worker->leaveBehind();
    dm->clear();
    dm->addRenderConfig(itemJob(0)->renderConfig, false);
    const RenderConfig reopened = dm->getRenderConfigByIndex(0);
    ASSERT_EQ(reopened.source_info.uuid, uuid);

    // Whatever the worker still sends through the store from here on.
    QObject context;
    std::atomic<int> reports { 0 };
    std::vector<std::string> reported;
    QMutex reportedMutex;
    const auto count = [&](auto signal, const char* name) {
        QObject::connect(
            dm, signal, &context,
            [&reports, &reported, &reportedMutex, name](auto&&...) {
                ++reports;
                QMutexLocker lock(&reportedMutex);
                reported.push_back(name);
            },
            Qt::DirectConnection);
    };
    count(&DataManager::updateRenderProgress, "render progress");
    count(&DataManager::setRenderProgress, "rendered frame");
    count(&DataManager::calibrationFinished, "calibration result");
    count(&DataManager::updateCalibrationProgress, "calibration progress");
    count(&DataManager::detectionFinished, "detection proposals");
    count(&DataManager::trackingSuccess, "tracking success");
    count(&DataManager::trackingEnded, "tracking end");
    count(&DataManager::visualBiasEstimationProgress, "bias progress");
    count(&DataManager::visualBiasEstimationFinished, "bias result");
    count(&DataManager::previewAt, "preview request");
    count(&DataManager::continuousPreview, "playback request");

    trace->held.release = true;
    waited.restart();
    while (!done->load() && waited.elapsed() < 60000)
        QThread::msleep(5);
    ASSERT_TRUE(done->load()) << "the worker did not get through its queue";
    {
        // It went on: the frame behind the held one was rendered.
        QMutexLocker lock(&trace->mutex);
        EXPECT_NE(std::find(trace->rendered.begin(), trace->rendered.end(), 1), trace->rendered.end());
    }
    EXPECT_EQ(finished.count(), 0u) << "a frame of the worker left behind was handed on";
    {
        QMutexLocker lock(&reportedMutex);
        std::string names;
        for (const std::string& n : reported)
            names += n + "; ";
        EXPECT_EQ(reports.load(), 0) << names;
    }
    const RenderConfig stored = dm->getRenderConfigByIndex(0);
    EXPECT_EQ(stored.source_info.uuid, uuid);
    EXPECT_EQ(stored.lsc_mode, -1) << "the camera defaults were stored";
    EXPECT_EQ(stored.lens_cover_mode, -1) << "the camera defaults were stored";
    EXPECT_EQ(stored.source_info.metadata, reopened.source_info.metadata) << "a record was published";
    ASSERT_TRUE(stored.source_info.metadata);
    EXPECT_EQ(stored.source_info.metadata->rig.cams[0].width, 2 * kW) << "the rig was scaled";
    EXPECT_FALSE(stored.source_info.metadata->hasVisualBias) << "a bias result was stored";
    EXPECT_TRUE(stored.track_segments.empty()) << "a tracking segment was stored";
    EXPECT_FLOAT_EQ(stored.mainview_params_reframe.center_pos, reopened.mainview_params_reframe.center_pos)
        << "the detection's view was stored";
    dm->clear();
}

} // namespace

// The writer reports every written frame on its own thread, through the one
// data manager, into every render worker: also into one being destroyed
// meanwhile. The report must never reach a worker's freed job loop (every run
// of this loop crashed when the job loop went before the connection did).
TEST(RenderWorkerTeardown, WriterProgressWhileWorkersAreDestroyed)
{
    std::atomic<bool> stop { false };
    std::atomic<int> frame { 0 };
    std::thread writer([&] {
        while (!stop.load()) {
            emit DataManager::instance()->setWriterProgress(frame.fetch_add(1) + 1);
        }
    });
    constexpr int kWorkers = 60;
    int reached = 0;
    for (int i = 0; i < kWorkers; ++i) {
        auto worker = std::make_unique<RenderWorker>();
        // A report made after the worker was made reaches it (bounded wait
        // against a lost connection); the writer keeps reporting while it goes.
        const int after = frame.load() + 1;
        QElapsedTimer waited;
        waited.start();
        while (worker->writerProgress() < after && waited.elapsed() < 5000)
            QThread::yieldCurrentThread();
        reached += worker->writerProgress() >= after ? 1 : 0;
        worker.reset();
    }
    stop.store(true);
    writer.join();
    EXPECT_EQ(reached, kWorkers);
}
