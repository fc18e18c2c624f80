#pragma once
// The backmost layer of the timeline bar: thin tick lines every 10 pixels
// over the content band, bright inside the selected area and dim outside.

#include <QColor>
#include <QPair>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/preview/timeline/timelinegeometry.h"

struct RulerTick {
    int x; // widget x of the line (margin included)
    bool bright;
};

// The lines drawn for a drawing window on a widget `widgetWidth` wide: from
// the window's first pixel (down to a multiple of 10) to its second pixel or
// the widget's right end, whichever comes first. Bright inside
// [validStart, validEnd] when 0 <= validStart < validEnd, else all bright.
std::vector<RulerTick> rulerTicks(const QPair<int, int>& window, int widgetWidth, int validStart, int validEnd);

class RulingWidgetPrivate;

class RulingWidget : public QWidget {
    Q_OBJECT
public:
    explicit RulingWidget(QWidget* parent = nullptr);
    ~RulingWidget() override;

    void setBaseData(const TimeLine_BaseData& data);
    TimeLine_BaseData baseData() const;
    void setBackgroundColor(const QColor& color);
    // The pixel window the ruler draws; the caller repaints.
    void setRange(const QPair<int, int>& range);
    QPair<int, int> range() const;
    // Bounds of the bright part in ruler pixels before the left margin.
    void setValidStart(int start);
    void setValidEnd(int end);
    int validStart() const { return m_validStart; }
    int validEnd() const { return m_validEnd; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<RulingWidgetPrivate> d;
    int m_validStart = -1;
    int m_validEnd = -1;
};
