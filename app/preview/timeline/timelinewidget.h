#pragma once
// The scrollable, zoomable host of the timeline under the preview: one
// timeline bar in a scroll area. Owns the content width (the zoom), keeps the
// play head in view and relays the bar's signals to the preview panel.

#include <QSharedPointer>
#include <QWidget>

#include <memory>

#include "app/preview/timeline/timelinegeometry.h"

class QScrollArea;
class RenderJob;
class TimelineBar;
class TimeLineBarClipBoard;
class TimelineWidgetPrivate;

class TimelineWidget : public QWidget {
    Q_OBJECT
public:
    explicit TimelineWidget(QWidget* parent = nullptr);
    ~TimelineWidget() override;

    void setBaseData(const TimeLine_BaseData& data);
    void setSelctedArea(const Timeline_SelectedArea& area);
    Timeline_SelectedArea getSelectedArea() const;
    EM_TIMELINE_RULING_TYPE getRulingType() const { return m_rulingType; }
    int getTotalWidth() const { return m_totalWidth; }
    void setRulingType(EM_TIMELINE_RULING_TYPE type);
    void setTotalWidth(int width);
    float getLastIndex() const;
    void syncLastIndex(int frameIndex);
    void reset();
    void addKeyPoint(int frame);
    void deleteKeyPoint(int frame);
    void syncKeyPoints(int sourceIndex);
    void resetKeyPoints();
    bool isOnKeyPoint(int frame) const;
    void syncRectangleBar();
    void ensureRectangleBar(int sourceIndex);
    void enableRectangleBar(int sourceIndex, bool enable, bool switchSource);
    void manualDeteAITrackSegment(int frame);
    void curJobTypeChange(int jobType);
    // Resets the zoom when the job opens an item.
    void stitchFrameFinished(QSharedPointer<RenderJob> job);
    // Starts an item of `frameCount` frames at the fitting width.
    void openItem(long frameCount);
    void timelineScroll(int delta);
    void setVisible(bool visible) override;

    bool fitsView() const { return m_fitsView; }
    long lastFrameIndex() const { return m_lastFrameIndex; }
    int upperWidthLimit() const;
    int lowerWidthLimit() const;
    TimelineBar* timelineBar() const;
    QScrollArea* scrollArea() const { return m_scrollArea; }
    TimeLineBarClipBoard* clipBoard() const;

public slots:
    void timelineZoomIn();
    void timelineZoomOut();
    void onScaleTimeLine(int delta);
    void timelineScrollLeft();
    void timelineScrollRight();
    void onTimeLineScrollLeftRight(int delta);
    void onHandlePosChange(const QRect& rect);
    void onCopyFrameKeyPoints();
    void onCutFrameKeyPoints();
    void onPasteFrameKeyPoints();
    void onDeleteFrameKeyPoints();

signals:
    void indexChanged(int frame);
    void moveFinished(int frame);
    void startPreview(int frame);
    void activeKeyPoint(int frame);
    void keyPointChange();
    void selectedAreaChange(const Timeline_SelectedArea& selectedArea);
    void selectTrackBarIndex(int frameIndex, bool selected);
    void showInformation(const QString& text);
    void manualDeteAITrack(int frame);
    void enableManualStop(bool enableStop);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Stores a new content width within the limits and passes it on.
    void applyTotalWidth(int candidate);
    void updateRulerWindow(int value);
    void registerShortCut();
    void onHistoryStepChange(int count, int current);

    std::shared_ptr<TimelineWidgetPrivate> d;
    QScrollArea* m_scrollArea = nullptr;
    EM_TIMELINE_RULING_TYPE m_rulingType = TIMELINE_RULING_3;
    int m_totalWidth = 0;
    long m_lastFrameIndex = 0;
    bool m_fitsView = false;
    int m_historyCount = -1;
};

// The ruler's drawing window for a horizontal scroll value.
QPair<int, int> timelineRulerWindow(int scrollValue);
