/*
 * Brings decoded units into an RGB frame buffer by one of three routes: a packed ProRes picture is
 * unpacked by its own engine, a ready picture is uploaded straight into the frame buffer, and YUV
 * planes go into textures that a colour engine converts. initFramebuffer must succeed first, since
 * it makes the engines and the frame buffer that initFromAVData checks for. The range, matrix,
 * layout and scale of the last YUV unit stay in members, so its conversion can run at once or wait
 * behind the pending flag for finishConversion or drawConverted.
 */
#include "app/processor/videotexture.h"

#include "base/velog.h"
#include "media_io/ffmpeg/avdata.h"
#include "ve_cv_core/opengl/cvtcolorengine.h"
#include "ve_cv_core/opengl/cvtcolorproresengine.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <cmath>

namespace {
const char* const kModule = "VideoTexture";

// Range and matrix stated by the unit's decoded frame; `full` keeps its value
// when the frame states no range.
void frameColour(const velmor::ffmpeg::AVData& unit, bool& full, velmor::CvtColorEngine::ColorSpace& space)
{
    // A matrix that the frame leaves unspecified, or that the switch does not list, is treated as
    // BT.709.
    space = velmor::CvtColorEngine::BT709;
    int format = unit.pixelFormat;
    if (unit.frame != nullptr) {
        format = unit.frame->format;
        if (unit.frame->color_range == AVCOL_RANGE_JPEG) {
            full = true;
        } else if (unit.frame->color_range == AVCOL_RANGE_MPEG) {
            full = false;
        }
        switch (unit.frame->colorspace) {
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            space = velmor::CvtColorEngine::BT2020;
            break;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            space = velmor::CvtColorEngine::BT601;
            break;
        default:
            break;
        }
        // A stated range wins over the pixel format: a YUVJ420P frame marked AVCOL_RANGE_MPEG
        // stays limited. Only an unspecified range goes on to the format check below.
        if (unit.frame->color_range != AVCOL_RANGE_UNSPECIFIED) {
            return;
        }
    }
    // The JPEG formats are full range by definition.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
        full = true;
        break;
    default:
        break;
    }
}

// Uploads `mat` into `texture`, re-creating it when the size or type changed.
bool upload(velmor::Texture& texture, const cv::Mat& mat, const char* what)
{
    bool ok;
    // The texture is reused only when size and matrix type both match; setData then just replaces
    // its pixels. The other branch also covers the first upload into an invalid texture.
    if (texture.isValid() && texture.width() == mat.cols && texture.height() == mat.rows
        && texture.readbackMatType() == mat.type()) {
        ok = texture.setData(mat);
    } else {
        texture.release();
        ok = texture.initFromMat(mat);
    }
    if (!ok) {
        logE(kModule, "upload", __LINE__, "upload of the %s plane (%dx%d) failed\n", what, mat.cols, mat.rows);
    }
    return ok;
}
} // namespace

VideoTexture::VideoTexture() = default;

VideoTexture::~VideoTexture()
{
    release();
}

void VideoTexture::release()
{
    // The flag goes down with the textures, so a later finishConversion does not read planes that
    // were released.
    m_pending = false;
    frameBuffer.release();
    yTexture.release();
    uvTexture.release();
    vTexture.release();
}

bool VideoTexture::initFramebuffer(int width, int height, bool highBit_, bool fullSwing_, bool twoPlane_,
    bool rectTexture_, velmor::Texture::IOType ioType_, bool proRes_)
{
    m_pending = false;
    ioType = ioType_;
    twoPlane = twoPlane_;
    fullSwing = fullSwing_;
    rectTexture = rectTexture_;
    proRes = proRes_;
    highBit = highBit_;
    if (width <= 0 || height <= 0) {
        logE(kModule, __FUNCTION__, __LINE__, "invalid frame size %dx%d\n", width, height);
        return false;
    }
    if (!cvtEngine) {
        cvtEngine = std::make_shared<velmor::CvtColorEngine>("cvtcolor");
    }
    if (!proResEngine) {
        proResEngine = std::make_shared<velmor::CvtColorProResEngine>("cvtcolor");
    }
    bool ok = cvtEngine->initGeometry(
        twoPlane ? velmor::CvtColorEngine::NV12ToRGB : velmor::CvtColorEngine::PlanarToRGB);
    // The call stands before && ok so that it runs even when an earlier step failed; the same
    // order is used below.
    ok = proResEngine->initGeometry(velmor::CvtColorProResEngine::ProResUnpack10) && ok;
    const velmor::GLenumT type = highBit ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    if (ioType == velmor::Texture::IOType::Surface) {
        yTexture.release();
        uvTexture.release();
        // The chroma texture holds interleaved pairs at half width and half height: a 1920x1080
        // frame gets a 960x540 uvTexture.
        ok = yTexture.init(GL_TEXTURE_RECTANGLE, width, height, highBit ? GL_R16 : GL_R8, GL_RED, type,
                 GL_CLAMP_TO_EDGE, GL_LINEAR, ioType)
            && ok;
        ok = uvTexture.init(GL_TEXTURE_RECTANGLE, width / 2, height / 2, highBit ? GL_RG16 : GL_RG8, GL_RG, type,
                 GL_CLAMP_TO_EDGE, GL_LINEAR, ioType)
            && ok;
    }
    int fbWidth = width;
    int fbHeight = height;
    if (proRes) {
        // The unpacked width is rounded up to a multiple of 48 and the height follows from the
        // source aspect, rounded down: 1000x500 gives 1008 wide and 1008 / 2.0 = 504 high.
        fbWidth = proResWidth(width);
        const float aspect = static_cast<float>(width) / static_cast<float>(height);
        fbHeight = static_cast<int>(std::floor(static_cast<float>(fbWidth) / aspect));
    }
    // A frame buffer of this size and format is kept (every frame is uploaded
    // or converted into it before it is read): made again, it is cleared anew
    // at every start of an export.
    ok = frameBuffer.initOrKeep(
             fbWidth, fbHeight, highBit ? GL_RGB16 : GL_RGB, GL_BGR, type, GL_CLAMP_TO_EDGE, GL_LINEAR)
        && ok;
    if (!ok) {
        logE(kModule, __FUNCTION__, __LINE__, "source texture %dx%d could not be made\n", fbWidth, fbHeight);
    }
    return ok;
}

bool VideoTexture::initFromAVData(const std::shared_ptr<velmor::ffmpeg::AVData>& unit, bool deferConversion)
{
    if (!unit) {
        return true;
    }
    // Whatever comes now replaces the planes or the picture a pending conversion would have read.
    m_pending = false;
    if (!cvtEngine || !proResEngine || frameBuffer.name() == 0) {
        logE(kModule, __FUNCTION__, __LINE__, "upload before initFramebuffer\n");
        return false;
    }
    if (proRes && !unit->image.empty()) {
        if (!upload(yTexture, unit->image, "packed")) {
            return false;
        }
        return proResEngine->drawGeometry(yTexture, frameBuffer, frameBuffer.width(), frameBuffer.height());
    }
    bool ok = true;
    if (ioType == velmor::Texture::IOType::Surface) {
        // Platform pixel buffers do not exist here: frames arrive as CPU planes.
        logW(kModule, __FUNCTION__, __LINE__, "no platform pixel buffer: the previous planes are converted\n");
    } else {
        if (!unit->image.empty()) {
            // The frame buffer takes the size and type of the picture, so a picture of another
            // size replaces it instead of being scaled.
            if (frameBuffer.width() == unit->image.cols && frameBuffer.height() == unit->image.rows
                && frameBuffer.texture().readbackMatType() == unit->image.type()) {
                ok = frameBuffer.setData(unit->image);
            } else {
                frameBuffer.release();
                ok = frameBuffer.initFromMat(unit->image);
            }
            if (!ok) {
                logE(kModule, __FUNCTION__, __LINE__, "upload of the picture failed\n");
            }
            return ok;
        }
        // Empty planes are skipped. A failed upload does not stop the remaining ones, but it does
        // prevent the conversion. planeU and planeUV share uvTexture.
        if (!unit->planeY.empty()) {
            ok = upload(yTexture, unit->planeY, "Y") && ok;
        }
        if (!unit->planeU.empty()) {
            ok = upload(uvTexture, unit->planeU, "U") && ok;
        }
        if (!unit->planeV.empty()) {
            ok = upload(vTexture, unit->planeV, "V") && ok;
        }
        if (!unit->planeUV.empty()) {
            ok = upload(uvTexture, unit->planeUV, "UV") && ok;
        }
    }
    if (!ok) {
        return false;
    }
    bool full = fullSwing;
    velmor::CvtColorEngine::ColorSpace space = velmor::CvtColorEngine::BT709;
    frameColour(*unit, full, space);
    m_lastFullSwing = full;
    m_lastColorSpace = space;
    // The depth comes from the uploaded Y texture, not from the highBit flag, so 8-bit planes in a
    // high-bit stream use scale 1. With the default highBitScale, 16-bit planes use 65472 / 65535,
    // about 0.999.
    const bool deep = yTexture.type() == GL_UNSIGNED_SHORT;
    const float scale = deep ? highBitScale : 1.0f;
    // A software decoder may deliver semi-planar frames too: the unit's planes decide.
    const bool semiPlanar = twoPlane || (!unit->planeUV.empty() && unit->planeU.empty());
    // The geometry is set again for each unit because its layout may differ from the one chosen in
    // initFramebuffer.
    if (!cvtEngine->initGeometry(
            semiPlanar ? velmor::CvtColorEngine::NV12ToRGB : velmor::CvtColorEngine::PlanarToRGB)) {
        return false;
    }
    m_semiPlanar = semiPlanar;
    m_scale = scale;
    // A request to defer is honoured only for planes that canDrawConverted accepts; others are
    // converted here, so a caller has to ask conversionPending() which of the two happened.
    if (deferConversion && canDrawConverted()) {
        m_pending = true;
        return true;
    }
    return convert();
}

bool VideoTexture::convert()
{
    const auto space = velmor::CvtColorEngine::ColorSpace(m_lastColorSpace);
    if (m_semiPlanar) {
        const bool rect = rectTexture && yTexture.target() == GL_TEXTURE_RECTANGLE;
        return cvtEngine->drawGeometry(yTexture, uvTexture, frameBuffer, m_scale, m_lastFullSwing, space, rect);
    }
    return cvtEngine->drawGeometry(yTexture, uvTexture, vTexture, frameBuffer, m_scale, m_lastFullSwing, space);
}

bool VideoTexture::canDrawConverted() const
{
    // 8-bit 2-D planes only: 16-bit planes are filtered at interpolated
    // centres, where converting the planes and reading the converted frame
    // differ in the last codes.
    return cvtEngine && !proRes && ioType != velmor::Texture::IOType::Surface && yTexture.isValid()
        && yTexture.target() == GL_TEXTURE_2D && yTexture.type() == GL_UNSIGNED_BYTE && uvTexture.isValid()
        && (m_semiPlanar || vTexture.isValid()) && frameBuffer.type() == GL_UNSIGNED_BYTE;
}

bool VideoTexture::finishConversion()
{
    if (!m_pending) {
        return true;
    }
    // Cleared before the attempt: a failed conversion is reported once and not tried again by the
    // next call.
    m_pending = false;
    return convert();
}

bool VideoTexture::drawConverted(velmor::FrameBuffer target, const cv::Matx44f& matrix)
{
    if (!m_pending) {
        logE(kModule, __FUNCTION__, __LINE__, "no planes waiting for their conversion\n");
        return false;
    }
    // The pending flag stays set because frameBuffer has not been filled; finishConversion can
    // still convert the same planes afterwards. Semi-planar frames pass an empty third texture.
    return cvtEngine->drawThroughMatrix(yTexture, uvTexture, m_semiPlanar ? velmor::Texture() : vTexture, target,
        matrix, m_scale, m_lastFullSwing, velmor::CvtColorEngine::ColorSpace(m_lastColorSpace));
}
