#pragma once
// Recordings the camera split into several files (clips): every clip is read
// with the camera metadata parser and the results are joined into one record,
// in the order of the list, which is the recording's time order.

#include <string>
#include <vector>

namespace velmor {

struct OrvaneMetadata;

// Parses paths[0] into record, then every further clip into a fresh record
// that is joined to it (appendClip), then rebuilds the GPS track and the
// frame count (finishRecording). False for an empty list, otherwise the AND of
// the clips' parse results; a clip that fails is still joined.
[[nodiscard]] bool parseVideoClips(
    const std::vector<std::string>& paths, OrvaneMetadata& record, bool readRig, bool readImu);

// A fresh record for the next clip: the main record's camera type, and, when
// the main record integrates orientations, its last orientation and sample time
// so the next clip's reader continues from there.
OrvaneMetadata nextClipRecord(const OrvaneMetadata& main);

// Joins a later clip: samples and exposure pairs later than the main record's
// last ones (by more than 1 us), frame maps renumbered across the gap, frame
// counts and durations added, time stamps and key frames shifted, camera time
// stamps and GPS records appended.
void appendClip(OrvaneMetadata& main, const OrvaneMetadata& clip);

// Rebuilds the GPS track of the whole recording and copies the joined frame count.
void finishRecording(OrvaneMetadata& record);

} // namespace velmor
