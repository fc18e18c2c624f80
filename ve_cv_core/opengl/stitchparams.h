#pragma once
// velmor::StitchParams: the per-frame bundle of settings and GPU inputs handed
// by value to the stitching and warping engines. Copying shares every texture
// member (a further share of the same GL texture); the record owns no GL object
// of its own, so destroying a copy never invalidates the original's textures.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/matx.hpp>

#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/lenscolor.h"
#include "ve_cv_core/opengl/projectionparams.h"

namespace velmor {

class Projector;

struct StitchParams {
    // Number of rolling-shutter matrices (one per band of 1/80 of the sensor height).
    static constexpr int kRollingShutterBands = 80;

    opencv::Rig rig; // camera 0 is lens 0, camera 1 lens 1
    // Projection of the overlap strip in which the optical flow is computed.
    std::shared_ptr<Projector> overlap_projector;
    // Projection of the output view.
    ProjectionParams output;
    bool lens_cover_on = false;
    bool use_optical_flow = false;
    bool use_dynamic_stitch = false;
    bool use_dynamic_stitch_twice = true;
    int32_t lens_color_on = 1;
    // Source sampling filter: 0 hardware, 1 bicubic, 2 area.
    int32_t interpolation_type = 0;
    // Camera model of the source (an OrvaneType value); callers set it before a draw.
    int32_t orvane_type = 0;
    bool use_shell_optimization = true;
    float feather = 100.f;
    float blending_center = 0.f;
    // Per lens, the valid half field of view in degrees for each degree of azimuth (360 values).
    std::vector<std::vector<float>> lens_fovs;
    bool use_rolling_shutter = false;
    // kRollingShutterBands row rotations R(centre)^T R(row), band 0 the first
    // row read out, nine floats a matrix in column order (see
    // rollingShutterTable).
    std::vector<float> rs_matrices;
    bool y_flip = false;
    bool do_lens_shading = false;
    // Stereo layout: 0 left only, 1 right only, 2 side by side, 3 blended half and half.
    int32_t sub_mode = 2;
    float parallax_param = 0.f;
    float border_parallax_distance = -1.f;
    bool use_border_mask = false;
    bool upside_down = false;
    Texture flow_u, flow_v;
    Texture flow_inv_u, flow_inv_v;
    std::vector<LensColor> lens_colors;
    // Histogram-matching tables: Y, U, V of lens 0, then of lens 1.
    std::array<Texture, 6> hist_textures;
    // Quadratic per-channel gain coefficients (blue, green, red; three each).
    std::vector<std::array<double, 9>> exp_gains;
    Texture avg_flow_u, avg_flow_v, avg_flow_inv_u, avg_flow_inv_v;
    Texture lens_shading_map_0, lens_shading_map_1;
    Texture gamma_lut, gamma_inv_lut;
    cv::Matx33f colorMatrix = cv::Matx33f::eye();
};

// The colour divisors of lens 0 and lens 1 as the stitching programs get them:
// the records' divisors when lens colour is on and exactly two records are
// given, unit gains otherwise.
std::array<cv::Vec3f, 2> stitchLensDivisors(const StitchParams& params);

// True when the record holds the two per-azimuth field tables the programs
// read: 360 values each, every one a half field of view in (0, 180] degrees.
// Otherwise false, with an error line under `module` naming the engine.
bool fieldTablesUsable(const StitchParams& params, const char* module, const std::string& engine);

// True when the rolling-shutter correction can run: switched on and the full
// set of matrices present. A shorter list switches it off (and is logged)
// rather than letting a program read past its end.
bool rollingShutterActive(const StitchParams& params);

// The `rs_matrices` of a frame's row rotations R(centre)^T R(row) (band 0 the
// first row read out): each matrix's nine floats in column order, as a
// Matrix3f stores them. The programs load the table without transposition, so
// their mat3 is the row rotation, and turn the output ray by its transpose,
// R(row)^T R(centre): from where the frame's centre looked to where that row
// looked. Read row by row, each nine floats are that inverse turn.
std::vector<float> rollingShutterTable(const std::vector<Eigen::Matrix3f>& rows);

} // namespace velmor
