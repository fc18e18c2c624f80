// Decides after a tracking step, from the step's score and box, whether the
// tracker keeps its own result, adopts the step's box, or falls back to a
// fixed search box in the middle of the frame.
#pragma once

#include <deque>

#include <opencv2/core/types.hpp>

namespace velmor {
namespace sotTracker {

class TrackStrategy {
public:
    TrackStrategy();
    ~TrackStrategy();

    int init(float threshold, int rows, int cols);
    // The box to adopt, or (0, 0, 0, 0) when the tracker keeps its result.
    cv::Rect processStrategy(
        float score, const cv::Rect& box, const cv::Point_<int>& position, const cv::Point_<float>& size);
    cv::Rect highScoreStrategy(cv::Rect box, cv::Point_<int> position, cv::Point_<float> size);
    cv::Rect lowScoreStrategy(
        float score, const cv::Rect& box, const cv::Point_<int>& position, const cv::Point_<float>& size);
    // A square a quarter of the frame height on a side, in the frame's middle.
    cv::Rect AreaStrategy();

    float threshold = 0.f;
    int frameWidth = 0;
    int frameHeight = 0;
    std::deque<int> scoreHistory;
    int highScoreCount = 0;

    static constexpr size_t kHistoryLength = 50;
};

} // namespace sotTracker
} // namespace velmor
