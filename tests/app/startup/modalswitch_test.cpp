// No window of the studio is deleted while a nested event loop of it runs,
// in this process with the program's own start-up code: a page switch asked
// for while a modal window of the editor or the start page runs its loop
// (Ctrl+Q reaching the editor past a file dialog's completion list, a switch
// or quit signalled meanwhile) ends the dialogs first and switches once their
// loops have returned. Each case: the modal window opened the way the user
// opens it, the switch asked for inside its loop; the code that opened it
// returns with the window still alive, and then the switch happens. Cases:
// the import dialog and Export Settings' folder dialog with their completion
// lists up and Ctrl+Q; the queue and the import refusal box with a switch
// asked for; the start page's unreadable-items box with a switch asked for;
// last, a quit under the import dialog's completion list. And a whole path
// typed into the import dialog and Return imports the clip. Run without a
// window manager and (its second entry) under openbox. Screenshots of each
// window.
#include "app/config.h"
#include "app/import/importwidget.h"
#include "app/loadingwidget.h"
#include "app/mainwindow/mainwindow.h"
#include "app/outputsetting/outputsettingdialog.h"
#include "app/preview/previewwidget.h"
#include "app/project/data/datamanager.h"
#include "app/project/projectmanager.h"
#include "app/project/projectwidget.h"
#include "app/render/rendertaskdialog.h"
#include "app/veapplication.h"
#include "app/vesignaler.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/button/iconpushbutton.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/widget/modalloops.h"
#include "importfiles/importfiles.h"
#include "modal_driver.h"
#include "tests/support/test_exit.h"
#include "widgetkit/filedialog.h"
#include "widgetkit/modalwindows.h"
#include "widgetkit/widgetkit_fixtures.h"
#include "widgetkit/windowmanagerprocess.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QListView>
#include <QAbstractItemView>
#include <QToolButton>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fx = vetest::importfiles;

namespace {

QTemporaryDir* g_root = nullptr;
std::unique_ptr<vetest::WindowManagerProcess> g_manager;

using startuptest::app;
using startuptest::editor;
using startuptest::startPage;

bool waitFor(const std::function<bool()>& done, int ms = 60000)
{
    return QTest::qWaitFor(done, ms);
}

QString shotName(const QString& name)
{
    return (g_manager ? QStringLiteral("modal_switch_wm_") : QStringLiteral("modal_switch_")) + name;
}

void saveScreen(const QString& name)
{
    vetest::saveScreen(shotName(name));
}

template <typename Window>
void whenShown(std::function<void(Window*)> act)
{
    vetest::whenModalShown<Window>(std::move(act));
}

void pressAsKeyboard(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    EXPECT_TRUE(vetest::pressAsKeyboard(key, modifiers)) << "no window takes the keys";
}

// Types the whole path `text` into a file dialog's name field once the
// dialog has listed the folder it names. Returns the field (null without one).
QLineEdit* typePath(QWidget* dialog, const QString& text)
{
    dialog->activateWindow();
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!field || !field->completer()) {
        ADD_FAILURE() << "no name field";
        return nullptr;
    }
    EXPECT_TRUE(vetest::folderListed(dialog, QFileInfo(text).absolutePath()));
    field->setFocus();
    field->clear();
    QTest::keyClicks(field, text);
    return field;
}

// Types `text` as above, until its completion list shows.
bool showCompletionList(QWidget* dialog, const QString& text)
{
    QLineEdit* field = typePath(dialog, text);
    return field
        && QTest::qWaitFor([field] { return field->completer()->popup()->isVisible(); }, vetest::kFolderListedMs);
}

// Ctrl+Q as the keyboard sends it under `dialog`'s completion list: the
// switch it asks for ends the dialog inside its own loop. A press that is
// not taken fails the case and ends the dialogs itself, so that the loop
// returns and the case ends rather than hang.
void pressCtrlQUnder(QWidget* dialog, const char* what)
{
    pressAsKeyboard(Qt::Key_Q, Qt::ControlModifier);
    QPointer<QWidget> guarded(dialog);
    if (!QTest::qWaitFor([guarded] { return !guarded || !guarded->isVisible(); }, 20000)) {
        ADD_FAILURE() << "Ctrl+Q under " << what << " was not taken: the dialog is still open after 20 s";
        velmor::endModalWindows();
    }
    QTest::qWait(300);
}

bool editorReady()
{
    return waitFor([] { return editor() && editor()->isVisible() && editor()->canExit(); });
}

bool startPageShown()
{
    return waitFor([] {
        ProjectWidget* page = startPage();
        return !editor() && page && page->isVisible() && !page->loadingWidget()->isVisible();
    });
}

MainWindow* newProject()
{
    ProjectWidget* page = startPage();
    EXPECT_NE(page, nullptr);
    if (!page) {
        return nullptr;
    }
    QTest::mouseClick(page->newProjectButton(), Qt::LeftButton, {}, page->newProjectButton()->rect().center());
    return editorReady() ? editor() : nullptr;
}

// The folder the import dialog opens: files whose names complete "IMG_2024",
// a clip, and a named pipe the import refuses.
QString mediaFolder()
{
    return g_root->path() + "/DCIM";
}

// What each case checks once the code that opened the modal window has
// returned: the editor still there (it is deleted only afterwards), no modal
// window left; then the start page in its place.
void expectSwitchAfterTheLoop(
    const QPointer<MainWindow>& window, bool asked, const char* what, bool openedByTheEditor = true)
{
    EXPECT_TRUE(asked) << "the switch was not asked for inside " << what;
    if (openedByTheEditor) {
        EXPECT_FALSE(window.isNull()) << "the editor was deleted under " << what;
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    ASSERT_TRUE(startPageShown()) << "the switch did not follow " << what;
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(velmor::insideModalLoop());
}

class ModalSwitch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(QDir().mkpath(mediaFolder()));
        for (const char* name : { "IMG_2024_0001.jpg", "IMG_2024_0002.jpg" }) {
            ASSERT_TRUE(vetest::writeBytes(mediaFolder() + "/" + name, "x"));
        }
        ASSERT_TRUE(QDir().mkpath(mediaFolder() + "/IMG_2024_exports"));
        // A run before this one in the same process left its pipe.
        const QByteArray pipe = QFile::encodeName(mediaFolder() + "/IMG_2024_pipe.mp4");
        ASSERT_TRUE(::unlink(pipe.constData()) == 0 || errno == ENOENT) << std::strerror(errno);
        ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0) << std::strerror(errno);
        Config::instance()->saveImportPath(mediaFolder() + "/IMG_2024_0001.jpg");
        Config::instance()->saveVideoOutputDir(mediaFolder() + "/IMG_2024_exports");
        Config::instance()->setOutputOption(0); // a folder of the user's choice
        ++runs;
        // The program starts once in a process, as it does: a repeated run
        // finds it on its start page.
        if (runs == 1) {
            Config::instance()->setWorkState(true); // a clean last run: no crash report
            app()->createServices();
            ASSERT_TRUE(app()->init());
        }
        ASSERT_TRUE(startPageShown());
    }

    // Whether this is the last run of the process's cases (--gtest_repeat).
    static bool lastRun() { return runs == GTEST_FLAG_GET(repeat); }

    static int runs;
};

int ModalSwitch::runs = 0;

TEST_F(ModalSwitch, CtrlQUnderTheImportDialogsCompletionList)
{
    QPointer<MainWindow> window(newProject());
    ASSERT_FALSE(window.isNull());
    bool listShown = false;
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        listShown = showCompletionList(dialog, mediaFolder() + "/IMG_2024");
        saveScreen("import_dialog_completion_list");
        // The switch is asked for (posted) and handled inside this loop.
        pressCtrlQUnder(dialog, "the import dialog's completion list");
    });
    QSignalSpy asked(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);
    QTest::mouseClick(window->importWidget()->importButton(), Qt::LeftButton);
    EXPECT_TRUE(listShown);
    expectSwitchAfterTheLoop(window, asked.count() > 0, "the import dialog");
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 0) << "nothing imported";
    saveScreen("start_page_after_import_dialog");
}

TEST_F(ModalSwitch, CtrlQUnderExportSettingsFolderDialogsCompletionList)
{
    QPointer<MainWindow> window(newProject());
    ASSERT_FALSE(window.isNull());
    const QString clip = g_root->path() + "/D360_20240101_120000_000001.mp4";
    ASSERT_TRUE(fx::writeFisheyeClip(clip.toStdString(), fx::knownPanorama(), 256, 3));
    QSignalSpy drained(window->importWidget(), &ImportWidget::importDrained);
    window->importWidget()->onDragFiles({ clip });
    ASSERT_TRUE(waitFor([&] { return drained.count() > 0; }));
    QList<int> selection { 0 };
    DataManager::instance()->setSelectedIndex(selection);
    QThreadPool::globalInstance()->waitForDone();

    bool listShown = false;
    bool folderDialog = false;
    whenShown<OutputSettingDialog>([&](OutputSettingDialog* settings) {
        saveScreen("export_settings");
        velmor::IconPushButton* pathButton = nullptr;
        for (auto* b : settings->findChildren<velmor::IconPushButton*>("exportPathBtn")) {
            if (b->isVisible()) {
                pathButton = b;
            }
        }
        if (!pathButton) {
            ADD_FAILURE() << "no folder button";
            velmor::endModalWindows();
            return;
        }
        whenShown<QFileDialog>([&](QFileDialog* dialog) {
            folderDialog = true;
            listShown = showCompletionList(dialog, mediaFolder() + "/IMG_2024_e");
            saveScreen("export_folder_dialog_completion_list");
            pressCtrlQUnder(dialog, "Export Settings' folder dialog's completion list");
        });
        QTest::mouseClick(pathButton, Qt::LeftButton);
        QTest::qWait(300);
    });
    QSignalSpy asked(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);
    window->onExpBtnClicked();
    EXPECT_TRUE(folderDialog);
    EXPECT_TRUE(listShown);
    expectSwitchAfterTheLoop(window, asked.count() > 0, "Export Settings' folder dialog");
}

TEST_F(ModalSwitch, ASwitchAskedForWhileTheQueueOrTheRefusalBoxIsOpen)
{
    // The queue, and the box that refuses a named pipe picked in the import
    // dialog (a whole path typed and Return).
    const struct {
        const char* name;
        std::function<void(MainWindow*)> open;
    } cases[] = {
        { "queue", [](MainWindow* w) { w->onExpListBtnClicked(); } },
        { "refusal_box",
            [](MainWindow* w) {
                whenShown<QFileDialog>([](QFileDialog* dialog) {
                    typePath(dialog, mediaFolder() + "/IMG_2024_pipe.mp4"); // a pipe completes to nothing
                    pressAsKeyboard(Qt::Key_Return, Qt::NoModifier);
                });
                QTest::mouseClick(w->importWidget()->importButton(), Qt::LeftButton);
                // The refusal box follows, from the event loop.
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<MainWindow> window(newProject());
        ASSERT_FALSE(window.isNull());
        bool asked = false;
        auto askInside = [&, name = QString(c.name)](QWidget* modal) {
            saveScreen(name);
            if (auto* box = qobject_cast<velmor::VeMessageBox*>(modal)) {
                EXPECT_TRUE(box->textLabel()->text().contains("IMG_2024_pipe.mp4")) << box->textLabel()->text().toStdString();
                // Centred on the editor it is about (the box has no parent),
                // not on the screen; a window manager's frame, added after
                // the box is placed, may shift it by that frame.
                const QPoint centre = box->frameGeometry().center();
                const QPoint editorCentre = editor()->frameGeometry().center();
                const int frame = box->frameGeometry().height() - box->height();
                EXPECT_LE((centre - editorCentre).manhattanLength(), 4 + frame)
                    << "box at " << centre.x() << "," << centre.y() << ", editor centre " << editorCentre.x() << ","
                    << editorCentre.y();
            }
            emit VeSignaler::instance()->sig_mainUi_change(EM_MAINUI_PROJECT);
            asked = true;
            QTest::qWait(300); // handled inside this loop
        };
        if (QString(c.name) == "queue") {
            whenShown<RenderTaskDialog>([askInside](RenderTaskDialog* d) { askInside(d); });
        } else {
            whenShown<velmor::VeMessageBox>([askInside](velmor::VeMessageBox* b) { askInside(b); });
        }
        c.open(window);
        const bool queue = QString(c.name) == "queue";
        if (!queue) {
            ASSERT_TRUE(waitFor([&] { return asked; }, 20000)) << "no refusal box";
        }
        expectSwitchAfterTheLoop(window, asked, c.name, queue);
    }
}

TEST_F(ModalSwitch, ASwitchAskedForWhileTheStartPagesBoxIsOpen)
{
    // A project whose item's saved edits cannot be read: opening it shows a
    // box on the start page; a switch asked for meanwhile ends the box, then
    // the start page is set up anew, and the opening goes on to the editor.
    QPointer<MainWindow> window(newProject());
    ASSERT_FALSE(window.isNull());
    const QString clip = g_root->path() + "/D360_20240101_120000_000002.mp4";
    ASSERT_TRUE(fx::writeFisheyeClip(clip.toStdString(), fx::knownPanorama(), 256, 3));
    QSignalSpy drained(window->importWidget(), &ImportWidget::importDrained);
    window->importWidget()->onDragFiles({ clip });
    ASSERT_TRUE(waitFor([&] { return drained.count() > 0; }));
    const QString item = DataManager::instance()->getRenderConfigByIndex(0).source_info.uuid;
    const QString itemFile = ProjectManager::instance()->curProjFolder() + "/renderconfig/" + item + ".json";
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(itemFile); }, 20000));
    window->onProjectBtnClicked();
    ASSERT_TRUE(startPageShown());
    {
        QFile damaged(itemFile);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("{\"seam_width\": ");
    }
    ProjectWidget* page = startPage();
    ASSERT_TRUE(waitFor([&] { return page->listModel()->rowCount() > 0; }));
    bool asked = false;
    QPointer<QWidget> boxSeen;
    whenShown<velmor::VeMessageBox>([&](velmor::VeMessageBox* box) {
        boxSeen = box;
        saveScreen("start_page_unreadable_items_box");
        emit VeSignaler::instance()->sig_mainUi_change(EM_MAINUI_PROJECT);
        asked = true;
        QTest::qWait(300);
    });
    page->onItemDoubleClicked(page->listModel()->index(0, 0));
    ASSERT_TRUE(waitFor([&] { return asked; }, 30000));
    ASSERT_TRUE(editorReady()) << "the opening did not go on to the editor";
    EXPECT_TRUE(boxSeen.isNull() || !boxSeen->isVisible());
    EXPECT_FALSE(velmor::insideModalLoop());
    saveScreen("editor_after_start_page_box");
    editor()->onProjectBtnClicked();
    ASSERT_TRUE(startPageShown());
}

// A whole path typed into the import dialog (its completion list up) and
// Return imports that clip: listed, its first frame rendered.
TEST_F(ModalSwitch, APathTypedIntoTheImportDialogAndReturnImportsIt)
{
    QPointer<MainWindow> window(newProject());
    ASSERT_FALSE(window.isNull());
    const QString clip = mediaFolder() + "/IMG_2024_clip.mp4";
    ASSERT_TRUE(fx::writeFisheyeClip(clip.toStdString(), fx::knownPanorama(), 256, 3));
    bool listShown = false;
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        listShown = showCompletionList(dialog, clip);
        saveScreen("import_dialog_typed_path");
        pressAsKeyboard(Qt::Key_Return, Qt::NoModifier);
    });
    QSignalSpy drained(window->importWidget(), &ImportWidget::importDrained);
    QSignalSpy frames(DataManager::instance(), &DataManager::stitchFrameFinished);
    QTest::mouseClick(window->importWidget()->importButton(), Qt::LeftButton);
    EXPECT_TRUE(listShown);
    ASSERT_TRUE(waitFor([&] { return drained.count() > 0; })) << "nothing imported";
    ASSERT_EQ(DataManager::instance()->getRenderConfigCount(), 1);
    EXPECT_EQ(DataManager::instance()->getRenderConfigByIndex(0).source_info.file_name, clip);
    ASSERT_TRUE(waitFor([&] { return frames.count() > 0; }));
    saveScreen("editor_after_typed_path");
    window->onProjectBtnClicked();
    ASSERT_TRUE(startPageShown());
}

// A photo's frame handed over after a clip's changes the tool bars' layout;
// a way back queued behind that frame (asked for just before the GUI thread
// takes the frame) runs only once the frame's handlers have returned: the
// editor is there for all of them, and then the start page shows. Both
// orders of the two.
TEST_F(ModalSwitch, AWayBackQueuedBehindAPhotosFrameRunsOnceItsHandlersReturn)
{
    const QString clip = mediaFolder() + "/D360_20240101_120000_000002.mp4";
    const QString photo = mediaFolder() + "/IMG_20240101_120000_000003.jpg";
    ASSERT_TRUE(fx::writeFisheyeClip(clip.toStdString(), fx::knownPanorama(), 256, 3));
    ASSERT_TRUE(fx::writePhoto(photo.toStdString(), 1024, 512, "DREMI+360"));
    for (const bool frameFirst : { true, false }) {
        SCOPED_TRACE(frameFirst ? "the way back queued behind the frame" : "the way back queued before the frame");
        QPointer<MainWindow> window(newProject());
        ASSERT_FALSE(window.isNull());
        QSignalSpy drained(window->importWidget(), &ImportWidget::importDrained);
        window->importWidget()->onDragFiles({ clip, photo });
        ASSERT_TRUE(waitFor([&] { return drained.count() > 0; }));
        DataManager* store = DataManager::instance();
        ASSERT_EQ(store->getRenderConfigCount(), 2);
        const int photoIndex = store->getRenderConfigByIndex(0).source_info.file_name == photo ? 0 : 1;
        const int clipIndex = 1 - photoIndex;
        const QString photoUuid = store->getRenderConfigByIndex(photoIndex).source_info.uuid;
        const QString clipUuid = store->getRenderConfigByIndex(clipIndex).source_info.uuid;

        // The latest frame handed over for each item.
        QMap<QString, QSharedPointer<RenderJob>> frames;
        const QMetaObject::Connection seen = QObject::connect(store, &DataManager::stitchFrameFinished, window,
            [&frames](QSharedPointer<RenderJob> job) {
                if (job && job->jobType != RenderJob::JOB_END) {
                    frames[job->renderConfig.source_info.uuid] = job;
                }
            });
        const auto open = [&](int index, const QString& uuid) {
            frames.remove(uuid);
            velmor::worksession::startOnPool(
                {}, [index] { DataManager::instance()->startPreview(index, -1, true, true); });
            return waitFor([&] { return frames.contains(uuid); });
        };
        ASSERT_TRUE(open(photoIndex, photoUuid)) << "no frame of the photo";
        const QSharedPointer<RenderJob> photoFrame = frames.value(photoUuid);
        ASSERT_TRUE(open(clipIndex, clipUuid)) << "no frame of the clip";
        QTest::qWait(300);
        saveScreen(QStringLiteral("clip_before_photo_frame_%1").arg(frameFirst));
        QObject::disconnect(seen);

        // What every handler of the photo's frame finds once the editor's
        // own have returned (this one is connected after them).
        bool handled = false;
        bool editorThere = false;
        const QMetaObject::Connection after = QObject::connect(store, &DataManager::stitchFrameFinished,
            [&, photoFrame](QSharedPointer<RenderJob> job) {
                if (job == photoFrame) {
                    handled = true;
                    editorThere = !window.isNull() && window->isVisible();
                }
            });
        const auto handOver = [photoFrame] {
            QMetaObject::invokeMethod(
                DataManager::instance(), [photoFrame] { DataManager::instance()->handOverFinishedJob(photoFrame); },
                Qt::QueuedConnection);
        };
        const auto wayBack = [] { emit VeSignaler::instance()->sig_mainUi_change(EM_MAINUI_PROJECT); };
        if (frameFirst) {
            handOver();
            wayBack();
        } else {
            wayBack();
            handOver();
        }
        ASSERT_TRUE(startPageShown()) << "the way back was not taken";
        QObject::disconnect(after);
        EXPECT_TRUE(window.isNull());
        if (frameFirst) {
            EXPECT_TRUE(handled) << "the photo's frame did not reach the widgets";
            EXPECT_TRUE(editorThere) << "the editor was deleted under the photo's frame handlers";
        } else {
            // Taken after the editor was let go: it reaches no widget.
            EXPECT_FALSE(handled) << "a frame of the closed editor reached the widgets";
        }
        QThreadPool::globalInstance()->waitForDone();
    }
}

// Escape under the import dialog's completion list, with the editor behind
// it: the first press closes the list, the second ends the dialog (the
// editor's own keys, "Esc" among them, are not taken while the dialog is the
// window in use). A clip in the project, so that the editor's preview and
// its keys are live. Nothing more is imported and the editor stays.
TEST_F(ModalSwitch, EscapeTwiceUnderTheImportDialogsCompletionListEndsTheDialog)
{
    QPointer<MainWindow> window(newProject());
    ASSERT_FALSE(window.isNull());
    const QString clip = g_root->path() + "/D360_20240101_120000_000003.mp4";
    ASSERT_TRUE(fx::writeFisheyeClip(clip.toStdString(), fx::knownPanorama(), 256, 3));
    QSignalSpy drained(window->importWidget(), &ImportWidget::importDrained);
    QSignalSpy frames(DataManager::instance(), &DataManager::stitchFrameFinished);
    window->importWidget()->onDragFiles({ clip });
    ASSERT_TRUE(waitFor([&] { return drained.count() > 0; }));
    ASSERT_TRUE(waitFor([&] { return frames.count() > 0; })) << "the clip's first frame did not come";
    ASSERT_TRUE(window->previewWidget()->isVisible());
    QThreadPool::globalInstance()->waitForDone();
    bool listShown = false;
    bool listClosed = false;
    bool dialogStayed = false;
    bool dialogEnded = false;
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        QPointer<QFileDialog> guarded(dialog);
        // The folder is listed on a thread of its own: the names complete
        // once it is (a loaded machine may take seconds).
        auto* folderList = dialog->findChild<QListView*>(QStringLiteral("listView"));
        EXPECT_NE(folderList, nullptr);
        EXPECT_TRUE(folderList && waitFor([folderList] {
            return folderList->model()->rowCount(folderList->rootIndex()) >= 3;
        })) << "the dialog did not list its folder";
        listShown = showCompletionList(dialog, "IMG_2024");
        QAbstractItemView* list = dialog->findChild<QLineEdit*>("fileNameEdit")->completer()->popup();
        saveScreen("escape_completion_list");
        pressAsKeyboard(Qt::Key_Escape, Qt::NoModifier);
        listClosed = waitFor([list] { return !list->isVisible(); }, 20000);
        dialogStayed = guarded && guarded->isVisible();
        saveScreen("escape_completion_list_closed");
        pressAsKeyboard(Qt::Key_Escape, Qt::NoModifier);
        dialogEnded = waitFor([guarded] { return !guarded || !guarded->isVisible(); }, 20000);
        if (!dialogEnded) {
            velmor::endModalWindows(); // the case ends rather than hang
        }
    });
    QTest::mouseClick(window->importWidget()->importButton(), Qt::LeftButton);
    EXPECT_TRUE(listShown);
    EXPECT_TRUE(listClosed) << "the first Escape left the completion list on screen";
    EXPECT_TRUE(dialogStayed) << "the first Escape ended the dialog with the list";
    EXPECT_TRUE(dialogEnded) << "the second Escape left the dialog on screen";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 1) << "nothing more imported";
    saveScreen("escape_editor_after_dialog");
    // Back to the start page for the cases after this one.
    window->onProjectBtnClicked();
    ASSERT_TRUE(startPageShown());
}

// Files the import does not take, typed into the import dialog together with
// one it takes, and Return: each is told by name, as when it comes alone,
// and the clip is imported.
TEST_F(ModalSwitch, UnsupportedFilesTypedWithAClipAreToldByName)
{
    QPointer<MainWindow> window(newProject());
    ASSERT_FALSE(window.isNull());
    const QStringList unsupported { "media.log", "notes.txt", "report.pdf" };
    for (const QString& name : unsupported) {
        ASSERT_TRUE(vetest::writeBytes(mediaFolder() + "/" + name, "text"));
    }
    const QString clip = mediaFolder() + "/VID_names_0001.mp4";
    ASSERT_TRUE(fx::writeFisheyeClip(clip.toStdString(), fx::knownPanorama(), 256, 3));
    // Every message box on the way is read and answered.
    QStringList told;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<velmor::VeMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !box->okButton()->isVisible()) {
            return;
        }
        told << box->textLabel()->text();
        saveScreen(QStringLiteral("unsupported_typed_told_%1").arg(told.size()));
        box->okButton()->click();
    });
    answer.start();
    bool listed = false;
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        auto* folderList = dialog->findChild<QListView*>(QStringLiteral("listView"));
        auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
        listed = folderList && field && waitFor([folderList] {
            return folderList->model()->rowCount(folderList->rootIndex()) >= 3;
        });
        if (!listed) {
            velmor::endModalWindows();
            return;
        }
        dialog->activateWindow();
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, R"("media.log" "notes.txt" "report.pdf" "VID_names_0001.mp4")");
        if (field->completer()) {
            field->completer()->popup()->hide();
        }
        saveScreen("unsupported_typed_names");
        pressAsKeyboard(Qt::Key_Return, Qt::NoModifier);
    });
    QSignalSpy drained(window->importWidget(), &ImportWidget::importDrained);
    QTest::mouseClick(window->importWidget()->importButton(), Qt::LeftButton);
    ASSERT_TRUE(listed) << "the dialog did not list its folder";
    ASSERT_TRUE(waitFor([&] { return drained.count() > 0; })) << "no import ran";
    const auto allTold = [&] {
        const QString all = told.join('\n');
        return std::all_of(unsupported.begin(), unsupported.end(), [&all](const QString& n) { return all.contains(n); });
    };
    EXPECT_TRUE(waitFor(allTold, 20000)) << told.join(" / ").toStdString();
    answer.stop();
    ASSERT_EQ(DataManager::instance()->getRenderConfigCount(), 1);
    EXPECT_EQ(DataManager::instance()->getRenderConfigByIndex(0).source_info.file_name, clip);
    window->onProjectBtnClicked();
    ASSERT_TRUE(startPageShown());
}

// The last case: the quit ends the application's loops.
TEST_F(ModalSwitch, ZQuitUnderTheImportDialogsCompletionList)
{
    if (!lastRun()) {
        GTEST_SKIP() << "the quit ends the program: it is the last run's last case";
    }
    QPointer<MainWindow> window(newProject());
    ASSERT_FALSE(window.isNull());
    bool listShown = false;
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        listShown = showCompletionList(dialog, mediaFolder() + "/IMG_2024");
        ::raise(SIGTERM); // as the session's end sends it
        QTest::qWait(300);
    });
    QTest::mouseClick(window->importWidget()->importButton(), Qt::LeftButton);
    EXPECT_TRUE(listShown);
    // The editor is hidden and goes with the application object, after the
    // loops have returned.
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }, 10000));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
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
    if (qgetenv("VE_WINDOW_MANAGER_CASES") == "1") {
        g_manager = std::make_unique<vetest::WindowManagerProcess>();
        if (!g_manager->unavailable.isEmpty()) {
            std::fprintf(stderr, "no window manager: %s\n", qPrintable(g_manager->unavailable));
            return 77; // skipped (the entry says so)
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    g_manager.reset();
    return vetest::testResult(result);
}
