#pragma once
// The camera metadata side file ".vedat": the boxes vfix, vvar and moov of a
// video copied out, in that order, each with an 8-byte header. The box
// reader and the video-facts reader read it like a video.

#include <string>

namespace velmor {

// Writes the side file; false (and a log line) when the video has none of
// the three boxes, a box is too large for a 32-bit box size, or the target
// cannot be written. An existing target is replaced.
[[nodiscard]] bool extractMetadataSidecar(const std::string& videoPath, const std::string& sidecarPath);

// Where the side file of a video lies: the video's folder, its file name
// without the last extension, and ".vedat" ("a.1.mp4" -> "a.1.vedat").
std::string sidecarPathForVideo(const std::string& videoPath);

} // namespace velmor
