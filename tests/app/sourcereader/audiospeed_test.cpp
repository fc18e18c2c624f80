// Audio speed change: exact sample counts, interpolation and averaging, the
// level never above the input's, and the step of a configuration.

#include "app/sourcereader/audiospeed.h"
#include "app/sourcereader/sequencereader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Interleaved samples of `channels` channels; channel c of sample j.
std::vector<float> signal(int samples, int channels, int seed)
{
    std::vector<float> out(size_t(samples) * size_t(channels));
    for (int j = 0; j < samples; ++j) {
        for (int c = 0; c < channels; ++c) {
            // Full-scale steps and a sine, so that clipping would show.
            const double v = ((j / (3 + c)) % 2 ? 1.0 : -1.0) * 0.5 + 0.5 * std::sin(0.05 * (j + seed) * (c + 1));
            out[size_t(j) * size_t(channels) + size_t(c)] = float(v);
        }
    }
    return out;
}

struct SpeedRun {
    int outputUnits = 0;
    std::vector<float> output;
};

SpeedRun run(double step, int channels, int unitSamples, int inputUnits)
{
    AudioSpeedState state;
    SpeedRun result;
    for (int u = 0; u < inputUnits; ++u) {
        const std::vector<float> in = signal(unitSamples, channels, u * unitSamples);
        state.append(in.data(), in.size(), channels);
        const int ready = audioUnitsReady(state, step, unitSamples);
        for (int k = 0; k < ready; ++k) {
            std::vector<float> out(size_t(unitSamples) * size_t(channels));
            if (step < 1.0) {
                stretchAudio(state, step, channels, unitSamples, out.data());
            } else {
                compressAudio(state, step, channels, unitSamples, out.data());
            }
            result.output.insert(result.output.end(), out.begin(), out.end());
            ++result.outputUnits;
        }
    }
    return result;
}

float peak(const std::vector<float>& v)
{
    float p = 0;
    for (float x : v) {
        p = std::max(p, std::fabs(x));
    }
    return p;
}

} // namespace

TEST(AudioSpeed, SampleCountsAndLevelsForEachStep)
{
    struct Case {
        double step;
        int channels;
        int inputUnits;
        int outputUnits;
    };
    // 1024-sample units: half speed doubles them, double speed halves them.
    const Case cases[] = { { 0.5, 2, 8, 16 }, { 2.0, 2, 8, 4 }, { 1.0, 2, 8, 8 }, { 0.5, 4, 6, 12 }, { 2.0, 4, 6, 3 },
        { 1.5, 2, 9, 6 }, { 0.25, 1, 3, 12 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "step " << c.step << " channels " << c.channels);
        const SpeedRun r = run(c.step, c.channels, 1024, c.inputUnits);
        EXPECT_EQ(r.outputUnits, c.outputUnits);
        EXPECT_EQ(r.output.size(), size_t(c.outputUnits) * 1024u * size_t(c.channels));
        float inputPeak = 0;
        for (int u = 0; u < c.inputUnits; ++u) {
            inputPeak = std::max(inputPeak, peak(signal(1024, c.channels, u * 1024)));
        }
        EXPECT_LE(peak(r.output), inputPeak + 1e-6f);
    }
}

TEST(AudioSpeed, StretchInterpolatesAndCompressAverages)
{
    const int channels = 2;
    const std::vector<float> in = signal(1024, channels, 0);
    {
        AudioSpeedState state;
        state.append(in.data(), in.size(), channels);
        std::vector<float> out(1024 * channels);
        stretchAudio(state, 0.5, channels, 1024, out.data());
        // Each input sample, then the midpoint to the next.
        for (int j = 0; j < 512; ++j) {
            for (int c = 0; c < channels; ++c) {
                const float a = in[size_t(j) * channels + size_t(c)];
                const float b = in[size_t(j + 1) * channels + size_t(c)];
                EXPECT_FLOAT_EQ(out[size_t(2 * j) * channels + size_t(c)], a);
                EXPECT_NEAR(out[size_t(2 * j + 1) * channels + size_t(c)], 0.5f * (a + b), 1e-6);
            }
        }
    }
    {
        AudioSpeedState state;
        state.append(in.data(), in.size(), channels);
        std::vector<float> out(512 * channels);
        compressAudio(state, 2.0, channels, 512, out.data());
        for (int j = 0; j < 512; ++j) {
            for (int c = 0; c < channels; ++c) {
                const float a = in[size_t(2 * j) * channels + size_t(c)];
                const float b = in[size_t(2 * j + 1) * channels + size_t(c)];
                EXPECT_NEAR(out[size_t(j) * channels + size_t(c)], 0.5f * (a + b), 1e-6);
            }
        }
        EXPECT_EQ(state.pending(), 0u);
    }
    {
        // Unchanged speed passes the samples through.
        AudioSpeedState state;
        state.append(in.data(), in.size(), channels);
        std::vector<float> out(1024 * channels);
        compressAudio(state, 1.0, channels, 1024, out.data());
        EXPECT_EQ(out, in);
    }
}

TEST(AudioSpeed, StepOfAConfiguration)
{
    RenderConfig config;
    config.fps = 30.0;
    config.source_info.timestamp_fps = 30.0;
    struct Case {
        int mode, ratio;
        double step;
    };
    for (const Case& c : { Case { 0, 1, 1.0 }, Case { 1, 2, 0.5 }, Case { 2, 2, 2.0 }, Case { 2, 4, 4.0 },
             Case { 1, 0, 1.0 }, Case { 2, 0, 1.0 }, Case { 2, -3, 1.0 } }) {
        RenderConfig::SpeedEffect effect { c.mode, c.ratio, 0, 10 };
        EXPECT_DOUBLE_EQ(SequenceReader::audioStep(config, effect), c.step) << c.mode << " " << c.ratio;
    }
    config.fps = 60.0;
    EXPECT_DOUBLE_EQ(SequenceReader::audioStep(config, { 0, 1, 0, 0 }), 2.0);
    config.source_info.timestamp_fps = -1.0;
    EXPECT_DOUBLE_EQ(SequenceReader::audioStep(config, { 0, 1, 0, 0 }), 1.0);
}
