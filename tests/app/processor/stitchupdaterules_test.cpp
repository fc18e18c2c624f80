// When colour and flow requests are sent, reset and waited for; weight-map
// bands and flow clamping.
#include "app/processor/stitchupdaterules.h"

#include <gtest/gtest.h>

namespace {

// The rules count frames from the start of the job, so cur is an absolute index and cur minus
// start is the n of the tables.
RenderJob makeJob(RenderJob::JobType type, int start, int cur)
{
    RenderJob job;
    job.jobType = type;
    job.start_idx = start;
    job.cur_idx = cur;
    return job;
}

} // namespace

// Export asks on frames 0, 5 and 10 but not 7, playback on 0 and 15 but not 3. A changed cover
// mode or on/off switch makes a reset due even in mid job. In these rows a wait goes with each
// reset, except in playback.
TEST(ColorRequests, RulesByJobTypeFrameAndChanges)
{
    struct Case {
        const char* name;
        RenderJob::JobType type;
        int n;
        bool colorOn, lastColorOn;
        int cover, lastCover;
        // An outstanding request blocks a new one, but the reset and wait rules do not receive
        // this flag, so both can be true while wanted is false.
        bool busy;
        bool wanted, reset, waits;
    };
    const Case cases[] = {
        { "preview asks and waits", RenderJob::JOB_PREVIEW, 7, true, true, 0, 0, false, true, true, true },
        { "export frame 0", RenderJob::JOB_EXPORT, 0, true, true, 0, 0, false, true, true, true },
        { "export frame 5 smooths", RenderJob::JOB_EXPORT, 5, true, true, 0, 0, false, true, false, false },
        { "export frame 10", RenderJob::JOB_EXPORT, 10, true, true, 0, 0, false, true, false, false },
        { "export frame 7 skips", RenderJob::JOB_EXPORT, 7, true, true, 0, 0, false, false, false, false },
        { "playback frame 0 never waits", RenderJob::JOB_PLAY, 0, true, true, 0, 0, false, true, true, false },
        { "playback frame 15", RenderJob::JOB_PLAY, 15, true, true, 0, 0, false, true, false, false },
        { "playback frame 3", RenderJob::JOB_PLAY, 3, true, true, 0, 0, false, false, false, false },
        { "refresh unchanged", RenderJob::JOB_REFRESH, 0, true, true, 0, 0, false, false, true, true },
        { "refresh cover changed", RenderJob::JOB_REFRESH, 3, true, true, 1, 0, false, true, true, true },
        { "switched on", RenderJob::JOB_PLAY, 3, true, false, 0, 0, false, true, true, false },
        { "switched off sends nothing", RenderJob::JOB_PREVIEW, 0, false, true, 0, 0, false, false, true, true },
        { "outstanding request", RenderJob::JOB_PREVIEW, 0, true, true, 0, 0, true, false, true, true },
        { "outstanding on a change", RenderJob::JOB_EXPORT, 0, true, false, 1, 0, true, false, true, true },
    };
    for (const Case& c : cases) {
        // Starting at 100 shows that the distance from the start counts: frame 0 has index 100 and
        // must still reset.
        RenderJob job = makeJob(c.type, 100, 100 + c.n);
        job.renderConfig.color_correction_on = c.colorOn;
        job.renderConfig.lens_cover_mode = c.cover;
        RenderConfig last;
        last.color_correction_on = c.lastColorOn;
        last.lens_cover_mode = c.lastCover;
        EXPECT_EQ(colorRequestWanted(job, last, c.busy), c.wanted) << c.name;
        EXPECT_EQ(colorResetDue(job, last), c.reset) << c.name;
        EXPECT_EQ(colorRequestWaits(job, last), c.waits) << c.name;
    }
}

// Unlike colour, flow is requested on frame 4 of both export and playback. A refresh needs a
// reason, such as calibration, a preceding playback job or flow just switched on. Cover mode 1
// blocks requests unless calibration is set.
TEST(FlowRequests, RulesByJobTypeCalibrationAndDiveMode)
{
    struct Case {
        const char* name;
        RenderJob::JobType type;
        // With an otherwise unchanged config, a refresh sends nothing after a preview but does
        // send after playback.
        RenderJob::JobType lastType;
        int n;
        bool calibration;
        int cover, lastCover;
        bool flowOn, lastFlowOn;
        bool lastDynamic;
        bool busy;
        // Waiting depends on the job alone. Playback waits on frame 0 but not on frame 4, even
        // when a changed cover mode makes a reset due there.
        bool wanted, reset, waits;
    };
    using J = RenderJob;
    const Case cases[] = {
        { "preview", J::JOB_PREVIEW, J::JOB_PREVIEW, 0, false, 0, 0, true, true, false, false, true, true, true },
        { "refresh unchanged", J::JOB_REFRESH, J::JOB_PREVIEW, 0, false, 0, 0, true, true, false, false, false, true,
            true },
        { "refresh with calibration", J::JOB_REFRESH, J::JOB_PREVIEW, 0, true, 0, 0, true, true, false, false, true,
            true, true },
        { "refresh after playback", J::JOB_REFRESH, J::JOB_PLAY, 0, false, 0, 0, true, true, false, false, true, true,
            true },
        { "refresh after a switch", J::JOB_REFRESH, J::JOB_PREVIEW, 0, false, 0, 0, true, true, true, false, true, true,
            true },
        { "refresh after flow switched on", J::JOB_REFRESH, J::JOB_PREVIEW, 0, false, 0, 0, true, false, false, false,
            true, true, true },
        { "dive mode", J::JOB_EXPORT, J::JOB_EXPORT, 4, false, 1, 1, true, true, false, false, false, false, true },
        { "dive mode calibrating", J::JOB_EXPORT, J::JOB_EXPORT, 4, true, 1, 1, true, true, false, false, true, true,
            true },
        { "export mid job", J::JOB_EXPORT, J::JOB_EXPORT, 4, false, 0, 0, true, true, false, false, true, false, true },
        { "playback mid job", J::JOB_PLAY, J::JOB_PLAY, 4, false, 0, 0, true, true, false, false, true, false, false },
        { "playback first frame", J::JOB_PLAY, J::JOB_PREVIEW, 0, false, 0, 0, true, true, false, false, true, true,
            true },
        { "cover changed", J::JOB_PLAY, J::JOB_PLAY, 4, false, 2, 0, true, true, false, false, true, true, false },
        { "flow off", J::JOB_PREVIEW, J::JOB_PREVIEW, 0, false, 0, 0, false, false, false, false, false, true, true },
        { "outstanding", J::JOB_EXPORT, J::JOB_EXPORT, 4, false, 0, 0, true, true, false, true, false, false, true },
    };
    for (const Case& c : cases) {
        RenderJob job = makeJob(c.type, 20, 20 + c.n);
        job.renderConfig.lens_cover_mode = c.cover;
        job.renderConfig.optical_flow_on = c.flowOn;
        if (c.calibration) {
            job.calibrationFolder = "/tmp/calibration";
        }
        RenderConfig last;
        last.lens_cover_mode = c.lastCover;
        last.optical_flow_on = c.lastFlowOn;
        // The job's own flag keeps its default, so true here reads as a switch since the last
        // frame.
        last.use_dynamic_stitch = c.lastDynamic;
        EXPECT_EQ(flowRequestWanted(job, last, c.lastType, c.busy), c.wanted) << c.name;
        EXPECT_EQ(flowResetDue(job, last), c.reset) << c.name;
        EXPECT_EQ(flowRequestWaits(job), c.waits) << c.name;
    }
}

TEST(WeightBands, SixtyBandMeansAndTheRemainder)
{
    // 130 / 60 gives 2 whole rows per band with 10 left over. The last band starts at row 59 * 2 =
    // 118, and its value also fills the leftover rows.
    cv::Mat weights(130, 4, CV_32F);
    for (int r = 0; r < weights.rows; ++r) {
        weights.row(r).setTo(float(r));
    }
    flattenWeightBands(weights);
    // Bands of two rows: rows 0 and 1 take 0.5, rows 116 and 117 take 116.5.
    EXPECT_FLOAT_EQ(weights.at<float>(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(weights.at<float>(1, 3), 0.5f);
    EXPECT_FLOAT_EQ(weights.at<float>(117, 2), 116.5f);
    // Rows 118 to 129 take the mean of rows 118 and 119.
    for (int r = 118; r < 130; ++r) {
        // The mean of all twelve rows would be 123.5, so 118.5 shows that the leftover rows take
        // the value without contributing to it.
        EXPECT_FLOAT_EQ(weights.at<float>(r, 1), 118.5f) << r;
    }

    // Fewer rows than bands: the whole map takes its mean, no division by zero.
    cv::Mat small = (cv::Mat_<float>(3, 1) << 1.f, 2.f, 6.f);
    // 3 / 60 is 0 rows per band in integer division, so the map is averaged as one: (1 + 2 + 6) /
    // 3 = 3.
    flattenWeightBands(small);
    for (int r = 0; r < 3; ++r) {
        EXPECT_FLOAT_EQ(small.at<float>(r, 0), 3.f);
    }
    cv::Mat empty;
    flattenWeightBands(empty);
    EXPECT_TRUE(empty.empty());
}

// Position in the array picks the range. Fields 0 and 2 have mirrored, lopsided limits, so
// swapping them would cut large values on the wrong side.
TEST(FlowClamp, EachFieldToItsRange)
{
    std::array<cv::Mat, 4> fields;
    for (cv::Mat& field : fields) {
        // Built anew for each field because copies of a cv::Mat share their data: one shared
        // buffer would go through all four clamps and end at -5 and 5. The outer values lie beyond
        // every limit, and 0.5 lies inside them all.
        field = (cv::Mat_<float>(1, 3) << -100.f, 0.5f, 100.f);
    }
    clampFlowFields(fields);
    const float expected[4][3]
        = { { -50.f, 0.5f, 5.f }, { -6.f, 0.5f, 6.f }, { -5.f, 0.5f, 50.f }, { -6.f, 0.5f, 6.f } };
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_FLOAT_EQ(fields[size_t(i)].at<float>(0, c), expected[i][c]) << "field " << i << " col " << c;
        }
    }
}
