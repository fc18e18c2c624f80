// Spherical Video V1 metadata of an exported video: the 16-byte UUID of the
// Spherical Video V1 box followed by its RDF/XML document, padded with blanks.
#pragma once

#include <map>
#include <string>

namespace velmor {

// Keys read: "ProjectionType" ("rectangular", "half_equirectangular",
// "equirectangular"), "StereoMode" ("top-bottom", "left-right", else mono) and
// the six crop sizes "CroppedAreaImageWidthPixels", "CroppedAreaImageHeightPixels",
// "FullPanoWidthPixels", "FullPanoHeightPixels", "CroppedAreaLeftPixels",
// "CroppedAreaTopPixels". With `length` above 0 the result is padded with
// blanks to `length` bytes (it is never cut: a shorter length returns the
// content as it is); with 0 or below it is not padded.
// Invalid crop values are reported and leave only the crop element out.
std::string getSphericalString(std::map<std::string, std::string> params, int length);

} // namespace velmor
