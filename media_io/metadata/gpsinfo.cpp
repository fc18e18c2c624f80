/*
 * Turns raw GPS records into a track of fixes timed from the first video frame, then looks fixes
 * up by time or thins them out. getGpsInfoVec comes first: getGpsInfoBySec and douglasPeucker work
 * on the track it returns, and the lookup relies on times rising along it. Segment lengths come
 * from the sphere through haversine, while the thinning measures in a flat local plane in degrees.
 * Nothing is kept between calls.
 */
#include "media_io/metadata/gpsinfo.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace velmor {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadiusKm = 6371.0;
constexpr double kEquatorMetres = 40075016.68557849;

// Only a record with all three values within 1e-6 of zero counts as empty, so a point on the
// equator at altitude 0 still passes.
bool hasFix(const GPS_STRUCT& r)
{
    return std::fabs(r.latitude) >= 1e-6 || std::fabs(r.longitude) >= 1e-6 || std::fabs(r.altitude) >= 1e-6;
}

// Offset from p to q in a local plane, in degrees: longitude differences are
// folded into [-180, 180] and scaled by the cosine of the mean latitude.
std::pair<double, double> planeOffset(const GpsInfo& p, const GpsInfo& q)
{
    double dLon = q.longitude - p.longitude;
    // Going from 179.9 to -179.9 gives -359.8, which folds to the true step of 0.2.
    if (dLon > 180.0) {
        dLon -= 360.0;
    } else if (dLon < -180.0) {
        dLon += 360.0;
    }
    // Meridians converge towards the poles: at 60 degrees of latitude a degree of longitude counts
    // as half a degree.
    const double meanLat = toRadians((p.latitude + q.latitude) / 2.0);
    return { dLon * std::cos(meanLat), q.latitude - p.latitude };
}

double squared(const std::pair<double, double>& v)
{
    return v.first * v.first + v.second * v.second;
}

// Squared distance of k from the segment s-e in the local plane.
double segmentDistance2(const GpsInfo& s, const GpsInfo& e, const GpsInfo& k)
{
    const auto se = planeOffset(s, e);
    const auto sk = planeOffset(s, k);
    const auto ek = planeOffset(e, k);
    const double dse2 = squared(se), dsk2 = squared(sk), dek2 = squared(ek);
    // By the law of cosines this means the angle at e is 90 degrees or more, so e itself is the
    // nearest point. The next test does the same for s.
    if (dsk2 >= dse2 + dek2) {
        return dek2; // k lies beyond e
    }
    if (dek2 >= dse2 + dsk2) {
        return dsk2; // k lies beyond s
    }
    if (dse2 <= 0.0) {
        return dsk2;
    }
    // The cross product is base times height, so its square over the squared base is the squared
    // height, with no root taken. For se = (2, 0) and sk = (1, 1) it is -2, giving 4 / 4 = 1.
    const double cross = sk.first * se.second - sk.second * se.first;
    return cross * cross / dse2;
}
} // namespace

double toRadians(double degrees)
{
    return degrees * kPi / 180.0;
}
double toDegrees(double radians)
{
    return radians * 180.0 / kPi;
}

double haversine(double lat1, double lon1, double lat2, double lon2)
{
    const double phi1 = toRadians(lat1), phi2 = toRadians(lat2);
    const double dPhi = toRadians(lat2 - lat1), dLambda = toRadians(lon2 - lon1);
    // Longitudes need no folding at the 180 degree line, because the squared sine of half the
    // difference is the same for 359.8 and 0.2.
    const double a = std::sin(dPhi / 2) * std::sin(dPhi / 2)
        + std::cos(phi1) * std::cos(phi2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
    return 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * kEarthRadiusKm;
}

double calculateSpeed(double lat1, double lon1, double lat2, double lon2, double t1, double t2, double unitsPerSecond)
{
    // t1 and t2 must differ, as the elapsed time is the divisor. With 1000 units per second, a
    // difference of 500 is half a second.
    return haversine(lat1, lon1, lat2, lon2) * 1000.0 / ((t2 - t1) / unitsPerSecond);
}

double calculateBearing(double lat1, double lon1, double lat2, double lon2)
{
    const double phi1 = toRadians(lat1), phi2 = toRadians(lat2), dLambda = toRadians(lon2 - lon1);
    const double y = std::sin(dLambda) * std::cos(phi2);
    const double x = std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda);
    // atan2 returns -180 to 180; the shift and remainder turn -90 into 270 and leave 90 as it is.
    return std::fmod(toDegrees(std::atan2(y, x)) + 360.0, 360.0);
}

std::vector<GpsInfo> GPSInfoHandle::getGpsInfoVec(const std::vector<GPS_STRUCT>& records, uint64_t startMs)
{
    std::vector<GpsInfo> track;
    if (records.size() < 2) {
        std::printf("vecGpsStruct size must over 1\n");
        return track;
    }
    const double start = static_cast<double>(startMs);
    double travelled = 0.0;
    double lastLength = 0.0;
    bool aligned = false;
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        const GPS_STRUCT& a = records[i];
        const GPS_STRUCT& b = records[i + 1];
        // Equal times would divide by zero in the speed below.
        if (a.timeMs == b.timeMs || !hasFix(a)) {
            continue;
        }
        const double ta = a.timeMs, tb = b.timeMs;
        const float length = static_cast<float>(haversine(a.latitude, a.longitude, b.latitude, b.longitude) * 1000.0);
        const double climb = b.altitude - a.altitude;
        // The 1e-6 keeps the divisor above zero when two records share a position, giving slope 0.
        // A climb of 100 m over 100 m gives 45 degrees.
        const float slope = static_cast<float>(
            toDegrees(std::asin(climb / (std::sqrt(double(length) * length + climb * climb) + 1e-6))));
        float heading = static_cast<float>(toDegrees(std::atan2(b.longitude - a.longitude, b.latitude - a.latitude)));
        if (heading < 0) {
            heading += 360.0f;
        }
        // The previous segment is added only now, so travelled is the distance at a, not at b:
        // lengths 10 and 20 give fixes at 0 and 10, and the closing fix 30.
        travelled += lastLength;
        lastLength = length;
        if (!aligned && ta < start && start < tb) {
            // Moves the zero of distance to the point where the video starts, once. With travelled
            // 10, length 20, ta 1000, tb 2000 and start 1500, atStart is 20: this fix gets -10,
            // the next one 10, and earlier fixes shift by the same amount.
            const double atStart = length * (start - ta) / (tb - ta) + travelled;
            for (GpsInfo& fix : track) {
                fix.distance -= atStart;
            }
            travelled -= atStart;
            aligned = true;
        }
        GpsInfo fix;
        fix.time = static_cast<float>((ta - start) / 1000.0);
        fix.latitude = a.latitude;
        fix.longitude = a.longitude;
        fix.altitude = a.altitude;
        fix.speed = static_cast<float>(length / ((tb - ta) / 1000.0));
        fix.distance = travelled;
        fix.slope = slope;
        fix.heading = heading;
        track.push_back(fix);
    }
    if (!track.empty()) {
        // The last record begins no segment, so it takes speed, slope and heading from the fix
        // before it.
        const GPS_STRUCT& last = records.back();
        GpsInfo fix = track.back();
        fix.time = static_cast<float>((double(last.timeMs) - start) / 1000.0);
        fix.latitude = last.latitude;
        fix.longitude = last.longitude;
        fix.altitude = last.altitude;
        fix.distance = track.back().distance + lastLength;
        track.push_back(fix);
    }
    return track;
}

GpsInfo GPSInfoHandle::interpolate(const GpsInfo& a, const GpsInfo& b, double seconds)
{
    const double span = b.time - a.time;
    // The weights sum to 1: for times 2 and 4, second 2.5 gives wa 0.75 and wb 0.25. The two times
    // must differ.
    const double wa = (b.time - seconds) / span;
    const double wb = (seconds - a.time) / span;
    GpsInfo fix;
    fix.time = seconds;
    fix.latitude = wa * a.latitude + wb * b.latitude;
    fix.longitude = wa * a.longitude + wb * b.longitude;
    fix.altitude = wa * a.altitude + wb * b.altitude;
    fix.speed = wa * a.speed + wb * b.speed;
    fix.heading = wa * a.heading + wb * b.heading;
    fix.distance = wa * a.distance + wb * b.distance;
    // Fixes before the first video frame can carry negative distances; a blended one is raised to
    // 0.
    if (fix.distance < 0) {
        fix.distance = 0;
    }
    fix.slope = a.slope;
    return fix;
}

GpsInfo GPSInfoHandle::getGpsInfoBySec(const std::vector<GpsInfo>& track, double seconds)
{
    if (track.size() < 2) {
        std::printf("not init\n");
        return GpsInfo();
    }
    if (seconds <= track.front().time) {
        return track.front();
    }
    if (seconds >= track.back().time) {
        return track.back();
    }
    for (size_t i = 0; i + 1 < track.size(); ++i) {
        // The strict left bound skips pairs with equal times, which interpolate could not divide
        // by. A time that matches a fix falls in the segment ending there and gets that fix's
        // position.
        if (track[i].time < seconds && seconds <= track[i + 1].time) {
            return interpolate(track[i], track[i + 1], seconds);
        }
    }
    // A NaN in seconds fails every comparison above and ends here.
    return GpsInfo();
}

std::vector<GpsInfo> GPSInfoHandle::douglasPeucker(const std::vector<GpsInfo>& track, double toleranceMetres)
{
    if (track.size() < 3) {
        return track;
    }
    // Converts metres to degrees of a great circle, the unit of planeOffset: about 111,319 m make
    // one degree.
    const double tolerance = toleranceMetres * 360.0 / kEquatorMetres;
    const double tolerance2 = tolerance * tolerance;
    std::vector<std::pair<size_t, size_t>> stack { { 0, track.size() - 1 } };
    std::vector<size_t> kept;
    while (!stack.empty()) {
        const auto [s, e] = stack.back();
        if (e - s > 1) {
            double farthest = -1.0;
            size_t k = s + 1;
            for (size_t i = s + 1; i < e; ++i) {
                const double d2 = segmentDistance2(track[s], track[e], track[i]);
                if (d2 > farthest) {
                    farthest = d2;
                    k = i;
                }
            }
            // With a tolerance of 0 each range splits down to neighbours, so every fix is kept.
            if (farthest >= tolerance2) {
                // The left half goes on top and is finished first, so kept fills in rising order.
                // Splitting 0-4 at 2, with no further splits, records 0, then 2.
                stack.back() = { k, e };
                stack.push_back({ s, k });
                continue;
            }
        }
        stack.pop_back();
        kept.push_back(s);
    }
    // Only range starts are recorded above, and the last index is never one.
    kept.push_back(track.size() - 1);
    std::vector<GpsInfo> simplified;
    simplified.reserve(kept.size());
    for (size_t i : kept) {
        simplified.push_back(track[i]);
    }
    return simplified;
}

} // namespace velmor
