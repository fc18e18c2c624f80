/*
 * Copies the left 3 x 3 block out of the list row by row, with a stride of 3 or 4, and lets
 * RawProcessor invert it.
 */
#include "app/processor/lenscorrections.h"

#include "ve_cv_core/raw_processor/raw_processor.h"

cv::Matx33f cameraToRgbMatrix(const std::vector<double>& list)
{
    if (list.size() != 9 && list.size() != 12) {
        return cv::Matx33f::eye();
    }
    const size_t stride = list.size() == 9 ? 3 : 4;
    std::vector<double> nine;
    for (size_t r = 0; r < 3; ++r)
        for (size_t k = 0; k < 3; ++k)
            nine.push_back(list[r * stride + k]);
    return velmor::RawProcessor::cameraToRgbPseudoInverse(nine);
}
