#include "external/qt_module/basewidget/button/rotatingbutton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace velmor {

RotatingButtonPrivate::RotatingButtonPrivate(RotatingButton* owner)
    : q(owner)
    , background(58, 192, 189, 26)
    , centerColor(69, 164, 161)
    , lightColor(58, 192, 189)
    , greyColor(58, 192, 189, 64)
    , timer(new QTimer(owner))
{
    timer->setInterval(0);
}

RotatingButtonPrivate::~RotatingButtonPrivate()
{
    if (timer) {
        stopTimer();
        delete timer;
    }
}

void RotatingButtonPrivate::setInterval(int ms)
{
    if (timer)
        timer->setInterval(ms);
}

void RotatingButtonPrivate::startTimer()
{
    if (timer)
        timer->start();
}

void RotatingButtonPrivate::stopTimer()
{
    if (timer && timer->isActive())
        timer->stop();
}

RotatingButton::RotatingButton(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<RotatingButtonPrivate>(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    connect(d->timer, &QTimer::timeout, this, &RotatingButton::timeoutUpdate);
}

RotatingButton::~RotatingButton()
{
    // The timer is a child; the private part deletes it first.
    d.reset();
}

void RotatingButton::setSpeed(int ms)
{
    d->setInterval(ms);
}
void RotatingButton::startRotating()
{
    d->startTimer();
}
void RotatingButton::setBackground(const QColor& color)
{
    d->background = color;
}
void RotatingButton::setCenterCircleColor(const QColor& color)
{
    d->centerColor = color;
}
void RotatingButton::setLightColor(const QColor& color)
{
    d->lightColor = color;
}
void RotatingButton::setGaryColor(const QColor& color)
{
    d->greyColor = color;
}
void RotatingButton::setRadius(int radius)
{
    d->radius = static_cast<quint16>(radius);
}
void RotatingButton::setCenterRadius(int radius)
{
    d->centerRadius = static_cast<quint16>(radius);
}
void RotatingButton::setArcThicness(int thickness)
{
    d->arcThickness = static_cast<quint16>(thickness);
}
int RotatingButton::angle() const
{
    return d->angle;
}
bool RotatingButton::isTimerActive() const
{
    return d->timer && d->timer->isActive();
}

void RotatingButton::timeoutUpdate()
{
    d->angle = static_cast<quint16>((d->angle + 10) % 360);
    if (d->angle != 0 && d->angle != 180) {
        repaint();
        return;
    }
    d->stopTimer();
    QTimer::singleShot(100, this, [this] { d->startTimer(); });
}

void RotatingButton::mousePressEvent(QMouseEvent* event)
{
    emit buttonClicked(property("dataIndex").toInt());
    QWidget::mousePressEvent(event);
}

void RotatingButton::paintEvent(QPaintEvent*)
{
    if (d->radius == 0)
        return;
    const int w = width();
    const int h = height();
    const int r = d->radius;
    const int c = d->centerRadius;
    const int a = d->angle;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(d->background, 1));
    painter.setBrush(d->background);
    painter.drawEllipse(QRect(QPoint(w - 2 * r, h - 2 * r), QPoint(w - 1, h - 1)));
    painter.setPen(d->centerColor);
    painter.setBrush(d->centerColor);
    painter.drawEllipse(QRect(QPoint(w / 2 - c, h / 2 - c), QPoint(w / 2 + c - 1, h / 2 + c - 1)));
    painter.setBrush(Qt::NoBrush);
    const QRect ring(w - 2 * r + 1, h - 2 * r + 1, 2 * r - 2, 2 * r - 2);
    painter.setPen(QPen(d->lightColor, d->arcThickness));
    painter.drawArc(ring, (90 - a) * 16, 180 * 16);
    painter.setPen(QPen(d->greyColor, d->arcThickness));
    painter.drawArc(ring, (-90 - a) * 16, 180 * 16);
}

} // namespace velmor
