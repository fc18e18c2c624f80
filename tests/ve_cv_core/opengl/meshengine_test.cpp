// Draws small test images through MeshEngine into offscreen framebuffers and compares the pixels
// read back with the source image. The fixture supplies the GL context, a helper struct pairs a
// source texture with a cleared target of equal size, and a second helper writes the shader
// uniforms. Those uniforms must be set after initGeometry has built the program and before
// drawing, because they belong to the linked program. The tests cover the default quad, a repeated
// init, a failed init and texture matrices that select half a frame.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/meshengine.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

using velmor::FrameBuffer;
using velmor::MeshEngine;
using velmor::Texture;

namespace {

class MeshEngineTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no GL call of a test runs without a
    // valid context.
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

// Blue encodes the column and green the row, so a shifted, swapped or flipped texel is noticed.
// Values stay distinct up to 13 columns (20 * 12 + 5 = 245) and 7 rows (40 * 6 + 3 = 243); beyond
// that uchar wraps. Alpha is 200 rather than 255, so that a lost alpha shows too.
cv::Mat pattern(int cols, int rows)
{
    cv::Mat m(rows, cols, CV_8UC4);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at<cv::Vec4b>(r, c) = cv::Vec4b(uchar(20 * c + 5), uchar(40 * r + 3), uchar(100), uchar(200));
    return m;
}

// The size test must come first: cv::norm throws when the sizes differ, and && stops before it.
bool same(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A nearest-filtered source and a target of the same size: the plain quad copies texel for texel.
struct Scene {
    Texture source;
    FrameBuffer target;
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow. A failure is recorded and construction goes on.
    Scene(const cv::Mat& img)
    {
        EXPECT_TRUE(source.init(
            GL_TEXTURE_2D, img.cols, img.rows, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST));
        EXPECT_TRUE(source.setData(img));
        EXPECT_TRUE(target.init(
            GL_TEXTURE_2D, img.cols, img.rows, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST));
        // Pixels that no draw reaches stay zero, which the countNonZero checks depend on.
        target.clearColor(0, 0, 0, 0);
    }
};

void prepare(MeshEngine& engine, const Texture& source, float scale, float alpha, int vflip)
{
    engine.shaderProgram.bind();
    velmor::setTextureMatrices(engine.shaderProgram, source);
    engine.shaderProgram.setUniformValue("scale", scale);
    engine.shaderProgram.setUniformValue("alpha", alpha);
    engine.shaderProgram.setUniformValue("vflip", vflip);
    engine.shaderProgram.release();
}

} // namespace

TEST_F(MeshEngineTest, EmptyTextsBuildThePlainTexturedQuad)
{
    const cv::Mat img = pattern(6, 4);
    Scene s(img);
    MeshEngine engine("copy");
    ASSERT_TRUE(engine.initGeometry(velmor::makeQuadMesh()));
    // Starts at -1, so a query that writes nothing fails the check instead of passing as unit 0.
    GLint unit = -1;
    glGetUniformiv(
        engine.shaderProgram.programId(), glGetUniformLocation(engine.shaderProgram.programId(), "texture0"), &unit);
    EXPECT_EQ(unit, 0);

    // scale 0 and alpha 0 act as 1: an exact copy.
    prepare(engine, s.source, 0.f, 0.f, 0);
    engine.drawGeometry(s.source, s.target);
    EXPECT_TRUE(same(s.target.getData(), img));

    // vflip 1 reads the source upside down; scale and alpha multiply.
    prepare(engine, s.source, 0.5f, 0.5f, 1);
    engine.drawGeometry(s.source, s.target);
    cv::Mat flipped;
    cv::flip(img, flipped, 0);
    const cv::Mat out = s.target.getData();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c) {
            // Row 0 of the flipped image is source row 3, whose green is 123, so 61.5 is wanted.
            // Alpha takes both factors: 200 * 0.5 * 0.5 = 50. The tolerance of 1 absorbs the
            // rounding to 8 bits.
            const cv::Vec4b want = flipped.at<cv::Vec4b>(r, c), got = out.at<cv::Vec4b>(r, c);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], want[k] * 0.5, 1.0);
            EXPECT_NEAR(got[3], want[3] * 0.25, 1.0);
        }

    // drawGeometry sets no uniform: the owner's values persist between draws.
    engine.drawGeometry(s.source, s.target);
    EXPECT_TRUE(same(s.target.getData(), out));
    float scale = 0;
    glGetUniformfv(
        engine.shaderProgram.programId(), glGetUniformLocation(engine.shaderProgram.programId(), "scale"), &scale);
    EXPECT_EQ(scale, 0.5f);
}

TEST_F(MeshEngineTest, SecondInitKeepsTheFirstProgramButUploadsTheNewMesh)
{
    const cv::Mat img = pattern(8, 4);
    Scene s(img);
    MeshEngine engine("mesh");
    ASSERT_TRUE(engine.initGeometry(velmor::makeQuadMesh()));
    const GLuint program = engine.shaderProgram.programId();

    // The left half of the target only.
    VertexMesh half;
    // Five floats per vertex: three for the position, two for the texture coordinate. While x runs
    // from -1 to 0, u runs from 0 to 0.5, so texels keep their size and the four left columns map
    // one to one.
    half.vertices = { 0, 1, 0, 0.5f, 1, 0, -1, 0, 0.5f, 0, -1, -1, 0, 0, 0, -1, 1, 0, 0, 1 };
    half.indices = { 0, 1, 3, 1, 2, 3 };
    half.attributeSizes = { 3, 2 };
    // Valid text in a solid colour: had the second init replaced the program, the left half would
    // come out red.
    const std::string red
        = std::string(velmor::glsl::kHeader) + "out vec4 color; void main() { color = vec4(1.0, 0.0, 0.0, 1.0); }";
    ASSERT_TRUE(engine.initGeometry(half, std::string(), red));
    EXPECT_EQ(engine.shaderProgram.programId(), program);
    EXPECT_EQ(engine.mesh().vertices, half.vertices);

    prepare(engine, s.source, 1.f, 1.f, 0);
    // draw() is given neither texture nor target, so the framebuffer and the texture on unit 0
    // have to be bound by hand first.
    s.target.bindBuffer(false);
    glActiveTexture(GL_TEXTURE0);
    s.source.bind();
    engine.draw();
    const cv::Mat out = s.target.getData();
    EXPECT_TRUE(same(out(cv::Rect(0, 0, 4, 4)), img(cv::Rect(0, 0, 4, 4)))); // still the copy program
    EXPECT_EQ(cv::countNonZero(out(cv::Rect(4, 0, 4, 4)).reshape(1)), 0); // right half untouched
}

TEST_F(MeshEngineTest, BrokenShaderTextIsAnErrorAndDrawsNothing)
{
    Scene s(pattern(4, 4));
    MeshEngine engine("broken");
    EXPECT_FALSE(engine.initGeometry(velmor::makeQuadMesh(), std::string(),
        std::string(velmor::glsl::kHeader) + "void main() { color = nothing; }"));
    EXPECT_EQ(engine.shaderProgram.programId(), 0u);
    engine.drawGeometry(s.source, s.target);
    EXPECT_EQ(cv::countNonZero(s.target.getData().reshape(1)), 0);

    // A later call with working texts builds the program.
    EXPECT_TRUE(engine.initGeometry(velmor::makeQuadMesh()));
    EXPECT_NE(engine.shaderProgram.programId(), 0u);

    MeshEngine never("never initialised");
    never.draw(); // logs, draws nothing, does not crash
}

TEST_F(MeshEngineTest, TextureMatricesPickTheHalvesOfSideBySideAndStackedFrames)
{
    // Row-major texture matrices (scale and offset in texture coordinates)
    // reach the shader as written: a half-width target shows the right half,
    // a half-height target the lower half (row 0 is the image's first row).
    const cv::Mat img = pattern(8, 4);
    struct Case {
        const char* name;
        cv::Matx44f matrix;
        cv::Rect half;
    };
    // In the first case u becomes 0.5 * u + 0.5. Target column 0 of 4 has u = 0.125, giving
    // 0.5625, which is position 4.5 of 8: the centre of source column 4.
    const Case cases[] = {
        { "right half", cv::Matx44f(0.5f, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), cv::Rect(4, 0, 4, 4) },
        { "left half", cv::Matx44f(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), cv::Rect(0, 0, 4, 4) },
        { "second rows", cv::Matx44f(1, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0, 0, 1, 0, 0, 0, 0, 1), cv::Rect(0, 2, 8, 2) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Texture source;
        ASSERT_TRUE(source.init(
            GL_TEXTURE_2D, img.cols, img.rows, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST));
        ASSERT_TRUE(source.setData(img));
        // Has to be set before prepare(), which passes the texture to setTextureMatrices; a later
        // change would not reach this draw's uniforms.
        source.textureMatrix = c.matrix;
        FrameBuffer target;
        ASSERT_TRUE(target.init(GL_TEXTURE_2D, c.half.width, c.half.height, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE,
            GL_CLAMP_TO_EDGE, GL_NEAREST));
        MeshEngine engine("copy");
        ASSERT_TRUE(engine.initGeometry(velmor::makeQuadMesh()));
        prepare(engine, source, 1.f, 1.f, 0);
        engine.drawGeometry(source, target);
        const cv::Mat out = target.getData();
        EXPECT_TRUE(same(out, img(c.half))) << out << "\n" << img(c.half);
    }
}
