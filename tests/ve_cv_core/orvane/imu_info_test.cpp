/*
 * Checks the defaults of ImuInfo, what a copy owns and what it shares, and its passage through a
 * QVariant. The copy and variant tests build a filled record with processedRecord and compare two
 * records with expectSameSeries, while the first test looks at a default-built one. Changing a
 * series of the copy, directly or through write(), must leave the source as it was. The lens
 * projectors are the exception: both records point to the same objects.
 */
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/projector.h"

#include <QVariant>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// The values mainly have to differ from those of a new record, which has camera type 0, empty
// series and an identity gravity rotation. A compared member that a copy dropped would then show
// up as a mismatch.
ImuInfo processedRecord()
{
    ImuInfo info;
    info.camera_type = 7;
    info.frame_times = { 0.0, 1.0 / 30, 2.0 / 30 };
    info.frame_exposures = { 0.001, 0.002, 0.003 };
    info.frame_theta = Eigen::MatrixXd::Constant(5, 3, 0.25);
    info.imu_orientations.assign(5, Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY())));
    info.stab_rotations.assign(3, Eigen::Quaterniond(Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitX())));
    info.anti_shake_rotations = info.stab_rotations;
    RsLensMesh mesh;
    mesh.camera_vertices = { 1, 2, 3, 4, 5 };
    mesh.indices = { 0, 1, 2 };
    mesh.valid = { true };
    info.rs_meshes = { mesh, mesh };
    info.rs_rotations.assign(2, Eigen::Matrix3f::Identity());
    info.lens_projectors = { ProjectorFactory::makeProjector(ObservationParameter_ObservationType_EQUIRECTANGULAR),
        ProjectorFactory::makeProjector(ObservationParameter_ObservationType_EQUIRECTANGULAR) };
    info.rs_search_index = 17;
    info.lens_flip_flags = { false, false };
    info.gravity_rotation = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    return info;
}

// Compares the IMU orientations by value, but the stabilised and row rotations by count only, and
// the meshes by the vertices of the second one, so both records need at least two meshes. A failed
// ASSERT leaves only this helper; the calling test goes on.
void expectSameSeries(const ImuInfo& a, const ImuInfo& b)
{
    EXPECT_EQ(a.camera_type, b.camera_type);
    EXPECT_EQ(a.frame_times, b.frame_times);
    EXPECT_EQ(a.frame_exposures, b.frame_exposures);
    EXPECT_TRUE(a.frame_theta->isApprox(*b.frame_theta));
    ASSERT_EQ(a.imu_orientations.size(), b.imu_orientations.size());
    for (size_t i = 0; i < a.imu_orientations.size(); ++i) {
        // Comparing coefficients is stricter than comparing rotations: q and -q turn a vector
        // alike but would fail here.
        EXPECT_TRUE(a.imu_orientations[i].coeffs().isApprox(b.imu_orientations[i].coeffs()));
    }
    ASSERT_EQ(a.stab_rotations.size(), b.stab_rotations.size());
    ASSERT_EQ(a.rs_meshes.size(), b.rs_meshes.size());
    EXPECT_EQ(a.rs_meshes[1].camera_vertices, b.rs_meshes[1].camera_vertices);
    EXPECT_EQ(a.rs_rotations.size(), b.rs_rotations.size());
    EXPECT_EQ(a.rs_search_index, b.rs_search_index);
    EXPECT_TRUE(a.gravity_rotation.isApprox(b.gravity_rotation));
    ASSERT_EQ(a.lens_projectors.size(), b.lens_projectors.size());
    for (size_t i = 0; i < a.lens_projectors.size(); ++i) {
        EXPECT_EQ(a.lens_projectors[i].get(), b.lens_projectors[i].get()) << "projectors are shared";
    }
}

} // namespace

TEST(ImuInfo, NewRecordIsEmptyWithItsConstants)
{
    const ImuInfo info;
    EXPECT_EQ(info.camera_type, 0);
    EXPECT_TRUE(info.frame_times.empty());
    EXPECT_TRUE(info.frame_exposures.empty());
    EXPECT_TRUE(info.frame_exposure_values.empty());
    EXPECT_EQ(info.frame_theta.rows(), 0);
    EXPECT_EQ(info.frame_theta.cols(), 0);
    EXPECT_TRUE(info.imu_orientations.empty());
    EXPECT_TRUE(info.stab_rotations.empty());
    EXPECT_TRUE(info.anti_shake_rotations.empty());
    EXPECT_TRUE(info.gravity_rotations.empty());
    EXPECT_TRUE(info.anti_shake_nog_rotations.empty());
    EXPECT_TRUE(info.stab_rotations_debiased.empty());
    EXPECT_TRUE(info.anti_shake_rotations_debiased.empty());
    EXPECT_TRUE(info.anti_shake_nog_rotations_debiased.empty());
    EXPECT_EQ(info.rs_rows, 80);
    EXPECT_TRUE(info.rs_meshes.empty());
    EXPECT_TRUE(info.rs_rotations.empty());
    EXPECT_TRUE(info.lens_projectors.empty());
    EXPECT_EQ(info.rs_search_index, 0);
    EXPECT_TRUE(info.lens_flip_flags.empty());
    EXPECT_TRUE(info.gravity_rotation.isIdentity());
}

TEST(ImuInfo, CopyHasEqualSeriesSharesProjectorsAndOwnsItsContainers)
{
    const ImuInfo source = processedRecord();
    ImuInfo copy = source;
    expectSameSeries(source, copy);

    copy.frame_times.push_back(9.0);
    // Changes an element deep inside the copy. If the mesh list were still shared at this point,
    // the source's first vertex value would turn from 1 to -1.
    copy.rs_meshes.write()[0].camera_vertices[0] = -1.0f;
    copy.stab_rotations.write()[0] = Eigen::Quaterniond::Identity();
    EXPECT_EQ(source.frame_times.size(), 3u);
    EXPECT_EQ(source.rs_meshes[0].camera_vertices[0], 1.0f);
    EXPECT_FALSE(source.stab_rotations[0].coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
}

TEST(ImuInfo, TravelsInAVariantUnderItsName)
{
    registerImuInfoMetaTypes();
    // QMetaType::type looks the id up by its text name, so the two ids agree only if the type was
    // registered under exactly this spelling, namespace included.
    EXPECT_EQ(QMetaType::type("velmor::ImuInfo"), qMetaTypeId<ImuInfo>());
    EXPECT_EQ(QMetaType::type("velmor::RsLensMesh"), qMetaTypeId<RsLensMesh>());
    const ImuInfo source = processedRecord();
    const QVariant v = QVariant::fromValue(source);
    ASSERT_TRUE(v.canConvert<ImuInfo>());
    expectSameSeries(source, v.value<ImuInfo>());
}
