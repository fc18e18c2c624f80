// The studio end to end, in this process: the program's own start-up code
// runs with temporary home, documents, data, settings and runtime folders.
// After an unclean run it offers the crash report before the splash, then
// shows the start page. New Project opens the editor; a dual-fisheye camera
// clip dropped on the import panel is listed and its first frame rendered;
// the colour page's exposure slider moves (one undo step, the value in the
// item's render-configuration file); the export dialog queues an H.264 MP4
// at a Panorama size clicked in its size list, which the render task dialog
// runs to Completed, and ffprobe reads it back at that size;
// back on the start page the project is listed, and reopening it gives the
// item with the edited value, its export choices and the saved
// configuration. Last, SIGTERM to the process quits as the studio's own quit
// does: an edit held only in memory is written and the editor closed.
#include "app/config.h"
#include "app/feedback/crashfeedbackwidget.h"
#include "app/import/importwidget.h"
#include "app/loadingwidget.h"
#include "app/mainwindow/mainwindow.h"
#include "app/outputsetting/cell/resolutionsettingcell.h"
#include "app/outputsetting/outputsettingdialog.h"
#include "app/outputsetting/page/orvanevideooutputsettingpage.h"
#include "app/outputsetting/page/orvanevideooutputsettingpageform.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/data/projectdataserialize.h"
#include "app/project/projectmanager.h"
#include "app/project/projectwidget.h"
#include "app/render/rendertaskdialog.h"
#include "app/render/rendertaskpage.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/page/settingpage2color.h"
#include "app/setting/page/settingwidget2.h"
#include "app/veapplication.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "importfiles/importfiles.h"
#include "modal_driver.h"
#include "tests/support/test_exit.h"
#include "tests/app/processor/exportprobe.h"
#include "widgetkit/combolist.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSplashScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

namespace fx = vetest::importfiles;

namespace {

QTemporaryDir* g_root = nullptr;

// Which run of the cases this is (--gtest_repeat runs them again in the
// same process). The cases walk through one life of the studio, from its
// start to its quit, which a process has once: a repeated run is skipped.
int g_runs = 0;
const char kRepeatedRun[] = "the studio starts and quits once in a process: its life was walked through in the first run";
constexpr int kFrames = 6;
// The Panorama size chosen for the export: the smallest the clip offers.
const QString kExportedSize = QStringLiteral("1920x960");

bool waitFor(const std::function<bool()>& done, int ms = 120000)
{
    return QTest::qWaitFor(done, ms);
}

using startuptest::app;
using startuptest::editor;
using startuptest::ModalDriver;
using startuptest::startPage;

QString home()
{
    return g_root->path();
}

// The JSON the project writer makes of a configuration: what a saved and
// reopened item must agree on.
QJsonObject saved(RenderConfig config)
{
    return ProjectDataSerialize().serialRenderConfig(config);
}

// The keys whose values differ, for a readable failure.
QStringList differingKeys(const QJsonObject& a, const QJsonObject& b)
{
    QStringList keys;
    for (const QString& key : a.keys() + b.keys()) {
        if (a.value(key) != b.value(key) && !keys.contains(key)) {
            keys << key + ": " + QJsonDocument(QJsonArray { a.value(key) }).toJson(QJsonDocument::Compact) + " / "
                    + QJsonDocument(QJsonArray { b.value(key) }).toJson(QJsonDocument::Compact);
        }
    }
    return keys;
}

QJsonObject savedChoices(OutputParams params)
{
    return ProjectDataSerialize().serialProjectOutputParams(params);
}

TEST(StudioEndToEnd, StartUpOffersTheCrashReportBeforeTheSplashAndShowsTheStartPage)
{
    ++g_runs;
    if (g_runs > 1) {
        GTEST_SKIP() << kRepeatedRun;
    }
    Config::instance()->setWorkState(false); // the last run did not end cleanly
    bool offered = false;
    bool splashUp = false;
    ModalDriver driver({ [&](QWidget* modal) {
        auto* crash = qobject_cast<CrashFeedbackWidget*>(modal);
        if (!crash) {
            return false;
        }
        offered = true;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            splashUp |= qobject_cast<QSplashScreen*>(top) && top->isVisible();
        }
        vetest::saveScreenshot(crash, "studio_crash_report");
        crash->close();
        return true;
    } });
    app()->createServices();
    ASSERT_TRUE(app()->init());
    EXPECT_TRUE(offered);
    EXPECT_FALSE(splashUp);
    EXPECT_FALSE(Config::instance()->getWorkState()); // "Run" while this run lasts

    EXPECT_EQ(app()->m_dataPath,
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + VeApplication::editionDataFolder());
    EXPECT_TRUE(app()->m_dataPath.startsWith(home()));
    ProjectWidget* page = startPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(app()->getMainWindow(), nullptr);
    ASSERT_TRUE(waitFor([&] { return !page->loadingWidget()->isVisible(); }, 20000));
    EXPECT_EQ(page->listModel()->rowCount(), 0);
    EXPECT_FALSE(app()->m_mainThreadId == nullptr);
    QTest::qWait(50);
    vetest::saveScreenshot(page, "studio_start_page");
}

TEST(StudioEndToEnd, NewProjectImportEditExportAndReopen)
{
    if (g_runs > 1) {
        GTEST_SKIP() << kRepeatedRun;
    }
    ProjectWidget* page = startPage();
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->newProjectButton(), Qt::LeftButton, {}, page->newProjectButton()->rect().center());
    ASSERT_TRUE(waitFor([] { return editor() && editor()->isVisible(); }, 30000));
    MainWindow* window = editor();
    EXPECT_FALSE(page->isVisible());
    const QUuid project = ProjectManager::instance()->curProjUuid();
    ASSERT_FALSE(project.isNull());

    // The clip, dropped on the import panel: listed, first frame rendered.
    const QString clip = home() + "/D360_20240101_120000_000001.mp4";
    ASSERT_TRUE(fx::writeFisheyeClip(clip.toStdString(), fx::knownPanorama(), 480, kFrames));
    ImportWidget* panel = window->importWidget();
    ASSERT_NE(panel, nullptr);
    QSignalSpy drained(panel, &ImportWidget::importDrained);
    QSignalSpy frames(DataManager::instance(), &DataManager::stitchFrameFinished);
    auto noDialogs = std::make_unique<ModalDriver>(QList<ModalDriver::Handler> { [](QWidget* modal) {
        ADD_FAILURE() << "unexpected dialog: " << modal->windowTitle().toStdString();
        modal->close();
        return true;
    } });
    panel->onDragFiles({ clip });
    ASSERT_TRUE(waitFor([&] { return drained.count() > 0; }));
    ASSERT_EQ(DataManager::instance()->getRenderConfigCount(), 1);
    ASSERT_TRUE(waitFor([&] { return frames.count() > 0; }));
    QTest::qWait(200);
    vetest::saveScreenshot(window, "studio_editor");
    const RenderConfig imported = DataManager::instance()->getRenderConfigByIndex(0);
    EXPECT_EQ(imported.source_info.file_name, clip);
    const QString item = imported.source_info.uuid;

    // The colour page: the exposure slider moves by one undo step and the
    // item's render-configuration file holds the value.
    settingPage2::SettingWidget2* settings = window->settingWidget();
    ASSERT_NE(settings, nullptr);
    settings->showType(eSettingColor);
    auto* colour = static_cast<settingPage2::SettingPage2Color*>(settings->page(eSettingColor));
    ASSERT_NE(colour, nullptr);
    if (!DataManager::instance()->getCurRenderConfig().use_color_adjust) {
        colour->slot_attribChanged(colour->adjustmentRow(), 0, true, 0);
    }
    QThreadPool::globalInstance()->waitForDone();
    myWidget::AttribItemSlider* exposure = colour->paramSlider(1);
    ASSERT_NE(exposure, nullptr);
    QSlider* slider = exposure->slider();
    const int stepsBefore = HistoryManager::instance()->count();
    slider->setSliderDown(true);
    for (int v : { 10, 20, 30, 40 }) {
        slider->setSliderPosition(v);
    }
    slider->setSliderDown(false);
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(100);
    EXPECT_EQ(HistoryManager::instance()->count(), stepsBefore + 1);
    const RenderConfig edited = DataManager::instance()->getCurRenderConfig();
    EXPECT_FLOAT_EQ(edited.color_adjust_params[1], 40.0f);
    const QString configFile = ProjectManager::instance()->curProjFolder() + "/renderconfig/" + item + ".json";
    ASSERT_TRUE(waitFor(
        [&] {
            QJsonObject json;
            RenderConfig onDisk;
            ProjectDataDeserialize reader;
            return reader.readJsonFromFile(
                       json, QFileInfo(configFile).absolutePath() + "/", QFileInfo(configFile).fileName())
                && reader.deserialRenderConfig(onDisk, json) && onDisk.color_adjust_params[1] == 40.0f;
        },
        10000))
        << configFile.toStdString();
    vetest::saveScreenshot(window, "studio_editor_colour");

    noDialogs.reset();

    // Export: H.264 MP4 into a folder of the test, run to Completed.
    const QString out = home() + "/exports";
    ASSERT_TRUE(QDir().mkpath(out));
    Config::instance()->saveVideoOutputDir(out);
    Config::instance()->setOutputOption(0);
    QList<int> selection { 0 };
    DataManager::instance()->setSelectedIndex(selection);
    bool completedSeen = false;
    QString taskId;
    bool exportClicked = false;
    ModalDriver exportDriver({
        [&](QWidget* modal) {
            auto* dialog = qobject_cast<OutputSettingDialog*>(modal);
            if (!dialog) {
                return false;
            }
            if (exportClicked) {
                return true; // building the task: the dialog goes by itself
            }
            auto* video = static_cast<OrvaneVideoOutputSettingPage*>(dialog->page(1));
            if (video && video->form()) {
                OrvaneVideoOutputSettingPageForm* form = video->form();
                if (form->formatComboBox && form->formatComboBox->count() > 0) {
                    form->formatComboBox->setCurrentIndex(0); // H.264
                }
                if (auto* sizes = form->resolutionSettingCell
                        ? form->resolutionSettingCell->findChild<QComboBox*>("resolutionComboBox")
                        : nullptr) {
                    // The smallest Panorama size, clicked in the list as it shows.
                    const int smallest = sizes->findText(kExportedSize);
                    EXPECT_GE(smallest, 0);
                    EXPECT_TRUE(vetest::openList(sizes)) << "the size list's rows are not on screen";
                    vetest::saveListScreenshot(sizes, "studio_export_size_list");
                    EXPECT_TRUE(vetest::clickListRow(sizes, smallest));
                }
            }
            vetest::saveScreenshot(dialog, "studio_export_dialog");
            exportClicked = true;
            QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
            return true;
        },
        [&](QWidget* modal) {
            auto* box = qobject_cast<velmor::VeMessageBox*>(modal);
            if (!box) {
                return false;
            }
            box->okButton()->click(); // "Export Completed"
            return true;
        },
        [&](QWidget* modal) {
            auto* queue = qobject_cast<RenderTaskDialog*>(modal);
            if (!queue) {
                return false;
            }
            const QList<RenderData> done = queue->completedPage()->snapshot();
            for (const RenderData& task : done) {
                if (task.status == EM_RENDER_TASK_STATUS_COMPLETED) {
                    completedSeen = true;
                    taskId = task.outputInfo.filePath();
                }
            }
            if (completedSeen) {
                vetest::saveScreenshot(queue, "studio_render_queue");
                queue->close();
            }
            return true;
        },
    });
    window->onExpBtnClicked();
    ASSERT_TRUE(completedSeen);
    QStringList written = QDir(out).entryList({ "*.mp4", "*.MP4" }, QDir::Files);
    ASSERT_EQ(written.size(), 1) << written.join(",").toStdString();
    const exporttest::Probe probe = exporttest::probe((out + "/" + written.first()).toStdString());
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_EQ(probe.videoCodec, "h264");
    EXPECT_EQ(probe.videoFrames, edited.end_frm_idx - edited.start_frm_idx + 1);
    EXPECT_GT(probe.width, 0);
    EXPECT_EQ(QStringLiteral("%1x%2").arg(probe.width).arg(probe.height), kExportedSize); // equirectangular
    EXPECT_EQ(probe.projection, "equirectangular");

    // Back to the start page: the project is listed.
    const RenderConfig beforeLeaving = DataManager::instance()->getRenderConfigByIndex(0);
    const OutputParams choices = ProjectManager::instance()->curProjDataCopy().outputParams;
    window->onProjectBtnClicked();
    ASSERT_TRUE(waitFor([&] { return editor() == nullptr && page->isVisible(); }, 30000));
    ASSERT_TRUE(waitFor([&] { return page->listModel()->rowCount() == 1; }, 20000));
    EXPECT_EQ(page->listModel()->index(0, 0).data(ProjectListModel::UuidRole).toUuid(), project);
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 0);
    vetest::saveScreenshot(page, "studio_start_page_after_editor");

    // Reopened: the item with the edited value, its export choices and the
    // saved configuration.
    page->onItemDoubleClicked(page->listModel()->index(0, 0));
    ASSERT_TRUE(waitFor([] { return editor() && editor()->isVisible(); }, 30000));
    ASSERT_TRUE(waitFor([] { return DataManager::instance()->getRenderConfigCount() == 1; }));
    const RenderConfig reopened = DataManager::instance()->getRenderConfigByIndex(0);
    EXPECT_FLOAT_EQ(reopened.color_adjust_params[1], 40.0f);
    EXPECT_TRUE(saved(reopened) == saved(beforeLeaving))
        << differingKeys(saved(reopened), saved(beforeLeaving)).join("\n").toStdString();
    EXPECT_EQ(savedChoices(ProjectManager::instance()->curProjDataCopy().outputParams), savedChoices(choices));

    // Asking for the editor while one is open replaces it: the old window is
    // gone, the new one shows the same project.
    QPointer<MainWindow> old(editor());
    emit VeSignaler::instance()->sig_mainUi_change(EM_MAINUI_MAINWINDOW);
    ASSERT_TRUE(waitFor([&] { return old.isNull() && editor() && editor()->isVisible(); }, 30000));
    ASSERT_TRUE(waitFor([] { return DataManager::instance()->getRenderConfigCount() == 1; }));
    EXPECT_FLOAT_EQ(DataManager::instance()->getRenderConfigByIndex(0).color_adjust_params[1], 40.0f);
}

// The last case: it ends the application's event loops.
TEST(StudioEndToEnd, TerminationSignalQuitsAsTheQuitDoesWithTheProjectWritten)
{
    if (g_runs > 1) {
        GTEST_SKIP() << kRepeatedRun;
    }
    MainWindow* window = editor();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitFor([] { return DataManager::instance()->getRenderConfigCount() == 1; }));
    QThreadPool::globalInstance()->waitForDone();
    // An edit held in memory only (stored without a save), as a key-frame
    // paste is.
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    config.color_adjust_params[2] = 33.0f;
    DataManager::instance()->updateCurRenderConfig(config, false, false);
    const QString configFile
        = ProjectManager::instance()->curProjFolder() + "/renderconfig/" + config.source_info.uuid + ".json";
    auto onDisk = [&] {
        QJsonObject json;
        RenderConfig read;
        ProjectDataDeserialize reader;
        if (!reader.readJsonFromFile(json, QFileInfo(configFile).absolutePath() + "/", QFileInfo(configFile).fileName())
            || !reader.deserialRenderConfig(read, json)) {
            return -1.0f;
        }
        return read.color_adjust_params[2];
    };
    ASSERT_NE(onDisk(), 33.0f) << configFile.toStdString();

    ::raise(SIGTERM);
    // Handled on the event loop: the project's save handed to its writer
    // thread, the editor closed. The save lands as the writer gets to it (on
    // a busy machine after the window has gone), and before the end.
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 30000));
    ASSERT_TRUE(ProjectManager::waitForSaves(30000));
    EXPECT_FLOAT_EQ(onDisk(), 33.0f) << configFile.toStdString();
    // The clean exit is recorded when the application object goes (main).
    EXPECT_FALSE(Config::instance()->getWorkState());
}

} // namespace

// The clean exit is recorded as the application object goes. Checked then
// (a post routine, ahead of the end below), since that end may end the
// process without returning here: a teardown that left work behind.
static void checkTheCleanExit()
{
    const QString work
        = QSettings(QSettings::NativeFormat, QSettings::UserScope, "Velmor", "OrvaneStudio").value("Work").toString();
    if (work != "Quit") {
        std::fprintf(stderr, "the clean exit was not recorded: Work=%s\n", qUtf8Printable(work));
        vetest::testResult(1);
    }
}

int main(int argc, char** argv)
{
    QTemporaryDir root;
    g_root = &root;
    startuptest::useHomeUnder(root.path());
    {
        VeApplication application(argc, argv);
        // As at the studio's own end, work a teardown left behind is not waited for.
        vetest::endWithoutWorkLeftBehind();
        qAddPostRoutine(checkTheCleanExit);
        ::testing::InitGoogleTest(&argc, argv);
        vetest::testResult(RUN_ALL_TESTS());
    }
    // The application object is gone; its end checked the clean exit.
    return vetest::testResult();
}
