// The colour-adjustment group rule.

#include "app/setting/settingparammanager.h"

#include "app/project/data/renderconfig.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingParamManagerTest, ColourAdjustmentGroup)
{
    struct Case {
        SourceInfo::OrvaneMedia kind;
        SourceInfo::MediaType type;
        const char* file;
        bool applies;
    };
    const std::vector<Case> cases = {
        { SourceInfo::ORVANE_MEDIA_ORVANE_360, SourceInfo::MEDIA_TYPE_VIDEO, "/m/VID_1.mp4", true },
        { SourceInfo::ORVANE_MEDIA_ORVANE_VR180, SourceInfo::MEDIA_TYPE_VIDEO, "/m/VID_1.MOV", true },
        { SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, SourceInfo::MEDIA_TYPE_VIDEO, "/m/VID_1.mp4", false },
        { SourceInfo::ORVANE_MEDIA_ORVANE_360, SourceInfo::MEDIA_TYPE_IMAGE, "/m/IMG_1.jpg", false },
        { SourceInfo::ORVANE_MEDIA_ORVANE_360, SourceInfo::MEDIA_TYPE_RAW, "/m/IMG_1.dng", false },
        // A DNG interval sequence plays as video but its first file is a DNG.
        { SourceInfo::ORVANE_MEDIA_ORVANE_360, SourceInfo::MEDIA_TYPE_RAW_INTERVAL, "/m/Interval_1.DnG", false },
        { SourceInfo::ORVANE_MEDIA_ORVANE_360, SourceInfo::MEDIA_TYPE_INTERVAL, "/m/Interval_1.jpg", true },
    };
    for (const Case& c : cases) {
        RenderConfig config;
        config.source_info.media_kind = c.kind;
        config.source_info.media_type = c.type;
        config.source_info.setFilename(c.file);
        EXPECT_EQ(SettingParamManager::isColorGroupValidate(config, 1), c.applies) << c.file << " " << c.kind;
        EXPECT_FALSE(SettingParamManager::isColorGroupValidate(config, 2)) << c.file;
        EXPECT_FALSE(SettingParamManager::isColorGroupValidate(config, -1)) << c.file;
    }
}

} // namespace
