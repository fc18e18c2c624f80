/*
 * Maps a pixel to its undistorted normalised point under a four-coefficient fisheye model.
 * ImageToWorld2 removes the centre and focal length, then hands the still distorted point to
 * IterativeUndistortion2, which inverts the model numerically with five calls of Distortion2 per
 * step. No state is kept between calls; the point is changed in place.
 */
#include "ve_cv_core/imu_filter/fisheye_distortion.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kEps = std::numeric_limits<double>::epsilon();
}

void Distortion2(const double* k, double x, double y, double* dx, double* dy)
{
    const double r = std::sqrt(x * x + y * y);
    // At the centre atan(r) / r would be 0 / 0, so the displacement there is set to zero.
    if (r > kEps) {
        const double t = std::atan(r);
        const double t2 = t * t;
        const double td = t * (1.0 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
        const double s = td / r;
        *dx = s * x - x;
        *dy = s * y - y;
    } else {
        *dx = 0.0;
        *dy = 0.0;
    }
}

void IterativeUndistortion2(const double* k, double* x, double* y)
{
    const double px = *x;
    const double py = *y;
    double cx = px;
    double cy = py;
    for (int it = 0; it < 100; ++it) {
        double dx;
        double dy;
        Distortion2(k, cx, cy, &dx, &dy);
        const double fx = cx + dx - px;
        const double fy = cy + dy - py;
        // The central-difference steps scale with the coordinate; kEps keeps them above zero when
        // it is 0, so that 2 * hx can be divided by.
        const double hx = std::max(std::abs(cx) * 1e-6, kEps);
        const double hy = std::max(std::abs(cy) * 1e-6, kEps);
        double ax, ay, bx, by;
        Distortion2(k, cx + hx, cy, &ax, &ay);
        Distortion2(k, cx - hx, cy, &bx, &by);
        const double j00 = 1.0 + (ax - bx) / (2 * hx);
        const double j10 = (ay - by) / (2 * hx);
        Distortion2(k, cx, cy + hy, &ax, &ay);
        Distortion2(k, cx, cy - hy, &bx, &by);
        const double j01 = (ax - bx) / (2 * hy);
        const double j11 = 1.0 + (ay - by) / (2 * hy);
        const double det = j00 * j11 - j01 * j10;
        const double sx = (j11 * fx - j01 * fy) / det;
        const double sy = (-j10 * fx + j00 * fy) / det;
        cx -= sx;
        cy -= sy;
        // The step is applied before this test, so a stop means the last move was shorter than
        // 1e-5.
        if (sx * sx + sy * sy < 1e-10) {
            break;
        }
    }
    *x = cx;
    *y = cy;
}

namespace velmor {

void ImageToWorld2(const std::vector<double>& params, double u, double v, double& x, double& y)
{
    if (params.size() < 8 || params[0] == 0.0 || params[1] == 0.0) {
        x = y = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    x = (u - params[2]) / params[0];
    y = (v - params[3]) / params[1];
    IterativeUndistortion2(params.data() + 4, &x, &y);
}

} // namespace velmor
