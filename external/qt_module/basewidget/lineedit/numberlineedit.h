// Integer fields: NumberLineEdit (up to five digits, clamped to a range) and
// EvenNumberLineEdit (turns what is typed into a positive even number).
#pragma once

#include <QLineEdit>
#include <memory>

namespace velmor {

class NumberLineEdit;

class NumberLineEditPrivate {
public:
    explicit NumberLineEditPrivate(NumberLineEdit* owner)
        : q(owner)
    {
    }
    // The larger of n and the minimum, then the smaller of that and the maximum.
    int clamp(int n) const { return qMin(qMax(n, min), max); }

    NumberLineEdit* q;
    int min = 0;
    int max = 0;
    int value = 0;
};

class NumberLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit NumberLineEdit(QWidget* parent = nullptr);

    void setRangeData(int min, int max);
    int getMin() const;
    int getMax() const;
    int value() const;
    // Clamp, store, show and emit valueChanged.
    void setValue(int value);
    // The text read as an integer (0 when it is none), then as setValue.
    void setText(const QString& text);

signals:
    void valueChanged(int value);
    void finished();

public slots:
    // Shows the typed number clamped and emits finished(); the stored value
    // is left to the owner.
    void onEditingFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::shared_ptr<NumberLineEditPrivate> d;
};

class EvenNumberLineEdit;

class EvenNumberLineEditPrivate {
public:
    explicit EvenNumberLineEditPrivate(EvenNumberLineEdit* owner)
        : q(owner)
    {
    }
    EvenNumberLineEdit* q;
};

class EvenNumberLineEdit : public NumberLineEdit {
    Q_OBJECT
public:
    explicit EvenNumberLineEdit(QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A positive even number stays; anything else becomes number + 1.
    void applyEvenRule();
    std::shared_ptr<EvenNumberLineEditPrivate> d;
};

} // namespace velmor
