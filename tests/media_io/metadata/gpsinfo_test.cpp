// GPS track: alignment to the video, per-segment values, lookup by time and
// Douglas-Peucker simplification, against hand-computed values.
#include "media_io/metadata/gpsinfo.h"

#include <gtest/gtest.h>

#include <cmath>

using velmor::GPS_STRUCT;
using velmor::GpsInfo;
using velmor::GPSInfoHandle;

namespace {

// One degree of latitude on the 6371 km sphere, in metres.
const double kMetresPerDegree = 6371000.0 * M_PI / 180.0;

GPS_STRUCT rec(uint32_t t, double lat, double lon, double alt = 0)
{
    GPS_STRUCT r;
    r.timeMs = t;
    r.latitude = lat;
    r.longitude = lon;
    r.altitude = alt;
    return r;
}

GpsInfo fix(double t, double lat, double lon)
{
    GpsInfo f;
    f.time = t;
    f.latitude = lat;
    f.longitude = lon;
    return f;
}

} // namespace

TEST(GpsTrack, SegmentSpeedHeadingAndSlope)
{
    const auto track = GPSInfoHandle::getGpsInfoVec({ rec(1000, 10, 0), rec(2000, 10.001, 0) }, 0);
    ASSERT_EQ(track.size(), 2u);
    EXPECT_NEAR(track[0].speed, 111.19, 0.01);
    EXPECT_DOUBLE_EQ(track[0].heading, 0);
    EXPECT_DOUBLE_EQ(track[0].slope, 0);
    EXPECT_DOUBLE_EQ(track[0].time, 1.0);
    // the last fix repeats the segment values and adds the segment's length
    EXPECT_DOUBLE_EQ(track[1].speed, track[0].speed);
    EXPECT_NEAR(track[1].distance, 0.001 * kMetresPerDegree, 1e-3);

    struct Case {
        double dLat, dLon, heading;
    };
    for (const Case c :
        { Case { 0, -0.001, 270 }, Case { -0.001, 0, 180 }, Case { 0, 0.001, 90 }, Case { 0.001, 0.001, 45 } }) {
        const auto t = GPSInfoHandle::getGpsInfoVec({ rec(0, 10, 10), rec(1000, 10 + c.dLat, 10 + c.dLon) }, 0);
        EXPECT_NEAR(t[0].heading, c.heading, 1e-4) << c.dLat << " " << c.dLon;
    }

    // 100 m north climbing 100 m: 45 degrees
    const double dLat = 100.0 / kMetresPerDegree;
    const auto climb = GPSInfoHandle::getGpsInfoVec({ rec(0, 0, 0, 10), rec(1000, dLat, 0, 110) }, 0);
    EXPECT_NEAR(climb[0].slope, 45.0, 1e-3);
}

TEST(GpsTrack, AlignedToTheFirstVideoFrame)
{
    const double step = 0.001;
    const auto track = GPSInfoHandle::getGpsInfoVec(
        { rec(1000, 10, 0), rec(2000, 10 + step, 0), rec(3000, 10 + 2 * step, 0) }, 1500);
    ASSERT_EQ(track.size(), 3u);
    EXPECT_DOUBLE_EQ(track[0].time, -0.5);
    EXPECT_DOUBLE_EQ(track[1].time, 0.5);
    EXPECT_DOUBLE_EQ(track[2].time, 1.5);
    const double segment = float(step * kMetresPerDegree);
    EXPECT_NEAR(track[0].distance, -segment / 2, 1e-3);
    EXPECT_NEAR(track[1].distance, segment / 2, 1e-3);
    EXPECT_NEAR(track[2].distance, 1.5 * segment, 1e-3);
    EXPECT_NEAR(GPSInfoHandle::getGpsInfoBySec(track, 0).distance, 0, 1e-3);

    // a video starting before the first fix: distances count from the first fix
    const auto early = GPSInfoHandle::getGpsInfoVec({ rec(1000, 10, 0), rec(2000, 10 + step, 0) }, 0);
    EXPECT_DOUBLE_EQ(early[0].distance, 0);
}

TEST(GpsTrack, RecordsWithoutFixOrRepeatedTimes)
{
    // (0,0,0) is no fix and a repeated time starts no segment
    const auto track
        = GPSInfoHandle::getGpsInfoVec({ rec(0, 0, 0), rec(1000, 1, 1), rec(1000, 1, 1), rec(2000, 1.001, 1) }, 0);
    ASSERT_EQ(track.size(), 2u);
    EXPECT_DOUBLE_EQ(track[0].time, 1.0);
    EXPECT_DOUBLE_EQ(track[1].time, 2.0);
    EXPECT_NEAR(track[1].distance, 0.001 * kMetresPerDegree, 1e-3);

    EXPECT_TRUE(GPSInfoHandle::getGpsInfoVec({ rec(0, 1, 1) }, 0).empty());
    EXPECT_TRUE(GPSInfoHandle::getGpsInfoVec({ rec(0, 0, 0), rec(1000, 1, 1) }, 0).empty());
}

TEST(GpsTrack, LookupByTime)
{
    std::vector<GpsInfo> track = { fix(0, 10, 20), fix(1, 11, 22), fix(3, 13, 22) };
    track[0].slope = 5;
    track[1].slope = 7;
    track[0].distance = -4;
    track[1].distance = 4;
    track[0].heading = 350;
    track[1].heading = 10;

    const GpsInfo before = GPSInfoHandle::getGpsInfoBySec(track, -2);
    EXPECT_DOUBLE_EQ(before.time, 0); // the first fix, with its own time
    EXPECT_DOUBLE_EQ(before.latitude, 10);
    EXPECT_DOUBLE_EQ(GPSInfoHandle::getGpsInfoBySec(track, 99).latitude, 13);

    const GpsInfo atSecond = GPSInfoHandle::getGpsInfoBySec(track, 1);
    EXPECT_DOUBLE_EQ(atSecond.latitude, 11);
    EXPECT_DOUBLE_EQ(atSecond.slope, 5); // the first segment's slope

    const GpsInfo quarter = GPSInfoHandle::getGpsInfoBySec(track, 0.25);
    EXPECT_DOUBLE_EQ(quarter.time, 0.25);
    EXPECT_DOUBLE_EQ(quarter.latitude, 10.25);
    EXPECT_DOUBLE_EQ(quarter.longitude, 20.5);
    EXPECT_DOUBLE_EQ(quarter.distance, 0); // -2 raised to 0
    EXPECT_DOUBLE_EQ(quarter.heading, 265); // linear, across the 0/360 step

    EXPECT_DOUBLE_EQ(GPSInfoHandle::getGpsInfoBySec(track, 2).latitude, 12);
    EXPECT_DOUBLE_EQ(GPSInfoHandle::getGpsInfoBySec({ track[0] }, 0.5).latitude, 0);
    // times out of order: no bracketing pair
    EXPECT_DOUBLE_EQ(
        GPSInfoHandle::getGpsInfoBySec({ fix(0, 1, 1), fix(5, 2, 2), fix(2, 3, 3), fix(9, 4, 4) }, 7).latitude,
        3.0 * 2 / 7 + 4.0 * 5 / 7);
}

TEST(GpsTrack, DouglasPeucker)
{
    const double metre = 1.0 / kMetresPerDegree;
    // three collinear fixes: the middle one goes
    const std::vector<GpsInfo> line = { fix(0, 0, 0), fix(1, 100 * metre, 0), fix(2, 200 * metre, 0) };
    auto simplified = GPSInfoHandle::douglasPeucker(line, 5);
    ASSERT_EQ(simplified.size(), 2u);
    EXPECT_DOUBLE_EQ(simplified[1].time, 2);

    // the middle fix 10 m off the line stays
    const std::vector<GpsInfo> bent = { fix(0, 0, 0), fix(1, 100 * metre, 10 * metre), fix(2, 200 * metre, 0) };
    EXPECT_EQ(GPSInfoHandle::douglasPeucker(bent, 5).size(), 3u);

    // a fix beyond the end of the chord is measured to the nearer end
    const std::vector<GpsInfo> beyond = { fix(0, 0, 0), fix(1, 203 * metre, 0), fix(2, 200 * metre, 0) };
    EXPECT_EQ(GPSInfoHandle::douglasPeucker(beyond, 5).size(), 2u);
    EXPECT_EQ(GPSInfoHandle::douglasPeucker(beyond, 2).size(), 3u);

    // across the 180th meridian the wrapped difference is used
    const std::vector<GpsInfo> dateLine = { fix(0, 0, 179.9999), fix(1, 0, -179.99995), fix(2, 0, -179.9999) };
    EXPECT_EQ(GPSInfoHandle::douglasPeucker(dateLine, 5).size(), 2u);

    // a zig-zag keeps every corner, in order (the deepest split nesting there is)
    std::vector<GpsInfo> zigzag;
    for (int i = 0; i < 3000; ++i) {
        zigzag.push_back(fix(i, i * 100 * metre, (i % 2) * 50 * metre));
    }
    const auto kept = GPSInfoHandle::douglasPeucker(zigzag, 5);
    ASSERT_EQ(kept.size(), zigzag.size());
    EXPECT_DOUBLE_EQ(kept.back().time, 2999);

    EXPECT_EQ(GPSInfoHandle::douglasPeucker({ fix(0, 1, 1), fix(1, 2, 2) }, 5).size(), 2u);
}

TEST(GpsTrack, FreeHelpers)
{
    EXPECT_NEAR(velmor::haversine(0, 0, 1, 0), kMetresPerDegree / 1000, 1e-9);
    EXPECT_NEAR(velmor::calculateSpeed(0, 0, 0.001, 0, 2000, 3000, 1000), 111.19, 0.01);
    EXPECT_NEAR(velmor::calculateBearing(0, 0, 0, -1), 270, 1e-9);
    EXPECT_NEAR(velmor::calculateBearing(0, 0, 1, 0), 0, 1e-9);
    EXPECT_NEAR(velmor::calculateBearing(0, 0, -1, 0), 180, 1e-9);
    EXPECT_NEAR(velmor::toDegrees(velmor::toRadians(123.0)), 123.0, 1e-12);
}
