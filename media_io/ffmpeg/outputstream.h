// Settings of one stream of a file being written, the keys that set them and
// the per-file writer configuration.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media_io/ffmpeg/avdata.h"

struct AVCodecParameters;

namespace velmor {
namespace ffmpeg {

enum ConfigKeys : int {
    NO_KEY = 0,
    PRESET = 1,
    PROFILE = 2,
    LEVEL = 3,
    TUNE = 4,
    BIT_RATE = 5,
    MIN_RATE = 6,
    MAX_RATE = 7,
    BUFFER_SIZE = 8,
    CRF = 9,
    QP = 10,
    PRORES_PIXEL_FORMAT = 11,
    PRORES_CODEC_TYPE = 12,
    HIGH_BIT_DEPTH = 13,
    CODEC_NAME = 14,
    PIXEL_FORMAT = 15,
    WIDTH = 16,
    HEIGHT = 17,
    FPS = 18,
    GOP_SIZE = 19,
    Q_MIN = 20,
    Q_MAX = 21,
    MAX_B_FRAMES = 22,
    SAMPLE_ASPECT_RATIO = 23,
    STEREO_MODE = 24,
    PROJECTION = 25,
    AUDIO_CODEC_NAME = 26,
    SAMPLE_RATE = 27,
    AUDIO_BIT_RATE = 28,
    CHANNELS = 29,
    COLOR_SPACE = 30,
    COLOR_TRANSFER = 31,
    COLOR_PRIMARIES = 32,
    FULL_RANGE = 33,
};

// One stream of a file being written. Owns codecParameters.
class OutputStream {
public:
    OutputStream();
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Each form stores the keys it handles and ignores every other key.
    void set(ConfigKeys key, int value);
    void set(ConfigKeys key, long long value);
    void set(ConfigKeys key, double value);
    void set(ConfigKeys key, const std::string& value);
    void set(ConfigKeys key, const char* value) { set(key, std::string(value ? value : "")); }
    void set(ConfigKeys key, AVRational value);

    // Bit-rate text with an optional k/K or m/M suffix to bits per second.
    // Throws std::invalid_argument without digits, std::out_of_range beyond
    // the 32-bit range (std::stoi).
    static int cvtBitrate(std::string text);

    // Fills the stream from a decoded input stream of the same media type.
    void copyFrom(const std::shared_ptr<InputStream>& input);
    // Copies another output stream's description (not index, stream, endPts).
    void copyFrom(const std::shared_ptr<OutputStream>& other);

    int index = 0;
    AVStream* stream = nullptr; // owned by the container
    AVCodecParameters* codecParameters = nullptr; // owned
    int mediaType = 0;
    int codecId = 0;
    AVRational timeBase { 0, 1 };
    int64_t endPts = 0;
    StreamConfig config;
};

struct CustomBox {
    std::string name;
    int contentLength = 0;
};

// Per-file configuration of the writer.
struct WriterConfig {
    int deviceMode = DEVICE_CPU;
    int threadCount = 2;
    // H.265: the threads work on one picture at a time (its rows in
    // wavefronts), never on several pictures at once.
    bool onePictureAtATime = false;
    // Software H.264 and H.265: each picture is coded as this many slices of
    // equal block rows (0: the encoder's own choice).
    int slices = 0;
    // libx264: further settings in its own "key=value:..." form.
    std::string x264Params;
    // libx265: further settings in its own "key=value:..." form, over the
    // writer's own.
    std::string x265Params;
    int gpuIndex = 0;
    bool live = false;
    bool fragmented = false;
    std::vector<CustomBox> customBoxes;
};

} // namespace ffmpeg
} // namespace velmor
