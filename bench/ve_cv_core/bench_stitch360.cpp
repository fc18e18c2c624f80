// Dual-fisheye to equirectangular at 3840x1920, frames per second, side by
// side with FFmpeg's v360 filter on the same raw I420 frames:
//   ffmpeg -f rawvideo -pix_fmt yuv420p -s 3840x1920 -i frames.yuv
//          -vf v360=input=dfisheye:output=e:ih_fov=200:iv_fov=200:interp=... -f null -
// Ours per frame: upload of the Y, U, V planes through unpack pixel buffers,
// YUV to RGB on the GPU, the frame given twice to the stitch with half-frame
// texture matrices (no copy), the stitch, I420 packing, and read-back through a
// ring of pack buffers. Bilinear, then bicubic on both sides; the ratio is
// ours / v360. A second pass with a finish after each stage prints where the
// time goes.
// First: it asks for the GL prototypes before any Qt header pulls in GL.
#include "i420_pipeline.h"

#include <QGuiApplication>

#include <array>
#include <cmath>

#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/opengl/stitch360engine.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/orvane/stitch_mesh.h"

namespace {

constexpr int kW = 3840, kH = 1920, kLens = 1920;
constexpr int kRawFrames = 3; // written once, looped by both sides
constexpr int kFrames = 30;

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

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    vebench::OffscreenGl gl;
    if (!gl.begin())
        return 1;
    const vebench::RawFrames raw(kW, kH, kRawFrames, "bench_stitch360");
    if (raw.path.empty())
        return 1;
    const std::vector<cv::Mat>& frames = raw.frames;
    const std::string& rawPath = raw.path;
    std::printf("dual fisheye %dx%d -> equirectangular %dx%d, %d frames, I420 in and out\n", kW, kH, kW, kH, kFrames);
    std::printf("%-10s %12s %12s %8s\n", "filter", "ours fps", "v360 fps", "ratio");
    const struct {
        const char* name;
        int interpolation;
        const char* v360;
    } filters[] = { { "bilinear", 0, "linear" }, { "bicubic", 1, "cubic" } };
    for (const auto& f : filters) {
        vebench::I420Pipeline pipe;
        velmor::Stitch360BackwardMeshEngine stitch("Stitch360BackwardMesh");
        velmor::StitchParams params;
        params.rig = idealRig();
        params.overlap_projector = velmor::prepareStitch360_Equi(1066, 400, 20).projector;
        params.output.src_width = kLens;
        params.output.src_height = kLens;
        params.output.dst_width = kW;
        params.output.dst_height = kH;
        params.lens_fovs.assign(2, std::vector<float>(360, 100.f));
        params.orvane_type = 1;
        params.interpolation_type = f.interpolation;
        if (!pipe.init(kW, kH, kW, kH) || !stitch.initGeometry(kW, kH, 480, 0)) {
            std::fprintf(stderr, "pipeline set-up failed\n");
            return 1;
        }
        // The frame given twice, each lens through its half-frame texture matrix.
        const auto draw = [&](velmor::FrameBuffer& rgb, velmor::FrameBuffer& out) {
            velmor::Texture lens0 = rgb.texture(), lens1 = rgb.texture();
            lens0.textureMatrix = velmor::getTextureMatrixFromRect(0.f, 0.f, 0.5f, 1.f);
            lens1.textureMatrix = velmor::getTextureMatrixFromRect(0.5f, 0.f, 0.5f, 1.f);
            return stitch.drawGeometry(lens0, lens1, out, params);
        };
        const double ours = pipe.rate(frames, kFrames, draw);
        const double theirs = vebench::ffmpegRate(rawPath, kW, kH, kRawFrames, kFrames,
            std::string("v360=input=dfisheye:output=e:ih_fov=200:iv_fov=200:w=") + std::to_string(kW)
                + ":h=" + std::to_string(kH) + ":interp=" + f.v360);
        std::printf("%-10s %12.2f %12.2f %8.2f\n", f.name, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
        pipe.printStages(frames, 5, draw);
        // The engine alone, drawn by region and in one piece in turn (the same
        // frame either way): clock and processor milliseconds per draw.
        velmor::FrameBuffer target;
        if (!target.init(GL_TEXTURE_2D, kW, kH, GL_RGB16F, GL_BGR, GL_HALF_FLOAT, GL_CLAMP_TO_EDGE, GL_LINEAR)
            || !draw(pipe.rgb, target)) {
            std::fprintf(stderr, "engine target set-up failed\n");
            return 1;
        }
        glFinish();
        double clock[2] = { 0, 0 }, cpu[2] = { 0, 0 };
        std::array<int, 3> regions { { 0, 0, 0 } };
        constexpr int kRounds = 6;
        for (int round = 0; round < kRounds; ++round)
            for (int split = 1; split >= 0; --split) {
                stitch.setSplitDraw(split == 1);
                const auto t0 = vebench::Clock::now();
                const double c0 = vebench::cpuSeconds();
                draw(pipe.rgb, target);
                glFinish();
                clock[split] += vebench::seconds(t0, vebench::Clock::now());
                cpu[split] += vebench::cpuSeconds() - c0;
                if (split == 1)
                    regions = stitch.lastRegionTriangles();
            }
        stitch.setSplitDraw(true);
        std::printf("  engine alone, ms per draw (clock / processor): by region %.1f / %.1f, in one piece %.1f / %.1f;"
                    " triangles both lenses %d, lens 0 %d, lens 1 %d\n",
            clock[1] * 1000 / kRounds, cpu[1] * 1000 / kRounds, clock[0] * 1000 / kRounds, cpu[0] * 1000 / kRounds,
            regions[0], regions[1], regions[2]);
    }
    return 0;
}
