#include "ve_cv_core/opengl/coloradjustengine.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"

namespace velmor {

namespace {

const char* const kModule = "ColorAdjustEngine";

// The grading engine's own LUT library: the samplers and uniforms of the two
// slots and the grid, and color_adjust_lut, which applies one slot.
const char* const kGradingLibrary = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
uniform sampler3D color_lut;
uniform sampler3D color_lut_tech;
uniform sampler2D color_lut_tech1D;
uniform sampler3D color_lut_create;
uniform sampler2D color_lut_create1D;
uniform int imlut_tech_index;
uniform int imlut_create_index;
uniform float lut_scale;
uniform float lut_offset;
uniform float lut_scale_tech;
uniform float lut_offset_tech;
uniform float lut_scale_create;
uniform float lut_offset_create;
uniform int rgb_input;
uniform float lut_strength_tech;
uniform float lut_strength_create;
uniform float max_luminance_scale;

// One LUT slot: index 1 maps each channel through its own column of a
// one-row table, 3 looks the colour up in a 3-D table; the result is blended
// with the input by strength. Other indices leave the colour unchanged.
vec4 color_adjust_lut(vec4 c, int index, sampler3D lut3D, sampler2D lut1D, float scale, float offset, float strength)
{
    vec4 t = c;
    if (index == 1) {
        t.x = texture(lut1D, vec2(scale * c.x + offset, 0.5)).x;
        t.y = texture(lut1D, vec2(scale * c.y + offset, 0.5)).y;
        t.z = texture(lut1D, vec2(scale * c.z + offset, 0.5)).z;
    } else if (index == 3) {
        t = texture(lut3D, scale * c.xyz + vec3(offset));
    } else {
        return c;
    }
    return c * (1.0 - strength) + t * strength;
}
)";

const char* const kGradingBody = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
out vec4 color;
void main()
{
    vec4 c = texture(texture0, TexCoord) / max_luminance_scale;
    if (rgb_input == 1)
        c = c.zyxw;
    c = color_adjust_lut(c, imlut_tech_index, color_lut_tech, color_lut_tech1D, lut_scale_tech, lut_offset_tech,
        lut_strength_tech);
    c = color_adjust_lut(c, imlut_create_index, color_lut_create, color_lut_create1D, lut_scale_create,
        lut_offset_create, lut_strength_create);
    vec4 graded = texture(color_lut, lut_scale * c.zyx + vec3(lut_offset));
    color = vec4(graded.xyz * max_luminance_scale, 1.0);
}
)";

// Sets up one table texture: linear filtering, clamped on every axis.
void setUpTable(GLenum target, GLuint name, int size, GLenum format)
{
    glBindTexture(target, name);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (target == GL_TEXTURE_3D) {
        glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        glTexImage3D(target, 0, GL_RGB16F, size, size, size, 0, format, GL_HALF_FLOAT, nullptr);
    } else {
        glTexImage2D(target, 0, GL_RGB16F, size, size, 0, format, GL_HALF_FLOAT, nullptr);
    }
    glBindTexture(target, 0);
}

// Rows of three half floats (6 bytes a texel) are not 4-byte aligned for odd
// sizes, and no pixel buffer may stand in for client memory: both are set for
// the uploads and restored afterwards.
class UnpackState {
public:
    UnpackState()
    {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer_);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength_);
        glGetIntegerv(GL_UNPACK_IMAGE_HEIGHT, &imageHeight_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    ~UnpackState()
    {
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength_);
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, imageHeight_);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(buffer_));
    }
    UnpackState(const UnpackState&) = delete;
    UnpackState& operator=(const UnpackState&) = delete;

private:
    GLint alignment_ = 4, buffer_ = 0, rowLength_ = 0, imageHeight_ = 0;
};

void deleteTexture(GLuintT& name)
{
    if (name != 0) {
        GLuint n = name;
        glDeleteTextures(1, &n);
        name = 0;
    }
}

} // namespace

void convertToHalf(const std::vector<float>& in, std::vector<uint16_t>& out)
{
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const float v = std::isnan(in[i]) ? in[i] : std::min(65504.0f, std::max(-65504.0f, in[i]));
        out[i] = floatToHalf(v);
    }
}

glsl::LibraryProgram ColorAdjustEngine::program()
{
    return { "ColorAdjustEngine grading", glsl::quadVertexSource(),
        std::string(glsl::kHeader) + kGradingLibrary + kGradingBody };
}

void ColorAdjustEngine::registerPrograms()
{
    static std::once_flag once;
    std::call_once(once, [] { glsl::registerProgram(program()); });
}

ColorAdjustEngine::ColorAdjustEngine(std::string name)
    : parameters_(12, 0.0f)
    , name_(std::move(name))
{
    registerPrograms();
}

ColorAdjustEngine::~ColorAdjustEngine()
{
    quad_.destroy();
    deleteTexture(gridTexture_);
    for (Slot* s : { &tech_, &create_ }) {
        deleteTexture(s->texture3D);
        deleteTexture(s->texture1D);
    }
    program_.destroy();
}

bool ColorAdjustEngine::initGeometry()
{
    logD(kModule, "initGeometry", __LINE__, "%s init geometry\n", name_.c_str());
    const glsl::LibraryProgram p = program();
    const bool ok = program_.loadShaders(p.vertex, p.fragment);
    if (!ok) {
        logE(kModule, "initGeometry", __LINE__, "%s: grading program does not build", name_.c_str());
    } else {
        program_.bind();
        program_.setUniformValue("texture0", 0);
        program_.setUniformValue("color_lut", 1);
        program_.setUniformValue("color_lut_tech", 2);
        program_.setUniformValue("color_lut_tech1D", 3);
        program_.setUniformValue("color_lut_create", 4);
        program_.setUniformValue("color_lut_create1D", 5);
        program_.release();
    }
    quad_.bind();
    quad_.init(makeQuadMesh());
    quad_.release();
    VE_GL_CHECK(kModule, "initGeometry");

    GLint max3D = 0, max2D = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max3D);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max2D);
    max3DSize_ = max3D;
    max2DSize_ = max2D;

    colorAdjust_.init(false);
    gridVersion_ = colorAdjust_.table_version;
    convertToHalf(colorAdjust_.lut_vector, gridHalf_);
    texturesDirty_ = true;

    const int n = colorAdjust_.grid_size;
    auto make = [](GLuintT& name) {
        if (name == 0) {
            GLuint t = 0;
            glGenTextures(1, &t);
            name = t;
        }
    };
    make(gridTexture_);
    setUpTable(GL_TEXTURE_3D, gridTexture_, n, GL_BGR);
    VE_GL_CHECK(kModule, "initGeometry");
    for (Slot* s : { &tech_, &create_ }) {
        make(s->texture3D);
        setUpTable(GL_TEXTURE_3D, s->texture3D, 2, GL_RGB);
        make(s->texture1D);
        setUpTable(GL_TEXTURE_2D, s->texture1D, 2, GL_RGB);
        s->index = 0;
    }
    VE_GL_CHECK(kModule, "initGeometry");
    return ok;
}

void ColorAdjustEngine::updateMaxLuminance(float scale)
{
    if (!(scale > 0.0f) || !std::isfinite(scale)) {
        logE(kModule, "updateMaxLuminance", __LINE__, "%s: maximum-luminance scale %g ignored", name_.c_str(),
            static_cast<double>(scale));
        return;
    }
    maxLuminanceScale_ = scale;
}

void ColorAdjustEngine::convertTables(bool slots)
{
    if (colorAdjust_.table_version != gridVersion_ && !colorAdjust_.lut_vector.empty()) {
        convertToHalf(colorAdjust_.lut_vector, gridHalf_);
        gridVersion_ = colorAdjust_.table_version;
        texturesDirty_ = true;
    }
    if (!slots)
        return;
    std::lock_guard<std::mutex> lock(colorAdjust_.grading_mutex);
    struct {
        Slot& slot;
        const std::vector<float>& table;
        int type, size;
    } sources[2] = {
        { tech_, colorAdjust_.lut_tech_table, colorAdjust_.lut_tech_type, colorAdjust_.lut_tech_size },
        { create_, colorAdjust_.lut_create_table, colorAdjust_.lut_create_type, colorAdjust_.lut_create_size },
    };
    for (auto& s : sources) {
        s.slot.type = s.table.empty() ? 0 : s.type;
        s.slot.size = s.table.empty() ? 0 : s.size;
        if (s.table.empty())
            s.slot.half.clear();
        else
            convertToHalf(s.table, s.slot.half);
    }
    texturesDirty_ = true;
}

void ColorAdjustEngine::updateColor(std::vector<float> params)
{
    parameters_ = params;
    colorAdjust_.setParameters(std::move(params));
    colorAdjust_.process();
    // Only a rebuilt table travels again: an unchanged frame costs the twelve comparisons.
    convertTables(false);
}

void ColorAdjustEngine::updateColor(float value, int index)
{
    if (index < 0 || index >= static_cast<int>(parameters_.size())) {
        logE(kModule, "updateColor", __LINE__, "%s: no grading parameter %d", name_.c_str(), index);
        return;
    }
    parameters_[static_cast<size_t>(index)] = value;
    updateColor(parameters_);
}

bool ColorAdjustEngine::slotFits(const Slot& s, const char* which, const char* function) const
{
    if (s.type == 0)
        return true;
    const int limit = s.type == 3 ? max3DSize_ : max2DSize_;
    const int64_t expected = s.type == 3 ? 3LL * s.size * s.size * s.size : 3LL * s.size;
    if (s.size < 2 || s.size > limit || static_cast<int64_t>(s.half.size()) != expected) {
        logE(kModule, function, __LINE__,
            "%s: the %s LUT (%d-D, size %d) does not fit this GPU's textures (largest %d); it is not applied",
            name_.c_str(), which, s.type, s.size, limit);
        return false;
    }
    return true;
}

bool ColorAdjustEngine::updateColorLUT(std::string path, ColorAdjust::importlut_type slot, float strength)
{
    colorAdjust_.setLUT(path, slot);
    bool ok = colorAdjust_.processLUT(strength, false);
    if (!ok)
        logE(kModule, "updateColorLUT", __LINE__, "%s: LUT %s could not be read; its slot is empty", name_.c_str(),
            path.c_str());
    convertTables(true);
    const Slot& chosen = slot == ColorAdjust::LUT_CREATE ? create_ : tech_;
    if (!slotFits(chosen, slot == ColorAdjust::LUT_CREATE ? "creative" : "technical", "updateColorLUT"))
        ok = false;
    return ok;
}

void ColorAdjustEngine::uploadSlot(Slot& s, const char* which)
{
    s.index = 0;
    if (s.type == 0)
        return;
    if (!slotFits(s, which, "drawGeometry"))
        return;
    if (s.type == 3) {
        glBindTexture(GL_TEXTURE_3D, s.texture3D);
        glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB16F, s.size, s.size, s.size, 0, GL_RGB, GL_HALF_FLOAT, s.half.data());
        glBindTexture(GL_TEXTURE_3D, 0);
    } else {
        glBindTexture(GL_TEXTURE_2D, s.texture1D);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB16F, s.size, 1, 0, GL_RGB, GL_HALF_FLOAT, s.half.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    if (!VE_GL_CHECK(kModule, "drawGeometry"))
        s.index = s.type;
}

bool ColorAdjustEngine::drawGeometry(Texture src, FrameBuffer dst, float techStrength, float createStrength)
{
    if (program_.programId() == 0 || quad_.name() == 0 || gridTexture_ == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: no program (initGeometry failed or not called)", name_.c_str());
        return false;
    }
    if (src.name() == 0 || dst.name() == 0) {
        logE(
            kModule, "drawGeometry", __LINE__, "%s: source or target holds no GL object; nothing drawn", name_.c_str());
        return false;
    }
    quad_.bind();
    program_.bind();
    const int n = colorAdjust_.grid_size;
    auto scaleOf = [](int size) { return size > 0 ? static_cast<float>(size - 1) / static_cast<float>(size) : 0.0f; };
    auto offsetOf = [](int size) { return size > 0 ? 1.0f / (2.0f * static_cast<float>(size)) : 0.0f; };

    if (texturesDirty_) {
        UnpackState unpack;
        if (gridHalf_.size() == static_cast<size_t>(3) * n * n * n) {
            glBindTexture(GL_TEXTURE_3D, gridTexture_);
            glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, n, n, n, GL_BGR, GL_HALF_FLOAT, gridHalf_.data());
            glBindTexture(GL_TEXTURE_3D, 0);
        }
        uploadSlot(tech_, "technical");
        uploadSlot(create_, "creative");
        texturesDirty_ = false;
    }
    VE_GL_CHECK(kModule, "drawGeometry");

    program_.setUniformValue("imlut_tech_index", tech_.index);
    program_.setUniformValue("imlut_create_index", create_.index);
    program_.setUniformValue("lut_scale", scaleOf(n));
    program_.setUniformValue("lut_offset", offsetOf(n));
    program_.setUniformValue("lut_scale_tech", tech_.index ? scaleOf(tech_.size) : 0.0f);
    program_.setUniformValue("lut_offset_tech", tech_.index ? offsetOf(tech_.size) : 0.0f);
    program_.setUniformValue("lut_scale_create", create_.index ? scaleOf(create_.size) : 0.0f);
    program_.setUniformValue("lut_offset_create", create_.index ? offsetOf(create_.size) : 0.0f);
    program_.setUniformValue("rgb_input", src.format() == GL_RGB || src.format() == GL_RGBA ? 1 : 0);
    program_.setUniformValue("lut_strength_tech", techStrength);
    program_.setUniformValue("lut_strength_create", createStrength);
    program_.setUniformValue("max_luminance_scale", maxLuminanceScale_);
    VE_GL_CHECK(kModule, "drawGeometry");

    glActiveTexture(GL_TEXTURE0);
    src.bind();
    dst.bindBuffer(false);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_3D, gridTexture_);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_3D, tech_.index == 3 ? tech_.texture3D : 0);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, tech_.index == 1 ? tech_.texture1D : 0);
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_3D, create_.index == 3 ? create_.texture3D : 0);
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, create_.index == 1 ? create_.texture1D : 0);
    glActiveTexture(GL_TEXTURE0);

    quad_.draw();
    const bool glOk = !VE_GL_CHECK(kModule, "drawGeometry");
    program_.release();
    quad_.release();
    return glOk;
}

} // namespace velmor
