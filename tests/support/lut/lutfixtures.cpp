/*
 * Fills small colour tables from fixed formulas and interpolates in them on the CPU. Both lookups
 * share one helper that turns a colour value into two neighbouring entries and a weight, and both
 * expect the interleaved RGB order the table makers produce.
 */
#include "lut/lutfixtures.h"

#include <algorithm>
#include <cmath>

namespace vetest {

std::vector<float> makeTestTable3D(int n)
{
    std::vector<float> t;
    t.reserve(static_cast<size_t>(3) * n * n * n);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const float R = float(r) / (n - 1), G = float(g) / (n - 1), B = float(b) / (n - 1);
                t.push_back(std::clamp(0.8f * R * R + 0.15f * G + 0.05f * std::sin(3.0f * B), 0.0f, 1.0f));
                t.push_back(std::clamp(0.3f + 0.6f * G - 0.2f * R * B + 0.1f * R, 0.0f, 1.0f));
                // The clamp is needed: green 1 with red and blue 0 gives 1.1, which becomes 1.
                t.push_back(std::clamp(1.0f - 0.7f * B + 0.3f * R * G * B + 0.1f * std::sqrt(G), 0.0f, 1.0f));
            }
    return t;
}

std::vector<float> makeTestTable1D(int n)
{
    std::vector<float> t;
    t.reserve(static_cast<size_t>(3) * n);
    for (int i = 0; i < n; ++i) {
        const float x = float(i) / (n - 1);
        t.push_back(x * x);
        t.push_back(std::sqrt(x));
        t.push_back(1.0f - x);
    }
    return t;
}

namespace {
// At v = 1 and n = 33, x is 32, so both indices are 32 and f is 0, and nothing past the table is
// read. For v = 0.5 and n = 4, x is 1.5: entries 1 and 2, weight 0.5.
void position(float v, int n, int& i0, int& i1, float& f)
{
    const float x = std::clamp(v, 0.0f, 1.0f) * (n - 1);
    i0 = std::min(n - 1, static_cast<int>(std::floor(x)));
    i1 = std::min(n - 1, i0 + 1);
    f = x - i0;
}
} // namespace

void lookup3D(const std::vector<float>& table, int n, const float rgb[3], float out[3])
{
    int r0, r1, g0, g1, b0, b1;
    float fr, fg, fb;
    position(rgb[0], n, r0, r1, fr);
    position(rgb[1], n, g0, g1, fg);
    position(rgb[2], n, b0, b1, fb);
    auto at = [&](int r, int g, int b, int c) {
        // For n = 2, the entry r = 1, g = 0, b = 1 starts at 3 * (4 + 0 + 1) = 15.
        return table[3 * (static_cast<size_t>(b) * n * n + static_cast<size_t>(g) * n + r) + c];
    };
    for (int c = 0; c < 3; ++c) {
        // Red is blended first, then green, then blue. The digits in the names are the green and
        // blue neighbours.
        const float c00 = at(r0, g0, b0, c) * (1 - fr) + at(r1, g0, b0, c) * fr;
        const float c10 = at(r0, g1, b0, c) * (1 - fr) + at(r1, g1, b0, c) * fr;
        const float c01 = at(r0, g0, b1, c) * (1 - fr) + at(r1, g0, b1, c) * fr;
        const float c11 = at(r0, g1, b1, c) * (1 - fr) + at(r1, g1, b1, c) * fr;
        const float c0 = c00 * (1 - fg) + c10 * fg;
        const float c1 = c01 * (1 - fg) + c11 * fg;
        out[c] = c0 * (1 - fb) + c1 * fb;
    }
}

void lookup1D(const std::vector<float>& table, int n, const float rgb[3], float out[3])
{
    for (int c = 0; c < 3; ++c) {
        int i0, i1;
        float f;
        position(rgb[c], n, i0, i1, f);
        // The result is linear between entries: the squared column with n = 3 gives 0.125 at 0.25,
        // not 0.0625.
        out[c] = table[3 * static_cast<size_t>(i0) + c] * (1 - f) + table[3 * static_cast<size_t>(i1) + c] * f;
    }
}

} // namespace vetest
