/*
 * Turns recorded IMU samples into a smoothed rotation for a frame and into the small extra
 * rotations of its image rows, then tests whether a cropped view under them stays inside both lens
 * images. Weights and relative rotation vectors meet in windowRotation, while rollingShutterRows
 * supplies one rotation per row time. Both use stored per-sample orientations when the record has
 * them and otherwise chain gyroscope increments. The functions read the record and keep nothing
 * between calls; the rotation vectors can be handed back to the caller for reuse with another
 * window.
 */
#include "ve_cv_core/imu_filter_stereo/stab_window.h"

#include "ve_cv_core/imu_filter_stereo/cam_rectifier.h"
#include "ve_cv_core/imu_filter_stereo/stab_utils.h"
#include "ve_cv_core/orvane/corvath_parser.h"

#include <algorithm>
#include <cmath>

namespace velmor {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Eigen's constructor takes w first, while the arrays hold x, y, z, w.
Eigen::Quaterniond fromArray(const std::array<double, 4>& a)
{
    return Eigen::Quaterniond(a[3], a[0], a[1], a[2]);
}

} // namespace

// A 1920 x 1080 image with ratio 0.25 and nx = ny = 2 gives x = 480, 960, 1440 at y = 270 and 810,
// then (480, 540) and (1440, 540): eight points.
std::vector<Eigen::Vector2d> sparseContour(int width, int height, float ratio, int nx, int ny)
{
    std::vector<Eigen::Vector2d> out;
    const double W = width, H = height, r = ratio;
    auto share = [](int i, int n) { return n > 0 ? double(i) / n : 0.0; };
    for (int edge = 0; edge < 2; ++edge) {
        const double y = edge == 0 ? r * H : (1 - r) * H;
        for (int i = 0; i <= nx; ++i) {
            out.emplace_back(r * W + share(i, nx) * (1 - 2 * r) * W, y);
        }
    }
    for (int edge = 0; edge < 2; ++edge) {
        const double x = edge == 0 ? r * W : (1 - r) * W;
        // The corners already came with the top and bottom edges, so j skips 0 and ny.
        for (int j = 1; j <= ny - 1; ++j) {
            out.emplace_back(x, r * H + share(j, ny) * (1 - 2 * r) * H);
        }
    }
    return out;
}

Eigen::VectorXd gaussianWeights(int n, bool symmetric)
{
    if (n <= 0) {
        return Eigen::VectorXd::Ones(1);
    }
    const int first = symmetric ? -n : 0;
    Eigen::VectorXd w(n - first + 1);
    // For n = 2 the symmetric values 0.368, 0.779, 1, 0.779, 0.368 sum to 3.293, so the centre
    // weight becomes 0.304.
    for (int i = first; i <= n; ++i) {
        const float r = static_cast<float>(i) / static_cast<float>(n);
        w[i - first] = std::exp(-(r * r));
    }
    w /= w.sum();
    return w;
}

Eigen::Vector3d rotationVectorOf(const Eigen::Quaterniond& r)
{
    // Clamping at zero guards the root against a w that rounding pushed just past 1. The sign of w
    // is kept, so the angle runs up to a full turn: w = -0.5 gives 240 degrees, not 120 about the
    // opposite axis.
    const double sigma = std::sqrt(std::max(0.0, 1.0 - r.w() * r.w()));
    if (sigma < 1e-4) {
        return Eigen::Vector3d::Zero();
    }
    return (2.0 * std::atan2(sigma, r.w()) / sigma) * r.vec();
}

Eigen::Quaterniond quatOfRotationVector(const Eigen::Vector3d& v)
{
    const double n = v.norm();
    // Below the threshold the division by n would lose its meaning at zero length, so the half
    // vector itself serves as the sine part.
    if (n > 1e-4) {
        const Eigen::Vector3d axis = v / n * std::sin(n / 2);
        return Eigen::Quaterniond(std::cos(n / 2), axis.x(), axis.y(), axis.z());
    }
    return Eigen::Quaterniond(1.0, v.x() / 2, v.y() / 2, v.z() / 2).normalized();
}

Eigen::Vector3d sampleIncrement(const OrvanoMetaData& rec, int k)
{
    const std::vector<double>& T = rec.imuTimes;
    const std::vector<Eigen::Vector3d>& g = rec.gyro;
    const int n = static_cast<int>(std::min(g.size(), T.size()));
    if (n == 0 || T.size() < 2) {
        return Eigen::Vector3d::Zero();
    }
    if (k >= 1 && k < n) {
        return g[size_t(k)] * (T[size_t(k)] - T[size_t(k - 1)]);
    }
    if (k < 1) {
        return g[0] * (T[1] - T[0]);
    }
    return g[size_t(n - 1)] * (T[1] - T[0]);
}

Eigen::MatrixXd relativeRotationVectors(const OrvanoMetaData& rec, int centre, int length, bool levelled)
{
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(std::max(length, 0), 3);
    if (length <= 0) {
        return A;
    }
    const int h = length / 2;
    const std::vector<Eigen::Quaterniond>& Q = rec.imuOrientations;
    if (!Q.empty()) {
        const int M = static_cast<int>(Q.size());
        const int L = static_cast<int>(rec.levelledOrientations.size());
        const bool level = levelled && L > 0;
        // Near either end of the record the window repeats the first or last sample, so the number
        // of rows stays equal to the number of weights.
        auto clampQ = [M](int i) { return std::max(0, std::min(i, M - 1)); };
        const int c = clampQ(centre);
        for (int j = -h; j <= length - 1 - h; ++j) {
            const int s = clampQ(centre + j);
            Eigen::Quaterniond r;
            // The levelled form is sample inverse times centre, the other is centre inverse times
            // sample. windowRotation conjugates just the second, so both paths return a rotation
            // in the same direction.
            if (level) {
                r = rec.levelledOrientations[size_t(std::min(s, L - 1))].conjugate() * Q[size_t(c)];
            } else {
                r = Q[size_t(c)].conjugate() * Q[size_t(s)];
            }
            r.normalize();
            A.row(h + j) = rotationVectorOf(r).transpose();
        }
        return A;
    }
    if (rec.gyro.empty() || rec.imuTimes.size() < 2) {
        return A;
    }
    // Integrate the gyroscope outwards from the centre sample. The increment
    // of sample k turns sample k − 1 into sample k.
    auto writeRow = [&](int row, const Eigen::Quaterniond& acc, double previousLength) {
        const double sigma = std::sqrt(std::max(0.0, 1.0 - acc.w() * acc.w()));
        if (sigma < 1e-4) {
            A.row(row).setZero();
            return;
        }
        double a = std::atan2(sigma, acc.w());
        a -= 2 * kPi * std::trunc((a - previousLength / 2) / (2 * kPi));
        A.row(row) = ((2 * a / sigma) * acc.vec()).transpose();
    };
    Eigen::Quaterniond acc = Eigen::Quaterniond::Identity();
    // With centre 100, the row after the middle uses increment 101, and the next multiplies
    // increment 102 onto it. Each step renormalises so that rounding does not build up along the
    // chain.
    for (int j = 1; j <= length - 1 - h; ++j) {
        acc = (acc * quatOfRotationVector(sampleIncrement(rec, centre + j))).normalized();
        writeRow(h + j, acc, A.row(h + j - 1).norm());
    }
    acc = Eigen::Quaterniond::Identity();
    for (int j = -1; j >= -h; --j) {
        // Increment k leads from sample k - 1 to k, so going back from centre 100 first undoes
        // increment 100, then 99. That is why the index is one higher than the row being filled.
        acc = (acc * quatOfRotationVector(sampleIncrement(rec, centre + j + 1)).conjugate()).normalized();
        writeRow(h + j, acc, A.row(h + j + 1).norm());
    }
    return A;
}

Eigen::Quaterniond windowRotation(const Eigen::VectorXd& w, int sample, double fraction, const OrvanoMetaData& rec,
    const Eigen::MatrixXd* cacheIn, Eigen::MatrixXd* cacheOut, bool levelled)
{
    const Eigen::Index L = w.size();
    Eigen::MatrixXd A;
    if (cacheIn != nullptr && cacheIn->rows() >= L) {
        // The block must share the middle row with the cache: 9 cached rows and 5 weights take
        // rows 2 to 6, centred on row 4. The cache is used as it is, so the caller must have built
        // it for the same centre sample and the same levelled setting.
        A = cacheIn->middleRows(cacheIn->rows() / 2 - L / 2, L);
    } else {
        // The window centres on the nearer sample, so a fraction of 0.5 or more moves it one on.
        A = relativeRotationVectors(rec, sample + (fraction >= 0.5 ? 1 : 0), static_cast<int>(L), levelled);
    }
    const Eigen::Vector3d v = A.transpose() * w;
    const Eigen::Quaterniond q = quatOfRotationVector(v);
    if (cacheOut != nullptr) {
        *cacheOut = std::move(A);
    }
    return levelled ? q : q.conjugate();
}

Eigen::Quaterniond orientationAt(const OrvanoMetaData& rec, int sample, double fraction)
{
    const std::vector<Eigen::Quaterniond>& Q = rec.imuOrientations;
    const int M = static_cast<int>(Q.size());
    const int a = std::max(0, std::min(sample, M - 1));
    // At the last sample both ends are the same orientation, so no fraction leads past the record.
    const int b = std::min(a + 1, M - 1);
    return blendQuat(Q[size_t(a)], Q[size_t(b)], fraction, kSlerpLinearDot);
}

void rollingShutterRows(
    const OrvanoMetaData& rec, double c, int a, double u, double ts, int count, std::vector<Eigen::Quaterniond>& rows)
{
    count = std::max(count, 1);
    rows.assign(size_t(count), Eigen::Quaterniond::Identity());
    const std::vector<double>& T = rec.imuTimes;
    if (T.size() < 2) {
        return;
    }
    const double spacing = count > 1 ? ts / (count - 1) : 0.0;
    if (!rec.imuOrientations.empty()) {
        const Eigen::Quaterniond centre = orientationAt(rec, a, u).conjugate();
        for (int k = 0; k < count; ++k) {
            // For ts = 0.02 s and 5 rows the times are c - 0.01, c - 0.005, c, c + 0.005 and c +
            // 0.01. A single row sits at c - ts / 2.
            const double t = c - ts / 2 + k * spacing;
            int b;
            double v;
            bracketTime(T, t, b, v);
            rows[size_t(k)] = (centre * orientationAt(rec, b, v)).normalized();
        }
        return;
    }
    for (int k = 0; k < count; ++k) {
        const double t = c - ts / 2 + k * spacing;
        int b;
        double v;
        bracketTime(T, t, b, v);
        Eigen::Quaterniond p = Eigen::Quaterniond::Identity();
        if (b > a) {
            // The row lies after the centre: finish the rest of the centre's interval, add the
            // whole intervals between, then the part v of the row's own interval. For a = 10 and b
            // = 12 these are increments 11, 12 and 13.
            p = (p * quatOfRotationVector((1 - u) * sampleIncrement(rec, a + 1))).normalized();
            for (int s = a + 2; s <= b; ++s) {
                p = (p * quatOfRotationVector(sampleIncrement(rec, s))).normalized();
            }
            p = (p * quatOfRotationVector(v * sampleIncrement(rec, b + 1))).normalized();
        } else if (b < a) {
            // The row lies before the centre, so the chain is built from the row up to the centre
            // by multiplying on the left, and the conjugate at the end reverses it.
            p = (quatOfRotationVector(u * sampleIncrement(rec, a + 1)) * p).normalized();
            for (int s = a; s >= b + 2; --s) {
                p = (quatOfRotationVector(sampleIncrement(rec, s)) * p).normalized();
            }
            p = (quatOfRotationVector((1 - v) * sampleIncrement(rec, b + 1)) * p).normalized();
            p = p.conjugate();
        }
        rows[size_t(k)] = p;
    }
}

double exposureAt(const std::vector<double>& T, const std::vector<double>& D, double t)
{
    const int n = static_cast<int>(std::min(T.size(), D.size()));
    if (n == 0) {
        return 0.0;
    }
    const double span = T[size_t(n - 1)] - T[0];
    const double guess = span != 0 ? (t - T[0]) / span * n : -1.0;
    // The guess is just a starting index; the two walks below correct it. For times 0, 0.1, 0.2,
    // 0.3 and t = 0.25 it is 3, the first walk steps back to 2, and the fraction is 0.5.
    int g = (std::isfinite(guess) && guess >= 0 && guess < n) ? static_cast<int>(guess) : n / 2;
    while (g >= 0 && T[size_t(g)] > t) {
        --g;
    }
    if (g < 0) {
        return D[0];
    }
    while (g + 1 < n && t > T[size_t(g + 1)]) {
        ++g;
    }
    if (g + 1 >= n) {
        return D[size_t(n - 1)];
    }
    const double Ta = T[size_t(g)], Tb = T[size_t(g + 1)];
    const double l = (Tb - Ta < 1e-6) ? 0.0 : double(static_cast<float>((t - Ta) / (Tb - Ta)));
    return (1 - l) * D[size_t(g)] + l * D[size_t(g + 1)];
}

bool contourInsideLenses(const CamRectifier& rectifier, const Rig& rig, const std::vector<Eigen::Vector2d>& points,
    const std::array<double, 4>& q, const std::vector<std::array<double, 4>>& rows, int lastPairBack)
{
    if (rig.cameras.size() < 4) {
        return false;
    }
    const int N = static_cast<int>(rows.size());
    const int vidW = rectifier.getVidWidth(), vidH = rectifier.getVidHeight();
    const double rowScale = double(N - 1) / double(vidH - 1);
    const float X = static_cast<float>(vidW - 1 + 0.001), Y = static_cast<float>(vidH - 1 + 0.001);
    const Eigen::Quaternionf qf = fromArray(q).cast<float>();
    const std::array<float, 9> Rq = quatToMatrixF(qf);
    for (int lens = 0; lens < 2; ++lens) {
        const bool left = lens == 0;
        const cv::Matx33f& C = rig.cameras[left ? 2 : 3].R;
        std::array<float, 9> A;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                float s = 0;
                for (int k = 0; k < 3; ++k) {
                    s += Rq[size_t(3 * r + k)] * C(k, c);
                }
                A[size_t(3 * r + c)] = s;
            }
        }
        for (const Eigen::Vector2d& p : points) {
            const float px = static_cast<float>(p.x()), py = static_cast<float>(p.y());
            float sx, sy;
            // A point's source row is not known until it is projected once with the frame rotation
            // alone. The row found picks the rolling-shutter rotation for the second projection,
            // whose result is tested.
            rectifier.rectifyWithAntiShake(px, py, sx, sy, left, A, true);
            Eigen::Quaternionf P = qf;
            if (N >= 2) {
                int k;
                double u;
                // lastPairBack must be at least 1, because row k + 1 is read next.
                pickRowPair(sy, rowScale, N, N - 1 - lastPairBack, k, u);
                const Eigen::Quaterniond r
                    = blendQuat(fromArray(rows[size_t(k)]), fromArray(rows[size_t(k + 1)]), u, 0.95);
                P = qf * r.cast<float>();
            }
            rectifier.rectifyWithAntiShake(px, py, sx, sy, left, quatToMatrixF(P), false);
            // Written as a negated range so that a coordinate that is not a number also counts as
            // outside. For a width of 1920, x may run from just below 0 to about 1919.001.
            if (!(sx > -0.001f && sx < X && sy > -0.001f && sy < Y)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace velmor
