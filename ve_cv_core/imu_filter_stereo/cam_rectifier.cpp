/*
 * Maps each pixel of a stabilised, cropped output picture back to the spot in the source video it
 * should be sampled from. A point goes through the crop rectangle, then scale and centring into
 * calibration pixels, then out as a ray through a virtual view camera, and finally into the real
 * lens and back to video pixels. Slots 0 and 1 of the rig hold the left and right lenses, 2 and 3
 * their views. init sets the geometry that every mapping reads, so it has to succeed first;
 * updateCropParams may then narrow the crop. The anti-shake variants rotate the ray between view
 * and lens.
 */
#include "ve_cv_core/imu_filter_stereo/cam_rectifier.h"

#include "base/velog.h"
#include "ve_cv_core/imu_filter_stereo/stab_utils.h"

#include <algorithm>
#include <cmath>

namespace velmor {

namespace {

constexpr const char* kModule = "cam_rectifier";

} // namespace

CamRectifier::CamRectifier()
{
    logV(kModule, "CamRectifier", __LINE__, "camera rectifier is created.\n");
}

CamRectifier::~CamRectifier()
{
    logV(kModule, "~CamRectifier", __LINE__, "camera rectifier is destroyed.\n");
}

bool CamRectifier::init(const Rig& newRig, int newVidWidth, int newVidHeight, int newStep, float newScale)
{
    if (newRig.cameras.size() < 4 || newRig.count < 4) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to process: invalid rig data.\n");
        return false;
    }
    rig = newRig;
    rectifiedRig = rig;
    // The views in the rectified copy lose their rotation and distortion here, before being copied
    // over the lens slots, so lens and view of each side end up identical there.
    for (int i = 2; i < 4; ++i) {
        Camera& view = rectifiedRig.cameras[size_t(i)];
        view.R = cv::Matx33f::eye();
        view.noRotation = true;
        view.noDistortion = true;
    }
    rectifiedRig.cameras[0] = rectifiedRig.cameras[2];
    rectifiedRig.cameras[1] = rectifiedRig.cameras[3];
    useRectifiedRig = false;
    // Half of camera 0's width counts as the width of one picture, so a calibration width of 3840
    // gives 1920.
    orgWidth = rig.cameras[0].width / 2;
    orgHeight = rig.cameras[0].height;
    vidWidth = newVidWidth;
    vidHeight = newVidHeight;
    step = newStep;
    scale = newScale;
    if (step > 0) {
        // Rounds up to the next multiple of step: width 1080 with step 16 gives 1095 - 7 = 1088,
        // while 1088 stays 1088.
        alignedWidth = (step + vidWidth - 1) - (step + vidWidth - 1) % step;
        alignedHeight = (step + vidHeight - 1) - (step + vidHeight - 1) % step;
    } else {
        alignedWidth = vidWidth;
        alignedHeight = vidHeight;
    }
    // Centres the scaled video in the calibration picture. With orgWidth 1920, vidWidth 1280 and
    // scale 1.2 the margin is (1920 - 1536) / 2 = 192; it turns negative when the scaled video is
    // the larger one.
    cropX = (orgWidth - scale * vidWidth) * 0.5f;
    cropY = (orgHeight - scale * vidHeight) * 0.5f;
    // Needs vidWidth and vidHeight, so it must follow their assignment; it also discards any crop
    // left from an earlier init.
    fullFrameCrop();
    logV(kModule, __FUNCTION__, __LINE__,
        "original size %d x %d, video size %d x %d with scale %.2f and crop (%.2f, %.2f), aligned video size %d x %d "
        "with step %d\n",
        orgWidth, orgHeight, vidWidth, vidHeight, scale, cropX, cropY, alignedWidth, alignedHeight, step);
    logV(kModule, __FUNCTION__, __LINE__, "camera rectifier is inited\n");
    return true;
}

// The caller passes its own name so that the log points to it. Single-point mappings skip this
// check and index the rig directly, which leaves a valid rig as their precondition.
bool CamRectifier::rigUsable(const char* function) const
{
    const Rig& r = selectedRig();
    if (r.count != 4 || r.cameras.size() != 4) {
        logE(kModule, function, __LINE__, "fail to process: invalid rig data.\n");
        return false;
    }
    return true;
}

void CamRectifier::fullFrameCrop()
{
    xmin = 0;
    xmax = static_cast<float>(vidWidth);
    ymin = 0;
    ymax = static_cast<float>(vidHeight);
    setTransformFromRect();
}

// Keeps the scale and offset in step with the rectangle; call it after any change to xmin, xmax,
// ymin or ymax, since the mappings read only the derived values. The video size must not be zero.
void CamRectifier::setTransformFromRect()
{
    const float W = static_cast<float>(vidWidth), H = static_cast<float>(vidHeight);
    cropScaleX = (xmax - xmin) / W;
    cropOffsetX = xmin;
    cropScaleY = (ymax - ymin) / H;
    cropOffsetY = ymin;
}

// Chooses between the full frame, a fixed margin and a margin computed from the lenses. On an
// unusable rig the previous crop stays in force.
void CamRectifier::updateCropParams(bool crop, float ratio)
{
    if (!rigUsable(__FUNCTION__)) {
        return;
    }
    const float W = static_cast<float>(vidWidth), H = static_cast<float>(vidHeight);
    if (!crop) {
        fullFrameCrop();
    } else if (ratio > 0.001f) {
        // The fixed margin is cut from each side and capped at 15 percent, so at least 70 percent
        // of each dimension remains. Ratio 0.1 on width 1280 gives xmin 128 and xmax 1152.
        const float r = std::min(ratio, 0.15f);
        xmin = r * W;
        xmax = W - xmin;
        ymin = r * H;
        ymax = H - ymin;
        setTransformFromRect();
    } else {
        const Rig& rr = selectedRig();
        // Corners are taken at pixel centres, half a pixel inside the frame.
        const float cornersX[4] = { 0.5f, W - 0.5f, 0.5f, W - 0.5f };
        const float cornersY[4] = { 0.5f, 0.5f, H - 0.5f, H - 0.5f };
        float left = -INFINITY, right = INFINITY, top = -INFINITY, bottom = INFINITY;
        for (int lens = 0; lens < 2; ++lens) {
            const Camera& lensCam = rr.cameras[size_t(lens)];
            const Camera& view = rr.cameras[size_t(lens + 2)];
            for (int c = 0; c < 4; ++c) {
                float X, Y, px, py, pz, u, v, x, y;
                // Runs the mapping in the forward direction, from lens to view, to find where the
                // corners of the source video land. The current crop plays no part, so repeated
                // calls do not compound.
                vidCoord2OrgCoord(cornersX[c], cornersY[c], X, Y);
                lensCam.pixel2Point(X, Y, px, py, pz);
                view.point2Pixel(px, py, pz, u, v);
                orgCoord2VidCoord(u, v, x, y);
                // The innermost corner wins on each side, across both lenses, so left and right
                // share one rectangle. Only corners are sampled, not the edges between them.
                if (c == 0 || c == 2) {
                    left = std::max(left, x);
                } else {
                    right = std::min(right, x);
                }
                if (c < 2) {
                    top = std::max(top, y);
                } else {
                    bottom = std::min(bottom, y);
                }
            }
        }
        xmin = left;
        xmax = right;
        ymin = top;
        ymax = bottom;
        const float cw = xmax - xmin, ch = ymax - ymin, a = W / H;
        // Trims the longer dimension evenly on both sides to restore the video's aspect ratio. For
        // 1920 x 1080 video, a 1700 x 900 rectangle is too wide: d = (1700 - 1600) / 2 = 50,
        // leaving 1600 x 900.
        if (cw / ch > a) {
            const float d = (cw - a * ch) / 2;
            xmin += d;
            xmax -= d;
        } else {
            const float d = (ch - cw / a) / 2;
            ymin += d;
            ymax -= d;
        }
        setTransformFromRect();
    }
    logV(kModule, __FUNCTION__, __LINE__, "crop params: xmin, xmax, ymin, ymax = %.2f, %.2f, %.2f, %.2f \n", xmin, xmax,
        ymin, ymax);
}

void CamRectifier::vidCoord2OrgCoord(float x, float y, float& X, float& Y) const
{
    X = x * scale + cropX;
    Y = y * scale + cropY;
}

void CamRectifier::orgCoord2VidCoord(float X, float Y, float& x, float& y) const
{
    x = (X - cropX) / scale;
    y = (Y - cropY) / scale;
}

void CamRectifier::vidCropTransform(float x, float y, float& vx, float& vy) const
{
    vx = x * cropScaleX + cropOffsetX;
    vy = y * cropScaleY + cropOffsetY;
}

// Writes four fractions cut off, in the order left, right, top, bottom; the caller provides room
// for all four.
void CamRectifier::getCropRatio(float* ratio) const
{
    const float W = static_cast<float>(vidWidth), H = static_cast<float>(vidHeight);
    ratio[0] = xmin / W;
    ratio[1] = 1 - xmax / W;
    ratio[2] = ymin / H;
    ratio[3] = 1 - ymax / H;
}

// The crop comes first because its rectangle is in video pixels. With xmin 128, scale 1.2 and
// cropX 192, output x = 0 becomes 128 and then 345.6.
void CamRectifier::outputToCalibration(float x, float y, float& X, float& Y) const
{
    float vx, vy;
    vidCropTransform(x, y, vx, vy);
    vidCoord2OrgCoord(vx, vy, X, Y);
}

// The result is in uncropped video pixels, as the crop applies to the output side only. It can
// fall outside the frame, since nothing is clamped here.
void CamRectifier::projectToVideo(const Camera& lens, float x, float y, float z, float& sx, float& sy) const
{
    float X, Y;
    lens.point2Pixel(x, y, z, X, Y);
    orgCoord2VidCoord(X, Y, sx, sy);
}

void CamRectifier::undistortAndRectify(float x, float y, float& sx, float& sy, bool left) const
{
    const Rig& rr = selectedRig();
    const Camera& lens = rr.cameras[left ? 0 : 1];
    const Camera& view = rr.cameras[left ? 2 : 3];
    float X, Y, px, py, pz;
    outputToCalibration(x, y, X, Y);
    view.pixel2Point(X, Y, px, py, pz);
    projectToVideo(lens, px, py, pz, sx, sy);
}

void CamRectifier::undistortAndRectify(const std::vector<float>& xs, const std::vector<float>& ys,
    std::vector<float>& sxs, std::vector<float>& sys, bool left) const
{
    if (!rigUsable(__FUNCTION__)) {
        return;
    }
    // Surplus entries in the longer input are ignored, and both outputs are resized to match. If
    // the rig check fails, they are left untouched.
    const size_t n = std::min(xs.size(), ys.size());
    sxs.resize(n);
    sys.resize(n);
    for (size_t i = 0; i < n; ++i) {
        undistortAndRectify(xs[i], ys[i], sxs[i], sys[i], left);
    }
}

// w = Cᵀ·(Aᵀ·d) (or Aᵀ·d without applyC) for d = (X − cx, Y − cy, f) of the
// view, then projected into the lens.
void CamRectifier::mapWithMatrix(
    const Camera& lens, const Camera& view, float x, float y, const float* A, bool applyC, float& sx, float& sy) const
{
    float X, Y;
    outputToCalibration(x, y, X, Y);
    const float d[3] = { X - view.cx, Y - view.cy, view.focal };
    float v[3];
    for (int i = 0; i < 3; ++i) {
        // A is row-major, so stepping the index by 3 walks down column i and multiplies by the
        // transpose, which for a rotation is its inverse.
        v[i] = A[i] * d[0] + A[3 + i] * d[1] + A[6 + i] * d[2];
    }
    float w[3] = { v[0], v[1], v[2] };
    if (applyC) {
        const cv::Matx33f& C = view.R;
        for (int i = 0; i < 3; ++i) {
            w[i] = C(0, i) * v[0] + C(1, i) * v[1] + C(2, i) * v[2];
        }
    }
    projectToVideo(lens, w[0], w[1], w[2], sx, sy);
}

void CamRectifier::rectifyWithAntiShake(
    float x, float y, float& sx, float& sy, bool left, const Eigen::Matrix3d& M) const
{
    const Rig& rr = selectedRig();
    const Camera& lens = rr.cameras[left ? 0 : 1];
    const Camera& view = rr.cameras[left ? 2 : 3];
    float X, Y;
    outputToCalibration(x, y, X, Y);
    const Eigen::Vector3d d(X - view.cx, Y - view.cy, view.focal);
    // The product is formed in double precision and narrowed to float only afterwards.
    const Eigen::Vector3f v = (M.transpose() * d).cast<float>();
    const cv::Matx33f& C = view.R;
    float w[3];
    for (int i = 0; i < 3; ++i) {
        w[i] = C(0, i) * v[0] + C(1, i) * v[1] + C(2, i) * v[2];
    }
    projectToVideo(lens, w[0], w[1], w[2], sx, sy);
}

void CamRectifier::rectifyWithAntiShake(
    float x, float y, float& sx, float& sy, bool left, const std::array<float, 9>& A, bool skipRectification) const
{
    const Rig& rr = selectedRig();
    mapWithMatrix(rr.cameras[left ? 0 : 1], rr.cameras[left ? 2 : 3], x, y, A.data(), !skipRectification, sx, sy);
}

// Works in two passes: the first places every point with q alone, the second uses the source row
// found that way to pick a rotation for that row and maps the point again.
void CamRectifier::rectifyWithAntiShake(const std::vector<float>& xs, const std::vector<float>& ys,
    std::vector<float>& sxs, std::vector<float>& sys, bool left, const Eigen::Quaterniond& q,
    const std::vector<Eigen::Quaterniond>& rows) const
{
    if (!rigUsable(__FUNCTION__)) {
        return;
    }
    const Rig& rr = selectedRig();
    const Camera& lens = rr.cameras[left ? 0 : 1];
    const Camera& view = rr.cameras[left ? 2 : 3];
    // M = R(q)·C in single precision; w = Mᵀ·d.
    const std::array<double, 9> Rd = quatToMatrixD(q);
    std::array<float, 9> M;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            float s = 0;
            for (int k = 0; k < 3; ++k) {
                s += static_cast<float>(Rd[size_t(3 * r + k)]) * view.R(k, c);
            }
            M[size_t(3 * r + c)] = s;
        }
    }
    const size_t n = std::min(xs.size(), ys.size());
    sxs.resize(n);
    sys.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // M already contains the view rotation, so applyC is false; passing true would apply it
        // twice.
        mapWithMatrix(lens, view, xs[i], ys[i], M.data(), false, sxs[i], sys[i]);
    }
    const int N = static_cast<int>(rows.size());
    // Blending needs two neighbouring rows, so with fewer the first-pass positions are final.
    if (N < 2) {
        return;
    }
    const Eigen::Quaternionf qf = q.cast<float>();
    std::vector<Eigen::Quaternionf> composed(static_cast<size_t>(N));
    for (int k = 0; k < N; ++k) {
        composed[size_t(k)] = qf * rows[size_t(k)].cast<float>();
    }
    // Spreads the N rotations evenly from the first video row to the last: with N = 5 and height
    // 1080, row 1079 maps to index 4. The height must be above 1.
    const double rowScale = double(N - 1) / double(vidHeight - 1);
    for (size_t i = 0; i < n; ++i) {
        int k;
        double u;
        // Reads sys[i] from the first pass before the call below overwrites it. Since k + 1 is
        // also accessed, k may not exceed N - 2.
        pickRowPair(sys[i], rowScale, N, N - 2, k, u);
        const Eigen::Quaternionf r
            = blendQuat(composed[size_t(k)], composed[size_t(k + 1)], static_cast<float>(u), 0.95f);
        // The blended rotation lacks the view rotation, unlike M above, so applyC is true here.
        mapWithMatrix(lens, view, xs[i], ys[i], quatToMatrixF(r).data(), true, sxs[i], sys[i]);
    }
}

} // namespace velmor
