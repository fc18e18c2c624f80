#pragma once
// The built-in colour tables of a camera type (lens-shading map, gamma and
// inverse gamma), as the media probing uses them.

#include <string>

namespace cv {
class Mat;
}

// Fills the three tables for camera types 1, 7 and 8 (`tenBit` picks the
// 10-bit gamma pair of type 7); other types leave the matrices as they are.
// A missing or wrongly sized table comes back empty. `folder` is the resource
// folder; tests pass a directory of their own.
void loadResourceTables(cv::Mat& lensShading, cv::Mat& gamma, cv::Mat& inverseGamma, int cameraType, bool tenBit,
    const std::string& folder = std::string());
