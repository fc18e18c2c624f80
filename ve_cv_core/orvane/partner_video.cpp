/*
 * Fills an OrvaneMetadata with rig, motion samples, exposures and frame times from the udta box of
 * a video, for two different recording layouts. Both entry points start with openUdta, which loads
 * the whole box into one string, and the later steps search that string in memory. One layout is a
 * run of little-endian records, each found by a four-byte marker; the other mixes text entries
 * with a single big-endian block. The start time has to be read before that block, because its
 * samples are filtered and its exposures placed by it. Both entry points succeed only when rig and
 * motion data are present.
 */
#include "ve_cv_core/orvane/orvane_parser.h"

#include "base/velog.h"
#include "media_io/metadata/boxparser.h"
#include "ve_cv_core/orvane/interp_utils.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_tags.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace velmor {

namespace {

constexpr const char* kExposureMarker = "\xA5\xA5\xA5\xA5";
constexpr const char* kFrameTimeMarker = "\x4B\x4B\x4B\x4B";
constexpr const char* kPackageMarker = "\x55\xAA\x55\xAA";
// Only a starting capacity: the exposure vectors still grow past it when a file has more records.
constexpr size_t kReserve = 50000;
// Longest package payload that is accepted, in bytes: 499 passes and 500 is skipped.
constexpr int32_t kMaxPayload = 499;

// A macro, so that __FILE__ and __LINE__ name the calling line. The function name is passed by
// hand because a shared helper reports under its caller's name.
#define WOTALEN_OUT(function, ...) printf_output(__FILE__, function, __LINE__, __VA_ARGS__)

// Reads a little-endian 32-bit value at a byte offset: the bytes 10 27 00 00 (hex) give 10000. On
// failure the value is left untouched.
bool le32(const std::string& bytes, size_t at, int32_t& value)
{
    // The offset is compared first, so the unsigned subtraction after it cannot wrap round to a
    // huge size.
    if (at > bytes.size() || bytes.size() - at < 4) {
        return false;
    }
    uint32_t raw = 0;
    for (int i = 3; i >= 0; --i) {
        raw = (raw << 8) | uint8_t(bytes[at + i]);
    }
    value = static_cast<int32_t>(raw);
    return true;
}

// Collects the start of each marker in ascending order. The search resumes behind a hit, so hits
// never overlap: eight equal bytes matching a marker of that byte give positions 0 and 4.
std::vector<size_t> markers(const std::string& content, const char* marker)
{
    std::vector<size_t> at;
    for (size_t m = content.find(marker, 0, 4); m != std::string::npos; m = content.find(marker, m + 4, 4)) {
        at.push_back(m);
    }
    return at;
}

int16_t be16(const char* b)
{
    // Each char goes through uint8_t first; where char is signed, a low byte of 0x80 or more would
    // otherwise overwrite the high byte with ones. FF FE gives -2.
    return static_cast<int16_t>((uint8_t(b[0]) << 8) | uint8_t(b[1]));
}

// Common start of both readers: clears the flags, opens the file (`stream`,
// from which everything of it is read, never its path again), reads the udta
// box found within `depth` containers, and the rig from it (with readRig;
// otherwise the rig counts as given). False, with a log line, when the file or
// the box is missing.
bool openUdta(const std::string& path, int depth, bool readRig, const char* function, OrvaneMetadata& m,
    std::shared_ptr<std::ifstream>& stream, std::string& content)
{
    // Cleared before anything can fail, so a false return never leaves flags from an earlier file.
    m.hasRig = false;
    m.hasImu = false;
    stream = OrvaneParser::openReadableFile(path, function);
    if (!stream) {
        return false;
    }
    Box udta = BoxParser::seekBox(stream, "udta", 0, depth);
    if (!udta.found()) {
        logE("OrvaneParser", function, __LINE__, "no udta box in %s\n", path.c_str());
        return false;
    }
    udta.path = path; // names the file in the log lines
    bool refused = false;
    content = BoxParser::getWholeBoxContent(stream, udta, BoxParser::kMaxTagBlockBytes, &refused);
    if (refused) {
        logE("OrvaneParser", function, __LINE__, "the udta box of %s cannot be read\n", path.c_str());
        return false;
    }
    if (readRig) {
        WOTALEN_OUT(function, "-------------------- parse rig has udta str---------------------\n");
        // A rig that fails to parse does not stop the read: the motion data is still loaded, and
        // the caller's final result turns false through hasRig.
        m.hasRig = OrvaneParser::parseRig(content, m);
    } else {
        m.hasRig = true;
    }
    WOTALEN_OUT(function, "-------------------- parse gyro --------------------\n");
    return true;
}

} // namespace

// Turns each exposure record into a time and a duration, both in seconds. m.fps must be set
// beforehand, because the frame period is the upper limit for an exposure.
void OrvaneParser::parseWoTaLenSHR(const std::string& content, OrvaneMetadata& m)
{
    m.exposureTimes.clear();
    m.exposureDurations.clear();
    m.exposureTimes.reserve(kReserve);
    m.exposureDurations.reserve(kReserve);
    const float period = 1000.0f / static_cast<float>(m.fps);
    for (size_t at : markers(content, kExposureMarker)) {
        int32_t time = 0, raw = 0;
        if (!le32(content, at + 4, time) || !le32(content, at + 8, raw)) {
            break; // a record cut off by the end of the content
        }
        // The raw value counts hundredths of a millisecond. At 50 frames a second the period is 20
        // ms, so 1250 (12.5 ms) is kept and 2500 (25 ms) is skipped.
        const float exposure = static_cast<float>(raw) / 100.0f;
        if (exposure < 0 || exposure > period) {
            WOTALEN_OUT("parseWoTaLenSHR", "skip error shr\n");
            WOTALEN_OUT("parseWoTaLenSHR", "[fps %.4f] pos = %d, shr at %d is %d, expo = %f ms\n", m.fps, int(at), time,
                raw, exposure);
            continue;
        }
        m.exposureTimes.push_back(static_cast<float>(time) / 1000.0f);
        // The lower bound of 0.001 ms keeps a raw zero from becoming a zero duration. Both vectors
        // grow together, so equal indices belong to the same record.
        m.exposureDurations.push_back(std::min(period, std::max(0.001f, exposure)) / 1000.0f);
    }
    if (!m.exposureTimes.empty()) {
        WOTALEN_OUT("parseWoTaLenSHR", "shr loaded %d entries, from %f to %f\n", int(m.exposureTimes.size()),
            m.exposureTimes.front(), m.exposureTimes.back());
    }
}

// Builds the frame number to seconds table from records that each hold a count and that many
// pairs. Entries of all accepted records merge, and a frame listed twice keeps its last time.
void OrvaneParser::parseWoTaLenFrameTimes(const std::string& content, OrvaneMetadata& m)
{
    m.frameTimes.clear();
    for (size_t at : markers(content, kFrameTimeMarker)) {
        int32_t count = 0;
        // A count outside 1 to 499 discards the record but not the ones after it.
        if (!le32(content, at + 4, count) || count < 1 || count > 499) {
            continue;
        }
        for (int32_t j = 0; j < count; ++j) {
            int32_t frame = 0, time = 0;
            // Pairs of four-byte frame and time follow the eight bytes of marker and count, so
            // pair 2 has its frame at offset 24 and its time at 28.
            if (!le32(content, at + 8 + 8 * size_t(j), frame) || !le32(content, at + 12 + 8 * size_t(j), time)) {
                break; // only the entries inside the content
            }
            m.frameTimes.write()[frame] = time / 1000.0;
        }
    }
}

// Joins the package payloads into a stream of 12-byte samples, which may straddle two packages,
// then derives a time for each sample from the package times. On return the times, gyro and accel
// vectors have equal length, or all are empty.
bool OrvaneParser::parseGyroStrWoTaLen(const std::string& content, OrvaneMetadata& m)
{
    m.imuTimes.clear();
    m.gyro.clear();
    m.accel.clear();
    if (content.empty()) {
        return false;
    }
    std::vector<size_t> packages = markers(content, kPackageMarker);
    WOTALEN_OUT("parseGyroStrWoTaLen", "number gyro package is %d\n", int(packages.size()));

    std::vector<double> sampleIndex, packageTime;
    // Bytes at the start of the coming payload that belong to the previous package's last sample.
    size_t carry = 0;
    for (size_t p = 0; p < packages.size(); ++p) {
        const size_t at = packages[p];
        int32_t time = 0, length = 0;
        if (!le32(content, at + 4, time) || !le32(content, at + 8, length)) {
            break;
        }
        if (length > kMaxPayload) {
            WOTALEN_OUT("parseGyroStrWoTaLen", "gyro error at %d\n", time);
            continue; // the carry stays for the next package
        }
        if (length < 0 || size_t(length) < carry) {
            logW("OrvaneParser", "parseGyroStrWoTaLen", __LINE__, "gyro package at %d with payload %d skipped\n", time,
                length);
            // The sample chain is broken here, so the next package is read as starting on a sample
            // boundary.
            carry = 0;
            continue;
        }
        const size_t payload = at + 12;
        const size_t own = size_t(length) - carry;
        // Rounded up so that a partial last sample counts. With length 100 and no carry there are
        // 9 samples, the last with 4 bytes here and 8 in the next payload. If that one also has
        // length 100, it owns 92 bytes: 8 samples, 8 bytes left over and a carry of 4.
        const size_t samples = (own + 11) / 12;
        const size_t rest = own % 12;
        const size_t nextCarry = rest ? 12 - rest : 0;
        size_t added = 0;
        for (size_t k = 0; k < samples; ++k) {
            const size_t start = payload + carry + 12 * k;
            std::string sample;
            if (k + 1 == samples && rest) {
                // The last sample continues at the start of the next package's payload.
                if (p + 1 >= packages.size() || start + rest > content.size()
                    || packages[p + 1] + 12 + nextCarry > content.size()) {
                    break;
                }
                sample = content.substr(start, rest) + content.substr(packages[p + 1] + 12, nextCarry);
            } else {
                if (start + 12 > content.size()) {
                    break;
                }
                sample = content.substr(start, 12);
            }
            Eigen::Vector3d a, g;
            for (int i = 0; i < 3; ++i) {
                // The scale maps the 16-bit range to plus or minus 19.6133, so a raw 16384 gives
                // 9.80665. Acceleration takes the first six bytes of a sample and rotation the
                // last six.
                a[i] = static_cast<float>(be16(sample.data() + 2 * i)) * 19.6133f / 32768.0f;
                g[i] = static_cast<float>(be16(sample.data() + 6 + 2 * i)) * 17.453293f / 32768.0f;
            }
            // Negating x and y together is a half turn about z, so the axes stay right- or
            // left-handed as they were. Both sensors need the same turn.
            a.x() = -a.x();
            a.y() = -a.y();
            g.x() = -g.x();
            g.y() = -g.y();
            m.timeOffset = 0.0364;
            m.readoutTime = 0.0225;
            m.accel.push_back(a);
            m.gyro.push_back(g);
            ++added;
        }
        if (added > 0) {
            // A package's time is tied to its last sample: packages of 9 and 8 samples give the
            // indices 8 and 16. Packages that added nothing are left out, which keeps the indices
            // strictly rising for the interpolation.
            sampleIndex.push_back(double(m.gyro.size() - 1));
            packageTime.push_back(time / 1000.0);
        }
        carry = nextCarry;
    }
    const size_t n = m.gyro.size();
    WOTALEN_OUT("parseGyroStrWoTaLen", "number of gyro measurements is %d\n", int(n));
    std::vector<double> query(n);
    for (size_t i = 0; i < n; ++i) {
        query[i] = double(i);
    }
    m.imuTimes = interp1(sampleIndex, packageTime, query);
    if (m.imuTimes.size() != n) {
        // One package time cannot place the samples; keep no samples without times.
        m.imuTimes.clear();
        m.gyro.clear();
        m.accel.clear();
    }
    if (!m.imuTimes.empty()) {
        WOTALEN_OUT("parseGyroStrWoTaLen", "gyro start pts is %f, end at %f , difference is %f\n", packageTime.front(),
            packageTime.back(), packageTime.back() - packageTime.front());
        WOTALEN_OUT("parseGyroStrWoTaLen", "interp gyro start pts is %f, end at %f, duration is %f\n",
            m.imuTimes.front(), m.imuTimes.back(), m.imuTimes.back() - m.imuTimes.front());
    }
    return !m.imuTimes.empty();
}

// Only a missing rig or missing motion data makes the result false; absent exposures or frame
// times do not. Fields already filled stay filled on failure.
bool OrvaneParser::parseVideoWoTaLen(const std::string& path, OrvaneMetadata& m, bool readRig)
{
    std::shared_ptr<std::ifstream> stream;
    std::string content;
    if (!openUdta(path, 0, readRig, __FUNCTION__, m, stream, content)) {
        return false;
    }
    // Uses the stream that is already open. Without a start time none of the three record kinds is
    // read, and hasImu stays false.
    if (OrvaneParser::parseStartPts(*stream, m)) {
        parseWoTaLenSHR(content, m);
        parseWoTaLenFrameTimes(content, m);
        m.hasImu = parseGyroStrWoTaLen(content, m);
    }
    WOTALEN_OUT(__FUNCTION__, "----------------------------------------------------\n");
    return m.hasRig && m.hasImu;
}

namespace {

// Big-endian reader over the udta content that refuses to read past its end.
class BigEndianCursor {
public:
    // Keeps a reference to the bytes, so the string must outlive the cursor. A failed read or skip
    // does not move the position.
    BigEndianCursor(const std::string& bytes, size_t at)
        : m_bytes(bytes)
        , m_at(at)
    {
    }
    // The 64-bit argument lets callers pass a count times a record size without overflow, even for
    // the largest 32-bit count.
    bool fits(uint64_t n) const { return m_at <= m_bytes.size() && n <= m_bytes.size() - m_at; }
    template <typename T> bool read(T& value)
    {
        if (!fits(sizeof(T))) {
            return false;
        }
        uint64_t raw = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            raw = (raw << 8) | uint8_t(m_bytes[m_at + i]);
        }
        // The bytes gather in an unsigned 64-bit value, and the cast to T restores the sign of a
        // negative number.
        value = static_cast<T>(raw);
        m_at += sizeof(T);
        return true;
    }
    bool skip(uint64_t n)
    {
        if (!fits(n)) {
            return false;
        }
        m_at += size_t(n);
        return true;
    }

private:
    const std::string& m_bytes;
    size_t m_at;
};

// Reads the "VESS" block; false when a count is negative or a section does
// not fit the content (what was read before stays).
bool readHx7Block(
    const std::string& content, size_t marker, OrvaneMetadata& m, double endMs, float gyroScale, float accScale)
{
    // From here the sections follow each other without markers: a length and that many skipped
    // bytes, then samples, exposures and frame times, each behind its own count. One wrong size
    // would shift everything after it.
    BigEndianCursor in(content, marker + 21);
    int32_t skipped = 0, samples = 0;
    if (!in.read(skipped) || skipped < 0 || !in.skip(uint64_t(skipped)) || !in.read(samples) || samples < 0) {
        return false;
    }
    // A sample is an eight-byte time and six two-byte values. Checking them all at once bounds the
    // reserves by the real content and means the reads in the loop cannot fail.
    if (!in.fits(uint64_t(samples) * 20)) {
        logE("OrvaneParser", "parseVideoHx7", __LINE__, "Hx7 block lists %d samples beyond its box\n", samples);
        return false;
    }
    m.imuTimes.reserve(size_t(samples));
    m.gyro.reserve(size_t(samples));
    m.accel.reserve(size_t(samples));
    for (int32_t i = 0; i < samples; ++i) {
        int64_t us = 0;
        int16_t v[6] = {};
        in.read(us);
        for (int16_t& x : v) {
            in.read(x);
        }
        const double t = us / 1000000.0;
        // Drops samples over 3 s before the video start, and those that run backwards or jump over
        // 1 s from the last kept one. After 10.0 s a stray 12.5 s is dropped, and a following
        // 10.002 s is kept.
        if (t < m.videoStartTime - 3
            || (!m.imuTimes.empty() && !(t - m.imuTimes.back() >= 0 && t - m.imuTimes.back() <= 1))) {
            continue;
        }
        // Set only with an accepted sample, so a block without usable samples leaves both values
        // as they were.
        m.timeOffset = -0.0815;
        m.readoutTime = 0.0076;
        // Swapping x and y while negating z is a rotation, not a mirroring. The acceleration below
        // gets the same mapping.
        const Eigen::Vector3d g(float(v[1]) * gyroScale / 32768.0f, float(v[0]) * gyroScale / 32768.0f,
            -(float(v[2]) * gyroScale / 32768.0f));
        const Eigen::Vector3d a(
            float(v[4]) * accScale / 32768.0f, float(v[3]) * accScale / 32768.0f, -(float(v[5]) * accScale / 32768.0f));
        m.accel.push_back(a);
        m.gyro.push_back(g);
        m.imuTimes.push_back(t);
    }

    int32_t exposures = 0;
    if (!in.read(exposures) || exposures < 0 || !in.fits(uint64_t(exposures) * 4)) {
        return false;
    }
    m.exposureTimes.clear();
    m.exposureDurations.clear();
    m.exposureTimes.reserve(size_t(exposures));
    m.exposureDurations.reserve(size_t(exposures));
    // Exposures carry no times of their own, so they are spread over the video by index: with 101
    // of them from 10 s to 12 s, entry 0 falls on 10 s and entry 100 on 12 s.
    const std::vector<double> x = { 0.0, double(exposures - 1) }, y = { m.videoStartTime, endMs / 1000.0 };
    int hint = 0;
    for (int32_t i = 0; i < exposures; ++i) {
        int32_t ms = 0;
        in.read(ms);
        m.exposureTimes.push_back(interp1(x, y, double(i), hint));
        if (ms < 40) {
            m.exposureDurations.push_back(ms / 1000.0);
        } else {
            // A value of 40 ms or more repeats the duration before it, or 0 when it comes first,
            // so times and durations stay paired: 8, 65, 10 become 0.008, 0.008, 0.010 s.
            m.exposureDurations.push_back(m.exposureDurations.size() > 0 ? m.exposureDurations.back() : 0.0);
        }
    }

    int32_t frames = 0;
    if (!in.read(frames) || frames < 0 || !in.fits(uint64_t(frames) * 8)) {
        return false;
    }
    for (int32_t i = 0; i < frames; ++i) {
        uint64_t ms = 0;
        in.read(ms);
        // The key is the position in the list; the block stores no frame numbers.
        m.frameTimes.write()[i] = ms / 1000.0;
    }
    return true;
}

} // namespace

bool OrvaneParser::parseVideoHx7(const std::string& path, OrvaneMetadata& m, bool readRig)
{
    std::shared_ptr<std::ifstream> stream;
    std::string content;
    if (!openUdta(path, 1, readRig, __FUNCTION__, m, stream, content)) {
        return false;
    }
    std::string start, end, gyroRange, accRange, crop;
    // All four entries are required. If one is absent the block is not read, and the result is
    // false.
    if (findVariable(content, "V_S_PTS=", start) && findVariable(content, "V_E_PTS=", end)
        && findVariable(content, "V_G_RANGE=", gyroRange) && findVariable(content, "V_A_RANGE=", accRange)) {
        // Milliseconds to seconds. The conversion stops at the first character that is not a
        // digit, so other bytes after the number do no harm.
        m.videoStartTime = std::strtoll(start.c_str(), nullptr, 10) / 1000.0;
        if (findVariable(content, "V_CROP_SCALE=", crop)) {
            std::vector<std::string> items;
            size_t from = 0;
            for (size_t comma; (comma = crop.find(',', from)) != std::string::npos; from = comma + 1) {
                items.push_back(crop.substr(from, comma - from));
            }
            items.push_back(crop.substr(from));
            // The crop entry is optional and used only with exactly seven comma-separated items;
            // otherwise fovDegrees keeps its value. An angle outside 0 to 360 is stored as 0.
            if (items.size() == 7) {
                const long fov = std::strtol(items[6].c_str(), nullptr, 10);
                m.fovDegrees = (fov >= 0 && fov <= 360) ? int32_t(fov) : 0;
            }
        }
        m.gyro.clear();
        m.accel.clear();
        m.imuTimes.clear();
        const size_t marker = content.size() < 4 ? std::string::npos : content.find("VESS");
        if (marker != std::string::npos) {
            // Degrees to radians: a range of 2000 becomes about 34.9, the value that a raw reading
            // of 32768 would stand for.
            const float gyroScale
                = static_cast<float>(std::strtoll(gyroRange.c_str(), nullptr, 10)) / 180.0f * 3.1415927f;
            const float accScale = static_cast<float>(std::strtoll(accRange.c_str(), nullptr, 10)) * 9.80665f;
            // A block damaged behind its samples leaves hasImu false although those samples remain
            // in m, so callers have to go by the result.
            if (readHx7Block(content, marker, m, double(std::strtoll(end.c_str(), nullptr, 10)), gyroScale, accScale)) {
                m.hasImu = true;
            } else {
                logE("OrvaneParser", __FUNCTION__, __LINE__, "Hx7 block of %s is damaged\n", path.c_str());
            }
        }
    }
    WOTALEN_OUT(__FUNCTION__, "----------------------------------------------------\n");
    return m.hasRig && m.hasImu;
}

} // namespace velmor
