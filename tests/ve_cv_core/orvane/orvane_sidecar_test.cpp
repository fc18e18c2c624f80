// The metadata side file: what it holds, and that it reads back like the video.
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/videoinfo.h"
#include "support/camerafile/camerafile.h"
#include "support/log_capture.h"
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

// A recording cut short (a battery that died) ends inside its last tag block:
// the side file holds the whole tags before the cut as a block that is whole
// (its count telling the tags it holds), the cut is told once, and the side
// file reads back with those tags and the video's facts, with nothing cut.
TEST(Sidecar, ABlockCutByTheEndOfTheVideoKeepsItsWholeTags)
{
    const cf::MovieSpec spec = cameraMovie(); // vvar is the last box of the file
    const std::string video = cf::movie(spec);
    ASSERT_EQ(video.compare(video.size() - spec.vvar.size(), spec.vvar.size(), spec.vvar), 0);
    const std::string pts = cf::u64ArrayTag("PTS", { 0, 33, 67, 133 });
    const std::string info = cf::textTag("INFO", "V_S_PTS=5 V_FPS=30");
    ASSERT_EQ(spec.vvar, cf::tagBlock({ pts, info }));
    struct Cut {
        const char* what;
        size_t keep; // bytes of the block the file keeps
        std::string block; // what the side file holds of it
    };
    const Cut cuts[] = {
        { "within the tag count", 2, "" },
        { "within the first tag's header", 4 + 30, cf::tagBlock({}) },
        { "within the first tag's data", 4 + 44 + 9, cf::tagBlock({}) },
        { "between two tags", 4 + pts.size(), cf::tagBlock({ pts }) },
        { "within the last value", spec.vvar.size() - 6, cf::tagBlock({ pts }) },
        { "a byte short", spec.vvar.size() - 1, cf::tagBlock({ pts }) },
    };
    cf::TempDir dir;
    const std::string moov = BoxParser::getBoxContent(BoxParser::seekBox(dir.write("whole.mp4", video), "moov", 0, 0));
    const velmor::VideoInfo whole = BoxParser::getVelmorVideoInfo(dir.path() + "/whole.mp4", true, true);
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        const std::string path = dir.write("clip.mp4", video.substr(0, video.size() - (spec.vvar.size() - cut.keep)));
        const std::string sidecar = dir.path() + "/clip.vedat";
        LoggerCapture log;
        ASSERT_TRUE(velmor::OrvaneParser::extractOrvaneMetadata(path, sidecar));
        const std::string told = "tag block vvar of " + path + " is cut short by the end of the file: "
            + std::to_string(cut.keep) + " of its " + std::to_string(spec.vvar.size()) + " bytes are there";
        EXPECT_EQ(countLogLines(log.take(), "box_parser", told), 1u) << told;
        EXPECT_EQ(
            cf::readFile(sidecar), cf::box("vfix", spec.vfix) + cf::box("vvar", cut.block) + cf::box("moov", moov));

        const velmor::Box back = BoxParser::parseBox(sidecar, "vvar");
        EXPECT_EQ(back.content, cut.block);
        EXPECT_EQ(
            back.tags.size(), BoxParser::parseTags(video.substr(video.size() - spec.vvar.size(), cut.keep)).size());
        const velmor::VideoInfo facts = BoxParser::getVelmorVideoInfo(sidecar, true, true);
        EXPECT_EQ(facts.fixBox.tags.size(), 2u);
        EXPECT_EQ(facts.frameCount, whole.frameCount);
        EXPECT_EQ(facts.keyFrameIdx, whole.keyFrameIdx);
        EXPECT_EQ(countLogLines(log.take(), "box_parser", "cut short"), 0u) << "the side file is whole";
    }
}
