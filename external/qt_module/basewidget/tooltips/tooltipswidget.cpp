#include "external/qt_module/basewidget/tooltips/tooltipswidget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velmor {

ToolTipsWidget::ToolTipsWidget(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
    , m_label(new QLabel(this))
    , m_timer(new QTimer(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    // A notice: it leaves the keys where they are.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(500, 50);
    m_label->setObjectName(QStringLiteral("tooltipsLabel"));
    m_label->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    m_timer->setSingleShot(true);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &QWidget::close);
}

void ToolTipsWidget::setText(const QString& text)
{
    m_label->setText(text);
}
void ToolTipsWidget::setInterval(int ms)
{
    m_timer->setInterval(ms);
}

void ToolTipsWidget::show()
{
    m_timer->start();
    QWidget::show();
}

VeTooltips* VeTooltips::instance()
{
    static VeTooltips tooltips;
    return &tooltips;
}

VeTooltips::VeTooltips(QObject*)
    : QObject(nullptr)
{
}

void VeTooltips::showTooltips(const QString& text, QWidget* parent)
{
    if (!parent)
        parent = QApplication::activeWindow();
    auto* notice = new ToolTipsWidget(parent);
    connect(notice, &QObject::destroyed, this, &VeTooltips::onObjectDestroyed);
    notice->setText(text);
    notice->show();
    m_notices.append(notice);
    if (parent) {
        notice->move(parent->x() + (parent->width() - notice->width()) / 2,
            parent->y() + (parent->height() - notice->height()) / 2);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Neither a parent nor an active window: the middle of the main screen.
        const QRect area = screen->availableGeometry();
        notice->move(
            area.x() + (area.width() - notice->width()) / 2, area.y() + (area.height() - notice->height()) / 2);
    }
}

void VeTooltips::onObjectDestroyed(QObject* object)
{
    // The notice is being destroyed: by now it is only a QObject, so it is
    // matched by address, never cast back down to the notice it was.
    m_notices.erase(std::remove_if(m_notices.begin(), m_notices.end(),
                        [object](const ToolTipsWidget* notice) { return static_cast<const QObject*>(notice) == object; }),
        m_notices.end());
}

ToolTip::ToolTip(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint)
    , m_label(new QLabel(this))
{
    setFocusPolicy(Qt::NoFocus);
    m_label->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_label);
    setStyleSheet(QStringLiteral("QWidget { background: grey; }"));
}

void ToolTip::setText(const QString& text)
{
    m_label->setText(text);
}

} // namespace velmor
