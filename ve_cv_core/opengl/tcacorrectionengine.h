#pragma once
// velmor::TCACorrectionEngine: corrects the transverse chromatic aberration of
// one lens image. Green stays; red and blue are resampled (bicubic) on the
// same ray through the principal point, at the radius a polynomial in the
// field angle gives for the lens type:
//   theta = atan(r / focal), theta_c = k1 theta^7 + k2 theta^5 + k3 theta^3 + k4 theta,
//   r_c = tan(theta_c) focal.
// The render thread runs it on RAW media, once per lens, before stitching.
#include <string>

#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/orvane/orvane_type.h"

namespace velmor {

class Texture;
class FrameBuffer;
namespace opencv {
class Camera;
}

class TCACorrectionEngine {
public:
    // Selects the red and blue coefficient rows; values outside 1..5 act as 0.
    enum LensType : int {
        LENS_TYPE_NONE = 0, // identity
        LENS_TYPE_KESTRA = 1,
        LENS_TYPE_2 = 2, // kept in the table, never chosen
        LENS_TYPE_3 = 3, // kept in the table, never chosen
        LENS_TYPE_MATCHED_FISHEYE = 4, // chosen by the lens's own fisheye coefficients
        LENS_TYPE_QUINDLE = 5,
    };

    // Needs a current OpenGL 3.3 context; creates no GL object.
    explicit TCACorrectionEngine(std::string name);
    virtual ~TCACorrectionEngine();
    TCACorrectionEngine(const TCACorrectionEngine&) = delete;
    TCACorrectionEngine& operator=(const TCACorrectionEngine&) = delete;

    // Builds the program and the quad. False (error logged) when the program does not build.
    [[nodiscard]] bool initGeometry();
    // Draws the corrected `source` into `target` with the coefficients of the
    // lens type; reads the camera's fx and principal point (pixels of `source`).
    // False (nothing drawn, error logged) without a program, or when the target
    // or the source holds no GL object, or for a focal length that is not positive.
    [[nodiscard]] bool drawGeometry(
        Texture source, FrameBuffer target, const opencv::Camera& camera, LensType lensType);
    // The same with four red and four blue coefficients of the caller; a null
    // pointer leaves that uniform as it was.
    [[nodiscard]] bool drawGeometry(Texture source, FrameBuffer target, const opencv::Camera& camera,
        const float* distortionR, const float* distortionB);

    // Copies the red and blue rows of a lens type (the identity row outside 1..5).
    void getDistortionParams(LensType lensType, float* distortionR, float* distortionB) const;
    // 1 for the Kestra, 5 for the second brand's camera, 0 otherwise; 4 whatever
    // the camera when the lens's four fisheye coefficients are all within 1e-5
    // of (0.024709, -0.00511, -0.00916, 0.001575).
    static LensType getLensType(OrvaneType cameraType, const opencv::Camera& camera);

    const std::string& name() const { return name_; }

private:
    bool draw(Texture& source, FrameBuffer& target, const opencv::Camera& camera, const float* distortionR,
        const float* distortionB);

    std::string name_;
    float coefficients_[44];
    ShaderProgram program_;
    VertexArrayObject quad_;
};

} // namespace velmor
