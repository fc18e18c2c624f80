// The kit's single-line fields: LineEdit (with the qssState style property)
// and DoubleLineEdit, a decimal field that proposes stepped values on the
// arrow keys and the wheel and commits on Return, Enter, Escape and focus loss.
#pragma once

#include <QLineEdit>
#include <QPixmap>
#include <memory>

namespace velmor {

class LineEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(int qssState READ qssState WRITE setQssState NOTIFY qssStateChanged)
public:
    explicit LineEdit(QWidget* parent = nullptr);

    int qssState() const { return m_qssState; }
    // A different value re-polishes and repaints; the signal is not emitted.
    void setQssState(int state);

signals:
    void qssStateChanged(int state);

private:
    int m_qssState = -1;
};

class DoubleLineEdit;

class DoubleLineEditPrivate {
public:
    explicit DoubleLineEditPrivate(DoubleLineEdit* owner);
    // Proposes value + step (up) or value - step through valueChanged; the
    // stored value does not change.
    void updateValue(bool up);
    // Takes the focus away, then commits as a focus loss does.
    void finished();
    // The commit of a focus loss: the text (or the stored value when empty)
    // becomes the value and is announced.
    void commit();
    QString format(double value) const;

    DoubleLineEdit* q;
    int integerDigits = 2;
    int decimals = 0;
    bool allowNegative = true;
    double value = 0.0;
    double step = 1.0;
    QPixmap horizontalCursor;
    QPixmap verticalCursor;
};

class DoubleLineEdit : public LineEdit {
    Q_OBJECT
public:
    explicit DoubleLineEdit(QWidget* parent = nullptr);

    // Stores the digit counts and installs the validator.
    void init(bool allowNegative, int integerDigits, int decimals);
    // Stores and shows the value with the configured decimals; no signal.
    void setValue(double value);
    // Stores the text read as a number, shows it as given and emits valueChanged.
    void setText(const QString& text);
    void setStep(double step);
    void setHorizontalCursorPixmap(const QPixmap& pixmap);
    void setVerticalCursorPixmap(const QPixmap& pixmap);
    double value() const;
    QSize sizeHint() const override;

signals:
    void valueChanged(const QString& value);
    void finished();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class DoubleLineEditPrivate;
    std::shared_ptr<DoubleLineEditPrivate> d;
};

} // namespace velmor
