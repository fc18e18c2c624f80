// LensShadingEngine and its tables: a flat field darkened by a known gain map
// comes back flat (in linear light and through camera-type-1 tables read from
// synthetic resource files), the map follows the principal point and the lens
// flip, bright pixels are spared, and malformed tables and files give the
// neutral correction with a log line.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include <QByteArray>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include "engine_support.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl/constantprograms.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"
#include "ve_cv_core/opengl/lensshadingengine.h"
#include "ve_cv_core/opengl/lensshadingtables.h"

using velmor::LensShadingEngine;

namespace {

// Builds a camera with just the fields these tests set: image size, principal point in pixels, a
// focal length of half the width, and the flip. A principal point at (w/2, h/2) stands for a lens
// that is exactly centred, so lens(64, 48, 32, 24) gives no map offset.
velmor::opencv::Camera lens(int w, int h, double cx, double cy, int flip = 0)
{
    velmor::opencv::Camera c;
    c.width = w;
    c.height = h;
    c.cx = cx;
    c.cy = cy;
    c.fx = c.fy = w / 2.0;
    c.lens_flip = velmor::opencv::Camera::LensFlip(flip);
    return c;
}

// A radial gain map: 1 in the centre rising to 1.6 (blue), 1.5 (green) and 1.4 (red) at the rim.
cv::Mat radialMap(int cols, int rows)
{
    // Channels are in blue, green, red order, as in the images. Both sides must be at least 2,
    // because the normalisation below divides by (side - 1) / 2.
    cv::Mat m(rows, cols, CV_32FC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // Maps cell indices to -1..1, so the outer cells lie exactly on the borders. With an
            // even side no cell sits in the exact centre: for 20 columns the nearest ones are at
            // about ±0.053.
            const double dx = (x - (cols - 1) / 2.0) / ((cols - 1) / 2.0),
                         dy = (y - (rows - 1) / 2.0) / ((rows - 1) / 2.0);
            // Halving the squared distance puts the value 1 in the corners, where dx² + dy² is 2.
            // The middle of a border has 0.5, so blue is 1.3 there and 1.6 in the corner.
            const double r2 = std::min(1.0, (dx * dx + dy * dy) / 2.0);
            m.at<cv::Vec3f>(y, x) = cv::Vec3f(float(1 + 0.6 * r2), float(1 + 0.5 * r2), float(1 + 0.4 * r2));
        }
    return m;
}

// The gains the pass reads at pixel (x, y): the map moved by the lens's offset,
// centred on its cells, bilinear and clamped (as the sampler reads it).
cv::Vec3d gainAt(const cv::Mat& map, const cv::Vec2f& offset, int w, int h, int x, int y)
{
    // Squeezes the image coordinate so that 0 falls on the centre of the first cell and 1 on the
    // centre of the last, instead of on the texture's outer edges. This has to stay the same
    // formula as the one in the shader text further down.
    const double mx = ((x + 0.5) / w + offset[0]) * (map.cols - 1) / map.cols + 0.5 / map.cols;
    const double my = ((y + 0.5) / h + offset[1]) * (map.rows - 1) / map.rows + 0.5 / map.rows;
    // Back to cell units, where this is simply the image coordinate times (cols - 1). For 20
    // columns, a 64-pixel width, no offset and x = 0 that is 0.0078 * 19 = 0.148, so 15% of the
    // way from cell 0 to cell 1. The clamp matters once an offset moves the coordinate outside
    // 0..1.
    const double px = std::clamp(mx * map.cols - 0.5, 0.0, map.cols - 1.0);
    const double py = std::clamp(my * map.rows - 0.5, 0.0, map.rows - 1.0);
    // The clamp above keeps px and py from being negative, so int() rounds down. On the last cell
    // the neighbour index would run past the map; min() holds it there, and its weight is 0
    // anyway.
    const int x0 = int(px), y0 = int(py), x1 = std::min(x0 + 1, map.cols - 1), y1 = std::min(y0 + 1, map.rows - 1);
    const double fx = px - x0, fy = py - y0;
    cv::Vec3d g;
    for (int c = 0; c < 3; ++c)
        g[c] = (1 - fy) * ((1 - fx) * map.at<cv::Vec3f>(y0, x0)[c] + fx * map.at<cv::Vec3f>(y0, x1)[c])
            + fy * ((1 - fx) * map.at<cv::Vec3f>(y1, x0)[c] + fx * map.at<cv::Vec3f>(y1, x1)[c]);
    return g;
}

// Fixture for the tests that draw. GoogleTest makes a new fixture object for each test, so each
// one gets its own GL context, created before SetUp runs and destroyed after the test body.
class LensShadingTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no GL call is made without a
    // valid context.
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

// Appends the low byte first whatever the byte order of the machine: 4096 (0x1000) becomes 00 10.
void putLE16(QByteArray& out, uint16_t v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

// The QFile closes at the end of the scope, so the bytes are on disk before a loader opens the
// path. A failed assertion leaves only this helper; the calling test carries on, already marked as
// failed.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(data), data.size());
}

} // namespace

// The expected offset is 0.5 - cx / w across and 0.5 - cy / h down, in fractions of the image.
// Flip value 2 negates the horizontal part, 1 the vertical part and 3 both. For cx = 510 of 1000
// that is -0.01, turning into 0.01 with flips 2 and 3. It is plain arithmetic, so no GL fixture is
// needed.
TEST(LensShadingOffset, FollowsThePrincipalPointAndTheFlip)
{
    // Width and height differ on purpose: 20 pixels down are 20 / 800 = 0.025, while dividing by
    // the width would give 0.02.
    struct Case {
        int w, h;
        double cx, cy;
        int flip;
        cv::Vec2f want;
    };
    for (const Case& c :
        std::vector<Case> { { 1000, 800, 500, 400, 0, { 0, 0 } }, { 1000, 800, 510, 400, 0, { -0.01f, 0 } },
            { 1000, 800, 510, 400, 2, { 0.01f, 0 } }, { 1000, 800, 510, 400, 3, { 0.01f, 0 } },
            { 1000, 800, 510, 400, 1, { -0.01f, 0 } }, { 1000, 800, 500, 420, 1, { 0, 0.025f } },
            { 1000, 800, 500, 420, 3, { 0, 0.025f } }, { 1000, 800, 500, 420, 2, { 0, -0.025f } } }) {
        const cv::Vec2f got = velmor::lensShadingOffset(lens(c.w, c.h, c.cx, c.cy, c.flip));
        EXPECT_NEAR(got[0], c.want[0], 1e-7) << c.cx << "," << c.cy << " flip " << c.flip;
        EXPECT_NEAR(got[1], c.want[1], 1e-7) << c.cx << "," << c.cy << " flip " << c.flip;
    }
}

// The source is the flat level divided by the gain expected at each pixel, so a pass that reads
// the same gains multiplies it back to 0.5. A wrong offset, a wrong cell mapping or swapped
// channels would leave a visible gradient.
TEST_F(LensShadingTest, DarkenedFlatFieldComesBackFlatInLinearLight)
{
    const int w = 64, h = 48;
    const cv::Mat map = radialMap(20, 20);
    // Off-centre principal points, with and without flips.
    for (const velmor::opencv::Camera& cam : { lens(w, h, 32, 24), lens(w, h, 36.5, 21, 3), lens(w, h, 28, 26, 1) }) {
        // The reference uses the library's own offset, so this test checks that the pass applies
        // it to the map; the expected values of the offset itself are held by the test above.
        const cv::Vec2f offset = velmor::lensShadingOffset(cam);
        cv::Mat src(h, w, CV_32FC4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const cv::Vec3d g = gainAt(map, offset, w, h, x, y);
                // A blue gain of 1.6 gives 0.5 / 1.6 = 0.3125. Alpha gets a value of its own to
                // show that the gain is not applied to it.
                src.at<cv::Vec4f>(y, x) = cv::Vec4f(float(0.5 / g[0]), float(0.5 / g[1]), float(0.5 / g[2]), 0.75f);
            }
        LensShadingEngine engine("lens0");
        // The two gamma tables may be left empty because the draws below work in linear light.
        // Empty tables count as accepted, as the next check demands.
        ASSERT_TRUE(engine.initGeometry(map, cv::Mat(), cv::Mat()));
        EXPECT_TRUE(engine.tablesAccepted());
        velmor::FrameBuffer out = vetest::targetOf(w, h, CV_32FC4);
        ASSERT_TRUE(engine.drawGeometry(vetest::textureOf(src), out, cam, false, false, 1.0f));
        const cv::Mat got = out.getData();
        // The largest difference over the four channels, alpha included. The tolerance leaves room
        // for the sampler's interpolation weights, which are coarser than the double-precision
        // ones in gainAt.
        EXPECT_LT(cv::norm(got, cv::Mat(h, w, CV_32FC4, cv::Scalar(0.5, 0.5, 0.5, 0.75)), cv::NORM_INF), 2e-4)
            << "centre " << cam.cx << "," << cam.cy << " flip " << cam.lens_flip;
        // Without its own map the pass darkens nothing.
        ASSERT_TRUE(engine.initGeometry(cv::Mat(), cv::Mat(), cv::Mat()));
        // The engine was initialised a second time, now with an empty map, and has to drop the
        // earlier one. With a gain of 1 and a target of the source's size, pixel centres meet
        // texel centres, so the output can be required to equal the source exactly.
        ASSERT_TRUE(engine.drawGeometry(vetest::textureOf(src), out, cam, false, false, 1.0f));
        EXPECT_EQ(cv::norm(out.getData(), src, cv::NORM_INF), 0.0);
    }
}

// Runs the whole chain: files on disk, the loader, the engine, and a draw that decodes with the
// inverse table, multiplies by the gain and encodes with the gamma table. The expected result is
// the 8-bit code of linear 0.2 at every pixel.
TEST_F(LensShadingTest, DarkenedFlatFieldComesBackFlatThroughCameraTables)
{
    // Synthetic resource files of camera type 1's formats: a 200x200 map of
    // uint16 gains / 4096, a 256-entry uint16 inverse-gamma table / 4096 and a
    // 4096-entry 8-bit gamma table (compressed, as the resource stores it).
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const cv::Mat map = radialMap(200, 200);
    QByteArray mapBytes, inv, gam;
    // The freshly allocated map is continuous, so one running index covers rows, columns and
    // channels in file order. Gains are stored in steps of 1/4096: 1.6 becomes 6554.
    for (int i = 0; i < 200 * 200 * 3; ++i)
        putLE16(mapBytes, uint16_t(std::lround(map.ptr<float>()[i] * 4096)));
    // The last entry is exactly 4096, which has to load as 1.0; the check on entry 255 relies on
    // it.
    for (int i = 0; i < 256; ++i)
        putLE16(inv, uint16_t(std::lround(std::pow(i / 255.0, 2.2) * 4096)));
    // Values up to 255 go through char, which may be signed; only the bit pattern counts, since
    // the table is read back as unsigned bytes.
    for (int j = 0; j < 4096; ++j)
        gam.append(char(std::lround(255 * std::pow(j / 4095.0, 1 / 2.2))));
    writeFile(dir.filePath("Lens_shading_map.bin"), mapBytes);
    writeFile(dir.filePath("Gamma_Inv_Default.bin"), inv);
    writeFile(dir.filePath("Gamma_Default.bin"), qCompress(gam));
    const velmor::LensShadingTables t
        = velmor::loadLensShadingTables(velmor::ORVANE_TYPE_KESTRA, false, dir.path().toStdString());
    ASSERT_EQ(t.gainMap.size(), cv::Size(200, 200));
    ASSERT_EQ(t.gainMap.type(), CV_32FC3);
    ASSERT_EQ(t.inverseGamma.size(), cv::Size(256, 1));
    ASSERT_EQ(t.gamma.type(), CV_8UC1);
    ASSERT_EQ(t.gamma.cols, 4096);
    EXPECT_NEAR(t.inverseGamma.at<float>(0, 255), 1.0f, 1e-6);

    // An 8-bit lens image of a flat linear level 0.2, darkened by the map.
    const int w = 96, h = 96;
    const velmor::opencv::Camera cam = lens(w, h, 50, 46);
    const cv::Vec2f offset = velmor::lensShadingOffset(cam);
    cv::Mat src(h, w, CV_8UC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Uses the map as it was loaded, already rounded to 1/4096, so the reference carries
            // the same rounding as the engine.
            const cv::Vec3d g = gainAt(t.gainMap, offset, w, h, x, y);
            cv::Vec4b& p = src.at<cv::Vec4b>(y, x);
            for (int c = 0; c < 3; ++c)
                p[c] = cv::saturate_cast<uchar>(255 * std::pow(0.2 / g[c], 1 / 2.2));
            p[3] = 200;
        }
    LensShadingEngine engine("lens0");
    ASSERT_TRUE(engine.initGeometry(t.gainMap, t.inverseGamma, t.gamma));
    EXPECT_TRUE(engine.tablesAccepted());
    velmor::FrameBuffer out = vetest::targetOf(w, h, CV_8UC4);
    ASSERT_TRUE(engine.drawGeometry(vetest::textureOf(src), out, cam, true, false, 1.0f));
    const cv::Mat got = out.getData();
    const int flat = int(std::lround(255 * std::pow(0.2, 1 / 2.2)));
    cv::Mat diff;
    // Alpha is compared with its source value 200, so it must pass through the tables' path
    // untouched.
    cv::absdiff(got, cv::Scalar(flat, flat, flat, 200), diff);
    double worst = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    // The 8-bit source level and the table steps: within two levels.
    EXPECT_LE(worst, 2.0);
    double darkest = 255;
    // Alpha is 200 and therefore never the minimum; the value found is a colour level. This guards
    // against a source so little shaded that the flatness check would pass without any correction.
    cv::minMaxLoc(src.reshape(1), &darkest);
    EXPECT_LT(darkest, flat - 20); // the source was visibly shaded
}

// The clip factor is 1 - k² clamped to 0..1, with k the brightest of the three colour channels,
// and it scales only the part of the gain above 1. The third pixel has k = 0.5, so its factor is
// 0.75 and its red 0.2 becomes 0.35.
TEST_F(LensShadingTest, BrightPixelsAreSpared)
{
    // A constant map gives the same gain wherever it is sampled, so the results depend on the clip
    // factor alone.
    const cv::Mat map(4, 4, CV_32FC3, cv::Scalar::all(2.0));
    // Brightest channel 1.0 (clip factor 0), above 1 (float HDR: kept at 0, not
    // negative), and 0.5 (factor 0.75: gain 1 + 1 * 0.75).
    cv::Mat src(1, 3, CV_32FC4);
    src.at<cv::Vec4f>(0, 0) = cv::Vec4f(0.2f, 0.5f, 1.0f, 1);
    src.at<cv::Vec4f>(0, 1) = cv::Vec4f(0.2f, 1.5f, 0.4f, 1);
    src.at<cv::Vec4f>(0, 2) = cv::Vec4f(0.1f, 0.5f, 0.2f, 1);
    LensShadingEngine engine("lens0");
    ASSERT_TRUE(engine.initGeometry(map, cv::Mat(), cv::Mat()));
    velmor::FrameBuffer out = vetest::targetOf(3, 1, CV_32FC4);
    ASSERT_TRUE(engine.drawGeometry(vetest::textureOf(src), out, lens(3, 1, 1.5, 0.5), false, true, 1.0f));
    const cv::Mat got = out.getData();
    // Without the lower clamp, the second pixel's factor would be 1 - 1.5² = -1.25, and its gain
    // -0.25.
    for (int px : { 0, 1 })
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got.at<cv::Vec4f>(0, px)[c], src.at<cv::Vec4f>(0, px)[c], 1e-6) << px << " channel " << c;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got.at<cv::Vec4f>(0, 2)[c], src.at<cv::Vec4f>(0, 2)[c] * 1.75f, 1e-5) << c;
    // Without the clip option the full gain applies.
    ASSERT_TRUE(engine.drawGeometry(vetest::textureOf(src), out, lens(3, 1, 1.5, 0.5), false, false, 1.0f));
    // The red channel, 1.0 in the source, is doubled. The float target stores values above 1
    // without clamping, so 2.0 can be read back.
    EXPECT_NEAR(out.getData().at<cv::Vec4f>(0, 0)[2], 2.0f, 1e-6);
}

TEST_F(LensShadingTest, TableLookupsClampAtTheirEnds)
{
    // An 8-bit gamma table whose last entry stands out: a gain that pushes a
    // linear value above 1 reads it; encoded level i/255 reads inverse entry i.
    cv::Mat gamma(1, 4096, CV_8UC1);
    // The ramp stops at 240, so 250 occurs in the last entry only. An output of 250 can come from
    // nowhere else, not even from interpolating other entries.
    for (int j = 0; j < 4096; ++j)
        gamma.at<uchar>(0, j) = uchar(std::min(240.0, 240.0 * j / 4095.0));
    gamma.at<uchar>(0, 4095) = 250;
    cv::Mat inverse(1, 256, CV_32FC1);
    // An identity decode: level 51 reads exactly 0.2, so the expected output follows from the gain
    // and the gamma table alone.
    for (int i = 0; i < 256; ++i)
        inverse.at<float>(0, i) = float(i) / 255.0f;
    LensShadingEngine engine("lens0");
    ASSERT_TRUE(engine.initGeometry(cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(2.0)), inverse, gamma));
    cv::Mat src(1, 2, CV_8UC4);
    src.at<cv::Vec4b>(0, 0) = cv::Vec4b(230, 230, 230, 255); // 0.90 linear, doubled: beyond the table
    src.at<cv::Vec4b>(0, 1) = cv::Vec4b(51, 51, 51, 255); // 0.2 linear, doubled: 0.4
    velmor::FrameBuffer out = vetest::targetOf(2, 1, CV_8UC4);
    ASSERT_TRUE(engine.drawGeometry(vetest::textureOf(src), out, lens(2, 1, 1, 0.5), true, false, 1.0f));
    const cv::Mat got = out.getData();
    EXPECT_EQ(got.at<cv::Vec4b>(0, 0), cv::Vec4b(250, 250, 250, 255));
    // 0.4 lands on position 0.4 * 4095 = 1638 of the gamma table, whose entry is 240 * 1638 / 4095
    // = 96.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got.at<cv::Vec4b>(0, 1)[c], 96, 1); // 240 * 0.4
}

// Malformed tables do not make initGeometry fail: it returns true, tablesAccepted() reports the
// refusal, and the pass goes on drawing with a neutral gain. Callers that need to know about a
// refusal have to ask for it.
TEST_F(LensShadingTest, MalformedTablesGiveTheNeutralCorrection)
{
    // Created before the engines, so that the refusals logged in the loop are captured.
    LoggerCapture cap;
    cv::Mat nanMap(8, 8, CV_32FC3, cv::Scalar::all(1.5));
    // One bad value among 192 must be enough to refuse the whole map.
    nanMap.at<cv::Vec3f>(3, 3)[1] = std::nanf("");
    cv::Mat hugeMap(8, 8, CV_32FC3, cv::Scalar::all(1.5));
    hugeMap.at<cv::Vec3f>(0, 0)[0] = 1e9f;
    cv::Mat twoRows(2, 256, CV_32FC1, cv::Scalar::all(0.5));
    cv::Mat nanTable = velmor::defaultGammaTable();
    // The bad entry is an infinity rather than a NaN, so a check for NaN alone would not catch it.
    nanTable.at<float>(0, 9) = std::numeric_limits<float>::infinity();
    // Each case fills in one table and leaves the others empty. Empty ones are accepted, so a
    // refusal can only come from the table named in the text.
    struct Case {
        const char* what;
        cv::Mat map, inverse, gamma;
    };
    // The oversized map goes over the limit by a single row and is only 4 columns wide, which
    // tests the limit on a side rather than on the area.
    const std::vector<Case> cases = {
        { "one-channel map", cv::Mat(8, 8, CV_32FC1, cv::Scalar::all(1.5)), {}, {} },
        { "8-bit map", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(3)), {}, {} },
        { "four-channel map", cv::Mat(8, 8, CV_32FC4, cv::Scalar::all(1.5)), {}, {} },
        { "oversized map", cv::Mat(velmor::kMaxGainMapSide + 1, 4, CV_32FC3, cv::Scalar::all(1.5)), {}, {} },
        { "NaN gain", nanMap, {}, {} },
        { "huge gain", hugeMap, {}, {} },
        { "zero gain", cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(0.0)), {}, {} },
        { "two-row inverse table", {}, twoRows, {} },
        { "infinite gamma entry", {}, {}, nanTable },
        { "16-bit gamma table", {}, {}, cv::Mat(1, 256, CV_16UC1, cv::Scalar::all(7)) },
    };
    cv::Mat src(6, 6, CV_32FC4);
    cv::randu(src, 0.05, 0.95);
    for (const Case& c : cases) {
        // A new engine for each case, so neither an earlier refusal nor an earlier map can affect
        // the result.
        LensShadingEngine engine("lens1");
        ASSERT_TRUE(engine.initGeometry(c.map, c.inverse, c.gamma)) << c.what;
        EXPECT_FALSE(engine.tablesAccepted()) << c.what;
        velmor::FrameBuffer out = vetest::targetOf(6, 6, CV_32FC4);
        // Gamma and clipping are off and the strength is 1, so the output is the source times the
        // gain and equals the source only if the gain is 1 everywhere.
        ASSERT_TRUE(engine.drawGeometry(vetest::textureOf(src), out, lens(6, 6, 3, 3), false, false, 1.0f));
        // The neutral map: nothing changes (beyond the sampler's rounding).
        EXPECT_LT(cv::norm(out.getData(), src, cv::NORM_INF), 1e-6) << c.what;
    }
    const std::string log = vetest::loggedText(cap);
    EXPECT_NE(log.find("gain map refused"), std::string::npos) << log;
    EXPECT_NE(log.find("gamma table refused"), std::string::npos) << log;

    // Draws that cannot happen are refused.
    LensShadingEngine idle("idle");
    velmor::FrameBuffer out = vetest::targetOf(6, 6, CV_32FC4);
    // The first call comes before initGeometry. The others follow a successful initialisation and
    // spoil one argument at a time: the source, the target, and a camera of size 0 x 0, which has
    // no image size for the principal point to be a fraction of.
    EXPECT_FALSE(idle.drawGeometry(vetest::textureOf(src), out, lens(6, 6, 3, 3), true, true));
    ASSERT_TRUE(idle.initGeometry({}, {}, {}));
    EXPECT_FALSE(idle.drawGeometry(velmor::Texture(), out, lens(6, 6, 3, 3), true, true));
    EXPECT_FALSE(idle.drawGeometry(vetest::textureOf(src), velmor::FrameBuffer(), lens(6, 6, 3, 3), true, true));
    EXPECT_FALSE(idle.drawGeometry(vetest::textureOf(src), out, lens(0, 0, 3, 3), true, true));
}

// Checks the loader and the choice of map without drawing. Files are judged one by one: a bad or
// absent file leaves its own table empty, while the good ones beside it still load.
TEST(LensShadingTables, ResourceFormatsAndBadFiles)
{
    LoggerCapture cap;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    // Camera types 7 (17x13 float map, 257-entry tables, 10- or 8-bit pair) and 8 (65x49, 256).
    auto floats = [](int n, float first, float step) {
        // Writes the floats as they lie in memory, four bytes each, in a rising ramp, so that an
        // entry's value tells its index.
        QByteArray b;
        for (int i = 0; i < n; ++i) {
            const float v = first + step * i;
            b.append(reinterpret_cast<const char*>(&v), 4);
        }
        return b;
    };
    // Values run through blue, green and red of a cell before the next cell. Index 3 is therefore
    // the blue of the second cell, 1 + 3 * 0.001 = 1.003, as checked below.
    writeFile(dir.filePath("Lens_shading_map_brisel.bin"), floats(17 * 13 * 3, 1.0f, 0.001f));
    // With 257 entries a step of 1/256 ends exactly at 1.0 in entry 256; the 256-entry tables need
    // 1/255 for the same end.
    writeFile(dir.filePath("invgamma_brisel_10bit.bin"), floats(257, 0.0f, 1.0f / 256));
    writeFile(dir.filePath("gamma_brisel_10bit.bin"), floats(257, 0.0f, 1.0f / 256));
    writeFile(dir.filePath("invgamma_brisel_8bit.bin"), floats(256, 0.0f, 1.0f / 255)); // one entry short
    writeFile(dir.filePath("gamma_brisel_8bit.bin"), floats(257, 0.0f, 1.0f / 256));
    writeFile(dir.filePath("Lens_shading_map_dremi360.bin"), floats(65 * 49 * 3, 1.0f, 0.0001f));
    writeFile(dir.filePath("invgamma_dremi360.bin"), floats(256, 0.0f, 1.0f / 255));
    // "gamma_dremi360.bin" is missing.

    const velmor::LensShadingTables t7 = velmor::loadLensShadingTables(velmor::ORVANE_TYPE_TARVO_MAX, true, folder);
    ASSERT_EQ(t7.gainMap.size(), cv::Size(17, 13));
    EXPECT_FLOAT_EQ(t7.gainMap.at<cv::Vec3f>(0, 1)[0], 1.003f); // cell 1, blue
    EXPECT_EQ(t7.inverseGamma.cols, 257);
    EXPECT_FLOAT_EQ(t7.gamma.at<float>(0, 256), 1.0f);
    const velmor::LensShadingTables t7eight
        = velmor::loadLensShadingTables(velmor::ORVANE_TYPE_TARVO_MAX, false, folder);
    // The short inverse table is dropped, while the gamma table of the same pair is kept.
    EXPECT_TRUE(t7eight.inverseGamma.empty());
    EXPECT_EQ(t7eight.gamma.cols, 257);
    const velmor::LensShadingTables t8 = velmor::loadLensShadingTables(velmor::ORVANE_TYPE_DREMI, false, folder);
    EXPECT_EQ(t8.gainMap.size(), cv::Size(65, 49));
    EXPECT_EQ(t8.inverseGamma.cols, 256);
    EXPECT_TRUE(t8.gamma.empty());
    // Types without tables, and type 1 with none of its files.
    for (velmor::OrvaneType type :
        { velmor::ORVANE_TYPE_ORVANE, velmor::ORVANE_TYPE_QUINDLE, velmor::ORVANE_TYPE_KESTRA }) {
        // This has to run before Gamma_Default.bin is written below, or the last type would find
        // one of its files.
        const velmor::LensShadingTables t = velmor::loadLensShadingTables(type, false, folder);
        EXPECT_TRUE(t.gainMap.empty() && t.inverseGamma.empty() && t.gamma.empty()) << type;
    }
    // A compressed gamma table that claims another length is not inflated.
    QByteArray lying = qCompress(QByteArray(4096, 'x'));
    // qCompress puts the uncompressed length in front of the data as four bytes, highest first.
    // For 4096 they are 00 00 10 00; changing the first to 7f claims over two billion bytes, which
    // the loader must reject from the header instead of allocating them.
    lying[0] = char(0x7f);
    writeFile(dir.filePath("Gamma_Default.bin"), lying);
    EXPECT_TRUE(velmor::loadLensShadingTables(velmor::ORVANE_TYPE_KESTRA, false, folder).gamma.empty());
    // An 8-bit table stored as it is.
    writeFile(dir.filePath("Gamma_Default.bin"), QByteArray(4096, char(200)));
    // Opening for writing truncated the earlier stream, so the file now holds exactly 4096 plain
    // bytes.
    EXPECT_EQ(velmor::loadLensShadingTables(velmor::ORVANE_TYPE_KESTRA, false, folder).gamma.at<uchar>(0, 4095), 200);
    const std::string log = vetest::loggedText(cap);
    // 256 floats are 1024 bytes, and the 257 that this format asks for are 1028.
    EXPECT_NE(log.find("invgamma_brisel_8bit.bin has 1024 bytes instead of 1028"), std::string::npos) << log;
    EXPECT_NE(log.find("gamma_dremi360.bin cannot be read"), std::string::npos) << log;

    // Per-lens maps from the camera file take the place of the resource map when there are two or more.
    const cv::Mat resource(2, 2, CV_32FC3, cv::Scalar::all(1.1));
    // The maps have 2, 3 and 4 columns, so the width of the result tells which one was chosen.
    const std::vector<cv::Mat> two { cv::Mat(3, 3, CV_32FC3, cv::Scalar::all(1.2)),
        cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(1.3)) };
    EXPECT_EQ(velmor::selectLensGainMap(two, 1, resource).cols, 4);
    // A single per-lens map is passed over in favour of the resource map, even for lens 0.
    EXPECT_EQ(velmor::selectLensGainMap({ two[0] }, 0, resource).cols, 2);
    EXPECT_EQ(velmor::selectLensGainMap({}, 1, resource).cols, 2);
}

namespace {

// The lens-shading main as it was while the tables were 2-D textures of one
// row, read at their centre line.
const char* const kTwoDimensionalTablesMain = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
uniform sampler2D texture_map;
uniform sampler2D texture_gamma;
uniform sampler2D texture_gamma_inv;
uniform float offset[2];
uniform float strength;
uniform int use_clip_strength;
uniform int use_gamma;
in vec2 TexCoord;
out vec4 color;
float tableLookup(sampler2D table, float x)
{
    float n = float(textureSize(table, 0).x);
    return texture(table, vec2(x * (n - 1.0) / n + 0.5 / n, 0.5)).r;
}
void main()
{
    vec4 c = texture(texture0, TexCoord);
    vec2 n = vec2(textureSize(texture_map, 0));
    vec2 m = TexCoord + vec2(offset[0], offset[1]);
    m = m * (n - 1.0) / n + 0.5 / n;
    vec3 g = texture(texture_map, m).rgb;
    float k = max(c.r, max(c.g, c.b));
    float clip_factor = use_clip_strength == 1 ? clamp(1.0 - k * k, 0.0, 1.0) : 1.0;
    vec3 gain = vec3(1.0) + (g - vec3(1.0)) * clip_factor * strength;
    vec3 rgb;
    if (use_gamma == 1) {
        vec3 lin = vec3(tableLookup(texture_gamma_inv, c.r), tableLookup(texture_gamma_inv, c.g),
                        tableLookup(texture_gamma_inv, c.b)) * gain;
        rgb = vec3(tableLookup(texture_gamma, lin.r), tableLookup(texture_gamma, lin.g),
                   tableLookup(texture_gamma, lin.b));
    } else {
        rgb = c.rgb * gain;
    }
    color = vec4(rgb, c.a);
}
)";

// Draws the pass the way the engine drew it with 2-D tables: the switches
// fixed, the tables and the map uploaded as 2-D textures.
void drawWithTwoDimensionalTables(velmor::Texture source, velmor::FrameBuffer target, const cv::Mat& map,
    const cv::Mat& inverseGamma, const cv::Mat& gamma, const velmor::opencv::Camera& camera, bool useGamma,
    bool useClip, float strength)
{
    using namespace velmor::glsl;
    // The two switches are written into the source as constants, which is why they are not among
    // the uniforms set below. The rest of the text mirrors the gain arithmetic that the engine is
    // compared with.
    const std::string fragment = withConstantUniforms(std::string(kHeader) + kBicubicFilter + kTwoDimensionalTablesMain,
        { { "use_gamma", useGamma ? 1 : 0 }, { "use_clip_strength", useClip ? 1 : 0 } });
    velmor::ShaderProgram program;
    ASSERT_TRUE(program.loadShaders(quadVertexSource(), fragment)) << program.log();
    velmor::Texture mapTex, invTex, gammaTex;
    // The tables go up as ordinary 2-D textures of one row, the form that tableLookup reads at
    // height 0.5.
    ASSERT_TRUE(mapTex.initFromMat(map) && invTex.initFromMat(inverseGamma) && gammaTex.initFromMat(gamma));
    velmor::VertexArrayObject quad;
    quad.bind();
    quad.init(velmor::makeQuadMesh());
    quad.release();
    // The unit numbers here must agree with the sampler uniforms set below: source 0, map 1, gamma
    // 2, inverse gamma 3. Swapping the last two would decode with the encoding table.
    glActiveTexture(GL_TEXTURE0);
    source.bind();
    glActiveTexture(GL_TEXTURE1);
    mapTex.bind();
    glActiveTexture(GL_TEXTURE2);
    gammaTex.bind();
    glActiveTexture(GL_TEXTURE3);
    invTex.bind();
    // Makes unit 0 active again, so a later texture bind does not displace the inverse table on
    // unit 3.
    glActiveTexture(GL_TEXTURE0);
    target.bindBuffer(false);
    quad.bind();
    program.bind();
    program.setUniformValue("texture0", 0);
    program.setUniformValue("texture_map", 1);
    program.setUniformValue("texture_gamma", 2);
    program.setUniformValue("texture_gamma_inv", 3);
    const cv::Vec2f offset = velmor::lensShadingOffset(camera);
    // Passed as two elements of one float each, to match the shader's float array; a two-component
    // vector would be a different uniform type.
    program.setUniformValueArray("offset", offset.val, 2, 1);
    program.setUniformValue("strength", strength);
    quad.draw();
    program.release();
    quad.release();
    // Waits for the draw to finish, so the target is complete when the helper returns and its
    // textures are released.
    glFinish();
    quad.destroy();
    program.destroy();
    // Only the textures made in this helper are released. The source and the target belong to the
    // caller, who goes on using them.
    mapTex.release();
    invTex.release();
    gammaTex.release();
}

} // namespace

// The tables are read as one-dimensional textures: every stored value is the
// one the lookups of 2-D tables of one row gave, for each switch combination,
// the table forms of the cameras, 8-bit, 16-bit and half-float lenses (values
// above 1 among them) and both target depths.
TEST_F(LensShadingTest, OneDimensionalTablesStoreWhatTwoDimensionalTablesStored)
{
    // Table forms of the cameras: 256 float entries with a 4096-entry 8-bit
    // gamma table; 257 floats both ways; the engine's defaults.
    cv::Mat inv256(1, 256, CV_32FC1), gamma4096(1, 4096, CV_8UC1), inv257(1, 257, CV_32FC1),
        gamma257(1, 257, CV_32FC1);
    // Rounded to steps of 1/4096, the values a uint16 inverse table yields once loaded.
    for (int i = 0; i < 256; ++i)
        inv256.at<float>(0, i) = float(std::round(4096.0 * std::pow(i / 255.0, 2.2)) / 4096.0);
    for (int j = 0; j < 4096; ++j)
        gamma4096.at<uint8_t>(0, j) = uint8_t(std::lround(255.0 * std::pow(j / 4095.0, 1 / 2.2)));
    // The 257-entry pair uses exponent 2.4 instead of 2.2, so its results differ from those of the
    // first table set.
    for (int i = 0; i < 257; ++i) {
        inv257.at<float>(0, i) = float(std::pow(i / 256.0, 2.4));
        gamma257.at<float>(0, i) = float(std::pow(i / 256.0, 1 / 2.4));
    }
    struct Tables {
        const char* name;
        cv::Mat map, inverseGamma, gamma;
    };
    const Tables tables[] = {
        { "200x200 map, 256 / 4096 8-bit", radialMap(200, 200), inv256, gamma4096 },
        { "17x13 map, 257 / 257", radialMap(17, 13), inv257, gamma257 },
        { "defaults", velmor::defaultGainMap(), velmor::defaultInverseGammaTable(), velmor::defaultGammaTable() },
    };
    struct Lens {
        const char* name;
        int type; // OpenCV type of the lens image; CV_32FC3 is uploaded as half floats
        int size;
    };
    // The sizes differ from the tables' and maps' sides, so lookups fall between entries and the
    // interpolation is compared too.
    const Lens lenses[] = { { "8-bit", CV_8UC3, 640 }, { "16-bit", CV_16UC3, 203 },
        { "half float, above 1 too", CV_32FC3, 160 } };
    struct Draw {
        bool useGamma, useClip;
        float strength;
        int flip;
    };
    // Together the five draws cover the four switch combinations, the four flip values and one
    // strength below 1, where half of the gain above 1 is applied.
    const Draw draws[] = { { true, true, 1.0f, 0 }, { true, false, 1.0f, 2 }, { false, true, 1.0f, 1 },
        { false, false, 1.0f, 3 }, { true, true, 0.5f, 0 } };

    unsigned seed = 7;
    for (const Lens& l : lenses) {
        cv::Mat img(l.size, l.size, l.type);
        // The upper bound is exclusive for integers, so 256 and 65536 still allow the highest
        // code. Floats up to 1.3 reach the clip factor's lower clamp and the end of the tables.
        // The seeds are fixed, so a failure repeats.
        cv::RNG(++seed).fill(img, cv::RNG::UNIFORM, 0, l.type == CV_8UC3 ? 256 : l.type == CV_16UC3 ? 65536 : 1.3);
        // Exact codes, black and white in the first row.
        for (int x = 0; x < std::min(l.size, 256); ++x) {
            // The 640-pixel image takes the codes 0 to 255; the narrower ones stop at x = 202 and
            // x = 159.
            const double v = x / 255.0;
            // In 16 bits the value is 257 * x, which normalises to the same number as the 8-bit
            // code x.
            img.row(0).col(x).setTo(l.type == CV_8UC3 ? cv::Scalar::all(x) : l.type == CV_16UC3
                    ? cv::Scalar::all(std::round(v * 65535))
                    : cv::Scalar::all(v));
        }
        velmor::Texture source;
        ASSERT_TRUE(l.type == CV_32FC3 ? source.initFromMatHalfFloat(img) : source.initFromMat(img)) << l.name;
        for (const Tables& t : tables) {
            // One engine serves the ten draws of a table set, so changing switches, flip, strength
            // or target in between must not need a new initGeometry.
            LensShadingEngine engine("lens");
            ASSERT_TRUE(engine.initGeometry(t.map, t.inverseGamma, t.gamma));
            ASSERT_TRUE(engine.tablesAccepted()) << t.name;
            for (const Draw& d : draws) {
                // A principal point 3% off centre on both axes gives a nonzero offset, so the
                // flips really change which gains are read.
                const auto camera = lens(l.size, l.size, l.size * 0.47, l.size * 0.53, d.flip);
                for (const int targetType : { CV_32FC4, CV_8UC3 }) {
                    const std::string what = std::string(l.name) + ", " + t.name + ", gamma "
                        + std::to_string(d.useGamma) + " clip " + std::to_string(d.useClip) + " strength "
                        + std::to_string(d.strength) + ", target " + std::to_string(targetType);
                    velmor::FrameBuffer got = vetest::targetOf(l.size, l.size, targetType);
                    velmor::FrameBuffer want = vetest::targetOf(l.size, l.size, targetType);
                    ASSERT_TRUE(engine.drawGeometry(source, got, camera, d.useGamma, d.useClip, d.strength)) << what;
                    drawWithTwoDimensionalTables(source, want, t.map, t.inverseGamma, t.gamma, camera, d.useGamma,
                        d.useClip, d.strength);
                    const cv::Mat a = got.getData(), b = want.getData();
                    // Two empty results would compare as equal, and the comparison of bytes needs
                    // buffers of the same length, so both are checked first.
                    ASSERT_FALSE(a.empty()) << what;
                    ASSERT_EQ(a.total() * a.elemSize(), b.total() * b.elemSize()) << what;
                    // Compares bits rather than values, with no tolerance: a difference in the
                    // last place of one float fails.
                    EXPECT_EQ(std::memcmp(a.data, b.data, a.total() * a.elemSize()), 0) << what;
                    // Rules out a match between two black images, which would be identical without
                    // showing anything.
                    EXPECT_GT(cv::norm(a, cv::NORM_L1), 0.0) << what;
                }
            }
        }
    }
}
