// Demuxes and decodes one input (a media file, an RTSP stream or a fed
// packet source) into AVData units, one buffer per stream.
//
// Typical use: open(), then either readVideoFrame() for single frames or a
// loop of readNextFrame() + popBufferSequential(); startBeforeFrameIdx()
// positions the reader on an exact frame. When readNextFrame() returns false
// with isEndOfStream() set, endedWithError() tells a damaged or truncated
// input (or an internal failure) from a clean end.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegdebugger.h"
#include "ve_common/std_utils/regularfile.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

struct AVFormatContext;
struct AVBufferRef;
struct AVCodecParameters;
struct AVDictionary;

namespace velmor {
namespace ffmpeg {

class OpencvWrapper;

class FFmpegReaderVideo {
public:
    struct ReaderConfig {
        ReaderConfig();
        ReaderConfig(const ReaderConfig& other);
        ReaderConfig& operator=(const ReaderConfig& other);
        ~ReaderConfig();

        bool readLostFrames = false;
        int32_t paddingEmptyFrames = 0;
        DeviceMode decodeDevice = DEVICE_CPU;
        bool rawFrames = false;
        int32_t outputLayout = 0;
        int32_t bitDepthMode = 0;
        int32_t sampleScaling = 1;
        int32_t skipNvidiaProbe = 1;
        bool resampleAudio = false;
        int32_t audioSampleRate = -1;
        AVChannelLayout audioChannelLayout; // all zero: taken from the input
        int32_t audioSampleFormat = -1;
        int32_t decodeThreads = 2;
        int32_t captureDeviceNumber = 0;
        bool tryVideoToolbox = false;
        int32_t gpuIndex = 0;
        int32_t frameRelease = -1;
        double interruptTimeoutMs = 3000.0;
    };

    FFmpegReaderVideo();
    ~FFmpegReaderVideo();
    FFmpegReaderVideo(const FFmpegReaderVideo&) = delete;
    FFmpegReaderVideo& operator=(const FFmpegReaderVideo&) = delete;

    // ---- opening and closing
    void setReaderConfig(ReaderConfig config);
    const ReaderConfig& getReaderConfig() const { return config; }
    // 1 opened with the preferred device, 2 opened on another device, -1 the
    // input cannot be opened, -2 its streams cannot be probed, -3 no decoder.
    int open(std::string url, ReaderConfig config, std::string debugConfigPath);
    bool openInputStreams();
    AVCodecContext* openCodecContext(bool& ok, int streamIndex, AVCodecID codecId, DeviceMode device,
        AVCodecParameters* parameters, AVDictionary** options);
    bool tryDecodeWithCtx(InputStream& stream, AVCodecContext* context, DeviceMode device);
    static AVPixelFormat get_hw_format(AVCodecContext* context, const AVPixelFormat* formats);
    static int interruptCallBack(void* reader);
    // Imported media: the name to open `path` by and the `options` that keep
    // FFmpeg to the local file and the demuxers of media formats (so that a
    // playlist or concat script named like a video opens nothing further), or
    // an empty name with the reason in `why` when `path` is no regular file
    // (FFmpeg's open of a named pipe waits for good). The file is opened
    // without waiting and checked as opened into `checked`, and the name
    // opens that very file through it: `checked` stays open until FFmpeg
    // has opened the name.
    static std::string localMediaTarget(
        const std::string& path, AVDictionary** options, UniqueFd& checked, std::string* why);
    bool supportNVENCDecoder(bool h264);
    void release();
    int getUsedDevice() const { return usedDevice; }
    const std::string& getUrl() const { return url; }

    // ---- reading and decoding
    bool readPacket(std::shared_ptr<AVData>& unit);
    bool readNextFrame(bool withVideo, bool withAudio, bool decodeVideo, bool decodeAudio);
    bool readVideoFrame(std::shared_ptr<AVData>& unit, bool decode, bool withAudio);
    int processPacket(std::shared_ptr<AVData>& unit, bool decode);
    int decodePacket(std::shared_ptr<AVData>& unit);
    bool pushBuffer(int streamIndex, std::shared_ptr<AVData>& unit);
    std::shared_ptr<AVData> popBuffer(int streamIndex);
    std::shared_ptr<AVData> popBufferSequential();
    std::shared_ptr<AVData> popBufferLatest();
    bool isBufferEmpty(int streamIndex);
    void clearBuffer(int streamIndex);
    bool cacheDataUnit(std::shared_ptr<AVData> unit);
    bool isSkipped(std::shared_ptr<AVData>& unit);
    void clearDecoder(int streamIndex);
    void setStream(std::shared_ptr<AVData>& unit, int streamIndex);

    bool isEndOfStream() const { return endOfStream; }
    // Why reading stopped or was damaged: 0 for a clean end, else a negative
    // FFmpeg error code (AVERROR_INVALIDDATA for a truncated or damaged
    // input, the converter's or resampler's code for their failures).
    int getLastError() const { return lastError; }
    // Units whose packet could not be decoded and were bridged by repeating
    // the previous frame, plus packets the demuxer marked as corrupt.
    int getDamagedUnitCount() const { return damagedUnits; }
    bool endedWithError() const { return lastError != 0 || damagedUnits > 0; }

    // ---- seeking, stream selection and queries
    void startBeforeFrameIdx(long frameIndex, bool exact, bool reopen);
    bool seekFrame(long frameIndex);
    // The time of frame 0: the first video stream's start. Frames are
    // numbered from it, and frame n is sought at it plus n frames, so that a
    // file whose first picture is stamped past zero (an edit, a copy through
    // a concatenation, a camera's start) still starts at frame 0.
    double firstFrameSeconds() const;
    bool seekTime(double seconds);
    bool startFromSeconds(double seconds, bool exact);
    double lastVideoTimeBefore(double seconds);

    int64_t SecondsToPTS(double seconds, int streamIndex) const;
    double PTSToSeconds(long long pts, int streamIndex) const;
    double FrameNbToSeconds(long long frameNumber, int streamIndex) const;
    int64_t SecondsToFrameNb(double seconds, int streamIndex) const;

    void setStreamEnabled(int streamIndex, bool enable);
    void enableLargestVideoStream();
    void enableFirstVideoStream();
    void enableFirstAudioStream();
    void enableVideoStreams(bool enable);
    void enableAudioStreams(bool enable);
    void enableDataStreams(bool enable);

    int getFirstVideoStreamIndex() const { return firstVideoIndex; }
    std::shared_ptr<InputStream> getFirstVideoStream() const;
    std::shared_ptr<InputStream> getFirstAudioStream() const;
    std::vector<std::shared_ptr<InputStream>> getAllStreams() const { return inputStreams; }
    int getFirstVideoCodec() const;
    double getFirstVideoDuration() const;
    double getFirstAudioDuration() const;
    int64_t getFirstVideoNbFrames() const;
    int getFirstVideoPaddingEmptyFrames() const { return config.paddingEmptyFrames; }
    float getFirstVideoFPS() const;
    void setFirstVideoFPS(float fps);
    void getVideoStreamIndices(std::vector<int>& indices) const;
    void getAudioStreamIndices(std::vector<int>& indices) const;
    int getVideoStreamCount() const { return videoCount; }
    void getFirstVideoResolution(int& width, int& height) const;
    void getVideoResolution(int& width, int& height, int layout) const;

    int openFakeStream(std::vector<StreamConfig> streams, ReaderConfig config, std::string debugConfigPath);
    void addFakePacket(long long pts, void* data, int size, int streamIndex);
    std::vector<std::shared_ptr<InputStream>> getStreams(std::string url);

private:
    void resetReadingState();
    void buildDeviceList();
    void ensureConverter();
    int openResult();
    void read_packets();
    bool openDemuxer(const std::string& path, AVDictionary** options);
    bool drain(bool withVideo, bool withAudio, bool decodeVideo, bool decodeAudio, bool& result);
    bool isPlaceholder(const AVData& unit) const;
    int64_t placeholderLimit(const InputStream& stream) const;
    int repeatLastFrame(std::shared_ptr<AVData>& unit, bool placeholder);
    int resampleAudio(std::shared_ptr<AVData>& unit, InputStream& stream);
    void checkAacTrailer(AVData& unit) const;
    void checkTruncation();
    void noteError(int code, const char* what);
    bool demuxerSeek(double seconds);
    bool retrySeekEarlier(const AVData& unit);
    bool seekToTarget(double target);
    double soundPreRollSeconds() const;
    std::shared_ptr<InputStream> streamAt(int index) const;
    double streamDurationSeconds(int index) const;
    void flushDecoders(bool freeResamplers);
    void clearAllBuffers();

    int64_t startTick = -1;
    float timeoutMs = 3000.f;
    std::shared_ptr<OpencvWrapper> converter;
    ReaderConfig config;
    std::vector<int32_t> deviceList;
    int32_t usedDevice = DEVICE_NO_PREFERENCE;
    FFmpegDebugger::DebugConfig debugConfig;
    FFmpegDebugger debugger;
    bool opened = false;
    bool fakeMode = false;
    std::string url;
    bool endOfStream = false;
    bool canRead = true;
    bool draining = false;
    bool targetReached = true;
    double seekTarget = 0;
    // Where the demuxer was last sent for an exact seek, and how often the
    // seek was retried earlier because decoding began past the target.
    double seekPoint = 0;
    int32_t seekRetries = 0;
    int32_t streamCount = 0;
    int32_t videoCount = 0;
    int32_t audioCount = 0;
    std::vector<int32_t> videoIndices;
    std::vector<int32_t> audioIndices;
    int32_t firstVideoIndex = -1;
    int32_t firstAudioIndex = -1;
    int32_t lastPushedIndex = -1;
    AVFormatContext* formatContext = nullptr;
    std::map<int32_t, AVBufferRef*> hwDevices;
    std::vector<std::shared_ptr<InputStream>> inputStreams;
    std::mutex apiMutex;
    bool liveThreaded = false;
    std::atomic<bool> keepReading { false };
    std::thread packetThread;
    std::vector<std::shared_ptr<AVData>> packetQueue;
    std::mutex packetQueueMutex;
    std::vector<std::deque<std::shared_ptr<AVData>>> fedQueues;
    std::mutex fedQueuesMutex;
    std::vector<std::deque<std::shared_ptr<AVData>>> buffers;
    std::recursive_mutex buffersMutex;
    std::shared_ptr<AVData> lastVideo;

    int lastError = 0;
    int damagedUnits = 0;
};

} // namespace ffmpeg
} // namespace velmor
