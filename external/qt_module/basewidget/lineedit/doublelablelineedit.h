// A label that shows a value as whole cycles and a remainder ("2x5.5" for
// 725.5 with a cycle of 360), changes it when dragged sideways and opens two
// small editors (cycles and remainder) when clicked.
#pragma once

#include <QLabel>
#include <QPoint>

class QLineEdit;

namespace velmor {

class DoubleLableLineEdit : public QLabel {
    Q_OBJECT
public:
    explicit DoubleLableLineEdit(QWidget* parent = nullptr);

    void setRangeData(int cycle, double min, double max);
    // Replaces the remainder editor's validator for that many decimals.
    void setPointCount(int decimals);
    // Clamp, store and show, without a signal.
    void setValue(double value);
    void setText(const QString& text);
    double value() const { return m_value; }
    double checkRange(double value) const;
    // Nudges the value by the step (times the cycle while editing cycles).
    void inchingValue(bool up);
    // Takes the value from the two editors.
    void calCurValue();
    void updateLabelText(bool notify);

    QWidget* editContainer() const { return m_container; }
    QLineEdit* cyclesEdit() const { return m_cyclesEdit; }
    QLineEdit* remainderEdit() const { return m_remainderEdit; }
    bool isEditingCycles() const { return m_editCycles; }

signals:
    void valueChanged(const QString& value);

public slots:
    void onEditingFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_container = nullptr;
    QLabel* m_cyclesLabel = nullptr;
    QLineEdit* m_cyclesEdit = nullptr;
    QLabel* m_separator = nullptr;
    QLabel* m_remainderLabel = nullptr;
    QLineEdit* m_remainderEdit = nullptr;
    bool m_pressed = false;
    bool m_editCycles = false;
    QPoint m_lastPos;
    double m_min = -2147483648.0;
    double m_max = 2147483647.0;
    int m_cycle = 360;
    double m_step = 1.0;
    double m_value = 0.0;
};

} // namespace velmor
