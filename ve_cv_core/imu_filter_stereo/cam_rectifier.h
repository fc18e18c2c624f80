#pragma once
// Backward mapping of the older stereo camera model: from a pixel of the
// rectified, cropped (and possibly stabilised) output view of one lens to the
// pixel to sample in that lens's decoded video frame.
//
// Coordinates, all in pixels of one lens:
//   output      the cropped output view, vidWidth x vidHeight;
//   video       the decoded lens frame: output (x, y) lies at
//               (x·cropScaleX + cropOffsetX, y·cropScaleY + cropOffsetY);
//   calibration the lens's calibration image: video (x, y) lies at
//               (x·scale + cropX, y·scale + cropY).
// Rig cameras: 0 left lens, 1 right lens, 2 rectified left view, 3 rectified
// right view. `left` selects lens 0 with view 2, otherwise lens 1 with view 3.
//
// Single precision throughout unless stated. init, updateCropParams and
// useRectifiedRig change state; the mappings are const and may run on several
// threads at once while none of those three is used.
#include "ve_cv_core/orvane/corvath_camera.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <vector>

namespace velmor {

class CamRectifier {
public:
    CamRectifier();
    ~CamRectifier();
    CamRectifier(const CamRectifier&) = delete;
    CamRectifier& operator=(const CamRectifier&) = delete;

    // Keeps the rig and a copy whose lenses coincide with their rectified
    // views; full-frame crop. False (nothing changed) for a rig without four
    // cameras.
    [[nodiscard]] bool init(const Rig& rig, int vidWidth, int vidHeight, int step, float scale);

    // crop false: the whole frame. crop true with ratio > 0.001: a margin of
    // min(ratio, 0.15) of the width and height at every side. Otherwise (a NaN
    // ratio included) the widest rectangle of the frame's aspect ratio inside
    // the rectified corners of both lenses.
    void updateCropParams(bool crop, float ratio);

    void vidCoord2OrgCoord(float x, float y, float& X, float& Y) const;
    void orgCoord2VidCoord(float X, float Y, float& x, float& y) const;
    void vidCropTransform(float x, float y, float& vx, float& vy) const;
    // Cropped shares at the left, right, top and bottom (four floats).
    void getCropRatio(float* ratio) const;

    void undistortAndRectify(float x, float y, float& sx, float& sy, bool left) const;
    void undistortAndRectify(const std::vector<float>& xs, const std::vector<float>& ys, std::vector<float>& sxs,
        std::vector<float>& sys, bool left) const;
    // Anti-shake rotation M (the output is turned by M before rectification).
    void rectifyWithAntiShake(float x, float y, float& sx, float& sy, bool left, const Eigen::Matrix3d& M) const;
    // Row-major float rotation A; skipRectification leaves out the rectified
    // view's rotation.
    void rectifyWithAntiShake(
        float x, float y, float& sx, float& sy, bool left, const std::array<float, 9>& A, bool skipRectification) const;
    // Frame rotation q and, when `rows` is not empty, the rolling-shutter row
    // rotations (at least two) spread from the first to the last video row.
    void rectifyWithAntiShake(const std::vector<float>& xs, const std::vector<float>& ys, std::vector<float>& sxs,
        std::vector<float>& sys, bool left, const Eigen::Quaterniond& q,
        const std::vector<Eigen::Quaterniond>& rows) const;

    // The rig the mappings use: the calibration rig, or (for frames the
    // camera already rectified) its copy with lenses equal to their views.
    bool useRectifiedRig = false;

    const Rig& getRig() const { return rig; }
    const Rig& getRectifiedRig() const { return rectifiedRig; }
    int getVidWidth() const { return vidWidth; }
    int getVidHeight() const { return vidHeight; }
    int getOrgWidth() const { return orgWidth; }
    int getOrgHeight() const { return orgHeight; }
    int getAlignedWidth() const { return alignedWidth; }
    int getAlignedHeight() const { return alignedHeight; }
    float getScale() const { return scale; }
    float getCropX() const { return cropX; }
    float getCropY() const { return cropY; }
    // xmin, xmax, ymin, ymax of the crop rectangle in video coordinates.
    std::array<float, 4> getCropRect() const { return { xmin, xmax, ymin, ymax }; }

private:
    const Rig& selectedRig() const { return useRectifiedRig ? rectifiedRig : rig; }
    bool rigUsable(const char* function) const;
    void fullFrameCrop();
    void setTransformFromRect();
    // Calibration point of an output point through the crop and the scale.
    void outputToCalibration(float x, float y, float& X, float& Y) const;
    void projectToVideo(const Camera& lens, float x, float y, float z, float& sx, float& sy) const;
    void mapWithMatrix(const Camera& lens, const Camera& view, float x, float y, const float* A, bool applyC, float& sx,
        float& sy) const;

    Rig rig;
    Rig rectifiedRig;
    int orgWidth = 0, orgHeight = 0;
    int vidWidth = 0, vidHeight = 0;
    int alignedWidth = 0, alignedHeight = 0;
    int step = 0;
    float scale = 1.f;
    float cropX = 0.f, cropY = 0.f;
    float xmin = 0.f, xmax = 0.f, ymin = 0.f, ymax = 0.f;
    float cropScaleX = 1.f, cropOffsetX = 0.f, cropScaleY = 1.f, cropOffsetY = 0.f;
};

} // namespace velmor
