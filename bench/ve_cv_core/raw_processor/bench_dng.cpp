// DNG reading and development of a 7680x3840 mosaic, uncompressed and
// deflate-compressed, against LibRaw's tools on the same files, each side a
// whole process (started the same way), the two alternating round by round:
//   read:     our reader (stage-2 mosaic)           vs unprocessed_raw
//   bilinear: read + bilinear chain + 16-bit PPM   vs dcraw_emu -4 -q 0
//   AMaZE:    read + AMaZE chain + 16-bit PPM      vs dcraw_emu -4 -q 3
// Printed: median wall times, peak resident memory of each side, and the
// ratio peer time / our time (1.0 or more: we are at least as fast).
// Usage: bench_dng [rounds]   (the --child form is what the bench runs itself)
#include "ve_cv_core/raw_processor/dng_helper.h"

#include "dngfixture/dngfixture.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kWidth = 7680;
constexpr int kHeight = 3840;

struct Run {
    double seconds = 0;
    long peakMb = 0;
    bool ok = false;
};

// Runs argv[0] (searched on PATH) with stdout and stderr to /dev/null.
Run runProcess(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.peakMb = usage.ru_maxrss / 1024;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

bool fileNonEmpty(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// A 16-bit binary PPM (big-endian samples, RGB) of a 16-bit BGR image.
bool writePpm16(const std::string& path, const cv::Mat& bgr)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n65535\n", bgr.cols, bgr.rows);
    std::vector<uint8_t> row(size_t(bgr.cols) * 6);
    bool ok = true;
    for (int r = 0; r < bgr.rows && ok; ++r) {
        const uint16_t* s = bgr.ptr<uint16_t>(r);
        for (int c = 0; c < bgr.cols; ++c)
            for (int k = 0; k < 3; ++k) {
                const uint16_t v = s[c * 3 + 2 - k];
                row[size_t(c) * 6 + k * 2] = uint8_t(v >> 8);
                row[size_t(c) * 6 + k * 2 + 1] = uint8_t(v & 0xff);
            }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    return std::fclose(f) == 0 && ok;
}

// The child: one read or one development, as the application does it.
int child(const std::string& mode, const std::string& path, const std::string& out)
{
    velmor::DNGHelper helper;
    velmor::DNGConfig config;
    config.preProcess = mode != "read";
    config.demosaicType = mode == "amaze" ? 1 : 0;
    cv::Mat image;
    if (!helper.loadDNG(path, image, config))
        return 1;
    if (mode == "read")
        return image.empty() ? 1 : 0;
    return writePpm16(out, image) ? 0 : 1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

// A fixture file of the bench's mosaic (deflate or not).
int makeFixture(const std::string& path, bool deflate)
{
    vetest::DngFixture f;
    f.width = kWidth;
    f.height = kHeight;
    f.samples = vetest::fixtureSamples(kWidth, kHeight, 1, 0, 65535, 3);
    f.asShotNeutral = { 0.5, 1.0, 0.6 };
    f.colorMatrix2 = { 0.9, -0.25, -0.05, -0.4, 1.2, 0.17, -0.06, 0.18, 0.48 };
    f.withPreview = false;
    f.deflate = deflate;
    return vetest::writeDngFixture(path, f) ? 0 : 1;
}

// Our template write (mosaic, 1920 preview, metadata) of a file read back.
int templateWrite(const std::string& path, const std::string& out)
{
    velmor::DNGHelper helper;
    velmor::DNGConfig config;
    config.preProcess = false;
    cv::Mat mosaic;
    return helper.loadDNG(path, mosaic, config) && helper.writeDNG(path, out, mosaic, config) ? 0 : 1;
}

} // namespace

// Everything heavy runs in child processes: the peak memory of a child
// started from this process would otherwise include this process's own.
int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        const std::string mode = argv[2];
        if (mode == "fixture" || mode == "fixture-deflate")
            return makeFixture(argv[3], mode == "fixture-deflate");
        if (mode == "write")
            return templateWrite(argv[3], argv[4]);
        return child(mode, argv[3], argv[4]);
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;

    const std::string dir = "/tmp/bench_dng_" + std::to_string(::getpid()) + "_";
    std::printf("%dx%d 16-bit mosaic, %d rounds alternating, %d threads; median wall seconds, peak MB\n", kWidth,
        kHeight, rounds, cv::getNumThreads());
    std::printf("%-28s %9s %7s %9s %7s %8s\n", "", "ours", "MB", "peer", "MB", "peer/us");
    // The peer's medians on the uncompressed file: the reference where it
    // cannot read the deflate one (the same image).
    std::vector<double> peerPlain(3, 0.0);
    for (bool deflate : { false, true }) {
        const std::string path = dir + (deflate ? "deflate.dng" : "plain.dng");
        if (!runProcess({ self, "--child", deflate ? "fixture-deflate" : "fixture", path, "-" }).ok) {
            std::printf("cannot write %s\n", path.c_str());
            return 1;
        }
        struct Pair {
            const char* name;
            const char* mode;
            std::vector<std::string> peer;
            std::string peerOut;
        };
        const Pair pairs[] = {
            { "read / unprocessed_raw", "read", { "unprocessed_raw", path }, path + ".pgm" },
            { "bilinear / dcraw_emu -q 0", "bilinear", { "dcraw_emu", "-4", "-q", "0", path }, path + ".ppm" },
            { "AMaZE / dcraw_emu -q 3", "amaze", { "dcraw_emu", "-4", "-q", "3", path }, path + ".ppm" },
        };
        std::printf("%s\n", deflate ? "deflate strips" : "uncompressed strips");
        for (size_t pi = 0; pi < 3; ++pi) {
            const Pair& pair = pairs[pi];
            std::vector<double> ours, peer;
            long oursMb = 0, peerMb = 0;
            bool oursOk = true, peerOk = true;
            const std::string out = dir + "ours.ppm";
            for (int r = 0; r < rounds; ++r) {
                // Alternating which side goes first evens out drift on a shared machine.
                for (int side = 0; side < 2; ++side) {
                    const bool usNow = (side == 0) == (r % 2 == 0);
                    if (usNow) {
                        const Run run = runProcess({ self, "--child", pair.mode, path, out });
                        oursOk = oursOk && run.ok;
                        ours.push_back(run.seconds);
                        oursMb = std::max(oursMb, run.peakMb);
                        std::remove(out.c_str());
                    } else {
                        std::remove(pair.peerOut.c_str());
                        const Run run = runProcess(pair.peer);
                        peerOk = peerOk && run.ok && fileNonEmpty(pair.peerOut);
                        peer.push_back(run.seconds);
                        peerMb = std::max(peerMb, run.peakMb);
                        std::remove(pair.peerOut.c_str());
                    }
                }
            }
            const double o = median(ours), q = median(peer);
            if (!oursOk)
                std::printf("  %-26s ours FAILED\n", pair.name);
            else if (!peerOk && peerPlain[pi] > 0)
                std::printf("  %-26s %9.3f %7ld %9.3f %7s %8.2f  (the peer cannot read this file: its time on the "
                            "uncompressed one)\n",
                    pair.name, o, oursMb, peerPlain[pi], "-", peerPlain[pi] / o);
            else if (!peerOk)
                std::printf("  %-26s %9.3f %7ld %9s %7s %8s  (the peer cannot read this file)\n", pair.name, o,
                    oursMb, "-", "-", "-");
            else
                std::printf("  %-26s %9.3f %7ld %9.3f %7ld %8.2f\n", pair.name, o, oursMb, q, peerMb, q / o);
            if (!deflate && peerOk)
                peerPlain[pi] = q;
            std::fflush(stdout);
        }
        const std::string written = dir + "written.dng";
        const Run write = runProcess({ self, "--child", "write", path, written });
        std::printf("  template write (ours only, read included) %.3f s, peak %ld MB%s\n", write.seconds,
            write.peakMb, write.ok ? "" : " FAILED");
        std::remove(written.c_str());
        std::remove(path.c_str());
    }
    return 0;
}
