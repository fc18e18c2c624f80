// Helpers of the tracking worker's GL tests: textures from BGR pictures and
// the box the clip's object covers in a planar view.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "trackingclip/tracking_clip.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/projector.h"
#include "ve_tracking/trackingworker.h"

namespace trackingtest {

inline velmor::Texture upload(const cv::Mat& bgr)
{
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    velmor::Texture t;
    EXPECT_TRUE(
        t.init(GL_TEXTURE_2D, bgra.cols, bgra.rows, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    EXPECT_TRUE(t.setData(bgra));
    return t;
}

// The box of the clip's object (a disk of `radiusDeg` at `pose`) in the planar
// view of rotation V, width x height, field of view `fov` and centre position
// `pos`, in view pixels.
inline cv::Rect objectBox(
    const cv::Matx33d& V, const vetest::ClipPose& pose, double radiusDeg, int width, int height, float fov, float pos)
{
    const double deg = M_PI / 180.0;
    velmor::ObservationParameter view;
    velmor::describePlanarView(view, width, height, fov, pos);
    for (int i = 0; i < 9; ++i)
        view.mutable_planar_parameter()->add_rotation(static_cast<float>(V.val[i]));
    const auto p = velmor::ProjectorFactory::makeProjector(view);
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int k = 0; k < 16; ++k) {
        const double a = 2 * M_PI * k / 16;
        const cv::Vec3d d = vetest::viewDirection(pose.pitchDeg + radiusDeg * std::sin(a),
            pose.yawDeg + radiusDeg * std::cos(a) / std::cos(pose.pitchDeg * deg));
        float u, v;
        EXPECT_TRUE(
            p->forward2Pixel(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]), u, v));
        u -= p->roi[0];
        v -= p->roi[1];
        x0 = std::min(x0, u);
        y0 = std::min(y0, v);
        x1 = std::max(x1, u);
        y1 = std::max(y1, v);
    }
    return cv::Rect(
        cv::Point(static_cast<int>(x0), static_cast<int>(y0)), cv::Point(static_cast<int>(x1), static_cast<int>(y1)));
}

} // namespace trackingtest
