// Publishing an item's camera records through the store: a new record shares
// what it does not change with the one it replaces, is made outside the
// store's lock, leaves the record a reader holds as it was, and loses no
// publication made at the same time as another.

#include "app/project/data/datamanager.h"
#include "tests/app/project/data/store_fixtures.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

constexpr int kSamples = 20000;
constexpr int kFrames = 600;

class CameraRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QThreadPool::globalInstance()->waitForDone();
        store()->clear();
        RenderConfig config = fixtures::storeItem(dir, 0);
        auto m = QSharedPointer<velmor::OrvaneMetadata>::create();
        std::vector<double> times(kSamples);
        std::vector<Eigen::Vector3d> gyro(kSamples);
        for (int i = 0; i < kSamples; ++i) {
            times[size_t(i)] = i * 0.001;
            gyro[size_t(i)] = Eigen::Vector3d(i, 1, 2);
        }
        m->imuTimes = times;
        m->gyro = gyro;
        m->accel = std::vector<Eigen::Vector3d>(kSamples, Eigen::Vector3d(0, -9.81, 0));
        m->imuOrientations = std::vector<Eigen::Quaterniond>(kSamples, Eigen::Quaterniond::Identity());
        std::map<int32_t, double> frameTimes;
        for (int f = 0; f < kFrames; ++f)
            frameTimes[f] = f / 30.0;
        m->frameTimes = frameTimes;
        m->fullStabOrientations = std::vector<Eigen::Quaterniond>(kFrames, Eigen::Quaterniond::Identity());
        m->exposureTimes = std::vector<double>(kFrames, 0.01);
        auto imu = QSharedPointer<velmor::ImuInfo>::create();
        imu->frame_times = std::vector<double>(kFrames, 0.5);
        imu->frame_theta = Eigen::MatrixXd::Ones(kSamples, 3);
        imu->imu_orientations = std::vector<Eigen::Quaterniond>(kSamples, Eigen::Quaterniond::Identity());
        imu->stab_rotations = std::vector<Eigen::Quaterniond>(kFrames, Eigen::Quaterniond::Identity());
        imu->rs_meshes = std::vector<velmor::RsLensMesh>(2);
        config.source_info.metadata = m;
        config.source_info.imu_info = imu;
        uuid = config.source_info.uuid;
        store()->addRenderConfig(config, false);
    }
    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        store()->clear();
    }
    static DataManager* store() { return DataManager::instance(); }
    RenderConfig stored()
    {
        RenderConfig config;
        EXPECT_TRUE(store()->tryGetRenderConfigByUuid(uuid, config));
        return config;
    }
    QTemporaryDir dir;
    QString uuid;
};

} // namespace

// A new rig or IMU record holds the very sample arrays and tables of the one
// it replaces: publishing copies none of them, whatever the clip's length.
TEST_F(CameraRecords, APublicationSharesTheArraysItDoesNotChange)
{
    const auto oldMeta = stored().source_info.metadata;
    const auto oldImu = stored().source_info.imu_info;
    const auto meta = store()->publishMetadata(
        uuid, [](velmor::OrvaneMetadata& m) { m.rig.num_cams = 2; }, false);
    const auto imu = store()->publishImuInfo(
        uuid, [](velmor::ImuInfo& i) { i.camera_type = 3; }, false);
    ASSERT_TRUE(meta && imu);
    ASSERT_NE(meta, oldMeta);
    ASSERT_NE(imu, oldImu);
    EXPECT_EQ(stored().source_info.metadata, meta);
    EXPECT_EQ(stored().source_info.imu_info, imu);
    EXPECT_EQ(meta->rig.num_cams, 2);
    EXPECT_EQ(oldMeta->rig.num_cams, 0) << "the former record was changed";

    struct Shared {
        const char* name;
        bool shared;
    };
    const Shared shared[] = {
        { "imuTimes", meta->imuTimes.sharesWith(oldMeta->imuTimes) },
        { "gyro", meta->gyro.sharesWith(oldMeta->gyro) },
        { "accel", meta->accel.sharesWith(oldMeta->accel) },
        { "imuOrientations", meta->imuOrientations.sharesWith(oldMeta->imuOrientations) },
        { "frameTimes", meta->frameTimes.sharesWith(oldMeta->frameTimes) },
        { "fullStabOrientations", meta->fullStabOrientations.sharesWith(oldMeta->fullStabOrientations) },
        { "exposureTimes", meta->exposureTimes.sharesWith(oldMeta->exposureTimes) },
        { "frame_times", imu->frame_times.sharesWith(oldImu->frame_times) },
        { "frame_theta", imu->frame_theta.sharesWith(oldImu->frame_theta) },
        { "imu_orientations", imu->imu_orientations.sharesWith(oldImu->imu_orientations) },
        { "stab_rotations", imu->stab_rotations.sharesWith(oldImu->stab_rotations) },
        { "rs_meshes", imu->rs_meshes.sharesWith(oldImu->rs_meshes) },
    };
    for (const Shared& s : shared)
        EXPECT_TRUE(s.shared) << s.name << " was copied";
    EXPECT_EQ(meta->imuTimes.identity(), oldMeta->imuTimes.identity());
}

// The change and the copy run without the store's lock: a reader of the
// store on another thread gets its read while a publication is being made.
TEST_F(CameraRecords, APublicationIsMadeWithoutHoldingTheStoreLock)
{
    std::promise<bool> read;
    std::future<bool> readResult = read.get_future();
    std::thread reader;
    bool readMeanwhile = false;
    const auto meta = store()->publishMetadata(
        uuid,
        [&](velmor::OrvaneMetadata& m) {
            if (!reader.joinable()) {
                reader = std::thread([&] {
                    RenderConfig config;
                    read.set_value(store()->tryGetRenderConfigByUuid(uuid, config));
                });
            }
            // A read that waits for the lock waits until this change has returned.
            readMeanwhile = readResult.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            m.fovDegrees = 200;
        },
        false);
    reader.join();
    ASSERT_TRUE(meta);
    EXPECT_TRUE(readMeanwhile) << "the store was locked while the record was made";
    EXPECT_TRUE(readResult.get());
    EXPECT_EQ(stored().source_info.metadata->fovDegrees, 200);
}

// A reader holding the item's record (a frame being rendered) keeps it as it
// took it while new records, some with new samples, are published.
TEST_F(CameraRecords, AReaderKeepsItsRecordIntactWhileNewOnesArePublished)
{
    const RenderConfig taken = stored();
    const auto held = taken.source_info.metadata;
    const auto heldImu = taken.source_info.imu_info;
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 };
    std::thread reader([&] {
        while (!stop.load()) {
            double sum = 0;
            for (const Eigen::Vector3d& g : held->gyro)
                sum += g.x();
            double frames = 0;
            for (double t : heldImu->frame_times)
                frames += t;
            if (held->rig.num_cams != 0 || held->fovDegrees != 0 || sum != double(kSamples) * (kSamples - 1) / 2
                || frames != kFrames * 0.5 || held->gyro.size() != size_t(kSamples)) {
                torn.fetch_add(1);
            }
        }
    });
    for (int i = 1; i <= 200; ++i) {
        ASSERT_TRUE(store()->publishMetadata(
            uuid,
            [i](velmor::OrvaneMetadata& m) {
                m.rig.num_cams = i;
                m.fovDegrees = i;
                m.gyro.write()[0] = Eigen::Vector3d(i, 0, 0); // corrected samples: a new array
                m.gyro.push_back(Eigen::Vector3d::Zero());
            },
            false));
        ASSERT_TRUE(store()->publishImuInfo(
            uuid, [i](velmor::ImuInfo& imu) { imu.frame_times.write()[0] = double(i); }, false));
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    const RenderConfig now = stored();
    EXPECT_EQ(now.source_info.metadata->rig.num_cams, 200);
    EXPECT_EQ(now.source_info.metadata->gyro.size(), size_t(kSamples + 200));
    EXPECT_EQ(now.source_info.metadata->gyro[0].x(), 200.0);
    EXPECT_EQ(now.source_info.imu_info->frame_times[0], 200.0);
    EXPECT_EQ(held->gyro.size(), size_t(kSamples));
    EXPECT_FALSE(now.source_info.metadata->imuTimes.identity() == nullptr);
    EXPECT_TRUE(now.source_info.metadata->imuTimes.sharesWith(held->imuTimes));
}

// Publications from several threads at once each land on the record the
// other left: none is lost.
TEST_F(CameraRecords, PublicationsAtTheSameTimeAreNoneLost)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 150;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this] {
            // Each change takes a while, so that the others publish meanwhile.
            const auto pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
            for (int i = 0; i < kEach; ++i) {
                store()->publishMetadata(
                    uuid,
                    [&pause](velmor::OrvaneMetadata& m) {
                        pause();
                        ++m.focusValue;
                    },
                    false);
                store()->publishImuInfo(
                    uuid,
                    [&pause](velmor::ImuInfo& imu) {
                        pause();
                        ++imu.rs_rows;
                    },
                    false);
            }
        });
    }
    for (std::thread& w : writers)
        w.join();
    const RenderConfig now = stored();
    EXPECT_EQ(now.source_info.metadata->focusValue, kThreads * kEach);
    EXPECT_EQ(now.source_info.imu_info->rs_rows, 80 + kThreads * kEach);
}

// No item with the uuid (or none given): nothing is published.
TEST_F(CameraRecords, NoItemNoPublication)
{
    const auto before = stored().source_info.metadata;
    bool ran = false;
    EXPECT_FALSE(store()->publishMetadata(
        "no-such-item", [&ran](velmor::OrvaneMetadata&) { ran = true; }, false));
    EXPECT_FALSE(store()->publishImuInfo(
        QString(), [&ran](velmor::ImuInfo&) { ran = true; }, false));
    EXPECT_FALSE(ran);
    EXPECT_EQ(stored().source_info.metadata, before);
}
