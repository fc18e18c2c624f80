#pragma once
// Reads the maker metadata of camera files into an OrvaneMetadata record: the
// camera model, identity texts and layout (parseFile), and per video clip the rig,
// the IMU and exposure samples and the tag facts (parseVideo), through the reader
// that suits the camera model; the clips of a split recording joined into one
// record (parseVideos); a photo's metadata (parseImage); the videos of the partner
// brand's camera and of the Hx7 model, which callers choose by the file's origin;
// and the metadata side file (extractOrvaneMetadata). All operations are static
// and keep no state.

#include "ve_cv_core/orvane/orvane_type.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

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
    // A recording split into clips, in recording order: paths[0] is parsed into
    // `metadata`, every further clip into a fresh record joined to it (see
    // recording_join.h), then the GPS track and the frame count are rebuilt.
    // False for an empty list, otherwise the AND of the clips' parseVideo results;
    // a clip that fails is still joined.
    [[nodiscard]] static bool parseVideos(
        const std::vector<std::string>& paths, OrvaneMetadata& metadata, bool readRig, bool readImu);

    // Photo: the maker text of key=value entries (mixed with binary bytes) and the
    // rig string, from `text` (the EXIF user comment) or, when `text` is empty, from
    // the file's first and last 100,000 bytes (the file is opened in either case).
    // Fills the rig, the photo's one motion sample, serial number, layout,
    // lens-cover mode, lens-shading flag, gain maps, HDR flag, capture mode and, for
    // the stereo model, the rectify flag and focus target. Returns hasRig && hasImu.
    [[nodiscard]] static bool parseImage(const std::string& path, OrvaneMetadata& metadata, const std::string& text);
    // The photo's motion sample from "IMUHEX=" (or else "IMU="); true when one was read.
    static bool parseGyroImage(const std::string& text, OrvaneMetadata& metadata);
    // The gain map in the block after `key` (binary or hexadecimal form); empty
    // when there is none or the block does not fit the text.
    static cv::Mat parseGainmap(const std::string& text, const std::string& key);

    // Partner brand's camera: exposure records, frame-time table and IMU packages in
    // the top-level "udta" box, start time in the file's trailer. Returns
    // hasRig && hasImu; with readRig false the rig is not read and hasRig is true.
    [[nodiscard]] static bool parseVideoWoTaLen(const std::string& path, OrvaneMetadata& metadata, bool readRig);
    // Its exposure records (exposures outside 0 .. one frame period are skipped).
    static void parseWoTaLenSHR(const std::string& content, OrvaneMetadata& metadata);
    // Its frame-time records into frameTimes.
    static void parseWoTaLenFrameTimes(const std::string& content, OrvaneMetadata& metadata);
    // Its IMU packages; sample times interpolated from the package time stamps.
    // True when samples were read.
    static bool parseGyroStrWoTaLen(const std::string& content, OrvaneMetadata& metadata);

    // Hx7 model: key/value text and one binary block in the "udta" box. Returns
    // hasRig && hasImu; with readRig false hasRig is true.
    [[nodiscard]] static bool parseVideoHx7(const std::string& path, OrvaneMetadata& metadata, bool readRig);

    // Side file ".vedat": the boxes vfix, vvar and moov of a video copied out, in
    // that order, each with an 8-byte header; the box reader and the video-facts
    // reader read it like the video. False (and a log line) when the video has none
    // of the three boxes, a box is too large for a 32-bit box size, or the target
    // cannot be written. An existing target is replaced.
    [[nodiscard]] static bool extractOrvaneMetadata(const std::string& videoPath, const std::string& sidecarPath);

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

    // `path` opened for reading when it is a regular file, opened without
    // waiting and checked as opened (a named pipe would block an open for
    // good); null, with the cause logged under `function`, if not.
    static std::shared_ptr<std::ifstream> openReadableFile(const std::string& path, const char* function);

    // Start time from the text trailer in the last 80 bytes of a file.
    static bool parseStartPts(std::ifstream& stream, OrvaneMetadata& metadata);
    // Gain-map block (w, h, 3 float planes) to an h x w three-channel float image
    // with the planes reversed into the channels; empty for a malformed block.
    static void gainmapBlockToMat(cv::Mat& out, const std::string& block);
};

} // namespace velmor
