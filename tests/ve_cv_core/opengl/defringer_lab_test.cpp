// The defringe pass reading its samples' Lab values from a pass of their own
// draws the pixels of the pass that converts every sample itself: bit for bit
// on a float target and on the lens ring's format, for 8-bit lens images with
// each filter the render thread uses, for 16-bit ones fetched at texel
// centres, on noise (every pixel a coloured edge) and on a photo-like image
// with fringes beside highlights, on wide purple patches beside white ones
// (similar samples off the edge), with the log curve, manual mode, the
// similarity rule and the fill each way, RAW development settings, and a frame
// large enough to be analysed at half size. 16-bit images filtered linearly
// are read a hair off their texel centres by the one-program form (its sample
// coordinates carry float rounding and the filter weighs it), so there the
// two agree to one code in 65535. And a mipmapped lens ring gives the pixels
// of a plain one: the samples come from the full-size image.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine_support.h"
#include "stills/stillfixtures.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/opengl/defringer.h"

using velmor::Defringer;
using velmor::FrameBuffer;
using velmor::Texture;

namespace {

class DefringerLabTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

cv::Mat noiseImage(int cols, int rows, int depth, int seed)
{
    cv::Mat m(rows, cols, CV_MAKETYPE(depth, 3));
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, depth == CV_16U ? 65536 : 256);
    return m;
}

// A lens texture as the render thread's ring holds it: RGB, 8 or 16 bits, with `filter`.
Texture lensTexture(const cv::Mat& image, GLenum filter)
{
    const bool wide = image.depth() == CV_16U;
    Texture t;
    EXPECT_TRUE(t.init(GL_TEXTURE_2D, image.cols, image.rows, wide ? GL_RGB16 : GL_RGB, GL_BGR,
        wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, filter));
    EXPECT_TRUE(t.setData(image));
    return t;
}

// A float target, or one like the export's lens ring (mipmapped).
FrameBuffer targetLike(const cv::Mat& image, bool floatTarget)
{
    FrameBuffer fb;
    const bool wide = image.depth() == CV_16U;
    if (floatTarget)
        EXPECT_TRUE(fb.init(GL_TEXTURE_2D, image.cols, image.rows, GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_CLAMP_TO_EDGE,
            GL_NEAREST));
    else
        EXPECT_TRUE(fb.init(GL_TEXTURE_2D, image.cols, image.rows, wide ? GL_RGB16 : GL_RGB, GL_BGR,
            wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR));
    return fb;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && a.isContinuous() && b.isContinuous()
        && std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

// Pixels whose value differs between a and b (any channel).
int differingPixels(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    std::vector<cv::Mat> planes;
    cv::split(d.reshape(d.channels()), planes);
    cv::Mat any = planes[0] != 0;
    for (size_t i = 1; i < planes.size(); ++i)
        any |= planes[i] != 0;
    return cv::countNonZero(any);
}

// Wide purple patches beside white ones on grey: the purple pixels at a
// patch's border are fringe candidates whose similar samples lie inside the
// patch, off the edge (so the samples' edge values decide what is averaged).
cv::Mat purplePatches(int cols, int rows)
{
    cv::Mat m(rows, cols, CV_8UC3, cv::Scalar(110, 110, 110));
    for (int y = 2, row = 0; y + 14 <= rows; y += 18, ++row)
        for (int x = 2 + (row % 2) * 9; x + 26 <= cols; x += 30) {
            m(cv::Rect(x, y, 8, 14)).setTo(cv::Scalar(250, 250, 250));
            m(cv::Rect(x + 8, y, 16, 14)).setTo(cv::Scalar(217, 51, 166));
        }
    return m;
}

struct Setting {
    const char* name;
    std::function<void(Defringer&)> apply;
};

const std::vector<Setting>& settings()
{
    static const std::vector<Setting> all {
        { "defaults", [](Defringer&) {} },
        { "log", [](Defringer& d) { d.is_log = true; } },
        { "manual map",
            [](Defringer& d) {
                d.use_chroma_weight_map = true;
                d.updateChromaWeightMap(std::vector<cv::Vec3b> { { 217, 51, 166 }, { 153, 51, 178 }, { 40, 200, 60 } });
            } },
        { "similarity off, fill off",
            [](Defringer& d) {
                d.use_chroma_similarity = false;
                d.fill_color_neighbourhood = false;
            } },
        { "similarity off, fill on", [](Defringer& d) { d.use_chroma_similarity = false; } },
        { "low edge threshold", [](Defringer& d) { d.thresh = 8.0f; } },
        { "every hue, stored order",
            [](Defringer& d) {
                d.purple_only = false;
                d.reverse_rb = true;
            } },
        { "RAW development",
            [](Defringer& d) {
                d.gamma_val = 2.381f;
                d.gain_val = cv::Vec3f(1.7f, 1.7f, 1.7f);
                d.cc_matrix = cv::Matx33f(1.62f, -0.48f, -0.14f, -0.21f, 1.43f, -0.22f, 0.03f, -0.52f, 1.49f);
            } },
        { "RAW development, log, manual map, similarity off",
            [](Defringer& d) {
                d.gamma_val = 2.381f;
                d.gain_val = cv::Vec3f(1.3f, 1.3f, 1.3f);
                d.cc_matrix = cv::Matx33f(1.2f, -0.1f, -0.1f, -0.05f, 1.1f, -0.05f, 0.0f, -0.2f, 1.2f);
                d.is_log = true;
                d.use_chroma_similarity = false;
                d.use_chroma_weight_map = true;
                d.updateChromaWeightMap(std::vector<cv::Vec3b> { { 217, 51, 166 }, { 140, 60, 120 } });
            } },
    };
    return all;
}

// Both forms of the pass on `image`, on a float target and on one of the ring's format.
struct Outcome {
    cv::Mat eachFloat, labFloat, eachRing, labRing, input;
};

Outcome runBoth(const cv::Mat& image, GLenum filter, const Setting& setting)
{
    Outcome o;
    Texture input = lensTexture(image, filter);
    for (const bool each : { true, false }) {
        Defringer d;
        EXPECT_TRUE(d.init(image.cols, image.rows));
        setting.apply(d);
        d.convert_each_sample = each;
        for (const bool floatTarget : { true, false }) {
            FrameBuffer out = targetLike(image, floatTarget);
            EXPECT_TRUE(d.defringeGL(input, out));
            glFinish();
            cv::Mat got = out.getData();
            (floatTarget ? (each ? o.eachFloat : o.labFloat) : (each ? o.eachRing : o.labRing)) = got;
        }
    }
    o.input = image;
    return o;
}

} // namespace

TEST_F(DefringerLabTest, LabPassDrawsThePixelsOfTheOneProgramPass)
{
    struct Input {
        const char* name;
        cv::Mat image;
        GLenum filter;
        bool bitExact; // texels fetched at their centres by both forms
        size_t settingsUsed; // the first ones of the settings table
    };
    const size_t all = settings().size(), defaultsAndLog = 2;
    const cv::Mat fringed8 = vetest::fringedPicture(200, 136, CV_8U);
    const cv::Mat fringed16 = vetest::fringedPicture(200, 136, CV_16U);
    const Input inputs[] = {
        { "noise, mipmapped ring (export)", noiseImage(96, 64, CV_8U, 1), GL_LINEAR_MIPMAP_LINEAR, true, all },
        { "fringes, mipmapped ring (export)", fringed8, GL_LINEAR_MIPMAP_LINEAR, true, all },
        { "fringes, linear ring (stereo model)", fringed8, GL_LINEAR, true, all },
        { "fringes, nearest ring (colour picker)", fringed8, GL_NEAREST, true, all },
        // All but the last setting: its picked colours are not the patches' once developed.
        { "purple patches, mipmapped ring", purplePatches(160, 96), GL_LINEAR_MIPMAP_LINEAR, true, all - 1 },
        { "noise, 16-bit, nearest", noiseImage(96, 64, CV_16U, 2), GL_NEAREST, true, all },
        { "fringes, 16-bit, nearest", fringed16, GL_NEAREST, true, all },
        { "fringes, 16-bit, mipmapped", fringed16, GL_LINEAR_MIPMAP_LINEAR, false, all },
        { "noise, 16-bit, mipmapped", noiseImage(96, 64, CV_16U, 3), GL_LINEAR_MIPMAP_LINEAR, false, all },
        // The widest frames: texture coordinates carry the most rounding there.
        { "noise, 16384 x 40, mipmapped", noiseImage(16384, 40, CV_8U, 5), GL_LINEAR_MIPMAP_LINEAR, true,
            defaultsAndLog },
        { "noise, 40 x 16384, 16-bit, nearest", noiseImage(40, 16384, CV_16U, 6), GL_NEAREST, true, defaultsAndLog },
        // Analysed at half size (offsets twice as far); the edge map is read between its texels.
        { "fringes, 4096 x 2048, mipmapped", vetest::fringedPicture(4096, 2048, CV_8U), GL_LINEAR_MIPMAP_LINEAR, true,
            defaultsAndLog },
        // Odd sizes at half size: the reduced frame is not exactly half, so the
        // samples' edge values come from between the edge map's texels at
        // uneven steps (and from its clamped border).
        { "fringes, 4093 x 2047, linear", vetest::fringedPicture(4093, 2047, CV_8U), GL_LINEAR, true, defaultsAndLog },
    };
    for (const Input& in : inputs) {
        for (size_t i = 0; i < in.settingsUsed; ++i) {
            const Setting& s = settings()[i];
            SCOPED_TRACE(std::string(in.name) + ", " + s.name);
            const Outcome o = runBoth(in.image, in.filter, s);
            ASSERT_FALSE(o.eachFloat.empty());
            ASSERT_FALSE(o.labRing.empty());
            // The pass did work here: some pixels were rebuilt.
            const int changed = differingPixels(o.eachRing, o.input);
            EXPECT_GT(changed, 0);
            if (in.bitExact) {
                EXPECT_TRUE(samePixels(o.labFloat, o.eachFloat))
                    << differingPixels(o.labFloat, o.eachFloat) << " pixels differ on the float target";
                EXPECT_TRUE(samePixels(o.labRing, o.eachRing))
                    << differingPixels(o.labRing, o.eachRing) << " pixels differ on the ring's format";
            } else {
                const int differ = differingPixels(o.labRing, o.eachRing);
                const double worst = cv::norm(o.labRing, o.eachRing, cv::NORM_INF);
                std::printf("%s, %s: %d of %d pixels changed by the pass; %d differ between the forms, by at most "
                            "%.0f of 65535\n",
                    in.name, s.name, changed, o.input.rows * o.input.cols, differ, worst);
                EXPECT_LE(worst, 1.0);
                EXPECT_LE(differ, changed / 20 + 1);
                EXPECT_LE(cv::norm(o.labFloat, o.eachFloat, cv::NORM_INF), 2.0 / 65535.0);
            }
        }
    }
}

// The loop over the samples runs for some pixels only; a lens ring with
// mipmaps (the export's) must not hand those pixels samples of a smaller
// level: the pass draws the pixels it draws from the same image without mipmaps.
TEST_F(DefringerLabTest, MipmappedRingsAreSampledAtFullSize)
{
    for (const cv::Mat& image : { noiseImage(96, 64, CV_8U, 4), vetest::fringedPicture(200, 136, CV_8U, 9) }) {
        for (const Setting& s : settings()) {
            SCOPED_TRACE(std::string(s.name) + (image.cols == 96 ? ", noise" : ", fringes"));
            const Outcome mipmapped = runBoth(image, GL_LINEAR_MIPMAP_LINEAR, s);
            const Outcome plain = runBoth(image, GL_LINEAR, s);
            ASSERT_FALSE(plain.eachRing.empty());
            EXPECT_TRUE(samePixels(mipmapped.eachRing, plain.eachRing))
                << differingPixels(mipmapped.eachRing, plain.eachRing) << " pixels differ, one program";
            EXPECT_TRUE(samePixels(mipmapped.labRing, plain.labRing))
                << differingPixels(mipmapped.labRing, plain.labRing) << " pixels differ, Lab pass";
        }
    }
}
