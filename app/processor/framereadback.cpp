/*
 * Turns rendered frames into CPU images. For video, init() makes a GL target and three
 * pixel-buffer objects in the encoder's layout, and read() draws a frame into that target and
 * copies it into a matrix backed by FramePool. When the last matrix on a block lets go, OpenCV
 * calls the pool's deallocate(), which keeps the block for a later frame; a mutex guards the list
 * because that can happen on another thread. EncoderReadback has no lock and needs a successful
 * init() before read(). The free functions convert photos, screenshots and thumbnails.
 */
#include "app/processor/framereadback.h"

#include "ve_cv_core/raw_processor/raw_processor.h"

#include "base/velog.h"
#include "ve_cv_core/opengl/cvtcolorengine.h"
#include "ve_cv_core/opengl/cvtcolorproresengine.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"

#include <opencv2/imgproc.hpp>

namespace {
const char* const kModule = "RenderWorker";
constexpr int kCodecProRes = 2;
constexpr int kCameraStereoModel = 5;
constexpr int kImageJpeg = 0;
// Video exports are packed in studio levels (see writerrules::kExportFullRange).
constexpr bool kFullSwing = false;
} // namespace

FramePool::FramePool(size_t keep)
    : m_keep(keep)
{
}

// Frees only blocks that are back in the pool. A matrix still holding one calls this allocator on
// release, so a pool must outlive its matrices.
FramePool::~FramePool()
{
    trim();
}

FramePool& FramePool::shared()
{
    static FramePool* const pool = new FramePool();
    return *pool;
}

cv::Mat FramePool::make(int rows, int cols, int type)
{
    cv::Mat m;
    // Must precede create(), which asks the matrix's own allocator for memory; otherwise the block
    // would come from OpenCV's default allocator.
    m.allocator = this;
    m.create(rows, cols, type);
    return m;
}

// Only an exact byte count matches. A reused block still holds the former frame's bytes, so the
// caller must overwrite all of it.
void* FramePool::take(size_t bytes) const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < m_free.size(); ++i) {
            if (m_free[i].second == bytes) {
                void* block = m_free[i].first;
                m_free.erase(m_free.begin() + long(i));
                ++m_reused;
                return block;
            }
        }
        // Another size: the blocks of the former size are not taken again.
        for (auto& f : m_free) {
            cv::fastFree(f.first);
        }
        m_free.clear();
        ++m_made;
    }
    // Allocated outside the lock, so a slow allocation does not hold up a thread returning a
    // block.
    return cv::fastMalloc(bytes);
}

// With m_keep at 3, a block returned while three are free is released at once, which bounds idle
// memory.
void FramePool::give(void* block, size_t bytes) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_free.size() >= m_keep) {
        cv::fastFree(block);
        return;
    }
    m_free.emplace_back(block, bytes);
}

void FramePool::trim()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& f : m_free) {
        cv::fastFree(f.first);
    }
    m_free.clear();
}

size_t FramePool::freeBlocks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_free.size();
}

size_t FramePool::blocksMade() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_made;
}

size_t FramePool::blocksReused() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reused;
}

cv::UMatData* FramePool::allocate(int dims, const int* sizes, int type, void* data, size_t* step,
    cv::AccessFlag, cv::UMatUsageFlags) const
{
    // Steps grow from the innermost dimension outwards. For 1620 x 1920 of CV_8UC1, step[1] = 1,
    // step[0] = 1920 and total ends at 3110400 bytes.
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
        if (step) {
            if (data && step[i] != cv::Mat::AUTO_STEP) {
                total = step[i];
            } else {
                step[i] = total;
            }
        }
        total *= size_t(sizes[i]);
    }
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = static_cast<uchar*>(data ? data : take(total));
    u->size = total;
    if (data) {
        // Marks memory the caller owns, so deallocate() drops the record without putting that
        // block into the pool.
        u->flags |= cv::UMatData::USER_ALLOCATED;
    }
    return u;
}

bool FramePool::allocate(cv::UMatData* data, cv::AccessFlag, cv::UMatUsageFlags) const
{
    return data != nullptr;
}

void FramePool::deallocate(cv::UMatData* u) const
{
    if (!u) {
        return;
    }
    if (!(u->flags & cv::UMatData::USER_ALLOCATED) && u->origdata) {
        give(u->origdata, u->size);
    }
    delete u;
}

EncoderReadback::EncoderReadback() = default;

EncoderReadback::~EncoderReadback()
{
    release();
}

EncoderReadback::Layout EncoderReadback::layoutFor(
    int videoCodec, bool highBitSource, int colorProfile, int outputColorSpace, bool altConversion)
{
    if (videoCodec == kCodecProRes) {
        return highBitSource && (colorProfile == 0 || outputColorSpace != 0) ? LAYOUT_PRORES_10 : LAYOUT_PRORES_8;
    }
    return altConversion ? LAYOUT_NV12 : LAYOUT_I420;
}

cv::Size EncoderReadback::bufferSize(Layout layout, int width, int height)
{
    switch (layout) {
    case LAYOUT_I420:
    case LAYOUT_NV12:
        return { width, height * 3 / 2 };
    case LAYOUT_PRORES_8:
        return { 2 * width, height };
    case LAYOUT_PRORES_10:
        // Rounds up to groups of 48 pixels before multiplying: width 1920 gives 1967 / 48 = 40
        // groups and 1280 words, width 1000 gives 21 groups and 672 words.
        return { (width + 47) / 48 * 32, height };
    default:
        return {};
    }
}

bool EncoderReadback::init(Layout layout, int width, int height, bool deep, bool bt2020)
{
    // The next export of the same layout and size keeps the buffer and the
    // read-back buffers (made again, they were cleared before its first frame).
    const bool deepSamples = deep && (layout == LAYOUT_I420 || layout == LAYOUT_NV12);
    // deepSamples is false for ProRes, just as m_deep is stored below, so a ProRes call with deep
    // set still matches the kept buffers.
    if (layout != LAYOUT_NONE && layout == m_layout && width == m_width && height == m_height
        && deepSamples == m_deep && bt2020 == m_bt2020 && m_encode.name() != 0 && m_pbo[0].name() != 0
        && m_pbo[1].name() != 0 && m_pbo[2].name() != 0) {
        return true;
    }
    // Runs before the size check, so a refused call leaves LAYOUT_NONE and read() fails instead of
    // using a stale target.
    release();
    if (layout == LAYOUT_NONE || width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
        logE(kModule, __FUNCTION__, __LINE__, "no encoder layout %d for %dx%d\n", int(layout), width, height);
        return false;
    }
    // Set before the targets are made, because fitEncodeTarget() reads layout, depth and size from
    // these members.
    m_layout = layout;
    m_deep = deep && (layout == LAYOUT_I420 || layout == LAYOUT_NV12);
    m_bt2020 = bt2020;
    m_width = width;
    m_height = height;
    bool ok = true;
    int sampleSize = 1;
    if (layout == LAYOUT_PRORES_8 || layout == LAYOUT_PRORES_10) {
        if (!m_proRes) {
            m_proRes = std::make_unique<velmor::CvtColorProResEngine>("cvtcolor prores");
        }
        const auto mode = layout == LAYOUT_PRORES_10 ? velmor::CvtColorProResEngine::ProResPack10
                                                     : velmor::CvtColorProResEngine::ProResPack8;
        ok = m_proRes->initGeometry(mode) && velmor::CvtColorProResEngine::initTarget(m_encode, mode, width, height, false);
        sampleSize = layout == LAYOUT_PRORES_10 ? 4 : 1;
    } else {
        if (!m_cvt) {
            m_cvt = std::make_unique<velmor::CvtColorEngine>("cvtcolor encode");
        }
        const auto mode
            = layout == LAYOUT_NV12 ? velmor::CvtColorEngine::RGBToNV12 : velmor::CvtColorEngine::RGBToI420;
        ok = m_cvt->initGeometry(mode);
        const cv::Size size = bufferSize(layout, width, height);
        sampleSize = m_deep ? 2 : 1;
        // Assumes 8-bit frames unless samples are deep; read() remakes the target when a frame's
        // type calls for the other shape.
        ok = ok && fitEncodeTarget(!m_deep);
        // Either target shape of the 8-bit layouts holds the same bytes.
        m_encodeBytes = uint64_t(sampleSize) * uint64_t(size.width) * uint64_t(size.height);
    }
    // The 4:2:0 size is counted in bytes, not target pixels, as the target's shape may change
    // later: 1920 x 1080 needs 1920 * 1620 = 3110400 bytes in 8 bits and twice that in 16.
    const uint64_t bytes = m_layout == LAYOUT_I420 || m_layout == LAYOUT_NV12
        ? m_encodeBytes
        : uint64_t(sampleSize) * uint64_t(m_encode.width()) * uint64_t(m_encode.height());
    for (auto& pbo : m_pbo) {
        ok = ok && pbo.init(velmor::PixelBufferObject::Type::Pack, bytes);
    }
    if (!ok) {
        logE(kModule, __FUNCTION__, __LINE__, "encoder buffer for %dx%d (layout %d) could not be made\n", width,
            height, int(layout));
        release();
    }
    return ok;
}

bool EncoderReadback::fitEncodeTarget(bool eightBitFrame)
{
    const auto mode
        = m_layout == LAYOUT_NV12 ? velmor::CvtColorEngine::RGBToNV12 : velmor::CvtColorEngine::RGBToI420;
    // 8-bit frames into 8-bit samples are drawn four samples per pixel where
    // the width allows: the same bytes in the same order, for a quarter of the
    // fragments. Deeper frames or samples take one sample per pixel.
    int pw = 0, ph = 0;
    if (!m_deep && eightBitFrame && velmor::CvtColorEngine::packedTargetSize(mode, m_width, m_height, pw, ph)) {
        return m_encode.init(
            GL_TEXTURE_2D, pw, ph, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR);
    }
    const cv::Size size = bufferSize(m_layout, m_width, m_height);
    return m_encode.init(GL_TEXTURE_2D, size.width, size.height, m_deep ? GL_R16 : GL_R8, GL_RED,
        m_deep ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR);
}

// Each false return leaves image empty, and the buffer index advances only after a successful
// read-back, in the order 0, 1, 2, 0.
bool EncoderReadback::read(velmor::FrameBuffer& frame, bool tenBitCodes, cv::Mat& image)
{
    if (m_layout == LAYOUT_NONE || frame.name() == 0 || frame.width() != m_width || frame.height() != m_height) {
        logE(kModule, __FUNCTION__, __LINE__, "frame %dx%d does not fit the encoder buffer for %dx%d\n",
            frame.width(), frame.height(), m_width, m_height);
        image.release();
        return false;
    }
    bool ok;
    if (m_layout == LAYOUT_PRORES_8 || m_layout == LAYOUT_PRORES_10) {
        ok = m_proRes->drawGeometry(frame.texture(), m_encode, m_encode.width(), m_encode.height(),
            m_bt2020 ? velmor::CvtColorEngine::BT2020 : velmor::CvtColorEngine::BT709);
    } else {
        // 16-bit samples of 10-bit codes: the conversion scales 0..1 to 0..1023.
        const bool bytes = frame.type() == GL_UNSIGNED_BYTE;
        int pw = 0, ph = 0;
        const bool wantFour = !m_deep && bytes
            && velmor::CvtColorEngine::packedTargetSize(
                m_layout == LAYOUT_NV12 ? velmor::CvtColorEngine::RGBToNV12 : velmor::CvtColorEngine::RGBToI420,
                m_width, m_height, pw, ph);
        // Remakes the target when its shape does not suit this frame's type. The pixel buffers
        // stay, since both shapes hold the same number of bytes.
        if ((m_encode.format() == GL_RGBA) != wantFour && !fitEncodeTarget(bytes)) {
            logE(kModule, __FUNCTION__, __LINE__, "encoder buffer for %dx%d could not be made\n", m_width, m_height);
            image.release();
            return false;
        }
        // The factor is about 64.06 and applies only to deeper frames with tenBitCodes set; others
        // use 1.
        const float scale = bytes || !tenBitCodes ? 1.0f : 65535.0f / 1023.0f;
        ok = m_cvt->drawGeometry(frame.texture(), m_encode, scale, kFullSwing,
            m_bt2020 ? velmor::CvtColorEngine::BT2020 : velmor::CvtColorEngine::BT709);
    }
    glFinish();
    if (!ok) {
        image.release();
        return false;
    }
    // The frame goes to the writer in a block of the pool, which it returns
    // when the writer drops the frame.
    image = FramePool::shared().make(m_encode.height(), m_encode.width(), m_encode.readbackMatType());
    if (!m_encode.getData(m_pbo[static_cast<size_t>(m_pboIndex)], image)) {
        image.release();
        return false;
    }
    if (image.channels() == 4) {
        // Only the header changes: 480 x 1620 pixels of four channels become 1920 x 1620 of one,
        // on the same pool block.
        image = image.reshape(1, image.rows); // four samples per pixel: the one-channel W x 1.5H layout
    }
    m_pboIndex = (m_pboIndex + 1) % 3;
    return !image.empty();
}

// The engines and m_pboIndex survive for the next init(). GL objects are deleted here, so the
// context must be current, also when the destructor calls this.
void EncoderReadback::release()
{
    m_encode.release();
    for (auto& pbo : m_pbo) {
        pbo.destroy();
    }
    m_layout = LAYOUT_NONE;
}

std::array<unsigned, 3> EncoderReadback::pboNames() const
{
    return { m_pbo[0].name(), m_pbo[1].name(), m_pbo[2].name() };
}

void convertPhotoForFormat(cv::Mat& image, int imageFormat)
{
    if (image.empty() || image.depth() == CV_8U || imageFormat != kImageJpeg) {
        return;
    }
    cv::Mat out;
    // 65535 / 257 is exactly 255, so full white stays full white. The result is a new matrix;
    // others sharing the old pixels keep their values.
    image.convertTo(out, CV_MAKETYPE(CV_8U, image.channels()), 1.0 / 257.0);
    image = out;
}

cv::Mat screenshotImage(const cv::Mat& frame)
{
    // An 8-bit frame comes back as a header on the same pixels, not a copy. For 16 bits, 65535 /
    // 256 rounds to 256 and convertTo saturates it to 255.
    if (frame.depth() != CV_16U) {
        return frame;
    }
    cv::Mat out;
    frame.convertTo(out, CV_MAKETYPE(CV_8U, frame.channels()), 1.0 / 256.0);
    return out;
}

cv::Size thumbnailSize(int cameraType, int lensWidth, int lensHeight, bool singleMedia)
{
    if (cameraType == kCameraStereoModel) {
        const long wide = 2L * lensWidth;
        // Lenses of 3840 x 2160 give 2160 * 480 / 7680 = 135 rows; a width of zero or less falls
        // back to 240 instead of dividing by it.
        return { 480, wide > 0 ? static_cast<int>(long(lensHeight) * 480 / wide) : 240 };
    }
    return singleMedia ? cv::Size(240, 240) : cv::Size(480, 240);
}

cv::Mat makeThumbnail(const cv::Mat& frame, cv::Size size, bool raw)
{
    if (frame.empty() || size.width <= 0 || size.height <= 0) {
        return {};
    }
    cv::Mat small;
    // Resizing first leaves the gamma curve fewer pixels of a large frame, and the 8-bit step
    // comes last so that the curve works at the frame's own depth.
    cv::resize(frame, small, size, 0, 0, cv::INTER_LINEAR);
    if (raw) {
        small = velmor::RawProcessor::applyGamma(small, 2.2f);
    }
    return screenshotImage(small);
}

void encodeRawPhoto(cv::Mat& image, bool raw, int imageFormat)
{
    // This acts on format 2 only and convertPhotoForFormat() on format 0 only, so at most one of
    // them changes a given photo and their order does not matter.
    if (raw && imageFormat == 2 && !image.empty()) {
        image = velmor::RawProcessor::applyGamma(image, 2.2f);
    }
}
