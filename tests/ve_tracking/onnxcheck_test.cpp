// The model check and the model trial in front of OpenCV's ONNX reader: the
// tracking networks the tests make pass both and load; damaged models (each a
// small file made by the fixture kit, several of which take the process down
// inside OpenCV's reader when it is given them) are refused with a reason by
// one or the other, and the network loader reports them unusable with a log
// line instead of loading them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <signal.h>
#include <vector>

#include "support/log_capture.h"
#include "support/peakmemory.h"
#include "support/onnx/hostilemodels.h"
#include "support/onnx/onnxwriter.h"
#include "support/onnx/trackingmodels.h"
#include "ve_tracking/modeltrial.h"
#include "ve_tracking/onnxcheck.h"
#include "ve_tracking/trackingnet.h"

using velmor::sotTracker::checkOnnxModel;
using velmor::sotTracker::TrackingNet;

namespace {

const unsigned char* bytesOf(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(OnnxCheck, TrackingNetworksPassAndLoad)
{
    const struct {
        const char* name;
        std::string bytes;
    } models[] = {
        { "classifier", trackingmodels::classifier() },
        { "template network", trackingmodels::templateNet() },
        { "search network", trackingmodels::searchNet({ 0.5f, 0.5f, 0.2f, 0.2f }) },
        { "detector", trackingmodels::detector({ { 0, 0, 1, 1, { { 4, 5.f } } } }) },
        { "NanoTrack backbone", trackingmodels::nanoBackbone() },
        { "NanoTrack head", trackingmodels::nanoHead(std::vector<float>(512, 0.f), std::vector<float>(1024, 1.f)) },
    };
    for (const auto& m : models) {
        SCOPED_TRACE(m.name);
        std::string reason;
        EXPECT_TRUE(checkOnnxModel(m.bytes.data(), m.bytes.size(), reason)) << reason;
        TrackingNet net;
        EXPECT_TRUE(net.loadBuffer(bytesOf(m.bytes), long(m.bytes.size()), 0, "OnnxCheckTest"));
        EXPECT_TRUE(net.loaded());
    }
}

// A damaged model never takes the process down: the check refuses it on the
// wire, or its trial does (OpenCV's reader crashing, throwing, or needing more
// memory or time there), and the loader reports it unusable under its owner's
// tag with that cause, a model loaded before gone. A damaged model that
// OpenCV reads and runs in its trial is loaded. True when it was refused.
bool expectKeptOut(const hostilemodels::Case& c)
{
    SCOPED_TRACE(c.name);
    std::string reason;
    const bool checked = checkOnnxModel(c.bytes.data(), c.bytes.size(), reason);
    const bool tried = checked
        && velmor::modeltrial::tryModel(c.bytes.data(), c.bytes.size(), velmor::modeltrial::Reader::OpenCv, 0, reason);
    EXPECT_EQ(tried, reason.empty()) << reason;

    const std::string good = trackingmodels::nanoBackbone();
    TrackingNet net;
    EXPECT_TRUE(net.loadBuffer(bytesOf(good), long(good.size()), 0, "OnnxCheckTest"));
    LoggerCapture log;
    EXPECT_EQ(net.loadBuffer(bytesOf(c.bytes), long(c.bytes.size()), 0, "OnnxCheckTest"), tried);
    EXPECT_EQ(net.loaded(), tried);
    if (!tried) {
        const auto records = log.take();
        EXPECT_EQ(countLogLines(records, "OnnxCheckTest", "the model is not usable: " + reason), 1u);
        EXPECT_FALSE(net.run({ "out0" }));
    }
    return !tried;
}

TEST(OnnxCheck, DamagedModelsAreRefusedWithAReason)
{
    const std::vector<hostilemodels::Case> cases = hostilemodels::all();
    ASSERT_GE(cases.size(), 10u);
    size_t refused = 0;
    for (const auto& c : cases) {
        EXPECT_LT(c.bytes.size(), 1024u) << c.name; // small fixture files
        refused += expectKeptOut(c) ? 1 : 0;
    }
    // Most take OpenCV's reader down or make it throw; a few it reads and runs.
    EXPECT_GE(refused, cases.size() * 3 / 4);
}

// Models that read a file outside themselves, loop for good, stand for more
// nodes than any network has, or make tensors of gigabytes from constants
// while OpenCV reads them, are refused before the studio reads them: by the
// check, or by their trial.
TEST(OnnxCheck, OutsideDataLoopsAndTensorsMadeAtLoadAreRefused)
{
    const std::vector<hostilemodels::Case> cases = hostilemodels::loadTime(3);
    ASSERT_GE(cases.size(), 15u);
    for (const auto& c : cases) {
        EXPECT_LT(c.bytes.size(), 2048u) << c.name;
        EXPECT_TRUE(expectKeptOut(c)) << c.name;
    }
}

// Models that pass a look at their structure and then end the process inside
// OpenCV's reader, or make it take gigabytes or minutes, are refused with
// their cause: by the check where it can tell on the wire (too many
// dimensions or nodes, before anything is parsed), else by their trial (a
// crash, an allocation past its limit). The process stays, the memory it
// takes stays bounded, and a model is tried once.
TEST(OnnxCheck, ModelsThatTakeTheReaderDownAreRefusedWithTheirCause)
{
    const auto crashes = [](const std::string& why) { return why.find("the reader crashed on it in the trial") == 0; };
    const auto needsMemory
        = [](const std::string& why) { return why.find("its trial load and run need more memory than the") == 0; };
    const std::vector<hostilemodels::Case> cases = hostilemodels::readerTraps();
    ASSERT_EQ(cases.size(), 12u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string checked;
        EXPECT_EQ(checkOnnxModel(c.bytes.data(), c.bytes.size(), checked), c.reason.empty()) << checked;
        EXPECT_NE(checked.find(c.reason), std::string::npos) << checked;
        const int trialsBefore = velmor::modeltrial::trialsStarted();
        TrackingNet net;
        LoggerCapture log;
        bool loaded = true;
        const double growth = fixtures::peakGrowthMb([&] {
            loaded = net.loadBuffer(bytesOf(c.bytes), long(c.bytes.size()), 0, "OnnxCheckTest");
        });
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(net.loaded());
        EXPECT_LT(growth, 64.0);
        const auto records = log.take();
        EXPECT_EQ(countLogLines(records, "OnnxCheckTest", "the model is not usable: "), 1u);
        std::string why;
        for (const auto& r : records)
            if (r->text.find("the model is not usable: ") != std::string::npos)
                why = r->text.substr(r->text.find("usable: ") + 8);
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        if (!c.reason.empty()) {
            // Refused on the wire: no trial.
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            EXPECT_EQ(velmor::modeltrial::trialsStarted(), trialsBefore);
            continue;
        }
        EXPECT_EQ(velmor::modeltrial::trialsStarted(), trialsBefore + 1);
        if (c.name.find("beside a Relu") != std::string::npos) {
            EXPECT_TRUE(crashes(why)) << why;
        } else {
            EXPECT_TRUE(needsMemory(why)) << why;
        }
        // Its verdict is kept: a second load is refused with the same cause
        // without a second trial.
        LoggerCapture again;
        EXPECT_FALSE(net.loadBuffer(bytesOf(c.bytes), long(c.bytes.size()), 0, "OnnxCheckTest"));
        EXPECT_EQ(countLogLines(again.take(), "OnnxCheckTest", "the model is not usable: " + why.substr(0, 40)), 1u);
        EXPECT_EQ(velmor::modeltrial::trialsStarted(), trialsBefore + 1);
    }
}

// The trial's limits and program for the life of the object; those before
// after it.
struct TrialSettings {
    TrialSettings(const velmor::modeltrial::Limits& l, const std::string& program)
        : limits(velmor::modeltrial::limits())
    {
        velmor::modeltrial::setLimits(l);
        velmor::modeltrial::setProgramPath(program);
    }
    ~TrialSettings()
    {
        velmor::modeltrial::setLimits(limits);
        velmor::modeltrial::setProgramPath({});
    }
    velmor::modeltrial::Limits limits;
};

// y = x + zeros of `side` x `side`, or `convolutions` 5 x 5 convolutions of
// an 8-channel 512 x 512 input; each of its own bytes (`variant`), so that no
// verdict kept from another case answers for it.
std::string costlyModel(int64_t side, int convolutions, int variant)
{
    onnxfixture::Graph g;
    if (convolutions == 0) {
        g.input("x", { 1, 1, 4, 4 });
        g.int64s("size", { 4 }, { 1, 1, side, side });
        g.node("ConstantOfShape", { "size" }, { "zeros" });
        g.node("Add", { "x", "zeros" }, { "y" });
        g.output("y", { 1, 1, side, side });
    } else {
        g.input("x", { 1, 8, 512, 512 });
        g.floats("w", { 8, 8, 5, 5 }, std::vector<float>(8 * 8 * 25, 0.01f));
        std::string last = "x";
        for (int k = 0; k < convolutions; ++k) {
            const std::string next = k + 1 == convolutions ? "y" : "c" + std::to_string(k);
            g.node("Conv", { last, "w" }, { next }, { onnxfixture::intsAttr("kernel_shape", { 5, 5 }), onnxfixture::intsAttr("pads", { 2, 2, 2, 2 }) });
            last = next;
        }
        g.output("y", { 1, 8, 512, 512 });
    }
    g.floats("variant", { 1 }, { float(variant) });
    return g.serialize();
}

// A trial past its processor time or address space refuses the model with
// that cause, and so does a trial program that cannot be started (a verdict
// not kept: once the program is there, the model is tried).
TEST(ModelTrial, ItsLimitsAndItsProgramRefuseWithTheirCause)
{
    using velmor::modeltrial::Limits;
    using velmor::modeltrial::Reader;
    const Limits defaults;
    const struct {
        const char* name;
        Limits limits;
        std::string program;
        std::string model;
        const char* cause;
    } cases[] = {
        // (However busy the machine: the clock gives it all the time it
        // may need to have its processor second.)
        { "a run past 1 s",
            { defaults.addressSpace, std::chrono::milliseconds(1000), std::chrono::milliseconds(300000) }, "",
            costlyModel(0, 40, 1), "its trial load and run took longer than 1 s of processor time" },
        { "1 GB of zeros in 512 MB", { size_t(512) << 20, defaults.time }, "", costlyModel(16384, 0, 2),
            "its trial load and run need more memory than the 512 MB allowed" },
        { "no trial program", defaults, "/nonexistent/ve_modeltrial", costlyModel(4, 0, 3),
            "the model trial cannot be started" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TrialSettings settings(c.limits, c.program);
            std::string why;
            EXPECT_FALSE(velmor::modeltrial::tryModel(c.model.data(), c.model.size(), Reader::OpenCv, 0, why));
            EXPECT_EQ(why.find(c.cause), 0u) << why;
            TrackingNet net;
            LoggerCapture log;
            EXPECT_FALSE(net.loadBuffer(bytesOf(c.model), long(c.model.size()), 0, "OnnxCheckTest"));
            EXPECT_EQ(countLogLines(log.take(), "OnnxCheckTest", "the model is not usable: " + why), 1u);
        }
        // With the defaults: the verdict kept, or for a program that could
        // not start, a trial (the small model passes).
        const int before = velmor::modeltrial::trialsStarted();
        std::string why;
        const bool passed = velmor::modeltrial::tryModel(c.model.data(), c.model.size(), Reader::OpenCv, 0, why);
        EXPECT_EQ(passed, !c.program.empty()) << why;
        EXPECT_EQ(velmor::modeltrial::trialsStarted(), before + (c.program.empty() ? 0 : 1));
    }
}

// Trials are forked by one serving process: a trial that crashes leaves it
// serving, and one that has been ended is started again at the next trial.
TEST(ModelTrial, TheServingProcessOutlivesItsTrialsAndIsStartedAgain)
{
    using velmor::modeltrial::Reader;
    const std::string good = costlyModel(4, 0, 4);
    std::string why;
    ASSERT_TRUE(velmor::modeltrial::tryModel(good.data(), good.size(), Reader::OpenCv, 0, why)) << why;
    const int serving = velmor::modeltrial::servingProcess();
    ASSERT_GT(serving, 0);
    // ArgMax of a weight beside a Relu: OpenCV's reader ends the process.
    onnxfixture::Graph g;
    g.input("x", { 1, 1 });
    g.floats("w", { 1, 1 }, { 5.f });
    g.node("ArgMax", { "w" }, { "a" });
    g.node("Relu", { "x" }, { "y" });
    g.output("y", { 1, 1 });
    const std::string crashing = g.serialize();
    EXPECT_FALSE(velmor::modeltrial::tryModel(crashing.data(), crashing.size(), Reader::OpenCv, 0, why));
    EXPECT_EQ(why.find("the reader crashed on it in the trial"), 0u) << why;
    EXPECT_EQ(velmor::modeltrial::servingProcess(), serving);
    ASSERT_EQ(::kill(serving, SIGKILL), 0);
    const std::string another = costlyModel(4, 0, 6);
    const int before = velmor::modeltrial::trialsStarted();
    EXPECT_TRUE(velmor::modeltrial::tryModel(another.data(), another.size(), Reader::OpenCv, 0, why)) << why;
    EXPECT_EQ(velmor::modeltrial::trialsStarted(), before + 1);
    EXPECT_GT(velmor::modeltrial::servingProcess(), 0);
    EXPECT_NE(velmor::modeltrial::servingProcess(), serving);
}

// Shapes made from constants within the bound, and shape arithmetic on the
// image's own shape (which only the run knows), pass; so do the model's own
// functions whose bodies hold together, called or not.
TEST(OnnxCheck, ConstantsTheNetworksMakeAndTheirOwnFunctionsPass)
{
    using onnxfixture::Graph;
    const auto model = [](const std::function<void(Graph&)>& edit, const std::string& modelFields = "") {
        Graph g;
        g.input("image", { 1, 3, Graph::kOpen, Graph::kOpen }, 1);
        edit(g);
        g.output("result", { 1, 3, Graph::kOpen, Graph::kOpen }, 1);
        return g.serialize(8, { { "fixture.local", 1 } }, modelFields);
    };
    const auto function = [] {
        Graph used;
        used.node("Relu", { "x" }, { "y" });
        Graph unused;
        unused.node("Constant", {}, { "h" }, { onnxfixture::tensorAttr("value", { 1 }, { 0.5f }) });
        unused.node("Mul", { "x", "h" }, { "y" });
        return onnxfixture::wire::field(25, used.functionBytes("Positive", "fixture.local", { "x" }, { "y" }))
            + onnxfixture::wire::field(25, unused.functionBytes("Halved", "fixture.local", { "x" }, { "y" }));
    };
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "ConstantOfShape of 1 x 3 x 64 x 64 through a Reshape", model([](Graph& g) {
             g.int64s("square", { 2, 2 }, { 1, 3, 64, 64 });
             g.int64s("flat", { 1 }, { 4 });
             g.node("Reshape", { "square", "flat" }, { "size" });
             g.node("ConstantOfShape", { "size" }, { "zeros" });
             g.node("ReduceSum", { "zeros" }, { "shift" },
                 { onnxfixture::intsAttr("axes", { 2, 3 }), onnxfixture::intAttr("keepdims", 1) });
             g.node("Add", { "image", "shift" }, { "result" });
         }) },
        { "Expand to the image's own shape times a constant", model([](Graph& g) {
             g.floats("zero", { 1 }, { 0.f });
             g.int64s("huge", { 4 }, { 1, 1, 1 << 20, 1 << 20 });
             g.node("Shape", { "image" }, { "shape" });
             g.node("Mul", { "shape", "huge" }, { "size" });
             g.node("Expand", { "zero", "size" }, { "zeros" });
             g.node("Add", { "image", "zeros" }, { "sum" });
             g.node("Identity", { "image" }, { "result" });
         }) },
        { "a table of positions made from constants", model([](Graph& g) {
             // Every second column of a 1 x 16 ramp, its sine and cosine side
             // by side, times a 16 x 3 matrix, summed: a bias per channel.
             g.floats("from", {}, { 0.f });
             g.floats("to", {}, { 16.f });
             g.floats("step", {}, { 1.f });
             g.node("Range", { "from", "to", "step" }, { "ramp" });
             g.int64s("row", { 2 }, { 1, 16 });
             g.node("Reshape", { "ramp", "row" }, { "positions" });
             g.int64s("starts", { 1 }, { 0 });
             g.int64s("ends", { 1 }, { 16 });
             g.int64s("axes", { 1 }, { 1 });
             g.int64s("steps", { 1 }, { 2 });
             g.node("Slice", { "positions", "starts", "ends", "axes", "steps" }, { "even" });
             g.node("Sin", { "even" }, { "sine" });
             g.node("Cos", { "even" }, { "cosine" });
             g.node("Concat", { "sine", "cosine" }, { "table" }, { onnxfixture::intAttr("axis", 1) });
             g.floats("weights", { 16, 3 }, std::vector<float>(48, 0.01f));
             g.node("MatMul", { "table", "weights" }, { "bias" });
             g.node("ReduceSum", { "bias" }, { "total" },
                 { onnxfixture::intsAttr("axes", { 0 }), onnxfixture::intAttr("keepdims", 0) });
             g.int64s("perChannel", { 4 }, { 1, 3, 1, 1 });
             g.node("Reshape", { "total", "perChannel" }, { "shift" });
             g.node("Add", { "image", "shift" }, { "result" });
         }) },
        { "a function called and one not", model(
                                                [](Graph& g) {
                                                    g.node("Positive", { "image" }, { "result" }, {}, "fixture.local",
                                                        "");
                                                },
                                                function()) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_TRUE(checkOnnxModel(c.bytes.data(), c.bytes.size(), reason)) << reason;
    }
}

// A graph of more nodes than any network has (each costs the readers time and
// memory to set up) is refused; one at the cap passes.
TEST(OnnxCheck, GraphsOfMoreNodesThanTheNetworksAreRefused)
{
    const auto chain = [](int nodes) {
        onnxfixture::Graph g;
        g.input("x", { 1, 4 });
        for (int k = 0; k < nodes; ++k)
            g.node("Identity", { k == 0 ? "x" : "t" + std::to_string(k) },
                { k + 1 == nodes ? "y" : "t" + std::to_string(k + 1) });
        g.output("y", { 1, 4 });
        return g.serialize();
    };
    std::string reason;
    const std::string atCap = chain(50000);
    EXPECT_TRUE(checkOnnxModel(atCap.data(), atCap.size(), reason)) << reason;
    const std::string over = chain(50001);
    EXPECT_FALSE(checkOnnxModel(over.data(), over.size(), reason));
    EXPECT_NE(reason.find("more than 50000 nodes"), std::string::npos) << reason;
}

TEST(OnnxCheck, SizesOutsideTheLimitsAreRefusedUnread)
{
    std::string reason;
    EXPECT_FALSE(checkOnnxModel(nullptr, 100, reason));
    EXPECT_NE(reason.find("empty"), std::string::npos);
    const std::string small = trackingmodels::nanoBackbone();
    EXPECT_FALSE(checkOnnxModel(small.data(), 0, reason));
    // A size beyond the cap is refused before a byte is read.
    EXPECT_FALSE(checkOnnxModel(small.data(), velmor::sotTracker::kMaxOnnxModelBytes + 1, reason));
    EXPECT_NE(reason.find("more than the"), std::string::npos) << reason;
    // A model must be the whole buffer: trailing bytes that are not part of
    // the message make it another file.
    const std::string padded = small + std::string(3, '\xff');
    EXPECT_FALSE(checkOnnxModel(padded.data(), padded.size(), reason));
}

} // namespace
