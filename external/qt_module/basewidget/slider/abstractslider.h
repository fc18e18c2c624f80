// The painted slider family. AbstractSlider owns the value, the pointer
// handling and the announcement of changes (a 33 ms timer while dragging, or
// every move); the horizontal and vertical bases map values to handle
// positions; the concrete sliders differ in how they paint the groove. The
// look is set by writing the public members directly.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace velmor {

class AbstractSlider : public QWidget {
    Q_OBJECT
public:
    explicit AbstractSlider(QWidget* parent = nullptr);

    // The minimum becomes the smaller and the maximum the larger; no repaint.
    void setRange(int a, int b);
    // Clamps v into the range, writes it back to the caller and stores it;
    // nothing is repainted or announced.
    virtual void setValue(int& v);
    virtual int value();
    void setInterval(int ms);
    // Rounds half away from zero.
    static int doubleToInt(double value);

    int m_min = 0;
    int m_max = 100;
    int m_value = 0;
    int m_lastValue = -1;
    QTimer m_timer;
    bool m_showHandle = true;
    int m_handleSize = 20;
    int m_interval = 33;
    QColor m_handleColor = Qt::white;
    QColor m_disableColor = QColor(0x92, 0x92, 0x92);
    QColor m_fillColor = QColor(0x00, 0x76, 0xff);
    QColor m_grooveColor = QColor(0x33, 0x33, 0x33);
    bool m_pressed = false;
    bool m_timedAnnounce = true;

signals:
    void sigSliderValueChange(int iValue);
    void sigSliderPress();
    void sigSliderRelease(int value);

protected slots:
    virtual void onTimeOut();

protected:
    virtual void paintSlider(QPainter* painter) = 0;
    virtual void paintHandle(QPainter* painter) = 0;
    // Maps a pointer position to the handle position and the value.
    virtual int calculationPos(QPoint pos) = 0;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    int range() const { return m_max - m_min; }
    int handleExtent() const { return m_showHandle ? m_handleSize : 0; }
};

class AbstractHSlider : public AbstractSlider {
    Q_OBJECT
public:
    explicit AbstractHSlider(QWidget* parent = nullptr);
    void setValue(int& v) override;

    int m_sliderPos = 0; // left edge of the handle
    int m_grooveHeight = 4;
    QColor m_pressHandleColor;
    QColor m_hoverHandleColor;
    bool m_hover = false;

protected:
    int calculationPos(QPoint pos) override;
    void paintHandle(QPainter* painter) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

class AbstractVSlider : public AbstractSlider {
    Q_OBJECT
public:
    explicit AbstractVSlider(QWidget* parent = nullptr);
    void setValue(int& v) override;

    int m_sliderPos = 0; // top edge of the handle
    int m_grooveWidth = 4;

protected:
    int calculationPos(QPoint pos) override;
    void paintHandle(QPainter* painter) override;
};

// Filled from the left end to the handle.
class SliderOneSection : public AbstractHSlider {
    Q_OBJECT
public:
    explicit SliderOneSection(QWidget* parent = nullptr);

protected:
    void paintSlider(QPainter* painter) override;
};

// A value centred on zero, filled between the middle and the handle.
class SliderTwoSection : public AbstractHSlider {
    Q_OBJECT
public:
    explicit SliderTwoSection(QWidget* parent = nullptr);
    void setValue(int& v) override;

protected:
    int calculationPos(QPoint pos) override;
    void paintSlider(QPainter* painter) override;
};

// A rounded translucent bar without handle.
class RoundHSlider : public AbstractHSlider {
    Q_OBJECT
public:
    explicit RoundHSlider(QWidget* parent = nullptr);
    int m_radius = 0;

protected:
    void paintSlider(QPainter* painter) override;
};

// Filled from the handle down to the bottom.
class VSlider : public AbstractVSlider {
    Q_OBJECT
public:
    explicit VSlider(QWidget* parent = nullptr);

protected:
    void paintSlider(QPainter* painter) override;
};

// A rounded grey bar without handle.
class RoundVSlider : public AbstractVSlider {
    Q_OBJECT
public:
    explicit RoundVSlider(QWidget* parent = nullptr);
    int m_radius = 0;

protected:
    void paintSlider(QPainter* painter) override;
    void paintRoundBar(QPainter* painter, int fillTop);
};

// The rounded bar divided into equal gears that the value snaps to: the value
// is always that of the top edge of the gear under the pointer.
class RoundGearVSlider : public RoundVSlider {
    Q_OBJECT
public:
    explicit RoundGearVSlider(QWidget* parent = nullptr);
    void setValue(int& v) override;

    int m_gearCount = 0;
    int m_gearTop = 0;

protected:
    int calculationPos(QPoint pos) override;
    void paintSlider(QPainter* painter) override;
};

} // namespace velmor
