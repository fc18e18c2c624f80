#pragma once
// Facts of a video file read from its box tree (tracks, size, frame rate,
// lost frames, bit depth, colour, time stamps, key frames, audio) and the
// camera's tag blocks with the values derived from them.

#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/gpsinfo.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

#pragma pack(push, 1)
// The eight values after "V_CROP_SCALE=" in the camera's INFO text.
struct CROP_SCALE_STRUCT {
    uint16_t value0 = 0;
    uint16_t value1 = 0;
    uint16_t value2 = 0;
    uint16_t value3 = 0;
    float scale0 = 0;
    float scale1 = 0;
    uint16_t value4 = 0;
    uint8_t value5 = 0;
};

// Per-frame exposure record: first field, exponent and base value.
struct EXPOSURE_RECORD {
    uint32_t first = 0;
    float exponent = 0;
    float base = 0;
};
#pragma pack(pop)
static_assert(sizeof(CROP_SCALE_STRUCT) == 19, "crop scale record is 19 bytes");
static_assert(sizeof(EXPOSURE_RECORD) == 12, "exposure record is 12 bytes");

// Variables of the camera's key=value text "INFO".
struct INFO_VAR_STRUCT {
    uint64_t startPts = 0; // V_S_PTS
    uint64_t endPts = 0; // V_E_PTS
    int32_t frameNum = 0; // V_F_NUM
    double infoFps = 0; // V_FPS
    double muxFps = 0; // V_MUX_FPS
    std::string sensor; // V_SENSOR
    uint8_t imuF = 0; // V_IMU_F
    uint16_t gyroRange = 0; // V_G_RANGE, degrees per second
    uint16_t accRange = 0; // V_A_RANGE, g
    uint16_t magRange = 0; // V_M_RANGE
    std::string coords; // V_COORDS
    double td = 0; // V_TD
    double ts = 0; // V_TS
    CROP_SCALE_STRUCT cropScale;
    uint8_t version = 0; // V_VERSION
};

using StabilizeRecord = std::array<uint8_t, 56>;
using CropRatioRecord = std::array<uint8_t, 16>;
using FocusRecord = std::array<uint8_t, 64>;

struct VideoInfo {
    bool parsed = false;
    double duration = 0; // seconds
    double fps = 0;
    int32_t frameCount = 0; // lost frames subtracted
    int32_t videoTimescale = 0;
    double audioDuration = 0;
    int32_t audioSampleCount = 0;
    int32_t audioTimescale = 0;
    int32_t audioChannels = 0;
    int32_t audioSampleSize = 0;
    int32_t audioSampleRate = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitDepth = 8;
    int32_t colorMatrix = -1;
    int32_t colorPrimaries = -1;
    int32_t colorTransfer = -1;
    bool fullRange = true;
    std::vector<int32_t> videoStreamIdx;
    std::vector<int32_t> audioStreamIdx;
    std::vector<std::vector<int64_t>> framePts; // per video track, in track ticks
    std::vector<std::vector<int64_t>> keyFrameIdx; // per video track, 0-based
    int32_t lostFrameCount = 0;
    std::vector<int32_t> droppedFrames;
    int32_t resolutionWidth = 0;
    int32_t resolutionHeight = 0;
    double recordFps = 0;
    double realFps = 0;
    Box fixBox;
    Box varBox;
    Box stbBox;
    StabilizeRecord stabilizeRecord {};
    CropRatioRecord stabilizeTotalCropRatio {};
    INFO_VAR_STRUCT infoVars;
    std::vector<FocusRecord> focus0;
    std::vector<FocusRecord> focus1;
    std::vector<EXPOSURE_RECORD> exposureRecords;
    std::vector<GPS_STRUCT> gpsRecords;
    std::vector<double> ptsSeconds;
    std::vector<GpsInfo> gpsInfos;
    bool hasDashboard = false;
    double ptsUnitsPerSecond = 1000;

    // Derives the fields above from the tags in fixBox/varBox/stbBox. The
    // first flag is unused; readVariable enables the vvar tags, readStabilize
    // the vstb tags. May be called again on the same record.
    void parseVeTag(bool reserved, bool readVariable, bool readStabilize);
    // Adds the tags of other that are missing here, map by map, for maps that
    // are not empty on both sides. Run parseVeTag afterwards.
    void syncVeTags(VideoInfo other);
    // Fills cropScale from the "V_CROP_SCALE=" entry of the first length bytes of text.
    static void parseCropSacaleFromInfoTag(const char* text, size_t length, CROP_SCALE_STRUCT& cropScale);
};

// Finds key in the first length bytes of text and converts the value that
// follows it (up to the first separator character) into out. Instantiated for
// uint64_t, int32_t, double, std::string, uint8_t and uint16_t.
template <typename T>
void parseVariableFromInfoTag(
    const char* text, size_t length, T& out, const std::string& key, const std::string& separators);

} // namespace velmor
