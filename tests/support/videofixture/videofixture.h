// Small test videos encoded with FFmpeg's libraries. Every frame carries its
// own index (and the number of its stream) drawn as a row of bright and dark
// cells in the luma plane, so a test can tell which frame a reader returned.
#pragma once

#include "truncatefile.h"

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFrame;

namespace vetest {

struct TestVideoSpec {
    std::string container = "mp4"; // muxer name: "mp4", "mov" or "matroska"
    std::string videoCodec = "libx264"; // "libx264", "libx265" or "prores_ks"
    int width = 224;
    int height = 112;
    int frames = 45;
    // Index drawn into the first frame (the frames count on from it), so that
    // the segment files of one recording carry their timeline indices.
    int firstIndex = 0;
    AVRational frameRate { 30, 1 };
    int gop = 10;
    int maxBFrames = 0;
    // H.265 only: open groups of pictures (CRA key frames with leading pictures
    // that reference the group before).
    bool openGop = false;
    // Clockwise turn a player applies to the first video stream (display matrix).
    int rotation = 0;
    int videoStreams = 1;
    bool audio = true;
    int sampleRate = 48000;
    int channels = 2;
    // Time stamps of the first picture and of the sound's first sample: a
    // camera may record sound before its first picture, or begin it late.
    // The sound lasts until the last picture ends, or `soundSeconds` when
    // that is not negative (it may then begin after the last picture).
    double firstPictureSeconds = 0.0;
    double firstSoundSeconds = 0.0;
    double soundSeconds = -1.0;
    // Frames during which the sound beeps (a 1 kHz tone as long as the
    // frame, from the frame's own time on) and the picture flashes (white
    // all over: these frames carry no index), the sound silent between them;
    // empty: a steady tone throughout. A test tells by them whether sound
    // and pictures are in step.
    std::vector<int> beepFrames;
    // Sound units left out: those that begin from `soundGapSeconds` on (the
    // recording's time) for `soundGapLength` seconds. The units after keep
    // their times, so the sound's time stamps jump over the gap. 0: none.
    double soundGapSeconds = 0.0;
    double soundGapLength = 0.0;
    // Camera-style 11-byte trailer on every AAC packet: 0x40 0x84 0x00 and a
    // big-endian 64-bit value, packet number × 256.
    bool aacTrailer = false;
    // Frame numbers stored as 4-byte placeholder packets instead of pictures
    // (needs maxBFrames 0, so that decoding and presentation times agree).
    std::vector<int> placeholders;
    int placeholderSize = 4; // 4 or 0 bytes
    // moov before mdat, as a camera writes it; a cut file then still opens.
    bool faststart = false;
    // Container comment (kept in moov/udta), e.g. a camera's lost-frame note.
    std::string comment;
};

struct EncodedPacket {
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    bool key = false;
    std::vector<uint8_t> data;
};

// Where the beeps of `beepFrames` begin in `count` samples of one channel
// of such a recording's sound: the first sample above a tenth of full scale
// after at least `gap` samples without one.
std::vector<long> beepOnsets(const float* sound, size_t count, long gap);

// Writes the video; false with a reason in *error on failure.
bool writeTestVideo(const std::string& path, const TestVideoSpec& spec, std::string* error = nullptr);

// The first video stream's packets in decoding order (Annex B for H.264 and
// H.265), in the time base 1 / frame rate, for fed-input tests.
bool encodeVideoPackets(const TestVideoSpec& spec, std::vector<EncodedPacket>& packets, std::string* error = nullptr);

// Draws index and stream number into an 8- or 10-bit YUV frame.
void drawFrameIndex(AVFrame* frame, int index, int stream);
// Reads them back from a luma picture (8 or 16 bits, any scaling) or from a
// packed BGR picture; -1 when the picture carries no readable pattern.
int readFrameIndex(const cv::Mat& luma, int* stream = nullptr);
int readFrameIndexBgr(const cv::Mat& bgr, int* stream = nullptr);

// Overwrites `count` bytes at `offset` with a byte pattern; false when the
// file cannot be changed. (truncateFile, which cuts a file short, is in
// truncatefile.h.)
bool damageFile(const std::string& path, uint64_t offset, uint64_t count);

// A fresh folder below the system's temporary folder for one test.
std::string makeTempDir(const std::string& name);

} // namespace vetest
