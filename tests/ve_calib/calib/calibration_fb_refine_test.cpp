/*
 * Runs the bundle adjustment on synthetic back-to-back lens pairs whose true parameters are known.
 * The usual path is to make a fixture, fill a model from it, set the flags and the pass scheme,
 * refine, and compare the result with the truth. The refine methods start from cameras, write to
 * refinedCameras and leave cameras as it was, which lets the tests see what moved. Their settings
 * are global flags, so tests that change them hold a FlagSaver that puts them back. Further tests
 * cover parameter bounds, solver settings, failure reports and the lock that allows one
 * calibration at a time.
 */
#include "ve_calib/calib/calibration_fb.h"
#include "ve_calib/calib/calibration_fb_blocks.h"

#include "calib/calib_rig_fixture.h"
#include "logged.h"

#include <ceres/ceres.h>
#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include <Eigen/Geometry>

using namespace velmor;
using namespace velmor::surround360;
using velmor::calibtest::RigFixture;
using velmor::calibtest::RigFixtureOptions;

namespace {

// Absolute errors against the true rig, indexed by lens: pixels for the focal length and the
// principal point, degrees for the rotation.
struct RecoveryErrors {
    double focal[2];
    double principal[2];
    double rotationDeg[2];
};

// Expects refined in the order of the fixture's lenses, with at least two entries. The principal
// point error is the distance between the two points, so errors in x and y cannot cancel.
RecoveryErrors compare(const RigFixture& f, const std::vector<CameraParameter>& refined)
{
    RecoveryErrors e {};
    for (int k = 0; k < 2; ++k) {
        e.focal[k] = std::fabs(refined[k].focal() - f.truth[k].focal());
        e.principal[k] = std::hypot(
            refined[k].principal(0) - f.truth[k].principal(0), refined[k].principal(1) - f.truth[k].principal(1));
        e.rotationDeg[k] = calibtest::rotationErrorDeg(refined[k], f.truth[k]);
    }
    return e;
}

void print(const char* what, const RecoveryErrors& e)
{
    std::printf("%s: focal %.4f %.4f px, principal %.4f %.4f px, rotation %.5f %.5f deg\n", what, e.focal[0],
        e.focal[1], e.principal[0], e.principal[1], e.rotationDeg[0], e.rotationDeg[1]);
}

// The pruning of one pass, run again on the refined rig: the injected
// outliers that survive it and the inliers it drops.
void countPruning(FBCalibration& model, const RigFixture& f, int& outliersLeft, int& inliersDropped)
{
    // Works on copies, so the model under test keeps its matches and its result.
    KeypointMap keypoints = model.keypointMap;
    std::vector<Overlap> pairs = model.overlaps;
    std::vector<Trace> traces = buildMatchTraces(pairs);
    // Traces are built from the matches and triangulated before the pruning, which judges matches
    // by their error against those points. Pruning removes matches, so the traces are then
    // assembled again; the second round triangulates without the worst matches and its median
    // error is no longer raised by them.
    model.triangulateTraces(traces, keypoints, model.refinedCameras);
    model.removeOutliers(pairs, keypoints, traces, model.refinedCameras, FLAGS_outlier_factor);
    traces = assembleTraces(keypoints, pairs);
    model.triangulateTraces(traces, keypoints, model.refinedCameras);
    model.removeOutliers(pairs, keypoints, traces, model.refinedCameras, FLAGS_outlier_factor);
    // The match with index i uses keypoint i of the first image, which is also its place in
    // isOutlier. Pruning shortens the match list but does not renumber keypoints, so first still
    // identifies the match.
    std::vector<bool> kept(f.isOutlier.size(), false);
    for (const auto& m : pairs.at(0).matches)
        kept.at(static_cast<size_t>(m.first)) = true;
    outliersLeft = inliersDropped = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (f.isOutlier[i] && kept[i])
            ++outliersLeft;
        if (!f.isOutlier[i] && !kept[i])
            ++inliersDropped;
    }
}

// One step as text: F focal, P principal, T position, R rotation, D distortion, s shared focal.
std::string stepText(const CalibSchemeStep& s)
{
    // The letters are appended in a fixed order, so equal steps give equal text: focal and
    // rotation with a shared focal give "FRs".
    std::string t;
    t += s.focal ? "F" : "";
    t += s.principal ? "P" : "";
    t += s.position ? "T" : "";
    t += s.rotation ? "R" : "";
    t += s.distortion ? "D" : "";
    t += s.focalShared ? "s" : "";
    return t;
}

// Compares the whole pass order as text, which makes a changed step readable in the failure
// message. Modes 5 and -1 have no table of their own and get that of mode 0, and in mode 3 the
// iteration decides between two tables.
TEST(FBCalibrationRefine, SchemeTablesGiveThePassOrder)
{
    struct Case {
        int mode, iteration;
        const char* passes;
    };
    const Case cases[] = {
        { 0, 0, "FRs FPRs FR FPR P FPR" },
        { 5, 0, "FRs FPRs FR FPR P FPR" },
        { -1, 3, "FRs FPRs FR FPR P FPR" },
        { 1, 0, "FRs FRs FR FR FPR FPR" },
        { 2, 0, "R F P R F P" },
        { 3, 0, "FRs FPRs" },
        { 3, 1, "R F P R F P" },
        { 4, 0, "FRs PRs R F P R F P" },
    };
    FBCalibration model;
    // Three cameras are enough to see the masks at the end: one mask per camera, with a 1 at that
    // camera's own place.
    model.cameras.assign(3, Camera(Camera::Type::FTHETA, Camera::Vector2(100, 100), Camera::Vector2(50, -50)));
    for (const Case& c : cases) {
        // One model serves every case, so the call has to replace the previous scheme. If it
        // appended, the text and the count would grow from case to case.
        const int count = model.setupCalibScheme_SfM(c.mode, c.iteration);
        std::string text;
        for (const CalibSchemeStep& s : model.calibScheme)
            text += (text.empty() ? "" : " ") + stepText(s);
        EXPECT_EQ(text, c.passes) << "mode " << c.mode << ", iteration " << c.iteration;
        EXPECT_EQ(count, static_cast<int>(model.calibScheme.size()));
        EXPECT_EQ(model.schemeCount, count);
    }
    const std::vector<std::vector<int>> masks = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    EXPECT_EQ(model.cameraMasks, masks);
}

// The main accuracy test: starting from a disturbed rig with false matches, the full scheme has to
// come back to the true parameters. The bounds leave room above the measured errors, for example
// 0.3 px against a measured 0.147 px for the focal length with noise.
TEST(FBCalibrationRefine, SchemeRecoversKnownRig)
{
    struct Case {
        const char* name;
        double noise, focalBound, principalBound, rotationBoundDeg;
    };
    // Measured (seed 43, 600 matches, 27 outliers): with 0.3 px noise focal
    // 0.139 / 0.147 px, principal 0.014 / 0.014 px, rotation 0.004 deg; without
    // noise 0.002 / 0.001 px, 0.0003 / 0.0002 px and 0.00005 deg.
    const Case cases[] = {
        { "0.3 px noise", 0.3, 0.3, 0.3, 0.02 },
        { "no noise", 0.0, 0.01, 0.01, 0.001 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gflags::FlagSaver saver;
        RigFixtureOptions options;
        options.noisePixels = c.noise;
        const RigFixture f = calibtest::makeBackToBackRig(options);
        int outliers = 0;
        for (bool o : f.isOutlier)
            outliers += o;
        // The fixture itself is checked first: with too few injected outliers the removal rate
        // further down would mean little.
        ASSERT_EQ(f.isOutlier.size(), 600u);
        ASSERT_GE(outliers, 15);

        FBCalibration model;
        ASSERT_TRUE(calibtest::fillModel(f, model));
        FLAGS_share_focal = false; // the two lenses have different focal lengths
        // One pass runs one step of the scheme, so the pass count is set to the number of steps,
        // six for mode 0. The scheme has to be set up before the refinement, which reads it.
        FLAGS_pass_count = model.setupCalibScheme_SfM(0, 0);
        std::vector<CameraParameter> before;
        // getRefinedCameras converts refinedCameras, so the start values are copied there to
        // measure their error in the same way as the result's.
        model.refinedCameras = model.cameras;
        model.getRefinedCameras(before);
        const RecoveryErrors e0 = compare(f, before);
        print("start", e0);
        // Makes sure that the start is really off, by more than 3 px and 0.4 degrees. Otherwise a
        // refinement that did nothing could pass.
        ASSERT_GT(e0.focal[0], 3);
        ASSERT_GT(e0.rotationDeg[1], 0.4);

        ASSERT_TRUE(model.refineCameras_SfM());
        std::vector<CameraParameter> refined;
        model.getRefinedCameras(refined);
        ASSERT_EQ(refined.size(), 2u);
        const RecoveryErrors e = compare(f, refined);
        print("refined", e);
        for (int k = 0; k < 2; ++k) {
            EXPECT_LT(e.focal[k], c.focalBound) << "lens " << k;
            EXPECT_LT(e.principal[k], c.principalBound) << "lens " << k;
            EXPECT_LT(e.rotationDeg[k], c.rotationBoundDeg) << "lens " << k;
        }
        int outliersLeft = 0, inliersDropped = 0;
        // The pruning is repeated on the refined cameras because they give the errors a true match
        // is judged by. With 27 outliers the check below allows 2 to survive, as 2 * 10 <= 27 and
        // 3 * 10 is not.
        countPruning(model, f, outliersLeft, inliersDropped);
        std::printf("outliers: %d injected, %d left; inliers dropped: %d\n", outliers, outliersLeft, inliersDropped);
        EXPECT_LE(outliersLeft * 10, outliers); // at least 90 % removed
        // Without noise the median is rounding noise, and factor 5 of it cuts inliers.
        if (c.noise > 0) {
            // Fewer than 5 % of the matches may be lost by mistake: with 600 matches that is at
            // most 29.
            EXPECT_LT(inliersDropped * 20, static_cast<int>(f.isOutlier.size()));
        }
    }
}

TEST(FBCalibrationRefine, AzimuthResidualIsSmoothAcrossTheAxes)
{
    // Two lenses that agree exactly: the direction residuals of the same rig
    // point vanish for every azimuth, including +-90 and 180 degrees where a
    // one-argument arc tangent jumps by pi.
    const RigFixture f = calibtest::makeBackToBackRig([] {
        // Only the true cameras are used here, so one match is enough and the fixture stays cheap.
        RigFixtureOptions o;
        o.matches = 1;
        return o;
    }());
    FBCalibration model;
    ASSERT_TRUE(model.addCamera(f.truth[0], 0));
    ASSERT_TRUE(model.addCamera(f.truth[1], 0));
    const Camera& a = model.cameras[0];
    const Camera& b = model.cameras[1];
    for (double azDeg : { 89.999, 90.0, 90.001, -90.0, -89.999, 179.999, 180.0, -179.999, 0.0, 45.0 }) {
        // A polar angle of 91 degrees is 89 degrees from the opposite axis, so the point lies in
        // the ring near the seam that both lenses of a back-to-back pair look at.
        const double az = azDeg * M_PI / 180, polar = 91 * M_PI / 180;
        const Camera::Vector3 X
            = 1e6 * Camera::Vector3(std::sin(polar) * std::cos(az), std::sin(polar) * std::sin(az), std::cos(polar));
        double r[2];
        // The point is 1e6 units away, so an offset between the lens centres hardly changes its
        // direction and the two rays can be compared as if they started at one place.
        directionResiduals(a, b, a.rigToPixel(X), b.rigToPixel(X), r);
        EXPECT_LT(std::fabs(r[0]), 1e-6) << azDeg;
        EXPECT_LT(std::fabs(r[1]), 1e-6) << azDeg;
        // A small turn of B's keypoint about the axis gives a small residual of the same size on either side.
        const Camera::Vector3 Y = Eigen::AngleAxisd(1e-3, Camera::Vector3::UnitZ()) * X;
        directionResiduals(a, b, a.rigToPixel(X), b.rigToPixel(Y), r);
        // r[1] is the azimuth part, taken as lens A minus lens B: turning B's point by +0.001 rad
        // gives -0.001. An arc tangent that jumped at one of these angles would give a value near
        // pi instead.
        EXPECT_NEAR(r[1], -1e-3, 2e-5) << azDeg;
    }
}

// The azimuth has to stay continuous inside a whole solve and not only in a single residual.
// Matches confined to a band across a critical angle would pull the rotation away if the residual
// jumped there.
TEST(FBCalibrationRefine, TwoLensSchemeConvergesAcrossAzimuths)
{
    struct Case {
        double low, high;
    };
    // Bands of azimuths that cross +90, -90 and 180 degrees, and the whole circle.
    for (const Case c : { Case { 60, 120 }, Case { -120, -60 }, Case { 150, 210 }, Case { -180, 180 } }) {
        SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
        gflags::FlagSaver saver;
        RigFixtureOptions o;
        o.matches = 300;
        o.outlierFraction = 0;
        // The scheme uses the focal length of the first observation's camera for both ends of a
        // match, so the two lenses are given equal ones.
        o.focal[1] = o.focal[0];
        o.azimuthLowDeg = c.low;
        o.azimuthHighDeg = c.high;
        o.focalPerturbation = 0; // pass 0 holds the focal; this checks the orientation
        o.principalPerturbation = 0;
        const RigFixture f = calibtest::makeBackToBackRig(o);
        FBCalibration model;
        ASSERT_TRUE(calibtest::fillModel(f, model));
        FLAGS_pass_count = 2;
        // The second pass would free the focal length. It already starts at its true value here,
        // so it is locked and the rotation alone has to explain the residuals.
        FLAGS_lock_focal = true;
        FLAGS_lock_principals = true;
        ASSERT_TRUE(model.refine2Cameras_Equi());
        std::vector<CameraParameter> refined;
        model.getRefinedCameras(refined);
        const RecoveryErrors e = compare(f, refined);
        print("two-lens", e);
        // The comparison is exact on purpose: the first lens is the reference and holds still, so
        // its error after the run has to equal the error it started with.
        EXPECT_EQ(e.rotationDeg[0], calibtest::rotationErrorDeg(f.start[0], f.truth[0])); // first lens held
        EXPECT_LT(e.rotationDeg[1], 0.02);
    }
}

// The first pass aligns the lenses with the focal length held, since a wrong rotation would
// otherwise be absorbed by the focal. A single pass therefore leaves it unchanged, two passes move
// it, and lock_focal keeps it fixed however many passes run.
TEST(FBCalibrationRefine, TwoLensSchemeFreesTheFocalFromTheSecondPass)
{
    struct Case {
        int passes;
        bool lockFocal;
        bool focalMoves;
    };
    for (const Case c : { Case { 1, false, false }, Case { 2, false, true }, Case { 2, true, false } }) {
        gflags::FlagSaver saver;
        RigFixtureOptions o;
        o.matches = 200;
        o.outlierFraction = 0;
        const RigFixture f = calibtest::makeBackToBackRig(o);
        FBCalibration model;
        ASSERT_TRUE(calibtest::fillModel(f, model));
        FLAGS_pass_count = c.passes;
        FLAGS_lock_focal = c.lockFocal;
        FLAGS_share_focal = false;
        ASSERT_TRUE(model.refine2Cameras_Equi());
        // Exact inequality is enough: a parameter that is held comes back with the same value,
        // while one the solver adjusts does not.
        const bool moved = model.refinedCameras[0].focal != model.cameras[0].focal;
        EXPECT_EQ(moved, c.focalMoves) << c.passes << " passes, lock " << c.lockFocal;
        // Positions never move with lock_positions (the default).
        EXPECT_EQ(model.refinedCameras[1].origin, model.cameras[1].origin);
        // One focal per residual, the first observation's camera's: the
        // second camera's own block is in no residual and keeps its value.
        EXPECT_EQ(model.refinedCameras[1].focal, model.cameras[1].focal);
    }
}

// Follows one model through several calls, so the order of the steps matters: a later call may
// start from the result of an earlier one, and the flags are set again between them.
TEST(FBCalibrationRefine, ThreeLensSchemeMasksAndKeep)
{
    gflags::FlagSaver saver;
    RigFixtureOptions o;
    o.matches = 200;
    o.outlierFraction = 0;
    o.focal[1] = o.focal[0];
    o.focalPerturbation = 0;
    o.principalPerturbation = 0;
    const RigFixture f = calibtest::makeBackToBackRig(o);
    FBCalibration model;
    ASSERT_TRUE(calibtest::fillModel(f, model));
    // The label selects the residual: "equi" compares directions, and other labels use the
    // reprojection error.
    model.overlaps[0].label = "equi";
    FLAGS_pass_count = 1;
    FLAGS_share_focal = false;

    // Camera 0 masked: its position, rotation, principal point and focal stay.
    ASSERT_TRUE(model.refine2Cameras_3Lens({ 1, 0 }, false));
    const Camera& c0 = model.refinedCameras[0];
    EXPECT_EQ(c0.origin, model.cameras[0].origin);
    // The rotation is compared with a tiny tolerance, unlike the other values, because converting
    // it for the solver and back may leave rounding errors.
    EXPECT_TRUE(c0.rotation.isApprox(model.cameras[0].rotation, 1e-14));
    EXPECT_EQ(c0.principal, model.cameras[0].principal);
    EXPECT_EQ(c0.focal, model.cameras[0].focal);
    std::vector<CameraParameter> refined;
    model.getRefinedCameras(refined);
    print("three-lens", compare(f, refined));
    EXPECT_LT(calibtest::rotationErrorDeg(refined[1], f.truth[1]), 0.05);
    // Taken as a copy because the next calls overwrite refinedCameras.
    const std::vector<Camera> first = model.refinedCameras;

    // keep continues from the last result; without keep the rig starts over.
    FLAGS_pass_count = 0;
    // With no passes only the starting values are set up, so the result shows directly which rig
    // the call began with: the last result with keep, the input cameras without.
    ASSERT_TRUE(model.refine2Cameras_3Lens({ 0, 0 }, true));
    EXPECT_TRUE(model.refinedCameras[1].rotation.isApprox(first[1].rotation, 1e-15));
    ASSERT_TRUE(model.refine2Cameras_3Lens({ 0, 0 }, false));
    EXPECT_TRUE(model.refinedCameras[1].rotation.isApprox(model.cameras[1].rotation, 1e-15));

    // With a shared focal every camera, masked or not, takes its group's focal.
    FLAGS_share_focal = true;
    FLAGS_pass_count = 1;
    // The input camera is changed, not the refined one, because a call without keep starts from
    // cameras. The focal of 410 differs from the other lens, so taking over the group's value is
    // visible even though camera 1 is masked.
    model.cameras[1].setScalarFocal(410);
    ASSERT_TRUE(model.refine2Cameras_3Lens({ 0, 1 }, false));
    EXPECT_EQ(model.refinedCameras[1].focal, model.refinedCameras[0].focal);
    FLAGS_share_focal = false;

    // Every overlap disabled: nothing to solve, the cameras stay.
    FLAGS_pass_count = 1;
    model.disableOverlapsAll();
    // With every overlap disabled the problem has no residuals. This counts as success, and the
    // cameras come back as they went in.
    ASSERT_TRUE(model.refine2Cameras_3Lens({ 0, 0 }, false));
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(model.refinedCameras[k].principal, model.cameras[k].principal);
        EXPECT_TRUE(model.refinedCameras[k].rotation.isApprox(model.cameras[k].rotation, 1e-14));
    }
}

TEST(FBCalibrationRefine, ThreeLensSchemeUsesDirectionsOnlyForEquiPairs)
{
    // The direction residual has no distortion parameter; the reprojection
    // residual frees it when lock_distortion is off. So the distortion moves
    // exactly when the overlap's label is not "equi".
    struct Case {
        const char* label;
        bool distortionMoves;
    };
    RigFixtureOptions o;
    o.matches = 150;
    o.outlierFraction = 0;
    const RigFixture f = calibtest::makeBackToBackRig(o);
    // The label is compared exactly: a capital letter, a trailing blank or an empty text already
    // selects the reprojection residual.
    for (const Case c : { Case { "equi", false }, Case { "Equi", true }, Case { "equi ", true }, Case { "", true } }) {
        gflags::FlagSaver saver;
        FBCalibration model;
        ASSERT_TRUE(calibtest::fillModel(f, model));
        model.overlaps[0].label = c.label;
        FLAGS_pass_count = 1;
        // The distortion is locked by default, and then it would stay put for every label and the
        // cases could not be told apart.
        FLAGS_lock_distortion = false;
        // Camera 0 is masked and camera 1 is left free, so it is camera 1 whose distortion can
        // show the difference.
        ASSERT_TRUE(model.refine2Cameras_3Lens({ 1, 0 }, false));
        const bool moved = model.refinedCameras[1].distortion != model.cameras[1].distortion;
        EXPECT_EQ(moved, c.distortionMoves) << "label \"" << c.label << "\"";
    }
}

// Collects the rules of a pass that hold whatever the accuracy. The blocks share one fixture but
// fill a model of their own, so none depends on what another has changed.
TEST(FBCalibrationRefine, PassRules)
{
    RigFixtureOptions o;
    o.matches = 120;
    o.outlierFraction = 0;
    const RigFixture f = calibtest::makeBackToBackRig(o);

    {
        SCOPED_TRACE("no passes: the refined rig is the input rig, nothing is printed");
        gflags::FlagSaver saver;
        FBCalibration model;
        ASSERT_TRUE(calibtest::fillModel(f, model));
        model.setupCalibScheme_SfM(0, 0);
        FLAGS_pass_count = 0;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(model.refineCameras_SfM());
        // (The logger's own thread may print to the console meanwhile.)
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("pass "), std::string::npos);
        ASSERT_EQ(model.refinedCameras.size(), 2u);
        EXPECT_EQ(model.refinedCameras[1].rotation, model.cameras[1].rotation);
    }
    {
        SCOPED_TRACE("shared distortion: every camera takes camera 0's; unshared they keep their own");
        for (bool shared : { true, false }) {
            gflags::FlagSaver saver;
            FBCalibration model;
            ASSERT_TRUE(calibtest::fillModel(f, model));
            // The two lenses start with different distortions, so it shows whether camera 1 took
            // over that of camera 0.
            model.cameras[1].distortion[0] += 0.001;
            model.setupCalibScheme_SfM(0, 0);
            FLAGS_pass_count = 1;
            FLAGS_shared_distortion = shared;
            testing::internal::CaptureStdout();
            ASSERT_TRUE(model.refineCameras_SfM());
            const std::string out = testing::internal::GetCapturedStdout();
            // The position error is exactly 0 in the report because positions are locked by
            // default.
            const size_t line = out.find("pass 0: RMSEs: Pos 0 Rot ");
            ASSERT_NE(line, std::string::npos) << out;
            const size_t end = out.find('\n', line);
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(out[end - 1], ' '); // the report ends with a blank
            EXPECT_NE(out.find(" Angle ", line), std::string::npos);
            // The distortion is locked too, so the solver changes neither value. The result is
            // camera 0's distortion or camera 1's own, and an exact comparison is possible.
            EXPECT_EQ(
                model.refinedCameras[1].distortion, shared ? model.cameras[0].distortion : model.cameras[1].distortion);
        }
    }
    {
        SCOPED_TRACE("a step without focal keeps the focal, bounded or not; the rotation moves");
        gflags::FlagSaver saver;
        FBCalibration model;
        ASSERT_TRUE(calibtest::fillModel(f, model));
        model.setupCalibScheme_SfM(2, 0); // R F P R F P
        // One pass runs only the first step, "R". Asking for bounds on the focal length and
        // principal point must not free them in a step that leaves them out.
        FLAGS_pass_count = 1;
        FLAGS_constrain_focal = true;
        FLAGS_constrain_principals = true;
        ASSERT_TRUE(model.refineCameras_SfM());
        EXPECT_EQ(model.refinedCameras[1].focal, model.cameras[1].focal);
        EXPECT_EQ(model.refinedCameras[1].principal, model.cameras[1].principal);
        EXPECT_FALSE(model.refinedCameras[1].rotation.isApprox(model.cameras[1].rotation, 1e-9));
        EXPECT_TRUE(model.refinedCameras[0].rotation.isApprox(model.cameras[0].rotation, 1e-14)); // first held
    }
    {
        SCOPED_TRACE("an image whose camera index lies outside the rig stops the calibration");
        gflags::FlagSaver saver;
        LoggerCapture capture;
        FBCalibration model;
        ASSERT_TRUE(calibtest::fillModel(f, model));
        // The rig has two cameras, so index 7 points past the end of the list. The run has to
        // notice this before it uses the index, return false and log the reason.
        model.setCameraIndex(calibtest::kImageNames[1], 7);
        model.setupCalibScheme_SfM(0, 0);
        FLAGS_pass_count = 1;
        EXPECT_FALSE(model.refineCameras_SfM());
        EXPECT_TRUE(logged(capture, "calibration stopped"));
    }
}

// Bounds are given as factors of the current value. For -100 the factors 0.998 and 1.002 give
// -99.8 and -100.2, so the products have to be swapped or the lower bound would lie above the
// upper one. For 0 both products are 0, which would pin the value, so no bounds are set.
TEST(FBCalibrationRefine, BoundsAreOrderedForAnySign)
{
    struct Case {
        double value, lo, hi;
        bool bounded;
    };
    for (const Case c :
        { Case { 100, 99.8, 100.2, true }, Case { -100, -100.2, -99.8, true }, Case { 0, 0, 0, false } }) {
        ceres::Problem problem;
        double block[2] = { c.value, 1 };
        problem.AddParameterBlock(block, 2);
        // Only component 0 of the two-element block is bounded, and the value is read from the
        // block at the time of the call.
        detail::setBounds(problem, block, 0, 0.998, 1.002);
        if (c.bounded) {
            EXPECT_NEAR(problem.GetParameterLowerBound(block, 0), c.lo, 1e-9);
            EXPECT_NEAR(problem.GetParameterUpperBound(block, 0), c.hi, 1e-9);
        } else {
            // Ceres reports a bound that was not set as the largest double with the matching sign,
            // about 1.8e308, so the limit of 1e300 recognises it.
            EXPECT_LT(problem.GetParameterLowerBound(block, 0), -1e300);
            EXPECT_GT(problem.GetParameterUpperBound(block, 0), 1e300);
        }
    }
}

// Returning false tells Ceres that the residual cannot be evaluated. As this already happens at
// the starting point, the solve cannot begin and ends as a failure.
struct FailingCost {
    bool operator()(const double* x, double* r) const
    {
        r[0] = x[0];
        return false;
    }
};

// The counterpart that works: the residual x - 3 is zero at x = 3, so the solver has one clear
// answer.
struct LineCost {
    bool operator()(const double* x, double* r) const
    {
        r[0] = x[0] - 3;
        return true;
    }
};

TEST(FBCalibrationRefine, SolveReportsFailure)
{
    LoggerCapture capture;
    double x = 1;
    {
        ceres::Problem problem;
        // The problem takes ownership of the cost function, and that of the functor, so nothing is
        // deleted here. The null pointer means no loss function, that is plain squared residuals.
        problem.AddResidualBlock(
            new ceres::NumericDiffCostFunction<FailingCost, ceres::CENTRAL, 1, 1>(new FailingCost), nullptr, &x);
        EXPECT_FALSE(solveProblem(problem));
        EXPECT_TRUE(logged(capture, "bundle adjustment solve failed"));
    }
    {
        ceres::Problem problem;
        problem.AddResidualBlock(
            new ceres::NumericDiffCostFunction<LineCost, ceres::CENTRAL, 1, 1>(new LineCost), nullptr, &x);
        // Starts from the x that the failed solve left behind, and has to move it to 3.
        EXPECT_TRUE(solveProblem(problem));
        EXPECT_NEAR(x, 3, 1e-6);
    }
    EXPECT_GE(calibrationSolverThreads(), 1);
    EXPECT_LE(calibrationSolverThreads(), 16);
    // hardware_concurrency may return 0 when the number is not known, so at least 1 is assumed,
    // here and in the later test.
    EXPECT_LE(calibrationSolverThreads(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

// Only the exact text "JACOBI" selects the dense solver. Other values, including lower case and an
// empty text, fall back to the iterative one without an error.
TEST(FBCalibrationRefine, SolverSettingsFollowTheSolverOption)
{
    struct Case {
        const char* solver;
        ceres::LinearSolverType linear;
        ceres::PreconditionerType preconditioner;
    };
    for (const Case c : { Case { "JACOBI", ceres::DENSE_SCHUR, ceres::JACOBI },
             Case { "SCHUR_JACOBI", ceres::ITERATIVE_SCHUR, ceres::SCHUR_JACOBI },
             Case { "jacobi", ceres::ITERATIVE_SCHUR, ceres::SCHUR_JACOBI },
             Case { "", ceres::ITERATIVE_SCHUR, ceres::SCHUR_JACOBI } }) {
        gflags::FlagSaver saver;
        FLAGS_solver = c.solver;
        ceres::Solver::Options options;
        detail::fillSolverOptions(options);
        EXPECT_EQ(options.linear_solver_type, c.linear) << c.solver;
        EXPECT_EQ(options.preconditioner_type, c.preconditioner) << c.solver;
        EXPECT_EQ(options.max_num_iterations, 200);
        EXPECT_TRUE(options.use_inner_iterations);
        EXPECT_FALSE(options.minimizer_progress_to_stdout);
        EXPECT_EQ(options.num_threads, calibrationSolverThreads());
    }
    // Asking for more threads than the machine has is capped unless the cap is lifted.
    setCalibrationSolverThreads(64, false);
    // Without the cap the request is returned as it stands, even on a machine with fewer threads.
    EXPECT_EQ(calibrationSolverThreads(), 64);
    setCalibrationSolverThreads(64, true);
    EXPECT_LE(calibrationSolverThreads(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    // The thread count is not a flag, so the FlagSaver does not restore it. It is set back by hand
    // for the tests that run later in this process.
    setCalibrationSolverThreads(16, true);
}

TEST(FBCalibrationRefine, OneCalibrationAtATime)
{
    gflags::FlagSaver saver;
    LoggerCapture capture;
    FBCalibration model;
    model.setupCalibScheme_SfM(0, 0);
    // No cameras and no passes: the run has nothing to do and succeeds at once, so the result on
    // this thread depends only on whether the lock lets it in.
    FLAGS_pass_count = 0;
    // Held until the end of the test, so it is still taken while the other thread runs.
    CalibrationRunLock held("test");
    ASSERT_TRUE(held.owns());
    // The same thread may enter again (a front end holding the lock for its run).
    EXPECT_TRUE(model.refineCameras_SfM());
    // Starts as true, so a false below shows that the call was made and refused.
    bool other[3] = { true, true, true };
    std::thread t([&] {
        FBCalibration second;
        other[0] = second.refineCameras_SfM();
        other[1] = second.refine2Cameras_Equi();
        other[2] = second.refine2Cameras_3Lens({}, false);
    });
    // Joining while the lock is still held also shows that the refused calls return instead of
    // waiting: a call that waited for the lock would block here forever.
    t.join();
    EXPECT_FALSE(other[0]);
    EXPECT_FALSE(other[1]);
    EXPECT_FALSE(other[2]);
    EXPECT_TRUE(logged(capture, "another calibration is running"));
}

} // namespace
