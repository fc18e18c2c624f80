#pragma once
// The whole pipeline on camera clips made by the fixture kits: a clip of two
// lenses side by side (H.264 with sound and the camera's tag block, optionally
// its IMU record), imported by the reader's probe and run on a real
// FrameworkCore with its own GL context.
#include "app/project/data/sourceinfo.h"
#include "exportpipeline.h"

#include <opencv2/core/mat.hpp>

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace vetest {
namespace motion {
class MotionClip;
}
} // namespace vetest

namespace pipelinetest {

constexpr int kLens = 320, kOutW = 640, kOutH = 320, kFrames = 90;

// Runs the event loop until `done` or `ms` milliseconds passed; `done`'s last answer.
bool waitFor(const std::function<bool()>& done, int ms = 300000);

// The synthetic panorama of the clips (kOutW x kOutH).
const cv::Mat& panorama();

// The camera clip: both lenses side by side, H.264 with AAC sound (stereo, or the four
// microphones as 4.0), and the camera's tag block.
// `frameAt` gives frame j's two lenses side by side (default: the still panorama); `extraBoxes`
// are appended after the camera's tag block (e.g. its IMU record).
std::string writeCameraClip(const std::string& path, int frames = kFrames, int channels = 2,
    const std::function<cv::Mat(int)>& frameAt = {}, const std::string& extraBoxes = "");

// The IMU record of `motion` for `frames` frames at 30 fps, as the camera's
// vvar box (made by the camera-file kit in `folder`); empty on failure.
std::string imuRecordBox(const vetest::motion::MotionClip& motion, int frames, const std::string& folder);

// Frame n of a video as a BGR picture, decoded by the ffmpeg tool.
cv::Mat decodeFrame(const std::string& video, int n, const QString& png);

using exporttest::Pipeline;

// The clip imported by the reader's probe.
SourceInfo importClip(const std::string& clip);

} // namespace pipelinetest
