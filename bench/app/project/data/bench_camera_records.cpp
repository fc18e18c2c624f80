// Cost of publishing an item's camera records through the store for a
// ten-minute clip with 1 kHz IMU samples (600,000 samples, 18,000 frames at
// 30 fps): one new rig record (DataManager::publishMetadata), one new IMU
// record (publishImuInfo), and a calibration reset's publications over five
// such items. "before" is the same publication with every array and table of
// the record copied (what a record of plain containers costs, and the old
// publication did under the store's lock), timed in the same run; "ratio" is
// before over after. "reader_wait_max" is the longest a reader of the store
// (another thread copying the current item meanwhile) waited for one read.
//
//   bench_camera_records [--benchmark_filter=...]
#include "app/project/data/datamanager.h"
#include "app/project/data/renderconfig.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCoreApplication>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int kSamples = 10 * 60 * 1000; // 1 kHz for ten minutes
constexpr int kFrames = 10 * 60 * 30;
constexpr int kItems = 5;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

QSharedPointer<velmor::OrvaneMetadata> longMetadata()
{
    auto m = QSharedPointer<velmor::OrvaneMetadata>::create();
    m->serialNumber = "SN0001";
    m->hasRig = true;
    m->rig.num_cams = 2;
    m->rig.cams.resize(2);
    m->hasImu = true;
    std::vector<double> times(kSamples);
    std::vector<Eigen::Vector3d> gyro(kSamples), accel(kSamples);
    std::vector<Eigen::Quaterniond> orientations(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        times[i] = i * 0.001;
        gyro[i] = Eigen::Vector3d(0.01 * i, 0.02, -0.01);
        accel[i] = Eigen::Vector3d(0.0, -9.81, 0.1);
        orientations[i] = Eigen::Quaterniond(Eigen::AngleAxisd(i * 1e-5, Eigen::Vector3d::UnitY()));
    }
    m->imuTimes = std::move(times);
    m->gyro = std::move(gyro);
    m->accel = std::move(accel);
    m->imuOrientations = std::move(orientations);
    std::map<int32_t, double> frameTimes, frameExposures;
    std::vector<Eigen::Quaterniond> perFrame(kFrames, Eigen::Quaterniond::Identity());
    std::vector<double> exposures(kFrames, 0.004);
    for (int f = 0; f < kFrames; ++f) {
        frameTimes[f] = f / 30.0;
        frameExposures[f] = 0.004;
    }
    m->frameTimes = std::move(frameTimes);
    m->frameExposures = std::move(frameExposures);
    m->fullStabOrientations = perFrame;
    m->antiShakeOrientations = perFrame;
    m->exposureTimes = exposures;
    m->exposureDurations = exposures;
    // The video facts stay plain values: per-frame time stamps of both
    // tracks and the per-frame exposure records are copied with the record.
    m->videoInfo.framePts = { std::vector<int64_t>(kFrames, 0), std::vector<int64_t>(kFrames, 0) };
    m->videoInfo.ptsSeconds.assign(kFrames, 0.0);
    m->videoInfo.exposureRecords.resize(kFrames);
    return m;
}

QSharedPointer<velmor::ImuInfo> longImu()
{
    auto imu = QSharedPointer<velmor::ImuInfo>::create();
    imu->frame_times = std::vector<double>(kFrames, 0.0);
    imu->frame_exposures = std::vector<double>(kFrames, 0.004);
    imu->frame_theta = Eigen::MatrixXd::Zero(kSamples, 3);
    imu->imu_orientations = std::vector<Eigen::Quaterniond>(kSamples, Eigen::Quaterniond::Identity());
    const std::vector<Eigen::Quaterniond> perFrame(kFrames, Eigen::Quaterniond::Identity());
    imu->stab_rotations = perFrame;
    imu->anti_shake_rotations = perFrame;
    imu->anti_shake_nog_rotations = perFrame;
    return imu;
}

// A copy with every array and table of its own, as a record of plain containers is copied.
template <typename Record> QSharedPointer<Record> deepCopy(const Record& record);

template <> QSharedPointer<velmor::OrvaneMetadata> deepCopy(const velmor::OrvaneMetadata& m)
{
    auto c = QSharedPointer<velmor::OrvaneMetadata>::create(m);
    c->imuTimes.write();
    c->gyro.write();
    c->accel.write();
    c->imuOrientations.write();
    c->frameTimes.write();
    c->frameExposures.write();
    c->fullStabOrientations.write();
    c->antiShakeOrientations.write();
    c->rollingShutterOrientations.write();
    c->biasTimes.write();
    c->gyroBiases.write();
    c->biasValid.write();
    c->exposureTimes.write();
    c->exposureDurations.write();
    c->auxValues.write();
    return c;
}

template <> QSharedPointer<velmor::ImuInfo> deepCopy(const velmor::ImuInfo& i)
{
    auto c = QSharedPointer<velmor::ImuInfo>::create(i);
    c->frame_times.write();
    c->frame_exposures.write();
    c->frame_exposure_values.write();
    c->frame_theta.write();
    c->imu_orientations.write();
    c->stab_rotations.write();
    c->anti_shake_rotations.write();
    c->gravity_rotations.write();
    c->anti_shake_nog_rotations.write();
    c->stab_rotations_debiased.write();
    c->anti_shake_rotations_debiased.write();
    c->anti_shake_nog_rotations_debiased.write();
    c->rs_meshes.write();
    return c;
}

// The store filled with kItems items of the long clip, the first current.
std::vector<QString> fillStore()
{
    DataManager* store = DataManager::instance();
    store->clear();
    std::vector<QString> uuids;
    for (int i = 0; i < kItems; ++i) {
        RenderConfig config;
        config.source_info.source_index = i;
        config.source_info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        config.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        config.source_info.metadata = longMetadata();
        config.source_info.imu_info = longImu();
        store->addRenderConfig(config, false);
        uuids.push_back(config.source_info.uuid);
    }
    return uuids;
}

// Runs `publish` while another thread reads the store without pause; the
// longest single read it saw.
template <typename Publish> double withReader(Publish publish)
{
    std::atomic<bool> stop { false };
    double longest = 0.0;
    std::thread reader([&] {
        RenderConfig config;
        while (!stop.load()) {
            const auto start = Clock::now();
            DataManager::instance()->tryGetCurRenderConfig(config);
            longest = std::max(longest, seconds(start));
        }
    });
    publish();
    stop.store(true);
    reader.join();
    return longest;
}

void report(benchmark::State& state, double after, double before, double readerWait)
{
    state.counters["after_ms"] = after * 1e3;
    state.counters["before_ms"] = before * 1e3;
    state.counters["ratio"] = before / after;
    state.counters["reader_wait_max_ms"] = readerWait * 1e3;
}

// One record of the first item, published through the store and, for the
// "before" figure, copied whole; `change` sets one small field.
template <typename Record>
void publishOne(benchmark::State& state,
    QSharedPointer<Record> (DataManager::*publish)(const QString&, const std::function<void(Record&)>&, bool),
    QSharedPointer<Record> SourceInfo::*slot, const std::function<void(Record&)>& change)
{
    const std::vector<QString> uuids = fillStore();
    DataManager* store = DataManager::instance();
    double after = 0.0;
    double before = 0.0;
    double wait = 0.0;
    for (auto _ : state) {
        wait = std::max(wait, withReader([&] {
            const auto start = Clock::now();
            auto published = (store->*publish)(uuids[0], change, false);
            after += seconds(start);
            benchmark::DoNotOptimize(published.data());
        }));
        RenderConfig config;
        store->tryGetRenderConfigByUuid(uuids[0], config);
        const auto start = Clock::now();
        auto copy = deepCopy(*(config.source_info.*slot));
        change(*copy);
        before += seconds(start);
        benchmark::DoNotOptimize(copy.data());
    }
    report(state, after / double(state.iterations()), before / double(state.iterations()), wait);
    store->clear();
}

void BM_PublishRig(benchmark::State& state)
{
    int angle = 0;
    publishOne<velmor::OrvaneMetadata>(state, &DataManager::publishMetadata, &SourceInfo::metadata,
        [&angle](velmor::OrvaneMetadata& m) { m.rig.rig_rotation[0] = ++angle; });
}

void BM_PublishImuRecord(benchmark::State& state)
{
    int n = 0;
    publishOne<velmor::ImuInfo>(state, &DataManager::publishImuInfo, &SourceInfo::imu_info,
        [&n](velmor::ImuInfo& i) { i.camera_type = ++n % 8; });
}

// A calibration reset: every item of the camera gets its own rig back as a new record.
void BM_CalibrationResetOfFiveItems(benchmark::State& state)
{
    const std::vector<QString> uuids = fillStore();
    DataManager* store = DataManager::instance();
    velmor::opencv::Rig rig;
    rig.num_cams = 2;
    rig.cams.resize(2);
    double after = 0.0;
    double before = 0.0;
    double wait = 0.0;
    for (auto _ : state) {
        wait = std::max(wait, withReader([&] {
            const auto start = Clock::now();
            for (const QString& uuid : uuids) {
                store->publishMetadata(
                    uuid, [&rig](velmor::OrvaneMetadata& m) { m.rig = rig; }, false);
            }
            after += seconds(start);
        }));
        const auto start = Clock::now();
        for (const QString& uuid : uuids) {
            RenderConfig config;
            store->tryGetRenderConfigByUuid(uuid, config);
            auto copy = deepCopy(*config.source_info.metadata);
            copy->rig = rig;
            benchmark::DoNotOptimize(copy.data());
        }
        before += seconds(start);
    }
    report(state, after / double(state.iterations()), before / double(state.iterations()), wait);
    store->clear();
}

BENCHMARK(BM_PublishRig)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PublishImuRecord)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CalibrationResetOfFiveItems)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
