#include "ve_cv_core/imu_filter/realtime_parser.h"

#include "base/velog.h"
#include "ve_cv_core/orvane/byte_reader.h"

namespace velmor {
namespace {

// Full scales in single precision, widened.
const double kGyroScale = static_cast<double>(static_cast<float>(500.0 / 180.0 * 3.14159265358979323846)) / 32768.0;
const double kAcc2g = static_cast<double>(static_cast<float>(2 * 9.80665)) / 32768.0;
const double kAcc4g = static_cast<double>(static_cast<float>(4 * 9.80665)) / 32768.0;

bool lengthMatches(const std::string& data, int count, int64_t recordSize, int64_t header, const char* function)
{
    const int64_t expected = static_cast<int64_t>(count) * recordSize + header;
    if (count < 0 || static_cast<int64_t>(data.size()) != expected) {
        logE("RealTimeParser", function, __LINE__, "%zu bytes do not hold %d records\n", data.size(), count);
        return false;
    }
    return true;
}

int16_t le16At(const std::string& data, size_t offset)
{
    int16_t v = 0;
    bytes::readLE(data, offset, v);
    return v;
}

int16_t be16At(const std::string& data, size_t offset)
{
    int16_t v = 0;
    bytes::readBE16(data, offset, v);
    return v;
}

} // namespace

bool OrvanoKestraParser::decodeIMU(const std::string& data, int count, std::vector<Eigen::Vector3d>& gyro,
                                   std::vector<Eigen::Vector3d>& acc, std::vector<double>& times)
{
    if (!lengthMatches(data, count, 24, 0, __FUNCTION__)) {
        return false;
    }
    gyro.clear();
    acc.clear();
    times.clear();
    for (int i = 0; i < count; ++i) {
        const size_t o = 24 * static_cast<size_t>(i);
        uint64_t stamp = 0;
        bytes::readLE(data, o, stamp);
        times.push_back(static_cast<double>(stamp) / 1000000.0);
        // Sensor to camera axes: a half turn about y.
        gyro.emplace_back(-le16At(data, o + 8) * kGyroScale, le16At(data, o + 10) * kGyroScale,
                          -le16At(data, o + 12) * kGyroScale);
        acc.emplace_back(-le16At(data, o + 14) * kAcc2g, le16At(data, o + 16) * kAcc2g, -le16At(data, o + 18) * kAcc2g);
    }
    return true;
}

bool OrvanoKestraParser::decodeSHR(const std::string& data, int count, std::vector<double>& frameTimes,
                                   std::vector<double>& exposures)
{
    if (!lengthMatches(data, count, 16, 0, __FUNCTION__)) {
        return false;
    }
    frameTimes.clear();
    exposures.clear();
    for (int i = 0; i < count; ++i) {
        const size_t o = 16 * static_cast<size_t>(i);
        int32_t exposure = 0;
        uint64_t stamp = 0;
        bytes::readLE(data, o, exposure);
        bytes::readLE(data, o + 8, stamp);
        frameTimes.push_back(static_cast<double>(stamp) / 1000000.0);
        exposures.push_back(exposure / 1000000.0);
    }
    return true;
}

bool OrvanoPlimoParser::decodeIMU(const std::string& data, int count, std::vector<Eigen::Vector3d>& gyro,
                                  std::vector<Eigen::Vector3d>& acc, std::vector<double>& times)
{
    if (!lengthMatches(data, count, 12, 8, __FUNCTION__)) {
        return false;
    }
    gyro.clear();
    acc.clear();
    times.clear();
    double start = 0;
    if (count >= 1) {
        bytes::readLE(data, 0, start);
    }
    for (int i = 0; i < count; ++i) {
        const size_t o = 8 + 12 * static_cast<size_t>(i);
        times.push_back(start / 1000000.0 + 0.002 * i);
        // Sensor to camera axes: a quarter turn about z.
        acc.emplace_back(-be16At(data, o + 2) * kAcc4g, be16At(data, o) * kAcc4g, be16At(data, o + 4) * kAcc4g);
        gyro.emplace_back(-be16At(data, o + 8) * kGyroScale, be16At(data, o + 6) * kGyroScale,
                          be16At(data, o + 10) * kGyroScale);
    }
    return true;
}

bool OrvanoPlimoParser::decodeSHR(const std::string& data, int count, std::vector<double>& frameTimes,
                                  std::vector<double>& exposures)
{
    if (!lengthMatches(data, count, 16, 0, __FUNCTION__)) {
        return false;
    }
    frameTimes.clear();
    exposures.clear();
    for (int i = 0; i < count; ++i) {
        const size_t o = 16 * static_cast<size_t>(i);
        double camTime = 0;
        int32_t camExpo = 0;
        bytes::readLE(data, o, camTime);
        bytes::readLE(data, o + 8, camExpo);
        printf_output(__FILE__, "decodeSHR", __LINE__, "decodeSHR addShrData cam_time=%f cam_expo_0=%d ", camTime,
                      camExpo);
        frameTimes.push_back(camTime / 1000000.0);
        exposures.push_back(camExpo / 1000.0);
    }
    return true;
}

} // namespace velmor
