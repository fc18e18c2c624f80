#include "ve_cv_core/imu_filter/realtime_parser.h"

#include "support/camerafile/camerafile.h"
#include "support/camerafile/orvane_clips.h"

#include <gtest/gtest.h>

#include <memory>

using namespace velmor;
namespace cf = vetest::camerafile;

namespace {
std::string kestraImu(uint64_t us, std::array<int16_t, 3> g, std::array<int16_t, 3> a)
{
    std::string out = cf::le64(us);
    for (int16_t v : g) {
        out += cf::le16(static_cast<uint16_t>(v));
    }
    for (int16_t v : a) {
        out += cf::le16(static_cast<uint16_t>(v));
    }
    return out + "pad!";
}
} // namespace

TEST(RealTimeParser, KestraAndBriselRecords)
{
    const std::string imu = kestraImu(1500000, { 32767, 100, -100 }, { 16384, -16384, 8192 })
        + kestraImu(1502000, { 0, 0, 0 }, { 0, 0, 0 });
    const std::string shr = cf::le32(8000) + "xxxx" + cf::le64(1533000) + cf::le32(uint32_t(-5)) + "xxxx" + cf::le64(7);
    std::vector<std::unique_ptr<RealTimeParser>> parsers;
    parsers.push_back(std::make_unique<OrvanoKestraParser>());
    parsers.push_back(std::make_unique<BriselParser>());
    for (auto& parser : parsers) {
        std::vector<Eigen::Vector3d> gyro(5), acc;
        std::vector<double> times;
        ASSERT_TRUE(parser->decodeIMU(imu, 2, gyro, acc, times));
        ASSERT_EQ(gyro.size(), 2u);
        EXPECT_EQ(times, (std::vector<double> { 1.5, 1.502 }));
        EXPECT_DOUBLE_EQ(gyro[0].x(), -8.72638010722585);
        EXPECT_DOUBLE_EQ(gyro[0].y(), 100 * 8.726646423339844 / 32768);
        EXPECT_DOUBLE_EQ(gyro[0].z(), 100 * 8.726646423339844 / 32768);
        EXPECT_DOUBLE_EQ(acc[0].x(), -19.613300323486328 / 2);
        EXPECT_DOUBLE_EQ(acc[0].y(), -19.613300323486328 / 2);
        EXPECT_DOUBLE_EQ(acc[0].z(), -19.613300323486328 / 4);

        std::vector<double> frames { 9 }, exposures;
        ASSERT_TRUE(parser->decodeSHR(shr, 2, frames, exposures));
        EXPECT_EQ(frames, (std::vector<double> { 1.533, 7e-6 }));
        EXPECT_EQ(exposures, (std::vector<double> { 0.008, -5e-6 }));
    }
}

TEST(RealTimeParser, PlimoRecords)
{
    OrvanoPlimoParser parser;
    const int16_t zero[3] = { 0, 0, 0 };
    const int16_t accel[3] = { 16384, 0, 0 };
    const int16_t gyro[3] = { 0, 3276, -3276 };
    const std::string imu = cf::leDouble(2000000.0) + cf::packageSample(accel, gyro) + cf::packageSample(zero, zero);
    std::vector<Eigen::Vector3d> g, a;
    std::vector<double> t;
    ASSERT_TRUE(parser.decodeIMU(imu, 2, g, a, t));
    EXPECT_EQ(t, (std::vector<double> { 2.0, 2.002 }));
    EXPECT_EQ(a[0], Eigen::Vector3d(0, 19.613300323486328, 0)); // sensor x becomes camera y
    EXPECT_DOUBLE_EQ(g[0].x(), -3276 * 8.726646423339844 / 32768);
    EXPECT_DOUBLE_EQ(g[0].z(), -3276 * 8.726646423339844 / 32768);
    EXPECT_EQ(g[1], Eigen::Vector3d::Zero());

    std::vector<double> frames, exposures;
    ASSERT_TRUE(parser.decodeSHR(cf::leDouble(3000000.0) + cf::le32(16000) + "zzzz", 1, frames, exposures));
    EXPECT_EQ(frames, std::vector<double> { 3.0 });
    EXPECT_EQ(exposures, std::vector<double> { 16.0 });
}

TEST(RealTimeParser, LengthsMustMatchTheCount)
{
    OrvanoKestraParser kestra;
    OrvanoPlimoParser plimo;
    std::vector<Eigen::Vector3d> g { Eigen::Vector3d::Ones() }, a { Eigen::Vector3d::Ones() };
    std::vector<double> t { 42.0 };
    const std::string record = kestraImu(1, { 1, 1, 1 }, { 1, 1, 1 });
    struct Case {
        RealTimeParser* parser;
        std::string data;
        int count;
    };
    const Case bad[] = {
        { &kestra, record + "x", 1 },
        { &kestra, record, 2 },
        { &kestra, record, -1 },
        { &kestra, "", 0x7FFFFFFF },
        { &plimo, "", 0 },
        { &plimo, std::string(20, '\0') + "x", 1 },
    };
    for (const Case& c : bad) {
        EXPECT_FALSE(c.parser->decodeIMU(c.data, c.count, g, a, t)) << c.data.size() << " " << c.count;
        EXPECT_EQ(t, std::vector<double> { 42.0 });
        EXPECT_EQ(g.size(), 1u);
        EXPECT_FALSE(c.parser->decodeSHR(c.data + "y", c.count, t, t));
        EXPECT_EQ(t, std::vector<double> { 42.0 });
    }
    // Zero records: outputs emptied (the Plimo block still needs its 8-byte header).
    ASSERT_TRUE(kestra.decodeIMU("", 0, g, a, t));
    EXPECT_TRUE(g.empty() && a.empty() && t.empty());
    t = { 1.0 };
    ASSERT_TRUE(plimo.decodeIMU(std::string(8, '\0'), 0, g, a, t));
    EXPECT_TRUE(t.empty());
}
