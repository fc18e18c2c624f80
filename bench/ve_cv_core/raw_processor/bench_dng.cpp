// DNG read and write of a 7680x3840 mosaic, uncompressed and deflate-
// compressed: wall time and peak memory of our layer beside LibRaw's
// unprocessed_raw (raw values) and dcraw_emu (bilinear development) reading
// the same file, the ratio printed.
#include "ve_cv_core/raw_processor/dng_helper.h"

#include "dngfixture/dngfixture.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 7680;
constexpr int kHeight = 3840;

double seconds(const std::function<void()>& work)
{
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long peakMb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

long childPeakMb()
{
    rusage u {};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss / 1024;
}

} // namespace

int main()
{
    const std::string dir = "/tmp/bench_dng_" + std::to_string(::getpid()) + "_";
    vetest::DngFixture f;
    f.width = kWidth;
    f.height = kHeight;
    f.samples = vetest::fixtureSamples(kWidth, kHeight, 1, 0, 65535, 3);
    f.asShotNeutral = { 0.5, 1.0, 0.6 };
    f.colorMatrix2 = { 0.9, -0.25, -0.05, -0.4, 1.2, 0.17, -0.06, 0.18, 0.48 };
    for (bool deflate : { false, true }) {
        f.deflate = deflate;
        const std::string path = dir + (deflate ? "deflate.dng" : "plain.dng");
        if (!vetest::writeDngFixture(path, f)) {
            std::printf("cannot write %s\n", path.c_str());
            return 1;
        }
        velmor::DNGHelper helper;
        cv::Mat mosaic;
        velmor::DNGConfig config;
        config.preProcess = false;
        const double read = seconds([&] { helper.loadDNG(path, mosaic, config); });
        const long readPeak = peakMb();
        const double rawDump
            = seconds([&] { (void)std::system(("unprocessed_raw '" + path + "' > /dev/null 2>&1").c_str()); });
        const double develop
            = seconds([&] { (void)std::system(("dcraw_emu -4 -q 0 '" + path + "' > /dev/null 2>&1").c_str()); });
        std::printf("%s read: ours %.3f s (peak %ld MB), unprocessed_raw %.3f s, ratio %.2f; dcraw_emu -q 0 %.3f s "
                    "(children peak %ld MB)\n",
            deflate ? "deflate" : "uncompressed", read, readPeak, rawDump, read / rawDump, develop, childPeakMb());
        const std::string out = dir + "written.dng";
        const double write = seconds([&] { helper.writeDNG(path, out, mosaic, config); });
        std::printf("%s template write (mosaic + 1920 preview + metadata): %.3f s, peak %ld MB\n",
            deflate ? "deflate" : "uncompressed", write, peakMb());
        std::remove(out.c_str());
        std::remove(path.c_str());
        std::remove((path + ".pgm").c_str());
        std::remove((path + ".ppm").c_str());
    }
    return 0;
}
