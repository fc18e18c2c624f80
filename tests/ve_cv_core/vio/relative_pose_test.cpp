#include "ve_cv_core/vio/estimator/estimator.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace velmor;
using Eigen::Matrix3d;
using Eigen::Vector3d;
using Pairs = std::vector<std::pair<Vector3d, Vector3d>>;

namespace {

double poseAngleBetween(const Matrix3d& a, const Matrix3d& b)
{
    return Eigen::AngleAxisd(a.transpose() * b).angle();
}

// Bearing pairs of points around two cameras: the second camera sits at t in
// the first camera's frame and is turned by R (its axes in the first's). A
// share of the pairs are outliers (an unrelated direction in the second
// frame); every bearing is disturbed by about noise radians.
Pairs makePairs(const Matrix3d& R, const Vector3d& t, int count, double outliers, double noise, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> uni(-1, 1);
    std::normal_distribution<double> jitter(0, noise);
    auto unit = [&]() {
        Vector3d v;
        do {
            v = Vector3d(uni(gen), uni(gen), uni(gen));
        } while (v.norm() < 0.1 || v.norm() > 1);
        return v.normalized();
    };
    auto disturb
        = [&](const Vector3d& v) { return (v + Vector3d(jitter(gen), jitter(gen), jitter(gen))).normalized(); };
    Pairs pairs;
    for (int i = 0; i < count; ++i) {
        const Vector3d X = unit() * (4 + 6 * std::abs(uni(gen))); // 4 to 10 units away
        const Vector3d f1 = X.normalized();
        Vector3d f2 = (R.transpose() * (X - t)).normalized();
        if (i < outliers * count)
            f2 = unit();
        pairs.emplace_back(disturb(f1), disturb(f2));
    }
    std::shuffle(pairs.begin(), pairs.end(), gen);
    return pairs;
}

} // namespace

TEST(RelativePose, RecoversTheRotationWithOutliers)
{
    struct Case {
        const char* what;
        Vector3d axis;
        double angle;
        Vector3d translation;
        double bound; // rad
    };
    const Case cases[] = {
        // A rotation alone is fitted to all inliers.
        { "pure rotation", Vector3d(0, 1, 0), 0.03, Vector3d::Zero(), 1e-4 },
        { "pure rotation, tilted axis", Vector3d(1, 1, 0.3), 0.05, Vector3d::Zero(), 1e-4 },
        // The five-point model refined over the inliers.
        { "rotation and translation", Vector3d(0.2, 1, -0.1), 0.04, Vector3d(0.3, 0.05, -0.2), 1e-3 },
        { "translation along the axis", Vector3d(0, 0, 1), 0.02, Vector3d(0, 0, 0.5), 1e-3 },
    };
    // 20 % outliers and bearings disturbed by 1e-4 rad (a third of a pixel at
    // 1920 wide); the worst error of three seeds per case is printed.
    for (const Case& c : cases) {
        double worst = 0;
        const Matrix3d R = Eigen::AngleAxisd(c.angle, c.axis.normalized()).toRotationMatrix();
        for (unsigned seed = 1; seed <= 3; ++seed) {
            Matrix3d rotation;
            Vector3d translation;
            const Pairs pairs = makePairs(R, c.translation, 200, 0.2, 1e-4, seed);
            EXPECT_TRUE(Estimator::relativePoseGv(pairs, rotation, translation)) << c.what;
            const double err = poseAngleBetween(rotation, R);
            worst = std::max(worst, err);
            EXPECT_LT(err, c.bound) << c.what << " seed " << seed;
            if (c.translation.norm() > 0) {
                const double cosT = std::abs(translation.normalized().dot(c.translation.normalized()));
                EXPECT_GT(cosT, 0.99) << c.what;
            }
        }
        std::printf("relative pose, %s: worst rotation error %.3g rad\n", c.what, worst);
    }
}

TEST(RelativePose, TooFewPairsGiveTheIdentity)
{
    const Matrix3d R = Eigen::AngleAxisd(0.05, Vector3d(0.3, 1, 0).normalized()).toRotationMatrix();
    const Vector3d t(0.4, 0.1, 0.2);
    for (int count : { 0, 1, 5, 7 }) {
        Matrix3d rotation = Matrix3d::Random();
        Vector3d translation = Vector3d::Random();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Estimator::relativePoseGv(makePairs(R, t, count, 0, 0, 5), rotation, translation)) << count;
        // The summary is printed all the same, with no inliers.
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("the ransac threshold is: "), std::string::npos);
        EXPECT_NE(printed.find("the number of inliers is: 0"), std::string::npos) << printed;
        EXPECT_TRUE(rotation.isIdentity()) << count;
        EXPECT_TRUE(translation.isZero()) << count;
    }
    // Exactly eight exact pairs: the model of that one sample.
    Matrix3d rotation;
    Vector3d translation;
    EXPECT_TRUE(Estimator::relativePoseGv(makePairs(R, t, 8, 0, 0, 5), rotation, translation));
    EXPECT_LT(poseAngleBetween(rotation, R), 1e-6);
}

TEST(RelativePose, DegenerateSamplesNeverEndTheConsensus)
{
    // Some samples make the five-point solver's root search throw (here
    // bearings that vanish; in tracked frames, rare near-degenerate ones).
    // The consensus skips such samples and still answers from the rest.
    int answered = 0;
    for (unsigned seed = 0; seed < 300; ++seed) {
        Pairs pairs = makePairs(Matrix3d::Identity(), Vector3d::Zero(), 24, 0, 0, seed);
        for (size_t i = 1; i < pairs.size(); i += 3)
            pairs[i].second = Vector3d(0, 0, 1e-300);
        Matrix3d rotation;
        Vector3d translation;
        ASSERT_NO_THROW({
            if (Estimator::relativePoseGv(pairs, rotation, translation))
                ++answered;
        }) << "seed "
           << seed;
        EXPECT_TRUE(rotation.allFinite()) << "seed " << seed;
    }
    EXPECT_GT(answered, 0);
}
