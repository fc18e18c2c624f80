/*
 * Checks CameraFactory against numbers worked out by hand: conversions between cameras or rigs and
 * their messages, resizing and cropping, the geometry of a rig, and the step from lens angle to
 * pixel radius. Inputs come from lens1080(), from rigs built out of it, or from messages filled
 * field by field; results are read from the changed object or the return value. Each test builds
 * its own inputs and shares no fixture object with the others. Values that pass through unchanged
 * are compared exactly, while rotations and trigonometry get a tolerance.
 */
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/projector.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

namespace velmor {
namespace {

using opencv::Camera;
using opencv::Rig;

// The distortion terms are powers of two and the other values are whole numbers, so none of them
// changes in single precision. That is what lets a camera sent through a message be compared with
// == afterwards; a term such as 0.1 could need a tolerance.
Camera lens1080()
{
    Camera c;
    c.width = 1920;
    c.height = 1080;
    c.set_KD(cv::Matx33d(1000, 0, 960, 0, 1000, 540, 0, 0, 1),
        cv::Vec4d(0.125, 0.0078125, 0.0009765625, 0.00006103515625), cv::Vec4d(-0.125, 0, 0, 0));
    c.set_RT(cv::Matx33d::eye(), cv::Vec3d(0, 0, 0));
    c.fov = 200;
    return c;
}

TEST(CameraFactory, MessageConversions)
{
    CameraParameter msg;
    msg.set_width(1920);
    msg.set_height(1080);
    msg.set_focal(1000);
    // The lists are filled only in part, and each value left out gets its own default: cy becomes
    // half the height, 1080 / 2 = 540, the third translation component 0, and the absent rotation
    // the identity.
    msg.add_principal(900);
    msg.add_translation(1);
    msg.add_translation(2);
    Camera c;
    CameraFactory::cvtProto2CameraOpenCV(msg, c);
    EXPECT_EQ(c.fov, 220); // no field of view in the message
    EXPECT_EQ(c.fx, 1000);
    EXPECT_EQ(c.fy, 1000);
    EXPECT_EQ(c.cx, 900);
    EXPECT_EQ(c.cy, 540);
    EXPECT_EQ(c.K(2, 2), 1);
    EXPECT_EQ(c.R, cv::Matx33d::eye());
    EXPECT_EQ(c.T, cv::Vec3d(1, 2, 0));
    // c still holds the first result, so this pass also has to overwrite it. alpha is the ratio of
    // fy to fx, giving 1.5 * 1000 = 1500, and a negative field of view counts as absent.
    msg.set_alpha(1.5f);
    msg.set_fov(-3);
    CameraFactory::cvtProto2CameraOpenCV(msg, c);
    EXPECT_EQ(c.fy, 1500);
    EXPECT_EQ(c.fov, 220);

    CameraParameter out;
    CameraFactory::cvtCameraOpenCV2Proto(lens1080(), out);
    // The second call writes into a message that is already full. The lists must be replaced, not
    // extended: appending would leave 4 principal entries and 18 rotation entries.
    CameraFactory::cvtCameraOpenCV2Proto(lens1080(), out);
    EXPECT_EQ(out.principal_size(), 2);
    EXPECT_EQ(out.distortion_size(), 4);
    EXPECT_EQ(out.inverse_distortion_size(), 4);
    EXPECT_EQ(out.rotation_size(), 9);
    EXPECT_EQ(out.translation_size(), 3);
    EXPECT_EQ(out.alpha(), 1);
    Camera back;
    CameraFactory::cvtProto2CameraOpenCV(out, back);
    EXPECT_TRUE(back == lens1080());

    // Only a positive distance is stored as given, here 2.5; both 0 and -5 become -1.
    for (float nd : { 0.f, -5.f, 2.5f }) {
        const ObservationParameter o = CameraFactory::makeObservation(out, nd);
        EXPECT_EQ(o.observation_type(), ObservationParameter::CAMERA);
        EXPECT_EQ(o.camera_parameter().norm_distance(), nd > 0 ? nd : -1.f);
        EXPECT_EQ(o.camera_parameter().focal(), out.focal());
    }
}

TEST(CameraFactory, RigConversionsKeepTheRigRotation)
{
    Rig rig;
    rig.cams = { lens1080(), lens1080() };
    rig.num_cams = 2;
    rig.info = "pair";
    // Three different angles with one negative, so that a swapped axis or a lost sign shows up in
    // the angles read back.
    rig.rig_rotation = cv::Vec3d(10, -20, 30);
    RigParameter msg;
    CameraFactory::cvtRigOpenCV2Proto(rig, msg);
    ASSERT_EQ(msg.rotation_size(), 9);
    // The message holds the rotation of the angles in degrees, as a rig file loads it.
    const cv::Mat Q = (cv::Mat_<float>(3, 3) << msg.rotation(0), msg.rotation(1), msg.rotation(2), msg.rotation(3),
        msg.rotation(4), msg.rotation(5), msg.rotation(6), msg.rotation(7), msg.rotation(8));
    // NORM_INF takes the largest absolute entry, so every entry of Q times its transpose must
    // match the identity, which holds only for an orthogonal matrix.
    EXPECT_LT(cv::norm(Q * Q.t() - cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 1e-6);
    // Entry 5 is row 1, column 2 of the row-major list: -sin(-20°) = 0.342. Taking -20 as radians
    // would give 0.913.
    EXPECT_NEAR(msg.rotation(5), -std::sin(-20 * M_PI / 180), 1e-6); // -sin(b)
    Rig back;
    CameraFactory::cvtProto2RigOpenCV(msg, back);
    EXPECT_EQ(back.num_cams, 2);
    EXPECT_EQ(back.info, "pair");
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(back.rig_rotation[i], rig.rig_rotation[i], 1e-4);
    RigParameter none;
    none.add_camera();
    // back still carries the angles of the previous conversion; a message without a rotation must
    // reset them to zero.
    CameraFactory::cvtProto2RigOpenCV(none, back);
    EXPECT_EQ(back.rig_rotation, cv::Vec3d(0, 0, 0));
}

TEST(CameraFactory, FrameSizeUpdates)
{
    CameraParameter m;
    m.set_width(1920);
    m.set_height(1080);
    m.set_focal(900);
    m.add_principal(960);
    m.add_principal(540);
    // Both sides shrink by 2/3, so 960 becomes 640, 540 becomes 360 and the focal length 900
    // becomes 600.
    CameraFactory::updateCameraFrameSize(m, cv::Size(1280, 720));
    EXPECT_FLOAT_EQ(m.principal(0), 640);
    EXPECT_FLOAT_EQ(m.principal(1), 360);
    EXPECT_FLOAT_EQ(m.focal(), 600);
    CameraParameter sq;
    sq.set_width(2000);
    sq.set_height(1000);
    sq.set_focal(700);
    sq.add_principal(1000);
    sq.add_principal(500);
    RigParameter rig;
    rig.add_camera()->CopyFrom(sq);
    rig.add_camera()->CopyFrom(sq);
    // The aspect ratio changes here: width by 0.5, height by 1. Each principal coordinate follows
    // its own side, and the focal length stays at 700, so it does not follow the width.
    CameraFactory::updateRigFrameSize(rig, cv::Size(1000, 1000));
    ASSERT_EQ(rig.camera_size(), 2);
    EXPECT_FLOAT_EQ(rig.camera(1).principal(0), 500);
    EXPECT_FLOAT_EQ(rig.camera(1).principal(1), 500);
    EXPECT_FLOAT_EQ(rig.camera(1).focal(), 700);
    CameraParameter flat;
    flat.set_width(100);
    flat.set_focal(5);
    const std::string before = flat.SerializeAsString();
    // The message has no height, so no height ratio can be formed and it must come back unchanged.
    // Comparing the serialized bytes covers all fields at once, including ones that could have
    // been added.
    CameraFactory::updateCameraFrameSize(flat, cv::Size(10, 10));
    EXPECT_EQ(flat.SerializeAsString(), before);
}

TEST(CameraFactory, CropAndScale)
{
    Camera c = lens1080();
    // With the last argument true the width decides and the height of 5000 is ignored: 960 / 1920
    // = 0.5 gives 540 rows. K must be scaled along with the separate fx and cy.
    CameraFactory::scaleCameraBySize(c, 960, 5000, true);
    EXPECT_EQ(c.width, 960);
    EXPECT_EQ(c.height, 540);
    EXPECT_EQ(c.fx, 500);
    EXPECT_EQ(c.cy, 270);
    EXPECT_EQ(c.K(0, 0), 500);
    c = lens1080();
    CameraFactory::scaleCameraBySize(c, 960, 5000, false);
    EXPECT_EQ(c.height, 5000);
    c = lens1080();
    // The conversion to int drops the fraction, so a requested size can be missed by one pixel.
    // The 960 above is exact because its ratio is 0.5.
    CameraFactory::scaleCameraBySize(c, 1000, 700, false);
    EXPECT_EQ(c.width, 999); // float products just below the integers
    EXPECT_EQ(c.height, 699);

    Rig rig;
    rig.cams = { lens1080(), lens1080() };
    rig.num_cams = 2;
    const Rig same = rig;
    // The return value tells whether anything changed; asking for the present size must leave the
    // rig equal to its copy.
    EXPECT_FALSE(CameraFactory::scaleRigBySize(rig, 1920, 1080, false));
    EXPECT_TRUE(rig == same);
    EXPECT_FALSE(CameraFactory::cropRigBySize(rig, 0, 0, 1920, 1080));
    // Cropping moves the principal point by the corner of the rectangle, 960 - 10 = 950. The
    // rectangle reaches 10 columns past the right edge and is still accepted.
    EXPECT_TRUE(CameraFactory::cropRigBySize(rig, cv::Rect(10, 0, 1920, 1080)));
    EXPECT_EQ(rig.cams[1].cx, 950);
    Rig empty;
    EXPECT_FALSE(CameraFactory::scaleRigBySize(empty, 1, 1, false));
    EXPECT_FALSE(CameraFactory::cropRigBySize(empty, 5, 5, 1, 1));

    CameraParameter m;
    CameraFactory::cvtCameraOpenCV2Proto(lens1080(), m);
    m.set_norm_distance(3);
    CameraFactory::scaleCameraBySize(m, cv::Size(960, 540), false);
    EXPECT_EQ(m.width(), 960);
    EXPECT_EQ(m.focal(), 500);
    EXPECT_EQ(m.norm_distance(), 3);
}

TEST(CameraFactory, RigGeometry)
{
    auto rigWith = [](std::vector<cv::Vec3d> centres) {
        Rig r;
        for (const auto& c : centres) {
            Camera cam = lens1080();
            // A camera centre is -R^T * T, so with the identity as R, a translation of -c puts the
            // lens at c.
            cam.set_RT(cv::Matx33d::eye(), -c);
            r.cams.push_back(cam);
        }
        r.num_cams = static_cast<int>(centres.size());
        return r;
    };
    cv::Matx33d out;
    Rig a = rigWith({ { 1, 0, 0 }, { 0, 0, 1 }, { -1, 0, -1 } });
    // Offsets from the centre (0,0,0): (1,0,0) x (0,0,1) = (0,-1,0) -> negated, false.
    EXPECT_FALSE(CameraFactory::getRigRotation(a, out));
    EXPECT_LT(cv::norm(out - cv::Matx33d::eye(), cv::NORM_INF), 1e-12);
    // Swapping the first two lenses reverses their cross product to (0,1,0), which needs no
    // negation, hence true with the same matrix as before.
    Rig b = rigWith({ { 0, 0, 1 }, { 1, 0, 0 }, { -1, 0, -1 } });
    EXPECT_TRUE(CameraFactory::getRigRotation(b, out));
    EXPECT_LT(cv::norm(out - cv::Matx33d::eye(), cv::NORM_INF), 1e-12);
    // The matrix form keeps the normal's side: rig a turns half round about z.
    EXPECT_LT(
        cv::norm(CameraFactory::getRigRotation(a) - cv::Matx33d(-1, 0, 0, 0, -1, 0, 0, 0, 1), cv::NORM_INF), 1e-12);
    // Lens centres in a line through the rig centre give no normal and no turn.
    Rig inLine = rigWith({ { 1, 0, 0 }, { -1, 0, 0 } });
    EXPECT_TRUE(CameraFactory::getRigRotation(inLine, out));
    EXPECT_LT(cv::norm(out - cv::Matx33d::eye(), cv::NORM_INF), 1e-12);
    EXPECT_LT(cv::norm(CameraFactory::getRigRotation(inLine) - cv::Matx33d::eye(), cv::NORM_INF), 1e-12);

    Rig four = rigWith({ { 1, 0.3, 0 }, { 0, 0, 1 }, { -1, 0, 0 }, { 0, 0, -1 } });
    // The first lens sits 0.3 off the plane of the others. Afterwards all four must lie at height
    // 0 on a circle of radius 1, with the first at (1,0,0).
    CameraFactory::evenCameraPositionsOnRig(four, true);
    const std::vector<cv::Vec3d> c = four.centers();
    EXPECT_LT(cv::norm(c[0] - cv::Vec3d(1, 0, 0)), 1e-12);
    for (int i = 1; i < 4; ++i) {
        EXPECT_NEAR(cv::norm(c[i]), 1, 1e-12);
        EXPECT_NEAR(c[i].dot(c[i - 1]), 0, 1e-12); // 90° apart
        EXPECT_NEAR(c[i][1], 0, 1e-12);
    }
}

TEST(CameraFactory, IntermediateObservationAndRadius)
{
    CameraParameter a, b;
    Camera ca = lens1080();
    const double t = 0.3;
    ca.set_RT(cv::Matx33d(std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t)), cv::Vec3d(0, 0, 0));
    CameraFactory::cvtCameraOpenCV2Proto(ca, a);
    // Both messages hold the same turn of 0.3 radians about y, so the orientation halfway between
    // them must be that same turn.
    CameraFactory::cvtCameraOpenCV2Proto(ca, b);
    const ObservationParameter o
        = CameraFactory::makeIntermediateObservation(a, b, 2000, 1000, ObservationParameter::EQUIRECTANGULAR);
    const auto& ep = o.equirectangular_parameter();
    EXPECT_EQ(ep.h_fov(0), -180);
    EXPECT_EQ(ep.v_fov(1), 180);
    EXPECT_EQ(ep.width(), 2000);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(ep.rotation(i), ca.R.val[i], 1e-6);
    const ObservationParameter cu
        = CameraFactory::makeIntermediateObservation(a, b, 2000, 1000, ObservationParameter::CUBEMAP);
    EXPECT_EQ(cu.observation_type(), ObservationParameter::CUBEMAP);
    // For a cube map only the type is set, so a caller must not expect a parameter block.
    EXPECT_FALSE(cu.has_cubemap_parameter());

    Camera f;
    f.width = f.height = 2000;
    f.set_KD(cv::Matx33d(500, 0, 1000, 0, 500, 1000, 0, 0, 1), cv::Vec4d(0, 0, 0, 0), cv::Vec4d(0, 0, 0, 0));
    f.set_RT(cv::Matx33d::eye(), cv::Vec3d(0, 0, 0));
    f.fov = 260;
    // A zero-distortion fisheye: radius f·θ (less the half-pixel shift).
    const std::vector<float> r = CameraFactory::getRadiusForFOV(f, { 90.f, 60.f, 120.f });
    // The angle is measured from the optical axis: 90° gives 500 * 1.5708 = 785.4 pixels. The
    // results keep the order of the request, which is not sorted.
    EXPECT_NEAR(r[0], 500 * M_PI / 2, 1.0);
    EXPECT_NEAR(r[1], 500 * M_PI / 3, 1.0);
    EXPECT_NEAR(r[2], 500 * 2 * M_PI / 3, 1.0);
    EXPECT_NEAR(CameraFactory::getRadiusForFOV(f, 90.f), r[0], 1e-4);
}

} // namespace
} // namespace velmor
