// The deep optical-flow handle end to end through tiny TorchScript flow
// networks (constant flows, a network echoing channels of its input, an
// IRR-PWC tuple, one failing on its second call), its preprocessing and merge
// against their definitions, and its initialisation and failure codes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include "dnn/deepflowhandle.h"
#include "dnn_test_util.h"
#include "support/dnn/tinymodels.h"

namespace LogDefine = velmor::LogDefine;
using velmor::DeepFlowHandle;

namespace {

// The net size leaves a border around the 187 x 1917 content: 192 - 187 = 5 columns split 2 left
// and 3 right, 1920 - 1917 = 3 rows split 1 above and 2 below. Tests that use these defaults rely
// on those four numbers.
constexpr int kNetRows = 1920;
constexpr int kNetCols = 192;
// A flow in content pixels is multiplied by these to become a flow in pixels of the 104 x 1066
// output map. Each ratio is map size over content size, not over the padded net size, so the
// border has no part in it.
const double kScaleX = 104.0 / 187.0;
const double kScaleY = 1066.0 / 1917.0;

// Random pixels that repeat for a given seed, so two calls with different seeds give two different
// frames of a pair. The lower limit is above zero at each depth, 10 in 8 bits for instance, which
// keeps the content distinguishable from the zero border added in preprocessing.
cv::Mat textured(int rows, int cols, int type, uint64_t seed)
{
    cv::Mat image(rows, cols, type);
    cv::RNG rng(seed);
    const double high = CV_MAT_DEPTH(type) == CV_8U ? 250 : CV_MAT_DEPTH(type) == CV_16U ? 60000 : 1.0;
    const double low = CV_MAT_DEPTH(type) == CV_8U ? 10 : CV_MAT_DEPTH(type) == CV_16U ? 1000 : 0.05;
    rng.fill(image, cv::RNG::UNIFORM, low, high);
    return image;
}

// A handle running `model` (serialised, RAFT) from memory on 192 x 1920.
int initRaftBuffer(DeepFlowHandle& handle, const std::string& model, int rows = kNetRows, int cols = kNetCols)
{
    // The config carries a bare pointer into `model`. Several tests pass a temporary string that
    // dies with the init statement and run inference afterwards, so they also depend on the handle
    // being done with the bytes once init returns.
    DeepFlowHandle::BufferConfig config;
    config.backend = 2;
    config.libtorchBuffer = model.data();
    config.libtorchSize = model.size();
    config.inputHeight = rows;
    config.inputWidth = cols;
    return handle.init(config);
}

// Starts a file-based config with no model path set. The caller fills in the path its back end
// reads, or leaves all of them empty on purpose to test that case.
DeepFlowHandle::PathConfig pathConfig(int backend, bool raft, int rows = kNetRows, int cols = kNetCols)
{
    DeepFlowHandle::PathConfig config;
    config.backend = backend;
    config.useRaft = raft;
    config.inputHeight = rows;
    config.inputWidth = cols;
    return config;
}

// Maps filled with a sentinel, to show that a failure writes nothing.
struct SentinelMaps {
    // The 7 x 5 size differs from the 104 x 1066 of a real result, so a reallocated map shows up
    // by its size and an overwritten one by its values. Each map has its own value, 100 to 103,
    // which also reveals swapped maps.
    SentinelMaps()
    {
        for (int k = 0; k < 4; ++k)
            maps[k] = cv::Mat(5, 7, CV_32F, cv::Scalar(100.0 + k));
    }
    // The size is asserted before the values are compared. A failing assertion leaves this helper
    // but not the calling test, so `context` has to say which step was being checked.
    void expectUntouched(const std::string& context) const
    {
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(maps[k].size(), cv::Size(7, 5)) << context << " map " << k;
            EXPECT_EQ(cv::countNonZero(maps[k] != 100.0 + k), 0) << context << " map " << k;
        }
    }
    cv::Mat maps[4];
};

// Every value of a 104 x 1066 map is `value`. OpenCV's area resize drops
// source fractions below 1/1000 of a pixel, so a constant flow comes back
// within 0.06 % of itself.
void expectMap(const cv::Mat& map, double value, const std::string& context)
{
    // The relative part covers the resize loss and the absolute part keeps the check usable at
    // zero. For 3.5 * 104 / 187, about 1.9465, the tolerance is about 0.0012; for a zero flow it
    // is 1e-6.
    const double tolerance = 6e-4 * std::abs(value) + 1e-6;
    ASSERT_EQ(map.type(), CV_32F) << context;
    ASSERT_EQ(map.size(), cv::Size(104, 1066)) << context;
    double low = 0;
    double high = 0;
    // Holding both the minimum and the maximum to the value bounds every pixel in between, so no
    // loop over the map is needed.
    cv::minMaxLoc(map, &low, &high);
    EXPECT_NEAR(low, value, tolerance) << context;
    EXPECT_NEAR(high, value, tolerance) << context;
}

// Exact comparison of size, type and every channel. Values are compared and not bits, so 0 equals
// -0, which matters when a map is checked against the negation of another.
bool sameValues(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    cv::Mat diff = a != b;
    // countNonZero takes a single channel, so the mask of a multi-channel comparison is first
    // viewed as one wide channel.
    diff = diff.reshape(1);
    return cv::countNonZero(diff) == 0;
}

} // namespace

// ---------------------------------------------------------------- init

TEST(FlowHandleInit, BorderCentresTheContentAndSmallInputsAreRefused)
{
    dnntest::TempModelFolder folder;
    // An odd surplus puts the extra pixel at the bottom or right. For 2000 x 300, 2000 - 1917 = 83
    // gives 41 and 42, and 300 - 187 = 113 gives 56 and 57. A surplus of 1 gives 0 and 1, and the
    // exact content size gives no border.
    struct Case {
        int rows, cols, top, bottom, left, right;
    } cases[] = {
        { 1920, 192, 1, 2, 2, 3 },
        { 1917, 187, 0, 0, 0, 0 },
        { 1918, 188, 0, 1, 0, 1 },
        { 2000, 300, 41, 42, 56, 57 },
    };
    for (const Case& c : cases) {
        // A new handle for each case, so that a border seen below cannot be left over from the
        // case before.
        DeepFlowHandle handle;
        LoggerCapture capture;
        // The border is taken even when the back end then fails.
        auto config = pathConfig(2, false, c.rows, c.cols);
        config.libtorchModelPath = folder.models + "/missing.pt";
        EXPECT_EQ(handle.init(config), -1);
        EXPECT_FALSE(handle.usesRaft());
        EXPECT_EQ(handle.paddingTop(), c.top) << c.rows;
        EXPECT_EQ(handle.paddingBottom(), c.bottom) << c.rows;
        EXPECT_EQ(handle.paddingLeft(), c.left) << c.cols;
        EXPECT_EQ(handle.paddingRight(), c.right) << c.cols;
    }
    // A network smaller than the content would need a negative border: refused
    // before anything changes.
    const std::string model = tinymodels::flowConstant(1, 2);
    // cv::Size is width first: one row short, one column short, empty, and a negative width whose
    // height alone would be large enough. Each dimension therefore has to be checked by itself.
    for (auto size : { cv::Size(187, 1916), cv::Size(186, 1917), cv::Size(0, 0), cv::Size(-5, 4000) }) {
        DeepFlowHandle handle;
        // The handle first gets a working network, so that the refused init has a state it could
        // damage.
        ASSERT_EQ(initRaftBuffer(handle, model), 0);
        LoggerCapture capture;
        // The answer is -1 although a libtorch object already exists, which from buffers otherwise
        // gives -2. The size check therefore has to come before the check for an existing object.
        EXPECT_EQ(initRaftBuffer(handle, model, size.height, size.width), -1) << size;
        EXPECT_EQ(dnntest::countLines(capture.take(), "is smaller than the content 187 x 1917", LogDefine::Error), 1);
        // The border is still that of the first init, 1 above and 3 to the right, and the loaded
        // network still answers below.
        EXPECT_EQ(handle.paddingTop(), 1);
        EXPECT_EQ(handle.paddingRight(), 3);
        EXPECT_EQ(handle.currentBackend(), 2);
        cv::Mat maps[4];
        EXPECT_EQ(handle.updateFlow(textured(50, 20, CV_8UC3, 1), textured(50, 20, CV_8UC3, 2), maps), 0);
    }
}

// Each row gives the return code and the back end code left behind. In these rows -1 is a back end
// that was selected and then failed, so its code stays; -2 is CoreML given no path and -3 a code
// the called form of init does not accept, and both leave a new handle at 5.
TEST(FlowHandleInit, CodesAndTheirLines)
{
    const void* bytes = "not a model";
    struct Case {
        const char* name;
        std::function<int(DeepFlowHandle&)> call;
        int result;
        int backendAfter;
        // Each text must occur in at least one error line. An empty list is a check of its own:
        // the call may log no error at all.
        std::vector<const char*> errors;
    } cases[] = {
        { "ncnn", [](DeepFlowHandle& h) { return h.init(pathConfig(0, false)); }, -1, 0,
            { "device index 0 >= gpu count 0", "ncnn is unavailable on this platform",
                "module init failed using backend 0" } },
        { "MNN RAFT", [](DeepFlowHandle& h) { return h.init(pathConfig(1, true)); }, -1, 1,
            { "MNN is unavailable on this platform", "module init failed using backend 1" } },
        { "MNN IRR-PWC", [](DeepFlowHandle& h) { return h.init(pathConfig(1, false)); }, -1, 1,
            { "MNN is unavailable on this platform", "module init failed using backend 1" } },
        { "ONNX Runtime",
            [](DeepFlowHandle& h) {
                auto c = pathConfig(3, true);
                c.onnxruntimeModelPath = "flow.onnx";
                return h.init(c);
            },
            -1, 3,
            { "error init OnnxRuntime, error message: the model file flow.onnx cannot be read",
                "module init failed using backend 3" } },
        { "ONNX Runtime accented path",
            [](DeepFlowHandle& h) {
                // The two escapes are the UTF-8 bytes of one accented letter, and the second one
                // ends before `l` because that is not a hex digit. The expected line is about the
                // path itself, not about a file that cannot be read as in the case before.
                auto c = pathConfig(3, false);
                c.onnxruntimeModelPath = "mod\xc3\xa8le.onnx";
                return h.init(c);
            },
            -1, 3,
            { "Model path error.Change your model path without chinese characters.",
                "module init failed using backend 3" } },
        { "CoreML compiled",
            [](DeepFlowHandle& h) {
                auto c = pathConfig(4, true);
                c.coremlCompiledPath = "flow.mlmodelc";
                return h.init(c);
            },
            -1, 4, { "CoreML is unavailable on this platform", "module init failed using backend 4" } },
        { "CoreML package",
            [](DeepFlowHandle& h) {
                auto c = pathConfig(4, false);
                c.coremlPackagePath = "flow.mlpackage";
                return h.init(c);
            },
            -1, 4, { "CoreML is unavailable on this platform", "module init failed using backend 4" } },
        { "CoreML nothing to compile",
            [](DeepFlowHandle& h) {
                // A package path that is set but does not name a package counts as nothing to
                // compile: init returns 0 and selects code 4. With no path at all, the next case,
                // it returns -2 and the code stays 5.
                auto c = pathConfig(4, false);
                c.coremlPackagePath = "flow.onnx";
                return h.init(c);
            },
            0, 4, {} },
        { "CoreML without paths", [](DeepFlowHandle& h) { return h.init(pathConfig(4, true)); }, -2, 5, {} },
        { "negative code", [](DeepFlowHandle& h) { return h.init(pathConfig(-1, true)); }, -3, 5,
            { "module init failed: unknown backend -1" } },
        { "code 6", [](DeepFlowHandle& h) { return h.init(pathConfig(6, true)); }, -3, 5,
            { "module init failed: unknown backend 6" } },
        { "buffers with CoreML",
            [](DeepFlowHandle& h) {
                // Code 4 is accepted from a path but unknown to the buffer form, so the same
                // number gives -3 here and leaves the handle at 5.
                DeepFlowHandle::BufferConfig c;
                c.backend = 4;
                c.inputHeight = kNetRows;
                c.inputWidth = kNetCols;
                return h.init(c);
            },
            -3, 5, { "module init failed: unknown backend 4" } },
        { "buffers ncnn",
            [&](DeepFlowHandle& h) {
                DeepFlowHandle::BufferConfig c;
                c.backend = 0;
                c.ncnnParamBuffer = bytes;
                c.ncnnModelBuffer = bytes;
                c.inputHeight = kNetRows;
                c.inputWidth = kNetCols;
                return h.init(c);
            },
            -1, 0,
            { "device index 0 >= gpu count 0", "ncnn is unavailable on this platform",
                "module init failed using backend 0" } },
        { "buffers garbage libtorch",
            [&](DeepFlowHandle& h) {
                // Eleven is the length of the text in `bytes`, without its terminating zero. The
                // parse failure is expected to be logged at several levels, from the loader up to
                // the handle, and each line is looked for separately.
                DeepFlowHandle::BufferConfig c;
                c.backend = 2;
                c.libtorchBuffer = bytes;
                c.libtorchSize = 11;
                c.inputHeight = kNetRows;
                c.inputWidth = kNetCols;
                return h.init(c);
            },
            -1, 2,
            { "error loading the model",
                "error message:", "error init module, error message:", "module init failed using backend 2" } },
    };
    for (const Case& c : cases) {
        DeepFlowHandle handle;
        LoggerCapture capture;
        EXPECT_EQ(c.call(handle), c.result) << c.name;
        EXPECT_EQ(handle.currentBackend(), c.backendAfter) << c.name;
        const auto records = capture.take();
        // At least one match, not exactly one, because a short text such as "error message:" may
        // occur in more than one of the logged lines.
        for (const char* line : c.errors)
            EXPECT_GE(dnntest::countLines(records, line, LogDefine::Error), 1) << c.name << ": " << line;
        if (c.errors.empty()) {
            // The empty text matches any line, so this counts all error lines.
            EXPECT_EQ(dnntest::countLines(records, "", LogDefine::Error), 0) << c.name;
        }
        // CoreML without paths is the one row with -2, and it must leave exactly one warning in
        // place of an error.
        if (c.result == -2) {
            EXPECT_EQ(dnntest::countLines(records, "backend 4", LogDefine::Warning), 1) << c.name;
        }
    }
}

TEST(FlowHandleInit, RepeatedInitsFollowTheirRules)
{
    const std::string model = tinymodels::flowConstant(1, 2);
    // One handle goes through the whole test, and each step starts from what the previous one
    // left, so the order of the blocks is part of the test.
    DeepFlowHandle handle;
    ASSERT_EQ(initRaftBuffer(handle, model), 0);
    EXPECT_EQ(handle.currentBackend(), 2);
    {
        // From buffers: an existing object is reported.
        LoggerCapture capture;
        EXPECT_EQ(initRaftBuffer(handle, model), -2);
        EXPECT_EQ(
            dnntest::countLines(capture.take(), "module has already been inited using backend 2", LogDefine::Warning),
            1);
    }
    // CoreML with nothing to compile succeeds and selects code 4.
    auto coreml = pathConfig(4, true, 1917, 187);
    // The size equals the content, so this init also sets the border to zero. That makes the
    // border of 1 checked after the next init a real change.
    coreml.coremlPackagePath = "flow.bin";
    ASSERT_EQ(handle.init(coreml), 0);
    EXPECT_EQ(handle.currentBackend(), 4);
    EXPECT_EQ(handle.getCompiledCoreMLPath(), "");
    {
        // From a path, an existing libtorch object makes the call succeed at
        // once without changing the code; the size and border still follow
        // the record.
        LoggerCapture capture;
        // The config names no model file, yet the call returns 0 without an error line, so no load
        // was attempted. The border comes from 188 - 187 = 1, which goes to the right side.
        EXPECT_EQ(handle.init(pathConfig(2, true, 1918, 188)), 0);
        EXPECT_EQ(dnntest::countLines(capture.take(), "", LogDefine::Error), 0);
        EXPECT_EQ(handle.currentBackend(), 4);
        EXPECT_EQ(handle.paddingRight(), 1);
    }
    // The CoreML object has no model: its inference fails.
    SentinelMaps sentinel;
    // Code 4 is still selected although the call before asked for 2, so this runs the CoreML
    // object. The result is -2, a failed inference, and not the -1 of a missing module.
    EXPECT_EQ(handle.updateFlow(textured(60, 20, CV_8UC3, 1), textured(60, 20, CV_8UC3, 2), sentinel.maps), -2);
    sentinel.expectUntouched("CoreML");

    // A failed init releases every back end: the libtorch object is made
    // anew afterwards (no "already inited").
    EXPECT_EQ(handle.init(pathConfig(1, true)), -1);
    EXPECT_EQ(handle.currentBackend(), 1);
    {
        LoggerCapture capture;
        EXPECT_EQ(handle.updateFlow(textured(60, 20, CV_8UC3, 1), textured(60, 20, CV_8UC3, 2), sentinel.maps), -1);
        EXPECT_EQ(dnntest::countLines(capture.take(), "inference error: module:1 is not inited", LogDefine::Error), 1);
        sentinel.expectUntouched("after a failed init");
    }
    // Returning 0 here, where the same call gave -2 at the start, is the proof that the failed
    // init let go of the libtorch object.
    EXPECT_EQ(initRaftBuffer(handle, model), 0);
    EXPECT_EQ(handle.currentBackend(), 2);
    // destroy releases the module but keeps the selected code 2. The next update therefore reports
    // a missing module with -1 and not an unknown back end with -3.
    EXPECT_EQ(handle.destroy(), 0);
    EXPECT_EQ(handle.currentBackend(), 2);
    EXPECT_EQ(handle.updateFlow(textured(60, 20, CV_8UC3, 1), textured(60, 20, CV_8UC3, 2), sentinel.maps), -1);
    sentinel.expectUntouched("after destroy");
}

TEST(FlowHandleInit, TorchScriptFilesOnlyFromTheModelFolder)
{
    dnntest::TempModelFolder folder;
    // Forward and backward get different signs, and x and y different sizes, so a swapped map or
    // axis fails one of the checks at the end.
    const std::string model = tinymodels::flowPair(2, 4, -2, -4);
    ASSERT_TRUE(tinymodels::writeFile(folder.models + "/irrpwc.pt", model));
    // The file outside holds the same valid model, so the refusal below can only be due to its
    // place.
    ASSERT_TRUE(tinymodels::writeFile(folder.root + "/outside.pt", model));
    DeepFlowHandle handle;
    auto config = pathConfig(2, false);
    // The path begins with the model folder and leaves it through "..", so comparing the start of
    // the string would not be enough to refuse it.
    config.libtorchModelPath = folder.models + "/../outside.pt";
    {
        LoggerCapture capture;
        EXPECT_EQ(handle.init(config), -1);
        EXPECT_EQ(
            dnntest::countLines(capture.take(), "Refusing a model outside the model folder", LogDefine::Error), 1);
    }
    config.libtorchModelPath = folder.models + "/irrpwc.pt";
    // The refused path left the handle usable: the same object loads the file inside the folder.
    ASSERT_EQ(handle.init(config), 0);
    // The three options are enhancement, enhancement at double size, and merging. With merging
    // off, the four maps are the network's own output, rescaled.
    handle.setRuntimeOptions(false, true, false);
    cv::Mat maps[4];
    ASSERT_EQ(handle.updateFlow(textured(300, 40, CV_8UC3, 3), textured(300, 40, CV_8UC3, 4), maps), 0);
    expectMap(maps[0], 2 * kScaleX, "IRR-PWC forward x");
    expectMap(maps[1], 4 * kScaleY, "IRR-PWC forward y");
    expectMap(maps[2], -2 * kScaleX, "IRR-PWC backward x");
    expectMap(maps[3], -4 * kScaleY, "IRR-PWC backward y");
}

// ---------------------------------------------------------------- preprocessing

TEST(FlowHandlePreprocess, BorderRangeAndChannels)
{
    // The flow values play no part in this test; the network is there so that init succeeds for
    // both kinds of input range.
    const std::string model = tinymodels::flowConstant(0, 0);
    for (bool raft : { true, false }) {
        dnntest::TempModelFolder folder;
        ASSERT_TRUE(tinymodels::writeFile(folder.models + "/m.pt", model));
        DeepFlowHandle handle;
        auto config = pathConfig(2, raft);
        config.libtorchModelPath = folder.models + "/m.pt";
        ASSERT_EQ(handle.init(config), 0);
        // The lower end of the normalised range depends on the network: RAFT gets [-1, 1], IRR-PWC
        // gets [0, 1].
        const float low = raft ? -1.0f : 0.0f;
        const std::string net = raft ? "RAFT" : "IRR-PWC";

        // Textured content above zero: the zero border is the minimum.
        cv::Mat out;
        handle.preprocessInputImage(textured(700, 90, CV_8UC3, 5), out);
        ASSERT_EQ(out.type(), CV_32FC3) << net;
        ASSERT_EQ(out.size(), cv::Size(kNetCols, kNetRows)) << net;
        double minValue = 0;
        double maxValue = 0;
        cv::minMaxLoc(out.reshape(1), &minValue, &maxValue);
        // Min-max normalisation in single precision: the ends within rounding.
        EXPECT_NEAR(minValue, low, 1e-6) << net;
        EXPECT_NEAR(maxValue, 1.0, 1e-6) << net;
        // The border may differ from the lower end by rounding alone, while content must stay more
        // than 1e-3 away from it. The darkest content is 10 or more of at most 249, so it lies at
        // least 0.04 above the low end, or 0.08 in RAFT's doubled range.
        auto allLow = [&](const cv::Rect& r) { return cv::countNonZero(cv::abs(out(r).reshape(1) - low) > 1e-6) == 0; };
        auto noneLow
            = [&](const cv::Rect& r) { return cv::countNonZero(cv::abs(out(r).reshape(1) - low) <= 1e-3) == 0; };
        EXPECT_TRUE(allLow(cv::Rect(0, 0, kNetCols, 1))) << net << " top";
        EXPECT_TRUE(allLow(cv::Rect(0, 1918, kNetCols, 2))) << net << " bottom";
        EXPECT_TRUE(allLow(cv::Rect(0, 0, 2, kNetRows))) << net << " left";
        // The content starts at column 2 and is 187 wide, so the right border begins at 189. In
        // the same way the bottom border begins at row 1 + 1917 = 1918.
        EXPECT_TRUE(allLow(cv::Rect(189, 0, 3, kNetRows))) << net << " right";
        EXPECT_TRUE(noneLow(cv::Rect(2, 1, 187, 1917))) << net << " content";

        // A zero image is constant after padding.
        handle.preprocessInputImage(cv::Mat::zeros(500, 60, CV_8UC3), out);
        EXPECT_EQ(cv::countNonZero(out.reshape(1) != low), 0) << net; // exactly: nothing to scale

        // BGR in, RGB out; grey expanded to three equal channels.
        DeepFlowHandle exact;
        // A net of exactly the content size has no border. With a zero border the minimum would be
        // 0 and not the blue value 1000, and the numbers below would change.
        auto exactConfig = pathConfig(2, raft, 1917, 187);
        exactConfig.libtorchModelPath = folder.models + "/m.pt";
        ASSERT_EQ(exact.init(exactConfig), 0);
        // One minimum and one maximum are taken over all three channels: 1000 becomes the lower
        // end, 3000 becomes 1, and 2000 lands halfway, at 0 for RAFT and 0.5 for IRR-PWC.
        exact.preprocessInputImage(cv::Mat(400, 50, CV_16UC3, cv::Scalar(1000, 2000, 3000)), out);
        const cv::Vec3f pixel = out.at<cv::Vec3f>(900, 90);
        EXPECT_NEAR(pixel[0], 1.0f, 1e-6) << net; // red, the largest
        EXPECT_NEAR(pixel[1], (low + 1.0f) / 2, 1e-6) << net;
        EXPECT_NEAR(pixel[2], low, 1e-6) << net; // blue, the smallest
        // The image already has the content size, so no resize changes its values and the expected
        // result is a plain normalisation of it.
        cv::Mat grey(1917, 187, CV_32FC1);
        cv::randu(grey, 0.0, 3.0);
        exact.preprocessInputImage(grey, out);
        ASSERT_EQ(out.type(), CV_32FC3);
        std::vector<cv::Mat> channels;
        cv::split(out, channels);
        EXPECT_TRUE(sameValues(channels[0], channels[1])) << net;
        EXPECT_TRUE(sameValues(channels[0], channels[2])) << net;
        cv::Mat expected;
        cv::normalize(grey, expected, low, 1.0, cv::NORM_MINMAX, CV_32F);
        EXPECT_LE(cv::norm(channels[0], expected, cv::NORM_INF), 1e-6) << net;
    }
}

TEST(FlowHandlePreprocess, EnhancementFollowsItsSteps)
{
    const std::string model = tinymodels::flowConstant(0, 0);
    DeepFlowHandle handle;
    ASSERT_EQ(initRaftBuffer(handle, model), 0);
    const cv::Mat source = textured(1500, 150, CV_8UC3, 9);
    cv::Mat plain;
    // Taken before any option is set, as the image without enhancement; the last check of the loop
    // needs it to show that the option has an effect.
    handle.preprocessInputImage(source, plain);
    for (bool doubleSize : { true, false }) {
        handle.setRuntimeOptions(true, doubleSize, true);
        cv::Mat enhanced;
        handle.preprocessInputImage(source, enhanced);

        const cv::Size content(187, 1917);
        cv::Mat resized, smoothed, blurred, fitted, padded, rgb, expected;
        // With double size on, smoothing and sharpening work on twice the content, 374 x 3834, and
        // the result is reduced afterwards. Otherwise they work at content size and there is no
        // second resize.
        cv::resize(source, resized, doubleSize ? cv::Size(374, 3834) : content, 0, 0, cv::INTER_AREA);
        cv::ximgproc::fastGlobalSmootherFilter(resized, resized, smoothed, 2.0, 4.0, 0.25, 3);
        cv::GaussianBlur(smoothed, blurred, cv::Size(7, 7), 8, 8, cv::BORDER_REFLECT_101);
        // This adds half the difference between the smoothed image and its blur. OpenCV evaluates
        // the expression in one step, so clipping comes last: 240 with a blur of 160 gives 360 -
        // 80 = 280, clipped to 255, where clipping the first product would give 255 - 80 = 175.
        cv::Mat sharpened = smoothed * 1.5 - blurred * 0.5; // saturating in 8 bits
        if (doubleSize)
            cv::resize(sharpened, fitted, content, 0, 0, cv::INTER_AREA);
        else
            fitted = sharpened;
        // The border goes on after the filters, so its zeros do not bleed into the content, but
        // before the normalisation, so they do count for the minimum.
        cv::copyMakeBorder(fitted, padded, 1, 2, 2, 3, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        cv::cvtColor(padded, rgb, cv::COLOR_BGR2RGB);
        cv::normalize(rgb, expected, -1, 1, cv::NORM_MINMAX, CV_32F);
        ASSERT_EQ(enhanced.size(), expected.size());
        EXPECT_LE(cv::norm(enhanced, expected, cv::NORM_INF), 1e-6) << doubleSize;
        EXPECT_GT(cv::norm(enhanced, plain, cv::NORM_INF), 0.05) << doubleSize;
    }
    // Other depths and four channels go through the smoother as well.
    for (int type : { CV_16UC3, CV_32FC3, CV_8UC1, CV_8UC4, CV_16UC1 }) {
        // The loop above ended with enhancement on and double size off, and those options still
        // apply here. This part checks type and size, not pixel values.
        cv::Mat out;
        handle.preprocessInputImage(textured(300, 40, type, 11), out);
        EXPECT_EQ(out.type(), CV_32FC3) << type;
        EXPECT_EQ(out.size(), cv::Size(kNetCols, kNetRows)) << type;
    }
}

// ---------------------------------------------------------------- flow

TEST(FlowHandleUpdate, ConstantFlowIsRescaledForAnyInput)
{
    const double dx = 3.5;
    const double dy = -7.25;
    DeepFlowHandle handle;
    ASSERT_EQ(initRaftBuffer(handle, tinymodels::flowConstant(dx, dy)), 0);
    // The network gives the same flow in both directions. Merging would turn that into opposite x
    // flows and a y of zero, so it is switched off.
    handle.setRuntimeOptions(false, true, false);
    struct Case {
        int rows, cols, type;
    } cases[] = { { 1000, 300, CV_8UC3 }, { 200, 50, CV_8UC1 }, { 1917, 187, CV_16UC3 }, { 2500, 120, CV_32FC3 },
        { 64, 640, CV_8UC4 } };
    // The result does not depend on the input size, because each image is first brought to the
    // content size. Every case expects x = 3.5 * 104 / 187, about 1.947, and y = -7.25 * 1066 /
    // 1917, about -4.032.
    for (const Case& c : cases) {
        cv::Mat maps[4];
        ASSERT_EQ(handle.updateFlow(textured(c.rows, c.cols, c.type, 1), textured(c.rows, c.cols, c.type, 2), maps), 0)
            << c.rows << "x" << c.cols;
        const std::string context = std::to_string(c.rows) + "x" + std::to_string(c.cols);
        expectMap(maps[0], dx * kScaleX, context + " fx");
        expectMap(maps[1], dy * kScaleY, context + " fy");
        expectMap(maps[2], dx * kScaleX, context + " bx");
        expectMap(maps[3], dy * kScaleY, context + " by");
    }
    // The two-image form joins the maps.
    cv::Mat forward, backward;
    // Same result as the four maps, with x in channel 0 and y in channel 1 of each direction.
    ASSERT_EQ(handle.updateFlow(textured(300, 90, CV_8UC3, 1), textured(300, 90, CV_8UC3, 2), forward, backward), 0);
    ASSERT_EQ(forward.type(), CV_32FC2);
    ASSERT_EQ(forward.size(), cv::Size(104, 1066));
    ASSERT_EQ(backward.size(), cv::Size(104, 1066));
    std::vector<cv::Mat> xy;
    cv::split(forward, xy);
    expectMap(xy[0], dx * kScaleX, "joined forward x");
    expectMap(xy[1], dy * kScaleY, "joined forward y");
}

TEST(FlowHandleUpdate, ForwardComesFromTheFirstImageAndMergeFollowsItsRules)
{
    // The echoing network returns the red and green channels of the pair it
    // is given, after RAFT's normalisation to [-1, 1] with the zero border as
    // minimum: first image red 200 / green 100 / blue 50 gives (1, 0), the
    // second red 100 / green 150 gives (1/3, 1).
    DeepFlowHandle handle;
    ASSERT_EQ(initRaftBuffer(handle, tinymodels::flowFirstChannels()), 0);
    // Colours are in BGR order. Each image is normalised by its own maximum: the second has 150,
    // so red is 2 * 100 / 150 - 1 = 1/3. With a shared maximum of 200 it would give (0, 0.5), so
    // this pair also tells the two apart.
    const cv::Mat first(800, 100, CV_8UC3, cv::Scalar(50, 100, 200));
    const cv::Mat second(800, 100, CV_8UC3, cv::Scalar(0, 150, 100));
    const double fx = 1.0, fy = 0.0, bx = 1.0 / 3, by = 1.0;

    handle.setRuntimeOptions(false, true, false);
    cv::Mat raw[4];
    ASSERT_EQ(handle.updateFlow(first, second, raw), 0);
    expectMap(raw[0], fx * kScaleX, "forward x");
    expectMap(raw[1], fy * kScaleY, "forward y");
    expectMap(raw[2], bx * kScaleX, "backward x");
    expectMap(raw[3], by * kScaleY, "backward y");

    // Same direction: forward x becomes the negated backward x, backward x
    // stays; y is half the difference.
    handle.setRuntimeOptions(false, true, true);
    cv::Mat merged[4];
    // Before rescaling, x goes from (1, 1/3) to (-1/3, 1/3) and y from (0, 1) to (-0.5, 0.5).
    // Backward x wins although it is the smaller one, so with both positive the choice is not made
    // by size.
    ASSERT_EQ(handle.updateFlow(first, second, merged), 0);
    expectMap(merged[0], -bx * kScaleX, "merged forward x");
    expectMap(merged[2], bx * kScaleX, "merged backward x");
    expectMap(merged[1], 0.5 * (fy - by) * kScaleY, "merged forward y");
    EXPECT_TRUE(sameValues(merged[3], -merged[1]));

    // Textured pairs: the merged maps are the merge of the unmerged ones,
    // and map 3 is exactly the negated map 1.
    const cv::Mat a = textured(900, 120, CV_8UC3, 21);
    const cv::Mat b = textured(900, 120, CV_8UC3, 22);
    handle.setRuntimeOptions(false, true, false);
    ASSERT_EQ(handle.updateFlow(a, b, raw), 0);
    handle.setRuntimeOptions(false, true, true);
    ASSERT_EQ(handle.updateFlow(a, b, merged), 0);
    cv::Mat again[4];
    // Merging the stored raw maps by hand must give the same values as the merge inside
    // updateFlow, which places the merge after the rescaling to the map size.
    handle.mergeOutputFlows(raw, again);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(sameValues(merged[k], again[k])) << k;
    EXPECT_TRUE(sameValues(merged[3], -merged[1]));
    // Guards the check above: a map of zeros would equal its own negation.
    EXPECT_GT(cv::norm(merged[1], cv::NORM_INF), 0.01);
}

TEST(FlowHandleMerge, PixelCasesAndOppositeDirections)
{
    // The handle is never initialised; merging works on the maps alone and needs no network.
    DeepFlowHandle handle;
    struct Case {
        float forwardX, backwardX, mergedForward, mergedBackward;
    } cases[] = {
        { -3, 2, -3, 3 },
        { 2, -5, 5, -5 },
        { 1, 4, -4, 4 },
        { -3, -1, -3, 3 },
        { 0, 2, 0, 2 },
    };
    for (const Case& c : cases) {
        // Constant maps pass through the filtering with their value unchanged, so each case tests
        // the pixel rule by itself.
        cv::Mat in[4] = { cv::Mat(20, 24, CV_32F, cv::Scalar(c.forwardX)), cv::Mat(20, 24, CV_32F, cv::Scalar(1.5)),
            cv::Mat(20, 24, CV_32F, cv::Scalar(c.backwardX)), cv::Mat(20, 24, CV_32F, cv::Scalar(-0.5)) };
        cv::Mat out[4];
        handle.mergeOutputFlows(in, out);
        double low = 0, high = 0;
        cv::minMaxLoc(out[0], &low, &high);
        EXPECT_NEAR(low, c.mergedForward, 1e-5) << c.forwardX << "," << c.backwardX;
        EXPECT_NEAR(high, c.mergedForward, 1e-5) << c.forwardX << "," << c.backwardX;
        cv::minMaxLoc(out[2], &low, &high);
        EXPECT_NEAR(low, c.mergedBackward, 1e-5) << c.forwardX << "," << c.backwardX;
        EXPECT_NEAR(high, c.mergedBackward, 1e-5) << c.forwardX << "," << c.backwardX;
        cv::minMaxLoc(out[1], &low, &high);
        // Half the difference of the two y maps, (1.5 - (-0.5)) / 2 = 1, whatever the x values
        // are.
        EXPECT_NEAR(low, 1.0, 1e-5);
        EXPECT_NEAR(high, 1.0, 1e-5);
    }
    // Random maps: wherever neither filtered x is zero, the merged backward x
    // is exactly the negated forward x; merging in place gives the same.
    cv::Mat in[4];
    cv::RNG rng(5);
    for (auto& m : in) {
        m.create(1066, 104, CV_32F);
        rng.fill(m, cv::RNG::UNIFORM, -4.0, 4.0);
    }
    cv::Mat out[4];
    handle.mergeOutputFlows(in, out);
    // This exact relation does not hold where an x is zero, as the last row of the table shows
    // with 0 and 2. The fixed seed keeps the result the same from run to run.
    EXPECT_TRUE(sameValues(out[2], -out[0]));
    EXPECT_TRUE(sameValues(out[3], -out[1]));
    cv::Mat inPlace[4];
    for (int k = 0; k < 4; ++k)
        inPlace[k] = in[k].clone();
    // Input and output are the same array, so each map has to be read before it is overwritten:
    // backward y, for example, needs the old forward y as well.
    handle.mergeOutputFlows(inPlace, inPlace);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(sameValues(inPlace[k], out[k])) << k;
}

TEST(FlowHandleUpdate, FailuresLeaveTheMapsAlone)
{
    const cv::Mat first = textured(400, 60, CV_8UC3, 1);
    const cv::Mat second = textured(400, 60, CV_8UC3, 2);
    {
        DeepFlowHandle never;
        SentinelMaps sentinel;
        LoggerCapture capture;
        // A handle that was never initialised holds code 5, which inference does not know, hence
        // -3. A known code without its module gives -1 instead.
        EXPECT_EQ(never.updateFlow(first, second, sentinel.maps), -3);
        EXPECT_EQ(dnntest::countLines(capture.take(), "inference error: unknown backend 5", LogDefine::Error), 1);
        sentinel.expectUntouched("never initialised");
        // The two-image form is checked separately because it has its own outputs, which must keep
        // their size and values on failure too.
        cv::Mat forward(3, 3, CV_32FC2, cv::Scalar::all(9)), backward = forward.clone();
        EXPECT_EQ(never.updateFlow(first, second, forward, backward), -3);
        EXPECT_EQ(forward.size(), cv::Size(3, 3));
        EXPECT_EQ(backward.at<cv::Vec2f>(1, 1)[0], 9.0f);
    }
    {
        // RAFT's first run succeeds, its second throws: nothing reaches the
        // caller, and the timing line comes before the error.
        DeepFlowHandle handle;
        // RAFT runs the network once for each direction, so the forward maps already exist when
        // the backward run throws. They must not be handed out by themselves.
        ASSERT_EQ(initRaftBuffer(handle, tinymodels::flowThrowsOnSecondCall()), 0);
        SentinelMaps sentinel;
        LoggerCapture capture;
        EXPECT_EQ(handle.updateFlow(first, second, sentinel.maps), -2);
        const auto records = capture.take();
        // Starting at -1 makes a missing line fail the checks below. `failed` needs no check of
        // its own, since it has to be greater than a `timing` that is at least 0.
        int timing = -1, failed = -1, forwardError = -1;
        for (int i = 0; i < static_cast<int>(records.size()); ++i) {
            if (records[i]->text.find("infer time:") != std::string::npos)
                timing = i;
            if (records[i]->text.find("inference error: inference failed") != std::string::npos)
                failed = i;
            if (records[i]->text.find("module forward error") != std::string::npos)
                forwardError = i;
        }
        EXPECT_GE(forwardError, 0);
        EXPECT_GE(timing, 0);
        EXPECT_GT(failed, timing);
        sentinel.expectUntouched("second run throws");
        cv::Mat forward(3, 3, CV_32FC2, cv::Scalar::all(9)), backward = forward.clone();
        EXPECT_EQ(handle.updateFlow(first, second, forward, backward), -2);
        EXPECT_EQ(forward.at<cv::Vec2f>(2, 2)[1], 9.0f);
    }
    {
        // Images the handle cannot take.
        DeepFlowHandle handle;
        ASSERT_EQ(initRaftBuffer(handle, tinymodels::flowConstant(1, 1)), 0);
        SentinelMaps sentinel;
        // One image has an unsupported channel count and the other an unsupported depth, each with
        // the rest acceptable. Both count as a failed inference, -2, like the empty second image
        // below.
        const cv::Mat twoChannels(100, 30, CV_32FC2, cv::Scalar::all(1));
        const cv::Mat signedBytes(100, 30, CV_8SC3, cv::Scalar::all(1));
        for (const cv::Mat* bad : { &twoChannels, &signedBytes }) {
            LoggerCapture capture;
            EXPECT_EQ(handle.updateFlow(*bad, second, sentinel.maps), -2);
            EXPECT_GE(dnntest::countLines(capture.take(), "inference error:", LogDefine::Error), 1);
        }
        // Here the first image is good and the second is empty, so the failure has to be caught
        // after work on the pair may have begun.
        EXPECT_EQ(handle.updateFlow(first, cv::Mat(), sentinel.maps), -2);
        sentinel.expectUntouched("bad inputs");
    }
}

TEST(FlowHandle, MachineFacts)
{
    EXPECT_EQ(DeepFlowHandle::getBackend(), 2);
    // The minor number can matter: 2.0 gives 32 but 2.1 gives 192, and 6.0 gives 64 but 6.1 gives
    // 128. Versions that are not known, such as 8.9 or 9.0, give 0, so a caller that multiplies by
    // the result gets 0.
    struct Case {
        int major, minor, cores;
    } cases[] = { { 2, 0, 32 }, { 2, 1, 192 }, { 3, 0, 192 }, { 3, 5, 192 }, { 5, 0, 128 }, { 5, 3, 128 },
        { 6, 1, 128 }, { 6, 2, 128 }, { 6, 0, 64 }, { 7, 0, 64 }, { 7, 2, 64 }, { 7, 5, 64 }, { 8, 0, 64 },
        { 8, 6, 64 }, { 8, 9, 0 }, { 1, 0, 0 }, { 9, 0, 0 } };
    for (const Case& c : cases)
        EXPECT_EQ(DeepFlowHandle::convertSMVer2Cores(c.major, c.minor), c.cores) << c.major << "." << c.minor;
    // A new handle has no compiled CoreML path, holds code 5 for no back end selected, and can be
    // destroyed with nothing to release.
    DeepFlowHandle handle;
    EXPECT_EQ(handle.getCompiledCoreMLPath(), "");
    EXPECT_EQ(handle.currentBackend(), 5);
    EXPECT_EQ(handle.destroy(), 0);
}
