#pragma once
// The colour divisors the stitching programs get for one lens record
// (velmor::LensColor, kept by the colour library): red, green and blue are
// divided by (rb_gain[0] * expo, expo, rb_gain[1] * expo).
#include <opencv2/core/matx.hpp>

#include "ve_cv_core/color/lens_color.h"

namespace velmor {

// Each gain is rounded to single precision first and the products are formed
// in double precision.
cv::Vec3f lensColorDivisors(const LensColor& color);

} // namespace velmor
