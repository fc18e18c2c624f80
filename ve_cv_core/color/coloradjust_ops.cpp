// The grading grid's colour-space converters and its tone and colour
// operators. Every pass runs over whole rows of the planar working grid.
#include <algorithm>
#include <cmath>

#include "ve_cv_core/color/coloradjust.h"

namespace velmor {

namespace {

using Matrix3 = float[3][3];

// In the YUV and YIQ matrices the first row sums to 1 and the chroma rows sum to 0 up to rounding,
// so a grey node keeps its level as Y and gets no chroma.
const Matrix3 kRgb2Yuv
    = { { 0.299f, 0.587f, 0.114f }, { -0.14713f, -0.28886f, 0.436f }, { 0.615f, -0.51499f, -0.10001f } };
const Matrix3 kYuv2Rgb = { { 1.0f, 0.0f, 1.13983f }, { 1.0f, -0.39465f, -0.5806f }, { 1.0f, 2.03211f, 0.0f } };
const Matrix3 kRgb2Yiq = { { 0.299f, 0.587f, 0.114f }, { 0.596f, -0.274f, -0.322f }, { 0.211f, -0.523f, 0.312f } };
const Matrix3 kYiq2Rgb = { { 1.0f, 0.956f, 0.621f }, { 1.0f, -0.272f, -0.647f }, { 1.0f, -1.106f, 1.703f } };
const Matrix3 kRgb2Xyz
    = { { 0.4124f, 0.3576f, 0.1805f }, { 0.2126f, 0.7152f, 0.0722f }, { 0.0193f, 0.1192f, 0.9505f } };
const Matrix3 kXyz2Rgb
    = { { 3.2406f, -1.5372f, -0.4986f }, { -0.9689f, 1.8758f, 0.0415f }, { 0.0557f, -0.2040f, 1.0570f } };

// The white point equals the first and third row sums of kRgb2Xyz (0.4124 + 0.3576 + 0.1805 =
// 0.9505), and the middle row sums to 1. RGB white therefore lands on a = b = 0 in Lab; change the
// matrix and these values together.
constexpr float kWhiteX = 0.9505f;
constexpr float kWhiteZ = 1.089f;
constexpr float kHueEpsilon = 0.00001f;

// Calls f(row0, row1, row2) with the three components of every node.
template <typename F> void forEachNode(ColorAdjust::Grid& grid, F&& f)
{
    float* r0 = grid.row(0);
    float* r1 = grid.row(1);
    float* r2 = grid.row(2);
    for (int n = 0; n < grid.nodes; ++n)
        f(r0[n], r1[n], r2[n]);
}

// All three inputs of a node are read before any output is written.
void multiply(ColorAdjust::Grid& grid, const Matrix3& m)
{
    forEachNode(grid, [&m](float& x, float& y, float& z) {
        const float a = x, b = y, c = z;
        x = m[0][0] * a + m[0][1] * b + m[0][2] * c;
        y = m[1][0] * a + m[1][1] * b + m[1][2] * c;
        z = m[2][0] * a + m[2][1] * b + m[2][2] * c;
    });
}

void raiseNegatives(ColorAdjust::Grid& grid)
{
    // The argument order matters: with 0 first, std::max also returns 0 for a NaN. There is no
    // upper limit, so values above 1 stay.
    for (float& v : grid.data)
        v = std::max(0.0f, v);
}

float clampParam(float p)
{
    return std::isnan(p) ? 0.0f : std::min(100.0f, std::max(-100.0f, p));
}

// Hue counts in sixths of the circle from 0 to 6, and the largest component picks the formula,
// ties going to red, then green. For (1, 0, 0.5) the red case gives -0.5, which wraps to 5.5.
float hueOf(float r, float g, float b, float mx, float d)
{
    if (!(d > kHueEpsilon))
        return 0.0f;
    float h;
    if (r >= mx)
        h = (g - b) / d;
    else if (g >= mx)
        h = (b - r) / d + 2.0f;
    else
        h = (r - g) / d + 4.0f;
    return h < 0.0f ? h + 6.0f : h;
}

// The sector of a hue: its integer part for 0 <= H < 6 (and -1 < H < 0 gives
// 0); every other value, NaN included, selects the last formula.
int sectorOf(float h, float& f)
{
    const float t = std::trunc(h);
    f = h - t;
    return t >= 0.0f && t <= 5.0f ? static_cast<int>(t) : 6;
}

// (hi, lo, chroma) of a sector -> RGB.
void sectorToRgb(int i, float f, float hi, float lo, float c, float& r, float& g, float& b)
{
    // Even sectors have a component that rises from lo to hi as f goes from 0 to 1, odd sectors
    // one that falls. H = 1.5 with hi = 1, lo = 0 and c = 1 gives (0.5, 1, 0). HSV and HSL share
    // this because the callers supply hi and lo.
    switch (i) {
    case 0:
        r = hi, g = hi - c * (1.0f - f), b = lo;
        break;
    case 1:
        r = hi - c * f, g = hi, b = lo;
        break;
    case 2:
        r = lo, g = hi, b = hi - c * (1.0f - f);
        break;
    case 3:
        r = lo, g = hi - c * f, b = hi;
        break;
    case 4:
        r = hi - c * (1.0f - f), g = lo, b = hi;
        break;
    default:
        r = hi, g = lo, b = hi - c * f;
        break;
    }
}

// A power curve above the threshold and a straight line below it. The line also takes negative
// inputs, for which std::pow with this exponent would return NaN.
float labF(float t)
{
    return t > 0.008856452f ? std::pow(t, 0.333f) : 7.787037f * t + 0.13793103f;
}

float labG(float t)
{
    return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841856f;
}

// Amount to add to a dark lightness. For s = 1 the exponent is 0.5, so l = 0.04 gives 0.2 - 0.08 =
// 0.12, and the term is 0 from l = 0.25 upwards. A smaller s shortens that range: s = 0.25 ends at
// 0.125.
float shadowTerm(float l, float s)
{
    if (s == 0.0f)
        return 0.0f;
    const float e = 1.0f / (1.0f + std::sqrt(std::fabs(s)));
    const float lc = std::max(0.0f, l);
    const float term = std::max(std::pow(lc, e) - 2.0f * lc, 0.0f);
    return s < 0.0f ? -term : term;
}

// The shadow term mirrored onto 1 - l. Raising uses the factor 1.8 and so reaches further down
// than lowering with 2: h = 1 acts above about l = 0.69, h = -1 above 0.75.
float highlightTerm(float l, float h)
{
    if (h == 0.0f)
        return 0.0f;
    // u may dip below 0 for a white node whose L* rounds above 100.
    const float u = std::max(0.0f, 1.0f - l);
    const float e = 1.0f / (1.0f + std::sqrt(std::fabs(h)));
    if (h > 0.0f)
        return std::min(std::max(std::pow(u, e) - 1.8f * u, 0.0f), 1.0f);
    return -std::min(std::max(std::pow(u, e) - 2.0f * u, 0.0f), 1.0f);
}

// Pivots on 0.5, which no setting moves. Negative c scales the distance from the pivot; positive c
// bends an S-curve that keeps 0 and 1 in place. c = 0.5 gives m = 5 and takes 0.75 to about 0.908;
// c = 0 changes nothing.
float contrastCurve(float l, float c)
{
    if (c < 0.0f)
        return (l - 0.5f) * (1.0f + c) + 0.5f;
    const float t = (l - 0.5f) * 2.0f;
    const float m = 20.0f * c * c;
    const float tp = t * std::sqrt(1.0f + m) / std::sqrt(1.0f + m * t * t);
    return tp / 2.0f + 0.5f;
}

float curveLookup(const float* table, float x)
{
    // Clamping before floor and ceil keeps both indices within 0..255. At 100.25 the result is
    // 0.75 of entry 100 plus 0.25 of entry 101.
    x = std::isnan(x) ? 0.0f : std::min(255.0f, std::max(0.0f, x));
    const float lo = std::floor(x);
    const float hi = std::ceil(x);
    const float f = x - lo;
    return (1.0f - f) * table[static_cast<int>(lo)] + f * table[static_cast<int>(hi)];
}

// Rewrites the lightness row (L* of Lab, or Y of YUV) through f, which works
// on 0..1 lightness (L* / 100) or on Y; results below 0 become 0. `into`
// converts from RGB first, `back` converts back and raises negatives to 0.
template <typename F> void onLightness(ColorAdjust& ca, bool lab, bool into, bool back, F&& f)
{
    // Skipping a conversion lets a caller chain operators: the first call enters the space, the
    // last one leaves it. With `into` false the grid must already be in that space. With `back`
    // false it stays there with signed chroma rows, so negatives are raised only after converting
    // back.
    if (into) {
        if (lab)
            ca.cvtColorRGB2Lab();
        else
            ca.cvtColorRGB2YUV();
    }
    const float in = lab ? 0.01f : 1.0f;
    const float out = lab ? 100.0f : 1.0f;
    float* row = ca.working_grid.row(0);
    for (int n = 0; n < ca.working_grid.nodes; ++n) {
        const float v = f(in * row[n]);
        row[n] = v >= 0.0f ? out * v : 0.0f;
    }
    if (back) {
        if (lab)
            ca.cvtColorLab2RGB();
        else
            ca.cvtColorYUV2RGB();
        raiseNegatives(ca.working_grid);
    }
}

} // namespace

// ---- converters ------------------------------------------------------------

void ColorAdjust::cvtColorRGB2HSV()
{
    forEachNode(working_grid, [&](float& x, float& y, float& z) {
        const float r = x, g = y, b = z;
        const float v = std::max(r, std::max(g, b));
        const float d = v - std::min(r, std::min(g, b));
        x = hueOf(r, g, b, v, d);
        // With components at or above 0, a spread above the epsilon means that v is above 0 too,
        // so the division is defined.
        y = d > kHueEpsilon ? d / v : 0.0f;
        z = v;
    });
}

void ColorAdjust::cvtColorHSV2RGB()
{
    forEachNode(working_grid, [&](float& x, float& y, float& z) {
        const float h = x, s = y, v = z;
        const float c = s * v;
        float f;
        const int i = sectorOf(h, f);
        sectorToRgb(i, f, v, v - c, c, x, y, z);
    });
}

void ColorAdjust::cvtColorRGB2HSL()
{
    forEachNode(working_grid, [&](float& x, float& y, float& z) {
        const float r = x, g = y, b = z;
        const float mx = std::max(r, std::max(g, b));
        const float mn = std::min(r, std::min(g, b));
        const float d = mx - mn;
        const float l = (mx + mn) / 2.0f;
        x = hueOf(r, g, b, mx, d);
        // The divisor goes to 0 at l = 0 and l = 1, so nodes near those ends, and over-range ones
        // with l above 1, get saturation 0.
        y = l > 0.00001f && l < 0.99999f ? d / (1.0f - std::fabs(2.0f * l - 1.0f)) : 0.0f;
        z = l;
    });
}

void ColorAdjust::cvtColorHSL2RGB()
{
    forEachNode(working_grid, [&](float& x, float& y, float& z) {
        const float h = x, s = y, l = z;
        const float c = (1.0f - std::fabs(2.0f * l - 1.0f)) * s;
        const float mx = l + c / 2.0f;
        float f;
        const int i = sectorOf(h, f);
        sectorToRgb(i, f, mx, mx - c, c, x, y, z);
    });
}

void ColorAdjust::cvtColorRGB2XYZ()
{
    for (float& c : working_grid.data)
        c = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    multiply(working_grid, kRgb2Xyz);
}

void ColorAdjust::cvtColorXYZ2RGB()
{
    multiply(working_grid, kXyz2Rgb);
    // Out-of-gamut colours give negative channels here; they take the linear branch, so std::pow
    // sees no negative base.
    for (float& c : working_grid.data)
        c = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 0.41667f) - 0.055f;
}

void ColorAdjust::cvtColorXYZ2Lab()
{
    forEachNode(working_grid, [&](float& x, float& y, float& z) {
        const float fx = labF(x / kWhiteX), fy = labF(y), fz = labF(z / kWhiteZ);
        x = std::max(0.0f, 116.0f * fy - 16.0f);
        y = 500.0f * (fx - fy);
        z = 200.0f * (fy - fz);
    });
}

void ColorAdjust::cvtColorLab2XYZ()
{
    forEachNode(working_grid, [&](float& x, float& y, float& z) {
        const float fy = (x + 16.0f) / 116.0f;
        const float fx = fy + y / 500.0f;
        const float fz = fy - z / 200.0f;
        x = labG(fx) * kWhiteX;
        y = labG(fy);
        z = labG(fz) * kWhiteZ;
    });
}

void ColorAdjust::cvtColorRGB2Lab()
{
    cvtColorRGB2XYZ();
    cvtColorXYZ2Lab();
}

void ColorAdjust::cvtColorLab2RGB()
{
    cvtColorLab2XYZ();
    cvtColorXYZ2RGB();
}

void ColorAdjust::cvtColorRGB2YUV()
{
    multiply(working_grid, kRgb2Yuv);
}

void ColorAdjust::cvtColorYUV2RGB()
{
    multiply(working_grid, kYuv2Rgb);
}

void ColorAdjust::cvtColorRGB2YIQ()
{
    multiply(working_grid, kRgb2Yiq);
}

void ColorAdjust::cvtColorYIQ2RGB()
{
    multiply(working_grid, kYiq2Rgb);
}

// ---- tone operators ----------------------------------------------------------

void ColorAdjust::adjustBlacksWhites()
{
    const float W = param(7) / 100.0f;
    const float B = param(8) / 100.0f;
    // Over the slider range w runs from -0.5 to 1 and b from -1 to 0.5. Blacks at -100 gives
    // exponent 2 and takes 0.5 to 0.25; whites at +100 takes 0.5 to 1 - 0.25 = 0.75.
    const float w = W >= 0.0f ? W : W / 2.0f;
    const float b = B > 0.0f ? B / 2.0f : B;
    const float blackExp = std::pow(2.0f, -b);
    const float whiteExp = std::pow(2.0f, w);
    auto blacks = [blackExp](float x) { return std::pow(std::max(0.0f, x), blackExp); };
    auto whites = [whiteExp](float x) { return 1.0f - std::pow(std::max(0.0f, 1.0f - x), whiteExp); };
    for (float& x : working_grid.data) {
        // With both sliders at 0 this case runs with exponent 1 and changes nothing. With both
        // set, the order of the two curves matters, so the mean of both orders is taken.
        if (w == 0.0f)
            x = blacks(x);
        else if (b == 0.0f)
            x = whites(x);
        else
            x = (whites(blacks(x)) + blacks(whites(x))) / 2.0f;
    }
    raiseNegatives(working_grid);
}

void ColorAdjust::adjustShadowsHighlightsLab(bool toLab, bool toRGB)
{
    const float s = param(6) / 100.0f;
    const float h = param(5) / 100.0f;
    onLightness(*this, true, toLab, toRGB, [s, h](float l) { return l + shadowTerm(l, s) + highlightTerm(l, h); });
}

void ColorAdjust::adjustContrastLab(bool toLab, bool toRGB)
{
    const float c = param(2) / 200.0f;
    onLightness(*this, true, toLab, toRGB, [c](float l) { return contrastCurve(l, c); });
}

void ColorAdjust::adjustExposureHSV()
{
    // The full slider is 5 stops, and 0.45 carries the factor over to gamma-encoded values: slider
    // 20 is one stop and scales V by 2^0.45, about 1.37.
    const float ev = param(1) / 100.0f * 5.0f;
    const float g = std::pow(std::pow(2.0f, ev), 0.45f);
    cvtColorRGB2HSV();
    float* S = working_grid.row(1);
    float* V = working_grid.row(2);
    for (int n = 0; n < working_grid.nodes; ++n)
        V[n] *= g;
    if (ev >= 0.0f)
        for (int n = 0; n < working_grid.nodes; ++n) {
            // Brightness pushed past 1 costs saturation: V = 1.25 halves S, and V of 2 or more
            // makes the node grey.
            const float x = std::max(V[n] - 1.0f, 0.0f);
            S[n] = std::max(0.0f, S[n] * (1.0f - std::sqrt(x)));
            V[n] = std::max(0.0f, V[n]);
        }
    cvtColorHSV2RGB();
    raiseNegatives(working_grid);
}

void ColorAdjust::adjustExposure()
{
    const float ev = param(1) / 100.0f * 5.0f;
    const float g = std::pow(std::pow(2.0f, ev), 0.45f);
    // Raising works on the distance from white, so 1 stays at 1 and one stop takes 0.5 to about
    // 0.61. Lowering is a plain factor.
    for (float& x : working_grid.data)
        x = ev < 0.0f ? x * g : 1.0f - std::pow(std::max(0.0f, 1.0f - x), g);
    raiseNegatives(working_grid);
}

void ColorAdjust::adjustContrast()
{
    const float c = param(2) / 200.0f;
    for (float& x : working_grid.data)
        x = contrastCurve(x, c);
    raiseNegatives(working_grid);
}

void ColorAdjust::adjustContrastYUV(bool toYUV, bool toRGB)
{
    const float c = param(2) / 200.0f;
    onLightness(*this, false, toYUV, toRGB, [c](float y) { return contrastCurve(y, c); });
}

void ColorAdjust::adjustShadowsHighlightsYUV(bool toYUV, bool toRGB)
{
    const float s = param(6) / 100.0f;
    const float h = param(5) / 100.0f;
    onLightness(*this, false, toYUV, toRGB, [s, h](float y) { return y + shadowTerm(y, s) + highlightTerm(y, h); });
}

void ColorAdjust::adjustShadowsHighlights()
{
    const float s = param(6) / 100.0f;
    const float h = param(5) / 100.0f;
    forEachNode(working_grid, [s, h](float& r, float& g, float& b) {
        const float luma = 0.3f * r + 0.3f * g + 0.3f * b + 0.00001f;
        const float t = std::max(luma + shadowTerm(luma, s) + highlightTerm(luma, h), 0.0f);
        const float ratio = luma != 0.0f ? t / luma : 0.0f;
        r *= ratio;
        g *= ratio;
        b *= ratio;
    });
    raiseNegatives(working_grid);
}

// ---- colour operators --------------------------------------------------------

void ColorAdjust::adjustTemperature()
{
    const float t = param(3);
    static const float filter[3] = { 0.93f, 0.54f, 0.0f };
    // Blends each channel with its overlay by a fixed warm colour. At +100 k is 0.4 and 0.5 grey
    // becomes about (0.67, 0.52, 0.30). A negative k extrapolates away from the overlay and so
    // cools: blue 0.5 rises to 0.9 at -100. The overlay maps 0 to 0 and 1 to 1, so black and white
    // do not shift.
    const float k = t >= 0.0f ? t / 100.0f * 0.4f : t / 100.0f * 0.8f;
    for (int ch = 0; ch < 3; ++ch) {
        const float c = filter[ch];
        float* row = working_grid.row(ch);
        for (int n = 0; n < working_grid.nodes; ++n) {
            const float v = row[n];
            const float overlay = v >= 0.5f ? 1.0f - 2.0f * (1.0f - v) * (1.0f - c) : 2.0f * v * c;
            row[n] = k * overlay + (1.0f - k) * v;
        }
    }
    raiseNegatives(working_grid);
}

void ColorAdjust::adjustTint()
{
    const float t = param(4);
    // Only the Q row moves, so Y is kept. By the last column of kYiq2Rgb a positive step raises
    // red and blue and lowers green; slider 100 adds about 0.105.
    const float s = t / 50.0f * 0.5226f * 0.1f;
    cvtColorRGB2YIQ();
    for (float *q = working_grid.row(2), *end = q + working_grid.nodes; q < end; ++q)
        *q = std::min(0.5226f, std::max(-0.5226f, *q + s));
    cvtColorYIQ2RGB();
    raiseNegatives(working_grid);
}

void ColorAdjust::adjustVibrance()
{
    const float s = param(10) / 100.0f * 3.0f;
    forEachNode(working_grid, [&](float& x, float& y, float& z) {
        const float mx = std::max(x, std::max(y, z));
        const float avg = (x + y + z) / 3.0f;
        // For a positive slider w is 0 or negative, so the blend pushes the smaller components
        // away from the largest, which stays put. At +100, (0.6, 0.5, 0.4) gives w = -0.3 and
        // becomes (0.6, 0.47, 0.34).
        const float w = (avg - mx) * s;
        x = w * mx + (1.0f - w) * x;
        y = w * mx + (1.0f - w) * y;
        z = w * mx + (1.0f - w) * z;
    });
    raiseNegatives(working_grid);
}

void ColorAdjust::adjustSaturation()
{
    const float p = params.size() > 11 ? params[11] : 0.0f;
    // k = 1 is neutral, 0 gives grey and 2 doubles the distance from luma. NaN fails both
    // comparisons and clampParam turns it into 0, so it is neutral, as is a parameter vector that
    // is too short.
    const float k = p > 100.0f ? 2.0f : (p < -100.0f ? 0.0f : clampParam(p) / 100.0f + 1.0f);
    forEachNode(working_grid, [k](float& r, float& g, float& b) {
        const float luma = 0.299f * r + 0.587f * g + 0.114f * b;
        r = k * r + (1.0f - k) * luma;
        g = k * g + (1.0f - k) * luma;
        b = k * b + (1.0f - k) * luma;
    });
    raiseNegatives(working_grid);
}

void ColorAdjust::adjustRGBCurve(int type)
{
    // `curve_enabled` is not consulted here: the caller decides which curves to run. The range
    // check guards the index into `curve_tables`.
    if (type < 0 || type > 3)
        return;
    const float* table = curve_tables[type];
    if (type < 3) {
        for (float *v = working_grid.row(type), *end = v + working_grid.nodes; v < end; ++v)
            *v = curveLookup(table, 255.0f * *v) / 255.0f;
        return;
    }
    forEachNode(working_grid, [table](float& r, float& g, float& b) {
        float luma = 255.0f * (0.299f * r + 0.587f * g + 0.114f * b);
        // Clamping luma itself, not only the lookup, caps the divisor too: a node with luma 300 is
        // scaled by entry 255 over 255, so a straight curve leaves it unchanged.
        luma = std::isnan(luma) ? 0.0f : std::min(255.0f, std::max(0.0f, luma));
        const float out = curveLookup(table, luma);
        if (luma < 1e-6f) {
            // A black node has no ratio to keep: it takes the curve's level as grey.
            r = g = b = out / 255.0f;
            return;
        }
        const float ratio = out / luma;
        r *= ratio;
        g *= ratio;
        b *= ratio;
    });
}

} // namespace velmor
