// Small helpers shared by the tracking worker's source files.
#pragma once

#include <opencv2/core/matx.hpp>

#include "ve_cv_core/velmor.pb.h"

namespace velmor {
namespace trackingdetail {

constexpr const char* kTag = "TrackingWorker";
constexpr double kPi = 3.14159265358979323846;

// The nine elements of R, row by row, as the planar description's rotation.
inline void writeRotation(PlanarParameter* p, const cv::Matx33d& R)
{
    p->clear_rotation();
    for (int i = 0; i < 9; ++i)
        p->add_rotation(static_cast<float>(R.val[i]));
}

} // namespace trackingdetail
} // namespace velmor
