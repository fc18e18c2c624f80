// Checks the texture wrapper and the helpers around it: format mapping between OpenCV and GL,
// half-float conversion, texture and view matrices, and the sharing of one GL name between copies.
// The helper tests are pure computation and run without a context, while the fixture-based tests
// upload patterned matrices and compare the read-back byte by byte. Several tests then look at the
// name itself with glIsTexture to see when it is really deleted. The prototype macro must be
// defined before the GL headers are included.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <opencv2/core.hpp>

#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/texture.h"

using velmor::Texture;

namespace {

// A small matrix of the given type whose every byte differs from its neighbours,
// so that swapped channels, rows or a wrong stride all show up.
cv::Mat patternMat(int type, int cols = 7, int rows = 5)
{
    cv::Mat m(rows, cols, type);
    const int depth = CV_MAT_DEPTH(type);
    // Counts channel values, not pixels, so k numbers each stored value across the whole matrix
    // and the channels of one pixel differ too.
    const int n = cols * CV_MAT_CN(type);
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < n; ++i) {
            const int k = r * n + i;
            switch (depth) {
            case CV_8U:
                // Wraps at 256 on purpose. In a one-channel matrix 7 wide, row 0 starts with 11
                // and row 1, at k = 7, with 270 - 256 = 14.
                m.ptr<uint8_t>(r)[i] = static_cast<uint8_t>(k * 37 + 11);
                break;
            case CV_16U:
                m.ptr<uint16_t>(r)[i] = static_cast<uint16_t>(k * 4099 + 7);
                break;
            case CV_32S:
                // Starts at -500000 and turns positive at k = 1, so both signs are covered. The
                // largest matrix used here stays far below the 32-bit limit.
                m.ptr<int32_t>(r)[i] = k * 1000003 - 500000;
                break;
            case CV_32F:
                // 0.3125 is 5/16, so these values are exact in a float and can be compared bit for
                // bit.
                m.ptr<float>(r)[i] = static_cast<float>(k) * 0.3125f - 3.0f;
                break;
            // Other depths are left unfilled, so callers must stay with the four handled above.
            default:
                break;
            }
        }
    return m;
}

// Compares size, type and then raw bytes row by row. Taking cols * elemSize bytes per row skips
// the padding of a sub-matrix, whose row step is larger than its visible width. Floats must match
// in their bits, not just in value.
bool sameMat(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    for (int r = 0; r < a.rows; ++r)
        if (std::memcmp(a.ptr(r), b.ptr(r), a.cols * a.elemSize()) != 0)
            return false;
    return true;
}

class TextureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

} // namespace

TEST(TextureFormats, MatTypeToGlParameters)
{
    struct Case {
        int matType;
        GLenum internal, format, type, halfInternal, halfType;
    };
    // Three- and four-channel data is laid out blue first, hence GL_BGR and GL_BGRA, except for
    // CV_32SC3, which uses GL_RGB_INTEGER. The half variants differ from the plain ones for float
    // matrices alone.
    const Case cases[] = {
        { CV_8UC1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_R8, GL_UNSIGNED_BYTE },
        { CV_16UC1, GL_R16, GL_RED, GL_UNSIGNED_SHORT, GL_R16, GL_UNSIGNED_SHORT },
        { CV_32SC1, GL_R32I, GL_RED_INTEGER, GL_INT, GL_R32I, GL_INT },
        { CV_32FC1, GL_R32F, GL_RED, GL_FLOAT, GL_R16F, GL_HALF_FLOAT },
        { CV_8UC2, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, GL_RG8, GL_UNSIGNED_BYTE },
        { CV_16UC2, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, GL_RG16, GL_UNSIGNED_SHORT },
        { CV_32FC2, GL_RG32F, GL_RG, GL_FLOAT, GL_RG16F, GL_HALF_FLOAT },
        { CV_8UC3, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_RGB, GL_UNSIGNED_BYTE },
        { CV_16UC3, GL_RGB16, GL_BGR, GL_UNSIGNED_SHORT, GL_RGB16, GL_UNSIGNED_SHORT },
        { CV_32SC3, GL_RGB32I, GL_RGB_INTEGER, GL_INT, GL_RGB32I, GL_INT },
        { CV_32FC3, GL_RGB32F, GL_BGR, GL_FLOAT, GL_RGB16F, GL_HALF_FLOAT },
        { CV_8UC4, GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, GL_RGBA, GL_UNSIGNED_BYTE },
        { CV_16UC4, GL_RGBA16, GL_BGRA, GL_UNSIGNED_SHORT, GL_RGBA16, GL_UNSIGNED_SHORT },
        { CV_32FC4, GL_RGBA32F, GL_BGRA, GL_FLOAT, GL_RGBA16F, GL_HALF_FLOAT },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.matType);
        velmor::GLenumT i = 0, f = 0, t = 0;
        velmor::getGLParamsFromMatType(c.matType, i, f, t, false);
        EXPECT_EQ(i, c.internal);
        EXPECT_EQ(f, c.format);
        EXPECT_EQ(t, c.type);
        velmor::getGLParamsFromMatType(c.matType, i, f, t, true);
        EXPECT_EQ(i, c.halfInternal);
        EXPECT_EQ(t, c.halfType);
    }
    // CV_64FC1 has no mapping, and the outputs must keep what the caller put in them. The distinct
    // start values 1, 2, 3 make a write to any of them visible.
    velmor::GLenumT i = 1, f = 2, t = 3;
    velmor::getGLParamsFromMatType(CV_64FC1, i, f, t, false);
    EXPECT_EQ(i, 1u);
    EXPECT_EQ(f, 2u);
    EXPECT_EQ(t, 3u);
}

TEST(TextureFormats, GlParametersToMatType)
{
    struct Case {
        GLenum format, type;
        int expected;
    };
    // This mapping is not the inverse of the one above. CV_32SC3 maps to GL_RGB_INTEGER with
    // GL_INT, yet that pair gives CV_8UC1 here. CV_8UC1 is also the answer for half floats and for
    // integer formats paired with GL_FLOAT, so that result alone does not prove a match.
    const Case cases[] = {
        { GL_RGBA, GL_FLOAT, CV_32FC4 },
        { GL_BGRA, GL_UNSIGNED_BYTE, CV_8UC4 },
        { GL_RED_INTEGER, GL_INT, CV_32SC1 },
        { GL_RG, GL_UNSIGNED_SHORT, CV_16UC2 },
        { GL_BGR, GL_FLOAT, CV_32FC3 },
        { GL_BGR_INTEGER, GL_INT, CV_32SC3 },
        { GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, CV_16UC4 },
        { GL_RGB, GL_UNSIGNED_BYTE, CV_8UC1 },
        { GL_RGB_INTEGER, GL_INT, CV_8UC1 },
        { GL_RGBA, GL_HALF_FLOAT, CV_8UC1 },
        { GL_RED, GL_HALF_FLOAT, CV_8UC1 },
        { GL_RGBA_INTEGER, GL_FLOAT, CV_8UC1 },
        { GL_RED_INTEGER, GL_FLOAT, CV_8UC1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(velmor::getMatTypeFromGLParams(c.format, c.type), c.expected)
            << std::hex << c.format << " " << c.type;
}

TEST(TextureFormats, HalfFloatConversionTruncatesAndSaturates)
{
    struct Case {
        float in;
        unsigned short out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // 0x7BFF is the largest finite half, 65504. Finite input beyond it stops there, while a true
    // infinity keeps its own pattern 0x7C00. Near 1.0 one step is 1/1024, and the remainder is cut
    // off, not rounded.
    const Case cases[] = {
        { 1.0f, 0x3C00 },
        { -2.0f, 0xC000 },
        { 0.0f, 0x0000 },
        { -0.0f, 0x8000 },
        { 65504.0f, 0x7BFF },
        { 65535.0f, 0x7BFF }, // would wrap to a tiny value without saturation
        { 70000.0f, 0x7BFF },
        { 1.0e9f, 0x7BFF },
        { -1.0e9f, 0xFBFF },
        { inf, 0x7C00 },
        { -inf, 0xFC00 },
        { 1.0f + 1.0f / 1500.0f, 0x3C00 }, // below half a step: dropped
        { 1.0f + 1.9f / 1024.0f, 0x3C01 }, // 1.9 steps truncates to one step
        { std::ldexp(1.0f, -14), 0x0400 }, // smallest normal half
        { std::ldexp(1.0f, -20), 0x0010 }, // subnormal: 16 units of 2^-24
        { std::ldexp(3.0f, -24), 0x0003 },
        { std::ldexp(1.0f, -30), 0x0000 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(velmor::floatToHalf(c.in), c.out) << c.in;
    // A half is NaN when all exponent bits are set and the mantissa is not zero. The exact
    // mantissa is left open, so the two parts are checked separately.
    EXPECT_EQ(velmor::floatToHalf(std::nanf("")) & 0x7C00, 0x7C00);
    EXPECT_NE(velmor::floatToHalf(std::nanf("")) & 0x3FF, 0);
    // Every finite half survives the round trip exactly.
    for (unsigned h = 0; h < 0x7C00; h += 7) {
        // The step of 7 samples subnormal patterns, below 0x0400, as well as normal ones. The loop
        // ends before 0x7C00, where infinity and NaN begin, and the second check repeats each
        // pattern with the sign bit set.
        EXPECT_EQ(velmor::floatToHalf(velmor::halfToFloat(static_cast<unsigned short>(h))), h);
        EXPECT_EQ(velmor::floatToHalf(velmor::halfToFloat(static_cast<unsigned short>(h | 0x8000))), h | 0x8000);
    }
}

TEST(TextureMatrices, RectRotationAndLookAt)
{
    // The arguments are x, y, width and height. The unit square is mapped onto its half with y
    // from 0.5 to 1, so (0, 0) goes to (0, 0.5) and (1, 1) stays where it is.
    const cv::Matx44f rect = velmor::getTextureMatrixFromRect(0.f, 0.5f, 1.f, 0.5f);
    const cv::Vec4f a = rect * cv::Vec4f(0, 0, 0, 1), b = rect * cv::Vec4f(1, 1, 0, 1);
    EXPECT_FLOAT_EQ(a[0], 0.f);
    EXPECT_FLOAT_EQ(a[1], 0.5f);
    EXPECT_FLOAT_EQ(b[0], 1.f);
    EXPECT_FLOAT_EQ(b[1], 1.f);

    // A quarter turn about the centre keeps the centre and moves a corner onto the next one.
    const cv::Matx44f rot = velmor::getTextureMatrixFromRotation(static_cast<float>(CV_PI / 2));
    // Relative to the centre, (0, 0) is (-0.5, -0.5) and turns to (-0.5, 0.5), which is the corner
    // (0, 1). This fixes the direction of rotation: the opposite sign would give (1, 0).
    const cv::Vec4f c = rot * cv::Vec4f(0.5f, 0.5f, 0, 1), d = rot * cv::Vec4f(0, 0, 0, 1);
    EXPECT_NEAR(c[0], 0.5f, 1e-6);
    EXPECT_NEAR(c[1], 0.5f, 1e-6);
    EXPECT_NEAR(d[0], 0.f, 1e-6);
    EXPECT_NEAR(d[1], 1.f, 1e-6);

    // The length is 5, so the result is 0.6, 0, 0.8.
    std::array<float, 3> v { 3, 0, 4 };
    velmor::normalize(v);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_FLOAT_EQ(v[2], 0.8f);

    // Looking from +z at the origin: the view is a translation by -5 along z (column-major storage).
    const auto m = velmor::lookAt({ 0, 0, 5 }, { 0, 0, 0 }, { 0, 1, 0 });
    const float expected[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1 };
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-6) << i;
    // An eye off-axis: the centre maps onto the negative z axis at the eye's distance.
    const auto n = velmor::lookAt({ 1, 2, 3 }, { 4, -2, 3 }, { 0, 0, 1 });
    const float p[3] = { 4, -2, 3 };
    float out[3];
    // Multiplies by hand with column c, row r at n[c * 4 + r] and the translation at 12 to 14. Eye
    // to centre is (3, -4, 0), of length 5, hence the expected z of -5.
    for (int r = 0; r < 3; ++r)
        out[r] = n[0 * 4 + r] * p[0] + n[1 * 4 + r] * p[1] + n[2 * 4 + r] * p[2] + n[12 + r];
    EXPECT_NEAR(out[0], 0.f, 1e-5);
    EXPECT_NEAR(out[1], 0.f, 1e-5);
    EXPECT_NEAR(out[2], -5.f, 1e-5);
}

TEST_F(TextureTest, EveryFormatUploadsAndReadsBackExactly)
{
    const int types[] = { CV_8UC1, CV_16UC1, CV_32SC1, CV_32FC1, CV_8UC2, CV_16UC2, CV_32FC2, CV_8UC3, CV_16UC3,
        CV_32SC3, CV_32FC3, CV_8UC4, CV_16UC4, CV_32FC4 };
    for (int type : types) {
        SCOPED_TRACE(type);
        // At 7 pixels wide, rows of one- and three-byte pixels take 7 and 21 bytes. Neither is a
        // multiple of GL's default row alignment of 4, so a transfer that ignored alignment would
        // shift the rows.
        const cv::Mat src = patternMat(type);
        Texture t;
        ASSERT_TRUE(t.initFromMat(src));
        EXPECT_EQ(t.wrap(), static_cast<GLenum>(GL_CLAMP_TO_EDGE));
        const cv::Mat back = t.getData();
        EXPECT_TRUE(sameMat(src, back)) << "read back type " << back.type();

        // A sub-matrix (padded rows) uploads through the row length.
        const cv::Mat big = patternMat(type, 11, 8);
        // The region has the texture's own size of 7 x 5, but its rows lie 11 pixels apart in
        // memory. Reading it as tightly packed would pull in pixels from outside the region.
        const cv::Mat roi = big(cv::Rect(2, 1, 7, 5));
        ASSERT_TRUE(t.setData(roi));
        EXPECT_TRUE(sameMat(roi, t.getData()));
    }
}

TEST_F(TextureTest, HalfFloatTextureHoldsTheConvertedBits)
{
    cv::Mat src(3, 5, CV_32FC4);
    const float values[] = { 1.0f, -2.0f, 0.333333f, 70000.0f, 1e-6f, 65504.0f, 0.5f };
    // Indexing all 3 * 5 * 4 = 60 values from row 0 works because a newly allocated matrix is
    // continuous. The sign flips at each third value, so i = 3 stores -70000, which has to
    // saturate to 0xFBFF.
    for (int i = 0; i < 60; ++i)
        src.ptr<float>(0)[i] = values[i % 7] * ((i % 3) ? 1.f : -1.f);
    Texture t;
    ASSERT_TRUE(t.initFromMatHalfFloat(src));
    EXPECT_EQ(t.internalFormat(), static_cast<GLenum>(GL_RGBA16F));
    EXPECT_EQ(t.type(), static_cast<GLenum>(GL_HALF_FLOAT));
    const cv::Mat back = t.getData();
    // Fatal on mismatch, because the loop below reads the data as 16-bit values and compares bit
    // patterns.
    ASSERT_EQ(back.type(), CV_16FC4);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(back.ptr<uint16_t>(0)[i], velmor::floatToHalf(src.ptr<float>(0)[i])) << i;
    Texture wrong;
    EXPECT_FALSE(wrong.initFromMatHalfFloat(cv::Mat(2, 2, CV_8UC1)));
}

TEST_F(TextureTest, ReadBackOfAPartNeverOverrunsAndMismatchedUploadsAreRefused)
{
    const cv::Mat src = patternMat(CV_8UC4, 9, 6);
    Texture t;
    ASSERT_TRUE(t.initFromMat(src));
    // The order is width, height, x, y, so this reads columns 2 to 5 and rows 1 to 3.
    const cv::Mat part = t.getData(4, 3, 2, 1);
    EXPECT_TRUE(sameMat(part, src(cv::Rect(2, 1, 4, 3))));
    // Starting at column 7, a width of 4 would end at 11 while the texture has 9 columns. The
    // whole request is refused with an empty matrix, not clipped.
    EXPECT_TRUE(t.getData(4, 3, 7, 1).empty()); // runs past the right edge
    EXPECT_TRUE(t.getData(20, 20, 0, 0).empty());

    cv::Mat out(1, 1, CV_8UC1); // wrong size and type: reallocated, not overrun
    ASSERT_TRUE(t.getData(out));
    EXPECT_TRUE(sameMat(out, src));

    EXPECT_FALSE(t.setData(cv::Mat(6, 8, CV_8UC4))); // one column short
    EXPECT_FALSE(t.setData(cv::Mat(6, 9, CV_8UC3))); // three bytes a pixel, texture takes four
    EXPECT_TRUE(t.setData(cv::Mat())); // empty: nothing to do
    // Neither the refused uploads nor the empty one may have changed a pixel.
    EXPECT_TRUE(sameMat(t.getData(), src));
}

TEST_F(TextureTest, CopiesShareTheNameWhichIsDeletedOnce)
{
    GLuint name = 0;
    {
        Texture a;
        ASSERT_TRUE(a.initFromSource(4, 4, CV_8UC4));
        name = a.name();
        Texture b(a);
        Texture c;
        c = b;
        c = c; // self-assignment changes nothing
        // The count covers a, b and c. Assigning c to itself must neither add a holder nor drop
        // one.
        EXPECT_EQ(a.shareCount(), 3);
        b.release(true);
        EXPECT_EQ(b.name(), 0u);
        EXPECT_EQ(a.shareCount(), 2);
        EXPECT_TRUE(glIsTexture(name));
        b.release(true); // a second release of the same copy only clears fields
        EXPECT_EQ(a.shareCount(), 2);
        EXPECT_EQ(c.name(), name);
        // All copies refer to the same storage, so an upload through c is visible through a.
        ASSERT_TRUE(c.setData(patternMat(CV_8UC4, 4, 4)));
        EXPECT_TRUE(sameMat(a.getData(), patternMat(CV_8UC4, 4, 4)));
    }
    // With b already released, a and c were the last holders, and leaving the scope deletes the
    // name.
    EXPECT_FALSE(glIsTexture(name));

    // Wrapping a foreign name never deletes it.
    GLuint foreign = 0;
    glGenTextures(1, &foreign);
    // A generated name does not count as a texture for glIsTexture until it has been bound once.
    glBindTexture(GL_TEXTURE_2D, foreign);
    {
        Texture w;
        w.init(GL_TEXTURE_2D, 2, 2, foreign);
        EXPECT_EQ(w.name(), foreign);
    }
    EXPECT_TRUE(glIsTexture(foreign));

    // Creating storage in a texture that wraps a foreign name, or in a copy of
    // it, makes a texture of its own: the foreign one keeps its storage and
    // outlives both.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    {
        Texture w;
        w.init(GL_TEXTURE_2D, 2, 2, foreign);
        Texture copy(w);
        ASSERT_TRUE(w.init(GL_TEXTURE_2D, 2, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
        EXPECT_NE(w.name(), foreign);
        EXPECT_NE(w.name(), 0u);
        ASSERT_TRUE(copy.initFromSource(6, 3, CV_8UC1));
        EXPECT_NE(copy.name(), foreign);
        EXPECT_NE(copy.name(), w.name());
        EXPECT_TRUE(copy.setData(patternMat(CV_8UC1, 6, 3)));
        EXPECT_TRUE(sameMat(copy.getData(), patternMat(CV_8UC1, 6, 3)));
    }
    EXPECT_TRUE(glIsTexture(foreign));
    // The level queries read whatever is bound to the target, so the foreign name is bound again
    // first. A width of 6 here would mean that the copy had allocated its 6 x 3 storage in the
    // foreign texture.
    glBindTexture(GL_TEXTURE_2D, foreign);
    GLint foreignWidth = 0, foreignFormat = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &foreignWidth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &foreignFormat);
    EXPECT_EQ(foreignWidth, 2);
    EXPECT_EQ(foreignFormat, GL_RGBA8);
    glDeleteTextures(1, &foreign);
}

TEST_F(TextureTest, ReinitWithSameParametersKeepsContentsAndTargetIsNotCompared)
{
    const cv::Mat src = patternMat(CV_8UC1, 8, 4);
    Texture t;
    ASSERT_TRUE(t.initFromMat(src));
    const GLuint name = t.name();
    // Matches the existing texture in size, format, type, wrap and filter, so init must return
    // early. Allocating again would discard the uploaded pixels.
    ASSERT_TRUE(t.init(GL_TEXTURE_2D, 8, 4, GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    EXPECT_TRUE(sameMat(t.getData(), src)); // no re-allocation happened
    // The target is left out of that comparison, so a request that differs in target alone
    // succeeds and the texture stays GL_TEXTURE_2D. Callers cannot rely on a true result to mean
    // that the target changed.
    ASSERT_TRUE(t.init(GL_TEXTURE_RECTANGLE, 8, 4, GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    EXPECT_EQ(t.name(), name);
    EXPECT_EQ(t.target(), static_cast<GLenum>(GL_TEXTURE_2D));
    // A new width does allocate again, but under the same name.
    ASSERT_TRUE(t.init(GL_TEXTURE_2D, 6, 4, GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    EXPECT_EQ(t.name(), name);
    EXPECT_EQ(t.width(), 6);
}

TEST_F(TextureTest, IntegerFormatsAreForcedToNearestAndMipmapsFollowTheFilter)
{
    Texture i;
    // GL treats an integer texture with a linear filter as incomplete, so the requested filter is
    // replaced and filter() reports the one in effect.
    ASSERT_TRUE(i.init(GL_TEXTURE_2D, 4, 4, GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, GL_CLAMP_TO_EDGE, GL_LINEAR));
    EXPECT_EQ(i.filter(), static_cast<GLenum>(GL_NEAREST));
    // One- and two-channel integer textures too (a packed 10-bit frame arrives as one 32-bit integer per texel).
    for (const auto& f : { std::make_pair(GL_R32I, GL_RED_INTEGER), std::make_pair(GL_RG32I, GL_RG_INTEGER) }) {
        Texture one;
        ASSERT_TRUE(one.init(GL_TEXTURE_2D, 4, 4, f.first, f.second, GL_INT, GL_CLAMP_TO_EDGE, GL_LINEAR));
        EXPECT_EQ(one.filter(), static_cast<GLenum>(GL_NEAREST));
    }
    Texture fromMat;
    ASSERT_TRUE(fromMat.initFromMat(cv::Mat(2, 3, CV_32SC1, cv::Scalar(7))));
    EXPECT_EQ(fromMat.filter(), static_cast<GLenum>(GL_NEAREST));

    Texture m;
    ASSERT_TRUE(
        m.init(GL_TEXTURE_2D, 32, 16, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR));
    m.bind();
    GLint maxLevel = 0, level1Width = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1Width);
    // A full chain for 32 x 16 has widths 32, 16, 8, 4, 2, 1 and would end at level 5. The limit
    // expected here is 4, where the level measures 2 x 1.
    EXPECT_EQ(maxLevel, 4);
    EXPECT_EQ(level1Width, 16);
    // Uploading white and binding regenerates the small levels from it.
    ASSERT_TRUE(m.setData(cv::Mat(16, 32, CV_8UC4, cv::Scalar::all(255))));
    m.bind();
    // Level 2 measures 8 x 4 with four bytes a pixel. The buffer starts at zero, so 255 can only
    // come from the regenerated level.
    std::vector<uint8_t> level2(8 * 4 * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 2, GL_RGBA, GL_UNSIGNED_BYTE, level2.data());
    EXPECT_EQ(level2[0], 255);

    Texture p;
    ASSERT_TRUE(
        p.init(GL_TEXTURE_2D, 32, 16, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST_MIPMAP_LINEAR));
    p.bind();
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    EXPECT_EQ(maxLevel, 1000); // GL's default: no mipmap set-up
}

TEST_F(TextureTest, SwitchingToSurfaceStorageTakesANewNameAndCount)
{
    Texture a;
    ASSERT_TRUE(a.initFromSource(4, 4, CV_8UC1));
    // Two holders share the first name. When a switches, it leaves that group and starts a count
    // of its own, so both counts read 1 afterwards.
    Texture keep(a);
    const GLuint old = a.name();
    ASSERT_TRUE(a.init(
        GL_TEXTURE_2D, 4, 4, GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR, Texture::IOType::Surface));
    EXPECT_NE(a.name(), old);
    EXPECT_EQ(a.shareCount(), 1);
    EXPECT_EQ(keep.shareCount(), 1);
    EXPECT_TRUE(glIsTexture(old)); // still used by `keep`
    // The last holder of the old name lets go, and only now is it deleted.
    keep.release(true);
    EXPECT_FALSE(glIsTexture(old));
}

TEST_F(TextureTest, EmptyMatrixLeavesTextureUntouched)
{
    Texture t;
    // An empty matrix counts as success although no texture is created, so a caller that needs one
    // must check name() as well.
    EXPECT_TRUE(t.initFromMat(cv::Mat()));
    EXPECT_EQ(t.name(), 0u);
    EXPECT_TRUE(t.getData().empty());
}
