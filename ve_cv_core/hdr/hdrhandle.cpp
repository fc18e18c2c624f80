/*
 * Merges a bracket of fisheye exposures into one picture by Mertens fusion and compresses the
 * result with an exponential tone curve. Fusion weights the pixels, blends Laplacian pyramids and
 * leaves a float image, whose masked histogram gives the clip points and mean level for the curve.
 * splitImages comes first, since it measures the lens circles and exposure means that process_GL,
 * preProcessForFishEye_CPU_faster and process_CPU_faster use. The GPU route also needs init_GL;
 * the fast CPU route runs the pre-process before process_CPU_faster. process_CPU takes its circles
 * from the rig but expects m_imageNum to be set.
 */
#include "ve_cv_core/hdr/hdrhandle.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/velog.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"

namespace velmor {

namespace {

const char* const kModule = "Test.HDR";
const char* const kEngineName = "SuperHDREngines_object";
// Smallest reference level of the tone curve: keeps v^a / ref finite for a
// black or flat bracket.
constexpr float kMinReference = 1e-6f;
// A tone-mapped peak below this is a picture with nothing above its black
// point (a black bracket, float rounding at the black point): it is left as
// it is instead of being stretched to white or divided by zero.
constexpr double kMinPeak = 1e-6;

// The bins of a histogram (one column of floats) as a vector.
std::vector<float> bins(const cv::Mat& hist)
{
    std::vector<float> out;
    if (hist.empty())
        return out;
    cv::Mat h;
    // One channel and one row per bin let the iterators below walk the bins in order, and
    // convertTo makes them float whatever type the histogram has.
    hist.reshape(1, static_cast<int>(hist.total())).convertTo(h, CV_32F);
    out.assign(h.begin<float>(), h.end<float>());
    return out;
}

// v = min(high, max(low, v)) - low, never negative, for every channel, rows in parallel.
void clipAndShift(cv::Mat& img, float low, float high)
{
    CV_Assert(img.depth() == CV_32F);
    // The outer max covers a high below low: with low 0.2 and high 0 the difference is -0.2, which
    // becomes 0. With low -0.05 and high 0.9 a sample of -1 gives 0 and one of 2 gives 0.95. A NaN
    // sample also ends at 0, because std::max keeps its first argument when the comparison fails.
    const int perRow = img.cols * img.channels();
    cv::parallel_for_(cv::Range(0, img.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            float* p = img.ptr<float>(y);
            for (int x = 0; x < perRow; ++x)
                p[x] = std::max(0.0f, std::min(high, std::max(low, p[x])) - low);
        }
    });
}

// A two-lens (or one-lens) mask of discs of value 1 on 0, each lens square s x s.
cv::Mat lensDiscs(
    int s, const std::array<float, 3>* c0, const std::array<float, 3>* c1, bool vertical, double radiusScale)
{
    // A circle is x, y and radius in the pixels of its own lens. The discs are drawn in separate
    // squares and joined afterwards, so one that reaches past its square is cut there and cannot
    // spill into the other lens. Two lenses of side 1000 give a mask 2000 wide and 1000 high, or
    // 1000 wide and 2000 high when vertical. The radius is held at 0 or more because cv::circle
    // refuses a negative one.
    cv::Mat a = cv::Mat::zeros(s, s, CV_8UC1);
    cv::circle(a, cv::Point(static_cast<int>((*c0)[0]), static_cast<int>((*c0)[1])),
        std::max(0, static_cast<int>((*c0)[2] * radiusScale)), cv::Scalar(1), cv::FILLED, cv::LINE_8);
    if (!c1)
        return a;
    cv::Mat b = cv::Mat::zeros(s, s, CV_8UC1);
    cv::circle(b, cv::Point(static_cast<int>((*c1)[0]), static_cast<int>((*c1)[1])),
        std::max(0, static_cast<int>((*c1)[2] * radiusScale)), cv::Scalar(1), cv::FILLED, cv::LINE_8);
    cv::Mat out;
    if (vertical)
        cv::vconcat(a, b, out);
    else
        cv::hconcat(a, b, out);
    return out;
}

// A bracket read from photo files: non-empty, one size and type, three 8-bit
// or 16-bit channels. Logs and returns false otherwise.
bool checkBracket(const std::vector<cv::Mat>& frames, const char* function, int line)
{
    // An empty list passes, as the loop finds nothing to refuse, so callers test for that
    // themselves. The function name and line are the caller's, which makes the log point there.
    for (size_t i = 0; i < frames.size(); ++i) {
        const cv::Mat& f = frames[i];
        if (f.empty() || f.dims != 2) {
            logE(kModule, function, line, "exposure %d is empty\n", static_cast<int>(i));
            return false;
        }
        if (f.channels() != 3 || (f.depth() != CV_8U && f.depth() != CV_16U)) {
            logE(kModule, function, line, "exposure %d has type %d; three 8-bit or 16-bit channels expected\n",
                static_cast<int>(i), f.type());
            return false;
        }
        if (f.size() != frames[0].size() || f.type() != frames[0].type()) {
            logE(kModule, function, line, "exposure %d (%dx%d, type %d) differs from the first (%dx%d, type %d)\n",
                static_cast<int>(i), f.cols, f.rows, f.type(), frames[0].cols, frames[0].rows, frames[0].type());
            return false;
        }
    }
    return true;
}

// Frames holding two square lens images side by side (rows <= cols) or stacked.
bool hasSquareLenses(const cv::Mat& frame)
{
    // The parity test matters because integer halving would let a side of 2001 pass as 2000. A
    // single square frame is refused too: 1000 halves to 500, which is not the other side.
    if (frame.rows > frame.cols)
        return frame.rows % 2 == 0 && frame.rows / 2 == frame.cols;
    return frame.cols % 2 == 0 && frame.cols / 2 == frame.rows;
}

// The exposures of a fusion, checked: one size and type, one or three channels.
std::vector<cv::Mat> fusionInputs(cv::InputArrayOfArrays src)
{
    std::vector<cv::Mat> images;
    // These are headers onto the caller's pixels; both fusions replace the entries with float
    // images of their own instead of writing to them. The checks throw cv::Exception, and an empty
    // list is refused before images[0] is read.
    src.getMatVector(images);
    checkImageDimensions(images);
    const int channels = images[0].channels();
    CV_Assert(channels == 1 || channels == 3);
    return images;
}

// Element ranges of a continuous matrix for per-element passes run in
// parallel: every range but the last is kChunk elements long and starts at a
// multiple of it, so OpenCV's vector loops, its scalar tails (at the end of
// the matrix only) and its internal blocks fall on the same elements as in one
// call on the whole matrix, and each element gets the same result.
constexpr int kChunk = 16384;

template <typename Pass> void forEachChunk(size_t total, const Pass& pass)
{
    // Rounds up so that a shorter last range is still visited: 40000 elements give three ranges,
    // starting at 0, 16384 and 32768, the last holding 7232 elements. The passes run at the same
    // time, so a pass may write only to its own range.
    const int chunks = static_cast<int>((total + kChunk - 1) / kChunk);
    cv::parallel_for_(cv::Range(0, chunks), [&](const cv::Range& r) {
        for (int c = r.start; c < r.end; ++c) {
            const int begin = c * kChunk;
            pass(begin, static_cast<int>(std::min<size_t>(total, static_cast<size_t>(begin) + kChunk)));
        }
    });
}

// Elements [begin, end) of a continuous matrix as a one-row matrix.
cv::Mat elements(const cv::Mat& m, int begin, int end)
{
    // The result is a header into m, so writes to the piece land in m itself. Reshaping to one row
    // needs continuous storage, which freshly created matrices have and cropped ones usually lack.
    CV_DbgAssert(m.isContinuous());
    return m.reshape(0, 1).colRange(begin, end);
}

// Normalises the weights by their sum, blends the float exposures by them in
// Laplacian pyramids of `levels` levels and collapses the result into dst.
// Exposures without a weight take no part. The weighted levels are summed in
// exposure order, so the result does not depend on the thread count.
void blendPyramids(std::vector<cv::Mat>& images, std::vector<cv::Mat>& weights, const cv::Mat& weightSum, int levels,
    cv::Size size, int channels, cv::OutputArray dst)
{
    const int n = static_cast<int>(images.size());
    // After the division the weights of a pixel add up to 1 over the exposures, apart from
    // rounding. The sum stays above 0 because qualityWeight adds a small floor to what it returns.
    forEachChunk(weightSum.total(), [&](int begin, int end) {
        const cv::Mat sum = elements(weightSum, begin, end);
        for (cv::Mat& w : weights)
            if (!w.empty()) {
                cv::Mat part = elements(w, begin, end);
                part /= sum;
            }
    });
    std::vector<int> taking;
    for (int i = 0; i < n; ++i)
        if (!weights[i].empty())
            taking.push_back(i);
    const int type = CV_MAKETYPE(CV_32F, channels);
    // Reached when mertensProcess_CPU meets an input type it does not handle and leaves the
    // weights empty. The result is then black, with the usual size and float type.
    if (taking.empty()) {
        dst.create(size, type);
        dst.getMat().setTo(cv::Scalar::all(0));
        return;
    }
    // Exposure by exposure (in order): its Gaussian pyramids (the pyramid
    // passes use the threads themselves), then each level of its Laplacian
    // pyramid, level minus the next level enlarged, times the weight, added
    // to the level's sum (the first exposure's product stands alone).
    std::vector<cv::Mat> result(levels + 1), up(levels);
    // Level 0 is summed and collapsed straight in the destination (the
    // exposures were converted into images of their own before, so no input
    // is read from it).
    dst.create(size, type);
    result[0] = dst.getMat();
    std::vector<cv::Mat> imagePyr, weightPyr;
    bool first = true;
    for (int i : taking) {
        cv::buildPyramid(images[i], imagePyr, levels, cv::BORDER_REPLICATE);
        cv::buildPyramid(weights[i], weightPyr, levels, cv::BORDER_REPLICATE);
        // Level 0 of a pyramid refers to the same pixels, so they stay valid through this pass.
        // Dropping the references here lets them be freed when the next exposure replaces the
        // pyramids, which keeps memory down for long brackets.
        images[i].release();
        weights[i].release();
        for (int l = 0; l <= levels; ++l) {
            const cv::Mat& g = imagePyr[l];
            const cv::Mat& wl = weightPyr[l];
            if (l < levels)
                cv::pyrUp(imagePyr[l + 1], up[l], g.size());
            // Storage for the levels above 0 is made with the first exposure, which is copied in
            // rather than added, so these buffers need no zeroing. Level 0 already lives in the
            // destination.
            if (first && l > 0)
                result[l].create(g.size(), type);
            // The coarsest level has no smaller one to subtract, so its Gaussian is blended as it
            // is. It carries the overall brightness that the collapse starts from.
            const cv::Mat* next = l < levels ? &up[l] : nullptr;
            cv::Mat& sum = result[l];
            // pyrUp above is given the exact size of this level because doubling alone misses odd
            // sizes: a width of 5 reduces to 3, and 3 would enlarge to 6.
            const int rowLength = g.cols * channels;
            cv::parallel_for_(cv::Range(0, g.rows), [&](const cv::Range& r) {
                // Each range of rows has its own buffer, and a row of the sum is written by one
                // thread, so no lock is needed.
                std::vector<float> laplace(rowLength);
                for (int y = r.start; y < r.end; ++y) {
                    const float* gp = g.ptr<float>(y);
                    const float* u = next ? next->ptr<float>(y) : nullptr;
                    const float* w = wl.ptr<float>(y);
                    float* out = sum.ptr<float>(y);
                    if (u)
                        for (int x = 0; x < rowLength; ++x)
                            laplace[x] = gp[x] - u[x];
                    else
                        std::copy(gp, gp + rowLength, laplace.data());
                    if (channels == 3)
                        for (int x = 0, k = 0; k < rowLength; ++x, k += 3) {
                            laplace[k] *= w[x];
                            laplace[k + 1] *= w[x];
                            laplace[k + 2] *= w[x];
                        }
                    else
                        for (int x = 0; x < rowLength; ++x)
                            laplace[x] *= w[x];
                    if (first)
                        std::copy(laplace.begin(), laplace.begin() + rowLength, out);
                    else
                        for (int x = 0; x < rowLength; ++x)
                            out[x] += laplace[x];
                }
            });
        }
        first = false;
    }
    imagePyr.clear();
    weightPyr.clear();
    up.clear();
    // Collapses from the coarsest level down. A level must have received everything below it in
    // resolution before it is enlarged in turn, so the order cannot be reversed. At the end
    // result[0], and with it dst, holds the picture.
    for (int l = levels; l >= 1; --l) {
        cv::Mat up;
        cv::pyrUp(result[l], up, result[l - 1].size());
        result[l - 1] += up;
    }
}

// Mertens weight of one float exposure from its grey image and contrast.
// OpenCV's pow() gives 1 for a power of 0 and the samples themselves for a
// power of 1, whatever they are: such factors are left out (times 1 changes no
// sample).
bool integerPower(float power, int value)
{
    // Rounding picks the candidate and the difference confirms it: 1.0 matches 1, while 1.2 rounds
    // to 1 but lies 0.2 away and does not.
    const double p = power;
    return cvRound(p) == value && std::fabs(value - p) < DBL_EPSILON;
}

cv::Mat qualityWeight(const cv::Mat& img, const cv::Mat& contrastIn, const std::vector<float>& w)
{
    // The operations here work on one pixel at a time, so a one-row piece of an image gives the
    // same weights as the whole image. Contrast depends on neighbours and is therefore passed in
    // ready-made.
    const int channels = img.channels();
    const cv::Size size = img.size();
    std::vector<cv::Mat> split;
    cv::split(img, split);
    cv::Mat contrast = contrastIn;
    if (!integerPower(w[0], 1)) {
        // Assigning a cv::Mat shares its pixels, so without the copy the power would overwrite the
        // caller's contrast.
        contrast = contrastIn.clone();
        cv::pow(contrast, w[0], contrast);
    }
    cv::Mat saturation;
    if (channels == 3 && !integerPower(w[1], 0)) {
        cv::Mat mean = cv::Mat::zeros(size, CV_32F);
        for (const cv::Mat& c : split)
            mean += c;
        mean /= channels;
        // Saturation is the root of the summed squared distances of the channels from their mean,
        // 0 for a grey pixel. The constructor sets its power to 0, in which case the factor is
        // skipped.
        saturation = cv::Mat::zeros(size, CV_32F);
        for (const cv::Mat& c : split) {
            cv::Mat d = c - mean;
            saturation += d.mul(d);
        }
        cv::sqrt(saturation, saturation);
        cv::pow(saturation, w[1], saturation);
    }
    cv::Mat wellExposed = cv::Mat::ones(size, CV_32F);
    for (const cv::Mat& c : split) {
        cv::Mat e = c - 0.5f;
        // A bell curve around mid-grey, multiplied over the channels. A channel at 0.5 gives 1;
        // one at 0 or 1 gives exp(-0.25 / 0.08) = exp(-3.125), about 0.044, so a black or white
        // pixel with three channels keeps less than a ten-thousandth.
        e = e.mul(e) * (-1.0 / 0.08);
        cv::exp(e, e);
        wellExposed = wellExposed.mul(e);
    }
    if (!integerPower(w[2], 1))
        cv::pow(wellExposed, w[2], wellExposed);
    cv::Mat weight = contrast;
    if (!saturation.empty())
        weight = weight.mul(saturation);
    // The floor keeps the later division by the sum defined. Where a flat patch has contrast 0 in
    // three exposures, each weight is 1e-12 and the normalised weights come to a third each.
    cv::Mat out = weight.mul(wellExposed) + 1e-12f;
    return out;
}

// The tone curve T(v) = (1 - exp(-v^a / ref))^(1/a) of one sample, in double
// precision, rounded to float.
inline float toneCurve(float v, float exponent, double invExponent, float refLevel)
{
    // Expects v at 0 or above, since a negative base with a fractional exponent gives NaN; the
    // callers clip first. A sample of 0 gives 0 and large samples approach 1. With exponent 1 and
    // refLevel 0.5, a sample of 0.5 gives 1 - exp(-1), about 0.632.
    return static_cast<float>(
        std::pow(1.0 - std::exp(std::pow(static_cast<double>(v), exponent) / -refLevel), invExponent));
}

// Order-preserving key of a float that is +0 or positive and finite; -1 for
// anything else (negative, -0, infinite, NaN).
inline int64_t positiveKey(float v)
{
    // The bit patterns of non-negative IEEE floats sort like their values, and neighbouring floats
    // differ by 1, so keys can be bisected and distances counted in float steps. 0x7f800000 is
    // infinity; negative numbers have the top bit set and fall above it. For example, 1.0 has the
    // key 0x3f800000.
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits < 0x7f800000u ? static_cast<int64_t>(bits) : -1;
}

inline float fromKey(int64_t key)
{
    // Inverse of positiveKey for keys of finite floats. The -1 that marks a refused value must not
    // be passed in.
    const uint32_t bits = static_cast<uint32_t>(key);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The 8-bit picture of the tone curve over `samples` (a continuous float
// image, clipped so no sample is below 0), normalised by its peak and scaled
// by 255 exactly as the per-sample path does (curve into a float image,
// division by its largest value when that is above kMinPeak, conversion to
// 8 bits), without evaluating the curve at every sample.
//
// The curve is increasing, so each 8-bit level k starts at a sample value
// t[k]; the levels' starts are found by bisection with the same curve and the
// same OpenCV conversions. Samples within kWindow float steps of a start, and
// the last block of the image (where OpenCV's conversions may take their
// scalar tail), get the curve and conversions themselves. False (dst
// untouched) when the curve's parameters or a sample fall outside what this
// covers: the caller then takes the per-sample path.
bool toneCurveToEightBit(const cv::Mat& samples, float exponent, float refLevel, cv::Mat& dst)
{
    constexpr int kLevels = 256;
    constexpr int64_t kWindow = 64;
    constexpr size_t kTailBlock = 4096;
    // The negated comparisons also turn away NaN. Continuity is needed because the image is read
    // below as one run of samples from a single pointer.
    if (!samples.isContinuous() || samples.depth() != CV_32F || !(exponent > 0.0f) || !std::isfinite(exponent)
        || !(refLevel > 0.0f) || !std::isfinite(refLevel))
        return false;
    const double invExponent = 1.0 / exponent;
    const size_t total = samples.total() * samples.channels();
    // At least four blocks are required, so bulk below is positive and a whole block or more is
    // left for the tail.
    if (total < 4 * kTailBlock)
        return false;
    const float* in = samples.ptr<float>();
    auto curve = [&](float v) { return toneCurve(v, exponent, invExponent, refLevel); };

    // The largest sample, and the peak of the curve over the samples near it.
    double minV = 0, maxV = 0;
    cv::minMaxLoc(samples.reshape(1, 1), &minV, &maxV);
    // No sample has a key above topKey, which bounds the searches and the size of the run table.
    // An infinite maximum gives -1 and is refused here; a NaN sample is caught in the loop below.
    const int64_t topKey = positiveKey(static_cast<float>(maxV));
    if (topKey < 0 || minV < 0)
        return false;
    std::mutex peakLock;
    float peak = 0.0f;
    bool covered = true;
    cv::parallel_for_(cv::Range(0, static_cast<int>((total + 65535) / 65536)), [&](const cv::Range& r) {
        float localPeak = 0.0f, lastIn = -1.0f, lastOut = 0.0f;
        bool localCovered = true;
        for (size_t i = static_cast<size_t>(r.start) * 65536; i < std::min(total, static_cast<size_t>(r.end) * 65536);
             ++i) {
            const int64_t key = positiveKey(in[i]);
            if (key < 0) {
                if (!(in[i] == 0.0f)) // -0 is a zero sample; anything else is not covered
                    localCovered = false;
                continue;
            }
            // The curve is increasing apart from rounding, so its peak lies at samples within a
            // few float steps of the largest one. The others skip the costly evaluation, and a
            // repeat of the previous sample reuses its value.
            if (key < topKey - kWindow)
                continue;
            if (in[i] != lastIn) {
                lastIn = in[i];
                lastOut = curve(in[i]);
            }
            if (!(lastOut <= 1.0f) || !(lastOut >= 0.0f))
                localCovered = false;
            localPeak = std::max(localPeak, lastOut);
        }
        // Maximum and logical and do not depend on the order in which the ranges finish, so the
        // outcome is the same for each thread count.
        std::lock_guard<std::mutex> lock(peakLock);
        peak = std::max(peak, localPeak);
        covered = covered && localCovered;
    });
    if (!covered)
        return false;
    const double maxOut = peak;
    // The same test as in tonemapFused, so both paths agree on whether a dark picture is
    // stretched.
    const bool divide = maxOut > kMinPeak && std::isfinite(maxOut);
    // The 8-bit level of curve values, through the same conversions as the
    // per-sample path (in-place division, then conversion by 255).
    auto levels = [&](cv::Mat& values) {
        // Divides in place and so changes its argument; a caller that still needs the values must
        // pass a copy.
        if (divide)
            values /= maxOut;
        cv::Mat out;
        values.convertTo(out, CV_8U, 255.0);
        return out;
    };

    // s[k]: the smallest curve value of level k or more (keys; topOut + 1: none).
    const int64_t topOut = positiveKey(peak);
    // The starts are bisected side by side so that one conversion per round serves the 256 probes.
    // The answer for k lies in [lo, hi], where hi = topOut + 1 means that the level is not
    // reached. As the peak is at most 1, topOut is below 2^30 and about 30 rounds settle the
    // search.
    std::vector<int64_t> lo(kLevels, 0), hi(kLevels, topOut + 1);
    cv::Mat probe(1, kLevels, CV_32F);
    for (bool open = true; open;) {
        // A settled entry still needs a valid float in the probe row, hence the clamp to topOut;
        // its level is ignored below.
        open = false;
        for (int k = 0; k < kLevels; ++k)
            probe.at<float>(k) = fromKey(lo[k] < hi[k] ? (lo[k] + hi[k] - 1) / 2 : std::min(lo[k], topOut));
        cv::Mat values = probe.clone();
        const cv::Mat level = levels(values);
        for (int k = 0; k < kLevels; ++k) {
            if (lo[k] >= hi[k])
                continue;
            // Must be the formula used to fill the probe, because the level being read belongs to
            // that key. With lo < hi it lies from lo to hi - 1, so both branches shrink the
            // interval and the loop ends.
            const int64_t mid = (lo[k] + hi[k] - 1) / 2;
            if (level.at<uchar>(k) >= k)
                hi[k] = mid;
            else
                lo[k] = mid + 1;
            open = open || lo[k] < hi[k];
        }
    }
    // Infinity marks a level that is not reached. When the peak is not divided out, it is at most
    // 1e-6 and 255 times that still rounds to 0, so levels 1 to 255 stay infinite.
    std::vector<float> start(kLevels, std::numeric_limits<float>::infinity());
    for (int k = 0; k < kLevels; ++k)
        if (lo[k] <= topOut)
            start[k] = fromKey(lo[k]);
    // t[k]: the smallest sample whose curve value reaches s[k] (keys; topKey + 1: none).
    std::vector<int64_t> t(kLevels, topKey + 1);
    cv::parallel_for_(cv::Range(1, kLevels), [&](const cv::Range& r) {
        for (int k = r.start; k < r.end; ++k) {
            if (!std::isfinite(start[k]))
                continue;
            // Carries the start of a level back from curve values to samples. The bisection
            // assumes an increasing curve, and rounding can move the answer by some float steps,
            // which is what kWindow allows for. The entries of t are separate, so the threads do
            // not collide.
            int64_t a = 0, b = topKey + 1;
            while (a < b) {
                const int64_t mid = a + (b - a) / 2;
                if (curve(fromKey(mid)) >= start[k])
                    b = mid;
                else
                    a = mid + 1;
            }
            t[k] = a;
        }
    });
    // Level 0 begins at the smallest key, so a lookup finds a level for each sample. The check
    // that follows protects the later binary searches, which need t in ascending order.
    t[0] = 0;
    for (int k = 1; k < kLevels; ++k)
        if (t[k] < t[k - 1])
            return false; // not increasing: leave it to the per-sample path

    // Level of each run of 4096 keys, or kMixed when a start (with its
    // window) falls inside the run.
    constexpr int kRunBits = 12;
    constexpr uint16_t kMixed = 0xffff;
    // One entry per 4096 neighbouring keys turns most lookups into a shift and a read. With a
    // largest sample of 1.0 the table has (0x3f800000 >> 12) + 1 = 260097 entries.
    std::vector<uint16_t> runLevel(static_cast<size_t>(topKey >> kRunBits) + 1);
    for (size_t run = 0, k = 0; run < runLevel.size(); ++run) {
        // k only moves forward because both the run starts and t ascend. The run gets the level of
        // its first key, which holds for the whole run unless another start falls inside; the next
        // loop marks those runs.
        while (k + 1 < kLevels && t[k + 1] <= static_cast<int64_t>(run) << kRunBits)
            ++k;
        runLevel[run] = static_cast<uint16_t>(k);
    }
    // Marks the runs touched by a start and its window. A start at key 8200 has the window 8136 to
    // 8264, which crosses from run 1 into run 2, so both become mixed. Clamping to 0 and topKey
    // keeps the index inside the table.
    for (int j = 1; j < kLevels; ++j)
        if (t[j] <= topKey)
            for (int64_t run = std::max<int64_t>(0, t[j] - kWindow) >> kRunBits;
                 run <= std::min(topKey, t[j] + kWindow) >> kRunBits; ++run)
                runLevel[static_cast<size_t>(run)] = kMixed;

    // No refusal follows this point, which is what lets the function leave dst untouched whenever
    // it returns false.
    dst.create(samples.size(), CV_MAKETYPE(CV_8U, samples.channels()));
    uchar* out = dst.ptr<uchar>();
    // Leaves one whole block and the remainder to the tail. With 20000 samples there are 4 whole
    // blocks, so bulk is 3 * 4096 = 12288 and the tail has 7712 samples.
    const size_t bulk = (total / kTailBlock - 1) * kTailBlock;
    cv::parallel_for_(cv::Range(0, static_cast<int>((bulk + kTailBlock - 1) / kTailBlock)), [&](const cv::Range& r) {
        for (size_t i = static_cast<size_t>(r.start) * kTailBlock;
             i < std::min(bulk, static_cast<size_t>(r.end) * kTailBlock); ++i) {
            // -0 has the key -1 but passed the earlier check as a zero sample, so it is raised to
            // key 0. Without that the table index would be negative.
            const int64_t key = std::max<int64_t>(0, positiveKey(in[i]));
            const uint16_t known = runLevel[static_cast<size_t>(key >> kRunBits)];
            if (known != kMixed) {
                out[i] = static_cast<uchar>(known);
                continue;
            }
            // Level: the number of starts at or below the sample, less one.
            const int level = static_cast<int>(std::upper_bound(t.begin() + 1, t.end(), key) - t.begin()) - 1;
            // Further than kWindow steps from a start, rounding cannot change the level, so the
            // bisected one is used. Closer samples get the curve itself and are placed by the
            // curve values in start.
            const bool nearStart = (level > 0 && key - t[level] < kWindow)
                || (level + 1 < kLevels && t[level + 1] <= topKey && t[level + 1] - key <= kWindow);
            if (!nearStart) {
                out[i] = static_cast<uchar>(level);
                continue;
            }
            // The search over start begins at entry 1, so a value below start[1] gives level 0.
            // Unreached levels are infinite and are not chosen.
            const float v = curve(in[i]);
            out[i] = static_cast<uchar>(std::upper_bound(start.begin() + 1, start.end(), v) - start.begin() - 1);
        }
    });
    // The last block as the per-sample path does it.
    cv::Mat tail(1, static_cast<int>(total - bulk), CV_32F);
    for (size_t i = bulk; i < total; ++i)
        tail.at<float>(static_cast<int>(i - bulk)) = curve(in[i]);
    // The target is a header over the end of the output with matching size and type, so copyTo
    // writes into the picture instead of allocating.
    levels(tail).copyTo(cv::Mat(1, static_cast<int>(total - bulk), CV_8U, out + bulk));
    return true;
}

} // namespace

void checkImageDimensions(const std::vector<cv::Mat>& images)
{
    CV_Assert(!images.empty());
    const int width = images[0].cols;
    const int height = images[0].rows;
    const int type = images[0].type();
    for (size_t i = 0; i < images.size(); ++i) {
        CV_Assert(images[i].cols == width && images[i].rows == height);
        CV_Assert(images[i].type() == type);
    }
}

// ---------------------------------------------------------------------------

int HdrHandle::borderFor(int width, int height, float ratio)
{
    // The border is a share of the shorter side: 2000 x 1000 with a ratio of 0.25 gives 250. A
    // negative ratio, which setMode logs but stores, gives no border.
    return std::max(0, static_cast<int>(static_cast<float>(std::min(width, height)) * ratio));
}

int HdrHandle::levelsFor(int paddedShorterSide)
{
    if (paddedShorterSide < 1)
        return 0;
    // The divisor is the natural logarithm of 2, so this is the whole part of the base-2
    // logarithm: 1500 gives about 10.55 and hence 10 levels. After that many halvings the shorter
    // side is down to a pixel or two.
    return static_cast<int>(logf(static_cast<float>(paddedShorterSide)) / 0.6931472f);
}

std::vector<cv::Size> HdrHandle::levelSizes(cv::Size level0, int levels)
{
    // Halves with rounding up, as OpenCV's pyramid reduction does: a side of 5 becomes 3, 2, 1.
    // The list has levels + 1 entries, since level 0 is included.
    std::vector<cv::Size> sizes { level0 };
    for (int l = 0; l < levels; ++l)
        sizes.push_back(cv::Size((sizes.back().width + 1) / 2, (sizes.back().height + 1) / 2));
    return sizes;
}

HdrHandle::HdrHandle()
    : m_maskValues { 0.0f, 128.0f, 255.0f }
    , m_mergeWeights { 1.0f, 0.0f, 1.0f }
    , m_gammaEngine(kEngineName)
    , m_gaussPyrEngine(kEngineName)
    , m_lapPyrEngine(kEngineName)
    , m_residualPyrEngine(kEngineName)
    , m_residualPyrUpEngine(kEngineName)
    , m_weightSumEngine(kEngineName)
    , m_weightNormEngine(kEngineName)
    , m_preProcessEngine(kEngineName)
    , m_preProcessOneEngine(kEngineName)
    , m_cropEngine(kEngineName)
    , m_resizeEngine(kEngineName)
    , m_toneMappingEngine(kEngineName)
    , m_scratch(std::make_shared<SuperHDRScratch>())
{
    // histogramPoints turns bin numbers into sample values with this width, so it must be
    // recomputed whenever the range or the bin count changes.
    m_histBinWidth = (m_histRange[1] - m_histRange[0]) / static_cast<float>(m_histSize[0]);
    // These five run passes that read the texture of the buffer they draw into, and they share one
    // scratch object. setInPlaceMode goes through the same list; a new pass of this kind belongs
    // in both.
    for (SuperHDREngines* e :
        { &m_gammaEngine, &m_lapPyrEngine, &m_residualPyrEngine, &m_residualPyrUpEngine, &m_weightSumEngine })
        e->setScratch(m_scratch);
}

HdrHandle::~HdrHandle()
{
    // Frees OpenGL objects, which needs their context to be current on the thread that destroys
    // the handle.
    release_GL();
}

void HdrHandle::setInPlaceMode(SuperHDREngines::InPlaceMode mode)
{
    for (SuperHDREngines* e :
        { &m_gammaEngine, &m_lapPyrEngine, &m_residualPyrEngine, &m_residualPyrUpEngine, &m_weightSumEngine })
        e->setInPlaceMode(mode);
}

void HdrHandle::setMode(bool useHistClip, bool perLensBorder, float borderRatio)
{
    // A negative ratio is reported but still stored; borderFor later turns it into a border of 0.
    // The ratio takes effect when init_GL or a CPU method next computes the border.
    if (borderRatio < 0)
        logI(kModule, "setMode", __LINE__, "[HdrHandle::setMode] invalid value \n");
    m_useHistClip = useHistClip;
    m_perLensBorder = perLensBorder;
    m_borderRatio = borderRatio;
}

void HdrHandle::setMaskValues(float a, float b, float c)
{
    m_maskValues = { a, b, c };
}

void HdrHandle::setMergeWeights(float contrast, float saturation, float wellExposedness)
{
    // Negative powers are logged, not refused. The CPU fusions read the stored powers on each run,
    // while the GPU passes receive them in init_GL.
    if (contrast < 0 || saturation < 0 || wellExposedness < 0)
        logI(kModule, "setMergeWeights", __LINE__, "[HdrHandle::setMergeWeights] invalid value \n");
    m_mergeWeights = { contrast, saturation, wellExposedness };
}

void HdrHandle::setTonemapParams(float a, float b)
{
    // a is the exponent of the curve and b divides the mean level to give its reference. With b =
    // 0 the quotient is not finite, and the users of it fall back to kMinReference.
    if (a < 0 || b < 0)
        logI(kModule, "setTonemapParams", __LINE__, "[HdrHandle::setTonemapParams] invalid value \n");
    m_toneA = a;
    m_toneB = b;
}

void HdrHandle::setHistThresh(float low, float high)
{
    // Each threshold is the share of the counted pixels that a single bin must exceed to end the
    // search in histogramPoints: 0.01 asks for more than one percent in that bin.
    m_histLowThresh = low;
    m_histHighThresh = high;
}

// ---------------------------------------------------------------------------
// GPU path

void HdrHandle::release_GL()
{
    // Leaves m_glInited as it is, so readiness also depends on the pyramid sizes and the buffer
    // name, which process_GL checks. Calling it again on emptied pyramids does no harm.
    m_weightSumBuffer.release(true);
    m_weightSumBuffer = FrameBuffer();
    for (std::vector<FrameBuffer>* pyr : { &m_imagePyr, &m_weightPyr, &m_blendPyr }) {
        for (FrameBuffer& fb : *pyr)
            fb.release(true);
        pyr->clear();
    }
    if (m_scratch)
        m_scratch->release();
}

bool HdrHandle::init_GL(int width, int height, bool oneFisheye, bool vertical, int outputType)
{
    if (width <= 0 || height <= 0) {
        logE(kModule, "init_GL", __LINE__, "[HdrHandle:init_GL] lens size %dx%d refused\n", width, height);
        return false;
    }
    if (m_glInited && (width != m_width || height != m_height || vertical != m_isVertical))
        release_GL();
    if (oneFisheye) {
        m_width = width;
        m_height = height;
        if (!m_preProcessOneEngine.initPreProcessForOneFishEye())
            return false;
    } else {
        // The arguments describe one lens, the members the joined picture: a lens of 1000 x 1000
        // gives 2000 x 1000 side by side or 1000 x 2000 when vertical.
        m_isVertical = vertical;
        m_width = vertical ? width : 2 * width;
        m_height = vertical ? 2 * height : height;
        if (!m_preProcessEngine.initPreProcessForFishEye())
            return false;
    }
    m_glOneFisheye = oneFisheye;
    m_border = borderFor(m_width, m_height, m_borderRatio);
    const int paddedW = m_width + 2 * m_border, paddedH = m_height + 2 * m_border;
    // Counted on the padded size, because that is what the pyramids hold. There is one buffer more
    // than this number.
    m_levelNum = HdrHandle::levelsFor(std::min(paddedW, paddedH));
    m_outputType = outputType;
    // The statistics read a quarter-size copy from level 2.
    if (m_levelNum < 2 || m_width / 4 < 1 || m_height / 4 < 1) {
        logE(kModule, "init_GL", __LINE__, "[HdrHandle:init_GL] working size %dx%d is too small\n", m_width, m_height);
        release_GL();
        return false;
    }
    // Buffers of another working size (a one-lens set-up followed by a
    // two-lens one of the same lens size, say) are not reused.
    if (!m_imagePyr.empty() && (m_imagePyr[0].width() != paddedW || m_imagePyr[0].height() != paddedH))
        release_GL();
    // Stays 0 if the query fails, and the limit is then not applied.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (maxSize > 0 && (paddedW > maxSize || paddedH > maxSize)) {
        logE(kModule, "init_GL", __LINE__, "[HdrHandle:init_GL] padded size %dx%d exceeds the texture limit %d\n",
            paddedW, paddedH, static_cast<int>(maxSize));
        release_GL();
        return false;
    }

    // The call stands before && ok so that the remaining passes are still set up after a failure.
    // Gamma, border and merge weights are handed over here, so a changed setting reaches these
    // passes through another init_GL.
    bool ok = m_gammaEngine.initGammaCorrection(m_gamma);
    ok = m_resizeEngine.initResizeImage() && ok;
    ok = m_cropEngine.initCropImage(static_cast<float>(m_border)) && ok;
    ok = m_gaussPyrEngine.initGuassianPyr() && ok;
    ok = m_lapPyrEngine.initLaplacianPyr() && ok;
    ok = m_residualPyrEngine.initResidualPyr() && ok;
    ok = m_residualPyrUpEngine.initResidualPyrUp() && ok;
    ok = m_weightSumEngine.initWeightSum(m_mergeWeights[0], m_mergeWeights[1], m_mergeWeights[2]) && ok;
    ok = m_weightNormEngine.initWeightNorm(m_mergeWeights[0], m_mergeWeights[1], m_mergeWeights[2]) && ok;
    ok = m_toneMappingEngine.initToneMappingProcess(m_gamma) && ok;
    if (!ok) {
        logE(kModule, "init_GL", __LINE__, "[HdrHandle:init_GL] a fusion pass does not build\n");
        return false;
    }

    const size_t levels = static_cast<size_t>(m_levelNum) + 1;
    // One pyramid with another level count is enough to drop them all; release_GL empties the
    // three, so the loop can stop.
    for (std::vector<FrameBuffer>* pyr : { &m_imagePyr, &m_weightPyr, &m_blendPyr })
        if (!pyr->empty() && pyr->size() != levels) {
            release_GL();
            break;
        }
    if (m_imagePyr.empty())
        m_imagePyr.resize(levels);
    if (m_weightPyr.empty())
        m_weightPyr.resize(levels);
    if (m_blendPyr.empty())
        m_blendPyr.resize(levels);

    unsigned rgbInternal = 0, rgbFormat = 0, rgbType = 0, redInternal = 0, redFormat = 0, redType = 0;
    // Float formats are needed because Laplacian levels go below 0, and the running sums must not
    // be clipped or rounded to 8 bits.
    getGLParamsFromMatType(CV_32FC3, rgbInternal, rgbFormat, rgbType, false);
    getGLParamsFromMatType(CV_32FC1, redInternal, redFormat, redType, false);
    auto allocated = [](const FrameBuffer& fb) { return fb.name() != 0 && fb.texture().name() != 0; };
    auto create = [](FrameBuffer& fb, int w, int h, unsigned in, unsigned f, unsigned t) {
        return fb.init(GL_TEXTURE_2D, w, h, in, f, t, GL_CLAMP_TO_EDGE, GL_NEAREST, Texture::IOType::Default, false, 8);
    };
    // The weight sum is made anew on each call, while pyramid levels that already have a
    // framebuffer and a texture are kept. After the first failure the loops stop and the whole set
    // is released below.
    bool allocatedAll = create(m_weightSumBuffer, paddedW, paddedH, redInternal, redFormat, redType);
    int w = paddedW, h = paddedH;
    for (size_t l = 0; l < levels && allocatedAll; ++l) {
        if (!allocated(m_imagePyr[l]))
            allocatedAll = create(m_imagePyr[l], w, h, rgbInternal, rgbFormat, rgbType) && allocatedAll;
        if (!allocated(m_weightPyr[l]))
            allocatedAll = create(m_weightPyr[l], w, h, redInternal, redFormat, redType) && allocatedAll;
        // Must round up like levelSizes and OpenCV's reduction, so that each level is half of the
        // one before without losing an odd last column or row.
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    for (size_t l = 0; l < levels && allocatedAll; ++l)
        if (!allocated(m_blendPyr[l]))
            allocatedAll
                = create(m_blendPyr[l], m_imagePyr[l].width(), m_imagePyr[l].height(), rgbInternal, rgbFormat, rgbType)
                && allocatedAll;
    if (VE_GL_CHECK(kModule, "init_GL"))
        allocatedAll = false;
    if (!allocatedAll) {
        logE(kModule, "init_GL", __LINE__,
            "[HdrHandle:init_GL] the fusion buffers of %dx%d (%d levels) cannot be allocated\n", paddedW, paddedH,
            m_levelNum + 1);
        release_GL();
        return false;
    }
    m_glInited = true;
    return true;
}

int HdrHandle::process_GL(
    std::vector<std::vector<Texture>>& srcImages, FrameBuffer& dst, InputType inputType, bool oneFisheye)
{
    if (srcImages.empty()) {
        logE(kModule, "process_GL", __LINE__, "[HdrHandle:process_GL] The srcImages is empty!!!\n");
        return -1;
    }
    if (srcImages.size() > 2) {
        logE(kModule, "process_GL", __LINE__, "[HdrHandle:process_GL] The size of srcImages is error !!!\n");
        return -1;
    }
    // The checks below keep a refused bracket from reaching the passes.
    const size_t lenses = oneFisheye ? 1 : 2;
    if (srcImages.size() != lenses || oneFisheye != m_glOneFisheye) {
        logE(kModule, "process_GL", __LINE__,
            "[HdrHandle:process_GL] %d lens vectors for a %s layout (prepared for %s)\n",
            static_cast<int>(srcImages.size()), oneFisheye ? "one-lens" : "two-lens",
            m_glOneFisheye ? "one lens" : "two lenses");
        return -1;
    }
    const size_t levels = static_cast<size_t>(m_levelNum) + 1;
    // At least three levels are required because level 2 serves as the quarter-size buffer for the
    // statistics. A CPU fusion overwrites m_levelNum, so after one of another size this test can
    // ask for init_GL again.
    if (!m_glInited || m_imagePyr.size() != levels || m_weightPyr.size() != levels || m_blendPyr.size() != levels
        || m_weightSumBuffer.name() == 0 || levels < 3) {
        logE(kModule, "process_GL", __LINE__, "[HdrHandle:process_GL] no fusion buffers: call init_GL first\n");
        return -1;
    }
    const int count = static_cast<int>(srcImages[0].size());
    // Recovers the size of one lens from the joined picture: 2000 x 1000 side by side gives 1000 x
    // 1000, and so does 1000 x 2000 stacked.
    const int lensW = oneFisheye || m_isVertical ? m_width : m_width / 2;
    const int lensH = oneFisheye || !m_isVertical ? m_height : m_height / 2;
    if (count < 1) {
        logE(kModule, "process_GL", __LINE__, "[HdrHandle:process_GL] no exposure\n");
        return -1;
    }
    for (size_t k = 0; k < srcImages.size(); ++k) {
        if (static_cast<int>(srcImages[k].size()) != count) {
            logE(kModule, "process_GL", __LINE__, "[HdrHandle:process_GL] lens %d has %d exposures, lens 0 has %d\n",
                static_cast<int>(k), static_cast<int>(srcImages[k].size()), count);
            return -1;
        }
        for (const Texture& t : srcImages[k])
            if (t.name() == 0 || t.target() != GL_TEXTURE_2D || t.width() != lensW || t.height() != lensH) {
                logE(kModule, "process_GL", __LINE__,
                    "[HdrHandle:process_GL] a lens texture of %dx%d (name %u) does not match the lens size %dx%d\n",
                    t.width(), t.height(), t.name(), lensW, lensH);
                return -1;
            }
    }
    // The pre-process reads one mean per exposure by index, so a shorter list would be read past
    // its end.
    if (static_cast<int>(m_means.size()) < count) {
        logE(kModule, "process_GL", __LINE__, "[HdrHandle:process_GL] %d means for %d exposures (splitImages first)\n",
            static_cast<int>(m_means.size()), count);
        return -1;
    }
    if (m_outputType != CV_8UC3 && m_outputType != CV_16UC3) {
        logI(kModule, "process_GL", __LINE__, "[ERROR] do not support this bit type(%d)\n", m_outputType);
        return -1;
    }

    // Set before the fusion, which reads both members: the count limits its loops and the input
    // type decides whether gamma is applied.
    m_imageNum = count;
    m_inputType = inputType;
    getGLParamsFromMatType(m_outputType, m_glInternalFormat, m_glFormat, m_glType, false);
    if (dst.name() == 0 || dst.texture().name() == 0 || dst.width() != m_width || dst.height() != m_height) {
        if (!dst.init(GL_TEXTURE_2D, m_width, m_height, m_glInternalFormat, m_glFormat, m_glType, GL_CLAMP_TO_EDGE,
                GL_NEAREST, Texture::IOType::Default, false, 8)) {
            logE(kModule, "process_GL", __LINE__, "[HdrHandle:process_GL] the destination of %dx%d cannot be made\n",
                m_width, m_height);
            return -1;
        }
    }

    // Lens mask at quarter resolution, in lens pixels (the circles stay in pixels).
    const int q = std::min(m_width, m_height) / 4;
    // Centre and radius shrink with the picture, and the radius loses another 5 percent so that
    // the lens rim stays out of the statistics: 1000 pixels become 1000 * 0.95 * 0.25 = 237.5, cut
    // to 237.
    const std::array<float, 3> c0 { { m_circle0[0] * 0.25f, m_circle0[1] * 0.25f,
        static_cast<float>(static_cast<int>(m_circle0[2] * 0.95 * 0.25)) } };
    const std::array<float, 3> c1 { { m_circle1[0] * 0.25f, m_circle1[1] * 0.25f,
        static_cast<float>(static_cast<int>(m_circle1[2] * 0.95 * 0.25)) } };
    m_mask = lensDiscs(std::max(q, 1), &c0, oneFisheye ? nullptr : &c1, m_isVertical, 1.0);
    const cv::Size quarter(m_width / 4, m_height / 4);
    // Integer division can make the two sizes differ: for 2004 x 1002 the mask is 500 x 250 while
    // the quarter picture is 501 x 250. calcHist needs them equal, and nearest-neighbour scaling
    // keeps the mask at 0 and 1.
    if (m_mask.size() != quarter) {
        cv::Mat resized;
        cv::resize(m_mask, resized, quarter, 0, 0, cv::INTER_NEAREST);
        m_mask = resized;
    }

    // The circles as fractions of their lens texture, for the pre-process.
    const Texture& t0 = srcImages[0][0];
    m_glCircle0 = { { m_circle0[0] / t0.width(), m_circle0[1] / t0.height(), m_circle0[2] / t0.width() } };
    if (!oneFisheye) {
        const Texture& t1 = srcImages[1][0];
        m_glCircle1 = { { m_circle1[0] / t1.width(), m_circle1[1] / t1.height(), m_circle1[2] / t1.width() } };
    }

    if (!mertensProcess_GL(srcImages, m_imagePyr[0], oneFisheye))
        return -1;

    // Level 2 holds the small copy that mertensProcess_GL leaves there. It must be read now,
    // because the tone-mapping preview below draws over the same buffer.
    cv::Mat S = m_imagePyr[2].getData(quarter.width, quarter.height, 0, 0, false);
    if (S.empty() || S.size() != quarter || S.channels() != 3) {
        logE(kModule, "process_GL", __LINE__, "[HdrHandle:process_GL] the quarter-size read-back failed\n");
        return -1;
    }
    cv::Mat G;
    cv::cvtColor(S, G, cv::COLOR_BGR2GRAY);
    const float range[] = { m_histRange[0], m_histRange[1] };
    const float* ranges[] = { range };
    cv::calcHist(&G, 1, m_histChannels.data(), m_mask, m_hist, 1, m_histSize.data(), ranges, true, false);

    float low = 0.0f, high = 0.0f;
    histogramPoints(m_hist, low, high);
    double minV = 0, maxV = 0;
    cv::minMaxLoc(S.reshape(1), &minV, &maxV);
    if (m_useHistClip) {
        // Blending can overshoot below 0. The black point may follow it down by no more than 5
        // percent of the value range: with samples from -0.5 to 1.5 it is not below -0.1.
        low = std::max(low, static_cast<float>(maxV - minV) * -0.05f);
    } else {
        // As the CPU path: negatives raised to 0, nothing clipped above (a
        // range of [0, 0] would clip the whole picture to black).
        low = 0.0f;
        high = std::numeric_limits<float>::max();
    }
    // A darker picture gets a smaller reference and so a steeper curve. The test replaces zero,
    // negative, NaN and infinite quotients, which would break the division inside the curve.
    float refHist = m_meanLevel / m_toneB;
    if (!(refHist > kMinReference) || !std::isfinite(refHist))
        refHist = kMinReference;

    float P = 1.0f;
    {
        m_imagePyr[2].clearColor(0, 0, 0, 1);
        // The first of two draws: a small preview with a divisor of 1, read back to find its peak.
        // The second draw repeats the curve at full size with that peak as P, so the full picture
        // need not be read back.
        m_toneMappingEngine.drawToneMappingProcess(m_imagePyr[0].texture(), low, high, m_toneA, refHist, m_imagePyr[2],
            static_cast<float>(m_border), 1.0f, true, false);
        cv::Mat preview = m_imagePyr[2].getData(quarter.width, quarter.height, 0, 0, false);
        double pMin = 0, pMax = 0;
        if (!preview.empty())
            cv::minMaxLoc(preview.reshape(1), &pMin, &pMax);
        // A black or flat bracket tone-maps to 0 everywhere: keep it black, not NaN.
        P = pMax > kMinPeak && std::isfinite(pMax) ? static_cast<float>(pMax) : 1.0f;
    }
    m_toneMappingEngine.drawToneMappingProcess(m_imagePyr[0].texture(), low, high, m_toneA, refHist, dst,
        static_cast<float>(m_border), P, false, m_inputType == EM_INPUT_LINEAR);
    VE_GL_CHECK(kModule, "process_GL");
    return 0;
}

bool HdrHandle::mertensProcess_GL(std::vector<std::vector<Texture>>& srcImages, FrameBuffer& out, bool oneFisheye)
{
    // Brings the exposure means to the 0 to 1 range that the shaders work in. A mean of 51 in an
    // 8-bit bracket becomes 51 / 255 = 0.2.
    float scale = 0.0f;
    if (m_outputType == CV_8UC3)
        scale = 255.0f;
    else if (m_outputType == CV_16UC3)
        scale = 65535.0f;
    else {
        logI(kModule, "mertensProcess_GL", __LINE__, "[ERROR] do not support this bit type(%d)\n", m_outputType);
        return false;
    }
    const int count = std::min<int>(m_imageNum, static_cast<int>(srcImages[0].size()));
    const float border = static_cast<float>(m_border);
    // Loads exposure i into level 0 of the image pyramid. It runs twice per exposure, once for the
    // weight sum and once for the blend, because the single buffer is overwritten by the next
    // exposure and by the Laplacian pass.
    auto preProcess = [&](int i) {
        const float maskValue = m_means[i] / scale;
        if (oneFisheye)
            m_preProcessOneEngine.drawPreProcessForOneFishEye(
                srcImages[0][i], m_glCircle0[0], m_glCircle0[1], m_glCircle0[2], border, maskValue, m_imagePyr[0]);
        else
            m_preProcessEngine.drawPreProcessForFishEye(srcImages[0][i], srcImages[1][i], m_glCircle0[0],
                m_glCircle0[1], m_glCircle0[2], m_glCircle1[0], m_glCircle1[1], m_glCircle1[2], m_isVertical, border,
                maskValue, m_imagePyr[0]);
        if (m_inputType == EM_INPUT_LINEAR) {
            // Lets the pre-process draw complete before the gamma pass reads and writes the same
            // buffer.
            glFinish();
            m_gammaEngine.drawGammaCorrection(m_imagePyr[0].texture(), m_imagePyr[0]);
        }
    };

    // The sum accumulates over the exposures, so it must start from 0. It has to be complete
    // before the second loop, where each weight is divided by it.
    m_weightSumBuffer.clearColor(0, 0, 0, 1);
    for (int i = 0; i < count; ++i) {
        preProcess(i);
        m_weightSumEngine.drawWeightSum(m_imagePyr[0].texture(), m_weightSumBuffer.texture(), m_weightSumBuffer);
    }
    // The blended levels accumulate as well; leftovers of an earlier picture would otherwise shine
    // through.
    for (FrameBuffer& fb : m_blendPyr)
        fb.clearColor(0, 0, 0, 1);
    const int n = m_levelNum;
    for (int i = 0; i < count; ++i) {
        // Every level of both pyramids is drawn whole below (level 0 by the
        // pre-process and the weights, the others by the reductions), so they
        // need no clearing between exposures.
        preProcess(i);
        m_weightNormEngine.drawWeightNorm(m_imagePyr[0].texture(), m_weightSumBuffer.texture(), m_weightPyr[0]);
        for (int l = 0; l < n; ++l) {
            m_gaussPyrEngine.drawGuassianPyr(m_imagePyr[l].texture(), m_imagePyr[l + 1]);
            m_gaussPyrEngine.drawGuassianPyr(m_weightPyr[l].texture(), m_weightPyr[l + 1]);
        }
        // Runs from fine to coarse and in place. Level l needs the Gaussian of level l + 1, which
        // is still intact because it is replaced one step later; the reverse order would subtract
        // a Laplacian. Level n is not touched and stays Gaussian.
        for (int l = 0; l < n; ++l)
            m_lapPyrEngine.drawLaplacianPyr(m_imagePyr[l + 1].texture(), m_imagePyr[l].texture(), m_imagePyr[l]);
        for (int l = 0; l <= n; ++l)
            m_residualPyrEngine.drawResidualPyr(
                m_imagePyr[l].texture(), m_weightPyr[l].texture(), m_blendPyr[l].texture(), m_blendPyr[l]);
    }
    // Collapses from coarse to fine, adding the enlarged level to the next finer one, so that the
    // finished sum arrives in level 0.
    for (int l = n; l >= 1; --l)
        m_residualPyrUpEngine.drawResidualPyrUp(
            m_blendPyr[l].texture(), m_blendPyr[l - 1].texture(), m_blendPyr[l - 1]);
    // Removes the padding. process_GL passes level 0 of the image pyramid as the target, which is
    // free again once the last exposure has been blended.
    m_cropEngine.drawCropImage(m_blendPyr[0].texture(), m_width, m_height, out);
    m_imagePyr[2].clearColor(0, 0, 0, 1);
    m_resizeEngine.drawResizeImage(
        out.texture(), static_cast<float>(m_width), static_cast<float>(m_height), m_imagePyr[2]);
    return true;
}

// ---------------------------------------------------------------------------
// Lens split

int HdrHandle::splitImages(
    const std::vector<cv::Mat>& srcImages, velmor::opencv::Rig rig, std::vector<std::vector<cv::Mat>>& lensImages)
{
    // The rig arrives by value, so the scaling below does not reach the caller's copy.
    if (srcImages.empty() || rig.cams.empty()) {
        logE(kModule, "splitImages", __LINE__,
            "[HdrHandle:splitImages] The srcImages is empty, or rig.cams is empty !!!\n");
        return -1;
    }
    if (rig.cams.size() < 2) {
        logE(kModule, "splitImages", __LINE__, "[HdrHandle:splitImages] the rig has %d camera; two are needed\n",
            static_cast<int>(rig.cams.size()));
        return -1;
    }
    if (!checkBracket(srcImages, "splitImages", __LINE__))
        return -1;
    const int rows = srcImages[0].rows, cols = srcImages[0].cols;
    if (!hasSquareLenses(srcImages[0])) {
        logE(kModule, "splitImages", __LINE__,
            "[HdrHandle:splitImages] frames of %dx%d do not hold two square lens images\n", cols, rows);
        return -1;
    }
    const opencv::Camera& first = rig.cams[0];
    if (first.width <= 0 || first.height <= 0) {
        logE(kModule, "splitImages", __LINE__, "[HdrHandle:splitImages] the rig's cameras have no frame size\n");
        return -1;
    }
    try {
        const bool stacked = rows > cols;
        const size_t n = srcImages.size();
        std::vector<cv::Mat> lens0, lens1;
        for (const cv::Mat& f : srcImages) {
            // The halves are views of the input frames, not copies, so writing to a lens image
            // would change the frame it came from.
            if (stacked) {
                const int h = rows / 2;
                lens0.push_back(f.rowRange(0, h));
                lens1.push_back(f.rowRange(h, 2 * h));
            } else {
                const int w = cols / 2;
                lens0.push_back(f.colRange(0, w));
                lens1.push_back(f.colRange(w, 2 * w));
            }
        }

        int width, height;
        // The rig may describe the lenses in the other arrangement than the frames. It is scaled
        // in its own orientation: frames of 2000 x 1000 with a rig taller than wide give a target
        // of 1000 x 2000.
        if (!stacked) {
            width = first.width > first.height ? cols : rows;
            height = first.width > first.height ? rows : cols;
        } else {
            width = first.height > first.width ? cols : rows;
            height = first.height > first.width ? rows : cols;
        }
        CameraFactory::scaleRigBySize(rig, width, height, false);
        const opencv::Camera& cam0 = rig.cams[0];
        const opencv::Camera& cam1 = rig.cams[1];
        const float r0 = CameraFactory::getRadiusForFOV(cam0, static_cast<float>(cam0.fov * 0.5));
        const float r1 = CameraFactory::getRadiusForFOV(cam1, static_cast<float>(cam1.fov * 0.5));
        // The second camera's centre is given in the whole frame, while the masks count from the
        // corner of its own lens. With a frame 2000 wide a centre at 1510 becomes 510.
        double cx1 = cam1.cx, cy1 = cam1.cy;
        if (cam0.width > cam0.height)
            cx1 -= cam0.width / 2;
        else
            cy1 -= cam0.height / 2;
        const std::array<float, 3> circle0 { { static_cast<float>(cam0.cx), static_cast<float>(cam0.cy), r0 } };
        const std::array<float, 3> circle1 { { static_cast<float>(cx1), static_cast<float>(cy1), r1 } };
        // Tested before the circles are drawn, because converting a NaN or infinite radius to an
        // integer is undefined.
        if (!std::isfinite(r0) || !std::isfinite(r1)) {
            logE(kModule, "splitImages", __LINE__, "[HdrHandle:splitImages] the rig gives no lens radius\n");
            return -1;
        }

        const int s = lens0[0].rows;
        const cv::Mat mask = lensDiscs(s, &circle0, &circle1, stacked, 1.0);
        std::vector<float> means(n);
        for (size_t i = 0; i < n; ++i) {
            cv::Mat grey;
            cv::cvtColor(srcImages[i], grey, cv::COLOR_BGR2GRAY);
            // The grey average over the two discs, in the raw units of the frame. It is later used
            // to fill the area outside the circles and the border around the picture.
            means[i] = static_cast<float>(cv::mean(grey, mask)[0]);
        }
        // The members are replaced after the steps that can fail, so a refused bracket leaves the
        // circles and means of the last good one.
        m_circle0 = circle0;
        m_circle1 = circle1;
        m_means = means;
        // Appends to the caller's vector without clearing it. A vector reused from an earlier
        // bracket would hold four lens lists, which later steps refuse, so pass an empty one.
        lensImages.push_back(lens0);
        lensImages.push_back(lens1);
    } catch (const cv::Exception& e) {
        logE(kModule, "splitImages", __LINE__, "[HdrHandle:splitImages] %s\n", e.what());
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// CPU fusion

bool HdrHandle::checkImageSizes(const std::vector<cv::Mat>& images)
{
    for (size_t i = 1; i < images.size(); ++i)
        if (images[i].cols != images[0].cols || images[i].rows != images[0].rows)
            return false;
    return true;
}

void HdrHandle::mertensProcess_CPU(cv::InputArrayOfArrays src, cv::OutputArray dst)
{
    std::vector<cv::Mat> images = fusionInputs(src);
    const int channels = images[0].channels();
    const cv::Size size = images[0].size();
    const int n = static_cast<int>(images.size());
    std::vector<cv::Mat> weights(n);
    cv::Mat weightSum = cv::Mat::zeros(size, CV_32F);
    const std::vector<float> w = m_mergeWeights;
    const InputType inputType = m_inputType;
    const float gamma = m_gamma;
    // Exposures are converted and weighted in parallel; a task writes to its own entries of images
    // and weights, so no lock is needed.
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            cv::Mat img;
            if (inputType == EM_INPUT_GAMMA)
                images[i].convertTo(img, CV_32F, 1.0 / 255.0);
            else if (inputType == EM_INPUT_LINEAR) {
                // Linear 16-bit data is raised to 1 / gamma so that contrast and exposure are
                // judged on gamma-coded values; the tone-mapping callers apply the power gamma at
                // the end to return to linear.
                images[i].convertTo(img, CV_32F, 1.0 / 65535.0);
                cv::pow(img, 1.0 / gamma, img);
            } else {
                logE(kModule, "operator()", __LINE__, "[ERROR]This InputType is not supported!\n");
                return;
            }
            images[i] = img;
            cv::Mat grey;
            if (channels == 3)
                cv::cvtColor(img, grey, cv::COLOR_RGB2GRAY);
            else
                grey = img.clone();
            cv::Mat contrast;
            cv::Laplacian(grey, contrast, CV_32F);
            contrast = cv::abs(contrast);
            weights[i] = qualityWeight(img, contrast, w);
        }
    });
    // Summed in exposure order, whichever thread finished first.
    for (const cv::Mat& weight : weights)
        if (!weight.empty())
            weightSum += weight;
    // Replaces the level count that init_GL stored, which is why process_GL compares it with its
    // buffers.
    m_levelNum = HdrHandle::levelsFor(std::min(size.width, size.height));
    blendPyramids(images, weights, weightSum, m_levelNum, size, channels, dst);
}

void HdrHandle::mertensProcess_CPU_faster(cv::InputArrayOfArrays src, cv::OutputArray dst)
{
    std::vector<cv::Mat> images = fusionInputs(src);
    const int channels = images[0].channels();
    const int depth = images[0].depth();
    CV_Assert(depth == CV_8U || depth == CV_16U || depth == CV_32F);
    const cv::Size size = images[0].size();
    const int n = static_cast<int>(images.size());
    const std::vector<float> w = m_mergeWeights;
    // The scale follows the pixels' own depth, so no read ever leaves the image.
    const double scale = depth == CV_8U ? 255.0 : depth == CV_16U ? 65535.0 : 1.0;
    // The input type decides only about the gamma step here, not about the divisor.
    const bool linear = m_inputType == EM_INPUT_LINEAR;
    const double invGamma = 1.0 / m_gamma;
    const int type = CV_MAKETYPE(CV_32F, channels);
    auto toFloat = [&](double raw) {
        double value = raw / scale;
        // Negative float samples are raised to 0 first, since their fractional power would be NaN.
        if (linear)
            value = std::pow(std::max(0.0, value), invGamma);
        return static_cast<float>(value);
    };
    // Integer samples go through a table of the same formula.
    std::vector<float> table;
    if (depth != CV_32F) {
        // The table has one entry per possible sample value, so the lookups below need no range
        // check. An 8-bit sample of 128 reads 128 / 255, about 0.502, when no gamma applies.
        table.resize(depth == CV_8U ? 256 : 65536);
        cv::parallel_for_(cv::Range(0, static_cast<int>(table.size())), [&](const cv::Range& r) {
            for (int v = r.start; v < r.end; ++v)
                table[v] = toFloat(v);
        });
    }
    const int perRow = size.width * channels;
    std::vector<cv::Mat> floats(n), contrasts(n);
    for (int i = 0; i < n; ++i) {
        const cv::Mat in = images[i];
        cv::Mat img(size, type), grey(size, CV_32F), contrast = cv::Mat::zeros(size, CV_32F);
        cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& r) {
            for (int y = r.start; y < r.end; ++y) {
                float* o = img.ptr<float>(y);
                if (depth == CV_8U) {
                    const uchar* p = in.ptr<uchar>(y);
                    for (int x = 0; x < perRow; ++x)
                        o[x] = table[p[x]];
                } else if (depth == CV_16U) {
                    const ushort* p = in.ptr<ushort>(y);
                    for (int x = 0; x < perRow; ++x)
                        o[x] = table[p[x]];
                } else {
                    const float* p = in.ptr<float>(y);
                    for (int x = 0; x < perRow; ++x)
                        o[x] = toFloat(p[x]);
                }
                // The grey of the plain fusion (and of OpenCV's on BGR data).
                float* g = grey.ptr<float>(y);
                if (channels == 3)
                    for (int x = 0; x < size.width; ++x)
                        g[x] = 0.299f * o[3 * x] + 0.587f * o[3 * x + 1] + 0.114f * o[3 * x + 2];
                else
                    for (int x = 0; x < size.width; ++x)
                        g[x] = o[x];
            }
        });
        // The outermost rows and columns have no complete set of neighbours and keep contrast 0,
        // so only the floor of qualityWeight remains there. The inner max gives an empty range for
        // pictures lower than three rows.
        cv::parallel_for_(cv::Range(1, std::max(1, size.height - 1)), [&](const cv::Range& r) {
            for (int y = r.start; y < r.end; ++y) {
                const float* up = grey.ptr<float>(y - 1);
                const float* mid = grey.ptr<float>(y);
                const float* down = grey.ptr<float>(y + 1);
                float* c = contrast.ptr<float>(y);
                for (int x = 1; x < size.width - 1; ++x)
                    // Neighbours summed in pairs first: a flat patch gives exactly 0.
                    c[x] = std::fabs(((up[x] + down[x]) + (mid[x - 1] + mid[x + 1])) - 4.0f * mid[x]);
            }
        });
        floats[i] = img;
        contrasts[i] = contrast;
    }
    // Drops the references to the input, so from here on the destination may occupy the same
    // memory as an exposure.
    images = floats;
    // The weights and their sum (in exposure order), piece by piece in
    // parallel: the same per-element operations as on whole images.
    std::vector<cv::Mat> weights(n);
    // Freshly created matrices are continuous, which the pieces taken by elements() below rely on.
    for (cv::Mat& weight : weights)
        weight.create(size, CV_32F);
    cv::Mat weightSum = cv::Mat::zeros(size, CV_32F);
    forEachChunk(weightSum.total(), [&](int begin, int end) {
        cv::Mat sum = elements(weightSum, begin, end);
        for (int i = 0; i < n; ++i) {
            cv::Mat part = elements(weights[i], begin, end);
            // part already has the right size and type, so copyTo fills that stretch of
            // weights[i]. Adding the exposures one after another within a piece keeps the order of
            // summation fixed.
            qualityWeight(elements(images[i], begin, end), elements(contrasts[i], begin, end), w).copyTo(part);
            sum += part;
        }
    });
    contrasts.clear();
    m_levelNum = HdrHandle::levelsFor(std::min(size.width, size.height));
    blendPyramids(images, weights, weightSum, m_levelNum, size, channels, dst);
}

int HdrHandle::createImages(const std::vector<cv::Mat>& images, cv::Mat& dst)
{
    // Fusion without tone mapping: dst ends up as a float image, whatever type it had before, and
    // its values can lie slightly outside 0 to 1.
    if (images.empty() || images[0].empty()) {
        logE(kModule, "createImages", __LINE__, "[HdrHandle:createImages] no image\n");
        return -1;
    }
    if (dst.empty() || dst.type() != images[0].type())
        dst.create(images[0].size(), images[0].type());
    try {
        mertensProcess_CPU_faster(images, dst);
    } catch (const cv::Exception& e) {
        logE(kModule, "createImages", __LINE__, "[HdrHandle:createImages] %s\n", e.what());
        return -1;
    }
    return 0;
}

int HdrHandle::preProcessForFishEye_CPU_faster(const std::vector<std::vector<cv::Mat>>& lensImages,
    std::vector<cv::Mat>& frames, cv::Mat& mask, bool vertical, InputType inputType, int outputType)
{
    if (lensImages.empty()) {
        logE(kModule, "preProcessForFishEye_CPU_faster", __LINE__,
            "[HdrHandle:preProcessForFishEye] The srcImages is empty!!!\n");
        return -1;
    }
    if (lensImages.size() > 2) {
        logE(kModule, "preProcessForFishEye_CPU_faster", __LINE__,
            "[HdrHandle:preProcessForFishEye] The size of srcImages is error !!!\n");
        return -1;
    }
    // process_CPU_faster and process_CPU compare their number of frames with this member, so this
    // step has to come before them.
    m_imageNum = static_cast<int>(lensImages[0].size());
    bool countsMatch = true, sizesMatch = true;
    for (const auto& lens : lensImages) {
        if (static_cast<int>(lens.size()) != m_imageNum)
            countsMatch = false;
        for (const cv::Mat& m : lens)
            if (m.empty() || lensImages[0].empty() || m.size() != lensImages[0][0].size()
                || m.type() != lensImages[0][0].type())
                sizesMatch = false;
    }
    if (!countsMatch)
        logE(kModule, "preProcessForFishEye_CPU_faster", __LINE__,
            "[HdrHandle:preProcessForFishEye] The number of input images must be equal to %d !!\n", m_imageNum);
    if (!sizesMatch)
        logE(kModule, "preProcessForFishEye_CPU_faster", __LINE__,
            "[HdrHandle:preProcessForFishEye] The input image's size is not equal!!\n");
    // Going on would read past the smaller images: refuse.
    if (!countsMatch || !sizesMatch || m_imageNum < 1) {
        return -1;
    }
    // Gathers the lenses into one list so that a single check covers channels and depth across the
    // whole bracket.
    std::vector<cv::Mat> all;
    for (const auto& lens : lensImages)
        all.insert(all.end(), lens.begin(), lens.end());
    if (!checkBracket(all, "preProcessForFishEye_CPU_faster", __LINE__))
        return -1;
    if (static_cast<int>(m_means.size()) < m_imageNum) {
        logE(kModule, "preProcessForFishEye_CPU_faster", __LINE__,
            "[HdrHandle:preProcessForFishEye] %d means for %d exposures (splitImages first)\n",
            static_cast<int>(m_means.size()), m_imageNum);
        return -1;
    }
    const cv::Mat& l0 = lensImages[0][0];
    if (l0.rows != l0.cols) {
        logE(kModule, "preProcessForFishEye_CPU_faster", __LINE__,
            "[HdrHandle:preProcessForFishEye] lens images of %dx%d are not square\n", l0.cols, l0.rows);
        return -1;
    }
    m_inputType = inputType;
    m_outputType = outputType;
    const bool two = lensImages.size() == 2;
    if (two) {
        m_width = vertical ? l0.cols : 2 * l0.cols;
        m_height = vertical ? 2 * l0.rows : l0.rows;
    } else {
        m_width = l0.cols;
        m_height = l0.rows;
    }
    m_border = borderFor(m_width, m_height, m_borderRatio);
    const int s = std::min(m_width, m_height);
    cv::Mat inside = lensDiscs(s, &m_circle0, two ? &m_circle1 : nullptr, vertical, 1.0);
    // The comparison gives 255 outside the discs and 0 inside, the form that setTo takes as a
    // mask.
    cv::Mat outside = inside == 0;
    std::vector<cv::Mat> made(m_imageNum);
    cv::parallel_for_(cv::Range(0, m_imageNum), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            cv::Mat frame;
            if (two) {
                // Joins the two lenses into a frame of its own. A single lens is cloned for the
                // same reason: the fill below must not reach the caller's images.
                frame.create(m_height, m_width, l0.type());
                const cv::Rect a(0, 0, l0.cols, l0.rows);
                const cv::Rect b
                    = vertical ? cv::Rect(0, l0.rows, l0.cols, l0.rows) : cv::Rect(l0.cols, 0, l0.cols, l0.rows);
                lensImages[0][i].copyTo(frame(a));
                lensImages[1][i].copyTo(frame(b));
            } else {
                frame = lensImages[0][i].clone();
            }
            // Outside the circles a frame takes the mean of its own exposure. process_CPU_faster
            // pads with the same value, so the fill continues into the border without an edge.
            frame.setTo(cv::Scalar::all(m_means[i]), outside);
            made[i] = frame;
        }
    });
    frames.insert(frames.end(), made.begin(), made.end());
    // The returned mask is 5 percent smaller in radius than the fill mask, which keeps the rim
    // between picture and fill out of the histogram.
    mask = lensDiscs(s, &m_circle0, two ? &m_circle1 : nullptr, vertical, 0.95);
    return 0;
}

int HdrHandle::process_CPU_faster(const std::vector<cv::Mat>& srcImages, cv::Mat& dst, cv::Mat mask)
{
    if (static_cast<int>(srcImages.size()) != m_imageNum) {
        logE(kModule, "process_CPU_faster", __LINE__, "[HdrHandle::process] The number of source images must be %d.\n",
            m_imageNum);
        return -1;
    }
    if (!checkImageSizes(srcImages)) {
        logE(kModule, "process_CPU_faster", __LINE__, "[HdrHandle:preProcess] The input image's size is not equal!!");
        return -1;
    }
    if (srcImages.empty() || !checkBracket(srcImages, "process_CPU_faster", __LINE__))
        return -1;
    if (static_cast<int>(m_means.size()) < m_imageNum) {
        logE(kModule, "process_CPU_faster", __LINE__, "[HdrHandle::process] %d means for %d exposures\n",
            static_cast<int>(m_means.size()), m_imageNum);
        return -1;
    }
    // An empty mask is allowed and makes calcHist count the whole frame.
    if (!mask.empty() && (mask.size() != srcImages[0].size() || mask.type() != CV_8UC1)) {
        logE(kModule, "process_CPU_faster", __LINE__,
            "[HdrHandle::process] a histogram mask of %dx%d (type %d) does not fit frames of %dx%d\n", mask.cols,
            mask.rows, mask.type(), srcImages[0].cols, srcImages[0].rows);
        return -1;
    }
    try {
        m_width = srcImages[0].cols;
        m_height = srcImages[0].rows;
        m_border = borderFor(m_width, m_height, m_borderRatio);
        if (dst.type() != srcImages[0].type())
            dst.create(srcImages[0].size(), srcImages[0].type());
        std::vector<cv::Mat> padded(srcImages.size());
        cv::parallel_for_(cv::Range(0, static_cast<int>(srcImages.size())), [&](const cv::Range& r) {
            // Padding moves the frame edges away from the picture before the pyramids smooth
            // across them. BORDER_ISOLATED matters for frames that are views into larger images:
            // without it OpenCV takes the surrounding pixels instead of the constant.
            for (int i = r.start; i < r.end; ++i)
                cv::copyMakeBorder(srcImages[i], padded[i], m_border, m_border, m_border, m_border,
                    cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, cv::Scalar::all(m_means[i]));
        });
        cv::Mat fused;
        mertensProcess_CPU_faster(padded, fused);
        // The copy frees the padded image and makes the storage continuous, which the fast 8-bit
        // tone curve requires.
        m_fusedImage
            = fused(cv::Rect(m_border, m_border, fused.cols - 2 * m_border, fused.rows - 2 * m_border)).clone();
        cv::Mat grey;
        cv::cvtColor(m_fusedImage, grey, cv::COLOR_BGR2GRAY);
        const float range[] = { m_histRange[0], m_histRange[1] };
        const float* ranges[] = { range };
        // Pixels outside the mask or the histogram range are not counted, so the shares used later
        // refer to the counted pixels.
        cv::calcHist(&grey, 1, m_histChannels.data(), mask, m_hist, 1, m_histSize.data(), ranges, true, false);
        return toneMapping(dst);
    } catch (const cv::Exception& e) {
        logE(kModule, "process_CPU_faster", __LINE__, "[HdrHandle::process] %s\n", e.what());
        return -1;
    }
}

int HdrHandle::process_CPU(
    const std::vector<cv::Mat>& srcImages, velmor::opencv::Rig& rig, cv::Mat& dst, InputType inputType)
{
    if (static_cast<int>(srcImages.size()) != m_imageNum) {
        logE(
            kModule, "process_CPU", __LINE__, "[HdrHandle::process] number of source images must be %d.\n", m_imageNum);
        return 1;
    }
    if (inputType != EM_INPUT_GAMMA && inputType != EM_INPUT_LINEAR) {
        logE(kModule, "process_CPU", __LINE__, "[ERROR]This InputType\xef\xbc\x88%d\xef\xbc\x89 is not supported!\n",
            static_cast<int>(inputType));
        return -1;
    }
    if (srcImages.empty() || !checkBracket(srcImages, "process_CPU", __LINE__))
        return -1;
    if (!hasSquareLenses(srcImages[0])) {
        logE(kModule, "process_CPU", __LINE__, "[HdrHandle::process] frames of %dx%d do not hold two square lenses\n",
            srcImages[0].cols, srcImages[0].rows);
        return -1;
    }
    if (rig.cams.size() < 2 || rig.cams[0].width <= 0 || rig.cams[0].height <= 0) {
        logE(kModule, "process_CPU", __LINE__, "[HdrHandle::process] the rig needs two cameras with a frame size\n");
        return -1;
    }
    try {
        m_width = srcImages[0].cols;
        m_height = srcImages[0].rows;
        m_border = borderFor(m_width, m_height, m_borderRatio);
        logI(kModule, "process_CPU", __LINE__, "[HdrHandle::process] extended size is %d.\n", m_border);
        m_inputType = inputType;
        // Fill values for the dark, middle and bright exposure in the units of the input. Further
        // exposures use the last entry: with five frames, numbers 2, 3 and 4 are all filled with
        // 255 or 65535.
        if (inputType == EM_INPUT_GAMMA)
            m_maskValues = { 0.0f, 128.0f, 255.0f };
        else
            m_maskValues = { 0.0f, 32767.0f, 65535.0f };

        // The rig is a reference here, unlike in splitImages, so the caller's cameras stay scaled
        // to the frame size.
        CameraFactory::scaleRigBySize(rig, m_width, m_height, false);
        const opencv::Camera& cam0 = rig.cams[0];
        const opencv::Camera& cam1 = rig.cams[1];
        const bool stacked = m_height > m_width;
        // Moves the second centre into the coordinates of its own lens, as the masks expect.
        double cx1 = cam1.cx, cy1 = cam1.cy;
        if (stacked)
            cy1 -= m_height / 2;
        else
            cx1 -= m_width / 2;
        m_circle0 = { { static_cast<float>(cam0.cx), static_cast<float>(cam0.cy),
            CameraFactory::getRadiusForFOV(cam0, static_cast<float>(cam0.fov * 0.5)) } };
        m_circle1 = { { static_cast<float>(cx1), static_cast<float>(cy1),
            CameraFactory::getRadiusForFOV(cam1, static_cast<float>(cam1.fov * 0.5)) } };

        const int s = std::min(m_width, m_height);
        const cv::Mat inside = lensDiscs(s, &m_circle0, &m_circle1, stacked, 1.0);
        const cv::Mat outside = inside == 0;
        const int n = static_cast<int>(srcImages.size());
        std::vector<cv::Mat> frames(n);
        for (int i = 0; i < n; ++i) {
            // Cloned because the fill would otherwise change the caller's frames.
            frames[i] = srcImages[i].clone();
            frames[i].setTo(cv::Scalar::all(m_maskValues[std::min<size_t>(i, m_maskValues.size() - 1)]), outside);
        }
        // Pads, fuses and returns a view of the picture without its border. The view keeps the
        // larger buffer alive through reference counting, so it remains valid after the lambda
        // ends.
        auto fuseCropped = [&](const std::vector<cv::Mat>& in) {
            std::vector<cv::Mat> padded(in.size());
            for (size_t i = 0; i < in.size(); ++i)
                cv::copyMakeBorder(in[i], padded[i], m_border, m_border, m_border, m_border,
                    cv::BORDER_CONSTANT | cv::BORDER_ISOLATED,
                    cv::Scalar::all(m_maskValues[std::min<size_t>(i, m_maskValues.size() - 1)]));
            cv::Mat fused;
            mertensProcess_CPU(padded, fused);
            return cv::Mat(fused(cv::Rect(m_border, m_border, fused.cols - 2 * m_border, fused.rows - 2 * m_border)));
        };
        cv::Mat fused;
        // Fusing the lenses one by one puts a border between them, so the coarse pyramid levels
        // cannot carry light from one lens into the other. The halves are views into the full
        // frame, which makes BORDER_ISOLATED essential in the padding. m_border fits both cases
        // because the shorter side of the frame equals the side of a lens.
        if (m_perLensBorder) {
            const bool columns = m_width >= m_height;
            std::vector<cv::Mat> half0, half1;
            for (const cv::Mat& f : frames) {
                half0.push_back(columns ? f.colRange(0, m_width / 2) : f.rowRange(0, m_height / 2));
                half1.push_back(columns ? f.colRange(m_width / 2, m_width) : f.rowRange(m_height / 2, m_height));
            }
            const cv::Mat a = fuseCropped(half0), b = fuseCropped(half1);
            if (columns)
                cv::hconcat(a, b, fused);
            else
                cv::vconcat(a, b, fused);
        } else {
            fused = fuseCropped(frames).clone();
        }
        m_fusedImage = fused;

        cv::Mat grey;
        cv::cvtColor(m_fusedImage, grey, cv::COLOR_BGR2GRAY);
        // Counts the discs at 95 percent of their radius, leaving out the rim next to the fill.
        const cv::Mat histMask = lensDiscs(s, &m_circle0, &m_circle1, stacked, 0.95);
        const int channelsList[] = { 0 };
        const int histSize[] = { 30 };
        const float range[] = { -1.0f, 2.0f };
        const float* ranges[] = { range };
        cv::calcHist(&grey, 1, channelsList, histMask, m_hist, 1, histSize, ranges, true, false);
        // The same steps as toneMapping, with the fixed histogram above.
        const std::vector<int> keepSize = m_histSize;
        const std::vector<float> keepRange = m_histRange;
        const float keepWidth = m_histBinWidth;
        m_histSize = { 30 };
        m_histRange = { -1.0f, 2.0f };
        m_histBinWidth = 0.1f;
        cv::Mat out;
        tonemapFused(m_fusedImage, false, out);
        m_histSize = keepSize;
        m_histRange = keepRange;
        m_histBinWidth = keepWidth;
        if (m_inputType == EM_INPUT_GAMMA)
            out.convertTo(dst, CV_8U, 255.0);
        else {
            // Undoes the 1 / gamma of the fusion. It follows the normalisation, so the peak of 1
            // stays 1 and maps to 65535.
            cv::pow(out, m_gamma, out);
            out.convertTo(dst, CV_16U, 65535.0);
        }
    } catch (const cv::Exception& e) {
        logE(kModule, "process_CPU", __LINE__, "[HdrHandle::process] %s\n", e.what());
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Tone mapping

bool HdrHandle::histogramPoints(const cv::Mat& hist, float& low, float& high)
{
    const std::vector<float> h = bins(hist);
    // Takes the smaller of the two counts so that neither a short histogram nor a changed
    // m_histSize leads to a read past the end.
    const int count = std::min<int>(static_cast<int>(h.size()), m_histSize.empty() ? 0 : m_histSize[0]);
    m_histTotal = 0.0f;
    float weighted = 0.0f;
    for (int i = 0; i < count; ++i) {
        m_histTotal += h[i];
        // Sums the bin centres weighted by their counts. With a range from -1 and bins of 0.1, bin
        // 0 stands for -0.95 and bin 15 for 0.55.
        weighted += (m_histRange[0] + m_histBinWidth / 2 + i * m_histBinWidth) * h[i];
    }
    low = 0.0f;
    high = 0.0f;
    // An empty histogram (no pixel in the mask and the range) has no level and no points.
    if (!(m_histTotal > 0.0f)) {
        m_meanLevel = 0.0f;
        return false;
    }
    // Kept as a member because the callers derive the reference of the tone curve from it after
    // this method returns.
    m_meanLevel = weighted / m_histTotal;
    // Each point is the outer edge of the first bin that is full enough, so that bin is kept
    // whole. In the same example bin 9 gives low = -0.1, and bin 19 gives high = -1 + 20 * 0.1 =
    // 1. If no bin passes its threshold, that point stays 0.
    for (int i = 0; i < count; ++i)
        if (h[i] / m_histTotal > m_histLowThresh) {
            low = m_histRange[0] + i * m_histBinWidth;
            break;
        }
    for (int k = count - 1; k >= 0; --k)
        if (h[k] / m_histTotal > m_histHighThresh) {
            high = m_histRange[0] + (k + 1) * m_histBinWidth;
            break;
        }
    return true;
}

bool HdrHandle::tonemapFused(cv::Mat& fused, bool parallelCurve, cv::Mat& out, cv::Mat* eightBit)
{
    float low = 0.0f, high = 0.0f;
    histogramPoints(m_hist, low, high);
    // Changes the fused image in place: afterwards the black point is 0 and no sample is negative,
    // which the curve requires. Both branches compute the same formula, one in parallel by rows
    // and one with OpenCV calls.
    if (m_useHistClip) {
        double minV = 0, maxV = 0;
        cv::minMaxLoc(fused.reshape(1), &minV, &maxV);
        low = std::max(low, static_cast<float>(maxV - minV) * -0.05f);
        if (parallelCurve)
            clipAndShift(fused, low, high);
        else {
            cv::max(fused, low, fused);
            cv::min(fused, high, fused);
            cv::subtract(fused, cv::Scalar::all(low), fused);
            cv::max(fused, 0.0, fused);
        }
    } else {
        cv::max(fused, 0.0, fused);
    }
    float ref = m_meanLevel / m_toneB;
    if (!(ref > kMinReference) || !std::isfinite(ref))
        ref = kMinReference;
    // Returning true means that the 8-bit picture is finished and out was not filled. If the
    // shortcut declines, eightBit is untouched and the code below computes the curve for each
    // sample.
    if (eightBit && parallelCurve && fused.type() == CV_32FC3 && toneCurveToEightBit(fused, m_toneA, ref, *eightBit))
        return true;
    TonemapHandle curve;
    if (parallelCurve)
        curve.process_CPU_faster(fused, out, m_toneA, ref);
    else
        curve.process_CPU(fused, out, m_toneA, ref);
    double maxOut = 0;
    // minMaxLoc needs a single channel, so the image is viewed as one; the peak is the largest
    // value over the three channels. Dividing by a common peak keeps the ratios between them.
    cv::minMaxLoc(out.reshape(1), nullptr, &maxOut);
    // Nothing above the black point: a black picture, not a division by zero.
    if (maxOut > kMinPeak && std::isfinite(maxOut))
        out /= maxOut;
    return false;
}

int HdrHandle::toneMapping(cv::Mat& dst)
{
    // Works on the image and histogram left by the last fusion. It clips and shifts m_fusedImage
    // in place, so a second call would start from the altered image.
    if (m_fusedImage.empty() || m_fusedImage.depth() != CV_32F) {
        logE(kModule, "toneMapping", __LINE__, "no fused image to tone-map\n");
        return -1;
    }
    cv::Mat out;
    // The 8-bit target is offered for gamma input alone, since linear output needs the float
    // values for the power below.
    if (tonemapFused(m_fusedImage, true, out, m_inputType == EM_INPUT_GAMMA ? &dst : nullptr))
        return 0;
    if (m_inputType == EM_INPUT_GAMMA)
        out.convertTo(dst, CV_8U, 255.0);
    else if (m_inputType == EM_INPUT_LINEAR) {
        cv::pow(out, m_gamma, out);
        out.convertTo(dst, CV_16U, 65535.0);
    } else
        logE(kModule, "toneMapping", __LINE__, "Undefine Data Type!!\n");
    return 0;
}

cv::Mat HdrHandle::tonemap_CPU(
    cv::Mat src, int lensLayout, int histSize, float rangeLow, float rangeHigh, float refDivisor)
{
    // Taking the matrix by value copies its header, not its pixels, so the clipping further down
    // writes into the caller's image.
    if (src.empty() || src.type() != CV_32FC3) {
        logE(kModule, "tonemap_CPU", __LINE__, "an image of type %d cannot be tone-mapped; three float channels\n",
            src.type());
        return cv::Mat();
    }
    // Layout 0 is one square lens, 1 is two side by side, and other values mean two stacked. The
    // mask below has exactly these shapes, which is why a picture of another shape is refused.
    const bool shapeFits = lensLayout == 0 ? src.rows == src.cols
        : lensLayout == 1                  ? src.cols == 2 * src.rows
                                           : src.rows == 2 * src.cols;
    if (!shapeFits || histSize <= 0 || !(rangeHigh > rangeLow)) {
        logE(kModule, "tonemap_CPU", __LINE__, "image of %dx%d for lens layout %d, %d bins over [%g, %g): refused\n",
            src.cols, src.rows, lensLayout, histSize, rangeLow, rangeHigh);
        return cv::Mat();
    }
    try {
        cv::Mat grey;
        cv::cvtColor(src, grey, cv::COLOR_BGR2GRAY);
        const int s = std::min(src.rows, src.cols);
        const int r = s / 2;
        // The largest circle that fits the lens square, used for both lenses. With a side of 1000,
        // centre and radius are 500.
        const std::array<float, 3> disc { { static_cast<float>(r), static_cast<float>(r), static_cast<float>(r) } };
        const cv::Mat mask = lensDiscs(s, &disc, lensLayout == 0 ? nullptr : &disc, lensLayout != 1, 1.0);
        cv::Mat hist;
        const int channels[] = { 0 };
        const float range[] = { rangeLow, rangeHigh };
        const float* ranges[] = { range };
        cv::calcHist(&grey, 1, channels, mask, hist, 1, &histSize, ranges, true, false);
        const std::vector<float> h = bins(hist);
        float total = 0.0f;
        for (float v : h)
            total += v;
        const float binWidth = (rangeHigh - rangeLow) / static_cast<float>(histSize);
        float p80 = 0.0f, low = 0.0f, high = 0.0f;
        // The first bin, walking from the bottom (or the top), where the
        // cumulative share exceeds `share`; -1 when none does.
        auto firstCumulative = [&](float share, bool fromTop) {
            // Adds up shares from one end, unlike histogramPoints, which looks at bins singly.
            // With shares of 0.5, 0.2, 0.2 and 0.1 from the bottom, the sum passes 0.8 at bin 2.
            float cumulative = 0.0f;
            for (int j = 0; j < histSize; ++j) {
                const int i = fromTop ? histSize - 1 - j : j;
                cumulative += h[i];
                if (cumulative / total > share)
                    return i;
            }
            return -1;
        };
        // Without counted pixels the shares would divide by 0, so the points then stay 0.
        if (total > 0.0f) {
            const int i80 = firstCumulative(0.8f, false), iLow = firstCumulative(0.005f, false),
                      iHigh = firstCumulative(0.001f, true);
            // p80 and low take the lower edge of their bin, high the upper one. With 10 bins over
            // 0 to 1, bin 7 gives p80 = 0.7 and bin 8 gives high = 0.9.
            p80 = i80 < 0 ? 0.0f : rangeLow + i80 * binWidth;
            low = iLow < 0 ? 0.0f : rangeLow + iLow * binWidth;
            high = iHigh < 0 ? 0.0f : rangeLow + (iHigh + 1) * binWidth;
        }
        double minV = 0, maxV = 0;
        cv::minMaxLoc(src.reshape(1), &minV, &maxV);
        // Limits how far below 0 the black point may go to 5 percent of the value range, as in
        // tonemapFused.
        low = std::max(low, static_cast<float>(maxV - minV) * -0.05f);
        clipAndShift(src, low, high);
        // The reference comes from the 80 percent point here instead of the mean. If it is
        // unusable, a bin width takes its place: 100 bins over 0 to 1 with a divisor of 2 give
        // 0.01 / 2 = 0.005.
        float ref = refDivisor != 0.0f ? p80 / refDivisor : 0.0f;
        // A reference at or below 0 (a black or mostly negative picture) falls
        // back to the finest level the histogram resolves.
        if (!(ref > 0.0f) || !std::isfinite(ref))
            ref = std::max(kMinReference, std::fabs(refDivisor) > 0.0f ? binWidth / std::fabs(refDivisor) : binWidth);
        cv::Mat out;
        TonemapHandle curve;
        curve.process_CPU_faster(src, out, m_toneA, ref);
        double maxOut = 0;
        cv::minMaxLoc(out.reshape(1), nullptr, &maxOut);
        if (maxOut > kMinPeak && std::isfinite(maxOut))
            out /= maxOut;
        return out;
    } catch (const cv::Exception& e) {
        logE(kModule, "tonemap_CPU", __LINE__, "%s\n", e.what());
        return cv::Mat();
    }
}

// ---------------------------------------------------------------------------

int TonemapHandle::process_CPU_faster(const cv::Mat& src, cv::Mat& dst, float exponent, float refLevel)
{
    if (src.empty() || (src.depth() != CV_32F && src.depth() != CV_64F)) {
        logE(kModule, "process_CPU_faster", __LINE__,
            "[TonemapHandle::process] only floating-point matrix is supported.\n");
        return -1;
    }
    // Shares the pixels of float input. Double input is converted to a float copy, so its result
    // has float precision even though it is returned as double.
    cv::Mat in = src;
    if (src.depth() == CV_64F)
        src.convertTo(in, CV_MAKETYPE(CV_32F, src.channels()));
    // Writing to a new matrix keeps src intact and lets dst be the same object as src.
    cv::Mat out(in.size(), in.type());
    const int perRow = in.cols * in.channels();
    const double invExponent = 1.0 / exponent;
    cv::parallel_for_(cv::Range(0, in.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const float* p = in.ptr<float>(y);
            float* o = out.ptr<float>(y);
            for (int x = 0; x < perRow; ++x)
                o[x] = toneCurve(p[x], exponent, invExponent, refLevel);
        }
    });
    if (src.depth() == CV_64F)
        out.convertTo(dst, src.type());
    else
        dst = out;
    return 0;
}

int TonemapHandle::process_CPU(const cv::Mat& src, cv::Mat& dst, float exponent, float refLevel)
{
    if (src.empty() || (src.depth() != CV_32F && src.depth() != CV_64F)) {
        logE(kModule, "process_CPU", __LINE__, "[TonemapHandle::process] only floating-point matrix is supported.\n");
        return 1;
    }
    // The curve in whole-matrix steps and in the depth of the source: power, division by the
    // negative reference, exponential, difference from 1, root. The temporary holds the steps in
    // between, so dst may be src. Samples must be 0 or above, as in toneCurve.
    cv::Mat t;
    cv::pow(src, exponent, t);
    t = t / (-refLevel);
    cv::exp(t, t);
    cv::subtract(cv::Scalar::all(1.0), t, t);
    cv::pow(t, 1.0 / exponent, dst);
    return 0;
}

} // namespace velmor
