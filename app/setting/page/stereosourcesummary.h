#pragma once
// The source summary of the stereo camera's and the second brand's legacy
// pages: resolution and frame rate, the colour range from the video stream's
// primaries and transfer codes, the codec ("AVC", "HEVC", ...), the exposure
// of stills and the file's location, shown in a SourceInformationWidget.

#include <QString>

class SourceInformationWidget;
struct SourceInfo;

namespace stereosummary {

// "10bit, Rec.2020, HLG": the bit-depth text, then the primaries part (code 1
// "Rec.709", 2 "Rec.2020", none otherwise), then "HLG" for transfer code 3 and
// "SDR" for any other. An empty bit-depth text leaves the leading ", ".
QString colorText(int depth, int primaries, int transfer);

// The encode format of a video: the codec's text, "Unknown" (translated) for
// a codec outside the table.
QString encodeFormat(int codecId);

// Fills the summary widget from the item and fixes its height.
void fill(SourceInformationWidget* summary, const SourceInfo& source, bool isPhoto);

} // namespace stereosummary
