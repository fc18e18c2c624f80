// The information page's text lines about an item's media: size, frame rate,
// bit depth, file type and exposure of stills, colour and codec of videos,
// and the camera model line. Every text that comes from the file is plain
// text here; a caller showing it as rich text escapes it.
#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <string>

class SourceInfo;

namespace mediainfo {

// Which camera family's rules build the lines.
enum class Family {
    Orvane, // every camera-media kind but the stereo and second-brand VR180 ones
    Zelko, // camera-media kind 7
    Quindle, // camera-media kind 9
};

Family familyOf(const SourceInfo& info);

// "ISO 100, 1/100s, f/2.0, 0EV" from the EXIF values ("Exif.Photo." keys first,
// then "Exif.Image."); parts without a usable value are left out.
QString exposureLine(const std::map<std::string, std::string>& exif);

// Codec name by FFmpeg codec identifier; empty for others. H.264 reads "H264"
// in the Orvane family and "AVC" in the other two.
QString codecName(int codecId, Family family);

// Model name of a camera type; for other types the EXIF model, else empty.
QString modelName(int cameraType, const std::map<std::string, std::string>& exif);

// "name , firmware", or whichever of the two is present.
QString modelLine(const QString& name, const QString& firmware);

// The lines of the family's updater (without the model and location lines).
QStringList informationLines(const SourceInfo& info, Family family);

} // namespace mediainfo
