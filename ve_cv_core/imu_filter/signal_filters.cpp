/*
 * Computes smoothing weights and runs two second-order low-pass recursions, one value per call.
 * Kernels are computed once per half-width and kept in a map, which the parallel fill guards with
 * a named lock. In both recursive filters, designing the coefficients also clears the history, so
 * a change of cutoff restarts the filter from a zero state.
 */
#include "ve_cv_core/imu_filter/signal_filters.h"

#include <cmath>

namespace velmor {

Eigen::VectorXd NormalDistributionFilter::kernel(int r)
{
    if (r <= 0) {
        return Eigen::VectorXd::Constant(1, 1.0);
    }
    Eigen::VectorXd w(2 * r + 1);
    // For r = 1 the weights exp(-1), 1, exp(-1) normalise to about 0.212, 0.576, 0.212.
    for (int k = -r; k <= r; ++k) {
        const double a = static_cast<double>(k) / r;
        w[k + r] = std::exp(-a * a);
    }
    return w / w.sum();
}

void NormalDistributionFilter::setFilterCoefficient(int r)
{
    if (r < 0 || cache.count(r) != 0) {
        return;
    }
    cache[r] = kernel(r);
}

Eigen::VectorXd& NormalDistributionFilter::getFilterCoefficient(int r)
{
    setFilterCoefficient(r);
    // std::map keeps its elements in place, so the returned reference survives later insertions.
    return cache[r];
}

NormalDistributionFilter& NormalDistributionFilter::operator()(int r)
{
    setFilterCoefficient(r);
    return *this;
}

void NormalDistributionFilter::prepareFilterCoefficientMultiThread(int n)
{
    cache[0] = Eigen::VectorXd::Constant(1, 1.0);
#pragma omp parallel for schedule(static)
    for (int r = 0; r < n; ++r) {
        bool present = false;
#pragma omp critical(ve_normal_distribution_cache)
        // The lookup takes the lock as well, since another thread's insertion may be rearranging
        // the tree.
        present = cache.count(r) != 0;
        if (!present) {
            // Computing outside the lock lets the threads work in parallel; the slot is then
            // filled only if it is still empty.
            const Eigen::VectorXd w = kernel(r);
#pragma omp critical(ve_normal_distribution_cache)
            {
                Eigen::VectorXd& slot = cache[r];
                if (slot.size() == 0) {
                    slot = w;
                }
            }
        }
    }
}

void IIRFilter::reset()
{
    b0 = 1.0;
    b1 = b2 = a1 = a2 = 0.0;
    x1 = x2 = y1 = y2 = 0.0;
}

bool IIRFilter::initLowPass(unsigned int cutoff, unsigned int sampleRate)
{
    // At cutoff = sampleRate / 2, K = tan(pi / 2) is unbounded.
    if (cutoff == 0 || sampleRate == 0 || 2.0 * cutoff >= static_cast<double>(sampleRate)) {
        return false;
    }
    initLowPassHelper(std::tan(M_PI * cutoff / sampleRate));
    return true;
}

bool IIRFilter::initLowPass(double fraction)
{
    if (!(fraction > 0.0 && fraction < 1.0)) {
        return false;
    }
    initLowPassHelper(std::tan(fraction * M_PI / 2.0));
    return true;
}

void IIRFilter::initLowPassHelper(double K)
{
    // At a quarter of the sample rate K is 1, giving b0 = b2 = 0.293, b1 = 0.586, a1 = 0 and a2 =
    // 0.172. The b terms sum to 1 + a1 + a2, hence the unity gain at 0 Hz.
    const double norm = 1.0 / (1.0 + M_SQRT2 * K + K * K);
    b0 = K * K * norm;
    b1 = 2.0 * b0;
    b2 = b0;
    a1 = 2.0 * (K * K - 1.0) * norm;
    a2 = (1.0 - M_SQRT2 * K + K * K) * norm;
    x1 = x2 = y1 = y2 = 0.0;
}

double IIRFilter::filterValue(double x)
{
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

void BiquadLowPassFilter::setupCoefficients()
{
    const double w0 = 2.0 * M_PI * cutoff / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double n = 1.0 / (1.0 + alpha);
    const double c = std::cos(w0);
    a1 = -2.0 * c * n;
    a2 = (1.0 - alpha) * n;
    b0 = (1.0 - c) / 2.0 * n;
    b1 = (1.0 - c) * n;
    b2 = b0;
    z1 = z2 = 0.0;
}

double BiquadLowPassFilter::run(double x)
{
    const double y = b0 * x + z1;
    // z1 takes in the old z2, so it must be updated before z2.
    z1 = b1 * x + z2 - a1 * y;
    z2 = b2 * x - a2 * y;
    return y;
}

} // namespace velmor
