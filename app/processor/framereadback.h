#pragma once
// Read-back of rendered frames: the encoder layout of a video export (4:2:0
// planar or semi-planar, 8 or 10 bits, or the packed ProRes layouts) drawn on
// the GPU and read through three pixel-buffer objects in turn, and the CPU
// conversions of photos, screenshots and thumbnails.

#include "ve_cv_core/opengl-objects/framebuffer.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velmor {
class CvtColorEngine;
class CvtColorProResEngine;
} // namespace velmor

// The large blocks of the frames the render thread hands to the writer: a
// frame's block comes back here when the last matrix holding it lets go (on
// whatever thread), and the next frame of the same size takes it again, so
// an export does not map, zero and fault in a fresh block for every frame.
// At most `keep` free blocks are held; a block of another size frees the
// free ones. Matrices made with it (their `allocator` set to it) behave as
// any other; copies of them made by OpenCV use the default allocator.
class FramePool : public cv::MatAllocator {
public:
    explicit FramePool(size_t keep = 3);
    ~FramePool() override;
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // The pool of the encoder read-back. It is never destroyed: frames may
    // outlive the render worker that made them.
    static FramePool& shared();

    // A matrix of `rows` x `cols` of `type` whose block comes from the pool.
    cv::Mat make(int rows, int cols, int type);
    // Frees every free block (blocks in use return later and are kept again).
    void trim();
    size_t freeBlocks() const;
    // Blocks allocated fresh and blocks taken again since the pool was made.
    size_t blocksMade() const;
    size_t blocksReused() const;

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
        cv::UMatUsageFlags usageFlags) const override;
    bool allocate(cv::UMatData* data, cv::AccessFlag accessFlags, cv::UMatUsageFlags usageFlags) const override;
    void deallocate(cv::UMatData* data) const override;

private:
    void* take(size_t bytes) const;
    void give(void* block, size_t bytes) const;

    const size_t m_keep;
    mutable std::mutex m_mutex;
    mutable std::vector<std::pair<void*, size_t>> m_free;
    mutable size_t m_made = 0;
    mutable size_t m_reused = 0;
};

class EncoderReadback {
public:
    enum Layout {
        LAYOUT_NONE = 0,
        LAYOUT_I420 = 1, // W x 1.5H: Y, U, V planes
        LAYOUT_NV12 = 2, // W x 1.5H: Y plane, interleaved UV rows
        LAYOUT_PRORES_8 = 3, // 2W x H: packed 4:2:2, 8 bits
        LAYOUT_PRORES_10 = 4, // ceil(W/48)*32 x H 32-bit words: packed 4:2:2, 10 bits
    };

    EncoderReadback();
    ~EncoderReadback();
    EncoderReadback(const EncoderReadback&) = delete;
    EncoderReadback& operator=(const EncoderReadback&) = delete;

    // The layout an export needs: ProRes (codec 2) packs 10 bits when the
    // frames are high-bit and either the source's colour profile is 0 or an
    // output colour space is set, else 8 bits; other codecs take NV12 with the
    // alternative conversion, else I420. The render thread passes the depth
    // of its video-export frames, which is the encoder's.
    static Layout layoutFor(int videoCodec, bool highBitSource, int colorProfile, int outputColorSpace, bool altConversion);
    // Size of the encoder buffer of a layout for a W x H frame.
    static cv::Size bufferSize(Layout layout, int width, int height);

    // Makes the encoder buffer, its engine and the three read-back buffers for
    // W x H frames; those of the same layout, size, depth and matrix are kept. `deep` selects 16-bit samples for the 4:2:0 layouts;
    // `bt2020` the BT.2020 matrix for every layout (frames of a log or HLG
    // output, whose stream says BT.2020), else BT.709. Render thread, context current. False
    // (logged) when a GL object cannot be made.
    [[nodiscard]] bool init(Layout layout, int width, int height, bool deep, bool bt2020 = false);
    // Draws `frame` (an RGB buffer of the size given to init) into the encoder
    // layout and reads it back, through the next read-back buffer, into
    // `image`, which gets pixels of its own (a block of FramePool::shared()). `tenBitCodes`: 16-bit 4:2:0
    // samples hold 10-bit codes (the plain conversion) rather than full 16-bit values.
    [[nodiscard]] bool read(velmor::FrameBuffer& frame, bool tenBitCodes, cv::Mat& image);
    void release();

    Layout layout() const { return m_layout; }
    int pboIndex() const { return m_pboIndex; }
    velmor::FrameBuffer& encodeBuffer() { return m_encode; }
    // Names of the read-back buffers (0 when released).
    std::array<unsigned, 3> pboNames() const;

private:
    // (Re)makes the 4:2:0 encoder buffer in the shape that suits the frame's depth.
    bool fitEncodeTarget(bool eightBitFrame);

    Layout m_layout = LAYOUT_NONE;
    bool m_deep = false;
    bool m_bt2020 = false;
    int m_width = 0;
    int m_height = 0;
    int m_pboIndex = 0;
    uint64_t m_encodeBytes = 0;
    velmor::FrameBuffer m_encode;
    std::array<velmor::PixelBufferObject, 3> m_pbo;
    std::unique_ptr<velmor::CvtColorEngine> m_cvt;
    std::unique_ptr<velmor::CvtColorProResEngine> m_proRes;
};

// A photo for its file format: 16-bit pictures become 8-bit (scale 1/257) for
// JPEG (format 0); other formats keep their depth.
void convertPhotoForFormat(cv::Mat& image, int imageFormat);
// A screenshot is written in 8 bits: 16-bit values are divided by 256.
cv::Mat screenshotImage(const cv::Mat& frame);
// Thumbnail size: 480 wide and lens height x 480 / (2 x lens width) high for
// the stereo camera model (camera type 5), 240 x 240 for single-lens media,
// else 480 x 240.
cv::Size thumbnailSize(int cameraType, int lensWidth, int lensHeight, bool singleMedia);
// The thumbnail of a read-back frame: resized bilinearly, gamma-encoded (2.2)
// for RAW media, 8 bits.
cv::Mat makeThumbnail(const cv::Mat& frame, cv::Size size, bool raw = false);
// A RAW still's linear photo is gamma-encoded (2.2) for TIFF (format 2); other
// formats and media keep it as it is.
void encodeRawPhoto(cv::Mat& image, bool raw, int imageFormat);
