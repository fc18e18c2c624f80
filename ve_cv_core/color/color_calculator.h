#pragma once
// velmor::ColorCalculator: turns one pair of overlap images (lens 0's and lens
// 1's views of the same band, in one geometry) into a pair of lens colour
// records and smooths each new pair against the previous one.
#include <vector>

#include <opencv2/core/mat.hpp>

#include "ve_cv_core/color/lens_color.h"

namespace velmor {

class ColorCalculator {
public:
    // Calibrates the pair (sampling step `step`); with `smooth` and a stored
    // pair, moves the stored exposures and gains 30 % of the way towards the
    // new estimate, otherwise stores the estimate. Returns a copy of the
    // stored pair, or the default pair (nothing stored) for an empty image.
    std::vector<LensColor> updateColor(cv::Mat& image0, cv::Mat& image1, bool smooth, int step);
    // The same with step 3, timed.
    std::vector<LensColor> updateColor180(cv::Mat& image0, cv::Mat& image1, bool smooth);
    // Blends current into last with weights exp(-d / (2 sigma)) that fall
    // with the squared change d of the exposures and of the gains.
    static void smoothColor(
        std::vector<LensColor>& current, std::vector<LensColor>& last, double expoSigma, double gainSigma);
    // Blends current into last with a fixed weight of last.
    static void smoothColorLinear(std::vector<LensColor>& current, std::vector<LensColor>& last, float weight);
    // Neutral exposure, gamma, gains and vignetting in every stored record.
    void resetLastColor();

    const std::vector<LensColor>& lastColor() const { return lastColor_; }

private:
    std::vector<LensColor> update(cv::Mat& image0, cv::Mat& image1, bool smooth, int step);

    std::vector<LensColor> lastColor_;
};

} // namespace velmor
