/*
 * Fills in the missing colours of one tile of a red/green/blue mosaic, leaving green at the
 * red/blue sites plus green-minus-red and green-minus-blue differences in half planes.
 * interpolateTile drives the passes of Tile in a fixed order, and they talk to one another solely
 * through the planes of the shared WorkingBlock. Gradients give directional differences, these
 * give a vertical/horizontal weight, and that weight blends green; finely textured areas get their
 * own weight and a second blend. Diagonal estimates then give a red/blue mean that may replace
 * green, and the differences are last spread to the opposite colour. The caller must supply raw,
 * and green at the green sites, beforehand.
 */
#include "ve_cv_core/raw_processor/amaze_tile.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace velmor {
namespace amaze {

namespace {

// Rows of a plane lie TS entries apart whatever the tile's width, so a tile wider than TS would
// run into the next row. Smaller tiles leave the end of each row unused.
constexpr int TS = kTileSize;
// Offsets in a full plane.
constexpr int v1 = TS, v2 = 2 * TS, v3 = 3 * TS;

// Added to gradient sums and ratio denominators so that flat or black areas do not divide by zero.
constexpr float kEps = 1e-5f;
// The same guard for squared quantities, which are far smaller: two zero variances then give a
// weight of exactly one half.
constexpr float kEpsSq = 1e-10f;
constexpr float kRatioLimit = 0.75f; // a colour ratio is trusted while |1 - ratio| < this
constexpr float kClip = 1.0f;
constexpr float kNearClip = 0.8f;

// Gaussian weights on a quincunx (same-colour and diagonal sites) at
// distances 0, sqrt2, 2, 2sqrt2.
constexpr float kOddQuincunx[4] = { 0.14659728f, 0.10359272f, 0.07320362f, 0.03655436f };
// 5x5 Gaussian at distances 0, 1, sqrt2, 2, sqrt5, 2sqrt2, scaled by the
// Nyquist threshold 0.5.
constexpr float kGauss5[6] = { 0.03692206f, 0.03103756f, 0.02609091f, 0.01843710f, 0.01549866f, 0.00920660f };
// Inner four and outer eight entries around a red/blue site.
constexpr float kEvenQuincunx[2] = { 0.13719495f, 0.05640253f };
// Refinement weights: centre, diagonal, distance 2, distance 2sqrt2.
constexpr float kRefine[4] = { 0.169917f, 0.108947f, 0.069855f, 0.0287182f };
// Chroma taps: nearest, three steps out, side taps.
constexpr float kTapNear = 1.325f, kTapFar = -0.175f, kTapSide = -0.075f;

inline float sq(float x)
{
    return x * x;
}
// The two bounds may come in either order, which lets callers pass two neighbours unsorted:
// clampTo(0.9, 0.6, 0.2) gives 0.6.
inline float clampTo(float x, float a, float b)
{
    return std::min(std::max(a, b), std::max(std::min(a, b), x));
}
// Index into a half plane. Two neighbouring columns share a slot, and one of the two is green, so
// there is room for one value per red/blue site. It equals i >> 1 for the full-plane index i, and
// the passes use both forms.
inline int half(int r, int c)
{
    return (r * TS + c) >> 1;
}

// The passes of one tile run on the thread that took the tile (tiles are
// spread over the threads by the caller). Each pass is written as if its rows
// (or columns) were split over threads, and gives the same result whatever
// the split: it only writes the site it visits.
template <class Body>
void whole(const cv::Range& range, Body&& body)
{
    // An empty or reversed range skips the body, so results the body would have merged keep their
    // starting values.
    if (range.end > range.start) {
        body(range);
    }
}

// Use this where the row order does not matter: the body must not read, on another row, a value
// that the same pass writes. Passes that do so go through inOrder.
void forRows(int r0, int r1, const std::function<void(int)>& body)
{
    for (int r = r0; r < r1; ++r) {
        body(r);
    }
}

// Rows in ascending order on the calling thread: for passes that rewrite in
// place values they also read on neighbouring rows.
void inOrder(int r0, int r1, const std::function<void(int)>& body)
{
    for (int r = r0; r < r1; ++r) {
        body(r);
    }
}

// A view of one tile that owns nothing: it refers to the caller's block and colours and must not
// outlive them. The methods depend on planes that earlier ones filled, and their borders widen
// from 2 to 14 sites as the reads reach further out.
struct Tile {
    WorkingBlock& b;
    int h;
    int w;
    const SiteColors& colors;

    int color(int r, int c) const { return colors.color[r & 1][c & 1]; }
    // 1 when row r starts with green: its red/blue sites are the odd columns.
    int parity(int r) const { return colors.color[r & 1][0] == 1 ? 1 : 0; }
    bool isGreen(int r, int c) const { return color(r, c) == 1; }

    // Pass 1: directional gradient sums and the squared gradient.
    void gradients()
    {
        const float* raw = b.raw;
        forRows(2, h - 2, [&](int r) {
            for (int c = 2; c < w - 2; ++c) {
                const int i = r * TS + c;
                const float dv = raw[i + v1] - raw[i - v1];
                const float dh = raw[i + 1] - raw[i - 1];
                // Just samples of one colour are compared: this site with those two away, and the
                // two direct neighbours with each other. For a column 0.2, 0.5, 0.3, 0.6, 0.3
                // centred here the sum is 0 + 0.1 + 0.1 = 0.2 plus kEps. A large weight therefore
                // marks a rough direction, and later blends multiply it onto the opposite side.
                b.vWeight[i] = kEps + std::fabs(raw[i + v2] - raw[i]) + std::fabs(raw[i] - raw[i - v2]) + std::fabs(dv);
                b.hWeight[i] = kEps + std::fabs(raw[i + 2] - raw[i]) + std::fabs(raw[i] - raw[i - 2]) + std::fabs(dh);
                b.gradSq[i] = dv * dv + dh * dh;
            }
        });
    }

    // Pass 2: directional estimates of the neighbours' colour and the colour
    // differences they give, from colour ratios and from Hamilton-Adams.
    void directionalDifferences()
    {
        const float* raw = b.raw;
        const float* wv = b.vWeight;
        const float* wh = b.hWeight;
        // The ratios read gradient sums two sites away, and pass 1 filled those from row and
        // column 2, hence the start at 4.
        forRows(4, h - 4, [&](int r) {
            int c = 4;
#if CV_SIMD128
            // Four sites at a time: the same operations in the same order as
            // the loop below. std::min(x, y) is v_min(y, x) lane by lane.
            {
                using V = cv::v_float32x4;
                const V one = cv::v_setall_f32(1.f), halfV = cv::v_setall_f32(0.5f), eps = cv::v_setall_f32(kEps);
                const V limit = cv::v_setall_f32(kRatioLimit), nearClip = cv::v_setall_f32(kNearClip);
                // Colours alternate along a row, so two signs describe the whole row. They turn
                // both kinds of site to the same meaning, green minus the other colour.
                const float s0 = isGreen(r, c) ? -1.f : 1.f, s1 = isGreen(r, c + 1) ? -1.f : 1.f;
                const V sign(s0, s1, s0, s1); // c advances by 4: the phase stays
                auto ld = [](const float* p) { return cv::v_load(p); };
                // Neighbour divided by a mean of the two same-colour samples around it. The
                // gradient weights are crossed, so the sample with the smaller gradient counts
                // more. The scalar crN to crE below must stay the same formula.
                auto ratio = [&](const V& near, const V& wFar, const V& wHere, const V& s, const V& far) {
                    return near * (wFar + wHere) / (wFar * (eps + s) + wHere * (eps + far));
                };
                // Stops while a full group of four still fits; the scalar loop carries on from the
                // column reached here. A change to one loop has to be made in the other, or
                // results would depend on the column and on the build.
                for (; c + 4 <= w - 4; c += 4) {
                    const int i = r * TS + c;
                    const V s = ld(raw + i);
                    const V rN = ld(raw + i - v1), rS = ld(raw + i + v1), rW = ld(raw + i - 1), rE = ld(raw + i + 1);
                    const V rNN = ld(raw + i - v2), rSS = ld(raw + i + v2), rWW = ld(raw + i - 2),
                            rEE = ld(raw + i + 2);
                    const V haN = rN + halfV * (s - rNN);
                    const V haS = rS + halfV * (s - rSS);
                    const V haW = rW + halfV * (s - rWW);
                    const V haE = rE + halfV * (s - rEE);
                    const V wvI = ld(wv + i), whI = ld(wh + i);
                    const V crN = ratio(rN, ld(wv + i - v2), wvI, s, rNN);
                    const V crS = ratio(rS, ld(wv + i + v2), wvI, s, rSS);
                    const V crW = ratio(rW, ld(wh + i - 2), whI, s, rWW);
                    const V crE = ratio(rE, ld(wh + i + 2), whI, s, rEE);
                    V guN = cv::v_select(cv::v_abs(one - crN) < limit, s * crN, haN);
                    V guS = cv::v_select(cv::v_abs(one - crS) < limit, s * crS, haS);
                    V guW = cv::v_select(cv::v_abs(one - crW) < limit, s * crW, haW);
                    V guE = cv::v_select(cv::v_abs(one - crE) < limit, s * crE, haE);
                    const V wN = ld(wv + i - v1), wS = ld(wv + i + v1), wW = ld(wh + i - 1), wE = ld(wh + i + 1);
                    const V haV = (wN * haS + wS * haN) / (wN + wS);
                    const V haH = (wW * haE + wE * haW) / (wW + wE);
                    const V guV = (wN * guS + wS * guN) / (wN + wS);
                    const V guH = (wW * guE + wE * guW) / (wW + wE);
                    V vd = sign * (guV - s);
                    V hd = sign * (guH - s);
                    const V va = sign * (haV - s);
                    const V ha = sign * (haH - s);
                    // Lane mask for the near-saturation case. The four side estimates are swapped
                    // as well as the differences, because the fluctuations stored below are
                    // computed from them.
                    const V clip = (s > nearClip) | (haV > nearClip) | (haH > nearClip);
                    vd = cv::v_select(clip, va, vd);
                    hd = cv::v_select(clip, ha, hd);
                    guN = cv::v_select(clip, haN, guN);
                    guS = cv::v_select(clip, haS, guS);
                    guW = cv::v_select(clip, haW, guW);
                    guE = cv::v_select(clip, haE, guE);
                    cv::v_store(b.vDiff + i, vd);
                    cv::v_store(b.hDiff + i, hd);
                    cv::v_store(b.vAlt + i, va);
                    cv::v_store(b.hAlt + i, ha);
                    const V dNS = haN - haS, gNS = guN - guS, dWE = haW - haE, gWE = guW - guE;
                    cv::v_store(b.vFluct + i, cv::v_min(gNS * gNS, dNS * dNS));
                    cv::v_store(b.hFluct + i, cv::v_min(gWE * gWE, dWE * dWE));
                }
            }
#endif
            // Starts at 4 without SIMD, otherwise handles the few columns left over at the right.
            for (; c < w - 4; ++c) {
                const int i = r * TS + c;
                const float s = raw[i];
                // Hamilton-Adams estimates towards each side.
                float haN = raw[i - v1] + 0.5f * (s - raw[i - v2]);
                // The neighbour plus half the change between the far site and this one, which
                // assumes both colours share a slope. With a neighbour of 0.5, 0.3 here and 0.2
                // beyond, the estimate is 0.5 + 0.5 * 0.1 = 0.55.
                float haS = raw[i + v1] + 0.5f * (s - raw[i + v2]);
                float haW = raw[i - 1] + 0.5f * (s - raw[i - 2]);
                float haE = raw[i + 1] + 0.5f * (s - raw[i + 2]);
                // Colour-ratio estimates.
                const float crN
                    = raw[i - v1] * (wv[i - v2] + wv[i]) / (wv[i - v2] * (kEps + s) + wv[i] * (kEps + raw[i - v2]));
                // With equal weights this is the neighbour over the plain mean of the samples on
                // both sides of it. For 0.4 here, 0.2 beyond and a neighbour of 0.15 the ratio is
                // 0.15 / 0.3 = 0.5, so the estimate below becomes 0.4 * 0.5 = 0.2.
                const float crS
                    = raw[i + v1] * (wv[i + v2] + wv[i]) / (wv[i + v2] * (kEps + s) + wv[i] * (kEps + raw[i + v2]));
                const float crW
                    = raw[i - 1] * (wh[i - 2] + wh[i]) / (wh[i - 2] * (kEps + s) + wh[i] * (kEps + raw[i - 2]));
                const float crE
                    = raw[i + 1] * (wh[i + 2] + wh[i]) / (wh[i + 2] * (kEps + s) + wh[i] * (kEps + raw[i + 2]));
                // Ratios strictly between 0.25 and 1.75 are used; outside that the additive
                // estimate stands in, since a product with an extreme ratio would magnify small
                // errors.
                float guN = std::fabs(1.f - crN) < kRatioLimit ? s * crN : haN;
                float guS = std::fabs(1.f - crS) < kRatioLimit ? s * crS : haS;
                float guW = std::fabs(1.f - crW) < kRatioLimit ? s * crW : haW;
                float guE = std::fabs(1.f - crE) < kRatioLimit ? s * crE : haE;

                const float wN = wv[i - v1], wS = wv[i + v1], wW = wh[i - 1], wE = wh[i + 1];
                // Weights are crossed on purpose: the south estimate is multiplied by the north
                // gradient. With wN = 0.1, wS = 0.3, haN = 0.5 and haS = 0.7 the result is (0.07 +
                // 0.15) / 0.4 = 0.55, nearer to the smoother north side.
                const float haV = (wN * haS + wS * haN) / (wN + wS);
                const float haH = (wW * haE + wE * haW) / (wW + wE);
                const float guV = (wN * guS + wS * guN) / (wN + wS);
                const float guH = (wW * guE + wE * guW) / (wW + wE);
                // Green minus the other colour.
                const float sign = isGreen(r, c) ? -1.f : 1.f;
                // At a green site guV estimates the other colour, so s - guV is wanted; at a
                // red/blue site it estimates green, so guV - s is.
                float vd = sign * (guV - s);
                float hd = sign * (guH - s);
                const float va = sign * (haV - s);
                const float ha = sign * (haH - s);
                if (s > kNearClip || haV > kNearClip || haH > kNearClip) {
                    // Near saturation the ratios are not to be trusted.
                    vd = va;
                    hd = ha;
                    guN = haN;
                    guS = haS;
                    guW = haW;
                    guE = haE;
                }
                b.vDiff[i] = vd;
                b.hDiff[i] = hd;
                b.vAlt[i] = va;
                b.hAlt[i] = ha;
                // How far the two opposite estimates disagree, taking the method that agrees
                // better. Pass 4 reads this as a sign of an edge across the direction.
                b.vFluct[i] = std::min(sq(haN - haS), sq(guN - guS));
                b.hFluct[i] = std::min(sq(haW - haE), sq(guW - guE));
            }
        });
    }

    // 3 * sum(x^2) - (sum x)^2 of three values: their spread.
    static float spread(float a, float m, float z) { return 3.f * (a * a + m * m + z * z) - sq(a + m + z); }

    // Bounds the estimate a colour difference implies, then rewrites it.
    float boundDifference(float diff, float site, float a, float b2, bool green) const
    {
        // Turns the difference back into the colour it predicts here: the other colour at a green
        // site, green at a red/blue one. The bounds a and b2 are neighbours of that predicted
        // colour.
        const float e0 = green ? site - diff : site + diff;
        const float m = clampTo(e0, a, b2);
        float e = e0;
        if (e0 < site) {
            const float ad = std::fabs(diff);
            // Here ad equals site - e0, so the test is true when the estimate is below half the
            // site's value. Such a strong drop is limited to the neighbours' range.
            if (3.f * ad > e0 + site) {
                e = m;
            } else {
                // Fades between estimate and clamped value without a jump: the weight is 1 when e0
                // equals site and 0 at half of it. For a red site of 0.6, a difference of -0.2 and
                // neighbours 0.45 and 0.5, e0 is 0.4, the weight 1 - 0.6 / 1.0 = 0.4, and e = 0.16
                // + 0.27 = 0.43, so -0.17 is returned.
                const float wgt = 1.f - 3.f * ad / (kEps + e0 + site);
                e = wgt * e0 + (1.f - wgt) * m;
            }
        }
        // Tested on the unbounded estimate and placed last, so that it overrides the blend above.
        if (e0 > kClip) {
            e = m;
        }
        return green ? site - e : e - site;
    }

    // Pass 3: the alternative difference where it is smoother, then bounds.
    // The result is that of visiting rows in ascending order: a site sees the
    // vertical difference two rows up, and the horizontal difference two
    // columns left, already rewritten. The vertical chains run down each
    // column and the horizontal ones along each row, so columns and then rows
    // could be spread over threads without changing the result.
    void chooseAndBound()
    {
        const float* raw = b.raw;
        if (w - 4 > 4) {
            whole(cv::Range(4, w - 4), [&](const cv::Range& cols) {
                for (int c = cols.start; c < cols.end; ++c) {
                    // Rows must rise within a column, since the values two rows up are meant to be
                    // the rewritten ones while those two rows down are not yet.
                    for (int r = 4; r < h - 4; ++r) {
                        const int i = r * TS + c;
                        // spread is nine times the variance: 1, 2, 3 gives 3 * 14 - 36 = 6. On a
                        // tie the ratio-based difference stays. The choice comes before bounding,
                        // so the bounds apply to whichever was chosen.
                        if (spread(b.vAlt[i], b.vAlt[i - v2], b.vAlt[i + v2])
                            < spread(b.vDiff[i], b.vDiff[i - v2], b.vDiff[i + v2])) {
                            b.vDiff[i] = b.vAlt[i];
                        }
                        b.vDiff[i] = boundDifference(b.vDiff[i], raw[i], raw[i - v1], raw[i + v1], isGreen(r, c));
                    }
                }
            });
        }
        // Has to follow the vertical loop, because the squared gap stored at the end needs the
        // final vertical difference.
        forRows(4, h - 4, [&](int r) {
            for (int c = 4; c < w - 4; ++c) {
                const int i = r * TS + c;
                if (spread(b.hAlt[i], b.hAlt[i - 2], b.hAlt[i + 2])
                    < spread(b.hDiff[i], b.hDiff[i - 2], b.hDiff[i + 2])) {
                    b.hDiff[i] = b.hAlt[i];
                }
                const bool green = isGreen(r, c);
                b.hDiff[i] = boundDifference(b.hDiff[i], raw[i], raw[i - 1], raw[i + 1], green);
                if (!green) {
                    // Stored at red/blue sites alone; the Nyquist test samples this plane at just
                    // those positions.
                    b.diffSq[i] = sq(b.vDiff[i] - b.hDiff[i]);
                }
            }
        });
    }

    // Squared deviations of four values from their sum.
    static float devFromSum(float a, float m, float y, float z)
    {
        // The reference is the sum, not the mean, so a constant run also counts by its size: four
        // values of 0.1 give 4 * 0.3 * 0.3 = 0.36. The result is zero just when the four are zero.
        const float s = a + m + y + z;
        return sq(a - s) + sq(m - s) + sq(y - s) + sq(z - s);
    }

    // Pass 4: weight of the vertical direction at red/blue sites.
    void directionWeight()
    {
        forRows(6, h - 6, [&](int r) {
            for (int c = 6 + parity(r); c < w - 6; c += 2) {
                const int i = r * TS + c;
                const float* vd = b.vDiff;
                const float* hd = b.hDiff;
                const float up = devFromSum(vd[i], vd[i - v1], vd[i - v2], vd[i - v3]);
                const float down = devFromSum(vd[i], vd[i + v1], vd[i + v2], vd[i + v3]);
                const float left = devFromSum(hd[i], hd[i - 1], hd[i - 2], hd[i - 3]);
                const float right = devFromSum(hd[i], hd[i + 1], hd[i + 2], hd[i + 3]);
                // Share of the upper gradient. It multiplies the lower side's figure below, so the
                // smoother side dominates: gradients of 0.1 above and 0.3 below give 0.25, hence a
                // quarter of down and three quarters of up.
                const float wN = b.vWeight[i - v1] / (b.vWeight[i - v1] + b.vWeight[i + v1]);
                const float wW = b.hWeight[i - 1] / (b.hWeight[i - 1] + b.hWeight[i + 1]);
                const float vVar = kEpsSq + wN * down + (1.f - wN) * up;
                const float hVar = kEpsSq + wW * right + (1.f - wW) * left;

                const float* vf = b.vFluct;
                const float* hf = b.hFluct;
                const float vFlUp = vf[i] + vf[i - v1] + vf[i - v2];
                const float vFlDown = vf[i] + vf[i + v1] + vf[i + v2];
                const float hFlLeft = hf[i] + hf[i - 1] + hf[i - 2];
                const float hFlRight = hf[i] + hf[i + 1] + hf[i + 2];
                const float vFl = kEpsSq + wN * vFlDown + (1.f - wN) * vFlUp;
                const float hFl = kEpsSq + wW * hFlRight + (1.f - wW) * hFlLeft;

                // Horizontal roughness over the total: near 1 means the vertical direction is the
                // smoother one and should be followed. kEpsSq in both terms makes a flat area come
                // out at 0.5.
                const float varWeight = hVar / (vVar + hVar);
                const float flWeight = hFl / (vFl + hFl);
                const bool sameSide = (varWeight - 0.5f) * (flWeight - 0.5f) > 0.f;
                const bool varFarther = std::fabs(0.5f - varWeight) > std::fabs(0.5f - flWeight);
                // The variance weight wins when both weights lean the same way and it leans
                // further. So 0.8 against 0.6 gives 0.8, while 0.8 against 0.45 disagree and the
                // fluctuation weight 0.45 is taken.
                b.dirWeight[i >> 1] = (sameSide && varFarther) ? varWeight : flWeight;
            }
        });
    }

    // Pass 5 and 6: Nyquist texture test and flags, with the flagged box.
    void nyquistTest(int& startRow, int& endRow, int& startCol, int& endCol)
    {
        const float* d = b.diffSq;
        const float* g = b.gradSq;
        forRows(6, h - 6, [&](int r) {
            for (int c = 6 + parity(r); c < w - 6; c += 2) {
                const int i = r * TS + c;
                // Every offset here lands on a red/blue site, the sites where pass 3 stored the
                // squared gap.
                const float odd = kOddQuincunx[0] * d[i]
                    + kOddQuincunx[1] * (d[i - v1 - 1] + d[i - v1 + 1] + d[i + v1 - 1] + d[i + v1 + 1])
                    + kOddQuincunx[2] * (d[i - v2] + d[i + v2] + d[i - 2] + d[i + 2])
                    + kOddQuincunx[3] * (d[i - v2 - 2] + d[i - v2 + 2] + d[i + v2 - 2] + d[i + v2 + 2]);
                const float grad = kGauss5[0] * g[i] + kGauss5[1] * (g[i - v1] + g[i + v1] + g[i - 1] + g[i + 1])
                    + kGauss5[2] * (g[i - v1 - 1] + g[i - v1 + 1] + g[i + v1 - 1] + g[i + v1 + 1])
                    + kGauss5[3] * (g[i - v2] + g[i + v2] + g[i - 2] + g[i + 2])
                    + kGauss5[4]
                        * (g[i - v2 - 1] + g[i - v2 + 1] + g[i + v2 - 1] + g[i + v2 + 1] + g[i - v1 - 2] + g[i - v1 + 2]
                            + g[i + v1 - 2] + g[i + v1 + 2])
                    + kGauss5[5] * (g[i - v2 - 2] + g[i - v2 + 2] + g[i + v2 - 2] + g[i + v2 + 2]);
                // The first set of weights adds up to 1 and the second to 0.5, so a site is
                // flagged when the local squared gap between directions exceeds half the local
                // squared gradient. Uniform values of 0.03 and 0.04 give 0.03 - 0.02 = 0.01, which
                // is flagged.
                b.nyqTest[i >> 1] = odd - grad;
            }
        });

        // Flags, each stripe keeping its own box; merged afterwards so the
        // box does not depend on how rows are split.
        int minRow = TS + 1, maxRow = -1, minCol = TS + 1, maxCol = -1;
        // The inner max keeps the range from being reversed for tiles under 12 rows. The box
        // starts inverted, so that min and max work from the first flag on.
        whole(cv::Range(6, std::max(6, h - 6)), [&](const cv::Range& range) {
            int r0 = TS + 1, r1 = -1, c0 = TS + 1, c1 = -1;
            for (int r = range.start; r < range.end; ++r) {
                for (int c = 6 + parity(r); c < w - 6; c += 2) {
                    const int hi = half(r, c);
                    const uint8_t flag = b.nyqTest[hi] > 0.f ? 1 : 0;
                    b.nyqFlag[hi] = flag;
                    if (flag) {
                        r0 = std::min(r0, r);
                        r1 = std::max(r1, r);
                        c0 = std::min(c0, c);
                        c1 = std::max(c1, c);
                    }
                }
            }
            minRow = std::min(minRow, r0);
            maxRow = std::max(maxRow, r1);
            minCol = std::min(minCol, c0);
            maxCol = std::max(maxCol, c1);
        });
        // No flag at all: equal start and end rows tell interpolateTile to skip the texture
        // passes. Otherwise the box is returned with its last row and column included.
        if (maxRow < 0) {
            startRow = 0;
            endRow = 0;
            startCol = TS + 1;
            endCol = 0;
        } else {
            startRow = minRow;
            endRow = maxRow;
            startCol = minCol;
            endCol = maxCol;
        }
    }

    // Pass 7: flags smoothed by their eight same-lattice neighbours.
    void smoothFlags(int sr, int er, int sc, int ec)
    {
        const uint8_t* f = b.nyqFlag;
        forRows(sr, er, [&](int r) {
            // The start column must be even, so that adding the row's parity lands on red/blue
            // sites.
            for (int c = sc + parity(r); c < ec; c += 2) {
                const int n = f[half(r - 2, c)] + f[half(r + 2, c)] + f[half(r, c - 2)] + f[half(r, c + 2)]
                    + f[half(r - 1, c - 1)] + f[half(r - 1, c + 1)] + f[half(r + 1, c - 1)] + f[half(r + 1, c + 1)];
                const int hi = half(r, c);
                // Majority vote: five or more flagged neighbours switch the site on, three or
                // fewer switch it off, and exactly four leave it as it was. Writing to a second
                // plane keeps the votes independent of the visiting order.
                b.nyqRefined[hi] = n > 4 ? 1 : (n == 4 ? f[hi] : 0);
            }
        });
    }

    // Pass 8: direction weight of textured areas from local statistics.
    void areaInterpolation(int sr, int er, int sc, int ec)
    {
        const float* raw = b.raw;
        forRows(sr, er, [&](int r) {
            for (int c = sc + parity(r); c < ec; c += 2) {
                if (!b.nyqRefined[half(r, c)]) {
                    continue;
                }
                float sumSite = 0.f, sumWE = 0.f, sumNS = 0.f, sqWE = 0.f, sqNS = 0.f;
                int n = 0;
                // Steps of two stay on the site's own colour: up to 49 sites in a 13 by 13 window.
                // The window may reach beyond the box, where the refined flags have to be zero.
                for (int dr = -6; dr <= 6; dr += 2) {
                    for (int dc = -6; dc <= 6; dc += 2) {
                        const int rr = r + dr, cc = c + dc;
                        if (!b.nyqRefined[half(rr, cc)]) {
                            continue;
                        }
                        const int j = rr * TS + cc;
                        sumSite += raw[j];
                        sumWE += raw[j - 1] + raw[j + 1];
                        sumNS += raw[j - v1] + raw[j + v1];
                        sqWE += sq(raw[j] - raw[j - 1]) + sq(raw[j] - raw[j + 1]);
                        sqNS += sq(raw[j] - raw[j - v1]) + sq(raw[j] - raw[j + v1]);
                        ++n;
                    }
                }
                const float ch = sumSite - 0.5f * sumWE;
                const float cv = sumSite - 0.5f * sumNS;
                // This is n squared times the variance of the 2n site-minus-neighbour differences.
                // For one site with differences 0.1 and 0.3: 0.5 * 0.1 - 0.2 * 0.2 = 0.01, which
                // is their variance. The absolute value catches a slightly negative rounding
                // result. At least the site itself is counted, so n is 1 or more.
                const float hVar = kEpsSq + std::fabs(0.5f * float(n) * sqWE - ch * ch);
                const float vVar = kEpsSq + std::fabs(0.5f * float(n) * sqNS - cv * cv);
                // Replaces the weight from pass 4 in textured areas, with the same meaning: near 1
                // favours vertical.
                b.dirWeight[half(r, c)] = hVar / (vVar + hVar);
            }
        });
    }

    // Pass 9: green at red/blue sites from the two directional differences.
    void greenAtRedBlue()
    {
        const float* raw = b.raw;
        // Unflagged sites write no curvature, yet pass 10 averages over them; zeroing keeps values
        // of an earlier tile out.
        std::memset(b.curvature, 0, sizeof(float) * kFullPlane);
        // The weight is rewritten in place and read on the rows above and below, so a site sees
        // rewritten weights above it and untouched ones below. Another row order would change the
        // result.
        inOrder(8, h - 8, [&](int r) {
            for (int c = 8 + parity(r); c < w - 8; c += 2) {
                const int i = r * TS + c;
                const int hi = i >> 1;
                float* dw = b.dirWeight;
                const float mean = 0.25f
                    * (dw[half(r - 1, c - 1)] + dw[half(r - 1, c + 1)] + dw[half(r + 1, c - 1)]
                        + dw[half(r + 1, c + 1)]);
                // Adopts the diagonal neighbours' mean when it is the more decisive. With
                // neighbours averaging 0.85 and an own weight of 0.6, 0.35 beats 0.1 and 0.85 is
                // taken.
                if (std::fabs(0.5f - mean) > std::fabs(0.5f - dw[hi])) {
                    dw[hi] = mean;
                }
                const float diff = dw[hi] * b.vDiff[i] + (1.f - dw[hi]) * b.hDiff[i];
                b.chromaGR[hi] = diff;
                const float g = raw[i] + diff;
                b.green[i] = g;
                if (b.nyqRefined[hi]) {
                    // Two entries share a site: horizontal curvature first, vertical second. The
                    // neighbours read are green sites, which this pass does not write, so they
                    // must already be in the green plane when the tile starts.
                    b.curvature[2 * hi] = sq(g - 0.5f * (b.green[i - 1] + b.green[i + 1]));
                    b.curvature[2 * hi + 1] = sq(g - 0.5f * (b.green[i - v1] + b.green[i + v1]));
                }
            }
        });
    }

    // Pass 10: refinement of green in textured areas by local curvature.
    void nyquistRefinement(int sr, int er, int sc, int ec)
    {
        const float* raw = b.raw;
        const float* k = b.curvature;
        // Weighted mean of one curvature component over 13 red/blue sites; which selects 0 for
        // horizontal or 1 for vertical. kEpsSq keeps the sum of the two results above zero.
        auto gauss = [&](int r, int c, int which) {
            auto at = [&](int dr, int dc) { return k[2 * half(r + dr, c + dc) + which]; };
            return kEpsSq + kRefine[0] * at(0, 0) + kRefine[1] * (at(-1, -1) + at(-1, 1) + at(1, -1) + at(1, 1))
                + kRefine[2] * (at(-2, 0) + at(2, 0) + at(0, -2) + at(0, 2))
                + kRefine[3] * (at(-2, -2) + at(-2, 2) + at(2, -2) + at(2, 2));
        };
        forRows(sr, er, [&](int r) {
            for (int c = sc + parity(r); c < ec; c += 2) {
                const int i = r * TS + c;
                const int hi = i >> 1;
                if (!b.nyqRefined[hi]) {
                    continue;
                }
                const float gh = gauss(r, c, 0);
                const float gv = gauss(r, c, 1);
                // Crossed again: the horizontal difference is weighted by the vertical curvature,
                // so the direction along which green bends less prevails. The curvature is not
                // updated here, so rows stay independent.
                const float diff = (b.hDiff[i] * gv + b.vDiff[i] * gh) / (gv + gh);
                b.chromaGR[hi] = diff;
                b.green[i] = raw[i] + diff;
            }
        });
    }

    // Pass 11: diagonal gradients and squared diagonal differences.
    void diagonalGradients()
    {
        const float* raw = b.raw;
        forRows(6, h - 6, [&](int r) {
            for (int cc = 6; cc < w - 6; cc += 2) {
                const int c = cc + parity(r);
                const int i = r * TS + c;
                const int hi = i >> 1;
                const float ne = raw[i - v1 + 1], sw = raw[i + v1 - 1], nw = raw[i - v1 - 1], se = raw[i + v1 + 1];
                // "Plus" stands for the diagonal from lower left to upper right, "minus" for the
                // one from upper left to lower right, here and in the later passes.
                b.plusGrad[hi] = std::fabs(ne - sw);
                b.minusGrad[hi] = std::fabs(nw - se);
                b.plusSq[hi] = sq(raw[i] - ne) + sq(raw[i] - sw);
                b.minusSq[hi] = sq(raw[i] - nw) + sq(raw[i] - se);
            }
        });
    }

    // Pass 12: the other chroma colour along each diagonal.
    void diagonalEstimates()
    {
        const float* raw = b.raw;
        forRows(8, h - 8, [&](int r) {
            for (int c = 8 + parity(r); c < w - 8; c += 2) {
                const int i = r * TS + c;
                const int hi = i >> 1;
                const float s = raw[i];
                // The diagonal counterpart of pass 2, with the neighbour of the other chroma
                // colour between two samples of this site's colour. It uses a plain mean instead
                // of a weighted one, and the same ratio limit and fallback.
                auto estimate = [&](int step) {
                    const float nb = raw[i + step], nb2 = raw[i + 2 * step];
                    const float ratio = 2.f * nb / (kEps + s + nb2);
                    return std::fabs(1.f - ratio) < kRatioLimit ? s * ratio : nb + 0.5f * (s - nb2);
                };
                const int ne = -v1 + 1, sw = v1 - 1, nw = -v1 - 1, se = v1 + 1;
                const float estNE = estimate(ne), estSW = estimate(sw), estNW = estimate(nw), estSE = estimate(se);
                const float* pg = b.plusGrad;
                const float* mg = b.minusGrad;
                // Sums gradients here, one and two steps along the diagonal. Two steps out from 8
                // is 6, where pass 11 began.
                const float wNE = kEps + pg[hi] + pg[(i + ne) >> 1] + pg[(i + 2 * ne) >> 1];
                const float wSW = kEps + pg[hi] + pg[(i + sw) >> 1] + pg[(i + 2 * sw) >> 1];
                const float wNW = kEps + mg[hi] + mg[(i + nw) >> 1] + mg[(i + 2 * nw) >> 1];
                const float wSE = kEps + mg[hi] + mg[(i + se) >> 1] + mg[(i + 2 * se) >> 1];
                // The estimate of one side gets the weight of the opposite one, so the side with
                // less gradient counts more.
                float minusEst = (wSE * estNW + wNW * estSE) / (wSE + wNW);
                float plusEst = (wSW * estNE + wNE * estSW) / (wSW + wNE);

                auto evenGauss = [&](const float* p) {
                    auto at = [&](int dr, int dc) { return p[half(r + dr, c + dc)]; };
                    return kEvenQuincunx[0] * (at(-1, 0) + at(0, -1) + at(0, 1) + at(1, 0))
                        + kEvenQuincunx[1]
                        * (at(-2, -1) + at(-2, 1) + at(2, -1) + at(2, 1) + at(-1, -2) + at(-1, 2) + at(1, -2)
                            + at(1, 2));
                };
                const float m = kEpsSq + evenGauss(b.minusSq);
                const float p = kEpsSq + evenGauss(b.plusSq);
                // Share given to the plus diagonal in pass 13; the minus diagonal gets the rest.
                // With m = 0.03 and p = 0.01 it is 0.75.
                b.diagWeight[hi] = m / (p + m);

                plusEst = boundHalfGap(plusEst, s, raw[i + sw], raw[i + ne]);
                minusEst = boundHalfGap(minusEst, s, raw[i + nw], raw[i + se]);
                b.plusEst[hi] = plusEst;
                b.minusEst[hi] = minusEst;
            }
        });
    }

    // An estimate below the reference is pulled into its neighbours' range
    // when it is less than half the reference, else blended towards it; one
    // beyond full scale is clamped into that range.
    static float boundHalfGap(float e, float ref, float a, float z)
    {
        float out = e;
        // Estimates from the reference up to full scale pass unchanged. So does a lower one that
        // already lies between the neighbours, as m then equals e.
        if (e < ref) {
            const float m = clampTo(e, a, z);
            if (2.f * e < ref) {
                out = m;
            } else {
                const float wgt = 2.f * (ref - e) / (kEps + e + ref);
                out = wgt * e + (1.f - wgt) * m;
            }
        }
        if (out > kClip) {
            out = clampTo(out, a, z);
        }
        return out;
    }

    // Pass 13: red + blue at red/blue sites along the better diagonal.
    void redPlusBlue()
    {
        const float* raw = b.raw;
        // Needs ascending rows for the same reason as pass 9: the diagonal weight is smoothed in
        // place.
        inOrder(10, h - 10, [&](int r) {
            for (int c = 10 + parity(r); c < w - 10; c += 2) {
                const int hi = half(r, c);
                float* dw = b.diagWeight;
                const float mean = 0.25f
                    * (dw[half(r - 1, c - 1)] + dw[half(r - 1, c + 1)] + dw[half(r + 1, c - 1)]
                        + dw[half(r + 1, c + 1)]);
                if (std::fabs(0.5f - mean) > std::fabs(0.5f - dw[hi])) {
                    dw[hi] = mean;
                }
                // Half of the sum, that is the mean of the two colours: 0.4 here and 0.6 from both
                // diagonals give 0.5. Being on the scale of a single colour, it can be set against
                // green in pass 14.
                b.rbSum[hi] = 0.5f * (raw[r * TS + c] + b.minusEst[hi] * (1.f - dw[hi]) + b.plusEst[hi] * dw[hi]);
            }
        });
    }

    // Pass 14: green again from red + blue where the diagonals are the more
    // decisive direction.
    void greenFromRedBlue()
    {
        const float* raw = b.raw;
        forRows(12, h - 12, [&](int r) {
            for (int c = 12 + parity(r); c < w - 12; c += 2) {
                const int i = r * TS + c;
                const int hi = i >> 1;
                // Decisiveness is the distance from 0.5. Diagonal 0.6 against 0.8 leaves green as
                // it is; 0.9 against 0.7 goes on to recompute it, and so does a tie.
                if (std::fabs(0.5f - b.diagWeight[hi]) < std::fabs(0.5f - b.dirWeight[hi])) {
                    continue;
                }
                const float rb = b.rbSum[hi];
                auto estimate = [&](int step, int step2) {
                    const float nb = raw[i + step];
                    // The red/blue mean stands in for the single colour used in pass 2, two sites
                    // away so that the green neighbour lies in between. Pass 13 filled it from 10,
                    // which is why this pass starts at 12.
                    const float rb2 = b.rbSum[(i + step2) >> 1];
                    const float ratio = 2.f * nb / (kEps + rb + rb2);
                    return std::fabs(1.f - ratio) < kRatioLimit ? rb * ratio : nb + 0.5f * (rb - rb2);
                };
                const float estN = estimate(-v1, -v2), estS = estimate(v1, v2);
                const float estW = estimate(-1, -2), estE = estimate(1, 2);
                const float wN = b.vWeight[i - v1], wS = b.vWeight[i + v1];
                const float wW = b.hWeight[i - 1], wE = b.hWeight[i + 1];
                float vert = (wN * estS + wS * estN) / (wN + wS);
                float horiz = (wW * estE + wE * estW) / (wW + wE);
                vert = boundHalfGap(vert, rb, raw[i - v1], raw[i + v1]);
                horiz = boundHalfGap(horiz, rb, raw[i - 1], raw[i + 1]);
                const float dw = b.dirWeight[hi];
                const float g = horiz * (1.f - dw) + vert * dw;
                b.green[i] = g;
                // Green and its difference have to change together, or subtracting the difference
                // from green would no longer give back the raw value.
                b.chromaGR[hi] = g - raw[i];
            }
        });
    }

    // Between passes 14 and 15: the blue sites' differences move into the
    // green - blue plane.
    void splitChroma()
    {
        // 12 when the red sites lie in odd rows, 13 when they lie in even rows.
        const bool redInEvenRows = colors.color[0][0] == 0 || colors.color[0][1] == 0;
        const int firstBlueRow = redInEvenRows ? 13 : 12;
        for (int r = firstBlueRow; r < h - 12; r += 2) {
            // Runs over half-plane slots, so one step covers two columns of the row.
            for (int e = (r * TS + 12) / 2; e < (r * TS + w - 12) / 2; ++e) {
                b.chromaGB[e] = b.chromaGR[e];
                // Leaves the green - red plane with red rows alone, and pass 15 fills the blue
                // sites in again.
                b.chromaGR[e] = 0.f;
            }
        }
    }

    // Pass 15: the difference of the other chroma colour at each red/blue
    // site, from its diagonal neighbours.
    void chromaInterpolation()
    {
        forRows(14, h - 14, [&](int r) {
            for (int c = 14 + parity(r); c < w - 14; c += 2) {
                // A red site lacks blue and the others lack red. Reading and writing the same
                // plane does no harm: the samples lie an odd number of rows away, on the opposite
                // colour's rows, which this plane's writes do not touch.
                const float* d = color(r, c) == 0 ? b.chromaGB : b.chromaGR;
                float* out = color(r, c) == 0 ? b.chromaGB : b.chromaGR;
                auto at = [&](int dr, int dc) { return d[half(r + dr, c + dc)]; };
                const float dNW = at(-1, -1), dNE = at(-1, 1), dSW = at(1, -1), dSE = at(1, 1);
                const float dNW3 = at(-3, -3), dNE3 = at(-3, 3), dSW3 = at(3, -3), dSE3 = at(3, 3);
                // The taps add up to 1.325 - 0.175 - 2 * 0.075 = 1, so a constant colour
                // difference comes through unchanged, while the negative ones sharpen the
                // prediction.
                const float tNW = kTapNear * dNW + kTapFar * dNW3 + kTapSide * at(-1, -3) + kTapSide * at(-3, -1);
                const float tSE = kTapNear * dSE + kTapFar * dSE3 + kTapSide * at(1, 3) + kTapSide * at(3, 1);
                const float tNE = kTapNear * dNE + kTapFar * dNE3 + kTapSide * at(-1, 3) + kTapSide * dSE;
                const float tSW = kTapNear * dSW + kTapFar * dSW3 + kTapSide * at(1, -3) + kTapSide * dNW;
                // Inverse of the local disagreement, so a direction crossing a colour edge gets
                // little weight. kEps keeps it finite where the differences are equal.
                const float wNW = 1.f / (kEps + std::fabs(dNW - dSE) + std::fabs(dNW - dNW3) + std::fabs(dSE - dNW3));
                const float wNE = 1.f / (kEps + std::fabs(dNE - dSW) + std::fabs(dNE - dNE3) + std::fabs(dSW - dNE3));
                const float wSW = 1.f / (kEps + std::fabs(dSW - dNE) + std::fabs(dSW - dSE3) + std::fabs(dNE - dSW3));
                const float wSE = 1.f / (kEps + std::fabs(dSE - dNW) + std::fabs(dSE - dSW3) + std::fabs(dNW - dSE3));
                out[half(r, c)] = (wNW * tNW + wNE * tNE + wSW * tSW + wSE * tSE) / (wNW + wNE + wSW + wSE);
            }
        });
    }
};

} // namespace

// Carves the planes out of one zeroed allocation. The plane pointers aim into storage_, so
// reallocating it later would leave them dangling.
WorkingBlock::WorkingBlock()
{
    // Full float planes, the curvature pairs and the half float planes, then
    // the two byte planes; each plane 64-byte aligned.
    constexpr size_t kAlign = 64;
    constexpr size_t fullBytes = sizeof(float) * kFullPlane;
    constexpr size_t halfBytes = sizeof(float) * kHalfPlane;
    constexpr size_t flagBytes = kHalfPlane;
    constexpr int fullCount = 13;
    constexpr int halfCount = 14;
    // The two counts must match the calls of full() and halfPlane() below, spares included; an
    // added plane without a higher count would run past the end. The extra kAlign bytes leave room
    // for the shift that follows.
    storage_.assign(fullCount * fullBytes + halfCount * halfBytes + 2 * flagBytes + kAlign, 0);
    uint8_t* p = storage_.data();
    // Moves up to the next multiple of 64: a remainder of 16 gives a shift of 48. The outer modulo
    // turns 64 into 0 for an address that is already aligned.
    p += (kAlign - reinterpret_cast<uintptr_t>(p) % kAlign) % kAlign;
    auto full = [&p]() {
        float* f = reinterpret_cast<float*>(p);
        p += fullBytes;
        return f;
    };
    auto halfPlane = [&p]() {
        float* f = reinterpret_cast<float*>(p);
        p += halfBytes;
        return f;
    };
    raw = full();
    green = full();
    gradSq = full();
    vWeight = full();
    hWeight = full();
    vDiff = full();
    hDiff = full();
    vAlt = full();
    hAlt = full();
    diffSq = full();
    vFluct = full();
    hFluct = full();
    // A full plane, although it serves red/blue sites alone, since it holds two values for each of
    // them.
    curvature = full();
    dirWeight = halfPlane();
    nyqTest = halfPlane();
    plusGrad = halfPlane();
    minusGrad = halfPlane();
    plusSq = halfPlane();
    minusSq = halfPlane();
    plusEst = halfPlane();
    minusEst = halfPlane();
    diagWeight = halfPlane();
    rbSum = halfPlane();
    chromaGR = halfPlane();
    chromaGB = halfPlane();
    halfPlane(); // spare, keeps the byte planes aligned like the others
    halfPlane();
    nyqFlag = p;
    p += flagBytes;
    nyqRefined = p;
}

// On return the results are in green, chromaGR and chromaGB of the block. The last pass covers
// sites 14 or more from the edges, so tiles have to overlap or be padded for a complete picture. h
// and w must not exceed TS.
void interpolateTile(WorkingBlock& block, int h, int w, const SiteColors& colors)
{
    // Filled by member order; h and w are both int, so swapping those fields would compile and
    // silently transpose the bounds.
    Tile tile { block, h, w, colors };
    // The test pass writes flags from six sites inside the edges; the rest would otherwise keep
    // what the block held before.
    std::memset(block.nyqFlag, 0, kHalfPlane);

    tile.gradients();
    tile.directionalDifferences();
    tile.chooseAndBound();
    tile.directionWeight();

    int sr = 0, er = 0, sc = TS + 1, ec = 0;
    tile.nyquistTest(sr, er, sc, ec);
    // The box needs two different rows and two different columns; flags confined to one row or one
    // column count as no texture.
    const bool nyquist = sr != er && sc != ec;
    if (nyquist) {
        // The box came back with its last row and column included, while the passes stop before
        // their end.
        er += 1;
        ec += 1;
        // The passes add the row's parity to this column, so it has to be even: 9 becomes 8, and
        // rows with odd red/blue columns still start at 9. The lower limit of 8 is even too and
        // keeps this intact.
        sc &= ~1;
        sr = std::max(8, sr);
        er = std::min(h - 8, er);
        sc = std::max(8, sc);
        ec = std::min(w - 8, ec);
        // Must come before smoothing, which writes inside the box alone, while passes 8 and 9 also
        // read outside it.
        std::memset(block.nyqRefined, 0, kHalfPlane);
        tile.smoothFlags(sr, er, sc, ec);
        tile.areaInterpolation(sr, er, sc, ec);
    } else {
        // Pass 9 reads the refined flags at every site.
        std::memset(block.nyqRefined, 0, kHalfPlane);
    }
    // Comes after the area statistics so that it blends with their weights, and after the refined
    // flags are settled, since they decide where curvature is stored.
    tile.greenAtRedBlue();
    // Needs the curvature of neighbours on the rows below too, hence a separate pass once pass 9
    // is complete.
    if (nyquist) {
        tile.nyquistRefinement(sr, er, sc, ec);
    }
    // Passes 11 to 13 work from raw and their own planes. The results meet the earlier ones in
    // pass 14, which compares the diagonal weight with the direction weight left by pass 9.
    tile.diagonalGradients();
    tile.diagonalEstimates();
    tile.redPlusBlue();
    tile.greenFromRedBlue();
    // Has to wait for pass 14, which still stores the differences of both colours in one plane,
    // and must precede pass 15, which expects them apart.
    tile.splitChroma();
    tile.chromaInterpolation();
}

} // namespace amaze
} // namespace velmor
