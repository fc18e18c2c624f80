/*
 * Turns the camera's tag blocks into the derived fields of VideoInfo. The path starts in
 * getVelmorVideoInfo, which reads the plain video facts, parses the three blocks under one shared
 * byte budget and hands the filled record to parseVeTag. That method decodes binary tags by
 * copying fixed-size records and the INFO text by key lookup. Its steps share fields of the
 * record, so their order matters: the frame rate is set before the PTS step refines it, and the
 * GPS conversion comes last because it needs the PTS unit and the start PTS.
 */
#include "media_io/metadata/videoinfo.h"

#include "base/velog.h"
#include "media_io/metadata/boxio_p.h"
#include "media_io/metadata/tag.h"
#include "ve_common/std_utils/regularfile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velmor {

namespace {

constexpr const char* kModule = "box_parser";
// A gap in the camera's time stamps longer than this many frames is a jump of
// the clock, not frames lost by the camera; and a recording does not lose
// more frames than it kept (or than this many, for very short ones).
constexpr int64_t kMaxMissingFramesPerGap = 10000;

// A missing name gives a null pointer, so callers can look up and test in one if. The returned
// pointer shares ownership, which keeps the tag alive while its bytes are read.
std::shared_ptr<ve_common::Tag> findTag(const TagMap& tags, const char* name)
{
    const auto it = tags.find(name);
    return it == tags.end() ? nullptr : it->second;
}

std::string tagText(const ve_common::Tag& tag)
{
    const char* data = reinterpret_cast<const char*>(tag.data());
    if (!data) {
        return std::string();
    }
    // The payload need not end in a zero byte, so the search is bounded by dataSize(). Text stops
    // at the first zero, or at the payload's end if there is none.
    const void* zero = std::memchr(data, 0, tag.dataSize());
    return std::string(data, zero ? static_cast<const char*>(zero) - data : tag.dataSize());
}

// Empty pieces are kept except after a trailing separator: "@30" gives "" and "30", "a@" gives
// just "a", and an empty text gives no pieces. Callers therefore check the size before indexing.
std::vector<std::string> splitAt(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find(separator, begin);
        if (end == std::string::npos) {
            parts.push_back(text.substr(begin));
            break;
        }
        parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

// Unsigned decimal with the camera's range rule: a number above the type's
// maximum is reported and keeps its low bits.
template <typename T> T narrowUnsigned(const std::string& value)
{
    // Text without digits yields 0. For uint8_t, "300" is logged and becomes 44 (300 - 256), and
    // "-1" wraps to the largest value, is logged and becomes 255. The maximum is taken from
    // static_cast<T>(-1), so T has to be an unsigned type.
    const unsigned long long number = std::strtoull(value.c_str(), nullptr, 10);
    if (number > static_cast<unsigned long long>(static_cast<T>(-1))) {
        logW(kModule, __FUNCTION__, __LINE__, "Number out of range");
    }
    return static_cast<T>(number);
}

// The general template has no body: a type without a specialisation below does not build instead
// of being converted in some default way.
template <typename T> void convert(const std::string& value, T& out);
template <> void convert(const std::string& value, uint64_t& out)
{
    // Parsed as signed, then cast: "-1" becomes 2^64 - 1, and numbers above the int64_t maximum
    // stop at that maximum.
    out = static_cast<uint64_t>(std::strtoll(value.c_str(), nullptr, 10));
}
template <> void convert(const std::string& value, int32_t& out)
{
    // Keeps the low 32 bits, so both "-1" and "4294967295" end up as -1. Nothing is logged here,
    // unlike in narrowUnsigned.
    out = static_cast<int32_t>(std::strtoul(value.c_str(), nullptr, 10));
}
template <> void convert(const std::string& value, double& out)
{
    out = std::strtod(value.c_str(), nullptr);
}
template <> void convert(const std::string& value, std::string& out)
{
    out = value;
}
template <> void convert(const std::string& value, uint8_t& out)
{
    out = narrowUnsigned<uint8_t>(value);
}
template <> void convert(const std::string& value, uint16_t& out)
{
    out = narrowUnsigned<uint16_t>(value);
}

} // namespace

// out is written on every path, with T() when text or key is missing, so no value of an earlier
// parse survives. The key is matched as a plain substring at its first occurrence; it must carry
// its full prefix and the equals sign, since a bare "FPS=" would also match inside "V_MUX_FPS=".
template <typename T>
void parseVariableFromInfoTag(
    const char* text, size_t length, T& out, const std::string& key, const std::string& separators)
{
    if (!text || length < 1) {
        logW(kModule, __FUNCTION__, __LINE__, "Info TAG no data remain!\n");
        out = T();
        return;
    }
    const std::string info(text, length);
    const size_t at = info.find(key);
    if (key.empty() || at == std::string::npos) {
        logW(kModule, __FUNCTION__, __LINE__, "There is no variable like %s!\n", key.c_str());
        out = T();
        return;
    }
    const size_t begin = at + key.size();
    // In "V_F_NUM=300 V_FPS=30" with key "V_F_NUM=", at is 0, begin is 8 and the blank is found at
    // 11, giving "300". The search starts at the key itself, so a separator inside the key puts
    // end before begin; the value is then empty. Without a separator the value runs to the end of
    // the text.
    size_t end = info.find_first_of(separators, at);
    if (end == std::string::npos || end < begin) {
        end = end == std::string::npos ? info.size() : begin;
    }
    convert(info.substr(begin, end - begin), out);
}

// The template's body is visible only in this source file, so other files can link just the types
// instantiated here. A new type needs a line here and a convert specialisation.
template void parseVariableFromInfoTag<uint64_t>(
    const char*, size_t, uint64_t&, const std::string&, const std::string&);
template void parseVariableFromInfoTag<int32_t>(const char*, size_t, int32_t&, const std::string&, const std::string&);
template void parseVariableFromInfoTag<double>(const char*, size_t, double&, const std::string&, const std::string&);
template void parseVariableFromInfoTag<std::string>(
    const char*, size_t, std::string&, const std::string&, const std::string&);
template void parseVariableFromInfoTag<uint8_t>(const char*, size_t, uint8_t&, const std::string&, const std::string&);
template void parseVariableFromInfoTag<uint16_t>(
    const char*, size_t, uint16_t&, const std::string&, const std::string&);

// Commas separate the values and a blank after a value ends the list. The struct is reset first,
// so a short list leaves the rest at zero: "V_CROP_SCALE=1,2 V_TD=0" sets value0 to 1 and value1
// to 2 and returns.
void VideoInfo::parseCropSacaleFromInfoTag(const char* text, size_t length, CROP_SCALE_STRUCT& cropScale)
{
    cropScale = CROP_SCALE_STRUCT();
    if (!text || length < 1) {
        logW(kModule, __FUNCTION__, __LINE__, "Info TAG no data remain!\n");
        return;
    }
    const std::string info(text, length);
    const std::string key = "V_CROP_SCALE=";
    const size_t at = info.find(key);
    if (at == std::string::npos) {
        logW(kModule, __FUNCTION__, __LINE__, "There is no V_CROP_SCALE info!\n");
        return;
    }
    size_t position = at + key.size();
    for (int field = 0; field < 8; ++field) {
        // Accepts blanks after a comma, as in "1, 2". Repeated commas collapse too: "1,,2" puts 2
        // into the second field, not the third.
        while (position < info.size() && (info[position] == ' ' || info[position] == ',')) {
            ++position;
        }
        // find_first_of returns the largest size_t when nothing is found; the minimum turns that
        // into the end of the text.
        const size_t end = std::min(info.find_first_of(" ,", position), info.size());
        const std::string value = position < end ? info.substr(position, end - position) : std::string();
        switch (field) {
        case 0:
            cropScale.value0 = narrowUnsigned<uint16_t>(value);
            break;
        case 1:
            cropScale.value1 = narrowUnsigned<uint16_t>(value);
            break;
        case 2:
            cropScale.value2 = narrowUnsigned<uint16_t>(value);
            break;
        case 3:
            cropScale.value3 = narrowUnsigned<uint16_t>(value);
            break;
        case 4:
            cropScale.scale0 = std::strtof(value.c_str(), nullptr);
            break;
        case 5:
            cropScale.scale1 = std::strtof(value.c_str(), nullptr);
            break;
        case 6:
            cropScale.value4 = narrowUnsigned<uint16_t>(value);
            break;
        default:
            cropScale.value5 = narrowUnsigned<uint8_t>(value);
            break;
        }
        // Returning at the end of the text also keeps position from moving past it in the next
        // round.
        if (end >= info.size() || info[end] == ' ') {
            return;
        }
        position = end + 1;
    }
}

// Expects fps, width and height to hold the container's values, or zero where unknown. Fields
// whose tag is absent mostly keep what they had, which matters when the method runs again after
// syncVeTags.
void VideoInfo::parseVeTag(bool /*reserved*/, bool readVariable, bool readStabilize)
{
    if (const auto resolution = findTag(fixBox.tags, "VIDEO_RESOLUTION")) {
        const std::vector<std::string> parts = splitAt(tagText(*resolution), '@');
        if (parts.size() >= 2) {
            recordFps = std::strtod(parts[1].c_str(), nullptr);
            if (fps < 0.001) {
                fps = recordFps;
            }
        }
        if (!parts.empty()) {
            const std::vector<std::string> size = splitAt(parts[0], 'x');
            if (!size.empty()) {
                resolutionWidth = std::atoi(size[0].c_str());
            }
            if (size.size() >= 2) {
                resolutionHeight = std::atoi(size[1].c_str());
            }
            if (width == 0) {
                width = resolutionWidth;
            }
            if (height == 0) {
                height = resolutionHeight;
            }
        }
    }

    // Starting again from fps keeps a second call from building on a rate already refined by the
    // PTS step.
    realFps = fps;
    // An interval of 500 gives 1000 / 500 = 2 frames per second. The initial -1 stands for "no
    // usable tag" and lets the lost-frame search below run.
    int32_t interval = -1;
    if (const auto tag = findTag(fixBox.tags, "INTERVAL"); tag && tag->dataSize() >= 4) {
        std::memcpy(&interval, tag->data(), 4);
        if (interval > 0) {
            realFps = 1000.0f / static_cast<float>(interval);
        }
    }

    if (readStabilize) {
        // The minimum sizes equal those of the target arrays, and the copy length comes from the
        // array. Change both together, or the copy could read past a short tag. A shorter tag is
        // ignored whole; of a longer one the leading bytes are taken.
        if (const auto tag = findTag(stbBox.tags, "STABILIZE_RECORD"); tag && tag->dataSize() >= 56) {
            std::memcpy(stabilizeRecord.data(), tag->data(), stabilizeRecord.size());
        }
        if (const auto tag = findTag(stbBox.tags, "STABILIZE_TOTAL_CROP_RATIO"); tag && tag->dataSize() >= 16) {
            std::memcpy(stabilizeTotalCropRatio.data(), tag->data(), stabilizeTotalCropRatio.size());
        }
    }

    if (readVariable) {
        for (auto [name, records] : { std::make_pair("FOCUS0", &focus0), std::make_pair("FOCUS1", &focus1) }) {
            if (const auto tag = findTag(varBox.tags, name)) {
                // Only whole 64-byte records count: 200 bytes give 3, and the last 8 are dropped.
                records->assign(tag->dataSize() / 64, FocusRecord {});
                for (size_t i = 0; i < records->size(); ++i) {
                    std::memcpy((*records)[i].data(), tag->data() + 64 * i, 64);
                }
            }
        }

        if (const auto tag = findTag(varBox.tags, "GPS")) {
            gpsRecords.clear();
            const uint8_t* data = tag->data();
            // The first four bytes choose the layout. With -1, 28-byte records follow the marker:
            // 60 bytes hold (60 - 4) / 28 = 2. Otherwise 20-byte records start at once, and 60
            // bytes hold 3. A payload under four bytes leaves marker at 0, so the subtraction of 4
            // cannot wrap.
            int32_t marker = 0;
            if (tag->dataSize() >= 4) {
                std::memcpy(&marker, data, 4);
            }
            if (marker == -1) {
                const size_t n = (tag->dataSize() - 4) / 28;
                gpsRecords.resize(n);
                // Copies straight over the structs, which relies on GPS_STRUCT being exactly 28
                // bytes in the stored field order.
                std::memcpy(gpsRecords.data(), data + 4, n * 28);
            } else {
                const size_t n = tag->dataSize() / 20;
                gpsRecords.resize(n);
                for (size_t i = 0; i < n; ++i) {
                    const uint8_t* record = data + 20 * i;
                    std::memcpy(&gpsRecords[i].timeMs, record, 4);
                    std::memcpy(&gpsRecords[i].latitude, record + 4, 8);
                    std::memcpy(&gpsRecords[i].longitude, record + 12, 8);
                }
            }
            if (const auto dashboard = findTag(varBox.tags, "DASHBOARD")) {
                hasDashboard = dashboard->data()[0] != 0;
            }
        }

        if (const auto tag = findTag(varBox.tags, "PTS")) {
            if (const auto unit = findTag(varBox.tags, "PTS_UNIT")) {
                const uint8_t code = unit->data()[0];
                // Code 1 means microseconds, 2 nanoseconds, others milliseconds. Without PTS_UNIT
                // the current value stays. The same unit scales infoVars.startPts at the end of
                // this method.
                ptsUnitsPerSecond = code == 1 ? 1e6 : code == 2 ? 1e9 : 1e3;
            }
            const size_t n = tag->dataSize() / 8;
            ptsSeconds.resize(n);
            for (size_t i = 0; i < n; ++i) {
                uint64_t value;
                std::memcpy(&value, tag->data() + 8 * i, 8);
                ptsSeconds[i] = static_cast<double>(value) / ptsUnitsPerSecond;
            }
            // A record parsed again must not list its dropped frames twice.
            droppedFrames.clear();
            // With a positive interval the rate is already settled by it. The checks on realFps
            // protect the divisions by it below.
            if (interval <= 0 && n > 0 && std::isfinite(realFps) && realFps > 0) {
                for (size_t i = 0; i < n; ++i) {
                    // At 30 fps a gap of 0.1 s spans 3 frame times, so 2 frames are missing. The
                    // first frame has no predecessor and gets a nominal gap, which yields 0. Gaps
                    // running backwards come out negative and are skipped by the negated test.
                    const double gap = i == 0 ? 1.0 / realFps : ptsSeconds[i] - ptsSeconds[i - 1];
                    const double missing = std::round(gap * realFps) - 1;
                    if (!(missing >= 1)) {
                        continue;
                    }
                    // At 30 fps a gap of 400 s would mean 11999 frames: it is skipped, but later
                    // gaps are still examined.
                    if (missing > kMaxMissingFramesPerGap) {
                        logW(kModule, __FUNCTION__, __LINE__, "Frame %d PTS jump of %f s ignored\n",
                            static_cast<int>(i), gap);
                        continue;
                    }
                    // The cap covers the whole recording: 10000 for 500 kept frames, 50000 for
                    // 50000. On reaching it the search ends and the drops listed so far remain.
                    const size_t maxDropped = std::max<size_t>(n, kMaxMissingFramesPerGap);
                    if (droppedFrames.size() + static_cast<size_t>(missing) > maxDropped) {
                        logW(kModule, __FUNCTION__, __LINE__, "Frame %d PTS error: too many dropped frames\n",
                            static_cast<int>(i));
                        break;
                    }
                    for (int64_t m = 0; m < static_cast<int64_t>(missing); ++m) {
                        // Positions count in the sequence with lost frames put back. Two frames
                        // missing before frame 5 get 5 and 6, since the list grows with each one;
                        // one missing before frame 8 then gets 8 + 2 = 10.
                        const int position = static_cast<int>(i + droppedFrames.size());
                        logW(kModule, __FUNCTION__, __LINE__, "Frame %d PTS error: %f", position, gap);
                        droppedFrames.push_back(position);
                    }
                }
                // The last minus the first time stamp covers one frame time too few, so one is
                // added. With 298 kept and 2 lost frames over 10 s the rate is 300 / 10 = 30.
                const double span = 1.0 / realFps + ptsSeconds.back() - ptsSeconds.front();
                if (span > 0) {
                    realFps = static_cast<double>(droppedFrames.size() + n) / span;
                }
            }
        }

        // A key absent from the text is logged and its field reset, so infoVars then reflects this
        // tag alone.
        if (const auto tag = findTag(varBox.tags, "INFO")) {
            const char* text = reinterpret_cast<const char*>(tag->data());
            const size_t length = tag->dataSize();
            const std::string sep = " ";
            parseVariableFromInfoTag(text, length, infoVars.startPts, "V_S_PTS=", sep);
            parseVariableFromInfoTag(text, length, infoVars.endPts, "V_E_PTS=", sep);
            parseVariableFromInfoTag(text, length, infoVars.frameNum, "V_F_NUM=", sep);
            parseVariableFromInfoTag(text, length, infoVars.infoFps, "V_FPS=", sep);
            parseVariableFromInfoTag(text, length, infoVars.muxFps, "V_MUX_FPS=", sep);
            parseVariableFromInfoTag(text, length, infoVars.sensor, "V_SENSOR=", sep);
            parseVariableFromInfoTag(text, length, infoVars.imuF, "V_IMU_F=", sep);
            parseVariableFromInfoTag(text, length, infoVars.gyroRange, "V_G_RANGE=", sep);
            parseVariableFromInfoTag(text, length, infoVars.accRange, "V_A_RANGE=", sep);
            parseVariableFromInfoTag(text, length, infoVars.magRange, "V_M_RANGE=", sep);
            parseVariableFromInfoTag(text, length, infoVars.coords, "V_COORDS=", sep);
            parseVariableFromInfoTag(text, length, infoVars.td, "V_TD=", sep);
            parseVariableFromInfoTag(text, length, infoVars.ts, "V_TS=", sep);
            parseVariableFromInfoTag(text, length, infoVars.version, "V_VERSION=", sep);
            parseCropSacaleFromInfoTag(text, length, infoVars.cropScale);
        }
    }

    // A startPts of 0 counts as unknown. In microseconds, 5000000 becomes 5000 ms.
    if (!gpsRecords.empty() && infoVars.startPts != 0) {
        const double startMs = static_cast<double>(infoVars.startPts) * 1000.0 / ptsUnitsPerSecond;
        // Casting a double outside the range of uint64_t is undefined, so the value is bounded
        // first.
        if (startMs >= 0 && startMs < 9.0e18) {
            gpsInfos = GPSInfoHandle::getGpsInfoVec(gpsRecords, static_cast<uint64_t>(startMs));
        }
    }
}

// Only tags are merged, not derived fields. The pairs hold pointers, so the insertions reach this
// record's own maps.
void VideoInfo::syncVeTags(VideoInfo other)
{
    for (auto [mine, theirs] : { std::make_pair(&fixBox.tags, &other.fixBox.tags),
             std::make_pair(&varBox.tags, &other.varBox.tags), std::make_pair(&stbBox.tags, &other.stbBox.tags) }) {
        if (mine->empty() || theirs->empty()) {
            continue;
        }
        for (const auto& entry : *theirs) {
            mine->emplace(entry.first, entry.second); // keeps a tag present here
        }
    }
}

VideoInfo BoxParser::getVelmorVideoInfo(const std::string& path, bool readVariable, bool readStabilize)
{
    VideoInfo info = getVideoInfo(path);
    // For a path that is not a regular file the blocks are not parsed, and the result of
    // getVideoInfo is returned as it is.
    if (!isRegularFile(path)) {
        return info; // refused and logged above
    }
    // The three blocks share one cap: what one file's blocks may take in all.
    uint64_t left = kMaxTagBlockBytes;
    for (auto [box, type] : { std::make_pair(&info.fixBox, "vfix"), std::make_pair(&info.varBox, "vvar"),
             std::make_pair(&info.stbBox, "vstb") }) {
        *box = parseBox(path, type, 0, 0, left);
        // The minimum stops the unsigned budget at 0 instead of letting it wrap to a huge value
        // when a block's content exceeds what was left.
        left -= std::min<uint64_t>(left, box->content.size());
    }
    // The lambda fills info in place, so after a failure it may be half derived. A fresh record is
    // returned instead of it.
    if (!boxio::withinMemory(__FUNCTION__, path, [&] { info.parseVeTag(false, readVariable, readStabilize); })) {
        VideoInfo unread; // as a file that cannot be read
        unread.parsed = true;
        return unread;
    }
    return info;
}

} // namespace velmor
