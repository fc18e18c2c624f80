/*
 * Turns hex lens records into cameras and maps between 3D directions and pixels with them. Loading
 * a rig finds each marker in the text, cuts out one record by its length byte and has a camera
 * decode it, so the cameras stand in the order of their records. Projection rotates, divides by
 * depth, applies the radial polynomial and scales by the focal length; the reverse mapping undoes
 * these steps from the pixel side. Two flags per camera switch off the rotation or the polynomial,
 * and both directions must run with the same flags to match.
 */
#include "ve_cv_core/orvane/corvath_camera.h"

#include "base/velog.h"
#include "ve_cv_core/utils/hex.h"

#include <algorithm>
#include <cstring>

namespace velmor {

namespace {

constexpr const char* kModule = "corvath_camera";
constexpr const char* kMarkerHex = "56654c6d4f52235a656c4b6f"; // "VeLmOR#ZelKo"
constexpr size_t kMarkerChars = 24;
constexpr float kForward[4] = { 0.044411998f, -0.080110997f, 0.076291002f, 0.0f };
constexpr float kInverse[4] = { -0.042654999f, 0.072286002f, -0.064738996f, 0.0f };

// Little-endian 4-byte value at offset; false (value untouched) when the record ends first.
template <typename T> bool get32(const std::vector<uint8_t>& bytes, size_t offset, T& value)
{
    static_assert(sizeof(T) == 4, "32-bit fields only");
    if (offset + 4 > bytes.size()) {
        return false;
    }
    // Assembled byte by byte, so neither the host's byte order nor the alignment matters: 00 0f 00
    // 00 gives 0x0f00 = 3840. The copy below keeps the bits as they are, which is what lets float
    // fields pass through the same code.
    uint32_t raw = uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16
        | uint32_t(bytes[offset + 3]) << 24;
    std::memcpy(&value, &raw, 4);
    return true;
}

float radial(float r2, const float* k)
{
    return 1 + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2;
}

} // namespace

int hexCharToInt(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;
}

std::vector<uint8_t> hexString2Bytes(const std::string& text)
{
    return opencv::hexstring2bytes(text);
}

bool Camera::fromString(const std::string& text)
{
    const std::vector<uint8_t> b = hexString2Bytes(text);
    // The chain stops at the first field that does not fit; that field and those after it keep
    // their former values.
    bool complete
        = get32(b, 16, width) && get32(b, 20, height) && get32(b, 24, focal) && get32(b, 28, cx) && get32(b, 32, cy);
    K = cv::Matx33f(focal, 0, cx, 0, focal, cy, 0, 0, 1);
    std::copy(kForward, kForward + 4, D);
    std::copy(kInverse, kInverse + 4, invD);
    // A layout-3 record (version character '3' at byte 14) keeps its
    // inverse coefficients at 52 and moves the rotation to 68.
    const size_t rotation = (b.size() > 14 && b[14] == '3') ? 68 : 52;
    for (int i = 0; i < 9; ++i) {
        // The read stands left of && so that it still runs after an earlier failure. Nine rotation
        // values and three of T take 48 bytes, so a complete record has at least 100 bytes, or 116
        // in layout 3.
        complete = get32(b, rotation + 4 * i, R.val[i]) && complete;
    }
    for (int i = 0; i < 3; ++i) {
        complete = get32(b, rotation + 36 + 4 * i, T[i]) && complete;
    }
    if (!complete) {
        logW(kModule, __FUNCTION__, __LINE__, "lens record of %zu bytes is too short for its fields\n", b.size());
    }
    return complete;
}

void Camera::point2Pixel(float x, float y, float z, float& u, float& v) const
{
    float X, Y;
    if (noRotation) {
        // The small term keeps z = 0 from dividing by zero.
        X = x / (z + 1e-6f);
        Y = y / (z + 1e-6f);
    } else {
        const float w = R(2, 0) * x + R(2, 1) * y + R(2, 2) * z + 1e-6f;
        X = (R(0, 0) * x + R(0, 1) * y + R(0, 2) * z) / w;
        Y = (R(1, 0) * x + R(1, 1) * y + R(1, 2) * z) / w;
    }
    if (!noDistortion) {
        const float s = radial(X * X + Y * Y, D);
        X *= s;
        Y *= s;
    }
    u = focal * X + cx;
    v = focal * Y + cy;
}

void Camera::pixel2Point(float u, float v, float& x, float& y, float& z) const
{
    const float a = u - cx, b = v - cy;
    float p[3];
    if (noDistortion) {
        p[0] = a;
        p[1] = b;
        p[2] = focal;
    } else {
        const float an = a / focal, bn = b / focal;
        // The inverse polynomial only approximates the way back: radius 1 is distorted to about
        // 1.041 and returns as about 0.995.
        const float s = radial(an * an + bn * bn, invD);
        p[0] = an * s;
        p[1] = bn * s;
        p[2] = 1;
    }
    if (noRotation) {
        x = p[0];
        y = p[1];
        z = p[2];
        return;
    }
    // Multiplies by the transpose of R, which for a rotation is its inverse.
    x = R(0, 0) * p[0] + R(1, 0) * p[1] + R(2, 0) * p[2];
    y = R(0, 1) * p[0] + R(1, 1) * p[1] + R(2, 1) * p[2];
    z = R(0, 2) * p[0] + R(1, 2) * p[1] + R(2, 2) * p[2];
}

void Camera::distort_inter(float x, float y, float& xd, float& yd, const float (&k)[4]) const
{
    const float s = radial(x * x + y * y, k);
    xd = x * s;
    yd = y * s;
}

void Camera::distort(float x, float y, float& xd, float& yd) const
{
    distort_inter(x, y, xd, yd, D);
}
void Camera::undistort(float x, float y, float& xu, float& yu) const
{
    distort_inter(x, y, xu, yu, invD);
}

Rig& Rig::operator=(const Rig& other)
{
    if (this == &other) {
        return *this;
    }
    count = other.count;
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    // The result has exactly count cameras: surplus ones are dropped, missing ones are default
    // cameras. Without the self-check above, this line would wipe the source before the copy.
    cameras.assign(n, Camera());
    std::copy_n(other.cameras.begin(), std::min(n, other.cameras.size()), cameras.begin());
    return *this;
}

bool Rig::loadFromString(const std::string& rigString)
{
    count = 0;
    cameras.clear();
    size_t pos = rigString.find(kMarkerHex);
    while (pos != std::string::npos) {
        const std::vector<uint8_t> lengthByte = hexString2Bytes(rigString.substr(pos + kMarkerChars, 2));
        const size_t length = lengthByte.empty() ? 0 : lengthByte[0];
        // The length counts hex characters from the start of the marker, not bytes: c8 means 200
        // characters, or 100 bytes.
        const std::string record = rigString.substr(pos, length);
        logI(kModule, "loadFromString", __LINE__, "cam_str = %s\n", record.c_str());
        Camera camera;
        (void)camera.fromString(record);
        // An incomplete record is kept as a camera too, so the result of this method tells that
        // markers were found, not that their fields were whole.
        cameras.push_back(camera);
        // Always past the marker just handled, also for a length below the marker's.
        pos = rigString.find(kMarkerHex, pos + std::max(length, kMarkerChars));
    }
    count = static_cast<int32_t>(cameras.size());
    logI(kModule, "loadFromString", __LINE__, "number of cameras = %d\n", count);
    for (const Camera& c : cameras) {
        logI(kModule, "loadFromString", __LINE__, "focal = %.2f, cx = %.2f, cy = %.2f; w = %d, h = %d\n", c.focal, c.cx,
            c.cy, c.width, c.height);
    }
    return count > 0;
}

} // namespace velmor
