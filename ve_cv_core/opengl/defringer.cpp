/*
 * Removes colour fringes along edges by finding them in a reduced copy of the frame and redrawing
 * the affected pixels. init prepares targets and programs for one frame size; defringeGL then
 * shrinks the input, draws an edge map and corrects the frame from that map, the input and a
 * chroma weight map of picked colours. The weight map is painted on the CPU and uploaded at the
 * next draw once mapDirty_ is set. DefringeControl turns user settings into the fields of a
 * Defringer and repaints the map when colours change or init has emptied it, so prepare belongs
 * before the draw of each frame.
 */
#include "ve_cv_core/opengl/defringer.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"
#include "ve_cv_core/opengl/labcolor.h"
#include "ve_cv_core/opengl/meshengine.h"
#include "ve_cv_core/opengl/rawengine.h"

namespace velmor {

namespace {
const char* const kModule = "Defringer";
}

// Scattered positions from -12 to 11 in both directions, the pixel itself among them. defringeGL
// uploads the table as one flat run of 68 integers, so a change in the number of pairs has to be
// made there too.
const int Defringer::kSampleOffsets[34][2] = { { -12, -12 }, { -11, 3 }, { -11, -6 }, { -10, 8 }, { -9, -1 },
    { -8, -10 }, { -8, 5 }, { -7, -4 }, { -6, 11 }, { -6, 1 }, { -5, -8 }, { -4, 7 }, { -4, -2 }, { -3, -11 },
    { -2, 4 }, { -1, -6 }, { -1, 9 }, { 0, 0 }, { 1, -9 }, { 1, 6 }, { 2, -4 }, { 3, 11 }, { 4, 2 }, { 4, -7 },
    { 5, 8 }, { 6, -1 }, { 6, -11 }, { 7, 4 }, { 8, -5 }, { 8, 10 }, { 9, 1 }, { 10, -8 }, { 11, 6 }, { 11, -3 } };

Defringer::Defringer() = default;
Defringer::~Defringer() = default;

float Defringer::downscaleFactorFor(int width, int height)
{
    // The geometric mean of the sides makes the choice independent of orientation and aspect
    // ratio. The limits are inclusive and 16:9 frames meet them exactly: 3840 x 2160 gives 2880
    // and factor 2, 7680 x 4320 gives 5760 and factor 4, while 1920 x 1080 gives 1440 and stays at
    // 1.
    const float s = std::sqrt(float(width) * float(height));
    if (s >= 5760.0f)
        return 4.0f;
    if (s >= 4320.0f)
        return 3.0f;
    if (s >= 2880.0f)
        return 2.0f;
    return 1.0f;
}

bool Defringer::init(int width, int height)
{
    // A repeated call with the same size costs nothing and keeps the painted weight map; a new
    // size goes on to empty it.
    if (ready_ && width == width_ && height == height_)
        return true;
    // Cleared before anything is replaced, so a failure at a later step leaves an object that
    // defringeGL refuses to draw with.
    ready_ = false;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        logE(kModule, "init", __LINE__, "frames of %d x %d pixels cannot be defringed", width, height);
        return false;
    }
    resetChromaWeightMap();
    // DefringeControl compares this count with the one it saw last to learn that the picked
    // colours are gone from the map and must be painted again.
    ++mapResets_;
    width_ = width;
    height_ = height;
    factor_ = downscaleFactorFor(width, height);
    // A 3840 x 2160 frame with factor 2 gets a reduced image of 1920 x 1080 and a small one of 480
    // x 270. The lower bound of 1 matters for tiny frames: a side of 3 would otherwise shrink to
    // 0.
    const int rw = std::max(1, int(float(width) / factor_)), rh = std::max(1, int(float(height) / factor_));
    const int sw = std::max(1, int(float(rw) * 0.25f)), sh = std::max(1, int(float(rh) * 0.25f));
    reduced_ = FrameBuffer();
    small_ = FrameBuffer();
    edge_ = FrameBuffer();
    if (!reduced_.init(GL_TEXTURE_2D, rw, rh, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)
        || !small_.init(GL_TEXTURE_2D, sw, sh, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)
        || !edge_.init(GL_TEXTURE_2D, rw, rh, GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR)) {
        logE(kModule, "init", __LINE__, "framebuffers of %d x %d and %d x %d cannot be made", rw, rh, sw, sh);
        return false;
    }
    const VertexMesh quad = makeQuadMesh();
    const glsl::LibraryProgram edge = glsl::defringeEdgeProgram();
    const glsl::LibraryProgram defringe = glsl::defringeProgram();
    edgeEngine_ = std::make_shared<MeshEngine>("MeshEngine");
    defringeEngine_ = std::make_shared<MeshEngine>("MeshEngine");
    rawEngine_ = std::make_shared<RawEngine>("raw");
    if (!edgeEngine_->initGeometry(quad, edge.vertex, edge.fragment)
        || !defringeEngine_->initGeometry(quad, defringe.vertex, defringe.fragment)
        || !rawEngine_->initGeometry(false)) {
        logE(kModule, "init", __LINE__, "the defringe programs do not build");
        return false;
    }
    // The order is a contract: defringeGL passes its values to get by position, so a name added or
    // moved here needs the same change in its switches list.
    const std::vector<std::string> switches { "is_log", "purple_only", "use_chroma_weight_map",
        "fill_color_neighbourhood", "use_chroma_similarity", "reverse_rb", "cc_invertible", "use_gamma" };
    const glsl::LibraryProgram copy = glsl::rawCopyProgram();
    copyPrograms_ = std::make_shared<ConstantUniformPrograms>();
    copyPrograms_->setSources(copy.vertex, copy.fragment,
        { "interpolation", "area_x_scale_int", "area_y_scale_int", "vflip" },
        [](ShaderProgram& p) { p.setUniformValue("texture0", 0); });
    // This program has no switches, which is why it is fetched with an empty list.
    const glsl::LibraryProgram shrink = glsl::defringeShrinkProgram();
    shrinkPrograms_ = std::make_shared<ConstantUniformPrograms>();
    shrinkPrograms_->setSources(
        shrink.vertex, shrink.fragment, {}, [](ShaderProgram& p) { p.setUniformValue("texture0", 0); });
    fixedDefringe_ = std::make_shared<ConstantUniformPrograms>();
    fixedDefringe_->setSources(defringe.vertex, defringe.fragment, switches);
    // The Lab targets of the previous size are dropped here and made again by labTargetsReady at
    // the first draw that wants them. labPass_ is decided afresh too, so a size that ran out of
    // memory does not rule out the next one. The cast keeps the pixel count from overflowing an
    // int.
    labAnalysed_ = FrameBuffer();
    labRaw_ = FrameBuffer();
    labPass_ = (long long)width * height <= kLabPassMaxPixels;
    // Frames that take the Lab pass read the reduced image's texels directly in the edge program too.
    const glsl::LibraryProgram edgeFixed = labPass_ ? glsl::defringeEdgeTexelProgram() : edge;
    edgePrograms_ = std::make_shared<ConstantUniformPrograms>();
    edgePrograms_->setSources(edgeFixed.vertex, edgeFixed.fragment, { "use_gamma" });
    if (labPass_) {
        const glsl::LibraryProgram lab = glsl::defringeLabProgram();
        const glsl::LibraryProgram fromLab = glsl::defringeFromLabProgram();
        labPrograms_ = std::make_shared<ConstantUniformPrograms>();
        labPrograms_->setSources(lab.vertex, lab.fragment, { "is_log", "reverse_rb", "use_gamma" });
        fromLabPrograms_ = std::make_shared<ConstantUniformPrograms>();
        fromLabPrograms_->setSources(fromLab.vertex, fromLab.fragment, switches);
    }
    ready_ = true;
    return true;
}

void Defringer::resetChromaWeightMap()
{
    // Zero everywhere means that no colour has been picked. Only init advances mapResets_; a reset
    // through this method alone goes unnoticed by DefringeControl, which calls it itself while
    // repainting.
    map_ = cv::Mat::zeros(kMapSide, kMapSide, CV_8UC1);
    mapDirty_ = true;
}

// Lab a runs along x and b along y, with neutral colours at the centre and a span of -100 to 100
// filling the map. The disc grows with distance from the centre: a neutral colour gets radius 4, a
// = 50 with b = 0 lies a quarter of the side away and gets int(6.5) = 6. The radius is optional,
// and callers after the position alone pass null.
cv::Point2f Defringer::chromaMapPosition(const cv::Vec3b& colour, int* radius)
{
    const cv::Vec3f lab = rgb2lab(cv::Vec3f(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f));
    const float cols = float(kMapSide), rows = float(kMapSide);
    const float x = cols * 0.5f + (lab[1] / 200.0f) * cols;
    const float y = rows * 0.5f + (lab[2] / 200.0f) * rows;
    if (radius) {
        const float d = std::hypot(x - cols * 0.5f, y - rows * 0.5f);
        *radius = int(d / cols * 0.5f * 20.0f + 4.0f);
    }
    return { x, y };
}

void Defringer::updateChromaWeightMap(const cv::Vec3b& colour)
{
    // Colours may be added before init has run, when there is no map yet to paint on.
    if (map_.empty())
        resetChromaWeightMap();
    int radius = 0;
    const cv::Point2f p = chromaMapPosition(colour, &radius);
    const cv::Vec3f lab = rgb2lab(cv::Vec3f(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f));
    logV(kModule, "updateChromaWeightMap", __LINE__, "rgb: %d %d %d, lab: %f %f %f, map: %f %f", colour[2], colour[1],
        colour[0], lab[0], lab[1], lab[2], p.x, p.y);
    // Discs are only ever added, and overlapping ones merge at 255, so a single colour cannot be
    // taken out again without a reset and a full repaint. OpenCV clips whatever falls outside the
    // map.
    cv::circle(map_, cv::Point(int(p.x), int(p.y)), radius, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    mapDirty_ = true;
}

// Adds to what the map already holds; callers that want exactly these colours reset it first.
void Defringer::updateChromaWeightMap(const std::vector<cv::Vec3b>& colours)
{
    for (const cv::Vec3b& c : colours)
        updateChromaWeightMap(c);
}

bool Defringer::setChromaWeightMap(const cv::Mat& map)
{
    if (map.rows != kMapSide || map.cols != kMapSide || map.type() != CV_8UC1) {
        logE(kModule, "setChromaWeightMap", __LINE__, "a map of %d x %d of type %d is not a chroma weight map",
            map.cols, map.rows, map.type());
        return false;
    }
    // The pixels are copied, so the caller may reuse its matrix. The upload happens at once and
    // needs a current context; if it fails, the copy stays and the dirty flag makes defringeGL try
    // again.
    map.copyTo(map_);
    if (!mapTexture_.initFromMat(map_)) {
        mapDirty_ = true;
        return false;
    }
    mapDirty_ = false;
    return true;
}

bool Defringer::ready() const
{
    return ready_ && edgeEngine_ && defringeEngine_ && rawEngine_;
}

bool Defringer::useGamma() const
{
    // As the programs once tested it themselves, in single precision.
    return std::abs(gamma_val - 1.0f) >= 0.001f;
}

// True when the reduced copy would equal the input byte for byte: no reduction, the same 8-bit RGB
// storage and no texture transform. The input can then stand in for reduced_, which saves a draw.
bool Defringer::analysesInput(const Texture& input) const
{
    return labPass_ && !convert_each_sample && factor_ == 1.0f
        && (input.internalFormat() == GL_RGB8 || input.internalFormat() == GL_RGB)
        && input.textureMatrix == cv::Matx44f::eye();
}

bool Defringer::reduce(const Texture& from, FrameBuffer& to, int areaFactor, ShaderProgram* levelZeroShrink)
{
    // A given shrink program wins, then the copy program built for this area factor. With
    // convert_each_sample set, or when that program is not available, the raw engine does the same
    // reduction.
    ShaderProgram* program = levelZeroShrink ? levelZeroShrink
        : convert_each_sample                ? nullptr
                                             : copyPrograms_->get({ 2, areaFactor, areaFactor, 0 });
    if (!program)
        return rawEngine_->drawGeometry(from, to, cv::Matx44f::eye(), false, areaFactor, 1.0f, 1.0f);
    Texture texture(from);
    glActiveTexture(GL_TEXTURE0);
    to.bindBuffer(false);
    texture.bind();
    program->bind();
    program->setUniformValue("interpolation", 2);
    program->setUniformValue("area_x_scale_int", areaFactor);
    program->setUniformValue("area_y_scale_int", areaFactor);
    program->setUniformValue("scale", 1.0f);
    program->setUniformValue("alpha", 1.0f);
    program->setUniformValue("vflip", 0);
    // The shader takes two matrices in one array: the texture's own transform first, then an
    // identity.
    float m[32];
    std::copy(texture.textureMatrix.val, texture.textureMatrix.val + 16, m);
    const cv::Matx44f eye = cv::Matx44f::eye();
    std::copy(eye.val, eye.val + 16, m + 16);
    program->setUniformValueMatrixArray("textMatx", m, 2, 4, 4, true);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    defringeEngine_->draw(*program);
    // Blending has to be off again, since the later passes write edge and Lab values that must
    // replace the target's contents, not mix with them.
    glDisable(GL_BLEND);
    return !VE_GL_CHECK(kModule, "reduce");
}

// The program must be bound before setPreparation, because uniforms go to the bound program. The
// clear wipes the whole target, so this is not for a target whose contents are still needed.
ShaderProgram& Defringer::beginPass(ShaderProgram& program, FrameBuffer& target)
{
    target.bindBuffer(false);
    program.bind();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return setPreparation(program);
}

// The edge, Lab and defringe passes all take gamma, gain and matrix from here, so they judge the
// same prepared colours. Expects the program to be bound.
ShaderProgram& Defringer::setPreparation(ShaderProgram& program)
{
    program.setUniformValue("gamma_val", gamma_val);
    program.setUniformValue("use_gamma", useGamma() ? 1 : 0);
    program.setUniformValue("gain_val", gain_val);
    program.setUniformValue("cc_matrix", cc_matrix, true);
    return program;
}

// Makes the float targets on first use, the raw one just for log footage. At 16 bytes per pixel a
// 1920 x 1080 target takes about 33 MB, so failure is expected: both targets are then released and
// labPass_ stays off until init prepares another size.
bool Defringer::labTargetsReady()
{
    if (!labPass_)
        return false;
    auto make = [this](FrameBuffer& fb) {
        if (fb.name() != 0)
            return true;
        if (fb.init(GL_TEXTURE_2D, width_, height_, GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_CLAMP_TO_EDGE, GL_NEAREST))
            return true;
        // Not enough memory for the float targets: this size converts each sample instead.
        logE(kModule, "defringeGL", __LINE__, "no Lab target of %d x %d; the samples are converted one by one",
            width_, height_);
        fb = FrameBuffer();
        labAnalysed_ = FrameBuffer();
        labRaw_ = FrameBuffer();
        labPass_ = false;
        return false;
    };
    return make(labAnalysed_) && (!is_log || make(labRaw_));
}

// Writes the Lab value of each input pixel into target. With analysed set, log footage is treated
// as log; without it, as it stands. When kept is given, the same draw also stores the unchanged
// pixels there. A false result means that the caller must take another route.
bool Defringer::drawLab(const Texture& input, FrameBuffer& target, bool analysed, const Texture* kept)
{
    ShaderProgram* program = labPrograms_->get({ analysed && is_log ? 1 : 0, reverse_rb ? 1 : 0, useGamma() ? 1 : 0 });
    if (!program)
        return false;
    // Every pixel is written: no clear.
    target.bindBuffer(false);
    program->bind();
    setPreparation(*program);
    program->setUniformValue("text_src", 0);
    glActiveTexture(GL_TEXTURE0);
    Texture(input).bind();
    if (kept) {
        // The kept texture becomes a second attachment of the Lab framebuffer, and both have to be
        // listed as draw buffers or the second shader output would be discarded.
        const GLenum both[2] = { GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1 };
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, kept->name(), 0);
        glDrawBuffers(2, both);
    }
    // A driver may reject this mix of a float and an ordinary colour attachment, so completeness
    // is tested before the draw.
    const bool complete = !kept || glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete)
        defringeEngine_->draw(*program);
    if (kept) {
        // Attachments and draw buffers belong to the framebuffer object, which is reused for the
        // next frame. They are restored even when the draw was skipped, or the output texture
        // would stay attached.
        const GLenum one = GL_COLOR_ATTACHMENT0;
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
        glDrawBuffers(1, &one);
        Texture(*kept).markWritten();
    }
    return complete;
}

bool Defringer::defringeGL(Texture input, FrameBuffer output)
{
    if (!ready()) {
        logE(kModule, "defringeGL", __LINE__, "not prepared (init failed or not called); nothing drawn");
        return false;
    }
    if (input.name() == 0 || output.name() == 0 || input.target() != GL_TEXTURE_2D) {
        logE(kModule, "defringeGL", __LINE__, "the %s holds no GL object or is not 2-D; nothing drawn",
            output.name() == 0 ? "output framebuffer" : "input texture");
        return false;
    }
    // The targets and factor_ were made for one size, so any other frame needs a new init first.
    if (input.width() != width_ || input.height() != height_ || output.width() != width_
        || output.height() != height_) {
        logE(kModule, "defringeGL", __LINE__, "frames of %d x %d into %d x %d; prepared for %d x %d; nothing drawn",
            input.width(), input.height(), output.width(), output.height(), width_, height_);
        return false;
    }
    // Uploading here lets any number of colour changes between two frames cost one upload. A
    // failed upload leaves the flag set for the next frame.
    if (mapDirty_) {
        if (!mapTexture_.initFromMat(map_))
            return false;
        mapDirty_ = false;
    }
    // Reduce, then shrink by 4. An image analysed at full size whose reduced
    // copy would hold its own bytes is shrunk and read by the edge map itself.
    ShaderProgram* shrinkInput = analysesInput(input) ? shrinkPrograms_->get({}) : nullptr;
    // The short way goes straight from the input to small_ and leaves reduced_ unwritten; the
    // ordinary way fills reduced_ first and shrinks that.
    if (shrinkInput ? !reduce(input, small_, 4, shrinkInput)
                    : !reduce(input, reduced_, int(factor_)) || !reduce(reduced_.texture(), small_, 4))
        return false;

    // Edge map.
    ShaderProgram* fixedEdge = convert_each_sample ? nullptr : edgePrograms_->get({ useGamma() ? 1 : 0 });
    ShaderProgram& edge = beginPass(fixedEdge ? *fixedEdge : edgeEngine_->shaderProgram, edge_);
    edge.setUniformValue("text_src", 0);
    edge.setUniformValue("text_src_small", 1);
    edge.setUniformValue("scale", 1.0f);
    glActiveTexture(GL_TEXTURE0);
    // After the short way reduced_ holds nothing from this frame, so the edge program must read
    // the input itself.
    if (shrinkInput)
        input.bind();
    else
        reduced_.texture().bind();
    glActiveTexture(GL_TEXTURE1);
    small_.texture().bind();
    edgeEngine_->draw(edge);

    // Defringe into the output, with the program built for this frame's
    // switches: the ways not taken are not run for every pixel and sample.
    const float det = cv::determinant(cv::Matx33d(cc_matrix));
    const bool invertible = std::isfinite(det) && det != 0.0f;
    const std::vector<int> switches { is_log ? 1 : 0, purple_only ? 1 : 0, use_chroma_weight_map ? 1 : 0,
        fill_color_neighbourhood ? 1 : 0, use_chroma_similarity ? 1 : 0, reverse_rb ? 1 : 0, invertible ? 1 : 0,
        useGamma() ? 1 : 0 };
    // The samples' Lab values, one conversion per texel instead of one per
    // sample of every pixel.
    // The pixels as they are go into the output together with the Lab values
    // (a second target of the Lab pass, so the output must be a plain texture);
    // the rebuild draw then overwrites the pixels it corrects.
    const bool plainOutput = !output.multisample() && output.texture().name() != 0;
    ShaderProgram* fromLab
        = !convert_each_sample && plainOutput && labTargetsReady() ? fromLabPrograms_->get(switches) : nullptr;
    // Log footage needs two Lab images, one analysed as log and one raw. If either draw fails, the
    // choice falls to the program fixed for these switches and then to the general one; beginPass
    // then clears whatever the Lab pass had already put into the output.
    if (fromLab
        && (!drawLab(input, labAnalysed_, true, &output.texture()) || (is_log && !drawLab(input, labRaw_, false))))
        fromLab = nullptr;
    ShaderProgram* fixed = fixedDefringe_ && !convert_each_sample && !fromLab ? fixedDefringe_->get(switches) : nullptr;
    ShaderProgram& program = fromLab ? *fromLab : fixed ? *fixed : defringeEngine_->shaderProgram;
    // beginPass is avoided here because its clear would erase the unchanged pixels that drawLab
    // has just stored in the output.
    if (fromLab) {
        output.bindBuffer(false);
        program.bind();
        setPreparation(program);
    }
    ShaderProgram& p = fromLab ? program : beginPass(program, output);
    p.setUniformValue("text_src", 0);
    p.setUniformValue("text_edge", 1);
    p.setUniformValue("text_chroma_weight_map", 2);
    p.setUniformValue("thresh", thresh);
    // The edge pass ran at the reduced size and took 1; this pass runs at full size and takes the
    // reduction factor, for example 2 for 3840 x 2160.
    p.setUniformValue("scale", factor_);
    // The switches are set as uniforms as well, since the general program of defringeEngine_ is
    // not built for fixed values.
    p.setUniformValue("purple_only", purple_only ? 1 : 0);
    p.setUniformValue("use_chroma_weight_map", use_chroma_weight_map ? 1 : 0);
    p.setUniformValueArray("sample_map", &kSampleOffsets[0][0], 68, 1);
    p.setUniformValue("luma_thresh", luma_thresh);
    p.setUniformValue("hue_thresh_low", hue_thresh_low);
    p.setUniformValue("hue_thresh_high", hue_thresh_high);
    p.setUniformValue("min_a", min_a);
    p.setUniformValue("max_b", max_b);
    p.setUniformValue("ab_norm", ab_norm);
    // A matrix without an inverse leaves the pixels as they are (zeros would turn them black).
    p.setUniformValue("cc_matrix_inverse", invertible ? cc_matrix.inv() : cv::Matx33f::zeros(), true);
    p.setUniformValue("cc_invertible", invertible ? 1 : 0);
    p.setUniformValue("is_log", is_log ? 1 : 0);
    p.setUniformValue("fill_color_neighbourhood", fill_color_neighbourhood ? 1 : 0);
    p.setUniformValue("use_chroma_similarity", use_chroma_similarity ? 1 : 0);
    p.setUniformValue("reverse_rb", reverse_rb ? 1 : 0);
    glActiveTexture(GL_TEXTURE0);
    input.bind();
    glActiveTexture(GL_TEXTURE1);
    edge_.texture().bind();
    glActiveTexture(GL_TEXTURE2);
    mapTexture_.bind();
    // Units 3 and 4 continue after the three textures above. Without log footage both samplers
    // read labAnalysed_, as labRaw_ is not drawn for such a frame and may not exist.
    if (fromLab) {
        p.setUniformValue("text_lab", 3);
        p.setUniformValue("text_lab_raw", 4);
        glActiveTexture(GL_TEXTURE3);
        labAnalysed_.texture().bind();
        glActiveTexture(GL_TEXTURE4);
        (is_log ? labRaw_ : labAnalysed_).texture().bind();
    }
    // Leaves unit 0 active, so code that later binds a texture without choosing a unit does not
    // replace one of the higher ones.
    glActiveTexture(GL_TEXTURE0);
    defringeEngine_->draw(p);
    return !VE_GL_CHECK(kModule, "defringeGL");
}

// Fills the Defringer's fields for one frame, repaints the weight map if needed and returns
// whether defringing is switched on. purple_only, reverse_rb and convert_each_sample are not
// touched and keep what their owner set.
bool DefringeControl::prepare(Defringer& d, const DefringeFrame& frame)
{
    const DefringeSettings& s = frame.settings;
    d.is_log = frame.logProfile;
    d.thresh = 30.0f;
    d.luma_thresh = 60.0f;
    d.hue_thresh_low = -1.0f;
    d.hue_thresh_high = 1.0f;
    d.min_a = -10.0f;
    d.max_b = 40.0f;
    d.ab_norm = 10.0f;
    d.use_chroma_weight_map = s.defringe_manual_mode;
    d.use_chroma_similarity = s.defringe_use_chroma_similarity;

    const bool mapCleared = d.mapResets() != previousResets_;
    bool rebuilt = false;
    // While colours are being picked, neighbourhood filling is off whatever the setting says, and
    // the pending picks are painted along with the confirmed ones.
    if (frame.pickerActive) {
        d.fill_color_neighbourhood = false;
        if (frame.pickerPending != previousPending_ || mapCleared) {
            rebuild(d, frame, true);
            rebuilt = true;
        }
    } else {
        d.fill_color_neighbourhood = s.defringe_fill_color_neighbourhood;
    }
    // A rebuild above has already painted both lists, so it also covers a change of the confirmed
    // colours and is not repeated.
    if (!rebuilt && (s.defringe_manual_color_total != previousTotal_ || s.defringe_on != previousOn_ || mapCleared))
        rebuild(d, frame, frame.pickerActive);

    // Neutral values come first, so that an ordinary frame following a raw one does not inherit
    // its gain, matrix and gamma.
    d.gain_val = cv::Vec3f(1.0f, 1.0f, 1.0f);
    d.cc_matrix = cv::Matx33f::eye();
    d.gamma_val = 1.0f;
    if (frame.raw) {
        d.gamma_val = 2.381f;
        d.gain_val = cv::Vec3f(frame.rawGain, frame.rawGain, frame.rawGain);
        d.cc_matrix = frame.rawMatrix;
    }
    // Stored after all comparisons, for the next frame to compare with. The reset count belongs to
    // one Defringer, so a control object has to stay with the same one.
    previousTotal_ = s.defringe_manual_color_total;
    previousPending_ = frame.pickerPending;
    previousOn_ = s.defringe_on;
    previousResets_ = d.mapResets();
    return s.defringe_on;
}

void DefringeControl::rebuild(Defringer& d, const DefringeFrame& frame, bool withPending)
{
    // Starting from an empty map is what makes a colour disappear once it has been removed from
    // the list.
    d.resetChromaWeightMap();
    d.updateChromaWeightMap(frame.settings.defringe_manual_color_total);
    if (withPending)
        d.updateChromaWeightMap(frame.pickerPending);
}

} // namespace velmor
