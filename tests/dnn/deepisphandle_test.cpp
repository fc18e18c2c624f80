// The learned-ISP handle: back-end choice, initialisation from files and
// buffers, end-to-end runs on tiny TorchScript networks, and failures that
// must be visible to the caller.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/winsysteminfo.h"
#include "dnn/deepisphandle.h"
#include "dnn_test_util.h"
#include "support/dnn/tinymodels.h"
#include "support/pipeswap/pipeswap.h"
#include "ve_common/std_utils/scrambler.h"

using velmor::DeepIspHandle;
namespace LogDefine = velmor::LogDefine;

namespace {
// Passed as `order` to maxDeviation, which compares output channel c with input channel kRgb[c].
// At pixel (0, 0) the pattern holds 0, 20011 and 40022, so output channel 0 must be 40022 / 65535,
// about 0.6107. An output left in BGR order would hold 0 there and fail.
const int kRgb[3] = { 2, 1, 0 }; // output channel c comes from BGR input channel kRgb[c]
}

// The i9 rows sit on both sides of each limit. A size counts as large once either side reaches
// 3840. The pixel count does not decide: 3839 x 3839 has about twice the pixels of 3840 x 1920 and
// still gets 0 with 2 GiB. For large sizes memory then decides: 16 gives 0, 15 and 8 give 2, 7
// gives 3. The M2 rows get 4 at both extremes.
TEST(DeepIspHandleChoice, TableOfBrandMemoryAndSize)
{
    const std::string m2 = "Apple M2 Max";
    const std::string i9 = "Intel(R) Core(TM) i9-9980HK CPU @ 2.40GHz";
    struct Case {
        std::string brand;
        double memoryGB;
        int width, height;
        // The codes are written as plain numbers, so renumbering the back-end constants makes this
        // table fail instead of following along.
        int expected;
    } cases[] = {
        { m2, 4, 8000, 8000, 4 },
        { m2, 64, 100, 100, 4 },
        { i9, 2, 3839, 3839, 0 },
        { i9, 16, 3840, 1920, 0 },
        { i9, 16, 1920, 3840, 0 },
        { i9, 15, 3840, 1920, 2 },
        { i9, 8, 1920, 3840, 2 },
        { i9, 7, 3840, 1920, 3 },
        { "Intel(R) Xeon(R) CPU E5-2690 v4 @ 2.60GHz", 64, 100, 100, 5 },
        { "AMD Ryzen 9 7950X 16-Core Processor", 64, 100, 100, 5 },
        { "", 64, 100, 100, 5 },
    };
    for (const Case& c : cases) {
        LoggerCapture capture;
        EXPECT_EQ(DeepIspHandle::chooseBackend(c.brand, c.memoryGB, c.width, c.height), c.expected)
            << c.brand << " " << c.memoryGB << " GiB " << c.width << "x" << c.height;
        const auto records = capture.take();
        // Code 5 is the answer for a brand that is not recognised, and it must come with one
        // warning. The other codes log the brand once at Info level. The empty brand has to take
        // the first branch: searching for an empty string matches every line, so countLines would
        // count all the Info lines.
        if (c.expected == 5)
            EXPECT_EQ(dnntest::countLines(records, "Processing Unit: Unknown!!", LogDefine::Warning), 1);
        else
            EXPECT_EQ(dnntest::countLines(records, c.brand, LogDefine::Info), 1);
    }
}

TEST(DeepIspHandleChoice, UnavailableChoicesFallBackToLibtorch)
{
    // Goes through every code chooseBackend can return in the table above, plus 1. A code that can
    // run comes back unchanged and silently. The others come back as BACKEND_LIBTORCH with one
    // warning each, so a caller can use the result without checking it again.
    for (int code = 0; code <= 5; ++code) {
        LoggerCapture capture;
        const bool runs = code == velmor::BACKEND_LIBTORCH || code == velmor::BACKEND_ONNXRUNTIME;
        EXPECT_EQ(velmor::availableBackend(code, "DeepIspHandle"), runs ? code : velmor::BACKEND_LIBTORCH) << code;
        EXPECT_EQ(dnntest::countLines(capture.take(), "not available in this build", LogDefine::Warning), runs ? 0 : 1)
            << code;
    }
    // On this machine, whatever its processor and memory.
    DeepIspHandle handle;
    // 5568 is above the 3840 limit, so on an i9 the choice would depend on memory. The expected
    // answer stays the same because getBackend gives a code that can run here, not the raw choice.
    EXPECT_EQ(handle.getBackend(5568, 5568), velmor::BACKEND_LIBTORCH);
    const auto info = velmor::WinSystemInfo::instance()->getSystemInfo();
    // The division is done before the cast to double. The comparison is exact, so the expected
    // value has to be formed in this order.
    EXPECT_EQ(handle.getMemoryGB(), static_cast<double>(info.physicalMemoryMB / 1024));
}

TEST(DeepIspHandleChoice, ComputeCapabilityCores)
{
    // Each row is major version, minor version, expected cores. Only major version 2 is shown to
    // depend on the minor one: 2.0 gives 32 and 2.1 gives 192. The last row shows that 64 is also
    // the answer below version 2, not just for 7 and 8.
    const int cases[][3] = { { 2, 0, 32 }, { 2, 1, 192 }, { 3, 0, 192 }, { 3, 5, 192 }, { 5, 0, 128 }, { 5, 3, 128 },
        { 6, 1, 128 }, { 6, 2, 128 }, { 7, 0, 64 }, { 8, 6, 64 }, { 1, 0, 64 } };
    for (const auto& c : cases)
        EXPECT_EQ(DeepIspHandle::convertSMVer2Cores(c[0], c[1]), c[2]) << c[0] << "." << c[1];
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// model folder and a new input image, and files written by one test are not seen by the next.
class DeepIspRun : public ::testing::Test {
protected:
    // Has to be a member and not a local of some helper: its destructor resets the model folder
    // path and deletes the files, so it must outlive every load in the test.
    dnntest::TempModelFolder folder;
    // Rows and columns differ, so swapped dimensions show up as a size mismatch. The largest
    // sample is at x = 52, y = 36, channel 2: 364 + 4716 + 40022 = 45102. That is below 65536, so
    // the pattern does not wrap in this image.
    cv::Mat input = dnntest::patternImage(37, 53);
};

// A named pipe renamed over the model right after its check: the model read
// is the file that was checked, and the open never waits on the pipe.
TEST_F(DeepIspRun, AModelSwappedForAPipeAfterItsCheckIsReadFromTheFileChecked)
{
    const std::string path = folder.models + "/swapped.pt";
    ASSERT_TRUE(tinymodels::writeFile(path, tinymodels::identity()));
    vetest::PipeSwap swap(path);
    ASSERT_TRUE(swap.ok());
    // The swap is armed only after the real model is in place and just before the load, so that it
    // is the load's own check that sets it off.
    swap.arm();
    DeepIspHandle handle;
    // Kept apart from `inTime`: one tells whether the call came back at all, the other whether
    // init succeeded. A load that fails quickly and a load that blocks are therefore reported
    // differently.
    bool loaded = false;
    // A load of a tiny model takes well under a second; one blocked on the
    // pipe never returns.
    const bool inTime = vetest::callWithWatchdog(
        [&handle, &path] {
            DeepIspHandle::PathConfig files;
            files.libtorchModelPath = path;
            return handle.init(files) == 0;
        },
        swap.pipe(), loaded, std::chrono::seconds(20));
    swap.disarm();
    EXPECT_TRUE(inTime) << "blocked on the pipe put in the model's place";
    // Without this the test could pass when no swap took place, and would then show nothing about
    // the moment between check and read.
    EXPECT_GE(swap.swaps(), 1);
    ASSERT_TRUE(loaded);
    cv::Mat out;
    ASSERT_EQ(handle.inference(input, out, false), 0);
    // Loading alone is not enough. Matching pixels show that the bytes read were those of the
    // identity network written above.
    EXPECT_LT(dnntest::maxDeviation(input, out, 1.0, kRgb), 1e-6);
}

TEST_F(DeepIspRun, IdentityFromPathAndBufferGivesRgbOverFullScale)
{
    const std::string model = tinymodels::identity();
    const std::string path = folder.models + "/isp.pt";
    ASSERT_TRUE(tinymodels::writeFile(path, model));

    DeepIspHandle fromPath;
    DeepIspHandle::PathConfig files;
    files.libtorchModelPath = path;
    ASSERT_EQ(fromPath.init(files), 0);
    EXPECT_EQ(fromPath.currentBackend(), velmor::BACKEND_LIBTORCH);
    cv::Mat out;
    ASSERT_EQ(fromPath.inference(input, out, false), 0);
    // The tolerance leaves room for float rounding only. One 16-bit step is 1 / 65535, about
    // 1.5e-5, so a sample wrong by one step fails. Dividing by 65536 fails too: for the sample
    // 45102 the error would be about 1.05e-5.
    EXPECT_LT(dnntest::maxDeviation(input, out, 1.0, kRgb), 1e-6);

    DeepIspHandle fromBuffer;
    DeepIspHandle::BufferConfig buffers;
    // The config holds a bare pointer and a size, so the string it points into must stay alive and
    // unchanged while init uses it.
    buffers.libtorchBuffer = model.data();
    buffers.libtorchSize = model.size();
    ASSERT_EQ(fromBuffer.init(buffers), 0);
    cv::Mat out2(5, 5, CV_32FC3, cv::Scalar::all(9)); // another size: replaced
    // Here the third argument is left to its default, while the run from a path passes false. Both
    // must give the same RGB result.
    ASSERT_EQ(fromBuffer.inference(input, out2), 0);
    EXPECT_LT(dnntest::maxDeviation(input, out2, 1.0, kRgb), 1e-6);
}

// A gain of 2 takes the brightest sample to 2 * 45102 / 65535, about 1.376. An output clamped to 1
// or rescaled to its own maximum would therefore miss the expected values by far more than the
// tolerance.
TEST_F(DeepIspRun, GainIsNeitherClampedNorScaled)
{
    const std::string model = tinymodels::gain(2.0);
    DeepIspHandle handle;
    // This overload takes each back end's model as separate arguments, with null or 0 for those
    // not supplied. The size at the end goes in as columns, then rows: 53, then 37.
    ASSERT_EQ(handle.init(nullptr, nullptr, nullptr, 0, model.data(), model.size(), 0, input.cols, input.rows), 0);
    cv::Mat out;
    ASSERT_EQ(handle.inference(input, out), 0);
    EXPECT_LT(dnntest::maxDeviation(input, out, 2.0, kRgb), 2e-6);

    // A second init keeps the first network.
    const std::string identity = tinymodels::identity();
    DeepIspHandle::BufferConfig buffers;
    buffers.libtorchBuffer = identity.data();
    buffers.libtorchSize = identity.size();
    LoggerCapture capture;
    // A repeated init reports success although it loads nothing, so the return value alone does
    // not tell which network is active. The run below does: with the identity network the
    // brightest sample would be off by about 0.69. To change networks, call destrory first.
    ASSERT_EQ(handle.init(buffers), 0);
    EXPECT_EQ(dnntest::countLines(capture.take(), "Libtorch has been initialized! skip this step", LogDefine::Info), 1);
    ASSERT_EQ(handle.inference(input, out), 0);
    EXPECT_LT(dnntest::maxDeviation(input, out, 2.0, kRgb), 2e-6);
}

TEST_F(DeepIspRun, FailedRunsAreVisibleAndReleaseTheOutput)
{
    // All three models load without error and fail only when run, so init must return 0 for each.
    // The size in the logged text is rows x columns x channels of the 37 x 53 input.
    struct Case {
        const char* name;
        std::string model;
        const char* logged;
    } cases[] = {
        { "throwing network", tinymodels::throwing(), "Error during forward pass" },
        { "result of another size", tinymodels::halfSize(), "expected 37 x 53 x 3 floats" },
        { "result of another type", tinymodels::integerResult(), "expected 37 x 53 x 3 floats" },
    };
    for (const Case& c : cases) {
        DeepIspHandle handle;
        DeepIspHandle::BufferConfig buffers;
        buffers.libtorchBuffer = c.model.data();
        buffers.libtorchSize = c.model.size();
        ASSERT_EQ(handle.init(buffers), 0) << c.name;
        // The output starts with the right size and type and with plausible values. If a failed
        // run left it alone, a caller who ignored the return value would take old pixels for a
        // result, so inference must empty it.
        cv::Mat out(input.size(), CV_32FC3, cv::Scalar::all(0.5));
        LoggerCapture capture;
        EXPECT_EQ(handle.inference(input, out), -1) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
        const auto records = capture.take();
        EXPECT_EQ(dnntest::countLines(records, c.logged, LogDefine::Error), 1) << c.name;
        // Each failure logs two different error lines: the cause, and this one, which names the
        // back end by its code. Code 2 is libtorch.
        EXPECT_EQ(dnntest::countLines(records, "Inference on back end 2 failed", LogDefine::Error), 1) << c.name;
    }
}

TEST_F(DeepIspRun, BadInputsAndMissingBackEnds)
{
    const std::string model = tinymodels::identity();
    DeepIspHandle loaded;
    DeepIspHandle::BufferConfig buffers;
    buffers.libtorchBuffer = model.data();
    buffers.libtorchSize = model.size();
    ASSERT_EQ(loaded.init(buffers), 0);

    {
        LoggerCapture capture;
        // Pre-filled so that an untouched output can be told from a released one. An empty input
        // is refused before the output is changed, unlike a failed run, which releases it.
        cv::Mat out(2, 2, CV_32FC3, cv::Scalar::all(3));
        EXPECT_EQ(loaded.inference(cv::Mat(), out), -1);
        EXPECT_EQ(out.rows, 2); // untouched
        EXPECT_EQ(dnntest::countLines(capture.take(), "The input_mat is empty!!", LogDefine::Error), 1);
    }
    {
        LoggerCapture capture;
        cv::Mat out;
        EXPECT_EQ(loaded.inference(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(1)), out), -1);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(dnntest::countLines(capture.take(), "The input_mat type is not CV_16UC3!!", LogDefine::Error), 1);
    }
    {
        // A handle that was never initialised reports code 5 in its refusal, and destrory on it
        // still returns 0, so cleanup code need not track whether init succeeded.
        DeepIspHandle fresh;
        LoggerCapture capture;
        cv::Mat out;
        EXPECT_EQ(fresh.inference(input, out), -1);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(dnntest::countLines(capture.take(), "Unsupport this backend: 5!!!", LogDefine::Error), 1);
        EXPECT_EQ(fresh.destrory(), 0);
    }
    // After destrory the code stays 2 but the back end is gone: refused, not run.
    EXPECT_EQ(loaded.destrory(), 0);
    EXPECT_EQ(loaded.currentBackend(), velmor::BACKEND_LIBTORCH);
    LoggerCapture capture;
    cv::Mat out;
    EXPECT_EQ(loaded.inference(input, out), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(dnntest::countLines(capture.take(), "Unsupport this backend: 2!!!", LogDefine::Error), 1);
    // And a new init loads afresh.
    ASSERT_EQ(loaded.init(buffers), 0);
    // `buffers` can be used again because it still points into `model`, which lives to the end of
    // the test.
    EXPECT_EQ(loaded.inference(input, out), 0);
}

TEST_F(DeepIspRun, HostileAndScrambledModelsAreRefused)
{
    const std::string model = tinymodels::identity();
    std::string scrambled;
    // init does not descramble anything itself. The scrambled bytes fail to load in the table
    // below, and the same bytes load once the caller has run decryptString on them.
    ASSERT_TRUE(VEEncryptor::encryptString(model, scrambled, VEEncryptor::getDefaultKey()));
    // A TorchScript archive is a zip file, whose directory is at the end. The truncated models
    // therefore begin like a valid archive but have lost the index needed to read them.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "scrambled, not descrambled", scrambled },
        { "garbage", std::string(4096, '\x5a') },
        { "truncated to half", model.substr(0, model.size() / 2) },
        { "truncated to 100 bytes", model.substr(0, 100) },
        { "one byte", std::string(1, 'P') },
    };
    for (const Case& c : cases) {
        DeepIspHandle handle;
        DeepIspHandle::BufferConfig buffers;
        buffers.libtorchBuffer = c.bytes.data();
        buffers.libtorchSize = c.bytes.size();
        LoggerCapture capture;
        EXPECT_EQ(handle.init(buffers), -1) << c.name;
        const auto records = capture.take();
        EXPECT_EQ(dnntest::countLines(records, "error loading the model", LogDefine::Error), 1) << c.name;
        EXPECT_EQ(dnntest::countLines(records, "Libtorch init fail!", LogDefine::Error), 1) << c.name;
        // A failed load must leave the handle without a back end, so that later code cannot take
        // it for a loaded one.
        EXPECT_EQ(handle.currentBackend(), velmor::BACKEND_NONE) << c.name;
    }
    // Descrambled it loads and runs.
    std::string plain;
    ASSERT_TRUE(VEEncryptor::decryptString(scrambled, plain, VEEncryptor::getDefaultKey()));
    DeepIspHandle handle;
    DeepIspHandle::BufferConfig buffers;
    buffers.libtorchBuffer = plain.data();
    buffers.libtorchSize = plain.size();
    ASSERT_EQ(handle.init(buffers), 0);
    cv::Mat out;
    ASSERT_EQ(handle.inference(input, out), 0);
    EXPECT_LT(dnntest::maxDeviation(input, out, 1.0, kRgb), 1e-6);
}

TEST_F(DeepIspRun, ModelFilesLoadOnlyFromTheModelFolder)
{
    namespace fs = std::filesystem;
    const std::string model = tinymodels::identity();
    const std::string outside = folder.root + "/outside.pt";
    ASSERT_TRUE(tinymodels::writeFile(outside, model));
    ASSERT_TRUE(tinymodels::writeFile(folder.models + "/inside.pt", model));
    fs::create_symlink(outside, folder.models + "/link.pt");
    // The decision is made on the resolved location, not on the text of the path.
    // `Models/../Models/inside.pt` is accepted, while `Models/../outside.pt` and the symbolic link
    // begin with the folder's name and are refused. The folder itself is not a model either. A
    // missing file inside the folder gets the loader's error, not a refusal.
    struct Case {
        std::string path;
        int expected;
        const char* logged;
    } cases[] = {
        { folder.models + "/inside.pt", 0, "Libtorch init success!" },
        { folder.models + "/../Models/inside.pt", 0, "Libtorch init success!" },
        { outside, -1, "Refusing a model outside the model folder" },
        { folder.models + "/../outside.pt", -1, "Refusing a model outside the model folder" },
        { folder.models + "/link.pt", -1, "Refusing a model outside the model folder" },
        { folder.models, -1, "Refusing a model outside the model folder" },
        { folder.models + "/missing.pt", -1, "error loading the model" },
    };
    for (const Case& c : cases) {
        DeepIspHandle handle;
        DeepIspHandle::PathConfig files;
        files.libtorchModelPath = c.path;
        LoggerCapture capture;
        EXPECT_EQ(handle.init(files), c.expected) << c.path;
        // At least one line is asked for, not exactly one, as the loader may log more. The level
        // is part of the check: success is logged as Info, both kinds of failure as Error.
        EXPECT_GE(
            dnntest::countLines(capture.take(), c.logged, c.expected == 0 ? LogDefine::Info : LogDefine::Error), 1)
            << c.path;
    }
}

TEST(DeepIspHandleInit, RulesAndUnavailableBackEnds)
{
    const std::string torch = tinymodels::identity();
    // Five characters, matching the sizes of 5 given below. The content is no valid model in any
    // format, so a case that reaches a parser fails there.
    const char* bytes = "model";
    struct Case {
        const char* name;
        // A callable lets one table cover the path config, the buffer config and both overloads
        // with separate arguments.
        std::function<int(DeepIspHandle&)> init;
        int expected;
        // expectErrorLines also compares the total, so an empty list means no error line at all.
        // That is what "no file" and "ONNX buffer of size 0" need: init returns -1 silently.
        std::vector<const char*> logged; // error lines, in any order
    } cases[] = {
        { "ncnn files win over ONNX",
            [](DeepIspHandle& h) {
                DeepIspHandle::PathConfig c;
                c.ncnnParamPath = "a.param";
                c.ncnnModelPath = "a.bin";
                c.onnxruntimeModelPath = "a.onnx";
                return h.init(c);
            },
            -1, { "ncnn is unavailable on this platform", "NCNN init failed!" } },
        { "ONNX file",
            [](DeepIspHandle& h) {
                DeepIspHandle::PathConfig c;
                c.onnxruntimeModelPath = "a.onnx";
                return h.init(c);
            },
            -1, { "Create session failed!", "Error message: [ORT]:the model file a.onnx cannot be read", "Ort init fail!" } },
        { "ONNX path with a Han character",
            [](DeepIspHandle& h) {
                DeepIspHandle::PathConfig c;
                // The three-byte characters are refused before the file is opened, so the "cannot
                // be read" line of the previous case must not appear.
                c.onnxruntimeModelPath = "/tmp/\xe6\xa8\xa1\xe5\x9e\x8b.onnx";
                return h.init(c);
            },
            -1, { "Model path error.Change your model path without chinese characters.", "Ort init fail!" } },
        { "MNN file",
            [](DeepIspHandle& h) {
                DeepIspHandle::PathConfig c;
                c.mnnModelPath = "a.mnn";
                c.mnnInputHeight = 64;
                c.mnnInputWidth = 64;
                return h.init(c);
            },
            -1, { "MNN is unavailable on this platform", "MNN init fail!" } },
        { "MNN file of size 0",
            [](DeepIspHandle& h) {
                DeepIspHandle::PathConfig c;
                // Height and width keep their defaults here. The size error replaces the
                // "unavailable" line of the case above, which shows that the size is checked
                // first.
                c.mnnModelPath = "a.mnn";
                return h.init(c);
            },
            -1, { "The height or width is invalid!", "MNN init fail!" } },
        { "compiled CoreML model",
            [](DeepIspHandle& h) {
                DeepIspHandle::PathConfig c;
                c.coremlCompiledPath = "isp.mlmodelc";
                return h.init(c);
            },
            -1, { "CoreML is unavailable on this platform", "CoreML init fail!" } },
        { "CoreML package",
            [](DeepIspHandle& h) {
                DeepIspHandle::PathConfig c;
                c.coremlPackagePath = "isp.mlpackage";
                return h.init(c);
            },
            -1, { "CoreML is unavailable on this platform", "CoreML compile failed: isp.mlpackage" } },
        { "no file",
            [](DeepIspHandle& h) {
                DeepIspHandle::PathConfig c;
                return h.init(c);
            },
            -1, {} },
        { "ncnn buffers",
            [&](DeepIspHandle& h) {
                DeepIspHandle::BufferConfig c;
                c.ncnnParamBuffer = bytes;
                c.ncnnModelBuffer = bytes;
                return h.init(c);
            },
            -1, { "ncnn is unavailable on this platform", "NCNN init failed!" } },
        { "ONNX buffer of size 0",
            [&](DeepIspHandle& h) {
                DeepIspHandle::BufferConfig c;
                c.onnxruntimeBuffer = bytes;
                return h.init(c);
            },
            -1, {} },
        { "ONNX buffer",
            [&](DeepIspHandle& h) {
                DeepIspHandle::BufferConfig c;
                c.onnxruntimeBuffer = bytes;
                c.onnxruntimeSize = 5;
                return h.init(c);
            },
            -1, { "Create session failed!", "Error message: [ORT]:the model is not usable", "Ort init fail!" } },
        { "MNN buffer",
            [&](DeepIspHandle& h) {
                DeepIspHandle::BufferConfig c;
                c.mnnBuffer = bytes;
                c.mnnSize = 5;
                c.inputHeight = 8;
                c.inputWidth = 8;
                return h.init(c);
            },
            -1, { "MNN is unavailable on this platform", "MNN init fail!" } },
        { "sized buffers: ncnn and libtorch given, libtorch chosen here",
            [&](DeepIspHandle& h) { return h.init(bytes, bytes, nullptr, 0, torch.data(), torch.size(), 0, 64, 64); },
            0, {} },
        { "sized buffers: only ncnn given",
            [&](DeepIspHandle& h) { return h.init(bytes, bytes, nullptr, 0, nullptr, 0, 0, 64, 64); }, -1,
            { "No avaliable path! init failed!!" } },
        { "sized buffers: none",
            [&](DeepIspHandle& h) { return h.init(nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 64, 64); }, -1,
            { "No avaliable path! init failed!!" } },
        { "sized paths: only ONNX", [&](DeepIspHandle& h) { return h.init("", "", "a.onnx", "", 0, 64, 64); }, -1,
            { "Create session failed!", "Error message: [ORT]:the model file a.onnx cannot be read",
                "Ort init fail!" } },
    };
    for (const Case& c : cases) {
        DeepIspHandle handle;
        LoggerCapture capture;
        // The overloads with separate arguments choose only among back ends that can run here.
        // Given ncnn alone they report that no path is available, whereas the config structs try
        // ncnn and log its own failure. With ncnn and libtorch both given, libtorch is loaded and
        // no error is logged.
        EXPECT_EQ(c.init(handle), c.expected) << c.name;
        dnntest::expectErrorLines(capture.take(), c.logged, c.name);
        EXPECT_EQ(handle.currentBackend(), c.expected == 0 ? velmor::BACKEND_LIBTORCH : velmor::BACKEND_NONE) << c.name;
        // Stays empty in the CoreML cases too, since neither the compiled model nor the package
        // could be loaded.
        EXPECT_EQ(handle.getCompiledCoreMLPath(), "") << c.name;
    }
}
