// The import panel's own behaviour, with items put into DataManager directly:
// the filter goes back to all media when an item arrives, the select-all box
// follows the selection and an empty selection falls back to the active item,
// opening and deleting wait for playback to stop, deleting the active item
// opens the first remaining one and deleting the last shows the empty cell,
// drops during playback are ignored, and the AI tracking stage disables the
// panel.

#include "app/import/importedlistwidget.h"
#include "app/import/importwidget.h"
#include "app/import/importwidgetcell.h"
#include "app/project/data/datamanager.h"
#include "app/project/projectmanager.h"
#include "app/veapplication.h"
#include "app/vesignaler.h"
#include "import_test_util.h"
#include "importfiles/importfiles.h"
#include "modal_answerer.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace fx = vetest::importfiles;

namespace {

class PanelBehaviour : public ::testing::Test {
protected:
    static void SetUpTestSuite() { importtest::prepareWidgets(); }
    void SetUp() override
    {
        DataManager::instance()->clear();
        DataManager::instance()->setSelectedType(RENDER_SELECTED_ALL);
        DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
        ProjectManager::instance()->createNewProjData();
    }

    // An item in DataManager, listed by the panel as an import would.
    static SourceInfo add(ImportWidget& panel, const QString& name, SourceInfo::MediaType type)
    {
        SourceInfo info;
        info.setFilename("/nowhere/" + name);
        info.stream_files = { QStringList { info.file_name } };
        info.media_type = type;
        info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        info.source_index = DataManager::instance()->getRenderConfigCount();
        info.thumbnail = cv::Mat(240, 480, CV_8UC3, cv::Scalar(40, 90, 140));
        RenderConfig config;
        config.source_info = info;
        DataManager::instance()->addRenderConfig(config, false);
        panel.onSourceFileAdded(info);
        return info;
    }
};

} // namespace

TEST_F(PanelBehaviour, FilterSelectionOpeningAndDeleting)
{
    ImportWidget panel;
    panel.setLostCheckInterval(3600000);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_TRUE(panel.isEmpty());
    EXPECT_TRUE(panel.emptyCell()->isVisible());

    // A new item while only videos are shown: back to all media.
    add(panel, "a.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    panel.onMediaComboBoxActivated(RENDER_SELECTED_VIDEO);
    importtest::MessageLog log;
    add(panel, "b.jpg", SourceInfo::MEDIA_TYPE_IMAGE);
    EXPECT_TRUE(log.contains("import medias type is not all switch to all"));
    EXPECT_EQ(DataManager::instance()->getSelectedType(), RENDER_SELECTED_ALL);
    add(panel, "c.jpg", SourceInfo::MEDIA_TYPE_IMAGE);
    EXPECT_EQ(panel.listWidget()->showCount(), 3);
    EXPECT_FALSE(panel.emptyCell()->isVisible());
    // The newest item is the active one.
    EXPECT_TRUE(panel.cellOfSource(2)->isActive());

    // One of three selected: unticked; all selected: ticked.
    panel.listWidget()->clearSelection();
    panel.listWidget()->item(0)->setSelected(true);
    QApplication::processEvents();
    EXPECT_FALSE(panel.selectAllBox()->isChecked());
    panel.onSelectAll();
    QApplication::processEvents();
    EXPECT_TRUE(panel.selectAllBox()->isChecked());
    EXPECT_EQ(DataManager::instance()->getSelectedIndex().size(), 3);
    // Nothing selected: the active item again, and it alone is reported.
    panel.listWidget()->clearSelection();
    QApplication::processEvents();
    EXPECT_EQ(DataManager::instance()->getSelectedIndex(), QList<int> { 2 });

    // Opening during playback waits for the stop, then opens after the job-type change.
    QSignalSpy active(VeSignaler::instance(), &VeSignaler::sig_activeSource);
    panel.curJobTypeChange(RenderJob::JOB_PLAY);
    EXPECT_FALSE(panel.toolBar()->isEnabled());
    panel.onDragFiles({ "/nowhere/ignored.mp4" });
    EXPECT_FALSE(panel.isImporting());
    QListWidgetItem* first = nullptr;
    for (int row = 0; row < panel.listWidget()->count(); ++row) {
        if (panel.listWidget()->cellAt(row)->getSourceIndex() == 0) {
            first = panel.listWidget()->item(row);
        }
    }
    ASSERT_NE(first, nullptr);
    panel.onItemDoubleClicked(first);
    EXPECT_EQ(active.count(), 0);
    panel.curJobTypeChange(RenderJob::JOB_PREVIEW);
    EXPECT_TRUE(panel.toolBar()->isEnabled());
    ASSERT_EQ(active.count(), 1);
    EXPECT_EQ(active.last().at(0).toInt(), 0);
    EXPECT_TRUE(panel.cellOfSource(0)->isActive());

    // Deleting the active item asks first; "cancel" keeps it.
    panel.listWidget()->clearSelection();
    first->setSelected(true);
    {
        importtest::Answerer answers({ "cancel" });
        panel.onDeleteBtnClicked();
        EXPECT_EQ(answers.seen.size(), 1);
    }
    EXPECT_EQ(panel.listWidget()->count(), 3);
    active.clear();
    {
        importtest::Answerer answers({ "ok" });
        panel.onDeleteBtnClicked();
    }
    EXPECT_EQ(panel.listWidget()->count(), 2);
    EXPECT_EQ(panel.cellOfSource(0), nullptr);
    EXPECT_TRUE(DataManager::instance()->getRenderConfigByIndex(0).source_info.uuid.isEmpty());
    // The first remaining item is opened.
    ASSERT_GE(active.count(), 1);
    EXPECT_EQ(active.last().at(0).toInt(), panel.listWidget()->cellAt(0)->getSourceIndex());
    EXPECT_FALSE(vetest::saveScreenshot(&panel, "import_panel_two_items").isEmpty());

    // Deleting everything shows the empty cell and the media-empty state.
    panel.onSelectAll();
    {
        importtest::Answerer answers({ "ok" });
        panel.onDeleteBtnClicked();
    }
    EXPECT_EQ(panel.listWidget()->count(), 0);
    EXPECT_TRUE(panel.isEmpty());
    EXPECT_TRUE(panel.emptyCell()->isVisible());

    // The AI tracking stage greys the panel out.
    panel.enterAITrackStage();
    EXPECT_FALSE(panel.toolBar()->isEnabled());
    EXPECT_FALSE(panel.listWidget()->isEnabled());
    EXPECT_FALSE(panel.listWidget()->acceptDrops());
    panel.leaveAITrackStage();
    EXPECT_TRUE(panel.toolBar()->isEnabled());
    EXPECT_TRUE(panel.listWidget()->acceptDrops());
}

// The first preview frame of an item with no thumbnail yet becomes its cell's
// picture and the item's thumbnail, stored into that item alone: settings
// stored after the frame was asked for stay.
TEST_F(PanelBehaviour, FirstFramePictureBecomesTheItemsThumbnailAndNothingElseOfTheFrame)
{
    ImportWidget panel;
    panel.resize(420, 600);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    SourceInfo info;
    info.setFilename("/nowhere/first.mp4");
    info.stream_files = { QStringList { info.file_name } };
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    info.source_index = 0;
    RenderConfig config;
    config.source_info = info;
    DataManager::instance()->addRenderConfig(config, false);
    panel.onSourceFileAdded(info);
    ASSERT_NE(panel.cellOfSource(0), nullptr);

    const RenderConfig asked = DataManager::instance()->getRenderConfigByIndex(0);
    RenderConfig edited = asked;
    edited.cur_LUT = "edited meanwhile";
    DataManager::instance()->updateRenderConfig(edited, 0, false);
    auto job = RenderJob::makeRenderJob(asked, OutputInfo(), 0, 0, RenderJob::JOB_PREVIEW, false);
    job->image = cv::Mat(120, 240, CV_8UC3, cv::Scalar(30, 200, 10));
    panel.stitchFrameFinished(job);

    const RenderConfig now = DataManager::instance()->getRenderConfigByIndex(0);
    EXPECT_EQ(now.cur_LUT, "edited meanwhile");
    ASSERT_EQ(now.source_info.thumbnail.size(), cv::Size(240, 120));
    EXPECT_EQ(now.source_info.thumbnail.at<cv::Vec3b>(60, 120), cv::Vec3b(30, 200, 10));
    EXPECT_TRUE(panel.cellOfSource(0)->isThumbnailUpdated());
    QCoreApplication::processEvents();
    EXPECT_FALSE(vetest::saveScreenshot(&panel, "import_panel_first_frame_thumbnail").isEmpty());
}

TEST_F(PanelBehaviour, DeletingThePlayedItemWaitsForTheStop)
{
    ImportWidget panel;
    panel.setLostCheckInterval(3600000);
    add(panel, "a.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    add(panel, "b.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    panel.curJobTypeChange(RenderJob::JOB_PLAY);
    // b is active and current.
    panel.listWidget()->clearSelection();
    panel.listWidget()->currentItem()->setSelected(true);
    {
        importtest::Answerer answers({ "ok" });
        panel.onDeleteBtnClicked();
    }
    EXPECT_EQ(panel.listWidget()->count(), 2); // waits for the stop
    panel.curJobTypeChange(RenderJob::JOB_PREVIEW);
    ASSERT_TRUE(importtest::waitFor([&] { return panel.listWidget()->count() == 1; }, 5000));
    EXPECT_EQ(panel.listWidget()->cellAt(0)->getFileName(), "a.mp4");
}

TEST_F(PanelBehaviour, RefusedFilesAreReportedOnceWhenTheRunDrains)
{
    QTemporaryDir dir;
    const QString text = dir.path() + "/notes.txt";
    const QString plain = dir.path() + "/holiday.mp4";
    ASSERT_TRUE(fx::writeBytes(text.toStdString(), "text"));
    fx::CameraVideoSpec spec;
    spec.product.clear();
    spec.height = 48; // not 2:1: no panorama either
    ASSERT_TRUE(fx::writeCameraVideo(plain.toStdString(), spec));

    ImportWidget panel;
    panel.setLostCheckInterval(3600000);
    QSignalSpy drained(&panel, &ImportWidget::importDrained);
    QSignalSpy loading(VeSignaler::instance(), &VeSignaler::sig_mainwinow_loading);
    importtest::MessageLog log;
    importtest::Answerer answers({ "close" });
    panel.onDragFiles({ text, plain });
    EXPECT_TRUE(panel.isImporting());
    ASSERT_TRUE(importtest::waitFor([&] { return drained.count() > 0; }, 30000));
    EXPECT_TRUE(log.contains(QStringLiteral("media:%1 is not support import").arg(text)));
    // One metadata-error dialog listing the refused camera file.
    ASSERT_TRUE(importtest::waitFor([&] { return !answers.seen.isEmpty(); }, 5000));
    EXPECT_EQ(answers.seen, QStringList { "Error" });
    EXPECT_EQ(answers.rows, QList<int> { 1 });
    EXPECT_EQ(panel.listWidget()->count(), 0);
    EXPECT_FALSE(panel.isImporting());
    // The loading mask went up for the run and down when it drained with nothing listed.
    ASSERT_GE(loading.count(), 2);
    EXPECT_TRUE(loading.first().at(0).toBool());
    EXPECT_FALSE(loading.last().at(0).toBool());
}
