/*
 * Finds out which camera made a file and reads its lens rig, IMU data and tag facts into an
 * OrvaneMetadata. parseFile settles the model type, which parseVideo then relies on to pick a gyro
 * reader, so parseFile's result has to be in the record first. Sources are tried in order: a udta
 * box, then the vfix and vvar boxes, and for some calls raw text from both ends of the file.
 * However the text was obtained, lens records are extracted by parseRig, which scans for a marker.
 * One opened stream is shared by the box reads of a call, so its position and error state carry
 * over between steps.
 */
#include "ve_cv_core/orvane/orvane_parser.h"

#include "base/velog.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_tags.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <fstream>

// The function name is passed by hand, and at least a format string must follow it, as an empty
// argument list would leave a dangling comma.
#define ORV_OUT(function, ...) printf_output(__FILE__, function, __LINE__, __VA_ARGS__)

namespace velmor {
namespace {

const char kRigMarker[] = "56654c6d4f52235a656c4b6f"; // "VeLmOR#ZelKo" in hexadecimal
// The size of the array less its terminating zero, 24 characters. This works because kRigMarker is
// an array; with a pointer, sizeof would give the pointer's size.
constexpr size_t kRigMarkerLength = sizeof(kRigMarker) - 1;
// More lenses than any camera has: a file with more lens markers is damaged or hostile.
constexpr size_t kMaxLenses = 32;
constexpr int64_t kFileWindow = 60000;

// The file a parse reads, opened and checked once: the boxes the parse seeks
// itself are read from this stream, never by its path again. The readers it
// hands the path to (the video facts, the gyro tracks) open the file on
// their own, each checked as opened.
struct OpenedFile {
    // Shared ownership keeps the stream open as long as a reader holds it. The path below is only
    // a reference, so the caller's string must outlive this struct.
    std::shared_ptr<std::istream> stream;
    const std::string& path;
};

// A box found here names its file, as one found by path does (for the log lines).
Box seekTopLevel(const OpenedFile& file, const char* type)
{
    Box box = BoxParser::seekBox(file.stream, type, 0, 0, BoxParser::kNoPosition, BoxParser::kNoPosition);
    if (box.found()) {
        box.path = file.path;
    }
    return box;
}

std::string wholeContent(const OpenedFile& file, const Box& box)
{
    return BoxParser::getWholeBoxContent(file.stream, box, BoxParser::kMaxTagBlockBytes);
}

// A tag block's content; of one cut short by the end of the file, what lies
// before the cut.
std::string tagBlockContent(const OpenedFile& file, const Box& box)
{
    return BoxParser::getTagBlockContent(file.stream, box, BoxParser::kMaxTagBlockBytes);
}

// The rig from the vfix box, or else from the vvar box.
bool rigFromFixOrVar(const OpenedFile& file, OrvaneMetadata& metadata, const char* function)
{
    // parseRig empties the rig at the start of each try, so nothing from a failed vfix attempt
    // mixes with the lenses of vvar.
    for (const char* type : { "vfix", "vvar" }) {
        if (OrvaneParser::parseRig(tagBlockContent(file, seekTopLevel(file, type)), metadata)) {
            printf_output(
                __FILE__, function, __LINE__, "-------------------- rig in %s box ---------------------\n", type);
            return true;
        }
    }
    return false;
}

int64_t fileSize(std::ifstream& stream)
{
    // Error bits left by an earlier read would make the seek fail, so they are cleared first. The
    // position ends at the start of the file, and a failed tellg (-1) counts as size 0.
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    stream.seekg(0, std::ios::beg);
    return size < 0 ? 0 : static_cast<int64_t>(size);
}

// The first and last W bytes of a file, W the smaller of its size and 60,000.
std::string headAndTail(std::ifstream& stream)
{
    // fileSize also clears the stream state, which readFileWindow needs, as it returns an empty
    // text for a stream that is not good. A file of 60,000 bytes or less makes both windows cover
    // the whole of it: 10,000 bytes give 20,000 characters.
    const int64_t w = std::min(fileSize(stream), kFileWindow);
    std::string text = OrvaneParser::readFileWindow(stream, w, true);
    text += OrvaneParser::readFileWindow(stream, w, false);
    return text;
}

// The box matters for 180 degrees alone: a STEREO byte of 1 means stereo, while another value or a
// missing tag means a single 180 lens. An angle other than 180 or 360 gives EM_LAYOUT_OTHER.
int layoutFromFov(int32_t fov, const Box& fixBox)
{
    if (fov == 180) {
        uint8_t stereo = 0;
        return (tagFirstByte(fixBox, "STEREO", stereo) && stereo == 1) ? EM_LAYOUT_STEREO_180 : EM_LAYOUT_SINGLE_180;
    }
    return fov == 360 ? EM_LAYOUT_PANORAMA_360 : EM_LAYOUT_OTHER;
}

// A character that is no hex digit counts as 0, so a damaged length field gives a smaller number
// and no error.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return 0;
}

// Facts stored as tags in the vfix block of a video.
void readFixTagFacts(OrvaneMetadata& m)
{
    // parseVideo calls this once videoInfo holds a vfix box (index not negative). With few
    // exceptions, a tag that is absent leaves its field as it was.
    const Box& fix = m.videoInfo.fixBox;
    if (findTag(fix, "SN")) {
        m.serialNumber = tagText(fix, "SN");
    }
    uint8_t byte = 0;
    // Can turn the flag on but not off: a value of 0 or a missing tag leaves m.hdr unchanged.
    if (tagFirstByte(fix, "HDR", byte) && byte == 1) {
        m.hdr = true;
    }
    if (findTag(fix, "CAPTURE_MODE")) {
        m.captureMode = tagText(fix, "CAPTURE_MODE");
    }
    struct CountOneTag {
        const char* name;
        int32_t* member;
    };
    // Pairs each tag name with the field it fills, so another single-integer tag needs just one
    // more row.
    const CountOneTag single[]
        = { { "IMAGE_STYLE", &m.imageStyle }, { "AE_METERING", &m.aeMetering }, { "LENS_INDEX", &m.lensIndex } };
    for (const CountOneTag& t : single) {
        const ve_common::Tag* tag = findTag(fix, t.name);
        int32_t value = 0;
        // A tag of the same name that holds several values is ignored, and the field keeps its
        // value.
        if (tag && tag->count() == 1 && tagFirstInt32(fix, t.name, value)) {
            *t.member = value;
        }
    }
    int32_t value = 0;
    // The model default of 1 applies when the tag is absent. A tag that is present but cannot be
    // read as an integer leaves the field alone and does not trigger that default.
    if (findTag(fix, "NEED_LSC")) {
        if (tagFirstInt32(fix, "NEED_LSC", value)) {
            m.needLensShading = value;
        }
    } else if (m.type == ORVANE_TYPE_TARVO_MAX) {
        m.needLensShading = 1;
    }
    // A byte gives 0 to 255, so the field's initial -1 still tells that no tag was seen.
    if (tagFirstByte(fix, "COVER_MODE", byte)) {
        m.lensCoverMode = byte;
    }
    // Replaces the layout parseFile chose from the model; without a FOV tag that choice stands.
    if (tagFirstInt32(fix, "FOV", value)) {
        m.layoutKind = layoutFromFov(value, fix);
    }
}

void readGainMaps(OrvaneMetadata& m)
{
    for (const char* name : { "GAINMAP0", "GAINMAP1" }) {
        const ve_common::Tag* tag = findTag(m.videoInfo.varBox, name);
        // A missing map is skipped and leaves no empty entry, so a lone GAINMAP1 is added at the
        // next free place and not at index 1.
        if (!tag) {
            continue;
        }
        // Built with an explicit size because the data is binary; zero bytes inside it must not
        // end the string.
        const std::string block(reinterpret_cast<const char*>(tag->data()), tagDataSize(*tag));
        // A new Mat for each pass: copying a Mat shares its pixels, so a single one reused across
        // the loop could let the second map overwrite the first.
        cv::Mat map;
        OrvaneParser::gainmapBlockToMat(map, block);
        m.gainMaps.push_back(map);
    }
}

} // namespace

// Looks for the names anywhere in the text, case-sensitively, so a whole box content can be passed
// in. Without a match the result is ORVANE_TYPE_NONE.
OrvaneType OrvaneParser::orvaneTypeFromStr(const std::string& text)
{
    // Later entries win, so the more specific names follow the general ones. The
    // joined form of the 8K model is the text this program writes for it.
    static const struct {
        const char* text;
        OrvaneType type;
    } names[] = {
        { "ORVANE", ORVANE_TYPE_ORVANE },
        { "Orvano", ORVANE_TYPE_ORVANE },
        { "Orvane Kestra", ORVANE_TYPE_KESTRA },
        { "Orvane+Kestra", ORVANE_TYPE_KESTRA },
        { "BRESK", ORVANE_TYPE_BRESK },
        { "Orvane Tarvo", ORVANE_TYPE_TARVO },
        { "Orvane+Tarvo", ORVANE_TYPE_TARVO },
        { "Orvane Tarvo Max", ORVANE_TYPE_TARVO_MAX },
        { "Orvane+Tarvo+Max", ORVANE_TYPE_TARVO_MAX },
        { "Orvane Zelko", ORVANE_TYPE_ZELKO },
        { "Orvane+Zelko", ORVANE_TYPE_ZELKO },
        { "QUINDLE", ORVANE_TYPE_QUINDLE },
        { "DREMI 360", ORVANE_TYPE_DREMI },
        { "DREMI+360", ORVANE_TYPE_DREMI },
    };
    OrvaneType type = ORVANE_TYPE_NONE;
    // Runs through the whole table without an early exit: "Orvane Tarvo Max" first matches "Orvane
    // Tarvo" and is then corrected by its own entry.
    for (const auto& n : names) {
        if (text.find(n.text) != std::string::npos) {
            type = n.type;
        }
    }
    return type;
}

// Each text returned for a listed type is also in the table of orvaneTypeFromStr and leads back to
// the same type, so a change here needs the same change there. Types without a text give an empty
// string.
std::string OrvaneParser::orvaneTypeToStr(int type)
{
    switch (type) {
    case ORVANE_TYPE_ORVANE:
        return "Orvano";
    case ORVANE_TYPE_KESTRA:
        return "Orvane+Kestra";
    case ORVANE_TYPE_BRESK:
        return "BRESK";
    case ORVANE_TYPE_TARVO:
        return "Orvane+Tarvo";
    case ORVANE_TYPE_ZELKO:
        return "Orvane+Zelko";
    case ORVANE_TYPE_QUINDLE:
        return "QUINDLE";
    case ORVANE_TYPE_TARVO_MAX:
        return "Orvane+Tarvo+Max";
    case ORVANE_TYPE_DREMI:
        return "DREMI+360";
    default:
        return std::string();
    }
}

// Returns null when the file cannot be opened, so callers test the pointer before use. The
// function argument puts the caller's name in the log line.
std::shared_ptr<std::ifstream> OrvaneParser::openReadableFile(const std::string& path, const char* function)
{
    auto stream = FileStream::getInputFileStreamStr(path);
    if (stream->is_open()) {
        return stream;
    }
    logE("OrvaneParser", function, __LINE__, "cannot read %s\n", path.c_str());
    return nullptr;
}

// Identifies the camera from the first source available: the udta content, the vfix tag block, or
// raw text. The serial number and software version are filled from the last two, and callerText is
// used just when neither box exists. Returns true when a model name was recognised.
bool OrvaneParser::parseFile(const std::string& path, OrvaneMetadata& metadata, const std::string& callerText)
{
    const auto opened = OrvaneParser::openReadableFile(path, __FUNCTION__);
    if (!opened) {
        return false;
    }
    std::ifstream& stream = *opened;
    const OpenedFile file { opened, path };
    // Reset before any source is read, so the early return below leaves no type from a previous
    // file.
    metadata.type = ORVANE_TYPE_NONE;
    const Box udta = seekTopLevel(file, "udta");
    const Box vfix = seekTopLevel(file, "vfix");
    std::string text;
    // Changed only by a FOV tag in the vfix block. A file identified through udta or raw text
    // therefore reaches the default case below with 360 and gets the panorama layout.
    int32_t fov = 360;
    uint8_t stitchedTag = 0;
    if (udta.index >= 0) {
        text = wholeContent(file, udta);
    } else if (vfix.index >= 0) {
        // Only the fixed tag block is needed: the whole video facts (with the
        // variable block of samples) would give the same block at a far higher cost.
        const Box fixBox = BoxParser::parseBox(file.stream, path, "vfix", 0, 0);
        text = fixBox.content;
        if (fixBox.index >= 0) {
            if (findTag(fixBox, "SN")) {
                metadata.serialNumber = tagText(fixBox, "SN");
            }
            if (findTag(fixBox, "SW_VER")) {
                metadata.softwareVersion = tagText(fixBox, "SW_VER");
            }
            tagFirstByte(fixBox, "STITCHED", stitchedTag);
            tagFirstInt32(fixBox, "FOV", fov);
        }
    } else {
        text = callerText.empty() ? headAndTail(stream) : callerText;
        const size_t sn = findAfterStart(text, "SN=");
        // The 3 here and the 7 below equal the lengths of "SN=" and "SW_VER=".
        if (sn != std::string::npos) {
            metadata.serialNumber = valueInWindow(text, sn, 3);
        }
        const size_t sw = findAfterStart(text, "SW_VER=");
        if (sw != std::string::npos) {
            metadata.softwareVersion = valueInWindow(text, sw, 7);
        }
        // Raw bytes from the ends of a file need one of these two keys to count as camera text.
        // The serial number and version may already be stored when this returns false.
        if (findAfterStart(text, "LENS=") == std::string::npos
            && findAfterStart(text, "STITCHED=1") == std::string::npos) {
            return false;
        }
    }

    metadata.type = orvaneTypeFromStr(text);
    if (text.find("STITCHED=1") != std::string::npos || stitchedTag != 0) {
        metadata.stitched = true;
    }
    switch (metadata.type) {
    case ORVANE_TYPE_KESTRA:
    case ORVANE_TYPE_BRESK:
    case ORVANE_TYPE_QUINDLE:
        metadata.layoutKind = EM_LAYOUT_PANORAMA_360;
        break;
    case ORVANE_TYPE_ORVANE:
        metadata.layoutKind = text.find("MODE=2") != std::string::npos ? EM_LAYOUT_STEREO_180 : EM_LAYOUT_PANORAMA_360;
        break;
    case ORVANE_TYPE_ZELKO:
        // The serial number is the 12 characters at offset 488. A text of 495 characters gives the
        // 7 that are there; a shorter one than 488 is skipped, because substr would throw. This
        // model's layoutKind is not set here.
        if (text.size() >= 488) {
            metadata.serialNumber = text.substr(488, 12);
        }
        break;
    default:
        metadata.layoutKind = layoutFromFov(fov, metadata.videoInfo.fixBox);
        break;
    }
    ORV_OUT("parseFile", "parseFile orvane-type=%d ", static_cast<int>(metadata.type));
    return metadata.type != ORVANE_TYPE_NONE;
}

// Needs metadata.type from parseFile to choose the gyro reader when there is no udta box. The
// result is true when both rig and IMU data are present; a rig that was not asked for counts as
// present, but IMU data that was not asked for does not, so with readImu false the call returns
// false and hasRig tells about the rig.
bool OrvaneParser::parseVideo(const std::string& path, OrvaneMetadata& metadata, bool readRig, bool readImu)
{
    metadata.hasRig = false;
    metadata.hasImu = false;
    const auto opened = OrvaneParser::openReadableFile(path, __FUNCTION__);
    if (!opened) {
        return false;
    }
    std::ifstream& stream = *opened;
    const OpenedFile file { opened, path };
    const Box udta = seekTopLevel(file, "udta");
    if (udta.index < 0) {
        if (readRig) {
            metadata.hasRig = rigFromFixOrVar(file, metadata, "parseVideo");
        } else {
            metadata.hasRig = true;
        }
        if (readImu) {
            ORV_OUT("parseVideo", "-------------------- parse gyro --------------------\n");
            // Types without a case here keep the hasImu of false set at the top.
            switch (metadata.type) {
            case ORVANE_TYPE_KESTRA:
                metadata.hasImu = parseGyroLumidor(path, metadata);
                break;
            case ORVANE_TYPE_TARVO:
            case ORVANE_TYPE_QUINDLE:
            case ORVANE_TYPE_TARVO_MAX:
            case ORVANE_TYPE_DREMI:
                metadata.hasImu = parseGyroStandardV1_12(path, metadata, false, false);
                break;
            case ORVANE_TYPE_ZELKO:
                metadata.hasImu = parseVideoCorvath(path, metadata, false);
                break;
            default:
                break;
            }
        } else {
            metadata.videoInfo = BoxParser::getVelmorVideoInfo(path, true, true);
            metadata.hasImu = false;
        }
        // Comes after the branches above because the tags are looked up in the boxes held by
        // videoInfo; a negative index means there is no such box.
        if (metadata.videoInfo.fixBox.index >= 0) {
            readFixTagFacts(metadata);
        }
        if (metadata.videoInfo.varBox.index >= 0) {
            readGainMaps(metadata);
        }
        return metadata.hasRig && metadata.hasImu;
    }

    // Read once and used three times: for the rig, for parseSHR and for parseGyroStr.
    const std::string content = wholeContent(file, udta);
    if (readRig) {
        ORV_OUT("parseVideo", "-------------------- parse rig has udta str---------------------\n");
        metadata.hasRig = parseRig(content, metadata);
    } else {
        metadata.hasRig = true;
    }
    metadata.videoInfo = BoxParser::getVelmorVideoInfo(path, true, true);
    // A negative fps means not known yet; a rate the record already has is kept.
    if (metadata.fps < 0) {
        metadata.fps = metadata.videoInfo.realFps;
    }
    ORV_OUT("parseVideo", "-------------------- parse gyro --------------------\n");
    if (readImu) {
        // Without the start time neither the SHR data nor the gyro samples are parsed, and the
        // call returns false with a warning.
        if (!parseStartPts(stream, metadata)) {
            logW("OrvaneParser", __FUNCTION__, __LINE__, "no start time trailer in %s\n", path.c_str());
            metadata.hasImu = false;
        } else {
            parseSHR(content, metadata);
            parseGyroStr(content, metadata);
            // Judged by the samples that arrived, so a gyro text that yields none counts as no IMU
            // data.
            metadata.hasImu = !metadata.imuTimes.empty();
        }
    } else {
        // The video facts were read above; reading them again would give the same.
        metadata.hasImu = false;
    }
    ORV_OUT("parseVideo", "----------------------------------------------------\n");
    return metadata.hasRig && metadata.hasImu;
}

// Collects one camera per marker found. A record is the marker, two hex digits giving a length,
// and the data after them. Digits "c8" mean 12 * 16 + 8 = 200: the record handed to the camera is
// 210 characters from the marker's start, and the next search begins 200 characters after it.
// Returns false, with an empty rig, when the text has no marker.
bool OrvaneParser::parseRig(const std::string& text, OrvaneMetadata& metadata)
{
    opencv::Rig& rig = metadata.rig;
    rig.num_cams = 0;
    rig.cams.clear();
    size_t p = text.find(kRigMarker);
    while (p != std::string::npos) {
        if (rig.cams.size() >= kMaxLenses) {
            logW("OrvaneParser", __FUNCTION__, __LINE__, "more than %zu lens records, the rest are ignored\n",
                kMaxLenses);
            break;
        }
        const size_t digits = p + kRigMarkerLength;
        // A marker at the very end of the text may lack one or both digits; those count as 0.
        const int hi = digits < text.size() ? hexDigit(text[digits]) : 0;
        const int lo = digits + 1 < text.size() ? hexDigit(text[digits + 1]) : 0;
        const size_t length = static_cast<size_t>(hi * 16 + lo);
        ORV_OUT("parseRig", "buf_size = %d\n", static_cast<int>(length));
        // substr shortens the record by itself if the text ends earlier.
        const std::string record = text.substr(p, length + 10);
        ORV_OUT("parseRig", "cam_str %s", record.c_str());
        opencv::Camera camera;
        camera.fov = 180.0;
        (void)camera.fromString(record, false);
        rig.cams.push_back(camera);
        // The stated length reaches beyond the text, so no further record can follow.
        if (text.size() < p + length) {
            break;
        }
        // A length below the marker's own would find the same record again.
        p = text.find(kRigMarker, std::max(p + length, p + kRigMarkerLength));
    }
    // num_cams repeats the size of cams and has to be set again whenever the list changes.
    rig.num_cams = static_cast<int32_t>(rig.cams.size());
    ORV_OUT("parseRig", "number of cameras = %d\n", rig.num_cams);
    for (const opencv::Camera& c : rig.cams) {
        ORV_OUT(
            "parseRig", "focal = %.2f, cx = %.2f, cy = %.2f; w = %d, h = %d\n", c.fx, c.cx, c.cy, c.width, c.height);
    }
    return rig.num_cams > 0;
}

// Returns up to length bytes from the start or the end of the file. A file of 10,000 bytes asked
// for 60,000 gives 10,000. A stream in an error state, a length of 0 or less, or an unknown size
// gives an empty text.
std::string OrvaneParser::readFileWindow(std::ifstream& stream, int64_t length, bool fromStart)
{
    if (!stream.good() || length <= 0) {
        return std::string();
    }
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    if (size < 0) {
        stream.clear();
        return std::string();
    }
    length = std::min<int64_t>(length, size);
    stream.seekg(fromStart ? 0 : size - length, std::ios::beg);
    std::string out(static_cast<size_t>(length), '\0');
    stream.read(&out[0], length);
    // Cuts the buffer to what was really read, so a short read leaves no zero bytes at the end.
    out.resize(static_cast<size_t>(std::max<std::streamsize>(0, stream.gcount())));
    // A short read sets the end and fail bits; left in place, they would make the next call return
    // an empty text.
    stream.clear();
    return out;
}

// Reads just the rig, from boxes or from text. With fromBoxes the text argument is ignored, and a
// udta box that holds no lens record is final: vfix and vvar are tried only when udta is absent.
// If the file cannot be opened, hasRig keeps its earlier value.
bool OrvaneParser::parseRigFromFile(
    const std::string& path, OrvaneMetadata& metadata, bool fromBoxes, const std::string& text)
{
    const auto opened = OrvaneParser::openReadableFile(path, __FUNCTION__);
    if (!opened) {
        return false;
    }
    std::ifstream& stream = *opened;
    const OpenedFile file { opened, path };
    if (fromBoxes) {
        const Box udta = seekTopLevel(file, "udta");
        if (udta.index >= 0) {
            metadata.hasRig = parseRig(wholeContent(file, udta), metadata);
            if (metadata.hasRig) {
                ORV_OUT("parseRigFromFile", "-------------------- rig in udta box ---------------------\n");
            }
        } else {
            metadata.hasRig = rigFromFixOrVar(file, metadata, "parseRigFromFile");
        }
    } else {
        // The caller's text spares the file reads; an empty one means the two ends of the file are
        // searched.
        const std::string source = text.empty() ? headAndTail(stream) : text;
        ORV_OUT("parseRigFromFile", "-------------------- parse rig --------------------\n");
        metadata.hasRig = parseRig(source, metadata);
    }
    return metadata.hasRig;
}

} // namespace velmor
