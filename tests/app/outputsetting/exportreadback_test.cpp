// Exports chosen through the task builder run on the real pipeline and are
// read back with ffprobe: H.264, H.265 and ProRes video at the chosen size and
// frame count, a JPG frame sequence in its own folder, and a still photo
// exported to PNG and JPEG.
#include "app/outputsetting/outputsettingdialogimp.h"
#include "app/project/data/datamanager.h"
#include "app/render/rendertaskdialog.h"
#include "app/render/rendertaskpage.h"
#include "camerafile/camerafile.h"
#include "camerafile/camerafile_video.h"
#include "tests/app/processor/exportpipeline.h"
#include "tests/app/processor/exportprobe.h"
#include "tests/app/render/rendertask_fixtures.h"
#include "support/importedsource/importedsource.h"
#include "videofixture/videofixture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace cf = vetest::camerafile;

// Each entry of choices becomes one task through builder.addTask, the queue runs all four, and the
// written files are then probed against the same entry. The task order in the queue must therefore
// stay the order of choices, as both are read with one index.
TEST(ExportReadBack, ChoicesOfTheBuilderReachTheWrittenFiles)
{
    rendertasktest::useEnglish();
    // The store is shared by the whole process. It is emptied so that the item added below gets
    // index 0, the index that source_index and addTask both use.
    DataManager::instance()->clear();
    QTemporaryDir dir;
    // Declared before the queue, so it is destroyed after it and the queue never outlives the
    // pipeline.
    exporttest::Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    const QString out = dir.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(out));

    const int frames = 6;
    vetest::TestVideoSpec spec;
    spec.width = 256;
    spec.height = 128;
    spec.frames = frames;
    // The sequence folder expected further down is this name without "_00_001.mp4". Changing the
    // name here breaks that check.
    const std::string clip = dir.path().toStdString() + "/VID_20230101_120000_00_001.mp4";
    std::string error;
    ASSERT_TRUE(vetest::writeTestVideo(clip, spec, &error)) << error;
    // The boxes have to be in the file before importSource reads it; added later they would not
    // reach info.
    ASSERT_TRUE(cf::appendBoxes(clip,
        cf::box("vfix", cf::tagBlock({ cf::textTag("PRODUCT", "Orvane+Tarvo"), cf::textTag("SW_VER", "1.2.7.0") }))));

    // The item as the import makes it: probed by the reader, then stored.
    SourceInfo info;
    ASSERT_TRUE(vetest::importSource(QString::fromStdString(clip), "clip", info));
    info.source_index = 0;
    RenderConfig config;
    config.source_info = info;
    config.start_frm_idx = 0;
    // The last index is inclusive: 6 frames run from 0 to 5, and 6 frames are expected back from
    // every video.
    config.end_frm_idx = frames - 1;
    DataManager::instance()->addRenderConfig(config, false);

    RenderTaskDialog queue;
    // Answers 2 to the power of 40 for every path, so the real disk has no say in the result. The
    // cast to qint64 comes before the shift because a 32-bit int cannot hold the value.
    queue.setFreeSpaceProvider([](const QString&) { return qint64(1) << 40; });
    queue.setExportReporter([](const OutputInfo&, const RenderConfig&) {});
    queue.prepareOpen();
    OutputSettingDialogImp builder;
    builder.setTaskDialog(&queue);

    struct Choice {
        bool video;
        int format;
        const char* codec;
    };
    // The third value is the name ffprobe gives the codec, which differs from the name of the
    // choice: H.265 reads back as "hevc" and a JPEG frame as "mjpeg".
    const Choice choices[] = { { true, OutputInfo::CODEC_H264, "h264" }, { true, OutputInfo::CODEC_H265, "hevc" },
        { true, OutputInfo::CODEC_PRORES, "prores" }, { false, OutputInfo::IMAGE_JPEG, "mjpeg" } };
    for (const Choice& c : choices) {
        PageAnswers page;
        // With the origin size switched off, the width and height of the page are what the task
        // has to carry.
        page.useOriginResolution = false;
        page.resolutionWidth = 256;
        page.resolutionHeight = 128;
        page.outputVideo = c.video;
        page.format = c.format;
        page.exportPathDefault = false;
        page.exportPath = out;
        page.selectedCount = 1;
        // The 0 is the index of the only item in the store. A refused task ends the test here,
        // since the later checks pair tasks and choices by position.
        ASSERT_TRUE(builder.addTask(page, 0, true));
    }
    // Taken before the run. The ids in this copy serve afterwards to find the tasks on the
    // completed page.
    const QList<RenderData> queued = queue.outputPage()->snapshot();
    ASSERT_EQ(queued.size(), 4);
    // The queue tells the end of the run in a message box.
    rendertasktest::BoxAnswerer boxes;
    queue.executeTasks(4);
    // qWaitFor keeps the event loop running while it polls, for at most ten minutes. A failed task
    // also counts as ended, so a failure shows up at once in the status check below and not as a
    // timeout.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const RenderData& d : queued) {
                const int status = queue.completedPage()->getStatus(d.outputInfo.taskId);
                if (status != EM_RENDER_TASK_STATUS_COMPLETED && status != EM_RENDER_TASK_STATUS_FAILED) {
                    return false;
                }
            }
            // Finished tasks alone do not end the wait: the closing message box must have been
            // seen too, so that it cannot appear while the files are being checked.
            return !boxes.seen().isEmpty();
        },
        600000));

    for (int i = 0; i < 4; ++i) {
        const OutputInfo& o = queued[i].outputInfo;
        const bool proRes = choices[i].video && choices[i].format == OutputInfo::CODEC_PRORES;
        // ProRes is written as ".MOV": the queue finds it there and counts it done.
        EXPECT_EQ(queue.completedPage()->getStatus(o.taskId), EM_RENDER_TASK_STATUS_COMPLETED) << choices[i].codec;
        if (choices[i].video) {
            const QString file = o.outputFolder + "/" + o.fileName + (proRes ? ".MOV" : ".mp4");
            const exporttest::Probe probe = exporttest::probe(file.toStdString());
            // The other fields of a probe mean something only if it succeeded, so a failure stops
            // the test here with the path and the error.
            ASSERT_TRUE(probe.ok) << file.toStdString() << " " << probe.error.toStdString();
            EXPECT_EQ(probe.videoCodec.toStdString(), choices[i].codec);
            EXPECT_EQ(probe.width, 256);
            EXPECT_EQ(probe.height, 128);
            EXPECT_EQ(probe.videoFrames, frames) << choices[i].codec;
        } else {
            // The frames in a folder of their own, named after the source.
            EXPECT_EQ(o.outputFolder, out + "/VID_20230101_120000");
            // Must hold before the loop, which would check nothing on an empty list. The paths
            // come from the copy taken before the run, so probing each one shows that the frames
            // were written where the task had planned them.
            ASSERT_EQ(o.sequenceFiles.size(), frames);
            for (const QString& frame : o.sequenceFiles) {
                const exporttest::Probe probe = exporttest::probe(frame.toStdString());
                ASSERT_TRUE(probe.ok) << frame.toStdString() << " " << probe.error.toStdString();
                EXPECT_EQ(probe.videoCodec, "mjpeg");
                EXPECT_EQ(probe.width, 256);
                EXPECT_EQ(probe.height, 128);
            }
        }
    }
    // An ASSERT that fails returns before this line, which is why the test also clears the store
    // at its start.
    DataManager::instance()->clear();
}

TEST(ExportReadBack, StillPhotoToPngAndJpeg)
{
    rendertasktest::useEnglish();
    DataManager::instance()->clear();
    QTemporaryDir dir;
    exporttest::Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    const QString out = dir.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(out));

    // An equirectangular still drawn here: a gradient with a marked corner.
    QImage picture(512, 256, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Halving x brings 0 to 511 into the range of a colour channel, while y already runs
            // from 0 to 255. The last pixel, (511, 255), becomes red 255, green 255, blue 128.
            picture.setPixel(x, y, qRgb(x / 2, y, 128));
        }
    }
    const QString still = dir.path() + "/IMG_0001.jpg";
    ASSERT_TRUE(picture.save(still, "JPG", 95));

    SourceInfo info;
    ASSERT_TRUE(vetest::importSource(still, "still", info, SourceInfo::MEDIA_TYPE_IMAGE));
    info.source_index = 0;
    // No frame range is set here, unlike for the video: the photo is a single picture.
    RenderConfig config;
    config.source_info = info;
    DataManager::instance()->addRenderConfig(config, false);

    RenderTaskDialog queue;
    queue.setFreeSpaceProvider([](const QString&) { return qint64(1) << 40; });
    queue.setExportReporter([](const OutputInfo&, const RenderConfig&) {});
    queue.prepareOpen();
    OutputSettingDialogImp builder;
    builder.setTaskDialog(&queue);
    // The order matters, as formats[i] is later compared with the i-th queued task.
    const std::pair<int, const char*> formats[] = { { OutputInfo::IMAGE_PNG, "png" }, { OutputInfo::IMAGE_JPEG, "mjpeg" } };
    for (const auto& [format, codec] : formats) {
        PageAnswers page;
        page.useOriginResolution = false;
        page.resolutionWidth = 512;
        page.resolutionHeight = 256;
        page.outputVideo = false;
        page.format = format;
        page.exportPathDefault = false;
        page.exportPath = out;
        page.selectedCount = 1;
        ASSERT_TRUE(builder.addTask(page, 0, true));
    }
    const QList<RenderData> queued = queue.outputPage()->snapshot();
    ASSERT_EQ(queued.size(), 2);
    rendertasktest::BoxAnswerer boxes;
    queue.executeTasks(2);
    // Counts the completed items instead of asking for each status; whether they succeeded is
    // checked in the loop below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.completedPage()->itemCount() == 2 && !boxes.seen().isEmpty(); }, 600000));
    for (int i = 0; i < 2; ++i) {
        const OutputInfo& o = queued[i].outputInfo;
        EXPECT_EQ(queue.completedPage()->getStatus(o.taskId), EM_RENDER_TASK_STATUS_COMPLETED);
        // Here the suffix comes from the task itself, so the check also covers that the name it
        // reports is the name on disk.
        const QString file = o.outputFolder + "/" + o.fileName + "." + o.suffix();
        const exporttest::Probe probe = exporttest::probe(file.toStdString());
        ASSERT_TRUE(probe.ok) << file.toStdString() << " " << probe.error.toStdString();
        EXPECT_EQ(probe.videoCodec.toStdString(), formats[i].second);
        EXPECT_EQ(probe.width, 512);
        EXPECT_EQ(probe.height, 256);
    }
    // Both tasks go to the same chosen folder and keep the same base name without a "(1)". The
    // suffix alone keeps the second file from overwriting the first.
    EXPECT_EQ(queued[0].outputInfo.fileName, "IMG_0001_Output");
    EXPECT_EQ(queued[1].outputInfo.fileName, "IMG_0001_Output");
    DataManager::instance()->clear();
}
