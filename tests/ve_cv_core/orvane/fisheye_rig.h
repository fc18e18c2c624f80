#pragma once
// A rig of `cameras` identical 400 x 400 fisheyes (220 degrees, 100 degrees at
// 0.48 of the size), enough for the lens meshes of the rolling-shutter tests.
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera/rig.h"

#include <cmath>

namespace orvanetest {

inline velmor::opencv::Rig fisheyeRig(int cameras)
{
    velmor::opencv::Rig rig;
    rig.num_cams = cameras;
    for (int i = 0; i < cameras; ++i) {
        velmor::opencv::Camera c;
        c.width = 400;
        c.height = 400;
        c.fov = 220;
        const double f = 0.48 * 400 / (100 * M_PI / 180);
        c.set_Intrinsics(f, f, 200, 200);
        c.set_RT(cv::Matx33d::eye(), cv::Vec3d(0, 0, 0));
        rig.cams.push_back(c);
    }
    return rig;
}

} // namespace orvanetest
