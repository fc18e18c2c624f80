// The import check and source configuration: every refusal with its code and
// warning (per edition), the classification of a task, the check order of a
// task's files, the memory rule, and a configured item added through the real
// source reader, with its restore from the project and its usage record.

#include "app/feedback/feedbackmanager.h"
#include "app/import/importwidgetimp.h"
#include "app/import/importwidgetimp_p.h"
#include "app/project/data/datamanager.h"
#include "app/project/projectmanager.h"
#include "app/sourcereader/sourcereader.h"
#include "app/vepublicfunc.h"
#include "import_test_util.h"
#include "importfiles/importfiles.h"
#include "stills/stillfixtures.h"
#include "support/log_capture.h"
#include "support/peakmemory.h"
#include "support/pictures/picturebombs.h"
#include "media_io/image/imagecodecmanager.h"
#include "media_io/image/imageparser.h"
#include "app/sourcereader/reader.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace fx = vetest::importfiles;

#ifndef VE_TEST_EDITION
#define VE_TEST_EDITION 0
#endif

namespace {

constexpr bool kOem = VE_TEST_EDITION == 0;
// The camera this edition imports, and one it refuses.
const std::string kOwnCamera = kOem ? "DREMI+360" : "Orvane+Tarvo";
const std::string kOtherCamera = kOem ? "Orvane+Tarvo" : "DREMI+360";
const int kOtherType = kOem ? 4 : 8;

class ImportCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }

    QString path(const QString& name) const { return dir.path() + "/" + name; }
    std::string spath(const QString& name) const { return path(name).toStdString(); }

    QString video(const QString& name, fx::CameraVideoSpec spec)
    {
        EXPECT_TRUE(fx::writeCameraVideo(spath(name), spec)) << name.toStdString();
        return path(name);
    }
    QString plainVideo(const QString& name, int w, int h)
    {
        fx::CameraVideoSpec spec;
        spec.product.clear();
        spec.width = w;
        spec.height = h;
        return video(name, spec);
    }

    QTemporaryDir dir;
};

struct Refusal {
    const char* name;
    QString file;
    bool accepted;
    EM_IMPORT_ERROR_CODE code;
    QString warning; // %1 is the file path
};

} // namespace

TEST_F(ImportCheck, EveryBadFileIsRefusedWithItsCodeAndWarning)
{
    fx::CameraVideoSpec own;
    own.product = kOwnCamera;
    fx::CameraVideoSpec other = own;
    other.product = kOtherCamera;
    fx::CameraVideoSpec noRig = own;
    noRig.rig = false;
    fx::CameraVideoSpec fov200 = own;
    fov200.fov = 200;
    // The family's first model in its stereo mode.
    fx::CameraVideoSpec stereo = own;
    stereo.product = "ORVANE MODE=2";
    fx::CameraVideoSpec zelko = own;
    zelko.product = "Orvane+Zelko";
    zelko.width = 3840;
    zelko.height = 1088;
    zelko.frames = 1;
    fx::CameraVideoSpec zelkoOk = zelko;
    zelkoOk.height = 1080;

    // A damaged camera file: its moov and camera block cut off (not 2:1, so no panorama either).
    fx::CameraVideoSpec cutSpec = own;
    cutSpec.height = 48;
    const QString cut = video("cut.mp4", cutSpec);
    {
        const std::vector<uint8_t> bytes = vetest::readBytes(cut.toStdString());
        vetest::truncateFile(cut.toStdString(), bytes.size() / 3);
    }
    const QString garbage = plainVideo("garbage.mp4", 64, 48);
    ASSERT_TRUE(fx::writeBytes(spath("garbage.vedat"), std::string(300, '\x5a')));
    ASSERT_TRUE(fx::writeBytes(spath("empty.mp4"), ""));
    ASSERT_TRUE(fx::writeBytes(spath("fake.dng"), "II*\0garbage that is no DNG at all"));
    ASSERT_TRUE(fx::writeBytes(spath("notes.txt"), "just some text\n"));
    ASSERT_TRUE(fx::writePhoto(spath("pano.jpg"), 200, 100));
    ASSERT_TRUE(fx::writePhoto(spath("pano_off.jpg"), 201, 100));
    ASSERT_TRUE(fx::writePhoto(spath("lying.jpg"), 150, 100, std::string(), false, 200, 100));
    ASSERT_TRUE(fx::writePhoto(spath("campic.jpg"), 200, 100, kOwnCamera));
    QDir(dir.path()).mkdir("folder.mp4");
    ASSERT_EQ(::mkfifo(spath("pipe.mp4").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(spath("pipe.jpg").c_str(), 0600), 0);

    auto notSupported = [](int type) {
        return QStringLiteral("fileName:%1 orvane_type is ") + QString::number(type) + " not support import";
    };
    const std::vector<Refusal> table = {
        { "own camera video", video("own.mp4", own), true, EM_IMPORT_SUCCESS, "" },
        { "own camera photo", path("campic.jpg"), true, EM_IMPORT_SUCCESS, "" },
        { "other edition's camera", video("other.mp4", other), false, EM_IMPORT_UNSUPPORTED_CAMERA,
            notSupported(kOtherType) },
        { "no rig", video("norig.mp4", noRig), false, EM_IMPORT_META_ERROR, "file:%1 no rig data" },
        { "unknown field of view", video("fov200.mp4", fov200), false, EM_IMPORT_META_ERROR, "file:%1 no rig data" },
        { "stereo camera", video("stereo.mp4", stereo), false, EM_IMPORT_3D_MEDIA, "file:%1 is 3D media" },
        { "stereo model, wrong size", video("zelko.mp4", zelko), false, EM_IMPORT_META_ERROR,
            "zelko file:%1 checkSize failed" },
        { "stereo model, right size", video("zelko_ok.mp4", zelkoOk), !kOem, EM_IMPORT_UNSUPPORTED_CAMERA,
            kOem ? notSupported(5) : QString() },
        { "plain 16:9 video", plainVideo("uhd.mp4", 384, 216), false, EM_IMPORT_META_ERROR,
            "file:%1 parseFile failed" },
        { "plain 2:1 video", plainVideo("pano.mp4", 128, 64), !kOem, EM_IMPORT_UNSUPPORTED_CAMERA,
            kOem ? notSupported(-1) : QString() },
        { "plain 2:1 photo", path("pano.jpg"), !kOem, EM_IMPORT_UNSUPPORTED_CAMERA,
            kOem ? notSupported(-1) : QString() },
        { "plain photo off 2:1", path("pano_off.jpg"), false, EM_IMPORT_META_ERROR, "file:%1 parseFile failed" },
        { "EXIF lying about the size", path("lying.jpg"), false, EM_IMPORT_META_ERROR, "file:%1 parseFile failed" },
        { "cut camera file", cut, false, EM_IMPORT_META_ERROR, "file:%1 parseFile failed" },
        { "garbage side file", garbage, false, EM_IMPORT_META_ERROR, "file:%1 parseFile failed" },
        { "zero-byte video", path("empty.mp4"), false, EM_IMPORT_META_ERROR, "file:%1 parseFile failed" },
        { "fake DNG", path("fake.dng"), false, EM_IMPORT_META_ERROR, "file:%1 parseFile failed" },
        { "text file", path("notes.txt"), false, EM_IMPORT_META_ERROR, "file:%1 parseFile failed" },
        { "folder", path("folder.mp4"), false, EM_IMPORT_META_ERROR,
            "file:%1 refused: not a regular file but a folder" },
        // Refused before anything opens it: the open of a named pipe waits for good.
        { "named pipe as a clip", path("pipe.mp4"), false, EM_IMPORT_META_ERROR,
            "file:%1 refused: not a regular file but a named pipe" },
        { "named pipe as a photo", path("pipe.jpg"), false, EM_IMPORT_META_ERROR,
            "file:%1 refused: not a regular file but a named pipe" },
    };

    ImportWidgetImp imp;
    ImportWidgetImpPrivate p(&imp);
    for (const Refusal& c : table) {
        SCOPED_TRACE(c.name);
        importtest::MessageLog log;
        velmor::OrvaneMetadata meta;
        EM_IMPORT_ERROR_CODE code = EM_IMPORT_SUCCESS;
        const bool ok = p.checkFile(c.file, code, meta);
        EXPECT_EQ(ok, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(code, EM_IMPORT_SUCCESS); // untouched
            continue;
        }
        EXPECT_EQ(code, c.code);
        const QString expected = c.warning.arg(c.file);
        EXPECT_TRUE(log.contains(expected)) << expected.toStdString() << "\n" << log.lines().join("\n").toStdString();
    }
}

// A 2:1 PNG photo whose eXIf chunk claims 64 MiB is read by none of the
// readers a photo's import goes through (the import check, its metadata, the
// codec's header and decode, the source probe): each refuses it quickly,
// holding no more than the file, and the log says why; the same photo
// with a camera's Exif block is read.
TEST_F(ImportCheck, APngWhoseExifPastTheCapIsReadByNoReader)
{
    const std::vector<uint8_t> hostile = fixtures::pngWithExif(400, 200, size_t(64) << 20);
    ASSERT_TRUE(fx::writeBytes(spath("exif.png"), std::string(hostile.begin(), hostile.end())));
    const std::vector<uint8_t> camera = fixtures::pngWithExif(400, 200, 30000);
    ASSERT_TRUE(fx::writeBytes(spath("camera.png"), std::string(camera.begin(), camera.end())));
    const std::string cause = "its Exif chunk claims 67108864 bytes (at most 1048576)";
    ImportWidgetImp imp;
    ImportWidgetImpPrivate p(&imp);
    struct Step {
        const char* what;
        std::function<bool(const std::string&)> reads; // true: the picture was read
    };
    const Step steps[] = {
        { "the import check",
            [&](const std::string& f) {
                velmor::OrvaneMetadata meta;
                EM_IMPORT_ERROR_CODE code = EM_IMPORT_SUCCESS;
                (void)p.checkFile(QString::fromStdString(f), code, meta);
                // A plain 2:1 photo stands as a panorama by its size alone.
                return meta.stitched;
            } },
        { "the metadata",
            [](const std::string& f) {
                velmor::ImageParser parser;
                (void)parser.parse(f); // the fixture's Exif block holds no tags
                return true;
            } },
        { "the codec's header",
            [](const std::string& f) { return bool(velmor::ImageCodecManager::instance()->parse(f)); } },
        { "the codec's decode",
            [](const std::string& f) { return !velmor::ImageCodecManager::instance()->decode(f).empty(); } },
        { "the source probe",
            [](const std::string& f) {
                Reader reader;
                QMap<QString, EM_IMPORT_ERROR_CODE> errors;
                return reader.getSourceInfo(
                           QStringList { QString::fromStdString(f) }, 0, SourceInfo::MEDIA_TYPE_IMAGE, errors)
                    && reader.m_sourceInfo.frame_width == 400;
            } },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        LoggerCapture log;
        bool read = true;
        const fixtures::WorkCost cost = fixtures::costOf([&] { read = step.reads(spath("exif.png")); });
        if (std::string(step.what) != "the metadata") {
            EXPECT_FALSE(read);
        }
        EXPECT_TRUE(log.saw(cause));
        // A reader that keeps the chunk takes twice its 64 MiB, for a second
        // or more; those that read the file whole hold it once.
        EXPECT_LT(cost.peakGrowthMb, 64.0 + 16.0);
        EXPECT_LT(cost.ms, 10000.0);
        LoggerCapture fine;
        EXPECT_TRUE(step.reads(spath("camera.png")));
        EXPECT_FALSE(fine.saw("its Exif chunk claims"));
    }
}

TEST_F(ImportCheck, SideFileAndRefinedRigStandInForTheFilesOwn)
{
    ImportWidgetImp imp;
    ImportWidgetImpPrivate p(&imp);
    // Metadata only in the side file.
    const QString rescued = plainVideo("rescued.mp4", 64, 48);
    fx::CameraVideoSpec own;
    own.product = kOwnCamera;
    ASSERT_TRUE(fx::writeBytes(spath("rescued.vedat"), fx::cameraBlock(own)));
    velmor::OrvaneMetadata meta;
    EM_IMPORT_ERROR_CODE code = EM_IMPORT_SUCCESS;
    EXPECT_TRUE(p.checkFile(rescued, code, meta));
    EXPECT_TRUE(meta.hasRig);
    EXPECT_EQ(meta.rig.cams.size(), 2u);

    // A refined rig beside a file without one makes it importable and
    // replaces a complete rig of another file.
    QTemporaryDir sub;
    own.rig = false;
    const QString bare = sub.path() + "/bare.mp4";
    ASSERT_TRUE(fx::writeCameraVideo(bare.toStdString(), own));
    own.rig = true;
    const QString rigged = sub.path() + "/rigged.mp4";
    ASSERT_TRUE(fx::writeCameraVideo(rigged.toStdString(), own));
    {
        velmor::OrvaneMetadata m;
        code = EM_IMPORT_SUCCESS;
        EXPECT_FALSE(p.checkFile(bare, code, m));
    }
    // Not XML: ignored with a warning, the file's own rig stays.
    ASSERT_TRUE(fx::writeBytes((sub.path() + "/refined.xml").toStdString(), "<<< not xml"));
    {
        importtest::MessageLog log;
        velmor::OrvaneMetadata m;
        code = EM_IMPORT_SUCCESS;
        EXPECT_TRUE(p.checkFile(rigged, code, m));
        EXPECT_TRUE(log.contains("refined.xml is no rig"));
        ASSERT_EQ(m.rig.cams.size(), 2u);
        EXPECT_NE(m.rig.cams[0].fx, 1234.0);
    }
    velmor::opencv::Rig refined = meta.rig;
    refined.cams[0].fx = 1234.0;
    ASSERT_TRUE(refined.save((sub.path() + "/refined.xml").toStdString()));
    for (const QString& file : { bare, rigged }) {
        velmor::OrvaneMetadata m;
        code = EM_IMPORT_SUCCESS;
        EXPECT_TRUE(p.checkFile(file, code, m)) << file.toStdString();
        ASSERT_EQ(m.rig.cams.size(), 2u);
        EXPECT_DOUBLE_EQ(m.rig.cams[0].fx, 1234.0);
    }
}

TEST(ImportClassify, TasksAreClassifiedByFirstFileAndGroupSize)
{
    auto group = [](const QString& base, const QString& suffix, int n) {
        QStringList files;
        for (int i = 0; i < n; ++i) {
            files << QString("/m/%1_%2.%3").arg(base).arg(i).arg(suffix);
        }
        return QList<QStringList> { files };
    };
    using SI = SourceInfo;
    struct Case {
        QList<QStringList> list;
        SI::MediaType type;
        bool all;
        bool memory;
    };
    const std::vector<Case> cases = {
        { group("VID", "mov", 1), SI::MEDIA_TYPE_VIDEO, true, false },
        { group("VID", "MP4", 2), SI::MEDIA_TYPE_VIDEO, true, false },
        { group("IMG", "dng", 1), SI::MEDIA_TYPE_RAW, true, false },
        { group("T360", "DNG", 2), SI::MEDIA_TYPE_RAW_PAIR, true, false },
        { group("Interval", "DNG", 3), SI::MEDIA_TYPE_RAW_INTERVAL, false, false },
        { group("IMG", "DNG", 3), SI::MEDIA_TYPE_RAW_BRACKET, true, true },
        { group("AEB", "DNG", 5), SI::MEDIA_TYPE_RAW_BRACKET, true, true },
        { group("DNG8", "DNG", 5), SI::MEDIA_TYPE_RAW_BURST, true, false },
        { group("IMG", "DNG", 8), SI::MEDIA_TYPE_RAW_BURST, true, false },
        { group("IMG", "DNG", 5), SI::MEDIA_TYPE_RAW_INTERVAL, false, false },
        { group("IMG", "jpg", 1), SI::MEDIA_TYPE_IMAGE, true, false },
        { group("T360", "JPG", 2), SI::MEDIA_TYPE_IMAGE_PAIR, true, false },
        { group("IMG", "jpg", 2), SI::MEDIA_TYPE_INTERVAL, false, false },
        { group("IMG", "heic", 3), SI::MEDIA_TYPE_IMAGE_BRACKET, true, true },
        { group("Interval", "jpg", 3), SI::MEDIA_TYPE_INTERVAL, false, false },
        { group("AEB", "png", 7), SI::MEDIA_TYPE_IMAGE_BRACKET, true, true },
        { group("IMG", "bmp", 1), SI::MEDIA_TYPE_NONE, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.first().first().toStdString() + " x" + std::to_string(c.list.first().size()));
        const ImportClassification got = ImportWidgetImpPrivate::classify(c.list);
        EXPECT_EQ(got.type, c.type);
        EXPECT_EQ(got.checkAll, c.all);
        EXPECT_EQ(got.memoryRule, c.memory);
    }
}

TEST_F(ImportCheck, TaskOutcomesWithoutAReaderConnected)
{
    ImportWidgetImp imp;
    QSignalSpy finished(&imp, &ImportWidgetImp::importFinished);
    QSignalSpy added(&imp, &ImportWidgetImp::sourceFileAdded);
    auto lastCode = [&] { return finished.last().at(0).value<EM_IMPORT_ERROR_CODE>(); };
    auto lastMap = [&] { return finished.last().at(3).value<ImportErrorMap>(); };

    // Empty tasks.
    imp.importMediaList(ImportTaskData { QUuid::createUuid(), {}, true, 2, 5 });
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(lastCode(), EM_IMPORT_EMPTY_LIST);
    EXPECT_EQ(finished.last().at(1).toInt(), 2);
    EXPECT_EQ(finished.last().at(2).toInt(), 5);
    imp.importMediaList(ImportTaskData { QUuid::createUuid(), { QStringList() }, true, 0, 1 });
    EXPECT_EQ(lastCode(), EM_IMPORT_EMPTY_LIST);

    // All files checked: 3D and metadata refusals in one map, overall 1.
    fx::CameraVideoSpec stereo;
    stereo.product = "ORVANE MODE=2";
    const QString s = video("s.mp4", stereo);
    const QString u = plainVideo("u.mp4", 64, 48);
    imp.importMediaList(ImportTaskData { QUuid::createUuid(), { { s }, { u } }, true, 0, 1 });
    EXPECT_EQ(lastCode(), EM_IMPORT_META_ERROR);
    EXPECT_EQ(lastMap().value(s), EM_IMPORT_3D_MEDIA);
    EXPECT_EQ(lastMap().value(u), EM_IMPORT_META_ERROR);
    imp.importMediaList(ImportTaskData { QUuid::createUuid(), { { s } }, true, 0, 1 });
    EXPECT_EQ(lastCode(), EM_IMPORT_3D_MEDIA);

    // A camera this edition does not import: the task is refused as for its
    // metadata (overall 1), the file keeps its own code for its message.
    fx::CameraVideoSpec otherSpec;
    otherSpec.product = kOtherCamera;
    const QString o = video("o.mp4", otherSpec);
    imp.importMediaList(ImportTaskData { QUuid::createUuid(), { { o } }, true, 0, 1 });
    EXPECT_EQ(lastCode(), EM_IMPORT_META_ERROR);
    EXPECT_EQ(lastMap().value(o), EM_IMPORT_UNSUPPORTED_CAMERA);

    // An interval sequence checks only its first file: broken later files pass
    // the check; the probe then fails (no reader), code 1 and an empty map.
    ASSERT_TRUE(fx::writePhoto(spath("Interval_0.jpg"), 200, 100, kOwnCamera));
    ASSERT_TRUE(fx::writeBytes(spath("Interval_1.jpg"), "broken"));
    const int before = DataManager::instance()->getRenderConfigCount();
    imp.importMediaList(
        ImportTaskData { QUuid::createUuid(), { { path("Interval_0.jpg"), path("Interval_1.jpg") } }, false, 0, 1 });
    EXPECT_EQ(lastCode(), EM_IMPORT_META_ERROR);
    EXPECT_TRUE(lastMap().isEmpty());
    EXPECT_EQ(added.count(), 0);
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), before);

    // A bracketed series too large for this machine: code 4 for every file.
    QStringList aeb;
    for (int i = 0; i < 10; ++i) {
        const QString f = path(QString("AEB_%1.jpg").arg(i));
        ASSERT_TRUE(fx::writePhoto(f.toStdString(), 200, 100, kOwnCamera, true, 200000, 100000));
        aeb << f;
    }
    int w = 0;
    int h = 0;
    ASSERT_TRUE(ImportWidgetImpPrivate::getPhotoResolution(aeb.first(), w, h));
    EXPECT_EQ(w, 200000);
    EXPECT_EQ(h, 100000);
    imp.importMediaList(ImportTaskData { QUuid::createUuid(), { aeb }, true, 1, 2 });
    EXPECT_EQ(lastCode(), EM_IMPORT_MEMORY_INSUFFICIENT);
    EXPECT_EQ(lastMap().size(), 10);
    for (const QString& f : aeb) {
        EXPECT_EQ(lastMap().value(f), EM_IMPORT_MEMORY_INSUFFICIENT);
    }
    // Three files of a series always fit.
    imp.importMediaList(ImportTaskData { QUuid::createUuid(), { aeb.mid(0, 3) }, false, 0, 1 });
    EXPECT_EQ(lastCode(), EM_IMPORT_META_ERROR); // reached the probe
    EXPECT_TRUE(lastMap().isEmpty());
}

TEST_F(ImportCheck, ConfiguredItemIsProbedAddedRestoredAndCounted)
{
    SourceReader reader;
    DataManager* dm = DataManager::instance();
    const QMetaObject::Connection probe = QObject::connect(
        dm, &DataManager::sourceFileAdded, &reader, &SourceReader::onSourceFileAdded, Qt::DirectConnection);
    fx::CameraVideoSpec own;
    own.product = kOwnCamera;
    own.frames = 6;
    const QString clip = video("VID_own.mp4", own);

    ImportWidgetImp imp;
    imp.setImportType(ImportWidgetImp::EM_IMPORT_TYPE_DRAG);
    // The camera's calibration file, asked by type and serial number.
    const QString calibration = path("IMPORT0001_refined.xml");
    ASSERT_TRUE(fx::writeBytes(calibration.toStdString(), "<rig/>"));
    QStringList asked;
    ImportWidgetImp::setCalibrationFileProvider([&](int type, const QString& serial) {
        asked << QString("%1 %2").arg(type).arg(serial);
        return serial == "IMPORT0001" ? calibration : QString();
    });
    QSignalSpy finished(&imp, &ImportWidgetImp::importFinished);
    QSignalSpy added(&imp, &ImportWidgetImp::sourceFileAdded);
    const int before = dm->getRenderConfigCount();
    const QUuid uuid = QUuid::createUuid();
    imp.importMediaList(ImportTaskData { uuid, { { clip } }, false, 0, 1 });
    ASSERT_EQ(added.count(), 1);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.last().at(0).value<EM_IMPORT_ERROR_CODE>(), EM_IMPORT_SUCCESS);
    ASSERT_EQ(dm->getRenderConfigCount(), before + 1);
    const RenderConfig c = dm->getRenderConfigByIndex(before);
    EXPECT_EQ(c.source_info.uuid, uuid.toString(QUuid::WithoutBraces));
    EXPECT_EQ(c.source_info.file_name, clip);
    EXPECT_EQ(c.source_info.source_index, before);
    EXPECT_EQ(c.source_info.media_type, SourceInfo::MEDIA_TYPE_VIDEO);
    EXPECT_EQ(c.proj_mode, RenderConfig::PROJECTION_EQUIRECTANGULAR);
    EXPECT_TRUE(c.gravity_correction && c.optical_flow_on && c.use_dynamic_stitch && c.color_correction_on);
    EXPECT_FALSE(c.defringe_on);
    EXPECT_FLOAT_EQ(c.aspect_ratio, 2.0f);
    EXPECT_EQ(c.stab_mode, RenderConfig::STAB_ANTI_SHAKE);
    EXPECT_EQ(c.end_frm_idx, 5);
    EXPECT_NEAR(c.fps, 30.0, 0.01);
    EXPECT_EQ(c.dst_width, 1920);
    EXPECT_EQ(c.dst_height, 960);
    EXPECT_TRUE(c.use_key_frames);
    EXPECT_EQ(c.rig_fn, calibration);
    EXPECT_EQ(asked.first(), QString("%1 IMPORT0001").arg(kOem ? 8 : 4));
    EXPECT_EQ(added.first().at(0).value<SourceInfo>().uuid, c.source_info.uuid);

    // Reopened: the stored edits come back, file facts from the new probe.
    RenderConfig stored = c;
    stored.cur_LUT = "stored look";
    stored.start_frm_idx = 2;
    stored.source_info.frame_count = 999;
    ProjectManager::instance()->curMapRenderConfig().insert(uuid, stored);
    imp.importMediaList(ImportTaskData { uuid, { { clip } }, false, 0, 1 });
    ProjectManager::instance()->curMapRenderConfig().remove(uuid);
    ASSERT_EQ(dm->getRenderConfigCount(), before + 2);
    const RenderConfig r = dm->getRenderConfigByIndex(before + 1);
    EXPECT_EQ(r.cur_LUT, "stored look");
    EXPECT_EQ(r.start_frm_idx, 2);
    EXPECT_EQ(r.source_info.frame_count, 6);
    EXPECT_EQ(r.source_info.source_index, before + 1);

    // One usage entry for the file, with both imports counted.
    const BuriedPointParam param = FeedbackManager::instance()->getBuriedPointParam();
    int entries = 0;
    for (const BuriedTaskRecord& t : param.tasks) {
        if (t.importRecord.mediaId == clip) {
            ++entries;
            EXPECT_EQ(t.importRecord.ImportMode_Drag_Click.split(',').size(), 2);
            EXPECT_EQ(t.importRecord.Import_Source_Mode_Unstitch_Click.split(',').size(), 2);
            EXPECT_EQ(t.importRecord.Import_Source_BitDepth_8Bit_Click.split(',').size(), 2);
            EXPECT_TRUE(t.importRecord.ImportMode_Button_Click.isEmpty());
        }
    }
    EXPECT_EQ(entries, 1);
    QObject::disconnect(probe);
    ImportWidgetImp::setCalibrationFileProvider({});
}
