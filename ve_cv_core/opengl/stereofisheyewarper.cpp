/*
 * Renders the two lens frames of a stereo rig into one output with a single quad, leaving the
 * projection work to the program's shaders. initGeometry has to succeed first: it builds the
 * program, ties the samplers to fixed texture units and uploads the border masks. Each
 * drawGeometry then reloads the lens members from the rig, renews the cached disparity table when
 * the distance has moved, and sends both as uniforms before drawing. These calls need a current GL
 * context.
 */
#include "ve_cv_core/opengl/stereofisheyewarper.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "base/velog.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/reprojectionprograms.h"
#include "ve_cv_core/opengl/reprojectionuniforms.h"
#include "ve_cv_core/opengl/stitchparams.h"

namespace velmor {

namespace {

constexpr const char* kModule = "StereoFisheyeWarper";

// With the highest level equal to the base level, a mipmap filter reads just that one image. The
// texture is bound to whichever unit is active and replaces what was there, so this must not run
// between the unit bindings and the draw.
void limitMipLevels(Texture& texture, int maxLevel)
{
    texture.bind();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, maxLevel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
}

} // namespace

StereoFisheyeWarper::StereoFisheyeWarper(std::string name)
    : name_(std::move(name))
{
    glsl::registerReprojectionPrograms();
}

StereoFisheyeWarper::~StereoFisheyeWarper()
{
    quad_.destroy();
    program_.destroy();
    left_mask_.release();
    right_mask_.release();
}

std::array<float, StereoFisheyeWarper::kTableSize> StereoFisheyeWarper::borderParallaxTable(
    float distance, double x0, double x1)
{
    // Half the distance between the lens centres, brought to the unit of distance by the division
    // by 100. Centres 6 apart give h = 0.03.
    const float h = static_cast<float>(std::fabs(x0 - x1) / 100.0) * 0.5f;
    // Angle of the point seen from x = -h minus its angle seen from x = +h. atan yields -90..90
    // degrees, so a negative angle is raised by 180 to run on through 0..180. With distance 1 and
    // h = 0.03, straight ahead gives 88.28 - 91.72 = -3.44; at azimuth 90 both angles come out as
    // 180, so the last entry is 0 + 3.44.
    const auto disparity = [&](float s, float c) {
        const float x = distance * s, y = distance * c;
        float a0 = static_cast<float>(std::atan(y / (x + h)) * 57.29577951308232);
        float a1 = static_cast<float>(std::atan(y / (x - h)) * 57.29577951308232);
        if (a0 < 0)
            a0 += 180.f;
        if (a1 < 0)
            a1 += 180.f;
        return a0 - a1;
    };
    std::array<float, kTableSize> table {};
    const float d0 = disparity(0.f, 1.f);
    // Entry 0 would be d0 - d0, which the zero-initialised table already holds.
    for (int i = 1; i < kTableSize; ++i) {
        const float phi = static_cast<float>(static_cast<double>(static_cast<float>(i)) / 180.0 * M_PI);
        table[static_cast<size_t>(i)] = disparity(std::sin(phi), std::cos(phi)) - d0;
    }
    return table;
}

cv::Mat StereoFisheyeWarper::borderMask(bool left)
{
    cv::Mat mask = cv::Mat::zeros(kBorderMaskSize, kBorderMaskSize, CV_8UC1);
    // The centre sits on the inner edge, so half of the ellipse falls outside the image. The size
    // gives full axes: the mask reaches 65 pixels inward and 115 up and down from the middle row.
    const cv::Point2f centre(left ? static_cast<float>(kBorderMaskSize - 1) : 0.f, kBorderMaskSize / 2.f);
    cv::ellipse(mask, cv::RotatedRect(centre, cv::Size2f(130.f, 230.f), 0.f), cv::Scalar(255), cv::FILLED, cv::LINE_8);
    cv::Mat distance;
    // Distances count to the nearest zero pixel inside the image; the image edge does not count as
    // one, so the mask stays full where it is cut off. The factor 10 below saturates at 255, which
    // is reached 26 steps in.
    cv::distanceTransform(mask, distance, cv::DIST_L1, 3, CV_8U);
    cv::Mat out;
    distance.convertTo(out, CV_8U, 10.0);
    return out;
}

bool StereoFisheyeWarper::initGeometry(int width, int height, int grid)
{
    (void)width;
    (void)height;
    (void)grid;
    logD(kModule, "initGeometry", __LINE__, "%s engine init geometry\n", name_.c_str());
    const glsl::LibraryProgram text = glsl::stereoFisheyeProgram();
    ShaderProgram program;
    if (!program.loadShaders(text.vertex, text.fragment)) {
        logE(kModule, "initGeometry", __LINE__, "%s: program does not build: %s", name_.c_str(), program.log().c_str());
        return false;
    }
    // The old program goes only once the new one has been built, so a failed rebuild leaves the
    // earlier program in place.
    program_.destroy();
    program_ = program;
    // Uniform values stay with the program object, so the units are set once here. They have to
    // match the units drawGeometry binds: lens frames on 0 and 1, masks on 2 and 3.
    program_.bind();
    program_.setUniformValue("texture0", 0);
    program_.setUniformValue("texture1", 1);
    program_.setUniformValue("border_mask_left", 2);
    program_.setUniformValue("border_mask_right", 3);
    program_.release();
    quad_.bind();
    quad_.init(makeQuadMesh());
    quad_.release();
    if (!left_mask_.initFromMat(borderMask(true)) || !right_mask_.initFromMat(borderMask(false))) {
        logE(kModule, "initGeometry", __LINE__, "%s: border masks cannot be uploaded", name_.c_str());
        return false;
    }
    // Set last: after a first call that failed on the way, drawGeometry still refuses to draw.
    geometry_ = true;
    VE_GL_CHECK(kModule, "initGeometry");
    return true;
}

void StereoFisheyeWarper::prepareParameters(const opencv::Camera& lens0, const opencv::Camera& lens1)
{
    const opencv::Camera* lenses[2] = { &lens0, &lens1 };
    for (size_t k = 0; k < 2; ++k) {
        const opencv::Camera& c = *lenses[k];
        R[k] = cv::Matx33f(c.R);
        for (int i = 0; i < 4; ++i)
            distortion_[k][static_cast<size_t>(i)] = static_cast<float>(c.D[i]);
        principal_[2 * k] = static_cast<float>(c.cx);
        principal_[2 * k + 1] = static_cast<float>(c.cy);
        focal_[k] = static_cast<float>(c.fx);
        lens_flip_[k] = c.lens_flip;
        src_width_[k] = c.width;
        src_height_[k] = c.height;
        // The fraction is cut off before drawGeometry halves the value: a field of 199.9 becomes
        // 199 and a threshold of 99.5 degrees.
        fov_[k] = static_cast<int>(c.fov);
    }
}

bool StereoFisheyeWarper::drawGeometry(Texture texture_0, Texture texture_1, FrameBuffer target, StitchParams params)
{
    // The refusals below come before any texture or target is bound, so a refused draw leaves
    // those bindings alone.
    if (!geometry_) {
        logE(kModule, "drawGeometry", __LINE__, "%s: initGeometry first", name_.c_str());
        return false;
    }
    if (!texture_0.isValid() || !texture_1.isValid() || texture_0.target() != GL_TEXTURE_2D
        || texture_1.target() != GL_TEXTURE_2D) {
        logE(kModule, "drawGeometry", __LINE__,
            "%s: lens textures (targets 0x%x, 0x%x) cannot be sampled here, nothing drawn", name_.c_str(),
            texture_0.target(), texture_1.target());
        return false;
    }
    if (target.name() == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: target frame buffer has no GL object, nothing drawn",
            name_.c_str());
        return false;
    }
    if (params.rig.cams.size() < 2) {
        logE(kModule, "drawGeometry", __LINE__, "%s: a stereo rig needs two cameras, this one has %zu", name_.c_str(),
            params.rig.cams.size());
        return false;
    }
    // The filter of texture_0 decides for both lenses. The limit is set before the units are
    // filled because setting it binds each texture in turn.
    const bool trilinear = texture_0.filter() == GL_LINEAR_MIPMAP_LINEAR;
    if (trilinear) {
        limitMipLevels(texture_0, 0);
        limitMipLevels(texture_1, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    texture_0.bind();
    glActiveTexture(GL_TEXTURE1);
    texture_1.bind();
    glActiveTexture(GL_TEXTURE2);
    left_mask_.bind();
    glActiveTexture(GL_TEXTURE3);
    right_mask_.bind();
    glActiveTexture(GL_TEXTURE0);
    target.bindBuffer(false);
    quad_.bind();
    program_.bind();
    const opencv::Camera& cam0 = params.rig.cams[0];
    const opencv::Camera& cam1 = params.rig.cams[1];
    prepareParameters(cam0, cam1);
    const float d = params.border_parallax_distance;
    // The start value of -1 makes the first draw with a distance of zero or more build the table.
    // Later moves of up to 0.01 keep it, and the uniform carries table_distance_, so the shader
    // sees the distance the table was made for.
    if (std::fabs(d - table_distance_) > 0.01f) {
        table_distance_ = d;
        table_ = borderParallaxTable(d, cam0.C[0], cam1.C[0]);
    }
    const std::array<cv::Vec3f, 2> gains = stitchLensDivisors(params);
    const ProjectionParams& out = params.output;
    program_.setUniformValue("rgb_gain0", gains[0]);
    program_.setUniformValue("rgb_gain1", gains[1]);
    program_.setUniformValue("cx0_", principal_[0]);
    program_.setUniformValue("cy0_", principal_[1]);
    program_.setUniformValue("cx1_", principal_[2]);
    program_.setUniformValue("cy1_", principal_[3]);
    program_.setUniformValue("focal0_", focal_[0]);
    program_.setUniformValue("focal1_", focal_[1]);
    program_.setUniformValueArray("distortion0_", distortion_[0].data(), 4, 1);
    program_.setUniformValueArray("distortion1_", distortion_[1].data(), 4, 1);
    program_.setUniformValue("R0", R[0], true);
    program_.setUniformValue("R1", R[1], true);
    program_.setUniformValue("fov_thresh0_", static_cast<float>(fov_[0]) * 0.5f);
    program_.setUniformValue("fov_thresh1_", static_cast<float>(fov_[1]) * 0.5f);
    program_.setUniformValue("pos_offset_", out.pos_offset);
    program_.setUniformValue("lens_flip_0_", lens_flip_[0]);
    program_.setUniformValue("lens_flip_1_", lens_flip_[1]);
    program_.setUniformValue("src_width0_", src_width_[0]);
    program_.setUniformValue("src_height0_", src_height_[0]);
    program_.setUniformValue("src_width1_", src_width_[1]);
    program_.setUniformValue("src_height1_", src_height_[1]);
    program_.setUniformValue("proj_mode", static_cast<int>(out.projection));
    program_.setUniformValue("sub_mode", static_cast<int>(params.sub_mode));
    program_.setUniformValue("upside_down", params.upside_down ? 1 : 0);
    program_.setUniformValue("parallax_param", params.parallax_param);
    const cv::Vec2f h = degreesToRadians(out.equi_h_fov), v = degreesToRadians(out.equi_v_fov);
    program_.setUniformValue("output_equi_h_fov0_", h);
    program_.setUniformValue("output_equi_h_fov1_", h);
    program_.setUniformValue("output_equi_v_fov0_", v);
    program_.setUniformValue("output_equi_v_fov1_", v);
    program_.setUniformValue("border_parallax_distance", table_distance_);
    program_.setUniformValueArray("border_parallax_table", table_.data(), kTableSize, 1);
    program_.setUniformValue("use_border_mask", params.use_border_mask ? 1 : 0);
    program_.setUniformValue("rotation", cv::Matx33f(out.rotation), true);
    const bool rolling = rollingShutterActive(params);
    program_.setUniformValue("use_rolling_shutter", rolling ? 1 : 0);
    setRollingShutterMatrices(program_, params.rs_matrices);
    program_.setUniformValue("display_fov", out.fov);
    program_.setUniformValue("ratio", out.ratio);
    quad_.draw();
    program_.release();
    quad_.release();
    // Levels 0 to 4 become readable again. This waits until the quad is drawn, since it rebinds
    // unit 0, where the draw samples lens 0.
    if (trilinear) {
        limitMipLevels(texture_0, 4);
        limitMipLevels(texture_1, 4);
    }
    VE_GL_CHECK(kModule, "drawGeometry");
    return true;
}

} // namespace velmor
