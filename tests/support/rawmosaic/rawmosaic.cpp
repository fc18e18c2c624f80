/*
 * Makes textured pictures, samples them into Bayer mosaics and scores an image against its
 * reference. The layout table in siteColor decides which channel mosaicFromBgr keeps at each site,
 * so the two cannot disagree about a pattern. The texture is summed in float from gradients and
 * three layers of shapes, and is brought into the 16-bit range only at the end.
 */
#include "rawmosaic/rawmosaic.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <stdexcept>

namespace vetest {

int siteColor(velmor::BayerPatternType pattern, int row, int col)
{
    // Cells row by row, colour codes 0 red, 1 green, 2 blue.
    static const int cells[4][2][2] = {
        { { 1, 2 }, { 0, 1 } }, // GBRG
        { { 1, 0 }, { 2, 1 } }, // GRBG
        { { 2, 1 }, { 1, 0 } }, // BGGR
        { { 0, 1 }, { 1, 2 } }, // RGGB
    };
    if (pattern < velmor::BAYER_GBRG || pattern > velmor::BAYER_RGGB) {
        throw std::invalid_argument("siteColor: no Bayer layout");
    }
    // The index relies on BAYER_GBRG being 1 and on the enum following the table's order. The low
    // bits repeat the 2 x 2 cell: RGGB at row 3, column 2 reads cell (1, 0), which is green.
    return cells[pattern - 1][row & 1][col & 1];
}

cv::Mat mosaicFromBgr(const cv::Mat& bgr16, velmor::BayerPatternType pattern)
{
    if (bgr16.type() != CV_16UC3) {
        throw std::invalid_argument("mosaicFromBgr: picture must be 16-bit BGR");
    }
    cv::Mat out(bgr16.size(), CV_16UC1);
    for (int r = 0; r < bgr16.rows; ++r) {
        const cv::Vec<uint16_t, 3>* in = bgr16.ptr<cv::Vec<uint16_t, 3>>(r);
        uint16_t* o = out.ptr<uint16_t>(r);
        for (int c = 0; c < bgr16.cols; ++c) {
            o[c] = in[c][2 - siteColor(pattern, r, c)]; // BGR: red is channel 2
        }
    }
    return out;
}

cv::Mat naturalTexture(int width, int height, uint32_t seed, int low, int high)
{
    // All shapes draw from this one generator, so an added or removed draw changes everything
    // drawn after it.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uni(0.f, 1.f);
    cv::Mat acc(height, width, CV_32FC3, cv::Scalar::all(0));
    // Large soft gradients.
    for (int y = 0; y < height; ++y) {
        cv::Vec3f* row = acc.ptr<cv::Vec3f>(y);
        const float v = float(y) / float(std::max(1, height - 1));
        for (int x = 0; x < width; ++x) {
            const float u = float(x) / float(std::max(1, width - 1));
            row[x] = cv::Vec3f(0.35f + 0.2f * std::sin(3.1f * u + 1.3f * v),
                0.4f + 0.2f * std::cos(2.3f * v - 0.7f * u), 0.3f + 0.25f * u * v);
        }
    }
    // Blobs and strokes of several sizes, blurred per scale.
    const int scales[3] = { 24, 8, 3 };
    for (int s : scales) {
        cv::Mat layer(height, width, CV_32FC3, cv::Scalar::all(0));
        // Smaller shapes come in larger numbers: a 640 x 480 picture gets 88, 800 and 5688 of them
        // for scales 24, 8 and 3. Tiny pictures still get four per scale.
        const int count = std::max(4, width * height / (s * s * 6));
        for (int k = 0; k < count; ++k) {
            const cv::Point p(int(uni(rng) * width), int(uni(rng) * height));
            // Mostly brightness, with colour that is stronger in the large
            // shapes than in fine detail, as in photographs.
            const float lum = (uni(rng) - 0.5f) * 0.5f;
            const float chroma = s >= 24 ? 0.6f : (s >= 8 ? 0.25f : 0.1f);
            const cv::Scalar colour(lum * (1.f + chroma * (uni(rng) - 0.5f) * 2.f),
                lum * (1.f + chroma * (uni(rng) - 0.5f) * 2.f), lum * (1.f + chroma * (uni(rng) - 0.5f) * 2.f));
            if (k % 3 == 0) {
                // A stroke reaches at most about three scales from its start along each axis.
                const cv::Point q(p.x + int((uni(rng) - 0.5f) * 6 * s), p.y + int((uni(rng) - 0.5f) * 6 * s));
                cv::line(layer, p, q, colour, std::max(1, s / 3), cv::LINE_AA);
            } else {
                cv::circle(layer, p, std::max(1, int(s * (0.5f + uni(rng)))), colour, -1, cv::LINE_AA);
            }
        }
        // Within a layer later shapes paint over earlier ones, but the layers add up. Blurring
        // before the sum keeps the sigma (8.4, 2.8 and 1.05) to this scale's own shapes.
        cv::GaussianBlur(layer, layer, cv::Size(0, 0), 0.35 * s);
        acc += layer;
    }
    cv::Mat out;
    cv::Mat scaled = acc * double(high - low) + cv::Scalar::all(low);
    // The summed layers can leave the range 0 to 1, so the limits have to be enforced here.
    cv::max(scaled, double(low), scaled);
    cv::min(scaled, double(high), scaled);
    scaled.convertTo(out, CV_16UC3);
    return out;
}

double psnr16(const cv::Mat& a, const cv::Mat& b, int border)
{
    if (a.size() != b.size() || a.type() != b.type()) {
        throw std::invalid_argument("psnr16: images differ in size or type");
    }
    const cv::Rect inner(border, border, a.cols - 2 * border, a.rows - 2 * border);
    cv::Mat da, db;
    a(inner).convertTo(da, CV_64F);
    b(inner).convertTo(db, CV_64F);
    cv::Mat diff = da - db;
    const cv::Scalar sums = cv::sum(diff.mul(diff));
    const double mse = (sums[0] + sums[1] + sums[2] + sums[3]) / double(diff.total() * diff.channels());
    if (mse <= 0.0) {
        // Identical images would divide by zero, so they get a fixed finite score. For comparison,
        // a constant error of 655.35 gives 40 dB.
        return 200.0;
    }
    return 10.0 * std::log10(65535.0 * 65535.0 / mse);
}

} // namespace vetest
