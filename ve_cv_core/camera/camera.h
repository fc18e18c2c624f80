// Runtime model of one lens of a camera rig and its 132-byte camera record.
#pragma once

#include <opencv2/core/matx.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {
namespace opencv {

class Camera {
public:
    // Values equal those of the schema enumerations of CameraParameter.
    enum LensType : int32_t { FTHETA = 0, RECTILINEAR = 1 };
    enum DistortionType : int32_t { THETA_DISTORTION = 0, RADIAL_DISTORTION = 1, NO_DISTORTION = 2 };
    enum LensFlip : int32_t { NO_FLIP = 0, AROUND_X = 1, AROUND_Y = 2, BOTH_XY = 3 };

    // Size of the record toString writes, and the shorter lengths of the two
    // older versions that fromString still reads.
    static constexpr int kRecordBytes = 132;
    static constexpr int kRecordBytesV11 = 104;
    static constexpr int kRecordBytesV12 = 108;
    static constexpr int kRecordBytesV13 = 128;
    // Hexadecimal text of the record marker "VeLmOR#ZelKo".
    static const char* const kMarkerHex;

    Camera();
    // Copy construction copies every field; assignment rebuilds the copy
    // through the setters (the copy's skew is the source's K(0,1)).
    Camera(const Camera& other) = default;
    Camera& operator=(const Camera& other);

    LensType lens_type = FTHETA;
    DistortionType distortion_type = THETA_DISTORTION;
    double fx = 0, fy = 0, cx = 0, cy = 0, skew = 0;
    double fov = 180; // degrees in files and messages, radians in the lens projector
    cv::Matx33d K = cv::Matx33d::zeros();
    cv::Vec4d D = cv::Vec4d::all(0);
    cv::Vec4d Dinv = cv::Vec4d::all(0);
    cv::Matx33d R = cv::Matx33d::zeros();
    cv::Vec3d T = cv::Vec3d::all(0);
    cv::Vec3d C = cv::Vec3d::all(0);
    int32_t width = 0, height = 0;
    LensFlip lens_flip = NO_FLIP;

    void set_KD(const cv::Matx33d& K, const cv::Vec4d& D, const cv::Vec4d& Dinv);
    void set_Intrinsics(double fx, double fy, double cx, double cy);
    void set_RT(const cv::Matx33d& R, const cv::Vec3d& T);

    // The version-13 record as 264 lower-case hex characters; with_index
    // frames it by the decimal index + 1 in front and a check byte (xor of
    // the hex characters) as two hex digits behind.
    std::string toString(int8_t index, bool with_index) const;
    // Reads a record of version 11, 12 or 13. Returns false, leaving the
    // camera unchanged, for a record that is short, has no marker, an unknown
    // version, non-hex digits, a wrong check byte or impossible values.
    [[nodiscard]] bool fromString(std::string text, bool with_index);

    std::string lens_flip_str() const;
    void set_lens_flip(const std::string& text);
    std::string distortion_type_str() const;
    void set_distortion_type(const std::string& text);

    bool operator==(const Camera& other) const;
    bool operator!=(const Camera& other) const { return !(*this == other); }

    // Builds the lens in place from schema-like values; fov is passed through
    // as given (radians in the lens projector). See camera.cpp for the rules.
    [[nodiscard]] bool makeCamera(int width, int height, float focal, const std::vector<float>& principal,
        LensType lensType, LensFlip lensFlip, DistortionType distortionType, const std::vector<float>& distortion,
        const std::vector<float>& inverseDistortion, const std::vector<float>& rotation,
        const std::vector<float>& translation, float alpha, float skew, float fov);
};

} // namespace opencv
} // namespace velmor
