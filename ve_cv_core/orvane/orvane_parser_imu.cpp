// IMU and exposure readers of the camera metadata parser.
#include "ve_cv_core/orvane/orvane_parser.h"

#include "base/velog.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/imu_filter/imu_complementary.h"
#include "ve_cv_core/imu_filter/orvane_realtime.h"
#include "ve_cv_core/orvane/interp_utils.h"
#include "ve_cv_core/orvane/orvane_imu.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_tags.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string_view>

// Decodes motion and exposure samples from several binary layouts into one record, with times in
// seconds, angular rates in radians per second and accelerations in metres per second squared.
// Each reader finds its block by a marker or tag name, limits the stored count to the bytes
// present, scales the raw 16-bit values and appends to the record's parallel vectors. Exposures,
// frame times and the time offset feed the orientation work, so the standard reader loads them
// before it walks the samples. The real-time path hands samples to a filter and stores
// orientations per frame instead of the samples.
#define ORV_OUT(function, ...) printf_output(__FILE__, function, __LINE__, __VA_ARGS__)

namespace velmor {
namespace {

const char kImuMarker[] = "\xA5\xA5\xA5\xA5"; // 8K IMU block head; udta exposure record
const char kPackMarker[] = "\x55\xAA\x55\xAA"; // 8K exposure block; udta gyro package
constexpr double kPi = 3.14159265358979323846;
// 10^-6 in single precision, the factor of the motion sample time stamps.
const double kMicro = static_cast<double>(1e-6f);

size_t findMarker(const std::string& content, const char* marker, size_t from)
{
    return bytes::find(content, marker, 4, from);
}

// Returns the offsets in ascending order and without overlap: eight marker bytes in a row give two
// offsets. They are only candidates, because the same four bytes can also occur inside sample
// data, so the callers still check what follows.
std::vector<size_t> allMarkers(const std::string& content, const char* marker)
{
    std::vector<size_t> out;
    if (content.size() < 4) {
        return out;
    }
    for (size_t p = findMarker(content, marker, 0); p != std::string::npos; p = findMarker(content, marker, p + 4)) {
        out.push_back(p);
    }
    return out;
}

// ---- the variable block (standard and stereo readers) ----------------------

// A tag of the variable block found by its name and checked by its type text.
struct RawTag {
    bool found = false;
    size_t pos = 0; // first byte of the name
    std::string typeText; // type field up to its first zero byte
    // Counts units of the tag's type, not bytes: the readers take a U64 unit as 8 bytes and a U8
    // unit as one.
    int32_t count = 0;
    size_t dataOffset = 0; // pos + 44
    // Runs to the end of the whole block, not to the end of this tag, so it limits memory access
    // but does not prove that the bytes belong to the tag.
    size_t dataAvailable = 0;
};

// The name sits at offset 0, the type text at 32, the count at 40 and the data at 44. A hit on the
// name alone is not enough, since the same letters can occur in other data; the search goes on
// until the type text matches as well.
RawTag findRawTag(const std::string& block, const char* name, const char* type)
{
    RawTag tag;
    const size_t nameLength = std::strlen(name);
    const size_t typeLength = std::strlen(type);
    size_t from = 0;
    while (true) {
        const size_t p = bytes::find(block, name, nameLength, from);
        // Ending the search here loses nothing, as a later hit would lie even closer to the end of
        // the block.
        if (p == std::string::npos || p + 32 + typeLength > block.size()) {
            return tag;
        }
        // This compares only the start of the type field, so a longer text that begins with the
        // wanted type passes too; the full text is kept in typeText for a stricter check.
        if (block.compare(p + 32, typeLength, type) == 0) {
            // The count must lie inside the block too.
            if (!bytes::readLE(block, p + 40, tag.count)) {
                return tag;
            }
            tag.found = true;
            tag.pos = p;
            const std::string field = block.substr(p + 32, 8);
            tag.typeText = field.substr(0, field.find('\0'));
            tag.dataOffset = p + 44;
            // Cannot wrap around, because reading the count has shown that the block reaches at
            // least 44 bytes past the name.
            tag.dataAvailable = block.size() - tag.dataOffset;
            return tag;
        }
        // The names searched for in these readers have three letters, so this steps just past the
        // rejected hit.
        from = p + 3;
    }
}

// The type text of a found byte tag must be exactly "U8" and its count positive.
bool checkByteTag(const RawTag& tag, const char* function, const char* kind)
{
    printf_output(__FILE__, function, __LINE__, "%s string: %s\n", kind, tag.typeText.c_str());
    // The tag search accepted a prefix, so a type such as U8X is turned away only here.
    if (tag.typeText != "U8") {
        printf_output(__FILE__, function, __LINE__, "invalid %s data type.\n", kind);
        return false;
    }
    printf_output(__FILE__, function, __LINE__, "pack_size %d\n", tag.count);
    if (tag.count < 1) {
        printf_output(__FILE__, function, __LINE__, "invalid %s data packet size.\n", kind);
        return false;
    }
    return true;
}

// Text that does not start with a number gives 0, which the caller cannot tell from a real 0, and
// characters after the digits are ignored.
int64_t toInt64(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}
int toInt(const std::string& text)
{
    return std::atoi(text.c_str());
}

// Whole records of `recordSize` bytes that a count of `units` units of `unitSize`
// bytes promises, cut to what the data really holds.
size_t boundedRecords(
    uint64_t units, size_t unitSize, size_t recordSize, size_t available, const char* function, const char* what)
{
    // Computed in 64 bits, since a 32-bit count times 8 can exceed 32 bits. A count of 100 single
    // bytes with 8-byte records promises 12 records, and the 4 bytes left over are dropped.
    const uint64_t promised = units * unitSize / recordSize;
    const uint64_t present = available / recordSize;
    if (promised > present) {
        logW("OrvaneParser", function, __LINE__, "%s: count promises %llu records but the block holds %llu\n", what,
            static_cast<unsigned long long>(promised), static_cast<unsigned long long>(present));
        return static_cast<size_t>(present);
    }
    return static_cast<size_t>(promised);
}

// Empties the sample vectors and makes room for n samples (n is already checked
// against the bytes that hold them).
void restartSamples(OrvaneMetadata& m, size_t n, bool withOrientations)
{
    m.imuTimes.clear();
    m.gyro.clear();
    m.accel.clear();
    // Orientations are emptied even when none will follow, so that no set from earlier samples
    // stays beside new samples it does not belong to.
    m.imuOrientations.clear();
    m.imuTimes.reserve(n);
    m.gyro.reserve(n);
    m.accel.reserve(n);
    if (withOrientations) {
        m.imuOrientations.reserve(n);
    }
}

// One 20-byte record of the variable block and of the 8K block: an 8-byte time stamp in
// microseconds, three gyro values from byte 8 and three accelerometer values from byte 14, all
// little-endian.
struct MotionSample {
    uint64_t stamp;
    int16_t g[3];
    int16_t a[3];
};

MotionSample readMotionSample(const std::string& block, size_t offset)
{
    // The read results are not checked here; the callers limit the record index by the bytes
    // present before they ask for a sample.
    MotionSample s {};
    bytes::readLE(block, offset, s.stamp);
    for (int i = 0; i < 3; ++i) {
        bytes::readLE(block, offset + 8 + 2 * i, s.g[i]);
        bytes::readLE(block, offset + 14 + 2 * i, s.a[i]);
    }
    return s;
}

// Files whose vvar box the video facts read (the box reader's media suffixes);
// any other file is a side file.
bool isMediaPath(const std::string& path)
{
    // The comparison is case-sensitive and knows just these spellings, so a name ending in .Mp4
    // does not count as media.
    for (const char* suffix : { ".mp4", ".MP4", ".mov", ".MOV", ".vedat" }) {
        const size_t n = std::strlen(suffix);
        if (path.size() >= n && path.compare(path.size() - n, n, suffix) == 0) {
            return true;
        }
    }
    return false;
}

// ---- 8K model ---------------------------------------------------------------

struct LumidorHeader {
    // These five fields follow the 4-byte marker, at offsets 4 to 20, and the sample records begin
    // at offset 24.
    uint32_t bitWidth = 0, sampleRate = 0, gyroRange = 0, accRange = 0, records = 0;
    // This is no header field of its own but the time stamp of the first sample record, so it says
    // nothing when the block has no records.
    uint64_t imuStart = 0;
    bool complete = false;
};

LumidorHeader readLumidorHeader(const std::string& content, size_t c)
{
    LumidorHeader h;
    // Covers the 24 header bytes only. The start stamp is read separately, because a block without
    // samples may end right after its header.
    h.complete = bytes::readLE(content, c + 4, h.bitWidth) && bytes::readLE(content, c + 8, h.sampleRate)
        && bytes::readLE(content, c + 12, h.gyroRange) && bytes::readLE(content, c + 16, h.accRange)
        && bytes::readLE(content, c + 20, h.records);
    bytes::readLE(content, c + 24, h.imuStart);
    return h;
}

// The value is 8 binary bytes directly behind a 12-character key. A failed search can be passed in
// as it is and gives false.
bool readPtsKey(const std::string& content, size_t keyPos, uint64_t& value)
{
    return keyPos != std::string::npos && bytes::readLE(content, keyPos + 12, value);
}

// Frames of the real-time orientation output: one time per frame up to the last
// frame with a time (or the frame count), a frame without its own time taking the
// one after it, moved to the middle of its exposure.
constexpr int64_t kMaxOutputFrames = 1 << 22; // 38 hours at 30 frames per second

bool realTimeFrameTimes(const OrvaneMetadata& m, std::vector<double>& frames)
{
    // Frame numbers may have gaps, so the length comes from the highest number and not from the
    // number of entries: times for frames 0, 1 and 3 give 4 output frames.
    const int64_t n = m.frameTimes.empty() ? m.frameCount : static_cast<int64_t>(m.frameTimes.rbegin()->first) + 1;
    if (n < 0 || n > kMaxOutputFrames) {
        logE("OrvaneParser", __FUNCTION__, __LINE__, "%lld frames for the orientation output\n",
            static_cast<long long>(n));
        return false;
    }
    frames.assign(static_cast<size_t>(n), -1.0);
    // Going backwards fills a run of gaps in one pass, because the following frame already has its
    // time. With times for 0, 1 and 3, frame 2 takes the time of frame 3. Without any frame times
    // all entries stay at -1.
    for (int64_t j = n - 1; j >= 0; --j) {
        const auto it = m.frameTimes.find(static_cast<int32_t>(j));
        if (it != m.frameTimes.end()) {
            frames[static_cast<size_t>(j)] = it->second;
        } else if (j + 1 < n) {
            frames[static_cast<size_t>(j)] = frames[static_cast<size_t>(j + 1)];
        }
    }
    // Interpolation needs a duration for each exposure time, so the shift is left out when the two
    // lists differ in length or are empty.
    if (!m.exposureTimes.empty() && m.exposureTimes.size() == m.exposureDurations.size()) {
        int hint = 0;
        for (double& t : frames) {
            // The exposure is looked up at the unshifted time. With an exposure of 10 ms and a
            // reference of 2 ms, the frame moves 4 ms earlier, or 0.8 ms with HDR set.
            const double e = interp1(m.exposureTimes, m.exposureDurations, t, hint) - m.referenceExposure;
            t -= m.hdr ? e / 10 : e * 0.5;
        }
    }
    return true;
}

// Mean interval of the motion samples from the first one not before windowStart;
// 1/800 s when there are not two such samples.
double meanSampleInterval(const std::string& block, size_t offset, size_t n, double windowStart)
{
    // The value n stands for no sample found; the test after the loop then catches this case, an
    // empty block and a match on the last sample alike.
    size_t firstIndex = n;
    double firstTime = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t
            = static_cast<double>(static_cast<int64_t>(readMotionSample(block, offset + 20 * i).stamp)) * kMicro;
        if (t >= windowStart) {
            firstIndex = i;
            firstTime = t;
            break;
        }
    }
    if (firstIndex + 1 >= n) {
        return 0.00125;
    }
    const double last
        = static_cast<double>(static_cast<int64_t>(readMotionSample(block, offset + 20 * (n - 1)).stamp)) * kMicro;
    // Divides by the number of intervals, not of samples: stamps at 0, 1, 2, 3 and 4 ms with a
    // window from 1 ms give (4 - 1) / 3 = 1 ms.
    const double interval = (last - firstTime) / static_cast<double>(n - 1 - firstIndex);
    // Stamps that stand still or run backwards over the window would give a zero or negative
    // interval, so they also fall back to the default.
    return (interval > 0 && std::isfinite(interval)) ? interval : 0.00125;
}

} // namespace

// Gets hold of the vvar content, from the video facts or by searching the opened file, and leaves
// the decoding to parseLumidorContent. The video duration from the facts goes along, as it helps
// to choose the right block.
bool OrvaneParser::parseGyroLumidor(const std::string& path, OrvaneMetadata& metadata)
{
    const auto opened = openReadableFile(path, __FUNCTION__);
    if (!opened) {
        return false;
    }
    std::ifstream& stream = *opened;
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    ORV_OUT("parseGyroLumidor", "file size is: %lld\n", static_cast<long long>(size));
    metadata.videoInfo = BoxParser::getVelmorVideoInfo(path, true, true);
    // A negative rate means not known yet; a rate that is already set is kept.
    if (metadata.fps < 0) {
        metadata.fps = metadata.videoInfo.realFps;
    }
    // The facts of a media file hold its vvar box whole; other files are searched for one.
    std::string content;
    if (isMediaPath(path)) {
        content = metadata.videoInfo.varBox.content;
    } else if (size > static_cast<std::streamoff>(BoxParser::kMaxSideFileBytes)) {
        // Its vvar box is read whole: a file larger than any side file is not read.
        logE("OrvaneParser", __FUNCTION__, __LINE__, "side file %s refused: %lld bytes (at most %llu)\n", path.c_str(),
            static_cast<long long>(size), static_cast<unsigned long long>(BoxParser::kMaxSideFileBytes));
    } else if (Box vvar = BoxParser::seekBox(opened, "vvar", 0, 0); vvar.found()) {
        // From the file opened and sized here, not from whatever has its name now.
        vvar.path = path;
        content = BoxParser::getTagBlockContent(opened, vvar, BoxParser::kMaxTagBlockBytes);
    }
    // After a refused file, or one without the box, the content is still empty. The call then
    // finds no marker and returns false, so no separate exit is needed above.
    return parseLumidorContent(content, metadata.videoInfo.duration, metadata);
}

// Works in four steps: choose the IMU block, read the video times, decode the samples, then read
// the exposures. The first three can fail the call; a missing or oversized exposure block does
// not. Fields written before a failure keep their new values.
bool OrvaneParser::parseLumidorContent(const std::string& content, double duration, OrvaneMetadata& metadata)
{
    // The block is the first candidate whose start time and record count fit the
    // video, or else the last candidate found.
    size_t c = 0;
    for (size_t tries = 0;;) {
        const size_t from = c + 4 * tries;
        const size_t q = findMarker(content, kImuMarker, from);
        if (q == std::string::npos) {
            break;
        }
        c = q;
        std::cout << "pos is : " << c << std::endl;
        const LumidorHeader h = readLumidorHeader(content, c);
        std::cout << "imu start pts: " << h.imuStart << std::endl;
        uint64_t videoStart = 0;
        const bool haveVideoStart = readPtsKey(content, bytes::find(content, "VIDEO_PTS_S:", 12, from), videoStart);
        ++tries;
        // A candidate that cannot be judged is passed over, but its position stays in c, so it can
        // still serve as the last candidate. A rate of zero is excluded because the length test
        // divides by it.
        if (!h.complete || !haveVideoStart || h.sampleRate == 0) {
            continue;
        }
        // The smaller value is subtracted from the larger since both are unsigned. With a video
        // start of 101,000,000 the gap may reach 1,000,000, as the whole-number quotient must be
        // at least 101.
        const uint64_t gap = h.imuStart > videoStart ? h.imuStart - videoStart : videoStart - h.imuStart;
        // A block that starts exactly at the video start passes the first test.
        const bool startFits = gap == 0 || videoStart / gap >= 101;
        // Compares the length the samples span with the video's length: 48,000 records at 800 per
        // second are 60 seconds, which fits a video of 56 seconds but not one of 54.
        const bool lengthFits = std::abs(duration - static_cast<double>(h.records) / h.sampleRate) < 5.0;
        if (startFits && lengthFits) {
            break;
        }
    }
    ORV_OUT("parseGyroLumidor", "lumidor IMU data seeked: %ld", static_cast<long>(c));
    // Without any candidate c is still 0, so the marker is checked again here. The size test comes
    // first to cover empty and very short content.
    if (content.size() < c + 4 || content.compare(c, 4, kImuMarker, 4) != 0) {
        ORV_OUT("parseGyroLumidor", "lumidor IMU HEAD warning\n");
        logW("OrvaneParser", __FUNCTION__, __LINE__, "no 8K IMU block in the vvar box\n");
        return false;
    }
    // Read again because the loop may have ended on a last candidate that failed the tests, and
    // its header can be incomplete.
    const LumidorHeader h = readLumidorHeader(content, c);
    if (!h.complete) {
        logE("OrvaneParser", __FUNCTION__, __LINE__, "8K IMU block header cut off at %zu\n", c);
        return false;
    }
    std::cout << "bitwidth: " << h.bitWidth << "\nsample rate: " << h.sampleRate << "\ngyro Range: " << h.gyroRange
              << "\nacc Range: " << h.accRange << "\nnum Imu package: " << h.records
              << "\nimu start pts: " << h.imuStart << std::endl;

    uint64_t videoStart = 0, videoEnd = 0;
    // Takes the last start key of the content, and without one the block is refused. The end key
    // further down is optional and leaves videoEndTime unchanged when absent.
    if (!readPtsKey(content, content.rfind("VIDEO_PTS_S:"), videoStart)) {
        logE("OrvaneParser", __FUNCTION__, __LINE__, "8K IMU block without video start time\n");
        return false;
    }
    std::cout << "video start pts: " << videoStart << std::endl;
    metadata.videoStartTime = static_cast<double>(videoStart) / 1000000.0;
    if (readPtsKey(content, content.rfind("VIDEO_PTS_E:"), videoEnd)) {
        std::cout << "video end pts: " << videoEnd << std::endl;
        metadata.videoEndTime = static_cast<double>(videoEnd) / 1000000.0;
    }

    // The record count is checked against the bytes before anything is sized by it.
    const size_t available = (content.size() - c - 24) / 20;
    // The subtraction above cannot wrap, since a complete header proves 24 bytes after c. With
    // 2,024 bytes there is room for 100 records, and a count of 101 rejects the block instead of
    // being cut down as in the readers of the variable block.
    if (h.records > available) {
        logE("OrvaneParser", __FUNCTION__, __LINE__, "8K IMU block promises %u records but holds %zu\n", h.records,
            available);
        return false;
    }
    const size_t k = h.records;
    // Turns the full-scale range from degrees to radians per second: a range of 2000 gives
    // 34.9066, so a raw 16384, half of full scale, becomes 17.4533.
    const float gyroScale = static_cast<float>(h.gyroRange) / 180.0f * static_cast<float>(kPi);
    // Turns the full-scale range from g to metres per second squared: a range of 16 gives
    // 156.9064, so a raw 2048 becomes 9.80665.
    const float accScale = static_cast<float>(h.accRange) * 9.80665f;
    metadata.imuTimes.resize(k);
    metadata.gyro.resize(k);
    metadata.accel.resize(k);
    size_t kept = k;
    for (size_t i = 0; i < k; ++i) {
        const MotionSample s = readMotionSample(content, c + 24 + 20 * i);
        metadata.imuTimes.write()[i] = static_cast<double>(s.stamp) / 1000000.0;
        // Negating x and z is a half turn about y, so the axes stay right-handed. The
        // accelerometer below gets the same turn; changing just one of them would put the two
        // sensors into different frames.
        metadata.gyro.write()[i]
            = Eigen::Vector3d(-s.g[0] * static_cast<double>(gyroScale), s.g[1] * static_cast<double>(gyroScale),
                  -s.g[2] * static_cast<double>(gyroScale))
            / 32768.0;
        metadata.accel.write()[i] = Eigen::Vector3d(-s.a[0] * static_cast<double>(accScale),
                                        s.a[1] * static_cast<double>(accScale), -s.a[2] * static_cast<double>(accScale))
            / 32768.0;
        if (i == 0) {
            continue;
        }
        const double step = metadata.imuTimes[i] - metadata.imuTimes[i - 1];
        // The check runs after the sample has been written, so the bad sample already sits in the
        // vectors and is kept or cut by the count chosen below. A 3 ms gap before sample 5 keeps 6
        // samples, while a step back there keeps 5.
        if (step > 0.002 || step < 0) {
            std::cout << "line: " << metadata.imuTimes[i] + 1 << " imu pts : " << s.stamp << " time diff : " << step
                      << std::endl;
            // The samples end here: a sample after a gap is kept, one that goes back
            // in time is not, and nothing of the block's unread tail is left behind.
            kept = step < 0 ? i : i + 1;
            break;
        }
    }
    // All three vectors are cut to the same length, since entries with the same index belong
    // together.
    metadata.imuTimes.resize(kept);
    metadata.gyro.resize(kept);
    metadata.accel.resize(kept);
    OrvaneImu::findTdTsByType(metadata);

    // Searching from the key avoids taking marker bytes inside the IMU samples for the exposure
    // block; without the key the whole content is searched.
    const size_t expKey = content.find("EXP:");
    const size_t e = findMarker(content, kPackMarker, expKey == std::string::npos ? 0 : expKey);
    uint32_t exposures = 0;
    if (e != std::string::npos && bytes::readLE(content, e + 4, exposures) && exposures != 0) {
        // A record has 14 bytes: a 2-byte flag, an 8-byte time and a 4-byte exposure, both in
        // microseconds. The 8 bytes subtracted are the marker and the count, which have just been
        // read.
        const size_t present = (content.size() - e - 8) / 14;
        // A count beyond the data drops all exposures of the block, while the motion samples stay
        // and the call still succeeds.
        if (exposures > present) {
            logE("OrvaneParser", __FUNCTION__, __LINE__, "exposure block promises %u records but holds %zu\n",
                exposures, present);
        } else {
            for (size_t i = 0; i < exposures; ++i) {
                const size_t o = e + 8 + 14 * i;
                uint16_t flag = 0;
                uint64_t time = 0;
                int32_t exposure = 0;
                bytes::readLE(content, o, flag);
                bytes::readLE(content, o + 2, time);
                bytes::readLE(content, o + 10, exposure);
                // Records with another flag value are left out. The two vectors grow together, so
                // their lengths stay equal.
                if (flag == 0) {
                    metadata.exposureTimes.push_back(static_cast<double>(time) / 1000000.0);
                    metadata.exposureDurations.push_back(static_cast<double>(exposure) / 1000000.0);
                }
            }
        }
    }
    return true;
}

// ---- udta records -------------------------------------------------------------

void OrvaneParser::parseSHR(const std::string& content, OrvaneMetadata& metadata)
{
    // Cleared before the frame rate is checked, so a call without a usable rate leaves empty lists
    // and not those of an earlier read.
    metadata.exposureTimes.clear();
    metadata.exposureDurations.clear();
    metadata.exposureTimes.reserve(50000);
    metadata.exposureDurations.reserve(50000);
    const double f = metadata.fps;
    // Written as a negated comparison so that a NaN rate is refused as well.
    if (!(f > 0) || !std::isfinite(f)) {
        logE("OrvaneParser", __FUNCTION__, __LINE__, "no frame rate for the exposure records (%f)\n", f);
        return;
    }
    // The frame period in milliseconds, 33.333 at 30 frames per second. It is the longest exposure
    // accepted and the value the shutter term is subtracted from.
    const double period = 1000.0 / f;
    for (size_t o : allMarkers(content, kImuMarker)) {
        int32_t t = 0, shr = 0;
        // A record is the marker, a time in milliseconds and a shutter value, 4 bytes each.
        if (!bytes::readLE(content, o + 4, t) || !bytes::readLE(content, o + 8, shr)) {
            break; // a record cut off by the end of the box
        }
        // Rates outside the bands below keep the whole frame period as exposure, whatever the
        // record says.
        double e = period;
        if (std::abs(f - 30) < 10) {
            // Used between 20 and 40 frames per second, limits excluded. At 30, a value of 1000
            // gives 33.333 - 7.29 = 26.043 ms, while 5000 gives a negative exposure and the record
            // is skipped.
            e = period - 0.00729 * shr;
        } else if (std::abs(f - 60) < 10 || std::abs(f - 100) < 10 || std::abs(f - 120) < 10) {
            e = period - 0.00361 * shr;
        }
        if (e < 0 || e > period) {
            ORV_OUT("parseSHR", "skip error shr\n");
            ORV_OUT(
                "parseSHR", "[fps %.4f] pos = %d, shr at %d is %d, expo = %f ms\n", f, static_cast<int>(o), t, shr, e);
            continue;
        }
        // Kept in double: in single precision the milliseconds of a long camera
        // up-time lose the spacing of the records.
        metadata.exposureTimes.push_back(t / 1000.0);
        // The lower limit turns an exposure of exactly zero into 0.001 ms, so a stored duration is
        // always positive.
        metadata.exposureDurations.push_back(std::min(std::max(e, 0.001), period) / 1000.0);
    }
    if (!metadata.exposureTimes.empty()) {
        ORV_OUT("parseSHR", "shr loaded %d entries, from %f to %f\n", static_cast<int>(metadata.exposureTimes.size()),
            metadata.exposureTimes.front(), metadata.exposureTimes.back());
    }
}

namespace {

// Header of one package: marker, time in milliseconds and payload size, 4 bytes each, with the
// payload from byte 12. Besides valid and truncated there is a third state with both flags false,
// for a size out of range; the reader skips such a package, whereas a truncated one ends the
// reading.
struct GyroPackage {
    size_t offset = 0;
    int32_t time = 0;
    int32_t payload = 0;
    bool valid = false; // payload size below 500 and inside the content
    bool truncated = false; // header or payload cut off by the end of the content
};

GyroPackage readPackage(const std::string& content, size_t offset)
{
    GyroPackage p;
    p.offset = offset;
    if (!bytes::readLE(content, offset + 4, p.time) || !bytes::readLE(content, offset + 8, p.payload)) {
        p.truncated = true;
        return p;
    }
    // Marker bytes that occur by chance are mostly followed by a senseless size, and this keeps
    // them from being decoded as a package.
    if (p.payload < 0 || p.payload >= 500) {
        return p;
    }
    // Written as a subtraction on the content size; it cannot wrap because the 12 header bytes
    // have been read.
    if (content.size() - (offset + 12) < static_cast<size_t>(p.payload)) {
        p.truncated = true;
        return p;
    }
    p.valid = true;
    return p;
}

} // namespace

// Samples of 12 bytes run on across package borders, so a package may borrow the missing bytes
// from the next one, which then starts after them. Payloads of 100 and 104 bytes give 9 and 8
// samples: the first borrows 8 bytes and the second has 96 left. Only packages carry a time, so
// the sample times are interpolated at the end.
void OrvaneParser::parseGyroStr(const std::string& content, OrvaneMetadata& metadata)
{
    metadata.imuTimes.clear();
    metadata.gyro.clear();
    metadata.accel.clear();
    const std::vector<size_t> offsets = allMarkers(content, kPackMarker);
    ORV_OUT("parseGyroStr", "number gyro package is %d\n", static_cast<int>(offsets.size()));

    const Eigen::Matrix3d c = OrvaneImu::findCorrectionMatrixByType(metadata);
    // 39.2266 is 4 times 9.80665 and 19.6133 is twice that, so the camera model decides the full
    // scale of the accelerometer.
    const float accRange = metadata.type == ORVANE_TYPE_BRESK ? 39.2266f : 19.6133f;
    // 500 degrees per second in radians.
    const float gyroRange = 8.726646f;
    // Bytes at the start of the current package that already completed the last sample of the
    // package before.
    size_t carry = 0;
    // One pair per package that yields samples: the index of its last sample and the package time
    // in seconds.
    std::vector<double> stampIndices, stampTimes;
    std::vector<GyroPackage> packages;
    packages.reserve(offsets.size());
    // The headers are all read before decoding, because completing a sample needs to know whether
    // the next package is usable.
    for (size_t o : offsets) {
        packages.push_back(readPackage(content, o));
    }
    // Room for every sample the packages can hold (bounded by the box's bytes).
    size_t payloadBytes = 0;
    for (const GyroPackage& pack : packages) {
        payloadBytes += pack.valid ? static_cast<size_t>(pack.payload) : 0;
    }
    metadata.gyro.reserve(payloadBytes / 12 + 1);
    metadata.accel.reserve(payloadBytes / 12 + 1);
    int n = 0;
    for (size_t u = 0; u < packages.size(); ++u) {
        const GyroPackage& pack = packages[u];
        // Samples of the packages before this one are kept and still get their times.
        if (pack.truncated) {
            logE("OrvaneParser", __FUNCTION__, __LINE__, "gyro package at %zu runs past the udta box\n", pack.offset);
            break;
        }
        if (!pack.valid) {
            ORV_OUT("parseGyroStr", "gyro error at %d\n", pack.time);
            // No borrowed bytes are pending here, because bytes are only borrowed from a valid
            // package.
            continue;
        }
        const size_t payload = static_cast<size_t>(pack.payload);
        if (carry > payload) {
            // Never happens after the borrow check below; kept as the last guard.
            logE("OrvaneParser", __FUNCTION__, __LINE__, "gyro package at %zu shorter than its carried bytes\n",
                pack.offset);
            carry = 0;
            continue;
        }
        // The borrowed bytes were decoded with the package before, so reading them again would
        // shift all samples that follow.
        const size_t bytesHere = payload - carry;
        std::string sampleBytes = content.substr(pack.offset + 12 + carry, bytesHere);
        size_t newCarry = 0;
        if (bytesHere % 12 != 0) {
            // For 100 bytes the remainder is 4, so 8 bytes are missing.
            const size_t missing = 12 - bytesHere % 12;
            const GyroPackage* next = u + 1 < packages.size() ? &packages[u + 1] : nullptr;
            // A next package with fewer bytes than needed is not used, as one sample is never put
            // together from three packages. This also keeps the carry within the payload of the
            // package that follows.
            if (next && next->valid && static_cast<size_t>(next->payload) >= missing) {
                sampleBytes += content.substr(next->offset + 12, missing);
                newCarry = missing;
            } else {
                if (next && next->valid) {
                    logE("OrvaneParser", __FUNCTION__, __LINE__,
                        "gyro package at %zu cannot complete the last sample of the one before\n", next->offset);
                }
                sampleBytes.resize(bytesHere - bytesHere % 12); // the incomplete sample is not decoded
            }
        }
        const size_t k = sampleBytes.size() / 12;
        for (size_t j = 0; j < k; ++j) {
            // The package time belongs to its last sample, including one completed with borrowed
            // bytes. A package without a whole sample adds no time.
            if (j == k - 1) {
                stampIndices.push_back(n);
                stampTimes.push_back(pack.time / 1000.0);
            }
            int16_t v[6] = {};
            for (int i = 0; i < 6; ++i) {
                // Here the values are big-endian with the accelerometer first, the reverse of the
                // 20-byte motion record in both respects.
                bytes::readBE16(sampleBytes, 12 * j + 2 * i, v[i]);
            }
            const Eigen::Vector3d a(static_cast<float>(v[0]) / 32768.0f * accRange,
                static_cast<float>(v[1]) / 32768.0f * accRange, static_cast<float>(v[2]) / 32768.0f * accRange);
            const Eigen::Vector3d g(static_cast<float>(v[3]) / 32768.0f * gyroRange,
                static_cast<float>(v[4]) / 32768.0f * gyroRange, static_cast<float>(v[5]) / 32768.0f * gyroRange);
            // Both sensors go through the same correction matrix, which keeps them in one common
            // frame.
            metadata.accel.push_back(c * a);
            metadata.gyro.push_back(c * g);
            ++n;
        }
        carry = newCarry;
    }
    ORV_OUT("parseGyroStr", "number of gyro measurements is %d\n", n);
    if (n > 0) {
        OrvaneImu::findTdTsByType(metadata);
    }
    std::vector<double> indices(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        indices[static_cast<size_t>(i)] = i;
    }
    // With packages of 10 samples stamped 100 and 110 ms, samples 9 and 19 get 0.100 and 0.110 s,
    // and sample 14 lies halfway between them. The result replaces the cleared times and matches
    // the gyro and accelerometer vectors by index.
    metadata.imuTimes = interp1(stampIndices, stampTimes, indices);
    if (!metadata.imuTimes.empty()) {
        ORV_OUT("parseGyroStr", "gyro start pts is %f, end at %f , difference is %f\n", stampTimes.front(),
            stampTimes.back(), stampTimes.back() - stampTimes.front());
        ORV_OUT("parseGyroStr", "interp gyro start pts is %f, end at %f, duration is %f\n", metadata.imuTimes.front(),
            metadata.imuTimes.back(), metadata.imuTimes.back() - metadata.imuTimes.front());
    }
}

// ---- standard IMU string ----------------------------------------------------------

bool OrvaneParser::parseGyroStandardV1_12(
    const std::string& path, OrvaneMetadata& metadata, bool /*unused*/, bool realTime)
{
    // The content of the file's vvar box, as the facts just read hold it.
    std::string varContent;
    // When the facts were parsed before, they are kept and only the tag data is read anew and
    // merged in; otherwise the facts are read in full.
    if (metadata.videoInfo.parsed) {
        VideoInfo facts = BoxParser::getVelmorVideoInfo(path, false, false);
        // Taken out before the facts are moved into the merge, after which their content must not
        // be relied on.
        varContent = std::move(facts.varBox.content);
        metadata.videoInfo.syncVeTags(std::move(facts));
        metadata.videoInfo.parseVeTag(true, true, true);
    } else {
        metadata.videoInfo = BoxParser::getVelmorVideoInfo(path, true, true);
        varContent = metadata.videoInfo.varBox.content;
    }
    if (metadata.fps < 0) {
        metadata.fps = metadata.videoInfo.realFps;
    }
    // Bound only after the facts have been refreshed, so that the tags come from the file just
    // read.
    const Box& fix = metadata.videoInfo.fixBox;
    uint8_t byte = 0;
    // The flag is only ever switched on here. It has to be set before parseGyroStandard, which
    // uses it for the frame exposures and the frame time shift.
    if (tagFirstByte(fix, "HDR", byte) && byte == 1) {
        metadata.hdr = true;
    }
    int32_t fov = 0;
    // 180 degrees is split by the stereo tag and 360 is a panorama; another value, such as 150,
    // counts as a single 180 view. Without the tag the layout stays as it was.
    if (tagFirstInt32(fix, "FOV", fov)) {
        if (fov == 180) {
            metadata.layoutKind
                = (tagFirstByte(fix, "STEREO", byte) && byte == 1) ? EM_LAYOUT_STEREO_180 : EM_LAYOUT_SINGLE_180;
        } else {
            metadata.layoutKind = fov == 360 ? EM_LAYOUT_PANORAMA_360 : EM_LAYOUT_SINGLE_180;
        }
    }

    std::string block;
    if (isMediaPath(path) || !varContent.empty()) {
        // The facts read this media file's vvar box (first one, top level), or
        // a side file named after the box, whole: no second read of what can
        // be megabytes of samples.
        block = std::move(varContent);
    } else {
        // A side file is read whole, so one larger than any side file is
        // refused from the opened file's size before anything is allocated.
        const std::vector<uint8_t> whole = readImageToBuffer(path, static_cast<int64_t>(BoxParser::kMaxSideFileBytes));
        // A view lets the name be searched without copying the buffer, which can be large.
        const std::string_view bytes(reinterpret_cast<const char*>(whole.data()), whole.size());
        if (bytes.find("vvar") != std::string_view::npos) {
            // Skips the 8-byte box header, 4 bytes of size and 4 of type. A file with nothing
            // after the header gives an empty block.
            block = bytes.size() > 8 ? std::string(bytes.substr(8)) : std::string();
        } else {
            block = std::string(bytes);
        }
        // The call goes on with an empty block, in which no tag is found, so it ends with false.
        if (whole.empty()) {
            logE("OrvaneParser", __FUNCTION__, __LINE__,
                "no variable block from side file %s (empty, unreadable or larger than %llu bytes)\n", path.c_str(),
                static_cast<unsigned long long>(BoxParser::kMaxSideFileBytes));
        }
    }
    // Exposures come first because the real-time path in parseGyroStandard shifts the frame times
    // by them. A missing exposure tag does not fail the call.
    parseEXPStrCorvath(block, metadata);
    return parseGyroStandard(block, metadata, realTime);
}

// The existing exposures are cleared only once a usable tag has been found, so a block without one
// leaves them untouched.
void OrvaneParser::parseEXPStrCorvath(const std::string& block, OrvaneMetadata& metadata)
{
    const RawTag tag = findRawTag(block, "EXP", "U8");
    if (!tag.found) {
        ORV_OUT("parseEXPStrCorvath", "invalid expo data.\n");
        return;
    }
    if (!checkByteTag(tag, "parseEXPStrCorvath", "expo")) {
        return;
    }
    const size_t samples
        = boundedRecords(static_cast<uint64_t>(tag.count), 1, 8, tag.dataAvailable, __FUNCTION__, "EXP tag");
    metadata.exposureTimes.clear();
    metadata.exposureDurations.clear();
    metadata.exposureTimes.reserve(samples);
    metadata.exposureDurations.reserve(samples);
    for (size_t r = 0; r < samples; ++r) {
        // A record is the time in milliseconds and the exposure in microseconds, 4 bytes each;
        // both are stored in seconds.
        uint32_t ms = 0, us = 0;
        bytes::readLE(block, tag.dataOffset + 8 * r, ms);
        bytes::readLE(block, tag.dataOffset + 8 * r + 4, us);
        const double t = ms / 1000.0;
        // Drops a record that goes back behind the last kept one: times 1000, 1033, 1020 and 1066
        // lose the 1020. Equal times are kept, and the first two records are stored in whatever
        // order they come.
        if (r >= 2 && !metadata.exposureTimes.empty() && t < metadata.exposureTimes.back()) {
            ORV_OUT("parseEXPStrCorvath", "expo pts backward: %d %d %f", static_cast<int>(r), static_cast<int>(ms),
                metadata.exposureTimes.back());
            continue;
        }
        metadata.exposureTimes.push_back(t);
        metadata.exposureDurations.push_back(us / 1000000.0);
    }
    ORV_OUT("parseEXPStrCorvath", "number of expo samples extracted: %d\n",
        static_cast<int>(metadata.exposureTimes.size()));
}

// Builds the frame clock first, then the list of output frames if orientations are wanted, and
// walks the samples last, since the filter needs the frame times while the samples arrive. A false
// return can leave the frame times and the start time already updated.
bool OrvaneParser::parseGyroStandard(const std::string& block, OrvaneMetadata& metadata, bool realTime)
{
    const Eigen::Matrix3d c = OrvaneImu::findCorrectionMatrixByType(metadata);
    OrvaneImu::findTdTsByType(metadata);

    const RawTag imu = findRawTag(block, "IMU", "U8");
    std::string startText, frameText, gyroText, accText;
    const bool haveStart = findVariable(block, "V_S_PTS=", startText);
    const bool haveFrames = findVariable(block, "V_F_NUM=", frameText);
    // The tag, the start time and both ranges are required, as samples can be neither placed nor
    // scaled without them. The frame count is optional.
    if (!imu.found || !haveStart || !findVariable(block, "V_G_RANGE=", gyroText)
        || !findVariable(block, "V_A_RANGE=", accText)) {
        logW("OrvaneParser", __FUNCTION__, __LINE__, "variable block without IMU tag, start time or ranges\n");
        return false;
    }
    // Time stamps count in milliseconds unless the facts give another unit: 5,000 is 5 seconds by
    // default, and 5,000,000 is the same with 1,000,000 units per second.
    const double ptsUnit = metadata.videoInfo.ptsUnitsPerSecond > 0 ? metadata.videoInfo.ptsUnitsPerSecond : 1000.0;

    // Frame clock, with the frames the camera lost moved out of the way.
    const RawTag pts = findRawTag(block, "PTS", "U64");
    if (pts.found && pts.count > 0) {
        const size_t n
            = boundedRecords(static_cast<uint64_t>(pts.count), 8, 8, pts.dataAvailable, __FUNCTION__, "PTS tag");
        const std::vector<int32_t>& dropped = metadata.videoInfo.droppedFrames;
        const auto& exposureRecords = metadata.videoInfo.exposureRecords;
        size_t next = 0;
        int64_t lost = 0;
        // The clock holds entries only for recorded frames, so the numbers of lost ones are
        // skipped. With frames 2 and 3 lost, entries 0 to 3 become frames 0, 1, 4 and 5. The list
        // of lost frames must be ascending, because it is walked only once.
        for (size_t k = 0; k < n; ++k) {
            int64_t index = static_cast<int64_t>(k) + lost;
            while (next < dropped.size() && dropped[next] <= index) {
                // A number listed twice is already behind the index at its second turn and does
                // not shift the frames again.
                if (dropped[next] == index) {
                    ++index;
                    ++lost;
                }
                ++next;
            }
            int64_t value = 0;
            bytes::readLE(block, pts.dataOffset + 8 * k, value);
            const int32_t frame = static_cast<int32_t>(index);
            metadata.frameTimes.write()[frame] = static_cast<double>(value) / ptsUnit;
            // Exposure records are matched by clock entry, not by the corrected frame number,
            // since both lists leave out the lost frames.
            if (exposureRecords.size() > k) {
                const float scale = metadata.hdr ? 16.0f : 1.0f;
                // The exposure is base times two to the exponent: base 1 with exponent -7 gives
                // 0.0078125, and 0.125 with the HDR factor of 16.
                metadata.frameExposures.write()[frame]
                    = exposureRecords[k].base * scale * std::exp2(exposureRecords[k].exponent);
            }
        }
    }
    std::vector<double> outputFrames;
    // Has to follow the clock loop, which fills the times used here. A refused frame count ends
    // the call before the stored samples are touched.
    if (realTime && !realTimeFrameTimes(metadata, outputFrames)) {
        return false;
    }

    const int64_t startValue = toInt64(startText);
    metadata.videoStartTime = static_cast<double>(startValue) / ptsUnit;
    std::cout << "video pts : " << startValue << std::endl;
    if (haveFrames) {
        metadata.frameCount = toInt64(frameText);
        logD("OrvaneParser", __FUNCTION__, __LINE__, "number of frames is %d\n", static_cast<int>(metadata.frameCount));
    }
    const int gyroRange = toInt(gyroText);
    const int accRange = toInt(accText);
    std::cout << gyroText << "," << gyroRange << "\n"
              << accText << "," << accRange << "\n"
              << imu.typeText << "," << static_cast<uint32_t>(imu.count) << std::endl;

    const uint32_t count = static_cast<uint32_t>(imu.count);
    // At least two whole samples' worth of bytes must be exceeded from one: 20 bytes, a single
    // sample, are not enough to go on.
    if (count <= 20) {
        return false;
    }
    const size_t n = boundedRecords(count, 1, 20, imu.dataAvailable, __FUNCTION__, "IMU tag");

    // Time of the first sample already in the record, read before the vectors are emptied below.
    // New samples have to lie after it.
    double base = metadata.imuTimes.empty() ? 0.0 : metadata.imuTimes.front();
    const bool hadSamples = !metadata.imuTimes.empty();
    // The real-time path stores no samples, so it needs no room for them.
    restartSamples(metadata, realTime ? 0 : n, false);
    metadata.fullStabOrientations.clear();
    metadata.antiShakeOrientations.clear();
    metadata.rollingShutterOrientations.clear();

    // The matrices apply from right to left: first the correction of the sensor axes, then the
    // mounting rotation.
    const Eigen::Matrix3d p = metadata.mountRotation * c;
    // Radians per second for one raw step: a range of 2000 gives 34.9066 / 32768, about 0.001065.
    const double gyroScale = static_cast<double>(static_cast<float>(gyroRange) / 180.0f) * kPi / 32768.0;
    const double accScale = static_cast<double>(static_cast<float>(accRange) * 9.80665f) / 32768.0;
    // Samples from up to one second before the video are kept as lead-in.
    const double windowStart = metadata.videoStartTime - 1.0;

    // With the real-time option the samples feed the orientation filter, which
    // fills the frames as soon as the samples cover their readout.
    std::unique_ptr<OrvanoRealTime> filter;
    size_t nextFrame = 0;
    const double td = metadata.timeOffset;
    const double ts = metadata.readoutTime;
    // Needs the filter and the three output vectors at full size, so it may be called only after
    // the set-up below. The orientations reflect the samples fed in up to the moment of the call.
    auto fillFrame = [&](size_t j) {
        filter->getFullAndAntiQuaternionByTime(
            outputFrames[j], metadata.fullStabOrientations.write()[j], metadata.antiShakeOrientations.write()[j]);
        filter->getRsQuaternionByTime(outputFrames[j], metadata.rollingShutterOrientations.write()[j]);
    };
    if (realTime) {
        // The interval is measured over the same window that the sample loop uses, so discarded
        // samples do not influence it.
        filter = std::make_unique<OrvanoRealTime>(
            4, false, td, ts, meanSampleInterval(block, imu.dataOffset, n, windowStart));
        metadata.fullStabOrientations.resize(outputFrames.size());
        metadata.antiShakeOrientations.resize(outputFrames.size());
        metadata.rollingShutterOrientations.resize(outputFrames.size());
    }
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
        const MotionSample s = readMotionSample(block, imu.dataOffset + 20 * i);
        const double t = static_cast<double>(static_cast<int64_t>(s.stamp)) * kMicro;
        // The margin of one microsecond drops samples at or before the base time, among them
        // records with a zero stamp when the base is 0.
        if (base + 1e-6 > t) {
            continue;
        }
        const Eigen::Vector3d g = p * (Eigen::Vector3d(s.g[0], s.g[1], s.g[2]) * gyroScale);
        const Eigen::Vector3d a = p * (Eigen::Vector3d(s.a[0], s.a[1], s.a[2]) * accScale);
        if (windowStart > t) {
            continue;
        }
        // In a record without earlier samples the first accepted one becomes the base, so stamps
        // that fall back to it or before it are dropped from then on.
        if (first && !hadSamples) {
            base = t;
        }
        first = false;
        // Without the filter the sample is stored, and the three vectors grow together. With it
        // the vectors stay empty and only the orientations remain.
        if (!filter) {
            metadata.accel.push_back(a);
            metadata.gyro.push_back(g);
            metadata.imuTimes.push_back(t);
            continue;
        }
        filter->parseIMU({ g }, { a }, { t });
        // The frame is complete once a sample lies past the end of its readout: with an offset of
        // 0.01, a readout of 0.02 and a frame at 5.000 that is after 5.020. One sample completes
        // at most one frame.
        if (nextFrame < outputFrames.size() && t > td + outputFrames[nextFrame] + 0.5 * ts) {
            fillFrame(nextFrame++);
        }
    }
    // Frames whose readout reaches past the last sample, or that are still waiting, are filled
    // with what the filter has by then.
    for (; filter && nextFrame < outputFrames.size(); ++nextFrame) {
        fillFrame(nextFrame);
    }
    // True when at least one sample passed both time tests, in either mode.
    return !first;
}

// ---- stereo model -----------------------------------------------------------------------

bool OrvaneParser::parseVideoCorvath(const std::string& path, OrvaneMetadata& metadata, bool /*unused*/)
{
    metadata.videoInfo = BoxParser::getVelmorVideoInfo(path, true, true);
    if (metadata.fps < 0) {
        metadata.fps = metadata.videoInfo.realFps;
    }
    // The only case that returns false: a box without usable samples or exposures still counts as
    // success.
    if (!metadata.videoInfo.varBox.found()) {
        logW("OrvaneParser", __FUNCTION__, __LINE__, "no vvar box in %s\n", path.c_str());
        return false;
    }
    // A reference into the record, not a copy. It stays valid because the two readers called below
    // do not replace the video facts.
    const std::string& content = metadata.videoInfo.varBox.content;
    // The time offset has to be set before the samples are read, as their start threshold depends
    // on it. Without it the samples are left out, but exposures and flags are still read.
    if (OrvaneImu::findTdTsByType(metadata)) {
        ORV_OUT("parseVideoCorvath", "video fps: %.3f, imu td: %.9f, imu ts: %.9f\n", metadata.fps, metadata.timeOffset,
            metadata.readoutTime);
        parseGyroStrCorvath(content, metadata);
    }
    parseEXPStrCorvath(content, metadata);

    const VideoInfo& info = metadata.videoInfo;
    if (!info.focus0.empty()) {
        int32_t focus = 0;
        // Copied bytewise, as the value at offset 4 of the entry need not be aligned for a 32-bit
        // read.
        std::memcpy(&focus, info.focus0.front().data() + 4, sizeof(focus));
        metadata.focusValue = focus;
    }
    if (info.stbBox.found()) {
        // The first flag looks at byte 12 alone, the second is also set by byte 22.
        metadata.stbFlag = info.stabilizeRecord[12] != 0;
        metadata.stbFlagAny = info.stabilizeRecord[12] != 0 || info.stabilizeRecord[22] != 0;
    }
    return true;
}

// Stores the samples and, for each, the orientation reached by integrating the angular rates up to
// it. When the tag or one of the texts is missing, the record stays as it was.
void OrvaneParser::parseGyroStrCorvath(const std::string& content, OrvaneMetadata& metadata)
{
    const RawTag imu = findRawTag(content, "IMU", "U8");
    std::string startText, gyroText, accText;
    if (!imu.found || !findVariable(content, "V_S_PTS=", startText) || !findVariable(content, "V_G_RANGE=", gyroText)
        || !findVariable(content, "V_A_RANGE=", accText)) {
        ORV_OUT("parseGyroStrCorvath", "invalid imu data.\n");
        return;
    }
    // Microseconds of a camera up-time kept in double: in single precision they
    // would move the start by milliseconds.
    const int64_t startValue = toInt64(startText);
    metadata.videoStartTime = static_cast<double>(startValue) / 1000000.0;
    // The block is not searched for an end time; it is derived: a start of 12,500,000 and a
    // duration of 60 seconds give 12.5 and 72.5.
    metadata.videoEndTime = metadata.videoStartTime + metadata.videoInfo.duration;
    ORV_OUT("parseGyroStrCorvath", "s_pts string: %s, video start pts %lld\n", startText.c_str(),
        static_cast<long long>(startValue));
    const int gyroRange = toInt(gyroText);
    const int accRange = toInt(accText);
    ORV_OUT("parseGyroStrCorvath", "gyro string: %s, gyro range %d\n", gyroText.c_str(), gyroRange);
    ORV_OUT("parseGyroStrCorvath", "acc string: %s, acc range %d\n", accText.c_str(), accRange);
    if (!checkByteTag(imu, "parseGyroStrCorvath", "imu")) {
        return;
    }

    const Eigen::Matrix3d c = OrvaneImu::findCorrectionMatrixByType(metadata);
    // Integration goes on from the first orientation already in the record. It and the base time
    // must be read before the vectors are restarted.
    Eigen::Quaterniond q
        = metadata.imuOrientations.empty() ? Eigen::Quaterniond::Identity() : metadata.imuOrientations.front();
    const double base = metadata.imuTimes.empty() ? 0.0 : metadata.imuTimes.front();
    // The number the tag promises, used for the log only; the loop runs over n, which is limited
    // by the data.
    const int total = imu.count / 20;
    const size_t n
        = boundedRecords(static_cast<uint64_t>(imu.count), 1, 20, imu.dataAvailable, __FUNCTION__, "IMU tag");
    restartSamples(metadata, n, true);

    const double td = metadata.timeOffset;
    // The offset moves the video start onto the sensor's clock, and one second of lead-in is kept:
    // a start of 12.5 with an offset of 0.02 gives 11.52.
    const double threshold = metadata.videoStartTime + td - 1.0;
    ORV_OUT("parseGyroStrCorvath",
        "video start/end time %.6f/%.6f, td %.6f, video start/end time on imu %.6f/%.6f, imu start time "
        "threshold %.6f\n",
        metadata.videoStartTime, metadata.videoEndTime, td, metadata.videoStartTime + td, td + metadata.videoEndTime,
        threshold);
    // The vectors are already empty here, so a tag too short for one sample leaves the record
    // without samples.
    if (imu.count < 20) {
        ORV_OUT("parseGyroStrCorvath", "number of data samples extracted / total: %d / %d\n", 0, total);
        return;
    }
    const double gyroScale = static_cast<double>(static_cast<float>(gyroRange) / 180.0f) * kPi / 32768.0;
    const double accScale = static_cast<double>(static_cast<float>(accRange) * 9.80665f) / 32768.0;
    for (size_t i = 0; i < n; ++i) {
        const MotionSample s = readMotionSample(content, imu.dataOffset + 20 * i);
        const double t = static_cast<double>(s.stamp) * kMicro;
        // Samples before the lead-in are dropped, and so are those not at least a microsecond
        // after the base time.
        if (threshold > t || base + 1e-6 > t) {
            continue;
        }
        const Eigen::Vector3d g = c * (Eigen::Vector3d(s.g[0], s.g[1], s.g[2]) * gyroScale);
        const Eigen::Vector3d a = c * (Eigen::Vector3d(s.a[0], s.a[1], s.a[2]) * accScale);
        // Between stored samples the step is the time since the last one, 5 ms from 20.000 to
        // 20.005. It is read from the end of imuTimes, so the new time may be appended only after
        // this line.
        q = integrateGyro(q, g, t - (metadata.imuTimes.empty() ? base : metadata.imuTimes.back()));
        metadata.imuTimes.push_back(t);
        metadata.gyro.push_back(g);
        metadata.accel.push_back(a);
        // Stored after the step, so entry i is the orientation at sample time i, and all four
        // vectors keep the same length.
        metadata.imuOrientations.push_back(q);
    }
    ORV_OUT("parseGyroStrCorvath", "number of data samples extracted / total: %d / %d\n",
        static_cast<int>(metadata.gyro.size()), total);
}

} // namespace velmor
