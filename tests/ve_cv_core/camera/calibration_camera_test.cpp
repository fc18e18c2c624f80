#include "ve_cv_core/camera/calibration_camera.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <QTemporaryDir>

#include <cmath>
#include <fstream>

using velmor::surround360::Camera;
using V2 = Camera::Vector2;
using V3 = Camera::Vector3;

namespace {

void expectAssert(const std::function<void()>& f, const std::string& expr)
{
    try {
        f();
        ADD_FAILURE() << "no exception for " << expr;
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_NE(e.err.find(expr), std::string::npos) << e.err;
    }
}

TEST(CalibrationCamera, RotationFromDirections)
{
    Camera c(Camera::Type::FTHETA, V2(100, 50), V2(30, -30));
    EXPECT_EQ(c.principal, V2(50, 25));
    c.setRotation(V3(0, 0, 1), V3(0, 1, 0));
    EXPECT_TRUE(c.rotation.row(0).isApprox(Eigen::RowVector3d(-1, 0, 0)));
    EXPECT_TRUE(c.rotation.row(1).isApprox(Eigen::RowVector3d(0, 1, 0)));
    EXPECT_TRUE(c.rotation.row(2).isApprox(Eigen::RowVector3d(0, 0, -1)));
    const V3 rv = c.getRotation();
    EXPECT_NEAR(rv.x(), 0, 1e-12);
    EXPECT_NEAR(std::fabs(rv.y()), M_PI, 1e-12);
    EXPECT_NEAR(rv.z(), 0, 1e-12);

    const Eigen::Matrix3d before = c.rotation;
    expectAssert([&] { c.setRotation(V3(0, 0, 1), V3(0, 1, 0), V3(1, 0, 0)); }, "right.cross(up).dot(forward) < 0");
    EXPECT_EQ(c.rotation, before); // unchanged

    // Up tilted by 0.0004 rad towards forward still passes; the result is orthonormal.
    const double a = 0.0004;
    c.setRotation(V3(0, 0, 1), V3(0, std::cos(a), std::sin(a)), V3(-1, 0, 0));
    EXPECT_TRUE((c.rotation * c.rotation.transpose()).isIdentity(1e-12));
    // A tilt of 0.1 rad is refused.
    expectAssert([&] { c.setRotation(V3(0, 0, 1), V3(0, std::cos(0.1), std::sin(0.1)), V3(-1, 0, 0)); },
        "rotation.isUnitary(tol)");

    // Rotation vectors round trip.
    for (const V3& v : { V3(0.1, -0.2, 0.3), V3(0, 0, 0), V3(0, 2.5, 0) }) {
        c.setRotation(v);
        EXPECT_TRUE(c.getRotation().isApprox(v, 1e-9) || (v.norm() == 0 && c.getRotation().norm() < 1e-12));
    }
}

TEST(CalibrationCamera, FieldOfViewAndFocal)
{
    Camera f(Camera::Type::FTHETA, V2(10, 10), V2(1, -1));
    EXPECT_TRUE(f.isDefaultFov());
    EXPECT_NEAR(f.getFov(), M_PI, 1e-12);
    Camera r(Camera::Type::RECTILINEAR, V2(10, 10), V2(1, -1));
    EXPECT_NEAR(r.getFov(), M_PI / 2, 1e-12);
    for (double fov : { 1.2, 2.0, 0.0 }) {
        f.setFov(fov);
        EXPECT_NEAR(f.getFov(), fov, 1e-7) << fov;
    }
    EXPECT_FALSE(f.isDefaultFov());
    f.setScalarFocal(500);
    EXPECT_EQ(f.getScalarFocal(), 500);
    f.focal = V2(500, 500);
    expectAssert([&] { (void)f.getScalarFocal(); }, "focal.x() == -focal.y()");
}

TEST(CalibrationCamera, SerializeOmitsDefaultsAndRigRoundTrips)
{
    Camera c(Camera::Type::FTHETA, V2(2880, 2880), V2(800.125, -800.125));
    c.distortion = Eigen::Vector4d(1e-13, 0, 0, 0);
    c.id = "cam0";
    const nlohmann::json j = c.serialize();
    EXPECT_FALSE(j.contains("distortion"));
    EXPECT_FALSE(j.contains("fov"));
    EXPECT_FALSE(j.contains("group"));
    EXPECT_EQ(j.at("version"), 1);

    Camera d(Camera::Type::RECTILINEAR, V2(640, 480), V2(300, -300));
    d.origin = V3(0.1, -0.2, 1.0 / 3.0);
    d.setRotation(V3(0.1, -0.3, 0.7));
    d.distortion = Eigen::Vector4d(1e-5, -2e-7, 0, 3.3e-9);
    d.setFov(1.1);
    d.principal = V2(320.25, 241.5);
    d.id = "cam1";
    d.group = "top";

    QTemporaryDir dir;
    const std::string path = dir.filePath("rig.json").toStdString();
    Camera::saveRig(path, { c, d });
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("\n    \"cameras\""), std::string::npos); // four spaces per level
    EXPECT_LT(text.find("\"focal\""), text.find("\"forward\"")); // keys in alphabetical order

    const std::vector<Camera> back = Camera::loadRig(path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].id, "cam0");
    EXPECT_TRUE(back[0].isDefaultFov());
    EXPECT_EQ(back[0].distortion, Eigen::Vector4d::Zero());
    EXPECT_EQ(back[1].type, Camera::Type::RECTILINEAR);
    EXPECT_EQ(back[1].origin, d.origin); // numbers read back exactly
    EXPECT_EQ(back[1].distortion, d.distortion);
    EXPECT_EQ(back[1].principal, d.principal);
    EXPECT_EQ(back[1].focal, d.focal);
    EXPECT_NEAR(back[1].getFov(), 1.1, 1e-12);
    EXPECT_EQ(back[1].group, "top");
    EXPECT_TRUE(back[1].rotation.isApprox(d.rotation, 1e-12));
}

TEST(CalibrationCamera, BadRigFiles)
{
    QTemporaryDir dir;
    EXPECT_TRUE(Camera::loadRig(dir.filePath("missing.json").toStdString()).empty());
    auto write = [&](const char* name, const std::string& text) {
        const std::string p = dir.filePath(name).toStdString();
        std::ofstream(p) << text;
        return p;
    };
    EXPECT_TRUE(Camera::loadRig(write("bad.json", "{\"cameras\": [")).empty());
    EXPECT_TRUE(Camera::loadRig(write("comment.json", "// x\n{}")).empty());
    EXPECT_TRUE(Camera::loadRig(write("none.json", "{}")).empty());
    EXPECT_TRUE(Camera::loadRig(write("null.json", "{\"cameras\": null}")).empty());

    nlohmann::json good = Camera(Camera::Type::FTHETA, V2(10, 10), V2(5, -5)).serialize();
    good["id"] = "a";
    nlohmann::json shortArray = good;
    shortArray["origin"] = { 1, 2 };
    EXPECT_THROW(Camera { shortArray }, std::out_of_range);
    nlohmann::json missing = good;
    missing.erase("focal");
    EXPECT_THROW(Camera { missing }, nlohmann::json::exception);
    nlohmann::json wrongKind = good;
    wrongKind["up"] = "up";
    EXPECT_THROW(Camera { wrongKind }, nlohmann::json::exception);
    nlohmann::json badType = good;
    badType["type"] = "fisheye";
    expectAssert([&] { Camera c { badType }; }, "type == Type::RECTILINEAR");
}

// Well-formed JSON of the wrong shape is a rig without cameras, never an
// exception out of the reader: each case logs why, names the file, and a
// good camera before the bad one is not kept.
TEST(CalibrationCamera, RigFilesOfTheWrongShapeGiveNoCamerasAndSayWhy)
{
    QTemporaryDir dir;
    nlohmann::json good = Camera(Camera::Type::FTHETA, V2(10, 10), V2(5, -5)).serialize();
    good["id"] = "a";
    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json camera = good;
        camera[key] = std::move(value);
        return camera;
    };
    auto rig = [&](const nlohmann::json& bad) {
        return nlohmann::json { { "cameras", nlohmann::json::array({ good, bad }) } }.dump();
    };
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        // forward x up points along right: a left-handed frame
        { "left-handed axes", rig(with("right", { -1, 0, 0 })), "right.cross(up).dot(forward) < 0" },
        { "axes not unit", rig(with("forward", { 0, 0, -3 })), "rotation.isUnitary(tol)" },
        { "short distortion list", rig(with("distortion", { 0.1, 0.2 })), "holds fewer than 4 numbers" },
        { "unknown lens type", rig(with("type", "fisheye")), "type == Type::RECTILINEAR" },
        { "focal of text", rig(with("focal", "long")), "is not an array" },
        { "cameras a number", R"({"cameras": 5})", "refused" },
        { "top level an array", "[1, 2]", "the top level is no object" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath(QString::fromLatin1(c.name) + ".json").toStdString();
        std::ofstream(path) << c.text;
        LoggerCapture log;
        std::vector<Camera> cameras { Camera(Camera::Type::RECTILINEAR, V2(2, 2), V2(1, -1)) };
        EXPECT_NO_THROW(cameras = Camera::loadRig(path));
        EXPECT_TRUE(cameras.empty());
        const auto records = log.take();
        EXPECT_EQ(countLogLines(records, "", path), 1u);
        EXPECT_EQ(countLogLines(records, "", c.reason), 1u);
    }
    // The good camera alone still reads.
    const std::string path = dir.filePath("good.json").toStdString();
    std::ofstream(path) << nlohmann::json { { "cameras", nlohmann::json::array({ good }) } }.dump();
    EXPECT_EQ(Camera::loadRig(path).size(), 1u);
}

TEST(CalibrationCamera, Midpoint)
{
    using velmor::surround360::midpoint;
    using velmor::surround360::Ray;
    EXPECT_EQ(velmor::surround360::cross2(V2(1, 2), V2(3, 4)), -2);
    // Two crossing rays meet at (1, 0, 0).
    const V3 m = midpoint(Ray { V3(0, 0, 0), V3(1, 0, 0) }, Ray { V3(1, -1, 0), V3(0, 2, 0) }, true);
    EXPECT_TRUE(m.isApprox(V3(1, 0, 0)));
    // Parallel rays: both parameters become 10^6.
    const V3 p = midpoint(Ray { V3(0, 0, 0), V3(0, 0, 1) }, Ray { V3(1, 0, 0), V3(0, 0, 1) }, false);
    EXPECT_TRUE(p.isApprox(V3(0.5, 0, 1e6)));
    // Closest points behind an origin with forwardOnly: the same far midpoint.
    const V3 b = midpoint(Ray { V3(0, 0, 0), V3(0, 0, 1) }, Ray { V3(1, 0, -5), V3(-1, 0, 0) }, true);
    EXPECT_TRUE(b.isApprox(V3(-0.5e6 + 0.5, 0, 0.5e6 - 2.5)));
}

} // namespace

// ------------------------------------------------------------ projection

namespace {

Camera tiltedCamera(Camera::Type type, const Eigen::Vector4d& distortion)
{
    Camera c(type, V2(1200, 1000), V2(380, -380));
    c.principal = V2(611.5, 497.25);
    c.origin = V3(0.3, -0.2, 0.1);
    c.setRotation(V3(0.1, -0.2, 0.3));
    c.distortion = distortion;
    return c;
}

} // namespace

TEST(CalibrationCameraProjection, PixelToRigToPixelRoundTrips)
{
    struct Case {
        const char* name;
        Camera::Type type;
        Eigen::Vector4d distortion;
    };
    const Case cases[] = {
        { "fisheye", Camera::Type::FTHETA, Eigen::Vector4d::Zero() },
        { "fisheye, distorted", Camera::Type::FTHETA, Eigen::Vector4d(-0.02, 0.004, -0.0005, 0.00002) },
        { "rectilinear", Camera::Type::RECTILINEAR, Eigen::Vector4d::Zero() },
        { "rectilinear, distorted", Camera::Type::RECTILINEAR, Eigen::Vector4d(0.05, -0.01, 0, 0) },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Camera c = tiltedCamera(k.type, k.distortion);
        for (double x : { 0.0, 100.0, 611.5, 900.0, 1199.0 })
            for (double y : { 0.0, 250.0, 497.25, 999.0 }) {
                const V2 pixel(x, y);
                for (double distance : { 2.0, 1000.0 }) {
                    const V3 rig = c.pixelToRig(pixel, distance);
                    EXPECT_NEAR((rig - c.origin).norm(), distance, 1e-9 * distance);
                    const V2 back = c.rigToPixel(rig);
                    // Undistortion stops within 1e-6 of the sensor radius,
                    // that is within a few thousandths of a pixel here.
                    const double tol = k.distortion.isZero() ? 1e-7 : 2e-6 * c.getScalarFocal();
                    EXPECT_NEAR(back.x(), x, tol);
                    EXPECT_NEAR(back.y(), y, tol);
                }
            }
    }
}

TEST(CalibrationCameraProjection, FramesAndConventions)
{
    for (auto type : { Camera::Type::FTHETA, Camera::Type::RECTILINEAR }) {
        Camera c(type, V2(100, 80), V2(50, -50));
        // The principal point is the centre of the view; the camera looks along -z.
        EXPECT_EQ(c.sensorToCamera(V2(0, 0)), V3(0, 0, -1));
        EXPECT_EQ(c.pixelToSensor(c.principal), V2(0, 0));
        // Sensor y points up: a pixel above the principal point has positive y.
        EXPECT_GT(c.sensorToCamera(c.pixelToSensor(V2(50, 10))).y(), 0);
        EXPECT_EQ(c.sensorToPixel(c.pixelToSensor(V2(7, 9))), V2(7, 9));
    }
    // Equidistant fisheye: a ray at angle a from the axis lands f·a from the principal point.
    Camera f(Camera::Type::FTHETA, V2(1000, 1000), V2(300, -300));
    const double a = 1.3;
    const V2 s = f.cameraToSensor(V3(std::sin(a), 0, -std::cos(a)));
    EXPECT_NEAR(s.x(), a, 1e-12);
    EXPECT_NEAR(f.sensorToPixel(s).x(), 500 + 300 * a, 1e-9);
    // Directions behind the fisheye get angles beyond pi/2.
    EXPECT_NEAR(f.cameraToSensor(V3(1, 0, 1)).x(), 3 * M_PI / 4, 1e-12);
    // On the axis: the principal point in front, nothing finite straight behind.
    EXPECT_EQ(f.cameraToSensor(V3(0, 0, -2)), V2(0, 0));
    EXPECT_FALSE(f.isInsideImage(f.sensorToPixel(f.cameraToSensor(V3(0, 0, 2)))));
    // Rectilinear: tangent of the angle; no front test (a point behind projects mirrored).
    Camera r(Camera::Type::RECTILINEAR, V2(1000, 1000), V2(300, -300));
    EXPECT_NEAR(r.cameraToSensor(V3(1, 0, -2)).x(), 0.5, 1e-12);
    EXPECT_NEAR(r.cameraToSensor(V3(1, 0, 2)).x(), -0.5, 1e-12);
}

TEST(CalibrationCameraProjection, SensorRoundTripWithoutDistortion)
{
    Camera f(Camera::Type::FTHETA, V2(10, 10), V2(1, -1));
    Camera r(Camera::Type::RECTILINEAR, V2(10, 10), V2(1, -1));
    for (const V2& s : { V2(0.2, 0.1), V2(-1.5, 2.0), V2(0, 3.1), V2(-2.2, -2.0) }) {
        EXPECT_TRUE(f.cameraToSensor(f.sensorToCamera(s)).isApprox(s, 1e-12)) << s.transpose();
    }
    for (const V2& s : { V2(0.2, 0.1), V2(-7.5, 2.0), V2(40, -30) })
        EXPECT_TRUE(r.cameraToSensor(r.sensorToCamera(s)).isApprox(s, 1e-9)) << s.transpose();
}

TEST(CalibrationCameraProjection, UndistortionStopsAfterTenNewtonSteps)
{
    // A polynomial with no root near the start: Newton stops after ten steps
    // and the last estimate is used, without hanging or throwing.
    Camera c(Camera::Type::FTHETA, V2(10, 10), V2(1, -1));
    c.distortion = Eigen::Vector4d(-1.0, 0, 0, 0); // t(1 - t²) never reaches 5
    const V3 ray = c.sensorToCamera(V2(5, 0));
    EXPECT_TRUE(ray.allFinite());
    EXPECT_NEAR(ray.norm(), 1, 1e-12);
    // Coefficients below 1e-12 count as none: t = r exactly.
    c.distortion = Eigen::Vector4d(1e-13, -1e-13, 0, 0);
    EXPECT_NEAR(c.sensorToCamera(V2(0.5, 0)).x(), std::sin(0.5), 1e-15);
}

TEST(CalibrationCameraProjection, FieldOfViewAndImageTests)
{
    Camera f(Camera::Type::FTHETA, V2(100, 100), V2(10, -10));
    // Default fisheye: no angular limit, even straight behind.
    EXPECT_TRUE(f.isInsideFov(V3(0, 0, 5)));
    f.setFov(M_PI / 3); // 60 degrees from the axis
    struct Case {
        double angleDeg;
        bool inside;
    };
    for (const Case k : { Case { 0, true }, Case { 59.9, true }, Case { 60.1, false }, Case { 120, false } }) {
        const double a = k.angleDeg * M_PI / 180;
        EXPECT_EQ(f.isInsideFov(V3(std::sin(a), 0, -std::cos(a)) * 7), k.inside) << k.angleDeg;
    }
    f.setFov(100 * M_PI / 180); // wider than a half-space
    EXPECT_TRUE(f.isInsideFov(V3(1, 0, 0.1)));
    EXPECT_FALSE(f.isInsideFov(V3(1, 0, 0.3)));

    Camera r(Camera::Type::RECTILINEAR, V2(100, 100), V2(10, -10));
    EXPECT_TRUE(r.isInsideFov(V3(5, 5, -0.01)));
    EXPECT_FALSE(r.isInsideFov(V3(0, 0, 0)));
    EXPECT_FALSE(r.isInsideFov(V3(0, 0, 1)));

    EXPECT_TRUE(r.isInsideImage(V2(0, 0)));
    EXPECT_TRUE(r.isInsideImage(V2(99.999, 99.999)));
    EXPECT_FALSE(r.isInsideImage(V2(100, 50)));
    EXPECT_FALSE(r.isInsideImage(V2(50, -0.001)));
    EXPECT_FALSE(r.isInsideImage(V2(NAN, 5)));
    // sees: both the field of view and the image bounds.
    EXPECT_TRUE(r.sees(V3(0.1, 0.1, -10)));
    EXPECT_FALSE(r.sees(V3(100, 0, -1))); // in front, but far outside the image
}
