// Proves the OpenGL test base: a 3.3 core context, shader compilation, drawing
// into a framebuffer object and reading the pixels back.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gl_test_context.h"

namespace {

// Hands back the shader's name, or 0 after storing the driver's message in *log. OpenGL never
// gives 0 to a real shader, so callers can test for 0 alone.
GLuint compile(GLenum type, const char* src, std::string* log)
{
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The size passed counts the terminating zero, so a longer driver message is cut to 1023
        // characters.
        char buf[1024] = {};
        glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
        *log = buf;
        // The failed shader is deleted here because the caller gets only 0 and could not release
        // it.
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// One oversized triangle covers the viewport: its corners at 3.0 lie so far out that the whole
// -1..1 square falls inside it. Positions come from gl_VertexID, so no vertex buffer or attribute
// setup is needed.
const char* kVertex = R"(#version 330 core
const vec2 pos[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
void main() { gl_Position = vec4(pos[gl_VertexID], 0.0, 1.0); }
)";

// Writes the pixel's own column and row into red and green, and a uniform into blue.
const char* kFragment = R"(#version 330 core
uniform float u_blue;
out vec4 color;
void main() {
    color = vec4(floor(gl_FragCoord.x) / 255.0, floor(gl_FragCoord.y) / 255.0, u_blue, 1.0);
}
)";

} // namespace

TEST(GlContextSmoke, ContextIsCore33OrNewer)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    EXPECT_GE(major * 10 + minor, 33) << gl.versionString() << " on " << gl.renderer();
}

// Each pixel carries its own coordinates as its colour, so a shifted, flipped or skewed readback
// shows up as wrong pixels, not just as a wrong overall colour.
TEST(GlContextSmoke, DrawsIntoFramebufferAndReadsBackExactPixels)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    constexpr int W = 37, H = 21; // odd sizes catch row-alignment mistakes

    GLuint tex = 0, fbo = 0, vao = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The null pointer allocates storage without filling it. With 8 bits a channel, a shader
    // output of n / 255.0 is stored as the integer n.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    std::string log;
    GLuint vs = compile(GL_VERTEX_SHADER, kVertex, &log);
    ASSERT_NE(vs, 0u) << log;
    GLuint fs = compile(GL_FRAGMENT_SHADER, kFragment, &log);
    ASSERT_NE(fs, 0u) << log;
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    glLinkProgram(prog);
    GLint linked = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked);

    // A core profile refuses to draw without a bound vertex array object, even when the shader
    // reads no attributes.
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glViewport(0, 0, W, H);
    // Clearing to alpha 0 makes a pixel the triangle missed fail the alpha check of 255 below.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(prog);
    // glUniform1f acts on the program in use, so it has to follow glUseProgram.
    glUniform1f(glGetUniformLocation(prog, "u_blue"), 128.0f / 255.0f);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    std::vector<unsigned char> px(W * H * 4, 0);
    // Without row padding, row y starts at byte y * W * 4, which is how the loop below indexes the
    // buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned char* p = &px[(y * W + x) * 4];
            // gl_FragCoord lies at pixel centres, so column 5 gives floor(5.5) = 5 and pixel (5,
            // 2) must read 5, 2, 128, 255. Both gl_FragCoord and glReadPixels count rows from the
            // bottom, so no flip is needed. W and H must stay at or below 256 for a coordinate to
            // fit in one byte.
            if (p[0] != x || p[1] != y || p[2] != 128 || p[3] != 255)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);

    glDeleteProgram(prog);
    glDeleteShader(vs);
    glDeleteShader(fs);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}

TEST(GlContextSmoke, BrokenShaderReportsCompileError)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    std::string log;
    GLuint s = compile(GL_FRAGMENT_SHADER, "#version 330 core\nvoid main() { undefined_call(); }\n", &log);
    EXPECT_EQ(s, 0u);
    EXPECT_FALSE(log.empty());
}
