// The export task builder on the real render task dialog: tasks built on a
// pool thread reach the queue in order with unique names, sizes from the
// page or from the source (tables, reframe sizes, the ProRes rule), image
// sequence folders, the stereo sizes and metadata rule, formats by media
// type, remembered project slots, and the refusal of unsafe names and
// folders.
#include "app/feedback/feedbackmanager.h"
#include "app/outputsetting/abstractoutputsettingpage.h"
#include "app/outputsetting/outputsettingdialogimp.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/projectdata.h"
#include "app/project/projectmanager.h"
#include "app/render/rendertaskdialog.h"
#include "app/render/rendertaskpage.h"
#include "app/renderdata.h"
#include "app/vepublicfunc.h"
#include "outputsetting_fixtures.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSet>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <gtest/gtest.h>

using SI = SourceInfo;
using outputsettingtest::ItemSpec;

namespace {

class BuilderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        outputsettingtest::useEnglish();
        DataManager::instance()->clear();
        ProjectManager::instance()->getCurProjData().outputParams = OutputParams();
        builder.setTaskDialog(&queue);
        out = dir.path() + "/out";
        QDir().mkpath(out);
    }
    void TearDown() override { DataManager::instance()->clear(); }

    int addItem(const ItemSpec& spec) { return outputsettingtest::addItem(dir.path(), spec); }

    // Builds every item on a pool thread, one after another, while the GUI
    // thread keeps running its event loop (as under the dialog's spinner).
    void buildOnPool(const PageAnswers& page, const QList<int>& items, bool is360 = true)
    {
        QFutureWatcher<void> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(QtConcurrent::run([&] {
            for (int i : items) {
                builder.addTask(page, i, is360);
            }
        }));
        loop.exec();
    }

    QList<RenderData> tasks() const { return queue.outputPage()->snapshot(); }

    PageAnswers chosenFolder()
    {
        PageAnswers page;
        page.exportPathDefault = false;
        page.exportPath = out;
        return page;
    }

    QTemporaryDir dir;
    QString out;
    RenderTaskDialog queue;
    OutputSettingDialogImp builder;
};

} // namespace

TEST_F(BuilderTest, ThreeVideosBuiltOnThePoolGetUniqueNamesInOrderAndFillTheSlot)
{
    const QList<int> items { addItem({ "a/clip.mp4" }), addItem({ "b/clip.mp4" }), addItem({ "c/clip.mp4" }) };
    PageAnswers page = chosenFolder();
    page.useOriginResolution = false;
    page.resolutionWidth = 2880;
    page.resolutionHeight = 1440;
    page.format = OutputInfo::CODEC_H265;
    page.bitrateType = 3;
    page.bitrate = 120;
    page.selectedCount = 3;
    buildOnPool(page, items);

    const QList<RenderData> queued = tasks();
    ASSERT_EQ(queued.size(), 3);
    const QStringList names { "clip_Output", "clip_Output(1)", "clip_Output(2)" };
    QSet<QString> ids;
    for (int i = 0; i < 3; ++i) {
        const OutputInfo& o = queued[i].outputInfo;
        EXPECT_EQ(o.fileName, names[i]);
        EXPECT_EQ(o.outputFolder, out);
        EXPECT_EQ(o.sourceIndex, items[i]);
        EXPECT_EQ(o.outputType, OutputInfo::OUTPUT_VIDEO);
        EXPECT_EQ(o.videoCodec, OutputInfo::CODEC_H265);
        EXPECT_EQ(o.width, 2880);
        EXPECT_EQ(o.height, 1440);
        EXPECT_EQ(queued[i].renderConfig.dst_width, 2880);
        EXPECT_EQ(o.bitrateType, 3);
        EXPECT_EQ(o.bitrate, 120);
        EXPECT_TRUE(o.taskId.startsWith('{') && o.taskId.endsWith('}'));
        ids.insert(o.taskId);
        EXPECT_EQ(queued[i].status, EM_RENDER_TASK_STATUS_PREPARE);
    }
    EXPECT_EQ(ids.size(), 3);
    // The store's own copy keeps its size.
    EXPECT_EQ(DataManager::instance()->getRenderConfigByIndex(items[0]).dst_width, 0);

    const OutputParams& params = ProjectManager::instance()->getCurProjData().outputParams;
    EXPECT_TRUE(params.camVideo.isSet);
    EXPECT_EQ(params.camVideo.output.fileName, "clip_Output(2)");
    EXPECT_EQ(params.camVideo.output.width, 2880);
    EXPECT_FALSE(params.camPhoto.isSet);
    EXPECT_FALSE(params.zelkoVideo.isSet);
}

TEST_F(BuilderTest, OriginalSizeFromTablesReframeListsAndTheProResRule)
{
    struct Case {
        const char* what;
        ItemSpec item;
        int codec;
        QSize expected;
    };
    const Case cases[] = {
        { "7680 video, equirectangular", { "v1.mp4", SI::MEDIA_TYPE_VIDEO, SI::ORVANE_MEDIA_ORVANE_360, 1, { 7680, 3840 } }, 0, { 7680, 3840 } },
        { "unclassed size: the source, longer side first", { "v2.mp4", SI::MEDIA_TYPE_VIDEO, SI::ORVANE_MEDIA_ORVANE_360, 1, { 4000, 2000 } }, 0, { 4000, 2000 } },
        { "reframed 16:9 photo: smallest reframe size", { "p1.jpg", SI::MEDIA_TYPE_IMAGE, SI::ORVANE_MEDIA_ORVANE_360, 1, { 7680, 3840 }, RenderConfig::PROJECTION_PLANAR, 16.0f / 9.0f }, 0, { 1920, 1080 } },
        { "reframed 16:9 photo, kind 12: largest", { "p2.jpg", SI::MEDIA_TYPE_IMAGE, SI::ORVANE_MEDIA_TARVO_MAX_SINGLE, 7, { 7680, 3840 }, RenderConfig::PROJECTION_PLANAR, 16.0f / 9.0f }, 0, { 3840, 2160 } },
        { "reframed second-brand video: largest", { "q1.mp4", SI::MEDIA_TYPE_VIDEO, SI::ORVANE_MEDIA_QUINDLE_360, 6, { 5760, 2880 }, RenderConfig::PROJECTION_PLANAR, 16.0f / 9.0f }, 0, { 3840, 2160 } },
        { "reframed wide second-brand photo keeps the table size", { "q2.jpg", SI::MEDIA_TYPE_IMAGE, SI::ORVANE_MEDIA_QUINDLE_360, 6, { 5760, 2880 }, RenderConfig::PROJECTION_PLANAR, 16.0f / 9.0f }, 0, { 5760, 3240 } },
        { "ProRes keeps a multiple of 48", { "r1.mp4", SI::MEDIA_TYPE_VIDEO, SI::ORVANE_MEDIA_ORVANE_360, 1, { 5760, 2880 } }, 2, { 5760, 2880 } },
        { "ProRes rounds 3000x1500", { "r2.mp4", SI::MEDIA_TYPE_VIDEO, SI::ORVANE_MEDIA_ORVANE_360, 1, { 3000, 1500 } }, 2, { 3024, 1512 } },
        { "ProRes keeps heights even", { "r3.mp4", SI::MEDIA_TYPE_VIDEO, SI::ORVANE_MEDIA_ORVANE_360, 1, { 2880, 1620 }, RenderConfig::PROJECTION_EQUIRECTANGULAR, 16.0f / 9.0f }, 2, { 2880, 1620 } },
        { "ProRes on an odd result", { "r4.mp4", SI::MEDIA_TYPE_VIDEO, SI::ORVANE_MEDIA_ORVANE_360, 1, { 2000, 1125 } }, 2, { 2016, 1134 } },
    };
    for (const Case& c : cases) {
        const int index = addItem(c.item);
        PageAnswers page = chosenFolder();
        page.format = c.codec;
        page.selectedCount = 1;
        builder.addTask(page, index, true);
        const RenderData last = tasks().last();
        EXPECT_EQ(QSize(last.outputInfo.width, last.outputInfo.height), c.expected) << c.what;
        EXPECT_EQ(QSize(last.renderConfig.dst_width, last.renderConfig.dst_height), c.expected) << c.what;
    }
}

TEST_F(BuilderTest, ImageSequencesGetAFolderOfTheirOwn)
{
    const int a = addItem({ "VID_20230101_120000_00_001.mp4" });
    const int b = addItem({ "clip.mp4" });
    PageAnswers page = chosenFolder();
    page.outputVideo = false;
    page.format = OutputInfo::IMAGE_PNG;
    buildOnPool(page, { a, a, b });
    const QList<RenderData> queued = tasks();
    ASSERT_EQ(queued.size(), 3);
    EXPECT_EQ(queued[0].outputInfo.outputFolder, out + "/VID_20230101_120000");
    EXPECT_EQ(queued[1].outputInfo.outputFolder, out + "/VID_20230101_120000(1)");
    EXPECT_EQ(queued[2].outputInfo.outputFolder, out + "/clip");
    EXPECT_TRUE(QFileInfo(out + "/VID_20230101_120000(1)").isDir());
    const OutputInfo& first = queued[0].outputInfo;
    EXPECT_EQ(first.outputType, OutputInfo::OUTPUT_IMAGE);
    EXPECT_EQ(first.imageFormat, OutputInfo::IMAGE_PNG);
    ASSERT_EQ(first.sequenceFiles.size(), 4);
    EXPECT_EQ(first.sequenceFiles[0], out + "/VID_20230101_120000/VID_20230101_120000_00_001_Output_000001.png");
    EXPECT_EQ(first.fileName, "VID_20230101_120000_00_001_Output_000001");
}

TEST_F(BuilderTest, StereoSizesAndTheMetadataRule)
{
    const int photo = addItem({ "z1.jpg", SI::MEDIA_TYPE_IMAGE, SI::ORVANE_MEDIA_ZELKO_STEREO, 5, { 3000, 2000 },
        RenderConfig::PROJECTION_EQUIRECTANGULAR, 2.0f, RenderConfig::STEREO_MODE_PARALLEL_VIEW });
    const int video = addItem({ "z2.mp4", SI::MEDIA_TYPE_VIDEO, SI::ORVANE_MEDIA_ZELKO_STEREO, 5, { 3000, 2000 },
        RenderConfig::PROJECTION_EQUIRECTANGULAR, 2.0f, RenderConfig::STEREO_MODE_PARALLEL_VIEW });
    const int sbs = addItem({ "z3.mp4", SI::MEDIA_TYPE_VIDEO, SI::ORVANE_MEDIA_ZELKO_STEREO, 5, { 1000, 800 },
        RenderConfig::PROJECTION_EQUIRECTANGULAR, 2.0f, RenderConfig::STEREO_MODE_SIDE_BY_SIDE });
    const int tb = addItem({ "z4.mp4", SI::MEDIA_TYPE_VIDEO, SI::ORVANE_MEDIA_ZELKO_STEREO, 5, { 1000, 800 },
        RenderConfig::PROJECTION_EQUIRECTANGULAR, 2.0f, RenderConfig::STEREO_MODE_TOP_BOTTOM });
    PageAnswers page = chosenFolder();
    page.useOriginResolution = false; // never asked by the stereo builder
    page.resolutionWidth = 10;
    page.resolutionHeight = 10;
    page.youTubeMetaData = true;
    page.selectedCount = 2;
    page.format = OutputInfo::IMAGE_PNG;
    buildOnPool(page, { photo }, false);
    page.format = OutputInfo::CODEC_H264;
    buildOnPool(page, { video, sbs, tb }, false);
    const QList<RenderData> queued = tasks();
    ASSERT_EQ(queued.size(), 4);
    EXPECT_EQ(QSize(queued[0].outputInfo.width, queued[0].outputInfo.height), QSize(5328, 2997));
    EXPECT_EQ(queued[0].outputInfo.imageFormat, OutputInfo::IMAGE_PNG);
    EXPECT_EQ(QSize(queued[1].outputInfo.width, queued[1].outputInfo.height), QSize(3000, 2000));
    EXPECT_EQ(QSize(queued[2].outputInfo.width, queued[2].outputInfo.height), QSize(2000, 800));
    EXPECT_EQ(QSize(queued[3].outputInfo.width, queued[3].outputInfo.height), QSize(1000, 1600));
    EXPECT_EQ(queued[3].renderConfig.dst_height, 1600);
    EXPECT_TRUE(queued[2].outputInfo.youtubeMetaData);
    EXPECT_FALSE(queued[3].outputInfo.youtubeMetaData);
    EXPECT_EQ(queued[1].outputInfo.prores, 1);
    EXPECT_DOUBLE_EQ(queued[1].outputInfo.fps, 29.97);
    const OutputParams& params = ProjectManager::instance()->getCurProjData().outputParams;
    EXPECT_TRUE(params.zelkoPhoto.isSet);
    EXPECT_TRUE(params.zelkoVideo.isSet);
    EXPECT_EQ(params.zelkoVideo.output.fileName, "z4_Output");
}

TEST_F(BuilderTest, FormatsByMediaTypeAndTheRememberedStillFormats)
{
    const int dng = addItem({ "IMG_1.dng", SI::MEDIA_TYPE_RAW_BURST, SI::ORVANE_MEDIA_ORVANE_360, 1, { 7680, 3840 }, 3, 2.0f, 2, 3 });
    const int heic = addItem({ "IMG_2.heic", SI::MEDIA_TYPE_IMAGE, SI::ORVANE_MEDIA_QUINDLE_360, 6, { 5760, 2880 } });
    const int jpg = addItem({ "IMG_3.jpg", SI::MEDIA_TYPE_IMAGE, SI::ORVANE_MEDIA_ORVANE_360, 1, { 7680, 3840 } });
    PageAnswers page = chosenFolder();
    page.outputVideo = false;
    page.format = OutputInfo::IMAGE_TIFF;
    page.dngFormat = OutputInfo::IMAGE_DNG;
    page.bmffFormat = OutputInfo::IMAGE_AVIF;
    page.unstitchedPano = true;
    buildOnPool(page, { dng, heic, jpg });
    const QList<RenderData> queued = tasks();
    ASSERT_EQ(queued.size(), 3);
    EXPECT_EQ(queued[0].outputInfo.imageFormat, OutputInfo::IMAGE_DNG);
    EXPECT_EQ(queued[0].outputInfo.fileName, "IMG_1_DNG_merged_Output");
    EXPECT_EQ(queued[1].outputInfo.imageFormat, OutputInfo::IMAGE_AVIF);
    EXPECT_EQ(queued[2].outputInfo.imageFormat, OutputInfo::IMAGE_TIFF);
    EXPECT_TRUE(queued[2].outputInfo.unstitchedPano);
    const OutputParams& params = ProjectManager::instance()->getCurProjData().outputParams;
    EXPECT_EQ(params.camPhoto.dngFormat, OutputInfo::IMAGE_DNG);
    EXPECT_EQ(params.camPhoto.output.fileName, "IMG_3_Output");
    EXPECT_EQ(params.qndPhoto.heifFormat, OutputInfo::IMAGE_AVIF);
}

TEST_F(BuilderTest, TypedNamesAreCleanedAndUnsafeOnesNeverUsed)
{
    const int item = addItem({ "clip.mp4" });
    const std::pair<const char*, const char*> cases[] = {
        { "  my  clip ", "myclip" },
        { "../escape", "clip_Output" },
        { "sub/dir", "clip_Output(1)" },
        { ".hidden", "clip_Output(2)" },
        { "   ", "clip_Output(3)" },
        { "", "clip_Output(4)" },
        { "tab\tname", "clip_Output(5)" },
    };
    for (const auto& [typed, expected] : cases) {
        PageAnswers page = chosenFolder();
        page.fileNameDefault = false;
        page.fileName = typed;
        builder.addTask(page, item, true);
        EXPECT_EQ(tasks().last().outputInfo.fileName.toStdString(), expected) << typed;
        EXPECT_EQ(tasks().last().outputInfo.outputFolder, out);
    }
}

TEST_F(BuilderTest, DefaultFolderBesideTheSourceAndNoneWithoutIt)
{
    const int present = addItem({ "here/clip.mp4" });
    const int gone = addItem({ "gone/clip.mp4", SI::MEDIA_TYPE_VIDEO, SI::ORVANE_MEDIA_ORVANE_360, 1, { 3840, 1920 },
        3, 2.0f, 2, 1, true });
    const int stereoGone = addItem({ "gone/z.mp4", SI::MEDIA_TYPE_VIDEO, SI::ORVANE_MEDIA_ZELKO_STEREO, 5, { 3840, 1920 },
        3, 2.0f, 2, 1, true });
    PageAnswers page;
    builder.addTask(page, present, true);
    builder.addTask(page, gone, true);
    builder.addTask(page, stereoGone, false);
    const QList<RenderData> queued = tasks();
    ASSERT_EQ(queued.size(), 3);
    const QString beside = QFileInfo(dir.path() + "/here").canonicalFilePath()
        + (VePublicFunc::isDremi360Project() ? "/DROutput" : "/VEOutput");
    EXPECT_EQ(queued[0].outputInfo.outputFolder, beside);
    EXPECT_TRUE(QFileInfo(beside).isDir());
    EXPECT_TRUE(queued[1].outputInfo.outputFolder.isEmpty()) << queued[1].outputInfo.outputFolder.toStdString();
    EXPECT_TRUE(queued[2].outputInfo.outputFolder.isEmpty());
    EXPECT_FALSE(QFileInfo::exists("/VEOutput"));
    EXPECT_FALSE(QFileInfo::exists("/DROutput"));
}

TEST_F(BuilderTest, NoTaskWithoutQueueOrPage)
{
    const int item = addItem({ "clip.mp4" });
    OutputSettingDialogImp lonely;
    lonely.addTask(PageAnswers(), item, true);
    lonely.addTask(PageAnswers(), item, false);
    builder.addTask(static_cast<AbstractOutputSettingPage*>(nullptr), item, true);
    EXPECT_TRUE(tasks().isEmpty());
}

TEST(BuilderRules, NameCleaningSequenceStemsAndProResSizes)
{
    EXPECT_EQ(OutputSettingDialogImp::cleanFileName("  my  clip "), "myclip");
    EXPECT_EQ(OutputSettingDialogImp::cleanFileName("a\t b\n"), "ab");
    const std::pair<const char*, const char*> stems[] = {
        { "/x/VID_20230101_120000_00_001.mp4", "VID_20230101_120000" },
        { "/x/clip.mp4", "clip" },
        { "/x/a_b.tar.mp4", "a_b" },
        { "/x/a__b_c.mp4", "a__b" },
    };
    for (const auto& [path, stem] : stems) {
        EXPECT_EQ(OutputSettingDialogImp::sequenceStem(path).toStdString(), stem) << path;
    }
    EXPECT_EQ(OutputSettingDialogImp::proResSize(QSize(3000, 1500)), QSize(3024, 1512));
    EXPECT_EQ(OutputSettingDialogImp::proResSize(QSize(1620, 2880)), QSize(1632, 2902));
    EXPECT_EQ(OutputSettingDialogImp::proResSize(QSize(5760, 2880)), QSize(5760, 2880));
}

TEST_F(BuilderTest, ExportChoicesAreStampedIntoTheUsageRecordOfKnownItems)
{
    ItemSpec videoSpec { "u/video.mp4" };
    const int video = addItem(videoSpec);
    ItemSpec photoSpec { "u/photo.jpg", SI::MEDIA_TYPE_IMAGE };
    const int photo = addItem(photoSpec);
    ItemSpec unknownSpec { "u/other.mp4" };
    const int unknown = addItem(unknownSpec);
    RenderConfig edited = DataManager::instance()->getRenderConfigByIndex(video);
    edited.lens_cover_mode = 1;
    edited.defringe_on = true;
    edited.stab_mode = 2;
    edited.em_videoType = 9;
    edited.proj_mode = RenderConfig::PROJECTION_PLANAR;
    DataManager::instance()->updateRenderConfig(edited, video, false);
    const QString videoId = edited.source_info.file_name;
    const QString photoId = DataManager::instance()->getRenderConfigByIndex(photo).source_info.file_name;
    FeedbackManager::instance()->updateBuriedPointParam([&](BuriedPointParam& usage) {
        for (const QString& id : { videoId, photoId }) {
            BuriedTaskRecord task;
            task.importRecord.mediaId = id;
            usage.tasks.append(task);
        }
    });

    builder.handleExportData({ video, photo, unknown });
    BuriedPointParam usage = FeedbackManager::instance()->getBuriedPointParam();
    BuriedTaskRecord* videoTask = usage.findTask(videoId);
    BuriedTaskRecord* photoTask = usage.findTask(photoId);
    ASSERT_TRUE(videoTask && photoTask);
    ASSERT_EQ(videoTask->exportRecords.size(), 1);
    ASSERT_EQ(photoTask->exportRecords.size(), 1);
    const BuriedCounterRecord& v = videoTask->exportRecords.first();
    for (const QString* stamped : { &v.Export_Stitch_Mode_Dive_Click, &v.Export_Defringe_Check_Click,
             &v.Export_ColorCorrection_Uncheck_Click, &v.Export_SuperSteady_OpticalFlow_Check_Click,
             &v.Export_Reframe_Click, &v.Export_SuperSteady_FullViewLocked_Click, &v.Export_FPS_60_Click }) {
        EXPECT_TRUE(QDateTime::fromString(*stamped, "yyyy-MM-dd hh:mm:ss").isValid()) << stamped->toStdString();
    }
    EXPECT_TRUE(v.Export_GravityCorrection_Check_Click.isEmpty()); // stills only
    EXPECT_TRUE(v.Export_Panorama_Click.isEmpty());
    const BuriedCounterRecord& p = photoTask->exportRecords.first();
    EXPECT_FALSE(p.Export_Stitch_Mode_Normal_Click.isEmpty());
    EXPECT_FALSE(p.Export_GravityCorrection_Check_Click.isEmpty());
    EXPECT_FALSE(p.Export_Panorama_Click.isEmpty());
    EXPECT_TRUE(p.Export_FPS_Original_Click.isEmpty()); // videos only
    EXPECT_TRUE(p.Export_SuperSteady_Off_Click.isEmpty());
    // The item without an entry records nothing.
    EXPECT_EQ(usage.findTask(DataManager::instance()->getRenderConfigByIndex(unknown).source_info.file_name), nullptr);
}
