// Our additions to finished MP4 and MOV files.
//
// FFmpeg's MP4/MOV muxer writes the file; this step then rewrites the file's
// movie box once, after the trailer:
//   - a blank 1,024-byte `uuid` box right after `mdia` in every video track,
//   - a 36-byte `SA3D` box right after `esds` in every four-channel `mp4a`
//     sample entry (inside `wave` for QuickTime files),
//   - up to two reserved boxes of zero bytes just before `moov` (plain files
//     whose `moov` follows the media data only),
//   - exact track and movie durations for fractional frame rates,
//   - the spherical metadata text in the first blank `uuid` box,
//   - the content of the reserved boxes and the movie header's times.
// Every enclosing box size is recomputed. When `moov` sits before media data
// (fast-start or fragmented files) the whole file is rewritten through a
// temporary file and the chunk and fragment offsets behind `moov` are moved.
#pragma once

#include "media_io/ffmpeg/outputstream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {
namespace ffmpeg {

struct Mp4AdditionOptions {
    // "write_SA3D": 0 switches the SA3D box off; any other value (-1 automatic) lets it be written.
    int writeSA3D = -1;
    // "custom_box_name"n / "custom_box_content_length"n for n = 1, 2; later entries are ignored.
    // A box type is the name's first four bytes (a shorter name is padded with zero bytes);
    // a box whose name is empty or whose length is 0 is left out.
    std::vector<CustomBox> customBoxes;
    // Channel count of each audio track, in track order. Empty: read from the sample entry.
    std::vector<int> audioChannels;
    // Duration patch for fractional frame rates: when movieTimescale > 0, the movie time scale
    // becomes movieTimescale, and track i (in file order) gets trackDurations[i] (in that time
    // scale) in its tkhd and in its first edit-list entry; a negative entry leaves the track as
    // it is. The movie duration becomes the largest patched track duration.
    int movieTimescale = -1;
    std::vector<int64_t> trackDurations;
    // Text for the content of the first blank uuid box (at most 1,016 bytes are used).
    bool fillUuid = false;
    std::string uuidContent;
    // Content of the reserved boxes, in customBoxes order: cut to its box, zero padded.
    std::vector<std::string> customBoxContents;
    // Creation and modification times of the movie header, seconds since 1904-01-01 (low 32
    // bits); negative: left as they are.
    int64_t movieTime = -1;
};

// What a finished file's index says when it is read back from its volume.
struct Mp4Index {
    int64_t videoSamples = -1; // samples of the first video track
    std::string problem; // empty when the file reads back as a whole
};

class Mp4Additions {
public:
    static constexpr int kBlankUuidSize = 1024;
    static constexpr int kUuidContentSize = kBlankUuidSize - 8;
    static constexpr int kSA3DSize = 36;
    static constexpr int kMaxCustomBoxes = 2;

    // Rewrites the file at `path` (through the descriptor it is opened with, as below). False
    // (with a log line naming the step) when the file is not a readable MP4/MOV box tree or
    // cannot be written; the file is then left as it was.
    [[nodiscard]] static bool apply(const std::string& path, const Mp4AdditionOptions& options);
    // The same through a descriptor open for reading and writing (`name` for the log): the file
    // is rewritten in place wherever its layout lets it, so its folder needs to take no file. The
    // file is read through an open of its own onto that very file and written through another
    // that reads nothing (copies of the descriptor where no such open can be made).
    [[nodiscard]] static bool apply(int fd, const std::string& name, const Mp4AdditionOptions& options);

    // Reads a finished file back from its volume, past any cache of it: the top-level boxes
    // fill the file exactly, one `moov` is among them and parses, every chunk of its tracks
    // lies in a `mdat`, and the first video track's sample count. `problem` says what does not
    // hold.
    static Mp4Index readBack(const std::string& path);

    // The SA3D box for a stream of `channels` channels: 36 bytes for exactly four channels,
    // otherwise empty (logged).
    static std::string makeSA3DBox(int channels);

    // The blank uuid box: size 1,024, type "uuid", 1,016 zero bytes.
    static std::string makeBlankUuidBox();

    // Overwrites the content of the first top-level box of type `type` with `content`, zero
    // padded to the box's content length. Content longer than the box is refused (false, log)
    // so that nothing spills into the boxes that follow.
    [[nodiscard]] static bool fillTopLevelBox(
        const std::string& path, const std::string& type, const std::string& content);
};

} // namespace ffmpeg
} // namespace velmor
