// Copy, cut, paste and delete of key frames through the timeline widget's
// slots, with the real store, undo history and view-parameter page (which
// removes the key frames the timeline asks to delete); and the timeline
// shortcuts.
#include "app/preview/timeline/keyframebar.h"
#include "app/preview/timeline/timelinebar.h"
#include "app/preview/timeline/timelinebarclipboard.h"
#include "app/preview/timeline/timelinewidget.h"
#include "app/previewsetting/adjustment/panoramaadjustmentpage2.h"
#include "app/project/data/historymanager.h"
#include "app/shortcut/shortcutconfig.h"
#include "app/vesignaler.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "tests/app/preview/timeline/timeline_fixtures.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

constexpr int kSlow = 2; // key frames 10, 50t, 80t, 120; tracking 50..80

// Joins the timeline widget with the view-parameter page, which does the deleting the timeline
// asks for. The items are declared first and so outlive both widgets. Tests place the play head
// with at(), call a slot of the widget and read the result from the store.
struct ClipFixture {
    ClipFixture()
    {
        // The history is one object for the whole process, so steps left by an earlier test are
        // dropped first.
        HistoryManager::instance()->clear();
        widget.resize(1030, 130);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
        widget.openItem(500);
        TimeLine_BaseData data = widget.timelineBar()->baseData();
        widget.setBaseData(data);
        widget.syncKeyPoints(kSlow);
        // As in the preview panel: the page's key-point deletions reach the timeline.
        QObject::connect(&page, &PanoramaAdjustmentPage2::deleteKeyPoint, &widget, &TimelineWidget::deleteKeyPoint);
        QApplication::processEvents();
    }
    // Waits for pool jobs before the widgets and the items are destroyed.
    ~ClipFixture() { QThreadPool::globalInstance()->waitForDone(); }
    RenderConfig config() { return DataManager::instance()->getCurRenderConfig(); }
    // Keeps the stored order, so a comparison with a sorted list also checks where a pasted key
    // frame was inserted.
    std::vector<int> frames(bool equi = false)
    {
        std::vector<int> out;
        const RenderConfig c = config();
        for (const auto& k : equi ? c.keyframes_equi : c.keyframes) {
            out.push_back(k.frm_idx);
        }
        return out;
    }
    // Moves the play head in the store alone. The clipboard slots take their frame from there, so
    // the widget needs no call.
    void at(int frame)
    {
        RenderConfig c = config();
        c.cur_frm_idx = frame;
        DataManager::instance()->updateCurRenderConfig(c, false, false);
    }
    // Gives the key frame values that a pasted copy can be recognised by. It searches the reframe
    // list only, and a frame that is not in it changes nothing.
    void setKeyYaw(int frame, float yaw)
    {
        RenderConfig c = config();
        for (auto& k : c.keyframes) {
            if (k.frm_idx == frame) {
                k.main_view.yaw = yaw;
                k.smooth_mode = 2;
            }
        }
        DataManager::instance()->updateCurRenderConfig(c, false, false);
    }
    // The pointer leads into a static copy of the config, so it outlives the call but is good only
    // until the next keyAt(), which overwrites that copy. It shows the state at the time of the
    // call, and is null when the frame has no key frame.
    const RenderConfig::KeyFrame* keyAt(int frame)
    {
        static RenderConfig c;
        c = config();
        for (const auto& k : c.keyframes) {
            if (k.frm_idx == frame) {
                return &k;
            }
        }
        return nullptr;
    }
    // Steps back, then waits for the pool and runs the event loop, so that work started by the
    // step has finished before a test checks it.
    void undo()
    {
        HistoryManager::instance()->backward();
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
    }
    void redo()
    {
        HistoryManager::instance()->forward();
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
    }
    // Replaces the reframe list. The tracking segment is stored separately, so it has to be
    // cleared as well when the new list has no tracking key frames. The sync at the end rebuilds
    // the key points from the new list.
    void setKeys(std::vector<RenderConfig::KeyFrame> keys, bool withSegment)
    {
        RenderConfig c = config();
        c.keyframes = std::move(keys);
        if (!withSegment) {
            c.track_segments.clear();
        }
        DataManager::instance()->updateCurRenderConfig(c, false, false);
        widget.syncKeyPoints(kSlow);
    }
    KeyFrameBar* strip() { return widget.timelineBar()->keyFrameBar(); }
    timelinefx::Items items;
    fixtures::SaveSpy saves;
    TimelineWidget widget;
    PanoramaAdjustmentPage2 page;
};

} // namespace

TEST(TimelineClipboard, CopyPasteMakesAKeyFrameWithoutUndoStepOrSave)
{
    ClipFixture f;
    QSignalSpy preview(&f.widget, &TimelineWidget::startPreview);
    QSignalSpy info(&f.widget, &TimelineWidget::showInformation);
    // Yaw 42 and smooth mode 2 mark key frame 10, so the checks after each paste can tell its
    // values from those already there.
    f.setKeyYaw(10, 42.f);
    f.at(10);
    f.widget.onCopyFrameKeyPoints();
    EXPECT_EQ(f.widget.clipBoard()->frameIndex(), 10);
    EXPECT_FALSE(f.widget.clipBoard()->keyFrame().is_tracking_frame);

    const int steps = HistoryManager::instance()->count();
    f.widget.onPasteFrameKeyPoints(); // onto the copied frame: silently refused
    EXPECT_EQ(f.frames(), (std::vector<int> { 10, 50, 80, 120 }));
    EXPECT_EQ(info.count(), 0);

    // Inside the tracking range, bounds included: refused with the notice.
    for (int frame : { 50, 65, 80 }) {
        f.at(frame);
        f.widget.onPasteFrameKeyPoints();
    }
    EXPECT_EQ(info.count(), 3);
    EXPECT_EQ(f.frames(), (std::vector<int> { 10, 50, 80, 120 }));

    // A paste is stored in the item, but it is no undo step and it is saved
    // with the next edit, not by itself.
    const int saves = f.saves.saves();
    f.at(200);
    f.widget.onPasteFrameKeyPoints();
    EXPECT_EQ(f.frames(), (std::vector<int> { 10, 50, 80, 120, 200 }));
    ASSERT_NE(f.keyAt(200), nullptr);
    EXPECT_FLOAT_EQ(f.keyAt(200)->main_view.yaw, 42.f);
    EXPECT_EQ(f.keyAt(200)->smooth_mode, 2);
    EXPECT_FALSE(f.keyAt(200)->is_tracking_frame);
    EXPECT_EQ(HistoryManager::instance()->count(), steps);
    // A save running on the pool could arrive late, so the pool is emptied before the number of
    // saves is compared.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(f.saves.saves(), saves);
    ASSERT_EQ(preview.count(), 1);
    EXPECT_EQ(preview.at(0).at(0).toInt(), 200);
    EXPECT_TRUE(f.widget.isOnKeyPoint(200));
    vetest::saveScreenshot(&f.widget, "timeline_widget_key_points");

    // Onto an existing key frame: its values are replaced, nothing added or previewed.
    preview.clear();
    f.at(120);
    f.widget.onPasteFrameKeyPoints();
    EXPECT_EQ(f.frames(), (std::vector<int> { 10, 50, 80, 120, 200 }));
    EXPECT_FLOAT_EQ(f.keyAt(120)->main_view.yaw, 42.f);
    EXPECT_EQ(f.keyAt(120)->smooth_mode, 2);
    EXPECT_EQ(preview.count(), 0);
    EXPECT_EQ(HistoryManager::instance()->count(), steps);
}

TEST(TimelineClipboard, CutIsCompletedByItsFirstPaste)
{
    ClipFixture f;
    // The signaler is shared by the whole process; the spy is set up before the cut so that a
    // deletion made too early would be counted too.
    QSignalSpy deletions(VeSignaler::instance(), &VeSignaler::sig_deleteKeyFrame);
    f.at(10);
    f.widget.onCutFrameKeyPoints();
    EXPECT_TRUE(f.widget.clipBoard()->isCut());
    EXPECT_EQ(f.frames(), (std::vector<int> { 10, 50, 80, 120 })); // nothing removed yet
    const int steps = HistoryManager::instance()->count();
    f.at(200);
    f.widget.onPasteFrameKeyPoints();
    // The first paste does two things: it adds 200 and has 10 deleted, so the number of key frames
    // stays at four.
    EXPECT_EQ(f.frames(), (std::vector<int> { 50, 80, 120, 200 }));
    ASSERT_EQ(deletions.count(), 1);
    EXPECT_EQ(deletions.at(0).at(0).toInt(), 10);
    // The clipboard keeps the key frame but is no longer a cut. Otherwise the paste at 300 would
    // ask for the deletion of 10 a second time.
    EXPECT_FALSE(f.widget.clipBoard()->isCut());
    EXPECT_FALSE(f.widget.isOnKeyPoint(10));
    EXPECT_TRUE(f.widget.isOnKeyPoint(200));
    // Further pastes copy and delete nothing.
    f.at(300);
    f.widget.onPasteFrameKeyPoints();
    EXPECT_EQ(f.frames(), (std::vector<int> { 50, 80, 120, 200, 300 }));
    EXPECT_EQ(deletions.count(), 1);
    // Neither the completed cut nor the later paste adds an undo step.
    EXPECT_EQ(HistoryManager::instance()->count(), steps);
}

TEST(TimelineClipboard, PasteRefusedAcrossModesAndItems)
{
    ClipFixture f;
    f.at(10);
    f.widget.onCopyFrameKeyPoints();
    RenderConfig c = f.config();
    // Frame 200 is free and outside the tracking range, so the change of view mode is the one
    // reason left to refuse the paste.
    c.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    c.cur_frm_idx = 200;
    DataManager::instance()->updateCurRenderConfig(c, false, false);
    QString message;
    EXPECT_FALSE(f.widget.clipBoard()->canPaste(message));
    EXPECT_TRUE(message.isEmpty());
    f.widget.onPasteFrameKeyPoints();
    EXPECT_TRUE(f.frames(true).empty());

    // Copied in the panorama view, pasted in a reframed one: refused too.
    c.keyframes_equi = { timelinefx::key(200, 5.f) };
    DataManager::instance()->updateCurRenderConfig(c, false, false);
    f.widget.onCopyFrameKeyPoints();
    EXPECT_TRUE(f.widget.clipBoard()->equiMode());
    c = f.config();
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    c.cur_frm_idx = 300;
    DataManager::instance()->updateCurRenderConfig(c, false, false);
    EXPECT_FALSE(f.widget.clipBoard()->canPaste(message));
    // In the panorama view tracking ranges do not matter.
    c.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    // Frame 65 lies in the tracking range 50..80 and would be refused in a reframed view. Here the
    // mode matches that of the copy, so pasting is allowed.
    c.cur_frm_idx = 65;
    DataManager::instance()->updateCurRenderConfig(c, false, false);
    EXPECT_TRUE(f.widget.clipBoard()->canPaste(message));
    EXPECT_TRUE(message.isEmpty());

    // Another item (a fourth one, made current) in the same mode: refused silently.
    RenderConfig other = fixtures::storeItem(f.items.dir, 3, 400);
    // The mode is the same as the copy's, so that only the item differs.
    other.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    other.cur_frm_idx = 300;
    DataManager::instance()->addRenderConfig(other, false);
    // If the new item had not become current, the refusal below would be tested against the wrong
    // item.
    ASSERT_EQ(DataManager::instance()->getCurSourceInfoIndex(), 3);
    message.clear();
    EXPECT_FALSE(f.widget.clipBoard()->canPaste(message));
    EXPECT_TRUE(message.isEmpty());
    f.widget.onPasteFrameKeyPoints();
    // config() now reads the new item, so this checks the list the paste would have gone to.
    EXPECT_TRUE(f.config().keyframes_equi.empty());
}

TEST(TimelineClipboard, DeleteChoosesTheOnlyKeyFrameWhereverThePlayHeadIs)
{
    using timelinefx::key;
    // Describes a starting list, the play head and the expected outcome. When exactly one ordinary
    // key frame exists it is deleted wherever the play head is; with several, the ordinary one
    // under the play head is. Tracking key frames are not counted: 10, 50t, 80t with the play head
    // at 300 still deletes 10.
    struct Case {
        const char* name;
        std::vector<RenderConfig::KeyFrame> keys;
        bool segment; // the item's tracking segment 50..80 kept
        int at;
        std::vector<int> after;
        int deleted; // -1: none
    };
    const Case cases[] = {
        { "one key frame, play head elsewhere", { key(200, 5.f) }, false, 30, {}, 200 },
        { "one key frame, play head on it", { key(200, 5.f) }, false, 200, {}, 200 },
        { "one ordinary beside a segment's two", { key(10, 0.f), key(50, 0.f, 4, true), key(80, 30.f, 4, true) },
            true, 300, { 50, 80 }, 10 },
        { "one ordinary after a segment's two", { key(50, 0.f, 4, true), key(80, 30.f, 4, true), key(120, 90.f) },
            true, 65, { 50, 80 }, 120 },
        { "several: the one under the play head",
            { key(10, 0.f), key(50, 0.f, 4, true), key(80, 30.f, 4, true), key(120, 90.f) }, true, 120,
            { 10, 50, 80 }, 120 },
        { "several: none under the play head",
            { key(10, 0.f), key(50, 0.f, 4, true), key(80, 30.f, 4, true), key(120, 90.f) }, true, 30,
            { 10, 50, 80, 120 }, -1 },
        { "several: a tracking key frame is never deleted",
            { key(10, 0.f), key(50, 0.f, 4, true), key(80, 30.f, 4, true), key(120, 90.f) }, true, 50,
            { 10, 50, 80, 120 }, -1 },
        { "two ordinary, no segment: the one under the play head", { key(10, 0.f), key(120, 90.f) }, false, 10,
            { 120 }, 10 },
        { "two ordinary, no segment, none here", { key(10, 0.f), key(120, 90.f) }, false, 60, { 10, 120 }, -1 },
    };
    // QSignalSpy can record an argument only if its type is known to Qt's meta-object system, so
    // the type is registered before a spy is attached to the signal that carries a key frame.
    qRegisterMetaType<RenderConfig::KeyFrame>("RenderConfig::KeyFrame");
    for (const Case& c : cases) {
        // A new fixture for each case clears the history and restores the items, so no case
        // depends on the one before.
        ClipFixture f;
        f.setKeys(c.keys, c.segment);
        f.at(c.at);
        // The spies are created after the setup, so they count only what the deletion and its undo
        // and redo send.
        QSignalSpy deletions(VeSignaler::instance(), &VeSignaler::sig_deleteKeyFrame);
        QSignalSpy restores(VeSignaler::instance(), &VeSignaler::sig_addKeyFrameInfo);
        const int steps = HistoryManager::instance()->count();
        f.widget.onDeleteFrameKeyPoints();
        EXPECT_EQ(f.frames(), c.after) << c.name;
        // One undo step, also when nothing was deleted.
        EXPECT_EQ(HistoryManager::instance()->count(), steps + 1) << c.name;
        // With nothing deleted there is no key frame to hand back, so the undo and redo checks are
        // skipped.
        if (c.deleted < 0) {
            EXPECT_EQ(deletions.count(), 0) << c.name;
            continue;
        }
        ASSERT_EQ(deletions.count(), 1) << c.name;
        EXPECT_EQ(deletions.at(0).at(0).toInt(), c.deleted) << c.name;
        EXPECT_FALSE(f.widget.isOnKeyPoint(c.deleted)) << c.name;
        // Undo hands the whole key frame back; redo deletes it again.
        f.undo();
        ASSERT_EQ(restores.count(), 1) << c.name;
        // The signal argument carries the key frame itself. Its yaw and smooth mode are compared
        // with the case's original, since a frame number alone would not bring the view back.
        const auto restored = restores.at(0).at(0).value<RenderConfig::KeyFrame>();
        const auto original = std::find_if(c.keys.begin(), c.keys.end(),
            [&](const RenderConfig::KeyFrame& k) { return k.frm_idx == c.deleted; });
        ASSERT_NE(original, c.keys.end());
        EXPECT_EQ(restored.frm_idx, c.deleted) << c.name;
        EXPECT_FLOAT_EQ(restored.main_view.yaw, original->main_view.yaw) << c.name;
        EXPECT_EQ(restored.smooth_mode, original->smooth_mode) << c.name;
        f.redo();
        // The first deletion is still in the spy, so the redo shows up as the second entry.
        ASSERT_EQ(deletions.count(), 2) << c.name;
        EXPECT_EQ(deletions.at(1).at(0).toInt(), c.deleted) << c.name;
    }
}

TEST(TimelineShortcuts, RegisteredOnceAndWired)
{
    TimelineWidget first;
    first.resize(1030, 130);
    first.openItem(500);
    ShortCutConfigManager* shortcuts = ShortCutConfigManager::instance();
    const ShortCutFunctionCode codes[] = { SHORTCUT_COPY_KEYFRAME, SHORTCUT_CUT_KEYFRAME, SHORTCUT_DELETE_KEYFRAME,
        SHORTCUT_PASTE_KEYFRAME, SHORTCUT_SCALE_DOWN_TIMELINE, SHORTCUT_SCALE_UP_TIMELINE,
        SHORTCUT_SCROLL_LEFT_TIMELINE, SHORTCUT_SCROLL_RIGHT_TIMELINE };
    // Being the parent ties each shortcut to the first timeline. An application-wide context makes
    // it work whichever widget of the application has the focus.
    for (ShortCutFunctionCode code : codes) {
        CustomShortCut* shortcut = shortcuts->registeredShortcut(code);
        ASSERT_NE(shortcut, nullptr) << code;
        EXPECT_EQ(shortcut->parent(), &first) << code;
        EXPECT_EQ(shortcut->context(), Qt::ApplicationShortcut) << code;
    }
    // The frame-stepping codes are not the timeline's.
    EXPECT_TRUE(shortcuts->registeredShortcut(SHORTCUT_LAST_FRAME) == nullptr
        || shortcuts->registeredShortcut(SHORTCUT_LAST_FRAME)->parent() != &first);

    // The second timeline must not register again: with two application-wide shortcuts on the same
    // keys, Qt reports an ambiguous activation instead of activated.
    TimelineWidget second;
    second.resize(1030, 130);
    second.openItem(500);
    EXPECT_EQ(shortcuts->registeredShortcut(SHORTCUT_SCALE_UP_TIMELINE)->parent(), &first);

    const int width = first.getTotalWidth();
    // The signal is emitted directly, so neither a key press nor a window with focus is needed.
    // One step up widens the first timeline by 200 pixels, and one step down takes the same 200
    // away.
    emit shortcuts->registeredShortcut(SHORTCUT_SCALE_UP_TIMELINE)->activated();
    EXPECT_EQ(first.getTotalWidth(), width + 200);
    EXPECT_EQ(second.getTotalWidth(), width);
    emit shortcuts->registeredShortcut(SHORTCUT_SCALE_DOWN_TIMELINE)->activated();
    EXPECT_EQ(first.getTotalWidth(), width);
}
