// Usage stamps of the setting choices: which counter each stamp fills, the
// time format and separator, several records of one file, and the cases
// that change nothing (no current item, no record, another letter case).

#include "app/setting/page/settingworker.h"

#include "app/feedback/feedbackmanager.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderconfig.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Serves both as the file of the open item and as the mediaId of a record; a stamp finds its
// records through this match.
const QString kFile = QStringLiteral("/media/VID_0001.mp4");

// Built on each call, not stored in a constant, because SetUpTestSuite redirects the data
// directory only after static initialisation.
QString buriedFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/buried_config.json";
}

// The tests work on two process-wide singletons, DataManager for the current item and
// FeedbackManager for the records, so SetUp empties both before each test.
class SettingWorkerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, so the directory exists for the whole run and is removed at program exit.
        static QTemporaryDir home;
        // QStandardPaths derives its writable locations from these variables on Linux, so they
        // must be set before the path is asked for below. The tests then write to the temporary
        // directory instead of the user's own.
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
        // QStandardPaths only names the directory and does not create it.
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    }
    void SetUp() override
    {
        DataManager::instance()->clear();
        records(QStringList());
    }
    void TearDown() override { DataManager::instance()->clear(); }

    // Adds one video item for the file, which the stamps then treat as current. A test that skips
    // this call runs with no current item.
    static void openItem(const QString& file)
    {
        RenderConfig config;
        config.source_info.source_index = 0;
        config.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        config.source_info.setFilename(file);
        DataManager::instance()->addRenderConfig(config, false);
    }
    // One import record per identifier.
    static void records(const QStringList& ids)
    {
        // Works on a copy and sets it back whole, so only the tasks are replaced and the other
        // fields keep their values. Repeating an identifier gives several records of one file.
        BuriedPointParam param = FeedbackManager::instance()->getBuriedPointParam();
        param.tasks.clear();
        for (const QString& id : ids) {
            BuriedTaskRecord task;
            task.importRecord.mediaId = id;
            param.tasks << task;
        }
        FeedbackManager::instance()->setBuriedPointParam(param);
    }
    // Returns a snapshot by value, so it has to be taken after the stamp under test. The index
    // must lie within the list last passed to records().
    static BuriedCounterRecord record(int i = 0)
    {
        return FeedbackManager::instance()->getBuriedPointParam().tasks.at(i).importRecord;
    }
};

// Anchored at both ends, so it accepts exactly one stamp; two stamps joined by a comma do not
// match and have to be split first.
const QRegularExpression kStamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));

TEST_F(SettingWorkerTest, EachStampFillsItsOwnCounter)
{
    openItem(kFile);
    using C = QString BuriedCounterRecord::*;
    // Pairs each stamp with a pointer to the member it should fill, so one loop can check them
    // all. The functions taking a bool are wrapped in lambdas, one for checked and one for
    // unchecked.
    const struct {
        std::function<void()> stamp;
        C counter;
    } cases[] = {
        { SettingWorker::executeNormalClickedTimeData, &BuriedCounterRecord::Edit_Stitch_Mode_Normal_Click },
        { SettingWorker::executeDiveClickedTimeData, &BuriedCounterRecord::Edit_Stitch_Mode_Dive_Click },
        { SettingWorker::executeLensProtectorsClickedTimeData,
            &BuriedCounterRecord::Edit_Stitch_Mode_Lens_Protectors_Click },
        { SettingWorker::executeSuperSteadyOffTimeData, &BuriedCounterRecord::Edit_SuperSteady_Mode_Off_Click },
        { SettingWorker::executeSuperSteadyFreeTimeData, &BuriedCounterRecord::Edit_SuperSteady_Mode_FreeView_Click },
        { SettingWorker::executeSuperSteadyHorizontalTimeData,
            &BuriedCounterRecord::Edit_SuperSteady_Mode_HorizontalFollow_Click },
        { SettingWorker::executeSuperSteadyFullViewTimeData,
            &BuriedCounterRecord::Edit_SuperSteady_Mode_FullViewLocked_Click },
        { [] { SettingWorker::executeGravityCorrectionTimeData(true); },
            &BuriedCounterRecord::Edit_GravityCorrection_Check_Click },
        { [] { SettingWorker::executeGravityCorrectionTimeData(false); },
            &BuriedCounterRecord::Edit_GravityCorrection_Uncheck_Click },
        { [] { SettingWorker::executeColorCorrectionTimeData(true); },
            &BuriedCounterRecord::Edit_ColorCorrection_Check_Click },
        { [] { SettingWorker::executeColorCorrectionTimeData(false); },
            &BuriedCounterRecord::Edit_ColorCorrection_Uncheck_Click },
        { [] { SettingWorker::executeDefringeTimeData(true); }, &BuriedCounterRecord::Edit_Defringe_Check_Click },
        { [] { SettingWorker::executeDefringeTimeData(false); }, &BuriedCounterRecord::Edit_Defringe_Uncheck_Click },
        { [] { SettingWorker::executeOpticalFlowTimeData(true); }, &BuriedCounterRecord::Edit_Opticalflow_Check_Click },
        { [] { SettingWorker::executeOpticalFlowTimeData(false); },
            &BuriedCounterRecord::Edit_Opticalflow_Uncheck_Click },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Fresh records empty every counter, otherwise the stamps of earlier rounds would show up
        // in the cross-check below.
        records({ kFile });
        cases[i].stamp();
        const BuriedCounterRecord r = record();
        EXPECT_TRUE(kStamp.match(r.*cases[i].counter).hasMatch()) << i << " " << (r.*cases[i].counter).toStdString();
        for (size_t j = 0; j < std::size(cases); ++j) {
            // Each of the 15 stamps is checked against the other 14 counters, which catches a
            // stamp that writes to a neighbour as well.
            if (cases[j].counter != cases[i].counter) {
                EXPECT_TRUE((r.*cases[j].counter).isEmpty()) << "stamp " << i << " also filled " << j;
            }
        }
    }
}

TEST_F(SettingWorkerTest, SecondStampIsAppendedAfterOneComma)
{
    openItem(kFile);
    records({ kFile });
    SettingWorker::executeDefringeTimeData(true);
    // Both calls usually fall within the same second and give equal text, so the second must be
    // appended even when it repeats the first.
    SettingWorker::executeDefringeTimeData(true);
    // split() keeps empty parts, so a leading or doubled comma would give three entries and fail
    // the size check.
    const QStringList stamps = record().Edit_Defringe_Check_Click.split(',');
    ASSERT_EQ(stamps.size(), 2);
    EXPECT_TRUE(kStamp.match(stamps.at(0)).hasMatch());
    EXPECT_TRUE(kStamp.match(stamps.at(1)).hasMatch());
    // The record's changes reach its file together, within a second, or as
    // soon as anything asks for the file.
    EXPECT_TRUE(FeedbackManager::instance()->isJsonConfigExist());
    EXPECT_TRUE(QFileInfo::exists(buriedFile()));
}

TEST_F(SettingWorkerTest, EveryRecordOfTheFileIsStamped)
{
    openItem(kFile);
    // The record in the middle belongs to another file. It must stay empty, while the search must
    // go on past the first match to reach the third.
    records({ kFile, "/media/other.mp4", kFile });
    SettingWorker::executeNormalClickedTimeData();
    EXPECT_FALSE(record(0).Edit_Stitch_Mode_Normal_Click.isEmpty());
    EXPECT_TRUE(record(1).Edit_Stitch_Mode_Normal_Click.isEmpty());
    EXPECT_FALSE(record(2).Edit_Stitch_Mode_Normal_Click.isEmpty());
}

TEST_F(SettingWorkerTest, NothingChangesWithoutARecordOrAnItem)
{
    // No current item: nothing read, nothing thrown, nothing written.
    records({ kFile });
    // Taken before the first stamp, so the final comparison covers both attempts. Each check
    // builds a new QFileInfo, because an existing one may return cached times.
    const QDateTime before = QFileInfo(buriedFile()).lastModified();
    SettingWorker::executeNormalClickedTimeData();
    EXPECT_TRUE(record().Edit_Stitch_Mode_Normal_Click.isEmpty());

    // The identifier differs in letter case only.
    openItem(QStringLiteral("/media/vid_0001.mp4"));
    // Leaves a gap, so that a rewrite by the next stamp would show as a later modification time.
    QThread::msleep(20);
    // An item is open this time, so only the comparison of identifiers keeps the record unchanged.
    SettingWorker::executeNormalClickedTimeData();
    EXPECT_TRUE(record().Edit_Stitch_Mode_Normal_Click.isEmpty());
    EXPECT_EQ(QFileInfo(buriedFile()).lastModified(), before) << "the file is not rewritten";
}

} // namespace
