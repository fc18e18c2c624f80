#pragma once
// GPX fixture kit: tracks of known geometry written as GPX 1.1 files and read
// back, the ground truth of the dashboard tests; the same points as the
// camera's GPS tag (camera-file kit records) with a start time for its INFO tag.
//
//   auto points = vetest::gpx::loop(22.5, 114.0);
//   vetest::gpx::write(dir + "/loop.gpx", points);
//   auto read = vetest::gpx::read(dir + "/loop.gpx");        // what the test compares with
//   std::string vvar = vetest::gpx::cameraVariableBox(read); // GPS, DASHBOARD, INFO tags
#include "camerafile/camerafile.h"

#include <string>
#include <vector>

namespace vetest {
namespace gpx {

struct Point {
    double latitude = 0; // degrees
    double longitude = 0; // degrees
    double elevation = 0; // metres
    double seconds = 0; // from the first point
};

// Earth radius the fixtures' geometry is built on (metres).
constexpr double kEarthRadius = 6371000.0;

// A two-minute square loop at 5 m/s, one point a second (four 150 m legs: east,
// north, west, south), climbing 1 m per 100 m travelled; starts at (lat, lon).
std::vector<Point> loop(double latitude, double longitude);
// Two minutes at 5 m/s due east starting 1.5 km west of the ±180° meridian at lat.
std::vector<Point> acrossDateLine(double latitude);

// Great-circle distance in metres on kEarthRadius.
double distance(const Point& a, const Point& b);
// The track at a time: position and elevation interpolated, distance travelled
// from the first point, speed (m/s) and slope (degrees) of the segment.
struct State {
    Point at;
    double travelled = 0;
    double speed = 0;
    double slope = 0;
};
State at(const std::vector<Point>& track, double seconds);

// GPX 1.1 with one track segment; times count on from 2023-05-01T12:00:00Z.
// Values are written as given, so a test can write NaN or out-of-range ones.
bool write(const std::string& path, const std::vector<Point>& points);
// Reads the first track segment's points; false with a reason in *error.
bool read(const std::string& path, std::vector<Point>& points, std::string* error = nullptr);

// The camera's GPS records of the points (time 1000 ms + seconds), and the
// content of a vvar box with them, the dashboard flag and a start time of
// 1000 ms, so that the first point is the first video frame's fix.
std::vector<camerafile::GpsRecord> records(const std::vector<Point>& points);
std::string cameraVariableTags(const std::vector<Point>& points); // the tag block
std::string cameraVariableBox(const std::vector<Point>& points); // the whole box

} // namespace gpx
} // namespace vetest
