#pragma once
// Sampling of time series and small rotations, shared by the metadata parser,
// the IMU processing and the stabilisation code.
//
// Time vectors are ascending. The hinted searches take an index that the caller
// keeps between the calls of one pass over a series; it is set to the lower
// bracketing index, so ascending queries find their bracket in a step or two.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velmor {

// Index of the sample nearest to `value`, walking from `hint` (clamped into the
// vector) towards the value while the distance decreases; -1 for an empty vector.
int findNearestNeighbourIndex(double value, const std::vector<double>& x, int hint);

// Resampling: one value per query time, on the line through the sample nearest
// to the query and the sample after it (the last two samples for the last one).
// Queries outside the samples extrapolate the first or last line. Empty when x, y
// or xq is empty; with a single sample every query gets that sample's value.
std::vector<double> interp1(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& xq);

// Linear interpolation at `q` between the two samples around it; the first value
// before the first time, the last value after the last time; the lower value when
// the two times are less than 1e-6 apart. 0 for an empty series.
double interp1(const std::vector<double>& times, const std::vector<double>& values, double q, int& hint);

// As the hinted interp1 on the rows of a table (columns 0 to 2).
Eigen::Vector3d interpT1(const std::vector<double>& times, const Eigen::MatrixXd& table, double q, int& hint);
Eigen::Vector3d interpT1(const std::vector<double>& times, const Eigen::MatrixXd& table, double q);

Eigen::Vector3d interpVec3(
    const std::vector<double>& times, const std::vector<Eigen::Vector3d>& values, double q, int& hint);
Eigen::Vector4d interpVec4(
    const std::vector<double>& times, const std::vector<Eigen::Vector4d>& values, double q, int& hint);

// Spherical interpolation between the two orientations around `q`. The search
// starts at the hint itself; a negative hint returns the first orientation.
Eigen::Quaterniond interpQuternion(
    const std::vector<double>& times, const std::vector<Eigen::Quaterniond>& values, double q, int& hint);

// The n - 1 consecutive differences.
std::vector<double> diff_sub(const std::vector<double>& v);

// n evenly spaced values from a to b, both included (n = 1 gives {a}).
std::vector<double> line_space(double a, double b, double n);

// R = I + A [w]x + B [w]x^2.
void rodriguesSo3Exp(const Eigen::Vector3d& w, double A, double B, Eigen::Matrix3d& R);
// Rotation matrix of the rotation vector w (angle |w| about w / |w|).
void sO3FromMu(const Eigen::Vector3d& w, Eigen::Matrix3d& R);

// ---- definitions ----------------------------------------------------------

namespace interp_detail {

enum class Bracket { Before, After, Between };

struct BracketResult {
    Bracket where = Bracket::Before;
    int lo = 0;
    double f = 0.0;
};

// Walks down from `start` to the first time not above q, then up to the first time
// not below it. `n` is the number of usable samples (at least 1).
inline BracketResult findBracket(
    const std::vector<double>& t, int n, int start, double q, bool guardTinyStep, int& hint)
{
    BracketResult r;
    int i = start;
    while (i >= 0 && t[i] > q) {
        --i;
    }
    if (i < 0) {
        r.where = Bracket::Before;
        return r;
    }
    int j = i + 1;
    while (j < n && t[j] < q) {
        ++j;
    }
    if (j >= n) {
        r.where = Bracket::After;
        return r;
    }
    r.where = Bracket::Between;
    r.lo = j - 1;
    hint = r.lo;
    const double step = t[j] - t[r.lo];
    if (guardTinyStep && step < 1e-6) {
        r.f = 0.0;
    } else {
        r.f = (q - t[r.lo]) / step;
    }
    return r;
}

inline int startIndex(int hint, int n)
{
    return (hint >= 0 && hint < n) ? hint : n / 2;
}

inline Eigen::Quaterniond slerpCoefficients(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double f)
{
    const double d = a.coeffs().dot(b.coeffs());
    const double absD = std::abs(d);
    double w0, w1;
    if (absD >= 1.0 - std::numeric_limits<double>::epsilon()) {
        w0 = 1.0 - f;
        w1 = f;
    } else {
        const double theta = std::acos(absD);
        const double s = std::sin(theta);
        w0 = std::sin((1.0 - f) * theta) / s;
        w1 = std::sin(f * theta) / s;
    }
    if (d < 0.0) {
        w1 = -w1;
    }
    Eigen::Quaterniond r;
    r.coeffs() = w0 * a.coeffs() + w1 * b.coeffs();
    return r;
}

// Linear interpolation of value(i) at q over the first n times; the first or last
// value outside them.
template <typename Value>
inline auto linearAt(const std::vector<double>& times, int n, double q, bool guardTinyStep, int& hint, Value value)
    -> decltype(value(0))
{
    const BracketResult b = findBracket(times, n, startIndex(hint, n), q, guardTinyStep, hint);
    switch (b.where) {
    case Bracket::Before:
        return value(0);
    case Bracket::After:
        return value(n - 1);
    default:
        return (1.0 - b.f) * value(b.lo) + b.f * value(b.lo + 1);
    }
}

} // namespace interp_detail

inline int findNearestNeighbourIndex(double value, const std::vector<double>& x, int hint)
{
    const int n = static_cast<int>(x.size());
    if (n == 0) {
        return -1;
    }
    int k = std::clamp(hint, 0, n - 1);
    if (std::abs(value - x[k]) < 1e-5) {
        return k;
    }
    const int dir = x[k] <= value ? 1 : -1;
    double best = std::numeric_limits<double>::max();
    int last = k;
    for (int i = k; i >= 0 && i < n; i += dir) {
        const double d = std::abs(value - x[i]);
        if (!(d < best)) {
            break;
        }
        best = d;
        last = i;
    }
    return last;
}

inline std::vector<double> interp1(
    const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& xq)
{
    std::vector<double> out;
    const size_t n = std::min(x.size(), y.size());
    if (x.empty() || y.empty() || xq.empty()) {
        return out;
    }
    out.reserve(xq.size());
    if (n == 1) {
        // One sample defines no line: every query gets its value.
        out.assign(xq.size(), y[0]);
        return out;
    }
    std::vector<double> slope(n), intercept(n);
    for (size_t i = 0; i + 1 < n; ++i) {
        const double dx = x[i + 1] - x[i];
        const double dy = y[i + 1] - y[i];
        slope[i] = dy / dx;
        intercept[i] = y[i] - slope[i] * x[i];
    }
    slope[n - 1] = slope[n - 2];
    intercept[n - 1] = intercept[n - 2];
    // The search runs over the n samples that have a value.
    const std::vector<double> xs(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double>& xr = (x.size() == n) ? x : xs;
    int k = 0;
    for (double q : xq) {
        k = std::max(0, findNearestNeighbourIndex(q, xr, k));
        out.push_back(slope[k] * q + intercept[k]);
    }
    return out;
}

inline double interp1(const std::vector<double>& times, const std::vector<double>& values, double q, int& hint)
{
    const int n = static_cast<int>(std::min(times.size(), values.size()));
    if (n == 0) {
        return 0.0;
    }
    return interp_detail::linearAt(times, n, q, true, hint, [&values](int i) { return values[i]; });
}

inline Eigen::Vector3d interpT1(const std::vector<double>& times, const Eigen::MatrixXd& table, double q, int& hint)
{
    const int n = static_cast<int>(std::min<Eigen::Index>(static_cast<Eigen::Index>(times.size()), table.rows()));
    if (n == 0 || table.cols() < 3) {
        return Eigen::Vector3d::Zero();
    }
    auto row = [&table](int r) { return Eigen::Vector3d(table(r, 0), table(r, 1), table(r, 2)); };
    return interp_detail::linearAt(times, n, q, true, hint, row);
}

inline Eigen::Vector3d interpT1(const std::vector<double>& times, const Eigen::MatrixXd& table, double q)
{
    int hint = -1; // the middle sample
    return interpT1(times, table, q, hint);
}

namespace interp_detail {
template <typename V>
inline V interpVector(const std::vector<double>& times, const std::vector<V>& values, double q, int& hint)
{
    const int n = static_cast<int>(std::min(times.size(), values.size()));
    if (n == 0) {
        return V::Zero();
    }
    return linearAt(times, n, q, false, hint, [&values](int i) -> V { return values[i]; });
}

} // namespace interp_detail

inline Eigen::Vector3d interpVec3(
    const std::vector<double>& times, const std::vector<Eigen::Vector3d>& values, double q, int& hint)
{
    return interp_detail::interpVector(times, values, q, hint);
}

inline Eigen::Vector4d interpVec4(
    const std::vector<double>& times, const std::vector<Eigen::Vector4d>& values, double q, int& hint)
{
    return interp_detail::interpVector(times, values, q, hint);
}

inline Eigen::Quaterniond interpQuternion(
    const std::vector<double>& times, const std::vector<Eigen::Quaterniond>& values, double q, int& hint)
{
    const int n = static_cast<int>(std::min(times.size(), values.size()));
    if (n == 0) {
        return Eigen::Quaterniond::Identity();
    }
    if (hint < 0) {
        return values[0];
    }
    // A list shortened since the last call must not be searched beyond its end.
    const int start = std::min(hint, n - 1);
    const interp_detail::BracketResult b = interp_detail::findBracket(times, n, start, q, false, hint);
    switch (b.where) {
    case interp_detail::Bracket::Before:
        return values[0];
    case interp_detail::Bracket::After:
        return values[n - 1];
    default:
        return interp_detail::slerpCoefficients(values[b.lo], values[b.lo + 1], b.f);
    }
}

inline std::vector<double> diff_sub(const std::vector<double>& v)
{
    std::vector<double> out;
    if (v.size() < 2) {
        return out;
    }
    out.reserve(v.size() - 1);
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        out.push_back(v[i + 1] - v[i]);
    }
    return out;
}

inline std::vector<double> line_space(double a, double b, double n)
{
    std::vector<double> out;
    if (n == 0.0) {
        return out;
    }
    if (n == 1.0) {
        out.push_back(a);
        return out;
    }
    const double m = n - 1.0;
    if (m > 0.0) {
        const double step = (b - a) / m;
        for (double k = 0.0; k < m; k += 1.0) {
            out.push_back(a + k * step);
        }
    }
    out.push_back(b);
    return out;
}

inline void rodriguesSo3Exp(const Eigen::Vector3d& w, double A, double B, Eigen::Matrix3d& R)
{
    const double wx2 = w.x() * w.x();
    const double wy2 = w.y() * w.y();
    const double wz2 = w.z() * w.z();
    R(0, 0) = 1.0 - B * (wy2 + wz2);
    R(1, 1) = 1.0 - B * (wz2 + wx2);
    R(2, 2) = 1.0 - B * (wx2 + wy2);
    double a = A * w.z();
    double b = B * (w.x() * w.y());
    R(0, 1) = b - a;
    R(1, 0) = b + a;
    a = A * w.y();
    b = B * (w.x() * w.z());
    R(0, 2) = b + a;
    R(2, 0) = b - a;
    a = A * w.x();
    b = B * (w.y() * w.z());
    R(1, 2) = b - a;
    R(2, 1) = b + a;
}

inline void sO3FromMu(const Eigen::Vector3d& w, Eigen::Matrix3d& R)
{
    const double oneSixth = static_cast<double>(1.0f / 6.0f);
    const double oneTwentyFourth = static_cast<double>(1.0f / 24.0f);
    const double t = w.squaredNorm();
    double A, B;
    if (t < 1e-8) {
        A = 1.0 - t * oneSixth;
        B = 0.5;
    } else if (t < 1e-6) {
        const double d = -t * oneSixth;
        A = (1.0 + d) * d + 1.0;
        B = 0.5 - t * oneTwentyFourth;
    } else {
        const double theta = std::sqrt(t);
        A = std::sin(theta) / theta;
        B = (1.0 - std::cos(theta)) / t;
    }
    rodriguesSo3Exp(w, A, B, R);
}

} // namespace velmor
