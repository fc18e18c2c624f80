/*
 * Checks the IMU pre-integration from three sides: closed-form results, numeric derivatives of a
 * single mid-point step, and a replay of its logged samples under new biases. The derivative tests
 * push a perturbed StepInput through run() and turn the outputs into a 15-vector with
 * difference(). That vector is ordered position, rotation, velocity, accelerometer bias, gyroscope
 * bias in blocks of three, and the Jacobians' rows and state columns are indexed the same way. The
 * replay tests feed a synthetic second of motion through fedWith(), so both sides of a comparison
 * see identical samples.
 */
#include "ve_cv_core/vio/estimator/integration_base.h"
#include "ve_cv_core/vio/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace velmor;
using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;

namespace {

// The state of one mid-point step, perturbed along one error-state or noise
// direction.
struct StepInput {
    double dt = 1e-3; // a 1 kHz step: the first-order blocks are good to |w|·dt
    // The two ends differ and no axis is zero, so cross-product terms do not vanish and swapping
    // the old and new sample would show in the derivatives.
    Vector3d acc0 { 0.3, -9.7, 0.8 }, gyr0 { 0.4, -0.9, 0.6 };
    Vector3d acc1 { 0.5, -9.6, 0.6 }, gyr1 { 0.5, -0.7, 0.8 };
    Vector3d pos { 0.1, 0.2, -0.3 }, vel { 1.0, -0.5, 0.25 };
    Quaterniond rot = Quaterniond(Eigen::AngleAxisd(0.7, Vector3d(1, 2, 3).normalized()));
    Vector3d ba { 0.05, -0.02, 0.03 }, bg { 0.01, 0.02, -0.015 };
};

using Vector15 = Eigen::Matrix<double, 15, 1>;

// Outputs of one step of the given input.
struct StepOutput {
    Vector3d p, v, ba, bg;
    Quaterniond q;
};

// The state comes from the input, not from what ib has accumulated, so one object can serve many
// perturbed runs. The final false leaves out the Jacobian and covariance update that steppedOnce()
// asks for.
StepOutput run(IntegrationBase& ib, const StepInput& in)
{
    StepOutput o;
    ib.midpointStep(in.dt, in.acc0, in.gyr0, in.acc1, in.gyr1, in.pos, in.rot, in.vel, in.ba, in.bg, o.p, o.q, o.v,
        o.ba, o.bg, false);
    // difference() reads an angle from the vector part, which scales with the quaternion's length,
    // so a length other than one would pass for rotation.
    o.q.normalize();
    return o;
}

// Error state of b relative to a.
Vector15 difference(const StepOutput& a, const StepOutput& b)
{
    Vector15 d;
    d.segment<3>(0) = b.p - a.p;
    // For a small angle θ the vector part is sin(θ/2) along the axis, so doubling it gives about
    // θ. The inverse stands on the left, which expresses the error in a's own body frame.
    d.segment<3>(3) = 2 * (a.q.inverse() * b.q).vec();
    d.segment<3>(6) = b.v - a.v;
    d.segment<3>(9) = b.ba - a.ba;
    d.segment<3>(12) = b.bg - a.bg;
    return d;
}

// Compares a numeric and an analytic 15×n matrix 3×3 block by 3×3 block, each
// within a fraction of its own size, so that the small position blocks are
// checked as closely as the large ones.
template <typename A, typename B> void expectBlocksClose(const A& numeric, const B& analytic, const char* what)
{
    for (int r = 0; r < numeric.rows(); r += 3) {
        for (int c = 0; c < numeric.cols(); c += 3) {
            const Matrix3d n = Matrix3d(numeric.template block<3, 3>(r, c));
            const Matrix3d a = Matrix3d(analytic.template block<3, 3>(r, c));
            // The relative term lets a block of norm 1e-3 be off by about 2e-6. The absolute term
            // matters for blocks that are analytically zero, where the numeric side still holds
            // rounding noise.
            EXPECT_LE((n - a).norm(), 2e-3 * a.norm() + 1e-12) << what << " block (" << r << ", " << c << ")\nnumeric\n"
                                                               << n << "\nanalytic\n"
                                                               << a;
        }
    }
}

// A pre-integration after one mid-point step of the input that updates the
// Jacobian and covariance from their start values.
IntegrationBase steppedOnce(const StepInput& in)
{
    // The step's outputs are dropped; callers want the matrices it leaves in ib.
    IntegrationBase ib(in.acc0, in.gyr0, in.ba, in.bg);
    StepOutput o;
    ib.midpointStep(in.dt, in.acc0, in.gyr0, in.acc1, in.gyr1, in.pos, in.rot, in.vel, in.ba, in.bg, o.p, o.q, o.v,
        o.ba, o.bg, true);
    return ib;
}

// Sample 0 only seeds the constructor and dts[0] is never read, so n entries make n − 1 intervals.
// The three vectors must be equally long and not empty.
IntegrationBase fedWith(const std::vector<double>& dts, const std::vector<Vector3d>& acc,
    const std::vector<Vector3d>& gyr, const Vector3d& ba, const Vector3d& bg)
{
    IntegrationBase ib(acc[0], gyr[0], ba, bg);
    for (size_t i = 1; i < dts.size(); ++i)
        ib.addSample(dts[i], acc[i], gyr[i]);
    return ib;
}

// A second of 1 kHz samples of a varying motion.
void motionSamples(std::vector<double>& dts, std::vector<Vector3d>& acc, std::vector<Vector3d>& gyr)
{
    // 1001 samples enclose 1000 intervals, hence one second once fedWith() has used the first as
    // the start.
    for (int i = 0; i <= 1000; ++i) {
        const double t = i * 1e-3;
        dts.push_back(1e-3);
        gyr.emplace_back(0.6 * std::sin(7 * t), 0.8 + 0.2 * std::cos(3 * t), -0.4 * std::sin(11 * t));
        acc.emplace_back(0.5 * std::cos(5 * t), -9.81 + 0.3 * std::sin(2 * t), 0.2 * t);
    }
}

} // namespace

TEST(IntegrationBase, FreshPreintegrationIsTheIdentity)
{
    IntegrationBase ib(Vector3d(0, -9.8, 0), Vector3d(0.1, 0, 0), Vector3d::Zero(), Vector3d::Zero());
    EXPECT_EQ(ib.total_dt, 0);
    EXPECT_TRUE(ib.delta_rot.coeffs().isApprox(Quaterniond::Identity().coeffs()));
    EXPECT_TRUE(ib.delta_pos.isZero());
    EXPECT_TRUE(ib.delta_vel.isZero());
    EXPECT_TRUE(ib.state_jacobian.isIdentity());
    EXPECT_TRUE(ib.delta_covariance.isZero());
    // Noise covariance: the six diagonal blocks of the squared noise densities.
    const double expected[6]
        = { ACC_N * ACC_N, GYR_N * GYR_N, ACC_N * ACC_N, GYR_N * GYR_N, ACC_W * ACC_W, GYR_W * GYR_W };
    for (int b = 0; b < 6; ++b)
        EXPECT_TRUE((ib.noise_covariance.block<3, 3>(3 * b, 3 * b)).isApprox(expected[b] * Matrix3d::Identity()));
    // The sum runs over all entries, so off-diagonal values that do not cancel would show. Each
    // density fills three diagonal entries per block; the measurement ones appear in two blocks,
    // giving 6, the walks in one, giving 3.
    EXPECT_DOUBLE_EQ(
        ib.noise_covariance.sum(), 6 * (ACC_N * ACC_N + GYR_N * GYR_N) + 3 * (ACC_W * ACC_W + GYR_W * GYR_W));
}

TEST(IntegrationBase, ZeroIntervalChangesNothingButTheLogs)
{
    IntegrationBase ib(Vector3d(0, -9.8, 0), Vector3d(0.1, 0.2, 0.3), Vector3d::Zero(), Vector3d::Zero());
    ib.addSample(0.01, Vector3d(0.1, -9.8, 0.2), Vector3d(0.2, 0.1, 0.3));
    // A copy taken after a real step, so the comparison is against a state that is no longer the
    // identity.
    const IntegrationBase before = ib;
    ib.addSample(0.0, Vector3d(3, 2, 1), Vector3d(1, 2, 3));
    // The empty interval is still logged, although its very different readings must not reach the
    // state.
    EXPECT_EQ(ib.dt_log.size(), 2u);
    EXPECT_TRUE(ib.delta_pos.isApprox(before.delta_pos));
    EXPECT_TRUE(ib.delta_vel.isApprox(before.delta_vel));
    EXPECT_TRUE(ib.delta_rot.coeffs().isApprox(before.delta_rot.coeffs()));
    EXPECT_TRUE(ib.state_jacobian.isApprox(before.state_jacobian));
    EXPECT_TRUE(ib.delta_covariance.isApprox(before.delta_covariance));
    EXPECT_EQ(ib.total_dt, before.total_dt);
}

TEST(IntegrationBase, ConstantRateGivesTheAnalyticRotation)
{
    const Vector3d rates[] = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, -0.5, 0 }, { 0.3, 0.7, -0.9 }, { 2.0, -1.5, 0.5 } };
    for (const Vector3d& w : rates) {
        IntegrationBase ib(Vector3d(0, -9.81, 0), w, Vector3d::Zero(), Vector3d::Zero());
        for (int i = 0; i < 1000; ++i)
            ib.addSample(1e-3, Vector3d(0, -9.81, 0), w);
        const double angle = w.norm();
        const Quaterniond truth
            = angle > 0 ? Quaterniond(Eigen::AngleAxisd(angle, w / angle)) : Quaterniond::Identity();
        EXPECT_NEAR(ib.total_dt, 1.0, 1e-12);
        // Each normalised small-angle step turns by 2·atan(θ/2) ≈ θ − θ³/12.
        const double theta = angle * 1e-3;
        // At 1 rad/s θ is 1e-3, so 1000 steps lose about 8.3e-8 rad and the bound is 8.75e-8. The
        // 1e-12 keeps the bound above zero for the zero rate.
        const double bound = 1000 * theta * theta * theta / 12 * 1.05 + 1e-12;
        EXPECT_LT(truth.angularDistance(ib.delta_rot), bound) << w.transpose();
        EXPECT_NEAR(ib.delta_rot.norm(), 1.0, 1e-12);
    }
}

TEST(IntegrationBase, TransitionMatchesNumericDerivatives)
{
    const StepInput base;
    IntegrationBase ib = steppedOnce(base);
    const Eigen::Matrix<double, 15, 15> F = ib.step_transition;
    // The Jacobian starts as the identity, so after one step the accumulated product is the
    // transition itself.
    EXPECT_TRUE(ib.state_jacobian.isApprox(F));

    const double eps = 1e-4;
    Eigen::Matrix<double, 15, 15> numeric;
    // j / 3 picks the state block and j % 3 the axis: j = 7 perturbs the velocity along y.
    for (int j = 0; j < 15; ++j) {
        StepInput plus = base, minus = base;
        const int axis = j % 3;
        const Vector3d e = Vector3d::Unit(axis) * eps;
        switch (j / 3) {
        case 0:
            plus.pos += e;
            minus.pos -= e;
            break;
        case 1:
            // The perturbation is multiplied on the right, the side on which difference() measures
            // it. On the left it would be a world-frame error and the rotation columns would not
            // match F.
            plus.rot = base.rot * Quaterniond(Eigen::AngleAxisd(eps, Vector3d::Unit(axis)));
            minus.rot = base.rot * Quaterniond(Eigen::AngleAxisd(-eps, Vector3d::Unit(axis)));
            break;
        case 2:
            plus.vel += e;
            minus.vel -= e;
            break;
        case 3:
            plus.ba += e;
            minus.ba -= e;
            break;
        default:
            plus.bg += e;
            minus.bg -= e;
        }
        const StepOutput nominal = run(ib, base);
        // Central differences cancel the even-order error terms. Both outputs are first expressed
        // relative to the nominal one because quaternions cannot simply be subtracted.
        numeric.col(j) = (difference(nominal, run(ib, plus)) - difference(nominal, run(ib, minus))) / (2 * eps);
    }
    expectBlocksClose(numeric, F, "F");
}

TEST(IntegrationBase, NoiseJacobianMatchesNumericDerivatives)
{
    const StepInput base;
    IntegrationBase ib = steppedOnce(base);
    const Eigen::Matrix<double, 15, 18> V = ib.step_noise_jacobian;
    // One step from a zero covariance holds only the step's noise.
    EXPECT_TRUE(ib.delta_covariance.isApprox(V * ib.noise_covariance * V.transpose()));

    // Measurement noise (columns 0–11) enters through the four samples.
    const double eps = 1e-4;
    Eigen::Matrix<double, 15, 12> numeric;
    for (int j = 0; j < 12; ++j) {
        StepInput plus = base, minus = base;
        const Vector3d e = Vector3d::Unit(j % 3) * eps;
        // Row 0 raises a sample and row 1 lowers it. The order of the four follows V's column
        // blocks, so j = 7 is acc1 along y.
        Vector3d* fields[2][4] = { { &plus.acc0, &plus.gyr0, &plus.acc1, &plus.gyr1 },
            { &minus.acc0, &minus.gyr0, &minus.acc1, &minus.gyr1 } };
        *fields[0][j / 3] += e;
        *fields[1][j / 3] -= e;
        const StepOutput nominal = run(ib, base);
        numeric.col(j) = (difference(nominal, run(ib, plus)) - difference(nominal, run(ib, minus))) / (2 * eps);
    }
    // This also pins the signs: the noise covariance is block diagonal, so a column block of V
    // with its sign flipped would leave the covariance unchanged.
    expectBlocksClose(numeric, V.leftCols<12>().eval(), "V");

    // Bias random walks (columns 12–17) move only the biases, by dt.
    Eigen::Matrix<double, 15, 6> walk = Eigen::Matrix<double, 15, 6>::Zero();
    // Rows 9 and 12 are the two biases in the error state; columns 0 and 3 here are V's columns 12
    // and 15.
    walk.block<3, 3>(9, 0) = Matrix3d::Identity() * base.dt;
    walk.block<3, 3>(12, 3) = Matrix3d::Identity() * base.dt;
    EXPECT_TRUE((V.rightCols<6>() - walk).isZero(1e-15));
}

TEST(IntegrationBase, BiasJacobianPredictsReintegration)
{
    std::vector<double> dts;
    std::vector<Vector3d> acc, gyr;
    motionSamples(dts, acc, gyr);
    const Vector3d ba(0.02, -0.01, 0.03), bg(0.01, -0.02, 0.005);
    IntegrationBase ib = fedWith(dts, acc, gyr, ba, bg);
    const Eigen::Matrix<double, 15, 15> J = ib.state_jacobian;

    // Rotation, velocity and position deltas after a small gyroscope or
    // accelerometer bias change against the Jacobian's bias columns.
    const double eps = 1e-5;
    for (int j = 0; j < 6; ++j) {
        Vector3d dba = Vector3d::Zero(), dbg = Vector3d::Zero();
        (j < 3 ? dba : dbg)(j % 3) = eps;
        // Each direction starts from a copy, so ib stays the common reference and the changes do
        // not add up.
        IntegrationBase moved = ib;
        moved.reintegrate(ba + dba, bg + dbg);
        Vector15 numeric;
        numeric.segment<3>(0) = (moved.delta_pos - ib.delta_pos) / eps;
        numeric.segment<3>(3) = 2 * (ib.delta_rot.inverse() * moved.delta_rot).vec() / eps;
        numeric.segment<3>(6) = (moved.delta_vel - ib.delta_vel) / eps;
        // Columns 9 to 14 belong to the biases, so j = 4 reads column 13, the gyroscope's y axis.
        // This is an Eigen view into J, not a copy. Only nine rows are compared, as the bias
        // entries of numeric are never filled.
        const auto column = J.col(9 + j).head<9>();
        EXPECT_LE((numeric.head<9>() - column).norm(), 1e-2 * column.norm())
            << "bias " << j << "\nnumeric " << numeric.head<9>().transpose() << "\nanalytic " << column.transpose();
    }
}

TEST(IntegrationBase, ReintegrationEqualsAFreshIntegration)
{
    std::vector<double> dts;
    std::vector<Vector3d> acc, gyr;
    motionSamples(dts, acc, gyr);
    IntegrationBase ib = fedWith(dts, acc, gyr, Vector3d::Zero(), Vector3d::Zero());
    const std::pair<Vector3d, Vector3d> biases[] = { { Vector3d::Zero(), Vector3d(0.02, -0.015, 0.01) },
        { Vector3d(0.1, 0.2, -0.1), Vector3d::Zero() }, { Vector3d(-0.3, 0, 0.3), Vector3d(-0.05, 0.05, 0.02) } };
    for (const auto& b : biases) {
        // The same object goes through all the biases in turn, so anything left over from the
        // previous pass would show against the fresh one.
        ib.reintegrate(b.first, b.second);
        const IntegrationBase fresh = fedWith(dts, acc, gyr, b.first, b.second);
        // The replay must not append to the log it reads; the size stays at 1000 after every pass.
        EXPECT_EQ(ib.dt_log.size(), dts.size() - 1);
        // Equality is exact here and below: both paths must do the same arithmetic in the same
        // order, and a mere reordering in one of them can fail the test.
        EXPECT_EQ(ib.delta_pos, fresh.delta_pos);
        EXPECT_EQ(ib.delta_vel, fresh.delta_vel);
        EXPECT_EQ(ib.delta_rot.coeffs(), fresh.delta_rot.coeffs());
        EXPECT_EQ(ib.state_jacobian, fresh.state_jacobian);
        EXPECT_EQ(ib.delta_covariance, fresh.delta_covariance);
        EXPECT_EQ(ib.total_dt, fresh.total_dt);
        EXPECT_EQ(ib.lin_bias_gyr, b.second);
        EXPECT_EQ(ib.lin_bias_acc, b.first);
    }
    // With empty logs it only resets.
    IntegrationBase empty(acc[0], gyr[0], Vector3d::Zero(), Vector3d::Zero());
    empty.reintegrate(Vector3d(1, 1, 1), Vector3d(0.1, 0.1, 0.1));
    EXPECT_EQ(empty.total_dt, 0);
    EXPECT_TRUE(empty.state_jacobian.isIdentity());
    // The new biases are stored even though there is no sample to replay.
    EXPECT_EQ(empty.lin_bias_gyr, Vector3d(0.1, 0.1, 0.1));
}
