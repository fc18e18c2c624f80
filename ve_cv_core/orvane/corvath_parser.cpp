/*
 * Reads lens, motion and exposure data of a recording into one metadata record and hands it out
 * once a parse has succeeded. A video takes the long path: general video facts first, then one tag
 * block from the file, in which the rig text, the IMU samples and the exposure list are looked up
 * in turn. Images, rig files and plain strings supply only the rig, through the same rig step. The
 * order within the video path matters, because the IMU step needs the frame rate and duration and
 * sets the clock values that the exposure dump prints. A shared flag guards the record: until it
 * is set, readers get null.
 */
#include "ve_cv_core/orvane/corvath_parser.h"

#include "base/velog.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/videoinfo.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/orvane/orvane_tags.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

namespace velmor {

namespace {

constexpr const char* kModule = "corvath_parser";
constexpr size_t kTagHeader = 44;
constexpr size_t kRigTextLimit = 1024;
constexpr size_t kImageWindow = 50000;
// A rig file is a few lines of text; it is read whole only up to this size.
constexpr int64_t kMaxRigFileBytes = int64_t(64) << 20;

// Lets the owning pointer close its dump file on every way out of a scope.
struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f) {
            std::fclose(f);
        }
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Callers test the result before writing, so a dump file that cannot be opened is skipped and does
// not fail the parse.
File openDump(const std::string& path, const char* suffix)
{
    std::FILE* file = nullptr;
    fopenwb(&file, path + suffix);
    return File(file);
}

// The offset means something only when found is set. The count is taken from the block as it
// stands, so a reader must limit it to the bytes that are really there.
struct FoundTag {
    bool found = false;
    std::string type; // the type characters compared
    int32_t count = 0;
    size_t data = 0; // offset of the data in the block
};

// Searches the block for the name text and checks the type field 32 bytes
// after the match; on a mismatch the search resumes `resume` bytes after the
// match. A tag whose 44-byte header does not fit counts as absent.
FoundTag findTag(const std::string& block, const std::string& name, const std::string& type, size_t resume)
{
    FoundTag tag;
    size_t at = block.find(name);
    while (at != std::string::npos) {
        // Giving up here loses nothing: a later match would lie even closer to the end and fit
        // even less.
        if (at + 32 + type.size() > block.size()) {
            return tag;
        }
        // The name may also turn up by chance inside other data; the type check is what tells a
        // tag from such a match.
        if (block.compare(at + 32, type.size(), type) == 0) {
            if (at + kTagHeader > block.size()) {
                return tag;
            }
            uint32_t raw = 0;
            // Goes from the highest byte down, so the field is read as little-endian: 10 27 00 00
            // gives 0x2710 = 10000. With the top bit set the count turns negative, which the IMU
            // and exposure steps reject by their test for less than 1.
            for (int i = 3; i >= 0; --i) {
                raw = (raw << 8) | uint8_t(block[at + 40 + i]);
            }
            tag.found = true;
            tag.type = block.substr(at + 32, type.size());
            tag.count = static_cast<int32_t>(raw);
            tag.data = at + kTagHeader;
            return tag;
        }
        at = block.find(name, at + resume);
    }
    return tag;
}

// Copies because the samples may lie at unaligned offsets. There is no bounds check, so the caller
// must have made sure that the whole value lies inside the block. The bytes are taken in host
// order, which is little-endian only on such a host.
template <typename T> T readLE(const std::string& block, size_t at)
{
    T v;
    std::memcpy(&v, block.data() + at, sizeof(T));
    return v;
}

// Both dumps start with these lines. The start, end and IMU clock values come from the IMU step,
// so it has to run before the exposure step.
void writeVideoLines(FILE* f, const OrvanoMetaData& m)
{
    std::fprintf(f,
        "video info: resolution %d x %d, #frames %d, fps %.3f, duration %.6f, start pts %.6f, end pts %.6f.\n", m.width,
        m.height, m.frameCount, m.fps, m.duration, m.videoStartTime, m.videoEndTime);
    std::fprintf(f, "imu td %.9f, imu ts %.9f.\n\n", m.timeOffset, m.readoutTime);
}

} // namespace

// Gives up to n bytes from the start or from the end of the stream, fewer when the file is
// shorter, and an empty string for n of 0 or less.
std::string seekByLendth(std::ifstream& stream, int64_t n, bool fromStart)
{
    if (n <= 0) {
        return std::string();
    }
    // A stream that has reached its end keeps its failure flags, and with these set the seek and
    // the reads would fail.
    stream.clear();
    if (fromStart) {
        stream.seekg(0, std::ios::beg);
    } else {
        stream.seekg(0, std::ios::end);
        const std::streamoff size = stream.tellg();
        // A file no longer than n is read from its beginning.
        stream.seekg(size > n ? size - n : 0, std::ios::beg);
    }
    std::string bytes;
    char chunk[8192];
    while (n > 0 && stream) {
        stream.read(chunk, static_cast<std::streamsize>(std::min<int64_t>(n, sizeof(chunk))));
        // A read cut short by the end of the file fails the stream but still delivers bytes, so
        // the count is taken before the loop condition is looked at again. For n = 50000 the loop
        // reads six chunks of 8192 bytes and one of 848.
        const std::streamsize got = stream.gcount();
        if (got <= 0) {
            break;
        }
        bytes.append(chunk, static_cast<size_t>(got));
        n -= got;
    }
    return bytes;
}

// Takes the text behind the tag up to the first zero byte, the end of the block or 1024 bytes,
// whichever comes first; the tag's count is not used. Four lens records of 200 characters need 800
// of these bytes.
bool parseRigStr(const std::string& block, std::string& rigText, const std::string& path, bool dump)
{
    const FoundTag tag = findTag(block, "LENS", "U8", 4);
    if (!tag.found) {
        logE(kModule, __FUNCTION__, __LINE__, "invalid rig data.\n");
        return false;
    }
    logI(kModule, __FUNCTION__, __LINE__, "rig string: %s\n", tag.type.c_str());
    logI(kModule, __FUNCTION__, __LINE__, "pack_size %d\n", int(kRigTextLimit));
    // The subtraction cannot wrap, because a found tag has its whole header inside the block.
    const size_t limit = std::min(kRigTextLimit, block.size() - tag.data);
    const std::string window = block.substr(tag.data, limit);
    rigText = window.substr(0, window.find('\0'));
    logI(kModule, __FUNCTION__, __LINE__, "rig data: %s\n", rigText.c_str());
    if (dump) {
        if (File f = openDump(path, ".refined.txt")) {
            std::fwrite(rigText.data(), 1, rigText.size(), f.get());
            logI(kModule, __FUNCTION__, __LINE__, "dump rig data to file %s\n", (path + ".refined.txt").c_str());
        }
    }
    return true;
}

// Expects the frame rate and duration to be filled in already. It settles the frame rate and clock
// values, reads the start time and sensor ranges from text variables, then converts the samples
// and integrates the gyro into orientations.
bool parseGyroStrCorvath(const std::string& block, OrvanoMetaData& m, const std::string& path, bool dump)
{
    // The measured rate is snapped to its nominal value, which also selects the time offset and
    // readout time: 59.94 becomes 60, 29.97 becomes 30. The limits are exclusive and other rates,
    // such as 24 or 50, end the step.
    if (m.fps > 56 && m.fps < 64) {
        m.fps = 60;
        m.timeOffset = 0.00126373f;
        m.readoutTime = 0.01490667f;
    } else if (m.fps > 28 && m.fps < 32) {
        m.fps = 30;
        m.timeOffset = -0.00769313f;
        m.readoutTime = 0.02913f;
    } else {
        logE(kModule, __FUNCTION__, __LINE__, "invalid video fps.\n");
        return false;
    }
    logI(kModule, __FUNCTION__, __LINE__, "video fps: %.3f, imu td: %.9f, imu ts: %.9f\n", m.fps, m.timeOffset,
        m.readoutTime);

    const FoundTag tag = findTag(block, "IMU", "U8", 3);
    std::string startText, gyroText, accText;
    if (!tag.found || !findVariable(block, "V_S_PTS=", startText) || !findVariable(block, "V_G_RANGE=", gyroText)
        || !findVariable(block, "V_A_RANGE=", accText)) {
        logE(kModule, __FUNCTION__, __LINE__, "invalid imu data.\n");
        return false;
    }
    const unsigned long long startPts = std::strtoull(startText.c_str(), nullptr, 10);
    // The stored start is in microseconds, all times in the record are in seconds: 2500000 gives
    // 2.5.
    m.videoStartTime = static_cast<float>(startPts) / 1000000.0f;
    m.videoEndTime = m.videoStartTime + m.duration;
    logI(kModule, __FUNCTION__, __LINE__, "s_pts string: %s, video start pts %lld\n", startText.c_str(),
        static_cast<long long>(startPts));
    const int gyroRange = std::atoi(gyroText.c_str());
    const int accRange = std::atoi(accText.c_str());
    logI(kModule, __FUNCTION__, __LINE__, "gyro string: %s, gyro range %d\n", gyroText.c_str(), gyroRange);
    logI(kModule, __FUNCTION__, __LINE__, "acc string: %s, acc range %d\n", accText.c_str(), accRange);

    logI(kModule, __FUNCTION__, __LINE__, "imu string: %s\n", tag.type.c_str());
    logI(kModule, __FUNCTION__, __LINE__, "pack_size %d\n", tag.count);
    if (tag.count < 1) {
        logE(kModule, __FUNCTION__, __LINE__, "invalid imu data packet size.\n");
        return false;
    }
    // Only whole samples inside the block are read, whatever the count says.
    const size_t listed = static_cast<size_t>(tag.count) / 20;
    // Integer division drops a partial sample at the end: a count of 10010 lists 500 samples of 20
    // bytes.
    const size_t n = std::min(listed, (block.size() - tag.data) / 20);
    // Emptied first, so that samples of an earlier attempt do not mix with the new ones. The four
    // lists grow together and share one index.
    m.imuTimes.clear();
    m.gyro.clear();
    m.accel.clear();
    m.imuOrientations.clear();
    m.imuTimes.reserve(n);
    m.gyro.reserve(n);
    m.accel.reserve(n);
    m.imuOrientations.reserve(n);
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();

    // Samples are kept from one second before the video start on the IMU clock. With a start of 10
    // s at 30 fps the limit is 10 - 0.00769 - 1 = 8.99231 s. There is no limit at the end, so
    // samples after the video stay in.
    const float threshold = m.videoStartTime + m.timeOffset - 1;
    logI(kModule, __FUNCTION__, __LINE__,
        "video start/end time %.6f/%.6f, td %.6f, video start/end time on imu %.6f/%.6f, imu start time threshold "
        "%.6f\n",
        m.videoStartTime, m.videoEndTime, m.timeOffset, m.videoStartTime + m.timeOffset, m.timeOffset + m.videoEndTime,
        threshold);
    // The range is the value at full scale, 32768. With a gyro range of 2000 degrees per second a
    // raw 16384 becomes 1000 degrees per second, or 17.453 rad/s; with an accelerometer range of
    // 16 g a raw 2048 becomes 9.80665 m/s².
    const double gyroScale = double(static_cast<float>(gyroRange) / 180.0f) * M_PI / 32768.0;
    const double accScale = double(static_cast<float>(accRange) * 9.80665f) / 32768.0;
    std::vector<std::pair<size_t, size_t>> repeats;
    std::vector<size_t> keptIndex;
    for (size_t i = 0; i < n; ++i) {
        // Sample layout: 8 bytes of time in microseconds, then three 16-bit gyro and three 16-bit
        // accelerometer values.
        const size_t at = tag.data + 20 * i;
        const float t = static_cast<float>(readLE<uint64_t>(block, at)) * 1e-6f;
        if (threshold > t) {
            continue;
        }
        const double gx = readLE<int16_t>(block, at + 8) * gyroScale, gy = readLE<int16_t>(block, at + 10) * gyroScale,
                     gz = readLE<int16_t>(block, at + 12) * gyroScale;
        const double ax = readLE<int16_t>(block, at + 14) * accScale, ay = readLE<int16_t>(block, at + 16) * accScale,
                     az = readLE<int16_t>(block, at + 18) * accScale;
        // Swaps x and y and negates all three axes. Together this is a proper rotation that keeps
        // handedness, so angular rates and accelerations can take the same mapping.
        const Eigen::Vector3d g(-gy, -gx, -gz), a(-ay, -ax, -az);
        // The first kept sample has no predecessor, so its orientation is the identity and all
        // others are relative to it.
        if (!m.imuTimes.empty()) {
            const double dt = t - m.imuTimes.back();
            const Eigen::Quaterniond rate(0, g.x(), g.y(), g.z());
            // One integration step, q + dt/2 * q * rate, with the rate as a pure quaternion on the
            // right, that is, in the sensor's own axes. The rate of the current sample stands for
            // the whole interval since the previous one.
            const Eigen::Quaterniond dq = q * rate;
            q.coeffs() += 0.5 * dt * dq.coeffs();
            // The added step lengthens the quaternion slightly; without scaling it back to length
            // 1 it would soon stop being a rotation.
            if (q.squaredNorm() > 0) {
                q.coeffs() /= q.norm();
            }
            // Samples with equal times stay in the lists. Their interval is 0, so the orientation
            // does not move, and the pair is noted only for the dump. Times are compared after
            // rounding to float.
            if (static_cast<double>(t) == m.imuTimes.back()) {
                repeats.emplace_back(keptIndex.back(), i);
            }
        }
        m.imuTimes.push_back(t);
        m.gyro.push_back(g);
        m.accel.push_back(a);
        m.imuOrientations.push_back(q);
        // Remembers the position in the block, so that the dump can number samples as stored,
        // counting those skipped at the start.
        keptIndex.push_back(i);
    }
    logI(kModule, __FUNCTION__, __LINE__, "number of data samples extracted / total: %d / %d\n", int(m.imuTimes.size()),
        int(listed));

    // Written before the check for an empty result, so a dump also appears when no sample was
    // kept.
    if (dump) {
        if (File f = openDump(path, ".dump_imu_data.txt")) {
            writeVideoLines(f.get(), m);
            std::fprintf(
                f.get(), "number of data samples extracted / total: %d / %d\n\n", int(m.imuTimes.size()), int(listed));
            std::fprintf(f.get(), "number of duplicated imu pts pairs: %d\n", int(repeats.size()));
            for (size_t p = 0; p < repeats.size(); ++p) {
                std::fprintf(f.get(), "pair %d: [%d, %d]\n", int(p), int(repeats[p].first), int(repeats[p].second));
            }
            std::fprintf(f.get(), "\n");
            for (size_t k = 0; k < m.imuTimes.size(); ++k) {
                const auto& a = m.accel[k];
                const auto& g = m.gyro[k];
                const auto& o = m.imuOrientations[k];
                std::fprintf(f.get(),
                    "data %d: acc [%.6f, %.6f, %.6f], gyro [%.6f, %.6f, %.6f], gyro accum [%.6f, %.6f, %.6f, "
                    "%.6f], pts %.6f\n",
                    int(keptIndex[k]), a.x(), a.y(), a.z(), g.x(), g.y(), g.z(), o.w(), o.x(), o.y(), o.z(),
                    m.imuTimes[k]);
            }
            logI(kModule, __FUNCTION__, __LINE__, "dump imu data to file %s\n", (path + ".dump_imu_data.txt").c_str());
        }
    }
    if (m.imuTimes.empty()) {
        // Nothing to stabilise with: report it instead of a success without samples.
        logE(kModule, __FUNCTION__, __LINE__, "no imu samples inside the video.\n");
        return false;
    }
    return true;
}

// Reads pairs of 32-bit values, a frame's exposure time stamp and its duration, into two lists
// with a shared index. Unlike the IMU step it accepts an empty result: a count from 1 to 7 holds
// no whole pair and still gives true.
bool parseEXPStrCorvath(const std::string& block, OrvanoMetaData& m, const std::string& path, bool dump)
{
    const FoundTag tag = findTag(block, "EXP", "U8", 3);
    if (!tag.found) {
        logE(kModule, __FUNCTION__, __LINE__, "invalid expo data.\n");
        return false;
    }
    logI(kModule, __FUNCTION__, __LINE__, "expo string: %s\n", tag.type.c_str());
    logI(kModule, __FUNCTION__, __LINE__, "pack_size %d\n", tag.count);
    if (tag.count < 1) {
        logE(kModule, __FUNCTION__, __LINE__, "invalid expo data packet size.\n");
        return false;
    }
    const size_t listed = static_cast<size_t>(tag.count) / 8;
    const size_t n = std::min(listed, (block.size() - tag.data) / 8);
    m.exposureTimes.clear();
    m.exposureDurations.clear();
    m.exposureTimes.reserve(n);
    m.exposureDurations.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t at = tag.data + 8 * i;
        // The two values have different scales: a stamp of 33333 becomes 33.333, a duration of
        // 10000 becomes 0.01.
        m.exposureTimes.push_back(static_cast<float>(readLE<uint32_t>(block, at)) / 1000.0f);
        m.exposureDurations.push_back(static_cast<float>(readLE<uint32_t>(block, at + 4)) / 1000000.0f);
    }
    logI(kModule, __FUNCTION__, __LINE__, "number of expo samples extracted: %d\n", int(n));
    if (dump) {
        if (File f = openDump(path, ".dump_expo_data.txt")) {
            writeVideoLines(f.get(), m);
            std::fprintf(f.get(), "number of data samples extracted / total: %d / %d\n\n", int(n), int(listed));
            for (size_t i = 0; i < n; ++i) {
                std::fprintf(f.get(), "data %d: expo_pts %.6f, expo_time %.6f\n", int(i), m.exposureTimes[i],
                    m.exposureDurations[i]);
            }
            logI(
                kModule, __FUNCTION__, __LINE__, "dump expo data to file %s\n", (path + ".dump_expo_data.txt").c_str());
        }
    }
    return true;
}

OrvanoParser::OrvanoParser()
{
    logI(kModule, __FUNCTION__, __LINE__, "orvane parser is created.\n");
}
OrvanoParser::~OrvanoParser()
{
    logI(kModule, __FUNCTION__, __LINE__, "orvane parser is destroyed.\n");
}

// All ways of parsing meet here. The cameras are replaced as a whole on each call, so the shift of
// cx below is applied once per load. The parsed flag is left to the callers.
bool OrvanoParser::parseRig(const std::string& text)
{
    Rig& rig = m_metaData.rig;
    rig.loadFromString(text);
    if (rig.cameras.size() == 4) {
        // The first two cameras work with the radial polynomial alone, the last two with the
        // rotation alone.
        rig.cameras[0].noRotation = rig.cameras[1].noRotation = true;
        rig.cameras[2].noDistortion = rig.cameras[3].noDistortion = true;
        // Moves the principal point so that it counts from the middle of the image width: with a
        // width of 3840, a cx of 2880 becomes 960.
        rig.cameras[1].cx -= rig.cameras[1].width / 2;
        rig.cameras[3].cx -= rig.cameras[3].width / 2;
    }
    return isRigValid();
}

// The result of the load itself is not enough, since it is true for one camera already; the flags
// and shifts above are made for exactly four.
bool OrvanoParser::isRigValid() const
{
    return m_metaData.rig.cameras.size() == 4;
}

// Runs the steps in a fixed order and stops at the first that fails. The record may then be partly
// filled, but as the flag is set only after the last step, a failed first parse does not expose
// it.
bool OrvanoParser::parseVideo(const std::string& path, bool dump)
{
    if (m_parsed) {
        logW(kModule, __FUNCTION__, __LINE__, "meta data is already parsed.\n");
        return true;
    }
    const VideoInfo info = BoxParser::getVideoInfo(path);
    logI(kModule, __FUNCTION__, __LINE__, "video info: #frames %d, fps %.3f, duration %.3f, resolution %d x %d.\n",
        info.frameCount, info.fps, info.duration, info.width, info.height);
    // The negated comparisons also reject NaN, which a test for less than or equal to 0 would let
    // through.
    if (info.frameCount < 1 || info.width < 1 || info.height < 1 || !(info.fps > 0) || !(info.duration > 0)) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to parse meta data: invalid video info in file %s.\n",
            path.c_str());
        return false;
    }
    OrvanoMetaData& m = m_metaData;
    m.frameCount = info.frameCount;
    m.fps = static_cast<float>(info.fps);
    m.width = info.width;
    m.height = info.height;
    m.duration = static_cast<float>(info.duration);
    // Only the first list of time stamps is used.
    m.framePts = info.framePts.empty() ? std::vector<int64_t>() : info.framePts[0];
    if (dump) {
        if (File f = openDump(path, ".dump_video_pts.txt")) {
            std::fprintf(f.get(), "video info: resolution %d x %d, #frames %d, fps %.3f, duration %.6f.\n\n", m.width,
                m.height, m.frameCount, m.fps, m.duration);
            std::fprintf(f.get(), "number of frame pts samples: %d\n\n", int(m.framePts.size()));
            for (size_t i = 0; i < m.framePts.size(); ++i) {
                // Time stamps are taken as 90000 ticks per second, so 3003 prints as 0.033367.
                std::fprintf(f.get(), "frame %d: video pts %lld, video time %.6f\n", int(i),
                    static_cast<long long>(m.framePts[i]), m.framePts[i] / 90000.0);
            }
            logI(
                kModule, __FUNCTION__, __LINE__, "dump video pts to file %s\n", (path + ".dump_video_pts.txt").c_str());
        }
    }
    // A list that does not match the frame count is dropped, but the parse goes on: users of the
    // record must expect an empty list. The dump above shows the stamps as they were read.
    if (m.framePts.size() != static_cast<size_t>(m.frameCount)) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to parse meta data: invalid video pts info in file %s.\n",
            path.c_str());
        m.framePts.clear();
    }
    // The box is found and read in the one file opened (and checked) for it.
    const auto stream = FileStream::getInputFileStreamStr(path);
    Box box;
    if (stream->is_open()) {
        box = BoxParser::seekBox(stream, "vvar", 0, 0);
        box.path = path; // names the file in the log lines
    }
    if (!box.found()) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to parse meta data: could not find box in file %s.\n",
            path.c_str());
        return false;
    }
    const std::string block = BoxParser::getTagBlockContent(stream, box, BoxParser::kMaxTagBlockBytes);
    if (block.empty()) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to parse meta data: could not find box content in file %s.\n",
            path.c_str());
        return false;
    }
    std::string rigText;
    // The rig text has to be extracted before the cameras can be built from it, and both come from
    // the same block as the IMU and exposure data below.
    if (!parseRigStr(block, rigText, path, dump)) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to parse meta data: could not find rig data in file %s.\n",
            path.c_str());
        return false;
    }
    if (!parseRig(rigText)) {
        logE(
            kModule, __FUNCTION__, __LINE__, "failed to parse meta data: invalid rig data in file %s.\n", path.c_str());
        return false;
    }
    if (!parseGyroStrCorvath(block, m, path, dump)) {
        logE(
            kModule, __FUNCTION__, __LINE__, "failed to parse meta data: invalid imu data in file %s.\n", path.c_str());
        return false;
    }
    if (!parseEXPStrCorvath(block, m, path, dump)) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to parse meta data: invalid expo data in file %s.\n",
            path.c_str());
        return false;
    }
    logI(kModule, __FUNCTION__, __LINE__, "successfully parsed meta data in file %s.\n", path.c_str());
    m_parsed = true;
    return true;
}

// Searches the first 50000 bytes for lens markers directly, without a tag around them, so records
// that start later are not found. Success fills the rig only; frame, IMU and exposure fields stay
// as they were.
bool OrvanoParser::parseImage(const std::string& path, bool dump)
{
    if (m_parsed) {
        logW(kModule, __FUNCTION__, __LINE__, "meta data is already parsed.\n");
        return true;
    }
    std::ifstream stream;
    if (!openFileStream(stream, path)) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to open file %s\n", path.c_str());
        return false;
    }
    const std::string text = seekByLendth(stream, kImageWindow, true);
    stream.close();
    if (text.empty()) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to find udta data in file %s\n", path.c_str());
        return false;
    }
    if (dump) {
        if (File f = openDump(path, ".refined.txt")) {
            // Writes the whole window that was read, not just the lens records in it.
            std::fwrite(text.data(), 1, text.size(), f.get());
            logI(kModule, __FUNCTION__, __LINE__, "dump rig data to file %s\n", (path + ".refined.txt").c_str());
        }
    }
    if (parseRig(text)) {
        logI(kModule, __FUNCTION__, __LINE__, "successfully parsed meta data in file %s.\n", path.c_str());
        m_parsed = true;
        return true;
    }
    logE(kModule, __FUNCTION__, __LINE__, "failed to parse rig data: invalid rig data in file %s.\n", path.c_str());
    return false;
}

bool OrvanoParser::parseRigFile(const std::string& path)
{
    // Read whole, so a file larger than any rig file is refused from its size.
    const std::vector<uint8_t> bytes = readImageToBuffer(path, kMaxRigFileBytes);
    // An unreadable, an oversized and an empty file all end here, with the same message.
    if (bytes.empty()) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to open rig file %s!\n", path.c_str());
        return false;
    }
    const std::string text(bytes.begin(), bytes.end());
    if (parseRig(text)) {
        logI(kModule, __FUNCTION__, __LINE__, "successfully parsed rig data in file %s.\n", path.c_str());
        m_parsed = true;
        return true;
    }
    logE(kModule, __FUNCTION__, __LINE__, "failed to parse rig data: invalid rig data in file %s.\n", path.c_str());
    return false;
}

// Like the rig file variant, this does not ask whether something is parsed already: a new rig
// replaces the present one and the other fields remain.
bool OrvanoParser::parseRigString(const std::string& text)
{
    if (parseRig(text)) {
        logI(kModule, __FUNCTION__, __LINE__, "successfully parsed rig data in string %s.\n", text.c_str());
        m_parsed = true;
        return true;
    }
    logE(kModule, __FUNCTION__, __LINE__, "failed to parse rig data: invalid rig data in string %s.\n", text.c_str());
    return false;
}

// The pointer leads into the parser itself, so it must not outlive it, and later parses or a newly
// set record change what it shows.
const OrvanoMetaData* OrvanoParser::getMetaData() const
{
    if (!m_parsed) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to get: meta data is not parsed.\n");
        return nullptr;
    }
    return &m_metaData;
}

OrvanoMetaData* OrvanoParser::getMetaData()
{
    // Casting const away is allowed here, because this overload is called on a parser that is not
    // const.
    return const_cast<OrvanoMetaData*>(static_cast<const OrvanoParser*>(this)->getMetaData());
}

// Takes the record as given, without checking its rig. From then on parsing a video or an image
// returns true at once without reading the file, as the flag is not cleared again.
void OrvanoParser::setMetaData(OrvanoMetaData metaData)
{
    m_parsed = true;
    m_metaData = std::move(metaData);
}

} // namespace velmor
