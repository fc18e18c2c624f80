/*
 * Synthesises an exposure bracket of a two-lens frame from one known radiance image, so that
 * merged results can be measured against the truth. makeHdrBracket() draws the radiance, builds
 * the matching rig, then scales, clips and encodes the same radiance once per exposure. The rig
 * and the frames must agree on lens size and on side-by-side or stacked layout, so both derive
 * from the same options. psnr() scores two images of equal size and type.
 */
#include "hdrbracket/hdr_bracket.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace vetest {

namespace {

constexpr double kPi = 3.14159265358979323846;

// In an f-theta lens the image radius is f times the angle in radians, so f follows from the
// radius at 95 degrees, half the 190 degree field: a radius of 144 gives f of about 86.8. Width,
// height and centre refer to the whole frame, not to one lens's half.
velmor::opencv::Camera makeLens(int width, int height, double cx, double cy, double radius95)
{
    velmor::opencv::Camera c;
    c.width = width;
    c.height = height;
    c.fov = 190;
    c.lens_type = velmor::opencv::Camera::FTHETA;
    c.distortion_type = velmor::opencv::Camera::THETA_DISTORTION;
    const double f = radius95 / (95.0 * kPi / 180.0);
    c.set_KD(cv::Matx33d(f, 0, cx, 0, f, cy, 0, 0, 1), cv::Vec4d::all(0), cv::Vec4d::all(0));
    c.set_RT(cv::Matx33d::eye(), cv::Vec3d(0, 0, 0));
    c.lens_flip = velmor::opencv::Camera::NO_FLIP;
    return c;
}

} // namespace

// Centres sit slightly off the middle of each half, differently per lens, so code that assumes
// centred circles shows an error. For lensSize 100 side by side they are (52, 49) and (148.5, 51);
// with radius 45 both circles stay inside their halves.
velmor::opencv::Rig hdrBracketRig(int lensSize, bool stacked)
{
    const int w = stacked ? lensSize : 2 * lensSize;
    const int h = stacked ? 2 * lensSize : lensSize;
    const double r = 0.45 * lensSize;
    const double c = lensSize / 2.0;
    velmor::opencv::Rig rig;
    rig.cams.push_back(makeLens(w, h, c + 0.02 * lensSize, c - 0.01 * lensSize, r));
    if (stacked)
        rig.cams.push_back(makeLens(w, h, c - 0.015 * lensSize, lensSize + c + 0.01 * lensSize, r));
    else
        rig.cams.push_back(makeLens(w, h, lensSize + c - 0.015 * lensSize, c + 0.01 * lensSize, r));
    rig.num_cams = 2;
    return rig;
}

cv::Mat hdrRadiance(int rows, int cols)
{
    cv::Mat radiance(rows, cols, CV_32FC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const double u = (x + 0.5) / cols, v = (y + 0.5) / rows;
            // A seven-stop ramp across the frame, rings and a bright window.
            double level = std::pow(2.0, -5.0 + 7.0 * u);
            // The pattern scales the ramp by 0.5 to 1.0, so the level stays positive.
            level *= 0.75 + 0.25 * std::sin(2 * kPi * 6 * v) * std::cos(2 * kPi * 3 * u);
            if (std::fabs(u - 0.3) < 0.06 && std::fabs(v - 0.5) < 0.2)
                level = 3.5;
            // A dark patch in the bright part of the ramp, where the level would otherwise reach
            // about 1.5.
            if (std::fabs(u - 0.8) < 0.05 && std::fabs(v - 0.3) < 0.1)
                level = 0.04;
            // Green carries the level itself, while blue rises and red falls down the frame, so
            // the colour balance varies with height.
            const double b = level * (0.8 + 0.2 * v), g = level, r = level * (0.9 + 0.2 * (1 - v));
            radiance.at<cv::Vec3f>(y, x)
                = cv::Vec3f(static_cast<float>(b), static_cast<float>(g), static_cast<float>(r));
        }
    return radiance;
}

HdrBracket makeHdrBracket(const HdrBracketOptions& o)
{
    HdrBracket bracket;
    const int rows = o.stacked ? 2 * o.lensSize : o.lensSize;
    const int cols = o.stacked ? o.lensSize : 2 * o.lensSize;
    bracket.radiance = hdrRadiance(rows, cols);
    bracket.rig = hdrBracketRig(o.lensSize, o.stacked);
    const auto& c0 = bracket.rig.cams[0];
    const auto& c1 = bracket.rig.cams[1];
    const float r = static_cast<float>(0.45 * o.lensSize);
    bracket.circle0 = cv::Vec3f(static_cast<float>(c0.cx), static_cast<float>(c0.cy), r);
    // Circles are given relative to each lens's own half, so the second centre loses the lensSize
    // offset the rig adds: 148.5 becomes 48.5 for lensSize 100.
    bracket.circle1 = o.stacked ? cv::Vec3f(static_cast<float>(c1.cx), static_cast<float>(c1.cy - o.lensSize), r)
                                : cv::Vec3f(static_cast<float>(c1.cx - o.lensSize), static_cast<float>(c1.cy), r);
    for (double t : o.exposures) {
        cv::Mat exposed = bracket.radiance * t;
        // Clipping at 1 imitates sensor saturation and has to precede encoding. Radiance 3.5 is
        // lost at exposure 1 but survives at 0.25 as 0.875.
        cv::min(exposed, 1.0, exposed);
        cv::Mat frame;
        if (o.linear16)
            exposed.convertTo(frame, CV_16UC3, 65535.0);
        else {
            // Only 8-bit frames are gamma encoded; 16-bit ones stay proportional to the light.
            // With gamma 2, an exposed value of 0.25 becomes 0.5 and is stored as 128.
            cv::pow(exposed, 1.0 / o.encodingGamma, exposed);
            exposed.convertTo(frame, CV_8UC3, 255.0);
        }
        bracket.frames.push_back(frame);
    }
    return bracket;
}

double psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    CV_Assert(a.size() == b.size() && a.type() == b.type());
    const double peak = a.depth() == CV_16U ? 65535.0 : 255.0;
    cv::Mat da, db;
    a.convertTo(da, CV_64F);
    b.convertTo(db, CV_64F);
    cv::Mat diff = da - db;
    diff = diff.mul(diff);
    cv::Mat perPixel;
    // Averages the squared error over the channels first, leaving one value per pixel for the mask
    // to select. The 1x3 matrix requires three-channel images.
    cv::transform(diff, perPixel, cv::Matx<double, 1, 3>(1.0 / 3, 1.0 / 3, 1.0 / 3));
    const double mse = mask.empty() ? cv::mean(perPixel)[0] : cv::mean(perPixel, mask)[0];
    // Identical images would give an infinite ratio, so 200 dB stands for a perfect match. A mask
    // that selects no pixel also ends here, because its mean is 0.
    if (mse <= 0)
        return 200.0;
    return 10.0 * std::log10(peak * peak / mse);
}

} // namespace vetest
