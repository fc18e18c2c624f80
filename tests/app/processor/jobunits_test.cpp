// Still units before rendering: two-file stills composed by layout, and the
// first unit taken as the main picture of jobs that merge nothing.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "app/processor/jobunits.h"
#include "app/project/data/renderjob.h"
#include "media_io/ffmpeg/avdata.h"

namespace {

std::shared_ptr<velmor::ffmpeg::AVData> unitOf(const cv::Mat& image)
{
    auto u = std::make_shared<velmor::ffmpeg::AVData>();
    u->image = image;
    return u;
}

RenderJob pairJob(int mediaType, int layout, const cv::Mat& a, const cv::Mat& b)
{
    RenderJob job;
    job.jobType = RenderJob::JOB_PREVIEW;
    job.renderConfig.source_info.media_type = SourceInfo::MediaType(mediaType);
    job.renderConfig.source_info.source_layout = SourceInfo::SourceLayout(layout);
    job.avDatas = { unitOf(a), unitOf(b) };
    return job;
}

TEST(JobUnits, TwoFileStillsAreComposedByLayout)
{
    const cv::Mat a(4, 6, CV_16UC3, cv::Scalar(100, 200, 300)), b(4, 6, CV_16UC3, cv::Scalar(7, 8, 9));
    struct Case {
        const char* name;
        int mediaType, layout;
        cv::Rect fromFirst, fromSecond; // regions of the result
    } cases[] = {
        { "top and bottom", SourceInfo::MEDIA_TYPE_IMAGE_PAIR, SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM, { 0, 0, 6, 2 },
            { 0, 2, 6, 2 } },
        { "side by side (RAW pair)", SourceInfo::MEDIA_TYPE_RAW_PAIR, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE,
            { 0, 0, 3, 4 }, { 3, 0, 3, 4 } },
        { "single: black, not garbage", SourceInfo::MEDIA_TYPE_IMAGE_PAIR, SourceInfo::SOURCE_LAYOUT_SINGLE, {}, {} },
    };
    for (const auto& c : cases) {
        RenderJob job = pairJob(c.mediaType, c.layout, a, b);
        ASSERT_TRUE(composeStillPair(job)) << c.name;
        EXPECT_TRUE(job.avDatas.empty()) << c.name;
        ASSERT_TRUE(job.avData) << c.name;
        const cv::Mat& out = job.avData->image;
        ASSERT_EQ(out.size(), a.size()) << c.name;
        ASSERT_EQ(out.type(), a.type()) << c.name;
        cv::Mat expected = cv::Mat::zeros(a.size(), a.type());
        if (!c.fromFirst.empty()) {
            a(c.fromFirst).copyTo(expected(c.fromFirst));
            b(c.fromSecond).copyTo(expected(c.fromSecond));
        }
        EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0) << c.name;
        // The first unit's pixels are not written.
        EXPECT_EQ(cv::norm(a, cv::Mat(a.size(), a.type(), cv::Scalar(100, 200, 300)), cv::NORM_INF), 0.0) << c.name;
    }
    // A second picture of another size is not read: black.
    RenderJob odd
        = pairJob(SourceInfo::MEDIA_TYPE_IMAGE_PAIR, SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM, a, cv::Mat(2, 2, CV_16UC3));
    ASSERT_TRUE(composeStillPair(odd));
    EXPECT_EQ(cv::countNonZero(odd.avData->image.reshape(1)), 0);
    // Other media, or a single unit: nothing happens.
    RenderJob plain = pairJob(SourceInfo::MEDIA_TYPE_IMAGE, SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM, a, b);
    EXPECT_FALSE(composeStillPair(plain));
    EXPECT_EQ(plain.avDatas.size(), 2u);
    RenderJob one = pairJob(SourceInfo::MEDIA_TYPE_IMAGE_PAIR, SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM, a, b);
    one.avDatas.pop_back();
    EXPECT_FALSE(composeStillPair(one));
}

TEST(JobUnits, FirstUnitBecomesTheMainPictureExceptForExports)
{
    const cv::Mat a(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), b(2, 2, CV_8UC3, cv::Scalar(4, 5, 6));
    // A still preview without a main unit: the first unit is it.
    RenderJob preview = pairJob(SourceInfo::MEDIA_TYPE_RAW_BRACKET, SourceInfo::SOURCE_LAYOUT_SINGLE, a, b);
    const auto first = preview.avDatas[0];
    EXPECT_TRUE(takeFirstUnit(preview));
    EXPECT_EQ(preview.avData, first);
    EXPECT_TRUE(preview.avDatas.empty());
    // With a main unit: it takes the first unit's picture.
    RenderJob refresh = pairJob(SourceInfo::MEDIA_TYPE_IMAGE_BRACKET, SourceInfo::SOURCE_LAYOUT_SINGLE, a, b);
    refresh.jobType = RenderJob::JOB_REFRESH;
    refresh.avData = unitOf(b);
    EXPECT_TRUE(takeFirstUnit(refresh));
    EXPECT_EQ(refresh.avData->image.data, a.data);
    // Exports keep their units for the merges; videos keep their streams.
    RenderJob exportJob = pairJob(SourceInfo::MEDIA_TYPE_IMAGE_BRACKET, SourceInfo::SOURCE_LAYOUT_SINGLE, a, b);
    exportJob.jobType = RenderJob::JOB_EXPORT;
    EXPECT_FALSE(takeFirstUnit(exportJob));
    EXPECT_EQ(exportJob.avDatas.size(), 2u);
    RenderJob video = pairJob(SourceInfo::MEDIA_TYPE_VIDEO, SourceInfo::SOURCE_LAYOUT_SINGLE, a, b);
    EXPECT_FALSE(takeFirstUnit(video));
    EXPECT_EQ(video.avDatas.size(), 2u);
}

} // namespace
