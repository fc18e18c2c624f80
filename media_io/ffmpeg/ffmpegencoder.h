// Encodes one output stream: video pictures held in media units (through the
// image converter) or audio frames (buffered to the encoder's frame size),
// on the CPU or a hardware device with fallback to the CPU, ProRes through
// ProResEncoder. Finished packets wait in a queue as new media units.
#pragma once

#include "media_io/ffmpeg/outputstream.h"

#include <deque>
#include <memory>
#include <mutex>

struct AVBufferPool;
struct AVBufferRef;
struct AVCodecContext;
struct AVDictionary;
struct AVFrame;
struct SwrContext;
class ProResEncoder;

namespace velmor {
namespace ffmpeg {

class OpencvWrapper;

class FFmpegEncoder {
public:
    FFmpegEncoder();
    ~FFmpegEncoder();
    FFmpegEncoder(const FFmpegEncoder&) = delete;
    FFmpegEncoder& operator=(const FFmpegEncoder&) = delete;

    // 1 open as asked (or on the CPU as asked), 2 a hardware encoder failed and the CPU encoder
    // is open, -2 no encoder opened, -3 the stream's codec parameters could not be filled.
    [[nodiscard]] int openEncoder(
        WriterConfig config, std::shared_ptr<OutputStream> stream, int index, bool globalHeader);
    bool openVideoCodecContext(AVCodecContext** out, DeviceMode mode, StreamConfig& settings);
    // Sets the codec fields of the settings; encoder options go into `options`.
    void configVideoEncoder(AVCodecContext* context, StreamConfig& settings, AVDictionary** options);
    bool openAudioCodecContext(AVCodecContext** out, StreamConfig& settings);
    void configAudioEncoder(AVCodecContext* context, StreamConfig& settings);

    // Encodes one video picture or audio frame; its packets are queued.
    [[nodiscard]] bool encode(std::shared_ptr<AVData>& unit);
    // Sends one frame and queues what comes out, with `out` as the template of the packets.
    [[nodiscard]] bool encodeAvFrame(std::shared_ptr<AVData>& out, AVFrame* frame);
    // Audio: collects samples up to the encoder's frame size.
    [[nodiscard]] bool encodeFrameWithBuffer(std::shared_ptr<AVData>& unit);
    // Converts audio to the encoder's sample format; null on failure.
    AVFrame* swrAudioFrame(AVFrame* frame);

    std::shared_ptr<AVData> popBuffer();
    bool pushBuffer(std::shared_ptr<AVData>& unit);
    void clearBuffer();

    // Encodes the audio samples still buffered, then drains the encoder into the queue.
    // `enough` > 0: the draining stops once the queue holds that many packets, and the
    // pictures the encoder still holds are dropped uncoded with it (for a caller that
    // needs only the first ones; pictures are coded in turn, so those it gets are as
    // a full drain codes them).
    void flushEncoder(size_t enough = 0);
    // Drains and frees the encoder; it can be opened again.
    void release();

    std::shared_ptr<AVData> makeAVData(int64_t frameIndex, double seconds);

    bool isOpened() const { return opened; }
    AVCodecContext* context() const { return codecContext; }
    const WriterConfig& writerConfiguration() const { return writerConfig; }
    size_t queuedPackets();
    // Video pictures that only point at the caller's memory are copied into
    // blocks of the encoder's own pool (on by default), which the codec keeps
    // by reference: it then makes no copy of its own into a block allocated
    // and faulted in for every frame. Off, they go to the codec as they are
    // (for comparisons). The encoded stream is the same either way.
    void setPooledPictures(bool on) { pooledPictures = on; }
    // Pictures that went through the pool since the encoder was made.
    int64_t pooledPictureCount() const { return pooledCount; }

private:
    // Puts a frame that points at the caller's planes into a pooled block.
    bool intoPooledFrame(AVFrame*& frame);
    bool encodeBufferedAudio(int samples);
    // Whether the unit's pictures match the encoder's size, layout and depth.
    bool picturesFit(const std::shared_ptr<AVData>& unit) const;
    // `enough` > 0: stops once the queue holds that many packets.
    bool receivePackets(const std::shared_ptr<AVData>& templ, size_t enough = 0);

    AVCodecContext* codecContext = nullptr;
    int streamIndex = -1;
    std::deque<std::shared_ptr<AVData>> packetQueue;
    std::mutex queueMutex;
    std::shared_ptr<OpencvWrapper> converter;
    WriterConfig writerConfig;
    StreamConfig config;
    bool globalHeader = true;
    int64_t frameCounter = -1;
    int64_t audioSamplesCounted = 0; // the time of the next counted sound sample
    bool flushed = false;
    bool opened = false;
    AVBufferRef* hwDeviceContext = nullptr;
    AVBufferRef* hwFramesContext = nullptr;
    int proresPixelFormat = -1;
    int proresCodecType = 0;
    std::unique_ptr<ProResEncoder> proresEncoder;
    bool proresReady = false;
    SwrContext* resampler = nullptr;
    AVFrame* audioBuffer = nullptr;
    AVFrame* resampledFrame = nullptr;
    int64_t audioBufferPts = 0; // time of the first sample in audioBuffer
    std::shared_ptr<AVData> audioTemplate;
    bool pooledPictures = true;
    AVBufferPool* picturePool = nullptr;
    int picturePoolSize = 0;
    int64_t pooledCount = 0;
};

// The cores the calling thread may run on (a set it was started on, a
// container's share), 0 when that cannot be told.
int coresAllowed();

// libx264 choosing its own number of threads ("auto"), as it would here for
// pictures `height` rows high: how many pictures it codes at once. Measured
// by coding one narrow picture of that height, whose stream names the
// settings it ran with; 1 (logged) when that fails. Kept per height and
// number of cores the calling thread may run on.
int x264AutoFrameThreads(int height);

// The text an open encoder writes into its stream (its headers, and what it
// codes of one mid-grey picture), where x264 and x265 name the settings they
// run with: "... threads=N ...", "... frame-threads=N ...". The encoder is
// drained by it.
std::string settingsTextOfOnePicture(AVCodecContext* ctx);

// libx265 left to choose its own threads, as an export leaves it here for
// pictures `height` rows high: how many pictures it codes at once. Measured
// by opening it as an export does and coding one small picture, whose stream
// names the settings it ran with; 1 (logged) when that fails. Kept per height
// and number of cores the calling thread may run on.
int x265AutoFrameThreads(int height);

// libx264 coding `threads` pictures at once, each `height` rows high, with a
// motion search of `searchRange` pixels: how many rows below a block a
// motion vector may reach into the picture it takes from (each picture waits
// for those rows of the one before it, and goes no further, so that what it
// writes is the same however fast each thread runs). 0 on one thread: no
// bound. x264 holds the bound further to its level's motion range (512 rows
// from level 3.1 on).
int x264ThreadMotionRows(int height, int threads, int searchRange = 16);

} // namespace ffmpeg
} // namespace velmor
