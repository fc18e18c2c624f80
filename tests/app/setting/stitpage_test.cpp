// The stitching page in the page stack, driven through its rows against
// DataManager and HistoryManager: rows per item family, the mode and
// enhancement choices with their undo steps, the seam-width drag, the reset,
// and the lens calibration actions (run with a stand-in worker, reset and
// export with the real 360 worker on a sandboxed calibration store).

#include "app/calibration/calibrationmanager.h"
#include "app/calibration/calibrationtipsdialog.h"
#include "app/calibration/calibrationworker.h"
#include "app/mainwindow/progressdialog.h"
#include "app/project/data/calibrationticket.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/settingpage2stit.h"
#include "app/setting/page/settingwidget2.h"
#include "tests/app/setting/page_test_kit.h"
#include "tests/app/setting/panel_fixture.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QThread>

#include <atomic>

using namespace paneltest;
using namespace settingPage2;

namespace {

// A calibration worker that calibrates nothing: start() answers what the
// test set; the folders are the real store's.
class StandInWorker : public CalibrationWorker {
public:
    // Counts the call before waiting, so a test can see that a run began while it is still held.
    // The result is read after the wait, so a test may change it during the hold. This must run
    // off the GUI thread: the tests clear the hold from a GUI timer, which could not fire if this
    // loop blocked that thread.
    bool start() override
    {
        ++starts;
        while (hold.load()) {
            QThread::msleep(5);
        }
        return result.load();
    }
    // Reports success without touching the disk. Tests that check files after a reset therefore
    // switch to the real worker through realResetWorker.
    bool reset() override
    {
        ++resets;
        return true;
    }
    QString calibrationFile(QString serial) const override { return calibrationPath(serial) + "/rig.xml"; }
    // The serial is an out-parameter, filled by currentSerial() and used only when that call
    // returns true. Without a current serial the answer is an empty string, not a path built from
    // an empty folder name.
    QString calibrationFile() const override
    {
        QString serial;
        return currentSerial(serial) ? calibrationFile(serial) : QString();
    }
    QString calibrationPath(QString serial) const override { return folderOfSerial(serial); }
    QString calibrationPath() const override
    {
        QString serial;
        return currentSerial(serial) ? calibrationPath(serial) : QString();
    }
    // Plays a progress step through the callback stored in the base class, on the caller's thread.
    // The check matters because invoking an empty std::function throws.
    void report(int percent)
    {
        if (m_progress) {
            m_progress(percent);
        }
    }

    std::atomic<bool> result { true };
    // Atomic like its neighbours, because the test thread writes these while a run reads or counts
    // them on a pool thread.
    std::atomic<bool> hold { false }; // start() waits while set
    std::atomic<int> starts { 0 };
    std::atomic<int> resets { 0 };
};

class StitPageTest : public PanelTest {
protected:
    // The provider and the probe are installed before the stack is built, so the page never works
    // with the default ones. Both lambdas capture the fixture, so TearDown() has to take them out
    // again before the fixture is destroyed.
    void SetUp() override
    {
        PanelTest::SetUp();
        // Runs use the stand-in workers; reset and export (type 4) the real one.
        SettingPage2Stit::setWorkerProvider([this](int type) -> std::shared_ptr<CalibrationWorker> {
            // Recorded before any branch, so a lookup that ends in nullptr is counted as well.
            asked << type;
            if (realWorkers) {
                return CalibrationManager::instance()->worker(velmor::OrvaneType(type));
            }
            if (type == velmor::ORVANE_TYPE_TARVO && realResetWorker) {
                return CalibrationManager::instance()->worker(velmor::ORVANE_TYPE_TARVO);
            }
            if (type == velmor::ORVANE_TYPE_ZELKO) {
                return zelko;
            }
            if (type == velmor::ORVANE_TYPE_TARVO || type == velmor::ORVANE_TYPE_TARVO_MAX
                || type == velmor::ORVANE_TYPE_DREMI) {
                return worker360;
            }
            // Other camera types get no worker at all, for example ORVANE_TYPE_KESTRA, whose items
            // show no calibration rows.
            return nullptr;
        });
        // Notes the folder asked about and answers with the test's number, so the result doesn't
        // depend on the real disk. The default of 1 << 40 bytes is far above the limit the page
        // applies.
        SettingPage2Stit::setFreeSpaceProbe([this](const QString& folder) {
            probed << folder;
            return freeBytes.load();
        });
        stack = std::make_unique<SettingWidget2>();
        stack->resize(286, 1000);
        stack->showType(eSettingStit);
        stack->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(stack.get()));
        // The cast is unchecked and relies on the stack creating a SettingPage2Stit for this type;
        // the assertion below catches only a page that is absent.
        page = static_cast<SettingPage2Stit*>(stack->page(eSettingStit));
        ASSERT_NE(page, nullptr);
        // Clears the sandboxed store, so that folders, files or links left by an earlier test
        // can't influence this one.
        QDir(CalibrationWorker::calibrationRoot()).removeRecursively();
    }
    void TearDown() override
    {
        // The stack goes first, while the hooks its page uses are still in place. The page is
        // destroyed with it, so the raw page pointer is not valid after this. Clearing the folder
        // chooser also drops a lambda that may refer to locals of the finished test.
        stack.reset();
        SettingPage2Stit::setWorkerProvider({});
        SettingPage2Stit::setFreeSpaceProbe({});
        SettingPage2Stit::setFolderChooser({});
        PanelTest::TearDown();
    }

    // Asks the page's own list, because a row's visibility is decided there according to the item
    // and its settings.
    bool shown(QWidget* row) const { return rowShown(page->list(), row); }
    static void click(QWidget* row) { QTest::mouseClick(row, Qt::LeftButton); }
    // Needs at least one recorded step, since with an empty history the index would be 0 - 1 = -1.
    static _HistoryAction lastStep()
    {
        return HistoryManager::instance()->stepAt(HistoryManager::instance()->count() - 1);
    }
    // The fields of one undo group, by type.
    static QMap<int, QPair<QVariant, QVariant>> groupOf(const _HistoryAction& step)
    {
        // Each pair is (redo, undo): first is the value the edit wrote, second the value it
        // replaced.
        QMap<int, QPair<QVariant, QVariant>> out;
        // A group step carries its fields as a vector of actions inside its redo value. A step
        // holding anything else yields an empty vector here and so an empty map, which the size
        // checks in the tests would notice.
        for (const _HistoryAction& a : step.redoValue.value<std::vector<_HistoryAction>>()) {
            // Keyed by type, so two actions of one type would collapse into one entry. A map size
            // of 11 therefore means 11 different fields.
            out.insert(a.type, qMakePair(a.redoValue, a.undoValue));
        }
        return out;
    }
    void screenshot(const char* name)
    {
        // Lets the event loop run briefly so that pending layout and paint work reaches the
        // picture.
        QTest::qWait(20);
        EXPECT_FALSE(vetest::saveScreenshot(stack.get(), QString::fromLatin1(name)).isEmpty());
    }
    // A 360 video of the camera type with a serial; opened in the media list.
    // Adds an item of the camera with its own uuid, as every imported item
    // has (the calibration finds the camera's items by it); it becomes current.
    int addCamera(const ItemSpec& spec, const std::string& serial)
    {
        // The count before adding is the index the new item will get. It makes the uuid unique, as
        // in camera-item-0 and camera-item-1, and is returned so that tests can address the item
        // later.
        const int index = DataManager::instance()->getRenderConfigCount();
        RenderConfig config = makeItem(spec, index);
        config.source_info.uuid = QStringLiteral("camera-item-%1").arg(index);
        config.source_info.metadata->serialNumber = serial;
        DataManager::instance()->addRenderConfig(config, false);
        // Feeds the page a frame of the new item. Without one the page doesn't know its camera and
        // a click on calibrate does nothing, as CalibrateBeforeAnyFrameDoesNothing shows.
        frame(true);
        return index;
    }

    std::unique_ptr<SettingWidget2> stack;
    // Owned by the stack. Tests that destroy the stack early set this to null, so that nothing
    // later uses the old address.
    SettingPage2Stit* page = nullptr;
    // Shared ownership lets a run that is still going keep its worker, while the test holds on to
    // it for its counters and the hold flag.
    std::shared_ptr<StandInWorker> worker360 = std::make_shared<StandInWorker>();
    std::shared_ptr<StandInWorker> zelko = std::make_shared<StandInWorker>();
    bool realResetWorker = false;
    bool realWorkers = false; // every kind's run by the calibration manager's worker
    QList<int> asked;
    QStringList probed;
    std::atomic<long long> freeBytes { 1LL << 40 };
};

ItemSpec tarvoMaxVideo()
{
    // A default ItemSpec already describes this camera's unstitched 360 video; the calibration
    // tests rely on it giving ORVANE_TYPE_TARVO_MAX.
    return ItemSpec();
}

ItemSpec kestraPhoto()
{
    // The trailing true is what makes this a photo; kestraVideo() below is the same call without
    // it.
    return itemOf(
        SourceInfo::ORVANE_MEDIA_KESTRA_360, velmor::ORVANE_TYPE_KESTRA, velmor::EM_LAYOUT_PANORAMA_360, true);
}

ItemSpec kestraVideo()
{
    return itemOf(SourceInfo::ORVANE_MEDIA_KESTRA_360, velmor::ORVANE_TYPE_KESTRA, velmor::EM_LAYOUT_PANORAMA_360);
}

ItemSpec zelkoVideo()
{
    return itemOf(SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, velmor::ORVANE_TYPE_ZELKO, velmor::EM_LAYOUT_STEREO_180);
}

// ------------------------------------------------------------------ rows

TEST_F(StitPageTest, RowsFollowTheItemFamily)
{
    // Each flag is the expected visibility of a row or row group, in the order the checks below
    // use them, except applies, which is whether the stack offers the page at all.
    struct Case {
        const char* name;
        ItemSpec spec;
        bool stitched;
        int stereoMode;
        bool applies, calibration, mode, protector, dive, custom, enhancementCaption, enhancement, horizon, colour;
    };
    using M = SourceInfo;
    // The last two cases use the same item and differ only in stereo mode: with 0 the horizon row
    // shows, with 2 it doesn't. The VR180 cases also show that the enhancement caption can stand
    // without the three enhancement radios, because the colour row belongs under it too.
    const Case cases[] = {
        { "360 video of the top model", tarvoMaxVideo(), false, 2, true, true, true, true, false, true, true, true,
            false, true },
        { "8K photo", kestraPhoto(), false, 2, true, false, true, false, true, true, true, true, true, true },
        { "stereo 3D video", zelkoVideo(), false, 2, false, false, false, false, false, false, false, false, false,
            false },
        { "VR180 video", itemOf(M::ORVANE_MEDIA_TARVO_MAX_VR180, velmor::ORVANE_TYPE_TARVO_MAX, 2, false), false, 2,
            true, true, true, true, false, false, true, false, false, true },
        { "single-lens photo", itemOf(M::ORVANE_MEDIA_TARVO_MAX_SINGLE, velmor::ORVANE_TYPE_TARVO_MAX, 3, true), false,
            2, true, false, true, true, false, false, true, false, true, false },
        { "stitched 360 video", itemOf(M::ORVANE_MEDIA_TARVO_360, velmor::ORVANE_TYPE_TARVO, 1, false), true, 2, false,
            false, false, false, false, false, false, false, false, false },
        { "second brand's VR180 photo", itemOf(M::ORVANE_MEDIA_QUINDLE_VR180, velmor::ORVANE_TYPE_QUINDLE, 2, true),
            false, 0, true, true, true, true, false, false, true, false, true, true },
        { "second brand's side-by-side VR180 photo",
            itemOf(M::ORVANE_MEDIA_QUINDLE_VR180, velmor::ORVANE_TYPE_QUINDLE, 2, true), false, 2, true, true, true,
            true, false, false, true, false, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty list, so the item added next is the current one and no
        // earlier family's state is left.
        DataManager::instance()->clear();
        addItem(c.spec);
        RenderConfig config = current();
        config.source_info.metadata->stitched = c.stitched;
        config.stereo_mode = c.stereoMode;
        store(config);
        // The frame comes after the record is stored; the rows are laid out from the stitched flag
        // and stereo mode it carries.
        frame(true);
        EXPECT_EQ(stack->isValidate(eSettingStit, current()), c.applies) << "the setting bar offers the page";
        EXPECT_EQ(shown(page->calibrationRow()), c.calibration);
        EXPECT_EQ(shown(page->calibrateRow()), c.calibration);
        EXPECT_EQ(shown(page->normalRow()), c.mode);
        EXPECT_EQ(shown(page->lensProtectorsRow()), c.protector);
        EXPECT_EQ(shown(page->diveRow()), c.dive);
        EXPECT_EQ(shown(page->customRow()), c.custom);
        EXPECT_FALSE(shown(page->seamWidthRow())) << "custom stitching is off";
        // Items 13 and 14 are addressed by their position in the list, so inserting or moving a
        // row in the page shifts what these two checks look at.
        EXPECT_EQ(shown(page->list()->getItem(13)), c.mode) << "the custom section's closing line";
        EXPECT_EQ(shown(page->enhancementOffRow()), c.enhancement);
        EXPECT_EQ(shown(page->opticalFlowRow()), c.enhancement);
        EXPECT_EQ(shown(page->dynamicStitchRow()), c.enhancement);
        EXPECT_EQ(shown(page->closeUpRow()), c.enhancement) << "optical flow is on by default";
        EXPECT_EQ(shown(page->gravityRow()), c.horizon);
        EXPECT_EQ(shown(page->colorCorrectionRow()), c.colour);
        EXPECT_EQ(shown(page->list()->getItem(14)), c.enhancementCaption);
    }
}

TEST_F(StitPageTest, AVideoShowsItsValuesAndScreenshots)
{
    addItem(tarvoMaxVideo());
    RenderConfig config = current();
    // A record that was never edited holds -1 here, while a click on the normal row writes 0. The
    // page has to show both as normal.
    config.lens_cover_mode = -1;
    config.use_advanced_stitch_options = true;
    config.seam_width = 30;
    // No such file is created. The export button goes by the path in the record being non-empty,
    // not by the file's existence.
    config.rig_fn = QStringLiteral("/calibration/rig.xml");
    store(config);
    frame(true);
    EXPECT_TRUE(page->normalRow()->isChecked()) << "the record's default -1 shows as normal";
    EXPECT_TRUE(page->customRow()->getChecked());
    EXPECT_TRUE(shown(page->seamWidthRow()));
    EXPECT_EQ(page->seamWidthRow()->getValue(), 30);
    EXPECT_TRUE(page->opticalFlowRow()->isChecked());
    EXPECT_TRUE(page->exportButton()->isEnabled());
    EXPECT_EQ(page->exportButton()->toolTip(), QStringLiteral("Export"));
    // The caption has to fit on one line, so a line break coming in through its text would fail
    // here.
    EXPECT_FALSE(page->opticalFlowRow()->getCaptionWidget()->property("text").toString().contains('\n'));
    // The trailing space is part of the expected caption.
    EXPECT_EQ(page->shellRow()->getCaptionWidget()->property("text").toString(), QStringLiteral("Shell Optimization "));
    EXPECT_EQ(steps(), 0) << "values shown from a frame are no edits";
    screenshot("setting_page_stitching_video");

    DataManager::instance()->clear();
    addItem(kestraPhoto());
    frame(true);
    screenshot("setting_page_stitching_photo");
}

// ------------------------------------------------------------------ choices

TEST_F(StitPageTest, DiveKeepsTheEnhancementChoiceThatNormalRestores)
{
    addItem(kestraVideo());
    frame(true);
    // Two pairs of fields are in play. optical_flow_on and use_dynamic_stitch say what is rendered
    // now, while the with_ fields remember the user's choice. This click sets both pairs and
    // records the four fields as one group.
    click(page->dynamicStitchRow());
    EXPECT_TRUE(current().use_dynamic_stitch);
    EXPECT_TRUE(current().optical_flow_on) << "dynamic stitching always runs with optical flow";
    ASSERT_EQ(steps(), 1);
    QMap<int, QPair<QVariant, QVariant>> g = groupOf(lastStep());
    EXPECT_EQ(g.size(), 4);
    EXPECT_TRUE(g.value(HISTORY_WITH_DYNAMIC_STITCH).first.toBool());
    // Brings the rows in line with the stored record before the next click, as a rendered frame
    // would in the editor.
    frame();

    click(page->diveRow());
    RenderConfig c = current();
    EXPECT_EQ(c.lens_cover_mode, 1);
    EXPECT_FALSE(c.optical_flow_on);
    EXPECT_FALSE(c.use_dynamic_stitch);
    // Dive switches off the two fields in effect but leaves the remembered ones, which is how the
    // normal row can bring back dynamic stitching further down.
    EXPECT_TRUE(c.with_optical_flow_on);
    EXPECT_TRUE(c.with_dynamic_stitch);
    EXPECT_EQ(steps(), 2);
    g = groupOf(lastStep());
    // The undo value is the record's untouched -1, not the 0 that normal would write, so undoing
    // returns exactly to the earlier state.
    EXPECT_EQ(g.value(HISTORY_LENS_COVER_MODE), qMakePair(QVariant(1), QVariant(-1)));
    frame();
    EXPECT_TRUE(page->enhancementOffRow()->isChecked()) << "dive shows Off";
    // The other enhancement radios are locked during dive, so the remembered choice can't be
    // changed until the mode is left.
    EXPECT_FALSE(page->opticalFlowRow()->isEnabled());
    EXPECT_FALSE(page->dynamicStitchRow()->isEnabled());

    click(page->normalRow());
    c = current();
    EXPECT_EQ(c.lens_cover_mode, 0);
    EXPECT_TRUE(c.optical_flow_on);
    EXPECT_TRUE(c.use_dynamic_stitch);
    frame();
    EXPECT_TRUE(page->dynamicStitchRow()->isChecked());
    EXPECT_TRUE(page->opticalFlowRow()->isEnabled());
    // Checking one radio unchecks another, which also emits a toggle. Were that handled as an
    // edit, the count would exceed one step per click: dynamic, dive, normal.
    EXPECT_EQ(steps(), 3) << "the radio losing its check records nothing";

    // Undoing the last click restores dive together with its switched-off enhancements, which
    // shows that the mode and the enhancement fields travel in one step.
    HistoryManager::instance()->backward();
    c = current();
    EXPECT_EQ(c.lens_cover_mode, 1);
    EXPECT_FALSE(c.optical_flow_on);
    EXPECT_FALSE(c.use_dynamic_stitch);
}

TEST_F(StitPageTest, EnhancementRadiosWriteAllFourFieldsAndToggleCloseUp)
{
    addItem(kestraVideo());
    frame(true);
    click(page->enhancementOffRow());
    RenderConfig c = current();
    // With the fields joined by "or" inside EXPECT_FALSE, every one of the four has to be off; the
    // "and" form further down requires both to be on.
    EXPECT_FALSE(c.optical_flow_on || c.with_optical_flow_on || c.use_dynamic_stitch || c.with_dynamic_stitch);
    // Checked without a frame in between, so the page has to hide the row in the click handler
    // itself.
    EXPECT_FALSE(shown(page->closeUpRow())) << "hidden at once";
    click(page->opticalFlowRow());
    c = current();
    EXPECT_TRUE(c.optical_flow_on && c.with_optical_flow_on);
    EXPECT_FALSE(c.use_dynamic_stitch || c.with_dynamic_stitch);
    EXPECT_TRUE(shown(page->closeUpRow()));
    EXPECT_EQ(steps(), 2);

    // Dynamic stitching without optical flow (possible from a project file)
    // checks none of the three.
    c.use_dynamic_stitch = true;
    // Builds the combination the radios can't produce, since a click on dynamic stitching turns
    // optical flow on as well.
    c.optical_flow_on = false;
    store(c);
    frame();
    EXPECT_FALSE(page->enhancementOffRow()->isChecked());
    EXPECT_FALSE(page->opticalFlowRow()->isChecked());
    EXPECT_FALSE(page->dynamicStitchRow()->isChecked());
    // Still the two steps from the clicks: neither storing a record nor loading it into the radios
    // may add one.
    EXPECT_EQ(steps(), 2);
}

TEST_F(StitPageTest, SwitchRowsAreOneUndoStepEach)
{
    addItem(kestraPhoto());
    RenderConfig start = current();
    // The shell row sits in the custom section and is hidden unless custom stitching is on, so it
    // couldn't be clicked otherwise.
    start.use_advanced_stitch_options = true;
    store(start);
    frame(true);
    struct Case {
        const char* name;
        QWidget* row;
        _eHistoryActionType type;
        // A pointer to member lets one loop read a different RenderConfig field for each row.
        bool RenderConfig::*field;
    };
    const Case cases[] = {
        { "shell", page->shellRow(), HISTORY_SHELL_OPTIMIZATION, &RenderConfig::use_shell_optimization },
        { "close-up", page->closeUpRow(), HISTORY_CLOSEUP_OPTIMIZATION, &RenderConfig::use_closeup_optimization },
        { "horizon", page->gravityRow(), HISTORY_GRAVITY_CORRECTION, &RenderConfig::gravity_correction },
        { "colour", page->colorCorrectionRow(), HISTORY_STITCH_COLOR_CORRECTION, &RenderConfig::color_correction_on },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(shown(c.row));
        // Makes the expected count exactly 1 for every row, whatever the previous case left.
        HistoryManager::instance()->clear();
        // Read rather than assumed, because the defaults differ between fields; the test asks only
        // that a click flips the value and undo flips it back.
        const bool before = current().*c.field;
        click(c.row);
        EXPECT_EQ(current().*c.field, !before);
        ASSERT_EQ(steps(), 1);
        EXPECT_EQ(lastStep().type, c.type);
        EXPECT_EQ(lastStep().redoValue.toBool(), !before);
        EXPECT_EQ(lastStep().undoValue.toBool(), before);
        HistoryManager::instance()->backward();
        EXPECT_EQ(current().*c.field, before);
        // Shows the undone value in the switch before the next row is tried, so page and record
        // agree again.
        frame();
    }
}

TEST_F(StitPageTest, SeamWidthDragIsOneUndoStepAndCustomHidesItsRowsAtOnce)
{
    addItem(tarvoMaxVideo());
    frame(true);
    click(page->customRow());
    EXPECT_TRUE(current().use_advanced_stitch_options);
    EXPECT_TRUE(shown(page->seamWidthRow())) << "shown before the frame is re-rendered";
    EXPECT_EQ(lastStep().type, HISTORY_ADVANCED_STITCH);
    frame();
    // The click on the custom row has already added a step, so the drag is measured against this
    // count.
    const int before = steps();

    QSlider* slider = page->seamWidthRow()->slider();
    const QPoint at = handleCentre(slider);
    // A real press puts the slider into its down state. Positions set after it count as movements
    // of one drag, where the same calls without the press would look like separate changes.
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(slider->isSliderDown());
    slider->setSliderPosition(10);
    slider->setSliderPosition(25);
    frame(); // a frame during the drag does not move the slider
    EXPECT_EQ(slider->value(), 25);
    slider->setSliderPosition(40);
    // The record follows the handle before the button is released, although no undo step exists
    // yet.
    EXPECT_EQ(current().seam_width, 40) << "rendered live";
    // The handle has moved since the press, so its centre is computed again.
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, handleCentre(slider));
    ASSERT_EQ(steps(), before + 1);
    EXPECT_EQ(lastStep().type, HISTORY_SEAM_WIDTH);
    EXPECT_EQ(lastStep().redoValue.toInt(), 40);
    // The step runs from the width before the press to the one at release, 0 to 40. The stops at
    // 10 and 25 leave no trace in the history.
    EXPECT_EQ(lastStep().undoValue.toInt(), 0);
    frame();

    click(page->customRow());
    EXPECT_FALSE(shown(page->seamWidthRow()));
    EXPECT_FALSE(shown(page->shellRow()));
    EXPECT_EQ(current().seam_width, 40) << "hiding keeps the values";
}

TEST_F(StitPageTest, ResetWritesItsDefaultsAsOneStepAndKeepsTheCalibration)
{
    addItem(kestraPhoto());
    RenderConfig c = current();
    // Every field the reset covers starts at a value other than the one it writes, such as width
    // 55 against 1, so a field the reset skipped would be noticed.
    c.lens_cover_mode = 1;
    c.seam_width = 55;
    c.gravity_correction = false;
    c.optical_flow_on = false;
    c.with_optical_flow_on = false;
    c.use_dynamic_stitch = true;
    c.with_dynamic_stitch = true;
    c.use_closeup_optimization = true;
    c.use_advanced_stitch_options = true;
    c.use_shell_optimization = false;
    c.color_correction_on = true;
    c.rig_fn = QStringLiteral("/calibration/SN1/SN1_refined.xml");
    store(c);
    frame(true);
    const int saved = saves();
    QTest::mouseClick(page->headRow()->resetButton(), Qt::LeftButton);
    RenderConfig r = current();
    EXPECT_EQ(r.lens_cover_mode, 0);
    // The reset writes 1, whereas a new item starts at 0, as the drag test's undo value shows.
    EXPECT_EQ(r.seam_width, 1);
    EXPECT_TRUE(r.gravity_correction && r.optical_flow_on && r.with_optical_flow_on && r.use_shell_optimization);
    EXPECT_FALSE(r.use_dynamic_stitch || r.with_dynamic_stitch || r.use_closeup_optimization
        || r.use_advanced_stitch_options || r.color_correction_on);
    // The calibration path is compared with what was stored, since it belongs to the camera and
    // not to the page's options.
    EXPECT_EQ(r.rig_fn, c.rig_fn);
    EXPECT_GT(saves(), saved);
    ASSERT_EQ(steps(), 1);
    // One entry for each of the eleven option fields set above; the calibration path is not among
    // them, so undoing the reset can't alter it either.
    EXPECT_EQ(groupOf(lastStep()).size(), 11);
    HistoryManager::instance()->backward();
    r = current();
    EXPECT_EQ(r.lens_cover_mode, 1);
    EXPECT_EQ(r.seam_width, 55);
    EXPECT_FALSE(r.gravity_correction || r.optical_flow_on || r.with_optical_flow_on || r.use_shell_optimization);
    EXPECT_TRUE(r.use_dynamic_stitch && r.with_dynamic_stitch && r.use_closeup_optimization
        && r.use_advanced_stitch_options && r.color_correction_on);
}

TEST_F(StitPageTest, NothingChangesWithoutAnItem)
{
    // Calls the handler directly and then clicks a row, so both ways into the page are tried with
    // an empty item list. Neither may record a step or create an item.
    page->onResetBtnClicked();
    click(page->normalRow());
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 0);
}

// ------------------------------------------------------------------ calibration

TEST_F(StitPageTest, PlaybackDisablesTheCalibrationControls)
{
    addItem(tarvoMaxVideo());
    frame(true);
    EXPECT_FALSE(page->exportButton()->isEnabled()) << "no calibration file";
    EXPECT_FALSE(page->resetButton()->isEnabled());
    EXPECT_TRUE(page->tipButton()->isEnabled());
    // Sends the job type change straight to the page's observer interface, so no playback has to
    // run.
    DataManagerSubject::instance()->onCurJobTypeChange(RenderJob::JOB_PLAY);
    for (QPushButton* b : { page->tipButton(), page->exportButton(), page->resetButton() }) {
        EXPECT_FALSE(b->isEnabled());
    }
    EXPECT_FALSE(page->calibrateRow()->button()->isEnabled());
    DataManagerSubject::instance()->onCurJobTypeChange(RenderJob::JOB_PREVIEW);
    // Returning to preview enables all the controls without looking at the record. It takes the
    // next frame to see that the calibration path is empty and turn export off again.
    EXPECT_TRUE(page->exportButton()->isEnabled());
    EXPECT_TRUE(page->calibrateRow()->button()->isEnabled());
    frame();
    EXPECT_FALSE(page->exportButton()->isEnabled()) << "the next frame disables them again";
    RenderConfig c = current();
    // Any non-empty path is enough to enable both buttons; this file doesn't exist.
    c.rig_fn = QStringLiteral("/x/rig.xml");
    store(c);
    frame();
    EXPECT_TRUE(page->exportButton()->isEnabled());
    EXPECT_TRUE(page->resetButton()->isEnabled());
}

TEST_F(StitPageTest, CalibrateBeforeAnyFrameDoesNothing)
{
    addItem(tarvoMaxVideo());
    ModalAnswerer answers;
    // Drops lookups made while the item was being added, so the list shows what the calibrate
    // handler alone asks for.
    asked.clear();
    page->onCalibrationBtnClicked();
    // Gives a run or message started by mistake time to show up before the checks for nothing.
    QTest::qWait(50);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(answers.texts().isEmpty());
    EXPECT_EQ(worker360->starts.load(), 0);
}

TEST_F(StitPageTest, ARunNeedsFiveHundredMebibytesFree)
{
    addCamera(tarvoMaxVideo(), "SN360A");
    // The page learns the camera type from the frame that addCamera() sent.
    EXPECT_EQ(page->calibrationCameraType(), int(velmor::ORVANE_TYPE_TARVO_MAX));
    struct Case {
        long long free;
        bool runs;
    };
    // The limit is 500 * 1024 * 1024 = 524288000 bytes, and exactly that much is enough. One byte
    // less, 524287999, is refused.
    for (const Case c : { Case { 524288000LL, true }, Case { 524287999LL, false }, Case { 0, false } }) {
        SCOPED_TRACE(c.free);
        freeBytes = c.free;
        probed.clear();
        // The start counter runs on through the cases, so each one compares the difference.
        const int before = worker360->starts.load();
        // A new answerer for each case, so its list of texts begins empty and one entry means one
        // message.
        ModalAnswerer answers;
        click(page->calibrateRow()->button());
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.texts().size() >= 1; }, 20000));
        ASSERT_EQ(answers.texts().size(), 1);
        EXPECT_EQ(worker360->starts.load() - before, c.runs ? 1 : 0);
        EXPECT_EQ(answers.texts().first(),
            c.runs ? QStringLiteral("Calibration is successful")
                   : QStringLiteral("Fail to calibrate due to the insufficient C "
                                    "disk space, please clear and try again!"));
        ASSERT_EQ(probed.size(), 1);
        // The space is checked for the camera's own folder inside the store, not for the store's
        // root.
        EXPECT_TRUE(probed.first().endsWith("/calibration/SN360A")) << probed.first().toStdString();
        EXPECT_FALSE(page->progressDialog()->isVisible());
    }
}

TEST_F(StitPageTest, TheOtherFlowShowsProgressAndItsFailure)
{
    addCamera(tarvoMaxVideo(), "SN360B");
    worker360->result = false;
    ModalAnswerer answers;
    // Has the answerer note whether the progress dialog is visible at the moment a message box
    // appears, which is something the test can't look up afterwards.
    answers.watchVisible(page->progressDialog());
    // The worker's progress reaches the dialog through the callback the page
    // gave the worker of type 4.
    worker360->hold = true;
    // The click below returns only after the dialog has closed, so the steps during the run come
    // from a timer that fires in the dialog's event loop. The hold keeps the run from ending
    // before they are done.
    QTimer::singleShot(100, [this] {
        EXPECT_TRUE(page->progressDialog()->isVisible());
        EXPECT_EQ(page->progressDialog()->progress(), 0);
        worker360->report(42);
        EXPECT_EQ(page->progressDialog()->progress(), 42);
        vetest::saveScreenshot(page->progressDialog(), QStringLiteral("setting_page_stitching_calibration_progress"));
        worker360->hold = false;
    });
    click(page->calibrateRow()->button());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.texts().size() >= 1; }, 20000));
    ASSERT_EQ(answers.texts().size(), 1);
    EXPECT_EQ(answers.texts().first(), QStringLiteral("Calibration failed, please change the scene and try again!"));
    EXPECT_EQ(answers.visibleAtBox().first(), QStringLiteral("hidden")) << "closed before the message";
    EXPECT_TRUE(answers.others().contains(QStringLiteral("ProgressDialog")));
    // The bar ends at 100 for a failed run as well, so its value says that the run is over and not
    // that it succeeded.
    EXPECT_EQ(page->progressDialog()->progress(), 100);
}

TEST_F(StitPageTest, TheStereoFlowReportsWhileTheDialogIsOpenAndReopensTheItem)
{
    const int index = addCamera(zelkoVideo(), "SNZ1");
    // The label has no text until onLanguageChange() has run, so that call is part of what makes
    // the dialog readable.
    EXPECT_EQ(page->progressDialog()->tipsLabel()->text(), QString());
    page->onLanguageChange();
    EXPECT_EQ(page->progressDialog()->tipsLabel()->text(), QStringLiteral("Calibrating, please wait..."));
    QSignalSpy loading(VeSignaler::instance(), &VeSignaler::sig_mainwinow_loading);
    for (bool ok : { true, false }) {
        zelko->result = ok;
        loading.clear();
        // Declared inside the loop, so each run's first message is at index 0 again.
        ModalAnswerer answers;
        answers.watchVisible(page->progressDialog());
        click(page->calibrateRow()->button());
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.texts().size() >= 1; }, 20000));
        ASSERT_EQ(answers.texts().size(), 1);
        EXPECT_EQ(answers.texts().first(),
            ok ? QStringLiteral("Calibration is successful") : QStringLiteral("Calibration failed, please try again!"));
        // The order is the reverse of the 360 flow: here the message comes while the progress
        // dialog is still open, and the dialog closes afterwards.
        EXPECT_EQ(answers.visibleAtBox().first(), QStringLiteral("visible"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->progressDialog()->isVisible(); }, 20000));
        // The loading signal with true marks the item being opened again. It comes after a failed
        // run as well, which is why this check doesn't depend on the outcome.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !loading.isEmpty(); }, 20000));
        EXPECT_TRUE(loading.takeFirst().at(0).toBool());
        // The reopening may still use pool threads, so the current index is read only once they
        // have finished.
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_EQ(DataManager::instance()->getCurSourceInfoIndex(), index);
    }
    EXPECT_EQ(zelko->starts.load(), 2);
    // Shows that the camera type picked the worker: both runs went to the stereo one.
    EXPECT_EQ(worker360->starts.load(), 0);
}

// The user starts a calibration, closes its progress dialog (the run goes on
// in the background) and then the editor, with the page: the run ends within
// a poll step instead of its 15 minutes, nothing reports into the page that
// went, and the outcome that still comes writes nothing into the item.
TEST_F(StitPageTest, ARunWhosePageWentEndsAndWritesNothing)
{
    realWorkers = true;
    addCamera(tarvoMaxVideo(), "SNLEFT");
    RenderConfig own = current();
    // A recognisable path that a calibration outcome would replace; the end of the test looks for
    // it unchanged.
    own.rig_fn = QStringLiteral("/own/rig.xml");
    DataManager::instance()->updateCurRenderConfig(own, false, false);
    // The render side takes the request and answers it only when told.
    QMutex heldMutex;
    // Sharing the job keeps the request alive after the page has gone, so that it can still be
    // answered late.
    QSharedPointer<RenderJob> held;
    // Ends the connection when the test returns, since the lambda refers to locals that disappear
    // then.
    QObject context;
    QObject::connect(
        DataManager::instance(), &DataManager::previewUpdate, &context,
        [&](QSharedPointer<RenderJob> job) {
            // Preview jobs arrive through the same signal; one with a calibration folder is the
            // calibration request. The direct connection runs this on the emitting thread, hence
            // the lock.
            if (!job->calibrationFolder.isEmpty()) {
                QMutexLocker lock(&heldMutex);
                held = job;
            }
        },
        Qt::DirectConnection);
    // Returns a copy of the shared pointer taken under the lock, so that callers can use the job
    // without holding the mutex.
    const auto request = [&] {
        QMutexLocker lock(&heldMutex);
        return held;
    };
    ModalAnswerer answers;
    bool escaped = false;
    QTimer::singleShot(50, [&] {
        // A failed ASSERT leaves just this lambda and not the test. The escaped flag tells the
        // test body whether the steps here were completed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return request() && page->progressDialog()->isVisible(); }, 20000));
        vetest::saveScreenshot(page->progressDialog(), QStringLiteral("setting_page_stitching_calibration_waiting"));
        QTest::keyClick(page->progressDialog(), Qt::Key_Escape); // the run goes on
        escaped = true;
    });
    click(page->calibrateRow()->button());
    ASSERT_TRUE(escaped);
    EXPECT_FALSE(page->progressDialog()->isVisible());
    screenshot("setting_page_stitching_calibration_left_running");
    ASSERT_TRUE(request()) << "the request never reached the render side";

    // The editor closes with the page.
    QElapsedTimer clock;
    clock.start();
    stack.reset();
    page = nullptr;
    // The bound lies well above a poll step and far below the 15 minutes a run may wait, so a run
    // that ignored the page's end would fail here.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000)) << "the run waited out its limit";
    EXPECT_LT(clock.elapsed(), 60000);

    // Answers late in both ways, on the request itself and through the manager's signal, so that
    // neither path can reach the deleted page or the item.
    request()->calibration->answer(true);
    emit DataManager::instance()->calibrationFinished(true);
    QTest::qWait(200);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(current().rig_fn, QStringLiteral("/own/rig.xml"));
    EXPECT_TRUE(answers.texts().isEmpty()) << "an outcome was shown: " << answers.texts().join("; ").toStdString();
}

// A serial that cannot name a folder of the calibration store, or a store
// folder that leads elsewhere, is refused before anything is asked or done.
TEST_F(StitPageTest, ResetAndExportRefuseABadSerialOrAnEscapingFolder)
{
    realResetWorker = true;
    const QString root = CalibrationWorker::calibrationRoot();
    ASSERT_TRUE(QDir().mkpath(root + "/OTHERCAM"));
    QTemporaryDir outside;
    // The temporary QFile creates the file and closes it at the end of the statement. Should a
    // reset follow the link and delete in the target folder, this file would be missing.
    ASSERT_TRUE(QFile(outside.path() + "/keep.txt").open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(outside.path(), root + "/LINKED"));
    bool chooserAsked = false;
    // Would offer a valid folder if it were asked, so an export that got past the serial check
    // would show in the flag.
    SettingPage2Stit::setFolderChooser([&](QWidget*, const QString&, const QString&) {
        chooserAsked = true;
        return outside.path();
    });
    struct Case {
        std::string serial;
        const char* message;
    };
    const QString badSerial
        = QStringLiteral("This file carries no usable camera serial number, so its calibration cannot be changed.");
    const QString badFolder = QStringLiteral(
        "The calibration folder of this camera lies outside the calibration store; nothing was changed.");
    // The first four can't serve as a single folder name: empty, the parent folder, a path upwards
    // and a nested path. LINKED is a proper name, but its folder is a link out of the store, so it
    // gets the other message.
    const Case cases[] = { { "", "serial" }, { "..", "serial" }, { "../OTHERCAM", "serial" }, { "a/b", "serial" },
        { "LINKED", "folder" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        DataManager::instance()->clear();
        addCamera(tarvoMaxVideo(), c.serial);
        // Tries reset, export and calibrate in turn, because each handler has to refuse by itself.
        for (int action = 0; action < 3; ++action) {
            ModalAnswerer answers;
            if (action == 0) {
                page->onCalibrationResetBtnClicked();
            } else if (action == 1) {
                page->onCalibrationOutputBtnClicked();
            } else {
                page->onCalibrationBtnClicked();
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return answers.texts().size() >= 1; }, 20000));
            // Exactly one message also means that reset refuses before asking its question;
            // otherwise the confirmation would be the first text.
            ASSERT_EQ(answers.texts().size(), 1);
            EXPECT_EQ(answers.texts().first(), QString::fromLatin1(c.message) == "serial" ? badSerial : badFolder)
                << action;
        }
        EXPECT_TRUE(QDir(root + "/OTHERCAM").exists());
        EXPECT_TRUE(QFile::exists(outside.path() + "/keep.txt"));
        EXPECT_TRUE(QFileInfo(root + "/LINKED").isSymLink());
        // Kept inside the loop, so that a failure is reported with the serial that caused it.
        EXPECT_FALSE(chooserAsked);
        EXPECT_EQ(worker360->starts.load(), 0);
    }
}

TEST_F(StitPageTest, ResetAsksFirstThenRemovesTheCameraCalibration)
{
    realResetWorker = true;
    addCamera(tarvoMaxVideo(), "SN42");
    ItemSpec second = tarvoMaxVideo();
    // A second file with the same serial: the calibration belongs to the camera, so resetting it
    // has to reach both items and not just the current one.
    second.file = QStringLiteral("/media/VID_0002.mp4");
    addCamera(second, "SN42");
    const QString folder = CalibrationWorker::calibrationRoot() + "/SN42";
    // Creates the camera folder together with a subfolder, so the reset has to remove a whole tree
    // and not only a file.
    ASSERT_TRUE(QDir().mkpath(folder + "/cache"));
    const QString rig = folder + "/SN42_refined.xml";
    ASSERT_TRUE(QFile(rig).open(QIODevice::WriteOnly));
    for (int i = 0; i < 2; ++i) {
        RenderConfig c = DataManager::instance()->getRenderConfigByIndex(i);
        c.rig_fn = rig;
        // Written by index because just one of the two items is current.
        DataManager::instance()->updateRenderConfig(c, i, false);
    }
    frame();
    ASSERT_TRUE(page->resetButton()->isEnabled());

    {
        // A scope of its own ends this answerer before the next one is set up, so the two don't
        // both deal with the same boxes.
        ModalAnswerer answers;
        answers.cancelNext();
        click(page->resetButton());
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.texts().size() >= 1; }, 20000));
        ASSERT_EQ(answers.texts().size(), 1);
        EXPECT_EQ(answers.texts().first(),
            QStringLiteral("Remove this camera's calibration and return to the factory calibration?"));
        EXPECT_TRUE(QFile::exists(rig)) << "cancelled: nothing removed";
        EXPECT_EQ(current().rig_fn, rig);
    }
    // This time the question is accepted, so two texts follow: the question again at index 0 and
    // the result at index 1.
    ModalAnswerer answers;
    click(page->resetButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.texts().size() >= 2; }, 20000));
    ASSERT_EQ(answers.texts().size(), 2);
    EXPECT_EQ(answers.texts().at(1), QStringLiteral("The calibration has been reset."));
    EXPECT_FALSE(QDir(folder).exists());
    // Lets remaining background work finish before the records of both items are read.
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(DataManager::instance()->getRenderConfigByIndex(i).rig_fn.isEmpty()) << i;
    }
}

TEST_F(StitPageTest, ExportCopiesTheCacheFileIntoAWritableFolderOnly)
{
    realResetWorker = true;
    addCamera(tarvoMaxVideo(), "SN77");
    const QString cache = CalibrationWorker::calibrationRoot() + "/SN77/cache";
    ASSERT_TRUE(QDir().mkpath(cache));
    {
        // The file is closed when it goes out of scope, so its content is on disk before the
        // export copies it.
        QFile f(cache + "/refined.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("rig 1 2 3\n");
    }
    QTemporaryDir target;
    // A folder no one can write into, not even the superuser the tests may
    // run as: one that is gone.
    const QString gone = target.path() + "/gone";
    QString chosen;
    QString title;
    // Reads chosen by reference, so each case changes the answer without installing a new chooser.
    // The title is kept for the check after the loop.
    SettingPage2Stit::setFolderChooser([&](QWidget*, const QString& t, const QString&) {
        title = t;
        return chosen;
    });
    struct Case {
        QString folder;
        QString message; // empty: no message
        bool copied;
    };
    // An empty folder stands for a cancelled chooser, which has to end without a message. The
    // missing folder gives the error text and the existing one a copy.
    const Case cases[] = {
        { QString(), QString(), false },
        { gone,
            QStringLiteral("Invalid export path. You don't have permission to save in this location, please choose "
                           "again and retry!"),
            false },
        { target.path(), QStringLiteral("The calibration file refined.txt has been exported."), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        chosen = c.folder;
        ModalAnswerer answers;
        page->onCalibrationOutputBtnClicked();
        // Gives an unwanted message time to appear in the cancelled case, where there is nothing
        // to wait for.
        QTest::qWait(60);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(answers.texts().isEmpty());
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return answers.texts().size() >= 1; }, 20000));
            ASSERT_EQ(answers.texts().size(), 1);
            EXPECT_EQ(answers.texts().first(), c.message);
        }
        if (!c.folder.isEmpty()) {
            QFile out(c.folder + "/refined.txt");
            // For the missing folder this also shows that the export didn't create it in order to
            // write there.
            EXPECT_EQ(out.exists(), c.copied);
            if (c.copied) {
                ASSERT_TRUE(out.open(QIODevice::ReadOnly));
                EXPECT_EQ(out.readAll(), QByteArray("rig 1 2 3\n"));
            }
        }
    }
    EXPECT_EQ(title, QStringLiteral("Please choose export path"));
}

TEST_F(StitPageTest, TheTipButtonOpensTheCalibrationHelp)
{
    addItem(tarvoMaxVideo());
    frame(true);
    ModalAnswerer answers(true);
    click(page->tipButton());
    // Compares the whole list, so a second dialog or a different one fails too.
    EXPECT_EQ(answers.others(), QStringList { QStringLiteral("CalibrationTipsDialog") });
}

} // namespace

// The page goes while its calibration still runs (its dialog closed, then
// the editor with the page): the run, let go afterwards, tells the gone page
// nothing (no progress, no result message) and ends.
TEST_F(StitPageTest, ARunThatOutlivesThePageTellsItNothing)
{
    addCamera(tarvoMaxVideo(), "SN360C");
    ModalAnswerer answers;
    // Keeps the run inside start() until the page is gone; otherwise it could finish first and the
    // test would prove nothing.
    worker360->hold = true;
    QTimer::singleShot(100, [this] {
        EXPECT_TRUE(page->progressDialog()->isVisible());
        // Closes the dialog as a user would, which lets the click below return while the worker is
        // still held.
        page->progressDialog()->done(QDialog::Rejected);
    });
    click(page->calibrateRow()->button()); // returns once its dialog is closed
    // Makes sure a run really was under way before the page is destroyed.
    ASSERT_EQ(worker360->starts.load(), 1);
    stack.reset(); // the page goes with the editor
    page = nullptr;
    // Released only after the stack is gone, so the run's progress and result both come when there
    // is no page left to receive them.
    worker360->hold = false;
    // The run waits half a second between its progress and its result.
    ASSERT_TRUE(QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 20000))
        << "a pool thread stays busy";
    // Runs the event loop a little longer, so that anything the run had queued for the GUI thread
    // would be delivered before the check that no message appeared.
    QTest::qWait(300);
    EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join("|").toStdString();
}
