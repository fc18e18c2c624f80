/*
 * Stacks the layers of the timeline and turns mouse positions on them into frames. User moves of
 * the handle go through onMovePos, which pushes history and emits indexChanged; moves made by the
 * program come in through syncLastIndex, which places the widgets without emitting it. Edits of
 * key frames and tracking segments are made on the current RenderConfig and written back through
 * itemedit, while AITrackBarManager holds the matching bars and the state of a drag or tracking
 * run. The layers share one scale, so a change of width or ruling goes through applyGeometry.
 */
#include "app/preview/timeline/timelinebar.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTime>

#include <algorithm>
#include <cmath>

#include "app/preview/aitracking/aitrackbarmanager.h"
#include "app/preview/timeline/keyframebar.h"
#include "app/preview/timeline/keyframelists.h"
#include "app/preview/timeline/rulingwidget.h"
#include "app/preview/timeline/timelinecontentbar.h"
#include "app/preview/timeline/timelinehandle.h"
#include "app/processor/keyframeview.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/rangewidget/rectanglewidget.h"
#include "external/qt_module/basewidget/slider/doubleslider.h"

namespace {
constexpr int kBandTop = 45;
constexpr int kBandHeight = 40;
constexpr int kHoverY = 37;
} // namespace

class TimelineBarPrivate {
public:
    explicit TimelineBarPrivate(TimelineBar* owner)
        : q(owner)
    {
    }
    // Runs while the owning widget is still a QWidget, because members are destroyed before base
    // classes. A child deleted here takes itself off the parent's child list, so the parent does
    // not delete it again; the children not named here are left to the parent. The manager was
    // created without a parent and has no other owner in this class.
    ~TimelineBarPrivate()
    {
        delete aiBarManager;
        delete ruler;
        delete handle;
        delete keyFrameBar;
        delete timeLabel;
    }
    TimelineBar* q;
    RulingWidget* ruler = nullptr;
    TimelineContentBar* contentBar = nullptr;
    QLabel* startMarker = nullptr;
    QLabel* endMarker = nullptr;
    QLabel* hoverLine = nullptr;
    TimelineHandle* handle = nullptr;
    KeyFrameBar* keyFrameBar = nullptr;
    QLabel* timeLabel = nullptr;
    QPushButton* deleteButton = nullptr;
    AITrackBarManager* aiBarManager = nullptr;
    // Not owned. Set while the delete button is offered for a segment, and cleared when the item
    // changes or the segment is deleted, so that no later move of a bar drags the button along.
    velmor::RectangleWidget* selectedAiBar = nullptr;
    QPixmap leftHandle;
    QPixmap rightHandle;
    // The copy that pixelOfFrame, frameOfPixel and handleFrame calculate with. applyGeometry hands
    // it on to the layers, so changing it without that call would leave them on a different scale.
    TimeLine_BaseData baseData;
    Timeline_SelectedArea selectedArea;
    // The frame the handle stands for. It is kept as a frame and not as a pixel so that the handle
    // can be placed again after the width or the ruling changes.
    int curIndex = 0;
};

TimelineBar::TimelineBar(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<TimelineBarPrivate>(this))
{
    // Without tracking, Qt sends move events only while a button is held, and the hover line would
    // not follow the free mouse.
    setMouseTracking(true);
    d->leftHandle = QPixmap(":/images/images/preview/preview_play/Orvane/rectangle_handle.svg");
    d->rightHandle = d->leftHandle;
    d->ruler = new RulingWidget(this);
    d->ruler->setBackgroundColor(Qt::transparent);
    d->contentBar = new TimelineContentBar(this);
    d->handle = new TimelineHandle(this);
    d->handle->setObjectName("TimelineHandle");
    d->handle->setFocusPolicy(Qt::NoFocus);
    d->handle->setPosRange(kTimelineMargin, 200);
    d->hoverLine = new QLabel(this);
    d->hoverLine->setFixedSize(1, 56);
    d->hoverLine->setStyleSheet("background-color:#1DD6B7");
    d->hoverLine->hide();
    d->keyFrameBar = new KeyFrameBar(this);
    d->keyFrameBar->setPosRange(kTimelineMargin, 200);
    auto makeMarker = [this](const char* picture) {
        auto* marker = new QLabel(this);
        marker->setPixmap(QPixmap(picture));
        marker->setScaledContents(true);
        marker->setCursor(Qt::SplitHCursor);
        marker->setMouseTracking(true);
        // The markers lie above the slider and receive the mouse in its place; the filter passes
        // their events down to it.
        marker->installEventFilter(this);
        return marker;
    };
    d->startMarker = makeMarker(":/images/images/preview/preview_play/Orvane/doubleslider_start.svg");
    d->endMarker = makeMarker(":/images/images/preview/preview_play/Orvane/doubleslider_end.svg");
    d->deleteButton = new QPushButton(this);
    d->deleteButton->setFixedSize(24, 24);
    d->deleteButton->setIconSize(QSize(24, 24));
    d->deleteButton->setProperty("type", "icon");
    d->deleteButton->setObjectName("delBtn");
    d->deleteButton->setCursor(Qt::PointingHandCursor);
    d->deleteButton->hide();
    d->timeLabel = new QLabel(this);
    d->timeLabel->setFixedSize(74, 20);
    d->timeLabel->setAlignment(Qt::AlignCenter);
    d->timeLabel->setStyleSheet("font-size:12px; color: #ffffff; background-color: #808181;");
    d->timeLabel->hide();
    // Stacking order, bottom to top.
    d->ruler->lower();
    d->handle->raise();
    d->hoverLine->raise();
    d->keyFrameBar->raise();
    d->startMarker->raise();
    d->endMarker->raise();
    d->deleteButton->raise();
    d->timeLabel->raise();
    d->aiBarManager = new AITrackBarManager();

    // Comes after the layers and the manager exist, since applyGeometry and syncLastIndex use them
    // without null checks. It also replaces the provisional ranges ending at 200 that were set
    // above.
    onRulingTypeChange(TIMELINE_RULING_3);

    connect(d->contentBar, &TimelineContentBar::selectedAreaChange, this, [this](const Timeline_SelectedArea& area) {
        d->selectedArea = area;
        emit selectedAreaChange(area);
    });
    connect(d->contentBar, &TimelineContentBar::minHandlePosChange, this, [this](const QRect& rect) {
        const QPoint at = d->contentBar->mapTo(this, rect.topLeft());
        d->startMarker->setGeometry(at.x(), at.y(), rect.width(), rect.height());
        // The ruler wants its bounds without the left margin. The start takes the marker's left
        // edge and the end its right edge, so both markers stand over the bright part: an end
        // marker at x 500 that is 12 wide gives 512 less the margin.
        d->ruler->setValidStart(at.x() + d->ruler->x() - kTimelineMargin);
        d->ruler->update();
    });
    connect(d->contentBar, &TimelineContentBar::maxHandlePosChange, this, [this](const QRect& rect) {
        const QPoint at = d->contentBar->mapTo(this, rect.topLeft());
        d->endMarker->setGeometry(at.x(), at.y(), rect.width(), rect.height());
        d->ruler->setValidEnd(at.x() + d->ruler->x() + rect.width() - kTimelineMargin);
        d->ruler->update();
    });
    connect(d->handle, &TimelineHandle::pressed, this, &TimelineBar::onPressed);
    connect(d->handle, &TimelineHandle::movePos, this, &TimelineBar::onMovePos);
    connect(d->handle, &TimelineHandle::movePosFinish, this, &TimelineBar::onMovePosFinished);
    connect(d->keyFrameBar, &KeyFrameBar::activeKeyPoint, this, [this](long frame) {
        d->timeLabel->hide();
        emit activeKeyPoint(int(frame));
        emit startPreview(int(frame));
    });
    connect(d->keyFrameBar, &KeyFrameBar::keyPointChange, this,
        [this](long frame, const QPoint& pos) { onKeyPointChange(int(frame), pos); });
    connect(d->keyFrameBar, &KeyFrameBar::keyPointChangePos, this,
        [this](long from, long to) { onKeyPointChangePos(int(from), int(to)); });
    connect(d->keyFrameBar, &KeyFrameBar::showInformation, this, &TimelineBar::showInformation);
    VeSignaler* hub = VeSignaler::instance();
    connect(hub, &VeSignaler::sig_activeSource, this, &TimelineBar::onActiveSource);
    connect(hub, &VeSignaler::sig_resetTimelineBar, this, &TimelineBar::reset);
    connect(hub, &VeSignaler::sig_addAiTrack, this, &TimelineBar::onAddAiTrack);
    connect(hub, &VeSignaler::sig_deleteAiTrack, this, &TimelineBar::onDeleteAiTrack);
    connect(hub, &VeSignaler::sig_deleteAiTrackWithViewParams, this, &TimelineBar::onDeleteAiTrackWithViewParams);
    connect(hub, &VeSignaler::sig_aiTrackChangeStart, this, &TimelineBar::onAiTrackChangeStart);
    connect(hub, &VeSignaler::sig_aiTrackChangeEnd, this, &TimelineBar::onAiTrackChangeEnd);
    DataManager* store = DataManager::instance();
    // Queued, so the handler runs later from the event loop of this widget's thread, even if the
    // signal is emitted from another thread. The widgets it creates must belong to that thread.
    connect(store, &DataManager::startTracking, this, [this](cv::Rect_<int>) { onStartTracking(); },
        Qt::QueuedConnection);
    connect(store, &DataManager::trackingEnded, this, [this](bool) { onTrackingEnded(); }, Qt::QueuedConnection);
    connect(d->aiBarManager, &AITrackBarManager::s_widgetMove, this, &TimelineBar::onAiTrackMove);
    // The bar listens to its own signal. A click on a segment bar and the end of a handle move
    // both just emit it, and the delete button follows in one place.
    connect(this, &TimelineBar::selectTrackBarIndex, this, &TimelineBar::onSelectTrackBarIndex);
    connect(d->deleteButton, &QPushButton::clicked, this, [this] {
        const QPoint centre = d->deleteButton->geometry().center();
        const long frame = frameOfPixel(centre.x() + d->handle->width() / 2);
        manualDeteAITrackSegment(int(frame));
        d->deleteButton->hide();
        d->selectedAiBar = nullptr;
    });
}

AITrackBarManager* TimelineBar::aiBarManager() const
{
    return d->aiBarManager;
}

QPushButton* TimelineBar::deleteButton() const
{
    return d->deleteButton;
}

velmor::RectangleWidget* TimelineBar::selectedAiBar() const
{
    return d->selectedAiBar;
}

namespace {

int currentSource()
{
    RenderConfig config;
    return DataManager::instance()->tryGetCurRenderConfig(config) ? config.source_info.source_index : -1;
}

// The two key frames that bound a segment's valid range.
RenderConfig::KeyFrame trackingKeyFrame(const RenderConfig::TrackingSegment& segment, int frame)
{
    RenderConfig::KeyFrame key;
    // When the segment holds no tracked view for this frame, the key frame keeps the default view
    // that RenderConfig::KeyFrame starts with.
    if (const RenderConfig::TrackingFrame* tracked = trackingFrameAt(segment, frame)) {
        key.main_view = tracked->main_view;
    }
    key.frm_idx = frame;
    key.smooth_mode = 4;
    key.is_tracking_frame = true;
    return key;
}

// Takes out one entry and requires the tracking mark, so an ordinary key frame on the same frame
// stays, as does the bound of another segment that happens to fall on it. Nothing happens if there
// is no match.
void eraseFirstTrackingKey(std::vector<RenderConfig::KeyFrame>& keys, int frame)
{
    auto it = std::find_if(keys.begin(), keys.end(),
        [frame](const RenderConfig::KeyFrame& k) { return k.frm_idx == frame && k.is_tracking_frame; });
    if (it != keys.end()) {
        keys.erase(it);
    }
}

} // namespace

// Builds a hidden bar as a child of the key-frame strip and connects it. The callers here pass the
// frame where the segment begins as dataSource, not a source index. The new bar is unknown to the
// manager until the caller hands it to addRectangleWidget.
velmor::RectangleWidget* TimelineBar::makeSegmentBar(int dataSource)
{
    auto* bar = new velmor::RectangleWidget(d->keyFrameBar);
    bar->setLeftHandlePixmap(d->leftHandle);
    bar->setRightHandlePixmap(d->rightHandle);
    bar->hide();
    bar->setProperty("dataSource", dataSource);
    bar->setBackground(QColor("#4c1dd6b7"));
    d->keyFrameBar->appendWidget(bar);
    bar->installEventFilter(d->keyFrameBar);
    connect(bar, &velmor::RectangleWidget::dataSource, this,
        [this](int frame, bool inside) { emit selectTrackBarIndex(frame, inside); });
    // The drag slots find out which bar was touched through sender(). That works because the
    // lambdas are connected with this as their context object and called directly; without the
    // context, sender() would not give the bar.
    connect(bar, &velmor::RectangleWidget::dragHandlePressed, this,
        [this](bool left, double offset) { onDragAIBarHandlePressed(left, int(offset)); });
    connect(bar, &velmor::RectangleWidget::dragHandleMove, this,
        [this](bool left, double offset) { onDragAIBarHanleMove(left, int(offset)); });
    connect(bar, &velmor::RectangleWidget::dragHandleRelease, this,
        [this](bool left, double offset) { onDragAIBarHandleRelease(left, int(offset)); });
    return bar;
}

void TimelineBar::onStartTracking()
{
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    // The bar begins with just its first frame. syncRectangleBar lengthens it as the current frame
    // advances.
    d->aiBarManager->addRectangleWidget(
        makeSegmentBar(config.cur_frm_idx), config.cur_frm_idx, config.source_info.source_index);
    d->aiBarManager->m_trackingState = 0;
}

void TimelineBar::onTrackingEnded()
{
    d->aiBarManager->m_trackingState = 1;
}

// Follows a tracking run with its bar. The state goes from 0, running, to 1, ended but not
// settled, to 2, settled, after which this returns at once. While running, a bar below the minimum
// length still grows; once the run has ended, a short one is reported for deletion and not
// settled.
void TimelineBar::syncRectangleBar()
{
    AITrackBarManager* bars = d->aiBarManager;
    RenderConfig config;
    if (bars->m_trackingState == 2 || !DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    const int cur = config.cur_frm_idx;
    if (bars->checkCurAIBarMinimumFrame(cur)) {
        emit enableManualStop(true);
    } else if (bars->m_trackingState == 1) {
        // The run ended before it was long enough: it is not kept.
        emit manualDeteAITrack(bars->m_trackingStartFrame);
        return;
    }
    bars->updateCurIndexProgressBar(cur);
    // Settling comes after the last progress update, so the bar already reaches the final frame
    // when its range is fixed.
    if (bars->m_trackingState == 1) {
        bars->m_trackingState = 2;
        bars->updateAIBarPosRange(-1, true);
    }
}

// Rebuilds the bars of an item that has none yet from its tracking key frames. They are read in
// list order as pairs, one opening and the next closing a segment: 30, 90, 200 and 260 give the
// bars 30 to 90 and 200 to 260. This relies on the list being sorted and on both bounds being
// present; an opening key without a partner makes no bar.
void TimelineBar::ensureRectangleBar(int sourceIndex)
{
    if (d->aiBarManager->rectangeWidgetExist(sourceIndex)) {
        return;
    }
    const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(sourceIndex);
    int pending = -1;
    for (const RenderConfig::KeyFrame& key : config.keyframes) {
        if (!key.is_tracking_frame) {
            continue;
        }
        if (pending >= 0) {
            d->aiBarManager->addRectangleWidget(makeSegmentBar(pending), pending, key.frm_idx, sourceIndex);
            // Restored segments count as settled, so syncRectangleBar does not stretch them to the
            // current frame.
            d->aiBarManager->m_trackingState = 2;
            pending = -1;
        } else if (!d->aiBarManager->rectangeWidgetExist(sourceIndex, key.frm_idx)) {
            pending = key.frm_idx;
        }
    }
}

void TimelineBar::enableRectangleBar(int sourceIndex, bool enable, bool switchSource)
{
    d->aiBarManager->enableRectangleBar(sourceIndex, enable, switchSource);
    // Bars that are switched off cannot stay selected, or the delete button would remain on screen
    // for one of them.
    if (!enable) {
        d->deleteButton->hide();
        d->selectedAiBar = nullptr;
    }
}

void TimelineBar::onAddAiTrack(const RenderConfig::TrackingSegment& segment)
{
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    // Added to the stored item itself, beside whatever else it holds by now.
    const auto add = [&segment](RenderConfig& c) {
        // Tracking key frames always live in the reframe list, whatever the view mode.
        c.keyframes.push_back(trackingKeyFrame(segment, segment.valid_start_idx));
        c.keyframes.push_back(trackingKeyFrame(segment, segment.valid_end_idx));
        sortKeyFrames(c.keyframes);
        c.track_segments.push_back(segment);
        std::stable_sort(c.track_segments.begin(), c.track_segments.end(),
            [](const RenderConfig::TrackingSegment& a, const RenderConfig::TrackingSegment& b) {
                return a.start_idx < b.start_idx;
            });
        // If the current frame lies in the new segment, the shown view has to become the tracked
        // one at once. The range test spares the search through the tracked frames when it cannot
        // succeed.
        const int cur = c.cur_frm_idx;
        if (segment.start_idx <= cur && cur <= segment.end_idx) {
            for (const RenderConfig::TrackingFrame& tracked : segment.trackframes) {
                if (tracked.frm_idx == cur) {
                    // A tracked view is a reframed view.
                    c.mainview_params_reframe = tracked.main_view;
                    break;
                }
            }
        }
    };
    itemedit::editShown(config, add, true, false);
    d->aiBarManager->addRectangleWidget(
        makeSegmentBar(segment.start_idx), segment.start_idx, segment.end_idx, config.source_info.source_index);
}

// Removes the segment around a frame from the caller's copy of the configuration and its bar from
// the manager. The bar goes at once, but the configuration is changed for good only when the
// caller stores it. If no segment covers the frame it returns false and leaves config and removed
// as they were.
bool TimelineBar::deleteSegment(RenderConfig& config, int frame, RenderConfig::TrackingSegment& removed)
{
    const int index = config.getTrackingSegmentIndex(frame);
    if (index < 0) {
        return false;
    }
    // Copied before the erase, because the bounds and tracked views are still needed below and the
    // caller may put the segment into history.
    removed = config.track_segments[size_t(index)];
    eraseFirstTrackingKey(config.keyframes, removed.valid_start_idx);
    eraseFirstTrackingKey(config.keyframes, removed.valid_end_idx);
    // The view handed on as fallback is the current reframed one, or the tracked view at this
    // frame if the segment has at least 15 tracked frames. A segment with 14 leaves the current
    // view in place.
    RenderConfig::MainViewParams fallback = config.mainview_params_reframe;
    if (removed.trackframes.size() >= 15) {
        if (const RenderConfig::TrackingFrame* tracked = trackingFrameAt(removed, frame)) {
            fallback = tracked->main_view;
        }
    }
    config.track_segments.erase(config.track_segments.begin() + index);
    // Runs after the segment and its two key frames are gone, so the new view is worked out from
    // what remains.
    interpolateMainView(config, frame, config.keyframes, config.mainview_params_reframe, &fallback);
    d->aiBarManager->deleteRectangleWidget(config.source_info.source_index, frame);
    return true;
}

// The deletion behind the delete button. Unlike onDeleteAiTrack it records the removed segment in
// history, so it can be brought back; the signal-driven variants push no entry of their own.
void TimelineBar::manualDeteAITrackSegment(int frame)
{
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    RenderConfig::TrackingSegment removed;
    if (deleteSegment(config, frame, removed)) {
        HistoryManager::instance()->push(HISTORY_TRACK_DELETED, QVariant::fromValue(removed), QVariant(), frame);
    }
    itemedit::storeFields(config, true, false, &RenderConfig::keyframes, &RenderConfig::track_segments,
        &RenderConfig::mainview_params_reframe);
}

void TimelineBar::onDeleteAiTrack(int frame)
{
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    RenderConfig::TrackingSegment removed;
    deleteSegment(config, frame, removed);
    itemedit::storeFields(config, true, false, &RenderConfig::keyframes, &RenderConfig::track_segments,
        &RenderConfig::mainview_params_reframe);
    d->deleteButton->hide();
    d->selectedAiBar = nullptr;
}

void TimelineBar::onDeleteAiTrackWithViewParams(int frame, const RenderConfig::MainViewParams& view)
{
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    RenderConfig::TrackingSegment removed;
    deleteSegment(config, frame, removed);
    // Must follow deleteSegment, which writes the reframed view itself and would overwrite the
    // given one. The view goes to the member of the current mode, which is why both view members
    // are stored below.
    modeView(config) = view;
    itemedit::storeFields(config, true, false, &RenderConfig::keyframes, &RenderConfig::track_segments,
        &RenderConfig::mainview_params_reframe, &RenderConfig::mainview_params_equi);
    d->deleteButton->hide();
    d->selectedAiBar = nullptr;
}

// Takes over new valid bounds for a segment that is already stored, found by its unchanged tracked
// range. With stored bounds 40 to 100 and incoming bounds 55 to 100, a start change turns the
// tracking key frame at 40 into one at 55, with the tracked view of frame 55. An unknown segment
// changes nothing.
void TimelineBar::applySegmentChange(const RenderConfig::TrackingSegment& segment, bool start)
{
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    // The stored version of the segment has the same tracked range; a drag
    // changes only the valid bounds.
    auto stored = std::find_if(config.track_segments.begin(), config.track_segments.end(),
        [&](const RenderConfig::TrackingSegment& s) {
            return s.start_idx == segment.start_idx && s.end_idx == segment.end_idx;
        });
    if (stored == config.track_segments.end()) {
        return;
    }
    // Read before the stored segment is overwritten; afterwards the old bound, by which the key
    // frame is found, would be lost.
    const int oldBound = start ? stored->valid_start_idx : stored->valid_end_idx;
    const int newBound = start ? segment.valid_start_idx : segment.valid_end_idx;
    for (RenderConfig::KeyFrame& key : config.keyframes) {
        if (key.is_tracking_frame && key.frm_idx == oldBound) {
            key = trackingKeyFrame(segment, newBound);
        }
    }
    sortKeyFrames(config.keyframes);
    *stored = segment;
    itemedit::storeFields(config, true, false, &RenderConfig::keyframes, &RenderConfig::track_segments);
    d->aiBarManager->updateValidRange(
        config.source_info.source_index, segment.start_idx, segment.valid_start_idx, segment.valid_end_idx);
}

void TimelineBar::onAiTrackChangeStart(const RenderConfig::TrackingSegment& segment)
{
    applySegmentChange(segment, true);
}

void TimelineBar::onAiTrackChangeEnd(const RenderConfig::TrackingSegment& segment)
{
    applySegmentChange(segment, false);
}

void TimelineBar::centreDeleteButton(velmor::RectangleWidget* bar)
{
    // The bar's geometry is relative to the key-frame strip, while the button is a child of this
    // widget. The content band ends at 45 + 40 = 85, so a top of 87 puts the button two pixels
    // below it.
    const QPoint centre = bar->parentWidget()->mapTo(this, bar->geometry().center());
    d->deleteButton->move(centre.x() - d->deleteButton->width() / 2, 87);
}

void TimelineBar::onSelectTrackBarIndex(int frame, bool selected)
{
    // A selection for which the manager finds no bar ends like a deselection, with the button
    // hidden.
    d->selectedAiBar = selected ? d->aiBarManager->getRectangleWidget(currentSource(), frame) : nullptr;
    if (d->selectedAiBar) {
        centreDeleteButton(d->selectedAiBar);
        d->deleteButton->raise();
        d->deleteButton->show();
    } else {
        d->deleteButton->hide();
    }
}

void TimelineBar::onAiTrackMove(QWidget* widget)
{
    if (d->deleteButton->isVisible() && widget == d->selectedAiBar) {
        centreDeleteButton(d->selectedAiBar);
    }
}

// Turns a handle's pixel offset, measured inwards from its end of the bar, into a frame. At 2
// frames per pixel on a bar from 100 to 400, an offset of 30 gives 160 for the left handle and 340
// for the right. The result is held within the bar and its fraction is dropped.
int TimelineBar::handleFrame(bool left, int offset, const QPair<int, int>& range) const
{
    const double fpp = getFramesPerPixel(d->baseData.totalWidth, d->baseData.lastFrameIndex);
    double w = left ? range.first + fpp * offset : range.second - fpp * offset;
    w = std::max(double(range.first), std::min(double(range.second), w));
    return int(w);
}

// Works out once, at the press, how far this drag may go: the nearest ordinary key frame and the
// nearest bound of another segment on the side the handle moves outwards to. The move handler then
// just compares against these limits. A limit of -1 means there is nothing on that side.
void TimelineBar::onDragAIBarHandlePressed(bool left, int offset)
{
    auto* bar = qobject_cast<velmor::RectangleWidget*>(sender());
    AITrackBarManager* m = d->aiBarManager;
    RenderConfig config;
    if (!bar || !DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    m->m_dragLeftHandle = left;
    m->m_dragBar = bar;
    m->m_dragging = true;
    if (config.track_segments.empty()) {
        return;
    }
    QPair<int, int> valid(-1, -1);
    const QPair<int, int> range = m->getSourceIndexBarIndexRange(-1, bar, valid);
    if (range.first < 0 || range.second < 0 || valid.first < 0 || valid.second < 0) {
        return;
    }
    m->m_dragSegmentBounds.clear();
    m->m_dragKeyFrames.clear();
    m->m_dragBlocked = false;
    m->m_trackSegmentIndex = -1;
    const int w = handleFrame(left, offset, range);
    // Tracking key frames are left out, since they mark the segments' own bounds and would stop
    // the handle where it starts.
    for (const RenderConfig::KeyFrame& key : config.keyframes) {
        if (!key.is_tracking_frame) {
            m->m_dragKeyFrames.push_back(key.frm_idx);
        }
    }
    std::sort(m->m_dragKeyFrames.begin(), m->m_dragKeyFrames.end());
    m->m_dragKeyFrameLimit = -1;
    // In ascending order the last smaller frame is the nearest on the left, and the first larger
    // one the nearest on the right. With key frames at 50, 200 and 500 and the handle at 300, the
    // limit is 200 for a left handle and 500 for a right one.
    for (int f : m->m_dragKeyFrames) {
        if (left && f < w) {
            m->m_dragKeyFrameLimit = f;
        } else if (!left && f > w && m->m_dragKeyFrameLimit < 0) {
            m->m_dragKeyFrameLimit = f;
        }
    }
    for (size_t i = 0; i < config.track_segments.size(); ++i) {
        const RenderConfig::TrackingSegment& s = config.track_segments[i];
        // The dragged segment is the one whose valid range encloses that of the bar. Its state
        // before the drag is copied, because the release needs it as the old value in history.
        if (s.valid_start_idx <= valid.first && valid.second <= s.valid_end_idx) {
            m->m_trackSegmentIndex = int(i);
            m_pressSegment = s;
        }
        // A left handle can run into the ends of earlier segments, a right handle into the starts
        // of later ones. The dragged segment adds its own opposite bound too, which is why the
        // move handler asks for at least two entries.
        m->m_dragSegmentBounds.push_back(left ? s.valid_end_idx : s.valid_start_idx);
    }
    std::sort(m->m_dragSegmentBounds.begin(), m->m_dragSegmentBounds.end());
    m->m_dragSegmentLimit = -1;
    for (int b : m->m_dragSegmentBounds) {
        if (left && b < w) {
            m->m_dragSegmentLimit = b;
        } else if (!left && b > w && m->m_dragSegmentLimit < 0) {
            m->m_dragSegmentLimit = b;
        }
    }
}

void TimelineBar::onDragAIBarHanleMove(bool left, int offset)
{
    auto* bar = qobject_cast<velmor::RectangleWidget*>(sender());
    AITrackBarManager* m = d->aiBarManager;
    if (!bar) {
        return;
    }
    if (d->deleteButton->isVisible()) {
        centreDeleteButton(bar);
    }
    // Ignores moves that do not belong to the press that set the limits, such as those of another
    // bar or of the other handle.
    if (bar != m->m_dragBar || left != m->m_dragLeftHandle || !m->m_dragging) {
        return;
    }
    QPair<int, int> valid(-1, -1);
    const QPair<int, int> range = m->getSourceIndexBarIndexRange(-1, bar, valid);
    if (range.first < 0 || range.second < 0) {
        return;
    }
    const int w = handleFrame(left, offset, range);
    auto stop = [&] { left ? bar->setLeftHandleMove(false) : bar->setRightHandleMove(false); };
    auto allow = [&] { left ? bar->setLeftHandleMove(true) : bar->setRightHandleMove(true); };
    // Keep 15 frames from the neighbouring segment.
    if (m->m_dragSegmentBounds.size() >= 2 && m->m_dragSegmentLimit != -1
        && !(left ? w > m->m_dragSegmentLimit + 15 : w < m->m_dragSegmentLimit - 15)) {
        // With a neighbour ending at 100, a left handle is stopped at 115 and free again from 116.
        // This stop is not remembered, so moving back releases the handle, unless a key frame has
        // locked it.
        stop();
    } else if (m->m_dragKeyFrames.empty() || m->m_dragKeyFrameLimit == -1) {
        m->m_dragBlocked ? stop() : allow();
    } else if (left ? w <= m->m_dragKeyFrameLimit : w >= m->m_dragKeyFrameLimit) {
        // An ordinary key frame locks the handle for the rest of the drag.
        m->m_dragBlocked = true;
        stop();
    } else {
        m->m_dragBlocked ? stop() : allow();
    }
    bar->update();
}

// Ends the drag: the new bound goes to the manager, the segment, history and the key-frame list,
// and then the limits are reset. If the press found no segment, the index is -1 and none of these
// is changed.
void TimelineBar::onDragAIBarHandleRelease(bool left, int offset)
{
    auto* bar = qobject_cast<velmor::RectangleWidget*>(sender());
    AITrackBarManager* m = d->aiBarManager;
    if (!bar || bar != m->m_dragBar || left != m->m_dragLeftHandle || !m->m_dragging) {
        return;
    }
    RenderConfig config;
    if (DataManager::instance()->tryGetCurRenderConfig(config)) {
        QPair<int, int> valid(-1, -1);
        const QPair<int, int> range = m->getSourceIndexBarIndexRange(-1, bar, valid);
        const int index = m->m_trackSegmentIndex;
        if (range.first >= 0 && range.second >= 0 && index >= 0 && index < int(config.track_segments.size())) {
            const int w = handleFrame(left, offset, range);
            RenderConfig::TrackingSegment& s = config.track_segments[size_t(index)];
            // The key frame is found by the old bound, so it has to go before that bound is
            // overwritten. The new one is made after, from the frame where the handle was let go.
            eraseFirstTrackingKey(config.keyframes, left ? s.valid_start_idx : s.valid_end_idx);
            m->updateSourceIndexValidBarIndexRange(config.source_info.source_index, bar, left, w);
            (left ? s.valid_start_idx : s.valid_end_idx) = w;
            // Carries the segment as it is now, as it was at the press, and its index in the list.
            // Pushing before the bound is set would record the old state twice.
            HistoryManager::instance()->push(left ? HISTORY_TRACK_START : HISTORY_TRACK_END, QVariant::fromValue(s),
                QVariant::fromValue(m_pressSegment), index);
            config.keyframes.push_back(trackingKeyFrame(s, w));
            sortKeyFrames(config.keyframes);
        }
        itemedit::storeFields(config, false, true, &RenderConfig::keyframes, &RenderConfig::track_segments);
    }
    bar->update();
    // Cleared even if there is no current item, so that limits from this drag cannot act on the
    // next one.
    m->m_dragging = false;
    m->m_dragBar = nullptr;
    m->m_dragSegmentBounds.clear();
    m->m_dragKeyFrames.clear();
    m->m_dragSegmentLimit = -1;
    m->m_dragBlocked = false;
    m->m_dragLeftHandle = true;
    m->m_dragKeyFrameLimit = -1;
    m->m_trackSegmentIndex = -1;
}

KeyFrameBar* TimelineBar::keyFrameBar() const
{
    return d->keyFrameBar;
}

void TimelineBar::addKeyPoint(int frame)
{
    d->keyFrameBar->addKeyPoint(frame);
}

void TimelineBar::deleteKeyPoint(int frame)
{
    d->keyFrameBar->deleteKeyPoint(frame);
}

bool TimelineBar::isOnKeyPoint(int frame) const
{
    return d->keyFrameBar->isOnKeyPoint(frame);
}

void TimelineBar::syncKeyPoints(int sourceIndex)
{
    d->keyFrameBar->syncKeyPoints(sourceIndex);
}

void TimelineBar::resetKeyPoints()
{
    d->keyFrameBar->resetKeyPoints();
}

void TimelineBar::reset()
{
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    d->aiBarManager->deleteAllRectangleWidget(config.source_info.source_index);
    d->keyFrameBar->clearKeyPoint(config.source_info.source_index);
}

void TimelineBar::onActiveSource(int)
{
    // The selected bar belongs to the item that was active before, so the selection must not carry
    // over to the new one.
    d->selectedAiBar = nullptr;
    d->deleteButton->hide();
    d->keyFrameBar->resetKeyPoints();
}

TimelineBar::~TimelineBar() = default;

RulingWidget* TimelineBar::ruler() const
{
    return d->ruler;
}
TimelineContentBar* TimelineBar::contentBar() const
{
    return d->contentBar;
}
TimelineHandle* TimelineBar::handle() const
{
    return d->handle;
}
QLabel* TimelineBar::timeLabel() const
{
    return d->timeLabel;
}
QLabel* TimelineBar::hoverLine() const
{
    return d->hoverLine;
}

// Hands the current scale to the layers together. The handle and the key points may move from the
// margin to the margin plus the total width, the same span that pixelOfFrame produces.
void TimelineBar::applyGeometry()
{
    d->ruler->setBaseData(d->baseData);
    d->contentBar->setBaseData(d->baseData);
    d->aiBarManager->setBaseData(d->baseData);
    d->handle->setPosRange(kTimelineMargin, d->baseData.totalWidth + kTimelineMargin);
    d->keyFrameBar->setBaseData(d->baseData);
    d->keyFrameBar->setPosRange(kTimelineMargin, d->baseData.totalWidth + kTimelineMargin);
}

void TimelineBar::setBaseData(const TimeLine_BaseData& data)
{
    d->baseData = data;
    applyGeometry();
}

TimeLine_BaseData TimelineBar::baseData() const
{
    return d->baseData;
}

void TimelineBar::setTotalWidth(int width)
{
    d->baseData.totalWidth = width;
    applyGeometry();
    // The same frame lies on a different pixel after a change of width, so the handle and key
    // points are placed again.
    syncLastIndex(d->curIndex);
}

void TimelineBar::onRulingTypeChange(EM_TIMELINE_RULING_TYPE type)
{
    d->baseData.rulingType = type;
    applyGeometry();
    syncLastIndex(d->curIndex);
}

// The counterpart of frameOfPixel. Both count in this widget's x coordinates, with the margin
// added here and taken off there; the scaling functions themselves work without it.
int TimelineBar::pixelOfFrame(long frame) const
{
    return switchIndexToPixel(d->baseData.totalWidth, frame, d->baseData.lastFrameIndex) + kTimelineMargin;
}

long TimelineBar::frameOfPixel(int x) const
{
    return switchPixelToIndex(d->baseData.totalWidth, x - kTimelineMargin, d->baseData.lastFrameIndex);
}

// Moves the handle to a frame at the program's request. indexChanged is deliberately absent, since
// a listener that seeks on it would answer each playback step with another seek. The handle is
// placed by its centre, hence the half width.
void TimelineBar::syncLastIndex(int frame)
{
    d->curIndex = frame;
    d->handle->move(pixelOfFrame(frame) - d->handle->width() / 2, d->handle->y());
    d->keyFrameBar->syncLastIndex(frame);
    emit handlePosChange(d->handle->geometry());
}

int TimelineBar::getLastIndex() const
{
    return d->curIndex;
}

void TimelineBar::setSelctedArea(const Timeline_SelectedArea& area)
{
    d->selectedArea = area;
    d->contentBar->setSelctedArea(area);
}

Timeline_SelectedArea TimelineBar::getSelectedArea() const
{
    return d->selectedArea;
}

void TimelineBar::setRange(const QPair<int, int>& range)
{
    d->ruler->setRange(range);
}

void TimelineBar::curJobTypeChange(int jobType)
{
    // No key-point edits during playback.
    d->keyFrameBar->setEnabled(jobType != 2);
}

void TimelineBar::showHandel(bool show)
{
    d->handle->setVisible(show);
}

QString TimelineBar::getKeyPointTime(int frame) const
{
    RenderConfig config;
    // The rate of 30 is used just when there is no current item. An item whose own rate is not
    // positive shows zero time.
    const double fps = DataManager::instance()->tryGetCurRenderConfig(config) ? config.fps : 30.0;
    return keyFrameTimeText(frame, fps);
}

void TimelineBar::onKeyPointChange(int frame, const QPoint& pos)
{
    d->timeLabel->setText(getKeyPointTime(frame));
    // With the fixed width of 74 the label moves 27 pixels to the left, so a point at x 200 puts
    // it at 173.
    d->timeLabel->move(pos.x() - (d->timeLabel->width() - 20) / 2, pos.y() + 70);
    d->timeLabel->raise();
    d->timeLabel->show();
    emit keyPointChange();
}

void TimelineBar::onKeyPointChangePos(int oldFrame, int newFrame)
{
    d->timeLabel->hide();
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    std::vector<RenderConfig::KeyFrame>& keys = modeKeyFrames(config);
    // Looks in the copy first, so that a key frame which no longer exists causes neither an edit
    // nor a preview.
    auto it = std::find_if(
        keys.begin(), keys.end(), [oldFrame](const RenderConfig::KeyFrame& key) { return key.frm_idx == oldFrame; });
    if (it == keys.end()) {
        return;
    }
    itemedit::editShown(
        config,
        [oldFrame, newFrame](RenderConfig& c) {
            // The edit gets the stored configuration, not the copy searched above, so the key
            // frame has to be looked up again in it. Sorting afterwards keeps the ascending order
            // when the move passes another key frame.
            std::vector<RenderConfig::KeyFrame>& stored = modeKeyFrames(c);
            auto at = std::find_if(stored.begin(), stored.end(),
                [oldFrame](const RenderConfig::KeyFrame& key) { return key.frm_idx == oldFrame; });
            if (at != stored.end()) {
                at->frm_idx = newFrame;
                sortKeyFrames(stored);
            }
        },
        false, true);
    emit startPreview(newFrame);
}

void TimelineBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The layers start at x 0 and span the full width, so an x position means the same in each of
    // them. The content bar lays itself out anew last, once its size is known.
    d->ruler->setGeometry(0, 0, width(), height());
    d->contentBar->setGeometry(0, kBandTop, width(), kBandHeight);
    d->keyFrameBar->setGeometry(0, kBandTop, width(), kBandHeight);
    d->contentBar->resetWidget();
}

void TimelineBar::onPressed()
{
    stopPlaybackForTimeline();
}

// The shared path for dragging the handle and for pressing or dragging on the bar. It receives the
// handle's top left corner and adds half the width, because the centre marks the frame.
void TimelineBar::onMovePos(const QPoint& topLeft)
{
    const long frame = frameOfPixel(topLeft.x() + d->handle->width() / 2);
    d->curIndex = int(frame);
    RenderConfig config;
    // Read before indexChanged is emitted, as a listener may change the current frame and the
    // history entry would lose its old value.
    const int previous = DataManager::instance()->tryGetCurRenderConfig(config) ? config.cur_frm_idx : 0;
    HistoryManager::instance()->push(HISTORY_CURRENT_FRAME, int(frame), previous, 0);
    emit indexChanged(int(frame));
}

void TimelineBar::onMovePosFinished(const QPoint& topLeft)
{
    const long frame = frameOfPixel(topLeft.x() + d->handle->width() / 2);
    d->curIndex = int(frame);
    emit moveFinished(int(frame));
    emit selectTrackBarIndex(int(frame), false);
}

// Both limits are exclusive: the margin itself does not count as content, nor do the last 5 pixels
// on the right.
bool TimelineBar::insideContent(int x) const
{
    return x > kTimelineMargin && x < d->contentBar->width() - 5;
}

void TimelineBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int x = int(std::lround(event->localPos().x()));
    d->hoverLine->hide();
    // Remembered even for a press outside the content, so the release compares with this press and
    // not with an earlier one.
    m_pressX = x;
    if (!insideContent(x)) {
        return;
    }
    onPressed();
    // The handle jumps to the mouse first, and onMovePos then derives the frame from its new
    // position, just as in a drag.
    d->handle->move(x - d->handle->width() / 2, d->handle->y());
    d->handle->setQssState(1); // the pressed look
    onMovePos(d->handle->pos());
}

void TimelineBar::mouseMoveEvent(QMouseEvent* event)
{
    const int x = int(std::lround(event->localPos().x()));
    if (!insideContent(x)) {
        d->hoverLine->hide();
        return;
    }
    if (event->buttons() & Qt::LeftButton) {
        d->hoverLine->hide();
        d->handle->move(x - d->handle->width() / 2, d->handle->y());
        // The hover line is shown only with no button held; while the left button drags, the
        // handle itself marks the position.
        onMovePos(d->handle->pos());
    } else if (event->buttons() == Qt::NoButton) {
        d->hoverLine->move(x, kHoverY);
        d->hoverLine->show();
    }
}

void TimelineBar::mouseReleaseEvent(QMouseEvent* event)
{
    const int x = int(std::lround(event->localPos().x()));
    if (event->button() != Qt::LeftButton || !insideContent(x)) {
        return;
    }
    d->handle->setQssState(0);
    setCursor(Qt::ArrowCursor);
    // A press and release at the same x is a plain click. The press has already moved to the
    // frame, so no moveFinished follows and a selected segment stays selected.
    if (x == m_pressX) {
        return;
    }
    const long frame = frameOfPixel(x);
    d->curIndex = int(frame);
    emit moveFinished(int(frame));
    emit selectTrackBarIndex(int(frame), false);
}

void TimelineBar::leaveEvent(QEvent* event)
{
    d->hoverLine->hide();
    QWidget::leaveEvent(event);
}

void TimelineBar::handleHover(QMouseEvent* event, QWidget*)
{
    if (event->type() == QEvent::MouseButtonPress) {
        d->hoverLine->hide();
        return;
    }
    // The event comes from a child widget and its local position counts from there, so the
    // position is taken from the screen and mapped to this widget.
    const int x = mapFromGlobal(event->globalPos()).x();
    if (insideContent(x)) {
        d->hoverLine->move(x, kHoverY);
        d->hoverLine->show();
    } else {
        d->hoverLine->hide();
    }
}

bool TimelineBar::eventFilter(QObject* watched, QEvent* event)
{
    const bool marker = watched == d->startMarker || watched == d->endMarker;
    const QEvent::Type type = event->type();
    if (marker
        && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        handleHover(mouse, static_cast<QWidget*>(watched));
        // Dragging a marker drags the slider handle under it.
        velmor::DoubleSlider* slider = d->contentBar->slider();
        const QPointF local = slider->mapFromGlobal(mouse->globalPos());
        // A new event is needed because the position must be relative to the slider. It can live
        // on the stack, since sendEvent returns only after the slider has handled it. When the
        // slider moves its handle, the content bar's position signals bring the marker along.
        QMouseEvent forwarded(
            type, local, mouse->screenPos(), mouse->button(), mouse->buttons(), mouse->modifiers());
        QApplication::sendEvent(slider, &forwarded);
        // Stops the event here, so the marker does not handle it as well or pass it up to this
        // widget, where it would move the playhead.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
