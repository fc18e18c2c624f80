#pragma once
// velmor::LensShadingEngine: removes lens shading (brightness fall-off and
// colour shift towards the rim) from one lens image. Each pixel is multiplied
// by red, green and blue gains from a small gain map centred on the lens's
// principal point; optionally in linear light (decoded through the
// inverse-gamma table, encoded again through the gamma table), and optionally
// weakened in bright pixels (clip factor 1 - k^2 of the brightest channel k,
// kept within 0..1) so that highlights do not clip.
//
// The render thread owns one engine per lens, calls initGeometry with the
// camera's tables (lensshadingtables.h) when a job starts and draws once per
// lens and frame before stitching.
#include <string>

#include <opencv2/core/mat.hpp>

#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/constantprograms.h"

namespace velmor {

class FrameBuffer;
namespace opencv {
class Camera;
}

class LensShadingEngine {
public:
    // Needs a current OpenGL 3.3 context; creates no GL object.
    explicit LensShadingEngine(std::string name);
    virtual ~LensShadingEngine();
    LensShadingEngine(const LensShadingEngine&) = delete;
    LensShadingEngine& operator=(const LensShadingEngine&) = delete;

    // Uploads the tables and builds the program and the quad; every call does
    // all of it again. An empty matrix gets its default; a matrix that fails
    // the checks of lensshadingtables.h gets the default too, with an error
    // line (a malformed gain map thus corrects nothing) and tablesAccepted()
    // false. False (error logged) when a texture or the program cannot be made.
    [[nodiscard]] bool initGeometry(cv::Mat gainMap, cv::Mat inverseGamma, cv::Mat gamma);
    // Draws the corrected `source` into `target`. Reads the camera's principal
    // point, size and lens flip. False (nothing drawn, error logged) without a
    // program, when the target or the source holds no GL object, or for a
    // camera without a size.
    [[nodiscard]] bool drawGeometry(Texture source, FrameBuffer target, const opencv::Camera& camera, bool useGamma,
        bool useClipStrength, float strength = 1.0f);

    // True when the last initGeometry used every given table.
    bool tablesAccepted() const { return tablesAccepted_; }
    const std::string& name() const { return name_; }

private:
    // A table of one row as a one-dimensional texture (linear filter, clamped
    // at the ends; an 8-bit table reads as value/255).
    struct Table {
        GLuintT name = 0;
        bool upload(const cv::Mat& row);
        void bind(int unit);
        void destroy();
    };

    Texture gainMap_;
    Table gamma_;
    Table inverseGamma_;
    std::string name_;
    ShaderProgram program_;
    // The same program with the gamma and clip switches fixed, one build per combination used.
    ConstantUniformPrograms fixed_;
    VertexArrayObject quad_;
    bool tablesAccepted_ = true;
};

// The map offset of a lens: (0.5 - cx/width, 0.5 - cy/height), negated on the
// axes of its lens flip (1 around X negates y, 2 around Y negates x, 3 both).
cv::Vec2f lensShadingOffset(const opencv::Camera& camera);

} // namespace velmor
