/*
 * Loads a camera rig from JSON, saves it, and projects points between the pixel, sensor, camera
 * and rig frames. The constructor reading a rig entry throws on bad data; loadRig catches this and
 * returns an empty list, so a caller gets the whole rig or nothing. rigToPixel chains rigToCamera,
 * cameraToSensor and sensorToPixel, and pixelToRig runs the inverse steps. Both directions rely on
 * rotation being orthonormal, which setRotation enforces. fovLimit holds a signed squared cosine,
 * so the view test needs no square root.
 */
#include "ve_cv_core/camera/calibration_camera.h"

#include "base/velog.h"
#include "ve_common/std_utils/filestream.h"

#include <Eigen/Geometry>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace velmor {
namespace surround360 {
namespace {

constexpr const char* kModule = "velmor::surround360::Camera";
// A rig file is a few kilobytes; the limit the other rig files have.
constexpr std::streamoff kMaxRigFileBytes = 64 << 20;

[[noreturn]] void failAssert(const char* expr, const char* func, int line)
{
    cv::error(cv::Error::StsAssert, expr, func, __FILE__, line);
    throw std::logic_error(expr); // not reached: cv::error throws
}

// Throws when the key is missing, the list is short or an entry is no number. Entries past the
// first N are ignored, so four numbers still load as a three-number vector.
template <int N> Eigen::Matrix<double, N, 1> readVector(const nlohmann::json& json, const char* key)
{
    const nlohmann::json& a = json.at(key);
    if (!a.is_array())
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not an array", &a);
    if (a.size() < static_cast<size_t>(N))
        throw std::out_of_range(std::string("\"") + key + "\" holds fewer than " + std::to_string(N) + " numbers");
    Eigen::Matrix<double, N, 1> v;
    for (int i = 0; i < N; ++i)
        v[i] = a.at(static_cast<size_t>(i)).get<double>();
    return v;
}

template <typename V> nlohmann::json toArray(const V& v)
{
    nlohmann::json a = nlohmann::json::array();
    for (int i = 0; i < v.size(); ++i)
        a.push_back(v[i]);
    return a;
}

Camera::Type parseType(const std::string& text)
{
    if (text == "FTHETA")
        return Camera::Type::FTHETA;
    if (text != "RECTILINEAR")
        failAssert("type == Type::RECTILINEAR", "Camera", __LINE__);
    return Camera::Type::RECTILINEAR;
}

} // namespace

Camera::Camera(Type type_, const Vector2& resolution_, const Vector2& focal_)
    : type(type_)
    , origin(Vector3::Zero())
    , rotation(Matrix3::Identity())
    , resolution(resolution_)
    , principal(resolution_ / 2)
    , distortion(Eigen::Vector4d::Zero())
    , focal(focal_)
    , fovLimit(0)
{
    setDefaultFov();
}

Camera::Camera(const nlohmann::json& json)
    : type(parseType(json.at("type").get<std::string>()))
    , origin(readVector<3>(json, "origin"))
    , rotation(Matrix3::Identity())
    , resolution(Vector2::Zero())
    , principal(Vector2::Zero())
    , distortion(Eigen::Vector4d::Zero())
    , focal(Vector2::Zero())
    , fovLimit(0)
{
    const Vector3 fwd = readVector<3>(json, "forward");
    const Vector3 upv = readVector<3>(json, "up");
    const Vector3 rgt = readVector<3>(json, "right");
    setRotation(fwd, upv, rgt);
    resolution = readVector<2>(json, "resolution");
    // Must follow the read of resolution, since the default is the image centre: 1920 x 1080 gives
    // (960, 540).
    principal = json.contains("principal") ? readVector<2>(json, "principal") : Vector2(resolution / 2);
    if (json.contains("distortion"))
        distortion = readVector<4>(json, "distortion");
    if (json.contains("fov"))
        setFov(json.at("fov").get<double>());
    else
        setDefaultFov();
    focal = readVector<2>(json, "focal");
    id = json.at("id").get<std::string>();
    if (json.contains("group"))
        group = json.at("group").get<std::string>();
}

nlohmann::json Camera::serialize() const
{
    nlohmann::json j = nlohmann::json::object();
    j["version"] = 1;
    j["type"] = type == Type::FTHETA ? "FTHETA" : "RECTILINEAR";
    j["origin"] = toArray(origin);
    j["forward"] = toArray(forward());
    j["up"] = toArray(up());
    j["right"] = toArray(right());
    j["resolution"] = toArray(resolution);
    j["principal"] = toArray(principal);
    if (distortion.cwiseAbs().maxCoeff() > 1e-12)
        j["distortion"] = toArray(distortion);
    // Leaving the default out keeps it exact. A RECTILINEAR limit of 0 written as an angle would
    // be pi/2, whose cosine in double is about 6e-17, so the limit read back would not equal 0 and
    // isDefaultFov would return false.
    if (!isDefaultFov())
        j["fov"] = getFov();
    j["focal"] = toArray(focal);
    j["id"] = id;
    if (!group.empty())
        j["group"] = group;
    return j;
}

void Camera::setRotation(const Vector3& fwd, const Vector3& upv, const Vector3& rgt)
{
    // With right (1, 0, 0), up (0, 1, 0) and forward (0, 0, -1), right x up is (0, 0, 1) and the
    // product is -1; a mirrored frame gives +1. The negated comparison also refuses NaN.
    if (!(rgt.cross(upv).dot(fwd) < 0))
        failAssert("right.cross(up).dot(forward) < 0", "setRotation", __LINE__);
    rotation.row(0) = rgt.transpose();
    rotation.row(1) = upv.transpose();
    rotation.row(2) = -fwd.transpose();
    const double tol = 0.001;
    if (!rotation.isUnitary(tol))
        failAssert("rotation.isUnitary(tol)", "setRotation", __LINE__);
    // Axes read from a file are rounded and pass with small errors. Going through a unit
    // quaternion turns them into a true rotation, which lets the transpose serve as the inverse in
    // pixelToRig.
    rotation = Eigen::AngleAxisd(Eigen::Quaterniond(rotation).normalized()).toRotationMatrix();
}

void Camera::setRotation(const Vector3& fwd, const Vector3& upv)
{
    setRotation(fwd, upv, fwd.cross(upv));
}

void Camera::setRotation(const Vector3& v)
{
    const double angle = v.norm();
    // A zero vector has no direction, and dividing by its length would give NaN; with angle 0 the
    // X axis yields the identity.
    const Vector3 axis = angle == 0 ? Vector3::UnitX() : Vector3(v / angle);
    rotation = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
}

Camera::Vector3 Camera::getRotation() const
{
    const Eigen::AngleAxisd aa { Eigen::Quaterniond(rotation) };
    return aa.angle() * aa.axis();
}

double Camera::defaultFovLimit() const
{
    switch (type) {
    case Type::FTHETA:
        return -1;
    case Type::RECTILINEAR:
        return 0;
    }
    failAssert("type == Type::RECTILINEAR", "setDefaultFov", __LINE__);
}

void Camera::setDefaultFov()
{
    fovLimit = defaultFovLimit();
}

bool Camera::isDefaultFov() const
{
    return fovLimit == defaultFovLimit();
}

// The angle runs from the optical axis to the edge of the view. Keeping the sign while squaring
// preserves the order of angles from 0 to pi: 60 degrees gives 0.25, 120 degrees gives -0.25.
void Camera::setFov(double radians)
{
    const double c = std::cos(radians);
    fovLimit = c * std::fabs(c);
}

// Undoes setFov: -0.25 gives s = -1 and acos(-0.5), 120 degrees again.
double Camera::getFov() const
{
    const double s = fovLimit < 0 ? -1.0 : 1.0;
    return std::acos(s * std::sqrt(std::fabs(fovLimit)));
}

void Camera::setScalarFocal(double f)
{
    focal = Vector2(f, -f);
}

double Camera::getScalarFocal() const
{
    if (!(focal.x() == -focal.y()))
        failAssert("focal.x() == -focal.y()", "getScalarFocal", __LINE__);
    return focal.x();
}

std::vector<Camera> Camera::loadRig(const std::string& path)
{
    nlohmann::json doc;
    {
        // Only a regular file is read, opened without waiting and checked as
        // opened (a named pipe would block the open for good), and only one
        // of a rig file's size.
        const auto in = velmor::FileStream::getInputFileStream(path);
        std::string text;
        bool ok = false;
        if (in) {
            in->seekg(0, std::ios::end);
            const std::streamoff size = in->tellg();
            in->seekg(0, std::ios::beg);
            ok = size >= 0 && size <= kMaxRigFileBytes;
            if (!ok)
                logE(kModule, __FUNCTION__, __LINE__, "%s is not a rig file (size %lld)", path.c_str(),
                    static_cast<long long>(size));
            if (ok) {
                text.resize(static_cast<size_t>(size));
                ok = size == 0 || static_cast<bool>(in->read(&text[0], size));
            }
        }
        if (ok) {
            // With exceptions off, a syntax error yields a discarded value. An empty file gets
            // this far and is refused here.
            doc = nlohmann::json::parse(text, nullptr, false);
            ok = !doc.is_discarded();
        }
        if (!ok) {
            std::printf("could not read JSON file: %s", path.c_str());
            std::fflush(stdout);
            logE(kModule, __FUNCTION__, __LINE__, "could not read JSON file: %s", path.c_str());
            return {};
        }
    }
    std::vector<Camera> cameras;
    if (!doc.is_object()) {
        logE(kModule, __FUNCTION__, __LINE__, "rig file %s: the top level is no object; no cameras", path.c_str());
        return cameras;
    }
    auto it = doc.find("cameras");
    if (it == doc.end() || it->is_null())
        return cameras;
    // A camera of the wrong shape (a missing or mistyped member, a short
    // list, axes that are no right-handed frame, an unknown type) makes the
    // whole rig unusable: no cameras, and the reason in the log.
    try {
        for (const auto& cam : *it)
            cameras.emplace_back(cam);
    } catch (const cv::Exception& e) {
        // cv::Exception derives from std::exception, so its handler has to come first. The number
        // of cameras already built is the zero-based index of the refused one.
        logE(kModule, __FUNCTION__, __LINE__, "rig file %s: camera %zu refused: %s", path.c_str(), cameras.size(),
            e.err.c_str());
        return {};
    } catch (const std::exception& e) {
        logE(kModule, __FUNCTION__, __LINE__, "rig file %s: camera %zu refused: %s", path.c_str(), cameras.size(),
            e.what());
        return {};
    }
    return cameras;
}

void Camera::saveRig(const std::string& path, const std::vector<Camera>& cameras)
{
    nlohmann::json doc = nlohmann::json::object();
    doc["cameras"] = nlohmann::json::array();
    for (const auto& c : cameras)
        doc["cameras"].push_back(c.serialize());
    const auto out = velmor::FileStream::getOutputFileStream(path);
    if (!out) {
        logE(kModule, __FUNCTION__, __LINE__, "cannot open %s for writing", path.c_str());
        return;
    }
    *out << doc.dump(4) << "\n";
    std::string why;
    if (!velmor::FileStream::finish(out, &why))
        logE(kModule, __FUNCTION__, __LINE__, "writing %s failed: %s", path.c_str(), why.c_str());
}

namespace {

constexpr double kDistortionPresent = 1e-12;
constexpr double kUndistortTolerance = 1e-6;
constexpr double kUndistortStep = 1e-6;
constexpr int kUndistortIterations = 10;

// r · D(r²) with D(u) = 1 + d0 u + d1 u² + d2 u³ + d3 u⁴.
double distortRadius(const Eigen::Vector4d& d, double r)
{
    // With d0 = 0.1 and the rest zero, r = 0.5 gives u = 0.25 and 0.5 · 1.025 = 0.5125.
    const double u = r * r;
    return r * (1 + u * (d[0] + u * (d[1] + u * (d[2] + u * d[3]))));
}

double distortFactor(const Eigen::Vector4d& d, double u)
{
    return 1 + u * (d[0] + u * (d[1] + u * (d[2] + u * d[3])));
}

bool hasDistortion(const Eigen::Vector4d& d)
{
    for (int i = 0; i < 4; ++i)
        if (std::fabs(d[i]) > kDistortionPresent)
            return true;
    return false;
}

} // namespace

// With principal (960, 540) and focal (800, -800), pixel (1360, 140) becomes (0.5, 0.5): the
// negative y focal makes sensor y grow as pixel y falls.
Camera::Vector2 Camera::pixelToSensor(const Vector2& pixel) const
{
    return (pixel - principal).cwiseQuotient(focal);
}

Camera::Vector2 Camera::sensorToPixel(const Vector2& sensor) const
{
    return sensor.cwiseProduct(focal) + principal;
}

Camera::Vector3 Camera::sensorToCamera(const Vector2& sensor) const
{
    const double r = sensor.norm();
    if (r == 0)
        return Vector3(0, 0, -1);
    double t = r;
    if (hasDistortion(distortion)) {
        // Newton's method on t · D(t²) = r with a forward-difference slope.
        for (int i = 0; i < kUndistortIterations; ++i) {
            // For d0 = 0.1 and r = 0.5125 the first step goes from t = 0.5125 to about 0.500022,
            // the next to about 0.5. After the last iteration t is used even if the tolerance was
            // not met.
            const double g = distortRadius(distortion, t);
            if (std::fabs(g - r) < kUndistortTolerance)
                break;
            const double slope = (distortRadius(distortion, t + kUndistortStep) - g) / kUndistortStep;
            t -= (g - r) / slope;
        }
    }
    double theta = 0;
    switch (type) {
    case Type::FTHETA:
        theta = t;
        break;
    case Type::RECTILINEAR:
        theta = std::atan(t);
        break;
    default:
        failAssert("type == Type::RECTILINEAR", "sensorToCamera", __LINE__);
    }
    const double s = std::sin(theta) / r;
    return Vector3(sensor.x() * s, sensor.y() * s, -std::cos(theta));
}

Camera::Vector2 Camera::cameraToSensor(const Vector3& v) const
{
    switch (type) {
    case Type::RECTILINEAR: {
        // Dividing by -z makes a point behind the camera land mirrored: (1, 0, 1) gives (-1, 0),
        // the same as (-1, 0, -1). This is why sees asks isInsideFov first.
        const Vector2 q = Vector2(v.x(), v.y()) / -v.z();
        return q * distortFactor(distortion, q.squaredNorm());
    }
    case Type::FTHETA: {
        const double rho = std::hypot(v.x(), v.y());
        // atan2 covers 0 to pi here, so directions past 90 degrees keep distinct angles. Without
        // distortion (1, 0, -1) gives theta = pi/4 and the sensor point (0.785, 0).
        const double theta = std::atan2(rho, -v.z());
        if (rho == 0) {
            // On the axis: the principal point in front, no finite position behind.
            const double q = v.z() < 0 ? 0.0 : std::numeric_limits<double>::quiet_NaN();
            return Vector2(q, q);
        }
        return Vector2(v.x(), v.y()) * (distortFactor(distortion, theta * theta) * theta / rho);
    }
    }
    failAssert("type == Type::RECTILINEAR", "cameraToSensor", __LINE__);
}

Camera::Vector3 Camera::rigToCamera(const Vector3& rig) const
{
    return rotation * (rig - origin);
}

Camera::Vector3 Camera::pixelToRig(const Vector2& pixel, double distance) const
{
    // The ray has unit length, so distance is measured along the ray from the camera centre and
    // not as depth along the axis.
    return origin + distance * (rotation.transpose() * sensorToCamera(pixelToSensor(pixel)));
}

Camera::Vector2 Camera::rigToPixel(const Vector3& rig) const
{
    return sensorToPixel(cameraToSensor(rigToCamera(rig)));
}

bool Camera::isInsideImage(const Vector2& p) const
{
    return std::isfinite(p.x()) && std::isfinite(p.y()) && p.x() >= 0 && p.x() < resolution.x() && p.y() >= 0
        && p.y() < resolution.y();
}

bool Camera::isInsideFov(const Vector3& rig) const
{
    // Needs its own case: the strict comparison at the end would refuse a point straight behind,
    // where both sides equal -|v|², and the camera centre itself.
    if (fovLimit == -1)
        return true;
    const Vector3 v = rig - origin;
    const double z = rotation.row(2).dot(v);
    if (fovLimit == 0)
        return z < 0;
    // The cosine of the angle to the axis is -z / |v|, and the right side is its signed square
    // times |v|². With limit 0.25 (60 degrees) and a point at x = 4, z = -3 in the camera frame,
    // 6.25 < 9 holds: it lies at about 53 degrees, inside.
    return fovLimit * v.squaredNorm() < -z * std::fabs(z);
}

bool Camera::sees(const Vector3& rig) const
{
    return isInsideFov(rig) && isInsideImage(rigToPixel(rig));
}

// Positive when b lies counter-clockwise from a with y up, as (1, 0) and (0, 1) give 1; 0 when
// they are parallel.
double cross2(const Camera::Vector2& a, const Camera::Vector2& b)
{
    return a.x() * b.y() - a.y() * b.x();
}

Camera::Vector3 midpoint(const Ray& a, const Ray& b, bool forwardOnly)
{
    const Camera::Vector3& da = a.direction;
    const Camera::Vector3& db = b.direction;
    const Camera::Vector3 w = a.origin - b.origin;
    // s and t count in lengths of the direction vectors, which need not be unit. Rays from (0, 0,
    // 0) along x and from (1, -1, 2) along y give d = -1, e = 1, s = t = 1 and the midpoint (1, 0,
    // 1).
    const double p = da.dot(da), q = da.dot(db), r = db.dot(db), d = da.dot(w), e = db.dot(w);
    const double den = p * r - q * q;
    double s = (q * e - r * d) / den;
    double t = (p * e - q * d) / den;
    const double kFar = 1e6;
    if (!std::isfinite(s) || !std::isfinite(t))
        s = t = kFar;
    if (forwardOnly && (s < 0 || t < 0))
        s = t = kFar;
    return (a.origin + s * da + b.origin + t * db) / 2;
}

} // namespace surround360
} // namespace velmor
