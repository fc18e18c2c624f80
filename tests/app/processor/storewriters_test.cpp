// Writers into the configuration store from other threads, played with the
// studio's own functions on two threads: the render thread's per-frame view
// write-back against clicks on other items (startPreview) and against settings
// edits made during playback, and the render thread's per-frame copy of the
// camera rig against the calibration page's reset(), and the store emptied
// while a click's opening is under way. Each run is bounded by a count of
// clicks, edits or resets; the render thread renders until they are done.

#include "app/calibration/calibrationmanager.h"
#include "app/calibration/orvanecalibrationworker.h"
#include "app/processor/stitchparameters.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "tests/app/project/data/store_fixtures.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using velmor::opencv::Camera;
using velmor::opencv::Rig;

DataManager* dm()
{
    return DataManager::instance();
}

Rig twoLensRig(double focal)
{
    Rig rig;
    for (int k = 0; k < 2; ++k) {
        Camera c;
        c.width = 1920;
        c.height = 1920;
        c.set_Intrinsics(focal, focal, 960, 960);
        const double a = k == 0 ? 0.0 : CV_PI;
        c.set_RT(cv::Matx33d(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)), cv::Vec3d(k, 0, 0));
        rig.cams.push_back(c);
    }
    rig.num_cams = 2;
    return rig;
}

// The render thread: renders frames of playback until `stop`, each through
// the per-frame stitch parameters (view derived and written back, rig copied).
// `job` makes each frame's job; `check` looks at the parameters it got.
template <typename MakeJob, typename Check>
std::thread renderThread(std::atomic<bool>& stop, std::atomic<int>& frames, MakeJob job, Check check)
{
    return std::thread([&stop, &frames, job, check] {
        FrameParameters frame;
        while (!stop.load()) {
            QSharedPointer<RenderJob> j = job(frames.load());
            if (!j) {
                continue;
            }
            prepareStitchParameters(frame, *j, {});
            check(frame);
            frames.fetch_add(1);
        }
    });
}

// Playback of the item on the render thread: one job walking through its frames.
std::thread playback(const RenderConfig& item, std::atomic<bool>& stop, std::atomic<int>& frames)
{
    const QSharedPointer<RenderJob> playing
        = RenderJob::makeRenderJob(item, OutputInfo(), 0, 299, RenderJob::JOB_PLAY, false);
    return renderThread(
        stop, frames,
        [playing](int f) {
            playing->cur_idx = f % 300;
            return playing;
        },
        [](const FrameParameters&) {});
}

class StoreWriters : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        QCoreApplication::setApplicationName(QStringLiteral("store_writers_test"));
        CalibrationManager::instance();
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QThreadPool::globalInstance()->waitForDone();
        dm()->clear();
    }
    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        dm()->clear();
    }
    // Adds a playable item of the camera "SN1" with a two-lens rig; it becomes current.
    RenderConfig addItem(int index)
    {
        RenderConfig config = fixtures::storeItem(dir, index, 300);
        config.source_info.metadata->type = velmor::ORVANE_TYPE_TARVO;
        config.source_info.metadata->serialNumber = "SN1";
        config.source_info.metadata->hasRig = true;
        config.source_info.metadata->rig = twoLensRig(800);
        config.source_info.rig = twoLensRig(800);
        config.source_info.lens_width = 1920;
        config.source_info.lens_height = 1920;
        dm()->addRenderConfig(config, false);
        return config;
    }
    QTemporaryDir dir;
    fixtures::QtMessages quiet; // the store and the page log every click and reset
};

} // namespace

// Playback renders item A while the user clicks A and B in the media list:
// every frame's view goes into A and nowhere else, so no slot ever holds the
// other item (before, a click between the render thread's read and write put
// A's whole configuration into B's slot, or B's into A's).
TEST_F(StoreWriters, ClicksDuringPlaybackNeverPutAnItemIntoAnotherSlot)
{
    const RenderConfig a = addItem(0);
    const RenderConfig b = addItem(1);
    ASSERT_TRUE(dm()->canStartPreview(0) && dm()->canStartPreview(1));
    std::atomic<bool> stop { false };
    std::atomic<int> frames { 0 };
    std::thread render = playback(a, stop, frames);
    constexpr int kClicks = 20000;
    int misplaced = 0;
    for (int i = 0; i < kClicks && misplaced == 0; ++i) {
        dm()->startPreview(i % 2 == 0 ? 1 : 0, -1, false, false);
        if (i % 100 == 99) {
            misplaced += dm()->getRenderConfigIndexByUuid(a.source_info.uuid) != 0
                || dm()->getRenderConfigIndexByUuid(b.source_info.uuid) != 1;
        }
    }
    stop.store(true);
    render.join();
    EXPECT_GT(frames.load(), 0);
    EXPECT_EQ(misplaced, 0) << "with " << frames.load() << " frames rendered";
    EXPECT_EQ(dm()->getRenderConfigByIndex(0).source_info.uuid.toStdString(), a.source_info.uuid.toStdString());
    EXPECT_EQ(dm()->getRenderConfigByIndex(1).source_info.uuid.toStdString(), b.source_info.uuid.toStdString());
}

// A setting edited on the user interface's thread during playback stays: the
// render thread writes back only the view it derived, never a copy of the
// whole item read before the edit.
TEST_F(StoreWriters, AnEditMadeDuringPlaybackIsKept)
{
    const RenderConfig a = addItem(0);
    std::atomic<bool> stop { false };
    std::atomic<int> frames { 0 };
    std::thread render = playback(a, stop, frames);
    constexpr int kEdits = 20000;
    int lost = 0;
    for (int i = 1; i <= kEdits; ++i) {
        RenderConfig config = dm()->getCurRenderConfig();
        lost += config.parallax_adjust != i - 1;
        config.parallax_adjust = i;
        dm()->updateCurRenderConfig(config, false, false);
    }
    stop.store(true);
    render.join();
    EXPECT_GT(frames.load(), 0);
    EXPECT_EQ(lost, 0) << "of " << kEdits << " edits, with " << frames.load() << " frames rendered";
    EXPECT_EQ(dm()->getCurRenderConfig().parallax_adjust, kEdits);
}

// The calibration page's reset() during playback: every frame the render
// thread copies the rig of the frame's configuration (taken from the store as
// playback does) and always gets a whole two-lens rig. Before, reset() cleared
// and refilled the one rig every copy shared, and frames took empty rigs or
// lenses of width 0.
TEST_F(StoreWriters, ResetDuringPlaybackNeverTearsTheFramesRig)
{
    addItem(0);
    auto* page = static_cast<OrvaneCalibrationWorker*>(
        CalibrationManager::instance()->worker(velmor::ORVANE_TYPE_TARVO).get());
    ASSERT_NE(page, nullptr);

    std::atomic<bool> stop { false };
    std::atomic<int> frames { 0 };
    std::atomic<int> torn { 0 };
    std::thread render = renderThread(
        stop, frames,
        [](int f) {
            RenderConfig config;
            if (!dm()->tryGetCurRenderConfig(config)) {
                return QSharedPointer<RenderJob>();
            }
            return RenderJob::makeRenderJob(config, OutputInfo(), f % 300, f % 300, RenderJob::JOB_PLAY, false);
        },
        [&torn](const FrameParameters& frame) {
            const Rig& rig = frame.stitchParams.rig;
            bool whole = rig.cams.size() == 2;
            for (const Camera& c : rig.cams) {
                whole = whole && c.width == 1920 && c.height == 1920 && c.fx > 0.0;
            }
            torn.fetch_add(whole ? 0 : 1);
        });
    constexpr int kResets = 3000;
    int refused = 0;
    for (int i = 0; i < kResets && torn.load() == 0; ++i) {
        refused += !page->reset();
    }
    stop.store(true);
    render.join();
    EXPECT_EQ(refused, 0);
    EXPECT_GT(frames.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "torn rigs in " << frames.load() << " frames";
}

// A whole configuration written back from a copy taken before a publication
// keeps the published records; the record a copy holds never changes under it.
TEST_F(StoreWriters, PublishedRecordsAreNewValuesThatStaleCopiesCannotUndo)
{
    const RenderConfig a = addItem(0);
    const RenderConfig stale = dm()->getCurRenderConfig();
    const auto held = stale.source_info.metadata;

    const auto published = dm()->publishMetadata(
        a.source_info.uuid, [](velmor::OrvaneMetadata& m) { m.rig = twoLensRig(900); }, false);
    ASSERT_TRUE(published);
    EXPECT_NE(published, held);
    EXPECT_EQ(held->rig.cams[0].fx, 800.0) << "the record a copy holds is not touched";
    EXPECT_EQ(published->serialNumber, "SN1") << "the other fields are the item's";

    RenderConfig edit = stale;
    edit.parallax_adjust = 7;
    dm()->updateCurRenderConfig(edit, false, false);
    const RenderConfig stored = dm()->getCurRenderConfig();
    EXPECT_EQ(stored.parallax_adjust, 7);
    EXPECT_EQ(stored.source_info.metadata, published);
    dm()->updateRenderConfig(stale, 0, false);
    EXPECT_EQ(dm()->getCurRenderConfig().source_info.metadata, published);

    const auto imu = dm()->publishImuInfo(
        a.source_info.uuid, [](velmor::ImuInfo& i) { i.rs_rows = 40; }, false);
    ASSERT_TRUE(imu);
    EXPECT_EQ(stale.source_info.imu_info->rs_rows, 80);
    EXPECT_EQ(dm()->getCurRenderConfig().source_info.imu_info->rs_rows, 40);

    // Another item in the slot (a reset slot, a new import) takes what it brings.
    RenderConfig other = fixtures::storeItem(dir, 0);
    dm()->updateRenderConfig(other, 0, false);
    EXPECT_EQ(dm()->getRenderConfigByIndex(0).source_info.metadata, other.source_info.metadata);
    EXPECT_FALSE(dm()->publishMetadata(
        a.source_info.uuid, [](velmor::OrvaneMetadata&) {}, false));
}

// The editor closes (the store is emptied and the next project's item comes
// in) while a click still opens an item on the pool: emptying waits for the
// opening, so the new project's slot never receives the closed project's item.
TEST_F(StoreWriters, EmptyingTheStoreWaitsForAnOpeningInProgress)
{
    addItem(0);
    const RenderConfig next = fixtures::storeItem(dir, 0);
    std::atomic<bool> closed { false };
    std::thread closer;
    QObject context; // after what its connection uses
    QObject::connect(
        dm(), &DataManager::openReader, &context,
        [&](SourceInfo&) {
            if (closer.joinable()) {
                return;
            }
            closer = std::thread([&] {
                dm()->clear();
                dm()->addRenderConfig(next, false);
                closed.store(true);
            });
            // The closing gets its chance while the item is being opened.
            for (int i = 0; i < 200 && !closed.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        Qt::DirectConnection);
    dm()->startPreview(0, -1, false, false); // the click's opening, here instead of on the pool
    ASSERT_TRUE(closer.joinable());
    closer.join();
    EXPECT_EQ(dm()->getRenderConfigCount(), 1);
    EXPECT_EQ(dm()->getRenderConfigByIndex(0).source_info.uuid.toStdString(), next.source_info.uuid.toStdString());
}
