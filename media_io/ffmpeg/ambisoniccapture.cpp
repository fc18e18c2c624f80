#include "media_io/ffmpeg/ambisoniccapture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmor {
namespace ffmpeg {

namespace {

constexpr float kPi = 3.14159265358979f;

bool angleOk(float a)
{
    return std::isfinite(a) && a >= -360.f && a <= 360.f;
}

// R = Rz(yaw) * Ry(pitch) * Rx(roll), row-major.
std::array<float, 9> rotationMatrix(float yawDeg, float pitchDeg, float rollDeg)
{
    const float y = yawDeg * kPi / 180.f, p = pitchDeg * kPi / 180.f, r = rollDeg * kPi / 180.f;
    const float cy = std::cos(y), sy = std::sin(y), cp = std::cos(p), sp = std::sin(p), cr = std::cos(r),
                sr = std::sin(r);
    return { cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr, //
        sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr, //
        -sp, cp * sr, cp * cr };
}

} // namespace

int AmbisonicCapture::micSetupToNumChans(int micSetup)
{
    switch (micSetup) {
    case 23:
    case 33:
        return 4;
    case 24:
        return 2;
    default:
        return 0;
    }
}

int AmbisonicCapture::checkConfig(const AmbisonicCaptureConfig& c)
{
    const int mics = micSetupToNumChans(c.micSetup);
    if (mics == 0 || (c.outputSetup != 3 && c.outputSetup != 6) || (c.outputSetup == 3 && mics != 4))
        return InvalidConfig;
    if (c.outputFormat != -1 || c.samplingRate < 8000 || c.samplingRate > 192000)
        return InvalidConfig;
    if (c.frameSize != -1 && c.frameSize != kFrameSize)
        return InvalidConfig;
    return Ok;
}

int AmbisonicCapture::processingDelay(const AmbisonicCaptureConfig& config, int& delay)
{
    const int code = checkConfig(config);
    delay = code == Ok ? kProcessingDelay : 0;
    return code;
}

std::unique_ptr<AmbisonicCapture> AmbisonicCapture::open(const AmbisonicCaptureConfig& config, int& code)
{
    code = checkConfig(config);
    if (code != Ok)
        return nullptr;
    return std::unique_ptr<AmbisonicCapture>(new AmbisonicCapture(config));
}

const char* AmbisonicCapture::errorCodeToStr(int code)
{
    switch (code) {
    case Ok:
        return "no error";
    case InvalidConfig:
        return "invalid configuration";
    case InvalidHandle:
        return "invalid handle";
    case InvalidValue:
        return "value out of range";
    case NotInitialized:
        return "instance not initialised";
    case OutputClipped:
        return "output clipped";
    default:
        return "unknown error";
    }
}

AmbisonicCapture::AmbisonicCapture(const AmbisonicCaptureConfig& config)
    : m_config(config)
    , m_micChans(micSetupToNumChans(config.micSetup))
    , m_outChans(config.outputSetup == 3 ? 4 : 2)
{
    m_config.frameSize = kFrameSize;
    m_rotation = rotationMatrix(0, 0, 0);
}

AmbisonicCapture::~AmbisonicCapture() = default;

int AmbisonicCapture::init()
{
    const size_t stride = size_t(m_outChans) + 1;
    m_delayLine.assign(size_t(kProcessingDelay) * stride, 0.f);
    for (size_t i = 0; i < size_t(kProcessingDelay); ++i)
        m_delayLine[i * stride + size_t(m_outChans)] = 1.f;
    m_delayPos = 0;
    resetGainStage();
    m_initialized = true;
    return Ok;
}

void AmbisonicCapture::resetGainStage()
{
    static_assert(kLimiterLookAhead >= 1 && kLimiterLookAhead <= kProcessingDelay,
        "the limiter looks ahead within the processing delay");
    m_gain = 1.f;
    m_previousGain = 1.f;
    m_rendered = 0;
    const size_t window = size_t(kLimiterLookAhead);
    m_minIndex.assign(window + 1, 0);
    m_minGain.assign(window + 1, 1.f);
    m_minHead = 0;
    m_minCount = 0;
    m_released = 1.f;
    // After a peak the gain comes back with a time constant of 60 ms.
    m_releaseStep = float(1.0 - std::exp(-1.0 / (0.060 * double(m_config.samplingRate))));
    m_meanRing.assign(window, 1.f);
    m_meanPos = 0;
    m_meanSum = double(window);
}

float AmbisonicCapture::limiterGain(const float* values, float agcGain, float& wanted)
{
    // The gain this sample may have: the gain stage's, lowered where it would
    // lift the sample's largest channel above the ceiling.
    float peak = 0.f;
    for (int c = 0; c < m_outChans; ++c)
        peak = std::max(peak, std::fabs(values[c]));
    wanted = agcGain;
    if (peak * wanted > kLimiterCeiling)
        wanted = kLimiterCeiling / peak;
    if (!(wanted >= 0.f)) // a non-finite sample: silence around it rather than noise
        wanted = 0.f;

    // The lowest of the last kLimiterLookAhead wanted gains.
    const size_t capacity = m_minIndex.size();
    while (m_minCount > 0 && m_minGain[(m_minHead + m_minCount - 1) % capacity] >= wanted)
        --m_minCount;
    const size_t back = (m_minHead + m_minCount) % capacity;
    m_minIndex[back] = m_rendered;
    m_minGain[back] = wanted;
    ++m_minCount;
    while (m_minIndex[m_minHead] <= m_rendered - kLimiterLookAhead) {
        m_minHead = (m_minHead + 1) % capacity;
        --m_minCount;
    }
    const float lowest = m_minGain[m_minHead];

    // Falling at once, rising slowly: never above that lowest gain.
    m_released = lowest < m_released ? lowest : m_released + m_releaseStep * (lowest - m_released);
    // The mean over the window turns the steps into ramps. Every gain in it
    // is at most the wanted gain of the sample kLimiterLookAhead - 1 back (its
    // window holds that sample), so neither is their mean.
    m_meanSum += double(m_released) - double(m_meanRing[m_meanPos]);
    m_meanRing[m_meanPos] = m_released;
    m_meanPos = (m_meanPos + 1) % m_meanRing.size();
    return float(m_meanSum / double(kLimiterLookAhead));
}

int AmbisonicCapture::displayConfig() const
{
    std::printf("ambisonic capture: mic setup %d (%d microphones), output setup %d (%d channels), %d Hz, "
                "frame size %d, delay %d\n",
        m_config.micSetup, m_micChans, m_config.outputSetup, m_outChans, m_config.samplingRate, kFrameSize,
        kProcessingDelay);
    return Ok;
}

void AmbisonicCapture::display() const
{
    std::printf("ambisonic capture: agc %s, target %.1f dB, max gain %.1f dB, noise limit %.1f dB, pre-filter %.1f / "
                "%.1f dB, zoom %d\n",
        m_agcActive ? "on" : "off", m_agcTargetDb, m_agcMaxGainDb, m_noiseLimitDb, m_preFilterSensitivity,
        m_preFilterNoiseLimitDb, m_zoom);
    std::fflush(stdout);
}

int AmbisonicCapture::setNoiseAttenuationLimitDb(float db)
{
    if (!std::isfinite(db) || db > 0.f || db < -100.f)
        return InvalidValue;
    m_noiseLimitDb = db;
    return Ok;
}

int AmbisonicCapture::setAgcActivity(int active)
{
    if (active != 0 && active != 1)
        return InvalidValue;
    m_agcActive = active == 1;
    if (!m_agcActive)
        m_gain = 1.f;
    return Ok;
}

int AmbisonicCapture::setAgcTargetLevelDb(float db)
{
    if (!std::isfinite(db) || db > 0.f || db < -60.f)
        return InvalidValue;
    m_agcTargetDb = db;
    return Ok;
}

int AmbisonicCapture::setAgcMaxGainDb(float db)
{
    if (!std::isfinite(db) || db < 0.f || db > 60.f)
        return InvalidValue;
    m_agcMaxGainDb = db;
    return Ok;
}

int AmbisonicCapture::setPreFilterSensitivity(float sensitivity)
{
    if (!std::isfinite(sensitivity) || sensitivity < 0.f || sensitivity > 10.f)
        return InvalidValue;
    m_preFilterSensitivity = sensitivity;
    return Ok;
}

int AmbisonicCapture::setPreFilterNoiseAttLimitDb(float db)
{
    if (!std::isfinite(db) || db > 0.f || db < -100.f)
        return InvalidValue;
    m_preFilterNoiseLimitDb = db;
    return Ok;
}

int AmbisonicCapture::setOutputRotationDeg(float yaw, float pitch, float roll)
{
    if (!angleOk(yaw) || !angleOk(pitch) || !angleOk(roll))
        return InvalidValue;
    m_rotation = rotationMatrix(yaw, pitch, roll);
    return Ok;
}

int AmbisonicCapture::setListeningOrientationDeg(float yaw, float pitch, float roll)
{
    if (!angleOk(yaw) || !angleOk(pitch) || !angleOk(roll))
        return InvalidValue;
    // Turning the listener by R turns the sound field by R's inverse (its transpose).
    const std::array<float, 9> r = rotationMatrix(yaw, pitch, roll);
    m_rotation = { r[0], r[3], r[6], r[1], r[4], r[7], r[2], r[5], r[8] };
    return Ok;
}

int AmbisonicCapture::setZoom(int step)
{
    if (step < -1 || step > 1)
        return InvalidValue;
    m_zoom = step;
    return Ok;
}

void AmbisonicCapture::renderFrame(const float* in, std::vector<float>& out)
{
    const int n = kFrameSize;
    out.assign(size_t(n) * size_t(m_outChans), 0.f);
    const float k = std::sqrt(3.f) / 2.f;
    const std::array<float, 9>& m = m_rotation;
    for (int i = 0; i < n; ++i) {
        float* o = &out[size_t(i) * size_t(m_outChans)];
        if (m_micChans == 2) {
            o[0] = in[2 * i];
            o[1] = in[2 * i + 1];
            continue;
        }
        const float* a = in + 4 * i; // FLU, FRD, BLD, BRU
        const float w = 0.5f * (a[0] + a[1] + a[2] + a[3]);
        const float x = k * (a[0] + a[1] - a[2] - a[3]);
        const float y = k * (a[0] - a[1] + a[2] - a[3]);
        const float z = k * (a[0] - a[1] - a[2] + a[3]);
        const float rx = m[0] * x + m[1] * y + m[2] * z;
        const float ry = m[3] * x + m[4] * y + m[5] * z;
        const float rz = m[6] * x + m[7] * y + m[8] * z;
        if (m_outChans == 4) {
            o[0] = w; // ACN 0..3: W, Y, Z, X
            o[1] = ry;
            o[2] = rz;
            o[3] = rx;
        } else {
            o[0] = 0.5f * (w + ry); // cardioid facing left (+Y)
            o[1] = 0.5f * (w - ry); // cardioid facing right
        }
    }
    m_previousGain = m_gain;
    if (!m_agcActive)
        return;
    // Gain towards the target level from the frame's level of the first channel, bounded by
    // the maximum gain and smoothed over frames; silence keeps its gain. It is applied on the
    // way out of the delay line, ramped over the frame and limited (process()).
    double energy = 0;
    for (int i = 0; i < n; ++i)
        energy += double(out[size_t(i) * size_t(m_outChans)]) * out[size_t(i) * size_t(m_outChans)];
    const float rms = float(std::sqrt(energy / n));
    if (rms > 1e-6f && std::isfinite(rms)) {
        const float target = std::pow(10.f, m_agcTargetDb / 20.f);
        const float wanted = std::min(target / rms, std::pow(10.f, m_agcMaxGainDb / 20.f));
        m_gain += 0.2f * (wanted - m_gain);
    }
}

int AmbisonicCapture::process(const float* input, float* output)
{
    if (!m_initialized)
        return NotInitialized;
    if (!input || !output)
        return InvalidValue;
    renderFrame(input, m_scratch);
    // Through the delay line: output sample t is the rendered sample t - kProcessingDelay, times
    // its gain. The limiter settles a sample's gain kLimiterLookAhead - 1 samples after it was
    // rendered, well before it leaves.
    bool clipped = false;
    const size_t ch = size_t(m_outChans);
    const size_t stride = ch + 1;
    const size_t delay = size_t(kProcessingDelay);
    for (int i = 0; i < kFrameSize; ++i) {
        float* slot = &m_delayLine[m_delayPos * stride];
        const float gain = slot[ch];
        const float* rendered = &m_scratch[size_t(i) * ch];
        for (size_t c = 0; c < ch; ++c) {
            float v = slot[c] * gain;
            if (v > 1.f || v < -1.f) {
                v = std::max(-1.f, std::min(1.f, v));
                clipped = true;
            }
            output[size_t(i) * ch + c] = v;
            slot[c] = rendered[c];
        }
        if (m_agcActive) {
            const float ramp = m_previousGain + (m_gain - m_previousGain) * float(i + 1) / float(kFrameSize);
            float wanted = ramp;
            const float settled = limiterGain(rendered, ramp, wanted);
            slot[ch] = wanted; // until the limiter has settled it (just below, or a few samples on)
            if (m_rendered >= kLimiterLookAhead - 1)
                m_delayLine[((m_delayPos + delay - size_t(kLimiterLookAhead - 1)) % delay) * stride + ch] = settled;
        } else {
            slot[ch] = 1.f;
        }
        ++m_rendered;
        m_delayPos = (m_delayPos + 1) % delay;
    }
    return clipped ? OutputClipped : Ok;
}

} // namespace ffmpeg
} // namespace velmor
