/*
 * Creates, shares and frees OpenGL textures and moves pixels between them and OpenCV matrices. A
 * lookup table turns a matrix type into GL parameters, init() allocates storage with them, and
 * setData() and getData() move level 0 after checking that its layout is known. Copies of a
 * Texture refer to one GL name and share two heap values: a holder count, which decides when the
 * name is deleted, and a mark saying that the mipmaps are out of date. Uploads set that mark and
 * bind() clears it by rebuilding the small levels. A wrapped foreign name has neither value, so it
 * is never deleted here. The remaining functions convert half floats and build texture and view
 * matrices.
 */
#include "ve_cv_core/opengl-objects/texture.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/glreleasequeue.h"

namespace velmor {

namespace {
constexpr const char* kModule = "Texture";

bool isMipmapFilterValue(GLenum filter)
{
    // GL_NEAREST_MIPMAP_LINEAR is deliberately treated as a plain filter.
    return filter == GL_NEAREST_MIPMAP_NEAREST || filter == GL_LINEAR_MIPMAP_NEAREST
        || filter == GL_LINEAR_MIPMAP_LINEAR;
}

// Components per pixel, with 0 for a format not listed. glPixelSize() multiplies by this, so an
// unlisted format ends up with a pixel size of 0, which setData() and getData() refuse.
int formatChannels(GLenum format)
{
    switch (format) {
    case GL_RED:
    case GL_RED_INTEGER:
    case GL_DEPTH_COMPONENT:
        return 1;
    case GL_RG:
    case GL_RG_INTEGER:
        return 2;
    case GL_RGB:
    case GL_BGR:
    case GL_RGB_INTEGER:
    case GL_BGR_INTEGER:
        return 3;
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA_INTEGER:
    case GL_BGRA_INTEGER:
        return 4;
    default:
        return 0;
    }
}

// OpenCV depth and byte size of one component of a GL type; -1 for packed or unknown types.
int typeDepth(GLenum type, int* bytes)
{
    switch (type) {
    case GL_UNSIGNED_BYTE:
        *bytes = 1;
        return CV_8U;
    case GL_BYTE:
        *bytes = 1;
        return CV_8S;
    case GL_UNSIGNED_SHORT:
        *bytes = 2;
        return CV_16U;
    case GL_SHORT:
        *bytes = 2;
        return CV_16S;
    case GL_HALF_FLOAT:
        *bytes = 2;
        return CV_16F;
    // Both signs share CV_32S because only the size matters for the transfer; an unsigned value
    // above 2147483647 reads back as negative through the matrix.
    case GL_UNSIGNED_INT:
    case GL_INT:
        *bytes = 4;
        return CV_32S;
    case GL_FLOAT:
        *bytes = 4;
        return CV_32F;
    default:
        *bytes = 0;
        return -1;
    }
}

// Upload parameters per OpenCV type. Float types take the 16-bit float
// internal format and GL_HALF_FLOAT when half floats are asked for.
struct MatFormat {
    // Lookup key: depth and channel count together, so CV_8UC1 and CV_8UC3 are separate rows.
    int matType;
    GLenum internalFormat;
    GLenum halfInternalFormat; // 0: not a float type
    // format and type describe the pixels in client memory, while internalFormat describes the
    // storage on the GL side.
    GLenum format;
    GLenum type;
};

// Signed 8- and 16-bit, double, and two- or four-channel 32-bit integer matrices have no row and
// are rejected by initFromSource(). A new row should also be readable through glReadbackMatType(),
// which works out the matrix type from format and type alone.
constexpr MatFormat kMatFormats[] = {
    { CV_8UC1, GL_R8, 0, GL_RED, GL_UNSIGNED_BYTE },
    { CV_16UC1, GL_R16, 0, GL_RED, GL_UNSIGNED_SHORT },
    { CV_32SC1, GL_R32I, 0, GL_RED_INTEGER, GL_INT },
    { CV_32FC1, GL_R32F, GL_R16F, GL_RED, GL_FLOAT },
    { CV_8UC2, GL_RG8, 0, GL_RG, GL_UNSIGNED_BYTE },
    { CV_16UC2, GL_RG16, 0, GL_RG, GL_UNSIGNED_SHORT },
    { CV_32FC2, GL_RG32F, GL_RG16F, GL_RG, GL_FLOAT },
    // Three-channel integer images keep RGB order; the others are BGR(A), so
    // OpenCV's channel order reaches the shaders as RGB.
    { CV_8UC3, GL_RGB, 0, GL_BGR, GL_UNSIGNED_BYTE },
    { CV_16UC3, GL_RGB16, 0, GL_BGR, GL_UNSIGNED_SHORT },
    { CV_32SC3, GL_RGB32I, 0, GL_RGB_INTEGER, GL_INT },
    { CV_32FC3, GL_RGB32F, GL_RGB16F, GL_BGR, GL_FLOAT },
    { CV_8UC4, GL_RGBA, 0, GL_BGRA, GL_UNSIGNED_BYTE },
    { CV_16UC4, GL_RGBA16, 0, GL_BGRA, GL_UNSIGNED_SHORT },
    { CV_32FC4, GL_RGBA32F, GL_RGBA16F, GL_BGRA, GL_FLOAT },
};
} // namespace

// Leaves the three outputs untouched when the type has no row. Callers therefore preset them to 0
// and can take an internalFormat of 0 as "unsupported".
void getGLParamsFromMatType(int matType, GLenumT& internalFormat, GLenumT& format, GLenumT& type, bool halfFloat)
{
    for (const MatFormat& entry : kMatFormats) {
        if (entry.matType != matType)
            continue;
        // Asking for half floats has no effect on integer types: CV_8UC1 still gives GL_R8 with
        // GL_UNSIGNED_BYTE, while CV_32FC1 changes from GL_R32F with GL_FLOAT to GL_R16F with
        // GL_HALF_FLOAT.
        const bool half = halfFloat && entry.halfInternalFormat != 0;
        internalFormat = half ? entry.halfInternalFormat : entry.internalFormat;
        format = entry.format;
        type = half ? GL_HALF_FLOAT : entry.type;
        return;
    }
}

// CV_8UC1 doubles as the answer for combinations not covered here, such as GL_RGB or
// GL_HALF_FLOAT, so the result alone does not tell a match from a fallback. glReadbackMatType()
// separates the two by comparing pixel sizes.
int getMatTypeFromGLParams(const GLenumT& format, const GLenumT& type)
{
    int column = -1; // 0 RED, 1 RG, 2 BGR, 3 four channels
    bool floatAllowed = false;
    switch (format) {
    case GL_RED:
        column = 0;
        floatAllowed = true;
        break;
    case GL_RED_INTEGER:
        column = 0;
        break;
    case GL_RG:
        column = 1;
        floatAllowed = true;
        break;
    case GL_RG_INTEGER:
        column = 1;
        break;
    case GL_BGR:
        column = 2;
        floatAllowed = true;
        break;
    case GL_BGR_INTEGER:
        column = 2;
        break;
    case GL_RGBA:
    case GL_BGRA:
        column = 3;
        floatAllowed = true;
        break;
    case GL_RGBA_INTEGER:
    case GL_BGRA_INTEGER:
        column = 3;
        break;
    default:
        return CV_8UC1;
    }
    switch (type) {
    case GL_UNSIGNED_BYTE:
        // column counts from 0 and OpenCV channels from 1: GL_BGR sets column 2, which makes
        // CV_8UC3.
        return CV_MAKETYPE(CV_8U, column + 1);
    case GL_UNSIGNED_SHORT:
        return CV_MAKETYPE(CV_16U, column + 1);
    case GL_INT:
        return CV_MAKETYPE(CV_32S, column + 1);
    case GL_FLOAT:
        // Integer formats cannot be paired with float data in GL, hence the flag set per format
        // above.
        return floatAllowed ? CV_MAKETYPE(CV_32F, column + 1) : CV_8UC1;
    default:
        return CV_8UC1;
    }
}

// Bytes of one client-side pixel, or 0 when the format or type is unknown. GL_BGR with GL_FLOAT
// gives 3 * 4 = 12.
int glPixelSize(GLenumT format, GLenumT type)
{
    // Packed types hold all components in one 32-bit word, so the channel count must not be
    // multiplied in.
    switch (type) {
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
        return 4;
    default:
        break;
    }
    int bytes = 0;
    if (typeDepth(type, &bytes) < 0)
        return 0;
    return formatChannels(format) * bytes;
}

// Rebuilds the IEEE bit fields by hand: sign, 5-bit exponent with bias 15, 10-bit mantissa. Extra
// mantissa bits are cut off, not rounded, so the result never grows in magnitude. 1.0f has
// exponent field 127 and mantissa 0, which becomes (127 - 112) << 10 = 0x3C00.
unsigned short floatToHalf(float value)
{
    uint32_t bits = 0;
    // Copying the bytes avoids the undefined behaviour of reading a float through an integer
    // pointer.
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    const uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFFu) // infinity stays infinity, NaN stays NaN
        return static_cast<unsigned short>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
    if (exponent > 142u) // 65536 and above: the largest finite half
        return static_cast<unsigned short>(sign | 0x7BFFu);
    // 112 is the difference of the two biases, 127 - 15. Fields 113 to 142 map to 1 to 30, the
    // range of normal halves; 0 and 31 are reserved for subnormals and for infinity or NaN.
    if (exponent > 112u)
        return static_cast<unsigned short>(sign | ((exponent - 112u) << 10) | (mantissa >> 13));
    // Below 2^-14: a subnormal half in units of 2^-24, truncated like the normal range.
    const uint32_t shift = 126u - exponent;
    // Values too small for one unit become a signed zero. The test must come before the shift: a
    // zero exponent would give a shift of 126, which is undefined for a 32-bit value.
    if (exponent == 0 || shift > 24u)
        return static_cast<unsigned short>(sign);
    // The implicit leading one has to be made explicit, since a subnormal half has none. For 2^-15
    // the exponent field is 112 and the shift 14, giving 0x800000 >> 14 = 0x200, that is 512 units
    // of 2^-24.
    return static_cast<unsigned short>(sign | ((0x800000u | mantissa) >> shift));
}

// Exact, since a float can hold any half value. A normal half is (1024 + mantissa) * 2^(exponent -
// 25), where 25 is the bias 15 plus the 10 mantissa bits: 0x3C00 gives 1024 * 2^-10 = 1.
float halfToFloat(unsigned short half)
{
    const uint32_t sign = (half & 0x8000u) ? 1u : 0u;
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    float v;
    if (exponent == 0)
        v = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? std::nanf("") : INFINITY;
    else
        v = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
    // The sign is applied last so that 0x8000 comes back as negative zero.
    return sign ? -v : v;
}

Texture::Texture() = default;

// Shares the GL texture; no pixels are copied. The new object counts as one more holder, unless
// the source merely wraps a foreign name and has no count.
Texture::Texture(const Texture& other)
    : textureMatrix(other.textureMatrix)
    , name_(other.name_)
    , internalFormat_(other.internalFormat_)
    , format_(other.format_)
    , type_(other.type_)
    , target_(other.target_)
    , wrap_(other.wrap_)
    , filter_(other.filter_)
    , width_(other.width_)
    , height_(other.height_)
    , ioType_(other.ioType_)
    , shareCount_(other.shareCount_)
    , mipmapsStale_(other.mipmapsStale_)
    , owner_(other.owner_)
    , released_(false)
{
    if (shareCount_)
        shareCount_->fetch_add(1);
}

Texture& Texture::operator=(const Texture& other)
{
    if (this == &other)
        return *this;
    // Our old texture is given up before the fields are overwritten, because release() needs the
    // old name, count and owner. If both objects already share one texture, the count held by the
    // other keeps it alive through this step.
    release(true);
    textureMatrix = other.textureMatrix;
    name_ = other.name_;
    internalFormat_ = other.internalFormat_;
    format_ = other.format_;
    type_ = other.type_;
    target_ = other.target_;
    wrap_ = other.wrap_;
    filter_ = other.filter_;
    width_ = other.width_;
    height_ = other.height_;
    ioType_ = other.ioType_;
    shareCount_ = other.shareCount_;
    mipmapsStale_ = other.mipmapsStale_;
    owner_ = other.owner_;
    released_ = false;
    if (shareCount_)
        shareCount_->fetch_add(1);
    return *this;
}

Texture::~Texture()
{
    // May run on any thread, since the deletion of the name is left to GlOwner.
    release(false);
}

// Number of Texture objects holding this name; 0 for a wrapped name and for an object that holds
// nothing.
int Texture::shareCount() const
{
    return shareCount_ ? shareCount_->load() : 0;
}

bool Texture::isMipmapFilter() const
{
    return isMipmapFilterValue(filter_);
}

// Needs a current GL context. The owner is recorded together with the name because release() later
// passes both on, so that the deletion reaches the right context.
void Texture::generateName()
{
    GLuint n = 0;
    glGenTextures(1, &n);
    name_ = n;
    owner_ = GlOwner::current();
}

// Makes this object hold a texture with the given layout, in three steps: get a count and a name,
// return early if the layout is unchanged, otherwise specify parameters and storage anew. New
// storage has undefined contents until something is uploaded or rendered. False means that the
// size was invalid or GL reported an error.
bool Texture::init(GLenumT target, int width, int height, GLenumT internalFormat, GLenumT format, GLenumT type,
    GLenumT wrap, GLenumT filter, IOType ioType)
{
    if (!shareCount_) {
        // A name held without a count was wrapped: it belongs to someone else,
        // who must not see it re-specified, nor deleted at our last release.
        if (name_ != 0) {
            name_ = 0;
            internalFormat_ = format_ = type_ = 0; // force a full re-allocation of the storage below
        }
        shareCount_ = std::make_shared<std::atomic<int>>(1);
        mipmapsStale_ = std::make_shared<std::atomic<bool>>(true);
        released_ = false;
    } else if (shareCount_->load() <= 0) {
        shareCount_->store(1);
        released_ = false;
    }
    if (!mipmapsStale_)
        mipmapsStale_ = std::make_shared<std::atomic<bool>>(true);
    if (name_ == 0)
        generateName();

    // Integer textures are incomplete (they sample as zero) with any filter but nearest.
    if (format == GL_RED_INTEGER || format == GL_RG_INTEGER || format == GL_RGB_INTEGER || format == GL_RGBA_INTEGER
        || format == GL_BGR_INTEGER || format == GL_BGRA_INTEGER) {
        if (filter != GL_NEAREST)
            logW(kModule, "init", __LINE__, "[WARNING]Force minmagfilter_type = GL_NEAREST");
        // Changed before the comparison below, so repeated calls asking for GL_LINEAR on an
        // integer texture still match the stored GL_NEAREST and do not reallocate.
        filter = GL_NEAREST;
    } else if (ioType_ != ioType && (ioType_ == IOType::Surface || ioType == IOType::Surface)) {
        // Surface-backed and self-allocated storage never share a GL object.
        release(true);
        shareCount_ = std::make_shared<std::atomic<int>>(1);
        mipmapsStale_ = std::make_shared<std::atomic<bool>>(true);
        released_ = false;
        generateName();
        internalFormat_ = format_ = type_ = 0; // force a full re-allocation of the storage below
    }

    // Makes repeated calls with the same layout cheap: the storage, its pixels and the mipmap mark
    // all stay as they are.
    if (format == format_ && type == type_ && internalFormat == internalFormat_ && width == width_ && height == height_
        && ioType == ioType_ && filter == filter_ && wrap == wrap_)
        return true;

    VE_GL_CHECK(kModule, "init");
    bool failed = false;
    if (width <= 0 || height <= 0) {
        logE(kModule, "init", __LINE__, "invalid texture size %dx%d", width, height);
        failed = true;
    }
    glBindTexture(target, name_);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    // Magnification has no mipmap modes: use the filter's own base filter there.
    const GLenum magFilter
        = (filter == GL_NEAREST || filter == GL_NEAREST_MIPMAP_NEAREST || filter == GL_NEAREST_MIPMAP_LINEAR)
        ? GL_NEAREST
        : (filter == GL_LINEAR_MIPMAP_NEAREST || filter == GL_LINEAR_MIPMAP_LINEAR) ? GL_LINEAR
                                                                                    : filter;
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
    glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap));
    glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap));
    // Surface-backed textures get no storage here; only their parameters are set.
    if (ioType != IOType::Surface && !failed)
        glTexImage2D(target, 0, static_cast<GLint>(internalFormat), width, height, 0, format, type, nullptr);
    // The small levels of a mipmapped texture are built at its first bind
    // (the storage is new: marked written), not here: the base level is
    // written before anything samples it, and a build now would only be
    // made again then.
    if (target == GL_TEXTURE_2D && isMipmapFilterValue(filter) && !failed) {
        // Limits the chain to levels 0 to 4, so a 1024 pixel wide texture goes down to 64 pixels
        // and no further.
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 4);
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    }
    if (mipmapsStale_)
        mipmapsStale_->store(true);
    // The check stands first in the expression so that it runs even when the size was already
    // found invalid.
    failed = VE_GL_CHECK(kModule, "init") || failed;

    target_ = target;
    width_ = width;
    height_ = height;
    internalFormat_ = internalFormat;
    format_ = format;
    type_ = type;
    wrap_ = wrap;
    filter_ = filter;
    ioType_ = ioType;
    if (failed) // let the next init with the same parameters try again
        internalFormat_ = 0;
    return !failed;
}

// Wraps a texture that someone else owns. Without a count, release() only forgets the name, and a
// later allocating init() takes a fresh name instead of touching this one.
void Texture::init(GLenumT target, int width, int height, GLuintT name)
{
    if (shareCount_)
        release(true); // give up our own texture before wrapping a foreign one
    shareCount_.reset();
    mipmapsStale_.reset();
    name_ = name;
    target_ = target;
    width_ = width;
    height_ = height;
}

// Allocates storage matching a matrix type, without uploading. GL_LINEAR is only a request: for
// CV_32SC1 and CV_32SC3 init() replaces it with GL_NEAREST.
bool Texture::initFromSource(int width, int height, int matType, IOType ioType)
{
    GLenumT internalFormat = 0, format = 0, type = 0;
    getGLParamsFromMatType(matType, internalFormat, format, type, false);
    if (internalFormat == 0) {
        logE(kModule, "initFromSource", __LINE__, "unsupported matrix type %d", matType);
        return false;
    }
    const bool ok
        = init(GL_TEXTURE_2D, width, height, internalFormat, format, type, GL_CLAMP_TO_EDGE, GL_LINEAR, ioType);
    return !VE_GL_CHECK(kModule, "initFromSource") && ok;
}

bool Texture::initFromMat(const cv::Mat& mat)
{
    // An empty matrix counts as success and leaves the current texture and its contents alone.
    if (mat.empty())
        return true;
    if (!initFromSource(mat.cols, mat.rows, mat.type(), IOType::Default))
        return false;
    return setData(mat);
}

// Stores a float matrix at half the memory. The conversion is done here on the CPU, so the data
// sent to GL is already 16 bits per component.
bool Texture::initFromMatHalfFloat(const cv::Mat& mat)
{
    if (mat.empty())
        return true;
    if (mat.depth() != CV_32F || mat.channels() > 4) {
        logE(kModule, "initFromMatHalfFloat", __LINE__, "needs a float matrix of 1 to 4 channels, got type %d",
            mat.type());
        return false;
    }
    // CV_16U serves only as a carrier for the half bit patterns; GL_HALF_FLOAT tells GL how to
    // read them.
    cv::Mat halves(mat.rows, mat.cols, CV_MAKETYPE(CV_16U, mat.channels()));
    const int perRow = mat.cols * mat.channels();
    for (int r = 0; r < mat.rows; ++r) {
        const float* src = mat.ptr<float>(r);
        unsigned short* dst = halves.ptr<unsigned short>(r);
        for (int i = 0; i < perRow; ++i)
            dst[i] = floatToHalf(src[i]);
    }
    GLenumT internalFormat = 0, format = 0, type = 0;
    getGLParamsFromMatType(mat.type(), internalFormat, format, type, true);
    if (!init(GL_TEXTURE_2D, mat.cols, mat.rows, internalFormat, format, type, GL_CLAMP_TO_EDGE, GL_LINEAR,
            IOType::Default))
        return false;
    glBindTexture(target_, name_); // the upload replaces level 0: no mipmaps to build first
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(halves.step[0] / halves.elemSize()));
    glTexSubImage2D(target_, 0, 0, 0, width_, height_, format_, type_, halves.data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    markWritten();
    return !VE_GL_CHECK(kModule, "initFromMatHalfFloat");
}

// Takes over the layout of the other texture but not its pixels, and does not share its name.
bool Texture::initFromTexture(const Texture& other)
{
    return init(other.target_, other.width_, other.height_, other.internalFormat_, other.format_, other.type_,
        other.wrap_, other.filter_, other.ioType_);
}

bool Texture::setData(const cv::Mat& mat)
{
    if (mat.empty())
        return true;
    if (name_ == 0) {
        logE(kModule, "setData", __LINE__, "texture has no storage");
        return false;
    }
    // Only the size and the bytes per pixel are compared, not the depth or channel order. A
    // CV_16UC4 matrix of half bit patterns therefore fits a GL_RGBA half-float texture, both being
    // 8 bytes.
    const int pixelSize = glPixelSize(format_, type_);
    if (mat.cols != width_ || mat.rows != height_ || static_cast<int>(mat.elemSize()) != pixelSize) {
        // GL would read width x height pixels of its own size from the matrix.
        logE(kModule, "setData", __LINE__,
            "matrix %dx%d of %d-byte pixels does not fit texture %dx%d of %d-byte pixels", mat.cols, mat.rows,
            static_cast<int>(mat.elemSize()), width_, height_, pixelSize);
        return false;
    }
    VE_GL_CHECK(kModule, "setData");
    glBindTexture(target_, name_); // the upload replaces level 0: no mipmaps to build first
    VE_GL_CHECK(kModule, "setData");
    // GL assumes rows padded to 4 bytes by default, which would skew for instance a CV_8UC3 image
    // 5 pixels wide with 15-byte rows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Lets a region of a larger matrix be uploaded without a copy. A 100-column view into a
    // 640-column CV_8UC3 image has a step of 1920 bytes, so the row length is 1920 / 3 = 640
    // pixels.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(mat.step[0] / mat.elemSize()));
    glTexSubImage2D(target_, 0, 0, 0, width_, height_, format_, type_, mat.data);
    // Row length is state of the context, not of this texture; left set, it would affect later
    // uploads by other code.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    markWritten();
    return !VE_GL_CHECK(kModule, "setData");
}

// Binding for sampling. Code that writes or reads level 0 calls glBindTexture directly instead, to
// avoid a needless mipmap build.
void Texture::bind()
{
    if (name_ == 0)
        return;
    glBindTexture(target_, name_);
    if (target_ != GL_TEXTURE_2D || !isMipmapFilter())
        return;
    // A wrapped texture has no mark: its owner's writes are unknown here.
    if (mipmapsStale_ && !mipmapsStale_->exchange(false))
        return;
    glGenerateMipmap(target_);
}

void Texture::markWritten()
{
    if (mipmapsStale_)
        mipmapsStale_->store(true);
}

// Matrix type whose elements are exactly as large as the pixels GL will write. GL_RGB_INTEGER with
// GL_INT falls back to the 1-byte CV_8UC1 in the table, but the pixel size is 12, so the type is
// rebuilt as CV_32SC3.
int glReadbackMatType(GLenumT format, GLenumT type)
{
    const int table = getMatTypeFromGLParams(format, type);
    const int pixelSize = glPixelSize(format, type);
    if (pixelSize == 0 || static_cast<int>(CV_ELEM_SIZE(table)) == pixelSize)
        return table;
    int bytes = 0;
    const int depth = typeDepth(type, &bytes);
    if (depth < 0) // packed 32-bit pixels
        return CV_32SC1;
    return CV_MAKETYPE(depth, formatChannels(format));
}

int Texture::readbackMatType() const
{
    return glReadbackMatType(format_, type_);
}

bool Texture::getData(cv::Mat& out)
{
    if (name_ == 0 || width_ <= 0 || height_ <= 0 || glPixelSize(format_, type_) == 0) {
        logE(kModule, "getData", __LINE__, "texture %u has no readable storage", name_);
        return false;
    }
    out.create(height_, width_, readbackMatType()); // keeps a matching buffer, replaces any other
    // GL writes tightly packed rows. A matching view into a larger matrix has gaps between rows,
    // so it is replaced by a new matrix and the caller's larger matrix is not written to.
    if (!out.isContinuous()) {
        out = cv::Mat(height_, width_, readbackMatType());
    }
    VE_GL_CHECK(kModule, "getData");
    glBindTexture(target_, name_); // reads level 0 only
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glGetTexImage(target_, 0, format_, type_, out.data);
    return !VE_GL_CHECK(kModule, "getData");
}

// Reads the whole texture and then cuts out the rectangle, so a small one costs as much as a full
// read. A width or height of 0 stands for the full dimension, not for the rest after x or y: on a
// 640-wide texture, x = 10 with width 0 is rejected as 650 > 640. Failure gives an empty matrix.
cv::Mat Texture::getData(int width, int height, int x, int y)
{
    cv::Mat full;
    if (!getData(full))
        return cv::Mat();
    if (width == 0)
        width = width_;
    if (height == 0)
        height = height_;
    if (width == width_ && height == height_ && x == 0 && y == 0)
        return full;
    if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > width_ || y + height > height_) {
        logE(kModule, "getData", __LINE__, "rectangle %d,%d %dx%d lies outside texture %dx%d", x, y, width, height,
            width_, height_);
        return cv::Mat();
    }
    // Cloned so that the result has continuous rows and does not keep the full image in memory.
    return full(cv::Rect(x, y, width, height)).clone();
}

void Texture::release(bool force)
{
    if (!shareCount_) {
        name_ = 0;
        target_ = 0;
        width_ = 0;
        height_ = 0;
        return;
    }
    if (released_)
        return;
    if (force)
        released_ = true;
    // The atomic decrement returns the previous count, so exactly one holder sees 0 remaining even
    // when copies are released on several threads.
    const int remaining = shareCount_->fetch_sub(1) - 1;
    if (remaining <= 0 && name_ != 0) {
        // On the thread of its context, which may not be this one.
        GlOwner::release(owner_, GlOwner::Kind::Texture, name_);
    }
    // The format fields keep their values, but the zeroed size makes the next init() with a real
    // size differ from them and allocate storage again.
    name_ = 0;
    width_ = 0;
    height_ = 0;
    shareCount_.reset();
    mipmapsStale_.reset();
    owner_.reset();
}

// Maps the unit square onto a rectangle: (u, v) goes to (x + u * width, y + v * height). With x =
// 0.25 and width = 0.5, u from 0 to 1 covers 0.25 to 0.75. Written row by row for column vectors,
// with the offset in the last column.
cv::Matx44f getTextureMatrixFromRect(float x, float y, float width, float height)
{
    return cv::Matx44f(width, 0, 0, x, 0, height, 0, y, 0, 0, 1, 0, 0, 0, 0, 1);
}

// Rotates texture coordinates by a radians about the centre (0.5, 0.5), which the offsets keep in
// place. For a quarter turn, c = 0 and s = 1, so (u, v) becomes (v, 1 - u).
cv::Matx44f getTextureMatrixFromRotation(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return cv::Matx44f(
        c, s, 0, 0.5f - 0.5f * c - 0.5f * s, -s, c, 0, 0.5f + 0.5f * s - 0.5f * c, 0, 0, 1, 0, 0, 0, 0, 1);
}

void normalize(std::array<float, 3>& v)
{
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector stays zero instead of turning into NaN.
    if (len > 0.f)
        for (float& c : v)
            c /= len;
}

// View matrix for a camera at eye looking along its negative z axis towards center. eye and center
// must differ and up must not be parallel to the view direction; otherwise the cross product s is
// zero and the matrix cannot be inverted.
std::array<float, 16> lookAt(
    const std::array<float, 3>& eye, const std::array<float, 3>& center, const std::array<float, 3>& up)
{
    std::array<float, 3> f { center[0] - eye[0], center[1] - eye[1], center[2] - eye[2] };
    normalize(f);
    std::array<float, 3> s { f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0] };
    normalize(s);
    // Needs no normalizing, as s and f are perpendicular unit vectors.
    const std::array<float, 3> u { s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0] };
    auto dot = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    // Row-major rows: s | -s.eye ; u | -u.eye ; -f | f.eye ; 0 0 0 1 — stored by columns.
    const float rows[4][4] = { { s[0], s[1], s[2], -dot(s, eye) }, { u[0], u[1], u[2], -dot(u, eye) },
        { -f[0], -f[1], -f[2], dot(f, eye) }, { 0, 0, 0, 1 } };
    // Element r, c of the rows goes to index c * 4 + r, the order GL expects without transposing.
    // With eye (0, 0, 5), center at the origin and up (0, 1, 0), the translation -5 lands in
    // m[14].
    std::array<float, 16> m {};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[c * 4 + r] = rows[r][c];
    return m;
}

} // namespace velmor
