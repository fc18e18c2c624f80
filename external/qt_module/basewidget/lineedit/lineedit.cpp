/*
 * Gives a line edit a style state and builds a decimal field on it that keeps its number apart
 * from the shown text. Arrow keys and the wheel only propose a text through valueChanged, while
 * the closing keys and focus loss run commit(), which stores the text as the value. An owner that
 * wants a step to show has to answer the proposal with setValue(), which is silent; setText()
 * would emit the same signal again.
 */
#include "external/qt_module/basewidget/lineedit/lineedit.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QWheelEvent>

#include "external/qt_module/basewidget/label/label.h"

namespace velmor {

LineEdit::LineEdit(QWidget* parent)
    : QLineEdit(parent)
{
}

void LineEdit::setQssState(int state)
{
    if (state == m_qssState)
        return;
    m_qssState = state;
    // Property selectors in a style sheet are evaluated when the widget is polished, so the new
    // state shows only after this.
    repolish(this);
}

DoubleLineEditPrivate::DoubleLineEditPrivate(DoubleLineEdit* owner)
    : q(owner)
{
}

QString DoubleLineEditPrivate::format(double v) const
{
    return QString::number(v, 'f', decimals);
}

void DoubleLineEditPrivate::updateValue(bool up)
{
    // With value 3, step 0.5 and one decimal, up proposes "3.5", and proposes it again next time
    // if nobody stored it.
    emit q->valueChanged(format(up ? value + step : value - step));
}

void DoubleLineEditPrivate::commit()
{
    const QString text = q->text().isEmpty() ? format(value) : q->text();
    value = text.toDouble();
    // The base call is named in full because DoubleLineEdit::setText() would emit valueChanged
    // once more.
    q->QLineEdit::setText(text);
    emit q->valueChanged(text);
    emit q->finished();
}

void DoubleLineEditPrivate::finished()
{
    q->clearFocus();
    commit();
}

DoubleLineEdit::DoubleLineEdit(QWidget* parent)
    : LineEdit(parent)
    , d(std::make_shared<DoubleLineEditPrivate>(this))
{
    connect(this, &QLineEdit::textChanged, this, [this] { setFixedSize(sizeHint()); });
}

void DoubleLineEdit::init(bool allowNegative, int integerDigits, int decimals)
{
    d->allowNegative = allowNegative;
    d->integerDigits = integerDigits;
    d->decimals = decimals;
    // For negatives allowed, 2 digits and 1 decimal the pattern is ^-?\d{0,2}(\.\d{0,1})?$, which
    // takes "-12.5" and refuses "123".
    const QString fraction = decimals > 0 ? QStringLiteral("(\\.\\d{0,%1})?").arg(decimals) : QString();
    const QString pattern = QStringLiteral("%1\\d{0,%2}%3$")
                                .arg(allowNegative ? QStringLiteral("^-?") : QString())
                                .arg(integerDigits)
                                .arg(fraction);
    setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), this));
}

void DoubleLineEdit::setValue(double value)
{
    // The stored value keeps its full precision: 1.26 with one decimal shows "1.3" and stays 1.26
    // until a commit reads the text back.
    d->value = value;
    QLineEdit::setText(d->format(value));
}

void DoubleLineEdit::setText(const QString& text)
{
    d->value = text.toDouble();
    QLineEdit::setText(text);
    emit valueChanged(text);
}

void DoubleLineEdit::setStep(double step)
{
    d->step = step;
}

void DoubleLineEdit::setHorizontalCursorPixmap(const QPixmap& pixmap)
{
    d->horizontalCursor = pixmap;
}

void DoubleLineEdit::setVerticalCursorPixmap(const QPixmap& pixmap)
{
    d->verticalCursor = pixmap;
}

double DoubleLineEdit::value() const
{
    return d->value;
}

QSize DoubleLineEdit::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(text()) + 10, height());
}

void DoubleLineEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        d->updateValue(event->key() == Qt::Key_Right);
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // A held key commits once, as its repeats are swallowed.
        if (!event->isAutoRepeat())
            d->finished();
        event->accept();
        return;
    default:
        LineEdit::keyPressEvent(event);
    }
}

void DoubleLineEdit::wheelEvent(QWheelEvent* event)
{
    const QCursor wanted = d->verticalCursor.isNull() ? QCursor(Qt::SizeVerCursor) : QCursor(d->verticalCursor);
    // All pixmap cursors share the shape BitmapCursor, so comparing shapes cannot tell them apart
    // and such a cursor is set each time.
    if (cursor().shape() != wanted.shape() || wanted.shape() == Qt::BitmapCursor)
        setCursor(wanted);
    d->updateValue(event->angleDelta().y() > 0);
    event->accept();
}

void DoubleLineEdit::focusInEvent(QFocusEvent* event)
{
    setCursor(Qt::ArrowCursor);
    LineEdit::focusInEvent(event);
}

void DoubleLineEdit::focusOutEvent(QFocusEvent* event)
{
    setCursor(Qt::BlankCursor);
    // Comes before the base handler, which may emit editingFinished; its receivers then find the
    // value already stored.
    d->commit();
    LineEdit::focusOutEvent(event);
}

} // namespace velmor
