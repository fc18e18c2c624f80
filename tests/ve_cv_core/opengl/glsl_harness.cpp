/*
 * Packs the cases into four float textures, wraps the caller's GLSL in a fragment shader, draws a
 * quad over a framebuffer with one pixel per case and reads it back. Case i sits at column i %
 * width, row i / width in the inputs and in the read-back, so results keep the order of the cases.
 * A GL context must be current. A failing step returns early with ok still false and error set.
 */
#include "glsl_harness.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <opencv2/core.hpp>

#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

namespace vetest {

GlslRun runGlsl(const std::string& snippets, const std::string& body, const std::vector<GlslCase>& cases,
    const std::function<void(velmor::ShaderProgram&)>& setup)
{
    GlslRun run;
    // An empty list would make the width 0 and the height below a division by zero.
    if (cases.empty()) {
        run.error = "no cases";
        return run;
    }
    const int n = static_cast<int>(cases.size());
    // Rows hold up to 64 cases and the last may be part empty: 130 cases give 64 x 3, whose 62
    // spare pixels are drawn from zeros but not read.
    const int width = std::min(n, 64);
    const int height = (n + width - 1) / width;

    std::vector<velmor::Texture> inputs(4);
    for (int k = 0; k < 4; ++k) {
        cv::Mat m(height, width, CV_32FC4, cv::Scalar::all(0));
        for (int i = 0; i < n; ++i)
            m.at<cv::Vec4f>(i / width, i % width) = cases[i][k];
        if (!inputs[k].init(GL_TEXTURE_2D, width, height, GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_CLAMP_TO_EDGE, GL_NEAREST)
            || !inputs[k].setData(m)) {
            run.error = "input texture";
            return run;
        }
    }
    velmor::FrameBuffer target;
    if (!target.init(GL_TEXTURE_2D, width, height, GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_CLAMP_TO_EDGE, GL_NEAREST)) {
        run.error = "target framebuffer";
        return run;
    }

    const std::string vertex = std::string(velmor::glsl::kHeader) + velmor::glsl::kPassThroughQuadVertex;
    // gl_FragCoord lies on pixel centres, so 3.5 truncates to texel 3 and texelFetch reads that
    // case unfiltered. result starts at zero, so a body may assign only some components.
    const std::string fragment = std::string(velmor::glsl::kHeader) + snippets + velmor::glsl::kBodyPrecision
        + "uniform sampler2D harness_in0;\nuniform sampler2D harness_in1;\n"
          "uniform sampler2D harness_in2;\nuniform sampler2D harness_in3;\n"
          "out vec4 harness_out;\n"
          "void main()\n{\n"
          "    ivec2 harness_p = ivec2(gl_FragCoord.xy);\n"
          "    vec4 in0 = texelFetch(harness_in0, harness_p, 0);\n"
          "    vec4 in1 = texelFetch(harness_in1, harness_p, 0);\n"
          "    vec4 in2 = texelFetch(harness_in2, harness_p, 0);\n"
          "    vec4 in3 = texelFetch(harness_in3, harness_p, 0);\n"
          "    vec4 result = vec4(0.0);\n"
        + body + "\n    harness_out = result;\n}\n";
    velmor::ShaderProgram program;
    if (!program.loadShaders(vertex, fragment)) {
        run.error = program.log();
        return run;
    }
    velmor::VertexArrayObject quad;
    quad.init(velmor::makeQuadMesh());
    quad.release();

    for (int k = 0; k < 4; ++k) {
        glActiveTexture(GL_TEXTURE0 + k);
        inputs[k].bind();
    }
    glActiveTexture(GL_TEXTURE0);
    target.bindBuffer(false);
    quad.bind();
    program.bind();
    const char* names[4] = { "harness_in0", "harness_in1", "harness_in2", "harness_in3" };
    for (int k = 0; k < 4; ++k)
        program.setUniformValue(names[k], k);
    velmor::setTextureMatrices(program, inputs[0], &inputs[1]); // identity
    // Runs after the harness uniforms are set, so that setup can override them, and before the
    // draw.
    if (setup)
        setup(program);
    // setup may have left another texture unit active.
    glActiveTexture(GL_TEXTURE0);
    quad.draw();
    program.release();
    quad.release();

    const cv::Mat out = target.getData();
    quad.destroy();
    program.destroy();
    if (out.type() != CV_32FC4) {
        run.error = "read-back";
        return run;
    }
    for (int i = 0; i < n; ++i)
        run.results.push_back(out.at<cv::Vec4f>(i / width, i % width));
    // The GL error flag is sticky, so an error left unread from before this call can also clear
    // ok. The results are already filled by then.
    run.ok = glGetError() == GL_NO_ERROR;
    if (!run.ok)
        run.error = "GL error";
    return run;
}

} // namespace vetest
