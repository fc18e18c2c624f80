// The IMU processor's rules one by one: guards against unusable input, frame
// times and exposure shift, stored rotations, photo levelling, the stop flag,
// the series lookups, the rolling-shutter meshes and solve.
#include "ve_cv_core/orvane/imu_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "fisheye_rig.h"
#include "log_capture.h"
#include "motion/motion_clip.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/stitch_mesh.h"

using namespace velmor;
using namespace vetest::motion;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The 2.5 s of video give 75 frames at 30 per second, a count that several tests below rely on.
// Changing the length means changing those numbers too.
MotionSpec shortClip()
{
    MotionSpec spec;
    spec.duration = 3.0;
    spec.videoStart = 100.2;
    spec.videoSeconds = 2.5;
    spec.panRate = 0.2;
    spec.shakeAmplitude = 0.01;
    return spec;
}

// Returns metadata that a test may spoil freely, since each call fills a new object from a new
// clip. Type 4 is the default, and the mesh test expects to find it again in the record.
OrvaneMetadata metadataOf(const MotionSpec& spec, int type = 4)
{
    OrvaneMetadata m;
    MotionClip(spec).fillMetadata(m, type);
    return m;
}

// Counts error lines only, so a warning or an information line does not satisfy a test that
// expects a refusal to be logged.
int errorLines(LoggerCapture& capture)
{
    int errors = 0;
    for (const auto& r : capture.take()) {
        errors += r->level == velmor::LogDefine::Error ? 1 : 0;
    }
    return errors;
}

bool allFinite(const std::vector<Eigen::Quaterniond>& qs)
{
    for (const Eigen::Quaterniond& q : qs) {
        if (!q.coeffs().allFinite()) {
            return false;
        }
    }
    return true;
}

// Turns about one axis simply add up, so tests can give each entry its own angle and read from the
// result which entry was used.
Eigen::Quaterniond aboutZ(double angle)
{
    return Eigen::Quaterniond(Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()));
}

} // namespace

// Each case starts from good metadata and spoils one thing. The call must then return false, log
// at least one error and leave frame times, orientations and both main series empty, so a caller
// never sees a half-filled record.
TEST(ImuProcessor, UnusableInputIsRefusedWithALogLineAndWritesNothing)
{
    struct Case {
        const char* what;
        std::function<void(OrvaneMetadata&)> spoil;
    };
    const Case cases[] = {
        { "one IMU sample",
            [](OrvaneMetadata& m) {
                // All three lists are cut to the same length, so the refusal is about the single
                // sample and not about lists of unequal length.
                m.imuTimes.resize(1);
                m.gyro.resize(1);
                m.accel.resize(1);
            } },
        { "first and last time equal",
            [](OrvaneMetadata& m) {
                // Two samples are enough in number, but they span no time.
                m.imuTimes = { 5.0, 5.0 };
                m.gyro.resize(2);
                m.accel.resize(2);
            } },
        { "time not a number", [](OrvaneMetadata& m) { m.imuTimes.write()[10] = kNaN; } },
        { "gyroscope not a number", [](OrvaneMetadata& m) { m.gyro.write()[20].y() = kNaN; } },
        { "accelerometer infinite",
            [](OrvaneMetadata& m) { m.accel.write()[30].z() = std::numeric_limits<double>::infinity(); } },
        { "time going back", [](OrvaneMetadata& m) { m.imuTimes.write()[40] = m.imuTimes[38]; } },
        { "fewer accelerometer samples", [](OrvaneMetadata& m) { m.accel.write().pop_back(); } },
        { "frame count beyond any video", [](OrvaneMetadata& m) { m.frameCount = int64_t(1) << 40; } },
        { "frame time map with a huge index", [](OrvaneMetadata& m) { m.frameTimes.write()[INT32_MAX - 1] = 1.0; } },
        { "no frame rate and no frame times", [](OrvaneMetadata& m) { m.fps = -1.0; } },
        { "frame time not a number",
            [](OrvaneMetadata& m) {
                // The good first entry means that a check of the first frame time alone would miss
                // the bad one.
                m.frameTimes = { { 0, 100.5 }, { 1, kNaN } };
            } },
        { "exposure not a number", [](OrvaneMetadata& m) { m.exposureDurations.write()[3] = kNaN; } },
        { "time offset infinite", [](OrvaneMetadata& m) { m.timeOffset = std::numeric_limits<double>::infinity(); } },
        { "stored rotations shorter than the frames",
            [](OrvaneMetadata& m) {
                // Ten stored rotations stand against 75 frames, so a lookup for frame 10 or later
                // would have nothing to read.
                m.fullStabOrientations.assign(10, Eigen::Quaterniond::Identity());
                m.antiShakeOrientations.assign(10, Eigen::Quaterniond::Identity());
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvaneMetadata m = metadataOf(shortClip());
        c.spoil(m);
        ImuInfo imu;
        LoggerCapture capture;
        EXPECT_FALSE(processImuData(m, imu));
        EXPECT_GE(errorLines(capture), 1);
        EXPECT_TRUE(imu.frame_times.empty());
        EXPECT_TRUE(imu.imu_orientations.empty());
        EXPECT_TRUE(imu.stab_rotations.empty());
        EXPECT_TRUE(imu.anti_shake_rotations.empty());
    }

    // The debiased recomputation refuses the same samples, and corrects none.
    OrvaneMetadata m = metadataOf(shortClip());
    m.imuTimes.write()[5] = kNaN;
    // With a bias present there is something to subtract, so unchanged gyroscope samples show that
    // the refusal came before the correction.
    m.gyroBiases = { Eigen::Vector3d(0.01, 0, 0) };
    const auto before = m.gyro;
    ImuInfo imu;
    // The frame time is put in by hand because processImuData has not filled this record.
    imu.frame_times = { 100.5 };
    EXPECT_FALSE(updateImuData(m, imu));
    // updateImuData corrects the gyroscope samples in place, so a failed call must not leave some
    // corrected and others not. The comparison is exact.
    EXPECT_EQ(m.gyro, before);
    EXPECT_TRUE(imu.stab_rotations_debiased.empty());
}

// Both halves return false, but for different reasons: without IMU data nothing is filled, while a
// photo still gets its gravity rotation.
TEST(ImuProcessor, MetadataWithoutImuOrPhotosGiveFalse)
{
    OrvaneMetadata m = metadataOf(shortClip());
    m.hasImu = false;
    ImuInfo imu;
    LoggerCapture capture;
    EXPECT_FALSE(prepareImuAndRollingShutter(m, imu));
    bool said = false;
    for (const auto& r : capture.take()) {
        said = said || r->text.find("imu not ready") != std::string::npos;
    }
    EXPECT_TRUE(said);
    EXPECT_TRUE(imu.frame_times.empty());

    // A photo is levelled by its first accelerometer sample and gets no meshes.
    struct Case {
        const char* what;
        std::vector<Eigen::Vector3d> accel;
        Eigen::Vector3d levelledUp; // what the first sample becomes
    };
    const Eigen::Vector3d tilted = Eigen::Vector3d(3.0, -9.0, 1.5);
    const Case cases[] = {
        { "tilted", { tilted }, Eigen::Vector3d(0, -1, 0) },
        { "upside down", { Eigen::Vector3d(0, 9.8, 0) }, Eigen::Vector3d(0, -1, 0) },
        { "no accelerometer: not levelled", {}, Eigen::Vector3d::Zero() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvaneMetadata photo;
        photo.hasImu = true;
        // A frame count of zero, together with hasImu, is what makes this metadata a photo here.
        photo.frameCount = 0;
        photo.accel = c.accel;
        photo.rig = orvanetest::fisheyeRig(2);
        ImuInfo still;
        // The sevens are a marker that is no rotation at all. Finding the identity in the case
        // without a sample proves that the call wrote the matrix and did not merely leave it
        // alone.
        still.gravity_rotation = Eigen::Matrix3d::Constant(7.0);
        EXPECT_FALSE(prepareImuAndRollingShutter(photo, still));
        EXPECT_FALSE(photo.rollingShutterReady);
        EXPECT_TRUE(still.rs_meshes.empty());
        if (c.accel.empty()) {
            EXPECT_TRUE(still.gravity_rotation.isIdentity());
        } else {
            // Up is -y in the levelled view, and only the sample's direction counts, hence the
            // normalising. The upside-down sample (0, 9.8, 0) becomes (0, 1, 0) and has to turn by
            // a full 180 degrees, where the two directions alone do not fix the axis.
            const Eigen::Vector3d up = still.gravity_rotation * c.accel[0].normalized();
            EXPECT_TRUE(up.isApprox(c.levelledUp, 1e-12)) << up.transpose();
            EXPECT_TRUE(still.gravity_rotation.isUnitary(1e-12));
            // A mirror that maps y to -y would also bring the upside-down sample to the right
            // place and pass the unitary check, but its determinant is -1.
            EXPECT_NEAR(still.gravity_rotation.determinant(), 1.0, 1e-12);
        }
        EXPECT_TRUE(makeEquiRotationGravity(still).isApprox(still.gravity_rotation));
    }
}

TEST(ImuProcessor, FrameTimesFollowTheMapsAndTheExposureShift)
{
    // Measured frame times: a missing frame takes the time of the frame after it.
    OrvaneMetadata m = metadataOf(shortClip());
    // With no exposure durations there is no exposure shift, so the measured times must come out
    // exactly as they stand in the map.
    m.exposureTimes.clear();
    m.exposureDurations.clear();
    m.frameTimes = { { 0, 100.6 }, { 2, 100.8 } };
    m.frameExposures = { { 1, 0.004 }, { 3, 0.002 } };
    ImuInfo imu;
    ASSERT_TRUE(processImuData(m, imu));
    // The highest key, 2, makes three frames. Frame 1 has no entry and takes 100.8 from frame 2.
    EXPECT_EQ(imu.frame_times, (std::vector<double> { 100.6, 100.8, 100.8 }));
    // The exposure map is filled by the same rule but has its own length: keys 1 and 3 give four
    // values, where 0 takes the value of 1, and 2 the value of 3.
    EXPECT_EQ(imu.frame_exposure_values, (std::vector<double> { 0.004, 0.004, 0.002, 0.002 }));
    EXPECT_TRUE(imu.frame_exposures.empty());
    // The rotations follow the three measured frame times, not the 75 frames of the clip.
    EXPECT_EQ(imu.stab_rotations.size(), 3u);
    ImuInfo alone;
    ASSERT_TRUE(prepareFrameTime(m, alone));
    EXPECT_EQ(alone.frame_times, imu.frame_times);
    // prepareFrameTime computes the times only; the values from the exposure map are filled by
    // processImuData.
    EXPECT_TRUE(alone.frame_exposure_values.empty());

    // Computed times, moved back by a share of the exposure beyond the reference.
    struct Case {
        const char* what;
        double exposure;
        bool scale;
        double shift;
    };
    // The expected shift is the exposure less 0.0005 s, times a half, or times a tenth with
    // exposureScale set: (0.0105 - 0.0005) / 2 = 0.005 and (0.0105 - 0.0005) / 10 = 0.001. An
    // exposure below the reference gives a negative shift, (0.0001 - 0.0005) / 2 = -0.0002, which
    // moves the frame later.
    const Case cases[] = {
        { "at the reference", 0.0005, false, 0.0 },
        { "longer, half", 0.0105, false, 0.005 },
        { "longer, a tenth", 0.0105, true, 0.001 },
        { "shorter, half", 0.0001, false, -0.0002 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvaneMetadata e = metadataOf(shortClip());
        e.exposureScale = c.scale;
        std::vector<double>& durations = e.exposureDurations.write();
        // With all durations equal, it does not matter which exposure entry a frame is matched to,
        // and one shift holds for the whole clip.
        std::fill(durations.begin(), durations.end(), c.exposure);
        ImuInfo shifted;
        ASSERT_TRUE(prepareFrameTime(e, shifted));
        ASSERT_EQ(shifted.frame_times.size(), 75u);
        ASSERT_EQ(shifted.frame_exposures.size(), 75u);
        for (size_t j = 0; j < 75; j += 11) {
            // For frame 11 with the longer exposure and half the share, this is 100.2 + 11/30 -
            // 0.005, about 100.5617 s.
            EXPECT_NEAR(shifted.frame_times[j], 100.2 + j / 30.0 - c.shift, 1e-12);
            EXPECT_NEAR(shifted.frame_exposures[j], c.exposure, 1e-15);
        }
    }
}

TEST(ImuProcessor, StoredRotationsAreTakenOver)
{
    OrvaneMetadata m = metadataOf(shortClip());
    m.imuTimes.clear(); // the stored rotations need no samples
    m.gyro.clear();
    m.accel.clear();
    // There are 80 stored rotations for 75 frames. More than needed is accepted and the surplus
    // dropped, while too few are refused.
    for (int j = 0; j < 80; ++j) {
        m.fullStabOrientations.push_back(aboutZ(0.01 * j));
        m.antiShakeOrientations.push_back(aboutZ(-0.02 * j));
    }
    ImuInfo imu;
    // These two series have no stored counterpart. They are filled beforehand to show that taking
    // over stored rotations neither clears nor recomputes them.
    imu.anti_shake_nog_rotations = { aboutZ(1.0) };
    imu.imu_orientations = { aboutZ(2.0) };
    ASSERT_TRUE(processImuData(m, imu));
    ASSERT_EQ(imu.stab_rotations.size(), 75u);
    ASSERT_EQ(imu.anti_shake_rotations.size(), 75u);
    EXPECT_TRUE(imu.stab_rotations[74].isApprox(m.fullStabOrientations[74]));
    EXPECT_TRUE(imu.anti_shake_rotations[3].isApprox(m.antiShakeOrientations[3]));
    EXPECT_EQ(imu.anti_shake_nog_rotations.size(), 1u);
    EXPECT_EQ(imu.imu_orientations.size(), 1u);
}

TEST(ImuProcessor, StillCameraIsOnlyLevelled)
{
    // A camera held still, 20 degrees off level, without noise: every deviation
    // of the smoothing is zero, and the result must still be numbers.
    MotionSpec spec = shortClip();
    spec.panRate = 0.0;
    spec.shakeAmplitude = 0.0;
    MotionClip clip(spec);
    // The tilt axis lies in the horizontal x-z plane, so the whole 0.35 rad counts as tilt and
    // none of it as heading.
    const Eigen::Quaterniond tilt(Eigen::AngleAxisd(0.35, Eigen::Vector3d(1, 0, 1).normalized()));
    for (Eigen::Vector3d& a : clip.accel) {
        // At rest the accelerometer reads the upward reaction to gravity, here -y in the world.
        // The conjugate turns that world vector into the camera's own axes.
        a = tilt.conjugate() * Eigen::Vector3d(0, -9.81, 0);
    }
    OrvaneMetadata m;
    clip.fillMetadata(m);
    // Sets the tilted samples outright, so the metadata holds them whatever fillMetadata wrote.
    m.accel = clip.accel;
    ImuInfo imu;
    ASSERT_TRUE(processImuData(m, imu));
    ASSERT_TRUE(allFinite(imu.stab_rotations));
    ASSERT_TRUE(allFinite(imu.anti_shake_rotations));
    ASSERT_TRUE(allFinite(imu.anti_shake_nog_rotations));
    const Eigen::Vector3d upInCamera = tilt.conjugate() * Eigen::Vector3d(0, -1, 0);
    for (size_t j = 0; j < imu.stab_rotations.size(); j += 9) {
        // Anti-shake with levelling turns the camera's up onto the view's up
        // and nothing else; without levelling it leaves the camera as it is.
        const Eigen::Quaterniond anti = imu.anti_shake_rotations[j];
        EXPECT_LT((anti * upInCamera - Eigen::Vector3d(0, -1, 0)).norm(), 1e-6);
        // 0.35 rad is 20.05 degrees. A larger angle would mean that a heading turn was added to
        // the levelling.
        EXPECT_NEAR(angleDeg(anti), 20.05, 0.05);
        EXPECT_LT(angleDeg(imu.anti_shake_nog_rotations[j]), 1e-4);
        // Full lock may carry a fixed turn, so each frame is compared with frame 0 and not with
        // the identity.
        EXPECT_LT(angleDeg(imu.stab_rotations[j].conjugate() * imu.stab_rotations[0]), 1e-4);
    }
}

TEST(ImuProcessor, Type7UsesItsOwnGravityTimeConstant)
{
    // Only camera type 7 low-passes gravity with 3 s; the others with 24 s.
    MotionSpec spec = shortClip();
    // The bias lies on the two horizontal axes, so the integrated vertical drifts away from the
    // accelerometer's. How fast it is pulled back depends on the time constant; without such a
    // conflict the types would hardly differ.
    spec.gyroBias = Eigen::Vector3d(0.02, 0, 0.02);
    // Indexed by the camera type itself, so there must be room up to type 8; the slots of types
    // not tried stay empty.
    std::vector<Eigen::Quaterniond> byType[9];
    for (int type : { 0, 4, 7, 8 }) {
        OrvaneMetadata m = metadataOf(spec, type);
        ImuInfo imu;
        ASSERT_TRUE(processImuData(m, imu));
        byType[type] = imu.stab_rotations;
    }
    // Exact equality is fair, because the same samples go through the same calculation with the
    // same constant.
    EXPECT_EQ(byType[0], byType[4]);
    EXPECT_EQ(byType[8], byType[4]);
    double largest = 0.0;
    for (size_t j = 0; j < byType[4].size(); ++j) {
        largest = std::max(largest, angleDeg(byType[4][j].conjugate() * byType[7][j]));
    }
    EXPECT_GT(largest, 1e-3);
}

// The flag is global, not tied to a record. A cancelled run returns false, leaves the series empty
// and clears the flag itself, so that the next run is not cancelled as well.
TEST(ImuProcessor, StopFlagCancelsAndIsCleared)
{
    struct Case {
        const char* what;
        std::function<bool(OrvaneMetadata&, ImuInfo&)> run;
    };
    const Case cases[] = {
        { "processing", [](OrvaneMetadata& m, ImuInfo& imu) { return processImuData(m, imu); } },
        { "debiased update",
            [](OrvaneMetadata& m, ImuInfo& imu) {
                imu.frame_times = { 100.5, 100.6 };
                return updateImuData(m, imu);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvaneMetadata m = metadataOf(shortClip());
        ImuInfo imu;
        // The flag is raised before the call, so the outcome does not depend on timing.
        stopImuProcess();
        EXPECT_FALSE(c.run(m, imu));
        EXPECT_FALSE(global_stopImuProcess.load());
        EXPECT_TRUE(imu.stab_rotations.empty());
        EXPECT_TRUE(imu.stab_rotations_debiased.empty());
    }

    // A stop from another thread during a long run.
    MotionSpec spec = shortClip();
    // The run has to last longer than the 20 ms the other thread waits, since a run that finished
    // first would return true. Shortening the clip can break this test.
    spec.duration = 120.0;
    spec.videoSeconds = 100.0;
    OrvaneMetadata m = metadataOf(spec);
    ImuInfo imu;
    global_stopImuProcess.store(false);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stopImuProcess();
    });
    EXPECT_FALSE(processImuData(m, imu));
    // The thread must be joined before its object is destroyed, or the program terminates.
    stopper.join();
    EXPECT_FALSE(global_stopImuProcess.load());

    // A new import clears a stop left over from before.
    OrvaneMetadata fresh = metadataOf(shortClip());
    fresh.rig = orvanetest::fisheyeRig(2);
    ImuInfo ok;
    // Unlike processImuData, which honours a flag raised before the call,
    // prepareImuAndRollingShutter drops it and runs through.
    stopImuProcess();
    EXPECT_TRUE(prepareImuAndRollingShutter(fresh, ok));
}

TEST(ImuProcessor, LookupsPickTheSeriesByModeAndSwitches)
{
    ImuInfo imu;
    // The angle names both series and frame: base plus 0.01 per frame, so 0.21 can only be frame 1
    // of the series starting at 0.2.
    auto series = [](double base) {
        return std::vector<Eigen::Quaterniond> { aboutZ(base), aboutZ(base + 0.01), aboutZ(base + 0.02) };
    };
    imu.stab_rotations = series(0.1);
    imu.anti_shake_rotations = series(0.2);
    imu.anti_shake_nog_rotations = series(0.3);
    // Eigen gives an angle that is never negative and puts the direction into the axis, so the
    // sign is taken from the axis's z.
    auto angleOf = [](const Eigen::Matrix3d& r) {
        return Eigen::AngleAxisd(r).angle() * (Eigen::AngleAxisd(r).axis().z() < 0 ? -1 : 1);
    };

    struct Case {
        const char* what;
        bool full, level, debiased;
        double before, after; // angle at frame 1 before and after an estimate
    };
    // Until a debiased series exists, asking for it falls back to the plain one, which is why the
    // first angle is the same with and without the switch. Afterwards it changes: 0.11 becomes
    // 0.41 for full lock, while rows without the switch stay as they were.
    const Case cases[] = {
        { "full", true, true, false, 0.11, 0.11 },
        { "full, debiased", true, false, true, 0.11, 0.41 },
        { "anti-shake levelled", false, true, false, 0.21, 0.21 },
        { "anti-shake levelled, debiased", false, true, true, 0.21, 0.51 },
        { "anti-shake free", false, false, false, 0.31, 0.31 },
        { "anti-shake free, debiased", false, false, true, 0.31, 0.61 },
    };
    auto lookup = [&imu](const Case& c, int frame) {
        return c.full ? makeEquiRotationAt_FullStab(imu, frame, c.level, c.debiased)
                      : makeEquiRotationAt_AntiShake(imu, frame, c.level, c.debiased);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(angleOf(lookup(c, 1)), c.before, 1e-12);
        // The series have frames 0 to 2. A frame before or after them gives the identity and not
        // an error.
        EXPECT_TRUE(lookup(c, -1).isIdentity());
        EXPECT_TRUE(lookup(c, 3).isIdentity());
    }
    imu.stab_rotations_debiased = series(0.4);
    imu.anti_shake_rotations_debiased = series(0.5);
    imu.anti_shake_nog_rotations_debiased = series(0.6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(angleOf(lookup(c, 1)), c.after, 1e-12);
    }
    // The levelling switch chooses between the two anti-shake series only; full lock ignores it.
    EXPECT_TRUE(
        makeEquiRotationAt_FullStab(imu, 2, true, false).isApprox(makeEquiRotationAt_FullStab(imu, 2, false, false)));
    // The matrix of a quaternion, in the usual layout.
    const Eigen::Quaterniond q = Eigen::Quaterniond(0.9, 0.1, -0.3, 0.2).normalized();
    imu.stab_rotations.write()[0] = q;
    const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
    Eigen::Matrix3d expected;
    expected << 1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), 2 * (x * y + z * w),
        1 - 2 * (x * x + z * z), 2 * (y * z - x * w), 2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y);
    EXPECT_TRUE(makeEquiRotationAt_FullStab(imu, 0, true, false).isApprox(expected, 1e-14));
}

TEST(RollingShutter, MeshesOnePerRigCamera)
{
    OrvaneMetadata m = metadataOf(shortClip());
    m.rig = orvanetest::fisheyeRig(2);
    ImuInfo imu;
    ASSERT_TRUE(prepareRollingShutterMesh(m, imu));
    EXPECT_TRUE(m.rollingShutterReady);
    EXPECT_EQ(imu.camera_type, 4);
    ASSERT_EQ(imu.rs_meshes.size(), 2u);
    ASSERT_EQ(imu.lens_projectors.size(), 2u);
    EXPECT_EQ(imu.lens_flip_flags, std::vector<bool>(2, false));
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(imu.lens_projectors[i], nullptr);
        // Each mesh is a grid of 80 by 80 vertices with five floats each. Its 79 by 79 cells take
        // two triangles, or six indices, which makes 37446 indices.
        EXPECT_EQ(imu.rs_meshes[i].camera_vertices.size(), 80u * 80u * 5u);
        EXPECT_EQ(imu.rs_meshes[i].valid.size(), 80u * 80u);
        EXPECT_EQ(imu.rs_meshes[i].indices.size(), 79u * 79u * 6u);
        std::vector<float> plane;
        // The plane vertices must be exactly what makePlanVertexTable derives from the camera
        // vertices, so the two tables cannot drift apart.
        makePlanVertexTable(imu.rs_meshes[i].camera_vertices, plane);
        EXPECT_EQ(imu.rs_meshes[i].plane_vertices, plane);
    }
    // Rebuilt, not appended.
    const RsLensMesh first = imu.rs_meshes[0];
    ASSERT_TRUE(prepareRollingShutterMesh(m, imu));
    EXPECT_EQ(imu.rs_meshes.size(), 2u);
    EXPECT_EQ(imu.rs_meshes[0].camera_vertices, first.camera_vertices);
    EXPECT_EQ(imu.rs_meshes[0].indices, first.indices);

    struct Case {
        const char* what;
        std::function<void(OrvaneMetadata&)> spoil;
    };
    const Case cases[] = {
        { "no cameras", [](OrvaneMetadata& x) { x.rig = orvanetest::fisheyeRig(0); } },
        { "no IMU", [](OrvaneMetadata& x) { x.hasImu = false; } },
        { "fewer cameras listed than counted", [](OrvaneMetadata& x) { x.rig.num_cams = 3; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copy comes from metadata whose rollingShutterReady is already true, so a refused
        // call has to reset the flag and not just leave it.
        OrvaneMetadata x = m;
        c.spoil(x);
        ImuInfo untouched;
        EXPECT_FALSE(prepareRollingShutterMesh(x, untouched));
        EXPECT_FALSE(x.rollingShutterReady);
        EXPECT_TRUE(untouched.rs_meshes.empty());
    }
}

TEST(RollingShutter, RowTimesSpanTheReadoutAroundTheFrame)
{
    // Orientations turning at 1 rad/s about z: a row's angle is its time offset.
    OrvaneMetadata m;
    // The flag is set by hand because the solve needs only times and orientations here; no mesh is
    // built.
    m.rollingShutterReady = true;
    m.timeOffset = 0.02;
    m.readoutTime = 0.03;
    ImuInfo imu;
    for (int k = 0; k <= 200; ++k) {
        const double t = 9.95 + 0.001 * k;
        m.imuTimes.push_back(t);
        imu.imu_orientations.push_back(aboutZ(t - 10.0));
    }
    // The frame time gets the offset added to reach the IMU clock: 10.0 + 0.02 = 10.02 is the
    // centre of frame 1, well inside the samples from 9.95 to 10.15.
    imu.frame_times = { 9.9, 10.0 };
    ASSERT_TRUE(solveRollingShutterAt(m, imu, 1));
    ASSERT_EQ(imu.rs_rotations.size(), 80u);
    for (int r = 0; r < 80; ++r) {
        const Eigen::Matrix3d rot = imu.rs_rotations[static_cast<size_t>(r)].cast<double>();
        // Row rotations are relative to the centre, so the angle is the row's distance from 10.02
        // in seconds. Row 0 turns by -0.015 and lies at 10.005, row 79 by +0.015 and lies at
        // 10.035.
        const double rowTime = 10.02 + std::atan2(rot(1, 0), rot(0, 0));
        EXPECT_NEAR(rowTime, 10.005 + 0.03 * r / 79.0, 1e-6) << r;
    }

    // A camera held still: every row is the centre.
    ImuInfo still = imu;
    std::vector<Eigen::Quaterniond>& orientations = still.imu_orientations.write();
    std::fill(orientations.begin(), orientations.end(), aboutZ(0.3));
    ASSERT_TRUE(solveRollingShutterAt(m, still, 1));
    ASSERT_EQ(still.rs_rotations.size(), 80u);
    for (const Eigen::Matrix3f& r : still.rs_rotations) {
        EXPECT_TRUE(r.isApprox(Eigen::Matrix3f::Identity(), 1e-6f));
    }

    // Failures keep the matrices of the frame solved last.
    const std::vector<Eigen::Matrix3f> kept = imu.rs_rotations;
    // Two frame times mean that frame 2 is the first one out of range.
    EXPECT_FALSE(solveRollingShutterAt(m, imu, 2));
    EXPECT_FALSE(solveRollingShutterAt(m, imu, -1));
    m.readoutTime = kNaN;
    EXPECT_FALSE(solveRollingShutterAt(m, imu, 1));
    m.readoutTime = 0.03;
    m.rollingShutterReady = false;
    EXPECT_FALSE(solveRollingShutterAt(m, imu, 0));
    EXPECT_EQ(imu.rs_rotations, kept);
    // Restored for the next block; with the flag down, its solves would fail for the wrong reason.
    m.rollingShutterReady = true;

    // The camera's own row rotations: the first rs_rows of the frame's list;
    // lists too short or too few are refused.
    m.rollingShutterOrientations.assign(2, std::vector<Eigen::Quaterniond>(90, aboutZ(0.5)));
    // Each list has 90 rotations but only 80 rows are used. The odd value at index 79 shows that
    // rows are taken one to one from the start, not spread over the whole list, and that they are
    // used as stored.
    m.rollingShutterOrientations.write()[1][79] = aboutZ(0.25);
    ASSERT_TRUE(solveRollingShutterAt(m, imu, 1));
    ASSERT_EQ(imu.rs_rotations.size(), 80u);
    EXPECT_TRUE(imu.rs_rotations[79].isApprox(aboutZ(0.25).toRotationMatrix().cast<float>()));
    EXPECT_TRUE(imu.rs_rotations[0].isApprox(aboutZ(0.5).toRotationMatrix().cast<float>()));
    // One rotation short of the 80 rows, which is refused and not padded.
    m.rollingShutterOrientations.write()[0].resize(79);
    LoggerCapture capture;
    EXPECT_FALSE(solveRollingShutterAt(m, imu, 0));
    // Now only frame 0 has a list, so frame 1 is refused although its frame time exists.
    m.rollingShutterOrientations.resize(1);
    EXPECT_FALSE(solveRollingShutterAt(m, imu, 1));
    EXPECT_GE(errorLines(capture), 2);
}

TEST(RollingShutter, CombinedMeshesNeedThreeLenses)
{
    OrvaneMetadata m = metadataOf(shortClip());
    m.rig = orvanetest::fisheyeRig(2);
    ImuInfo imu;
    ASSERT_TRUE(prepareRollingShutterMesh(m, imu));
    // With two lenses both forms return an empty mesh and do not read a lens that is not there.
    EXPECT_TRUE(makeRsMeshCombined360(imu).vertices.empty());
    EXPECT_TRUE(makeRsMeshCombined180(imu).indices.empty());

    // Three lenses: the 360 form merges lenses 1 and 0 (not 0 and 1), the 180
    // form lenses 1 and 2, each with its flip flag.
    m.rig = orvanetest::fisheyeRig(3);
    ASSERT_TRUE(prepareRollingShutterMesh(m, imu));
    imu.rs_meshes.write()[2].plane_vertices[0] = 0.75f; // tell the lenses apart
    // Lens 1 has a different flag from lenses 0 and 2, so passing the flags in the wrong order
    // changes the arguments of the merge.
    imu.lens_flip_flags = { true, false, true };
    struct Case {
        const char* what;
        RsCombinedMesh mesh;
        size_t a, b;
    };
    const Case cases[] = {
        { "360", makeRsMeshCombined360(imu), 1, 0 },
        { "180", makeRsMeshCombined180(imu), 1, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RsCombinedMesh expected;
        // The expected mesh comes from the same merging function, so this checks which lenses and
        // flags are passed and in what order, not the merging itself.
        makeCombinedMesh(imu.rs_meshes[c.a].plane_vertices, imu.rs_meshes[c.a].indices, imu.lens_flip_flags[c.a],
            imu.rs_meshes[c.b].plane_vertices, imu.rs_meshes[c.b].indices, imu.lens_flip_flags[c.b], expected.vertices,
            expected.indices);
        // Without this, two empty meshes would compare as equal and the case would pass.
        EXPECT_FALSE(c.mesh.vertices.empty());
        EXPECT_EQ(c.mesh.vertices, expected.vertices);
        EXPECT_EQ(c.mesh.indices, expected.indices);
    }
}
