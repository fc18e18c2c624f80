// Opcode lists of DNG files: bounds-checked parsing, encoding and the GainMap.
#include "ve_cv_core/raw_processor/dng_helper.h"

#include "base/velog.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmor {

namespace {

// Builds the value from bytes, most significant first, so neither the host's byte order nor the
// alignment of p matters: 00 00 01 02 gives 258. The casts come before the shifts because a byte
// of 128 or more moved up 24 bits would overflow a signed int. The caller guarantees four readable
// bytes.
uint32_t readU32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

double readF64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    // memcpy moves the bit pattern into the double; reading the integer through a cast pointer
    // would break the aliasing rules.
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

float readF32(const uint8_t* p)
{
    const uint32_t v = readU32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Writes the most significant byte first, so readU32 gets the same value back on any host.
void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

void putF64(std::vector<uint8_t>& out, double d)
{
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int s = 56; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

void putF32(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    putU32(out, v);
}

// Ten 32-bit fields (40 bytes), four doubles (32) and the 32-bit plane count (4) precede the
// gains: 76 bytes.
constexpr size_t kGainMapHeader = 76;
// More image planes than any DNG can have: a larger plane range is a lie.
constexpr uint64_t kMaxGainMapPlanes = 65536;

// The number of gains a map's dimensions call for; 0 when they are empty or
// the product does not fit the index arithmetic.
uint64_t gainCount(const DngGainMapOpcode& m)
{
    // applyDngGainMap narrows point counts and indices to int, hence the signed limit. Each factor
    // is tested before it is multiplied: two factors below 2^31 give a product below 2^62, which
    // 64 bits hold.
    const uint64_t limit = uint64_t(INT32_MAX);
    if (m.pointsV == 0 || m.pointsH == 0 || m.mapPlanes == 0 || m.pointsV > limit || m.pointsH > limit
        || m.mapPlanes > limit || uint64_t(m.pointsV) * m.pointsH > limit
        || uint64_t(m.pointsV) * m.pointsH * m.mapPlanes > limit)
        return 0;
    return uint64_t(m.pointsV) * m.pointsH * m.mapPlanes;
}

} // namespace

// Splits the list into headers and payload ranges without interpreting payloads. The entries point
// into `bytes`, so that vector must outlive them and stay unmodified. On failure `out` keeps the
// opcodes read before the bad one; bytes after the last opcode are ignored.
bool parseDngOpcodeList(const std::vector<uint8_t>& bytes, std::vector<DngOpcode>& out, std::string& error)
{
    out.clear();
    if (bytes.size() < 4) {
        error = "opcode list shorter than its count";
        return false;
    }
    const uint32_t count = readU32(bytes.data());
    // Every opcode needs a 16-byte header: a count the bytes cannot hold is a lie.
    if (uint64_t(count) * 16 > bytes.size() - 4) {
        error = "opcode count " + std::to_string(count) + " exceeds the list's bytes";
        return false;
    }
    size_t pos = 4;
    for (uint32_t i = 0; i < count; ++i) {
        // pos never passes bytes.size(), so the subtraction cannot wrap. The count check above is
        // not enough, because payloads use up bytes too: 36 bytes pass for two opcodes, but if the
        // first carries 8 bytes, pos is 28 and 8 bytes are left for a 16-byte header.
        if (bytes.size() - pos < 16) {
            error = "opcode header past the end";
            return false;
        }
        DngOpcode op;
        op.id = readU32(&bytes[pos]);
        op.version = readU32(&bytes[pos + 4]);
        op.flags = readU32(&bytes[pos + 8]);
        op.size = readU32(&bytes[pos + 12]);
        pos += 16;
        // Compared with the bytes that remain instead of adding op.size to pos, so a huge size
        // cannot overflow the sum.
        if (op.size > bytes.size() - pos) {
            error = "opcode " + std::to_string(op.id) + " claims " + std::to_string(op.size) + " bytes past the end";
            return false;
        }
        op.data = bytes.data() + pos;
        pos += op.size;
        out.push_back(op);
    }
    return true;
}

// Reads the layout that encodeDngGainMap writes. When it returns false, m may be partly filled and
// must not be used; its gains are resized only after every dimension check has passed.
bool parseDngGainMap(const uint8_t* data, size_t size, DngGainMapOpcode& m, std::string& error)
{
    if (size < kGainMapHeader) {
        error = "GainMap parameters shorter than their header";
        return false;
    }
    // The order of this table is the order of the fields in the bytes and must match the list in
    // encodeDngGainMap.
    uint32_t* fields[] = { &m.top, &m.left, &m.bottom, &m.right, &m.plane, &m.planes, &m.rowPitch, &m.colPitch,
        &m.pointsV, &m.pointsH };
    for (int i = 0; i < 10; ++i)
        *fields[i] = readU32(data + 4 * i);
    m.spacingV = readF64(data + 40);
    m.spacingH = readF64(data + 48);
    m.originV = readF64(data + 56);
    m.originH = readF64(data + 64);
    m.mapPlanes = readU32(data + 72);
    if (m.pointsV == 0 || m.pointsH == 0 || m.mapPlanes == 0 || m.planes == 0 || m.rowPitch == 0 || m.colPitch == 0) {
        error = "GainMap with zero points, planes or pitch";
        return false;
    }
    // Each factor is bounded by the gains the bytes hold before it is
    // multiplied, so the product cannot wrap (2^31 x 2^31 x 4 is 0 in 64 bits).
    const uint64_t avail = (size - kGainMapHeader) / 4;
    const uint64_t pointsV = m.pointsV, pointsH = m.pointsH, mapPlanes = m.mapPlanes;
    // Zero points were refused above and each test runs only if the one before it passed, so no
    // divisor is zero. With room for 100 gains, 10x10x2 passes the first two tests and fails the
    // third, as 2 exceeds 100 / 100.
    if (pointsV > avail || pointsH > avail / pointsV || mapPlanes > avail / (pointsV * pointsH)) {
        error = "GainMap of " + std::to_string(m.pointsV) + "x" + std::to_string(m.pointsH) + "x"
            + std::to_string(m.mapPlanes) + " points exceeds its " + std::to_string(size) + " bytes";
        return false;
    }
    const uint64_t n = pointsV * pointsH * mapPlanes;
    // n is not zero here, so a mismatch means that gainCount found the product beyond the signed
    // 32-bit limit.
    if (gainCount(m) != n) {
        error = "GainMap of " + std::to_string(n) + " gains too large to index";
        return false;
    }
    // Plane ranges and pitches stay within 32 bits when walked.
    if (uint64_t(m.plane) + m.planes > kMaxGainMapPlanes) {
        error = "GainMap planes " + std::to_string(m.plane) + "+" + std::to_string(m.planes) + " out of range";
        return false;
    }
    const double reals[] = { m.spacingV, m.spacingH, m.originV, m.originH };
    for (double r : reals)
        if (!std::isfinite(r)) {
            error = "GainMap spacing or origin not finite";
            return false;
        }
    // An axis with a single point may carry any finite spacing, because applyDngGainMap does not
    // divide by it then.
    if ((m.pointsV > 1 && !(m.spacingV > 0)) || (m.pointsH > 1 && !(m.spacingH > 0))) {
        error = "GainMap spacing not positive";
        return false;
    }
    // n is already bounded by the bytes present, so a forged dimension cannot cause a large
    // allocation.
    m.gains.resize(size_t(n));
    for (uint64_t i = 0; i < n; ++i) {
        m.gains[size_t(i)] = readF32(data + kGainMapHeader + 4 * i);
        if (!std::isfinite(m.gains[size_t(i)])) {
            error = "GainMap gain not finite";
            return false;
        }
    }
    return true;
}

// The inverse of parseDngGainMap. Gains are written as they are, without a check against the
// dimensions, so the caller keeps the two consistent.
std::vector<uint8_t> encodeDngGainMap(const DngGainMapOpcode& m)
{
    std::vector<uint8_t> out;
    out.reserve(kGainMapHeader + 4 * m.gains.size());
    for (uint32_t v :
        { m.top, m.left, m.bottom, m.right, m.plane, m.planes, m.rowPitch, m.colPitch, m.pointsV, m.pointsH })
        putU32(out, v);
    for (double d : { m.spacingV, m.spacingH, m.originV, m.originH })
        putF64(out, d);
    putU32(out, m.mapPlanes);
    for (float g : m.gains)
        putF32(out, g);
    return out;
}

// Writes the count, then a 16-byte header and the payload for each map. One map with one gain
// takes 4 + 16 + 80 = 100 bytes. An empty vector gives a valid list with count 0.
std::vector<uint8_t> encodeDngGainMapList(const std::vector<DngGainMapOpcode>& maps)
{
    std::vector<uint8_t> out;
    putU32(out, uint32_t(maps.size()));
    for (const auto& m : maps) {
        const std::vector<uint8_t> data = encodeDngGainMap(m);
        putU32(out, kDngOpcodeGainMap);
        putU32(out, 0x01030000); // first version that knows the opcode
        putU32(out, 0);
        putU32(out, uint32_t(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// Multiplies the selected samples in place. Bottom and right are exclusive, and results are not
// clipped, so values may rise above the range they had before.
void applyDngGainMap(cv::Mat& image, const DngGainMapOpcode& m)
{
    CV_Assert(image.depth() == CV_32F);
    // A map whose gains do not match its dimensions (not made by
    // parseDngGainMap) is not applied: its indices would leave the gains.
    const uint64_t n = gainCount(m);
    if (n == 0 || n != m.gains.size() || m.rowPitch == 0 || m.colPitch == 0) {
        logE("DNGHelper", "applyDngGainMap", __LINE__, "GainMap of %ux%ux%u points with %zu gains not applied",
            m.pointsV, m.pointsH, m.mapPlanes, m.gains.size());
        return;
    }
    const int channels = image.channels();
    const int rows = image.rows, cols = image.cols;
    // 64-bit positions: a pitch near 2^32 must not wrap back into the image.
    const uint64_t bottom = std::min<uint64_t>(m.bottom, uint64_t(rows));
    const uint64_t right = std::min<uint64_t>(m.right, uint64_t(cols));
    const uint64_t planeEnd = std::min<uint64_t>(uint64_t(m.plane) + m.planes, uint64_t(channels));
    // Map positions are relative to the image: the centre of pixel (r, c) sits
    // at ((r + 0.5) / rows, (c + 0.5) / cols).
    auto mapPos = [](double rel, double origin, double spacing, uint32_t points, int& i0, double& frac) {
        // The position is clamped to the map, so pixels outside it take the edge gain. With 3
        // points, origin 0 and spacing 0.5, a rel of 0.25 gives p = 0.5: i0 = 0 and frac = 0.5. At
        // the last point frac is 0.
        double p = points > 1 ? (rel - origin) / spacing : 0.0;
        p = std::min(std::max(p, 0.0), double(points - 1));
        i0 = std::min(int(p), int(points) - 1);
        frac = points > 1 && i0 < int(points) - 1 ? p - i0 : 0.0;
    };
    for (uint64_t r = m.top; r < bottom; r += m.rowPitch) {
        int v0;
        double fv;
        mapPos((r + 0.5) / rows, m.originV, m.spacingV, m.pointsV, v0, fv);
        // At the last map row v1 equals v0, which keeps the lookup inside the gains; its weight is
        // 0 there.
        const int v1 = std::min(v0 + 1, int(m.pointsV) - 1);
        float* row = image.ptr<float>(int(r));
        for (uint64_t c = m.left; c < right; c += m.colPitch) {
            int h0;
            double fh;
            mapPos((c + 0.5) / cols, m.originH, m.spacingH, m.pointsH, h0, fh);
            const int h1 = std::min(h0 + 1, int(m.pointsH) - 1);
            for (uint64_t p = m.plane; p < planeEnd; ++p) {
                // Image planes beyond the map's last plane reuse that last one: a map with one
                // plane covers all three channels of a colour image.
                const uint32_t mp = uint32_t(std::min<uint64_t>(p - m.plane, m.mapPlanes - 1));
                // Gains are stored by row, then column, then plane. With pointsH = 4 and mapPlanes
                // = 2, the gain at v = 1, h = 2, mp = 1 has index (1 * 4 + 2) * 2 + 1 = 13.
                auto g = [&](int v, int h) { return double(m.gains[(size_t(v) * m.pointsH + h) * m.mapPlanes + mp]); };
                const double gain
                    = (g(v0, h0) * (1 - fh) + g(v0, h1) * fh) * (1 - fv) + (g(v1, h0) * (1 - fh) + g(v1, h1) * fh) * fv;
                row[size_t(c) * channels + p] = float(row[size_t(c) * channels + p] * gain);
            }
        }
    }
}

} // namespace velmor
