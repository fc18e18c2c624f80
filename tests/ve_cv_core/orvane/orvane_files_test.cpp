// Whole camera files of every camera family, written by the fixture kit with
// IMU samples from a known motion: the parser must give back that motion.
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/orvane/corvath_parser.h"
#include "ve_cv_core/orvane/orvane_imu.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"

#include "lens_rig_text.h"
#include "media_io/metadata/boxparser.h"
#include "support/camerafile/camerafile.h"
#include "support/camerafile/orvane_clips.h"
#include "support/log_capture.h"
#include "support/peakmemory.h"
#include "ve_common/std_utils/regularfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>

#include <fcntl.h>
#include <unistd.h>

using namespace velmor;
namespace cf = vetest::camerafile;

namespace {

struct Family {
    int type;
    double gyroTol, accTol, timeTol;
};

// 8K block and IMU string: 2000 deg/s and 8 g over 16 bits; udta packages: 500 deg/s and 2 g (4 g for BRESK).
const Family kFamilies[] = {
    { 1, 1.1e-3, 2.5e-3, 1e-9 },
    { 4, 1.1e-3, 2.5e-3, 1e-6 },
    { 6, 1.1e-3, 2.5e-3, 1e-6 },
    { 7, 1.1e-3, 2.5e-3, 1e-6 },
    { 8, 1.1e-3, 2.5e-3, 1e-6 },
    { 5, 1.1e-3, 2.5e-3, 1e-6 },
    { 0, 3e-4, 7e-4, 1e-9 },
    { 2, 3e-4, 7e-4, 1e-9 },
    { 3, 3e-4, 1.3e-3, 1e-9 },
};

// Puts another file in the place of `path` as soon as the first check of
// `path` has passed: the file opened then is the one checked, and whatever
// opens the path again finds the other one.
class ReplacedAfterCheck {
public:
    ReplacedAfterCheck(std::string path, std::string replacement)
        : m_path(std::move(path))
        , m_replacement(std::move(replacement))
    {
        s_active = this;
        fileCheckHooksForTests.after.store(&ReplacedAfterCheck::after, std::memory_order_relaxed);
    }
    ~ReplacedAfterCheck()
    {
        fileCheckHooksForTests.after.store(nullptr, std::memory_order_relaxed);
        s_active = nullptr;
    }
    ReplacedAfterCheck(const ReplacedAfterCheck&) = delete;
    ReplacedAfterCheck& operator=(const ReplacedAfterCheck&) = delete;
    bool replaced() const { return m_replaced; }

private:
    static void after(const char* path)
    {
        ReplacedAfterCheck* r = s_active;
        if (!r || r->m_replaced || r->m_path != path) {
            return;
        }
        r->m_replaced = ::rename(r->m_replacement.c_str(), path) == 0;
    }

    static inline ReplacedAfterCheck* s_active = nullptr;
    std::string m_path;
    std::string m_replacement;
    bool m_replaced = false;
};

} // namespace

// A camera file is read as the one file that was opened: should another take
// its name right after the open (a synced folder replacing it), its model and
// rig still come from the file opened, for both kinds of camera boxes.
TEST(OrvaneFiles, TheFileOpenedIsTheFileRead)
{
    cf::TempDir dir;
    struct Case {
        const char* name;
        int opened;
        int other; // the camera of the file put in its place
        std::function<void(const std::string& path, int type)> readAndCheck;
    };
    const auto model = [](const std::string& path, int type) {
        OrvaneMetadata m;
        EXPECT_TRUE(OrvaneParser::parseFile(path, m, ""));
        EXPECT_EQ(m.type, type);
    };
    const auto rig = [](const std::string& path, int) {
        OrvaneMetadata m;
        EXPECT_TRUE(OrvaneParser::parseRigFromFile(path, m, true, ""));
        EXPECT_EQ(m.rig.num_cams, 2);
    };
    const auto videoRig = [](const std::string& path, int type) {
        OrvaneMetadata m;
        m.type = static_cast<OrvaneType>(type);
        (void)OrvaneParser::parseVideo(path, m, true, false);
        EXPECT_TRUE(m.hasRig);
        EXPECT_EQ(m.rig.num_cams, 2);
    };
    // The partner readers: the rig of the udta box, whatever else they find.
    const auto partnerRig = [](bool (*read)(const std::string&, OrvaneMetadata&, bool)) {
        return [read](const std::string& path, int) {
            OrvaneMetadata m;
            m.fps = 30;
            (void)read(path, m, true);
            EXPECT_TRUE(m.hasRig);
            EXPECT_EQ(m.rig.num_cams, 2);
        };
    };
    // The side file holds the boxes of the file opened, byte for byte those
    // a copy of it gives (the camera boxes it takes: those of the fixed block).
    const auto sidecarRig = [](const std::string& path, int) {
        const std::string copy = path + ".copy.mp4";
        ASSERT_TRUE(cf::writeFile(copy, cf::readFile(path)));
        ASSERT_TRUE(OrvaneParser::extractOrvaneMetadata(copy, copy + ".vedat"));
        const std::string sidecar = path + ".vedat";
        ASSERT_TRUE(OrvaneParser::extractOrvaneMetadata(path, sidecar));
        EXPECT_TRUE(cf::readFile(sidecar) == cf::readFile(copy + ".vedat")) << "the side file holds other bytes";
        OrvaneMetadata m;
        EXPECT_TRUE(OrvaneParser::parseRigFromFile(sidecar, m, true, ""));
        EXPECT_EQ(m.rig.num_cams, 2);
        for (const std::string& made : { copy, copy + ".vedat", sidecar }) {
            ::unlink(made.c_str());
        }
    };
    const Case cases[] = {
        { "parseFile, fixed block", ORVANE_TYPE_TARVO, ORVANE_TYPE_KESTRA, model },
        { "parseFile, user data", ORVANE_TYPE_BRESK, ORVANE_TYPE_ORVANE, model },
        { "parseRigFromFile, fixed block", ORVANE_TYPE_TARVO, ORVANE_TYPE_KESTRA, rig },
        { "parseRigFromFile, user data", ORVANE_TYPE_BRESK, ORVANE_TYPE_ORVANE, rig },
        { "parseVideo, fixed block", ORVANE_TYPE_TARVO, ORVANE_TYPE_KESTRA, videoRig },
        { "parseVideo, user data", ORVANE_TYPE_BRESK, ORVANE_TYPE_ORVANE, videoRig },
        { "parseVideoWoTaLen", ORVANE_TYPE_BRESK, ORVANE_TYPE_ORVANE, partnerRig(&OrvaneParser::parseVideoWoTaLen) },
        { "parseVideoHx7", ORVANE_TYPE_BRESK, ORVANE_TYPE_ORVANE, partnerRig(&OrvaneParser::parseVideoHx7) },
        { "extractOrvaneMetadata, fixed block", ORVANE_TYPE_TARVO, ORVANE_TYPE_KESTRA, sidecarRig },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cf::OrvaneClipSpec spec;
        spec.cameraType = c.opened;
        spec.rigText = orvanetest::lensRigText(2);
        const std::string path = dir.write("clip.mp4", cf::orvaneClip(spec).bytes);
        spec.cameraType = c.other;
        spec.rigText = orvanetest::lensRigText(3);
        const std::string other = dir.write("other.mp4", cf::orvaneClip(spec).bytes);
        {
            const ReplacedAfterCheck replaced(path, other);
            c.readAndCheck(path, c.opened);
            EXPECT_TRUE(replaced.replaced());
        }
        // The file now at the name reads as the other camera's.
        OrvaneMetadata now;
        EXPECT_TRUE(OrvaneParser::parseRigFromFile(path, now, true, ""));
        EXPECT_EQ(now.rig.num_cams, 3);
    }
}

TEST(OrvaneFiles, EveryFamilyGivesBackItsMotion)
{
    cf::TempDir dir;
    for (const Family& family : kFamilies) {
        SCOPED_TRACE("camera type " + std::to_string(family.type));
        cf::OrvaneClipSpec spec;
        spec.cameraType = family.type;
        spec.rigText = orvanetest::lensRigText(2);
        const cf::OrvaneClip clip = cf::orvaneClip(spec);
        const std::string path = dir.write("clip" + std::to_string(family.type) + ".mp4", clip.bytes);

        OrvaneMetadata m;
        const bool named = OrvaneParser::parseFile(path, m, "");
        if (family.type == ORVANE_TYPE_UNNAMED) {
            // No text names this model: the caller knows it from elsewhere.
            EXPECT_FALSE(named);
            EXPECT_EQ(m.type, ORVANE_TYPE_NONE);
            m.type = ORVANE_TYPE_UNNAMED;
        } else {
            ASSERT_TRUE(named);
            ASSERT_EQ(m.type, family.type);
            // The stereo model leaves the layout to the video's tags.
            EXPECT_EQ(m.layoutKind, family.type == ORVANE_TYPE_ZELKO ? EM_LAYOUT_NOT_SET : EM_LAYOUT_PANORAMA_360);
        }
        ASSERT_TRUE(OrvaneParser::parseVideo(path, m, true, true));
        if (family.type != ORVANE_TYPE_UNNAMED) {
            EXPECT_EQ(m.layoutKind, EM_LAYOUT_PANORAMA_360);
        }
        EXPECT_TRUE(m.hasRig);
        ASSERT_EQ(m.rig.num_cams, 2);
        EXPECT_NEAR(m.rig.cams[1].fx, 801, 1e-3);
        EXPECT_NEAR(m.fps, 30, 0.1);
        EXPECT_NEAR(m.videoStartTime, 100.2, 1e-9);

        ASSERT_TRUE(m.hasImu);
        ASSERT_EQ(m.imuTimes.size(), clip.imuTimes.size());
        ASSERT_EQ(m.gyro.size(), clip.gyro.size());
        ASSERT_EQ(m.accel.size(), clip.accel.size());
        double worstGyro = 0, worstAcc = 0, worstTime = 0;
        for (size_t i = 0; i < clip.imuTimes.size(); ++i) {
            worstTime = std::max(worstTime, std::abs(m.imuTimes[i] - clip.imuTimes[i]));
            for (int k = 0; k < 3; ++k) {
                worstGyro = std::max(worstGyro, std::abs(m.gyro[i][k] - clip.gyro[i][k]));
                worstAcc = std::max(worstAcc, std::abs(m.accel[i][k] - clip.accel[i][k]));
            }
        }
        EXPECT_LT(worstTime, family.timeTol);
        EXPECT_LT(worstGyro, family.gyroTol);
        EXPECT_LT(worstAcc, family.accTol);

        ASSERT_EQ(m.exposureTimes.size(), clip.exposureTimes.size());
        ASSERT_EQ(m.exposureDurations.size(), clip.exposureDurations.size());
        for (size_t i = 0; i < clip.exposureTimes.size(); ++i) {
            EXPECT_NEAR(m.exposureTimes[i], clip.exposureTimes[i], 1e-9);
            EXPECT_NEAR(m.exposureDurations[i], clip.exposureDurations[i], 1e-8);
        }

        // The timing constants of the type at the file's frame rate.
        OrvaneMetadata expected;
        expected.type = m.type;
        expected.fps = m.fps;
        expected.softwareVersion = m.softwareVersion;
        expected.layoutKind = m.layoutKind;
        expected.hdr = m.hdr;
        expected.videoInfo = m.videoInfo;
        OrvaneImu::findTdTsByType(expected);
        EXPECT_DOUBLE_EQ(m.timeOffset, expected.timeOffset);
        EXPECT_DOUBLE_EQ(m.readoutTime, expected.readoutTime);
    }
}

TEST(OrvaneFiles, FamilySpecificFacts)
{
    cf::TempDir dir;
    std::string path;
    // Writes the clip of a camera type and runs both entries on it.
    auto parsed = [&dir, &path](int type) {
        cf::OrvaneClipSpec spec;
        spec.rigText = orvanetest::lensRigText(2);
        spec.cameraType = type;
        path = dir.write("clip.mp4", cf::orvaneClip(spec).bytes);
        OrvaneMetadata m;
        EXPECT_TRUE(OrvaneParser::parseFile(path, m, ""));
        EXPECT_TRUE(OrvaneParser::parseVideo(path, m, true, true));
        return m;
    };

    const OrvaneMetadata tarvo = parsed(ORVANE_TYPE_TARVO);
    EXPECT_EQ(tarvo.serialNumber, "SYNTH0001");
    EXPECT_EQ(tarvo.softwareVersion, "1.2.7.0");
    EXPECT_EQ(tarvo.frameCount, 30);
    EXPECT_EQ(tarvo.frameTimes.size(), 30u);
    EXPECT_NEAR(tarvo.frameTimes.at(29), 100.2 + 29.0 / 30, 1e-3);
    EXPECT_EQ(tarvo.needLensShading, 0);

    EXPECT_EQ(parsed(ORVANE_TYPE_TARVO_MAX).needLensShading, 1); // no NEED_LSC tag on this model means yes

    const OrvaneMetadata zelko = parsed(ORVANE_TYPE_ZELKO);
    EXPECT_NEAR(zelko.videoEndTime, 101.2, 1e-6);
    EXPECT_EQ(zelko.imuOrientations.size(), zelko.imuTimes.size());
    EXPECT_DOUBLE_EQ(zelko.fps, 30.0); // snapped by the stereo model's timing

    EXPECT_NEAR(parsed(ORVANE_TYPE_KESTRA).videoEndTime, 101.2, 1e-9);

    // Without rig and IMU reading the rig counts as found and the result is false.
    OrvaneMetadata plain;
    plain.type = ORVANE_TYPE_TARVO;
    EXPECT_FALSE(OrvaneParser::parseVideo(path, plain, false, false));
    EXPECT_TRUE(plain.hasRig);
    EXPECT_FALSE(plain.hasImu);
    EXPECT_TRUE(plain.videoInfo.parsed);
}

// A user-data clip read without rig and IMU still carries its video facts.
TEST(OrvaneFiles, UserDataClipWithoutImuKeepsItsVideoFacts)
{
    cf::TempDir dir;
    cf::OrvaneClipSpec spec;
    spec.cameraType = ORVANE_TYPE_BRESK;
    const std::string path = dir.write("udta.mp4", cf::orvaneClip(spec).bytes);
    OrvaneMetadata m;
    m.type = ORVANE_TYPE_BRESK;
    EXPECT_FALSE(OrvaneParser::parseVideo(path, m, false, false));
    EXPECT_TRUE(m.hasRig);
    EXPECT_FALSE(m.hasImu);
    EXPECT_TRUE(m.videoInfo.parsed);
    EXPECT_EQ(m.videoInfo.frameCount, 30);
    EXPECT_TRUE(m.imuTimes.empty());
}

TEST(OrvaneFiles, PhotoTextsAndMissingFiles)
{
    cf::TempDir dir;
    const std::string photo = dir.write("photo.jpg", std::string(5000, 'x'));
    struct Case {
        std::string text;
        bool ok;
        std::string serial;
        int layout;
        bool stitched;
    };
    const Case cases[] = {
        { "x SN=AB12 LENS=1 Orvano", true, "AB12", 1, false },
        { "SN=AB12 LENS=1 Orvano", true, "", 1, false }, // a key at the very start does not count
        { "x STITCHED=1 Orvane Tarvo", true, "", 1, true }, // gate passed by the stitched flag
        { "MODE=2 x LENS=1 Orvano", true, "", 2, false },
        { "x LENS=1 no model", false, "", 1, false },
        { "x SN=A Orvano", false, "A", 0, false }, // neither LENS= nor STITCHED=1
        { "x SW_VER=123456789012345678901234567890123 LENS=1 Orvano", true, "", 1, false },
    };
    for (const Case& c : cases) {
        OrvaneMetadata m;
        EXPECT_EQ(OrvaneParser::parseFile(photo, m, c.text), c.ok) << c.text;
        EXPECT_EQ(m.serialNumber, c.serial) << c.text;
        EXPECT_EQ(m.layoutKind, c.layout) << c.text;
        EXPECT_EQ(m.stitched, c.stitched) << c.text;
    }
    OrvaneMetadata longVersion;
    ASSERT_TRUE(
        OrvaneParser::parseFile(photo, longVersion, "x SW_VER=123456789012345678901234567890123 LENS=1 Orvano"));
    EXPECT_EQ(longVersion.softwareVersion, "12345678901234567890123"); // the 30-character window

    OrvaneMetadata untouched;
    untouched.type = ORVANE_TYPE_TARVO;
    EXPECT_FALSE(OrvaneParser::parseFile(dir.path() + "/missing.mp4", untouched, ""));
    EXPECT_EQ(untouched.type, ORVANE_TYPE_TARVO);
    EXPECT_FALSE(OrvaneParser::parseVideo(dir.path() + "/missing.mp4", untouched, true, true));
}

TEST(OrvaneFiles, TruncatedFilesNeverBreakTheRecord)
{
    cf::TempDir dir;
    for (int type : { 0, 1, 4, 5 }) {
        cf::OrvaneClipSpec spec;
        spec.cameraType = type;
        spec.rigText = orvanetest::lensRigText(2);
        spec.imuSeconds = 0.3;
        const std::string bytes = cf::orvaneClip(spec).bytes;
        for (int step = 1; step < 24; ++step) {
            const size_t cut = bytes.size() * static_cast<size_t>(step) / 24;
            const std::string path = dir.write("cut.mp4", bytes.substr(0, cut));
            OrvaneMetadata m;
            (void)OrvaneParser::parseFile(path, m, "");
            m.type = static_cast<OrvaneType>(type);
            (void)OrvaneParser::parseVideo(path, m, true, true);
            EXPECT_EQ(m.imuTimes.size(), m.gyro.size()) << type << " cut " << cut;
            EXPECT_EQ(m.imuTimes.size(), m.accel.size()) << type << " cut " << cut;
            EXPECT_EQ(m.exposureTimes.size(), m.exposureDurations.size()) << type << " cut " << cut;
            EXPECT_EQ(m.hasRig, m.rig.num_cams > 0);
            EXPECT_EQ(m.rig.num_cams, static_cast<int>(m.rig.cams.size()));
        }
    }
}

namespace {

bool readSideFile(int type, const std::string& path, OrvaneMetadata& m);

} // namespace

// A recording whose camera stopped while it wrote the variable block (the
// last box: a battery that died), or a side file of that block cut short,
// keeps the motion samples of the tags before the cut, as the truth gives
// them; the log says the block was cut.
TEST(OrvaneFiles, RecordingCutInItsVariableBlockKeepsItsMotionSamples)
{
    cf::TempDir dir;
    for (int type : { 1, 4 }) {
        cf::OrvaneClipSpec spec;
        spec.cameraType = type;
        spec.rigText = orvanetest::lensRigText(2);
        const cf::OrvaneClip clip = cf::orvaneClip(spec);
        const std::string block = BoxParser::parseBox(dir.write("whole.mp4", clip.bytes), "vvar").content;
        ASSERT_FALSE(block.empty());
        // 100 bytes off the end: within the exposure tag, the block's last.
        const std::string video = dir.write("cut.mp4", clip.bytes.substr(0, clip.bytes.size() - 100));
        const std::string side = cf::box("vvar", block);
        const std::string sidePath
            = dir.write("cut" + std::to_string(type) + ".vvar", side.substr(0, side.size() - 100));
        for (const std::string& path : { video, sidePath }) {
            SCOPED_TRACE("camera type " + std::to_string(type) + ", " + path);
            LoggerCapture log;
            OrvaneMetadata m;
            if (path == video) {
                ASSERT_TRUE(OrvaneParser::parseFile(path, m, ""));
                ASSERT_TRUE(OrvaneParser::parseVideo(path, m, true, true));
                EXPECT_TRUE(m.hasRig);
                EXPECT_TRUE(m.hasImu);
            } else {
                ASSERT_TRUE(readSideFile(type, path, m));
            }
            ASSERT_EQ(m.imuTimes.size(), clip.imuTimes.size());
            ASSERT_EQ(m.gyro.size(), clip.gyro.size());
            for (size_t i : { size_t(0), clip.gyro.size() / 2, clip.gyro.size() - 1 }) {
                EXPECT_NEAR(m.imuTimes[i], clip.imuTimes[i], 1e-3) << i;
                EXPECT_NEAR(m.gyro[i][0], clip.gyro[i][0], 0.01) << i;
                EXPECT_NEAR(m.accel[i][2], clip.accel[i][2], 0.05) << i;
            }
            EXPECT_TRUE(log.saw("tag block vvar of " + path + " is cut short by the end of the file"));
        }
    }
}

TEST(OrvaneFiles, CorruptedBytesNeverBreakTheRecord)
{
    // Random bytes overwritten in the camera boxes of every family: whatever the
    // readers make of it, the record stays consistent and nothing is read outside.
    cf::TempDir dir;
    std::mt19937 random(7);
    for (int type : { 0, 1, 3, 4, 5, 7 }) {
        cf::OrvaneClipSpec spec;
        spec.cameraType = type;
        spec.imuSeconds = 0.2;
        spec.frames = 6;
        const std::string clean = cf::orvaneClip(spec).bytes;
        // The camera boxes follow the movie's header boxes; leave the first 400 bytes.
        std::uniform_int_distribution<size_t> where(400, clean.size() - 1);
        std::uniform_int_distribution<int> value(0, 255);
        for (int round = 0; round < 40; ++round) {
            std::string bytes = clean;
            for (int k = 0; k < 8; ++k) {
                bytes[where(random)] = static_cast<char>(value(random));
            }
            const std::string path = dir.write("corrupt.mp4", bytes);
            OrvaneMetadata m;
            (void)OrvaneParser::parseFile(path, m, "");
            m.type = static_cast<OrvaneType>(type);
            (void)OrvaneParser::parseVideo(path, m, true, true);
            ASSERT_EQ(m.imuTimes.size(), m.gyro.size()) << type << " round " << round;
            ASSERT_EQ(m.imuTimes.size(), m.accel.size()) << type << " round " << round;
            ASSERT_EQ(m.exposureTimes.size(), m.exposureDurations.size()) << type << " round " << round;
            ASSERT_LE(m.imuTimes.size(), 1000u) << type << " round " << round;
            ASSERT_EQ(m.rig.num_cams, static_cast<int>(m.rig.cams.size()));
        }
    }
}

namespace {

// The motion samples a family's reader takes from `path`: the 8K reader for
// type 1, the standard IMU string for the others.
bool readSideFile(int type, const std::string& path, OrvaneMetadata& m)
{
    m.type = static_cast<OrvaneType>(type);
    m.fps = 30;
    return type == ORVANE_TYPE_KESTRA ? OrvaneParser::parseGyroLumidor(path, m)
                                      : OrvaneParser::parseGyroStandardV1_12(path, m, false, false);
}

} // namespace

// A side file named after the variable block holds the block of a clip, as a
// whole box or bare: its samples are the clip's own.
TEST(OrvaneFiles, SideFilesOfTheVariableBlockGiveTheClipsSamples)
{
    cf::TempDir dir;
    for (int type : { 1, 4 }) {
        SCOPED_TRACE("camera type " + std::to_string(type));
        cf::OrvaneClipSpec spec;
        spec.cameraType = type;
        const cf::OrvaneClip clip = cf::orvaneClip(spec);
        const std::string video = dir.write("clip.mp4", clip.bytes);
        const std::string block = BoxParser::parseBox(video, "vvar").content;
        ASSERT_FALSE(block.empty());
        std::vector<std::pair<std::string, std::string>> forms { { "whole box", cf::box("vvar", block) } };
        if (type != ORVANE_TYPE_KESTRA) { // the 8K reader looks for the box
            ASSERT_EQ(block.find("vvar"), std::string::npos);
            forms.emplace_back("bare block", block);
        }
        for (const auto& form : forms) {
            SCOPED_TRACE(form.first);
            const std::string side = dir.write("clip" + std::to_string(type) + ".vvar", form.second);
            OrvaneMetadata m;
            ASSERT_TRUE(readSideFile(type, side, m));
            ASSERT_EQ(m.imuTimes.size(), clip.imuTimes.size());
            ASSERT_EQ(m.gyro.size(), clip.gyro.size());
            for (size_t i = 0; i < clip.imuTimes.size(); ++i) {
                ASSERT_NEAR(m.imuTimes[i], clip.imuTimes[i], 1e-6) << i;
                for (int k = 0; k < 3; ++k) {
                    ASSERT_NEAR(m.accel[i][k], clip.accel[i][k], 2.5e-3) << i;
                }
            }
        }
    }
}

// The 8K reader takes a side file's box from the file it opened and sized:
// should another take its name right after the open, the samples are still
// those of the file opened.
TEST(OrvaneFiles, TheSideFileOpenedIsTheSideFileRead)
{
    cf::TempDir dir;
    const auto sideFile = [&](double imuSeconds, const std::string& name, cf::OrvaneClip& clip) {
        cf::OrvaneClipSpec spec;
        spec.cameraType = ORVANE_TYPE_KESTRA;
        spec.imuSeconds = imuSeconds;
        clip = cf::orvaneClip(spec);
        const std::string video = dir.write("clip.mp4", clip.bytes);
        return dir.write(name, cf::box("vvar", BoxParser::parseBox(video, "vvar").content));
    };
    for (const char* name : { "clip.vvar", "clip.bin" }) {
        SCOPED_TRACE(name);
        cf::OrvaneClip opened, other;
        const std::string path = sideFile(1.4, name, opened);
        const std::string replacement = sideFile(0.7, std::string("other-") + name, other);
        ASSERT_NE(opened.imuTimes.size(), other.imuTimes.size());
        OrvaneMetadata m;
        {
            const ReplacedAfterCheck replaced(path, replacement);
            EXPECT_TRUE(readSideFile(ORVANE_TYPE_KESTRA, path, m));
            EXPECT_TRUE(replaced.replaced());
        }
        EXPECT_EQ(m.imuTimes.size(), opened.imuTimes.size());
        EXPECT_EQ(m.gyro.size(), opened.gyro.size());
        OrvaneMetadata now;
        EXPECT_TRUE(readSideFile(ORVANE_TYPE_KESTRA, path, now));
        EXPECT_EQ(now.imuTimes.size(), other.imuTimes.size());
    }
}

// Side files are read whole: one larger than any real side file (here a
// sparse one, a byte past the cap or 3 GB, whose one box begins as a real
// side file) is refused from its size, with a log line, before its bytes take
// any memory.
TEST(OrvaneFiles, SideFilesLargerThanAnyAreRefusedUnread)
{
    cf::TempDir dir;
    const off_t cap = static_cast<off_t>(BoxParser::kMaxSideFileBytes);
    for (int type : { 1, 4 }) {
        cf::OrvaneClipSpec spec;
        spec.cameraType = type;
        const std::string video = dir.write("clip.mp4", cf::orvaneClip(spec).bytes);
        const std::string block = BoxParser::parseBox(video, "vvar").content;
        // A name the box reader leaves alone: only the IMU reader reads it.
        for (const char* name : { "big.vvar", "big.bin" }) {
            for (const off_t size : { cap + 1, off_t(3) << 30 }) {
                SCOPED_TRACE(
                    std::string(name) + " of " + std::to_string(size) + " bytes, camera type " + std::to_string(type));
                // One box that runs to the end of the file.
                const std::string path = dir.write(name, cf::be32(static_cast<uint32_t>(size)) + "vvar" + block);
                ASSERT_EQ(::truncate(path.c_str(), size), 0);
                LoggerCapture log;
                OrvaneMetadata m;
                bool read = true;
                const auto start = std::chrono::steady_clock::now();
                const double growth = fixtures::peakGrowthMb([&] { read = readSideFile(type, path, m); });
                const auto took
                    = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                          .count();
                EXPECT_FALSE(read);
                EXPECT_TRUE(m.imuTimes.empty());
                EXPECT_LT(growth, 32.0) << "the file was read";
                // Nothing is read: an open and a size query.
                EXPECT_LT(took, 10000) << "ms";
                const auto records = log.take();
                EXPECT_GE(countLogLines(records, "", path), 1u);
                EXPECT_GE(countLogLines(records, "", "at most"), 1u);
                ::unlink(path.c_str());
            }
        }
    }
}

// The camera box a reader takes whole (the udta text of the first cameras,
// the variable block of the others), its header claiming 3 GB, past the end
// of a file of some kilobytes or in a sparse file that long: every reader of
// it refuses it quickly, with a log line naming the file and the box, before
// its bytes take any memory.
TEST(OrvaneFiles, CameraBoxesClaimingGigabytesAreRefusedUnread)
{
    cf::TempDir dir;
    const uint32_t claim = 3u << 30;
    struct Reader {
        const char* name;
        bool udtaFamily; // reads the udta box, else the variable block
        std::function<bool(const std::string& path, int type)> read;
    };
    const Reader readers[] = {
        { "parseFile", true,
            [](const std::string& path, int) {
                OrvaneMetadata m;
                return OrvaneParser::parseFile(path, m, "");
            } },
        { "parseVideo (udta)", true,
            [](const std::string& path, int type) {
                OrvaneMetadata m;
                m.type = static_cast<OrvaneType>(type);
                return OrvaneParser::parseVideo(path, m, true, true);
            } },
        { "parseVideo (vvar)", false,
            [](const std::string& path, int type) {
                OrvaneMetadata m;
                m.type = static_cast<OrvaneType>(type);
                return OrvaneParser::parseVideo(path, m, true, true);
            } },
        { "parseRigFromFile (udta)", true,
            [](const std::string& path, int) {
                OrvaneMetadata m;
                return OrvaneParser::parseRigFromFile(path, m, true, "");
            } },
        { "parseRigFromFile (vvar)", false,
            [](const std::string& path, int) {
                OrvaneMetadata m;
                return OrvaneParser::parseRigFromFile(path, m, true, "");
            } },
        { "parseVideoWoTaLen", true,
            [](const std::string& path, int) {
                OrvaneMetadata m;
                return OrvaneParser::parseVideoWoTaLen(path, m, true);
            } },
        { "parseVideoHx7", true,
            [](const std::string& path, int) {
                OrvaneMetadata m;
                return OrvaneParser::parseVideoHx7(path, m, true);
            } },
        { "extractOrvaneMetadata", false,
            [](const std::string& path, int) { return OrvaneParser::extractOrvaneMetadata(path, path + ".vedat"); } },
        { "OrvanoParser::parseVideo", false,
            [](const std::string& path, int) {
                OrvanoParser parser;
                return parser.parseVideo(path, false);
            } },
    };
    for (int type : { 0, 1, 4, 5 }) {
        const bool udta = type == 0;
        const char* boxType = udta ? "udta" : "vvar";
        // No rig in the fixed block: the rig readers look in the box too.
        cf::OrvaneClipSpec spec;
        spec.cameraType = type;
        const std::string clip = cf::orvaneClip(spec).bytes;
        for (const bool sparse : { false, true }) {
            std::string bytes = clip;
            const size_t at = cf::claimBoxSize(bytes, boxType, claim);
            ASSERT_NE(at, std::string::npos);
            ASSERT_LT(bytes.size(), size_t(1) << 20);
            const std::string path = dir.path() + "/claim.mp4";
            ASSERT_TRUE(sparse ? cf::writeSparseFile(path, bytes, at + claim) : cf::writeFile(path, bytes));
            for (const Reader& r : readers) {
                if (r.udtaFamily != udta) {
                    continue;
                }
                SCOPED_TRACE(std::string(r.name) + ", camera type " + std::to_string(type)
                    + (sparse ? ", sparse file" : ", past the end"));
                LoggerCapture log;
                bool read = true;
                const fixtures::WorkCost cost = fixtures::costOf([&] { read = r.read(path, type); });
                EXPECT_FALSE(read);
                EXPECT_LT(cost.peakGrowthMb, 32.0) << "the box was read";
                EXPECT_LT(cost.ms, 10000.0);
                const auto records = log.take();
                EXPECT_GE(countLogLines(records, "", std::string("box ") + boxType + " of " + path), 1u);
            }
            ::unlink(path.c_str());
            ::unlink((path + ".vedat").c_str());
        }
    }
}
