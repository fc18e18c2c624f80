/*
 * Stores a camera as a fixed-layout little-endian record in hex text and reads it back, and keeps
 * derived members in step. toString writes layout version 13; fromString also accepts the shorter
 * versions 11 and 12. It decodes into locals and assigns members after the last check, so a
 * refused record leaves the camera as it was. The intrinsics exist twice, as K and as fx, fy, cx
 * and cy, and set_KD and set_Intrinsics update both; set_RT recomputes C from R and T.
 */
#include "ve_cv_core/camera/camera.h"

#include "base/velog.h"
#include "ve_cv_core/utils/hex.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace velmor {
namespace opencv {

// toString writes the bytes of kMarker and fromString compares the text with this one, letter case
// included, so the two constants must change together.
const char* const Camera::kMarkerHex = "56654c6d4f52235a656c4b6f";

namespace {

constexpr char kMarker[] = "VeLmOR#ZelKo";
constexpr const char* kModule = "velmor::opencv::Camera";
constexpr size_t kMarkerLen = 12;

// Little-endian writer and bounds-checked reader over a byte buffer.
class RecordWriter {
public:
    explicit RecordWriter(std::vector<uint8_t>& buf)
        : buf_(buf)
    {
    }
    void put32(size_t off, uint32_t v)
    {
        // Shifting makes the byte order independent of the machine: 0x01020304 is stored as 04 03
        // 02 01.
        for (int i = 0; i < 4; ++i)
            buf_[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void putI32(size_t off, int32_t v) { put32(off, static_cast<uint32_t>(v)); }
    void putF32(size_t off, double v)
    {
        // Narrowing costs digits: 0.1 comes back as about 0.1000000015, so a camera read from its
        // own record may not equal the original.
        const float f = static_cast<float>(v);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put32(off, u);
    }

private:
    std::vector<uint8_t>& buf_;
};

// Reads off to off + 3 without a check; fromString makes sure of the length first. The casts come
// before the shifts because a byte of 128 or more, shifted by 24 as a signed int, would reach the
// sign bit.
uint32_t get32(const std::vector<uint8_t>& b, size_t off)
{
    return static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8)
        | (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

int32_t getI32(const std::vector<uint8_t>& b, size_t off)
{
    return static_cast<int32_t>(get32(b, off));
}

double getF32(const std::vector<uint8_t>& b, size_t off)
{
    const uint32_t u = get32(b, off);
    float f;
    std::memcpy(&f, &u, 4);
    return static_cast<double>(f);
}

// Converting a double that int32_t cannot hold is undefined, so NaN and infinities become 0 and
// large values are clamped. The fraction is cut off: 190.7 gives 190.
int32_t truncToInt(double v)
{
    if (!std::isfinite(v))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The centre X solves R · X + T = 0. The transpose stands in for the inverse, so R must be
// orthonormal. With R the identity and T = (1, 0, 0) the centre is (-1, 0, 0).
cv::Vec3d centreOf(const cv::Matx33d& R, const cv::Vec3d& T)
{
    return -(R.t() * T);
}

} // namespace

Camera::Camera() = default;

Camera& Camera::operator=(const Camera& other)
{
    if (this == &other)
        return *this;
    lens_type = other.lens_type;
    distortion_type = other.distortion_type;
    set_KD(other.K, other.D, other.Dinv);
    set_RT(other.R, other.T);
    // The fields win over the matrix: set_KD has just taken them from other.K, these lines replace
    // them and write them back, so K and these four fields agree in the copy even if they differ
    // in other.
    fx = other.fx;
    fy = other.fy;
    cx = other.cx;
    cy = other.cy;
    K(0, 0) = fx;
    K(0, 1) = skew;
    K(0, 2) = cx;
    K(1, 1) = fy;
    K(1, 2) = cy;
    width = other.width;
    height = other.height;
    fov = other.fov;
    lens_flip = other.lens_flip;
    return *this;
}

void Camera::set_KD(const cv::Matx33d& k, const cv::Vec4d& d, const cv::Vec4d& dinv)
{
    K = k;
    D = d;
    Dinv = dinv;
    fx = K(0, 0);
    fy = K(1, 1);
    cx = K(0, 2);
    cy = K(1, 2);
    skew = K(0, 1);
}

void Camera::set_Intrinsics(double fx_, double fy_, double cx_, double cy_)
{
    fx = fx_;
    fy = fy_;
    cx = cx_;
    cy = cy_;
    K(0, 0) = fx;
    K(1, 1) = fy;
    K(0, 2) = cx;
    K(1, 2) = cy;
    K(0, 1) = skew;
}

void Camera::set_RT(const cv::Matx33d& r, const cv::Vec3d& t)
{
    R = r;
    T = t;
    C = centreOf(R, T);
}

std::string Camera::toString(int8_t index, bool with_index) const
{
    std::vector<uint8_t> rec(kRecordBytes, 0);
    RecordWriter w(rec);
    std::memcpy(rec.data(), kMarker, kMarkerLen);
    rec[12] = 0xFF;
    // The two version digits, as characters. fromString picks the field offsets from them, so a
    // changed layout needs a new pair.
    rec[13] = '1';
    rec[14] = '3';
    rec[15] = static_cast<uint8_t>(index);
    w.putI32(16, width);
    w.putI32(20, height);
    // One focal length is stored, from K(0, 0); fromString uses it for both axes.
    w.putF32(24, K(0, 0));
    w.putF32(28, K(0, 2));
    w.putF32(32, K(1, 2));
    for (int i = 0; i < 4; ++i) {
        w.putF32(36 + 4 * i, D[i]);
        w.putF32(52 + 4 * i, Dinv[i]);
    }
    for (int i = 0; i < 9; ++i)
        w.putF32(68 + 4 * i, R.val[i]);
    for (int i = 0; i < 3; ++i)
        w.putF32(104 + 4 * i, T[i]);
    w.putI32(116, truncToInt(fov));
    w.putI32(120, lens_flip);
    w.putI32(124, distortion_type);
    w.putI32(128, -1);

    logD(kModule, __FUNCTION__, __LINE__, "cam %d, version %c%c, %d bytes", index, rec[13], rec[14], kRecordBytes);
    const std::string hex = bytes2hexstring(reinterpret_cast<const char*>(rec.data()), kRecordBytes);
    if (!with_index)
        return hex;
    unsigned check = 0;
    // The check runs over the hex characters, not the bytes they stand for, and leaves out the
    // index. For the characters "1a" it would be 0x31 ^ 0x61 = 0x50.
    for (char c : hex)
        check ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "%02x", check & 0xFFu);
    // Camera 0 is written as 1 and camera 9 as 10, so the length of the prefix varies and
    // fromString has to work it out.
    return std::to_string(static_cast<int>(index) + 1) + hex + tail;
}

bool Camera::fromString(std::string text, bool with_index)
{
    if (with_index) {
        // The index is one decimal digit for cameras 0 to 8; two digits for
        // larger rigs. The marker's text starts with a digit itself, so find
        // it rather than skipping every leading digit.
        const size_t markerLen = std::strlen(kMarkerHex);
        auto markerAt = [&](size_t pos) {
            return text.size() >= pos + markerLen && text.compare(pos, markerLen, kMarkerHex) == 0;
        };
        // One digit is preferred. With "10" in front, the marker is not at 1 but at 2, so two are
        // dropped; if it is at neither, one is dropped and the marker test below refuses the text.
        const size_t skip = !markerAt(1) && markerAt(2) ? 2 : 1;
        if (text.size() < skip) {
            logW(kModule, __FUNCTION__, __LINE__, "empty camera record");
            return false;
        }
        text.erase(0, skip);
    }
    // Lines read from files may end in a carriage return.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();

    if (text.size() < 2 * 16) {
        logW(kModule, __FUNCTION__, __LINE__, "camera record too short: %zu characters", text.size());
        return false;
    }
    if (text.compare(0, std::strlen(kMarkerHex), kMarkerHex) != 0) {
        logW(kModule, __FUNCTION__, __LINE__, "camera record does not start with its marker");
        return false;
    }

    const std::vector<uint8_t> head = hexstring2bytes(text.substr(0, 2 * 16));
    if (head[13] != '1') {
        logW(kModule, __FUNCTION__, __LINE__, "unknown camera record version %02x%02x", head[13], head[14]);
        return false;
    }
    int version = 0;
    size_t need = 0;
    switch (head[14]) {
    case '1':
        version = 11;
        need = kRecordBytesV11;
        break;
    case '2':
        version = 12;
        need = kRecordBytesV12;
        break;
    case '3':
        version = 13;
        need = kRecordBytesV13;
        break;
    default:
        logW(kModule, __FUNCTION__, __LINE__, "unknown camera record version %02x%02x", head[13], head[14]);
        return false;
    }
    if (text.size() < 2 * need) {
        logW(kModule, __FUNCTION__, __LINE__, "camera record version %d has %zu of %zu bytes", version, text.size() / 2,
            need);
        return false;
    }
    for (size_t i = 0; i < 2 * need; ++i) {
        if (!isHexDigit(text[i])) {
            logW(kModule, __FUNCTION__, __LINE__, "camera record has a non-hex character at %zu", i);
            return false;
        }
    }
    if (with_index && version == 13 && text.size() == 2 * static_cast<size_t>(kRecordBytes) + 2) {
        // A rig-file line: the record and its check byte.
        unsigned check = 0;
        for (size_t i = 0; i < 2 * static_cast<size_t>(kRecordBytes); ++i)
            check ^= static_cast<unsigned char>(text[i]);
        const std::vector<uint8_t> tail = hexstring2bytes(text.substr(2 * kRecordBytes, 2));
        if (!isHexDigit(text[2 * kRecordBytes]) || !isHexDigit(text[2 * kRecordBytes + 1])
            || tail[0] != (check & 0xFFu)) {
            logW(kModule, __FUNCTION__, __LINE__, "camera record check byte does not match");
            return false;
        }
    }
    const std::vector<uint8_t> b = hexstring2bytes(text.substr(0, 2 * need));

    const int32_t w = getI32(b, 16), h = getI32(b, 20);
    const double f = getF32(b, 24), pcx = getF32(b, 28), pcy = getF32(b, 32);
    // Versions 11 and 12 carry no inverse coefficients, so the camera's present ones are kept. The
    // flip and distortion type below are treated the same way where a version lacks them.
    cv::Vec4d d, dinv = Dinv;
    for (int i = 0; i < 4; ++i)
        d[i] = getF32(b, 36 + 4 * i);
    // Without the 16 bytes of inverse coefficients the later fields sit 16 bytes earlier: T is at
    // 104 in version 13 and at 88 before it, fov at 116 and at 100.
    const size_t rOff = version == 13 ? 68 : 52;
    if (version == 13)
        for (int i = 0; i < 4; ++i)
            dinv[i] = getF32(b, 52 + 4 * i);
    cv::Matx33d r;
    for (int i = 0; i < 9; ++i)
        r.val[i] = getF32(b, rOff + 4 * i);
    cv::Vec3d t;
    for (int i = 0; i < 3; ++i)
        t[i] = getF32(b, rOff + 36 + 4 * i);
    const int32_t fovDeg = getI32(b, rOff + 48);
    int32_t flip = lens_flip, dist = distortion_type;
    if (version >= 12)
        flip = getI32(b, rOff + 52);
    if (version == 13)
        dist = getI32(b, rOff + 56);

    // Values no camera can have mark a damaged record.
    if (w < 0 || h < 0 || flip < NO_FLIP || flip > BOTH_XY || dist < THETA_DISTORTION || dist > NO_DISTORTION) {
        logW(kModule, __FUNCTION__, __LINE__,
            "camera record holds impossible values (size %d x %d, flip %d, distortion %d)", w, h, flip, dist);
        return false;
    }
    // Four arbitrary bytes can decode to NaN or infinity, as 0x7F800000 does, and set_RT would
    // carry such a value on into C.
    bool finite = std::isfinite(f) && std::isfinite(pcx) && std::isfinite(pcy);
    for (int i = 0; i < 4; ++i)
        finite = finite && std::isfinite(d[i]) && std::isfinite(dinv[i]);
    for (int i = 0; i < 9; ++i)
        finite = finite && std::isfinite(r.val[i]);
    for (int i = 0; i < 3; ++i)
        finite = finite && std::isfinite(t[i]);
    if (!finite) {
        logW(kModule, __FUNCTION__, __LINE__, "camera record holds a number that is not finite");
        return false;
    }

    width = w;
    height = h;
    K = cv::Matx33d::zeros();
    K(0, 0) = K(1, 1) = fx = fy = f;
    K(0, 2) = cx = pcx;
    K(1, 2) = cy = pcy;
    K(2, 2) = 1.0;
    D = d;
    Dinv = dinv;
    set_RT(r, t);
    fov = fovDeg;
    lens_flip = static_cast<LensFlip>(flip);
    distortion_type = static_cast<DistortionType>(dist);
    return true;
}

std::string Camera::lens_flip_str() const
{
    switch (lens_flip) {
    case AROUND_X:
        return "x";
    case AROUND_Y:
        return "y";
    case BOTH_XY:
        return "both";
    default:
        return "no";
    }
}

// Text that is not listed, such as "Both" or "yx", means no flip and raises no error. The words
// lens_flip_str returns are accepted, so its output can be read back.
void Camera::set_lens_flip(const std::string& text)
{
    if (text == "x" || text == "X")
        lens_flip = AROUND_X;
    else if (text == "y" || text == "Y")
        lens_flip = AROUND_Y;
    else if (text == "xy" || text == "XY" || text == "b" || text == "B" || text == "both" || text == "BOTH")
        lens_flip = BOTH_XY;
    else
        lens_flip = NO_FLIP;
}

std::string Camera::distortion_type_str() const
{
    switch (distortion_type) {
    case RADIAL_DISTORTION:
        return "radial";
    case NO_DISTORTION:
        return "no";
    default:
        return "theta";
    }
}

void Camera::set_distortion_type(const std::string& text)
{
    if (text == "radial")
        distortion_type = RADIAL_DISTORTION;
    else if (text == "no")
        distortion_type = NO_DISTORTION;
    else
        distortion_type = THETA_DISTORTION;
}

// Compares exactly, without a tolerance. NaN differs from itself, so a camera holding one in these
// members is unequal even to itself.
bool Camera::operator==(const Camera& o) const
{
    auto eqM = [](const double* a, const double* b, int n) {
        for (int i = 0; i < n; ++i)
            if (!(a[i] == b[i]))
                return false;
        return true;
    };
    return eqM(K.val, o.K.val, 9) && eqM(D.val, o.D.val, 4) && eqM(Dinv.val, o.Dinv.val, 4) && eqM(R.val, o.R.val, 9)
        && eqM(T.val, o.T.val, 3) && fx == o.fx && fy == o.fy && cx == o.cx && cy == o.cy && lens_type == o.lens_type
        && distortion_type == o.distortion_type && width == o.width && height == o.height && fov == o.fov
        && lens_flip == o.lens_flip;
}

// Missing list entries get defaults and the camera is still filled in; true is returned when
// rotation has 9 entries and translation 3. A false result therefore does not mean that the
// members are unchanged.
bool Camera::makeCamera(int w, int h, float focal, const std::vector<float>& principal, LensType lensType,
    LensFlip lensFlip, DistortionType distortionType, const std::vector<float>& distortion,
    const std::vector<float>& inverseDistortion, const std::vector<float>& rotation,
    const std::vector<float>& translation, float /*alpha*/, float skew_, float fov_)
{
    if (w <= 0 || h <= 0)
        return false;
    width = w;
    height = h;
    // Written this way, NaN is refused too.
    if (!(focal > 0))
        return false;
    fx = fy = focal;
    skew = skew_;
    fov = fov_;
    if (principal.empty()) {
        // Integer division gives a whole pixel: a width of 641 puts cx at 320.
        cx = w / 2;
        cy = h / 2;
    } else if (principal.size() == 1) {
        cx = principal[0];
        cy = h / 2;
    } else {
        cx = principal[0];
        cy = principal[1];
    }
    lens_type = lensType;
    distortion_type = distortionType;
    for (int i = 0; i < 4; ++i) {
        // Short lists are padded with zeros and entries past the fourth are ignored: {0.1, 0.2}
        // gives (0.1, 0.2, 0, 0).
        D[i] = i < static_cast<int>(distortion.size()) ? distortion[i] : 0.0;
        Dinv[i] = i < static_cast<int>(inverseDistortion.size()) ? inverseDistortion[i] : 0.0;
    }
    lens_flip = lensFlip;
    const cv::Matx33d identity = cv::Matx33d::eye();
    // Missing entries come from the identity by position, so an empty list means no rotation.
    for (int i = 0; i < 9; ++i)
        R.val[i] = i < static_cast<int>(rotation.size()) ? rotation[i] : identity.val[i];
    for (int i = 0; i < 3; ++i)
        T[i] = i < static_cast<int>(translation.size()) ? translation[i] : 0.0;
    return rotation.size() == 9 && translation.size() == 3;
}

} // namespace opencv
} // namespace velmor
