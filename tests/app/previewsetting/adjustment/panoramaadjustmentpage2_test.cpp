// The floating view-parameter page with the real store and undo history:
// what a shown frame makes visible, cell edits (drags, wheel, typed values)
// and their undo steps, edits inside an AI tracking segment and in the
// panorama view, templates and their undo, reset, key-frame deletion and the
// hub's requests.
#include "app/feedback/feedbackmanager.h"
#include "app/previewsetting/adjustment/panoramaadjustmentpage2.h"
#include "app/previewsetting/adjustment/viewparamcell.h"
#include "app/project/data/historymanager.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/label/touchlabel.h"
#include "external/qt_module/basewidget/lineedit/lineedit.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "tests/app/preview/timeline/timeline_fixtures.h"
#include "tests/support/widgetkit/mouse.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"
#include "external/qt_module/basewidget/widget/translucency.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using View = RenderConfig::MainViewParams;
using Page = PanoramaAdjustmentPage2;

// Members in their order: roll, pitch, yaw, fov, center_pos, projection_weight, smooth_param.
View view(float roll, float pitch, float yaw, float fov, float center, float weight, float smooth)
{
    // The braces fill the struct by position, so the argument order here has to match the member
    // order; since the arguments are all floats, a mismatch would put values in the wrong members
    // without a compile error.
    return View { roll, pitch, yaw, fov, center, weight, smooth };
}

// Flattens a view into a vector so that one EXPECT_EQ compares the seven members and prints them
// on failure. The comparison is exact, with no tolerance, so it suits values that are copied or
// set from the same literals; computed values are checked with EXPECT_FLOAT_EQ instead.
std::vector<float> floats(const View& v)
{
    return { v.roll, v.pitch, v.yaw, v.fov, v.center_pos, v.projection_weight, v.smooth_param };
}

// The current item of timelinefx::Items is a 30 fps reframed video with key
// frames 10, 50 (tracking), 80 (tracking) and 120 and one tracking segment
// valid from 50 to 80.
struct PageFixture {
    // When the body starts, the members already exist in declaration order: the store has its
    // items before the page is built.
    PageFixture()
    {
        // The history is a singleton shared by the tests in this process, so steps left by an
        // earlier test would otherwise still be there to undo.
        HistoryManager::instance()->clear();
        page.show();
        // The tests send real mouse and wheel events, so the window has to be on screen first.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
        // The two views differ in roll, pitch, yaw, fov and center_pos, so a cell that reads from
        // the wrong view shows a wrong number. The panorama list gets its own key frame at 10,
        // which lets a test tell which of the two lists an edit reached.
        edit([](RenderConfig& c) {
            c.mainview_params_reframe = view(1, 2, 3, 90, -0.2f, 0.25f, 20);
            c.mainview_params_equi = view(4, 5, 6, 110, -0.4f, 0, 20);
            c.keyframes_equi = { timelinefx::key(10, 6.f), timelinefx::key(30, 7.f) };
        });
        // Frame 10 holds an ordinary key frame in both lists, so unless a test moves the play
        // head, an edit is expected to reach the view and the key frame under it.
        setFrame(10);
    }
    // The destructor body runs before the members are destroyed, so jobs still queued on the
    // global pool finish while the page, the save spy and the items exist.
    ~PageFixture() { QThreadPool::globalInstance()->waitForDone(); }

    // Returns a copy. A test can keep one as a snapshot taken before an edit, but has to call this
    // again to see what the edit stored.
    static RenderConfig config() { return DataManager::instance()->getCurRenderConfig(); }
    template <typename F> static void edit(F change)
    {
        // Reads, changes and writes back the whole config without going through the page. The
        // cells are not refreshed here, so a test that looks at them calls shown() afterwards. It
        // is static so that a callback without a fixture can use it too.
        RenderConfig c = config();
        change(c);
        DataManager::instance()->updateCurRenderConfig(c, false, false);
    }
    // The play head moved to `frame` and the preview showed it.
    void setFrame(int frame)
    {
        // The store is changed before shown(), because shown() hands the page whatever the store
        // holds at that moment.
        edit([frame](RenderConfig& c) { c.cur_frm_idx = frame; });
        shown();
    }
    void setMode(int projMode)
    {
        edit([projMode](RenderConfig& c) { c.proj_mode = projMode; });
        shown();
    }
    // Stands in for the preview by calling the page directly, so the cells can be checked on the
    // next line without running the event loop.
    void shown() { page.stitchFrameFinished(config()); }
    // Returns a pointer into the list passed in, or null when no key frame has that index. With a
    // list taken from config() directly, the pointer is good only until the end of that statement;
    // keep the config in a variable to use it longer.
    static const RenderConfig::KeyFrame* keyAt(const std::vector<RenderConfig::KeyFrame>& keys, int frame)
    {
        for (const auto& k : keys) {
            if (k.frm_idx == frame) {
                return &k;
            }
        }
        return nullptr;
    }
    ViewParamCell* cell(int key) { return page.cell(key); }
    QToolButton* button(const char* name) { return page.findChild<QToolButton*>(name); }
    QWidget* templateBar() { return page.findChild<QWidget*>("centerWidget"); }
    // A drag across the value of a cell by these horizontal steps; the
    // preview shows a frame after every move, as the panel does.
    void drag(int key, const std::vector<int>& steps)
    {
        // The steps are relative and add up: { 5, 5, 5 } moves the pointer from x = 10 to 15, 20
        // and 25. One pixel changes the yaw by one degree in these tests.
        velmor::TouchLabel* label = cell(key)->degreeLabel();
        int x = 10;
        vetest::press(label, QPoint(x, 5));
        for (int step : steps) {
            x += step;
            vetest::dragTo(label, QPoint(x, 5));
            // The page gets a new frame while the button is still down, so the tests also cover a
            // refresh of the cell in the middle of a drag.
            shown();
        }
        // The release happens where the last move ended, so it adds no distance of its own.
        vetest::release(label, QPoint(x, 5));
    }
    static int steps() { return HistoryManager::instance()->count(); }
    // Lays out pending changes first, so that the picture shows what the user sees.
    void snap(const char* name)
    {
        QApplication::processEvents();
        // Only checks that a picture was saved; it is not compared with a reference here.
        EXPECT_FALSE(vetest::saveScreenshot(&page, name).isEmpty()) << name;
    }

    // The order of these three members matters: items are set up first and the page last, and
    // destruction runs the other way round, so the page goes while the store still has its items.
    timelinefx::Items items;
    fixtures::SaveSpy saves;
    Page page;
};

} // namespace

TEST(PanoramaAdjustmentPage2, FormCellsAndTemplates)
{
    // Declared before the fixture, so it is in place before the language is switched and outlives
    // the page.
    vetest::SettingsSandbox settings;
    velmor::VeLanguageManager* texts = velmor::VeLanguageManager::instance();
    // The language is chosen before the page is built, because the tool tips below are compared
    // with their English texts.
    texts->setLanguagePath(":/language/language/orvane/");
    texts->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    PageFixture f;
    EXPECT_EQ(f.page.objectName(), "PanoramaAdjustmentPage2Class");
    // The two checks belong together: with a compositing manager the page is translucent, without
    // one it is opaque, and exactly one of the two must hold.
    EXPECT_EQ(f.page.testAttribute(Qt::WA_TranslucentBackground), velmor::isCompositingManagerRunning());
    EXPECT_NE(f.page.testAttribute(Qt::WA_TranslucentBackground), velmor::isOpaqueWithoutCompositor(&f.page));
    EXPECT_TRUE(f.page.windowFlags() & Qt::FramelessWindowHint);

    // One row per cell: its grid position, the tool tip of its title and whether the unit label is
    // shown.
    struct CellCase {
        int key;
        const char* name;
        int row;
        int column;
        const char* tip;
        bool unit;
    };
    // The three angles and the field of view are in degrees and show a unit; radius and distortion
    // are positions on a 0 to 100 scale and show none.
    const CellCase cells[] = {
        { Page::Yaw, "yawWidget", 0, 0, "Yaw", true },
        { Page::Pitch, "pitchWidget", 0, 1, "Pitch", true },
        { Page::Roll, "rollWidget", 0, 2, "Roll", true },
        { Page::Fov, "fovWidget", 1, 0, "FOV", true },
        { Page::Radius, "radiusWidget", 1, 1, "Radius", false },
        { Page::Distortion, "distortionWidget", 1, 2, "Distortion", false },
    };
    // The cast gives null for any other kind of layout, and the ASSERT then ends the test before
    // the loop uses the grid.
    auto* grid = qobject_cast<QGridLayout*>(f.page.findChild<QWidget*>("bottomWidget")->layout());
    ASSERT_NE(grid, nullptr);
    for (const CellCase& c : cells) {
        ViewParamCell* cell = f.cell(c.key);
        ASSERT_NE(cell, nullptr) << c.name;
        EXPECT_EQ(cell->objectName(), c.name);
        EXPECT_EQ(cell->size(), QSize(108, 25)) << c.name;
        EXPECT_EQ(grid->itemAtPosition(c.row, c.column)->widget(), cell) << c.name;
        EXPECT_TRUE(cell->resetButton()->isHidden()) << c.name;
        EXPECT_EQ(cell->degreeUnitLabel()->isHidden(), !c.unit) << c.name;
        // The title is a picture, not a text, so the tool tip is where the name of the value can
        // be read.
        EXPECT_EQ(cell->findChild<QLabel*>("titleLabel")->toolTip(), c.tip) << c.name;
        EXPECT_FALSE(cell->findChild<QLabel*>("titleLabel")->pixmap(Qt::ReturnByValue).isNull()) << c.name;
    }

    struct TemplateCase {
        const char* name;
        const char* tip;
        View view;
    };
    // The expected presets as stored values, not as shown ones: center_pos -1.0 stands for radius
    // 50 and projection_weight 1.0 for distortion 100.
    const TemplateCase templates[] = {
        { "PerspectiveBtn", "Perspective", view(0, 0, 0, 100, 0, 0, 0) },
        { "AsteroidBtn", "Tiny Planet", view(0, 90, 0, 165, -1.0f, 0, 20) },
        { "CrystalBallBtn", "Crystal Ball", view(0, 90, 0, 157, -1.1f, 0, 20) },
        { "CylindricalBtn", "Cylindrical", view(0, 0, 0, 120, 0, 1.0f, 0) },
    };
    for (const TemplateCase& t : templates) {
        QToolButton* b = f.button(t.name);
        ASSERT_NE(b, nullptr) << t.name;
        EXPECT_TRUE(b->isCheckable()) << t.name;
        EXPECT_EQ(b->size(), QSize(24, 24)) << t.name;
        EXPECT_EQ(b->toolTip(), t.tip) << t.name;
        // Asks for the preset of a button without clicking it, so the stored view is not edited by
        // this loop.
        EXPECT_EQ(floats(f.page.templateView(b)), floats(t.view)) << t.name;
    }
    for (const char* name : { "deleteBtn", "hideBtn", "refreshBtn" }) {
        ASSERT_NE(f.button(name), nullptr) << name;
        EXPECT_EQ(f.button(name)->size(), QSize(16, 16)) << name;
    }
    EXPECT_EQ(f.templateBar()->size(), QSize(220, 32));

    // The shown values of the reframed view: 1, 2, 3, 90, radius 10, distortion 25.
    EXPECT_EQ(f.cell(Page::Yaw)->degreeLabel()->text(), "3.0");
    EXPECT_EQ(f.cell(Page::Fov)->degreeLabel()->text(), "90.0");
    // center_pos -0.2 lies a tenth of the way from 0 to -2, hence 10 on the scale of 0 to 100.
    EXPECT_EQ(f.cell(Page::Radius)->degreeLabel()->text(), "10.0");
    // projection_weight 0.25 lies a quarter of the way from 0 to 1, hence 25.
    EXPECT_EQ(f.cell(Page::Distortion)->degreeLabel()->text(), "25.0");
    f.snap("view_parameter_page");
}

TEST(PanoramaAdjustmentPage2, RangeMaps)
{
    // Both stored ranges map onto this one. The test needs no fixture, since the two maps are
    // static and depend on their arguments alone.
    const QPair<int, int> shown(0, 100);
    struct Case {
        QPair<int, int> real;
        float stored;
        float ui;
    };
    // The range { 0, -2 } runs downwards, so a larger shown value means a smaller stored one: -0.4
    // / -2 = 0.2, shown as 20. The rows cover both ends of that range and a point inside it.
    const Case cases[] = {
        { { 0, -2 }, 0.f, 0.f },
        { { 0, -2 }, -0.4f, 20.f },
        { { 0, -2 }, -2.f, 100.f },
        { { 0, 1 }, 1.f, 100.f },
        { { 0, 1 }, 0.25f, 25.f },
    };
    // Each row is checked in both directions, so a value that is shown and typed back unchanged is
    // stored as it was.
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(Page::fromRealValue(c.stored, c.real, shown), c.ui) << c.stored;
        EXPECT_FLOAT_EQ(Page::toRealValue(c.ui, c.real, shown), c.stored) << c.ui;
    }
}

TEST(PanoramaAdjustmentPage2, ShownFrameDecidesWhatIsVisible)
{
    PageFixture f;
    // The last three members are what must be visible after a frame with the first three was
    // shown.
    struct Case {
        const char* name;
        int projMode;
        SourceInfo::OrvaneMedia kind;
        SourceInfo::MediaType type;
        bool bar;
        bool shape; // field of view, radius and distortion
        bool deleteShown;
    };
    // The rows differ from the first in one property each: the panorama projection hides the bar
    // and the shape cells, a single-lens source hides the bar alone, and a still hides the delete
    // button.
    const Case cases[] = {
        { "reframed video", RenderConfig::PROJECTION_PLANAR, SourceInfo::ORVANE_MEDIA_ORVANE_360,
            SourceInfo::MEDIA_TYPE_VIDEO, true, true, true },
        { "panorama video", RenderConfig::PROJECTION_EQUIRECTANGULAR, SourceInfo::ORVANE_MEDIA_ORVANE_360,
            SourceInfo::MEDIA_TYPE_VIDEO, false, false, true },
        { "single-lens video", RenderConfig::PROJECTION_PLANAR, SourceInfo::ORVANE_MEDIA_TARVO_SINGLE,
            SourceInfo::MEDIA_TYPE_VIDEO, false, true, true },
        { "reframed still", RenderConfig::PROJECTION_PLANAR, SourceInfo::ORVANE_MEDIA_ORVANE_360,
            SourceInfo::MEDIA_TYPE_IMAGE, true, true, false },
    };
    for (const Case& c : cases) {
        // Each row sets all three properties, so its result does not depend on the row before it.
        f.edit([&](RenderConfig& config) {
            config.proj_mode = c.projMode;
            config.source_info.media_kind = c.kind;
            config.source_info.media_type = c.type;
        });
        f.shown();
        // isHidden() tells whether this widget itself was hidden, whatever the state of its
        // parents, so the check is about the page's own decision.
        EXPECT_EQ(!f.templateBar()->isHidden(), c.bar) << c.name;
        for (int key : { Page::Yaw, Page::Pitch, Page::Roll }) {
            EXPECT_FALSE(f.cell(key)->isHidden()) << c.name << key;
        }
        for (int key : { Page::Fov, Page::Radius, Page::Distortion }) {
            EXPECT_EQ(!f.cell(key)->isHidden(), c.shape) << c.name << key;
        }
        EXPECT_EQ(!f.button("deleteBtn")->isHidden(), c.deleteShown) << c.name;
    }
    // The still is the last row of the table, so that is the state in the picture.
    f.snap("view_parameter_page_still");

    // Single-lens in a reframed view: no turn count, the degrees alone.
    f.edit([](RenderConfig& c) {
        c.proj_mode = RenderConfig::PROJECTION_PLANAR;
        c.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_SINGLE;
        c.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        // 725 is two full turns of 360 plus 5, so the same stored value can be checked with and
        // without the turn count.
        c.mainview_params_reframe.yaw = 725;
    });
    f.shown();
    EXPECT_TRUE(f.cell(Page::Yaw)->ringLabel()->isHidden());
    EXPECT_EQ(f.cell(Page::Yaw)->degreeLabel()->text(), "5.0");
    // A 360 item shows 2 turns and 5.0 degrees.
    f.edit([](RenderConfig& c) { c.source_info.media_kind = SourceInfo::ORVANE_MEDIA_ORVANE_360; });
    f.shown();
    EXPECT_FALSE(f.cell(Page::Yaw)->ringLabel()->isHidden());
    EXPECT_EQ(f.cell(Page::Yaw)->ringLabel()->text(), "2");
    EXPECT_EQ(f.cell(Page::Yaw)->degreeLabel()->text(), "5.0");
    f.snap("view_parameter_page_turns");

    // The panorama view: only the direction, from the panorama view.
    f.setMode(RenderConfig::PROJECTION_EQUIRECTANGULAR);
    // The reframed view still holds yaw 725 and roll 1, which would show 5.0 and 1.0; 6.0 and 4.0
    // can therefore only come from the panorama view.
    EXPECT_EQ(f.cell(Page::Yaw)->degreeLabel()->text(), "6.0");
    EXPECT_EQ(f.cell(Page::Roll)->degreeLabel()->text(), "4.0");
    f.snap("view_parameter_page_panorama");
}

TEST(PanoramaAdjustmentPage2, NewItemDefaultsAreHighlighted)
{
    PageFixture f;
    // A default-built view has a field of view of 110 and a center_pos of -0.4, shown as radius
    // 20. A reset on a key frame writes 100 and 0 for these two, so a new item differs from a
    // reset one in exactly the cells that are highlighted below.
    f.edit([](RenderConfig& c) { c.mainview_params_reframe = View(); });
    f.shown();
    EXPECT_EQ(f.cell(Page::Fov)->degreeLabel()->text(), "110.0");
    EXPECT_EQ(f.cell(Page::Fov)->qssState(), 1);
    EXPECT_EQ(f.cell(Page::Radius)->degreeLabel()->text(), "20.0");
    EXPECT_EQ(f.cell(Page::Radius)->qssState(), 1);
    EXPECT_EQ(f.cell(Page::Yaw)->qssState(), 0);
    EXPECT_EQ(f.cell(Page::Distortion)->qssState(), 0);
}

TEST(PanoramaAdjustmentPage2, DeleteButtonFollowsTheKeyFrameUnderThePlayHead)
{
    // A tracking key frame belongs to its segment and cannot be deleted alone, so the button stays
    // disabled on it just as on a frame with no key frame.
    PageFixture f;
    struct Case {
        int frame;
        bool enabled;
    };
    // 10: ordinary key frame; 50: tracking key frame; 20: none.
    for (const Case& c : { Case { 10, true }, Case { 50, false }, Case { 20, false }, Case { 120, true } }) {
        f.setFrame(c.frame);
        EXPECT_EQ(f.button("deleteBtn")->isEnabled(), c.enabled) << c.frame;
    }
    // The radius follows the cylindrical blend.
    f.setFrame(10);
    EXPECT_TRUE(f.cell(Page::Radius)->isEnabled());
    // A full cylindrical blend disables the radius, while the fixture's 0.25 leaves it enabled;
    // values in between are not covered here.
    f.edit([](RenderConfig& c) { c.mainview_params_reframe.projection_weight = 1.0f; });
    f.shown();
    EXPECT_FALSE(f.cell(Page::Radius)->isEnabled());
}

TEST(PanoramaAdjustmentPage2, DragOfThreeMovesIsOneUndoStep)
{
    PageFixture f;
    const View before = f.config().mainview_params_reframe;
    const int steps = f.steps();
    const int saves = f.saves.saves();
    // The yaw starts at 3 and the moves add 5 each, passing 8 and 13 on the way to 18.
    f.drag(Page::Yaw, { 5, 5, 5 });
    RenderConfig c = f.config();
    EXPECT_FLOAT_EQ(c.mainview_params_reframe.yaw, 18.f);
    // The moves are stored as they happen, but the history gets a single entry, so one undo takes
    // back the whole drag and not just its last move.
    EXPECT_EQ(f.steps(), steps + 1);
    EXPECT_EQ(f.saves.saves(), saves + 4); // three moves and the release
    // The key frame under the play head follows the whole view.
    ASSERT_NE(f.keyAt(c.keyframes, 10), nullptr);
    EXPECT_EQ(floats(f.keyAt(c.keyframes, 10)->main_view), floats(c.mainview_params_reframe));

    // One undo has to restore both places the drag wrote to: the view and the key frame under the
    // play head.
    HistoryManager::instance()->backward();
    c = f.config();
    EXPECT_EQ(floats(c.mainview_params_reframe), floats(before));
    EXPECT_EQ(floats(f.keyAt(c.keyframes, 10)->main_view), floats(before));
    HistoryManager::instance()->forward();
    EXPECT_FLOAT_EQ(f.config().mainview_params_reframe.yaw, 18.f);
}

TEST(PanoramaAdjustmentPage2, DragBackToTheStartRecordsNothing)
{
    PageFixture f;
    const int steps = f.steps();
    // The yaw goes from 3 to 7 and back to 3. Start and end are equal, so an entry here would give
    // the user an undo that changes nothing.
    f.drag(Page::Yaw, { 4, -4 });
    EXPECT_EQ(f.steps(), steps);
    EXPECT_FLOAT_EQ(f.config().mainview_params_reframe.yaw, 3.f);
}

TEST(PanoramaAdjustmentPage2, WheelAndTypedValuesAreOneStepEach)
{
    PageFixture f;
    const int steps = f.steps();
    // 120 is one notch of an ordinary mouse wheel, and one notch adds one degree: 90 becomes 91.
    vetest::wheel(f.cell(Page::Fov)->degreeLabel(), 120);
    EXPECT_FLOAT_EQ(f.config().mainview_params_reframe.fov, 91.f);
    EXPECT_EQ(f.steps(), steps + 1);
    f.shown();

    // Typed radius 50 stores center_pos -1; distortion 40 stores 0.4.
    emit f.cell(Page::Radius)->degreeLineEdit()->valueChanged("50");
    // The signal of the line edit is emitted directly, which stands for a finished entry; the
    // value arrives as text on the shown scale, not the stored one.
    emit f.cell(Page::Distortion)->degreeLineEdit()->valueChanged("40");
    RenderConfig c = f.config();
    EXPECT_FLOAT_EQ(c.mainview_params_reframe.center_pos, -1.f);
    EXPECT_FLOAT_EQ(c.mainview_params_reframe.projection_weight, 0.4f);
    // One step for the wheel and one for each typed value, with no merging although the two typed
    // edits follow each other at once.
    EXPECT_EQ(f.steps(), steps + 3);

    // Undo goes back one edit at a time.
    HistoryManager::instance()->backward();
    EXPECT_FLOAT_EQ(f.config().mainview_params_reframe.projection_weight, 0.25f);
    EXPECT_FLOAT_EQ(f.config().mainview_params_reframe.center_pos, -1.f);
}

TEST(PanoramaAdjustmentPage2, PanoramaViewEditsOnlyTheDirectionAndClamps)
{
    PageFixture f;
    f.setMode(RenderConfig::PROJECTION_EQUIRECTANGULAR);
    const RenderConfig before = f.config();
    // The cell is hidden in this mode, so the handler is called directly; even then neither view
    // may change.
    f.page.handleValueChange(f.cell(Page::Fov), "60", true, false);
    RenderConfig c = f.config();
    EXPECT_EQ(floats(c.mainview_params_equi), floats(before.mainview_params_equi));
    EXPECT_EQ(floats(c.mainview_params_reframe), floats(before.mainview_params_reframe));

    // A typed yaw of 999 stays at 359; the panorama key frame at 10 follows,
    // the reframed list does not.
    const int steps = f.steps();
    // The edit goes through the cell's own signal. The whole view is compared with the key frame
    // afterwards, so a key frame that took the unclamped 999 would fail.
    emit f.cell(Page::Yaw)->degreeLineEdit()->valueChanged("999");
    c = f.config();
    EXPECT_FLOAT_EQ(c.mainview_params_equi.yaw, 359.f);
    EXPECT_EQ(f.steps(), steps + 1);
    EXPECT_EQ(floats(f.keyAt(c.keyframes_equi, 10)->main_view), floats(c.mainview_params_equi));
    EXPECT_EQ(floats(f.keyAt(c.keyframes, 10)->main_view), floats(f.keyAt(before.keyframes, 10)->main_view));
    EXPECT_EQ(floats(c.mainview_params_reframe), floats(before.mainview_params_reframe));

    // Undo has to reach the panorama view and the panorama key frame, both back at yaw 6.
    HistoryManager::instance()->backward();
    c = f.config();
    EXPECT_FLOAT_EQ(c.mainview_params_equi.yaw, 6.f);
    EXPECT_FLOAT_EQ(f.keyAt(c.keyframes_equi, 10)->main_view.yaw, 6.f);
}

TEST(PanoramaAdjustmentPage2, InsideATrackingSegmentOnlyTheShapeIsEdited)
{
    PageFixture f;
    // Frame 60 lies inside the segment of 50 to 80 but has no key frame of its own, so an edit
    // here has no key frame under the play head to write to.
    f.setFrame(60);
    const RenderConfig before = f.config();
    // Yaw is driven by tracking: nothing changes.
    f.page.handleValueChange(f.cell(Page::Yaw), "40", true, false);
    RenderConfig c = f.config();
    EXPECT_EQ(floats(c.mainview_params_reframe), floats(before.mainview_params_reframe));

    // Field of view goes into the view, every tracked frame and both end key frames.
    f.page.handleValueChange(f.cell(Page::Fov), "70", true, false);
    c = f.config();
    EXPECT_FLOAT_EQ(c.mainview_params_reframe.fov, 70.f);
    EXPECT_FLOAT_EQ(c.mainview_params_reframe.yaw, 3.f);
    // The tracked yaw rises by one degree per frame, from 0 at frame 50 to 30 at frame 80.
    // Checking it shows that the new field of view was merged into each frame and did not replace
    // its view.
    for (const auto& tracked : c.track_segments[0].trackframes) {
        EXPECT_FLOAT_EQ(tracked.main_view.fov, 70.f) << tracked.frm_idx;
        EXPECT_FLOAT_EQ(tracked.main_view.yaw, float(tracked.frm_idx - 50)) << tracked.frm_idx;
    }
    EXPECT_FLOAT_EQ(f.keyAt(c.keyframes, 50)->main_view.fov, 70.f);
    EXPECT_FLOAT_EQ(f.keyAt(c.keyframes, 80)->main_view.fov, 70.f);
    EXPECT_FLOAT_EQ(f.keyAt(c.keyframes, 80)->main_view.yaw, 30.f);
    // Key frame 10 lies outside the segment and must keep its own field of view.
    EXPECT_FLOAT_EQ(f.keyAt(c.keyframes, 10)->main_view.fov, f.keyAt(before.keyframes, 10)->main_view.fov);
}

TEST(PanoramaAdjustmentPage2, ResetOnAKeyFrameIsOneStep)
{
    PageFixture f;
    const RenderConfig before = f.config();
    const int steps = f.steps();
    // setChecked() does not emit clicked(), so the template is not applied; it only gives the
    // reset a checked button to clear. The step count below confirms that no step is recorded for
    // it.
    f.button("AsteroidBtn")->setChecked(true);
    QTest::mouseClick(f.button("refreshBtn"), Qt::LeftButton);
    RenderConfig c = f.config();
    // The values are those of the Perspective template except for smooth_param, which is 20 here
    // and 0 in the template.
    EXPECT_EQ(floats(c.mainview_params_reframe), floats(view(0, 0, 0, 100, 0, 0, 20)));
    EXPECT_EQ(floats(f.keyAt(c.keyframes, 10)->main_view), floats(c.mainview_params_reframe));
    EXPECT_EQ(f.steps(), steps + 1);
    // The view now matches the Perspective template in direction and shape, so that button becomes
    // the checked one and the others are cleared.
    EXPECT_TRUE(f.button("PerspectiveBtn")->isChecked());
    for (const char* other : { "AsteroidBtn", "CrystalBallBtn", "CylindricalBtn" }) {
        EXPECT_FALSE(f.button(other)->isChecked()) << other;
    }
    HistoryManager::instance()->backward();
    c = f.config();
    EXPECT_EQ(floats(c.mainview_params_reframe), floats(before.mainview_params_reframe));
    EXPECT_EQ(floats(f.keyAt(c.keyframes, 10)->main_view), floats(before.mainview_params_reframe));
}

TEST(PanoramaAdjustmentPage2, ResetInsideATrackingSegmentKeepsTheDirection)
{
    PageFixture f;
    f.setFrame(60);
    QTest::mouseClick(f.button("refreshBtn"), Qt::LeftButton);
    RenderConfig c = f.config();
    // Roll, pitch and yaw keep the fixture's 1, 2 and 3, since tracking drives the direction; the
    // field of view, radius and distortion go back to 100, 0 and 0.
    EXPECT_EQ(floats(c.mainview_params_reframe), floats(view(1, 2, 3, 100, 0, 0, 20)));
    for (const auto& tracked : c.track_segments[0].trackframes) {
        EXPECT_FLOAT_EQ(tracked.main_view.fov, 100.f);
        EXPECT_FLOAT_EQ(tracked.main_view.center_pos, 0.f);
        EXPECT_FLOAT_EQ(tracked.main_view.projection_weight, 0.f);
        EXPECT_FLOAT_EQ(tracked.main_view.yaw, float(tracked.frm_idx - 50));
    }
    // The key frames at both ends must change with the tracked frames between them, or the shape
    // would jump at the edges of the segment.
    for (int end : { 50, 80 }) {
        EXPECT_FLOAT_EQ(f.keyAt(c.keyframes, end)->main_view.fov, 100.f) << end;
        EXPECT_FLOAT_EQ(f.keyAt(c.keyframes, end)->main_view.center_pos, 0.f) << end;
    }
    EXPECT_FLOAT_EQ(f.keyAt(c.keyframes, 80)->main_view.yaw, 30.f);
}

TEST(PanoramaAdjustmentPage2, TemplateClickAndItsUndoReturnModeAndView)
{
    // From the cylindrical reframed view (template bar shown) and from the
    // panorama view (reached by code only, since the bar is hidden there).
    for (int mode : { int(RenderConfig::PROJECTION_CYLINDRICAL), int(RenderConfig::PROJECTION_EQUIRECTANGULAR) }) {
        // A fresh fixture for each mode clears the history and sets the item up again, so the
        // second pass does not see the edits of the first.
        PageFixture f;
        f.setMode(mode);
        const RenderConfig before = f.config();
        const int steps = f.steps();
        // click() also works on a button inside a hidden bar, as in the panorama pass, where a
        // simulated mouse click would need the button on screen.
        f.button("AsteroidBtn")->click();
        RenderConfig c = f.config();
        EXPECT_EQ(f.steps(), steps + 1) << mode;
        // The templates describe a reframed view, so applying one also leaves the current
        // projection for the planar one. The result goes into the reframed view and its key frame
        // even when the page was in the panorama view.
        EXPECT_EQ(c.proj_mode, int(RenderConfig::PROJECTION_PLANAR)) << mode;
        EXPECT_EQ(floats(c.mainview_params_reframe), floats(view(0, 90, 0, 165, -1.0f, 0, 20))) << mode;
        EXPECT_EQ(floats(f.keyAt(c.keyframes, 10)->main_view), floats(c.mainview_params_reframe)) << mode;
        EXPECT_EQ(floats(c.mainview_params_equi), floats(before.mainview_params_equi)) << mode;
        EXPECT_TRUE(f.button("AsteroidBtn")->isChecked()) << mode;

        // The one step covers the projection mode as well as the view; without the mode, undo
        // would bring back the old values in the wrong projection.
        HistoryManager::instance()->backward();
        c = f.config();
        EXPECT_EQ(c.proj_mode, mode);
        EXPECT_EQ(floats(c.mainview_params_reframe), floats(before.mainview_params_reframe)) << mode;
        EXPECT_EQ(floats(c.mainview_params_equi), floats(before.mainview_params_equi)) << mode;
        EXPECT_EQ(floats(f.keyAt(c.keyframes, 10)->main_view), floats(f.keyAt(before.keyframes, 10)->main_view))
            << mode;
        EXPECT_EQ(
            floats(f.keyAt(c.keyframes_equi, 10)->main_view), floats(f.keyAt(before.keyframes_equi, 10)->main_view))
            << mode;

        // Redo has to switch the projection again too, not just write the template's values.
        HistoryManager::instance()->forward();
        c = f.config();
        EXPECT_EQ(c.proj_mode, int(RenderConfig::PROJECTION_PLANAR)) << mode;
        EXPECT_EQ(floats(c.mainview_params_reframe), floats(view(0, 90, 0, 165, -1.0f, 0, 20))) << mode;
        EXPECT_EQ(floats(c.mainview_params_equi), floats(before.mainview_params_equi)) << mode;
    }
}

TEST(PanoramaAdjustmentPage2, CylindricalTemplateAndASecondClick)
{
    PageFixture f;
    QToolButton* cylindrical = f.button("CylindricalBtn");
    // Gives the click on the other template a checked button to clear, so the test can see that
    // two templates do not stay checked together.
    f.button("PerspectiveBtn")->setChecked(true);
    QTest::mouseClick(cylindrical, Qt::LeftButton);
    EXPECT_TRUE(cylindrical->isChecked());
    EXPECT_FALSE(f.button("PerspectiveBtn")->isChecked());
    f.shown();
    EXPECT_EQ(f.cell(Page::Distortion)->degreeLabel()->text(), "100.0");
    EXPECT_FALSE(f.cell(Page::Radius)->isEnabled());
    f.snap("view_parameter_page_cylindrical");

    // A click on the checked template applies it again and unchecks it.
    f.edit([](RenderConfig& c) { c.mainview_params_reframe.fov = 60; });
    const int steps = f.steps();
    // The field of view was moved to 60 just before, so the return to 120 proves that the template
    // was applied again; without that change a click that did nothing would look the same.
    QTest::mouseClick(cylindrical, Qt::LeftButton);
    EXPECT_FALSE(cylindrical->isChecked());
    EXPECT_FLOAT_EQ(f.config().mainview_params_reframe.fov, 120.f);
    EXPECT_EQ(f.steps(), steps + 1);

    // Inside a tracking segment only the shape of the template is taken.
    f.setFrame(60);
    // The view still holds the cylindrical template from above, so its pitch is 0 at this point,
    // not the fixture's 2.
    QTest::mouseClick(f.button("AsteroidBtn"), Qt::LeftButton);
    const RenderConfig c = f.config();
    EXPECT_FLOAT_EQ(c.mainview_params_reframe.fov, 165.f);
    EXPECT_FLOAT_EQ(c.mainview_params_reframe.pitch, 0.f); // the template's 90 is not taken
    EXPECT_FLOAT_EQ(c.track_segments[0].trackframes[0].main_view.center_pos, -1.f);
}

TEST(PanoramaAdjustmentPage2, DeleteButtonAndItsUndo)
{
    PageFixture f;
    VeSignaler* hub = VeSignaler::instance();
    // The page announces a deletion with this signal, which carries the frame index; the test
    // follows its count through delete, redo and the case without a key frame.
    QSignalSpy removed(&f.page, &Page::deleteKeyPoint);
    // Undo of a deletion asks the key-frame owner to insert the key frame
    // again; stand in for it here.
    QObject context;
    // The hub is a singleton that outlives the test. Tying the connection to the local context
    // object ends it with the test, so later tests do not get key frames inserted by this lambda.
    QObject::connect(hub, &VeSignaler::sig_addKeyFrameInfo, &context, [](const RenderConfig::KeyFrame& k) {
        PageFixture::edit([&k](RenderConfig& c) {
            c.keyframes.push_back(k);
            // The key frame is appended at the end, so sorting by frame index puts it back in its
            // place in the list.
            std::sort(c.keyframes.begin(), c.keyframes.end(),
                [](const auto& a, const auto& b) { return a.frm_idx < b.frm_idx; });
        });
    });
    QSignalSpy reAdded(hub, &VeSignaler::sig_addKeyFrameInfo);
    // The key frame is copied in the same statement, because config() returns a temporary and the
    // pointer into its list would not outlive it.
    const RenderConfig::KeyFrame key = *f.keyAt(f.config().keyframes, 10);
    const int steps = f.steps();
    const int saves = f.saves.saves();
    fixtures::QtMessages log;
    QTest::mouseClick(f.button("deleteBtn"), Qt::LeftButton);
    EXPECT_EQ(f.keyAt(f.config().keyframes, 10), nullptr);
    EXPECT_EQ(f.steps(), steps + 1);
    EXPECT_GT(f.saves.saves(), saves);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 10);
    EXPECT_TRUE(log.contains("delete key point: 10"));

    // Undo does not insert the key frame itself but sends it through the hub; the lambda above
    // puts it into the store, which is why the list holds it again right after.
    HistoryManager::instance()->backward();
    ASSERT_EQ(reAdded.count(), 1);
    EXPECT_EQ(qvariant_cast<RenderConfig::KeyFrame>(reAdded.at(0).at(0)).frm_idx, 10);
    ASSERT_NE(f.keyAt(f.config().keyframes, 10), nullptr);
    EXPECT_EQ(floats(f.keyAt(f.config().keyframes, 10)->main_view), floats(key.main_view));

    // Redo deletes it again through the hub.
    HistoryManager::instance()->forward();
    EXPECT_EQ(f.keyAt(f.config().keyframes, 10), nullptr);
    ASSERT_EQ(removed.count(), 2);
    // No frame was shown since the redo, so the page must have updated the button itself.
    EXPECT_FALSE(f.button("deleteBtn")->isEnabled());

    // No key frame under the play head: nothing removed, no step, still stored and announced.
    f.setFrame(20);
    const std::vector<RenderConfig::KeyFrame> keys = f.config().keyframes;
    const int stepsNow = f.steps();
    const int savesNow = f.saves.saves();
    // The button is disabled on a frame without a key frame and would ignore a click, so the slot
    // is called directly.
    f.page.slot_deleteBtnClicked();
    EXPECT_EQ(f.config().keyframes.size(), keys.size());
    EXPECT_EQ(f.steps(), stepsNow);
    EXPECT_GT(f.saves.saves(), savesNow);
    ASSERT_EQ(removed.count(), 3);
    EXPECT_EQ(removed.at(2).at(0).toInt(), 20);
}

TEST(PanoramaAdjustmentPage2, HubRequests)
{
    PageFixture f;
    VeSignaler* hub = VeSignaler::instance();
    // The preview's navigation sets the view of the current frame.
    const View navigated = view(0, 10, 20, 80, -0.1f, 0, 20);
    // The hub's signal is handled before emit returns, so the store can be read on the next line.
    emit hub->sig_reframeUpdateViewParam(navigated);
    RenderConfig c = f.config();
    EXPECT_EQ(floats(c.mainview_params_reframe), floats(navigated));
    EXPECT_EQ(floats(f.keyAt(c.keyframes, 10)->main_view), floats(navigated));

    // Undo of another frame's edit: that frame's key frame, the current view.
    const View other = view(0, 0, 45, 75, 0, 0, 20);
    // The play head is still at 10. Key frame 120 and the current view take the new values, while
    // key frame 10 keeps the navigated view.
    emit hub->sig_chageKeyFrameInfo(120, other);
    c = f.config();
    EXPECT_EQ(floats(f.keyAt(c.keyframes, 120)->main_view), floats(other));
    EXPECT_EQ(floats(c.mainview_params_reframe), floats(other));
    EXPECT_EQ(floats(f.keyAt(c.keyframes, 10)->main_view), floats(navigated));

    // Index -1 stands for the current frame.
    const View current = view(0, 5, 50, 70, 0, 0, 20);
    emit hub->sig_chageKeyFrameInfo(-1, current);
    c = f.config();
    EXPECT_EQ(floats(c.mainview_params_reframe), floats(current));
    EXPECT_EQ(floats(f.keyAt(c.keyframes, 10)->main_view), floats(current));
    // Key frame 120 keeps its values, which shows that -1 was resolved to the frame under the play
    // head, not to the one named last.
    EXPECT_EQ(floats(f.keyAt(c.keyframes, 120)->main_view), floats(other));

    // A deletion from elsewhere; tracking key frames stay with their segment.
    QSignalSpy removed(&f.page, &Page::deleteKeyPoint);
    emit hub->sig_deleteKeyFrame(120);
    emit hub->sig_deleteKeyFrame(50);
    c = f.config();
    EXPECT_EQ(f.keyAt(c.keyframes, 120), nullptr);
    ASSERT_NE(f.keyAt(c.keyframes, 50), nullptr);
    EXPECT_TRUE(f.keyAt(c.keyframes, 50)->is_tracking_frame);
    // Both requests are announced, even the one for the tracking key frame that stayed.
    EXPECT_EQ(removed.count(), 2);

    // The render thread corrected the view: the key frame follows, saved
    // without another render.
    f.edit([](RenderConfig& config) { config.mainview_params_reframe.fov = 33; });
    const int saves = f.saves.saves();
    // Only the view was changed to 33 above and the key frame still has its old value, so finding
    // 33 there shows that the page copied it on this signal.
    emit DataManager::instance()->singleMediaAdjustmentChanged();
    EXPECT_FLOAT_EQ(f.keyAt(f.config().keyframes, 10)->main_view.fov, 33.f);
    EXPECT_GT(f.saves.saves(), saves);
}

TEST(PanoramaAdjustmentPage2, EveryEditIsStampedForTheItem)
{
    PageFixture f;
    // The usage record is shared through a singleton, so the state from before is kept here and
    // put back at the end.
    const BuriedPointParam usageBefore = FeedbackManager::instance()->getBuriedPointParam();
    const QString item = f.config().source_info.file_name;
    // The stamps are kept per item, so a task whose mediaId is the current file name is added for
    // the edits to be recorded in.
    FeedbackManager::instance()->updateBuriedPointParam([&](BuriedPointParam& usage) {
        BuriedTaskRecord task;
        task.importRecord.mediaId = item;
        usage.tasks.push_back(task);
    });
    f.drag(Page::Pitch, { 3, 3 });
    BuriedPointParam usage = FeedbackManager::instance()->getBuriedPointParam();
    ASSERT_NE(usage.findTask(item), nullptr);
    const QStringList stamps = usage.findTask(item)->importRecord.Adjust_ViewParameter_Mode_Bar_Click.split(',');
    EXPECT_EQ(stamps.size(), 3); // two moves and the release
    // The text has the 19 characters of the format; the time itself is not compared, as it depends
    // on when the test runs.
    EXPECT_EQ(stamps[0].size(), int(QString("yyyy-MM-dd hh:mm:ss").size()));
    FeedbackManager::instance()->setBuriedPointParam(usageBefore);
}

TEST(PanoramaAdjustmentPage2, ShowHideAndBadSenders)
{
    PageFixture f;
    // Created after the fixture has shown the page, so the first show is not counted and the two
    // entries below are the hide and the show that follow.
    QSignalSpy active(VeSignaler::instance(), &VeSignaler::sig_panormaActive);
    QTest::mouseClick(f.button("hideBtn"), Qt::LeftButton);
    EXPECT_TRUE(f.page.isHidden());
    f.page.show();
    ASSERT_EQ(active.count(), 2);
    EXPECT_FALSE(active.at(0).at(0).toBool());
    EXPECT_TRUE(active.at(1).at(0).toBool());

    fixtures::QtMessages log;
    const RenderConfig before = f.config();
    const int steps = f.steps();
    // Both slots are called directly and not through a signal, so there is no sending cell or
    // button; they are expected to log that and leave the view and the history alone.
    f.page.onValueChanged("12", true, false);
    f.page.slot_typeBtnClicked();
    EXPECT_TRUE(log.contains("cell is nullptr"));
    EXPECT_TRUE(log.contains("btn is nullptr"));
    EXPECT_EQ(f.steps(), steps);
    EXPECT_EQ(floats(f.config().mainview_params_reframe), floats(before.mainview_params_reframe));
}

TEST(PanoramaAdjustmentPage2, NoItemIgnoresEdits)
{
    // Without the fixture nothing puts an item into the store, and both singletons are emptied of
    // what earlier tests left.
    DataManager::instance()->clear();
    HistoryManager::instance()->clear();
    Page page;
    // An edit, a reset, a deletion and a shown frame are tried in turn; none may crash, record a
    // step or create an item in the empty store.
    page.handleValueChange(page.cell(Page::Yaw), "10", true, false);
    page.slot_refreshBtnClicked();
    page.slot_deleteBtnClicked();
    page.stitchFrameFinished(RenderConfig());
    EXPECT_EQ(HistoryManager::instance()->count(), 0);
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 0);
}
