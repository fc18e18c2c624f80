#pragma once
// The built-in colour tables of a camera type (lens-shading map, gamma and
// inverse gamma), as the media probing uses them.

#include <string>
#include <vector>

namespace cv {
class Mat;
}

// Fills the three tables for camera types 1, 7 and 8 (`tenBit` picks the
// 10-bit gamma pair of type 7); other types leave the matrices as they are.
// A missing or wrongly sized table comes back empty. `folder` is the resource
// folder; tests pass a directory of their own.
void loadResourceTables(cv::Mat& lensShading, cv::Mat& gamma, cv::Mat& inverseGamma, int cameraType, bool tenBit,
    const std::string& folder = std::string());

// The lens gain map a RAW still is developed with, for a frame whose lenses
// lie side by side (layout 1) or one above the other (any other layout):
// without camera gain maps, two copies of the camera type's built-in
// lens-shading map joined that way (empty when the type has none); with one
// camera map, a copy of it; with two or more, the first two side by side.
cv::Mat rawGainMap(const std::vector<cv::Mat>& cameraMaps, int cameraType, bool tenBit, int layout,
    const std::string& folder = std::string());
