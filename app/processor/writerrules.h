#pragma once
// The writer's decisions that need no file or thread: the encoding device,
// the spherical and stereo description of an export, the rate control, the
// recording time of a source, the camera tag block of the reserved box and
// the movie-header time (the muxer writes both with its container additions),
// and the photo metadata (EXIF filter list, panorama description, codec
// record). The writer worker and its tests share them.

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace cv {
class Mat;
}
namespace velmor {
namespace ve_common {
class Tag;
}
namespace ffmpeg {
class OutputStream;
}
struct ImageInfo;
} // namespace velmor
struct OutputInfo;
struct RenderConfig;

namespace writerrules {

using TagMap = std::map<std::string, std::shared_ptr<velmor::ve_common::Tag>>;
using MetaPairs = std::vector<std::pair<std::string, std::string>>;

// Whether the platform's hardware encoder (device 4) exists here; it does not.
constexpr bool kPlatformEncoder = false;

// Size of the reserved camera box's content.
constexpr int kFixBoxSize = 1024;

// Range flag of exported video streams: 0, studio (limited) levels, the
// levels the read-back packs the rendered frames in.
constexpr int kExportFullRange = 0;
// Whether an output colour space (0 SDR BT.709, 1 the camera's log profile, 2
// HLG, both BT.2020) carries mastering-display data: the log one does, HLG
// does not (the data describes a display-referred master; HLG is scene-referred).
constexpr bool carriesMasteringDisplay(int outputColorSpace)
{
    return outputColorSpace == 1;
}

// Whether a video export is encoded with 10 bits: every log or HLG output
// (output colour space above 0), and sources of stills (interval sequences)
// deeper than 8 bits. The render thread reads the frames back at that depth.
bool tenBitVideo(int outputColorSpace, int sourceMediaType, int sourceBitDepth);

// Device 4 (the platform encoder) unless ProRes, wider than 8192, or the
// stereo camera exported with its spherical metadata; else 0.
int encodeDeviceFor(int videoCodec, int width, int cameraType, bool youtubeMetaData);

// Suffix and encoder name of a video codec; any other codec keeps `encoder`.
void containerFor(int videoCodec, QString& suffix, std::string& encoder);
// The working name a video is written under until it is finished: the final
// file name with a leading "." and the ending ".writing", in the same folder
// (so the finished file is renamed, never copied).
QString workingPathFor(const QString& finalPath);
// Container format name of a video suffix (".mp4" gives "mp4", ".MOV" "MOV").
std::string containerFormatOf(const QString& suffix);
// Suffix of a photo format with its dot; an unknown format keeps `suffix`.
QString photoSuffixFor(int imageFormat, const QString& suffix);

struct SphericalLayout {
    AVRational sampleAspect { 1, 1 };
    int stereoLayout = 0; // 0 none, 1 mono, 2 left-right
    int projection = 0; // 0 none, 1 full, 2 half equirectangular
    std::map<std::string, std::string> map; // empty: no spherical text
};
SphericalLayout sphericalLayoutFor(bool stereoCamera, bool youtubeMetaData, bool equi, bool vr180, bool single,
    int stereoMode, int width, int height);

// Bit rate of the hardware encoder: base by rate type, scaled by the area
// against 7680 x 3840 (1.0 for interval sequences) and by max(1, fps / 30).
double hardwareBitrate(int bitrateType, int width, int height, double fps, bool interval);
// Fills the rate-control keys of the video stream for the output and device.
void applyRateControl(velmor::ffmpeg::OutputStream& stream, const OutputInfo& output, int device, bool interval);
// Four-character code, first character in the most significant byte.
constexpr int fourcc(char a, char b, char c, char d)
{
    return int((uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d));
}

// Recording time "YYYY-MM-DD hh:mm:ss" of a source: the "VIDEO_CAPTIME" tag
// found in the fixed box's content (its data cut at the first NUL), else the
// interval file-name rule, else empty. A tag whose data would start past the
// content falls back to the file-name rule.
std::string captureTimeFrom(const std::string& boxContent, const TagMap& tags, const QString& firstFile);
std::string captureTimeFromFileName(const QString& firstFile);

// The tag block written into the output's reserved box: a 32-bit
// little-endian count, then "PRODUCT" (when `product` is not empty), the
// source's "SW_VER" tag bytes, "STITCHED" and "FOV" (stitched only). Never
// longer than `capacity`: a tag that would not fit is left out.
std::string fixBoxBlock(const std::string& product, const std::string& sourceContent, const TagMap& sourceTags,
    bool stitched, int capacity = kFixBoxSize, int* tagCount = nullptr);

// Seconds since 1904-01-01 00:00:00 of the recording time moved on by the
// first frame's time, without time-zone conversion, low 32 bits. False when
// the recording time is empty or not a date and time.
bool movieTime(const std::string& captureTime, int startFrame, float fps, uint32_t& seconds);

// EXIF keys not carried over from the source photo into an output of the
// (upper-cased, dotted) suffix.
std::vector<std::string> exifFilters(const QString& suffix);
// GPano description of an exported photo; `prefixed` adds "Xmp.GPano.".
// outputWidth/outputHeight are the export's size.
MetaPairs panoramaMeta(const RenderConfig& config, bool prefixed, int outputWidth, int outputHeight);
// The codec manager's record of an image; empty for an empty image. The
// HEIF-family codecs here take a colour record of their own, not an ICC
// profile, so the source's profile does not travel into them.
velmor::ImageInfo codecRecord(
    const cv::Mat& image, const std::string& path, const std::vector<uint8_t>& exif, const std::vector<uint8_t>& xmp);
// "PRODUCT=<model>" [" SW_VER=<v>"] [" STITCHED=1 FOV=360"] with the blanks of the camera's own comments.
std::string photoComment(const std::string& product, bool photoSource, const std::string& swVersion, bool stitched);

} // namespace writerrules
