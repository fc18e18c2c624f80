// Keeping a reframed view inside the valid hemisphere: the border check with
// recording projectors, and the corrections through their log lines.
#include "ve_cv_core/opengl/validparams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "support/log_capture.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/projector.h"

using namespace velmor;

namespace {

// A projection that answers every pixel with one ray (or, as a target, one
// pixel) and records what it was asked.
class ProbeProjector : public Projector {
public:
    // The pixel is relative to the image, and forward2Pixel adds the roi origin to it. The default
    // of (0, 0) suits a projector that is used just as a view, where the ray is what counts.
    ProbeProjector(int w, int h, cv::Vec3f ray, cv::Vec2f pixel = cv::Vec2f(0, 0))
        : ray_(ray)
        , pixel_(pixel)
    {
        width = w;
        height = h;
        // The origin is off zero so that absolute and image-relative pixels differ: a 40 x 20 view
        // spans x from 10 to 50 and y from 20 to 40.
        roi = { 10, 20, 10 + w, 20 + h };
    }
    bool initFromProto(const ObservationParameter&) override { return true; }
    bool forward2Pixel(float x, float y, float z, float& u, float& v) const override
    {
        seen.emplace_back(x, y, z);
        u = pixel_[0] + roi[0];
        v = pixel_[1] + roi[1];
        return true;
    }
    // Both forward calls land in the same record, so the tests hold whichever of the two the check
    // uses. The two backward calls are paired the same way.
    bool project2Pixel(float x, float y, float z, float& u, float& v) const override
    {
        return forward2Pixel(x, y, z, u, v);
    }
    bool backward2Point(float u, float v, float& x, float& y, float& z) const override
    {
        asked.emplace_back(u, v);
        x = ray_[0];
        y = ray_[1];
        z = ray_[2];
        return true;
    }
    bool reproject2Point(float u, float v, float& x, float& y, float& z) const override
    {
        return backward2Point(u, v, x, y, z);
    }
    void cropFov2Rect(float&, float&, float&, float&, int&, int&, int&, int&) override { }
    void updateParameters() override { }
    void setFov(float, float, float, float) override { }

    // Mutable because the const overrides append to them. Nothing empties them, so the cases build
    // new projectors to count from zero.
    mutable std::vector<cv::Vec3f> seen;
    mutable std::vector<cv::Vec2f> asked;

private:
    cv::Vec3f ray_;
    cv::Vec2f pixel_;
};

// Log texts of one correction, each list in the order of logging. The sizes therefore count
// passes, and the index in invalid is the number of steps taken before that line.
struct Lines {
    std::vector<std::string> valid, invalid, warnings;
};

Lines run(const StitchParams& source, StitchParams& target, ValidParamUpdateMode mode)
{
    LoggerCapture capture;
    // The result is dropped, so that records already waiting are not counted with those of the
    // call below.
    capture.take();
    generateValidParams(source, target, cv::Matx33d::eye(), mode, 0);
    Lines lines;
    for (const auto& r : capture.take()) {
        if (r->module != "stitch_param")
            continue;
        // The level is tested before the text: a warning that mentions an invalid contour must not
        // add to the count of failed passes.
        if (r->level == LogDefine::Warning)
            lines.warnings.push_back(r->text);
        else if (r->text.find("contour valid") != std::string::npos)
            lines.valid.push_back(r->text);
        else if (r->text.find("contour invalid") != std::string::npos)
            lines.invalid.push_back(r->text);
    }
    return lines;
}

// The factor and the field of view of a contour line.
std::pair<double, double> factorAndFov(const std::string& line)
{
    // A line without "ratio " gives { -1, -1 }, values that no expected factor or field matches.
    // The other four variables are there to get sscanf past the numbers between and after the two
    // wanted ones.
    double f = -1, roll, pitch, yaw, fov = -1, offset;
    const size_t at = line.find("ratio ");
    if (at != std::string::npos)
        std::sscanf(line.c_str() + at, "ratio %lf, orientation: %lf %lf %lf, fov: %lf %lf", &f, &roll, &pitch, &yaw,
            &fov, &offset);
    return { f, fov };
}

StitchParams view(float fov, float weight, float roll, float pitch, float yaw, float offset = 0)
{
    StitchParams p;
    p.output.fov = fov;
    p.output.ratio = 2.f;
    p.output.projection_weight = weight;
    p.output.roll = roll;
    p.output.pitch = pitch;
    p.output.yaw = yaw;
    p.output.pos_offset = offset;
    return p;
}

} // namespace

TEST(ContourCheck, PointsOfTheBorder)
{
    struct Case {
        // The count is 2 * (nx + 1) for the top and bottom rows plus 2 * (ny - 1) for the sides
        // without their corners: 4 and 3 give 10 + 4 = 14. With nx = -1 and ny = 1 nothing is
        // asked, and the view counts as valid.
        int nx, ny, points;
    } cases[] = { { 2, 2, 8 }, { 2, 1, 6 }, { -1, 1, 0 }, { 4, 3, 14 } };
    for (const Case& c : cases) {
        auto target = std::make_shared<ProbeProjector>(100, 100, cv::Vec3f(0, 0, 1), cv::Vec2f(5, 5));
        auto v = std::make_shared<ProbeProjector>(40, 20, cv::Vec3f(0, 0, 1));
        EXPECT_TRUE(isContourValid(c.nx, c.ny, 0.f, target, v, nullptr, 0.f));
        ASSERT_EQ(static_cast<int>(v->asked.size()), c.points) << c.nx << " " << c.ny;
        if (c.points == 8) {
            // Corners and edge midpoints in the view's absolute pixel frame.
            const cv::Vec2f expected[8]
                = { { 10, 20 }, { 30, 20 }, { 50, 20 }, { 10, 40 }, { 30, 40 }, { 50, 40 }, { 10, 30 }, { 50, 30 } };
            // The order matters here: top row, bottom row, then the left and right point of the
            // side row. The far edges lie at origin plus size, 50 and 40, not at the last pixel.
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(v->asked[i], expected[i]) << i;
        }
    }
}

TEST(ContourCheck, BoundsOfTheTargetImage)
{
    struct Case {
        cv::Vec2f pixel;
        // For a size of 100 the upper limit is 99 with a small tolerance: 99.0009 passes and
        // 99.002 fails. Below zero, -0.001 is already outside.
        bool inside;
    } cases[] = { { { -0.001f, 5 }, false }, { { 0, 5 }, true }, { { 99, 99 }, true }, { { 99.002f, 5 }, false },
        { { 5, -0.01f }, false }, { { 5, 99.0009f }, true } };
    for (const Case& c : cases) {
        auto target = std::make_shared<ProbeProjector>(100, 100, cv::Vec3f(0, 0, 1), c.pixel);
        auto v = std::make_shared<ProbeProjector>(40, 20, cv::Vec3f(0, 0, 1));
        EXPECT_EQ(isContourValid(2, 2, 0.f, target, v, nullptr, 0.f), c.inside) << c.pixel[0] << " " << c.pixel[1];
        // The first point outside ends the check.
        EXPECT_EQ(target->seen.size(), c.inside ? 8u : 1u);
    }
}

TEST(ContourCheck, SecondViewBlendsTheRays)
{
    const float s = std::sqrt(0.5f);
    struct Case {
        // Weight 0 gives the first view's ray and weight 1 the second's. At 0.5 the perpendicular
        // rays must meet at unit length, (0.707, 0, 0.707); a plain average, (0.5, 0, 0.5), would
        // fail. Without a second view the weight of 0.7 has no effect.
        bool second;
        float weight;
        cv::Vec3f ray;
    } cases[] = { { true, 0.f, { 0, 0, 1 } }, { true, 1.f, { 1, 0, 0 } }, { true, 0.5f, { s, 0, s } },
        { false, 0.7f, { 0, 0, 1 } } };
    for (const Case& c : cases) {
        auto target = std::make_shared<ProbeProjector>(100, 100, cv::Vec3f(0, 0, 1), cv::Vec2f(5, 5));
        auto v = std::make_shared<ProbeProjector>(40, 20, cv::Vec3f(0, 0, 1));
        auto v2 = c.second ? std::make_shared<ProbeProjector>(40, 20, cv::Vec3f(1, 0, 0)) : nullptr;
        EXPECT_TRUE(isContourValid(2, 2, 0.f, target, v, v2, c.weight));
        ASSERT_FALSE(target->seen.empty());
        EXPECT_LT(cv::norm(target->seen[0] - c.ray), 1e-5) << c.weight;
        if (v2) { // the second view is asked for the same absolute pixel
            EXPECT_EQ(v2->asked, v->asked);
        }
    }
    // Rays that coincide stay as they are.
    auto target = std::make_shared<ProbeProjector>(100, 100, cv::Vec3f(0, 0, 1), cv::Vec2f(5, 5));
    auto v = std::make_shared<ProbeProjector>(40, 20, cv::Vec3f(0, 1, 0));
    // The same projector serves as both views, so the angle between the rays is zero. A slerp that
    // divided by its sine would give NaN, and the comparison below would fail.
    EXPECT_TRUE(isContourValid(2, 2, 0.f, target, v, v, 0.5f));
    EXPECT_LT(cv::norm(target->seen[0] - cv::Vec3f(0, 1, 0)), 1e-6);
}

TEST(ContourCheck, Slerp)
{
    const float a[3] = { 1, 0, 0 }, b[3] = { 0, 1, 0 };
    float x, y, z;
    slerp(a, b, x, y, z, 0.5f);
    EXPECT_NEAR(x, std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(y, std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(z, 0, 1e-6);
    slerp(a, a, x, y, z, 0.5f);
    EXPECT_EQ(cv::Vec3f(x, y, z), cv::Vec3f(1, 0, 0));
}

TEST(ValidParams, AFittingViewIsCopiedAfterOnePass)
{
    const StitchParams source = view(100, 0.f, 5, 10, -8, 0.2f);
    // Every field set here differs from the source, so a field that was not copied shows up in the
    // loop below.
    StitchParams target = view(1, 1, 1, 1, 1);
    const Lines lines = run(source, target, UPDATE_ALL);
    ASSERT_EQ(lines.valid.size(), 1u);
    EXPECT_TRUE(lines.invalid.empty());
    EXPECT_NE(lines.valid[0].find("ratio 1.000000"), std::string::npos) << lines.valid[0];
    for (float ProjectionParams::*f : { &ProjectionParams::fov, &ProjectionParams::roll, &ProjectionParams::pitch,
             &ProjectionParams::yaw, &ProjectionParams::pos_offset, &ProjectionParams::projection_weight })
        EXPECT_EQ(target.output.*f, source.output.*f);
}

TEST(ValidParams, FieldOfViewShrinksFromTheSourceUntilTheViewFits)
{
    // Turned 60 degrees sideways (the third factor of the view rotation turns
    // about y), a 100-degree view reaches past 90 degrees.
    const StitchParams source = view(100, 0.f, 60, 0, 0, 0.4f);
    StitchParams target;
    const Lines lines = run(source, target, UPDATE_FOV);
    ASSERT_EQ(lines.valid.size(), 1u);
    // This also guards the access to invalid[1] further down.
    ASSERT_GT(lines.invalid.size(), 10u);
    // Every line's field follows the source: fov * f + (1 - f).
    for (size_t i = 0; i < lines.invalid.size(); ++i) {
        const auto ff = factorAndFov(lines.invalid[i]);
        EXPECT_NEAR(ff.first, 1.0 - 0.003 * i, 1e-4) << i;
        EXPECT_NEAR(ff.second, 100 * ff.first + 1 - ff.first, 1e-3) << i;
    }
    // One step by hand: 100 * 0.997 + 0.003 = 99.703. The field shrinks towards 1 degree, not
    // towards 0.
    EXPECT_NEAR(factorAndFov(lines.invalid[1]).second, 99.703, 1e-3);
    const double f = factorAndFov(lines.valid[0]).first;
    EXPECT_NEAR(f, 1.0 - 0.003 * lines.invalid.size(), 1e-4);
    EXPECT_NEAR(target.output.fov, 100 * f + 1 - f, 1e-3);
    // The viewpoint offset shrinks along with the field in this mode, while the roll stays as
    // given.
    EXPECT_NEAR(target.output.pos_offset, 0.4 * f, 1e-5);
    EXPECT_EQ(target.output.roll, 60.f);
    EXPECT_LT(target.output.fov, 95.f);
}

TEST(ValidParams, OrientationShrinksUntilTheViewFits)
{
    // Centred viewpoint: the view's side edge lies 50 degrees beside its
    // axis, so a sideways turn of at most 40 degrees fits.
    const StitchParams source = view(100, 0.f, 60, 0, 0, 0.f);
    StitchParams target;
    const Lines lines = run(source, target, UPDATE_ORIENTATION);
    ASSERT_EQ(lines.valid.size(), 1u);
    const double f = factorAndFov(lines.valid[0]).first;
    EXPECT_NEAR(f, 1.0 - 0.003 * lines.invalid.size(), 1e-4);
    EXPECT_NEAR(target.output.roll, 60 * f, 1e-3);
    // The limit of 40 / 60 is met between two steps: 111 steps give 0.667 and 40.02 degrees, 112
    // give 0.664 and 39.84. One step is 0.18 degrees, hence the narrow window.
    EXPECT_LE(target.output.roll, 40.01f);
    EXPECT_GT(target.output.roll, 39.5f);
    EXPECT_EQ(target.output.fov, 100.f);
}

TEST(ValidParams, EveryAngleScalesWithTheFactor)
{
    const StitchParams source = view(100, 0.f, 60, 10, -20, 0.4f);
    StitchParams target;
    const Lines lines = run(source, target, UPDATE_ALL);
    ASSERT_EQ(lines.valid.size(), 1u);
    // With no failed pass the factor would be 1 and the scaling checks below would hold without
    // any correction.
    ASSERT_FALSE(lines.invalid.empty());
    const double f = factorAndFov(lines.valid[0]).first;
    EXPECT_NEAR(target.output.roll, 60 * f, 1e-3);
    EXPECT_NEAR(target.output.pitch, 10 * f, 1e-3);
    EXPECT_NEAR(target.output.yaw, -20 * f, 1e-3);
    EXPECT_NEAR(target.output.fov, 100 * f + 1 - f, 1e-3);
    EXPECT_NEAR(target.output.pos_offset, 0.4 * f, 1e-5);
}

TEST(ValidParams, AViewThatNeverFitsStopsAtZeroAndWarns)
{
    // A 200-degree cylindrical view reaches past 90 degrees at any orientation.
    const StitchParams source = view(200, 1.f, 4, -6, 30, 0.3f);
    StitchParams target;
    const Lines lines = run(source, target, UPDATE_ORIENTATION);
    EXPECT_TRUE(lines.valid.empty());
    ASSERT_EQ(lines.warnings.size(), 1u);
    // Factors run from 1 down in steps of 0.003. Step 333 gives 0.001, and step 334 would give
    // -0.002 but is held at 0, which is tried as well: 335 passes, counting the first.
    EXPECT_EQ(lines.invalid.size(), 335u);
    EXPECT_EQ(factorAndFov(lines.invalid.back()).first, 0.0);
    // Angles stop at zero instead of turning round; the field is untouched.
    EXPECT_EQ(target.output.roll, 0.f);
    // The source pitch is negative, so scaling by 0 may leave -0, which compares equal to 0.
    EXPECT_EQ(target.output.pitch, 0.f);
    EXPECT_EQ(target.output.yaw, 0.f);
    EXPECT_EQ(target.output.fov, 200.f);
    // Unlike the field-of-view mode, this mode leaves the offset alone.
    EXPECT_EQ(target.output.pos_offset, 0.3f);
}

TEST(ValidParams, UnknownModeReturnsAtOnce)
{
    const StitchParams source = view(200, 1.f, 4, -6, 30, 0.3f);
    StitchParams target;
    // A value outside the modes used above. It logs one warning and no contour line, yet the
    // target still ends up with the source's values.
    const Lines lines = run(source, target, static_cast<ValidParamUpdateMode>(7));
    EXPECT_TRUE(lines.valid.empty());
    EXPECT_TRUE(lines.invalid.empty());
    EXPECT_EQ(lines.warnings.size(), 1u);
    EXPECT_EQ(target.output.yaw, 30.f);
    EXPECT_EQ(target.output.fov, 200.f);
}
