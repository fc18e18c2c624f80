// The AI tracking bars: the bar manager's bookkeeping and placement, and the
// timeline bar's runs, added, deleted and trimmed segments with their undo,
// over the real store and undo history in both view modes.
#include "app/preview/aitracking/aitrackbarmanager.h"
#include "app/preview/timeline/keyframebar.h"
#include "app/preview/timeline/timelinebar.h"
#include "app/project/data/historymanager.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/rangewidget/rectanglewidget.h"
#include "tests/app/preview/timeline/timeline_fixtures.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

// The tests mostly pass 499 and 998, which makes a frame two pixels wide (998 / 499);
// geometry(499, 499) gives one pixel a frame.
TimeLine_BaseData geometry(long last, int width)
{
    TimeLine_BaseData data;
    data.lastFrameIndex = last;
    data.totalWidth = width;
    return data;
}

// Members are built top to bottom and destroyed bottom to top, so the items exist before the bar
// and outlive it. A test changes the stored config with edit() and then calls the bar, which takes
// the current frame from the store.
struct AiFixture {
    AiFixture()
    {
        HistoryManager::instance()->clear();
        bar.resize(1100, 130);
        bar.setBaseData(geometry(499, 998));
        bar.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&bar));
        // Item 2 starts with key frames 10, 50, 80 and 120; 50 and 80 are tracking key frames, the
        // two ends of its one segment.
        bar.syncKeyPoints(2);
    }
    // Jobs still running on the global pool are waited for here, before the members they might use
    // are destroyed.
    ~AiFixture() { QThreadPool::globalInstance()->waitForDone(); }
    RenderConfig config() { return DataManager::instance()->getCurRenderConfig(); }
    // Changes a copy of the current config and writes it back. The bar is not called from here, so
    // a test that needs it to react calls syncRectangleBar() or another method of the bar
    // afterwards.
    void edit(const std::function<void(RenderConfig&)>& change)
    {
        RenderConfig c = config();
        change(c);
        DataManager::instance()->updateCurRenderConfig(c, false, false);
    }
    // Pairs each frame with its tracking flag in stored order, so a comparison also fails on a
    // wrong order or a lost flag.
    std::vector<std::pair<int, bool>> keys(bool equi = false)
    {
        std::vector<std::pair<int, bool>> out;
        const RenderConfig c = config();
        for (const auto& k : equi ? c.keyframes_equi : c.keyframes) {
            out.emplace_back(k.frm_idx, k.is_tracking_frame);
        }
        return out;
    }
    // Waits for the pool first and runs the event loop second, so that events posted by finishing
    // jobs are handled before the test looks at the result. The other way round they could still
    // be queued.
    void settle()
    {
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
    }
    timelinefx::Items items;
    fixtures::SaveSpy saves;
    TimelineBar bar;
};

RenderConfig::TrackingSegment segment(int start, int end, int validStart, int validEnd)
{
    RenderConfig::TrackingSegment s;
    s.start_idx = start;
    s.end_idx = end;
    s.valid_start_idx = validStart;
    s.valid_end_idx = validEnd;
    for (int f = start; f <= end; ++f) {
        RenderConfig::TrackingFrame t;
        t.frm_idx = f;
        // The yaw equals the frame index, so a view taken from the segment tells which tracked
        // frame it came from: yaw 250 means frame 250.
        t.main_view.yaw = float(f);
        s.trackframes.push_back(t);
    }
    return s;
}

} // namespace

TEST(AITrackBarManager, RunsAndPlacement)
{
    // The parent owns the bars created below. It is declared before the manager, so it is
    // destroyed after it and the manager's pointers stay good for its whole life.
    QWidget parent;
    parent.resize(1000, 40);
    AITrackBarManager m;
    m.setBaseData(geometry(499, 998));
    EXPECT_FALSE(m.checkCurAIBarMinimumFrame(200)); // no entry yet

    auto* run = new velmor::RectangleWidget(&parent);
    m.addRectangleWidget(run, 100, 7);
    m.m_trackingState = 0;
    EXPECT_EQ(m.curSourceIndex(), 7);
    // A run has to be 15 frames past its start: 114 - 100 = 14 is too short, 115 - 100 = 15 is
    // enough.
    EXPECT_FALSE(m.checkCurAIBarMinimumFrame(114));
    EXPECT_TRUE(m.checkCurAIBarMinimumFrame(115));
    m.syncCurSourceIndexRectangleBar(true);
    EXPECT_FALSE(run->isVisible()); // no length yet
    // A child widget reports itself visible only while its parent is shown, so without this the
    // visibility checks below could not succeed.
    parent.show();
    m.updateCurIndexProgressBar(130);
    EXPECT_TRUE(run->isVisible());
    // At two pixels a frame the start 100 lies at 200, plus an offset of 18. The 30 frames up to
    // 130 take 60 pixels, plus 4, and the height is the parent's 40.
    EXPECT_EQ(run->geometry(), QRect(200 + 18, 0, 60 + 4, 40));

    // Idle: a plain refresh leaves it; a new geometry (forced) moves it.
    m.m_trackingState = 2;
    m.syncCurSourceIndexRectangleBar(false);
    EXPECT_EQ(run->x(), 218);
    m.setBaseData(geometry(499, 499));
    EXPECT_EQ(run->x(), 100 + 18);
    // With a last frame index of 0 there is no pixels-per-frame scale to divide by; the bar is
    // expected at x 17 with a width of 4. The usual geometry is then put back for the lookups.
    m.setBaseData(geometry(0, 499));
    EXPECT_EQ(run->geometry(), QRect(17, 0, 4, 40));
    m.setBaseData(geometry(499, 998));

    // Lookups.
    EXPECT_TRUE(m.containsFrameIndex(7, 115));
    EXPECT_FALSE(m.containsFrameIndex(7, 131));
    EXPECT_EQ(m.getRectangleWidget(7, 120), run);
    EXPECT_EQ(m.getValidFirstFrameIndexBySegment(7, 120), 100);
    // The values -5 are markers: a failed lookup returns (-1, -1) and must leave the output pair
    // as it was.
    QPair<int, int> valid(-5, -5);
    EXPECT_EQ(m.getSourceIndexBarIndexRange(3, run, valid), qMakePair(-1, -1));
    EXPECT_EQ(valid, qMakePair(-5, -5));
    // A source index of -1 stands for the manager's current one, here 7, so the run 100..130 is
    // found.
    EXPECT_EQ(m.getSourceIndexBarIndexRange(-1, run, valid), qMakePair(100, 130));
    EXPECT_TRUE(m.updateSourceIndexValidBarIndexRange(-1, run, true, 105));
    EXPECT_EQ(run->property("dataSource").toInt(), 105);
    EXPECT_FALSE(m.rectangeWidgetExist(3));
    // Looking the run up by 100 still works although its valid start has just been moved to 105.
    EXPECT_TRUE(m.rectangeWidgetExist(7, 100));

    // Switching items hides; removing an item forgets it.
    m.changeSourceIndexAiBar(7);
    EXPECT_FALSE(run->isVisible());
    EXPECT_EQ(m.curSourceIndex(), 7);
    m.enableRectangleBar(7, true, false);
    EXPECT_TRUE(run->isVisible());
    // The bar is still used on the next line, so forgetting an item must hide its bar without
    // destroying it at once.
    m.deleteSourceIndex(7);
    EXPECT_FALSE(run->isVisible());
    EXPECT_FALSE(m.rectangeWidgetExist(7));
}

TEST(AITrackBarManager, HandleWidthFollowsTheHandlePicture)
{
    QWidget parent;
    AITrackBarManager m;
    m.setBaseData(geometry(499, 998));
    QPixmap handle(10, 19);
    handle.fill(Qt::white);
    struct Case {
        const char* name;
        bool picture;
        bool run; // a tracking run, else an existing segment
        int width;
    };
    const Case cases[] = {
        { "run without picture", false, true, 4 },
        { "segment without picture", false, false, 4 },
        { "run with picture", true, true, 10 },
        { "segment with picture", true, false, 10 },
    };
    int first = 0;
    for (const Case& c : cases) {
        auto* bar = new velmor::RectangleWidget(&parent);
        // The picture is set before the bar is added, because the handle width is read right after
        // the adding call.
        if (c.picture) {
            bar->setLeftHandlePixmap(handle);
        }
        // Each bar starts 50 frames after the one before (50, 100, 150, 200), so the 20-frame
        // segments overlap no other bar's start.
        first += 50;
        // The overload decides the kind of bar: without an end frame it is a run, with one it is
        // an existing segment.
        if (c.run) {
            m.addRectangleWidget(bar, first, 7);
        } else {
            m.addRectangleWidget(bar, first, first + 20, 7);
        }
        EXPECT_EQ(bar->state().handleWidth, c.width) << c.name;
    }
}

TEST(TimelineAiBars, ShortRunIsRefusedLongRunMayStop)
{
    AiFixture f;
    QSignalSpy stop(&f.bar, &TimelineBar::enableManualStop);
    QSignalSpy refuse(&f.bar, &TimelineBar::manualDeteAITrack);
    // The current frame is set before onStartTracking(), as the run takes its start from it; the
    // refusal below reports this 200.
    f.edit([](RenderConfig& c) { c.cur_frm_idx = 200; });
    f.bar.onStartTracking();
    // Frame 214 is 14 past the start, one short of the 15 needed, so manual stopping is not
    // offered yet.
    for (int frame : { 205, 214 }) {
        f.edit([frame](RenderConfig& c) { c.cur_frm_idx = frame; });
        f.bar.syncRectangleBar();
    }
    EXPECT_EQ(stop.count(), 0);
    f.bar.onTrackingEnded();
    // The refusal is expected after the sync that follows the end of tracking, and it carries the
    // start frame of the run.
    f.bar.syncRectangleBar();
    ASSERT_EQ(refuse.count(), 1);
    EXPECT_EQ(refuse.at(0).at(0).toInt(), 200);

    f.edit([](RenderConfig& c) { c.cur_frm_idx = 300; });
    f.bar.onStartTracking();
    // 315 - 300 = 15 just reaches the minimum: stopping is offered once, and the ended run stays
    // as a bar instead of being refused.
    f.edit([](RenderConfig& c) { c.cur_frm_idx = 315; });
    f.bar.syncRectangleBar();
    EXPECT_EQ(stop.count(), 1);
    f.bar.onTrackingEnded();
    f.bar.syncRectangleBar();
    EXPECT_EQ(refuse.count(), 1);
    EXPECT_EQ(f.bar.aiBarManager()->m_trackingState, 2);
    EXPECT_TRUE(f.bar.aiBarManager()->containsFrameIndex(2, 310));
}

TEST(TimelineAiBars, AddDeleteAndUndoKeepTheReframeListInBothModes)
{
    for (bool equi : { false, true }) {
        AiFixture f;
        f.edit([equi](RenderConfig& c) {
            c.proj_mode = equi ? RenderConfig::PROJECTION_EQUIRECTANGULAR : RenderConfig::PROJECTION_PLANAR;
            // One key frame in the panorama list acts as a witness: it must come through adding,
            // deleting, undo and redo unchanged in both modes.
            c.keyframes_equi = { timelinefx::key(30, 1.f) };
            c.cur_frm_idx = 250;
        });
        const RenderConfig::MainViewParams equiBefore = f.config().mainview_params_equi;
        f.bar.onAddAiTrack(segment(240, 300, 245, 290));
        RenderConfig c = f.config();
        using K = std::vector<std::pair<int, bool>>;
        // The new tracking key frames sit at the valid bounds 245 and 290, not at 240 and 300. The
        // extra parentheses keep the macro from splitting its arguments at the commas inside the
        // braces.
        EXPECT_EQ(f.keys(false),
            (K { { 10, false }, { 50, true }, { 80, true }, { 120, false }, { 245, true }, { 290, true } }))
            << equi;
        EXPECT_EQ(f.keys(true), (K { { 30, false } })) << equi;
        ASSERT_EQ(c.track_segments.size(), 2u);
        EXPECT_EQ(c.track_segments[1].start_idx, 240);
        // The tracked view is a reframed view, never the panorama's.
        EXPECT_FLOAT_EQ(c.mainview_params_reframe.yaw, 250.f) << equi;
        EXPECT_FLOAT_EQ(c.mainview_params_equi.yaw, equiBefore.yaw) << equi;
        EXPECT_TRUE(f.bar.aiBarManager()->containsFrameIndex(2, 260));

        const int steps = HistoryManager::instance()->count();
        // Any frame within a segment names it: 60 removes the segment 50..80 together with its two
        // tracking key frames, as one undo step.
        f.bar.manualDeteAITrackSegment(60);
        EXPECT_EQ(HistoryManager::instance()->count(), steps + 1);
        EXPECT_EQ(f.keys(false), (K { { 10, false }, { 120, false }, { 245, true }, { 290, true } })) << equi;
        EXPECT_EQ(f.keys(true), (K { { 30, false } })) << equi;
        EXPECT_EQ(f.config().track_segments.size(), 1u);
        EXPECT_FALSE(f.bar.aiBarManager()->containsFrameIndex(2, 60));

        HistoryManager::instance()->backward();
        f.settle();
        EXPECT_EQ(f.keys(false),
            (K { { 10, false }, { 50, true }, { 80, true }, { 120, false }, { 245, true }, { 290, true } }))
            << equi;
        EXPECT_EQ(f.config().track_segments.size(), 2u);
        HistoryManager::instance()->forward();
        f.settle();
        EXPECT_EQ(f.config().track_segments.size(), 1u);
        // Going back and forward moves through the history without adding to it, so the count is
        // still one above the start.
        EXPECT_EQ(HistoryManager::instance()->count(), steps + 1);
        EXPECT_EQ(f.keys(true), (K { { 30, false } })) << equi;
    }
}

TEST(TimelineAiBars, DeletingTheLastSegmentFallsBackToTheTrackedView)
{
    AiFixture f;
    f.edit([](RenderConfig& c) {
        c.keyframes.clear();
        c.track_segments.clear();
        c.cur_frm_idx = 0;
    });
    f.bar.onAddAiTrack(segment(100, 160, 100, 160));
    f.bar.manualDeteAITrackSegment(130);
    EXPECT_TRUE(f.config().keyframes.empty());
    // The play head is at 0, outside the segment, so a yaw of 130 can only come from the tracked
    // frame 130.
    EXPECT_FLOAT_EQ(f.config().mainview_params_reframe.yaw, 130.f);
    // Fewer than 15 tracked frames: the current view stays.
    f.edit([](RenderConfig& c) { c.mainview_params_reframe.yaw = -7.f; });
    // 200..210 holds 11 tracked frames. Their yaws are all positive, so -7 can only be the value
    // set above.
    f.bar.onAddAiTrack(segment(200, 210, 200, 210));
    f.bar.manualDeteAITrackSegment(205);
    EXPECT_FLOAT_EQ(f.config().mainview_params_reframe.yaw, -7.f);
}

TEST(TimelineAiBars, HandleReleaseMovesTheTrackingKeyFrameAndUndoes)
{
    AiFixture f;
    f.bar.ensureRectangleBar(2); // the bar of 50..80 from its tracking key frames
    velmor::RectangleWidget* bar = f.bar.aiBarManager()->getRectangleWidget(2, 60);
    ASSERT_NE(bar, nullptr);
    const int steps = HistoryManager::instance()->count();
    // Left handle 20 pixels in from the bar's left end: 10 frames at 2 pixels a frame.
    emit bar->dragHandlePressed(true, 20.0);
    emit bar->dragHandleMove(true, 20.0);
    emit bar->dragHandleRelease(true, 20.0);
    using K = std::vector<std::pair<int, bool>>;
    EXPECT_EQ(f.keys(), (K { { 10, false }, { 60, true }, { 80, true }, { 120, false } }));
    EXPECT_EQ(f.config().track_segments[0].valid_start_idx, 60);
    EXPECT_EQ(HistoryManager::instance()->count(), steps + 1);
    EXPECT_FALSE(f.bar.aiBarManager()->m_dragging);

    HistoryManager::instance()->backward();
    f.settle();
    EXPECT_EQ(f.keys(), (K { { 10, false }, { 50, true }, { 80, true }, { 120, false } }));
    EXPECT_EQ(f.config().track_segments[0].valid_start_idx, 50);

    // The press finds the segment and the nearest plain key frames on each side.
    emit bar->dragHandlePressed(false, 0.0);
    EXPECT_EQ(f.bar.aiBarManager()->m_trackSegmentIndex, 0);
    EXPECT_EQ(f.bar.aiBarManager()->m_dragKeyFrameLimit, 120);
    emit bar->dragHandleRelease(false, 0.0);
    EXPECT_EQ(f.bar.aiBarManager()->m_dragKeyFrameLimit, -1);
    emit bar->dragHandlePressed(true, 0.0);
    EXPECT_EQ(f.bar.aiBarManager()->m_dragKeyFrameLimit, 10);
    emit bar->dragHandleRelease(true, 0.0);
    // Pressing and releasing a handle without a move leaves the range as it was.
    EXPECT_EQ(f.config().track_segments[0].valid_start_idx, 50);

    // Selecting the bar shows the delete button, which deletes the segment.
    f.bar.enableRectangleBar(2, true, true);
    emit f.bar.selectTrackBarIndex(60, true);
    EXPECT_EQ(f.bar.selectedAiBar(), bar);
    EXPECT_TRUE(f.bar.deleteButton()->isVisible());
    vetest::saveScreenshot(&f.bar, "timeline_bar_ai_segment");
    f.bar.deleteButton()->click();
    EXPECT_TRUE(f.config().track_segments.empty());
    EXPECT_FALSE(f.bar.deleteButton()->isVisible());
}
