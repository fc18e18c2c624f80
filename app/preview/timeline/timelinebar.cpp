#include "app/preview/timeline/timelinebar.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QTime>

#include <algorithm>
#include <cmath>

#include "app/preview/timeline/keyframebar.h"
#include "app/preview/timeline/keyframelists.h"
#include "app/preview/timeline/rulingwidget.h"
#include "app/preview/timeline/timelinecontentbar.h"
#include "app/preview/timeline/timelinehandle.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/vesignaler.h"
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
    ~TimelineBarPrivate()
    {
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
    TimeLine_BaseData baseData;
    Timeline_SelectedArea selectedArea;
    int curIndex = 0;
};

TimelineBar::TimelineBar(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<TimelineBarPrivate>(this))
{
    setMouseTracking(true);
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
        marker->installEventFilter(this);
        return marker;
    };
    d->startMarker = makeMarker(":/images/images/preview/preview_play/Orvane/doubleslider_start.svg");
    d->endMarker = makeMarker(":/images/images/preview/preview_play/Orvane/doubleslider_end.svg");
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
    d->timeLabel->raise();

    onRulingTypeChange(TIMELINE_RULING_3);

    connect(d->contentBar, &TimelineContentBar::selectedAreaChange, this, [this](const Timeline_SelectedArea& area) {
        d->selectedArea = area;
        emit selectedAreaChange(area);
    });
    connect(d->contentBar, &TimelineContentBar::minHandlePosChange, this, [this](const QRect& rect) {
        const QPoint at = d->contentBar->mapTo(this, rect.topLeft());
        d->startMarker->setGeometry(at.x(), at.y(), rect.width(), rect.height());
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
    d->keyFrameBar->clearKeyPoint(config.source_info.source_index);
}

void TimelineBar::onActiveSource(int)
{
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

void TimelineBar::applyGeometry()
{
    d->ruler->setBaseData(d->baseData);
    d->contentBar->setBaseData(d->baseData);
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
    syncLastIndex(d->curIndex);
}

void TimelineBar::onRulingTypeChange(EM_TIMELINE_RULING_TYPE type)
{
    d->baseData.rulingType = type;
    applyGeometry();
    syncLastIndex(d->curIndex);
}

int TimelineBar::pixelOfFrame(long frame) const
{
    return switchIndexToPixel(d->baseData.totalWidth, frame, d->baseData.lastFrameIndex) + kTimelineMargin;
}

long TimelineBar::frameOfPixel(int x) const
{
    return switchPixelToIndex(d->baseData.totalWidth, x - kTimelineMargin, d->baseData.lastFrameIndex);
}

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
    const double fps = DataManager::instance()->tryGetCurRenderConfig(config) ? config.fps : 30.0;
    if (!(fps > 0.0)) {
        return QTime(0, 0).toString("hh:mm:ss") + ":00";
    }
    const int seconds = int(frame / fps);
    const int frames = int(frame - std::round(seconds * fps));
    return QTime(0, 0).addSecs(seconds).toString("hh:mm:ss") + QString::asprintf(":%02d", frames);
}

void TimelineBar::onKeyPointChange(int frame, const QPoint& pos)
{
    d->timeLabel->setText(getKeyPointTime(frame));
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
    auto it = std::find_if(
        keys.begin(), keys.end(), [oldFrame](const RenderConfig::KeyFrame& key) { return key.frm_idx == oldFrame; });
    if (it == keys.end()) {
        return;
    }
    it->frm_idx = newFrame;
    sortKeyFrames(keys);
    DataManager::instance()->updateCurRenderConfig(config, false, true);
    emit startPreview(newFrame);
}

void TimelineBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    d->ruler->setGeometry(0, 0, width(), height());
    d->contentBar->setGeometry(0, kBandTop, width(), kBandHeight);
    d->keyFrameBar->setGeometry(0, kBandTop, width(), kBandHeight);
    d->contentBar->resetWidget();
}

void TimelineBar::onPressed()
{
    stopPlaybackForTimeline();
}

void TimelineBar::onMovePos(const QPoint& topLeft)
{
    const long frame = frameOfPixel(topLeft.x() + d->handle->width() / 2);
    d->curIndex = int(frame);
    RenderConfig config;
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
    m_pressX = x;
    if (!insideContent(x)) {
        return;
    }
    onPressed();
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
        QMouseEvent forwarded(
            type, local, mouse->screenPos(), mouse->button(), mouse->buttons(), mouse->modifiers());
        QApplication::sendEvent(slider, &forwarded);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
