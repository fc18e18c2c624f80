// A small rig of two 1920 x 1920 fisheye lenses (fx 801.5 and 802.5), for
// the tests that save and load rig files.
#pragma once

#include "ve_cv_core/camera/rig.h"

namespace vetest {

inline velmor::opencv::Rig twoLensRig()
{
    velmor::opencv::Rig rig;
    for (int i = 0; i < 2; ++i) {
        velmor::opencv::Camera c;
        c.width = 1920;
        c.height = 1920;
        c.set_Intrinsics(801.5 + i, 801.5 + i, 960, 960);
        c.R = cv::Matx33d::eye();
        c.fov = 200;
        rig.cams.push_back(c);
    }
    rig.num_cams = 2;
    return rig;
}

} // namespace vetest
