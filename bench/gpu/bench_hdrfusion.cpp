// Exposure fusion of a three-exposure bracket of two 1024x1024 lenses side by
// side (2048x1024 frames): the HDR handle on the GPU (init, upload, fusion,
// tone mapping, read-back, release, as the render worker runs it per photo),
// the handle's CPU pipeline (fill, border, faster fusion, tone mapping), the
// handle's plain and faster CPU fusions alone, and OpenCV's MergeMertens
// (1, 0, 1) on the same frames. Time per photo and peak resident memory of each; ratios printed
// against MergeMertens at the end.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include "gl_bench_main.h"
#include "ve_cv_core/hdr/hdrhandle.h"

namespace {

constexpr int kLens = 1024;
bool gHaveContext = false;
std::map<std::string, double> gSeconds;

// A ramp over seven stops with rings, seen at three exposure times, clipped
// and gamma-encoded.
const std::vector<cv::Mat>& bracket()
{
    static const std::vector<cv::Mat> frames = [] {
        cv::Mat radiance(kLens, 2 * kLens, CV_32FC3);
        for (int y = 0; y < radiance.rows; ++y)
            for (int x = 0; x < radiance.cols; ++x) {
                const double u = (x + 0.5) / radiance.cols, v = (y + 0.5) / radiance.rows;
                const double level
                    = std::pow(2.0, -5.0 + 7.0 * u) * (0.75 + 0.25 * std::sin(40 * v) * std::cos(20 * u));
                radiance.at<cv::Vec3f>(y, x)
                    = cv::Vec3f(float(level * 0.9), float(level), float(level * (1.1 - 0.2 * v)));
            }
        std::vector<cv::Mat> out;
        for (double t : { 0.25, 1.0, 4.0 }) {
            cv::Mat e = radiance * t, f;
            cv::min(e, 1.0, e);
            cv::pow(e, 1 / 2.2, e);
            e.convertTo(f, CV_8UC3, 255.0);
            out.push_back(f);
        }
        return out;
    }();
    return frames;
}

void prepare(velmor::HdrHandle& h)
{
    h.m_circle0 = { { kLens / 2.0f, kLens / 2.0f, 0.47f * kLens } };
    h.m_circle1 = h.m_circle0;
    h.m_means = { 40, 110, 190 };
}

std::vector<std::vector<cv::Mat>> lenses()
{
    std::vector<std::vector<cv::Mat>> out(2);
    for (const cv::Mat& f : bracket()) {
        out[0].push_back(f.colRange(0, kLens).clone());
        out[1].push_back(f.colRange(kLens, 2 * kLens).clone());
    }
    return out;
}

// A line of /proc/self/status in MB ("VmHWM:" peak resident, "VmRSS:" now).
double statusMB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::string(key).size())) / 1024.0;
    return 0;
}
double gResidentAtReset = 0;
// Resets the peak to what is resident now (the bracket and earlier heaps).
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    gResidentAtReset = statusMB("VmRSS:");
}
double peakMB()
{
    return statusMB("VmHWM:");
}

// Runs `photo` once per iteration, recording time per photo under `name` and
// the peak memory it added.
template <typename Photo> void timePhotos(benchmark::State& state, const char* name, Photo photo)
{
    resetPeak();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!photo(state))
            return;
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["peak_MB"] = peakMB();
    state.counters["added_MB"] = peakMB() - gResidentAtReset;
    gSeconds[name] = total / std::max<int64_t>(1, state.iterations());
}

void BM_GpuFusion(benchmark::State& state)
{
    if (!gHaveContext) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    const auto lens = lenses();
    timePhotos(state, "gpu", [&](benchmark::State& st) {
        velmor::HdrHandle h;
        if (!h.init_GL(kLens, kLens, false, false, CV_8UC3)) {
            st.SkipWithError("init_GL failed");
            return false;
        }
        prepare(h);
        std::vector<std::vector<velmor::Texture>> textures(2);
        for (int k = 0; k < 2; ++k)
            for (const cv::Mat& m : lens[k]) {
                velmor::Texture t;
                if (!t.initFromMat(m))
                    st.SkipWithError("upload failed");
                textures[k].push_back(t);
            }
        velmor::FrameBuffer dst;
        if (h.process_GL(textures, dst, velmor::HdrHandle::EM_INPUT_GAMMA, false) != 0)
            st.SkipWithError("process_GL failed");
        cv::Mat out = dst.getData();
        benchmark::DoNotOptimize(out.data);
        h.release_GL();
        dst.release(true);
        return true;
    });
}

void BM_CpuFusionFaster(benchmark::State& state)
{
    const auto lens = lenses();
    timePhotos(state, "cpu pipeline", [&](benchmark::State& st) {
        velmor::HdrHandle h;
        prepare(h);
        std::vector<cv::Mat> frames;
        cv::Mat mask, dst;
        if (h.preProcessForFishEye_CPU_faster(lens, frames, mask, false, velmor::HdrHandle::EM_INPUT_GAMMA, CV_8UC3)
                != 0
            || h.process_CPU_faster(frames, dst, mask) != 0) {
            st.SkipWithError("CPU pipeline refused the bracket");
            return false;
        }
        benchmark::DoNotOptimize(dst.data);
        return true;
    });
}

void BM_CpuFusionPlain(benchmark::State& state)
{
    timePhotos(state, "cpu plain fusion", [](benchmark::State&) {
        velmor::HdrHandle h;
        cv::Mat fused;
        h.mertensProcess_CPU(bracket(), fused);
        benchmark::DoNotOptimize(fused.data);
        return true;
    });
}

void BM_CpuFusionFasterOnly(benchmark::State& state)
{
    timePhotos(state, "cpu faster fusion", [](benchmark::State&) {
        velmor::HdrHandle h;
        cv::Mat fused;
        h.mertensProcess_CPU_faster(bracket(), fused);
        benchmark::DoNotOptimize(fused.data);
        return true;
    });
}

void BM_OpenCvMergeMertens(benchmark::State& state)
{
    const cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens(1, 0, 1);
    timePhotos(state, "opencv", [&](benchmark::State&) {
        cv::Mat fused;
        merge->process(bracket(), fused);
        benchmark::DoNotOptimize(fused.data);
        return true;
    });
}

BENCHMARK(BM_OpenCvMergeMertens)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpuFusionPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpuFusionFasterOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpuFusionFaster)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GpuFusion)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    bracket();
    return runGlBenchmarks(argc, argv, gHaveContext, [] {
        const double ref = gSeconds["opencv"];
        if (ref <= 0)
            return;
        std::printf("\nper photo of 3 x 2048x1024 (MergeMertens %.1f ms):\n", ref * 1000);
        for (const char* name : { "cpu plain fusion", "cpu faster fusion", "cpu pipeline", "gpu" })
            if (gSeconds[name] > 0)
                std::printf("  %-18s %8.1f ms   ratio to MergeMertens %.2f\n", name, gSeconds[name] * 1000,
                    gSeconds[name] / ref);
    });
}
