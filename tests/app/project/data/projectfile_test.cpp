// Project folder files: project file and render-configuration files written
// and read back, lenient reading of broken or hostile files, atomic saves.
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/data/projectdataserialize.h"
#include "record_fixtures.h"
#include "store_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "project_fixtures.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The documents folder of a temporary home; the projects live below it.
using fixtures::addressSpaceInUse;
using fixtures::readBytes;
using fixtures::TempHome;
using fixtures::writeBytes;

// Every saved member away from its default, fractions and long lists included.
RenderConfig everyMemberChanged(int seed)
{
    RenderConfig c = fixtures::filledRenderConfig();
    c.source_info.uuid = QUuid::createUuid().toString();
    c.keyframes_equi.push_back(fixtures::keyFrame(60 + seed, 0.1f * seed));
    c.mainview_params_equi = { 0.1f, 0.2f, 0.3f, 0.4f, -0.5f, 0.6f, 0.7f };
    c.vrdisplay_params = { 12.5f, -3.25f, 80.0f };
    c.gps_switch.logoIcon = { true, 0.1f, 0.2f, 0.3f, 1, 2 };
    c.gps_switch.date.enable = true;
    c.gps_switch.timer.w = 0.33f;
    c.gps_switch.compass.x = 0.9f;
    c.gps_switch.gpsRoute.alignHorz = 4;
    c.gps_switch.latAndLon.y = 0.75f;
    c.gps_switch.distance.enable = true;
    c.gps_switch.elevation.alignVert = 128;
    c.mainview_params_reframe = { -1.5f, 2.5f, 45.0f, 100.0f, -0.2f, 0.9f, 10.0f };
    c.use_key_frames = false;
    c.optical_flow_on = false;
    c.use_dynamic_stitch = true;
    c.with_dynamic_stitch = true;
    c.use_closeup_optimization = true;
    c.use_mask = true;
    c.use_cylinder_projection_mode = true;
    c.proj_mode = RenderConfig::PROJECTION_CYLINDRICAL;
    c.use_advanced_stitch_options = true;
    c.use_shell_optimization = false;
    c.do_flip = true;
    c.use_visual_stab = true;
    c.deepisp_preview = true;
    c.parallel_eye_translation = 3;
    c.show_3Dpreview = true;
    c.do_rectification = true;
    c.color_correction_on = true;
    c.aspect_ratio = 2.35f;
    c.aspect_ratio_equi = 2.0f;
    c.aspect_ratio_reframe = 0.5625f;
    c.track_width = 1280;
    c.track_height = 720;
    c.wind_noise_reduction = true;
    c.fps = 29.97;
    c.track_segments.push_back(fixtures::trackingSegment(100, 1099, 1000));
    c.defringe_manual_mode = true;
    c.defringe_fill_color_neighbourhood = true;
    c.defringe_use_chroma_similarity = true;
    c.defringe_info.colors.push_back(cv::Vec3b(255, 0, 16));
    c.use_lut = false;
    c.use_color_adjust = true;
    c.color_adjust_params[0] = 0.1f * seed;
    c.logo_path = QStringLiteral("/media/Lögo 标志/%1.png").arg(seed).toUtf8().toStdString();
    c.logo_fov = 33.3f;
    c.logo_rotation = 12.75f;
    c.logo_is_top = true;
    return c;
}

QJsonObject serial(RenderConfig c)
{
    return ProjectDataSerialize().serialRenderConfig(c);
}

RenderConfig readConfig(const QJsonObject& json)
{
    RenderConfig c;
    ProjectDataDeserialize().deserialRenderConfig(c, json);
    return c;
}

} // namespace

TEST(RenderConfigFile, FixtureChangesEveryOneOfTheSixtyFiveKeys)
{
    const QJsonObject changed = serial(everyMemberChanged(1));
    const QJsonObject plain = serial(RenderConfig());
    EXPECT_EQ(changed.size(), 65);
    EXPECT_EQ(changed.keys(), plain.keys());
    for (const QString& key : plain.keys()) {
        EXPECT_NE(changed.value(key), plain.value(key)) << key.toStdString();
    }
}

TEST(ProjectFolder, ThreeItemsSaveAndReopenEqual)
{
    TempHome home;
    ProjectData project = fixtures::filledProjectData();
    project.uuid = QUuid::createUuid();
    project.vecItemData.clear();
    velmor::PbMutexList<RenderConfig> configs;
    for (int i = 1; i <= 3; ++i) {
        configs.append(everyMemberChanged(i));
    }
    ASSERT_TRUE(ProjectDataSerialize().saveProjData(project, configs));

    const QString folder = ProjectDataSerialize::documentsDataFolder() + project.uuid.toString(QUuid::WithoutBraces);
    EXPECT_TRUE(folder.startsWith(home.path() + "/Documents/"));
    for (const RenderConfig& saved : configs.toVector()) {
        QJsonObject json;
        const QString name = QUuid(saved.source_info.uuid).toString(QUuid::WithoutBraces) + ".json";
        ASSERT_TRUE(ProjectDataDeserialize().readJsonFromFile(json, folder + "/renderconfig/", name));
        const RenderConfig back = readConfig(json);
        EXPECT_EQ(serial(back), serial(saved));
        // Not stored: the item, the offered LUT list, picked colours and the view window.
        EXPECT_TRUE(back.lut_files.isEmpty());
        EXPECT_TRUE(back.defringe_info.picked_colors.empty());
        EXPECT_TRUE(back.source_info.uuid.isEmpty());
        EXPECT_EQ(back.normaldisplay_params.scale, RenderConfig().normaldisplay_params.scale);
        EXPECT_EQ(back.track_segments.back().trackframes.size(), 1000u);
        EXPECT_EQ(back.logo_path, saved.logo_path);
        EXPECT_EQ(back.mainview_params_equi.roll, 0.1f);
    }
}

TEST(ProjectFolder, ItemIdentifierWithBracesNamesTheFileTheLoaderReads)
{
    TempHome home;
    ProjectData project;
    project.uuid = QUuid::createUuid();
    velmor::PbMutexList<RenderConfig> configs;
    RenderConfig c;
    const QUuid item = QUuid::createUuid();
    c.source_info.uuid = item.toString(); // with braces
    c.seam_width = 9;
    configs.append(c);
    ASSERT_TRUE(ProjectDataSerialize().saveProjData(project, configs));
    const QString folder = ProjectDataSerialize::documentsDataFolder() + project.uuid.toString(QUuid::WithoutBraces);
    QJsonObject json;
    ASSERT_TRUE(ProjectDataDeserialize().readJsonFromFile(
        json, folder + "/renderconfig/", item.toString(QUuid::WithoutBraces) + ".json"));
    EXPECT_EQ(readConfig(json).seam_width, 9);
}

TEST(ProjectFolder, HostileItemIdentifierWritesNothingOutsideTheFolder)
{
    TempHome home;
    ProjectData project;
    project.uuid = QUuid::createUuid();
    velmor::PbMutexList<RenderConfig> configs;
    RenderConfig bad;
    bad.source_info.uuid = "../../escaped";
    configs.append(bad);
    RenderConfig good;
    good.source_info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    configs.append(good);
    EXPECT_FALSE(ProjectDataSerialize().saveProjData(project, configs));
    const QString folder = ProjectDataSerialize::documentsDataFolder() + project.uuid.toString(QUuid::WithoutBraces);
    EXPECT_FALSE(QFileInfo::exists(folder + "/../escaped.json"));
    EXPECT_FALSE(QFileInfo::exists(ProjectDataSerialize::documentsDataFolder() + "../escaped.json"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/renderconfig/" + good.source_info.uuid + ".json"));
}

// A deleted item leaves an empty slot in the store's list: the save passes
// over it (the project no longer lists it) and succeeds, so no failure is
// told after every edit that follows a deletion.
TEST(ProjectFolder, TheSlotOfADeletedItemIsNoFailure)
{
    TempHome home;
    ProjectData project;
    project.uuid = QUuid::createUuid();
    velmor::PbMutexList<RenderConfig> configs;
    configs.append(RenderConfig()); // deleted: no identifier
    RenderConfig kept;
    kept.source_info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    configs.append(kept);
    ProjectDataSerialize writer;
    EXPECT_TRUE(writer.saveProjData(project, configs)) << writer.errorString().toStdString();
    EXPECT_TRUE(writer.errorString().isEmpty()) << writer.errorString().toStdString();
    const QString folder = ProjectDataSerialize::documentsDataFolder() + project.uuid.toString(QUuid::WithoutBraces);
    EXPECT_EQ(QDir(folder + "/renderconfig").entryList(QDir::Files | QDir::Hidden), QStringList { kept.source_info.uuid + ".json" });
}

TEST(ProjectFolder, ProjectFileRoundTripAndRenderConfigFolderCreatedOnSecondSave)
{
    TempHome home;
    ProjectData project;
    project.uuid = QUuid::createUuid();
    project.projectName = QStringLiteral("Trip 七月");
    project.createTime = QDateTime(QDate(2026, 7, 14), QTime(9, 5, 7));
    project.lastModifyTime = QDateTime(QDate(2026, 7, 15), QTime(23, 59, 1));
    project.iconPath = QStringLiteral("a.jpg");
    project.defaultItem = QUuid::createUuid();
    project.vecCustomLogo = QStringList { "/logos/one.png", "/logos/twö.png" };
    ProjectItemData item;
    item.uuid = QUuid::createUuid();
    item.displayName = "/m/a.mp4";
    item.vecFilePath = { { "/m/a.mp4", "/m/b.mp4" }, { "/m/c.mov" } };
    project.vecItemData = { item };
    project.outputParams.camVideo.isSet = true;
    project.outputParams.camVideo.output.width = 5760;
    project.outputParams.camVideo.output.bitrate = 120;
    project.outputParams.camVideo.output.useGpx = true;
    project.outputParams.camPhoto.isSet = true;
    project.outputParams.camPhoto.heifFormat = 2;
    velmor::PbMutexList<RenderConfig> none;

    ASSERT_TRUE(ProjectDataSerialize().saveProjData(project, none));
    const QString id = project.uuid.toString(QUuid::WithoutBraces);
    const QString folder = ProjectDataSerialize::documentsDataFolder() + id;
    EXPECT_FALSE(QFileInfo::exists(folder + "/renderconfig"));
    ASSERT_TRUE(ProjectDataSerialize().saveProjData(project, none));
    EXPECT_TRUE(QFileInfo(folder + "/renderconfig").isDir());

    QJsonObject json;
    ASSERT_TRUE(ProjectDataDeserialize().readJsonFromFile(json, folder + "/", id + ".veproj"));
    ProjectData back;
    ProjectDataDeserialize().deserialProjectData(back, json);
    EXPECT_EQ(back.uuid, project.uuid);
    EXPECT_EQ(back.projectName, project.projectName);
    EXPECT_EQ(back.createTime, project.createTime);
    EXPECT_EQ(back.lastModifyTime, project.lastModifyTime);
    EXPECT_EQ(back.iconPath, project.iconPath);
    EXPECT_EQ(back.defaultItem, project.defaultItem);
    EXPECT_EQ(back.vecCustomLogo, project.vecCustomLogo);
    ASSERT_EQ(back.vecItemData.size(), 1);
    EXPECT_EQ(back.vecItemData[0].uuid, item.uuid);
    EXPECT_EQ(back.vecItemData[0].displayName, item.displayName);
    EXPECT_EQ(back.vecItemData[0].vecFilePath, item.vecFilePath);
    EXPECT_TRUE(back.outputParams.camVideo.isSet);
    EXPECT_EQ(back.outputParams.camVideo.output.width, 5760);
    EXPECT_EQ(back.outputParams.camVideo.output.bitrate, 120);
    EXPECT_TRUE(back.outputParams.camVideo.output.useGpx);
    EXPECT_EQ(back.outputParams.camPhoto.heifFormat, 2);
    EXPECT_FALSE(back.outputParams.qndVideo.isSet);
    EXPECT_FALSE(back.outputParams.zelkoPhoto.isSet);
    EXPECT_EQ(json.value("createTime").toString(), "2026-07-14 09:05:07");
}

// Lenient reading: each case is a file text and a check of what it reads as.
TEST(RenderConfigFile, BadValuesFallBackAsATable)
{
    struct Case {
        const char* name;
        const char* json;
        std::function<void(const RenderConfig&)> check;
    };
    const std::vector<Case> cases = {
        { "empty object", "{}",
            [](const RenderConfig& c) {
                EXPECT_EQ(c.rig_fn, "");
                EXPECT_TRUE(c.use_key_frames && c.gravity_correction && c.optical_flow_on && c.with_optical_flow_on);
                EXPECT_FALSE(c.use_shell_optimization || c.use_lut || c.defringe_on);
                EXPECT_EQ(c.lens_cover_mode, -1);
                EXPECT_EQ(c.stereo_mode, 2);
                EXPECT_EQ(c.proj_mode, 2);
                EXPECT_EQ(c.aspect_ratio, 16.0f / 9.0f);
                EXPECT_EQ(c.track_width, 1920);
                EXPECT_EQ(c.fps, 30.0);
                EXPECT_EQ(c.track_segment_idx, -1);
                EXPECT_EQ(c.lut_strength, 0.0f);
                EXPECT_EQ(c.logo_fov, 0.0f);
                EXPECT_TRUE(c.gps_switch.is_enable); // missing object: constructor value
                EXPECT_EQ(c.mainview_params_equi.fov, 110.0f);
            } },
        { "old cylinder file", R"({"proj_mode":0,"use_cylinder_projection_mode":true})",
            [](const RenderConfig& c) { EXPECT_EQ(c.proj_mode, 4); } },
        { "projection kept", R"({"proj_mode":3,"use_cylinder_projection_mode":true})",
            [](const RenderConfig& c) { EXPECT_EQ(c.proj_mode, 3); } },
        { "fraction and string for whole numbers", R"({"stereo_mode":1.5,"seam_width":"7","dst_width":1e12})",
            [](const RenderConfig& c) {
                EXPECT_EQ(c.stereo_mode, 2);
                EXPECT_EQ(c.seam_width, 0);
                EXPECT_EQ(c.dst_width, 0);
            } },
        { "key frames skip non-objects", R"({"keyframes":[{"frm_idx":3},5,{"main_view":{"yaw":30},"smooth_mode":1}]})",
            [](const RenderConfig& c) {
                ASSERT_EQ(c.keyframes.size(), 2u);
                EXPECT_EQ(c.keyframes[0].frm_idx, 3);
                EXPECT_EQ(c.keyframes[0].main_view.fov, 110.0f);
                EXPECT_EQ(c.keyframes[0].main_view.center_pos, -0.4f);
                EXPECT_EQ(c.keyframes[0].smooth_mode, 4);
                EXPECT_EQ(c.keyframes[1].main_view.yaw, 30.0f);
                EXPECT_EQ(c.keyframes[1].main_view.fov, 0.0f);
                EXPECT_EQ(c.keyframes[1].main_view.smooth_param, 20.0f);
            } },
        { "empty key frame list empties", R"({"keyframes":[],"keyframes_equi":7})",
            [](const RenderConfig& c) { EXPECT_TRUE(c.keyframes.empty()); } },
        { "gps switch without is_enable", R"({"gps_switch":{"date":{"x":0.5},"timer":3}})",
            [](const RenderConfig& c) {
                EXPECT_FALSE(c.gps_switch.is_enable);
                EXPECT_EQ(c.gps_switch.date.x, 0.5f);
                EXPECT_FALSE(c.gps_switch.date.enable);
            } },
        { "defringe colours", R"({"defringe_manual_color_total":["#FF0010","ff0010","#zz0102",3,"#0a0b0c0"]})",
            [](const RenderConfig& c) {
                ASSERT_EQ(c.defringe_info.colors.size(), 2u);
                EXPECT_EQ(c.defringe_info.colors[0], cv::Vec3b(255, 0, 16));
                EXPECT_EQ(c.defringe_info.colors[1], cv::Vec3b(0, 1, 2));
            } },
        { "colour adjustment longer", R"({"color_adjust_params":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]})",
            [](const RenderConfig& c) {
                ASSERT_EQ(c.color_adjust_params.size(), 12u);
                EXPECT_EQ(c.color_adjust_params[11], 12.0f);
            } },
        { "colour adjustment shorter with a string", R"({"color_adjust_params":[1,"x",3]})",
            [](const RenderConfig& c) {
                ASSERT_EQ(c.color_adjust_params.size(), 12u);
                EXPECT_EQ(c.color_adjust_params[0], 1.0f);
                EXPECT_EQ(c.color_adjust_params[1], 0.0f);
                EXPECT_EQ(c.color_adjust_params[2], 3.0f);
            } },
        { "segment without frames", R"({"track_segments":[{"preprare_bbox.width":40,"valid_end_idx":9}]})",
            [](const RenderConfig& c) {
                ASSERT_EQ(c.track_segments.size(), 1u);
                EXPECT_TRUE(c.track_segments[0].trackframes.empty());
                EXPECT_EQ(c.track_segments[0].preprare_bbox.width, 40);
                EXPECT_EQ(c.track_segments[0].valid_end_idx, 9);
            } },
        { "vr display", R"({"vrdisplay_params":{"pitch":12.5}})",
            [](const RenderConfig& c) {
                EXPECT_EQ(c.vrdisplay_params.pitch, 12.5f);
                EXPECT_EQ(c.vrdisplay_params.h_fov, 100.0f);
            } },
        { "paths: names and absolute paths only",
            R"({"rig_fn":"../../etc/passwd","cur_LUT":"sub/x.cube","logo_path":"../logo.png"})",
            [](const RenderConfig& c) {
                EXPECT_EQ(c.rig_fn, "");
                EXPECT_EQ(c.cur_LUT, "");
                EXPECT_EQ(c.logo_path, "");
            } },
        { "logo numbers are fractions", R"({"logo_fov":33.5,"logo_rotation":-12.25,"cur_LUT":"a.cube"})",
            [](const RenderConfig& c) {
                EXPECT_EQ(c.logo_fov, 33.5f);
                EXPECT_EQ(c.logo_rotation, -12.25f);
                EXPECT_EQ(c.cur_LUT, "a.cube");
            } },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QJsonDocument doc = QJsonDocument::fromJson(k.json);
        ASSERT_TRUE(doc.isObject());
        RenderConfig c;
        c.lut_files = QStringList { "left.cube" };
        EXPECT_TRUE(ProjectDataDeserialize().deserialRenderConfig(c, doc.object()));
        EXPECT_TRUE(c.lut_files.isEmpty());
        k.check(c);
    }
}

TEST(ProjectFile, BadValuesFallBackAsATable)
{
    struct Case {
        const char* name;
        const char* json;
        std::function<void(const ProjectData&)> check;
    };
    const std::vector<Case> cases = {
        { "missing names", "{}",
            [](const ProjectData& p) {
                EXPECT_EQ(p.product, "unkown");
                EXPECT_EQ(p.projectName, "unkown");
                EXPECT_EQ(p.productVersion, 0);
                EXPECT_TRUE(p.uuid.isNull());
                EXPECT_FALSE(p.createTime.isValid());
            } },
        { "wrong types", R"({"uuid":5,"projectName":[1],"createTime":"yesterday","vecItemData":{},"outputParams":3})",
            [](const ProjectData& p) {
                EXPECT_TRUE(p.uuid.isNull());
                EXPECT_EQ(p.projectName, "unkown");
                EXPECT_FALSE(p.createTime.isValid());
                EXPECT_TRUE(p.vecItemData.isEmpty());
                EXPECT_FALSE(p.outputParams.camVideo.isSet);
            } },
        { "items skip numbers, groups skip strings",
            R"({"vecItemData":[{"displayName":"a","vecFilePath":[["x","y",3],"z"]},7,{"displayName":"b"}]})",
            [](const ProjectData& p) {
                ASSERT_EQ(p.vecItemData.size(), 2);
                EXPECT_EQ(p.vecItemData[0].vecFilePath, (QList<QStringList> { { "x", "y", "" } }));
                EXPECT_EQ(p.vecItemData[1].displayName, "b");
            } },
        { "slots: empty object unset, a key sets", R"({"outputParams":{"camVideo":{},"qndVideo":{"bitrate":"x"}}})",
            [](const ProjectData& p) {
                EXPECT_FALSE(p.outputParams.camVideo.isSet);
                EXPECT_TRUE(p.outputParams.qndVideo.isSet);
                EXPECT_EQ(p.outputParams.qndVideo.output.bitrate, 0);
                EXPECT_EQ(p.outputParams.qndVideo.output.width, 0);
            } },
        { "hostile paths", R"({"iconPath":"../../x.jpg","vecCustomLogo":["/ok.png","rel.png","/a/../../b.png",4]})",
            [](const ProjectData& p) {
                EXPECT_EQ(p.iconPath, "");
                EXPECT_EQ(p.vecCustomLogo, (QStringList { "/ok.png", "", "", "" }));
            } },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ProjectData p;
        EXPECT_TRUE(ProjectDataDeserialize().deserialProjectData(p, QJsonDocument::fromJson(k.json).object()));
        k.check(p);
    }
}

TEST(ProjectFile, BrokenFilesAreRefusedWithALogLineAndKeepTheObject)
{
    QTemporaryDir dir;
    // Two bytes, then text: the literal is split so that "b" is not read as a
    // third hex digit of the escape.
    static const char binary[] = "\x00\x01"
                                 "binary garbage";
    const std::vector<std::pair<const char*, QByteArray>> files = {
        { "truncated.veproj", QByteArray(R"({"uuid":"1234","vecItemData":[{"displayName")") },
        { "notjson.veproj", QByteArray(binary, sizeof(binary) - 1) },
        { "array.veproj", QByteArray("[1,2,3]") },
        { "empty.veproj", QByteArray() },
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        writeBytes(dir.path() + "/" + f.first, f.second);
        QJsonObject json { { "kept", true } };
        fixtures::QtMessages messages;
        EXPECT_FALSE(ProjectDataDeserialize().readJsonFromFile(json, dir.path(), f.first));
        EXPECT_EQ(json.value("kept"), QJsonValue(true));
        EXPECT_TRUE(messages.contains(f.first)) << "log line names the file";
        EXPECT_EQ(readBytes(dir.path() + "/" + f.first), f.second) << "nothing on disk changes";
    }
    QJsonObject json;
    fixtures::QtMessages messages;
    EXPECT_FALSE(ProjectDataDeserialize().readJsonFromFile(json, dir.path(), "missing.veproj"));
    EXPECT_TRUE(messages.contains("read prj file faield."));
}

TEST(ProjectFile, FailedWriteKeepsThePreviousFileAndReturnsFalse)
{
    QTemporaryDir dir;
    QJsonObject first { { "a", 1 } };
    ASSERT_TRUE(ProjectDataSerialize().writeJsonToFile(first, dir.path(), "p.veproj"));
    const QByteArray before = readBytes(dir.path() + "/p.veproj");

    QJsonObject empty;
    EXPECT_FALSE(ProjectDataSerialize().writeJsonToFile(empty, dir.path(), "p.veproj"));

    // A writer that stops half way, and one that fails outright.
    for (int variant = 0; variant < 2; ++variant) {
        ProjectDataSerialize::setWriterForTest([variant](QIODevice& file, const QByteArray& bytes) {
            if (variant == 0) {
                file.write(bytes.left(bytes.size() / 2));
            }
            return false;
        });
        QJsonObject second { { "b", 2 }, { "long", QString(4096, 'x') } };
        fixtures::QtMessages messages;
        EXPECT_FALSE(ProjectDataSerialize().writeJsonToFile(second, dir.path(), "p.veproj"));
        EXPECT_TRUE(messages.contains("p.veproj"));
        ProjectDataSerialize::setWriterForTest({});
        EXPECT_EQ(readBytes(dir.path() + "/p.veproj"), before);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "p.veproj" })
        << "no temporary file is left";
}

TEST(ProjectFile, ProcessKilledWhileSavingNeverLeavesAnUnparsableFile)
{
    QTemporaryDir dir;
    RenderConfig big = everyMemberChanged(2);
    big.track_segments.push_back(fixtures::trackingSegment(0, 2999, 3000));
    std::mt19937 random(7);
    for (int round = 0; round < 8; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                big.cur_frm_idx = i;
                QJsonObject json = ProjectDataSerialize().serialRenderConfig(big);
                ProjectDataSerialize().writeJsonToFile(json, dir.path(), "item.json");
            }
        }
        usleep(20000 + random() % 80000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (!QFileInfo::exists(dir.path() + "/item.json")) {
            continue; // killed before the first save completed
        }
        QJsonObject json;
        EXPECT_TRUE(ProjectDataDeserialize().readJsonFromFile(json, dir.path(), "item.json")) << "round " << round;
        EXPECT_EQ(json.size(), 65);
    }
}

TEST(ProjectFile, EverySlotKeyOfEveryExportPageRoundTrips)
{
    OutputParams params;
    int value = 1;
    for (const QString& name : ProjectDataSerialize::outputSlotNames()) {
        OutputParamSlot& slot = ProjectDataSerialize::outputSlot(params, name);
        slot.isSet = true;
        for (const QString& key : ProjectDataSerialize::outputSlotKeys(name)) {
            const auto f = ProjectDataSerialize::outputSlotField(slot, key);
            ASSERT_TRUE(f.number || f.flag) << key.toStdString();
            if (f.number) {
                *f.number = 1000 + value++;
            } else {
                *f.flag = !*f.flag;
            }
        }
    }
    const QJsonObject json = ProjectDataSerialize().serialProjectOutputParams(params);
    EXPECT_EQ(json.size(), 6);
    OutputParams back;
    ProjectDataDeserialize().deserialProjectOutputParams(back, json);
    EXPECT_EQ(ProjectDataSerialize().serialProjectOutputParams(back), json);
    for (const QString& name : ProjectDataSerialize::outputSlotNames()) {
        EXPECT_TRUE(ProjectDataSerialize::outputSlot(back, name).isSet) << name.toStdString();
    }
}

namespace {

// A saved project of two items, then the save that adds a third: what the
// disk holds before the second save, file by file.
struct TwoItemsThenThree {
    TempHome home;
    ProjectData project;
    velmor::PbMutexList<RenderConfig> configs;
    QString folder;

    TwoItemsThenThree()
    {
        project.uuid = QUuid::createUuid();
        project.projectName = "full disk";
        folder = ProjectDataSerialize::documentsDataFolder() + project.uuid.toString(QUuid::WithoutBraces);
        for (int i = 1; i <= 2; ++i) {
            addItem(i);
        }
        EXPECT_TRUE(ProjectDataSerialize().saveProjData(project, configs));
        EXPECT_TRUE(ProjectDataSerialize().saveProjData(project, configs)); // the configuration folder now exists
        addItem(3);
        configs.values()[0].seam_width = 77; // an edit of an item already saved
    }
    void addItem(int seed)
    {
        RenderConfig c = everyMemberChanged(seed);
        ProjectItemData item;
        item.uuid = QUuid(c.source_info.uuid);
        project.vecItemData.append(item);
        configs.append(c);
    }
    // Every file of the folder with its bytes (temporary files included).
    QMap<QString, QByteArray> files() const
    {
        QMap<QString, QByteArray> out;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            out.insert(path.mid(folder.size()), readBytes(path));
        }
        return out;
    }
};

} // namespace

// A write that fails part-way through a save (a full disk) replaces nothing,
// whichever of the files it hits: the previous save stays whole, the call
// says which file failed, no temporary file is left.
TEST(ProjectFolder, FailedWriteInAnyFileOfASaveReplacesNothing)
{
    for (int failing = 1; failing <= 4; ++failing) { // three configurations, then the project file
        SCOPED_TRACE(failing);
        TwoItemsThenThree fixture;
        const QMap<QString, QByteArray> before = fixture.files();
        ASSERT_EQ(before.size(), 3);
        auto calls = std::make_shared<int>(0);
        ProjectDataSerialize::setWriterForTest([calls, failing](QIODevice& file, const QByteArray& bytes) {
            if (++*calls != failing) {
                return file.write(bytes) == bytes.size();
            }
            file.write(bytes.left(bytes.size() / 3)); // then the disk is full
            return false;
        });
        ProjectDataSerialize writer;
        fixtures::QtMessages messages;
        EXPECT_FALSE(writer.saveProjData(fixture.project, fixture.configs));
        ProjectDataSerialize::setWriterForTest({});
        EXPECT_EQ(*calls, failing) << "nothing is written after the failure";
        EXPECT_EQ(fixture.files(), before) << "every previous file byte for byte, no temporary file";
        EXPECT_TRUE(writer.errorString().startsWith(fixture.folder)) << writer.errorString().toStdString();
        EXPECT_TRUE(messages.contains("save proj failed"));

        // The next save that can write puts all of it in place.
        ProjectDataSerialize again;
        EXPECT_TRUE(again.saveProjData(fixture.project, fixture.configs));
        EXPECT_TRUE(again.errorString().isEmpty());
        EXPECT_EQ(fixture.files().size(), 4);
    }
}

// The same with a real short write: the save runs in a child whose files may
// not grow past a few kilobytes (the limit holds for root as well).
TEST(ProjectFolder, FileSizeLimitDuringASaveReplacesNothing)
{
    TwoItemsThenThree fixture;
    const QMap<QString, QByteArray> before = fixture.files();
    // Room for every file saved before (the edited item too), not for the
    // new item, which tracks four times as many frames.
    int largest = 0;
    for (const QByteArray& bytes : before) {
        largest = std::max(largest, bytes.size());
    }
    RenderConfig& added = fixture.configs.values()[2];
    added.track_segments.push_back(fixtures::trackingSegment(0, 2999, 3000));
    const rlim_t room = rlim_t(largest + largest / 4);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            room, room
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        ProjectDataSerialize writer;
        const bool saved = writer.saveProjData(fixture.project, fixture.configs);
        const bool named = writer.errorString().contains(QUuid(added.source_info.uuid).toString(QUuid::WithoutBraces));
        _exit(saved ? 1 : named ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save reported success, 2: the error does not name the file";
    EXPECT_EQ(fixture.files(), before);
}

// A process killed at any moment of a save leaves a project whose every item
// has its configuration: the configurations are put in place before the
// project file names their items.
TEST(ProjectFolder, KilledWhileSavingNeverLeavesAnItemWithoutItsConfiguration)
{
    std::mt19937 random(11);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        TempHome home;
        ProjectData project;
        project.uuid = QUuid::createUuid();
        const QString folder
            = ProjectDataSerialize::documentsDataFolder() + project.uuid.toString(QUuid::WithoutBraces);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            velmor::PbMutexList<RenderConfig> configs;
            for (int i = 0;; ++i) {
                // Each save adds an item.
                RenderConfig c = everyMemberChanged(i % 5);
                ProjectItemData item;
                item.uuid = QUuid(c.source_info.uuid);
                project.vecItemData.append(item);
                configs.append(c);
                ProjectDataSerialize().saveProjData(project, configs);
            }
        }
        usleep(30000 + random() % 120000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const QString id = project.uuid.toString(QUuid::WithoutBraces);
        QJsonObject json;
        if (!QFileInfo::exists(folder + "/" + id + ".veproj")) {
            continue; // killed before the first save completed
        }
        ASSERT_TRUE(ProjectDataDeserialize().readJsonFromFile(json, folder, id + ".veproj"));
        ProjectData back;
        ProjectDataDeserialize().deserialProjectData(back, json);
        for (const ProjectItemData& item : back.vecItemData) {
            QJsonObject config;
            EXPECT_TRUE(ProjectDataDeserialize().readJsonFromFile(
                config, folder + "/renderconfig/", item.uuid.toString(QUuid::WithoutBraces) + ".json"))
                << "item " << item.uuid.toString().toStdString() << " of " << back.vecItemData.size();
        }
    }
}

// The open of a project and the writer spend one budget over its item files,
// to the byte, the frame and the value: a project at the budget saves and
// opens; one past it in any part is refused by the writer (nothing replaced)
// and stops the open, whose reader says it stopped at the budget.
TEST(ProjectFile, ItemFilesSpendOneBudgetAsWrittenAndAsOpened)
{
    using Budget = ProjectDataDeserialize::ProjectBudget;
    struct Restore {
        ~Restore() { ProjectDataDeserialize::setProjectBudgetForTest({}); }
    } restore;
    TwoItemsThenThree fixture;
    ASSERT_TRUE(ProjectDataSerialize().saveProjData(fixture.project, fixture.configs));
    const QString configFolder = fixture.folder + "/renderconfig/";
    const auto itemFile
        = [&](int i) { return fixture.project.vecItemData[i].uuid.toString(QUuid::WithoutBraces) + ".json"; };
    struct Open {
        bool ok = true;
        QString cause;
        Budget left;
    };
    const auto open = [&] {
        Open o;
        o.left = ProjectDataDeserialize::projectBudget();
        for (int i = 0; i < fixture.project.vecItemData.size(); ++i) {
            ProjectDataDeserialize reader;
            RenderConfig c;
            if (!reader.readRenderConfigFile(c, configFolder, itemFile(i), &o.left)) {
                o.ok = false;
                o.cause = reader.errorString();
                EXPECT_TRUE(reader.overBudget()) << o.cause.toStdString();
                break;
            }
        }
        return o;
    };
    const Open whole = open();
    ASSERT_TRUE(whole.ok) << whole.cause.toStdString();
    const Budget full;
    Budget cost;
    cost.bytes = full.bytes - whole.left.bytes;
    cost.frames = full.frames - whole.left.frames;
    cost.tree = full.tree - whole.left.tree;
    qint64 frames = 0;
    qint64 bytes = 0;
    for (int i = 0; i < fixture.configs.size(); ++i) {
        frames += ProjectDataSerialize::viewFrameCount(fixture.configs.values()[i]);
        bytes += QFileInfo(configFolder + itemFile(i)).size();
    }
    EXPECT_EQ(cost.frames, frames);
    EXPECT_EQ(cost.bytes, bytes);
    EXPECT_GT(cost.tree, 0);

    // At the budget: saved and opened, with nothing left.
    ProjectDataDeserialize::setProjectBudgetForTest(cost);
    ProjectDataSerialize atBudget;
    ASSERT_TRUE(atBudget.saveProjData(fixture.project, fixture.configs)) << atBudget.errorString().toStdString();
    const Open exact = open();
    ASSERT_TRUE(exact.ok) << exact.cause.toStdString();
    EXPECT_EQ(exact.left.bytes, 0);
    EXPECT_EQ(exact.left.frames, 0);
    EXPECT_EQ(exact.left.tree, 0);

    const struct {
        const char* what;
        qint64 Budget::*part;
        const char* cause;
    } cases[] = {
        { "a byte short", &Budget::bytes, "the project's item files are larger than 4096 MiB together" },
        { "a frame short", &Budget::frames,
            "the project's item files hold more than 8388608 tracked and key frames together" },
        { "a value short", &Budget::tree,
            "the project's item files hold too many values together (more than 256 MiB of them once read)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Budget shortOf = cost;
        shortOf.*c.part -= 1;
        ProjectDataDeserialize::setProjectBudgetForTest(shortOf);
        fixture.configs.values()[0].seam_width += 1; // an edit the refused save would write
        const QMap<QString, QByteArray> before = fixture.files();
        ProjectDataSerialize writer;
        EXPECT_FALSE(writer.saveProjData(fixture.project, fixture.configs));
        EXPECT_TRUE(writer.errorString().contains(QString(c.cause) + ", more than is read back"))
            << writer.errorString().toStdString();
        EXPECT_EQ(fixture.files(), before) << "nothing replaced, nothing left beside";
        const Open refused = open();
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.cause, c.cause);
    }
}

// Reading a file costs memory by its size, not by the size cap: a child
// whose address space may grow by far less than the cap reads a project file
// and a render configuration.
TEST(ProjectFile, ReadingTakesMemoryByTheFileNotByTheCap)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves address space beyond any limit";
#endif
    static_assert(ProjectDataDeserialize::kMaxFileBytes >= 8LL * 1024 * 1024, "the cap is above the child's room");
    TwoItemsThenThree fixture;
    const QString id = fixture.project.uuid.toString(QUuid::WithoutBraces);
    const QString config = QUuid(fixture.configs.values()[0].source_info.uuid).toString(QUuid::WithoutBraces) + ".json";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The address space in use now plus half the cap of room.
        const rlim_t inUse = addressSpaceInUse();
        if (inUse == 0) {
            _exit(3);
        }
        const rlim_t room = inUse + rlim_t(ProjectDataDeserialize::kMaxFileBytes / 2);
        struct rlimit limit {
            room, room
        };
        setrlimit(RLIMIT_AS, &limit);
        bool ok = false;
        try {
            QJsonObject a;
            QJsonObject b;
            ok = ProjectDataDeserialize().readJsonFromFile(a, fixture.folder, id + ".veproj")
                && ProjectDataDeserialize().readJsonFromFile(b, fixture.folder + "/renderconfig/", config)
                && a.value("uuid").toString() == id && b.size() == 65;
        } catch (...) {
            _exit(2);
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the reader died (out of memory)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not read back, 2: allocation failed, 3: no /proc";

    // Larger than the cap is still refused, without reading it.
    QTemporaryDir dir;
    QFile big(dir.path() + "/big.veproj");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(ProjectDataDeserialize::kMaxFileBytes + 1)); // sparse
    big.close();
    QJsonObject json;
    fixtures::QtMessages messages;
    EXPECT_FALSE(ProjectDataDeserialize().readJsonFromFile(json, dir.path(), "big.veproj"));
    EXPECT_TRUE(messages.contains("is larger than"));
}

namespace {

// What is at `path` itself: its lstat() type, and a link's target.
struct Place {
    bool link = false;
    bool regular = false;
    QString target;
};
Place placeAt(const QString& path)
{
    Place place;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        place.link = S_ISLNK(st.st_mode);
        place.regular = S_ISREG(st.st_mode);
        place.target = place.link ? QFile::symLinkTarget(path) : QString();
    }
    return place;
}

void linkTo(const QString& target, const QString& path)
{
    QFile::remove(path);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0)
        << path.toStdString();
}

} // namespace

// A project file that is a symbolic link, to another program's JSON file or
// to nothing, is not read; its next write puts the file in the link's place
// and keeps the link aside, the file it names byte for byte, and a dangling
// link's target is never made.
TEST(ProjectFile, LinksAreNeitherReadNorWrittenThrough)
{
    QTemporaryDir dir;
    const QString outside = dir.path() + "/other program";
    const QByteArray theirs = R"({"theirs": true, "seam_width": 3})";
    writeBytes(outside + "/settings.json", theirs);
    const QString project = dir.path() + "/project";
    QDir().mkpath(project);
    const QString file = project + "/p.veproj";
    for (const QString& target : { outside + "/settings.json", outside + "/made.json" }) {
        SCOPED_TRACE(target.toStdString());
        QFile::remove(file + ".unreadable");
        linkTo(target, file);
        QJsonObject json { { "kept", true } };
        fixtures::QtMessages messages;
        ProjectDataDeserialize reader;
        EXPECT_FALSE(reader.readJsonFromFile(json, project, "p.veproj"));
        EXPECT_EQ(reader.errorString(), "not a regular file but a symbolic link");
        EXPECT_FALSE(reader.fileMissing()) << "a dangling link is no missing file";
        EXPECT_FALSE(reader.passingFailure());
        EXPECT_EQ(json, (QJsonObject { { "kept", true } }));
        EXPECT_TRUE(messages.contains(file.toStdString() + " (not a regular file but a symbolic link)"));

        QJsonObject ours { { "ours", 1 } };
        EXPECT_TRUE(ProjectDataSerialize().writeJsonToFile(ours, project, "p.veproj"));
        EXPECT_EQ(readBytes(outside + "/settings.json"), theirs) << "the linked file is kept byte for byte";
        EXPECT_FALSE(QFileInfo::exists(outside + "/made.json")) << "nothing is made outside the project";
        EXPECT_TRUE(placeAt(file).regular);
        EXPECT_EQ(placeAt(file + ".unreadable").target, target) << "the link is kept aside";
        ASSERT_TRUE(ProjectDataDeserialize().readJsonFromFile(json, project, "p.veproj"));
        EXPECT_EQ(json, ours);
    }
    EXPECT_EQ(QDir(outside).entryList(QDir::Files | QDir::Hidden), QStringList { "settings.json" });
}

// A save of a whole project whose files were replaced by links (the project
// file, item files, the item folder itself) writes nothing outside the
// project: the files go in the links' places, the links are kept aside, and
// the linked files stay whole.
TEST(ProjectFolder, ASaveNeverWritesThroughALink)
{
    TwoItemsThenThree fixture;
    const QString outside = fixture.home.path() + "/elsewhere";
    const QByteArray theirs = R"({"theirs": true})";
    writeBytes(outside + "/theirs.json", theirs);
    writeBytes(outside + "/folder/kept.txt", "kept");
    const QString id = fixture.project.uuid.toString(QUuid::WithoutBraces);
    const auto itemFile = [&](int i) {
        return fixture.folder + "/renderconfig/"
            + QUuid(fixture.configs.values()[size_t(i)].source_info.uuid).toString(QUuid::WithoutBraces) + ".json";
    };
    const QString projectFile = fixture.folder + "/" + id + ".veproj";
    linkTo(outside + "/theirs.json", projectFile);
    linkTo(outside + "/theirs.json", itemFile(0));
    linkTo(outside + "/made.json", itemFile(1));

    ProjectDataSerialize writer;
    ASSERT_TRUE(writer.saveProjData(fixture.project, fixture.configs)) << writer.errorString().toStdString();
    EXPECT_EQ(readBytes(outside + "/theirs.json"), theirs);
    EXPECT_FALSE(QFileInfo::exists(outside + "/made.json"));
    for (const QString& file : { projectFile, itemFile(0), itemFile(1), itemFile(2) }) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(placeAt(file).regular);
        QJsonObject json;
        EXPECT_TRUE(ProjectDataDeserialize().readJsonFromFile(json, QFileInfo(file).path(), QFileInfo(file).fileName()));
    }
    EXPECT_EQ(placeAt(projectFile + ".unreadable").target, outside + "/theirs.json");
    EXPECT_EQ(placeAt(itemFile(0) + ".unreadable").target, outside + "/theirs.json");
    EXPECT_EQ(placeAt(itemFile(1) + ".unreadable").target, outside + "/made.json");

    // The item folder as a link to another folder: the items are written into
    // a folder of the project's own, the other folder keeps only its file.
    const QString configFolder = fixture.folder + "/renderconfig";
    ASSERT_TRUE(QDir(configFolder).removeRecursively());
    linkTo(outside + "/folder", configFolder);
    ASSERT_TRUE(ProjectDataSerialize().saveProjData(fixture.project, fixture.configs));
    EXPECT_EQ(QDir(outside + "/folder").entryList(QDir::Files | QDir::Hidden), QStringList { "kept.txt" });
    EXPECT_FALSE(placeAt(configFolder).link);
    EXPECT_TRUE(QFileInfo(itemFile(0)).isFile());
    EXPECT_EQ(placeAt(configFolder + ".unreadable").target, outside + "/folder");
    EXPECT_EQ(QDir(outside).entryList(QDir::Files | QDir::Hidden), QStringList { "theirs.json" });
}

// ---------------------------------------------------------------- item files

namespace {

// The two ways of reading an item file: frames read straight into their
// records, and the JSON tree the render-configuration reader takes.
RenderConfig readStraight(const QString& dir, const QString& name, bool* ok)
{
    RenderConfig c;
    *ok = ProjectDataDeserialize().readRenderConfigFile(c, dir, name);
    return c;
}

RenderConfig readThroughTree(const QString& dir, const QString& name, bool* ok)
{
    QJsonObject json;
    *ok = ProjectDataDeserialize().readJsonFromFile(json, dir, name);
    return readConfig(json);
}

// An object's text, for comparisons that show what differs.
std::string text(const QJsonObject& o)
{
    return QJsonDocument(o).toJson().toStdString();
}

// Two reads agree in every stored member, the frames in every field.
void expectSameRead(const RenderConfig& a, const RenderConfig& b)
{
    EXPECT_EQ(text(serial(a)), text(serial(b)));
    fixtures::expectSameKeyFrames(a.keyframes, b.keyframes);
    fixtures::expectSameKeyFrames(a.keyframes_equi, b.keyframes_equi);
    fixtures::expectSameSegments(a.track_segments, b.track_segments);
}

} // namespace

// The item file the save writes is, value for value, the object Qt's own
// writer would have written (Qt's parser reads it back to it), and both
// readers give back every saved member.
TEST(ItemFile, SavedTextIsTheRenderConfigurationObject)
{
    TempHome home;
    ProjectData project;
    project.uuid = QUuid::createUuid();
    velmor::PbMutexList<RenderConfig> configs;
    RenderConfig config = everyMemberChanged(2);
    config.keyframes_equi.push_back(fixtures::keyFrame(7, 1e-7f)); // a number Qt writes with an exponent
    config.track_segments.push_back(RenderConfig::TrackingSegment()); // one without frames
    configs.append(config);
    ASSERT_TRUE(ProjectDataSerialize().saveProjData(project, configs));
    const QString dir
        = ProjectDataSerialize::documentsDataFolder() + project.uuid.toString(QUuid::WithoutBraces) + "/renderconfig";
    const QString name = QUuid(config.source_info.uuid).toString(QUuid::WithoutBraces) + ".json";

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(readBytes(dir + "/" + name), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(text(doc.object()), text(serial(config)));

    bool straight = false;
    bool tree = false;
    const RenderConfig a = readStraight(dir, name, &straight);
    const RenderConfig b = readThroughTree(dir, name, &tree);
    ASSERT_TRUE(straight && tree);
    EXPECT_EQ(text(serial(a)), text(serial(config)));
    expectSameRead(a, b);
    ASSERT_EQ(a.track_segments.size(), 4u);
    EXPECT_EQ(a.track_segments[2].trackframes.size(), 1000u);
    EXPECT_TRUE(a.track_segments[3].trackframes.empty());
}

// Odd frame arrays read straight into records as the tree reader reads
// them: the later of two keys wins, an element that is no object is
// skipped, a value of the wrong type gives its fallback, unknown members
// (nested too) are passed over, and so on per segment.
TEST(ItemFile, FramesReadStraightAsTheTreeReaderReadsThem)
{
    const char* const cases[] = {
        // elements of every kind; a view object that lacks fields, a view that is no object
        R"({"keyframes": [1, "x", null, [], {"frm_idx": 3, "main_view": 5, "smooth_mode": "x", "is_tracking_frame": 1},
            {"main_view": {"yaw": 2, "fov": [1, {"a": 2}], "pitch": true}, "main_view": {"roll": 1.5}, "smooth_mode": 2},
            {"frm_idx": 2.5, "extra": {"deep": [[{"main_view": {"yaw": 9}}]]}, "is_tracking_frame": true},
            {"frm_idx": 4294967296, "smooth_mode": 1e20}, {"frm_idx": -0, "smooth_mode": 2147483647},
            {"frm_idx": 12, "frm_idx": "later", "main_view": {"yaw": 1, "yaw": "later"}}]})",
        // a later key that is no array leaves the default, a later array replaces the earlier one
        R"({"keyframes": [{"frm_idx": 1}], "keyframes": "none", "keyframes_equi": [{"frm_idx": 1}],
            "keyframes_equi": [{"frm_idx": 2, "main_view": {}}]})",
        // segments: no object, frames that are no array, two frame arrays, a later segment array
        R"({"track_segments": [{"trackframes": [{"frm_idx": 99}]}],
            "track_segments": [5, {"trackframes": [{"frm_idx": 4, "main_view": {"yaw": 1}}, null, {"smooth_mode": 3}],
            "start_idx": 3}, [], {"trackframes": "none", "end_idx": 8}, {"trackframes": [{}], "trackframes": [{"frm_idx": 9}]},
            {"start_idx": 1}]})",
        // a later segment key that is no array
        R"({"track_segments": [{"trackframes": [{"frm_idx": 99}]}], "track_segments": 7})",
        // frame keys nested where they mean nothing
        R"({"gps_switch": {"keyframes": [{"frm_idx": 5}]}, "trackframes": [{"frm_idx": 5}],
            "speed_effects": [{"trackframes": [{"frm_idx": 5}]}], "keyframes": [{"trackframes": [{"frm_idx": 1}]}]})",
        // nothing at all
        R"({})",
    };
    QTemporaryDir dir;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        writeBytes(dir.path() + "/c.json", cases[i]);
        bool straight = false;
        bool tree = false;
        const RenderConfig a = readStraight(dir.path(), "c.json", &straight);
        const RenderConfig b = readThroughTree(dir.path(), "c.json", &tree);
        ASSERT_TRUE(straight && tree);
        expectSameRead(a, b);
    }
}

namespace {

// Runs `read` in a child whose address space may grow by `room` bytes only;
// the child's exit code: 0 for a refusal whose reason contains `cause`, 1
// for a read that succeeded, 2 for another reason (written to `reason`), 3
// for an allocation that failed, 4 for no /proc.
int refusedWithin(rlim_t room, const char* cause, const std::function<bool(ProjectDataDeserialize&)>& read)
{
    const int code = fixtures::inChildWithin(room, [&] {
        try {
            ProjectDataDeserialize reader;
            if (read(reader)) {
                return 1;
            }
            // The reason is for a person: it never quotes the file at length.
            if (!reader.errorString().contains(QLatin1String(cause)) || reader.errorString().size() > 400) {
                std::fprintf(stderr, "reason: %s\n", qPrintable(reader.errorString()));
                return 2;
            }
        } catch (...) {
            return 3;
        }
        return 0;
    });
    return code == 99 ? 4 : code;
}

QByteArray repeated(const QByteArray& head, const QByteArray& element, qint64 count, const QByteArray& tail)
{
    QByteArray out = head;
    out.reserve(int(head.size() + count * (element.size() + 1) + tail.size()));
    for (qint64 i = 0; i < count; ++i) {
        out += element;
        if (i + 1 < count) {
            out += ',';
        }
    }
    return out + tail;
}

} // namespace

// Hostile item and project files past each limit are refused with the
// reason, within a stated memory: a read never takes more than the tree
// budget, the frames and the longest token allow (here: 256 MiB of address
// space beyond what the program holds).
TEST(ItemFile, HostileFilesPastEachLimitAreRefusedWithinBoundedMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves address space beyond any limit";
#endif
    QTemporaryDir dir;
    const qint64 tooManyFrames = ProjectDataDeserialize::kMaxViewFrames + 1;
    const QByteArray longText(int(ProjectDataDeserialize::kMaxTokenBytes + 10), 'a');
    const QByteArray deep = QByteArray(600, '[') + QByteArray(600, ']');
    // One-letter texts past the tree budget (some 34 bytes each).
    const qint64 manyTexts = ProjectDataDeserialize::kMaxTreeBytes / 34 + 1000;
    const struct {
        const char* what;
        bool itemFile; // read as an item file, else as a project file
        QByteArray text;
        const char* cause;
    } cases[] = {
        { "a text past the longest token", true, "{\"rig_fn\": \"" + longText + "\"}", "longer than 1 MiB" },
        { "a number past the longest token", false, "{\"n\": " + QByteArray(longText.size(), '1') + "}",
            "longer than 1 MiB" },
        { "a long text with a bad escape at its end", false, "{\"x\": \"" + QByteArray(500000, 'a') + "\\q\"}",
            "not valid JSON" },
        { "nesting", false, "{\"x\": " + deep + "}", "nested deeper than 512 levels" },
        { "nesting inside a key frame", true, "{\"keyframes\": [{\"junk\": " + deep + "}]}",
            "nested deeper than 512 levels" },
        { "values past the tree budget", false, repeated("{\"vecCustomLogo\": [", "\"a\"", manyTexts, "]}"),
            "holds too many values (more than 64 MiB of them once read)" },
        { "values past the tree budget in an item file", true, repeated("{\"junk\": [", "\"a\"", manyTexts, "]}"),
            "holds too many values (more than 64 MiB of them once read)" },
        { "frames past their count", true, repeated("{\"keyframes\": [", "{}", tooManyFrames, "]}"),
            "more than 2097152 tracked and key frames" },
        { "frames past their count over segments", true,
            repeated("{\"track_segments\": [{\"trackframes\": [", "{}", tooManyFrames / 2, "]}, ")
                + repeated("{\"trackframes\": [", "{}", tooManyFrames / 2 + 1, "]}]}"),
            "more than 2097152 tracked and key frames" },
        { "a project file past its cap", false, "{\"a\": \"" + QByteArray(1000, 'a') + "\"}", "larger than 16 MiB" },
        { "an item file past its cap", true, "{\"keyframes\": [", "larger than 512 MiB" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.path() + "/f.json";
        writeBytes(path, c.text);
        if (QByteArray(c.cause).startsWith("larger than")) {
            QFile grow(path); // sparse: costs no disk
            ASSERT_TRUE(grow.open(QIODevice::ReadWrite));
            ASSERT_TRUE(grow.resize(
                (c.itemFile ? ProjectDataDeserialize::kMaxItemFileBytes : ProjectDataDeserialize::kMaxFileBytes) + 1));
        }
        const int result = refusedWithin(256u << 20, c.cause, [&](ProjectDataDeserialize& reader) {
            if (c.itemFile) {
                RenderConfig config;
                return reader.readRenderConfigFile(config, dir.path(), "f.json");
            }
            QJsonObject json;
            return reader.readJsonFromFile(json, dir.path(), "f.json");
        });
        EXPECT_EQ(result, 0) << "1: read, 2: another reason, 3: out of memory, 4: no /proc, <0: died";
    }
}

// Spaces between values, as many as an item file may hold, cost nothing to
// read: the parser is never handed more than a short run of them (it would
// keep them all), and the file reads as the same file without them, with
// 64 MiB of address space to spare.
TEST(ItemFile, SpacesBetweenValuesAreReadWithinBoundedMemory)
{
    constexpr int GuardedSpaceRun = 4096; // as many spaces in a row as the parser is handed
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves address space beyond any limit";
#endif
    QTemporaryDir dir;
    const QByteArray spaces = QByteArray(40 << 20, ' ') + QByteArray(8 << 20, '\n') + QByteArray(8 << 20, '\t');
    const QList<QByteArray> pieces = { "{\"keyframes\": [", "{\"frm_idx\": 3, \"main_view\": {\"yaw\": 1.5}}", ",",
        "{\"frm_idx\": 9, \"smooth_mode\": 2}", "], \"track_segments\": [{\"trackframes\": [{\"frm_idx\": 4}]}]",
        // spaces inside a text are its own
        ", \"rig_fn\": \"rig" + QByteArray(3 * GuardedSpaceRun, ' ') + "file\"", "}" };
    QByteArray plain;
    QByteArray padded;
    for (const QByteArray& piece : pieces) {
        plain += piece;
        padded += spaces + piece;
    }
    padded += spaces; // and after the end
    ASSERT_LT(padded.size(), int(ProjectDataDeserialize::kMaxItemFileBytes));
    writeBytes(dir.path() + "/plain.json", plain);
    writeBytes(dir.path() + "/padded.json", padded);
    padded.clear();
    padded.squeeze();
    bool read = false;
    const RenderConfig expected = readStraight(dir.path(), "plain.json", &read);
    ASSERT_TRUE(read);
    ASSERT_EQ(expected.keyframes.size(), 2u);
    ASSERT_EQ(expected.rig_fn.size(), 3 * GuardedSpaceRun + 7);
    const int code = fixtures::inChildWithin(64u << 20, [&] {
        bool ok = false;
        const RenderConfig got = readStraight(dir.path(), "padded.json", &ok);
        if (!ok) {
            return 1;
        }
        expectSameRead(got, expected);
        return ::testing::Test::HasFailure() ? 2 : 0;
    });
    EXPECT_EQ(code, 0) << "1: not read, 2: read otherwise, 99: no /proc, else died";
}

// The longest token is counted to the byte wherever it lies against the
// chunks a file is read in: a text or number of exactly the limit is read
// (an escape counts both its bytes), one byte more is refused.
TEST(ProjectFile, TheLongestTokenIsCountedToTheByteAcrossChunks)
{
    QTemporaryDir dir;
    constexpr int kMax = int(ProjectDataDeserialize::kMaxTokenBytes);
    const QByteArray head = "{\"x\": ";
    const struct {
        const char* what;
        QByteArray token; // as in the file
        bool read;
    } cases[] = {
        { "a text at the limit", '"' + QByteArray(kMax, 'a') + '"', true },
        { "a text a byte past it", '"' + QByteArray(kMax + 1, 'a') + '"', false },
        { "a text at the limit with an escape", '"' + QByteArray(kMax - 2, 'a') + "\\\"\"", true },
        { "a text with an escape a byte past it", '"' + QByteArray(kMax - 1, 'a') + "\\\"\"", false },
        { "a number at the limit", "0." + QByteArray(kMax - 3, '0') + "1", true },
        { "a number a byte past it", "0." + QByteArray(kMax - 2, '0') + "1", false },
    };
    // The token from the file's start, and from a byte before a chunk ends.
    for (const int pad : { 0, 64 * 1024 - int(head.size()) - 1 }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", padded by " + std::to_string(pad));
            writeBytes(dir.path() + "/t.veproj", "{" + QByteArray(pad, ' ') + head.mid(1) + c.token + "}");
            QJsonObject json;
            ProjectDataDeserialize reader;
            EXPECT_EQ(reader.readJsonFromFile(json, dir.path(), "t.veproj"), c.read)
                << reader.errorString().toStdString();
            if (c.read) {
                EXPECT_TRUE(json.contains("x"));
            } else {
                EXPECT_EQ(reader.errorString(), "holds a text or number longer than 1 MiB");
            }
        }
    }
}

// The writer keeps to what the readers take: a project beyond the listed
// limits, an item of more frames than are read back and a text too long to
// read are not saved (the previous files stay, the reason is given), and a
// project at the limits saves and reads back whole.
TEST(ItemFile, WhatCannotBeReadBackIsNotWritten)
{
    TempHome home;
    const auto projectWith = [](int items, int pathsEach) {
        ProjectData p;
        p.uuid = QUuid::createUuid();
        p.projectName = "limits";
        for (int i = 0; i < items; ++i) {
            ProjectItemData item;
            item.uuid = QUuid::createUuid();
            QStringList group;
            for (int k = 0; k < pathsEach; ++k) {
                group << QStringLiteral("/media/clip%1_%2.mp4").arg(i).arg(k);
            }
            item.vecFilePath = { group };
            p.vecItemData.append(item);
        }
        return p;
    };
    const auto itemWith = [](qint64 frames, const QString& rig) {
        RenderConfig c;
        c.source_info.uuid = QUuid::createUuid().toString();
        c.track_segments.resize(1);
        c.track_segments[0].trackframes.resize(size_t(frames));
        c.rig_fn = rig;
        velmor::PbMutexList<RenderConfig> list;
        list.append(c);
        return list;
    };
    velmor::PbMutexList<RenderConfig> none;
    const struct {
        const char* what;
        ProjectData project;
        velmor::PbMutexList<RenderConfig> configs;
        const char* cause; // empty: saved
    } cases[] = {
        { "items at the limit", projectWith(ProjectDataDeserialize::kMaxProjectItems, 1), none, "" },
        { "one item more", projectWith(ProjectDataDeserialize::kMaxProjectItems + 1, 1), none,
            "lists more than 10000 items" },
        { "paths past the limit", projectWith(1001, 100), none, "lists more than 100000 media paths" },
        { "frames past the limit", projectWith(1, 1), itemWith(ProjectDataDeserialize::kMaxViewFrames + 1, ""),
            "more than 2097152 tracked and key frames" },
        { "a text too long to read", projectWith(1, 1), itemWith(1, QString(200000, 'r')), "longer than 1 MiB" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectData project = c.project;
        velmor::PbMutexList<RenderConfig> configs = c.configs;
        const QString id = project.uuid.toString(QUuid::WithoutBraces);
        const QString folder = home.root + id;
        ProjectDataSerialize writer;
        const bool saved = writer.saveProjData(project, configs);
        if (*c.cause == 0) {
            ASSERT_TRUE(saved) << writer.errorString().toStdString();
            QJsonObject json;
            ProjectDataDeserialize reader;
            ASSERT_TRUE(reader.readJsonFromFile(json, folder, id + ".veproj")) << reader.errorString().toStdString();
            ProjectData back;
            ASSERT_TRUE(reader.deserialProjectData(back, json)) << reader.errorString().toStdString();
            EXPECT_EQ(back.vecItemData.size(), project.vecItemData.size());
            continue;
        }
        EXPECT_FALSE(saved);
        EXPECT_TRUE(writer.errorString().contains(c.cause)) << writer.errorString().toStdString();
        EXPECT_TRUE(writer.errorString().startsWith(folder)) << "names the file";
        EXPECT_FALSE(QFileInfo::exists(folder + "/" + id + ".veproj"));
        const QStringList left = QDir(folder + "/renderconfig").entryList(QDir::Files | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    }
}
