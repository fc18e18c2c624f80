#include "ve_cv_core/vio/estimator/feature_manager.h"
#include "ve_cv_core/vio/parameters.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

using namespace velmor;
using Eigen::Vector3d;

namespace {

FeatureVector observation(const Vector3d& bearing)
{
    FeatureVector v;
    v << bearing.x(), bearing.y(), bearing.z(), 10, 20, 0, 0, 0;
    return v;
}

// Ids first..first+count−1, feature i along direction (i, 1, 2) turned about y
// by angle.
FeatureFrame frameOf(int first, int count, double angle)
{
    FeatureFrame f;
    const Eigen::Matrix3d R = Eigen::AngleAxisd(angle, Vector3d::UnitY()).toRotationMatrix();
    for (int id = first; id < first + count; ++id)
        f[id].emplace_back(0, observation(R * Vector3d(id, 1, 2).normalized()));
    return f;
}

} // namespace

TEST(FeatureManager, KeyframeDecisions)
{
    struct Case {
        const char* what;
        int frames; // images added before the judged one, at angle 0
        int tracked; // features of the judged image already known
        double angle; // turn of the judged image against the earlier ones
        bool keyframe;
    };
    const Case cases[] = {
        { "first image", 0, 0, 0.0, true },
        { "second image", 1, 30, 0.0, true },
        { "fewer than 20 tracked", 2, 19, 0.0, true },
        { "no parallax", 2, 30, 0.0, false },
        { "parallax of frames before the new one only", 2, 30, 0.5, false },
        { "large parallax", 3, 30, 0.0, true },
    };
    for (const Case& c : cases) {
        FeatureManager fm;
        for (int k = 0; k < c.frames; ++k) {
            // In the last case the frame before the judged one has turned.
            const double a = (c.frames == 3 && k == 2) ? 0.2 : 0.0;
            fm.addFeatureCheckParallax(k, frameOf(0, 30, a), 0.0);
        }
        const bool key = fm.addFeatureCheckParallax(c.frames, frameOf(30 - c.tracked, 30, c.angle), 0.0);
        EXPECT_EQ(key, c.keyframe) << c.what;
        EXPECT_EQ(fm.tracked_count, c.frames ? c.tracked : 0) << c.what;
    }
}

TEST(FeatureManager, ParallaxAtTheThresholdMakesAKeyframe)
{
    FeatureManager fm;
    fm.addFeatureCheckParallax(0, frameOf(0, 25, 0.0), 0.0);
    fm.addFeatureCheckParallax(1, frameOf(0, 25, 0.02), 0.0);
    // The mean the judgement of frame 2 computes, in the same order.
    double sum = 0;
    for (const FeaturePerId& f : fm.features)
        sum += fm.compensatedParallax2(f, 2);
    const double p = sum / static_cast<int>(fm.features.size());
    ASSERT_GT(p, 0);
    const double saved = MIN_PARALLAX;
    MIN_PARALLAX = p;
    FeatureManager atThreshold = fm;
    EXPECT_TRUE(atThreshold.addFeatureCheckParallax(2, frameOf(0, 25, 0.02), 0.0));
    MIN_PARALLAX = std::nextafter(p, 1.0);
    EXPECT_FALSE(fm.addFeatureCheckParallax(2, frameOf(0, 25, 0.02), 0.0));
    MIN_PARALLAX = saved;
}

TEST(FeatureManager, ParallaxOfIdenticalAndOppositeBearings)
{
    FeaturePerId f(1, 0);
    f.feature_per_frame.emplace_back(observation(Vector3d(0, 0, 1)), 0.0);
    f.feature_per_frame.emplace_back(observation(Vector3d(0, 0, 1)), 0.0);
    FeatureManager fm;
    EXPECT_EQ(fm.compensatedParallax2(f, 2), 0.0);
    f.feature_per_frame[1] = FeatureObservation(observation(Vector3d(0, 0, -1)), 0.0);
    EXPECT_EQ(fm.compensatedParallax2(f, 2), 31.41592653589793);
    f.feature_per_frame[1] = FeatureObservation(observation(Vector3d(0, std::sin(0.1), std::cos(0.1))), 0.0);
    EXPECT_NEAR(fm.compensatedParallax2(f, 2), 1.0, 1e-12);
}

TEST(FeatureManager, CountRemoveBackAndCorrespondences)
{
    FeatureManager fm;
    // Frame 0: ids 0–4; frame 1: ids 2–6; frames 2–10: ids 5–9 (ids 7–9 new in 2).
    fm.addFeatureCheckParallax(0, frameOf(0, 5, 0), 0.25);
    fm.addFeatureCheckParallax(1, frameOf(2, 5, 0.01), 0.25);
    for (int k = 2; k <= WINDOW_SIZE; ++k)
        fm.addFeatureCheckParallax(k, frameOf(5, 5, 0.01 * k), 0.25);
    EXPECT_EQ(fm.features.size(), 10u);
    EXPECT_EQ(fm.features.front().feature_per_frame.front().time_offset, 0.25);
    // Counted: seen twice and starting before frame 8: ids 2–9 (0 and 1 once only).
    EXPECT_EQ(fm.getFeatureCount(), 8);

    const auto pairs = fm.getCorresponding(9, 10);
    ASSERT_EQ(pairs.size(), 5u);
    const Eigen::Matrix3d R9 = Eigen::AngleAxisd(0.09, Vector3d::UnitY()).toRotationMatrix();
    const Eigen::Matrix3d R10 = Eigen::AngleAxisd(0.10, Vector3d::UnitY()).toRotationMatrix();
    EXPECT_TRUE(pairs[0].first.isApprox(R9 * Vector3d(5, 1, 2).normalized()));
    EXPECT_TRUE(pairs[0].second.isApprox(R10 * Vector3d(5, 1, 2).normalized()));
    EXPECT_EQ(fm.getCorresponding(0, 1).size(), 3u); // ids 2–4

    // A feature first seen in frame 10 contributes nothing to (9, 10).
    fm.addFeatureCheckParallax(WINDOW_SIZE, frameOf(100, 1, 0), 0.0);
    EXPECT_EQ(fm.getCorresponding(9, 10).size(), 5u);

    fm.removeBack();
    // Ids 0 and 1 were only in frame 0 and are gone; 2–4 lost their first
    // observation; later features start one frame earlier.
    ASSERT_EQ(fm.features.size(), 9u);
    EXPECT_EQ(fm.features.front().id, 2);
    EXPECT_EQ(fm.features.front().start_frame, 0);
    EXPECT_EQ(fm.features.front().feature_per_frame.size(), 1u);
    EXPECT_EQ(fm.features.back().id, 100);
    EXPECT_EQ(fm.features.back().start_frame, WINDOW_SIZE - 1);

    fm.clearState();
    EXPECT_TRUE(fm.features.empty());
}
