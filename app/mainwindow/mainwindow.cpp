/*
 * Builds the editor window, wires its panels to the application's shared signal hub and data
 * manager, and decides when the window may be left. Construction runs in one direction: the form
 * lays out the bars and the container, the private part creates dialogs, overlays and panels, then
 * menus, title buttons and texts follow. Most hub and data signals arrive queued, so their slots
 * run from the event loop after the constructor has returned. Loading, progress and leaving share
 * a few flags in the private part, which also decide whether held shortcut keys are kept or
 * dropped. Leaving passes through onProjectBtnClicked(), which either requests the project page or
 * marks the request as pending until running work reports its end.
 */
#include "app/mainwindow/mainwindow.h"

#include "app/aboutdialog.h"
#include "app/feedback/feedbackmanager.h"
#include "app/import/importwidget.h"
#include "app/loadingwidget.h"
#include "app/lutmanager/lutmanager.h"
#include "app/mainwindow/mainwindow_p.h"
#include "app/mainwindow/menubar.h"
#include "app/mainwindow/observer/datamanagersubject.h"
#include "app/mainwindow/progressdialog.h"
#include "app/outputsetting/outputsettingdialog.h"
#include "app/preview/previewwidget.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/render/rendertaskdialog.h"
#include "app/setting/bar/settingbar.h"
#include "app/setting/page/settingwidget2.h"
#include "app/setting/paramsync/paramsyncdialog.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/shortcut/shortcutdialog.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/singledelegate.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/titlebar/macmenudelegate.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/updateworker/updateworker.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStyleOption>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>
#include <QtDebug>

#include <algorithm>

// ---------------------------------------------------------------------------
// Form

void MainWindow::Form::setupUi(MainWindow* window)
{
    // A name given before setup is kept, so a style sheet or lookup that relies on it goes on
    // matching.
    if (window->objectName().isEmpty()) {
        window->setObjectName(QStringLiteral("MainWindow"));
    }
    window->resize(1280, 800);
    window->setMinimumSize(1280, 800);
    window->setFocusPolicy(Qt::ClickFocus);
    window->setWindowTitle(QStringLiteral("Form"));

    verticalLayout = new QVBoxLayout(window);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // The spacing separates three stacked items, so it counts twice: at the minimum height of 800
    // the bars and gaps take 42 + 2 + 34 + 2 = 80, which leaves 720 for the container.
    verticalLayout->setSpacing(2);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    mainTitleBar = new velmor::TitleBar(window);
    mainTitleBar->setObjectName(QStringLiteral("mainTitleBar"));
    mainTitleBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    mainTitleBar->setFixedHeight(42);
    verticalLayout->addWidget(mainTitleBar);

    menuBar = new MenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    menuBar->setFixedHeight(34);
    verticalLayout->addWidget(menuBar);

    container = new ContianerWidget(window);
    container->setObjectName(QStringLiteral("container"));
    verticalLayout->addWidget(container);
}

// ---------------------------------------------------------------------------
// Private part

MainWindowPrivate::MainWindowPrivate(MainWindow* window)
    : q(window)
{
}

// Runs while the window still exists as a QWidget. Deleting a child takes it off its parent's
// list, so the window's own clean-up does not delete these again. The worker goes after the
// progress dialog, whose close function reaches for it.
MainWindowPrivate::~MainWindowPrivate()
{
    delete aboutDialog;
    delete loadingWidget;
    delete mask;
    delete progressDialog;
    updateWorker.reset();
}

// One colour shared by the loading wheel and the bar of the download dialog, so both follow the
// same project check: orange when it holds, teal otherwise.
QColor MainWindowPrivate::accentColor()
{
    return VePublicFunc::isQuindleProject() ? QColor(0xF5, 0x6B, 0x00) : QColor(69, 164, 161);
}

// Needs the form to be set up already, since it fills the container and watches the title bar. The
// order inside matters too: the mask exists before its directly connected signal, and the panels
// exist before they are attached as observers or used in connections. Title bar buttons and menus
// are not made here, which is why closures such as the one for the sync button test their pointer
// first.
void MainWindowPrivate::init()
{
    // 1. Dialogs.
    aboutDialog = new AboutDialog(q);
    aboutDialog->close();
    shortcutDialog = new ShortcutDialog(q);
    shortcutDialog->close();
    m_taskDialog = new RenderTaskDialog(q);
    m_taskDialog->hide();
    m_outputDialog = new OutputSettingDialog(q);
    // The output dialog is handed the task dialog, so the task dialog has to be created before it.
    m_outputDialog->setTaskDialog(m_taskDialog);
    m_outputDialog->hide();

    // 2. Loading overlay.
    loadingWidget = new LoadingWidget(q, true, false);
    loadingWidget->setLoadingColor(accentColor());
    loadingWidget->setBackroungColor(Qt::transparent);
    loadingWidget->setInnerRadius(18);
    loadingWidget->setLineWidth(15);
    loadingWidget->setLineLength(15);
    loadingWidget->setRoundness(100);
    loadingWidget->setNumberOfLines(8);
    loadingWidget->hide();

    // 3. Mask.
    mask = new QWidget(q);
    mask->setObjectName(QStringLiteral("mainWindowMask"));
    mask->setStyleSheet(QStringLiteral("background-color: rgba(42, 43, 43, 205);"));
    // A plain QWidget paints a style sheet background only with this attribute; without it the
    // dimming colour would not show.
    mask->setAttribute(Qt::WA_StyledBackground, true);
    mask->hide();

    // 4. Update worker.
    initUpdateWorker();

    // 5. Progress dialog of the update download.
    progressDialog = new ProgressDialog(q);
    progressDialog->setValueColor(QColor(255, 255, 255));
    progressDialog->setBackgroundColor(QColor(0x49, 0x49, 0x49));
    progressDialog->setForegroundColor(accentColor());
    progressDialog->showCloseBtn(true);
    // The download is stopped before the dialog closes. The worker is looked up at the moment of
    // the call, so the function also works when there is none.
    progressDialog->setCloseFunc([this] {
        if (updateWorker) {
            updateWorker->stopDownload();
        }
        progressDialog->close();
    });
    progressDialog->close();

    // 6. Panels.
    importWidget = new ImportWidget(q);
    QObject::connect(importWidget, &ImportWidget::menuExportFile, q, &MainWindow::onExpBtnClicked);
    previewWidget = new PreviewWidget(q);

    // 7. Editor area.
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(importWidget, 0);
    splitter = new QSplitter(q);
    splitter->setObjectName(QStringLiteral("mainSplitter"));
    splitter->addWidget(previewWidget);
    splitter->setContentsMargins(0, 0, 0, 0);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #1c1c1c; }"));
    splitter->setHandleWidth(1);
    splitter->setStretchFactor(0, 9);
    layout->addWidget(splitter, 0);
    settingWidget = new settingPage2::SettingWidget2(q);
    settingWidget->hide();
    layout->addWidget(settingWidget, 0);
    settingBar = new SettingBar(q);
    layout->addWidget(settingBar, 0);
    // The bar's sync runs the parameter sync dialog.
    ParamSyncDialog::registerInSettingBar();
    settingBar->showContent(false);

    // 8. Setting bar and pages.
    QObject::connect(settingBar, &SettingBar::s_showSetting, q, [this](eSettingType type) {
        // The page is chosen before it is made visible, so the former page does not flash up. With
        // eSettingNone the panel is hidden instead.
        settingWidget->showType(type);
        settingWidget->setVisible(type != eSettingNone);
    });
    QObject::connect(settingBar, &SettingBar::s_canSync, q, [this](bool can) {
        if (syncBtn) {
            syncBtn->setEnabled(can);
        }
    });
    q->m_ui->container->setLayout(layout);
    // Closing the page from inside also clears the bar's selection; otherwise the bar would still
    // mark a setting whose page is hidden, and leaving full screen, which reads that selection,
    // would bring the page back.
    QObject::connect(settingWidget, &settingPage2::SettingWidget2::s_close, q, [this] {
        settingWidget->hide();
        settingBar->setCurSel(eSettingNone);
    });

    // 9. Observers, in this order.
    DataManagerSubject::instance()->attach(importWidget);
    DataManagerSubject::instance()->attach(previewWidget);
    DataManagerSubject::instance()->attach(settingBar);

    // 10. Title and frames.
    VeSignaler* hub = VeSignaler::instance();
    DataManager* data = DataManager::instance();
    QObject::connect(
        hub, &VeSignaler::mediaEmpty, q,
        [this](bool) {
            q->setWindowTitle(VePublicFunc::isDremi360Project()
                    ? QStringLiteral("DREMI 360 Studio")
                    : velmor::VeLanguageManager::instance()->getValue(QStringLiteral("MainWindow_Title")));
        },
        Qt::QueuedConnection);
    // Queued connections copy their arguments into an event and need the types known to the
    // meta-object system. These registrations therefore come before the queued connections that
    // carry them.
    qRegisterMetaType<QSharedPointer<RenderJob>>("QSharedPointer<RenderJob>");
    qRegisterMetaType<RenderJob::JobType>("RenderJob::JobType");
    qRegisterMetaType<SourceInfo>("SourceInfo");
    QObject::connect(
        data, &DataManager::stitchFrameFinished, q, &MainWindow::onStitchFrameFinished, Qt::QueuedConnection);
    // Sets the first window title through the connection made above. As that one is queued, the
    // title changes once the event loop runs and replaces the placeholder from the form.
    emit hub->mediaEmpty(true);

    // 11. Window-wide requests.
    QObject::connect(hub, &VeSignaler::sig_mainwinow_loading, q, &MainWindow::onShowLoading, Qt::QueuedConnection);
    QObject::connect(hub, &VeSignaler::sig_mainwinow_progress, q, &MainWindow::onShowProgress, Qt::QueuedConnection);
    // Unlike its neighbours this connection is direct: the mask is already shown or hidden when
    // the emitting call returns. The slot runs in the emitter's thread, so the signal has to be
    // emitted from the GUI thread.
    QObject::connect(hub, &VeSignaler::sig_mainwinow_mask, q, &MainWindow::onShowMask, Qt::DirectConnection);
    QObject::connect(
        hub, &VeSignaler::sig_previewWidget_fullscreen, q, &MainWindow::onPreviewFullScreen, Qt::QueuedConnection);
    QObject::connect(hub, &VeSignaler::sig_iconStitchStart, q, &MainWindow::onIconStitchStart, Qt::QueuedConnection);
    QObject::connect(
        hub, &VeSignaler::sig_iconStitchFinished, q, &MainWindow::onIconStitchFinished, Qt::QueuedConnection);
    // A failed icon ends in the same slot as a finished one, so a way back that waits for the icon
    // is taken in both cases.
    QObject::connect(
        hub, &VeSignaler::sig_iconStitchFailed, q, &MainWindow::onIconStitchFinished, Qt::QueuedConnection);
    QObject::connect(hub, &VeSignaler::sig_canExit, q, &MainWindow::onCanExit, Qt::QueuedConnection);
    QObject::connect(hub, &VeSignaler::sig_stabEnhancing, q, &MainWindow::onStabEnhancing, Qt::QueuedConnection);
    QObject::connect(data, &DataManager::curJobTypeChange, q, &MainWindow::onCurJobTypeChange, Qt::QueuedConnection);
    QObject::connect(
        data, &DataManager::selectIndexChanged, q, &MainWindow::onSelectIndexChanged, Qt::QueuedConnection);

    // 12. The title bar's resizes set the drag area.
    q->m_ui->mainTitleBar->installEventFilter(q);
}

// ---------------------------------------------------------------------------
// Window

MainWindow::MainWindow(QWidget* parent)
    : velmor::DragMoveWidget(parent)
    , d(std::make_shared<MainWindowPrivate>(this))
    , m_ui(new Form)
{
    // The form comes first because init() uses its container and title bar. The menu and title bar
    // steps then fill the buttons and key maps that onLanguageChange() gives their texts at the
    // end of the constructor.
    m_ui->setupUi(this);
    setIgnoreMouseEvent(true);
    setStrechWidth(5);
    setStrechHeight(5);
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("mainwindow.qss")));
    d->init();
    d->initMenuBar();
    d->initTitleBar();
    setWindowFlags(Qt::FramelessWindowHint);

    // The native application menu's delegate (it finds no native menu here).
    QPointer<MainWindow> self(this);
    // The delegate is shared and can outlive this window, so the callback holds a guarded pointer
    // and does nothing once the window is gone. The destructor clears the callback as well.
    velmor::SingleDelegate::instance()
        ->getOrCreate<velmor::MacMenuDelegate>("velmor::MacMenuDelegate")
        ->setCallback([self] {
            if (self) {
                self->updateMacMenuText();
            }
        });

    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

// Takes the window apart from the outside in: first the shared objects that could still call it,
// then the signal connections, then the children whose closures use the private part, and the
// private part last. Moving d.reset() further up would leave those closures with a dangling
// pointer.
MainWindow::~MainWindow()
{
    // Empties the whole observer list, before the panels attached in init() are deleted, so no
    // notification can reach a dead panel.
    DataManagerSubject::instance()->clear();
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    if (auto delegate
        = velmor::SingleDelegate::instance()->getOrCreate<velmor::MacMenuDelegate>("velmor::MacMenuDelegate")) {
        delegate->setCallback(nullptr);
    }
    // No closure of this window may run while its children go: they hold
    // the private part.
    for (QObject* child : children()) {
        QObject::disconnect(child, nullptr, this, nullptr);
    }
    QObject::disconnect(VeSignaler::instance(), nullptr, this, nullptr);
    QObject::disconnect(DataManager::instance(), nullptr, this, nullptr);
    QObject::disconnect(HistoryManager::instance(), nullptr, this, nullptr);
    // Frees the holder of the pointers; the widgets themselves are children of the window and go
    // with it. The pointer is set to null because eventFilter() tests it.
    delete m_ui;
    m_ui = nullptr;
    // The children that hold closures over the private part go first.
    delete d->m_outputDialog;
    delete d->m_taskDialog;
    delete d->settingBar;
    delete d->settingWidget;
    d.reset();
}

void MainWindow::checkLUT()
{
    LutManager::startCheck();
}

// Builds one QShortcut per row, owned by the window, and connects it only if the configuration
// manager accepts the code. A refused row leaves a shortcut without an action.
void MainWindow::registerShortcut()
{
    struct Row {
        ShortCutFunctionCode code;
        std::function<void()> action;
    };
    // The editor's own commands; the panels register the keys of theirs
    // (the import list, the preview, the timeline).
    const Row rows[] = {
        { SHORTCUT_QUIT_APP, [this] { onProjectBtnClicked(); } },
        { SHORTCUT_HISTORY_BACKWARD, [] { HistoryManager::instance()->backward(); } },
        { SHORTCUT_HISTORY_FORWARD, [] { HistoryManager::instance()->forward(); } },
        { SHORTCUT_EXPORT_MEDIA,
            [this] {
                // A shortcut does not know the state of the button it stands for, so the check is
                // repeated here. Without it the key would open the export dialog during playback
                // or with nothing selected.
                if (d->expBtn && d->expBtn->isEnabled()) {
                    onExpBtnClicked();
                }
            } },
        { SHORTCUT_SYNC,
            [this] {
                if (d->syncBtn && d->syncBtn->isEnabled()) {
                    onSyncBtnClicked();
                }
            } },
        { SHORTCUT_PASTE_EDITITEM, [this] { pasteEditOptions(); } },
    };
    for (const Row& row : rows) {
        auto* shortcut = new CustomShortCut(this);
        // The application context lets the keys work while another window of the program has the
        // focus, not just this one.
        shortcut->setContext(Qt::ApplicationShortcut);
        if (ShortCutConfigManager::instance()->regeisterShortcut(row.code, shortcut)) {
            connect(shortcut, &QShortcut::activated, this, row.action);
        }
    }
}

void MainWindow::setForceClose(bool force)
{
    d->m_forceClose = force;
}

bool MainWindow::isForceClose() const
{
    return d->m_forceClose;
}

// Posts the page change instead of emitting it at once. While one request waits in the queue,
// further ones are dropped: two quick clicks on the way back give one emission, and if they ask
// for different pages, the first one counts.
void MainWindow::requestPage(EM_MAINUI_TYPE type)
{
    if (d->m_pageRequested) {
        return;
    }
    d->m_pageRequested = true;
    // Delivered by the hub, not by this window: the page switch may delete
    // the window inside the emission.
    QPointer<MainWindow> self(this);
    QMetaObject::invokeMethod(
        VeSignaler::instance(),
        [self, type] {
            if (!self) {
                return;
            }
            // The flag is cleared before the emission, since the window may be deleted inside it
            // and must not be touched afterwards. The hub is fetched anew for the same reason, and
            // nothing follows the emit.
            self->d->m_pageRequested = false;
            emit VeSignaler::instance()->sig_mainUi_change(type);
        },
        Qt::QueuedConnection);
}

// True from the request until its queued delivery starts, not for the rest of the window's life.
bool MainWindow::pageRequested() const
{
    return d->m_pageRequested;
}

void MainWindow::onMouseEvent(QMouseEvent* event)
{
    if (!event) {
        return;
    }
    // A press anywhere outside the preview hides the FOV display. The test goes through global
    // coordinates because the event's local position belongs to the window and not to the preview.
    if (event->type() == QEvent::MouseButtonPress && d->previewWidget) {
        const QPoint inPreview = d->previewWidget->mapFromGlobal(velmor::roundedGlobalPos(event));
        if (!d->previewWidget->rect().contains(inPreview)) {
            VePublicFunc::hideFov();
        }
    }
    velmor::DragMoveWidget::mouseEvent(event);
}

QRect MainWindow::getFovPanoPos() const
{
    return d->previewWidget ? d->previewWidget->getFovPanoPos() : QRect();
}

// ---------------------------------------------------------------------------
// Window-wide requests

namespace {

// The keys of the commands that open a dialog or start playback: while the
// editor loads, a key pressed meanwhile is kept and acted on once the load
// ends (a disabled shortcut would take its key and drop it).
const ShortCutFunctionCode kHeldKeys[] = { SHORTCUT_IMPORT_MEDIA, SHORTCUT_EXPORT_MEDIA, SHORTCUT_PLAY_PAUSE };

// Switches holding on or off for the listed keys. Dropping a press that is already held is a
// separate step, and has to happen before holding ends if the key is not to be acted on.
void holdKeys(bool held)
{
    if (ShortCutConfigManager* shortcuts = ShortCutConfigManager::instance()) {
        for (ShortCutFunctionCode code : kHeldKeys) {
            shortcuts->holdShortcut(code, held);
        }
    }
}

void dropHeldKeys(const char* why)
{
    if (ShortCutConfigManager* shortcuts = ShortCutConfigManager::instance()) {
        for (ShortCutFunctionCode code : kHeldKeys) {
            // The keys in the list are registered by different panels, so a code may have no
            // shortcut at this moment; it is skipped then.
            if (CustomShortCut* shortcut = shortcuts->registeredShortcut(code)) {
                shortcut->dropHeldPress(why);
            }
        }
    }
}

} // namespace

// Recomputes the hold from the flags instead of counting calls. If loading ends while a progress
// bar is still shown, the keys stay held until the progress ends too. Call it after changing
// either flag.
void MainWindow::updateHeldKeys()
{
    // A key kept for an editor being left would open its dialog over the
    // page switch: it goes with the editor.
    if (d->m_wayBackAsked || d->m_backToProjectPending || d->m_pageRequested) {
        dropHeldKeys("the editor is being left");
    }
    holdKeys(d->m_loadingShown || d->m_progressShown);
}

void MainWindow::onShowLoading(bool show)
{
    if (show) {
        d->loadingWidget->setCenterPoint(mapFromGlobal(d->previewWidget->getSceneCenterPoint()));
        d->loadingWidget->startLoading();
        d->previewWidget->setPlayBtnStatus(false);
    } else {
        d->loadingWidget->stopLoading();
        d->previewWidget->setPlayBtnStatus(true);
        // The end of a loading phase also opens the route back, like sig_canExit. It runs before
        // updateHeldKeys(), so a way back taken here has set its flags by then and the held
        // presses are dropped rather than carried out.
        openWayBack();
    }
    d->m_loadingShown = show;
    updateHeldKeys();
}

void MainWindow::onShowProgress(bool show, const QString& caption, int max)
{
    if (show) {
        d->loadingWidget->setCenterPoint(mapFromGlobal(d->previewWidget->getSceneCenterPoint()));
        d->loadingWidget->startProgress(caption, max);
    } else {
        d->loadingWidget->stopProgress();
        // The analysis may have run for minutes under its progress bar: a
        // key pressed then is not acted on long after, when it ends.
        dropHeldKeys("pressed during an analysis");
    }
    d->previewWidget->setPlayBtnStatus(!show);
    d->m_progressShown = show;
    updateHeldKeys();
}

void MainWindow::onShowMask(bool show, const QRect& hollowRect)
{
    if (show) {
        // The region is in the coordinates of the window. For a 1280 x 800 window and a hollow of
        // 200 x 50 at (100, 100), everything but that rectangle is dimmed; an invalid rectangle
        // leaves the whole window covered.
        QRegion region(QRect(0, 0, width(), height()));
        if (hollowRect.isValid()) {
            region -= QRegion(hollowRect);
        }
        d->mask->setMask(region);
        d->mask->raise();
    }
    d->mask->setVisible(show);
}

// The overlays lie outside any layout, so their size is set by hand here. The mask is raised after
// the loading widget and ends up above it. The parts are used unchecked, which relies on Qt
// holding back the resize event of a hidden window until it is shown.
void MainWindow::resizeEvent(QResizeEvent* event)
{
    d->loadingWidget->resize(event->size());
    d->loadingWidget->raise();
    d->mask->resize(event->size());
    d->mask->raise();
    d->previewWidget->mainWindowResized();
    velmor::DragMoveWidget::resizeEvent(event);
}

void MainWindow::onStitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!job) {
        return;
    }
    // Opening another item starts a fresh undo history. The uuid is remembered, so later frames of
    // the same item do not wipe the steps made since. This happens for any job type, before the
    // filter below.
    if (job->itemOpened && job->renderConfig.source_info.uuid != d->historyItem) {
        d->historyItem = job->renderConfig.source_info.uuid;
        HistoryManager::instance()->clear();
    }
    if (job->jobType != RenderJob::JOB_PREVIEW && job->jobType != RenderJob::JOB_REFRESH) {
        return;
    }
    setWindowTitle(QFileInfo(job->renderConfig.source_info.file_name).fileName());
    // Walks the setting types by number, so the enumerators from eSettingStab to eSettingInfo have
    // to stay contiguous. A type the frame's configuration does not support is disabled in the
    // bar.
    for (int type = eSettingStab; type <= eSettingInfo; ++type) {
        const auto setting = static_cast<eSettingType>(type);
        d->settingBar->setTypeEnable(setting, d->settingWidget->isValidate(setting, job->renderConfig));
    }
}

void MainWindow::onSelectIndexChanged(const QList<int>& selectIndexs)
{
    const bool any = !selectIndexs.isEmpty();
    d->expListBtn->setEnabled(any);
    d->expBtn->setEnabled(any);
    // With an empty selection the open setting is deselected before the bar's content is hidden,
    // so no page stays open for an item that is no longer selected.
    if (!any) {
        d->settingBar->setCurSel(eSettingNone);
    }
    d->settingBar->showContent(any);
}

void MainWindow::onCurJobTypeChange(RenderJob::JobType jobType)
{
    // The end of playback is what a pending way back waits for. The flag is cleared first so that
    // one stop gives one request, and the button states are left alone because the editor is going
    // away.
    if (jobType != RenderJob::JOB_PLAY && d->m_backToProjectPending) {
        d->m_backToProjectPending = false;
        requestPage(EM_MAINUI_PROJECT);
        return;
    }
    if (VeApplication::instance() && VeApplication::instance()->m_stabEnhancing) {
        return;
    }
    d->expListBtn->setEnabled(jobType != RenderJob::JOB_PLAY);
    d->expBtn->setEnabled(jobType != RenderJob::JOB_PLAY);
    if (jobType == RenderJob::JOB_PLAY) {
        d->syncBtn->setEnabled(false);
        return;
    }
    // The sync button is not simply switched on again after playback: the bar works through the
    // selection anew, and its s_canSync signal sets the button.
    d->settingBar->slot_selectIndexChanged(DataManager::instance()->getSelectedIndex());
}

void MainWindow::onStabEnhancing(bool enable)
{
    // Borrows the job type handling: the start is treated like playback, the end like a refresh.
    // The end can therefore also take a way back that is pending.
    onCurJobTypeChange(enable ? RenderJob::JOB_PLAY : RenderJob::JOB_REFRESH);
}

void MainWindow::onLeftBtnClicked()
{
    d->importWidget->setVisible(d->importWidget->isHidden());
}

void MainWindow::onSyncBtnClicked()
{
    RenderConfig current;
    if (DataManager::instance()->tryGetCurRenderConfig(current)) {
        // The item is remembered by uuid, not by index, because positions in the list can shift
        // before the paste. If there is no current configuration, the item remembered earlier
        // stays.
        d->m_syncSource = current.source_info.uuid;
    }
    d->settingBar->sync();
}

void MainWindow::pasteEditOptions()
{
    DataManager* data = DataManager::instance();
    const int source = d->m_syncSource.isEmpty() ? -1 : data->getRenderConfigIndexByUuid(d->m_syncSource);
    if (source < 0) {
        // Nothing synced yet (or its item is gone): the current item's
        // edit options, as the sync button gives them.
        if (d->syncBtn && d->syncBtn->isEnabled()) {
            onSyncBtnClicked();
        }
        return;
    }
    if (data->getCurJobType() == RenderJob::JOB_PLAY) {
        return;
    }
    const QList<int> selected = data->getSelectedIndex();
    // The selection has to hold at least one item besides the source. With source 2, the selection
    // {2} is refused and so is an empty one, while {2, 5} goes on to the mode check.
    const bool another = std::any_of(selected.begin(), selected.end(), [source](int i) { return i != source; });
    if (!another || !d->settingBar->isSameMode(selected, source)) {
        qInfo().noquote() << "editor: the selection cannot take the edit options of the item synced last";
        return;
    }
    d->settingBar->sync(source);
}

void MainWindow::onExpBtnClicked()
{
    if (!d->m_outputDialog) {
        qWarning() << "onExpBtnClicked"
                   << "m_outputDialog is nullptr";
        return;
    }
    FeedbackManager* usage = FeedbackManager::instance();
    // The usage timers change hands around the modal call: exec() returns when the dialog closes,
    // and only then does time count for the editor page again.
    usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, false);
    usage->setTimerStatusChange(FeedbackManager::EM_RENDER_PARAMETER_PAGE, true);
    d->m_outputDialog->exec();
    usage->setTimerStatusChange(FeedbackManager::EM_RENDER_PARAMETER_PAGE, false);
    usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
}

void MainWindow::onExpListBtnClicked()
{
    if (!d->m_taskDialog) {
        qWarning() << "onExpListBtnClicked"
                   << "m_taskDialog is nullptr";
        return;
    }
    FeedbackManager* usage = FeedbackManager::instance();
    usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, false);
    usage->setTimerStatusChange(FeedbackManager::EM_RENDER_TASK_PAGE, true);
    d->m_taskDialog->exec();
    usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
    usage->setTimerStatusChange(FeedbackManager::EM_RENDER_TASK_PAGE, false);
}

// The current step counts from zero and is -1 before the first one. With 3 steps, cur = 2 shows
// "3/3" with back enabled and forward disabled; cur = -1 shows "0/3" with only forward enabled.
// With no steps at all both buttons are off.
void MainWindow::onHistoryStepChange(int count, int cur)
{
    if (d->hisBackBtn) {
        d->hisBackBtn->setEnabled(cur >= 0);
    }
    if (d->hisForBtn) {
        d->hisForBtn->setEnabled(cur < count - 1);
    }
    if (d->hisLabel) {
        d->hisLabel->setText(QStringLiteral("%1/%2").arg(cur + 1).arg(count));
    }
}

void MainWindow::onPreviewFullScreen(bool fullScreen)
{
    if (DataManager::instance()->getRenderConfigCount() == 0) {
        return;
    }
    d->previewWidget->setPreviewFullScreen(fullScreen);
    d->importWidget->setVisible(!fullScreen);
    d->settingBar->setVisible(!fullScreen);
    if (fullScreen) {
        d->settingWidget->hide();
        m_ui->mainTitleBar->showFullScreenExtend();
    } else {
        // The settings page returns only if a setting is still selected in the bar, so full screen
        // does not open a page that was closed before.
        d->settingWidget->setVisible(d->settingBar->curSel() != eSettingNone);
        m_ui->mainTitleBar->exitFullScreenExtend();
    }
}

// ---------------------------------------------------------------------------
// Route back to the project page

void MainWindow::onProjectBtnClicked()
{
    // What was kept for the editor meanwhile is not acted on as it goes.
    dropHeldKeys("the editor is being left");
    if (!m_canExit) {
        // Not lost: taken once the media list is loaded (a slow read may be
        // setting up the preview still).
        if (!d->m_wayBackAsked) {
            qInfo().noquote() << "editor: the way back waits for the media list to be loaded";
        }
        d->m_wayBackAsked = true;
        return;
    }
    // Each call judges the situation afresh, so a flag left by an earlier click cannot block this
    // one. Tracking, playback or an icon in progress sets it again; if none applies, the page is
    // requested right away.
    d->m_backToProjectPending = false;
    if (d->previewWidget->isTracking()) {
        d->m_backToProjectPending = true;
        d->previewWidget->stopTracking();
    } else if (DataManager::instance()->getCurJobType() == RenderJob::JOB_PLAY) {
        d->m_backToProjectPending = true;
        // Stopping runs on a pool thread, so the click returns without waiting for it. The closure
        // captures nothing of the window, which may be gone before it finishes. The page is
        // requested later, when onCurJobTypeChange() sees a type other than JOB_PLAY.
        velmor::worksession::startOnPool({}, [] { DataManager::instance()->stopStitch(); });
    }
    if (d->m_iconStitching) {
        d->m_backToProjectPending = true;
        emit VeSignaler::instance()->sig_mainwinow_loading(true);
    }
    if (!d->m_backToProjectPending) {
        requestPage(EM_MAINUI_PROJECT);
    }
}

void MainWindow::onIconStitchStart(const SourceInfo&)
{
    // Only work started while the source at index 0 is current delays the way back.
    if (DataManager::instance()->getCurSourceInfoIndex() == 0) {
        d->m_iconStitching = true;
    }
}

void MainWindow::onIconStitchFinished(const SourceInfo&)
{
    d->m_iconStitching = false;
    if (d->m_backToProjectPending) {
        d->m_backToProjectPending = false;
        d->loadingWidget->stopLoading();
        requestPage(EM_MAINUI_PROJECT);
    }
}

void MainWindow::onCanExit()
{
    openWayBack();
}

// Reached from sig_canExit and from the end of loading, whichever comes first; later calls find
// nothing left to do unless a way back was asked for. m_canExit has to be set before
// onProjectBtnClicked() is called, or that method would just note the wish again.
void MainWindow::openWayBack()
{
    m_canExit = true;
    if (d->m_wayBackAsked) {
        d->m_wayBackAsked = false;
        qInfo().noquote() << "editor: the media list is loaded; the way back asked for meanwhile is taken";
        onProjectBtnClicked();
    }
}

bool MainWindow::wayBackAsked() const
{
    return d->m_wayBackAsked;
}

bool MainWindow::backToProjectPending() const
{
    return d->m_backToProjectPending;
}

bool MainWindow::iconStitching() const
{
    return d->m_iconStitching;
}

// A normal close is turned into the way back to the project page and the window stays open. It
// closes for real only after setForceClose(true), which the page switch has to call first.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!d->m_forceClose) {
        onProjectBtnClicked();
        event->ignore();
        return;
    }
    if (d->updateWorker) {
        // The worker is cut off before the panels are released, so its late results no longer
        // reach a window that is closing.
        QObject::disconnect(d->updateWorker.get(), nullptr, this, nullptr);
    }
    VeSignaler* hub = VeSignaler::instance();
    disconnect(hub, &VeSignaler::sig_mainwinow_mask, this, &MainWindow::onShowMask);
    disconnect(hub, &VeSignaler::sig_previewWidget_fullscreen, this, &MainWindow::onPreviewFullScreen);
    disconnect(hub, &VeSignaler::sig_iconStitchStart, this, &MainWindow::onIconStitchStart);
    disconnect(hub, &VeSignaler::sig_iconStitchFinished, this, &MainWindow::onIconStitchFinished);
    disconnect(DataManager::instance(), &DataManager::curJobTypeChange, this, &MainWindow::onCurJobTypeChange);
    d->importWidget->release();
    qDebug() << "closeEvent"
             << "MainWindow::closeEvent(QCloseEvent *event) m_forceClose"
             << "true";
    event->accept();
}

// ---------------------------------------------------------------------------
// Language

void MainWindow::onLanguageChange()
{
    // Runs at the end of construction and again on a language change. Menus and actions are looked
    // up through the key maps, so an entry registered there is translated without further code;
    // the quit entry is the exception and takes its text from getQuitString(). The remaining parts
    // are checked for null one by one.
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    for (auto it = d->m_menuKeys.cbegin(); it != d->m_menuKeys.cend(); ++it) {
        it.value()->setTitle(lang->getValue(it.key()));
    }
    for (auto it = d->m_actionKeys.cbegin(); it != d->m_actionKeys.cend(); ++it) {
        it.value()->setText(it.key() == QLatin1String("System_Menu_Quit_Application") ? VePublicFunc::getQuitString()
                                                                                      : lang->getValue(it.key()));
    }
    if (d->progressDialog) {
        d->progressDialog->setText(lang->getValue(QStringLiteral("MainWindow_Update_Downloading")), QString());
    }
    if (d->updateWorker) {
        d->updateWorker->setLanguage(MainWindowPrivate::getLanguage(lang->getCurLanguage()));
    }
    if (d->leftBtn) {
        d->leftBtn->setToolTip(lang->getValue(QStringLiteral("MainWindow_Menu_Left")));
    }
    if (d->expListBtn) {
        d->expListBtn->setToolTip(lang->getValue(QStringLiteral("MainWindow_Menu_ExpList")));
    }
    if (d->expBtn) {
        d->expBtn->setToolTip(lang->getValue(QStringLiteral("MainWindow_Menu_Exp")));
    }
    if (d->syncBtn) {
        d->syncBtn->setText(lang->getValue(QStringLiteral("Setting_Copy_Edits")));
    }
}

// ---------------------------------------------------------------------------
// Window events

bool MainWindow::eventFilter(QObject* obj, QEvent* event)
{
    if (m_ui && obj == m_ui->mainTitleBar && event->type() == QEvent::Resize) {
        // The drag area is kept in window coordinates, hence the mapping. A title bar at the top
        // of a 1280 wide window gives the rectangle (0, 0, 1280, 42).
        setTitleRect(QRect(m_ui->mainTitleBar->mapTo(this, QPoint(0, 0)), m_ui->mainTitleBar->size()));
    }
    return velmor::DragMoveWidget::eventFilter(obj, event);
}

void MainWindow::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

// A QWidget subclass does not draw its style sheet background by itself; without this primitive
// the rules for the window in mainwindow.qss would have no visible effect.
void MainWindow::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void MainWindow::showEvent(QShowEvent* event)
{
    setAttribute(Qt::WA_StaticContents);
    setAttribute(Qt::WA_Mapped);
    velmor::DragMoveWidget::showEvent(event);
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Acts on the return from the minimized state. The comparison is exact, so an old state
        // that combines minimized with another flag, such as maximized, goes straight to the base
        // class.
        if (!(windowState() & Qt::WindowMinimized) && change->oldState() == Qt::WindowMinimized) {
            setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
            // setWindowFlags() hides a widget, so it has to be shown again; without this the
            // restored window would vanish.
            show();
            setAttribute(Qt::WA_StaticContents);
            setAttribute(Qt::WA_Mapped);
            update();
            event->accept();
        }
    }
    velmor::DragMoveWidget::changeEvent(event);
}

void MainWindow::restore()
{
    m_ui->mainTitleBar->restore();
}

void MainWindow::showMax()
{
    m_ui->mainTitleBar->showMax();
}

// ---------------------------------------------------------------------------
// Parts

ImportWidget* MainWindow::importWidget() const
{
    return d->importWidget;
}
PreviewWidget* MainWindow::previewWidget() const
{
    return d->previewWidget;
}
settingPage2::SettingWidget2* MainWindow::settingWidget() const
{
    return d->settingWidget;
}
SettingBar* MainWindow::settingBar() const
{
    return d->settingBar;
}
QSplitter* MainWindow::splitter() const
{
    return d->splitter;
}
velmor::TitleBar* MainWindow::titleBar() const
{
    return m_ui->mainTitleBar;
}
MenuBar* MainWindow::menuStrip() const
{
    return m_ui->menuBar;
}
QMenuBar* MainWindow::menuBar() const
{
    return d->menuBarWidget;
}
LoadingWidget* MainWindow::loadingWidget() const
{
    return d->loadingWidget;
}
QWidget* MainWindow::maskWidget() const
{
    return d->mask;
}
ProgressDialog* MainWindow::progressDialog() const
{
    return d->progressDialog;
}
AboutDialog* MainWindow::aboutDialog() const
{
    return d->aboutDialog;
}
ShortcutDialog* MainWindow::shortcutDialog() const
{
    return d->shortcutDialog;
}
OutputSettingDialog* MainWindow::outputDialog() const
{
    return d->m_outputDialog;
}
RenderTaskDialog* MainWindow::taskDialog() const
{
    return d->m_taskDialog;
}
// Null when there is no worker. The private part keeps ownership, so callers must neither delete
// the pointer nor hold it beyond the window's life.
velmor::UpdateWorker* MainWindow::updateWorker() const
{
    return d->updateWorker.get();
}
// Searches the whole tree of children by object name, so renaming a button breaks its callers
// without a compile error: they get null.
QPushButton* MainWindow::button(const QString& objectName) const
{
    return findChild<QPushButton*>(objectName);
}
// Gives null for a key that was not registered, as does actionOfKey().
QMenu* MainWindow::menuOfKey(const QString& key) const
{
    return d->m_menuKeys.value(key, nullptr);
}
QAction* MainWindow::actionOfKey(const QString& key) const
{
    return d->m_actionKeys.value(key, nullptr);
}
bool MainWindow::autoCheckUpdate() const
{
    return d->m_autoCheckUpdate;
}
