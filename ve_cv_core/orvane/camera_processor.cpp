/*
 * Works out how far each lens sees around its rim and whether something covers it. Tables give the
 * full field of view by angle around the lens for each camera type. queryLensCoverMode samples a
 * frame near the rim and picks a mode, which the small query functions turn into focal, distortion
 * and field-of-view corrections. prepareCameraFov must run before updateCameraFov: the first
 * projects the table's rim into pixels, the second pulls those points inside the image and
 * converts them back to angles. Rigs are passed by value, so changes to a lens stay local.
 */
#include "ve_cv_core/orvane/camera_processor.h"

#include "base/velog.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/utils/geometry_helpers.h"
#include "ve_cv_core/velmor.pb.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace velmor {

namespace {

constexpr const char* kModule = "camera_processor";
constexpr double kPi = 3.14159265358979323846;
// Full field of view in degrees used when a table does not bracket the angle; the same value as
// the flat table for other camera types.
constexpr float kNoTableValue = 200.0f;

// Registers the type with Qt's meta-object system during static initialisation, so that CameraInfo
// can be carried in a QVariant or a queued signal.
const int kRegistered = qRegisterMetaType<CameraInfo>("velmor::CameraInfo");

using Table = std::vector<std::pair<float, float>>;

// Pairs of angle around the lens and full field of view, both in degrees. The angles must ascend
// from 0 to 360, because lookup searches neighbouring pairs and divides by their distance. The
// tables are static, so the returned reference stays valid.
const Table& tableOf(int cameraType)
{
    static const Table type0 = { { 0, 181 }, { 2, 181 }, { 40, 200 }, { 320, 200 }, { 358, 181 }, { 360, 181 } };
    static const Table type1
        = { { 0, 182 }, { 11.25f, 182 }, { 75, 193.2f }, { 285, 193.2f }, { 348.75f, 182 }, { 360, 182 } };
    static const Table type4 = { { 0, 189 }, { 50, 188 }, { 88, 192 }, { 123, 192 }, { 134, 198 }, { 322, 198 },
        { 335, 189 }, { 360, 189 } };
    static const Table type6 = { { 0, 190 }, { 38.25f, 190 }, { 62.5f, 194 }, { 122, 194 }, { 132, 200 }, { 328, 200 },
        { 345, 191 }, { 360, 191 } };
    static const Table type7 = { { 0, 184.8f }, { 31, 184.8f }, { 75.8f, 192.2f }, { 110.7f, 191.5f }, { 123, 200 },
        { 327.3f, 200 }, { 344.2f, 185.6f }, { 360, 185.6f } };
    static const Table type8
        = { { 0, 181.6f }, { 13.5f, 181.6f }, { 67.5f, 200 }, { 292.5f, 200 }, { 346.5f, 181.6f }, { 360, 181.6f } };
    static const Table flat = { { 0, 200 }, { 360, 200 } };
    switch (cameraType) {
    case 0:
        return type0;
    case 1:
    case 2:
        return type1;
    case 4:
        return type4;
    case 6:
        return type6;
    case 7:
        return type7;
    case 8:
        return type8;
    default:
        return flat;
    }
}

// Linear lookup; false when no pair brackets the angle.
bool lookup(const Table& table, float angle, float& fov)
{
    for (size_t i = 1; i < table.size(); ++i) {
        // Each interval includes its start and excludes its end, so 360 itself is not found and
        // fov keeps the caller's value. For type 0 at 21 degrees, between { 2, 181 } and { 40, 200
        // }, s is 19 / 38 = 0.5 and the result is 190.5.
        if (table[i - 1].first <= angle && angle < table[i].first) {
            const float s = (angle - table[i - 1].first) / (table[i].first - table[i - 1].first);
            fov = (1 - s) * table[i - 1].second + s * table[i].second;
            return true;
        }
    }
    return false;
}

// For these types the second lens reads the table backwards, at 359 - angle. Type 4 at 59 degrees
// therefore gives about 188.9 for lens 0, but 198 for lens 1, which looks up 300.
bool mirrored(int cameraType, int lensIndex)
{
    return lensIndex == 1 && (cameraType == 4 || cameraType == 6 || cameraType == 7);
}

// The callers here test the result for null before they project with it.
std::shared_ptr<Projector> lensProjector(const opencv::Camera& camera)
{
    return ProjectorFactory::makeProjector(CameraFactory::makeObservation(camera, -1));
}

// Third row of rotationAngleToMatrix(degree, polar, 0): the ray at that polar
// angle and degree around the lens.
cv::Vec3f rayAt(double degreeRad, double polarRad)
{
    const cv::Mat m = opencv::rotationAngleToMatrix(static_cast<float>(degreeRad), static_cast<float>(polarRad), 0);
    return cv::Vec3f(m.at<float>(2, 0), m.at<float>(2, 1), m.at<float>(2, 2));
}

bool nearRow(const cv::Matx<double, 1, 4>& d, const double (&row)[4])
{
    for (int i = 0; i < 4; ++i) {
        // Written as a negated comparison so that a NaN coefficient counts as no match.
        if (!(std::fabs(d(0, i) - row[i]) < 1e-5)) {
            return false;
        }
    }
    return true;
}

} // namespace

float queryFocalParam(int cameraType, int mode)
{
    if (mode == DIVE_MODE) {
        return 1.052f;
    }
    if (mode == LENS_PROTECTORS && (cameraType == 4 || cameraType == 7)) {
        return 1.04f;
    }
    return 1.0f;
}

// Replaces a known calibration with the matching row for covered lenses. The two tables are paired
// by index, and all four coefficients must lie within 1e-5 of a reference row; any other
// distortion is returned unchanged.
cv::Matx<double, 1, 4> queryDistortion(const cv::Matx<double, 1, 4>& distortion, int /*cameraType*/, int mode)
{
    if (mode != LENS_PROTECTORS) {
        return distortion;
    }
    static const double references[2][4]
        = { { -0.011315, 0.001868, -0.003552, 0.000244 }, { 0.024709, -0.00511, -0.00916, 0.001575 } };
    static const double replacements[2][4]
        = { { -0.012125, 0.005112, -0.005885, 0.000531 }, { 0.029628, -0.00726, -0.010773, 0.00196 } };
    for (int r = 0; r < 2; ++r) {
        if (nearRow(distortion, references[r])) {
            const double* v = replacements[r];
            return cv::Matx<double, 1, 4>(v[0], v[1], v[2], v[3]);
        }
    }
    return distortion;
}

float queryFovDiff(int cameraType, int mode)
{
    if (mode != LENS_PROTECTORS) {
        return 0.0f;
    }
    return cameraType == 4 ? 2.0f : cameraType == 7 ? 3.0f : 0.0f;
}

std::vector<std::pair<float, float>> queryFovByCameraType(int cameraType)
{
    return tableOf(cameraType);
}

// Angles outside 0 to just below 360 (after mirroring) are not in the table and give 200.
float queryFovAtAngle(float angle, int cameraType, int lensIndex)
{
    const float a = mirrored(cameraType, lensIndex) ? 359 - angle : angle;
    float fov = kNoTableValue;
    lookup(tableOf(cameraType), a, fov);
    return fov;
}

// Walks once around the rim and decides from brightness: a cover shows as a ring that is mostly
// dark and has few sudden colour changes. Unusable input returns NORMAL, as an uncovered lens
// does, so the result alone does not tell the two apart.
LensCoverMode queryLensCoverMode(const cv::Mat& image, int cameraType, opencv::Rig rig, bool strict, cv::Mat* markers)
{
    if (rig.cams.empty() || image.empty() || image.type() != CV_8UC3) {
        logE(kModule, __FUNCTION__, __LINE__, "queryLensCoverMode: needs a rig with a lens and an 8-bit colour frame");
        return NORMAL;
    }
    // The rays below lie up to 109 degrees off the axis, a full angle of 218, so the lens is
    // widened to 240 to include them.
    rig.cams[0].fov = 240;
    const auto projector = lensProjector(rig.cams[0]);
    const int w = rig.cams[0].width, h = rig.cams[0].height;
    if (!projector || w <= 0 || h <= 0) {
        logE(kModule, __FUNCTION__, __LINE__, "queryLensCoverMode: lens has no usable calibration");
        return NORMAL;
    }
    const double polar = (cameraType == 4 ? 105.0 : cameraType == 7 ? 109.0 : 100.0) * kPi / 180.0;
    // Strict mode counts only larger colour steps but tolerates fewer of them. A step from (20,
    // 20, 20) to (50, 50, 50) has length of about 52: a jump at 30, none at 60.
    const double threshold = strict ? 60 : 30;
    const int jumpLimit = strict ? 2 : 4;
    if (markers) {
        *markers = image.clone();
    }

    int dark = 0, valid = 0, jumps = 0;
    cv::Vec3b previous(0, 0, 0);
    const Table& table = tableOf(cameraType);
    for (int d = 0; d < 360; ++d) {
        if (d % 90 == 0) {
            // Black stands for no previous sample, so nothing is compared across the borders of
            // the four quarters, nor right after a purely black sample.
            previous = cv::Vec3b(0, 0, 0);
        }
        float fov = 0;
        // Only directions where the table exceeds 197.5 degrees are sampled. For type 4 these are
        // 134 to 322, at most 189 samples. Types 1 and 2 peak at 193.2, so they have none and end
        // as NORMAL.
        if (lookup(table, static_cast<float>(d), fov) && !(fov > 197.5f)) {
            continue;
        }
        const cv::Vec3f ray = rayAt(d * kPi / 180.0, polar);
        float u = 0, v = 0;
        projector->project2Pixel(ray[0], ray[1], ray[2], u, v);
        // The projection is in calibration pixels and the frame may have another size: u = 2000 of
        // a width of 4000 is column 500 in a frame 1000 wide. The negated range test below also
        // skips NaN.
        const float U = u * image.cols / w, V = v * image.rows / h;
        if (!(U >= 0 && U < image.cols && V >= 0 && V < image.rows)) {
            continue;
        }
        const cv::Point at(static_cast<int>(U), static_cast<int>(V));
        // Read from image, not from the marked copy, so circles already drawn cannot influence
        // later samples.
        const cv::Vec3b c = image.at<cv::Vec3b>(at.y, at.x);
        const bool isDark = c[0] <= 39 && c[1] <= 39 && c[2] <= 39;
        dark += isDark ? 1 : 0;
        ++valid;
        if (markers) {
            cv::circle(*markers, at, 2, isDark ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 255, 255), 1, cv::LINE_8);
        }
        if (previous != cv::Vec3b(0, 0, 0)) {
            const double dc0 = previous[0] - c[0], dc1 = previous[1] - c[1], dc2 = previous[2] - c[2];
            if (std::sqrt(dc0 * dc0 + dc1 * dc1 + dc2 * dc2) > threshold) {
                ++jumps;
                if (markers) {
                    cv::circle(*markers, at, 2, cv::Scalar(255, 0, 0), 1, cv::LINE_8);
                }
            }
        }
        previous = c;
    }
    // With 189 samples, 160 dark ones give 0.85 and pass, while 150 give 0.79 and do not. valid >
    // 0 guards the division when no direction was sampled.
    const LensCoverMode mode
        = (jumps < jumpLimit && valid > 0 && static_cast<float>(dark) / static_cast<float>(valid) > 0.8f)
        ? LENS_PROTECTORS
        : NORMAL;
    logD(kModule, __FUNCTION__, __LINE__,
        "queryLensCoverMode: dark_point_count %d, valid_point_count %d, abrupt_change_point_count %d, mode: %d", dark,
        valid, jumps, static_cast<int>(mode));
    return mode;
}

// Replaces the rim points and half angles of all lenses, 360 entries each, one per degree. An
// empty rig leaves info as it was.
void prepareCameraFov(CameraInfo& info, opencv::Rig rig, int cameraType)
{
    if (rig.cams.empty()) {
        return;
    }
    const size_t lenses = rig.cams.size();
    info.fovPoints.assign(lenses, {});
    info.fovAngles.assign(lenses, std::array<float, 360> {});
    const Table& table = tableOf(cameraType);
    for (size_t c = 0; c < lenses; ++c) {
        const auto projector = lensProjector(rig.cams[c]);
        info.fovPoints[c].reserve(360);
        for (int d = 0; d < 360; ++d) {
            // Only the table lookup is mirrored; the ray and the array index keep the real degree
            // d.
            const float a = mirrored(cameraType, int(c)) ? float(359 - d) : float(d);
            float fov = kNoTableValue;
            lookup(table, a, fov);
            // The table holds full angles while a ray is measured from the axis, so 200 becomes
            // 100 degrees.
            const float half = fov * 0.5f;
            const cv::Vec3f ray = rayAt(d * kPi / 180.0, half * kPi / 180.0);
            // Stays at (-1, -1) for a lens without a projector, which keeps the arrays at 360
            // entries.
            float u = -1, v = -1;
            if (projector) {
                projector->project2Pixel(ray[0], ray[1], ray[2], u, v);
            }
            info.fovPoints[c].emplace_back(u, v);
            info.fovAngles[c][d] = half;
        }
        printf_output(__FILE__, "prepareCameraFov", __LINE__, " ");
    }
}

// Derives the rim that is usable in the given mode from what prepareCameraFov stored. The stored
// points and angles are only read, so the mode can be changed again without preparing anew.
void updateCameraFov(CameraInfo& info, opencv::Rig rig, int cameraType, int mode)
{
    info.focalScale = queryFocalParam(cameraType, mode);
    if (!rig.cams.empty()) {
        const cv::Vec4d& D = rig.cams[0].D;
        info.distortion = queryDistortion(cv::Matx<double, 1, 4>(D[0], D[1], D[2], D[3]), cameraType, mode);
    }
    const float diff = queryFovDiff(cameraType, mode);
    const auto points = info.fovPoints;
    info.validFovPoints.assign(points.size(), {});
    info.validFovAngles.resize(points.size(), std::array<float, 360> {});

    float maxHalf = -1;
    if (!info.fovAngles.empty()) {
        // The limit comes from the first lens and is applied to all of them. For type 4 the
        // table's peak of 198 gives 99, and the 2 degrees taken off with lens protectors leave 97.
        maxHalf = *std::max_element(info.fovAngles[0].begin(), info.fovAngles[0].end());
    }
    if (!points.empty()) {
        maxHalf -= diff;
    }

    for (size_t L = 0; L < points.size() && L < rig.cams.size(); ++L) {
        opencv::Camera& camera = rig.cams[L];
        // Scales the focal length of the local rig, for example from 1000 to 1052. In the other
        // modes the factor is only recorded in info.
        if (mode == DIVE_MODE) {
            camera.fx *= info.focalScale;
            camera.fy *= info.focalScale;
            camera.set_Intrinsics(camera.fx, camera.fy, camera.cx, camera.cy);
        }
        const float W = static_cast<float>(camera.width), H = static_cast<float>(camera.height);
        cv::Point_<float> centre(static_cast<float>(camera.cx), static_cast<float>(camera.cy));
        // Mirrors the principal point according to the lens flip: with a width of 4000, x = 1990
        // becomes 2010 when x is flipped. It serves below as the point towards which outlying rim
        // points are pulled.
        switch (camera.lens_flip) {
        case opencv::Camera::BOTH_XY:
            centre = { W - centre.x, H - centre.y };
            break;
        case opencv::Camera::AROUND_Y:
            centre.x = W - centre.x;
            break;
        case opencv::Camera::AROUND_X:
            centre.y = H - centre.y;
            break;
        default:
            break;
        }
        const auto projector = lensProjector(camera);
        if (points[L].empty() || !projector) {
            continue;
        }
        // The usable area keeps a margin at each edge, running from 2 to W - 3 and from 2 to H -
        // 3.
        const float xr = W - 3, yb = H - 3;
        // The angle arrays hold 360 entries, so longer point lists are cut there.
        const size_t count = std::min<size_t>(points[L].size(), 360);
        for (size_t i = 0; i < count; ++i) {
            cv::Point_<float> p = points[L][i];
            cv::Point_<float> a, b;
            bool outside = true;
            if (p.x < 2) {
                a = { 2, 2 }, b = { 2, yb };
            } else if (p.x > xr) {
                a = { xr, 2 }, b = { xr, yb };
            } else if (p.y < 2) {
                a = { 2, 2 }, b = { xr, 2 };
            } else if (p.y > yb) {
                a = { 2, yb }, b = { xr, yb };
            } else {
                outside = false;
            }
            if (outside) {
                // Moves the point along its line to the centre until it meets the chosen edge,
                // which keeps its direction around the lens. With W = 4000, centre (2000, 2000)
                // and p = (4100, 2500), it lands on x = 3997 at y of about 2475.5.
                intersection(a, b, centre, p, p);
            }
            info.validFovPoints[L].push_back(p);

            float rx = 0, ry = 0, rz = 0;
            projector->backward2Point(p.x, p.y, rx, ry, rz);
            const cv::Vec3d r = camera.R * cv::Vec3d(rx, ry, rz);
            const float X = static_cast<float>(r[0]), Y = static_cast<float>(r[1]), Z = static_cast<float>(r[2]);
            // Angle from the z axis after the lens rotation. atan2 with the signed Z gives values
            // beyond 90 degrees for rays that point backwards, which a wide lens needs; (0, 0.985,
            // -0.174) gives about 100.
            float angle = static_cast<float>(std::atan2(std::sqrt(X * X + Y * Y), Z) * 180.0 / kPi);
            if (angle == 0) {
                angle = 0; // no negative zero
            }
            info.validFovAngles[L][i] = std::min(maxHalf, angle);
        }
    }
}

} // namespace velmor

// Crosses the lines through a, b and c, d. Both count as endless, so the result may lie outside
// either segment. The points are passed by value, so out may refer to a variable that was also
// given as an input, as updateCameraFov does.
bool intersection(
    cv::Point_<float> a, cv::Point_<float> b, cv::Point_<float> c, cv::Point_<float> d, cv::Point_<float>& out)
{
    const cv::Point_<float> e = b - a, f = d - c;
    const float g = e.x * f.y - e.y * f.x;
    // A cross product near zero means parallel lines or a segment without length; out is then left
    // alone.
    if (std::fabs(g) < 1e-8f) {
        return false;
    }
    const cv::Point_<float> ca = c - a;
    // Position along a to b. For a = (0, 0), b = (10, 0), c = (5, -5) and d = (5, 5), g is 100 and
    // t is 50 / 100 = 0.5, which gives (5, 0).
    const float t = (ca.x * f.y - ca.y * f.x) / g;
    out = a + t * e;
    return true;
}
