// The editor window on the real pipeline (the preview's own FrameworkCore on
// the test display's OpenGL) with DataManager and a project in a temporary documents folder:
// its panels in order and sizes; an imported clip makes the setting bar offer
// the pages that apply and a page opens beside the preview; the loading,
// progress and mask requests cover and uncover the window; the route back to
// the project page waits for playback and is posted, never emitted inside the
// call that asked; undo and redo shortcuts; the title bar's window states and
// the hidden menu strip. Screenshots of the empty window and of the window
// with an item loaded and a page open.

#include "app/import/importwidget.h"
#include "app/loadingwidget.h"
#include "app/mainwindow/mainwindow.h"
#include "app/mainwindow/menubar.h"
#include "app/preview/openglwidget/previewopenglwidget.h"
#include "app/preview/previewwidget.h"
#include "app/preview/toolbar/previewtoolbar.h"
#include "app/preview/timeline/timelinecontentbar.h"
#include "app/preview/timeline/timelinewidget.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/projectmanager.h"
#include "app/setting/bar/settingbar.h"
#include "app/setting/page/settingwidget2.h"
#include "app/setting/paramsync/paramsyncdialog.h"
#include "app/setting/paramsync/paramsynctree.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"
#include "importfiles/importfiles.h"
#include "tests/app/mainwindow/editorwindow_fixture.h"
#include "support/gl_test_context.h"
#include "tests/app/import/import_test_util.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QUuid>

#include <gtest/gtest.h>

namespace fx = vetest::importfiles;

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 60000)
{
    return importtest::waitFor(done, ms);
}

void settle(int ms = 50)
{
    QTest::qWait(ms);
}

class EditorWindow : public editortest::EditorWindowFixture {
protected:
    // The editor's preview starts the one pipeline that answers the data
    // manager; a second one beside it would render every request twice, two
    // render threads working on the same job.
    static bool glAvailable()
    {
        vetest::GlTestContext gl;
        EXPECT_TRUE(gl.isValid()) << gl.error();
        return gl.isValid();
    }
    static bool servedByItsOwnPipeline(MainWindow* w)
    {
        const auto views = w->findChildren<PreviewOpenglWidget*>();
        EXPECT_EQ(views.size(), 1);
        return views.size() == 1 && waitFor([&] { return views.first()->frameworkCore() != nullptr; }, 10000);
    }

    MainWindow* open()
    {
        window = new MainWindow(nullptr);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.data()));
        settle();
        return window.data();
    }

    // Imports a camera clip through the import panel and waits for its first
    // preview frame to reach the window.
    bool importClip(const QString& path, int frameCount = 3)
    {
        if (!fx::writeFisheyeClip(path.toStdString(), fx::knownPanorama(), 480, frameCount)) {
            return false;
        }
        QSignalSpy drained(window->importWidget(), &ImportWidget::importDrained);
        window->importWidget()->onDragFiles({ path });
        if (!waitFor([&] { return drained.count() > 0; }, 120000)) {
            return false;
        }
        const QString name = QFileInfo(path).fileName();
        if (!waitFor([&] { return window->windowTitle() == name; }, 120000)) {
            return false;
        }
        // The opening may render more than one frame: wait until the store is
        // quiet for a second.
        QSignalSpy frames(DataManager::instance(), &DataManager::stitchFrameFinished);
        int seen = -1;
        for (int quiet = 0; quiet < 10 && frames.count() < 1000;) {
            settle(100);
            quiet = frames.count() == seen ? quiet + 1 : 0;
            seen = frames.count();
        }
        return true;
    }
};

QList<QWidget*> editorRow(MainWindow* w)
{
    QList<QWidget*> row;
    QLayout* layout = w->findChild<QWidget*>("container")->layout();
    for (int i = 0; i < layout->count(); ++i) {
        row.append(layout->itemAt(i)->widget());
    }
    return row;
}

// Sends a key to the editor and names the class of the modal window it
// opened (closed again here as its close button closes it, after `inspect`
// looked at it); empty when none came up within `ms`.
QString modalOpenedBy(MainWindow* w, Qt::Key key, Qt::KeyboardModifiers modifiers,
    const std::function<void(QWidget*)>& inspect = {}, int ms = 5000)
{
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w)) {
        return QStringLiteral("(the editor is not active)");
    }
    QString seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != w) {
            poll.stop();
            seen = QString::fromLatin1(modal->metaObject()->className());
            if (inspect) {
                inspect(modal);
            }
            modal->close(); // as its close button does
        }
    });
    poll.start(20);
    QTest::keyClick(w, key, modifiers);
    importtest::waitFor([&] { return !seen.isEmpty(); }, ms);
    poll.stop();
    // The modal loop ends before the next key.
    importtest::waitFor([] { return QApplication::activeModalWidget() == nullptr; }, 5000);
    return seen;
}

// Adds `count` clips of one camera family to the store, none saved.
void addSyncableItems(int count)
{
    for (int i = 0; i < count; ++i) {
        RenderConfig config;
        config.source_info.source_index = DataManager::instance()->getRenderConfigCount();
        config.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_360;
        config.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        config.source_info.metadata->type = velmor::ORVANE_TYPE_TARVO_MAX;
        config.source_info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        DataManager::instance()->addRenderConfig(config, false);
    }
}

} // namespace

TEST_F(EditorWindow, BuildsItsPanelsInOrderWithTheTitleBarAboveAndTheStripHidden)
{
    MainWindow* w = open();
    EXPECT_EQ(w->objectName(), "MainWindow");
    EXPECT_EQ(w->minimumSize(), QSize(1280, 800));
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    // OEM edition: the product title until a frame arrives.
    EXPECT_EQ(w->windowTitle(), "DREMI 360 Studio");

    // Title bar, hidden strip, editor area, top to bottom.
    EXPECT_EQ(w->titleBar()->height(), 42);
    EXPECT_EQ(w->titleBar()->geometry().top(), 0);
    EXPECT_FALSE(w->menuStrip()->isVisible());
    EXPECT_EQ(w->menuStrip()->height(), 34);
    QWidget* container = w->findChild<QWidget*>("container");
    EXPECT_EQ(container->geometry().top(), w->titleBar()->geometry().bottom() + 1 + 2);

    // Import panel, splitter with the preview, settings pages, setting bar.
    const QList<QWidget*> row = editorRow(w);
    ASSERT_EQ(row.size(), 4);
    EXPECT_EQ(row[0], w->importWidget());
    EXPECT_EQ(row[1], w->splitter());
    EXPECT_EQ(row[2], w->settingWidget());
    EXPECT_EQ(row[3], w->settingBar());
    ASSERT_EQ(w->splitter()->count(), 1);
    EXPECT_EQ(w->splitter()->widget(0), w->previewWidget());
    EXPECT_EQ(w->splitter()->handleWidth(), 1);
    EXPECT_FALSE(w->settingWidget()->isVisible());
    EXPECT_FALSE(w->settingBar()->content()->isVisible());
    EXPECT_LT(w->importWidget()->geometry().right(), w->splitter()->geometry().left());
    EXPECT_LT(w->splitter()->geometry().right(), w->settingBar()->geometry().left());
    EXPECT_GT(w->splitter()->width(), w->importWidget()->width());

    // Command buttons: left after the menu bar; sync, export list and export
    // at the right in this order, disabled until there is something to export.
    QPushButton* left = w->button("leftBtn");
    QPushButton* sync = w->button("syncBtn");
    QPushButton* list = w->button("expListBtn");
    QPushButton* exp = w->button("expBtn");
    ASSERT_TRUE(left && sync && list && exp);
    EXPECT_LT(w->menuBar()->mapTo(w, QPoint()).x(), left->mapTo(w, QPoint()).x());
    EXPECT_LT(sync->mapTo(w, QPoint()).x(), list->mapTo(w, QPoint()).x());
    EXPECT_LT(list->mapTo(w, QPoint()).x(), exp->mapTo(w, QPoint()).x());
    EXPECT_TRUE(left->isEnabled());
    EXPECT_FALSE(sync->isEnabled());
    EXPECT_FALSE(list->isEnabled());
    EXPECT_FALSE(exp->isEnabled());
    EXPECT_EQ(sync->text(), "Sync to Selected");
    EXPECT_EQ(exp->toolTip(), "Export");
    EXPECT_EQ(list->toolTip(), "Export List");
    EXPECT_EQ(left->toolTip(), "Hide Sidebar");
    // A release build has no history controls.
    EXPECT_EQ(w->findChild<QWidget*>("hisBackBtn"), nullptr);

    // The sharp-image hook only on screens of a ratio above 1.
    EXPECT_EQ(w->titleBar()->property("type").toString() == "x2", VePublicFunc::getScreenScale(w) > 1.0);

    // The drag area follows the title bar.
    EXPECT_EQ(w->titleRect(), QRect(w->titleBar()->mapTo(w, QPoint()), w->titleBar()->size()));

    // The left button hides and shows the import panel.
    left->click();
    EXPECT_FALSE(w->importWidget()->isVisible());
    left->click();
    EXPECT_TRUE(w->importWidget()->isVisible());
    EXPECT_FALSE(vetest::saveScreenshot(w, "mainwindow_empty").isEmpty());
}

TEST_F(EditorWindow, SyncButtonOpensTheParameterSyncDialogForTheSelection)
{
    MainWindow* w = open();
    for (int i = 0; i < 2; ++i) {
        RenderConfig config;
        config.source_info.source_index = i;
        config.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_360;
        config.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        config.source_info.metadata->type = velmor::ORVANE_TYPE_TARVO_MAX;
        config.source_info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        DataManager::instance()->addRenderConfig(config, false);
    }
    QList<int> both { 0, 1 };
    DataManager::instance()->setSelectedIndex(both);
    QPushButton* sync = w->button("syncBtn");
    ASSERT_TRUE(waitFor([&] { return sync->isEnabled(); }, 5000)) << "two items of one family can take the edits";

    QPointer<ParamSyncDialog> seen;
    int rows = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        seen = qobject_cast<ParamSyncDialog*>(QApplication::activeModalWidget());
        if (seen) {
            poll.stop();
            rows = seen->tree()->topLevelItemCount();
            seen->reject();
        }
    });
    poll.start(20);
    sync->click();
    EXPECT_GT(rows, 1) << "the dialog showed the current item's groups";
    EXPECT_TRUE(seen.isNull()) << "gone once closed";
}

TEST_F(EditorWindow, ImportedClipOffersItsPagesAndOpensOneBesideThePreview)
{
    ASSERT_TRUE(glAvailable());
    MainWindow* w = open();
    ASSERT_TRUE(servedByItsOwnPipeline(w));
    const QString clip = dir.path() + "/D360_20240101_120000_000001.mp4";
    ASSERT_TRUE(importClip(clip));
    EXPECT_EQ(w->windowTitle(), "D360_20240101_120000_000001.mp4");

    // The bar offers exactly the pages that apply to the item; a video has a
    // colour page, and a page without a page widget is never offered.
    const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(0);
    int offered = 0;
    for (int type = eSettingStab; type <= eSettingInfo; ++type) {
        const auto setting = static_cast<eSettingType>(type);
        QPushButton* button = w->settingBar()->button(setting);
        ASSERT_NE(button, nullptr) << type;
        const bool applies = w->settingWidget()->isValidate(setting, config);
        EXPECT_EQ(!button->isHidden(), applies) << type;
        if (!w->settingWidget()->page(setting)) {
            EXPECT_TRUE(button->isHidden()) << type;
        }
        offered += applies ? 1 : 0;
    }
    EXPECT_GT(offered, 0);
    EXPECT_FALSE(w->settingBar()->button(eSettingColor)->isHidden());

    // Selecting the item enables the export buttons and shows the bar's content.
    QList<int> selection { 0 };
    DataManager::instance()->setSelectedIndex(selection);
    ASSERT_TRUE(waitFor([&] { return w->button("expBtn")->isEnabled(); }));
    EXPECT_TRUE(w->button("expListBtn")->isEnabled());
    EXPECT_TRUE(w->settingBar()->content()->isVisible());

    // The colour page opens between the preview and the bar.
    QTest::mouseClick(w->settingBar()->button(eSettingColor), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return w->settingWidget()->isVisible(); }, 5000));
    EXPECT_EQ(w->settingWidget()->stackedWidget()->currentIndex(), int(eSettingColor));
    EXPECT_LE(w->splitter()->geometry().right(), w->settingWidget()->geometry().left());
    EXPECT_LE(w->settingWidget()->geometry().right(), w->settingBar()->geometry().left());
    settle(300);
    EXPECT_FALSE(vetest::saveScreenshot(w, "mainwindow_item_loaded").isEmpty());
    // The narrower preview keeps its tool bar's controls apart: the time
    // code is not drawn under the trim buttons.
    auto* toolBar = w->previewWidget()->findChild<PreviewToolBar*>();
    ASSERT_NE(toolBar, nullptr);
    EXPECT_EQ(vetest::overlappingControls(toolBar), QStringList());
    EXPECT_GE(toolBar->width(), toolBar->minimumSizeHint().width());
    EXPECT_FALSE(vetest::saveScreenshot(toolBar, "mainwindow_toolbar_page_open").isEmpty());

    // Full screen hides the side panels and the open page; leaving it brings
    // the page back because one is selected.
    VeSignaler* hub = VeSignaler::instance();
    const QRect before = w->geometry();
    emit hub->sig_previewWidget_fullscreen(true);
    ASSERT_TRUE(waitFor([&] { return w->importWidget()->isHidden(); }, 5000));
    EXPECT_TRUE(w->settingBar()->isHidden());
    EXPECT_TRUE(w->settingWidget()->isHidden());
    emit hub->sig_previewWidget_fullscreen(false);
    ASSERT_TRUE(waitFor([&] { return w->importWidget()->isVisible(); }, 5000));
    EXPECT_TRUE(w->settingBar()->isVisible());
    EXPECT_TRUE(w->settingWidget()->isVisible());
    ASSERT_TRUE(waitFor([&] { return w->geometry() == before; }, 5000));

    // The page's own close hides it and clears the bar's choice.
    emit w->settingWidget()->s_close();
    EXPECT_FALSE(w->settingWidget()->isVisible());
    EXPECT_EQ(w->settingBar()->curSel(), eSettingNone);
    // Without a selected page, leaving full screen keeps the pages hidden.
    emit hub->sig_previewWidget_fullscreen(true);
    ASSERT_TRUE(waitFor([&] { return w->importWidget()->isHidden(); }, 5000));
    emit hub->sig_previewWidget_fullscreen(false);
    ASSERT_TRUE(waitFor([&] { return w->importWidget()->isVisible(); }, 5000));
    EXPECT_FALSE(w->settingWidget()->isVisible());

    // A press inside the preview keeps the field-of-view window; anywhere else hides it.
    QSignalSpy hides(hub, &VeSignaler::sig_hideFov);
    struct Press {
        QPoint at;
        int hides;
    };
    const Press presses[] = {
        { w->previewWidget()->mapTo(w, w->previewWidget()->rect().center()), 0 },
        { w->importWidget()->mapTo(w, QPoint(10, 200)), 1 },
        { w->settingBar()->mapTo(w, QPoint(5, 300)), 2 },
    };
    for (const Press& press : presses) {
        QMouseEvent event(QEvent::MouseButtonPress, press.at, w->mapToGlobal(press.at), Qt::LeftButton, Qt::LeftButton,
            Qt::NoModifier);
        w->onMouseEvent(&event);
        QMouseEvent release(QEvent::MouseButtonRelease, press.at, w->mapToGlobal(press.at), Qt::LeftButton,
            Qt::NoButton, Qt::NoModifier);
        w->onMouseEvent(&release);
        EXPECT_EQ(hides.count(), press.hides) << press.at.x() << "," << press.at.y();
    }

    // A playback job leaves the title alone; the empty selection closes the content.
    selection.clear();
    DataManager::instance()->setSelectedIndex(selection);
    ASSERT_TRUE(waitFor([&] { return !w->button("expBtn")->isEnabled(); }));
    EXPECT_FALSE(w->settingBar()->content()->isVisible());
    auto playJob = QSharedPointer<RenderJob>::create();
    playJob->jobType = RenderJob::JOB_PLAY;
    playJob->renderConfig.source_info.file_name = "/elsewhere/other.mp4";
    w->onStitchFrameFinished(playJob);
    EXPECT_EQ(w->windowTitle(), "D360_20240101_120000_000001.mp4");
    // Media becoming non-empty sets the product title back, as empty does.
    emit VeSignaler::instance()->mediaEmpty(false);
    ASSERT_TRUE(waitFor([&] { return w->windowTitle() == "DREMI 360 Studio"; }, 5000));
}

TEST_F(EditorWindow, PlaybackDelaysTheWayBackThenThePageIsAskedOnce)
{
    ASSERT_TRUE(glAvailable());
    MainWindow* w = open();
    ASSERT_TRUE(servedByItsOwnPipeline(w));
    ASSERT_TRUE(importClip(dir.path() + "/D360_20240101_120000_000002.mp4"));
    ASSERT_TRUE(w->canExit());
    QSignalSpy pages(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);

    DataManager::instance()->setCurJobType(RenderJob::JOB_PLAY);
    w->onProjectBtnClicked();
    EXPECT_TRUE(w->backToProjectPending());
    EXPECT_EQ(pages.count(), 0);
    // The stop runs on the pool; the first job type other than playback ends the wait.
    ASSERT_TRUE(waitFor([&] { return pages.count() > 0; }, 30000));
    settle(200);
    ASSERT_EQ(pages.count(), 1);
    EXPECT_EQ(pages.first().at(0).value<EM_MAINUI_TYPE>(), EM_MAINUI_PROJECT);
    EXPECT_FALSE(w->backToProjectPending());

    // A thumbnail stitch while the first item is current delays the way back
    // (under the loading overlay) until the thumbnail ends, failed or not.
    ASSERT_EQ(DataManager::instance()->getCurSourceInfoIndex(), 0);
    w->onIconStitchStart(SourceInfo());
    ASSERT_TRUE(w->iconStitching());
    w->onProjectBtnClicked();
    EXPECT_TRUE(w->backToProjectPending());
    ASSERT_TRUE(waitFor([&] { return w->loadingWidget()->isVisible(); }, 5000));
    settle(100);
    EXPECT_EQ(pages.count(), 1);
    emit VeSignaler::instance()->sig_iconStitchFailed(SourceInfo());
    ASSERT_TRUE(waitFor([&] { return pages.count() == 2; }, 5000));
    EXPECT_FALSE(w->iconStitching());
    EXPECT_FALSE(w->loadingWidget()->isVisible());
}

TEST_F(EditorWindow, TheWayBackIsPostedSoTheSwitchMayDeleteTheWindow)
{
    QSignalSpy pages(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);
    // Before the media list is loaded (the import panel's first report, still
    // queued here) a route asked for is held, not lost (a Ctrl+Q while a slow
    // read sets up the preview): asked twice, it is taken once, when the
    // route opens.
    window = new MainWindow(nullptr);
    MainWindow* w = window.data();
    ASSERT_FALSE(w->canExit());
    w->onProjectBtnClicked();
    w->onProjectBtnClicked();
    EXPECT_FALSE(w->pageRequested());
    EXPECT_FALSE(w->backToProjectPending());
    EXPECT_TRUE(w->wayBackAsked());
    settle(100);
    EXPECT_EQ(pages.count(), 0);
    // The first hiding of the loading overlay opens the route.
    emit VeSignaler::instance()->sig_mainwinow_loading(false);
    ASSERT_TRUE(waitFor([&] { return w->canExit(); }, 5000));
    ASSERT_TRUE(waitFor([&] { return pages.count() == 1; }, 5000));
    EXPECT_EQ(pages.first().at(0).value<EM_MAINUI_TYPE>(), EM_MAINUI_PROJECT);
    EXPECT_FALSE(w->wayBackAsked());
    settle(100);
    EXPECT_EQ(pages.count(), 1);
    pages.clear();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

    // The application's page switch: tear the window down inside the emission.
    QMetaObject::Connection sw
        = QObject::connect(VeSignaler::instance(), &VeSignaler::sig_mainUi_change, [this](EM_MAINUI_TYPE type) {
              if (type == EM_MAINUI_PROJECT && window) {
                  window->setForceClose(true);
                  window->close();
                  delete window.data();
              }
          });
    // A close from outside is refused and takes the same route; it is not
    // emitted inside the close.
    w->close();
    EXPECT_EQ(pages.count(), 0);
    EXPECT_TRUE(window);
    // A second request while the first is posted adds nothing.
    w->onProjectBtnClicked();
    ASSERT_TRUE(waitFor([&] { return window.isNull(); }, 5000));
    settle(100);
    EXPECT_EQ(pages.count(), 1);
    QObject::disconnect(sw);
}

// Ctrl+Q while the editor is still loading its media list (a slow read
// setting up the preview) is kept: the way back is taken as soon as the
// import panel reports the list loaded.
TEST_F(EditorWindow, CtrlQBeforeTheMediaListIsLoadedIsTakenOnceItIs)
{
    // The import panel's report that the list is loaded is held back while
    // the window comes up (on a loaded machine it came before the window was
    // active, and the route was open before the case began).
    QSignalBlocker holdReports(VeSignaler::instance());
    window = new MainWindow(nullptr);
    MainWindow* w = window.data();
    w->registerShortcut();
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    holdReports.unblock();
    ASSERT_FALSE(w->canExit());
    QSignalSpy pages(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);
    QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_FALSE(w->canExit()) << "the case needs the route still closed";
    EXPECT_TRUE(w->wayBackAsked());
    EXPECT_EQ(pages.count(), 0) << "the route is not open yet";
    vetest::saveScreenshot(w, "mainwindow_way_back_waits_for_the_media_list");
    // The import panel's report (queued since the window was made), or
    // the one sent here.
    emit VeSignaler::instance()->sig_canExit();
    ASSERT_TRUE(waitFor([&] { return pages.count() == 1; }, 5000)) << "the Ctrl+Q was lost";
    EXPECT_EQ(pages.first().at(0).value<EM_MAINUI_TYPE>(), EM_MAINUI_PROJECT);
    EXPECT_TRUE(w->canExit());
    EXPECT_FALSE(w->wayBackAsked());
}

TEST_F(EditorWindow, CtrlQGoesBackAndTheTitleBarCloseTakesTheSameRoute)
{
    MainWindow* w = open();
    w->registerShortcut();
    w->onCanExit();
    QSignalSpy pages(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(pages.count(), 0) << "emitted inside the shortcut";
    ASSERT_TRUE(waitFor([&] { return pages.count() == 1; }, 5000));
    EXPECT_EQ(pages.first().at(0).value<EM_MAINUI_TYPE>(), EM_MAINUI_PROJECT);
    EXPECT_TRUE(w->isVisible()) << "the window stays until the page switch tears it down";

    w->titleBar()->closeButton()->click();
    ASSERT_TRUE(waitFor([&] { return pages.count() == 2; }, 5000));

    // The Quit action of the menu is the same route and does not end anything.
    w->actionOfKey("System_Menu_Quit_Application")->trigger();
    ASSERT_TRUE(waitFor([&] { return pages.count() == 3; }, 5000));
    for (const QList<QVariant>& args : pages) {
        EXPECT_EQ(args.at(0).value<EM_MAINUI_TYPE>(), EM_MAINUI_PROJECT);
    }
    // Home leaves after 100 ms.
    w->actionOfKey("MainWindow_Menu_Project")->trigger();
    settle(20);
    EXPECT_EQ(pages.count(), 3);
    ASSERT_TRUE(waitFor([&] { return pages.count() == 4; }, 5000));
}

TEST_F(EditorWindow, UndoAndRedoShortcutsActOnTheHistory)
{
    ASSERT_TRUE(glAvailable());
    MainWindow* w = open();
    ASSERT_TRUE(servedByItsOwnPipeline(w));
    ASSERT_TRUE(importClip(dir.path() + "/D360_20240101_120000_000003.mp4"));
    w->registerShortcut();
    HistoryManager* history = HistoryManager::instance();
    history->push(HISTORY_FLIP, QVariant(true), QVariant(false));
    ASSERT_EQ(history->count(), 1);
    ASSERT_EQ(history->current(), 0);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->setFocus();

    QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return history->current() == -1; }, 10000));
    // Application shortcuts need an active window, and a focused text field
    // takes undo and redo keys for itself: the keys go to the window.
    settle(200);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return history->current() == 0; }, 10000));

    // Opening an item clears the history, whatever the job.
    auto opened = QSharedPointer<RenderJob>::create();
    opened->jobType = RenderJob::JOB_PLAY;
    opened->itemOpened = true;
    w->onStitchFrameFinished(opened);
    EXPECT_EQ(history->count(), 0);
    // Later frames of the same opening (a request can deliver several) keep
    // the edits made since; opening another item clears them.
    history->push(HISTORY_FLIP, QVariant(true), QVariant(false));
    w->onStitchFrameFinished(opened);
    EXPECT_EQ(history->count(), 1);
    auto other = QSharedPointer<RenderJob>::create();
    other->jobType = RenderJob::JOB_PLAY;
    other->itemOpened = true;
    other->renderConfig.source_info.uuid = QStringLiteral("another item");
    w->onStitchFrameFinished(other);
    EXPECT_EQ(history->count(), 0);
}

// The basic module's dialog keys of the Shortcuts list, sent to the editor as
// the studio builds it: Ctrl+M opens Export Settings (as the title bar's
// export icon does) while there is something to export; Ctrl+Alt+C syncs the
// current item's edit options to the selection (the "Sync to Selected"
// button); Ctrl+Alt+V pastes the edit options of the item synced last onto
// another selection.
TEST_F(EditorWindow, TheListedDialogKeysActInTheEditor)
{
    MainWindow* w = open();
    w->registerShortcut();
    w->onCanExit();
    addSyncableItems(3); // the last one added is the current item
    QList<int> all { 0, 1, 2 };
    DataManager::instance()->setSelectedIndex(all);
    ASSERT_TRUE(waitFor([&] { return w->button("syncBtn")->isEnabled() && w->button("expBtn")->isEnabled(); }, 5000));

    // The title bar's export icon says what it is when pointed at.
    QPushButton* exportIcon = w->button("expBtn");
    EXPECT_EQ(exportIcon->toolTip(), "Export");
    QTest::mouseMove(exportIcon, exportIcon->rect().center());
    QHelpEvent hover(
        QEvent::ToolTip, exportIcon->rect().center(), exportIcon->mapToGlobal(exportIcon->rect().center()));
    QApplication::sendEvent(exportIcon, &hover);
    EXPECT_TRUE(waitFor([] { return QToolTip::isVisible() && QToolTip::text() == "Export"; }, 5000));
    vetest::saveScreenshot(w->titleBar(), "mainwindow_export_icon_tooltip");
    QToolTip::hideText();

    EXPECT_EQ(modalOpenedBy(w, Qt::Key_M, Qt::ControlModifier), "OutputSettingDialog");

    int source = -2;
    const auto sourceOf = [&](QWidget* modal) {
        if (auto* dialog = qobject_cast<ParamSyncDialog*>(modal)) {
            source = dialog->sourceIndex();
        }
    };
    EXPECT_EQ(modalOpenedBy(w, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, sourceOf), "ParamSyncDialog");
    EXPECT_EQ(source, -1) << "the current item's edit options";

    // Another item is current and another selection is made: the paste takes
    // the edit options of the item synced last (index 2).
    addSyncableItems(1);
    ASSERT_EQ(DataManager::instance()->getCurSourceInfoIndex(), 3);
    QList<int> others { 0, 3 };
    DataManager::instance()->setSelectedIndex(others);
    source = -2;
    EXPECT_EQ(modalOpenedBy(w, Qt::Key_V, Qt::ControlModifier | Qt::AltModifier, sourceOf), "ParamSyncDialog");
    EXPECT_EQ(source, 2) << "the edit options of the item synced last";

    // Nothing selected: nothing to export or sync, and the keys open nothing.
    QList<int> none;
    DataManager::instance()->setSelectedIndex(none);
    ASSERT_TRUE(waitFor([&] { return !w->button("expBtn")->isEnabled(); }, 5000));
    EXPECT_EQ(modalOpenedBy(w, Qt::Key_M, Qt::ControlModifier, {}, 300), "");
    EXPECT_EQ(modalOpenedBy(w, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, {}, 300), "");
}

// Every entry of the Shortcuts list has its action in the editor the studio
// builds: registered by the editor or one of its panels (the arrows are the
// preview's own keys, taken where it has the keys, so that the lists and
// fields keep theirs), and the keys of a loaded clip do what the list says.
TEST_F(EditorWindow, EveryListedKeyActsInTheEditorAsTheListSays)
{
    ASSERT_TRUE(glAvailable());
    MainWindow* w = open();
    ASSERT_TRUE(servedByItsOwnPipeline(w));
    w->registerShortcut();
    ShortCutConfigManager* shortcuts = ShortCutConfigManager::instance();
    ShortCutConfigAnalyzer* analyzer = ShortCutConfigAnalyzer::instance();
    const QList<ShortCutFunctionCode> previewKeys { SHORTCUT_LAST_FRAME, SHORTCUT_NEXT_FRAME, SHORTCUT_LAST_EDIT_POINT,
        SHORTCUT_NEXT_EDIT_POINT };
    for (ShortCutModule module : { SHORTCUT_MODULE_TIMELINE, SHORTCUT_MODULE_PLAYER, SHORTCUT_MODULE_BASIC }) {
        for (ShortCutFunctionCode code : analyzer->moduleCodes(module)) {
            if (previewKeys.contains(code)) {
                continue;
            }
            CustomShortCut* shortcut = shortcuts->registeredShortcut(code);
            ASSERT_NE(shortcut, nullptr) << analyzer->title(code).toStdString() << " is offered, not registered";
            EXPECT_FALSE(shortcut->key().isEmpty()) << analyzer->title(code).toStdString();
        }
    }

    // Long enough for the timeline to zoom in at this window's width.
    ASSERT_TRUE(importClip(dir.path() + "/D360_20240101_120000_000004.mp4", 150));
    w->onCanExit();
    DataManager* data = DataManager::instance();
    const auto frame = [data] { return data->getCurRenderConfig().cur_frm_idx; };
    const long last = data->getCurRenderConfig().end_frm_idx;
    ASSERT_GE(last, 20);
    PreviewWidget* preview = w->previewWidget();
    // The preview's own keys and the player and timeline shortcuts, each
    // with the frame it leads to (-1: the last).
    struct Step {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        long frame;
    };
    const Step steps[] = {
        { "Next Frame", Qt::Key_Right, Qt::NoModifier, 1 },
        { "Step Forward 10 Frames", Qt::Key_Right, Qt::ShiftModifier, 11 },
        { "Previous Frame", Qt::Key_Left, Qt::NoModifier, 10 },
        { "Step Backward 10 Frames", Qt::Key_Left, Qt::ShiftModifier, 0 },
        { "Go to trim end", Qt::Key_End, Qt::NoModifier, -1 },
        { "Go to trim start", Qt::Key_Home, Qt::NoModifier, 0 },
        { "Next Edit Point (the trim end)", Qt::Key_Down, Qt::NoModifier, -1 },
        { "Previous Edit Point (the trim start)", Qt::Key_Up, Qt::NoModifier, 0 },
    };
    for (const Step& step : steps) {
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        preview->setFocus();
        const long wanted = step.frame < 0 ? last : step.frame;
        QTest::keyClick(preview, step.key, step.modifiers);
        EXPECT_TRUE(waitFor([&] { return frame() == wanted && preview->seekIdle(); }, 20000))
            << step.what << ": at " << frame() << ", not " << wanted;
    }

    // Play / Pause (the play button takes a key again once playback runs).
    auto* playButton = preview->findChild<QWidget*>("playBtn");
    ASSERT_NE(playButton, nullptr);
    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_TRUE(waitFor([&] { return data->getCurJobType() == RenderJob::JOB_PLAY && playButton->isEnabled(); }, 20000))
        << "Space plays";
    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_TRUE(waitFor([&] { return data->getCurJobType() != RenderJob::JOB_PLAY; }, 20000)) << "Space pauses";

    // Pressed while the editor loads, Space is kept (as the import key is)
    // and acted on once the load ends.
    CustomShortCut* play = shortcuts->registeredShortcut(SHORTCUT_PLAY_PAUSE);
    QSignalSpy played(play, &QShortcut::activated);
    emit VeSignaler::instance()->sig_mainwinow_loading(true);
    ASSERT_TRUE(waitFor([&] { return play->isHeld(); }, 5000));
    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_TRUE(play->hasHeldPress()) << "Space is kept while loading";
    EXPECT_EQ(played.count(), 0);
    emit VeSignaler::instance()->sig_mainwinow_loading(false);
    EXPECT_TRUE(waitFor([&] { return played.count() == 1; }, 5000)) << "the Space kept while loading";
    settle(200);
    EXPECT_EQ(played.count(), 1) << "acted on once";

    // Play in Fullscreen, Exit Fullscreen.
    QTest::keyClick(w, Qt::Key_QuoteLeft);
    EXPECT_TRUE(waitFor([&] { return preview->shortcutState()->isFullScreen; }, 5000)) << "` fills the screen";
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !preview->shortcutState()->isFullScreen; }, 5000)) << "Esc leaves it";

    // Zoom In / Out Timeline, Move Right / Left Timeline.
    TimelineWidget* timeline = preview->timeline();
    const int fitted = timeline->getTotalWidth();
    QTest::keyClick(w, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return timeline->getTotalWidth() > fitted; }, 5000)) << "Ctrl+= zooms in";
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(w, Qt::Key_Equal, Qt::ControlModifier);
    }
    QScrollBar* bar = timeline->scrollArea()->horizontalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0; }, 5000));
    bar->setValue(0);
    QTest::keyClick(w, Qt::Key_Equal, Qt::ShiftModifier);
    EXPECT_TRUE(waitFor([&] { return bar->value() > 0; }, 5000)) << "Shift+= moves right";
    const int moved = bar->value();
    QTest::keyClick(w, Qt::Key_Minus, Qt::ShiftModifier);
    EXPECT_TRUE(waitFor([&] { return bar->value() < moved; }, 5000)) << "Shift+- moves left";
    const int zoomed = timeline->getTotalWidth();
    QTest::keyClick(w, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return timeline->getTotalWidth() < zoomed; }, 5000)) << "Ctrl+- zooms out";

    // Select All Media, Import Media, Delete Media (its question).
    QListWidget* list = w->importWidget()->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    list->clearSelection();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return list->selectedItems().size() == list->count(); }, 5000)) << "Ctrl+A";
    EXPECT_EQ(modalOpenedBy(w, Qt::Key_I, Qt::ControlModifier), "QFileDialog");
    EXPECT_FALSE(modalOpenedBy(w, Qt::Key_Delete, Qt::NoModifier).isEmpty()) << "Del asks before it deletes";
    EXPECT_EQ(list->count(), 1) << "the question was refused";
    EXPECT_EQ(modalOpenedBy(w, Qt::Key_M, Qt::ControlModifier), "OutputSettingDialog");
    EXPECT_FALSE(w->maskWidget()->isVisible()) << "the editor is dimmed after Export Settings closed";
    vetest::saveScreenshot(w, "mainwindow_every_listed_key");

    // Home (the quit key in the editor): back to the start page.
    QSignalSpy pages(VeSignaler::instance(), &VeSignaler::sig_mainUi_change);
    QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return pages.count() == 1; }, 20000));
    EXPECT_EQ(pages.first().at(0).value<EM_MAINUI_TYPE>(), EM_MAINUI_PROJECT);
}

// A key kept while the editor loads is dropped once the way back is asked
// for, and a key pressed during an analysis's progress is dropped as it ends.
TEST_F(EditorWindow, HeldKeysAreDroppedOnTheWayBackAndAfterAnAnalysis)
{
    MainWindow* w = open();
    w->registerShortcut();
    ShortCutConfigManager* shortcuts = ShortCutConfigManager::instance();
    CustomShortCut* import = shortcuts->registeredShortcut(SHORTCUT_IMPORT_MEDIA);
    ASSERT_NE(import, nullptr);
    QSignalSpy imported(import, &QShortcut::activated);
    VeSignaler* hub = VeSignaler::instance();
    const auto active = [w] {
        w->activateWindow();
        return QTest::qWaitForWindowActive(w);
    };

    // Ctrl+I kept, then Ctrl+Q: the editor is left, the import never opens.
    QSignalSpy pages(hub, &VeSignaler::sig_mainUi_change);
    emit hub->sig_mainwinow_loading(true);
    ASSERT_TRUE(waitFor([&] { return import->isHeld(); }, 5000));
    ASSERT_TRUE(active());
    QTest::keyClick(w, Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(import->hasHeldPress());
    QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(import->hasHeldPress()) << "dropped once the way back is asked for";
    emit hub->sig_mainwinow_loading(false);
    ASSERT_TRUE(waitFor([&] { return pages.count() == 1; }, 5000));
    settle(100);
    EXPECT_EQ(imported.count(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Ctrl+I under the progress of an analysis: taken (no dialog over the
    // analysis), and not acted on when it ends.
    emit hub->sig_mainwinow_progress(true, "Stabilizing", 100);
    ASSERT_TRUE(waitFor([&] { return w->loadingWidget()->isProgressMode(); }, 5000));
    ASSERT_TRUE(active());
    QTest::keyClick(w, Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(import->hasHeldPress());
    emit hub->sig_mainwinow_progress(false, QString(), 0);
    ASSERT_TRUE(waitFor([&] { return !w->loadingWidget()->isProgressMode(); }, 5000));
    settle(100);
    EXPECT_FALSE(import->hasHeldPress());
    EXPECT_FALSE(import->isHeld());
    EXPECT_EQ(imported.count(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(EditorWindow, LoadingProgressAndMaskCoverAndUncoverTheWindow)
{
    // The import panel's import key and the editor's export key.
    MainWindow* w = open();
    w->registerShortcut();
    CustomShortCut* importKey = ShortCutConfigManager::instance()->registeredShortcut(SHORTCUT_IMPORT_MEDIA);
    CustomShortCut* exportKey = ShortCutConfigManager::instance()->registeredShortcut(SHORTCUT_EXPORT_MEDIA);
    ASSERT_NE(importKey, nullptr);
    ASSERT_NE(exportKey, nullptr);
    VeSignaler* hub = VeSignaler::instance();

    emit hub->sig_mainwinow_loading(true);
    ASSERT_TRUE(waitFor([&] { return w->loadingWidget()->isVisible(); }, 5000));
    // Held, not disabled: a key pressed meanwhile is acted on after the load.
    for (CustomShortCut* key : { importKey, exportKey }) {
        EXPECT_TRUE(key->isHeld());
        EXPECT_TRUE(key->isEnabled());
    }
    EXPECT_FALSE(w->previewWidget()->shortcutState()->canPlay);
    EXPECT_EQ(w->loadingWidget()->size(), w->size());
    EXPECT_FALSE(vetest::saveScreenshot(w, "mainwindow_loading").isEmpty());
    emit hub->sig_mainwinow_loading(false);
    ASSERT_TRUE(waitFor([&] { return !w->loadingWidget()->isVisible(); }, 5000));
    for (CustomShortCut* key : { importKey, exportKey }) {
        EXPECT_FALSE(key->isHeld());
        EXPECT_TRUE(key->isEnabled());
    }
    EXPECT_TRUE(w->canExit());

    emit hub->sig_mainwinow_progress(true, "Copying", 4);
    ASSERT_TRUE(waitFor([&] { return w->loadingWidget()->isProgressMode(); }, 5000));
    EXPECT_EQ(w->loadingWidget()->stepCount(), 4);
    EXPECT_TRUE(importKey->isHeld());
    EXPECT_TRUE(exportKey->isHeld());
    emit hub->sig_mainwinow_progress(false, QString(), 0);
    ASSERT_TRUE(waitFor([&] { return !w->loadingWidget()->isProgressMode(); }, 5000));
    EXPECT_FALSE(importKey->isHeld());
    EXPECT_TRUE(importKey->isEnabled());

    // The mask: a direct request, applied when the emit returns.
    struct Case {
        const char* name;
        bool show;
        QRect hollow;
        QPoint inside; // a point that must be dimmed when shown
        QPoint spared; // a point left undimmed (null: none)
    };
    const Case cases[] = {
        { "whole window", true, QRect(), QPoint(5, 5), QPoint() },
        { "all but a rectangle", true, QRect(200, 100, 300, 200), QPoint(5, 5), QPoint(250, 150) },
        { "invalid rectangle dims all", true, QRect(QPoint(300, 300), QPoint(200, 200)), QPoint(250, 250), QPoint() },
        { "hide, whatever the rectangle", false, QRect(10, 10, 50, 50), QPoint(), QPoint() },
    };
    for (const Case& c : cases) {
        emit hub->sig_mainwinow_mask(c.show, c.hollow);
        EXPECT_EQ(w->maskWidget()->isVisible(), c.show) << c.name;
        EXPECT_EQ(w->maskWidget()->size(), w->size()) << c.name;
        if (c.show) {
            const QRegion region = w->maskWidget()->mask();
            EXPECT_TRUE(region.contains(c.inside)) << c.name;
            if (!c.spared.isNull()) {
                EXPECT_FALSE(region.contains(c.spared)) << c.name;
            }
            if (!c.hollow.isValid()) {
                EXPECT_EQ(region, QRegion(w->rect())) << c.name;
            }
        }
        if (c.show && c.hollow.isValid()) {
            settle();
            EXPECT_FALSE(vetest::saveScreenshot(w, "mainwindow_mask_hollow").isEmpty());
        }
    }
}

TEST_F(EditorWindow, JobTypesAndTheEndOfAnEnhancementSetTheCommandButtons)
{
    MainWindow* w = open();
    QPushButton* sync = w->button("syncBtn");
    QPushButton* exp = w->button("expBtn");
    QPushButton* list = w->button("expListBtn");
    // The bar decides about the sync button.
    emit w->settingBar()->s_canSync(true);
    EXPECT_TRUE(sync->isEnabled());
    emit w->settingBar()->s_canSync(false);
    EXPECT_FALSE(sync->isEnabled());

    // Playback disables export and sync; any other job enables export even
    // with nothing selected, and the bar re-derives sync from the selection.
    emit w->settingBar()->s_canSync(true);
    w->onCurJobTypeChange(RenderJob::JOB_PLAY);
    EXPECT_FALSE(exp->isEnabled());
    EXPECT_FALSE(list->isEnabled());
    EXPECT_FALSE(sync->isEnabled());
    ASSERT_TRUE(DataManager::instance()->getSelectedIndex().isEmpty());
    w->onCurJobTypeChange(RenderJob::JOB_REFRESH);
    EXPECT_TRUE(exp->isEnabled());
    EXPECT_TRUE(list->isEnabled());
    EXPECT_FALSE(sync->isEnabled());
    // The next selection change sets them again from the selection.
    w->onSelectIndexChanged({});
    EXPECT_FALSE(exp->isEnabled());
    EXPECT_FALSE(list->isEnabled());

    // The end of a stabilisation enhancement enables the export buttons, or
    // completes a pending way back.
    VeSignaler* hub = VeSignaler::instance();
    emit hub->sig_stabEnhancing(false);
    ASSERT_TRUE(waitFor([&] { return exp->isEnabled(); }, 5000));
    w->onCanExit();
    QSignalSpy pages(hub, &VeSignaler::sig_mainUi_change);
    // Playback of an item (the stop on the pool cancels it).
    RenderConfig item;
    item.source_info.setFilename(dir.path() + "/D360_20240101_120000_000009.mp4");
    item.source_info.source_index = 0;
    DataManager::instance()->addRenderConfig(item, false);
    DataManager::instance()->setCurJobType(RenderJob::JOB_PLAY);
    w->onProjectBtnClicked();
    ASSERT_TRUE(w->backToProjectPending());
    emit hub->sig_stabEnhancing(false);
    ASSERT_TRUE(waitFor([&] { return pages.count() == 1; }, 5000));
    EXPECT_FALSE(w->backToProjectPending());
}

TEST_F(EditorWindow, FullScreenNeedsMediaAndReturnsTheOpenPage)
{
    MainWindow* w = open();
    // No media: nothing happens.
    w->onPreviewFullScreen(true);
    EXPECT_TRUE(w->importWidget()->isVisible());
    EXPECT_TRUE(w->settingBar()->isVisible());
}

// The clip bar of the timeline follows the window: maximised, it takes the
// wider room (up to its most pixels per frame), restored it shrinks back.
TEST_F(EditorWindow, TimelineClipBarStretchesWithTheMaximisedWindow)
{
    ASSERT_TRUE(glAvailable());
    MainWindow* w = open();
    ASSERT_TRUE(servedByItsOwnPipeline(w));
    w->showNormal();
    settle();
    const QRect normal = w->geometry();
    ASSERT_TRUE(importClip(dir.path() + "/D360_20240101_120000_000002.mp4", 150));
    auto* timeline = w->previewWidget()->findChild<TimelineWidget*>();
    ASSERT_NE(timeline, nullptr);
    auto* clipBar = timeline->findChild<TimelineContentBar*>();
    ASSERT_NE(clipBar, nullptr);
    ASSERT_TRUE(waitFor([&] { return clipBar->width() > 100; }, 5000));
    settle(200);
    const int normalView = timeline->width();
    const int normalBar = clipBar->width();
    EXPECT_LE(normalBar, normalView);

    // Maximised through the title bar: without a window manager (as here)
    // the window takes the screen's available room itself.
    ASSERT_FALSE(velmor::isWindowManagerRunning());
    w->titleBar()->maxButton()->click();
    ASSERT_TRUE(waitFor([&] { return w->isMaximized(); }, 5000));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(waitFor([&] { return w->geometry() == screen; }, 5000)) << w->geometry().width();
    ASSERT_TRUE(waitFor([&] { return timeline->width() > normalView + 200; }, 5000));
    // 149 frames at most 10 pixels each: the bar ends up wider, within the view.
    ASSERT_TRUE(waitFor([&] { return clipBar->width() > normalBar + 200; }, 5000))
        << normalBar << " -> " << clipBar->width() << " in a view of " << timeline->width();
    EXPECT_LE(clipBar->width(), timeline->width());
    settle(300);
    EXPECT_FALSE(vetest::saveScreenshot(w, "mainwindow_maximised_timeline").isEmpty());

    // Restored: the old place and size, and the bar shrinks back.
    w->titleBar()->restoreButton()->click();
    ASSERT_TRUE(waitFor([&] { return !w->isMaximized(); }, 5000));
    ASSERT_TRUE(waitFor([&] { return w->geometry() == normal; }, 5000));
    ASSERT_TRUE(waitFor([&] { return timeline->width() == normalView; }, 5000));
    ASSERT_TRUE(waitFor([&] { return clipBar->width() <= normalView; }, 5000)) << clipBar->width();
}

TEST_F(EditorWindow, TitleBarMinimisesMaximisesAndRestores)
{
    MainWindow* w = open();
    w->showNormal();
    settle();
    const QRect normal = w->geometry();

    // Maximise and restore buttons toggle each other.
    w->titleBar()->maxButton()->click();
    ASSERT_TRUE(waitFor([&] { return w->isMaximized(); }, 5000));
    EXPECT_TRUE(w->titleBar()->restoreButton()->isVisibleTo(w->titleBar()));
    EXPECT_FALSE(w->titleBar()->maxButton()->isVisibleTo(w->titleBar()));
    w->titleBar()->restoreButton()->click();
    ASSERT_TRUE(waitFor([&] { return !w->isMaximized(); }, 5000));
    EXPECT_TRUE(w->titleBar()->maxButton()->isVisibleTo(w->titleBar()));
    EXPECT_EQ(w->size(), normal.size());

    // Minimise drops the frameless flag; coming back sets it again.
    w->titleBar()->minButton()->click();
    ASSERT_TRUE(waitFor([&] { return w->isMinimized(); }, 5000));
    EXPECT_FALSE(w->windowFlags() & Qt::FramelessWindowHint);
    w->setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(waitFor([&] { return w->windowFlags() & Qt::FramelessWindowHint; }, 5000));
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());
}

TEST_F(EditorWindow, MenuStripShowsTheLastPreviewedFileAndConsumesPresses)
{
    MenuBar strip;
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    EXPECT_TRUE(strip.iconLabel()->isHidden());
    EXPECT_TRUE(strip.loginButton()->isHidden());

    struct Case {
        RenderJob::JobType type;
        bool sets;
    };
    const Case cases[] = {
        { RenderJob::JOB_PLAY, false },
        { RenderJob::JOB_EXPORT, false },
        { RenderJob::JOB_REFRESH, false },
        { RenderJob::JOB_END, false },
        { RenderJob::JOB_PREVIEW, true },
    };
    for (const Case& c : cases) {
        strip.mediaEmpty(true);
        auto job = QSharedPointer<RenderJob>::create();
        job->jobType = c.type;
        job->renderConfig.source_info.file_name = "/media/card/D360_20240101_120000_000001.mp4";
        strip.stitchFrameFinished(job);
        EXPECT_EQ(strip.mediaLabel()->text(), c.sets ? "D360_20240101_120000_000001.mp4" : "") << int(c.type);
    }
    importtest::MessageLog log;
    strip.stitchFrameFinished(QSharedPointer<RenderJob>());
    EXPECT_TRUE(log.contains("renderJob is nullptr"));
    EXPECT_EQ(strip.mediaLabel()->text(), "D360_20240101_120000_000001.mp4");
    strip.mediaEmpty(false);
    EXPECT_FALSE(strip.mediaLabel()->text().isEmpty());
    strip.mediaEmpty(true);
    EXPECT_TRUE(strip.mediaLabel()->text().isEmpty());

    // A press stops at the strip.
    bool reached = false;
    struct Catcher : QWidget {
        bool* flag;
        explicit Catcher(bool* f)
            : flag(f)
        {
        }
        void mousePressEvent(QMouseEvent*) override { *flag = true; }
    } parent(&reached);
    MenuBar child(&parent);
    parent.resize(400, 60);
    child.setGeometry(0, 0, 400, 34);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QTest::mousePress(&child, Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_FALSE(reached);
    QTest::mouseRelease(&child, Qt::LeftButton, {}, QPoint(200, 10));
}
