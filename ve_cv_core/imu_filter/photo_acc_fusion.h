#pragma once
// Gravity direction in a photo's sensor frame at its mid-exposure instant,
// from the gyroscope and accelerometer samples recorded around it.

#include <vector>

namespace velmor {

class IMU_PHOTOACCSUM {
public:
    // gyro and acc: x, y, z per sample (rad/s, m/s^2), times: n ascending
    // sample times (s). Writes the low-passed acceleration direction at
    // captureTime - (exposureTime - 0.0005) / 2 + delay, seen in the sensor
    // frame and scaled to 9.80665, to gravityOut[0..2]. A target outside
    // (times[0], times[n - 1]] gives (0, -9.80665, 0). False, with a log line
    // and nothing written, for fewer than two samples, vectors of other
    // lengths, values that are not numbers or times that do not increase.
    [[nodiscard]] static bool PhotoAccFusion(const std::vector<double>& gyro, const std::vector<double>& acc,
        const std::vector<double>& times, double captureTime, double exposureTime, double delay, double* gravityOut);

    // The same for the Brisel model: its x and z axes are negated on the way
    // in and out, and its fixed delay of 0.0111 s applies.
    [[nodiscard]] static bool BriselAccFusion(const std::vector<double>& gyro, const std::vector<double>& acc,
        const std::vector<double>& times, double captureTime, double exposureTime, double* gravityOut);
};

} // namespace velmor
