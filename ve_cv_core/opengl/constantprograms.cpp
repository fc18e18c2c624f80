/*
 * Writes chosen integer switches into a fragment text as constants and keeps one built program per
 * set of values. setSources stores the texts and tests them once, get builds on demand and caches
 * by the value list, and destroy empties that cache. A null cache entry records a failed build.
 */
#include "ve_cv_core/opengl/constantprograms.h"

#include "base/velog.h"

namespace velmor {

namespace {
const char* const kModule = "ConstantUniformPrograms";
} // namespace

namespace glsl {

std::string withConstantUniforms(
    const std::string& source, const std::vector<std::pair<std::string, int>>& values, std::vector<std::string>* missing)
{
    std::string out = source;
    for (const auto& v : values) {
        const std::string declaration = "uniform int " + v.first + ";";
        const size_t at = out.find(declaration);
        // The name must end at the semicolon and start a declaration of its own.
        if (at == std::string::npos || (at > 0 && out[at - 1] != '\n' && out[at - 1] != ' ')) {
            if (missing)
                missing->push_back(v.first);
            continue;
        }
        // With rows = 2, "uniform int rows;" becomes "const int rows = 2;".
        out.replace(at, declaration.size(), "const int " + v.first + " = " + std::to_string(v.second) + ";");
    }
    return out;
}

} // namespace glsl

ConstantUniformPrograms::~ConstantUniformPrograms()
{
    destroy();
}

void ConstantUniformPrograms::setSources(std::string vertex, std::string fragment, std::vector<std::string> names,
    std::function<void(ShaderProgram&)> prepare)
{
    // The cache key holds only the values, so programs of the earlier text would otherwise be
    // returned for the new one.
    destroy();
    vertex_ = std::move(vertex);
    fragment_ = std::move(fragment);
    names_ = std::move(names);
    prepare_ = std::move(prepare);
    // The zeros are placeholders: only the list of missing names is used, the rewritten text is
    // dropped.
    std::vector<std::pair<std::string, int>> probe;
    for (const std::string& n : names_)
        probe.emplace_back(n, 0);
    std::vector<std::string> missing;
    glsl::withConstantUniforms(fragment_, probe, &missing);
    usable_ = !fragment_.empty() && missing.empty();
}

ShaderProgram* ConstantUniformPrograms::get(const std::vector<int>& values)
{
    if (!usable_ || values.size() != names_.size())
        return nullptr;
    auto found = programs_.find(values);
    if (found != programs_.end())
        return found->second && found->second->programId() != 0 ? found->second.get() : nullptr;
    std::vector<std::pair<std::string, int>> fixed;
    for (size_t i = 0; i < names_.size(); ++i)
        fixed.emplace_back(names_[i], values[i]);
    auto program = std::make_unique<ShaderProgram>();
    if (!program->loadShaders(vertex_, glsl::withConstantUniforms(fragment_, fixed))) {
        logE(kModule, "get", __LINE__, "a program with fixed switches does not build; the general one is used");
        program.reset();
        // Remembering the failure spares a compile and a log line at each later call with these
        // values.
        programs_[values] = nullptr;
        return nullptr;
    }
    if (prepare_) {
        program->bind();
        prepare_(*program);
        program->release();
    }
    // The map keeps ownership; the pointer handed out is valid until destroy or setSources.
    ShaderProgram* p = program.get();
    programs_[values] = std::move(program);
    return p;
}

// Texts and names stay, so a later get builds afresh, failed value sets included.
void ConstantUniformPrograms::destroy()
{
    for (auto& entry : programs_)
        if (entry.second)
            entry.second->destroy();
    programs_.clear();
}

size_t ConstantUniformPrograms::built() const
{
    size_t n = 0;
    // Failed builds count as 0: three value sets tried with one failure give 2.
    for (const auto& entry : programs_)
        n += entry.second ? 1 : 0;
    return n;
}

} // namespace velmor
