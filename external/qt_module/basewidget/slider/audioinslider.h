// Notched horizontal sliders: AudioInSldier (518 x 38, seven large dots; the
// handle snaps to the nearest dot on release, values 0 to 24 in steps of 4),
// AudioInSourceSlider (small dots between, a notch for every value) and
// CircleHSlider (one dot per entry of a value list, pictures at the handle).
#pragma once

#include <QList>
#include <QPixmap>
#include <QSize>

#include "external/qt_module/basewidget/slider/abstractslider.h"

namespace velmor {

class AudioInSldier : public AbstractHSlider {
    Q_OBJECT
public:
    explicit AudioInSldier(QWidget* parent = nullptr);

    void setValue(int& v) override;
    // The notch nearest to x (a tie goes to the left one).
    int correctValue(int x);
    void paintBigCircle(QPainter* painter);

    QList<int> m_notches;
    int m_bigCircle = 14;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintSlider(QPainter* painter) override;
    void paintEvent(QPaintEvent* event) override;
    // Paints the dots from x = 336 in steps towards the handle.
    void paintHighlightedDots(QPainter* painter, int stride, int diameter);
    int notchValue() const;
};

class AudioInSourceSlider : public AudioInSldier {
    Q_OBJECT
public:
    explicit AudioInSourceSlider(QWidget* parent = nullptr);
    void paintLittleCircle(QPainter* painter);

    int m_littleCircle = 8;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CircleHSlider : public AbstractHSlider {
    Q_OBJECT
public:
    explicit CircleHSlider(QWidget* parent = nullptr);

    virtual void setValueList(const QList<int>& values);
    void setValue(int& v) override;
    void paintCircle(QPainter* painter);
    void paintPixmap(QPainter* painter, QRect rect, int index);
    int selectedValue() const { return m_selectedValue; }

    QList<int> m_valueList;
    QList<QPixmap> m_dotPixmaps;
    QList<QPixmap> m_photoLabels;
    QList<QPixmap> m_videoLabels;
    int m_selectedValue = 0;
    int m_dotDiameter = 0;
    int m_endMargin = 0;
    int m_dotOffset = 0;
    int m_pixmapOffset = 0;
    QSize m_pixmapSize = QSize(-1, -1);
    int m_labelWidth = -1;
    int m_labelHeight = -1;
    bool m_photoMode = false;

protected slots:
    void onTimeOut() override;

protected:
    int calculationPos(QPoint pos) override;
    void paintSlider(QPainter*) override { }
    void paintHandle(QPainter*) override { }
    void paintEvent(QPaintEvent* event) override;
    const QList<QPixmap>& labels() const { return m_photoMode ? m_photoLabels : m_videoLabels; }
};

} // namespace velmor
