// Per-step latency of the tracking networks with random-weight stand-ins of
// realistic size (small convolution stacks in place of the trained models):
// the template/search tracker's preprocessing, template network, search
// network and classifier, and the detector at 640 x 640 with its decoding and
// suppression timed on their own. Peers on the same crops: OpenCV's CSRT and
// KCF trackers (contrib) and cv::dnn::NMSBoxes; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/tracking.hpp>

#include "standin_nets.h"
#include "ve_tracking/detection.h"
#include "ve_tracking/starklightning.h"

using standin::classifierNet;
using standin::detectorNet;
using standin::randomValues;
using standin::searchNet;
using standin::templateNet;

namespace {

// Kept alive until the summary below has printed (never destroyed).
std::map<std::string, double>& seconds()
{
    // As a plain static object the table would be built on first use, after summary, and so
    // destroyed before ~Summary reads it. The heap object has no destructor run at exit.
    static auto* table = new std::map<std::string, double>;
    return *table;
}

// The ratios are printed from the destructor of a global object, so they come at normal program
// exit, once the benchmarks have filled the table. A ratio below 1 means the first name was
// faster: 2 ms against 8 ms prints 0.25.
struct Summary {
    ~Summary()
    {
        auto& t = seconds();
        auto ratio = [&](const char* a, const char* b) {
            // A pair is skipped unless both sides ran, for example under a benchmark filter.
            // Testing with count also keeps operator[] from inserting a zero entry and dividing by
            // it.
            if (t.count(a) && t.count(b))
                std::printf("%s %.3f ms, %s %.3f ms, ratio %.2f\n", a, t[a] * 1e3, b, t[b] * 1e3, t[a] / t[b]);
        };
        ratio("tracker step", "CSRT update");
        ratio("tracker step", "KCF update");
        ratio("tracker template", "CSRT init");
        ratio("tracker template", "KCF init");
        ratio("detector nms", "NMSBoxes");
    }
} summary;

// Keeps a second clock beside the library's, because the summary needs the mean seconds per
// iteration under a key of its own. The library may call a benchmark several times with growing
// iteration counts; each call overwrites the entry, so the last one is what gets printed.
template <typename F> void timed(benchmark::State& state, const char* key, F&& body)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    seconds()[key] = total / static_cast<double>(state.iterations());
}

struct Scene {
    cv::Mat frame;
    cv::Rect box { 600, 300, 60, 120 };
    Scene()
        : frame(720, 1280, CV_8UC3)
    {
        cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
    }
};

// One tracker is built on first call and shared by the tracker benchmarks, so its state and cost
// totals carry over between them. The model strings are static and declared before it because the
// initialiser takes pointers into them. The buffers go in the order search, template, classifier.
velmor::sotTracker::StarkLightning& stark()
{
    static std::string search = searchNet(), templ = templateNet(), cls = classifierNet();
    static velmor::sotTracker::StarkLightning* t = [] {
        auto* made = new velmor::sotTracker::StarkLightning;
        made->backendType = 0;
        made->initByBinaryBuffer("stark-lightning",
            { { reinterpret_cast<unsigned char*>(&search[0]), static_cast<long>(search.size()) },
                { reinterpret_cast<unsigned char*>(&templ[0]), static_cast<long>(templ.size()) },
                { reinterpret_cast<unsigned char*>(&cls[0]), static_cast<long>(cls.size()) } },
            32.f);
        return made;
    }();
    return *t;
}

void BM_TrackerTemplate(benchmark::State& state)
{
    Scene s;
    auto& t = stark();
    timed(state, "tracker template", [&] {
        t.setSearchBbox(s.frame, s.box, 2.0f, 1.0f, 0, 0);
        t.initTemplate(s.frame, s.box);
    });
}
BENCHMARK(BM_TrackerTemplate)->Unit(benchmark::kMillisecond);

void BM_TrackerStep(benchmark::State& state)
{
    Scene s;
    auto& t = stark();
    t.setSearchBbox(s.frame, s.box, 2.0f, 1.0f, 0, 0);
    t.initTemplate(s.frame, s.box);
    // The cost fields are running totals on the shared tracker. Reading them after the set-up
    // calls leaves out the template work and earlier benchmarks: from 30 to 80 over 100 iterations
    // gives 0.5 per step.
    const double pre0 = t.preprocessCost, reg0 = t.regModelCost, cls0 = t.clsModelCost;
    timed(state, "tracker step", [&] {
        // Puts the box back before each step, so that every iteration starts from the same state
        // whatever the previous track call left there.
        t.bbox = s.box;
        t.setSearchBbox(s.frame, s.box, 5.0f, 1.0f, 0, 0);
        t.track(s.frame);
    });
    const double n = static_cast<double>(state.iterations());
    state.counters["preprocess_ms"] = (t.preprocessCost - pre0) / n;
    state.counters["search_net_ms"] = (t.regModelCost - reg0) / n;
    state.counters["classifier_ms"] = (t.clsModelCost - cls0) / n;
}
BENCHMARK(BM_TrackerStep)->Unit(benchmark::kMillisecond);

// With timeInit, creating the tracker is timed together with its init, and a new one is made each
// iteration. Otherwise the tracker initialised up front is updated repeatedly on the same frame.
// Only the key of the chosen branch is used.
template <typename Make>
void peer(benchmark::State& state, const char* initKey, const char* updateKey, Make make, bool timeInit)
{
    Scene s;
    cv::Ptr<cv::Tracker> tracker = make();
    tracker->init(s.frame, s.box);
    if (timeInit) {
        timed(state, initKey, [&] {
            tracker = make();
            tracker->init(s.frame, s.box);
        });
    } else {
        cv::Rect out;
        timed(state, updateKey, [&] { tracker->update(s.frame, out); });
    }
}

void BM_CsrtInit(benchmark::State& state)
{
    peer(
        state, "CSRT init", "", [] { return cv::TrackerCSRT::create(); }, true);
}
void BM_CsrtUpdate(benchmark::State& state)
{
    peer(
        state, "", "CSRT update", [] { return cv::TrackerCSRT::create(); }, false);
}
void BM_KcfInit(benchmark::State& state)
{
    peer(
        state, "KCF init", "", [] { return cv::TrackerKCF::create(); }, true);
}
void BM_KcfUpdate(benchmark::State& state)
{
    peer(
        state, "", "KCF update", [] { return cv::TrackerKCF::create(); }, false);
}
BENCHMARK(BM_CsrtInit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsrtUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KcfInit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KcfUpdate)->Unit(benchmark::kMillisecond);

void BM_DetectorInfer(benchmark::State& state)
{
    static std::string model = detectorNet();
    velmor::objectionDetection::Detection det;
    det.forwardType = 0;
    // Loading stays outside the timed loop. On failure the benchmark returns before timing, so no
    // time is recorded under its key.
    if (!det.init(reinterpret_cast<unsigned char*>(&model[0]), static_cast<long>(model.size()))) {
        state.SkipWithError("the detector did not load");
        return;
    }
    Scene s;
    timed(state, "detector infer", [&] { det.infer(s.frame); });
}
BENCHMARK(BM_DetectorInfer)->Unit(benchmark::kMillisecond);

// The stride-8 output of a random detector: decoding alone.
void BM_DetectorDecode(benchmark::State& state)
{
    // At stride 8 a 640 pixel side gives 80 cells, and with three anchors the buffer holds 3 * 80
    // * 80 * 85 = 1632000 floats. This size must match the shape passed to decodeInfer below.
    std::vector<float> cells = randomValues(static_cast<size_t>(3) * 80 * 80 * 85, 2.0f);
    const std::vector<velmor::objectionDetection::yolocv::YoloSize> anchors = { { 10, 13 }, { 16, 30 }, { 33, 23 } };
    size_t found = 0;
    timed(state, "detector decode", [&] {
        found = velmor::objectionDetection::Detection::decodeInfer(
            cells.data(), { 1, 3, 80, 80, 85 }, 8, { 640, 640 }, anchors, 0.5f)
                    .size();
    });
    state.counters["boxes"] = static_cast<double>(found);
}
BENCHMARK(BM_DetectorDecode)->Unit(benchmark::kMillisecond);

// The fixed seed gives both suppression benchmarks the same 2000 boxes. Upper bounds are
// exclusive, so x1 is at most 599 and x2 at most 599 + 119 = 718. All boxes share one label, as
// NMSBoxes takes no classes.
std::vector<velmor::objectionDetection::BoxInfo> candidates()
{
    cv::RNG rng(5);
    std::vector<velmor::objectionDetection::BoxInfo> boxes(2000);
    for (auto& b : boxes) {
        b.x1 = rng.uniform(0, 600);
        b.y1 = rng.uniform(0, 600);
        b.x2 = b.x1 + rng.uniform(8, 120);
        b.y2 = b.y1 + rng.uniform(8, 120);
        b.label = 0;
        b.score = rng.uniform(0.5f, 1.f);
    }
    return boxes;
}

void BM_DetectorNms(benchmark::State& state)
{
    const auto boxes = candidates();
    timed(state, "detector nms", [&] {
        // Suppression works on a fresh copy each time, so every iteration sees the full candidate
        // list. The cost of copying is part of the measured time.
        auto copy = boxes;
        velmor::objectionDetection::Detection::nms(copy, 0.5f);
        benchmark::DoNotOptimize(copy.data());
    });
}
BENCHMARK(BM_DetectorNms)->Unit(benchmark::kMillisecond);

void BM_NmsBoxes(benchmark::State& state)
{
    const auto boxes = candidates();
    std::vector<cv::Rect> rects;
    std::vector<float> scores;
    for (const auto& b : boxes) {
        // The added 1 counts both corner pixels as inside the box: x1 = 10 and x2 = 20 give a
        // width of 11. This conversion is done before timing starts.
        rects.emplace_back(b.x1, b.y1, b.x2 - b.x1 + 1, b.y2 - b.y1 + 1);
        scores.push_back(b.score);
    }
    timed(state, "NMSBoxes", [&] {
        std::vector<int> keep;
        // A score threshold of 0 drops no candidate, since scores start at 0.5. The overlap
        // threshold is the same 0.5 that the detector's own suppression gets.
        cv::dnn::NMSBoxes(rects, scores, 0.f, 0.5f, keep);
        benchmark::DoNotOptimize(keep.data());
    });
}
BENCHMARK(BM_NmsBoxes)->Unit(benchmark::kMillisecond);

} // namespace
