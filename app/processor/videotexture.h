#pragma once
// One decoded video or image unit turned into an RGB framebuffer on the GPU:
// the plane textures of a planar or semi-planar YUV frame are uploaded and
// converted with the frame's own range and matrix, a ProRes-decoded packed
// picture is unpacked, and a ready RGB picture is uploaded as it is. The render
// worker keeps one per input stream. Render thread only, context current.

#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"

#include <opencv2/core/matx.hpp>

#include <memory>

namespace velmor {
class CvtColorEngine;
class CvtColorProResEngine;
namespace ffmpeg {
class AVData;
} // namespace ffmpeg
} // namespace velmor

class VideoTexture {
public:
    VideoTexture();
    ~VideoTexture();
    VideoTexture(const VideoTexture&) = delete;
    VideoTexture& operator=(const VideoTexture&) = delete;

    // Stores the flags and sizes the result. `fullSwing` is the range used when
    // a frame does not state its own. False when an engine or a GL object
    // could not be made (logged).
    [[nodiscard]] bool initFramebuffer(int width, int height, bool highBit, bool fullSwing, bool twoPlane,
        bool rectTexture, velmor::Texture::IOType ioType, bool proRes);
    // Uploads one unit and converts it into frameBuffer; a null unit does nothing.
    // False when an upload or the conversion failed (logged). With
    // `deferConversion`, 8-bit YUV planes (canDrawConverted) are left waiting:
    // the caller draws them converted straight where it needs them
    // (drawConverted) or converts them into frameBuffer (finishConversion)
    // before it reads frameBuffer.
    bool initFromAVData(const std::shared_ptr<velmor::ffmpeg::AVData>& unit, bool deferConversion = false);
    // Planes wait for their conversion: frameBuffer does not hold them yet.
    bool conversionPending() const { return m_pending; }
    // Converts waiting planes into frameBuffer (nothing to do when none wait).
    bool finishConversion();
    // Draws the waiting planes converted into `target`, read through the
    // texture matrix `matrix` as the plain copy reads frameBuffer: the same
    // bytes as converting into frameBuffer and copying its rectangle, in one
    // pass. False (logged) when no planes wait.
    bool drawConverted(velmor::FrameBuffer target, const cv::Matx44f& matrix);
    // Frees the framebuffer and the three plane textures; the engines stay.
    void release();

    // Range and matrix the last conversion used (0 BT.709, 1 BT.2020, 2 BT.601).
    bool lastFullSwing() const { return m_lastFullSwing; }
    int lastColorSpace() const { return m_lastColorSpace; }
    // Width of the result for a source width when the source is ProRes-decoded.
    static int proResWidth(int width) { return (width + 47) / 48 * 48; }

    bool twoPlane = false;
    bool fullSwing = false;
    bool rectTexture = false;
    bool proRes = false;
    bool highBit = false;
    // Normalised value of the largest code of a high-bit plane: the reader
    // delivers 10-bit codes scaled by 64 into 16-bit samples by default (1023 * 64 / 65535);
    // planes of plain 10-bit codes use 1023 / 65535.
    float highBitScale = 1023.0f * 64.0f / 65535.0f;
    velmor::Texture::IOType ioType = velmor::Texture::IOType::Default;
    velmor::Texture yTexture;
    velmor::Texture uvTexture;
    velmor::Texture vTexture;
    velmor::FrameBuffer frameBuffer;
    std::shared_ptr<velmor::CvtColorEngine> cvtEngine;
    std::shared_ptr<velmor::CvtColorProResEngine> proResEngine;

private:
    bool canDrawConverted() const;
    bool convert();

    bool m_lastFullSwing = false;
    int m_lastColorSpace = 0;
    bool m_pending = false;
    bool m_semiPlanar = false;
    float m_scale = 1.0f;
};
