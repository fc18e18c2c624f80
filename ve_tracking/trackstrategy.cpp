/*
 * Chooses the box to go on with after a tracking result: the given box, a centred square, or an
 * empty rectangle. init supplies the threshold and frame size and must run before processStrategy,
 * which divides by the frame's area. processStrategy records the score, sends very small or nearly
 * frame-filling sizes to the centred square, and otherwise takes the high or low score route. The
 * score history and its counter persist between calls, and the low route can clear them.
 */
#include "trackstrategy.h"

#include <cmath>

#include "base/velog.h"

namespace velmor {
namespace sotTracker {

namespace {
const char* kTag = "TrackStrategy";
}

TrackStrategy::TrackStrategy()
{
    logI(kTag, "TrackStrategy", __LINE__, " create a trackstrategy!\n");
}

TrackStrategy::~TrackStrategy()
{
    logI(kTag, "~TrackStrategy", __LINE__, " release a trackstrategy!\n");
}

int TrackStrategy::init(float thresholdValue, int rows, int cols)
{
    threshold = thresholdValue;
    frameHeight = rows;
    frameWidth = cols;
    return 1;
}

cv::Rect TrackStrategy::AreaStrategy()
{
    // For a 1920 x 1080 frame the side is 270 and the corner is (825, 405).
    const int length = static_cast<int>(static_cast<double>(frameHeight) * 0.25);
    return cv::Rect(frameWidth / 2 - length / 2, frameHeight / 2 - length / 2, length, length);
}

cv::Rect TrackStrategy::highScoreStrategy(cv::Rect box, cv::Point_<int> position, cv::Point_<float> size)
{
    // Written as negations so that a NaN size passes.
    if (position.x >= 0 && position.y >= 0 && !(size.x < 0) && !(size.y < 0) && position.x <= frameWidth
        && position.y <= frameHeight) {
        return box;
    }
    const int length = static_cast<int>(static_cast<double>(frameHeight) * 0.25);
    logD(kTag, "highScoreStrategy", __LINE__, " length: %d\n", length);
    return AreaStrategy();
}

cv::Rect TrackStrategy::lowScoreStrategy(float, const cv::Rect&, const cv::Point_<int>&, const cv::Point_<float>&)
{
    // processStrategy adds a score before it calls this, so the history is not empty here.
    const double ratio = static_cast<double>(highScoreCount) / static_cast<double>(scoreHistory.size());
    if (ratio < 0.8) {
        highScoreCount = 0;
        scoreHistory.clear();
        return AreaStrategy();
    }
    return cv::Rect(0, 0, 0, 0);
}

cv::Rect TrackStrategy::processStrategy(
    float score, const cv::Rect& box, const cv::Point_<int>& position, const cv::Point_<float>& size)
{
    if (score >= threshold)
        highScoreCount += 1;
    if (!scoreHistory.empty()) {
        highScoreCount -= scoreHistory.front();
        if (scoreHistory.size() >= kHistoryLength)
            scoreHistory.pop_front();
    }
    // Scores outside int's range (or NaN) are recorded as 0 instead of
    // converting out of range.
    const bool representable = std::isfinite(score) && std::fabs(score) < 2.0e9f;
    scoreHistory.push_back(representable ? static_cast<int>(score) : 0);

    const float area = size.x * size.y;
    const float share = area / static_cast<float>(frameWidth * frameHeight);
    // 225 is the area of a 15 x 15 box; at the other end, sizes covering 80 percent of the frame
    // or more are refused.
    if (area <= 225.f || static_cast<double>(share) >= 0.8)
        return AreaStrategy();
    if (100.f * score > threshold)
        return highScoreStrategy(box, position, size);
    if (100.f * score <= threshold)
        return lowScoreStrategy(score, box, position, size);
    // Reached only when the score or threshold is NaN, which fails both comparisons.
    return cv::Rect(0, 0, 0, 0);
}

} // namespace sotTracker
} // namespace velmor
