#pragma once
// Synthetic camera clips, one per camera family, whose IMU samples follow a
// known motion (truthGyro, truthAccel, or the sample functions of the clip's
// OrvaneClipSpec), so that a test can compare the decoded samples, times and
// exposures with the truth.
//
// The family follows the camera type:
//   1           8K model: binary IMU block, time keys and exposure block in vvar
//   4, 6, 7, 8  standard IMU string: INFO variables, PTS, IMU and EXP tags in vvar
//   5           stereo model: the same string with the start time in microseconds
//   0, 2, 3     user data: a top-level udta box with the model text, exposure
//               records and gyro packages, and the start-time trailer at the end
// The rig text, when given, goes into a "RIG" tag of vfix, or into the udta text.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vetest {
namespace camerafile {

using Vec3 = std::array<double, 3>;

// The default samples: angular rate (rad/s) and specific force (m/s^2) in
// camera axes at IMU clock time t (s). They exercise the readers but are not
// one rigid motion (the force is not gravity turned by the rate), so they are
// no ground truth for orientation; a clip of a real motion takes its samples
// from OrvaneClipSpec::gyroAt and accelAt (see support/motion).
Vec3 truthGyro(double t);
Vec3 truthAccel(double t);

struct OrvaneClipSpec {
    int cameraType = 4;
    uint32_t frames = 30;
    uint32_t frameRate = 30; // 30 or 60
    uint32_t imuRate = 1000; // samples per second
    double imuStart = 100.0; // IMU clock of the first sample, s (whole milliseconds)
    double videoStart = 100.2; // IMU clock of the first frame, s (whole milliseconds)
    double imuSeconds = 1.4; // length of the IMU record
    double exposureMs = 8.0; // exposure of every frame
    std::string rigText;
    std::string modelText; // model name written into the file; empty: the type's own
    // Samples at IMU clock time t; empty: truthGyro and truthAccel.
    std::function<Vec3(double)> gyroAt;
    std::function<Vec3(double)> accelAt;
};

struct OrvaneClip {
    std::string bytes;
    std::vector<double> imuTimes; // true sample times, s
    std::vector<Vec3> gyro; // true samples, camera axes
    std::vector<Vec3> accel;
    std::vector<double> exposureTimes; // s
    std::vector<double> exposureDurations; // s
};

OrvaneClip orvaneClip(const OrvaneClipSpec& spec);

// Byte forms of single records, for tests that assemble hostile content by hand.
// 8K IMU block: header (marker, bit width, rate, gyro and accel full scale, count)
// followed by the given records (time in us, gyro and accel counts).
struct ImuRecord {
    uint64_t timeUs;
    int16_t gyro[3];
    int16_t accel[3];
};
std::string lumidorImuBlock(
    uint32_t sampleRate, uint32_t gyroRange, uint32_t accRange, uint32_t count, const std::vector<ImuRecord>& records);
// The 20-byte motion sample of the standard IMU string.
std::string motionSample(const ImuRecord& record);
// udta gyro package: marker, time (ms), payload size, payload.
std::string gyroPackage(int32_t timeMs, int32_t payloadSize, const std::string& payload);
// udta exposure record: marker, time (ms), shutter value.
std::string shutterRecord(int32_t timeMs, int32_t shr);
// 12-byte big-endian sample of a gyro package: accelerometer, then gyroscope counts.
std::string packageSample(const int16_t accel[3], const int16_t gyro[3]);

} // namespace camerafile
} // namespace vetest
