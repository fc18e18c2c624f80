// YUV/RGB conversion of 3840x1920 frames: the GPU engines against libswscale
// (and FFmpeg's v210 encoder) on the same frames.
//   decode: I420 planes uploaded through unpack pixel buffers and converted to RGB;
//   encode: an RGB frame on the GPU converted to I420, NV12 or v210 and read back
//           through a pack pixel buffer.
// After the runs, one line per conversion prints both frame rates and the ratio
// GPU / CPU (above 1: the GPU path is faster).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <benchmark/benchmark.h>

#include "gl_bench_main.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl/cvtcolorengine.h"
#include "ve_cv_core/opengl/cvtcolorproresengine.h"

namespace {

constexpr int kWidth = 3840, kHeight = 1920;
bool gHaveContext = false;

// Seconds per frame of each run, by name, for the ratio lines.
std::map<std::string, double>& timings()
{
    // Built on the first call and kept until exit, so the benchmarks that write it and
    // printRatios, which reads it, share one map.
    static std::map<std::string, double> t;
    return t;
}

// Runs the whole benchmark loop under a clock of its own, so the seconds per frame can be kept for
// printRatios. The library may call a benchmark several times with different iteration counts;
// each call overwrites the entry, so the last run's mean stays. The name must end in " gpu" or "
// cpu" and match the text printRatios looks up.
template <typename F> void timed(benchmark::State& state, const std::string& name, F&& body)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The test avoids a division by zero and leaves the map without an entry if nothing ran.
    // Example: 50 iterations in 0.4 s store 0.008.
    if (state.iterations() > 0)
        timings()[name] = seconds / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

cv::Mat plane(int rows, int cols, int type, unsigned seed)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    // The upper bound is exclusive, so samples run from 16 to 234. The seed passed by the caller
    // makes a plane repeatable, and the GPU and CPU decoders get equal planes by using the same
    // seeds 1, 2 and 3.
    rng.fill(m, cv::RNG::UNIFORM, 16, 235);
    return m;
}

// Both depths show the same picture, made once and shared by the encoders. The 16-bit frame is
// derived from the 8-bit one, so `eight` has to be declared first.
const cv::Mat& rgbFrame(bool deep)
{
    static const cv::Mat eight = plane(kHeight, kWidth, CV_8UC3, 3);
    static const cv::Mat sixteen = [] {
        cv::Mat m;
        // 257 stretches 8 bits over the full 16-bit range: 255 x 257 = 65535 and 0 stays 0.
        eight.convertTo(m, CV_16U, 257.0);
        return m;
    }();
    return deep ? sixteen : eight;
}

// Makes a converter between two pixel formats at one fixed size, so no scaling is involved. The
// caller owns the result and frees it with sws_freeContext; null means the initialisation failed.
// The options, the thread count among them, have to be set before sws_init_context, which builds
// the context from them.
SwsContext* swsContext(AVPixelFormat src, AVPixelFormat dst)
{
    SwsContext* c = sws_alloc_context();
    av_opt_set_int(c, "srcw", kWidth, 0);
    av_opt_set_int(c, "srch", kHeight, 0);
    av_opt_set_int(c, "src_format", src, 0);
    av_opt_set_int(c, "dstw", kWidth, 0);
    av_opt_set_int(c, "dsth", kHeight, 0);
    av_opt_set_int(c, "dst_format", dst, 0);
    av_opt_set_int(c, "sws_flags", SWS_POINT, 0);
    av_opt_set_int(c, "threads", int(std::thread::hardware_concurrency()), 0); // as many as llvmpipe uses
    if (sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    const int* table = sws_getCoefficients(SWS_CS_ITU709);
    // BT.709 coefficients on both sides, matching the BT709 argument of the GPU engines. The 0 and
    // 1 after the tables are the source and destination range flags, then comes brightness 0, and
    // contrast and saturation of 1 << 16, which is 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(c, table, 0, table, 1, 0, 1 << 16, 1 << 16);
    return c;
}

// Uploads a plane into a texture of its size through an unpack pixel buffer.
void uploadThrough(velmor::PixelBufferObject& pbo, velmor::Texture& t, const cv::Mat& m)
{
    // The buffer has to stay bound until glTexSubImage2D has been called. While it is bound, the
    // null pointer passed there means offset 0 in the buffer; with no buffer bound it would be a
    // null client pointer and no pixels would be sent.
    pbo.bind();
    if (void* p = pbo.map()) {
        // One memcpy is enough only if the rows lie back to back, as they do in a freshly
        // allocated Mat from plane(). The buffer must hold at least this much: 3840 x 1920 =
        // 7,372,800 bytes for luma.
        std::memcpy(p, m.data, m.total() * m.elemSize());
        // GL may not read from the buffer while it is mapped, so this comes before the texture
        // upload.
        pbo.unmap();
    }
    t.bind();
    // The copied rows have no padding. GL assumes rows aligned to 4 bytes by default, which would
    // skew a plane whose row length is not a multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m.cols, m.rows, t.format(), t.type(), nullptr);
    t.markWritten();
    // Left bound, this buffer would turn the pointer of a later upload from client memory into an
    // offset.
    pbo.release();
}

void BM_DecodeI420_Gpu(benchmark::State& state)
{
    if (!gHaveContext)
        return state.SkipWithError("no OpenGL context");
    // 4:2:0 sampling: each chroma plane is 1920 x 960, a quarter of the luma samples.
    const cv::Mat y = plane(kHeight, kWidth, CV_8UC1, 1), u = plane(kHeight / 2, kWidth / 2, CV_8UC1, 2),
                  v = plane(kHeight / 2, kWidth / 2, CV_8UC1, 3);
    velmor::Texture ty, tu, tv;
    velmor::PixelBufferObject py, pu, pv;
    velmor::FrameBuffer out;
    velmor::CvtColorEngine engine("cvtcolor");
    // The chain stops at the first failure. total() counts elements, which equals bytes here
    // because the planes hold one byte per sample.
    if (!ty.initFromMat(y) || !tu.initFromMat(u) || !tv.initFromMat(v)
        || !py.init(velmor::PixelBufferObject::Type::Unpack, y.total())
        || !pu.init(velmor::PixelBufferObject::Type::Unpack, u.total())
        || !pv.init(velmor::PixelBufferObject::Type::Unpack, v.total())
        || !out.init(GL_TEXTURE_2D, kWidth, kHeight, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)
        || !engine.initGeometry(velmor::CvtColorEngine::PlanarToRGB))
        return state.SkipWithError("set-up");
    // The measured frame covers all three plane uploads and the draw. glFinish closes it, so
    // queued work is not carried over into the next frame or past the end of the clock.
    timed(state, "I420 -> RGB gpu", [&] {
        uploadThrough(py, ty, y);
        uploadThrough(pu, tu, u);
        uploadThrough(pv, tv, v);
        benchmark::DoNotOptimize(engine.drawGeometry(ty, tu, tv, out, 1.0f, false, velmor::CvtColorEngine::BT709));
        glFinish();
    });
    py.destroy();
    pu.destroy();
    pv.destroy();
}
BENCHMARK(BM_DecodeI420_Gpu)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeI420_Swscale(benchmark::State& state)
{
    const cv::Mat y = plane(kHeight, kWidth, CV_8UC1, 1), u = plane(kHeight / 2, kWidth / 2, CV_8UC1, 2),
                  v = plane(kHeight / 2, kWidth / 2, CV_8UC1, 3);
    cv::Mat rgb(kHeight, kWidth, CV_8UC3);
    SwsContext* c = swsContext(AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24);
    if (!c)
        return state.SkipWithError("swscale");
    const uint8_t* src[4] = { y.data, u.data, v.data };
    // Strides are in bytes, which is what step[0] gives. The entries not listed are zero, as the
    // format has three planes.
    const int srcStride[4] = { int(y.step[0]), int(u.step[0]), int(v.step[0]) };
    uint8_t* dst[4] = { rgb.data };
    const int dstStride[4] = { int(rgb.step[0]) };
    timed(state, "I420 -> RGB cpu",
        [&] { benchmark::DoNotOptimize(sws_scale(c, src, srcStride, 0, kHeight, dst, dstStride)); });
    sws_freeContext(c);
}
BENCHMARK(BM_DecodeI420_Swscale)->Unit(benchmark::kMillisecond)->UseRealTime();

// 0 I420, 1 NV12, 2 v210.
const char* const kLayouts[] = { "I420", "NV12", "v210" };

void BM_Encode_Gpu(benchmark::State& state)
{
    if (!gHaveContext)
        return state.SkipWithError("no OpenGL context");
    const int layout = int(state.range(0));
    const bool v210 = layout == 2;
    cv::Mat bgr;
    // A deep copy, so the static frame shared with the CPU benchmark is left alone. For v210 it is
    // the 16-bit frame.
    cv::Mat(rgbFrame(v210)).copyTo(bgr);
    velmor::Texture source;
    velmor::FrameBuffer packed;
    velmor::PixelBufferObject pbo;
    velmor::CvtColorEngine yuv("cvtcolor");
    velmor::CvtColorProResEngine prores("cvtcolor");
    bool ok = source.initFromMat(bgr);
    if (v210) {
        // initTarget picks the size of the packed target, so the buffer size is taken from
        // packed.width() and not from kWidth, at 4 bytes per packed pixel.
        ok = ok
            && velmor::CvtColorProResEngine::initTarget(
                packed, velmor::CvtColorProResEngine::ProResPack10, kWidth, kHeight, false)
            && prores.initGeometry(velmor::CvtColorProResEngine::ProResPack10)
            && pbo.init(velmor::PixelBufferObject::Type::Pack, uint64_t(packed.width()) * kHeight * 4);
    } else {
        // Four samples per pixel, as the render worker draws the encoder's frame.
        const auto mode = layout == 0 ? velmor::CvtColorEngine::RGBToI420 : velmor::CvtColorEngine::RGBToNV12;
        int pw = 0, ph = 0;
        // The answer decides the target: true uses RGBA texels at the size returned in pw and ph,
        // false uses one byte per texel at 3840 x 2880. In both cases the buffer is sized for 3840
        // x 1920 x 3 / 2 = 11,059,200 bytes, full luma plus two quarter-size chroma planes.
        const bool four = velmor::CvtColorEngine::packedTargetSize(mode, kWidth, kHeight, pw, ph);
        ok = ok
            && (four ? packed.init(
                    GL_TEXTURE_2D, pw, ph, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST)
                     : packed.init(GL_TEXTURE_2D, kWidth, kHeight * 3 / 2, GL_R8, GL_RED, GL_UNSIGNED_BYTE,
                         GL_CLAMP_TO_EDGE, GL_NEAREST))
            && yuv.initGeometry(mode)
            && pbo.init(velmor::PixelBufferObject::Type::Pack, uint64_t(kWidth) * kHeight * 3 / 2);
    }
    if (!ok)
        return state.SkipWithError("set-up");
    // Read into one frame kept across iterations, as the render worker reads
    // into frames it takes back from its pool (the CPU side writes into planes
    // made once as well).
    cv::Mat out;
    timed(state, std::string("RGB -> ") + kLayouts[layout] + " gpu", [&] {
        if (v210)
            benchmark::DoNotOptimize(prores.drawGeometry(source, packed, packed.width(), kHeight));
        else
            benchmark::DoNotOptimize(yuv.drawGeometry(source, packed, 1.0f, false, velmor::CvtColorEngine::BT709));
        // The read-back is part of the measured frame, since the CPU path also ends with its
        // result in main memory. DoNotOptimize keeps the compiler from dropping results nobody
        // reads.
        benchmark::DoNotOptimize(packed.getData(pbo, out));
        benchmark::DoNotOptimize(out.data);
    });
    pbo.destroy();
    state.SetLabel(kLayouts[layout]);
}
BENCHMARK(BM_Encode_Gpu)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Encode_Cpu(benchmark::State& state)
{
    const int layout = int(state.range(0));
    const bool v210 = layout == 2;
    const cv::Mat& rgb = rgbFrame(v210);
    // FFmpeg's v210 encoder takes planar 10-bit 4:2:2, so layout 2 converts to that first and is
    // packed in a second step.
    const AVPixelFormat dstFormat = layout == 0 ? AV_PIX_FMT_YUV420P
        : layout == 1                           ? AV_PIX_FMT_NV12
                                                : AV_PIX_FMT_YUV422P10LE;
    SwsContext* c = swsContext(v210 ? AV_PIX_FMT_RGB48LE : AV_PIX_FMT_RGB24, dstFormat);
    if (!c)
        return state.SkipWithError("swscale");
    cv::Mat yPlane(kHeight, kWidth, v210 ? CV_16UC1 : CV_8UC1);
    const int chromaRows = v210 ? kHeight : kHeight / 2;
    // Chroma size per layout: I420 has two planes of 1920 x 960; NV12 has U and V interleaved in
    // uPlane at 3840 x 960 and does not use vPlane; the v210 input has two planes of 1920 x 1920
    // with 16-bit samples, since 4:2:2 keeps every chroma row.
    cv::Mat uPlane(chromaRows, layout == 1 ? kWidth : kWidth / 2, yPlane.type()),
        vPlane(chromaRows, kWidth / 2, yPlane.type());
    const uint8_t* src[4] = { rgb.data };
    const int srcStride[4] = { int(rgb.step[0]) };
    uint8_t* dst[4] = { yPlane.data, uPlane.data, vPlane.data };
    const int dstStride[4] = { int(yPlane.step[0]), int(uPlane.step[0]), int(vPlane.step[0]) };
    // FFmpeg's own v210 packer after the conversion.
    AVCodecContext* enc = nullptr;
    // These pointers stay null for I420 and NV12. The av free functions at the end accept a
    // pointer to null, so the clean-up needs no branch.
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    if (v210) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_V210);
        enc = avcodec_alloc_context3(codec);
        enc->width = kWidth;
        enc->height = kHeight;
        enc->pix_fmt = AV_PIX_FMT_YUV422P10LE;
        // avcodec_open2 rejects a video encoder without a valid time base.
        enc->time_base = { 1, 30 };
        if (avcodec_open2(enc, codec, nullptr) < 0) {
            avcodec_free_context(&enc);
            sws_freeContext(c);
            return state.SkipWithError("v210 encoder");
        }
        frame = av_frame_alloc();
        frame->width = kWidth;
        frame->height = kHeight;
        frame->format = AV_PIX_FMT_YUV422P10LE;
        for (int i = 0; i < 3; ++i) {
            // The frame borrows the Mat planes and does not own them, so av_frame_free leaves the
            // pixels alone and the Mats must outlive the encoding. Each sws_scale writes new
            // samples to the same addresses, so the frame is set up once.
            frame->data[i] = dst[i];
            frame->linesize[i] = dstStride[i];
        }
        pkt = av_packet_alloc();
    }
    timed(state, std::string("RGB -> ") + kLayouts[layout] + " cpu", [&] {
        benchmark::DoNotOptimize(sws_scale(c, src, srcStride, 0, kHeight, dst, dstStride));
        // Testing v210 first keeps the other layouts from passing a null encoder. v210 codes each
        // picture by itself, so one frame sent gives one packet, whose data is released before the
        // next round.
        if (v210 && avcodec_send_frame(enc, frame) == 0 && avcodec_receive_packet(enc, pkt) == 0)
            av_packet_unref(pkt);
    });
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    sws_freeContext(c);
    state.SetLabel(kLayouts[layout]);
}
BENCHMARK(BM_Encode_Cpu)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void printRatios()
{
    std::printf("\n%-16s %12s %12s %8s\n", "conversion", "gpu fps", "cpu fps", "gpu/cpu");
    for (const std::string what : { "I420 -> RGB", "RGB -> I420", "RGB -> NV12", "RGB -> v210" }) {
        // find() is used because operator[] would insert a zero entry for a missing name. A
        // conversion whose GPU or CPU run was skipped or filtered out gets no line.
        const auto g = timings().find(what + " gpu"), c = timings().find(what + " cpu");
        if (g == timings().end() || c == timings().end() || g->second <= 0 || c->second <= 0)
            continue;
        // The map holds seconds per frame, so the ratio of frame rates is CPU time over GPU time.
        // With 0.004 s on the GPU and 0.010 s on the CPU the line shows 250.0, 100.0 and 2.50.
        std::printf(
            "%-16s %12.1f %12.1f %8.2f\n", what.c_str(), 1.0 / g->second, 1.0 / c->second, c->second / g->second);
    }
}

} // namespace

int main(int argc, char** argv)
{
    return runGlBenchmarks(argc, argv, gHaveContext, printRatios);
}
