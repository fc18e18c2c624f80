// A circular target mark (centre dot, four tick marks, outer ring) that
// pulses by growing and shrinking its own size without end.
#pragma once

#include <QColor>
#include <QWidget>
#include <memory>

class QPropertyAnimation;

namespace velmor {

class BeatCircleWidgetPrivate;

class BeatCircleWidget : public QWidget {
    Q_OBJECT
public:
    explicit BeatCircleWidget(QWidget* parent = nullptr);
    ~BeatCircleWidget() override;

    void setBackground(const QColor& color);
    void setCenterCircleColor(const QColor& color);
    void setBorderCircleColor(const QColor& color);
    void setBorderWidth(int width);
    void setCenterRadius(int radius);
    void setThicnessSize(const QSize& size);
    void setSizeChangeRange(const QSize& start, const QSize& middle);
    void enableAnimation(bool enable);
    void startAnimation(int durationMs);
    void stopAnimation();

    QPropertyAnimation* animation() const;

signals:
    void buttonClicked(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<BeatCircleWidgetPrivate> d;
};

} // namespace velmor
