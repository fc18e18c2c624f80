#pragma once
// velmor::SuperHDREngines: the GL passes of the exposure fusion of bracketed
// fisheye photos. One instance runs one pass -- the one whose init operation
// was called on it -- as a full-frame quad:
//
//   fusion core   weight sum, weight normalisation, Gaussian reduction,
//                 Laplacian level, weighted accumulation, collapse step;
//   around it     two-lens and one-lens fisheye pre-processing, gamma
//                 correction, crop, quarter-size resize, tone mapping.
//
// The fusion draws several passes in place (the sampled texture is the
// target's own colour texture and each fragment reads only its own texel).
// Such a draw is made well defined here: with a texture barrier where the
// context offers one, otherwise by drawing into a scratch framebuffer of the
// target's format and copying the drawn region back. Instances that share a
// SuperHDRScratch share its scratch buffers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

namespace velmor {

// Scratch framebuffers for in-place draws, one per internal format, grown to
// the largest target drawn so far. Lives on the GL thread of its engines.
class SuperHDRScratch {
public:
    // A framebuffer of this format at least width x height; an unallocated one
    // (and an error logged) when it cannot be created.
    FrameBuffer acquire(int width, int height, GLenumT internalFormat, GLenumT format, GLenumT type);
    // Deletes every scratch buffer.
    void release();
    // Bytes held by the scratch buffers (for memory reports).
    size_t bytes() const;

private:
    std::vector<FrameBuffer> buffers_;
};

class SuperHDREngines {
public:
    // How an in-place draw is made defined. Auto takes the barrier when the
    // context has one.
    enum class InPlaceMode { Auto = 0, Barrier = 1, Copy = 2 };

    // Stores the name; makes no GL call.
    explicit SuperHDREngines(std::string name);
    virtual ~SuperHDREngines();
    SuperHDREngines(const SuperHDREngines&) = delete;
    SuperHDREngines& operator=(const SuperHDREngines&) = delete;

    // Init operations: each compiles its pass's program (again when called
    // again), binds the samplers to their units, sets the init-time uniforms
    // and builds the quad. False (error logged) when the program does not build.
    [[nodiscard]] bool initPreProcessForFishEye();
    [[nodiscard]] bool initPreProcessForOneFishEye();
    [[nodiscard]] bool initGammaCorrection(float gamma);
    [[nodiscard]] bool initResizeImage();
    [[nodiscard]] bool initCropImage(float borderSize);
    [[nodiscard]] bool initGuassianPyr();
    [[nodiscard]] bool initLaplacianPyr();
    [[nodiscard]] bool initResidualPyr();
    [[nodiscard]] bool initResidualPyrUp();
    [[nodiscard]] bool initWeightSum(float contrastWeight, float saturationWeight, float wellexpWeight);
    [[nodiscard]] bool initWeightNorm(float contrastWeight, float saturationWeight, float wellexpWeight);
    [[nodiscard]] bool initToneMappingProcess(float gammaLinearRGB);

    // Two lens images into `out` (side by side, or stacked with vConcat) with a
    // border of borderSize pixels; outside the circles (centre and radius as
    // fractions of the lens texture's width and height) the fill maskValue.
    void drawPreProcessForFishEye(Texture& lens0, Texture& lens1, float x0, float y0, float radius0, float x1, float y1,
        float radius1, bool vConcat, float borderSize, float maskValue, FrameBuffer& out);
    void drawPreProcessForOneFishEye(
        Texture& lens, float x0, float y0, float radius0, float borderSize, float maskValue, FrameBuffer& out);
    // Each colour channel to the power 1 / gamma, alpha 1 (in place allowed).
    void drawGammaCorrection(Texture& in, FrameBuffer& out);
    // sum + the Mertens weight of `image` (in place on the sum allowed).
    void drawWeightSum(Texture& image, Texture& sum, FrameBuffer sumOut);
    // The Mertens weight of `image` divided by `sum`.
    void drawWeightNorm(Texture& image, Texture& sum, FrameBuffer& weightOut);
    // 5x5 binomial blur of `level`, halved into `next`.
    void drawGuassianPyr(Texture& level, FrameBuffer next);
    // level - expand(next) into levelOut (in place on the level allowed).
    void drawLaplacianPyr(Texture& next, Texture& level, FrameBuffer& levelOut);
    // blend + laplacian * weight.r into blendOut (in place on the blend allowed).
    void drawResidualPyr(Texture& laplacian, Texture& weight, Texture& blend, FrameBuffer blendOut);
    // fine + expand(coarse) into fineOut (in place on the fine level allowed).
    void drawResidualPyrUp(Texture& coarse, Texture& fine, FrameBuffer& fineOut);
    // The width x height interior (without the border of the init) into the
    // lower-left width x height of `out`.
    void drawCropImage(Texture& in, int width, int height, FrameBuffer out);
    // The lower-left width x height of `in` into the lower-left quarter-size
    // region of `out`. A region under 4 pixels on either side is refused
    // (error logged, nothing drawn).
    void drawResizeImage(Texture& in, float width, float height, FrameBuffer out);
    // Clip to [min, max], shift, tone curve, divide by maxValue (and back to
    // linear light with bLinearRGB) of the region of `in` without the border.
    // With quarter the result is drawn at a quarter of the region's size; a
    // quarter region under one pixel is refused (error logged).
    void drawToneMappingProcess(Texture& in, float mergedMinRefined, float mergedMaxRefined, float gamma, float refHist,
        FrameBuffer out, float border, float maxValue, bool quarter, bool bLinearRGB);

    void setInPlaceMode(InPlaceMode mode) { inPlaceMode_ = mode; }
    InPlaceMode inPlaceMode() const { return inPlaceMode_; }
    // Scratch buffers for the copy form of in-place draws; an instance without
    // one makes its own on first need.
    void setScratch(std::shared_ptr<SuperHDRScratch> scratch) { scratch_ = std::move(scratch); }
    const std::string& name() const { return name_; }
    bool isInitialised() const { return program_.programId() != 0; }

    // True when the current context offers a texture barrier.
    static bool hasTextureBarrier();

private:
    enum class Pass {
        None,
        PreProcessTwo,
        PreProcessOne,
        Gamma,
        Resize,
        Crop,
        Gaussian,
        Laplacian,
        Residual,
        ResidualUp,
        WeightSum,
        WeightNorm,
        ToneMapping
    };
    bool build(Pass pass, const std::vector<std::pair<const char*, int>>& samplers);
    // Draws with the textures bound to units 0.. in order into `target`;
    // `inPlace` names the sampled texture that may be the target's own.
    void run(std::vector<Texture*> inputs, FrameBuffer target, const Texture* inPlace,
        const std::function<void()>& uniforms, const char* function);
    void drawQuad(const std::vector<Texture*>& inputs, FrameBuffer& target, const std::function<void()>& uniforms);

    std::string name_;
    ShaderProgram program_;
    VertexArrayObject quad_;
    Pass pass_ = Pass::None;
    InPlaceMode inPlaceMode_ = InPlaceMode::Auto;
    std::shared_ptr<SuperHDRScratch> scratch_;
};

namespace glsl {
// The fusion passes' programs (vertex and fragment text per pass), as their
// init operations and the library self-test compile them.
std::vector<LibraryProgram> superHdrPrograms();
} // namespace glsl

} // namespace velmor
