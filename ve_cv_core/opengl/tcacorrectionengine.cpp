/*
 * Resamples one lens image so that red and blue line up with green, drawing a full-frame quad with
 * per-channel polynomial coefficients. A caller runs initGeometry once, picks a lens type with
 * getLensType and passes it to drawGeometry, which looks up two coefficient rows; the other
 * overload takes the rows from the caller. Both end in draw, which checks its inputs before it
 * touches GL state.
 */
#include "ve_cv_core/opengl/tcacorrectionengine.h"

#include <algorithm>
#include <cmath>

#include "base/velog.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"

namespace velmor {

namespace {

const char* const kModule = "TCACorrectionEngine";

// The identity row, then the red and the blue row of lens types 2, 3, 1, 4 and 5.
const float kCoefficients[44] = {
    0.0f, 0.0f, 0.0f, 1.0f, //
    -0.009170671f, 0.015138176f, -0.009207447f, 1.00261f, // 2 red
    -0.006441113f, 0.0076662647f, -0.0008357152f, 0.998859f, // 2 blue
    0.0000485216f, -0.00035827f, 0.000513977f, 0.999895f, // 3 red
    -0.0014513f, 0.00198117f, -0.00105905f, 1.00062f, // 3 blue
    -0.00375656f, 0.00619972f, -0.00230231f, 1.0f, // 1 red
    0.00634916f, -0.0120185f, 0.0059298f, 1.0f, // 1 blue
    0.00158464f, -0.00278095f, 0.00121719f, 1.00007f, // 4 red
    -0.00195242f, 0.00381108f, -0.00235885f, 1.00047f, // 4 blue
    0.000451168f, -0.00137551f, 0.00105893f, 0.999925f, // 5 red
    -0.0000585104f, -0.000210577f, 0.00066713f, 0.999368f, // 5 blue
};

// Offset of the red row of a lens type in the table (the blue row follows); 0
// (the identity, for both) outside 1..5.
int redRowOffset(int lensType)
{
    // Offsets count floats, four to a row, and follow the table's order rather than the type
    // numbers: type 1 sits after 2 and 3, so its red row is the sixth and starts at 5 * 4 = 20.
    // Reordering the table means changing these values too.
    switch (lensType) {
    case 2:
        return 4;
    case 3:
        return 12;
    case 1:
        return 20;
    case 4:
        return 28;
    case 5:
        return 36;
    default:
        return 0;
    }
}

} // namespace

TCACorrectionEngine::TCACorrectionEngine(std::string name)
    : name_(std::move(name))
{
    std::copy(std::begin(kCoefficients), std::end(kCoefficients), coefficients_);
}

TCACorrectionEngine::~TCACorrectionEngine()
{
    quad_.destroy();
    program_.destroy();
}

bool TCACorrectionEngine::initGeometry()
{
    return buildQuadProgram(kModule, name_, glsl::tcaCorrectionProgram(), program_, quad_);
}

void TCACorrectionEngine::getDistortionParams(LensType lensType, float* distortionR, float* distortionB) const
{
    const int red = redRowOffset(lensType);
    // Type 5 gives red 36 and blue 40, the last row of the 44 floats. The identity row has no blue
    // partner, so adding 4 there would pick up the red row of type 2.
    const int blue = red == 0 ? 0 : red + 4;
    if (distortionR)
        std::copy(coefficients_ + red, coefficients_ + red + 4, distortionR);
    if (distortionB)
        std::copy(coefficients_ + blue, coefficients_ + blue + 4, distortionB);
}

TCACorrectionEngine::LensType TCACorrectionEngine::getLensType(OrvaneType cameraType, const opencv::Camera& camera)
{
    static const double kMatched[4] = { 0.024709, -0.00511, -0.00916, 0.001575 };
    bool matched = true;
    for (int i = 0; i < 4; ++i)
        matched = matched && std::fabs(camera.D[i] - kMatched[i]) < 1e-5;
    // The coefficient match is tested before the camera type and so wins over it. A first
    // coefficient of 0.024715 still matches (off by 0.000006), 0.02473 does not, and a NaN matches
    // nothing.
    if (matched)
        return LENS_TYPE_MATCHED_FISHEYE;
    if (cameraType == ORVANE_TYPE_KESTRA)
        return LENS_TYPE_KESTRA;
    if (cameraType == ORVANE_TYPE_QUINDLE)
        return LENS_TYPE_QUINDLE;
    return LENS_TYPE_NONE;
}

bool TCACorrectionEngine::drawGeometry(
    Texture source, FrameBuffer target, const opencv::Camera& camera, LensType lensType)
{
    float red[4], blue[4];
    getDistortionParams(lensType, red, blue);
    return draw(source, target, camera, red, blue);
}

bool TCACorrectionEngine::drawGeometry(Texture source, FrameBuffer target, const opencv::Camera& camera,
    const float* distortionR, const float* distortionB)
{
    return draw(source, target, camera, distortionR, distortionB);
}

bool TCACorrectionEngine::draw(Texture& source, FrameBuffer& target, const opencv::Camera& camera,
    const float* distortionR, const float* distortionB)
{
    if (!checkDrawInputs(kModule, "drawGeometry", name_, program_, quad_, target, &source))
        return false;
    // Written as a negated comparison so that a NaN focal length is refused along with zero and
    // negative ones; isfinite then catches infinity.
    if (!(camera.fx > 0.0) || !std::isfinite(camera.fx) || !std::isfinite(camera.cx) || !std::isfinite(camera.cy)) {
        logE(kModule, "drawGeometry", __LINE__, "%s: lens with focal length %f and centre (%f, %f); nothing drawn",
            name_.c_str(), camera.fx, camera.cx, camera.cy);
        return false;
    }
    glActiveTexture(GL_TEXTURE0);
    source.bind();
    target.bindBuffer(false);
    quad_.bind();
    program_.bind();
    program_.setUniformValue("cx", static_cast<float>(camera.cx));
    program_.setUniformValue("cy", static_cast<float>(camera.cy));
    program_.setUniformValue("focal", static_cast<float>(camera.fx));
    // Uniform values stay in the program between draws, so with a null pointer this draw uses the
    // coefficients of the last draw that set them.
    if (distortionR)
        program_.setUniformValueArray("distortion_r", distortionR, 4, 1);
    if (distortionB)
        program_.setUniformValueArray("distortion_b", distortionB, 4, 1);
    quad_.draw();
    program_.release();
    quad_.release();
    // The quad has been issued by now, so a false from here, unlike the two earlier ones, does not
    // mean the target is unchanged.
    return !VE_GL_CHECK(kModule, "drawGeometry");
}

} // namespace velmor
