#pragma once
// velmor::ProjectionParams: how an image maps to viewing directions. Kind
// codes (the engines' own, not the parameter schema's observation types):
// 0 camera lens (the record's `camera`), 1 planar, 2 equirectangular,
// 3 cylindrical. A plain record, passed by value.
#include <cstdint>

#include <opencv2/core/matx.hpp>

#include "ve_cv_core/camera/camera.h"

namespace velmor {

struct ProjectionParams {
    int32_t projection = 2;
    // Second kind blended toward by `projection_weight` (1, 2 or 3; 0 = none); destination side only.
    int32_t projection_2 = 0;
    float projection_weight = 0.f;
    // Equirectangular ranges in degrees: longitude at the left and right edge,
    // polar angle at the first and last row (0 = straight up).
    cv::Vec2f equi_h_fov = cv::Vec2f(-180.f, 180.f);
    cv::Vec2f equi_v_fov = cv::Vec2f(0.f, 180.f);
    int32_t src_width = 0, src_height = 0;
    int32_t dst_width = 0, dst_height = 0;
    // Planar and cylindrical kinds: field of view in degrees and aspect ratio width / height.
    float fov = 100.f;
    float ratio = 2.0f;
    // View angles in degrees, kept for callers; the engines use `rotation`.
    float yaw = 0.f, pitch = 0.f, roll = 0.f;
    // World-to-image rotation (row-major) of the planar, equirectangular and cylindrical kinds.
    cv::Matx33d rotation = cv::Matx33d::eye();
    // Planar kind: rotation of the image plane about its centre, applied before `rotation`.
    cv::Matx33d self_rotation = cv::Matx33d::eye();
    // Planar kind: viewpoint on the view axis in sphere radii (0 centre, -1 opposite pole).
    float pos_offset = 0.f;
    // Lens model of the camera kind.
    opencv::Camera camera;
    // Edge softness of the planar disk (crystal-ball fade).
    float smooth_param = 30.f;
};

} // namespace velmor
