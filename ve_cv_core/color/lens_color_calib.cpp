/*
 * Estimates each lens's exposure, fall-off and red and blue gain by making lenses agree on the
 * colour of the same scene points. The dual-lens entry compares equal positions of two images; the
 * ring entries project points from each camera into its neighbours. Both turn point pairs into
 * residual blocks that point into the caller's record vector, so it must not be resized between
 * sampling and the solve. One Ceres solve then updates the records in place and scales the
 * exposures to a geometric mean of 1, or puts the starting values back. The FLAGS_ globals steer
 * both steps and are read without locking.
 */
#include "ve_cv_core/color/lens_color_calib.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <ceres/ceres.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/velog.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/projector.h"

namespace velmor {

// Pattern of the colour ring sampler. INCREASE and UNIFORM draw in polar coordinates and fill ten
// rings, INCREASE keeping more points towards the rim. Other values draw from a horizontal band,
// which BOUNDARY also limits to a circle around the centre.
std::string FLAGS_sample_pattern = "INCREASE";
bool FLAGS_sample_use_bounds = true;
bool FLAGS_sample_use_weight = true;
bool FLAGS_sample_use_mean = false;
bool FLAGS_fix_vignetting = false;
bool FLAGS_share_vignetting = true;
bool FLAGS_fix_expo = false;
std::string FLAGS_lens_color_solver = "JACOBI";
bool FLAGS_solver_info = true;
bool FLAGS_expo_poly23 = false;

void setFlagsFixVignetting(bool value)
{
    FLAGS_fix_vignetting = value;
}
// The value must not change between sampling and the solve: pairSamples picks the vignetting
// blocks by it, each ring residual stores a copy, and solveLensColorProblem decides by it whether
// record 0's fall-off goes to the others.
void setFlagsShareVignetting(bool value)
{
    FLAGS_share_vignetting = value;
}
void setFlagsSolverInfo(bool value)
{
    FLAGS_solver_info = value;
}

namespace {

constexpr const char* kModule = "lens_color_calib";
// Applies to the whole image pair in the dual-lens case, but to each sampled camera pair in a
// ring.
constexpr int kMinSamples = 50;

// Gain of channel c (0 blue, 1 green, 2 red) from a record's rb_gain block.
template <typename T> T channelGain(const T* rb, int c)
{
    // Green is fixed at 1: a free gain on all three channels could be traded against the exposure
    // without changing a residual.
    return c == 2 ? rb[0] : (c == 0 ? rb[1] : T(1));
}

// Dual-lens residual: each lens's colour divided by its exposure and gain
// must match the other lens's, both ways round.
struct OrvaneColorFunctor {
    double color0[3];
    double color1[3];
    double weight = 1.0;

    bool operator()(const double* e0, const double* e1, const double* g0, const double* g1, double* r) const
    {
        // With equal gains, exposures 1.2 and 1 and a true level of 0.5, the lenses read 0.6 and
        // 0.5, and both residuals are 0: 0.6 - 0.5 * 1.2 and 0.5 - 0.6 / 1.2. Only the exposure
        // ratio enters, so the common scale is left for solveLensColorProblem to fix.
        for (int c = 0; c < 3; ++c) {
            const double a = channelGain(g0, c), b = channelGain(g1, c);
            r[c] = weight * (color0[c] - color1[c] * (e0[0] / e1[0]) * (a / b));
            r[3 + c] = weight * (color1[c] - color0[c] * (e1[0] / e0[0]) * (b / a));
        }
        return true;
    }
};

// s is the squared normalised radius, so the coefficients run from the sixth power of the radius
// down to the second. v = (0, 0, -0.2) gives 1 at the centre and 0.8 at s = 1.
double vignettingFactor(const double* v, double s)
{
    return 1 + v[2] * s + v[1] * s * s + v[0] * s * s * s;
}

// Ring residual of colour samples of cameras i and j.
struct ColorTransferFunctor {
    double color0[3];
    double color1[3];
    double x0, y0, x1, y1;
    float weight = 1.f;
    bool shared = true;

    bool operator()(const double* ei, const double* pi, const double* ej, const double* pj, const double* va,
        const double* vb, const double* gi, const double* gj, double* r) const
    {
        const double Ei = ei[0] + pi[0] * x0 * x0 + pi[1] * y0 * y0 + pi[2] * x0 * y0;
        const double Ej = ej[0] + pj[0] * x1 * x1 + pj[1] * y1 * y1 + pj[2] * x1 * y1;
        // Positions are in units of the camera's `radius`; the cap at 1 keeps the polynomial from
        // being extrapolated beyond it.
        const double si = std::min(x0 * x0 + y0 * y0, 1.0), sj = std::min(x1 * x1 + y1 * y1, 1.0);
        const double Vi = vignettingFactor(va, si), Vj = vignettingFactor(shared ? va : vb, sj);
        const double w = weight;
        for (int c = 0; c < 3; ++c) {
            const double a = Vi * Ei * channelGain(gi, c), b = Vj * Ej * channelGain(gj, c);
            r[c] = w * (color0[c] - color1[c] * a / b);
            r[3 + c] = w * (color1[c] - color0[c] * b / a);
        }
        return true;
    }
};

// Ring residual of grey samples.
struct GrayTransferFunctor {
    // Grey samples carry no channel gains and no position terms, so these blocks fit only exposure
    // and fall-off.
    double i0, i1, r0, r1;
    bool shared = true;

    bool operator()(const double* ei, const double* ej, const double* va, const double* vb, double* r) const
    {
        const double Vi = vignettingFactor(va, std::min(r0 * r0, 1.0));
        const double Vj = vignettingFactor(shared ? va : vb, std::min(r1 * r1, 1.0));
        r[0] = i0 - Vi * i1 / (Vj * ej[0]) * ei[0];
        r[1] = i1 - Vj * i0 / (Vi * ei[0]) * ej[0];
        return true;
    }
};

// Exposure and gains must be above 0, not just finite: the residuals divide by them, and the solve
// takes the exposure's logarithm.
bool finiteRecord(const LensColor& c)
{
    bool ok = std::isfinite(c.expo) && c.expo > 0;
    for (double v : c.expo_poly)
        ok = ok && std::isfinite(v);
    for (double v : c.vignetting)
        ok = ok && std::isfinite(v);
    for (double v : c.rb_gain)
        ok = ok && std::isfinite(v) && v > 0;
    return ok;
}

struct CameraGeometry {
    std::shared_ptr<Projector> projector;
    cv::Point centre;
    double radius = 0; // where the camera sees half its field of view
};

CameraGeometry geometryOf(const opencv::Camera& camera)
{
    CameraGeometry g;
    g.projector = ProjectorFactory::makeProjector(CameraFactory::makeObservation(camera, -1));
    g.centre = cv::Point(static_cast<int>(camera.cx), static_cast<int>(camera.cy));
    g.radius = CameraFactory::getRadiusForFOV(camera, static_cast<float>(camera.fov / 2));
    return g;
}

// Reads 8-bit data in the image's channel order; a one-channel image leaves the other two values
// at 0. With `mean` the 5 x 5 window must lie inside the image, so p needs a margin of 2.
cv::Vec3d pixelOf(const cv::Mat& image, cv::Point p, bool mean)
{
    cv::Vec3d out(0, 0, 0);
    const int channels = std::min(3, image.channels());
    if (!mean) {
        const uchar* px = image.ptr<uchar>(p.y) + p.x * image.channels();
        for (int c = 0; c < channels; ++c)
            out[c] = px[c];
        return out;
    }
    const cv::Scalar m = cv::mean(image(cv::Rect(p.x - 2, p.y - 2, 5, 5)));
    for (int c = 0; c < channels; ++c)
        out[c] = m[c];
    return out;
}

double colourDistance(const cv::Mat& image, cv::Point a, cv::Point b)
{
    const cv::Vec3d pa = pixelOf(image, a, false), pb = pixelOf(image, b, false);
    return cv::norm(pa - pb);
}

// Mean over the 9 x 9 points two pixels apart around p of the average of the
// horizontal and vertical colour differences.
double localTexture(const cv::Mat& image, cv::Point p)
{
    double sum = 0;
    for (int dy = -8; dy <= 8; dy += 2)
        for (int dx = -8; dx <= 8; dx += 2) {
            const cv::Point q(p.x + dx, p.y + dy);
            const double h = colourDistance(image, q + cv::Point(1, 0), q - cv::Point(1, 0));
            const double v = colourDistance(image, q + cv::Point(0, 1), q - cv::Point(0, 1));
            sum += (h + v) / 2;
        }
    return sum / 81;
}

// The forward differences read the pixels to the right and below, so p must stay off the last
// column and row.
double gradientAt(const cv::Mat& image, cv::Point p)
{
    const double dx = colourDistance(image, p + cv::Point(1, 0), p);
    const double dy = colourDistance(image, p + cv::Point(0, 1), p);
    return std::sqrt(dx * dx + dy * dy);
}

bool insideBy(const cv::Mat& image, cv::Point p, int d)
{
    return p.x >= d && p.y >= d && p.x < image.cols - d && p.y < image.rows - d;
}

void notEnoughSamples()
{
    printf_output(__FILE__, "sampleMatches", __LINE__, "[color calib] Not enough valid samples! Calc terminated.\n");
}

bool ringPairsOk(const opencv::Rig& rig, const std::vector<cv::Mat>& images, const char* function)
{
    if (images.size() != rig.cams.size() || images.empty()) {
        logW(kModule, function, __LINE__, "%zu images for a rig of %zu cameras", images.size(), rig.cams.size());
        return false;
    }
    // At 24 pixels, four positions per axis remain inside the 10-pixel margin that weighted
    // sampling asks for.
    for (size_t k = 0; k < images.size(); ++k)
        if (images[k].empty() || images[k].depth() != CV_8U || images[k].cols < 24 || images[k].rows < 24) {
            logW(kModule, function, __LINE__, "image %zu is not an 8-bit lens image", k);
            return false;
        }
    return true;
}

} // namespace

// The records passed in are the starting point. Nothing is returned: unsuitable images, too few
// samples or a failed solve leave the values as they were, in a vector that has two records either
// way.
void calibLensColorOrvane(cv::Mat image0, cv::Mat image1, std::vector<LensColor>& colors, int step)
{
    colors.resize(2);
    if (image0.empty() || image0.rows != image1.rows || image0.cols != image1.cols)
        return;
    if (step < 1 || image0.type() != image1.type() || (image0.type() != CV_8UC3 && image0.type() != CV_16UC3)) {
        logW(kModule, "calibLensColorOrvane", __LINE__, "images of type %d and %d with step %d cannot be sampled",
            image0.type(), image1.type(), step);
        return;
    }
    cv::Mat work[2];
    float margin = 0;
    // Images less than twice as tall as wide are scaled to 256 columns (1024 gives s = 0.25).
    // Taller ones go down to a quarter and back up, which smooths them at about their old size;
    // their margin stays 0, and that marks the tall case further down.
    if (image0.rows < 2 * image0.cols) {
        const float s = 256.f / static_cast<float>(image0.cols);
        cv::resize(image0, work[0], cv::Size(), s, s, cv::INTER_AREA);
        cv::resize(image1, work[1], cv::Size(), s, s, cv::INTER_AREA);
        margin = 0.05f;
    } else {
        const cv::Mat* in[2] = { &image0, &image1 };
        for (int k = 0; k < 2; ++k) {
            cv::Mat small;
            cv::resize(*in[k], small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
            cv::resize(small, work[k], cv::Size(), 4, 4, cv::INTER_LINEAR);
        }
    }
    // The Lab ranges and the Vec3b access below need 8 bits. 65535 / 256 rounds to 256 and
    // saturates at 255.
    for (cv::Mat& w : work)
        if (w.depth() == CV_16U)
            w.convertTo(w, CV_8U, 1.0 / 256.0);
    const bool tall = margin == 0;
    cv::Mat lab[2];
    cv::cvtColor(work[0], lab[0], cv::COLOR_BGR2Lab);
    cv::cvtColor(work[1], lab[1], cv::COLOR_BGR2Lab);

    ceres::Problem problem;
    // This writes the global flag, so exposures are free in this solve and remain free in later
    // ones until the flag is set again.
    FLAGS_fix_expo = false;
    const int rows = work[0].rows, cols = work[0].cols;
    const float rowEnd = static_cast<float>(rows) * (1 - margin) - 1;
    const float colEnd = static_cast<float>(cols) * (1 - margin) - 1;
    int samples = 0, total = 0;
    // 8-bit Lab stores a and b with an offset of 128, so this matches a from -11 to 15 and b from
    // -51 to -19: bluish tones with little red or green. Only tall images drop them.
    auto neutralBlue = [](const cv::Vec3b& p) { return p[1] >= 117 && p[1] <= 143 && p[2] >= 77 && p[2] <= 109; };
    for (int y = static_cast<int>(margin * rows); rowEnd > y; y += step)
        for (int x = static_cast<int>(margin * cols); colEnd > x; x += step) {
            ++total;
            const cv::Vec3b p0 = work[0].at<cv::Vec3b>(y, x), p1 = work[1].at<cv::Vec3b>(y, x);
            bool ok = p0 != p1;
            // Near-black and near-saturated levels no longer follow the exposure in proportion, so
            // all six values must lie in 20..250.
            for (int c = 0; c < 3 && ok; ++c)
                ok = p0[c] >= 20 && p0[c] <= 250 && p1[c] >= 20 && p1[c] <= 250;
            if (!ok)
                continue;
            if (tall && (neutralBlue(lab[0].at<cv::Vec3b>(y, x)) || neutralBlue(lab[1].at<cv::Vec3b>(y, x))))
                continue;
            const float Y0 = 0.2126f * p0[2] + 0.7152f * p0[1] + 0.0722f * p0[0];
            const float Y1 = 0.2126f * p1[2] + 0.7152f * p1[1] + 0.0722f * p1[0];
            for (int c = 0; c < 3 && ok; ++c)
                ok = std::abs(p0[c] - p1[c]) <= 50;
            if (!ok || std::fabs(Y0 - Y1) > 50)
                continue;
            // At an edge, a small misalignment between the lenses looks like a colour difference,
            // so only flat spots count.
            if (gradientAt(work[0], cv::Point(x, y)) > 10 || gradientAt(work[1], cv::Point(x, y)) > 10)
                continue;
            auto* f = new OrvaneColorFunctor;
            for (int c = 0; c < 3; ++c) {
                f->color0[c] = p0[c] / 256.0;
                f->color1[c] = p1[c] / 256.0;
            }
            // The template sizes (6 residuals, then blocks of 1, 1, 2 and 2) must match the
            // pointers in order and length. The problem takes ownership of the loss and of the
            // cost function, which in turn owns the functor.
            problem.AddResidualBlock(
                new ceres::NumericDiffCostFunction<OrvaneColorFunctor, ceres::CENTRAL, 6, 1, 1, 2, 2>(f),
                new ceres::HuberLoss(1.0), &colors[0].expo, &colors[1].expo, colors[0].rb_gain.data(),
                colors[1].rb_gain.data());
            ++samples;
        }
    if (samples >= kMinSamples) {
        logV(kModule, "calibLensColorOrvane", __LINE__, "[Color calibration] #samples = %d (out of %d)\n", samples,
            total);
        (void)solveLensColorProblem(problem, colors, 2);
    } else {
        logD(kModule, "calibLensColorOrvane", __LINE__,
            "[Color calibration] WARNING: not enough samples for color correction, #samples = %d (out of %d)\n",
            samples, total);
    }
}

// Expects residuals that point into the first `count` records. Returns false, with those records
// restored, when Ceres or the checks after it find no usable result.
bool solveLensColorProblem(ceres::Problem& problem, std::vector<LensColor>& colors, int count)
{
    count = std::min<int>(count, static_cast<int>(colors.size()));
    const std::vector<LensColor> start(colors.begin(), colors.begin() + count);
    auto constant = [&](double* block) {
        // Ceres aborts when asked to fix a block it does not know, and the dual-lens problem adds
        // neither position terms nor fall-off, hence the test.
        if (problem.HasParameterBlock(block))
            problem.SetParameterBlockConstant(block);
    };
    for (int i = 0; i < count; ++i) {
        if (FLAGS_fix_expo) {
            constant(&colors[i].expo);
            constant(colors[i].expo_poly.data());
        }
        if (FLAGS_fix_vignetting && (!FLAGS_share_vignetting || i == 0))
            constant(colors[i].vignetting.data());
        double* gains = colors[i].rb_gain.data();
        if (problem.HasParameterBlock(gains))
            for (int k = 0; k < 2; ++k) {
                // Starting gains must already lie within 0.95..1.05, because Ceres fails a solve
                // that starts outside its bounds.
                problem.SetParameterLowerBound(gains, k, 0.95);
                problem.SetParameterUpperBound(gains, k, 1.05);
            }
    }
    ceres::Solver::Options options;
    options.max_num_iterations = 200;
    options.num_threads = 1;
    options.use_inner_iterations = true;
    // Each block in a group of its own, in record order: the inner iterations
    // then visit the blocks in the same order on every run (the solver's own
    // ordering follows their addresses, and the gains sit in a flat valley
    // where that order moves the result).
    auto ordering = std::make_shared<ceres::ParameterBlockOrdering>();
    int group = 0;
    for (int i = 0; i < count; ++i)
        for (double* block :
            { &colors[i].expo, colors[i].expo_poly.data(), colors[i].vignetting.data(), colors[i].rb_gain.data() })
            if (problem.HasParameterBlock(block) && !problem.IsParameterBlockConstant(block))
                ordering->AddElementToGroup(block, group++);
    if (group > 0)
        options.inner_iteration_ordering = ordering;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = FLAGS_solver_info && options.logging_type != ceres::SILENT;
    if (FLAGS_lens_color_solver == "JACOBI") {
        options.linear_solver_type = ceres::DENSE_SCHUR;
        options.preconditioner_type = ceres::JACOBI;
    } else {
        options.linear_solver_type = ceres::ITERATIVE_SCHUR;
        options.preconditioner_type = ceres::SCHUR_JACOBI;
    }
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);

    // Running out of the 200 iterations still counts as usable.
    bool usable = summary.IsSolutionUsable();
    for (int i = 0; i < count && usable; ++i)
        usable = finiteRecord(colors[i]);
    double g = 1;
    if (usable && count > 0) {
        // The geometric mean sets the common scale while the ratios between exposures survive: 1.2
        // and 1 give g of about 1.095 and become 1.095 and 0.913. The logarithm is defined because
        // finiteRecord has required positive exposures.
        double logSum = 0;
        for (int i = 0; i < count; ++i)
            logSum += std::log(colors[i].expo);
        g = std::exp(logSum / count);
        usable = std::isfinite(g) && g > 0;
    }
    if (!usable) {
        logW(kModule, "solveLensColorProblem", __LINE__,
            "[Color calibration] the solve gave no usable solution (%s): the records keep their starting values",
            summary.message.c_str());
        std::copy(start.begin(), start.end(), colors.begin());
        return false;
    }
    for (int i = 0; i < count; ++i)
        colors[i].expo /= g;
    // With sharing on, only record 0's fall-off took part in the ring residuals, so the others get
    // their values here. A dual-lens solve passes here too and has record 1's fall-off
    // overwritten.
    if (FLAGS_share_vignetting)
        for (int i = 1; i < count; ++i)
            colors[i].vignetting = colors[0].vignetting;
    for (int i = 0; i < count; ++i)
        logV(kModule, "solveLensColorProblem", __LINE__,
            "[Color calibration]#%d, expo = %.4f, vignetting = %.4f, %.4f, %.4f, rb_gain = %.4f, %.4f\n", i,
            colors[i].expo, colors[i].vignetting[0], colors[i].vignetting[1], colors[i].vignetting[2],
            colors[i].rb_gain[0], colors[i].rb_gain[1]);
    return true;
}

// Draws 1000 points on camera A, maps each through its viewing ray into camera B and appends the
// flattest pairs of each bin, so that equal indices in the two vectors belong together. Entries
// already in the vectors are kept.
void sampleOnCamera(const cv::Mat& imageA, const cv::Mat& imageB, bool grey, const opencv::Camera& cameraA,
    const opencv::Camera& cameraB, std::vector<cv::Point>& pointsA, std::vector<cv::Point>& pointsB,
    std::string pattern, bool nextNeighbour)
{
    (void)grey; // the gradient norm runs over the image's own channels
    if (imageA.empty() || imageB.empty())
        return;
    const CameraGeometry A = geometryOf(cameraA), B = geometryOf(cameraB);
    if (!A.projector || !B.projector)
        return;
    const double W = CameraFactory::getRadiusForFOV(cameraA, static_cast<float>((cameraA.fov - 10) / 2));
    const double WB = CameraFactory::getRadiusForFOV(cameraB, static_cast<float>((cameraB.fov - 10) / 2));
    const bool polar = pattern == "UNIFORM" || pattern == "INCREASE";
    const bool boundary = pattern == "BOUNDARY";
    const int bins = polar ? 10 : 15;
    // The margin must cover what later reads reach: localTexture goes 8 + 1 pixels out, the mean 2
    // and gradientAt 1.
    const int d = FLAGS_sample_use_weight ? 10 : (FLAGS_sample_use_mean ? 2 : 1);
    const int width = imageA.cols, height = imageA.rows;

    struct Candidate {
        double score;
        cv::Point a, b;
    };
    std::vector<std::vector<Candidate>> perBin(bins);
    // The fixed seed makes repeated runs on the same input draw the same points.
    cv::RNG rng(50);
    for (int n = 0; n < 1000; ++n) {
        cv::Point a;
        int bin = 0;
        if (polar) {
            const double radius = rng.uniform(0.0, W);
            double lo = 0, hi = 2 * CV_PI;
            if (pattern == "INCREASE") {
                // Image y grows downwards, so the next neighbour is sampled in the lower half of
                // the circle and the other one in the upper half.
                lo = nextNeighbour ? 0 : CV_PI;
                hi = nextNeighbour ? CV_PI : 2 * CV_PI;
            }
            const double angle = rng.uniform(lo, hi);
            a = cv::Point(static_cast<int>(radius * std::cos(angle)), static_cast<int>(radius * std::sin(angle)))
                + A.centre;
            bin = std::min(static_cast<int>(radius / (W / bins)), bins - 1);
        } else {
            const double u = rng.uniform(0.0, static_cast<double>(width - 1));
            const double t = rng.uniform(0.0, height / 4.0);
            // The band is a quarter of the height tall and centred 0.4 * W from the middle row:
            // height 1000 and W = 500 give offsets from 75 to 325. The bins split it into 3
            // columns and 5 rows.
            const double off = t + 0.4 * W - height / 8.0;
            a = cv::Point(
                static_cast<int>(u), static_cast<int>(nextNeighbour ? height / 2.0 + off : height / 2.0 - off));
            bin = std::min(static_cast<int>(u / ((width - 1) / 3.0)), 2)
                + 3 * std::min(static_cast<int>(t / (height / 20.0)), 4);
        }
        if (!insideBy(imageA, a, d))
            continue;
        if (boundary && cv::norm(a - A.centre) > W)
            continue;
        float x, y, z, u, v;
        // Both projectors share one pixel convention, so positions map directly.
        if (!A.projector->backward2Point(static_cast<float>(a.x), static_cast<float>(a.y), x, y, z)
            || !B.projector->forward2Pixel(x, y, z, u, v) || !std::isfinite(u) || !std::isfinite(v))
            continue;
        const cv::Point b(static_cast<int>(u), static_cast<int>(v));
        if (!insideBy(imageB, b, d) || cv::norm(b - B.centre) > WB)
            continue;
        perBin[bin].push_back({ gradientAt(imageA, a) + gradientAt(imageB, b), a, b });
    }
    for (int b = 0; b < bins; ++b) {
        std::vector<Candidate>& list = perBin[b];
        // Flat spots come first, since a small projection error changes their colour least. The
        // stable sort keeps draw order among equal scores, so the selection is repeatable.
        std::stable_sort(
            list.begin(), list.end(), [](const Candidate& l, const Candidate& r) { return l.score < r.score; });
        size_t keep = 20;
        // INCREASE keeps up to 8 pairs in the centre ring and 41 in the outermost, 209 in all,
        // against 200 for UNIFORM. The band keeps 13 per bin in its three middle rows and 3 per
        // bin in the outer two, 135 in all.
        if (pattern == "INCREASE")
            keep = static_cast<size_t>(8 * std::pow(1.2, b) + 0.5);
        else if (!polar)
            keep = b >= 3 && b <= 11 ? 13 : 3;
        for (size_t k = 0; k < std::min(keep, list.size()); ++k) {
            pointsA.push_back(list[k].a);
            pointsB.push_back(list[k].b);
        }
    }
}

namespace {

// The matched points of the camera pair (i, j), the two cameras' geometry and
// the vignetting blocks of the pair. False (with the line of too few samples)
// for indices that are no pair of the rig.
struct PairSamples {
    std::vector<cv::Point> a, b;
    CameraGeometry gi, gj;
    double* va = nullptr;
    double* vb = nullptr;
};

bool pairSamples(const opencv::Rig& rig, const std::vector<cv::Mat>& images, std::vector<LensColor>& colors, int i,
    int j, bool grey, const std::string& pattern, PairSamples& out)
{
    const int n = static_cast<int>(rig.cams.size());
    if (i < 0 || j < 0 || i >= n || j >= n || i == j || static_cast<int>(images.size()) != n
        || static_cast<int>(colors.size()) < n) {
        notEnoughSamples();
        return false;
    }
    sampleOnCamera(
        images[i], images[j], grey, rig.cams[i], rig.cams[j], out.a, out.b, pattern, !grey && j == (i + 1) % n);
    out.gi = geometryOf(rig.cams[i]);
    out.gj = geometryOf(rig.cams[j]);
    // Ceres rejects a residual whose parameter blocks repeat, so with sharing on the pair still
    // gets two distinct blocks, from records 0 and 1, and the functor reads only the first. Both
    // records exist because i and j differ.
    out.va = colors[FLAGS_share_vignetting ? 0 : i].vignetting.data();
    out.vb = colors[FLAGS_share_vignetting ? 1 : j].vignetting.data();
    return true;
}

} // namespace

// Residuals added before a false return stay in the problem, so the caller has to discard it then.
bool sampleMatchesBGR(ceres::Problem& problem, const opencv::Rig& rig, const std::vector<cv::Mat>& images,
    std::vector<LensColor>& colors, int i, int j)
{
    PairSamples p;
    if (!pairSamples(rig, images, colors, i, j, false, FLAGS_sample_pattern, p))
        return false;
    int added = 0;
    for (size_t k = 0; k < p.a.size(); ++k) {
        if (FLAGS_sample_use_mean && (!insideBy(images[i], p.a[k], 2) || !insideBy(images[j], p.b[k], 2)))
            continue;
        const cv::Vec3d c0 = pixelOf(images[i], p.a[k], FLAGS_sample_use_mean);
        const cv::Vec3d c1 = pixelOf(images[j], p.b[k], FLAGS_sample_use_mean);
        if (FLAGS_sample_use_bounds) {
            bool out = false;
            for (int c = 0; c < 3; ++c)
                out = out || c0[c] < 5 || c0[c] > 252 || c1[c] < 5 || c1[c] > 252;
            if (out)
                continue;
        }
        float weight = 1.f;
        if (FLAGS_sample_use_weight && insideBy(images[i], p.a[k], 10) && insideBy(images[j], p.b[k], 10)) {
            const double Fi = localTexture(images[i], p.a[k]), Fj = localTexture(images[j], p.b[k]);
            // Compares how textured the two surroundings are, since a mismatch suggests that they
            // show different things. Equal textures give weight 1; 3 against 1 gives q = 0.44 and
            // a weight of about 0.002. The 0.5 avoids 0 / 0 on two flat patches.
            const float q = static_cast<float>((Fi - Fj) / (Fi + Fj + 0.5));
            weight = std::exp(-8.f * (2 * q) * (2 * q));
        }
        auto* f = new ColorTransferFunctor;
        for (int c = 0; c < 3; ++c) {
            f->color0[c] = c0[c] / 255.0;
            f->color1[c] = c1[c] / 255.0;
        }
        f->x0 = (p.a[k].x - p.gi.centre.x) / p.gi.radius;
        f->y0 = (p.a[k].y - p.gi.centre.y) / p.gi.radius;
        f->x1 = (p.b[k].x - p.gj.centre.x) / p.gj.radius;
        f->y1 = (p.b[k].y - p.gj.centre.y) / p.gj.radius;
        f->weight = weight;
        f->shared = FLAGS_share_vignetting;
        problem.AddResidualBlock(
            new ceres::NumericDiffCostFunction<ColorTransferFunctor, ceres::CENTRAL, 6, 1, 3, 1, 3, 3, 3, 2, 2>(f),
            new ceres::HuberLoss(1.0), &colors[i].expo, colors[i].expo_poly.data(), &colors[j].expo,
            colors[j].expo_poly.data(), p.va, p.vb, colors[i].rb_gain.data(), colors[j].rb_gain.data());
        ++added;
    }
    if (added > kMinSamples - 1)
        return true;
    notEnoughSamples();
    return false;
}

// Needs single-channel 8-bit images, because at<uchar> indexes by plain column. Unlike the colour
// sampler it applies no level limits and no weights.
bool sampleMatchesGrayScale(ceres::Problem& problem, const opencv::Rig& rig, const std::vector<cv::Mat>& images,
    std::vector<LensColor>& colors, int i, int j)
{
    PairSamples p;
    if (!pairSamples(rig, images, colors, i, j, true, "UNIFORM", p))
        return false;
    int added = 0;
    for (size_t k = 0; k < p.a.size(); ++k) {
        auto* f = new GrayTransferFunctor;
        f->i0 = images[i].at<uchar>(p.a[k]) / 255.0;
        f->i1 = images[j].at<uchar>(p.b[k]) / 255.0;
        f->r0 = cv::norm(p.a[k] - p.gi.centre) / p.gi.radius;
        f->r1 = cv::norm(p.b[k] - p.gj.centre) / p.gj.radius;
        f->shared = FLAGS_share_vignetting;
        problem.AddResidualBlock(
            new ceres::NumericDiffCostFunction<GrayTransferFunctor, ceres::CENTRAL, 2, 1, 1, 3, 3>(f),
            new ceres::HuberLoss(1.0), &colors[i].expo, &colors[j].expo, p.va, p.vb);
        ++added;
    }
    if (added > kMinSamples - 1)
        return true;
    notEnoughSamples();
    return false;
}

namespace {

using PairSampler
    = bool (*)(ceres::Problem&, const opencv::Rig&, const std::vector<cv::Mat>&, std::vector<LensColor>&, int, int);

// Each camera against each of its neighbours, then one solve over all of them.
bool calibrateRing(const opencv::Rig& rig, const std::vector<cv::Mat>& images, std::vector<LensColor>& colors,
    const std::vector<std::vector<int>>& neighbours, int type, bool polyMarker, PairSampler sample)
{
    const int n = static_cast<int>(images.size());
    ceres::Problem problem;
    // The resize has to come before the first sample, because the residuals keep pointers into the
    // vector. Records already there serve as starting values.
    colors.resize(n);
    for (int i = 0; i < n; ++i) {
        colors[i].type = type;
        if (polyMarker)
            colors[i].expo_model = 2;
        for (int j : neighbours[i])
            if (!sample(problem, rig, images, colors, i, j))
                return false;
    }
    (void)solveLensColorProblem(problem, colors, n);
    // True says that each requested pair gave enough samples. A solve without a usable result is
    // logged, leaves the starting values and still ends here.
    return true;
}

// Both neighbours of every camera of a ring.
std::vector<std::vector<int>> ringNeighbours(int n)
{
    std::vector<std::vector<int>> out(n);
    // For n = 1 both entries are camera 0 itself, which pairSamples refuses, so a ring needs at
    // least two cameras. For n = 2 both entries name the same other camera.
    for (int i = 0; i < n; ++i)
        out[i] = { (i + 1) % n, (i + n - 1) % n };
    return out;
}

} // namespace

// The caller chooses the pairs, one list of neighbours per camera. This overload leaves
// `expo_model` as it is, whatever FLAGS_expo_poly23 says.
bool calibLensColorBGR(std::vector<std::vector<int>> neighbours, const opencv::Rig& rig,
    const std::vector<cv::Mat>& images, std::vector<LensColor>& colors)
{
    if (!ringPairsOk(rig, images, "calibLensColorBGR") || neighbours.size() != images.size())
        return false;
    return calibrateRing(rig, images, colors, neighbours, 0, false, &sampleMatchesBGR);
}

bool calibLensColorBGR(const opencv::Rig& rig, const std::vector<cv::Mat>& images, std::vector<LensColor>& colors)
{
    if (!ringPairsOk(rig, images, "calibLensColorBGR"))
        return false;
    return calibrateRing(
        rig, images, colors, ringNeighbours(static_cast<int>(images.size())), 0, FLAGS_expo_poly23, &sampleMatchesBGR);
}

bool calibLensColorGrayScale(const opencv::Rig& rig, const std::vector<cv::Mat>& images, std::vector<LensColor>& colors)
{
    if (!ringPairsOk(rig, images, "calibLensColorGrayScale"))
        return false;
    const int n = static_cast<int>(images.size());
    std::vector<cv::Mat> grey(n);
    for (int k = 0; k < n; ++k) {
        // A one-channel input shares its pixels with the caller's image instead of being copied,
        // which works because the sampler only reads.
        if (images[k].channels() == 1)
            grey[k] = images[k];
        else
            cv::cvtColor(images[k], grey[k], images[k].channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    }
    return calibrateRing(rig, grey, colors, ringNeighbours(n), 1, false, &sampleMatchesGrayScale);
}

} // namespace velmor
