/*
 * Renders RAW bursts from a known scene and measures how far a result is from it. Both builders
 * make the scene larger than the frame by a margin on each side, take every frame from it at its
 * own shift, and store the noisy frame and its DNG record at the same index. The equal burst cuts
 * finished 16-bit mosaics and then adds noise, while the bracket applies gain, noise and clipping
 * to a float radiance map sample by sample.
 */
#include "rawburst/rawburst.h"

#include "rawmosaic/rawmosaic.h"
#include "stills/stillfixtures.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <stdexcept>

namespace vetest {

cv::Mat burstScene(int width, int height, uint32_t seed, int low, int high, double textureShare)
{
    cv::Mat pano = syntheticPanorama(width, height, CV_16U, 3);
    cv::Mat texture = naturalTexture(width, height, seed, 0, 65535);
    cv::Mat a, b, mixed;
    pano.convertTo(a, CV_32F);
    texture.convertTo(b, CV_32F);
    mixed = (1.0 - textureShare) * a + textureShare * b;
    cv::Mat bgr;
    // Maps 0 to low and 65535 to high; with 3000 and 60000, a mixed value of 32767.5 becomes
    // 31500.
    mixed.convertTo(bgr, CV_16U, double(high - low) / 65535.0, double(low));
    return mosaicFromBgr(bgr, velmor::BAYER_RGGB);
}

cv::Mat cutFrame(const cv::Mat& scene, int margin, int width, int height, cv::Point shift)
{
    // The window moves against the shift so that the content moves with it: margin 16 and shift
    // (4, -2) start the cut at (12, 18), and scene point (20, 20) lands at (8, 2) instead of (4,
    // 4). Both start coordinates must be even, or the cut no longer begins on a red site.
    const cv::Rect r(margin - shift.x, margin - shift.y, width, height);
    if (r.x < 0 || r.y < 0 || r.x + r.width > scene.cols || r.y + r.height > scene.rows) {
        throw std::invalid_argument("cutFrame: shift beyond the scene's margin");
    }
    // A bare region shares the scene's pixels, so noise added to one frame would reach the frames
    // cut later.
    return scene(r).clone();
}

void addSensorNoise(cv::Mat& frame, SensorNoise noise, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (int r = 0; r < frame.rows; ++r) {
        uint16_t* p = frame.ptr<uint16_t>(r);
        for (int c = 0; c < frame.cols; ++c) {
            const double x = p[c] / 65535.0;
            // With scale 0.0004, offset 0 and x = 0.25 the variance is 0.0001, so sigma is 0.01 of
            // white, or 655.35 codes. A negative variance counts as zero.
            const double sigma = std::sqrt(std::max(0.0, noise.scale * x + noise.offset)) * 65535.0;
            const double v = std::round(p[c] + sigma * gauss(rng));
            p[c] = uint16_t(std::min(65535.0, std::max(0.0, v)));
        }
    }
}

velmor::DNGInfo burstRecord(int width, int height, SensorNoise noise)
{
    velmor::DNGInfo info;
    info.width = width;
    info.height = height;
    info.whiteLevel = 65535;
    info.noiseScale = float(noise.scale);
    info.noiseOffset = float(noise.offset);
    info.cameraNeutralR = 0.5f;
    info.cameraNeutralB = 0.625f;
    const int32_t cells[2][2] = { { 0, 1 }, { 1, 2 } };
    velmor::applyCfaPattern(info, cells);
    return info;
}

EqualBurst equalExposureBurst(
    int width, int height, const std::vector<cv::Point>& shifts, SensorNoise noise, uint32_t seed, int margin)
{
    EqualBurst burst;
    const cv::Mat scene = burstScene(width + 2 * margin, height + 2 * margin, seed);
    burst.clean = cutFrame(scene, margin, width, height, cv::Point(0, 0));
    burst.shifts = shifts;
    for (size_t i = 0; i < shifts.size(); ++i) {
        cv::Mat f = cutFrame(scene, margin, width, height, shifts[i]);
        // Each frame needs its own noise, otherwise merging could not average it out; seed 1 gives
        // 7920, 7921 and so on.
        addSensorNoise(f, noise, seed * 7919u + uint32_t(i) + 1u);
        burst.frames.push_back(f);
        burst.records.push_back(burstRecord(width, height, noise));
    }
    return burst;
}

BracketBurst bracketedBurst(int width, int height, const std::vector<double>& gains,
    const std::vector<cv::Point>& shifts, SensorNoise noise, uint32_t seed, double low, double high, int margin,
    double textureDepth)
{
    BracketBurst burst;
    const int sw = width + 2 * margin, sh = height + 2 * margin;
    // The panorama stretched by a fourth power (deep shadows, bright disks),
    // modulated by the natural texture so that every region has detail.
    const cv::Mat pano = burstScene(sw, sh, seed, 0, 65535, 0.0);
    const cv::Mat texture = burstScene(sw, sh, seed, 0, 65535, 1.0);
    cv::Mat scene(sh, sw, CV_32F);
    for (int r = 0; r < sh; ++r) {
        for (int c = 0; c < sw; ++c) {
            const double p = pano.at<uint16_t>(r, c) / 65535.0, t = texture.at<uint16_t>(r, c) / 65535.0;
            const double modulation = 1.0 - textureDepth + 2.0 * textureDepth * t;
            // The modulation leaves the low term alone. For low 4, high 60000, p = 0.5 and
            // modulation 1 this gives 4 + 59996 / 16 = 3753.75; bright sites may exceed 65535 and
            // stay unclipped in the radiance.
            scene.at<float>(r, c) = float(low + (high - low) * p * p * p * p * modulation);
        }
    }
    burst.radiance = scene(cv::Rect(margin, margin, width, height)).clone();
    burst.gains = gains;
    burst.shifts = shifts;
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (size_t k = 0; k < gains.size(); ++k) {
        const cv::Point s = shifts[k];
        cv::Mat f(height, width, CV_16U);
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                // Shifts must stay within the margin on both axes, because the scene is indexed
                // directly here.
                const double signal = gains[k] * scene.at<float>(r + margin - s.y, c + margin - s.x);
                const double x = std::min(1.0, signal / 65535.0);
                const double sigma = std::sqrt(std::max(0.0, noise.scale * x + noise.offset)) * 65535.0;
                // Noise is added to the unclipped signal, so gain 4 on radiance 20000 gives about
                // 80000 and still ends at 65535.
                const double v = std::round(signal + sigma * gauss(rng));
                f.at<uint16_t>(r, c) = uint16_t(std::min(65535.0, std::max(0.0, v)));
            }
        }
        burst.frames.push_back(f);
        burst.records.push_back(burstRecord(width, height, noise));
    }
    return burst;
}

double rmsDifference(const cv::Mat& a, const cv::Mat& b, int border)
{
    const cv::Rect r(border, border, a.cols - 2 * border, a.rows - 2 * border);
    cv::Mat fa, fb;
    a(r).convertTo(fa, CV_64F);
    b(r).convertTo(fb, CV_64F);
    // Signed doubles keep negative differences, which 16-bit subtraction would cut to zero.
    cv::Mat d = fa - fb;
    return std::sqrt(cv::mean(d.mul(d))[0]);
}

} // namespace vetest
