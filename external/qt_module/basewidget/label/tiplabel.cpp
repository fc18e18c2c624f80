#include "external/qt_module/basewidget/label/tiplabel.h"

#include <QCursor>
#include <QEvent>
#include <QTimer>
#include <cmath>

namespace velmor {

namespace {
const char* kTipStyle = "color: #000000; background-color: #adadad; border: 1px solid #000000;";
bool g_firstTipShown = false;

int pixelSizeOf(const QFont& font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return QFontInfo(font).pixelSize();
}
} // namespace

TipLabel::MyTip::MyTip(QLabel* owner)
    : QLabel(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
    , m_owner(owner)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QString::fromLatin1(kTipStyle));
}

void TipLabel::MyTip::setFontSize(int pixelSize)
{
    setStyleSheet(QString::fromLatin1(kTipStyle) + QStringLiteral(" font-size: %1px;").arg(pixelSize));
}

void TipLabel::MyTip::setText(const QString& text)
{
    QLabel::setText(text);
    adjustSize();
    setFixedSize(sizeHint());
}

void TipLabel::MyTip::showTip()
{
    const QPoint origin = m_owner->mapToGlobal(QPoint(0, 0));
    const int y = origin.y() + static_cast<int>(std::ceil((m_owner->height() - height()) / 2.0));
    int x;
    const Qt::Alignment align = m_owner->alignment();
    if (align & Qt::AlignHCenter)
        x = origin.x() + m_owner->width() / 2 - width() / 2;
    else if (align & Qt::AlignRight)
        x = origin.x() + m_owner->width() - width();
    else
        x = origin.x() - 4;
    move(x, y);
    if (isHidden())
        show();
}

void TipLabel::MyTip::leaveEvent(QEvent* event)
{
    const QPoint p = m_owner->mapFromGlobal(QCursor::pos());
    if (!QRect(0, 0, m_owner->width(), m_owner->height()).contains(p)) {
        hide();
        if (m_owner->window())
            m_owner->window()->raise();
    }
    QLabel::leaveEvent(event);
}

TipLabel::TipLabel(QWidget* parent)
    : QLabel(parent)
    , m_tip(new MyTip(this))
{
}

bool TipLabel::isHover() const
{
    const QPoint p = mapFromGlobal(QCursor::pos());
    return QRect(0, 0, width(), height()).contains(p);
}

void TipLabel::modifyTip()
{
    if (text() == m_lastText)
        return;
    if (m_tip)
        m_tip->deleteLater();
    m_tip = new MyTip(this);
    m_tip->setFontSize(pixelSizeOf(font()));
    m_lastText = text();
    if (width() < sizeHint().width()) {
        m_overflow = true;
        m_tip->setText(text());
    } else {
        m_overflow = false;
        m_tip->setText(QString());
    }
}

void TipLabel::paintEvent(QPaintEvent* event)
{
    modifyTip();
    QLabel::paintEvent(event);
}

void TipLabel::enterEvent(QEvent* event)
{
    if (m_overflow && m_tip)
        m_tip->showTip();
    QLabel::enterEvent(event);
}

void TipLabel::leaveEvent(QEvent* event)
{
    const QPoint p = mapFromGlobal(QCursor::pos());
    if (!QRect(0, 0, width(), height()).contains(p) && m_tip)
        m_tip->hide();
    QLabel::leaveEvent(event);
}

bool TipLabel::event(QEvent* event)
{
    if (event->type() == QEvent::Show && !g_firstTipShown) {
        g_firstTipShown = true;
        if (m_tip)
            m_tip->setFontSize(pixelSizeOf(font()));
    } else if (event->type() == QEvent::WindowDeactivate && m_overflow && m_tip && m_tip->isVisible()) {
        QPointer<MyTip> tip = m_tip;
        QTimer::singleShot(200, this, [tip] {
            if (tip)
                tip->hide();
        });
    }
    return QLabel::event(event);
}

} // namespace velmor
