// The studio's start-up road: the logger and the application-wide
// singletons, the start-up sequence that ends on the project start page, and
// the switch between the start page and the editor window.

#include "app/calibration/calibrationmanager.h"
#include "app/config.h"
#include "app/feedback/crashfeedbackwidget.h"
#include "app/feedback/feedbackmanager.h"
#include "app/feedback/trackmanager.h"
#include "app/mainwindow/mainwindow.h"
#include "app/mainwindow/observer/datamanagersubject.h"
#include "app/project/data/datamanager.h"
#include "app/project/projectwidget.h"
#include "app/quitsignals.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/splashscreen.h"
#include "app/studiomain.h"
#include "app/veapplication.h"
#include "app/veapplication_p.h"
#include "app/veapplicationobj.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "app/veversion.h"
#include "base/logger_qt.h"
#include "base/winsysteminfo.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/widget/modalloops.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QDebug>
#include <QFontDatabase>
#include <QPixmapCache>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <malloc.h>

void VeApplication::createServices()
{
    if (d->m_started) {
        return;
    }
    d->m_logger = std::make_unique<velmor::Logger_Qt>(90, 1, -1);
    d->m_logger->initLog();

    VeSignaler::instance();
    velmor::VeQssManager::instance();
    velmor::VeLanguageManager::instance();
    FeedbackManager::instance();
    Config::instance();
    CalibrationManager::instance();
    DataManager::instance();
    DataManagerSubject::instance();
    TrackManager::instance();

    if (FeedbackManager::instance()->isJsonConfigExist()) {
        QThreadPool::globalInstance()->start([] {
            qInfo().noquote() << "json config exist post data";
            FeedbackManager::instance()->postBuriedPointData(nullptr);
        });
    }
    ProgramConfig program = DataManager::instance()->getProgramConfig();
    program.sound = true;
    DataManager::instance()->setProgramConfig(program);

    d->m_appObj = new VeApplicationObj(this);
    d->m_started = true;
}

bool VeApplication::init()
{
    m_mainThreadId = QThread::currentThreadId();
    // SIGTERM, SIGINT, SIGHUP and SIGQUIT quit through the event loop from here on, as the
    // studio's own quit does (the project written, the editor closed, the
    // event loop ended). During start-up the quit waits for the page switch
    // to be connected and ends any dialog open meanwhile.
    new QuitSignals(
        [this](int) {
            if (d->m_quitConnected) {
                emit VeSignaler::instance()->sig_mainUi_change(EM_MAINUI_QUIT);
                return;
            }
            d->m_quitPending = true;
            QCoreApplication::exit(0);
        },
        this);
    m_dataPath = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + editionDataFolder();
    loadConfig();
    velmor::WinSystemInfo::instance();
    qDebug().noquote() << "init" << QStringLiteral("product: ") + VePublicFunc::productName();
    qInfo().noquote() << "void VeApplication::init()";

    const QSize screenSize
        = QGuiApplication::screens().isEmpty() ? QSize() : QGuiApplication::screens().first()->size();
    const QString splashFile = editionSplashPicture(screenSize);
    qDebug().noquote() << "init"
                       << "screen size:" << screenSize
                       << "useDouble:" << (splashFile.endsWith(QLatin1String("2x.png")) ? "true" : "false")
                       << VePublicFunc::productName();
    const QPixmap splashPicture(splashFile);
    qDebug().noquote() << "init"
                       << "pixmap size:" << splashPicture.size();

    auto* appObj = static_cast<VeApplicationObj*>(d->m_appObj);
    if (appObj) {
        appObj->doSystemLutsFileCopy();
        appObj->saveSystemMsg();
    }

    QString sheet;
    for (const QString& name : editionStyleSheets()) {
        sheet += velmor::VeQssManager::instance()->getQssByFileName(name);
    }
    setStyleSheet(sheet);
    auto* language = velmor::VeLanguageManager::instance();
    language->setProject(editionLanguageProject());
    language->setLanguagePath(editionLanguageFolder());
    language->initLanguage();

    if (!checkOpenGL()) {
        VePublicFunc::tip(editionOpenGLBoxTitle(), language->getValue(QStringLiteral("MainWindow_Tip_OpenGL_Version")),
            velmor::EM_MESSAGEBOX_ICON_INFORMATION, QStringLiteral("OK"), nullptr);
        return false;
    }

    ShortCutConfigManager::instance()->initDefaultConfigTable();
    CrashFeedbackWidget::offerAfterUncleanExit(Config::instance()->getWorkState());
    studio::tellEditsLostLastRun();
    Config::instance()->setWorkState(false);

    SplashScreen splash(splashPicture);
    splash.show();
    qInfo().noquote() << QStringLiteral("  VERSION_NAME:") + QStringLiteral(VE_VERSION_NAME);
    VeLogHelper::getInstance()->logGPU();

    auto* page = new ProjectWidget();
    d->m_projectWidget = page;
    page->init();
    // Shown before the splash is finished on it: finish() waits for the page
    // to be on screen.
    page->show();
    splash.finish(page);
    qInfo().noquote() << "init"
                      << "start page shown";

    QFontDatabase::addApplicationFont(applicationDirPath() + QStringLiteral("/../Resources/Alibaba-PuHuiTi-Heavy.ttf"));
    TrackManager::instance()->loadConfig();
    collectHardwareInfo();
    bindConnect();
    d->m_quitConnected = true;
    if (d->m_quitPending) {
        emit VeSignaler::instance()->sig_mainUi_change(EM_MAINUI_QUIT);
    }
    return true;
}


void VeApplication::bindConnect()
{
    // Queued: the editor that asks to be closed is never deleted under the
    // handler that emitted the request.
    connect(
        VeSignaler::instance(), &VeSignaler::sig_mainUi_change, VeSignaler::instance(),
        [this](EM_MAINUI_TYPE type) { onMainUiChange(type); }, Qt::QueuedConnection);
}

namespace {
// How often a deferred page switch looks whether the dialogs' loops have
// returned, and how long a quit waits for them at most.
constexpr int kSwitchRetryMs = 10;
constexpr qint64 kQuitLoopWaitMs = 2000;

// Closes the editor for good: its close skips the way back to the start page.
void tearDown(QWidget* window)
{
    if (auto* editor = qobject_cast<MainWindow*>(window)) {
        editor->setForceClose(true);
    }
    window->close();
}

// What the editor freed goes back to the system: the frames its worker
// threads freed stay in the allocator's arenas otherwise, and the start page
// would go on holding what the editor used. Once now, and once more after
// the editor's work still winding down (pool tasks, deferred deletes) ended.
constexpr int kLateTrimMs = 2000;
void handBackEditorMemory(QObject* context)
{
    QPixmapCache::clear();
    malloc_trim(0);
    QTimer::singleShot(kLateTrimMs, context, [] { malloc_trim(0); });
}
} // namespace

void VeApplication::onMainUiChange(EM_MAINUI_TYPE type)
{
    if (type != EM_MAINUI_PROJECT && type != EM_MAINUI_MAINWINDOW && type != EM_MAINUI_QUIT) {
        return;
    }
    if (d->m_quitDone) {
        // The end's wait lets events run: nothing is switched to any more.
        qInfo().noquote() << QStringLiteral("page switch %1 after the quit: ignored").arg(int(type));
        return;
    }
    // Switches run in the order they were asked for.
    d->m_switchQueue.append(type);
    runMainUiChanges();
}

void VeApplication::runMainUiChanges()
{
    while (!d->m_switchQueue.isEmpty()) {
        const EM_MAINUI_TYPE type = d->m_switchQueue.first();
        // No window is deleted while any of its code is on the stack: the
        // switch runs only from the top of the event loop. One asked for
        // from inside a dialog's loop (a shortcut that reaches the editor
        // past a file dialog's completion list, a signal) ends the dialogs
        // and runs once their loops have returned; one delivered by a
        // handler that lets events run (a frame handler settling a layout, a
        // bounded wait) runs once that handler has returned; one asked for
        // while another switch runs (its wait processes events) runs after
        // it.
        if (d->m_switching || velmor::insideModalLoop() || handlerBelow()) {
            if (!waitForLoops(type)) {
                return;
            }
        } else if (d->m_switchWait.isValid()) {
            qInfo().noquote() << QStringLiteral("page switch %1: the dialogs' loops returned after %2 ms")
                                     .arg(int(type))
                                     .arg(d->m_switchWait.elapsed());
            d->m_switchWait.invalidate();
        }
        d->m_switchQueue.removeFirst();
        d->m_switching = true;
        switchMainUi(type);
        d->m_switching = false;
        if (type == EM_MAINUI_QUIT) {
            d->m_switchQueue.clear(); // nothing is switched to after the quit
            d->m_quitDone = true;
        }
    }
}

bool VeApplication::waitForLoops(EM_MAINUI_TYPE type)
{
    if (!d->m_switchWait.isValid()) {
        d->m_switchWait.start();
        const bool loops = velmor::insideModalLoop();
        qInfo().noquote() << QStringLiteral("page switch %1 waits for %2")
                                 .arg(int(type))
                                 .arg(d->m_switching ? QStringLiteral("the switch running")
                                         : loops     ? QStringLiteral("the dialogs' loops to return")
                                                     : QStringLiteral("the handler below it to return"));
    }
    if (!d->m_switching) {
        velmor::endModalWindows();
        if (type == EM_MAINUI_QUIT && d->m_switchWait.elapsed() > kQuitLoopWaitMs) {
            // The quit deletes no window here (they go after the event loop
            // has ended, which ends every loop inside it): it need not wait
            // longer.
            qWarning().noquote() << QStringLiteral("quit: a loop still runs after %1 ms; quitting all the same")
                                        .arg(d->m_switchWait.elapsed());
            d->m_switchWait.invalidate();
            return true;
        }
    }
    if (!d->m_switchRetryPosted) {
        d->m_switchRetryPosted = true;
        QTimer::singleShot(kSwitchRetryMs, this, [this] {
            d->m_switchRetryPosted = false;
            runMainUiChanges();
        });
    }
    return false;
}

void VeApplication::switchMainUi(EM_MAINUI_TYPE type)
{
    auto* page = qobject_cast<ProjectWidget*>(d->m_projectWidget.data());
    auto dropEditor = [this] {
        QWidget* window = m_mainWindow;
        if (!window) {
            return false;
        }
        // What lives in memory only (the export choices of the project) is
        // written before the editor's items are let go. From then on no
        // report of its work reaches a widget.
        DataManager::instance()->saveProjectData();
        velmor::worksession::beginClosing();
        tearDown(window);
        m_mainWindow = nullptr;
        d->m_fovPanoPos = nullptr;
        d->m_onMouseEvent = nullptr;
        delete window;
        return true;
    };
    switch (type) {
    case EM_MAINUI_PROJECT:
        m_pageSwitching = true;
        dropEditor();
        DataManager::instance()->clear();
        VeSignaler::instance()->setMediaEmpty(true);
        m_pageSwitching = false;
        if (page) {
            page->needShowSaved = true;
            page->init();
            page->show();
        }
        handBackEditorMemory(this);
        qInfo().noquote() << "page switch: the start page shown in place of the editor";
        VePublicFunc::noBlockDelay(100);
        break;
    case EM_MAINUI_MAINWINDOW: {
        if (dropEditor()) {
            DataManager::instance()->clear();
            VeSignaler::instance()->setMediaEmpty(true);
            VePublicFunc::noBlockDelay(100);
        }
        ShortCutConfigManager::instance()->clearShortcut();
        auto* editor = new MainWindow();
        m_mainWindow = editor;
        QPointer<MainWindow> guarded(editor);
        setMainWindowMouseHooks([guarded] { return guarded ? guarded->getFovPanoPos() : QRect(); },
            [guarded](QMouseEvent* event) {
                if (guarded) {
                    guarded->onMouseEvent(event);
                }
            });
        editor->show();
        editor->showMaximized();
        if (auto* appObj = static_cast<VeApplicationObj*>(d->m_appObj)) {
            appObj->saveEnterMainwindowCount();
        }
        FeedbackManager::instance()->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
        editor->checkVersion();
        editor->checkLUT();
        editor->registerShortcut();
        if (page) {
            page->close();
        }
        qInfo().noquote() << "page switch: the editor shown";
        break;
    }
    case EM_MAINUI_QUIT:
        // The editor may still be below a dialog of its own on the stack: it
        // is hidden now and deleted with the application object.
        if (m_mainWindow) {
            DataManager::instance()->saveProjectData();
            velmor::worksession::beginClosing();
            tearDown(m_mainWindow);
        }
        QCoreApplication::exit(0);
        break;
    default:
        break;
    }
}
