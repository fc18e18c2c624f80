// Images for people to inspect: matched points joined by lines, optical-flow
// files (Middlebury layout) and colour-coded flow pictures, disparity and
// depth pictures and back, and a grid of frames.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <array>
#include <string>
#include <vector>

namespace velmor {
namespace opencv {

// (index into the first point list, index into the second).
using MatchPair = std::array<int, 2>;

// canvas = the two images blended half and half, the matches drawn over it
// (both point lists in the same image coordinates). Every call draws the same
// colour sequence.
void drawMatchingMerged(const cv::Mat& image1, const std::vector<cv::Point2f>& points1, const cv::Mat& image2,
    const std::vector<cv::Point2f>& points2, const std::vector<MatchPair>& matches, cv::Mat& canvas);
void drawMatchingMerged(const cv::Mat& image1, const std::vector<cv::Point2f>& points1, const cv::Mat& image2,
    const std::vector<cv::Point2f>& points2, const std::vector<cv::DMatch>& matches, cv::Mat& canvas);
void drawMatchingMerged(const cv::Mat& image1, const std::vector<cv::KeyPoint>& points1, const cv::Mat& image2,
    const std::vector<cv::KeyPoint>& points2, const std::vector<MatchPair>& matches, cv::Mat& canvas);

// The two images side by side (or one above the other), optionally only the
// left half of the first and the right half of the second.
void drawMatchingStacked(const cv::Mat& image1, std::vector<cv::Point2f> points1, const cv::Mat& image2,
    std::vector<cv::Point2f> points2, const std::vector<MatchPair>& matches, cv::Mat& canvas, bool sideBySide,
    bool halfCrop);
void drawMatchingStacked(const cv::Mat& image1, std::vector<cv::Point2f> points1, const cv::Mat& image2,
    std::vector<cv::Point2f> points2, const std::vector<cv::DMatch>& matches, cv::Mat& canvas, bool sideBySide,
    bool halfCrop);
void drawMatchingStacked(const cv::Mat& image1, std::vector<cv::KeyPoint> points1, const cv::Mat& image2,
    std::vector<cv::KeyPoint> points2, const std::vector<MatchPair>& matches, cv::Mat& canvas, bool sideBySide,
    bool halfCrop);

// Flow files: "PIEH", width, height (int32), then per pixel x and y (float),
// little-endian. writeFlow returns false when the file cannot be written;
// readFlow returns false (logged, `flow` unchanged) for a missing, short or
// foreign file or sizes beyond 32768 on a side.
bool writeFlow(const cv::Mat_<cv::Point2f>& flow, const std::string& path);
bool readFlow(cv::Mat_<cv::Point2f>& flow, const std::string& path);
// The two planes as one flow, (1e10, 1e10) where `mask` is 0, written with
// writeFlow.
bool writeOpticalFlow(const std::string& path, const cv::Mat& x, const cv::Mat& y, const cv::Mat& mask);

// Appends the 55 entries (red, green, blue, 0) of the flow colour wheel.
void makecolorwheel(std::vector<cv::Scalar>& wheel);
// Colour coding at a fixed scale: a flow of 64 pixels has full saturation.
void motionToColor(cv::Mat flow, cv::Mat& color);
cv::Mat viewableFlow(cv::Mat flow);
cv::Mat viewableFlow(cv::Mat x, cv::Mat y);

// Bilinear resize to `size`, values scaled by the width ratio.
void scaleDisparity(cv::Mat disparity, cv::Mat& output, cv::Size size);
// 70 * ln((depth + 100) / 100) in 8 bits (3 channels when asked), and back.
cv::Mat viewableDepth(cv::Mat depth, int channels);
cv::Mat viewableDepth2Original(cv::Mat picture);
// 25500 * scale / disparity (0 where the disparity is not positive), and back
// (10000 where the picture is not positive).
cv::Mat viewableDisp(cv::Mat disparity, float scale, int type);
cv::Mat viewableDisp2Original(cv::Mat picture, float scale);
// The values' JET colours darkened where the image is flat.
cv::Mat viewableByGradient(cv::Mat image, cv::Mat values, float scale);

// Frames of the first frame's size laid out `perRow` to a row.
void concatFrames(const std::vector<cv::Mat>& frames, cv::Mat& canvas, int perRow);

} // namespace opencv
} // namespace velmor
