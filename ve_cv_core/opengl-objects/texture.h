#pragma once
// velmor::Texture: a shared handle on one OpenGL texture object, plus the
// conversions between OpenCV matrix types and GL pixel formats that textures,
// framebuffers and read-backs share, and the texture-matrix helpers.
//
// Copies are cheap handles on the same GL texture; an atomic share count
// decides when the GL object is deleted. Every call that touches GL must run
// with a context of the owning share group current. The last copy may be let
// go on any thread: the name is deleted in the context it was made in, on the
// thread where that is current (see GlOwner).
#include <array>
#include <atomic>
#include <memory>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

namespace velmor {

// GL enumerations and names without pulling the GL headers into every includer.
using GLenumT = unsigned int;
using GLuintT = unsigned int;

class GlOwner;

class Texture {
public:
    enum class IOType { Default = 0, Surface = 1 };

    Texture();
    Texture(const Texture& other);
    Texture& operator=(const Texture& other);
    ~Texture();

    // Creates or re-specifies the texture. Returns false when GL reported an error.
    [[nodiscard]] bool init(GLenumT target, int width, int height, GLenumT internalFormat, GLenumT format, GLenumT type,
        GLenumT wrap, GLenumT filter, IOType ioType = IOType::Default);
    // Wraps a GL texture owned by someone else; it is never deleted by this object.
    void init(GLenumT target, int width, int height, GLuintT name);
    [[nodiscard]] bool initFromSource(int width, int height, int matType, IOType ioType = IOType::Default);
    // Creates the texture from the matrix's size and type and uploads it. An
    // empty matrix leaves the texture untouched and returns true.
    [[nodiscard]] bool initFromMat(const cv::Mat& mat);
    // Float matrices (CV_32FC1..4) stored as 16-bit floats.
    [[nodiscard]] bool initFromMatHalfFloat(const cv::Mat& mat);
    [[nodiscard]] bool initFromTexture(const Texture& other);
    // Uploads a matrix of the texture's size and channel layout. An empty
    // matrix does nothing; a matrix of another size or element size is refused.
    [[nodiscard]] bool setData(const cv::Mat& mat);

    // Binds the texture to its target. A mipmapped 2-D texture rebuilds its
    // mipmaps here when its base level changed since they were last built
    // (uploads, rendering into it, blits), so sampling always sees the current
    // image; binding an unchanged texture again costs no rebuild.
    void bind();
    // Records that level 0 was written outside this class (rendered into
    // through a framebuffer, blitted, uploaded from a pixel buffer): the next
    // bind rebuilds the mipmaps. Every copy of the texture shares the mark.
    void markWritten();
    // The mark shared by every copy (null for a wrapped foreign texture, whose
    // mipmaps are rebuilt at every bind); framebuffers that draw into a texture
    // by name keep it to record their writes.
    std::shared_ptr<std::atomic<bool>> writeMark() const { return mipmapsStale_; }
    // Reads level 0 back. width/height 0 mean the texture's size; a smaller
    // rectangle at (x, y) is cut out of the full read. An empty matrix on failure.
    cv::Mat getData(int width = 0, int height = 0, int x = 0, int y = 0);
    // Reads level 0 into `out`, (re)allocating it to the texture's size and read-back type.
    [[nodiscard]] bool getData(cv::Mat& out);
    void release(bool force = true);

    GLuintT name() const { return name_; }
    GLenumT internalFormat() const { return internalFormat_; }
    GLenumT format() const { return format_; }
    GLenumT type() const { return type_; }
    GLenumT target() const { return target_; }
    GLenumT wrap() const { return wrap_; }
    GLenumT filter() const { return filter_; }
    int width() const { return width_; }
    int height() const { return height_; }
    IOType ioType() const { return ioType_; }
    bool isValid() const { return name_ != 0; }
    // Number of live copies sharing the GL name; 0 when the texture holds no share.
    int shareCount() const;
    // The OpenCV type a read-back of this texture produces (always sized to
    // match the GL pixel transfer, unlike the plain table lookup).
    int readbackMatType() const;

    // Maps the quad's texture coordinates into this texture (row-major);
    // engines upload it as `textMatx`.
    cv::Matx44f textureMatrix = cv::Matx44f::eye();

private:
    bool isMipmapFilter() const;
    void generateName();

    GLuintT name_ = 0;
    GLenumT internalFormat_ = 0;
    GLenumT format_ = 0;
    GLenumT type_ = 0;
    GLenumT target_ = 0;
    GLenumT wrap_ = 0;
    GLenumT filter_ = 0;
    int width_ = 0;
    int height_ = 0;
    IOType ioType_ = IOType::Default;
    std::shared_ptr<std::atomic<int>> shareCount_;
    // True while level 0 holds content the mipmaps were not built from; shared
    // by every copy, made together with the share count.
    std::shared_ptr<std::atomic<bool>> mipmapsStale_;
    // The context the name was made in, where it is deleted; shared by every copy.
    std::shared_ptr<GlOwner> owner_;
    bool released_ = false;
};

// OpenCV type -> GL upload parameters; other types leave the outputs unchanged.
void getGLParamsFromMatType(int matType, GLenumT& internalFormat, GLenumT& format, GLenumT& type, bool halfFloat);
// GL read-back format/type -> OpenCV type; 0 (CV_8UC1) for combinations not in the table.
int getMatTypeFromGLParams(const GLenumT& format, const GLenumT& type);
// Bytes of one pixel of a GL transfer of this format and type; 0 when unknown.
int glPixelSize(GLenumT format, GLenumT type);
// The OpenCV type to read a GL transfer of this format and type into: the table
// above where its element size matches the transfer, otherwise the type built
// from the transfer's channels and component type (so a read never overruns).
int glReadbackMatType(GLenumT format, GLenumT type);

// 32-bit float -> 16-bit float bits: truncating, saturating at +-65504,
// infinities and NaN kept, gradual underflow below 2^-14.
unsigned short floatToHalf(float value);
float halfToFloat(unsigned short half);

// Row-major matrix mapping the unit square onto the rectangle (x, y, width, height).
cv::Matx44f getTextureMatrixFromRect(float x, float y, float width, float height);
// Row-major rotation of texture coordinates about (0.5, 0.5) by `angle` radians.
cv::Matx44f getTextureMatrixFromRotation(float angle);
void normalize(std::array<float, 3>& v);
// Right-handed look-at view matrix, stored column-major.
std::array<float, 16> lookAt(
    const std::array<float, 3>& eye, const std::array<float, 3>& center, const std::array<float, 3>& up);

} // namespace velmor
