// The default export name and the page interface's defaults.
#include "app/outputsetting/abstractoutputsettingpage.h"

#include <gtest/gtest.h>

namespace {

// The interface with only its pure operations answered.
class BarePage : public AbstractOutputSettingPage {
public:
    void resetUi() override { }
    bool checkInput() override { return true; }
    bool isOnlySupportCpu() override { return false; }
    bool useOriginResolution() override { return true; }
    int getResolutionWidth() override { return 0; }
    int getResolutionHeight() override { return 0; }
    int getFormat() override { return 0; }
    int getDngFormat() override { return -1; }
    bool fileNameDefault() override { return true; }
    QString getfileName() override { return {}; }
    bool exportPathDefault() override { return true; }
    QString getExportPath() override { return {}; }
};

} // namespace

// BarePage doesn't override getExportName, so each row runs the interface's own version. The rows
// expect the folder and the last suffix to go, a dng suffix in any of three letter cases to leave
// _DNG, then _merged, _AIDenoise and _Output in that order. With two dots, shot.final.jpg loses
// just .jpg and keeps shot.final.
TEST(ExportName, BaseNameThenTagsThenOutput)
{
    struct Case {
        const char* path;
        bool merged, aiDenoise;
        const char* expected;
    };
    const Case cases[] = {
        { "/a/b/clip.mp4", false, false, "clip_Output" },
        { "/a/b/IMG_0001.dng", true, false, "IMG_0001_DNG_merged_Output" },
        { "/a/b/IMG_0001.DnG", true, false, "IMG_0001_DNG_merged_Output" },
        { "/a/b/IMG_0001.DNG", false, true, "IMG_0001_DNG_AIDenoise_Output" },
        { "/a/b/shot.final.jpg", false, true, "shot.final_AIDenoise_Output" },
        { "/a/b/burst.jpg", true, true, "burst_merged_AIDenoise_Output" },
        { "/a/b/noSuffix", false, false, "noSuffix_Output" },
        { "relative.mov", false, false, "relative_Output" },
    };
    BarePage page;
    for (const Case& c : cases) {
        // The path is streamed into the message because all rows share this line, and a failure
        // would not otherwise tell which row broke.
        EXPECT_EQ(page.getExportName(c.path, c.merged, c.aiDenoise).toStdString(), c.expected) << c.path;
    }
}

// BarePage answers none of these getters itself, so the values come from the interface. A page
// that leaves one of them alone reports the value pinned here, and changing a default changes each
// such page with it.
TEST(ExportName, InterfaceDefaults)
{
    BarePage page;
    EXPECT_EQ(page.getBmffFormat(), 5); // every HEIC, AVIF or JPEG XL still exports as HEIC
    EXPECT_TRUE(page.outputVideo());
    EXPECT_EQ(page.getBitrate(), 0);
    EXPECT_EQ(page.getBitrateType(), 0);
    EXPECT_EQ(page.getProRes(), 0);
    EXPECT_FALSE(page.useYouTubeMetaData());
    EXPECT_FALSE(page.useAmbisonics());
    EXPECT_FALSE(page.useMute());
    EXPECT_FALSE(page.useGpxFile());
    EXPECT_FALSE(page.unstitchedPano());
}
