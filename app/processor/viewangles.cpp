/*
 * Splits the view rotation, transposed first, into three angles and returns them in degrees with
 * their signs reversed.
 */
#include "app/processor/viewangles.h"

#include <cmath>

ViewAngles viewRotationAngles(const cv::Matx33d& view)
{
    constexpr double kPi = 3.14159265358979323846;
    const cv::Matx33d t = view.t();
    double a = std::atan2(t(2, 0), t(2, 2));
    const double s = std::sqrt(t(1, 1) * t(1, 1) + t(0, 1) * t(0, 1));
    double b;
    // A negative a gains half a turn; b then takes -s, which keeps the rotation the same.
    if (a < 0.0) {
        a += kPi;
        b = std::atan2(-t(2, 1), -s);
    } else {
        b = std::atan2(-t(2, 1), s);
    }
    const double c
        = std::atan2(t(1, 2) * std::sin(a) - t(1, 0) * std::cos(a), t(0, 0) * std::cos(a) - t(0, 2) * std::sin(a));
    const double k = -180.0 / kPi;
    return { float(a * k), float(b * k), float(c * k) };
}
