/*
 * Turns one lens record into three divisors: gains (2, 1.5) with expo 0.5 give (1, 0.5, 0.75), so
 * green carries expo alone.
 */
#include "ve_cv_core/opengl/lenscolor.h"

namespace velmor {

cv::Vec3f lensColorDivisors(const LensColor& color)
{
    const double red = static_cast<float>(color.rb_gain[0]);
    const double blue = static_cast<float>(color.rb_gain[1]);
    const double expo = static_cast<float>(color.expo);
    return cv::Vec3f(static_cast<float>(red * expo), static_cast<float>(expo), static_cast<float>(blue * expo));
}

} // namespace velmor
