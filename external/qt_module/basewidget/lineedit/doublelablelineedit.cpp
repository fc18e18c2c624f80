#include "external/qt_module/basewidget/lineedit/doublelablelineedit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QWheelEvent>
#include <cmath>

namespace velmor {

namespace {
QValidator* makeValidator(const QString& pattern, QObject* parent)
{
    return new QRegularExpressionValidator(QRegularExpression(pattern), parent);
}
} // namespace

DoubleLableLineEdit::DoubleLableLineEdit(QWidget* parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    m_container = new QWidget(this);
    m_container->setObjectName(QStringLiteral("DoubleLableLineEdit_editContainerWidget"));
    m_container->hide();
    auto* layout = new QHBoxLayout(m_container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch();
    m_cyclesLabel = new QLabel(m_container);
    m_cyclesEdit = new QLineEdit(m_container);
    m_cyclesEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_cyclesEdit->setText(QStringLiteral("12"));
    m_cyclesEdit->setValidator(makeValidator(QStringLiteral("-?[0-9]{1,3}"), m_cyclesEdit));
    m_separator = new QLabel(QStringLiteral("x"), m_container);
    m_remainderLabel = new QLabel(m_container);
    m_remainderEdit = new QLineEdit(m_container);
    m_remainderEdit->setText(QStringLiteral("360"));
    m_remainderEdit->setFocusPolicy(Qt::WheelFocus);
    m_remainderEdit->setValidator(makeValidator(
        QStringLiteral("^(([^0][0-9]+|0).([0-9]{1,2})$)|^(([^0][0-9]+|0)$)|^(([1-9]+).([0-9]{1,2})$)|^(([1-9]+)$)"),
        m_remainderEdit));
    for (QWidget* w :
        { static_cast<QWidget*>(m_cyclesLabel), static_cast<QWidget*>(m_cyclesEdit), static_cast<QWidget*>(m_separator),
            static_cast<QWidget*>(m_remainderLabel), static_cast<QWidget*>(m_remainderEdit) })
        layout->addWidget(w);
    m_cyclesEdit->installEventFilter(this);
    m_remainderEdit->installEventFilter(this);
    connect(m_cyclesEdit, &QLineEdit::editingFinished, this, &DoubleLableLineEdit::onEditingFinished);
    connect(m_remainderEdit, &QLineEdit::editingFinished, this, &DoubleLableLineEdit::onEditingFinished);
}

void DoubleLableLineEdit::setRangeData(int cycle, double min, double max)
{
    m_cycle = cycle;
    m_min = min;
    m_max = max;
}

void DoubleLableLineEdit::setPointCount(int decimals)
{
    const QString pattern = decimals <= 0
        ? QStringLiteral("[0-9]+")
        : QStringLiteral("^(([^0][0-9]+|0).([0-9]{0,%1})$)|^(([^0][0-9]+|0)$)|^(([1-9]+).([0-9]{0,%1})$)|^(([1-9]+)$)")
              .arg(decimals);
    m_remainderEdit->setValidator(makeValidator(pattern, m_remainderEdit));
}

double DoubleLableLineEdit::checkRange(double value) const
{
    if (value < m_min)
        return m_min;
    if (value > m_max)
        return m_max;
    return value;
}

void DoubleLableLineEdit::setValue(double value)
{
    m_value = checkRange(value);
    updateLabelText(false);
}

void DoubleLableLineEdit::setText(const QString& text)
{
    setValue(text.toDouble());
}

void DoubleLableLineEdit::updateLabelText(bool notify)
{
    m_value = checkRange(m_value);
    const qint64 whole = qint64(m_value);
    // A cycle of 0 or less has no whole turns: all of the value is remainder.
    const qint64 cycles = m_cycle > 0 ? qint64(m_value / m_cycle) : 0;
    const double remainder = (m_value - double(whole)) + double(m_cycle > 0 ? whole % m_cycle : whole);
    QString text;
    if (m_container->isVisible())
        text += QStringLiteral("00");
    if (cycles != 0)
        text += QString::number(cycles) + QLatin1Char('x');
    text += QString::number(remainder, 'f', 1);
    QLabel::setText(text);
    m_cyclesEdit->setText(QString::number(cycles));
    m_cyclesLabel->setText(QString::number(cycles));
    m_remainderEdit->setText(QString::number(remainder, 'f', 1));
    m_remainderLabel->setText(QString::number(remainder, 'f', 1));
    if (notify)
        emit valueChanged(QString::number(m_value, 'g', 6));
}

void DoubleLableLineEdit::inchingValue(bool up)
{
    int change = int(up ? m_step : -m_step);
    if (m_editCycles)
        change *= m_cycle;
    m_value += change;
    updateLabelText(true);
}

void DoubleLableLineEdit::calCurValue()
{
    const double v = m_remainderEdit->text().toDouble() + double(m_cyclesEdit->text().toInt()) * m_cycle;
    if (qint64(v * 1000) != qint64(m_value * 1000)) {
        m_value = v;
        updateLabelText(true);
    }
}

void DoubleLableLineEdit::onEditingFinished()
{
    m_container->hide();
    calCurValue();
    QString text = QLabel::text();
    while (text.startsWith(QStringLiteral("00")))
        text.remove(0, 2);
    QLabel::setText(text);
}

void DoubleLableLineEdit::mousePressEvent(QMouseEvent* event)
{
    m_lastPos = event->pos();
    m_pressed = true;
    setCursor(Qt::SizeHorCursor);
    m_editCycles = false;
    bool ok = false;
    const int cycles = m_cyclesLabel->text().toInt(&ok);
    if (ok && cycles != 0 && width() > 0 && event->pos().x() * 100 / width() <= 49)
        m_editCycles = true;
}

void DoubleLableLineEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    if (!(event->buttons() & Qt::LeftButton)) {
        mouseReleaseEvent(event);
        return;
    }
    setCursor(Qt::SizeHorCursor);
    int change = event->pos().x() - m_lastPos.x();
    if (m_editCycles)
        change *= m_cycle;
    m_lastPos = event->pos();
    m_value += change;
    updateLabelText(true);
}

void DoubleLableLineEdit::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressed = false;
    setCursor(Qt::ArrowCursor);
    if (!rect().contains(event->pos()))
        return;
    m_cyclesLabel->hide();
    m_cyclesEdit->hide();
    m_separator->hide();
    m_remainderLabel->hide();
    m_remainderEdit->hide();
    QLineEdit* focused = m_editCycles ? m_cyclesEdit : m_remainderEdit;
    (m_editCycles ? static_cast<QWidget*>(m_cyclesEdit) : m_cyclesLabel)->show();
    m_separator->show();
    (m_editCycles ? static_cast<QWidget*>(m_remainderLabel) : m_remainderEdit)->show();
    focused->setFocus(Qt::OtherFocusReason);
    m_container->show();
    QLabel::setText(QStringLiteral("00") + QLabel::text());
    if (m_cyclesEdit->text() == QStringLiteral("0")) {
        m_cyclesLabel->hide();
        m_cyclesEdit->hide();
        m_separator->hide();
    }
}

void DoubleLableLineEdit::resizeEvent(QResizeEvent* event)
{
    m_container->resize(size());
    QLabel::resizeEvent(event);
}

bool DoubleLableLineEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_cyclesEdit && watched != m_remainderEdit)
        return QLabel::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) {
            const bool wasZero = m_cyclesEdit->text().toInt() == 0;
            inchingValue(key->key() == Qt::Key_Right);
            const bool nonZero = m_cyclesEdit->text().toInt() != 0;
            if (!m_editCycles && wasZero == nonZero) {
                m_cyclesLabel->setVisible(nonZero);
                m_separator->setVisible(nonZero);
            }
            event->accept();
        }
        break;
    }
    case QEvent::Wheel:
        inchingValue(static_cast<QWheelEvent*>(event)->angleDelta().y() > 0);
        event->accept();
        break;
    case QEvent::FocusOut:
        onEditingFinished();
        break;
    default:
        break;
    }
    return false;
}

} // namespace velmor
