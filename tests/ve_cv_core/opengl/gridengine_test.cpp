// GridEngine: the preview grid drawn on Mesa and compared pixel by pixel with
// the lines the preview is meant to show.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <functional>

#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl/gridengine.h"

using velmor::FrameBuffer;
using velmor::GridConfig;
using velmor::GridEngine;

namespace {

// None stands for a pixel the grid leaves at the transparent clear colour.
enum Pixel { None, Grey, Teal };

// Blue comes first, matching the GL_BGRA read-back: the teal below is red 69, green 164, blue 161.
const cv::Vec4b kGrey(73, 73, 73, 255); // BGRA
const cv::Vec4b kTeal(161, 164, 69, 255);

class GridEngineTest : public ::testing::Test {
protected:
    // The context has to be valid before the engine creates its geometry. A failed ASSERT here
    // keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(gl.isValid()) << gl.error();
        engine = std::make_unique<GridEngine>("display");
        ASSERT_TRUE(engine->initGeometry());
    }
    // Drops the engine while the context member still exists, as its GL objects need one to be
    // released.
    void TearDown() override { engine.reset(); }

    // Draws the grid over a transparent area and counts pixels that differ from `want`.
    int mismatches(const GridConfig& c, const std::function<Pixel(int x, int y)>& want)
    {
        // Set-up is checked with EXPECT, since ASSERT needs a function that returns void.
        FrameBuffer fb;
        EXPECT_TRUE(fb.init(GL_TEXTURE_2D, c.dst_width, c.dst_height, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE,
            GL_CLAMP_TO_EDGE, GL_NEAREST));
        fb.clearColor(0, 0, 0, 0);
        EXPECT_TRUE(engine->drawGeometry(fb, c));
        const cv::Mat img = fb.getData(); // row 0 is the bottom row, as the grid counts
        int bad = 0;
        for (int y = 0; y < img.rows; ++y)
            for (int x = 0; x < img.cols; ++x) {
                const cv::Vec4b got = img.at<cv::Vec4b>(y, x);
                const Pixel w = want(x, y);
                const cv::Vec4b expected = w == Grey ? kGrey : w == Teal ? kTeal : cv::Vec4b(0, 0, 0, 0);
                // The count goes up for each wrong pixel, but only the first five are printed, so
                // a shifted line doesn't flood the log.
                if (got != expected && ++bad <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << got << ", want " << expected;
            }
        return bad;
    }

    // Declared before the engine, so it is also destroyed after it.
    vetest::GlTestContext gl;
    std::unique_ptr<GridEngine> engine;
};

// Fields not set here keep their defaults, which the tests below rely on for centred lines and
// 72-pixel cells.
GridConfig preview(int w, int h, int dpi)
{
    GridConfig c;
    c.dst_width = w;
    c.dst_height = h;
    c.dpi = dpi;
    return c;
}

} // namespace

// Odd sizes give an exact middle pixel: (1001 - 1) / 2 = 500. Six grey columns fit on either side,
// from 500 - 432 = 68 to 500 + 432 = 932.
TEST_F(GridEngineTest, PreviewGridOnARatioOneScreen)
{
    // Centre column 500 and row 400 teal, grey lines every 72 pixels from them, one pixel wide.
    EXPECT_EQ(mismatches(preview(1001, 801, 1),
                  [](int x, int y) {
                      if (x == 500 || y == 400)
                          return Teal;
                      return std::abs(x - 500) % 72 == 0 || std::abs(y - 400) % 72 == 0 ? Grey : None;
                  }),
        0);
}

TEST_F(GridEngineTest, PreviewGridOnARatioTwoScreen)
{
    // Cells of 144 device pixels; the centre lines one pixel wide, every other line two
    // (offsets 144k - 1 and 144k from the centre).
    auto onLine = [](int offset) { return offset % 144 == 0 || offset % 144 == 143; };
    EXPECT_EQ(mismatches(preview(2001, 1601, 2),
                  [&](int x, int y) {
                      if (x == 1000 || y == 800)
                          return Teal;
                      return onLine(std::abs(x - 1000)) || onLine(std::abs(y - 800)) ? Grey : None;
                  }),
        0);
}

TEST_F(GridEngineTest, OtherLayouts)
{
    struct Case {
        const char* what;
        GridConfig config;
        std::function<Pixel(int, int)> want;
    };
    // Grey columns fall at 50, 100 and so on up to 250; the next, 300, is already outside the
    // target.
    GridConfig fromCorner = preview(300, 200, 1);
    fromCorner.centered = false;
    fromCorner.grid_h_width = 50;
    fromCorner.grid_v_width = 40;
    // Only the middle pixel of a centre line is teal. Columns 149 and 151 are grey, except where
    // they cross the teal row 100.
    GridConfig thick = preview(301, 201, 1);
    thick.line_width = 3;
    thick.grid_h_width = thick.grid_v_width = 30;
    // 1920 / 3 = 640 and 1080 / 3 = 360 give the inner lines. Teal remains only where these meet
    // the left column or bottom row, as at (0, 360) and (640, 0).
    GridConfig thirds = preview(1920, 1080, 1);
    thirds.mode = 1;
    thirds.grid_h_num = thirds.grid_v_num = 3;
    const Case cases[] = {
        { "uncentred: lines from the left and bottom edges, which are teal", fromCorner,
            [](int x, int y) {
                if (x == 0 || y == 0)
                    return Teal;
                return x % 50 == 0 || y % 40 == 0 ? Grey : None;
            } },
        { "three pixels wide: offsets 0, 1 and cell - 1", thick,
            [](int x, int y) {
                const int ox = std::abs(x - 150), oy = std::abs(y - 100);
                auto on = [](int o) { return o % 30 == 0 || o % 30 == 1 || o % 30 == 29; };
                if (!on(ox) && !on(oy))
                    return None;
                return ox == 0 || oy == 0 ? Teal : Grey;
            } },
        { "three by three cells without border lines", thirds,
            [](int x, int y) {
                const bool v = x == 640 || x == 1280, h = y == 360 || y == 720;
                if (!v && !h)
                    return None;
                return x == 0 || y == 0 ? Teal : Grey;
            } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(mismatches(c.config, c.want), 0) << c.what;
}

TEST_F(GridEngineTest, RecordsWithoutCellsAndTargetsWithoutObjectsAreRefused)
{
    GridConfig zeroCells = preview(100, 100, 1);
    zeroCells.mode = 1;
    zeroCells.grid_h_num = 0;
    GridConfig zeroWidth = preview(100, 100, 1);
    zeroWidth.grid_h_width = 0;
    GridConfig tooMany = preview(100, 100, 1);
    tooMany.mode = 2;
    tooMany.grid_v_num = 101;
    GridConfig noDpi = preview(100, 100, 0);
    for (const GridConfig& c : { zeroCells, zeroWidth, tooMany, noDpi }) {
        EXPECT_FALSE(velmor::isDrawable(c));
        EXPECT_FALSE(engine->draw(c));
    }
    // The unchanged record is drawable, so the refusals above come from the altered fields, and
    // the two below from the target and the engine.
    EXPECT_TRUE(velmor::isDrawable(preview(100, 100, 1)));
    // Never given init, so it has no GL objects to draw into.
    FrameBuffer none;
    EXPECT_FALSE(engine->drawGeometry(none, preview(100, 100, 1)));
    // initGeometry is left out on purpose, so a drawable record must still be refused.
    GridEngine uninitialised("display");
    EXPECT_FALSE(uninitialised.draw(preview(100, 100, 1)));
}
