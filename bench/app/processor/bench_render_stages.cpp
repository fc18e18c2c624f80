// Per-frame time of the render worker's stages at 3840x1920: upload of an
// I420 frame, the lens split, the lens corrections, post-processing (the
// output copy, log to SDR, HLG to SDR), and the encoder read-back, the last
// side by side with libswscale's RGB to YUV 4:2:0 conversion of the same frame
// (ratio printed at the end). The draws that stand in for the stage before
// (the lens images, the stitched frame) are not timed.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <opencv2/core.hpp>

#include "app/processor/framereadback.h"
#include "app/processor/lenscorrectionpasses.h"
#include "app/processor/lenssplit.h"
#include "app/processor/postprocessor.h"
#include "app/processor/videotexture.h"
#include "app/project/data/renderjob.h"
#include "media_io/ffmpeg/avdata.h"
#ifdef VE_BENCH_FRINGED_PICTURE
#include "stills/stillfixtures.h"
#endif
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Both sides must stay even and kW divisible by four steps of halving as used here: the chroma
// planes take half of each side (1920 x 960) and each lens image half the width at full height
// (1920 x 1920).
constexpr int kW = 3840, kH = 1920;
// Set once in main before the benchmarks run. The GL benchmarks test it first and skip themselves
// without a context, so the libswscale one can still give its figure.
bool haveContext = false;
// Milliseconds per iteration, filled in by the reporter and read by main after the run. Zero means
// not measured, as when a filter leaves that benchmark out.
double encoderMs = 0.0, swscaleMs = 0.0;

// The fixed seed gives the same picture on every run, so timings compare like with like. The upper
// bound is exclusive: samples lie in 16 to 234. Size is given as rows, then columns, the reverse
// of the GL calls' width and height.
cv::Mat noise(int rows, int cols, int type, int seed)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 16, 235);
    return m;
}

// The frame holds only the pixel format and the colour tags, with no pixel buffers of its own; the
// samples are in the three plane matrices, whose sizes have to match YUV 4:2:0.
std::shared_ptr<velmor::ffmpeg::AVData> i420Unit()
{
    auto unit = std::make_shared<velmor::ffmpeg::AVData>();
    unit->frame = av_frame_alloc();
    unit->frame->format = AV_PIX_FMT_YUV420P;
    unit->frame->color_range = AVCOL_RANGE_MPEG;
    unit->frame->colorspace = AVCOL_SPC_BT709;
    unit->planeY = noise(kH, kW, CV_8UC1, 1);
    unit->planeU = noise(kH / 2, kW / 2, CV_8UC1, 2);
    unit->planeV = noise(kH / 2, kW / 2, CV_8UC1, 3);
    return unit;
}

void Upload(benchmark::State& state)
{
    if (!haveContext) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    VideoTexture texture;
    if (!texture.initFramebuffer(kW, kH, false, true, false, false, velmor::Texture::IOType::Default, false)) {
        state.SkipWithError("no source texture");
        return;
    }
    // Made once, outside the loop, so that filling 11 million bytes with noise is not timed.
    const auto unit = i420Unit();
    for (auto _ : state) {
        texture.initFromAVData(unit);
        // GL calls may return before the GPU has done the work. Without this wait the loop would
        // time little more than the queuing of commands.
        glFinish();
    }
}
BENCHMARK(Upload)->Unit(benchmark::kMillisecond);

void Split(benchmark::State& state)
{
    if (!haveContext) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    velmor::FrameBuffer frame;
    velmor::RingFrameBuffer ring;
    velmor::RawEngine raw("raw");
    if (!frame.initFromMat(noise(kH, kW, CV_8UC3, 4)) || !raw.initGeometry()
        || !ring.init(3, GL_TEXTURE_2D, kW / 2, kH, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)) {
        state.SkipWithError("no GL objects");
        return;
    }
    // The layout is worked out once, since it is the same for each iteration; only the drawing is
    // timed.
    const auto draws = lensSplitLayout(false, 1, 1, 2, 1, false, false);
    for (auto _ : state) {
        drawLensSplit(raw, { frame.texture() }, ring, draws);
        glFinish();
    }
}
BENCHMARK(Split)->Unit(benchmark::kMillisecond);

// Lens shading (arg 0) or defringing of both lens images: arg 1 on noise, the
// worst case (every pixel a coloured edge pixel, so each one visits its 34
// samples), arg 2 on a photo-like picture with purple fringes beside highlights.
void Corrections(benchmark::State& state)
{
    if (!haveContext) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const int lw = kW / 2, lh = kH;
    velmor::FrameBuffer frame;
    velmor::RingFrameBuffer ring;
    velmor::RawEngine raw("raw");
    LensCorrector corrector;
    RenderConfig config;
    SourceInfo& info = config.source_info;
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.lens_width = lw;
    info.lens_height = lh;
    info.metadata = QSharedPointer<velmor::OrvaneMetadata>::create();
    info.metadata->rig.num_cams = 2;
    info.metadata->rig.cams.resize(2);
    // Both cameras get the lens image's own size and a centre in its middle: 960, 960 for a 1920 x
    // 1920 lens.
    for (auto& c : info.metadata->rig.cams) {
        c.width = lw;
        c.height = lh;
        c.cx = lw / 2.0;
        c.cy = lh / 2.0;
    }
#ifdef VE_BENCH_FRINGED_PICTURE
    const cv::Mat lens = state.range(0) == 2 ? vetest::fringedPicture(lw, lh, CV_8U) : noise(lh, lw, CV_8UC3, 6);
#else
    if (state.range(0) == 2) {
        state.SkipWithError("the photo-like picture comes with the tests' still fixtures (tests not built)");
        return;
    }
    const cv::Mat lens = noise(lh, lw, CV_8UC3, 6);
#endif
    if (!frame.initFromMat(lens) || !raw.initGeometry() || !corrector.init()
        || !corrector.prepareItem(info, lw, lh)
        || !ring.init(3, GL_TEXTURE_2D, lw, lh, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)) {
        state.SkipWithError("no GL objects");
        return;
    }
    // One correction is on per run: arg 0 gives lsc_mode 1 with defringing off, args 1 and 2 give
    // lsc_mode 0 with defringing on. Their times therefore never mix.
    config.lsc_mode = state.range(0) == 0 ? 1 : 0;
    config.defringe_on = state.range(0) >= 1;
    for (auto _ : state) {
        // Both lens images are drawn afresh each time, so a run starts from the same input
        // whatever the one before left in the ring.
        state.PauseTiming();
        const bool drawn = raw.drawGeometry(frame.texture(), ring.getFrameBufferToRender(0))
            && raw.drawGeometry(frame.texture(), ring.getFrameBufferToRender(1));
        glFinish();
        state.ResumeTiming();
        if (!drawn) {
            state.SkipWithError("lens images not drawn");
            break;
        }
        corrector.run(config, ring, 2, LensCorrectionState());
        glFinish();
    }
}
BENCHMARK(Corrections)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void PostProcess(benchmark::State& state)
{
    if (!haveContext) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    velmor::FrameBuffer frame, output;
    velmor::RingFrameBuffer ring;
    velmor::RawEngine raw("raw");
    PostProcessor post;
    if (!frame.initFromMat(noise(kH, kW, CV_8UC3, 5)) || !raw.initGeometry() || !post.init()
        || !ring.init(2, GL_TEXTURE_2D, kW, kH, GL_RGB16F, GL_BGR, GL_HALF_FLOAT, GL_CLAMP_TO_EDGE, GL_LINEAR)
        || !output.init(GL_TEXTURE_2D, kW, kH, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)) {
        state.SkipWithError("no GL objects");
        return;
    }
    RenderJob job;
    job.jobType = RenderJob::JOB_EXPORT;
    // 0 standard (the output copy), 1 log to SDR (log to HLG, HLG to SDR, copy), 2 HLG to SDR (and copy).
    job.renderConfig.source_info.color_profile = int(state.range(0));
    job.renderConfig.dst_width = kW;
    job.renderConfig.dst_height = kH;
    for (auto _ : state) {
        state.PauseTiming();
        const bool drawn = raw.drawGeometry(frame.texture(), ring.getFrameBufferToRender(0));
        // Finishes the untimed draw, so that the timed part holds the post-processing alone.
        glFinish();
        state.ResumeTiming();
        if (!drawn) {
            state.SkipWithError("stitched frame not drawn");
            break;
        }
        post.run(job, ring, output, false);
        glFinish();
    }
}
BENCHMARK(PostProcess)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void EncoderReadbackI420(benchmark::State& state)
{
    if (!haveContext) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    velmor::FrameBuffer frame;
    EncoderReadback readback;
    if (!frame.initFromMat(noise(kH, kW, CV_8UC3, 6)) || !readback.init(EncoderReadback::LAYOUT_I420, kW, kH, false)) {
        state.SkipWithError("no GL objects");
        return;
    }
    cv::Mat image;
    for (auto _ : state) {
        if (!readback.read(frame, true, image))
            break;
    }
}
BENCHMARK(EncoderReadbackI420)->Unit(benchmark::kMillisecond);

// Needs no GL context, as it runs on the CPU.
void SwscaleRgbToI420(benchmark::State& state)
{
    const cv::Mat rgb = noise(kH, kW, CV_8UC3, 7);
    // One block holds all three planes, hence 3/2 of the height: 2880 rows of 3840 bytes.
    cv::Mat yuv(kH * 3 / 2, kW, CV_8UC1);
    // Input and output have the same size, so the picture is not scaled: the time is that of the
    // format conversion and the chroma reduction.
    SwsContext* c
        = sws_getContext(kW, kH, AV_PIX_FMT_BGR24, kW, kH, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    if (!c) {
        state.SkipWithError("no swscale context");
        return;
    }
    const uint8_t* src[4] = { rgb.data };
    const int srcStride[4] = { int(rgb.step[0]) };
    // Y starts at 0, U at 3840 * 1920 = 7372800 and V a quarter of that further on, at 9216000; V
    // ends at 11059200, the end of the block. This needs the matrix to have no padding between
    // rows, which holds for one that allocates its own memory.
    uint8_t* dst[4] = { yuv.data, yuv.data + kW * kH, yuv.data + kW * kH + kW * kH / 4 };
    const int dstStride[4] = { kW, kW / 2, kW / 2 };
    for (auto _ : state)
        sws_scale(c, src, srcStride, 0, kH, dst, dstStride);
    sws_freeContext(c);
}
BENCHMARK(SwscaleRgbToI420)->Unit(benchmark::kMillisecond);

// Collects the two read-back timings to print their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Picks the two figures out on their way to the console; the call to the base class at the end
    // still prints the usual table.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            // Wall time, which includes waiting for the GPU, in the unit the benchmark was
            // registered with. Both benchmarks have to keep the same unit for the ratio to hold.
            const double ms = r.GetAdjustedRealTime();
            if (r.benchmark_name().find("EncoderReadbackI420") != std::string::npos)
                encoderMs = ms;
            else if (r.benchmark_name().find("SwscaleRgbToI420") != std::string::npos)
                swscaleMs = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Qt needs the application object before the surface and the context are made.
    QGuiApplication app(argc, argv);
    QSurfaceFormat format;
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(3, 3);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    // A failure here does not end the program; it only leaves the flag false. The context is made
    // current on this thread, where the benchmarks run too.
    haveContext = context.create() && context.makeCurrent(&surface);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Prints only when both were measured, which also rules out a division by zero. Above 1 the
    // GPU path is the faster: 4 ms against 12 ms gives 3.00.
    if (encoderMs > 0.0 && swscaleMs > 0.0)
        std::printf("encoder read-back (GPU RGB -> I420 + read) %.2f ms, libswscale RGB -> I420 %.2f ms, ratio "
                    "swscale/GPU %.2f\n",
            encoderMs, swscaleMs, swscaleMs / encoderMs);
    // The benchmarks' GL objects are local to their functions, so they were destroyed while the
    // context was still current.
    context.doneCurrent();
    return 0;
}
