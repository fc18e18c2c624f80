// Cost of one tracked frame of the tracking worker at 3840 x 1920 against the
// 33 ms budget of a 30 fps clip: the tracking view's render and read-back, the
// tracker's step, a whole held step (two renders with the re-orientation pass),
// and the worst case of a step (re-orientation pass, three tracker attempts,
// three detector crops and the similarity runs of two candidates). Run twice:
// with the tests' colour tracker and detector (the worker's own cost) and with
// random-weight networks of realistic size (the inference cost on this CPU).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../ve_cv_core/i420_pipeline.h"
#include "standin_nets.h"
#include "ve_tracking/detection.h"
#include "ve_tracking/starklightning.h"
#include "ve_tracking/tracking_fakes.h"
#include "ve_tracking/trackingworker.h"

using namespace velmor;

namespace {

constexpr int kW = 3840, kH = 1920;
constexpr int kFrames = 20;
constexpr double kBudgetMs = 1000.0 / 30;

bool magenta(const uchar* p)
{
    return p[0] > 185 && p[2] > 185 && p[1] < 90;
}

// A smooth panorama with a magenta disk at column `x` on the horizon.
cv::Mat scene(int x, bool hidden)
{
    cv::Mat img(kH, kW, CV_8UC4);
    for (int y = 0; y < kH; ++y)
        img.row(y).setTo(cv::Scalar(80 + 60 * y / kH, 110, 150 - 50 * y / kH, 255));
    if (!hidden)
        cv::circle(img, cv::Point(x, kH / 2), 36, cv::Scalar(255, 0, 255, 255), -1);
    return img;
}

Texture upload(const cv::Mat& bgra)
{
    Texture t;
    if (!t.init(GL_TEXTURE_2D, kW, kH, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)
        || !t.setData(bgra))
        std::fprintf(stderr, "texture upload failed\n");
    return t;
}

double msOf(const std::function<void()>& f, int n)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / n;
}

struct Nets {
    std::string search = standin::searchNet(), templ = standin::templateNet(), cls = standin::classifierNet(),
                det = standin::detectorNet();
    std::vector<std::pair<unsigned char*, long>> buffers()
    {
        auto b = [](std::string& s) {
            return std::make_pair(reinterpret_cast<unsigned char*>(&s[0]), static_cast<long>(s.size()));
        };
        return { b(search), b(templ), b(cls), b(det) };
    }
};

void measure(const char* name, TrackingWorker& w)
{
    w.initGL(kW, kH, 30.f, 100, -0.4f, true);
    StitchParams params;
    params.output.projection = 1;
    params.output.ratio = 2;
    params.output.pos_offset = -0.4f;
    const cv::Matx33d I = cv::Matx33d::eye();
    std::array<Texture, 2> tx { upload(scene(kW / 2, false)), Texture() };
    w.setBbox(tx, params, I, cv::Rect(kW / 2 - 110, kH / 2 - 110, 220, 220), true);

    const double render = msOf([&] { (void)w.getCurrentTrackFrame(tx, params, I, false, true); }, kFrames);
    cv::Rect search(w.trackWidth / 2 - 40, w.trackHeight / 2 - 40, 80, 80);
    const double trackerStep = msOf(
        [&] {
            cv::Rect b = search;
            w.tracker->bbox = b;
            w.tracker->setSearchBbox(w.trackFrame, b, 5.f, 1.f, 0, 0);
            w.tracker->track(w.trackFrame);
        },
        kFrames);
    int x = kW / 2;
    const double step = msOf(
        [&] {
            x += 4;
            tx[0] = upload(scene(x, false));
            w.calcOrientByTrackPanoramaMedia(tx, params, I, 2, 3, true);
        },
        kFrames);
    const double uploadMs = msOf([&] { tx[0] = upload(scene(x, false)); }, 5);
    // Worst case, part by part: a second render, two more tracker attempts,
    // three detector crops around the box (3, 5 and 1000 times its side) and
    // two similarity runs for each of two candidates.
    w.targetClass = "no such class"; // every crop is searched
    cv::Mat frame = w.trackFrame.clone();
    const double crops = msOf(
        [&] {
            cv::Rect b = search;
            w.getFrameDetectionV2(frame, b);
        },
        5);
    const double similarity = msOf(
        [&] {
            cv::Rect b = search;
            w.tracker->getSimilarity(frame, b, false);
        },
        kFrames);
    const double worst = 2 * render + 3 * trackerStep + crops + 4 * similarity;
    std::printf("%-28s %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f   %.2f\n", name, render, trackerStep, step - uploadMs,
        crops, similarity, worst, kBudgetMs, worst / kBudgetMs);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    vebench::OffscreenGl gl;
    if (!gl.begin())
        return 1;
    std::printf("tracking worker, %dx%d frame, %dx%d tracking view, ms per call (Mesa llvmpipe here)\n", kW, kH, kW / 3,
        kH / 3);
    std::printf("%-28s %9s %9s %9s %9s %9s %9s %9s   %s\n", "models", "render", "tracker", "held step", "3 crops",
        "similar.", "worst", "budget", "worst/budget");
    {
        TrackingWorker w;
        auto t = std::make_unique<trackingtest::ColourTracker>(magenta);
        t->confidenceThreshold = 0.32f;
        w.initModel(std::move(t), std::make_unique<trackingtest::ColourDetector>(magenta), "stark-lightning", 45.f);
        measure("colour tracker and detector", w);
    }
    {
        Nets nets;
        TrackingWorker w;
        w.initModel(nets.buffers(), 32.f, 45.f, true, 0);
        if (!w.modelInited) {
            std::fprintf(stderr, "the stand-in networks did not load\n");
            return 1;
        }
        measure("random-weight networks", w);
    }
    return 0;
}
