#pragma once
// The arithmetic of the preview view: the letter-boxed picture area, the
// drag rotation between two rays, the wheel steps of the three displays, the
// frame pixel under the cursor and the mapping of rendered-frame boxes into
// the view. Plain functions, so that the rules can be checked on their own.

#include "app/project/data/renderconfig.h"

#include <QPoint>
#include <QRect>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace preview {

struct Viewport {
    int x = 0;
    int y = 0;
    int width = 1;
    int height = 1;
    bool operator==(const Viewport& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// The picture's aspect ratio: for the stereo camera's side-by-side media it
// follows the stereo mode and the 3D preview, otherwise the item's ratio.
float displayAspectRatio(const RenderConfig& config);
// The centred box of ratio r inside W x H device pixels.
Viewport letterBox(int W, int H, float r);

// An angle in degrees brought into [-180, 180).
double wrapDegrees(double v);

// The rotation carrying the unit ray p to the unit ray q, as roll, pitch and
// yaw in degrees (R = Ry(yaw) Rx(pitch) Rz(roll)). False when either is not a
// unit vector (the angles are still computed, as the view does).
bool rotationBetween(const cv::Vec3d& p, const cv::Vec3d& q, float& roll, float& pitch, float& yaw);

// One wheel step (d = angle delta, 120 a notch) of each display.
RenderConfig::VRDisplayParams wheelVrDisplay(RenderConfig::VRDisplayParams vr, int d);
RenderConfig::NormalDisplayParams wheelNormalDisplay(RenderConfig::NormalDisplayParams n, int d);
RenderConfig::MainViewParams wheelReframe(RenderConfig::MainViewParams v, int d);

// The projector window of the flat panorama display: horizontal and
// vertical ranges in degrees of the planar and cylindrical reframe views.
void planarFov(float fov, float aspect, float& hHalf, float& vHalf);
float cylindricalVerticalFov(float fov, float aspect);

// The image pixel under a (scaled) view point, integer arithmetic.
QPoint pickerPixel(int xs, int ys, int widgetW, int widgetH, double scale, const Viewport& vp, int cols, int rows);
// The 5 x 5 neighbourhood of (row, col) copied into a black patch of the image's type.
cv::Mat pickerPatch(const cv::Mat& image, int row, int col);

// Mapping between rendered-frame pixels and view pixels.
struct FrameMapping {
    double ratio = 1.0; // device pixel ratio
    int ox = 0; // viewport offset, device pixels
    int oy = 0;
    float sx = 1.0f; // viewport / rendered frame
    float sy = 1.0f;
};
FrameMapping frameMapping(int widgetW, int widgetH, double ratio, const Viewport& vp, int dstWidth, int dstHeight);
QPoint boxCentreToView(const cv::Rect& box, const FrameMapping& m);
QRect frameRectToView(const cv::Rect& box, const FrameMapping& m);
cv::Rect viewRectToFrame(const QPoint& press, const QPoint& release, const FrameMapping& m);

} // namespace preview
