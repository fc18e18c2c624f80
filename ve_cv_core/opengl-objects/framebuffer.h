#pragma once
// velmor::FrameBuffer (a framebuffer object with one colour texture, optional
// multisampling and read-back into OpenCV matrices), velmor::PixelBufferObject
// (a pixel pack/unpack buffer) and velmor::RingFrameBuffer (framebuffers of one
// format handed out by an integer key).
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "ve_cv_core/opengl-objects/texture.h"

namespace velmor {

class PixelBufferObject {
public:
    enum class Type { Unpack = 0, Pack = 1 };

    // Creates (when needed) and allocates `size` bytes. False when GL failed.
    [[nodiscard]] bool init(Type type, uint64_t size);
    void bind();
    void release();
    // Maps the whole buffer; nullptr on failure. Bind it first.
    void* map();
    void unmap();
    void destroy();

    GLuintT name() const { return name_; }
    uint64_t size() const { return size_; }
    Type type() const { return type_; }
    GLenumT target() const { return target_; }
    GLenumT usage() const { return usage_; }
    unsigned access() const { return access_; }

private:
    GLuintT name_ = 0;
    GLenumT target_ = 0;
    GLenumT usage_ = 0;
    unsigned access_ = 0;
    uint64_t size_ = 0;
    Type type_ = Type::Unpack;
};

class FrameBuffer {
public:
    FrameBuffer();
    FrameBuffer(const FrameBuffer& other);
    FrameBuffer& operator=(const FrameBuffer& other);
    ~FrameBuffer();

    // Creates the framebuffer with a colour texture of the given format. True when complete.
    [[nodiscard]] bool init(GLenumT target, int width, int height, GLenumT internalFormat, GLenumT format, GLenumT type,
        GLenumT wrap, GLenumT filter, Texture::IOType ioType = Texture::IOType::Default, bool multisample = false,
        int samples = 8);
    // The same 2-D single-sample buffer, kept with its contents when it already
    // has exactly this geometry and format (for buffers drawn whole before they
    // are read); otherwise released and made anew. True when complete.
    [[nodiscard]] bool initOrKeep(
        int width, int height, GLenumT internalFormat, GLenumT format, GLenumT type, GLenumT wrap, GLenumT filter);
    // Wraps a framebuffer owned by someone else (for example a widget's); never deleted here.
    void init(GLuintT name, int width, int height);
    void init(GLuintT name, int width, int height, GLenumT format, GLenumT type);
    [[nodiscard]] bool initFromFramebuffer(const FrameBuffer& other);
    [[nodiscard]] bool initFromMat(const cv::Mat& mat);
    // Attaches a texture owned by the caller; it is never deleted by the framebuffer.
    [[nodiscard]] bool initFromTexture(GLenumT target, int width, int height, GLuintT textureName,
        GLenumT internalFormat, GLenumT format, GLenumT type, bool multisample = false, int samples = 8);
    [[nodiscard]] bool initFromTexture(const Texture& texture, bool multisample = false, int samples = 8);

    // Binds the framebuffer for drawing; its colour texture counts as written
    // (its mipmaps are rebuilt at the texture's next bind).
    void bindBuffer(bool singleSample = false);
    // Records a write into the colour texture made without bindBuffer (a blit
    // into the framebuffer bound by name, say).
    void markWritten();
    void bindBufferTexture();
    void blitFramebuffer();
    [[nodiscard]] bool setData(const cv::Mat& mat);

    // Read-backs. Rows come out in GL order (first row = bottom row of the image).
    // width/height 0 mean the framebuffer's size. `split` reads the whole
    // framebuffer in four quarters (any size, odd ones included).
    cv::Mat getData(int width = 0, int height = 0, int x = 0, int y = 0, bool split = false);
    // Through a pack buffer; an empty matrix when the buffer is too small.
    cv::Mat getData(PixelBufferObject& pbo, int width = 0, int height = 0, int x = 0, int y = 0);
    // The whole framebuffer through a pack buffer into `out`, which keeps its
    // block when it already has the read-back size and type (else it is made
    // again, with its own allocator). False (logged) when nothing was read.
    [[nodiscard]] bool getData(PixelBufferObject& pbo, cv::Mat& out);
    // Into `out`, (re)allocated to the framebuffer's size and read-back type.
    [[nodiscard]] bool getData(cv::Mat& out);

    void clearColor(float r, float g, float b, float a);
    void release(bool force = true);

    GLuintT name() const { return name_; }
    Texture& texture() { return texture_; }
    const Texture& texture() const { return texture_; }
    int width() const { return width_; }
    int height() const { return height_; }
    GLenumT internalFormat() const { return internalFormat_; }
    GLenumT format() const { return format_; }
    GLenumT type() const { return type_; }
    GLenumT target() const { return target_; }
    bool multisample() const { return multisample_; }
    int samples() const { return samples_; }
    GLuintT multisampleFramebuffer() const { return msFramebuffer_; }
    int shareCount() const { return shareCount_ ? shareCount_->load() : 0; }
    // The OpenCV type of a read-back (CV_16UC3 for packed 10-bit pixels).
    int readbackMatType() const;
    void setViewport(int x, int y, int width, int height);

private:
    void takeShare();
    void copyFields(const FrameBuffer& other);
    bool initColorAttachment();
    bool initMultisampleComponents();
    void bindForRead();
    bool readThrough(PixelBufferObject& pbo, int width, int height, int x, int y, cv::Mat& out);

    GLuintT name_ = 0;
    Texture texture_;
    bool multisample_ = false;
    int samples_ = 8;
    GLuintT msFramebuffer_ = 0;
    GLuintT msTexture_ = 0;
    GLenumT internalFormat_ = 0, format_ = 0, type_ = 0, wrap_ = 0, filter_ = 0, target_ = 0;
    int width_ = 0, height_ = 0;
    int viewportX_ = 0, viewportY_ = 0, viewportWidth_ = 0, viewportHeight_ = 0;
    std::shared_ptr<std::atomic<int>> shareCount_;
    // The write mark of a caller's texture attached with initFromTexture.
    std::shared_ptr<std::atomic<bool>> attachedMark_;
    // The context the names were made in, where they are deleted.
    std::shared_ptr<GlOwner> owner_;
    bool released_ = false;
};

class RingFrameBuffer {
public:
    [[nodiscard]] bool init(int count, GLenumT target, int width, int height, GLenumT internalFormat, GLenumT format,
        GLenumT type, GLenumT wrap, GLenumT filter, Texture::IOType ioType = Texture::IOType::Default);
    FrameBuffer getFrameBufferToRender(int key);
    void bindBuffer(int key);
    FrameBuffer getCurFrameBuffer(int key);
    Texture getTexture(int key);
    void bindBufferTexture(int key);
    FrameBuffer getAvailableFrameBuffer();
    void setData(const cv::Mat& mat, int index);
    cv::Mat getData(int key, int width = 0, int height = 0, int x = 0, int y = 0);
    cv::Mat getData(int key, PixelBufferObject& pbo, int width = 0, int height = 0, int x = 0, int y = 0);
    void getData(int key, cv::Mat& out);
    void release();

    int count() const { return count_; }
    const std::vector<int>& keys() const { return keys_; }
    // The slot index of the framebuffer a lookup of `key` yields (0 when none has it).
    int slotOf(int key) const;

private:
    int chooseSlotToRender(int key);

    std::vector<FrameBuffer> slots_;
    std::vector<int> keys_;
    int count_ = 0;
};

} // namespace velmor
