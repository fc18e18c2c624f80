// Figures of how well a calibration's matched points agree, filled by the
// feature calibration and copied out by the calibration driver.
#pragma once

#include <cstdint>

namespace velmor {

struct Stats {
    int32_t match_count = 0; // matched pairs
    int32_t match_count_left = 0; // pairs in the left third of the panorama
    int32_t match_count_mid = 0; // pairs in the middle third
    int32_t match_count_right = 0; // pairs in the right third
    float x_err_pixel = 0; // mean horizontal difference, pixels
    float y_err_pixel = 0; // mean vertical difference, pixels
    float x_err_parallax = 0; // share of pairs whose horizontal difference is below -0.5
    float y_err_parallax = 0; // share of middle-band pairs whose vertical difference exceeds 7.5
    bool has_cam0_rotation = false;
    float cam0_rotation = 0; // roll of the first lens, degrees
};

} // namespace velmor
