#pragma once
// Small smoothing filters of the IMU library: a cache of normalised, truncated
// Gaussian kernels, a second-order Butterworth low-pass and a low-pass biquad.

#include <Eigen/Core>

#include <map>

namespace velmor {

class Filter {
public:
    virtual ~Filter() = default;
};

// Gaussian kernels of half-width r: w[k] = exp(-(k / r)^2) for k = -r .. r,
// normalised to a sum of 1 (index 0 holds the weight of offset -r).
class NormalDistributionFilter : public Filter {
public:
    NormalDistributionFilter() = default;

    // The cached kernel of r (computed on first use); r < 0 gets an empty
    // kernel stored under r.
    virtual Eigen::VectorXd& getFilterCoefficient(int r);
    // Fills the cache for the half-widths 0 .. n - 1 on all OpenMP threads.
    virtual void prepareFilterCoefficientMultiThread(int n);
    ~NormalDistributionFilter() override = default;
    virtual NormalDistributionFilter& operator()(int r);
    // Computes and stores the kernel of r unless r < 0 or it is cached.
    virtual void setFilterCoefficient(int r);

    static Eigen::VectorXd kernel(int r);
    size_t cachedCount() const { return cache.size(); }

private:
    std::map<int, Eigen::VectorXd> cache;
};

// Second-order Butterworth low-pass (bilinear transform, unity gain at 0 Hz).
// A constructed or reset filter passes its input unchanged.
class IIRFilter {
public:
    IIRFilter() { reset(); }
    void reset();
    // False (filter unchanged) for a zero argument or a cutoff at or above the
    // Nyquist frequency, where the design has a pole on the unit circle.
    [[nodiscard]] bool initLowPass(unsigned int cutoff, unsigned int sampleRate);
    // Cutoff as a fraction of the Nyquist frequency: 0 < fraction < 1, else
    // false with the filter unchanged (NaN included).
    [[nodiscard]] bool initLowPass(double fraction);
    void initLowPassHelper(double K);
    double filterValue(double x);

    double b0, b1, b2, a1, a2;
    double x1, x2, y1, y2;
};

// Low-pass biquad in transposed direct form II. The owner sets sampleRate,
// cutoff (same unit) and q, then calls setupCoefficients.
struct BiquadLowPassFilter {
    double sampleRate;
    double cutoff;
    double a1, a2, b0, b1, b2;
    double z1, z2;
    double q;

    void setupCoefficients();
    double run(double x);
};

} // namespace velmor
