// The import panel on the real pipeline (FrameworkCore on a test OpenGL
// context): a dropped camera clip is listed, added to DataManager and the
// project, and gets a thumbnail that is the panorama the lenses saw; linked
// lens files of a two-segment recording are merged or imported singly as
// the dialog is answered (also for the rest of the run), and nothing is
// imported twice; a file renamed away is reported and its item kept, and
// works again when the file is back; a reopened project lists its items in
// order with their edits, and one whose clip became a named pipe lists it as
// missing and says so. Screenshots of the panel in its view modes.

#include "app/import/iconstitcher.h"
#include "app/import/importedlistwidget.h"
#include "app/import/importwidget.h"
#include "app/import/importwidgetcell.h"
#include "app/import/medialinkdialog.h"
#include "app/processor/frameworkcore.h"
#include "app/project/data/datamanager.h"
#include "app/project/projectmanager.h"
#include "app/veapplication.h"
#include "app/vesignaler.h"
#include "fisheyepair/fisheye_pair.h"
#include "import_test_util.h"
#include "importfiles/importfiles.h"
#include "modal_answerer.h"
#include "stills/stillfixtures.h"
#include "support/gl_test_context.h"
#include "tests/app/processor/exportpipeline.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

namespace fx = vetest::importfiles;

namespace {

constexpr int kLens = 480;

const cv::Mat& panorama()
{
    return fx::knownPanorama();
}

class ImportPanel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { importtest::prepareWidgets(); }
    void SetUp() override
    {
        DataManager::instance()->clear();
        ProjectManager::instance()->createNewProjData();
        ProjectManager::instance()->curMapRenderConfig().clear();
    }
    QString path(const QString& name) const { return dir.path() + "/" + name; }

    // A drop and the run it starts, until the queue drains.
    static bool dropAndWait(ImportWidget& panel, const QStringList& files)
    {
        QSignalSpy drained(&panel, &ImportWidget::importDrained);
        panel.onDragFiles(files);
        return importtest::waitFor([&] { return drained.count() > 0; }, 120000);
    }

    QTemporaryDir dir;
};

QStringList itemNames(ImportWidget& panel)
{
    QStringList names;
    for (int row = 0; row < panel.listWidget()->count(); ++row) {
        if (ImportWidgetCell* cell = panel.listWidget()->cellAt(row)) {
            names.append(cell->getFileName());
        }
    }
    return names;
}

} // namespace

TEST_F(ImportPanel, DroppedClipIsListedSavedAndGetsItsPanoramaThumbnail)
{
    exporttest::Pipeline pipeline;
    ASSERT_TRUE(pipeline.gl.isValid()) << pipeline.gl.error();
    const QString clip = path("D360_20240101_120000_000001.mp4");
    ASSERT_TRUE(fx::writeFisheyeClip(clip.toStdString(), panorama(), kLens, 3));

    ImportWidget panel;
    panel.resize(286, 627);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_TRUE(panel.emptyCell()->isVisible());
    EXPECT_FALSE(vetest::saveScreenshot(&panel, "import_panel_empty").isEmpty());
    QSignalSpy thumbnails(VeSignaler::instance(), &VeSignaler::sig_iconStitchFinished);
    importtest::Answerer answers({});
    ASSERT_TRUE(dropAndWait(panel, { clip }));

    ASSERT_EQ(itemNames(panel), QStringList { QFileInfo(clip).fileName() });
    EXPECT_FALSE(panel.emptyCell()->isVisible());
    EXPECT_TRUE(answers.seen.isEmpty()) << answers.seen.join(",").toStdString();
    ASSERT_EQ(DataManager::instance()->getRenderConfigCount(), 1);
    const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(0);
    EXPECT_EQ(config.source_info.file_name, clip);
    EXPECT_EQ(config.source_info.frame_count, 3);
    // In the project record.
    const ProjectData project = ProjectManager::instance()->curProjDataCopy();
    ASSERT_EQ(project.vecItemData.size(), 1);
    EXPECT_EQ(project.vecItemData.first().uuid, QUuid(config.source_info.uuid));

    // The stitched thumbnail: the panorama the lenses saw, shown by the cell.
    ASSERT_TRUE(importtest::waitFor([&] { return thumbnails.count() > 0; }));
    const cv::Mat thumb = thumbnails.last().at(0).value<SourceInfo>().thumbnail;
    ASSERT_EQ(thumb.size(), cv::Size(480, 240));
    const double psnr = vetest::psnrInBand(thumb, fx::knownThumbnail(), 30, 150);
    std::printf("[ measured ] panel thumbnail PSNR %.2f dB\n", psnr);
    EXPECT_GE(psnr, 22.0);
    ImportWidgetCell* cell = panel.cellOfSource(0);
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(importtest::waitFor([&] { return cell->isThumbnailUpdated(); }));
    // Kept at the size the large view draws it (246 x 134 at scale 1), aspect kept.
    EXPECT_EQ(cell->thumbnail()->picture().size(), QSize(268, 134));
    EXPECT_TRUE(cell->thumbnail()->hasThumbnail());
    importtest::waitFor([] { return false; }, 300);
    EXPECT_FALSE(vetest::saveScreenshot(&panel, "import_panel_large").isEmpty());
    for (int type : { 1, 2 }) {
        panel.viewRadio(type)->click();
        QApplication::processEvents();
        EXPECT_EQ(panel.listWidget()->importListType(), type);
        EXPECT_FALSE(vetest::saveScreenshot(&panel, type == 1 ? "import_panel_grid" : "import_panel_list").isEmpty());
    }
    panel.viewRadio(0)->click();

    // A second drop of the same file adds nothing.
    ASSERT_TRUE(dropAndWait(panel, { clip }));
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 1);
    EXPECT_EQ(panel.listWidget()->count(), 1);
}

TEST_F(ImportPanel, LinkedLensFilesMergedSingleOrForTheRest)
{
    // Four recordings of two segments, each segment two lens files of the OEM camera.
    fx::CameraVideoSpec spec;
    QStringList all;
    auto recording = [&](const QString& time) {
        QStringList files;
        for (int segment : { 1, 2 }) {
            for (const char* lens : { "_01", "_02" }) {
                const QString f
                    = path(QString("D360_20240101_%1_%2%3.mp4").arg(time).arg(segment, 6, 10, QChar('0')).arg(lens));
                EXPECT_TRUE(fx::writeCameraVideo(f.toStdString(), spec));
                files << f;
            }
        }
        return files;
    };
    const QStringList a = recording("100000");
    const QStringList b = recording("110000");
    const QStringList c = recording("120000");
    const QStringList dd = recording("130000");

    exporttest::Pipeline pipeline;
    ASSERT_TRUE(pipeline.gl.isValid()) << pipeline.gl.error();
    ImportWidget panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    DataManager* dm = DataManager::instance();
    {
        importtest::Answerer answers({ "merge" });
        ASSERT_TRUE(dropAndWait(panel, { a.first() }));
        EXPECT_EQ(answers.seen, QStringList { "Link Media" });
        ASSERT_EQ(dm->getRenderConfigCount(), 1);
        const QList<QStringList> groups = dm->getRenderConfigByIndex(0).source_info.stream_files;
        EXPECT_EQ(groups, (QList<QStringList> { { a[0], a[2] }, { a[1], a[3] } }));
    }
    {
        importtest::Answerer answers({ "single" });
        ASSERT_TRUE(dropAndWait(panel, b));
        EXPECT_EQ(answers.seen.size(), 1);
        ASSERT_EQ(dm->getRenderConfigCount(), 3);
    }
    {
        // Asked for the first recording only.
        importtest::Answerer answers({ "rest-single" });
        ASSERT_TRUE(dropAndWait(panel, c + dd));
        EXPECT_EQ(answers.seen.size(), 1);
        EXPECT_EQ(dm->getRenderConfigCount(), 7);
    }
    {
        // The next run asks again; the merged recording is not imported twice.
        importtest::Answerer answers({ "merge" });
        ASSERT_TRUE(dropAndWait(panel, a));
        EXPECT_EQ(answers.seen.size(), 1);
        EXPECT_EQ(dm->getRenderConfigCount(), 7);
    }
    {
        // Closing the dialog imports nothing of that recording.
        const QStringList e = recording("140000");
        importtest::Answerer answers({ "close" });
        ASSERT_TRUE(dropAndWait(panel, { e.first() }));
        EXPECT_EQ(dm->getRenderConfigCount(), 7);
    }
    EXPECT_EQ(panel.listWidget()->count(), 7);
    importtest::Answerer answers({ "close" });
    EXPECT_FALSE(vetest::saveScreenshot(&panel, "import_panel_linked").isEmpty());
}

TEST_F(ImportPanel, RenamedFileIsReportedKeptAndWorksWhenBack)
{
    exporttest::Pipeline pipeline;
    ASSERT_TRUE(pipeline.gl.isValid()) << pipeline.gl.error();
    const QString clip = path("D360_20240101_150000_000001.mp4");
    ASSERT_TRUE(fx::writeFisheyeClip(clip.toStdString(), panorama(), 128, 3));
    ImportWidget panel;
    panel.setLostCheckInterval(100);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    importtest::Answerer answers({});
    ASSERT_TRUE(dropAndWait(panel, { clip }));
    ASSERT_EQ(DataManager::instance()->getRenderConfigCount(), 1);
    const QString uuid = DataManager::instance()->getRenderConfigByIndex(0).source_info.uuid;

    const QString away = clip + ".moved";
    ASSERT_TRUE(QFile::rename(clip, away));
    ASSERT_TRUE(importtest::waitFor([&] { return answers.seen.contains("Link Media"); }, 10000))
        << answers.seen.join(",").toStdString();
    EXPECT_EQ(answers.rows.last(), 1);
    EXPECT_EQ(panel.missingSources(), QList<int> { 0 });
    EXPECT_TRUE(panel.cellOfSource(0)->isMissing());
    // Reported once, kept in the list, the store and the project.
    importtest::waitFor([] { return false; }, 500);
    EXPECT_EQ(answers.seen.count("Link Media"), 1);
    EXPECT_EQ(panel.listWidget()->count(), 1);
    DataManager::instance()->saveProjectData();
    const ProjectData project = ProjectManager::instance()->curProjDataCopy();
    ASSERT_EQ(project.vecItemData.size(), 1);
    EXPECT_EQ(project.vecItemData.first().uuid, QUuid(uuid));

    ASSERT_TRUE(QFile::rename(away, clip));
    ASSERT_TRUE(importtest::waitFor([&] { return panel.missingSources().isEmpty(); }, 10000));
    EXPECT_FALSE(panel.cellOfSource(0)->isMissing());
    QSignalSpy frames(DataManager::instance(), &DataManager::stitchFrameFinished);
    panel.onItemDoubleClicked(panel.listWidget()->item(0));
    EXPECT_TRUE(importtest::waitFor([&] { return frames.count() > 0; }, 60000));
}

// A reopened project's item whose clip is missing is probed when the clip is
// back, on the pool: an edit stored while the probe runs stays (the probe's
// results go into the item, not a copy read before it), and a copy of the
// item taken before keeps its camera record as it was.
TEST_F(ImportPanel, ItemProbedWhenItsFileIsBackKeepsAnEditMadeMeanwhile)
{
    exporttest::Pipeline pipeline;
    ASSERT_TRUE(pipeline.gl.isValid()) << pipeline.gl.error();
    const QString clip = path("D360_20240101_150000_000002.mp4");
    ASSERT_TRUE(fx::writeFisheyeClip(clip.toStdString(), panorama(), 128, 3));
    QUuid project;
    QString uuid;
    {
        ImportWidget panel;
        importtest::Answerer answers({});
        ASSERT_TRUE(dropAndWait(panel, { clip }));
        ASSERT_EQ(DataManager::instance()->getRenderConfigCount(), 1);
        uuid = DataManager::instance()->getRenderConfigByIndex(0).source_info.uuid;
        DataManager::instance()->saveProjectData();
        project = ProjectManager::instance()->curProjUuid();
        importtest::waitFor([] { return false; }, 300);
    }
    const QString away = clip + ".moved";
    ASSERT_TRUE(QFile::rename(clip, away));
    DataManager::instance()->clear();
    ProjectManager::instance()->parseLocalExistProj();
    importtest::waitFor([] { return false; }, 300);
    ASSERT_TRUE(ProjectManager::instance()->loadCurProjDataAndRenderConfig(project));

    ImportWidget reopened;
    reopened.setLostCheckInterval(100);
    importtest::Answerer answers({});
    ASSERT_TRUE(importtest::waitFor([&] { return reopened.missingSources() == QList<int> { 0 }; }, 10000));
    const RenderConfig held = DataManager::instance()->getRenderConfigByIndex(0);
    ASSERT_EQ(held.source_info.uuid, uuid);
    ASSERT_TRUE(held.source_info.metadata);
    EXPECT_TRUE(held.source_info.metadata->rig.cams.empty()) << "not probed yet";

    // The user's edit, stored while the probe runs (after it read the item).
    int probes = 0;
    const QMetaObject::Connection edit = QObject::connect(DataManager::instance(), &DataManager::sourceFileAdded,
        DataManager::instance(),
        [&probes, uuid](SourceInfo& info, int index, QString, QStringList, QStringList, bool&) {
            if (info.uuid != uuid) {
                return;
            }
            ++probes;
            RenderConfig c = DataManager::instance()->getRenderConfigByIndex(index);
            c.cur_LUT = "edited while probing";
            DataManager::instance()->updateRenderConfig(c, index, false);
        },
        Qt::DirectConnection);
    ASSERT_TRUE(QFile::rename(away, clip));
    const bool back = importtest::waitFor([&] { return reopened.missingSources().isEmpty(); }, 20000);
    QObject::disconnect(edit);
    ASSERT_TRUE(back);
    EXPECT_EQ(probes, 1);
    const RenderConfig now = DataManager::instance()->getRenderConfigByIndex(0);
    EXPECT_EQ(now.cur_LUT, "edited while probing");
    ASSERT_TRUE(now.source_info.metadata);
    EXPECT_NE(now.source_info.metadata, held.source_info.metadata);
    EXPECT_FALSE(now.source_info.metadata->rig.cams.empty()) << "the probe's record is the item's";
    EXPECT_TRUE(held.source_info.metadata->rig.cams.empty()) << "the copy's record is unchanged";
    EXPECT_GT(now.end_frm_idx, 0);
}

TEST_F(ImportPanel, ReopenedProjectListsItsItemsInOrderWithTheirEdits)
{
    exporttest::Pipeline pipeline;
    ASSERT_TRUE(pipeline.gl.isValid()) << pipeline.gl.error();
    QStringList files;
    for (const char* name : { "c_third.jpg", "a_first.jpg", "b_second.jpg" }) {
        files << path(name);
        ASSERT_TRUE(fx::writePhoto(path(name).toStdString(), 200, 100, "DREMI+360"));
    }
    QUuid project;
    QStringList uuids;
    {
        ImportWidget panel;
        importtest::Answerer answers({});
        for (const QString& f : files) {
            ASSERT_TRUE(dropAndWait(panel, { f }));
        }
        ASSERT_EQ(DataManager::instance()->getRenderConfigCount(), 3);
        // An edit of the second item, stored with the project.
        RenderConfig edited = DataManager::instance()->getRenderConfigByIndex(1);
        edited.cur_LUT = "my look";
        DataManager::instance()->updateRenderConfig(edited, 1, true);
        for (int i = 0; i < 3; ++i) {
            uuids << DataManager::instance()->getRenderConfigByIndex(i).source_info.uuid;
        }
        project = ProjectManager::instance()->curProjUuid();
        importtest::waitFor([] { return false; }, 300);
    }
    DataManager::instance()->clear();
    ProjectManager::instance()->parseLocalExistProj();
    importtest::waitFor([] { return false; }, 300);
    ASSERT_TRUE(ProjectManager::instance()->loadCurProjDataAndRenderConfig(project));

    ImportWidget reopened;
    importtest::Answerer answers({});
    QSignalSpy drained(&reopened, &ImportWidget::importDrained);
    ASSERT_TRUE(importtest::waitFor([&] { return drained.count() > 0; }));
    ASSERT_EQ(DataManager::instance()->getRenderConfigCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(DataManager::instance()->getRenderConfigByIndex(i).source_info.uuid, uuids[i]) << i;
    }
    EXPECT_EQ(DataManager::instance()->getRenderConfigByIndex(1).cur_LUT, "my look");
    // Listed sorted by name.
    EXPECT_EQ(itemNames(reopened), (QStringList { "a_first.jpg", "b_second.jpg", "c_third.jpg" }));
    EXPECT_TRUE(answers.seen.isEmpty());
}

// A reopened project whose clip has become a named pipe: the panel imports
// nothing, so it does not say that only regular files can be imported; it
// says that the clip is no longer a regular file and is listed as missing,
// naming it and what it is. The item's card says it is missing, in all three
// view modes, over its thumbnail, and the list's item draws nothing under
// the card.
TEST_F(ImportPanel, AReopenedClipThatBecameAPipeIsListedAsMissingAndSaidSo)
{
    exporttest::Pipeline pipeline;
    ASSERT_TRUE(pipeline.gl.isValid()) << pipeline.gl.error();
    const QString clip = path("D360_20240101_160000_000003.mp4");
    ASSERT_TRUE(fx::writeFisheyeClip(clip.toStdString(), panorama(), 128, 3));
    QUuid project;
    {
        ImportWidget panel;
        importtest::Answerer answers({});
        ASSERT_TRUE(dropAndWait(panel, { clip }));
        ASSERT_EQ(DataManager::instance()->getRenderConfigCount(), 1);
        DataManager::instance()->saveProjectData();
        project = ProjectManager::instance()->curProjUuid();
        importtest::waitFor([] { return false; }, 300);
    }
    ASSERT_TRUE(QFile::remove(clip));
    ASSERT_EQ(::mkfifo(QFile::encodeName(clip).constData(), 0600), 0);
    DataManager::instance()->clear();
    ProjectManager::instance()->parseLocalExistProj();
    importtest::waitFor([] { return false; }, 300);
    ASSERT_TRUE(ProjectManager::instance()->loadCurProjDataAndRenderConfig(project));

    importtest::MessageLog log;
    QStringList told;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<velmor::VeMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        told << box->textLabel()->text();
        vetest::saveScreenshot(box, "import_reopened_clip_pipe_message");
        box->okButton()->click();
    });
    poll.start();
    ImportWidget reopened;
    reopened.setLostCheckInterval(3600000);
    reopened.resize(286, 627);
    reopened.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&reopened));
    ASSERT_TRUE(importtest::waitFor([&] { return reopened.missingSources() == QList<int> { 0 }; }, 10000));
    ASSERT_TRUE(importtest::waitFor([&] { return !told.isEmpty(); }, 10000));
    importtest::waitFor([] { return false; }, 300);
    poll.stop();
    ASSERT_EQ(told.size(), 1) << told.join("\n---\n").toStdString();
    EXPECT_FALSE(told.first().contains("Only regular files can be imported")) << told.first().toStdString();
    EXPECT_TRUE(told.first().contains("no longer a regular file")) << told.first().toStdString();
    EXPECT_TRUE(told.first().contains("listed as missing")) << told.first().toStdString();
    EXPECT_TRUE(told.first().contains(QFileInfo(clip).fileName() + " (a named pipe)")) << told.first().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("(not a regular file but a named pipe)")));
    EXPECT_FALSE(log.contains(QStringLiteral("import: refused")));

    ImportWidgetCell* cell = reopened.cellOfSource(0);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->isMissing());
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 1) << "kept in the project";
    const struct {
        const char* name;
        QRadioButton* radio;
    } modes[] = {
        { "large", reopened.findChild<QRadioButton*>("largeViewRadio") },
        { "grid", reopened.findChild<QRadioButton*>("gridViewRadio") },
        { "list", reopened.findChild<QRadioButton*>("listViewRadio") },
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        ASSERT_NE(m.radio, nullptr);
        m.radio->click();
        importtest::waitFor([] { return false; }, 200);
        cell = reopened.cellOfSource(0);
        ASSERT_NE(cell, nullptr);
        QLabel* missing = cell->missingLabel();
        ASSERT_NE(missing, nullptr);
        EXPECT_TRUE(missing->isVisible());
        EXPECT_EQ(missing->text(), "Missing");
        EXPECT_TRUE(cell->thumbnail()->geometry().contains(missing->geometry().translated(cell->thumbnail()->pos())))
            << "on the thumbnail";
        vetest::saveScreenshot(&reopened, QString("import_reopened_clip_pipe_%1").arg(m.name));
    }
    // The list's items draw nothing under their cells (their text, the name
    // the list sorts by, showed through the placeholder over the card's own).
    QImage under(250, 164, QImage::Format_ARGB32);
    under.fill(Qt::transparent);
    {
        QPainter painter(&under);
        QStyleOptionViewItem option;
        option.initFrom(reopened.listWidget()->viewport());
        option.rect = under.rect();
        reopened.listWidget()->itemDelegate()->paint(&painter, option, reopened.listWidget()->model()->index(0, 0));
    }
    bool blank = true;
    for (int y = 0; y < under.height() && blank; ++y) {
        for (int x = 0; x < under.width() && blank; ++x) {
            blank = qAlpha(under.pixel(x, y)) == 0;
        }
    }
    EXPECT_TRUE(blank) << "the item drew under its cell";
}
