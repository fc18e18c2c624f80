/*
 * Joins the metadata of a recording split into several clips into one record. parseVideos reads
 * the first clip straight into the caller's record; each later clip is read into a fresh record
 * seeded by nextClipRecord and then merged by appendClip. Clips must come in time order, because
 * the merge keeps only later samples and continues keys and time stamps from the last ones held.
 * finishRecording runs once at the end, when the joined GPS records and frame count are complete.
 */
#include "ve_cv_core/orvane/recording_join.h"

#include "base/velog.h"
#include "media_io/metadata/gpsinfo.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmor {

namespace {

constexpr const char* kModule = "OrvaneParser";
constexpr double kLater = 1e-6; // s: a sample must be later than the last by more than this

// Rounds 2.5 to 3 and -2.5 to -3. The value must be finite and fit 64 bits, which the caller's gap
// test ensures for frame gaps.
int64_t roundHalfAway(double v)
{
    return static_cast<int64_t>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

bool fitsKey(int64_t key)
{
    return key >= std::numeric_limits<int32_t>::min() && key <= std::numeric_limits<int32_t>::max();
}

// Stores every entry of `from` under key + shift; false when a key leaves the 32-bit range.
bool insertShifted(std::map<int32_t, double>& into, const std::map<int32_t, double>& from, int64_t shift)
{
    for (const auto& [key, value] : from) {
        // The sum is formed in 64 bits so that an overflow of the 32-bit key is seen by fitsKey
        // instead of wrapping.
        const int64_t moved = int64_t(key) + shift;
        if (!fitsKey(moved)) {
            logE(kModule, __FUNCTION__, __LINE__, "frame key %lld out of range, frame maps not joined",
                static_cast<long long>(moved));
            return false;
        }
        into[static_cast<int32_t>(moved)] = value;
    }
    return true;
}

} // namespace

OrvaneMetadata nextClipRecord(const OrvaneMetadata& main)
{
    OrvaneMetadata fresh;
    fresh.type = main.type;
    // The caller's settings hold for every clip of the recording.
    fresh.mountRotation = main.mountRotation;
    fresh.fps = main.fps;
    fresh.referenceExposure = main.referenceExposure;
    // The sample time is handed on only together with an orientation; a main record without
    // orientations gives the next reader empty lists.
    if (!main.imuOrientations.empty()) {
        fresh.imuOrientations.push_back(main.imuOrientations.back());
        if (!main.imuTimes.empty()) {
            fresh.imuTimes.push_back(main.imuTimes.back());
        }
    }
    return fresh;
}

// Changes `main` in place, so the values that describe its old end (last sample, last exposure,
// frame count, last keys) are taken before the lists and maps they come from grow.
void appendClip(OrvaneMetadata& main, const OrvaneMetadata& clip)
{
    // Motion samples later than the main record's last one.
    const double lastSample = main.imuTimes.empty() ? 0.0 : main.imuTimes.back();
    // If the main record has no orientations, those of the clip are dropped.
    const bool withOrientations = !main.imuOrientations.empty();
    // The shortest list sets the limit: 5 times, 4 gyro and 5 acceleration values give 4 samples
    // to consider.
    const size_t samples = std::min({ clip.imuTimes.size(), clip.gyro.size(), clip.accel.size() });
    main.imuTimes.reserve(main.imuTimes.size() + samples);
    main.gyro.reserve(main.gyro.size() + samples);
    main.accel.reserve(main.accel.size() + samples);
    for (size_t d = 0; d < samples; ++d) {
        // Compared with the old end of the main record, not with the sample just added. After a
        // last time of 10.0, a sample at 10.0 is skipped and one at 10.005 is kept. The negated
        // test also skips a time that is not a number.
        if (!(clip.imuTimes[d] > lastSample + kLater)) {
            continue;
        }
        main.imuTimes.push_back(clip.imuTimes[d]);
        main.gyro.push_back(clip.gyro[d]);
        main.accel.push_back(clip.accel[d]);
        if (withOrientations && d < clip.imuOrientations.size()) {
            main.imuOrientations.push_back(clip.imuOrientations[d]);
        }
    }

    // Exposure pairs later than the main record's last one.
    const double lastExposure = main.exposureTimes.empty() ? 0.0 : main.exposureTimes.back();
    const size_t pairs = std::min(clip.exposureTimes.size(), clip.exposureDurations.size());
    for (size_t i = 0; i < pairs; ++i) {
        if (clip.exposureTimes[i] > lastExposure + kLater) {
            main.exposureTimes.push_back(clip.exposureTimes[i]);
            main.exposureDurations.push_back(clip.exposureDurations[i]);
        }
    }

    VideoInfo& info = main.videoInfo;
    const VideoInfo& next = clip.videoInfo;
    // Kept because the key frame indices below are shifted by the count before this clip was
    // added.
    const int32_t framesBefore = info.frameCount;
    // Summed in 64 bits: two clips that claim the most frames a count holds
    // must not wrap into a negative total.
    info.frameCount = static_cast<int32_t>(std::clamp<int64_t>(int64_t(framesBefore) + next.frameCount,
        std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    info.duration += next.duration;

    // Frame maps continue after the main record's largest key, across the gap.
    if (!main.frameTimes.empty() && !clip.frameTimes.empty()) {
        // Example: the last key is 99 at 3.3 s, the clip starts at 3.4 s and realFps is 30. The
        // gap is 3 frames, so 2 are missing, the shift is 99 + 2 + 1 = 102, and clip key 0 becomes
        // 102.
        const double gap = (clip.frameTimes.begin()->second - main.frameTimes.rbegin()->second) * info.realFps;
        // Rejects a gap that is not a number, infinite or huge before it is converted to an
        // integer.
        if (std::isfinite(gap) && std::fabs(gap) < 1e9) {
            const int64_t missing = roundHalfAway(gap) - 1;
            const int64_t lastKey = main.frameTimes.rbegin()->first;
            if (insertShifted(main.frameTimes.write(), clip.frameTimes, lastKey + missing + 1)
                && !main.frameExposures.empty()) {
                // Exposures are joined only after the frame times were, and continue from their
                // own last key with the same number of missing frames.
                const int64_t lastExposureKey = main.frameExposures.rbegin()->first;
                insertShifted(main.frameExposures.write(), clip.frameExposures, lastExposureKey + missing + 1);
            }
        } else {
            logE(kModule, __FUNCTION__, __LINE__, "frame gap between clips unusable, frame maps not joined");
        }
    }

    // Frame time stamps continue one mean frame step after the main track's last one.
    const size_t tracks = std::min(info.framePts.size(), next.framePts.size());
    for (size_t f = 0; f < tracks; ++f) {
        std::vector<int64_t>& pts = info.framePts[f];
        int64_t shift = 0;
        // The mean step is the last stamp divided by the number of steps, which counts from a
        // start at 0. Stamps 0, 1000, 2000, 3000 give a step of 1000 and a shift of 4000. An empty
        // track keeps shift 0 and takes the clip's stamps unchanged.
        if (pts.size() >= 2) {
            const int64_t last = pts.back();
            shift = last + roundHalfAway(static_cast<float>(last) / static_cast<float>(pts.size() - 1));
        } else if (pts.size() == 1) {
            // No mean step yet: use the next clip's own first step.
            const auto& fresh = next.framePts[f];
            shift = pts.back() + (fresh.size() >= 2 ? fresh[1] - fresh[0] : 0);
        }
        for (int64_t value : next.framePts[f]) {
            pts.push_back(value + shift);
        }
    }
    const size_t keyTracks = std::min(info.keyFrameIdx.size(), next.keyFrameIdx.size());
    for (size_t f = 0; f < keyTracks; ++f) {
        // After 100 earlier frames, key frame 0 of the clip becomes 100.
        for (int64_t key : next.keyFrameIdx[f]) {
            info.keyFrameIdx[f].push_back(key + framesBefore);
        }
    }
    info.ptsSeconds.insert(info.ptsSeconds.end(), next.ptsSeconds.begin(), next.ptsSeconds.end());
    info.gpsRecords.insert(info.gpsRecords.end(), next.gpsRecords.begin(), next.gpsRecords.end());
}

// Call it after the last appendClip, since the GPS track is built from the whole list of records.
// Without records or a start stamp, gpsInfos stays as it is.
void finishRecording(OrvaneMetadata& record)
{
    VideoInfo& info = record.videoInfo;
    if (!info.gpsRecords.empty() && info.infoVars.startPts != 0) {
        const double startMs = static_cast<double>(info.infoVars.startPts) * 1000.0 / info.ptsUnitsPerSecond;
        // Keeps the conversion to an unsigned 64-bit value in range; a negative, infinite or
        // undefined start time leaves the track alone.
        if (startMs >= 0 && startMs < 9.0e18) {
            info.gpsInfos = GPSInfoHandle::getGpsInfoVec(info.gpsRecords, static_cast<uint64_t>(startMs));
        }
    }
    record.frameCount = info.frameCount;
}

bool OrvaneParser::parseVideos(
    const std::vector<std::string>& paths, OrvaneMetadata& record, bool readRig, bool readImu)
{
    if (paths.empty()) {
        return false;
    }
    // Later clips are still read and joined after one fails; the result is true only if every clip
    // succeeded.
    bool result = OrvaneParser::parseVideo(paths[0], record, readRig, readImu);
    for (size_t i = 1; i < paths.size(); ++i) {
        // Built from the record as joined so far, so clip 3 continues from the end of clip 2, not
        // of clip 1.
        OrvaneMetadata fresh = nextClipRecord(record);
        const bool ok = OrvaneParser::parseVideo(paths[i], fresh, readRig, readImu);
        appendClip(record, fresh);
        result = result && ok;
    }
    finishRecording(record);
    return result;
}

} // namespace velmor
