#pragma once
// Rig text of `lenses` calibrated 1920 x 1920 lenses (focal length 800 plus the
// lens index, centre 960, 960), in the camera's record form, each followed by a blank.
#include "ve_cv_core/camera/camera.h"

#include <opencv2/core.hpp>

#include <string>

namespace orvanetest {

inline std::string lensRigText(int lenses)
{
    std::string text;
    for (int i = 0; i < lenses; ++i) {
        velmor::opencv::Camera cam;
        cam.width = 1920;
        cam.height = 1920;
        cam.set_Intrinsics(800 + i, 800 + i, 960, 960);
        cam.R = cv::Matx33d::eye();
        text += cam.toString(static_cast<int8_t>(i), false) + " ";
    }
    return text;
}

} // namespace orvanetest
