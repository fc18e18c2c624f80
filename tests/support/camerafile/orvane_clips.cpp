/*
 * Builds the bytes of a synthetic camera clip together with the values a reader should recover
 * from them. orvaneClip first fills the true sample and exposure lists, then takes one of three
 * branches by camera type to write the same data in that family's layout. Samples pass through
 * imuRecord, which turns them into the sensor's axes and scales them to 16-bit counts, before the
 * small record writers serialise them. The truth is kept in camera axes, at the rounded times that
 * go into the file.
 */
#include "support/camerafile/orvane_clips.h"

#include "support/camerafile/camerafile.h"

#include <algorithm>
#include <cmath>

namespace vetest {
namespace camerafile {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kG = 9.80665;

// Full scales of the files written here.
constexpr double kGyroRangeDps = 2000.0; // 8K block and IMU string
constexpr double kAccRangeG = 8.0;
// In rad/s, the unit of the samples, since counts divides one by the other.
constexpr double kPackageGyroScale = 8.726646; // udta packages: 500 degrees per second
// In bytes, against 12-byte samples: 54 is 4.5 samples, 60 is 5, 66 is 5.5 and 42 is 3.5.
const int kPayloadSizes[] = { 54, 60, 66, 42 }; // udta payloads; most end inside a sample

// value and fullScale must share a unit. With 8 g as full scale, -1 g gives -32768 / 8 = -4096. A
// positive full-scale value would round to 32768, which int16_t cannot hold, so the result is
// clamped.
int16_t counts(double value, double fullScale)
{
    const double c = std::round(value / fullScale * 32768.0);
    return static_cast<int16_t>(std::clamp(c, -32768.0, 32767.0));
}

// A camera-axes vector in the IMU axes of the camera type (the inverse of the
// type's axis correction).
Vec3 toImuAxes(int type, const Vec3& v)
{
    // For type 4 a resting force of (0, -g, 0) becomes (g, 0, 0). Types without a case, 6 among
    // them, keep the camera axes.
    switch (type) {
    case 0:
    case 3:
        return { v[1], -v[0], v[2] };
    case 1:
    case 7:
        return { -v[0], v[1], -v[2] };
    case 2:
    case 4:
    case 5:
    case 8:
        return { -v[1], -v[0], -v[2] };
    default:
        return v;
    }
}

// The type is the index into the table. Type 2 and types outside 0 to 8 give an empty name.
std::string modelName(int type)
{
    static const char* names[] = { "Orvano", "Orvane Kestra", "", "BRESK", "Orvane Tarvo", "Orvane Zelko", "QUINDLE",
        "Orvane Tarvo Max", "DREMI 360" };
    return (type >= 0 && type <= 8) ? names[type] : "";
}

// Rounds instead of truncating, because a product such as 100.2 * 1e6 may land just below the
// whole number. The input must not be negative, as the result is unsigned.
uint64_t roundedMicros(double seconds)
{
    return static_cast<uint64_t>(std::llround(seconds * 1e6));
}
uint64_t roundedMillis(double seconds)
{
    return static_cast<uint64_t>(std::llround(seconds * 1e3));
}

ImuRecord imuRecord(int type, uint64_t timeUs, const Vec3& gyro, const Vec3& accel, double gyroScale, double accScale)
{
    ImuRecord r { timeUs, {}, {} };
    const Vec3 g = toImuAxes(type, gyro);
    const Vec3 a = toImuAxes(type, accel);
    for (int i = 0; i < 3; ++i) {
        r.gyro[i] = counts(g[i], gyroScale);
        r.accel[i] = counts(a[i], accScale);
    }
    return r;
}

// The user-data family passes both blocks empty, since its metadata goes into boxes after the
// movie.
std::string videoMovie(const OrvaneClipSpec& spec, const std::string& vfix, const std::string& vvar)
{
    MovieSpec movieSpec;
    movieSpec.tracks.push_back(videoTrack(3840, 1920, spec.frameRate * 1000, spec.frames, 1000));
    movieSpec.vfix = vfix;
    movieSpec.vvar = vvar;
    return movie(movieSpec);
}

std::string fixBlock(const OrvaneClipSpec& spec, const std::string& model)
{
    std::vector<std::string> tags { textTag("PRODUCT", model), textTag("SN", "SYNTH0001"), textTag("SW_VER", "1.2.7.0"),
        u32Tag("FOV", 360), textTag("VIDEO_RESOLUTION", "3840x1920@" + std::to_string(spec.frameRate)) };
    if (!spec.rigText.empty()) {
        tags.push_back(textTag("RIG", spec.rigText));
    }
    return tagBlock(tags);
}

} // namespace

Vec3 truthGyro(double t)
{
    return { 0.6 * std::sin(2 * kPi * 0.5 * t), 0.4 * std::cos(2 * kPi * 0.3 * t),
        0.25 + 0.1 * std::sin(2 * kPi * 0.2 * t) };
}

// The y component stays between about -10.01 and -9.61 m/s^2, so it fits even the smallest
// accelerometer scale used here, 2 g.
Vec3 truthAccel(double t)
{
    return { 0.5 * std::sin(t), -kG + 0.2 * std::cos(3 * t), 0.3 };
}

// The header is six 4-byte fields, 24 bytes, and each record takes 8 + 6 + 6 = 20. count is
// written as given and not checked against records, so a test can make the two disagree.
std::string lumidorImuBlock(
    uint32_t sampleRate, uint32_t gyroRange, uint32_t accRange, uint32_t count, const std::vector<ImuRecord>& records)
{
    std::string out = "\xA5\xA5\xA5\xA5" + le32(16) + le32(sampleRate) + le32(gyroRange) + le32(accRange) + le32(count);
    for (const ImuRecord& r : records) {
        out += le64(r.timeUs);
        for (int16_t v : r.gyro) {
            // The cast keeps the two's complement bits, so negative counts survive the unsigned
            // writer.
            out += le16(static_cast<uint16_t>(v));
        }
        for (int16_t v : r.accel) {
            out += le16(static_cast<uint16_t>(v));
        }
    }
    return out;
}

// Builds a block with one record and cuts off its 24 header bytes, which keeps both layouts in
// step.
std::string motionSample(const ImuRecord& record)
{
    // Same layout as an 8K record: time, gyroscope, accelerometer.
    return lumidorImuBlock(0, 0, 0, 0, { record }).substr(24);
}

// payloadSize is written as given, independent of the payload's real length.
std::string gyroPackage(int32_t timeMs, int32_t payloadSize, const std::string& payload)
{
    return "\x55\xAA\x55\xAA" + le32(static_cast<uint32_t>(timeMs)) + le32(static_cast<uint32_t>(payloadSize))
        + payload;
}

std::string shutterRecord(int32_t timeMs, int32_t shr)
{
    return "\xA5\xA5\xA5\xA5" + le32(static_cast<uint32_t>(timeMs)) + le32(static_cast<uint32_t>(shr));
}

// Accelerometer first and big-endian, unlike the 20-byte records, which are little-endian with the
// gyroscope first.
std::string packageSample(const int16_t accel[3], const int16_t gyro[3])
{
    std::string out;
    for (int i = 0; i < 3; ++i) {
        out += be16(static_cast<uint16_t>(accel[i]));
    }
    for (int i = 0; i < 3; ++i) {
        out += be16(static_cast<uint16_t>(gyro[i]));
    }
    return out;
}

OrvaneClip orvaneClip(const OrvaneClipSpec& spec)
{
    OrvaneClip clip;
    const int type = spec.cameraType;
    const std::string model = spec.modelText.empty() ? modelName(type) : spec.modelText;
    const size_t samples = static_cast<size_t>(std::llround(spec.imuSeconds * spec.imuRate));
    std::vector<uint64_t> stampsUs;
    for (size_t i = 0; i < samples; ++i) {
        // Each offset is computed from the index, so rounding errors do not add up along the
        // record.
        const uint64_t us = roundedMicros(spec.imuStart) + static_cast<uint64_t>(std::llround(i * 1e6 / spec.imuRate));
        stampsUs.push_back(us);
        // The truth is evaluated at the rounded stamp, so a sample and its written time belong
        // together exactly.
        const double t = us / 1e6;
        clip.imuTimes.push_back(t);
        clip.gyro.push_back(spec.gyroAt ? spec.gyroAt(t) : truthGyro(t));
        clip.accel.push_back(spec.accelAt ? spec.accelAt(t) : truthAccel(t));
    }
    std::vector<uint64_t> frameMs;
    for (uint32_t j = 0; j < spec.frames; ++j) {
        // Frame times are whole milliseconds: 100.2 s at 30 fps gives 100200, 100233, 100267. The
        // expected exposure times are taken from these rounded values.
        frameMs.push_back(roundedMillis(spec.videoStart + static_cast<double>(j) / spec.frameRate));
        clip.exposureTimes.push_back(frameMs.back() / 1000.0);
        clip.exposureDurations.push_back(spec.exposureMs / 1000.0);
    }
    // The end lies one frame period after the last frame's start: 30 frames at 30 fps from 100.2 s
    // end at 101.2 s.
    const double videoEnd = spec.videoStart + static_cast<double>(spec.frames) / spec.frameRate;
    const double gyroScale = kGyroRangeDps / 180.0 * kPi;
    const double accScale = kAccRangeG * kG;

    if (type == 1) {
        std::vector<ImuRecord> records;
        for (size_t i = 0; i < samples; ++i) {
            records.push_back(imuRecord(type, stampsUs[i], clip.gyro[i], clip.accel[i], gyroScale, accScale));
        }
        const std::string imu = lumidorImuBlock(spec.imuRate, static_cast<uint32_t>(kGyroRangeDps),
            static_cast<uint32_t>(kAccRangeG), static_cast<uint32_t>(samples), records);
        const std::string keys
            = "VIDEO_PTS_S:" + le64(roundedMicros(spec.videoStart)) + "VIDEO_PTS_E:" + le64(roundedMicros(videoEnd));
        std::string exposures = "EXP:\x55\xAA\x55\xAA" + le32(spec.frames);
        for (uint64_t ms : frameMs) {
            // Each record has 14 bytes: a 2-byte zero, the time in microseconds and the exposure
            // in microseconds, 8000 for 8 ms.
            exposures += le16(0) + le64(ms * 1000) + le32(static_cast<uint32_t>(std::llround(spec.exposureMs * 1000)));
        }
        const std::string vvar = tagBlock({ tag("IMUDATA", "U8", static_cast<int32_t>(imu.size()), imu),
            tag("VKEYS", "U8", static_cast<int32_t>(keys.size()), keys),
            tag("EXPDATA", "U8", static_cast<int32_t>(exposures.size()), exposures) });
        clip.bytes = videoMovie(spec, fixBlock(spec, model), vvar);
        return clip;
    }

    if (type == 4 || type == 5 || type == 6 || type == 7 || type == 8) {
        std::string imu;
        for (size_t i = 0; i < samples; ++i) {
            imu += motionSample(imuRecord(type, stampsUs[i], clip.gyro[i], clip.accel[i], gyroScale, accScale));
        }
        std::string exposures;
        for (uint64_t ms : frameMs) {
            // Eight bytes per frame, with mixed units: the time in milliseconds, the exposure in
            // microseconds.
            exposures
                += le32(static_cast<uint32_t>(ms)) + le32(static_cast<uint32_t>(std::llround(spec.exposureMs * 1000)));
        }
        // The stereo model gives its start in microseconds, the others in PTS units (ms).
        const uint64_t start = type == 5 ? roundedMicros(spec.videoStart) : roundedMillis(spec.videoStart);
        const uint64_t end = type == 5 ? roundedMicros(videoEnd) : roundedMillis(videoEnd);
        const std::string info = "V_S_PTS=" + std::to_string(start) + " V_E_PTS=" + std::to_string(end) + " V_F_NUM="
            + std::to_string(spec.frames) + " V_G_RANGE=" + std::to_string(static_cast<int>(kGyroRangeDps))
            + " V_A_RANGE=" + std::to_string(static_cast<int>(kAccRangeG)) + " ";
        const std::string vvar = tagBlock({ textTag("INFO", info), u64ArrayTag("PTS", frameMs),
            tag("IMU", "U8", static_cast<int32_t>(imu.size()), imu),
            tag("EXP", "U8", static_cast<int32_t>(exposures.size()), exposures) });
        clip.bytes = videoMovie(spec, fixBlock(spec, model), vvar);
        return clip;
    }

    // User-data family: text, exposure records and gyro packages in a top-level udta.
    const double accPackageScale = (type == 3 ? 4.0 : 2.0) * 9.80665;
    std::string text = "LENS=fisheye SN=SYNTH0001 SW_VER=1.0.0 MODEL=" + model + " ";
    if (!spec.rigText.empty()) {
        text += spec.rigText + " ";
    }
    const double periodMs = 1000.0 / spec.frameRate;
    const double factor = spec.frameRate == 30 ? 0.00729 : 0.00361;
    // The shutter value is an integer, so the exposure is quantised. At 30 fps and 8 ms, 25.333 /
    // 0.00729 rounds to 3475, which stands for 8.0006 ms.
    const int32_t shr = static_cast<int32_t>(std::lround((periodMs - spec.exposureMs) / factor));
    // Replaces the requested durations with the ones the file can express; otherwise the truth
    // would differ from a correct decode.
    clip.exposureDurations.assign(clip.exposureDurations.size(), (periodMs - factor * shr) / 1000.0);
    std::string content = text;
    for (uint64_t ms : frameMs) {
        content += shutterRecord(static_cast<int32_t>(ms), shr);
    }
    std::string stream;
    for (size_t i = 0; i < samples; ++i) {
        const ImuRecord r
            = imuRecord(type, stampsUs[i], clip.gyro[i], clip.accel[i], kPackageGyroScale, accPackageScale);
        stream += packageSample(r.accel, r.gyro);
    }
    size_t done = 0;
    for (size_t u = 0; done < stream.size(); ++u) {
        const size_t size = std::min<size_t>(kPayloadSizes[u % 4], stream.size() - done);
        // done - 1 is now the offset of this package's last byte. After the first 54 bytes, 53 /
        // 12 is sample 4, so with the default spec the stamp is 100004 ms, although that sample
        // ends in the next package.
        done += size;
        // The package's stamp is the time of the sample its last byte belongs to.
        const int32_t stamp = static_cast<int32_t>(stampsUs[(done - 1) / 12] / 1000);
        content += gyroPackage(stamp, static_cast<int32_t>(size), stream.substr(done - size, size));
    }
    const std::string trailer = "V_S_PTS=" + std::to_string(roundedMillis(spec.videoStart))
        + " V_E_PTS=" + std::to_string(roundedMillis(videoEnd)) + " V_F_NUM=" + le32(spec.frames);
    // Zeros pad the front so that the payload is 80 bytes and the text ends it. The trailer itself
    // must not exceed 80 bytes, or the unsigned subtraction wraps.
    std::string tail(80 - trailer.size(), '\0');
    tail += trailer;
    clip.bytes = videoMovie(spec, std::string(), std::string()) + box("udta", content) + box("free", tail);
    return clip;
}

} // namespace camerafile
} // namespace vetest
