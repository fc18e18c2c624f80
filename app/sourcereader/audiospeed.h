#pragma once
// Sample-by-sample speed change of de-interleaved audio: stretching (step
// below 1, linear interpolation between neighbouring samples) and compressing
// (step of 1 or more, the mean of the input samples an output sample covers).
// The fractional read position carries over from one output unit to the next.

#include <array>
#include <cstddef>
#include <deque>

struct AudioSpeedState {
    static constexpr int kMaxChannels = 4;
    std::array<std::deque<float>, kMaxChannels> channels;
    double pos = 0.0;

    void clear();
    // Appends `samples` interleaved values of `channelCount` channels (at most kMaxChannels).
    void append(const float* interleaved, size_t samples, int channelCount);
    size_t pending() const { return channels[0].size(); }
};

// Output units of `unitSamples` samples per channel that the pending samples give now.
int audioUnitsReady(const AudioSpeedState& state, double step, int unitSamples);
// Fills one interleaved output unit of `unitSamples` samples per channel.
void stretchAudio(AudioSpeedState& state, double step, int channelCount, int unitSamples, float* out);
void compressAudio(AudioSpeedState& state, double step, int channelCount, int unitSamples, float* out);
