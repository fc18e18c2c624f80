// The ONNX Runtime back ends on the library itself: the learned ISP and the
// RAFT and IRR-PWC flow members against tiny ONNX networks whose results are
// known value by value, the same networks through libtorch, models that do
// not fit or are damaged, and the handles dispatching to them as the studio
// calls them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <QThread>

#include <opencv2/imgproc.hpp>

#include "dnn/deepflowhandle.h"
#include "dnn/deepisphandle.h"
#include "dnn/deepisport.h"
#include "dnn/flowbackends.h"
#include "dnn/ortsupport.h"
#include "dnn/runlimit.h"
#include "ve_tracking/modeltrial.h"
#include "ve_tracking/onnxcheck.h"
#include "dnn_test_util.h"
#include "support/dnn/ortmodels.h"
#include "support/dnn/tinymodels.h"
#include "support/onnx/hostilemodels.h"
#include "support/onnx/wellformedmodels.h"
#include "support/peakmemory.h"

namespace LogDefine = velmor::LogDefine;
using velmor::DeepIspOrt;

namespace {

const int kRgb[3] = { 2, 1, 0 }; // output channel c comes from BGR input channel kRgb[c]

cv::Mat randomImage(int rows, int cols, uint64_t seed, double low = -0.5, double high = 1.5)
{
    cv::Mat image(rows, cols, CV_32FC3);
    cv::RNG(seed).fill(image, cv::RNG::UNIFORM, low, high);
    return image;
}

double maxDifference(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return 1e9;
    return cv::norm(a, b, cv::NORM_INF);
}

// The 3 x 3 convolution of ortmodels::ispConvolution, computed here.
cv::Mat convolve(const cv::Mat& image)
{
    const std::vector<float> w = ortmodels::ispConvolutionWeights();
    const std::vector<float> b = ortmodels::ispConvolutionBias();
    cv::Mat out(image.size(), CV_32FC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            for (int o = 0; o < 3; ++o) {
                double sum = b[size_t(o)];
                for (int i = 0; i < 3; ++i)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int yy = y + dy;
                            const int xx = x + dx;
                            if (yy < 0 || xx < 0 || yy >= image.rows || xx >= image.cols)
                                continue;
                            sum += double(w[size_t(((o * 3 + i) * 3 + dy + 1) * 3 + dx + 1)])
                                * image.at<cv::Vec3f>(yy, xx)[i];
                        }
                out.at<cv::Vec3f>(y, x)[o] = float(sum);
            }
    return out;
}

// Two channels of an image as a flow image.
cv::Mat channelsOf(const cv::Mat& image, int a, int b)
{
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    cv::Mat out;
    cv::merge(std::vector<cv::Mat> { planes[size_t(a)], planes[size_t(b)] }, out);
    return out;
}

std::string writeModel(const std::string& folder, const std::string& name, const std::string& bytes)
{
    const std::string path = folder + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(tinymodels::writeFile(path, bytes)) << path;
    return path;
}

int initIsp(DeepIspOrt& isp, const std::string& bytes)
{
    const void* data = bytes.data();
    return isp.init(data, static_cast<unsigned long>(bytes.size()));
}

// The outside file the hostile models name, in a working folder of its own
// for the life of the object: a model that gets past the check reads it.
class OutsideFile {
public:
    OutsideFile()
    {
        char pattern[] = "/tmp/ve_outside_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        folder = made ? made : "";
        previous = std::filesystem::current_path();
        if (made)
            std::filesystem::current_path(folder);
        const float value = 1000.f;
        EXPECT_TRUE(tinymodels::writeFile(hostilemodels::kOutsideFile,
            std::string(reinterpret_cast<const char*>(&value), sizeof value)));
    }
    ~OutsideFile()
    {
        std::filesystem::current_path(previous);
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }

private:
    std::filesystem::path folder;
    std::filesystem::path previous;
};

// The run time limit for the life of the object; the default after it.
struct RunTimeLimit {
    explicit RunTimeLimit(std::chrono::milliseconds limit) { velmor::ortsupport::setRunTimeLimit(limit); }
    ~RunTimeLimit() { velmor::ortsupport::setRunTimeLimit(std::chrono::milliseconds(0)); }
};

bool untouched(const cv::Mat& flow)
{
    return flow.size() == cv::Size(2, 2) && flow.at<cv::Vec2f>(0, 0)[0] == 4.0f;
}

} // namespace

// ---- the learned ISP

// The cause the check or the trial gives for refusing `bytes` for a session
// of `optimisation`, tried as a back end tries it for pictures of `rows` x
// `cols` (the learned ISP's by default); empty when the model loaded and ran
// in its trial within the budget.
std::string trialVerdict(const std::string& bytes, GraphOptimizationLevel optimisation, int64_t rows = 32,
    int64_t cols = 32, const velmor::modeltrial::Budget& budget = DeepIspOrt::trialBudget())
{
    std::string why;
    if (velmor::sotTracker::checkOnnxModel(bytes.data(), bytes.size(), why)
        && velmor::modeltrial::tryModel(bytes.data(), bytes.size(),
            velmor::ortsupport::trialRequest(bytes.data(), bytes.size(), optimisation, rows, cols, budget), why))
        return {};
    return why;
}

// The damaged models and those made to cost time or memory at load, with
// `channels` image channels; those of data outside the model and of loops
// are refused by the check whatever the reader.
std::vector<hostilemodels::Case> hostileCases(int channels)
{
    std::vector<hostilemodels::Case> cases = hostilemodels::all();
    for (hostilemodels::Case& c : hostilemodels::loadTime(channels)) {
        if (c.name.find("outside file") != std::string::npos || c.name.find("Loop") != std::string::npos) {
            std::string why;
            EXPECT_FALSE(velmor::sotTracker::checkOnnxModel(c.bytes.data(), c.bytes.size(), why)) << c.name << " " << why;
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

TEST(OrtIsp, NetworksGiveTheirValuesUnscaledForEverySize)
{
    dnntest::TempModelFolder folder;
    // Tried at the largest of the pictures below.
    DeepIspOrt identity;
    identity.setLargestPicture(8, 33);
    LoggerCapture capture;
    ASSERT_EQ(initIsp(identity, ortmodels::ispIdentity()), 0);
    EXPECT_EQ(dnntest::countLines(capture.take(), "Onnxruntime init success!", LogDefine::Info), 1);
    DeepIspOrt convolution;
    convolution.setLargestPicture(8, 33);
    ASSERT_EQ(convolution.init(writeModel(folder.root, "isp.onnx", ortmodels::ispConvolution())), 0);
    // Successive runs of other sizes: each takes its size from the image.
    const cv::Size sizes[] = { { 8, 8 }, { 7, 5 }, { 1, 1 }, { 33, 2 } };
    uint64_t seed = 1;
    for (const cv::Size& size : sizes) {
        // Values outside [0, 1] pass unclamped.
        const cv::Mat image = randomImage(size.height, size.width, seed++);
        cv::Mat out(size, CV_32FC3, cv::Scalar::all(9));
        ASSERT_EQ(identity.inference(image, out), 0) << size;
        EXPECT_EQ(maxDifference(out, image), 0.0) << size;
        cv::Mat convolved(size, CV_32FC3);
        ASSERT_EQ(convolution.inference(image, convolved), 0) << size;
        EXPECT_LT(maxDifference(convolved, convolve(image)), 1e-5) << size;
    }
    // A region of a larger image is read with its row step.
    const cv::Mat large = randomImage(10, 12, 7);
    const cv::Mat region = large(cv::Rect(2, 3, 5, 4));
    cv::Mat out;
    ASSERT_EQ(identity.inference(region.clone(), out), 0);
    EXPECT_EQ(maxDifference(out, region.clone()), 0.0);

    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(identity.destrory(), 0);
        EXPECT_EQ(dnntest::countLines(capture.take(), "destroy onnxruntime", LogDefine::Debug), 1);
        EXPECT_FALSE(identity.isLoaded());
    }
}

TEST(OrtIsp, StatusCheckThrowsTheLibrarysMessage)
{
    const OrtApi* api = velmor::ortsupport::api();
    ASSERT_NE(api, nullptr);
    EXPECT_TRUE(DeepIspOrt::CheckStatus(api, nullptr));
    try {
        DeepIspOrt::CheckStatus(api, api->CreateStatus(ORT_INVALID_ARGUMENT, "a made failure"));
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "a made failure");
    }
}

// An environment of the studio leaves nothing of the library's start in the
// temporary folder; what else bears that name is kept.
TEST(OrtIsp, AnEnvironmentLeavesNoStartLogBehind)
{
    const OrtApi* api = velmor::ortsupport::api();
    ASSERT_NE(api, nullptr);
    dnntest::TempModelFolder folder;
    const std::string tmp = folder.root + "/tmp";
    std::filesystem::create_directories(tmp);
    const char* before = ::getenv("TMPDIR");
    const std::string kept = before ? before : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::string log = tmp + "/mat-debug-" + std::to_string(::getpid()) + ".log";

    OrtEnv* env = velmor::ortsupport::createEnvironment(api, "test", "start log");
    ASSERT_NE(env, nullptr);
    api->ReleaseEnv(env);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(log))) << log;

    // A folder of that name is none of the library's: it stays.
    std::filesystem::create_directory(log);
    env = velmor::ortsupport::createEnvironment(api, "test", "start log");
    if (env)
        api->ReleaseEnv(env);
    EXPECT_TRUE(std::filesystem::is_directory(log)) << "a folder of the name was removed";

    if (before)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(OrtIsp, InitFormsAndTheirRules)
{
    dnntest::TempModelFolder folder;
    const cv::Mat image = randomImage(6, 6, 3);
    const cv::Mat convolved = convolve(image);
    DeepIspOrt isp;
    ASSERT_EQ(initIsp(isp, ortmodels::ispIdentity()), 0);
    {
        // A second buffer is skipped: the first model stays.
        LoggerCapture capture;
        EXPECT_EQ(initIsp(isp, ortmodels::ispConvolution()), 0);
        EXPECT_EQ(dnntest::countLines(capture.take(), "Onnxruntime has been initialized! skip this step", LogDefine::Info),
            1);
        cv::Mat out;
        ASSERT_EQ(isp.inference(image, out), 0);
        EXPECT_EQ(maxDifference(out, image), 0.0);
    }
    // A file replaces the model; a path with an accented letter is fine.
    const std::string accented = writeModel(folder.root, "mod\xc3\xa8les/isp.onnx", ortmodels::ispConvolution());
    ASSERT_EQ(isp.init(accented), 0);
    cv::Mat out;
    ASSERT_EQ(isp.inference(image, out), 0);
    EXPECT_LT(maxDifference(out, convolved), 1e-5);
    // Refused paths and files leave the loaded model working.
    const std::string han = writeModel(folder.root, "\xe6\xa8\xa1\xe5\x9e\x8b/isp.onnx", ortmodels::ispIdentity());
    const std::string pipe = folder.root + "/pipe.onnx"; // opening it to read would wait for a writer
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* logged;
    } refused[] = {
        { han, "Model path error.Change your model path without chinese characters." },
        { folder.root + "/missing.onnx", "cannot be read" },
        { folder.root, "cannot be read" },
        { pipe, "cannot be read" },
    };
    for (const auto& r : refused) {
        LoggerCapture capture;
        EXPECT_EQ(isp.init(r.path), -1) << r.path;
        EXPECT_EQ(dnntest::countLines(capture.take(), r.logged, LogDefine::Error), 1) << r.path;
        ASSERT_EQ(isp.inference(image, out), 0) << r.path;
        EXPECT_LT(maxDifference(out, convolved), 1e-5) << r.path;
    }
}

TEST(OrtIsp, ModelsThatDoNotFitOrAreDamagedAreRefused)
{
    using ortmodels::kOpen;
    const std::string identity = ortmodels::ispIdentity();
    struct Case {
        std::string name;
        std::string bytes;
        std::string reason;
    };
    std::vector<Case> cases = {
        { "truncated", identity.substr(0, identity.size() / 2), "the model is not usable" },
        { "no model", std::string(300, '\x5a'), "the model is not usable" },
        { "empty", std::string(), "the model buffer is empty" },
        { "integer input", ortmodels::ispShaped({ 1, 3, kOpen, kOpen }, 7), "holds elements of type 7" },
        { "three dimensions", ortmodels::ispShaped({ 3, kOpen, kOpen }), "not 1 x 3 x rows x columns" },
        { "two inputs", ortmodels::ispShaped({ 1, 3, kOpen, kOpen }, 1, 2), "the model has 2 inputs, not 1" },
        { "batch of two", ortmodels::ispShaped({ 2, 3, kOpen, kOpen }), "is 2 x 3 x -1 x -1" },
        { "four channels", ortmodels::ispShaped({ 1, 4, kOpen, kOpen }), "is 1 x 4 x -1 x -1" },
        { "open batch", ortmodels::ispShaped({ kOpen, 3, kOpen, kOpen }), "is -1 x 3 x -1 x -1" },
        { "rows of zero", ortmodels::ispShaped({ 1, 3, 0, kOpen }), "is 1 x 3 x 0 x -1" },
        { "integer output", ortmodels::ispShaped({ 1, 3, kOpen, kOpen }, 1, 1, 7),
            "output result holds elements of type 7" },
    };
    // A hostile model is refused with the cause its check or its trial gives
    // (outside data, though the outside file is there to be read, and loops
    // by the check); one that loaded and ran in its trial is judged by its
    // fit as any other.
    const OutsideFile outside;
    for (const hostilemodels::Case& hostile : hostileCases(3)) {
        const std::string why = trialVerdict(hostile.bytes, ORT_ENABLE_BASIC);
        if (!why.empty()) {
            cases.push_back({ "hostile " + hostile.name, hostile.bytes, "the model is not usable: " + why });
            continue;
        }
        DeepIspOrt isp;
        LoggerCapture capture;
        if (initIsp(isp, hostile.bytes) != 0) {
            EXPECT_EQ(dnntest::countLines(capture.take(), "the model does not fit", LogDefine::Error), 1)
                << hostile.name;
        }
        isp.destrory();
    }
    for (const Case& c : cases) {
        DeepIspOrt isp;
        LoggerCapture capture;
        EXPECT_EQ(initIsp(isp, c.bytes), -1) << c.name;
        const auto records = capture.take();
        EXPECT_EQ(dnntest::countLines(records, "Create session failed!", LogDefine::Error), 1) << c.name;
        EXPECT_EQ(dnntest::countLines(records, std::string("Error message: [ORT]:"), LogDefine::Error), 1) << c.name;
        EXPECT_EQ(dnntest::countLines(records, c.reason, LogDefine::Error), 1) << c.name;
        EXPECT_FALSE(isp.isLoaded()) << c.name;
        // Nothing loaded: a run is refused, and a sound model still loads.
        cv::Mat out;
        EXPECT_EQ(isp.inference(randomImage(4, 4, 1), out), -1) << c.name;
        EXPECT_EQ(initIsp(isp, identity), 0) << c.name;
        EXPECT_EQ(isp.inference(randomImage(4, 4, 1), out), 0) << c.name;
        isp.destrory();
    }
    // The size is bounded before a byte is read.
    DeepIspOrt isp;
    LoggerCapture capture;
    const void* data = identity.data();
    EXPECT_EQ(isp.init(data, static_cast<unsigned long>((size_t(256) << 20) + 1)), -1);
    EXPECT_EQ(dnntest::countLines(capture.take(), "more than the", LogDefine::Error), 1);
}

TEST(OrtIsp, FailedRunsWriteNothing)
{
    const cv::Mat sentinel(4, 4, CV_32FC3, cv::Scalar::all(9));
    struct Case {
        const char* name;
        std::string model; // empty: nothing loaded
        cv::Mat image;
        const char* logged;
    } cases[] = {
        { "nothing loaded", "", randomImage(4, 4, 1), "No model is loaded!" },
        { "8-bit image", ortmodels::ispIdentity(), cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(1)),
            "The input must be a non-empty CV_32FC3 image!" },
        { "empty image", ortmodels::ispIdentity(), cv::Mat(), "The input must be a non-empty CV_32FC3 image!" },
        { "result of another size", ortmodels::ispHalfSize(), randomImage(4, 4, 2), "expected 48 floats" },
        { "image of another size than the model's", ortmodels::ispIdentity(8, 8), randomImage(4, 4, 3),
            "Error during the run" },
    };
    // A graph asking for 3 x 2^40 floats fails its trial's run: it is
    // refused at init, with that cause.
    {
        DeepIspOrt isp;
        LoggerCapture capture;
        EXPECT_EQ(initIsp(isp, ortmodels::ispConstantOfShape(1 << 20, 1 << 20)), -1);
        EXPECT_EQ(dnntest::countLines(capture.take(), "need more memory than the", LogDefine::Error), 1);
        EXPECT_FALSE(isp.isLoaded());
    }
    for (const Case& c : cases) {
        DeepIspOrt isp;
        if (!c.model.empty()) {
            ASSERT_EQ(initIsp(isp, c.model), 0) << c.name;
        }
        cv::Mat out = sentinel.clone();
        LoggerCapture capture;
        EXPECT_EQ(isp.inference(c.image, out), -1) << c.name;
        EXPECT_EQ(dnntest::countLines(capture.take(), c.logged, LogDefine::Error), 1) << c.name;
        EXPECT_EQ(maxDifference(out, sentinel), 0.0) << c.name;
        isp.destrory();
    }
    // A failed run leaves the back end usable.
    DeepIspOrt fixed;
    ASSERT_EQ(initIsp(fixed, ortmodels::ispIdentity(8, 8)), 0);
    cv::Mat out;
    EXPECT_EQ(fixed.inference(randomImage(4, 4, 4), out), -1);
    const cv::Mat image = randomImage(8, 8, 5);
    ASSERT_EQ(fixed.inference(image, out), 0);
    EXPECT_EQ(maxDifference(out, image), 0.0);
}

// Small well-formed models of the operators the networks use, on constants,
// and of the newer format versions' fields: each passes the check and its
// trial, loads, and runs to its known result.
TEST(OrtIsp, WellFormedModelsPassTheCheckAndTheirTrialAndRun)
{
    const std::vector<wellformedmodels::Model> models = wellformedmodels::all();
    ASSERT_EQ(models.size(), 23u);
    const cv::Mat image = randomImage(5, 4, 11);
    for (const wellformedmodels::Model& m : models) {
        SCOPED_TRACE(m.name);
        std::string why;
        EXPECT_TRUE(velmor::sotTracker::checkOnnxModel(m.bytes.data(), m.bytes.size(), why)) << why;
        EXPECT_EQ(trialVerdict(m.bytes, ORT_ENABLE_BASIC), "");
        DeepIspOrt isp;
        LoggerCapture capture;
        const int loaded = initIsp(isp, m.bytes);
        if (loaded != 0)
            for (const auto& r : capture.take())
                ADD_FAILURE() << r->text;
        ASSERT_EQ(loaded, 0);
        cv::Mat out;
        ASSERT_EQ(isp.inference(image, out), 0);
        cv::Mat shift;
        cv::subtract(out, image, shift);
        double low = 0, high = 0;
        cv::minMaxLoc(shift.reshape(1), &low, &high);
        EXPECT_NEAR(low, m.shift, 1e-3 * std::max(1.f, m.shift));
        EXPECT_NEAR(high, m.shift, 1e-3 * std::max(1.f, m.shift));
        isp.destrory();
    }
}

// Models that pass a look at their structure and take a reader down, or make
// it take gigabytes at load: the learned ISP refuses each with its cause (the
// check's or the trial's, or its misfit for one that ONNX Runtime loads and
// runs), through its back end and through the handle; one that ONNX Runtime
// reads its own harmless way, ran in its trial and fits, is loaded. The memory
// the process takes stays bounded either way.
TEST(OrtIsp, ModelsThatTakeAReaderDownAreRefusedWithTheirCause)
{
    for (const hostilemodels::Case& c : hostilemodels::readerTraps()) {
        SCOPED_TRACE(c.name);
        const std::string why = trialVerdict(c.bytes, ORT_ENABLE_BASIC);
        if (!c.reason.empty()) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        }
        int result = 0;
        LoggerCapture capture;
        const double growth = fixtures::peakGrowthMb([&] {
            DeepIspOrt isp;
            result = initIsp(isp, c.bytes);
            EXPECT_EQ(isp.isLoaded(), result == 0);
            isp.destrory();
        });
        EXPECT_LT(growth, 64.0);
        const std::string cause = why.empty() ? "the model does not fit" : "the model is not usable: " + why;
        if (result == 0) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_EQ(dnntest::countLines(capture.take(), cause, LogDefine::Error), 1);
        }
        velmor::DeepIspHandle handle;
        velmor::DeepIspHandle::BufferConfig buffers;
        buffers.backend = velmor::BACKEND_ONNXRUNTIME;
        buffers.onnxruntimeBuffer = c.bytes.data();
        buffers.onnxruntimeSize = c.bytes.size();
        EXPECT_EQ(handle.init(buffers), result);
        EXPECT_EQ(dnntest::countLines(capture.take(), "Ort init fail!", LogDefine::Error), result == 0 ? 0 : 1);
    }
}

// The learned ISP is tried at the largest picture it will be given (the
// image its handle is set up for), the flow at the size it runs at: a 25 KB
// network whose 1 x 1 convolution to 2,048 channels takes 8 MB at the
// 32 x 32 an unsized back end is tried at and 15 GB on a 1920 x 960 picture
// is refused at init, saying at which size and how much it asked for, and
// the process takes none of it. A pyramid (five 2 x 2 pools, then a 3 x 3
// convolution) that cannot run at 32 x 32 loads for that picture. A
// picture larger than the trial's is refused at run.
TEST(OrtIsp, NetworksAreTriedAtTheLargestPictureTheyWillBeGiven)
{
    const std::string wide = hostilemodels::wideConvolution(3, 2048);
    EXPECT_LT(wide.size(), size_t(26) << 10);
    {
        DeepIspOrt isp;
        ASSERT_EQ(initIsp(isp, wide), 0);
        cv::Mat out;
        ASSERT_EQ(isp.inference(randomImage(32, 32, 1), out), 0);
        LoggerCapture capture;
        EXPECT_EQ(isp.inference(randomImage(33, 32, 2), out), -1);
        EXPECT_EQ(dnntest::countLines(capture.take(),
                      "The picture of 33 x 32 is larger than the 32 x 32 the network was tried at!", LogDefine::Error),
            1);
    }
    {
        velmor::DeepIspHandle handle;
        velmor::DeepIspHandle::BufferConfig buffers;
        buffers.backend = velmor::BACKEND_ONNXRUNTIME;
        buffers.onnxruntimeBuffer = wide.data();
        buffers.onnxruntimeSize = wide.size();
        buffers.inputWidth = 1920;
        buffers.inputHeight = 960;
        LoggerCapture capture;
        int result = 0;
        const double growth = fixtures::peakGrowthMb([&] { result = handle.init(buffers); });
        EXPECT_EQ(result, -1);
        EXPECT_LT(growth, 64.0);
        const auto records = capture.take();
        EXPECT_EQ(dnntest::countLines(records,
                      "the model is not usable: its trial load and run need more memory than the 3072 MB allowed (at "
                      "image 1 x 3 x 960 x 1920, 14400 MB asked for at once)",
                      LogDefine::Error),
            1);
        EXPECT_EQ(dnntest::countLines(records, "Ort init fail!", LogDefine::Error), 1);
    }
    {
        const std::string wideFlow = hostilemodels::wideConvolution(6, 2048);
        velmor::RaftOnnxruntime raft;
        LoggerCapture capture;
        EXPECT_EQ(raft.init(wideFlow.data(), wideFlow.size(), 960, 1920), -1);
        EXPECT_EQ(dnntest::countLines(capture.take(), "(at image 1 x 6 x 960 x 1920, 14400 MB asked for at once)",
                      LogDefine::Error),
            1);
        EXPECT_EQ(raft.init(wideFlow.data(), wideFlow.size(), 16, 16), 0);
    }
    {
        const std::string pyramid = hostilemodels::pyramid(3);
        DeepIspOrt small;
        LoggerCapture capture;
        EXPECT_EQ(initIsp(small, pyramid), -1);
        EXPECT_EQ(dnntest::countLines(capture.take(), "ONNX Runtime cannot run it (at image 1 x 3 x 32 x 32)",
                      LogDefine::Error),
            1);
        DeepIspOrt large;
        large.setLargestPicture(960, 1920);
        EXPECT_EQ(initIsp(large, pyramid), 0);
        EXPECT_TRUE(large.isLoaded());
    }
}

// The learned ISP is tried at each size the studio runs it at: the picture
// and each lens of it (its halves for a top-bottom and for a side-by-side
// photo). A 400-byte network whose tensor grows as its picture's rows (or
// columns) shrink (n = 2,920 / rows, an n^3 tensor of zeros summed: 194 MB
// at the 8 x 8 picture's 8 rows, 1,556 MB at a top-bottom lens's 4) is
// refused at init, at the lens that takes it; one that keeps to its budget
// at every lens runs on each lens of either photo within it. Every run
// after the trial is bounded by the budget as well: a picture of rows the
// trial did not see cannot take more.
TEST(OrtIsp, NetworksAreTriedAtEachLensAndEveryRunIsBounded)
{
    const size_t budget = DeepIspOrt::trialBudget().memory;
    const cv::Mat photo = randomImage(8, 8, 11);
    const char* const tried = "(at the first input 1 x 3 x 8 x 8; the first input 1 x 3 x 4 x 8; the first input 1 "
                              "x 3 x 8 x 4)";
    for (const bool byColumns : { false, true }) {
        SCOPED_TRACE(byColumns ? "sized by its columns" : "sized by its rows");
        const std::string model = ortmodels::ispShrinkingGrows(2920, byColumns);
        EXPECT_LT(model.size(), size_t(512));
        DeepIspOrt isp;
        isp.setLargestPicture(photo.rows, photo.cols);
        LoggerCapture capture;
        EXPECT_EQ(initIsp(isp, model), -1);
        EXPECT_EQ(dnntest::countLines(capture.take(),
                      std::string("MB, more than the 1536 MB this network may take ") + tried, LogDefine::Error),
            1);
    }
    // n = 1,600 / rows: 256 MB at a top-bottom lens, the most it takes.
    const std::string model = ortmodels::ispShrinkingGrows(1600, false);
    DeepIspOrt isp;
    isp.setLargestPicture(photo.rows, photo.cols);
    ASSERT_EQ(initIsp(isp, model), 0);
    cv::Mat out;
    for (const cv::Size lens : { cv::Size(8, 4), cv::Size(4, 8) }) {
        for (const cv::Point corner :
            { cv::Point(0, 0), cv::Point(photo.cols - lens.width, photo.rows - lens.height) }) {
            SCOPED_TRACE(testing::Message() << "the lens of " << lens << " at " << corner);
            const cv::Mat part = photo(cv::Rect(corner, lens)).clone();
            int result = -1;
            const double growth = fixtures::peakGrowthMb([&] { result = isp.inference(part, out); });
            EXPECT_EQ(result, 0);
            EXPECT_LT(growth, double(budget >> 20));
            EXPECT_EQ(maxDifference(out, part), 0.0);
        }
    }
    // Tried at 16 x 16 and its lenses (n up to 400), run at fewer rows: 6
    // (n = 533, 606 MB) within the budget, 4 (n = 800, 2 GB) past it, which
    // fails the run without taking it.
    const std::string byRows = ortmodels::ispShrinkingGrows(3200, false);
    DeepIspOrt large;
    large.setLargestPicture(16, 16);
    ASSERT_EQ(initIsp(large, byRows), 0);
    const cv::Mat six = randomImage(6, 16, 12);
    ASSERT_EQ(large.inference(six, out), 0);
    EXPECT_EQ(maxDifference(out, six), 0.0);
    LoggerCapture capture;
    int result = 0;
    const double growth = fixtures::peakGrowthMb([&] { result = large.inference(randomImage(4, 16, 13), out); });
    EXPECT_EQ(result, -1);
    EXPECT_LT(growth, 256.0);
    EXPECT_EQ(dnntest::countLines(capture.take(), "Error during the run: ", LogDefine::Error), 1);
}

// A model the reader takes long to set up (16,000 If nodes, each passing
// its input on in both branches: 48,000 nodes, within the check's bounds,
// which ONNX Runtime takes a minute of processor time to load) is refused
// after the few seconds of processor time a load may take, not held to the
// trial's minute.
TEST(OrtIsp, AModelSlowToLoadIsRefusedWithinSeconds)
{
    const std::string model = hostilemodels::ifNodes(16000);
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(velmor::modeltrial::tryModel(
        model.data(), model.size(), velmor::modeltrial::Reader::OnnxRuntime, ORT_ENABLE_BASIC, why));
    EXPECT_EQ(why, "its trial load took longer than 5 s of processor time");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(OrtIspHandle, RunsAsTheStudioCallsItAndAgreesWithLibtorch)
{
    dnntest::TempModelFolder folder;
    const cv::Mat camera = dnntest::patternImage(12, 10);
    // From memory, as the model initializer hands the decrypted model over.
    velmor::DeepIspHandle plain;
    const std::string identity = ortmodels::ispIdentity();
    velmor::DeepIspHandle::BufferConfig buffers;
    buffers.backend = velmor::BACKEND_ONNXRUNTIME;
    buffers.onnxruntimeBuffer = identity.data();
    buffers.onnxruntimeSize = identity.size();
    ASSERT_EQ(plain.init(buffers), 0);
    EXPECT_EQ(plain.currentBackend(), velmor::BACKEND_ONNXRUNTIME);
    cv::Mat out;
    ASSERT_EQ(plain.inference(camera, out), 0);
    EXPECT_LT(dnntest::maxDeviation(camera, out, 1.0, kRgb), 1e-7);

    // The convolution through both libraries.
    velmor::DeepIspHandle ort;
    velmor::DeepIspHandle::PathConfig files;
    files.onnxruntimeModelPath = writeModel(folder.root, "isp.onnx", ortmodels::ispConvolution());
    ASSERT_EQ(ort.init(files), 0);
    EXPECT_EQ(ort.currentBackend(), velmor::BACKEND_ONNXRUNTIME);
    velmor::DeepIspHandle torch;
    const std::string script
        = tinymodels::convolution(ortmodels::ispConvolutionWeights(), ortmodels::ispConvolutionBias());
    velmor::DeepIspHandle::BufferConfig scripted;
    scripted.libtorchBuffer = script.data();
    scripted.libtorchSize = script.size();
    ASSERT_EQ(torch.init(scripted), 0);
    EXPECT_EQ(torch.currentBackend(), velmor::BACKEND_LIBTORCH);
    cv::Mat viaOrt;
    cv::Mat viaTorch;
    ASSERT_EQ(ort.inference(camera, viaOrt), 0);
    ASSERT_EQ(torch.inference(camera, viaTorch), 0);
    EXPECT_LT(maxDifference(viaOrt, viaTorch), 1e-5);
    EXPECT_GT(cv::norm(viaOrt, cv::NORM_INF), 0.1);
    cv::Mat rgb;
    cv::cvtColor(camera, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(rgb, CV_32FC3, 1.0 / 65535.0);
    EXPECT_LT(maxDifference(viaOrt, convolve(rgb)), 1e-5);

    // A run that fails is a failure for the caller, with no result.
    velmor::DeepIspHandle half;
    const std::string halfModel = ortmodels::ispHalfSize();
    buffers.onnxruntimeBuffer = halfModel.data();
    buffers.onnxruntimeSize = halfModel.size();
    ASSERT_EQ(half.init(buffers), 0);
    LoggerCapture capture;
    EXPECT_EQ(half.inference(camera, out), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(dnntest::countLines(capture.take(), "Inference on back end 3 failed", LogDefine::Error), 1);
    // Released, the back end runs no more until it is loaded again.
    EXPECT_EQ(plain.destrory(), 0);
    EXPECT_EQ(plain.inference(camera, out), -1);
    EXPECT_EQ(dnntest::countLines(capture.take(), "Unsupport this backend: 3!!!", LogDefine::Error), 1);
}

// ---- the flow members

TEST(OrtFlow, RaftRunsForwardThenBackwardAndIrrpwcGivesBothOutputs)
{
    dnntest::TempModelFolder folder;
    const int rows = 6;
    const int cols = 5;
    const cv::Mat first = randomImage(rows, cols, 11, -1, 1);
    const cv::Mat second = randomImage(rows, cols, 12, -1, 1);
    const cv::Mat forwardWanted = channelsOf(second, 0, 1) - channelsOf(first, 0, 1);
    const cv::Mat backwardRaft = channelsOf(first, 0, 1) - channelsOf(second, 0, 1);
    const cv::Mat backwardIrrpwc = channelsOf(first, 1, 2) - channelsOf(second, 1, 2);

    velmor::RaftOnnxruntime raftMemory;
    const std::string raftModel = ortmodels::flowDifference();
    ASSERT_EQ(raftMemory.init(raftModel.data(), raftModel.size(), rows, cols), 0);
    velmor::RaftOnnxruntime raftFile;
    ASSERT_EQ(raftFile.init(writeModel(folder.root, "raft.onnx", raftModel), rows, cols), 0);
    velmor::IrrpwcOnnxruntime irrpwcMemory; // from memory the model's size must be the network's
    const std::string fixedPair = ortmodels::flowPairDifference(rows, cols);
    ASSERT_EQ(irrpwcMemory.init(fixedPair.data(), fixedPair.size(), rows, cols), 0);
    velmor::IrrpwcOnnxruntime irrpwcFile;
    ASSERT_EQ(irrpwcFile.init(writeModel(folder.root, "irrpwc.onnx", ortmodels::flowPairDifference()), rows, cols), 0);

    struct Member {
        const char* name;
        velmor::FlowOnnxruntime& backend;
        const cv::Mat& backward;
    } members[] = {
        { "RAFT from memory", raftMemory, backwardRaft },
        { "RAFT from a file", raftFile, backwardRaft },
        { "IRR-PWC from memory", irrpwcMemory, backwardIrrpwc },
        { "IRR-PWC from a file", irrpwcFile, backwardIrrpwc },
    };
    for (const Member& m : members) {
        // Twice: the second run reuses the staging buffer and, for IRR-PWC,
        // the outputs of the first.
        for (int run = 0; run < 2; ++run) {
            cv::Mat forward;
            cv::Mat backward(3, 3, CV_8UC1);
            ASSERT_EQ(m.backend.infer(first, second, forward, backward), 0) << m.name;
            EXPECT_LT(maxDifference(forward, forwardWanted), 1e-6) << m.name;
            EXPECT_LT(maxDifference(backward, m.backward), 1e-6) << m.name;
        }
    }
}

TEST(OrtFlow, InitRulesKeepTheFirstModelAndDestroyStartsAfresh)
{
    dnntest::TempModelFolder folder;
    const std::string path = writeModel(folder.root, "raft.onnx", ortmodels::flowDifference());
    velmor::RaftOnnxruntime raft;
    ASSERT_EQ(raft.init(path, 4, 6), 0);
    LoggerCapture capture;
    // Initialised: another model and size change nothing.
    const std::string other = ortmodels::flowShaped({ 1, 6, ortmodels::kOpen, ortmodels::kOpen });
    EXPECT_EQ(raft.init(other.data(), other.size(), 8, 8), 0);
    EXPECT_EQ(dnntest::countLines(capture.take(), "OnnxRuntime has already been inited", LogDefine::Info), 1);
    EXPECT_EQ(raft.height(), 4);
    EXPECT_EQ(raft.width(), 6);
    // The path test comes first, even on an initialised back end.
    EXPECT_EQ(raft.init(folder.root + "/caf\xc3\xa9.onnx", 4, 6), -1);
    EXPECT_EQ(dnntest::countLines(capture.take(), "Model path error.Change your model path without chinese characters.",
                  LogDefine::Error),
        1);
    EXPECT_TRUE(raft.isInitialised());
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(raft.destroy(), 0);
        EXPECT_FALSE(raft.isInitialised());
        EXPECT_EQ(raft.height(), 0);
    }
    // Afresh with another size: only that size is taken.
    ASSERT_EQ(raft.init(path, 3, 2), 0);
    cv::Mat forward;
    cv::Mat backward;
    EXPECT_EQ(raft.infer(randomImage(3, 2, 1), randomImage(3, 2, 2), forward, backward), 0);
    EXPECT_EQ(forward.size(), cv::Size(2, 3));
    EXPECT_EQ(raft.infer(randomImage(4, 6, 1), randomImage(4, 6, 2), forward, backward), -1);

    // IRR-PWC from memory: the model's own size must be the network's.
    const std::string fixed = ortmodels::flowPairDifference(448, 1024);
    velmor::IrrpwcOnnxruntime irrpwc;
    capture.take();
    EXPECT_EQ(irrpwc.init(fixed.data(), fixed.size(), 448, 1024), 0);
    EXPECT_EQ(irrpwc.destroy(), 0);
    EXPECT_EQ(irrpwc.init(fixed.data(), fixed.size(), 1024, 448), -1);
    const auto records = capture.take();
    EXPECT_EQ(dnntest::countLines(records, "model dims: 1 x 6 x 448 x 1024, input dims: 1024 x 448", LogDefine::Debug),
        1);
    EXPECT_EQ(dnntest::countLines(records, "error: model dims and input dims mismatch!", LogDefine::Error), 1);
    EXPECT_FALSE(irrpwc.isInitialised());
}

TEST(OrtFlow, ModelsThatDoNotFitOrAreDamagedAreRefused)
{
    using ortmodels::kOpen;
    const std::string raft = ortmodels::flowDifference();
    struct Case {
        std::string name;
        bool raft;
        std::string bytes;
        int rows, cols;
        std::string reason;
    };
    std::vector<Case> cases = {
        { "three channels", true, ortmodels::flowShaped({ 1, 3, kOpen, kOpen }), 4, 4, "not 1 x 6 x rows x columns" },
        { "IRR-PWC with one output", false, ortmodels::flowShaped({ 1, 6, 4, 4 }, 1), 4, 4,
            "the model has 1 outputs, 2 needed" },
        { "integer input", true, ortmodels::flowShaped({ 1, 6, kOpen, kOpen }, 1, 7), 4, 4,
            "holds elements of type 7" },
        { "five dimensions", true, ortmodels::flowShaped({ 1, 6, 1, kOpen, kOpen }), 4, 4,
            "not 1 x 6 x rows x columns" },
        { "no rows", true, raft, 0, 4, "invalid network size 0 x 4" },
        { "too large", true, raft, 1 << 13, 1 << 12, "invalid network size 8192 x 4096" },
        { "truncated", true, raft.substr(0, raft.size() - 7), 4, 4, "the model is not usable" },
        { "empty", false, std::string(), 4, 4, "the model buffer is empty" },
    };
    // Hostile models as for the learned ISP: refused with their check's or
    // trial's cause, or judged by their fit.
    const OutsideFile outside;
    for (const hostilemodels::Case& hostile : hostileCases(6)) {
        const std::string why
            = trialVerdict(hostile.bytes, ORT_ENABLE_ALL, 4, 4, velmor::FlowOnnxruntime::trialBudget());
        if (!why.empty()) {
            cases.push_back(
                { "hostile " + hostile.name, true, hostile.bytes, 4, 4, "the model is not usable: " + why });
            continue;
        }
        velmor::RaftOnnxruntime member;
        LoggerCapture capture;
        if (member.init(hostile.bytes.data(), hostile.bytes.size(), 4, 4) != 0) {
            EXPECT_EQ(dnntest::countLines(capture.take(), "the model does not fit", LogDefine::Error), 1)
                << hostile.name;
        }
    }
    for (const Case& c : cases) {
        velmor::RaftOnnxruntime raftMember;
        velmor::IrrpwcOnnxruntime irrpwcMember;
        velmor::FlowOnnxruntime& member = c.raft ? static_cast<velmor::FlowOnnxruntime&>(raftMember) : irrpwcMember;
        LoggerCapture capture;
        EXPECT_EQ(member.init(c.bytes.data(), c.bytes.size(), c.rows, c.cols), -1) << c.name;
        const auto records = capture.take();
        EXPECT_EQ(dnntest::countLines(records, "error init OnnxRuntime, error message:", LogDefine::Error), 1) << c.name;
        EXPECT_EQ(dnntest::countLines(records, c.reason, LogDefine::Error), 1) << c.name;
        EXPECT_FALSE(member.isInitialised()) << c.name;
        EXPECT_EQ(member.height(), 0) << c.name;
    }
    dnntest::TempModelFolder folder;
    velmor::IrrpwcOnnxruntime member;
    LoggerCapture capture;
    EXPECT_EQ(member.init(folder.root + "/none.onnx", 4, 4), -1);
    EXPECT_EQ(dnntest::countLines(capture.take(), "cannot be read", LogDefine::Error), 1);
}

TEST(OrtFlow, FailedRunsWriteNothing)
{
    struct Case {
        const char* name;
        std::string model;
        const char* logged;
    } cases[] = {
        { "flow of half the rows", ortmodels::flowHalfRows(), "the network gave 24 values of type 1, expected 48 floats" },
        // RAFT does not compare the model's size with the network's at init;
        // the library refuses the run.
        { "model of another size", ortmodels::flowDifference(4, 4), "error message:" },
    };
    for (const Case& c : cases) {
        velmor::RaftOnnxruntime raft;
        ASSERT_EQ(raft.init(c.model.data(), c.model.size(), 6, 4), 0) << c.name;
        cv::Mat forward(2, 2, CV_32FC2, cv::Scalar::all(4));
        cv::Mat backward = forward.clone();
        LoggerCapture capture;
        EXPECT_EQ(raft.infer(randomImage(6, 4, 1), randomImage(6, 4, 2), forward, backward), -1) << c.name;
        EXPECT_GE(dnntest::countLines(capture.take(), c.logged, LogDefine::Error), 1) << c.name;
        EXPECT_TRUE(untouched(forward) && untouched(backward)) << c.name;
    }
}

// ---- runs that do not end by themselves

// A graph of 600 products of 1024 x 1024 matrices made from a picture's
// values (minutes of work, which its trial on zeros does not see) is ended
// after the run time limit, on both back ends, and the back end runs a sound
// model afterwards.
TEST(OrtRuns, ARunPastItsTimeLimitIsEnded)
{
    const int side = 1024;
    const RunTimeLimit limit(std::chrono::milliseconds(300));
    const std::string ended = "the network's run was ended: it took longer than 300 ms";
    {
        DeepIspOrt isp;
        isp.setLargestPicture(side, side);
        ASSERT_EQ(initIsp(isp, hostilemodels::slowNetwork(3, side, 600)), 0);
        cv::Mat out;
        LoggerCapture capture;
        EXPECT_EQ(isp.inference(randomImage(side, side, 1), out), -1);
        EXPECT_EQ(dnntest::countLines(capture.take(), ended, LogDefine::Error), 1);
        EXPECT_TRUE(out.empty());
        isp.destrory();
        ASSERT_EQ(initIsp(isp, ortmodels::ispIdentity()), 0);
        const cv::Mat image = randomImage(8, 8, 2);
        ASSERT_EQ(isp.inference(image, out), 0);
        EXPECT_EQ(maxDifference(out, image), 0.0);
    }
    {
        const std::string slow = hostilemodels::slowNetwork(6, side, 600);
        velmor::RaftOnnxruntime raft;
        ASSERT_EQ(raft.init(slow.data(), slow.size(), side, side), 0);
        cv::Mat forward(2, 2, CV_32FC2, cv::Scalar::all(4));
        cv::Mat backward = forward.clone();
        LoggerCapture capture;
        EXPECT_EQ(raft.infer(randomImage(side, side, 3), randomImage(side, side, 4), forward, backward), -1);
        EXPECT_EQ(dnntest::countLines(capture.take(), ended, LogDefine::Error), 1);
        EXPECT_TRUE(untouched(forward) && untouched(backward));
    }
    EXPECT_EQ(velmor::ortsupport::runsInProgress(), 0);
}

// Closing a pipeline ends the runs on its thread, within the default limit
// of minutes, and leaves another pipeline's run going.
TEST(OrtRuns, ClosingAPipelineEndsTheRunsOnItsThreadOnly)
{
    const int side = 1024;
    const std::string slow = hostilemodels::slowNetwork(3, side, 600);
    struct Pipeline {
        std::promise<const QThread*> started;
        std::thread thread;
        int result = 0;
    };
    LoggerCapture capture;
    Pipeline pipelines[2];
    for (Pipeline& p : pipelines) {
        p.thread = std::thread([&p, &slow] {
            DeepIspOrt isp;
            isp.setLargestPicture(side, side);
            if (initIsp(isp, slow) != 0) {
                p.started.set_value(nullptr);
                return;
            }
            p.started.set_value(QThread::currentThread());
            cv::Mat out;
            p.result = isp.inference(randomImage(side, side, 5), out);
            isp.destrory();
        });
    }
    const QThread* threads[2] = { pipelines[0].started.get_future().get(), pipelines[1].started.get_future().get() };
    ASSERT_TRUE(threads[0] && threads[1]);
    // Both runs begin (generously waited for), then the first pipeline closes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (velmor::ortsupport::runsInProgress() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(velmor::ortsupport::runsInProgress(), 2);
    velmor::ortsupport::endRunsOn(threads[0]);
    pipelines[0].thread.join();
    const std::string ended = "the network's run was ended: its pipeline was closed";
    EXPECT_EQ(pipelines[0].result, -1);
    EXPECT_EQ(dnntest::countLines(capture.take(), ended, LogDefine::Error), 1);
    // The other run goes on (it has minutes of work) until its pipeline closes.
    EXPECT_EQ(velmor::ortsupport::runsInProgress(), 1);
    velmor::ortsupport::endRunsOn(threads[1]);
    pipelines[1].thread.join();
    EXPECT_EQ(pipelines[1].result, -1);
    EXPECT_EQ(dnntest::countLines(capture.take(), ended, LogDefine::Error), 1);
    EXPECT_EQ(velmor::ortsupport::runsInProgress(), 0);
}

// ---- the optical-flow handle

TEST(OrtFlowHandle, SameMapsAsLibtorchThroughTheHandle)
{
    constexpr int kRows = 1920;
    constexpr int kCols = 192;
    dnntest::TempModelFolder folder;
    cv::Mat first(900, 120, CV_8UC3);
    cv::Mat second(900, 120, CV_8UC3);
    cv::RNG(5).fill(first, cv::RNG::UNIFORM, 10, 250);
    cv::RNG(6).fill(second, cv::RNG::UNIFORM, 10, 250);

    struct Case {
        const char* name;
        bool raft;
        std::string onnx;
        std::string script;
    } cases[] = {
        { "RAFT", true, ortmodels::flowDifference(), tinymodels::flowDifference() },
        { "IRR-PWC", false, ortmodels::flowPairDifference(), tinymodels::flowPairDifference() },
    };
    for (const Case& c : cases) {
        velmor::DeepFlowHandle::PathConfig config;
        config.useRaft = c.raft;
        config.inputHeight = kRows;
        config.inputWidth = kCols;
        config.backend = velmor::BACKEND_ONNXRUNTIME;
        config.onnxruntimeModelPath = writeModel(folder.root, std::string(c.name) + ".onnx", c.onnx);
        velmor::DeepFlowHandle ort;
        ASSERT_EQ(ort.init(config), 0) << c.name;
        EXPECT_EQ(ort.currentBackend(), velmor::BACKEND_ONNXRUNTIME) << c.name;
        config.backend = velmor::BACKEND_LIBTORCH;
        config.libtorchModelPath = writeModel(folder.models, std::string(c.name) + ".pt", c.script);
        velmor::DeepFlowHandle torch;
        ASSERT_EQ(torch.init(config), 0) << c.name;
        for (bool merge : { false, true }) {
            ort.setRuntimeOptions(false, true, merge);
            torch.setRuntimeOptions(false, true, merge);
            cv::Mat viaOrt[4];
            cv::Mat viaTorch[4];
            ASSERT_EQ(ort.updateFlow(first, second, viaOrt), 0) << c.name;
            ASSERT_EQ(torch.updateFlow(first, second, viaTorch), 0) << c.name;
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(viaOrt[k].size(), cv::Size(104, 1066)) << c.name << " map " << k;
                EXPECT_LT(maxDifference(viaOrt[k], viaTorch[k]), 1e-5) << c.name << " map " << k;
                EXPECT_GT(cv::norm(viaOrt[k], cv::NORM_INF), 0.01) << c.name << " map " << k;
            }
        }
    }
    // From memory: always RAFT.
    const std::string raft = ortmodels::flowDifference();
    velmor::DeepFlowHandle::BufferConfig buffers;
    buffers.backend = velmor::BACKEND_ONNXRUNTIME;
    buffers.onnxruntimeBuffer = raft.data();
    buffers.onnxruntimeSize = raft.size();
    buffers.inputHeight = kRows;
    buffers.inputWidth = kCols;
    velmor::DeepFlowHandle memory;
    ASSERT_EQ(memory.init(buffers), 0);
    EXPECT_TRUE(memory.usesRaft());
    cv::Mat forward;
    cv::Mat backward;
    ASSERT_EQ(memory.updateFlow(first, second, forward, backward), 0);
    EXPECT_EQ(forward.type(), CV_32FC2);
    EXPECT_EQ(forward.size(), cv::Size(104, 1066));
    // A model that does not fit fails the handle's init, which then holds no
    // back end.
    const std::string wrong = ortmodels::flowShaped({ 1, 3, ortmodels::kOpen, ortmodels::kOpen });
    buffers.onnxruntimeBuffer = wrong.data();
    buffers.onnxruntimeSize = wrong.size();
    velmor::DeepFlowHandle refused;
    LoggerCapture capture;
    EXPECT_EQ(refused.init(buffers), -1);
    EXPECT_EQ(dnntest::countLines(capture.take(), "module init failed using backend 3", LogDefine::Error), 1);
    cv::Mat maps[4];
    EXPECT_EQ(refused.updateFlow(first, second, maps), -1);
}
