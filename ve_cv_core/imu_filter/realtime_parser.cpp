/*
 * Unpacks packed camera records into gyroscope, accelerometer, time and exposure lists. Each
 * decode method supplies a lambda that reads one record at a byte offset, and decodeRecords drives
 * it: length check first, then clearing, then one call per record, so a rejected buffer does not
 * disturb the outputs. The lambdas read at fixed offsets and rely on that check to stay within the
 * data. Raw 16-bit readings are scaled to physical units and turned into camera axes on the way.
 */
#include "ve_cv_core/imu_filter/realtime_parser.h"

#include "base/velog.h"
#include "ve_cv_core/orvane/byte_reader.h"

namespace velmor {
namespace {

// Full scales in single precision, widened.
const double kGyroScale = static_cast<double>(static_cast<float>(500.0 / 180.0 * 3.14159265358979323846)) / 32768.0;
// A raw 16384 is half of full scale: about 9.80665 with this factor and twice that with the next
// one.
const double kAcc2g = static_cast<double>(static_cast<float>(2 * 9.80665)) / 32768.0;
const double kAcc4g = static_cast<double>(static_cast<float>(4 * 9.80665)) / 32768.0;

bool lengthMatches(const std::string& data, int count, int64_t recordSize, int64_t header, const char* function)
{
    // 64-bit arithmetic keeps a large count from overflowing. Three 12-byte records behind an
    // 8-byte header, for example, need exactly 44 bytes.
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

// Checks the length, empties the outputs and runs `record` on each record offset.
template <typename Record, typename... Outputs>
bool decodeRecords(const std::string& data, int count, int64_t recordSize, int64_t header, const char* function,
    Record record, Outputs&... outputs)
{
    if (!lengthMatches(data, count, recordSize, header, function)) {
        return false;
    }
    (outputs.clear(), ...);
    for (int i = 0; i < count; ++i) {
        // With a header of 8 and records of 12 bytes, record 2 starts at byte 32.
        record(i, static_cast<size_t>(header + recordSize * i));
    }
    return true;
}

} // namespace

bool OrvanoKestraParser::decodeIMU(const std::string& data, int count, std::vector<Eigen::Vector3d>& gyro,
    std::vector<Eigen::Vector3d>& acc, std::vector<double>& times)
{
    // The stamp in microseconds is at byte 0, the gyroscope at 8 to 13 and the accelerometer at 14
    // to 19; the last four bytes are not read. Negation acts on the promoted int, so a raw -32768
    // becomes 32768 without overflow.
    auto record = [&](int, size_t o) {
        uint64_t stamp = 0;
        bytes::readLE(data, o, stamp);
        times.push_back(static_cast<double>(stamp) / 1000000.0);
        // Sensor to camera axes: a half turn about y.
        gyro.emplace_back(
            -le16At(data, o + 8) * kGyroScale, le16At(data, o + 10) * kGyroScale, -le16At(data, o + 12) * kGyroScale);
        acc.emplace_back(-le16At(data, o + 14) * kAcc2g, le16At(data, o + 16) * kAcc2g, -le16At(data, o + 18) * kAcc2g);
    };
    return decodeRecords(data, count, 24, 0, __FUNCTION__, record, gyro, acc, times);
}

bool OrvanoKestraParser::decodeSHR(
    const std::string& data, int count, std::vector<double>& frameTimes, std::vector<double>& exposures)
{
    // Both values are divided by a million, so a raw exposure of 10000 becomes 0.01. Bytes 4 to 7
    // are skipped.
    auto record = [&](int, size_t o) {
        int32_t exposure = 0;
        uint64_t stamp = 0;
        bytes::readLE(data, o, exposure);
        bytes::readLE(data, o + 8, stamp);
        frameTimes.push_back(static_cast<double>(stamp) / 1000000.0);
        exposures.push_back(exposure / 1000000.0);
    };
    return decodeRecords(data, count, 16, 0, __FUNCTION__, record, frameTimes, exposures);
}

bool OrvanoPlimoParser::decodeIMU(const std::string& data, int count, std::vector<Eigen::Vector3d>& gyro,
    std::vector<Eigen::Vector3d>& acc, std::vector<double>& times)
{
    double start = 0;
    if (count >= 1) {
        bytes::readLE(data, 0, start);
    }
    auto record = [&](int i, size_t o) {
        // The time is computed from the index rather than summed up, so rounding does not
        // accumulate: sample 500 lies 1 s after start.
        times.push_back(start / 1000000.0 + 0.002 * i);
        // Sensor to camera axes: a quarter turn about z.
        acc.emplace_back(-be16At(data, o + 2) * kAcc4g, be16At(data, o) * kAcc4g, be16At(data, o + 4) * kAcc4g);
        gyro.emplace_back(
            -be16At(data, o + 8) * kGyroScale, be16At(data, o + 6) * kGyroScale, be16At(data, o + 10) * kGyroScale);
    };
    return decodeRecords(data, count, 12, 8, __FUNCTION__, record, gyro, acc, times);
}

bool OrvanoPlimoParser::decodeSHR(
    const std::string& data, int count, std::vector<double>& frameTimes, std::vector<double>& exposures)
{
    auto record = [&](int, size_t o) {
        double camTime = 0;
        int32_t camExpo = 0;
        bytes::readLE(data, o, camTime);
        bytes::readLE(data, o + 8, camExpo);
        printf_output(
            __FILE__, "decodeSHR", __LINE__, "decodeSHR addShrData cam_time=%f cam_expo_0=%d ", camTime, camExpo);
        frameTimes.push_back(camTime / 1000000.0);
        exposures.push_back(camExpo / 1000.0);
    };
    return decodeRecords(data, count, 16, 0, __FUNCTION__, record, frameTimes, exposures);
}

} // namespace velmor
