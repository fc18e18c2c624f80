#include "external/qt_module/basewidget/tooltips/beatcirclewidget.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <cstdlib>

namespace velmor {

class BeatCircleWidgetPrivate {
public:
    explicit BeatCircleWidgetPrivate(BeatCircleWidget* owner)
        : q(owner)
    {
    }
    ~BeatCircleWidgetPrivate() { deleteAnimation(); }
    void deleteAnimation()
    {
        if (animation) {
            animation->stop();
            delete animation;
            animation = nullptr;
        }
    }

    BeatCircleWidget* q;
    QColor background = Qt::transparent;
    QColor centerColor = QColor(94, 188, 181);
    QColor borderColor = QColor(94, 188, 181);
    QSize tickSize = QSize(8, 1);
    int borderWidth = 2;
    int centerRadius = 5;
    QSize startSize = QSize(48, 48);
    QSize middleSize = QSize(44, 44);
    QPropertyAnimation* animation = nullptr;
};

BeatCircleWidget::BeatCircleWidget(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<BeatCircleWidgetPrivate>(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
}

BeatCircleWidget::~BeatCircleWidget()
{
    d->deleteAnimation();
}

void BeatCircleWidget::setBackground(const QColor& color)
{
    d->background = color;
}
void BeatCircleWidget::setCenterCircleColor(const QColor& color)
{
    d->centerColor = color;
}
void BeatCircleWidget::setBorderCircleColor(const QColor& color)
{
    d->borderColor = color;
}
void BeatCircleWidget::setBorderWidth(int width)
{
    d->borderWidth = width;
}
void BeatCircleWidget::setCenterRadius(int radius)
{
    d->centerRadius = radius;
}
void BeatCircleWidget::setThicnessSize(const QSize& size)
{
    d->tickSize = size;
}

void BeatCircleWidget::setSizeChangeRange(const QSize& start, const QSize& middle)
{
    d->startSize = start;
    d->middleSize = middle;
}

void BeatCircleWidget::enableAnimation(bool enable)
{
    if (!enable) {
        d->deleteAnimation();
        return;
    }
    if (d->animation)
        return;
    d->animation = new QPropertyAnimation(this, "size");
    d->animation->setLoopCount(-1);
}

void BeatCircleWidget::startAnimation(int durationMs)
{
    if (!d->animation)
        return;
    d->animation->setDuration(durationMs);
    d->animation->setKeyValueAt(0, d->startSize);
    d->animation->setKeyValueAt(0.5, d->middleSize);
    d->animation->setKeyValueAt(1, d->startSize);
    d->animation->setEasingCurve(QEasingCurve::InOutCubic);
    d->animation->start();
}

void BeatCircleWidget::stopAnimation()
{
    if (d->animation)
        d->animation->stop();
}

QPropertyAnimation* BeatCircleWidget::animation() const
{
    return d->animation;
}

void BeatCircleWidget::mousePressEvent(QMouseEvent* event)
{
    emit buttonClicked(property("dataIndex").toInt());
    QWidget::mousePressEvent(event);
}

void BeatCircleWidget::paintEvent(QPaintEvent*)
{
    if (d->centerRadius <= 0)
        return;
    const int w = width();
    const int h = height();
    const int cx = w / 2;
    const int cy = h / 2;
    const int r = d->centerRadius;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(d->centerColor);
    painter.drawEllipse(QRect(cx - r, cy - r, 2 * r, 2 * r));

    const int L = d->tickSize.width();
    const int T = d->tickSize.height();
    const int rx = std::abs(L / 2);
    const int ry = std::abs(T / 2);
    painter.setPen(QPen(d->borderColor, 0.8));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRect(1, cy, L, T), rx, ry);
    painter.drawRoundedRect(QRect(w - L - 1, cy, L, T), rx, ry);
    painter.drawRoundedRect(QRect(cx, 1, T, L), rx, ry);
    painter.drawRoundedRect(QRect(cx, h - L - 1, T, L), rx, ry);

    painter.setPen(QPen(d->borderColor, d->borderWidth + 0.2));
    painter.setBrush(d->background);
    painter.drawEllipse(QRect(1, 1, w - 2, h - 2));
}

} // namespace velmor
