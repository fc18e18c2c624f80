#pragma once
// Per-model constants that tie the IMU samples to the picture: the time offset
// td of the IMU clock against the frames, the rolling-shutter readout time ts of
// one frame, and the matrix that turns IMU axes into camera axes.

#include <Eigen/Core>

#include <cstdint>
#include <string>

namespace velmor {

struct OrvaneMetadata;

class OrvaneImu {
public:
    // Sets timeOffset and readoutTime of the record from its type, frame rate and,
    // for some models, firmware, HDR flag, layout or frame width. False for a type
    // outside 0 to 8 and for an unsupported frame rate of the stereo model (whose
    // fps is snapped to 30 or 60 otherwise).
    static bool findTdTsByType(OrvaneMetadata& metadata);

    // C with C * v turning an IMU sample v into camera axes.
    static Eigen::Matrix3d findCorrectionMatrixByType(const OrvaneMetadata& metadata);

    // "1.2.7.0" -> 102070000: "V"/"v" removed, parts weighted by 100^(4 - i).
    static uint64_t firmwareVersionNumber(const std::string& version);
};

} // namespace velmor
