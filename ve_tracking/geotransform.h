// Angle helpers of the tracking view. A view orientation is (roll, pitch, yaw)
// in radians: roll about the viewing axis z, pitch about x, yaw about y. Its
// matrix Rz(roll) x Rx(pitch) x Ry(yaw) turns scene directions into view
// coordinates, so the view looks along the matrix's third row.
#pragma once

#include <Eigen/Geometry>
#include <opencv2/core/matx.hpp>

namespace velmor {

class GeoTransform {
public:
    // Moves the angle toward [low, high] in steps of 2 pi, rounding to float at
    // every step; lands inside only when the interval is at least 2 pi wide.
    static void normalizeRadians(float& angle, double low, double high);
    // The orientation (roll 0) whose view looks along the unit vector (x, y, z).
    static void spaceCoord2EulerAngles(float x, float y, float z, float& roll, float& pitch, float& yaw);
    // Rz(roll) x Rx(pitch) x Ry(yaw).
    static void eulerAngles2Rotation(float roll, float pitch, float yaw, cv::Matx33d& rotation);
    // The quaternion of Rx(a) x Ry(b) x Rz(c); fed with (roll, pitch, yaw) it
    // describes the same orientation as eulerAngles2Rotation with the
    // quaternion's x, y, z axes read as the matrix's z, x, y axes.
    static Eigen::Quaterniond eulerAngles2Quaternion(float a, float b, float c);
    // The angles whose quaternion is q (q or -q round-trips).
    static void quaternion2EulerAngles(Eigen::Quaterniond q, float& a, float& b, float& c);
};

} // namespace velmor
