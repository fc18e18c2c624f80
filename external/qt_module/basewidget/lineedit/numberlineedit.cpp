/*
 * Holds integers to a range, keeping the stored value apart from the typed text. setValue()
 * clamps, stores and announces, whereas the end of typing only clamps what is shown and emits
 * finished(), leaving the owner to store it. The even-number field adds its own correction on top,
 * when editing finishes and on focus loss.
 */
#include "external/qt_module/basewidget/lineedit/numberlineedit.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>

namespace velmor {

NumberLineEdit::NumberLineEdit(QWidget* parent)
    : QLineEdit(parent)
    , d(std::make_shared<NumberLineEditPrivate>(this))
{
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this));
    connect(this, &QLineEdit::editingFinished, this, &NumberLineEdit::onEditingFinished);
}

// Needed before the first setValue(): both limits start at 0, so until then every value clamps to
// 0.
void NumberLineEdit::setRangeData(int min, int max)
{
    d->min = min;
    d->max = max;
}

int NumberLineEdit::getMin() const
{
    return d->min;
}

int NumberLineEdit::getMax() const
{
    return d->max;
}

int NumberLineEdit::value() const
{
    return d->value;
}

void NumberLineEdit::setValue(int value)
{
    d->value = d->clamp(value);
    QLineEdit::setText(QString::number(d->value));
    emit valueChanged(d->value);
}

void NumberLineEdit::setText(const QString& text)
{
    setValue(text.toInt());
}

void NumberLineEdit::onEditingFinished()
{
    QLineEdit::setText(QString::number(d->clamp(text().toInt())));
    emit finished();
}

void NumberLineEdit::keyPressEvent(QKeyEvent* event)
{
    const bool undo = event->key() == Qt::Key_Z && (event->modifiers() & Qt::ControlModifier);
    if (event->key() == Qt::Key_Escape || undo) {
        // Typing never changes the stored value, so it serves as the text to go back to.
        QLineEdit::setText(QString::number(d->value));
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        // Losing the focus ends the editing, and the key is not passed on, so Return does not
        // report the end a second time.
        clearFocus();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

EvenNumberLineEdit::EvenNumberLineEdit(QWidget* parent)
    : NumberLineEdit(parent)
    , d(std::make_shared<EvenNumberLineEditPrivate>(this))
{
    installEventFilter(this);
    // Connected after the base constructor's slot, so the rule sees text that is already clamped.
    connect(this, &QLineEdit::editingFinished, this, &EvenNumberLineEdit::applyEvenRule);
}

void EvenNumberLineEdit::applyEvenRule()
{
    bool ok = false;
    const int n = text().toInt(&ok);
    if (ok && n > 0 && n % 2 == 0)
        return;
    // Goes through setValue(): in a range of 0 to 100 a typed 7 becomes 8 and is stored and
    // announced. An accepted entry returns above without being stored.
    NumberLineEdit::setText(QString::number((ok ? n : 0) + 1));
}

bool EvenNumberLineEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::FocusOut)
        applyEvenRule();
    return NumberLineEdit::eventFilter(watched, event);
}

} // namespace velmor
