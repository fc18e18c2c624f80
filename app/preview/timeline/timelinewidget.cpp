/*
 * Hosts one timeline bar in a scroll area and decides how many pixels wide its content is.
 * Zooming, resizing and opening an item all end in applyTotalWidth, which clamps the width, passes
 * a change to the bar and notes whether the content still fits the view. Scrolling moves the
 * ruler's drawing window, and a play head near an edge scrolls the view after it. Key-frame
 * shortcuts edit the current item through the data and history managers, while the bar's signals
 * are passed on to the owner.
 */
#include "app/preview/timeline/timelinewidget.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "app/preview/timeline/keyframebar.h"
#include "app/preview/timeline/keyframelists.h"
#include "app/preview/timeline/rulingwidget.h"
#include "app/preview/timeline/timelinebar.h"
#include "app/preview/timeline/timelinebarclipboard.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderjob.h"
#include "app/shortcut/shortcutconfig.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/veqssmanager.h"

namespace {
// All of these are pixels: content width added per zoom step, distance per scroll step, view width
// left free beside fitting content, the edge zone that makes the view follow the play head, and
// the ruler's reach to either side of the scroll value.
constexpr int kZoomStep = 200;
constexpr int kScrollStep = 20;
constexpr int kViewSlack = 30;
constexpr int kHandleInset = 10;
constexpr int kRulerReach = 3000;
} // namespace

// The left end never drops below 0: a value of 1000 gives 0 to 4000, and 5000 gives 2000 to 8000.
QPair<int, int> timelineRulerWindow(int value)
{
    return qMakePair(value <= kRulerReach ? 0 : value - kRulerReach, value < 0 ? kRulerReach : value + kRulerReach);
}

class TimelineWidgetPrivate {
public:
    TimelineWidget* q = nullptr;
    TimelineBar* bar = nullptr;
    TimeLineBarClipBoard* clipBoard = nullptr;
};

TimelineWidget::TimelineWidget(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<TimelineWidgetPrivate>())
{
    setObjectName("TimelineWidget");
    resize(400, 300);
    setWindowTitle("Form");
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName("scrollArea");
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setWidgetResizable(true);
    layout->addWidget(m_scrollArea);

    qRegisterMetaType<EM_TIMELINE_RULING_TYPE>("EM_TIMELINE_RULING_TYPE");
    qRegisterMetaType<Timeline_SelectedArea>("Timeline_SelectedArea");
    d->q = this;
    d->bar = new TimelineBar(this);
    d->bar->setFocusPolicy(Qt::NoFocus);
    // setWidget makes the scroll area the owner of the bar and turns the bar's background fill on,
    // so the call that turns it off has to come afterwards.
    m_scrollArea->setWidget(d->bar);
    // The scroll area fills its widget with the window colour; the bar is
    // drawn over the viewport instead.
    d->bar->setAutoFillBackground(false);
    QScrollBar* scroll = m_scrollArea->horizontalScrollBar();
    connect(scroll, &QScrollBar::valueChanged, this, &TimelineWidget::updateRulerWindow);
    // The range can change while the value stays put, for example after a zoom at the left end,
    // and valueChanged would then not fire.
    connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int) { updateRulerWindow(scroll->value()); });
    scroll->setStyleSheet("background-color: #121212");

    connect(d->bar, &TimelineBar::indexChanged, this, &TimelineWidget::indexChanged);
    connect(d->bar, &TimelineBar::startPreview, this, &TimelineWidget::startPreview);
    connect(d->bar, &TimelineBar::activeKeyPoint, this, &TimelineWidget::activeKeyPoint);
    connect(d->bar, &TimelineBar::moveFinished, this, &TimelineWidget::moveFinished);
    connect(d->bar, &TimelineBar::keyPointChange, this, &TimelineWidget::keyPointChange);
    connect(d->bar, &TimelineBar::selectedAreaChange, this, &TimelineWidget::selectedAreaChange);
    connect(d->bar, &TimelineBar::selectTrackBarIndex, this, &TimelineWidget::selectTrackBarIndex);
    connect(d->bar, &TimelineBar::showInformation, this, &TimelineWidget::showInformation);
    connect(d->bar, &TimelineBar::enableManualStop, this, &TimelineWidget::enableManualStop);
    connect(d->bar, &TimelineBar::manualDeteAITrack, this, &TimelineWidget::manualDeteAITrack);
    // Unlike the plain relays above, this one is handled here, to scroll the play head back into
    // view.
    connect(d->bar, &TimelineBar::handlePosChange, this, &TimelineWidget::onHandlePosChange);
    registerShortCut();
    // Undo and redo may replace a key-frame list: the key points follow
    // (queued, after the hub's own key-frame signals of the same step).
    connect(HistoryManager::instance(), &HistoryManager::s_historyStepChange, this,
        &TimelineWidget::onHistoryStepChange, Qt::QueuedConnection);

    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(
        VePublicFunc::isQuindleProject() ? "timelinewidget_quindle.qss" : "timelinewidget_orvane.qss"));
}

TimelineWidget::~TimelineWidget() = default;

void TimelineWidget::registerShortCut()
{
    // Created before the shortcuts are connected, because the copy, cut and paste slots work
    // through it.
    d->clipBoard = new TimeLineBarClipBoard(this);
    struct Row {
        ShortCutFunctionCode code;
        void (TimelineWidget::*slot)();
    };
    const Row rows[] = {
        { SHORTCUT_COPY_KEYFRAME, &TimelineWidget::onCopyFrameKeyPoints },
        { SHORTCUT_CUT_KEYFRAME, &TimelineWidget::onCutFrameKeyPoints },
        { SHORTCUT_DELETE_KEYFRAME, &TimelineWidget::onDeleteFrameKeyPoints },
        { SHORTCUT_PASTE_KEYFRAME, &TimelineWidget::onPasteFrameKeyPoints },
        { SHORTCUT_SCALE_DOWN_TIMELINE, &TimelineWidget::timelineZoomOut },
        { SHORTCUT_SCALE_UP_TIMELINE, &TimelineWidget::timelineZoomIn },
        { SHORTCUT_SCROLL_LEFT_TIMELINE, &TimelineWidget::timelineScrollLeft },
        { SHORTCUT_SCROLL_RIGHT_TIMELINE, &TimelineWidget::timelineScrollRight },
    };
    for (const Row& row : rows) {
        // Starts without a key, and its slot is connected only if the manager accepts the code.
        // The application context lets it fire while another window of the program is active.
        auto* shortcut = new CustomShortCut(QKeySequence(), this, Qt::ApplicationShortcut);
        if (ShortCutConfigManager::instance()->regeisterShortcut(row.code, shortcut)) {
            connect(shortcut, &QShortcut::activated, this, row.slot);
        }
    }
}

TimeLineBarClipBoard* TimelineWidget::clipBoard() const
{
    return d->clipBoard;
}

// Tells undo and redo from a push by comparing the count with the last one seen. Going from 4 to 5
// only stores the 5; a second signal with 5 rebuilds the key points. The stored count starts at
// -1, so the first real count is taken as a change.
void TimelineWidget::onHistoryStepChange(int count, int)
{
    // A push grows the history; undo and redo leave its size alone.
    const bool stepped = count == m_historyCount;
    m_historyCount = count;
    if (stepped) {
        d->bar->keyFrameBar()->rebuildKeyPoints();
    }
}

void TimelineWidget::onCopyFrameKeyPoints()
{
    if (d->clipBoard) {
        d->clipBoard->copyKeyPoint(false);
    }
}

void TimelineWidget::onCutFrameKeyPoints()
{
    if (d->clipBoard) {
        d->clipBoard->copyKeyPoint(true);
    }
}

// Pastes the copied key frame at the current frame of the shown item. The edit runs first, then
// the bar is updated, and for a cut the source key frame is removed last, so the copy is in place
// before the original goes.
void TimelineWidget::onPasteFrameKeyPoints()
{
    TimeLineBarClipBoard* clip = d->clipBoard;
    if (!clip) {
        return;
    }
    QString message;
    // A refusal is shown to the user only when the clipboard supplies a text for it; otherwise the
    // paste ends silently.
    if (!clip->canPaste(message)) {
        if (!message.isEmpty()) {
            emit showInformation(message);
        }
        return;
    }
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    const int frame = config.cur_frm_idx;
    const RenderConfig::KeyFrame copied = clip->keyFrame();
    // Pasted into the stored item itself: the key frame at the frame takes the
    // copied view, or the copy is added there.
    const auto paste = [frame, copied](RenderConfig& c) {
        std::vector<RenderConfig::KeyFrame>& keys = modeKeyFrames(c);
        bool appended = true;
        // The loop does not stop at the first match, so every key frame stored at this frame takes
        // the copied view.
        for (RenderConfig::KeyFrame& key : keys) {
            if (key.frm_idx == frame) {
                RenderConfig::KeyFrame source = copied;
                TimeLineBarClipBoard::copyKeyFrameData(source, key);
                appended = false;
            }
        }
        if (appended) {
            // The copy keeps all its data except the frame index. It is appended at the end, which
            // can break the frame order, hence the sort.
            RenderConfig::KeyFrame added = copied;
            added.frm_idx = frame;
            keys.push_back(added);
            sortKeyFrames(keys);
        }
        return appended;
    };
    // Run on the local copy first, because its result tells whether a key frame was added or an
    // existing one overwritten. Running it twice on the same config adds no duplicate: the second
    // run finds the key frame from the first.
    const bool appended = paste(config);
    // A paste is no undo step of its own and is saved with the next edit.
    itemedit::editShown(
        config, [&paste](RenderConfig& c) { paste(c); }, false, false);
    // Only an added key frame needs a new point on the bar; an overwritten one keeps its frame
    // index.
    if (appended && d->bar) {
        d->bar->addKeyPoint(frame);
        d->bar->syncKeyPoints(config.source_info.source_index);
        emit startPreview(frame);
    }
    if (clip->isCut()) {
        // The first paste of a cut takes the cut key frame away; the view
        // page removes it from the item and from the timeline.
        const int from = clip->frameIndex();
        // Read again, since the edit above may have changed the item. The signal is sent only if
        // the cut key frame is still in the list, but the cut state is cleared either way.
        RenderConfig now;
        if (DataManager::instance()->tryGetCurRenderConfig(now)) {
            const std::vector<RenderConfig::KeyFrame>& list = modeKeyFrames(now);
            const bool present = std::any_of(
                list.begin(), list.end(), [from](const RenderConfig::KeyFrame& k) { return k.frm_idx == from; });
            if (present) {
                emit VeSignaler::instance()->sig_deleteKeyFrame(from);
            }
        }
        clip->clearCut();
    }
}

void TimelineWidget::onDeleteFrameKeyPoints()
{
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    const std::vector<RenderConfig::KeyFrame>& keys = modeKeyFrames(config);
    const std::vector<RenderConfig::TrackingSegment>& segments = config.track_segments;
    const int frame = config.cur_frm_idx;
    // The only key frame (or the only ordinary one beside the two bounding
    // key frames of each tracking segment) goes wherever the play head is;
    // otherwise the ordinary key frame under the play head.
    const RenderConfig::KeyFrame* chosen = nullptr;
    // Three cases in order. One key frame and no segments picks that key frame. With segments, two
    // bounding key frames are deducted for each: 5 key frames and 2 segments leave 5 - 4 = 1, so
    // the single ordinary one is picked. Otherwise the key frame must lie exactly at the current
    // frame, and tracking key frames are passed over.
    if (segments.empty() && keys.size() == 1) {
        chosen = &keys.front();
    } else if (int(keys.size()) - 2 * int(segments.size()) == 1) {
        auto it = std::find_if(
            keys.begin(), keys.end(), [](const RenderConfig::KeyFrame& k) { return !k.is_tracking_frame; });
        chosen = it != keys.end() ? &*it : nullptr;
    } else {
        auto it = std::find_if(keys.begin(), keys.end(),
            [frame](const RenderConfig::KeyFrame& k) { return !k.is_tracking_frame && k.frm_idx == frame; });
        chosen = it != keys.end() ? &*it : nullptr;
    }
    std::vector<_HistoryAction> group;
    if (chosen) {
        // Copied out of the list, and recorded in the history group with its full data and frame
        // index before the signal asks for its removal.
        const RenderConfig::KeyFrame key = *chosen;
        HistoryManager::pushToVec(group, HISTORY_KEYFRAME_DELETED, QVariant::fromValue(key), 0, key.frm_idx);
        emit VeSignaler::instance()->sig_deleteKeyFrame(key.frm_idx);
    }
    HistoryManager::instance()->push(group, 0);
}

TimelineBar* TimelineWidget::timelineBar() const
{
    return d->bar;
}

void TimelineWidget::setBaseData(const TimeLine_BaseData& data)
{
    d->bar->setBaseData(data);
}

void TimelineWidget::setSelctedArea(const Timeline_SelectedArea& area)
{
    d->bar->setSelctedArea(area);
}

Timeline_SelectedArea TimelineWidget::getSelectedArea() const
{
    return d->bar->getSelectedArea();
}

void TimelineWidget::setRulingType(EM_TIMELINE_RULING_TYPE type)
{
    // Kept here as well as in the bar, so getRulingType answers without asking the bar.
    m_rulingType = type;
    d->bar->onRulingTypeChange(type);
}

// Ten pixels for each frame: 300 frames have a last index of 299 and may grow to 3000 pixels.
int TimelineWidget::upperWidthLimit() const
{
    return getMaxWidth(kTimelineMaxPixelsPerFrame, m_lastFrameIndex);
}

// Normally the view width less the slack, but a short item cannot fill that: in a view of 1000
// pixels, 50 frames stop at 500 rather than 970. Taking the smaller value also keeps the lower
// limit from passing the upper one.
int TimelineWidget::lowerWidthLimit() const
{
    return std::min(width() - kViewSlack, upperWidthLimit());
}

// With a view of 1000 pixels and 300 frames the limits are 970 and 3000, so a candidate of 770
// becomes 970 and one of 3200 becomes 3000. The bar hears only of real changes, but the fit flag
// is worked out every time, because the view may have changed while the content width did not.
void TimelineWidget::applyTotalWidth(int candidate)
{
    const int total = std::max(lowerWidthLimit(), std::min(upperWidthLimit(), candidate));
    if (total != m_totalWidth) {
        m_totalWidth = total;
        d->bar->setTotalWidth(total);
    }
    m_fitsView = width() - kViewSlack >= m_totalWidth;
}

void TimelineWidget::setTotalWidth(int width)
{
    applyTotalWidth(width);
}

float TimelineWidget::getLastIndex() const
{
    return float(d->bar->getLastIndex());
}

void TimelineWidget::syncLastIndex(int frameIndex)
{
    d->bar->syncLastIndex(frameIndex);
}

void TimelineWidget::reset()
{
    d->bar->reset();
}

void TimelineWidget::addKeyPoint(int frame)
{
    d->bar->addKeyPoint(frame);
}

void TimelineWidget::deleteKeyPoint(int frame)
{
    d->bar->deleteKeyPoint(frame);
}

void TimelineWidget::syncKeyPoints(int sourceIndex)
{
    d->bar->syncKeyPoints(sourceIndex);
}

void TimelineWidget::resetKeyPoints()
{
    d->bar->resetKeyPoints();
}

bool TimelineWidget::isOnKeyPoint(int frame) const
{
    return d->bar->isOnKeyPoint(frame);
}

void TimelineWidget::syncRectangleBar()
{
    d->bar->syncRectangleBar();
}

void TimelineWidget::ensureRectangleBar(int sourceIndex)
{
    d->bar->ensureRectangleBar(sourceIndex);
}

void TimelineWidget::enableRectangleBar(int sourceIndex, bool enable, bool switchSource)
{
    d->bar->enableRectangleBar(sourceIndex, enable, switchSource);
}

void TimelineWidget::manualDeteAITrackSegment(int frame)
{
    d->bar->manualDeteAITrackSegment(frame);
}

void TimelineWidget::curJobTypeChange(int jobType)
{
    d->bar->curJobTypeChange(jobType);
}

void TimelineWidget::openItem(long frameCount)
{
    // Has to be stored before the width is applied, since both width limits are computed from it.
    m_lastFrameIndex = frameCount - 1;
    // Starts from the bar's present data, so its frame rate and ruling type carry over and only
    // the last index is replaced.
    TimeLine_BaseData data = d->bar->baseData();
    data.lastFrameIndex = m_lastFrameIndex;
    d->bar->setBaseData(data);
    applyTotalWidth(std::min(width() - kViewSlack, upperWidthLimit()));
}

void TimelineWidget::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    // Jobs that did not open an item leave the user's zoom alone.
    if (!job || !job->itemOpened) {
        return;
    }
    const SourceInfo& source = job->renderConfig.source_info;
    // A missing or negative frame count is treated as a single frame, which keeps the last index
    // at 0 instead of below it.
    openItem(source.frame_count > 0 ? long(source.frame_count) : 1);
}

// Steps are a fixed number of pixels, not a ratio, and applyTotalWidth stops them at the limits:
// from 970 the next width is 1170.
void TimelineWidget::timelineZoomIn()
{
    applyTotalWidth(m_totalWidth + kZoomStep);
}

void TimelineWidget::timelineZoomOut()
{
    applyTotalWidth(m_totalWidth - kZoomStep);
}

void TimelineWidget::onScaleTimeLine(int delta)
{
    if (delta > 0) {
        timelineZoomIn();
    } else {
        timelineZoomOut();
    }
}

void TimelineWidget::timelineScroll(int delta)
{
    QScrollBar* scroll = m_scrollArea->horizontalScrollBar();
    // The scroll bar clamps the value to its range, so a step past either end just stops there.
    scroll->setValue(scroll->value() + delta);
}

void TimelineWidget::timelineScrollLeft()
{
    timelineScroll(-kScrollStep);
}

void TimelineWidget::timelineScrollRight()
{
    timelineScroll(kScrollStep);
}

// Only the sign of the wheel delta counts: a positive one scrolls left and the rest scroll right,
// 20 pixels at a time.
void TimelineWidget::onTimeLineScrollLeftRight(int delta)
{
    timelineScroll(delta <= 0 ? kScrollStep : -kScrollStep);
}

void TimelineWidget::onHandlePosChange(const QRect& rect)
{
    // Mapping from the bar to this widget takes the scroll offset into account, so x is where the
    // play head appears in the view.
    const int x = d->bar->mapTo(this, rect.topLeft()).x();
    if (x < kHandleInset) {
        // Scrolls by just the amount missing: an x of 4 gives -6, which brings the play head to
        // the 10-pixel inset.
        timelineScroll(x - kHandleInset);
        return;
    }
    const int right = x + rect.width();
    if (right > width() - kHandleInset) {
        // The same on the right: in a view of 400, a right edge at 398 scrolls by 398 - 400 + 10 =
        // 8.
        timelineScroll(right - width() + kHandleInset);
    }
}

void TimelineWidget::updateRulerWindow(int value)
{
    d->bar->setRange(timelineRulerWindow(value));
    d->bar->ruler()->update();
}

void TimelineWidget::setVisible(bool visible)
{
    // The bar pointer is null until the constructor has created it, hence the check.
    if (d && d->bar) {
        d->bar->setVisible(visible);
    }
    QWidget::setVisible(visible);
}

void TimelineWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    // This is the least width the content bar's resetWidget gives its parent, so it is updated
    // before a new content width is applied below.
    d->bar->setProperty("timlineMinWidth", w);
    // Only widens the bar; zoomed content that is already wider than the view keeps its width and
    // stays scrollable.
    if (d->bar->width() < w) {
        d->bar->setFixedWidth(w);
    }
    if (m_totalWidth <= w) {
        m_fitsView = true;
    }
    // Fitting content follows the view, zoomed content does not. Content of 970 in a view of 1000
    // becomes 1170 when the view grows to 1200, while content of 2000 stays as it is. When the
    // view shrinks to 800 the flag is still set from before, so 970 becomes 770.
    if (!m_fitsView) {
        return;
    }
    applyTotalWidth(std::min(w - kViewSlack, upperWidthLimit()));
}

void TimelineWidget::wheelEvent(QWheelEvent* event)
{
    const QPoint angle = event->angleDelta();
    // Uses the axis with the larger movement, as some platforms report a wheel turned with Shift
    // held as horizontal.
    const int delta = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Compared for equality, so Shift scrolls and Ctrl zooms only when held alone; Ctrl and Shift
    // together do neither.
    if (mods == Qt::ShiftModifier) {
        onTimeLineScrollLeftRight(delta);
    } else if (mods == Qt::ControlModifier) {
        onScaleTimeLine(delta);
    }
    // Accepted even when nothing was done, which keeps the event from passing on to the parent
    // widget.
    event->accept();
}

void TimelineWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The first two hex digits are the alpha: 1A is 26 of 255, a white veil of about 10 percent.
    painter.fillRect(rect(), QColor("#1AFFFFFF"));
}
