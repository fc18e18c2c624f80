/*
 * Builds the preview panel and passes frames, user input and data-store signals between its
 * picture view, AI strip, tool bar, timeline and FOV page. Seeks from the keys and from timeline
 * moves go through executeSeek, which lets one request out at a time and remembers the newest one
 * behind it. The rendered frame comes back in stitchFrameFinished, which updates the child widgets
 * and then calls reopenSeek to send the waiting request. Edits of the trim range and projection
 * mode first push old and new values to the history, then store the changed fields. AI tracking
 * locks the tool bar, the timeline and some shortcuts in onAutoTrackingReady, and onTrackingEnded
 * releases them.
 */
#include "app/preview/previewwidget.h"

#include "app/preview/aitracking/aitrackingwidget.h"
#include "app/preview/openglwidget/previewopenglwidget.h"
#include "app/preview/previewtipswidget.h"
#include "app/preview/timeline/timelinewidget.h"
#include "app/preview/toolbar/previewtoolbar.h"
#include "app/preview/toolbar/previewtoolbar2.h"
#include "app/previewsetting/adjustment/panoramaadjustmentpage2.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/shortcut/shortcutconfig.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
QString tr_(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

// Returns a copy: a handler may change its fields freely, and nothing reaches the store until it
// is passed to itemedit::storeFields.
RenderConfig current()
{
    return DataManager::instance()->getCurRenderConfig();
}

void setHideFov(bool hide)
{
    if (VeApplication* app = VeApplication::instance()) {
        app->m_hideFov = hide;
    }
}

// Without an application object the page counts as hidden, so setOnKeyFrame will not open it.
bool hideFovSet()
{
    VeApplication* app = VeApplication::instance();
    return app ? app->m_hideFov : true;
}

bool isStereoKind(const SourceInfo& s)
{
    return s.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
}
} // namespace

// --------------------------------------------------------------- edit points

int nextEditPoint(const RenderConfig& c)
{
    // Stops are the trim start, the key frames and the trim end; -1 means there is none ahead. The
    // search relies on the key frames being in ascending order. With trim 10 to 100 and keys at 20
    // and 50, frame 20 finds key 0 as the last one at or before it and returns key 1, frame 50;
    // frame 60 has no key after it and returns 100.
    const int cur = c.cur_frm_idx, s = c.start_frm_idx, e = c.end_frm_idx;
    if (cur >= e) {
        return -1;
    }
    if (cur < s) {
        return s;
    }
    const auto& list = c.isEquiMode() ? c.keyframes_equi : c.keyframes;
    int lastAtOrBefore = -1;
    for (int i = int(list.size()) - 1; i >= 0; --i) {
        if (list[size_t(i)].frm_idx <= cur) {
            lastAtOrBefore = i;
            break;
        }
    }
    const int candidate = lastAtOrBefore + 1;
    if (candidate >= int(list.size())) {
        return e;
    }
    // A key frame beyond the trim end is cut back to the end, so the result never leaves the trim
    // range on that side.
    return std::min(list[size_t(candidate)].frm_idx, e);
}

int lastEditPoint(const RenderConfig& c)
{
    // The mirror of nextEditPoint, with the same need for ascending key frames. With trim 10 to
    // 100 and keys at 20 and 50, frame 50 returns 20, frame 20 returns the start 10, and frame 60
    // returns 50. At or before the start the answer is -1, and past the end it is the end itself.
    const int cur = c.cur_frm_idx, s = c.start_frm_idx, e = c.end_frm_idx;
    if (cur <= s) {
        return -1;
    }
    if (cur > e) {
        return e;
    }
    const auto& list = c.isEquiMode() ? c.keyframes_equi : c.keyframes;
    if (list.empty()) {
        return s;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        // The first key at or after the current frame is found, so the one just before it in the
        // list is the nearest key strictly behind.
        if (list[i].frm_idx >= cur) {
            if (i == 0) {
                return s;
            }
            const int before = list[i - 1].frm_idx;
            // A key trimmed away is no stop; the trim start takes its place.
            return before < s || before > e ? s : before;
        }
    }
    // All keys lie behind the current frame here. The last one may still be before the trim start,
    // hence the maximum.
    return std::max(s, list.back().frm_idx);
}

// ------------------------------------------------------------------ private

class PreviewWidgetPrivate {
public:
    explicit PreviewWidgetPrivate(PreviewWidget* panel)
        : q(panel)
    {
    }
    void buildForm();
    void init();
    void registerShortcut(QWidget* panel);
    void executeSeek(bool sync, int frame);
    void reopenSeek(bool finishedSync);
    void showCurIndex(int frame);
    void updateData(QSharedPointer<RenderJob> job);
    void deleteStageRule();
    void jumpFrameIndex(int delta);
    void step(int delta, bool hideFov, bool deleteStage);
    void sendMask();
    void placeTip();
    void placeFovPage();
    void modeButtonToggled(QRadioButton* button, QLabel* label, int mode, bool checked);

    PreviewWidget* q = nullptr;
    // Created by registerShortcut. Holds the flags that decide whether the play and full-screen
    // keys act, and the last frame index that jumpFrameIndex clamps to.
    PreviewShortcutEncapsulation* shortcutState = nullptr;
    PreviewTipsWidget* tipsWidget = nullptr;
    QTimer tipsTimer;
    // Belongs to the waiting seek while there is one, otherwise to the seek last sent or finished.
    bool pendingSeekSync = true;
    // The frame to seek to once the gate reopens; -1 when nothing waits. Only the newest request
    // is held.
    int pendingSeekFrame = -1;
    // The seek gate: false from the moment executeSeek sends a request until reopenSeek runs.
    bool seekIdle = true;
    PanoramaAdjustmentPage2* fovPage = nullptr;

    QWidget* container = nullptr;
    QWidget* topToolBar = nullptr;
    QWidget* topToolBack = nullptr;
    QRadioButton* rdEqui = nullptr;
    QRadioButton* rdReframe = nullptr;
    QLabel* labelEqui = nullptr;
    QLabel* labelReframe = nullptr;
    QWidget* openglBack = nullptr;
    PreviewOpenglWidget* gl = nullptr;
    AITrackingWidget* strip = nullptr;
    PreviewToolBar* toolBar = nullptr;
    QWidget* timeLineWidgetContainer = nullptr;
    TimelineWidget* timeline = nullptr;
    QWidget* blankBar = nullptr;
};

// Creates the widgets and their layout only; signals are connected later in init. From top to
// bottom the rows are the mode buttons, the picture, the AI strip, the tool bar, the timeline and
// the blank bar. child() finds widgets by the object names set here, so renaming one breaks its
// lookups.
void PreviewWidgetPrivate::buildForm()
{
    q->setObjectName("PreviewWidget");
    q->resize(800, 696);
    q->setFocusPolicy(Qt::StrongFocus);
    q->setWindowTitle("Form");
    auto* outer = new QVBoxLayout(q);
    outer->setObjectName("verticalLayout");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    container = new QWidget(q);
    container->setObjectName("container");
    outer->addWidget(container);
    auto* v = new QVBoxLayout(container);
    v->setObjectName("verticalLayout_2");
    v->setSpacing(2);
    v->setContentsMargins(0, 0, 0, 0);

    topToolBar = new QWidget(container);
    topToolBar->setObjectName("topToolBar");
    topToolBar->setFixedHeight(78);
    auto* top = new QHBoxLayout(topToolBar);
    top->setObjectName("horizontalLayout");
    top->setContentsMargins(0, 11, 0, 0);
    topToolBack = new QWidget(topToolBar);
    topToolBack->setObjectName("topToolBack");
    topToolBack->setFixedSize(240, 32);
    auto* modes = new QHBoxLayout(topToolBack);
    modes->setObjectName("horizontalLayout_3");
    modes->setSpacing(0);
    modes->setContentsMargins(0, 0, 0, 0);
    // The caption is a separate label laid over the button, not the button's own text, which is
    // why modeButtonToggled has to restyle it by hand.
    auto makeMode = [&](QRadioButton*& button, QLabel*& label, const char* name, const char* labelName) {
        button = new QRadioButton(topToolBack);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(120, 32);
        label = new QLabel(button);
        label->setObjectName(QString::fromLatin1(labelName));
        label->setGeometry(0, 0, 119, 31);
        label->setAlignment(Qt::AlignCenter);
        modes->addWidget(button);
    };
    makeMode(rdEqui, labelEqui, "rdEqui", "labelEqui");
    makeMode(rdReframe, labelReframe, "rdReframe", "labelReframe");
    top->addWidget(topToolBack, 0, Qt::AlignVCenter);
    v->addWidget(topToolBar);

    openglBack = new QWidget(container);
    openglBack->setObjectName("openglBack");
    auto* gv = new QVBoxLayout(openglBack);
    gv->setObjectName("verticalLayout_3");
    gv->setSpacing(0);
    gv->setContentsMargins(2, 2, 2, 2);
    gl = new PreviewOpenglWidget(openglBack);
    gl->setObjectName("openglWidget");
    gv->addWidget(gl);
    // The stretch of 1 gives this row the spare height; the other rows have fixed heights.
    v->addWidget(openglBack, 1);

    strip = new AITrackingWidget(container);
    strip->setObjectName("aiTrackToolBar");
    strip->setMinimumHeight(0);
    strip->setMaximumHeight(QWIDGETSIZE_MAX);
    strip->setFixedHeight(78);
    v->addWidget(strip);
    toolBar = new PreviewToolBar(container);
    toolBar->setObjectName("previewToolBar");
    toolBar->setFixedHeight(48);
    v->addWidget(toolBar);
    timeLineWidgetContainer = new QWidget(container);
    timeLineWidgetContainer->setObjectName("timeLineWidgetContainer");
    timeLineWidgetContainer->setFixedHeight(129);
    auto* th = new QHBoxLayout(timeLineWidgetContainer);
    th->setObjectName("horizontalLayout_2");
    th->setSpacing(0);
    th->setContentsMargins(0, 0, 0, 0);
    timeline = new TimelineWidget(timeLineWidgetContainer);
    timeline->setObjectName("timeLineWidget");
    th->addWidget(timeline);
    v->addWidget(timeLineWidgetContainer);
    blankBar = new QWidget(container);
    blankBar->setObjectName("blankBar");
    blankBar->setFixedHeight(20);
    v->addWidget(blankBar);
}

// A switch between the two buttons calls this twice, once for the button going off and once for
// the one going on; only the latter requests a mode. It also runs when stitchFrameFinished checks
// a button to match a frame.
void PreviewWidgetPrivate::modeButtonToggled(QRadioButton*, QLabel* label, int mode, bool checked)
{
    if (checked) {
        q->onRenderModeChanged(mode);
    }
    label->setProperty("type", checked ? QStringLiteral("checked") : QString());
    // Qt does not reapply a style sheet when a dynamic property changes, so the label is
    // unpolished and polished again for rules that select on "type" to take effect.
    label->style()->unpolish(label);
    label->style()->polish(label);
    label->update();
}

// Needs the widgets from buildForm. Connects them, creates the tip bar and the FOV page, and
// leaves the panel in its bare state until a frame arrives.
void PreviewWidgetPrivate::init()
{
    // Types carried by a queued signal must be known to Qt's meta-type system.
    qRegisterMetaType<EM_TIMELINE_RULING_TYPE>("EM_TIMELINE_RULING_TYPE");
    qRegisterMetaType<TimeLine_BaseData>("TimeLine_BaseData");
    qRegisterMetaType<Timeline_SelectedArea>("Timeline_SelectedArea");
    gl->setBackgroundColor(VePublicFunc::isQuindleProject() ? QColor(38, 39, 39) : QColor(18, 18, 18));
    strip->hideAll();
    DataManager* dm = DataManager::instance();
    VeSignaler* sig = VeSignaler::instance();
    QObject::connect(strip, &AITrackingWidget::manualClearTrackArea, gl, &PreviewOpenglWidget::manualClearTrackArea);
    QObject::connect(strip, &AITrackingWidget::manualStartTrack, gl, &PreviewOpenglWidget::manualStartAITracking);
    QObject::connect(strip, &AITrackingWidget::manualStopAITrack, q, &PreviewWidget::onManualStopTracking);
    QObject::connect(gl, &PreviewOpenglWidget::manualSelectTrack, strip, &AITrackingWidget::manualAIStartTrack);
    QObject::connect(strip, &AITrackingWidget::manualDeteAITrack, q, &PreviewWidget::onManualDeteAITrack);
    // Queued, so these handlers run from the panel's own event loop after the emitter has moved
    // on, even when the signal comes from a worker thread.
    QObject::connect(dm, &DataManager::readerFinished, q, &PreviewWidget::onReaderFinished, Qt::QueuedConnection);
    QObject::connect(dm, &DataManager::startTracking, q, &PreviewWidget::onStartTracking, Qt::QueuedConnection);
    QObject::connect(dm, &DataManager::trackingEnded, q, &PreviewWidget::onTrackingEnded, Qt::QueuedConnection);
    QObject::connect(dm, &DataManager::selectIndexChanged, q, &PreviewWidget::onSelectIndexChanged,
        Qt::QueuedConnection);
    TimelineWidget* tl = timeline;
    // The panel is the context object, so the connection ends with it and the captured timeline
    // pointer is not used afterwards.
    QObject::connect(toolBar, &PreviewToolBar::addKeyPoint, q, [tl](int index) { tl->addKeyPoint(index); });
    QObject::connect(toolBar, &PreviewToolBar::autoTrackingReady, q, &PreviewWidget::onAutoTrackingReady);
    QObject::connect(toolBar, &PreviewToolBar::showInformation, gl, &PreviewOpenglWidget::showInformation);
    QObject::connect(toolBar, &PreviewToolBar::showConfirmation, gl, &PreviewOpenglWidget::showConfirmation);
    QObject::connect(toolBar, &PreviewToolBar::deleteKeyPoint, q, &PreviewWidget::onDeleteKeyPoint);
    QObject::connect(toolBar, &PreviewToolBar::popFov, q, &PreviewWidget::onPopFov);
    QObject::connect(toolBar, &PreviewToolBar::resetBtnClicked, q, &PreviewWidget::onResetBtnClicked);
    QObject::connect(tl, &TimelineWidget::showInformation, gl, &PreviewOpenglWidget::showInformation);
    QObject::connect(tl, &TimelineWidget::indexChanged, q, &PreviewWidget::onIndexChanged);
    QObject::connect(tl, &TimelineWidget::moveFinished, q, &PreviewWidget::onMoveFinished);
    QObject::connect(tl, &TimelineWidget::startPreview, q, &PreviewWidget::onStartPreview);
    QObject::connect(tl, &TimelineWidget::activeKeyPoint, q, &PreviewWidget::onActiveKeyPoint);
    QObject::connect(tl, &TimelineWidget::selectedAreaChange, q, &PreviewWidget::onSelectedAreaChange);
    QObject::connect(tl, &TimelineWidget::keyPointChange, q, &PreviewWidget::keyPointChange);
    QObject::connect(tl, &TimelineWidget::selectTrackBarIndex, q, &PreviewWidget::onSelectTrackBarIndex);
    QObject::connect(tl, &TimelineWidget::manualDeteAITrack, q, &PreviewWidget::onManualDeteAITrack);
    QObject::connect(tl, &TimelineWidget::enableManualStop, q, &PreviewWidget::onEnableManualStop);
    QObject::connect(sig, &VeSignaler::sig_showInformation, q, &PreviewWidget::onShowTipsWidget);
    // Losing the current source ends the tracking stage too, whether or not one was entered.
    QObject::connect(sig, &VeSignaler::sig_deleteCurSource, q, [this] { q->onTrackingEnded(); });
    QObject::connect(
        sig, &VeSignaler::sig_activeSource, q,
        [this](int index) {
            // Compared before the strip takes the new index; after setCurSourceIndex a change of
            // source could no longer be told.
            if (index != strip->curSourceIndex()) {
                deleteStageRule();
            }
            strip->setCurSourceIndex(index);
        },
        Qt::QueuedConnection);
    QObject::connect(rdReframe, &QRadioButton::toggled, q,
        [this](bool checked) { modeButtonToggled(rdReframe, labelReframe, 1, checked); });
    QObject::connect(
        rdEqui, &QRadioButton::toggled, q, [this](bool checked) { modeButtonToggled(rdEqui, labelEqui, 0, checked); });

    tipsWidget = new PreviewTipsWidget(q);
    tipsWidget->setTips("Preview_DNG_Tips");
    tipsWidget->hide();
    // A tip stays for five seconds; each start() in onShowTipsWidget begins the count anew.
    tipsTimer.setSingleShot(true);
    tipsTimer.setInterval(5000);
    QObject::connect(&tipsTimer, &QTimer::timeout, q, [this] { tipsWidget->hide(); });

    // Nothing below the picture is shown before there is something to control. The first frame
    // brings back the tool bar and mode buttons in stitchFrameFinished, and the timeline or blank
    // bar in updateData.
    toolBar->hide();
    strip->hideAll();
    timeLineWidgetContainer->hide();
    blankBar->hide();
    topToolBack->hide();

    fovPage = new PanoramaAdjustmentPage2(q);
    fovPage->hide();
    QObject::connect(fovPage, &PanoramaAdjustmentPage2::deleteKeyPoint, q, &PreviewWidget::onDeleteKeyPoint);
    QObject::connect(sig, &VeSignaler::sig_hideFov, q, &PreviewWidget::onHideFov);
    // Lets eventFilter see the page's resizes and move it back into place.
    fovPage->installEventFilter(q);
}

// Creates the shared shortcut state, then one shortcut per table row. The state must exist before
// a frame or key is handled, as most handlers read it without a null check.
void PreviewWidgetPrivate::registerShortcut(QWidget* panel)
{
    shortcutState = new PreviewShortcutEncapsulation(panel);
    struct Row {
        ShortCutFunctionCode code;
        void (PreviewWidget::*handler)();
    };
    const Row rows[] = {
        { SHORTCUT_SCREEN, &PreviewWidget::onPreviewFullScreen },
        { SHORTCUT_SCREEN_QUIT, &PreviewWidget::onExitPreviewFullScreen },
        { SHORTCUT_PLAY_PAUSE, &PreviewWidget::onPlayOrPause },
        { SHORTCUT_BACKWARD, &PreviewWidget::onLastTenFramesIndex },
        { SHORTCUT_FORWARD, &PreviewWidget::onNextTenFramesIndex },
        { SHORTCUT_LOCATE_BEGIN, &PreviewWidget::onLocateFirstFrame },
        { SHORTCUT_LOCATE_END, &PreviewWidget::onLocateLastFrame },
    };
    for (const Row& row : rows) {
        auto* shortcut = new CustomShortCut(panel);
        // The player's keys act while the editor is the window in use. Qt
        // lets an application-wide shortcut through a modal dialog while a
        // pop-up of it is up: "Esc" would then be taken from a file dialog's
        // completion list, which could then never be closed by the keys.
        shortcut->setContext(Qt::WindowShortcut);
        // Holding the key down would otherwise switch between play and pause over and over.
        if (row.code == SHORTCUT_PLAY_PAUSE) {
            shortcut->setAutoRepeat(false);
        }
        // A shortcut the manager does not accept stays unconnected and does nothing; the panel
        // still owns it.
        if (ShortCutConfigManager::instance()->regeisterShortcut(row.code, shortcut)) {
            QObject::connect(shortcut, &QShortcut::activated, q, row.handler);
        }
    }
}

// Sends a seek, or parks it while another is out. If frames 10, 11 and 12 are asked for in quick
// succession, 10 goes out, 11 is parked and then overwritten by 12, and reopenSeek sends 12. Frame
// 11 is skipped, so a fast drag does not build up a queue.
void PreviewWidgetPrivate::executeSeek(bool sync, int frame)
{
    if (!seekIdle) {
        pendingSeekSync = sync;
        pendingSeekFrame = frame;
        return;
    }
    // Closed before the work is handed to the pool, so a request arriving meanwhile is parked.
    seekIdle = false;
    pendingSeekSync = sync;
    pendingSeekFrame = -1;
    // The panel may be destroyed while the job is running. The worker only carries this guarded
    // pointer along; it is tested and used in the call posted back to the application's thread.
    QPointer<PreviewWidget> panel(q);
    velmor::worksession::startOnPool({}, [panel, frame, sync] {
        DataManager* dm = DataManager::instance();
        // A request the store refuses sends no frame: the gate reopens here
        // instead of waiting for a frame that never comes.
        const bool accepted = dm->canStartPreview(dm->getCurSourceInfoIndex());
        dm->startPreviewAt(frame, sync);
        if (!accepted) {
            QMetaObject::invokeMethod(
                qApp,
                [panel] {
                    if (panel) {
                        panel->d->reopenSeek(false);
                    }
                },
                Qt::QueuedConnection);
        }
    });
}

// Ends one seek and starts the waiting one, if any. Called at the end of stitchFrameFinished, and
// by executeSeek's posted call when the store refused the request.
void PreviewWidgetPrivate::reopenSeek(bool finishedSync)
{
    seekIdle = true;
    if (pendingSeekFrame != -1) {
        const int frame = pendingSeekFrame;
        const bool sync = pendingSeekSync;
        if (sync) {
            emit VeSignaler::instance()->sig_mainwinow_loading(true);
        }
        // The gate is open at this point, so this call sends the request at once, closes the gate
        // again and resets the waiting frame to -1.
        executeSeek(sync, frame);
        pendingSeekSync = sync;
        return;
    }
    pendingSeekSync = finishedSync;
}

void PreviewWidgetPrivate::showCurIndex(int frame)
{
    // Checked first because current() below needs a configuration to read.
    if (DataManager::instance()->getRenderConfigCount() == 0) {
        qWarning() << "showCurIndex"
                   << "renderConfig count is empty";
        return;
    }
    if (current().source_info.media_type != SourceInfo::MEDIA_TYPE_NONE) {
        toolBar->showCurIndex(frame);
    }
}

void PreviewWidgetPrivate::deleteStageRule()
{
    // isVisibleTo asks whether the strip would show if the panel did, so the rule also works while
    // the panel itself is hidden.
    if (strip->isVisibleTo(q) && strip->isDeleteStage()) {
        strip->hideAll();
    }
}

// Brings the timeline, the shortcut limits and the lower rows in line with the configuration the
// frame was rendered with, not with the store's present one.
void PreviewWidgetPrivate::updateData(QSharedPointer<RenderJob> job)
{
    const RenderConfig& c = job->renderConfig;
    const SourceInfo& s = c.source_info;
    TimeLine_BaseData base;
    // Frame indices start at zero: a clip of 300 frames ends at 299.
    base.lastFrameIndex = s.frame_count - 1;
    base.frameRate = float(c.fps);
    // Ruling type and total width are the timeline's own; they are read back so that setting the
    // base data keeps them.
    base.rulingType = timeline->getRulingType();
    base.totalWidth = timeline->getTotalWidth();
    timeline->setBaseData(base);
    shortcutState->lastFrameIndex = s.frame_count - 1;
    Timeline_SelectedArea area;
    area.startFrame = c.start_frm_idx;
    area.endFrame = c.end_frm_idx;
    timeline->setSelctedArea(area);
    // Played frames stop here, so the key points, track bar and row visibility are not rebuilt for
    // each of them.
    if (job->jobType == RenderJob::JOB_PLAY) {
        deleteStageRule();
        return;
    }
    const int index = s.source_index;
    timeline->ensureRectangleBar(index);
    timeline->syncKeyPoints(index);
    if (c.isEquiMode()) {
        timeline->enableRectangleBar(index, false, false);
    } else {
        timeline->enableRectangleBar(index, !s.isSingleMedia() || c.use_key_frames, true);
    }
    // Frames keep arriving in full screen, so both rows must be held hidden here. Otherwise
    // exactly one is shown: the timeline for a video, the blank bar for anything else.
    if (shortcutState->isFullScreen) {
        changeVisible(timeLineWidgetContainer, false);
        changeVisible(blankBar, false);
    } else {
        changeVisible(timeLineWidgetContainer, s.isVideo());
        changeVisible(blankBar, !s.isVideo());
    }
}

// Moves by a number of frames relative to the current one. During playback it stops the playback
// instead and does not move, so a second key press is needed to step.
void PreviewWidgetPrivate::jumpFrameIndex(int delta)
{
    if (DataManager::instance()->getCurJobType() == RenderJob::JOB_PLAY) {
        velmor::worksession::startOnPool({}, [] { DataManager::instance()->stopStitch(); });
        DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
        return;
    }
    // Summed in 64 bits so that a large delta cannot overflow, then clamped to the whole clip, not
    // to the trim range. With last index 299, frame 295 plus 10 gives 305 and lands on 299; frame
    // 5 minus 10 lands on 0.
    qint64 target = qint64(current().cur_frm_idx) + delta;
    target = std::max<qint64>(0, std::min<qint64>(target, shortcutState->lastFrameIndex));
    executeSeek(true, int(target));
    // The shown index changes at once, without waiting for the rendered frame.
    showCurIndex(int(target));
}

void PreviewWidgetPrivate::step(int delta, bool hideFov, bool deleteStage)
{
    if (hideFov) {
        VePublicFunc::hideFov();
    }
    jumpFrameIndex(delta);
    if (deleteStage) {
        deleteStageRule();
    }
}

void PreviewWidgetPrivate::sendMask()
{
    // The editor's window when this preview is in it; mapTo() walks the
    // parents up to its target and past the top when the target is none of
    // them (the editor being replaced, a preview of another window).
    QWidget* main = VeApplication::instance() ? VeApplication::instance()->getMainWindow() : nullptr;
    QWidget* host = main && main->isAncestorOf(openglBack) && main->isAncestorOf(toolBar) ? main : q->window();
    const QPoint topLeft = openglBack->mapTo(host, QPoint(0, 0));
    // One pixel above the tool bar, so the mask covers the picture and the AI strip below it but
    // leaves the bar free.
    const int bottom = toolBar->mapTo(host, QPoint(0, 0)).y() - 1;
    // A QRect built from two corners includes both of them, hence the -1: from x 100 with a width
    // of 800 the right edge is 899.
    emit VeSignaler::instance()->sig_mainwinow_mask(
        true, QRect(topLeft, QPoint(topLeft.x() + openglBack->width() - 1, bottom)));
}

// Uses the tip's present width, so it has to run after the text was set. A tip of 500 over a view
// of 800 starts at x 150.
void PreviewWidgetPrivate::placeTip()
{
    const QPoint glTop = gl->mapTo(q, QPoint(0, 0));
    tipsWidget->move((gl->width() - tipsWidget->width()) / 2, glTop.y() + 16);
}

// Works in global coordinates: centred on the panel, with the page's bottom 8 pixels above the
// tool bar. With the bar at (100, 700), a panel 800 wide and a page of 400 by 200, the page goes
// to (300, 492).
void PreviewWidgetPrivate::placeFovPage()
{
    const QPoint barTop = toolBar->mapToGlobal(QPoint(0, 0));
    fovPage->move(barTop.x() + (q->width() - fovPage->width()) / 2, barTop.y() - fovPage->height() - 8);
}

// -------------------------------------------------------------------- panel

PreviewWidget::PreviewWidget(QWidget* parent)
    : DataManagerObserver(parent)
    , d(std::make_shared<PreviewWidgetPrivate>(this))
{
    // The order matters: init connects the widgets buildForm made, and onLanguageChange writes to
    // the labels.
    d->buildForm();
    d->init();
    d->registerShortcut(this);
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(
        VePublicFunc::isQuindleProject() ? "previewwidget_quindle.qss" : "previewwidget_orvane.qss"));
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

PreviewWidget::~PreviewWidget()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    if (d->tipsTimer.isActive()) {
        d->tipsTimer.stop();
    }
}

PreviewOpenglWidget* PreviewWidget::glView() const { return d->gl; }
PreviewToolBar* PreviewWidget::toolBar() const { return d->toolBar; }
AITrackingWidget* PreviewWidget::aiStrip() const { return d->strip; }
TimelineWidget* PreviewWidget::timeline() const { return d->timeline; }
PreviewTipsWidget* PreviewWidget::tipsWidget() const { return d->tipsWidget; }
PanoramaAdjustmentPage2* PreviewWidget::fovPage() const { return d->fovPage; }
PreviewShortcutEncapsulation* PreviewWidget::shortcutState() const { return d->shortcutState; }
bool PreviewWidget::seekIdle() const { return d->seekIdle; }
int PreviewWidget::pendingSeekFrame() const { return d->pendingSeekFrame; }
QWidget* PreviewWidget::child(const char* objectName) const
{
    return findChild<QWidget*>(QString::fromLatin1(objectName));
}

void PreviewWidget::setPlayBtnStatus(bool enable)
{
    if (!enable) {
        d->shortcutState->canPlay = false;
    } else if (d->pendingSeekFrame != -1 && d->pendingSeekSync) {
        d->shortcutState->canPlay = true;
    }
}

QPoint PreviewWidget::getSceneCenterPoint() const
{
    return d->gl->mapToGlobal(QPoint((d->gl->width() - 1) / 2, (d->gl->height() - 1) / 2));
}

bool PreviewWidget::canPreviewFullScreen() const
{
    return d->shortcutState->canFullScreen;
}

bool PreviewWidget::isTracking() const
{
    return d->gl->isTracking();
}

void PreviewWidget::stopTracking()
{
    d->strip->stopAITrack();
}

void PreviewWidget::mainWindowResized()
{
    d->gl->mainWindowResized();
}

// An empty rectangle stands for a page that is not shown.
QRect PreviewWidget::getFovPanoPos() const
{
    return d->fovPage->isVisible() ? d->fovPage->geometry() : QRect();
}

void PreviewWidget::popFovPano()
{
    // Toggles the page without touching the application's hide flag, unlike onPopFov, which
    // records that the user closed it.
    if (d->fovPage->isVisible()) {
        d->fovPage->hide();
    } else {
        d->placeFovPage();
        d->fovPage->show();
        d->fovPage->raise();
    }
}

void PreviewWidget::moveFovPano()
{
    d->placeFovPage();
}

// Opens the FOV page on a key frame and closes it off one. It stays closed during playback and
// while the hide flag is set. Where the page is not allowed nothing is done here, as
// stitchFrameFinished has already hidden it.
void PreviewWidget::setOnKeyFrame(bool onKeyFrame)
{
    if (!fovAllowed) {
        return;
    }
    if (!onKeyFrame || DataManager::instance()->getCurJobType() == RenderJob::JOB_PLAY || hideFovSet()) {
        if (d->fovPage->isVisible()) {
            d->fovPage->hide();
        }
        return;
    }
    if (!d->fovPage->isVisible()) {
        d->placeFovPage();
        d->fovPage->show();
        d->fovPage->raise();
    }
}

void PreviewWidget::timelineScroll(int delta) { d->timeline->timelineScroll(delta); }
void PreviewWidget::timelineZoomIn() { d->timeline->timelineZoomIn(); }
void PreviewWidget::timelineZoomOut() { d->timeline->timelineZoomOut(); }

int PreviewWidget::getNextEditPoint() const
{
    return nextEditPoint(current());
}

int PreviewWidget::getLastEditPoint() const
{
    return lastEditPoint(current());
}

// ----------------------------------------------------------- frame routing

void PreviewWidget::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    // Takes each finished render job and spreads it over the panel. Frames that arrive during a
    // page switch are dropped.
    if (!job || (VeApplication::instance() && VeApplication::instance()->m_pageSwitching)) {
        return;
    }
    if (job->jobType == RenderJob::JOB_UNUSED || job->jobType == RenderJob::JOB_EXPORT) {
        return;
    }
    // Marks the end of playback and carries no picture to show; the job type goes back to preview.
    if (job->jobType == RenderJob::JOB_END) {
        DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
        return;
    }
    const RenderConfig& c = job->renderConfig;
    const SourceInfo& s = c.source_info;
    // Whether the source is VR180 is settled when an item is opened and kept, so that
    // onLanguageChange can pick the same caption later.
    if (job->itemOpened) {
        isVR180 = VePublicFunc::isVr180(s);
        d->labelEqui->setText(tr_(isVR180 ? "PreviewSetting_VR180" : "PreviewSetting_Default"));
    }
    const bool stereo = isStereoKind(s);
    changeVisible(d->topToolBack, !stereo);
    const bool single = s.isSingleMedia();
    // A source that is neither stereo nor single may use the page in both modes, a single one only
    // when reframed, and a stereo one that is not single never.
    fovAllowed = (!stereo && !single) || (single && !c.isEquiMode());
    if (!fovAllowed) {
        d->fovPage->hide();
    }
    // A played frame that arrives after playback has stopped is a straggler: without the seek mark
    // it does not move the timeline cursor or the shown index.
    if (job->jobType == RenderJob::JOB_PLAY && DataManager::instance()->getCurJobType() == RenderJob::JOB_PREVIEW) {
        job->seek = false;
    }
    // Checking a button may fire modeButtonToggled and through it onRenderModeChanged, which
    // returns without an edit when the stored mode already matches. Other projections leave the
    // buttons as they are.
    if (c.proj_mode == RenderConfig::PROJECTION_PLANAR || c.proj_mode == RenderConfig::PROJECTION_CYLINDRICAL) {
        d->rdReframe->setChecked(true);
    } else if (c.proj_mode == RenderConfig::PROJECTION_EQUIRECTANGULAR) {
        d->rdEqui->setChecked(true);
    }
    if (d->toolBar->isHidden() && !d->shortcutState->isFullScreen) {
        d->toolBar->show();
    }
    // Done before the children get the frame, so the timeline already knows this clip's length and
    // trim range.
    d->updateData(job);
    if (c.isEquiMode()) {
        d->strip->hideAll();
    }
    d->gl->stitchFrameFinished(job);
    d->toolBar->stitchFrameFinished(job);
    d->timeline->stitchFrameFinished(job);
    d->fovPage->stitchFrameFinished(c);
    // The answer to a seek moves the cursor and the shown index, and allows playing again after
    // onIndexChanged had blocked it. Only a video can be played.
    if (job->seek) {
        d->shortcutState->canPlay = s.isVideo();
        d->timeline->syncLastIndex(job->cur_idx);
        d->showCurIndex(job->cur_idx);
    }
    if (job->jobType == RenderJob::JOB_PLAY && !c.isEquiMode()) {
        d->timeline->syncRectangleBar();
    }
    // For RAW media the notice appears when the job asks for it, until the user closes the tip
    // bar. In the other cases a tip still on show is taken down with this frame.
    if (!d->tipsWidget->isClose() && SourceInfo::isMediaRaw(s.media_type)) {
        if (job->rawTip) {
            VePublicFunc::showInformation(tr_("Preview_DNG_Tips"));
        }
    } else if (!d->tipsWidget->isHidden()) {
        d->tipsWidget->hide();
        d->tipsTimer.stop();
    }
    if (s.isVideo()) {
        setOnKeyFrame(d->timeline->isOnKeyPoint(job->cur_idx));
    }
    // Last, because it may send the next seek at once; by now this frame has been handled in full.
    d->reopenSeek(job->seek);
}

void PreviewWidget::curJobTypeChange(RenderJob::JobType type)
{
    // The projection cannot be switched while frames are being played.
    d->topToolBack->setEnabled(type != RenderJob::JOB_PLAY);
    d->toolBar->curJobTypeChange(type);
    d->timeline->curJobTypeChange(type);
    if (type == RenderJob::JOB_PLAY && current().source_info.isVideo() && d->fovPage->isVisible()) {
        d->fovPage->hide();
    }
}

// Emptying hides the lower rows and any tip. Filling only enables the panel again; the rows come
// back with the next frame.
void PreviewWidget::mediaEmpty(bool empty)
{
    setEnabled(!empty);
    d->gl->mediaEmpty(empty);
    if (empty) {
        d->timeLineWidgetContainer->hide();
        d->blankBar->hide();
        d->timeline->resetKeyPoints();
        d->toolBar->hide();
        if (!d->tipsWidget->isHidden()) {
            d->tipsWidget->hide();
            d->tipsTimer.stop();
        }
    }
}

// The AI stage handlers do not call the observer base: it would disable the
// whole panel, the view and the AI strip with it.
void PreviewWidget::enterAITrackStage()
{
    // These three locks are undone one for one in leaveAITrackStage; a lock added here needs its
    // release there.
    d->toolBar->setEnabled(false);
    d->timeLineWidgetContainer->setEnabled(false);
    d->shortcutState->canFullScreen = false;
}

void PreviewWidget::leaveAITrackStage()
{
    d->toolBar->setEnabled(true);
    d->timeLineWidgetContainer->setEnabled(true);
    d->shortcutState->canFullScreen = true;
}

void PreviewWidget::onLanguageChange()
{
    d->labelReframe->setText(tr_("PreviewSetting_Reframe"));
    d->labelEqui->setText(tr_(isVR180 ? "PreviewSetting_VR180" : "PreviewSetting_Default"));
}

// ------------------------------------------------------- timeline requests

void PreviewWidget::onIndexChanged(int frame)
{
    // Follows the cursor while it moves. The request is not synchronous, and playing is blocked
    // until a seek frame arrives; onMoveFinished then asks for the final position.
    const RenderJob::JobType type = DataManager::instance()->getCurJobType();
    if (type != RenderJob::JOB_PREVIEW && type != RenderJob::JOB_REFRESH) {
        return;
    }
    d->shortcutState->canPlay = false;
    emit VeSignaler::instance()->sig_mainwinow_loading(true);
    d->executeSeek(false, frame);
    d->showCurIndex(frame);
}

void PreviewWidget::onMoveFinished(int frame)
{
    if (DataManager::instance()->getCurSourceInfoIndex() < 0 || DataManager::instance()->getCurJobType() > 1) {
        return;
    }
    emit VeSignaler::instance()->sig_mainwinow_loading(true);
    // Synchronous, unlike the requests during the move. If one of those is still waiting at the
    // gate it is replaced, so the frame where the move ended is the one that comes last.
    d->executeSeek(true, frame);
}

void PreviewWidget::onStartPreview(int frame)
{
    if (DataManager::instance()->getCurSourceInfoIndex() < 0 || DataManager::instance()->getCurJobType() > 1) {
        return;
    }
    emit VeSignaler::instance()->sig_mainwinow_loading(true);
    // Goes straight to the store and not through executeSeek, so the gate and the waiting frame
    // are left as they are.
    velmor::worksession::startOnPool({}, [frame] { DataManager::instance()->startPreviewAt(frame, true); });
}

void PreviewWidget::onSelectedAreaChange(const Timeline_SelectedArea& area)
{
    qDebug() << "onSelectedAreaChange"
             << QString("select area change startIndex:%1 endIndex:%2").arg(area.startFrame).arg(area.endFrame);
    RenderConfig c = current();
    // An unchanged range would otherwise leave an undo step that does nothing.
    if (c.start_frm_idx == int(area.startFrame) && c.end_frm_idx == int(area.endFrame)) {
        return;
    }
    // A trim change is an edit like any other: undoable and saved.
    std::vector<_HistoryAction> group;
    // The arguments are the new value, then the old one. The old one is read from the copy, so
    // both pushes must come before the fields are overwritten below.
    HistoryManager::pushToVec(group, HISTORY_START_FRAME, int(area.startFrame), c.start_frm_idx);
    HistoryManager::pushToVec(group, HISTORY_END_FRAME, int(area.endFrame), c.end_frm_idx);
    HistoryManager::instance()->push(group, 0);
    c.start_frm_idx = int(area.startFrame);
    c.end_frm_idx = int(area.endFrame);
    itemedit::storeFields(c, false, true, &RenderConfig::start_frm_idx, &RenderConfig::end_frm_idx);
}

void PreviewWidget::onActiveKeyPoint(int)
{
    d->deleteStageRule();
}

void PreviewWidget::onDeleteKeyPoint(int frame)
{
    d->timeline->deleteKeyPoint(frame);
}

void PreviewWidget::onResetBtnClicked()
{
    d->timeline->reset();
}

void PreviewWidget::onReaderFinished(QSharedPointer<RenderJob>)
{
    // A video keeps its loading state here; for other media the finished reader ends it.
    if (current().source_info.isVideo()) {
        return;
    }
    qDebug() << "reader finished...";
    emit VeSignaler::instance()->sig_mainwinow_loading(false);
}

void PreviewWidget::onSelectIndexChanged(const QList<int>& indices)
{
    if (indices.isEmpty()) {
        // The buttons return with the next frame of a source that is not stereo.
        d->topToolBack->hide();
    }
}

// ---------------------------------------------------------- projection mode

void PreviewWidget::onRenderModeChanged(int mode)
{
    // Switches between mode 0, equirectangular, and mode 1, reframed. The projection, aspect ratio
    // and output size change together and are pushed as one history group. Other mode values, and
    // an empty project, are ignored.
    if (DataManager::instance()->getRenderConfigCount() == 0 || (mode != 0 && mode != 1)) {
        return;
    }
    RenderConfig c = current();
    const int target = mode == 0
        ? int(RenderConfig::PROJECTION_EQUIRECTANGULAR)
        : int(c.use_cylinder_projection_mode ? RenderConfig::PROJECTION_CYLINDRICAL : RenderConfig::PROJECTION_PLANAR);
    // Also ends the round trip from stitchFrameFinished, which checks a button to match a frame
    // and so lands here.
    if (c.proj_mode == target) {
        return;
    }
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_PROJ_MODE, target, c.proj_mode);
    c.proj_mode = target;
    const SourceInfo& s = c.source_info;
    // A reference into the copy: each mode keeps its own last ratio, and writing through it below
    // updates the field of the mode being entered.
    float& stored = mode == 0 ? c.aspect_ratio_equi : c.aspect_ratio_reframe;
    float ratio = stored;
    // Written as a negation so that NaN, like zero and negative values, falls through to a
    // default.
    if (!(ratio > 0.0f)) {
        // Defaults for a mode without a stored ratio. VR180 media get 2:1 in stereo mode 2 and 1:1
        // otherwise, whichever mode is entered. Other media get 1:1 or 2:1 in equirectangular
        // mode, depending on whether they are single, and 16:9 when reframed.
        if (s.isVR180Media()) {
            ratio = c.stereo_mode == 2 ? 2.0f : 1.0f;
        } else if (mode == 0) {
            ratio = s.isSingleMedia() ? 1.0f : 2.0f;
        } else {
            ratio = 1.7777778f;
        }
    }
    HistoryManager::pushToVec(group, HISTORY_ASPECT_RATIO, ratio, c.aspect_ratio);
    c.aspect_ratio = ratio;
    stored = ratio;
    int w = 0, h = 0;
    // The size follows from the new projection and ratio, so it is computed after both are known;
    // the old size stays in the copy until it has been pushed.
    VePublicFunc::getPreviewResolution(w, h, RenderConfig::ProjectionMode(c.proj_mode), ratio);
    HistoryManager::pushToVec(group, HISTORY_DST_WIDTH, w, c.dst_width);
    HistoryManager::pushToVec(group, HISTORY_DST_HEIGHT, h, c.dst_height);
    HistoryManager::instance()->push(group, 0);
    c.dst_width = w;
    c.dst_height = h;
    itemedit::storeFields(c, true, false, &RenderConfig::proj_mode, &RenderConfig::aspect_ratio,
        &RenderConfig::aspect_ratio_equi, &RenderConfig::aspect_ratio_reframe, &RenderConfig::dst_width,
        &RenderConfig::dst_height);
}

// ------------------------------------------------------------ AI tracking

void PreviewWidget::onAutoTrackingReady()
{
    // Enters the stage where a target is chosen. Whatever is locked here stays locked until
    // onTrackingEnded runs.
    d->strip->readyAITrack();
    emit DataManager::instance()->enterAITrackStage();
    d->gl->prepareTracking();
    ShortCutConfigManager::instance()->enableShortcut(SHORTCUT_PLAY_PAUSE, false);
    ShortCutConfigManager::instance()->enableShortCutModule(SHORTCUT_MODULE_TIMELINE, false);
    // Remembered so that resizeEvent sends the mask again with the new geometry.
    trackingMaskShown = true;
    d->sendMask();
}

void PreviewWidget::onStartTracking()
{
    d->strip->startAITrack();
}

// True stops a running track and records its segment in the history. False leaves the stage
// without a record and restores the panel at once; after a stop, that is done when the
// trackingEnded signal arrives.
void PreviewWidget::onManualStopTracking(bool stop)
{
    qInfo() << "onManualStopTracking"
            << "stopTracking: " << (stop ? "true" : "false");
    if (stop) {
        emit DataManager::instance()->stopTracking();
        const RenderConfig c = current();
        const int index = VePublicFunc::getTrackSegmentIndex(c.track_segments, c.cur_frm_idx);
        // A negative index means that no track segment covers the current frame, so there is
        // nothing to undo.
        if (index >= 0) {
            // The segment is the new value; the view as it was at the press is the old one that
            // undo goes back to.
            HistoryManager::instance()->push(HISTORY_TRACK_ADDED, QVariant::fromValue(c.track_segments[size_t(index)]),
                QVariant::fromValue(d->gl->viewAtPress()), c.cur_frm_idx);
        }
    } else {
        emit DataManager::instance()->exitTracking();
        onTrackingEnded();
    }
}

// Reverses onAutoTrackingReady. It is also called when the current source is deleted, so it must
// keep working when no tracking stage was entered.
void PreviewWidget::onTrackingEnded()
{
    // Cleared before the mask is taken down, so that a resize from here on does not send it again.
    trackingMaskShown = false;
    emit VeSignaler::instance()->sig_mainwinow_mask(false, QRect());
    d->gl->trackingEnded();
    d->strip->hideAll();
    emit DataManager::instance()->leaveAITrackStage();
    ShortCutConfigManager::instance()->enableShortcut(SHORTCUT_PLAY_PAUSE, true);
    ShortCutConfigManager::instance()->enableShortCutModule(SHORTCUT_MODULE_TIMELINE, true);
}

void PreviewWidget::onManualDeteAITrack(int frame)
{
    // Reached from both the strip and the timeline; a strip on show is put away before the segment
    // is deleted.
    if (d->strip->isVisibleTo(this)) {
        d->strip->hideAll();
    }
    d->timeline->manualDeteAITrackSegment(frame);
}

void PreviewWidget::onEnableManualStop(bool enable)
{
    if (d->strip->isVisibleTo(this)) {
        d->strip->enableManualStop(enable);
    }
}

// ------------------------------------------------------------ full screen

void PreviewWidget::setPreviewFullScreen(bool full)
{
    // Changes row visibility only; the full-screen flag is kept by the shortcut handlers. On
    // return the timeline or the blank bar is chosen as in updateData, without waiting for a
    // frame.
    d->toolBar->setVisible(!full);
    d->topToolBar->setVisible(!full);
    d->strip->setVisible(!full);
    if (full) {
        d->timeLineWidgetContainer->hide();
        d->blankBar->hide();
    } else {
        const bool video = current().source_info.isVideo();
        d->timeLineWidgetContainer->setVisible(video);
        d->blankBar->setVisible(!video);
    }
}

void PreviewWidget::onPreviewFullScreen()
{
    // Cleared while the AI tracking stage is open, so full screen cannot be entered from there.
    if (!d->shortcutState->canFullScreen) {
        return;
    }
    // Sent before the flag flips: a directly connected receiver still finds the old state in
    // shortcutState().
    emit VeSignaler::instance()->sig_previewWidget_fullscreen(!d->shortcutState->isFullScreen);
    d->shortcutState->isFullScreen = !d->shortcutState->isFullScreen;
}

void PreviewWidget::onExitPreviewFullScreen()
{
    if (!d->shortcutState->isFullScreen) {
        return;
    }
    emit VeSignaler::instance()->sig_previewWidget_fullscreen(false);
    d->shortcutState->isFullScreen = false;
}

void PreviewWidget::onPlayOrPause()
{
    // False from a timeline move until its seek frame has arrived, and for sources that are not
    // video.
    if (d->shortcutState->canPlay) {
        d->toolBar->playOrPauseVideo();
    }
}

// ---------------------------------------------------------------- FOV page

void PreviewWidget::onPopFov()
{
    if (d->fovPage->isVisible()) {
        d->fovPage->hide();
        // Remembers that the user closed the page, so setOnKeyFrame does not open it again on the
        // next key frame.
        setHideFov(true);
    } else {
        d->placeFovPage();
        d->fovPage->show();
        d->fovPage->raise();
    }
}

void PreviewWidget::onHideFov()
{
    setHideFov(true);
    d->fovPage->hide();
}

void PreviewWidget::onShowTipsWidget(const QString& text)
{
    // The text comes first because it sets the tip's width, which placeTip needs for centring.
    d->tipsWidget->setTips(text);
    d->tipsWidget->raise();
    d->tipsWidget->show();
    d->placeTip();
    d->tipsTimer.start();
    // Told only where the editor is on screen: a hidden editor's tip is
    // seen by no one.
    if (d->tipsWidget->isVisible() && !window()->isMinimized()) {
        VePublicFunc::informationShown();
    }
}

bool PreviewWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The page is anchored by its bottom edge, so a change of its size needs a new position. The
    // event is watched, not consumed.
    if (watched == d->fovPage && event->type() == QEvent::Resize) {
        d->placeFovPage();
    }
    return DataManagerObserver::eventFilter(watched, event);
}

void PreviewWidget::resizeEvent(QResizeEvent* event)
{
    DataManagerObserver::resizeEvent(event);
    d->placeTip();
    d->placeFovPage();
    // The mask is a fixed rectangle in window coordinates and would otherwise keep the old
    // geometry.
    if (trackingMaskShown) {
        d->sendMask();
    }
}

// -------------------------------------------------------- frame navigation

void PreviewWidget::keyPressEvent(QKeyEvent* event)
{
    // Accepted before anything else, so that no key goes on to the parent widget, not even during
    // tracking, when the arrow keys do nothing.
    event->accept();
    if (d->gl->isTracking()) {
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        onLastFrameIndex();
        break;
    case Qt::Key_Right:
        onNextFrameIndex();
        break;
    case Qt::Key_Up:
        onLastEditPoint();
        break;
    case Qt::Key_Down:
        onNextEditPoint();
        break;
    default:
        break;
    }
}

void PreviewWidget::onLastFrameIndex() { d->step(-1, true, true); }
void PreviewWidget::onNextFrameIndex() { d->step(1, true, true); }
void PreviewWidget::onLastTenFramesIndex() { d->step(-10, true, true); }
void PreviewWidget::onNextTenFramesIndex() { d->step(10, true, true); }

void PreviewWidget::onLocateFirstFrame()
{
    const RenderConfig c = current();
    // The target is given as a distance: from frame 50 with the trim start at 10 it is -40. Going
    // through step means that during playback the key stops playing and does not jump.
    d->step(c.start_frm_idx - c.cur_frm_idx, false, true);
}

void PreviewWidget::onLocateLastFrame()
{
    const RenderConfig c = current();
    // Unlike the other steps, this one leaves both the FOV page and the AI strip's delete stage
    // alone.
    d->step(c.end_frm_idx - c.cur_frm_idx, false, false);
}

void PreviewWidget::onLastEditPoint()
{
    VePublicFunc::hideFov();
    const RenderConfig c = current();
    const int point = lastEditPoint(c);
    // At or before the trim start there is no earlier point: the frame stays, while the FOV page
    // and the delete stage are still dismissed.
    if (point != -1) {
        d->jumpFrameIndex(point - c.cur_frm_idx);
    }
    d->deleteStageRule();
}

void PreviewWidget::onNextEditPoint()
{
    VePublicFunc::hideFov();
    const RenderConfig c = current();
    const int point = nextEditPoint(c);
    // At or past the trim end the same holds in the other direction. Otherwise the frame number is
    // turned into a distance, as jumpFrameIndex takes no absolute position.
    if (point != -1) {
        d->jumpFrameIndex(point - c.cur_frm_idx);
    }
    d->deleteStageRule();
}
