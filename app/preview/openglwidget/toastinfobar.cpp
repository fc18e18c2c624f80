#include "app/preview/openglwidget/toastinfobar.h"
#include "external/qt_module/basewidget/widget/translucency.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTimer>

#include <algorithm>

ToastInfoBar::ToastInfoBar(QWidget* parent)
    : QWidget(parent)
{
    timer = new QTimer(this);
    label = new QLabel(this);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(0, 0, width(), height());
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // A notice: shown over the preview, it leaves the keys where they are.
    setAttribute(Qt::WA_ShowWithoutActivating);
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

namespace {
const char kConfirmationCss[] = "color: #ffffff; background: #2C9A97; border: none; border-radius: 8px; font-size: 12px;";
}

void ToastInfoBar::setToastInfoBarStyle(const QString& css)
{
    m_warningCss = css;
    if (m_tone == Tone::Warning) {
        label->setStyleSheet(QString("QLabel{%1}").arg(css));
    }
}

namespace {
// Room beside the text of a one-line toast.
constexpr int kSidePadding = 153;
constexpr int kVerticalPadding = 16;

// The width the text of a toast no wider than `maxWidth` wraps at.
int wrapWidth(int maxWidth)
{
    return std::max(maxWidth - kSidePadding, maxWidth / 2);
}
} // namespace

QSize ToastInfoBar::getFontMetricesSize(const QString& text) const
{
    // The label's style sheet sets its font; polish it so the metrics use it.
    label->ensurePolished();
    const QFontMetrics metrics(label->font());
    const QRect r = metrics.boundingRect(text);
    const QSize oneLine(r.width() + kSidePadding, r.height() + kVerticalPadding);
    if (oneLine.width() <= maximumWidth()) {
        return oneLine;
    }
    // Wider than the toast may be (its host keeps it inside the picture):
    // the text wraps and the toast grows in height instead.
    const QRect wrapped
        = metrics.boundingRect(QRect(0, 0, wrapWidth(maximumWidth()), 100000), Qt::AlignCenter | Qt::TextWordWrap, text);
    return QSize(maximumWidth(), wrapped.height() + kVerticalPadding);
}

void ToastInfoBar::showInfo(const QString& text, Tone tone)
{
    if (tone != m_tone) {
        m_tone = tone;
        label->setStyleSheet(
            QString("QLabel{%1}").arg(tone == Tone::Confirmation ? QString::fromLatin1(kConfirmationCss) : m_warningCss));
    }
    QSize size = getFontMetricesSize(text);
    label->ensurePolished();
    const bool wrap = QFontMetrics(label->font()).boundingRect(text).width() + kSidePadding > maximumWidth();
    label->setWordWrap(wrap);
    const int side = wrap ? (size.width() - wrapWidth(size.width())) / 2 : 0;
    label->setContentsMargins(side, 0, side, 0);
    label->setText(text);
    if (wrap) {
        size.setHeight(std::max(size.height(), label->heightForWidth(size.width()) + kVerticalPadding));
    }
    resize(size);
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
