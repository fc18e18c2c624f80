// The timeline bar driven with real mouse events over the real store and
// undo history: clicks and drags of the play head, the content area's edges,
// playback stopped by a press, key-point times and moved key frames.
#include "app/preview/timeline/timelinebar.h"
#include "app/preview/timeline/timelinecontentbar.h"
#include "app/preview/timeline/timelinehandle.h"
#include "app/project/data/historymanager.h"
#include "external/qt_module/basewidget/slider/doubleslider.h"
#include "tests/app/preview/timeline/timeline_fixtures.h"
#include "tests/support/widgetkit/mouse.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

// Drives a 1100 by 130 TimelineBar with mouse events and direct slot calls, then reads the outcome
// from signal spies, the shared data store and the undo history. BarFixture's members fill the
// store before its constructor body clears the history and gives the bar 500 frames over 998
// pixels. That makes two pixels per frame behind a left margin of 20, so x = 520 is frame 250.
// Store and history are singletons, so the tests compare undo counts with a starting value and the
// destructor puts the job type back. The last test works on a TimelineContentBar of its own,
// without the fixture.
struct BarFixture {
    BarFixture()
    {
        HistoryManager::instance()->clear();
        bar.resize(1100, 130);
        TimeLine_BaseData data;
        // 998 pixels over last index 499 is exactly 2 pixels per frame, which keeps the expected
        // positions below free of rounding.
        data.lastFrameIndex = 499;
        data.totalWidth = 998;
        bar.setBaseData(data);
        bar.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&bar));
    }
    ~BarFixture()
    {
        // A destructor's body runs before its members are destroyed, so pool tasks end while the
        // bar and the temporary folder still exist.
        QThreadPool::globalInstance()->waitForDone();
        DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
    }
    // Declared first and so destroyed last: the folder behind the stored items outlives the bar.
    timelinefx::Items items;
    fixtures::SaveSpy saves;
    TimelineBar bar;
};

} // namespace

TEST(TimelineBar, ClickMovesThePlayHeadOnceWithOneUndoStep)
{
    BarFixture f;
    QSignalSpy index(&f.bar, &TimelineBar::indexChanged);
    QSignalSpy finished(&f.bar, &TimelineBar::moveFinished);
    const int steps = HistoryManager::instance()->count();
    const QPoint at(20 + 500, 60); // frame 250
    vetest::press(&f.bar, at);
    vetest::release(&f.bar, at);
    ASSERT_EQ(index.count(), 1);
    EXPECT_EQ(index.at(0).at(0).toInt(), 250);
    // A press and release on one spot counts as a click: the frame is reported, but no finished
    // move.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(f.bar.getLastIndex(), 250);
    EXPECT_EQ(HistoryManager::instance()->count(), steps + 1);
    const QRect head = f.bar.handle()->geometry();
    // The head is centred on its frame: margin 20 + 250 * 2 = 520.
    EXPECT_EQ(head.left() + head.width() / 2, 520);
    EXPECT_EQ(f.bar.handle()->qssState(), 0);
}

TEST(TimelineBar, DragReportsEveryStepAndOneFinish)
{
    BarFixture f;
    QSignalSpy index(&f.bar, &TimelineBar::indexChanged);
    QSignalSpy finished(&f.bar, &TimelineBar::moveFinished);
    QSignalSpy track(&f.bar, &TimelineBar::selectTrackBarIndex);
    const int steps = HistoryManager::instance()->count();
    // x = 120 is frame (120 - 20) / 2 = 50; the two drags below reach frames 100 and 150.
    vetest::press(&f.bar, QPoint(120, 60));
    EXPECT_EQ(f.bar.handle()->qssState(), 1);
    vetest::dragTo(&f.bar, QPoint(220, 60));
    vetest::dragTo(&f.bar, QPoint(320, 60));
    vetest::release(&f.bar, QPoint(320, 60));
    // One report for the press and one for each drag; the release adds none.
    EXPECT_EQ(index.count(), 3);
    EXPECT_EQ(HistoryManager::instance()->count(), steps + 3);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 150);
    // The track selection is announced once for the whole drag, with the frame where it ended.
    ASSERT_EQ(track.count(), 1);
    EXPECT_EQ(track.at(0).at(0).toInt(), 150);
    EXPECT_FALSE(track.at(0).at(1).toBool());
    EXPECT_EQ(f.bar.handle()->qssState(), 0);
}

TEST(TimelineBar, PressesOutsideTheContentAreaDoNothing)
{
    BarFixture f;
    QSignalSpy index(&f.bar, &TimelineBar::indexChanged);
    DataManager::instance()->setCurJobType(RenderJob::JOB_PLAY);
    // The content's right edge lies 5 pixels inside the content bar. Both edges are exclusive: x =
    // 20 and x = right are refused, while 21 below is the first pixel accepted.
    const int right = f.bar.contentBar()->width() - 5;
    for (int x : { 5, 20, right, right + 3 }) {
        vetest::press(&f.bar, QPoint(x, 60));
        vetest::release(&f.bar, QPoint(x, 60));
    }
    EXPECT_EQ(index.count(), 0);
    // Not even playback is stopped.
    EXPECT_EQ(DataManager::instance()->getCurJobType(), RenderJob::JOB_PLAY);
    // Inside: playback stops before the play head moves.
    vetest::press(&f.bar, QPoint(21, 60));
    EXPECT_EQ(DataManager::instance()->getCurJobType(), RenderJob::JOB_PREVIEW);
    EXPECT_EQ(index.count(), 1);
}

TEST(TimelineBar, HoverLineFollowsTheMouseInsideTheContent)
{
    BarFixture f;
    vetest::hover(&f.bar, QPoint(300, 60));
    EXPECT_TRUE(f.bar.hoverLine()->isVisible());
    // Only x follows the mouse; the line's top stays at 37 although the mouse is at y = 60.
    EXPECT_EQ(f.bar.hoverLine()->pos(), QPoint(300, 37));
    vetest::hover(&f.bar, QPoint(10, 60));
    EXPECT_FALSE(f.bar.hoverLine()->isVisible());
    vetest::hover(&f.bar, QPoint(300, 60));
    vetest::leave(&f.bar);
    EXPECT_FALSE(f.bar.hoverLine()->isVisible());
}

TEST(TimelineBar, PlayHeadDragIsClampedToTheContent)
{
    BarFixture f;
    TimelineHandle* head = f.bar.handle();
    QSignalSpy moves(head, &TimelineHandle::movePos);
    QSignalSpy ends(head, &TimelineHandle::movePosFinish);
    // Puts the head's centre at 20 + 100 * 2 = 220, away from both ends, so that each drag below
    // really moves it.
    f.bar.syncLastIndex(100);
    const QPoint grip(5, 50);
    vetest::press(head, grip);
    vetest::dragTo(head, grip + QPoint(-5000, 0));
    // The centre, not the left edge, stops at the margin, which is frame 0.
    EXPECT_EQ(head->x() + head->width() / 2, 20);
    vetest::dragTo(head, grip + QPoint(5000, 0));
    EXPECT_EQ(head->x() + head->width() / 2, 998 + 20);
    // The release point is in the head's own coordinates, and the head now stands at the right
    // end, so the frame stays 499.
    vetest::release(head, grip);
    EXPECT_EQ(moves.count(), 2);
    EXPECT_EQ(ends.count(), 1);
    EXPECT_EQ(f.bar.getLastIndex(), 499);
}

TEST(TimelineBar, KeyPointTimes)
{
    BarFixture f;
    struct Case {
        double fps;
        int frame;
        const char* text;
    };
    // Hours, minutes, seconds, frames. 95 at 30 fps is 3 * 30 + 5; 29.97 counts as 30 frames a
    // second, so frame 30 is one full second.
    const Case cases[] = {
        { 30.0, 0, "00:00:00:00" },
        { 30.0, 95, "00:00:03:05" },
        { 25.0, 26, "00:00:01:01" },
        { 29.97, 30, "00:00:01:00" },
        { 120.0, 120 * 3661 + 7, "01:01:01:07" },
    };
    for (const Case& c : cases) {
        RenderConfig config = DataManager::instance()->getCurRenderConfig();
        config.fps = c.fps;
        // getKeyPointTime takes the rate from the store's current item, so the item is changed
        // before the call.
        DataManager::instance()->updateCurRenderConfig(config, false, false);
        EXPECT_EQ(f.bar.getKeyPointTime(c.frame).toStdString(), c.text) << c.fps << " " << c.frame;
    }
    QSignalSpy change(&f.bar, &TimelineBar::keyPointChange);
    f.bar.onKeyPointChange(95, QPoint(300, 45));
    EXPECT_TRUE(f.bar.timeLabel()->isVisible());
    // The label's left edge sits 27 pixels left of the given point, and its y does not depend on
    // the point's y of 45.
    EXPECT_EQ(f.bar.timeLabel()->pos(), QPoint(300 - 27, 115));
    EXPECT_EQ(change.count(), 1);
    vetest::saveScreenshot(&f.bar, "timeline_bar_time_label");
}

TEST(TimelineBar, MovedKeyPointResortsTheModeListAndSaves)
{
    BarFixture f;
    QSignalSpy preview(&f.bar, &TimelineBar::startPreview);
    const int saves = f.saves.saves();
    // Key frames 10, 50t, 80t, 120: 10 moves behind 80.
    f.bar.onKeyPointChangePos(10, 100);
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    std::vector<int> frames;
    for (const auto& k : config.keyframes) {
        frames.push_back(k.frm_idx);
    }
    EXPECT_EQ(frames, (std::vector<int> { 50, 80, 100, 120 }));
    EXPECT_EQ(f.saves.saves(), saves + 1);
    ASSERT_EQ(preview.count(), 1);
    // The preview goes to the key frame's new place, 100, not to the 10 it left.
    EXPECT_EQ(preview.at(0).at(0).toInt(), 100);

    // No key frame there: nothing.
    f.bar.onKeyPointChangePos(11, 30);
    EXPECT_EQ(preview.count(), 1);
    EXPECT_EQ(f.saves.saves(), saves + 1);

    // The equirectangular view moves its own list only.
    config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    config.keyframes_equi = { timelinefx::key(5, 0.f), timelinefx::key(40, 0.f) };
    DataManager::instance()->updateCurRenderConfig(config, false, false);
    // Moving 40 to 2 carries it past the key frame at 5, so this list needs sorting again too.
    f.bar.onKeyPointChangePos(40, 2);
    config = DataManager::instance()->getCurRenderConfig();
    ASSERT_EQ(config.keyframes_equi.size(), 2u);
    EXPECT_EQ(config.keyframes_equi[0].frm_idx, 2);
    EXPECT_EQ(config.keyframes_equi[1].frm_idx, 5);
    EXPECT_EQ(config.keyframes.size(), 4u);
}

// The file name decides here: both cases use the same item and handle moves, and only the name
// starting with "Interval_" suppresses the previews during the move.
TEST(TimelineContentBar, RangeHandleMovesPreviewExceptIntervalSequences)
{
    struct Case {
        const char* name;
        const char* file;
        bool previews;
    };
    const Case cases[] = {
        { "ordinary video", "clip_0001.mp4", true },
        { "interval sequence", "Interval_0001.mp4", false },
    };
    for (const Case& c : cases) {
        timelinefx::Items items;
        const QString path = items.dir.filePath(c.file);
        ASSERT_TRUE(vetest::writeBytes(path, "clip")) << c.name;
        RenderConfig config = DataManager::instance()->getCurRenderConfig();
        config.source_info.setFilename(path);
        config.source_info.stream_files = { QStringList { path } };
        config.cur_frm_idx = 12;
        DataManager::instance()->updateCurRenderConfig(config, false, false);

        TimelineContentBar content;
        TimeLine_BaseData data;
        data.lastFrameIndex = 499;
        data.totalWidth = 998;
        content.setBaseData(data);
        // The slider is reached as a child widget and its signals are emitted directly, so no
        // mouse positions are involved.
        auto* slider = content.findChild<velmor::DoubleSlider*>();
        ASSERT_NE(slider, nullptr);
        std::vector<long> previewed;
        // Ends the connection with each case. It is declared after the vector and so destroyed
        // before it, and the lambda cannot write to a vector that is gone.
        QObject context;
        QObject::connect(
            DataManager::instance(), &DataManager::previewAt, &context,
            [&previewed](QSharedPointer<RenderJob> job) { previewed.push_back(job->start_idx); }, Qt::DirectConnection);
        emit slider->rangePressPressed(true);
        emit slider->rangePressMoveing(true, 40.0);
        emit slider->rangePressMoveing(true, 41.0);
        emit slider->rangePressRelease(true, 41.0);
        // The release always returns to the frame of the press.
        const std::vector<long> expected = c.previews ? std::vector<long> { 40, 41, 12 } : std::vector<long> { 12 };
        EXPECT_EQ(previewed, expected) << c.name;
    }
}
