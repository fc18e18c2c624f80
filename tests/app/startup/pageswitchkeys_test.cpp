// The keys after the studio shows one top-level window in place of another,
// without a window manager (as under the test display), in this process with
// the program's own start-up code: the crash report closed by its caption's
// close button gives way to the start page; the start page gives way to the
// editor (New Project, a double-click on a project, also after the message
// that an item's saved edits could not be read); the editor gives way to the
// start page by Ctrl+Q. After each switch the window shown is the active one
// and a key sent to the active window, as the keyboard sends it, reaches it:
// Ctrl+Q takes the editor back to the start page, and on the start page
// triggers its Quit. Ctrl+I pressed while the editor of a project shows
// its loading spinner (the moment after its window shows) is acted on once
// the load ends: the import dialog opens, never nothing; pressed once the
// editor is ready, it opens the dialog at once. Screenshots of each window.
#include "app/config.h"
#include "app/feedback/crashfeedbackwidget.h"
#include "app/import/importwidget.h"
#include "app/loadingwidget.h"
#include "app/mainwindow/mainwindow.h"
#include "app/project/data/datamanager.h"
#include "app/project/projectmanager.h"
#include "app/project/projectwidget.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/veapplication.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"
#include "importfiles/importfiles.h"
#include "modal_driver.h"
#include "tests/support/test_exit.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace fx = vetest::importfiles;

namespace {

QTemporaryDir* g_root = nullptr;

bool waitFor(const std::function<bool()>& done, int ms = 60000)
{
    return QTest::qWaitFor(done, ms);
}

// The keys reach a window when it is the active one; the test display has
// no window manager to give them to one.
constexpr int kActivationMs = 10000;

bool takesTheKeys(QWidget* w)
{
    return QTest::qWaitFor([w] { return w && QApplication::activeWindow() == w; }, kActivationMs);
}

// Whether `w` takes the keys after a switch; when not, it is given them (as a
// click into it would) so that the switches after it are tried as well.
void expectKeys(QWidget* w, const char* after)
{
    if (!takesTheKeys(w)) {
        ADD_FAILURE() << "no window takes the keys " << after;
        w->activateWindow();
        EXPECT_TRUE(takesTheKeys(w));
    }
}

// Ctrl+Q as the keyboard sends it: to the active window, whichever that is.
// With none active no window of the studio gets it.
bool pressCtrlQ()
{
    QWidget* active = QApplication::activeWindow();
    if (!active) {
        return false;
    }
    QTest::keyClick(active, Qt::Key_Q, Qt::ControlModifier);
    return true;
}

using startuptest::app;
using startuptest::editor;
using startuptest::ModalDriver;
using startuptest::startPage;

// The editor on screen with its media list loaded: the way back is open.
bool editorReady()
{
    return waitFor([] { return editor() && editor()->isVisible() && editor()->canExit(); });
}

// The start page on screen with its projects listed, the editor gone.
bool startPageReady(int projects)
{
    return waitFor([projects] {
        ProjectWidget* page = startPage();
        return !editor() && page && page->isVisible() && !page->loadingWidget()->isVisible()
            && page->listModel()->rowCount() == projects;
    });
}

void doubleClickFirstCard(ProjectWidget* page)
{
    const QRect card = page->listWidget()->visualRect(page->listModel()->index(0, 0));
    QTest::mouseClick(page->listWidget()->viewport(), Qt::LeftButton, {}, card.center());
    QTest::mouseDClick(page->listWidget()->viewport(), Qt::LeftButton, {}, card.center());
}

// Which run of the cases this is (--gtest_repeat runs them again in the
// same process). The cases walk through one life of the studio, from its
// start, which a process has once: a repeated run is skipped.
int g_runs = 0;
const char kRepeatedRun[] = "the studio starts once in a process: its start was walked through in the first run";

TEST(PageSwitchKeys, TheWindowShownInPlaceOfAnotherTakesTheKeys)
{
    if (++g_runs > 1) {
        GTEST_SKIP() << kRepeatedRun;
    }
    ASSERT_FALSE(velmor::isWindowManagerRunning());

    // 1. The crash report, offered at the start after an unclean run, closed
    //    by its caption's close button: the start page takes the keys.
    Config::instance()->setWorkState(false);
    bool crashOffered = false;
    {
        ModalDriver driver({ [&](QWidget* modal) {
            auto* crash = qobject_cast<CrashFeedbackWidget*>(modal);
            if (!crash) {
                return false;
            }
            crashOffered = true;
            EXPECT_TRUE(takesTheKeys(crash)) << "a modal window gets the keys as it opens";
            velmor::PushButton* close = crash->titleBar() ? crash->titleBar()->closeButton() : nullptr;
            EXPECT_NE(close, nullptr);
            if (close && close->isVisible()) {
                vetest::saveScreenshot(crash, "page_keys_crash_report");
                QTest::mouseClick(close, Qt::LeftButton);
            } else {
                crash->close();
            }
            return true;
        } });
        app()->createServices();
        ASSERT_TRUE(app()->init());
    }
    ASSERT_TRUE(crashOffered);
    ProjectWidget* page = startPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(startPageReady(0));
    expectKeys(page, "after the crash report");
    vetest::saveScreenshot(page, "page_keys_start_page_after_crash_report");

    // 2. New Project: the editor takes the keys from the start page.
    QTest::mouseClick(page->newProjectButton(), Qt::LeftButton, {}, page->newProjectButton()->rect().center());
    ASSERT_TRUE(editorReady());
    expectKeys(editor(), "after New Project");
    // A clip in the project, for the cases below.
    const QString clip = g_root->path() + "/D360_20240101_120000_000001.mp4";
    ASSERT_TRUE(fx::writeFisheyeClip(clip.toStdString(), fx::knownPanorama(), 256, 3));
    QSignalSpy drained(editor()->importWidget(), &ImportWidget::importDrained);
    editor()->importWidget()->onDragFiles({ clip });
    ASSERT_TRUE(waitFor([&] { return drained.count() > 0; }));
    ASSERT_EQ(DataManager::instance()->getRenderConfigCount(), 1);
    const QString item = DataManager::instance()->getRenderConfigByIndex(0).source_info.uuid;
    const QString itemFile = ProjectManager::instance()->curProjFolder() + "/renderconfig/" + item + ".json";
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(itemFile); }, 20000)) << itemFile.toStdString();
    // The drop leaves the keys with the editor.
    expectKeys(editor(), "after the drop");
    vetest::saveScreenshot(editor(), "page_keys_editor_new_project");

    // 3. Ctrl+Q: the editor gives way to the start page, which takes the keys.
    ASSERT_TRUE(pressCtrlQ()) << "no window of the studio takes the keys in the editor";
    ASSERT_TRUE(startPageReady(1)) << "Ctrl+Q did not take the editor back to the start page";
    expectKeys(page, "after the editor");
    vetest::saveScreenshot(page, "page_keys_start_page_after_editor");

    // 4. A double-click on the project: the editor takes the keys, and
    //    Ctrl+Q reaches it.
    doubleClickFirstCard(page);
    ASSERT_TRUE(editorReady());
    expectKeys(editor(), "after opening the project");
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(pressCtrlQ()) << "no window of the studio takes the keys after opening the project";
    ASSERT_TRUE(startPageReady(1));
    expectKeys(page, "after the editor opened from the start page");

    // 5. The same after the message that the item's saved edits could not
    //    be read, closed by its OK button.
    {
        QFile damaged(itemFile);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("{\"seam_width\": ");
    }
    QStringList told;
    ModalDriver driver({ [&](QWidget* modal) {
        auto* box = qobject_cast<velmor::VeMessageBox*>(modal);
        if (!box) {
            return false;
        }
        told << box->textLabel()->text();
        EXPECT_TRUE(takesTheKeys(box)) << "the message gets the keys as it opens";
        vetest::saveScreenshot(box, "page_keys_unreadable_items");
        QTest::mouseClick(box->okButton(), Qt::LeftButton);
        return true;
    } });
    doubleClickFirstCard(page);
    ASSERT_TRUE(editorReady());
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().contains("could not be read")) << told.first().toStdString();
    expectKeys(editor(), "after the unreadable-items message");
    vetest::saveScreenshot(editor(), "page_keys_editor_after_message");
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(pressCtrlQ()) << "no window of the studio takes the keys after the message";
    ASSERT_TRUE(startPageReady(1));
    expectKeys(page, "after the editor opened past the message");

    // 6. On the start page the keys reach it too: Ctrl+Q triggers its Quit
    //    (held back from ending the test's process).
    QAction* quit = nullptr;
    for (QAction* action : page->actions()) {
        if (action->menuRole() == QAction::QuitRole) {
            quit = action;
        }
    }
    ASSERT_NE(quit, nullptr);
    QObject::disconnect(quit, &QAction::triggered, qApp, nullptr);
    QSignalSpy quitting(quit, &QAction::triggered);
    ASSERT_TRUE(pressCtrlQ()) << "no window of the studio takes the keys on the start page";
    EXPECT_EQ(quitting.count(), 1);
}

// The import dialog, each time it opens: whether the editor was still
// loading then; the dialog is closed unanswered.
struct ImportDialogs {
    QList<bool> openedWhileLoading;
    ModalDriver driver { { [this](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            return false;
        }
        openedWhileLoading << (editor() && editor()->loadingWidget()->isVisible());
        vetest::saveScreenshot(dialog, QStringLiteral("page_keys_import_dialog_%1").arg(openedWhileLoading.size()));
        dialog->reject();
        return true;
    } } };
};

// Runs after the case above, on the start page it left with one project.
TEST(PageSwitchKeys, CtrlIPressedWhileTheEditorLoadsOpensTheImportDialog)
{
    if (g_runs > 1) {
        GTEST_SKIP() << kRepeatedRun;
    }
    ProjectWidget* page = startPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(startPageReady(1));
    ImportDialogs dialogs;
    doubleClickFirstCard(page);
    // The moment the editor shows its spinner (it loads the project's clip).
    ASSERT_TRUE(waitFor([] { return editor() && editor()->isVisible() && editor()->loadingWidget()->isVisible(); }))
        << "the editor showed no loading state";
    vetest::saveScreenshot(editor(), "page_keys_editor_loading");
    QTest::keyClick(QApplication::activeWindow() ? QApplication::activeWindow() : editor(), Qt::Key_I,
        Qt::ControlModifier);
    CustomShortCut* import = ShortCutConfigManager::instance()->registeredShortcut(SHORTCUT_IMPORT_MEDIA);
    ASSERT_NE(import, nullptr);
    // Pressed while loading: kept, neither dropped nor acted on yet.
    EXPECT_TRUE(import->hasHeldPress());
    EXPECT_TRUE(dialogs.openedWhileLoading.isEmpty());
    ASSERT_TRUE(waitFor([&] { return !dialogs.openedWhileLoading.isEmpty(); }))
        << "Ctrl+I pressed while the editor loaded opened nothing";
    EXPECT_EQ(dialogs.openedWhileLoading, QList<bool> { false }) << "opened before the load ended";
    EXPECT_FALSE(import->hasHeldPress());

    // Ready: the key opens the dialog at once, once.
    ASSERT_TRUE(editorReady());
    ASSERT_TRUE(waitFor([] { return !editor()->loadingWidget()->isVisible(); }));
    expectKeys(editor(), "after the import dialog");
    QTest::keyClick(QApplication::activeWindow(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(dialogs.openedWhileLoading.size(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.openedWhileLoading.size(), 2) << "one key opened the dialog twice";
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root;
    g_root = &root;
    startuptest::useHomeUnder(root.path());
    VeApplication application(argc, argv);
    // As at the studio's own end, work a teardown left behind is not waited for.
    vetest::endWithoutWorkLeftBehind();
    ::testing::InitGoogleTest(&argc, argv);
    return vetest::testResult(RUN_ALL_TESTS());
}
