// Throughput of the GL layer on a 1920x960 frame: uploads (8-bit, half
// float), read-backs (direct, through a pack buffer, packed 10-bit) and a
// full-frame draw per sampling filter of the shader library.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <benchmark/benchmark.h>

#include "gl_bench_main.h"

#include <memory>

#include <opencv2/core.hpp>

#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/meshengine.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

namespace {

constexpr int kWidth = 1920, kHeight = 960;

// The context main() makes current for every benchmark.
bool gHaveContext = false;
// Makes no context; it only reports the flag that main hands to runGlBenchmarks.
bool ensureContext()
{
    return gHaveContext;
}

cv::Mat frame(int type)
{
    cv::Mat m(kHeight, kWidth, type);
    // The upper bound is exclusive: float frames get values from 0 up to but not including 1, byte
    // frames 0 to 254.
    cv::randu(m, 0, CV_MAT_DEPTH(type) == CV_32F ? 1 : 255);
    return m;
}

void BM_UploadRgba8(benchmark::State& state)
{
    if (!ensureContext())
        return state.SkipWithError("no OpenGL context");
    const cv::Mat img = frame(CV_8UC4);
    velmor::Texture t;
    // The texture is created from the image before the loop, so the iterations time setData on an
    // existing texture.
    if (!t.initFromMat(img))
        return state.SkipWithError("texture");
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.setData(img));
        // Waits until the upload is done; otherwise the time could cover little more than handing
        // the data to the driver.
        glFinish();
    }
    state.SetBytesProcessed(state.iterations() * img.total() * img.elemSize());
}
BENCHMARK(BM_UploadRgba8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadHalfFloat(benchmark::State& state)
{
    if (!ensureContext())
        return state.SkipWithError("no OpenGL context");
    const cv::Mat img = frame(CV_32FC4);
    velmor::Texture t;
    for (auto _ : state) {
        // Unlike the 8-bit case there is no set-up before the loop, so whatever this call does to
        // prepare the texture is timed along with the upload.
        benchmark::DoNotOptimize(t.initFromMatHalfFloat(img));
        glFinish();
    }
    // Counts the 32-bit float source, 16 bytes per pixel or 29,491,200 bytes a frame, not the
    // smaller half-float texels. Keep this in mind when comparing with the RGBA8 rate.
    state.SetBytesProcessed(state.iterations() * img.total() * img.elemSize());
}
BENCHMARK(BM_UploadHalfFloat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBack(benchmark::State& state)
{
    if (!ensureContext())
        return state.SkipWithError("no OpenGL context");
    // The argument picks the path: 0 reads RGBA8 directly, 1 reads RGBA8 through a pack buffer, 2
    // reads a 10-bit target directly. Three 10-bit channels and 2 bits of alpha fill 32 bits, so
    // all three cases move 4 bytes per pixel and the byte count below fits each of them.
    const bool packed10 = state.range(0) == 2;
    velmor::FrameBuffer fb;
    const bool ok = packed10
        ? fb.init(GL_TEXTURE_2D, kWidth, kHeight, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV,
            GL_CLAMP_TO_EDGE, GL_NEAREST)
        : fb.init(GL_TEXTURE_2D, kWidth, kHeight, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST);
    if (!ok)
        return state.SkipWithError("framebuffer");
    velmor::PixelBufferObject pbo;
    // Only case 1 initialises the buffer. It needs 1920 x 960 x 4 = 7,372,800 bytes, one whole
    // frame.
    if (state.range(0) == 1 && !pbo.init(velmor::PixelBufferObject::Type::Pack, uint64_t(kWidth) * kHeight * 4))
        return state.SkipWithError("pack buffer");
    for (auto _ : state) {
        cv::Mat out = state.range(0) == 1 ? fb.getData(pbo) : fb.getData();
        benchmark::DoNotOptimize(out.data);
    }
    pbo.destroy();
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
    state.SetLabel(state.range(0) == 0 ? "direct" : state.range(0) == 1 ? "pack buffer" : "packed 10-bit");
}
BENCHMARK(BM_ReadBack)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// One full-frame pass sampling a frame-sized texture with each filter.
void BM_DrawWithFilter(benchmark::State& state)
{
    if (!ensureContext())
        return state.SkipWithError("no OpenGL context");
    const int interpolation = static_cast<int>(state.range(0));
    namespace glsl = velmor::glsl;
    // GLSL needs names declared before use, so the library pieces come ahead of main(). Both
    // filter sources are included whatever the argument; fetchVariant alone depends on it and
    // selects the filter behind fetchTexture.
    const std::string fragment = std::string(glsl::kHeader) + glsl::kBicubicFilter + glsl::kAreaFilter
        + glsl::fetchVariant(interpolation, 0) + glsl::kSamplerTexture0Float + glsl::kBodyPrecision
        + "in vec2 TexCoord;\nout vec4 color;\n"
          "void main() { color = fetchTexture(texture0, calcTextCoord(TexCoord, 0)); }\n";
    velmor::MeshEngine engine("bench");
    if (!engine.initGeometry(velmor::makeQuadMesh(), std::string(), fragment))
        return state.SkipWithError("program");
    velmor::Texture source;
    velmor::FrameBuffer target;
    if (!source.initFromMat(frame(CV_8UC4))
        || !target.init(
            GL_TEXTURE_2D, kWidth, kHeight, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST))
        return state.SkipWithError("inputs");
    // Uniforms are set on the program in use, hence the bind. Their values stay with the program
    // object, so setting them once before the loop serves every draw and keeps this cost out of
    // the timing.
    engine.shaderProgram.bind();
    velmor::setTextureMatrices(engine.shaderProgram, source);
    engine.shaderProgram.setUniformValue("area_x_scale_int", 4);
    engine.shaderProgram.setUniformValue("area_y_scale_int", 4);
    engine.shaderProgram.release();
    for (auto _ : state) {
        engine.drawGeometry(source, target);
        glFinish();
    }
    // Items are pixels here, 1,843,200 per pass, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    state.SetLabel(interpolation == 0 ? "hardware" : interpolation == 1 ? "bicubic" : "area");
}
BENCHMARK(BM_DrawWithFilter)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runGlBenchmarks(argc, argv, gHaveContext);
}
