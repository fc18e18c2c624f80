// Bursts of RAW frames rendered from a known scene, for the burst-merge tests
// and benchmarks: equally exposed frames with known even shifts and sensor
// noise from a noise profile, and exposure brackets of a linear radiance map
// clipped at the white level. The clean scene is the ground truth.
#pragma once

#include "ve_cv_core/raw_processor/dng_types.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

namespace vetest {

// Noise of a normalised sample x in [0, 1]: variance = scale * x + offset
// (the DNG NoiseProfile's form).
struct SensorNoise {
    double scale = 0.0;
    double offset = 0.0;
};

// A textured 16-bit RGGB mosaic of width x height: the synthetic panorama
// with a natural texture laid over it (its share of the mix), values within
// [low, high].
cv::Mat burstScene(int width, int height, uint32_t seed, int low = 3000, int high = 60000, double textureShare = 0.45);

// The frame of size width x height whose content at p + shift matches the
// scene at p + (margin, margin): frame(x, y) = scene(x + margin - sx, y + margin - sy).
cv::Mat cutFrame(const cv::Mat& scene, int margin, int width, int height, cv::Point shift);

// Adds Gaussian shot and read noise (16-bit samples, white 65535), seeded.
void addSensorNoise(cv::Mat& frame, SensorNoise noise, uint32_t seed);

// A DNG record of an RGGB mosaic of this size with the noise profile.
velmor::DNGInfo burstRecord(int width, int height, SensorNoise noise);

struct EqualBurst {
    cv::Mat clean; // the reference frame without noise (shift 0)
    std::vector<cv::Mat> frames; // noisy frames; frame 0 is the reference
    std::vector<cv::Point> shifts; // raw pixels, even
    std::vector<velmor::DNGInfo> records;
};

// N equally exposed frames; shifts[0] should be (0, 0). Shifts up to +-margin.
EqualBurst equalExposureBurst(
    int width, int height, const std::vector<cv::Point>& shifts, SensorNoise noise, uint32_t seed, int margin = 16);

struct BracketBurst {
    cv::Mat radiance; // CV_32F, width x height: the darkest frame's signal without noise or clipping
    std::vector<cv::Mat> frames; // 16-bit mosaics, frame k = gains[k] x radiance, shifted, noisy, clipped
    std::vector<double> gains;
    std::vector<cv::Point> shifts; // frame k's content is the darkest frame's moved by shifts[k]
    std::vector<velmor::DNGInfo> records;
};

// Exposure brackets of one linear radiance map of about [low, high] in the
// darkest frame's units: the panorama stretched by a fourth power times
// (1 +- textureDepth) of a natural texture; frame k = clip(gains[k] x radiance + noise).
BracketBurst bracketedBurst(int width, int height, const std::vector<double>& gains,
    const std::vector<cv::Point>& shifts, SensorNoise noise, uint32_t seed, double low = 4.0, double high = 60000.0,
    int margin = 16, double textureDepth = 0.3);

// RMS of (a - b) over the region left after cutting `border` from each side
// (any depths, one channel).
double rmsDifference(const cv::Mat& a, const cv::Mat& b, int border);

} // namespace vetest
