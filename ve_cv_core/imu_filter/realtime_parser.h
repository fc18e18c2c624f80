#pragma once
// Decoders of the inertial and shutter records that a camera streams in real
// time, into the sample lists of the real-time gyro integrator (OrvanoRealTime).
// `data` holds `count` packed records; a length that does not match `count`
// fails and leaves the outputs untouched, otherwise the outputs are replaced.

#include <Eigen/Core>

#include <string>
#include <vector>

namespace velmor {

class RealTimeParser {
public:
    virtual ~RealTimeParser() = default;
    // Gyroscope (rad/s), accelerometer (m/s^2) and times (s) in camera axes.
    [[nodiscard]] virtual bool decodeIMU(const std::string& data, int count, std::vector<Eigen::Vector3d>& gyro,
        std::vector<Eigen::Vector3d>& acc, std::vector<double>& times)
        = 0;
    // Frame time stamps (s) and exposures.
    [[nodiscard]] virtual bool decodeSHR(
        const std::string& data, int count, std::vector<double>& frameTimes, std::vector<double>& exposures)
        = 0;
};

// 24-byte little-endian inertial records and 16-byte shutter records; the 8K
// model and the BRESK model share the layout.
class OrvanoKestraParser : public RealTimeParser {
public:
    bool decodeIMU(const std::string& data, int count, std::vector<Eigen::Vector3d>& gyro,
        std::vector<Eigen::Vector3d>& acc, std::vector<double>& times) override;
    bool decodeSHR(
        const std::string& data, int count, std::vector<double>& frameTimes, std::vector<double>& exposures) override;
};

class BriselParser : public OrvanoKestraParser { };

// An 8-byte start time, then 12-byte big-endian samples at a fixed 500 Hz.
class OrvanoPlimoParser : public RealTimeParser {
public:
    bool decodeIMU(const std::string& data, int count, std::vector<Eigen::Vector3d>& gyro,
        std::vector<Eigen::Vector3d>& acc, std::vector<double>& times) override;
    bool decodeSHR(
        const std::string& data, int count, std::vector<double>& frameTimes, std::vector<double>& exposures) override;
};

} // namespace velmor
