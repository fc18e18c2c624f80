/*
 * Builds a synthetic two-lens rig whose true calibration is known, loads it into the calibration
 * model and measures rotation error. Random points are projected through both true lenses to give
 * matched keypoints, and the start lenses are spoiled copies of the true ones. The model gets only
 * the start lenses and the keypoints, so a test can compare its result with the truth. A pose is
 * kept as a row-major rig-to-camera rotation R and a translation t = -R * centre.
 */
#include "calib/calib_rig_fixture.h"

#include "ve_calib/calib/calibration_fb.h"
#include "ve_cv_core/camera_projector.h"

#include <Eigen/Geometry>
#include <opencv2/core/types.hpp>

#include <cmath>
#include <random>

namespace velmor {
namespace calibtest {

// The index is the lens index: keypoints, camera assignment and matches all have to use the same
// name for the same lens.
const char* const kImageNames[2] = { "00-00", "00-01" };

namespace {

constexpr double kDeg = M_PI / 180;

CameraParameter lens(double focal, double cx, double cy, const Eigen::Matrix3d& R, const Eigen::Vector3d& centre)
{
    CameraParameter m;
    m.set_width(1440);
    m.set_height(1440);
    m.set_focal(static_cast<float>(focal));
    m.set_fov(200);
    m.add_principal(static_cast<float>(cx));
    m.add_principal(static_cast<float>(cy));
    m.set_lens_type(CameraParameter::FTHETA);
    m.set_distortion_type(CameraParameter::THETA_DISTORTION);
    // A mild barrel term shared by both lenses, as the calibration shares it.
    for (float d : { -0.012f, 0.0009f, 0.f, 0.f })
        m.add_distortion(d);
    const Eigen::Vector3d t = -R * centre;
    // Row by row, so R(i, j) lands at entry 3 * i + j, as rotationOf reads it: R(1, 2) is entry 5.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m.add_rotation(static_cast<float>(R(i, j)));
    for (int i = 0; i < 3; ++i)
        m.add_translation(static_cast<float>(t[i]));
    return m;
}

Eigen::Matrix3d rotationOf(const CameraParameter& m)
{
    Eigen::Matrix3d R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R(i, j) = m.rotation(3 * i + j);
    return R;
}

// Inverts t = -R * centre. The transpose serves as the inverse, which holds only while R is a pure
// rotation.
Eigen::Vector3d centreOf(const CameraParameter& m)
{
    const Eigen::Vector3d t(m.translation(0), m.translation(1), m.translation(2));
    return -rotationOf(m).transpose() * t;
}

// Overwrites entries in place, so m must already hold nine rotation and three translation values,
// as lens() leaves it.
void setPose(CameraParameter& m, const Eigen::Matrix3d& R, const Eigen::Vector3d& centre)
{
    const Eigen::Vector3d t = -R * centre;
    for (int i = 0; i < 9; ++i)
        m.set_rotation(i, static_cast<float>(R(i / 3, i % 3)));
    for (int i = 0; i < 3; ++i)
        m.set_translation(i, static_cast<float>(t[i]));
}

} // namespace

// False when the lens cannot be set up, cannot project the point, or the pixel is off the image.
// In the last case `pixel` has been written all the same.
bool projectThroughLens(const CameraParameter& cp, const Eigen::Vector3d& point, Eigen::Vector2d& pixel)
{
    CameraProjector projector;
    if (!projector.initFromProto(cp))
        return false;
    float x = static_cast<float>(point.x()), y = static_cast<float>(point.y()), z = static_cast<float>(point.z());
    projector.extrinsics.forwardRT(x, y, z);
    float u = 0, v = 0;
    if (!projector.project2Pixel(x, y, z, u, v))
        return false;
    // The lens projector reports the index of the pixel whose centre the
    // point hits; the calibration counts from the image corner.
    pixel = Eigen::Vector2d(u + 0.5, v + 0.5);
    // Tested after the half-pixel shift: with width 1440, u = -0.5 gives 0 and is kept, u = 1439.5
    // gives 1440 and is not.
    return pixel.x() >= 0 && pixel.y() >= 0 && pixel.x() < cp.width() && pixel.y() < cp.height();
}

RigFixture makeBackToBackRig(const RigFixtureOptions& o)
{
    RigFixture f;
    // Lens 0 looks along the rig's +z axis, lens 1 along -z; both slightly
    // tilted, 3 cm apart, with different focal lengths and principal points.
    const Eigen::Matrix3d R0 = Eigen::AngleAxisd(1.5 * kDeg, Eigen::Vector3d::UnitX()).toRotationMatrix();
    const Eigen::Matrix3d R1
        = (Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY()) * Eigen::AngleAxisd(1.2 * kDeg, Eigen::Vector3d::UnitZ())
            * Eigen::AngleAxisd(-0.8 * kDeg, Eigen::Vector3d::UnitX()))
              .toRotationMatrix();
    f.truth[0] = lens(o.focal[0], 722.5, 716.0, R0, Eigen::Vector3d(0, 0, 0.015));
    f.truth[1] = lens(o.focal[1], 714.0, 725.5, R1, Eigen::Vector3d(0, 0, -0.015));

    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> polar(o.bandLowDeg * kDeg, o.bandHighDeg * kDeg);
    std::uniform_real_distribution<double> azimuth(o.azimuthLowDeg * kDeg, o.azimuthHighDeg * kDeg);
    std::uniform_real_distribution<double> distance(500, 5000);
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> noise(0, o.noisePixels);

    // A direction by its angle from +z and its azimuth, scaled by distance. At 500 or more, the
    // 0.03 between the lenses shifts the direction by at most about 0.0034 degrees, so the matches
    // say next to nothing about the baseline.
    const auto randomPoint = [&]() -> Eigen::Vector3d {
        const double p = polar(rng), a = azimuth(rng), d = distance(rng);
        return Eigen::Vector3d(std::sin(p) * std::cos(a), std::sin(p) * std::sin(a), std::cos(p)) * d;
    };
    int guard = 0;
    // Points that miss either lens are drawn again. The guard ends the loop when the band is
    // hardly seen by both, so the rig can hold fewer than o.matches.
    while (static_cast<int>(f.isOutlier.size()) < o.matches && ++guard < 100 * o.matches) {
        const Eigen::Vector3d X = randomPoint();
        Eigen::Vector2d p0, p1;
        if (!projectThroughLens(f.truth[0], X, p0) || !projectThroughLens(f.truth[1], X, p1))
            continue;
        const bool outlier = unit(rng) < o.outlierFraction;
        if (outlier) {
            // The second keypoint belongs to another point of the band, at
            // least 40 pixels away from the true one.
            Eigen::Vector2d wrong;
            const Eigen::Vector3d Y = randomPoint();
            // Drops the whole candidate, not just Y, so the share of outliers can end below
            // outlierFraction.
            if (!projectThroughLens(f.truth[1], Y, wrong) || (wrong - p1).norm() < 40)
                continue;
            p1 = wrong;
        }
        // Added after the bounds and 40-pixel tests, so a keypoint near the edge may end slightly
        // outside the image.
        p0 += Eigen::Vector2d(noise(rng), noise(rng));
        p1 += Eigen::Vector2d(noise(rng), noise(rng));
        f.keypoints[0].push_back(p0);
        f.keypoints[1].push_back(p1);
        f.isOutlier.push_back(outlier);
        f.points.push_back(X);
    }

    for (int k = 0; k < 2; ++k) {
        f.start[k] = f.truth[k];
        f.start[k].set_focal(static_cast<float>(f.truth[k].focal() * (1 + o.focalPerturbation)));
        // Opposite signs keep the two errors from being one common shift: with a perturbation of
        // 3, lens 0 starts at (725.5, 713) and lens 1 at (711, 728.5).
        const double sign = k == 0 ? 1 : -1;
        f.start[k].set_principal(0, static_cast<float>(f.truth[k].principal(0) + sign * o.principalPerturbation));
        f.start[k].set_principal(1, static_cast<float>(f.truth[k].principal(1) - sign * o.principalPerturbation));
    }
    const Eigen::Matrix3d tilt
        = Eigen::AngleAxisd(o.rotationPerturbationDeg * kDeg, Eigen::Vector3d(0.3, 1.0, -0.5).normalized())
              .toRotationMatrix();
    // Only lens 1 is turned, so the whole rotation error lies between the lenses. Its centre
    // stays, which makes setPose work out a new translation.
    setPose(f.start[1], tilt * rotationOf(f.truth[1]), centreOf(f.truth[1]));
    return f;
}

bool fillModel(const RigFixture& f, surround360::FBCalibration& model)
{
    for (int k = 0; k < 2; ++k)
        if (!model.addCamera(f.start[k], 0))
            return false;
    std::vector<std::pair<int, int>> matches;
    int offsets[2] = { 0, 0 };
    for (int k = 0; k < 2; ++k) {
        std::vector<cv::Point_<float>> points;
        for (const auto& p : f.keypoints[k])
            points.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()));
        offsets[k] = model.addKeypoints(kImageNames[k], points);
        model.setCameraIndex(kImageNames[k], k);
    }
    // Entry i of both keypoint lists was pushed together, so i pairs with i. Outliers go in
    // unmarked.
    for (size_t i = 0; i < f.isOutlier.size(); ++i)
        matches.emplace_back(static_cast<int>(i), static_cast<int>(i));
    model.addMatches(kImageNames[0], kImageNames[1], matches, offsets[0], offsets[1], "fisheye");
    return true;
}

// The angle of the single turn that takes b to a, whatever its axis. For start[1] against truth[1]
// the product reduces to the tilt, giving rotationPerturbationDeg up to float rounding.
double rotationErrorDeg(const CameraParameter& a, const CameraParameter& b)
{
    const Eigen::Matrix3d d = rotationOf(a) * rotationOf(b).transpose();
    return Eigen::AngleAxisd(d).angle() / kDeg;
}

} // namespace calibtest
} // namespace velmor
