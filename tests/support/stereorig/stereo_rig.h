#pragma once
// A synthetic stereo camera of the older model: two lenses side by side and
// their two rectified views, with a known geometry, for the rectifier and the
// stereo stabilisation tests.
//
// World directions d turn into lens i's frame as Li·d and into the common
// rectified frame as Rrect·d; the rectified view of lens i therefore carries
// the rotation Rrect·Liᵀ, and both views share focal length and principal
// point, so a direction at infinity lies on one output row in both views.
//
// stereoClip writes a stereo-model camera file (video track, lens records,
// motion samples of a known motion, exposures) that the older metadata reader
// reads; stereoMetadata describes the same clip as camera metadata.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <string>

namespace velmor {
class Camera;
struct OrvaneMetadata;
struct OrvanoMetaData;
namespace opencv {
class Rig;
}
} // namespace velmor

namespace vetest {
namespace motion {
class MotionClip;
}
namespace stereorig {

struct StereoRigSpec {
    int lensWidth = 3840; // calibration image of one lens
    int lensHeight = 2160;
    double lensFocal = 1700; // calibration pixels
    double viewFocal = 1500;
    Eigen::Matrix3d lens0 = Eigen::Matrix3d::Identity(); // world -> lens 0
    Eigen::Matrix3d lens1 = Eigen::Matrix3d::Identity(); // world -> lens 1
    Eigen::Matrix3d rect = Eigen::Matrix3d::Identity(); // world -> rectified frame
};

// Lenses turned a little against each other and against the rectified frame.
StereoRigSpec tiltedSpec(int lensWidth = 3840, int lensHeight = 2160);

// Four cameras of width 2·lensWidth (the side-by-side image): lens 0, lens 1,
// view 0, view 1; cameras 1 and 3 have their principal point in the right half.
velmor::opencv::Rig makeRig(const StereoRigSpec& spec);
// The lens records of the rig as the camera writes them.
std::string rigText(const velmor::opencv::Rig& rig);

// The ray (lens frame, z = 1) of a calibration pixel of an older-model lens,
// by inverting its forward radial polynomial numerically.
Eigen::Vector3d lensRay(const velmor::Camera& lens, double X, double Y);

// Stereo-model camera file of the motion clip (30 or 60 frames per second,
// frames of 1920 x 1080 per lens, gyro range 2000 deg/s, acc range 8 g).
std::string stereoClip(const motion::MotionClip& clip, const velmor::opencv::Rig& rig);

// Camera metadata of the same clip as the older reader sees it: its record's
// samples, orientations, times and timing constants, the runtime rig, and the
// video facts (3840 x 1080, 90 kHz frame times).
void stereoMetadata(const velmor::OrvanoMetaData& record, const velmor::opencv::Rig& rig, velmor::OrvaneMetadata& out);

} // namespace stereorig
} // namespace vetest
