// The metadata side file: what it holds, and that it reads back like the video.
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/videoinfo.h"
#include "support/camerafile/camerafile.h"
#include "ve_cv_core/orvane/orvane_parser.h"

#include <gtest/gtest.h>

namespace cf = vetest::camerafile;
using velmor::BoxParser;

namespace {
cf::MovieSpec cameraMovie()
{
    cf::MovieSpec spec;
    spec.tracks = { cf::videoTrack(3840, 1920, 30000, 6, 1001, 3), cf::audioTrack(48000, 8) };
    spec.vfix = cf::tagBlock({ cf::textTag("VIDEO_RESOLUTION", "3840x1920@29.97"), cf::u8Tag("IMAGE_STYLE", 1) });
    spec.vvar = cf::tagBlock({ cf::u64ArrayTag("PTS", { 0, 33, 67, 133 }), cf::textTag("INFO", "V_S_PTS=5 V_FPS=30") });
    spec.mdatBytes = 4096;
    return spec;
}
} // namespace

TEST(Sidecar, HoldsTheThreeBoxesInOrder)
{
    cf::TempDir dir;
    const cf::MovieSpec spec = cameraMovie();
    const std::string video = dir.write("clip.mp4", cf::movie(spec));
    const std::string sidecar = dir.path() + "/clip.vedat";
    ASSERT_TRUE(velmor::OrvaneParser::extractOrvaneMetadata(video, sidecar));
    const std::string bytes = cf::readFile(sidecar);
    const std::string moov = BoxParser::getBoxContent(BoxParser::seekBox(video, "moov", 0, 0));
    EXPECT_EQ(bytes, cf::box("vfix", spec.vfix) + cf::box("vvar", spec.vvar) + cf::box("moov", moov));

    // read back like the video: same tags, same facts
    const velmor::VideoInfo a = BoxParser::getVelmorVideoInfo(video, true, true);
    const velmor::VideoInfo b = BoxParser::getVelmorVideoInfo(sidecar, true, true);
    EXPECT_EQ(b.varBox.content, a.varBox.content);
    EXPECT_EQ(b.fixBox.tags.size(), 2u);
    EXPECT_EQ(b.frameCount, a.frameCount);
    EXPECT_EQ(b.framePts, a.framePts);
    EXPECT_EQ(b.keyFrameIdx, a.keyFrameIdx);
    EXPECT_EQ(b.droppedFrames, a.droppedFrames);
    EXPECT_EQ(b.audioSampleRate, 48000);

    // an existing side file is replaced, not appended to
    cf::writeFile(sidecar, std::string(100000, 'x'));
    ASSERT_TRUE(velmor::OrvaneParser::extractOrvaneMetadata(video, sidecar));
    EXPECT_EQ(cf::readFile(sidecar), bytes);
}

TEST(Sidecar, MoovOnlyAndFailures)
{
    cf::TempDir dir;
    cf::MovieSpec plain;
    plain.tracks = { cf::videoTrack(640, 320, 30000, 3, 1001) };
    const std::string video = dir.write("plain.mov", cf::movie(plain));
    const std::string sidecar = dir.path() + "/plain.vedat";
    ASSERT_TRUE(velmor::OrvaneParser::extractOrvaneMetadata(video, sidecar));
    const std::string bytes = cf::readFile(sidecar);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(4, 4), "moov");
    EXPECT_EQ(BoxParser::seekBox(sidecar, "moov", 0, 0).size, bytes.size());

    // no boxes at all: false and no file
    const std::string text = dir.write("notes.mp4", "plain text, not a video");
    EXPECT_FALSE(velmor::OrvaneParser::extractOrvaneMetadata(text, dir.path() + "/notes.vedat"));
    EXPECT_TRUE(cf::readFile(dir.path() + "/notes.vedat").empty());
    EXPECT_FALSE(velmor::OrvaneParser::extractOrvaneMetadata(dir.path() + "/missing.mp4", dir.path() + "/m.vedat"));
    // a target that cannot be written
    EXPECT_FALSE(velmor::OrvaneParser::extractOrvaneMetadata(video, dir.path() + "/no/such/folder/x.vedat"));
}
