// The model check and the model trial in front of OpenCV's ONNX reader: the
// tracking networks the tests make pass both and load; damaged models (each a
// small file made by the fixture kit, several of which take the process down
// inside OpenCV's reader when it is given them) are refused with a reason by
// one or the other, and the network loader reports them unusable with a log
// line instead of loading them.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/log_capture.h"
#include "support/peakmemory.h"
#include "support/onnx/hostilemodels.h"
#include "support/onnx/onnxwriter.h"
#include "support/onnx/trackingmodels.h"
#include "ve_tracking/modeltrial.h"
#include "ve_tracking/modeltrialwire.h"
#include "ve_tracking/onnxcheck.h"
#include "ve_tracking/starklightning.h"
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

// y = x + zeros of `side` x `side`, or `convolutions` `kernel` x `kernel`
// convolutions of an 8-channel 512 x 512 input, or (`convolutions` -1)
// y = Relu(x) of `side` x `side`; each of its own bytes (`variant`), so that
// no verdict kept from another case answers for it.
std::string costlyModel(int64_t side, int convolutions, int variant, int64_t kernel = 5)
{
    onnxfixture::Graph g;
    if (convolutions < 0) {
        g.input("x", { 1, 1, side, side });
        g.node("Relu", { "x" }, { "y" });
        g.output("y", { 1, 1, side, side });
    } else if (convolutions == 0) {
        g.input("x", { 1, 1, 4, 4 });
        g.int64s("size", { 4 }, { 1, 1, side, side });
        g.node("ConstantOfShape", { "size" }, { "zeros" });
        g.node("Add", { "x", "zeros" }, { "y" });
        g.output("y", { 1, 1, side, side });
    } else {
        g.input("x", { 1, 8, 512, 512 });
        g.floats("w", { 8, 8, kernel, kernel }, std::vector<float>(size_t(8 * 8 * kernel * kernel), 0.01f));
        const int64_t pad = kernel / 2;
        std::string last = "x";
        for (int k = 0; k < convolutions; ++k) {
            const std::string next = k + 1 == convolutions ? "y" : "c" + std::to_string(k);
            g.node("Conv", { last, "w" }, { next }, { onnxfixture::intsAttr("kernel_shape", { kernel, kernel }), onnxfixture::intsAttr("pads", { pad, pad, pad, pad }) });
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
        // may need to have its processor second. However fast: 40
        // convolutions of 21 x 21 are near 600 billion multiply-adds, some
        // seconds of processor time where a core does 200 billion a second;
        // the trial is ended at its second whatever the machine, so a
        // costlier model costs the test nothing more.)
        { "a run past 1 s",
            { defaults.addressSpace, std::chrono::milliseconds(1000), std::chrono::milliseconds(300000) }, "",
            costlyModel(0, 40, 1, 21), "its trial load and run took longer than 1 s of processor time" },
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

// ---- the sizes a network is tried at, and its budget

// The text of the one "the model is not usable: " line of `tag`, without it.
std::string refusalOf(const std::vector<std::shared_ptr<LogMessage>>& records)
{
    for (const auto& r : records) {
        const size_t at = r->text.find("the model is not usable: ");
        if (at != std::string::npos) {
            std::string why = r->text.substr(at + 25);
            why = why.substr(0, why.find('\x1b')); // the colour's end
            while (!why.empty() && why.back() == '\n')
                why.pop_back();
            return why;
        }
    }
    return {};
}

std::vector<std::pair<unsigned char*, long>> buffersOf(std::vector<std::string>& models)
{
    std::vector<std::pair<unsigned char*, long>> buffers;
    for (std::string& m : models)
        buffers.emplace_back(reinterpret_cast<unsigned char*>(&m[0]), long(m.size()));
    return buffers;
}

// A search network whose image passes a 1 x 1 convolution to 4,096 or 16,384
// channels takes megabytes at the 32 x 32 its open shape would be tried at,
// and gigabytes at the tracker's 320 x 320: the tracker tries it at its own
// sizes and refuses it before anything of it runs in the process, saying at
// which sizes and how much it took or asked for. Loaded at the sizes it
// declares, it does not run at the tracker's.
TEST(ModelTrial, TrackersTryTheirNetworksAtTheSizesTheyRunThem)
{
    const std::array<float, 4> box = { 0.5f, 0.5f, 0.2f, 0.2f };
    for (const int64_t wide : { int64_t(4096), int64_t(16384) }) {
        SCOPED_TRACE(wide);
        const std::string model = trackingmodels::wideSearchNet(box, wide);
        EXPECT_LT(model.size(), size_t(600) << 10);
        velmor::modeltrial::Request declared;
        velmor::modeltrial::Measure small;
        std::string why;
        EXPECT_TRUE(velmor::modeltrial::tryModel(model.data(), model.size(), declared, why, &small)) << why;
        ASSERT_TRUE(small.taken);
        EXPECT_LT(small.memory, declared.budget.memory);
        std::printf("a convolution to %lld channels at 32 x 32: %.1f MB, %lld ms of processor time in its trial\n",
            (long long)wide, double(small.memory) / (1 << 20), (long long)small.processor.count());

        std::vector<std::string> models = { model, trackingmodels::templateNet(), trackingmodels::classifier() };
        velmor::sotTracker::StarkLightning tracker;
        LoggerCapture log;
        int loaded = 1;
        const double growth = fixtures::peakGrowthMb(
            [&] { loaded = tracker.initByBinaryBuffer("stark", buffersOf(models), 50.f); });
        EXPECT_EQ(loaded, 0);
        EXPECT_LT(growth, 64.0);
        const std::string refused = refusalOf(log.take());
        std::printf("at the tracker's sizes: %s\n", refused.c_str());
        EXPECT_NE(refused.find("(at img_x 1 x 3 x 320 x 320, mask_x 1 x 320 x 320, feat_vec_z 64 x 1 x 128, "
                               "mask_vec_z 1 x 64"),
            std::string::npos)
            << refused;
        const bool pastItsLimit = refused.find("its trial load and run need more memory than the 3072 MB allowed") == 0
            && refused.find("MB asked for at once") != std::string::npos;
        const bool pastItsBudget = refused.find("MB, more than the 512 MB this network may take") != std::string::npos;
        EXPECT_TRUE(pastItsLimit || pastItsBudget) << refused;
        if (wide == 16384) {
            EXPECT_TRUE(pastItsLimit) << refused; // 6.7 GB asked for at once: nothing of it made
        }

        TrackingNet net;
        ASSERT_TRUE(net.loadBuffer(bytesOf(model), long(model.size()), 0, "OnnxCheckTest"));
        net.resizeInputs({ { "img_x", { 1, 3, 320, 320 } }, { "mask_x", { 1, 320, 320 } },
            { "feat_vec_z", { 64, 1, 128 } }, { "mask_vec_z", { 1, 64 } } });
        LoggerCapture runLog;
        EXPECT_FALSE(net.run({ "outputs_coord" }));
        EXPECT_EQ(countLogLines(runLog.take(), "OnnxCheckTest", "the network was not tried at img_x 1 x 3 x 320 x 320"),
            1u);
    }
}

// The two models whose readers each take another of two constants make a
// gigabyte of zeros as OpenCV's reader reads them at 16384 x 16384, and
// 144 MB at 6144 x 6144 (which an input of that size then runs with): each
// is refused before the process reads it, the second for the budget of a
// tracking network, with what it took.
TEST(ModelTrial, ModelsPastTheirBudgetAreRefusedWithWhatTheyTook)
{
    const std::vector<int64_t> huge = { 1, 1, 16384, 16384 };
    const std::vector<int64_t> large = { 1, 1, 6144, 6144 };
    const std::vector<int64_t> small = { 1, 3, 4, 4 };
    const struct {
        const char* name;
        std::string bytes;
        std::vector<int64_t> input;
        bool forItsBudget;
    } cases[] = {
        { "a weight given twice under one name, 16384 x 16384", hostilemodels::doubledWeight(huge), small, false },
        { "a Constant with value_ints before its value, 16384 x 16384", hostilemodels::twoValueConstant(huge), small,
            false },
        { "a weight given twice under one name, 6144 x 6144", hostilemodels::doubledWeight(large, large), large,
            true },
        { "a Constant with value_ints before its value, 6144 x 6144", hostilemodels::twoValueConstant(large, large),
            large, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackingNet::Plan plan;
        plan.runs = { { { "x", c.input } } };
        velmor::modeltrial::Request request;
        request.runs = plan.runs;
        request.budget = plan.budget;
        velmor::modeltrial::Measure taken;
        std::string why;
        EXPECT_FALSE(velmor::modeltrial::tryModel(c.bytes.data(), c.bytes.size(), request, why, &taken));
        std::printf("%s: %s\n", c.name, why.c_str());
        if (c.forItsBudget) {
            ASSERT_TRUE(taken.taken);
            EXPECT_GT(taken.memory, plan.budget.memory);
            EXPECT_EQ(why,
                "its trial load and run took " + std::to_string((taken.memory + (1 << 20) - 1) >> 20)
                    + " MB, more than the 512 MB this network may take (at x 1 x 1 x 6144 x 6144)");
        }
        // The network loader gives the verdict kept, and takes nothing.
        TrackingNet net;
        LoggerCapture log;
        bool loaded = true;
        const double growth = fixtures::peakGrowthMb(
            [&] { loaded = net.loadBuffer(bytesOf(c.bytes), long(c.bytes.size()), 0, "OnnxCheckTest", plan); });
        EXPECT_FALSE(loaded);
        EXPECT_LT(growth, 64.0);
        EXPECT_EQ(refusalOf(log.take()), why);
    }
}

// What a trial took is held against the budget of memory and processor time
// its caller gives: within it the model passes, past it the model is refused
// with the figures; a verdict kept says nothing of what it took.
TEST(ModelTrial, TheBudgetBoundsMemoryAndProcessorTime)
{
    using std::chrono::milliseconds;
    velmor::modeltrial::Budget roomy;
    roomy.memory = size_t(512) << 20;
    roomy.processor = milliseconds(60000);
    const struct {
        const char* name;
        std::string model;
        velmor::modeltrial::Budget budget;
        const char* cause; // empty: passes
    } cases[] = {
        { "a Relu of 64 MB in 512 MB", costlyModel(4096, -1, 11), roomy, "" },
        { "a Relu of 64 MB in 32 MB", costlyModel(4096, -1, 12), { size_t(32) << 20, milliseconds(0) },
            "MB, more than the 32 MB this network may take (at the sizes it declares)" },
        { "10 convolutions in 60 s", costlyModel(0, 10, 13), roomy, "" },
        { "10 convolutions in 20 ms", costlyModel(0, 10, 14), { roomy.memory, milliseconds(20) },
            "ms of processor time, more than the 20 ms this network may take" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velmor::modeltrial::Request request;
        request.budget = c.budget;
        velmor::modeltrial::Measure taken;
        std::string why;
        const bool passed = velmor::modeltrial::tryModel(c.model.data(), c.model.size(), request, why, &taken);
        EXPECT_EQ(passed, std::string(c.cause).empty()) << why;
        EXPECT_NE(why.find(c.cause), std::string::npos) << why;
        ASSERT_TRUE(taken.taken);
        std::printf("%s: %.1f MB, %lld ms of processor time\n", c.name, double(taken.memory) / (1 << 20),
            (long long)taken.processor.count());
        if (std::string(c.name).find("Relu") != std::string::npos)
            EXPECT_GE(taken.memory, size_t(64) << 20); // 4096 x 4096 floats in, as many out
        // Kept: the same answer, nothing measured.
        std::string again;
        EXPECT_EQ(velmor::modeltrial::tryModel(c.model.data(), c.model.size(), request, again, &taken), passed);
        EXPECT_EQ(again, why);
        EXPECT_FALSE(taken.taken);
    }
}

// A well-formed network with open height and width (five 2 x 2 pools, then a
// 3 x 3 convolution) cannot run at the 32 x 32 of its declared shape, and
// loads and runs at the size its caller gives.
TEST(ModelTrial, APyramidLoadsAtTheSizeItIsGiven)
{
    const std::string pyramid = hostilemodels::pyramid(3);
    std::string why;
    EXPECT_FALSE(velmor::modeltrial::tryModel(
        pyramid.data(), pyramid.size(), velmor::modeltrial::Reader::OpenCv, 0, why));
    EXPECT_EQ(why.find("OpenCV cannot run it (at image 1 x 3 x 32 x 32)"), 0u) << why;
    TrackingNet::Plan plan;
    plan.runs = { { { "image", { 1, 3, 128, 128 } } } };
    TrackingNet net;
    ASSERT_TRUE(net.loadBuffer(bytesOf(pyramid), long(pyramid.size()), 0, "OnnxCheckTest", plan));
    net.resizeInputs(plan.runs[0]);
    ASSERT_TRUE(net.run({ "result" }));
    EXPECT_EQ(net.outputShape(0), (std::vector<int> { 1, 3, 2, 2 }));
}

// The sizes go to the trial program as text its decoder bounds: well-formed
// runs come back as they went, anything else is refused (and a request that
// carries it is not taken).
TEST(ModelTrial, TheRunsOnTheWireAreBounded)
{
    using velmor::modeltrial::decodeRuns;
    using velmor::modeltrial::encodeRuns;
    using velmor::modeltrial::Run;
    const std::vector<Run> runs = { { { "img_x", { 1, 3, 320, 320 } }, { "mask_x", { 1, 320, 320 } } },
        { { "", { 1, 3, 640, 640 } } }, { { "in0", { 1, 48, 8, 8 } } } };
    std::vector<Run> back;
    std::string error;
    ASSERT_TRUE(decodeRuns(encodeRuns(runs), back, error)) << error;
    ASSERT_EQ(back.size(), runs.size());
    for (size_t r = 0; r < runs.size(); ++r)
        for (size_t k = 0; k < runs[r].size(); ++k) {
            EXPECT_EQ(back[r][k].name, runs[r][k].name);
            EXPECT_EQ(back[r][k].dims, runs[r][k].dims);
        }
    EXPECT_TRUE(decodeRuns("", back, error));
    EXPECT_TRUE(back.empty());
    const struct {
        const char* name;
        std::string text;
    } wrong[] = {
        { "no '='", "img_x1x3" },
        { "a dimension of no size", "x=1x0x4" },
        { "a negative dimension", "x=1x-3x4" },
        { "a dimension past 2^30", "x=1x1073741825" },
        { "more than 2^32 elements", "x=65536x65536x2" },
        { "eleven digits", "x=00000000001" },
        { "nine dimensions", "x=1x1x1x1x1x1x1x1x1" },
        { "no dimension", "x=" },
        { "an empty dimension", "x=1xx2" },
        { "a space in a name", "im g=1x3" },
        { "a name of 129 letters", std::string(129, 'a') + "=1" },
        { "a name given twice in a run", "x=1,x=2" },
        { "five runs", "x=1;x=1;x=1;x=1;x=1" },
        { "nine inputs", "a=1,b=1,c=1,d=1,e=1,f=1,g=1,h=1,i=1" },
        { "an empty run", "x=1;;x=2" },
        { "1024 characters", "x=1" + std::string(1021, '1') },
        { "a NUL inside", std::string("x=1\0x=2", 7) },
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.name);
        EXPECT_FALSE(decodeRuns(w.text, back, error));
        EXPECT_FALSE(error.empty());
    }
    // A request whose runs are not NUL-terminated, or not runs, is not taken.
    for (const std::string& runsField : { std::string(velmor::modeltrial::kMaxRunsText, 'x'), std::string("x=0") }) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        velmor::modeltrial::TrialRequest request;
        request.reader = 0;
        std::memcpy(request.runs, runsField.data(), std::min(runsField.size(), sizeof request.runs));
        const int model = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_TRUE(velmor::modeltrial::sendRequest(pair[0], request, model));
        velmor::modeltrial::TrialRequest received;
        int fd = -1;
        EXPECT_FALSE(velmor::modeltrial::receiveRequest(pair[1], received, fd));
        EXPECT_EQ(fd, -1);
        ::close(model);
        ::close(pair[0]);
        ::close(pair[1]);
    }
    // Sizes the trial could not read are refused before any trial.
    const std::string good = costlyModel(4, 0, 15);
    velmor::modeltrial::Request request;
    request.runs = { { { "x y", { 1, 1, 4, 4 } } } };
    const int before = velmor::modeltrial::trialsStarted();
    EXPECT_FALSE(velmor::modeltrial::tryModel(good.data(), good.size(), request, error));
    EXPECT_EQ(error.find("the sizes to try the model at cannot be tried"), 0u) << error;
    EXPECT_EQ(velmor::modeltrial::trialsStarted(), before);
}

} // namespace
