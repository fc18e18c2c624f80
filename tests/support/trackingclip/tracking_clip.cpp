/*
 * Paints a disk, or the larger disk that covers it, onto a fixed background, at a place that a
 * caller's path function gives for each frame. The constructor does the costly work once: it
 * renders the background as a panorama and as two lens images and keeps a table of pixel rays for
 * each. The frame methods then clone an image and compare its rays with the pose's direction, so
 * the panorama and the lens images of one frame agree.
 */
#include "trackingclip/tracking_clip.h"

#include <cmath>

#include <opencv2/core.hpp>

#include "stills/stillfixtures.h"

namespace vetest {

namespace {
constexpr double kDeg = M_PI / 180.0;
}

cv::Scalar clipObjectColour()
{
    return cv::Scalar(255, 0, 255);
}

bool isClipObjectPixel(const uchar* p)
{
    return p[0] > 185 && p[2] > 185 && p[1] < 90;
}

cv::Vec3d viewDirection(double pitchDeg, double yawDeg)
{
    // Third row of Rz(0) x Rx(pitch) x Ry(yaw).
    const double p = pitchDeg * kDeg, y = yawDeg * kDeg;
    return cv::Vec3d(-std::cos(p) * std::sin(y), std::sin(p), std::cos(p) * std::cos(y));
}

TrackingClip::TrackingClip(const TrackingClipOptions& options)
    : options_(options)
{
    // A muted picture: no pixel of it comes near the object's colour.
    cv::Mat pano = syntheticPanorama(options.width, options.height);
    // Maps 0..255 to 76..178, below the 185 that isClipObjectPixel asks of blue and red.
    pano.convertTo(background_, CV_8UC3, 0.4, 76);
    panoramaRays_ = panoramaRays(background_.size());
    FisheyePairOptions o;
    o.lensSize = options.lensSize;
    pair_ = renderFisheyePair(background_, o);
    for (int k = 0; k < 2; ++k)
        lensRays_[k] = lensRays(pair_.rig.cams[static_cast<size_t>(k)], cv::Vec3f(0, 0, 0));
}

void TrackingClip::paint(cv::Mat& image, const cv::Mat& rays, const ClipPose& pose) const
{
    const cv::Vec3d d = viewDirection(pose.pitchDeg, pose.yawDeg);
    const double inner = std::cos(options_.radiusDeg * kDeg);
    // The occluder is a larger grey disk in front of the object.
    const double outer = std::cos(options_.radiusDeg * 1.8 * kDeg);
    const cv::Scalar c = clipObjectColour();
    for (int y = 0; y < image.rows; ++y) {
        const cv::Vec3f* r = rays.ptr<cv::Vec3f>(y);
        uchar* p = image.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x) {
            const double dot = r[x][0] * d[0] + r[x][1] * d[1] + r[x][2] * d[2];
            // A larger dot product means a smaller angle to the centre, so pixels below the cosine
            // lie outside the disk.
            if (pose.hidden ? dot < outer : dot < inner)
                continue;
            for (int k = 0; k < 3; ++k)
                p[3 * x + k] = pose.hidden ? 120 : static_cast<uchar>(c[k]);
        }
    }
}

cv::Mat TrackingClip::equirectangular(int frame) const
{
    cv::Mat image = background_.clone();
    paint(image, panoramaRays_, pose(frame));
    return image;
}

FisheyePair TrackingClip::fisheye(int frame) const
{
    FisheyePair out = pair_;
    for (int k = 0; k < 2; ++k) {
        // Copying the pair shares pixel data between cv::Mat headers; without the clone, paint
        // would draw into the stored background.
        out.lenses[static_cast<size_t>(k)] = pair_.lenses[static_cast<size_t>(k)].clone();
        paint(out.lenses[static_cast<size_t>(k)], lensRays_[k], pose(frame));
    }
    out.picture = equirectangular(frame);
    return out;
}

} // namespace vetest
