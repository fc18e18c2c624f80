// Camera tags turned into video facts: resolution, interval, time stamps and
// dropped frames, GPS, stabilisation and focus records, the INFO text, and
// merging the tag maps of two records.
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/tag.h"
#include "media_io/metadata/videoinfo.h"
#include "support/camerafile/camerafile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace cf = vetest::camerafile;
using velmor::BoxParser;
using velmor::VideoInfo;

namespace {

// Builds a VideoInfo without a file: each list is encoded as a tag block and read back through
// BoxParser::parseTags, so the tests depend on the real tag parser as well as on parseVeTag. The
// lists fill fixBox, varBox and stbBox in that order. An omitted fps stays 0, which stands for a
// rate the box tree did not give.
VideoInfo withTags(const std::vector<std::string>& fix, const std::vector<std::string>& var,
    const std::vector<std::string>& stb = {}, double fps = 0)
{
    VideoInfo info;
    // The rate has to be in place before parseVeTag runs, because the dropped-frame check measures
    // the gaps between stamps against it.
    info.fps = fps;
    info.fixBox.tags = BoxParser::parseTags(cf::tagBlock(fix));
    info.varBox.tags = BoxParser::parseTags(cf::tagBlock(var));
    info.stbBox.tags = BoxParser::parseTags(cf::tagBlock(stb));
    return info;
}

// Converts nothing; it only marks at the call that the stamps are milliseconds, the unit
// parseVeTag assumes when there is no PTS_UNIT tag.
std::vector<uint64_t> millis(std::initializer_list<uint64_t> ms)
{
    return ms;
}

std::string infoTag(const std::string& text)
{
    return cf::textTag("INFO", text);
}

} // namespace

TEST(CameraTags, ResolutionFillsMissingFacts)
{
    // fps, width and height are unset here, so the tag has to supply them as well as its own
    // recordFps and resolution fields.
    VideoInfo info = withTags({ cf::textTag("VIDEO_RESOLUTION", "3840x1920@29.97", 20) }, {});
    info.parseVeTag(false, true, true);
    EXPECT_DOUBLE_EQ(info.recordFps, 29.97);
    EXPECT_DOUBLE_EQ(info.fps, 29.97);
    EXPECT_DOUBLE_EQ(info.realFps, 29.97);
    EXPECT_EQ(info.resolutionWidth, 3840);
    EXPECT_EQ(info.resolutionHeight, 1920);
    EXPECT_EQ(info.width, 3840);
    EXPECT_EQ(info.height, 1920);

    // facts from the box tree are kept; only the tag fields change
    VideoInfo known = withTags({ cf::textTag("VIDEO_RESOLUTION", "5760x2880@25") }, {}, {}, 30);
    // A size that differs clearly from the tag's 5760x2880 shows which source won: width must stay
    // 100 while resolutionWidth takes the tag's value.
    known.width = 100;
    known.height = 50;
    known.parseVeTag(false, false, false);
    EXPECT_DOUBLE_EQ(known.fps, 30);
    EXPECT_DOUBLE_EQ(known.recordFps, 25);
    EXPECT_EQ(known.width, 100);
    EXPECT_EQ(known.resolutionWidth, 5760);

    // a text without the rate or the height leaves those fields alone
    VideoInfo partial = withTags({ cf::textTag("VIDEO_RESOLUTION", "1920") }, {}, {}, 24);
    partial.parseVeTag(false, false, false);
    EXPECT_EQ(partial.resolutionWidth, 1920);
    EXPECT_EQ(partial.resolutionHeight, 0);
    EXPECT_DOUBLE_EQ(partial.recordFps, 0);
}

TEST(CameraTags, TimeStampsGiveDroppedFramesAndCaptureRate)
{
    // 30 fps, ms stamps 0 33 67 133 167: one frame missing at position 3
    VideoInfo info = withTags({}, { cf::u64ArrayTag("PTS", millis({ 0, 33, 67, 133, 167 })) }, {}, 30);
    // A frame lasts 33.3 ms, so the 66 ms step from 67 to 133 spans two frames. Stamps 0, 33 and
    // 67 hold positions 0 to 2, which makes the missing frame 3 and puts 133 at position 4.
    info.parseVeTag(false, true, false);
    EXPECT_EQ(info.droppedFrames, std::vector<int32_t> { 3 });
    ASSERT_EQ(info.ptsSeconds.size(), 5u);
    EXPECT_DOUBLE_EQ(info.ptsSeconds[2], 0.067);
    // The rate counts the completed sequence: five stamps plus one dropped frame is 6, over the
    // 0.167 s span plus one frame length for the last frame, about 29.95.
    EXPECT_NEAR(info.realFps, 6 / (1.0 / 30 + 0.167), 1e-9);
    // parsing the same record again lists the frame once, not twice
    info.fps = 30;
    // The rate is set back to 30 first so that both parses start from the same value, whatever the
    // first one stored. The list must be rebuilt, not appended to.
    info.parseVeTag(false, true, false);
    EXPECT_EQ(info.droppedFrames, std::vector<int32_t> { 3 });

    // consecutive missing frames get consecutive positions of the completed sequence
    VideoInfo gaps = withTags({}, { cf::u64ArrayTag("PTS", millis({ 0, 100, 133, 233 })) }, {}, 30);
    // Each 100 ms step spans three frames, so two are missing. The first gap gives 1 and 2, the
    // stamps 100 and 133 take 3 and 4, and the second gap gives 5 and 6. Positions therefore count
    // the frames already filled in, not the index in the stamp array.
    gaps.parseVeTag(false, true, false);
    EXPECT_EQ(gaps.droppedFrames, (std::vector<int32_t> { 1, 2, 5, 6 }));

    // a time-lapse interval sets the rate and disables the check
    VideoInfo lapse
        = withTags({ cf::s32Tag("INTERVAL", 500) }, { cf::u64ArrayTag("PTS", millis({ 0, 500, 2000 })) }, {}, 30);
    // 1000 / 500 ms gives 2 frames per second. The step from 500 to 2000 is a gap even at that
    // rate, so the empty list shows that the check is off and not merely using a longer frame.
    lapse.parseVeTag(false, true, false);
    EXPECT_DOUBLE_EQ(lapse.realFps, 2.0);
    EXPECT_TRUE(lapse.droppedFrames.empty());

    // nanosecond and microsecond units
    VideoInfo nanos = withTags({}, { cf::u64ArrayTag("PTS", { 0, 33366666 }), cf::u8Tag("PTS_UNIT", 2) }, {}, 29.97);
    nanos.parseVeTag(false, true, false);
    EXPECT_DOUBLE_EQ(nanos.ptsUnitsPerSecond, 1e9);
    EXPECT_DOUBLE_EQ(nanos.ptsSeconds[1], 0.033366666);
    // The unit tag selects the divisor: 1 means a million units per second and 2 means 1e9. Both
    // stamps are one frame at 29.97 fps.
    VideoInfo micros = withTags({}, { cf::u64ArrayTag("PTS", { 0, 33367 }), cf::u8Tag("PTS_UNIT", 1) }, {}, 29.97);
    micros.parseVeTag(false, true, false);
    EXPECT_DOUBLE_EQ(micros.ptsSeconds[1], 0.033367);

    // without readVariable the vvar tags are not looked at
    VideoInfo skipped = withTags({}, { cf::u64ArrayTag("PTS", millis({ 0, 33, 133 })) }, {}, 30);
    // The step from 33 to 133 would yield two dropped frames at 30 fps, so empty lists can only
    // mean that the stamps were not read.
    skipped.parseVeTag(false, false, false);
    EXPECT_TRUE(skipped.ptsSeconds.empty());
    EXPECT_TRUE(skipped.droppedFrames.empty());
}

TEST(CameraTagsHostile, TimeStampJumpsAndOddTagsEndCleanly)
{
    // a jump of the clock by days must not add billions of dropped frames
    VideoInfo jump = withTags({}, { cf::u64ArrayTag("PTS", millis({ 0, 33, 4000000000ull, 4000000033ull })) }, {}, 30);
    // The jump is about 4,000,000 s, or some 120 million frames at 30 fps. Such a gap is expected
    // to add nothing at all, not a shortened list.
    jump.parseVeTag(false, true, false);
    EXPECT_TRUE(jump.droppedFrames.empty());

    // many medium gaps: the total stays bounded
    std::vector<uint64_t> stamps;
    for (uint64_t i = 0; i < 50; ++i) {
        stamps.push_back(i * 200000); // 200 s apart each
    }
    // Each 200 s gap is 6000 frame lengths, so 49 gaps would add 293,951 entries in total. Only
    // the upper limit is checked, not which frames are kept.
    VideoInfo many = withTags({}, { cf::u64ArrayTag("PTS", stamps) }, {}, 30);
    many.parseVeTag(false, true, false);
    EXPECT_LE(many.droppedFrames.size(), 10000u);

    // stamps going backwards add nothing; an unknown rate skips the check
    VideoInfo back = withTags({}, { cf::u64ArrayTag("PTS", millis({ 100, 50, 0 })) }, {}, 30);
    // The stamps are unsigned, so subtracting 100 from 50 without a check would wrap to a huge gap
    // instead of a negative one.
    back.parseVeTag(false, true, false);
    EXPECT_TRUE(back.droppedFrames.empty());
    // With fps 0 and no resolution tag there is no frame length to compare the 167 ms step with.
    VideoInfo noRate = withTags({}, { cf::u64ArrayTag("PTS", millis({ 0, 33, 200 })) }, {}, 0);
    noRate.parseVeTag(false, true, false);
    EXPECT_TRUE(noRate.droppedFrames.empty());

    // tags shorter than the value read from them are not read past their data
    VideoInfo shortTags = withTags({ cf::tag("INTERVAL", "U8", 2, "\x10\x00") },
        { cf::tag("GPS", "U8", 3, "\xFF\xFF\xFF"), cf::tag("PTS", "U8", 7, "1234567"),
            cf::tag("FOCUS0", "U8", 63, std::string(63, 'f')) },
        { cf::tag("STABILIZE_RECORD", "U8", 55, std::string(55, 's')) }, 30);
    // PTS, FOCUS0 and STABILIZE_RECORD are each one byte short of a full value: 7 of 8, 63 of 64
    // and 55 of 56. INTERVAL has too few bytes for its 32-bit number and GPS too few for a record.
    // Each must leave its field at the default, and realFps falls back to the given 30.
    shortTags.parseVeTag(false, true, true);
    EXPECT_DOUBLE_EQ(shortTags.realFps, 30);
    EXPECT_TRUE(shortTags.gpsRecords.empty());
    EXPECT_TRUE(shortTags.ptsSeconds.empty());
    EXPECT_TRUE(shortTags.focus0.empty());
    EXPECT_EQ(shortTags.stabilizeRecord, velmor::StabilizeRecord {});
}

TEST(CameraTags, GpsRecordsInBothForms)
{
    const std::vector<cf::GpsRecord> three
        = { { 1000, 10.5, 20.25, 0 }, { 2000, 10.6, 20.35, 0 }, { 3000, 10.7, 20.45, 0 } };
    // Three old records and two marked ones both fill a 60-byte tag, so the length alone cannot
    // tell the forms apart.
    VideoInfo old = withTags({}, { cf::tag("GPS", "U8", 60, cf::gpsTagDataOld(three)), cf::u8Tag("DASHBOARD", 1) });
    old.parseVeTag(false, true, false);
    ASSERT_EQ(old.gpsRecords.size(), 3u);
    EXPECT_EQ(old.gpsRecords[1].timeMs, 2000u);
    EXPECT_DOUBLE_EQ(old.gpsRecords[2].longitude, 20.45);
    EXPECT_DOUBLE_EQ(old.gpsRecords[2].altitude, 0);
    EXPECT_TRUE(old.hasDashboard);
    EXPECT_TRUE(old.gpsInfos.empty()); // no start time in INFO

    const std::vector<cf::GpsRecord> two = { { 1000, 1, 2, 300 }, { 2000, 1.001, 2, 301 } };
    VideoInfo marked = withTags({},
        { cf::tag("GPS", "U8", 60, cf::gpsTagData(two)), infoTag("V_S_PTS=1500000 V_FPS=30"),
            cf::u8Tag("PTS_UNIT", 1) });
    marked.parseVeTag(false, true, false);
    ASSERT_EQ(marked.gpsRecords.size(), 2u);
    EXPECT_DOUBLE_EQ(marked.gpsRecords[1].altitude, 301);
    EXPECT_FALSE(marked.hasDashboard);
    // PTS_UNIT counts only with a PTS tag: the start is 1,500,000 ms here
    ASSERT_EQ(marked.gpsInfos.size(), 2u);
    // The first fix at 1000 ms lies before the video start, so its time is negative: -1499 s. Read
    // as microseconds, the start would have been 1500 ms and the result -0.5.
    EXPECT_DOUBLE_EQ(marked.gpsInfos[0].time, float((1000.0 - 1500000.0) / 1000.0));

    // The same fixes with a start of 1500 ms: (1000 - 1500) / 1000 = -0.5 s.
    VideoInfo aligned = withTags({}, { cf::tag("GPS", "U8", 60, cf::gpsTagData(two)), infoTag("V_S_PTS=1500") });
    aligned.parseVeTag(false, true, false);
    ASSERT_EQ(aligned.gpsInfos.size(), 2u);
    EXPECT_DOUBLE_EQ(aligned.gpsInfos[0].time, -0.5);
}

TEST(CameraTags, InfoTextVariables)
{
    const std::string text = "V_S_PTS=123456789012 V_E_PTS=5 V_F_NUM=900 V_FPS=29.97 V_MUX_FPS=30 V_SENSOR=IMX577 "
                             "V_IMU_F=300 V_G_RANGE=2000 V_A_RANGE=70000 V_COORDS=xyZ V_TD=-0.012 V_TS=0.031 "
                             "V_VERSION=3 V_CROP_SCALE=1,2,3,4,0.5,0.25,7,8 TAIL=1";
    // The values are chosen to strain their fields: startPts needs more than 32 bits, while
    // V_IMU_F and V_A_RANGE are too large for theirs and wrap.
    VideoInfo info = withTags({}, { infoTag(text) });
    info.parseVeTag(false, true, false);
    const velmor::INFO_VAR_STRUCT& v = info.infoVars;
    EXPECT_EQ(v.startPts, 123456789012ull);
    EXPECT_EQ(v.endPts, 5u);
    EXPECT_EQ(v.frameNum, 900);
    EXPECT_DOUBLE_EQ(v.infoFps, 29.97);
    EXPECT_DOUBLE_EQ(v.muxFps, 30);
    EXPECT_EQ(v.sensor, "IMX577");
    EXPECT_EQ(v.imuF, 44); // 300 keeps its low 8 bits
    EXPECT_EQ(v.gyroRange, 2000);
    // Only the low 16 bits are kept, which leaves 4464.
    EXPECT_EQ(v.accRange, 70000 - 65536);
    EXPECT_EQ(v.coords, "xyZ");
    EXPECT_DOUBLE_EQ(v.td, -0.012);
    EXPECT_DOUBLE_EQ(v.ts, 0.031);
    EXPECT_EQ(v.version, 3);
    // The text order is four integers, two scales, then two more integers, so value4 is the
    // seventh entry and not the fifth.
    EXPECT_EQ(v.cropScale.value0, 1);
    EXPECT_EQ(v.cropScale.value3, 4);
    EXPECT_FLOAT_EQ(v.cropScale.scale0, 0.5f);
    EXPECT_FLOAT_EQ(v.cropScale.scale1, 0.25f);
    EXPECT_EQ(v.cropScale.value4, 7);
    EXPECT_EQ(v.cropScale.value5, 8);

    // missing keys store 0; the last value runs to the end of the text
    VideoInfo sparse = withTags({}, { infoTag("V_F_NUM=12 V_SENSOR=") }, {});
    // A non-zero value set beforehand proves that the parse writes the 0 for the missing V_TD and
    // does not just leave a default.
    sparse.infoVars.td = 5;
    sparse.parseVeTag(false, true, false);
    EXPECT_EQ(sparse.infoVars.frameNum, 12);
    EXPECT_EQ(sparse.infoVars.sensor, "");
    EXPECT_EQ(sparse.infoVars.td, 0);
    EXPECT_EQ(sparse.infoVars.startPts, 0u);
}

TEST(CameraTags, CropScaleEntries)
{
    struct Case {
        std::string text;
        std::vector<double> expected; // the eight values in order
    };
    // A short list leaves the remaining values at 0, text that is no number counts as 0, and a
    // fraction in an integer slot is cut, so 1.5 becomes 1. Integers too large for their field
    // wrap: 300 in the last slot gives 44.
    const std::vector<Case> cases = {
        { "V_CROP_SCALE=1,2,3,4,0.5,0.25,7,8 X=1", { 1, 2, 3, 4, 0.5, 0.25, 7, 8 } },
        { "V_CROP_SCALE=1,2 V_TD=3", { 1, 2, 0, 0, 0, 0, 0, 0 } },
        { "V_CROP_SCALE=, 5,,6", { 5, 6, 0, 0, 0, 0, 0, 0 } }, // separators in front are skipped
        { "V_CROP_SCALE=x,y,1.5", { 0, 0, 1, 0, 0, 0, 0, 0 } },
        { "V_CROP_SCALE=70000,1,1,1,1,1,1,300", { 70000 - 65536, 1, 1, 1, 1, 1, 1, 44 } },
        { "V_CROP_SCALE=", { 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "no entry", { 0, 0, 0, 0, 0, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        velmor::CROP_SCALE_STRUCT crop;
        // Set so that the rows without an entry show the function clears old contents.
        crop.value0 = 99;
        VideoInfo::parseCropSacaleFromInfoTag(c.text.data(), c.text.size(), crop);
        // The integers need the casts because braces reject narrowing to double. The comparison is
        // exact, so new rows should use scales such as 0.5 that have an exact binary form; 0.1
        // could differ between float and double.
        const std::vector<double> got = { double(crop.value0), double(crop.value1), double(crop.value2),
            double(crop.value3), crop.scale0, crop.scale1, double(crop.value4), double(crop.value5) };
        EXPECT_EQ(got, c.expected) << c.text;
    }
    velmor::CROP_SCALE_STRUCT crop;
    crop.value0 = 9;
    // The pointer leads to a valid entry, but length 0 means no text, so the old 9 must become 0.
    VideoInfo::parseCropSacaleFromInfoTag("V_CROP_SCALE=1", 0, crop);
    EXPECT_EQ(crop.value0, 0);

    // the length bounds the text that is searched
    uint16_t value = 7;
    const char text[] = "V_G_RANGE=2000";
    // Five characters cover only "V_G_R". The whole key and its value follow in memory, yet they
    // must not be found, and value drops from 7 to 0.
    velmor::parseVariableFromInfoTag(text, 5, value, "V_G_RANGE=", " ");
    EXPECT_EQ(value, 0);
    // sizeof counts the terminating zero, so one is subtracted to pass the 14 characters of text.
    velmor::parseVariableFromInfoTag(text, sizeof(text) - 1, value, "V_G_RANGE=", " ");
    EXPECT_EQ(value, 2000);
}

TEST(CameraTags, StabilisationAndFocusRecords)
{
    // Byte i holds i + 1, so a shifted or cut copy shows up at the indexes checked below.
    std::string record(56, '\0');
    for (int i = 0; i < 56; ++i) {
        record[i] = char(i + 1);
    }
    std::string focus;
    for (int r = 0; r < 2; ++r) {
        focus += std::string(64, char('a' + r));
    }
    // Both stabilisation and focus data have odd lengths on purpose: the record carries four extra
    // bytes that are dropped, and FOCUS1 holds one full 64-byte record plus 10 bytes that do not
    // make a second.
    VideoInfo info
        = withTags({}, { cf::tag("FOCUS0", "U8", 128, focus), cf::tag("FOCUS1", "U8", 64 + 10, focus.substr(0, 74)) },
            { cf::tag("STABILIZE_RECORD", "U8", 60, record + "tail"),
                cf::tag("STABILIZE_TOTAL_CROP_RATIO", "FLOAT", 4, record.substr(0, 16)) });
    info.parseVeTag(false, false, true);
    EXPECT_EQ(info.stabilizeRecord[0], 1);
    EXPECT_EQ(info.stabilizeRecord[55], 56);
    EXPECT_EQ(info.stabilizeTotalCropRatio[15], 16);
    EXPECT_TRUE(info.focus0.empty()); // readVariable off
    // A second parse of the same object with readVariable on fills the focus lists that the first
    // one left empty.
    info.parseVeTag(false, true, true);
    ASSERT_EQ(info.focus0.size(), 2u);
    EXPECT_EQ(info.focus0[1][63], 'b');
    EXPECT_EQ(info.focus1.size(), 1u);
}

TEST(CameraTags, SyncMergesMissingTagsOnly)
{
    VideoInfo mine = withTags({ cf::u8Tag("B", 1) }, {}, {});
    VideoInfo other = withTags({ cf::u8Tag("A", 2), cf::u8Tag("B", 3) }, { cf::u8Tag("V", 4) }, {});
    // Taken before the merge, since both sides have a B and the existing entry must win over the
    // other's.
    const auto myB = mine.fixBox.tags.at("B");
    mine.syncVeTags(other);
    ASSERT_EQ(mine.fixBox.tags.size(), 2u);
    EXPECT_EQ(mine.fixBox.tags.at("B"), myB);
    EXPECT_EQ(mine.fixBox.tags.at("A"), other.fixBox.tags.at("A")); // shared, not copied
    // The other side does have a V tag, but tags are merged only into a map that already holds
    // some.
    EXPECT_TRUE(mine.varBox.tags.empty()); // empty here stays empty

    VideoInfo empty;
    empty.syncVeTags(other);
    EXPECT_TRUE(empty.fixBox.tags.empty());
}

TEST(CameraTags, WholeCameraFileEndToEnd)
{
    cf::MovieSpec spec;
    // A size of 0x0 leaves the resolution tag as the only source for the width. Five samples of
    // 1000 units at 30000 per second make 30 fps.
    spec.tracks = { cf::videoTrack(0, 0, 30000, 5, 1000) };
    spec.tracks[0].trackDuration = 0;
    spec.vfix = cf::tagBlock({ cf::textTag("VIDEO_RESOLUTION", "2880x1440@30"), cf::u8Tag("IMAGE_STYLE", 2) });
    // The stamps start at 1000, so positions count from the first stamp and not from zero: 1133 is
    // position 4 and 3 is missing.
    spec.vvar = cf::tagBlock({ cf::u64ArrayTag("PTS", millis({ 1000, 1033, 1067, 1133 })), infoTag("V_S_PTS=1000") });
    spec.vstb = cf::tagBlock({ cf::tag("STABILIZE_RECORD", "U8", 56, std::string(56, '\x05')) });
    spec.cameraBoxesFirst = true;
    cf::TempDir dir;
    const std::string path = dir.write("cam.mp4", cf::movie(spec));
    const VideoInfo info = BoxParser::getVelmorVideoInfo(path, true, true);
    EXPECT_EQ(info.frameCount, 5);
    EXPECT_EQ(info.width, 2880); // tkhd said 0
    EXPECT_EQ(info.fixBox.tags.at("IMAGE_STYLE")->data()[0], 2);
    EXPECT_EQ(info.droppedFrames, std::vector<int32_t> { 3 });
    EXPECT_EQ(info.infoVars.startPts, 1000u);
    EXPECT_EQ(info.stabilizeRecord[10], 5);

    // With both switches off the fixed tags are still read, while dropped frames and the
    // stabilisation record stay at their defaults.
    const VideoInfo fixOnly = BoxParser::getVelmorVideoInfo(path, false, false);
    EXPECT_TRUE(fixOnly.droppedFrames.empty());
    EXPECT_EQ(fixOnly.stabilizeRecord[10], 0);
    EXPECT_EQ(fixOnly.resolutionWidth, 2880);
}
