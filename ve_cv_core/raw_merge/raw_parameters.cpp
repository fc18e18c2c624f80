/*
 * Turns a DNG record into the colour layout, levels and white balance of one burst frame, then
 * refines them from the frame's pixels. fromDngInfo has to run first, because autoWB reads the
 * filter pattern and white level it sets. A zero first camera multiplier is the signal between the
 * steps: fromDngInfo writes it for an unusable balance, and adjustWhite responds by calling autoWB
 * before it normalises.
 */
#include "ve_cv_core/raw_merge/raw_parameters.h"

#include "base/velog.h"
#include "ve_cv_core/raw_processor/dng_types.h"

#include <algorithm>
#include <cmath>

namespace rawmerge {

void RawParameters::fromDngInfo(velmor::DNGInfo& info)
{
    int32_t* codes[4] = { &info.cfaColors[0][0], &info.cfaColors[0][1], &info.cfaColors[1][0], &info.cfaColors[1][1] };
    int greens = 0;
    for (int32_t* code : codes) {
        // The new code is written back into the caller's record, so a cell of 0, 1, 1, 2 becomes
        // 0, 1, 3, 2 there too. Passing that record again changes nothing.
        if (*code == 1 && ++greens == 2) {
            *code = 3;
            break;
        }
    }
    width = rawWidth = size_t(std::max(info.width, 0));
    height = rawHeight = size_t(std::max(info.height, 0));
    topMargin = leftMargin = 0;
    // Two bits per cell site, the first site lowest: 0, 1, 3, 2 give 0 + 4 + 48 + 128 = 180, or
    // 0xB4, which filters then repeats in all four bytes.
    uint32_t b = uint32_t(*codes[0] & 3) | uint32_t(*codes[1] & 3) << 2 | uint32_t(*codes[2] & 3) << 4
        | uint32_t(*codes[3] & 3) << 6;
    filters = b | b << 8 | b << 16 | b << 24;
    colors = 3;
    colorDescription = "RGBG";
    whiteLevel = 65535;
    blackLevel = maxBlackLevel = 0;
    std::fill(std::begin(channelBlack), std::end(channelBlack), uint16_t(0));
    // Gains are reciprocals of the neutral, so 0.5 gives 2. preMultipliers keeps a copy that
    // autoWB falls back on.
    cameraMultipliers[0] = preMultipliers[0] = 1.0f / info.cameraNeutralR;
    cameraMultipliers[1] = preMultipliers[1] = 1.0f;
    cameraMultipliers[2] = preMultipliers[2] = 1.0f / info.cameraNeutralB;
    cameraMultipliers[3] = preMultipliers[3] = 1.0f;
    if (cameraMultipliers[0] == 0.0f || cameraMultipliers[0] == -1.0f || !std::isfinite(cameraMultipliers[0])
        || !std::isfinite(cameraMultipliers[2]) || cameraMultipliers[2] <= 0.0f) {
        logD("RawParameters", "fromDngInfo", __LINE__, "Invalid camera white balance: %f, %f, %f, %f\n",
            cameraMultipliers[0], cameraMultipliers[1], cameraMultipliers[2], cameraMultipliers[3]);
        cameraMultipliers[0] = 0.0f;
    }
}

void RawParameters::adjustWhite(const Array2D<unsigned short>& image)
{
    if (cameraMultipliers[0] == 0.0f) {
        autoWB(image);
    } else if (cameraMultipliers[1] == 0.0f) {
        cameraMultipliers[1] = 1.0f;
    }
    // With three colours the second green takes the first green's gain, replacing its own estimate
    // from autoWB, so both greens are scaled alike.
    if (colors == 3) {
        cameraMultipliers[3] = cameraMultipliers[1];
    } else if (cameraMultipliers[3] == 0.0f) {
        cameraMultipliers[3] = 1.0f;
    }
    float smallest = *std::min_element(std::begin(cameraMultipliers), std::end(cameraMultipliers));
    if (smallest > 0.0f && std::isfinite(smallest)) {
        for (float& m : cameraMultipliers) {
            m /= smallest;
        }
    } else {
        // A balance that cannot be normalised is no balance: neutral gains.
        logW("RawParameters", "adjustWhite", __LINE__, "unusable white balance, smallest multiplier %f", smallest);
        std::fill(std::begin(cameraMultipliers), std::end(cameraMultipliers), 1.0f);
    }
    logD("RawParameters", "adjustWhite", __LINE__, "Adjusted white balance: %f, %f, %f, %f\n", cameraMultipliers[0],
        cameraMultipliers[1], cameraMultipliers[2], cameraMultipliers[3]);
}

void RawParameters::autoWB(const Array2D<unsigned short>& image)
{
    size_t count[4] = { 0, 0, 0, 0 };
    double sum[4] = { 0, 0, 0, 0 };
    const long clip = long(whiteLevel) - 25;
    for (size_t by = 0; by < image.height; by += 8) {
        for (size_t bx = 0; bx < image.width; bx += 8) {
            const size_t ey = std::min(by + 8, image.height), ex = std::min(bx + 8, image.width);
            // Each block is tallied apart from the totals, so one clipped sample discards the
            // whole block. With a white level of 65535, samples above 65510 count as clipped.
            size_t c[4] = { 0, 0, 0, 0 };
            double s[4] = { 0, 0, 0, 0 };
            bool clipped = false;
            for (size_t r = by; r < ey && !clipped; ++r) {
                for (size_t col = bx; col < ex; ++col) {
                    unsigned short v = image.local(col, r);
                    if (long(v) > clip) {
                        clipped = true;
                        break;
                    }
                    int k = colorAt(r, col);
                    ++c[k];
                    s[k] += v;
                }
            }
            if (clipped) {
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                count[k] += c[k];
                sum[k] += s[k];
            }
        }
    }
    for (int k = 0; k < 4; ++k) {
        // A channel without a positive sum would make the division below meaningless, so the
        // record's own gains are used for all four.
        if (!(sum[k] > 0.0)) {
            std::copy(std::begin(preMultipliers), std::end(preMultipliers), std::begin(cameraMultipliers));
            return;
        }
    }
    for (int k = 0; k < 4; ++k) {
        // This is the inverse of the channel mean: means of 1000 and 500 give 0.001 and 0.002,
        // which adjustWhite scales to 1 and 2.
        cameraMultipliers[k] = float(double(count[k]) / sum[k]);
    }
}

void RawParameters::adjustBlack()
{
    // Folds the common level into each channel: 64 with 0, 2, 0, 1 gives 64, 66, 64, 65, then a
    // maximum of 66 and a minimum of 64. A second call would add the new minimum again.
    for (uint16_t& b : channelBlack) {
        b = uint16_t(b + blackLevel);
    }
    maxBlackLevel = *std::max_element(std::begin(channelBlack), std::end(channelBlack));
    blackLevel = *std::min_element(std::begin(channelBlack), std::end(channelBlack));
}

double RawParameters::logExp() const
{
    // Doubling ISO or shutter time adds 1; ISO 200, 1 s and aperture 2 give log2(200 / 400) = -1.
    // fromDngInfo does not fill these three fields.
    return std::log2(double(isoSpeed) * shutterTime / (100.0 * double(aperture) * aperture));
}

} // namespace rawmerge
