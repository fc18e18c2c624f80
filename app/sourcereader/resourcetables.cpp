#include "app/sourcereader/resourcetables.h"

#include "ve_cv_core/opengl/lensshadingtables.h"

#include <opencv2/core/mat.hpp>

void loadResourceTables(
    cv::Mat& lensShading, cv::Mat& gamma, cv::Mat& inverseGamma, int cameraType, bool tenBit, const std::string& folder)
{
    if (cameraType != 1 && cameraType != 7 && cameraType != 8) {
        return;
    }
    const velmor::LensShadingTables tables = velmor::loadLensShadingTables(static_cast<velmor::OrvaneType>(cameraType),
        tenBit, folder.empty() ? std::string(velmor::kLensShadingResourceFolder) : folder);
    lensShading = tables.gainMap;
    gamma = tables.gamma;
    inverseGamma = tables.inverseGamma;
}
