#pragma once
// A synthetic 360 clip with ground truth for the tracking tests: a magenta
// disk (a spherical cap) moving over a muted panorama along a known yaw and
// pitch path, hidden behind a grey occluder for a stretch of frames. Frames
// come as equirectangular pictures or as dual-fisheye pairs of the
// fisheye-pair kit's rig.
//
// Angles are those of the tracking view: the view with (pitch, yaw) and no
// roll looks straight at the object (the third row of
// GeoTransform::eulerAngles2Rotation(0, pitch, yaw) is its direction).
#include <functional>

#include <opencv2/core/mat.hpp>

#include "fisheyepair/fisheye_pair.h"

namespace vetest {

struct ClipPose {
    double pitchDeg = 0;
    double yawDeg = 0;
    bool hidden = false;
};

struct TrackingClipOptions {
    int width = 1920; // equirectangular frame
    int height = 960;
    int lensSize = 480; // dual-fisheye lenses
    double radiusDeg = 3.5; // angular radius of the disk
    // Pose of each frame.
    std::function<ClipPose(int)> path;
};

// The object's colour (BGR) and the test that finds it in a BGR image.
cv::Scalar clipObjectColour();
bool isClipObjectPixel(const uchar* bgr);

// The unit direction the view (pitch, yaw) looks along.
cv::Vec3d viewDirection(double pitchDeg, double yawDeg);

class TrackingClip {
public:
    explicit TrackingClip(const TrackingClipOptions& options);

    ClipPose pose(int frame) const { return options_.path(frame); }
    // 8-bit BGR equirectangular frame.
    cv::Mat equirectangular(int frame) const;
    // Both lens images of the kit's rig (8-bit BGR) with the rig and field tables.
    FisheyePair fisheye(int frame) const;
    const TrackingClipOptions& options() const { return options_; }

private:
    void paint(cv::Mat& image, const cv::Mat& rays, const ClipPose& pose) const;

    TrackingClipOptions options_;
    cv::Mat background_;
    cv::Mat panoramaRays_;
    FisheyePair pair_;
    cv::Mat lensRays_[2];
};

} // namespace vetest
