// The tile merge of an equally exposed RAW burst, written for the Halide
// compiler and compiled ahead of time at build time.
//
// Stages, in order: a three-level integer pyramid of every frame, a
// coarse-to-fine per-tile displacement search against the reference frame, a
// flatness mask of the reference, the final displacement of every merge tile,
// then per Bayer phase (R, G1, G2, B) a noise term per tile and an 8 x 8
// frequency-domain merge of the aligned tiles, and finally the overlap-add of
// the merged tiles under a raised-cosine window into the 16-bit output.
//
// Every read of the burst goes through mirrored borders into
// [0, width - 1] x [0, height - 1]; the tile grids are fixed in absolute
// coordinates, multiples of 8 raw pixels.

#include "Halide.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Halide;

// The stages, built on the pipeline's inputs; `out` is defined by define().
struct MergeAlgorithm {
    Func p0f;
    Expr W, H, N;
    Expr p1, p3, p4, p5, p6;
    Func out { "merge_spatial_output" };

    void define()
    {
        Func raw = BoundaryConditions::mirror_interior(p0f, { { 0, W }, { 0, H } });

        // Pyramid.
        layer0(u, v, n) = (cast<int32_t>(raw(2 * u, 2 * v, n)) + cast<int32_t>(raw(2 * u + 1, 2 * v, n))
                              + cast<int32_t>(raw(2 * u, 2 * v + 1, n)) + cast<int32_t>(raw(2 * u + 1, 2 * v + 1, n)))
            >> 2;
        downsample(layer1, layer0);
        downsample(layer2, layer1);

        // Displacement search over the three levels.
        RDom cand(-4, 8, -4, 8, "cand"); // cand.x = dx (inner), cand.y = dy (outer)
        RDom t16(0, 16, 0, 16, "t16");
        RDom t8(0, 8, 0, 8, "t8");
        {
            Tuple best = search(layer2, 8 * I, 8 * J, t16, 0, 0, n, cand, "l2");
            layer2Align(I, J, n) = Tuple(best[0], best[1]);
        }
        refine(layer1Align, layer2Align, layer1, -8, 7, cand, t16, "l1");
        refine(layer0Align, layer1Align, layer0, -40, 35, cand, t16, "l0");

        // Flatness mask of the reference frame.
        avg(I, J) = cast<float>(sum(t16, layer0(8 * I + t16.x, 8 * J + t16.y, p1), "avg_sum")) * 0.00390625f;
        {
            Expr dev = cast<float>(layer0(8 * I + t16.x, 8 * J + t16.y, p1)) - avg(I, J);
            Expr d = sum(t16, dev * dev, "split_sum");
            Expr b = (p5 * p3) / p4;
            Expr ratio = ((avg(I, J) + b) / (avg(I, J) + 1e-12f)) / (sqrt(d * 0.00390625f) + 1e-9f);
            splitMask(I, J) = select(ratio > 0.0025f, 1, 0);
        }

        // Final displacement per merge tile (half-resolution pixels).
        {
            Expr ox = clamp(layer0Align(tx / 2 - 1, ty / 2 - 1, n)[0], -40, 35);
            Expr oy = clamp(layer0Align(tx / 2 - 1, ty / 2 - 1, n)[1], -40, 35);
            Expr m = splitMask((tx - 1) / 2, (ty - 1) / 2);
            Tuple best = search(layer0, 4 * tx - 4, 4 * ty - 4, t8, ox, oy, n, cand, "mt");
            Expr a = 4 * tx - 4, b = 4 * ty - 4;
            Expr c0 = sum(t8, absd(layer0(a + t8.x, b + t8.y, p1), layer0(a + t8.x + ox, b + t8.y + oy, n)), "mt_c0");
            Expr take = (m == 0) && (cast<float>(best[2]) < 0.9f * cast<float>(c0));
            mergeAlign(tx, ty, n) = Tuple(select(take, ox + best[0], ox), select(take, oy + best[1], oy));
        }

        // Twiddle factors of the 8-point transforms: angle index k of 2 pi k / 8,
        // taken as a multiple of 0.785398 in -3 ... 4.
        {
            Expr kk = cast<float>(select(k > 4, k - 8, k)) * 0.785398f;
            twCos(k) = cos(kk);
            twSin(k) = sin(kk);
        }

        Y = cast<float>(N) * cast<float>(N) * p6;

        const char* phaseNames[4] = { "R", "G1", "G2", "B" };
        for (int c = 0; c < 4; ++c) {
            mergeChannel(c, c & 1, c >> 1, phaseNames[c], raw, N, t8);
        }

        // Raised-cosine window over 16 samples at the sample centres.
        w1(k) = 0.5f - cos(cast<float>(k) * 0.392699f + 0.1963495f) * 0.5f;
        window(i, j) = w1(j) * w1(i);

        // Overlap-add.
        {
            Expr kx = x / 8, ky = y / 8;
            Expr ix = x % 8, iy = y % 8;
            Expr ci = (x / 2) % 4, cj = (y / 2) % 4;
            Expr px = x % 2, py = y % 2;
            auto pick = [&](Expr a, Expr b, Expr tX, Expr tY) {
                return select(px == 0 && py == 0, c2r[0](a, b, tX, tY), px == 1 && py == 0, c2r[1](a, b, tX, tY),
                    px == 0 && py == 1, c2r[2](a, b, tX, tY), c2r[3](a, b, tX, tY));
            };
            Expr own = pick(ci, cj, kx + 1, ky + 1) * window(ix, iy);
            Expr left = pick(ci + 4, cj, kx, ky + 1) * window(ix + 8, iy);
            Expr upper = pick(ci, cj + 4, kx + 1, ky) * window(ix, iy + 8);
            Expr upperLeft = pick(ci + 4, cj + 4, kx, ky) * window(ix + 8, iy + 8);
            Expr s = (own + left) + (upperLeft + upper);
            Expr clamped = select(is_nan(s), 1.0f, max(min(s, 1.0f), 0.0f));
            out(x, y) = saturating_cast<uint16_t>(saturating_cast<int32_t>(clamped * p3));
        }
    }

    void schedule()
    {
        layer0.compute_root().parallel(v).vectorize(u, 8);
        layer1.compute_root().parallel(v).vectorize(u, 8);
        layer2.compute_root().parallel(v);
        layer2Align.compute_root().parallel(J);
        layer1Align.compute_root().parallel(J);
        layer0Align.compute_root().parallel(J);
        // Each candidate's sum of absolute differences runs along tile rows in vectors.
        for (auto& c : costs) {
            c.first.update().atomic().vectorize(c.second);
        }
        avg.compute_root().parallel(J);
        splitMask.compute_root().parallel(J);
        mergeAlign.compute_root().parallel(ty);
        twCos.compute_root();
        twSin.compute_root();
        for (int c = 0; c < 4; ++c) {
            sigma[c].compute_root().parallel(ty);
            c2r[c].compute_root().parallel(ty);
            tile[c].compute_at(c2r[c], tx);
            dif[c].compute_at(c2r[c], tx);
            rowSpec[c].compute_at(c2r[c], tx);
            spec[c].compute_at(c2r[c], tx);
            acc[c].compute_at(c2r[c], tx);
            inv[c].compute_at(c2r[c], tx);
        }
        w1.compute_root();
        window.compute_root().parallel(j);
    }

    Var x { "x" }, y { "y" }, u { "u" }, v { "v" }, n { "n" }, I { "I" }, J { "J" }, tx { "tx" }, ty { "ty" };
    Var xx { "xx" }, yy { "yy" }, fu { "fu" }, fw { "fw" }, k { "k" }, i { "i" }, j { "j" };

    Func layer0 { "layer_0" }, layer1 { "layer_1" }, layer2 { "layer_2" };
    Func layer2Align { "layer_2_alignment" }, layer1Align { "layer_1_alignment" }, layer0Align { "layer_0_alignment" };
    Func avg { "avg" }, splitMask { "split mask output" }, mergeAlign { "layer_0_alignment$1" };
    Func twCos { "twiddle_cos" }, twSin { "twiddle_sin" };
    Func sigma[4], c2r[4], tile[4], dif[4], rowSpec[4], spec[4], acc[4], inv[4];
    Func w1 { "window_1d" }, window { "window" };
    std::vector<std::pair<Func, RVar>> costs;
    Expr Y;

    // 5 x 5 weights of the smoothing kernel of the two coarser levels.
    void downsample(Func& dst, Func src)
    {
        static const int kw[5][5] = {
            { 2, 4, 5, 4, 2 },
            { 4, 9, 12, 9, 4 },
            { 5, 12, 15, 12, 5 },
            { 4, 9, 12, 9, 4 },
            { 2, 4, 5, 4, 2 },
        };
        Expr s = 0;
        for (int jj = -2; jj <= 2; ++jj) {
            for (int ii = -2; ii <= 2; ++ii) {
                s = s + kw[jj + 2][ii + 2] * src(4 * u + ii, 4 * v + jj, n);
            }
        }
        dst(u, v, n) = s >> 8;
    }

    // Best displacement (dx, dy, cost) of the tile at [a, a + s) x [b, b + s)
    // of level L around base (bx, by): sums of absolute differences against
    // the reference frame, candidates dy outer and dx inner, ties to the first.
    Tuple search(Func L, Expr a, Expr b, RDom tileDom, Expr bx, Expr by, Expr frame, RDom c, const std::string& name)
    {
        Func costF(name + "_cost");
        Expr cost = sum(tileDom,
            absd(L(a + tileDom.x, b + tileDom.y, p1), L(a + tileDom.x + bx + c.x, b + tileDom.y + by + c.y, frame)),
            costF);
        costs.emplace_back(costF, tileDom.x);
        Tuple best = argmin(c, cost, name + "_best");
        return Tuple(clamp(best[0], -4, 3), clamp(best[1], -4, 3), best[2]);
    }

    // A finer level's displacement from three hypotheses of the coarser one:
    // the coarse tile itself, its horizontal and its vertical neighbour.
    void refine(Func& dst, Func coarse, Func L, int lo, int hi, RDom c, RDom t16, const std::string& name)
    {
        Expr cx = (I - 1) / 4, cy = (J - 1) / 4;
        Expr hx[3] = { cx, select(I >= 2, cx + 1, cx - 1), cx };
        Expr hy[3] = { cy, cy, select(J >= 2, cy + 1, cy - 1) };
        Expr rx[3], ry[3], rc[3];
        for (int h = 0; h < 3; ++h) {
            Expr bx = clamp(coarse(hx[h], hy[h], n)[0], lo, hi) * 4;
            Expr by = clamp(coarse(hx[h], hy[h], n)[1], lo, hi) * 4;
            Tuple best = search(L, 8 * I, 8 * J, t16, bx, by, n, c, name + "_h" + std::to_string(h));
            rx[h] = bx + best[0];
            ry[h] = by + best[1];
            rc[h] = best[2];
        }
        Expr pickV = rc[2] <= rc[1] && rc[2] <= rc[0];
        Expr pickH = rc[1] <= rc[0];
        dst(I, J, n) = Tuple(select(pickV, rx[2], pickH, rx[1], rx[0]), select(pickV, ry[2], pickH, ry[1], ry[0]));
    }

    // Noise term and frequency-domain merge of one Bayer phase (bx, by).
    void mergeChannel(int c, int bx, int by, const std::string& label, Func raw, Expr N, RDom t8)
    {
        const std::string sfx = c == 0 ? "" : "$" + std::to_string(c);
        sigma[c] = Func("sigma_sqr_c" + label);
        c2r[c] = Func("c2r_unzipped" + sfx);
        tile[c] = Func("tile" + sfx);
        dif[c] = Func("dif" + sfx);
        rowSpec[c] = Func("c2c_rows" + sfx);
        spec[c] = Func("c2c_fft1_S4_R2_v149" + sfx);
        acc[c] = Func("merge_acc" + sfx);
        inv[c] = Func("c2r_cols" + sfx);

        // The frame's channel tile, read with its own offsets.
        auto sample = [&](Expr sx, Expr sy, Expr frame) {
            Expr ox = clamp(mergeAlign(tx, ty, frame)[0], -44, 38);
            Expr oy = clamp(mergeAlign(tx, ty, frame)[1], -44, 38);
            return raw(2 * (4 * tx + ox + sx) - 8 + bx, 2 * (4 * ty + oy + sy) - 8 + by, frame);
        };
        tile[c](xx, yy, tx, ty, n) = Tuple(cast<float>(sample(xx, yy, n)) / p3, cast<float>(sample(xx, yy, n)));

        // Noise term from the reference tile's mean.
        {
            Expr S = sum(t8, cast<float>(sample(t8.x, t8.y, p1)) / p3, "noise_sum" + sfx);
            Expr vv = (p4 * 0.015625f) * S + p5;
            Expr vy = vv * Y;
            sigma[c](tx, ty) = 0.05f * (vy * vy);
        }

        // Squared sample-domain difference of each frame's tile from the reference.
        {
            Expr d = (tile[c](t8.x, t8.y, tx, ty, p1)[1] - tile[c](t8.x, t8.y, tx, ty, n)[1]) / p3;
            dif[c](tx, ty, n) = sum(t8, d * d, "dif_sum" + sfx);
        }

        // Forward 8 x 8 transform: rows first (fu = 0 ... 4), then columns (fw = 0 ... 7).
        {
            RDom r(0, 8, "rowx" + sfx);
            Expr s = tile[c](r, yy, tx, ty, n)[0];
            Expr idx = (fu * r) % 8;
            rowSpec[c](fu, yy, tx, ty, n) = Tuple(0.0f, 0.0f);
            rowSpec[c](fu, yy, tx, ty, n) = Tuple(
                rowSpec[c](fu, yy, tx, ty, n)[0] + s * twCos(idx), rowSpec[c](fu, yy, tx, ty, n)[1] - s * twSin(idx));
        }
        {
            RDom r(0, 8, "coly" + sfx);
            Expr are = rowSpec[c](fu, r, tx, ty, n)[0];
            Expr aim = rowSpec[c](fu, r, tx, ty, n)[1];
            Expr idx = (fw * r) % 8;
            spec[c](fu, fw, tx, ty, n) = Tuple(0.0f, 0.0f);
            spec[c](fu, fw, tx, ty, n) = Tuple(spec[c](fu, fw, tx, ty, n)[0] + (are * twCos(idx) + aim * twSin(idx)),
                spec[c](fu, fw, tx, ty, n)[1] + (aim * twCos(idx) - are * twSin(idx)));
        }

        // Accumulation over the alternates 1 ... N - 1.
        {
            RDom alt(1, N - 1, "alt" + sfx);
            Expr refRe = spec[c](fu, fw, tx, ty, p1)[0];
            Expr refIm = spec[c](fu, fw, tx, ty, p1)[1];
            Expr tRe = spec[c](fu, fw, tx, ty, alt)[0];
            Expr tIm = spec[c](fu, fw, tx, ty, alt)[1];
            Expr dRe = refRe - tRe, dIm = refIm - tIm;
            Expr P = dRe * dRe + dIm * dIm;
            Expr q = sigma[c](tx, ty) / dif[c](tx, ty, alt);
            Expr den = q + P;
            // Where the shrinkage is 0 / 0 (no noise and no difference) the
            // reference coefficient is taken: the contribution is the difference.
            Expr ok = den > 0.0f;
            Expr cRe = select(ok, (dRe * P) / den, dRe);
            Expr cIm = select(ok, (dIm * P) / den, dIm);
            acc[c](fu, fw, tx, ty) = Tuple(0.0f, 0.0f);
            acc[c](fu, fw, tx, ty)
                = Tuple((acc[c](fu, fw, tx, ty)[0] + tRe) + cRe, (acc[c](fu, fw, tx, ty)[1] + tIm) + cIm);
        }
        Expr Nf = cast<float>(N);
        Func merged("merged" + sfx);
        merged(fu, fw, tx, ty) = Tuple((spec[c](fu, fw, tx, ty, p1)[0] + acc[c](fu, fw, tx, ty)[0]) / Nf,
            (spec[c](fu, fw, tx, ty, p1)[1] + acc[c](fu, fw, tx, ty)[1]) / Nf);

        // Inverse: columns first (back to rows yy, for fu = 0 ... 4), then the
        // real rows from the half spectrum.
        {
            RDom r(0, 8, "invw" + sfx);
            Expr idx = (r * yy) % 8;
            Expr Mre = merged(fu, r, tx, ty)[0];
            Expr Mim = merged(fu, r, tx, ty)[1];
            inv[c](fu, yy, tx, ty) = Tuple(0.0f, 0.0f);
            inv[c](fu, yy, tx, ty) = Tuple(inv[c](fu, yy, tx, ty)[0] + (Mre * twCos(idx) - Mim * twSin(idx)),
                inv[c](fu, yy, tx, ty)[1] + (Mim * twCos(idx) + Mre * twSin(idx)));
        }
        {
            Expr s = inv[c](0, yy, tx, ty)[0] + select(xx % 2 == 0, 1.0f, -1.0f) * inv[c](4, yy, tx, ty)[0];
            Expr h = 0.0f;
            for (int f = 1; f <= 3; ++f) {
                Expr idx = (f * xx) % 8;
                h = h + (inv[c](f, yy, tx, ty)[0] * twCos(idx) - inv[c](f, yy, tx, ty)[1] * twSin(idx));
            }
            c2r[c](xx, yy, tx, ty) = (s + 2.0f * h) * 0.015625f;
        }
    }
};

// Builds the stages on a generator's inputs p0 ... p6.
template <typename G> void bindInputs(G& g, MergeAlgorithm& a)
{
    a.p0f = Func(g.p0);
    a.W = g.p0.dim(0).extent();
    a.H = g.p0.dim(1).extent();
    a.N = g.p0.dim(2).extent();
    a.p1 = g.p1;
    a.p3 = g.p3;
    a.p4 = g.p4;
    a.p5 = g.p5;
    a.p6 = g.p6;
    a.define();
}

class Merge8x8 : public Generator<Merge8x8> {
public:
    Input<Buffer<uint16_t>> p0 { "p0", 3 }; // the burst: frame n is p0(x, y, n)
    Input<int32_t> p1 { "p1" }; // reference frame
    Input<float> p3 { "p3" }; // white scale
    Input<float> p4 { "p4" }; // noise model scale
    Input<float> p5 { "p5" }; // noise model offset
    Input<float> p6 { "p6" }; // noise model factor
    Output<Buffer<uint16_t>> merge_spatial_output { "merge_spatial_output", 2 };

    void generate()
    {
        bindInputs(*this, algo);
        merge_spatial_output = algo.out;
    }
    void schedule()
    {
        algo.schedule();
        merge_spatial_output.parallel(algo.y).vectorize(algo.x, 8, TailStrategy::ShiftInwards);
    }

private:
    MergeAlgorithm algo;
};

// The same stages with the final per-tile displacement of every frame as the
// output: offsets(tx, ty, n, c), c = 0 for x and 1 for y, in half-resolution
// pixels. Used to check the alignment on its own.
class Merge8x8Offsets : public Generator<Merge8x8Offsets> {
public:
    Input<Buffer<uint16_t>> p0 { "p0", 3 };
    Input<int32_t> p1 { "p1" };
    Input<float> p3 { "p3" };
    Input<float> p4 { "p4" };
    Input<float> p5 { "p5" };
    Input<float> p6 { "p6" };
    Output<Buffer<int32_t>> offsets { "offsets", 4 };

    void generate()
    {
        bindInputs(*this, algo);
        Var tx, ty, n, c;
        offsets(tx, ty, n, c) = select(c == 0, algo.mergeAlign(tx, ty, n)[0], algo.mergeAlign(tx, ty, n)[1]);
    }
    void schedule() { algo.schedule(); }

private:
    MergeAlgorithm algo;
};

} // namespace

HALIDE_REGISTER_GENERATOR(Merge8x8, merge_8x8)
HALIDE_REGISTER_GENERATOR(Merge8x8Offsets, merge_8x8_offsets)
