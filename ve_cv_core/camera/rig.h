// A camera rig: ordered lenses, a free text and a rig rotation, with text
// (one camera record per line) and XML rig files.
#pragma once

#include "ve_cv_core/camera/camera.h"

#include <array>
#include <string>
#include <vector>

namespace velmor {
namespace opencv {

class Rig {
public:
    Rig() = default;
    Rig(const Rig& other) { *this = other; }
    Rig& operator=(const Rig& other);

    int32_t num_cams = 0;
    std::array<int32_t, 8> params {};
    bool flag = false;
    // Base orientation of camera 0: 1 = +90° about the optical axis, -1 = -90°.
    int32_t base_rotation = 0;
    std::vector<Camera> cams;
    std::vector<cv::Matx33d> Rs; // relative rotations of cameras 1..n-1
    std::vector<cv::Vec3d> Ts; // relative translations of cameras 1..n-1
    std::string info;
    cv::Vec3d rig_rotation = cv::Vec3d::all(0); // degrees

    // Lists shorter than the rig are refused (logged, nothing changes).
    void setKsDs(
        const std::vector<cv::Matx33d>& Ks, const std::vector<cv::Vec4d>& Ds, const std::vector<cv::Vec4d>& Dinvs);
    void setRsTs(const std::vector<cv::Matx33d>& Rs, const std::vector<cv::Vec3d>& Ts);
    // Re-orients all cameras from the rig's geometry; a degenerate geometry
    // (parallel offsets, normal along the axis) is logged and changes nothing.
    void rectify(bool normalFromAB);

    std::vector<cv::Vec3d> centers() const;
    cv::Vec3d rig_center() const;

    // Text rig file. loadTxt reports false when the file does not open or
    // any line is not a readable camera record.
    [[nodiscard]] bool saveTxt(const std::string& path) const;
    [[nodiscard]] bool loadTxt(const std::string& path);
    std::vector<std::string> toString() const;
    // One camera per text; false when any text was refused.
    [[nodiscard]] bool fromString(const std::vector<std::string>& texts);

    // XML rig file. Files written by save load back to the same rig.
    [[nodiscard]] bool save(const std::string& path) const;
    [[nodiscard]] bool load(const std::string& path);

    bool operator==(const Rig& other) const;
    bool operator!=(const Rig& other) const { return !(*this == other); }

private:
    cv::Matx33d rbase() const;
    size_t camsInUse() const;
};

} // namespace opencv
} // namespace velmor
