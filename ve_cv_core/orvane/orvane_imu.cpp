/*
 * Looks up, per camera model, the timing constants and the axis matrix that line IMU samples up
 * with the frames. findTdTsByType switches on the record's type and writes timeOffset and
 * readoutTime in place, choosing by frame rate and, for some models, by firmware, hardware text,
 * HDR flag, layout or width; those inputs must be in the record before the call. Firmware texts
 * are compared as numbers built by firmwareVersionNumber. findCorrectionMatrixByType depends on
 * the type alone and changes nothing.
 */
#include "ve_cv_core/orvane/orvane_imu.h"

#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_tags.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace velmor {
namespace {

// Strict half-frame tolerance, so fractional rates match their nominal ones: 29.97 is 0.03 away
// from 30 and matches, 30.5 does not.
bool near(double fps, double x)
{
    return std::abs(fps - x) < 0.5;
}
// The bound is exclusive here too: 55 is within reach of neither 50 nor 60.
bool within5(double fps, double x)
{
    return std::abs(fps - x) < 5.0;
}
// Rounds to the nearest float and widens again, so the result has float precision and can differ
// from the double literal in its later digits.
double single(double v)
{
    return static_cast<double>(static_cast<float>(v));
}

// "V3.0" firmware of the second brand's camera: the "HW_VER" tag of the vfix
// block reads, as a zero-terminated text inside its data, exactly "V3.0".
bool isHardwareV30(const OrvaneMetadata& m)
{
    return tagText(m.videoInfo.fixBox, "HW_VER", true) == "V3.0";
}

} // namespace

uint64_t OrvaneImu::firmwareVersionNumber(const std::string& version)
{
    std::string text;
    for (char c : version) {
        if (c != 'V' && c != 'v') {
            text.push_back(c);
        }
    }
    // Pieces between dots; empty pieces between adjacent dots are kept, none after a
    // trailing dot.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        const size_t dot = text.find('.', start);
        if (dot == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    uint64_t sum = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        uint64_t value = 0;
        for (char c : parts[i]) {
            // Stops at the first non-digit, so "7b3" counts as 7. The size check keeps a part at
            // or below 10,000,000,009; times the largest weight, 100^4, that is about 1e18 and
            // still fits uint64_t.
            if (c < '0' || c > '9' || value > 1000000000ULL) {
                break;
            }
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        // The fifth part weighs 1 and later ones less than 1; the cast below drops any fraction
        // they add.
        const double weight = std::pow(100.0, 4.0 - static_cast<double>(i));
        sum = static_cast<uint64_t>(static_cast<double>(sum) + static_cast<double>(value) * weight);
    }
    return sum;
}

bool OrvaneImu::findTdTsByType(OrvaneMetadata& m)
{
    double& td = m.timeOffset;
    double& ts = m.readoutTime;
    // Taken by value, so snapping m.fps further down does not affect the comparisons.
    const double fps = m.fps;
    switch (m.type) {
    case ORVANE_TYPE_ORVANE:
        td = 0.0;
        ts = 1.0 / fps;
        return true;
    case ORVANE_TYPE_KESTRA:
        td = -0.01611;
        // Takes 24, 25 and 30 as well as the record's initial fps of -1. A rate such as 50 matches
        // no branch before the last and keeps the td set above.
        if (std::abs(fps) < 30.5) {
            ts = static_cast<double>(1.0f / 31.0f);
        } else if (near(fps, 100) || near(fps, 120)) {
            td = -0.00313126;
            ts = 0.007608612949859241;
        } else if (near(fps, 60)) {
            td = -0.008;
            ts = 0.017;
        } else {
            ts = 0.03104625892579944;
        }
        return true;
    case ORVANE_TYPE_UNNAMED:
        td = -0.00212;
        ts = 0.03104625892579944;
        return true;
    case ORVANE_TYPE_BRESK:
        td = -0.032;
        ts = 0.0333667;
        return true;
    case ORVANE_TYPE_TARVO: {
        td = -0.004;
        ts = 0.023;
        const bool single180 = m.layoutKind == EM_LAYOUT_SINGLE_180;
        const bool slow = near(fps, 24) || near(fps, 25) || near(fps, 30);
        const bool fast = near(fps, 50) || near(fps, 60);
        // An unset softwareVersion counts as 0 and so takes this older-firmware branch. Rates that
        // are neither slow nor fast keep the two values set at the top of the case.
        if (firmwareVersionNumber(m.softwareVersion) < firmwareVersionNumber("1.2.7.0")) {
            if (slow) {
                td = single180 ? -0.0038 : -0.0044;
                ts = single180 ? 0.024 : 0.023;
            } else if (fast) {
                td = single180 ? 0.0007 : 0.004;
                ts = single180 ? 0.0145 : 0.0098;
            }
        } else {
            if (slow) {
                td = -0.0095;
                ts = 0.023;
            } else if (fast) {
                td = single180 ? -0.0052 : -0.0013;
                ts = single180 ? 0.0135 : 0.007;
            }
        }
        return true;
    }
    case ORVANE_TYPE_ZELKO:
        // Both ranges exclude their ends. 59.94 is accepted and stored back as 60; 50 is refused
        // before td, ts or fps is written.
        if (fps > 56 && fps < 64) {
            td = single(0.00126373);
            ts = single(0.01490667);
            m.fps = 60;
        } else if (fps > 28 && fps < 32) {
            td = single(-0.00769313);
            ts = single(0.02913);
            m.fps = 30;
        } else {
            std::printf("invalid video fps.\n");
            return false;
        }
        return true;
    case ORVANE_TYPE_QUINDLE: {
        td = -0.0057;
        ts = 0.0215;
        struct Row {
            double rate, td, ts;
        };
        // This hardware has its own table, and each path in the branch returns, so the HDR flag
        // plays no part for it. Rates in no row keep the defaults set above.
        if (isHardwareV30(m)) {
            if (near(fps, 30)) {
                if (m.videoInfo.width == 3840) {
                    td = -0.00584874;
                    ts = 0.01689667;
                } else {
                    td = -0.00557592;
                    ts = 0.021;
                }
                return true;
            }
            static const Row rows[]
                = { { 24, -0.00633525, 0.0225 }, { 25, -0.00684576, 0.021 }, { 50, -0.00125803, 0.00844667 },
                      { 60, -0.00191426, 0.00837 }, { 100, -0.00003044, 0.00497333 }, { 120, 0.00063411, 0.00527 } };
            for (const Row& r : rows) {
                if (near(fps, r.rate)) {
                    td = r.td;
                    ts = r.ts;
                    break;
                }
            }
            return true;
        }
        static const Row hdrRows[]
            = { { 30, -0.01406025, 0.0313944 }, { 24, -0.01402715, 0.03288433 }, { 25, -0.0135, 0.03299205 } };
        static const Row sdrRows[] = { { 30, -0.0074, 0.01778 }, { 24, -0.00855, 0.02024 }, { 25, -0.0082, 0.02068 } };
        static const Row fastRows[] = { { 50, -0.00217, 0.00869 }, { 60, -0.00225, 0.0086 }, { 100, -0.00103, 0.00513 },
            { 120, -0.00072, 0.00522 } };
        // Both tables need the same number of rows: with different lengths the conditional would
        // yield a pointer, which a range-for cannot walk.
        for (const Row& r : m.hdr ? hdrRows : sdrRows) {
            if (near(fps, r.rate)) {
                td = r.td;
                ts = r.ts;
                return true;
            }
        }
        for (const Row& r : fastRows) {
            if (near(fps, r.rate)) {
                td = r.td;
                ts = r.ts;
                return true;
            }
        }
        return true;
    }
    case ORVANE_TYPE_TARVO_MAX:
        td = 0.0111;
        ts = 0.024;
        // The narrow test comes first, then the wide ones. Exactly 55 fits none of them and keeps
        // the defaults 0.0111 and 0.024.
        if (near(fps, 24) || near(fps, 25) || near(fps, 30)) {
            td = m.hdr ? 0.0167 : 0.0111;
            ts = m.hdr ? 0.031 : 0.024;
        } else if (within5(fps, 60)) {
            td = 0.0052;
            ts = 0.0115;
        } else if (within5(fps, 50)) {
            td = 0.0074;
            ts = 0.016;
        } else if (within5(fps, 100) || within5(fps, 120)) {
            const bool single180 = m.layoutKind == EM_LAYOUT_SINGLE_180;
            td = single180 ? 0.0043 : 0.002;
            ts = single180 ? 0.0084 : 0.005;
        }
        return true;
    case ORVANE_TYPE_DREMI:
        // No defaults precede this test, so at other rates both values stay as the record held
        // them.
        if (near(fps, 24) || near(fps, 25) || near(fps, 50) || near(fps, 60)) {
            td = -0.0045;
            ts = 0.012;
        } else if (near(fps, 30)) {
            td = -0.0107;
            ts = 0.0245;
        }
        return true;
    default:
        return false;
    }
}

Eigen::Matrix3d OrvaneImu::findCorrectionMatrixByType(const OrvaneMetadata& metadata)
{
    // Eigen leaves a new fixed-size matrix unset, so each branch has to fill it. The values go in
    // row by row, and each matrix is a proper rotation (determinant +1).
    Eigen::Matrix3d c;
    switch (metadata.type) {
    case ORVANE_TYPE_ORVANE:
    case ORVANE_TYPE_BRESK:
        // Maps (x, y, z) to (-y, x, z), a quarter turn about z.
        c << 0, -1, 0, 1, 0, 0, 0, 0, 1;
        break;
    case ORVANE_TYPE_KESTRA:
    case ORVANE_TYPE_TARVO_MAX:
        // Maps (x, y, z) to (-x, y, -z), a half turn about y.
        c << -1, 0, 0, 0, 1, 0, 0, 0, -1;
        break;
    case ORVANE_TYPE_UNNAMED:
    case ORVANE_TYPE_TARVO:
    case ORVANE_TYPE_ZELKO:
    case ORVANE_TYPE_DREMI:
        // Maps (x, y, z) to (-y, -x, -z).
        c << 0, -1, 0, -1, 0, 0, 0, 0, -1;
        break;
    default:
        c.setIdentity();
        break;
    }
    return c;
}

} // namespace velmor
