/*
 * Estimates exposure and red/blue gain records for two lenses from a pair of images and damps
 * changes over time. The two public update methods go through one private routine, which blends
 * into or replaces the pair kept in lastColor_, so results depend on earlier calls. The static
 * smoothing functions keep no state and work on vectors the caller owns.
 */
#include "ve_cv_core/color/color_calculator.h"

#include <chrono>
#include <cmath>

#include "base/velog.h"
#include "ve_cv_core/color/lens_color_calib.h"

namespace velmor {

namespace {

constexpr const char* kModule = "color_calculator";
// The blend weights are single-precision constants; the arithmetic is double.
constexpr double kKeep = 0.7f;
// Widened to double, the two weights add up to exactly 1, so repeated blending of an unchanged
// estimate does not drift.
constexpr double kTake = 0.3f;

} // namespace

std::vector<LensColor> ColorCalculator::update(cv::Mat& image0, cv::Mat& image1, bool smooth, int step)
{
    std::vector<LensColor> colors(2);
    if (image0.empty() || image1.empty())
        return colors;
    // The clones are deep copies, so the calibration cannot write into the caller's images.
    calibLensColorOrvane(image0.clone(), image1.clone(), colors, step);
    // The first call has nothing stored and takes the estimate unblended even with smooth set.
    // Later a stored exposure of 1.0 and a new one of 2.0 give 1.3. Gamma and vignetting are not
    // blended; the stored values stay.
    if (smooth && lastColor_.size() == colors.size()) {
        for (size_t i = 0; i < colors.size(); ++i) {
            lastColor_[i].expo = kKeep * lastColor_[i].expo + kTake * colors[i].expo;
            for (int k = 0; k < 2; ++k)
                lastColor_[i].rb_gain[k] = kKeep * lastColor_[i].rb_gain[k] + kTake * colors[i].rb_gain[k];
        }
    } else {
        lastColor_ = colors;
    }
    return lastColor_;
}

std::vector<LensColor> ColorCalculator::updateColor(cv::Mat& image0, cv::Mat& image1, bool smooth, int step)
{
    logV(kModule, "updateColor", __LINE__, "ColorCalculator::updateColor\n");
    return update(image0, image1, smooth, step);
}

std::vector<LensColor> ColorCalculator::updateColor180(cv::Mat& image0, cv::Mat& image1, bool smooth)
{
    if (image0.empty() || image1.empty())
        return std::vector<LensColor>(2);
    const auto start = std::chrono::system_clock::now();
    std::vector<LensColor> result = update(image0, image1, smooth, 3);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now() - start).count();
    printf_output(__FILE__, "updateColor180", __LINE__, "[cpu timer] color_correction %.2f ms\n", ms);
    return result;
}

void ColorCalculator::smoothColor(
    std::vector<LensColor>& current, std::vector<LensColor>& last, double expoSigma, double gainSigma)
{
    if (current.size() != last.size()) {
        last = current;
        return;
    }
    // Squared changes are summed over all lenses, so the whole set shares one exposure weight and
    // one gain weight. With a total of 0.01 and expoSigma 0.01 the weight is exp(-0.5), and last
    // keeps about 61 per cent; a large jump brings it near 0 and current takes over. The sigmas
    // must be positive.
    double dE = 0, dG = 0;
    for (size_t i = 0; i < current.size(); ++i) {
        dE += (current[i].expo - last[i].expo) * (current[i].expo - last[i].expo);
        for (int k = 0; k < 2; ++k)
            dG += (current[i].rb_gain[k] - last[i].rb_gain[k]) * (current[i].rb_gain[k] - last[i].rb_gain[k]);
    }
    const double wE = std::exp(-dE / (2 * expoSigma));
    const double wG = std::exp(-dG / (2 * gainSigma));
    printf_output(
        __FILE__, "smoothColor", __LINE__, "[Color calibration] blending weights (expo, rb-gain) = (%f, %f)\n", wE, wG);
    for (size_t i = 0; i < current.size(); ++i) {
        last[i].expo = wE * last[i].expo + (1 - wE) * current[i].expo;
        for (int k = 0; k < 2; ++k)
            last[i].rb_gain[k] = wG * last[i].rb_gain[k] + (1 - wG) * current[i].rb_gain[k];
    }
}

void ColorCalculator::smoothColorLinear(std::vector<LensColor>& current, std::vector<LensColor>& last, float weight)
{
    if (current.size() != last.size()) {
        last = current;
        return;
    }
    // The weight is not clamped, so it should lie in 0..1: 1 keeps last and 0 takes current. With
    // 0.8, a last of 1.0 and a current of 1.5 give 1.1.
    const double w = weight;
    for (size_t i = 0; i < current.size(); ++i) {
        last[i].expo = w * last[i].expo + (1 - w) * current[i].expo;
        for (int k = 0; k < 2; ++k)
            last[i].rb_gain[k] = w * last[i].rb_gain[k] + (1 - w) * current[i].rb_gain[k];
    }
}

// The records are reset but not removed, so the next smoothed update blends from neutral instead
// of adopting its estimate outright.
void ColorCalculator::resetLastColor()
{
    for (LensColor& c : lastColor_) {
        c.expo = 1;
        c.gamma = 1;
        c.rb_gain = { { 1, 1 } };
        c.vignetting = { { 0, 0, 0 } };
    }
}

} // namespace velmor
