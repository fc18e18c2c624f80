#pragma once
// Maker metadata of a camera photo: a text of key=value entries (mixed with
// binary bytes) and the rig string, from the EXIF user comment or from the
// first and last 100,000 bytes of the file. Fills the rig, the one motion
// sample of the photo, the serial number, layout, lens-cover mode,
// lens-shading flag, gain maps, HDR flag, capture mode and, for the stereo
// model, the rectify flag and focus target.

#include <string>

namespace cv {
class Mat;
}

namespace velmor {

struct OrvaneMetadata;

// Reads `text`, or the file's head and tail when `text` is empty (the file
// is opened in either case). Returns hasRig && hasImu.
[[nodiscard]] bool parsePhotoMetadata(const std::string& path, OrvaneMetadata& metadata, const std::string& text);

// The motion sample of "IMUHEX=" (or else "IMU="); true when one was read.
bool parseGyroImage(const std::string& text, OrvaneMetadata& metadata);

// The gain map in the block after `key` (binary or hexadecimal form); empty
// when there is none or the block does not fit the text.
cv::Mat parseGainmap(const std::string& text, const std::string& key);

} // namespace velmor
