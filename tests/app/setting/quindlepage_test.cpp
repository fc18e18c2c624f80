// The second brand's legacy settings page inside the older settings panel,
// over a DataManager with items of every family: rows per material, every
// control storing with a refresh and no undo step (and its usage stamp), the
// VR180 modes with the preview size, the frame-rate row, the sync rule and
// dialog, the source summary, the texts, and refreshes that never write.

#include "app/feedback/buriedpointparam.h"
#include "app/feedback/feedbackmanager.h"
#include "app/setting/cell/settingtitlecell.h"
#include "app/setting/page/quindlesettingpage.h"
#include "app/setting/page/settingwidget.h"
#include "app/setting/page/sourceInformation/sourceinformationwidget.h"
#include "app/setting/page/stereosourcesummary.h"
#include "app/setting/syncdialog/quindleparamsyncdialog.h"
#include "tests/app/setting/panel_fixture.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>

#include <functional>

using namespace paneltest;

namespace {

// Items of the second brand and of the other families.
ItemSpec vr180Video()
{
    // This spec is the base of the other second-brand specs: the photo, the two panoramas and the
    // single-lens item copy it and change only what differs. A field changed here therefore
    // reaches those four as well. The type is left at its ItemSpec default, and the photos are the
    // ones that set it.
    ItemSpec s;
    s.kind = SourceInfo::ORVANE_MEDIA_QUINDLE_VR180;
    s.camera = velmor::ORVANE_TYPE_QUINDLE;
    s.layout = velmor::EM_LAYOUT_STEREO_180;
    s.colorProfile = 0;
    s.file = QStringLiteral("/media/QVR_0001.mp4");
    return s;
}
ItemSpec vr180Photo()
{
    ItemSpec s = vr180Video();
    s.type = SourceInfo::MEDIA_TYPE_IMAGE;
    s.file = QStringLiteral("/media/QVR_0002.jpg");
    return s;
}
ItemSpec panoramaVideo()
{
    ItemSpec s = vr180Video();
    s.kind = SourceInfo::ORVANE_MEDIA_QUINDLE_360;
    s.layout = velmor::EM_LAYOUT_PANORAMA_360;
    s.file = QStringLiteral("/media/Q360_0003.mp4");
    return s;
}
ItemSpec panoramaPhoto()
{
    // Built in two steps: vr180Video gives the camera and colour profile, panoramaVideo the kind
    // and layout, and only the type and file are set here. A change to the panoramic video thus
    // changes the photo too.
    ItemSpec s = panoramaVideo();
    s.type = SourceInfo::MEDIA_TYPE_IMAGE;
    s.file = QStringLiteral("/media/Q360_0004.jpg");
    return s;
}
ItemSpec singleLensVideo()
{
    ItemSpec s = vr180Video();
    s.kind = SourceInfo::ORVANE_MEDIA_QUINDLE_SINGLE;
    s.layout = velmor::EM_LAYOUT_SINGLE_180;
    s.file = QStringLiteral("/media/QSL_0005.mp4");
    return s;
}
ItemSpec video360()
{
    // Apart from the file, the ItemSpec defaults already describe this item, so the tests for the
    // other family depend on those defaults staying as they are.
    ItemSpec s; // the maker's 360 camera, with IMU
    s.file = QStringLiteral("/media/VID_0006.mp4");
    return s;
}
ItemSpec stereo()
{
    ItemSpec s;
    s.kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    s.camera = velmor::ORVANE_TYPE_ZELKO;
    s.layout = velmor::EM_LAYOUT_STEREO_180;
    s.colorProfile = 0;
    s.file = QStringLiteral("/media/ZEL_0007.mp4");
    return s;
}

// Fixture around a real SettingWidget attached to the DataManagerSubject, so frames and job
// changes reach the page along the panel's own path. A test normally calls load, acts on controls
// found by object name, waits for the global thread pool and then reads back the stored
// RenderConfig and the save and undo counts. A test that loads a second item clears the
// DataManager first, because load adds three items to whatever is there.
class QuindlePageTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        panel = std::make_unique<SettingWidget>();
        panel->resize(270, 938);
        // Attached before any item is added, so the panel hears of the items that load adds.
        // TearDown has to undo this while the panel still exists.
        DataManagerSubject::instance()->attach(panel.get());
        // The cast yields null when page 2 is of another class, so the assertion below also pins
        // the page's index in the panel. The pointer is borrowed from the panel and must not be
        // used after panel.reset().
        page = qobject_cast<QuindleSettingPage*>(panel->page(2));
        ASSERT_TRUE(page);
        // The parameters are edited in a local copy, so they take effect only once they are set
        // again. Clearing the tasks keeps usage records of an earlier test out of this one.
        BuriedPointParam records = FeedbackManager::instance()->getBuriedPointParam();
        records.tasks.clear();
        FeedbackManager::instance()->setBuriedPointParam(records);
    }
    void TearDown() override
    {
        // The order matters: pool jobs finish while the panel and the data are still there, then
        // the subject lets go of its raw pointer, and only then is the panel destroyed. Resetting
        // first would leave the subject with a dangling observer. GoogleTest runs TearDown even
        // after a failed assertion in SetUp, and the panel exists by then.
        QThreadPool::globalInstance()->waitForDone();
        DataManagerSubject::instance()->detach(panel.get());
        panel.reset();
        PanelTest::TearDown();
    }

    // The 360 and stereo items, then the item under test, which becomes the
    // current one; its usage record is ready for stamps.
    int load(const ItemSpec& spec, const std::function<void(RenderConfig&)>& change = {})
    {
        // With an empty DataManager these two take indexes 0 and 1 and the item under test gets 2.
        // Tests rely on this when they read index 0 as an uninvolved item.
        addItem(video360());
        addItem(stereo());
        const int index = addItem(spec);
        // current() is the item just added. The rate and size given here are what the summary and
        // frame-rate tests expect to see, for example "5760x2880 | 29.97p".
        RenderConfig config = current();
        config.source_info.video_fps = 29.97002997;
        config.source_info.display_width = 5760;
        config.source_info.display_height = 2880;
        config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
        config.source_info.uuid = QStringLiteral("item-%1").arg(index);
        // Runs after the common values are set and before the store, so a test can override any of
        // them. An empty function is allowed, which is why the case tables may pass nullptr.
        if (change) {
            change(config);
        }
        store(config);
        BuriedPointParam records = FeedbackManager::instance()->getBuriedPointParam();
        // Leaves exactly one task, tied to the item by its file. stamps() reads that first task,
        // so a leftover record in front of it would hide the stamps of the click.
        records.tasks.clear();
        BuriedTaskRecord task;
        task.importRecord.mediaId = spec.file;
        records.tasks << task;
        FeedbackManager::instance()->setBuriedPointParam(records);
        panel->show();
        // The frame makes the page take over the stored item. Waiting for the pool afterwards
        // keeps late work of the loading from being counted in a save count that the test takes
        // next.
        frame();
        QThreadPool::globalInstance()->waitForDone();
        return index;
    }

    template <typename T> T* find(const char* name) const
    {
        // Searches the page's descendants by type and object name, so renaming a widget breaks the
        // tests that look for it. A missing widget is reported by name.
        T* w = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // Whether the refresh shows the row (a row of a hidden group counts as
    // shown when only its group is hidden).
    bool shown(const char* name) const
    {
        // isHidden looks at the widget's own state, while isVisible would also depend on its
        // parents. For a panoramic photo stabilizationWidget is hidden, yet offRadioBtn inside it
        // still counts as shown, and the table in RowsFollowTheMaterial expects just that.
        QWidget* w = find<QWidget>(name);
        return w && !w->isHidden();
    }
    static BuriedCounterRecord stamps()
    {
        // value(0) returns a default-constructed task when the list is empty, so this can be read
        // without a loaded item and then gives a default record.
        return FeedbackManager::instance()->getBuriedPointParam().tasks.value(0).importRecord;
    }

    // A click on a check box's or radio button's indicator, where a user
    // clicks (the middle of a wide row with a short text lies outside the
    // button's click area); other buttons are clicked in their middle.
    static void click(QAbstractButton* button)
    {
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, button->height() / 2));
        } else {
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }

    // Chooses a combo box item the way a user does with the keyboard in the
    // open list, which reports the choice as activated.
    static void choose(QComboBox* combo, int item)
    {
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        // The walk starts at the list's current row, so the number of key presses depends on what
        // the combo box shows: from row 0 to item 3 it is three times Down, from 3 to 0 three
        // times Up. When the row is already the wanted one, no arrow is sent, but Return still
        // confirms it. FrameRateChoiceAndReset uses this to choose "Original" again.
        int at = view->currentIndex().row();
        for (; at < item; ++at) {
            QTest::keyClick(view, Qt::Key_Down);
        }
        for (; at > item; --at) {
            QTest::keyClick(view, Qt::Key_Up);
        }
        QTest::keyClick(view, Qt::Key_Return);
        QApplication::processEvents();
    }

    void screenshot(QWidget* widget, const char* name)
    {
        // Gives the widget time to handle pending layout and paint events, so that the picture
        // does not show a half-updated state.
        QTest::qWait(20);
        EXPECT_FALSE(vetest::saveScreenshot(widget, QString::fromLatin1(name)).isEmpty());
    }
    // The page in its scroll area as the panel shows it; the panel shows the
    // second brand's panoramic material on the 360 page, so the page is
    // brought up for the picture and put back.
    void pageShot(const char* name)
    {
        QScrollArea* area = page->getScrollArea();
        ASSERT_TRUE(area);
        // Read before page->show() below, which would change the answer. It decides whether the
        // page and its scroll area are hidden again, so that a picture does not alter which page
        // the panel shows.
        const bool hidden = page->isHidden();
        area->show();
        area->raise();
        page->show();
        QApplication::processEvents();
        screenshot(area, name);
        if (hidden) {
            page->hide();
            area->hide();
        }
    }

    vetest::SettingsSandbox settings;
    std::unique_ptr<SettingWidget> panel;
    QuindleSettingPage* page = nullptr;
};

// ------------------------------------------------------------------ panel

TEST_F(QuindlePageTest, PanelShowsThePageForVr180MaterialOnly)
{
    // load leaves the VR180 item current, so the panel picks its page from that item although a
    // 360 and a stereo item are in the list too.
    load(vr180Video());
    EXPECT_EQ(panel->currentIndex(), 2);
    EXPECT_EQ(panel->currentPage(), page);
    EXPECT_TRUE(page->getScrollArea() && !page->getScrollArea()->isHidden());
    EXPECT_TRUE(panel->page(0)->isHidden());
    screenshot(panel.get(), "legacy_second_brand_panel_vr180_video");

    // The maker's 360 item shows its own page; the second brand's
    // panoramic material (kind 8) is a 360 page item as well.
    DataManager::instance()->clear();
    load(video360());
    EXPECT_EQ(panel->currentIndex(), 0);
    EXPECT_TRUE(page->isHidden());
    DataManager::instance()->clear();
    load(panoramaPhoto());
    EXPECT_EQ(panel->currentIndex(), 0);
}

// ------------------------------------------------------------------- rows

TEST_F(QuindlePageTest, RowsFollowTheMaterial)
{
    const char* const rows[] = { "sourceInfomationTitleBar", "modeWidget", "stabilizationWidget",
        "freeViewCheckBox", "offRadioBtn", "maskCheckBox", "defringeCheckBox", "colorCorrectionCheckBox",
        "opticalFlowCheckBox", "gravityCorrectionCheckBox", "fpsWidget" };
    // The rows pair up by material. The mode list and the mask belong to VR180, optical flow to
    // panoramas. Stabilization needs a video that is not a time-lapse, while the frame rate row
    // stays for a time-lapse. Horizon correction appears only on photos, and on a VR180 photo only
    // with a single eye chosen. The single check box freeViewCheckBox and the three radio buttons
    // exclude each other.
    const struct {
        const char* name;
        ItemSpec spec;
        std::function<void(RenderConfig&)> change;
        std::vector<bool> shown; // in the order of rows
    } cases[] = {
        { "VR180 video", vr180Video(), nullptr, { true, true, true, true, false, true, true, true, false, false, true } },
        { "VR180 photo, both eyes", vr180Photo(), nullptr,
            { true, true, false, true, false, true, true, true, false, false, false } },
        { "VR180 photo, left eye", vr180Photo(), [](RenderConfig& c) { c.stereo_mode = 0; },
            { true, true, false, true, false, true, true, true, false, true, false } },
        { "panoramic video", panoramaVideo(), nullptr,
            { false, false, true, false, true, false, true, true, true, false, true } },
        { "panoramic photo", panoramaPhoto(), nullptr,
            { false, false, false, false, true, false, true, true, true, true, false } },
        { "VR180 time-lapse", vr180Video(), [](RenderConfig& c) { c.source_info.is_timelapse = true; },
            { true, true, false, true, false, true, true, true, false, false, true } },
        { "single-lens video", singleLensVideo(), nullptr,
            { false, false, true, true, false, false, true, false, false, false, true } },
    };
    for (const auto& c : cases) {
        // Without the clear, the items of earlier cases would pile up, and the new item would no
        // longer sit behind just the two standard ones.
        DataManager::instance()->clear();
        load(c.spec, c.change);
        // shown is read in step with rows: position 0 is the title bar and position 10 the frame
        // rate row. A row added to one list must be added at the same place in the other.
        for (size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(shown(rows[i]), c.shown[i]) << c.name << ": " << rows[i];
        }
        // The three radio buttons come and go together; the line rows follow
        // their groups.
        EXPECT_EQ(shown("freeViewRadioBtn"), shown("offRadioBtn")) << c.name;
        EXPECT_EQ(shown("fullViewLockRadioBtn"), shown("offRadioBtn")) << c.name;
        EXPECT_EQ(shown("modeLineWidget"), shown("modeWidget")) << c.name;
        EXPECT_EQ(shown("stabilizationLineWidget"), shown("stabilizationWidget")) << c.name;
        EXPECT_EQ(shown("sourceInfomationContainer"), shown("sourceInfomationTitleBar")) << c.name;
    }
}

TEST_F(QuindlePageTest, GroupsShrinkByOneRowPitchPerHiddenRow)
{
    load(vr180Video());
    auto* process = find<QGroupBox>("processWidget");
    auto* stabilisation = find<QGroupBox>("stabilizationWidget");
    // The pitch is measured from the running layout, since the check box height depends on style
    // and font. With a 16 pixel box and a spacing of 10 it would be 26, which makes the VR180
    // groups 200 - 52 = 148 and 170 - 78 = 92 pixels high.
    const int pitch = find<QWidget>("maskCheckBox")->height() + process->layout()->spacing();
    // VR180: optical flow and horizon correction hidden; the radios hidden.
    EXPECT_EQ(process->height(), 200 - 2 * pitch);
    // The three hidden rows are the radio buttons; the single check box is the row that remains.
    EXPECT_EQ(stabilisation->height(), 170 - 3 * pitch);
    DataManager::instance()->clear();
    load(panoramaPhoto());
    // Loading another material must compute the height afresh from 200. Subtracting from the
    // height left by the VR180 item would shrink the group further with each change of item.
    EXPECT_EQ(process->height(), 200 - 1 * pitch); // the mask
    pageShot("legacy_second_brand_page_panoramic_photo");
}

TEST_F(QuindlePageTest, CheckedStatesFollowTheItem)
{
    // The flags are a mix of on and off, so a page that sets its boxes all alike fails. Some of
    // these rows are hidden for a panoramic video, such as the mask, yet their checked state must
    // still follow the item. A video type of 3 selects the entry "25".
    load(panoramaVideo(), [](RenderConfig& c) {
        c.stab_mode = RenderConfig::STAB_FULL_LOCK;
        c.use_mask = true;
        c.defringe_on = true;
        c.color_correction_on = false;
        c.optical_flow_on = true;
        c.gravity_correction = false;
        c.em_videoType = 3;
    });
    EXPECT_TRUE(find<QRadioButton>("fullViewLockRadioBtn")->isChecked());
    EXPECT_FALSE(find<QRadioButton>("offRadioBtn")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("freeViewCheckBox")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("maskCheckBox")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("defringeCheckBox")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("colorCorrectionCheckBox")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("opticalFlowCheckBox")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("gravityCorrectionCheckBox")->isChecked());
    EXPECT_EQ(find<QComboBox>("fpsComboBox")->currentText(), QStringLiteral("25"));

    // Off again: no radio stays checked from before.
    RenderConfig config = current();
    config.stab_mode = RenderConfig::STAB_OFF;
    store(config);
    frame();
    EXPECT_TRUE(find<QRadioButton>("offRadioBtn")->isChecked());
    EXPECT_FALSE(find<QRadioButton>("fullViewLockRadioBtn")->isChecked());

    // A stereo_mode outside 0..2 leaves the mode list where it was.
    DataManager::instance()->clear();
    // The list order is not the order of stereo_mode: entry 0 is mode 2 (both eyes), entry 1 is
    // mode 0 (left) and entry 2 is mode 1 (right). That is why mode 0 is expected at index 1 here.
    load(vr180Video(), [](RenderConfig& c) { c.stereo_mode = 0; });
    EXPECT_EQ(find<QComboBox>("modeComboBox")->currentIndex(), 1);
    config = current();
    config.stereo_mode = RenderConfig::STEREO_MODE_PARALLEL_VIEW;
    store(config);
    frame();
    // Index 1 is a useful starting point: a page that fell back to entry 0 or cleared the
    // selection for an unknown mode would be noticed.
    EXPECT_EQ(find<QComboBox>("modeComboBox")->currentIndex(), 1);
}

// ---------------------------------------------------------------- controls

TEST_F(QuindlePageTest, EachControlStoresWithRefreshAndNoUndoStep)
{
    using Stamp = QString BuriedCounterRecord::*;
    // For each control, before puts the item into the state opposite to the one the click must
    // store, so a click that does nothing cannot pass. The stamp is a pointer to a member of
    // BuriedCounterRecord, which lets one loop check any counter by its address.
    const struct {
        const char* control;
        ItemSpec spec;
        std::function<void(RenderConfig&)> before;
        std::function<bool(const RenderConfig&)> stored;
        Stamp stamp; // nullptr: none
    } cases[] = {
        { "maskCheckBox", vr180Video(), [](RenderConfig& c) { c.use_mask = false; },
            [](const RenderConfig& c) { return c.use_mask; }, &BuriedCounterRecord::Edit_GravityCorrection_Check_Click },
        { "defringeCheckBox", vr180Video(), [](RenderConfig& c) { c.defringe_on = true; },
            [](const RenderConfig& c) { return !c.defringe_on; }, &BuriedCounterRecord::Edit_Defringe_Uncheck_Click },
        { "colorCorrectionCheckBox", vr180Video(), [](RenderConfig& c) { c.color_correction_on = false; },
            [](const RenderConfig& c) { return c.color_correction_on; },
            &BuriedCounterRecord::Edit_ColorCorrection_Check_Click },
        { "opticalFlowCheckBox", panoramaVideo(), [](RenderConfig& c) { c.optical_flow_on = false; },
            [](const RenderConfig& c) { return c.optical_flow_on; }, &BuriedCounterRecord::Edit_Opticalflow_Check_Click },
        { "gravityCorrectionCheckBox", panoramaPhoto(), [](RenderConfig& c) { c.gravity_correction = true; },
            [](const RenderConfig& c) { return !c.gravity_correction; },
            &BuriedCounterRecord::Edit_GravityCorrection_Uncheck_Click },
        { "freeViewCheckBox", vr180Video(), [](RenderConfig& c) { c.stab_mode = 0; },
            [](const RenderConfig& c) { return c.stab_mode == 1 && c.gravity_correction; }, nullptr },
        { "offRadioBtn", panoramaVideo(), [](RenderConfig& c) { c.stab_mode = 2; },
            [](const RenderConfig& c) { return c.stab_mode == 0 && c.gravity_correction; },
            &BuriedCounterRecord::Edit_SuperSteady_Mode_Off_Click },
        { "freeViewRadioBtn", panoramaVideo(), [](RenderConfig& c) { c.stab_mode = 0; },
            [](const RenderConfig& c) { return c.stab_mode == 1 && c.gravity_correction; },
            &BuriedCounterRecord::Edit_SuperSteady_Mode_FreeView_Click },
        { "fullViewLockRadioBtn", panoramaVideo(), [](RenderConfig& c) { c.stab_mode = 0; },
            [](const RenderConfig& c) { return c.stab_mode == 2 && c.gravity_correction; },
            &BuriedCounterRecord::Edit_SuperSteady_Mode_FullViewLocked_Click },
    };
    // The full list of stamps that these controls could set. Comparing against all of them shows
    // that the right one is filled and also that no other is, for instance that unchecking
    // defringe does not fill the check stamp.
    const Stamp all[] = { &BuriedCounterRecord::Edit_GravityCorrection_Check_Click,
        &BuriedCounterRecord::Edit_GravityCorrection_Uncheck_Click, &BuriedCounterRecord::Edit_Defringe_Check_Click,
        &BuriedCounterRecord::Edit_Defringe_Uncheck_Click, &BuriedCounterRecord::Edit_ColorCorrection_Check_Click,
        &BuriedCounterRecord::Edit_ColorCorrection_Uncheck_Click, &BuriedCounterRecord::Edit_Opticalflow_Check_Click,
        &BuriedCounterRecord::Edit_Opticalflow_Uncheck_Click, &BuriedCounterRecord::Edit_SuperSteady_Mode_Off_Click,
        &BuriedCounterRecord::Edit_SuperSteady_Mode_FreeView_Click,
        &BuriedCounterRecord::Edit_SuperSteady_Mode_FullViewLocked_Click };
    for (const auto& c : cases) {
        DataManager::instance()->clear();
        // The last assignment wins over before. Horizon correction starts off for every control
        // but its own check box, so the stabilization cases, which require gravity_correction to
        // be true afterwards, prove that the click switched it on. The std::string is needed to
        // compare the characters and not two pointers.
        load(c.spec, [&c](RenderConfig& config) {
            c.before(config);
            config.gravity_correction = c.control == std::string("gravityCorrectionCheckBox");
        });
        // Item 0 is the 360 video that load adds first. Its stabilization mode is compared after
        // the click to show that the change went to the current item only.
        const RenderConfig other = DataManager::instance()->getRenderConfigByIndex(0);
        const int savesBefore = saves();
        auto* button = find<QAbstractButton>(c.control);
        ASSERT_TRUE(button && !button->isHidden()) << c.control;
        click(button);
        const bool clicked = button->isChecked();
        // The item is read and the saves are counted only after the pool has finished, since work
        // handed to it by the click might otherwise still be running.
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_TRUE(c.stored(current())) << c.control;
        EXPECT_EQ(saves(), savesBefore + 1) << c.control << ": stored with a refresh, which saves";
        EXPECT_EQ(steps(), 0) << c.control << ": no undo record";
        EXPECT_EQ(DataManager::instance()->getRenderConfigByIndex(0).stab_mode, other.stab_mode) << c.control;
        const BuriedCounterRecord record = stamps();
        for (Stamp s : all) {
            // Both sides are booleans: the field is filled exactly when it is the expected one.
            // With a nullptr stamp the right side is false for the whole list, so all eleven
            // fields must be empty.
            EXPECT_EQ(!(record.*s).isEmpty(), s == c.stamp) << c.control;
        }
        // The next frame shows what was stored, and writes nothing.
        const int savesAfter = saves();
        frame();
        EXPECT_EQ(button->isChecked(), clicked) << c.control << " shown as stored";
        EXPECT_EQ(saves(), savesAfter) << c.control;
    }
    pageShot("legacy_second_brand_page_panoramic_video");
}

// The preview is 1920 wide in the three modes and its height is the width divided by the ratio:
// 1920 / 1.0 = 1920 for one eye, 1920 / 2.0 = 960 for both.
TEST_F(QuindlePageTest, ModeChoiceSetsRatioAndPreviewSize)
{
    const struct {
        int item;
        int proj;
        int stereoMode;
        float aspect;
        int width;
        int height;
    } cases[] = {
        { 1, RenderConfig::PROJECTION_EQUIRECTANGULAR, 0, 1.0f, 1920, 1920 }, // left eye
        { 2, RenderConfig::PROJECTION_PLANAR, 1, 1.0f, 1920, 1920 }, // right eye
        { 0, RenderConfig::PROJECTION_EQUIRECTANGULAR, 2, 2.0f, 1920, 960 }, // both eyes
    };
    load(vr180Video(), [](RenderConfig& c) {
        c.stereo_mode = 2;
        c.aspect_ratio = 2.0f;
    });
    auto* combo = find<QComboBox>("modeComboBox");
    EXPECT_EQ(combo->currentText(), QStringLiteral("VR180"));
    for (const auto& c : cases) {
        RenderConfig config = current();
        config.proj_mode = c.proj;
        // The starting mode differs from the wanted one. Entry 1 (mode 0) and entry 2 (mode 1)
        // start from mode 2, while entry 0 (mode 2) starts from mode 0. The frame below moves the
        // combo box to that starting entry before the choice is made.
        config.stereo_mode = c.item == 0 ? 0 : 2; // a change every time
        store(config);
        frame();
        const int savesBefore = saves();
        choose(combo, c.item);
        QThreadPool::globalInstance()->waitForDone();
        const RenderConfig stored = current();
        EXPECT_EQ(stored.stereo_mode, c.stereoMode) << c.item;
        EXPECT_FLOAT_EQ(stored.aspect_ratio, c.aspect) << c.item;
        EXPECT_EQ(stored.dst_width, c.width) << c.item;
        EXPECT_EQ(stored.dst_height, c.height) << c.item;
        EXPECT_EQ(saves(), savesBefore + 1) << c.item;
        EXPECT_EQ(steps(), 0);
    }

    // The texts are matched in the current language.
    velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Linkes Auge"));
    // The last case left the item on both eyes, so choosing the left eye is a real change. It must
    // be recognised although the entry now reads "Linkes Auge".
    choose(combo, 1);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(current().stereo_mode, 0);
    EXPECT_FLOAT_EQ(current().aspect_ratio, 1.0f);
    // The language manager is shared through instance(), so English is put back for the tests that
    // compare English texts.
    velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Left Eye"));
}

TEST_F(QuindlePageTest, FrameRateChoiceAndReset)
{
    load(vr180Video());
    auto* combo = find<QComboBox>("fpsComboBox");
    // "Original" while the item is on its own rate: nothing happens.
    int savesBefore = saves();
    choose(combo, 0);
    EXPECT_EQ(saves(), savesBefore);

    // The entry's index is stored as em_videoType and its rate as fps: entry 3 gives type 3 and
    // 25.0. Choosing entry 0 later gives type 0 and the source's own 29.97002997, not a rounded
    // rate.
    choose(combo, 3);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_DOUBLE_EQ(current().fps, 25.0);
    EXPECT_EQ(current().em_videoType, 3);
    EXPECT_EQ(saves(), savesBefore + 1);
    frame();

    choose(combo, 0);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_DOUBLE_EQ(current().fps, 29.97002997);
    EXPECT_EQ(current().em_videoType, 0);
    frame();

    // The reset shows the source's rate until the refresh puts "Original" back.
    choose(combo, 9);
    QThreadPool::globalInstance()->waitForDone();
    frame();
    EXPECT_EQ(combo->currentText(), QStringLiteral("60"));
    // Counted anew, because the choices made since the start of the test have saved as well. The
    // reset must add exactly one save.
    savesBefore = saves();
    QTest::mouseClick(find<QPushButton>("fpsResetBtn"), Qt::LeftButton);
    QThreadPool::globalInstance()->waitForDone();
    // Checked before the next frame on purpose: between the click and the refresh the box shows
    // the source's rate with two decimals. Calling frame() earlier would already have put
    // "Original" there.
    EXPECT_EQ(combo->currentText(), QStringLiteral("29.97"));
    EXPECT_DOUBLE_EQ(current().fps, 29.97002997);
    EXPECT_EQ(current().em_videoType, 0);
    EXPECT_EQ(saves(), savesBefore + 1);
    EXPECT_EQ(steps(), 0);
    frame();
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Original"));
}

TEST_F(QuindlePageTest, WithoutItemsTheControlsChangeNothing)
{
    // Loading first gives the page and its controls a filled state. Clearing afterwards leaves
    // them without an item to write to, which a freshly built page would not test as well.
    load(panoramaVideo());
    DataManager::instance()->clear();
    const int savesBefore = saves();
    for (const char* name : { "maskCheckBox", "defringeCheckBox", "colorCorrectionCheckBox", "opticalFlowCheckBox",
             "gravityCorrectionCheckBox", "freeViewCheckBox", "offRadioBtn", "freeViewRadioBtn", "fullViewLockRadioBtn",
             "fpsResetBtn" }) {
        auto* button = find<QAbstractButton>(name);
        // Rows hidden or disabled for the material would not take the mouse click, and the test
        // would pass without reaching the page's handlers. Both states are forced so that the
        // click arrives.
        button->setVisible(true);
        button->setEnabled(true);
        click(button);
    }
    choose(find<QComboBox>("modeComboBox"), 2);
    choose(find<QComboBox>("fpsComboBox"), 4);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(saves(), savesBefore);
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 0);
    EXPECT_EQ(steps(), 0);
}

TEST_F(QuindlePageTest, FiftyRefreshedFramesWriteNothing)
{
    // The values are chosen to show up if the page writes its widgets' states back while it is
    // being refreshed, for instance a mode list that reports a change when its index is set.
    load(vr180Video(), [](RenderConfig& c) {
        c.stereo_mode = 0;
        c.use_mask = true;
        c.em_videoType = 4;
        c.stab_mode = 1;
    });
    // A fourth item of another material. The frames then alternate between items that show
    // different rows, and most of them do not belong to the current item.
    addItem(panoramaPhoto());
    const int count = DataManager::instance()->getRenderConfigCount();
    std::vector<RenderConfig> before;
    for (int i = 0; i < count; ++i) {
        before.push_back(DataManager::instance()->getRenderConfigByIndex(i));
    }
    const int savesBefore = saves();
    for (int n = 0; n < 50; ++n) {
        // Frames of every item, in turn, through the panel and straight to the page.
        auto job = QSharedPointer<RenderJob>::create(before[size_t(n % count)], OutputInfo());
        // Ten of the 50 jobs are previews and the rest refreshes. With four items and a preview on
        // every fifth job, the previews fall on items 0, 1, 2, 3 in turn, so each item is seen
        // with both job types.
        job->jobType = n % 5 == 0 ? RenderJob::JOB_PREVIEW : RenderJob::JOB_REFRESH;
        DataManagerSubject::instance()->onStitchFrameFinished(job);
        page->stitchFrameFinished(job);
        QApplication::processEvents();
    }
    // The pool is emptied first and the events are handled after it, so that results which a
    // worker posts to the main thread are delivered before the saves are counted.
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
    EXPECT_EQ(saves(), savesBefore);
    EXPECT_EQ(steps(), 0);
    for (int i = 0; i < count; ++i) {
        const RenderConfig now = DataManager::instance()->getRenderConfigByIndex(i);
        EXPECT_EQ(now.stereo_mode, before[size_t(i)].stereo_mode) << i;
        EXPECT_EQ(now.use_mask, before[size_t(i)].use_mask) << i;
        EXPECT_EQ(now.em_videoType, before[size_t(i)].em_videoType) << i;
        EXPECT_EQ(now.stab_mode, before[size_t(i)].stab_mode) << i;
        EXPECT_EQ(now.gravity_correction, before[size_t(i)].gravity_correction) << i;
        EXPECT_DOUBLE_EQ(now.fps, before[size_t(i)].fps) << i;
    }
    // A null frame leaves the page as it was.
    page->stitchFrameFinished(QSharedPointer<RenderJob>());
    EXPECT_EQ(saves(), savesBefore);
}

TEST_F(QuindlePageTest, PlaybackDisablesFrameRateAndEditReset)
{
    load(vr180Video());
    auto* edit = find<SettingTitleCell>("editWidget");
    // The job type is announced through the subject, as the panel receives it in use. Going back
    // to preview afterwards checks that the lock is lifted and not left on.
    DataManagerSubject::instance()->onCurJobTypeChange(RenderJob::JOB_PLAY);
    EXPECT_FALSE(find<QWidget>("fpsWidget")->isEnabled());
    EXPECT_FALSE(edit->resetButton()->isEnabled());
    DataManagerSubject::instance()->onCurJobTypeChange(RenderJob::JOB_PREVIEW);
    EXPECT_TRUE(find<QWidget>("fpsWidget")->isEnabled());
    EXPECT_TRUE(edit->resetButton()->isEnabled());
    EXPECT_TRUE(edit->resetButton()->isVisibleTo(page));
    EXPECT_FALSE(find<SettingTitleCell>("sourceInfomationTitleBar")->resetButton()->isVisibleTo(page));

    // The title cells fold their sections.
    auto* content = find<QWidget>("contentWidget");
    // Two clicks on the same switch: the first folds the content, the second opens it again.
    // isVisibleTo(page) judges the content relative to the page, whether or not the page itself is
    // on screen.
    QTest::mouseClick(edit->switchButton(), Qt::LeftButton);
    EXPECT_FALSE(content->isVisibleTo(page));
    QTest::mouseClick(edit->switchButton(), Qt::LeftButton);
    EXPECT_TRUE(content->isVisibleTo(page));
}

// -------------------------------------------------------------------- sync

TEST_F(QuindlePageTest, SyncRuleAcceptsOnlySecondBrandItems)
{
    addItem(video360()); // 0
    addItem(stereo()); // 1
    const int vr180b = addItem(vr180Video());
    const int pano = addItem(panoramaVideo());
    const int vr180 = addItem(vr180Video()); // the current item
    // The table below depends on which item is current. From an empty list the indexes are 0 and 1
    // for the other families, 2 for the second VR180 item, 3 for the panorama and 4 for the
    // current one.
    ASSERT_EQ(DataManager::instance()->getCurSourceInfoIndex(), vr180);
    const struct {
        QList<int> selected;
        // -1 means that nothing was copied: the current item is then the source and must be
        // selected together with another of its kind. Any other value is the copied item, and the
        // selection holds the targets. So { 2 } with 4 is accepted, while { 4 } with 4 has no
        // target but itself.
        int index;
        bool expected;
    } cases[] = {
        { { vr180, vr180b }, -1, true },
        { { vr180 }, -1, false }, // the current item alone
        { { vr180b }, -1, false }, // the current item not selected
        { { vr180, pano }, -1, false }, // another kind of material
        { { vr180b }, vr180, true }, // the copied item to another
        { { vr180 }, vr180, false }, // the copied item to itself
        { { vr180b }, 0, false }, // the maker's 360 item copied
        { { vr180b }, 1, false }, // the stereo item copied
        { {}, -1, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page->canSync(c.selected, c.index), c.expected) << c.index << " " << c.selected.size();
    }
}

TEST_F(QuindlePageTest, PasteOpensTheSecondBrandSyncDialogOnTheCopiedItem)
{
    load(vr180Video(), [](RenderConfig& c) { c.use_mask = true; });
    const int source = DataManager::instance()->getCurSourceInfoIndex();
    // Copied while the source is the current item. addItem then makes the target current, so the
    // order decides which item the copy is taken from.
    panel->onCopyProperty();
    const int target = addItem(vr180Video());
    QList<int> selection { source, target };
    DataManager::instance()->setSelectedIndex(selection);
    // The panel takes the new selection into account with the next frame, which is why the sync
    // button is checked only after it.
    frame();
    QApplication::processEvents();
    ASSERT_TRUE(panel->syncButton()->isEnabled());

    auto* dialog = qobject_cast<QuindleParamSyncDialog*>(page->syncDialog());
    ASSERT_TRUE(dialog);
    bool shown = false;
    // The timer is set before the paste, because onPasteProperty must hold the test in the
    // dialog's event loop until the dialog closes. The timer fires in that loop, notes that the
    // dialog is visible and closes it. If no dialog opened, shown would still be false at the
    // check after the call.
    QTimer::singleShot(50, [&] {
        shown = dialog->isVisible();
        screenshot(dialog, "legacy_second_brand_sync_dialog");
        dialog->close();
    });
    panel->onPasteProperty();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(dialog->isVisible());
}

// ----------------------------------------------------------------- summary

TEST_F(QuindlePageTest, SourceSummaryOfVideosAndStills)
{
    const struct {
        const char* name;
        ItemSpec spec;
        std::function<void(SourceInfo&)> change;
        QString resolution;
        QString color;
        QString format;
        QString exposure; // empty: not shown
    } cases[] = {
        { "HEVC HLG", vr180Video(),
            [](SourceInfo& s) {
                s.bit_depth = 1;
                s.video_stream->codecId = 173;
                s.video_stream->config.colorPrimaries = 2;
                s.video_stream->config.colorTransfer = 3;
            },
            "5760x2880 | 29.97p", "10bit, Rec.2020, HLG", "HEVC", "" },
        { "AVC SDR", vr180Video(),
            [](SourceInfo& s) {
                s.bit_depth = 0;
                s.video_stream->codecId = 27;
                s.video_stream->config.colorPrimaries = 1;
                s.video_stream->config.colorTransfer = 1;
            },
            "5760x2880 | 29.97p", "8bit, Rec.709, SDR", "AVC", "" },
        { "unknown codec and depth", vr180Video(),
            [](SourceInfo& s) {
                s.bit_depth = 7;
                s.video_stream->codecId = 12345;
                s.video_stream->config.colorPrimaries = 0;
                s.video_stream->config.colorTransfer = 0;
            },
            "5760x2880 | 29.97p", ", SDR", "Unknown", "" },
        // Exposure "Unknown" hides its line; a time-lapse shows no format.
        { "time-lapse", vr180Video(), [](SourceInfo& s) { s.is_timelapse = true; }, "5760x2880", "8bit", "", "" },
        { "photo", vr180Photo(),
            [](SourceInfo& s) {
                s.exif_values["Exif.Photo.ISOSpeedRatings"] = "100";
                s.exif_values["Exif.Photo.ExposureTime"] = "1/250";
                s.exif_values["Exif.Photo.FNumber"] = "28/10";
                s.exif_values["Exif.Photo.ExposureBiasValue"] = "0/1";
                s.metadata->hdr = true;
            },
            "5760x2880", "8bit", "JPG", "ISO 100, 1/250s, f/2.8, 0EV, DR" },
    };
    for (const auto& c : cases) {
        DataManager::instance()->clear();
        // The change is made to the source info inside the stored config, after load has set size
        // and rate. Photo and time-lapse have the same 29.97 rate set, yet their expected
        // resolution text leaves it out.
        load(c.spec, [&c](RenderConfig& config) { c.change(config.source_info); });
        auto* summary = find<SourceInformationWidget>("sourceInfomationContainer");
        EXPECT_EQ(summary->resolutionLabel()->text(), c.resolution) << c.name;
        EXPECT_EQ(summary->colorRangeLabel()->text(), c.color) << c.name;
        EXPECT_EQ(summary->fileTypeLabel()->text(), c.format) << c.name;
        // The line's visibility is checked on its own, as its text matters only when it is shown.
        // In the photo case the fraction 28/10 becomes f/2.8 and 0/1 becomes 0EV, and the hdr flag
        // adds DR at the end.
        EXPECT_EQ(summary->exposureLabel()->isVisibleTo(summary), !c.exposure.isEmpty()) << c.name;
        if (!c.exposure.isEmpty()) {
            EXPECT_EQ(summary->exposureLabel()->text(), c.exposure) << c.name;
        }
        // The exposure line comes and goes with the item, so the widget's real height must match a
        // fresh calculation after every change of source.
        EXPECT_EQ(summary->height(), summary->calculateHeight()) << c.name;
    }
    pageShot("legacy_second_brand_page_vr180_photo");
}

TEST(StereoSummaryText, ColourParts)
{
    // The arguments are bit depth, primaries and transfer, in the item's own codes: depth 1 is
    // 10bit, primaries 2 is Rec.2020 and transfer 3 is HLG. A transfer code that is not recognised
    // reads as SDR, and unknown primaries add no part.
    EXPECT_EQ(stereosummary::colorText(1, 2, 3), QStringLiteral("10bit, Rec.2020, HLG"));
    EXPECT_EQ(stereosummary::colorText(0, 1, 1), QStringLiteral("8bit, Rec.709, SDR"));
    EXPECT_EQ(stereosummary::colorText(4, 9, 18), QStringLiteral("16bit, SDR")); // not the FFmpeg code points
    EXPECT_EQ(stereosummary::colorText(-1, 0, 3), QStringLiteral(", HLG"));
}

// ------------------------------------------------------------------- texts

TEST_F(QuindlePageTest, EveryTextIsTranslated)
{
    load(vr180Video());
    const struct {
        const char* name;
        QString english;
    } cases[] = {
        { "maskCheckBox", "Mask" },
        { "defringeCheckBox", "Defringe" },
        { "colorCorrectionCheckBox", "Lens Color Aberration Correction" },
        { "opticalFlowCheckBox", "Optical Flow" },
        { "gravityCorrectionCheckBox", "Horizon Correction" },
        { "freeViewCheckBox", "Horizon Steady" },
        { "offRadioBtn", "Off" },
        { "freeViewRadioBtn", "Horizon Steady" },
        { "fullViewLockRadioBtn", "View Lock Steady" },
    };
    for (const auto& c : cases) {
        // The texts are compared for hidden rows too, such as optical flow on a VR180 item,
        // because they are set whether or not the material shows the row.
        EXPECT_EQ(find<QAbstractButton>(c.name)->text(), c.english) << c.name;
    }
    EXPECT_EQ(find<QLabel>("modeLabel")->text(), QStringLiteral("Mode"));
    EXPECT_EQ(find<QLabel>("fpsLabel")->text(), QStringLiteral("Video Frame Rate"));
    EXPECT_EQ(find<QGroupBox>("processWidget")->title(), QStringLiteral("Media Processing"));
    EXPECT_EQ(find<QGroupBox>("stabilizationWidget")->title(), QStringLiteral("Stabilization"));
    EXPECT_EQ(find<SettingTitleCell>("sourceInfomationTitleBar")->titleText(), QStringLiteral("Information"));
    EXPECT_EQ(find<SettingTitleCell>("editWidget")->titleText(), QStringLiteral("Edit"));
    EXPECT_EQ(find<QComboBox>("fpsComboBox")->itemText(0), QStringLiteral("Original"));

    // The second brand's edition: its own texts, none of them a bare key.
    auto* language = velmor::VeLanguageManager::instance();
    // The path is changed first, and the detour through German makes the following switch to
    // English a real change of language. The entry "Left eye", where the other edition has "Left
    // Eye", proves that the texts come from the new folder.
    language->setLanguagePath(QStringLiteral(":/language/language/quindle/"));
    language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_GERMAN);
    language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    auto* modes = find<QComboBox>("modeComboBox");
    EXPECT_EQ(modes->itemText(0), QStringLiteral("VR180"));
    EXPECT_EQ(modes->itemText(1), QStringLiteral("Left eye"));
    EXPECT_EQ(modes->itemText(2), QStringLiteral("Right eye"));
    EXPECT_EQ(find<SettingTitleCell>("sourceInfomationTitleBar")->titleText(), QStringLiteral("Information"));
    // A language key shown as it is looks like "Setting_Render_Mode".
    const QRegularExpression bareKey(QStringLiteral("^[A-Za-z]+(_[A-Za-z0-9]+)+$"));
    // The pattern needs a whole text of letters followed by at least one underscore part.
    // "Setting_Render_Mode" matches, while "Mode" and "Horizon Steady" do not, so ordinary labels
    // pass. Searching from the container also covers widgets that the list above does not name.
    QWidget* container = find<QWidget>("container");
    for (QAbstractButton* button : container->findChildren<QAbstractButton*>()) {
        EXPECT_FALSE(bareKey.match(button->text()).hasMatch()) << button->objectName().toStdString();
    }
    for (QLabel* label : container->findChildren<QLabel*>()) {
        EXPECT_FALSE(bareKey.match(label->text()).hasMatch()) << label->objectName().toStdString();
    }
    for (QGroupBox* group : container->findChildren<QGroupBox*>()) {
        EXPECT_FALSE(bareKey.match(group->title()).hasMatch()) << group->objectName().toStdString();
    }
    pageShot("legacy_second_brand_page_second_brand_texts");
    // Path and language are shared by the whole process and are put back after the picture is
    // taken. Without this, later tests would find the second brand's texts.
    language->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
    language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_GERMAN);
    language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
}

} // namespace
