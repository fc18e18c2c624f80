#pragma once
// The steps of OrvaneParser::parseVideos for recordings the camera split into
// several files (clips): every clip is read with the camera metadata parser and
// the results are joined into one record, in the order of the list, which is the
// recording's time order.

namespace velmor {

struct OrvaneMetadata;

// A fresh record for the next clip: the main record's camera type, its mount
// rotation, frame rate and reference exposure (the caller's settings), and, when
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
