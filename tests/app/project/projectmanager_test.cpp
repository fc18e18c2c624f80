// The project manager against a documents folder built by the test: scan
// order and statuses, opening, autosave through the store, renames of the
// current project, deletion of a copied project.
#include "app/project/data/datamanager.h"
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/data/projectdataserialize.h"
#include "app/project/projectmanager.h"
#include "app/vepublicfunc.h"
#include "data/store_fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "data/project_fixtures.h"

namespace {

using fixtures::readBytes;
using fixtures::TempHome;
using fixtures::writeBytes;

// A project folder named by its identifier, written by the project's own writer.
QUuid writeProject(const TempHome& home, const QString& name, const QDateTime& modified, const QStringList& media)
{
    ProjectData p;
    p.uuid = QUuid::createUuid();
    p.projectName = name;
    p.createTime = modified;
    p.lastModifyTime = modified;
    if (!media.isEmpty()) {
        ProjectItemData item;
        item.uuid = QUuid::createUuid();
        item.vecFilePath = { media };
        p.vecItemData = { item };
    }
    QJsonObject json = ProjectDataSerialize().serialProjectData(p);
    const QString id = p.uuid.toString(QUuid::WithoutBraces);
    EXPECT_TRUE(ProjectDataSerialize().writeJsonToFile(json, home.root + id, id + ".veproj"));
    return p.uuid;
}

} // namespace

TEST(ProjectManager, ScanListsStatusesInOrderAndBrokenFilesLast)
{
    TempHome home;
    const QString media = home.path() + "/clip.mp4";
    writeBytes(media, "x");
    const QDateTime t0(QDate(2026, 1, 1), QTime(10, 0));
    const QUuid normal = writeProject(home, "normal", t0.addDays(3), { media });
    const QUuid empty = writeProject(home, "empty", t0.addDays(2), {});
    const QUuid moved = writeProject(home, "moved", t0.addDays(4), { media, home.path() + "/gone.mp4" });
    const QUuid noFile = QUuid::createUuid();
    QDir().mkpath(home.root + noFile.toString(QUuid::WithoutBraces));
    const QUuid truncated = QUuid::createUuid();
    const QString truncatedPath = home.root + truncated.toString(QUuid::WithoutBraces) + "/"
        + truncated.toString(QUuid::WithoutBraces) + ".veproj";
    writeBytes(truncatedPath, R"({"uuid":"x","vecItemData":[{)");
    writeBytes(home.root + "array/array.veproj", "[1,2]");
    QDir().mkpath(home.root + ".hidden");

    ProjectManager* pm = ProjectManager::instance();
    QSignalSpy records(pm, &ProjectManager::s_parseLocalExistProj);
    QSignalSpy complete(pm, &ProjectManager::s_parseLocalExistProjComplete);
    fixtures::QtMessages messages;
    pm->parseLocalExistProj();

    const QVector<ProjectData> list = pm->vecExistProjData();
    ASSERT_EQ(list.size(), 6);
    EXPECT_EQ(records.size(), 6);
    EXPECT_EQ(complete.size(), 1);
    EXPECT_EQ(list[0].uuid, moved);
    EXPECT_EQ(list[0].projectStatus, 4);
    EXPECT_EQ(list[0].vecLostMediaFile, QStringList { home.path() + "/gone.mp4" });
    EXPECT_EQ(list[1].uuid, normal);
    EXPECT_EQ(list[1].projectStatus, 0);
    EXPECT_EQ(list[2].uuid, empty);
    EXPECT_EQ(list[2].projectStatus, 1);
    QMap<QUuid, int> lastThree;
    for (int i = 3; i < 6; ++i) {
        lastThree.insert(list[i].uuid, list[i].projectStatus);
    }
    EXPECT_EQ(lastThree.value(noFile), 2);
    EXPECT_EQ(lastThree.value(truncated), 3);
    EXPECT_EQ(lastThree.value(QUuid()), 3); // "array": no identifier, unreadable file
    EXPECT_TRUE(messages.contains(truncatedPath.toStdString())) << "the log names the broken file";
    EXPECT_EQ(records.at(0).at(0).value<ProjectData>().uuid, moved);

    // Broken projects do not open and nothing on disk changes.
    const QByteArray before = readBytes(truncatedPath);
    EXPECT_FALSE(pm->loadCurProjDataAndRenderConfig(truncated));
    EXPECT_FALSE(pm->loadCurProjDataAndRenderConfig(noFile));
    EXPECT_FALSE(pm->loadCurProjDataAndRenderConfig(QUuid::createUuid()));
    EXPECT_TRUE(messages.contains("ProjectManager. get projectdata width uuid faild."));
    EXPECT_EQ(readBytes(truncatedPath), before);

    // Opening a project with missing media keeps its status; an empty one opens with no configurations.
    EXPECT_TRUE(pm->loadCurProjDataAndRenderConfig(moved));
    EXPECT_EQ(pm->curProjDataCopy().projectStatus, 4);
    EXPECT_TRUE(pm->loadCurProjDataAndRenderConfig(empty));
    EXPECT_TRUE(pm->curMapRenderConfig().isEmpty());

    // Lost media listed twice, and the recheck after the file came back.
    writeBytes(home.path() + "/gone.mp4", "back");
    ProjectData data;
    data.uuid = moved;
    pm->recheckLostMediaFile(data);
    EXPECT_EQ(data.projectStatus, 0);
    EXPECT_TRUE(data.vecLostMediaFile.isEmpty());
    ProjectData unknown;
    unknown.uuid = QUuid::createUuid();
    pm->recheckLostMediaFile(unknown);
    EXPECT_TRUE(unknown.uuid.isNull());
}

TEST(ProjectManager, EditsInTheStoreAreSavedAndReopenedEqual)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    pm->getCurProjData().iconPath = "old.jpg";
    pm->createNewProjData();
    const ProjectData created = pm->curProjDataCopy();
    EXPECT_TRUE(created.iconPath.isEmpty()) << "a new project does not inherit the last icon";
    const QString id = created.uuid.toString(QUuid::WithoutBraces);
    EXPECT_TRUE(QFileInfo::exists(home.root + id + "/" + id + ".veproj"));
    EXPECT_EQ(VePublicFunc::getCacheFileName("item", AIDenoise), home.root + id + "/cache/AIDenoise/item.")
        << "the result caches live in the current project's folder";

    RenderConfig c;
    const QUuid item = QUuid::createUuid();
    c.source_info.uuid = item.toString();
    c.source_info.file_name = "/m/a.mp4";
    c.source_info.stream_files = { { "/m/a.mp4" } };
    c.source_info.media_kind = static_cast<decltype(c.source_info.media_kind)>(7);
    c.source_info.thumbnail = cv::Mat(20, 41, CV_8UC3, cv::Scalar(0, 128, 255));
    c.seam_width = 5;
    c.keyframes = { RenderConfig::KeyFrame() };
    DataManager::instance()->clear();
    DataManager::instance()->addRenderConfig(c, true);

    const ProjectData saved = pm->curProjDataCopy();
    ASSERT_EQ(saved.vecItemData.size(), 1);
    EXPECT_EQ(saved.vecItemData[0].uuid, item);
    EXPECT_EQ(saved.vecItemData[0].pixmap.width(), 20) << "left half of a stereo thumbnail";
    EXPECT_TRUE(QFileInfo::exists(home.root + id + "/" + item.toString(QUuid::WithoutBraces) + ".jpg"));

    // Custom logos of a project made since the last scan reach the disk.
    ProjectData changed = pm->curProjDataCopy();
    changed.vecCustomLogo = QStringList { "/logos/mine.png" };
    pm->udpateOneProjData(changed, changed.uuid);
    pm->parseLocalExistProj();
    const ProjectData listed = pm->getProjDataByUUid(created.uuid);
    EXPECT_EQ(listed.vecCustomLogo, QStringList { "/logos/mine.png" });
    EXPECT_EQ(listed.projectStatus, 4); // /m/a.mp4 does not exist

    ASSERT_TRUE(pm->loadCurProjDataAndRenderConfig(created.uuid));
    ASSERT_TRUE(pm->curMapRenderConfig().contains(item));
    EXPECT_EQ(pm->curMapRenderConfig().value(item).seam_width, 5);
    EXPECT_EQ(pm->curMapRenderConfig().value(item).keyframes.size(), 1u);
    DataManager::instance()->clear();
}

TEST(ProjectManager, DeletingACopiedProjectRemovesOnlyItsOwnFolder)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    // The original project, made after the scan below would see it.
    const QUuid original = QUuid::createUuid();
    const QString originalId = original.toString(QUuid::WithoutBraces);
    // A copy renamed by hand: its own folder and file name, the original's identifier inside.
    ProjectData copy;
    copy.uuid = original;
    copy.projectName = "copy";
    copy.lastModifyTime = QDateTime::currentDateTime();
    QJsonObject json = ProjectDataSerialize().serialProjectData(copy);
    ASSERT_TRUE(ProjectDataSerialize().writeJsonToFile(json, home.root + "copied", "copied.veproj"));
    pm->parseLocalExistProj();
    ASSERT_EQ(pm->vecExistProjData().size(), 1);
    writeBytes(home.root + originalId + "/" + originalId + ".veproj", "{}");

    pm->deleteLocalProj({ original });
    EXPECT_TRUE(pm->vecExistProjData().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.root + "copied"));
    EXPECT_TRUE(QFileInfo::exists(home.root + originalId + "/" + originalId + ".veproj"));
}

TEST(ProjectManager, NewProjectNamesAndUniqueNames)
{
    const QDateTime day(QDate(2026, 7, 14), QTime(8, 0));
    EXPECT_EQ(ProjectManager::newProjectName(day, 1), "07142026");
    EXPECT_EQ(ProjectManager::newProjectName(day, 2), "20260714");
    EXPECT_EQ(ProjectManager::newProjectName(day, 3), "20260714");

    TempHome home;
    writeProject(home, "07142026", QDateTime::currentDateTime(), {});
    writeProject(home, "07142026(1)", QDateTime::currentDateTime(), {});
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    EXPECT_EQ(pm->checkFileNameExist("07142026"), "07142026(2)");
    EXPECT_EQ(pm->checkFileNameExist("trip"), "trip");
    writeProject(home, "Trip", QDateTime::currentDateTime(), {});
    pm->parseLocalExistProj();
    EXPECT_EQ(pm->checkFileNameExist("trip"), "trip");
}
