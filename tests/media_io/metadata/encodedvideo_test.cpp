// Box facts of real encoded videos agree with what FFmpeg's demuxer sees,
// plain and fragmented, and camera boxes appended to them are read.
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/tag.h"
#include "media_io/metadata/videoinfo.h"
#include "support/camerafile/camerafile.h"
#include "support/camerafile/camerafile_video.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace cf = vetest::camerafile;
using velmor::BoxParser;

namespace {

// Frames and key frames as FFmpeg's demuxer reads them; -1 when it cannot open the file.
int demuxedFrames(const std::string& path, std::vector<int64_t>* keys)
{
    // Must be null so that avformat_open_input allocates the context. When opening fails there is
    // nothing to close, hence the plain early return.
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        return -1;
    }
    AVPacket* packet = av_packet_alloc();
    int frames = 0;
    // The loop ends on a read error as well as at the end of the file, so damage shows up as a
    // count that is too low. Packets of all streams are counted, which equals frames only for a
    // file with a single video stream.
    while (av_read_frame(format, packet) >= 0) {
        if (packet->flags & AV_PKT_FLAG_KEY) {
            // Stored before the counter moves on, so the indexes start at 0 like those in
            // keyFrameIdx.
            keys->push_back(frames);
        }
        ++frames;
        // Each packet holds a reference to its data, which has to be released before the packet is
        // reused.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return frames;
}

} // namespace

TEST(EncodedVideo, BoxFactsMatchTheDemuxer)
{
    cf::TempDir dir;
    for (bool fragmented : { false, true }) {
        cf::EncodedVideoSpec spec;
        spec.fragmented = fragmented;
        const std::string path = dir.path() + (fragmented ? "/frag.mp4" : "/plain.mp4");
        std::string error;
        ASSERT_TRUE(cf::encodeTestVideo(path, spec, &error)) << error;
        EXPECT_EQ(BoxParser::isFragMP4(path), fragmented);

        const std::string block
            = cf::tagBlock({ cf::textTag("VIDEO_RESOLUTION", "64x32@30"), cf::u8Tag("IMAGE_STYLE", 3) });
        // Appended after encoding, so the demuxer count below also proves that FFmpeg still reads
        // the file with the extra box at its end.
        ASSERT_TRUE(cf::appendBoxes(path, cf::box("vfix", block)));

        std::vector<int64_t> keys;
        ASSERT_EQ(demuxedFrames(path, &keys), 10) << "appended boxes must not break the file";
        const velmor::VideoInfo info = BoxParser::getVelmorVideoInfo(path, true, true);
        EXPECT_EQ(info.width, 64) << fragmented;
        EXPECT_EQ(info.height, 32);
        EXPECT_EQ(info.frameCount, 10);
        EXPECT_NEAR(info.fps, 30.0, 1e-9);
        EXPECT_NEAR(info.duration, 10 / 30.0, 1e-9);
        ASSERT_EQ(info.framePts.size(), 1u);
        ASSERT_EQ(info.framePts[0].size(), 10u);
        // The last step must equal the first, which also covers timing carried across fragments.
        EXPECT_EQ(info.framePts[0][9] - info.framePts[0][8], info.framePts[0][1] - info.framePts[0][0]);
        ASSERT_EQ(info.keyFrameIdx.size(), 1u);
        EXPECT_EQ(info.keyFrameIdx[0], keys);
        EXPECT_EQ(info.bitDepth, 8);
        EXPECT_EQ(info.fixBox.tags.at("IMAGE_STYLE")->data()[0], 3);
        // The 30 here comes from the appended tag, whereas fps above is checked against the
        // encoded video.
        EXPECT_DOUBLE_EQ(info.recordFps, 30);
    }
}
