/*
 * Pins the defaults, the derived file names and the copy behaviour of the plain records that
 * describe an export and a project. The table tests set the type, format and codec numbers on a
 * fresh record and compare the suffix, format classes or path worked out from them. The copy tests
 * take a filled record from the shared fixtures, change the copy and then check the source, so
 * their expected numbers and texts must match what those fixtures fill in.
 */
#include "app/project/data/outputinfo.h"
#include "app/project/data/programconfig.h"
#include "app/project/data/projectdata.h"
#include "record_fixtures.h"

#include <gtest/gtest.h>

TEST(OutputInfo, DefaultRecordIsAnH264Video)
{
    const OutputInfo o;
    EXPECT_EQ(o.sourceIndex, 0);
    EXPECT_TRUE(o.taskId.isNull());
    EXPECT_EQ(o.outputType, 0);
    EXPECT_EQ(o.imageFormat, 0);
    EXPECT_EQ(o.bitrateType, 0);
    EXPECT_EQ(o.prores, 1);
    EXPECT_EQ(o.colorMatrix, 0);
    EXPECT_EQ(o.videoCodec, 0);
    EXPECT_EQ(o.bitrate, 60);
    // An exact comparison is enough: both sides come from the same double literal. A float member
    // would round 29.97 differently and fail here.
    EXPECT_EQ(o.fps, 29.97);
    EXPECT_EQ(o.width, 0);
    EXPECT_EQ(o.height, 0);
    EXPECT_EQ(o.pixelFormat, -1);
    EXPECT_EQ(o.videoEncoder, "libx264");
    EXPECT_EQ(o.audioEncoder, "aac");
    EXPECT_EQ(o.imageCodec, "jpg");
    // isNull() is stricter than isEmpty(): a default of "" would fail, so these two must start
    // unassigned.
    EXPECT_TRUE(o.outputFolder.isNull());
    EXPECT_TRUE(o.fileName.isNull());
    EXPECT_TRUE(o.outputPathUtf8.empty());
    EXPECT_TRUE(o.sequenceFiles.isEmpty());
    EXPECT_FALSE(o.unstitchedPano || o.youtubeMetaData || o.ambisonicAudio || o.muteAudio || o.useGpx);
    EXPECT_EQ(o.encodeDevice, 0);
    EXPECT_TRUE(o.fileSuffix.isEmpty());
    EXPECT_TRUE(o.outputFile.isEmpty());
    EXPECT_TRUE(o.outputFileUtf8.empty());
    EXPECT_EQ(o.suffix(), "mp4");
}

TEST(OutputInfo, SuffixAndFormatClasses)
{
    struct Case {
        int outputType, imageFormat, videoCodec;
        const char* suffix;
        bool bmff, raw;
    };
    // Type 1 takes its suffix from imageFormat and type 0 from videoCodec; another type or an
    // unknown number gives an empty suffix. So 1/-1/2 gives "" although codec 2 means "mov" for
    // type 0.
    const Case cases[] = {
        { 1, 0, 0, "jpg", false, false },
        { 1, 1, 0, "png", false, false }, // PNG can hold 16 bits, yet is not a high-depth format here
        { 1, 2, 0, "tiff", false, true },
        { 1, 3, 0, "bmp", false, false },
        { 1, 4, 0, "dng", false, true },
        { 1, 5, 0, "heic", true, false },
        { 1, 6, 0, "avif", true, false },
        { 1, 7, 0, "jxl", true, false },
        { 1, 8, 0, "exr", false, true },
        { 1, 9, 0, "", false, false },
        { 1, -1, 2, "", false, false },
        { 0, 0, 0, "mp4", false, false },
        { 0, 0, 1, "mp4", false, false },
        { 0, 0, 2, "mov", false, false },
        { 0, 0, 3, "", false, false },
        { 0, 5, -1, "", true, false }, // the format classes look at imageFormat alone
        { 2, 0, 0, "", false, false },
        { -1, 0, 0, "", false, false },
    };
    for (const Case& c : cases) {
        OutputInfo o;
        o.outputType = c.outputType;
        o.imageFormat = c.imageFormat;
        o.videoCodec = c.videoCodec;
        // Names the failing row by its three inputs, such as "0/5/-1".
        const std::string label
            = std::to_string(c.outputType) + "/" + std::to_string(c.imageFormat) + "/" + std::to_string(c.videoCodec);
        EXPECT_EQ(o.suffix().toStdString(), c.suffix) << label;
        EXPECT_EQ(o.isBmff(), c.bmff) << label;
        EXPECT_EQ(o.isRaw(), c.raw) << label;
    }
}

TEST(OutputInfo, FilePathJoinsThePartsAsTheyAre)
{
    struct Case {
        const char* folder;
        const char* name;
        int outputType, imageFormat, videoCodec;
        const char* path;
    };
    // The path is folder + "/" + name + "." + suffix with nothing tidied: "/a/b/" keeps its slash
    // and gives "/a/b//x.mov", an empty folder gives "/x.jpg", and the unknown format 42 still
    // leaves the dot in "x.".
    const Case cases[] = {
        { "/a/b", "x", 1, 0, 0, "/a/b/x.jpg" },
        { "", "x", 1, 0, 0, "/x.jpg" },
        { "/a/b", "x", 1, 42, 0, "/a/b/x." },
        { "/a/b/", "x", 0, 0, 2, "/a/b//x.mov" },
        { "/a/b", "", 0, 0, 0, "/a/b/.mp4" },
        { "/a", "clip.v2", 0, 0, 1, "/a/clip.v2.mp4" },
    };
    for (const Case& c : cases) {
        OutputInfo o;
        o.outputFolder = QString::fromUtf8(c.folder);
        o.fileName = QString::fromUtf8(c.name);
        o.outputType = c.outputType;
        o.imageFormat = c.imageFormat;
        o.videoCodec = c.videoCodec;
        EXPECT_EQ(o.filePath().toStdString(), c.path);
    }
}

TEST(OutputInfo, CopyIsIndependent)
{
    const OutputInfo source = fixtures::filledOutputInfo();
    OutputInfo copy = source;
    fixtures::expectSameOutputInfo(source, copy);
    // Qt containers share their data until one side writes, so the append has to detach the copy's
    // list; the source keeps its two entries.
    copy.sequenceFiles.append("/out/c3.heic");
    copy.outputFolder = "/else";
    EXPECT_EQ(source.sequenceFiles.size(), 2);
    EXPECT_EQ(source.outputFolder, "/out");
}

TEST(ProgramConfig, DefaultRecordHasOnlySoundOn)
{
    const ProgramConfig p;
    EXPECT_TRUE(p.sound);
    EXPECT_FALSE(p.vrDisplay);
    EXPECT_FALSE(p.showGrid);
    EXPECT_FALSE(p.colorFetch);
}

TEST(ProjectData, DefaultRecord)
{
    const ProjectData p;
    EXPECT_TRUE(p.uuid.isNull());
    EXPECT_EQ(p.product, "OrvanoStudio");
    EXPECT_EQ(p.productVersion, 1000004);
    EXPECT_TRUE(p.projectName.isNull());
    // A new record is not stamped with the current time: its dates stay invalid until something
    // sets them.
    EXPECT_FALSE(p.createTime.isValid());
    EXPECT_FALSE(p.lastModifyTime.isValid());
    EXPECT_TRUE(p.defaultItem.isNull());
    EXPECT_TRUE(p.vecItemData.isEmpty());
    EXPECT_EQ(p.projectStatus, 0);
    EXPECT_TRUE(p.vecLostMediaFile.isEmpty());
    EXPECT_TRUE(p.vecCustomLogo.isEmpty());
    // The slots are compared with a fresh OutputInfo, so a changed default needs an edit only in
    // the test that lists those defaults.
    const OutputInfo defaults;
    for (const OutputParamSlot* slot : { &p.outputParams.zelkoPhoto, &p.outputParams.zelkoVideo,
             &p.outputParams.camPhoto, &p.outputParams.camVideo, &p.outputParams.qndPhoto, &p.outputParams.qndVideo }) {
        EXPECT_FALSE(slot->isSet);
        EXPECT_EQ(slot->slotValue, 0);
        EXPECT_EQ(slot->dngFormat, 0);
        EXPECT_EQ(slot->heifFormat, 0);
        fixtures::expectSameOutputInfo(slot->output, defaults);
    }
}

TEST(ProjectData, CopyIsIndependentOfItsSource)
{
    const ProjectData source = fixtures::filledProjectData();
    ProjectData copy = source;
    fixtures::expectSameProjectData(source, copy);
    copy.vecItemData[0].displayName = "renamed";
    // Writes through nested lists, where every level has to detach for the source's path group to
    // stay at one entry.
    copy.vecItemData[1].vecFilePath[0].append("/m/extra.mp4");
    // Must follow the edit of item 1: the list holds two items, and index 1 is gone afterwards.
    copy.vecItemData.removeLast();
    copy.outputParams.camVideo.output.bitrate = 1;
    copy.outputParams.qndPhoto.heifFormat = 0;
    copy.vecCustomLogo.clear();
    copy.vecLostMediaFile.clear();
    // An ASSERT, because the checks below index items 0 and 1 and would run out of range on a
    // shorter list.
    ASSERT_EQ(source.vecItemData.size(), 2);
    EXPECT_EQ(source.vecItemData[0].displayName, "clip A");
    EXPECT_EQ(source.vecItemData[1].vecFilePath[0].size(), 1);
    EXPECT_EQ(source.outputParams.camVideo.output.bitrate, 120);
    EXPECT_EQ(source.outputParams.qndPhoto.heifFormat, 2);
    EXPECT_EQ(source.vecCustomLogo.size(), 1);
    EXPECT_EQ(source.vecLostMediaFile.size(), 1);
}
