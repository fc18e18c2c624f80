#pragma once
// Video metadata of cameras outside the family whose files callers know by
// origin: the partner brand's camera (exposure records, frame-time table and
// IMU packages in the top-level "udta" box, start time in the file's trailer)
// and the Hx7 model (key/value text and one binary block in the "udta" box).

#include <string>

namespace velmor {

struct OrvaneMetadata;

// Returns hasRig && hasImu. With readRig false the rig is not read and hasRig is true.
[[nodiscard]] bool parseVideoWoTaLen(const std::string& path, OrvaneMetadata& metadata, bool readRig);
// Exposure records of the udta content (skipping exposures outside 0 .. one frame period).
void parseWoTaLenSHR(const std::string& content, OrvaneMetadata& metadata);
// Frame-time records of the udta content into frameTimes.
void parseWoTaLenFrameTimes(const std::string& content, OrvaneMetadata& metadata);
// IMU packages of the udta content; sample times interpolated from the package
// time stamps. True when samples were read.
bool parseGyroStrWoTaLen(const std::string& content, OrvaneMetadata& metadata);

// Hx7 model. Returns hasRig && hasImu; with readRig false hasRig is true.
[[nodiscard]] bool parseVideoHx7(const std::string& path, OrvaneMetadata& metadata, bool readRig);

} // namespace velmor
