#pragma once
// Two-lens camera recordings of generated scenes, as a camera writes them: a
// panorama seen by the two 200-degree lenses of the fisheye test rig, side by
// side in one frame, the camera panning about the vertical, a sensor's grain
// that is new in every frame, encoded by the studio's own writer at a camera's
// bit rate. The export-size tests export them through the renderer and the
// writer and hold the size estimate against the files.
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "ve_cv_core/camera/rig.h"

namespace vetest {

// Scenes, 2:1 equirectangular BGR pictures. The centre column of a panorama
// is what lens 0 of the rig looks at, the left and right edges lens 1.
// A landscape with soft light, a horizon, bright shapes and some fine detail.
cv::Mat landscapePanorama(int width, int height);
// Open sea under a clear sky: smooth gradients and a faint, broad swell.
cv::Mat calmPanorama(int width, int height);
// Dense foliage: fine leaves of every shade, edge to edge.
cv::Mat busyPanorama(int width, int height);
// A screen-like graphic: flat panels of a few colours with sharp edges, title
// bars and, on some, lines of text-like strokes; no gradient and no grain.
cv::Mat flatGraphicPanorama(int width, int height);
// `front` where lens 0 looks (the half of the sphere ahead of the camera),
// `back` behind it; both of one size.
cv::Mat frontAndBack(const cv::Mat& front, const cv::Mat& back);

struct FisheyeClipSpec {
    int lensSize = 480; // each lens image is lensSize square; the frame is twice as wide
    int frames = 12;
    double fps = 30.0;
    // The camera's turn about the vertical from one frame to the next.
    double panDegreesPerFrame = 0.0;
    // The turn grows by this much from one frame to the next: a pan that
    // speeds up (0: an even one).
    double panSpeedUpDegrees = 0.0;
    // Standard deviation of the grain in 8-bit levels, drawn anew in every
    // frame and channel; 0 for none.
    double grain = 0.0;
    unsigned seed = 1;
    std::string encoder = "libx264"; // or "libx265"
    // The camera's rate in bits per pixel and frame (H.264 cameras write
    // about 0.27, 60 Mbit/s at 3840 x 1920 and 30 fps).
    double bitsPerPixel = 0.27;
    int gop = 30;
    // From frame `laterFrom` on (when laterGrain is not negative) the grain
    // is laterGrain: the sensor's gain rising as the light goes, within a
    // group of pictures.
    double laterGrain = -1.0;
    int laterFrom = 0;
    // From frame `laterFrom` on (when not empty) the camera sees this scene
    // instead (of the first scene's size): the recording's content changes.
    cv::Mat laterScene;
    // The later grain and scene last up to this frame (not included); -1:
    // to the end. A short change within a recording.
    int laterUntil = -1;
    // When above 0, the change comes back every laterPeriod frames
    // (laterFrom to laterUntil, then as much later again, ...), laterTimes
    // times in all: a few short changes spread over a recording.
    int laterPeriod = 0;
    int laterTimes = 1;
    // A hand-held camera: on top of the pan, the camera's turn and tilt wander
    // (a random walk of their speeds, steps of this many degrees a frame, the
    // tilt held within a few degrees, each frame's tilt moving the scene on
    // from the frame before, so that its rise and fall wander further);
    // 0: a steady camera.
    double handHeldDegrees = 0.0;
    // Something moving in one corner of a still scene: a patch of
    // `cornerScene` (of the panorama's size) a sixth of the panorama wide
    // and a quarter high, ahead of lens 0, drifting this many degrees a frame.
    cv::Mat cornerScene;
    double cornerDegreesPerFrame = 0.0;
    // A flashing light: every flashPeriod frames (when above 0) the scene is
    // lit flashGain times as brightly for flashFrames frames.
    int flashPeriod = 0;
    int flashFrames = 1;
    double flashGain = 1.0;
    // A fading light (a sunset): the scene's brightness falls evenly from
    // full at the first frame to this share of it at the last (1: none).
    double fadeTo = 1.0;
    // The recording's bits a sample: 8, or 10 (4:2:0 in 10 bits, as a log
    // camera records).
    int bitDepth = 8;
    // An HLG camera's recording: the scene's levels are its HLG signal, the
    // 10-bit stream made with the BT.2020 matrix and tagged BT.2020 with the
    // arib-std-b67 transfer (bitDepth is then 10).
    bool hlg = false;
    // Fireworks at night: when above 0, this many shells burst at once over
    // the whole panorama (a new one as each fades), each a ring of bright
    // sparks flying apart and falling, drawn over the scene.
    int fireworkShells = 0;
};

// The rig the clips are seen through (the fisheye test rig of lensSize).
velmor::opencv::Rig fisheyeClipRig(int lensSize);

// Frame i of the clip, both lenses side by side (BGR, 2 lensSize x lensSize).
// Made by a FisheyeClipFrames, which works the lens geometry out once.
class FisheyeClipFrames {
public:
    FisheyeClipFrames(const cv::Mat& panorama, const FisheyeClipSpec& spec);
    cv::Mat frame(int index) const;

private:
    cv::Mat m_panorama;
    FisheyeClipSpec m_spec;
    cv::Mat m_mapX, m_mapY; // where each pixel of the frame looks in the panorama
    cv::Mat m_inside; // 8-bit, 255 where a lens sees
    std::vector<cv::Point2d> m_handHeld; // the hand-held camera's turn and tilt per frame, in degrees
};

// Writes the clip to `path` (MP4); false with a reason when it cannot.
bool writeFisheyeClip(
    const std::string& path, const cv::Mat& panorama, const FisheyeClipSpec& spec, std::string* error = nullptr);

} // namespace vetest
