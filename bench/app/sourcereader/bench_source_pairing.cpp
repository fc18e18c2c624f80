// Decode-and-pair rate of a dual-file 2 x 1920x1920 H.264 clip read as an
// export through SourceReader (one stream thread per lens, frames joined by
// timeline index, a consumer that reports each pair at once), against
// `ffmpeg -i a.mp4 -i b.mp4 -filter_complex hstack -f null -` with the same
// decoder thread count (FFmpeg's automatic count on both sides). Counters:
// pairs per second of both and their ratio (above 1: the source reader is faster).
#include <benchmark/benchmark.h>

#include "app/project/data/renderjob.h"
#include "app/sourcereader/sourcereader.h"
#include "media_io/ffmpeg/avdata.h"
#include "videofixture/videofixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Times two ways of decoding the same pair of files in turn, so that both see the same machine and
// the same input. The pair is written once; the reader is probed and opened before the timed loop,
// and each iteration then posts one export job to it and polls an atomic count until the finish is
// signalled. After that the ffmpeg tool runs as a child process on the same files. The two sums of
// seconds, kept apart over the iterations, give the counters at the end.
constexpr int kFrames = 60;

// Owns the temporary folder with the two files. Members are initialised in the order declared, so
// dir must stay above a and b, which are built from it. If the first file fails, the second is not
// tried, and the error printed is the first one's.
struct Clip {
    std::string dir = vetest::makeTempDir("bench_source_pairing");
    std::string a = dir + "/a.mp4";
    std::string b = dir + "/b.mp4";
    bool ok = true;
    Clip()
    {
        vetest::TestVideoSpec spec;
        spec.width = 1920;
        spec.height = 1920;
        spec.frames = kFrames;
        spec.gop = 30;
        spec.audio = false;
        std::string error;
        ok = vetest::writeTestVideo(a, spec, &error) && vetest::writeTestVideo(b, spec, &error);
        if (!ok) {
            std::fprintf(stderr, "cannot write the clip: %s\n", error.c_str());
        }
    }
    ~Clip()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Wall time of one run of the tool through the shell, or -1 when its exit status is not 0. It
// includes the start of the process and the opening of the files. The paths stand in single
// quotes, so they must not contain one.
double toolSeconds(const Clip& clip)
{
    const std::string command = "ffmpeg -nostdin -v error -threads 0 -i '" + clip.a + "' -threads 0 -i '" + clip.b
        + "' -filter_complex hstack -f null - 2>/dev/null";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? s : -1.0;
}

void BM_DualFilePairing(benchmark::State& state)
{
    // QCoreApplication keeps references to argc and argv, so they are static and live as long as
    // the application object.
    static int argc = 1;
    static char name[] = "bench_source_pairing";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance()) {
        new QCoreApplication(argc, argv);
    }
    static const Clip clip;
    if (!clip.ok) {
        state.SkipWithError("no clip");
        return;
    }
    SourceReader reader;
    reader.start();
    SourceInfo info;
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.stream_files = { QStringList { QString::fromStdString(clip.a) }, QStringList { QString::fromStdString(clip.b) } };
    bool ok = false;
    reader.onSourceFileAdded(info, 0, QString(), {}, {}, ok);
    if (!ok) {
        state.SkipWithError("probe failed");
        return;
    }
    // Set after the probe and before both openReader and the copy into config, so that the two
    // agree. The tool's command asks for no hardware decoding either.
    info.decode_device = SourceInfo::DECODE_DEVICE_CPU;
    reader.openReader(info);

    std::atomic<int> pairs { 0 };
    std::atomic<int> finished { 0 };
    // With a direct connection the handler runs in the thread that emits, while the benchmark's
    // thread sleeps between polls; hence the atomic counts. Jobs without paired video frames are
    // neither counted nor reported as progress.
    QObject::connect(&reader, &SourceReader::readerFrameReady, &reader,
        [&](QSharedPointer<RenderJob> job) {
            if (job->avData && job->avData->mediaType == 0 && job->avData->pairedData) {
                ++pairs;
                reader.setRenderProgress(job->cur_idx);
            }
        },
        Qt::DirectConnection);
    QObject::connect(&reader, &SourceReader::readerFinished, &reader, [&](QSharedPointer<RenderJob>) { ++finished; },
        Qt::DirectConnection);

    RenderConfig config;
    config.source_info = info;
    double readerTime = 0;
    double toolTime = 0;
    int64_t total = 0;
    for (auto _ : state) {
        // Both counts are cleared before the job is posted; cleared later, they could wipe out a
        // finish already signalled.
        pairs = 0;
        finished = 0;
        auto job = RenderJob::makeRenderJob(config, OutputInfo(), 0, int(info.frame_count) - 1, RenderJob::JOB_EXPORT, false);
        const auto start = std::chrono::steady_clock::now();
        // Queued, so the call runs in the event loop of the thread the reader belongs to. The loop
        // below handles no events, so that must be another thread. Its 200 microsecond sleep adds
        // about that much to the time at most.
        QMetaObject::invokeMethod(&reader, "startStitching", Qt::QueuedConnection, Q_ARG(QSharedPointer<RenderJob>, job));
        while (finished.load() == 0) {
            QThread::usleep(200);
        }
        const double r = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        readerTime += r;
        total += pairs.load();
        // The manual time covers the reader's run alone; the tool's run is summed separately.
        state.SetIterationTime(r);
        const double t = toolSeconds(clip);
        if (t < 0) {
            state.SkipWithError("the ffmpeg tool failed");
            break;
        }
        toolTime += t;
    }
    // The thread is stopped before the atomics that the handlers hold by reference go out of
    // scope.
    reader.quit();
    reader.wait();
    // Nothing is divided when the tool failed in the first iteration, as toolTime is then still 0.
    // Example: three iterations with 180 pairs delivered in 1.5 s, against 2.4 s for the tool,
    // give 120 and 75 pairs per second and a ratio of 1.6.
    if (readerTime > 0 && toolTime > 0) {
        state.counters["pairs_per_s"] = double(total) / readerTime;
        state.counters["ffmpeg_pairs_per_s"] = double(state.iterations()) * kFrames / toolTime;
        state.counters["ratio"] = toolTime / readerTime;
    }
}

} // namespace

BENCHMARK(BM_DualFilePairing)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
