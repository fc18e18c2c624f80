// A ring of rounded spokes; one spoke at a time is fully coloured and those
// behind it fade out, so the ring seems to turn. Either a small fixed-size
// widget, or (cover mode) a translucent cover over its whole parent with the
// ring in the middle, which also blocks mouse input to the covered area.
#pragma once

#include <QColor>
#include <QPoint>
#include <QTimer>
#include <QWidget>

namespace velmor {

class WaitingSpinnerWidget : public QWidget {
    Q_OBJECT
public:
    explicit WaitingSpinnerWidget(QWidget* parent = nullptr, bool centerOnParent = true,
        bool disableParentWhenSpinning = true, bool coverMode = false);
    WaitingSpinnerWidget(Qt::WindowModality modality, QWidget* parent = nullptr, bool centerOnParent = true,
        bool disableParentWhenSpinning = true, bool coverMode = false);

    void setNumberOfLines(int lines);
    void setLineLength(int length);
    void setLineWidth(int width);
    void setInnerRadius(int radius);
    void setRoundness(double roundness);
    void setLoadingColor(const QColor& color);
    void setBackroungColor(const QColor& color);
    void setRevolutionsPerSecond(double revolutionsPerSecond);
    void setTrailFadePercentage(double trail);
    void setMinimumTrailOpacity(double minimumTrailOpacity);
    void setCenterPoint(const QPoint& point);

    QColor loadingColor() const { return m_color; }
    QColor backroundColor() const { return m_background; }
    double roundness() const { return m_roundness; }
    double minimumTrailOpacity() const { return m_minimumTrailOpacity; }
    double trailFadePercentage() const { return m_trailFadePercentage; }
    double revolutionsPersSecond() const { return m_revolutionsPerSecond; }
    int numberOfLines() const { return m_numberOfLines; }
    int lineLength() const { return m_lineLength; }
    int lineWidth() const { return m_lineWidth; }
    int innerRadius() const { return m_innerRadius; }
    bool isSpinning() const { return m_isSpinning; }
    int currentCounter() const { return m_currentCounter; }
    int timerInterval() const { return m_timer->interval(); }
    bool isTimerActive() const { return m_timer->isActive(); }
    // Where the spokes are drawn, in the widget's coordinates: what a turn
    // repaints (a widget covering its window repaints only the ring, not
    // the window beneath it).
    QRect spinnerRect() const;
    // The ring's centre, which the spokes are drawn about.
    QPointF spinnerCentre() const;

    // Distance of a spoke behind the current one, wrapping around the ring.
    static int lineCountDistanceFromPrimary(int line, int current, int totalNrOfLines);
    // The colour of the spoke at that distance behind the current one.
    static QColor currentLineColor(
        int distance, int totalNrOfLines, double trailFadePerc, double minOpacity, QColor color);

public slots:
    void start();
    void stop();
    void rotate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

    void updateSize();
    void updateTimer();
    void updatePosition();

private:
    void initialize();

    QColor m_color = Qt::black;
    double m_roundness = 100.0;
    double m_minimumTrailOpacity = 3.141592653589793;
    double m_trailFadePercentage = 80.0;
    double m_revolutionsPerSecond = 1.5707963267948966;
    int m_numberOfLines = 20;
    int m_lineLength = 10;
    int m_lineWidth = 2;
    int m_innerRadius = 10;
    QColor m_background = QColor(42, 43, 43, 204);
    QPoint m_centerPoint = QPoint(-1, -1);
    QTimer* m_timer = nullptr;
    bool m_coverMode = false;
    bool m_centerOnParent = true;
    bool m_disableParentWhenSpinning = true;
    int m_currentCounter = 0;
    bool m_isSpinning = false;
};

} // namespace velmor
