// The 360 calibration end to end with the real configuration store and render
// worker on Mesa: a two-lens frame rendered from a textured panorama with a
// known rig is shown for an item whose rig has its second lens turned by half
// a degree; the manager's worker for the camera type asks for a calibration,
// the render worker refines the rig from the composed lens images and writes
// the result files into the camera's folder, and the worker spreads the rig
// to the camera's other items (not to single-lens ones). Export copies
// refined.txt; reset gives the import rigs back.

#include "app/calibration/calibrationmanager.h"
#include "app/calibration/orvanecalibrationworker.h"
#include "app/processor/renderworker.h"
#include "app/project/data/datamanager.h"
#include "fisheyepair/fisheye_pair.h"
#include "media_io/ffmpeg/avdata.h"
#include "pagerun.h"
#include "rig_checks.h"
#include "stills/stillfixtures.h"
#include "tests/app/processor/worker_harness.h"
#include "tests/app/project/data/store_fixtures.h"
#include "tests/ve_calib/calib/calib_test_files.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <future>
#include <vector>

namespace {

using rigchecks::relativeTurnError;
using rigchecks::sameRig;
using velmor::opencv::Camera;
using velmor::opencv::Rig;

constexpr int kLens = 720;

// The fixture's back-to-back pair, both lenses upright, the second with the
// first one's focal length and distortion (as the calibration models a rig).
const Rig& truth()
{
    static const Rig rig = vetest::sharedDistortion(vetest::unflippedPair(kLens));
    return rig;
}

const cv::Mat& frame()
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

Rig importRig()
{
    Rig rig = truth();
    rig.cams[1].set_RT(vetest::rotY(0.5) * rig.cams[1].R, rig.cams[1].T);
    return rig;
}

class CalibrationE2eTest : public vetest::RenderWorkerFixture {
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        QCoreApplication::setApplicationName(QStringLiteral("calibration_e2e_test"));
        CalibrationManager::instance();
    }
    void SetUp() override
    {
        vetest::RenderWorkerFixture::SetUp();
        ASSERT_TRUE(items.isValid());
        worker->setLayoutRenderer(nullptr);
        DataManager::instance()->clear();
        // The coordinator's part: the store's re-render requests go to the render worker.
        forwardRequests();
    }
    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        QObject::disconnect(forward);
        vetest::RenderWorkerFixture::TearDown();
        DataManager::instance()->clear();
    }
    // The coordinator's part for the render worker now in `worker`.
    void forwardRequests()
    {
        QObject::disconnect(forward);
        RenderWorker* render = worker.get();
        forward = QObject::connect(
            DataManager::instance(), &DataManager::previewUpdate, &context,
            [render](QSharedPointer<RenderJob> job) { render->appendJob(job); }, Qt::DirectConnection);
    }

    // A 360 still of the camera `serial`, added as the current item; a uuid
    // and rig file given stay.
    RenderConfig addItem(int index, const char* serial, SourceInfo::OrvaneMedia kind, const QString& uuid = QString(),
        const QString& rigFile = QString())
    {
        RenderConfig config = fixtures::storeItem(items, index, 1, "jpg");
        if (!uuid.isEmpty())
            config.source_info.uuid = uuid;
        config.rig_fn = rigFile;
        config.dst_width = 256;
        config.dst_height = 128;
        config.lsc_mode = 0;
        config.lens_cover_mode = 0;
        SourceInfo& info = config.source_info;
        info.media_type = SourceInfo::MEDIA_TYPE_IMAGE;
        info.media_kind = kind;
        info.frame_width = frame().cols;
        info.frame_height = frame().rows;
        info.lens_width = kLens;
        info.lens_height = kLens;
        info.lens_count = 2;
        info.source_layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
        info.metadata->type = velmor::ORVANE_TYPE_TARVO;
        info.metadata->hasRig = true;
        info.metadata->serialNumber = serial;
        info.metadata->rig = importRig();
        info.rig = importRig();
        DataManager::instance()->addRenderConfig(config, false);
        return config;
    }
    static RenderConfig item(int index) { return DataManager::instance()->getRenderConfigByIndex(index); }

    // The current item's frame on screen, as after opening it.
    void showFrame(const RenderConfig& config)
    {
        auto job = QSharedPointer<RenderJob>::create();
        job->jobType = RenderJob::JOB_PREVIEW;
        job->renderConfig = config;
        auto unit = std::make_shared<velmor::ffmpeg::AVData>();
        unit->image = frame();
        job->avData = unit;
        const size_t before = finished.count();
        worker->appendJob(job);
        ASSERT_TRUE(finished.waitFor(before + 1, 60000));
    }

    template <typename T> T runOnPool(std::function<T()> work, int* elapsedMs = nullptr)
    {
        std::future<T> result = std::async(std::launch::async, work);
        QElapsedTimer clock;
        clock.start();
        while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (elapsedMs)
            *elapsedMs = int(clock.elapsed());
        return result.get();
    }

    QTemporaryDir items;
    QObject context;
    QMetaObject::Connection forward;
};

TEST_F(CalibrationE2eTest, CalibrateExportAndResetThroughTheRenderWorker)
{
    addItem(0, "TV2A0815", SourceInfo::ORVANE_MEDIA_TARVO_360); // another clip of the camera
    addItem(1, "TV2A0815", SourceInfo::ORVANE_MEDIA_TARVO_SINGLE);
    addItem(2, "TV9Z0001", SourceInfo::ORVANE_MEDIA_TARVO_360); // another camera
    const RenderConfig current = addItem(3, "TV2A0815", SourceInfo::ORVANE_MEDIA_TARVO_360);
    ASSERT_EQ(DataManager::instance()->getCurSourceInfoIndex(), 3);
    showFrame(current);

    auto calibration = CalibrationManager::instance()->worker(velmor::ORVANE_TYPE_TARVO);
    ASSERT_NE(calibration, nullptr);
    std::vector<int> progress;
    calibration->setProgress([&progress](int value) { progress.push_back(value); });
    const QString folder = calibration->calibrationPath();
    ASSERT_FALSE(folder.isEmpty());

    ASSERT_TRUE(runOnPool<bool>([calibration] { return calibration->start(); }));
    calibration->setProgress({});

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    const QString result = folder + "/TV2A0815_refined.xml";
    EXPECT_TRUE(QFileInfo(result).isFile());
    EXPECT_TRUE(QFileInfo(folder + "/cache/refined.txt").isFile());
    EXPECT_TRUE(QFileInfo(folder + "/cache/src.jpg").isFile());

    const Rig refined = item(3).source_info.metadata->rig;
    ASSERT_EQ(refined.cams.size(), 2u);
    const double after = relativeTurnError(refined, truth());
    std::printf("calibration manager: lens turn error %.4f deg (from 0.5)\n", after);
    EXPECT_LT(after, 0.25);
    EXPECT_EQ(item(3).rig_fn, result);
    // Spread to the camera's other 360 item; the single-lens item and the
    // other camera keep theirs.
    EXPECT_EQ(item(0).rig_fn, result);
    EXPECT_TRUE(sameRig(item(0).source_info.metadata->rig, refined));
    EXPECT_TRUE(item(1).rig_fn.isEmpty());
    EXPECT_TRUE(sameRig(item(1).source_info.metadata->rig, importRig()));
    EXPECT_TRUE(item(2).rig_fn.isEmpty());
    EXPECT_TRUE(sameRig(item(2).source_info.metadata->rig, importRig()));
    // The file the import applies to this camera's media holds the same rig
    // (at the calibration image's size).
    Rig stored;
    ASSERT_TRUE(stored.load(result.toStdString()));
    EXPECT_LT(relativeTurnError(stored, truth()), 0.25);

    // Export for the memory card.
    QTemporaryDir card;
    ASSERT_TRUE(calibration->output(card.path()));
    Rig exported;
    ASSERT_TRUE(exported.loadTxt((card.path() + "/refined.txt").toStdString()));
    EXPECT_TRUE(sameRig(exported, stored));

    // Reset: the folder goes, every item of the camera gets its import rig back.
    ASSERT_TRUE(calibration->reset());
    EXPECT_FALSE(QFileInfo::exists(folder));
    for (int i : { 0, 1, 3 }) {
        EXPECT_TRUE(item(i).rig_fn.isEmpty()) << i;
        EXPECT_TRUE(sameRig(item(i).source_info.metadata->rig, importRig())) << i;
    }
}

TEST_F(CalibrationE2eTest, RequestDuringPlaybackFailsWithinTheTimeLimit)
{
    showFrame(addItem(0, "TV2A0815", SourceInfo::ORVANE_MEDIA_TARVO_360));
    auto calibration = std::dynamic_pointer_cast<OrvaneCalibrationWorker>(
        CalibrationManager::instance()->worker(velmor::ORVANE_TYPE_TARVO_MAX));
    ASSERT_NE(calibration, nullptr);
    const int limit = calibration->timeLimit();
    // Long enough that a loaded machine cannot make the refusal look like
    // the limit's end.
    const int bound = 10000;
    calibration->setTimeLimit(bound);
    DataManager::instance()->setCurJobType(RenderJob::JOB_PLAY);
    int elapsed = 0;
    EXPECT_FALSE(runOnPool<bool>([calibration] { return calibration->start(); }, &elapsed));
    EXPECT_LT(elapsed, bound);
    DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
    calibration->setTimeLimit(limit);
    EXPECT_TRUE(item(0).rig_fn.isEmpty());
    EXPECT_TRUE(sameRig(item(0).source_info.metadata->rig, importRig()));
    EXPECT_EQ(finished.count(), 1u) << "nothing was sent to the render worker";
}

// The user starts a calibration, closes its dialog and the editor: the
// render worker is left behind inside the routine and the project is opened
// again (the same items), its stitching page still there. The run ends
// without waiting out its limit; the routine's late result writes no file;
// another camera calibrated on the next render worker gets its result, and
// the reopened items of the first camera keep their own rig file and rig.
TEST_F(CalibrationE2eTest, ACalibrationLeftWaitingWritesNothingIntoTheReopenedProject)
{
    const auto openProject = [this] {
        addItem(0, "TV2A0815", SourceInfo::ORVANE_MEDIA_TARVO_360, "a0", "/own/a.xml");
        addItem(1, "TV9Z0001", SourceInfo::ORVANE_MEDIA_TARVO_360, "b1", "/own/b.xml");
        return addItem(2, "TV2A0815", SourceInfo::ORVANE_MEDIA_TARVO_360, "a2", "/own/c.xml");
    };
    showFrame(openProject());
    auto first = std::dynamic_pointer_cast<OrvaneCalibrationWorker>(
        CalibrationManager::instance()->worker(velmor::ORVANE_TYPE_TARVO));
    ASSERT_NE(first, nullptr);
    const int limit = first->timeLimit();
    const int longLimit = 200000;
    first->setTimeLimit(longLimit);
    const QString folderA = first->calibrationPath();

    // The routine's first progress report waits until the editor has closed.
    vetest::CalibrationHold hold;
    auto page = velmor::ReplyChannel::make();
    calibrationtest::PageRun run(first, page);
    ASSERT_TRUE(hold.waitInside()) << "the routine never started";

    // The editor closes: its pipeline leaves the render worker behind and the
    // store is emptied; then the same project is opened on a new pipeline.
    worker->leaveBehind();
    std::unique_ptr<RenderWorker> abandoned = std::move(worker);
    DataManager::instance()->clear();
    startWorker();
    forwardRequests();
    openProject();
    hold.release();

    const qint64 took = run.waitEnd(longLimit);
    ASSERT_GE(took, 0) << "the run waited out its limit";
    EXPECT_LT(took, longLimit / 4);
    EXPECT_FALSE(run.state->ok.load());

    // The routine of the worker left behind runs to its end meanwhile.
    QMetaObject::invokeMethod(abandoned.get(), "shutDown", Qt::QueuedConnection);
    ASSERT_TRUE(abandoned->wait(240000));
    abandoned.reset();
    EXPECT_FALSE(QFileInfo::exists(folderA + "/TV2A0815_refined.xml")) << "the worker left behind wrote its result";
    EXPECT_FALSE(QFileInfo::exists(folderA + "/cache/refined.txt"));

    // Another camera calibrated on the new render worker.
    DataManager::instance()->startPreview(1, 0, false, false);
    ASSERT_EQ(DataManager::instance()->getCurSourceInfoIndex(), 1);
    showFrame(item(1));
    auto second = CalibrationManager::instance()->worker(velmor::ORVANE_TYPE_TARVO_MAX);
    ASSERT_TRUE(runOnPool<bool>([second] { return second->start(); }));
    const QString folderB = second->calibrationPath();
    EXPECT_EQ(item(1).rig_fn, folderB + "/TV9Z0001_refined.xml");
    EXPECT_LT(relativeTurnError(item(1).source_info.metadata->rig, truth()), 0.25);

    QCoreApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(item(0).rig_fn, "/own/a.xml");
    EXPECT_EQ(item(2).rig_fn, "/own/c.xml");
    for (int i : { 0, 2 }) {
        EXPECT_EQ(item(i).source_info.uuid, i == 0 ? "a0" : "a2");
        EXPECT_TRUE(sameRig(item(i).source_info.metadata->rig, importRig())) << i;
    }
    first->setTimeLimit(limit);
}

} // namespace
