// The configuration store: items, selection, job type, switches and saving.

#include "app/project/data/datamanager.h"
#include "media_io/ffmpeg/avdata.h"
#include "tests/app/project/data/store_fixtures.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

// The tests count on starting from a store with no items: positions, save counts and the current
// item they expect are all worked out from that.
class DataManagerTest : public fixtures::EmptyStoreTest {
protected:
    // Items get positions 0 to n-1 and the last one added is left current, so after addItems(2)
    // the current item is the one at index 1. Several tests edit the current item and read it back
    // by that index. With save set, the store is asked to save once per item, not once at the end.
    void addItems(int n, bool save = false)
    {
        for (int i = 0; i < n; ++i) {
            store()->addRenderConfig(fixtures::storeItem(dir, i), save);
        }
    }
};

TEST_F(DataManagerTest, AddingMakesEachItemCurrentWithoutSignals)
{
    // Made before the first add, so that a signal sent by an add would be in its lists.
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
    // Taken before the reset. If the reset removed the slot instead of emptying it, this item
    // would move from position 2 to 1 and the lookup below would show it.
    const QString uuid2 = store()->getRenderConfigByIndex(2).source_info.uuid;
    store()->resetRenderConfig(1, true);
    EXPECT_EQ(store()->getRenderConfigCount(), 3);
    const RenderConfig reset = store()->getRenderConfigByIndex(1);
    EXPECT_TRUE(reset.source_info.uuid.isNull());
    EXPECT_EQ(reset.source_info.source_index, -1);
    EXPECT_TRUE(reset.source_info.stream_files.isEmpty());
    EXPECT_EQ(store()->getRenderConfigIndexByUuid(uuid2), 2);
    // The items were added with save off, so the single save counted here is the one the reset
    // asked for. It holds 2 of the 3 slots, the emptied one being left out.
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
    // Qt compares a null and an empty QString as equal, which is why the empty text finds a reset
    // entry. Slot 2 is reset first and slot 1 second, yet the answer is 1: the lowest position
    // wins when several slots match.
    store()->resetRenderConfig(2, false);
    store()->resetRenderConfig(1, false);
    EXPECT_EQ(store()->getRenderConfigIndexByUuid(QString("")), 1);
}

TEST_F(DataManagerTest, IndexOutsideTheListIsRefusedWithAWarningAndNoSave)
{
    fixtures::SaveSpy saves;
    addItems(5);
    // A copy of a valid item with one visible change. If a refused write landed on the last item
    // after all, its cur_LUT would read "changed".
    RenderConfig edited = store()->getRenderConfigByIndex(4);
    edited.cur_LUT = "changed";
    struct Case {
        int index;
        bool reset;
        const char* text;
    };
    // With 5 items the valid positions are 0 to 4, so 5 is the first one past the end and -1 the
    // first one before the start. The reset flag chooses which of the two methods gets the index.
    for (const Case& c : { Case { 5, false, "index:5 is inValid" }, Case { -1, false, "index:-1 is inValid" },
             Case { 5, true, "index:5 is inValid" }, Case { 99, true, "index:99 is inValid" } }) {
        // Made anew for each case, so that a warning left by an earlier index cannot satisfy the
        // checks of this one.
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
    // All four calls ask for a save, so a count of zero shows that the index is refused before the
    // saving step is reached.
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
    // A marker value: when the safe getter returns false it must leave the caller's configuration
    // as it was, not overwrite it with a default one.
    config.cur_LUT = "untouched";
    EXPECT_FALSE(store()->tryGetCurRenderConfig(config));
    EXPECT_EQ(config.cur_LUT, QString("untouched"));
    addItems(1);
    EXPECT_TRUE(store()->tryGetCurRenderConfig(config));
    // A default configuration has source_index -1 and the first item has 0, so this shows that the
    // output was really filled in.
    EXPECT_EQ(config.source_info.source_index, 0);
    EXPECT_NO_THROW(store()->getCurRenderConfig());
}

TEST_F(DataManagerTest, EditWithoutCurrentItemIsNeitherStoredRenderedNorSaved)
{
    fixtures::SaveSpy saves;
    fixtures::StoreRecorder recorder;
    RenderConfig config = fixtures::storeItem(dir, 0);
    // Refresh and save are both asked for, so a store that overlooked the missing current item
    // would show it as a job, a save or an added item.
    store()->updateCurRenderConfig(config, true, true);
    // Refresh work may still be running on the global pool. Without the wait, the check for no
    // jobs could pass merely because a job had not arrived yet.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(saves.saves(), 0);
    EXPECT_TRUE(recorder.jobs().empty());
    EXPECT_EQ(store()->getRenderConfigCount(), 0);
}

TEST_F(DataManagerTest, EditOfTheCurrentItemStoresRendersAndSaves)
{
    // The first two fields are the arguments of the edit, the last two the expected counts. A
    // refresh saves even when no save is asked for, and asking for both still gives one save, not
    // two.
    struct Case {
        bool refresh;
        bool save;
        int saves;
        size_t jobs;
    };
    for (const Case& c : { Case { false, false, 0, 0 }, Case { false, true, 1, 0 }, Case { true, false, 1, 1 },
             Case { true, true, 1, 1 } }) {
        // Each case starts from fresh items. Otherwise the seam width of 17 would still be there
        // from the case before, and finding it below would say nothing about this write.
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
        // An assertion rather than an expectation, because the first job is read just below and
        // must exist.
        ASSERT_EQ(recorder.jobs().size(), c.jobs) << c.refresh << c.save;
        if (c.jobs) {
            EXPECT_EQ(recorder.jobs()[0].job->jobType, RenderJob::JOB_REFRESH);
            // The job must carry the edited configuration, not the one the item had before the
            // edit.
            EXPECT_EQ(recorder.jobs()[0].job->renderConfig.seam_width, 17);
        }
    }
}

TEST_F(DataManagerTest, SelectionAndJobTypeSignals)
{
    fixtures::StoreRecorder recorder;
    QList<int> selection { 1, 2 };
    store()->setSelectedIndex(selection);
    // The same selection again is signalled again, whereas the same job type set twice below is
    // signalled once.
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
    // The type was JOB_PLAY until the clear, so this is a real change. The count of type signals
    // staying at 1 shows that it was made without a signal.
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
        // Set for each case, since a refresh leaves JOB_REFRESH as the current type: the playback
        // case would otherwise start from what the second case left.
        store()->setCurJobType(c.running);
        fixtures::StoreRecorder recorder;
        ProgramConfig program;
        program.showGrid = true;
        program.sound = false;
        // The first case already stores these same switches, so the job in the second case comes
        // from the refresh being asked for, not from a changed value.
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
        // Lives only in this block, so the save after the block runs without a hook.
        fixtures::SaveSpy saves;
        addItems(2, true);
        store()->saveProjectData();
        emit store()->trackingEnded(true); // saved on the store's thread
        // Runs what is queued for this thread, so that a save the signal has queued takes place
        // before the count. The total of 4 is two adds, one direct save and one from the signal.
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
    // The snapshot a job is made with. The store's copy is edited afterwards, so cur_LUT tells
    // whether a finished job still has its snapshot or was given the store's latest configuration.
    const RenderConfig asked = store()->getCurRenderConfig();
    RenderConfig edit = asked;
    edit.cur_LUT = "latest";
    store()->updateCurRenderConfig(edit, false, false);
    // Here unit means that the job carries avData, and stamped that it gets the latest
    // configuration and moves the item's frame. Both a preview or play type and avData are needed:
    // export and end jobs with data are not stamped, nor is a play job without it.
    struct Case {
        RenderJob::JobType type;
        bool unit;
        bool stamped;
    };
    for (const Case& c : { Case { RenderJob::JOB_PREVIEW, true, true }, Case { RenderJob::JOB_PLAY, true, true },
             Case { RenderJob::JOB_EXPORT, true, false }, Case { RenderJob::JOB_END, true, false },
             Case { RenderJob::JOB_PLAY, false, false } }) {
        fixtures::StoreRecorder recorder;
        auto job = RenderJob::makeRenderJob(asked, OutputInfo(), 42, 42, c.type, false);
        if (c.unit) {
            job->avData = std::make_shared<velmor::ffmpeg::AVData>();
        }
        // Put back to 7 each time, because a stamped case leaves the frame at 42. Afterwards 42
        // means that the job moved it and 7 that it did not.
        store()->updateCurFrameIndex(7);
        store()->handOverFinishedJob(job);
        // The job is handed on in each case, stamped or not.
        ASSERT_EQ(recorder.jobs().size(), 1u);
        EXPECT_EQ(recorder.jobs()[0].signal, "stitchFrameFinished");
        EXPECT_EQ(job->renderConfig.cur_LUT, c.stamped ? QString("latest") : asked.cur_LUT) << c.type;
        EXPECT_EQ(store()->getCurRenderConfig().cur_frm_idx, c.stamped ? 42 : 7) << c.type;
    }
    // A frame of another item (the first, left for the second) keeps its own
    // snapshot and moves neither item's frame.
    {
        fixtures::StoreRecorder recorder;
        // Item 1 is current after addItems(2), so this job belongs to an item that is not. Its
        // frame 55 differs from the 7 left by the last case above, so a wrong move would be seen.
        const RenderConfig other = store()->getRenderConfigByIndex(0);
        auto job = RenderJob::makeRenderJob(other, OutputInfo(), 55, 55, RenderJob::JOB_PLAY, false);
        job->avData = std::make_shared<velmor::ffmpeg::AVData>();
        store()->handOverFinishedJob(job);
        EXPECT_EQ(recorder.jobs().size(), 1u);
        EXPECT_EQ(job->renderConfig.source_info.uuid, other.source_info.uuid);
        EXPECT_EQ(job->renderConfig.cur_LUT, other.cur_LUT);
        EXPECT_EQ(store()->getCurRenderConfig().cur_frm_idx, 7);
        EXPECT_EQ(store()->getRenderConfigByIndex(0).cur_frm_idx, other.cur_frm_idx);
    }
    // With the editor closed the job keeps its snapshot and is still handed on.
    store()->clear();
    fixtures::StoreRecorder recorder;
    auto job = RenderJob::makeRenderJob(RenderConfig(), OutputInfo(), 3, 3, RenderJob::JOB_PLAY, false);
    job->avData = std::make_shared<velmor::ffmpeg::AVData>();
    store()->handOverFinishedJob(job);
    EXPECT_EQ(recorder.jobs().size(), 1u);
}

// Frames of item A finishing on the store's thread while clicks on the pool
// switch between A and B: a frame of A never advances B nor carries B's
// configuration, and B's frame stays where B was left.
TEST_F(DataManagerTest, FramesOfAnItemLeftMeanwhileTouchNoOtherItem)
{
    addItems(2);
    RenderConfig a = store()->getRenderConfigByIndex(0);
    RenderConfig b = store()->getRenderConfigByIndex(1);
    // Frames of A are numbered from 1000, so a B that ends on anything but 5 was moved by one of
    // them.
    b.cur_frm_idx = 5;
    store()->updateRenderConfig(b, 1, false);
    std::atomic<bool> done { false };
    std::thread clicks([&done] {
        // Even rounds select A and odd rounds B, so the last round, 3999, leaves B current.
        for (int i = 0; i < 4000; ++i) {
            store()->startPreview(i % 2, -1, false, false);
        }
        done.store(true);
    });
    int foreign = 0;
    int frames = 0;
    // Goes on until the clicks are over and at least 200 frames were handed over. If the clicks
    // finish early, the remaining frames of A meet B as the current item, which is the case under
    // test.
    for (long f = 1000; !done.load() || frames < 200; ++f, ++frames) {
        auto job = RenderJob::makeRenderJob(a, OutputInfo(), f, f, RenderJob::JOB_PLAY, false);
        job->avData = std::make_shared<velmor::ffmpeg::AVData>();
        store()->handOverFinishedJob(job);
        // Only the identifier is compared: a frame that finishes while A is current may rightly be
        // given A's latest configuration.
        if (job->renderConfig.source_info.uuid != a.source_info.uuid) {
            ++foreign;
        }
    }
    clicks.join();
    EXPECT_EQ(foreign, 0) << "frames of A carrying another item's configuration, of " << frames;
    const RenderConfig bAfter = store()->getRenderConfigByIndex(1);
    EXPECT_EQ(bAfter.source_info.uuid, b.source_info.uuid);
    EXPECT_EQ(bAfter.cur_frm_idx, 5) << "B advanced by a frame of A";
}

// Whole-item writes and the item's camera records: a copy taken before a
// publication (through the store, by uuid) leaves the published record; a
// write from a current copy that brings a new record of its own is taken,
// and then stands against older copies in turn.
TEST_F(DataManagerTest, WholeWritesKeepPublishedCameraRecordsButTakeNewOnes)
{
    addItems(2);
    const QString uuid = store()->getCurRenderConfig().source_info.uuid;
    // The two ways of writing a whole item go through the same steps. Both reach the same item,
    // since index 1 is the current one here.
    struct Writer {
        const char* name;
        std::function<void(const RenderConfig&)> write;
    };
    const std::vector<Writer> writers {
        { "current item", [](const RenderConfig& c) { store()->updateCurRenderConfig(c, false, false); } },
        { "by index", [](const RenderConfig& c) { store()->updateRenderConfig(c, 1, false); } },
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        // A stale copy: the store publishes after it was taken.
        RenderConfig stale = store()->getCurRenderConfig();
        const auto metadata = store()->publishMetadata(uuid, [](velmor::OrvaneMetadata& m) { m.serialNumber = "published"; }, false);
        const auto imu = store()->publishImuInfo(uuid, [](velmor::ImuInfo& i) { i.camera_type = 7; }, false);
        ASSERT_TRUE(metadata && imu);
        // Pointers are compared: publishing puts a new record in the item and leaves the object
        // that older copies share unchanged.
        EXPECT_NE(stale.source_info.metadata, metadata) << "the copy's record is not written";
        EXPECT_NE(stale.source_info.metadata->serialNumber, "published");
        stale.cur_LUT = w.name;
        w.write(stale);
        RenderConfig now = store()->getCurRenderConfig();
        EXPECT_EQ(now.cur_LUT, QString(w.name)) << "the rest of the stale write is taken";
        EXPECT_EQ(now.source_info.metadata, metadata);
        EXPECT_EQ(now.source_info.imu_info, imu);

        // A deliberate replacement from a current copy.
        const RenderConfig before = now;
        // This copy holds the records the store has now, which is what lets the new ones put into
        // it count as a replacement rather than as leftovers of an old copy.
        RenderConfig replaced = now;
        replaced.source_info.metadata = QSharedPointer<velmor::OrvaneMetadata>::create();
        replaced.source_info.metadata->type = velmor::ORVANE_TYPE_QUINDLE;
        replaced.source_info.imu_info = QSharedPointer<velmor::ImuInfo>::create();
        w.write(replaced);
        now = store()->getCurRenderConfig();
        EXPECT_EQ(now.source_info.metadata, replaced.source_info.metadata);
        EXPECT_EQ(now.source_info.imu_info, replaced.source_info.imu_info);
        // ... which a copy taken before it does not undo, and a later write
        // from the replacing copy (which holds it) keeps.
        w.write(before);
        EXPECT_EQ(store()->getCurRenderConfig().source_info.metadata, replaced.source_info.metadata);
        replaced.cur_LUT = "again";
        w.write(replaced);
        now = store()->getCurRenderConfig();
        EXPECT_EQ(now.cur_LUT, QString("again"));
        EXPECT_EQ(now.source_info.metadata, replaced.source_info.metadata);
        EXPECT_EQ(now.source_info.metadata->type, velmor::ORVANE_TYPE_QUINDLE);
    }
    // Another item written into the slot brings its own records.
    const RenderConfig other = store()->getRenderConfigByIndex(0);
    // The slot held the item with the other uuid. Its records must not be kept for the incoming
    // item, although they would be against an older copy of the same item.
    store()->updateRenderConfig(other, 1, false);
    EXPECT_EQ(store()->getRenderConfigByIndex(1).source_info.metadata, other.source_info.metadata);
}

} // namespace
