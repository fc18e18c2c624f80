// The denoise handle: back-end choice, the tile geometry checked with a
// counting fake network, and whole lens images through a TorchScript identity
// network, seams included.
#include <gtest/gtest.h>

#include <map>

#include "dnn/deepdenoisehandle.h"
#include "dnn/unavailablebackends.h"
#include "dnn_test_util.h"
#include "support/dnn/tinymodels.h"

using velmor::DeepDenoiseHandle;
namespace LogDefine = velmor::LogDefine;

namespace {
const int kSameOrder[3] = { 0, 1, 2 };

// A float image whose pixels differ from all their neighbours.
cv::Mat floatPattern(int rows, int cols)
{
    cv::Mat image;
    dnntest::patternImage(rows, cols).convertTo(image, CV_32FC3, 1.0 / 65535.0);
    return image;
}

// Counts the network runs by input size and records where each tile starts;
// returns its input, as an identity network would.
struct CountingNetwork {
    std::map<int, int> runsBySide; // side -> runs (tiles are square here)
    std::vector<cv::Point> origins;
    int failAt = -1;
    int runs = 0;
    velmor::DenoiseTileRunner runner()
    {
        return [this](const cv::Mat& tile, cv::Mat& result) {
            if (runs++ == failAt)
                return -1;
            EXPECT_EQ(tile.cols, tile.rows);
            ++runsBySide[tile.cols];
            cv::Size whole;
            cv::Point origin;
            tile.locateROI(whole, origin);
            origins.push_back(origin);
            tile.copyTo(result);
            return 0;
        };
    }
};
} // namespace

TEST(DeepDenoiseHandleChoice, TableAndFallback)
{
    struct Case {
        const char* brand;
        int expected;
    } cases[] = {
        { "Apple M1 Pro", 4 },
        { "Apple M3 Max", 4 },
        { "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz", 0 },
        { "Intel(R) Xeon(R) Gold 6248 CPU @ 2.50GHz", 5 },
        { "AMD EPYC 7763 64-Core Processor", 5 },
        { "", 5 },
    };
    for (const Case& c : cases) {
        LoggerCapture capture;
        EXPECT_EQ(DeepDenoiseHandle::chooseBackend(c.brand), c.expected) << c.brand;
        if (c.expected == 5) {
            EXPECT_EQ(dnntest::countLines(capture.take(), "Processing Unit: Unknown!!", LogDefine::Warning), 1);
        }
    }
    DeepDenoiseHandle handle;
    EXPECT_EQ(handle.getBackend(), velmor::BACKEND_LIBTORCH);
}

TEST(DeepDenoiseTiles, CameraLensSizesOnEachBackEnd)
{
    struct Case {
        int side;
        int code;
        int runs;
        int tileSide;
        int secondTileStart; // column of the top-right tile (or sub-tile) in the image
    } cases[] = {
        { 2784, velmor::BACKEND_NCNN, 4, 1408, 1392 - 16 },
        { 2784, velmor::BACKEND_LIBTORCH, 4, 1408, 1392 - 16 },
        { 2784, velmor::BACKEND_COREML, 4, 1792, 1392 - 400 },
        { 5568, velmor::BACKEND_NCNN, 4, 2816, 2784 - 32 },
        { 5568, velmor::BACKEND_LIBTORCH, 4, 2816, 2784 - 32 },
        // Four tiles of 2816 at overlap 32, each split into four 1792 sub-tiles at 384.
        { 5568, velmor::BACKEND_COREML, 16, 1792, 1408 - 384 },
    };
    for (const Case& c : cases) {
        const cv::Mat image = floatPattern(c.side, c.side);
        cv::Mat output(image.size(), CV_32FC3, cv::Scalar::all(-1));
        CountingNetwork network;
        ASSERT_EQ(DeepDenoiseHandle::runTiled(image, output, c.code, 64, network.runner()), 0)
            << c.side << "/" << c.code;
        EXPECT_EQ(network.runs, c.runs) << c.side << "/" << c.code;
        ASSERT_EQ(network.runsBySide.size(), 1u);
        EXPECT_EQ(network.runsBySide.begin()->first, c.tileSide) << c.side << "/" << c.code;
        ASSERT_GE(network.origins.size(), 2u);
        EXPECT_EQ(network.origins[0], cv::Point(0, 0));
        EXPECT_EQ(network.origins[1], cv::Point(c.secondTileStart, 0)) << c.side << "/" << c.code;
        // An identity network reproduces the image, seams included.
        EXPECT_EQ(cv::norm(output, image, cv::NORM_INF), 0.0) << c.side << "/" << c.code;
    }
}

TEST(DeepDenoiseTiles, OddAndNonSquareImagesAreCoveredWhole)
{
    const cv::Size sizes[] = { { 2785, 2785 }, { 2784, 1393 }, { 1001, 2001 }, { 130, 130 } };
    for (const cv::Size size : sizes) {
        const cv::Mat image = floatPattern(size.height, size.width);
        cv::Mat output(image.size(), CV_32FC3, cv::Scalar::all(-1));
        std::vector<velmor::DenoiseTile> tiles;
        ASSERT_TRUE(velmor::planDenoiseTiles(size, 64, tiles)) << size;
        for (const auto& tile : tiles) {
            EXPECT_EQ(tile.source.width % 64, 0) << size;
            EXPECT_EQ(tile.source.height % 64, 0) << size;
        }
        int runs = 0;
        ASSERT_EQ(velmor::runDenoiseTiles(image, output, tiles,
                      [&](const cv::Mat& tile, cv::Mat& result) {
                          ++runs;
                          tile.copyTo(result);
                          return 0;
                      }),
            0);
        EXPECT_EQ(runs, 4);
        EXPECT_EQ(cv::norm(output, image, cv::NORM_INF), 0.0) << size;
    }
}

TEST(DeepDenoiseTiles, FailuresAreNotUsedAsResults)
{
    const cv::Mat image = floatPattern(300, 300);
    {
        // A tile that fails stops the run.
        cv::Mat output(image.size(), CV_32FC3);
        CountingNetwork network;
        network.failAt = 2;
        EXPECT_EQ(DeepDenoiseHandle::runTiled(image, output, velmor::BACKEND_LIBTORCH, 64, network.runner()), -1);
        EXPECT_EQ(network.runs, 3);
    }
    {
        // A result of the wrong size is refused.
        cv::Mat output(image.size(), CV_32FC3);
        EXPECT_EQ(DeepDenoiseHandle::runTiled(image, output, velmor::BACKEND_LIBTORCH, 64,
                      [](const cv::Mat& tile, cv::Mat& result) {
                          result = cv::Mat(tile.rows / 2, tile.cols, CV_32FC3, cv::Scalar::all(0));
                          return 0;
                      }),
            -1);
    }
    {
        // Too small to split: refused with a log line.
        const cv::Mat tiny = floatPattern(40, 40);
        cv::Mat output(tiny.size(), CV_32FC3);
        LoggerCapture capture;
        CountingNetwork network;
        EXPECT_EQ(DeepDenoiseHandle::runTiled(tiny, output, velmor::BACKEND_LIBTORCH, 64, network.runner()), -1);
        EXPECT_EQ(network.runs, 0);
        EXPECT_EQ(dnntest::countLines(capture.take(), "too small to be split", LogDefine::Error), 1);
    }
}

class DeepDenoiseRun : public ::testing::Test {
protected:
    static DeepDenoiseHandle::BufferConfig torchBuffer(const std::string& model)
    {
        DeepDenoiseHandle::BufferConfig config;
        config.torchData = model.data();
        config.torchSize = model.size();
        return config;
    }
    dnntest::TempModelFolder folder;
};

TEST_F(DeepDenoiseRun, IdentityOnBothLensSizesReproducesTheInput)
{
    const std::string model = tinymodels::identity();
    const std::string path = folder.models + "/denoise.pt";
    ASSERT_TRUE(tinymodels::writeFile(path, model));
    for (const int side : { 2784, 5568 }) {
        DeepDenoiseHandle handle;
        if (side == 2784) {
            DeepDenoiseHandle::PathConfig files;
            files.torchModelPath = path;
            ASSERT_EQ(handle.init(files), 0);
        } else {
            auto buffers = torchBuffer(model);
            ASSERT_EQ(handle.init(buffers), 0);
        }
        EXPECT_EQ(handle.currentBackend(), velmor::BACKEND_LIBTORCH);
        const cv::Mat input = dnntest::patternImage(side, side);
        cv::Mat output;
        LoggerCapture capture;
        ASSERT_EQ(handle.inference_full(input, output), 0) << side;
        EXPECT_EQ(dnntest::countLines(capture.take(), "use backend:2 costs time", LogDefine::Info), 1);
        EXPECT_LT(dnntest::maxDeviation(input, output, 1.0, kSameOrder), 1e-6) << side;
        EXPECT_EQ(handle.destrory(), 0);
    }
}

TEST_F(DeepDenoiseRun, WholeImageAndGainNetwork)
{
    const std::string model = tinymodels::gain(0.5);
    DeepDenoiseHandle handle;
    auto buffers = torchBuffer(model);
    ASSERT_EQ(handle.init(buffers), 0);
    const cv::Mat input = dnntest::patternImage(301, 300);
    cv::Mat tiled;
    ASSERT_EQ(handle.inference_full(input, tiled), 0);
    EXPECT_LT(dnntest::maxDeviation(input, tiled, 0.5, kSameOrder), 1e-6);
    cv::Mat whole;
    cv::Mat floats;
    input.convertTo(floats, CV_32FC3, 1.0 / 65535.0);
    ASSERT_EQ(handle.inference(floats, whole), 0);
    EXPECT_LT(dnntest::maxDeviation(input, whole, 0.5, kSameOrder), 1e-6);
}

TEST_F(DeepDenoiseRun, FailuresReleaseTheOutput)
{
    const std::string throwing = tinymodels::throwing();
    const cv::Mat input = dnntest::patternImage(300, 300);
    {
        DeepDenoiseHandle handle;
        auto buffers = torchBuffer(throwing);
        ASSERT_EQ(handle.init(buffers), 0);
        cv::Mat output(input.size(), CV_32FC3, cv::Scalar::all(0));
        LoggerCapture capture;
        EXPECT_EQ(handle.inference_full(input, output), -1);
        EXPECT_TRUE(output.empty());
        const auto records = capture.take();
        EXPECT_EQ(dnntest::countLines(records, "Error during forward pass", LogDefine::Error), 1);
        EXPECT_EQ(dnntest::countLines(records, "Denoising in tiles failed on back end 2", LogDefine::Error), 1);
    }
    {
        // No back end: one line, no black quadrants handed back.
        DeepDenoiseHandle handle;
        cv::Mat output;
        LoggerCapture capture;
        EXPECT_EQ(handle.inference_full(input, output), -1);
        EXPECT_TRUE(output.empty());
        EXPECT_EQ(dnntest::countLines(capture.take(), "Unsupport this backend: 5!!!", LogDefine::Error), 1);
        EXPECT_EQ(handle.destrory(), 0);
    }
    {
        DeepDenoiseHandle handle;
        LoggerCapture capture;
        cv::Mat output;
        EXPECT_EQ(handle.inference_full(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(1)), output), -1);
        EXPECT_TRUE(output.empty());
        EXPECT_EQ(dnntest::countLines(capture.take(), "The input_mat type is not CV_16UC3!!", LogDefine::Error), 1);
        cv::Mat kept(3, 3, CV_32FC3);
        EXPECT_EQ(handle.inference_full(cv::Mat(), kept), -1);
        EXPECT_EQ(kept.rows, 3);
    }
    {
        // Released back end: refused until initialised again.
        const std::string identity = tinymodels::identity();
        DeepDenoiseHandle handle;
        auto buffers = torchBuffer(identity);
        ASSERT_EQ(handle.init(buffers), 0);
        ASSERT_EQ(handle.destrory(), 0);
        cv::Mat output;
        EXPECT_EQ(handle.inference_full(input, output), -1);
        EXPECT_TRUE(output.empty());
        ASSERT_EQ(handle.init(buffers), 0);
        EXPECT_EQ(handle.inference_full(input, output), 0);
    }
}

TEST_F(DeepDenoiseRun, InitRules)
{
    const std::string garbage(2048, '\x13');
    const char* bytes = "x";
    struct Case {
        const char* name;
        std::function<int(DeepDenoiseHandle&)> init;
        int expected;
        std::vector<const char*> logged;
    } cases[] = {
        { "no file at all",
            [](DeepDenoiseHandle& h) {
                DeepDenoiseHandle::PathConfig c;
                return h.init(c);
            },
            0, {} },
        { "ncnn files",
            [](DeepDenoiseHandle& h) {
                DeepDenoiseHandle::PathConfig c;
                c.ncnnParamPath = "d.param";
                c.ncnnModelPath = "d.bin";
                return h.init(c);
            },
            -1, { "ncnn is unavailable on this platform", "NCNN init failed!" } },
        { "compiled CoreML model",
            [](DeepDenoiseHandle& h) {
                DeepDenoiseHandle::PathConfig c;
                c.coremlCompiledPath = "d.mlmodelc";
                c.lowPrecisionMode = true;
                return h.init(c);
            },
            -1, { "CoreML is unavailable on this platform", "CoreML init fail!" } },
        { "CoreML package",
            [](DeepDenoiseHandle& h) {
                DeepDenoiseHandle::PathConfig c;
                c.coremlPackagePath = "d.mlpackage";
                return h.init(c);
            },
            -1, { "CoreML is unavailable on this platform", "CoreML compile failed: d.mlpackage" } },
        { "TorchScript file outside the model folder",
            [](DeepDenoiseHandle& h) {
                DeepDenoiseHandle::PathConfig c;
                c.torchModelPath = "/etc/hostname";
                return h.init(c);
            },
            -1, { "Refusing a model outside the model folder", "Libtorch init fail!" } },
        { "no buffers",
            [](DeepDenoiseHandle& h) {
                DeepDenoiseHandle::BufferConfig c;
                return h.init(c);
            },
            -1, {} },
        { "ncnn buffer of size 0",
            [&](DeepDenoiseHandle& h) {
                DeepDenoiseHandle::BufferConfig c;
                c.ncnnParamData = bytes;
                c.ncnnModelData = bytes;
                c.ncnnModelSize = 1;
                return h.init(c);
            },
            -1, {} },
        { "ncnn buffers",
            [&](DeepDenoiseHandle& h) {
                DeepDenoiseHandle::BufferConfig c;
                c.ncnnParamData = bytes;
                c.ncnnParamSize = 1;
                c.ncnnModelData = bytes;
                c.ncnnModelSize = 1;
                return h.init(c);
            },
            -1, { "ncnn is unavailable on this platform", "NCNN init failed!" } },
        { "garbage TorchScript buffer",
            [&](DeepDenoiseHandle& h) {
                DeepDenoiseHandle::BufferConfig c;
                c.torchData = garbage.data();
                c.torchSize = garbage.size();
                return h.init(c);
            },
            -1, { "error loading the model", "error message", "Libtorch init fail!" } },
    };
    for (const Case& c : cases) {
        DeepDenoiseHandle handle;
        LoggerCapture capture;
        EXPECT_EQ(c.init(handle), c.expected) << c.name;
        dnntest::expectErrorLines(capture.take(), c.logged, c.name);
        EXPECT_EQ(handle.currentBackend(), velmor::BACKEND_NONE) << c.name;
        EXPECT_EQ(handle.getCompiledCoreMLPath(), "") << c.name;
    }
}

TEST(DeepDenoiseUtilities, SplitAndMergeRoundTrip)
{
    const cv::Mat image = floatPattern(10, 10);
    const auto blocks = DeepDenoiseHandle::splitImage(image, 6, 0);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(cv::norm(blocks[3], image(cv::Rect(4, 4, 6, 6)), cv::NORM_INF), 0.0);
    cv::Mat merged(10, 10, CV_32FC3, cv::Scalar::all(-1));
    DeepDenoiseHandle::mergeBlocks(blocks, merged, 6, 1);
    EXPECT_EQ(cv::norm(merged, image, cv::NORM_INF), 0.0);
    // A side larger than the image gives blocks of the image's size.
    const auto whole = DeepDenoiseHandle::splitImage(image, 50, 0);
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[3].size(), image.size());
}

TEST(DeepDenoiseUtilities, BlendsAndWeights)
{
    EXPECT_FLOAT_EQ(velmor::computeWeight(0.f, 3.f), 1.f);
    EXPECT_FLOAT_EQ(velmor::computeWeight(3.f, 3.f), std::exp(-0.5f));

    const cv::Mat a(4, 5, CV_32FC3, cv::Scalar::all(0));
    const cv::Mat b(4, 5, CV_32FC3, cv::Scalar::all(8));
    cv::Mat ramp;
    DeepDenoiseHandle::alphaBlendOverlap(a, b, ramp, 5, true);
    EXPECT_FLOAT_EQ(ramp.at<cv::Vec3f>(2, 0)[0], 0.f);
    EXPECT_FLOAT_EQ(ramp.at<cv::Vec3f>(2, 2)[1], 4.f);
    EXPECT_FLOAT_EQ(ramp.at<cv::Vec3f>(2, 4)[2], 8.f);
    DeepDenoiseHandle::alphaBlendOverlap(a, b, ramp, 4, false);
    EXPECT_FLOAT_EQ(ramp.at<cv::Vec3f>(3, 1)[0], 8.f);

    cv::Mat mean;
    DeepDenoiseHandle::blendOverlap(mean, cv::Mat(3, 3, CV_32FC3, cv::Scalar::all(1)),
        cv::Mat(3, 3, CV_32FC3, cv::Scalar::all(2)), cv::Mat(3, 3, CV_32FC3, cv::Scalar::all(3)),
        cv::Mat(3, 3, CV_32FC3, cv::Scalar::all(6)), 3);
    ASSERT_EQ(mean.size(), cv::Size(3, 3));
    EXPECT_FLOAT_EQ(mean.at<cv::Vec3f>(1, 1)[0], 3.f);

    // Constant blocks 0, 7, 14, 21 on a 32 x 32 output with a = 8: q = 2,
    // bands of length 12 from x0 = y0 = 10, ramps over a - 1 = 7 pixels.
    std::vector<cv::Mat> blocks;
    for (int k = 0; k < 4; ++k)
        blocks.emplace_back(24, 24, CV_32FC3, cv::Scalar::all(7.0 * k));
    cv::Mat out(32, 32, CV_32FC3, cv::Scalar::all(-1));
    DeepDenoiseHandle::alphaBlend(out, blocks, 8);
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(0, 10)[0], 0.f); // top band: block 0 towards block 1
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(5, 13)[0], 3.f);
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(9, 21)[0], 11.f); // past a - 1 the ramp goes on
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(31, 14)[0], 14.f + 4.f); // bottom band: block 2 towards block 3
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(12, 0)[0], 2.f * 2.f); // left band: rows ramp block 0 towards block 2
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(16, 16)[0], 10.5f); // centre: the mean of the four
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(0, 0)[0], -1.f); // corners are not written
    // Blocks too small for the bands: logged, nothing thrown.
    cv::Mat small(64, 64, CV_32FC3, cv::Scalar::all(0));
    LoggerCapture capture;
    DeepDenoiseHandle::alphaBlend(small, blocks, 8);
    EXPECT_EQ(dnntest::countLines(capture.take(), "Blocks do not fit the output", LogDefine::Error), 1);
}

TEST(DeepDenoiseUtilities, ComputeCapabilityCores)
{
    const int cases[][3] = { { 2, 0, 32 }, { 2, 1, 192 }, { 3, 5, 192 }, { 5, 3, 128 }, { 6, 2, 128 }, { 6, 0, 64 },
        { 7, 5, 64 }, { 8, 6, 64 }, { 8, 9, 0 }, { 9, 0, 0 } };
    for (const auto& c : cases)
        EXPECT_EQ(DeepDenoiseHandle::convertSMVer2Cores(c[0], c[1]), c[2]) << c[0] << "." << c[1];
}
