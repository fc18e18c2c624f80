// The record of what is on disk and what is lost: the next start checks what
// the end kept against the files (an edit they hold is not told lost, the
// project file's own change alone is told as such), and a failure of edits
// told already is not told again.
#include "app/project/data/projectdataserialize.h"
#include "app/project/saverecord.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A project folder of one item, and the entry of a save of it that the end
// kept with nothing of it on disk.
struct SavedProject {
    QTemporaryDir root;
    QString folder;
    RenderConfig item;
    QJsonObject projectFile;
    SaveRecord::Entry entry;

    SavedProject()
    {
        folder = root.path() + "/harbour";
        QDir().mkpath(folder + "/renderconfig");
        item.source_info.uuid = QUuid::createUuid().toString();
        item.source_info.file_name = root.path() + "/harbour.mp4";
        item.seam_width = 9;
        projectFile = { { "projectName", "Harbour at dusk" }, { "lastModifyTime", "2026-12-31 10:00:00" } };
        QString error;
        entry.project = "Harbour at dusk";
        entry.folder = folder;
        entry.handedOver = "10:00:00";
        entry.why = "the studio ended before they were written";
        entry.items = true;
        entry.lost.append({ QUuid(item.source_info.uuid), "harbour.mp4",
            folder + "/renderconfig/" + ProjectDataSerialize::itemFileName(item, &error),
            ProjectDataSerialize::itemDigest(item) });
        entry.projectFileLost = true;
        entry.projectPath = SaveRecord::projectFileIn(folder);
        entry.projectDigest = SaveRecord::fieldsDigest(projectFile);
    }
    // Writes the item file as the save would.
    bool writeItem(int seamWidth)
    {
        std::vector<RenderConfig> items { item };
        items[0].seam_width = seamWidth;
        return ProjectDataSerialize().saveFilesInto(folder, QJsonObject(), items);
    }
    // Writes the project file as the save would, at another time.
    bool writeProjectFile()
    {
        QJsonObject later = projectFile;
        later.insert("lastModifyTime", "2026-12-31 10:00:07");
        return ProjectDataSerialize().writeJsonToFile(later, folder, "harbour.veproj");
    }
};

TEST(SaveRecord, TheNextStartTellsOnlyWhatTheDiskDoesNotHold)
{
    const struct {
        const char* name;
        int itemOnDisk; // 0: no item file
        bool projectFileOnDisk;
        const char* told; // empty: nothing
    } cases[] = {
        { "nothing landed", 0, false, "its edits of harbour.mp4 made at 10:00:00 were not saved" },
        { "an older item file", 1, true, "its edits of harbour.mp4 made at 10:00:00 were not saved" },
        { "the item landed, the project file not", 9, false,
            "its edits of harbour.mp4 made at 10:00:00 are saved; only its project file's own change" },
        { "all landed (the project file at another time)", 9, true, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SavedProject saved;
        ASSERT_TRUE(saved.root.isValid());
        if (c.itemOnDisk != 0) {
            ASSERT_TRUE(saved.writeItem(c.itemOnDisk));
        }
        if (c.projectFileOnDisk) {
            ASSERT_TRUE(saved.writeProjectFile());
        }
        const QStringList lines = SaveRecord::stillLost({ saved.entry.kept() });
        if (std::string(c.told).empty()) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join("\n").toStdString();
            continue;
        }
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("Project \"Harbour at dusk\" (" + saved.folder + "): ")) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(c.told)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(saved.entry.why)) << lines[0].toStdString();
    }
}

TEST(SaveRecord, LinesOfAnEarlierKindAreToldAsTheyAre)
{
    const QString plain = "Project \"Pier\" (/somewhere): its current item, name and logos made at 09:00:00 were "
                          "not saved: No space left on device. The project keeps its previous save.";
    EXPECT_EQ(SaveRecord::stillLost({ plain, "{not an entry}" }), QStringList({ plain, "{not an entry}" }));
    SaveRecord::Entry back;
    SavedProject saved;
    ASSERT_TRUE(SaveRecord::Entry::fromKept(saved.entry.kept(), &back));
    EXPECT_EQ(back.kept(), saved.entry.kept());
    EXPECT_EQ(back.text(), saved.entry.text());
}

// The same edits failing again (the editor's teardown, the way back's save)
// are told once; new edits, or the same ones after a save of the folder
// landed, are told again.
TEST(SaveRecord, AFailureOfEditsToldAlreadyIsNotToldAgain)
{
    SavedProject saved;
    SaveRecord record;
    SaveRecord::Entry failure = saved.entry;
    failure.why = "No space left on device";
    ASSERT_TRUE(record.failed(1, failure));
    record.told(1);
    EXPECT_TRUE(record.untold().empty());

    SaveRecord::Entry again = failure;
    again.why = saved.folder + "/harbour.veproj: No space left on device"; // another file, the same edits
    EXPECT_FALSE(record.failed(2, again)) << "told twice";
    SaveRecord::Entry projectFileOnly = failure;
    projectFileOnly.items = false;
    projectFileOnly.lost.clear();
    EXPECT_FALSE(record.failed(3, projectFileOnly)) << "the way back's save of the same project file";
    EXPECT_TRUE(record.untold().empty());

    SaveRecord::Entry newer = failure;
    newer.lost[0].digest = "another edit";
    EXPECT_TRUE(record.failed(4, newer)) << "a new edit lost is told";
    record.landed(saved.folder, true, false, false); // it failed as well: superseded, not told
    EXPECT_TRUE(record.untold().empty());

    record.landed(saved.folder, true, false, true); // a save of the folder landed
    EXPECT_TRUE(record.failed(5, failure)) << "lost again after a save that landed";
}

// In the writer's run: what the record knows of the disk decides what of a
// save is lost; a save that writes nothing a file does not hold is none.
TEST(SaveRecord, ASaveWhoseFilesHoldItIsNoLoss)
{
    SavedProject saved;
    SaveRecord record;
    SaveRecord::Entry save = saved.entry;
    EXPECT_TRUE(record.reduce(save)) << "nothing known of the disk: all lost";
    EXPECT_EQ(save.lost.size(), 1);
    record.knowFile(save.lost[0].path, "stamp", save.lost[0].digest);
    record.knowProjectFile(saved.folder, save.projectDigest);
    save = saved.entry;
    EXPECT_FALSE(record.reduce(save)) << "an unedited project is not lost";
    record.knowProjectFile(saved.folder, QByteArray()); // unreadable
    save = saved.entry;
    EXPECT_TRUE(record.reduce(save));
    EXPECT_TRUE(save.lost.isEmpty());
    EXPECT_TRUE(save.projectFileLost);
    QByteArray digest;
    EXPECT_TRUE(record.fileDigest(save.lost.isEmpty() ? saved.entry.lost[0].path : QString(), "stamp", &digest));
    EXPECT_EQ(digest, saved.entry.lost[0].digest);
    EXPECT_FALSE(record.fileDigest(saved.entry.lost[0].path, "another state", &digest));
}

} // namespace
