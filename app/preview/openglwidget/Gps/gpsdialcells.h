#pragma once
// The round dashboard cells: the speedometer dial (260 degrees, km/h) and a
// compass disc with a north needle.
#include "gpscellbase.h"

class QPainterPath;

namespace gps {

class GpsSpeedometerWidget : public GpsCellBase {
    Q_OBJECT
public:
    explicit GpsSpeedometerWidget(QWidget* parent = nullptr);
    void setRange(double maxSpeed, double startAngle, double endAngle);
    // The fix's speed in metres per second.
    void setSpeed(double metresPerSecond) { m_speed = metresPerSecond * 3.6; }
    double speed() const { return m_speed; }
    void getSpeed(QString& value, QString& unit) const;
    void getValueFont(QFont& font, float s) const;
    void getUnitFont(QFont& font, float s) const;
    void paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry) override;
    void paintPad(QPainter& painter, const QRect& content, float s);
    // The value sector's sweep in degrees (negative: clockwise).
    double valueSweep() const;

    static void getArcPath(QPainterPath& path, const QPointF& centre, double outerRadius, double innerRadius,
        double startAngle, double sweep);
    static QPointF getPoint(const QPointF& centre, double radius, double angle);

private:
    double m_maxSpeed = 150.0;
    double m_startAngle = 220.0;
    double m_endAngle = -40.0;
    double m_speed = 0.0;
};

class GpsCompassWidget : public GpsCellBase {
    Q_OBJECT
public:
    explicit GpsCompassWidget(QWidget* parent = nullptr);
    void setAngle(double degrees) { m_angle = degrees; }
    double angle() const { return m_angle; }
    void paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry) override;

private:
    double m_angle = 0.0;
};

} // namespace gps
