#pragma once
// Metadata reader of the older stereo-model files: video facts and frame time
// stamps, the rig of four lens records, the motion samples with an integrated
// orientation per sample, and the exposure samples, into OrvanoMetaData.
// With the dump option it writes what it read into text files beside the input.

#include "ve_cv_core/orvane/corvath_camera.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace velmor {

struct OrvanoMetaData {
    bool hasRig = false; // set by callers that fill the rig themselves
    Rig rig;
    bool hasImu = false; // set by callers that fill the samples themselves
    float videoStartTime = 0; // s, on the IMU clock
    float videoEndTime = 0;
    std::vector<double> imuTimes; // s
    std::vector<Eigen::Vector3d> gyro; // rad/s, camera axes
    std::vector<Eigen::Vector3d> accel; // m/s^2, camera axes
    std::vector<Eigen::Quaterniond> imuOrientations;
    std::vector<Eigen::Quaterniond> levelledOrientations; // per sample, roll about the viewing axis removed
    std::vector<int64_t> framePts;
    std::vector<double> exposureTimes; // s
    std::vector<double> exposureDurations; // s
    float timeOffset = 0; // td, s
    float readoutTime = 0.0333667f; // ts, s
    float referenceExposure = 0.0005f; // s
    int32_t frameCount = 0;
    float fps = 30;
    int32_t width = 0;
    int32_t height = 0;
    float duration = 0; // s
};

class OrvanoParser {
public:
    OrvanoParser();
    ~OrvanoParser();
    OrvanoParser(const OrvanoParser&) = delete;
    OrvanoParser& operator=(const OrvanoParser&) = delete;

    [[nodiscard]] bool parseVideo(const std::string& path, bool dump);
    [[nodiscard]] bool parseImage(const std::string& path, bool dump);
    [[nodiscard]] bool parseRigFile(const std::string& path);
    [[nodiscard]] bool parseRigString(const std::string& text);
    // Loads the rig and adjusts a four-lens stereo rig; true for exactly four lenses.
    bool parseRig(const std::string& text);
    bool isRigValid() const;
    // The record, or null (with an error line) before anything was parsed.
    const OrvanoMetaData* getMetaData() const;
    OrvanoMetaData* getMetaData();
    void setMetaData(OrvanoMetaData metaData);

private:
    OrvanoMetaData m_metaData;
    bool m_parsed = false;
};

// The rig text of the "LENS" tag of a variable block.
bool parseRigStr(const std::string& block, std::string& rigText, const std::string& path, bool dump);
// Motion samples of the "IMU" tag with the start time and full scales of the info text.
bool parseGyroStrCorvath(const std::string& block, OrvanoMetaData& metaData, const std::string& path, bool dump);
// Exposure samples of the "EXP" tag.
bool parseEXPStrCorvath(const std::string& block, OrvanoMetaData& metaData, const std::string& path, bool dump);
// n bytes from the start of the stream, or the last n bytes; only the bytes actually read.
std::string seekByLendth(std::ifstream& stream, int64_t n, bool fromStart);

} // namespace velmor
