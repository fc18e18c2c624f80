#pragma once
// Stabilisation module of the stereo camera model, whose videos carry two
// 1920 x 1080 lenses side by side. It opens one video (by parsing the file or
// from camera metadata already read), runs the IMU processing of the whole
// clip once, and then gives for any frame four warp maps on a regular grid
// over one lens image: source x and y of lens 0, then of lens 1.
//
// Result codes of the map operations: 0 success, 2 module not initialised,
// 3 IMU data not ready, 4 frame index out of range, 5 unknown mode.
//
// Threads: every operation runs on the caller's thread; only stopProcessImu
// is meant for another thread, to end a running processImu.
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace velmor {

struct OrvaneMetadata;
class OrvanoParser;
class CamRectifier;
class ImuStabGaussian;

enum StabilizeMode : int {
    UndistortRectify = 0,
    UndistortRectifyNoCrop = 1,
    AntiShake = 2,
    AntiShakeNoCrop = 3,
    AntiShakeAntiRs = 4,
    AntiShakeAntiRsNoCrop = 5,
    AntiShakeRectifiedSource = 6,
    AntiShakeRectifiedSourceNoCrop = 7,
    AntiShakeAntiRsRectifiedSource = 8,
    AntiShakeAntiRsRectifiedSourceNoCrop = 9,
    FullStabAntiRs = 10,
};

using StereoMaps = std::array<std::vector<float>, 4>;

class StabilizeHandle {
public:
    StabilizeHandle();
    virtual ~StabilizeHandle();
    StabilizeHandle(const StabilizeHandle&) = delete;
    StabilizeHandle& operator=(const StabilizeHandle&) = delete;

    // Parses the file. frameLimit and fixedWindowSize go to the stabiliser;
    // the two flags and windowSetting are not used. With `dump` the parser
    // writes text files beside the video: callers keep it off.
    [[nodiscard]] bool open(const std::string& path, int gridStep, bool, bool, int frameLimit, int fixedWindowSize,
        int windowSetting, bool dump);
    [[nodiscard]] bool openWithMetadata(const OrvaneMetadata& metadata, int gridStep, bool, bool, int frameLimit,
        int fixedWindowSize, int windowSetting, bool);
    bool close();

    void buildMesh(int width, int height, int stepX, int stepY);
    [[nodiscard]] bool processImu(float cropRatio);
    void stopProcessImu();

    // Fills the maps on success (code 0); leaves them untouched otherwise.
    [[nodiscard]] int getMap(StereoMaps& maps, StabilizeMode mode, int frameIndex, long long pts);
    [[nodiscard]] virtual int generateMap(StabilizeMode mode, int frameIndex, long long pts);
    void getMapCropRatio(float* out) const;
    bool getFramePts(std::vector<long long>& pts) const;

    bool isInited() const { return inited; }
    bool isImuProcessed() const { return imuProcessed; }
    int getProcessedFrames() const { return processedFrames; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getGridStep() const { return gridStep; }
    int getMeshWidth() const { return meshWidth; }
    int getMeshHeight() const { return meshHeight; }
    const std::vector<float>& getMeshX() const { return meshX; }
    const std::vector<float>& getMeshY() const { return meshY; }
    // Frame of a time stamp (90 kHz ticks) by the frame-time rule of the maps;
    // the given index when pts < 0 or without frame times.
    int frameFromPts(int frameIndex, long long pts) const;

private:
    bool beginOpen(int gridStep, const char* function, const char* message);
    void releaseObjects();

protected:
    // The four maps in the order lens 0 x, lens 0 y, lens 1 x, lens 1 y.
    void copyMaps(StereoMaps& maps) const;

    // Shared with the online variant, which opens through open() and fills
    // the same maps.
    int width = -1, height = -1;
    int gridStep = -1;
    int meshWidth = -1, meshHeight = -1;
    std::vector<float> meshX, meshY;
    std::vector<float> lens0MapX, lens1MapX, lens0MapY, lens1MapY;
    std::unique_ptr<OrvanoParser> parser;
    std::unique_ptr<CamRectifier> rectifier;
    std::unique_ptr<ImuStabGaussian> stabilizer;
    bool inited = false;
    bool imuProcessed = false;
    int processedFrames = -1;
};

} // namespace velmor
