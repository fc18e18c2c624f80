// Writes one output file (or network stream) through FFmpeg's muxers: creates
// the container streams with codec tags and 360-degree side data, writes the
// header, writes packets directly or through a writing thread of its own
// ("live"), keeps one second of packet statistics, and at release writes the
// trailer and finishes MP4/MOV files with our container additions (blank uuid
// boxes, SA3D, reserved boxes and their content, the movie time), exact
// durations for fractional frame rates and the spherical XML. A local file is
// written, and finished, through the one descriptor opened and checked for it,
// never by its path again: a folder that stops taking files meanwhile still
// lets the file be finished. Room ahead of the file's end can be held on its
// volume, and the file bound to end within a length, so that what finishing
// it needs always fits.
#pragma once

#include "media_io/ffmpeg/outputstream.h"
#include "ve_common/std_utils/regularfile.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVFormatContext;

namespace velmor {
namespace ffmpeg {

class FFmpegMuxer {
public:
    FFmpegMuxer();
    ~FFmpegMuxer();
    FFmpegMuxer(const FFmpegMuxer&) = delete;
    FFmpegMuxer& operator=(const FFmpegMuxer&) = delete;

    [[nodiscard]] bool open(std::string url, WriterConfig config, std::string formatName);
    // The local file at the url, made and checked by the caller (`fd` stays
    // open until openStreams()): that very file is written, opened again
    // through its descriptor, never a link or file put at its path since.
    // Without one the file is opened at the url, never through a link there.
    void writeInto(int fd) { givenFile = fd; }
    std::shared_ptr<OutputStream> addVideoStream();
    std::shared_ptr<OutputStream> addAudioStream();
    void addExistingStream(std::shared_ptr<OutputStream> source);
    [[nodiscard]] bool openStreams(bool dump);
    // 0 written or queued (or left out past endWithin()'s bound); a negative FFmpeg error when a direct write failed; 1
    // when live writing has stopped; -22 (EINVAL) for a unit without a packet or a stream index that names no stream.
    int writePacket(std::shared_ptr<AVData>& unit);
    // Trailer, container additions and patches; frees everything. False when the file could not
    // be finished (logged).
    bool release();

    void getFirstVideoResolution(int& width, int& height) const;
    double getStreamBitrate(int index) const;
    double getOverallBitrate() const;
    double getStreamFPS(int index) const;
    double getFirstVideoFPS() const;
    void setLiveAudioDelay(double seconds);

    // Whether the container wants codec headers out of band (false before open).
    bool wantsGlobalHeader() const;
    bool isHeaderWritten() const { return headerWritten; }
    bool hasContext() const { return formatContext != nullptr; }
    const std::vector<std::shared_ptr<OutputStream>>& outputStreams() const { return streams; }
    const std::string& outputUrl() const { return url; }
    const std::string& outputFormatName() const { return formatName; }
    int videoTrackTimescale() const { return trackTimescale; }
    // Packets waiting for the live writing thread.
    size_t pendingLivePackets();
    // What the direct writing has handed to the file so far: the packets of
    // stream `index` (-1: of every stream) and their bytes, key frames
    // apart, and the file's length counted with the bytes still in its write
    // buffer. For a writer that watches the free space of the file's volume;
    // writer thread only.
    struct PacketTally {
        int64_t packets = 0, bytes = 0;
        int64_t keyPackets = 0, keyBytes = 0;
    };
    PacketTally packetsWritten(int index = -1) const;
    int64_t bytesWritten() const;
    // Mean size of the packets of stream `index` between key frames over the
    // last second of statistics: what a frame costs once its group of
    // pictures began (a key frame costs several times as much, once per
    // group). A stream of key frames only gives their mean; 0 while its
    // first key frame is all it has. Writer thread only.
    int64_t recentPacketBytes(int index) const;
    // The bytes an MP4/MOV index takes for `packets` packets with our
    // additions (movie box, sample tables, uuid and reserved boxes), with
    // room to spare.
    static int64_t indexBytesFor(int64_t packets);

    // Holds room for at least `bytes` more past the file's length on its
    // volume (allocated to the file beyond its end, so nothing else takes
    // it); given back when the file is finished. 0 when held; ENOSPC or
    // EDQUOT when the volume has not that much free, which then has the free
    // space it had (what a volume keeps of a request it refused goes back);
    // EOPNOTSUPP (or another errno) when the volume holds no room ahead, or
    // the output is no local file. Direct writing only.
    int holdRoomAhead(int64_t bytes);
    // Bytes held past the file's length (0 when none).
    int64_t roomHeldAhead() const;
    // From here on the file ends within `bytes`: a packet that would take it
    // and its index past that is dropped, and every packet after it, so that
    // the trailer and the index always fit (`bytes` leaves room for the index
    // of what the file holds already: lengthToCome() and indexBytesFor() of
    // the packets written). 0: no bound.
    void endWithin(int64_t bytes);
    // Packets dropped at that bound.
    int64_t packetsDropped() const { return droppedPackets; }
    // After release: the video packets of the first video stream the file holds.
    int64_t finishedVideoPackets() const { return finishedVideo; }
    // The file's length as it will be: what was handed to it so far.
    int64_t lengthToCome() const;
    // The file's length on its volume now (what its buffers hold not yet counted).
    int64_t lengthOnVolume() const;

    // Written into the first uuid box at release (its first 1,016 bytes).
    std::string sphericalXml;
    // Written into the reserved boxes at release, in the order of the
    // configuration's boxes (cut to each box, zero padded).
    std::vector<std::string> customBoxContents;
    // The movie header's creation and modification times at release
    // (seconds since 1904-01-01); negative: as the muxer wrote them.
    int64_t movieTime = -1;

private:
    // A new stream with its statistics slots.
    std::shared_ptr<OutputStream> appendStream();
    void writePackets();
    void recordStatistics(int index, int64_t pts, int64_t duration, int size, bool key);
    double spanSeconds(int index) const;

    AVFormatContext* formatContext = nullptr;
    std::vector<std::shared_ptr<OutputStream>> streams;
    WriterConfig writerConfig;
    bool headerWritten = false;
    std::string url;
    std::string formatName;
    int streamCount = 0, videoCount = 0, audioCount = 0;
    std::vector<int> videoIndices, audioIndices;
    int firstVideoIndex = -1, firstAudioIndex = -1;
    bool fractionalFps = false;
    int trackTimescale = -1;
    std::atomic<bool> running { false };
    std::thread writerThread;
    std::deque<std::shared_ptr<AVData>> liveQueue; // newest at the front
    std::atomic<int64_t> liveAudioDelay { 0 };
    std::mutex queueMutex;
    std::vector<std::deque<int64_t>> packetSizes, packetTimes;
    std::vector<std::deque<bool>> packetKeys; // beside packetSizes: a key frame
    std::vector<int64_t> lastDurations;
    std::vector<PacketTally> writtenPackets; // per stream, direct writing only
    UniqueFd fileFd; // the local file, read and written, until release
    int givenFile = -1; // writeInto()
    int64_t headerBytes = 0; // the file's length after the header
    int64_t heldUpTo = 0; // the file's room on its volume reaches this offset
    int64_t lengthBound = 0; // endWithin(); 0: none
    bool dropping = false; // the bound was reached: every packet is dropped
    int64_t droppedPackets = 0;
    int64_t finishedVideo = 0;
    // Our container options as the header writer left them (the linked muxer does not know them).
    int writeSA3D = -1;
    std::vector<CustomBox> customBoxes;
};

} // namespace ffmpeg
} // namespace velmor
