// Programs built with some integer switches fixed as constants (so that a
// software rasteriser runs only the way taken) draw exactly the pixels of the
// general program with the same switches set as uniforms: the library's copy,
// HDR transfer, 4:2:0 encoder, lens shading and defringe programs, every
// value, float target.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/constantprograms.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"

using velmor::ConstantUniformPrograms;
using velmor::FrameBuffer;
using velmor::ShaderProgram;
using velmor::Texture;

namespace {

// Each test gets its own GL context: gtest builds a new fixture per test, so the member exists
// before SetUp runs. A failed assertion there skips the test body. Objects local to a body go away
// before the fixture does, while the context still exists.
class ConstantProgramsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

// Draws the full-screen quad with `program` (input on unit 0, identity texture
// matrices, the given integer uniforms) into a float target; returns its pixels.
cv::Mat drawWith(ShaderProgram& program, Texture& input, const std::vector<std::pair<std::string, int>>& ints,
    int width, int height)
{
    FrameBuffer target;
    // EXPECT rather than ASSERT: gtest's fatal assertions return without a value, which a function
    // returning a cv::Mat cannot do. Drawing goes on after a failure, but the test is already
    // marked as failed.
    EXPECT_TRUE(
        target.init(GL_TEXTURE_2D, width, height, GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_CLAMP_TO_EDGE, GL_NEAREST));
    velmor::VertexArrayObject quad;
    quad.bind();
    quad.init(velmor::makeQuadMesh());
    quad.release();
    // Lens shading reads its gain map on unit 1 (here the input again) and its
    // tables, one-dimensional textures, on units 2 and 3 (here a gamma curve).
    GLuint table = 0;
    // Entry i holds (i / 255)^0.45, so the ends are exactly 0 and 1 and entry 128 is about 0.733.
    std::vector<float> curve(256);
    for (size_t i = 0; i < curve.size(); ++i)
        curve[i] = std::pow(float(i) / 255.0f, 0.45f);
    glGenTextures(1, &table);
    glBindTexture(GL_TEXTURE_1D, table);
    // Needed for more than smoothness: the default minifying filter expects mipmaps, and with only
    // level 0 uploaded the texture would be incomplete and not give the curve.
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_R32F, GLsizei(curve.size()), 0, GL_RED, GL_FLOAT, curve.data());
    glActiveTexture(GL_TEXTURE1);
    input.bind();
    // The same table serves both units, so the two gamma lookups are not inverses of each other.
    // That is enough here, since both programs under comparison read the same tables.
    for (const GLenum unit : { GL_TEXTURE2, GL_TEXTURE3 }) {
        glActiveTexture(unit);
        glBindTexture(GL_TEXTURE_1D, table);
    }
    // Back to unit 0 before the second bind; otherwise the input would be bound to unit 3, the
    // last one selected by the loop.
    glActiveTexture(GL_TEXTURE0);
    input.bind();
    target.bindBuffer(false);
    quad.bind();
    program.bind();
    program.setUniformValue("texture0", 0);
    program.setUniformValue("texture_map", 1);
    program.setUniformValue("texture_gamma", 2);
    program.setUniformValue("texture_gamma_inv", 3);
    program.setUniformValue("scale", 1.0f);
    program.setUniformValue("alpha", 1.0f);
    program.setUniformValue("uLuminanceScale", 125.0f);
    program.setUniformValue("area_x_scale_int", 2);
    program.setUniformValue("area_y_scale_int", 2);
    program.setUniformValue("gamma_val", 2.2f);
    program.setUniformValue("gain_val", 1.1f, 0.9f, 1.0f);
    program.setUniformValue("thresh", 30.0f);
    program.setUniformValue("luma_thresh", 60.0f);
    // Two 4 x 4 identities of 16 floats each, one after the other. An identity is symmetric, so
    // row or column order makes no difference.
    const float eye[32] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0,
        1 };
    program.setUniformValueMatrixArray("textMatx", eye, 2, 4, 4, true);
    // Set last, so a caller's value replaces a default above if the names coincide. In a program
    // with fixed switches those names are constants, which no uniform call can change; only the
    // general program takes its switch values from here.
    for (const auto& v : ints)
        program.setUniformValue(v.first.c_str(), v.second);
    quad.draw();
    program.release();
    quad.release();
    glFinish();
    // Read back before the table and the target are released below.
    cv::Mat out = target.getData();
    glDeleteTextures(1, &table);
    quad.destroy();
    target.release();
    return out;
}

// Compares bits, not values: there is no tolerance, 0.0 and -0.0 differ, and NaNs with the same
// bits are equal. Both matrices must be continuous because memcmp runs over all rows at once and
// would otherwise read row padding.
bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && a.isContinuous() && b.isContinuous()
        && std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

} // namespace

// Works on source text alone, so it uses no fixture and no GL context.
TEST(ConstantUniforms, DeclarationsBecomeConstants)
{
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::pair<std::string, int>> values;
        std::string expected;
        // The requested names for which no integer uniform declaration was found; the source then
        // stays as it was.
        std::vector<std::string> missing;
    };
    // The second case lists b before a, while the result keeps the order of the declarations:
    // values are matched by name, not by position. It also covers a negative value.
    const Case cases[] = {
        { "one switch", "uniform int mode;\nvoid main() {}\n", { { "mode", 2 } },
            "const int mode = 2;\nvoid main() {}\n", {} },
        { "two switches, other uniforms kept", "uniform float scale;\nuniform int a;\nuniform int b;\n",
            { { "b", 0 }, { "a", -1 } }, "uniform float scale;\nconst int a = -1;\nconst int b = 0;\n", {} },
        { "a longer name is not the switch", "uniform int mode_extra;\nuniform int xmode;\n", { { "mode", 1 } },
            "uniform int mode_extra;\nuniform int xmode;\n", { "mode" } },
        { "a float of that name is not a switch", "uniform float mode;\n", { { "mode", 1 } }, "uniform float mode;\n",
            { "mode" } },
    };
    for (const Case& c : cases) {
        std::vector<std::string> missing;
        EXPECT_EQ(velmor::glsl::withConstantUniforms(c.source, c.values, &missing), c.expected) << c.name;
        EXPECT_EQ(missing, c.missing) << c.name;
    }
}

TEST_F(ConstantProgramsTest, FixedSwitchesDrawTheGeneralProgramsPixels)
{
    constexpr int kW = 64, kH = 48;
    cv::Mat noise(kH, kW, CV_8UC3);
    // The fixed seed gives the same noise in every run. The upper bound of fill is exclusive, so
    // bytes cover 0 to 255.
    cv::RNG rng(74);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    Texture input;
    ASSERT_TRUE(input.initFromMat(noise));

    struct Case {
        const char* name;
        velmor::glsl::LibraryProgram program;
        std::vector<std::string> names;
        // One row per build: element i of a row is the value of names[i], so a row must be as long
        // as names and in the same order.
        std::vector<std::vector<int>> values;
        int targetWidth;
    };
    // The encoders fix only their matrix; the swing stays a uniform, set both ways.
    const std::vector<std::vector<int>> encoderValues { { 0 }, { 1 }, { 2 } };
    // Lens shading runs through all four combinations of its two switches. The eight defringe
    // switches would give 256, so four rows are picked; the first one sets only cc_invertible.
    const Case cases[] = {
        { "copy", velmor::glsl::rawCopyProgram(), { "interpolation" }, { { 0 }, { 1 }, { 2 } }, kW },
        { "HDR transfer", velmor::glsl::hdrConversionProgram(), { "hdr_type" },
            { { 0 }, { 1 }, { 2 }, { 3 }, { 4 }, { 5 } }, kW },
        { "4:2:0 planar", velmor::glsl::cvtColorProgram(6), { "color_space" }, encoderValues, kW },
        { "4:2:0 semi-planar, four per pixel", velmor::glsl::cvtColorPackedProgram(7), { "color_space" },
            encoderValues, kW / 4 },
        { "lens shading", velmor::glsl::lensShadingProgram(), { "use_gamma", "use_clip_strength" },
            { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 } }, kW },
        { "defringe", velmor::glsl::defringeProgram(),
            { "is_log", "purple_only", "use_chroma_weight_map", "fill_color_neighbourhood", "use_chroma_similarity",
                "reverse_rb", "cc_invertible", "use_gamma" },
            { { 0, 0, 0, 0, 0, 0, 1, 0 }, { 1, 1, 0, 1, 1, 1, 1, 1 }, { 0, 0, 1, 1, 0, 0, 1, 1 },
                { 0, 0, 0, 0, 0, 0, 0, 0 } },
            kW },
        { "defringe edge", velmor::glsl::defringeEdgeProgram(), { "use_gamma" }, { { 0 }, { 1 } }, kW },
        { "defringe Lab", velmor::glsl::defringeLabProgram(), { "is_log", "reverse_rb", "use_gamma" },
            { { 0, 0, 0 }, { 1, 0, 1 }, { 0, 1, 1 } }, kW },
    };
    for (const Case& c : cases) {
        ShaderProgram general;
        ASSERT_TRUE(general.loadShaders(c.program.vertex, c.program.fragment)) << c.name << general.log();
        // Takes the sources and switch names once; each get() below then supplies one row of
        // values in the order of those names.
        ConstantUniformPrograms fixed;
        fixed.setSources(c.program.vertex, c.program.fragment, c.names);
        for (const std::vector<int>& v : c.values) {
            std::string what = c.name;
            std::vector<std::pair<std::string, int>> ints;
            for (size_t i = 0; i < v.size(); ++i) {
                ints.emplace_back(c.names[i], v[i]);
                what += " " + c.names[i] + "=" + std::to_string(v[i]);
            }
            // The program belongs to `fixed`: the test never deletes it, and must not use it after
            // fixed.destroy().
            ShaderProgram* program = fixed.get(v);
            ASSERT_NE(program, nullptr) << what;
            // Guards the comparison below: if the general program itself came back, its pixels
            // would match trivially.
            EXPECT_NE(program->programId(), general.programId());
            // Uniforms that stay uniforms are set both ways (only the encoders have one).
            for (const int swing : { 0, 1 }) {
                // A copy for each pass, so that the swing of the first pass does not stay in the
                // list for the second.
                std::vector<std::pair<std::string, int>> all = ints;
                all.emplace_back("is_full_swing", swing);
                const cv::Mat want = drawWith(general, input, all, c.targetWidth, kH);
                const cv::Mat got = drawWith(*program, input, all, c.targetWidth, kH);
                EXPECT_TRUE(samePixels(got, want)) << what << " is_full_swing=" << swing;
                // Two black pictures would also compare equal, so the reference must contain
                // something.
                EXPECT_GT(cv::norm(want, cv::NORM_L1), 0.0) << what;
            }
        }
        // One build per row of values, for example 6 for the HDR transfer. The two swing passes
        // add none, as they draw with the program already fetched.
        EXPECT_EQ(fixed.built(), c.values.size()) << c.name;
        // Asking again reuses the build.
        EXPECT_EQ(fixed.get(c.values.front()), fixed.get(c.values.front()));
        EXPECT_EQ(fixed.built(), c.values.size()) << c.name;
        fixed.destroy();
        general.destroy();
    }
    // Texts without the switch build nothing; the caller keeps its general program.
    ConstantUniformPrograms none;
    // The display gamma sources do not declare this switch as an integer uniform, so get() returns
    // null, and the count of builds stays at zero.
    none.setSources(velmor::glsl::displayGammaProgram().vertex, velmor::glsl::displayGammaProgram().fragment,
        { "interpolation" });
    EXPECT_EQ(none.get({ 0 }), nullptr);
    EXPECT_EQ(none.built(), 0u);
}
