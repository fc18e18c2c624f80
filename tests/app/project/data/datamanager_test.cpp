// The configuration store: items, selection, job type, switches and saving.

#include "app/project/data/datamanager.h"
#include "media_io/ffmpeg/avdata.h"
#include "tests/app/project/data/store_fixtures.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class DataManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QThreadPool::globalInstance()->waitForDone();
        store()->clear();
    }
    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        store()->clear();
    }
    static DataManager* store() { return DataManager::instance(); }
    void addItems(int n, bool save = false)
    {
        for (int i = 0; i < n; ++i) {
            store()->addRenderConfig(fixtures::storeItem(dir, i), save);
        }
    }
    QTemporaryDir dir;
};

TEST_F(DataManagerTest, AddingMakesEachItemCurrentWithoutSignals)
{
    fixtures::StoreRecorder recorder;
    for (int i = 0; i < 3; ++i) {
        store()->addRenderConfig(fixtures::storeItem(dir, i), false);
        EXPECT_EQ(store()->getCurSourceInfoIndex(), i);
    }
    EXPECT_EQ(store()->getRenderConfigCount(), 3);
    EXPECT_TRUE(recorder.typeChanges().empty());
    EXPECT_EQ(recorder.selectionChanges(), 0);
    EXPECT_TRUE(recorder.jobs().empty());
}

TEST_F(DataManagerTest, ResetKeepsPositionsAndLeavesTheSlotOutOfTheSave)
{
    fixtures::SaveSpy saves;
    addItems(3);
    const QString uuid2 = store()->getRenderConfigByIndex(2).source_info.uuid;
    store()->resetRenderConfig(1, true);
    EXPECT_EQ(store()->getRenderConfigCount(), 3);
    const RenderConfig reset = store()->getRenderConfigByIndex(1);
    EXPECT_TRUE(reset.source_info.uuid.isNull());
    EXPECT_EQ(reset.source_info.source_index, -1);
    EXPECT_TRUE(reset.source_info.stream_files.isEmpty());
    EXPECT_EQ(store()->getRenderConfigIndexByUuid(uuid2), 2);
    EXPECT_EQ(saves.saves(), 1);
    EXPECT_EQ(saves.lastSavedItems(), 2);
}

TEST_F(DataManagerTest, UuidLookup)
{
    addItems(3);
    const QString uuid1 = store()->getRenderConfigByIndex(1).source_info.uuid;
    EXPECT_EQ(store()->getRenderConfigIndexByUuid(uuid1), 1);
    EXPECT_EQ(store()->getRenderConfigIndexByUuid("no-such-item"), -1);
    // An empty text matches only a reset entry, whose identifier is null.
    EXPECT_EQ(store()->getRenderConfigIndexByUuid(QString("")), -1);
    store()->resetRenderConfig(2, false);
    store()->resetRenderConfig(1, false);
    EXPECT_EQ(store()->getRenderConfigIndexByUuid(QString("")), 1);
}

TEST_F(DataManagerTest, IndexOutsideTheListIsRefusedWithAWarningAndNoSave)
{
    fixtures::SaveSpy saves;
    addItems(5);
    RenderConfig edited = store()->getRenderConfigByIndex(4);
    edited.cur_LUT = "changed";
    struct Case {
        int index;
        bool reset;
        const char* text;
    };
    for (const Case& c : { Case { 5, false, "index:5 is inValid" }, Case { -1, false, "index:-1 is inValid" },
             Case { 5, true, "index:5 is inValid" }, Case { 99, true, "index:99 is inValid" } }) {
        fixtures::QtMessages messages;
        if (c.reset) {
            store()->resetRenderConfig(c.index, true);
            EXPECT_TRUE(messages.contains("resetRenderConfig")) << c.index;
        } else {
            store()->updateRenderConfig(edited, c.index, true);
            EXPECT_TRUE(messages.contains("updateRenderConfig")) << c.index;
        }
        EXPECT_TRUE(messages.contains(c.text)) << c.index;
    }
    EXPECT_EQ(saves.saves(), 0);
    EXPECT_EQ(store()->getRenderConfigByIndex(4).cur_LUT, QString(""));
    EXPECT_EQ(store()->getRenderConfigCount(), 5);
    // A default configuration for reads outside the list.
    EXPECT_EQ(store()->getRenderConfigByIndex(7).source_info.source_index, -1);
}

TEST_F(DataManagerTest, WithoutCurrentItemTheGetterThrowsAndTheSafeFormSkips)
{
    EXPECT_THROW(store()->getCurRenderConfig(), std::out_of_range);
    RenderConfig config;
    config.cur_LUT = "untouched";
    EXPECT_FALSE(store()->tryGetCurRenderConfig(config));
    EXPECT_EQ(config.cur_LUT, QString("untouched"));
    addItems(1);
    EXPECT_TRUE(store()->tryGetCurRenderConfig(config));
    EXPECT_EQ(config.source_info.source_index, 0);
    EXPECT_NO_THROW(store()->getCurRenderConfig());
}

TEST_F(DataManagerTest, EditWithoutCurrentItemIsNeitherStoredRenderedNorSaved)
{
    fixtures::SaveSpy saves;
    fixtures::StoreRecorder recorder;
    RenderConfig config = fixtures::storeItem(dir, 0);
    store()->updateCurRenderConfig(config, true, true);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(saves.saves(), 0);
    EXPECT_TRUE(recorder.jobs().empty());
    EXPECT_EQ(store()->getRenderConfigCount(), 0);
}

TEST_F(DataManagerTest, EditOfTheCurrentItemStoresRendersAndSaves)
{
    struct Case {
        bool refresh;
        bool save;
        int saves;
        size_t jobs;
    };
    for (const Case& c : { Case { false, false, 0, 0 }, Case { false, true, 1, 0 }, Case { true, false, 1, 1 },
             Case { true, true, 1, 1 } }) {
        store()->clear();
        addItems(2);
        fixtures::SaveSpy saves;
        fixtures::StoreRecorder recorder;
        RenderConfig edit = store()->getCurRenderConfig();
        edit.seam_width = 17;
        store()->updateCurRenderConfig(edit, c.refresh, c.save);
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_EQ(store()->getRenderConfigByIndex(1).seam_width, 17);
        EXPECT_EQ(saves.saves(), c.saves) << c.refresh << c.save;
        ASSERT_EQ(recorder.jobs().size(), c.jobs) << c.refresh << c.save;
        if (c.jobs) {
            EXPECT_EQ(recorder.jobs()[0].job->jobType, RenderJob::JOB_REFRESH);
            EXPECT_EQ(recorder.jobs()[0].job->renderConfig.seam_width, 17);
        }
    }
}

TEST_F(DataManagerTest, SelectionAndJobTypeSignals)
{
    fixtures::StoreRecorder recorder;
    QList<int> selection { 1, 2 };
    store()->setSelectedIndex(selection);
    store()->setSelectedIndex(selection);
    EXPECT_EQ(recorder.selectionChanges(), 2);
    EXPECT_EQ(store()->getSelectedIndex(), selection);

    store()->setCurJobType(RenderJob::JOB_PLAY);
    store()->setCurJobType(RenderJob::JOB_PLAY);
    EXPECT_EQ(recorder.typeChanges(), std::vector<RenderJob::JobType> { RenderJob::JOB_PLAY });

    store()->setSelectedType(RENDER_SELECTED_VIDEO);
    EXPECT_EQ(store()->getSelectedType(), RENDER_SELECTED_VIDEO);

    // Closing the editor during playback resets silently.
    store()->clear();
    EXPECT_EQ(store()->getCurJobType(), RenderJob::JOB_PREVIEW);
    EXPECT_EQ(recorder.typeChanges().size(), 1u);
    EXPECT_EQ(store()->getSelectedType(), RENDER_SELECTED_ALL);
    EXPECT_TRUE(store()->getSelectedIndex().isEmpty());
    EXPECT_EQ(store()->getCurSourceInfoIndex(), -1);
}

TEST_F(DataManagerTest, ProgramSwitchesRefreshOnlyWhenAskedAndNotDuringPlayback)
{
    addItems(1);
    struct Case {
        bool refresh;
        RenderJob::JobType running;
        size_t jobs;
    };
    for (const Case& c : { Case { false, RenderJob::JOB_PREVIEW, 0 }, Case { true, RenderJob::JOB_PREVIEW, 1 },
             Case { true, RenderJob::JOB_PLAY, 0 } }) {
        store()->setCurJobType(c.running);
        fixtures::StoreRecorder recorder;
        ProgramConfig program;
        program.showGrid = true;
        program.sound = false;
        store()->updateProgramConfig(program, c.refresh);
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_TRUE(store()->getProgramConfig().showGrid);
        EXPECT_FALSE(store()->getProgramConfig().sound);
        ASSERT_EQ(recorder.jobs().size(), c.jobs);
        if (c.jobs) {
            EXPECT_EQ(recorder.jobs()[0].signal, "previewUpdate");
            EXPECT_EQ(recorder.jobs()[0].job->jobType, RenderJob::JOB_REFRESH);
        }
        EXPECT_EQ(store()->getCurJobType(), c.jobs ? RenderJob::JOB_REFRESH : c.running);
    }
    store()->clear();
    EXPECT_TRUE(store()->getProgramConfig().sound);
    EXPECT_FALSE(store()->getProgramConfig().showGrid);
}

TEST_F(DataManagerTest, SavesGoThroughTheHookAndWithoutOneNothingIsWritten)
{
    {
        fixtures::SaveSpy saves;
        addItems(2, true);
        store()->saveProjectData();
        emit store()->trackingEnded(true); // saved on the store's thread
        QCoreApplication::processEvents();
        EXPECT_EQ(saves.saves(), 4);
        EXPECT_EQ(saves.lastSavedItems(), 2);
    }
    // No project manager installed: the store logs and carries on.
    store()->saveProjectData();
    EXPECT_EQ(store()->getRenderConfigCount(), 2);
}

TEST_F(DataManagerTest, FinishedJobHandOver)
{
    addItems(2);
    RenderConfig edit = store()->getCurRenderConfig();
    edit.cur_LUT = "latest";
    store()->updateCurRenderConfig(edit, false, false);
    struct Case {
        RenderJob::JobType type;
        bool unit;
        bool stamped;
    };
    for (const Case& c : { Case { RenderJob::JOB_PREVIEW, true, true }, Case { RenderJob::JOB_PLAY, true, true },
             Case { RenderJob::JOB_EXPORT, true, false }, Case { RenderJob::JOB_END, true, false },
             Case { RenderJob::JOB_PLAY, false, false } }) {
        fixtures::StoreRecorder recorder;
        auto job = RenderJob::makeRenderJob(RenderConfig(), OutputInfo(), 42, 42, c.type, false);
        if (c.unit) {
            job->avData = std::make_shared<velmor::ffmpeg::AVData>();
        }
        store()->updateCurFrameIndex(7);
        store()->handOverFinishedJob(job);
        ASSERT_EQ(recorder.jobs().size(), 1u);
        EXPECT_EQ(recorder.jobs()[0].signal, "stitchFrameFinished");
        EXPECT_EQ(job->renderConfig.cur_LUT, QString(c.stamped ? "latest" : "")) << c.type;
        EXPECT_EQ(store()->getCurRenderConfig().cur_frm_idx, c.stamped ? 42 : 7) << c.type;
    }
    // With the editor closed the job keeps its snapshot and is still handed on.
    store()->clear();
    fixtures::StoreRecorder recorder;
    auto job = RenderJob::makeRenderJob(RenderConfig(), OutputInfo(), 3, 3, RenderJob::JOB_PLAY, false);
    job->avData = std::make_shared<velmor::ffmpeg::AVData>();
    store()->handOverFinishedJob(job);
    EXPECT_EQ(recorder.jobs().size(), 1u);
}

} // namespace
