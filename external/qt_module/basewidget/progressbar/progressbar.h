// Painted bars that show a value as a filled stretch from the left edge:
// ProgressBar (flat, optionally dragged with the mouse) and ProgressBarCell
// (a green-to-red gradient over a translucent white ground).
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace velmor {

class ProgressBar : public QWidget {
    Q_OBJECT
public:
    ProgressBar(QWidget* parent, bool interactive);

    // Stored unchanged; nothing is repainted.
    void setRange(int min, int max);
    // Clamps, fills and repaints; never announces.
    void setValue(int value);
    int getValue() const;
    // Whether presses and drags move the bar (the constructor's flag).
    void setInteractive(bool interactive) { m_interactive = interactive; }
    bool isInteractive() const { return m_interactive; }
    // The value followed by "%" drawn over the bar, off by default.
    void setValueTextVisible(bool visible);
    bool isValueTextVisible() const { return m_valueTextVisible; }
    void setValueTextAlignment(Qt::Alignment alignment);
    void setValueTextPixelSize(int pixels);
    void setValueColor(const QColor& color);
    void setBackgroundColor(const QColor& color);
    void setForegroundColor(const QColor& color);
    QColor valueColor() const { return m_valueColor; }
    QColor backgroundColor() const { return m_ground; }
    QColor foregroundColor() const { return m_fill; }
    // Moves the bar to a horizontal position as a mouse move would, silently.
    void calculationPos(QPoint pos);
    int filledWidth() const { return m_filled; }

signals:
    // Only changes made with the mouse, at most every 100 ms while dragging.
    void valueChanged(int value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The fill follows the value when the layout gives the bar its width.
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void onTimeOut();

private:
    void applyX(int x);

    int m_min = 0;
    int m_max = 100;
    int m_value = 0;
    int m_lastAnnounced = -1;
    int m_filled = 0;
    QTimer m_timer;
    bool m_interactive = false;
    QColor m_ground = QColor(0x44, 0x44, 0x44);
    QColor m_fill = QColor(0x00, 0x7f, 0xff);
    QColor m_valueColor = QColor(255, 255, 255);
    bool m_valueTextVisible = false;
    Qt::Alignment m_valueAlignment = Qt::AlignCenter;
    int m_valuePixelSize = 12;
};

class ProgressBarCell : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBarCell(QWidget* parent = nullptr);

    // The minimum becomes the smaller and the maximum the larger of the two.
    void setRange(int a, int b);
    void setValue(int value);
    void setAlphaValue(int alpha);
    // Fills up to x and announces the value there; the stored value stays.
    void calculate(int x);
    void painSlider(QPainter* painter);
    int value() const { return m_value; }
    int filledWidth() const { return m_filled; }

signals:
    void sigValueChange(int iValue);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_filled = 0;
    int m_min = 0;
    int m_max = 100;
    int m_alpha = 200;
    int m_value = 0;
};

} // namespace velmor
