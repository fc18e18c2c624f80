#pragma once
// Plain rectification maps (undistort and rectify, no IMU) of the stereo
// camera model for videos (1920 x 1080 lens images) and photos (4000 x 3000),
// on a grid per media kind kept by one process-wide instance. Maps: source x
// and y of lens 0, then of lens 1, one value per grid point.
//
// Used from the render thread only; no locks.
#include "ve_cv_core/imu_filter_stereo/stabilize_handle.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace velmor {

class Rig;
namespace opencv {
class Rig;
}

class RectifyHandle {
public:
    RectifyHandle();
    ~RectifyHandle();
    RectifyHandle(const RectifyHandle&) = delete;
    RectifyHandle& operator=(const RectifyHandle&) = delete;

    // The render thread's entry: converts the runtime rig (four cameras, else
    // logged and the maps left untouched) into the older model.
    static void doRectify(StereoMaps& maps, const opencv::Rig& rig, int gridStep, bool isVideo, bool crop);
    static void doRectify(StereoMaps& maps, const Rig& rig, int gridStep, bool isVideo, bool crop);
    // Parses a stereo-model file (then the rig file, then the rig text) and
    // fills the maps: 0 on success, 1 on failure (maps untouched).
    [[nodiscard]] static int getMap(StereoMaps& maps, const std::string& path, int gridStep, bool isVideo,
        StabilizeMode mode, bool dump, const std::string& rigFile, const std::string& rigString);
    static void getMapSize(int& columns, int& rows, bool isVideo);
    static void getMapGridStep(int& step, bool isVideo);
    static void getMapCropRatio(float* out, bool isVideo);

private:
    static std::shared_ptr<RectifyHandle> instance();
    void buildMeshVideo();
    void buildMeshImage();

    int imageWidth = 4000, imageHeight = 3000;
    int imageGridStep = -1;
    int imageMeshWidth = -1, imageMeshHeight = -1;
    std::array<float, 4> imageCropRatio { -1.f, -1.f, -1.f, -1.f };
    int videoWidth = 1920, videoHeight = 1080;
    int videoGridStep = -1;
    int videoMeshWidth = -1, videoMeshHeight = -1;
    std::array<float, 4> videoCropRatio { -1.f, -1.f, -1.f, -1.f };
    std::vector<float> imageMeshX, imageMeshY;
    std::vector<float> videoMeshX, videoMeshY;
};

} // namespace velmor
