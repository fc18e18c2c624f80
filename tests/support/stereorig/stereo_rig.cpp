/*
 * Builds a four-camera rig with known tilts and packs it, together with a motion clip's samples,
 * into the bytes of a camera file. The spec's angles and focal lengths become cameras in makeRig,
 * and stereoClip writes those cameras as text through rigText beside the motion and exposure
 * records. stereoMetadata takes the other route and fills the metadata from a record already read.
 * Both write out the frame size and the 90 kHz timescale, so these must change together.
 */
#include "stereorig/stereo_rig.h"

#include "camerafile/camerafile.h"
#include "motion/motion_clip.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/corvath_camera.h"
#include "ve_cv_core/orvane/corvath_parser.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <cmath>

namespace vetest {
namespace stereorig {

namespace {

// Applied to a column vector, roll about Z acts first, then pitch about X, then yaw about Y; the
// product does not commute, so another order gives another rotation.
Eigen::Matrix3d ypr(double yawDeg, double pitchDeg, double rollDeg)
{
    const double k = 3.14159265358979323846 / 180;
    return (Eigen::AngleAxisd(yawDeg * k, Eigen::Vector3d::UnitY())
        * Eigen::AngleAxisd(pitchDeg * k, Eigen::Vector3d::UnitX())
        * Eigen::AngleAxisd(rollDeg * k, Eigen::Vector3d::UnitZ()))
        .toRotationMatrix();
}

velmor::opencv::Camera camera(int width, int height, double f, double cx, double cy, const Eigen::Matrix3d& R)
{
    velmor::opencv::Camera c;
    c.width = width;
    c.height = height;
    c.set_Intrinsics(f, f, cx, cy);
    cv::Matx33d m;
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) {
            // Float-exact entries, so both readers of the rig see the same values.
            m(r, col) = double(static_cast<float>(R(r, col)));
        }
    }
    // Every camera of the rig sits at the origin, so there is no parallax between the two lenses.
    c.set_RT(m, cv::Vec3d(0, 0, 0));
    return c;
}

} // namespace

StereoRigSpec tiltedSpec(int lensWidth, int lensHeight)
{
    StereoRigSpec s;
    s.lensWidth = lensWidth;
    s.lensHeight = lensHeight;
    s.lensFocal = lensWidth * 0.45;
    s.viewFocal = lensWidth * 0.5;
    s.lens0 = ypr(1.2, -1.5, 0.8);
    s.lens1 = ypr(-0.9, 1.1, -1.3);
    s.rect = ypr(0.3, 0.2, 0.0);
    return s;
}

velmor::opencv::Rig makeRig(const StereoRigSpec& s)
{
    const int W = 2 * s.lensWidth, H = s.lensHeight;
    const double cx = s.lensWidth / 2.0, cy = s.lensHeight / 2.0;
    velmor::opencv::Rig rig;
    rig.num_cams = 4;
    rig.cams.push_back(camera(W, H, s.lensFocal, cx, cy, Eigen::Matrix3d::Identity()));
    rig.cams.push_back(camera(W, H, s.lensFocal, cx + s.lensWidth, cy, Eigen::Matrix3d::Identity()));
    // The transpose inverts the rotation: it takes a lens direction back to the world, and rect
    // then takes it into the rectified frame.
    rig.cams.push_back(camera(W, H, s.viewFocal, cx, cy, s.rect * s.lens0.transpose()));
    rig.cams.push_back(camera(W, H, s.viewFocal, cx + s.lensWidth, cy, s.rect * s.lens1.transpose()));
    return rig;
}

std::string rigText(const velmor::opencv::Rig& rig)
{
    std::string text;
    for (size_t i = 0; i < rig.cams.size(); ++i) {
        text += rig.cams[i].toString(int8_t(i), false);
    }
    return text;
}

Eigen::Vector3d lensRay(const velmor::Camera& lens, double X, double Y)
{
    const double a = (X - lens.cx) / lens.focal, b = (Y - lens.cy) / lens.focal;
    const double rd = std::sqrt(a * a + b * b);
    // On the principal point the factor r / rd below would be 0 / 0.
    if (rd == 0) {
        return Eigen::Vector3d(0, 0, 1);
    }
    const double k1 = lens.D[0], k2 = lens.D[1], k3 = lens.D[2];
    double r = rd;
    // Newton steps solve r(1 + k1 r^2 + k2 r^4 + k3 r^6) = rd for the undistorted radius. With k1
    // = 0.1, the others 0 and rd = 1, the first step gives 1 - 0.1 / 1.3 = 0.923. The slope df
    // must not reach zero on the way, so the polynomial has to rise over the radii used.
    for (int i = 0; i < 50; ++i) {
        const double r2 = r * r;
        const double f = r * (1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2) - rd;
        const double df = 1 + 3 * k1 * r2 + 5 * k2 * r2 * r2 + 7 * k3 * r2 * r2 * r2;
        r -= f / df;
    }
    return Eigen::Vector3d(a * r / rd, b * r / rd, 1);
}

std::string stereoClip(const motion::MotionClip& clip, const velmor::opencv::Rig& rig)
{
    namespace cf = vetest::camerafile;
    const motion::MotionSpec& s = clip.spec();
    // Size of one raw count: the full range over 32768, the gyro's in radians. An acceleration of
    // 9.80665 thus becomes 4096 counts. The ranges must match V_G_RANGE and V_A_RANGE in the INFO
    // text.
    const double gyroScale = double(2000.0f / 180.0f) * 3.14159265358979323846 / 32768.0;
    const double accScale = double(8.0f * 9.80665f) / 32768.0;
    // Clamps before the cast, since converting an out-of-range double to an integer is undefined.
    // The unsigned type keeps the two's complement bits, so -1 is written as 0xFFFF.
    auto count = [](double v) {
        return static_cast<uint16_t>(static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::round(v)))));
    };
    std::string imu;
    // Gyro and accel are indexed by the time's position, so both must be at least as long as
    // imuTimes.
    for (size_t i = 0; i < clip.imuTimes.size(); ++i) {
        const Eigen::Vector3d& g = clip.gyro[i];
        const Eigen::Vector3d& a = clip.accel[i];
        imu += cf::le64(static_cast<uint64_t>(std::llround(clip.imuTimes[i] * 1e6)));
        // The reader turns raw (x, y, z) into camera axes (-y, -x, -z).
        imu += cf::le16(count(-g.y() / gyroScale)) + cf::le16(count(-g.x() / gyroScale))
            + cf::le16(count(-g.z() / gyroScale));
        imu += cf::le16(count(-a.y() / accScale)) + cf::le16(count(-a.x() / accScale))
            + cf::le16(count(-a.z() / accScale));
    }
    std::string exp;
    for (size_t j = 0; j < clip.frameTimes.size(); ++j) {
        exp += cf::le32(static_cast<uint32_t>(std::llround(clip.frameTimes[j] * 1000)));
        exp += cf::le32(static_cast<uint32_t>(std::llround(clip.exposures[j] * 1e6)));
    }
    const std::string text = rigText(rig);
    const std::string info
        = "V_S_PTS=" + std::to_string(std::llround(s.videoStart * 1e6)) + " V_G_RANGE=2000 V_A_RANGE=8 V_TD=0";
    // The lens text's terminating zero is part of the payload, hence the extra one in its count.
    const std::string block = cf::tagBlock(
        { cf::tag("LENS", "U8", int32_t(text.size() + 1), text + std::string(1, '\0')), cf::textTag("INFO", info),
            cf::tag("IMU", "U8", int32_t(imu.size()), imu), cf::tag("EXP", "U8", int32_t(exp.size()), exp) });
    cf::MovieSpec spec;
    // Ticks per frame: 3000 at 30 frames per second, 1500 at 60.
    const uint32_t delta = static_cast<uint32_t>(std::llround(90000.0 / s.fps));
    spec.tracks = { cf::videoTrack(3840, 1080, 90000, static_cast<uint32_t>(clip.frameCount()), delta) };
    spec.vvar = block;
    return cf::movie(spec);
}

void stereoMetadata(const velmor::OrvanoMetaData& r, const velmor::opencv::Rig& rig, velmor::OrvaneMetadata& m)
{
    m.type = velmor::OrvaneType(5);
    m.hasRig = true;
    m.rig = rig;
    m.hasImu = true;
    m.imuTimes = r.imuTimes;
    m.gyro = r.gyro;
    m.accel = r.accel;
    m.imuOrientations = r.imuOrientations;
    m.exposureTimes = r.exposureTimes;
    m.exposureDurations = r.exposureDurations;
    m.referenceExposure = r.referenceExposure;
    m.timeOffset = r.timeOffset;
    m.readoutTime = r.readoutTime;
    m.videoStartTime = r.videoStartTime;
    m.videoEndTime = r.videoEndTime;
    m.frameCount = r.frameCount;
    m.fps = r.fps;
    m.videoInfo.frameCount = r.frameCount;
    m.videoInfo.fps = r.fps;
    m.videoInfo.duration = r.duration;
    m.videoInfo.width = 3840;
    m.videoInfo.height = 1080;
    m.videoInfo.videoTimescale = 90000;
    m.videoInfo.framePts = { r.framePts };
}

} // namespace stereorig
} // namespace vetest
