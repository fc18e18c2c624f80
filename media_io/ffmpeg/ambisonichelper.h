// Turns the camera's four microphones into first-order ambisonics (four
// channels, ACN/SN3D) or a stereo rendering, rotated with the view. Takes
// FFmpeg frames of any size (interleaved float: a range's first and last
// units are cut to it, silence put before late sound ends where the sound
// begins), feeds the capture layer in its own frame size, drops its start-up
// delay and hands back planar float frames of whole output units (the size
// given to open()), each stamped with the time of its first input sample;
// flush() drains the rest at the end of a stream, so that exactly as many
// samples come out as went in.
#pragma once

#include "media_io/ffmpeg/ambisoniccapture.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct AVFrame;

namespace velmor {
namespace ffmpeg {

struct AmbisonicConfig {
    bool agcActivity = true;
    int32_t agcTargetLevelDb = -8;
    int32_t agcMaxGainDb = 24;
    int32_t noiseAttenuationLimitDb = 0; // applied only from -100 to -1
    bool preFilterOn = true;
    int32_t preFilterSensitivity = 2;
    int32_t preFilterNoiseAttLimitDb = -30;
    int32_t micVariant = 0; // 1 selects the second four-microphone setup
};

class AmbisonicHelper {
public:
    AmbisonicHelper();
    ~AmbisonicHelper();
    AmbisonicHelper(const AmbisonicHelper&) = delete;
    AmbisonicHelper& operator=(const AmbisonicHelper&) = delete;

    // `samplesPerFrame`: the output unit (input frames may be of any size).
    [[nodiscard]] bool open(int micChans, int outChans, int sampleRate, int samplesPerFrame, AmbisonicConfig config);
    // Consumes one input frame of any positive size (it stays the caller's). Returns a new frame
    // the caller owns, of one or more whole output units, or null when no output unit is complete
    // yet or on an error (logged).
    AVFrame* process(AVFrame* input, std::array<float, 3> rotation, int zoom);
    // Feeds silence (under the last frame's view) until every sample given to process() has
    // come out; the returned frames are
    // the caller's (no null entries): whole output units, the last one holding only what is left.
    std::vector<AVFrame*> flush();
    void release();

    bool isOpen() const { return opened; }
    int delaySamples() const { return delay; }
    int outputChannels() const { return outChans; }
    const AmbisonicCaptureConfig& captureConfiguration() const { return captureConfig; }

private:
    // Where an input frame's samples lie among all the samples given: its
    // first sample's number, time stamp and duration.
    struct InputSpan {
        int64_t first = 0;
        int samples = 0;
        int64_t pts = 0;
        int64_t duration = 0;
    };

    bool setView(std::array<float, 3> rotation, int zoom, const char* function);
    bool consume(const float* samples, int count, const char* function);
    AVFrame* makeOutputFrame(int samples, const char* function);
    int64_t timeOfSample(int64_t sample);

    AmbisonicConfig config;
    bool opened = false;
    std::unique_ptr<AmbisonicCapture> instance;
    AmbisonicCaptureConfig captureConfig;
    int micChans = 0;
    int outChans = 0;
    int m_nb_samples = 0;
    int sampleRate = 0;
    int64_t producedSamples = 0;
    int delay = 0;
    int64_t lastPts = 0;
    int64_t lastDuration = 0;
    int64_t inputSamples = 0; // sample frames given to process()
    int64_t emittedSamples = 0; // sample frames handed out in output frames
    std::deque<float> inputQueue;
    std::deque<float> outputQueue;
    std::deque<InputSpan> inputSpans; // the input frames whose samples have not all come out
    std::vector<float> inputBuffer;
    std::vector<float> outputBuffer;
};

} // namespace ffmpeg
} // namespace velmor
