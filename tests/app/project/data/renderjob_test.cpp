/*
 * Checks what a render job holds after the default constructor, after makeRenderJob with a
 * configuration and frame indices, and after makeRenderJob with an existing job and an AVData
 * unit. The configurations and output records come from the shared fixtures, whose compare helpers
 * check them again once they have passed through the job. The clone test separates what a copy
 * takes over, what it shares with its source and what falls back to the default. A null source is
 * tried last.
 */
#include "app/project/data/renderjob.h"
#include "media_io/ffmpeg/avdata.h"
#include "record_fixtures.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <gtest/gtest.h>

#include <climits>

TEST(RenderJob, DefaultJob)
{
    const RenderJob job;
    EXPECT_EQ(job.jobType, RenderJob::JOB_PREVIEW);
    EXPECT_EQ(job.start_idx, 0);
    EXPECT_EQ(job.cur_idx, 0);
    EXPECT_EQ(job.end_idx, 0);
    EXPECT_TRUE(job.avDatas.empty());
    EXPECT_FALSE(job.avData);
    EXPECT_TRUE(job.image.empty());
    EXPECT_TRUE(job.lensImage0.empty());
    EXPECT_TRUE(job.lensImage1.empty());
    EXPECT_TRUE(job.colorFetchImage.empty());
    EXPECT_FALSE(job.canDrop);
    EXPECT_TRUE(job.seek);
    EXPECT_FALSE(job.rawTip);
    EXPECT_FALSE(job.itemOpened);
    EXPECT_TRUE(job.screenshotPath.isEmpty());
    // A default QString is null, so this holds just because the job gives the path an empty string
    // of its own.
    EXPECT_FALSE(job.screenshotPath.isNull());
    EXPECT_TRUE(job.calibrationFolder.isEmpty());
    EXPECT_EQ(job.outputInfo.bitrate, 60);
    EXPECT_TRUE(job.renderConfig.isEquiMode());
    // Pins the number behind JOB_END, so a renumbering of the job types that moves it shows up
    // here.
    EXPECT_EQ(int(RenderJob::JOB_END), 5);
}

TEST(RenderJob, RequestFactory)
{
    const RenderConfig config = fixtures::filledRenderConfig();
    const OutputInfo output = fixtures::filledOutputInfo();
    struct Case {
        // The request takes long indices, while start and end below are the int values the job
        // must hold. They differ in the last row alone: 2^32 + 5 = 4294967301 keeps its low 32
        // bits and becomes 5.
        long first, last;
        RenderJob::JobType type;
        bool canDrop;
        int start, end;
    };
    const Case cases[] = {
        { 10, 20, RenderJob::JOB_PLAY, false, 10, 20 },
        { 0, -1, RenderJob::JOB_END, false, 0, -1 },
        { 7, 7, RenderJob::JOB_REFRESH, true, 7, 7 },
        // Indices are kept in 32 bits.
        { (1L << 32) + 5, (1L << 32) + 9, RenderJob::JOB_EXPORT, false, 5, 9 },
    };
    for (const Case& c : cases) {
        const QSharedPointer<RenderJob> job
            = RenderJob::makeRenderJob(config, output, c.first, c.last, c.type, c.canDrop);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->start_idx, c.start);
        // A new job has made no progress yet, so its current index equals its first one.
        EXPECT_EQ(job->cur_idx, c.start);
        EXPECT_EQ(job->end_idx, c.end);
        EXPECT_EQ(job->jobType, c.type);
        EXPECT_EQ(job->canDrop, c.canDrop);
        EXPECT_TRUE(job->seek);
        EXPECT_FALSE(job->rawTip);
        EXPECT_FALSE(job->itemOpened);
        EXPECT_TRUE(job->screenshotPath.isEmpty());
        EXPECT_FALSE(job->avData);
        fixtures::expectSameRenderConfig(job->renderConfig, config);
        fixtures::expectSameOutputInfo(job->outputInfo, output);
    }
}

TEST(RenderJob, CloneTakesTheRequestAndTheUnitOnly)
{
    auto source = RenderJob::makeRenderJob(
        fixtures::filledRenderConfig(), fixtures::filledOutputInfo(), 3, 90, RenderJob::JOB_REFRESH, true);
    // These values differ from the defaults, so a field that was copied can be told from one that
    // was left alone. The 42 also differs from the start index 3.
    source->cur_idx = 42;
    source->screenshotPath = "/shots/a.png";
    source->calibrationFolder = "/calib";
    source->seek = false;
    source->rawTip = true;
    source->itemOpened = true;
    source->image = cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9));
    source->lensImage0 = source->image;
    source->colorFetchImage = source->image;
    source->avDatas = { std::make_shared<velmor::ffmpeg::AVData>() };
    source->avData = std::make_shared<velmor::ffmpeg::AVData>();

    const auto unit = std::make_shared<velmor::ffmpeg::AVData>();
    const QSharedPointer<RenderJob> clone = RenderJob::makeRenderJob(source, unit);
    ASSERT_TRUE(clone);
    EXPECT_NE(clone.data(), source.data());
    EXPECT_EQ(clone->avData, unit);
    EXPECT_EQ(clone->jobType, RenderJob::JOB_REFRESH);
    EXPECT_EQ(clone->start_idx, 3);
    // Progress is taken as it stands and not set back to the start index.
    EXPECT_EQ(clone->cur_idx, 42);
    EXPECT_EQ(clone->end_idx, 90);
    EXPECT_TRUE(clone->canDrop);
    // Request strings, flags, images and units are not carried over.
    EXPECT_TRUE(clone->screenshotPath.isEmpty());
    EXPECT_TRUE(clone->calibrationFolder.isEmpty());
    EXPECT_TRUE(clone->seek);
    EXPECT_FALSE(clone->rawTip);
    EXPECT_FALSE(clone->itemOpened);
    EXPECT_TRUE(clone->image.empty());
    EXPECT_TRUE(clone->lensImage0.empty());
    EXPECT_TRUE(clone->colorFetchImage.empty());
    EXPECT_TRUE(clone->avDatas.empty());
    fixtures::expectSameRenderConfig(clone->renderConfig, source->renderConfig);
    fixtures::expectSameOutputInfo(clone->outputInfo, source->outputInfo);

    // Shared: the item's metadata and IMU results. Owned: everything else.
    source->renderConfig.source_info.imu_info->frame_times.push_back(7.0);
    // The 7.0 was added through the source after the clone was made, so finding it here proves
    // that both point to one ImuInfo.
    EXPECT_EQ(clone->renderConfig.source_info.imu_info->frame_times.back(), 7.0);
    EXPECT_EQ(clone->renderConfig.source_info.metadata.data(), source->renderConfig.source_info.metadata.data());
    // Emptying the clone's containers must not reach the source, which still has to show 1
    // keyframe, 11 trackframes, 2 lost frames and 2 sequence files.
    clone->renderConfig.keyframes.clear();
    clone->renderConfig.track_segments[0].trackframes.clear();
    clone->renderConfig.source_info.lost_frames.clear();
    clone->outputInfo.sequenceFiles.clear();
    clone->outputInfo.taskId = "other";
    EXPECT_EQ(source->renderConfig.keyframes.size(), 1u);
    EXPECT_EQ(source->renderConfig.track_segments[0].trackframes.size(), 11u);
    EXPECT_EQ(source->renderConfig.source_info.lost_frames.size(), 2u);
    EXPECT_EQ(source->outputInfo.sequenceFiles.size(), 2);
    EXPECT_EQ(source->outputInfo.taskId, "task-1");
}

// A null source gives a null job even when the unit is valid, so a caller has to test the result
// before using it.
TEST(RenderJob, CloneOfNoJobIsNoJob)
{
    EXPECT_FALSE(RenderJob::makeRenderJob(QSharedPointer<RenderJob>(), std::make_shared<velmor::ffmpeg::AVData>()));
}
