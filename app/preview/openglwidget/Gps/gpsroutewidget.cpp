/*
 * Draws a GPS track as a smooth curve, with the part travelled so far and an arrow at the current
 * frame time. setGpsInfos cleans the fixes and getRouteInfo projects them to pixels, measured from
 * the content's corner plus the margin. Two sets of positions and paths are kept: one at scale 1
 * for the screen, renewed on resize, and one for other scales and export, renewed by
 * setPath2Scale, which must run before such a paint. paint picks a set and lets getPoint split the
 * curve at the stored time.
 */
#include "gpsroutewidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace gps {

namespace {

constexpr double kDegToRad = 0.017453277777777776;

// The range limits also protect the longitude loops in setGpsInfos: taking 360 from a huge finite
// value would leave it unchanged, and the loop would not end.
bool usableFix(const velmor::GpsInfo& g)
{
    return std::isfinite(g.time) && std::isfinite(g.latitude) && std::isfinite(g.longitude)
        && std::abs(g.latitude) <= 90.0 && std::abs(g.longitude) <= 180.0;
}

// Time is set to 0 instead of being blended because the result stands for the fix at the start of
// the trimmed track.
velmor::GpsInfo lerp(const velmor::GpsInfo& p, const velmor::GpsInfo& q, double f)
{
    velmor::GpsInfo r;
    r.time = 0;
    r.latitude = p.latitude + (q.latitude - p.latitude) * f;
    r.longitude = p.longitude + (q.longitude - p.longitude) * f;
    r.altitude = p.altitude + (q.altitude - p.altitude) * f;
    r.speed = p.speed + (q.speed - p.speed) * f;
    r.distance = p.distance + (q.distance - p.distance) * f;
    r.slope = p.slope + (q.slope - p.slope) * f;
    r.heading = p.heading + (q.heading - p.heading) * f;
    return r;
}

QPointF bezierAt(const QPointF& p0, const QPointF& p1, const QPointF& p2, const QPointF& p3, double f)
{
    const double u = 1 - f;
    return u * u * u * p0 + 3 * u * u * f * p1 + 3 * u * f * f * p2 + f * f * f * p3;
}

// The sign is dropped here, and the callers add a letter for it. QString::arg fills the lowest
// marker still left, so the whole part lands in %1 and the digit pairs follow in order.
QString pairs(double value, int decimals, const QString& format)
{
    const QString s = QString::number(std::abs(value), 'f', decimals);
    const int dot = s.indexOf('.');
    QString out = format.arg(s.left(dot));
    for (int i = 0; i < decimals / 2; ++i) {
        out = out.arg(s.mid(dot + 1 + 2 * i, 2));
    }
    return out;
}

} // namespace

GpsRouteWidget::GpsRouteWidget(QWidget* parent)
    : GpsCellBase(parent)
{
    setBaseClientSize(QSize(108, 108), true);
}

// allPoint is read when a track is loaded, so it must be set before setGpsInfos; a later change
// has no effect on the loaded track. drawPoint is read at paint time: 0 draws no points, 1 draws
// numbered discs with tips, and other positive values draw small dots.
void GpsRouteWidget::setRouteOptions(bool allPoint, int drawPoint)
{
    m_allPoint = allPoint;
    m_drawPoint = drawPoint;
}

// A degree of longitude shrinks with the cosine of the latitude: at a middle latitude of 60 it
// counts about half a degree of latitude. The floor keeps a little width near the poles.
double GpsRouteWidget::lonFactor() const
{
    const double mid = (m_minLat + m_maxLat) / 2 * kDegToRad;
    return std::max(0.01, std::cos(mid));
}

void GpsRouteWidget::setGpsInfos(std::vector<velmor::GpsInfo> infos, const QString& key)
{
    // The key stands for the track's content: new fixes passed under the same key are ignored.
    if (key == m_sourceKey) {
        return;
    }
    m_sourceKey = key;
    m_points.clear();
    m_hoverIndex = -1;

    // Fixes without a usable position cannot be drawn.
    infos.erase(std::remove_if(infos.begin(), infos.end(), [](const velmor::GpsInfo& g) { return !usableFix(g); }),
        infos.end());
    // Trim to time zero, with a fix at exactly 0 interpolated across it.
    const auto found = std::find_if(infos.begin(), infos.end(), [](const velmor::GpsInfo& g) { return g.time >= 0; });
    // When no fix lies before zero, or none reaches it, there is nothing to trim.
    if (found != infos.end() && found != infos.begin()) {
        // Both fixes are copied first because the erase below invalidates the iterators.
        const velmor::GpsInfo p = *(found - 1), q = *found;
        infos.erase(infos.begin(), found);
        if (q.time != 0) {
            // Share of the way from p to q at which time is zero: times -1 and 3 give 1 / 4 =
            // 0.25.
            const double f = float(std::abs(p.time) / (q.time - p.time));
            infos.insert(infos.begin(), lerp(p, q, f));
        }
    }
    // A track crossing the 180th meridian stays in one piece: every longitude
    // is taken within half a turn of the one before it.
    for (size_t i = 1; i < infos.size(); ++i) {
        // Changed in place, so the next step compares against the corrected value: 179, -179, -178
        // becomes 179, 181, 182.
        double& lon = infos[i].longitude;
        const double prev = infos[i - 1].longitude;
        while (lon - prev > 180.0) {
            lon -= 360.0;
        }
        while (lon - prev < -180.0) {
            lon += 360.0;
        }
    }
    if (infos.empty()) {
        m_scaledPoints.clear();
        m_routePath = QPainterPath();
        m_scaledRoutePath = QPainterPath();
        m_duration = 0;
        return;
    }
    // The first fix is stored here and seeds the bounds, so the loop over the route starts at 1.
    // The duration comes from the full list, before any thinning.
    m_points.push_back({ QPointF(), QRect(), infos.front() });
    m_minLat = m_maxLat = infos.front().latitude;
    m_minLon = m_maxLon = infos.front().longitude;
    m_duration = infos.back().time;
    const std::vector<velmor::GpsInfo> route
        = m_allPoint ? infos : velmor::GPSInfoHandle::douglasPeucker(infos, 5.0);
    for (size_t i = 1; i < route.size(); ++i) {
        const velmor::GpsInfo& g = route[i];
        m_points.push_back({ QPointF(), QRect(), g });
        m_minLat = std::min(m_minLat, g.latitude);
        m_maxLat = std::max(m_maxLat, g.latitude);
        m_minLon = std::min(m_minLon, g.longitude);
        m_maxLon = std::max(m_maxLon, g.longitude);
    }
    // The copy is made before positions are computed, so this list has none until setPath2Scale
    // fills them.
    m_scaledPoints = m_points;
    getRouteInfo(m_points, m_routePath, 1.0f, false);
    m_scaledRoutePath = m_routePath;
}

// Times outside the track are allowed, as getPoint clamps them. No repaint is requested here.
void GpsRouteWidget::setFrameTime(double time, double)
{
    m_frameTime = time;
}

void GpsRouteWidget::setPath2Scale(float scale)
{
    getRouteInfo(m_scaledPoints, m_scaledRoutePath, scale, true);
}

// The tip is centred over the point, from 50 to 10 units above it. If that would start above the
// client area it moves below: with a client top of 16 at scale 1, a point at y = 60 gives a top of
// 10, so the tip goes to 70.
QRect GpsRouteWidget::tipRectAt(const QPointF& pos, float scale) const
{
    QRect r(int(pos.x() - 50 * scale), int(pos.y() - 50 * scale), int(100 * scale), int(40 * scale));
    if (float(m_clientRect.top()) * scale > float(r.top())) {
        r.moveTop(int(pos.y() + 10 * scale));
    }
    return r;
}

// Works in two passes, because a smooth curve can bulge past its points. The first projects onto
// the full area and measures the curve's box; the second projects again with the size reduced by
// the excess, and centres the result.
void GpsRouteWidget::getRouteInfo(std::vector<PointInfo>& list, QPainterPath& path, float scale, bool forOutput)
{
    path = QPainterPath();
    const QRect content = calcClientPos(m_parentSize.isValid() ? m_parentSize : size(), scale, !forOutput, forOutput);
    const int W = int(float(content.width()) - 2.0f * float(m_margin) * scale);
    const int H = int(float(content.height()) - 2.0f * float(m_margin) * scale);
    const double k = lonFactor();
    const double latSpan = m_maxLat - m_minLat;
    const double lonSpan = (m_maxLon - m_minLon) * k;
    const double span = std::max(latSpan, lonSpan);
    // Fewer than two points, a route without extent or no room: nothing to draw.
    if (list.size() < 2 || !(span > 0) || W <= 0 || H <= 0) {
        // The path is already empty; clearing the positions too keeps those of an earlier layout
        // from being used.
        for (PointInfo& p : list) {
            p.pos = QPointF();
        }
        return;
    }
    // Both axes divide by the larger span, so the route keeps its proportions in a square area.
    // Latitude is flipped because screen y grows downward, which puts the northern end of a tall
    // route at y = 0.
    const auto project = [&](const PointInfo& p, double w, double h, double ox, double oy) {
        return QPointF((p.info.longitude - m_minLon) * k / span * w + ox, (1 - (p.info.latitude - m_minLat) / span) * h + oy);
    };
    std::vector<QPointF> knots(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        knots[i] = project(list[i], W, H, 0, 0);
    }
    const auto build = [](const std::vector<QPointF>& at) {
        std::vector<QPointF> first, second;
        calculateControlPoints(at, first, second);
        QPainterPath p;
        p.moveTo(at[0]);
        for (size_t i = 1; i < at.size(); ++i) {
            p.cubicTo(first[i - 1], second[i - 1], at[i]);
        }
        return p;
    };
    const QRectF box = build(knots).boundingRect();
    const float rw = float(box.width() / W), rh = float(box.height() / H);
    // The worse overshoot decides for both axes. In an area 100 wide, a curve 110 wide gives 1.1,
    // so the second pass projects onto lround(90.9) = 91.
    float m = std::max(rw, rh);
    if (!(m > 0) || !std::isfinite(m)) {
        m = 1.0f;
    }
    const int w2 = int(std::lround(W / m)), h2 = int(std::lround(H / m));
    // Shifts back a curve that bulged past the left or top edge: a box starting at -5 with m = 1.1
    // moves by about 4.5.
    float ox = float(-box.x() / m), oy = float(-box.y() / m);
    if (rh >= rw) {
        ox += (W - w2) / 2;
    } else {
        oy += (H - h2) / 2;
    }
    // The shorter span fills just its share of the area, and half of the rest goes in front of it.
    // With spans of 2 and 1 degrees and w2 = 90, the shift is 0.5 * 90 * 0.5 = 22.5.
    if (latSpan > lonSpan) {
        ox += float((1 - lonSpan / latSpan) * w2 * 0.5);
    } else {
        oy += float((1 - latSpan / lonSpan) * h2 * 0.5);
    }
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].pos = project(list[i], w2, h2, ox, oy);
        knots[i] = list[i].pos;
    }
    path = build(knots);
    if (!forOutput) {
        for (PointInfo& p : list) {
            p.tipRect = tipRectAt(p.pos, scale);
        }
    }
}

// Solves the tridiagonal system for one axis by elimination and back-substitution. The
// off-diagonal entries are 1 and the diagonal is 2, then 4, and 3.5 in the last row. The array is
// allocated here with new[] and belongs to the caller; n must be at least 1.
void GpsRouteWidget::calculateFirstControlPoints(double*& out, const double* rhs, int n)
{
    out = new double[n];
    std::vector<double> tmp(n);
    double b = 2.0;
    out[0] = rhs[0] / b;
    for (int i = 1; i < n; ++i) {
        tmp[i] = 1 / b;
        b = (i < n - 1 ? 4.0 : 3.5) - tmp[i];
        out[i] = (rhs[i] - out[i - 1]) / b;
    }
    // Runs from the last row to the first, since a row needs the final value of the one after it.
    for (int i = 1; i < n; ++i) {
        out[n - i - 1] -= tmp[n - i] * out[n - i];
    }
}

// Gives one pair of control points for each segment between neighbouring knots, chosen so that the
// curve passes through the knots without a kink. Fewer than two knots leave both lists empty.
void GpsRouteWidget::calculateControlPoints(
    const std::vector<QPointF>& knots, std::vector<QPointF>& first, std::vector<QPointF>& second)
{
    first.clear();
    second.clear();
    const int n = int(knots.size()) - 1;
    if (n < 1) {
        return;
    }
    // A single segment becomes a straight line with controls at its thirds: knots 0 and 3 give 1
    // and 2.
    if (n == 1) {
        const QPointF f = (2 * knots[0] + knots[1]) / 3;
        first.push_back(f);
        second.push_back(2 * f - knots[0]);
        return;
    }
    std::vector<double> rhs(n);
    double* xs = nullptr;
    double* ys = nullptr;
    // The axes are independent and solved in turn. For the values 0, 1, 2 the right side is 2 and
    // 5, which gives first controls 1/3 and 4/3 and second controls 2/3 and 5/3, evenly spaced as
    // a straight line should be.
    for (int axis = 0; axis < 2; ++axis) {
        const auto c = [&](int i) { return axis == 0 ? knots[i].x() : knots[i].y(); };
        rhs[0] = c(0) + 2 * c(1);
        for (int i = 1; i < n - 1; ++i) {
            rhs[i] = 4 * c(i) + 2 * c(i + 1);
        }
        rhs[n - 1] = (8 * c(n - 1) + c(n)) / 2.0;
        calculateFirstControlPoints(axis == 0 ? xs : ys, rhs.data(), n);
    }
    first.resize(n);
    second.resize(n);
    for (int i = 0; i < n; ++i) {
        first[i] = QPointF(xs[i], ys[i]);
        // An inner second control mirrors the next segment's first control through their shared
        // knot, so the direction is the same on both sides of it.
        second[i] = i < n - 1 ? 2 * knots[i + 1] - QPointF(xs[i + 1], ys[i + 1]) : (knots[n] + first[i]) / 2;
    }
    delete[] xs;
    delete[] ys;
}

// Finds the pair of points around a time by guessing an index from the average spacing and walking
// from there. A time past either end of the walk gets the last or first pair, and the outputs are
// written just on success.
bool GpsRouteWidget::getNeighborPoints(
    const std::vector<PointInfo>& list, double time, PointInfo& a, PointInfo& b, int& index) const
{
    const int c = int(list.size());
    if (c < 2 || !std::isfinite(time)) {
        return false;
    }
    // First guess by time; a track without duration starts at the first pair.
    const double guess = m_duration > 0 ? c * time / m_duration : 0.0;
    // Limited before the cast so that extreme times stay within int. With 11 points over 100
    // seconds, time 50 gives 5.5, so the walk starts at index 5. A guess of -1 or less is
    // rejected.
    const int g = std::min(c - 1, int(std::max(-1.0, std::min(double(c), guess))));
    if (g < 0) {
        return false;
    }
    const auto match = [&](int i) { return list[i].info.time <= time && time <= list[i + 1].info.time; };
    int found = -1;
    // A time equal to the guessed point's walks backwards, so it matches as the end of the earlier
    // pair.
    if (time > list[g].info.time) {
        for (int i = g; i + 1 < c && found < 0; ++i) {
            if (match(i)) {
                found = i;
            }
        }
        if (found < 0) {
            found = c - 2;
        }
    } else {
        for (int j = g; j >= 1 && found < 0; --j) {
            if (match(j - 1)) {
                found = j - 1;
            }
        }
        if (found < 0) {
            found = 0;
        }
    }
    a = list[found];
    b = list[found + 1];
    index = found;
    return true;
}

// Searches one way from a known index, forwards for a positive direction and backwards for a
// negative one. Unlike getNeighborPoints it has no fallback: if no pair holds the time, it returns
// false.
bool GpsRouteWidget::getNeighborPointsFromIndex(const std::vector<PointInfo>& list, double time, int start,
    int direction, PointInfo& a, PointInfo& b, int& index) const
{
    const int c = int(list.size());
    if (c < 2 || direction == 0 || start < 0) {
        return false;
    }
    if (direction >= 1) {
        for (int i = start; i + 1 < c; ++i) {
            if (list[i].info.time <= time && time <= list[i + 1].info.time) {
                a = list[i], b = list[i + 1], index = i;
                return true;
            }
        }
        return false;
    }
    for (int j = std::min(start, c - 1); j >= 1; --j) {
        if (list[j - 1].info.time <= time && time <= list[j].info.time) {
            a = list[j - 1], b = list[j], index = j - 1;
            return true;
        }
    }
    return false;
}

// Needs a list whose positions getRouteInfo has filled. The control points are computed again from
// those positions, so the travelled part lies exactly on the drawn route.
bool GpsRouteWidget::getPoint(const std::vector<PointInfo>& list, double time, QPointF& pos, double& angle,
    QPainterPath& travelled, int& index) const
{
    if (list.size() < 2) {
        return false;
    }
    time = std::max(list.front().info.time, std::min(list.back().info.time, time));
    PointInfo a, b;
    int k = 0;
    if (!getNeighborPoints(list, time, a, b, k)) {
        return false;
    }
    std::vector<QPointF> knots(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        knots[i] = list[i].pos;
    }
    std::vector<QPointF> first, second;
    calculateControlPoints(knots, first, second);
    const double dt = b.info.time - a.info.time;
    // Two fixes with the same time would divide by zero; the later one is used instead.
    const double f = dt > 0 ? (time - a.info.time) / dt : 1.0;
    travelled = QPainterPath();
    travelled.moveTo(knots[0]);
    for (int i = 0; i < k; ++i) {
        travelled.cubicTo(first[i], second[i], knots[i + 1]);
    }
    const QPointF p0 = a.pos, p1 = first[k], p2 = second[k], p3 = b.pos;
    // Repeated interpolation splits the current segment at f: p0, q1, q2 and q3 describe the piece
    // already travelled, and q3 is the same point as pos.
    const QPointF q1 = p0 + (p1 - p0) * f, r = p1 + (p2 - p1) * f, s = p2 + (p3 - p2) * f;
    const QPointF q2 = q1 + (r - q1) * f, t = r + (s - r) * f, q3 = q2 + (t - q2) * f;
    travelled.cubicTo(q1, q2, q3);
    pos = bezierAt(p0, p1, p2, p3, f);
    QPainterPath segment(p0);
    segment.cubicTo(p1, p2, p3);
    // Qt measures the angle counter-clockwise, while paintArrow works with y downward, hence the
    // minus sign. A segment without length has no direction and gives 0.
    angle = segment.length() > 0 ? -segment.angleAtPercent(std::max(0.0, std::min(1.0, f))) : 0.0;
    index = k;
    return true;
}

void GpsRouteWidget::getLat(double value, QString& text)
{
    // pairs gives the size alone, so the letter carries the sign; exactly 0 counts as north.
    text = pairs(value, 6, QString::fromUtf8("%1°%2'%3\"%4")) + (value >= 0 ? "N" : "S");
}

void GpsRouteWidget::getLon(double value, QString& text)
{
    text = pairs(value, 6, QString::fromUtf8("%1°%2'%3\"%4")) + (value >= 0 ? "E" : "W");
}

void GpsRouteWidget::paintArrow(QPainter& painter, const QPointF& c, double angle, float s)
{
    painter.setPen(QPen(QColor("#FFFFFF"), 1.89 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor("#1F61F2"));
    const int R = int(12 * s);
    // Angle 0 points right and larger angles turn clockwise. Two rear corners lie 120 degrees to
    // either side of the tip, and the centre between them cuts the notch in the back.
    const auto at = [&](double a) { return c + R * QPointF(std::cos(a * kDegToRad), std::sin(a * kDegToRad)); };
    const QPolygonF arrow({ at(angle), at(angle + 120), c, at(angle + 240) });
    painter.drawPolygon(arrow, Qt::OddEvenFill);
}

void GpsRouteWidget::paintPoint(QPainter& painter, const std::vector<PointInfo>& list, float scale, int passed)
{
    QFont font = this->font();
    font.setPixelSize(std::max(1, int(12 * scale)));
    painter.setFont(font);
    // The stored tip rectangles were computed for scale 1, so other scales work theirs out from
    // the position.
    const auto tipOf = [&](const PointInfo& p) { return scale == 1.0f ? p.tipRect : tipRectAt(p.pos, scale); };
    const auto tipText = [](const PointInfo& p) {
        QString lat, lon;
        getLat(p.info.latitude, lat);
        getLon(p.info.longitude, lon);
        return QString("%1\r\n%2").arg(lat, lon);
    };
    for (int i = 0; i < int(list.size()); ++i) {
        const PointInfo& p = list[i];
        const int r = m_drawPoint == 1 ? int(8 * scale) : int(3.78 * scale);
        const QRect disc(int(p.pos.x() - r), int(p.pos.y() - r), 2 * r, 2 * r);
        const QColor fill = m_drawPoint == 1 ? QColor(i <= passed ? "#36D694" : "#9F9F9F") : QColor(Qt::blue);
        if (i == m_hoverIndex) {
            painter.setPen(QPen(QColor("#00ff00"), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        } else {
            painter.setPen(Qt::NoPen);
        }
        painter.setBrush(fill);
        painter.drawEllipse(disc);
        if (m_drawPoint != 1) {
            continue;
        }
        painter.setPen(Qt::red);
        painter.drawText(disc, Qt::AlignCenter, QString::number(i + 1));
        // The hovered point's tip is left for after the loop, so that no later point covers it.
        if (i != m_hoverIndex) {
            const QRect tip = tipOf(p);
            painter.fillRect(tip, QColor(0, 0, 0, 0x3F));
            painter.setPen(Qt::white);
            painter.drawText(tip, Qt::AlignCenter, tipText(p));
        }
    }
    if (m_drawPoint == 1 && m_hoverIndex >= 0 && m_hoverIndex < int(list.size())) {
        const PointInfo& p = list[m_hoverIndex];
        const QRect tip = tipOf(p);
        painter.setPen(QPen(QColor("#00ff00"), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(QColor(0, 0, 0, 0xAF));
        painter.drawRect(tip);
        painter.setPen(Qt::white);
        painter.drawText(tip, Qt::AlignCenter, tipText(p));
    }
}

void GpsRouteWidget::paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry)
{
    const QRect content = calcClientPos(size, scale, ownRect, outputGeometry);
    // Line widths shrink with a small cell but do not grow with an enlarged one: at scale 1, a
    // resize scale of 0.5 gives 0.5 and one of 2 gives 1.
    const float s = std::min(getResizeScale(outputGeometry) * scale, scale);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x26, 0x26, 0x26, 0x80));
    painter.drawRoundedRect(QRectF(content), 7.5 * scale, 7.5 * scale, Qt::AbsoluteSize);
    painter.setPen(QPen(QColor("#9F9F9F"), 3.78 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Moves the origin to the corner from which getRouteInfo measured its positions.
    painter.translate(content.x() + m_margin * scale, content.y() + m_margin * scale);
    const bool scaled = scale != 1.0f || outputGeometry;
    const std::vector<PointInfo>& list = scaled ? m_scaledPoints : m_points;
    const QPainterPath& path = scaled ? m_scaledRoutePath : m_routePath;
    if (!path.isEmpty()) {
        painter.drawPath(path);
        QPointF pos;
        double angle = 0;
        QPainterPath travelled;
        int k = 0;
        if (getPoint(list, m_frameTime, pos, angle, travelled, k)) {
            painter.setPen(QPen(QColor("#36D694"), 3.78 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(travelled);
            if (m_drawPoint > 0) {
                // The segment index stops one short of the last point: with 5 points it reaches 3,
                // so one is added at the end of the track to mark point 4 as passed too.
                paintPoint(painter, list, scale, k + (m_frameTime >= list.back().info.time ? 1 : 0));
            }
            paintArrow(painter, pos, angle, s);
        }
    }
    painter.restore();
}

void GpsRouteWidget::setHover(int index)
{
    // Mouse moves arrive often, so a repaint is requested just when the hovered point changes.
    if (index != m_hoverIndex) {
        m_hoverIndex = index;
        update();
    }
}

void GpsRouteWidget::resizeEvent(QResizeEvent* event)
{
    GpsCellBase::resizeEvent(event);
    // Only the screen set follows the new size; the scaled set keeps its layout until
    // setPath2Scale runs.
    getRouteInfo(m_points, m_routePath, 1.0f, false);
    update();
}

void GpsRouteWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_drawPoint == 1) {
        // Undoes the shift made in paint, with the border as the content's origin, so the mouse
        // position compares directly with the stored points.
        const QPoint p = event->pos() - QPoint(m_margin + kBorder, m_margin + kBorder);
        int hit = -1;
        for (int i = 0; i < int(m_points.size()) && hit < 0; ++i) {
            const QPointF& q = m_points[i].pos;
            // The tip counts as part of its point, and the 16-pixel square matches the disc of
            // radius 8. Where points overlap, the lowest index wins.
            if (m_points[i].tipRect.contains(p) || QRect(int(q.x() - 8), int(q.y() - 8), 16, 16).contains(p)) {
                hit = i;
            }
        }
        setHover(hit);
    }
    // The base gets the event in every mode, since dragging and resizing the cell are handled
    // there.
    GpsCellBase::mouseMoveEvent(event);
}

} // namespace gps
