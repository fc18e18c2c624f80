#include "ve_cv_core/imu_filter/signal_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using namespace velmor;

TEST(NormalDistributionFilter, KernelsOfSmallHalfWidths)
{
    struct Case {
        int r;
        std::vector<double> w;
    };
    const Case cases[] = {
        { 0, { 1.0 } },
        { 1, { 0.211942, 0.576117, 0.211942 } },
        { 2, { 0.111703, 0.236476, 0.303641, 0.236476, 0.111703 } },
    };
    NormalDistributionFilter f;
    for (const Case& c : cases) {
        const Eigen::VectorXd& k = f.getFilterCoefficient(c.r);
        ASSERT_EQ(k.size(), static_cast<Eigen::Index>(c.w.size())) << c.r;
        for (size_t i = 0; i < c.w.size(); ++i) {
            EXPECT_NEAR(k[static_cast<Eigen::Index>(i)], c.w[i], 1e-6) << c.r << " " << i;
        }
    }
    // A wide kernel: normalised, symmetric, peak in the middle, ends at exp(-1) of the peak.
    const Eigen::VectorXd& k = f.getFilterCoefficient(40);
    ASSERT_EQ(k.size(), 81);
    EXPECT_NEAR(k.sum(), 1.0, 1e-12);
    EXPECT_NEAR(k[0], k[80], 1e-15);
    EXPECT_NEAR(k[0] / k[40], std::exp(-1.0), 1e-12);
}

TEST(NormalDistributionFilter, NegativeHalfWidthAndCache)
{
    NormalDistributionFilter f;
    EXPECT_EQ(f.getFilterCoefficient(-1).size(), 0);
    EXPECT_EQ(f.cachedCount(), 1u); // the empty entry under -1 stays
    f(3)(3)(5);
    EXPECT_EQ(f.cachedCount(), 3u);
    // A cached kernel is served, not recomputed: a change made through the reference stays.
    f.getFilterCoefficient(3)[0] = 42.0;
    f.setFilterCoefficient(3);
    EXPECT_EQ(f.getFilterCoefficient(3)[0], 42.0);
}

TEST(NormalDistributionFilter, ParallelPreparationMatchesSerial)
{
    NormalDistributionFilter parallel;
    parallel.getFilterCoefficient(7)[0] = -1.0; // an existing entry other than 0 is kept
    parallel.prepareFilterCoefficientMultiThread(64);
    EXPECT_EQ(parallel.cachedCount(), 64u);
    EXPECT_EQ(parallel.getFilterCoefficient(7)[0], -1.0);
    for (int r = 0; r < 64; ++r) {
        if (r == 7) {
            continue;
        }
        const Eigen::VectorXd expected = NormalDistributionFilter::kernel(r);
        ASSERT_EQ(parallel.getFilterCoefficient(r).size(), 2 * r + 1);
        EXPECT_EQ((parallel.getFilterCoefficient(r) - expected).cwiseAbs().maxCoeff(), 0.0) << r;
    }
}

namespace {

double magnitude(double b0, double b1, double b2, double a1, double a2, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

// Steady-state amplitude of the filter's output for a sine at w rad/sample,
// from its correlation with the input frequency over the last samples.
template <typename Step> double measuredGain(Step step, double w)
{
    std::complex<double> acc = 0.0;
    int count = 0;
    for (int i = 0; i < 20000; ++i) {
        const double y = step(std::sin(w * i));
        if (i >= 10000) {
            acc += y * std::polar(1.0, -w * i);
            ++count;
        }
    }
    return 2.0 * std::abs(acc) / count;
}

} // namespace

TEST(IIRFilter, DesignsOfTheTable)
{
    IIRFilter f;
    ASSERT_TRUE(f.initLowPass(100u, 1000u));
    EXPECT_NEAR(f.b0, 0.0674553, 1e-7);
    EXPECT_NEAR(f.b2, 0.0674553, 1e-7);
    EXPECT_NEAR(f.b1, 0.1349105, 1e-7);
    EXPECT_NEAR(f.a1, -1.1429805, 1e-7);
    EXPECT_NEAR(f.a2, 0.4128016, 1e-7);
    IIRFilter g;
    ASSERT_TRUE(g.initLowPass(0.06));
    EXPECT_NEAR(g.b0, 0.00782021, 1e-8);
    EXPECT_NEAR(g.a1, -1.7347258, 1e-7);
    EXPECT_NEAR(g.a2, 0.7660066, 1e-7);
    // A constant passes unchanged once settled.
    double y1 = 0;
    double y2 = 0;
    for (int i = 0; i < 2000; ++i) {
        y1 = f.filterValue(3.5);
        y2 = g.filterValue(3.5);
    }
    EXPECT_NEAR(y1, 3.5, 1e-12);
    EXPECT_NEAR(y2, 3.5, 1e-12);
}

TEST(IIRFilter, MagnitudeResponseIsButterworth)
{
    // |H| = 1 / sqrt(1 + (tan(w/2) / K)^4) for the bilinear Butterworth of order 2.
    struct Case {
        unsigned cutoff, rate;
        double freq; // Hz
    };
    const Case cases[] = { { 100, 1000, 20 }, { 100, 1000, 100 }, { 100, 1000, 300 }, { 30, 200, 5 }, { 30, 200, 60 } };
    for (const Case& c : cases) {
        IIRFilter f;
        ASSERT_TRUE(f.initLowPass(c.cutoff, c.rate));
        const double w = 2 * M_PI * c.freq / c.rate;
        const double K = std::tan(M_PI * c.cutoff / c.rate);
        const double expected = 1.0 / std::sqrt(1.0 + std::pow(std::tan(w / 2) / K, 4));
        EXPECT_NEAR(magnitude(f.b0, f.b1, f.b2, f.a1, f.a2, w), expected, 1e-12) << c.cutoff << " " << c.freq;
        EXPECT_NEAR(measuredGain([&f](double x) { return f.filterValue(x); }, w), expected, 2e-3) << c.freq;
    }
}

TEST(IIRFilter, RefusedDesignsLeaveTheFilterUnchanged)
{
    struct Case {
        const char* name;
        std::function<bool(IIRFilter&)> init;
    };
    const Case cases[] = {
        { "cutoff above Nyquist", [](IIRFilter& f) { return f.initLowPass(501u, 1000u); } },
        { "cutoff at Nyquist", [](IIRFilter& f) { return f.initLowPass(500u, 1000u); } },
        { "zero cutoff", [](IIRFilter& f) { return f.initLowPass(0u, 1000u); } },
        { "zero rate", [](IIRFilter& f) { return f.initLowPass(10u, 0u); } },
        { "fraction 1.5", [](IIRFilter& f) { return f.initLowPass(1.5); } },
        { "fraction 1", [](IIRFilter& f) { return f.initLowPass(1.0); } },
        { "fraction 0", [](IIRFilter& f) { return f.initLowPass(0.0); } },
        { "fraction NaN", [](IIRFilter& f) { return f.initLowPass(std::numeric_limits<double>::quiet_NaN()); } },
    };
    for (const Case& c : cases) {
        IIRFilter f;
        ASSERT_TRUE(f.initLowPass(100u, 1000u));
        f.filterValue(1.0);
        const IIRFilter before = f;
        EXPECT_FALSE(c.init(f)) << c.name;
        EXPECT_EQ(std::memcmp(&before, &f, sizeof f), 0) << c.name;
    }
    IIRFilter f;
    EXPECT_TRUE(f.initLowPass(499u, 1000u));
    EXPECT_TRUE(std::isfinite(f.a1) && std::isfinite(f.b0));
}

TEST(IIRFilter, IdentityWhenConstructedOrReset)
{
    IIRFilter f;
    const double xs[] = { 1.0, -2.5, 1e6, 0.0, 7.25 };
    for (double x : xs) {
        EXPECT_EQ(f.filterValue(x), x);
    }
    ASSERT_TRUE(f.initLowPass(0.2));
    f.filterValue(5.0);
    f.reset();
    for (double x : xs) {
        EXPECT_EQ(f.filterValue(x), x);
    }
}

TEST(BiquadLowPassFilter, MatchesButterworthAtQOfOneOverSqrt2)
{
    BiquadLowPassFilter b;
    b.sampleRate = 1000;
    b.cutoff = 100;
    b.q = M_SQRT1_2;
    b.setupCoefficients();
    IIRFilter f;
    ASSERT_TRUE(f.initLowPass(100u, 1000u));
    EXPECT_NEAR(b.b0, f.b0, 1e-12);
    EXPECT_NEAR(b.b1, f.b1, 1e-12);
    EXPECT_NEAR(b.b2, f.b2, 1e-12);
    EXPECT_NEAR(b.a1, f.a1, 1e-12);
    EXPECT_NEAR(b.a2, f.a2, 1e-12);
    // Same output sample by sample.
    for (int i = 0; i < 200; ++i) {
        const double x = std::sin(0.3 * i) + 0.5 * std::cos(1.7 * i);
        EXPECT_NEAR(b.run(x), f.filterValue(x), 1e-12) << i;
    }
}

TEST(BiquadLowPassFilter, ResonanceFollowsQ)
{
    // At the cutoff the gain of this design is exactly q.
    for (double q : { 0.5, M_SQRT1_2, 2.0, 5.0 }) {
        BiquadLowPassFilter b;
        b.sampleRate = 800;
        b.cutoff = 40;
        b.q = q;
        b.setupCoefficients();
        const double w = 2 * M_PI * 40 / 800;
        EXPECT_NEAR(magnitude(b.b0, b.b1, b.b2, b.a1, b.a2, w), q, 1e-9) << q;
        EXPECT_NEAR(measuredGain([&b](double x) { return b.run(x); }, w), q, 3e-3 * q) << q;
        b.run(100.0);
        b.setupCoefficients(); // clears the state
        EXPECT_EQ(b.z1, 0.0);
        EXPECT_EQ(b.z2, 0.0);
    }
}
