#pragma once
// The calibration request of a render job, without the GPU: the lens rig
// refined from one image holding both lens images side by side, judged,
// then (a separate step, so that the caller decides whether it may still
// write) written into the job's calibration folder and taken into the item's
// camera metadata. The render worker composes and reads back the image.

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QString;
struct SourceInfo;

namespace velmor {
struct Stats;
namespace opencv {
class Rig;
}
} // namespace velmor

namespace calibrationrequest {

// A two-lens rig adapted to an image holding both lens images side by side:
// the image widths of cameras 0 and 1 doubled and camera 1's principal point
// moved right by its former width. `shiftMatrix` moves the x offset of its
// intrinsic matrix too (the calibration's variant); otherwise only `cx`
// changes. Cameras beyond the second are copied unchanged.
velmor::opencv::Rig widenedRig(const velmor::opencv::Rig& rig, bool shiftMatrix);

// Undoes the widening on every camera: a width of at least twice the height
// is halved (integer division); then a principal point x beyond the (new)
// width is moved back by the width.
void narrowRig(velmor::opencv::Rig& rig);

// A calibration result is taken when the routine succeeded, both lenses have
// more than 10 matched features, the x error is below 3 pixels (20 for a
// VR180 item) and the y error below 6 pixels.
bool accepted(bool result, const velmor::Stats& stats, bool vr180);

// The per-camera rig file name: the camera serial directly followed by
// "_refined.xml". Only letters, digits, '.', '-' and '_' of the serial are
// kept, so the file always lands inside the calibration folder.
std::string refinedRigFileName(const std::string& serial);

// The calibration routine (velmor::VelmorCalibration::doCalibration's form).
using Calibrate = std::function<bool(std::vector<cv::Mat> frames, velmor::Stats& stats, velmor::opencv::Rig rig,
    velmor::opencv::Rig& result, std::string mode, std::string method, std::string cacheDir, bool fitCenter,
    bool useNvidiaDevice, bool checkAbnormalFrames, bool cacheFullyWarped)>;

// A calibration result held in memory until it may be stored: the rig as
// calibrated on the side-by-side image, the image, where its files go, and
// the rig the item takes (narrowed and scaled to the lens images).
struct Refinement {
    bool accepted = false;
    std::string folder; // "<folder>/"
    std::string serial;
    cv::Mat image;
    std::shared_ptr<velmor::opencv::Rig> calibrated;
    std::shared_ptr<velmor::opencv::Rig> itemRig;
};

// Runs the routine on the composed image (lens 0 left, lens 1 right) with
// the widened metadata rig ("2lens_3d" for VR180 items, else "2lens";
// method "sfm"; cache folder `folder`/cache) and judges it. Writes no file:
// an accepted result is only held in the returned refinement.
Refinement refine(const cv::Mat& image, const SourceInfo& info, const cv::Size& lens, const QString& folder,
    const Calibrate& calibrate);

// Stores an accepted refinement: writes "<folder>/cache/refined.xml",
// "<folder>/cache/refined.txt", "<folder>/cache/src.jpg" and
// "<folder>/<serial>_refined.xml", then takes the item rig as the rig of a new
// metadata record that replaces info.metadata (the former record is left as
// it was for the copies that share it). Any failed write refuses the result:
// the rig stays as it was. Returns whether the rig was refined.
bool store(const Refinement& refinement, SourceInfo& info);

// The whole request: refine() then store().
bool run(
    const cv::Mat& image, SourceInfo& info, const cv::Size& lens, const QString& folder, const Calibrate& calibrate);

// refine() with the studio's calibration routine.
Refinement refine(const cv::Mat& image, const SourceInfo& info, const cv::Size& lens, const QString& folder);

} // namespace calibrationrequest
