/*
 * Changes the speed of queued audio: append splits interleaved input into one queue per channel,
 * audioUnitsReady reports what the queue of channel 0 can give, and stretchAudio or compressAudio
 * takes samples off the fronts. Between calls, stretching keeps pos as the fraction already passed
 * in the front sample, while compressing leaves it zero or negative, its size being the unused
 * share of that sample.
 */
#include "app/sourcereader/audiospeed.h"

#include <algorithm>
#include <cmath>

void AudioSpeedState::clear()
{
    for (auto& channel : channels) {
        channel.clear();
    }
    pos = 0.0;
}

void AudioSpeedState::append(const float* interleaved, size_t samples, int channelCount)
{
    const int count = std::clamp(channelCount, 1, kMaxChannels);
    for (size_t j = 0; j < samples; ++j) {
        // Each call starts again at channel 0, so the input must begin on a channel 0 value;
        // `samples` counts values over all channels together.
        channels[j % size_t(count)].push_back(interleaved[j]);
    }
}

int audioUnitsReady(const AudioSpeedState& state, double step, int unitSamples)
{
    if (unitSamples <= 0 || step <= 0.0) {
        return 0;
    }
    const double n = double(state.pending());
    if (step < 1.0) {
        // 1000 pending samples at step 0.5 give two units of 1000.
        return int(std::floor(n / step / unitSamples));
    }
    // At most one unit is reported here, however much is pending, so ask again after each one.
    return n >= unitSamples * step ? 1 : 0;
}

namespace {
// A channel that ran dry reads as silence.
float front(const std::deque<float>& b)
{
    return b.empty() ? 0.f : b.front();
}
void popFront(std::deque<float>& b)
{
    if (!b.empty()) {
        b.pop_front();
    }
}
} // namespace

void stretchAudio(AudioSpeedState& state, double step, int channelCount, int unitSamples, float* out)
{
    const int count = std::clamp(channelCount, 1, AudioSpeedState::kMaxChannels);
    for (int s = 0; s < unitSamples; ++s) {
        const double pos = state.pos;
        for (int c = 0; c < count; ++c) {
            const std::deque<float>& b = state.channels[size_t(c)];
            // The last queued sample has no neighbour to blend with and is held as it is.
            const float value = b.size() >= 2 ? float((1.0 - pos) * b[0] + pos * b[1]) : front(b);
            out[size_t(s) * size_t(count) + size_t(c)] = value;
        }
        state.pos += step;
        // One pop is enough, as pos and step are both below 1.
        if (state.pos >= 1.0) {
            state.pos -= 1.0;
            for (int c = 0; c < count; ++c) {
                popFront(state.channels[size_t(c)]);
            }
        }
    }
}

void compressAudio(AudioSpeedState& state, double step, int channelCount, int unitSamples, float* out)
{
    const int count = std::clamp(channelCount, 1, AudioSpeedState::kMaxChannels);
    double acc[AudioSpeedState::kMaxChannels];
    for (int s = 0; s < unitSamples; ++s) {
        std::fill(acc, acc + count, 0.0);
        if (state.pos < 0.0) {
            // The rest of a sample the previous output sample used in part.
            for (int c = 0; c < count; ++c) {
                acc[c] += -state.pos * front(state.channels[size_t(c)]);
                popFront(state.channels[size_t(c)]);
            }
        }
        state.pos += step;
        // Step 1.5 from pos 0 takes one whole sample and half of the next, leaving pos at -0.5;
        // the next output takes that other half and one whole sample.
        const int repeats = int(std::ceil(state.pos));
        for (int r = 0; r < repeats; ++r) {
            for (int c = 0; c < count; ++c) {
                std::deque<float>& b = state.channels[size_t(c)];
                if (state.pos >= 1.0) {
                    acc[c] += front(b);
                    popFront(b);
                } else {
                    // The partly used sample stays queued for the next output.
                    acc[c] += state.pos * front(b);
                }
            }
            state.pos -= 1.0;
        }
        // The weights add up to the step: their mean keeps the level.
        for (int c = 0; c < count; ++c) {
            out[size_t(s) * size_t(count) + size_t(c)] = float(acc[c] / step);
        }
    }
}
