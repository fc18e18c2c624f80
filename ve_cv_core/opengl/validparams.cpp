/*
 * Shrinks a view's orientation and field of view until its outline lies inside the 180 degree
 * hemisphere image. generateValidParams copies the source parameters, then alternates between
 * testing the view and scaling it down by a slightly smaller factor. Each test, in viewFits,
 * builds planar and cylindrical projectors for the view and hands them to isContourValid, which
 * casts rays through points on the border, blends the two projections' rays and checks where they
 * land in the target.
 */
#include "ve_cv_core/opengl/validparams.h"

#include <cmath>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/velog.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/utils/geometry_helpers.h"

namespace velmor {

namespace {

constexpr const char* kTag = "stitch_param";
constexpr double kPi = 3.141592653589793;
// Width of both trial views and side of the square hemisphere image, where one pixel is therefore
// about 180 / 1920 = 0.094 degrees.
constexpr int kViewWidth = 1920;

float radians(float degrees)
{
    return static_cast<float>(degrees / 180.0 * kPi);
}

void setRotation(google::protobuf::RepeatedField<float>* field, const cv::Matx33f& m)
{
    field->Clear();
    for (int i = 0; i < 9; ++i)
        field->Add(m.val[i]);
}

// Turns `ray` toward `other` by the fraction `weight` of the angle between
// them; a ray the other coincides with (or opposes) is kept.
void blendToward(float ray[3], const float other[3], float weight)
{
    // Both vectors must have unit length, since their dot product is taken as the cosine of the
    // angle. Rounding can push it just past 1, where acos gives NaN, hence the clamp below.
    const float d = ray[0] * other[0] + ray[1] * other[1] + ray[2] * other[2];
    const float angle = std::acos(std::max(-1.f, std::min(1.f, d))) * weight;
    // The part of `other` at right angles to `ray`; normalised, it spans the plane of rotation
    // with `ray`, so the result keeps unit length. From (1, 0, 0) toward (0, 1, 0) with weight 0.5
    // the angle is 45 degrees and the result (0.707, 0.707, 0).
    float p[3] = { other[0] - d * ray[0], other[1] - d * ray[1], other[2] - d * ray[2] };
    const float len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (!(len > 0.f))
        return;
    const float c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < 3; ++i)
        ray[i] = ray[i] * c + p[i] / len * s;
}

void logContour(bool valid, float f, const ProjectionParams& o)
{
    logD(kTag, "generateValidParams", __LINE__, "contour %s: ratio %f, orientation: %f %f %f, fov: %f %f",
        valid ? "valid" : "invalid", f, o.roll, o.pitch, o.yaw, o.fov, o.pos_offset);
}

bool viewFits(const ProjectionParams& o, const cv::Matx33d& extra)
{
    const cv::Mat rv = opencv::rotationAngleToMatrixYawPitchRoll(radians(o.yaw), radians(o.pitch), radians(o.roll));
    cv::Matx33d Rv;
    // The temporary Mat wraps Rv's own memory, so the conversion writes straight into Rv. This
    // relies on the rotation being 3x3; another size would make OpenCV allocate a new buffer and
    // leave Rv at zero.
    cv::Mat(rv).convertTo(cv::Mat(3, 3, CV_64F, Rv.val), CV_64F);
    const cv::Matx33f M = cv::Matx33f(Rv * extra);
    const float height = static_cast<float>(kViewWidth) / o.ratio;

    ObservationParameter planar;
    planar.set_observation_type(ObservationParameter::PLANAR);
    {
        // The field of view belongs to the longer side, and the shorter one follows from the ratio
        // of the tangents. With fov 90 and ratio 2, c is 1, h is 90 and v is 2 * atan(0.5), about
        // 53.1 degrees.
        const float c = std::tan(0.5f * radians(o.fov));
        float h, v;
        if (o.ratio >= 1.f) {
            h = o.fov;
            v = static_cast<float>(2.0 * std::atan(c / o.ratio) / kPi * 180.0);
        } else {
            h = static_cast<float>(2.0 * std::atan(c * o.ratio) / kPi * 180.0);
            v = o.fov;
        }
        PlanarParameter* p = planar.mutable_planar_parameter();
        p->add_h_fov(-h / 2);
        p->add_h_fov(h / 2);
        p->add_v_fov(-v / 2);
        p->add_v_fov(v / 2);
        p->set_center_pos(o.pos_offset);
        p->set_width(static_cast<float>(kViewWidth));
        p->set_height(height);
        setRotation(p->mutable_rotation(), M);
    }
    ObservationParameter cylindrical;
    cylindrical.set_observation_type(ObservationParameter::CYLINDRICAL);
    {
        // Half the vertical angle; here fov is the horizontal one whatever the ratio. For fov 180
        // and ratio 1 it is atan(1.732) = 60, so the cylinder spans -60 to 60 degrees.
        const float k = static_cast<float>(std::atan(radians(o.fov) * 1.73205080757 / kPi / o.ratio) / kPi * 180.0);
        CylindricalParameter* p = cylindrical.mutable_cylindrical_parameter();
        p->add_h_fov(-o.fov / 2);
        p->add_h_fov(o.fov / 2);
        p->add_v_fov(-k);
        p->add_v_fov(k);
        p->set_width(static_cast<float>(kViewWidth));
        p->set_height(height);
        setRotation(p->mutable_rotation(), M);
        p->set_vertical(false);
    }
    ObservationParameter hemisphere;
    hemisphere.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    {
        EquirectangularParameter* p = hemisphere.mutable_equirectangular_parameter();
        p->set_width(static_cast<float>(kViewWidth));
        p->set_height(static_cast<float>(kViewWidth));
        p->add_h_fov(-90);
        p->add_h_fov(90);
        p->add_v_fov(0);
        p->add_v_fov(180);
    }
    // Two steps per side and no margin give eight test points: the four corners and the middle of
    // each side. A projection_weight of 0 tests the purely planar view, 1 the cylindrical one.
    return isContourValid(2, 2, 0.f, ProjectorFactory::makeProjector(hemisphere),
        ProjectorFactory::makeProjector(planar), ProjectorFactory::makeProjector(cylindrical), o.projection_weight);
}

} // namespace

void slerp(const float a[3], const float b[3], float& outX, float& outY, float& outZ, float t)
{
    // Working on a copy lets the outputs overlap the inputs, as nothing is written until the blend
    // is finished.
    float r[3] = { a[0], a[1], a[2] };
    blendToward(r, b, t);
    outX = r[0];
    outY = r[1];
    outZ = r[2];
}

bool isContourValid(int nx, int ny, float margin, std::shared_ptr<Projector> target, std::shared_ptr<Projector> view,
    std::shared_ptr<Projector> view2, float weight)
{
    if (!target || !view || target->roi.size() < 4 || view->roi.size() < 4) {
        logW(kTag, "isContourValid", __LINE__, "no target or view projection to check");
        return false;
    }
    const float W = static_cast<float>(view->width), H = static_cast<float>(view->height);
    // The margin is a fraction of the view cut from each side: 0.1 of a width of 1920 puts the
    // contour between x = 192 and x = 1728.
    const double x0 = W * margin, y0 = H * margin;
    const double sx = (1.0 - 2.0 * margin) * W, sy = (1.0 - 2.0 * margin) * H;
    const double x1 = (1.0 - margin) * W, y1 = (1.0 - margin) * H;
    std::vector<cv::Point2d> contour;
    for (int i = 0; i <= nx; ++i)
        contour.emplace_back(static_cast<double>(i) / nx * sx + x0, y0);
    for (int i = 0; i <= nx; ++i)
        contour.emplace_back(static_cast<double>(i) / nx * sx + x0, y1);
    // The two rows above already hold the corners, so the sides add only the points strictly
    // between them, and none when ny is below 2.
    if (ny >= 2) {
        for (int i = 1; i < ny; ++i)
            contour.emplace_back(x0, static_cast<double>(i) / ny * sy + y0);
        for (int i = 1; i < ny; ++i)
            contour.emplace_back(x1, static_cast<double>(i) / ny * sy + y0);
    }
    if (contour.empty())
        return true;
    // Allows a thousandth of a pixel for rounding, so a point exactly on the first or last pixel
    // centre passes the strict comparisons below.
    const float bx = static_cast<float>(target->width - 1) + 0.001f;
    const float by = static_cast<float>(target->height - 1) + 0.001f;
    for (const cv::Point2d& p : contour) {
        const float u = static_cast<float>(p.x) + static_cast<float>(view->roi[0]);
        const float v = static_cast<float>(p.y) + static_cast<float>(view->roi[1]);
        float ray[3] = { 0, 0, 0 };
        if (!view->backward2Point(u, v, ray[0], ray[1], ray[2]))
            return false;
        float other[3];
        // The second view is optional: without it, or where it has no ray for this pixel, the
        // first view's ray is used unblended.
        if (view2 && view2->backward2Point(u, v, other[0], other[1], other[2]))
            blendToward(ray, other, weight);
        float px, py;
        if (!target->forward2Pixel(ray[0], ray[1], ray[2], px, py))
            return false;
        px -= static_cast<float>(target->roi[0]);
        py -= static_cast<float>(target->roi[1]);
        // The negated form also rejects NaN coordinates.
        if (!(px > -0.001f && px < bx && py > -0.001f && py < by))
            return false;
    }
    return true;
}

void generateValidParams(
    const StitchParams& source, StitchParams& target, cv::Matx33d extra, ValidParamUpdateMode mode, int /*unused*/)
{
    target = source;
    if (mode != UPDATE_ALL && mode != UPDATE_ORIENTATION && mode != UPDATE_FOV) {
        logW(kTag, "generateValidParams", __LINE__, "unknown update mode %d: view left as it is",
            static_cast<int>(mode));
        return;
    }
    // `from` stays tied to the source, so the caller must pass two distinct objects; with one
    // object for both, every step would scale values already scaled.
    const ProjectionParams& from = source.output;
    ProjectionParams& o = target.output;
    float f = 1.0f;
    // The first round tests the source values unscaled, so a view that fits comes back unchanged.
    // Steps of 0.003 reach 0 after 334 reductions, which bounds the loop; if even that fails, the
    // target keeps the values scaled by 0.
    for (;;) {
        const bool valid = viewFits(o, extra);
        logContour(valid, f, o);
        if (valid)
            return;
        if (f <= 0.f) {
            logW(kTag, "generateValidParams", __LINE__,
                "no scaling keeps the view inside the valid range: orientation %f %f %f, fov %f", o.roll, o.pitch,
                o.yaw, o.fov);
            return;
        }
        // Always a fraction of the source's values, never of the last result;
        // the factor stops at 0 rather than turning the values round.
        f = std::max(0.f, f - 0.003f);
        if (mode == UPDATE_ALL || mode == UPDATE_ORIENTATION) {
            o.roll = from.roll * f;
            o.pitch = from.pitch * f;
            o.yaw = from.yaw * f;
        }
        if (mode == UPDATE_ALL || mode == UPDATE_FOV) {
            // Fades toward 1 degree rather than 0, so the view never collapses to a zero angle:
            // 100 degrees at f = 0.5 becomes 50.5.
            o.fov = from.fov * f + (1.f - f);
            o.pos_offset = from.pos_offset * f;
        }
    }
}

} // namespace velmor
