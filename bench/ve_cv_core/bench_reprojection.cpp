// The general reprojection engine against FFmpeg's v360 filter on the same raw
// I420 frames of a 3840x1920 equirectangular panorama:
//   a 1920x1080 planar view (fov 100, ratio 16:9):
//     ffmpeg ... -vf v360=input=e:output=flat:h_fov=100:v_fov=..:w=1920:h=1080
//   the panorama turned (yaw 30, pitch 20, roll 10) at 3840x1920:
//     ffmpeg ... -vf v360=input=e:output=e:yaw=30:pitch=20:roll=10
// Ours per frame: the I420 planes uploaded, YUV to RGB, the reprojection
// (quad mesh), RGB to I420 and the read-back. Frames per second of both and
// the ratio ours / v360, bilinear on both sides; then where our time goes.
// First: it asks for the GL prototypes before any Qt header pulls in GL.
#include "i420_pipeline.h"

#include <QGuiApplication>

#include <cmath>

#include "ve_cv_core/opengl/projectionparams.h"
#include "ve_cv_core/opengl/vrdisplayliveengine.h"
#include "ve_cv_core/opengl/warperengine.h"

namespace {

constexpr int kW = 3840, kH = 1920;
constexpr int kRawFrames = 3;
constexpr int kFrames = 30;

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    vebench::OffscreenGl gl;
    if (!gl.begin())
        return 1;
    const vebench::RawFrames raw(kW, kH, kRawFrames, "bench_reprojection");
    if (raw.path.empty())
        return 1;
    const std::vector<cv::Mat>& frames = raw.frames;
    const std::string& rawPath = raw.path;
    // The planar view's vertical field: fov 100 across the longer side, ratio 16:9.
    const double ratio = 1920.0 / 1080.0;
    const double vFov = 2 * std::atan(std::tan(50 * M_PI / 180) / ratio) * 180 / M_PI;
    // Yaw 30, pitch 20, roll 10 as a world-to-view rotation.
    cv::Matx33d turn;
    velmor::VRDisplayLiveEngine::eulerToRotationMatrix(static_cast<float>(10 * M_PI / 180),
        static_cast<float>(20 * M_PI / 180), static_cast<float>(30 * M_PI / 180), turn);
    const struct {
        const char* name;
        int projection, width, height;
        std::string v360;
    } cases[] = {
        { "planar view", 1, 1920, 1080,
            "v360=input=e:output=flat:h_fov=100:v_fov=" + std::to_string(vFov) + ":w=1920:h=1080:interp=linear" },
        { "turned panorama", 2, kW, kH,
            "v360=input=e:output=e:yaw=30:pitch=20:roll=10:w=" + std::to_string(kW) + ":h=" + std::to_string(kH)
                + ":interp=linear" },
    };
    std::printf("equirectangular %dx%d -> view, %d frames, I420 in and out, bilinear\n", kW, kH, kFrames);
    std::printf("%-16s %10s %12s %12s %8s\n", "output", "size", "ours fps", "v360 fps", "ratio");
    for (const auto& c : cases) {
        vebench::I420Pipeline pipe;
        velmor::WarperEngine engine("WarperEngine");
        if (!pipe.init(kW, kH, c.width, c.height)
            || !engine.initGeometry(true, static_cast<float>(c.width) / c.height, 480)) {
            std::fprintf(stderr, "pipeline set-up failed\n");
            return 1;
        }
        velmor::ProjectionParams src, dst;
        src.projection = 2;
        src.src_width = kW;
        src.src_height = kH;
        dst.projection = c.projection;
        dst.dst_width = c.width;
        dst.dst_height = c.height;
        dst.fov = 100;
        dst.ratio = static_cast<float>(ratio);
        if (c.projection == 2)
            dst.rotation = turn;
        const auto draw = [&](velmor::FrameBuffer& rgb, velmor::FrameBuffer& out) {
            return engine.drawGeometry(rgb.texture(), out, src, dst, 0, 100, true, false, false);
        };
        const double ours = pipe.rate(frames, kFrames, draw);
        const double theirs = vebench::ffmpegRate(rawPath, kW, kH, kRawFrames, kFrames, c.v360);
        std::printf("%-16s %4dx%-5d %12.2f %12.2f %8.2f\n", c.name, c.width, c.height, ours, theirs,
            theirs > 0 ? ours / theirs : 0.0);
        pipe.printStages(frames, 5, draw);
    }
    return 0;
}
