// Sliders outside the painted family: CenterSlider (a full-width strip for a
// value centred on zero, with title, value and a ruler), ClickSlider (a
// QSlider that jumps to the clicked place, drag updates about thirty a
// second) and TwoIconSlider (an interactive progress bar between two icons).
#pragma once

#include <QSlider>
#include <QTimer>
#include <QWidget>

namespace velmor {

class ProgressBar;

class CenterSlider : public QWidget {
    Q_OBJECT
public:
    explicit CenterSlider(QWidget* parent = nullptr);

    void setRange(int min, int max);
    // Within the range and different: store and repaint; never announces.
    void setValue(int value);
    int value() const { return m_value; }
    void setSliderHalfSize(int halfSize);
    void setTitle(QString title);
    // Applies a pointer position as a press does.
    void calculationPos(QPoint pos);
    bool isHovered() const { return m_hover; }

signals:
    void valueChange(int value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    int m_min = -100;
    int m_max = 100;
    int m_value = 0;
    int m_halfSize = 2;
    bool m_hover = false;
    double m_outerAlpha = 0.75;
    double m_innerAlpha = 0.45;
    double m_handleAlpha = 0.0;
    double m_tickSpacing = 4.0;
};

class ClickSlider : public QSlider {
    Q_OBJECT
public:
    explicit ClickSlider(QWidget* parent = nullptr);

signals:
    void sig_mouse_press(int value);
    void sig_mouse_release();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private slots:
    void onTimeOut();

private:
    QTimer m_timer;
    bool m_moveAllowed = false;
};

class TwoIconSlider : public QWidget {
    Q_OBJECT
public:
    explicit TwoIconSlider(QWidget* parent = nullptr);

    void setRange(int min, int max);
    void setValue(int value);
    int value() const;
    ProgressBar* bar() const { return m_bar; }

signals:
    // Mouse changes of the bar only.
    void valueChanged(int value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ProgressBar* m_bar = nullptr;
};

} // namespace velmor
