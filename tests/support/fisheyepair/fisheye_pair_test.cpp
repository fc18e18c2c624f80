// The dual-fisheye kit against the projectors it is built on: the pair
// stitched back on the CPU gives the picture, the lenses differ as promised.
#include "fisheyepair/fisheye_pair.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "stills/stillfixtures.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/projector.h"

namespace {

// Each output pixel from the lens whose axis is nearer, bilinearly.
cv::Mat stitchOnCpu(const vetest::FisheyePair& pair, int width, int height)
{
    velmor::ObservationParameter o;
    o.set_observation_type(velmor::ObservationParameter::EQUIRECTANGULAR);
    o.mutable_equirectangular_parameter()->set_width(static_cast<float>(width));
    o.mutable_equirectangular_parameter()->set_height(static_cast<float>(height));
    const auto pano = velmor::ProjectorFactory::makeProjector(o);
    std::shared_ptr<velmor::Projector> lens[2];
    cv::Mat mapX[2], mapY[2], sampled[2];
    for (int k = 0; k < 2; ++k) {
        lens[k] = velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(pair.rig.cams[k], -1));
        mapX[k] = cv::Mat(height, width, CV_32F, cv::Scalar(-1));
        mapY[k] = cv::Mat(height, width, CV_32F, cv::Scalar(-1));
    }
    cv::Mat which(height, width, CV_8U);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float X, Y, Z;
            pano->backward2Point(static_cast<float>(x + pano->roi[0]), static_cast<float>(y + pano->roi[1]), X, Y, Z);
            const int k = Z >= 0 ? 0 : 1;
            which.at<uchar>(y, x) = static_cast<uchar>(k);
            float u, v;
            // forward2Pixel gives the lens position less 1; texel centres sit at +0.5.
            if (lens[k]->forward2Pixel(X, Y, Z, u, v)) {
                mapX[k].at<float>(y, x) = u + 0.5f;
                mapY[k].at<float>(y, x) = v + 0.5f;
            }
        }
    for (int k = 0; k < 2; ++k)
        cv::remap(pair.lenses[k], sampled[k], mapX[k], mapY[k], cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::Mat out = sampled[0].clone();
    sampled[1].copyTo(out, which);
    return out;
}

} // namespace

TEST(FisheyePair, StitchedBackOnTheCpuGivesThePicture)
{
    const cv::Mat picture = vetest::syntheticPanorama(512, 256);
    vetest::FisheyePairOptions o;
    o.lensSize = 320;
    const vetest::FisheyePair pair = vetest::renderFisheyePair(picture, o);
    ASSERT_EQ(pair.lenses[0].size(), cv::Size(320, 320));
    ASSERT_EQ(pair.lenses[1].type(), picture.type());
    EXPECT_GE(vetest::psnrInBand(stitchOnCpu(pair, 512, 256), picture, 30, 150), 36.0);
    // The lenses differ in model, not only in direction.
    const auto& c = pair.rig.cams;
    EXPECT_NE(c[0].D, c[1].D);
    EXPECT_NE(c[0].cx, c[1].cx);
    EXPECT_NE(c[0].lens_flip, c[1].lens_flip);
    ASSERT_EQ(pair.lensFovs.size(), 2u);
    EXPECT_EQ(pair.lensFovs[0].size(), 360u);
    // Lens 0 looks along +z, lens 1 along -z, each a little off.
    EXPECT_GT(c[0].R(2, 2), 0.999);
    EXPECT_LT(c[0].R(2, 2), 0.99999);
    EXPECT_LT(c[1].R(2, 2), -0.999);
}

TEST(FisheyePair, RecordedGainsScaleEachLens)
{
    const cv::Mat picture = vetest::syntheticPanorama(128, 64);
    vetest::FisheyePairOptions plain, tinted;
    plain.lensSize = tinted.lensSize = 96;
    tinted.recordedGains = { { cv::Vec3f(0.5f, 1, 1), cv::Vec3f(1, 1, 0.25f) } };
    const vetest::FisheyePair a = vetest::renderFisheyePair(picture, plain),
                              b = vetest::renderFisheyePair(picture, tinted);
    const cv::Scalar ma = cv::mean(a.lenses[0]), mb = cv::mean(b.lenses[0]);
    EXPECT_NEAR(mb[0], ma[0] * 0.5, 1.0);
    EXPECT_NEAR(mb[1], ma[1], 0.01);
    const cv::Scalar ma1 = cv::mean(a.lenses[1]), mb1 = cv::mean(b.lenses[1]);
    EXPECT_NEAR(mb1[2], ma1[2] * 0.25, 1.0);
    EXPECT_NEAR(mb1[0], ma1[0], 0.01);
}

namespace {

TEST(FisheyePair, Vr180LensesSitSideBySideAndSeeTheSamePicture)
{
    const velmor::opencv::Rig rig = vetest::vr180Rig(320, 0.064);
    ASSERT_EQ(rig.cams.size(), 2u);
    EXPECT_NEAR(rig.cams[0].C[0], -0.032, 1e-9);
    EXPECT_NEAR(rig.cams[1].C[0], 0.032, 1e-9);
    EXPECT_NEAR(rig.cams[0].C[1], 0, 1e-9);
    for (const auto& c : rig.cams) {
        // Both look along +z (a degree or two off).
        const cv::Vec3d axis = c.R.t() * cv::Vec3d(0, 0, 1);
        EXPECT_GT(axis[2], std::cos(3 * M_PI / 180));
        EXPECT_EQ(c.lens_flip, velmor::opencv::Camera::NO_FLIP);
    }
    // The picture is at infinity: the direction straight ahead shows the
    // same colour at the pixel each lens sees it.
    const cv::Mat picture = vetest::syntheticPanorama(512, 256);
    vetest::FisheyePairOptions options;
    options.lensSize = 320;
    const vetest::FisheyePair pair = vetest::renderVr180Pair(picture, options, 0.064);
    for (int k = 0; k < 2; ++k) {
        const auto lens = velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(rig.cams[k], -1));
        float u = 0, v = 0;
        ASSERT_TRUE(lens->forward2Pixel(0.3f, -0.2f, 1.f, u, v));
        // Kit convention: image position = projector position + 0.5.
        const cv::Vec3b seen = pair.lenses[k].at<cv::Vec3b>(cvRound(v + 0.5f), cvRound(u + 0.5f));
        const auto twin = velmor::ProjectorFactory::makeProjector(
            velmor::CameraFactory::makeObservation(rig.cams[1 - k], -1));
        float u2 = 0, v2 = 0;
        ASSERT_TRUE(twin->forward2Pixel(0.3f, -0.2f, 1.f, u2, v2));
        const cv::Vec3b twinSeen = pair.lenses[1 - k].at<cv::Vec3b>(cvRound(v2 + 0.5f), cvRound(u2 + 0.5f));
        EXPECT_LE(cv::norm(seen, twinSeen, cv::NORM_INF), 12) << k;
    }
}

} // namespace
