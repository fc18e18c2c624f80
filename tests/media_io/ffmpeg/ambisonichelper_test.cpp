#include "media_io/ffmpeg/ambisonichelper.h"

#include "support/log_capture.h"
#include "support/soundfield/soundfield.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <functional>

using velmor::ffmpeg::AmbisonicCapture;
using velmor::ffmpeg::AmbisonicConfig;
using velmor::ffmpeg::AmbisonicHelper;

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 1024;

// Capsule directions: front-left-up, front-right-down, back-left-down, back-right-up.
const float kDirs[4][3] = { { 1, 1, 1 }, { 1, -1, -1 }, { -1, 1, -1 }, { -1, -1, 1 } };

float signal(int64_t t)
{
    return 0.25f * std::sin(0.01f * float(t)) + 0.1f * std::sin(0.173f * float(t));
}

// Cardioid capsules hearing a plane wave from direction u.
AVFrame* planeWaveFrame(int64_t first, const float u[3], int channels = 4, int samples = kFrame,
    int format = AV_SAMPLE_FMT_FLT, float gain = 1.f)
{
    AVFrame* f = av_frame_alloc();
    f->format = format;
    av_channel_layout_default(&f->ch_layout, channels);
    f->sample_rate = kRate;
    f->nb_samples = samples;
    f->pts = first;
    f->pkt_duration = samples;
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    if (format != AV_SAMPLE_FMT_FLT)
        return f;
    float* d = reinterpret_cast<float*>(f->data[0]);
    const float norm = std::sqrt(3.f);
    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c) {
            const float dot = (kDirs[c % 4][0] * u[0] + kDirs[c % 4][1] * u[1] + kDirs[c % 4][2] * u[2]) / norm;
            d[i * channels + c] = gain * signal(first + i) * (0.5f + 0.5f * dot);
        }
    return f;
}

AmbisonicConfig quiet()
{
    AmbisonicConfig c;
    c.agcActivity = false;
    return c;
}

struct Collected {
    std::vector<std::vector<float>> channels;
    std::vector<int64_t> pts;
    std::vector<int> sizes;
    void add(AVFrame* f)
    {
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->format, AV_SAMPLE_FMT_FLTP);
        channels.resize(size_t(f->ch_layout.nb_channels));
        for (int c = 0; c < f->ch_layout.nb_channels; ++c) {
            const float* p = reinterpret_cast<const float*>(f->data[c]);
            channels[size_t(c)].insert(channels[size_t(c)].end(), p, p + f->nb_samples);
        }
        pts.push_back(f->pts);
        sizes.push_back(f->nb_samples);
        av_frame_free(&f);
    }
};

// Runs `frames` input frames and the flush; every output frame is collected.
Collected run(
    AmbisonicHelper& h, int frames, const float u[3], std::array<float, 3> rotation = { 0, 0, 0 }, int channels = 4)
{
    Collected out;
    for (int k = 0; k < frames; ++k) {
        AVFrame* in = planeWaveFrame(int64_t(k) * kFrame, u, channels);
        AVFrame* o = h.process(in, rotation, 0);
        av_frame_free(&in);
        if (o)
            out.add(o);
    }
    for (AVFrame* f : h.flush())
        out.add(f);
    return out;
}

} // namespace

TEST(AmbisonicHelper, ConfigurationBySetup)
{
    struct Case {
        int mics, outs, variant;
        bool ok;
        int micSetup, outputSetup, outChannels;
    };
    const Case cases[] = {
        { 4, 4, 0, true, 23, 3, 4 }, { 4, 4, 1, true, 33, 3, 4 }, { 4, 2, 0, true, 23, 6, 2 },
        { 2, 2, 0, true, 24, 6, 2 }, { 3, 4, 0, false, 24, 3, 0 }, // no setup has three microphones
        { 2, 4, 0, false, 24, 3, 0 }, // ambisonics needs four microphones
    };
    for (const Case& c : cases) {
        AmbisonicHelper h;
        AmbisonicConfig cfg;
        cfg.micVariant = c.variant;
        EXPECT_EQ(h.open(c.mics, c.outs, kRate, kFrame, cfg), c.ok) << c.mics << " mics " << c.outs << " outs";
        EXPECT_EQ(h.captureConfiguration().micSetup, c.micSetup);
        EXPECT_EQ(h.captureConfiguration().outputSetup, c.outputSetup);
        if (c.ok) {
            EXPECT_EQ(h.outputChannels(), c.outChannels);
            EXPECT_EQ(h.captureConfiguration().frameSize, AmbisonicCapture::kFrameSize);
        }
        EXPECT_EQ(h.isOpen(), c.ok);
    }
}

TEST(AmbisonicHelper, FourMicrophonesGiveFirstOrderAcnSn3d)
{
    struct Case {
        float dir[3];
        std::array<float, 3> rotation;
        float w, y, z, x; // expected gains of the signal in W, Y, Z, X
    };
    const Case cases[] = {
        { { 1, 0, 0 }, { 0, 0, 0 }, 1, 0, 0, 1 }, // front
        { { 0, 1, 0 }, { 0, 0, 0 }, 1, 1, 0, 0 }, // left
        { { 0, 0, 1 }, { 0, 0, 0 }, 1, 0, 1, 0 }, // above
        { { -1, 0, 0 }, { 0, 0, 0 }, 1, 0, 0, -1 }, // behind
        { { 1, 0, 0 }, { 90, 0, 0 }, 1, 1, 0, 0 }, // front, field turned by 90 degrees of yaw: left
    };
    for (const Case& c : cases) {
        AmbisonicHelper h;
        ASSERT_TRUE(h.open(4, 4, kRate, kFrame, quiet()));
        const int frames = 6;
        const Collected out = run(h, frames, c.dir, c.rotation);
        ASSERT_EQ(out.channels.size(), 4u);
        // All audio comes out, aligned with the input despite the processing delay.
        ASSERT_EQ(out.channels[0].size(), size_t(frames) * kFrame);
        const float gains[4] = { c.w, c.y, c.z, c.x };
        float worst = 0;
        for (int ch = 0; ch < 4; ++ch)
            for (int64_t t = 0; t < int64_t(frames) * kFrame; ++t)
                worst = std::max(worst, std::fabs(out.channels[size_t(ch)][size_t(t)] - gains[ch] * signal(t)));
        EXPECT_LT(worst, 1e-4f) << c.dir[0] << " " << c.dir[1] << " " << c.dir[2];
        for (size_t k = 0; k < out.pts.size(); ++k)
            EXPECT_EQ(out.pts[k], int64_t(k) * kFrame);
    }
}

TEST(AmbisonicHelper, OutputFramesAndLayout)
{
    AmbisonicHelper h;
    ASSERT_TRUE(h.open(4, 4, kRate, kFrame, quiet()));
    const float front[3] = { 1, 0, 0 };
    // Delay 480 < 1024: the first frame gives nothing, then one frame per frame.
    for (int k = 0; k < 4; ++k) {
        AVFrame* in = planeWaveFrame(int64_t(k) * kFrame, front);
        AVFrame* o = h.process(in, { 0, 0, 0 }, 0);
        av_frame_free(&in);
        if (k == 0) {
            EXPECT_EQ(o, nullptr);
            continue;
        }
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->ch_layout.order, AV_CHANNEL_ORDER_AMBISONIC);
        EXPECT_EQ(o->ch_layout.nb_channels, 4);
        EXPECT_EQ(o->nb_samples, kFrame);
        EXPECT_EQ(o->sample_rate, kRate);
        EXPECT_EQ(o->pts, int64_t(k - 1) * kFrame);
        av_frame_free(&o);
    }
}

TEST(AmbisonicHelper, StereoRenderingFollowsTheView)
{
    struct Case {
        float dir[3];
        std::array<float, 3> rotation;
        float left, right;
    };
    const Case cases[] = {
        { { 0, 1, 0 }, { 0, 0, 0 }, 1, 0 }, // from the left: left ear only
        { { 0, -1, 0 }, { 0, 0, 0 }, 0, 1 }, // from the right
        { { 1, 0, 0 }, { 0, 0, 0 }, .5f, .5f },
        { { 1, 0, 0 }, { 90, 0, 0 }, 1, 0 }, // view turned: the front source moves to the left
    };
    for (const Case& c : cases) {
        AmbisonicHelper h;
        ASSERT_TRUE(h.open(4, 2, kRate, kFrame, quiet()));
        const Collected out = run(h, 3, c.dir, c.rotation);
        ASSERT_EQ(out.channels.size(), 2u);
        ASSERT_EQ(out.channels[0].size(), size_t(3 * kFrame));
        for (int64_t t = 0; t < 3 * kFrame; t += 97) {
            EXPECT_NEAR(out.channels[0][size_t(t)], c.left * signal(t), 1e-4f);
            EXPECT_NEAR(out.channels[1][size_t(t)], c.right * signal(t), 1e-4f);
        }
    }
}

TEST(AmbisonicHelper, FlushKeepsEveryInputSample)
{
    // Frame sizes smaller, equal to and larger than the delay, and not dividing it.
    for (const int frameSize : { 256, 480, 1000, 2048 }) {
        AmbisonicHelper h;
        ASSERT_TRUE(h.open(4, 4, kRate, frameSize, quiet()));
        const float front[3] = { 1, 0, 0 };
        Collected out;
        const int frames = 5;
        for (int k = 0; k < frames; ++k) {
            AVFrame* in = planeWaveFrame(int64_t(k) * frameSize, front, 4, frameSize);
            if (AVFrame* o = h.process(in, { 0, 0, 0 }, 0))
                out.add(o);
            av_frame_free(&in);
        }
        for (AVFrame* f : h.flush())
            out.add(f);
        ASSERT_EQ(out.pts.size(), size_t(frames)) << frameSize;
        for (int k = 0; k < frames; ++k)
            EXPECT_EQ(out.pts[size_t(k)], int64_t(k) * frameSize);
        for (int64_t t = 0; t < int64_t(frames) * frameSize; t += 31)
            ASSERT_NEAR(out.channels[0][size_t(t)], signal(t), 1e-4f) << frameSize << " at " << t;
        EXPECT_TRUE(h.flush().empty()); // nothing left
    }
}

// A range's first unit cut to its start, its last to its end, silence put
// before late sound ending in a short unit, units larger than the output's:
// every sample comes out once, at its own place (the sound as long as it
// went in, in step with it), in whole output units stamped with the time of
// their first sample, the last holding only what is left; to four channels
// and to stereo.
TEST(AmbisonicHelper, UnitsOfAnySizeComeOutWholeAndInStep)
{
    struct Case {
        const char* name;
        std::vector<int> units;
    };
    const Case cases[] = {
        { "cut first and last units", { 300, 1024, 1024, 1024, 1024, 640 } },
        { "silence ending in a short unit", { 1024, 1024, 800, 1024, 1024, 1024 } },
        { "a one-sample unit", { 1, 1024, 1024, 1023 } },
        { "units larger than the output's", { 2048, 4096, 100, 2048 } },
    };
    const float front[3] = { 1, 0, 0 };
    for (const int outs : { 4, 2 }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (outs == 4 ? ", four channels" : ", stereo"));
            AmbisonicHelper h;
            ASSERT_TRUE(h.open(4, outs, kRate, kFrame, quiet()));
            Collected out;
            int64_t total = 0;
            for (const int n : c.units) {
                AVFrame* in = planeWaveFrame(total, front, 4, n);
                AVFrame* o = h.process(in, { 0, 0, 0 }, 0);
                av_frame_free(&in);
                total += n;
                if (o)
                    out.add(o);
            }
            for (AVFrame* f : h.flush())
                out.add(f);
            ASSERT_EQ(int64_t(out.channels[0].size()), total);
            int64_t first = 0;
            for (size_t k = 0; k < out.sizes.size(); ++k) {
                EXPECT_EQ(out.pts[k], first) << "frame " << k;
                if (k + 1 < out.sizes.size()) {
                    EXPECT_EQ(out.sizes[k] % kFrame, 0) << "frame " << k;
                }
                first += out.sizes[k];
            }
            // Front: W (and each ear of the stereo rendering, at half) carries the signal.
            const float gain = outs == 4 ? 1.f : .5f;
            for (int64_t t = 0; t < total; t += 29)
                ASSERT_NEAR(out.channels[0][size_t(t)], gain * signal(t), 1e-4f) << "at " << t;
        }
    }
}

TEST(AmbisonicHelper, BadInputIsRefused)
{
    AmbisonicHelper closed;
    const float front[3] = { 1, 0, 0 };
    AVFrame* in = planeWaveFrame(0, front);
    EXPECT_EQ(closed.process(in, { 0, 0, 0 }, 0), nullptr);
    EXPECT_TRUE(closed.flush().empty());
    closed.release(); // nothing to do
    av_frame_free(&in);

    AmbisonicHelper h;
    ASSERT_TRUE(h.open(4, 4, kRate, kFrame, quiet()));
    ASSERT_TRUE(h.open(4, 4, kRate, kFrame, quiet())); // re-open releases the first instance
    const std::function<AVFrame*()> bad[] = {
        [&] {
            AVFrame* f = planeWaveFrame(0, front);
            f->nb_samples = 0; // a frame without samples
            return f;
        },
        [&] { return planeWaveFrame(0, front, 2); },
        [&] { return planeWaveFrame(0, front, 4, kFrame, AV_SAMPLE_FMT_FLTP); },
        [&] { return planeWaveFrame(0, front, 4, kFrame, AV_SAMPLE_FMT_S16); },
    };
    for (const auto& make : bad) {
        AVFrame* f = make();
        EXPECT_EQ(h.process(f, { 0, 0, 0 }, 0), nullptr);
        av_frame_free(&f);
    }
    EXPECT_EQ(h.process(nullptr, { 0, 0, 0 }, 0), nullptr);
    // A rotation beyond 360 degrees is refused before the samples are queued.
    in = planeWaveFrame(0, front);
    EXPECT_EQ(h.process(in, { 400, 0, 0 }, 0), nullptr);
    av_frame_free(&in);
    // None of the refused frames counts: three good frames give three frames back.
    const Collected out = run(h, 3, front);
    EXPECT_EQ(out.pts.size(), 3u);
    EXPECT_NEAR(out.channels[0][100], signal(100), 1e-4f);
}

TEST(AmbisonicHelper, GainStageAndClipping)
{
    const float front[3] = { 1, 0, 0 };
    // A quiet signal is raised towards the target, but never beyond the maximum gain.
    {
        AmbisonicConfig cfg; // agc on, target -8 dB, max 24 dB
        AmbisonicHelper h;
        ASSERT_TRUE(h.open(4, 4, kRate, kFrame, cfg));
        Collected out;
        for (int k = 0; k < 40; ++k) {
            AVFrame* in = planeWaveFrame(int64_t(k) * kFrame, front, 4, kFrame, AV_SAMPLE_FMT_FLT, 0.01f);
            if (AVFrame* o = h.process(in, { 0, 0, 0 }, 0))
                out.add(o);
            av_frame_free(&in);
        }
        const float maxGain = std::pow(10.f, 24.f / 20.f);
        const int64_t t = 38 * kFrame + 300;
        EXPECT_NEAR(out.channels[0][size_t(t)] / (0.01f * signal(t)), maxGain, 0.05f * maxGain);
    }
    // Without the gain stage a loud signal is limited to [-1, 1].
    {
        AmbisonicHelper h;
        ASSERT_TRUE(h.open(4, 4, kRate, kFrame, quiet()));
        Collected out;
        for (int k = 0; k < 3; ++k) {
            AVFrame* in = planeWaveFrame(int64_t(k) * kFrame, front, 4, kFrame, AV_SAMPLE_FMT_FLT, 4.f);
            if (AVFrame* o = h.process(in, { 0, 0, 0 }, 0))
                out.add(o);
            av_frame_free(&in);
        }
        ASSERT_FALSE(out.channels.empty());
        float peak = 0;
        for (float v : out.channels[0])
            peak = std::max(peak, std::fabs(v));
        EXPECT_FLOAT_EQ(peak, 1.f);
    }
}

TEST(AmbisonicHelper, GainStageRaisesQuietPeakySoundWithoutClippingOrTurningIt)
{
    using namespace soundfield;
    // Sources the default gain stage (target -8 dBFS, up to 24 dB) used to push
    // past full scale: speech-like sound at -30 dBFS rms with peaks some 20 dB
    // above it, a click after a quiet stretch that raised the gain to its
    // maximum, a loud tone starting abruptly after one. Each comes from a known
    // direction through the four capsules and is read back from the output.
    const int seconds = 3;
    const int total = seconds * kRate;
    const std::vector<float> speech = speechLike(total, -30);
    std::vector<float> click = speechLike(total, -50);
    for (int i = 0; i < 4; ++i)
        click[size_t(kRate * 3 / 2 + i)] = 0.5f;
    std::vector<float> tone = speechLike(total, -50);
    for (int t = kRate; t < total; ++t)
        tone[size_t(t)] = float(0.9 * std::sin(2 * kPi * 1000.0 * t / kRate));
    struct Case {
        const char* name;
        const std::vector<float>* source;
        int mics, outs;
        Direction from; // two microphones: left and right at the levels of a cardioid pair
        bool speechLevel; // the rms is known: the output must come up toward the target
    };
    const Case cases[] = {
        { "speech from the left", &speech, 4, 4, { 90, 0 }, true },
        { "speech from front left above", &speech, 4, 4, { 35, 40 }, true },
        { "speech from behind right below", &speech, 4, 4, { -135, -20 }, true },
        { "click after quiet", &click, 4, 4, { 60, 10 }, false },
        { "tone after quiet", &tone, 4, 4, { -60, 25 }, false },
        { "speech rendered to stereo", &speech, 4, 2, { 60, 0 }, true },
        { "tone rendered to stereo", &tone, 4, 2, { -30, 0 }, false },
        { "speech from two microphones", &speech, 2, 2, { 40, 0 }, true },
    };
    const float anywhere[3] = { 1, 0, 0 };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AmbisonicHelper h;
        ASSERT_TRUE(h.open(c.mics, c.outs, kRate, kFrame, AmbisonicConfig {})); // the default gain settings
        LoggerCapture log;
        Collected out;
        double u[3];
        unitVector(c.from, u);
        for (int k = 0; (k + 1) * kFrame <= total; ++k) {
            AVFrame* in = planeWaveFrame(int64_t(k) * kFrame, anywhere, c.mics);
            float* d = reinterpret_cast<float*>(in->data[0]);
            for (int i = 0; i < kFrame; ++i) {
                const float v = (*c.source)[size_t(k * kFrame + i)];
                if (c.mics == 4) {
                    for (int m = 0; m < 4; ++m)
                        d[i * 4 + m] = capsule(m, c.from, v);
                } else {
                    d[i * 2] = float(v * 0.5 * (1 + u[1]));
                    d[i * 2 + 1] = float(v * 0.5 * (1 - u[1]));
                }
            }
            if (AVFrame* o = h.process(in, { 0, 0, 0 }, 0))
                out.add(o);
            av_frame_free(&in);
        }
        for (AVFrame* f : h.flush())
            out.add(f);
        ASSERT_EQ(out.channels.size(), size_t(c.outs));
        ASSERT_GE(out.channels[0].size(), size_t(total - kFrame));

        for (const auto& channel : out.channels)
            EXPECT_LE(peakOf(channel), double(AmbisonicCapture::kLimiterCeiling) + 1e-6); // below full scale
        EXPECT_EQ(countLogLines(log.take(), "AmbisonicHelper", "clipped"), 0u);

        if (c.outs == 4) {
            const Direction got = decode(out.channels[0], out.channels[1], out.channels[2], out.channels[3]);
            EXPECT_LT(azimuthError(got.azimuthDeg, c.from.azimuthDeg), 2.0) << got.azimuthDeg;
            EXPECT_NEAR(got.elevationDeg, c.from.elevationDeg, 2.0);
        } else {
            // Two cardioids facing left and right: the balance tells the direction.
            const double truth = dbfs((1 + u[1]) / (1 - u[1]));
            EXPECT_NEAR(dbfs(rmsOf(out.channels[0]) / rmsOf(out.channels[1])), truth, 0.2);
        }
        if (c.speechLevel) {
            // The omnidirectional part (W, or left plus right) after the gain has settled.
            std::vector<float> omni = out.channels[0];
            if (c.outs == 2)
                for (size_t i = 0; i < omni.size(); ++i)
                    omni[i] += out.channels[1][i];
            const double raised = dbfs(rmsOf(omni, kRate)) - (-30);
            EXPECT_GT(raised, 12.0);
            EXPECT_LT(raised, 22.0 + 1.0);
        }
    }
}

TEST(AmbisonicCapture, SettersCheckTheirRanges)
{
    int code = -1;
    velmor::ffmpeg::AmbisonicCaptureConfig cfg;
    auto c = AmbisonicCapture::open(cfg, code);
    ASSERT_TRUE(c);
    EXPECT_EQ(code, 0);
    float in[4 * AmbisonicCapture::kFrameSize] = {};
    float out[4 * AmbisonicCapture::kFrameSize];
    EXPECT_EQ(c->process(in, out), AmbisonicCapture::NotInitialized);
    ASSERT_EQ(c->init(), 0);
    EXPECT_EQ(c->numOutChans(), 4);
    EXPECT_EQ(c->setNoiseAttenuationLimitDb(-40), 0);
    EXPECT_NE(c->setNoiseAttenuationLimitDb(-120), 0);
    EXPECT_NE(c->setOutputRotationDeg(0, 361, 0), 0);
    EXPECT_NE(c->setOutputRotationDeg(NAN, 0, 0), 0);
    EXPECT_EQ(c->setOutputRotationDeg(-360, 360, 0), 0);
    EXPECT_NE(c->setZoom(2), 0);
    EXPECT_NE(c->setAgcActivity(3), 0);
    cfg.frameSize = 100;
    EXPECT_FALSE(AmbisonicCapture::open(cfg, code));
    EXPECT_EQ(code, AmbisonicCapture::InvalidConfig);
}
