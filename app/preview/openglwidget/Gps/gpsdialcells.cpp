/*
 * Paints two round dials, a speedometer and a compass, from the last values their setters stored.
 * Each paint takes the content rectangle from the base and a factor s, the resize scale times the
 * caller's scale, so one routine serves both screen and export. The speedometer turns its speed
 * into a sweep, builds ring sectors from it and writes the text on top. Its angles run
 * counter-clockwise from three o'clock, while the compass turns clockwise from the top.
 */
#include "gpsdialcells.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextOption>
#include <cmath>

namespace gps {

namespace {
constexpr double kDegToRad = 0.017453277777777776;
}

GpsSpeedometerWidget::GpsSpeedometerWidget(QWidget* parent)
    : GpsCellBase(parent)
{
    setBaseClientSize(QSize(138, 107), true);
}

void GpsSpeedometerWidget::setRange(double maxSpeed, double startAngle, double endAngle)
{
    m_maxSpeed = maxSpeed;
    m_startAngle = startAngle;
    m_endAngle = endAngle;
}

void GpsSpeedometerWidget::getSpeed(QString& value, QString& unit) const
{
    // The fraction is cut, not rounded, so 59.9 shows as 59. A speed that is not finite shows as
    // 0, and the limits below keep the cast within the range of long long.
    const double v = std::isfinite(m_speed) ? std::trunc(m_speed) : 0.0;
    value = QString::number(static_cast<long long>(std::max(-1e15, std::min(1e15, v))));
    unit = QStringLiteral("KM/H");
}

void GpsSpeedometerWidget::getValueFont(QFont& font, float s) const
{
    setValueFont(font, int(34 * s));
}

void GpsSpeedometerWidget::getUnitFont(QFont& font, float s) const
{
    setValueFont(font, int(15 * s));
}

// A maximum of zero would divide by zero, so it gives no sweep. With the default range, 75 km/h
// gives -260 * 75 / 150 = -130, which puts the needle at 220 - 130 = 90, straight up.
double GpsSpeedometerWidget::valueSweep() const
{
    if (m_maxSpeed == 0.0 || !std::isfinite(m_speed)) {
        return 0.0;
    }
    return (m_endAngle - m_startAngle) * m_speed / m_maxSpeed;
}

// Replaces path with a closed ring sector: along the outer arc, in to the inner circle at the end
// angle, then back along the inner arc with the sweep negated. Sines are subtracted because screen
// y grows downward while arcTo counts angles counter-clockwise.
void GpsSpeedometerWidget::getArcPath(
    QPainterPath& path, const QPointF& c, double R, double r, double a, double sweep)
{
    path = QPainterPath();
    const QPointF first(c.x() + R * std::cos(a * kDegToRad), c.y() - R * std::sin(a * kDegToRad));
    path.moveTo(first);
    path.arcTo(QRectF(int(c.x() - R), int(c.y() - R), int(2 * R), int(2 * R)), a, sweep);
    const double b = (a + sweep) * kDegToRad;
    path.lineTo(c.x() + r * std::cos(b), c.y() - r * std::sin(b));
    path.arcTo(QRectF(int(c.x() - r), int(c.y() - r), int(2 * r), int(2 * r)), a + sweep, -sweep);
    path.lineTo(first);
}

QPointF GpsSpeedometerWidget::getPoint(const QPointF& c, double radius, double angle)
{
    return QPointF(c.x() + radius * std::cos(angle * kDegToRad), c.y() - radius * std::sin(angle * kDegToRad));
}

void GpsSpeedometerWidget::paintPad(QPainter& painter, const QRect& content, float s)
{
    // The centre is shared with the dashed scale below, whose square starts at 5, 6 and is 128
    // wide: 5 + 64 = 69 and 6 + 64 = 70.
    const QPointF c(float(content.left()) + 69 * s, float(content.top()) + 70 * s);
    const double R = 59 * s, r = 39 * s;
    painter.save();
    painter.setPen(Qt::NoPen);
    QPainterPath path;
    getArcPath(path, c, R, r, m_startAngle, m_endAngle - m_startAngle);
    painter.fillPath(path, QColor(0xD7, 0xD7, 0xD7, 0xCC));

    const double v = valueSweep();
    QRadialGradient valueFill(c, R);
    // A radial gradient starts at the centre, so the first stop sits at the hole's edge, 39 / 59
    // of the radius, to spread the whole colour change over the visible ring.
    valueFill.setColorAt(r / R, QColor(0x11, 0x11, 0x11, 0x4A));
    valueFill.setColorAt(1, QColor("#25D6D0"));
    getArcPath(path, c, R, r, m_startAngle, v);
    painter.fillPath(path, valueFill);

    QRadialGradient needleFill(c, R);
    needleFill.setColorAt(28 * s / R, QColor("#01D0FF"));
    needleFill.setColorAt(1, QColor("#29BEB6"));
    // Starting one degree early and sweeping two centres the needle on the end of the value
    // sector. It is filled last so that it covers the sector's edge.
    getArcPath(path, c, R, 28 * s, m_startAngle + v - 1, 2);
    painter.fillPath(path, needleFill);

    const int x = int(float(content.left()) + 5 * s), y = int(float(content.top()) + 6 * s), g = int(128 * s);
    QLinearGradient scaleFill(x, y, x + g - 1, y + g - 1);
    scaleFill.setColorAt(0, QColor("#41D1AD"));
    scaleFill.setColorAt(0.8, QColor("#2CA1D9"));
    QPen pen(QBrush(scaleFill), std::max(1.0, 1.23 * s), Qt::CustomDashLine, Qt::SquareCap, Qt::BevelJoin);
    // Dash lengths count in pen widths, so the pattern grows with the dial. The square caps add
    // half a width at both ends of a dash, leaving a visible gap of about one width.
    pen.setDashPattern({ 12, 2 });
    pen.setDashOffset(4);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // drawArc takes sixteenths of a degree. With the default angles the scale runs from 216 over
    // -252 degrees, so it stops 4 degrees short of the ring at both ends.
    painter.drawArc(QRect(x, y, g, g), int((m_startAngle - 4) * 16), int((m_endAngle - m_startAngle + 8) * 16));
    painter.restore();
}

void GpsSpeedometerWidget::paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry)
{
    const QRect content = calcClientPos(size, scale, ownRect, outputGeometry);
    const float s = getResizeScale(outputGeometry) * scale;
    paintPad(painter, content, s);
    QString value, unit;
    getSpeed(value, unit);
    painter.save();
    painter.setPen(Qt::white);
    QFont font = this->font();
    getValueFont(font, s);
    painter.setFont(font);
    const int w = int(65 * s);
    const int x = content.left() + (content.width() - w) / 2;
    QTextOption option(Qt::AlignCenter);
    painter.drawText(QRectF(x, int(content.top() + 40 * s), w, int(50 * s)), value, option);
    getUnitFont(font, s);
    painter.setFont(font);
    painter.drawText(QRectF(x, int(content.top() + 78 * s), w, int(21 * s)), unit, option);
    painter.restore();
}

GpsCompassWidget::GpsCompassWidget(QWidget* parent)
    : GpsCellBase(parent)
{
    setBaseSize(QSize(150, 150), true);
}

void GpsCompassWidget::paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry)
{
    const QRect content = calcClientPos(size, scale, ownRect, outputGeometry);
    const float s = getResizeScale(outputGeometry) * scale;
    // Serves both as the inset that keeps the rim inside the content and as the needle's width, so
    // it must not fall below one pixel.
    const int d = int(std::max(s, 1.0f));
    const QRect disc(QPoint(content.left() + d, content.top() + d), QPoint(content.right() - d, content.bottom() - d));
    painter.save();
    painter.setPen(QPen(QColor(0, 0, 0, 0x4f), int(std::max(2 * scale, 2.0f)), Qt::SolidLine, Qt::SquareCap,
        Qt::BevelJoin));
    painter.setBrush(QColor(0, 0, 0, 0x1f));
    painter.drawEllipse(disc);
    const int cy = (disc.top() + disc.bottom()) / 2, cx = (disc.left() + disc.right()) / 2;
    painter.drawLine(disc.left(), cy, disc.right(), cy);
    painter.drawLine(cx, disc.top(), cx, disc.bottom());
    QFont font = this->font();
    font.setPixelSize(std::max(1, int(12 * s)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(disc.left(), disc.top(), disc.width(), disc.height() / 2),
        QString("%1°").arg(m_angle, 0, 'f', 2), QTextOption(Qt::AlignCenter));
    // Screen y grows downward, so taking off 90 degrees makes angle 0 point up and 90 point right.
    // The red half goes that way and the black half is its mirror image through the centre.
    const double theta = (m_angle - 90) * kDegToRad;
    const int L = 9 * disc.width() / 20;
    const QPoint m(cx, cy);
    const QPoint tip(int(std::cos(theta) * L), int(std::sin(theta) * L));
    painter.setPen(QPen(Qt::red, d, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(m, m + tip);
    painter.setPen(QPen(Qt::black, d, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(m, m - tip);
    painter.restore();
}

} // namespace gps
