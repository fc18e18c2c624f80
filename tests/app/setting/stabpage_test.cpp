// The stabilisation page in the page stack, driven through its rows against
// DataManager and HistoryManager: rows per item family, the choices with
// their undo steps, the reset, and the visual enhancement's start, progress,
// end and failure as the render worker reports them through DataManager.

#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/settingpage2stab.h"
#include "app/setting/page/settingwidget2.h"
#include "tests/app/setting/page_test_kit.h"
#include "tests/app/setting/panel_fixture.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryFile>

using namespace paneltest;
using namespace settingPage2;

namespace {

// Owns a shown page stack opened on the stabilisation page. The page pointer is borrowed from the
// stack and is valid only as long as the stack lives.
class StabPageTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        stack = std::make_unique<SettingWidget2>();
        stack->resize(286, 600);
        stack->showType(eSettingStab);
        stack->show();
        // Mouse clicks and visibility checks need a window that is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(stack.get()));
        page = static_cast<SettingPage2Stab*>(stack->page(eSettingStab));
        ASSERT_NE(page, nullptr);
        DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
    }
    void TearDown() override
    {
        // The widgets go before the base fixture tears down what they were driven against.
        stack.reset();
        // DataManager is a singleton that outlives the case, so a case that switched to playback
        // must not leave that job type to the next one.
        DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
        PanelTest::TearDown();
    }
    bool shown(QWidget* row) const { return rowShown(page->list(), row); }
    static QString caption(myWidget::AttribItemBase* row)
    {
        return row->getCaptionWidget()->property("text").toString();
    }
    static void click(QWidget* row) { QTest::mouseClick(row, Qt::LeftButton); }
    // Needs at least one recorded step: with an empty history the index would be -1. The cases
    // therefore assert the step count before calling it.
    static _HistoryAction lastStep()
    {
        return HistoryManager::instance()->stepAt(HistoryManager::instance()->count() - 1);
    }
    void screenshot(const char* name)
    {
        QTest::qWait(20);
        EXPECT_FALSE(vetest::saveScreenshot(stack.get(), QString::fromLatin1(name)).isEmpty());
    }
    // Writes through the metadata pointer without a store() afterwards; later reads of the item
    // see the flag because they reach the same metadata.
    static void setBiasEstimated(bool estimated) { current().source_info.metadata->hasVisualBias = estimated; }
    // An item DataManager can preview: its file exists; 100 frames, at `frame`.
    void makePreviewable(int frame)
    {
        // Opening is what creates the file on disk and gives it the name used below.
        ASSERT_TRUE(clip.open());
        RenderConfig config = current();
        config.source_info.stream_files = { QStringList { clip.fileName() } };
        config.source_info.frame_count = 100;
        config.cur_frm_idx = frame;
        store(config);
    }

    // A member rather than a local, since QTemporaryFile deletes its file on destruction and the
    // item refers to it until the case ends.
    QTemporaryFile clip;

    std::unique_ptr<SettingWidget2> stack;
    SettingPage2Stab* page = nullptr;
};

TEST_F(StabPageTest, RowsFollowTheItemFamily)
{
    using M = SourceInfo;
    // One item family with the rows expected for it; applies says whether the page is offered at
    // all, the other flags stand for single rows.
    struct Case {
        const char* name;
        ItemSpec item;
        bool applies, off, antiShake, horizon, fullLock, enhancement;
        const char* horizonCaption;
    };
    const Case cases[] = {
        { "360 video", itemOf(M::ORVANE_MEDIA_TARVO_MAX_360, velmor::ORVANE_TYPE_TARVO_MAX, 1), true, true, true, true,
            true, true, "Horizon Steady" },
        { "stereo 3D video: off and on", itemOf(M::ORVANE_MEDIA_ZELKO_STEREO, velmor::ORVANE_TYPE_ZELKO, 2), true, true,
            false, true, false, false, "On" },
        { "VR180 video: off and anti-shake", itemOf(M::ORVANE_MEDIA_TARVO_MAX_VR180, velmor::ORVANE_TYPE_TARVO_MAX, 2),
            true, true, true, false, false, false, "Horizon Steady" },
        { "single-lens video", itemOf(M::ORVANE_MEDIA_TARVO_MAX_SINGLE, velmor::ORVANE_TYPE_TARVO_MAX, 3), true, true,
            true, true, false, false, "Horizon Steady" },
        { "photo: the page does not apply",
            itemOf(M::ORVANE_MEDIA_TARVO_MAX_360, velmor::ORVANE_TYPE_TARVO_MAX, 1, true), false, false, false, false,
            false, false, "Horizon Steady" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each family is checked as the only item, so nothing from the previous case can be the
        // current one.
        DataManager::instance()->clear();
        addItem(c.item);
        frame(true);
        EXPECT_EQ(stack->isValidate(eSettingStab, current()), c.applies) << "the setting bar offers the page";
        EXPECT_EQ(shown(page->offRow()), c.off);
        EXPECT_EQ(shown(page->antiShakeRow()), c.antiShake);
        EXPECT_EQ(shown(page->horizonRow()), c.horizon);
        EXPECT_EQ(shown(page->fullLockRow()), c.fullLock);
        EXPECT_EQ(shown(page->visualEnhancementRow()), c.enhancement);
        EXPECT_EQ(shown(page->enhanceRow()), c.enhancement);
        // The caption is compared only where the page applies; the photo's entry in that column is
        // a filler.
        if (c.applies) {
            EXPECT_EQ(caption(page->horizonRow()), QString::fromUtf8(c.horizonCaption));
        }
    }
}

TEST_F(StabPageTest, ChoicesWriteModeAndHorizonWithOneUndoStepEach)
{
    addItem();
    frame(true);
    screenshot("setting_page_stabilisation");
    // Pairs the clicked row with the choice number in the undo step and with the two stored fields
    // that the choice is split into.
    struct Case {
        QWidget* row;
        int choice;
        int stabMode;
        bool gravity;
    };
    // Choices 1 and 2 both store STAB_ANTI_SHAKE and differ only in gravity_correction, so both
    // fields have to be checked. Off comes right after horizon steady, so that undoing it has to
    // bring back choice 2 and not plain anti-shake.
    const Case cases[] = {
        { page->antiShakeRow(), 1, RenderConfig::STAB_ANTI_SHAKE, false },
        { page->fullLockRow(), 3, RenderConfig::STAB_FULL_LOCK, true },
        { page->horizonRow(), 2, RenderConfig::STAB_ANTI_SHAKE, true },
        { page->offRow(), 0, RenderConfig::STAB_OFF, true },
    };
    // Carries the expected undo value along: the first step must undo to the item's initial
    // choice, the later ones to 1, 3 and 2.
    int previous = HistoryManager::getStabMode(current());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        const int before = steps();
        click(c.row);
        EXPECT_EQ(int(current().stab_mode), c.stabMode);
        EXPECT_EQ(current().gravity_correction, c.gravity);
        // A click changes two radios, the one checked and the one unchecked, but only one step may
        // result.
        ASSERT_EQ(steps(), before + 1) << "the radio losing its check records nothing";
        EXPECT_EQ(lastStep().type, HISTORY_STAB_MODE);
        EXPECT_EQ(lastStep().redoValue.toInt(), c.choice);
        EXPECT_EQ(lastStep().undoValue.toInt(), previous);
        previous = c.choice;
        // Lets the page take over the stored choice before the next row is clicked.
        frame();
    }
    // Undo of Off restores the horizon steady choice before it.
    HistoryManager::instance()->backward();
    EXPECT_EQ(HistoryManager::getStabMode(current()), 2);
    // Undo changes the stored item; the radio is checked after a frame has brought that state to
    // the page.
    frame();
    EXPECT_TRUE(page->horizonRow()->isChecked());
}

// The stereo camera has no row of its own for On: it is the horizon row under another caption, so
// the click must store the same pair of fields as choice 2.
TEST_F(StabPageTest, OnOfTheStereoCameraIsHorizonSteady)
{
    addItem(itemOf(SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, velmor::ORVANE_TYPE_ZELKO, 2));
    frame(true);
    click(page->horizonRow());
    EXPECT_EQ(int(current().stab_mode), int(RenderConfig::STAB_ANTI_SHAKE));
    EXPECT_TRUE(current().gravity_correction);
    screenshot("setting_page_stabilisation_stereo");
}

TEST_F(StabPageTest, ResetRestoresTheCameraDefault)
{
    struct Case {
        const char* name;
        ItemSpec item;
        int choice;
    };
    const Case cases[] = {
        { "dual-fisheye 360: horizon steady",
            itemOf(SourceInfo::ORVANE_MEDIA_TARVO_MAX_360, velmor::ORVANE_TYPE_TARVO_MAX, 1), 2 },
        { "single lens: off", itemOf(SourceInfo::ORVANE_MEDIA_TARVO_MAX_SINGLE, velmor::ORVANE_TYPE_TARVO_MAX, 3), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataManager::instance()->clear();
        // The history is emptied per case as well, otherwise the single expected step could not be
        // counted from zero.
        HistoryManager::instance()->clear();
        addItem(c.item);
        RenderConfig config = current();
        // Full lock is choice 3, which neither case expects as its default, so the reset always
        // has something to change and the undo value is known.
        config.stab_mode = RenderConfig::STAB_FULL_LOCK;
        // Switched on beforehand so that a reset touching it would show.
        config.use_visual_stab = true;
        store(config);
        frame(true);
        QTest::mouseClick(page->headRow()->resetButton(), Qt::LeftButton);
        EXPECT_EQ(HistoryManager::getStabMode(current()), c.choice);
        EXPECT_TRUE(current().use_visual_stab) << "the reset leaves the visual switch";
        ASSERT_EQ(steps(), 1);
        EXPECT_EQ(lastStep().redoValue.toInt(), c.choice) << "undo entry and values name the same choice";
        EXPECT_EQ(lastStep().undoValue.toInt(), 3);
        // Going back and forth applies the recorded redo value, which proves that the step holds
        // the reset's choice and not merely that the reset stored it.
        HistoryManager::instance()->backward();
        HistoryManager::instance()->forward();
        EXPECT_EQ(HistoryManager::getStabMode(current()), c.choice) << "redo gives the reset's choice";
    }
}

// Plays the render worker's part by emitting DataManager's progress and finished signals by hand,
// so the page's reactions can be checked one at a time without a real estimation.
TEST_F(StabPageTest, EnhancementShowsProgressAndEndsEnhancedWithOneUndoStep)
{
    addItem();
    // Frame 12 is the position the page has to remember when Enhance is clicked.
    makePreviewable(12);
    frame(true);
    EXPECT_EQ(caption(page->enhanceRow()), QStringLiteral("Enhance"));
    EXPECT_TRUE(page->enhanceRow()->button()->isEnabled());
    // Until a bias has been estimated there is nothing to switch, so the row shows its caption
    // without the check box.
    EXPECT_FALSE(page->visualEnhancementRow()->checkBox()->isVisible());

    QSignalSpy started(DataManager::instance(), &DataManager::startVisualBiasEstimation);
    QSignalSpy overlay(VeSignaler::instance(), &VeSignaler::sig_mainwinow_progress);
    QSignalSpy position(VeSignaler::instance(), &VeSignaler::sig_mainwinow_progress_Pos);
    QSignalSpy enhancing(VeSignaler::instance(), &VeSignaler::sig_stabEnhancing);
    QSignalSpy previews(DataManager::instance(), &DataManager::previewAt);
    click(page->enhanceRow()->button());
    // The switch goes on at the start already, while the undo step waits for the outcome.
    EXPECT_TRUE(current().use_visual_stab);
    EXPECT_EQ(started.count(), 1);
    ASSERT_EQ(overlay.count(), 1);
    EXPECT_TRUE(overlay.first().at(0).toBool());
    EXPECT_EQ(overlay.first().at(1).toString(), QStringLiteral("Visual Enhancement"));
    // The third argument is the overlay's maximum, the scale on which the positions below are
    // sent.
    EXPECT_EQ(overlay.first().at(2).toInt(), 100);
    ASSERT_EQ(enhancing.count(), 1);
    EXPECT_TRUE(enhancing.first().at(0).toBool());
    EXPECT_TRUE(page->isEnhancing());
    EXPECT_EQ(steps(), 0) << "nothing recorded before the outcome";

    // Meanwhile the preview moves on; the end returns it to frame 12.
    RenderConfig config = current();
    // Moves away from frame 12, so that a return to the current frame could be told from a return
    // to the remembered one.
    config.cur_frm_idx = 40;
    store(config);
    emit DataManager::instance()->visualBiasEstimationProgress(25.f);
    emit DataManager::instance()->visualBiasEstimationProgress(75.5f);
    ASSERT_EQ(position.count(), 2);
    EXPECT_EQ(position.at(0).at(0).toInt(), 25);
    // The fraction is cut off, not rounded: 75.5 arrives as 75, where rounding would give 76.
    EXPECT_EQ(position.at(1).at(0).toInt(), 75);

    setBiasEstimated(true); // what the render worker does on success
    // The flag has to be set before this signal, because the page's rows are judged by it
    // afterwards.
    emit DataManager::instance()->visualBiasEstimationFinished(true);
    ASSERT_EQ(overlay.count(), 2);
    EXPECT_FALSE(overlay.last().at(0).toBool());
    EXPECT_FALSE(enhancing.last().at(0).toBool());
    EXPECT_FALSE(page->isEnhancing());
    ASSERT_FALSE(previews.isEmpty());
    // The last preview request counts, as others may precede it; it must name frame 12 and not 40.
    EXPECT_EQ(previews.last().at(0).value<QSharedPointer<RenderJob>>()->start_idx, 12);
    EXPECT_TRUE(current().use_visual_stab);
    ASSERT_EQ(steps(), 1);
    EXPECT_EQ(lastStep().type, HISTORY_VISUAL_STAB);
    EXPECT_TRUE(lastStep().redoValue.toBool());
    // Undo leads to the state before the click, although the switch was already on while the
    // estimation ran.
    EXPECT_FALSE(lastStep().undoValue.toBool());

    frame();
    EXPECT_EQ(caption(page->enhanceRow()), QStringLiteral("Enhanced"));
    EXPECT_FALSE(page->enhanceRow()->button()->isEnabled());
    EXPECT_TRUE(page->visualEnhancementRow()->checkBox()->isVisible());
    EXPECT_TRUE(page->visualEnhancementRow()->getChecked());
    screenshot("setting_page_stabilisation_enhanced");

    // From now on the caption's switch turns the estimated bias on and off.
    click(page->visualEnhancementRow());
    // Unlike the estimation, a plain toggle records its step at once, the second in the history.
    EXPECT_FALSE(current().use_visual_stab);
    EXPECT_EQ(steps(), 2);
    HistoryManager::instance()->backward();
    EXPECT_TRUE(current().use_visual_stab);
}

TEST_F(StabPageTest, AFailedEnhancementTurnsTheSwitchOffAndSaysWhy)
{
    addItem();
    frame(true);
    // A choice other than the default is made first, so that a failure which also reset the mode
    // would be noticed. It records a step of its own, which is why the count is taken after it.
    click(page->fullLockRow());
    const int before = steps();
    click(page->enhanceRow()->button());
    // Has to exist before the signal is emitted: the failure opens a modal message box, and
    // something must answer it for the test to go on.
    ModalAnswerer answers;
    emit DataManager::instance()->visualBiasEstimationFinished(false);
    ASSERT_EQ(answers.texts().size(), 1);
    EXPECT_EQ(answers.texts().first(),
        QStringLiteral("Excessive motion blur detected in the current scene, unable to perform visual enhancement."));
    EXPECT_FALSE(current().use_visual_stab);
    EXPECT_EQ(int(current().stab_mode), int(RenderConfig::STAB_FULL_LOCK)) << "the choice stays";
    // A failed run leaves no trace in the history, neither for switching on nor for switching off.
    EXPECT_EQ(steps(), before);
    EXPECT_FALSE(page->isEnhancing());
}

TEST_F(StabPageTest, EnhanceDuringPlaybackStartsWhenPlaybackStops)
{
    addItem();
    makePreviewable(5);
    frame(true);
    QSignalSpy started(DataManager::instance(), &DataManager::startVisualBiasEstimation);
    // Sets the state that the page can ask for; the next line delivers the change notice. The test
    // has to do both by hand, here and when playback stops.
    DataManager::instance()->setCurJobType(RenderJob::JOB_PLAY);
    DataManagerSubject::instance()->onCurJobTypeChange(RenderJob::JOB_PLAY);
    click(page->enhanceRow()->button());
    // During playback the click only leaves a pending request; the estimation signal must not go
    // out yet.
    EXPECT_TRUE(page->isEnhancePending());
    EXPECT_EQ(started.count(), 0);
    QThreadPool::globalInstance()->waitForDone(); // the stop request ran on the pool

    RenderConfig config = current();
    // Stored before the job type changes, because the start happens inside that notice and the
    // frame to return to is taken then: 33, not the 5 from the time of the click.
    config.cur_frm_idx = 33; // where playback stopped
    store(config);
    DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
    DataManagerSubject::instance()->onCurJobTypeChange(RenderJob::JOB_PREVIEW);
    EXPECT_FALSE(page->isEnhancePending());
    EXPECT_EQ(started.count(), 1);
    // Created after the start, so it records only the preview requested at the end.
    QSignalSpy previews(DataManager::instance(), &DataManager::previewAt);
    emit DataManager::instance()->visualBiasEstimationFinished(true);
    ASSERT_FALSE(previews.isEmpty());
    EXPECT_EQ(previews.last().at(0).value<QSharedPointer<RenderJob>>()->start_idx, 33);
}

TEST_F(StabPageTest, PlaybackLeavesTheHistoryAlone)
{
    addItem();
    frame(true);
    click(page->antiShakeRow());
    frame();
    click(page->offRow());
    // Undoing one of two steps leaves a redo entry. A step recorded by mistake during playback
    // would discard it, which the redo at the end would reveal.
    HistoryManager::instance()->backward();
    ASSERT_EQ(steps(), 2);
    // The count alone would miss a moved position, so both are compared.
    const int position = HistoryManager::instance()->current();
    // Two full rounds of starting and stopping, since a fault might show only on the second
    // change.
    for (RenderJob::JobType type :
        { RenderJob::JOB_PLAY, RenderJob::JOB_PREVIEW, RenderJob::JOB_PLAY, RenderJob::JOB_PREVIEW }) {
        DataManagerSubject::instance()->onCurJobTypeChange(type);
    }
    EXPECT_EQ(steps(), 2);
    EXPECT_EQ(HistoryManager::instance()->current(), position);
    HistoryManager::instance()->forward();
    EXPECT_EQ(int(current().stab_mode), int(RenderConfig::STAB_OFF)) << "redo is still there";
}

TEST_F(StabPageTest, EditsWithoutAnItemAndForeignFramesChangeNothing)
{
    // Three ways into an edit, the row, the reset and the static setter, each tried with no item
    // in DataManager. None may record a step or create an item.
    click(page->antiShakeRow());
    page->onResetBtnClicked();
    SettingPage2Stab::setStablization(RenderConfig::STAB_FULL_LOCK, false);
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 0);

    addItem();
    frame(true);
    EXPECT_TRUE(page->offRow()->isChecked());
    RenderConfig config = current();
    config.stab_mode = RenderConfig::STAB_FULL_LOCK;
    // Changes the item behind the page's back, so the radios are out of date until a frame is
    // accepted.
    store(config);
    frame(false, RenderJob::JOB_EXPORT);
    EXPECT_TRUE(page->offRow()->isChecked()) << "export frames are not shown";
    frame();
    // The same stored state that the export frame did not bring in now shows, so the job type
    // alone made the difference.
    EXPECT_TRUE(page->fullLockRow()->isChecked());
    // Taking a state over from a frame checks a radio in code, which must not count as an edit.
    EXPECT_EQ(steps(), 0);
}

TEST_F(StabPageTest, TheTipButtonOpensTheEnhancementTips)
{
    addItem();
    frame(true);
    // Set up before the click because the dialog is modal. Dialogs that are not message boxes are
    // listed by class name in others().
    ModalAnswerer answers(true);
    click(page->tipButton());
    EXPECT_EQ(answers.others(), QStringList { QStringLiteral("CalibrationTipsDialog") });
}

} // namespace
