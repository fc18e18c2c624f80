// The undo history as edits pile up: 10,000 edits of the kinds a user makes
// most (a key frame dragged, a colour slider moved), and 10,000 edits of a
// timeline that holds 10,000 key frames (each edit records the whole key
// frame list before and after, as the key-frame pages do). Printed for each:
// the steps kept, the history's own estimate of their memory and the
// resident memory the history holds, with the history's bounds and without
// them (the latter measured over fewer edits and given per edit).
#include "app/project/data/historymanager.h"
#include "app/project/data/renderconfig.h"
#include "support/peakmemory.h"

#include <QCoreApplication>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <limits>
#include <malloc.h>

namespace {

using Keys = std::vector<RenderConfig::KeyFrame>;

Keys timeline(int n, int shift)
{
    Keys keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        keys[size_t(i)].frm_idx = i * 10 + shift;
        keys[size_t(i)].main_view.yaw = float(i % 360);
    }
    return keys;
}

double residentMb()
{
    malloc_trim(0);
    return fixtures::statusKilobytes("VmRSS") / 1024.0;
}

struct Pile {
    int steps = 0;
    double estimateMb = 0;
    double residentMb = 0;
};

// `edits` edits of the kind `edit` pushes, into an empty history.
template <typename Edit> Pile pileUp(int edits, Edit edit)
{
    HistoryManager* history = HistoryManager::instance();
    history->clear();
    const double before = residentMb();
    for (int i = 0; i < edits; ++i) {
        edit(history, i);
    }
    Pile pile;
    pile.steps = history->count();
    pile.estimateMb = history->bytes() / 1048576.0;
    pile.residentMb = residentMb() - before;
    history->clear();
    return pile;
}

void dragsAndSliders(HistoryManager* history, int i)
{
    if (i % 2 == 0) {
        history->push(HISTORY_KEYFRAME_MOVED, i + 1, i, 0);
    } else {
        history->push(HISTORY_COLOR_ADJUST_PARAM, float(i % 100) / 100.0f, float((i + 1) % 100) / 100.0f, i % 12);
    }
}

void report(const char* what, int edits, const Pile& bounded, const Pile& unbounded, int unboundedEdits,
    benchmark::State& state)
{
    const double perEdit = unbounded.residentMb / unboundedEdits;
    std::printf("%s, %d edits: kept %d steps, estimate %.2f MB, resident %.2f MB (bounded); unbounded %.2f KB an "
                "edit (resident, over %d edits: %.1f MB for %d)\n",
        what, edits, bounded.steps, bounded.estimateMb, bounded.residentMb, perEdit * 1024, unboundedEdits,
        perEdit * edits, edits);
    state.counters["kept_steps"] = bounded.steps;
    state.counters["bounded_MB"] = bounded.residentMb;
    state.counters["unbounded_MB_per_edit"] = perEdit;
}

void BM_TenThousandEdits(benchmark::State& state)
{
    constexpr int kEdits = 10000;
    for (auto _ : state) {
        HistoryManager* history = HistoryManager::instance();
        history->setLimits(HistoryManager::kMaxSteps, HistoryManager::kMaxBytes);
        const Pile bounded = pileUp(kEdits, dragsAndSliders);
        history->setLimits(std::numeric_limits<int>::max(), std::numeric_limits<qint64>::max());
        const Pile unbounded = pileUp(kEdits, dragsAndSliders);
        history->setLimits(HistoryManager::kMaxSteps, HistoryManager::kMaxBytes);
        report("key frames dragged and colour sliders moved", kEdits, bounded, unbounded, kEdits, state);
    }
}
BENCHMARK(BM_TenThousandEdits)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EditsOfATenThousandKeyFrameTimeline(benchmark::State& state)
{
    constexpr int kKeys = 10000;
    constexpr int kEdits = 10000;
    constexpr int kUnboundedEdits = 300; // 10,000 of them would take gigabytes
    const Keys a = timeline(kKeys, 0);
    const Keys b = timeline(kKeys, 1);
    const auto edit = [&](HistoryManager* history, int i) {
        // Copies of their own, as each edit's values are.
        const Keys& after = i % 2 ? a : b;
        const Keys& before = i % 2 ? b : a;
        history->push(HISTORY_KEYFRAMES, QVariant::fromValue(Keys(after)), QVariant::fromValue(Keys(before)), 0);
    };
    for (auto _ : state) {
        HistoryManager* history = HistoryManager::instance();
        const double before = residentMb();
        RenderConfig config;
        config.keyframes = timeline(kKeys, 0);
        const double timelineMb = residentMb() - before;
        history->setLimits(HistoryManager::kMaxSteps, HistoryManager::kMaxBytes);
        const Pile bounded = pileUp(kEdits, edit);
        history->setLimits(std::numeric_limits<int>::max(), std::numeric_limits<qint64>::max());
        const Pile unbounded = pileUp(kUnboundedEdits, edit);
        history->setLimits(HistoryManager::kMaxSteps, HistoryManager::kMaxBytes);
        std::printf("a timeline of %d key frames: %.2f MB in the item's configuration\n", kKeys, timelineMb);
        report("edits of the 10,000-key-frame timeline", kEdits, bounded, unbounded, kUnboundedEdits, state);
        state.counters["timeline_MB"] = timelineMb;
    }
}
BENCHMARK(BM_EditsOfATenThousandKeyFrameTimeline)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
