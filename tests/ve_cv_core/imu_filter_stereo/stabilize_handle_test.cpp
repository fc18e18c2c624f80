// Stereo stabilise and rectify handles on a stereo-model camera file of a
// known motion (written by the camera-file kit) and on the same clip as camera
// metadata: result codes over modes and states, the time-to-frame rule, equal
// maps from both open paths, stopping from another thread, hostile input.
#include "ve_cv_core/imu_filter_stereo/stabilize_handle.h"

#include "motion/motion_clip.h"
#include "stereorig/stereo_rig.h"
#include "support/camerafile/camerafile.h"
#include "support/log_capture.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/imu_filter_stereo/rectify_handle.h"
#include "ve_cv_core/orvane/corvath_parser.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <gtest/gtest.h>

#include <thread>

namespace cf = vetest::camerafile;
namespace mo = vetest::motion;
namespace sr = vetest::stereorig;
using velmor::StabilizeHandle;
using velmor::StabilizeMode;
using velmor::StereoMaps;

namespace {

// At 30 frames a second the 90 frames fill the 3 s of video. On a 90 kHz clock that makes 3000
// ticks a frame, the step the time stamp checks below count in.
mo::MotionSpec stereoMotion()
{
    mo::MotionSpec s;
    s.duration = 5;
    s.imuStart = 100;
    s.videoStart = 101;
    s.videoSeconds = 3; // 90 frames
    s.panRate = 0.2;
    s.shakeAmplitude = 0.4 * M_PI / 180;
    return s;
}

// The order of the members matters: initialisers run in declaration order, and path is written
// from clip, rig and dir. The directory lives as long as the fixture, so the file can be opened
// more than once in a test.
struct HandleStereoFile {
    mo::MotionClip clip { stereoMotion() };
    velmor::opencv::Rig rig = sr::makeRig(sr::tiltedSpec());
    cf::TempDir dir;
    std::string path = dir.write("stereo.mp4", sr::stereoClip(clip, rig));

    // The clip as camera metadata, from what the older reader finds in the file.
    velmor::OrvaneMetadata metadata() const
    {
        velmor::OrvanoParser parser;
        // EXPECT, not ASSERT: the fatal macros return without a value, so they don't compile in a
        // function that returns one.
        EXPECT_TRUE(parser.parseVideo(path, false));
        velmor::OrvaneMetadata m;
        sr::stereoMetadata(*parser.getMetaData(), rig, m);
        return m;
    }
};

int countLines(const std::vector<std::shared_ptr<LogMessage>>& lines, const std::string& text)
{
    int n = 0;
    for (const auto& l : lines) {
        // A line counts once however often it holds the text, so the result is the number of
        // matching messages, not of matches.
        n += l->text.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// 0 when every query of the rectify handle reports -1.
int queriesBeforeAnyRequest()
{
    // The start values are 0, so a query that leaves its output untouched fails the check just as
    // a wrong value does. The result doubles as the exit code of the child process in the death
    // test.
    int c = 0, r = 0, s = 0;
    float q[4] = { 0, 0, 0, 0 };
    velmor::RectifyHandle::getMapSize(c, r, true);
    velmor::RectifyHandle::getMapGridStep(s, false);
    velmor::RectifyHandle::getMapCropRatio(q, true);
    return c == -1 && r == -1 && s == -1 && q[0] == -1.f && q[3] == -1.f ? 0 : 1;
}

// Four maps of one value each. A size of 1 after a call shows that the map was left alone; a
// filled one has a value per grid node.
StereoMaps sentinel()
{
    return { std::vector<float> { 7.f }, std::vector<float> { 7.f }, std::vector<float> { 7.f },
        std::vector<float> { 7.f } };
}

} // namespace

TEST(StabilizeHandle, ResultCodesOverModesAndStates)
{
    HandleStereoFile f;
    StabilizeHandle h;
    StereoMaps maps = sentinel();
    // closed: 2 for every mode
    for (int mode : { 0, 4, 10, 11 }) {
        // Mode 11 gives 2 here but 5 once the handle is open, so the closed state is checked
        // before the mode.
        EXPECT_EQ(h.getMap(maps, StabilizeMode(mode), 0, -1), 2) << mode;
    }
    EXPECT_EQ(maps[0].size(), 1u);
    // Starts with an entry so that the failed call is seen to empty the list, not merely to leave
    // it empty.
    std::vector<long long> pts = { 5 };
    EXPECT_FALSE(h.getFramePts(pts));
    EXPECT_TRUE(pts.empty());
    float ratio[4];
    h.getMapCropRatio(ratio);
    EXPECT_FLOAT_EQ(ratio[0], -1.f);
    EXPECT_FALSE(h.processImu(0.05f));

    ASSERT_TRUE(h.open(f.path, 32, false, true, -1, -1, 20, false));
    // With a step of 32 the grid needs a node on both edges: 1920 / 32 + 1 = 61 columns. Rows
    // round up to cover a height that isn't a multiple of the step: 1080 / 32 = 33.75 gives 34
    // cells, 35 rows, and a last row at 34 * 32 = 1088, below the picture.
    EXPECT_EQ(h.getMeshWidth(), 61);
    EXPECT_EQ(h.getMeshHeight(), 35);
    EXPECT_FLOAT_EQ(h.getMeshY().back(), 1088.f);
    EXPECT_FALSE(h.open(f.path, 32, false, true, -1, -1, 20, false)); // already open
    ASSERT_TRUE(h.getFramePts(pts));
    ASSERT_EQ(pts.size(), 90u);
    EXPECT_EQ(pts[1], 3000);

    // opened, not processed: plain maps work, IMU maps give 3, unknown modes 5
    struct Case {
        // A pts of -1 means that index picks the frame; any other pts in these tables overrides
        // the index.
        int mode;
        int index;
        long long pts;
        int code;
    };
    // Index 500 is past the 90 frames, yet mode 1 succeeds: the plain maps don't depend on the
    // frame. Modes 11 and -1 give 5 rather than 3, so an unknown mode is reported before missing
    // IMU data.
    const std::vector<Case> opened = { { 0, 0, -1, 0 }, { 1, 500, -1, 0 }, { 2, 0, -1, 3 }, { 4, 0, -1, 3 },
        { 10, 0, -1, 3 }, { 11, 0, -1, 5 }, { -1, 0, -1, 5 } };
    for (const Case& c : opened) {
        maps = sentinel();
        EXPECT_EQ(h.getMap(maps, StabilizeMode(c.mode), c.index, c.pts), c.code) << c.mode;
        EXPECT_EQ(maps[0].size(), c.code == 0 ? 61u * 35u : 1u) << c.mode;
    }
    h.getMapCropRatio(ratio);
    EXPECT_FLOAT_EQ(ratio[0], 0.f); // mode 1 was last: no crop

    ASSERT_TRUE(h.processImu(0.05f));
    EXPECT_EQ(h.getProcessedFrames(), 90);
    // Valid frames are 0 to 89. With index 0 and a time stamp of 89 * 3000 + 1500 = 268500 the
    // last frame is still used; one tick later the result is 4, which shows that the time stamp
    // decides and not the valid index. Mode 11 with index -7 gives 5, so the mode is checked
    // before the frame range.
    const std::vector<Case> processed = { { 2, 0, -1, 0 }, { 3, 89, -1, 0 }, { 4, 45, -1, 0 }, { 5, 1, -1, 0 },
        { 6, 2, -1, 0 }, { 7, 3, -1, 0 }, { 8, 4, -1, 0 }, { 9, 5, -1, 0 }, { 10, 6, -1, 0 }, { 4, -1, -1, 4 },
        { 4, 90, -1, 4 }, { 10, 1000, -1, 4 }, { 4, 0, 89 * 3000 + 1500, 0 }, { 4, 0, 89 * 3000 + 1501, 4 },
        { 11, 0, -1, 5 }, { 11, -7, -1, 5 } };
    for (const Case& c : processed) {
        maps = sentinel();
        EXPECT_EQ(h.getMap(maps, StabilizeMode(c.mode), c.index, c.pts), c.code) << c.mode << " " << c.index;
        EXPECT_EQ(maps[0].size(), c.code == 0 ? 61u * 35u : 1u);
    }
    // cropping anti-shake modes cut the stabiliser's 5 % margin
    ASSERT_EQ(h.getMap(maps, velmor::AntiShakeAntiRs, 10, -1), 0);
    h.getMapCropRatio(ratio);
    for (float r : ratio) {
        EXPECT_NEAR(r, 0.05, 1e-6);
    }
    EXPECT_TRUE(h.close());
    EXPECT_FALSE(h.isInited());
    EXPECT_EQ(h.getMap(maps, velmor::UndistortRectify, 0, -1), 2);
    EXPECT_TRUE(h.close()); // closing twice only warns
}

TEST(StabilizeHandle, TimeStampToFrameTable)
{
    HandleStereoFile f;
    StabilizeHandle h;
    EXPECT_EQ(h.frameFromPts(12, 3000), 12); // no record yet: the index as given
    ASSERT_TRUE(h.open(f.path, 32, false, true, -1, -1, 20, false));
    struct Case {
        int index;
        long long pts;
        int frame;
    };
    // The nearest frame wins and a tie goes up: 1499 gives 0, 1500 gives 1. The end is the
    // exception, as no frame 90 exists to round to: half a frame past the last one, 1500 ticks,
    // still gives 89. Anything later gives 90, one past the end, however large the time stamp, and
    // getMap turns that into code 4.
    for (const Case& c : { Case { 7, -1, 7 }, Case { 0, 0, 0 }, Case { 0, 1499, 0 }, Case { 0, 1500, 1 },
             Case { 0, 3000, 1 }, Case { 0, 45 * 3000 + 10, 45 }, Case { 0, 45 * 3000 - 10, 45 },
             Case { 0, 45 * 3000 + 1500, 46 }, Case { 0, 89 * 3000, 89 }, Case { 0, 89 * 3000 + 1500, 89 },
             Case { 0, 89 * 3000 + 1501, 90 }, Case { 0, 1000000000000LL, 90 } }) {
        EXPECT_EQ(h.frameFromPts(c.index, c.pts), c.frame) << c.pts;
    }
}

TEST(StabilizeHandle, FileAndMetadataGiveTheSameMaps)
{
    HandleStereoFile f;
    StabilizeHandle fromFile, fromMetadata;
    ASSERT_TRUE(fromFile.open(f.path, 32, false, true, -1, -1, 20, false));
    // Both handles need the same arguments here, or the maps would differ by more than the source
    // of the data.
    ASSERT_TRUE(fromMetadata.openWithMetadata(f.metadata(), 32, false, true, -1, -1, 20, false));
    ASSERT_TRUE(fromFile.processImu(0.05f));
    ASSERT_TRUE(fromMetadata.processImu(0.05f));
    EXPECT_EQ(fromFile.getProcessedFrames(), fromMetadata.getProcessedFrames());
    double largest = 0;
    for (int mode = 0; mode <= 10; ++mode) {
        for (int frame : { 0, 44, 89 }) {
            StereoMaps a, b;
            ASSERT_EQ(fromFile.getMap(a, StabilizeMode(mode), frame, -1), 0);
            ASSERT_EQ(fromMetadata.getMap(b, StabilizeMode(mode), frame, -1), 0);
            for (int k = 0; k < 4; ++k) {
                // Fatal on purpose: the loop below indexes both maps by the size of the first.
                ASSERT_EQ(a[size_t(k)].size(), b[size_t(k)].size());
                for (size_t i = 0; i < a[size_t(k)].size(); ++i) {
                    // Only the largest difference is kept and tested once after the loops, so a
                    // mismatch gives one failure instead of one for each grid node.
                    largest = std::max(largest, double(std::abs(a[size_t(k)][i] - b[size_t(k)][i])));
                }
            }
        }
    }
    EXPECT_LT(largest, 1e-3);

    // the stabilised maps differ from the plain ones by the shake, a few pixels
    StereoMaps plain, stable;
    // Neither mode crops and the frame is the same, so no zoom enters the difference and what
    // remains comes from the stabilisation.
    ASSERT_EQ(fromFile.getMap(plain, velmor::UndistortRectifyNoCrop, 30, -1), 0);
    ASSERT_EQ(fromFile.getMap(stable, velmor::AntiShakeNoCrop, 30, -1), 0);
    double moved = 0;
    for (size_t i = 0; i < plain[0].size(); ++i) {
        moved = std::max(moved, double(std::abs(plain[1][i] - stable[1][i])));
    }
    // The lower bound fails if the stabiliser changes nothing, the upper one if its correction
    // runs away.
    EXPECT_GT(moved, 0.5);
    EXPECT_LT(moved, 60);
}

TEST(StabilizeHandle, StopFromAnotherThreadEndsProcessing)
{
    HandleStereoFile f;
    StabilizeHandle h;
    h.stopProcessImu(); // not open: only an error line
    ASSERT_TRUE(h.openWithMetadata(f.metadata(), 32, false, true, -1, -1, 20, false));
    // The request comes before the run and has to be remembered until then. This makes the outcome
    // independent of thread timing, which a stop sent during the run would not be.
    h.stopProcessImu();
    bool result = true;
    std::thread worker([&] { result = h.processImu(0.05f); });
    // The join must come before result is read, as the worker writes it without a lock. It starts
    // as true, so the false below can only come from processImu.
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(h.isImuProcessed());
    EXPECT_EQ(h.getProcessedFrames(), -1);
    StereoMaps maps;
    // A stopped run leaves the handle open but unprocessed: IMU modes give 3 while plain ones
    // still work.
    EXPECT_EQ(h.getMap(maps, velmor::AntiShake, 0, -1), 3);
    EXPECT_EQ(h.getMap(maps, velmor::UndistortRectifyNoCrop, 0, -1), 0);
    // the flag was cleared: the next run completes
    EXPECT_TRUE(h.processImu(0.05f));
    EXPECT_EQ(h.getMap(maps, velmor::AntiShake, 0, -1), 0);
}

TEST(StabilizeHandle, RefusesHostileAndUnsupportedInput)
{
    HandleStereoFile f;
    const velmor::OrvaneMetadata good = f.metadata();
    struct Case {
        const char* name;
        // Changes a fresh copy of good metadata in one respect, so a refusal can be put down to
        // that change alone.
        std::function<void(velmor::OrvaneMetadata&)> spoil;
        const char* logged;
    };
    const std::vector<Case> cases = {
        { "two cameras", [](velmor::OrvaneMetadata& m) { m.rig.cams.resize(2); },
            "fail to process: invalid rig data." },
        { "4K video",
            [](velmor::OrvaneMetadata& m) {
                // The expected message names a width of 1920, half of what is set here. The file
                // case further down sets the same size in the track header and expects the full
                // 3840.
                m.videoInfo.width = 3840;
                m.videoInfo.height = 2160;
            },
            "unsupported video size 1920 x 2160" },
        { "no frames",
            [](velmor::OrvaneMetadata& m) {
                // The count is held in two places, and both are cleared so that neither can stand
                // in for the other.
                m.videoInfo.frameCount = 0;
                m.frameCount = 0;
            },
            "failed to parse meta data: invalid video info." },
        { "no duration", [](velmor::OrvaneMetadata& m) { m.videoInfo.duration = 0; },
            "failed to parse meta data: invalid video info." },
    };
    for (const Case& c : cases) {
        velmor::OrvaneMetadata m = good;
        c.spoil(m);
        LoggerCapture capture;
        StabilizeHandle h;
        EXPECT_FALSE(h.openWithMetadata(m, 32, false, true, -1, -1, 20, false)) << c.name;
        EXPECT_FALSE(h.isInited());
        EXPECT_EQ(countLines(capture.take(), c.logged), 1) << c.name;
        StereoMaps maps;
        EXPECT_EQ(h.getMap(maps, velmor::UndistortRectify, 0, -1), 2);
    }

    // files: cut short, 3840 x 2160 frames, missing
    const std::string bytes = sr::stereoClip(f.clip, f.rig);
    struct FileCase {
        std::string name;
        std::string content;
        const char* logged;
    };
    std::string wide = bytes;
    const size_t tkhd = wide.find("tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    // width and height of the track header (16.16 fixed point) at its end
    const size_t sizeAt = tkhd + 4 + 4 + 20 + 8 + 8 + 36;
    // Eight bytes replace eight, so the box sizes and file offsets stay valid and only the picture
    // size changes.
    wide.replace(sizeAt, 8, cf::be32(3840u << 16) + cf::be32(2160u << 16));
    for (const FileCase& c : { FileCase { "cut", bytes.substr(0, bytes.size() / 3), "fail to parse metadata" },
             FileCase { "empty", "", "fail to parse metadata" },
             FileCase { "garbage", std::string(5000, '\xff'), "fail to parse metadata" } }) {
        LoggerCapture capture;
        StabilizeHandle h;
        EXPECT_FALSE(h.open(f.dir.write(c.name + ".mp4", c.content), 32, false, true, -1, -1, 20, false)) << c.name;
        EXPECT_EQ(countLines(capture.take(), c.logged), 1) << c.name;
        EXPECT_EQ(h.getMeshWidth(), 61); // the grid of the attempt stays
    }
    {
        LoggerCapture capture;
        StabilizeHandle h;
        const bool opened = h.open(f.dir.write("wide.mp4", wide), 32, false, true, -1, -1, 20, false);
        EXPECT_FALSE(opened);
        const auto lines = capture.take();
        EXPECT_EQ(countLines(lines, "unsupported video size 3840 x 2160"), 1);
    }
}

TEST(RectifyHandle, GridsFallbacksAndRefusals)
{
    HandleStereoFile f;
    // before the shared instance exists every query reports -1 (checked in a
    // fresh process: other tests of this one have used the instance)
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(std::exit(queriesBeforeAnyRequest()), ::testing::ExitedWithCode(0), "");
    int photoStep = 0, step = 0;
    // Other tests in the process may have set the photo step, so its present value is kept for
    // comparison instead of expecting a fixed one.
    velmor::RectifyHandle::getMapGridStep(photoStep, false);

    StereoMaps maps;
    EXPECT_EQ(velmor::RectifyHandle::getMap(maps, f.path, 32, true, velmor::UndistortRectify, false, "", ""), 0);
    int columns, rows;
    velmor::RectifyHandle::getMapSize(columns, rows, true);
    EXPECT_EQ(columns, 61);
    EXPECT_EQ(rows, 35);
    ASSERT_EQ(maps[3].size(), 61u * 35u);
    float ratio[4];
    velmor::RectifyHandle::getMapCropRatio(ratio, true);
    EXPECT_GT(ratio[0], 0.f); // mode 0 crops to the rectified corners

    // the same maps as the stabilise handle's mode 0
    StabilizeHandle h;
    ASSERT_TRUE(h.open(f.path, 32, false, true, -1, -1, 20, false));
    StereoMaps handleMaps;
    ASSERT_EQ(h.getMap(handleMaps, velmor::UndistortRectify, 0, -1), 0);
    for (int k = 0; k < 4; ++k) {
        // A stride of 97 over 2135 values takes 23 samples, from index 0 to the last, 22 * 97 =
        // 2134. As 97 isn't a multiple of the 61 columns, they fall in different columns.
        for (size_t i = 0; i < maps[0].size(); i += 97) {
            EXPECT_FLOAT_EQ(maps[size_t(k)][i], handleMaps[size_t(k)][i]);
        }
    }

    // a finer step rebuilds the grid of the kind
    velmor::RectifyHandle::doRectify(maps, f.rig, 16, true, false);
    velmor::RectifyHandle::getMapSize(columns, rows, true);
    // Half the step gives 1920 / 16 + 1 = 121 columns; 1080 / 16 = 67.5 rounds up to 68 cells, so
    // 69 rows.
    EXPECT_EQ(columns, 121);
    EXPECT_EQ(rows, 69);
    EXPECT_EQ(maps[0].size(), 121u * 69u);
    velmor::RectifyHandle::getMapGridStep(step, true);
    EXPECT_EQ(step, 16);
    velmor::RectifyHandle::getMapGridStep(step, false);
    EXPECT_EQ(step, photoStep); // a video request leaves the photo grid alone

    // refusals leave the maps as they were
    struct Case {
        const char* name;
        std::function<int(StereoMaps&)> call;
        const char* logged;
    };
    velmor::opencv::Rig three = f.rig;
    three.cams.resize(3);
    const std::vector<Case> cases = {
        { "mode 2",
            [&](StereoMaps& m) {
                return velmor::RectifyHandle::getMap(m, f.path, 32, true, velmor::AntiShake, false, "", "");
            },
            "unsupported rectification mode" },
        { "three cameras",
            [&](StereoMaps& m) {
                // No result code is used here, so the fixed 1 only fits the call into the table;
                // the untouched map and the log line show the refusal.
                velmor::RectifyHandle::doRectify(m, three, 32, true, true);
                return 1;
            },
            "fail to process: invalid rig data." },
        { "missing file, no fallbacks",
            [&](StereoMaps& m) {
                return velmor::RectifyHandle::getMap(
                    m, f.dir.path() + "/none.mp4", 32, true, velmor::UndistortRectify, false, "", "");
            },
            "failed to parse meta data" },
        { "photo without rig, bad rig text",
            [&](StereoMaps& m) {
                return velmor::RectifyHandle::getMap(
                    m, f.dir.write("p.jpg", "nothing"), 32, false, velmor::UndistortRectify, false, "", "zz");
            },
            "invalid rig data in string" },
    };
    for (const Case& c : cases) {
        StereoMaps m = sentinel();
        LoggerCapture capture;
        EXPECT_EQ(c.call(m), 1) << c.name;
        EXPECT_EQ(m[0].size(), 1u) << c.name;
        EXPECT_GE(countLines(capture.take(), c.logged), 1) << c.name;
    }

    // a photo whose parse fails still gets maps from the rig text
    StereoMaps photo;
    const velmor::opencv::Rig photoRig = sr::makeRig(sr::tiltedSpec(4000, 3000));
    EXPECT_EQ(velmor::RectifyHandle::getMap(photo, f.dir.write("q.jpg", "nothing"), 32, false,
                  velmor::UndistortRectifyNoCrop, false, f.dir.path() + "/missing.txt", sr::rigText(photoRig)),
        0);
    // The photo's own size sets the grid: 4000 / 32 + 1 = 126 columns, and 3000 / 32 = 93.75
    // rounds up to 94 cells, so 95 rows.
    EXPECT_EQ(photo[0].size(), 126u * 95u);
    velmor::RectifyHandle::getMapCropRatio(ratio, false);
    EXPECT_FLOAT_EQ(ratio[0], 0.f);
}
