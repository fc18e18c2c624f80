// Deleting a key frame in the editor window, on the real pipeline, and taking
// the deletion back: Backspace on the timeline and the bin button of the
// view-parameter page each remove the key frame under the play head, the
// tool bar's reset removes every key frame; one
// Ctrl+Z brings it back and one Shift+Ctrl+Z takes it away again, in the
// item, on the timeline, in the project saved on disk and in the project
// opened again. The tool bar's key-frame button is lit exactly while the
// page of a key frame under the play head is open, and goes out when the key
// frame its own click added is deleted. The undo key reaches the editor right
// after each of its dialogs closes, without a window manager. Screenshots of
// the window after each undo, of the button and of each dialog.

#include "app/import/importwidget.h"
#include "app/mainwindow/mainwindow.h"
#include "app/outputsetting/outputsettingdialog.h"
#include "app/preview/openglwidget/previewopenglwidget.h"
#include "app/preview/previewwidget.h"
#include "app/preview/timeline/keyframelists.h"
#include "app/preview/timeline/timelinewidget.h"
#include "app/preview/toolbar/previewtoolbar.h"
#include "app/preview/toolbar/previewtoolbar2.h"
#include "app/previewsetting/adjustment/panoramaadjustmentpage2.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/projectmanager.h"
#include "app/render/rendertaskdialog.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/veapplication.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"
#include "importfiles/importfiles.h"
#include "tests/app/mainwindow/editorwindow_fixture.h"
#include "support/gl_test_context.h"
#include "support/test_tempdir.h"
#include "support/test_exit.h"
#include "tests/app/import/import_test_util.h"
#include "widgetkit/compositor.h"
#include "widgetkit/filedialog.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace fx = vetest::importfiles;

namespace {

constexpr int kFrames = 10;
constexpr int kFirst = 0; // a key frame kept through every step
constexpr int kAt = 6; // the key frame deleted and taken back

bool waitFor(const std::function<bool()>& done, int ms = 60000)
{
    return importtest::waitFor(done, ms);
}

std::vector<int> framesOf(const std::vector<RenderConfig::KeyFrame>& keys)
{
    std::vector<int> frames;
    for (const RenderConfig::KeyFrame& k : keys) {
        frames.push_back(k.frm_idx);
    }
    return frames;
}

class KeyFrameUndo : public editortest::EditorWindowFixture {
protected:
    void SetUp() override
    {
        EditorWindowFixture::SetUp();
        if (VeApplication* app = VeApplication::instance()) {
            app->m_hideFov = false;
        }
        // The edition's common style sheets, as the application sets them at
        // its start: the dialogs' title bars and close buttons take their
        // looks from them.
        QString sheet;
        for (const QString& name : VeApplication::editionStyleSheets()) {
            sheet += velmor::VeQssManager::instance()->getQssByFileName(name);
        }
        qApp->setStyleSheet(sheet);
    }
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        EditorWindowFixture::TearDown();
    }

    // The editor window with a camera clip imported, its first frame shown
    // and the undo keys registered.
    bool openWithClip()
    {
        vetest::GlTestContext gl;
        if (!gl.isValid()) {
            ADD_FAILURE() << gl.error();
            return false;
        }
        window = new MainWindow(nullptr);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.data())) {
            return false;
        }
        window->registerShortcut();
        const QString clip = dir.path() + "/D360_20240101_120000_000007.mp4";
        if (!fx::writeFisheyeClip(clip.toStdString(), fx::knownPanorama(), 480, kFrames)) {
            return false;
        }
        QSignalSpy drained(window->importWidget(), &ImportWidget::importDrained);
        window->importWidget()->onDragFiles({ clip });
        if (!waitFor([&] { return drained.count() > 0; }, 120000)
            || !waitFor([&] { return window->windowTitle() == QFileInfo(clip).fileName(); }, 120000)) {
            return false;
        }
        quiet();
        return true;
    }

    // Waits until the pool is done and no frame has arrived for half a second.
    void quiet()
    {
        QSignalSpy frames(DataManager::instance(), &DataManager::stitchFrameFinished);
        int seen = -1;
        for (int calm = 0; calm < 5 && frames.count() < 1000;) {
            QThreadPool::globalInstance()->waitForDone();
            QTest::qWait(100);
            calm = frames.count() == seen ? calm + 1 : 0;
            seen = frames.count();
        }
    }

    // A window activated as a click on it activates it.
    static void activate(QWidget* w)
    {
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    // Answers the next question box with OK, as the user does.
    static void answerQuestion()
    {
        auto* poll = new QTimer;
        poll->setInterval(20);
        auto tries = std::make_shared<int>(0);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, tries] {
            QWidget* box = QApplication::activeModalWidget();
            auto* ok = box ? box->findChild<QPushButton*>("messgeBox_okBtn") : nullptr;
            if (ok) {
                ok->click();
            } else if (++*tries < 1500) {
                return;
            } else {
                ADD_FAILURE() << "no question was asked";
            }
            poll->stop();
            poll->deleteLater();
        });
        poll->start();
    }
    // A key as the keyboard sends it: to the active window, whichever that
    // is; with none active the studio gets no key at all.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* active = QApplication::activeWindow();
        ASSERT_NE(active, nullptr) << "no window of the studio takes the keys";
        QTest::keyClick(active, key, modifiers);
        quiet();
    }
    void undo() { press(Qt::Key_Z, Qt::ControlModifier); }
    void redo() { press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }

    PreviewWidget* preview() const { return window->previewWidget(); }
    QPushButton* diamond() const { return preview()->toolBar()->strip()->keyPointBtn; }
    // Drawn filled: by the page's mark, or by a checked state of its own.
    bool lit() const
    {
        return diamond()->property("type").toString() == QLatin1String("active") || diamond()->isChecked();
    }
    RenderConfig item() const { return DataManager::instance()->getCurRenderConfig(); }
    std::vector<int> keys() const
    {
        RenderConfig c = item();
        return framesOf(modeKeyFrames(c));
    }
    // The key frames of the item as the project folder holds them.
    std::vector<int> savedKeys() const
    {
        const RenderConfig c = item();
        const QString file = ProjectManager::instance()->curProjFolder() + "/renderconfig/" + c.source_info.uuid + ".json";
        QJsonObject json;
        RenderConfig onDisk;
        ProjectDataDeserialize reader;
        if (!reader.readJsonFromFile(json, QFileInfo(file).absolutePath() + "/", QFileInfo(file).fileName())
            || !reader.deserialRenderConfig(onDisk, json)) {
            ADD_FAILURE() << "no saved configuration " << file.toStdString();
            return { -1 };
        }
        return framesOf(modeKeyFrames(onDisk));
    }
    // The key frames of the item in the project read again from disk, as
    // opening it from the start page reads it.
    std::vector<int> reopenedKeys() const
    {
        ProjectManager* projects = ProjectManager::instance();
        const QUuid project = projects->curProjUuid();
        projects->parseLocalExistProj();
        if (!projects->loadCurProjDataAndRenderConfig(project)) {
            ADD_FAILURE() << "the project does not open again";
            return { -1 };
        }
        const QUuid uuid(item().source_info.uuid);
        if (!projects->curMapRenderConfig().contains(uuid)) {
            ADD_FAILURE() << "the reopened project lacks the item";
            return { -1 };
        }
        RenderConfig c = projects->curMapRenderConfig().value(uuid);
        return framesOf(modeKeyFrames(c));
    }

    // The play head to a frame, as the tool bar's time code field moves it.
    void seek(int frame)
    {
        preview()->toolBar()->onCurTimeEditValueChanged(frame);
        ASSERT_TRUE(waitFor([&] { return item().cur_frm_idx == frame; }, 20000));
        quiet();
    }
    // A key frame at the play head through the tool bar's button; the
    // view-parameter page opens on it.
    void addKeyFrame(int frame)
    {
        QTest::mouseClick(diamond(), Qt::LeftButton);
        quiet();
        const std::vector<int> now = keys();
        ASSERT_EQ(std::count(now.begin(), now.end(), frame), 1);
        ASSERT_TRUE(waitFor([&] { return preview()->timeline()->isOnKeyPoint(frame); }, 20000));
        ASSERT_TRUE(waitFor([&] { return preview()->fovPage()->isVisible(); }, 20000));
        ASSERT_TRUE(lit());
    }

    // The state after a deletion or its redo: the key frame under the play
    // head nowhere, `left` kept.
    void expectDeleted(const std::vector<int>& left, const char* when)
    {
        EXPECT_EQ(keys(), left) << when;
        EXPECT_FALSE(preview()->timeline()->isOnKeyPoint(kAt)) << when;
        EXPECT_EQ(preview()->timeline()->isOnKeyPoint(kFirst), !left.empty()) << when;
        EXPECT_TRUE(waitFor([&] { return !lit(); }, 20000)) << when;
        EXPECT_FALSE(preview()->fovPage()->isVisible()) << when;
        // The project's writer thread saves the change: it lands when it lands.
        waitFor([&] { return savedKeys() == left; }, 20000);
        EXPECT_EQ(savedKeys(), left) << when;
    }
    // The state after an undo of the deletion: the key frame everywhere again.
    void expectRestored(const char* when)
    {
        EXPECT_EQ(keys(), std::vector<int>({ kFirst, kAt })) << when;
        EXPECT_TRUE(waitFor([&] { return preview()->timeline()->isOnKeyPoint(kAt); }, 20000)) << when;
        EXPECT_TRUE(preview()->timeline()->isOnKeyPoint(kFirst)) << when;
        EXPECT_TRUE(waitFor([&] { return lit(); }, 20000)) << when;
        EXPECT_TRUE(preview()->fovPage()->isVisible()) << when;
        waitFor([&] { return savedKeys() == std::vector<int>({ kFirst, kAt }); }, 20000);
        EXPECT_EQ(savedKeys(), std::vector<int>({ kFirst, kAt })) << when;
    }

};

} // namespace

TEST_F(KeyFrameUndo, EveryDeletePathIsUndoneAndRedoneByOneKey)
{
    ASSERT_TRUE(openWithClip());
    struct Path {
        const char* name;
        std::function<void()> remove;
        std::vector<int> left; // the key frames the deletion leaves
    };
    const Path paths[] = {
        { "Backspace on the timeline",
            [this] {
                activate(window.data());
                window->setFocus();
                press(Qt::Key_Backspace);
            },
            { kFirst } },
        { "the page's bin button",
            [this] {
                QToolButton* bin = preview()->fovPage()->findChild<QToolButton*>("deleteBtn");
                ASSERT_NE(bin, nullptr);
                ASSERT_TRUE(bin->isVisible() && bin->isEnabled());
                activate(preview()->fovPage());
                QTest::mouseClick(bin, Qt::LeftButton);
                quiet();
            },
            { kFirst } },
        { "the tool bar's reset of every edit",
            [this] {
                activate(window.data());
                answerQuestion();
                QTest::mouseClick(preview()->toolBar()->resetBtn, Qt::LeftButton);
                // The question box leaves no window active where no window
                // manager hands the focus back; a window manager does, as here.
                activate(window.data());
                quiet();
            },
            {} },
    };
    addKeyFrame(kFirst);
    seek(kAt);
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        const int n = int(&path - paths);
        addKeyFrame(kAt);
        ASSERT_EQ(keys(), std::vector<int>({ kFirst, kAt }));
        const int steps = HistoryManager::instance()->count();
        path.remove();
        EXPECT_EQ(HistoryManager::instance()->count(), steps + 1) << "one undo step";
        expectDeleted(path.left, "deleted");
        vetest::saveScreenshot(window.data(), QString("keyframe_deleted_%1").arg(n));

        undo();
        expectRestored("undone");
        vetest::saveScreenshot(preview()->timeline(), QString("keyframe_undo_timeline_%1").arg(n));
        vetest::saveScreenshot(preview()->fovPage(), QString("keyframe_undo_page_%1").arg(n));
        vetest::saveScreenshot(window.data(), QString("keyframe_undo_%1").arg(n));
        redo();
        expectDeleted(path.left, "redone");
        undo();
        expectRestored("undone again");
        EXPECT_EQ(reopenedKeys(), std::vector<int>({ kFirst, kAt })) << "the reopened project keeps it";

        // Take back the addition too: the next path starts as this one did.
        undo();
        ASSERT_EQ(keys(), std::vector<int>({ kFirst }));
        EXPECT_TRUE(waitFor([&] { return !lit(); }, 20000));
    }
}

namespace {

// Runs `act` on the dialog of type T once it is the active window (shown by
// an exec() of the editor or by the file dialog's static helper). A dialog
// that never becomes active is reported and hidden, so that the exec()
// waiting on it returns.
template <typename T> void whenActive(std::function<void(T*)> act)
{
    auto* poll = new QTimer;
    poll->setInterval(20);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, tries, act] {
        T* dialog = qobject_cast<T*>(QApplication::activeWindow());
        if (dialog && dialog->isVisible()) {
            act(dialog);
        } else if (++*tries < 1500) {
            return;
        } else {
            ADD_FAILURE() << "the dialog never became the active window";
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (qobject_cast<T*>(w) && w->isVisible()) {
                    w->hide();
                }
            }
        }
        poll->stop();
        poll->deleteLater();
    });
    poll->start();
}

// Closes the dialog of type T, once it is active, in the given way (which
// also takes its screenshot under the given name).
using Close = std::function<void(QWidget*, const QString&)>;
template <typename T> std::function<void(const QString&)> closing(Close close)
{
    return [close](const QString& name) { whenActive<T>([close, name](T* dialog) { close(dialog, name); }); };
}

QWidget* closeButtonOf(QWidget* dialog)
{
    auto* bar = dialog->findChild<velmor::TitleBar*>("titlebar");
    return bar ? bar->findChild<velmor::PushButton*>("closeBtn") : nullptr;
}

} // namespace

// Without a window manager nobody hands the keys back when a dialog of the
// editor goes: Export Settings closed by Esc or by its own close button, the
// import panel's file dialog by Esc, the export queue by its close button,
// the import panel's refusal of a named pipe picked in its file dialog (a
// message shown as the file dialog goes) by OK or by Esc.
// After each, the editor window is the active one again and the undo key
// takes back the key frame added before the dialog opened. With a window
// manager announced (the dialogs then leave the close to its frame) Esc does
// the same. Screenshots of each dialog.
TEST_F(KeyFrameUndo, TheUndoKeyReachesTheEditorAfterEachDialogCloses)
{
    ASSERT_FALSE(velmor::isWindowManagerRunning());
    ASSERT_TRUE(openWithClip());
    seek(kAt);
    const auto shot = [](QWidget* dialog, const QString& name) {
        QApplication::processEvents();
        vetest::saveScreenshot(dialog, "dialog_keys_" + name);
    };
    const auto byEscape = [shot](QWidget* dialog, const QString& name) {
        shot(dialog, name);
        QTest::keyClick(dialog, Qt::Key_Escape);
    };
    const auto byCloseButton = [shot](QWidget* dialog, const QString& name) {
        shot(dialog, name);
        QWidget* close = closeButtonOf(dialog);
        ASSERT_NE(close, nullptr);
        ASSERT_TRUE(close->isVisible());
        QTest::mouseClick(close, Qt::LeftButton);
    };
    const auto exportSettings = [this] {
        QPushButton* open = window->button("expBtn");
        ASSERT_NE(open, nullptr);
        QTest::mouseClick(open, Qt::LeftButton);
    };
    const auto queue = [this] {
        QPushButton* open = window->button("expListBtn");
        ASSERT_NE(open, nullptr);
        QTest::mouseClick(open, Qt::LeftButton);
    };
    const auto importFiles = [this] { window->importWidget()->onImportBtnClicked(); };
    // A named pipe named like a clip, picked in the import file dialog: the
    // panel refuses it in a message shown as soon as the dialog has gone,
    // closed by its OK button or by Esc.
    const QString pipe = dir.path() + "/VID_20240101_120000_pipe.mp4";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto refusals = std::make_shared<int>(0);
    const auto pickPipeThen = [shot, pipe, refusals](Close closeBox) {
        return [shot, pipe, refusals, closeBox](const QString& name) {
            whenActive<QFileDialog>([shot, pipe, name](QFileDialog* d) {
                // Typed into the file name field, and Open.
                auto* field = d->findChild<QLineEdit*>("fileNameEdit");
                ASSERT_NE(field, nullptr);
                EXPECT_TRUE(vetest::folderListed(d));
                field->setText(pipe);
                shot(d, name + "_picked");
                static_cast<QDialog*>(d)->accept();
                if (d->isVisible()) {
                    ADD_FAILURE() << "the file dialog took no pipe";
                    d->reject();
                }
            });
            whenActive<velmor::VeMessageBox>([closeBox, name, refusals](velmor::VeMessageBox* box) {
                ++*refusals;
                closeBox(box, name);
            });
        };
    };
    const auto byOk = [shot](QWidget* box, const QString& name) {
        shot(box, name);
        auto* message = qobject_cast<velmor::VeMessageBox*>(box);
        ASSERT_NE(message, nullptr);
        QTest::mouseClick(message->okButton(), Qt::LeftButton);
    };
    const struct {
        const char* name;
        bool manager; // a window manager announced
        std::function<void(const QString&)> arm; // closes the dialog once it is active
        std::function<void()> open; // returns once the dialog has gone
    } cases[] = {
        { "export_settings_escape", false, closing<OutputSettingDialog>(byEscape), exportSettings },
        { "export_settings_close_button", false, closing<OutputSettingDialog>(byCloseButton), exportSettings },
        { "import_file_dialog_escape", false, closing<QFileDialog>(byEscape), importFiles },
        { "queue_close_button", false, closing<RenderTaskDialog>(byCloseButton), queue },
        { "import_refusal_ok", false, pickPipeThen(byOk), importFiles },
        { "import_refusal_escape", false, pickPipeThen(byEscape), importFiles },
        { "export_settings_escape_window_manager", true, closing<OutputSettingDialog>(byEscape), exportSettings },
        { "import_file_dialog_escape_window_manager", true, closing<QFileDialog>(byEscape), importFiles },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<vetest::WindowManagerStandIn> manager;
        if (c.manager) {
            manager = std::make_unique<vetest::WindowManagerStandIn>();
            ASSERT_TRUE(manager->announced());
        }
        addKeyFrame(kAt); // the edit the undo key is to take back
        activate(window.data()); // a click into the editor
        c.arm(QString::fromLatin1(c.name));
        c.open();
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == window.data(); }, 10000))
            << "the editor window takes the keys again";
        undo(); // to the active window, as the keyboard sends it
        EXPECT_EQ(keys(), std::vector<int>()) << "the undo key reached the editor";
        EXPECT_TRUE(waitFor([&] { return !lit(); }, 20000));
    }
    EXPECT_EQ(*refusals, 2) << "the pipe was refused in a message each time";
}

// A key frame added by the tool bar's diamond and deleted, by Backspace, by
// the page's bin or by the tool bar's reset: the diamond goes out with it
// (it stayed drawn filled when its own click had added the key frame) and
// looks as it did before the key frame was there.
TEST_F(KeyFrameUndo, TheDiamondGoesOutWhenTheKeyFrameItAddedIsDeleted)
{
    ASSERT_TRUE(openWithClip());
    seek(kAt);
    ASSERT_FALSE(lit());
    const QImage out = diamond()->grab().toImage();
    const struct {
        const char* name;
        std::function<void()> remove;
    } paths[] = {
        { "backspace",
            [this] {
                activate(window.data());
                window->setFocus();
                press(Qt::Key_Backspace);
            } },
        { "page_bin",
            [this] {
                QToolButton* bin = preview()->fovPage()->findChild<QToolButton*>("deleteBtn");
                ASSERT_NE(bin, nullptr);
                activate(preview()->fovPage());
                QTest::mouseClick(bin, Qt::LeftButton);
                quiet();
            } },
        { "reset",
            [this] {
                activate(window.data());
                answerQuestion();
                QTest::mouseClick(preview()->toolBar()->resetBtn, Qt::LeftButton);
                quiet();
            } },
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        EXPECT_FALSE(lit()) << "out before the key frame is added";
        addKeyFrame(kAt);
        EXPECT_NE(diamond()->grab().toImage(), out) << "drawn lit on its key frame";
        vetest::saveScreenshot(preview()->toolBar(), QString("keyframe_diamond_lit_%1").arg(path.name));
        path.remove();
        EXPECT_EQ(keys(), std::vector<int>());
        // The page goes when the timeline next tells that the play head is on
        // no key frame, which a loaded machine may take a while to tell.
        EXPECT_TRUE(waitFor([&] { return !preview()->fovPage()->isVisible(); }, 20000))
            << "the view-parameter page stayed open after the deletion";
        EXPECT_TRUE(waitFor([&] { return !lit(); }, 20000)) << "still lit after the deletion";
        EXPECT_EQ(diamond()->grab().toImage(), out) << "drawn as before the key frame was added";
        vetest::saveScreenshot(preview()->toolBar(), QString("keyframe_diamond_out_%1").arg(path.name));
    }
}

// The studio's own application object: the view-parameter page follows the
// play head onto key frames only under it.
int main(int argc, char** argv)
{
    VeApplication application(argc, argv);
    // As at the studio's own end, work a teardown left behind is not waited for.
    vetest::endWithoutWorkLeftBehind();
    const auto tempDir = vetest::makeTestTempDir();
    ::testing::InitGoogleTest(&argc, argv);
    return vetest::testResult(RUN_ALL_TESTS());
}
