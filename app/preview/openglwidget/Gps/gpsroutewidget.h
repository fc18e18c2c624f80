#pragma once
// The route map cell: the media item's GPS track as a smooth curve in a
// translucent box, the part travelled up to the current time in green and an
// arrow at the current position along the curve.
#include "gpscellbase.h"
#include "media_io/metadata/gpsinfo.h"

#include <QPainterPath>
#include <QPointF>
#include <QRect>
#include <QString>
#include <vector>

namespace gps {

class GpsRouteWidget : public GpsCellBase {
    Q_OBJECT
public:
    struct PointInfo {
        QPointF pos;
        QRect tipRect;
        velmor::GpsInfo info;
    };

    explicit GpsRouteWidget(QWidget* parent = nullptr);

    // Debug views: every fix instead of the simplified track; 0 no points,
    // 1 numbered points with coordinate tips and hover, 2 or more small dots.
    void setRouteOptions(bool allPoint, int drawPoint);

    void setGpsInfos(std::vector<velmor::GpsInfo> infos, const QString& key);
    void setFrameTime(double time, double heading);
    void setPath2Scale(float scale);
    void paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry) override;
    void setHover(int index);

    // Projection of the list for the cell's own (forOutput false) or export geometry at scale.
    void getRouteInfo(std::vector<PointInfo>& list, QPainterPath& path, float scale, bool forOutput);
    // Natural cubic spline through the knots in Bezier form: first[i], second[i] for segment i.
    static void calculateControlPoints(
        const std::vector<QPointF>& knots, std::vector<QPointF>& first, std::vector<QPointF>& second);
    static void calculateFirstControlPoints(double*& out, const double* rhs, int n);
    // Position, direction (clockwise degrees, 0 to the right), travelled path and segment of a time.
    bool getPoint(const std::vector<PointInfo>& list, double time, QPointF& pos, double& angle, QPainterPath& travelled,
        int& index) const;
    bool getNeighborPoints(const std::vector<PointInfo>& list, double time, PointInfo& a, PointInfo& b, int& index) const;
    bool getNeighborPointsFromIndex(const std::vector<PointInfo>& list, double time, int start, int direction,
        PointInfo& a, PointInfo& b, int& index) const;
    static void getLat(double value, QString& text);
    static void getLon(double value, QString& text);

    const std::vector<PointInfo>& points() const { return m_points; }
    const std::vector<PointInfo>& scaledPoints() const { return m_scaledPoints; }
    const QPainterPath& routePath() const { return m_routePath; }
    const QPainterPath& scaledRoutePath() const { return m_scaledRoutePath; }
    QString sourceKey() const { return m_sourceKey; }
    double frameTime() const { return m_frameTime; }
    double duration() const { return m_duration; }
    int margin() const { return m_margin; }
    int hoverIndex() const { return m_hoverIndex; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void paintArrow(QPainter& painter, const QPointF& centre, double angle, float s);
    void paintPoint(QPainter& painter, const std::vector<PointInfo>& list, float scale, int passed);
    QRect tipRectAt(const QPointF& pos, float scale) const;
    // East-west extent factor of a degree of longitude at the route's middle latitude.
    double lonFactor() const;

    QString m_sourceKey;
    std::vector<PointInfo> m_points;
    std::vector<PointInfo> m_scaledPoints;
    QPainterPath m_routePath;
    QPainterPath m_scaledRoutePath;
    double m_minLat = 0, m_maxLat = 0, m_minLon = 0, m_maxLon = 0;
    double m_frameTime = 0;
    double m_duration = 0;
    int m_margin = 20;
    int m_hoverIndex = -1;
    bool m_allPoint = false;
    int m_drawPoint = 0;
};

} // namespace gps
