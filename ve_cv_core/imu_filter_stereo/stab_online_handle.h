#pragma once
// Online stabilisation module of the stereo camera model.
//
// Opens a stereo video like the offline module (for its rig, frame times and
// size), then takes IMU data in packages as they arrive, integrates the
// gyroscope into orientations itself, keeps the newest samples in the opened
// record, and gives for any frame the four warp maps of the offline module
// (lens 0 x, lens 0 y, lens 1 x, lens 1 y) from the online stabiliser.
//
// The record's own IMU samples are dropped at init: the record then holds
// only received packages, on one time line and one integration origin.
//
// Threads: one thread may feed packages (setImuData) while another asks for
// maps; the record's IMU lists are appended, trimmed and read under one mutex.
// Each of the two sides is meant for a single thread.
#include "ve_cv_core/imu_filter_stereo/stabilize_handle.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor {

struct OrvanoMetaData;
class ImuStabGauOnline;

class StabOnlineHandle : public StabilizeHandle {
public:
    StabOnlineHandle();
    ~StabOnlineHandle() override;

    // The opened record (null, with the parser's error, before anything was parsed).
    const OrvanoMetaData* getMetaData() const;

    // Opens the video and prepares the online stabiliser. With `dump` the
    // received packages are written beside the video (path + ".dump_online.txt")
    // and the parser writes its own dump files there: keep it off unless asked.
    [[nodiscard]] bool init(const std::string& path, int gridStep, float cropRatio, int fixedWindowSize,
        bool searchFromEnd, bool dump = false);

    // Appends one package. False (logged, nothing kept) before init, for lists
    // of unequal length, an empty package or a value that is not finite.
    // Decreasing time stamps are logged and kept.
    [[nodiscard]] bool setImuData(const std::vector<std::array<double, 3>>& acc,
        const std::vector<std::array<double, 3>>& gyro, const std::vector<double>& times);

    using StabilizeHandle::getMap;
    // By frame time (camera clock, s) and exposure (s).
    [[nodiscard]] int getMap(StereoMaps& maps, StabilizeMode mode, double frameTime, float exposure);
    [[nodiscard]] int generateMap(StabilizeMode mode, int frameIndex, long long pts) override;
    [[nodiscard]] int generateMap(StabilizeMode mode, double frameTime, float exposure);

    int getPackageCount() const { return packageCount; }
    int getMaxImuSamples() const { return maxImuSamples; }
    double getLastImuTime() const { return lastImuTime; }
    const Eigen::Quaterniond& getImuOrientation() const { return imuOrientation; }
    const std::string& getDumpPath() const { return dumpPath; }
    // The rotation and rows of the last stabilised map (identity and none
    // before), for callers that warp by themselves.
    const Eigen::Quaterniond& getLastRotation() const { return lastRotation; }
    const ImuStabGauOnline* getOnline() const { return online.get(); }

private:
    int mapsFor(StabilizeMode mode, bool byIndex, int frameIndex, long long pts, double frameTime, float exposure);
    int plainMaps(int mode);
    int stabilisedMaps(int mode, bool byIndex, int frameIndex, long long pts, double frameTime, float exposure);
    void writeDump(const std::vector<std::array<double, 3>>& acc, const std::vector<std::array<double, 3>>& gyro,
        const std::vector<double>& times, const std::vector<Eigen::Quaterniond>& orientations);

    std::unique_ptr<ImuStabGauOnline> online;
    int packageCount = 0;
    int maxImuSamples = 8000;
    double lastImuTime = 0;
    Eigen::Quaterniond imuOrientation = Eigen::Quaterniond::Identity();
    std::mutex imuMutex;
    std::string dumpPath;
    Eigen::Quaterniond lastRotation = Eigen::Quaterniond::Identity();
};

} // namespace velmor
