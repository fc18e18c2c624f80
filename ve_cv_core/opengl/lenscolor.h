#pragma once
// velmor::LensColor: the colour record of one lens. A lens records channel c
// as expo * g(c) * the true value, with g = rb_gain[0] for red, 1 for green and
// rb_gain[1] for blue; the stitching passes divide red, green and blue by
// (rb_gain[0] * expo, expo, rb_gain[1] * expo).
#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core/matx.hpp>

namespace velmor {

struct LensColor {
    int32_t type = 0; // samples of the calibration: 0 colour, 1 grey
    double expo = 1.0;
    int32_t expo_model = 0;
    std::array<double, 3> expo_poly { { 0, 0, 0 } };
    double gamma = 1.0;
    std::array<double, 3> vignetting { { 0, 0, 0 } };
    std::array<double, 2> rb_gain { { 1.0, 1.0 } }; // red, then blue, relative to green
};

// The divisors a program gets for one lens: each gain is rounded to single
// precision first and the products are formed in double precision.
cv::Vec3f lensColorDivisors(const LensColor& color);

} // namespace velmor
