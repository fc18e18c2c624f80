// The preview view's arithmetic: letter-boxing, the drag rotation, the wheel
// steps, the colour picker's pixel and patch, and the mapping of rendered
// frame boxes into the view.

#include "app/preview/openglwidget/previewgeometry.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

using preview::Viewport;

TEST(PreviewGeometry, LetterBoxTable)
{
    struct Case {
        int W, H;
        float r;
        Viewport want;
    };
    const Case cases[] = {
        { 1000, 800, 2.0f, { 0, 150, 1000, 500 } },
        { 2000, 800, 2.0f, { 200, 0, 1600, 800 } },
        { 1920, 1080, 16.0f / 9.0f, { 0, 0, 1920, 1080 } },
        { 1001, 800, 1.0f, { 100, 0, 800, 800 } }, // odd remainder rounds toward zero
        { 300, 200, 0.5625f, { 94, 0, 112, 200 } },
    };
    for (const Case& c : cases) {
        const Viewport v = preview::letterBox(c.W, c.H, c.r);
        EXPECT_EQ(v, c.want) << c.W << "x" << c.H << " r " << c.r << " got " << v.x << "," << v.y << ","
                             << v.width << "," << v.height;
    }
}

TEST(PreviewGeometry, StereoCameraRatioFollowsStereoModeAndThe3DPreview)
{
    RenderConfig config;
    config.aspect_ratio = 1.5f;
    config.source_info.lens_width = 1600;
    config.source_info.lens_height = 900;
    EXPECT_FLOAT_EQ(preview::displayAspectRatio(config), 1.5f); // any other kind: its own ratio
    config.source_info.media_kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    struct Case {
        int mode;
        bool on;
        float want;
    };
    const float wh = 1600.0f / 900.0f;
    const Case cases[] = { { 0, false, wh }, { 1, true, wh }, { 3, false, wh }, { 2, true, wh },
        { 2, false, 2 * wh }, { 4, true, wh }, { 4, false, 0.5f * wh }, { 5, true, 0.8888889f },
        { 5, false, 1.7777778f }, { 7, true, 1.0f } };
    for (const Case& c : cases) {
        config.stereo_mode = c.mode;
        config.show_3Dpreview = c.on;
        EXPECT_FLOAT_EQ(preview::displayAspectRatio(config), c.want) << c.mode << " " << c.on;
    }
}

TEST(PreviewGeometry, AnglesWrapIntoOneTurnOnBothSides)
{
    EXPECT_DOUBLE_EQ(preview::wrapDegrees(190.0), -170.0);
    EXPECT_DOUBLE_EQ(preview::wrapDegrees(-190.0), 170.0); // below -180 as well
    EXPECT_DOUBLE_EQ(preview::wrapDegrees(-540.0), -180.0);
    EXPECT_DOUBLE_EQ(preview::wrapDegrees(45.0), 45.0);
    EXPECT_DOUBLE_EQ(preview::wrapDegrees(180.0), -180.0);
}

TEST(PreviewGeometry, RotationBetweenRays)
{
    float r = 1, p = 1, y = 1;
    // The same ray: no turn.
    EXPECT_TRUE(preview::rotationBetween({ 0, 0, 1 }, { 0, 0, 1 }, r, p, y));
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(p, 0.0f);
    EXPECT_EQ(y, 0.0f);
    // A quarter turn about y: yaw 90.
    EXPECT_TRUE(preview::rotationBetween({ 0, 0, 1 }, { 1, 0, 0 }, r, p, y));
    EXPECT_NEAR(y, 90.0f, 1e-4);
    EXPECT_NEAR(p, 0.0f, 1e-4);
    EXPECT_NEAR(r, 0.0f, 1e-4);
    // Opposite rays turn half a turn about an axis perpendicular to p.
    const cv::Vec3d pv(0, 1, 0);
    EXPECT_TRUE(preview::rotationBetween(pv, -pv, r, p, y));
    const float k = float(M_PI / 180.0);
    cv::Matx33d R;
    {
        const double cy = std::cos(y * k), sy = std::sin(y * k), cp = std::cos(p * k), sp = std::sin(p * k),
                     cr = std::cos(r * k), sr = std::sin(r * k);
        const cv::Matx33d Ry(cy, 0, sy, 0, 1, 0, -sy, 0, cy);
        const cv::Matx33d Rx(1, 0, 0, 0, cp, -sp, 0, sp, cp);
        const cv::Matx33d Rz(cr, -sr, 0, sr, cr, 0, 0, 0, 1);
        R = Ry * Rx * Rz;
    }
    const cv::Vec3d turned = R * pv;
    EXPECT_NEAR(turned[1], -1.0, 1e-4);
    // Rays that are not unit vectors are reported.
    EXPECT_FALSE(preview::rotationBetween({ 0, 0, 2 }, { 0, 1, 0 }, r, p, y));
}

TEST(PreviewGeometry, WheelStepsOfTheThreeDisplays)
{
    RenderConfig::VRDisplayParams vr;
    vr.h_fov = 100;
    EXPECT_FLOAT_EQ(preview::wheelVrDisplay(vr, 120).h_fov, 98.0f);
    vr.h_fov = 20;
    EXPECT_FLOAT_EQ(preview::wheelVrDisplay(vr, 120).h_fov, 20.0f);
    vr.h_fov = 100;
    EXPECT_FLOAT_EQ(preview::wheelVrDisplay(vr, 30).h_fov, 99.5f); // a fine step is not lost to integers

    RenderConfig::NormalDisplayParams n;
    n.scale = 0.524f;
    n.center_x = 0.1f;
    const auto n2 = preview::wheelNormalDisplay(n, 120);
    EXPECT_NEAR(n2.scale, 0.5f, 1e-6);
    EXPECT_NEAR(n2.center_x, 0.25f, 1e-6);
    n.scale = 0.06f;
    EXPECT_FLOAT_EQ(preview::wheelNormalDisplay(n, 120).scale, 0.05f);

    RenderConfig::MainViewParams v;
    v.fov = 150;
    v.center_pos = -0.4f;
    const auto v2 = preview::wheelReframe(v, 120);
    EXPECT_NEAR(v2.fov, 150 - 2.8f, 1e-4);
    EXPECT_NEAR(v2.center_pos, -0.4f + 1.0f / 60.0f, 1e-6);
    v.fov = 100;
    EXPECT_NEAR(preview::wheelReframe(v, 120).fov, 98.0f, 1e-5);
    v.fov = 150;
    EXPECT_NEAR(preview::wheelReframe(v, -120).fov, 150 + 2 * 0.6f, 1e-4);
    v.center_pos = 0;
    EXPECT_FLOAT_EQ(preview::wheelReframe(v, 120).center_pos, 0.0f);
}

TEST(PreviewGeometry, PickerPatchKeepsTheCentreAndBlackensOutside)
{
    cv::Mat image(6, 8, CV_8UC3);
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            image.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(c * 10), uchar(r * 10), 200);
    // At the left edge: two black columns, the centre is the pixel itself.
    const cv::Mat edge = preview::pickerPatch(image, 2, 0);
    ASSERT_EQ(edge.size(), cv::Size(5, 5));
    EXPECT_EQ(edge.at<cv::Vec3b>(2, 2), image.at<cv::Vec3b>(2, 0));
    EXPECT_EQ(edge.at<cv::Vec3b>(2, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(edge.at<cv::Vec3b>(2, 1), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(edge.at<cv::Vec3b>(4, 4), image.at<cv::Vec3b>(4, 2));
    // Inside: a copy of the neighbourhood.
    const cv::Mat inner = preview::pickerPatch(image, 2, 4);
    EXPECT_EQ(cv::norm(inner, image(cv::Rect(2, 0, 5, 5)), cv::NORM_INF), 0.0);
    // Off the picture or from an empty picture: all black, never out of bounds.
    EXPECT_EQ(cv::countNonZero(preview::pickerPatch(image, -10, 50).reshape(1)), 0);
    EXPECT_EQ(preview::pickerPatch(cv::Mat(), 1, 1).size(), cv::Size(5, 5));
}

TEST(PreviewGeometry, PickerPixelUnderTheCursor)
{
    const Viewport vp = preview::letterBox(1000, 800, 2.0f); // 0,150,1000,500
    EXPECT_EQ(preview::pickerPixel(500, 400, 1000, 800, 1.0, vp, 2000, 1000), QPoint(1000, 500));
    EXPECT_EQ(preview::pickerPixel(0, 150, 1000, 800, 1.0, vp, 2000, 1000), QPoint(0, 0));
}

TEST(PreviewGeometry, FrameBoxesMapIntoTheViewAndBack)
{
    const Viewport vp { 0, 0, 960, 540 };
    const auto m = preview::frameMapping(960, 540, 1.0, vp, 1920, 1080);
    EXPECT_EQ(preview::frameRectToView(cv::Rect(100, 200, 50, 40), m), QRect(50, 100, 25, 20));
    EXPECT_EQ(preview::boxCentreToView(cv::Rect(100, 200, 50, 40), m), QPoint(62, 110));
    // A letter-boxed view with an uneven scale: heights follow the vertical factor.
    const Viewport box = preview::letterBox(1000, 800, 2.0f);
    const auto m2 = preview::frameMapping(1000, 800, 1.0, box, 1000, 1000);
    EXPECT_EQ(preview::frameRectToView(cv::Rect(0, 0, 100, 100), m2), QRect(0, 150, 100, 50));
    // A rectangle drawn in the view comes back in frame pixels.
    EXPECT_EQ(preview::viewRectToFrame(QPoint(150, 110), QPoint(50, 10), m), cv::Rect(100, 20, 200, 200));
}
