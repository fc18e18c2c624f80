// The moments the size estimate samples a recording at, from the bytes its
// index gives each picture: a calm stretch that ends in a short burst is
// stood for by runs of calm pictures for its calm frames, and the burst by a
// run of its own for its own frames only, however the burst lies against the
// index's windows and the range's shares; and a calm run is coded within calm
// pictures (its encoder's warm-up and look-ahead take in no burst). No picture is decoded or coded: the
// index alone decides where the runs lie and what they stand for.
#include "app/render/estimatemoments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace exportestimate;

constexpr double kFps = 30.0;
constexpr int kGroup = 30; // the camera's key frames, every second
// Bytes a picture between key frames, and a key frame's, of the calm scene
// and of a burst (ten times the detail moving).
constexpr float kCalm = 2000.f, kCalmKey = 30000.f;
constexpr float kBurst = 20000.f, kBurstKey = 60000.f;

struct Burst {
    int from = 0, frames = 0; // file frames
};

// One file of `frames` frames whose index gives the calm scene's bytes but in
// the bursts, each picture a few percent off (the index's own noise), laid
// out as profileOf lays out a file's index.
RecordingFile fileWith(int frames, const std::vector<Burst>& bursts)
{
    RecordingFile file;
    file.streams << QStringLiteral("calm.mp4");
    file.frames = frames;
    ByteProfile& p = file.profile;
    const size_t windows = size_t(frames - 1) / kProfileFrames + 1;
    p.otherBytes.assign(windows, 0.f);
    p.others.assign(windows, 0);
    std::vector<float> bytes;
    for (int f = 0; f < frames; ++f) {
        const bool inBurst = std::any_of(
            bursts.begin(), bursts.end(), [&](const Burst& b) { return f >= b.from && f < b.from + b.frames; });
        const bool key = f % kGroup == 0;
        const double hash = std::sin(f * 12.9898) * 43758.5453;
        const float noise = 1.f + 0.04f * float(hash - std::floor(hash) - 0.5);
        const float b = noise * (key ? (inBurst ? kBurstKey : kCalmKey) : (inBurst ? kBurst : kCalm));
        bytes.push_back(b);
        if (key) {
            p.keyFrames.push_back(f);
            p.keyBytes.push_back(b);
        } else {
            p.otherBytes[size_t(f) / kProfileFrames] += b;
            ++p.others[size_t(f) / kProfileFrames];
        }
    }
    // A key frame counts as a picture between key frames of its content
    // (against the file's typical key frame).
    p.pictureCost = bytes;
    for (const int key : p.keyFrames) {
        p.pictureCost[size_t(key)] *= kCalm / kCalmKey;
    }
    return file;
}

// The index's mean cost of the pictures of a run starting at `at`.
double runCost(const ByteProfile& p, double at, int frames)
{
    const int first = int(std::lround(at));
    double sum = 0.0;
    int n = 0;
    for (int f = first; f < first + frames && f < int(p.pictureCost.size()); ++f, ++n) {
        sum += p.pictureCost[size_t(f)];
    }
    return n > 0 ? sum / n : 0.0;
}

struct Case {
    const char* name;
    int frames;
    std::vector<Burst> bursts;
};

// The bursts minute's kind: calm pictures with short bursts, the first
// ending the first calm stretch; also a burst astride the index's windows
// and one that ends the range.
const Case kCases[] = {
    { "three one-second bursts in a minute", 1800, { { 420, 28 }, { 900, 30 }, { 1380, 30 } } },
    { "a calm stretch ending in a burst", 900, { { 421, 28 } } },
    { "a burst astride two windows", 600, { { 283, 19 } } },
    { "a burst that ends the range", 480, { { 452, 28 } } },
};

TEST(EstimateMoments, ACalmStretchEndingInABurstIsCostedAsCalm)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<RecordingFile> files { fileWith(c.frames, c.bursts) };
        const ByteProfile& p = files.front().profile;
        const std::vector<Moment> moments = momentsOf(files, 0.0, double(c.frames - 1), kFps);
        ASSERT_FALSE(moments.empty());
        double burstFrames = 0.0, weights = 0.0, atBurst = 0.0, sampled = 0.0, truth = 0.0;
        for (const Burst& b : c.bursts) {
            burstFrames += b.frames;
        }
        for (const float cost : p.pictureCost) {
            truth += cost;
        }
        truth /= double(c.frames);
        std::vector<bool> burstRun(c.bursts.size(), false);
        for (const Moment& m : moments) {
            const double at = m.seconds * kFps;
            const double cost = runCost(p, at, m.frames);
            weights += m.weight;
            sampled += m.weight * cost;
            bool ownBurst = false;
            for (size_t b = 0; b < c.bursts.size(); ++b) {
                const bool within = at + m.frames > c.bursts[b].from && at < c.bursts[b].from + c.bursts[b].frames;
                burstRun[b] = burstRun[b] || within;
                ownBurst = ownBurst || within;
            }
            if (ownBurst) {
                atBurst += m.weight;
                continue;
            }
            // A run of calm pictures is coded within calm pictures: those
            // that warm the encoder before it and its look-ahead after it
            // take in no burst (the encoder would spend on it as on the burst).
            EXPECT_LT(cost, 1.2 * kCalm) << "the calm run at frame " << at;
            const double from = at - kWarmFrames, to = at + m.frames + kRunLookAheadFramesH265;
            for (const Burst& b : c.bursts) {
                EXPECT_FALSE(from < b.from + b.frames && to > b.from)
                    << "the calm run at frame " << at << " is coded with the burst at " << b.from;
            }
        }
        EXPECT_NEAR(weights, 1.0, 1e-9);
        const double burstShare = burstFrames / c.frames;
        // The calm frames are stood for by calm runs: the runs that take in
        // a burst stand for the bursts' own frames (with a run's length of
        // calm on either side, at most), not for a calm stretch's share.
        EXPECT_LE(atBurst, burstShare + 2.0 * double(c.bursts.size()) * kRunFrames / c.frames)
            << "burst share " << burstShare;
        // Each burst by its own run.
        for (size_t b = 0; b < c.bursts.size(); ++b) {
            EXPECT_TRUE(burstRun[b]) << "burst " << b << " has no run of its own";
        }
        // The sample's index cost is the range's (errs high a little, never
        // far, never low).
        EXPECT_GE(sampled / truth, 0.9);
        EXPECT_LE(sampled / truth, 1.5);
    }
}

} // namespace
