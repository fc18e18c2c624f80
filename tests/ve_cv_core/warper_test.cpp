/*
 * Checks that warping tables between a fisheye lens and an equirectangular panorama are correct,
 * and that serial, parallel, whole-image, copied and reloaded tables agree. A Warper first gets
 * its source and destination projectors from initFromObservations; a build then fills xmap, ymap
 * and mask at the destination's size, with positions in the source image. warpImage samples a
 * source through those maps. An entry without a source is 0 in the mask and, once built or
 * updated, -1 in both maps. Small helpers supply the panorama, the lens and a test picture, and
 * the last test covers only the crop and region arithmetic of panorama descriptions.
 */
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/schema_data.h"
#include "ve_cv_core/utils/hex.h"
#include "ve_cv_core/warper.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>

namespace velmor {
namespace {

// The tests pass a width of twice the height, so a pixel spans the same angle both ways: 720 x 360
// gives half a degree per pixel.
ObservationParameter pano(int w, int h)
{
    ObservationParameter p;
    p.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    p.mutable_equirectangular_parameter()->set_width(static_cast<float>(w));
    p.mutable_equirectangular_parameter()->set_height(static_cast<float>(h));
    return p;
}

// A 200° fisheye looking forward (back = false) or backward.
ObservationParameter lens(int size, bool back)
{
    ObservationParameter p;
    p.set_observation_type(ObservationParameter::CAMERA);
    CameraParameter* c = p.mutable_camera_parameter();
    c->set_width(size);
    c->set_height(size);
    // Pixels per radian, chosen so that the 100° half angle lands on the image's edge. For size
    // 400 that is 200 / 1.745, about 114.6.
    c->set_focal(static_cast<float>(size / 2 / (100 * M_PI / 180)));
    c->set_fov(200);
    // The backward matrix negates x and z, which is a half turn about the y axis. It stays a
    // proper rotation, with determinant +1, so the picture is turned and not mirrored.
    const std::vector<float> r
        = back ? std::vector<float> { -1, 0, 0, 0, 1, 0, 0, 0, -1 } : std::vector<float> { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    for (float v : r)
        c->add_rotation(v);
    c->set_norm_distance(-1);
    return p;
}

// Squares start at pixel (0, 0). The two colours lie about 300 apart as BGR vectors, so a pixel
// taken from the wrong square stands out far beyond any interpolation error.
cv::Mat checkerboard(int w, int h, int cell)
{
    cv::Mat img(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool on = ((x / cell) + (y / cell)) % 2 == 0;
            img.at<cv::Vec3b>(y, x) = on ? cv::Vec3b(230, 200, 40) : cv::Vec3b(20, 60, 210);
        }
    return img;
}

// Rows may be split among threads, but the result must not depend on it: the tables are compared
// byte for byte, without a tolerance.
TEST(Warper, ParallelBuildEqualsSerialBuild)
{
    Warper w;
    ASSERT_TRUE(w.initFromObservations(lens(400, false), pano(720, 360)));
    cv::Mat xs, ys, ms, xp, yp, mp;
    w.buildSingleWarpingTable(w.src_projector, w.dst_projector, xs, ys, ms, false);
    w.buildSingleWarpingTable(w.src_projector, w.dst_projector, xp, yp, mp, true);
    // Both sizes are asserted before the memcmp calls, which would read past the end of a smaller
    // table.
    ASSERT_EQ(xs.size(), cv::Size(720, 360));
    ASSERT_EQ(xp.size(), xs.size());
    EXPECT_EQ(std::memcmp(xs.data, xp.data, xs.total() * xs.elemSize()), 0);
    EXPECT_EQ(std::memcmp(ys.data, yp.data, ys.total() * ys.elemSize()), 0);
    EXPECT_EQ(std::memcmp(ms.data, mp.data, ms.total()), 0);
    // The lens sees a little more than half of the panorama's pixels.
    const double seen = cv::countNonZero(ms) / static_cast<double>(ms.total());
    EXPECT_GT(seen, 0.5);
    EXPECT_LT(seen, 0.7);

    // The whole-image build gives the same tables.
    Warper g = w;
    // The copy keeps the projectors of w, so only the way of building differs from the serial
    // tables it is compared with.
    g.gpu_build = true;
    g.buildWarpingTable(Options());
    EXPECT_EQ(cv::norm(g.xmap.readonly_mat(), xs, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(g.mask.readonly_mat(), ms, cv::NORM_INF), 0);
}

TEST(Warper, CopiesKeepTheirOwnTables)
{
    // A copy shares nothing with its original that a build or an update writes into.
    Warper original;
    ASSERT_TRUE(original.initFromObservations(lens(200, false), pano(360, 180)));
    original.gpu_build = true;
    original.buildWarpingTable(Options());
    ASSERT_FALSE(original.xmap.empty());
    // The clones are needed because copying a cv::Mat shares its pixels. Without them the later
    // checks would compare a changed table with itself.
    const cv::Mat x0 = original.xmap.readonly_mat().clone();
    const cv::Mat y0 = original.ymap.readonly_mat().clone();
    const cv::Mat m0 = original.mask.readonly_mat().clone();
    auto unchanged = [&](const char* step) {
        EXPECT_EQ(cv::norm(original.xmap.readonly_mat(), x0, cv::NORM_INF), 0) << step;
        EXPECT_EQ(cv::norm(original.ymap.readonly_mat(), y0, cv::NORM_INF), 0) << step;
        EXPECT_EQ(cv::norm(original.mask.readonly_mat(), m0, cv::NORM_INF), 0) << step;
    };

    Warper turned = original; // the same panorama seen by the back lens
    // Lens and panorama sizes match the original's, so the new tables have the same size and type.
    // That is the case where OpenCV would reuse an existing buffer, and a shared one would be
    // overwritten.
    ASSERT_TRUE(turned.initFromObservations(lens(200, true), pano(360, 180)));
    turned.gpu_build = true;
    turned.buildWarpingTable(Options());
    // Shows that the build really produced other values; otherwise the check that the original is
    // unchanged would prove nothing.
    EXPECT_GT(cv::norm(turned.xmap.readonly_mat(), x0, cv::NORM_INF), 0);
    unchanged("whole-image build of a copy");

    Warper updated = original;
    // The mask is replaced by a clone first, so the setTo below cannot reach the original's pixels
    // and only updateXYmaps is under test.
    updated.mask.mutable_mat() = original.mask.readonly_mat().clone();
    updated.mask.mutable_mat().setTo(0);
    updated.updateXYmaps();
    // With the whole mask at 0, updateXYmaps must set each entry to -1, so the comparison finds no
    // other value.
    EXPECT_EQ(cv::countNonZero(updated.xmap.readonly_mat() != -1), 0);
    unchanged("table update of a copy");
}

// Sends the board into each lens and back, then joins the two halves. An error in either direction
// of the mapping moves squares and shows up as wrong colours.
TEST(Warper, CheckerboardThroughTwoFisheyesAndBack)
{
    const cv::Mat board = checkerboard(720, 360, 40);
    cv::Mat rebuilt(board.size(), CV_8UC3, cv::Scalar::all(0));
    cv::Mat covered(board.size(), CV_8UC1, cv::Scalar(0));
    for (bool back : { false, true }) {
        Warper toLens, toPano;
        // The second argument sets the table's size: toLens holds a panorama position for each
        // lens pixel, toPano a lens position for each panorama pixel.
        ASSERT_TRUE(toLens.initFromObservations(pano(720, 360), lens(480, back)));
        ASSERT_TRUE(toPano.initFromObservations(lens(480, back), pano(720, 360)));
        toLens.buildWarpingTable(Options());
        toPano.buildWarpingTable(Options());
        cv::Mat lensImage, panoImage;
        // The panorama wraps around at its seam.
        toLens.warpImage(board, lensImage, cv::BORDER_WRAP, cv::INTER_LINEAR);
        ASSERT_EQ(lensImage.size(), cv::Size(480, 480));
        toPano.warpImage(lensImage, panoImage, cv::BORDER_CONSTANT, cv::INTER_LINEAR);
        // Keep what the lens sees, away from its image circle's rim.
        cv::Mat inner;
        // Three passes with the default 3 x 3 kernel take three pixels off the mask's rim. The
        // default border of erode does not eat in from the image's edges, so the back lens keeps
        // the columns at the seam.
        cv::erode(toPano.mask.readonly_mat(), inner, cv::Mat(), cv::Point(-1, -1), 3);
        panoImage.copyTo(rebuilt, inner);
        // The two 200° views overlap in a band around the sides. The union counts those pixels
        // once, and in rebuilt the back lens, drawn second, wins there.
        covered |= inner;
    }
    EXPECT_GT(cv::countNonZero(covered), static_cast<int>(0.97 * covered.total()));
    // Compare away from the square edges, where resampling blurs, and from
    // the poles, where the squares shrink below a lens pixel.
    cv::Mat grey, edges;
    cv::cvtColor(board, grey, cv::COLOR_BGR2GRAY);
    cv::Canny(grey, edges, 50, 100);
    // The seam is a colour edge too: 18 squares, column 0 and column 719 differ.
    edges.colRange(0, 1).setTo(255);
    edges.colRange(edges.cols - 1, edges.cols).setTo(255);
    // Widens each edge by three pixels on either side, to leave out the blur of two linear
    // resamplings.
    cv::dilate(edges, edges, cv::Mat(), cv::Point(-1, -1), 3);
    int compared = 0, bad = 0;
    for (int y = 0; y < board.rows; ++y)
        for (int x = 0; x < board.cols; ++x) {
            if (!covered.at<uchar>(y, x) || edges.at<uchar>(y, x) || y < 36 || y >= board.rows - 36)
                continue;
            ++compared;
            // Vec3i keeps negative differences, which a Vec3b subtraction would clamp to 0.
            if (cv::norm(cv::Vec3i(board.at<cv::Vec3b>(y, x)) - cv::Vec3i(rebuilt.at<cv::Vec3b>(y, x))) > 12)
                ++bad;
        }
    EXPECT_GT(compared, 90000);
    // At most about 0.2% may differ: with 90000 pixels compared, fewer than 180.
    EXPECT_LT(bad, compared / 500);
}

TEST(Warper, OptionsAndRoiCheck)
{
    // A lens whose image circle is wider than its image.
    ObservationParameter wide = lens(200, false);
    // The circle's radius becomes 100 * 1.5 = 150 pixels, while the image reaches only 100 from
    // its middle, so some positions fall outside it.
    wide.mutable_camera_parameter()->set_focal(wide.camera_parameter().focal() * 1.5f);
    Warper w;
    ASSERT_TRUE(w.initFromObservations(wide, pano(360, 180)));
    w.buildWarpingTable(Options());
    EXPECT_EQ(w.options.entries.size(), 3u);
    EXPECT_EQ(w.options.entries.count("sub_pixel"), 1u);
    EXPECT_EQ(w.options.entries.count("check_src_roi"), 1u);
    EXPECT_EQ(w.options.entries.count("build_map_gpu"), 1u);
    // Leading digits count and the rest is ignored, so "3x" gives 3. Text without a number and
    // values below 1 give 1.
    const struct {
        const char* value;
        int want;
    } subs[] = { { "3", 3 }, { "3x", 3 }, { "1", 1 }, { "0", 1 }, { "-4", 1 }, { "abc", 1 } };
    for (const auto& s : subs) {
        Options o;
        o["sub_pixel"] = s.value;
        // A value none of the cases expects, so that a pass shows the option was applied and not
        // left over from the previous round.
        w.sub_pixel = 7;
        w.buildWarpingTable(o);
        EXPECT_EQ(w.sub_pixel, s.want) << s.value;
    }
    // Without a sub_pixel option the build keeps the value already in the field.
    w.sub_pixel = 5;
    w.buildWarpingTable(Options());
    EXPECT_EQ(w.sub_pixel, 5);
    // Of the spellings tried in this test, only lower-case "off" turns the check off.
    for (const char* v : { "OFF", "no", "0", "" }) {
        Options o;
        o["check_src_roi"] = v;
        w.buildWarpingTable(o);
        EXPECT_TRUE(w.check_src_roi) << v;
    }

    // Without the check every position the lens returns is kept, also
    // outside its image.
    Options off;
    off["check_src_roi"] = "off";
    w.buildWarpingTable(off);
    EXPECT_FALSE(w.check_src_roi);
    const cv::Mat& x = w.xmap.readonly_mat();
    const cv::Mat& m = w.mask.readonly_mat();
    double minX, maxX;
    // The mask keeps the -1 of invalid entries out of the minimum and maximum.
    cv::minMaxLoc(x, &minX, &maxX, nullptr, nullptr, m);
    EXPECT_GT(maxX, 200);
    w.buildWarpingTable(Options());
    cv::minMaxLoc(w.xmap.readonly_mat(), &minX, &maxX, nullptr, nullptr, w.mask.readonly_mat());
    // Half a pixel left of column 0 still belongs to that column, so the accepted range is -0.5 up
    // to, but not including, 200.
    EXPECT_GE(minX, -0.5);
    EXPECT_LT(maxX, 200);
    // Invalid entries hold -1 in both maps.
    for (int i = 0; i < m.rows; i += 7)
        for (int j = 0; j < m.cols; j += 7)
            if (!w.mask.readonly_mat().at<uchar>(i, j)) {
                EXPECT_EQ(w.xmap.readonly_mat().at<float>(i, j), -1);
                EXPECT_EQ(w.ymap.readonly_mat().at<float>(i, j), -1);
            }
}

TEST(Warper, MapsMaskAndInited)
{
    Warper w;
    EXPECT_FALSE(w.inited());
    cv::Mat x = (cv::Mat_<float>(2, 3) << 0, 1, -1, 2, 0, 3);
    cv::Mat y = (cv::Mat_<float>(2, 3) << 0, -1, 4, 0, 5, 6);
    Datum dx(x), dy(y), none;
    // Given an empty mask, setMaps derives one from the maps. A -1 in either map is enough: entry
    // (0, 1) has x = 1 but y = -1 and becomes 0.
    w.setMaps(dx, dy, none);
    // Row and column 0 are valid entries; only -1 marks an invalid one.
    const cv::Mat want = (cv::Mat_<uchar>(2, 3) << 255, 0, 0, 255, 255, 255);
    EXPECT_EQ(cv::norm(w.mask.readonly_mat(), want, cv::NORM_INF), 0);
    EXPECT_EQ(w.xmap.readonly_mat().data, x.data); // shared
    EXPECT_TRUE(w.inited());

    Warper d;
    // Unlike setMaps, this copies the pixels, so later changes to x or y do not reach the warper.
    d.copyMapsFrom(x, y, cv::Mat());
    EXPECT_NE(d.xmap.readonly_mat().data, x.data);
    EXPECT_TRUE(d.inited());
    EXPECT_EQ(cv::norm(d.mask.readonly_mat(), want, cv::NORM_INF), 0);

    Warper bad;
    cv::Mat small(1, 3, CV_32FC1, cv::Scalar(0));
    // Maps of different sizes, 2 x 3 against 1 x 3, are refused and the warper stays
    // uninitialised.
    bad.copyMapsFrom(x, small, cv::Mat());
    EXPECT_FALSE(bad.inited());

    // updateXYmaps sends invalid entries outside every image, not to pixel (0, 0).
    Warper u;
    // Valid entries are 1 here and not 255: any nonzero value counts.
    cv::Mat m = (cv::Mat_<uchar>(2, 3) << 1, 0, 1, 1, 1, 0);
    u.copyMapsFrom(x, y, m);
    u.updateXYmaps();
    EXPECT_EQ(u.xmap.readonly_mat().at<float>(0, 1), -1);
    EXPECT_EQ(u.ymap.readonly_mat().at<float>(1, 2), -1);
    EXPECT_EQ(u.xmap.readonly_mat().at<float>(1, 1), 0);
    cv::Mat img(4, 4, CV_8UC1, cv::Scalar(99));
    cv::Mat out;
    // Entry (0, 1) now points to (-1, -1), outside the image, and takes the constant border's 0.
    // Entry (0, 0) reads the source pixel, 99.
    u.warpImage(img, out, cv::BORDER_CONSTANT, cv::INTER_NEAREST);
    EXPECT_EQ(out.at<uchar>(0, 1), 0);
    EXPECT_EQ(out.at<uchar>(0, 0), 99);

    Datum xs, ys;
    u.getMaps(xs, ys);
    EXPECT_EQ(xs.readonly_mat().data, u.xmap.readonly_mat().data);
    u.releaseMaps();
    EXPECT_TRUE(u.xmap.empty());
    EXPECT_FALSE(u.mask.empty());

    // updateSourceMask keeps only what the source mask lets through.
    Warper s;
    const cv::Mat sx = (cv::Mat_<float>(1, 2) << 0, 1);
    const cv::Mat sy = (cv::Mat_<float>(1, 2) << 0, 0);
    const cv::Mat sm = (cv::Mat_<uchar>(1, 2) << 1, 1);
    s.copyMapsFrom(sx, sy, sm);
    cv::Mat srcMask = (cv::Mat_<uchar>(1, 2) << 255, 0);
    // Each entry looks up the source mask at its mapped position. The first finds 255 and keeps
    // its own value 1; the second lands on column 1, finds 0 and is cleared.
    s.updateSourceMask(Datum(srcMask));
    EXPECT_EQ(s.mask.readonly_mat().at<uchar>(0, 0), 1);
    EXPECT_EQ(s.mask.readonly_mat().at<uchar>(0, 1), 0);
}

TEST(Warper, TextEntryPointsAndPersistence)
{
    Warper w;
    EXPECT_TRUE(w.initFromObservations(pano(120, 60).SerializeAsString(), pano(60, 30).SerializeAsString()));
    const auto before = w.src_projector;
    EXPECT_FALSE(w.initFromObservations(std::string("\x12\x05", 2), pano(60, 30).SerializeAsString()));
    // A failed initialisation must leave the old projectors in place. Pointers are compared, so
    // even an equal projector built anew would fail.
    EXPECT_EQ(w.src_projector, before);
    EXPECT_FALSE(w.setProjectors(nullptr, w.dst_projector));
    EXPECT_EQ(w.src_projector, before);

    Options opts;
    OptionsProto op;
    opts["check_src_roi"] = "off";
    opts.save2Proto(op);
    w.buildWarpingTable(op.SerializeAsString());
    EXPECT_FALSE(w.check_src_roi);
    w.buildWarpingTable(std::string("\xff\xff", 2)); // does not parse: defaults
    // The previous build left the check off, so true can only come from this call falling back to
    // the defaults.
    EXPECT_TRUE(w.check_src_roi);

    cv::Mat img(60, 120, CV_8UC1);
    cv::randu(img, 0, 255);
    DatumProto dp;
    Datum::cvtMat2DatumProto(img, dp);
    // The text overload takes a serialised DatumProto and returns one as upper-case hex; input
    // that does not parse gives an empty string.
    const std::string hex = w.warpImage(dp.SerializeAsString());
    ASSERT_FALSE(hex.empty());
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    const std::vector<uint8_t> bytes = opencv::hexstring2bytes(hex);
    DatumProto back;
    ASSERT_TRUE(back.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(back.width(), 60);
    EXPECT_EQ(back.height(), 30);
    EXPECT_EQ(w.warpImage(std::string("\x0a\x09", 2)), "");

    Datum src(img), dst;
    cv::Mat keep(1, 1, CV_8UC1, cv::Scalar(5));
    // The 1 x 1 image is a marker: if its size is unchanged, the call wrote no 60 x 30 result.
    dst = keep;
    w.options["remap_gpu"] = "on";
    w.warpImage(src, dst, cv::BORDER_CONSTANT, cv::INTER_LINEAR);
    EXPECT_EQ(dst.size(), cv::Size(1, 1));

    WarperProto msg;
    w.save2Proto(msg);
    Warper loaded;
    // Maps and projectors both travel in the message, so the loaded warper is ready without a
    // build.
    loaded.loadFromProto(msg);
    EXPECT_TRUE(loaded.inited());
    EXPECT_EQ(cv::norm(loaded.xmap.readonly_mat(), w.xmap.readonly_mat(), cv::NORM_INF), 0);
    EXPECT_EQ(loaded.dst_projector->width, 60);
}

TEST(Warper, PointMappingsAndSubPixelTables)
{
    Warper w;
    ASSERT_TRUE(w.initFromObservations(lens(400, false), pano(720, 360)));
    // The last point lies about 185 of 200 pixels from the middle, roughly 92° off the axis, so
    // the mapping is also tried behind the lens plane.
    for (const cv::Point2f& p :
        { cv::Point2f(200, 200), cv::Point2f(120.5f, 250.25f), cv::Point2f(330, 90), cv::Point2f(385, 200) }) {
        float ox, oy, bx, by;
        ASSERT_TRUE(w.forwardPixel(p.x, p.y, ox, oy));
        ASSERT_TRUE(w.backwardPixel(ox, oy, bx, by));
        EXPECT_NEAR(bx, p.x, 2e-2);
        EXPECT_NEAR(by, p.y, 2e-2);
        float u, v, su, sv;
        ASSERT_TRUE(w.forward(p.x, p.y, u, v));
        ASSERT_TRUE(w.backward(u, v, su, sv));
        EXPECT_NEAR(su, p.x, 2e-2);
    }
    Warper empty;
    float a, b;
    EXPECT_FALSE(empty.forwardPixel(1, 1, a, b));

    cv::Mat x, y, m;
    // A factor of 2 takes 2 x 2 samples per destination pixel, stored as four channels; the
    // table's width and height do not grow.
    w.buildSubpixelWarpingTable(w.src_projector, w.dst_projector, 2, x, y, m);
    ASSERT_EQ(x.channels(), 4);
    ASSERT_EQ(x.size(), cv::Size(720, 360));
    cv::Mat x1, y1, m1;
    w.buildSingleWarpingTable(w.src_projector, w.dst_projector, x1, y1, m1);
    // Sample (0, 0) of each pixel is the pixel itself.
    std::vector<cv::Mat> xs;
    cv::split(x, xs);
    cv::Mat diff;
    cv::absdiff(xs[0], x1, diff);
    EXPECT_EQ(cv::norm(diff, cv::NORM_INF), 0);
    // Sample (1, 0) is half a destination pixel to the right.
    const int i = 180, j = 300;
    float X, Y, Z, su, sv;
    // Repeats the build's path by hand: destination position to a 3D point, then to a source
    // pixel. The roi origin shifts column and row into the projector's own coordinates.
    ASSERT_TRUE(
        w.dst_projector->backward2Point(w.dst_projector->roi[0] + j + 0.5f, w.dst_projector->roi[1] + i, X, Y, Z));
    ASSERT_TRUE(w.src_projector->forward2Pixel(X, Y, Z, su, sv));
    // Samples run along x first, so sample (1, 0) is channel 1, here float 300 * 4 + 1 = 1201 of
    // the row.
    EXPECT_FLOAT_EQ(x.ptr<float>(i)[j * 4 + 1], su);
    cv::Mat untouched(1, 1, CV_32FC1, cv::Scalar(3));
    // With a factor of 1 there is nothing to subdivide, and the outputs keep what they held.
    w.buildSubpixelWarpingTable(w.src_projector, w.dst_projector, 1, untouched, untouched, untouched);
    EXPECT_EQ(untouched.at<float>(0, 0), 3);
}

TEST(Observation, CropAndRoiThroughProjectors)
{
    const ObservationParameter p = pano(3840, 1920);
    float h0 = -10, h1 = static_cast<float>(M_PI / 4);
    int left = 0, right = 0;
    // The angles are passed by reference and clamped: -10 comes back as -pi. The right edge is
    // (pi/4 + pi) / 2pi * 3840 = 2400.
    Observation::cropHorizontalFov2Range(p, h0, h1, left, right);
    EXPECT_NEAR(h0, -M_PI, 1e-6);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 1920 + 480);
    // A quarter of the full turn keeps a quarter of the width, 3840 / 4 = 960; the height is
    // untouched.
    const ObservationParameter c = Observation::cropHorizontalFov2Param(p, -M_PI / 4, M_PI / 4);
    EXPECT_EQ(c.equirectangular_parameter().width(), 960);
    EXPECT_EQ(c.equirectangular_parameter().height(), 1920);
    // Horizontal bounds are centred on 0, vertical ones start at 0.
    EXPECT_EQ(Observation::getObservationParameterRoi(p), (std::vector<int> { -1920, 0, 1920, 1920 }));
    ObservationParameter bad;
    bad.set_observation_type(static_cast<ObservationParameter_ObservationType>(8));
    // For this type value the result is empty, so a caller must check it before indexing.
    EXPECT_TRUE(Observation::getObservationParameterRoi(bad).empty());
}

} // namespace
} // namespace velmor
