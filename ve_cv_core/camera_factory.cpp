/*
 * Converts lenses and rigs between the double-based OpenCV model and the float-based messages, and
 * adjusts either form to a new image size. The two camera converters are the hub: rig conversion,
 * observations, message scaling and the field-of-view radius run through them. Resizing works on
 * the public fields of a camera, and the scaling path copies the result into K. The rig geometry
 * helpers take lens centres from Rig::centers, which derives them from R and T.
 */
#include "ve_cv_core/camera_factory.h"

#include "base/velog.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/utils/geometry_helpers.h"
#include "ve_cv_core/utils/proto_helpers.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>

namespace velmor {

using projection::padded;

namespace {

constexpr const char* kModule = "velmor::CameraFactory";

// Clears first because Add appends; converting twice into the same message would otherwise double
// the list. Values are narrowed to float.
template <typename Field> void replace(Field* field, const double* values, int n)
{
    field->Clear();
    for (int i = 0; i < n; ++i)
        field->Add(static_cast<float>(values[i]));
}

cv::Matx33d rigRotationMatrix(const cv::Vec3d& degrees)
{
    const cv::Mat m = opencv::rotationAngleToMatrix(static_cast<float>(degrees[0] * M_PI / 180),
        static_cast<float>(degrees[1] * M_PI / 180), static_cast<float>(degrees[2] * M_PI / 180));
    cv::Matx33d out;
    for (int i = 0; i < 9; ++i)
        out.val[i] = m.at<float>(i / 3, i % 3);
    return out;
}

} // namespace

// The message has one focal length, so fy travels as the ratio alpha: fx = 500 and fy = 510 give
// focal 500 and alpha 1.02. The ratio needs a non-zero fx. The centre C is not sent, as it follows
// from R and T.
void CameraFactory::cvtCameraOpenCV2Proto(const opencv::Camera& c, CameraParameter& msg)
{
    msg.set_width(c.width);
    msg.set_height(c.height);
    msg.set_focal(static_cast<float>(c.fx));
    msg.set_fov(static_cast<float>(c.fov));
    msg.set_alpha(static_cast<float>(c.fy / c.fx));
    msg.set_skew(static_cast<float>(c.skew));
    const double pp[2] = { c.cx, c.cy };
    replace(msg.mutable_principal(), pp, 2);
    // The unsigned cast turns negative values into large ones, so one comparison admits just 0 and
    // 1. For other values the message keeps the lens type it had.
    if (static_cast<uint32_t>(c.lens_type) <= 1u)
        msg.set_lens_type(static_cast<CameraParameter_LensType>(c.lens_type));
    msg.set_distortion_type(static_cast<CameraParameter_DistortionType>(c.distortion_type));
    replace(msg.mutable_distortion(), c.D.val, 4);
    replace(msg.mutable_inverse_distortion(), c.Dinv.val, 4);
    replace(msg.mutable_rotation(), c.R.val, 9);
    replace(msg.mutable_translation(), c.T.val, 3);
    msg.set_lens_flip(static_cast<CameraParameter_LensFlip>(c.lens_flip));
}

void CameraFactory::cvtProto2CameraOpenCV(const CameraParameter& msg, opencv::Camera& c)
{
    c.width = msg.width();
    c.height = msg.height();
    const std::vector<float> pp = padded(msg.principal(), { msg.width() * 0.5f, msg.height() * 0.5f });
    // An alpha that is unset or not positive means square pixels, so fy equals the focal length.
    // Otherwise this reverses the ratio: 1.02 * 500 = 510.
    const double fy = msg.alpha() > 0 ? static_cast<double>(msg.alpha()) * msg.focal() : msg.focal();
    // A usable intrinsic matrix ends in 1.
    const cv::Matx33d K(msg.focal(), msg.skew(), pp[0], 0, fy, pp[1], 0, 0, 1);
    const std::vector<float> d = padded(msg.distortion(), { 0, 0, 0, 0 });
    const std::vector<float> di = padded(msg.inverse_distortion(), { 0, 0, 0, 0 });
    c.set_KD(K, cv::Vec4d(d[0], d[1], d[2], d[3]), cv::Vec4d(di[0], di[1], di[2], di[3]));
    c.distortion_type = static_cast<opencv::Camera::DistortionType>(msg.distortion_type());
    c.lens_type = static_cast<opencv::Camera::LensType>(msg.lens_type());
    // A message without a positive field of view gets 220 degrees, not the 180 a new Camera starts
    // with.
    c.fov = msg.fov() > 0 ? msg.fov() : 220;
    const std::vector<float> r = padded(msg.rotation(), { 1, 0, 0, 0, 1, 0, 0, 0, 1 });
    const std::vector<float> t = padded(msg.translation(), { 0, 0, 0 });
    cv::Matx33d R;
    for (int i = 0; i < 9; ++i)
        R.val[i] = r[i];
    c.set_RT(R, cv::Vec3d(t[0], t[1], t[2]));
    c.lens_flip = static_cast<opencv::Camera::LensFlip>(msg.lens_flip());
}

// Converts every entry of cams, whatever num_cams says. The rig rotation goes out as a row-major
// matrix and the rig translation as zero.
void CameraFactory::cvtRigOpenCV2Proto(const opencv::Rig& rig, RigParameter& msg)
{
    msg.set_info(rig.info);
    msg.clear_camera();
    for (const auto& c : rig.cams)
        cvtCameraOpenCV2Proto(c, *msg.add_camera());
    // The rig rotation is held in degrees; the matrix is built from radians.
    const cv::Matx33d Q = rigRotationMatrix(rig.rig_rotation);
    replace(msg.mutable_rotation(), Q.val, 9);
    const double zero[3] = { 0, 0, 0 };
    replace(msg.mutable_translation(), zero, 3);
}

void CameraFactory::cvtProto2RigOpenCV(const RigParameter& msg, opencv::Rig& rig)
{
    rig.info = msg.info();
    rig.num_cams = msg.camera_size();
    rig.cams.clear();
    for (const auto& cp : msg.camera()) {
        opencv::Camera c;
        cvtProto2CameraOpenCV(cp, c);
        rig.cams.push_back(c);
    }
    // Recover the angles (degrees) of the rig rotation the message carries,
    // the inverse of cvtRigOpenCV2Proto: R = Y(c)·X(b)·Z(a).
    rig.rig_rotation = cv::Vec3d(0, 0, 0);
    if (msg.rotation_size() == 9) {
        const auto& r = msg.rotation();
        // Multiplying out Y(c)·X(b)·Z(a) gives the middle row (cos b·sin a, cos b·cos a, -sin b),
        // so element 5 yields b and elements 3 and 4 yield a. Elements 2 and 8 are cos b times the
        // sine and cosine of c. The clamp is needed because a float slightly beyond 1 would make
        // asin return NaN. A 30 degree turn about z has 0.5 and 0.866 in elements 3 and 4, hence a
        // = 30 and b = c = 0.
        const double b = std::asin(std::max(-1.0, std::min(1.0, -static_cast<double>(r.Get(5)))));
        double a = std::atan2(static_cast<double>(r.Get(3)), static_cast<double>(r.Get(4)));
        double c = std::atan2(static_cast<double>(r.Get(2)), static_cast<double>(r.Get(8)));
        // At b = ±90 degrees the computed cosine is a tiny number, not exactly 0, hence a bound in
        // place of a test for zero. With a set to 0, elements 6 and 0 are -sin c and cos c.
        if (std::fabs(std::cos(b)) < 1e-9) {
            // Gimbal lock: only a - c (or a + c) is defined; put it all in c.
            a = 0;
            c = std::atan2(-static_cast<double>(r.Get(6)), static_cast<double>(r.Get(0)));
        }
        rig.rig_rotation = cv::Vec3d(a, b, c) * (180.0 / M_PI);
        for (int i = 0; i < 3; ++i)
            if (std::fabs(rig.rig_rotation[i]) < 1e-4)
                rig.rig_rotation[i] = 0; // float noise of a zero angle
    }
}

// The scale comes from the height alone, and a change of aspect ratio widens or narrows the image
// about its centre. The principal point keeps its scaled offset from that centre: going from
// 1920x1080 to 1440x1080 gives s = 1 and moves x from 970 to 10 + 720 = 730. A message without a
// positive size is left alone.
void CameraFactory::updateCameraFrameSize(CameraParameter& msg, const cv::Size& size)
{
    const int W = msg.width(), H = msg.height();
    if (W < 1 || H < 1)
        return;
    const std::vector<float> pp = padded(msg.principal(), { W * 0.5f, H * 0.5f });
    const float s = static_cast<float>(size.height) / static_cast<float>(H);
    msg.set_width(size.width);
    msg.set_height(size.height);
    msg.set_focal(msg.focal() * s);
    const float px = (pp[0] - static_cast<float>(W / 2)) * s + static_cast<float>(size.width / 2);
    const float py = (pp[1] - static_cast<float>(H / 2)) * s + static_cast<float>(size.height / 2);
    msg.clear_principal();
    msg.add_principal(px);
    msg.add_principal(py);
}

void CameraFactory::updateRigFrameSize(RigParameter& msg, const cv::Size& size)
{
    for (CameraParameter& c : *msg.mutable_camera())
        updateCameraFrameSize(c, size);
}

// Brings K back in step after the four fields were changed directly. K(0,1), the bottom row and
// the distortion are not touched.
void CameraFactory::updateCameraKD(opencv::Camera& c)
{
    c.K(0, 0) = c.fx;
    c.K(1, 1) = c.fy;
    c.K(0, 2) = c.cx;
    c.K(1, 2) = c.cy;
}

ObservationParameter CameraFactory::makeObservation(const CameraParameter& camera, float normDistance)
{
    ObservationParameter p;
    p.set_observation_type(ObservationParameter::CAMERA);
    p.mutable_camera_parameter()->CopyFrom(camera);
    // Has to follow CopyFrom, which would overwrite it with the camera's own value. Any distance
    // that is not positive becomes -1.
    p.mutable_camera_parameter()->set_norm_distance(normDistance > 0 ? normDistance : -1.f);
    return p;
}

ObservationParameter CameraFactory::makeObservation(const opencv::Camera& camera, float normDistance)
{
    CameraParameter msg;
    cvtCameraOpenCV2Proto(camera, msg);
    return makeObservation(msg, normDistance);
}

// Gives a view oriented halfway between two cameras; their positions are not used. Size, field of
// view and rotation are filled in for the equirectangular type only, and other types get nothing
// but the type.
ObservationParameter CameraFactory::makeIntermediateObservation(const CameraParameter& a, const CameraParameter& b,
    int width, int height, ObservationParameter_ObservationType type)
{
    opencv::Camera A, B;
    cvtProto2CameraOpenCV(a, A);
    cvtProto2CameraOpenCV(b, B);
    // The mean of two rotations is not a rotation in general, and U·Vᵀ from its SVD is the nearest
    // orthogonal matrix. For turns of 0 and 90 degrees about z the result is 45 degrees. The
    // cameras must be less than half a turn apart, or the mean becomes singular and the middle is
    // undefined.
    const cv::Matx33d M = (A.R + B.R) * 0.5;
    cv::Mat w, u, vt;
    cv::SVD::compute(cv::Mat(M), w, u, vt, cv::SVD::FULL_UV);
    const cv::Mat Q = u * vt;
    ObservationParameter p;
    p.set_observation_type(type);
    if (type == ObservationParameter::EQUIRECTANGULAR) {
        EquirectangularParameter* ep = p.mutable_equirectangular_parameter();
        ep->set_width(static_cast<float>(width));
        ep->set_height(static_cast<float>(height));
        ep->add_h_fov(-180);
        ep->add_h_fov(180);
        ep->add_v_fov(0);
        ep->add_v_fov(180);
        appendMatx33d(ep->mutable_rotation(), cv::Matx33d(Q));
    }
    return p;
}

// Spreads the centres evenly on a circle around the origin, starting from camera 0, and keeps
// every orientation. The count check comes first because the loops index cams up to num_cams.
void CameraFactory::evenCameraPositionsOnRig(opencv::Rig& rig, bool forceVertical)
{
    const int n = rig.num_cams;
    std::vector<cv::Vec3d> c = rig.centers();
    if (n <= 0 || static_cast<size_t>(n) > rig.cams.size() || c.empty()) {
        if (n > 0)
            logE(kModule, __FUNCTION__, __LINE__, "rig claims %d cameras but holds %zu", n, rig.cams.size());
        return;
    }
    cv::Vec3d a = opencv::normalPlanDirection(c, true);
    if (forceVertical) {
        // Snaps the axis to the y direction but keeps its sense, which decides the way round the
        // cameras run. Clearing the height of the first centre puts the whole circle in the plane
        // y = 0.
        a = a[1] > 0 ? cv::Vec3d(0, 1, 0) : cv::Vec3d(0, -1, 0);
        c[0][1] = 0;
    }
    for (int i = 0; i < n; ++i) {
        // Camera i is turned by i/n of a full circle. With four cameras, axis (0, 1, 0) and c[0] =
        // (1, 0, 0), camera 1 lands at (0, 0, -1). For i = 0 the rotation is the identity, so c[0]
        // stays valid as the source for the rest.
        const cv::Vec3d rv = a * (i * M_PI * 2 * (1.0 / n));
        cv::Matx33d Ri;
        cv::Rodrigues(rv, Ri);
        c[i] = Ri * c[0];
    }
    for (int j = 0; j < n; ++j) {
        rig.cams[j].T = -(rig.cams[j].R * c[j]);
        rig.cams[j].C = c[j];
    }
}

namespace {

// Unit normal of the plane through the rig centre and the first two lens
// centres (at least two); (0, 1, 0) when the three lie in a line.
cv::Vec3d rigNormal(const opencv::Rig& rig, const std::vector<cv::Vec3d>& c, bool& inLine)
{
    // With two cameras the rig centre is their midpoint, so the two offsets are opposite and
    // mathematically have no cross product.
    const cv::Vec3d m = rig.rig_center();
    const cv::Vec3d nv = (c[0] - m).cross(c[1] - m);
    const double len = cv::norm(nv);
    inLine = len == 0;
    return inLine ? cv::Vec3d(0, 1, 0) : nv * (1.0 / len);
}

// The turn about z that takes the rig's y axis to the normal's xy direction.
cv::Matx33d turnToNormal(const cv::Vec3d& nv)
{
    // The x and y parts of nv serve as sine and cosine, which makes this a pure rotation when nv
    // has no z part. (0, 1, 0) gives the identity.
    return cv::Matx33d(nv[1], -nv[0], 0, nv[0], nv[1], 0, 0, 0, 1);
}

} // namespace

// False has two meanings: fewer than two cameras, with the identity in out, or a normal that did
// not point towards +y and was reversed, with a usable matrix in out. A normal of (0, -1, 0) is
// turned to (0, 1, 0) and gives the identity and false. Lenses in a line count as success.
bool CameraFactory::getRigRotation(opencv::Rig& rig, cv::Matx33d& out)
{
    const std::vector<cv::Vec3d> c = rig.centers();
    if (c.size() < 2) {
        logE(kModule, __FUNCTION__, __LINE__, "a rig rotation needs two cameras, the rig has %zu", c.size());
        out = cv::Matx33d::eye();
        return false;
    }
    bool inLine = false;
    cv::Vec3d nv = rigNormal(rig, c, inLine);
    bool ok = true;
    if (!inLine && !(nv[1] > 0)) {
        nv = -nv;
        ok = false;
    }
    out = turnToNormal(nv);
    return ok;
}

// Unlike the overload above, this one does not reverse the normal: (0, -1, 0) gives a half turn
// about z.
cv::Matx33d CameraFactory::getRigRotation(opencv::Rig& rig)
{
    const std::vector<cv::Vec3d> c = rig.centers();
    if (c.size() < 2)
        return cv::Matx33d::eye();
    bool inLine = false;
    return turnToNormal(rigNormal(rig, c, inLine));
}

// Cropping moves the pixel origin to (x, y), so the principal point shifts and the focal lengths
// stay: cx = 960 with x = 100 becomes 860.
void CameraFactory::cropCameraBySize(opencv::Camera& c, int x, int y, int w, int h)
{
    c.width = w;
    c.height = h;
    c.cx -= x;
    c.cy -= y;
}

void CameraFactory::cropCameraBySize(opencv::Camera& c, const cv::Rect& r)
{
    cropCameraBySize(c, r.x, r.y, r.width, r.height);
}

bool CameraFactory::cropRigBySize(opencv::Rig& rig, int x, int y, int w, int h)
{
    if (rig.cams.empty())
        return false;
    // With an offset every camera is cropped, even one already of the target size, because its
    // principal point must move. Without one, cameras of the right size are skipped, and the
    // result tells whether anything changed.
    if (x > 0 || y > 0) {
        for (auto& c : rig.cams)
            cropCameraBySize(c, x, y, w, h);
        return true;
    }
    bool any = false;
    for (auto& c : rig.cams)
        if (c.width != w || c.height != h) {
            cropCameraBySize(c, x, y, w, h);
            any = true;
        }
    return any;
}

bool CameraFactory::cropRigBySize(opencv::Rig& rig, const cv::Rect& r)
{
    return cropRigBySize(rig, r.x, r.y, r.width, r.height);
}

// With widthRatioOnly the height follows the width ratio and h is ignored: 1920x1080 scaled to
// 960x600 becomes 960x540. A camera with a zero side is logged and left as it is, since the ratios
// divide by it.
void CameraFactory::scaleCameraBySize(opencv::Camera& c, int w, int h, bool widthRatioOnly)
{
    if (c.width == 0 || c.height == 0) {
        logE(kModule, __FUNCTION__, __LINE__, "cannot scale a camera of size %d x %d", c.width, c.height);
        return;
    }
    const float sx = static_cast<float>(w) / static_cast<float>(c.width);
    const float sy = widthRatioOnly ? sx : static_cast<float>(h) / static_cast<float>(c.height);
    c.fx *= sx;
    c.fy *= sy;
    c.cx *= sx;
    c.cy *= sy;
    updateCameraKD(c);
    // The size is updated last because both ratios were taken from the old one.
    c.width = static_cast<int32_t>(static_cast<float>(c.width) * sx);
    c.height = static_cast<int32_t>(static_cast<float>(c.height) * sy);
}

void CameraFactory::scaleCameraBySize(opencv::Camera& c, const cv::Size& s, bool widthRatioOnly)
{
    scaleCameraBySize(c, s.width, s.height, widthRatioOnly);
}

bool CameraFactory::scaleRigBySize(opencv::Rig& rig, int w, int h, bool widthRatioOnly)
{
    if (rig.cams.empty())
        return false;
    bool any = false;
    for (auto& c : rig.cams) {
        if (c.width == w && c.height == h)
            continue;
        scaleCameraBySize(c, w, h, widthRatioOnly);
        any = true;
    }
    return any;
}

bool CameraFactory::scaleRigBySize(opencv::Rig& rig, const cv::Size& s, bool widthRatioOnly)
{
    return scaleRigBySize(rig, s.width, s.height, widthRatioOnly);
}

// The round trip through Camera fills in defaults, so a message without a field of view comes back
// with 220. Fields the converter does not set, such as the norm distance, survive.
void CameraFactory::scaleCameraBySize(CameraParameter& msg, int w, int h, bool widthRatioOnly)
{
    opencv::Camera c;
    cvtProto2CameraOpenCV(msg, c);
    scaleCameraBySize(c, w, h, widthRatioOnly);
    cvtCameraOpenCV2Proto(c, msg);
}

void CameraFactory::scaleCameraBySize(CameraParameter& msg, const cv::Size& s, bool widthRatioOnly)
{
    scaleCameraBySize(msg, s.width, s.height, widthRatioOnly);
}

namespace {

// Builds the ray at the given angle from the optical axis, in the x-z plane, and returns how far
// from the principal point it lands in pixels. The angle is measured from the axis, so the edge of
// a 180 degree lens is at 90.
float radiusWith(const Projector& p, const opencv::Camera& camera, float angle)
{
    float dx, dz;
    // The tangent has no finite value here, so the sideways ray is written out directly.
    if (angle == 90.f) {
        dx = 1;
        dz = 0;
    } else {
        const float t = std::tan(static_cast<float>((angle / 180.f) * M_PI));
        const float s = std::sqrt(t * t + 1);
        dx = t / s;
        dz = 1 / s;
        // Beyond 90 degrees the tangent is negative and the ray comes out reversed. At 135 it is
        // (-0.707, 0.707), and changing both signs gives (0.707, -0.707), which points behind the
        // lens as it should.
        if (dx < 0) {
            dx = -dx;
            dz = -dz;
        }
    }
    float u = 0, v = 0;
    p.project2Pixel(dx, 0, dz, u, v);
    return static_cast<float>(std::sqrt((u - camera.cx) * (u - camera.cx) + (v - camera.cy) * (v - camera.cy)));
}

} // namespace

float CameraFactory::getRadiusForFOV(const opencv::Camera& camera, float angle)
{
    return getRadiusForFOV(camera, std::vector<float> { angle }).front();
}

// One projector serves all angles. The result has one radius per angle in the same order, 0 for
// each when no projector could be made, so the single-angle overload can take front() without a
// test.
std::vector<float> CameraFactory::getRadiusForFOV(const opencv::Camera& camera, const std::vector<float>& angles)
{
    CameraParameter msg;
    cvtCameraOpenCV2Proto(camera, msg);
    std::shared_ptr<Projector> p = ProjectorFactory::makeProjector(makeObservation(msg, -1));
    std::vector<float> out;
    out.reserve(angles.size());
    for (float a : angles)
        out.push_back(p ? radiusWith(*p, camera, a) : 0.f);
    return out;
}

} // namespace velmor
