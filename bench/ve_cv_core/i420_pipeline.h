#pragma once
// What the GPU engine benchmarks against FFmpeg's v360 share: raw I420 test
// frames in a temporary file, a quiet run of ffmpeg without a shell, and the
// frame pipeline around the engine under test: the Y, U and V planes uploaded
// through unpack pixel buffers, YUV to RGB on the GPU, the engine's draw, RGB
// to I420 and the read-back through a ring of pack buffers. A timed frame
// finishes after each stage and adds its time.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/resource.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/cvtcolorengine.h"

extern char** environ;

namespace vebench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Processor seconds of the whole process so far, every thread (the renderer's
// own threads included): on a shared machine a steadier figure than the clock.
inline double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Smooth random content; frame k differs from frame 0.
inline cv::Mat makeI420(int width, int height, int k)
{
    cv::Mat rgb(height, width, CV_8UC3);
    cv::RNG rng(1234 + k);
    cv::Mat small(height / 32, width / 32, CV_8UC3);
    rng.fill(small, cv::RNG::UNIFORM, 0, 255);
    cv::resize(small, rgb, rgb.size(), 0, 0, cv::INTER_CUBIC);
    cv::Mat i420;
    cv::cvtColor(rgb, i420, cv::COLOR_BGR2YUV_I420);
    return i420;
}

// Writes the frames one after another into a new temporary file; its path, or
// an empty string on failure.
inline std::string writeRawFrames(const std::vector<cv::Mat>& frames, const char* name)
{
    std::string path = std::string("/tmp/") + name + "_XXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd < 0)
        return std::string();
    for (const cv::Mat& f : frames)
        if (write(fd, f.data, f.total()) != static_cast<ssize_t>(f.total())) {
            close(fd);
            unlink(path.c_str());
            return std::string();
        }
    close(fd);
    return path;
}

// An OpenGL 3.3 core context made current on an offscreen surface; needs a
// QGuiApplication. Released when the object goes.
struct OffscreenGl {
    QOffscreenSurface surface;
    QOpenGLContext context;

    bool begin()
    {
        QSurfaceFormat format;
        format.setProfile(QSurfaceFormat::CoreProfile);
        format.setVersion(3, 3);
        surface.setFormat(format);
        surface.create();
        context.setFormat(format);
        if (context.create() && context.makeCurrent(&surface))
            return true;
        std::fprintf(stderr, "no OpenGL 3.3 context\n");
        return false;
    }
    ~OffscreenGl() { context.doneCurrent(); }
};

// `count` I420 frames of width x height and the temporary file holding them
// one after another (removed when the object goes); an empty path when it
// could not be written.
struct RawFrames {
    std::vector<cv::Mat> frames;
    std::string path;

    RawFrames(int width, int height, int count, const char* name)
    {
        for (int k = 0; k < count; ++k)
            frames.push_back(makeI420(width, height, k));
        path = writeRawFrames(frames, name);
        if (path.empty())
            std::fprintf(stderr, "temporary file not written\n");
    }
    ~RawFrames()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
    RawFrames(const RawFrames&) = delete;
    RawFrames& operator=(const RawFrames&) = delete;
};

// Runs a program without a shell; true when it ran and exited with 0.
inline bool run(const std::vector<std::string>& args)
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

// Frames per second of `ffmpeg -vf filter` over `frames` frames of the raw
// I420 file of `rawFrames` frames (looped); 0 when ffmpeg fails.
inline double ffmpegRate(
    const std::string& rawPath, int width, int height, int rawFrames, int frames, const std::string& filter)
{
    const auto t0 = Clock::now();
    const bool ok = run({ "ffmpeg", "-nostdin", "-hide_banner", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
        std::to_string(width) + "x" + std::to_string(height), "-stream_loop", std::to_string(frames / rawFrames - 1),
        "-i", rawPath, "-vf", filter, "-f", "null", "-" });
    const double s = seconds(t0, Clock::now());
    return ok ? frames / s : 0.0;
}

// The pipeline around one engine draw: `draw` gets the RGB input frame and
// the RGB output frame buffer.
struct I420Pipeline {
    static constexpr int kRing = 3;
    using Draw = std::function<bool(velmor::FrameBuffer& rgbIn, velmor::FrameBuffer& rgbOut)>;

    int inW = 0, inH = 0, outW = 0, outH = 0;
    velmor::Texture planes[3];
    velmor::PixelBufferObject unpack[3];
    velmor::PixelBufferObject pack[kRing];
    velmor::FrameBuffer rgb, result, i420;
    velmor::CvtColorEngine toRgb { "CvtColorEngine" };
    velmor::CvtColorEngine toI420 { "CvtColorEngine" };
    std::vector<uint8_t> out;
    // Seconds spent in upload, to RGB, the engine, to I420 and read-back by timed frames.
    double stage[5] = { 0, 0, 0, 0, 0 };

    bool init(int inWidth, int inHeight, int outWidth, int outHeight)
    {
        inW = inWidth;
        inH = inHeight;
        outW = outWidth;
        outH = outHeight;
        const int pw[3] = { inW, inW / 2, inW / 2 }, ph[3] = { inH, inH / 2, inH / 2 };
        bool ok = true;
        for (int p = 0; p < 3; ++p) {
            ok = ok
                && planes[p].init(
                    GL_TEXTURE_2D, pw[p], ph[p], GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)
                && unpack[p].init(velmor::PixelBufferObject::Type::Unpack, uint64_t(pw[p]) * ph[p]);
        }
        for (auto& b : pack)
            ok = ok && b.init(velmor::PixelBufferObject::Type::Pack, uint64_t(outW) * outH * 3 / 2);
        ok = ok && rgb.init(GL_TEXTURE_2D, inW, inH, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)
            && result.init(GL_TEXTURE_2D, outW, outH, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)
            && initI420Target()
            && toRgb.initGeometry(velmor::CvtColorEngine::PlanarToRGB)
            && toI420.initGeometry(velmor::CvtColorEngine::RGBToI420);
        out.resize(size_t(outW) * outH * 3 / 2);
        return ok;
    }

    // The encoder's target: four samples per pixel where the width allows (as
    // the render worker draws it), else one.
    bool initI420Target()
    {
        int pw = 0, ph = 0;
        if (velmor::CvtColorEngine::packedTargetSize(velmor::CvtColorEngine::RGBToI420, outW, outH, pw, ph))
            return i420.init(GL_TEXTURE_2D, pw, ph, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST);
        return i420.init(
            GL_TEXTURE_2D, outW, outH * 3 / 2, GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST);
    }

    bool frame(const cv::Mat& i420Frame, int index, bool timed, const Draw& draw)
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
        const int pw[3] = { inW, inW / 2, inW / 2 }, ph[3] = { inH, inH / 2, inH / 2 };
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
            planes[p].markWritten();
            unpack[p].release();
            src += bytes;
        }
        mark(0);
        if (!toRgb.drawGeometry(planes[0], planes[1], planes[2], rgb, 1.f, false, velmor::CvtColorEngine::BT709))
            return false;
        mark(1);
        if (!draw(rgb, result))
            return false;
        mark(2);
        if (!toI420.drawGeometry(result.texture(), i420, 1.f, false, velmor::CvtColorEngine::BT709))
            return false;
        mark(3);
        // Read this frame into its pack buffer; copy out the oldest one of the ring.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, i420.name());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        pack[index % kRing].bind();
        glReadPixels(0, 0, i420.width(), i420.height(), i420.format(), GL_UNSIGNED_BYTE, nullptr);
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

    // Frames per second over `frames` frames (after one warm-up frame); 0 on failure.
    double rate(const std::vector<cv::Mat>& inputs, int frames, const Draw& draw)
    {
        if (!frame(inputs[0], 0, false, draw))
            return 0.0;
        const auto t0 = Clock::now();
        for (int i = 0; i < frames; ++i)
            if (!frame(inputs[i % inputs.size()], i + 1, false, draw))
                return 0.0;
        glFinish();
        return frames / seconds(t0, Clock::now());
    }

    // Milliseconds per stage over `frames` timed frames, printed on one line.
    void printStages(const std::vector<cv::Mat>& inputs, int frames, const Draw& draw)
    {
        for (double& s : stage)
            s = 0;
        for (int i = 0; i < frames; ++i)
            frame(inputs[i % inputs.size()], 1000 + i, true, draw);
        std::printf("  ms per frame: upload %.1f, to RGB %.1f, engine %.1f, to I420 %.1f, read-back %.1f\n",
            stage[0] * 1000 / frames, stage[1] * 1000 / frames, stage[2] * 1000 / frames, stage[3] * 1000 / frames,
            stage[4] * 1000 / frames);
    }
};

} // namespace vebench
