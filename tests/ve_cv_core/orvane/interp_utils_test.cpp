/*
 * Checks interpolation, resampling, nearest-index, spacing, quaternion and rotation helpers
 * against small results that can be worked out by hand. The hinted calls take an index by
 * reference and write back the lower end of the segment they used, so a caller can pass it to the
 * next query. Those calls hold the end values outside the time range, whereas the resampling
 * overload, which takes a vector of queries, continues the line beyond both ends. Empty and
 * too-short inputs have fixed results that are checked too.
 */
#include "ve_cv_core/orvane/interp_utils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmor;

namespace {
// The values are ten times the times, so inside the range the expected result is simply 10 * q.
const std::vector<double> kTimes { 0.0, 1.0, 2.0 };
const std::vector<double> kValues { 0.0, 10.0, 20.0 };
} // namespace

TEST(InterpHinted, BracketsQueriesAndKeepsTheHint)
{
    // hintOut is the lower index of the segment used. A query on a sample stays in the segment it
    // reaches first: 1.0 from hint 0 ends in segment 0 with weight 1, and 2.0 ends in segment 1,
    // the last one that has an upper neighbour.
    struct Case {
        double q;
        int hintIn;
        double expected;
        int hintOut;
    };
    const Case cases[] = {
        { 0.5, 0, 5.0, 0 }, { 1.5, 0, 15.0, 1 }, { 1.5, 2, 15.0, 1 }, // walk down from a hint above
        { -1.0, 1, 0.0, 1 }, { 3.0, 1, 20.0, 1 }, // outside: end values, hint unchanged
        { 1.0, 0, 10.0, 0 }, { 2.0, 0, 20.0, 1 }, // on a sample
        { 0.25, -3, 2.5, 0 }, { 1.75, 3, 17.5, 1 }, { 1.75, 99, 17.5, 1 }, // hints outside start in the middle
    };
    for (const Case& c : cases) {
        // A fresh copy per row, because the call overwrites the hint and a shared one would make
        // rows depend on their order.
        int hint = c.hintIn;
        EXPECT_DOUBLE_EQ(interp1(kTimes, kValues, c.q, hint), c.expected) << "q=" << c.q << " hint=" << c.hintIn;
        EXPECT_EQ(hint, c.hintOut) << "q=" << c.q << " hint=" << c.hintIn;
    }
}

TEST(InterpHinted, AscendingPassOverALongSeriesMatchesTheLine)
{
    std::vector<double> t, v;
    for (int i = 0; i < 1000; ++i) {
        t.push_back(i * 0.001);
        v.push_back(3.0 * i * 0.001 - 1.0);
    }
    int hint = 0;
    // The step of 0.7 ms is shorter than the 1 ms spacing, so the hint moves by at most one
    // segment per query. Stopping before 0.999, the last sample time, keeps t[hint + 1] inside the
    // list.
    for (double q = 0.0; q < 0.999; q += 0.0007) {
        EXPECT_NEAR(interp1(t, v, q, hint), 3.0 * q - 1.0, 1e-12);
        EXPECT_LE(t[hint], q + 1e-15);
        EXPECT_GE(t[hint + 1], q - 1e-15);
    }
}

TEST(InterpHinted, NearlyEqualTimesGiveTheLowerValueAndEmptyIsSafe)
{
    int hint = 0;
    // Halfway between the two times a plain interpolation would give 6. A gap of 1e-7 counts as no
    // gap, which avoids dividing by a tiny difference, and the lower value 4 comes back.
    EXPECT_DOUBLE_EQ(interp1({ 1.0, 1.0 + 1e-7 }, { 4.0, 8.0 }, 1.00000005, hint), 4.0);
    hint = 5;
    EXPECT_DOUBLE_EQ(interp1({}, {}, 1.0, hint), 0.0);
    // A value vector shorter than its times is read only where it has values.
    hint = 0;
    // The query lies in segment 1, whose upper value at index 2 does not exist, so the lower value
    // 10 is returned unblended.
    EXPECT_DOUBLE_EQ(interp1({ 0.0, 1.0, 2.0 }, { 0.0, 10.0 }, 1.5, hint), 10.0);
}

TEST(InterpHinted, TableAndVectorForms)
{
    Eigen::MatrixXd table(3, 4);
    // One row per sample time. The 99s fill a fourth column that must not reach the
    // three-component result.
    table << 0, 1, 2, 99, 10, 11, 12, 99, 20, 21, 22, 99;
    int hint = 0;
    EXPECT_TRUE(interpT1(kTimes, table, 1.5, hint).isApprox(Eigen::Vector3d(15, 16, 17)));
    EXPECT_EQ(hint, 1);
    EXPECT_TRUE(interpT1(kTimes, table, 0.5).isApprox(Eigen::Vector3d(5, 6, 7)));
    EXPECT_TRUE(interpT1(kTimes, table, -5.0).isApprox(Eigen::Vector3d(0, 1, 2)));

    std::vector<Eigen::Vector3d> v3 { { 0, 0, 0 }, { 2, 4, 6 }, { 4, 8, 12 } };
    hint = 0;
    EXPECT_TRUE(interpVec3(kTimes, v3, 0.25, hint).isApprox(Eigen::Vector3d(0.5, 1, 1.5)));
    std::vector<Eigen::Vector4d> v4 { { 0, 0, 0, 0 }, { 1, 1, 1, 1 }, { 2, 2, 2, 2 } };
    hint = 1;
    EXPECT_TRUE(interpVec4(kTimes, v4, 2.5, hint).isApprox(Eigen::Vector4d(2, 2, 2, 2)));
}

TEST(InterpResampling, NearestSampleLineAndExtrapolation)
{
    const std::vector<double> x { 0, 1, 3 }, y { 0, 1, 5 };
    struct Case {
        double q, expected;
    };
    // The line starts at the nearest sample and uses the slope of the segment after it, so this is
    // not ordinary interpolation. For 0.6 the nearest x is 1, the next slope is (5 - 1) / (3 - 1)
    // = 2, and 1 + (0.6 - 1) * 2 = 0.2. At the last sample the final slope is used: 5 + (4 - 3) *
    // 2 = 7.
    const Case cases[] = { { 1.2, 1.4 }, { 0.6, 0.2 }, { 4.0, 7.0 }, { -1.0, -1.0 }, { 3.0, 5.0 }, { 0.0, 0.0 } };
    for (const Case& c : cases) {
        const std::vector<double> r = interp1(x, y, std::vector<double> { c.q });
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NEAR(r[0], c.expected, 1e-12) << "q=" << c.q;
    }
    EXPECT_TRUE(interp1({}, y, { 1.0 }).empty());
    EXPECT_TRUE(interp1(x, {}, { 1.0 }).empty());
    EXPECT_TRUE(interp1(x, y, {}).empty());
}

TEST(InterpResampling, SpreadsStampTimesOverSampleIndices)
{
    // Stamps on every fourth sample, 4 ms apart: the samples between get 1 ms steps,
    // including those before the first stamp and after the last.
    const std::vector<double> idx { 3, 7, 11 }, times { 10.004, 10.008, 10.012 };
    std::vector<double> q;
    for (int i = 0; i < 14; ++i) {
        q.push_back(i);
    }
    const std::vector<double> r = interp1(idx, times, q);
    ASSERT_EQ(r.size(), q.size());
    for (int i = 0; i < 14; ++i) {
        EXPECT_NEAR(r[i], 10.001 + 0.001 * i, 1e-9) << i;
    }
    // A single stamp gives every sample its time.
    const std::vector<double> one = interp1({ 2.0 }, { 5.0 }, { 0.0, 1.0, 2.0 });
    EXPECT_EQ(one, (std::vector<double> { 5.0, 5.0, 5.0 }));
}

TEST(NearestNeighbour, WalksWhileCloserAndKeepsTheEarlierOnTies)
{
    const std::vector<double> x { 0, 1, 2, 3 };
    EXPECT_EQ(findNearestNeighbourIndex(2.6, x, 0), 3);
    // Index 3 is exactly as far away as index 2, and a step needs a strictly smaller distance, so
    // the walk up from 0 stops at 2.
    EXPECT_EQ(findNearestNeighbourIndex(2.5, x, 0), 2);
    EXPECT_EQ(findNearestNeighbourIndex(0.2, x, 3), 0);
    EXPECT_EQ(findNearestNeighbourIndex(9.0, x, -4), 3);
    EXPECT_EQ(findNearestNeighbourIndex(1.000001, x, 1), 1);
    // With no samples the result is -1, which must be checked before it is used as an index.
    EXPECT_EQ(findNearestNeighbourIndex(1.0, {}, 0), -1);
}

TEST(LineSpaceAndDiff, Counts)
{
    EXPECT_EQ(line_space(0, 1, 5), (std::vector<double> { 0, 0.25, 0.5, 0.75, 1 }));
    EXPECT_EQ(line_space(2, 9, 1), (std::vector<double> { 2 }));
    EXPECT_TRUE(line_space(2, 9, 0).empty());
    // The count is a floating-point number. Exactly 1 gives the start value, but a fraction below
    // 1 or a NaN gives one point at the end value.
    EXPECT_EQ(line_space(2, 9, 0.5), (std::vector<double> { 9 }));
    EXPECT_EQ(line_space(2, 9, std::nan("")), (std::vector<double> { 9 }));
    const std::vector<double> rows = line_space(-0.5, 0.5, 80);
    ASSERT_EQ(rows.size(), 80u);
    EXPECT_DOUBLE_EQ(rows.front(), -0.5);
    EXPECT_DOUBLE_EQ(rows.back(), 0.5);
    // Both ends are included, so 80 points have 79 gaps.
    EXPECT_NEAR(rows[40] - rows[39], 1.0 / 79.0, 1e-15);

    EXPECT_EQ(diff_sub({ 1, 4, 9 }), (std::vector<double> { 3, 5 }));
    EXPECT_TRUE(diff_sub({ 1 }).empty());
    EXPECT_TRUE(diff_sub({}).empty());
}

TEST(InterpQuaternion, SlerpSignAndEnds)
{
    const std::vector<double> t { 0.0, 1.0 };
    const Eigen::Quaterniond a = Eigen::Quaterniond::Identity();
    const Eigen::Quaterniond b(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
    int hint = 0;
    Eigen::Quaterniond mid = interpQuternion(t, { a, b }, 0.5, hint);
    EXPECT_TRUE(mid.isApprox(Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 4, Eigen::Vector3d::UnitZ())), 1e-12));
    // The shorter way round: the negated second orientation gives the same rotation.
    Eigen::Quaterniond bNeg;
    bNeg.coeffs() = -b.coeffs();
    hint = 0;
    Eigen::Quaterniond mid2 = interpQuternion(t, { a, bNeg }, 0.5, hint);
    // Compares coefficients, not just rotations: the result must also keep the sign of the first
    // orientation.
    EXPECT_TRUE(mid2.coeffs().isApprox(mid.coeffs(), 1e-12));

    Eigen::Quaterniond negA;
    negA.coeffs() = -a.coeffs();
    for (double f : { 0.0, 0.3, 1.0 }) {
        hint = 0;
        EXPECT_TRUE(interpQuternion(t, { b, b }, f, hint).coeffs().isApprox(b.coeffs()));
        hint = 0;
        // a and its negation are the same rotation, so a is expected at every fraction, even at
        // 1.0 where the second entry has the opposite sign.
        EXPECT_TRUE(interpQuternion(t, { a, negA }, f, hint).coeffs().isApprox(a.coeffs())) << f;
    }
    hint = -1;
    // A negative hint gives the first orientation without blending, although 0.9 is much nearer to
    // the second.
    EXPECT_TRUE(interpQuternion(t, { b, a }, 0.9, hint).coeffs().isApprox(b.coeffs()));
    hint = 7; // beyond a list that has since been shortened
    EXPECT_TRUE(interpQuternion(t, { a, b }, 2.0, hint).coeffs().isApprox(b.coeffs()));
    hint = 0;
    EXPECT_TRUE(interpQuternion({}, {}, 0.0, hint).coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
}

TEST(Rotations, So3ExpMatchesAngleAxis)
{
    Eigen::Matrix3d R;
    sO3FromMu(Eigen::Vector3d::Zero(), R);
    EXPECT_TRUE(R.isApprox(Eigen::Matrix3d::Identity()));
    // The vector's direction is the axis and its length the angle. The third and fourth cases,
    // about 3.7e-5 and 6.4e-4 long, cover tiny angles, where dividing by the angle loses accuracy.
    const Eigen::Vector3d cases[]
        = { { 0, 0, M_PI / 2 }, { 0.3, -0.2, 0.9 }, { 1e-5, 2e-5, -3e-5 }, { 4e-4, 0, 5e-4 }, { -2.5, 1.0, 0.2 } };
    for (const Eigen::Vector3d& w : cases) {
        sO3FromMu(w, R);
        const Eigen::Matrix3d expected = Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix();
        EXPECT_TRUE(R.isApprox(expected, 1e-9)) << w.transpose() << "\n" << R << "\n" << expected;
    }
    sO3FromMu(Eigen::Vector3d(0, 0, M_PI / 2), R);
    // Fixes the direction of rotation: a transposed matrix would send X to -Y.
    EXPECT_TRUE((R * Eigen::Vector3d::UnitX()).isApprox(Eigen::Vector3d::UnitY(), 1e-12));
    // Explicit coefficients: A = 0, B = 0 is the identity whatever the vector.
    rodriguesSo3Exp(Eigen::Vector3d(1, 2, 3), 0.0, 0.0, R);
    EXPECT_TRUE(R.isApprox(Eigen::Matrix3d::Identity()));
}
