// The dashboard's capture date: the camera tag's value shortened to minutes,
// and the two file-name rules, on tag values, names and real camera files.
#include "app/preview/openglwidget/Gps/gpscapturedate.h"
#include "app/project/data/sourceinfo.h"
#include "media_io/metadata/boxparser.h"
#include "support/camerafile/camerafile.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <gtest/gtest.h>

namespace cf = vetest::camerafile;

TEST(GpsCaptureDate, TagValuesAndFileNames)
{
    struct Case {
        const char* tag;
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        // The tag wins over the name; seconds are dropped, "-" becomes "/".
        { "2023-05-12 10:22:33", "/x/IMG_20990101_000000.jpg", "2023/05/12 10:22" },
        { "2023:05:12 10:22:33", "", "2023:05:12 10:22" },
        { "2023-05-12", "", "2023/05/12" },
        { "2023-05-12 10:22", "", "2023/05/12 10:22" }, // one ":" only: unchanged
        { " 10:22:33", "", " 10:22:33" }, // the space at position 0 does not split
        // No tag: the name rules.
        { "", "/card/Interval_20230512_102233_000123.jpg", "2023/05/12 10:22" },
        { "", "VID_20230512_102233_00_001.mp4", "2023/05/12 10:22" },
        { "", "/a/b/IMG_20230512_102233.jpg", "2023/05/12 10:22" },
        { "", "IMG_1234.jpg", "" },
        { "", "_20230512_102233.jpg", "" },
        { "", "IMG_2023051_102233.jpg", "" },
        { "", "IMG_20230512_10223.jpg", "" },
        { "", "IMG_20230512", "" },
        { "", "", "" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gps::captureDateFrom(QString::fromUtf8(c.tag), QString::fromUtf8(c.file)), QString::fromUtf8(c.expected))
            << "tag '" << c.tag << "' file '" << c.file << "'";
    }
}

namespace {

// A camera movie with the given fixed-box tag block, opened like an imported item.
SourceInfo cameraItem(const cf::TempDir& dir, const std::string& name, const std::string& vfix)
{
    cf::MovieSpec spec;
    spec.tracks = { cf::videoTrack(64, 32, 30000, 3, 1001) };
    spec.vfix = vfix;
    const std::string path = dir.write(name, cf::movie(spec));
    SourceInfo info;
    info.setFilename(QString::fromStdString(path));
    info.stream_files = { QStringList { QString::fromStdString(path) } };
    info.metadata.reset(new velmor::OrvaneMetadata);
    info.metadata->videoInfo = velmor::BoxParser::getVelmorVideoInfo(path, false, false);
    return info;
}

std::string captimeTag(const std::string& value)
{
    return cf::tag("VIDEO_CAPTIME", "CHAR", 32, value + std::string(32 - value.size(), '\0'));
}

} // namespace

TEST(GpsCaptureDate, CameraFiles)
{
    cf::TempDir dir;
    struct Case {
        const char* name;
        std::string vfix;
        const char* expected;
    };
    const std::string tagged = cf::tagBlock({ cf::textTag("SN", "A1"), captimeTag("2023-05-12 10:22:33") });
    // The tag's name only inside another tag's text: no tag of that name, so the file name decides.
    const std::string mention = cf::tagBlock({ cf::textTag("NOTE", "VIDEO_CAPTIME") });
    const Case cases[] = {
        { "VID_20990101_010203_00_001.mp4", tagged, "2023/05/12 10:22" },
        { "VID_20230601_080910_00_001.mp4", mention, "2023/06/01 08:09" },
        { "VID_20230601_080910_00_002.mp4", std::string(), "2023/06/01 08:09" },
        { "clip.mp4", std::string(), "" },
        { "clip2.mp4", mention, "" },
    };
    for (const Case& c : cases) {
        const SourceInfo item = cameraItem(dir, c.name, c.vfix);
        EXPECT_EQ(gps::captureDate(item), QString::fromUtf8(c.expected)) << c.name;
    }

    // An item without parsed metadata and one whose file has gone: only the name counts.
    SourceInfo bare;
    bare.setFilename("/nowhere/IMG_20230512_102233.jpg");
    EXPECT_EQ(gps::captureDate(bare), "2023/05/12 10:22");
    SourceInfo gone = cameraItem(dir, "IMG_20230512_102233.mp4", tagged);
    std::remove(gone.file_name.toStdString().c_str());
    EXPECT_EQ(gps::captureDate(gone), "2023/05/12 10:22");
}

TEST(GpsCaptureDate, TagRunningPastTheBoxFallsBackToTheName)
{
    // The box ends inside the tag's header: the value lies outside the content.
    cf::TempDir dir;
    const std::string block = cf::tagBlock({ cf::textTag("SN", "A1"), captimeTag("2023-05-12 10:22:33") });
    SourceInfo item = cameraItem(dir, "VID_20220101_111213_00_001.mp4", block);
    ASSERT_TRUE(item.metadata->videoInfo.fixBox.found());
    ASSERT_TRUE(item.metadata->videoInfo.fixBox.tags.count("VIDEO_CAPTIME"));
    // Shorten the stored box so its content stops right after the tag's name.
    velmor::Box& fix = item.metadata->videoInfo.fixBox;
    const std::string content = velmor::BoxParser::getBoxContent(fix, 0);
    const size_t cut = content.find("VIDEO_CAPTIME") + 20;
    fix.size = fix.size - (content.size() - cut);
    EXPECT_EQ(velmor::BoxParser::getBoxContent(fix, 0).size(), cut);
    EXPECT_EQ(gps::captureDate(item), "2022/01/01 11:12");
}
