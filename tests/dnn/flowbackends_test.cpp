// The optical-flow network back ends on their own: the input checks, the
// network contract of the libtorch members against tiny TorchScript
// networks (the input checks of the ONNX Runtime members too; their other
// behaviour has tests of its own), and the members that cannot run here.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "dnn/flowbackends.h"
#include "dnn_test_util.h"
#include "support/dnn/ortmodels.h"
#include "support/dnn/tinymodels.h"

namespace LogDefine = velmor::LogDefine;

namespace {

// The same seed gives the same image on every run, and different seeds give images that can be
// told apart. The values lie in [-1, 1), a range the constant flows used below are chosen to fall
// outside or at its edge.
cv::Mat randomImage(int rows, int cols, uint64_t seed)
{
    cv::Mat image(rows, cols, CV_32FC3);
    cv::RNG(seed).fill(image, cv::RNG::UNIFORM, -1.0, 1.0);
    return image;
}

// Builds the expected two-channel flow from channels a and b, in that order. The indices must be
// below the image's channel count, as nothing here checks them.
cv::Mat channelsOf(const cv::Mat& image, int a, int b)
{
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    cv::Mat out;
    cv::merge(std::vector<cv::Mat> { planes[static_cast<size_t>(a)], planes[static_cast<size_t>(b)] }, out);
    return out;
}

// Exact equality: the largest absolute difference must be 0. Size and type are compared first
// because cv::norm raises an error on images that do not match, and && stops before it is reached.
bool identical(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace

// The input checks of an IRR-PWC member of 384 x 192: every pair refused
// before `init`, each bad pair refused after it with its line and nothing
// written, then a good pair runs (`checkGood` looks at its flows) and a
// destroyed member refuses again.
template <typename Backend, typename Init, typename Check>
void expectInputChecks(const char* member, Backend& backend, Init&& init, Check&& checkGood)
{
    const cv::Mat good = randomImage(384, 192, 1);
    // Sizes in the messages read rows x columns x channels for both images, then the expected
    // size. The cases cover each image being wrong alone as well as both together, so a check that
    // looked only at the first image would fail.
    struct Case {
        const char* name;
        cv::Mat first, second;
        const char* logged;
    } cases[] = {
        { "8-bit first", cv::Mat(384, 192, CV_8UC3, cv::Scalar::all(1)), good,
            "error input datatype, require float32" },
        { "8-bit second", good, cv::Mat(384, 192, CV_8UC3, cv::Scalar::all(1)),
            "error input datatype, require float32" },
        { "one channel", cv::Mat(384, 192, CV_32FC1, cv::Scalar::all(1)), good,
            "error input size: [384 x 192 x 1, 384 x 192 x 3] != 384 x 192 x 3" },
        { "second a row short", good, randomImage(383, 192, 2),
            "error input size: [384 x 192 x 3, 383 x 192 x 3] != 384 x 192 x 3" },
        { "both the wrong size", randomImage(192, 384, 3), randomImage(192, 384, 3),
            "error input size: [192 x 384 x 3, 192 x 384 x 3] != 384 x 192 x 3" },
    };
    // Before init every pair is refused as such.
    cv::Mat forward(2, 2, CV_32FC2, cv::Scalar::all(7)), backward = forward.clone();
    {
        LoggerCapture capture;
        EXPECT_EQ(backend.infer(good, good, forward, backward), -1) << member;
        EXPECT_EQ(dnntest::countLines(capture.take(), "error: module is not inited!", LogDefine::Error), 1) << member;
    }
    // An ASSERT in a helper returns from the helper only. If init fails, the remaining checks for
    // this member are skipped, but the calling test goes on to its next member.
    ASSERT_EQ(init(backend), 0) << member;
    for (const Case& c : cases) {
        LoggerCapture capture;
        EXPECT_EQ(backend.infer(c.first, c.second, forward, backward), -1) << member << " " << c.name;
        dnntest::expectErrorLines(capture.take(), { c.logged }, std::string(member) + " " + c.name);
        // The flows started as 2 x 2 filled with 7. The size shows that `forward` was not
        // reallocated, and the last element of `backward` that it was not written in place.
        EXPECT_EQ(forward.size(), cv::Size(2, 2)) << member << " " << c.name;
        EXPECT_EQ(backward.at<cv::Vec2f>(1, 1)[0], 7.0f) << member << " " << c.name;
    }
    ASSERT_EQ(backend.infer(good, good, forward, backward), 0) << member;
    // cv::Size is width first, so 384 rows by 192 columns is Size(192, 384).
    ASSERT_EQ(forward.size(), cv::Size(192, 384)) << member;
    ASSERT_EQ(backward.size(), cv::Size(192, 384)) << member;
    checkGood(forward, backward);
    // Destroyed: refused again; destroying twice is harmless.
    EXPECT_EQ(backend.destroy(), 0);
    EXPECT_EQ(backend.destroy(), 0);
    // The height goes back to 0, so a destroyed member does not keep reporting the size of its
    // former model.
    EXPECT_EQ(backend.height(), 0) << member;
    LoggerCapture capture;
    EXPECT_EQ(backend.infer(good, good, forward, backward), -1) << member;
    EXPECT_EQ(dnntest::countLines(capture.take(), "error: module is not inited!", LogDefine::Error), 1) << member;
}

TEST(FlowBackends, InputChecksComeFirstAndWriteNothing)
{
    // The network returns constant flows, (1, 2) forward and (3, 4) backward. Four different
    // numbers make swapped directions or swapped components visible.
    const std::string model = tinymodels::flowPair(1, 2, 3, 4);
    velmor::IrrpwcLibtorch torch;
    expectInputChecks(
        "libtorch", torch, [&](velmor::IrrpwcLibtorch& b) { return b.init(model.data(), model.size(), 384, 192); },
        [](const cv::Mat& forward, const cv::Mat& backward) {
            EXPECT_EQ(forward.at<cv::Vec2f>(100, 50), cv::Vec2f(1, 2));
            // The last pixel of a 384 x 192 image, so a result filled only in part would show.
            EXPECT_EQ(backward.at<cv::Vec2f>(383, 191), cv::Vec2f(3, 4));
        });
    // The pair's difference of a pair of one image: no motion either way.
    const std::string onnx = ortmodels::flowPairDifference(384, 192);
    // The model is generated for 384 x 192, so it has to agree with the size passed to init. The
    // helper gives the same image twice, which makes the difference exactly zero in both
    // directions.
    velmor::IrrpwcOnnxruntime ort;
    expectInputChecks(
        "ONNX Runtime", ort, [&](velmor::IrrpwcOnnxruntime& b) { return b.init(onnx.data(), onnx.size(), 384, 192); },
        [](const cv::Mat& forward, const cv::Mat& backward) {
            EXPECT_EQ(cv::norm(forward, cv::NORM_INF), 0.0);
            EXPECT_EQ(cv::norm(backward, cv::NORM_INF), 0.0);
        });
}

TEST(FlowBackends, RaftRunsBothOrdersOfThePair)
{
    // The echoing network returns channels 0 and 1 of its six-channel input:
    // the first image's for the forward run, the second's for the backward.
    const std::string model = tinymodels::flowFirstChannels();
    velmor::RaftLibtorch raft;
    ASSERT_EQ(raft.init(model.data(), model.size(), 48, 20), 0);
    const cv::Mat first = randomImage(48, 20, 5);
    // A seed other than the first image's is essential: with equal images the forward and backward
    // results would be the same, and running one order twice would go unnoticed.
    const cv::Mat second = randomImage(48, 20, 6);
    cv::Mat forward, backward;
    ASSERT_EQ(raft.infer(first, second, forward, backward), 0);
    EXPECT_TRUE(identical(forward, channelsOf(first, 0, 1)));
    EXPECT_TRUE(identical(backward, channelsOf(second, 0, 1)));
    // A region of a larger image (rows not continuous) is read in place.
    const cv::Mat big = randomImage(60, 40, 7);
    // Takes columns 5 to 24 and rows 3 to 50 of the larger image. Its rows hold 20 x 12 = 240
    // bytes but lie 480 bytes apart, so reading the pixels as one block would mix in neighbours
    // from the second row on.
    const cv::Mat region = big(cv::Rect(5, 3, 20, 48));
    ASSERT_EQ(raft.infer(region, second, forward, backward), 0);
    EXPECT_TRUE(identical(forward, channelsOf(region, 0, 1)));
    // A second init keeps the first model and size.
    {
        // Its constant 5 lies outside the [-1, 1) range of the images. Had the second init
        // replaced the model, the run below could not match. The size 10 x 10 must be ignored as
        // well, which height() shows.
        const std::string other = tinymodels::flowConstant(5, 5);
        LoggerCapture capture;
        EXPECT_EQ(raft.init(other.data(), other.size(), 10, 10), 0);
        EXPECT_EQ(dnntest::countLines(capture.take(), "Libtorch has already been inited", LogDefine::Info), 1);
        EXPECT_EQ(raft.height(), 48);
        ASSERT_EQ(raft.infer(first, second, forward, backward), 0);
        EXPECT_TRUE(identical(backward, channelsOf(second, 0, 1)));
    }
}

TEST(FlowBackends, NetworksOfTheWrongShapeFail)
{
    const cv::Mat image = randomImage(16, 8, 1);
    // Every model here loads, and its shape shows only when it runs, so init must succeed and
    // infer must fail. The identity network echoes all six channels of the joined RAFT input where
    // two are needed.
    struct Case {
        const char* name;
        bool raft;
        std::string model;
    } cases[] = {
        { "IRR-PWC returning one tensor", false, tinymodels::flowConstant(1, 2) },
        { "RAFT returning a tuple", true, tinymodels::flowPair(1, 2, 3, 4) },
        { "RAFT returning six channels", true, tinymodels::identity() },
        { "IRR-PWC throwing", false, tinymodels::throwing() },
        { "RAFT throwing on the backward run", true, tinymodels::flowThrowsOnSecondCall() },
    };
    for (const Case& c : cases) {
        velmor::RaftLibtorch raft;
        velmor::IrrpwcLibtorch irrpwc;
        // The cast gives both branches of the conditional a common base type, so `backend` refers
        // to one of the two objects above and copies neither.
        velmor::FlowLibtorch& backend = c.raft ? static_cast<velmor::FlowLibtorch&>(raft) : irrpwc;
        ASSERT_EQ(backend.init(c.model.data(), c.model.size(), 16, 8), 0) << c.name;
        cv::Mat forward(1, 1, CV_32FC2, cv::Scalar::all(3)), backward = forward.clone();
        LoggerCapture capture;
        EXPECT_EQ(backend.infer(image, image, forward, backward), -1) << c.name;
        EXPECT_EQ(dnntest::countLines(capture.take(), "module forward error", LogDefine::Error), 1) << c.name;
        // The case that throws on the backward run matters most here: the forward flow has been
        // computed by then, yet `forward` must stay 1 x 1. Results may be handed over only once
        // both runs have succeeded.
        EXPECT_EQ(forward.size(), cv::Size(1, 1)) << c.name;
        EXPECT_EQ(backward.size(), cv::Size(1, 1)) << c.name;
    }
}

TEST(FlowBackends, DamagedModelsAndBadSizesAreRefused)
{
    const std::string model = tinymodels::flowConstant(1, 1);
    // The last row pairs an intact model with a height of 0, so there the size alone must cause
    // the refusal.
    struct Case {
        const char* name;
        std::string bytes;
        int rows, cols;
    } cases[] = {
        { "garbage", "not a TorchScript archive", 8, 8 },
        { "truncated", model.substr(0, model.size() / 2), 8, 8 },
        { "empty", "", 8, 8 },
        { "zero height", model, 0, 8 },
    };
    for (const Case& c : cases) {
        velmor::RaftLibtorch raft;
        LoggerCapture capture;
        EXPECT_EQ(raft.init(c.bytes.data(), c.bytes.size(), c.rows, c.cols), -1) << c.name;
        EXPECT_GE(dnntest::countLines(capture.take(), "error init module, error message:", LogDefine::Error), 1)
            << c.name;
        // After a refused init the member must not count as initialised, or a later infer would
        // run without a model.
        EXPECT_FALSE(raft.isInitialised()) << c.name;
    }
    dnntest::TempModelFolder folder;
    // The model itself is intact, but `folder.root` is the parent of the model folder. The refusal
    // can therefore only come from its location.
    ASSERT_TRUE(tinymodels::writeFile(folder.root + "/flow.pt", model));
    velmor::IrrpwcLibtorch irrpwc;
    LoggerCapture capture;
    EXPECT_EQ(irrpwc.init(folder.root + "/flow.pt", 8, 8), -1);
    EXPECT_EQ(dnntest::countLines(capture.take(), "Refusing a model outside the model folder", LogDefine::Error), 1);
}

TEST(FlowBackends, UnavailableMembersRefuse)
{
    const cv::Mat image = randomImage(8, 8, 1);
    // A const void* cannot turn into a string, so the calls that pass it reach the in-memory
    // overloads, while the other cases pass paths.
    const void* bytes = "model";
    struct Case {
        const char* name;
        std::function<int()> call;
        // With a GPU count of 0 even device index 0 is out of range, since 0 >= 0, so both ncnn
        // cases log two lines. The empty CoreML path is reported instead of the missing platform
        // support, so the path is checked first.
        std::vector<const char*> logged;
    } cases[] = {
        { "RAFT MNN", [] { return velmor::RaftMnn().init("flow.mnn", 8, 8, 3, true); },
            { "MNN is unavailable on this platform" } },
        { "IRR-PWC MNN", [&] { return velmor::IrrpwcMnn().init(bytes, 5, 8, 8, 0, true); },
            { "MNN is unavailable on this platform" } },
        { "ncnn device 1", [] { return velmor::RaftNcnn().init("a.param", "a.bin", 8, 8, 1); },
            { "error init module: device index 1 >= gpu count 0", "ncnn is unavailable on this platform" } },
        { "ncnn memory", [&] { return velmor::RaftNcnn().init(bytes, bytes, 8, 8, 0); },
            { "error init module: device index 0 >= gpu count 0", "ncnn is unavailable on this platform" } },
        { "CoreML IRR-PWC load", [] { return velmor::IrrpwcCoreML().init("flow.mlmodelc", false); },
            { "CoreML is unavailable on this platform" } },
        { "CoreML RAFT empty path", [] { return velmor::RaftCoreML().init("", false); },
            { "Error: modelPath is empty!!" } },
    };
    for (const Case& c : cases) {
        LoggerCapture capture;
        EXPECT_EQ(c.call(), -1) << c.name;
        dnntest::expectErrorLines(capture.take(), c.logged, c.name);
    }
    struct Run {
        const char* name;
        std::function<int(cv::Mat&, cv::Mat&)> infer;
        const char* logged;
    } runs[] = {
        { "RAFT ONNX Runtime",
            [&](cv::Mat& f, cv::Mat& b) { return velmor::RaftOnnxruntime().infer(image, image, f, b); },
            "error: module is not inited!" },
        { "IRR-PWC MNN", [&](cv::Mat& f, cv::Mat& b) { return velmor::IrrpwcMnn().infer(image, image, f, b); },
            "error: module is not inited!" },
        { "ncnn", [&](cv::Mat& f, cv::Mat& b) { return velmor::RaftNcnn().infer(image, image, f, b); },
            "error: module is not inited!" },
        { "CoreML", [&](cv::Mat& f, cv::Mat& b) { return velmor::RaftCoreML().infer(image, image, f, b); },
            "no CoreML model is loaded" },
    };
    for (const Run& r : runs) {
        // Filled with 4 so that a refused run that still wrote to its output would show.
        cv::Mat forward(2, 2, CV_32FC2, cv::Scalar::all(4)), backward = forward.clone();
        LoggerCapture capture;
        EXPECT_EQ(r.infer(forward, backward), -1) << r.name;
        dnntest::expectErrorLines(capture.take(), { r.logged }, r.name);
        EXPECT_EQ(forward.at<cv::Vec2f>(0, 0)[0], 4.0f) << r.name;
    }
    // Destroying a member that was never initialised succeeds, so callers can clean up without
    // tracking which back ends were started.
    EXPECT_EQ(velmor::RaftOnnxruntime().destroy(), 0);
    EXPECT_EQ(velmor::RaftNcnn().destroy(), 0);
    EXPECT_EQ(velmor::IrrpwcCoreML().destrory(), 0);
}

TEST(FlowBackends, RefusedPathBytes)
{
    struct Case {
        // Only the bytes of the text are examined, so none of these files need exist. In a new
        // row, mind that a \x escape takes in every hex digit after it: "\xa8les" works because l
        // is not one, while a letter from a to f there would become part of the escape.
        const char* path;
        // Plain ASCII passes up to its last value, 0x7f, and so does an empty path: this check
        // does not report a missing path.
        bool refused;
    } cases[] = {
        { "/models/flow.onnx", false },
        { "", false },
        { "/mod\xc3\xa8les/flow.onnx", true }, // an accented letter
        { "/\xe6\xa8\xa1\xe5\x9e\x8b.onnx", true }, // two Chinese characters
        { "/\xf0\x9f\x98\x80.onnx", true }, // an emoji: its continuation bytes are caught
        { "/\x7f.onnx", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(velmor::flowbackend::hasRefusedPathByte(c.path), c.refused) << c.path;
}
