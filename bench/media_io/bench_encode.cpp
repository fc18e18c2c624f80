// Encode throughput of the studio's video writer against the ffmpeg tool on the
// same clip: 120 frames of a moving 1920 x 960 panorama (a textured scene
// panning and an object crossing it), the same codec settings (preset, CRF,
// GOP, no B-frames) and the same encoder threads. The tool reads the frames
// as raw BGR from a pipe, the writer takes the same pictures. Counters: the
// writer's and the tool's frames per second of wall time and their ratio
// (above 1: the writer is faster).
#include "media_io/ffmpeg/ffmpegwritervideo.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace velmor::ffmpeg;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 960;
constexpr int kFrames = 120;
constexpr int kCrf = 20;
constexpr int kGop = 60;
const char* const kPreset = "veryfast";

// A scene twice as wide as the picture: smooth gradients, soft blobs and fine texture.
const cv::Mat& scene()
{
    static const cv::Mat wide = [] {
        cv::Mat m(kHeight, 2 * kWidth, CV_8UC3);
        for (int y = 0; y < m.rows; ++y) {
            cv::Vec3b* row = m.ptr<cv::Vec3b>(y);
            for (int x = 0; x < m.cols; ++x)
                row[x] = cv::Vec3b(uchar(128 + 100 * std::sin(x * 0.004)), uchar(y * 255 / kHeight),
                    uchar(128 + 90 * std::cos((x + y) * 0.006)));
        }
        cv::RNG rng(5);
        for (int i = 0; i < 300; ++i)
            cv::circle(m, cv::Point(rng.uniform(0, m.cols), rng.uniform(0, m.rows)), rng.uniform(4, 60),
                cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)), cv::FILLED, cv::LINE_AA);
        cv::Mat texture(m.size(), CV_8UC3);
        rng.fill(texture, cv::RNG::UNIFORM, 0, 12);
        m += texture;
        return m;
    }();
    return wide;
}

// Frame k: the scene panned by 12 pixels a frame, a bright object crossing it.
void frame(int k, cv::Mat& out)
{
    scene()(cv::Rect((12 * k) % kWidth, 0, kWidth, kHeight)).copyTo(out);
    cv::rectangle(out, cv::Rect(40 + 14 * k, 300 + int(80 * std::sin(k * 0.1)), 160, 120), cv::Scalar(40, 230, 250),
        cv::FILLED);
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool encodeWithWriter(const std::string& path, const char* codec, int threads)
{
    FFmpegWriterVideo writer;
    WriterConfig cfg;
    cfg.threadCount = threads;
    if (!writer.open(path, cfg, ""))
        return false;
    auto video = writer.addVideoStream();
    video->set(CODEC_NAME, codec);
    video->set(WIDTH, kWidth);
    video->set(HEIGHT, kHeight);
    video->set(FPS, 30.0);
    video->set(PRESET, kPreset);
    video->set(CRF, kCrf);
    video->set(GOP_SIZE, kGop);
    if (writer.openOutputIO(false) < 0)
        return false;
    cv::Mat picture;
    for (int k = 0; k < kFrames; ++k) {
        frame(k, picture);
        if (!(writer << picture))
            return false;
    }
    return writer.release();
}

bool encodeWithTool(const std::string& path, const char* codec, int threads)
{
    const bool x265 = std::string(codec) == "libx265";
    const std::string settings = x265 ? " -x265-params log-level=none:crf=" + std::to_string(kCrf)
            + ":keyint=" + std::to_string(kGop) + ":min-keyint=" + std::to_string(kGop) + ":bframes=0"
                                      : " -crf " + std::to_string(kCrf) + " -g " + std::to_string(kGop)
            + " -bf 0 -qmin 10 -qmax 51";
    const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s "
        + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r 30 -i - -c:v " + codec + " -preset "
        + kPreset + settings + " -threads " + std::to_string(threads) + " -pix_fmt yuv420p '" + path + "'";
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe)
        return false;
    cv::Mat picture;
    bool ok = true;
    for (int k = 0; k < kFrames && ok; ++k) {
        frame(k, picture);
        ok = std::fwrite(picture.data, 1, picture.total() * picture.elemSize(), pipe)
            == picture.total() * picture.elemSize();
    }
    return pclose(pipe) == 0 && ok;
}

void encode(benchmark::State& state, const char* codec)
{
    const int threads = static_cast<int>(state.range(0));
    const std::string base = "/tmp/bench_encode_" + std::to_string(getpid());
    (void)scene(); // made before any timing
    double writerTime = 0;
    double toolTime = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!encodeWithWriter(base + "_writer.mp4", codec, threads)) {
            state.SkipWithError("the writer failed");
            break;
        }
        const double w = seconds(start);
        writerTime += w;
        start = std::chrono::steady_clock::now();
        if (!encodeWithTool(base + "_tool.mp4", codec, threads)) {
            state.SkipWithError("the ffmpeg tool failed");
            break;
        }
        toolTime += seconds(start);
        state.SetIterationTime(w);
    }
    std::remove((base + "_writer.mp4").c_str());
    std::remove((base + "_tool.mp4").c_str());
    const double frames = double(state.iterations()) * kFrames;
    if (writerTime > 0 && toolTime > 0) {
        state.counters["writer_fps"] = frames / writerTime;
        state.counters["ffmpeg_fps"] = frames / toolTime;
        state.counters["ratio"] = toolTime / writerTime;
    }
    state.SetItemsProcessed(int64_t(frames));
}

} // namespace

// Encoder threads: the writer's default (2) and four.
BENCHMARK_CAPTURE(encode, x264, "libx264")
    ->ArgName("threads")
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK_CAPTURE(encode, x265, "libx265")
    ->ArgName("threads")
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
