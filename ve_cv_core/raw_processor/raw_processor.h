#pragma once
// Development of camera RAW data: a Bayer mosaic and the record of its DNG
// file become a linear 16-bit BGR image (white balance, bilinear or AMaZE
// demosaic, baseline exposure, lens gain map, colour correction), plus the
// tone operations used on developed images and the lateral chromatic
// aberration correction of two-lens mosaics.
//
// The static operations take the source by value (a header sharing the
// caller's pixels) and the destination by reference, so source and
// destination may be one image. They return no status: refusals are logged at
// debug level with the module tag "RawProcessor" and leave the destination as
// documented per operation. OpenCV's own exceptions pass through.

#include "ve_cv_core/raw_processor/dng_types.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

#include <vector>

namespace velmor {

// Entry [row & 1][col & 1] of a 2x2 colour table.
unsigned fc(const unsigned table[2][2], int row, int col);

class RawProcessor {
public:
    RawProcessor();
    ~RawProcessor();

    // The whole development of one frame under `config`. The result is a
    // 16-bit three-channel BGR image of the source's size; on a refusal
    // (unknown layout, a type the chain cannot develop) the destination is
    // left empty and the reason is logged.
    static void applyPreProcess(cv::Mat src, cv::Mat& dst, DNGInfo info, DNGConfig config);

    // White balance of the red and blue samples of a mosaic (16-bit or float),
    // or of the blue and red channels of a three-channel image. With
    // `normalize` the gains are divided by max(r, b) when r > 1, else min(r, b).
    // A mosaic's destination is written in place: allocate it beforehand.
    static void applyRBGain(
        cv::Mat src, cv::Mat& dst, BayerPatternType pattern, float rGain, float bGain, bool normalize);
    // OpenCV's bilinear demosaic into BGR.
    static void bilinearDemosaic(cv::Mat src, cv::Mat& dst, BayerPatternType pattern);
    // Tiled AMaZE demosaic of a one-channel 16-bit mosaic into 16-bit BGR;
    // samples are divided by `maximum` (the full-scale value) while working.
    static void amazeDemosaic(cv::Mat src, cv::Mat& dst, BayerPatternType pattern, float maximum);
    // Multiplies by 2^ev, limited to 65535.
    static void applyBaselineExposure(cv::Mat src, cv::Mat& dst, float ev);
    // Lens gain map stretched over the image. The highlight-protected modes
    // write into a destination the caller allocated (16-bit, three channels).
    static void applyGainmap(
        cv::Mat src, cv::Mat& dst, cv::Mat gainmap, GainmapProcessMode mode, float value, float scale);
    // Camera RGB to linear sRGB through the pseudo-inverse of the camera-from-
    // XYZ matrix (9 values, row by row). Any other length is refused: the
    // destination becomes a copy of the source.
    static void applyColorCorrection(cv::Mat src, cv::Mat& dst, const std::vector<double>& colorMatrix, bool bgr);
    // The pseudo-inverse P = C (C^T C)^-1 of the camera-from-linear-sRGB matrix C
    // (colour matrix x sRGB-to-XYZ, rows normalised to sum 1), by elimination
    // without row exchanges; applyColorCorrection applies its transpose. The
    // identity for a list that is not 9 values; non-finite entries become 0.
    static cv::Matx33f cameraToRgbPseudoInverse(const std::vector<double>& colorMatrix);
    // ((image / 2^bits)^(1/gamma)) * 2^bits in the image's type; the image is
    // left unchanged.
    static cv::Mat applyGamma(cv::Mat& image, float gamma);
    // Highlight-protected gain of a 16-bit three-channel image; a gain other
    // than 1 writes into a destination the caller allocated.
    static void applyGain(cv::Mat src, cv::Mat& dst, float gain);
    // Linear map of [inLow, inHigh] onto [outLow, outHigh].
    static void applyLumScale(cv::Mat src, cv::Mat& dst, int inLow, int inHigh, int outLow, int outHigh);

    // Lateral chromatic aberration of a two-lens mosaic (16-bit, 7680 rows by
    // 3840 columns, lens 0 above lens 1): the samples at (odd row, even
    // column) and (even row, odd column) are resampled through radial tables
    // built from the arrays (four polynomial coefficients per plane; centre x,
    // centre y and focal length per lens, in mosaic samples). Other mosaics
    // are refused and left unchanged.
    void applyTCAcorrection(cv::Mat& bayer, const float* coeffsPlane0, const float* coeffsPlane1, const float* centerX,
        const float* centerY, const float* focal);
    // Rebuilds the four remap tables. The caller's arrays are not modified.
    // False (logged) when an array is missing or a focal length is not a
    // positive finite number; the tables are then cleared.
    bool createXYmaps(const float* coeffsPlane0, const float* coeffsPlane1, const float* centerX, const float* centerY,
        const float* focal);

    // The tables of the last createXYmaps: position in the plane each output
    // sample is read from (rows 0..1919 lens 0, 1920..3839 lens 1).
    const cv::Mat& xMapPlane0() const { return xMapPlane0_; }
    const cv::Mat& xMapPlane1() const { return xMapPlane1_; }
    const cv::Mat& yMapPlane0() const { return yMapPlane0_; }
    const cv::Mat& yMapPlane1() const { return yMapPlane1_; }

    static constexpr int kTcaMosaicRows = 7680;
    static constexpr int kTcaMosaicCols = 3840;

private:
    cv::Mat xMapPlane0_;
    cv::Mat xMapPlane1_;
    cv::Mat yMapPlane0_;
    cv::Mat yMapPlane1_;
};

} // namespace velmor
