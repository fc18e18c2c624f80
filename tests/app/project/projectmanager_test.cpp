// The project manager against a documents folder built by the test: scan
// order and statuses, opening, autosave through the store, renames of the
// current project, deletion of a copied project.
#include "app/project/data/datamanager.h"
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/data/projectdataserialize.h"
#include "app/project/projectmanager.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "data/store_fixtures.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "data/namedpipe_fixture.h"
#include "data/project_fixtures.h"

namespace {

using fixtures::readBytes;
using fixtures::writeBytes;
// The writer thread's saves land in the home before it goes.
using TempHome = fixtures::ProjectHome;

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

// The start page's order: newest modification first; projects modified
// within the same second (times are kept to the second) in one fixed order,
// the newer creation first, then by folder, whatever files are written into
// their folders between the scans (the listing's own order follows those).
TEST(ProjectManager, ScanOrderIsFixedForEqualTimesWhateverTheFoldersTimes)
{
    TempHome home;
    const QDateTime t0(QDate(2026, 1, 1), QTime(10, 0));
    const auto write = [&](const QString& name, const QDateTime& modified, const QDateTime& created) {
        const QUuid uuid = writeProject(home, name, modified, {});
        const QString id = uuid.toString(QUuid::WithoutBraces);
        const QString file = home.root + id + "/" + id + ".veproj";
        QJsonObject json = QJsonDocument::fromJson(readBytes(file)).object();
        json["createTime"] = created.toString("yyyy-MM-dd hh:mm:ss");
        writeBytes(file, QJsonDocument(json).toJson());
        return uuid;
    };
    const QUuid newest = write("newest", t0.addSecs(60), t0);
    QVector<QUuid> sameSecond;
    for (int i = 0; i < 4; ++i) {
        sameSecond << write(QStringLiteral("same %1").arg(i), t0, t0.addSecs(-100));
    }
    const QUuid createdLater = write("created later", t0, t0.addSecs(-10));
    ProjectManager* pm = ProjectManager::instance();
    QVector<QUuid> first;
    for (int round = 0; round < 4; ++round) {
        // A file written into another folder each round (a thumbnail, a
        // cache) moves that folder's time.
        const QUuid touched = sameSecond[round % sameSecond.size()];
        writeBytes(home.root + touched.toString(QUuid::WithoutBraces) + QStringLiteral("/round%1.jpg").arg(round), "x");
        pm->parseLocalExistProj();
        QVector<QUuid> order;
        for (const ProjectData& data : pm->vecExistProjData()) {
            order << data.uuid;
        }
        ASSERT_EQ(order.size(), 6);
        EXPECT_EQ(order[0], newest);
        EXPECT_EQ(order[1], createdLater) << "the newer creation first among equal times";
        if (round == 0) {
            first = order;
            QStringList folders;
            for (int i = 2; i < 6; ++i) {
                folders << order[i].toString(QUuid::WithoutBraces);
            }
            QStringList sorted = folders;
            std::sort(sorted.begin(), sorted.end(), std::greater<QString>());
            EXPECT_EQ(folders, sorted) << "then by folder";
        } else {
            EXPECT_EQ(order, first) << "round " << round;
        }
    }
}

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

// Named pipes where project files belong (a project file; a render
// configuration of a project that opens) block nothing: the scan lists the
// good projects and the pipe's project as unreadable, naming the pipe in the
// log, and the project opens without the pipe's configuration. Each pipe's
// watchdog releases a reader still blocked after 5 s: a count above 0 is a
// scan or an open that would have hung.
TEST(ProjectManager, NamedPipesInTheDocumentsFolderBlockNothing)
{
    TempHome home;
    const QString media = home.path() + "/clip.mp4";
    writeBytes(media, "x");
    const QDateTime t0(QDate(2026, 1, 1), QTime(10, 0));
    const QUuid first = writeProject(home, "first", t0.addDays(2), { media });
    const QUuid second = writeProject(home, "second", t0.addDays(1), {});
    const QString pipeId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString pipePath = home.root + pipeId + "/" + pipeId + ".veproj";
    fixtures::NamedPipe projectPipe(pipePath, 5000);

    ProjectManager* pm = ProjectManager::instance();
    fixtures::QtMessages messages;
    pm->parseLocalExistProj();
    const QVector<ProjectData> list = pm->vecExistProjData();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].uuid, first);
    EXPECT_EQ(list[0].projectStatus, 0);
    EXPECT_EQ(list[1].uuid, second);
    EXPECT_EQ(list[1].projectStatus, 1);
    EXPECT_EQ(list[2].uuid, QUuid(pipeId));
    EXPECT_EQ(list[2].projectStatus, 3) << "the pipe's project is unreadable";
    EXPECT_TRUE(messages.contains(pipePath.toStdString() + " (not a regular file but a named pipe)"));
    EXPECT_FALSE(pm->loadCurProjDataAndRenderConfig(QUuid(pipeId)));
    EXPECT_EQ(projectPipe.released(), 0) << "the scan blocked on the pipe";

    // A pipe as an item's render configuration.
    ASSERT_EQ(list[0].vecItemData.size(), 1);
    const QString id = first.toString(QUuid::WithoutBraces);
    const QString configPath
        = home.root + id + "/renderconfig/" + list[0].vecItemData[0].uuid.toString(QUuid::WithoutBraces) + ".json";
    fixtures::NamedPipe configPipe(configPath, 5000);
    EXPECT_TRUE(pm->loadCurProjDataAndRenderConfig(first));
    EXPECT_TRUE(pm->curMapRenderConfig().isEmpty());
    EXPECT_TRUE(messages.contains(configPath.toStdString() + " (not a regular file but a named pipe)"));
    EXPECT_EQ(configPipe.released(), 0) << "opening the project blocked on the pipe";
}

// Item files that cannot be read (damaged JSON, a file past the reader's
// size limit, a named pipe, a symbolic link to another program's file or to
// nothing) are reported, one entry per item with its cause, and moved aside
// whole (a link as a link), beside any earlier kept copy, before the item's
// next save writes its new file; the other items open with their edits, and
// nothing outside the project is read or written.
TEST(ProjectManager, UnreadableItemFilesAreReportedAndKeptThroughTheNextSave)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    pm->createNewProjData();
    const QUuid project = pm->curProjUuid();
    const QString id = project.toString(QUuid::WithoutBraces);
    const QString configFolder = home.root + id + "/renderconfig/";
    enum Kind { Damaged, Oversized, Pipe, Link, Dangling, Good };
    const char* names[] = { "damaged.mp4", "oversized.mp4", "pipe.mp4", "link.mp4", "dangling.mp4", "good.mp4" };
    velmor::PbMutexList<RenderConfig> configs;
    QVector<QUuid> items;
    for (int kind = Damaged; kind <= Good; ++kind) {
        RenderConfig c;
        items << QUuid::createUuid();
        c.source_info.uuid = items.back().toString();
        c.source_info.file_name = home.path() + "/" + names[kind];
        c.source_info.file_names_utf8 = { c.source_info.file_name.toStdString() };
        c.source_info.stream_files = { { c.source_info.file_name } };
        c.seam_width = 10 + kind;
        configs.append(c);
    }
    pm->saveCurProjData(configs);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000)); // written by the writer thread
    const auto itemFile = [&](int kind) { return configFolder + items[kind].toString(QUuid::WithoutBraces) + ".json"; };
    for (int kind = Damaged; kind <= Good; ++kind) {
        ASSERT_TRUE(QFileInfo(itemFile(kind)).isFile()) << kind;
    }

    // The damages, and a copy kept by an earlier open that must stay.
    const QByteArray damaged = readBytes(itemFile(Damaged)).left(40);
    writeBytes(itemFile(Damaged), damaged);
    const QByteArray earlier = "kept by an earlier open";
    writeBytes(itemFile(Damaged) + ".unreadable", earlier);
    {
        QFile big(itemFile(Oversized));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
        big.write("{\"seam_width\": 11");
        ASSERT_TRUE(big.resize(ProjectDataDeserialize::kMaxItemFileBytes + 1)); // sparse: costs no disk
    }
    struct stat bigBefore;
    ASSERT_EQ(::lstat(QFile::encodeName(itemFile(Oversized)).constData(), &bigBefore), 0);
    ASSERT_TRUE(QFile::remove(itemFile(Pipe)));
    fixtures::NamedPipe pipe(itemFile(Pipe), 5000);
    // Another program's settings, and a name in its folder where nothing is.
    const QString theirs = home.path() + "/other program/settings.json";
    const QString nothing = home.path() + "/other program/made.json";
    const QByteArray theirBytes = R"({"seam_width": 99, "theirs": true})";
    writeBytes(theirs, theirBytes);
    for (const auto& link : { std::make_pair(Link, theirs), std::make_pair(Dangling, nothing) }) {
        ASSERT_TRUE(QFile::remove(itemFile(link.first)));
        ASSERT_EQ(::symlink(QFile::encodeName(link.second).constData(),
                      QFile::encodeName(itemFile(link.first)).constData()),
            0);
    }

    pm->parseLocalExistProj();
    ASSERT_TRUE(pm->loadCurProjDataAndRenderConfig(project));
    EXPECT_EQ(pipe.released(), 0) << "opening the project blocked on the pipe";

    // Only the good item has its edits.
    const QMap<QUuid, RenderConfig>& loaded = pm->curMapRenderConfig();
    EXPECT_EQ(loaded.keys(), QList<QUuid> { items[Good] });
    EXPECT_EQ(loaded.value(items[Good]).seam_width, 10 + Good);

    // One report, an entry per unreadable item in item order, with the cause.
    const ProjectManager::LoadReport report = pm->lastLoadReport();
    EXPECT_TRUE(report.failedPath.isEmpty());
    ASSERT_EQ(report.unreadableItems.size(), 5);
    const struct {
        const char* cause;
        QString keptAs;
    } expected[] = {
        { "not valid JSON", itemFile(Damaged) + ".unreadable(2)" },
        { "larger than 512 MiB", itemFile(Oversized) + ".unreadable" },
        { "not a regular file but a named pipe", itemFile(Pipe) + ".unreadable" },
        { "not a regular file but a symbolic link", itemFile(Link) + ".unreadable" },
        { "not a regular file but a symbolic link", itemFile(Dangling) + ".unreadable" },
    };
    for (int kind = Damaged; kind <= Dangling; ++kind) {
        SCOPED_TRACE(kind);
        const ProjectManager::UnreadableItem& entry = report.unreadableItems[kind];
        EXPECT_EQ(entry.uuid, items[kind]);
        EXPECT_TRUE(entry.displayName.endsWith(names[kind])) << entry.displayName.toStdString();
        EXPECT_EQ(entry.path, itemFile(kind));
        EXPECT_TRUE(entry.cause.contains(expected[kind].cause)) << entry.cause.toStdString();
        EXPECT_EQ(entry.keptAs, expected[kind].keptAs);
        EXPECT_TRUE(entry.moveError.isEmpty());
        EXPECT_FALSE(QFileInfo(itemFile(kind)).exists() || QFileInfo(itemFile(kind)).isSymLink());
    }

    // What is kept is the file itself, whole; the earlier copy is untouched.
    const auto checkKept = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(readBytes(itemFile(Damaged) + ".unreadable(2)"), damaged);
        EXPECT_EQ(readBytes(itemFile(Damaged) + ".unreadable"), earlier);
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(itemFile(Oversized) + ".unreadable").constData(), &st), 0);
        EXPECT_EQ(st.st_ino, bigBefore.st_ino);
        EXPECT_EQ(st.st_size, ProjectDataDeserialize::kMaxItemFileBytes + 1);
        QFile big(itemFile(Oversized) + ".unreadable");
        ASSERT_TRUE(big.open(QIODevice::ReadOnly));
        EXPECT_EQ(big.read(17), QByteArray("{\"seam_width\": 11"));
        ASSERT_EQ(::lstat(QFile::encodeName(itemFile(Pipe) + ".unreadable").constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(QFile::symLinkTarget(itemFile(Link) + ".unreadable"), theirs);
        EXPECT_EQ(QFile::symLinkTarget(itemFile(Dangling) + ".unreadable"), nothing);
        EXPECT_EQ(readBytes(theirs), theirBytes);
        EXPECT_FALSE(QFileInfo::exists(nothing));
    };
    checkKept("after the open");

    // The editor saves every item again, the unreadable ones with defaults:
    // new item files, and the kept ones stay as they were.
    velmor::PbMutexList<RenderConfig> edited;
    for (int kind = Damaged; kind <= Good; ++kind) {
        RenderConfig c;
        ASSERT_TRUE(configs.at(kind, c));
        if (kind != Good) {
            c.seam_width = 3;
        }
        edited.append(c);
    }
    pm->saveCurProjData(edited);
    checkKept("after the save");
    EXPECT_EQ(pipe.released(), 0);
    pm->parseLocalExistProj();
    ASSERT_TRUE(pm->loadCurProjDataAndRenderConfig(project));
    EXPECT_TRUE(pm->lastLoadReport().unreadableItems.isEmpty());
    EXPECT_EQ(pm->curMapRenderConfig().size(), 6);
    EXPECT_EQ(pm->curMapRenderConfig().value(items[Damaged]).seam_width, 3);
    EXPECT_EQ(pm->curMapRenderConfig().value(items[Good]).seam_width, 10 + Good);
}

namespace {

void linkTo(const QString& target, const QString& path)
{
    QFile::remove(path);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0)
        << path.toStdString();
}

// Every descriptor below a low limit in use, so that the next open fails
// with "Too many open files" until the object goes.
class NoFreeDescriptor {
public:
    NoFreeDescriptor()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 2;
        for (const QString& name : QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
            highest = std::max(highest, name.toInt());
        }
        struct rlimit low = m_saved;
        low.rlim_cur = rlim_t(highest + 1);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::dup(0)) >= 0;) {
            m_taken.push_back(fd);
        }
    }
    ~NoFreeDescriptor()
    {
        for (const int fd : m_taken) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    struct rlimit m_saved {};
    std::vector<int> m_taken;
};

// One project with one item whose file the test then changes.
struct OneItemProject {
    QUuid project;
    QUuid item;
    QString folder;
    QString itemFile;
    explicit OneItemProject(const TempHome& home)
    {
        ProjectManager* pm = ProjectManager::instance();
        pm->createNewProjData();
        project = pm->curProjUuid();
        folder = home.root + project.toString(QUuid::WithoutBraces);
        RenderConfig c;
        item = QUuid::createUuid();
        c.source_info.uuid = item.toString();
        c.source_info.file_name = home.path() + "/clip.mp4";
        c.source_info.stream_files = { { c.source_info.file_name } };
        c.source_info.thumbnail = cv::Mat(16, 32, CV_8UC3, cv::Scalar(0, 128, 255));
        c.seam_width = 42;
        writeBytes(c.source_info.file_name, "x");
        velmor::PbMutexList<RenderConfig> configs;
        configs.append(c);
        pm->saveCurProjData(configs);
        EXPECT_TRUE(ProjectManager::waitForSaves(60000)); // written by the writer thread
        itemFile = folder + "/renderconfig/" + item.toString(QUuid::WithoutBraces) + ".json";
        EXPECT_TRUE(QFileInfo(itemFile).isFile());
        pm->parseLocalExistProj();
    }
};

} // namespace

// Links where a project keeps its files lead nowhere: a project file that is
// a link (even to a sound project file) is listed as unreadable and never
// written through by a rename; an item folder that is a link is not read
// through, is told and kept aside, and the next save writes a folder of the
// project's own; a dangling link where a thumbnail goes is not followed.
TEST(ProjectManager, LinksInAProjectFolderLeadNowhere)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    const QString outside = home.path() + "/elsewhere";

    // The project file as a link to a sound project file, and to nothing.
    const QUuid linked = writeProject(home, "linked", QDateTime::currentDateTime(), {});
    const QString linkedId = linked.toString(QUuid::WithoutBraces);
    const QString linkedFile = home.root + linkedId + "/" + linkedId + ".veproj";
    const QByteArray sound = readBytes(linkedFile);
    writeBytes(outside + "/sound.veproj", sound);
    linkTo(outside + "/sound.veproj", linkedFile);
    const QUuid dangling = writeProject(home, "dangling", QDateTime::currentDateTime(), {});
    const QString danglingId = dangling.toString(QUuid::WithoutBraces);
    const QString danglingFile = home.root + danglingId + "/" + danglingId + ".veproj";
    linkTo(outside + "/made.veproj", danglingFile);
    pm->parseLocalExistProj();
    for (const auto& c : { std::make_pair(linked, linkedFile), std::make_pair(dangling, danglingFile) }) {
        SCOPED_TRACE(c.second.toStdString());
        const ProjectData listed = pm->getProjDataByUUid(c.first);
        EXPECT_EQ(listed.projectStatus, PROJECTDATA_STATUS_UNREADABLE);
        EXPECT_EQ(listed.readError, "not a regular file but a symbolic link");
        EXPECT_FALSE(pm->loadCurProjDataAndRenderConfig(c.first));
        EXPECT_EQ(pm->lastLoadReport().failedCause, "not a regular file but a symbolic link");
        EXPECT_FALSE(pm->lastLoadReport().passing);
        ProjectData renamed = listed;
        renamed.projectName = "renamed";
        pm->udpateOneProjData(renamed, c.first);
        EXPECT_TRUE(QFileInfo(c.second).isSymLink());
    }
    EXPECT_EQ(readBytes(outside + "/sound.veproj"), sound);
    EXPECT_FALSE(QFileInfo::exists(outside + "/made.veproj"));

    // The item folder as a link to a folder holding a file of the item's name.
    OneItemProject one(home);
    const QString configFolder = one.folder + "/renderconfig";
    const QString theirs = outside + "/folder/" + QFileInfo(one.itemFile).fileName();
    const QByteArray theirBytes = R"({"seam_width": 7})";
    writeBytes(theirs, theirBytes);
    ASSERT_TRUE(QDir(configFolder).removeRecursively());
    linkTo(outside + "/folder", configFolder);
    ASSERT_TRUE(pm->loadCurProjDataAndRenderConfig(one.project));
    EXPECT_TRUE(pm->curMapRenderConfig().isEmpty()) << "nothing is read through the link";
    const ProjectManager::LoadReport report = pm->lastLoadReport();
    ASSERT_EQ(report.unreadableItems.size(), 1);
    EXPECT_EQ(report.unreadableItems[0].cause, "renderconfig: not a folder but a symbolic link");
    EXPECT_EQ(report.unreadableItems[0].keptAs, configFolder + ".unreadable/" + QFileInfo(one.itemFile).fileName());
    EXPECT_EQ(QFile::symLinkTarget(configFolder + ".unreadable"), outside + "/folder");

    // The next save writes the project's own folder; a dangling link where
    // the thumbnail goes is left as it is.
    const QString jpg = one.folder + "/" + one.item.toString(QUuid::WithoutBraces) + ".jpg";
    ASSERT_TRUE(QFile::remove(jpg));
    linkTo(outside + "/made.jpg", jpg);
    RenderConfig c;
    c.source_info.uuid = one.item.toString();
    c.source_info.thumbnail = cv::Mat(16, 32, CV_8UC3, cv::Scalar(0, 128, 255));
    c.seam_width = 5;
    velmor::PbMutexList<RenderConfig> configs;
    configs.append(c);
    pm->saveCurProjData(configs);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    EXPECT_TRUE(QFileInfo(one.itemFile).isFile());
    EXPECT_FALSE(QFileInfo(configFolder).isSymLink());
    EXPECT_EQ(readBytes(theirs), theirBytes);
    EXPECT_EQ(QDir(outside + "/folder").entryList(QDir::Files | QDir::Hidden),
        QStringList { QFileInfo(theirs).fileName() });
    EXPECT_FALSE(QFileInfo::exists(outside + "/made.jpg"));
    EXPECT_EQ(QFile::symLinkTarget(jpg), outside + "/made.jpg");
}

// An item file that cannot be opened for a cause that passes (no descriptor
// free) is not taken for a damaged one: the open fails saying so, nothing is
// moved or changed, and the next open reads the item's edits.
TEST(ProjectManager, PassingOpenFailureOpensNothingAndMovesNothing)
{
    TempHome home;
    OneItemProject one(home);
    ProjectManager* pm = ProjectManager::instance();
    const QByteArray before = readBytes(one.itemFile);
    pm->createNewProjData(); // another current project
    ASSERT_TRUE(ProjectManager::waitForSaves(60000)); // its save is not the write that finds no descriptor
    const QUuid current = pm->curProjUuid();
    bool opened = true;
    ProjectManager::LoadReport report;
    {
        NoFreeDescriptor full;
        opened = pm->loadCurProjDataAndRenderConfig(one.project);
        report = pm->lastLoadReport();
    }
    EXPECT_FALSE(opened);
    EXPECT_TRUE(report.passing);
    EXPECT_EQ(report.failedPath, one.itemFile);
    EXPECT_EQ(report.failedCause, QString::fromLocal8Bit(std::strerror(EMFILE)));
    EXPECT_TRUE(report.unreadableItems.isEmpty());
    EXPECT_EQ(pm->curProjUuid(), current) << "the current project stays";
    EXPECT_EQ(readBytes(one.itemFile), before);
    EXPECT_FALSE(QFileInfo::exists(one.itemFile + ".unreadable"));

    ASSERT_TRUE(pm->loadCurProjDataAndRenderConfig(one.project));
    EXPECT_EQ(pm->curMapRenderConfig().value(one.item).seam_width, 42);
}

// A read given up (the page went, the studio quits) moves nothing aside:
// the damaged file stays for the next open to report.
TEST(ProjectManager, GivenUpReadMovesNothing)
{
    TempHome home;
    OneItemProject one(home);
    writeBytes(one.itemFile, "{\"seam_width\": ");
    ProjectManager* pm = ProjectManager::instance();
    const ProjectManager::LoadResult known = pm->knownForLoad(one.project);
    ASSERT_TRUE(known.ok);
    const ProjectManager::LoadResult given = ProjectManager::readProject(known.record, [] { return false; });
    EXPECT_FALSE(given.ok);
    EXPECT_EQ(readBytes(one.itemFile), QByteArray("{\"seam_width\": "));
    EXPECT_FALSE(QFileInfo::exists(one.itemFile + ".unreadable"));

    const ProjectManager::LoadResult wanted = ProjectManager::readProject(known.record, [] { return true; });
    ASSERT_TRUE(wanted.ok);
    ASSERT_EQ(wanted.report.unreadableItems.size(), 1);
    EXPECT_EQ(wanted.report.unreadableItems[0].keptAs, one.itemFile + ".unreadable");
}

namespace {

// A project of `items` items saved by the studio's writer and listed by the
// scan, each item file then replaced by one of `frames` empty key frames.
struct EmptyFramesProject {
    QUuid project;
    QStringList itemFiles;
    qint64 fileSize = 0;

    EmptyFramesProject(const TempHome& home, int items, qint64 frames)
    {
        ProjectData data;
        data.uuid = project = QUuid::createUuid();
        data.projectName = "frames";
        velmor::PbMutexList<RenderConfig> configs;
        const QString folder = home.root + project.toString(QUuid::WithoutBraces) + "/renderconfig/";
        for (int i = 0; i < items; ++i) {
            ProjectItemData item;
            item.uuid = QUuid::createUuid();
            data.vecItemData.append(item);
            RenderConfig c;
            c.source_info.uuid = item.uuid.toString();
            configs.append(c);
            itemFiles << folder + item.uuid.toString(QUuid::WithoutBraces) + ".json";
        }
        ProjectDataSerialize writer;
        EXPECT_TRUE(writer.saveProjData(data, configs)) << writer.errorString().toStdString();
        for (const QString& file : itemFiles) {
            fixtures::writeEmptyKeyFrames(file, frames);
        }
        fileSize = QFileInfo(itemFiles.first()).size();
        ProjectManager::instance()->parseLocalExistProj();
    }
    // Every item file is where it was, as it was; none was moved aside.
    void expectUntouched() const
    {
        for (const QString& file : itemFiles) {
            EXPECT_EQ(QFileInfo(file).size(), fileSize) << file.toStdString();
            EXPECT_FALSE(QFileInfo::exists(file + ".unreadable")) << file.toStdString();
        }
    }
};

} // namespace

// Item files each within their own limits but past the project's budget
// together (2,097,152 empty key frames an item, some 80 MB each once read):
// the open is refused with the cause at the item where the budget ends,
// moves nothing aside, and the current project stays.
TEST(ProjectManager, ItemFilesPastTheProjectsBudgetTogetherOpenNothingAndMoveNothing)
{
    TempHome home;
    const qint64 frames = ProjectDataDeserialize::kMaxViewFrames;
    const int items = int(ProjectDataDeserialize::kMaxProjectViewFrames / frames) + 1;
    const EmptyFramesProject tooMany(home, items, frames);
    ProjectManager* pm = ProjectManager::instance();
    pm->createNewProjData();
    const QUuid current = pm->curProjUuid();
    EXPECT_FALSE(pm->loadCurProjDataAndRenderConfig(tooMany.project));
    const ProjectManager::LoadReport report = pm->lastLoadReport();
    EXPECT_EQ(report.failedPath, tooMany.itemFiles.last());
    EXPECT_EQ(report.failedCause, "the project's item files hold more than 8388608 tracked and key frames together");
    EXPECT_FALSE(report.passing);
    EXPECT_TRUE(report.unreadableItems.isEmpty());
    EXPECT_EQ(pm->curProjUuid(), current);
    tooMany.expectUntouched();
}

// Memory that runs out while a project opens (an address space that may
// grow by 160 MiB; items within every limit that take 40 MiB each once
// read) tells the project unreadable: nothing aborts, and no sound item
// file is taken for a damaged one and moved aside.
TEST(ProjectManager, MemoryThatRunsOutAtTheOpenTellsTheProjectUnreadable)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves address space beyond any limit";
#endif
    TempHome home;
    const EmptyFramesProject big(home, 6, 1 << 20);
    const ProjectManager::LoadResult known = ProjectManager::instance()->knownForLoad(big.project);
    ASSERT_TRUE(known.ok);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000)); // the child has no writer thread
    const int code = fixtures::inChildWithin(rlim_t(160) << 20, [&] {
        const ProjectManager::LoadResult read = ProjectManager::readProject(known.record);
        if (read.ok) {
            return 1;
        }
        if (!read.report.failedCause.contains("out of memory") || read.report.passing) {
            std::fprintf(stderr, "cause: %s\n", qPrintable(read.report.failedCause));
            return 2;
        }
        return 0;
    });
    EXPECT_EQ(code, 0) << "1: opened, 2: another cause, -2: the child died";
    big.expectUntouched();
}

// An open given up while it reads opens no further item file: whether it is
// still wanted is asked before each one.
TEST(ProjectManager, GivenUpBetweenItemsReadsNoFurtherItemFile)
{
    TempHome home;
    const EmptyFramesProject three(home, 3, 10);
    const ProjectManager::LoadResult known = ProjectManager::instance()->knownForLoad(three.project);
    ASSERT_TRUE(known.ok);
    std::atomic<int> opened { 0 };
    struct Unhook {
        ~Unhook() { ProjectDataDeserialize::setOpenHookForTest({}); }
    } unhook;
    ProjectDataDeserialize::setOpenHookForTest([&opened](const QString& path) {
        if (path.endsWith(".json")) {
            ++opened;
        }
        return 0;
    });
    int asked = 0;
    // Given up once the first item is read.
    const ProjectManager::LoadResult read = ProjectManager::readProject(known.record, [&asked] { return ++asked < 2; });
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(opened.load(), 1);
    EXPECT_EQ(asked, 2);
    three.expectUntouched();
}

// Moving aside takes the first free name and never replaces a kept file; a
// file that cannot be moved says why and stays where it was.
TEST(ProjectManager, MoveAsideTakesTheFirstFreeNameAndReplacesNothing)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/item.json";
    const struct {
        QStringList taken;
        QString expected;
    } cases[] = {
        { {}, file + ".unreadable" },
        { { ".unreadable" }, file + ".unreadable(2)" },
        { { ".unreadable", ".unreadable(2)" }, file + ".unreadable(3)" },
        { { ".unreadable(2)" }, file + ".unreadable" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        writeBytes(file, "broken");
        for (const QString& suffix : c.taken) {
            writeBytes(file + suffix, suffix.toUtf8());
        }
        QString error;
        EXPECT_EQ(ProjectManager::moveAside(file, &error), c.expected);
        EXPECT_TRUE(error.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_EQ(readBytes(c.expected), QByteArray("broken"));
        for (const QString& suffix : c.taken) {
            EXPECT_EQ(readBytes(file + suffix), suffix.toUtf8());
        }
    }
    QString error;
    EXPECT_TRUE(ProjectManager::moveAside(dir.path() + "/none.json", &error).isEmpty());
    EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(ENOENT)));
}

// The open failure names the project file and the reason; a rename of such
// a project does not write a record over the file it could not read.
TEST(ProjectManager, UnreadableProjectFileIsNamedAndNeverRewritten)
{
    TempHome home;
    const QUuid broken = writeProject(home, "broken", QDateTime::currentDateTime(), { home.path() + "/a.mp4" });
    const QString id = broken.toString(QUuid::WithoutBraces);
    const QString file = home.root + id + "/" + id + ".veproj";
    writeBytes(file, "{\"projectName\": \"broken\", ");
    const QUuid none = QUuid::createUuid();
    QDir().mkpath(home.root + none.toString(QUuid::WithoutBraces));
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();

    const struct {
        QUuid uuid;
        QString path;
        const char* cause;
    } cases[] = {
        { broken, file, "not valid JSON" },
        { none, home.root + none.toString(QUuid::WithoutBraces) + "/" + none.toString(QUuid::WithoutBraces) + ".veproj",
            "No such file or directory" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_FALSE(pm->loadCurProjDataAndRenderConfig(c.uuid));
        const ProjectManager::LoadReport report = pm->lastLoadReport();
        EXPECT_EQ(report.failedPath, c.path);
        EXPECT_TRUE(report.failedCause.contains(c.cause)) << report.failedCause.toStdString();
    }

    ProjectData renamed = pm->getProjDataByUUid(broken);
    renamed.projectName = "renamed";
    pm->udpateOneProjData(renamed, broken);
    EXPECT_EQ(readBytes(file), QByteArray("{\"projectName\": \"broken\", "));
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
    ASSERT_TRUE(ProjectManager::waitForSaves(60000)); // written by the writer thread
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
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));

    const ProjectData saved = pm->curProjDataCopy();
    ASSERT_EQ(saved.vecItemData.size(), 1);
    EXPECT_EQ(saved.vecItemData[0].uuid, item);
    EXPECT_EQ(QImage(home.root + id + "/" + item.toString(QUuid::WithoutBraces) + ".jpg").width(), 20)
        << "left half of a stereo thumbnail";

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

// A thumbnail is written from the store's picture once, when its file is
// missing, in the bytes the picture itself encodes to (a stereo one its left
// half); the project's record keeps no picture of its own, and a later save
// neither converts nor rewrites a thumbnail on disk, but writes one that went
// missing again.
TEST(ProjectManager, ThumbnailsAreWrittenOnceFromTheStoresPictures)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    pm->createNewProjData();
    const QString folder = home.root + pm->curProjDataCopy().uuid.toString(QUuid::WithoutBraces) + "/";
    DataManager::instance()->clear();
    const auto encoded = [](const cv::Mat& picture) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(VePublicFunc::MatToQImage(picture).save(&buffer, "JPG"));
        return bytes;
    };
    cv::Mat gradient(24, 48, CV_8UC3);
    for (int y = 0; y < gradient.rows; ++y) {
        for (int x = 0; x < gradient.cols; ++x) {
            gradient.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 5), uchar(y * 10), uchar(255 - x * 5));
        }
    }
    const struct {
        const char* name;
        int kind;
        cv::Mat picture;
        cv::Mat written;
    } cases[] = {
        { "a photo", 0, gradient, gradient },
        { "a stereo photo", 7, gradient, gradient(cv::Rect(0, 0, 24, 24)) },
        { "a grey one", 0, cv::Mat(16, 32, CV_8UC1, cv::Scalar(90)), cv::Mat(16, 32, CV_8UC1, cv::Scalar(90)) },
    };
    QVector<QUuid> items;
    for (const auto& c : cases) {
        RenderConfig config;
        items.append(QUuid::createUuid());
        config.source_info.uuid = items.back().toString();
        config.source_info.file_name = "/m/" + items.back().toString(QUuid::WithoutBraces) + ".jpg";
        config.source_info.stream_files = { { config.source_info.file_name } };
        config.source_info.media_kind = static_cast<decltype(config.source_info.media_kind)>(c.kind);
        config.source_info.thumbnail = c.picture;
        DataManager::instance()->addRenderConfig(config, true);
    }
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    const auto jpg = [&folder](const QUuid& uuid) { return folder + uuid.toString(QUuid::WithoutBraces) + ".jpg"; };
    for (int i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(readBytes(jpg(items[i])), encoded(cases[i].written));
    }
    for (const ProjectItemData& item : pm->curProjDataCopy().vecItemData) {
        EXPECT_TRUE(item.pixmap.isNull()) << "the record keeps no picture beside the store's";
    }

    // Another save: the files on disk stay as they are, the one removed is
    // written again.
    const QDateTime before = QFileInfo(jpg(items[0])).lastModified();
    ASSERT_TRUE(QFile::remove(jpg(items[1])));
    RenderConfig config = DataManager::instance()->getRenderConfigByIndex(2);
    config.seam_width = 9;
    DataManager::instance()->updateRenderConfig(config, 2, true);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    EXPECT_EQ(QFileInfo(jpg(items[0])).lastModified(), before);
    EXPECT_EQ(readBytes(jpg(items[1])), encoded(cases[1].written));
    DataManager::instance()->clear();
}

// A project whose editor was left before any item of it was shown (during
// its first import) still gets an icon: the thumbnail of its shown item, else
// of its first item with one; an icon set by the editor is kept, and items
// without a thumbnail give none. The project file on disk names it, with the
// picture beside it.
TEST(ProjectManager, AProjectLeftBeforeAnItemWasShownTakesItsIconFromItsItems)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    const QUuid deep = QUuid::createUuid(); // a thumbnail of 16-bit values, no image is made of
    const auto config = [&deep](const QUuid& uuid, bool thumbnail) {
        RenderConfig c;
        c.source_info.uuid = uuid.toString();
        c.source_info.file_name = "/m/" + uuid.toString(QUuid::WithoutBraces) + ".mp4";
        c.source_info.stream_files = { { c.source_info.file_name } };
        if (thumbnail) {
            c.source_info.thumbnail = cv::Mat(24, 48, uuid == deep ? CV_16UC3 : CV_8UC3, cv::Scalar(200, 60, 20));
        }
        return c;
    };
    const QUuid bare = QUuid::createUuid();
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    const auto jpg = [](const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces) + ".jpg"; };
    const struct {
        const char* name;
        std::vector<std::pair<QUuid, bool>> items; // with a thumbnail
        QUuid shown; // set by the editor; null: never shown
        QString icon;
    } cases[] = {
        { "no thumbnail yet", { { bare, false } }, QUuid(), QString() },
        { "left during the first import", { { bare, false }, { first, true }, { second, true } }, QUuid(), jpg(first) },
        { "shown by the editor", { { first, true }, { second, true } }, second, jpg(second) },
        { "a thumbnail no image is made of", { { deep, true }, { second, true } }, QUuid(), jpg(second) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pm->createNewProjData();
        const QUuid project = pm->curProjDataCopy().uuid;
        DataManager::instance()->clear();
        if (!c.shown.isNull()) {
            pm->setCurSourceItem(c.shown.toString(QUuid::WithoutBraces));
        }
        for (const auto& item : c.items) {
            DataManager::instance()->addRenderConfig(config(item.first, item.second), true);
        }
        EXPECT_EQ(pm->curProjDataCopy().iconPath, c.icon);
        ASSERT_TRUE(ProjectManager::waitForSaves(60000)); // written by the writer thread
        const QString id = project.toString(QUuid::WithoutBraces);
        QJsonObject json;
        ASSERT_TRUE(ProjectDataDeserialize().readJsonFromFile(json, home.root + id + "/", id + ".veproj"));
        EXPECT_EQ(json.value("iconPath").toString(), c.icon);
        if (!c.icon.isEmpty()) {
            EXPECT_TRUE(QFileInfo::exists(home.root + id + "/" + c.icon));
        }
    }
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
    ASSERT_TRUE(ProjectManager::waitForSaves(60000)); // removed by the writer thread
    EXPECT_FALSE(QFileInfo::exists(home.root + "copied"));
    EXPECT_TRUE(QFileInfo::exists(home.root + originalId + "/" + originalId + ".veproj"));
}

namespace {

// Scans, renames the listed project `uuid` to `name` and gives the name its
// project file on disk holds once the saves are written (empty when it is
// not listed).
QString renamedOnDisk(const TempHome& home, const QUuid& uuid, const QString& name)
{
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    ProjectData renamed = pm->getProjDataByUUid(uuid);
    if (renamed.uuid != uuid) {
        return QString();
    }
    renamed.projectName = name;
    pm->udpateOneProjData(renamed, uuid);
    EXPECT_TRUE(ProjectManager::waitForSaves(60000));
    const QString id = uuid.toString(QUuid::WithoutBraces);
    return QJsonDocument::fromJson(readBytes(home.root + id + "/" + id + ".veproj"))
        .object()
        .value("projectName")
        .toString();
}

} // namespace

// A deleted project's folder is never written again in the run, unless a
// folder of its name is found on disk again once it is removed (put back by
// hand): that one is listed and its changes are written.
TEST(ProjectManager, AProjectFolderPutBackAfterItsDeleteIsWrittenAgain)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    const QUuid uuid = writeProject(home, "back", QDateTime::currentDateTime(), {});
    const QString id = uuid.toString(QUuid::WithoutBraces);
    const QString file = home.root + id + "/" + id + ".veproj";
    const QByteArray kept = readBytes(file);
    pm->parseLocalExistProj();
    ASSERT_EQ(pm->vecExistProjData().size(), 1);

    pm->deleteLocalProj({ uuid });
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    ASSERT_FALSE(QFileInfo::exists(home.root + id));
    writeBytes(file, kept); // put back by hand
    EXPECT_EQ(renamedOnDisk(home, uuid, "back again"), "back again");
}

namespace {

// Makes `path` a file that cannot be removed from its folder: immutable for
// the superuser, in a folder without write permission for anyone else.
// Undone by the destructor; `made` is false where neither works here.
struct UnremovableFile {
    explicit UnremovableFile(const QString& path)
        : m_path(path)
    {
        writeBytes(path, "kept");
        if (geteuid() == 0) {
            m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            int flags = 0;
            made = m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0
                && (flags |= FS_IMMUTABLE_FL, ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0);
        } else {
            made = QFile::setPermissions(QFileInfo(path).path(), QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    ~UnremovableFile()
    {
        if (m_fd >= 0) {
            int flags = 0;
            if (::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
            }
            ::close(m_fd);
        } else {
            QFile::setPermissions(QFileInfo(m_path).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    bool made = false;

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace

// A deleted project whose folder cannot be removed whole is told with the
// folder, and is listed again by the next scan (its saves are written).
TEST(ProjectManager, AFolderThatCannotBeRemovedIsTold)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    const QUuid uuid = writeProject(home, "stuck", QDateTime::currentDateTime(), {});
    const QString id = uuid.toString(QUuid::WithoutBraces);
    pm->parseLocalExistProj();
    ASSERT_EQ(pm->vecExistProjData().size(), 1);
    {
        UnremovableFile kept(home.root + id + "/renderconfig/kept.json");
        if (!kept.made) {
            GTEST_SKIP() << "no file can be made unremovable here";
        }
        QSignalSpy shown(VeSignaler::instance(), &VeSignaler::sig_showInformation);
        pm->deleteLocalProj({ uuid });
        EXPECT_TRUE(pm->vecExistProjData().isEmpty());
        ASSERT_TRUE(ProjectManager::waitForSaves(60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() > 0; }, 10000)) << "the failed removal was not told";
        const QString text = shown.first().first().toString();
        EXPECT_TRUE(text.startsWith("The project could not be deleted: ")) << text.toStdString();
        EXPECT_TRUE(text.contains(home.root + id)) << text.toStdString();
    }
    EXPECT_EQ(renamedOnDisk(home, uuid, "still here"), "still here");
}

namespace {

// Copies a project folder the way a user does by hand: the whole folder under
// a new name, the project file renamed to match it.
void copyProjectByHand(const QString& root, const QString& from, const QString& to)
{
    QDirIterator it(root + from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString relative = path.mid((root + from).size());
        if (relative == "/" + from + ".veproj") {
            relative = "/" + to + ".veproj";
        }
        QDir().mkpath(QFileInfo(root + to + relative).absolutePath());
        ASSERT_TRUE(QFile::copy(path, root + to + relative)) << path.toStdString();
    }
}

QUuid uuidOnDisk(const QString& root, const QString& folder)
{
    const QJsonObject json = QJsonDocument::fromJson(readBytes(root + folder + "/" + folder + ".veproj")).object();
    return QUuid(json.value("uuid").toString());
}

QUuid uuidOfFolder(const QString& folder)
{
    for (const ProjectData& p : ProjectManager::instance()->vecExistProjData()) {
        if (p.folderName == folder) {
            return p.uuid;
        }
    }
    return QUuid();
}

} // namespace

// Copies of a project made by hand each become a project of their own at the
// scan: a new identifier written into the copy, the original keeping its own.
// Opening, deleting and renaming a copy then touch that copy only.
TEST(ProjectManager, HandCopiesGetTheirOwnIdentifierAndAreDeletedAlone)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    pm->createNewProjData();
    const QUuid original = pm->curProjUuid();
    const QString id = original.toString(QUuid::WithoutBraces);
    RenderConfig c;
    const QUuid item = QUuid::createUuid();
    c.source_info.uuid = item.toString();
    c.source_info.stream_files = { { "/m/a.mp4" } };
    c.seam_width = 7;
    velmor::PbMutexList<RenderConfig> configs;
    configs.append(c);
    pm->saveCurProjData(configs);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    copyProjectByHand(home.root, id, "copy one");
    copyProjectByHand(home.root, id, "copy two");
    // Two broken folders whose names are no identifiers.
    writeBytes(home.root + "broken a/broken a.veproj", "{");
    writeBytes(home.root + "broken b/broken b.veproj", "[]");
    ASSERT_EQ(uuidOnDisk(home.root, "copy one"), original);

    fixtures::QtMessages messages;
    pm->parseLocalExistProj();
    ASSERT_EQ(pm->vecExistProjData().size(), 5);
    QSet<QUuid> identifiers;
    for (const ProjectData& p : pm->vecExistProjData()) {
        identifiers.insert(p.uuid);
    }
    EXPECT_EQ(identifiers.size(), 5) << "one identifier per entry";
    EXPECT_EQ(uuidOfFolder(id), original) << "the original keeps its identifier";
    const QUuid one = uuidOfFolder("copy one");
    const QUuid two = uuidOfFolder("copy two");
    EXPECT_NE(one, original);
    EXPECT_NE(two, original);
    EXPECT_EQ(uuidOnDisk(home.root, "copy one"), one) << "written back into the copy";
    EXPECT_EQ(uuidOnDisk(home.root, "copy two"), two);
    EXPECT_EQ(uuidOnDisk(home.root, id), original);
    EXPECT_TRUE(messages.contains("now has its own identifier"));

    // The next scan finds the same identifiers.
    pm->parseLocalExistProj();
    EXPECT_EQ(uuidOfFolder("copy one"), one);
    EXPECT_EQ(uuidOfFolder("copy two"), two);
    EXPECT_EQ(uuidOfFolder(id), original);

    // Opening a copy opens the copy, its configurations read from its folder.
    writeBytes(
        home.root + "copy one/renderconfig/" + item.toString(QUuid::WithoutBraces) + ".json", R"({"seam_width": 11})");
    ASSERT_TRUE(pm->loadCurProjDataAndRenderConfig(one));
    EXPECT_EQ(pm->curProjDataCopy().folderName, "copy one");
    EXPECT_EQ(pm->curMapRenderConfig().value(item).seam_width, 11);
    ASSERT_TRUE(pm->loadCurProjDataAndRenderConfig(original));
    EXPECT_EQ(pm->curMapRenderConfig().value(item).seam_width, 7);

    // Renaming a copy rewrites only the copy's file.
    const QByteArray originalFile = readBytes(home.root + id + "/" + id + ".veproj");
    ProjectData renamed = pm->getProjDataByUUid(two);
    renamed.projectName = "renamed copy";
    pm->udpateOneProjData(renamed, two);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    EXPECT_EQ(readBytes(home.root + id + "/" + id + ".veproj"), originalFile);
    EXPECT_EQ(QJsonDocument::fromJson(readBytes(home.root + "copy two/copy two.veproj")).object().value("projectName"),
        QJsonValue("renamed copy"));

    // Deleting: a table of what goes and what stays, one step after the other.
    struct Step {
        QString folder;
        QStringList remaining;
    };
    const std::vector<Step> steps = {
        { "copy one", { id, "copy two", "broken a", "broken b" } },
        { "broken a", { id, "copy two", "broken b" } },
        { id, { "copy two", "broken b" } },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.folder.toStdString());
        const QUuid gone = uuidOfFolder(step.folder);
        pm->deleteLocalProj({ gone });
        ASSERT_TRUE(ProjectManager::waitForSaves(60000)); // removed by the writer thread
        EXPECT_FALSE(QFileInfo::exists(home.root + step.folder));
        QStringList listed;
        for (const ProjectData& p : pm->vecExistProjData()) {
            listed << p.folderName;
        }
        QStringList expected = step.remaining;
        listed.sort();
        expected.sort();
        EXPECT_EQ(listed, expected);
        for (const QString& folder : step.remaining) {
            EXPECT_TRUE(QFileInfo(home.root + folder).isDir()) << folder.toStdString();
        }
    }
    EXPECT_TRUE(QFileInfo::exists(home.root + "copy two/copy two.veproj"));
    EXPECT_TRUE(
        QFileInfo::exists(home.root + "copy two/renderconfig/" + item.toString(QUuid::WithoutBraces) + ".json"));
}

// A save that cannot be written tells the user and keeps the previous files.
TEST(ProjectManager, FailedSaveTellsTheUserAndKeepsThePreviousFiles)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    pm->createNewProjData();
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    const QString id = pm->curProjUuid().toString(QUuid::WithoutBraces);
    const QString projectFile = home.root + id + "/" + id + ".veproj";
    const QByteArray before = readBytes(projectFile);
    ASSERT_FALSE(before.isEmpty());

    RenderConfig c;
    c.source_info.uuid = QUuid::createUuid().toString();
    c.source_info.stream_files = { { "/m/new.mp4" } };
    velmor::PbMutexList<RenderConfig> configs;
    configs.append(c);
    ProjectDataSerialize::setWriterForTest([](QIODevice&, const QByteArray&) { return false; });
    QSignalSpy shown(VeSignaler::instance(), &VeSignaler::sig_showInformation);
    pm->saveCurProjData(configs);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    ProjectDataSerialize::setWriterForTest({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() > 0; }, 10000)) << "the failed save was not told";
    EXPECT_EQ(shown.size(), 1);
    const QString text = shown.at(0).at(0).toString();
    EXPECT_TRUE(text.startsWith("The last edits of the project \"" + pm->curProjDataCopy().projectName
                    + "\" could not be saved: "))
        << text.toStdString();
    EXPECT_TRUE(text.contains(home.root + id)) << "names the file that failed";
    EXPECT_EQ(readBytes(projectFile), before);
    EXPECT_FALSE(QFileInfo::exists(
        home.root + id + "/renderconfig/" + QUuid(c.source_info.uuid).toString(QUuid::WithoutBraces) + ".json"));

    // A save that works says nothing.
    pm->saveCurProjData(configs);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    QCoreApplication::processEvents(); // what it would tell is posted to the GUI thread
    EXPECT_EQ(shown.size(), 1);
    EXPECT_NE(readBytes(projectFile), before);
}

// The same edits failing again (the way back saving them again, the
// editor's teardown) are told in one box, whether the first box was shown
// before the second failure or not; a new edit that fails is told again.
TEST(ProjectManager, AFailureOfTheSameEditsIsToldInOneBox)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    pm->createNewProjData();
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    // A window that shows every box it is handed.
    QStringList boxes;
    const QMetaObject::Connection window = QObject::connect(VeSignaler::instance(),
        &VeSignaler::sig_showInformation, [&boxes](const QString& text) {
            boxes << text;
            VePublicFunc::informationShown();
        });
    RenderConfig c;
    c.source_info.uuid = QUuid::createUuid().toString();
    c.source_info.stream_files = { { "/m/new.mp4" } };
    const auto save = [&](int seamWidth) {
        c.seam_width = seamWidth;
        velmor::PbMutexList<RenderConfig> configs;
        configs.append(c);
        pm->saveCurProjData(configs);
    };
    ProjectDataSerialize::setWriterForTest([](QIODevice&, const QByteArray&) { return false; });
    save(3);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.size() > 0; }, 10000)) << "the failed save was not told";
    save(3); // the way back's save of the same edits, after the box
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    QCoreApplication::processEvents(); // what it would tell is posted to the GUI thread
    EXPECT_EQ(boxes.size(), 1) << boxes.join("\n").toStdString();
    save(5); // a new edit
    save(5); // and its save again, before its box is shown
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.size() > 1; }, 10000)) << "the new edit's failure was not told";
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.size(), 2) << boxes.join("\n").toStdString();
    ProjectDataSerialize::setWriterForTest({});
    save(5); // it lands
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.size(), 2);
    EXPECT_TRUE(ProjectManager::takeUnsaved().isEmpty());
    QObject::disconnect(window);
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

// The studio's own save of an item tracked over a two-hour recording at 60
// frames a second (430,000 tracked views, far past what a project file may
// hold) reopens with every tracked view as it was.
TEST(ProjectManager, AnItemTrackedOverTwoHoursSavesAndReopensWhole)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    pm->createNewProjData();
    const QUuid project = pm->curProjUuid();
    const QString id = project.toString(QUuid::WithoutBraces);

    constexpr int kFrames = 430000;
    RenderConfig c;
    const QUuid item = QUuid::createUuid();
    c.source_info.uuid = item.toString();
    c.source_info.file_name = home.path() + "/long.mp4";
    c.source_info.stream_files = { { c.source_info.file_name } };
    writeBytes(c.source_info.file_name, "x");
    c.fps = 60;
    RenderConfig::TrackingSegment segment;
    segment.start_idx = segment.valid_start_idx = 0;
    segment.end_idx = segment.valid_end_idx = kFrames - 1;
    segment.trackframes.resize(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        RenderConfig::TrackingFrame& t = segment.trackframes[size_t(f)];
        t.frm_idx = f;
        t.main_view.yaw = float(f % 3600) * 0.1f - 180.0f;
        t.main_view.pitch = float(f % 97) * -0.37f;
        t.main_view.roll = float(f % 13) / 7.0f;
        t.main_view.fov = 80.0f + float(f % 41);
    }
    c.track_segments = { segment, segment }; // and a second, short run
    c.track_segments[1].trackframes.resize(1000);
    c.keyframes = { RenderConfig::KeyFrame() };
    DataManager::instance()->clear();
    DataManager::instance()->addRenderConfig(c, true);

    ASSERT_TRUE(ProjectManager::waitForSaves(120000)) << "written by the project's writer thread";
    const QString itemFile = home.root + id + "/renderconfig/" + item.toString(QUuid::WithoutBraces) + ".json";
    const qint64 size = QFileInfo(itemFile).size();
    EXPECT_GT(size, 200LL * 1000 * 1000) << "some 500 bytes a tracked view";
    EXPECT_LT(size, ProjectDataDeserialize::kMaxItemFileBytes);

    pm->parseLocalExistProj();
    ASSERT_TRUE(pm->loadCurProjDataAndRenderConfig(project));
    EXPECT_TRUE(pm->lastLoadReport().unreadableItems.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(itemFile)) << "nothing was set aside";
    ASSERT_TRUE(pm->curMapRenderConfig().contains(item));
    const RenderConfig back = pm->curMapRenderConfig().value(item);
    ASSERT_EQ(back.track_segments.size(), 2u);
    EXPECT_EQ(back.track_segments[0].valid_end_idx, kFrames - 1);
    ASSERT_EQ(back.track_segments[0].trackframes.size(), size_t(kFrames));
    EXPECT_EQ(back.track_segments[1].trackframes.size(), 1000u);
    int differing = 0;
    for (size_t s = 0; s < 2; ++s) {
        const auto& a = c.track_segments[s].trackframes;
        const auto& b = back.track_segments[s].trackframes;
        for (size_t f = 0; f < a.size(); ++f) {
            const RenderConfig::MainViewParams& x = a[f].main_view;
            const RenderConfig::MainViewParams& y = b[f].main_view;
            if (a[f].frm_idx != b[f].frm_idx || x.yaw != y.yaw || x.pitch != y.pitch || x.roll != y.roll
                || x.fov != y.fov || x.center_pos != y.center_pos || x.projection_weight != y.projection_weight
                || x.smooth_param != y.smooth_param) {
                ++differing;
            }
        }
    }
    EXPECT_EQ(differing, 0) << "tracked views read back other than saved";
    EXPECT_EQ(back.keyframes.size(), 1u);
    DataManager::instance()->clear();
}

// The start page's scan keeps what a project file may list and no more: a
// file of four million one-letter paths and one of more items than a
// project may hold are listed as unreadable with the reason, and keep no
// items; the project beside them is listed whole, and a copy among them
// still gets its own identifier written.
TEST(ProjectManager, ScanKeepsNoMoreThanAProjectMayList)
{
    TempHome home;
    const QString media = home.path() + "/clip.mp4";
    writeBytes(media, "x");
    const QDateTime t0(QDate(2026, 1, 1), QTime(10, 0));
    const QUuid sound = writeProject(home, "sound", t0, { media });
    const QString soundId = sound.toString(QUuid::WithoutBraces);
    // A hand copy of it, whose identifier the scan rewrites.
    writeBytes(home.root + "copy/copy.veproj", readBytes(home.root + soundId + "/" + soundId + ".veproj"));

    const QUuid paths = QUuid::createUuid();
    const QString pathsId = paths.toString(QUuid::WithoutBraces);
    {
        QByteArray text = "{\"uuid\": \"" + pathsId.toLatin1()
            + "\", \"projectName\": \"paths\", \"vecItemData\": "
              "[{\"uuid\": \""
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "\", \"vecFilePath\": [[";
        constexpr int kPaths = 4000000;
        text.reserve(text.size() + 4 * kPaths + 8);
        for (int i = 0; i < kPaths; ++i) {
            text += i ? ",\"a\"" : "\"a\"";
        }
        text += "]]}]}";
        ASSERT_LE(text.size(), ProjectDataDeserialize::kMaxFileBytes);
        writeBytes(home.root + pathsId + "/" + pathsId + ".veproj", text);
    }
    const QUuid items = QUuid::createUuid();
    const QString itemsId = items.toString(QUuid::WithoutBraces);
    {
        ProjectData p;
        p.uuid = items;
        p.projectName = "items";
        for (int i = 0; i <= ProjectDataDeserialize::kMaxProjectItems; ++i) {
            ProjectItemData item;
            item.uuid = QUuid::createUuid();
            p.vecItemData.append(item);
        }
        QJsonObject json = ProjectDataSerialize().serialProjectData(p);
        ASSERT_TRUE(ProjectDataSerialize().writeJsonToFile(json, home.root + itemsId, itemsId + ".veproj"));
    }

    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    const QVector<ProjectData> listed = pm->vecExistProjData();
    ASSERT_EQ(listed.size(), 4);
    const struct {
        QUuid uuid;
        int status;
        const char* cause;
    } expected[] = {
        { paths, PROJECTDATA_STATUS_UNREADABLE, "holds too many values (more than 64 MiB of them once read)" },
        { items, PROJECTDATA_STATUS_UNREADABLE, "lists more than 10000 items" },
        { sound, PROJECTDATA_STATUS_NORMAL, "" },
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.cause);
        const ProjectData record = pm->getProjDataByUUid(e.uuid);
        EXPECT_EQ(record.uuid, e.uuid);
        EXPECT_EQ(record.projectStatus, e.status);
        EXPECT_TRUE(record.readError.contains(e.cause)) << record.readError.toStdString();
        EXPECT_EQ(record.vecItemData.size(), e.status == PROJECTDATA_STATUS_NORMAL ? 1 : 0);
    }
    const auto copy = std::find_if(
        listed.begin(), listed.end(), [](const ProjectData& p) { return p.folderName == QLatin1String("copy"); });
    ASSERT_NE(copy, listed.end());
    EXPECT_NE(copy->uuid, sound);
    EXPECT_TRUE(
        readBytes(home.root + "copy/copy.veproj").contains(copy->uuid.toString(QUuid::WithoutBraces).toLatin1()))
        << "the copy's new identifier is written into its file";
}

// A save holding a long tracking is written by the project's writer thread
// from a copy: the store's caller (the GUI thread) returns while the write
// is still held up, an edit meanwhile is saved after it, the scan and the
// open wait for both, and a failed background save is told the user on the
// GUI thread with the previous files kept.
TEST(ProjectManager, ALongTrackedSaveIsWrittenOffTheCallersThread)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    pm->createNewProjData();
    const QUuid project = pm->curProjUuid();

    // The writer thread's writes wait at a gate; the GUI thread's pass.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    bool failWrites = false;
    std::atomic<int> held { 0 };
    ProjectDataSerialize::setWriterForTest([&](QIODevice& file, const QByteArray& bytes) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            std::unique_lock<std::mutex> lock(gateMutex);
            ++held;
            gateChanged.wait(lock, [&] { return gateOpen; });
            if (failWrites) {
                return false;
            }
        }
        return file.write(bytes) == bytes.size();
    });
    const auto openGate = [&](bool fail) {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = true;
        failWrites = fail;
        gateChanged.notify_all();
    };

    RenderConfig c;
    const QUuid item = QUuid::createUuid();
    c.source_info.uuid = item.toString();
    c.source_info.source_index = 0; // the current item
    c.track_segments = { RenderConfig::TrackingSegment() };
    c.track_segments[0].trackframes.resize(100000);
    c.track_segments[0].trackframes[99999].frm_idx = 99999;
    c.seam_width = 1;
    DataManager::instance()->clear();
    DataManager::instance()->addRenderConfig(c, true);
    EXPECT_TRUE(ProjectManager::savesPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.load() > 0; }, 10000)) << "the writer thread writes it";
    // Returned while the write is held: an edit meanwhile is stored and
    // queued behind it.
    c.seam_width = 9;
    DataManager::instance()->updateCurRenderConfig(c, false, true);
    EXPECT_TRUE(ProjectManager::savesPending());
    openGate(false);

    pm->parseLocalExistProj(); // waits for both
    EXPECT_FALSE(ProjectManager::savesPending());
    ASSERT_TRUE(pm->loadCurProjDataAndRenderConfig(project));
    ASSERT_TRUE(pm->curMapRenderConfig().contains(item));
    const RenderConfig back = pm->curMapRenderConfig().value(item);
    EXPECT_EQ(back.seam_width, 9) << "the later edit is the one on disk";
    ASSERT_EQ(back.track_segments.size(), 1u);
    ASSERT_EQ(back.track_segments[0].trackframes.size(), 100000u);
    EXPECT_EQ(back.track_segments[0].trackframes[99999].frm_idx, 99999);

    // A background save that fails: told on the GUI thread, nothing replaced.
    const QString itemFile = pm->curProjFolder() + "/renderconfig/" + item.toString(QUuid::WithoutBraces) + ".json";
    const QByteArray before = readBytes(itemFile);
    openGate(true);
    QSignalSpy shown(VeSignaler::instance(), &VeSignaler::sig_showInformation);
    c.seam_width = 12;
    DataManager::instance()->updateCurRenderConfig(c, false, true);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() > 0; }, 10000));
    EXPECT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.at(0).at(0).toString().contains("could not be saved: " + pm->curProjFolder()))
        << shown.at(0).at(0).toString().toStdString();
    EXPECT_EQ(readBytes(itemFile), before);
    ProjectDataSerialize::setWriterForTest({});
    DataManager::instance()->clear();
}

namespace {

ProjectData projectOnDisk(const QString& folder)
{
    const QString name = QFileInfo(folder).fileName();
    ProjectDataDeserialize reader;
    QJsonObject json;
    ProjectData data;
    EXPECT_TRUE(reader.readJsonFromFile(json, folder + "/", name + ".veproj") && reader.deserialProjectData(data, json))
        << reader.errorString().toStdString();
    return data;
}

RenderConfig itemOnDisk(const QString& folder, const QString& uuid)
{
    RenderConfig config;
    ProjectDataDeserialize reader;
    EXPECT_TRUE(reader.readRenderConfigFile(
        config, folder + "/renderconfig/", QUuid(uuid).toString(QUuid::WithoutBraces) + ".json"))
        << reader.errorString().toStdString();
    return config;
}

} // namespace

// While a long item's save is being written, opening items (the current
// item), the start page's rename and the logo page return at once, on the
// GUI thread; what they change is written after the save, which keeps its
// items (the rename's record from the scan lists none), and the later edit
// of the item is the one on disk.
TEST(ProjectManager, ProjectFileChangesNeverWaitForTheWriterThread)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    pm->createNewProjData();
    const QUuid project = pm->curProjUuid();
    const QString folder = pm->curProjFolder();
    pm->parseLocalExistProj(); // listed, as the start page knows it

    fixtures::WriterGate gate(20000); // a change that waits for the writer sees it open
    RenderConfig longItem = fixtures::trackedItem(home, 20000, "long.mp4");
    RenderConfig shortItem = fixtures::trackedItem(home, 10, "short.mp4");
    shortItem.source_info.source_index = 1;
    DataManager::instance()->clear();
    DataManager::instance()->addRenderConfig(longItem, false);
    DataManager::instance()->addRenderConfig(shortItem, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.held() > 0; }, 10000)) << "the writer thread writes it";

    const QString items[] = { longItem.source_info.uuid, shortItem.source_info.uuid };
    for (int opening = 0; opening < 8; ++opening) {
        pm->setCurSourceItem(items[opening % 2]);
        EXPECT_FALSE(gate.opened()) << "opening " << opening << " waited for the writer thread";
    }
    ProjectData renamed = pm->getProjDataByUUid(project);
    ASSERT_EQ(renamed.uuid, project);
    renamed.projectName = QStringLiteral("Harbour");
    pm->udpateOneProjData(renamed, project);
    EXPECT_FALSE(gate.opened()) << "the rename waited for the writer thread";
    ProjectData logos = pm->curProjDataCopy();
    logos.vecCustomLogo = QStringList { home.path() + "/round.png" };
    pm->udpateOneProjData(logos, logos.uuid);
    EXPECT_FALSE(gate.opened()) << "the logo page waited for the writer thread";
    longItem.seam_width = 9;
    DataManager::instance()->updateCurRenderConfig(longItem, false, true);
    EXPECT_FALSE(gate.opened());

    gate.open();
    ASSERT_TRUE(ProjectManager::waitForSaves(120000));
    const ProjectData onDisk = projectOnDisk(folder);
    EXPECT_EQ(onDisk.projectName, "Harbour");
    EXPECT_EQ(onDisk.vecCustomLogo, QStringList { home.path() + "/round.png" });
    EXPECT_EQ(onDisk.defaultItem, QUuid(items[1])) << "the last item opened";
    EXPECT_EQ(onDisk.vecItemData.size(), 2) << "the project file lists the saved items";
    const RenderConfig back = itemOnDisk(folder, longItem.source_info.uuid);
    EXPECT_EQ(back.seam_width, 9);
    EXPECT_EQ(back.track_segments.empty() ? 0 : back.track_segments[0].trackframes.size(), 20000u);
    EXPECT_EQ(pm->getProjDataByUUid(project).projectName, "Harbour");
    DataManager::instance()->clear();
}

// A save slower than every wait (a slow share): the scan lists the project
// as handed over, not as its older files on disk; an open waits for the save
// while it is wanted (and, given up, reads nothing), one without a caller
// to show that it waits is refused as still being written; the project
// reopened and edited again keeps the closing editor's last edit.
TEST(ProjectManager, ASaveSlowerThanTheWaitsIsNeverReadAsFinished)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    pm->createNewProjData();
    const QUuid project = pm->curProjUuid();
    const QString folder = pm->curProjFolder();
    pm->getCurProjData().projectName = QStringLiteral("Before");
    RenderConfig c = fixtures::trackedItem(home, 20000, "long.mp4");
    c.seam_width = 1;
    DataManager::instance()->clear();
    DataManager::instance()->addRenderConfig(c, true);
    ASSERT_TRUE(ProjectManager::waitForSaves(120000));
    pm->parseLocalExistProj();

    fixtures::WriterGate gate(600000);
    c.seam_width = 9; // the closing editor's last edit, stalled
    DataManager::instance()->updateCurRenderConfig(c, false, true);
    ProjectData renamed = pm->getProjDataByUUid(project);
    renamed.projectName = QStringLiteral("After");
    pm->udpateOneProjData(renamed, project);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.held() > 0; }, 10000));

    // The scan (on the start page's pool thread) and an open without a
    // caller that shows it waits, side by side past their waits.
    std::atomic<bool> scanned { false };
    std::atomic<bool> loaded { false };
    bool loadedOk = true;
    std::thread scan([&] {
        pm->parseLocalExistProj();
        scanned = true;
    });
    std::thread load([&] {
        loadedOk = pm->loadCurProjDataAndRenderConfig(project);
        loaded = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return scanned.load() && loaded.load(); }, 120000));
    scan.join();
    load.join();
    ASSERT_FALSE(gate.opened()) << "the save is still held";
    EXPECT_EQ(pm->getProjDataByUUid(project).projectName, "After") << "listed as handed over";
    EXPECT_FALSE(loadedOk) << "an unwritten project was opened";
    const ProjectManager::LoadReport refused = pm->lastLoadReport();
    EXPECT_TRUE(refused.failedCause.contains("still being written")) << refused.failedCause.toStdString();
    EXPECT_TRUE(refused.passing);
    EXPECT_EQ(pm->curProjUuid(), project);

    // The start page's open: given up while it waits, it reads nothing.
    const ProjectManager::LoadResult known = pm->knownForLoad(project);
    ASSERT_TRUE(known.ok);
    const ProjectManager::LoadResult givenUp = ProjectManager::readProject(known.record, [] { return false; });
    EXPECT_FALSE(givenUp.ok);
    EXPECT_TRUE(givenUp.report.failedCause.isEmpty()) << "a given-up open tells nothing";
    // Wanted, it waits for the save and reads what it wrote.
    std::atomic<bool> read { false };
    ProjectManager::LoadResult opened;
    std::thread open([&] {
        opened = ProjectManager::readProject(known.record, [] { return true; });
        read = true;
    });
    QTest::qWait(300);
    EXPECT_FALSE(read.load()) << "read while its save was held";
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return read.load(); }, 120000));
    open.join();
    ASSERT_TRUE(opened.ok);
    const QUuid item(c.source_info.uuid);
    ASSERT_TRUE(opened.configs.contains(item));
    EXPECT_EQ(opened.configs.value(item).seam_width, 9) << "the reopened editor shows the last edit";
    EXPECT_EQ(opened.record.projectName, "After");

    // Reopened and edited: both edits on disk.
    ASSERT_TRUE(pm->adoptLoad(opened));
    RenderConfig again = opened.configs.value(item);
    again.source_info = c.source_info; // the item imported again with its saved edits
    ASSERT_EQ(again.track_segments.size(), 1u);
    again.track_segments[0].trackframes[7].main_view.yaw = 42.0f;
    DataManager::instance()->clear();
    DataManager::instance()->addRenderConfig(again, true);
    ASSERT_TRUE(ProjectManager::waitForSaves(120000));
    const RenderConfig back = itemOnDisk(folder, c.source_info.uuid);
    EXPECT_EQ(back.seam_width, 9);
    ASSERT_EQ(back.track_segments.size(), 1u);
    EXPECT_EQ(back.track_segments[0].trackframes[7].main_view.yaw, 42.0f) << "the reopened editor's edit";
    EXPECT_EQ(projectOnDisk(folder).projectName, "After");
    DataManager::instance()->clear();
}

namespace {

// Every write of a project's files slowed by `ms` (a slow share), on
// whatever thread it comes; counts the writes made on the GUI thread.
class SlowDisk {
public:
    explicit SlowDisk(int ms)
    {
        ProjectDataSerialize::setWriterForTest([this, ms](QIODevice& file, const QByteArray& bytes) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
                ++m_onGuiThread;
            }
            QThread::msleep(static_cast<unsigned long>(ms));
            return file.write(bytes) == bytes.size();
        });
    }
    ~SlowDisk()
    {
        ProjectManager::waitForSaves(120000);
        ProjectDataSerialize::setWriterForTest({});
    }
    int writesOnGuiThread() const { return m_onGuiThread.load(); }

private:
    std::atomic<int> m_onGuiThread { 0 };
};

} // namespace

// With every write slowed 2 s, the edits of an item, its open, the
// editor's save and its close each hand their save over and return; none
// writes on the GUI thread, and the last edit is on disk once the writer
// thread is done.
TEST(ProjectManager, EditsSavesAndTheCloseNeverWriteOnTheGuiThread)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    DataManager* store = DataManager::instance();
    pm->parseLocalExistProj();
    pm->createNewProjData();
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    const QString folder = pm->curProjFolder();
    RenderConfig c = fixtures::trackedItem(home, 100, "clip.mp4");
    c.source_info.thumbnail = cv::Mat(16, 32, CV_8UC3, cv::Scalar(0, 128, 255));
    store->clear();

    constexpr int kSlowMs = 2000;
    SlowDisk disk(kSlowMs);
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        { "the item added", [&] { store->addRenderConfig(c, true); } },
        { "an edit of the current item",
            [&] {
                c.seam_width = 5;
                store->updateCurRenderConfig(c, false, true);
            } },
        { "an edit by the item's identifier",
            [&] {
                store->editRenderConfigByUuid(
                    c.source_info.uuid, [](RenderConfig& r) { r.seam_width = 7; }, false, true);
            } },
        { "the item opened", [&] { pm->setCurSourceItem(c.source_info.uuid); } },
        { "the editor's save", [&] { store->saveProjectData(); } },
        { "the editor's close, its last edit unsaved till then",
            [&] {
                store->editRenderConfigByUuid(
                    c.source_info.uuid, [](RenderConfig& r) { r.seam_width = 9; }, false, false);
                store->saveProjectData();
                store->clear();
            } },
    };
    qint64 longest = 0;
    for (const Step& step : steps) {
        QElapsedTimer held;
        held.start();
        step.run();
        const qint64 ms = held.elapsed();
        longest = std::max(longest, ms);
        std::printf("GUI thread held by %s: %lld ms\n", step.what, static_cast<long long>(ms));
        // A write on the caller's thread would hold it for the slowed write at least.
        EXPECT_LT(ms, kSlowMs) << step.what << " waited for a write";
    }
    std::printf("longest: %lld ms\n", static_cast<long long>(longest));
    EXPECT_TRUE(ProjectManager::savesPending()) << "the saves are being written meanwhile";
    ASSERT_TRUE(ProjectManager::waitForSaves(120000));
    EXPECT_EQ(disk.writesOnGuiThread(), 0);

    const RenderConfig back = itemOnDisk(folder, c.source_info.uuid);
    EXPECT_EQ(back.seam_width, 9) << "the close's save holds the last edit";
    EXPECT_EQ(back.track_segments.empty() ? 0 : back.track_segments[0].trackframes.size(), 100u);
    const ProjectData onDisk = projectOnDisk(folder);
    EXPECT_EQ(onDisk.defaultItem, QUuid(c.source_info.uuid)) << "the item opened";
    ASSERT_EQ(onDisk.vecItemData.size(), 1);
    EXPECT_TRUE(QFileInfo(folder + "/" + QUuid(c.source_info.uuid).toString(QUuid::WithoutBraces) + ".jpg").isFile())
        << "the thumbnail is written by the writer thread too";
}

// A delete removes what the user deleted: when the writer thread reaches the
// removal (behind a save held on a slow share), a folder put in its place
// by hand (the user's backup copied back, with a file of theirs) or a
// project file copied back over its own is kept, and listed again by the
// next scan; the save of the deleted project that fails because its folder
// went is not told. An untouched folder goes, whether its own save or
// another project's was being written. The backup is as long as the project
// file, and the delete looks at the folder in the second its files last
// changed: on a volume of whole seconds without times of making
// (`wholeSeconds`), only the bytes of a file copied over in place (and the
// generation of an inode number used again) tell it from the one the delete
// saw; there a backup of the very bytes the delete saw, copied over them in
// that second, cannot be told from them.
namespace {

void deleteRemovesOnlyTheFolderItSaw(bool wholeSeconds)
{
    // The user's backup put back: written anew, copied with its times kept
    // (cp -a) in place of the removed folder or over its files, copied over
    // them anew (cp), or unpacked over them (tar x, which makes each file anew).
    enum class PutBack { None, NewFolder, FileInPlace, CopiedBack, CopiedOver, CopiedOverAnew, Unpacked };
    struct Case {
        const char* name;
        bool ownSaveHeld; // else a save of another project is held
        PutBack putBack;
        bool kept;
    };
    const std::vector<Case> cases = {
        { "untouched, behind another project's save", false, PutBack::None, false },
        { "put back as a new folder, behind another project's save", false, PutBack::NewFolder, true },
        { "its project file copied back over it, behind another project's save", false, PutBack::FileInPlace, true },
        { "untouched, behind its own save", true, PutBack::None, false },
        { "put back as a new folder while its own save is written", true, PutBack::NewFolder, true },
        { "its backup copied back with its times while its own save is written", true, PutBack::CopiedBack, true },
        { "its backup copied over it with its times while its own save is written", true, PutBack::CopiedOver, true },
        { "its backup copied back with its times, behind another project's save", false, PutBack::CopiedBack, true },
        { "its backup copied over it with its times, behind another project's save", false, PutBack::CopiedOver,
            true },
        { "its backup copied over it anew, behind another project's save", false, PutBack::CopiedOverAnew, true },
        { "its backup copied over it anew while its own save is written", true, PutBack::CopiedOverAnew, true },
        { "its backup unpacked over it, behind another project's save", false, PutBack::Unpacked, true },
    };
    const auto run = [](const QString& program, const QStringList& arguments, const QString& in = QString()) {
        QProcess process;
        if (!in.isEmpty()) {
            process.setWorkingDirectory(in);
        }
        process.start(program, arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    };
    const auto copyKeepingTimes = [&](const QString& from, const QString& to) {
        return run(QStringLiteral("cp"), { QStringLiteral("-a"), from, to });
    };
    ProjectManager* pm = ProjectManager::instance();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempHome home;
        pm->parseLocalExistProj();
        pm->createNewProjData();
        ASSERT_TRUE(ProjectManager::waitForSaves(60000));
        const QUuid deleted = test.ownSaveHeld ? pm->curProjUuid() : writeProject(home, "deleted", QDateTime::currentDateTime(), {});
        const QString id = deleted.toString(QUuid::WithoutBraces);
        const QString folder = home.root + id;
        const QString file = folder + "/" + id + ".veproj";
        pm->parseLocalExistProj();
        ASSERT_EQ(pm->getProjDataByUUid(deleted).uuid, deleted);
        // The user's backup: the project as it was before, as long.
        QJsonObject older = QJsonDocument::fromJson(readBytes(file)).object();
        const QString named = older.value("projectName").toString();
        ASSERT_FALSE(named.isEmpty());
        const QString backupName = named.left(named.size() - 1) + (named.endsWith('b') ? "c" : "b");
        older.insert("projectName", backupName);
        const QByteArray backup = QJsonDocument(older).toJson();
        const QString backupFolder = home.path() + "/backup-" + id;
        const bool copied = test.putBack != PutBack::None && test.putBack != PutBack::NewFolder
            && test.putBack != PutBack::FileInPlace;
        const QByteArray before = readBytes(file);
        if (copied) {
            // The backup holds the folder as it is at the delete, the user's
            // file in it: only what no copy can have tells it apart. On a
            // volume of whole seconds nothing can, and the project file was
            // changed since the backup was made (as each save changes it).
            writeBytes(file, backup);
            writeBytes(folder + "/mine.txt", "mine");
            ASSERT_TRUE(copyKeepingTimes(folder, backupFolder));
            ASSERT_TRUE(run(QStringLiteral("tar"), { "cf", home.path() + "/backup.tar", "." }, backupFolder));
            if (wholeSeconds) {
                writeBytes(file, before);
            }
        }
        const QByteArray onDisk = readBytes(file);
        ASSERT_EQ(backup.size(), before.size()) << "the backup is not as long as the project file";
        // The project file last changed at the start of a second: the delete
        // and the put-back come within it.
        ASSERT_TRUE(QTest::qWaitFor([] { return QDateTime::currentMSecsSinceEpoch() % 1000 < 300; }, 5000));
        writeBytes(file, onDisk);
        const qint64 changedAt = QDateTime::currentMSecsSinceEpoch();

        QSignalSpy shown(VeSignaler::instance(), &VeSignaler::sig_showInformation);
        {
            fixtures::WriterGate gate(600000);
            RenderConfig c = fixtures::trackedItem(home, 10, "clip.mp4");
            velmor::PbMutexList<RenderConfig> configs;
            configs.append(c);
            pm->saveCurProjData(configs);
            ASSERT_TRUE(QTest::qWaitFor([&] { return gate.held() > 0; }, 10000));
            pm->deleteLocalProj({ deleted });
            switch (test.putBack) {
            case PutBack::None:
                break;
            case PutBack::NewFolder:
                ASSERT_TRUE(QDir(folder).removeRecursively());
                writeBytes(file, backup);
                writeBytes(folder + "/mine.txt", "mine");
                break;
            case PutBack::FileInPlace:
                writeBytes(file, backup);
                writeBytes(folder + "/mine.txt", "mine");
                break;
            case PutBack::CopiedBack:
                ASSERT_TRUE(QDir(folder).removeRecursively());
                ASSERT_TRUE(copyKeepingTimes(backupFolder, folder));
                break;
            case PutBack::CopiedOver:
                ASSERT_TRUE(copyKeepingTimes(backupFolder + "/.", folder));
                break;
            case PutBack::CopiedOverAnew:
                ASSERT_TRUE(run(QStringLiteral("cp"), { QStringLiteral("-r"), backupFolder + "/.", folder }));
                break;
            case PutBack::Unpacked:
                ASSERT_TRUE(run(QStringLiteral("tar"), { "xf", home.path() + "/backup.tar" }, folder));
                break;
            }
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            std::printf("put back %lld ms after the project file's last change, %s\n",
                static_cast<long long>(now - changedAt),
                now / 1000 == changedAt / 1000 ? "within its second" : "in a later second");
            gate.open();
            ASSERT_TRUE(ProjectManager::waitForSaves(120000));
        }
        QCoreApplication::processEvents(); // what the writer thread tells is posted to the GUI thread
        for (const QList<QVariant>& told : shown) {
            ADD_FAILURE() << "told: " << told.first().toString().toStdString();
        }
        EXPECT_EQ(QFileInfo::exists(folder), test.kept);
        if (test.kept) {
            EXPECT_EQ(readBytes(folder + "/mine.txt"), QByteArray("mine"));
            EXPECT_EQ(readBytes(file), backup);
            pm->parseLocalExistProj();
            EXPECT_EQ(pm->getProjDataByUUid(deleted).projectName, backupName) << "a project again";
        }
    }
}

} // namespace

TEST(ProjectManager, ADeleteRemovesOnlyTheFolderItSaw)
{
    deleteRemovesOnlyTheFolderItSaw(false);
}

// The same on an ext4 volume of 128-byte inodes, which keeps whole seconds
// and no time of making: this test's program run again in a mount namespace
// of its own, the volume made and mounted there as its temporary folder.
TEST(ProjectManager, ADeleteRemovesOnlyTheFolderItSawOnAVolumeOfWholeSeconds)
{
    constexpr const char* kOnTheVolume = "VE_TEST_ON_A_VOLUME_OF_WHOLE_SECONDS";
    if (!qEnvironmentVariableIsEmpty(kOnTheVolume)) {
        struct statx st;
        ASSERT_EQ(::statx(AT_FDCWD, qgetenv("TMPDIR").constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &st), 0);
        ASSERT_FALSE(st.stx_mask & STATX_BTIME) << "the volume at " << qgetenv("TMPDIR").toStdString()
                                                << " keeps times of making";
        ASSERT_EQ(st.stx_mtime.tv_nsec, 0u) << "the volume keeps parts of seconds";
        deleteRemovesOnlyTheFolderItSaw(true);
        return;
    }
    if (::geteuid() != 0 || ::access("/dev/loop-control", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "a volume of its own needs the superuser and a loop device";
    }
    QTemporaryDir dir;
    const QString volume = dir.path() + "/volume";
    ASSERT_TRUE(QDir().mkpath(volume));
    constexpr int kNotMade = 77;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kOnTheVolume, "1");
    env.insert("TEST_TMPDIR", volume + "/"); // the child's temporary folder (see test_tempdir.h)
    child.setProcessEnvironment(env);
    const QString script = QStringLiteral(
        "mkfs.ext4 -q -F -I 128 \"$0\" 32M 2>/dev/null && mount -t ext4 -o loop \"$0\" \"$1\" || exit %1; "
        "exec \"$2\" --gtest_filter=ProjectManager.ADeleteRemovesOnlyTheFolderItSawOnAVolumeOfWholeSeconds")
                               .arg(kNotMade);
    child.start(QStringLiteral("unshare"),
        { "--mount", "--propagation", "private", "sh", "-c", script, dir.path() + "/volume.img", volume,
            QCoreApplication::applicationFilePath() });
    ASSERT_TRUE(child.waitForFinished(600000));
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == kNotMade) {
        GTEST_SKIP() << "no ext4 volume of 128-byte inodes could be made and mounted here";
    }
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << "a case failed on the volume, see above";
}

// File lists as their paths, one a line, in the messages of failed checks.
void PrintTo(const QStringList& paths, std::ostream* os)
{
    *os << "\n  " << paths.join("\n  ").toStdString();
}

namespace {

// The inode and modification time of a file: the same file left alone.
std::pair<ino_t, qint64> fileStamp(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return { 0, 0 };
    }
    return { st.st_ino, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
}

// The files that reach the disk while it lives: each is synced once before
// it takes its place.
class SyncedFiles {
public:
    SyncedFiles()
    {
        ProjectDataSerialize::setSyncForTest([this](const QString& path) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_paths << path;
        });
    }
    ~SyncedFiles()
    {
        ProjectManager::waitForSaves(60000);
        ProjectDataSerialize::setSyncForTest({});
    }
    // The files synced since the last call, once the saves are written.
    QStringList take()
    {
        EXPECT_TRUE(ProjectManager::waitForSaves(60000));
        std::lock_guard<std::mutex> lock(m_mutex);
        QStringList paths = m_paths;
        m_paths.clear();
        paths.sort();
        return paths;
    }

private:
    std::mutex m_mutex;
    QStringList m_paths;
};

} // namespace

// A save writes the files whose bytes differ from those on disk: one logo
// change in a project of three items writes that item's file and the project
// file; a save of what is on disk writes nothing (the project's modification
// time stays); an item file that someone else changed on disk, and one whose
// last save failed, are written again by the next save of the same edits.
TEST(ProjectManager, ASaveWritesOnlyTheFilesWhoseBytesDifferFromTheDisk)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    DataManager* store = DataManager::instance();
    pm->parseLocalExistProj();
    pm->createNewProjData();
    store->clear();
    std::vector<RenderConfig> items;
    for (const char* name : { "a.mp4", "b.mp4", "c.mp4" }) {
        RenderConfig c = fixtures::trackedItem(home, 50, name);
        c.source_info.source_index = int(items.size());
        store->addRenderConfig(c, true);
        items.push_back(c);
    }
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    const QString folder = pm->curProjFolder();
    const auto itemFile = [&](size_t i) {
        return folder + "/renderconfig/" + QUuid(items[i].source_info.uuid).toString(QUuid::WithoutBraces) + ".json";
    };
    const QString projectFile = ProjectManager::projectFilePath(pm->curProjDataCopy());
    const auto sorted = [](QStringList paths) {
        paths.sort();
        return paths;
    };
    SyncedFiles synced;

    // One logo change.
    const auto stampA = fileStamp(itemFile(0));
    const auto stampC = fileStamp(itemFile(2));
    store->editRenderConfigByUuid(
        items[1].source_info.uuid, [](RenderConfig& r) { r.logo_path = "/logos/harbour.png"; }, false, true);
    EXPECT_EQ(synced.take(), sorted({ itemFile(1), projectFile })) << "each written once";
    EXPECT_EQ(fileStamp(itemFile(0)), stampA) << "an item not changed is not written";
    EXPECT_EQ(fileStamp(itemFile(2)), stampC);
    EXPECT_EQ(itemOnDisk(folder, items[1].source_info.uuid).logo_path, "/logos/harbour.png");

    // The same edits again (the editor's save, the quit's).
    const QByteArray projectBytes = readBytes(projectFile);
    // Until the clock is past the file's modification time: a rewrite would
    // show a later one.
    const QString written = QJsonDocument::fromJson(projectBytes).object().value("lastModifyTime").toString();
    ASSERT_FALSE(written.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QDateTime::currentDateTime().toString(kProjectTimeFormat) != written; }, 10000));
    store->saveProjectData();
    EXPECT_EQ(synced.take(), QStringList()) << "nothing differs from the disk";
    EXPECT_EQ(readBytes(projectFile), projectBytes);

    // Someone else's bytes in an item file.
    const QByteArray itemBytes = readBytes(itemFile(2));
    writeBytes(itemFile(2), "{}");
    store->saveProjectData();
    EXPECT_EQ(synced.take(), sorted({ itemFile(2), projectFile }));
    EXPECT_EQ(readBytes(itemFile(2)), itemBytes) << "the edits are on disk again";

    // A save that fails, then the same edits.
    ProjectDataSerialize::setWriterForTest([](QIODevice&, const QByteArray&) { return false; });
    store->editRenderConfigByUuid(items[0].source_info.uuid, [](RenderConfig& r) { r.seam_width = 7; }, false, true);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    ProjectDataSerialize::setWriterForTest({});
    synced.take();
    EXPECT_NE(itemOnDisk(folder, items[0].source_info.uuid).seam_width, 7);
    store->saveProjectData();
    EXPECT_EQ(synced.take(), sorted({ itemFile(0), projectFile }));
    EXPECT_EQ(itemOnDisk(folder, items[0].source_info.uuid).seam_width, 7);
    QCoreApplication::processEvents(); // the failure's notice
    store->clear();
}

// A save cut short (its process killed while it writes an item file) leaves
// its temporary file beside the project's files; the next open of the
// project removes it, and nothing else: files of the user's of other names
// stay, and the project opens with its last saved edits.
TEST(ProjectManager, TheNextOpenRemovesWhatACutSaveLeft)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    DataManager* store = DataManager::instance();
    pm->parseLocalExistProj();
    pm->createNewProjData();
    store->clear();
    RenderConfig c = fixtures::trackedItem(home, 20, "clip.mp4");
    c.seam_width = 3;
    store->addRenderConfig(c, true);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    const ProjectData record = pm->curProjDataCopy();
    const QString folder = pm->curProjFolder();
    const QString configFolder = folder + "/renderconfig";
    store->clear();
    // The save, in a process of its own that ends in the middle of the item file.
    const int code = fixtures::inChildWithin(rlim_t(1) << 40, [&] {
        ProjectDataSerialize::setWriterForTest([](QIODevice& file, const QByteArray& bytes) {
            file.write(bytes.left(16));
            static_cast<QFileDevice&>(file).flush();
            ::_exit(7);
            return false;
        });
        velmor::PbMutexList<RenderConfig> configs;
        RenderConfig edited = c;
        edited.seam_width = 8;
        configs.append(edited);
        ProjectData project = record;
        ProjectDataSerialize().saveProjData(project, configs);
        return 0;
    });
    ASSERT_EQ(code, 7);
    const auto leftovers = [&] {
        return QDir(configFolder).entryList({ ".*.tmp" }, QDir::Files | QDir::Hidden);
    };
    ASSERT_EQ(leftovers().size(), 1) << "what the cut save left";
    const QStringList mine = { configFolder + "/.notes.json.old.tmp", configFolder + "/mine.json.1a2b.tmp",
        folder + "/.draft.veproj" };
    for (const QString& path : mine) {
        writeBytes(path, "mine");
    }
    pm->parseLocalExistProj();
    ASSERT_TRUE(pm->loadCurProjDataAndRenderConfig(record.uuid));
    EXPECT_EQ(leftovers(), QStringList({ ".notes.json.old.tmp" })) << "the leftover went, the user's file stayed";
    for (const QString& path : mine) {
        EXPECT_EQ(readBytes(path), QByteArray("mine")) << path.toStdString();
    }
    EXPECT_EQ(pm->curMapRenderConfig().value(QUuid(c.source_info.uuid)).seam_width, 3) << "the last saved edits";
}

// A scan that reads the folders while a project is deleted (its removal
// done before the scan goes on) does not list it, whether its file was read
// before the delete or comes after; its card opens nothing, and an open
// whose files were read before the delete is not adopted.
TEST(ProjectManager, AScanBesideADeleteDoesNotListIt)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 200; ++i) {
        writeProject(home, QString("p%1").arg(i), now.addSecs(-i), {});
    }
    pm->parseLocalExistProj();
    ASSERT_EQ(pm->vecExistProjData().size(), 200);

    // The scan's reads of project files, in order; the 100th waits until
    // the test lets it go on.
    std::mutex mutex;
    std::condition_variable changed;
    QStringList read;
    bool paused = false;
    bool resume = false;
    ProjectDataDeserialize::setOpenHookForTest([&](const QString& path) {
        if (!path.endsWith(".veproj")) {
            return 0;
        }
        std::unique_lock<std::mutex> lock(mutex);
        read << path;
        if (read.size() == 100) {
            paused = true;
            changed.notify_all();
            changed.wait(lock, [&] { return resume; });
        }
        return 0;
    });
    const auto folderOf = [](const QString& path) { return QFileInfo(path).dir().dirName(); };
    for (const bool readBefore : { true, false }) {
        SCOPED_TRACE(readBefore ? "its file read before the delete" : "its file read after the delete");
        {
            std::lock_guard<std::mutex> lock(mutex);
            read.clear();
            paused = resume = false;
        }
        QSignalSpy listed(pm, &ProjectManager::s_parseLocalExistProj);
        std::thread scan([&] { pm->parseLocalExistProj(); });
        QString gone;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return paused; }));
            gone = folderOf(read[readBefore ? 0 : 99]);
        }
        const QUuid uuid(gone);
        ASSERT_FALSE(uuid.isNull());
        pm->deleteLocalProj({ uuid });
        ASSERT_TRUE(ProjectManager::waitForSaves(60000)); // removed before the scan goes on
        ASSERT_FALSE(QFileInfo::exists(home.root + gone));
        {
            std::lock_guard<std::mutex> lock(mutex);
            resume = true;
            changed.notify_all();
        }
        scan.join();
        EXPECT_EQ(pm->getProjDataByUUid(uuid).uuid, QUuid()) << "listed again";
        for (const QList<QVariant>& card : listed) {
            EXPECT_NE(card.first().value<ProjectData>().uuid, uuid) << "its card is shown again";
        }
        EXPECT_FALSE(pm->knownForLoad(uuid).ok);
        EXPECT_FALSE(pm->loadCurProjDataAndRenderConfig(uuid));
    }
    ProjectDataDeserialize::setOpenHookForTest({});

    // Read, then deleted before the open is adopted: no editor opens on it.
    const QUuid before = pm->curProjUuid();
    const ProjectData record = pm->getProjDataByIndex(0);
    const ProjectManager::LoadResult known = pm->knownForLoad(record.uuid);
    ASSERT_TRUE(known.ok);
    const ProjectManager::LoadResult result = ProjectManager::readProject(known.record);
    ASSERT_TRUE(result.ok);
    pm->deleteLocalProj({ record.uuid });
    EXPECT_FALSE(pm->adoptLoad(result));
    EXPECT_EQ(pm->curProjUuid(), before);
    EXPECT_TRUE(pm->lastLoadReport().failedCause.contains("deleted")) << pm->lastLoadReport().failedCause.toStdString();
}

// Deletes racing scans, round after round, at every point of the scan's
// reads (the scan not held: both run at once): no scan lists a project
// deleted before it stored its list, none of their cards opens, and each
// deleted folder is gone once the writer thread is done.
TEST(ProjectManager, ScansRacingDeletesNeverListThem)
{
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    constexpr int kProjects = 200;
    constexpr int kRounds = 40;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < kProjects; ++i) {
        writeProject(home, QString("p%1").arg(i), now.addSecs(-i), {});
    }
    pm->parseLocalExistProj();
    ASSERT_EQ(pm->vecExistProjData().size(), kProjects);

    std::mutex mutex;
    std::condition_variable reached;
    QStringList read;
    int trigger = 0;
    ProjectDataDeserialize::setOpenHookForTest([&](const QString& path) {
        if (path.endsWith(".veproj")) {
            std::lock_guard<std::mutex> lock(mutex);
            read << QFileInfo(path).dir().dirName();
            if (read.size() == trigger) {
                reached.notify_all();
            }
        }
        return 0;
    });
    int listedAgain = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const int left = kProjects - round;
        const bool readBefore = round % 2 == 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            read.clear();
            trigger = 1 + (round * 37) % (left - 1);
        }
        std::thread scan([&] { pm->parseLocalExistProj(); });
        QUuid gone;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (reached.wait_for(lock, std::chrono::seconds(60), [&] { return read.size() >= trigger; })) {
                // One this scan has read already, or one it has not read yet
                // (while it is not through them all).
                gone = QUuid(read.last());
                for (const ProjectData& p : pm->vecExistProjData()) {
                    if (!readBefore && !read.contains(p.uuid.toString(QUuid::WithoutBraces))) {
                        gone = p.uuid;
                        break;
                    }
                }
            }
        }
        if (!gone.isNull()) {
            pm->deleteLocalProj({ gone }); // while the scan goes on
        }
        scan.join();
        ASSERT_FALSE(gone.isNull()) << "the scan read no project file";
        if (pm->getProjDataByUUid(gone).uuid == gone) {
            ++listedAgain;
        }
        EXPECT_FALSE(pm->knownForLoad(gone).ok) << "its card opens";
        EXPECT_FALSE(pm->loadCurProjDataAndRenderConfig(gone));
        ASSERT_TRUE(ProjectManager::waitForSaves(60000));
        EXPECT_FALSE(QFileInfo::exists(home.root + gone.toString(QUuid::WithoutBraces)));
        EXPECT_EQ(pm->vecExistProjData().size(), left - 1);
    }
    ProjectDataDeserialize::setOpenHookForTest({});
    EXPECT_EQ(listedAgain, 0) << "of " << kRounds << " rounds";
    pm->parseLocalExistProj();
    EXPECT_EQ(pm->vecExistProjData().size(), kProjects - kRounds);
}
