#pragma once
// The drawing surface of the timeline: the ruler, the content bar with the
// selected-area slider and its two end markers, the play head, a hover line
// and the key-point time label. Turns mouse input into play-head moves (each
// an undo step) and relays its parts' signals to the timeline widget.

#include <QPair>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <memory>

#include "app/preview/timeline/timelinegeometry.h"
#include "app/project/data/renderconfig.h"

class QLabel;
class KeyFrameBar;
class AITrackBarManager;
class QPushButton;
namespace velmor {
class RectangleWidget;
}
class RulingWidget;
class TimelineContentBar;
class TimelineHandle;
class TimelineBarPrivate;

class TimelineBar : public QWidget {
    Q_OBJECT
public:
    explicit TimelineBar(QWidget* parent = nullptr);
    ~TimelineBar() override;

    void setBaseData(const TimeLine_BaseData& data);
    TimeLine_BaseData baseData() const;
    void setTotalWidth(int width);
    void onRulingTypeChange(EM_TIMELINE_RULING_TYPE type);
    // Puts the play head's centre on the frame's pixel.
    void syncLastIndex(int frame);
    int getLastIndex() const;
    void setSelctedArea(const Timeline_SelectedArea& area);
    Timeline_SelectedArea getSelectedArea() const;
    void setRange(const QPair<int, int>& range);
    void curJobTypeChange(int jobType);
    void showHandel(bool show);
    // "hh:mm:ss:ff" of a frame at the current item's rate.
    QString getKeyPointTime(int frame) const;
    // Pixel of a frame in bar coordinates (margin included).
    int pixelOfFrame(long frame) const;
    long frameOfPixel(int x) const;

    // Key points, forwarded to the key-frame bar.
    void addKeyPoint(int frame);
    void deleteKeyPoint(int frame);
    bool isOnKeyPoint(int frame) const;
    void syncKeyPoints(int sourceIndex);
    void resetKeyPoints();

    // AI tracking bars.
    void enableRectangleBar(int sourceIndex, bool enable, bool switchSource);
    void ensureRectangleBar(int sourceIndex);
    void syncRectangleBar();
    // Deletes the segment at the frame as one undo step.
    void manualDeteAITrackSegment(int frame);
    AITrackBarManager* aiBarManager() const;
    QPushButton* deleteButton() const;
    velmor::RectangleWidget* selectedAiBar() const;

    RulingWidget* ruler() const;
    KeyFrameBar* keyFrameBar() const;
    TimelineContentBar* contentBar() const;
    TimelineHandle* handle() const;
    QLabel* timeLabel() const;
    QLabel* hoverLine() const;

public slots:
    // Clears the current item's key points.
    void reset();
    // Another item became current: hides the previous item's key points.
    void onActiveSource(int index);
    void onStartTracking();
    void onTrackingEnded();
    void onAddAiTrack(const RenderConfig::TrackingSegment& segment);
    void onDeleteAiTrack(int frame);
    void onDeleteAiTrackWithViewParams(int frame, const RenderConfig::MainViewParams& view);
    void onAiTrackChangeStart(const RenderConfig::TrackingSegment& segment);
    void onAiTrackChangeEnd(const RenderConfig::TrackingSegment& segment);
    void onSelectTrackBarIndex(int frame, bool selected);
    void onAiTrackMove(QWidget* widget);
    // Shows the time label of a key point pressed or dragged at `pos`.
    void onKeyPointChange(int frame, const QPoint& pos);
    // A key point was dropped on another frame: moves the key frame of the
    // current mode and saves.
    void onKeyPointChangePos(int oldFrame, int newFrame);

signals:
    void showInformation(const QString& text);
    void indexChanged(int frame);
    void moveFinished(int frame);
    void startPreview(int frame);
    void activeKeyPoint(int frame);
    void keyPointChange();
    void selectedAreaChange(const Timeline_SelectedArea& area);
    void selectTrackBarIndex(int frame, bool selected);
    void enableManualStop(bool enable);
    void manualDeteAITrack(int frame);
    void handlePosChange(const QRect& rect);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onPressed();
    void onMovePos(const QPoint& topLeft);
    void onMovePosFinished(const QPoint& topLeft);
    void applyGeometry();
    bool insideContent(int x) const;
    void handleHover(QMouseEvent* event, QWidget* source);
    velmor::RectangleWidget* makeSegmentBar(int dataSource);
    void centreDeleteButton(velmor::RectangleWidget* bar);
    // Removes the segment at the frame; returns it (when one was removed).
    bool deleteSegment(RenderConfig& config, int frame, RenderConfig::TrackingSegment& removed);
    void applySegmentChange(const RenderConfig::TrackingSegment& segment, bool start);
    void onDragAIBarHandlePressed(bool left, int offset);
    void onDragAIBarHanleMove(bool left, int offset);
    void onDragAIBarHandleRelease(bool left, int offset);
    // The frame of a handle offset of a bar with range (start, end).
    int handleFrame(bool left, int offset, const QPair<int, int>& range) const;

    std::shared_ptr<TimelineBarPrivate> d;
    int m_pressX = -1;
    RenderConfig::TrackingSegment m_pressSegment;
};
