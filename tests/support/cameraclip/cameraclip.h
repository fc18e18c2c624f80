#pragma once
// A camera video made from a known panorama: the panorama seen by the two
// lenses of the fisheye test rig, side by side, encoded with H.264 and given
// the camera's tag block (model and rig), so that the reader's probe takes it
// for a two-lens 360 camera clip. Also a wait on the GUI event loop for
// pipeline tests.
#include <functional>
#include <string>

#include <opencv2/core/mat.hpp>

namespace velmor {
namespace opencv {
class Rig;
}
} // namespace velmor

namespace vetest {

// Writes `frames` copies of the panorama's lens pair to `path`; false when
// the video cannot be written.
bool writePanoramaCameraClip(const std::string& path, const cv::Mat& panorama, int lensSize, int frames);
// The same seen by the two lenses of another rig, which the clip's tags name.
bool writePanoramaCameraClip(
    const std::string& path, const cv::Mat& panorama, const velmor::opencv::Rig& rig, int frames);

// Runs the event loop until `done` holds or `ms` have passed; returns `done()`.
bool waitForEvents(const std::function<bool()>& done, int ms = 180000);

} // namespace vetest
