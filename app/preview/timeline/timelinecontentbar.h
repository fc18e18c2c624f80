#pragma once
// The content band of the timeline bar: a two-handle slider that selects the
// item's frame range.

#include <QRect>
#include <QWidget>

#include "app/preview/timeline/timelinegeometry.h"

namespace velmor {
class DoubleSlider;
}

class TimelineContentBar : public QWidget {
    Q_OBJECT
public:
    explicit TimelineContentBar(QWidget* parent = nullptr);

    void setBaseData(const TimeLine_BaseData& data);
    // Fixes the bar's width to the content width + 25 and widens its parent
    // to it (or to the parent's "timlineMinWidth").
    void resetWidget();
    void setSelctedArea(const Timeline_SelectedArea& area);
    Timeline_SelectedArea getSelectedArea() const { return m_selectedArea; }
    velmor::DoubleSlider* slider() const { return m_slider; }

signals:
    void selectedAreaChange(const Timeline_SelectedArea& selectedArea);
    void minHandlePosChange(const QRect& rect);
    void maxHandlePosChange(const QRect& rect);

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void onMinValueChanged(double value);
    void onMaxValueChanged(double value);
    void onRangePressPressed(bool left);
    void onRangePressMoveing(bool left, double value);
    void onRangePressRelease(bool left, double value);

private:
    velmor::DoubleSlider* m_slider = nullptr;
    QWidget* m_container = nullptr;
    TimeLine_BaseData m_baseData;
    Timeline_SelectedArea m_selectedArea;
    int m_pressFrame = 0;
};

// Stops playback when the user takes hold of the timeline: logs, stops the
// stitch on the global pool and sets the job type to single-frame preview.
// True when playback was running.
bool stopPlaybackForTimeline();
