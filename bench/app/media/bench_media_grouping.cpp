// Grouping every file of a card folder into media items as the import of a
// whole card does it (pick the first pending file, group it, take the group
// off the pending list, repeat), against one plain listing of the folder.
// "ratio" is the grouping's time over the listing's; "ns_per_file" shows
// whether the grouping stays linear in the file count.
#include "app/media/mediamanager.h"
#include "tests/support/cardfolder/cardfolder.h"

#include <QDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

// Lens-pair recordings of four segments, each with both lens files and a
// proxy: twelve files per recording.
QStringList cardNames(int files)
{
    QStringList names;
    for (int r = 0; names.size() < files; ++r) {
        const QString recording = QStringLiteral("O360_20230415_%1").arg(100000 + r, 6, 10, QLatin1Char('0'));
        for (int s = 1; s <= 4 && names.size() < files; ++s) {
            for (const char* tail : { "_01.MP4", "_02.MP4", "_proxy.MP4" }) {
                names.append(recording + QStringLiteral("_%1").arg(s, 6, 10, QLatin1Char('0')) + tail);
            }
        }
    }
    names = names.mid(0, files);
    return names;
}

int groupWholeCard(MediaManager& manager, const QStringList& paths)
{
    velmor::PbMutexList<QString> pending;
    for (const QString& path : paths) {
        pending.append(path);
    }
    int items = 0;
    QString next;
    while (pending.at(0, next)) {
        const QList<QStringList> media = manager.getMediaList(next);
        if (!media.isEmpty()) {
            items += manager.getCombineList(media, pending).size();
        }
        std::vector<QString>& values = pending.values();
        values.erase(std::remove(values.begin(), values.end(), next), values.end());
    }
    return items;
}

void BM_WholeCardGrouping(benchmark::State& state)
{
    // Debug lines of the folder listing are not part of the measure.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    vetest::CardFolder card;
    const QStringList names = cardNames(int(state.range(0)));
    // A card folder written long before its import.
    if (!card.add(names) || !card.age()) {
        state.SkipWithError("card folder not written");
        return;
    }
    const QStringList paths = card.paths(names);
    MediaManager manager;
    double groupSeconds = 0;
    double listSeconds = 0;
    int items = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        items = groupWholeCard(manager, paths);
        const auto t1 = std::chrono::steady_clock::now();
        const QFileInfoList listing = QDir(card.folder()).entryInfoList(QDir::Files | QDir::Hidden, QDir::Unsorted);
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(listing.size());
        groupSeconds += std::chrono::duration<double>(t1 - t0).count();
        listSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["items"] = items;
    state.counters["ratio"] = listSeconds > 0 ? groupSeconds / listSeconds : 0;
    state.counters["ns_per_file"] = 1e9 * groupSeconds / double(state.iterations()) / double(names.size());
}

} // namespace

BENCHMARK(BM_WholeCardGrouping)->Arg(1250)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(2);
