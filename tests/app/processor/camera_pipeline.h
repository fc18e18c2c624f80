#pragma once
// The whole pipeline on camera clips made by the fixture kits: a clip of two
// lenses side by side (H.264 with sound and the camera's tag block, optionally
// its IMU record), imported by the reader's probe and run on a real
// FrameworkCore with its own GL context.
#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "app/project/data/sourceinfo.h"
#include "exportpipeline.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

namespace vetest {
namespace motion {
class MotionClip;
struct MotionSpec;
} // namespace motion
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
// `lensSize` is the side of each lens image (the rig written into the tags is scaled to it).
// Without `cameraTags` the file is a plain video (a 2:1 one is taken as a stitched panorama).
// `channelGains` scales the tone of each sound channel (default: 1 for every channel).
std::string writeCameraClip(const std::string& path, int frames = kFrames, int channels = 2,
    const std::function<cv::Mat(int)>& frameAt = {}, const std::string& extraBoxes = "", int lensSize = kLens,
    bool cameraTags = true, const std::vector<float>& channelGains = {});

// Three seconds of IMU record around `frames` frames at 30 fps (from 0.5 s
// on) of a camera panning at 0.35 rad/s and shaking by 0.03 rad, whose
// gyroscope reads the constant `bias` with a little noise: the motion the
// visual bias estimation is tried on.
vetest::motion::MotionSpec panShakeWithBias(int frames, const Eigen::Vector3d& bias);

// The IMU record of `motion` for `frames` frames at 30 fps, as the camera's
// vvar box (made by the camera-file kit in `folder`); empty on failure. Each
// sample is the motion's reading at its time stamp, or, with `averaged`, its
// mean over the sample period that ends at the stamp (read at the period's
// middle), as an IMU that averages between readings reports it.
std::string imuRecordBox(
    const vetest::motion::MotionClip& motion, int frames, const std::string& folder, bool averaged = false);

// The turn of a camera following `motion` at IMU time t (camera to world).
cv::Matx33d cameraTurnAt(const vetest::motion::MotionClip& motion, double t);
// The two lenses side by side of `world` as the camera saw it at IMU time t.
cv::Mat cameraFrameAt(const vetest::motion::MotionClip& motion, double t, const cv::Mat& world, int lensSize);

// Frame n of a video as a BGR picture, decoded by the ffmpeg tool.
cv::Mat decodeFrame(const std::string& video, int n, const QString& png);

using exporttest::Pipeline;

// The clip imported by the reader's probe, under `uuid` (default: its path).
SourceInfo importClip(const std::string& clip, const QString& uuid = QString());

using Tweak = std::function<void(RenderConfig&, OutputInfo&)>;

// The item at kOutW x kOutH, equirectangular, with flow, lens cover and lens
// shading off, in `stabMode`.
RenderConfig panoramaConfig(const SourceInfo& info, int stabMode);

// Exports the item (frames 0 .. frames - 1, H.264 at kOutW x kOutH,
// equirectangular, flow, lens cover and shading off, in `stabMode`); true when
// the export reported itself finished. `tweak` changes the settings last
// (codec, flow, colour space, ...).
bool exportItem(const SourceInfo& info, int frames, OutputInfo output, int stabMode = RenderConfig::STAB_OFF,
    const Tweak& tweak = {});

} // namespace pipelinetest
