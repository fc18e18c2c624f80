#include "app/preview/openglwidget/toastinfobar.h"
#include "external/qt_module/basewidget/widget/translucency.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTimer>

ToastInfoBar::ToastInfoBar(QWidget* parent)
    : QWidget(parent)
{
    timer = new QTimer(this);
    label = new QLabel(this);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(0, 0, width(), height());
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    velmor::setTranslucentBackground(this);
    setToastInfoBarStyle("color: #ffffff; background: #FF453A; border: none; border-radius: 8px; font-size: 12px;");
    connect(timer, &QTimer::timeout, this, &QWidget::hide);
}

ToastInfoBar::~ToastInfoBar()
{
    if (timer->isActive()) {
        timer->stop();
    }
    delete timer;
    delete label;
}

void ToastInfoBar::setInterval(int ms)
{
    timer->setInterval(ms);
}

void ToastInfoBar::setToastInfoBarStyle(const QString& css)
{
    label->setStyleSheet(QString("QLabel{%1}").arg(css));
}

QSize ToastInfoBar::getFontMetricesSize(const QString& text) const
{
    // The label's style sheet sets its font; polish it so the metrics use it.
    label->ensurePolished();
    const QRect r = QFontMetrics(label->font()).boundingRect(text);
    return QSize(r.width() + 153, r.height() + 16);
}

void ToastInfoBar::showInfo(const QString& text)
{
    resize(getFontMetricesSize(text));
    label->setText(text);
    show();
    timer->start();
}

void ToastInfoBar::hideInfo()
{
    timer->stop();
    hide();
}

int ToastInfoBar::remainingTime() const
{
    return timer->isActive() ? timer->remainingTime() : -1;
}

QString ToastInfoBar::text() const
{
    return label->text();
}

void ToastInfoBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    label->setGeometry(0, 0, width(), height());
}
