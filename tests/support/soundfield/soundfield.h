// Sound from a known direction for the ambisonic tests: a speech-like test
// signal, what the camera's four capsules (a tetrahedron of cardioids: front-
// left-up, front-right-down, back-left-down, back-right-up) hear of it as a
// plane wave, and the direction read back from first-order ambisonics (ACN
// order W, Y, Z, X) by its intensity vector.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace soundfield {

constexpr double kPi = 3.14159265358979323846;

struct Direction {
    double azimuthDeg; // 0 front, 90 left
    double elevationDeg; // 90 above
};

inline void unitVector(Direction d, double u[3])
{
    const double az = d.azimuthDeg * kPi / 180, el = d.elevationDeg * kPi / 180;
    u[0] = std::cos(el) * std::cos(az);
    u[1] = std::cos(el) * std::sin(az);
    u[2] = std::sin(el);
}

inline double rmsOf(const std::vector<float>& v, size_t from = 0)
{
    double e = 0;
    for (size_t i = from; i < v.size(); ++i)
        e += double(v[i]) * v[i];
    return v.size() > from ? std::sqrt(e / double(v.size() - from)) : 0;
}

inline double dbfs(double level)
{
    return 20 * std::log10(std::max(level, 1e-12));
}

inline double peakOf(const std::vector<float>& v)
{
    double p = 0;
    for (float x : v)
        p = std::max(p, double(std::fabs(x)));
    return p;
}

// Noise in syllables, four a second with a little breath between them, and a
// plosive burst (eight times louder, 2 ms) every 17,000 samples; scaled to an
// rms of `rmsDb` dBFS. Its peaks lie about 20 dB above its rms. Seeded: the
// same samples every run.
inline std::vector<float> speechLike(int samples, double rmsDb, int rate = 48000)
{
    std::vector<float> s(size_t(samples), 0.f);
    uint32_t seed = 0x2545F491u;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 23) - 1.0;
    };
    double body = 0;
    for (int t = 0; t < samples; ++t) {
        body += 0.35 * (noise() - body);
        const double syllable = std::max(0.0, std::sin(2 * kPi * 4.0 * t / rate));
        double v = body * (syllable * syllable + 0.02);
        if (t % 17000 < rate / 500)
            v += 8 * 0.3 * noise();
        s[size_t(t)] = float(v);
    }
    const double scale = std::pow(10.0, rmsDb / 20) / rmsOf(s);
    for (float& v : s)
        v = float(v * scale);
    return s;
}

// What capsule `c` hears of `value` arriving from `d`: 0.5 (1 + cos angle).
inline float capsule(int c, Direction d, float value)
{
    static const double dirs[4][3] = { { 1, 1, 1 }, { 1, -1, -1 }, { -1, 1, -1 }, { -1, -1, 1 } };
    double u[3];
    unitVector(d, u);
    const double cosine = (dirs[c][0] * u[0] + dirs[c][1] * u[1] + dirs[c][2] * u[2]) / std::sqrt(3.0);
    return float(value * 0.5 * (1 + cosine));
}

// The direction of first-order ambisonic channels W, Y, Z, X by their mean
// intensity (W times each figure-of-eight channel).
inline Direction decode(
    const std::vector<float>& w, const std::vector<float>& y, const std::vector<float>& z, const std::vector<float>& x)
{
    double ix = 0, iy = 0, iz = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        ix += double(w[i]) * x[i];
        iy += double(w[i]) * y[i];
        iz += double(w[i]) * z[i];
    }
    return { std::atan2(iy, ix) * 180 / kPi, std::atan2(iz, std::hypot(ix, iy)) * 180 / kPi };
}

// Difference of two azimuths in degrees, within [0, 180].
inline double azimuthError(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360 - d);
}

} // namespace soundfield
