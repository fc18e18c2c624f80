#pragma once
// Everything read from one camera file: camera model and identity texts, layout
// and tag facts, gain maps, the rig, IMU samples with their times, exposure
// samples, per-frame times and orientations, visual gyro-bias estimates, the IMU
// timing constants and the video facts.
//
// The sample arrays and per-frame tables are CowValues: a copy of the record
// shares them, so a record with one field changed costs the same for a
// ten-minute clip as for a photo, and a copy changing a table gets its own.

#include "base/cowvalue.h"
#include "media_io/metadata/videoinfo.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/orvane_type.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmor {

struct OrvaneMetadata {
    OrvaneType type = ORVANE_TYPE_NONE;
    std::string serialNumber; // "SN"
    std::string softwareVersion; // "SW_VER", e.g. "1.2.7.0"
    std::string captureMode; // "CAPTURE_MODE"
    int32_t layoutKind = EM_LAYOUT_NOT_SET;
    int32_t lensCoverMode = -1; // "COVER_MODE"
    bool stitched = false;
    bool hdr = false;
    int32_t imageStyle = -1; // "IMAGE_STYLE"
    int32_t aeMetering = 0; // "AE_METERING"
    int32_t needLensShading = 0; // "NEED_LSC", nonzero means yes
    std::vector<cv::Mat> gainMaps; // per lens, three float channels
    bool hasRig = false;
    opencv::Rig rig;
    int32_t lensIndex = 0; // "LENS_INDEX"
    bool hasImu = false;
    bool rollingShutterReady = false;
    bool hasVisualBias = false;
    double videoStartTime = 0.0; // s, IMU clock
    double videoEndTime = 0.0; // s, IMU clock
    int32_t fovDegrees = 0;
    CowValue<std::vector<double>> imuTimes; // s
    CowValue<std::vector<Eigen::Vector3d>> gyro; // rad/s, camera axes
    CowValue<std::vector<Eigen::Vector3d>> accel; // m/s^2, camera axes
    CowValue<std::vector<Eigen::Quaterniond>> imuOrientations;
    CowValue<std::map<int32_t, double>> frameTimes; // frame index -> s
    CowValue<std::map<int32_t, double>> frameExposures; // frame index -> exposure
    CowValue<std::vector<Eigen::Quaterniond>> fullStabOrientations;
    CowValue<std::vector<Eigen::Quaterniond>> antiShakeOrientations;
    CowValue<std::vector<std::vector<Eigen::Quaterniond>>> rollingShutterOrientations;
    CowValue<std::vector<double>> biasTimes;
    CowValue<std::vector<Eigen::Vector3d>> gyroBiases;
    CowValue<std::vector<bool>> biasValid;
    Eigen::Matrix3d mountRotation = Eigen::Matrix3d::Identity();
    CowValue<std::vector<double>> exposureTimes; // s
    CowValue<std::vector<double>> exposureDurations; // s
    CowValue<std::vector<uint32_t>> auxValues;
    bool stbFlagAny = false;
    bool stbFlag = false;
    int32_t focusValue = 0;
    int64_t frameCount = 0;
    double fps = -1.0; // negative: not known yet
    double timeOffset = 0.0; // td, s
    double readoutTime = 0.0; // ts, s
    double referenceExposure = 0.0005; // s
    // Frames are moved back by 0.1 (instead of 0.5) of their exposure beyond
    // the reference when the IMU processor computes their times.
    bool exposureScale = false;
    VideoInfo videoInfo;

    // Clears the rig and IMU parts and sets frameCount to 0.
    void resetRigAndImu();
    void resetRig();
    void resetImu();
    void resetVideoInfo();

    // Text archive of biasTimes and gyroBiases.
    std::string serializeToBinaryString() const;
    // Restores biasTimes and gyroBiases and sets hasVisualBias. False, with a log
    // line, when the text is not an archive of this record; the two sequences then
    // hold what was read before the error.
    [[nodiscard]] bool deserializeFromBinaryString(const std::string& text);
};

} // namespace velmor
