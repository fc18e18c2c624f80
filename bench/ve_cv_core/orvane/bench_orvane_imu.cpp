// Throughput of the IMU readers on a ten-minute recording with 1 kHz motion
// samples, of the orientation filters per sample, and of the hinted
// interpolation over a long series.
#include "base/velog.h"
#include "support/camerafile/camerafile.h"
#include "support/camerafile/orvane_clips.h"
#include "ve_cv_core/imu_filter/orvane_realtime.h"
#include "ve_cv_core/imu_filter/vqf.h"
#include "ve_cv_core/orvane/interp_utils.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace cf = vetest::camerafile;

namespace {

// Times the motion-data parsers on synthetic clips held in memory, then two orientation filters
// and an interpolation routine on generated signals. Each parser input is cut out of a whole
// generated clip once and kept, so the loops measure parsing without clip generation or file
// access. The parsers fill new metadata in each iteration, whereas the filters keep one object
// whose state runs on through the loop.
constexpr double kSeconds = 600.0;

// The content of a top-level box of a ten-minute clip of the camera type.
std::string clipBoxContent(int cameraType, const char* type)
{
    velog_enable_printf_output(false);
    cf::OrvaneClipSpec spec;
    spec.cameraType = cameraType;
    spec.imuSeconds = kSeconds;
    spec.frames = static_cast<uint32_t>(kSeconds * 30);
    const std::string bytes = cf::orvaneClip(spec).bytes;
    // Takes the last occurrence of the type, which has to be present in the clip. The four bytes
    // before it hold the box size, most significant byte first.
    const size_t at = bytes.rfind(type);
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast to unsigned char matters where char is signed: a byte such as 0x80 would
        // otherwise be sign-extended and overwrite the higher bits of the size.
        size = (size << 8) | static_cast<unsigned char>(bytes[at - 4 + i]);
    }
    // The size counts the 8-byte header of length and type. A box of 256 bytes therefore returns
    // the 248 bytes that follow its type.
    return bytes.substr(at + 4, size - 8);
}

// The vvar block (standard IMU string) and the udta content of ten-minute clips.
const std::string& standardBlock()
{
    static const std::string block = clipBoxContent(4, "vvar");
    return block;
}

const std::string& udtaContent()
{
    static const std::string content = clipBoxContent(0, "udta");
    return content;
}

void BM_StandardImuString(benchmark::State& state)
{
    const std::string& block = standardBlock();
    for (auto _ : state) {
        // New metadata each time, so samples do not pile up from one iteration to the next.
        velmor::OrvaneMetadata m;
        m.type = velmor::ORVANE_TYPE_TARVO;
        m.fps = 30;
        velmor::OrvaneParser::parseEXPStrCorvath(block, m);
        benchmark::DoNotOptimize(velmor::OrvaneParser::parseGyroStandard(block, m, false));
        benchmark::DoNotOptimize(m.imuTimes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()));
    // Each iteration counts as 600 x 1000 = 600,000 samples, and kIsRate divides the total by the
    // measured time.
    state.counters["samples/s"] = benchmark::Counter(kSeconds * 1000 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StandardImuString)->Unit(benchmark::kMillisecond);

void BM_UdtaGyroPackages(benchmark::State& state)
{
    const std::string& content = udtaContent();
    for (auto _ : state) {
        velmor::OrvaneMetadata m;
        m.type = velmor::ORVANE_TYPE_ORVANE;
        m.fps = 30;
        velmor::OrvaneParser::parseSHR(content, m);
        velmor::OrvaneParser::parseGyroStr(content, m);
        benchmark::DoNotOptimize(m.imuTimes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}
BENCHMARK(BM_UdtaGyroPackages)->Unit(benchmark::kMillisecond);

void BM_VqfUpdate(benchmark::State& state)
{
    velmor::VQFParams params;
    params.biasLimit = 6.0;
    velmor::VQF vqf(params, 0.001);
    double gyr[3] = { 0.1, 0.2, -0.1 };
    const double acc[3] = { 0.3, -9.8, 0.2 };
    int i = 0;
    for (auto _ : state) {
        // A slowly changing rate keeps the input from being constant; one period of the sine takes
        // about 6,283 updates.
        gyr[1] = 0.2 * std::sin(++i * 1e-3);
        vqf.update(gyr, acc);
    }
    double q[4];
    // Reading the state after the loop gives the updates a visible result, so they cannot be
    // dropped as unused.
    vqf.getQuat6D(q);
    benchmark::DoNotOptimize(q[0]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VqfUpdate);

void BM_RealTimeIntegratorPerSample(benchmark::State& state)
{
    velmor::OrvanoRealTime rt(4, false, 0.0, 0.02, 0.001);
    double t = 0;
    for (auto _ : state) {
        t += 0.001;
        // One sample per call, so the time includes building the three one-element lists.
        rt.parseIMU({ Eigen::Vector3d(0.1, 0.2 * std::sin(t), 0.0) }, { Eigen::Vector3d(0.2, -9.8, 0.1) }, { t });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealTimeIntegratorPerSample);

void BM_HintedInterpolationPass(benchmark::State& state)
{
    const int n = 1000000;
    std::vector<double> t(n), v(n);
    for (int i = 0; i < n; ++i) {
        t[i] = i * 0.001;
        v[i] = std::sin(i * 0.001);
    }
    for (auto _ : state) {
        // The hint starts again at 0 together with q. Queries only rise within a pass, about 33
        // samples apart, which makes about 30,000 of them over the 1,000 seconds.
        int hint = 0;
        double sum = 0;
        for (double q = 0; q < n * 0.001; q += 1.0 / 30) {
            sum += velmor::interp1(t, v, q, hint);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_HintedInterpolationPass)->Unit(benchmark::kMicrosecond);

} // namespace
