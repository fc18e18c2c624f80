#include "app/processor/lenscorrections.h"

#include <cmath>

DefringeMapAction defringeMapAction(bool fetching, const std::vector<cv::Vec3b>& colors,
    const std::vector<cv::Vec3b>& picked, const std::vector<cv::Vec3b>& lastColors,
    const std::vector<cv::Vec3b>& lastPicked, bool defringeOn, bool lastDefringeOn)
{
    DefringeMapAction action;
    if (fetching) {
        // Colours, not only their number: swapped picks of equal count change the map too.
        if (picked != lastPicked || colors != lastColors) {
            action.rebuild = true;
            action.addPicked = true;
        }
        return action;
    }
    action.rebuild = colors != lastColors || defringeOn != lastDefringeOn;
    return action;
}

cv::Matx33f cameraToRgbMatrix(const std::vector<double>& list)
{
    if (list.size() != 9 && list.size() != 12) {
        return cv::Matx33f::eye();
    }
    const size_t stride = list.size() == 9 ? 3 : 4;
    cv::Matx33d c;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c(r, k) = list[size_t(r) * stride + size_t(k)];
    const cv::Matx33d m(0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522, 0.0721750, 0.0193339, 0.1191920,
        0.9503041);
    cv::Matx33d a = c * m;
    for (int r = 0; r < 3; ++r) {
        const double sum = a(r, 0) + a(r, 1) + a(r, 2);
        for (int k = 0; k < 3; ++k)
            a(r, k) = sum > 1e-5 ? a(r, k) / sum : 0.0;
    }
    // W = (A^T A)^-1 by Gauss-Jordan without row exchanges.
    cv::Matx33d n = a.t() * a;
    cv::Matx33d w = cv::Matx33d::eye();
    for (int p = 0; p < 3; ++p) {
        const double pivot = n(p, p);
        if (std::abs(pivot) > 1e-5) {
            for (int k = 0; k < 3; ++k) {
                n(p, k) /= pivot;
                w(p, k) /= pivot;
            }
        }
        for (int r = 0; r < 3; ++r) {
            if (r == p)
                continue;
            const double f = n(r, p);
            for (int k = 0; k < 3; ++k) {
                n(r, k) -= f * n(p, k);
                w(r, k) -= f * w(p, k);
            }
        }
    }
    cv::Matx33f x;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k)
                s += w(j, k) * a(i, k);
            x(i, j) = std::isfinite(s) ? float(s) : 0.0f;
        }
    return x;
}
