/*
 * Supplies the quaternion, sampling and grid arithmetic that the window code and the stereo
 * handles call, plus a rig conversion and a step timer. The public quaternion functions are thin
 * wrappers that fix the number type of two templates, so single and double precision follow the
 * same formulas. A caller brackets a time or a row into an index and a fraction, then passes that
 * pair to blendQuat. The free functions keep no state; the timer holds its start time.
 */
#include "ve_cv_core/imu_filter_stereo/stab_utils.h"

#include "base/velog.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/corvath_camera.h"

#include <algorithm>
#include <cmath>

namespace velmor {

namespace {

template <typename T> std::array<T, 9> rotationOf(T x, T y, T z, T w)
{
    return { T(1) - T(2) * (y * y + z * z), T(2) * (x * y - z * w), T(2) * (x * z + y * w), T(2) * (x * y + z * w),
        T(1) - T(2) * (x * x + z * z), T(2) * (y * z - x * w), T(2) * (x * z - y * w), T(2) * (y * z + x * w),
        T(1) - T(2) * (x * x + y * y) };
}

template <typename Q, typename T> Q blend(const Q& a, const Q& b, T u, T linearDot)
{
    const T dot = a.coeffs().dot(b.coeffs());
    const T absDot = std::abs(dot);
    T w0, w1;
    if (absDot >= linearDot) {
        w0 = T(1) - u;
        w1 = u;
    } else {
        // For dot 0.5 the angle is 60 degrees, and u = 0.5 gives both weights sin 30 / sin 60 =
        // 0.577, which keeps unit length. Nearly equal inputs take the linear branch because s
        // would approach zero here.
        const T theta = std::acos(std::min(absDot, T(1)));
        const T s = std::sin(theta);
        w0 = std::sin((T(1) - u) * theta) / s;
        w1 = std::sin(u * theta) / s;
    }
    // q and -q are the same rotation, so flipping b follows the shorter arc.
    if (dot < 0) {
        w1 = -w1;
    }
    Q r;
    r.coeffs() = w0 * a.coeffs() + w1 * b.coeffs();
    return r;
}

} // namespace

std::array<float, 9> quatToMatrixF(const Eigen::Quaternionf& q)
{
    return rotationOf<float>(q.x(), q.y(), q.z(), q.w());
}

std::array<double, 9> quatToMatrixD(const Eigen::Quaterniond& q)
{
    return rotationOf<double>(q.x(), q.y(), q.z(), q.w());
}

Eigen::Quaterniond blendQuat(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double u, double linearDot)
{
    return blend<Eigen::Quaterniond, double>(a, b, u, linearDot);
}

Eigen::Quaternionf blendQuat(const Eigen::Quaternionf& a, const Eigen::Quaternionf& b, float u, float linearDot)
{
    return blend<Eigen::Quaternionf, float>(a, b, u, linearDot);
}

void pickRowPair(double row, double scale, int n, int maxK, int& k, double& u)
{
    double t = row * scale;
    if (!std::isfinite(t)) {
        // Positive infinity is past the last row; anything else starts at row 0.
        t = (t > 0) ? double(n - 1) : 0.0;
    }
    t = std::min(std::max(t, 0.0), double(std::max(n - 1, 0)));
    // With n = 10 and maxK = 8, t = 9 gives k = 8 and u = 1, so k + 1 is still a row. A smaller
    // maxK lets u exceed 1, which extrapolates from the last permitted pair.
    k = std::max(0, std::min(static_cast<int>(t), maxK));
    u = t - k;
}

bool bracketTime(const std::vector<double>& T, double t, int& a, double& u, bool fromEnd)
{
    const int n = static_cast<int>(T.size());
    if (n < 2) {
        return false;
    }
    const double span = T[n - 1] - T[0];
    double guess = fromEnd ? double(n - 1) : (span > 0 ? (t - T[0]) / span * n : 0.0);
    if (!std::isfinite(guess)) {
        guess = 0;
    }
    int g = static_cast<int>(std::max(0.0, std::min(guess, double(n - 2))));
    while (g > 0 && T[g] > t) {
        --g;
    }
    while (g < n - 2 && t > T[g + 1]) {
        ++g;
    }
    a = g;
    // The small term keeps equal time stamps from dividing by zero and lowers u slightly: halfway
    // through a 1 ms step it is 0.4995. A time before the first sample gives a negative u.
    u = (t - T[g]) / (T[g + 1] - T[g] + 1e-6);
    return true;
}

void gradientLimit(Eigen::VectorXd& v, double limit)
{
    const Eigen::Index n = v.size();
    if (n < 2) {
        return;
    }
    // With limit 1, (5, 0, 9, 9) becomes (5, 0, 1, 2) going forward and (1, 0, 1, 2) going back.
    // For a limit of zero or more the second pass cannot undo the first.
    for (Eigen::Index k = 1; k < n; ++k) {
        v[k] = std::min(v[k], v[k - 1] + limit);
    }
    for (Eigen::Index k = n - 2; k >= 0; --k) {
        v[k] = std::min(v[k], v[k + 1] + limit);
    }
}

bool buildGrid(int width, int height, int stepX, int stepY, std::vector<float>& xs, std::vector<float>& ys,
    int& columns, int& rows)
{
    if (width < 1 || height < 1 || stepX < 1 || stepY < 1) {
        return false;
    }
    // The extra column makes the grid reach or pass the far edge: width 1920 with step 100 gives
    // 21 columns, the last at x = 2000.
    columns = (width + stepX - 1) / stepX + 1;
    rows = (height + stepY - 1) / stepY + 1;
    const size_t count = size_t(columns) * size_t(rows);
    xs.assign(count, 0.f);
    ys.assign(count, 0.f);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            xs[size_t(r) * columns + c] = static_cast<float>(c * stepX);
            ys[size_t(r) * columns + c] = static_cast<float>(r * stepY);
        }
    }
    return true;
}

bool convertStereoRig(const opencv::Rig& rig, Rig& out)
{
    if (rig.cams.size() != 4) {
        return false;
    }
    Rig converted;
    converted.count = 4;
    converted.cameras.resize(4);
    for (int i = 0; i < 4; ++i) {
        const opencv::Camera& src = rig.cams[size_t(i)];
        Camera& c = converted.cameras[size_t(i)];
        c.width = src.width;
        c.height = src.height;
        c.focal = static_cast<float>(src.fx);
        c.cx = static_cast<float>(src.cx);
        c.cy = static_cast<float>(src.cy);
        c.K = cv::Matx33f(c.focal, 0, c.cx, 0, c.focal, c.cy, 0, 0, 1);
        for (int e = 0; e < 9; ++e) {
            c.R.val[e] = static_cast<float>(src.R.val[e]);
        }
        for (int e = 0; e < 3; ++e) {
            c.T[e] = static_cast<float>(src.T[e]);
        }
        const float forward[4] = { 0.044412f, -0.080111f, 0.076291f, 0.f };
        const float inverse[4] = { -0.042655f, 0.072286f, -0.064739f, 0.f };
        std::copy(forward, forward + 4, c.D);
        std::copy(inverse, inverse + 4, c.invD);
        c.noRotation = i < 2;
        c.noDistortion = i >= 2;
        if (i == 1 || i == 3) {
            c.cx -= static_cast<float>(src.width / 2);
        }
    }
    out = converted;
    return true;
}

StepTimer::StepTimer()
    : start(std::chrono::steady_clock::now())
{
}

void StepTimer::restart()
{
    start = std::chrono::steady_clock::now();
}

double StepTimer::elapsedMs() const
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Printing does not restart the clock, so a second call reports the whole time since construction
// or the last restart.
void StepTimer::end(const char* file, const char* what)
{
    printf_output(file, "logTimeEnd", __LINE__, "%s took %.3f ms\n", what, elapsedMs());
}

} // namespace velmor
