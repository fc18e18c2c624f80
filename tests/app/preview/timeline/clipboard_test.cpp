// Copy, cut, paste and delete of key frames through the timeline widget's
// slots, with the real store and undo history; and the timeline shortcuts.
#include "app/preview/timeline/keyframebar.h"
#include "app/preview/timeline/timelinebar.h"
#include "app/preview/timeline/timelinebarclipboard.h"
#include "app/preview/timeline/timelinewidget.h"
#include "app/project/data/historymanager.h"
#include "app/shortcut/shortcutconfig.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "tests/app/preview/timeline/timeline_fixtures.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

constexpr int kSlow = 2; // key frames 10, 50t, 80t, 120; tracking 50..80

struct ClipFixture {
    ClipFixture()
    {
        HistoryManager::instance()->clear();
        widget.resize(1030, 130);
        widget.show();
        QTest::qWaitForWindowExposed(&widget);
        widget.openItem(500);
        TimeLine_BaseData data = widget.timelineBar()->baseData();
        widget.setBaseData(data);
        widget.syncKeyPoints(kSlow);
        QApplication::processEvents();
    }
    ~ClipFixture() { QThreadPool::globalInstance()->waitForDone(); }
    RenderConfig config() { return DataManager::instance()->getCurRenderConfig(); }
    std::vector<int> frames(bool equi = false)
    {
        std::vector<int> out;
        const RenderConfig c = config();
        for (const auto& k : equi ? c.keyframes_equi : c.keyframes) {
            out.push_back(k.frm_idx);
        }
        return out;
    }
    void at(int frame)
    {
        RenderConfig c = config();
        c.cur_frm_idx = frame;
        DataManager::instance()->updateCurRenderConfig(c, false, false);
    }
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
    void undo()
    {
        HistoryManager::instance()->backward();
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
    }
    KeyFrameBar* strip() { return widget.timelineBar()->keyFrameBar(); }
    timelinefx::Items items;
    fixtures::SaveSpy saves;
    TimelineWidget widget;
};

} // namespace

TEST(TimelineClipboard, CopyPasteIsOneSavedUndoStep)
{
    ClipFixture f;
    QSignalSpy preview(&f.widget, &TimelineWidget::startPreview);
    QSignalSpy info(&f.widget, &TimelineWidget::showInformation);
    f.setKeyYaw(10, 42.f);
    f.at(10);
    f.widget.onCopyFrameKeyPoints();
    EXPECT_EQ(f.widget.clipBoard()->frameIndex(), 10);
    EXPECT_FALSE(f.widget.clipBoard()->keyFrame().is_tracking_frame);

    const int steps = HistoryManager::instance()->count();
    f.widget.onPasteFrameKeyPoints(); // onto the copied frame: silently refused
    EXPECT_EQ(HistoryManager::instance()->count(), steps);
    EXPECT_EQ(info.count(), 0);

    // Inside the tracking range, bounds included: refused with the notice.
    for (int frame : { 50, 65, 80 }) {
        f.at(frame);
        f.widget.onPasteFrameKeyPoints();
    }
    EXPECT_EQ(info.count(), 3);
    EXPECT_EQ(HistoryManager::instance()->count(), steps);

    const int saves = f.saves.saves();
    f.at(200);
    f.widget.onPasteFrameKeyPoints();
    EXPECT_EQ(f.frames(), (std::vector<int> { 10, 50, 80, 120, 200 }));
    ASSERT_NE(f.keyAt(200), nullptr);
    EXPECT_FLOAT_EQ(f.keyAt(200)->main_view.yaw, 42.f);
    EXPECT_EQ(f.keyAt(200)->smooth_mode, 2);
    EXPECT_EQ(HistoryManager::instance()->count(), steps + 1);
    EXPECT_GT(f.saves.saves(), saves);
    ASSERT_EQ(preview.count(), 1);
    EXPECT_EQ(preview.at(0).at(0).toInt(), 200);
    EXPECT_TRUE(f.widget.isOnKeyPoint(200));
    vetest::saveScreenshot(&f.widget, "timeline_widget_key_points");

    f.undo();
    EXPECT_EQ(f.frames(), (std::vector<int> { 10, 50, 80, 120 }));
    EXPECT_FALSE(f.widget.isOnKeyPoint(200));
    EXPECT_TRUE(f.widget.isOnKeyPoint(10));

    // Onto an existing key frame: its values are replaced, nothing added or previewed.
    preview.clear();
    f.at(120);
    f.widget.onPasteFrameKeyPoints();
    EXPECT_EQ(f.frames(), (std::vector<int> { 10, 50, 80, 120 }));
    EXPECT_FLOAT_EQ(f.keyAt(120)->main_view.yaw, 42.f);
    EXPECT_EQ(preview.count(), 0);
    f.undo();
    EXPECT_FLOAT_EQ(f.keyAt(120)->main_view.yaw, 90.f);
}

TEST(TimelineClipboard, CutMovesOnceInOneStep)
{
    ClipFixture f;
    f.at(10);
    f.widget.onCutFrameKeyPoints();
    EXPECT_TRUE(f.widget.clipBoard()->isCut());
    EXPECT_EQ(f.frames(), (std::vector<int> { 10, 50, 80, 120 })); // nothing removed yet
    const int steps = HistoryManager::instance()->count();
    f.at(200);
    f.widget.onPasteFrameKeyPoints();
    EXPECT_EQ(f.frames(), (std::vector<int> { 50, 80, 120, 200 }));
    EXPECT_EQ(HistoryManager::instance()->count(), steps + 1);
    EXPECT_FALSE(f.widget.isOnKeyPoint(10));
    EXPECT_TRUE(f.widget.isOnKeyPoint(200));
    f.at(300);
    f.widget.onPasteFrameKeyPoints();
    EXPECT_EQ(f.frames(), (std::vector<int> { 50, 80, 120, 200, 300 }));
    f.undo();
    f.undo();
    EXPECT_EQ(f.frames(), (std::vector<int> { 10, 50, 80, 120 }));
    EXPECT_TRUE(f.widget.isOnKeyPoint(10));
    EXPECT_FALSE(f.widget.isOnKeyPoint(200));
}

TEST(TimelineClipboard, PasteRefusedAcrossModesAndItems)
{
    ClipFixture f;
    f.at(10);
    f.widget.onCopyFrameKeyPoints();
    RenderConfig c = f.config();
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
    c.cur_frm_idx = 65;
    DataManager::instance()->updateCurRenderConfig(c, false, false);
    EXPECT_TRUE(f.widget.clipBoard()->canPaste(message));
    EXPECT_TRUE(message.isEmpty());

    // Another item (a fourth one, made current) in the same mode: refused silently.
    RenderConfig other = fixtures::storeItem(f.items.dir, 3, 400);
    other.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    other.cur_frm_idx = 300;
    DataManager::instance()->addRenderConfig(other, false);
    ASSERT_EQ(DataManager::instance()->getCurSourceInfoIndex(), 3);
    message.clear();
    EXPECT_FALSE(f.widget.clipBoard()->canPaste(message));
    EXPECT_TRUE(message.isEmpty());
    f.widget.onPasteFrameKeyPoints();
    EXPECT_TRUE(f.config().keyframes_equi.empty());
}

TEST(TimelineClipboard, DeleteTakesOnlyTheKeyFrameUnderThePlayHead)
{
    ClipFixture f;
    const int steps = HistoryManager::instance()->count();
    struct Case {
        const char* name;
        int at;
        std::vector<int> after;
    };
    const Case cases[] = {
        { "no key frame here", 30, { 10, 50, 80, 120 } },
        { "tracking key frame", 50, { 10, 50, 80, 120 } },
        { "ordinary key frame", 120, { 10, 50, 80 } },
    };
    for (const Case& c : cases) {
        f.at(c.at);
        f.widget.onDeleteFrameKeyPoints();
        EXPECT_EQ(f.frames(), c.after) << c.name;
    }
    EXPECT_EQ(HistoryManager::instance()->count(), steps + 1);
    EXPECT_FALSE(f.widget.isOnKeyPoint(120));
    f.undo();
    EXPECT_EQ(f.frames(), (std::vector<int> { 10, 50, 80, 120 }));
    EXPECT_TRUE(f.widget.isOnKeyPoint(120));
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
    for (ShortCutFunctionCode code : codes) {
        CustomShortCut* shortcut = shortcuts->registeredShortcut(code);
        ASSERT_NE(shortcut, nullptr) << code;
        EXPECT_EQ(shortcut->parent(), &first) << code;
        EXPECT_EQ(shortcut->context(), Qt::ApplicationShortcut) << code;
    }
    // The frame-stepping codes are not the timeline's.
    EXPECT_TRUE(shortcuts->registeredShortcut(SHORTCUT_LAST_FRAME) == nullptr
        || shortcuts->registeredShortcut(SHORTCUT_LAST_FRAME)->parent() != &first);

    TimelineWidget second;
    second.resize(1030, 130);
    second.openItem(500);
    EXPECT_EQ(shortcuts->registeredShortcut(SHORTCUT_SCALE_UP_TIMELINE)->parent(), &first);

    const int width = first.getTotalWidth();
    emit shortcuts->registeredShortcut(SHORTCUT_SCALE_UP_TIMELINE)->activated();
    EXPECT_EQ(first.getTotalWidth(), width + 200);
    EXPECT_EQ(second.getTotalWidth(), width);
    emit shortcuts->registeredShortcut(SHORTCUT_SCALE_DOWN_TIMELINE)->activated();
    EXPECT_EQ(first.getTotalWidth(), width);
}
