// The ruler of a one-hour 60 fps item at 10 pixels a frame (2.16 million
// pixels of content): one repaint of the visible part, and one scroll step of
// the timeline widget (scroll, window update, repaint). The reference is the
// same repaint drawing every tick to the widget's right end, as a ruler
// without a drawing window would; "ratio" is windowed over reference. The
// aim is a repaint under 16 ms.
#include "app/preview/timeline/rulingwidget.h"
#include "app/preview/timeline/timelinewidget.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr long kFrames = 60L * 3600;
constexpr int kViewWidth = 1900;

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench_app_timeline";
    static char* argv[] = { name, nullptr };
    if (!QApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static QApplication app(argc, argv);
    }
}

// Paints the ticks of a window into a view-sized image, the way the ruler
// paints its visible part.
double paintTicks(const QPair<int, int>& window, int widgetWidth, int scroll)
{
    QImage image(kViewWidth, 130, QImage::Format_ARGB32_Premultiplied);
    const auto start = std::chrono::steady_clock::now();
    QPainter painter(&image);
    painter.translate(-scroll, 0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor("#66FFFFFF"));
    for (const RulerTick& tick : rulerTicks(window, widgetWidth, -1, -1)) {
        painter.drawLine(tick.x, 45, tick.x, 85);
    }
    painter.end();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RulerRepaintDeepestZoom(benchmark::State& state)
{
    ensureApplication();
    const int width = getMaxWidth(kTimelineMaxPixelsPerFrame, kFrames - 1) + 25;
    const int scroll = width / 2;
    double windowed = 0.0;
    double reference = 0.0;
    long n = 0;
    for (auto _ : state) {
        windowed += paintTicks(timelineRulerWindow(scroll), width, scroll);
        ++n;
    }
    // Every tick from the window's start to the widget's end.
    reference = paintTicks(qMakePair(timelineRulerWindow(scroll).first, width), width, scroll);
    state.counters["windowed_ms"] = windowed / double(n) * 1e3;
    state.counters["reference_ms"] = reference * 1e3;
    state.counters["ratio"] = (windowed / double(n)) / reference;
}
BENCHMARK(BM_RulerRepaintDeepestZoom)->Unit(benchmark::kMillisecond);

void BM_TimelineScrollStepDeepestZoom(benchmark::State& state)
{
    ensureApplication();
    TimelineWidget widget;
    widget.resize(kViewWidth, 130);
    widget.show();
    widget.openItem(kFrames);
    while (widget.getTotalWidth() < widget.upperWidthLimit()) {
        widget.setTotalWidth(widget.upperWidthLimit());
    }
    QApplication::processEvents();
    QScrollBar* bar = widget.scrollArea()->horizontalScrollBar();
    bar->setValue(bar->maximum() / 2);
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    int direction = 1;
    for (auto _ : state) {
        widget.timelineScroll(20 * direction);
        direction = -direction;
        widget.render(&image);
    }
    state.counters["content_px"] = widget.getTotalWidth();
}
BENCHMARK(BM_TimelineScrollStepDeepestZoom)->Unit(benchmark::kMillisecond);

} // namespace

