#pragma once
// Runs GLSL snippets on a grid of inputs: every case is one fragment of a
// float framebuffer, reading up to four vec4 inputs (in0..in3) and writing
// the vec4 `result`. Tests compare the results with a CPU reference of the
// same formula.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core/matx.hpp>

namespace velmor {
class ShaderProgram;
}

namespace vetest {

using GlslCase = std::array<cv::Vec4f, 4>;

struct GlslRun {
    bool ok = false;
    std::string error;
    std::vector<cv::Vec4f> results;
};

// `snippets` go between the header and the harness body; `body` is GLSL
// statements that assign `result` from in0..in3. `setup`, when given, runs with
// the program bound (units 0..3 hold the inputs; use units from 4 on).
GlslRun runGlsl(const std::string& snippets, const std::string& body, const std::vector<GlslCase>& cases,
    const std::function<void(velmor::ShaderProgram&)>& setup = {});

} // namespace vetest
