#pragma once
// The camera metadata side file ".vedat" (written by
// OrvaneParser::extractOrvaneMetadata): the boxes vfix, vvar and moov of a
// video copied out, in that order, each with an 8-byte header. The box reader
// and the video-facts reader read it like a video.

#include <string>

namespace velmor {

// Where the side file of a video lies: the video's folder, its file name
// without the last extension, and ".vedat" ("a.1.mp4" -> "a.1.vedat").
std::string sidecarPathForVideo(const std::string& videoPath);

} // namespace velmor
