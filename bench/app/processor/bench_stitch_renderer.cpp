// The dual-fisheye stitch renderer of the render worker at 3840x1920 from two
// 1920x1920 lenses, per frame, with the seam flow off and on (on: the overlap
// slices, their gradients, the flow worker's answer waited for, its upload
// and the flow-aligned stitch of every export frame), side by side with
// FFmpeg's v360 filter turning the same side-by-side frames into an
// equirectangular picture:
//   ffmpeg -f rawvideo -pix_fmt yuv420p -s 3840x1920 -i frames.yuv
//          -vf v360=input=dfisheye:output=e:ih_fov=200:iv_fov=200 -f null -
// The ratio printed is ours / v360 in frames per second. Ours starts from the
// lens images on the GPU (upload and read-back are the render stage
// benchmark's); v360 includes reading the raw frames.
// First: it asks for the GL prototypes before any Qt header pulls in GL.
#include "../../ve_cv_core/i420_pipeline.h"

#include <QGuiApplication>
#include <QThread>

#include <cmath>

#include "app/processor/layoutrenderers.h"
#include "app/processor/renderworker.h"
#include "app/project/data/renderjob.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

namespace {

constexpr int kW = 3840, kH = 1920, kLens = 1920;
constexpr int kRawFrames = 3;
constexpr int kFrames = 20;

velmor::opencv::Rig idealRig()
{
    velmor::opencv::Rig rig;
    for (int k = 0; k < 2; ++k) {
        velmor::opencv::Camera c;
        c.width = kLens;
        c.height = kLens;
        c.fov = 200;
        const double f = kLens / 2.0 / (100.0 * M_PI / 180.0);
        c.set_KD(cv::Matx33d(f, 0, kLens / 2.0, 0, f, kLens / 2.0, 0, 0, 1), cv::Vec4d::all(0), cv::Vec4d::all(0));
        c.set_RT(k == 0 ? cv::Matx33d::eye() : cv::Matx33d(-1, 0, 0, 0, 1, 0, 0, 0, -1), cv::Vec3d(0, 0, 0));
        rig.cams.push_back(c);
    }
    rig.num_cams = 2;
    return rig;
}

RenderJob stitchJob(bool flow)
{
    RenderJob job;
    job.jobType = RenderJob::JOB_EXPORT;
    job.end_idx = kFrames;
    RenderConfig& config = job.renderConfig;
    config.dst_width = kW;
    config.dst_height = kH;
    config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    config.lens_cover_mode = 0;
    config.optical_flow_on = flow;
    SourceInfo& info = config.source_info;
    info.source_index = flow ? 1 : 0;
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.media_kind = SourceInfo::ORVANE_MEDIA_KESTRA_360;
    info.lens_count = 2;
    info.lens_width = kLens;
    info.lens_height = kLens;
    info.source_layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
    info.metadata->type = velmor::ORVANE_TYPE_KESTRA;
    info.metadata->hasRig = true;
    info.metadata->rig = idealRig();
    std::array<float, 360> table;
    table.fill(100.f);
    info.camera_info.fovAngles.assign(2, table);
    return job;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    vebench::OffscreenGl gl;
    if (!gl.begin())
        return 1;
    const vebench::RawFrames raw(kW, kH, kRawFrames, "bench_stitch_renderer");
    if (raw.path.empty())
        return 1;

    // The lens images of each raw frame, as the lens split leaves them.
    std::vector<velmor::RingFrameBuffer> rings(kRawFrames);
    for (int k = 0; k < kRawFrames; ++k) {
        cv::Mat bgr;
        cv::cvtColor(raw.frames[size_t(k)], bgr, cv::COLOR_YUV2BGR_I420);
        if (!rings[size_t(k)].init(3, GL_TEXTURE_2D, kLens, kLens, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE,
                GL_LINEAR_MIPMAP_LINEAR)) {
            std::fprintf(stderr, "lens ring set-up failed\n");
            return 1;
        }
        for (int lens = 0; lens < 2; ++lens) {
            const cv::Mat image = bgr.colRange(lens * kLens, (lens + 1) * kLens).clone();
            rings[size_t(k)].getFrameBufferToRender(lens).setData(image);
        }
    }
    velmor::FrameBuffer out;
    if (!out.init(GL_TEXTURE_2D, kW, kH, GL_RGB16F, GL_BGR, GL_HALF_FLOAT, GL_CLAMP_TO_EDGE, GL_LINEAR)) {
        std::fprintf(stderr, "output set-up failed\n");
        return 1;
    }

    // The worker supplies the colour and flow threads; its own render thread is not started.
    RenderWorker worker;
    std::printf("dual fisheye 2 x %dx%d -> equirectangular %dx%d, %d frames\n", kLens, kLens, kW, kH, kFrames);
    std::printf("%-10s %12s %12s %12s %8s\n", "flow", "ours ms", "ours fps", "v360 fps", "ratio");
    const double v360 = vebench::ffmpegRate(
        raw.path, kW, kH, kRawFrames, kFrames, "v360=input=dfisheye:output=e:ih_fov=200:iv_fov=200:w=3840:h=1920");
    for (bool flow : { false, true }) {
        LayoutRenderers renderers(&worker);
        RenderJob job = stitchJob(flow);
        // One frame to make the engines and the slice buffers.
        job.cur_idx = 0;
        if (!renderers.render(job, rings[0], out)) {
            std::fprintf(stderr, "stitch failed\n");
            return 1;
        }
        const auto t0 = vebench::Clock::now();
        for (int i = 1; i <= kFrames; ++i) {
            job.cur_idx = i;
            renderers.render(job, rings[size_t(i % kRawFrames)], out);
        }
        const double s = vebench::seconds(t0, vebench::Clock::now());
        const double fps = kFrames / s;
        std::printf("%-10s %12.1f %12.2f %12.2f %8.2f\n", flow ? "on" : "off", 1000.0 * s / kFrames, fps, v360,
            v360 > 0 ? fps / v360 : 0.0);
    }
    return 0;
}
