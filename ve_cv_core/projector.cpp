/*
 * Holds what the projection types share for mapping between image pixels and 3D rays.
 * ProjectorFactory looks up a creator by observation type, creates the projector and initialises
 * it from the parameter message; splitFaces and makeXRangeParameter build on that path. The Datum
 * versions of forward2Pixel and backward2Point loop over an image region in parallel and call the
 * single-point versions, so roi has to be set first. Extrinsics moves points into and out of the
 * camera frame, and fitLayout settles size and focal length. The creator table is shared by the
 * whole process and filled on first use.
 */
#include "ve_cv_core/projector.h"

#include "base/velog.h"
#include "ve_cv_core/camera_projector.h"
#include "ve_cv_core/cubemap_projector.h"
#include "ve_cv_core/cylindrical_projector.h"
#include "ve_cv_core/datum.h"
#include "ve_cv_core/equirectangular_projector.h"
#include "ve_cv_core/rectilinear_projector.h"
#include "ve_cv_core/utils/geometry_helpers.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <mutex>

namespace velmor {

namespace projection {

// Keeps the values present and takes the missing tail from `def`: {5} with {1, 2, 3} gives {5, 2,
// 3}. A field longer than `def` is returned at full length.
std::vector<float> padded(const google::protobuf::RepeatedField<float>& field, const std::vector<float>& def)
{
    std::vector<float> out(field.begin(), field.end());
    for (size_t i = out.size(); i < def.size(); ++i)
        out.push_back(def[i]);
    return out;
}

std::vector<float> toRadians(const std::vector<float>& degrees)
{
    std::vector<float> out;
    out.reserve(degrees.size());
    for (float d : degrees)
        out.push_back(static_cast<float>(static_cast<double>(d) / 180.0 * M_PI));
    return out;
}

// The inverse of toRadians. The field is cleared first because Add appends to what is there.
void setDegrees(google::protobuf::RepeatedField<float>* field, const std::vector<float>& radians)
{
    field->Clear();
    for (float r : radians)
        field->Add(static_cast<float>(static_cast<double>(r) / M_PI * 180.0));
}

void setValues(google::protobuf::RepeatedField<float>* field, const std::vector<float>& values)
{
    field->Clear();
    for (float v : values)
        field->Add(v);
}

int32_t roundHalfAway(float t)
{
    const float r = std::round(t);
    // Written as negated comparisons so that NaN, which fails them both, also ends in 0. The upper
    // bound is strict because 2^31 is one more than an int32_t can hold, and casting a value
    // outside the range is undefined.
    if (!(r >= -2147483648.f) || !(r < 2147483648.f))
        return 0;
    return static_cast<int32_t>(r);
}

} // namespace projection

// ---------------------------------------------------------------------------

void Extrinsics::forwardRT(float& x, float& y, float& z) const
{
    const auto& R = rotation;
    const auto& T = translation;
    // The rotation is stored row by row, nine values, with three for the translation. Results go
    // to new variables because each row still needs the old x, y and z.
    const float nx = R[0] * x + R[1] * y + R[2] * z + T[0];
    const float ny = R[3] * x + R[4] * y + R[5] * z + T[1];
    const float nz = R[6] * x + R[7] * y + R[8] * z + T[2];
    x = nx;
    y = ny;
    z = nz;
}

// Finds the point of the unit sphere around the world origin that lies on a camera-frame ray, then
// returns it in world coordinates. The ray is scaled by s so that s * p - T has length 1, and the
// transposed rotation undoes forwardRT. The input must have unit length, as s is applied to it as
// it comes. On failure x, y and z are left unchanged.
bool Extrinsics::backwardRT(float& x, float& y, float& z) const
{
    const auto& R = rotation;
    const auto& T = translation;
    float px = x, py = y, pz = z;
    const float e = std::sqrt(T[0] * T[0] + T[1] * T[1] + T[2] * T[2]);
    // With no translation the ray already ends on the sphere and a rotation is enough; skipping
    // the block also avoids dividing by e = 0.
    if (e > 0) {
        const float plen = std::sqrt(px * px + py * py + pz * pz);
        const float g = (T[0] * px + T[1] * py + T[2] * pz) / (plen * e);
        // Discriminant of s^2 - 2egs + e^2 - 1 = 0, where g is the cosine between ray and
        // translation. For T = (0, 0, 0.5) and the ray (0, 0, 1): e = 0.5, g = 1, disc = 1 + 4 - 1
        // = 4, s = (1 + 2) / 2 = 1.5, and taking T away leaves (0, 0, 1). The negated test below
        // also turns away NaN, which a zero-length ray produces.
        const float disc = 4 * e * e * g * g + 4 - 4 * e * e;
        // Outside the unit sphere (|T| > 1) a ray can miss it: no point.
        if (!(disc >= 0))
            return false;
        const float s = (2 * e * g + std::sqrt(disc)) * 0.5f;
        px *= s;
        py *= s;
        pz *= s;
    }
    const float dx = px - T[0], dy = py - T[1], dz = pz - T[2];
    // Multiplies by the transpose, which is the inverse only while the rotation matrix is
    // orthonormal.
    x = R[0] * dx + R[3] * dy + R[6] * dz;
    y = R[1] * dx + R[4] * dy + R[7] * dz;
    z = R[2] * dx + R[5] * dy + R[8] * dz;
    return true;
}

// Returns the point that forwardRT maps to zero, that is minus the transposed rotation times T.
// With no rotation and T = (0, 0, 2) it is (0, 0, -2). Incomplete extrinsics give the origin.
std::vector<float> Extrinsics::center() const
{
    if (rotation.size() != 9 || translation.size() != 3)
        return { 0, 0, 0 };
    const auto& R = rotation;
    const auto& T = translation;
    return { -(R[0] * T[0] + R[3] * T[1] + R[6] * T[2]), -(R[1] * T[0] + R[4] * T[1] + R[7] * T[2]),
        -(R[2] * T[0] + R[5] * T[1] + R[8] * T[2]) };
}

// ---------------------------------------------------------------------------

namespace {

// How one axis of a window-based layout got its focal length.
struct AxisFit {
    bool fitted = false; // some rule applied
    bool usedWindow = false; // the rule read the window
};

// Settles one axis from whichever two of size, window and focal length are known. 1000 pixels over
// a window of 2 radians give a focal length of 500; with no size, the same window and a focal
// length of 500 give 1000 pixels, fractions cut off. If no rule applies, `focal` and `outSize` are
// not touched.
AxisFit fitAxis(int size, const std::vector<float>& window, float given, bool tangent, float& focal, int32_t& outSize)
{
    // On a flat image the position grows with the tangent of the angle, on an angular one with the
    // angle itself. Windows are in radians.
    auto span = [&]() -> float { return tangent ? std::tan(window[1]) - std::tan(window[0]) : window[1] - window[0]; };
    AxisFit fit;
    if (size > 0 && window.size() == 2) {
        focal = std::fabs(size / span());
        fit.fitted = fit.usedWindow = true;
    } else if (size > 0) {
        // `given` may be 0 here and the axis still counts as fitted; fitLayout rejects it
        // afterwards by asking for a focal length above 0.
        focal = given;
        fit.fitted = true;
    } else if (window.size() == 2 && given > 0) {
        focal = given;
        outSize = static_cast<int32_t>(std::fabs(span()) * given);
        fit.fitted = fit.usedWindow = true;
    }
    return fit;
}

// An axis without a usable focal length borrows that of the other. When both are usable they stay
// as they are, even if they differ.
bool shareFocal(bool okX, bool okY, float& focalX, float& focalY)
{
    if (okY) {
        if (!okX)
            focalX = focalY;
        return true;
    }
    if (!okX)
        return false;
    focalY = focalX;
    return true;
}

} // namespace

// Fits both axes, then lets a failed one share the focal length of the other, so false means that
// neither could be settled. okX and okY report the state before sharing. With no positive size at
// all it returns before changing any member.
bool Projector::fitLayout(int w, int h, const std::vector<float>& H, const std::vector<float>& V, std::vector<float>& F,
    bool tangentX, bool tangentY, bool keepWindows, bool& okX, bool& okY)
{
    okX = okY = false;
    if (w <= 0 && h <= 0)
        return false;
    // F[0] and F[1] are read below, so a short list is filled with 0, visibly to the caller. A
    // single focal length {500} becomes {500, 0}; the second axis then relies on its window or on
    // sharing.
    F.resize(std::max<size_t>(F.size(), 2), 0.f);
    width = w;
    height = h;
    // `width` already holds w and is overwritten only when fitAxis derives the size from window
    // and focal length.
    const AxisFit fx = fitAxis(w, H, F[0], tangentX, focalX, width);
    if (keepWindows && fx.usedWindow)
        hFov = H;
    const AxisFit fy = fitAxis(h, V, F[1], tangentY, focalY, height);
    if (keepWindows && fy.usedWindow)
        vFov = V;
    okX = fx.fitted && focalX > 0;
    okY = fy.fitted && focalY > 0;
    return shareFocal(okX, okY, focalX, focalY);
}

// ---------------------------------------------------------------------------

void Projector::forward2Pixel(const Datum& points, Datum& mask, Datum& mapX, Datum& mapY) const
{
    const cv::Mat& pts = points.readonly_mat();
    cv::Mat& m = mask.mutable_mat();
    mapX.create(pts.size(), CV_32FC1);
    mapY.create(pts.size(), CV_32FC1);
    cv::Mat& mx = mapX.mutable_mat();
    cv::Mat& my = mapY.mutable_mat();
    const std::vector<int32_t> r = roi;
    // The mask is input as well as output: it must already be 8-bit and as large as the points,
    // and its nonzero entries select the points to project.
    if (r.size() < 4 || pts.type() != CV_32FC3 || m.type() != CV_8UC1 || m.size() != pts.size()) {
        // Fresh maps must not hand their allocation's old contents to a remap.
        mx.setTo(-1);
        my.setTo(-1);
        logE("velmor::Projector", __FUNCTION__, __LINE__, "points, mask or region unusable; every entry invalid");
        return;
    }
    const float x0 = static_cast<float>(r[0]), y0 = static_cast<float>(r[1]);
    const float x1 = static_cast<float>(r[2]), y1 = static_cast<float>(r[3]);
    // Each worker writes just its own rows. The single-point forward2Pixel is called from several
    // threads at once, so an implementation must not change shared state.
    cv::parallel_for_(cv::Range(0, pts.rows), [&](const cv::Range& rows) {
        for (int i = rows.start; i < rows.end; ++i) {
            const cv::Vec3f* p = pts.ptr<cv::Vec3f>(i);
            uchar* mk = m.ptr<uchar>(i);
            float* ox = mx.ptr<float>(i);
            float* oy = my.ptr<float>(i);
            for (int j = 0; j < pts.cols; ++j) {
                float u = 0, v = 0;
                // Accepts half a pixel before the region's first pixel, then makes the result
                // relative to the region. For columns 100 to 200, u = 99.6 is kept as -0.4, u =
                // 199.9 as 99.9, and u = 200 is refused.
                if (mk[j] && forward2Pixel(p[j][0], p[j][1], p[j][2], u, v) && u >= x0 - 0.5f && v >= y0 - 0.5f
                    && u < x1 && v < y1) {
                    ox[j] = u - x0;
                    oy[j] = v - y0;
                    mk[j] = 1;
                } else {
                    // Rejected entries are marked twice, by -1 in both maps and by 0 in the mask;
                    // accepted ones have their mask value set to exactly 1.
                    ox[j] = -1;
                    oy[j] = -1;
                    mk[j] = 0;
                }
            }
        }
    });
}

void Projector::backward2Point(Datum& mask, Datum& points) const
{
    const std::vector<int32_t> r = roi;
    // Without a region the outputs keep their old contents, whereas an empty region below releases
    // them. A caller can thus meet data from an earlier call.
    if (r.size() < 4)
        return;
    const int W = r[2] - r[0], H = r[3] - r[1];
    if (W <= 0 || H <= 0) {
        points.release();
        mask.release();
        return;
    }
    points.create(H, W, CV_32FC3);
    mask.create(H, W, CV_8UC1);
    cv::Mat& pts = points.mutable_mat();
    cv::Mat& m = mask.mutable_mat();
    cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& rows) {
        for (int i = rows.start; i < rows.end; ++i) {
            cv::Vec3f* p = pts.ptr<cv::Vec3f>(i);
            uchar* mk = m.ptr<uchar>(i);
            for (int j = 0; j < W; ++j) {
                float X, Y, Z;
                // Entry (0, 0) belongs to the region's corner, not the image's: for a region
                // starting at (100, 50) it holds the ray of pixel (100, 50). Whole numbers are
                // passed, with no half-pixel shift.
                if (backward2Point(static_cast<float>(r[0] + j), static_cast<float>(r[1] + i), X, Y, Z)) {
                    p[j] = cv::Vec3f(X, Y, Z);
                    mk[j] = 1;
                } else {
                    p[j] = cv::Vec3f(0, 0, 0);
                    mk[j] = 0;
                }
            }
        }
    });
}

// ---------------------------------------------------------------------------

namespace {

// A static inside a function is built on first use, so a ProjectorCreator that is itself a static
// object elsewhere can register before this source's own statics would have been set up.
ProjectorFactory::Table& rawTable()
{
    static ProjectorFactory::Table table;
    return table;
}

std::mutex& builtInMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

ProjectorCreator::ProjectorCreator(ObservationParameter_ObservationType type)
{
    // The table keeps the bare pointer and never deletes it, so a creator has to live as long as
    // projectors are made. Registering the same type again replaces the earlier creator.
    ProjectorFactory::registerImpl(type, this);
}

void ProjectorFactory::registerImpl(ObservationParameter_ObservationType type, ProjectorCreator* creator)
{
    rawTable()[type] = creator;
}

ProjectorFactory::Table& ProjectorFactory::getTable(bool skipBuiltIns)
{
    if (!skipBuiltIns) {
        std::lock_guard<std::mutex> lock(builtInMutex());
        static bool builtIns = false;
        // The built-in creators are added once, and only to an empty table: a type registered
        // earlier keeps them out. Each one registers itself through rawTable, not through
        // getTable, so the non-recursive mutex is not locked a second time.
        if (!builtIns && rawTable().empty()) {
            builtIns = true;
            static ProjectorCreatorImpl<CameraProjector> c0(ObservationParameter::CAMERA);
            static ProjectorCreatorImpl<CylindricalProjector> c2(ObservationParameter::CYLINDRICAL);
            static ProjectorCreatorImpl<EquirectangularProjector> c1(ObservationParameter::EQUIRECTANGULAR);
            static ProjectorCreatorImpl<RectilinearProjector> c3(ObservationParameter::RECTILINEAR);
            static ProjectorCreatorImpl<PlanarProjector> c6(ObservationParameter::PLANAR);
            static ProjectorCreatorImpl<ODSEquirectangularProjector> c5(ObservationParameter::ODS_EQUIRECTANGULAR);
            static ProjectorCreatorImpl<CubemapProjector> c4(ObservationParameter::CUBEMAP);
        }
    }
    return rawTable();
}

std::shared_ptr<Projector> ProjectorFactory::makeProjector(ObservationParameter_ObservationType type)
{
    Table& t = getTable(false);
    // Uses find because operator[] would add a null entry for an unknown type, and the table would
    // then no longer be empty.
    auto it = t.find(type);
    if (it == t.end() || it->second == nullptr)
        return nullptr;
    return it->second->create();
}

// An unregistered type gives a null pointer, which callers have to test for.
std::shared_ptr<Projector> ProjectorFactory::makeProjector(const ObservationParameter& param)
{
    std::shared_ptr<Projector> p = makeProjector(param.observation_type());
    if (p)
        p->initFromProto(param);
    return p;
}

// Builds a new projector from the parameter message instead of copying the object, so state that
// is not recorded in `parameter` does not carry over.
std::shared_ptr<Projector> ProjectorFactory::clone(const std::shared_ptr<Projector>& projector)
{
    if (!projector)
        return nullptr;
    return makeProjector(projector->parameter);
}

// ---------------------------------------------------------------------------

void ProjectorFactory::splitFaces(
    const std::shared_ptr<Projector>& cubemap, std::vector<std::shared_ptr<Projector>>& faces)
{
    faces.clear();
    if (!cubemap || cubemap->parameter.observation_type() != ObservationParameter::CUBEMAP)
        return;
    const CubemapParameter cp = cubemap->parameter.cubemap_parameter();
    if (cp.cubemap_type() != CubemapParameter::VELMOR_3x2)
        return;
    faces.resize(6);
    // An unset expansion (0) is the cubemap projector's own minimum, not an
    // infinite focal length.
    const float expand = cp.expand_coef() > 0 ? cp.expand_coef() : 1.01f;
    // In a 3x2 layout a face is a third of the width. A 90-degree face has a focal length of half
    // its side, and the expansion widens the view beyond that: width 3030 with 1.01 gives s = 1010
    // and f = 500, so 1000 of the 1010 pixels cover the 90 degrees.
    const float s = cp.width() / 3.f;
    const float f = s / expand * 0.5f;
    const std::vector<float> rf = projection::padded(cp.rotation(), { 1, 0, 0, 0, 1, 0, 0, 0, 1 });
    const std::vector<float> tf = projection::padded(cp.translation(), { 0, 0, 0 });
    cv::Matx33d R;
    for (int i = 0; i < 9; ++i)
        R.val[i] = rf[i];
    const cv::Vec3d T(tf[0], tf[1], tf[2]);
    // The cube's centre in world coordinates, by the same formula as Extrinsics::center.
    const cv::Vec3d C = -(R.t() * T);
    auto row = [&](int k) { return cv::Vec3d(R(k, 0), R(k, 1), R(k, 2)); };
    const cv::Vec3d r0 = row(0), r1 = row(1), r2 = row(2);
    // Each entry lists the three axes of one face as signed rows of the cube's rotation. The order
    // of the entries fixes the order of `faces`, and the signs its orientation.
    const cv::Vec3d rows[6][3] = {
        { -r2, r0, -r1 },
        { r1, r0, -r2 },
        { r2, r0, r1 },
        { r2, r1, -r0 },
        { r0, r1, r2 },
        { -r2, r1, r0 },
    };
    for (int i = 0; i < 6; ++i) {
        const cv::Matx33d F(rows[i][0][0], rows[i][0][1], rows[i][0][2], rows[i][1][0], rows[i][1][1], rows[i][1][2],
            rows[i][2][0], rows[i][2][1], rows[i][2][2]);
        // Chosen so that F * C + t = 0: the six faces look in different directions from one common
        // centre.
        const cv::Vec3d t = -(F * C);
        ObservationParameter d;
        d.set_observation_type(ObservationParameter::RECTILINEAR);
        RectilinearParameter* rp = d.mutable_rectilinear_parameter();
        rp->set_width(s);
        rp->set_height(s);
        rp->add_focal(f);
        rp->add_focal(f);
        for (int k = 0; k < 9; ++k)
            rp->add_rotation(static_cast<float>(F.val[k]));
        for (int k = 0; k < 3; ++k)
            rp->add_translation(static_cast<float>(t[k]));
        faces[i] = makeProjector(d);
    }
}

// Cuts the image row by row, left to right. The faces are views into the pixels of `image`, so
// writing to one changes the image. Types not listed leave `faces` empty.
void ProjectorFactory::splitFaces(const cv::Mat& image, std::vector<cv::Mat>& faces, CubemapParameter_CubemapType type)
{
    faces.clear();
    switch (type) {
    case CubemapParameter::VELMOR_3x2:
    case CubemapParameter::EAC_VELMOR_3x2:
    case CubemapParameter::FACEBOOK_3x2: {
        // Integer division drops leftover pixels at the right and bottom: 3001 columns give faces
        // 1000 wide and the last column belongs to none.
        const int w = image.cols / 3, h = image.rows / 2;
        if (w <= 0 || h <= 0)
            return;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                faces.push_back(image(cv::Rect(c * w, r * h, w, h)));
        break;
    }
    case CubemapParameter::VELMOR_2x3:
    case CubemapParameter::EAC_VELMOR_2x3: {
        const int w = image.cols / 2, h = image.rows / 3;
        if (w <= 0 || h <= 0)
            return;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c)
                faces.push_back(image(cv::Rect(c * w, r * h, w, h)));
        break;
    }
    default:
        break;
    }
}

ObservationParameter ProjectorFactory::makeXRangeParameter(const ObservationParameter& param, int start, int end)
{
    ObservationParameter result;
    std::shared_ptr<Projector> p = makeProjector(param);
    // A default message is returned for anything but a usable equirectangular projector. focalX is
    // divided by below, and the negated comparison turns away NaN too.
    if (!p || param.observation_type() != ObservationParameter::EQUIRECTANGULAR || p->roi.size() < 4
        || p->hFov.size() < 2 || !(p->focalX > 0))
        return result;
    const std::vector<int32_t> r = p->roi;
    // An end before the start means that the range runs over the right border: with width 4000,
    // the range 3800 to 200 becomes 3800 to 4200, centred on column 4000.
    const int e = end < start ? end + p->width : end;
    const int c = r[0] + (start + e) / 2;
    // The angle from the range's centre column to the middle of the window; dividing a column by
    // focalX turns it into radians. For a window of 0 to 2 pi over 4000 columns focalX is about
    // 636.6, so column 2000 gives pi - pi = 0 and no turn.
    const float angle = (p->hFov[0] + p->hFov[1]) / 2 - static_cast<float>(c) / p->focalX;
    const cv::Mat M = opencv::rotationAngleToMatrix(0, 0, angle);
    const std::vector<float>& R = p->extrinsics.rotation;
    std::vector<float> nr(9);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            nr[i * 3 + j] = M.at<float>(i, 0) * R[j] + M.at<float>(i, 1) * R[3 + j] + M.at<float>(i, 2) * R[6 + j];
    p->extrinsics.rotation = nr;
    // Columns are passed relative to the centre c, to go with the rotation just changed: 3800 to
    // 4200 becomes -200 to 200 when the region starts at 0. The rows stay as they were.
    p->cropByRoi({ start + r[0] - c, r[1], e + r[0] - c, r[3] });
    result.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    result.mutable_equirectangular_parameter()->CopyFrom(p->parameter.equirectangular_parameter());
    return result;
}

// ---------------------------------------------------------------------------

double P::dot(const P& a, const P& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

double P::dist(const P& a)
{
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

P P::p_l_intersection(const P& planePoint, const P& planeNormal, const P& linePoint, const P& lineDirection)
{
    const P diff(planePoint.x - linePoint.x, planePoint.y - linePoint.y, planePoint.z - linePoint.z);
    // Solves for the step t along the line at which it meets the plane. From the origin along (0,
    // 0, 2) to the plane z = 1, t = 1 / 2. The line must not be parallel to the plane, since the
    // divisor is then 0.
    const float t = static_cast<float>(dot(diff, planeNormal) / dot(lineDirection, planeNormal));
    return P(linePoint.x + t * lineDirection.x, linePoint.y + t * lineDirection.y, linePoint.z + t * lineDirection.z);
}

// Intersects the line through a and b with a sphere and returns the hit with the larger z. For a
// unit sphere at the origin, a = (0, 0, -2) and b = (0, 0, 0): p = 2, q = 4, s = 2, so t is 3 or
// 1, z is 1 or -1, and (0, 0, 1) is returned. Equal points define no line and give the origin.
P P::c_l_intersection(const P& centre, const P& a, const P& b, double radius)
{
    if (a.x == b.x && a.y == b.y && a.z == b.z)
        return P(0, 0, 0);
    P d(b.x - a.x, b.y - a.y, b.z - a.z);
    const double len = dist(d);
    d = P(d.x / len, d.y / len, d.z / len);
    const P l(centre.x - a.x, centre.y - a.y, centre.z - a.z);
    const double p = dot(l, d);
    const double q = 4 * (radius * radius + p * p - dot(l, l));
    // When the line misses the sphere q is negative; clamping it to 0 makes both hits coincide at
    // the point of the line nearest the centre.
    const double s = std::sqrt(std::max(q, 0.0));
    const double t1 = p + 0.5 * s, t2 = t1 - s;
    const P p1(a.x + t1 * d.x, a.y + t1 * d.y, a.z + t1 * d.z);
    const P p2(a.x + t2 * d.x, a.y + t2 * d.y, a.z + t2 * d.z);
    return p1.z > p2.z ? p1 : p2;
}

} // namespace velmor
