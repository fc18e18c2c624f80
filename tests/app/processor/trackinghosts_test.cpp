// A tracking run and a bias estimation over the real configuration store:
// the recorded path lands in the current item and the user interface gets
// DataManager's signals.
#include "app/processor/trackinghosts.h"

#include "app/project/data/datamanager.h"
#include "base/worksession.h"
#include "tests/app/project/data/store_fixtures.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

struct SteadyTracker : trackingrun::Tracker {
    int frame = 0;
    bool modelReady() const override { return true; }
    void setTarget(const cv::Rect&, bool) override { }
    bool track(bool) override { return true; }
    std::array<float, 3> eulerAnglesDeg() const override { return { 0.0f, 0.0f, 3.0f * frame }; }
    cv::Matx33d rotation() const override { return cv::Matx33d::eye(); }
    cv::Rect currentBox() const override { return cv::Rect(4, 5, 6, 7); }
};

class StoreRun : public ::testing::Test {
protected:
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
    static DataManager* dm() { return DataManager::instance(); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(StoreRun, TrackingRunRecordsIntoTheCurrentItem)
{
    RenderConfig item = fixtures::storeItem(dir, 0, 40);
    item.proj_mode = RenderConfig::PROJECTION_PLANAR;
    item.source_info.video_fps = 30.0;
    dm()->addRenderConfig(item, false);
    QSignalSpy ended(dm(), &DataManager::trackingEnded);
    QSignalSpy success(dm(), &DataManager::trackingSuccess);

    DataManagerTrackingHost host(dm());
    SteadyTracker tracker;
    trackingrun::TrackingRun run;
    run.startTracking(host, cv::Rect(1, 1, 8, 8), true, 30);
    for (int f = 30; f <= 39 && (f == 30 || run.state() != trackingrun::Idle); ++f) {
        tracker.frame = f;
        const RenderConfig snapshot = dm()->getCurRenderConfig();
        trackingrun::FrameContext ctx;
        ctx.hasJob = true;
        ctx.continuousPreview = true;
        ctx.frame = f;
        ctx.jobConfig = &snapshot;
        run.runTargetTracking(host, &tracker, ctx);
    }
    EXPECT_EQ(run.state(), trackingrun::Idle);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_TRUE(ended.at(0).at(0).toBool());
    EXPECT_EQ(success.count(), 9);
    const RenderConfig stored = dm()->getCurRenderConfig();
    ASSERT_EQ(stored.track_segments.size(), 1u);
    EXPECT_EQ(stored.track_segments[0].trackframes.size(), 10u);
    EXPECT_EQ(stored.track_segments[0].valid_end_idx, 39);
    EXPECT_FLOAT_EQ(stored.track_segments[0].trackframes.back().main_view.yaw, 117.0f);
    ASSERT_EQ(stored.keyframes.size(), 2u);
    EXPECT_EQ(stored.keyframes.back().frm_idx, 39);
}

TEST_F(StoreRun, BiasEstimationWithoutACurrentItemOrWithAShortClip)
{
    QSignalSpy done(dm(), &DataManager::visualBiasEstimationFinished);
    QSignalSpy progress(dm(), &DataManager::visualBiasEstimationProgress);
    DataManagerBiasHost host(dm());
    struct NoEstimator : biasestimation::Estimator {
        void begin(const RenderConfig&) override { }
        void reset() override { }
        Eigen::Vector3d feed(double, int) override { return Eigen::Vector3d::Zero(); }
    } est;
    biasestimation::BiasEstimationRun run;
    run.start(host, est); // no item: nothing to plan, reported at once without a crash
    EXPECT_EQ(done.count(), 1);

    RenderConfig item = fixtures::storeItem(dir, 0, 20);
    item.source_info.video_fps = 30.0;
    item.source_info.metadata.reset(new velmor::OrvaneMetadata);
    dm()->addRenderConfig(item, false);
    run.start(host, est);
    ASSERT_EQ(done.count(), 2);
    EXPECT_TRUE(done.at(1).at(0).toBool());
    EXPECT_FLOAT_EQ(progress.last().at(0).toFloat(), 100.0f);
    EXPECT_TRUE(dm()->getCurRenderConfig().source_info.metadata->hasVisualBias);
    // Published as a new record: the one every earlier copy of the item holds is unchanged.
    EXPECT_FALSE(item.source_info.metadata->hasVisualBias);
}

// The hosts write what the run computed into the item it computed it for,
// from a copy taken before the user edited the item and clicked another one:
// the edit stays, the other item is untouched, no slot gets another item.
TEST_F(StoreRun, HostsStoreOnlyTheirResultsIntoTheirOwnItem)
{
    RenderConfig a = fixtures::storeItem(dir, 0, 40);
    a.source_info.metadata->gyro = { Eigen::Vector3d(1, 2, 3) };
    dm()->addRenderConfig(a, false);
    DataManagerTrackingHost tracking(dm());
    DataManagerBiasHost bias(dm());
    RenderConfig tracked = tracking.currentConfig();
    RenderConfig estimated = bias.currentConfig();

    RenderConfig edit = dm()->getCurRenderConfig(); // the user edits A ...
    edit.parallax_adjust = 9;
    dm()->updateCurRenderConfig(edit, false, false);
    const RenderConfig b = fixtures::storeItem(dir, 1, 40);
    dm()->addRenderConfig(b, false); // ... and B becomes current

    RenderConfig::TrackingSegment segment;
    segment.start_idx = segment.end_idx = 5;
    tracked.track_segments.push_back(segment);
    tracked.track_segment_idx = 0;
    tracked.keyframes.push_back(RenderConfig::KeyFrame());
    tracked.mainview_params_reframe.yaw = 33.0f;
    tracking.storeConfig(tracked, false, false);

    auto meta = QSharedPointer<velmor::OrvaneMetadata>::create(*estimated.source_info.metadata);
    meta->gyro = { Eigen::Vector3d(0.5, 2, 3) };
    meta->gyroBiases = { Eigen::Vector3d(0.5, 0, 0) };
    meta->biasTimes = { 1.0 };
    meta->biasValid = { true };
    meta->hasVisualBias = true;
    auto imu = QSharedPointer<velmor::ImuInfo>::create(*estimated.source_info.imu_info);
    imu->stab_rotations_debiased = { Eigen::Quaterniond::Identity() };
    estimated.source_info.metadata = meta;
    estimated.source_info.imu_info = imu;
    estimated.source_info.metadata->serialNumber = "not a result";
    bias.storeConfig(estimated);
    QThreadPool::globalInstance()->waitForDone();

    const RenderConfig storedA = dm()->getRenderConfigByIndex(0);
    const RenderConfig storedB = dm()->getRenderConfigByIndex(1);
    EXPECT_EQ(storedA.source_info.uuid, a.source_info.uuid);
    EXPECT_EQ(storedB.source_info.uuid, b.source_info.uuid);
    EXPECT_EQ(storedA.parallax_adjust, 9) << "the user's edit is kept";
    ASSERT_EQ(storedA.track_segments.size(), 1u);
    EXPECT_EQ(storedA.track_segments[0].start_idx, 5);
    EXPECT_EQ(storedA.keyframes.size(), 1u);
    EXPECT_FLOAT_EQ(storedA.mainview_params_reframe.yaw, 33.0f);
    const velmor::OrvaneMetadata& m = *storedA.source_info.metadata;
    EXPECT_TRUE(m.hasVisualBias);
    ASSERT_EQ(m.gyro.size(), 1u);
    EXPECT_DOUBLE_EQ(m.gyro[0].x(), 0.5);
    EXPECT_EQ(m.biasValid, std::vector<bool>({ true }));
    EXPECT_TRUE(m.serialNumber.empty()) << "only the estimation's fields are taken";
    EXPECT_EQ(storedA.source_info.imu_info->stab_rotations_debiased.size(), 1u);
    EXPECT_FALSE(a.source_info.metadata->hasVisualBias) << "the records copies hold are not changed";
    EXPECT_TRUE(storedB.track_segments.empty());
    EXPECT_FALSE(storedB.source_info.metadata->hasVisualBias);
}

// The reports the widgets follow (a tracked box, the end of a run, the
// estimation's progress and end) reach them only while the editor of the
// work that makes them is open: none once it begins to close, none of its
// work after it has closed (the store emptied), and the next editor's work
// reports again.
TEST_F(StoreRun, HostsReportNothingOnceTheirEditorCloses)
{
    dm()->addRenderConfig(fixtures::storeItem(dir, 0, 40), false);
    QSignalSpy boxes(dm(), &DataManager::trackingSuccess);
    QSignalSpy ends(dm(), &DataManager::trackingEnded);
    QSignalSpy progress(dm(), &DataManager::visualBiasEstimationProgress);
    QSignalSpy estimated(dm(), &DataManager::visualBiasEstimationFinished);
    const auto reportAll = [](DataManagerTrackingHost& tracking, DataManagerBiasHost& bias) {
        tracking.trackingSuccess(cv::Rect(1, 2, 3, 4));
        tracking.trackingEnded(true);
        bias.progress(0.5f);
        bias.finished(true);
    };
    const auto reached = [&] {
        const int all = boxes.count() + ends.count() + progress.count() + estimated.count();
        boxes.clear();
        ends.clear();
        progress.clear();
        estimated.clear();
        return all;
    };
    DataManagerTrackingHost tracking(dm());
    DataManagerBiasHost bias(dm());
    reportAll(tracking, bias);
    EXPECT_EQ(reached(), 4) << "the open editor's reports";
    const velmor::worksession::Id closed = velmor::worksession::current();
    velmor::worksession::beginClosing();
    reportAll(tracking, bias);
    EXPECT_EQ(reached(), 0) << "reports while the editor closes";
    dm()->clear();
    {
        // A job of the closed editor's session still on the render thread.
        const velmor::worksession::Scope work(closed);
        reportAll(tracking, bias);
    }
    EXPECT_EQ(reached(), 0) << "reports of the closed editor's work";
    reportAll(tracking, bias);
    EXPECT_EQ(reached(), 4) << "the next editor's reports";
}
