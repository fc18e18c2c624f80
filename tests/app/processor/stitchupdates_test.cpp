// The stitch record's colour and flow switches as the renderer completes it,
// and requests that cannot be sent without a worker.
#include "app/processor/stitchupdates.h"

#include <gtest/gtest.h>

#include "ve_cv_core/opengl/stitchparams.h"

TEST(StitchUpdates, ColourSwitchFollowsTheJobUnlessColoursArePicked)
{
    struct Case {
        bool correction, picking, flow;
        int lensColorOn;
    } cases[] = {
        { true, false, true, 1 },
        { true, true, false, 0 }, // picking colours shows the lenses unmatched
        { false, false, true, 0 },
        { false, true, false, 0 },
    };
    StitchUpdates updates(nullptr);
    for (const Case& c : cases) {
        RenderJob job;
        job.renderConfig.color_correction_on = c.correction;
        job.renderConfig.optical_flow_on = c.flow;
        velmor::StitchParams params;
        params.lens_color_on = 7;
        params.use_optical_flow = !c.flow;
        updates.completeParams(job, params, c.picking);
        EXPECT_EQ(params.lens_color_on, c.lensColorOn) << c.correction << c.picking;
        EXPECT_EQ(params.use_optical_flow, c.flow);
    }
}

TEST(StitchUpdates, TheLastJobIsWhatTheRulesCompareWith)
{
    StitchUpdates updates(nullptr);
    RenderJob job;
    job.renderConfig.color_correction_on = true;
    job.renderConfig.lens_cover_mode = 2;
    updates.finishJob(job);
    EXPECT_TRUE(updates.lastConfig().color_correction_on);
    EXPECT_EQ(updates.lastConfig().lens_cover_mode, 2);
    // Without a worker nothing is requested and nothing waits.
    updates.calcColor(job, cv::Mat(), cv::Mat());
}
