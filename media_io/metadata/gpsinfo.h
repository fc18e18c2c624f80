#pragma once
// GPS track of a camera video: the camera's raw GPS records aligned to the
// first video frame, with speed, slope, heading and distance per fix, lookup
// by time and Douglas-Peucker simplification.

#include <cstdint>
#include <vector>

namespace velmor {

#pragma pack(push, 1)
// One camera GPS record as stored in the "GPS" tag (28 bytes, little-endian).
struct GPS_STRUCT {
    uint32_t timeMs = 0; // on the clock of the video's time stamps
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
};
#pragma pack(pop)
static_assert(sizeof(GPS_STRUCT) == 28, "GPS record is 28 bytes on disk");

// One fix of the aligned track.
struct GpsInfo {
    double time = 0; // seconds from the first video frame
    double latitude = 0; // degrees
    double longitude = 0; // degrees
    double altitude = 0; // metres
    double speed = 0; // m/s over the segment to the next fix
    double distance = 0; // metres from the position at the first video frame
    double slope = 0; // degrees, climb angle of the segment to the next fix
    double heading = 0; // degrees clockwise from north, [0, 360)
};

class GPSInfoHandle {
public:
    // Track from raw records; startMs is the first video frame on the GPS clock.
    static std::vector<GpsInfo> getGpsInfoVec(const std::vector<GPS_STRUCT>& records, uint64_t startMs);
    // Fix at a time in seconds from the first video frame.
    static GpsInfo getGpsInfoBySec(const std::vector<GpsInfo>& track, double seconds);
    static GpsInfo interpolate(const GpsInfo& a, const GpsInfo& b, double seconds);
    static std::vector<GpsInfo> douglasPeucker(const std::vector<GpsInfo>& track, double toleranceMetres);
};

double toRadians(double degrees);
double toDegrees(double radians);
// Great-circle distance in kilometres.
double haversine(double lat1, double lon1, double lat2, double lon2);
// Metres per second for times in units of 1/unitsPerSecond second.
double calculateSpeed(double lat1, double lon1, double lat2, double lon2, double t1, double t2, double unitsPerSecond);
// Initial great-circle bearing in degrees, [0, 360).
double calculateBearing(double lat1, double lon1, double lat2, double lon2);

} // namespace velmor
