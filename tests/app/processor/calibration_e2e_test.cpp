// A calibration request through the render worker on Mesa: a two-lens frame
// rendered from a textured panorama with a known rig goes through the upload
// and lens split; the item's rig, whose second lens is turned by half a
// degree, is refined from the composed side-by-side image, the rig files
// land in the job's folder and DataManager reports the outcome. A frame that
// shows nothing is refused and leaves the rig alone.
#include <gtest/gtest.h>

#include "app/processor/renderworker.h"
#include "app/project/data/calibrationticket.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "fisheyepair/fisheye_pair.h"
#include "media_io/ffmpeg/avdata.h"
#include "stills/stillfixtures.h"
#include "ve_calib/calib/calib_test_files.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "worker_harness.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

constexpr int kLens = 720;

double angleBetween(const cv::Matx33d& a, const cv::Matx33d& b)
{
    const cv::Matx33d d = a * b.t();
    const double c = std::max(-1.0, std::min(1.0, (cv::trace(d) - 1) / 2));
    return std::acos(c) * 180 / CV_PI;
}

// Turn of lens 1 relative to lens 0 against the truth's, degrees.
double relativeTurnError(const velmor::opencv::Rig& rig, const velmor::opencv::Rig& truth)
{
    return angleBetween(rig.cams[1].R * rig.cams[0].R.t(), truth.cams[1].R * truth.cams[0].R.t());
}

struct Outcomes {
    QMutex mutex;
    std::vector<bool> finished;
    std::vector<int> progress;
};

class CalibrationRequestTest : public vetest::RenderWorkerFixture {
protected:
    void SetUp() override
    {
        vetest::RenderWorkerFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Only the lens images matter here: the frame is drawn as lens 0.
        worker->setLayoutRenderer(nullptr);
        DataManager* data = DataManager::instance();
        connections.push_back(QObject::connect(
            data, &DataManager::calibrationFinished, data,
            [this](bool ok) {
                QMutexLocker lock(&outcomes.mutex);
                outcomes.finished.push_back(ok);
            },
            Qt::DirectConnection));
        connections.push_back(QObject::connect(
            data, &DataManager::updateCalibrationProgress, data,
            [this](int value) {
                QMutexLocker lock(&outcomes.mutex);
                outcomes.progress.push_back(value);
            },
            Qt::DirectConnection));
    }
    void TearDown() override
    {
        for (const auto& c : connections)
            QObject::disconnect(c);
        vetest::RenderWorkerFixture::TearDown();
    }

    static const velmor::opencv::Rig& truth()
    {
        static const velmor::opencv::Rig rig = vetest::sharedDistortion(vetest::unflippedPair(kLens));
        return rig;
    }
    static const cv::Mat& frame()
    {
        static const cv::Mat image = [] {
            cv::Mat grey = vetest::texturedPanorama(2048, 1024, 5), panorama, out;
            cv::cvtColor(grey, panorama, cv::COLOR_GRAY2BGR);
            const std::vector<cv::Mat> lenses = vetest::renderRigLenses(panorama, truth());
            cv::hconcat(lenses[0], lenses[1], out);
            return out;
        }();
        return image;
    }

    // A preview of a still of two lenses side by side, asking for a calibration.
    QSharedPointer<RenderJob> makeJob(const cv::Mat& picture, const QString& folder)
    {
        auto job = QSharedPointer<RenderJob>::create();
        job->jobType = RenderJob::JOB_PREVIEW;
        job->calibrationFolder = folder;
        RenderConfig& config = job->renderConfig;
        config.dst_width = 256;
        config.dst_height = 128;
        config.lsc_mode = 0;
        config.lens_cover_mode = 0;
        SourceInfo& info = config.source_info;
        info.source_index = 11;
        info.media_type = SourceInfo::MEDIA_TYPE_IMAGE;
        info.media_kind = SourceInfo::ORVANE_MEDIA_KESTRA_360;
        info.frame_width = picture.cols;
        info.frame_height = picture.rows;
        info.lens_width = kLens;
        info.lens_height = kLens;
        info.lens_count = 2;
        info.source_layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
        info.metadata->type = velmor::ORVANE_TYPE_KESTRA;
        info.metadata->hasRig = true;
        info.metadata->serialNumber = "../KX2A0815";
        info.metadata->rig = truth();
        velmor::opencv::Camera& second = info.metadata->rig.cams[1];
        second.set_RT(vetest::rotY(0.5) * second.R, second.T);
        auto unit = std::make_shared<velmor::ffmpeg::AVData>();
        unit->image = picture;
        job->avData = unit;
        return job;
    }

    QString path(const QString& name) const { return dir.path() + "/calib/" + name; }

    QTemporaryDir dir;
    Outcomes outcomes;
    std::vector<QMetaObject::Connection> connections;
};

TEST_F(CalibrationRequestTest, TurnedLensIsRefinedAndTheRigFilesWritten)
{
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/calib"));
    auto job = makeJob(frame(), dir.path() + "/calib");
    const auto metadata = job->renderConfig.source_info.metadata;
    const double before = relativeTurnError(metadata->rig, truth());
    worker->appendJob(job);
    ASSERT_TRUE(finished.waitFor(1, 240000));

    {
        QMutexLocker lock(&outcomes.mutex);
        ASSERT_EQ(outcomes.finished, std::vector<bool>({ true }));
        ASSERT_FALSE(outcomes.progress.empty());
        EXPECT_EQ(outcomes.progress.front(), 0);
        EXPECT_EQ(outcomes.progress.back(), 100);
    }
    // The refined rig is a new record the job holds; the record the item's
    // other copies share is left as it was.
    const auto result = job->renderConfig.source_info.metadata;
    ASSERT_NE(result, metadata);
    EXPECT_DOUBLE_EQ(relativeTurnError(metadata->rig, truth()), before);
    const velmor::opencv::Rig& refined = result->rig;
    ASSERT_EQ(refined.cams.size(), 2u);
    const double after = relativeTurnError(refined, truth());
    std::printf("calibration through the render worker: lens turn error %.4f deg (from %.4f)\n", after, before);
    EXPECT_LT(after, before / 2);
    // Back at the lens images' size, camera 1's principal point in its own image.
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(refined.cams[k].width, kLens) << k;
        EXPECT_EQ(refined.cams[k].height, kLens) << k;
        EXPECT_NEAR(refined.cams[k].cx, truth().cams[k].cx, 3.0) << k;
        EXPECT_NEAR(refined.cams[k].cy, truth().cams[k].cy, 3.0) << k;
    }

    // The rig files hold the side-by-side rig at the calibration image's size;
    // the serial's path characters are dropped.
    velmor::opencv::Rig saved;
    ASSERT_TRUE(saved.load(path("..KX2A0815_refined.xml").toStdString()));
    EXPECT_EQ(saved.cams[1].width, 3840);
    EXPECT_GT(saved.cams[1].cx, 1920);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/KX2A0815_refined.xml"));
    EXPECT_TRUE(QFileInfo::exists(path("cache/refined.xml")));
    EXPECT_TRUE(QFileInfo::exists(path("cache/refined.txt")));
    // The calibration image: lens 0 left, lens 1 right, at 3840 x 1920.
    const cv::Mat src = cv::imread(path("cache/src.jpg").toStdString());
    ASSERT_EQ(src.size(), cv::Size(3840, 1920));
    cv::Mat expected, diff;
    cv::resize(frame(), expected, src.size(), 0, 0, cv::INTER_LINEAR);
    cv::absdiff(src, expected, diff);
    EXPECT_LT(cv::mean(diff)[0], 12.0);
    cv::imwrite("calibration_request_src.jpg", src);
}

TEST_F(CalibrationRequestTest, BlankFrameIsRefusedAndTheRigKept)
{
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/calib"));
    auto job = makeJob(cv::Mat(kLens, 2 * kLens, CV_8UC3, cv::Scalar(128, 128, 128)), dir.path() + "/calib");
    const auto metadata = job->renderConfig.source_info.metadata;
    const velmor::opencv::Rig before = metadata->rig;
    worker->appendJob(job);
    ASSERT_TRUE(finished.waitFor(1, 240000));
    {
        QMutexLocker lock(&outcomes.mutex);
        EXPECT_EQ(outcomes.finished, std::vector<bool>({ false }));
    }
    EXPECT_TRUE(metadata->rig == before);
    EXPECT_TRUE(job->renderConfig.source_info.metadata->rig == before);
    EXPECT_FALSE(QFileInfo::exists(path("..KX2A0815_refined.xml")));
    EXPECT_FALSE(QFileInfo::exists(path("cache/refined.xml")));
    // The frame itself is still rendered.
    EXPECT_NE(finished.at(0)->frameBuffer.name(), 0u);
}

// The editor closes while the routine runs: the worker is left behind inside
// it. Its result, however long it takes, writes no file into the camera's
// folder, publishes nothing and answers no one; the request's answer is
// given up once the worker lets go of the job.
TEST_F(CalibrationRequestTest, AWorkerLeftBehindInsideTheRoutineWritesNoFile)
{
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/calib"));
    auto job = makeJob(frame(), dir.path() + "/calib");
    const auto metadata = job->renderConfig.source_info.metadata;
    const velmor::opencv::Rig before = metadata->rig;
    const auto ticket = std::make_shared<CalibrationTicket>();
    job->calibration = CalibrationTicket::promise(ticket);
    // The editor's part: the routine's first progress report waits until the
    // worker has been left behind.
    vetest::CalibrationHold hold;
    worker->appendJob(job);
    job.reset(); // the worker holds the request alone from here on
    ASSERT_TRUE(hold.waitInside()) << "the routine never started";
    worker->leaveBehind();
    hold.release();

    // The routine runs to its end; then the worker goes.
    QMetaObject::invokeMethod(worker.get(), "shutDown", Qt::QueuedConnection);
    ASSERT_TRUE(worker->wait(240000));
    worker.reset();

    EXPECT_EQ(ticket->outcome(), CalibrationTicket::Outcome::GivenUp);
    for (const char* name : { "..KX2A0815_refined.xml", "cache/refined.xml", "cache/refined.txt", "cache/src.jpg" })
        EXPECT_FALSE(QFileInfo::exists(path(name))) << name;
    {
        QMutexLocker lock(&outcomes.mutex);
        EXPECT_TRUE(outcomes.finished.empty()) << "a worker left behind reported an outcome";
    }
    EXPECT_EQ(finished.count(), 0u);
    EXPECT_TRUE(metadata->rig == before) << "the shared record was changed";
}

} // namespace
