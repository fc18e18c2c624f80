// Encode and decode time of a 5760x2880 panorama in every still format the
// codec manager writes, and the OpenEXR panorama output.
#include "media_io/image/exrhelper.h"
#include "media_io/image/imagecodecmanager.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// A frame has 16,588,800 pixels, so three channels take about 49.8 MB raw at 8 bits and 99.5 MB at
// 16, the sizes to hold the "MB" counters against.
constexpr int kWidth = 5760;
constexpr int kHeight = 2880;

// Sky, ground and texture: smooth areas plus detail the codecs must keep.
const cv::Mat& panorama(int depth)
{
    // Both depths are built from one float picture on the first call and kept. Callers fetch the
    // picture before their timed loop, so building it is not measured.
    static cv::Mat eight;
    static cv::Mat sixteen;
    if (eight.empty()) {
        cv::Mat f(kHeight, kWidth, CV_32FC3);
        for (int y = 0; y < kHeight; ++y) {
            cv::Vec3f* row = f.ptr<cv::Vec3f>(y);
            const float v = float(y) / kHeight;
            for (int x = 0; x < kWidth; ++x) {
                const float u = float(x) / kWidth;
                // At u = 0 the first channel falls from 0.9 at the top to 0.7 at the middle row,
                // then drops to 0.2: one hard edge between two smooth areas.
                row[x] = y < kHeight / 2 ? cv::Vec3f(0.9f - 0.4f * v, 0.7f - 0.2f * v, 0.4f + 0.1f * u)
                                         : cv::Vec3f(0.2f + 0.1f * u, 0.45f * v, 0.3f + 0.2f * u);
            }
        }
        cv::Mat noise(kHeight, kWidth, CV_32FC3);
        cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(0.03));
        f += noise;
        // convertTo saturates, so noise that leaves 0..1 is clamped instead of wrapping: 1.05 *
        // 255 = 267.75 becomes 255.
        f.convertTo(eight, CV_8U, 255.0);
        f.convertTo(sixteen, CV_16U, 65535.0);
    }
    return depth == CV_16U ? sixteen : eight;
}

// Cases with the same suffix share one file, png8 and png16 for example, and each overwrites what
// the last one left.
std::string target(const char* suffix)
{
    return (std::filesystem::temp_directory_path() / (std::string("ve_bench_pano.") + suffix)).string();
}

void encode(benchmark::State& state, const char* suffix, int depth, bool yuv)
{
    auto manager = velmor::ImageCodecManager::instance();
    // Both settings are made in every case, so none depends on what an earlier case left in the
    // manager.
    manager->setCodecType(yuv);
    manager->setQuality(90);
    velmor::ImageInfo info;
    info.path = target(suffix);
    const cv::Mat& image = panorama(depth);
    for (auto _ : state) {
        if (!manager->encode(image, info))
            state.SkipWithError("encode failed");
    }
    state.counters["MB"] = double(std::filesystem::file_size(info.path)) / 1e6;
    // Items are pixels, which makes the rate comparable between formats.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void decode(benchmark::State& state, const char* suffix, int depth, bool yuv)
{
    auto manager = velmor::ImageCodecManager::instance();
    manager->setCodecType(yuv);
    manager->setQuality(90);
    velmor::ImageInfo info;
    info.path = target(suffix);
    // Written here, untimed, so that decode reads its own depth and settings even when run alone
    // through a filter.
    if (!manager->encode(panorama(depth), info)) {
        state.SkipWithError("encode failed");
        return;
    }
    for (auto _ : state) {
        cv::Mat image = manager->decode(info.path);
        if (image.empty())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.data);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void exrWrite(benchmark::State& state)
{
    velmor::exr::exrHelper exr;
    cv::Mat floats;
    // Scales 0..255 to 0..1 before the loop; only the write is timed.
    panorama(CV_8U).convertTo(floats, CV_32F, 1.0 / 255.0);
    const std::string path = target("exr");
    for (auto _ : state) {
        if (!exr.writeRGB(path.c_str(), floats))
            state.SkipWithError("write failed");
    }
    state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
}

} // namespace

// Wall time is reported because CPU time of the calling thread would miss work done in codec
// threads.
#define VE_STILL(name, suffix, depth, yuv)                                                                             \
    BENCHMARK_CAPTURE(encode, name, suffix, depth, yuv)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();  \
    BENCHMARK_CAPTURE(decode, name, suffix, depth, yuv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

VE_STILL(jpeg, "jpg", CV_8U, false)
VE_STILL(png8, "png", CV_8U, false)
VE_STILL(png16, "png", CV_16U, false)
VE_STILL(tiff8, "tif", CV_8U, false)
VE_STILL(tiff16, "tif", CV_16U, false)
VE_STILL(heic8, "heic", CV_8U, false)
VE_STILL(heic10, "heic", CV_16U, false)
VE_STILL(heic8_yuv, "heic", CV_8U, true)
VE_STILL(avif8, "avif", CV_8U, false)
VE_STILL(jxl8, "jxl", CV_8U, false)
VE_STILL(jxl16, "jxl", CV_16U, false)
BENCHMARK(exrWrite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
