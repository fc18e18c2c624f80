// ColorAdjustEngine on Mesa against ground truth: LUT files written by the
// studio's own encoders, applied on the GPU and compared with a CPU trilinear
// lookup of the same table and with FFmpeg's lut3d filter; the grading grid
// against its own table looked up on the CPU; strengths, source channel
// orders, the maximum-luminance scale and unreadable files.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <opencv2/core.hpp>

#include <cmath>
#include <fstream>
#include <functional>

#include "camerafile/camerafile.h"
#include "lut/lutfixtures.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "ve_common/std_utils/scrambler.h"
#include "ve_cv_core/color/lutreader.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/coloradjustengine.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

using velmor::ColorAdjust;
using velmor::ColorAdjustEngine;
using velmor::FrameBuffer;
using velmor::Texture;

namespace {

// One 8-bit level, plus the half-float rounding of a table value near 1.
constexpr double kLevel = 1.0 / 255.0;
// Half floats between 0.5 and 1 are 1/2048 apart, so this allowance is two of those steps. It is
// about 0.00098, a quarter of kLevel.
constexpr double kHalf = 1.0 / 1024.0;

// A BGR float picture: a hue sweep, greys and random colours, all in 0..1.
cv::Mat testPicture(int cols = 64, int rows = 48)
{
    // Rows 0 to 7 are the grey ramp, rows 8 to 15 the hue sweep and the rest random, so the height
    // decides what a test sees: an 8 x 8 picture is grey only, and a 16 x 16 one has no random
    // rows.
    cv::Mat m(rows, cols, CV_32FC3);
    // The fixed seed gives the same colours on each call, so a failure can be reproduced and two
    // pictures of equal size are identical.
    cv::RNG rng(21);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // Dividing by cols - 1 makes the last column exactly 1, so both ends of a table are
            // reached. It also means cols must be at least 2.
            cv::Vec3f& p = m.at<cv::Vec3f>(y, x);
            if (y < 8)
                p = cv::Vec3f(float(x) / (cols - 1), float(x) / (cols - 1), float(x) / (cols - 1));
            else if (y < 16)
                p = cv::Vec3f(float(x % 8) / 7, float(y - 8) / 7, 1.0f - float(x) / (cols - 1));
            else
                p = cv::Vec3f(rng.uniform(0.0f, 1.0f), rng.uniform(0.0f, 1.0f), rng.uniform(0.0f, 1.0f));
        }
    return m;
}

// The picture as a float texture whose pixel format is GL_BGR, or GL_RGB
// (the same memory: blue lands in the first component).
Texture upload(const cv::Mat& bgr, bool rgbFormat)
{
    // The 32-bit float storage keeps the picture unquantised and lets values above 1 reach the
    // shader, which the maximum-luminance test depends on. Nearest filtering hands each output
    // pixel one source pixel instead of a mix of neighbours.
    Texture t;
    EXPECT_TRUE(t.init(GL_TEXTURE_2D, bgr.cols, bgr.rows, GL_RGB32F, rgbFormat ? GL_RGB : GL_BGR, GL_FLOAT,
        GL_CLAMP_TO_EDGE, GL_NEAREST));
    EXPECT_TRUE(t.setData(bgr));
    return t;
}

// The target is 32-bit float so that the read-back adds no 8-bit rounding and no clamp at 1. With
// a normalised format a result of 1.12 would come back as 1 and the tolerances below would be
// meaningless.
FrameBuffer floatTarget(int cols, int rows)
{
    FrameBuffer fb;
    EXPECT_TRUE(fb.init(GL_TEXTURE_2D, cols, rows, GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_CLAMP_TO_EDGE, GL_NEAREST));
    return fb;
}

// The CPU reference of one pixel: an RGB triple in, an RGB triple out.
using Reference = std::function<void(const float in[3], float out[3])>;

// Largest difference of the drawn RGBA picture (red first) against the reference.
double maxError(const cv::Mat& drawn, const cv::Mat& bgr, const Reference& ref, double* alphaError = nullptr)
{
    // Row y of the drawn picture is compared with row y of the source, so an upside-down draw
    // fails here as well as a wrong colour. The source is BGR and the reference works on RGB,
    // hence the swap when in is filled.
    double worst = 0, alpha = 0;
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3f& p = bgr.at<cv::Vec3f>(y, x);
            const float in[3] = { p[2], p[1], p[0] };
            float want[3];
            ref(in, want);
            const cv::Vec4f& got = drawn.at<cv::Vec4f>(y, x);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(double(got[c]) - want[c]));
            alpha = std::max(alpha, std::fabs(double(got[3]) - 1.0));
        }
    // Alpha is measured against 1 and kept out of the returned value, so a caller that passes no
    // pointer does not check alpha at all.
    if (alphaError)
        *alphaError = alpha;
    return worst;
}

// The grid's own table (blue fastest, triples blue-green-red) in .cube order.
std::vector<float> gridAsCube(const std::vector<float>& lut, int n)
{
    // Both the order of the entries and the order inside each triple change. With n = 32, the
    // entry i = 1, j = 0, k = 0 sits at 1024 in the grid and at 1 in the result, because red runs
    // slowest in the first and fastest in the second. After this, lookup3D can treat the grid like
    // a table from a file.
    std::vector<float> cube(lut.size());
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                const size_t grid = static_cast<size_t>(i) * n * n + static_cast<size_t>(j) * n + k;
                const size_t file = static_cast<size_t>(k) * n * n + static_cast<size_t>(j) * n + i;
                cube[3 * file] = lut[3 * grid + 2];
                cube[3 * file + 1] = lut[3 * grid + 1];
                cube[3 * file + 2] = lut[3 * grid];
            }
    return cube;
}

// GoogleTest builds a new fixture for each test, so the context, the temporary directory and the
// engine are not shared between tests. A LUT or grading set in one test cannot reach the next.
class ColorAdjustEngineTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the bodies may use engine and the
    // GL context without checking them again.
    void SetUp() override
    {
        ASSERT_TRUE(gl.isValid()) << gl.error();
        engine = std::make_unique<ColorAdjustEngine>("color adjust");
        ASSERT_TRUE(engine->initGeometry());
    }
    // The engine goes first, while the GL context it was created in still exists. The member order
    // gives the same guarantee: gl is declared before engine and is therefore destroyed after it.
    void TearDown() override { engine.reset(); }
    std::string write(const std::string& name, const std::string& bytes) { return dir.write(name, bytes); }
    // Draws with the default unpack alignment of 4, as a fresh context has it.
    cv::Mat draw(const Texture& src, float tech, float create)
    {
        // The target takes the source's size, so source and result pixels correspond one to one
        // and maxError can compare them by index.
        FrameBuffer out = floatTarget(src.width(), src.height());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        EXPECT_TRUE(engine->drawGeometry(src, out, tech, create));
        return out.getData();
    }

    vetest::GlTestContext gl;
    vetest::camerafile::TempDir dir;
    std::unique_ptr<ColorAdjustEngine> engine;
};

} // namespace

// Nothing is loaded or graded after initGeometry, so this pins the starting state: both slots
// empty and a grid that returns its input, even at full strengths.
TEST_F(ColorAdjustEngineTest, IdentityGridPassesEitherChannelOrderThrough)
{
    const cv::Mat pic = testPicture();
    const Reference same = [](const float in[3], float out[3]) { std::copy(in, in + 3, out); };
    for (bool rgbFormat : { false, true }) {
        // Starting at 1 makes the alpha check fail if maxError does not write to it.
        double alpha = 1;
        EXPECT_LT(maxError(draw(upload(pic, rgbFormat), 1, 1), pic, same, &alpha), kHalf + 1e-4) << rgbFormat;
        EXPECT_LT(alpha, 1e-6) << rgbFormat;
    }
}

// LUT files of every kind applied on the GPU against the CPU lookup of the table.
TEST_F(ColorAdjustEngineTest, LutSlotsMatchTheCpuLookup)
{
    const cv::Mat pic = testPicture();
    struct Case {
        std::string file;
        std::string bytes;
        int type, size;
        std::vector<float> table;
        ColorAdjust::importlut_type slot;
    };
    const auto t33 = vetest::makeTestTable3D(33), t17 = vetest::makeTestTable3D(17), t5 = vetest::makeTestTable3D(5);
    const auto t1 = vetest::makeTestTable1D(17);
    std::string scrambledBin;
    // The same 17-point table is used plain in a .cube case and scrambled here, so the engine has
    // to undo the scrambling with the default key before it can read the table.
    ASSERT_TRUE(
        VEEncryptor::encryptString(velmor::encodeVelmorLUT(3, 17, t17), scrambledBin, VEEncryptor::getDefaultKey()));
    const std::vector<Case> cases = {
        { "a33.cube", velmor::encodeCubeLUT(3, 33, t33), 3, 33, t33, ColorAdjust::LUT_TECH },
        { "a17.cube", velmor::encodeCubeLUT(3, 17, t17), 3, 17, t17, ColorAdjust::LUT_TECH },
        { "one17.cube", velmor::encodeCubeLUT(1, 17, t1), 1, 17, t1, ColorAdjust::LUT_TECH },
        { "a5.look", velmor::encodeLookLUT(5, t5), 3, 5, t5, ColorAdjust::LUT_CREATE },
        { "s17.bin", scrambledBin, 3, 17, t17, ColorAdjust::LUT_CREATE },
    };
    for (const Case& c : cases) {
        // Each file gets a new engine because a loaded slot stays in effect. Without this,
        // one17.cube would still fill the technical slot while the creative cases run, and would
        // be applied at 0.9 on top of the LUT under test.
        engine = std::make_unique<ColorAdjustEngine>("color adjust");
        ASSERT_TRUE(engine->initGeometry());
        ASSERT_TRUE(engine->updateColorLUT(write(c.file, c.bytes), c.slot, 1.0f)) << c.file;
        const bool tech = c.slot == ColorAdjust::LUT_TECH;
        // Strength 1 shows the table alone, 0 has to give the input back although a LUT is loaded,
        // and 0.35 checks the blend between them.
        for (float strength : { 1.0f, 0.0f, 0.35f })
            for (bool rgbFormat : { false, true }) {
                // The blend uses the strength passed to the draw, not the 1.0 given when the file
                // was loaded. For example, an input of 0.4 that looks up to 0.8 at strength 0.35
                // gives 0.26 + 0.28 = 0.54.
                const Reference ref = [&](const float in[3], float out[3]) {
                    float looked[3];
                    if (c.type == 3)
                        vetest::lookup3D(c.table, c.size, in, looked);
                    else
                        vetest::lookup1D(c.table, c.size, in, looked);
                    for (int k = 0; k < 3; ++k)
                        out[k] = in[k] * (1 - strength) + looked[k] * strength;
                };
                // The slot under test gets the strength and the other one 0.9. That other slot
                // holds no LUT, so its strength must have no effect on the picture.
                const cv::Mat drawn = draw(upload(pic, rgbFormat), tech ? strength : 0.9f, tech ? 0.9f : strength);
                EXPECT_LT(maxError(drawn, pic, ref), kLevel + kHalf)
                    << c.file << " strength " << strength << (rgbFormat ? " RGB" : " BGR");
            }
    }
}

// Both slots and the grid at once apply in the order technical, creative, grid.
TEST_F(ColorAdjustEngineTest, SlotsAndGridComposeInOrder)
{
    const cv::Mat pic = testPicture();
    const auto t1 = vetest::makeTestTable1D(33);
    const auto t9 = vetest::makeTestTable3D(9);
    ASSERT_TRUE(engine->updateColorLUT(write("t.cube", velmor::encodeCubeLUT(1, 33, t1)), ColorAdjust::LUT_TECH, 1));
    ASSERT_TRUE(engine->updateColorLUT(write("c.bin", velmor::encodeVelmorLUT(3, 9, t9)), ColorAdjust::LUT_CREATE, 1));
    std::vector<float> params(12, 0.0f);
    params[2] = 35; // contrast
    params[3] = -40; // temperature
    params[11] = 30; // saturation
    engine->updateColor(params);
    // The table has to be fetched after updateColor, since it is the grid for these parameters
    // that the draw will use. It holds 32 * 32 * 32 triples, the size passed on to gridAsCube and
    // lookup3D.
    const std::vector<float> grid = gridAsCube(engine->colorAdjust().lut_vector, 32);
    const float ts = 0.8f, cs = 0.6f;
    // Each stage takes the blended output of the stage before it, not the original input: in goes
    // to b, b to d, and d to the grid. The grid has no strength of its own and applies in full.
    // These tables do not commute, so another order would give other colours.
    const Reference ref = [&](const float in[3], float out[3]) {
        float a[3], b[3], c[3], d[3];
        vetest::lookup1D(t1, 33, in, a);
        for (int k = 0; k < 3; ++k)
            b[k] = in[k] * (1 - ts) + a[k] * ts;
        vetest::lookup3D(t9, 9, b, c);
        for (int k = 0; k < 3; ++k)
            d[k] = b[k] * (1 - cs) + c[k] * cs;
        vetest::lookup3D(grid, 32, d, out);
    };
    // One more kHalf than for a single table, as the rounding of several lookups adds up along the
    // chain.
    EXPECT_LT(maxError(draw(upload(pic, false), ts, cs), pic, ref), kLevel + 2 * kHalf);
}

// The grading grid with every parameter, on the GPU, against its table looked up on the CPU.
TEST_F(ColorAdjustEngineTest, GradingMatchesTheGridTable)
{
    const cv::Mat pic = testPicture();
    // Entries 0 and 9 stay at 0 in both rows. Each of the other ten has opposite signs in the two
    // rows, so it is tried in both directions.
    const std::vector<std::vector<float>> settings = {
        { 0, 40, 30, 25, -20, 35, -30, 20, 15, 0, 45, -25 },
        { 0, -60, -50, -70, 60, -40, 50, -20, -35, 0, -50, 60 },
    };
    for (const auto& p : settings) {
        engine->updateColor(p);
        // The second round shows that a new list replaces the previous parameters and is not added
        // to them.
        EXPECT_EQ(engine->parameters(), p);
        const std::vector<float> grid = gridAsCube(engine->colorAdjust().lut_vector, 32);
        const Reference ref = [&](const float in[3], float out[3]) { vetest::lookup3D(grid, 32, in, out); };
        EXPECT_LT(maxError(draw(upload(pic, false), 1, 1), pic, ref), kLevel + kHalf) << p[1];
    }
    // One entry at a time (index 0..11), then a refused index.
    engine->updateColor(0.0f, 1);
    // This overload takes the value first and the index second. Entry 1 was -60 from the last
    // setting, so reading 0 proves that the write arrived.
    EXPECT_EQ(engine->parameters()[1], 0.0f);
    engine->updateColor(5.0f, 12);
    // Index 12 is one past the end, and the list must neither grow nor change size when it is
    // refused.
    EXPECT_EQ(engine->parameters().size(), 12u);
}

TEST_F(ColorAdjustEngineTest, MaximumLuminanceScaleGradesValuesAboveOne)
{
    // The scalar is in BGR order, so red is 1.12, green 0.5 and blue 1.1. Green stays below 1 to
    // show that an ordinary value is kept in both halves of the test.
    cv::Mat pic(4, 4, CV_32FC3, cv::Scalar(1.1f, 0.5f, 1.12f));
    const Reference same = [](const float in[3], float out[3]) { std::copy(in, in + 3, out); };
    const Reference clipped = [](const float in[3], float out[3]) {
        for (int k = 0; k < 3; ++k)
            out[k] = std::min(1.0f, in[k]);
    };
    // With the scale untouched the grid covers 0 to 1 only, so red and blue are expected at 1 and
    // green at 0.5.
    EXPECT_LT(maxError(draw(upload(pic, false), 1, 1), pic, clipped), kHalf + 1e-4);
    // 1.1265 lies just above the brightest component, 1.12, so after scaling the whole picture
    // falls inside the grid and comes back unclipped.
    engine->updateMaxLuminance(1.1265f);
    EXPECT_LT(maxError(draw(upload(pic, false), 1, 1), pic, same), 2 * kHalf);
    engine->updateMaxLuminance(0.0f); // refused
    engine->updateMaxLuminance(std::nanf(""));
    // Neither zero nor NaN may replace the stored scale, so the last valid value has to survive
    // both calls.
    EXPECT_FLOAT_EQ(engine->maxLuminanceScale(), 1.1265f);
}

TEST_F(ColorAdjustEngineTest, UnreadableLutLeavesTheFrameUngraded)
{
    LoggerCapture capture;
    const cv::Mat pic = testPicture();
    const Reference same = [](const float in[3], float out[3]) { std::copy(in, in + 3, out); };
    const std::string good = write("g.cube", velmor::encodeCubeLUT(3, 5, vetest::makeTestTable3D(5)));
    ASSERT_TRUE(engine->updateColorLUT(good, ColorAdjust::LUT_TECH, 1));
    // This is the control: the good LUT must change the picture visibly, or the later check that
    // the picture is unchanged would pass without proving anything.
    EXPECT_GT(maxError(draw(upload(pic, false), 1, 1), pic, same), 0.05);

    // A file that turns bad: the previous LUT must not stay in use.
    const std::string bad = write("b.cube", "LUT_3D_SIZE 5\n0 0 0\n");
    // The header announces size 5, which means 125 rows, but only one follows. The call has to
    // report the failure and also empty the slot, and the next draw checks the latter.
    EXPECT_FALSE(engine->updateColorLUT(bad, ColorAdjust::LUT_TECH, 1));
    EXPECT_LT(maxError(draw(upload(pic, false), 1, 1), pic, same), kHalf + 1e-4);
    bool sawLine = false;
    for (const auto& m : capture.take())
        sawLine = sawLine || m->text.find("could not be read") != std::string::npos;
    EXPECT_TRUE(sawLine);
}

TEST_F(ColorAdjustEngineTest, RefusesToDrawWithoutObjects)
{
    LoggerCapture capture;
    ColorAdjustEngine fresh("fresh");
    const cv::Mat pic = testPicture(8, 8);
    FrameBuffer out = floatTarget(8, 8);
    EXPECT_FALSE(fresh.drawGeometry(upload(pic, false), out, 1, 1)); // no initGeometry
    // A default-constructed Texture has no storage, and the same holds for the FrameBuffer in the
    // next call. The engine itself is ready here, so the refusal must come from the arguments.
    EXPECT_FALSE(engine->drawGeometry(Texture(), out, 1, 1));
    EXPECT_FALSE(engine->drawGeometry(upload(pic, false), FrameBuffer(), 1, 1));
    // The grading program is part of the library self-test.
    std::string report;
    EXPECT_TRUE(velmor::glsl::selfTest(&report)) << report;
}

// The same 16-bit picture through FFmpeg's lut3d filter and through the engine.
TEST_F(ColorAdjustEngineTest, ThirtyThreeCubeMatchesFfmpegLut3d)
{
    const int cols = 64, rows = 48;
    const cv::Mat pic = testPicture(cols, rows);
    cv::Mat rgb16(rows, cols, CV_16UC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const cv::Vec3f& p = pic.at<cv::Vec3f>(y, x);
            // FFmpeg's rgb48le wants red first, so the channels are swapped on the way.
            // saturate_cast rounds to the nearest code instead of cutting off, and keeps 1.0 at
            // 65535.
            rgb16.at<cv::Vec3w>(y, x) = cv::Vec3w(cv::saturate_cast<ushort>(p[2] * 65535.0f),
                cv::saturate_cast<ushort>(p[1] * 65535.0f), cv::saturate_cast<ushort>(p[0] * 65535.0f));
        }
    // The engine is fed the rounded 16-bit values, not the original picture. Otherwise the two
    // sides would start up to half a 16-bit step apart and the tight comparison at the end would
    // measure that as well.
    cv::Mat exact(rows, cols, CV_32FC3); // what both sides see, as BGR floats
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const cv::Vec3w& p = rgb16.at<cv::Vec3w>(y, x);
            exact.at<cv::Vec3f>(y, x) = cv::Vec3f(p[2] / 65535.0f, p[1] / 65535.0f, p[0] / 65535.0f);
        }
    const auto table = vetest::makeTestTable3D(33);
    const std::string cube = write("ff.cube", velmor::encodeCubeLUT(3, 33, table));
    // Three channels of two bytes make 6 bytes per pixel, so 64 x 48 gives 18432 bytes. Writing
    // them in one piece relies on the matrix having no row padding, which holds for one allocated
    // like this, and on a little-endian host.
    const std::string in = write("in.rgb", std::string(reinterpret_cast<const char*>(rgb16.data), rgb16.total() * 6));
    const std::string outPath = dir.path() + "/out.rgb";
    // The arguments go to the process as a list, without a shell. Inside the filter string,
    // though, a colon separates options, so the path of the cube file must not contain one.
    const QStringList args = { "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb48le", "-s",
        QString("%1x%2").arg(cols).arg(rows), "-i", QString::fromStdString(in), "-vf",
        QString("lut3d=file=%1:interp=trilinear").arg(QString::fromStdString(cube)), "-f", "rawvideo", "-pix_fmt",
        "rgb48le", QString::fromStdString(outPath) };
    // The call waits for FFmpeg to end and gives a negative result if the program cannot be
    // started, so a machine without FFmpeg fails this test instead of skipping it.
    ASSERT_EQ(QProcess::execute("ffmpeg", args), 0);
    std::ifstream f(outPath, std::ios::binary);
    std::vector<uint16_t> ff(static_cast<size_t>(cols) * rows * 3);
    // A short read sets the stream's fail state, so an output with fewer pixels than expected
    // stops the test here.
    ASSERT_TRUE(f.read(reinterpret_cast<char*>(ff.data()), static_cast<std::streamsize>(ff.size() * 2)));

    ASSERT_TRUE(engine->updateColorLUT(cube, ColorAdjust::LUT_TECH, 1.0f));
    const cv::Mat drawn = draw(upload(exact, false), 1, 1);
    double worst = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            for (int c = 0; c < 3; ++c) {
                // Both pictures have red first. Pixel x = 2, y = 1 starts at (64 + 2) * 3 = 198 in
                // FFmpeg's flat array.
                const double want = ff[(static_cast<size_t>(y) * cols + x) * 3 + c] / 65535.0;
                worst = std::max(worst, std::fabs(double(drawn.at<cv::Vec4f>(y, x)[c]) - want));
            }
    EXPECT_LT(worst, kLevel + kHalf);
    // FFmpeg's lookup and the CPU reference agree more tightly still.
    const Reference ref = [&](const float i3[3], float o3[3]) { vetest::lookup3D(table, 33, i3, o3); };
    // This compares the test's own reference with an independent implementation. If it fails while
    // the GPU check passes, lookup3D is the place to look, and the other tests that use it are
    // affected too.
    double cpuVsFfmpeg = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const cv::Vec3f& p = exact.at<cv::Vec3f>(y, x);
            const float i3[3] = { p[2], p[1], p[0] };
            float o3[3];
            ref(i3, o3);
            for (int c = 0; c < 3; ++c)
                cpuVsFfmpeg = std::max(
                    cpuVsFfmpeg, std::fabs(double(o3[c]) - ff[(static_cast<size_t>(y) * cols + x) * 3 + c] / 65535.0));
        }
    EXPECT_LT(cpuVsFfmpeg, 2.0 / 65535.0 + 1e-6);
}

// A 1-D table longer than this GPU's widest texture is read but not applied.
TEST_F(ColorAdjustEngineTest, TableBeyondTheGpuLimitIsNotApplied)
{
    GLint max2D = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max2D);
    // If the GPU's limit reaches the longest table the readers accept, no readable file can be too
    // wide and there is nothing to test.
    if (max2D >= velmor::kMaxLut1DSize)
        GTEST_SKIP() << "this GPU takes every 1-D table the readers accept";
    LoggerCapture capture;
    // One more than the limit is the smallest width that fails. After the check above it is still
    // within what the readers accept, so the refusal has to come from the GPU limit.
    const int n = max2D + 1;
    std::vector<float> table(static_cast<size_t>(3) * n);
    // The table is a falling ramp from 1 to 0, which inverts the picture. If it were applied after
    // all, the comparison with the unchanged input would fail by a wide margin.
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            table[static_cast<size_t>(3) * i + c] = 1.0f - float(i) / (n - 1);
    const cv::Mat pic = testPicture(16, 16);
    const Reference same = [](const float in[3], float out[3]) { std::copy(in, in + 3, out); };
    EXPECT_FALSE(
        engine->updateColorLUT(write("wide.bin", velmor::encodeVelmorLUT(1, n, table)), ColorAdjust::LUT_CREATE, 1.0f));
    // The type of the file is recorded even though the call returned false, so a non-zero type
    // alone does not mean that a LUT is in use.
    EXPECT_EQ(engine->colorAdjust().lut_create_type, 1); // read, but not applied
    EXPECT_LT(maxError(draw(upload(pic, false), 1, 1), pic, same), kHalf + 1e-4);
    bool sawLine = false;
    for (const auto& m : capture.take())
        sawLine = sawLine || m->text.find("does not fit this GPU") != std::string::npos;
    EXPECT_TRUE(sawLine);
}
