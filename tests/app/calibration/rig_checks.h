// Rig comparisons shared by the calibration tests.
#pragma once

#include "ve_cv_core/camera/rig.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace rigchecks {

// Angle between two rotations, degrees.
inline double angleBetween(const cv::Matx33d& a, const cv::Matx33d& b)
{
    const cv::Matx33d d = a * b.t();
    const double c = std::max(-1.0, std::min(1.0, (cv::trace(d) - 1) / 2));
    return std::acos(c) * 180 / CV_PI;
}

// Turn of lens 1 relative to lens 0 against the truth's, degrees.
inline double relativeTurnError(const velmor::opencv::Rig& rig, const velmor::opencv::Rig& truth)
{
    return angleBetween(rig.cams[1].R * rig.cams[0].R.t(), truth.cams[1].R * truth.cams[0].R.t());
}

// The same lenses with the numbers the rig text form keeps (single precision).
inline bool sameRig(const velmor::opencv::Rig& a, const velmor::opencv::Rig& b)
{
    if (a.cams.size() != b.cams.size())
        return false;
    for (size_t k = 0; k < a.cams.size(); ++k) {
        const velmor::opencv::Camera& x = a.cams[k];
        const velmor::opencv::Camera& y = b.cams[k];
        if (std::fabs(x.fx - y.fx) > 1e-3 || std::fabs(x.cx - y.cx) > 1e-3 || cv::norm(x.R - y.R) > 1e-5
            || cv::norm(x.T - y.T) > 1e-5 || x.width != y.width)
            return false;
    }
    return true;
}

} // namespace rigchecks
