// The back ends that cannot run here (each refuses with its log line), the
// shared layout helpers, the ONNX Runtime path rule, and the CoreML rules
// that do not need CoreML.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "dnn/deepisport.h"
#include "dnn/planarlayout.h"
#include "dnn/unavailablebackends.h"
#include "dnn_test_util.h"

namespace LogDefine = velmor::LogDefine;

TEST(UnavailableBackEnds, EachRefusesWithItsLine)
{
    cv::Mat image(8, 8, CV_32FC3, cv::Scalar::all(0.5));
    const void* buffer = "model";
    struct Case {
        const char* name;
        std::function<int()> call;
        const char* logged;
    } cases[] = {
        { "MNN file", [] { return velmor::DeepIspMNN().init("isp.mnn", 64, 64); },
            "MNN is unavailable on this platform" },
        { "MNN empty path", [] { return velmor::DeepIspMNN().init("", 64, 64); }, "The model path is empty!" },
        { "MNN zero height", [&] { return velmor::DeepIspMNN().init(buffer, 5, 0, 64); },
            "The height or width is invalid!" },
        { "MNN run",
            [&] {
                cv::Mat out;
                return velmor::DeepIspMNN().inference_full(image, out);
            },
            "MNN is unavailable on this platform" },
        { "ncnn ISP files", [] { return velmor::DeepIspNCNN().init("a.param", "a.bin", 0); },
            "ncnn is unavailable on this platform" },
        { "ncnn ISP buffers", [&] { return velmor::DeepIspNCNN().init(buffer, buffer, 0); },
            "ncnn is unavailable on this platform" },
        { "ncnn denoise files", [] { return velmor::DeepDenoiseNCNN().init("a.param", "a.bin", 0); },
            "ncnn is unavailable on this platform" },
        { "ncnn denoise buffers", [&] { return velmor::DeepDenoiseNCNN().init(buffer, 5, buffer, 5, 0); },
            "ncnn is unavailable on this platform" },
        { "ncnn denoise run",
            [&] {
                cv::Mat out;
                return velmor::DeepDenoiseNCNN().inference(image, out);
            },
            "ncnn is unavailable on this platform" },
        { "CoreML ISP init", [] { return velmor::DeepIspCoreML().init("isp.mlmodelc", true); },
            "CoreML is unavailable on this platform" },
        { "CoreML ISP empty path", [] { return velmor::DeepIspCoreML().init("", true); },
            "Error: modelPath is empty!!" },
        { "CoreML denoise compile", [] { return velmor::DeepDenoiseCoreML().compile("d.mlmodel"); },
            "CoreML is unavailable on this platform" },
        { "CoreML denoise run",
            [&] {
                cv::Mat out;
                return velmor::DeepDenoiseCoreML().inference(image, out);
            },
            "CoreML is unavailable on this platform" },
    };
    for (const Case& c : cases) {
        LoggerCapture capture;
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(dnntest::countLines(capture.take(), c.logged, LogDefine::Error), 1) << c.name;
    }
    // Releasing is always possible, and compiling something already compiled
    // is nothing to do.
    velmor::DeepDenoiseCoreML coreml;
    EXPECT_EQ(coreml.compile("d.mlmodelc"), 0);
    EXPECT_EQ(coreml.getCompiledCoreMLPath(), "");
    EXPECT_EQ(coreml.destrory(), 0);
    EXPECT_EQ(coreml.destrory(), 0);
    EXPECT_EQ(velmor::DeepIspOrt().destrory(), 0);
    EXPECT_EQ(velmor::DeepIspNCNN().destrory(), 0);
    EXPECT_EQ(velmor::DeepIspMNN().destrory(), 0);
}

TEST(UnavailableBackEnds, OnnxPathCharacters)
{
    const struct {
        const char* path;
        bool han;
    } cases[] = {
        { "/models/isp.onnx", false },
        { "/mod\xc3\xa8les/isp.onnx", false }, // è
        { "/\xe4\xb8\x80/isp.onnx", true }, // U+4E00
        { "/\xe9\xbe\xa5/isp.onnx", true }, // U+9FA5
        { "/\xe9\xbe\xa6/isp.onnx", false }, // U+9FA6
        { "/\xe3\x80\x80/isp.onnx", false }, // U+3000
        { "/cut\xe4\xb8", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(velmor::DeepIspOrt::hasHanCharacter(c.path), c.han) << c.path;
}

TEST(CoreMLRules, VersionsUnitsHintsAndExtensions)
{
    using velmor::CoreMLBackend;
    EXPECT_TRUE(CoreMLBackend::versionAtLeast(14, 4, 0, 14, 4, 0));
    EXPECT_TRUE(CoreMLBackend::versionAtLeast(15, 0, 0, 14, 4, 0));
    EXPECT_FALSE(CoreMLBackend::versionAtLeast(14, 3, 9, 14, 4, 0));
    EXPECT_FALSE(CoreMLBackend::versionAtLeast(13, 9, 9, 14, 0, 0));
    EXPECT_EQ(CoreMLBackend::getMacOSVersion(), "0.0.0");
    EXPECT_FALSE(CoreMLBackend::isMacOSVersionGreaterThanOrEqual(14, 4, 0));

    const struct {
        const char* brand;
        bool low;
        int units;
    } units[] = {
        { "Apple M2 Max", true, 2 },
        { "Apple M3", true, 3 },
        { "Apple M3", false, 2 },
        { "Apple M1 Pro", true, 2 },
        { "", true, 2 },
    };
    for (const auto& c : units)
        EXPECT_EQ(velmor::DeepDenoiseCoreML::computeUnits(c.brand, c.low), c.units) << c.brand << " " << c.low;
    EXPECT_EQ(velmor::DeepDenoiseCoreML::reshapeFrequency("Apple M1 Ultra"), 1);
    EXPECT_EQ(velmor::DeepDenoiseCoreML::reshapeFrequency("Apple M2 Ultra"), 0);

    EXPECT_TRUE(CoreMLBackend::needsCompiling("/a/isp.mlpackage"));
    EXPECT_TRUE(CoreMLBackend::needsCompiling("isp.mlmodel"));
    EXPECT_FALSE(CoreMLBackend::needsCompiling("isp.mlmodelc"));
    EXPECT_FALSE(CoreMLBackend::needsCompiling("isp.MLMODEL"));
    EXPECT_FALSE(CoreMLBackend::needsCompiling("isp"));
}

TEST(PlanarLayout, PackAndUnpackInBothPrecisions)
{
    cv::Mat image(3, 4, CV_32FC3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            image.at<cv::Vec3f>(y, x) = cv::Vec3f(x + 10.f * y, 100.f + x, 0.25f * y);
    for (const int depth : { CV_32F, CV_16F }) {
        std::vector<unsigned char> planes(3 * 4 * 3 * 4, 0xff);
        ASSERT_EQ(velmor::packPlanar(image, depth, planes.data(), planes.size()), 0);
        cv::Mat back;
        ASSERT_EQ(velmor::unpackPlanar(planes.data(), depth, 3, 3, 4, back), 0);
        EXPECT_EQ(back.type(), CV_MAKETYPE(depth, 3));
        cv::Mat asFloat;
        back.convertTo(asFloat, CV_32F);
        EXPECT_EQ(cv::norm(asFloat, image, cv::NORM_INF), 0.0) << depth; // all values exact in half precision too
        // Element (c * rows + y) * cols + x is channel c of pixel (y, x).
        if (depth == CV_32F) {
            const auto* f = reinterpret_cast<const float*>(planes.data());
            EXPECT_EQ(f[(1 * 3 + 2) * 4 + 3], 103.f);
            EXPECT_EQ(f[(0 * 3 + 2) * 4 + 1], 21.f);
        }
    }
    std::vector<float> small(10);
    EXPECT_EQ(velmor::packPlanar(image, CV_32F, small.data(), small.size() * sizeof(float)), -1);
    EXPECT_EQ(velmor::packPlanar(image, CV_8U, small.data(), 1000), -1);
    cv::Mat untouched(1, 1, CV_8UC1);
    EXPECT_EQ(velmor::unpackPlanar(nullptr, CV_32F, 3, 2, 2, untouched), -1);
    EXPECT_EQ(velmor::unpackPlanar(small.data(), CV_32F, 3, 0, 2, untouched), -1);
    EXPECT_EQ(untouched.type(), CV_8UC1);

    float* blob = small.data();
    const cv::Mat tiny(1, 2, CV_32FC3, cv::Scalar(1, 2, 3));
    velmor::DeepIspOrt::BlobFromImage(tiny, blob);
    EXPECT_EQ(std::vector<float>(small.begin(), small.begin() + 6), (std::vector<float> { 1, 1, 2, 2, 3, 3 }));
}

TEST(PlanarLayout, PaddingToMultiples)
{
    const cv::Mat hd(1080, 1920, CV_32FC3, cv::Scalar::all(1));
    const cv::Mat padded = velmor::padToMultiple(hd, 32);
    EXPECT_EQ(padded.size(), cv::Size(1920, 1088));
    EXPECT_EQ(padded.at<cv::Vec3f>(1087, 0), cv::Vec3f(0, 0, 0));
    EXPECT_EQ(padded.at<cv::Vec3f>(1079, 1919), cv::Vec3f(1, 1, 1));
    EXPECT_EQ(velmor::padToMultiple(cv::Mat(1088, 1920, CV_32FC3), 32).size(), cv::Size(1920, 1088));
}
