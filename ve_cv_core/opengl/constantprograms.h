#pragma once
// velmor::ConstantUniformPrograms: one program text built once per set of
// values of some of its integer switches, each build with those switches
// written as constants. A software rasteriser runs both sides of a branch on a
// uniform under a mask, so a program that offers several ways (filters,
// transfer functions, matrices) costs every pixel all of them; with the switch
// a constant the compiler keeps only the way taken. The kept code is the same
// text, so it computes the same values.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ve_cv_core/opengl-objects/shaderprogram.h"

namespace velmor {

namespace glsl {
// `source` with the declaration "uniform int NAME;" of each listed name turned
// into "const int NAME = VALUE;". Names not declared that way are left alone
// and listed in `missing` when it is given.
std::string withConstantUniforms(const std::string& source, const std::vector<std::pair<std::string, int>>& values,
    std::vector<std::string>* missing = nullptr);
} // namespace glsl

class ConstantUniformPrograms {
public:
    ConstantUniformPrograms() = default;
    ~ConstantUniformPrograms();
    ConstantUniformPrograms(const ConstantUniformPrograms&) = delete;
    ConstantUniformPrograms& operator=(const ConstantUniformPrograms&) = delete;

    // The texts and the integer uniforms to fix (in the order `get` takes their
    // values); `prepare` runs on each new program, bound (sampler units, say).
    // Drops the programs built from earlier texts. A text that does not declare
    // every name as "uniform int NAME;" builds nothing: `get` then answers nullptr.
    void setSources(std::string vertex, std::string fragment, std::vector<std::string> names,
        std::function<void(ShaderProgram&)> prepare = nullptr);
    // The program for these values, built at its first use; nullptr when the
    // texts do not allow it or it does not build (then not tried again).
    ShaderProgram* get(const std::vector<int>& values);
    // Deletes the programs (context current).
    void destroy();
    // Number of programs built so far.
    size_t built() const;

private:
    std::string vertex_, fragment_;
    std::vector<std::string> names_;
    std::function<void(ShaderProgram&)> prepare_;
    bool usable_ = false;
    std::map<std::vector<int>, std::unique_ptr<ShaderProgram>> programs_;
};

} // namespace velmor
