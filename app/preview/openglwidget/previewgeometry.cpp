/*
 * Computes where the picture lies in the view and converts between view points, device pixels and
 * frame pixels. A Viewport from letterBox feeds pickerPixel and frameMapping, and the FrameMapping
 * made there drives the box conversions in both directions. The wheel functions take a parameter
 * set by value and return the changed copy, so storing it is up to the caller. No function keeps
 * state between calls.
 */
#include "app/preview/openglwidget/previewgeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace preview {

namespace {
constexpr double kPi = 3.14159265358979323846;
double deg(double r)
{
    return r * 180.0 / kPi;
}
double rad(double d)
{
    return d * kPi / 180.0;
}
} // namespace

float displayAspectRatio(const RenderConfig& config)
{
    const SourceInfo& info = config.source_info;
    if (info.media_kind != SourceInfo::ORVANE_MEDIA_ZELKO_STEREO) {
        return config.aspect_ratio;
    }
    const auto res = info.getResolution();
    // A missing height falls back to a square picture instead of dividing by zero.
    const float wh = res.second > 0 ? float(res.first) / float(res.second) : 1.0f;
    const bool on = config.show_3Dpreview;
    switch (config.stereo_mode) {
    case 0:
    case 1:
    case 3:
        return wh;
    case 2:
        // Without the 3D preview the ratio is doubled here and halved in mode 4: a 1920 x 1080
        // source gives 3.56 in mode 2 and 0.89 in mode 4.
        return on ? wh : 2.0f * wh;
    case 4:
        return on ? wh : 0.5f * wh;
    case 5:
        return on ? 0.8888889f : 1.7777778f;
    default:
        return 1.0f;
    }
}

Viewport letterBox(int W, int H, float r)
{
    Viewport v;
    // Written as a negated comparison so that a NaN ratio is caught too. The sides are kept at 1
    // or more because callers divide by them.
    if (W <= 0 || H <= 0 || !(r > 0.0f)) {
        v.width = std::max(W, 1);
        v.height = std::max(H, 1);
        return v;
    }
    // A view wider than the picture gets bars left and right: 1920 x 1080 with ratio 1 gives a
    // width of 1080 at x = 420.
    if (double(W) / double(H) > double(r)) {
        v.width = int(r * float(H));
        v.height = H;
        v.x = (W - v.width) / 2;
        v.y = 0;
    } else {
        v.width = W;
        v.height = int(float(W) / r);
        v.x = 0;
        v.y = (H - v.height) / 2;
    }
    return v;
}

double wrapDegrees(double v)
{
    // 190 becomes fmod(370, 360) - 180 = -170. fmod keeps the sign of its argument, so -190 leaves
    // -10, which needs the extra turn to end at 170.
    double w = std::fmod(v + 180.0, 360.0);
    if (w < 0.0) {
        w += 360.0;
    }
    return w - 180.0;
}

bool rotationBetween(const cv::Vec3d& p, const cv::Vec3d& q, float& roll, float& pitch, float& yaw)
{
    const bool unit = std::abs(cv::norm(p) - 1.0) <= 1e-6 && std::abs(cv::norm(q) - 1.0) <= 1e-6;
    cv::Vec3d k = p.cross(q);
    double d = p.dot(q);
    const double kn = cv::norm(k);
    // A vanishing cross product means parallel or opposite rays. Parallel ones need no rotation;
    // opposite ones need a half turn, whose axis the cross product cannot supply.
    if (kn < 1e-6) {
        if (d > 0.0) {
            roll = pitch = yaw = 0.0f;
            return unit;
        }
        // Any axis perpendicular to p will do. The z axis yields one unless p lies along z itself,
        // and then x is used.
        k = p.cross(cv::Vec3d(0, 0, 1));
        if (cv::norm(k) < 1e-6) {
            k = p.cross(cv::Vec3d(1, 0, 0));
        }
        const double n = cv::norm(k);
        if (n > 0.0) {
            k /= n;
        }
        d = -1.0;
    } else {
        k /= kn;
    }
    // Rounding can push the dot product slightly past 1, where acos returns NaN.
    const double a = std::acos(std::clamp(d, -1.0, 1.0));
    const double c = std::cos(a), s = std::sin(a), t = 1.0 - c;
    const double x = k[0], y = k[1], z = k[2];
    const double R[3][3] = {
        { t * x * x + c, t * x * y - s * z, t * x * z + s * y },
        { t * x * y + s * z, t * y * y + c, t * y * z - s * x },
        { t * x * z - s * y, t * y * z + s * x, t * z * z + c },
    };
    // The middle row of R is (cos pitch sin roll, cos pitch cos roll, -sin pitch), which gives
    // roll and pitch; the last column gives yaw in the same way.
    roll = float(deg(std::atan2(R[1][0], R[1][1])));
    pitch = float(deg(std::asin(std::clamp(-R[1][2], -1.0, 1.0))));
    yaw = float(deg(std::atan2(R[0][2], R[2][2])));
    return unit;
}

RenderConfig::VRDisplayParams wheelVrDisplay(RenderConfig::VRDisplayParams vr, int d)
{
    // One notch of 120 narrows the field of view by 2 degrees.
    vr.h_fov = std::clamp(vr.h_fov + float(d) / -60.0f, 20.0f, 120.0f);
    return vr;
}

RenderConfig::NormalDisplayParams wheelNormalDisplay(RenderConfig::NormalDisplayParams n, int d)
{
    n.scale = std::clamp(n.scale + float(d) / -5000.0f, 0.05f, 1.0f);
    // The centre stays half a window away from the edges: scale 0.5 allows 0.25 to 0.75, and scale
    // 1 leaves just 0.5.
    const float lo = n.scale / 2.0f, hi = 1.0f - n.scale / 2.0f;
    n.center_x = std::clamp(n.center_x, lo, hi);
    n.center_y = std::clamp(n.center_y, lo, hi);
    return n;
}

RenderConfig::MainViewParams wheelReframe(RenderConfig::MainViewParams v, int d)
{
    // Above 110 degrees the step depends on direction: at 130, a notch of +120 takes off 2 x 1.2 =
    // 2.4 degrees, and -120 adds 2 x 0.8 = 1.6.
    const float e = (v.fov - 110.0f) / 100.0f;
    const float f = e < 0.0f ? 1.0f : (d > 0 ? 1.0f + e : 1.0f - e);
    v.fov = std::clamp(v.fov + float(d) / -60.0f * f, 1.0f, 179.0f);
    v.center_pos = std::clamp(v.center_pos + float(d) / 60.0f / 120.0f, -1.0f, 0.0f);
    return v;
}

void planarFov(float fov, float aspect, float& hHalf, float& vHalf)
{
    const double t = std::tan(rad(fov) / 2.0);
    // fov belongs to the longer side and the other follows through the tangent: 90 degrees at
    // aspect 2 gives halves of 45 and about 26.6.
    if (aspect >= 1.0f) {
        hHalf = fov / 2.0f;
        vHalf = float(deg(2.0 * std::atan(t / aspect))) / 2.0f;
    } else {
        hHalf = float(deg(2.0 * std::atan(t * aspect))) / 2.0f;
        vHalf = fov / 2.0f;
    }
}

float cylindricalVerticalFov(float fov, float aspect)
{
    return float(deg(2.0 * std::atan(std::tan(rad(fov) / 2.0) / aspect)));
}

QPoint pickerPixel(int xs, int ys, int widgetW, int widgetH, double scale, const Viewport& vp, int cols, int rows)
{
    if (vp.width <= 0 || vp.height <= 0) {
        return QPoint(-1, -1);
    }
    // The left bar is subtracted before scaling: in a 1000 px view with an 800 px picture and 400
    // columns, x = 300 gives (300 - 100) * 400 / 800 = 100. Multiplying first keeps the precision
    // that integer division would lose.
    const int col = (xs - (int(widgetW * scale) - vp.width) / 2) * cols / vp.width;
    const int row = (ys - (int(widgetH * scale) - vp.height) / 2) * rows / vp.height;
    return QPoint(col, row);
}

cv::Mat pickerPatch(const cv::Mat& image, int row, int col)
{
    cv::Mat patch = cv::Mat::zeros(5, 5, image.empty() ? CV_8UC3 : image.type());
    if (image.empty()) {
        return patch;
    }
    const size_t bytes = std::min<size_t>(image.elemSize(), 3);
    // The bounds keep reads inside the image, and the target offset keeps (row, col) at patch cell
    // (2, 2). At row 0 the copy starts in patch row 2, leaving the two rows above black.
    for (int r = std::max(row - 2, 0); r <= std::min(row + 2, image.rows - 2); ++r) {
        for (int c = std::max(col - 2, 0); c <= std::min(col + 2, image.cols - 2); ++c) {
            std::memcpy(patch.ptr(r - (row - 2), c - (col - 2)), image.ptr(r, c), bytes);
        }
    }
    return patch;
}

FrameMapping frameMapping(int widgetW, int widgetH, double ratio, const Viewport& vp, int dstWidth, int dstHeight)
{
    FrameMapping m;
    m.ratio = ratio;
    m.ox = int((widgetW * ratio - vp.width) * 0.5);
    m.oy = int((widgetH * ratio - vp.height) * 0.5);
    // An unknown frame size maps one to one, so the scale stays usable as a divisor in
    // viewRectToFrame.
    m.sx = dstWidth > 0 ? float(vp.width) / float(dstWidth) : 1.0f;
    m.sy = dstHeight > 0 ? float(vp.height) / float(dstHeight) : 1.0f;
    return m;
}

QPoint boxCentreToView(const cv::Rect& box, const FrameMapping& m)
{
    const int cx = box.x + box.width / 2;
    const int cy = box.y + box.height / 2;
    // Frame pixels are scaled to the viewport, shifted past the bars and then divided by the
    // device ratio, because widgets are placed in logical pixels.
    return QPoint(int((cx * m.sx + m.ox) / m.ratio), int((cy * m.sy + m.oy) / m.ratio));
}

QRect frameRectToView(const cv::Rect& box, const FrameMapping& m)
{
    return QRect(int((box.x * m.sx + m.ox) / m.ratio), int((box.y * m.sy + m.oy) / m.ratio),
        int(box.width * m.sx / m.ratio), int(box.height * m.sy / m.ratio));
}

cv::Rect viewRectToFrame(const QPoint& p, const QPoint& r, const FrameMapping& m)
{
    cv::Rect box;
    // The drag may run in any direction, so the smaller coordinate is the corner; one that falls
    // in the bar before the picture is held at 0.
    box.x = std::max(0, int((std::min(p.x(), r.x()) * m.ratio - m.ox) / m.sx));
    box.y = std::max(0, int((std::min(p.y(), r.y()) * m.ratio - m.oy) / m.sy));
    box.width = int(std::abs(std::max(p.x(), 0) - r.x()) * m.ratio / m.sx);
    box.height = int(std::abs(std::max(p.y(), 0) - r.y()) * m.ratio / m.sy);
    return box;
}

} // namespace preview
