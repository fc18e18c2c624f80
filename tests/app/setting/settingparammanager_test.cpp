// Which groups of rows apply to which item: the rules of every settings page
// as one matrix of item kinds, media types and flags.

#include "app/setting/settingparammanager.h"

#include "app/project/data/renderconfig.h"
#include "app/vepublicfunc.h"
#include "media_io/ffmpeg/outputstream.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using SI = SourceInfo;

// One item as the rules see it.
struct Item {
    const char* name;
    SI::OrvaneMedia kind;
    SI::MediaType type;
    velmor::OrvaneType camera;
    int layout;
    QStringList files;
    bool stitched = false;
    bool gyro = false;
    bool timelapse = false;
    std::string captureMode;
    int colorProfile = 0;
    bool videoStream = false;
    bool ambisonic = false;
    int projMode = RenderConfig::PROJECTION_PLANAR;
};

RenderConfig makeConfig(const Item& item)
{
    RenderConfig config;
    SourceInfo& info = config.source_info;
    info.media_kind = item.kind;
    info.media_type = item.type;
    info.setFilenames(item.files);
    info.metadata->type = item.camera;
    info.metadata->layoutKind = item.layout;
    info.metadata->stitched = item.stitched;
    info.metadata->hasImu = item.gyro;
    info.metadata->captureMode = item.captureMode;
    info.is_timelapse = item.timelapse;
    info.color_profile = item.colorProfile;
    if (item.videoStream) {
        info.video_stream = std::make_shared<velmor::ffmpeg::OutputStream>();
    }
    info.has_ambisonic = item.ambisonic;
    config.proj_mode = item.projMode;
    return config;
}

// Groups that apply, one digit per group: stabilisation 0-1, media processing
// 0-5, stitching 0-2, dashboard, colour 0-1, audio, logo.
std::string groupsOf(const RenderConfig& c)
{
    std::string out;
    auto add = [&out](bool on) { out += on ? '1' : '0'; };
    for (int g = 0; g < 2; ++g)
        add(SettingParamManager::isStabGroupValidate(c, g));
    out += ' ';
    for (int g = 0; g < 6; ++g)
        add(SettingParamManager::isMediaProcGroupValidate(c, g));
    out += ' ';
    for (int g = 0; g < 3; ++g)
        add(SettingParamManager::isStitGroupValidate(c, g));
    out += ' ';
    add(SettingParamManager::isDashboardGroupValidate(c, 0));
    out += ' ';
    for (int g = 0; g < 2; ++g)
        add(SettingParamManager::isColorGroupValidate(c, g));
    out += ' ';
    add(SettingParamManager::isAudioGroupValidate(c, 0));
    out += ' ';
    add(SettingParamManager::isLogoGroupValidate(c, 0));
    return out;
}

const int kEqui = RenderConfig::PROJECTION_EQUIRECTANGULAR;
const QStringList kMp4 { "/m/VID_0001.mp4" };
const QStringList kJpg { "/m/IMG_0001.jpg" };
const QStringList kDng { "/m/IMG_0001.dng" };

// clang-format off
const struct Row {
    Item item;
    const char* groups;
    bool denoise = false; // media-processing group 5 in an edition that offers AI denoise
} kMatrix[] = {
    // A dual-lens video with IMU, log profile, four microphones.
    { { "tarvo video", SI::ORVANE_MEDIA_TARVO_360, SI::MEDIA_TYPE_VIDEO, velmor::ORVANE_TYPE_TARVO, 1, kMp4,
        false, true, false, "normal", 1, true, true },
      "11 100100 111 1 11 1 1" },
    // Already stitched: no stitching groups, no stabilisation.
    { { "stitched tarvo video", SI::ORVANE_MEDIA_TARVO_360, SI::MEDIA_TYPE_VIDEO, velmor::ORVANE_TYPE_TARVO, 1, kMp4,
        true, true, false, "normal", 0, true, false },
      "00 100100 000 1 01 0 1" },
    // Without gyroscope data the stabilisation mode does not apply.
    { { "kestra video no gyro", SI::ORVANE_MEDIA_KESTRA_360, SI::MEDIA_TYPE_VIDEO, velmor::ORVANE_TYPE_KESTRA, 1, kMp4,
        false, false, false, "normal", 2, true, false },
      "01 100100 011 1 11 0 1" },
    // Interval capture mode padded with NULs: no visual enhancement.
    { { "interval capture", SI::ORVANE_MEDIA_TARVO_MAX_360, SI::MEDIA_TYPE_VIDEO, velmor::ORVANE_TYPE_TARVO_MAX, 1, kMp4,
        false, true, false, std::string("interval\0\0\0", 11), 0, true, false },
      "10 100100 111 1 01 0 1" },
    // The equirectangular view hides the dashboard.
    { { "equirectangular view", SI::ORVANE_MEDIA_TARVO_360, SI::MEDIA_TYPE_VIDEO, velmor::ORVANE_TYPE_TARVO, 1, kMp4,
        false, true, false, "", 3, true, false, kEqui },
      "11 100100 111 0 11 0 1" },
    // A still of the dual-lens camera.
    { { "tarvo photo", SI::ORVANE_MEDIA_TARVO_360, SI::MEDIA_TYPE_IMAGE, velmor::ORVANE_TYPE_TARVO, 1, kJpg },
      "00 100000 111 0 00 0 1" },
    // A single-lens photo that is not stitched: stitching enhancement through its image branch.
    { { "single-lens photo", SI::ORVANE_MEDIA_TARVO_SINGLE, SI::MEDIA_TYPE_IMAGE, velmor::ORVANE_TYPE_TARVO, 3, kJpg },
      "00 100000 011 0 00 0 0" },
    // A single-lens video: no enhancement group, no logo.
    { { "single-lens video", SI::ORVANE_MEDIA_TARVO_SINGLE, SI::MEDIA_TYPE_VIDEO, velmor::ORVANE_TYPE_TARVO, 3, kMp4,
        false, true, false, "", 0, true },
      "10 100100 010 1 01 0 0" },
    // The stereo camera's side-by-side video and its time-lapse.
    { { "stereo video", SI::ORVANE_MEDIA_ZELKO_STEREO, SI::MEDIA_TYPE_VIDEO, velmor::ORVANE_TYPE_ZELKO, 2, kMp4,
        false, false, false, "", 1, true },
      "10 000010 000 1 10 0 0" },
    { { "stereo time-lapse", SI::ORVANE_MEDIA_ZELKO_STEREO, SI::MEDIA_TYPE_VIDEO, velmor::ORVANE_TYPE_ZELKO, 2, kMp4,
        false, false, true, "timelapse_video", 1, true },
      "00 000010 000 1 10 0 0" },
    // The second brand's VR180 video and a VR180 photo of the family.
    { { "quindle vr180 video", SI::ORVANE_MEDIA_QUINDLE_VR180, SI::MEDIA_TYPE_VIDEO, velmor::ORVANE_TYPE_QUINDLE, 2, kMp4,
        false, false, false, "", 0, true },
      "10 110110 111 1 01 0 0" },
    { { "vr180 photo", SI::ORVANE_MEDIA_TARVO_MAX_VR180, SI::MEDIA_TYPE_IMAGE, velmor::ORVANE_TYPE_TARVO_MAX, 2, kJpg },
      "00 110010 111 0 00 0 0" },
    // The OEM camera's panorama: no visual enhancement.
    { { "oem camera video", SI::ORVANE_MEDIA_DREMI_360, SI::MEDIA_TYPE_VIDEO, velmor::ORVANE_TYPE_DREMI, 1, kMp4,
        false, true, false, "", 0, true },
      "10 100100 101 1 01 0 1" },
    // An interval sequence of DNGs plays as video but takes no colour group.
    { { "dng interval", SI::ORVANE_MEDIA_TARVO_360, SI::MEDIA_TYPE_RAW_INTERVAL, velmor::ORVANE_TYPE_TARVO, 1,
        { "/m/Interval_1.dng", "/m/Interval_2.dng" }, false, true, false, "interval", 1, true },
      "10 100100 111 1 00 0 1", true },
    // A lone DNG still (media-processing group 5 is decided by the edition below).
    { { "dng photo", SI::ORVANE_MEDIA_TARVO_360, SI::MEDIA_TYPE_RAW, velmor::ORVANE_TYPE_TARVO, 1, kDng },
      "00 100000 111 0 00 0 1", true },
};
// clang-format on

TEST(SettingParamManagerTest, GroupMatrix)
{
    // The rows above carry group 5 as this build's edition decides it.
    const bool denoiseEdition = !VePublicFunc::isDremi360Project();
    for (const Row& row : kMatrix) {
        const RenderConfig config = makeConfig(row.item);
        std::string expected = row.groups;
        if (denoiseEdition && row.denoise) {
            expected[8] = '1';
        }
        EXPECT_EQ(groupsOf(config), expected) << row.item.name;
    }
}

TEST(SettingParamManagerTest, PagesFollowTheirGroups)
{
    EXPECT_EQ(SettingParamManager::getStabGroupCount(), 2);
    EXPECT_EQ(SettingParamManager::getMediaProcGroupCount(), 5);
    EXPECT_EQ(SettingParamManager::getStitGroupCount(), 3);
    EXPECT_EQ(SettingParamManager::getDashboardGroupCount(), 1);
    EXPECT_EQ(SettingParamManager::getColorGroupCount(), 2);
    EXPECT_EQ(SettingParamManager::getAudioGroupCount(), 1);
    EXPECT_EQ(SettingParamManager::getLogoGroupCount(), 1);

    for (const Row& row : kMatrix) {
        const RenderConfig c = makeConfig(row.item);
        const std::string g = groupsOf(c);
        auto any = [&g](size_t from, size_t count) { return g.substr(from, count).find('1') != std::string::npos; };
        EXPECT_EQ(SettingParamManager::isStabValidate(c), any(0, 2)) << row.item.name;
        // Group 5 never makes the page valid by itself.
        EXPECT_EQ(SettingParamManager::isMediaProcValidate(c), any(3, 5)) << row.item.name;
        EXPECT_EQ(SettingParamManager::isStitValidate(c), any(10, 3)) << row.item.name;
        EXPECT_EQ(SettingParamManager::isDashboardValidate(c), any(14, 1)) << row.item.name;
        EXPECT_EQ(SettingParamManager::isColorValidate(c), any(16, 2)) << row.item.name;
        EXPECT_EQ(SettingParamManager::isAudioValidate(c), any(19, 1)) << row.item.name;
        EXPECT_EQ(SettingParamManager::isLogoValidate(c), any(21, 1)) << row.item.name;
    }
}

TEST(SettingParamManagerTest, GroupsBeyondTheTableNeverApply)
{
    using Rule = bool (*)(const RenderConfig&, int);
    const struct {
        Rule rule;
        std::vector<int> outside;
    } rules[] = {
        { SettingParamManager::isStabGroupValidate, { -1, 2, 3 } },
        { SettingParamManager::isMediaProcGroupValidate, { -1, 2, 6 } },
        { SettingParamManager::isStitGroupValidate, { -1, 3 } },
        { SettingParamManager::isDashboardGroupValidate, { -1, 1 } },
        { SettingParamManager::isColorGroupValidate, { -1, 2 } },
        { SettingParamManager::isAudioGroupValidate, { -1, 1 } },
        { SettingParamManager::isLogoGroupValidate, { -1, 1 } },
    };
    for (const Row& row : kMatrix) {
        const RenderConfig c = makeConfig(row.item);
        for (const auto& r : rules) {
            for (int g : r.outside) {
                EXPECT_FALSE(r.rule(c, g)) << row.item.name << " group " << g;
            }
        }
    }
}

TEST(SettingParamManagerTest, DashboardFollowsTheView)
{
    RenderConfig c = makeConfig(kMatrix[0].item);
    c.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    EXPECT_FALSE(SettingParamManager::isDashboardValidate(c));
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    EXPECT_TRUE(SettingParamManager::isDashboardValidate(c));
}

// AI denoise of RAW stills, in an edition that offers it (the flag says
// whether this program is such an edition).
TEST(SettingParamManagerTest, DenoiseGroupFollowsTheEdition)
{
    const bool offered = !VePublicFunc::isDremi360Project();
    struct Case {
        QStringList files;
        bool stitched;
        bool applies;
    };
    const Case cases[] = {
        { { "/m/IMG_1.dng" }, false, true },
        { { "/m/IMG_1.DNG" }, false, true },
        { { "/m/IMG_1.dng" }, true, false },
        { { "/m/IMG_1.jpg" }, false, false },
        { { "/m/dng8_0001.dng", "/m/dng8_0002.dng", "/m/dng8_0003.dng", "/m/dng8_0004.dng", "/m/dng8_0005.dng",
              "/m/dng8_0006.dng", "/m/dng8_0007.dng", "/m/dng8_0008.dng" },
            false, false },
        { { "/m/DNG8_0001.dng" }, false, true },
        { { "/m/AEB_0001.dng" }, false, true },
        { { "/m/AEB_0001.dng", "/m/AEB_0002.dng", "/m/AEB_0003.dng" }, false, false },
        { { "/m/T360_0001.dng", "/m/T360_0002.dng" }, false, true },
    };
    for (const Case& c : cases) {
        Item item { "raw", SI::ORVANE_MEDIA_TARVO_360, SI::MEDIA_TYPE_RAW, velmor::ORVANE_TYPE_TARVO, 1, c.files };
        item.stitched = c.stitched;
        EXPECT_EQ(SettingParamManager::isMediaProcGroupValidate(makeConfig(item), 5), offered && c.applies)
            << c.files.first().toStdString() << " x" << c.files.size();
    }
}

#ifdef VE_TEST_MAKER_EDITION
TEST(SettingParamManagerTest, ThisProgramIsTheMakersEdition) { EXPECT_FALSE(VePublicFunc::isDremi360Project()); }
#else
TEST(SettingParamManagerTest, ThisProgramIsTheOemEdition) { EXPECT_TRUE(VePublicFunc::isDremi360Project()); }
#endif

} // namespace
