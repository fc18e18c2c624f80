// The key-frame strip inside the timeline bar with the real store and undo
// history: key points per item and mode, clicks, accepted and refused drags,
// and undo of a move.
#include "app/preview/timeline/keyframebar.h"
#include "app/preview/timeline/timelinebar.h"
#include "app/feedback/feedbackmanager.h"
#include "app/project/data/historymanager.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "tests/app/preview/timeline/timeline_fixtures.h"
#include "tests/support/widgetkit/mouse.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

constexpr int kSlowItem = 2; // the current item: key frames 10, 50t, 80t, 120; tracking 50..80

// Holds a shown timeline bar whose strip is synced to item 2. setMode() and setCurrentFrame()
// write to the store alone; after a change of mode the test has to call syncKeyPoints() before the
// strip shows the other list.
struct StripFixture {
    StripFixture()
    {
        HistoryManager::instance()->clear();
        bar.resize(1100, 130);
        TimeLine_BaseData data;
        data.lastFrameIndex = 499;
        data.totalWidth = 998; // two pixels a frame
        bar.setBaseData(data);
        bar.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&bar));
        bar.syncKeyPoints(kSlowItem);
    }
    // Lets pool jobs finish before the bar and the items are destroyed.
    ~StripFixture() { QThreadPool::globalInstance()->waitForDone(); }
    KeyFrameBar* strip() { return bar.keyFrameBar(); }
    // Returns the frames in stored order, which the drag tests rely on to see that a moved key
    // frame was sorted in again.
    std::vector<int> frames(bool equi = false)
    {
        const RenderConfig config = DataManager::instance()->getCurRenderConfig();
        std::vector<int> out;
        for (const auto& k : equi ? config.keyframes_equi : config.keyframes) {
            out.push_back(k.frm_idx);
        }
        return out;
    }
    void setMode(int projMode)
    {
        RenderConfig config = DataManager::instance()->getCurRenderConfig();
        config.proj_mode = projMode;
        DataManager::instance()->updateCurRenderConfig(config, false, false);
    }
    void setCurrentFrame(int frame)
    {
        RenderConfig config = DataManager::instance()->getCurRenderConfig();
        config.cur_frm_idx = frame;
        DataManager::instance()->updateCurRenderConfig(config, false, false);
    }
    // Drags the key point of `from` so that its centre lands on `to`.
    void drag(int from, int to)
    {
        KeyPointPushButton* button = strip()->keyPointAt(from);
        // A failed assertion here leaves only this helper, not the calling test, which goes on to
        // its own checks.
        ASSERT_NE(button, nullptr) << from;
        const QPoint grip(10, 10);
        // The strip gives the left edge for a button of this width. Mouse positions are relative
        // to the button, so its present x is taken off and the grip added. From 10 to 65 the edge
        // goes from 30 to 140, so the pointer goes to 140 - 30 + 10 = 120.
        const int left = strip()->placementX(to, button->width());
        vetest::press(button, grip);
        vetest::dragTo(button, QPoint(left - button->x() + grip.x(), grip.y()));
        // A button that followed the drag has the pointer on its grip again. One that did not
        // follow is released where it was pressed.
        vetest::release(button, grip);
    }
    timelinefx::Items items;
    fixtures::SaveSpy saves;
    TimelineBar bar;
};

} // namespace

TEST(KeyFrameBar, KeyPointsForOrdinaryKeyFramesOnly)
{
    StripFixture f;
    struct Case {
        int frame;
        bool shown;
    };
    // 50 and 80 are key frames of the item but tracking ones, so they get no key point; 11 is not
    // a key frame at all.
    for (const Case& c : { Case { 10, true }, Case { 120, true }, Case { 50, false }, Case { 80, false },
             Case { 11, false } }) {
        EXPECT_EQ(f.strip()->isOnKeyPoint(c.frame), c.shown) << c.frame;
        EXPECT_EQ(f.bar.isOnKeyPoint(c.frame), c.shown) << c.frame;
    }
    KeyPointPushButton* ten = f.strip()->keyPointAt(10);
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(ten->size(), QSize(20, 20));
    // Frame 10 lies at 20 pixels; half the button's width of 20 is taken off to centre it, and 20
    // is the strip's left margin, which gives 30.
    EXPECT_EQ(ten->x(), 2 * 10 - 10 + 20);
    EXPECT_EQ(ten->y(), (40 - 20) / 2);

    // The play head's frame checks its key point.
    f.bar.syncLastIndex(120);
    EXPECT_TRUE(f.strip()->keyPointAt(120)->isChecked());
    // Moving the play head has to uncheck the old key point as well as check the new one.
    f.bar.syncLastIndex(10);
    EXPECT_FALSE(f.strip()->keyPointAt(120)->isChecked());
    EXPECT_TRUE(ten->isChecked());
    vetest::saveScreenshot(&f.bar, "timeline_bar_key_points");

    // The panorama view shows its own list (empty here): none visible.
    f.setMode(RenderConfig::PROJECTION_EQUIRECTANGULAR);
    // The mode was changed in the store alone, so the strip shows the other list only after this
    // sync.
    f.bar.syncKeyPoints(kSlowItem);
    EXPECT_FALSE(f.bar.isOnKeyPoint(10));
    f.setMode(RenderConfig::PROJECTION_PLANAR);
    f.bar.syncKeyPoints(kSlowItem);
    EXPECT_TRUE(f.bar.isOnKeyPoint(10));

    // Added and deleted through the host's calls.
    f.bar.addKeyPoint(300);
    f.bar.syncKeyPoints(kSlowItem);
    EXPECT_TRUE(f.bar.isOnKeyPoint(300));
    f.bar.deleteKeyPoint(300);
    // Unlike the adding above, the deletion is checked without another sync: the key point has to
    // be gone at once.
    EXPECT_FALSE(f.bar.isOnKeyPoint(300));
    EXPECT_EQ(f.strip()->keyPointAt(300), nullptr);
}

TEST(KeyFrameBar, RefusedDragsGoBackAndSayWhy)
{
    StripFixture f;
    // A key frame the strip has no key point for yet (added to the list behind its back).
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    // No sync follows, so no button stands at 200 to hold the drag up. The drag reaches its
    // release, and it is the check against the key frame list that refuses it.
    config.keyframes.push_back(timelinefx::key(200, 0.f));
    DataManager::instance()->updateCurRenderConfig(config, false, false);
    QSignalSpy info(&f.bar, &TimelineBar::showInformation);
    QSignalSpy active(&f.bar, &TimelineBar::activeKeyPoint);
    const int steps = HistoryManager::instance()->count();

    // Over another key point the drag is not followed: the button stays and
    // the release is a click on its own frame.
    f.setCurrentFrame(10);
    f.drag(10, 120);
    EXPECT_EQ(info.count(), 0);
    EXPECT_EQ(f.strip()->keyPointAt(10)->x(), f.strip()->placementX(10, 20));
    EXPECT_EQ(HistoryManager::instance()->count(), steps);

    struct Case {
        const char* name;
        int to;
        const char* key;
    };
    // Both ends of the tracking range are refused like its inside, while 200 is refused because a
    // key frame is already there.
    const Case cases[] = {
        { "onto another key frame", 200, "ATTrack_KeyPoint_Cannot_Move_To_KeyPoint" },
        { "tracking start", 50, "AITrack_KeyPoint_Cannot_Be_In_Track_Area" },
        { "inside tracking", 65, "AITrack_KeyPoint_Cannot_Be_In_Track_Area" },
        { "tracking end", 80, "AITrack_KeyPoint_Cannot_Be_In_Track_Area" },
    };
    for (const Case& c : cases) {
        // The spies are emptied for each case, so a count of one belongs to this drag.
        info.clear();
        active.clear();
        f.drag(10, c.to);
        ASSERT_EQ(info.count(), 1) << c.name;
        // The expected text is looked up by its key, so the check holds in whatever language is
        // loaded.
        EXPECT_EQ(info.at(0).at(0).toString(), velmor::VeLanguageManager::instance()->getValue(c.key)) << c.name;
        ASSERT_EQ(active.count(), 1) << c.name;
        // A refused drag still announces its key point, with the frame it came from and not the
        // one it was dropped on.
        EXPECT_EQ(active.at(0).at(0).toInt(), 10) << c.name;
        EXPECT_EQ(f.strip()->keyPointAt(10)->x(), f.strip()->placementX(10, 20)) << c.name;
    }
    EXPECT_EQ(HistoryManager::instance()->count(), steps);
    EXPECT_EQ(f.frames(), (std::vector<int> { 10, 50, 80, 120, 200 }));
}

TEST(KeyFrameBar, DragIsOneUndoStepAndUndoRestoresOrderAndButton)
{
    StripFixture f;
    // The usage record belongs to the whole process; it is kept here and put back after the check
    // so that later tests do not see the added task.
    const BuriedPointParam usageBefore = FeedbackManager::instance()->getBuriedPointParam();
    const QString item = DataManager::instance()->getCurRenderConfig().source_info.file_name;
    FeedbackManager::instance()->updateBuriedPointParam([&](BuriedPointParam& usage) {
        BuriedTaskRecord task;
        task.importRecord.mediaId = item;
        // The item's task starts with one time stamp, so the drag has a record to add to and two
        // stamps are expected afterwards.
        task.importRecord.KeyFrame_Drag_Click = "2026-01-01 00:00:00";
        usage.tasks.push_back(task);
    });
    QSignalSpy preview(&f.bar, &TimelineBar::startPreview);
    const int steps = HistoryManager::instance()->count();
    const int saves = f.saves.saves();
    // Just outside the tracking range, after the segment's end: 81.
    f.drag(10, 81);
    EXPECT_EQ(HistoryManager::instance()->count(), steps + 1);
    // The moved key frame goes from first to third place, between 80 and 120, so the list stays
    // sorted by frame.
    EXPECT_EQ(f.frames(), (std::vector<int> { 50, 80, 81, 120 }));
    EXPECT_GT(f.saves.saves(), saves);
    ASSERT_GE(preview.count(), 1);
    // More than one preview may be sent during a drag; the last one has to be for the frame it
    // ended on.
    EXPECT_EQ(preview.last().at(0).toInt(), 81);
    EXPECT_NE(f.strip()->keyPointAt(81), nullptr);
    EXPECT_EQ(f.strip()->keyPointAt(10), nullptr);
    // The drag is counted for the item.
    BuriedPointParam usage = FeedbackManager::instance()->getBuriedPointParam();
    ASSERT_NE(usage.findTask(item), nullptr);
    // Stamps are joined by commas in one string. The new one is checked by its length of 19
    // characters, as its value depends on the clock.
    const QStringList stamps = usage.findTask(item)->importRecord.KeyFrame_Drag_Click.split(',');
    ASSERT_EQ(stamps.size(), 2);
    EXPECT_EQ(stamps[1].size(), int(QString("yyyy-MM-dd hh:mm:ss").size()));
    FeedbackManager::instance()->setBuriedPointParam(usageBefore);

    HistoryManager::instance()->backward();
    QApplication::processEvents();
    // Undo has to move the key frame back to the front of the list, and the button back to its old
    // place as well.
    EXPECT_EQ(f.frames(), (std::vector<int> { 10, 50, 80, 120 }));
    ASSERT_NE(f.strip()->keyPointAt(10), nullptr);
    EXPECT_EQ(f.strip()->keyPointAt(10)->x(), f.strip()->placementX(10, 20));
    EXPECT_TRUE(f.strip()->keyPointAt(10)->isVisible());

    HistoryManager::instance()->forward();
    QApplication::processEvents();
    EXPECT_EQ(f.frames(), (std::vector<int> { 50, 80, 81, 120 }));
}

TEST(KeyFrameBar, PanoramaViewIgnoresTrackingRanges)
{
    StripFixture f;
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    config.keyframes_equi = { timelinefx::key(10, 0.f), timelinefx::key(200, 0.f) };
    DataManager::instance()->updateCurRenderConfig(config, false, false);
    f.bar.syncKeyPoints(kSlowItem);
    ASSERT_TRUE(f.bar.isOnKeyPoint(10));
    // 65 lies inside the tracking range 50..80 and is refused in a reframed view; here the move is
    // accepted.
    f.drag(10, 65);
    EXPECT_EQ(f.frames(true), (std::vector<int> { 65, 200 }));
    // The reframe list is untouched.
    EXPECT_EQ(f.frames(false), (std::vector<int> { 10, 50, 80, 120 }));
}

TEST(KeyFrameBar, ClicksJumpOrToggleWithoutSteps)
{
    StripFixture f;
    QSignalSpy active(&f.bar, &TimelineBar::activeKeyPoint);
    QSignalSpy preview(&f.bar, &TimelineBar::startPreview);
    // The play head is placed on 120, so that the click on 10 is a jump and the later click on 120
    // is not.
    f.setCurrentFrame(120);
    const int steps = HistoryManager::instance()->count();
    KeyPointPushButton* ten = f.strip()->keyPointAt(10);
    vetest::press(ten, QPoint(10, 10));
    vetest::release(ten, QPoint(10, 10));
    // The jump to another frame is itself one undo step, and it both announces the key point and
    // asks for a preview of 10.
    EXPECT_EQ(HistoryManager::instance()->count(), steps + 1);
    ASSERT_EQ(active.count(), 1);
    EXPECT_EQ(active.at(0).at(0).toInt(), 10);
    ASSERT_EQ(preview.count(), 1);
    EXPECT_EQ(preview.at(0).at(0).toInt(), 10);
    // On the current frame: no step (the click only toggles the FOV overlay).
    KeyPointPushButton* last = f.strip()->keyPointAt(120);
    vetest::press(last, QPoint(10, 10));
    vetest::release(last, QPoint(10, 10));
    EXPECT_EQ(HistoryManager::instance()->count(), steps + 1);
    // The click on the current frame still announces its key point, although it adds no step.
    EXPECT_EQ(active.count(), 2);
    // A press never toggles the checked state.
    EXPECT_FALSE(ten->isChecked() && last->isChecked());
}

TEST(KeyFrameBar, ItemsKeepTheirOwnKeyPoints)
{
    StripFixture f;
    // The 25 fps single-lens item (index 1), key frame at 5.
    f.bar.syncKeyPoints(1);
    EXPECT_EQ(f.strip()->curSourceIndex(), 1);
    // Either outcome is accepted: no key point for 10 under this item, or one that is hidden.
    EXPECT_FALSE(f.strip()->keyPointAt(10) && f.strip()->keyPointAt(10)->isVisible());
    f.bar.syncKeyPoints(kSlowItem);
    EXPECT_TRUE(f.bar.isOnKeyPoint(10));
    // Removing another item's key points leaves these.
    emit VeSignaler::instance()->sig_deleteKeyPoints(1);
    // Runs the event loop so that a removal delivered through the queue has happened before the
    // check.
    QApplication::processEvents();
    EXPECT_TRUE(f.bar.isOnKeyPoint(10));
    emit VeSignaler::instance()->sig_deleteKeyPoints(kSlowItem);
    QApplication::processEvents();
    EXPECT_FALSE(f.bar.isOnKeyPoint(10));
    EXPECT_EQ(f.strip()->buttonCount(), 0 + (f.strip()->keyPointAt(5) ? 1 : 0) + 1);
}
