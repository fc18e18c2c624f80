// Colour grading of a 3840x1920 frame: ours on the GPU (upload of the 8-bit
// frame, the grading grid with all twelve parameters set and one 33^3 LUT in
// the technical slot, read-back), side by side with FFmpeg's lut3d filter on
// the same raw frame:
//   ffmpeg -f rawvideo -pix_fmt bgr24 -s 3840x1920 -i frame.raw
//          -vf lut3d=file=grade.cube:interp=trilinear -f null -
// printing frames per second and the ratio ours / lut3d. Also the CPU rebuild
// of the grading table (`ColorAdjust::process`) with all twelve parameters set.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>

#include "gl_bench_main.h"
#include "ve_cv_core/color/coloradjust.h"
#include "ve_cv_core/color/lutreader.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/coloradjustengine.h"

namespace {

constexpr int kW = 3840, kH = 1920, kLut = 33, kFfmpegFrames = 30;
bool gHaveContext = false;
// Written by BM_GradeFrameGpu and read by printRatio after it. It stays 0 if that benchmark was
// skipped or filtered out, and the table then shows 0 for ours.
double gOursFps = 0;

using Clock = std::chrono::steady_clock;

const std::vector<float> kAllTwelve = { 5, 30, 25, -20, 15, -30, 20, 10, -10, 5, 40, -15 };

std::string tempPath(const char* name)
{
    // The process id in the name keeps two runs at the same time from overwriting or deleting each
    // other's files.
    return std::string(P_tmpdir) + "/ve_bench_grading_" + std::to_string(getpid()) + "_" + name;
}

std::string cubePath()
{
    // The first call computes and writes the LUT; later calls return the stored path. A failed
    // write is remembered too, as an empty string, so callers test empty() before using the path.
    static const std::string path = [] {
        std::vector<float> t;
        // Red varies fastest and blue slowest, the order a .cube file lists its entries in. 33 x
        // 33 x 33 = 35,937 entries of three floats make 107,811 values.
        for (int b = 0; b < kLut; ++b)
            for (int g = 0; g < kLut; ++g)
                for (int r = 0; r < kLut; ++r) {
                    // Dividing by 32, not 33, puts the last grid point at exactly 1: index 0 gives
                    // 0, 16 gives 0.5 and 32 gives 1.
                    const float R = float(r) / (kLut - 1), G = float(g) / (kLut - 1), B = float(b) / (kLut - 1);
                    t.push_back(std::min(1.0f, 0.9f * R * R + 0.1f * G));
                    t.push_back(std::min(1.0f, 0.2f + 0.7f * G + 0.1f * B));
                    t.push_back(std::max(0.0f, 1.0f - 0.8f * B + 0.1f * R));
                }
        const std::string p = tempPath("grade.cube");
        const std::string text = velmor::encodeCubeLUT(3, kLut, t);
        if (!velmor::writeBufferToFile(p, text.data(), static_cast<int64_t>(text.size()), false))
            return std::string();
        return p;
    }();
    return path;
}

cv::Mat frame()
{
    cv::Mat m(kH, kW, CV_8UC3);
    cv::randu(m, 0, 256);
    return m;
}

// Runs a program without a shell; true when it exited with 0.
bool run(const std::vector<std::string>& args)
{
    QStringList rest;
    for (size_t i = 1; i < args.size(); ++i)
        rest << QString::fromStdString(args[i]);
    // execute blocks until the program ends. It returns a negative value when the program cannot
    // be started or crashes, so those cases count as failure too.
    return QProcess::execute(QString::fromStdString(args[0]), rest) == 0;
}

void BM_GradeFrameGpu(benchmark::State& state)
{
    if (!gHaveContext)
        return state.SkipWithError("no OpenGL context");
    velmor::ColorAdjustEngine engine("color adjust");
    // The tests run left to right: the engine is initialised first, then the cubePath() check
    // writes the file if this is its first use, and only then is the LUT loaded.
    if (!engine.initGeometry() || cubePath().empty()
        || !engine.updateColorLUT(cubePath(), velmor::ColorAdjust::LUT_TECH, 1.0f))
        return state.SkipWithError("engine or LUT");
    engine.updateColor(kAllTwelve);
    const cv::Mat img = frame();
    velmor::Texture src;
    velmor::FrameBuffer dst;
    if (!src.initFromMat(img)
        || !dst.init(GL_TEXTURE_2D, kW, kH, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST))
        return state.SkipWithError("textures");
    cv::Mat out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(src.setData(img));
        engine.updateColor(kAllTwelve); // per frame, as the render worker does
        benchmark::DoNotOptimize(engine.drawGeometry(src, dst, 1.0f, 1.0f));
        // The same `out` is passed each time, so the frame's memory can be reused between
        // iterations.
        benchmark::DoNotOptimize(dst.getData(out));
    }
    // A second, separately clocked run of five frames supplies the figure for printRatio, using
    // the same steps as the loop above. Example: 5 frames in 0.25 s give 20 frames per second. If
    // the library calls this function again, the later figure replaces the earlier one.
    const auto t0 = Clock::now();
    for (int i = 0; i < 5; ++i) {
        (void)src.setData(img);
        engine.updateColor(kAllTwelve);
        (void)engine.drawGeometry(src, dst, 1.0f, 1.0f);
        (void)dst.getData(out);
    }
    gOursFps = 5.0 / std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GradeFrameGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessAllTwelveParameters(benchmark::State& state)
{
    velmor::ColorAdjust grid;
    grid.init(false);
    std::vector<float> a = kAllTwelve, b = kAllTwelve;
    b[1] += 1.0f; // alternate two vectors so every call rebuilds
    bool flip = false;
    for (auto _ : state) {
        // setParameters comes before process, which rebuilds the table from the current values.
        // The two vectors differ only at index 1, 30 against 31.
        grid.setParameters(flip ? a : b);
        grid.process();
        benchmark::DoNotOptimize(grid.lut_vector.data());
        flip = !flip;
    }
    state.SetItemsProcessed(state.iterations());
}
// No UseRealTime here, as the rebuild runs on the CPU and needs no GL context.
BENCHMARK(BM_ProcessAllTwelveParameters)->Unit(benchmark::kMillisecond);

void printRatio()
{
    const cv::Mat img = frame();
    const std::string raw = tempPath("frame.raw");
    // The raw file is one bgr24 frame without a header, 3840 x 1920 x 3 = 22,118,400 bytes, so the
    // size and pixel format must be given on the ffmpeg command line.
    if (cubePath().empty()
        || !velmor::writeBufferToFile(raw, img.data, static_cast<int64_t>(img.total() * img.elemSize()), false)) {
        std::printf("lut3d comparison skipped: temporary files cannot be written\n");
        return;
    }
    // The clock covers the whole ffmpeg process, including its start and the reading of the file.
    // Spreading that over 30 frames lessens its weight: -stream_loop 29 plays the single frame
    // once and repeats it 29 times.
    const auto t0 = Clock::now();
    const bool ok = run({ "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt",
        "bgr24", "-s", std::to_string(kW) + "x" + std::to_string(kH), "-stream_loop", std::to_string(kFfmpegFrames - 1),
        "-i", raw, "-vf", "lut3d=file=" + cubePath() + ":interp=trilinear", "-f", "null", "-" });
    // If ffmpeg is missing or fails, the rate is 0 and the table prints a ratio of 0 rather than
    // dividing by zero.
    const double ffFps = ok ? kFfmpegFrames / std::chrono::duration<double>(Clock::now() - t0).count() : 0.0;
    std::remove(raw.c_str());
    // cubePath() goes on returning the stored path after this, though the file is gone, so nothing
    // may load the LUT from here on.
    std::remove(cubePath().c_str());
    std::printf("\n3840x1920 grading      %12s %12s %8s\n", "ours fps", "lut3d fps", "ratio");
    std::printf("grid + 33^3 LUT        %12.2f %12.2f %8.2f\n", gOursFps, ffFps, ffFps > 0 ? gOursFps / ffFps : 0.0);
    std::printf("(ours: upload, grading grid with twelve parameters, one LUT, read-back; lut3d: one LUT)\n");
}

} // namespace

int main(int argc, char** argv)
{
    // printRatio needs the result of BM_GradeFrameGpu and deletes the LUT file, so it has to run
    // after the benchmarks.
    return runGlBenchmarks(argc, argv, gHaveContext, printRatio);
}
