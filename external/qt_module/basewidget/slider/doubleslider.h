// A painted slider with two handles that select a sub-range [minimum value,
// maximum value] of a continuous range; the timeline uses it to select a
// stretch of a clip. The values never cross: a handle dragged past the other
// hands the drag over to it.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QWidget>

namespace velmor {

// Keeps its state as doubles: an outer range and a selected pair inside it, both starting at 0 to
// 100, so a new slider has everything selected. The two handle rectangles are stored beside the
// values and start as null rectangles; the position getters hand out the stored ones and compute
// nothing. Values come in through slots and changes go out as signals, so the slider can be wired
// to other widgets without a subclass.
class DoubleSlider : public QWidget {
    Q_OBJECT
public:
    explicit DoubleSlider(QWidget* parent = nullptr);

    void setRange(double min, double max);
    void setSelectedValue(double minValue, double maxValue);
    void setSingleStep(double step);
    void setListenKeyEvent(bool listen);
    void setHandleColor(const QColor& color);
    void setSelectedColor(const QColor& color);
    void setUnSelectedColor(const QColor& color);
    void setDisableColor(const QColor& color);
    void setBorderColor(const QColor& color);
    void setStartHandlePixmap(const QPixmap& pixmap);
    void setEndHandlePixmap(const QPixmap& pixmap);
    void setHandleWidth(int width);

    double minValue() const { return m_minValue; }
    double maxValue() const { return m_maxValue; }
    double minRange() const { return m_minRange; }
    double maxRange() const { return m_maxRange; }
    // Width of the whole range, not of the selection: with a range of 0 to 100 and 20 to 50
    // selected, this is 100.
    double rangeValue() const { return m_maxRange - m_minRange; }
    QRect getMinHandlePos() const { return m_minHandle; }
    QRect getMaxHandlePos() const { return m_maxHandle; }
    // 0 the minimum handle, 1 the maximum handle, 2 none.
    int grabbedHandle() const { return m_grabbed; }

    void paintColoredRect(QRect rect, QColor color, QPainter* painter);

public slots:
    void setMinValue(double val);
    void setMaxValue(double val);
    void setLabel(QString label);

signals:
    void minValueChanged(double value);
    void maxValueChanged(double value);
    void rangePressPressed(bool left);
    void rangePressMoveing(bool left, double value);
    void rangePressRelease(bool left, double value);
    void minHandlePosChange(QRect rect);
    void maxHandlePosChange(QRect rect);

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintValueLabel(QPainter* painter);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Unscoped, so the values convert to the int kept in m_grabbed. MinHandle is 0, so a held
    // minimum handle tests as false; compare with NoHandle to ask whether a handle is held.
    enum { MinHandle = 0, MaxHandle = 1, NoHandle = 2 };
    int minHandleWidth() const;
    int maxHandleWidth() const;
    void releaseGrab();

    double m_minRange = 0.0;
    double m_maxRange = 100.0;
    // Widened from a float literal, so the stored step is about 0.1000000015 and does not compare
    // equal to the double 0.1.
    double m_step = double(0.1f);
    double m_minValue = 0.0;
    double m_maxValue = 100.0;
    QRect m_minHandle;
    QRect m_maxHandle;
    int m_grabbed = NoHandle;
    QString m_label;
    QColor m_handleColor = QColor(0x45, 0xa4, 0xa1);
    QColor m_selectedColor = QColor(0x4c, 0x64, 0x63);
    QColor m_unselectedColor = QColor(0x4f, 0x4f, 0x4f);
    QColor m_disabledColor = QColor(0x2f, 0x2f, 0x2f);
    // The one colour without a default: a default-constructed QColor is invalid until one is
    // assigned.
    QColor m_borderColor;
    bool m_listenKeys = true;
    QPixmap m_startPixmap;
    QPixmap m_endPixmap;
    int m_handleWidth = -1;
};

} // namespace velmor
