/*
 * Checks which box TrackStrategy answers with: the tracker's own box, a centre box, or the empty
 * rectangle. The parameterised table makes a single call on a new strategy per row, so no row
 * depends on another's history. The separate tests below cover the box geometry, the log line and
 * the score history that builds up over several calls on one object. They read and in one case set
 * highScoreCount and scoreHistory directly, so those two fields have to stay reachable from here.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "ve_tracking/trackstrategy.h"

using velmor::sotTracker::TrackStrategy;

namespace {

struct StrategyCase {
    const char* what;
    bool initialised; // init(50, 1080, 1920)
    float score;
    cv::Point position;
    cv::Point2f size;
    cv::Rect expected;
};

const cv::Rect kGiven(300, 200, 100, 100);
// 1080 / 4 gives a side of 270; the frame centre (960, 540) minus half a side, 135, gives the
// corner (825, 405).
const cv::Rect kCentre(825, 405, 270, 270);
// An uninitialised strategy's centre box is also 0 x 0 at the origin, so in the "no frame" rows
// this value stands for that box as well.
const cv::Rect kKeep(0, 0, 0, 0);

class StrategyTable : public ::testing::TestWithParam<StrategyCase> { };

TEST_P(StrategyTable, GivesTheExpectedBox)
{
    const StrategyCase& c = GetParam();
    TrackStrategy s;
    if (c.initialised)
        s.init(50.f, 1080, 1920);
    EXPECT_EQ(s.processStrategy(c.score, kGiven, c.position, c.size), c.expected) << c.what;
    // Holds for rows that record the score and for rows that clear the history, since one call
    // adds at most one entry.
    EXPECT_LE(s.scoreHistory.size(), 1u);
}

// Every ordered comparison with NaN is false, so the NaN rows fix which way each check falls when
// neither side of it holds.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The rows sit on the limits: 15 x 15 is 225, 1600 x 1040 is 80.2 % of 1920 x 1080, and x = 1920
// is still inside while 1921 is not.
INSTANTIATE_TEST_SUITE_P(Cases, StrategyTable,
    ::testing::Values(
        // Without init the frame is 0 x 0: every finite case ends at an empty centre box.
        StrategyCase { "no frame, high score", false, 0.9f, { 10, 10 }, { 100, 100 }, kKeep },
        StrategyCase { "no frame, low score", false, 0.0f, { 10, 10 }, { 100, 100 }, kKeep },
        StrategyCase { "no frame, small target", false, 0.9f, { 10, 10 }, { 10, 10 }, kKeep },
        StrategyCase { "area exactly 225", true, 0.9f, { 500, 500 }, { 15, 15 }, kCentre },
        StrategyCase { "target covering 80.2 % of the frame", true, 0.9f, { 500, 500 }, { 1600, 1040 }, kCentre },
        StrategyCase { "high score, position left of the frame", true, 0.6f, { -1, 10 }, { 100, 100 }, kCentre },
        StrategyCase { "high score, position above the frame", true, 0.6f, { 10, -1 }, { 100, 100 }, kCentre },
        StrategyCase { "high score, position at the far corner", true, 0.6f, { 1920, 1080 }, { 100, 100 }, kGiven },
        StrategyCase { "high score, position past the right edge", true, 0.6f, { 1921, 10 }, { 100, 100 }, kCentre },
        StrategyCase { "high score, NaN size passes", true, 0.6f, { 10, 10 }, { kNaN, 100 }, kGiven },
        StrategyCase { "low score on a fresh strategy", true, 0.3f, { 10, 10 }, { 100, 100 }, kCentre },
        StrategyCase { "score exactly at the threshold is low", true, 0.5f, { 10, 10 }, { 100, 100 }, kCentre },
        StrategyCase { "NaN score keeps the result", true, kNaN, { 10, 10 }, { 100, 100 }, kKeep }));

TEST(TrackStrategy, CentreBoxIsAQuarterOfTheFrameHeight)
{
    TrackStrategy s;
    s.init(50.f, 1080, 1920);
    EXPECT_EQ(s.AreaStrategy(), kCentre);
    // init takes the height before the width, so this frame is 51 wide and 101 high, and its
    // centre truncates to (25, 50).
    s.init(50.f, 101, 51); // odd sizes: trunc(25.25) = 25, halves truncate
    EXPECT_EQ(s.AreaStrategy(), cv::Rect(25 - 12, 50 - 12, 25, 25));
}

TEST(TrackStrategy, OutsidePositionLogsTheFallbackSide)
{
    // The capture has to exist before processStrategy runs, or the line it looks for would already
    // be gone.
    LoggerCapture log;
    TrackStrategy s;
    s.init(50.f, 1080, 1920);
    s.processStrategy(0.6f, kGiven, { -1, 10 }, { 100, 100 });
    EXPECT_EQ(countLogLines(log.take(), "TrackStrategy", " length: 270"), 1u);
}

TEST(TrackStrategy, LowScoreClearsTheHistoryOnlyWhenFewScoresWereHigh)
{
    TrackStrategy s;
    s.init(50.f, 1080, 1920);
    // Scores of 60 (raw): each counts as high (60 >= 50) and is recorded as 60.
    s.processStrategy(60.f, kGiven, { 10, 10 }, { 100, 100 });
    EXPECT_EQ(s.highScoreCount, 1);
    ASSERT_EQ(s.scoreHistory.size(), 1u);
    EXPECT_EQ(s.scoreHistory.back(), 60);
    // The next high score subtracts the oldest recorded score from the count.
    s.processStrategy(60.f, kGiven, { 10, 10 }, { 100, 100 });
    // The count is now -58, so the ratio that the low score below meets is negative whatever the
    // history's length.
    EXPECT_EQ(s.highScoreCount, 1 + 1 - 60);
    // A low score now sees a ratio below 0.8: centre box, history emptied.
    EXPECT_EQ(s.processStrategy(0.1f, kGiven, { 10, 10 }, { 100, 100 }), kCentre);
    EXPECT_TRUE(s.scoreHistory.empty());
    EXPECT_EQ(s.highScoreCount, 0);

    // A ratio of at least 0.8 keeps the tracker's result.
    TrackStrategy keep;
    keep.init(50.f, 1080, 1920);
    // Ten high scores against a history of ten entries are set by hand to reach a ratio above the
    // limit.
    keep.highScoreCount = 10;
    keep.scoreHistory.assign(10, 0);
    EXPECT_EQ(keep.processStrategy(0.1f, kGiven, { 10, 10 }, { 100, 100 }), kKeep);
}

TEST(TrackStrategy, HistoryHoldsAtMostFiftyScores)
{
    TrackStrategy s;
    // No init here: scores are recorded without a frame size. Values k + 0.7 truncate to k, so
    // after 120 calls the entries 70 to 119 remain.
    for (int k = 0; k < 120; ++k) {
        s.processStrategy(static_cast<float>(k) + 0.7f, kGiven, { 10, 10 }, { 100, 100 });
        ASSERT_LE(s.scoreHistory.size(), TrackStrategy::kHistoryLength);
    }
    ASSERT_EQ(s.scoreHistory.size(), 50u);
    EXPECT_EQ(s.scoreHistory.front(), 70); // the oldest 70 were pushed out; scores truncate
    EXPECT_EQ(s.scoreHistory.back(), 119);
}

TEST(TrackStrategy, FarOutScoresAreRecordedWithoutOverflow)
{
    TrackStrategy s;
    // Converting a float outside int's range is undefined in C++, so such a score has to be caught
    // before the cast; it is stored as 0.
    s.processStrategy(1e30f, kGiven, { 10, 10 }, { 100, 100 });
    s.processStrategy(-std::numeric_limits<float>::infinity(), kGiven, { 10, 10 }, { 100, 100 });
    // ASSERT rather than EXPECT, because the indexing below needs both entries to exist.
    ASSERT_EQ(s.scoreHistory.size(), 2u);
    EXPECT_EQ(s.scoreHistory[0], 0);
    EXPECT_EQ(s.scoreHistory[1], 0);
}

} // namespace
