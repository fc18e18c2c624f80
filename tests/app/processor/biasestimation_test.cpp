// Gyroscope bias from video, the render thread's bookkeeping: range planning,
// clamping, validity by exposure, and a whole run with a scripted estimator.
#include "app/processor/biasestimation.h"

#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <gtest/gtest.h>

using namespace biasestimation;

// The expected starts are the inner points of an even division of [0, frames - 1], rounded down.
// With 300 frames, 299 / 4 = 74.75 gives 74, 149 and 224, and each range ends 20 frames after its
// start.
TEST(BiasPlanning, RangesFollowTheClipLength)
{
    struct Case {
        // The two shortest clips sit on either side of the limit. 28 frames give 27 / 4 = 6.75, so
        // 6 to 26 fits below last frame 27. With 27 frames the same range would end on last frame
        // 26, and none is expected. No frames, or a rate of zero, must also give an empty plan.
        long long frames;
        double fps;
        std::vector<BiasRange> expected;
    } cases[] = {
        { 300, 30.0, { { 74, 94 }, { 149, 169 }, { 224, 244 } } },
        { 27, 30.0, {} },
        { 28, 30.0, { { 6, 26 } } },
        { 0, 30.0, {} },
        { 100, 0.0, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.fps);
        EXPECT_EQ(planBiasRanges(c.frames, c.fps), c.expected);
    }
}

TEST(BiasPlanning, LongerClipsGetMoreRanges)
{
    // 20 s: ceil(20 / 5) + 2 = 6 points over [0, 599], candidates 1 to 4.
    const auto twenty = planBiasRanges(600, 30.0);
    // An assertion rather than an expectation, because front() on an empty vector is undefined.
    ASSERT_EQ(twenty.size(), 4u);
    // 599 / 5 = 119.8, rounded down to 119.
    EXPECT_EQ(twenty.front(), (BiasRange { 119, 139 }));
    // 60 s: 12 points, candidates 1 to 10.
    EXPECT_EQ(planBiasRanges(1800, 30.0).size(), 10u);
    // 3 minutes: 11 ranges before the 120 s mark, then K = 2 more points over
    // [3600, 5399]; 4499.5 gives {4499, 4519}, 5399 gives none.
    const auto three = planBiasRanges(5400, 30.0);
    ASSERT_EQ(three.size(), 12u);
    EXPECT_EQ(three[10], (BiasRange { 3600, 3620 }));
    EXPECT_EQ(three[11], (BiasRange { 4499, 4519 }));
    for (const BiasRange& r : three) {
        // Both ends are played, so a difference of 20 means 21 frames per range. The frame counts
        // in the run tests below rest on this.
        EXPECT_EQ(r.end - r.start, 20);
    }
}

TEST(BiasRules, ClampValidityAndRepeatedFrames)
{
    // Each axis is limited on its own and keeps its sign; a value inside the limit passes through
    // unchanged.
    const Eigen::Vector3d clamped = clampBias(Eigen::Vector3d(0.2, -0.5, 0.05));
    EXPECT_DOUBLE_EQ(clamped.x(), 0.1047);
    EXPECT_DOUBLE_EQ(clamped.y(), -0.1047);
    EXPECT_DOUBLE_EQ(clamped.z(), 0.05);

    const std::vector<double> expTimes { 0.0, 1.0, 2.0 };
    const std::vector<double> exposures { 0.005, 0.011, 0.03 };
    EXPECT_TRUE(rangeValid({ 0.2, 0.5 }, expTimes, exposures));
    // This time falls exactly on the sample of 0.011, which still passes.
    EXPECT_TRUE(rangeValid({ 1.0 }, expTimes, exposures));
    // One time between the 0.011 and 0.03 samples spoils the range, although 0.2 lies in the
    // stretch accepted above.
    EXPECT_FALSE(rangeValid({ 0.2, 1.5 }, expTimes, exposures));
    EXPECT_FALSE(rangeValid({}, expTimes, exposures)); // no estimate: invalid
    // Without exposure samples nothing can vouch for the range, so it counts as invalid.
    EXPECT_FALSE(rangeValid({ 0.5 }, {}, {}));

    const std::vector<double> times { 0.0, 0.1, 0.1, 0.2 };
    EXPECT_TRUE(shouldFeed(times, 0));
    EXPECT_TRUE(shouldFeed(times, 1));
    // Frame 2 has the same time as frame 1, so only the first of the pair is fed. Frame 0 has no
    // predecessor to repeat, and indexes outside the list are refused.
    EXPECT_FALSE(shouldFeed(times, 2));
    EXPECT_TRUE(shouldFeed(times, 3));
    EXPECT_FALSE(shouldFeed(times, 4));
    EXPECT_FALSE(shouldFeed(times, -1));
}

namespace {

// Records what the run asks of its host. A preview request is only noted here; playRanges later
// delivers the frames, so the run is not re-entered from inside its own call.
struct FakeHost : Host {
    RenderConfig config;
    std::vector<BiasRange> previews;
    std::vector<float> progresses;
    std::vector<bool> results;
    std::vector<std::pair<std::string, std::string>> caches;
    int stores = 0;
    RenderConfig currentConfig() override { return config; }
    void storeConfig(const RenderConfig& c) override
    {
        // Later currentConfig() calls return what the run stored, so the tests read results from
        // config.
        config = c;
        ++stores;
    }
    void startRangePreview(int start, int end) override { previews.push_back({ start, end }); }
    void progress(float p) override { progresses.push_back(p); }
    void finished(bool ok) override { results.push_back(ok); }
    void writeCache(const std::string& data, const std::string& uuid) override { caches.push_back({ data, uuid }); }
};

// Gives a fixed answer after a short warm-up, so the number of stored estimates can be predicted.
// The y value of -0.2 lies outside the clamp limit, which shows whether the run clamps before
// storing.
struct ScriptedEstimator : Estimator {
    Eigen::Vector3d bias { 0.01, -0.2, 0.003 };
    int begins = 0, resets = 0;
    std::vector<double> fedTimes;
    int fedSinceReset = 0;
    void begin(const RenderConfig&) override
    {
        ++begins;
        // The first range follows begin() rather than reset(), so the warm-up has to restart here
        // too.
        fedSinceReset = 0;
    }
    void reset() override
    {
        ++resets;
        fedSinceReset = 0;
    }
    Eigen::Vector3d feed(double t, int) override
    {
        fedTimes.push_back(t);
        // The first frames after a reset give no estimate yet.
        return ++fedSinceReset > 2 ? bias : Eigen::Vector3d::Zero();
    }
};

// Builds an item with its own metadata and IMU records, so two clips share nothing. Frame and
// exposure times use the same clock, i / fps, and fps must not be zero.
RenderConfig clip(int frames, double fps, double exposure)
{
    RenderConfig c;
    c.source_info.frame_count = frames;
    c.source_info.video_fps = fps;
    c.source_info.uuid = "item-uuid";
    c.source_info.metadata.reset(new velmor::OrvaneMetadata);
    c.source_info.imu_info.reset(new velmor::ImuInfo);
    // Nonzero, so that times with and without the offset can be told apart in the checks.
    c.source_info.metadata->timeOffset = 0.25;
    for (int i = 0; i < frames; ++i) {
        c.source_info.imu_info->frame_times.push_back(i / fps);
        c.source_info.metadata->exposureTimes.push_back(i / fps);
        c.source_info.metadata->exposureDurations.push_back(exposure);
    }
    return c;
}

// Plays every requested range until the run ends or `stopAt` ranges were played.
void playRanges(FakeHost& host, ScriptedEstimator& est, BiasEstimationRun& run)
{
    size_t played = 0;
    // previews grows while the loop runs: the run requests its next range from inside runFrame. If
    // it requests nothing more, the loop ends even with the run still active, so callers check
    // running() themselves.
    while (run.running() && played < host.previews.size()) {
        // Taken by value, since a request made during runFrame can reallocate previews and leave a
        // reference dangling.
        const BiasRange r = host.previews[played++];
        for (int f = r.start; f <= r.end; ++f) {
            run.runFrame(host, est, f);
        }
    }
}

} // namespace

TEST(BiasRun, ThreeRangesRecoverTheClampedBiasAndCacheIt)
{
    FakeHost host;
    host.config = clip(300, 30.0, 0.005);
    // Holding the old record also keeps its address in use, so the pointer comparison at the end
    // cannot be fooled by a reused allocation.
    const auto held = host.config.source_info.metadata; // as every other copy of the item holds it
    ScriptedEstimator est;
    BiasEstimationRun run;
    run.start(host, est);
    EXPECT_TRUE(run.running());
    // Three ranges of 21 frames.
    EXPECT_EQ(run.totalFrames(), 63);
    playRanges(host, est, run);
    EXPECT_FALSE(run.running());
    EXPECT_EQ(host.previews, (std::vector<BiasRange> { { 74, 94 }, { 149, 169 }, { 224, 244 } }));
    EXPECT_EQ(est.begins, 1);
    // begin() prepares the first range; only the two that follow need a reset.
    EXPECT_EQ(est.resets, 2);
    ASSERT_EQ(est.fedTimes.size(), 63u);
    EXPECT_NEAR(est.fedTimes.front(), 74 / 30.0 + 0.25, 1e-9); // fed with td
    ASSERT_EQ(host.progresses.size(), 63u);
    EXPECT_FLOAT_EQ(host.progresses.back(), 100.0f);
    ASSERT_EQ(host.results, std::vector<bool>({ true }));

    const velmor::OrvaneMetadata& meta = *host.config.source_info.metadata;
    EXPECT_TRUE(meta.hasVisualBias);
    EXPECT_EQ(meta.biasValid, std::vector<bool>({ true, true, true }));
    // 3 * (21 - 2) = 57.
    ASSERT_EQ(meta.biasTimes.size(), 57u); // two frames per range give no estimate
    EXPECT_NEAR(meta.biasTimes.front(), 76 / 30.0, 1e-9); // stored without td
    for (const Eigen::Vector3d& b : meta.gyroBiases) {
        EXPECT_DOUBLE_EQ(b.y(), -0.1047);
        EXPECT_DOUBLE_EQ(b.x(), 0.01);
    }
    ASSERT_EQ(host.caches.size(), 1u);
    EXPECT_EQ(host.caches[0].second, "item-uuid");
    velmor::OrvaneMetadata back;
    ASSERT_TRUE(back.deserializeFromBinaryString(host.caches[0].first));
    EXPECT_EQ(back.biasTimes.size(), 57u);
    // The results are a new record handed to the host; the shared one is not written.
    EXPECT_NE(host.config.source_info.metadata, held);
    EXPECT_FALSE(held->hasVisualBias);
    EXPECT_TRUE(held->biasTimes.empty());
}

TEST(BiasRun, AnItemOpenedDuringTheRunGetsNoResult)
{
    FakeHost host;
    host.config = clip(300, 30.0, 0.005);
    ScriptedEstimator est;
    BiasEstimationRun run;
    run.start(host, est);
    // The replacement has the same length and rate, so the planned frames still fit it; its uuid
    // and records differ.
    host.config = clip(300, 30.0, 0.005);
    host.config.source_info.uuid = "another-item";
    playRanges(host, est, run);
    EXPECT_FALSE(run.running());
    EXPECT_EQ(host.results, std::vector<bool>({ false }));
    // Storing here would overwrite the newly opened item's config with that of the old one.
    EXPECT_EQ(host.stores, 0);
    EXPECT_TRUE(host.caches.empty());
    EXPECT_FALSE(host.config.source_info.metadata->hasVisualBias);
}

TEST(BiasRun, LongExposuresShortClipsDoneItemsAndRepeatedFrames)
{
    {
        SCOPED_TRACE("no valid range: failed, nothing cached, times still stored");
        FakeHost host;
        host.config = clip(300, 30.0, 0.02);
        ScriptedEstimator est;
        BiasEstimationRun run;
        run.start(host, est);
        playRanges(host, est, run);
        EXPECT_EQ(host.results, std::vector<bool>({ false }));
        EXPECT_TRUE(host.caches.empty());
        // The flag must stay false, because a start that finds it set finishes at once without
        // estimating, as the third case shows.
        EXPECT_FALSE(host.config.source_info.metadata->hasVisualBias);
        EXPECT_EQ(host.config.source_info.metadata->biasTimes.size(), 57u);
    }
    {
        SCOPED_TRACE("too short for a range: done at once with one false flag");
        FakeHost host;
        host.config = clip(27, 30.0, 0.005);
        ScriptedEstimator est;
        BiasEstimationRun run;
        run.start(host, est);
        EXPECT_FALSE(run.running());
        EXPECT_TRUE(host.previews.empty());
        EXPECT_EQ(host.progresses, std::vector<float>({ 100.0f }));
        EXPECT_EQ(host.results, std::vector<bool>({ true }));
        // The flag means the estimation is done, not that a usable bias exists; biasValid has to
        // be read as well.
        EXPECT_TRUE(host.config.source_info.metadata->hasVisualBias);
        EXPECT_EQ(host.config.source_info.metadata->biasValid, std::vector<bool>({ false }));
    }
    {
        SCOPED_TRACE("already estimated: finished at once");
        FakeHost host;
        host.config = clip(300, 30.0, 0.005);
        host.config.source_info.metadata->hasVisualBias = true;
        ScriptedEstimator est;
        BiasEstimationRun run;
        run.start(host, est);
        EXPECT_FALSE(run.running());
        EXPECT_EQ(est.begins, 0);
        EXPECT_EQ(host.results, std::vector<bool>({ true }));
    }
    {
        SCOPED_TRACE("a repeated frame time is neither fed nor counted");
        FakeHost host;
        // The single range, 6 to 26, includes frames 9 and 10. Giving frame 10 the time of frame 9
        // leaves 20 of its 21 frames to feed.
        host.config = clip(28, 30.0, 0.005);
        host.config.source_info.imu_info->frame_times.write()[10] = host.config.source_info.imu_info->frame_times[9];
        ScriptedEstimator est;
        BiasEstimationRun run;
        run.start(host, est);
        playRanges(host, est, run);
        EXPECT_EQ(est.fedTimes.size(), 20u);
        EXPECT_EQ(host.progresses.size(), 20u);
        // The total still includes the skipped frame, so progress stops short of 100.
        EXPECT_LT(host.progresses.back(), 100.0f);
    }
}

TEST(BiasRun, StoppedPlaybackEndsTheRunAsFailed)
{
    FakeHost host;
    host.config = clip(300, 30.0, 0.005);
    ScriptedEstimator est;
    BiasEstimationRun run;
    run.start(host, est);
    // Frames 74 to 89 leave the first range, which ends at 94, unfinished.
    for (int f = 74; f < 90; ++f) {
        run.runFrame(host, est, f);
    }
    run.playbackStopped(host);
    EXPECT_FALSE(run.running());
    EXPECT_TRUE(run.ranges().empty());
    EXPECT_EQ(host.results, std::vector<bool>({ false }));
    EXPECT_TRUE(host.caches.empty());
    EXPECT_FALSE(host.config.source_info.metadata->hasVisualBias);
    // Later frames are ignored and a second stop reports nothing more.
    run.runFrame(host, est, 94);
    run.playbackStopped(host);
    EXPECT_EQ(host.results.size(), 1u);
}
