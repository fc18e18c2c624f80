#pragma once
// Decisions and tables of the per-lens corrections: when the defringer's
// chroma weight map is rebuilt, and the camera-to-RGB matrix of RAW media
// developed without colour correction.

#include <opencv2/core/matx.hpp>

#include <vector>

// What to do with the chroma weight map for this frame.
struct DefringeMapAction {
    bool rebuild = false; // reset, then add `colors`
    bool addPicked = false; // then add `picked_colors`
};
// While picking (`fetching`), the map follows the confirmed and the picked
// colours: it is rebuilt whenever the picked list changed (in any colour, not
// only in length). Otherwise it is rebuilt when the confirmed colours or the
// defringe switch changed.
DefringeMapAction defringeMapAction(bool fetching, const std::vector<cv::Vec3b>& colors,
    const std::vector<cv::Vec3b>& picked, const std::vector<cv::Vec3b>& lastColors,
    const std::vector<cv::Vec3b>& lastPicked, bool defringeOn, bool lastDefringeOn);

// The transpose of the inverse of (camera matrix x sRGB-to-XYZ), rows
// normalised to sum 1, from a DNG colour matrix list of 9 (3 x 3) or 12
// (3 x 4, the fourth column ignored) entries. Other lengths give the identity.
cv::Matx33f cameraToRgbMatrix(const std::vector<double>& colorMatrix);
