/*
 * Keeps the burst sorted from brightest to darkest and blends it into one mosaic on the darkest
 * frame's scale. The steps share the frame list, the common size and the mask, and build on each
 * other: sort, set the saturation threshold, align, crop, fit the responses, generate the mask,
 * compose. The mask holds one frame index per position. compose widens and blurs it, then reads it
 * as a fractional index that mixes two neighbouring frames wherever it is not whole.
 */
#include "ve_cv_core/raw_merge/image_stack.h"

#include "base/velog.h"
#include "ve_cv_core/raw_merge/raw_parameters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rawmerge {

// A missing stack or an index outside it counts as not covered, so the index needs no check
// beforehand.
bool ImageStack::EditableMaskImpl::imageCovers(int image, int x, int y) const
{
    if (stack_ == nullptr || image < 0 || size_t(image) >= stack_->images.size()) {
        return false;
    }
    return stack_->images[size_t(image)].covers(x, y);
}

// Insertion step of a sort by falling mean: with means 900 and 300 stored, a frame of mean 500
// ends at index 1, which is returned. The strict comparison leaves frames of equal mean in order
// of arrival. The first frame added sets the stack size.
int ImageStack::addImage(Image&& image)
{
    if (images.empty()) {
        width = image.width;
        height = image.height;
    }
    images.push_back(std::move(image));
    size_t i = images.size() - 1;
    while (i > 0 && images[i].meanValue > images[i - 1].meanValue) {
        std::swap(images[i], images[i - 1]);
        --i;
    }
    return int(i);
}

// Takes the largest sample of each colour in the brightest frame and keeps the smallest of the
// four, so the threshold suits the colour that tops out lowest. Maxima of 4000, 3950, 3980 and
// 4010 with white level 4095 give 3950, and 0.99 of that is cut to 3910. A white level of 0 sets
// no limit.
void ImageStack::calculateSaturationLevel(const RawParameters& params)
{
    if (images.empty()) {
        return;
    }
    const Image& first = images[0];
    uint16_t maxima[4] = { 0, 0, 0, 0 };
    const size_t h = std::min(height, first.height), w = std::min(width, first.width);
    for (size_t r = 0; r < h; ++r) {
        for (size_t c = 0; c < w; ++c) {
            const int k = params.colorAt(r, c);
            maxima[k] = std::max(maxima[k], first.local(c, r));
        }
    }
    uint16_t m = *std::min_element(std::begin(maxima), std::end(maxima));
    if (params.whiteLevel != 0) {
        m = std::min(m, params.whiteLevel);
    }
    saturationThreshold = uint16_t(0.99 * m);
    for (Image& image : images) {
        image.setSaturationThreshold(saturationThreshold);
    }
}

bool ImageStack::align()
{
    const long n = long(images.size());
    if (n < 2) {
        return false;
    }
    for (const Image& image : images) {
        if (image.width < 64 || image.height < 64) {
            logE("ImageStack", "align", __LINE__, "frames of %zux%zu cannot be aligned (64 samples a side at least)",
                image.width, image.height);
            return false;
        }
    }
#pragma omp parallel for schedule(dynamic, 1)
    // This loop must finish before the next one starts, because matching frame i also reads the
    // pyramid of frame i + 1.
    for (long i = 0; i < n; ++i) {
        images[size_t(i)].preScale();
    }
    std::vector<size_t> error(size_t(n), 0);
#pragma omp parallel for schedule(dynamic, 1)
    for (long i = 0; i < n - 1; ++i) {
        error[size_t(i)] = images[size_t(i)].alignWith(images[size_t(i + 1)]);
    }
    // Turns offsets between neighbours into offsets from the darkest frame. It runs from dark to
    // bright because the darker neighbour must already hold its final value: with offsets (2, 1)
    // for frame 0, (-1, 3) for frame 1 and (0, 0) for the darkest, frame 1 keeps (-1, 3) and frame
    // 0 becomes (1, 4).
    for (long i = n - 2; i >= 0; --i) {
        Image& image = images[size_t(i)];
        const Image& darker = images[size_t(i + 1)];
        image.displace(image.dx + darker.dx, image.dy + darker.dy);
        logD("ImageStack", "align", __LINE__, "Image %d displaced to (%d,  %d) with error %d", int(i), image.dx,
            image.dy, int(error[size_t(i)]));
    }
    for (Image& image : images) {
        image.releaseLevels();
    }
    return true;
}

// Shrinks the stack to the rectangle that all frames share and moves its corner to (0, 0) by
// changing displacements. For two frames 100 wide at dx 0 and 4, the shared columns are 4 to 99,
// so the width becomes 96 and the displacements -4 and 0. Without an overlap the size becomes 0.
void ImageStack::crop()
{
    if (images.empty()) {
        return;
    }
    long ox = 0, oy = 0;
    long right = long(width), bottom = long(height);
    for (const Image& image : images) {
        ox = std::max(ox, long(image.dx));
        oy = std::max(oy, long(image.dy));
        right = std::min(right, image.dx + long(image.width));
        bottom = std::min(bottom, image.dy + long(image.height));
    }
    width = right > ox ? size_t(right - ox) : 0;
    height = bottom > oy ? size_t(bottom - oy) : 0;
    for (Image& image : images) {
        image.displace(int32_t(image.dx - ox), int32_t(image.dy - oy));
    }
}

void ImageStack::clear()
{
    images.clear();
    mask.resize(0, 0);
    width = height = 0;
    saturationThreshold = 0;
}

int ImageStack::computeResponseFunctions()
{
    const long n = long(images.size());
    // Goes from dark to bright because each fit builds on the response of the next darker frame,
    // which must be complete by then. The darkest frame is not fitted and keeps the response it
    // has.
    for (long i = n - 2; i >= 0; --i) {
        images[size_t(i)].computeResponseFunction(images[size_t(i + 1)]);
    }
    // Gives 0 for two or more frames, -1 for one and -2 for none.
    return n - 2 < 0 ? int(n - 2) : 0;
}

void ImageStack::generateMask()
{
    mask.resize(width, height);
    const long n = long(images.size());
    const long h = long(height), w = long(width);
#pragma omp parallel for schedule(dynamic, 1)
    for (long y = 0; y < h; ++y) {
        for (long x = 0; x < w; ++x) {
            long k = 0;
            // Looks for the brightest frame that covers the position and stays below saturation
            // there and at the neighbouring samples. The darkest frame is accepted untested as the
            // last resort, so the loop ends at n - 1 at the latest.
            while (k < n - 1) {
                const Image& image = images[size_t(k)];
                if (image.covers(x, y) && image.getMaxAround(size_t(x), size_t(y)) < image.saturationThreshold) {
                    break;
                }
                ++k;
            }
            mask.local(size_t(x), size_t(y)) = uint8_t(std::max(0L, k));
        }
    }
}

double ImageStack::value(size_t x, size_t y) const
{
    if (x >= mask.width || y >= mask.height || images.empty()) {
        return 0.0;
    }
    // The index is capped in case the mask names a frame beyond the end of the list.
    const Image& image = images[std::min(size_t(mask.local(x, y)), images.size() - 1)];
    return image.covers(long(x), long(y)) ? image.responseAt(long(x), long(y)) : 0.0;
}

// Half height of a disc of radius r for each column offset -r...r; r = 3 gives 1, 2, 2, 3, 2, 2,
// 1. The centre is set directly because the formula would yield 2 there.
std::vector<int> discHalfHeights(int r)
{
    std::vector<int> h(size_t(2 * r + 1), 0);
    for (int c = -r; c <= r; ++c) {
        h[size_t(c + r)] = c == 0 ? r : int(std::sqrt(double(r) * r - (std::abs(c) - 0.5) * (std::abs(c) - 0.5)));
    }
    return h;
}

// Replaces each mask value by the largest one within a disc of radius r, which lets darker frames
// spread over their surroundings. Positions past the border repeat the edge value. out must be a
// different array from mask, which is still read while out is written.
void widenMask(const Array2D<unsigned char>& mask, int r, Array2D<unsigned char>& out)
{
    out.resize(mask.width, mask.height);
    const long w = long(mask.width), hgt = long(mask.height);
    if (w == 0 || hgt == 0) {
        return;
    }
    const std::vector<int> h = discHalfHeights(r);
#pragma omp parallel
    {
        // colMax[k * w + x]: largest value of column x over rows y - k ... y + k.
        std::vector<unsigned char> colMax(size_t(r + 1) * size_t(w));
#pragma omp for schedule(dynamic, 1)
        for (long y = 0; y < hgt; ++y) {
            for (long x = 0; x < w; ++x) {
                unsigned char m = mask.local(size_t(x), size_t(y));
                // Each level k extends the maximum of level k - 1 by one row above and below, so
                // the disc maximum needs just one lookup per column offset. The buffer belongs to
                // one thread and is refilled for each row.
                colMax[size_t(x)] = m;
                for (int k = 1; k <= r; ++k) {
                    const long ya = std::max(0L, y - k), yb = std::min(hgt - 1, y + k);
                    m = std::max({ m, mask.local(size_t(x), size_t(ya)), mask.local(size_t(x), size_t(yb)) });
                    colMax[size_t(k) * size_t(w) + size_t(x)] = m;
                }
            }
            for (long x = 0; x < w; ++x) {
                unsigned char m = 0;
                for (int c = -r; c <= r; ++c) {
                    const long xc = std::min(w - 1, std::max(0L, x + c));
                    m = std::max(m, colMax[size_t(h[size_t(c + r)]) * size_t(w) + size_t(xc)]);
                }
                out.local(size_t(x), size_t(y)) = m;
            }
        }
    }
}

// The passes read data_ and write scratch_, so a swap after each makes its output the input of the
// next.
void BoxBlur::swapScratch()
{
    data_.swap(scratch_);
}

// One pass of box radius b along rows (horizontal) or columns into the scratch.
static void boxPass(const float* src, float* dst, long w, long h, long b, bool horizontal)
{
    const float k = 1.0f / float(2 * b + 1);
    const long lines = horizontal ? h : w, len = horizontal ? w : h;
    const long step = horizontal ? 1 : w, lineStep = horizontal ? w : 1;
#pragma omp parallel for schedule(dynamic, 16)
    for (long l = 0; l < lines; ++l) {
        const float* s = src + l * lineStep;
        float* d = dst + l * lineStep;
        const float first = s[0], last = s[(len - 1) * step];
        float acc = float(b + 1) * first;
        for (long i = 0; i < b; ++i) {
            acc += s[std::min(i, len - 1) * step];
        }
        for (long i = 0; i < len; ++i) {
            const long enter = i + b, leave = i - b - 1;
            acc += enter < len ? s[enter * step] : last;
            acc -= leave >= 0 ? s[leave * step] : first;
            d[i * step] = k * acc;
        }
    }
}

void BoxBlur::boxBlurH(size_t boxRadius)
{
    if (scratch_.size() != data_.size() || data_.empty()) {
        return;
    }
    boxPass(data_.data(), scratch_.data(), long(width), long(height), long(boxRadius), true);
}

void BoxBlur::boxBlurT(size_t boxRadius)
{
    if (scratch_.size() != data_.size() || data_.empty()) {
        return;
    }
    boxPass(data_.data(), scratch_.data(), long(width), long(height), long(boxRadius), false);
}

void BoxBlur::boxBlur(size_t boxRadius)
{
    if (scratch_.size() != data_.size()) {
        scratch_.assign(data_.size(), 0.0f);
    }
    boxBlurH(boxRadius);
    swapScratch();
    boxBlurT(boxRadius);
    swapScratch();
}

void BoxBlur::blur(size_t radius)
{
    scratch_.assign(data_.size(), 0.0f);
    if (!data_.empty()) {
        // Repeated box passes approach a Gaussian. Radius 3 gives b = 1, so three rounds reach
        // three samples in each direction; radius 1 rounds to b = 0, which leaves the values
        // unblurred.
        const size_t b = size_t(std::lround(0.39 * double(radius)));
        for (int round = 0; round < 3; ++round) {
            boxBlur(b);
        }
    }
    scratch_.clear();
    scratch_.shrink_to_fit();
}

Array2D<float> ImageStack::compose(const RawParameters& params, int r) const
{
    Array2D<float> out(params.rawWidth, params.rawHeight);
    const long n = long(images.size());
    if (n == 0) {
        return out;
    }
    Array2D<unsigned char> widened;
    widenMask(mask, r, widened);
    BoxBlur feather;
    feather.resize(widened.width, widened.height);
    for (size_t i = 0; i < widened.size(); ++i) {
        feather.data()[i] = float(widened.data()[i]);
    }
    feather.blur(size_t(std::max(r, 0)));
    for (size_t i = 0; i < feather.size(); ++i) {
        // Rounding in the running sums could leave a value just below 0, whose floor of -1 would
        // be used as a frame index further down.
        feather.data()[i] = std::max(0.0f, feather.data()[i]);
    }
    // With the negative margins as displacement, out(0, 0) is the first sample of the used area,
    // so stack positions can be written directly.
    out.displace(-int32_t(params.leftMargin), -int32_t(params.topMargin));
    const double w = params.whiteLevel, S = saturationThreshold;
    // The common area, as far as it lands on the output.
    long hgt = long(std::min(height, feather.height)), wid = long(std::min(width, feather.width));
    hgt = std::max(0L, std::min(hgt, long(params.rawHeight) - long(params.topMargin)));
    wid = std::max(0L, std::min(wid, long(params.rawWidth) - long(params.leftMargin)));
    double maxOut = 0.0;
#pragma omp parallel
    {
        double localMax = 0.0;
#pragma omp for schedule(dynamic, 1)
        for (long y = 0; y < hgt; ++y) {
            for (long x = 0; x < wid; ++x) {
                const double F = feather.local(size_t(x), size_t(y));
                long j = std::min(long(std::floor(F)), n - 1);
                // A blurred mask value of 1.25 means frame 1 at 75 % and frame 2 at 25 %.
                double p = F - double(j);
                const int colour = params.colorAt(size_t(y), size_t(x));
                double v = 0.0;
                const Image& fj = images[size_t(j)];
                if (fj.covers(x, y)) {
                    v = fj.responseAt(x, y);
                    const uint16_t m = fj.getMaxAround(size_t(x), size_t(y));
                    if (j < n - 1 && m >= fj.saturationThreshold) {
                        v /= params.cameraMultipliers[colour];
                    }
                    if (j < n - 1 && p > 0.0001 && m > S) {
                        // Shifts weight to the darker frame as the neighbourhood climbs from the
                        // threshold S to white: halfway up, p = 0.2 becomes 0.2 + 0.8 x 0.5 = 0.6,
                        // and at white it reaches 1.
                        p = p + (1.0 - p) * std::min(1.0, (m - S) / (w - S));
                    }
                } else {
                    // Nothing can be taken from a frame that does not reach this position, so the
                    // next darker one gets full weight. If that one is missing here too, the
                    // result stays 0.
                    p = 1.0;
                }
                double o = v;
                if (p > 0.0001 && j < n - 1 && images[size_t(j + 1)].covers(x, y)) {
                    const Image& fn = images[size_t(j + 1)];
                    double v2 = fn.responseAt(x, y);
                    if (j + 1 < n - 1 && fn.getMaxAround(size_t(x), size_t(y)) >= fn.saturationThreshold) {
                        v2 /= params.cameraMultipliers[colour];
                    }
                    o = v2 * p + v * (1.0 - p);
                }
                out(x, y) = float(o);
                localMax = std::max(localMax, double(float(o)));
            }
        }
#pragma omp critical
        // Each thread tracks its own maximum, and the critical section merges them one at a time,
        // so no update is lost.
        maxOut = std::max(maxOut, localMax);
    }
    float factor = 0.0f;
    if (maxOut > 0.0 && std::isfinite(maxOut)) {
        // Scales the largest value to the room between black and white: white 1023, highest black
        // 64 and a maximum of 19180 give 959 / 19180 = 0.05. Adding a channel black of 64
        // afterwards brings that peak to 1023. If the factor stays 0, the samples become their
        // channel's black level.
        factor = float((double(params.whiteLevel) - params.maxBlackLevel) / maxOut);
    } else {
        logW("ImageStack", "compose", __LINE__, "largest composed value is %f: the mosaic is left at black", maxOut);
    }
    out.displace(0, 0);
    const long top = long(params.topMargin), left = long(params.leftMargin);
#pragma omp parallel for schedule(static)
    for (long row = 0; row < long(out.height); ++row) {
        for (long col = 0; col < long(out.width); ++col) {
            float& o = out.local(size_t(col), size_t(row));
            // The colour pattern is counted from the corner of the used area. In the top and left
            // margins the differences are negative and wrap to huge size_t values, which keeps
            // their parity: row 0 with a top margin of 2 still counts as even.
            const int colour = filterColor(params.filters, size_t(row - top), size_t(col - left));
            const float scaled = factor * o;
            o = float(params.channelBlack[colour]) + (std::isfinite(scaled) ? scaled : 0.0f);
        }
    }
    return out;
}

} // namespace rawmerge
