#include "tracker.h"

#include <opencv2/core/utility.hpp>

namespace velmor {
namespace sotTracker {

double Tracker::msSince(int64_t start)
{
    return static_cast<double>(cv::getTickCount() - start) * 1000.0 / cv::getTickFrequency();
}

} // namespace sotTracker
} // namespace velmor
