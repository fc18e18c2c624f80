#pragma once
// velmor::LensColor: the colour record of one lens. A lens records channel c
// as expo * g(c) * the true value, with g = rb_gain[0] for red, 1 for green and
// rb_gain[1] for blue; a consumer corrects the lens by dividing red, green and
// blue by (expo * rb_gain[0], expo, expo * rb_gain[1]). A pair of records is a
// vector of two, index 0 for lens 0.
#include <array>
#include <cstdint>

namespace velmor {

struct LensColor {
    int32_t type = 0; // samples of the calibration: 0 colour, 1 grey
    double expo = 1.0;
    int32_t expo_model = 0; // 2 when the ring calibration ran with expo_poly23 on
    std::array<double, 3> expo_poly { { 0, 0, 0 } }; // position-dependent exposure terms
    double gamma = 1.0;
    std::array<double, 3> vignetting { { 0, 0, 0 } }; // radial fall-off
    std::array<double, 2> rb_gain { { 1.0, 1.0 } }; // red, then blue, relative to green
};

} // namespace velmor
