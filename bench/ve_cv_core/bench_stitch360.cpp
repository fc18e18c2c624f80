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
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/cvtcolorengine.h"
#include "ve_cv_core/opengl/stitch360engine.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/orvane/stitch_mesh.h"

extern char** environ;

namespace {

constexpr int kW = 3840, kH = 1920, kLens = 1920;
constexpr int kRawFrames = 3; // written once, looped by both sides
constexpr int kFrames = 30;
constexpr int kRing = 3;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Smooth random content in both lens circles; frame k differs from frame 0.
cv::Mat makeI420(int k)
{
    cv::Mat rgb(kH, kW, CV_8UC3);
    cv::RNG rng(1234 + k);
    cv::Mat small(kH / 32, kW / 32, CV_8UC3);
    rng.fill(small, cv::RNG::UNIFORM, 0, 255);
    cv::resize(small, rgb, rgb.size(), 0, 0, cv::INTER_CUBIC);
    cv::Mat i420;
    cv::cvtColor(rgb, i420, cv::COLOR_BGR2YUV_I420);
    return i420;
}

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

// Runs a program without a shell; true when it ran and exited with 0.
bool run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// v360's frames per second over kFrames frames (the raw file looped); 0 when ffmpeg fails.
double v360Rate(const std::string& rawPath, const char* interp)
{
    const std::string filter = std::string("v360=input=dfisheye:output=e:ih_fov=200:iv_fov=200:w=") + std::to_string(kW)
        + ":h=" + std::to_string(kH) + ":interp=" + interp;
    const auto t0 = Clock::now();
    const bool ok = run({ "ffmpeg", "-nostdin", "-hide_banner", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
        std::to_string(kW) + "x" + std::to_string(kH), "-stream_loop", std::to_string(kFrames / kRawFrames - 1), "-i",
        rawPath, "-vf", filter, "-f", "null", "-" });
    const double s = seconds(t0, Clock::now());
    return ok ? kFrames / s : 0.0;
}

struct Pipeline {
    velmor::Texture planes[3];
    velmor::PixelBufferObject unpack[3];
    velmor::PixelBufferObject pack[kRing];
    velmor::FrameBuffer rgb, stitched, i420;
    velmor::CvtColorEngine toRgb { "CvtColorEngine" };
    velmor::CvtColorEngine toI420 { "CvtColorEngine" };
    velmor::Stitch360BackwardMeshEngine stitch { "Stitch360BackwardMesh" };
    velmor::StitchParams params;
    std::vector<uint8_t> out;
    double stage[5] = { 0, 0, 0, 0, 0 };

    bool init(int interpolation)
    {
        const int pw[3] = { kW, kW / 2, kW / 2 }, ph[3] = { kH, kH / 2, kH / 2 };
        bool ok = true;
        for (int p = 0; p < 3; ++p) {
            ok = ok
                && planes[p].init(
                    GL_TEXTURE_2D, pw[p], ph[p], GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)
                && unpack[p].init(velmor::PixelBufferObject::Type::Unpack, uint64_t(pw[p]) * ph[p]);
        }
        for (auto& b : pack)
            ok = ok && b.init(velmor::PixelBufferObject::Type::Pack, uint64_t(kW) * kH * 3 / 2);
        ok = ok && rgb.init(GL_TEXTURE_2D, kW, kH, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)
            && stitched.init(GL_TEXTURE_2D, kW, kH, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)
            && i420.init(GL_TEXTURE_2D, kW, kH * 3 / 2, GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST)
            && toRgb.initGeometry(velmor::CvtColorEngine::PlanarToRGB)
            && toI420.initGeometry(velmor::CvtColorEngine::RGBToI420) && stitch.initGeometry(kW, kH, 480, 0);
        params.rig = idealRig();
        params.overlap_projector = velmor::prepareStitch360_Equi(1066, 400, 20).projector;
        params.output.src_width = kLens;
        params.output.src_height = kLens;
        params.output.dst_width = kW;
        params.output.dst_height = kH;
        params.lens_fovs.assign(2, std::vector<float>(360, 100.f));
        params.orvane_type = 1;
        params.interpolation_type = interpolation;
        out.resize(size_t(kW) * kH * 3 / 2);
        return ok;
    }

    // One frame; `timed` finishes after each stage and adds its time.
    bool frame(const cv::Mat& i420Frame, int index, bool timed)
    {
        auto t = Clock::now();
        auto mark = [&](int s) {
            if (!timed)
                return;
            glFinish();
            const auto now = Clock::now();
            stage[s] += seconds(t, now);
            t = now;
        };
        const int pw[3] = { kW, kW / 2, kW / 2 }, ph[3] = { kH, kH / 2, kH / 2 };
        const uint8_t* src = i420Frame.ptr<uint8_t>();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int p = 0; p < 3; ++p) {
            const size_t bytes = size_t(pw[p]) * ph[p];
            unpack[p].bind();
            void* dst = unpack[p].map();
            if (!dst)
                return false;
            std::memcpy(dst, src, bytes);
            unpack[p].unmap();
            glBindTexture(GL_TEXTURE_2D, planes[p].name());
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pw[p], ph[p], GL_RED, GL_UNSIGNED_BYTE, nullptr);
            unpack[p].release();
            src += bytes;
        }
        mark(0);
        if (!toRgb.drawGeometry(planes[0], planes[1], planes[2], rgb, 1.f, false, velmor::CvtColorEngine::BT709))
            return false;
        mark(1);
        velmor::Texture lens0 = rgb.texture(), lens1 = rgb.texture();
        lens0.textureMatrix = velmor::getTextureMatrixFromRect(0.f, 0.f, 0.5f, 1.f);
        lens1.textureMatrix = velmor::getTextureMatrixFromRect(0.5f, 0.f, 0.5f, 1.f);
        if (!stitch.drawGeometry(lens0, lens1, stitched, params))
            return false;
        mark(2);
        if (!toI420.drawGeometry(stitched.texture(), i420, 1.f, false, velmor::CvtColorEngine::BT709))
            return false;
        mark(3);
        // Read this frame into its pack buffer; copy out the oldest one of the ring.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, i420.name());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        pack[index % kRing].bind();
        glReadPixels(0, 0, kW, kH * 3 / 2, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        pack[index % kRing].release();
        if (index >= kRing - 1) {
            velmor::PixelBufferObject& oldest = pack[(index + 1) % kRing];
            oldest.bind();
            const void* data = oldest.map();
            if (data)
                std::memcpy(out.data(), data, out.size());
            oldest.unmap();
            oldest.release();
        }
        mark(4);
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QSurfaceFormat format;
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(3, 3);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&surface)) {
        std::fprintf(stderr, "no OpenGL 3.3 context\n");
        return 1;
    }

    std::vector<cv::Mat> frames;
    for (int k = 0; k < kRawFrames; ++k)
        frames.push_back(makeI420(k));
    char rawPath[] = "/tmp/bench_stitch360_XXXXXX";
    const int fd = mkstemp(rawPath);
    if (fd < 0) {
        std::fprintf(stderr, "no temporary file\n");
        return 1;
    }
    for (const cv::Mat& f : frames)
        if (write(fd, f.data, f.total()) != static_cast<ssize_t>(f.total())) {
            std::fprintf(stderr, "temporary file not written\n");
            close(fd);
            unlink(rawPath);
            return 1;
        }
    close(fd);

    std::printf("dual fisheye %dx%d -> equirectangular %dx%d, %d frames, I420 in and out\n", kW, kH, kW, kH, kFrames);
    std::printf("%-10s %12s %12s %8s\n", "filter", "ours fps", "v360 fps", "ratio");
    const struct {
        const char* name;
        int interpolation;
        const char* v360;
    } filters[] = { { "bilinear", 0, "linear" }, { "bicubic", 1, "cubic" } };
    for (const auto& f : filters) {
        Pipeline pipe;
        if (!pipe.init(f.interpolation)) {
            std::fprintf(stderr, "pipeline set-up failed\n");
            unlink(rawPath);
            return 1;
        }
        pipe.frame(frames[0], 0, false); // programs and buffers warm
        const auto t0 = Clock::now();
        bool ok = true;
        for (int i = 0; i < kFrames && ok; ++i)
            ok = pipe.frame(frames[i % kRawFrames], i + 1, false);
        glFinish();
        const double ours = ok ? kFrames / seconds(t0, Clock::now()) : 0.0;
        const double theirs = v360Rate(rawPath, f.v360);
        std::printf("%-10s %12.2f %12.2f %8.2f\n", f.name, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
        const int timedFrames = 5;
        for (int i = 0; i < timedFrames; ++i)
            pipe.frame(frames[i % kRawFrames], kFrames + 1 + i, true);
        std::printf("  ms per frame: upload %.1f, to RGB %.1f, stitch %.1f, to I420 %.1f, read-back %.1f\n",
            pipe.stage[0] * 1000 / timedFrames, pipe.stage[1] * 1000 / timedFrames, pipe.stage[2] * 1000 / timedFrames,
            pipe.stage[3] * 1000 / timedFrames, pipe.stage[4] * 1000 / timedFrames);
    }
    unlink(rawPath);
    context.doneCurrent();
    return 0;
}
