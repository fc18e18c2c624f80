// Mutation tests of the DNG reader, built with the address and
// undefined-behaviour sanitizers: truncated and byte-flipped files and opcode
// lists give a result or a refusal, never a read out of bounds.
#include "ve_cv_core/raw_processor/dng_helper.h"

#include "dngfixture/dngfixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>

using namespace velmor;
using vetest::DngFixture;

namespace {

std::string tmp(const std::string& name)
{
    return ::testing::TempDir() + "dngfuzz_" + name;
}

} // namespace

// Truncations and byte flips of a valid file: never a crash, any result.
TEST(DngHostile, MutatedFilesNeverCrash)
{
    DngFixture f;
    f.width = f.height = 32;
    f.white = { 4000 };
    f.black = { 100 };
    f.asShotNeutral = { 0.5, 1.0, 0.625 };
    f.colorMatrix2 = { 0.9, -0.25, -0.05, -0.4, 1.2, 0.17, -0.06, 0.18, 0.48 };
    f.noiseProfile = { 2.5e-5, 1.5e-7 };
    f.samples = vetest::fixtureSamples(32, 32, 1, 200, 3800, 1);
    f.linearization = { 0, 1000, 2000, 3000, 4000 };
    f.opcodes2 = encodeDngGainMapList({ vetest::uniformGainMap(0, 0, 2, 0.5f, 32, 32) });
    f.opcodes3 = encodeDngGainMapList({ vetest::uniformGainMap(0, 0, 1, 1.5f, 32, 32) });
    ASSERT_TRUE(vetest::writeDngFixture(tmp("mutate_src.dng"), f));
    f.losslessJpeg = true;
    ASSERT_TRUE(vetest::writeDngFixture(tmp("mutate_ljpeg.dng"), f));
    const std::vector<uint8_t> plain = vetest::readFileBytes(tmp("mutate_src.dng"));
    const std::vector<uint8_t> ljpeg = vetest::readFileBytes(tmp("mutate_ljpeg.dng"));
    ASSERT_GT(plain.size(), 1000u);
    ASSERT_GT(ljpeg.size(), 1000u);
    std::mt19937 rng(42);
    const std::string path = tmp("mutated.dng");
    int loaded = 0, refused = 0;
    LoggerCapture log;
    for (int i = 0; i < 300; ++i) {
        // Every third file is the lossless-JPEG one (decoded through LibRaw).
        const std::vector<uint8_t>& good = i % 3 == 2 ? ljpeg : plain;
        std::vector<uint8_t> bytes = good;
        if (i < 60) {
            bytes.resize(size_t(rng() % good.size()));
        } else {
            const int flips = 1 + int(rng() % 8);
            for (int k = 0; k < flips; ++k)
                bytes[rng() % bytes.size()] = uint8_t(rng());
        }
        vetest::writeFileBytes(path, bytes);
        DNGHelper helper;
        cv::Mat image;
        DNGConfig config;
        config.preProcess = (i % 3) == 0;
        if (helper.loadDNG(path, image, config)) {
            ++loaded;
            EXPECT_FALSE(image.empty());
        } else {
            ++refused;
            EXPECT_TRUE(image.empty());
        }
        log.take();
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(loaded + refused, 300);
}

// Opcode lists with lying counts, sizes and map dimensions.
TEST(DngHostile, MutatedOpcodeListsNeverOverread)
{
    DngGainMapOpcode m = vetest::uniformGainMap(0, 0, 2, 0.5f, 16, 16);
    m.pointsV = 3;
    m.pointsH = 2;
    m.mapPlanes = 2;
    m.gains.assign(12, 1.25f);
    const std::vector<uint8_t> good = encodeDngGainMapList({ m, vetest::uniformGainMap(1, 1, 2, 2.0f, 16, 16) });
    std::mt19937 rng(7);
    int parsed = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> bytes = good;
        if (i % 4 == 0)
            bytes.resize(rng() % good.size());
        else
            for (int k = 0; k < 1 + int(rng() % 4); ++k)
                bytes[rng() % bytes.size()] = uint8_t(rng());
        std::vector<DngOpcode> ops;
        std::string error;
        if (!parseDngOpcodeList(bytes, ops, error)) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        for (const DngOpcode& op : ops) {
            DngGainMapOpcode map;
            if (op.id == kDngOpcodeGainMap && parseDngGainMap(op.data, op.size, map, error)) {
                ++parsed;
                cv::Mat image(16, 16, CV_32FC1, cv::Scalar(1000));
                applyDngGainMap(image, map);
            }
        }
    }
    EXPECT_GT(parsed, 0);
}

// GainMap fields pushed to the limits of their 32 bits (counts whose product
// wraps, pitches and plane ranges that wrap when walked, spacings that are no
// numbers), alone and inside whole files in opcode lists 2 and 3: a refusal
// or a map whose gains fill its dimensions, never an exception or a read out
// of bounds.
TEST(DngHostile, GainMapFieldsAtTheirLimitsNeverOverread)
{
    DngFixture f;
    f.width = f.height = 16;
    f.withPreview = false;
    f.white = { 4000 };
    f.black = { 100 };
    f.samples = vetest::fixtureSamples(16, 16, 1, 200, 3800, 5);
    const DngGainMapOpcode seed = vetest::uniformGainMap(0, 0, 1, 1.5f, 16, 16);
    const uint32_t limits[] = { 0u, 1u, 2u, 3u, 4u, 0x10000u, 0x40000000u, 0x7fffffffu, 0x80000000u, 0xfffffffeu,
        0xffffffffu };
    const double reals[] = { 0.0, -1.0, 1e-300, 1e300, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), 0.5 };
    std::mt19937 rng(72);
    const std::string path = tmp("limits.dng");
    int parsed = 0, refused = 0, files = 0;
    LoggerCapture log;
    for (int i = 0; i < 4000; ++i) {
        DngGainMapOpcode m = seed;
        uint32_t* fields[] = { &m.top, &m.left, &m.bottom, &m.right, &m.plane, &m.planes, &m.rowPitch, &m.colPitch,
            &m.pointsV, &m.pointsH, &m.mapPlanes };
        double* realFields[] = { &m.spacingV, &m.spacingH, &m.originV, &m.originH };
        for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k)
            *fields[rng() % 11] = rng() % 4 == 0 ? uint32_t(rng()) : limits[rng() % (sizeof limits / 4)];
        if (rng() % 4 == 0)
            *realFields[rng() % 4] = reals[rng() % (sizeof reals / sizeof reals[0])];
        // Gains for the declared dimensions when they are small, else a few.
        const uint64_t want = uint64_t(m.pointsV) * m.pointsH * m.mapPlanes;
        m.gains.assign(want > 0 && want <= 4096 && rng() % 3 ? size_t(want) : size_t(rng() % 9), 1.25f);
        const std::vector<uint8_t> bytes = encodeDngGainMap(m);
        DngGainMapOpcode back;
        std::string error;
        if (parseDngGainMap(bytes.data(), bytes.size(), back, error)) {
            ++parsed;
            ASSERT_EQ(back.gains.size(), size_t(uint64_t(back.pointsV) * back.pointsH * back.mapPlanes));
            cv::Mat image(16, 16, i % 2 ? CV_32FC3 : CV_32FC1, cv::Scalar::all(1000));
            applyDngGainMap(image, back);
        } else {
            ++refused;
            EXPECT_FALSE(error.empty());
        }
        // Every tenth map goes into a file, in list 2 (applied with the
        // image) or list 3 (the record's gain map).
        if (i % 10 == 0) {
            ++files;
            DngFixture g = f;
            (i % 20 == 0 ? g.opcodes2 : g.opcodes3) = vetest::opcodeListOf(kDngOpcodeGainMap, 0, bytes);
            ASSERT_TRUE(vetest::writeDngFixture(path, g));
            DNGHelper helper;
            cv::Mat read;
            DNGConfig config;
            config.preProcess = i % 30 == 0;
            bool ok = false;
            EXPECT_NO_THROW(ok = helper.loadDNG(path, read, config));
            EXPECT_EQ(ok, !read.empty());
            DNGHelper parser;
            EXPECT_NO_THROW(parser.parseDNGInfo(path));
        }
        log.take();
    }
    EXPECT_GT(parsed, 100);
    EXPECT_GT(refused, 100);
    EXPECT_EQ(files, 400);
}
