// Exposure fusion of a three-exposure bracket of two 1024x1024 lenses side by
// side (2048x1024 frames): the HDR handle on the GPU (init, upload, fusion,
// tone mapping, read-back, release, as the render worker runs it per photo),
// the handle's CPU pipeline (fill, border, faster fusion, tone mapping), the
// handle's plain and faster CPU fusions alone, and OpenCV's MergeMertens
// (1, 0, 1) on the same frames. The sides take turns round by round; median
// wall and process CPU time per photo, the memory each adds, and the ratio of
// MergeMertens' time to each side's are printed.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/photo.hpp>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "ve_cv_core/hdr/hdrhandle.h"

namespace {

constexpr int kLens = 1024;

// A ramp over seven stops with rings, seen at three exposure times, clipped
// and gamma-encoded.
const std::vector<cv::Mat>& bracket()
{
    static const std::vector<cv::Mat> frames = [] {
        cv::Mat radiance(kLens, 2 * kLens, CV_32FC3);
        for (int y = 0; y < radiance.rows; ++y)
            for (int x = 0; x < radiance.cols; ++x) {
                const double u = (x + 0.5) / radiance.cols, v = (y + 0.5) / radiance.rows;
                const double level
                    = std::pow(2.0, -5.0 + 7.0 * u) * (0.75 + 0.25 * std::sin(40 * v) * std::cos(20 * u));
                radiance.at<cv::Vec3f>(y, x)
                    = cv::Vec3f(float(level * 0.9), float(level), float(level * (1.1 - 0.2 * v)));
            }
        std::vector<cv::Mat> out;
        for (double t : { 0.25, 1.0, 4.0 }) {
            cv::Mat e = radiance * t, f;
            cv::min(e, 1.0, e);
            cv::pow(e, 1 / 2.2, e);
            e.convertTo(f, CV_8UC3, 255.0);
            out.push_back(f);
        }
        return out;
    }();
    return frames;
}

void prepare(velmor::HdrHandle& h)
{
    h.m_circle0 = { { kLens / 2.0f, kLens / 2.0f, 0.47f * kLens } };
    h.m_circle1 = h.m_circle0;
    h.m_means = { 40, 110, 190 };
}

std::vector<std::vector<cv::Mat>> lenses()
{
    std::vector<std::vector<cv::Mat>> out(2);
    for (const cv::Mat& f : bracket()) {
        out[0].push_back(f.colRange(0, kLens).clone());
        out[1].push_back(f.colRange(kLens, 2 * kLens).clone());
    }
    return out;
}

// A line of /proc/self/status in MB ("VmHWM:" peak resident, "VmRSS:" now).
double statusMB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::string(key).size())) / 1024.0;
    return 0;
}

double processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

struct Side {
    Side(const char* n, std::function<bool()> p)
        : name(n)
        , photo(std::move(p))
    {
    }
    const char* name;
    std::function<bool()> photo;
    std::vector<double> wall, cpu;
    double addedMB = 0;
    bool failed = false;
};

// Where --write puts each side's last picture (raw samples), to compare builds.
std::string gWritePrefix;
void writeRaw(const char* side, const cv::Mat& m)
{
    if (gWritePrefix.empty() || m.empty())
        return;
    std::string name = gWritePrefix + side + ".raw";
    std::replace(name.begin(), name.end(), ' ', '_');
    std::ofstream out(name, std::ios::binary);
    for (int r = 0; r < m.rows; ++r)
        out.write(m.ptr<const char>(r), static_cast<std::streamsize>(m.cols * m.elemSize()));
}

bool gpuPhoto(const std::vector<std::vector<cv::Mat>>& lens)
{
    velmor::HdrHandle h;
    if (!h.init_GL(kLens, kLens, false, false, CV_8UC3)) {
        std::fprintf(stderr, "init_GL failed\n");
        return false;
    }
    prepare(h);
    std::vector<std::vector<velmor::Texture>> textures(2);
    for (int k = 0; k < 2; ++k)
        for (const cv::Mat& m : lens[k]) {
            velmor::Texture t;
            if (!t.initFromMat(m)) {
                std::fprintf(stderr, "upload failed\n");
                return false;
            }
            textures[k].push_back(t);
        }
    velmor::FrameBuffer dst;
    const bool ok = h.process_GL(textures, dst, velmor::HdrHandle::EM_INPUT_GAMMA, false) == 0;
    cv::Mat out = dst.getData();
    writeRaw("gpu", out);
    h.release_GL();
    dst.release(true);
    return ok;
}

bool cpuPipelinePhoto(const std::vector<std::vector<cv::Mat>>& lens)
{
    velmor::HdrHandle h;
    prepare(h);
    std::vector<cv::Mat> frames;
    cv::Mat mask, dst;
    const bool ok
        = h.preProcessForFishEye_CPU_faster(lens, frames, mask, false, velmor::HdrHandle::EM_INPUT_GAMMA, CV_8UC3) == 0
        && h.process_CPU_faster(frames, dst, mask) == 0;
    writeRaw("cpu pipeline", dst);
    return ok;
}

} // namespace

// Options: --rounds N (default 5), --only NAME (one side, for profiling),
// --no-gpu, --threads N, --write PREFIX (each side's picture as raw samples
// in PREFIX<side>.raw, to compare the pictures of two builds).
int main(int argc, char** argv)
{
    int rounds = 5;
    std::string only;
    bool gpu = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--no-gpu")
            gpu = false;
        else if (a == "--threads" && i + 1 < argc)
            cv::setNumThreads(std::atoi(argv[++i]));
        else if (a == "--write" && i + 1 < argc)
            gWritePrefix = argv[++i];
    }
    QGuiApplication app(argc, argv);
    QSurfaceFormat format;
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(3, 3);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    const bool haveContext = gpu && context.create() && context.makeCurrent(&surface);

    bracket();
    const auto lens = lenses();
    const cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens(1, 0, 1);
    std::vector<Side> sides;
    sides.push_back({ "MergeMertens", [&] {
                         cv::Mat fused;
                         merge->process(bracket(), fused);
                         return !fused.empty();
                     } });
    sides.push_back({ "cpu plain fusion", [] {
                         velmor::HdrHandle h;
                         cv::Mat fused;
                         h.mertensProcess_CPU(bracket(), fused);
                         writeRaw("cpu plain fusion", fused);
                         return !fused.empty();
                     } });
    sides.push_back({ "cpu faster fusion", [] {
                         velmor::HdrHandle h;
                         cv::Mat fused;
                         h.mertensProcess_CPU_faster(bracket(), fused);
                         writeRaw("cpu faster fusion", fused);
                         return !fused.empty();
                     } });
    sides.push_back({ "cpu pipeline", [&] { return cpuPipelinePhoto(lens); } });
    if (haveContext)
        sides.push_back({ "gpu", [&] { return gpuPhoto(lens); } });
    else
        std::printf("no OpenGL 3.3 context: GPU pipeline not measured\n");
    if (!only.empty()) {
        sides.erase(std::remove_if(sides.begin(), sides.end(), [&](const Side& s) { return only != s.name; }),
            sides.end());
        if (sides.empty()) {
            std::fprintf(stderr, "no side named \"%s\"\n", only.c_str());
            return 1;
        }
    }

    // Round by round, every side once, the order turned by one each round, so
    // that the load of the shared machine falls on all sides alike.
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(k + r) % sides.size()];
            if (side.failed)
                continue;
            std::ofstream("/proc/self/clear_refs") << "5";
            const double resident = statusMB("VmRSS:");
            const double c0 = processCpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            if (!side.photo()) {
                std::fprintf(stderr, "%s refused the bracket\n", side.name);
                side.failed = true;
                continue;
            }
            side.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            side.cpu.push_back(processCpuSeconds() - c0);
            side.addedMB = std::max(side.addedMB, statusMB("VmHWM:") - resident);
        }

    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    std::printf("3 x %dx%d bracket, %d rounds alternating, %d threads, load %s\n", 2 * kLens, kLens, rounds,
        cv::getNumThreads(), load.c_str());
    std::printf("%-18s %10s %10s %9s   %s\n", "per photo", "wall ms", "cpu ms", "added MB",
        "ratio to MergeMertens (its time / ours; >= 1 at least as fast): wall, cpu");
    const Side* peer = nullptr;
    for (const Side& s : sides)
        if (std::string(s.name) == "MergeMertens" && !s.wall.empty())
            peer = &s;
    for (const Side& s : sides) {
        if (s.wall.empty())
            continue;
        std::printf("%-18s %10.1f %10.1f %9.1f", s.name, median(s.wall) * 1000, median(s.cpu) * 1000, s.addedMB);
        if (peer && &s != peer)
            std::printf("   %.2fx  %.2fx", median(peer->wall) / median(s.wall), median(peer->cpu) / median(s.cpu));
        std::printf("\n");
    }
    context.doneCurrent();
    return 0;
}
