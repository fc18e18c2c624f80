#pragma once
// The AI tracking bars of the timeline, per item: places them from frame
// indices, grows the bar of a running tracking run, answers which bar holds a
// frame and keeps the drag state the timeline uses while a handle moves. It
// never changes a tracking segment: the timeline does, then tells it.

#include <QMap>
#include <QObject>
#include <QPair>
#include <QVector>

#include <vector>

#include "app/preview/timeline/timelinegeometry.h"

class QWidget;
namespace velmor {
class RectangleWidget;
}

struct FrameIndexMapRectangleWidget {
    int first = 0; // first frame the bar covers
    int second = 0; // last frame the bar covers
    int validFirst = 0;
    int validSecond = 0;
    velmor::RectangleWidget* widget = nullptr; // not owned
};

class AITrackBarManager : public QObject {
    Q_OBJECT
public:
    explicit AITrackBarManager(QObject* parent = nullptr);
    ~AITrackBarManager() override;

    // Start of a tracking run at startFrame.
    void addRectangleWidget(velmor::RectangleWidget* bar, int startFrame, int sourceIndex);
    // An existing segment covering first .. second.
    void addRectangleWidget(velmor::RectangleWidget* bar, int first, int second, int sourceIndex);
    bool rectangeWidgetExist(int sourceIndex) const;
    bool rectangeWidgetExist(int sourceIndex, int frame) const;
    static bool existKeyFrameWidget(int frame, const QVector<FrameIndexMapRectangleWidget>& bars);
    bool containsFrameIndex(int sourceIndex, int frame) const;
    velmor::RectangleWidget* getRectangleWidget(int sourceIndex, int frame) const;
    int getValidFirstFrameIndexBySegment(int sourceIndex, int frame) const;
    QPair<int, int> getSourceIndexBarIndexRange(
        int sourceIndex, velmor::RectangleWidget* bar, QPair<int, int>& validRange) const;
    bool updateSourceIndexValidBarIndexRange(int sourceIndex, velmor::RectangleWidget* bar, bool isFirst, int frame);
    void updateValidRange(int sourceIndex, int frame, int validFirst, int validSecond);
    void deleteRectangleWidget(int sourceIndex, int frame);
    static void deleteValidKeyFrameWidget(int frame, QVector<FrameIndexMapRectangleWidget>& bars);
    static void deleteWidget(QVector<FrameIndexMapRectangleWidget>& bars);
    void deleteAllRectangleWidget(int sourceIndex);
    void hideSourceIndexIndexRectangleBar(int sourceIndex);
    void enableRectangleBar(int sourceIndex, bool show, bool switchSource);
    void setBaseData(const TimeLine_BaseData& data);
    void syncCurSourceIndexRectangleBar(bool force);
    void updateCurIndexProgressBar(int frame);
    bool checkCurAIBarMinimumFrame(int frame) const;
    void updateAIBarPosRange(int sourceIndex, bool upToRunningBar);
    void destroyTrackObjects();

    int curSourceIndex() const { return m_curSourceIndex; }
    QVector<FrameIndexMapRectangleWidget> bars(int sourceIndex) const { return m_sourceBars.value(sourceIndex); }

    // Drag state, filled and used by the timeline.
    bool m_dragBlocked = false;
    bool m_dragLeftHandle = true;
    bool m_dragging = false;
    velmor::RectangleWidget* m_dragBar = nullptr;
    std::vector<int> m_dragSegmentBounds;
    std::vector<int> m_dragKeyFrames;
    int m_dragSegmentLimit = -1;
    int m_dragKeyFrameLimit = -1;
    int m_trackSegmentIndex = -1;
    int m_trackingState = 2; // 0 running, 1 ended, 2 idle
    int m_trackingStartFrame = -1;

signals:
    void s_widgetMove(QWidget* widget);

public slots:
    void deleteSourceIndex(int sourceIndex);
    void changeSourceIndexAiBar(int sourceIndex);
    void updateSourceIndex(int sourceIndex);

private:
    void enableRectangle(FrameIndexMapRectangleWidget& entry, bool show, bool force);
    int px(long frame) const;
    void placeHandles(FrameIndexMapRectangleWidget& entry);
    int resolve(int sourceIndex) const { return sourceIndex < 0 ? m_curSourceIndex : sourceIndex; }

    int m_curSourceIndex = -1;
    TimeLine_BaseData m_baseData;
    QMap<int, QVector<FrameIndexMapRectangleWidget>> m_sourceBars;
};
