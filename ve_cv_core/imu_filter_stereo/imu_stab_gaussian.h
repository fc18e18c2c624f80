#pragma once
// Offline Gaussian-window stabiliser of a whole video.
//
// For every frame it computes the rotation that carries the camera's
// orientation onto a Gaussian-weighted mean of the orientations around it (a
// smoothed camera path), with the widest window (half-width in IMU samples)
// for which a crop contour of the output view stays inside the source frame of
// every lens, and the rolling-shutter rotations of the frame's rows.
//
// processImu prepares the IMU record, the frame times and the filters and runs
// the window search once; afterwards the queries answer per frame. Two inputs:
// the older stereo record with a rectifier (the stereo handle), or camera
// metadata with the per-sample orientations of the IMU results and one source
// and one output projector per lens (single-view and stereo rendering).
//
// Units: seconds, radians. Quaternions are (x, y, z, w); results rotate the
// frame's orientation onto the smoothed one (conjugated without levelling).
//
// Threads: processImu and the queries run on the owner's thread; the window
// search uses four workers of its own. requestStop may be called from any
// thread while processImu runs.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace velmor {

struct OrvanoMetaData;
struct OrvaneMetadata;
struct ImuInfo;
class CamRectifier;
class Projector;

class ImuStabGaussian {
public:
    using ProjectorList = std::vector<std::shared_ptr<Projector>>;

    ImuStabGaussian();
    ~ImuStabGaussian();
    ImuStabGaussian(const ImuStabGaussian&) = delete;
    ImuStabGaussian& operator=(const ImuStabGaussian&) = delete;

    // Older path: the record and the rectifier are borrowed and must outlive
    // the stabiliser's use of them. False without a record or gyro samples,
    // with fewer than two IMU samples, or when stopped.
    [[nodiscard]] bool processImu(const OrvanoMetaData* record, CamRectifier* rectifier, float cropRatio);
    // Camera-metadata path: builds and owns its record. False (nothing
    // changed) for empty or unequal projector lists, no frame count, no IMU
    // data, fewer than two IMU samples, an IMU time span of zero, fewer
    // orientations than samples, or when stopped.
    [[nodiscard]] bool processImu(const OrvaneMetadata& metadata, const ImuInfo& imu, ProjectorList sourceProjectors,
        ProjectorList outputProjectors, float cropRatio, bool gravityCorrection);

    // Ends a running processImu early (it then returns false); any thread.
    void requestStop() { stopRequested.store(true); }
    bool isProcessed() const { return processed; }

    // -1 without a record; else the frames with rotations.
    int getNumProcessedFrames() const;

    void setFilterCoefficient(int n);
    // Rotation vectors from sample `centre` to its neighbours (length rows).
    Eigen::MatrixXd getRelativeAngle2(int centre, int length, const OrvanoMetaData& record) const;
    // Smoothed rotation of the window of half-width n around (sample, fraction).
    Eigen::Quaterniond getRotationByWindowSize2(int sample, float fraction, int n, const OrvanoMetaData& record,
        const Eigen::MatrixXd* cacheIn, Eigen::MatrixXd* cacheOut) const;
    void getRsRotationByIndex(int frame, std::vector<Eigen::Quaterniond>& rows) const;
    void getFullRotationByIndex(int frame, Eigen::Quaterniond& q) const;
    void getRsFullRotationByIndex(int frame, std::vector<Eigen::Quaterniond>& rows) const;
    Eigen::Vector3d getAngularVelocityVector(int k, const OrvanoMetaData& record) const;
    Eigen::Vector3d getAngularVelocityVector2(int k, const OrvanoMetaData& record) const;

    // Window search.
    static std::vector<Eigen::Vector2d> generateSpaseContour(int width, int height, float ratio, int nx, int ny);
    // The validity tests of a rotation q with rolling-shutter rows (x, y, z, w).
    // The rectifier form expects the rectifier's crop at the full frame.
    bool ifInRange2_rectifier(const std::vector<Eigen::Vector2d>& contour, const std::array<double, 4>& q,
        const std::vector<std::array<double, 4>>& rows) const;
    bool ifInRange2_projector(const std::vector<Eigen::Vector2d>& contour, const std::array<double, 4>& q,
        const std::vector<std::array<double, 4>>& rows) const;
    bool ifInRange2(const std::vector<Eigen::Vector2d>& contour, const std::array<double, 4>& q,
        const std::vector<std::array<double, 4>>& rows) const;
    void estimateWindowSizeAndRotations2(const OrvanoMetaData& record);
    // Rotation of a frame and its row rotations, narrowing the stored window
    // where the contour would leave the source.
    void getRotationByIndex(int frame, Eigen::Quaterniond& q, std::vector<Eigen::Quaterniond>& rows);
    int findBestWindowSizeIteratively(const std::vector<Eigen::Vector2d>& contour,
        const std::vector<std::array<double, 4>>& rows, int sample, float fraction, int hi,
        const OrvanoMetaData& record, int tolerance, Eigen::Quaterniond& q, int& iterations,
        const Eigen::MatrixXd* cache) const;
    int getWindowSizeByTime2(double time, const std::vector<Eigen::Vector2d>& contour,
        const std::vector<std::array<double, 4>>& rows, const OrvanoMetaData& record, int& initialWindow,
        int& iterations) const;

    // Tunables, set before processImu.
    int rsRows = 80;
    int maxWindowSize = 1600;
    double windowGradientLimit = 10.0;
    int frameLimit = -1; // > 0: only the first frames
    int fixedWindowSize = -1; // > 0: every frame uses it, no search

    // Results, for the owner and for tests.
    const OrvanoMetaData* getRecord() const { return record; }
    const std::vector<double>& getFrameTimes() const { return frameTimes; }
    const Eigen::VectorXd& getWindowSizes() const { return windowSizes; }
    bool areWindowsReady() const { return windowsReady; }
    const std::vector<Eigen::Vector2d>& getContour() const { return contour; }
    const Eigen::VectorXd* getFilter(int n) const;
    float getCropRatio() const { return cropRatio; }
    bool getGravityCorrection() const { return gravityCorrection; }
    // The output projectors of the last processImu on camera metadata; empty before.
    const ProjectorList& getOutputProjectors() const { return outputProjectors; }

private:
    bool runCommonTail();
    bool levels(const OrvanoMetaData& rec) const;
    int processedFrameCount() const;
    void searchFrame(int frame);
    void resetRectifierCrop();
    bool frameUsable(int frame, const char* function) const;
    Eigen::Quaterniond orientationAt(int sample, double fraction) const;

    CamRectifier* rectifier = nullptr;
    std::vector<Eigen::Vector2d> contour;
    bool processed = false;
    const OrvanoMetaData* record = nullptr;
    std::unique_ptr<OrvanoMetaData> ownedRecord;
    float td = 0;
    float ts = 0;
    std::vector<double> frameTimes;
    float cropRatio = 0.1f;
    std::map<int, Eigen::VectorXd> filters;
    Eigen::VectorXd windowSizes;
    bool windowsReady = false;
    bool gravityCorrection = false;
    std::atomic<bool> stopRequested { false };
    ProjectorList sourceProjectors;
    ProjectorList outputProjectors;
};

} // namespace velmor
