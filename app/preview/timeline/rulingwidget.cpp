/*
 * Paints the tick lines of the ruler. The setters store a pixel window and the bounds of the
 * selected area, and paintEvent asks rulerTicks, a plain function without widget state, which
 * lines to draw and how bright. Positions are counted from the content's left edge until
 * kTimelineMargin is added to each tick. Of the setters, setBaseData alone schedules a repaint.
 */
#include "app/preview/timeline/rulingwidget.h"

#include <QPainter>

#include <algorithm>

#include "base/velog.h"

class RulingWidgetPrivate {
public:
    explicit RulingWidgetPrivate(RulingWidget* owner)
        : q(owner)
    {
    }
    RulingWidget* q;
    TimeLine_BaseData baseData;
    QColor background = QColor(59, 58, 60);
    QPair<int, int> window = qMakePair(0, 3000);
};

namespace {
constexpr int kTickStep = 10;
constexpr int kTickTop = 45;
constexpr int kTickBottom = 85;
const QColor kBright("#66FFFFFF");
const QColor kDim("#1AFFFFFF");
} // namespace

std::vector<RulerTick> rulerTicks(const QPair<int, int>& window, int widgetWidth, int validStart, int validEnd)
{
    std::vector<RulerTick> ticks;
    const bool bounded = validStart >= 0 && validStart < validEnd;
    // Only the window is drawn: a zoomed-in hour of video is millions of
    // pixels wide, and drawing to the widget's end would paint every tick
    // right of the view.
    const int last = std::min(widgetWidth + 1, std::max(window.second, window.first));
    const int first = std::max(0, window.first);
    // Starting on the multiple of 10 at or below the window's first pixel keeps the lines in place
    // while the view scrolls: a window from 25 to 60 gives 20, 30, 40, 50 and 60.
    for (long k = first / kTickStep; kTickStep * k <= last; ++k) {
        const int x = int(kTickStep * k);
        const bool bright = !bounded || (validStart <= x && x <= validEnd);
        ticks.push_back({ x + kTimelineMargin, bright });
    }
    return ticks;
}

RulingWidget::RulingWidget(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<RulingWidgetPrivate>(this))
{
}

RulingWidget::~RulingWidget() = default;

void RulingWidget::setBaseData(const TimeLine_BaseData& data)
{
    d->baseData = data;
    update();
}

TimeLine_BaseData RulingWidget::baseData() const
{
    return d->baseData;
}

void RulingWidget::setBackgroundColor(const QColor& color)
{
    d->background = color;
}

void RulingWidget::setRange(const QPair<int, int>& range)
{
    logD("RulingWidget", __FUNCTION__, __LINE__, "ruling widget set range: %d %d\n", range.first, range.second);
    d->window = range;
}

QPair<int, int> RulingWidget::range() const
{
    return d->window;
}

void RulingWidget::setValidStart(int start)
{
    m_validStart = start;
}

void RulingWidget::setValidEnd(int end)
{
    m_validEnd = end;
}

void RulingWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), d->background);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = this->font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setBrush(kBright);
    painter.setPen(kBright);
    bool bright = true;
    for (const RulerTick& tick : rulerTicks(d->window, width(), m_validStart, m_validEnd)) {
        // The ticks come from left to right in at most three runs, dim, bright, dim, so the pen
        // changes at most three times per paint. The starting value has to match the pen set
        // above.
        if (tick.bright != bright) {
            bright = tick.bright;
            painter.setPen(bright ? kBright : kDim);
        }
        painter.drawLine(tick.x, kTickTop, tick.x, kTickBottom);
    }
}
