// Stabilisation cache file: the fused orientations, the IMU and frame times and
// the two main per-frame rotation series of one video.
#include "ve_cv_core/orvane/imu_processor.h"

#include "base/velog.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

namespace velmor {

namespace {
constexpr const char* kModule = "IMUProcessor";
constexpr int32_t kVersion = 3;
// The file is read whole. It holds 20 bytes a motion sample and 36 a frame:
// an hour at 800 samples and 120 frames a second makes some 74 MB, and the
// camera splits long recordings into clips. A larger file, whatever counts
// its header gives, is refused before it is read.
constexpr std::streamoff kMaxStabFileBytes = std::streamoff(256) << 20;

// The file is little-endian, as are the machines the studio runs on.
static_assert(sizeof(float) == 4, "float32 expected");

// Shifts the value as unsigned, so a negative number splits into bytes without relying on how
// signed shifts behave. The low byte goes first: 3 becomes 03 00 00 00.
void putInt(std::string& out, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    const char b[4] = { static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
        static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF) };
    out.append(b, 4);
}

// Narrows to float32, which keeps about seven significant digits, so a saved and reloaded list
// matches the one in memory only to that precision. The bit pattern is copied with memcpy, because
// reading a float through an integer pointer would break the aliasing rules, and then shares the
// byte order of putInt.
void putFloat(std::string& out, double v)
{
    const auto f = static_cast<float>(v);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    putInt(out, static_cast<int32_t>(u));
}

// Writes w first, whereas Eigen keeps its coefficients in memory as x, y, z, w. FloatReader::quat
// expects this same order, so the two must change together.
void putQuat(std::string& out, const Eigen::Quaterniond& q)
{
    putFloat(out, q.w());
    putFloat(out, q.x());
    putFloat(out, q.y());
    putFloat(out, q.z());
}

// Goes through unsigned char because plain char may be signed: a byte of 0x80 or more would then
// be sign-extended and fill the higher bytes with ones.
uint32_t getU32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

// Reads float32 values in order; `ok` turns false at the first non-finite one.
struct FloatReader {
    // Advances by 4 at each read with no end check. The caller has to supply enough bytes, which
    // loadStabFile does by matching the file size to the counts beforehand.
    const char* p;
    bool ok = true;
    double next()
    {
        const uint32_t u = getU32(p);
        p += 4;
        float f;
        std::memcpy(&f, &u, 4);
        // Reading carries on after a bad value, so the loops in loadStabFile need no test of their
        // own and `ok` is looked at once, after the last list.
        if (!std::isfinite(f)) {
            ok = false;
        }
        return static_cast<double>(f);
    }
    Eigen::Quaterniond quat()
    {
        // Four separate statements fix the reading order. Four next() calls written as constructor
        // arguments could be evaluated in any order and mix up the components.
        const double w = next();
        const double x = next();
        const double y = next();
        const double z = next();
        return Eigen::Quaterniond(w, x, y, z);
    }
};
} // namespace

bool saveStabFile(OrvaneMetadata& metadata, ImuInfo& imu, std::string path)
{
    // Made whole before the file is opened: a refused save leaves the file
    // at `path` as it was.
    std::string head;
    putInt(head, kVersion);
    if (imu.stab_rotations.empty() || imu.anti_shake_rotations.empty()) {
        logE(kModule, __FUNCTION__, __LINE__,
            "saveStabFile imu_info.stab_rotations.size() <= 0 || imu_info.anti_shake_rotations.size() <= 0");
        return false;
    }
    // The stabilised rotations set the frame count and metadata.imuTimes sets the sample count;
    // the remaining lists are measured against these two.
    const size_t frames = imu.stab_rotations.size();
    const size_t samples = metadata.imuTimes.size();
    // A file whose blocks disagree with its counts could not be read back.
    if (imu.anti_shake_rotations.size() != frames || imu.frame_times.size() != frames
        || imu.imu_orientations.size() != samples || frames > INT32_MAX / 64 || samples > INT32_MAX / 64) {
        logE(kModule, __FUNCTION__, __LINE__,
            "saveStabFile lists disagree: %zu stab, %zu anti-shake, %zu frame times, %zu orientations, %zu IMU times",
            frames, imu.anti_shake_rotations.size(), imu.frame_times.size(), imu.imu_orientations.size(), samples);
        return false;
    }
    // The casts lose nothing, since the test above caps both counts at INT32_MAX / 64 = 33554431.
    // One sample and one frame together take 56 bytes, less than 64, so the byte total stays below
    // 2^31 as well.
    const auto frameNb = static_cast<int32_t>(frames);
    const auto gyroNb = static_cast<int32_t>(samples);
    std::string body;
    putInt(body, frameNb);
    putInt(body, gyroNb);
    logD(kModule, __FUNCTION__, __LINE__, "saveStabFile version = %d, frameNb = %d, gyroNb = %d", kVersion, frameNb,
        gyroNb);
    // A sample takes 16 bytes of quaternion and 4 of time, a frame 4 of time and two quaternions
    // of 16; the 8 are the counts already appended. With 1000 samples and 100 frames the body is 8
    // + 20000 + 3600 = 23608 bytes, and the file 4 more for the version.
    body.reserve(8 + 20 * samples + 36 * frames);
    // The blocks carry no tags or lengths of their own, so their order is the format:
    // orientations, IMU times, frame times, stabilised rotations, anti-shake rotations. The loops
    // in loadStabFile follow the same sequence.
    for (const Eigen::Quaterniond& q : imu.imu_orientations) {
        putQuat(body, q);
    }
    for (double t : metadata.imuTimes) {
        putFloat(body, t);
    }
    for (double t : imu.frame_times) {
        putFloat(body, t);
    }
    for (const Eigen::Quaterniond& q : imu.stab_rotations) {
        putQuat(body, q);
    }
    for (const Eigen::Quaterniond& q : imu.anti_shake_rotations) {
        putQuat(body, q);
    }
    const auto file = FileStream::getOutputFileStream(path);
    if (!file) {
        logE(kModule, __FUNCTION__, __LINE__, "saveStabFile open file failed! %s", path.c_str());
        return false;
    }
    logD(kModule, __FUNCTION__, __LINE__, "saveStabFile open: %s", path.c_str());
    file->write(head.data(), static_cast<std::streamsize>(head.size()));
    file->write(body.data(), static_cast<std::streamsize>(body.size()));
    // The two writes are not tested one by one; success or failure is taken from finish, so it has
    // to come after both.
    if (!FileStream::finish(file)) {
        logE(kModule, __FUNCTION__, __LINE__, "saveStabFile fail!");
        return false;
    }
    logD(kModule, __FUNCTION__, __LINE__, "saveStabFile success!");
    return true;
}

// Works in stages: size and header, agreement of the counts with the size, decoding into local
// lists, and last the hand-over to `metadata` and `imu`. A false return comes before the
// hand-over, so both objects then still hold what they held on entry.
bool loadStabFile(OrvaneMetadata& metadata, std::string path, ImuInfo& imu)
{
    const auto start = std::chrono::steady_clock::now();
    std::ifstream file;
    // Opening at the end (ate) lets tellg report the file size straight away; the seek back to 0
    // is then needed before the header can be read.
    if (!openFileStream(file, path, std::ios::in | std::ios::binary | std::ios::ate) || !file) {
        logE(kModule, __FUNCTION__, __LINE__, "loadStabFile open file failed! %s", path.c_str());
        return false;
    }
    logD(kModule, __FUNCTION__, __LINE__, "loadStabFile open: %s", path.c_str());
    const std::streamoff size = file.tellg();
    file.seekg(0);
    char head[12];
    // A failed tellg gives -1, which this test turns away along with files too short for the three
    // header integers.
    if (size < 12 || !file.read(head, 12)) {
        logE(kModule, __FUNCTION__, __LINE__, "loadStabFile %s: %lld bytes, no header", path.c_str(),
            static_cast<long long>(size));
        return false;
    }
    const auto version = static_cast<int32_t>(getU32(head));
    const auto frameNb = static_cast<int32_t>(getU32(head + 4));
    const auto gyroNb = static_cast<int32_t>(getU32(head + 8));
    logD(kModule, __FUNCTION__, __LINE__, "loadStabFile version = %d, frameNb = %d, gyroNb = %d", version, frameNb,
        gyroNb);
    // The long long factors matter: a count near 2^31 times 36 is far beyond 32 bits.
    const long long expected = 12LL + 20LL * gyroNb + 36LL * frameNb;
    if (size > kMaxStabFileBytes) {
        logE(kModule, __FUNCTION__, __LINE__, "loadStabFile %s: %lld bytes (at most %lld), not read", path.c_str(),
            static_cast<long long>(size), static_cast<long long>(kMaxStabFileBytes));
        return false;
    }
    // Negative counts need their own test, as they can cancel out in the sum: gyroNb = -9 and
    // frameNb = 5 give 12 - 180 + 180 = 12, exactly the size of a bare header.
    if (frameNb < 0 || gyroNb < 0 || expected != static_cast<long long>(size)) {
        logE(kModule, __FUNCTION__, __LINE__, "loadStabFile %s: counts %d, %d need %lld bytes, the file has %lld",
            path.c_str(), frameNb, gyroNb, expected, static_cast<long long>(size));
        return false;
    }
    std::string body(static_cast<size_t>(size - 12), '\0');
    // With both counts at 0 the body is empty and there is nothing to read; such a file loads as
    // five empty lists.
    if (!body.empty() && !file.read(&body[0], static_cast<std::streamsize>(body.size()))) {
        logE(kModule, __FUNCTION__, __LINE__, "loadStabFile %s: read failed", path.c_str());
        return false;
    }
    file.close();

    const auto frames = static_cast<size_t>(frameNb);
    const auto samples = static_cast<size_t>(gyroNb);
    std::vector<Eigen::Quaterniond> orientations(samples), stab(frames), anti(frames);
    std::vector<double> imuTimes(samples), frameTimes(frames);
    FloatReader in { body.data() };
    for (Eigen::Quaterniond& q : orientations) {
        q = in.quat();
    }
    for (double& t : imuTimes) {
        t = in.next();
    }
    for (double& t : frameTimes) {
        t = in.next();
    }
    for (Eigen::Quaterniond& q : stab) {
        q = in.quat();
    }
    for (Eigen::Quaterniond& q : anti) {
        q = in.quat();
    }
    if (!in.ok) {
        logE(kModule, __FUNCTION__, __LINE__, "loadStabFile %s: a value is not a number", path.c_str());
        return false;
    }
    // Swapping hands over the decoded buffers without copying their elements. No check follows
    // that could return false halfway through the five lists.
    imu.imu_orientations.write().swap(orientations);
    metadata.imuTimes.write().swap(imuTimes);
    imu.frame_times.write().swap(frameTimes);
    imu.stab_rotations.write().swap(stab);
    imu.anti_shake_rotations.write().swap(anti);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logD(kModule, __FUNCTION__, __LINE__, "loadStabFile complete! costs: %lf s", seconds);
    metadata.hasImu = true;
    // Comes last because it is given both objects and has to find the new lists and hasImu already
    // in place. Its run time is not part of the logged seconds.
    prepareRollingShutterMesh(metadata, imu);
    return true;
}

} // namespace velmor
