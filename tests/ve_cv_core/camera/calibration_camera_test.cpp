#include "ve_cv_core/camera/calibration_camera.h"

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
    EXPECT_THROW(Camera::loadRig(write("top.json", "[1, 2]")), nlohmann::json::exception);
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
