// Seam cost per frame at the render worker's sizes, in ms and as a share of
// one 3840x1920 dual-fisheye stitch from the same 1920x1920 lenses:
//   two 416x4264 overlap slices, their gradients and the weight map at
//   104x1066, the read-back of the three, the seam flow with the fast and the
//   medium preset, and the lens colour estimate at step 8.
// Each GPU stage ends with a finish so that its own time is measured.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/color/color_calculator.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/flowcalculator.h"
#include "ve_cv_core/opengl/slicepreprocessengine.h"
#include "ve_cv_core/opengl/slicewarpingengine.h"
#include "ve_cv_core/opengl/stitch360engine.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/orvane/stitch_mesh.h"

namespace {

// Times the stages of seam processing one after another and prints each as a share of a full
// stitch. The stages feed each other: the warped slices are the input of the gradients and the
// weight map, their read-back fills the matrices the flow works on, and the slices themselves go
// to the colour estimate. The order in main therefore matters, and so does a current OpenGL
// context from the first texture on. timed() does the measuring for all of them.
constexpr int kW = 3840, kH = 1920, kLens = 1920;
constexpr int kRuns = 8;

using Clock = std::chrono::steady_clock;

// Mean ms of `runs` calls after one warm-up call.
double timed(const std::function<void()>& work, int runs = kRuns)
{
    // The warm-up keeps one-off costs of a first call out of the mean. With the default of 8 runs,
    // work is called 9 times, so it must be repeatable.
    work();
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i)
        work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

// Makes one 200 degree lens with its principal point at the image centre. The rotation and the
// flip, passed as the number of a LensFlip value, are what tell the two lenses apart.
velmor::opencv::Camera lens(const cv::Matx33d& R, int flip)
{
    velmor::opencv::Camera c;
    c.width = kLens;
    c.height = kLens;
    c.fov = 200;
    // Pixels per radian: 0.47 * 1920 = 902.4 pixels over 100 degrees (1.745 radians) gives about
    // 517. Before distortion the edge of the field thus lies 902.4 pixels from the centre, inside
    // the 960 available.
    const double f = 0.47 * kLens / (100 * M_PI / 180);
    c.set_KD(cv::Matx33d(f, 0, kLens / 2.0, 0, f, kLens / 2.0, 0, 0, 1), cv::Vec4d(0.01, 0, 0, 0), cv::Vec4d::all(0));
    c.set_RT(R, cv::Vec3d(0, 0, 0));
    c.lens_flip = static_cast<velmor::opencv::Camera::LensFlip>(flip);
    return c;
}

cv::Mat lensImage(int seed)
{
    // A fixed seed gives the same picture in every run, so timings compare like with like.
    cv::RNG rng(seed);
    cv::Mat small(60, 60, CV_8UC4), image;
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    // Enlarging 60 to 1920 stretches each random pixel over about 32, which leaves smooth blotches
    // with gradients instead of pixel noise.
    cv::resize(small, image, cv::Size(kLens, kLens), 0, 0, cv::INTER_CUBIC);
    return image;
}

// The image must have four 8-bit channels in BGRA order, as lensImage() makes it, to fit the
// format given here.
velmor::Texture upload(const cv::Mat& image)
{
    velmor::Texture t;
    if (!t.init(GL_TEXTURE_2D, image.cols, image.rows, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)
        || !t.setData(image))
        std::fprintf(stderr, "lens texture not made\n");
    return t;
}

velmor::FrameBuffer target(int w, int h, GLenum internal, GLenum format, GLenum type)
{
    velmor::FrameBuffer fb;
    if (!fb.init(GL_TEXTURE_2D, w, h, internal, format, type, GL_CLAMP_TO_EDGE, GL_LINEAR))
        std::fprintf(stderr, "frame buffer not made\n");
    return fb;
}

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
    // The textures, frame buffers and engines below all need this context to be current, so
    // nothing can be measured without it.
    if (!context.create() || !context.makeCurrent(&surface)) {
        std::fprintf(stderr, "no OpenGL 3.3 context\n");
        return 1;
    }

    // These arguments fix the slice size that everything below is derived from. The sizes in the
    // printed row names are plain text and have to be changed along with them.
    const velmor::StitchSliceObservation slice = velmor::prepareStitch360_Equi(1066, 400, 20);
    const int fw = slice.width, fh = slice.height;
    velmor::StitchParams params;
    // The second matrix is a half turn about the y axis, so the two lenses look in opposite
    // directions.
    params.rig.cams = { lens(cv::Matx33d::eye(), 0), lens(cv::Matx33d(-1, 0, 0, 0, 1, 0, 0, 0, -1), 3) };
    params.rig.num_cams = 2;
    params.overlap_projector = slice.projector;
    params.lens_fovs.assign(2, std::vector<float>(360, 97.f));
    params.output.projection = 2;
    // The source size is that of one lens, not of a side-by-side pair, because each lens is a
    // texture of its own.
    params.output.src_width = kLens;
    params.output.src_height = kLens;
    params.output.dst_width = kW;
    params.output.dst_height = kH;
    params.orvane_type = 1;
    const velmor::Texture lens0 = upload(lensImage(1)), lens1 = upload(lensImage(2));

    velmor::SliceWarpingEngine warp("SliceWarpingEngine");
    velmor::SlicePreprocessEngine pre("SlicePreprocessEngine");
    velmor::Stitch360BackwardMeshEngine stitch("Stitch360BackwardMesh");
    // The slices are warped at four times the size of the flow's input: 4 * 104 = 416 by 4 * 1066
    // = 4264.
    if (!warp.initGeometry(4 * fw, 4 * fh, 16, false) || !pre.initGeometry() || !stitch.initGeometry(kW, kH, 480, 0)) {
        std::fprintf(stderr, "engines not built\n");
        return 1;
    }
    std::array<velmor::FrameBuffer, 2> slices, last, gradients;
    for (int k = 0; k < 2; ++k) {
        slices[k] = target(4 * fw, 4 * fh, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
        last[k] = target(4 * fw, 4 * fh, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
        gradients[k] = target(fw, fh, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
    }
    // The weights are kept as 32-bit floats, unlike the gradients, which take one byte per pixel.
    velmor::FrameBuffer weight = target(fw, fh, GL_R32F, GL_RED, GL_FLOAT);
    velmor::FrameBuffer frame = target(kW, kH, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);

    const double stitchMs = timed([&] {
        if (!stitch.drawGeometry(lens0, lens1, frame, params))
            std::fprintf(stderr, "stitch refused\n");
        glFinish();
    });
    const double slicesMs = timed([&] {
        for (int k = 0; k < 2; ++k)
            if (!warp.drawGeometry(lens0, lens1, slices[k], k, slice.projector, params, false, false))
                std::fprintf(stderr, "slice refused\n");
        glFinish();
    });
    const double preMs = timed([&] {
        pre.drawGradient(slices[0].texture(), gradients[0]);
        pre.drawGradient(slices[1].texture(), gradients[1]);
        pre.drawWeightmap(slices[0].texture(), slices[1].texture(), last[0].texture(), last[1].texture(), weight, 0.4f);
        glFinish();
    });
    cv::Mat g0, g1, w;
    // The stage before ended with glFinish, so no pending drawing is counted as read-back. The
    // matrices are captured by reference and keep the last run's data for the flow.
    const double readMs = timed([&] {
        g0 = gradients[0].getData();
        g1 = gradients[1].getData();
        w = weight.getData();
    });
    std::array<double, 2> flowMs {};
    for (int p = 0; p < 2; ++p) {
        // A new calculator for each preset, so the medium one inherits nothing from the fast one.
        // It is set up outside the timing and then serves all the runs of its preset.
        velmor::FlowCalculator flow;
        flow.setInputParams(
            fw, fh, false, p == 0 ? velmor::FlowCalculator::PRESET_FAST : velmor::FlowCalculator::PRESET_MEDIUM);
        std::array<cv::Mat, 4> fields;
        flowMs[p] = timed([&] { flow.updateFlow(g0, g1, fields, false, w); });
    }
    cv::Mat c0, c1;
    // Read back and reduced to three channels ahead of the timing, so colourMs holds the estimate
    // alone.
    cv::cvtColor(slices[0].getData(), c0, cv::COLOR_BGRA2BGR);
    cv::cvtColor(slices[1].getData(), c1, cv::COLOR_BGRA2BGR);
    velmor::ColorCalculator colour;
    const double colourMs = timed([&] { colour.updateColor(c0, c1, true, 8); });

    std::printf("one 3840x1920 stitch                     %8.2f ms\n", stitchMs);
    auto row = [&](const char* what, double ms) {
        // The share is relative to stitchMs, so the stitch has to be measured first: 1 ms against
        // a 4 ms stitch prints as 25.0 %.
        std::printf("%-40s %8.2f ms  %6.1f %% of a stitch\n", what, ms, 100 * ms / stitchMs);
    };
    row("two 416x4264 slices", slicesMs);
    row("gradients and weight map at 104x1066", preMs);
    row("read-back of the three", readMs);
    row("updateFlow, fast preset", flowMs[0]);
    row("updateFlow, medium preset", flowMs[1]);
    row("updateColor, step 8", colourMs);
    // The part common to both totals. With 2 + 1 + 1 ms here, 5 ms of flow and 1 ms of colour, a
    // total comes to 10 ms.
    const double gpu = slicesMs + preMs + readMs;
    row("seam per video frame (fast flow)", gpu + flowMs[0] + colourMs);
    row("seam per still (medium flow)", gpu + flowMs[1] + colourMs);
    context.doneCurrent();
    return 0;
}
