// Built-in colour tables: shapes, element types and scale by camera type, and
// empty matrices for missing or wrongly sized tables.

#include "app/sourcereader/resourcetables.h"

#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

void writeU16(const std::string& path, size_t count, uint16_t value)
{
    std::vector<uint16_t> v(count, value);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(count * 2));
}

void writeF32(const std::string& path, size_t count, float value)
{
    std::vector<float> v(count, value);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(count * 4));
}

void writeU8(const std::string& path, size_t count)
{
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i) {
        v[i] = uint8_t(i * 255 / (count - 1));
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(count));
}

} // namespace

TEST(ResourceTables, ShapesAndScaleByCameraType)
{
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString() + "/";
    writeU16(d + "Lens_shading_map.bin", 200 * 200 * 3, 4096);
    writeU16(d + "Gamma_Inv_Default.bin", 256, 2048);
    writeU8(d + "Gamma_Default.bin", 4096);
    writeF32(d + "Lens_shading_map_brisel.bin", 13 * 17 * 3, 1.25f);
    writeF32(d + "gamma_brisel_8bit.bin", 257, 0.5f);
    writeF32(d + "invgamma_brisel_8bit.bin", 257, 0.25f);
    writeF32(d + "gamma_brisel_10bit.bin", 257, 0.75f);
    // The 10-bit inverse table is cut short: it comes back empty.
    writeF32(d + "invgamma_brisel_10bit.bin", 100, 0.75f);
    writeF32(d + "Lens_shading_map_dremi360.bin", 49 * 65 * 3, 1.5f);
    writeF32(d + "gamma_dremi360.bin", 256, 0.1f);

    struct Case {
        int type;
        bool tenBit;
        cv::Size shading;
        float shadingValue;
        int gammaCols, gammaType;
        float gammaValue;
        int inverseCols;
    };
    const Case cases[] = {
        { 1, false, { 200, 200 }, 1.0f, 4096, CV_8UC1, 0.f, 256 },
        { 7, false, { 17, 13 }, 1.25f, 257, CV_32FC1, 0.5f, 257 },
        { 7, true, { 17, 13 }, 1.25f, 257, CV_32FC1, 0.75f, 0 },
        { 8, false, { 65, 49 }, 1.5f, 256, CV_32FC1, 0.1f, 0 }, // no inverse table file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " tenBit " << c.tenBit);
        cv::Mat shading, gamma, inverse;
        loadResourceTables(shading, gamma, inverse, c.type, c.tenBit, d);
        ASSERT_EQ(shading.size(), c.shading);
        EXPECT_EQ(shading.type(), CV_32FC3);
        EXPECT_FLOAT_EQ(shading.at<cv::Vec3f>(shading.rows - 1, shading.cols - 1)[2], c.shadingValue);
        ASSERT_EQ(gamma.cols, c.gammaCols);
        EXPECT_EQ(gamma.type(), c.gammaType);
        if (c.gammaType == CV_32FC1) {
            EXPECT_FLOAT_EQ(gamma.at<float>(0, 3), c.gammaValue);
        } else {
            EXPECT_EQ(gamma.at<uint8_t>(0, 4095), 255);
        }
        EXPECT_EQ(inverse.cols, c.inverseCols);
        if (c.type == 1) {
            EXPECT_FLOAT_EQ(inverse.at<float>(0, 0), 0.5f);
        }
    }

    // Camera types without tables leave the matrices as they are.
    cv::Mat shading, gamma, inverse;
    loadResourceTables(shading, gamma, inverse, 4, false, d);
    EXPECT_TRUE(shading.empty() && gamma.empty() && inverse.empty());
    cv::Mat kept(2, 2, CV_8UC1, cv::Scalar(7));
    loadResourceTables(kept, gamma, inverse, 0, true, d);
    EXPECT_EQ(kept.at<uint8_t>(1, 1), 7);
    // A folder without the tables gives empty matrices.
    QTemporaryDir emptyDir;
    loadResourceTables(shading, gamma, inverse, 7, false, emptyDir.path().toStdString());
    EXPECT_TRUE(shading.empty() && gamma.empty() && inverse.empty());
}

TEST(ResourceTables, RawGainMapFromTheCameraOrTheBuiltInMap)
{
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString() + "/";
    writeF32(d + "Lens_shading_map_dremi360.bin", 49 * 65 * 3, 1.5f);
    // No camera maps: two built-in maps joined as the lenses lie.
    const cv::Mat wide = rawGainMap({}, 8, false, 1, d);
    EXPECT_EQ(wide.size(), cv::Size(130, 49));
    EXPECT_EQ(wide.type(), CV_32FC3);
    EXPECT_FLOAT_EQ(wide.at<cv::Vec3f>(48, 129)[0], 1.5f);
    EXPECT_EQ(rawGainMap({}, 8, false, 2, d).size(), cv::Size(65, 98));
    EXPECT_EQ(rawGainMap({}, 8, false, 0, d).size(), cv::Size(65, 98));
    // A camera type without a built-in map gives none.
    EXPECT_TRUE(rawGainMap({}, 4, false, 1, d).empty());
    // Camera maps: one is copied (not shared), two or more give the first two side by side.
    const cv::Mat a(4, 6, CV_32FC3, cv::Scalar(1, 2, 3)), b(4, 6, CV_32FC3, cv::Scalar(4, 5, 6));
    const cv::Mat one = rawGainMap({ a }, 8, false, 1, d);
    EXPECT_EQ(cv::norm(one, a, cv::NORM_INF), 0.0);
    EXPECT_NE(one.data, a.data);
    const cv::Mat two = rawGainMap({ a, b, a }, 8, false, 2, d);
    ASSERT_EQ(two.size(), cv::Size(12, 4));
    EXPECT_FLOAT_EQ(two.at<cv::Vec3f>(0, 7)[0], 4.f);
    // Maps that cannot be joined give none.
    EXPECT_TRUE(rawGainMap({ a, cv::Mat(5, 6, CV_32FC3) }, 8, false, 1, d).empty());
}
