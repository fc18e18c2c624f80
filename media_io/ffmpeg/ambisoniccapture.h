// First-order ambisonic capture of the camera's microphones.
//
// A small processing layer with a fixed frame size and a declared delay:
//   - four microphones in a tetrahedron (front-left-up, front-right-down,
//     back-left-down, back-right-up) are turned from A-format into B-format
//     in ACN channel order (W, Y, Z, X) with SN3D normalisation, then rotated,
//     or rendered to stereo with two virtual cardioids facing left and right;
//   - two microphones pass through as stereo;
//   - an automatic gain stage (target level, maximum gain) follows, with a
//     look-ahead limiter inside the processing delay: the gain is lowered
//     smoothly ahead of a peak so that no sample leaves above the limiter's
//     ceiling; one gain for all output channels, so a source keeps its
//     direction (ambisonics) or its balance (stereo);
//   - the noise and pre-filter stages keep their settings and pass the
//     signal through unchanged.
// Input and output are interleaved floats, one frame of frameSize() samples
// per channel per call. The output lags the input by processingDelay() samples.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor {
namespace ffmpeg {

struct AmbisonicCaptureConfig {
    int micSetup = 23; // 23 four microphones type 1, 33 four microphones type 2, 24 two microphones
    int outputSetup = 3; // 3 first-order ambisonics, 6 stereo
    int outputFormat = -1; // -1: the setup's default (ACN/SN3D for ambisonics)
    int samplingRate = 48000;
    int frameSize = -1; // -1: the layer's own frame size
    int processMode = 3;
    int profile = 1;
};

class AmbisonicCapture {
public:
    enum Code {
        Ok = 0,
        InvalidConfig = 1,
        InvalidHandle = 2,
        InvalidValue = 3,
        NotInitialized = 4,
        OutputClipped = 11, // a warning: the output is valid but was limited to [-1, 1]
    };
    static constexpr int kFrameSize = 256;
    static constexpr int kProcessingDelay = 480;
    // With the gain stage on, no output sample exceeds this (-1 dBFS): room
    // for the overshoot of lossy audio coding.
    static constexpr float kLimiterCeiling = 0.891f;
    // The limiter's look-ahead in samples: the gain reaches its lowest this
    // long before a peak and leaves it as long after; it fits in the delay.
    static constexpr int kLimiterLookAhead = 240;

    static int micSetupToNumChans(int micSetup);
    static int checkConfig(const AmbisonicCaptureConfig& config);
    static int processingDelay(const AmbisonicCaptureConfig& config, int& delay);
    // A new instance for a valid configuration; null (and `code` set) otherwise.
    static std::unique_ptr<AmbisonicCapture> open(const AmbisonicCaptureConfig& config, int& code);
    static const char* errorCodeToStr(int code);

    ~AmbisonicCapture();

    int numMicChans() const { return m_micChans; }
    int numOutChans() const { return m_initialized ? m_outChans : 0; }
    int frameSize() const { return kFrameSize; }
    int init();
    // Prints the configuration and the parameters to standard output.
    int displayConfig() const;
    void display() const;

    int setNoiseAttenuationLimitDb(float db);
    int setAgcActivity(int active);
    int setAgcTargetLevelDb(float db);
    int setAgcMaxGainDb(float db);
    int setPreFilterSensitivity(float sensitivity);
    int setPreFilterNoiseAttLimitDb(float db);
    // Angles in degrees, each within [-360, 360].
    int setOutputRotationDeg(float yaw, float pitch, float roll);
    int setListeningOrientationDeg(float yaw, float pitch, float roll);
    int setZoom(int step); // -1, 0 or 1

    // One frame: numMicChans() x frameSize() interleaved floats in, numOutChans() x frameSize() out.
    int process(const float* input, float* output);

private:
    explicit AmbisonicCapture(const AmbisonicCaptureConfig& config);
    void renderFrame(const float* input, std::vector<float>& out);
    void resetGainStage();
    // Takes the next rendered sample (before the gain) and the gain stage's
    // gain for it; gives the gain that sample may have at most (`wanted`) and
    // returns the settled gain of the sample kLimiterLookAhead - 1 before it.
    float limiterGain(const float* values, float agcGain, float& wanted);

    AmbisonicCaptureConfig m_config;
    int m_micChans = 0;
    int m_outChans = 0;
    bool m_initialized = false;
    float m_noiseLimitDb = -15.f;
    bool m_agcActive = true;
    float m_agcTargetDb = -8.f;
    float m_agcMaxGainDb = 24.f;
    float m_gain = 1.f; // the gain stage's gain at the end of the last rendered frame
    float m_previousGain = 1.f; // ... and at the end of the frame before: the ramp's start
    float m_preFilterSensitivity = 0.f;
    float m_preFilterNoiseLimitDb = -30.f;
    int m_zoom = 0;
    std::array<float, 9> m_rotation {}; // row-major 3 x 3, applied to (X, Y, Z)
    // kProcessingDelay sample frames of the output channels before the gain,
    // each followed by its gain.
    std::vector<float> m_delayLine;
    size_t m_delayPos = 0;
    int64_t m_rendered = 0; // sample frames rendered since init()
    // Limiter: the lowest wanted gain of the last kLimiterLookAhead samples
    // (a queue of sample indices with rising wanted gains), that lowest gain
    // with a slow release, and the running mean of the released gains.
    std::vector<int64_t> m_minIndex;
    std::vector<float> m_minGain;
    size_t m_minHead = 0;
    size_t m_minCount = 0;
    float m_released = 1.f;
    float m_releaseStep = 0.f;
    std::vector<float> m_meanRing;
    size_t m_meanPos = 0;
    double m_meanSum = 0;
    std::vector<float> m_scratch;
};

} // namespace ffmpeg
} // namespace velmor
