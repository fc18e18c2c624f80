#pragma once
// Fisheye lens model with four radial coefficients on normalised image points:
// theta = atan(r), theta_d = theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8),
// the direction of the point unchanged.

#include <vector>

// Displacement (dx, dy) the distortion adds to the undistorted point (x, y).
void Distortion2(const double* k, double x, double y, double* dx, double* dy);
// (x, y): a distorted point on entry, its undistorted point on return
// (Newton iteration, at most 100 steps; the last estimate when it does not converge).
void IterativeUndistortion2(const double* k, double* x, double* y);

namespace velmor {
// params: fx, fy, cx, cy, k1, k2, k3, k4. Pixel (u, v) to its undistorted
// normalised point (x, y). Fewer than eight parameters or a zero focal
// length give NaN.
void ImageToWorld2(const std::vector<double>& params, double u, double v, double& x, double& y);
} // namespace velmor
