#pragma once
// Reads the maker metadata of camera files into an OrvaneMetadata record: the
// camera model, identity texts and layout (parseFile), and per video clip the rig,
// the IMU and exposure samples and the tag facts (parseVideo), through the reader
// that suits the camera model. All operations are static and keep no state.

#include "ve_cv_core/orvane/orvane_type.h"

#include <iosfwd>
#include <string>

namespace cv {
class Mat;
}

namespace velmor {

struct OrvaneMetadata;

class OrvaneParser {
public:
    // Camera model named in a text; ORVANE_TYPE_NONE when none.
    static OrvaneType orvaneTypeFromStr(const std::string& text);
    // Model text of a type; empty for 2 and any value outside 0 to 8.
    static std::string orvaneTypeToStr(int type);

    // File entry: camera type, identity texts, stitched flag and layout. `text` is
    // a metadata text known to the caller (a photo's comment) or empty. True when
    // a camera type was found.
    [[nodiscard]] static bool parseFile(const std::string& path, OrvaneMetadata& metadata, const std::string& text);
    // Video entry: rig (unless !readRig, which sets hasRig), IMU and exposure
    // samples (with readImu), vfix tag facts and gain maps. True when hasRig and
    // hasImu are both set.
    [[nodiscard]] static bool parseVideo(const std::string& path, OrvaneMetadata& metadata, bool readRig, bool readImu);

    // Rig strings: every lens record in the text, in order. Does not set hasRig.
    static bool parseRig(const std::string& text, OrvaneMetadata& metadata);
    // `length` bytes from the start, or the last `length` bytes, of an open file;
    // empty when the stream is not in the good state.
    static std::string readFileWindow(std::ifstream& stream, int64_t length, bool fromStart);
    // Rig of a file from its boxes (videos) or from a text / the file's head and
    // tail. Stores and returns hasRig.
    static bool parseRigFromFile(
        const std::string& path, OrvaneMetadata& metadata, bool fromBoxes, const std::string& text);

    // 8K model: IMU block, video start and end times and exposure block of vvar.
    static bool parseGyroLumidor(const std::string& path, OrvaneMetadata& metadata);
    // The same on the content of a vvar box; `durationSeconds` is the video's.
    static bool parseLumidorContent(const std::string& content, double durationSeconds, OrvaneMetadata& metadata);

    // udta records: exposure records ("parseSHR") and gyro packages ("parseGyroStr").
    static void parseSHR(const std::string& content, OrvaneMetadata& metadata);
    static void parseGyroStr(const std::string& content, OrvaneMetadata& metadata);

    // Standard IMU string of the variable block (types 4, 6, 7 and 8).
    static bool parseGyroStandardV1_12(const std::string& path, OrvaneMetadata& metadata, bool unused, bool realTime);
    static void parseEXPStrCorvath(const std::string& block, OrvaneMetadata& metadata);
    static bool parseGyroStandard(const std::string& block, OrvaneMetadata& metadata, bool realTime);

    // Stereo model: video facts, IMU samples integrated into orientations, exposure
    // samples, focus value and stabilisation flags. True when the video has a vvar box.
    static bool parseVideoCorvath(const std::string& path, OrvaneMetadata& metadata, bool unused);
    // The sample step of the stereo reader on a vvar content (after td and ts are set).
    static void parseGyroStrCorvath(const std::string& content, OrvaneMetadata& metadata);

    // Start time from the text trailer in the last 80 bytes of a file.
    static bool parseStartPts(std::ifstream& stream, OrvaneMetadata& metadata);
    // Gain-map block (w, h, 3 float planes) to an h x w three-channel float image
    // with the planes reversed into the channels; empty for a malformed block.
    static void gainmapBlockToMat(cv::Mat& out, const std::string& block);
};

} // namespace velmor
