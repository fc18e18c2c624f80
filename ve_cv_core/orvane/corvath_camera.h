#pragma once
// Lens model and rig string of the older stereo-model metadata: a pinhole
// camera with a built-in radial polynomial, a rotation and a translation, in
// single precision, decoded from hex lens records that begin with the rig marker.

#include <opencv2/core/matx.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

// '0'-'9', 'A'-'F', 'a'-'f' give their value, any other character 0.
int hexCharToInt(char c);
// One byte per pair of characters (high nibble first); a last odd character is ignored.
std::vector<uint8_t> hexString2Bytes(const std::string& text);

class Camera {
public:
    int32_t width = 0;
    int32_t height = 0;
    float focal = 0;
    float cx = 0;
    float cy = 0;
    cv::Matx33f K = cv::Matx33f::zeros();
    float D[4] = { 0, 0, 0, 0 }; // forward radial coefficients (k4 unused)
    float invD[4] = { 0, 0, 0, 0 }; // inverse radial coefficients (k4 unused)
    cv::Matx33f R = cv::Matx33f::zeros();
    cv::Vec3f T = cv::Vec3f::all(0);
    bool noDistortion = false;
    bool noRotation = false;

    // Fills the camera from one lens record (hex text, marker first). The
    // built-in radial coefficients replace the record's own. A record too
    // short for its fields leaves them 0 and gives false.
    bool fromString(const std::string& text);
    void point2Pixel(float x, float y, float z, float& u, float& v) const;
    // The (unnormalised) ray through a pixel.
    void pixel2Point(float u, float v, float& x, float& y, float& z) const;
    void distort(float x, float y, float& xd, float& yd) const;
    void undistort(float x, float y, float& xu, float& yu) const;
    void distort_inter(float x, float y, float& xd, float& yd, const float (&k)[4]) const;
};

class Rig {
public:
    int32_t count = 0;
    std::vector<Camera> cameras;

    Rig() = default;
    Rig(const Rig& other) { *this = other; }
    Rig& operator=(const Rig& other);

    // Replaces the cameras with those of the lens records in the string; true
    // when at least one was found.
    bool loadFromString(const std::string& rigString);
};

} // namespace velmor
