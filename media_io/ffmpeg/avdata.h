// Media data units, stream settings and the small vocabulary shared by the
// FFmpeg reader, encoder, muxer and writer.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/rational.h>
}

struct AVPacket;
struct AVFrame;
struct AVCodecContext;
struct AVStream;
struct SwsContext;
struct SwrContext;

// Installed into FFmpeg's logging by initAvlogCallback(): forwards panic to
// info messages to the application log, drops verbose, debug and trace.
void FFmpegLogFunc(void* avcl, int level, const char* fmt, va_list args);

namespace velmor {
namespace ffmpeg {

// Encoding or decoding device.
enum DeviceMode : int {
    DEVICE_CPU = 0,
    DEVICE_NVIDIA = 1,
    DEVICE_INTEL_QSV = 2,
    DEVICE_AMD = 3,
    DEVICE_VIDEOTOOLBOX = 4,
    DEVICE_MEDIACODEC = 5,
    DEVICE_DXVA = 6,
    DEVICE_NO_PREFERENCE = 7,
};

// Colour description of an output; 0 means "not set".
enum ColorSpace : int {
    COLOR_SPACE_UNSET = 0,
    COLOR_SPACE_BT709 = 1,
    COLOR_SPACE_BT2020 = 2,
};

enum ColorTransferCharacteristics : int {
    COLOR_TRC_UNSET = 0,
    COLOR_TRC_BT709 = 1,
    COLOR_TRC_BT2020_10 = 2,
    COLOR_TRC_HLG = 3,
};

enum ColorPrimaries : int {
    COLOR_PRIMARIES_UNSET = 0,
    COLOR_PRIMARIES_BT709 = 1,
    COLOR_PRIMARIES_BT2020 = 2,
};

std::string getDeviceStr(DeviceMode mode);
int toFFmpegColorSpace(ColorSpace space);
int toFFmpegColorTransferCharacteristics(ColorTransferCharacteristics transfer);
int toFFmpegColorPrimaries(ColorPrimaries primaries);

// Installs FFmpegLogFunc as FFmpeg's log callback; calling it again is harmless.
void initAvlogCallback();

// FFmpeg's description of an error code, for log lines.
std::string avErrorText(int code);

// One unit of media of one stream: the demuxed packet, the frame decoded from
// it and the frame's pixels as OpenCV images. Owns packet and frame; always
// handled through std::shared_ptr.
class AVData {
public:
    AVData();
    ~AVData();
    AVData(const AVData&) = delete;
    AVData& operator=(const AVData&) = delete;

    // Frees packet and frame; images and other fields stay.
    void release();
    // Frees the frame and the pixels of all five images; the packet stays.
    void releaseFrame();
    // Moves the presentation time stamp of the frame (or, without frame, of
    // the packet) by a time in seconds or in timeBase ticks.
    void shiftPts(double seconds);
    void shiftPts(long long ticks);
    // Sets that presentation time stamp to a time in seconds.
    void setTs(double seconds);
    // Cuts a decoded sound unit, whose first sample is at `seconds`, to its
    // samples from `from` to `to` seconds: those before and after go, and its
    // first kept sample takes its time (seconds, pts and the frame's time
    // stamp). The samples it keeps; 0 when none fall within (the unit is
    // then left as it was), or it holds no decoded sound.
    int keepSoundWithin(double from, double to);
    // A new unit with the scalar fields of this one; frame (by reference) and
    // images (shared) with withFrame, a packet clone with withPacket.
    std::shared_ptr<AVData> copyData(bool withFrame, bool withPacket) const;

    int32_t streamIndex = 0;
    int32_t mediaType = -1;
    int32_t codecId = 0;
    AVCodecContext* codecContext = nullptr; // borrowed from the reader
    AVRational timeBase { 1, 90000 };
    double seconds = -1.0;
    int64_t frameIndex = -1;
    int64_t pts = -1;
    int32_t sampleFormat = 1;
    int64_t trailerTimestamp = -1;
    int32_t decoded = 0;
    int32_t pixelFormat = -1;
    int32_t width = -1;
    int32_t height = -1;
    int64_t clockTicks = 0;
    AVPacket* packet = nullptr; // owned
    AVFrame* frame = nullptr; // owned
    cv::Mat image; // packed picture (BGR, BGRA or their 16-bit forms)
    cv::Mat planeY;
    cv::Mat planeU;
    cv::Mat planeV;
    cv::Mat planeUV;
    std::shared_ptr<AVData> pairedData;
};

using pAVData = std::shared_ptr<AVData>;

// Joins b's pictures to the right of a's, in a. b must match a's plane sizes
// and types; a plane that does not match is left alone and false returned.
bool mergeAVDatas(const std::shared_ptr<AVData>& a, const std::shared_ptr<AVData>& b);

// Settings of one stream to be encoded and muxed.
struct StreamConfig {
    StreamConfig();
    StreamConfig(const StreamConfig& other);
    StreamConfig& operator=(const StreamConfig& other);
    ~StreamConfig();

    int32_t index = 0;
    int32_t mediaType = -1;
    int32_t codecId = 0;
    AVRational timeBase { 1, 90000 };
    std::string codecName = "libx264";
    int32_t pixelFormat = -1;
    int32_t highBitDepth = 0;
    int32_t colorSpace = 0;
    int32_t colorTransfer = 0;
    int32_t colorPrimaries = 0;
    int32_t fullRange = 0;
    int32_t width = 1920;
    int32_t height = 1080;
    double frameRate = 29.97;
    int32_t gopSize = 60;
    int32_t qMin = 10;
    int32_t qMax = 51;
    int32_t maxBFrames = 0;
    std::string preset;
    std::string profile;
    std::string level = "5.2";
    std::string tune;
    int64_t bitRate = 0;
    int64_t minRate = 0;
    int64_t maxRate = 0;
    int64_t bufferSize = 0;
    int32_t crf = 0;
    int32_t qp = 0;
    AVRational sampleAspectRatio { 1, 1 };
    int32_t stereoMode = 0;
    int32_t projection = 0;
    double masteringDisplay[10] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    bool hasLuminance = false;
    bool hasPrimaries = false;
    int32_t proresCodecType = -1;
    int32_t proresPixelFormat = -1;
    std::string audioCodecName = "aac";
    int32_t sampleRate = 44100;
    AVChannelLayout channelLayout; // native order, 2 channels, stereo mask
    int64_t audioBitRate = 256000;
};

// The application-wide default stream settings.
inline const StreamConfig defaultStreamConfig {};

// One demuxed stream of a reader. The contexts are freed by the reader, not
// by the record.
struct InputStream {
    InputStream();
    InputStream(const InputStream& other);
    InputStream& operator=(const InputStream& other);
    ~InputStream();

    int32_t index = 0;
    AVStream* stream = nullptr;
    int32_t mediaType = -1;
    int32_t codecId = 0;
    std::string codecName;
    AVRational timeBase { 0, 1 };
    AVCodecContext* codecContext = nullptr;
    SwsContext* swsContext = nullptr;
    SwrContext* swrContext = nullptr;
    float frameRate = 0.f;
    double rotation = 0.0;
    int32_t sampleRate = 0;
    AVChannelLayout channelLayout;
};

// Frame rate of a video stream: the average rate, else the real base rate,
// else 0.
float streamFrameRate(const AVStream* stream);
// Clockwise rotation in degrees (0-359) the stream's display matrix asks for when shown.
int streamRotation(const AVStream* stream);

// Round half away from zero, as used for time stamps and frame numbers.
int64_t roundHalfAway(double value);

} // namespace ffmpeg
} // namespace velmor
