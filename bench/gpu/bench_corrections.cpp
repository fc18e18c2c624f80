// The per-lens correction passes on one 2880 x 2880 lens image (lens shading
// with tables, chromatic aberration, purple-fringe removal) and HLG-to-SDR
// conversion of one 5760 x 2880 frame, in milliseconds per pass on the GPU
// the context runs on (Mesa's software renderer on the build machines). No
// public tool does these passes, so there is no side-by-side ratio.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <benchmark/benchmark.h>

#include "gl_bench_main.h"

#include <memory>

#include <opencv2/core.hpp>

#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl/defringer.h"
#include "ve_cv_core/opengl/hdrconversionengine.h"
#include "ve_cv_core/opengl/lensshadingengine.h"
#include "ve_cv_core/opengl/lensshadingtables.h"
#include "ve_cv_core/opengl/tcacorrectionengine.h"

namespace {

constexpr int kLens = 2880;
// Handed to runGlBenchmarks by main and read by the benchmarks before they create any GL object,
// because a GL call without a current context has no defined result.
bool gHaveContext = false;

cv::Mat noiseImage(int cols, int rows)
{
    // The fixed seed gives the same pixels on every run, so timings stay comparable. The upper
    // bound is exclusive: 256 yields bytes from 0 to 255.
    cv::Mat m(rows, cols, CV_8UC4);
    cv::RNG rng(7);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

velmor::Texture texture(const cv::Mat& img)
{
    // A failed upload is not reported here. The caller gets a default-constructed texture and
    // carries on to the draw call.
    velmor::Texture t;
    if (!t.initFromMat(img))
        t = velmor::Texture();
    return t;
}

velmor::FrameBuffer target(int cols, int rows)
{
    velmor::FrameBuffer fb;
    if (!fb.init(GL_TEXTURE_2D, cols, rows, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR))
        fb = velmor::FrameBuffer();
    return fb;
}

velmor::opencv::Camera lens()
{
    // The principal point sits at the image centre, 2880 / 2.0 = 1440 on both axes, with an equal
    // focal length of 900 on both. Fields not named here keep the defaults of Camera.
    velmor::opencv::Camera c;
    c.width = c.height = kLens;
    c.cx = c.cy = kLens / 2.0;
    c.fx = c.fy = 900;
    return c;
}

// One full pass per iteration, finished before the clock is read.
template <typename Draw> void runPasses(benchmark::State& state, Draw&& draw)
{
    if (!gHaveContext) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    for (auto _ : state) {
        // A draw that returns false ends the run with an error, so a pass that did nothing is not
        // recorded as a very fast one.
        if (!draw()) {
            state.SkipWithError("the pass refused to draw");
            return;
        }
        // GL calls may return while the work is still queued. Without this wait the loop would
        // measure how fast commands are submitted, not how long the pass takes.
        glFinish();
    }
}

void BM_LensShading(benchmark::State& state)
{
    // With no context, runPasses reports the error and returns before it calls its argument, so
    // this lambda never runs. Leaving here also keeps the engine and textures below from being
    // made.
    if (!gHaveContext)
        return runPasses(state, [] { return false; });
    velmor::LensShadingEngine engine("lens0");
    // A uniform map: each of the 200 x 200 cells holds 1.2 in all three channels.
    cv::Mat map(200, 200, CV_32FC3, cv::Scalar::all(1.2));
    if (!engine.initGeometry(map, velmor::defaultInverseGammaTable(), velmor::defaultGammaTable()))
        return state.SkipWithError("no program");
    velmor::Texture src = texture(noiseImage(kLens, kLens));
    velmor::FrameBuffer out = target(kLens, kLens);
    // The noise image, its upload and the target are made before this call, so the loop times the
    // draw alone.
    runPasses(state, [&] { return engine.drawGeometry(src, out, lens(), true, true, 1.0f); });
}
// Wall time is used because work done by the GPU, or by a software renderer's own threads, does
// not show in this thread's CPU time.
BENCHMARK(BM_LensShading)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChromaticAberration(benchmark::State& state)
{
    if (!gHaveContext)
        return runPasses(state, [] { return false; });
    velmor::TCACorrectionEngine engine("tca");
    if (!engine.initGeometry())
        return state.SkipWithError("no program");
    velmor::Texture src = texture(noiseImage(kLens, kLens));
    velmor::FrameBuffer out = target(kLens, kLens);
    runPasses(
        state, [&] { return engine.drawGeometry(src, out, lens(), velmor::TCACorrectionEngine::LENS_TYPE_KESTRA); });
}
BENCHMARK(BM_ChromaticAberration)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Defringe(benchmark::State& state)
{
    if (!gHaveContext)
        return runPasses(state, [] { return false; });
    velmor::Defringer defringer;
    if (!defringer.init(kLens, kLens))
        return state.SkipWithError("no programs");
    velmor::Texture src = texture(noiseImage(kLens, kLens));
    velmor::FrameBuffer out = target(kLens, kLens);
    runPasses(state, [&] { return defringer.defringeGL(src, out); });
}
BENCHMARK(BM_Defringe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HlgToSdr(benchmark::State& state)
{
    if (!gHaveContext)
        return runPasses(state, [] { return false; });
    velmor::HdrConversionEngine engine("HdrConversionEngine");
    if (!engine.initGeometry(false))
        return state.SkipWithError("no program");
    // Two lens widths side by side: 2 x 2880 = 5760 columns by 2880 rows.
    velmor::Texture src = texture(noiseImage(2 * kLens, kLens));
    velmor::FrameBuffer out = target(2 * kLens, kLens);
    runPasses(state,
        [&] { return engine.drawGeometry(src, out, velmor::HdrConversionEngine::HDR_CONVERSION_HLG_TO_SDR, 125.0f); });
}
BENCHMARK(BM_HlgToSdr)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runGlBenchmarks(argc, argv, gHaveContext);
}
