// Media probing of new items: start-time alignment, camera kind and lens
// count, rig choice and scaling, IMU processing, VR180 use of the top model,
// and refused files.

#include "app/project/data/datamanager.h"
#include "app/sourcereader/sourcereader.h"
#include "app/veapplication.h"
#include "camerafile/camerafile.h"
#include "camerafile/orvane_clips.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/lens_rig_text.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace cf = vetest::camerafile;

namespace {

std::string writeFile(const QTemporaryDir& dir, const std::string& name, const std::string& bytes)
{
    const std::string path = dir.path().toStdString() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string clipBytes(int cameraType, double videoStart)
{
    cf::OrvaneClipSpec spec;
    spec.cameraType = cameraType;
    spec.imuStart = 0.9;
    spec.videoStart = videoStart;
    spec.imuSeconds = 1.4;
    spec.frames = 30;
    spec.rigText = orvanetest::lensRigText(2);
    return cf::orvaneClip(spec).bytes;
}

SourceInfo videoItem(const std::vector<std::string>& streams)
{
    SourceInfo info;
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.uuid = "item";
    for (const std::string& path : streams) {
        info.stream_files.append(QStringList { QString::fromStdString(path) });
    }
    return info;
}

velmor::opencv::Rig rigWithFocal(double focal)
{
    velmor::opencv::Rig rig;
    for (int i = 0; i < 2; ++i) {
        velmor::opencv::Camera cam;
        cam.width = 1920;
        cam.height = 1920;
        cam.set_Intrinsics(focal, focal, 960, 960);
        cam.R = cv::Matx33d::eye();
        rig.cams.push_back(cam);
    }
    rig.num_cams = 2;
    return rig;
}

} // namespace

TEST(MediaProbing, DualFileKitClipIsAlignedClassifiedAndProcessed)
{
    QTemporaryDir dir;
    const std::string lens0 = writeFile(dir, "lens0.mp4", clipBytes(4, 1.0));
    const std::string lens1 = writeFile(dir, "lens1.mp4", clipBytes(4, 1.04));
    SourceReader reader;
    SourceInfo info = videoItem({ lens0, lens1 });
    bool ok = false;
    reader.onSourceFileAdded(info, 2, QString(), {}, {}, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(info.uuid, QString("item"));
    ASSERT_EQ(info.stream_delays.size(), 2u);
    // 40 ms on the camera's clock, in seconds of the container's rate.
    EXPECT_NEAR(info.stream_delays[0], 0.04 * info.timestamp_fps / info.video_fps, 1e-6);
    EXPECT_NEAR(info.stream_delays[0], 0.04, 1e-3);
    EXPECT_FLOAT_EQ(info.stream_delays[1], 0.f);
    EXPECT_EQ(info.imu_frame_offset, 1);
    EXPECT_EQ(info.frame_count, 29); // lens 0 loses its first frame
    EXPECT_EQ(info.media_kind, SourceInfo::ORVANE_MEDIA_TARVO_360);
    EXPECT_EQ(info.lens_count, 2);
    EXPECT_EQ(info.source_layout, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE);
    EXPECT_EQ(info.lens_width, 1920);
    ASSERT_TRUE(info.metadata);
    EXPECT_DOUBLE_EQ(info.metadata->fps, 30.01919937133789);
    EXPECT_EQ(info.metadata->layoutKind, velmor::EM_LAYOUT_PANORAMA_360);
    ASSERT_EQ(info.metadata->rig.cams.size(), 2u);
    EXPECT_EQ(info.metadata->rig.cams[0].width, info.lens_width);
    ASSERT_EQ(info.rig.cams.size(), 2u);
    EXPECT_DOUBLE_EQ(info.rig.cams[1].fx, 801);
    EXPECT_TRUE(info.metadata->hasImu);
    ASSERT_TRUE(info.imu_info);
    EXPECT_GE(info.imu_info->stab_rotations.size(), 29u);
    EXPECT_FALSE(info.camera_info.fovAngles.empty());
    EXPECT_TRUE(reader.readers().isEmpty());
}

// A lens file cut short (a battery that died) ends inside its variable block,
// the last box of the file: the start time its whole tags before the cut hold
// aligns the lenses as the whole file's does; a start time whose digits the
// cut took is no start time, never the digits that are left.
TEST(MediaProbing, ALensFileCutShortKeepsTheStartTimeBeforeTheCut)
{
    QTemporaryDir dir;
    const std::string lens0 = writeFile(dir, "lens0.mp4", clipBytes(4, 1.0));
    const std::string whole = clipBytes(4, 1.04);
    const size_t digits = whole.find("V_S_PTS=1040");
    ASSERT_NE(digits, std::string::npos);
    const size_t exposures = whole.rfind("EXP");
    ASSERT_NE(exposures, std::string::npos);
    struct Cut {
        const char* what;
        size_t keep; // bytes of the file kept
        float delay; // of lens 0
    };
    const Cut cuts[] = {
        { "whole", whole.size(), 0.04f },
        { "within the exposures, the block's last tag", exposures + 44 + 8, 0.04f },
        { "within the start time's digits", digits + 10, 0.f },
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        const std::string lens1 = writeFile(dir, "lens1.mp4", whole.substr(0, cut.keep));
        SourceReader reader;
        SourceInfo info = videoItem({ lens0, lens1 });
        bool ok = false;
        reader.onSourceFileAdded(info, 2, QString(), {}, {}, ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(info.stream_delays.size(), 2u);
        EXPECT_NEAR(info.stream_delays[0], cut.delay, 1e-3);
        EXPECT_FLOAT_EQ(info.stream_delays[1], 0.f);
        EXPECT_EQ(info.frame_count, cut.delay > 0 ? 29 : 30);
    }
}

TEST(MediaProbing, RigFileThenRefinedRigBesideTheMedia)
{
    QTemporaryDir dir;
    const std::string clip = writeFile(dir, "clip.mp4", clipBytes(4, 1.0));
    const QString txt = dir.path() + "/chosen.txt";
    ASSERT_TRUE(rigWithFocal(555).saveTxt(txt.toStdString()));
    struct Case {
        bool refined;
        double focal;
    };
    for (const Case& c : { Case { false, 555 }, Case { true, 777 } }) {
        if (c.refined) {
            ASSERT_TRUE(rigWithFocal(777).save((dir.path() + "/refined.xml").toStdString()));
        }
        SourceReader reader;
        SourceInfo info = videoItem({ clip });
        bool ok = false;
        reader.onSourceFileAdded(info, 0, txt, {}, {}, ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(info.stream_delays.empty());
        EXPECT_TRUE(info.metadata->hasRig);
        ASSERT_FALSE(info.rig.cams.empty());
        EXPECT_DOUBLE_EQ(info.rig.cams[0].fx, c.focal);
    }
}

// A probe of an item whose records the store and its copies share (the
// re-probe of a kept item whose files are back): a render thread copying the
// item's rig while the probe runs sees the item's rig whole and unchanged,
// and the probe hands back records of its own.
TEST(MediaProbing, TheItemsSharedRecordsAreNotWrittenByTheProbe)
{
    QTemporaryDir dir;
    const std::string clip = writeFile(dir, "clip.mp4", clipBytes(4, 1.0));
    SourceInfo info = videoItem({ clip });
    info.metadata->hasRig = true;
    info.metadata->rig = rigWithFocal(500);
    info.metadata->serialNumber = "SN1";
    info.imu_info->camera_type = 99;
    const SourceInfo held = info; // the store's entry, sharing the records
    std::atomic<bool> probed { false };
    std::atomic<int> copies { 0 };
    std::atomic<int> changed { 0 };
    std::thread render([&] {
        while (!probed.load() || copies.load() < 100) {
            const velmor::opencv::Rig rig = held.metadata->rig;
            if (rig.cams.size() != 2 || rig.cams[0].fx != 500 || rig.cams[1].fx != 500
                || held.metadata->serialNumber != "SN1" || held.imu_info->camera_type != 99) {
                changed.fetch_add(1);
            }
            copies.fetch_add(1);
        }
    });
    SourceReader reader;
    bool ok = false;
    reader.onSourceFileAdded(info, 0, QString(), {}, {}, ok);
    probed.store(true);
    render.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(changed.load(), 0) << "of " << copies.load() << " copies";
    EXPECT_NE(info.metadata, held.metadata);
    EXPECT_NE(info.imu_info, held.imu_info);
    EXPECT_EQ(held.metadata->rig.cams[0].fx, 500);
    ASSERT_FALSE(info.metadata->rig.cams.empty());
    EXPECT_NE(info.metadata->rig.cams[0].fx, 500) << "the probe's rig is the clip's";
}

TEST(MediaProbing, KindsOfTheOtherModels)
{
    QTemporaryDir dir;
    struct Case {
        int type;
        std::string name;
        bool vr180;
        SourceInfo::OrvaneMedia kind;
        int lenses;
        size_t rigLenses;
    };
    const Case cases[] = {
        { 6, "VID_N180_0001.mp4", false, SourceInfo::ORVANE_MEDIA_QUINDLE_SINGLE, 1, 1 },
        { 6, "VID_B180_0001.mp4", false, SourceInfo::ORVANE_MEDIA_QUINDLE_VR180, 2, 1 },
        { 7, "max.mp4", false, SourceInfo::ORVANE_MEDIA_TARVO_MAX_360, 2, 2 },
        { 7, "max_vr.mp4", true, SourceInfo::ORVANE_MEDIA_TARVO_MAX_VR180, 2, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VeApplication::setVR180Enable(c.vr180);
        const std::string clip = writeFile(dir, c.name, clipBytes(c.type, 1.0));
        SourceReader reader;
        SourceInfo info = videoItem({ clip });
        bool ok = false;
        reader.onSourceFileAdded(info, 0, QString(), {}, {}, ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(info.media_kind, c.kind);
        EXPECT_EQ(info.lens_count, c.lenses);
        EXPECT_EQ(info.rig.cams.size(), c.rigLenses);
        if (c.vr180) {
            EXPECT_EQ(info.metadata->layoutKind, velmor::EM_LAYOUT_STEREO_180);
            ASSERT_EQ(info.metadata->rig.cams.size(), 2u);
            EXPECT_EQ(info.metadata->rig.cams[1].T, cv::Vec3d(-6.5, 0, 0));
            EXPECT_EQ(info.metadata->rig.cams[1].C, cv::Vec3d(6.5, 0, 0));
            EXPECT_EQ(info.metadata->rig.cams[0].T, cv::Vec3d(0, 0, 0));
        }
    }
    VeApplication::setVR180Enable(false);
}

TEST(MediaProbing, DamagedAndMissingFilesAreRefused)
{
    QTemporaryDir dir;
    const std::string garbage = writeFile(dir, "garbage.mp4", std::string(4000, '\x11'));
    std::string cutClip = clipBytes(4, 1.0);
    cutClip.resize(64); // the movie's boxes are gone
    const std::string cut = writeFile(dir, "cut.mp4", cutClip);
    const std::string good = writeFile(dir, "good.mp4", clipBytes(4, 1.0));
    struct Case {
        std::vector<std::string> streams;
        std::string bad;
    };
    for (const Case& c : { Case { { garbage }, garbage }, Case { { good, cut }, cut },
             Case { { dir.path().toStdString() + "/none.mp4" }, dir.path().toStdString() + "/none.mp4" } }) {
        SCOPED_TRACE(c.bad);
        SourceReader reader;
        SourceInfo info = videoItem(c.streams);
        bool ok = true;
        reader.onSourceFileAdded(info, 0, QString(), {}, {}, ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(info.import_errors.value(QString::fromStdString(c.bad)), EM_IMPORT_META_ERROR);
    }
    SourceReader reader;
    SourceInfo empty;
    bool ok = true;
    reader.onSourceFileAdded(empty, 0, QString(), {}, {}, ok);
    EXPECT_FALSE(ok);
}

TEST(MediaProbing, TheStoreSignalsReachTheSourceReaderDirectly)
{
    QTemporaryDir dir;
    const std::string clip = writeFile(dir, "clip.mp4", clipBytes(4, 1.0));
    SourceReader reader;
    QObject::connect(DataManager::instance(), &DataManager::sourceFileAdded, &reader, &SourceReader::onSourceFileAdded,
        Qt::DirectConnection);
    QObject::connect(
        DataManager::instance(), &DataManager::openReader, &reader, &SourceReader::openReader, Qt::DirectConnection);
    SourceInfo info = videoItem({ clip });
    bool ok = false;
    emit DataManager::instance()->sourceFileAdded(info, 1, QString(), {}, {}, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(info.media_kind, SourceInfo::ORVANE_MEDIA_TARVO_360);
    EXPECT_EQ(info.source_index, 1);
    // The kit clip holds boxes only: its stream cannot be decoded, so it opens no decoder.
    emit DataManager::instance()->openReader(info);
    EXPECT_EQ(reader.readers().size(), 1);
    QObject::disconnect(DataManager::instance(), nullptr, &reader, nullptr);
}
