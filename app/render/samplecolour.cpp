#include "app/render/samplecolour.h"

#include "app/project/data/colorpasses.h"
#include "app/project/data/renderconfig.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace {

// The matrices of the colour-space library the render thread's programs
// share (rows: R, G, B from Y, Cb, Cr; Y, Cb, Cr from R, G, B), by matrix:
// BT.709, BT.2020, BT.601.
const cv::Matx33f kYuvToRgb[3] = {
    { 1.0f, 0.000789165f, 1.577260924f, 1.0f, -0.187488839f, -0.469761632f, 1.0f, 1.859533718f, -0.001069579f },
    { 1.0f, 0.000272258f, 1.47407619f, 1.0f, -0.163883224f, -0.571861646f, 1.0f, 1.882054611f, 0.000680645f },
    { 1.0f, -0.0013f, 1.4019f, 1.0f, -0.3443f, -0.7140f, 1.0f, 1.7716f, 0.0010f },
};
const cv::Matx33f kRgbToYuv[3] = {
    { 0.213f, 0.715f, 0.072f, -0.114257813f, -0.384765625f, 0.499023438f, 0.499023438f, -0.453125f, -0.045898438f },
    { 0.263f, 0.678f, 0.059f, -0.139921722f, -0.360078278f, 0.5f, 0.5f, -0.459882583f, -0.040117417f },
    { 0.298828125f, 0.5869140625f, 0.1142578125f, -0.1689453125f, -0.3310546875f, 0.5f, 0.5f, -0.4189453125f,
        -0.0810546875f },
};

// The transfer functions of the conversion program, with its luminance
// scale (both callers pass 125).
constexpr float kLuminanceScale = 125.0f;
const cv::Matx33f k2020To709(1.6604913f, -0.5876407f, -0.072850406f, -0.12455124f, 1.1328993f, -0.008349083f,
    -0.018150784f, -0.10057861f, 1.1187289f);

cv::Vec3f maxZero(const cv::Vec3f& c)
{
    return cv::Vec3f(std::max(c[0], 0.0f), std::max(c[1], 0.0f), std::max(c[2], 0.0f));
}

float hable(float x)
{
    const float A = 0.15f, B = 0.50f, C = 0.10f, D = 0.20f, E = 0.02f, F = 0.30f;
    return (x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F) - E / F;
}

float inverseHlg(float channel)
{
    const float a = 0.17883277f, b = 0.28466892f, c = 0.55991073f;
    if (channel <= 0.5f) {
        return 4.0f * channel * channel;
    }
    return std::exp((channel - c) / a) + b;
}

cv::Vec3f hlgToLinear(const cv::Vec3f& color)
{
    const cv::Vec3f lin(inverseHlg(color[0]), inverseHlg(color[1]), inverseHlg(color[2]));
    const float ys = 2000.0f * (0.2627f * lin[0] + 0.6780f * lin[1] + 0.0593f * lin[2]);
    return lin * std::pow(std::max(ys, 0.0f), 0.2f);
}

float hlgOf(float v)
{
    const float a = 0.17883277f, b = 0.28466892f, c = 0.55991073f;
    if (v < 0.0f) {
        return 0.0f;
    }
    if (v <= 1.0f) {
        return 0.5f * std::sqrt(v);
    }
    return a * std::log(v - b) + c;
}

float logDecoding(float v)
{
    const float c = 47.28711236f, Rt = 0.01f, R0 = -0.05641088f, g = 0.08550479f, d = 0.69336945f, beta = 0.00964052f;
    const float Pt = c * (Rt - R0) * (Rt - R0);
    if (v < 0.0f) {
        return v;
    }
    if (v < Pt) {
        return std::sqrt(v / c) + R0;
    }
    return std::exp2((v - d) / g) - beta;
}

cv::Vec3f logToHlg(const cv::Vec3f& rgb)
{
    return cv::Vec3f(hlgOf(logDecoding(rgb[0])), hlgOf(logDecoding(rgb[1])), hlgOf(logDecoding(rgb[2])));
}

// HLG to SDR in two parts: the signal tone-mapped (smooth in the signal,
// tabled), then to BT.709 primaries and its gamma (worked out per pixel).
cv::Vec3f hlgToneMapped(const cv::Vec3f& rgb)
{
    const cv::Vec3f lin = hlgToLinear(rgb) * (kLuminanceScale / 1000.0f);
    const float white = hable(4.8f);
    return cv::Vec3f(hable(lin[0]) / white, hable(lin[1]) / white, hable(lin[2]) / white);
}

// x^(1/2.2) of 0-1 by its square root t, t^(2/2.2) tabled (smooth down to black).
constexpr int kGammaPoints = 4097;

const std::vector<float>& gammaTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(kGammaPoints);
        for (int i = 0; i < kGammaPoints; ++i) {
            t[size_t(i)] = std::pow(float(i) / float(kGammaPoints - 1), 2.0f / 2.2f);
        }
        return t;
    }();
    return table;
}

float gammaOf(float x)
{
    if (!(x > 0.0f)) {
        return 0.0f;
    }
    if (x >= 1.0f) {
        return std::pow(x, 1.0f / 2.2f);
    }
    const float at = std::sqrt(x) * float(kGammaPoints - 1);
    const int i = std::min(int(at), kGammaPoints - 2);
    const float d = at - float(i);
    const std::vector<float>& t = gammaTable();
    return t[size_t(i)] * (1.0f - d) + t[size_t(i) + 1] * d;
}

cv::Vec3f sdrOf(const cv::Vec3f& toneMapped)
{
    const cv::Vec3f sdr = maxZero(k2020To709 * toneMapped);
    return cv::Vec3f(gammaOf(sdr[0]), gammaOf(sdr[1]), gammaOf(sdr[2]));
}

// The grid the transfer conversion is tabled on, points along each of R, G
// and B (the signal's RGB: the conversion is smooth in it, nearly linear
// near black, where the matrices and the clamps are worked out exactly).
constexpr int kPoints = 65;

} // namespace

bool SampleColour::Kind::operator<(const Kind& o) const
{
    return std::tie(logToHlg, hlgToSdr, matrix, fullRange, bits, outBits, outMatrix)
        < std::tie(o.logToHlg, o.hlgToSdr, o.matrix, o.fullRange, o.bits, o.outBits, o.outMatrix);
}

std::shared_ptr<const SampleColour> SampleColour::forExport(
    const RenderConfig& config, int matrix, bool fullRange, int bits, int outBits)
{
    const bool haveLut = config.use_lut && !config.cur_LUT.isEmpty();
    const ColorPasses passes
        = colorPassesFor(config.source_info.color_profile, config.output_color_space, config.use_lut, haveLut);
    Kind kind;
    kind.logToHlg = passes.logToHlg;
    kind.hlgToSdr = passes.outputConversion == 1;
    if (!kind.logToHlg && !kind.hlgToSdr) {
        return nullptr;
    }
    kind.matrix = std::clamp(matrix, 0, 2);
    kind.fullRange = fullRange;
    kind.bits = bits;
    kind.outBits = outBits;
    // The stream of a log or HLG output is made with the BT.2020 matrix.
    kind.outMatrix = config.output_color_space != 0 ? 1 : 0;
    static std::mutex mutex;
    static std::map<Kind, std::shared_ptr<const SampleColour>> made;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<const SampleColour>& colour = made[kind];
    if (!colour) {
        colour = std::make_shared<const SampleColour>(kind);
    }
    return colour;
}

SampleColour::SampleColour(const Kind& kind)
    : m_kind(kind)
    , m_table(size_t(kPoints) * kPoints * kPoints)
{
    cv::parallel_for_(cv::Range(0, kPoints), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            for (int g = 0; g < kPoints; ++g) {
                for (int b = 0; b < kPoints; ++b) {
                    const float step = 1.0f / float(kPoints - 1);
                    m_table[(size_t(r) * kPoints + size_t(g)) * kPoints + size_t(b)]
                        = transfer(cv::Vec3f(float(r) * step, float(g) * step, float(b) * step));
                }
            }
        }
    });
}

cv::Vec3f SampleColour::signalOf(const cv::Vec3f& yuv) const
{
    // The source's codes as the conversion program reads them into RGB (a
    // lens image of unsigned normalised samples).
    const float unit = float(1 << (m_kind.bits - 8));
    cv::Vec3f c;
    if (m_kind.fullRange) {
        const float top = float((1 << m_kind.bits) - 1);
        c = cv::Vec3f(yuv[0] / top, yuv[1] / top - 0.5f, yuv[2] / top - 0.5f);
    } else {
        c = cv::Vec3f(
            (yuv[0] / unit - 16.0f) / 219.0f, (yuv[1] / unit - 128.0f) / 224.0f, (yuv[2] / unit - 128.0f) / 224.0f);
    }
    cv::Vec3f rgb = kYuvToRgb[m_kind.matrix] * c;
    for (int i = 0; i < 3; ++i) {
        rgb[i] = std::clamp(rgb[i], 0.0f, 1.0f);
    }
    return rgb;
}

cv::Vec3f SampleColour::transfer(const cv::Vec3f& signal) const
{
    // The finishing's passes (each clamps negatives to 0), up to the tone
    // mapping of HLG to SDR.
    cv::Vec3f rgb = signal;
    if (m_kind.logToHlg) {
        rgb = maxZero(logToHlg(rgb));
    }
    if (m_kind.hlgToSdr) {
        rgb = hlgToneMapped(rgb);
    }
    return rgb;
}

cv::Vec3f SampleColour::finish(const cv::Vec3f& transferred) const
{
    return m_kind.hlgToSdr ? sdrOf(transferred) : transferred;
}

cv::Vec3f SampleColour::codesOf(cv::Vec3f rgb) const
{
    // The output frame, unsigned normalised samples of the export's bits,
    // read back in the export's matrix at studio range.
    const float outTop = float((1 << m_kind.outBits) - 1);
    for (int i = 0; i < 3; ++i) {
        rgb[i] = std::round(std::clamp(rgb[i], 0.0f, 1.0f) * outTop) / outTop;
    }
    const cv::Vec3f out = kRgbToYuv[m_kind.outMatrix] * rgb;
    const float outUnit = float(1 << (m_kind.outBits - 8));
    return cv::Vec3f((16.0f + 219.0f * out[0]) * outUnit, (128.0f + 224.0f * out[1]) * outUnit,
        (128.0f + 224.0f * out[2]) * outUnit);
}

cv::Vec3f SampleColour::exact(const cv::Vec3f& yuv) const
{
    return codesOf(finish(transfer(signalOf(yuv))));
}

cv::Vec3f SampleColour::lookup(float y, float u, float v) const
{
    const cv::Vec3f signal = signalOf(cv::Vec3f(y, u, v)) * float(kPoints - 1);
    const int r0 = std::min(int(signal[0]), kPoints - 2), g0 = std::min(int(signal[1]), kPoints - 2),
              b0 = std::min(int(signal[2]), kPoints - 2);
    const float dr = signal[0] - r0, dg = signal[1] - g0, db = signal[2] - b0;
    const cv::Vec3f* p = &m_table[(size_t(r0) * kPoints + size_t(g0)) * kPoints + size_t(b0)];
    const size_t sb = 1, sg = kPoints, sr = size_t(kPoints) * kPoints;
    auto along = [&](const cv::Vec3f* q) {
        const cv::Vec3f a = q[0] * (1.0f - db) + q[sb] * db;
        const cv::Vec3f b = q[sg] * (1.0f - db) + q[sg + sb] * db;
        return a * (1.0f - dg) + b * dg;
    };
    return codesOf(finish(along(p) * (1.0f - dr) + along(p + sr) * dr));
}

std::array<cv::Mat, 3> SampleColour::apply(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v) const
{
    std::array<cv::Mat, 3> out;
    const int type = m_kind.outBits > 8 ? CV_16U : CV_8U;
    out[0].create(y.size(), type);
    out[1].create(u.size(), type);
    out[2].create(v.size(), type);
    if (u.empty() || u.size() != v.size()) {
        return {};
    }
    const int sx = std::max(1, y.cols / u.cols), sy = std::max(1, y.rows / u.rows);
    const float top = float((1 << m_kind.outBits) - 1);
    auto store = [&](cv::Mat& plane, int row, int col, float value) {
        const float code = std::clamp(std::round(value), 0.0f, top);
        if (type == CV_8U) {
            plane.ptr<uint8_t>(row)[col] = uint8_t(code);
        } else {
            plane.ptr<uint16_t>(row)[col] = uint16_t(code);
        }
    };
    // Each luma pixel with its chroma read bilinearly (as the conversion
    // program reads the source's chroma planes); a block's chroma is the
    // mean of its pixels' (the read-back's chroma of a block of pixels).
    cv::Mat uAt, vAt;
    cv::resize(u, uAt, y.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(v, vAt, y.size(), 0, 0, cv::INTER_LINEAR);
    cv::parallel_for_(cv::Range(0, u.rows), [&](const cv::Range& rows) {
        for (int cy = rows.start; cy < rows.end; ++cy) {
            for (int cx = 0; cx < u.cols; ++cx) {
                cv::Vec3f sum(0, 0, 0);
                int n = 0;
                for (int dy = 0; dy < sy; ++dy) {
                    const int row = cy * sy + dy;
                    if (row >= y.rows) {
                        break;
                    }
                    const float* ly = y.ptr<float>(row);
                    const float* lu = uAt.ptr<float>(row);
                    const float* lv = vAt.ptr<float>(row);
                    for (int dx = 0; dx < sx; ++dx) {
                        const int col = cx * sx + dx;
                        if (col >= y.cols) {
                            break;
                        }
                        const cv::Vec3f o = lookup(ly[col], lu[col], lv[col]);
                        store(out[0], row, col, o[0]);
                        sum += o;
                        ++n;
                    }
                }
                if (n > 0) {
                    store(out[1], cy, cx, sum[1] / float(n));
                    store(out[2], cy, cx, sum[2] / float(n));
                }
            }
        }
    });
    return out;
}
