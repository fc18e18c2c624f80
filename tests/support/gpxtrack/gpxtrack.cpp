/*
 * Generates tracks of known shape, computes the expected position and motion at a given time, and
 * carries the points through GPX files or camera GPS tags. Generators work in metres converted to
 * degrees on a sphere of kEarthRadius, the same sphere distance() measures on, so speeds and
 * lengths agree. write() and read() share one time origin, which turns seconds into absolute times
 * and back. For the camera form, records() feeds cameraVariableTags(), whose block
 * cameraVariableBox() wraps.
 */
#include "gpxtrack/gpxtrack.h"

#include <QDateTime>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace vetest {
namespace gpx {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeed = 5.0; // m/s
constexpr double kClimb = 0.01; // metres up per metre travelled

// Half a great circle, kPi * kEarthRadius metres, spans 180 degrees, so one metre is about
// 0.000009 degrees.
double degreesPerMetre()
{
    return 180.0 / (kPi * kEarthRadius);
}

const QDateTime& origin()
{
    static const QDateTime t = QDateTime::fromString("2023-05-01T12:00:00Z", Qt::ISODate);
    return t;
}

} // namespace

// Each point is stored before p is advanced, so the first one is the start itself and the result
// holds 121 points for seconds 0 to 120. The elevation ends at 100 + 0.01 * 5 * 120 = 106 m.
std::vector<Point> loop(double latitude, double longitude)
{
    std::vector<Point> points;
    const double d = degreesPerMetre();
    // Meridians draw together away from the equator, so a metre east spans more degrees: twice as
    // many at latitude 60. The starting latitude serves for the whole loop, and it must not be a
    // pole, where the cosine vanishes.
    const double east = d / std::cos(latitude * kPi / 180.0);
    // Legs of 30 s: east, north, west, south.
    const double step[4][2] = { { 0, east }, { d, 0 }, { 0, -east }, { -d, 0 } };
    Point p { latitude, longitude, 100.0, 0.0 };
    for (int t = 0; t <= 120; ++t) {
        p.seconds = t;
        p.elevation = 100.0 + kClimb * kSpeed * t;
        points.push_back(p);
        // Second 29 still steps east and second 30 starts north. The cap keeps t = 120, where 120
        // / 30 is 4, inside the table; that last step is never stored.
        const int leg = std::min(t / 30, 3);
        p.latitude += step[leg][0] * kSpeed;
        p.longitude += step[leg][1] * kSpeed;
    }
    return points;
}

std::vector<Point> acrossDateLine(double latitude)
{
    std::vector<Point> points;
    const double east = degreesPerMetre() / std::cos(latitude * kPi / 180.0);
    double lon = 180.0 - 1500.0 * east;
    for (int t = 0; t <= 120; ++t) {
        points.push_back({ latitude, lon > 180.0 ? lon - 360.0 : lon, 100.0 + kClimb * kSpeed * t, double(t) });
        lon += east * kSpeed;
    }
    return points;
}

// Haversine formula. The longitude difference needs no wrapping, because the squared sine of its
// half repeats every 360 degrees: -359.9 counts the same as 0.1.
double distance(const Point& a, const Point& b)
{
    const double r = kPi / 180.0;
    const double dLat = (b.latitude - a.latitude) * r;
    const double dLon = (b.longitude - a.longitude) * r;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2)
        + std::cos(a.latitude * r) * std::cos(b.latitude * r) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can push the root just above 1 for opposite points, where asin would return NaN.
    return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

// Walks the segments, adding up whole lengths until it reaches the one holding the time. An empty
// track gives a default State, and a single point gives that point with no motion. Times outside
// the track are held at its first or last position, though s.at.seconds still reports the time
// asked for.
State at(const std::vector<Point>& track, double seconds)
{
    State s;
    if (track.empty()) {
        return s;
    }
    s.at = track.front();
    for (size_t i = 0; i + 1 < track.size(); ++i) {
        const Point& a = track[i];
        const Point& b = track[i + 1];
        const double length = distance(a, b);
        const double span = b.seconds - a.seconds;
        // A time exactly on a point belongs to the segment that starts there, so speed and slope
        // are those of the way ahead. The last segment is never skipped, which leaves it to handle
        // the end time and anything later.
        if (seconds >= b.seconds && i + 2 < track.size()) {
            s.travelled += length;
            continue;
        }
        // Points need strictly rising times to be interpolated; two with the same time give
        // fraction 0 and speed 0 instead of a division by zero.
        const double f = span > 0 ? std::clamp((seconds - a.seconds) / span, 0.0, 1.0) : 0.0;
        // Interpolation takes the short way round: from 179.9 to -179.9 the raw difference -359.8
        // becomes 0.2, so three quarters of the way is 180.05, stored as -179.95.
        double dLon = b.longitude - a.longitude;
        if (dLon > 180) {
            dLon -= 360;
        } else if (dLon < -180) {
            dLon += 360;
        }
        s.at.latitude = a.latitude + f * (b.latitude - a.latitude);
        s.at.longitude = a.longitude + f * dLon;
        if (s.at.longitude > 180) {
            s.at.longitude -= 360;
        }
        s.at.elevation = a.elevation + f * (b.elevation - a.elevation);
        s.at.seconds = seconds;
        s.travelled += f * length;
        s.speed = span > 0 ? length / span : 0;
        const double climb = b.elevation - a.elevation;
        // Rise over horizontal distance: 0.05 m up in 5 m gives about 0.57 degrees. atan2 also
        // copes with a segment of zero length.
        s.slope = std::atan2(climb, length) * 180.0 / kPi;
        break;
    }
    return s;
}

bool write(const std::string& path, const std::vector<Point>& points)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("gpx");
    xml.writeDefaultNamespace("http://www.topografix.com/GPX/1/1");
    xml.writeAttribute("version", "1.1");
    xml.writeAttribute("creator", "dashboard tests");
    xml.writeStartElement("trk");
    xml.writeTextElement("name", "fixture");
    xml.writeStartElement("trkseg");
    // Seventeen significant digits are enough for a double to be read back unchanged.
    const auto number = [](double v) { return QString::number(v, 'g', 17); };
    for (const Point& p : points) {
        xml.writeStartElement("trkpt");
        xml.writeAttribute("lat", number(p.latitude));
        xml.writeAttribute("lon", number(p.longitude));
        xml.writeTextElement("ele", number(p.elevation));
        // Times are rounded to whole milliseconds, so finer fractions of a second do not survive
        // the file.
        xml.writeTextElement("time", origin().addMSecs(qint64(std::llround(p.seconds * 1000))).toString(Qt::ISODateWithMs));
        xml.writeEndElement();
    }
    // Also closes the trkseg, trk and gpx elements still open.
    xml.writeEndDocument();
    return file.error() == QFileDevice::NoError;
}

// Collects trkpt elements wherever they occur in the document. The output is cleared first, and
// after an XML error it still holds the points completed before the error.
bool read(const std::string& path, std::vector<Point>& points, std::string* error)
{
    points.clear();
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = "cannot open " + path;
        }
        return false;
    }
    QXmlStreamReader xml(&file);
    Point p;
    // Limits ele and time to those inside a point, so a time in the file's metadata is ignored.
    bool inPoint = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("trkpt")) {
            // Starting afresh keeps a point without ele or time from inheriting the previous
            // point's values.
            p = Point();
            p.latitude = xml.attributes().value("lat").toDouble();
            p.longitude = xml.attributes().value("lon").toDouble();
            inPoint = true;
        } else if (inPoint && xml.isStartElement() && xml.name() == QLatin1String("ele")) {
            p.elevation = xml.readElementText().toDouble();
        } else if (inPoint && xml.isStartElement() && xml.name() == QLatin1String("time")) {
            const QDateTime t = QDateTime::fromString(xml.readElementText(), Qt::ISODateWithMs);
            p.seconds = origin().msecsTo(t) / 1000.0;
        } else if (xml.isEndElement() && xml.name() == QLatin1String("trkpt")) {
            points.push_back(p);
            inPoint = false;
        }
    }
    if (xml.hasError()) {
        if (error) {
            *error = xml.errorString().toStdString();
        }
        return false;
    }
    return true;
}

std::vector<camerafile::GpsRecord> records(const std::vector<Point>& points)
{
    std::vector<camerafile::GpsRecord> out;
    for (const Point& p : points) {
        // The 1000 ms offset must match V_S_PTS in cameraVariableTags(); a point at 1.5 s is
        // recorded at 2500.
        out.push_back({ uint32_t(1000 + std::llround(p.seconds * 1000)), p.latitude, p.longitude, p.elevation });
    }
    return out;
}

std::string cameraVariableTags(const std::vector<Point>& points)
{
    namespace cf = camerafile;
    const std::string gps = cf::gpsTagData(records(points));
    return cf::tagBlock({ cf::tag("GPS", "U8", int32_t(gps.size()), gps), cf::u8Tag("DASHBOARD", 1),
        cf::textTag("INFO", "V_S_PTS=1000 V_FPS=30") });
}

std::string cameraVariableBox(const std::vector<Point>& points)
{
    return camerafile::box("vvar", cameraVariableTags(points));
}

} // namespace gpx
} // namespace vetest
