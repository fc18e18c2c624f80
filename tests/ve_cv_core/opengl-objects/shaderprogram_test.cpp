// Checks shader program loading, uniform uploads, vertex array set-up and shader file reading
// against a real GL context. Values go in through the wrapper objects and are read back with raw
// GL queries or from rendered pixels, so a wrapper cannot confirm its own bookkeeping. The fixture
// owns the context, and the file-reading test at the end runs without one. The prototype macro has
// to come before the GL headers, because glext.h declares its functions only when it is already
// defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <QTemporaryDir>

#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/shaderprogram.h"

using velmor::ShaderProgram;

namespace {

// Positions go to clip space unchanged, so mesh coordinates are read directly as -1 to 1 across
// the target. Locations 0 and 1 take three and two floats, which the mesh in the vertex array test
// has to match.
const char* kVertex = "#version 330 core\n"
                      "layout(location = 0) in vec3 aPos;\n"
                      "layout(location = 1) in vec2 aTexCoord;\n"
                      "out vec2 TexCoord;\n"
                      "void main() { TexCoord = aTexCoord; gl_Position = vec4(aPos, 1.0); }\n";

// Uses every uniform so that the compiler keeps them.
const char* kUniformFragment = "#version 330 core\n"
                               "in vec2 TexCoord;\n"
                               "out vec4 color;\n"
                               "uniform mat4 mats[2];\n"
                               "uniform mat4x3 m43;\n"
                               "uniform mat2 m2;\n"
                               "uniform mat3 m3;\n"
                               "uniform float f1;\n"
                               "uniform ivec3 i3;\n"
                               "uniform uvec2 u2;\n"
                               "uniform vec4 v4[3];\n"
                               "void main() {\n"
                               "  color = mats[0][0] + mats[1][3] + vec4(m43[3], 0.0) + vec4(m2[1], 0.0, 0.0)\n"
                               "        + vec4(m3[2], f1) + vec4(i3, float(u2.y)) + v4[2];\n"
                               "}\n";

const char* kSolidFragment = "#version 330 core\n"
                             "out vec4 color;\n"
                             "uniform vec4 paint;\n"
                             "void main() { color = paint; }\n";

class ShaderProgramTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no GL call is made without a
    // valid context. The context is a fixture member and therefore outlives the objects local to a
    // test.
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

// Reads a float uniform back from GL. The query writes the whole uniform whatever n is, so the
// buffer has room for a mat4 and is trimmed afterwards. If the name is not found, GL writes
// nothing and the -1 fill comes back, which the comparisons then reject.
std::vector<float> uniformFloats(GLuint program, const char* name, int n)
{
    std::vector<float> v(16, -1.f);
    glGetUniformfv(program, glGetUniformLocation(program, name), v.data());
    v.resize(n);
    return v;
}

} // namespace

TEST_F(ShaderProgramTest, CompileAndLinkFailuresAreReportedAndLeaveNoProgram)
{
    ShaderProgram p;
    EXPECT_FALSE(p.loadShaders(kVertex, "#version 330 core\nvoid main() { undefined_call(); }\n"));
    EXPECT_EQ(p.programId(), 0u);
    EXPECT_NE(p.log().find("fragment"), std::string::npos) << p.log();

    // The missing semicolon is deliberate: it breaks the vertex stage while the fragment source
    // stays valid, so the log has to name the right stage.
    EXPECT_FALSE(p.loadShaders("#version 330 core\nvoid main() { gl_Position = vec4(0.0) }\n", kSolidFragment));
    EXPECT_NE(p.log().find("vertex"), std::string::npos) << p.log();

    // Compiles, but calls a function that no stage defines: a link error.
    const char* declaredOnly = "#version 330 core\nout vec4 color;\nvec4 nowhere();\n"
                               "void main() { color = nowhere(); }\n";
    EXPECT_FALSE(p.loadShaders(kVertex, declaredOnly));
    EXPECT_NE(p.log().find("link"), std::string::npos) << p.log();
    EXPECT_EQ(p.programId(), 0u);

    EXPECT_FALSE(p.loadShaders(nullptr, kSolidFragment));
    p.bind(); // harmless without a program
    p.destroy();
    p.destroy();
}

TEST_F(ShaderProgramTest, ReloadingReplacesTheProgramAndLeavesTheNewOneInUse)
{
    ShaderProgram p;
    ASSERT_TRUE(p.loadShaders(kVertex, kSolidFragment));
    const GLuint first = p.programId();
    ASSERT_TRUE(p.loadShaders(std::string(kVertex), std::string(kUniformFragment)));
    // GL keeps a deleted program alive while it is still current, and glIsProgram stays true until
    // then. This check therefore also needs the old program to be out of use, not just deleted.
    EXPECT_FALSE(glIsProgram(first));
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), p.programId());
    p.destroy();
}

TEST_F(ShaderProgramTest, UniformSettersReachTheProgram)
{
    ShaderProgram p;
    ASSERT_TRUE(p.loadShaders(kVertex, kUniformFragment)) << p.log();
    p.bind();
    const GLuint id = p.programId();

    // Two row-major 4x4 matrices, transposed on upload: GL sees them as written.
    float two[32];
    for (int i = 0; i < 32; ++i)
        two[i] = static_cast<float>(i);
    p.setUniformValueMatrixArray("mats", two, 2, 4, 4, true);
    const auto m0 = uniformFloats(id, "mats[0]", 16);
    const auto m1 = uniformFloats(id, "mats[1]", 16);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // For r = 1, c = 2 the source element is two[6], and GL returns it at m0[9], the
            // second entry of the third column.
            EXPECT_EQ(m0[c * 4 + r], two[r * 4 + c]); // GL reports column-major
            EXPECT_EQ(m1[c * 4 + r], two[16 + r * 4 + c]);
        }

    // 3 rows x 4 columns without transposition is a GL mat4x3, data taken column by column.
    float twelve[12];
    for (int i = 0; i < 12; ++i)
        twelve[i] = 100.f + i;
    // The argument order is count, rows, columns. Here twelve[0] to twelve[2] form the first
    // column, so the read-back has the same order as the input.
    p.setUniformValueMatrixArray("m43", twelve, 1, 3, 4, false);
    const auto m43 = uniformFloats(id, "m43", 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(m43[i], twelve[i]);
    // Unsupported shapes and null data set nothing.
    p.setUniformValueMatrixArray("m43", two, 1, 5, 4, false);
    p.setUniformValueMatrixArray("m43", nullptr, 1, 3, 4, false);
    // Both refused calls must leave the earlier 100 to 111 in place. The 5 x 4 attempt passed 0,
    // 1, 2 and so on, so a partial write would show.
    EXPECT_EQ(uniformFloats(id, "m43", 12), m43);

    // The rows are (1, 2) and (3, 4). Transposed on upload they keep that meaning in GL, whose
    // column-by-column read gives 1, 3, 2, 4. The next matrix is not transposed, so its first row
    // becomes GL's first column.
    p.setUniformValue("m2", cv::Matx22f(1, 2, 3, 4), true);
    EXPECT_EQ(uniformFloats(id, "m2", 4), (std::vector<float> { 1, 3, 2, 4 }));
    p.setUniformValue("m3", cv::Matx33f(1, 2, 3, 4, 5, 6, 7, 8, 9), false);
    EXPECT_EQ(uniformFloats(id, "m3", 9), (std::vector<float> { 1, 2, 3, 4, 5, 6, 7, 8, 9 }));

    p.setUniformValue("f1", 2.5);
    EXPECT_EQ(uniformFloats(id, "f1", 1)[0], 2.5f);
    p.setUniformValue("i3", cv::Vec3i(-1, 2, 7));
    GLint iv[3] = {};
    glGetUniformiv(id, glGetUniformLocation(id, "i3"), iv);
    EXPECT_EQ(iv[0], -1);
    EXPECT_EQ(iv[2], 7);
    // The second value is above the signed 32-bit maximum of 2147483647, so it needs the unsigned
    // path both ways.
    p.setUniformValue("u2", 5u, 4000000000u);
    GLuint uv[2] = {};
    glGetUniformuiv(id, glGetUniformLocation(id, "u2"), uv);
    EXPECT_EQ(uv[1], 4000000000u);
    const float vecs[12] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
    // Three elements of four components each, so v4[2] starts at vecs[8].
    p.setUniformValueArray("v4", vecs, 3, 4);
    EXPECT_EQ(uniformFloats(id, "v4[2]", 4), (std::vector<float> { 8, 9, 10, 11 }));
    p.setUniformValueArray("v4", vecs, 3, 5); // unsupported component count: nothing set
    p.setUniformValueArray("v4", static_cast<const float*>(nullptr), 3, 4);
    EXPECT_EQ(uniformFloats(id, "v4[2]", 4), (std::vector<float> { 8, 9, 10, 11 }));

    // A name the program does not have: ignored, no GL error.
    while (glGetError() != GL_NO_ERROR) { }
    p.setUniformValue("no_such_uniform", 1.0f);
    p.setUniformValue("no_such_uniform", cv::Matx44f::eye(), true);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    p.release();
    p.destroy();
}

TEST_F(ShaderProgramTest, VertexArrayLaysOutAttributesAndDrawsTheMesh)
{
    // A quad covering the right half of the target, sizes (3, 2).
    VertexMesh mesh;
    // Each vertex is x, y, z, u, v. The x values run from 0 to 1 and the y values from -1 to 1.
    mesh.vertices = { 0, -1, 0, 0, 0, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1 };
    mesh.indices = { 0, 1, 2, 0, 2, 3 };
    mesh.attributeSizes = { 3, 2 };
    velmor::VertexArrayObject vao;
    vao.init(mesh);
    GLint stride = 0, size1 = 0;
    void* offset = nullptr;
    // These queries read the bound vertex array and the bound array buffer, so they rely on init
    // leaving both bound and must run before release. Five floats make a stride of 20 bytes, and
    // the second attribute starts after three floats, at byte 12.
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size1);
    glGetVertexAttribPointerv(1, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
    EXPECT_EQ(stride, 20);
    EXPECT_EQ(size1, 2);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(offset), 12u);
    GLint usage = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(usage, GL_STATIC_DRAW);
    vao.release();

    velmor::FrameBuffer fb;
    ASSERT_TRUE(fb.init(GL_TEXTURE_2D, 8, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST));
    fb.clearColor(0, 0, 0, 0);
    ShaderProgram p;
    ASSERT_TRUE(p.loadShaders(kVertex, kSolidFragment));
    fb.bindBuffer(false);
    p.bind();
    p.setUniformValue("paint", 0.f, 1.f, 0.f, 1.f);
    vao.draw();
    p.release();
    vao.release();
    const cv::Mat out = fb.getData();
    // The arguments are row, then column. The quad covers columns 4 to 7 of 8, so column 1 keeps
    // the clear colour and column 6 is painted. Green has the same index in RGBA and BGRA, so
    // channel order does not affect the result.
    EXPECT_EQ(out.at<cv::Vec4b>(2, 1), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(out.at<cv::Vec4b>(2, 6), cv::Vec4b(0, 255, 0, 255));
    vao.destroy();
    vao.destroy();
    p.destroy();

    velmor::VertexArrayObject never;
    never.destroy(); // never built: nothing to do
    never.draw();
}

TEST(ShaderFiles, LinesArePrecededByNewlinesAndMissingFilesGiveNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/two.glsl";
    {
        // The inner scope closes the stream, which flushes the text to disk before the loader
        // opens the file.
        std::ofstream f(path);
        f << "a\nb\n";
    }
    // The newline goes before each line and none follows the last, so the text starts with an
    // empty line.
    EXPECT_EQ(velmor::loadSingleShaderFromFile(path.c_str()), "\na\nb");
    EXPECT_EQ(velmor::loadSingleShaderFromFile((path + ".missing").c_str()), "");
    EXPECT_EQ(velmor::loadSingleShaderFromFile(nullptr), "");
}
