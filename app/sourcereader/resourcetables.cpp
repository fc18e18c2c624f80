/*
 * Supplies the colour tables built in for a camera type and, on top of them, the gain map for
 * developing a RAW still. rawGainMap falls back to loadResourceTables only when the camera
 * delivered no maps, and of the three tables loaded it uses the shading map alone.
 */
#include "app/sourcereader/resourcetables.h"

#include "ve_cv_core/opengl/lensshadingtables.h"

#include <opencv2/core.hpp>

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

cv::Mat rawGainMap(
    const std::vector<cv::Mat>& cameraMaps, int cameraType, bool tenBit, int layout, const std::string& folder)
{
    cv::Mat map;
    if (cameraMaps.empty()) {
        cv::Mat shading, gamma, inverseGamma;
        loadResourceTables(shading, gamma, inverseGamma, cameraType, tenBit, folder);
        if (!shading.empty()) {
            if (layout == 1) {
                cv::hconcat(shading, shading, map);
            } else {
                cv::vconcat(shading, shading, map);
            }
        }
    } else if (cameraMaps.size() == 1) {
        map = cameraMaps[0].clone();
    } else if (!cameraMaps[0].empty() && cameraMaps[0].rows == cameraMaps[1].rows
        && cameraMaps[0].type() == cameraMaps[1].type()) {
        // OpenCV's hconcat throws when heights or types differ, so such a pair is left out and the
        // returned map stays empty.
        cv::hconcat(cameraMaps[0], cameraMaps[1], map);
    }
    return map;
}
