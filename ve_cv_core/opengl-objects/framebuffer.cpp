/*
 * Wraps OpenGL pixel buffers, framebuffers with a colour texture, and a ring of framebuffers
 * looked up by key. Copies of a framebuffer share its GL names through an atomic count, and the
 * last one to let go hands them to the context that made them. Drawing goes through bindBuffer,
 * which also marks the texture as written; reading goes through bindForRead, which first resolves
 * multisampling and sets tight row packing, so glReadPixels can fill a continuous cv::Mat directly
 * or by way of a pack buffer. The ring renders a key into a free slot and only then frees the slot
 * that held the key before. These calls issue GL commands, so they need a current context.
 */
#include "ve_cv_core/opengl-objects/framebuffer.h"

#include <cstring>

#include <opencv2/core.hpp>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/glreleasequeue.h"

namespace velmor {

namespace {
constexpr const char* kModule = "framebuffer";

bool isPacked10(GLenum type)
{
    return type == GL_UNSIGNED_INT_2_10_10_10_REV;
}

// Splits packed 2-10-10-10 words into three unscaled 16-bit values (low field first).
void unpack10Bit(const uint32_t* words, cv::Mat& out)
{
    // The source words have no row padding, while out may have a stride, hence the pointer lookup
    // per row. Workers write disjoint rows and need no locking. For example, the word 0x00300801
    // gives 1, 2 and 3; bits 30 and 31 are dropped.
    const int cols = out.cols;
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            const uint32_t* src = words + static_cast<size_t>(r) * cols;
            uint16_t* dst = out.ptr<uint16_t>(r);
            for (int c = 0; c < cols; ++c) {
                const uint32_t v = src[c];
                dst[3 * c] = static_cast<uint16_t>(v & 0x3FFu);
                dst[3 * c + 1] = static_cast<uint16_t>((v >> 10) & 0x3FFu);
                dst[3 * c + 2] = static_cast<uint16_t>((v >> 20) & 0x3FFu);
            }
        }
    });
}
} // namespace

// ---------------------------------------------------------------------------
// PixelBufferObject

bool PixelBufferObject::init(Type type, uint64_t size)
{
    type_ = type;
    if (type == Type::Unpack) {
        target_ = GL_PIXEL_UNPACK_BUFFER;
        usage_ = GL_STREAM_DRAW;
        access_ = GL_MAP_WRITE_BIT;
    } else if (type == Type::Pack) {
        target_ = GL_PIXEL_PACK_BUFFER;
        usage_ = GL_STREAM_READ;
        access_ = GL_MAP_READ_BIT;
    }
    if (target_ == 0) {
        logE("PixelBufferObject", "init", __LINE__, "unknown buffer type %d", static_cast<int>(type));
        return false;
    }
    size_ = size;
    // An existing name is kept, so calling init again resizes the same buffer instead of leaking
    // it.
    if (name_ == 0) {
        GLuint n = 0;
        glGenBuffers(1, &n);
        name_ = n;
    }
    glBindBuffer(target_, name_);
    // The null pointer reserves storage without filling it; the contents are undefined until a
    // transfer or a mapped write.
    glBufferData(target_, static_cast<GLsizeiptr>(size), nullptr, usage_);
    // A pixel buffer left bound would turn the pointer arguments of later pixel transfers into
    // offsets inside it.
    glBindBuffer(target_, 0);
    if (VE_GL_CHECK("PixelBufferObject", "init")) {
        // With a size of 0, map() returns null, so a buffer whose allocation failed is not mapped.
        // The name stays for a later init or destroy.
        size_ = 0;
        return false;
    }
    return true;
}

void PixelBufferObject::bind()
{
    if (name_ != 0)
        glBindBuffer(target_, name_);
}

void PixelBufferObject::release()
{
    if (target_ != 0)
        glBindBuffer(target_, 0);
}

// Maps the whole buffer for the access chosen in init. It works on the buffer currently bound to
// the target, so bind() must come first, and the pointer is valid until unmap().
void* PixelBufferObject::map()
{
    if (name_ == 0 || size_ == 0)
        return nullptr;
    void* p = glMapBufferRange(target_, 0, static_cast<GLsizeiptr>(size_), access_);
    if (!p)
        VE_GL_CHECK("PixelBufferObject", "map");
    return p;
}

void PixelBufferObject::unmap()
{
    if (name_ != 0)
        glUnmapBuffer(target_);
}

void PixelBufferObject::destroy()
{
    if (name_ == 0)
        return;
    GLuint n = name_;
    glDeleteBuffers(1, &n);
    name_ = 0;
    size_ = 0;
}

// ---------------------------------------------------------------------------
// FrameBuffer

FrameBuffer::FrameBuffer() = default;

// The copy refers to the same GL objects and adds one to their count. A wrapped framebuffer has no
// count, so its copies have none either and do not delete the name.
FrameBuffer::FrameBuffer(const FrameBuffer& other)
    : texture_(other.texture_)
{
    copyFields(other);
    shareCount_ = other.shareCount_;
    released_ = false;
    if (shareCount_)
        shareCount_->fetch_add(1);
}

FrameBuffer& FrameBuffer::operator=(const FrameBuffer& other)
{
    // Without this check, release would zero the very fields that are about to be copied.
    if (this == &other)
        return *this;
    release(true);
    texture_ = other.texture_;
    copyFields(other);
    shareCount_ = other.shareCount_;
    // release(true) has just set this flag if a share was held; left set, it would make the next
    // release return early and the new share would never be given back.
    released_ = false;
    if (shareCount_)
        shareCount_->fetch_add(1);
    return *this;
}

FrameBuffer::~FrameBuffer()
{
    release(false);
}

// Leaves out texture_, shareCount_ and released_, which the two callers handle themselves. A new
// field that describes the framebuffer must be added here or copies will lose it.
void FrameBuffer::copyFields(const FrameBuffer& o)
{
    name_ = o.name_;
    multisample_ = o.multisample_;
    samples_ = o.samples_;
    msFramebuffer_ = o.msFramebuffer_;
    msTexture_ = o.msTexture_;
    internalFormat_ = o.internalFormat_;
    format_ = o.format_;
    type_ = o.type_;
    wrap_ = o.wrap_;
    filter_ = o.filter_;
    target_ = o.target_;
    width_ = o.width_;
    height_ = o.height_;
    viewportX_ = o.viewportX_;
    viewportY_ = o.viewportY_;
    viewportWidth_ = o.viewportWidth_;
    viewportHeight_ = o.viewportHeight_;
    attachedMark_ = o.attachedMark_;
    owner_ = o.owner_;
}

// Makes sure this object holds a counted framebuffer name of its own before something is attached
// to it. A live share is kept as it is, so re-initialising one copy changes the attachment seen by
// the others that share the name.
void FrameBuffer::takeShare()
{
    if (!shareCount_) {
        // A name held without a count was wrapped: it belongs to someone else
        // (a widget, say), whose framebuffer must keep its own attachment and
        // must not be deleted at our last release.
        name_ = 0;
        shareCount_ = std::make_shared<std::atomic<int>>(1);
        released_ = false;
    } else if (shareCount_->load() <= 0) {
        shareCount_->store(1);
        released_ = false;
    }
    if (name_ == 0) {
        GLuint n = 0;
        glGenFramebuffers(1, &n);
        name_ = n;
        // Remembers the context that is current now, because release must send the deletion back
        // to it.
        owner_ = GlOwner::current();
    }
}

void FrameBuffer::setViewport(int x, int y, int width, int height)
{
    viewportX_ = x;
    viewportY_ = y;
    viewportWidth_ = width;
    viewportHeight_ = height;
}

bool FrameBuffer::init(GLenumT target, int width, int height, GLenumT internalFormat, GLenumT format, GLenumT type,
    GLenumT wrap, GLenumT filter, Texture::IOType ioType, bool multisample, int samples)
{
    takeShare();
    // From here on the framebuffer draws into its own texture, so a mark taken from an earlier
    // attached texture must no longer be set.
    attachedMark_.reset();
    const bool textureOk = texture_.init(target, width, height, internalFormat, format, type, wrap, filter, ioType);
    // The attachment is made first in the expression so that it runs even when the texture failed,
    // which keeps the size and format fields in step with texture_.
    bool complete = initColorAttachment() && textureOk;
    multisample_ = multisample;
    // Must be set before the multisample storage is made, since that reads samples_.
    samples_ = samples;
    if (multisample)
        complete = initMultisampleComponents() && complete;
    return complete;
}

// Avoids reallocating when the request matches what is already there. A multisampled framebuffer
// never matches, even at the same size, and is remade as a single-sampled one.
bool FrameBuffer::initOrKeep(
    int width, int height, GLenumT internalFormat, GLenumT format, GLenumT type, GLenumT wrap, GLenumT filter)
{
    if (name_ != 0 && !multisample_ && texture_.target() == GL_TEXTURE_2D && width_ == width && height_ == height
        && internalFormat_ == internalFormat && format_ == format && type_ == type && texture_.wrap() == wrap
        && texture_.filter() == filter)
        return true;
    release();
    return init(GL_TEXTURE_2D, width, height, internalFormat, format, type, wrap, filter);
}

void FrameBuffer::init(GLuintT name, int width, int height)
{
    // The old share has to go before the new values are stored, because release zeroes the name
    // and size. Afterwards there is no count, which is what marks the name as borrowed: release
    // returns at once and leaves it alone.
    if (shareCount_)
        release(true);
    shareCount_.reset();
    name_ = name;
    width_ = width;
    height_ = height;
    setViewport(0, 0, width, height);
}

void FrameBuffer::init(GLuintT name, int width, int height, GLenumT format, GLenumT type)
{
    init(name, width, height);
    // Reading back needs the format and type to work out pixel size and matrix type; the shorter
    // overload leaves them unchanged.
    format_ = format;
    type_ = type;
}

bool FrameBuffer::initFromFramebuffer(const FrameBuffer& other)
{
    // Creates new storage with the same shape and settings; the pixels of the other framebuffer
    // are not copied.
    return init(other.target_, other.width_, other.height_, other.internalFormat_, other.format_, other.type_,
        other.wrap_, other.filter_, other.texture_.ioType(), other.multisample_, other.samples_);
}

bool FrameBuffer::initFromMat(const cv::Mat& mat)
{
    // Rejected before takeShare, so an empty matrix leaves the current framebuffer unchanged.
    if (mat.empty()) {
        logE(kModule, "initFromMat", __LINE__, "empty matrix");
        return false;
    }
    takeShare();
    const bool textureOk = texture_.initFromMat(mat);
    return initColorAttachment() && textureOk;
}

bool FrameBuffer::initFromTexture(GLenumT target, int width, int height, GLuintT textureName, GLenumT internalFormat,
    GLenumT format, GLenumT type, bool multisample, int samples)
{
    takeShare();
    attachedMark_.reset(); // a bare name: its owner's mipmaps are rebuilt at every bind anyway
    width_ = width;
    height_ = height;
    internalFormat_ = internalFormat;
    format_ = format;
    type_ = type;
    target_ = target;
    setViewport(0, 0, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, name_);
    // Only the attachment refers to the given texture. Its name is not stored and texture_ is not
    // changed, so release does not delete it and its owner must keep it alive while it is drawn
    // to.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, textureName, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        logE(kModule, "initFromTexture", __LINE__, "ERROR::FRAMEBUFFER:: Framebuffer is not complete: %x\n", status);
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    multisample_ = multisample;
    samples_ = samples;
    bool complete = status == GL_FRAMEBUFFER_COMPLETE;
    if (multisample)
        complete = initMultisampleComponents() && complete;
    return complete;
}

bool FrameBuffer::initFromTexture(const Texture& texture, bool multisample, int samples)
{
    const bool ok = initFromTexture(texture.target(), texture.width(), texture.height(), texture.name(),
        texture.internalFormat(), texture.format(), texture.type(), multisample, samples);
    // Has to follow the call above, which clears the mark. Sharing it lets markWritten tell the
    // texture's other holders that its pixels changed.
    attachedMark_ = texture.writeMark();
    return ok;
}

// Takes size, format and sampling from texture_, resets the viewport to the full area and attaches
// the texture. A viewport set earlier is therefore lost at each init.
bool FrameBuffer::initColorAttachment()
{
    width_ = texture_.width();
    height_ = texture_.height();
    internalFormat_ = texture_.internalFormat();
    format_ = texture_.format();
    type_ = texture_.type();
    wrap_ = texture_.wrap();
    filter_ = texture_.filter();
    target_ = texture_.target();
    setViewport(0, 0, width_, height_);
    glBindFramebuffer(GL_FRAMEBUFFER, name_ ? name_ : defaultFramebufferObject());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture_.target(), texture_.name(), 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        logE(
            kModule, "initColorAttachment", __LINE__, "ERROR::FRAMEBUFFER:: Framebuffer is not complete: %x\n", status);
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    return status == GL_FRAMEBUFFER_COMPLETE;
}

bool FrameBuffer::initMultisampleComponents()
{
    VE_GL_CHECK(kModule, "initMultisampleComponents");
    // Both multisample names are created once and reused. The storage below is specified again on
    // each call, so a new size or sample count does not need new names.
    if (msFramebuffer_ == 0) {
        GLuint n = 0;
        glGenFramebuffers(1, &n);
        msFramebuffer_ = n;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, msFramebuffer_ ? msFramebuffer_ : defaultFramebufferObject());
    if (msTexture_ == 0) {
        GLuint n = 0;
        glGenTextures(1, &n);
        msTexture_ = n;
    }
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, msTexture_);
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples_, internalFormat_, width_, height_, GL_TRUE);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, msTexture_, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        logE(kModule, "initMultisampleComponents", __LINE__, "ERROR::FRAMEBUFFER:: Framebuffer is not complete: %x\n",
            status);
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    return status == GL_FRAMEBUFFER_COMPLETE;
}

// Binds for drawing: the multisample buffer if there is one in use, or the resolved framebuffer
// when singleSample is true. An object without a name leaves the current binding alone.
void FrameBuffer::bindBuffer(bool singleSample)
{
    if (name_ == 0)
        return;
    GLuint n = (multisample_ && !singleSample) ? msFramebuffer_ : name_;
    if (n == 0)
        n = defaultFramebufferObject();
    glBindFramebuffer(GL_FRAMEBUFFER, n);
    if (viewportWidth_ > 0 && viewportHeight_ > 0)
        glViewport(viewportX_, viewportY_, viewportWidth_, viewportHeight_);
    // The draws that follow are not seen here, so the texture is marked at bind time, before they
    // are issued.
    markWritten();
}

void FrameBuffer::markWritten()
{
    texture_.markWritten();
    if (attachedMark_)
        attachedMark_->store(true);
}

void FrameBuffer::bindBufferTexture()
{
    if (name_ != 0)
        texture_.bind();
}

void FrameBuffer::blitFramebuffer()
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, msFramebuffer_ ? msFramebuffer_ : defaultFramebufferObject());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, name_ ? name_ : defaultFramebufferObject());
    // Resolves the samples into the colour texture. Source and destination rectangles are equal,
    // as a multisample resolve requires.
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    markWritten();
}

bool FrameBuffer::setData(const cv::Mat& mat)
{
    return texture_.setData(mat);
}

int FrameBuffer::readbackMatType() const
{
    return isPacked10(type_) ? CV_16UC3 : glReadbackMatType(format_, type_);
}

void FrameBuffer::bindForRead()
{
    // Only a framebuffer that draws into its multisample buffer resolves it;
    // one re-made without multisampling keeps the old buffer until release.
    if (multisample_ && msFramebuffer_ != 0)
        blitFramebuffer();
    if (name_ != 0) {
        // After a resolve the read binding is still the multisample framebuffer, which
        // glReadPixels cannot read. Binding GL_FRAMEBUFFER sets both the read and draw targets to
        // the resolved one.
        glBindFramebuffer(GL_FRAMEBUFFER, name_);
        if (viewportWidth_ > 0 && viewportHeight_ > 0)
            glViewport(viewportX_, viewportY_, viewportWidth_, viewportHeight_);
    }
    // Rows are then written without padding. For example, a row of 3 RGB byte pixels takes 9
    // bytes; with the default alignment of 4 the next row would start at byte 12 and no longer fit
    // the matrix.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

// A width or height of 0 means the full size. Packed 10-bit data comes back as three 16-bit
// channels and ignores split; split in turn ignores the requested rectangle. Unreadable formats
// and negative sizes give an empty matrix.
cv::Mat FrameBuffer::getData(int width, int height, int x, int y, bool split)
{
    if (width == 0)
        width = width_;
    if (height == 0)
        height = height_;
    if (width <= 0 || height <= 0 || (!isPacked10(type_) && glPixelSize(format_, type_) == 0)) {
        logE(kModule, "getData", __LINE__, "nothing to read: %dx%d, format 0x%x type 0x%x", width, height, format_,
            type_);
        return cv::Mat();
    }
    bindForRead();
    const int matType = readbackMatType();

    if (isPacked10(type_)) {
        logD(kModule, "getData", __LINE__, "m_pix_format == GL_UNSIGNED_INT_2_10_10_10_REV");
        std::vector<uint32_t> words(static_cast<size_t>(width) * height);
        glReadPixels(x, y, width, height, format_, type_, words.data());
        cv::Mat out(height, width, CV_16UC3);
        unpack10Bit(words.data(), out);
        VE_GL_CHECK(kModule, "getData");
        return out;
    }

    if (split) {
        // Four quarter reads of the whole framebuffer; the right column and top
        // row of quarters take the odd remainder.
        cv::Mat out(height_, width_, matType);
        // A 5 x 3 framebuffer gives qw = 2 and qh = 1, so the column widths are 2 and 3 and the
        // row heights 1 and 2.
        const int qw = width_ / 2, qh = height_ / 2;
        const int xs[2] = { 0, qw }, ws[2] = { qw, width_ - qw };
        const int ys[2] = { 0, qh }, hs[2] = { qh, height_ - qh };
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                // A side of 1 pixel halves to 0, which leaves an empty quarter to skip.
                if (ws[i] <= 0 || hs[j] <= 0)
                    continue;
                // The quarter goes through its own continuous matrix because GL writes tight rows,
                // while a region of the full image has the full image's stride.
                cv::Mat part(hs[j], ws[i], matType);
                glReadPixels(xs[i], ys[j], ws[i], hs[j], format_, type_, part.data);
                part.copyTo(out(cv::Rect(xs[i], ys[j], ws[i], hs[j])));
            }
        VE_GL_CHECK(kModule, "getData");
        return out;
    }

    cv::Mat out(height, width, matType);
    glReadPixels(x, y, width, height, format_, type_, out.data);
    VE_GL_CHECK(kModule, "getData");
    return out;
}

cv::Mat FrameBuffer::getData(PixelBufferObject& pbo, int width, int height, int x, int y)
{
    cv::Mat out;
    readThrough(pbo, width, height, x, y, out);
    return out;
}

bool FrameBuffer::getData(PixelBufferObject& pbo, cv::Mat& out)
{
    return readThrough(pbo, 0, 0, 0, 0, out);
}

// Reads into the pack buffer, maps it and copies the pixels out, all within this call. On failure
// out is emptied and false is returned.
bool FrameBuffer::readThrough(PixelBufferObject& pbo, int width, int height, int x, int y, cv::Mat& out)
{
    if (width == 0)
        width = width_;
    if (height == 0)
        height = height_;
    const bool packed = isPacked10(type_);
    const uint64_t pixelSize = packed ? 4u : static_cast<uint64_t>(glPixelSize(format_, type_));
    // Negative sizes count as 0 so that they cannot wrap to huge unsigned values. For example,
    // 1920 x 1080 pixels of 4 bytes need 8,294,400 bytes.
    const uint64_t needed = static_cast<uint64_t>(width > 0 ? width : 0) * (height > 0 ? height : 0) * pixelSize;
    if (width <= 0 || height <= 0 || pixelSize == 0 || pbo.name() == 0 || pbo.type() != PixelBufferObject::Type::Pack
        || pbo.size() < needed) {
        logE(kModule, "getData", __LINE__, "pack buffer %u of %llu bytes cannot take %dx%d pixels (%llu bytes)",
            pbo.name(), static_cast<unsigned long long>(pbo.size()), width, height,
            static_cast<unsigned long long>(needed));
        out.release();
        return false;
    }
    bindForRead();
    pbo.bind();
    // With a pack buffer bound, the last argument is a byte offset into it, so null means its
    // start.
    glReadPixels(x, y, width, height, format_, type_, nullptr);
    // Mapping waits until the read above has finished, so the data is complete when the pointer
    // arrives.
    const void* mapped = pbo.map();
    bool ok = false;
    if (mapped) {
        if (packed) {
            out.create(height, width, CV_16UC3);
            unpack10Bit(static_cast<const uint32_t*>(mapped), out);
        } else {
            out.create(height, width, readbackMatType());
            // create() keeps a matrix that already has the right size and type, even one that is a
            // region of a larger image. Such a region is filled row by row so that the pixels
            // beside it survive.
            if (out.isContinuous()) {
                std::memcpy(out.data, mapped, static_cast<size_t>(needed));
            } else {
                const size_t row = static_cast<size_t>(width) * pixelSize;
                for (int r = 0; r < height; ++r)
                    std::memcpy(out.ptr(r), static_cast<const uint8_t*>(mapped) + row * static_cast<size_t>(r), row);
            }
        }
        pbo.unmap();
        ok = true;
    } else {
        logE(kModule, "getData", __LINE__, "pack buffer %u could not be mapped", pbo.name());
        out.release();
    }
    pbo.release();
    VE_GL_CHECK(kModule, "getData");
    return ok;
}

bool FrameBuffer::getData(cv::Mat& out)
{
    if (width_ <= 0 || height_ <= 0 || isPacked10(type_) || glPixelSize(format_, type_) == 0) {
        if (isPacked10(type_)) {
            out = getData(0, 0, 0, 0, false);
            return !out.empty();
        }
        logE(kModule, "getData", __LINE__, "nothing to read");
        return false;
    }
    out.create(height_, width_, readbackMatType());
    // glReadPixels cannot skip the gap between the rows of a region, so out is pointed at new
    // storage; the larger image it belonged to is not written.
    if (!out.isContinuous())
        out = cv::Mat(height_, width_, readbackMatType());
    bindForRead();
    glReadPixels(0, 0, width_, height_, format_, type_, out.data);
    return !VE_GL_CHECK(kModule, "getData");
}

void FrameBuffer::clearColor(float r, float g, float b, float a)
{
    if (name_ != 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, name_);
        if (viewportWidth_ > 0 && viewportHeight_ > 0)
            glViewport(viewportX_, viewportY_, viewportWidth_, viewportHeight_);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(r, g, b, a);
    // With multisampling this switches to the multisample buffer, so the clear that follows, using
    // the colour set just above, reaches the buffer that is drawn into.
    if (name_ != 0)
        bindBuffer(false); // marks the colour texture written
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(r, g, b, a);
}

// Gives up this copy's share. It does nothing for a wrapped name or when the share is already
// gone, so repeated calls and the later destructor do not count down twice.
void FrameBuffer::release(bool force)
{
    if (!shareCount_ || released_)
        return;
    if (force)
        released_ = true;
    // fetch_sub returns the value before the subtraction, so each caller gets a distinct remainder
    // and just one of several threads sees 0.
    const int remaining = shareCount_->fetch_sub(1) - 1;
    if (remaining <= 0 && name_ != 0) {
        // Framebuffers belong to one context: deleted there, on its thread,
        // whichever thread lets go of the last copy.
        GlOwner::release(owner_, GlOwner::Kind::Framebuffer, name_);
        if (msFramebuffer_ != 0) {
            GlOwner::release(owner_, GlOwner::Kind::Texture, msTexture_);
            GlOwner::release(owner_, GlOwner::Kind::Framebuffer, msFramebuffer_);
        }
        texture_.release(force);
    } else {
        texture_.release(force);
    }
    // Clears this copy alone; the other copies hold their own fields and go on using the names.
    name_ = 0;
    msFramebuffer_ = 0;
    msTexture_ = 0;
    width_ = 0;
    height_ = 0;
    shareCount_.reset();
    attachedMark_.reset();
    owner_.reset();
}

// ---------------------------------------------------------------------------
// RingFrameBuffer

bool RingFrameBuffer::init(int count, GLenumT target, int width, int height, GLenumT internalFormat, GLenumT format,
    GLenumT type, GLenumT wrap, GLenumT filter, Texture::IOType ioType)
{
    if (count < 0)
        count = 0;
    // Slots cut off by a smaller count give up their GL objects before the resize destroys them.
    for (size_t i = static_cast<size_t>(count); i < slots_.size(); ++i)
        slots_[i].release(true);
    slots_.resize(static_cast<size_t>(count));
    keys_.assign(static_cast<size_t>(count), -1);
    count_ = count;
    bool ok = count > 0;
    for (int i = 0; i < count; ++i) {
        // init stands first in the expression so that the remaining slots are still set up after
        // one has failed.
        ok = slots_[i].init(target, width, height, internalFormat, format, type, wrap, filter, ioType, false, 8) && ok;
        // A key of -1 marks a free slot. Three slots start with keys 0, 1, -1, which leaves one to
        // render into.
        keys_[i] = i < count - 1 ? i : -1;
    }
    return ok;
}

// Moves the key to a free slot. With keys 0, 1, -1 and key 0, slot 2 is chosen and the keys become
// -1, 1, 0, so the previous image in slot 0 stays intact until a later render. The free slot must
// be found before the old one is released, or slot 0 would be picked again. With no free slot,
// slot 0 is returned and the keys stay as they are.
int RingFrameBuffer::chooseSlotToRender(int key)
{
    int freeSlot = -1;
    for (int i = 0; i < count_; ++i)
        if (keys_[i] == -1) {
            freeSlot = i;
            break;
        }
    if (freeSlot < 0)
        return 0;
    for (int i = 0; i < count_; ++i)
        if (keys_[i] == key)
            keys_[i] = -1;
    keys_[freeSlot] = key;
    return freeSlot;
}

FrameBuffer RingFrameBuffer::getFrameBufferToRender(int key)
{
    if (slots_.empty())
        return FrameBuffer();
    // Each call moves the key on, as does bindBuffer(key), so use one of the two once per rendered
    // frame. The returned copy shares the slot's GL objects.
    return slots_[chooseSlotToRender(key)];
}

void RingFrameBuffer::bindBuffer(int key)
{
    if (!slots_.empty())
        slots_[chooseSlotToRender(key)].bindBuffer(false);
}

// An unknown key falls back to slot 0, unlike the getData methods, which return or write nothing
// for it.
int RingFrameBuffer::slotOf(int key) const
{
    for (int i = 0; i < count_; ++i)
        if (keys_[i] == key)
            return i;
    return 0;
}

FrameBuffer RingFrameBuffer::getCurFrameBuffer(int key)
{
    return slots_.empty() ? FrameBuffer() : slots_[slotOf(key)];
}

Texture RingFrameBuffer::getTexture(int key)
{
    return slots_.empty() ? Texture() : slots_[slotOf(key)].texture();
}

void RingFrameBuffer::bindBufferTexture(int key)
{
    if (!slots_.empty())
        slots_[slotOf(key)].bindBufferTexture();
}

// Looks up a free slot without claiming it: no key changes, so repeated calls return the same slot
// until a render takes it.
FrameBuffer RingFrameBuffer::getAvailableFrameBuffer()
{
    if (slots_.empty())
        return FrameBuffer();
    for (int i = 0; i < count_; ++i)
        if (keys_[i] == -1)
            return slots_[i];
    return slots_[0];
}

void RingFrameBuffer::setData(const cv::Mat& mat, int index)
{
    if (mat.empty())
        return;
    if (index < 0 || index >= count_) {
        logE(kModule, "setData", __LINE__, "slot %d outside ring of %d", index, count_);
        return;
    }
    if (slots_[index].setData(mat))
        keys_[index] = index;
}

cv::Mat RingFrameBuffer::getData(int key, int width, int height, int x, int y)
{
    for (int i = 0; i < count_; ++i)
        if (keys_[i] == key)
            return slots_[i].getData(width, height, x, y, false);
    return cv::Mat();
}

cv::Mat RingFrameBuffer::getData(int key, PixelBufferObject& pbo, int width, int height, int x, int y)
{
    for (int i = 0; i < count_; ++i)
        if (keys_[i] == key)
            return slots_[i].getData(pbo, width, height, x, y);
    return cv::Mat();
}

void RingFrameBuffer::getData(int key, cv::Mat& out)
{
    // If no slot has the key, out keeps its earlier contents, and the caller is not told.
    for (int i = 0; i < count_; ++i)
        if (keys_[i] == key)
            (void)slots_[i].getData(out);
}

// The slots stay in the vector with their names cleared, and the keys are kept; init must run
// again before the ring can be drawn to.
void RingFrameBuffer::release()
{
    for (FrameBuffer& fb : slots_)
        fb.release(true);
}

} // namespace velmor
