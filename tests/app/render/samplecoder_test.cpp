// A run of the size estimate's sample coded as the export's x264 codes it:
// the groups of pictures the encoder starts of its own accord, the one of
// them that is a change of content (the first key frame of the stretch it
// begins, which that stretch counts already), and the frames where the
// encoder could have started one at all (none within its least group after
// a key frame).
#include "app/render/samplecoder.h"

#include "app/project/data/outputinfo.h"
#include "app/render/estimatemoments.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <array>
#include <optional>

namespace {

using namespace exportestimate;

constexpr int kWidth = 480, kHeight = 240;
// The frames a run codes: those that warm the encoder, the measured ones,
// and x264's look-ahead after them.
constexpr int kCoded = kWarmFrames + kRunFrames + kRunLookAheadFrames;

// A still grey ramp, or noise in every sample, seeded by the frame (which
// leaves the encoder nothing to take from the picture before: it starts a
// group as soon as it may).
std::array<cv::Mat, 3> picture(bool noise, int frame)
{
    cv::RNG rng(uint64_t(17 + frame));
    std::array<cv::Mat, 3> planes { cv::Mat(kHeight, kWidth, CV_8U), cv::Mat(kHeight / 2, kWidth / 2, CV_8U),
        cv::Mat(kHeight / 2, kWidth / 2, CV_8U) };
    for (cv::Mat& plane : planes) {
        if (noise) {
            rng.fill(plane, cv::RNG::UNIFORM, 0, 256);
        } else {
            for (int x = 0; x < plane.cols; ++x) {
                plane.col(x).setTo(96 + 64 * x / plane.cols);
            }
        }
    }
    return planes;
}

// Codes a run whose pictures are noise from frame `noiseFrom` on (kCoded:
// none) and measures it.
std::optional<RunMeasure> codeRun(int noiseFrom)
{
    OutputInfo output;
    output.videoCodec = OutputInfo::CODEC_H264;
    output.width = kWidth;
    output.height = kHeight;
    output.fps = 30.0;
    output.bitrateType = 0;
    SampleEncoder encoder(output, 17, 8, cv::Size(kWidth, kHeight));
    if (!encoder.begin()) {
        ADD_FAILURE() << "no sample encoder";
        return std::nullopt;
    }
    for (int i = 0; i < kCoded; ++i) {
        if (!encoder.add(picture(i >= noiseFrom, i), i == kWarmFrames)) {
            ADD_FAILURE() << "frame " << i << " was not coded";
            return std::nullopt;
        }
    }
    return encoder.end(0, 1.0, false, kWarmFrames, false, -1);
}

} // namespace

TEST(SampleEncoder, TellsAChangeOfContentFromTheGroupsTheEncoderStartsAndWhereItCouldStartThem)
{
    struct Case {
        const char* name;
        int noiseFrom;
        int leastStarted; // groups started of its own accord, at least
        int changed;
    };
    // x264's least group at the export's groups of 60 frames is 6: the change
    // comes 7 frames after the key frame asked for, so it may start one.
    const Case cases[] = {
        { "calm throughout", kCoded, 0, 0 },
        { "calm, then noise", kWarmFrames + 7, 2, 1 },
        { "noise throughout", 0, 2, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<RunMeasure> run = codeRun(c.noiseFrom);
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->leastGroup, 6);
        EXPECT_GE(run->started, c.leastStarted);
        EXPECT_EQ(run->changed, c.changed);
        // A key frame takes the least group's frames after it out of those
        // where one could start, the one asked for first of all.
        ASSERT_GT(run->spanned, 2 * run->leastGroup);
        EXPECT_LE(run->exposed, run->spanned - (run->leastGroup - 1));
        if (c.noiseFrom == kCoded) {
            EXPECT_EQ(run->exposed, run->spanned - (run->leastGroup - 1));
        }
        if (c.noiseFrom == 0) {
            // Noise starts a group as soon as the encoder may: once every
            // least group.
            EXPECT_GE(run->started, run->spanned / run->leastGroup - 1);
            EXPECT_LE(run->exposed, run->started + 1);
        }
    }
}
