/*
 * Holds one raw frame, finds its displacement against another frame and fits the curve that brings
 * its samples to the other's scale. buildImage copies the area inside the margins and sets a
 * linear response; setSaturationThreshold and preScale must follow before alignWith, which
 * searches from the coarsest halved level to the finest. computeResponseFunction reads both frames
 * by stack position, so the displacements have to be set first. The other frame's response is its
 * target and must be ready by then.
 */
#include "ve_cv_core/raw_merge/image.h"

#include "base/velog.h"
#include "ve_cv_core/raw_merge/bitmap.h"
#include "ve_cv_core/raw_merge/raw_parameters.h"

#include <libalglib/interpolation.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rawmerge {

namespace {

// Each level adds at most one pixel of its own scale, so six levels reach 64 + 32 + 16 + 8 + 4 + 2
// = 126 full-size pixels along an axis.
constexpr int kLevels = 6;

// Smallest value L with count(samples <= L) >= target.
uint16_t levelThreshold(const uint16_t* s, size_t n, size_t target)
{
    std::vector<uint32_t> hist(65536, 0u);
    for (size_t i = 0; i < n; ++i) {
        ++hist[s[i]];
    }
    size_t acc = 0;
    for (size_t v = 0; v < 65536; ++v) {
        acc += hist[v];
        // Samples 3, 3, 7, 9 give 3 for target 2 and 7 for target 3; target 0 returns 0 at once.
        if (acc >= target) {
            return uint16_t(v);
        }
    }
    return 65535;
}

} // namespace

double Image::ResponseFunction::value(double s) const
{
    if (s <= threshold || !spline) {
        return linear * s;
    }
    return alglib::spline1dcalc(*spline, s);
}

void Image::ResponseFunction::setLinear(double k)
{
    // No 16-bit sample exceeds 65535, so value uses the line alone until this limit is lowered.
    // The spline built below traces the same line, so lowering it does not change the response.
    threshold = 65535;
    linear = k;
    auto s = std::make_shared<alglib::spline1dinterpolant>();
    alglib::real_1d_array xs, ys;
    const double px[2] = { 0.0, 65535.0 / k };
    const double py[2] = { 0.0, 65535.0 };
    xs.setcontent(2, px);
    ys.setcontent(2, py);
    try {
        alglib::spline1dbuildlinear(xs, ys, 2, *s);
        spline = s;
    } catch (const alglib::ap_error& e) {
        logE("Image", "setLinear", __LINE__, "linear response of factor %f not built: %s", k, e.msg.c_str());
        spline.reset();
    }
}

Image::Image(const uint16_t* raw, const RawParameters& params)
{
    buildImage(raw, params);
}

Image& Image::operator=(Image&& other) noexcept
{
    if (this != &other) {
        Array2D<unsigned short>::operator=(std::move(other));
        levels = std::move(other.levels);
        other.levels.clear();
        saturationThreshold = other.saturationThreshold;
        maxValue = other.maxValue;
        meanValue = other.meanValue;
        response = std::move(other.response);
    }
    return *this;
}

void Image::buildImage(const uint16_t* raw, const RawParameters& params)
{
    resize(params.width, params.height);
    levels.clear();
    uint16_t mx = 0;
    double sum = 0.0;
    if (raw != nullptr) {
        for (size_t r = 0; r < height; ++r) {
            // raw holds full rows of rawWidth samples, so the margins are skipped here. A null raw
            // leaves the frame zeroed, with maximum and mean 0.
            const uint16_t* src = raw + (r + params.topMargin) * params.rawWidth + params.leftMargin;
            unsigned short* dst = data_.data() + r * width;
            uint64_t rowSum = 0;
            for (size_t c = 0; c < width; ++c) {
                dst[c] = src[c];
                mx = std::max(mx, src[c]);
                rowSum += src[c];
            }
            sum += double(rowSum);
        }
    }
    // Measured before black is subtracted. Subtraction only lowers samples, so maxValue stays an
    // upper bound, and computeResponseFunction relies on that to size its tables.
    maxValue = mx;
    meanValue = (width * height) != 0 ? sum / double(width * height) : 0.0;
    response.setLinear(params.whiteLevel ? 65535.0 / params.whiteLevel : 1.0);
    subtractBlack(params);
}

void Image::subtractBlack(const RawParameters& params)
{
    if (params.blackLevel == 0
        && std::all_of(
            std::begin(params.channelBlack), std::end(params.channelBlack), [](uint16_t b) { return b == 0; })) {
        return;
    }
    for (size_t r = 0; r < height; ++r) {
        for (size_t c = 0; c < width; ++c) {
            unsigned short& s = local(c, r);
            const int b = params.channelBlack[params.colorAt(r, c)];
            // Sample 60 with black 64 gives 0; without the clamp it would wrap to 65532.
            s = uint16_t(std::max(0, int(s) - b));
        }
    }
}

void Image::setSaturationThreshold(uint16_t t)
{
    saturationThreshold = t;
    // The line ends a tenth below saturation, fraction dropped: t = 1005 gives 904. buildImage
    // resets this limit through setLinear, so the call belongs after building.
    response.threshold = uint16_t(0.9 * t);
}

void Image::preScale()
{
    levels.clear();
    // All levels exist before the loop, because src points into the vector and growing it would
    // leave that pointer dangling.
    levels.resize(kLevels);
    const Array2D<unsigned short>* src = this;
    for (int i = 0; i < kLevels; ++i) {
        Array2D<unsigned short>& dst = levels[size_t(i)];
        dst.resize(src->width / 2, src->height / 2);
        for (size_t y = 0; y < dst.height; ++y) {
            // Rows advance by the source width, since an odd last column or row is dropped: width
            // 100 gives 50, 25, 12, 6, 3, 1.
            const unsigned short* a = src->data() + 2 * y * src->width;
            const unsigned short* b = a + src->width;
            unsigned short* d = dst.data() + y * dst.width;
            for (size_t x = 0; x < dst.width; ++x) {
                d[x] = uint16_t((unsigned(a[2 * x]) + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
            }
        }
        src = &dst;
    }
}

// Refines a shift level by level on threshold bitmaps and stores it as the displacement over the
// other frame's own samples. Returns the summed count of differing pixels; an empty frame or
// absent levels give 0 and no displacement.
size_t Image::alignWith(const Image& other)
{
    displace(0, 0);
    const size_t n = width * height;
    if (n == 0 || levels.size() != size_t(kLevels) || other.levels.size() != size_t(kLevels)) {
        return 0;
    }
    size_t below = 0;
    for (size_t i = 0; i < n; ++i) {
        below += data_[i] <= saturationThreshold;
    }
    // Both frames are split at the same rank, so their bitmaps match despite different exposure.
    // With 80% of the samples unsaturated f is 0.4, which makes the target 400 of 1000 pixels.
    const double f = 0.5 * double(below) / double(n);
    int cx = 0, cy = 0;
    size_t total = 0;
    for (int j = kLevels - 1; j >= 0; --j) {
        const size_t wj = width >> (j + 1), hj = height >> (j + 1);
        const Array2D<unsigned short>& mine = levels[size_t(j)];
        const Array2D<unsigned short>& theirs = other.levels[size_t(j)];
        const size_t nj = wj * hj;
        if (nj == 0 || mine.width < wj || mine.height < hj || theirs.width < wj || theirs.height < hj) {
            // A level too small to compare still doubles the shift, keeping it in the next level's
            // pixels.
            cx *= 2;
            cy *= 2;
            continue;
        }
        // Both levels cut to this frame's size at the level.
        std::vector<uint16_t> a(nj), b(nj);
        for (size_t y = 0; y < hj; ++y) {
            std::copy_n(mine.data() + y * mine.width, wj, a.data() + y * wj);
            std::copy_n(theirs.data() + y * theirs.width, wj, b.data() + y * wj);
        }
        const size_t target = size_t(std::floor(double(nj) * f));
        const uint16_t la = levelThreshold(a.data(), nj, target);
        const uint16_t lb = levelThreshold(b.data(), nj, target);
        Bitmap otherMtb(wj, hj), thisMtb(wj, hj), otherExcl(wj, hj), thisExcl(wj, hj);
        otherMtb.mtb(b.data(), lb);
        thisMtb.mtb(a.data(), la);
        // Samples within a sixteenth of the threshold flip easily with noise, so they are kept out
        // of the count.
        otherExcl.exclusion(b.data(), lb, uint16_t(lb * 0.0625));
        thisExcl.exclusion(a.data(), la, uint16_t(la * 0.0625));
        Bitmap shifted(wj, hj), shiftedExcl(wj, hj);
        size_t best = nj;
        int bx = cx, by = cy;
        for (int da = -1; da <= 1; ++da) {
            for (int db = -1; db <= 1; ++db) {
                const int sx = cx + da, sy = cy + db;
                shifted.shift(thisMtb, sx, sy);
                shifted.bitwiseXor(otherMtb);
                shifted.bitwiseAnd(otherExcl);
                shiftedExcl.shift(thisExcl, sx, sy);
                // Pixels that the shift left without a counterpart read 0 in shiftedExcl, so they
                // add no error either.
                shifted.bitwiseAnd(shiftedExcl);
                const size_t err = shifted.count();
                // Equal errors keep the smaller shift (flat frames would
                // otherwise drift by the first candidate at every level).
                if (err < best || (err == best && sx * sx + sy * sy < bx * bx + by * by)) {
                    best = err;
                    bx = sx;
                    by = sy;
                }
            }
        }
        // Doubling after level 0 is needed too, as that level is half size: a final bx of 3
        // displaces by 6.
        cx = bx * 2;
        cy = by * 2;
        total += best;
    }
    displace(cx, cy);
    return total;
}

uint16_t Image::getMaxAround(size_t x, size_t y) const
{
    const long lx = long(x), ly = long(y);
    // The 3 x 3 window is cut at the array's edges; (x, y) must be a stack position on the array.
    const long x0 = lx > dx ? lx - 1 : lx, x1 = lx < dx + long(width) - 1 ? lx + 1 : lx;
    const long y0 = ly > dy ? ly - 1 : ly, y1 = ly < dy + long(height) - 1 ? ly + 1 : ly;
    uint16_t m = 0;
    for (long yy = y0; yy <= y1; ++yy) {
        for (long xx = x0; xx <= x1; ++xx) {
            m = std::max(m, (*this)(xx, yy));
        }
    }
    return m;
}

void Image::computeResponseFunction(const Image& other)
{
    const long x0 = std::max(dx, other.dx), y0 = std::max(dy, other.dy);
    const long x1 = std::min(dx + long(width), other.dx + long(other.width));
    const long y1 = std::min(dy + long(height), other.dy + long(other.height));
    const size_t entries = size_t(maxValue) + 1;
    std::vector<int> count(entries, 0);
    std::vector<double> sum(entries, 0.0);
    double su2 = 0.0, sur = 0.0;
#pragma omp parallel
    {
        // Each thread fills its own tables, so the pixel loop needs no lock; the merge below takes
        // it once per thread.
        std::vector<int> c(entries, 0);
        std::vector<double> s(entries, 0.0);
        double u2 = 0.0, ur = 0.0;
#pragma omp for schedule(static)
        for (long y = y0; y < y1; ++y) {
            for (long x = x0; x < x1; ++x) {
                const uint16_t u = (*this)(x, y);
                const uint16_t v = other(x, y);
                // A pair counts only where the other frame is no brighter and this one is below
                // saturation.
                if (v <= u && u < saturationThreshold) {
                    const double r = other.response.value(v);
                    ++c[u];
                    s[u] += r;
                    u2 += double(u) * u;
                    ur += double(u) * r;
                }
            }
        }
#pragma omp critical
        {
            for (size_t i = 0; i < entries; ++i) {
                count[i] += c[i];
                sum[i] += s[i];
            }
            su2 += u2;
            sur += ur;
        }
    }
    std::vector<double> px { 0.0 }, py { 0.0 };
    // The spline gets the origin and the mean responses in the top quarter of the range, each
    // backed by at least three pairs.
    for (long u = long(maxValue) - 1; u >= 0 && double(u) >= 0.75 * maxValue; --u) {
        if (count[size_t(u)] > 2) {
            px.push_back(double(u));
            py.push_back(sum[size_t(u)] / count[size_t(u)]);
        }
    }
    auto fitLine = [&]() {
        response.threshold = 65535;
        // Least squares through the origin: pairs (100, 400) and (200, 800) give 200000 / 50000 =
        // 4.
        if (su2 > 0.0 && std::isfinite(sur / su2)) {
            response.linear = sur / su2;
        } else {
            // Nothing to fit: keep the darker frame's scale.
            logW("Image", "computeResponseFunction", __LINE__,
                "no usable samples for the response fit; the darker frame's factor %f is kept", other.response.linear);
            response.linear = other.response.linear;
        }
    };
    // With maxValue 16000 there are up to 4000 candidates, and 2000 points are needed, origin
    // included. A threshold of 0 takes the line as well, since it is a divisor below.
    if (px.size() < size_t(maxValue >> 3) || response.threshold == 0) {
        fitLine();
        return;
    }
    printf_output(__FILE__, "computeResponseFunction", __LINE__, "before: %lf\n", response.value(response.threshold));
    try {
        // ALGLIB wants the points in ascending order.
        std::vector<size_t> order(px.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return px[a] < px[b]; });
        std::vector<double> sx(px.size()), sy(px.size());
        for (size_t i = 0; i < order.size(); ++i) {
            sx[i] = px[order[i]];
            sy[i] = py[order[i]];
        }
        alglib::real_1d_array ax, ay;
        ax.setcontent(alglib::ae_int_t(sx.size()), sx.data());
        ay.setcontent(alglib::ae_int_t(sy.size()), sy.data());
        auto s = std::make_shared<alglib::spline1dinterpolant>();
        alglib::ae_int_t info = 0;
        alglib::spline1dfitreport rep;
        alglib::spline1dfitpenalized(ax, ay, alglib::ae_int_t(sx.size()), 200, 3.0, info, *s, rep);
        const double at = alglib::spline1dcalc(*s, response.threshold);
        // Tested before the spline is stored, so a non-finite fit never reaches value.
        if (!std::isfinite(at)) {
            logW("Image", "computeResponseFunction", __LINE__, "response fit gave %f at %u; a line is used", at,
                unsigned(response.threshold));
            fitLine();
            return;
        }
        response.spline = s;
        printf_output(__FILE__, "computeResponseFunction", __LINE__, "after: %lf\n", at);
        // The line now meets the spline at the threshold, so value has no jump there: 54000 at
        // 13500 gives a factor of 4.
        response.linear = at / response.threshold;
    } catch (const alglib::ap_error& e) {
        logW("Image", "computeResponseFunction", __LINE__, "response fit failed (%s); a line is used", e.msg.c_str());
        fitLine();
    }
}

} // namespace rawmerge
