// The older settings panel hosted in a test window attached to the observer
// hub, over items of several camera families in DataManager: the page of each
// frame, the 360 page's controls (stored with a refresh, no undo), its
// refresh rules, frames that never write, the frame-rate choice, the colour
// section, copy and paste by shortcut, the export shortcut with the stay
// timers, and the lens calibration through a stand-in worker.

#include "app/calibration/calibrationmanager.h"
#include "app/calibration/calibrationworker.h"
#include "app/feedback/feedbackmanager.h"
#include "app/mainwindow/progressdialog.h"
#include "app/outputsetting/outputsettingdialog.h"
#include "app/render/rendertaskdialog.h"
#include "app/setting/cell/settingtitlecell.h"
#include "app/setting/page/orvanesettingpage.h"
#include "app/setting/page/settingwidget.h"
#include "app/setting/page/sourceInformation/filterlutwidget.h"
#include "app/setting/page/sourceInformation/sourceinformationwidget.h"
#include "app/setting/page/sourceInformation/titlecomboboxbasewidget.h"
#include "app/setting/syncdialog/orvaneparamsyncdialog.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/loading/loadingtipsdialog.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "tests/app/setting/panel_fixture.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

using namespace paneltest;

namespace {

// A calibration worker that answers at once, on the thread that runs it.
class StandInWorker : public CalibrationWorker {
public:
    // Notes which thread it was called on, reports one progress value and returns whatever the
    // case put into `result`, so one class plays both a successful and a failed calibration.
    bool start() override
    {
        ranOnGuiThread = QThread::currentThread() == qApp->thread();
        if (m_progress) {
            // A partial value on purpose: when the dialog later stands at 100, that number cannot
            // have come from this worker.
            m_progress(40);
        }
        ++starts;
        return result;
    }
    bool reset() override
    {
        ++resets;
        return true;
    }
    // Records the folder instead of writing files. The calibration case counts the entries to
    // prove that an unwritable folder or a cancelled choice does not get this far.
    bool output(QString folder) override
    {
        outputs << folder;
        return true;
    }
    // With no file reported here, the calibration case turns on reset and export by storing a
    // rig_fn in the item instead.
    QString calibrationFile(QString) const override { return QString(); }
    QString calibrationFile() const override { return QString(); }
    QString calibrationPath(QString) const override { return folder; }
    QString calibrationPath() const override { return folder; }

    QString folder;
    bool result = true;
    // Atomic because start() runs on a pool thread in the calibration case while the test reads
    // the count on the GUI thread.
    std::atomic<int> starts { 0 };
    int resets = 0;
    QStringList outputs;
    std::atomic<bool> ranOnGuiThread { false };
};

// Answers every modal window: message boxes are read and confirmed, other
// dialogs (sync, render, export) are recorded and closed after `inside` ran.
class Modals : public QObject {
public:
    // A modal dialog opened with its own event loop holds up the test code behind it. A timer
    // still fires inside that loop, so the dialog is answered from there, at most one 15 ms tick
    // after it shows.
    Modals()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(15);
    }
    // Called while the dialog is still open, before its close is queued. Message boxes and the
    // progress dialog do not reach it.
    std::function<void(QWidget*)> inside;
    // Filled by message boxes alone, whereas `kinds` gets an entry for each box and each other
    // dialog. The progress dialog appears in neither and is counted in `progressSeen`.
    QStringList texts;
    QStringList kinds;
    int progressSeen = 0;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        // The "seen" property marks a window already answered. Without it the next tick would
        // record the same dialog again while its click or close is still queued.
        if (!modal || !modal->isVisible() || modal->property("seen").toBool()) {
            return;
        }
        if (qobject_cast<ProgressDialog*>(modal)) {
            // Closed by the calibration's own completion.
            modal->setProperty("seen", true);
            // The mark is not taken off a progress dialog, so one that is reused counts once
            // however often it opens.
            ++progressSeen;
            return;
        }
        modal->setProperty("seen", true);
        if (auto* box = qobject_cast<velmor::VeMessageBox*>(modal)) {
            texts << box->textLabel()->text();
            kinds << QStringLiteral("box");
            // Queued with no delay so that poll() returns first. With the button as context object
            // the click is dropped if the box is gone by then.
            QTimer::singleShot(0, box->okButton(), &QPushButton::click);
            return;
        }
        // The class name is what the cases compare with, for example "OrvaneParamSyncDialog".
        kinds << QString::fromLatin1(modal->metaObject()->className());
        if (inside) {
            inside(modal);
        }
        // Dialogs are reused: the next opening is answered again.
        QTimer::singleShot(0, modal, [modal] {
            // Closing comes before clearing the mark, so no tick can meet a dialog that is both
            // visible and unmarked.
            modal->close();
            modal->setProperty("seen", false);
        });
    }
    QTimer m_timer;
};

// Hosts a fresh panel for each case in a window of its own, attached to the observer hub. Cases
// add items with add(), let a finished frame refresh the page with frame() or frameOf(), act
// through click() and then compare the stored item and the number of saves.
class LegacyPanelTest : public PanelTest {
protected:
    static void SetUpTestSuite()
    {
        // A static SetUpTestSuite hides the one of the base class, and the test framework calls
        // just this one. Without the explicit call the shared set-up would be skipped.
        PanelTest::SetUpTestSuite();
        ShortCutConfigManager::instance()->initDefaultConfigTable();
    }
    // The calibration worker of the running case: each case has one of its
    // own, so what it counts starts at nothing (a repeated run too).
    static std::shared_ptr<StandInWorker>& worker()
    {
        // Returned by reference so that SetUp() can put a new worker into the same variable.
        static std::shared_ptr<StandInWorker> w;
        return w;
    }

    void SetUp() override
    {
        // Created and registered before the panel exists. The manager gets the same shared worker
        // that the case inspects later.
        worker() = std::make_shared<StandInWorker>();
        CalibrationManager::instance()->setWorker(velmor::ORVANE_TYPE_TARVO, worker());
        PanelTest::SetUp();
        host = std::make_unique<QWidget>();
        host->setWindowTitle(QStringLiteral("Host"));
        auto* layout = new QHBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The stretch takes the spare width, so the panel sits at the right edge of the host.
        layout->addStretch();
        panel = new SettingWidget(host.get());
        layout->addWidget(panel);
        host->resize(330, 1000);
        // Attached before any item is added, so the first finished frame of a case already reaches
        // the panel.
        DataManagerSubject::instance()->attach(panel);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        // The cast is not checked at run time: it relies on page 0 being the 360 page. The ASSERT
        // below covers a null page and not one of another class.
        page = static_cast<OrvaneSettingPage*>(panel->page(0));
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override
    {
        // Destroys the panel and the page along with the window, so `panel` and `page` must not be
        // used after this. It runs before the base class tears down, the reverse of the order in
        // SetUp().
        host.reset(); // the panel leaves the hub as it goes
        PanelTest::TearDown();
    }

    // Adds an item with its own uuid and source frame rate; it becomes current.
    int add(ItemSpec spec, const std::function<void(RenderConfig&)>& tweak = {})
    {
        // The count before adding is the position the new item will take: 0 for the first, 1 for
        // the second. Callers keep it to address the item later.
        const int index = DataManager::instance()->getRenderConfigCount();
        RenderConfig config = makeItem(spec, index);
        // The copy case depends on this form: the third item added is "item-2".
        config.source_info.uuid = QStringLiteral("item-%1").arg(index);
        // This is 30000 / 1001, which the page shows as 29.97. The frame-rate case checks that the
        // full value comes back and not the rounded one.
        config.source_info.video_fps = 29.97002997;
        config.source_info.display_width = 5760;
        config.source_info.display_height = 2880;
        // The last frame is then 299, the end index that the reset case expects.
        config.source_info.frame_count = 300;
        config.stab_mode = 0;
        // Runs after all the defaults above, so a case can override any of them. An empty function
        // is allowed and skipped.
        if (tweak) {
            tweak(config);
        }
        DataManager::instance()->addRenderConfig(config, false);
        return index;
    }
    // A finished frame of another item than the current one.
    static void frameOf(int index, RenderJob::JobType type = RenderJob::JOB_REFRESH)
    {
        // Lets jobs still on the pool finish first, so that their results do not mix with the
        // frame sent here.
        QThreadPool::globalInstance()->waitForDone();
        auto job
            = QSharedPointer<RenderJob>::create(DataManager::instance()->getRenderConfigByIndex(index), OutputInfo());
        job->jobType = type;
        // Hands the job to the hub directly, so the panel refreshes without anything being
        // rendered. Events are then processed so that queued reactions are done when the function
        // returns.
        DataManagerSubject::instance()->onStitchFrameFinished(job);
        QApplication::processEvents();
    }
    // Looks a widget up by object name. A wrong name is reported but the null pointer is still
    // returned, since ASSERT cannot be used in a function that returns a value. Callers that
    // dereference the result rely on the name being right.
    template <typename T> T* find(const char* name) const
    {
        T* w = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Asks whether the widget would show if the page did, so a panel that is covered or on another
    // page does not affect the answer.
    bool shown(const char* name) const { return find<QWidget>(name)->isVisibleTo(page); }
    void click(const char* name)
    {
        auto* button = find<QAbstractButton>(name);
        // ASSERT leaves only this helper and not the calling case, whose next checks still run.
        ASSERT_TRUE(button->isVisible()) << name;
        // The point lies 8 pixels from the left edge, where a check box or radio button has its
        // indicator. The middle of a wide widget can fall beyond the label, where a click has no
        // effect.
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
        // Work that the click put on the pool is finished before the caller compares
        // configurations or counts saves.
        QThreadPool::globalInstance()->waitForDone();
    }
    void screenshot(const char* name)
    {
        QTest::qWait(20);
        EXPECT_FALSE(vetest::saveScreenshot(host.get(), QString::fromLatin1(name)).isEmpty());
    }

    std::unique_ptr<QWidget> host;
    // Borrowed pointers: the host window owns the panel and its pages.
    SettingWidget* panel = nullptr;
    OrvaneSettingPage* page = nullptr;
};

ItemSpec tarvoMax()
{
    // Relies on the defaults of ItemSpec describing a Tarvo Max video in the log profile, so
    // changing those defaults changes the cases built on it.
    return ItemSpec();
}

ItemSpec stereo()
{
    ItemSpec s;
    // The media kind decides which page a frame brings up. Camera and layout are set to agree with
    // it.
    s.kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    s.camera = velmor::ORVANE_TYPE_ZELKO;
    s.layout = velmor::EM_LAYOUT_STEREO_180;
    s.colorProfile = 0;
    s.file = QStringLiteral("/media/ZELKO_0001.mp4");
    return s;
}

ItemSpec quindle()
{
    ItemSpec s;
    s.kind = SourceInfo::ORVANE_MEDIA_QUINDLE_VR180;
    s.camera = velmor::ORVANE_TYPE_QUINDLE;
    s.layout = velmor::EM_LAYOUT_STEREO_180;
    s.colorProfile = 0;
    s.file = QStringLiteral("/media/QUINDLE_0001.mp4");
    return s;
}

ItemSpec photo()
{
    ItemSpec s;
    // The 360 kind with an image type: the page stays the same as for a video, but the photo does
    // not count as the same mode when settings are synced.
    s.kind = SourceInfo::ORVANE_MEDIA_TARVO_360;
    s.type = SourceInfo::MEDIA_TYPE_IMAGE;
    s.camera = velmor::ORVANE_TYPE_TARVO;
    s.colorProfile = 0;
    s.file = QStringLiteral("/media/IMG_0001.jpg");
    return s;
}

TEST_F(LegacyPanelTest, PanelIsCoveredUntilTheFirstFrameThenShowsThePageOfTheMediaKind)
{
    EXPECT_TRUE(panel->placeholder()->isVisible());
    EXPECT_FALSE(panel->syncButton()->isEnabled());
    EXPECT_EQ(panel->renderButton()->getText(), QStringLiteral("0/0"));
    EXPECT_EQ(panel->syncButton()->text(), QStringLiteral("Sync to Selected"));

    // The items get indexes 0, 1 and 2. The last one added is current, so frame() below refreshes
    // the 360 video and not a stereo item.
    add(stereo());
    add(quindle());
    const int video = add(tarvoMax());
    frame();
    EXPECT_FALSE(panel->placeholder()->isVisible());
    EXPECT_EQ(panel->currentIndex(), 0);
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(page->getScrollArea()->isVisible());
    // The pages' scroll areas fill the panel above the buttons; the placeholder covers it.
    EXPECT_EQ(page->getScrollArea()->size(), QSize(panel->width(), panel->height() - 76 - 60));
    // The 136 pixels kept for the buttons do not change, so the area has to follow the panel: one
    // 800 tall leaves 800 - 76 - 60 = 664.
    host->resize(360, 800);
    QApplication::processEvents();
    EXPECT_EQ(page->getScrollArea()->size(), QSize(panel->width(), panel->height() - 76 - 60));
    EXPECT_EQ(panel->placeholder()->size(), panel->size());
    host->resize(330, 1000);
    QApplication::processEvents();
    screenshot("legacy_panel_360_video");

    // An export frame of another kind changes nothing.
    frameOf(0, RenderJob::JOB_EXPORT);
    EXPECT_EQ(panel->currentIndex(), 0);
    // A stereo frame shows the stereo page when the panel has one.
    frameOf(0);
    // Page 1 may be absent, and the panel then has to stay on the page it already shows.
    if (panel->page(1)) {
        EXPECT_EQ(panel->currentIndex(), 1);
        EXPECT_FALSE(page->isVisible());
    } else {
        EXPECT_EQ(panel->currentIndex(), 0) << "no page for the kind: the shown one stays";
    }
    frameOf(video);
    EXPECT_EQ(panel->currentIndex(), 0);

    // The task counter and the media-empty cover.
    emit VeSignaler::instance()->taskCountChange(2, 5);
    QApplication::processEvents();
    EXPECT_EQ(panel->renderButton()->getText(), QStringLiteral("2/5"));
    DataManagerSubject::instance()->onMediaEmpty(true);
    EXPECT_TRUE(panel->placeholder()->isVisible());
    EXPECT_FALSE(panel->outputButton()->isEnabled());
    // Export is available again as soon as media is back. The cover is checked only after the next
    // frame.
    DataManagerSubject::instance()->onMediaEmpty(false);
    EXPECT_TRUE(panel->outputButton()->isEnabled());
    frame();
    EXPECT_FALSE(panel->placeholder()->isVisible());
}

TEST_F(LegacyPanelTest, StereoMotionProcessingShowsTheLoadingDialogUntilItEnds)
{
    EXPECT_EQ(panel->loadingDialog()->tipsLabel()->text(), QStringLiteral("Stabilizing\u2026"));
    EXPECT_FALSE(panel->loadingDialog()->isVisible());
    bool shownMeanwhile = false;
    // Armed before the start signal is sent. If showing the dialog holds the event loop, the code
    // after the emit does not run until the end signal arrives, and this timer is what sends it.
    QTimer::singleShot(100, panel, [this, &shownMeanwhile] {
        shownMeanwhile = panel->loadingDialog()->isVisible();
        emit DataManager::instance()->ZELKOImuProcessFinished();
    });
    emit DataManager::instance()->ZELKOImuProcessStarted();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownMeanwhile; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->loadingDialog()->isVisible(); }, 5000));
}

TEST_F(LegacyPanelTest, ALanguageSwitchRewritesThePagesTexts)
{
    add(tarvoMax());
    frame();
    auto* title = find<SettingTitleCell>("sourceInfomationTitleBar");
    auto* summary = find<SourceInformationWidget>("sourceInfomationContainer");
    EXPECT_EQ(title->titleText(), QStringLiteral("Information"));
    EXPECT_EQ(summary->resolutionLabel()->text(), QStringLiteral("5760x2880 | 29.97p"));
    auto* language = velmor::VeLanguageManager::instance();
    // No frame follows, so the new texts must come from the language switch itself.
    language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_EQ(title->titleText(), QStringLiteral("Informationen"));
    // The separator belongs to the translation too: the German text has no spaces around the bar.
    EXPECT_EQ(summary->resolutionLabel()->text(), QStringLiteral("5760x2880|29.97p"));
    EXPECT_EQ(find<velmor::ComboBox>("fpsComboBox")->itemText(0),
        language->getValue(QStringLiteral("SettingWidget_Original")));
    // The language manager outlives the case, and other cases compare English texts.
    language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_EQ(title->titleText(), QStringLiteral("Information"));
    EXPECT_EQ(panel->syncButton()->text(), QStringLiteral("Sync to Selected"));
}

TEST_F(LegacyPanelTest, EachControlStoresTheCurrentItemWithARefreshAndNoUndo)
{
    add(tarvoMax(), [](RenderConfig& c) {
        // Without ambisonic sound the audio group is hidden, and the vignetting box needs the
        // lens-shading flag. click() fails on a control that is not visible.
        c.source_info.has_ambisonic = true;
        c.source_info.metadata->needLensShading = 1;
        // The check boxes start off, so the first click on each one has to turn it on.
        c.color_correction_on = false;
        c.defringe_on = false;
        c.lsc_mode = 0;
    });
    frame();
    using Check = std::function<bool(const RenderConfig&)>;
    // The rows run in order on one item, each starting from what the row before left. Choices that
    // equal the starting state therefore come after another choice of their group: "offRadioBtn"
    // asks for stab_mode 0, which add() has already set. The vignetting box is clicked twice to go
    // from 0 to 1 and back.
    const struct {
        const char* control;
        Check check;
    } cases[] = {
        { "LensProtectorsRadioButton", [](const RenderConfig& c) { return c.lens_cover_mode == 2; } },
        { "NormalRadioButton", [](const RenderConfig& c) { return c.lens_cover_mode == 0; } },
        { "fullViewLockRadioBtn", [](const RenderConfig& c) { return c.stab_mode == 2 && c.gravity_correction; } },
        // Horizon steady is anti-shake levelled by gravity.
        { "freeViewRadioBtn", [](const RenderConfig& c) { return c.stab_mode == 1 && c.gravity_correction; } },
        { "offRadioBtn", [](const RenderConfig& c) { return c.stab_mode == 0 && c.gravity_correction; } },
        { "colorCorrectionCheckBox", [](const RenderConfig& c) { return c.color_correction_on; } },
        { "defrigeCheckBox", [](const RenderConfig& c) { return c.defringe_on; } },
        { "vignettingCheckBox", [](const RenderConfig& c) { return c.lsc_mode == 1; } },
        { "vignettingCheckBox", [](const RenderConfig& c) { return c.lsc_mode == 0; } },
        { "offRadioButton",
            [](const RenderConfig& c) {
                return !c.optical_flow_on && !c.with_optical_flow_on && !c.use_dynamic_stitch && !c.with_dynamic_stitch;
            } },
        { "dynamicStitchingRadioButton",
            [](const RenderConfig& c) {
                // Dynamic stitching includes optical flow, so all four flags are on, while the
                // optical-flow choice turns on only its own pair. The with_ flags keep the user's
                // choice apart from the flags in effect, which dive mode depends on.
                return c.optical_flow_on && c.with_optical_flow_on && c.use_dynamic_stitch && c.with_dynamic_stitch;
            } },
        { "opticalFlowRadioButton",
            [](const RenderConfig& c) {
                return c.optical_flow_on && c.with_optical_flow_on && !c.use_dynamic_stitch && !c.with_dynamic_stitch;
            } },
        { "windNoiseReductionCheckBox", [](const RenderConfig& c) { return c.wind_noise_reduction; } },
        { "highRadioBtn", [](const RenderConfig& c) { return c.noise_reduction_level == 3; } },
        { "lowRadioBtn", [](const RenderConfig& c) { return c.noise_reduction_level == 1; } },
        { "noneRadioBtn", [](const RenderConfig& c) { return c.noise_reduction_level == 0; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        // Taken anew for each row, so the check below is about one click and not about a running
        // total.
        const int savesBefore = saves();
        click(c.control);
        EXPECT_TRUE(c.check(current()));
        EXPECT_EQ(saves(), savesBefore + 1) << "stored with a refresh, which saves";
        EXPECT_EQ(steps(), 0) << "no undo record";
        // Refreshing sets the same controls that the user clicks. If that triggered their
        // handlers, the page would store the item again, so the check is repeated after the frame.
        frame();
        EXPECT_TRUE(c.check(current())) << "the refresh writes nothing back";
    }
    screenshot("legacy_panel_360_edited");
}

TEST_F(LegacyPanelTest, DiveModeKeepsTheEnhancementChoiceAndDisablesItsButtons)
{
    add(tarvoMax(), [](RenderConfig& c) {
        // Camera type and media kind are changed together so that the item describes one camera
        // whichever of them a rule reads.
        c.source_info.metadata->type = velmor::ORVANE_TYPE_KESTRA;
        c.source_info.media_kind = SourceInfo::ORVANE_MEDIA_KESTRA_360;
    });
    frame();
    EXPECT_TRUE(shown("DiveModeRadioButton"));
    EXPECT_FALSE(shown("LensProtectorsRadioButton"));
    click("opticalFlowRadioButton");
    frame();
    click("DiveModeRadioButton");
    RenderConfig c = current();
    // The lens cover modes are 0 for normal, 1 for dive and 2 for protectors.
    EXPECT_EQ(c.lens_cover_mode, 1);
    EXPECT_FALSE(c.optical_flow_on);
    EXPECT_FALSE(c.use_dynamic_stitch);
    // Dive mode clears the flags in effect and leaves the with_ flag standing. That flag is the
    // only trace of the user's choice while the buttons are disabled.
    EXPECT_TRUE(c.with_optical_flow_on);
    frame();
    EXPECT_FALSE(find<QWidget>("opticalFlowRadioButton")->isEnabled());
    EXPECT_FALSE(find<QWidget>("dynamicStitchingRadioButton")->isEnabled());
    EXPECT_FALSE(find<QRadioButton>("opticalFlowRadioButton")->isChecked());
    // The page shows what is in effect, so "off" is checked although optical flow is still
    // remembered.
    EXPECT_TRUE(find<QRadioButton>("offRadioButton")->isChecked());
    click("NormalRadioButton");
    EXPECT_TRUE(current().optical_flow_on) << "the remembered choice comes back";
    // Choosing optical flow had set the remembered dynamic flag to false, so nothing but optical
    // flow returns.
    EXPECT_FALSE(current().use_dynamic_stitch);
}

TEST_F(LegacyPanelTest, WithoutItemsNoControlWritesOrStamps)
{
    const int savesBefore = saves();
    for (const char* name : { "NormalRadioButton", "offRadioBtn", "defrigeCheckBox", "windNoiseReductionCheckBox",
             "opticalFlowRadioButton", "fpsResetBtn" }) {
        auto* button = find<QAbstractButton>(name);
        // Calls the button directly because the panel is still covered, and the click() helper
        // insists on a visible button.
        button->click();
    }
    // Raises the signal by hand, as if the user had picked an entry.
    find<velmor::ComboBox>("fpsComboBox")->textActivated(QStringLiteral("25"));
    page->onResetBtnClicked();
    page->onAudioResetBtnClicked();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(saves(), savesBefore);
    // Still zero, so none of the handlers created an item in order to have something to store.
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 0);
}

TEST_F(LegacyPanelTest, RefreshRulesFollowTheItem)
{
    // Each entry takes an item, an optional change to it and the widgets that must be shown or
    // hidden after one frame. Widgets in neither list are not checked.
    struct Case {
        const char* name;
        ItemSpec spec;
        std::function<void(RenderConfig&)> tweak;
        QStringList shownWidgets;
        QStringList hiddenWidgets;
    };
    const QList<Case> cases = {
        { "Tarvo Max video", tarvoMax(), {},
            { "stitchingModeGroupBox", "LensProtectorsRadioButton", "calibrationWidget", "stabilizaitonGroupBox",
                "offRadioBtn", "colorCorrectionCheckBox", "stitchEnhanceGroupBox", "fpsWidget", "filterTitleWidget",
                "filterContainer" },
            { "DiveModeRadioButton", "freeViewCheckBox", "gravityCorrectionCheckBox", "vignettingCheckBox",
                "audioGroupBox", "audioEditWidget" } },
        { "already stitched video", tarvoMax(),
            [](RenderConfig& c) {
                // Being stitched outweighs the other flags: vignetting stays hidden although lens
                // shading is set, while the audio group still shows for ambisonic sound.
                c.source_info.metadata->stitched = true;
                c.source_info.has_ambisonic = true;
                c.source_info.metadata->needLensShading = 1;
            },
            { "defrigeCheckBox", "fpsWidget", "audioGroupBox" },
            { "stitchingModeGroupBox", "calibrationWidget", "stabilizaitonGroupBox", "colorCorrectionCheckBox",
                "gravityCorrectionCheckBox", "vignettingCheckBox", "stitchEnhanceGroupBox" } },
        { "photo", photo(), {}, { "gravityCorrectionCheckBox", "stitchingModeGroupBox", "calibrationWidget" },
            { "stabilizaitonGroupBox", "fpsWidget", "filterTitleWidget", "filterContainer" } },
        { "single-lens video", tarvoMax(),
            [](RenderConfig& c) { c.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_SINGLE; },
            { "freeViewCheckBox", "stabilizaitonGroupBox" },
            { "offRadioBtn", "freeViewRadioBtn", "fullViewLockRadioBtn", "colorCorrectionCheckBox",
                "calibrationWidget" } },
        { "SDR Tarvo Max video", tarvoMax(), [](RenderConfig& c) { c.source_info.color_profile = 0; }, {},
            { "filterTitleWidget", "filterContainer" } },
        { "video without gyroscope", tarvoMax(), [](RenderConfig& c) { c.source_info.metadata->hasImu = false; }, {},
            { "stabilizaitonGroupBox" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the item of the entry before, so each entry is judged with a single item, at index
        // 0.
        DataManager::instance()->clear();
        add(c.spec, c.tweak);
        frame();
        for (const QString& name : c.shownWidgets) {
            EXPECT_TRUE(shown(qPrintable(name))) << qPrintable(name);
        }
        for (const QString& name : c.hiddenWidgets) {
            EXPECT_FALSE(shown(qPrintable(name))) << qPrintable(name);
        }
        // Spaces become underscores for the file name, so "already stitched video" is saved as
        // legacy_panel_already_stitched_video.
        screenshot(qPrintable(QStringLiteral("legacy_panel_%1").arg(QString::fromLatin1(c.name).replace(' ', '_'))));
    }

    // Hidden rows shorten their section by one pitch each (row 20 + spacing 10).
    DataManager::instance()->clear();
    // The last entry above hid the stabilization group, so a plain item is brought back before the
    // heights are read.
    add(tarvoMax());
    frame();
    EXPECT_EQ(find<QWidget>("stabilizaitonGroupBox")->height(), 170 - 30) << "the single-lens check box is hidden";
    // Two rows are hidden for this item, gravity correction and vignetting, which leaves 170 - 60
    // = 110.
    EXPECT_EQ(find<QWidget>("processGroupBox")->height(), 170 - 2 * 30);
}

TEST_F(LegacyPanelTest, FiftyRefreshedFramesWriteNothing)
{
    // Values the page cannot show as they are: HDR Pro output, a LUT whose
    // file is gone, a lens-shading mode of 2, a frame-rate index.
    add(tarvoMax(), [](RenderConfig& c) {
        c.source_info.color_profile = 3;
        c.output_color_space = 3;
        c.cur_LUT = QStringLiteral("/nowhere/Gone.cube");
        c.lut_files = QStringList { QStringLiteral("/nowhere/Gone.cube") };
        c.lsc_mode = 2;
        c.em_videoType = 4;
        c.source_info.metadata->needLensShading = 1;
    });
    const RenderConfig before = current();
    const int savesBefore = saves();
    for (int i = 0; i < 50; ++i) {
        frame(i == 0);
    }
    // A save started in the background has to finish before the count is compared, or it would be
    // missed.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(saves(), savesBefore);
    EXPECT_EQ(steps(), 0);
    const RenderConfig after = current();
    // Writing the page's state back would lose this value: 3 is displayed as choice 0, and choice
    // 0 stores 2.
    EXPECT_EQ(after.output_color_space, 3);
    EXPECT_EQ(after.cur_LUT, before.cur_LUT);
    EXPECT_EQ(after.lut_files, before.lut_files);
    // The check box stores 0 or 1, so a refresh that wrote back would turn this 2 into 1.
    EXPECT_EQ(after.lsc_mode, 2);
    EXPECT_EQ(after.em_videoType, 4);
    // What the page shows for them.
    auto* colour = find<FilterLutWidget>("filterContainer");
    EXPECT_EQ(colour->colorSpaceRow()->comboBox()->currentText(), QStringLiteral("HDR - Rec.2020 HLG"));
    EXPECT_TRUE(find<QCheckBox>("vignettingCheckBox")->isChecked());
    // The index 4 stored in em_videoType picks the entry shown as 29.97.
    EXPECT_EQ(find<velmor::ComboBox>("fpsComboBox")->currentText(), QStringLiteral("29.97"));
}

TEST_F(LegacyPanelTest, ColourSectionStoresTheUsersChoice)
{
    add(tarvoMax(), [](RenderConfig& c) { c.output_color_space = 0; });
    frame();
    auto* colour = find<FilterLutWidget>("filterContainer");
    QComboBox* box = colour->colorSpaceRow()->comboBox();
    EXPECT_EQ(box->count(), 3) << "log footage offers VM-Log";
    EXPECT_EQ(box->currentText(), QStringLiteral("SDR - Rec.709"));
    // The position in the list is not the stored value: entry 0 stores 2, entry 1 stores 0 and
    // entry 2 stores 1. Setting the index from code is enough to store the choice here.
    box->setCurrentIndex(0);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(current().output_color_space, 2);
    frame();
    EXPECT_EQ(box->currentIndex(), 0);
    box->setCurrentIndex(2);
    EXPECT_EQ(current().output_color_space, 1);
    frame();
    // With VM-Log output chosen, the row for LUTs is hidden.
    EXPECT_FALSE(colour->lutRow()->isVisibleTo(page));

    // The summary of the same item.
    auto* summary = find<SourceInformationWidget>("sourceInfomationContainer");
    EXPECT_EQ(summary->resolutionLabel()->text(), QStringLiteral("5760x2880 | 29.97p"));
    EXPECT_EQ(summary->colorRangeLabel()->text(), QStringLiteral("8bit, Rec.2020, VM-Log"));

    // Folding the section's title hides it; the refresh keeps it folded.
    auto* title = find<SettingTitleCell>("filterTitleWidget");
    QTest::mouseClick(title->switchButton(), Qt::LeftButton);
    EXPECT_FALSE(colour->isVisibleTo(page));
    frame();
    // A refresh decides again which sections log footage shows. It must respect the fold, or the
    // section would open again at the next frame.
    EXPECT_FALSE(colour->isVisibleTo(page));
    // The title has to stay, as its button is the way to open the section again.
    EXPECT_TRUE(title->isVisibleTo(page));
}

TEST_F(LegacyPanelTest, FrameRateChoiceAndReset)
{
    add(tarvoMax());
    frame();
    auto* box = find<velmor::ComboBox>("fpsComboBox");
    const int savesBefore = saves();
    // The box already stands at Original, so this picks the entry in effect once more.
    box->textActivated(QStringLiteral("Original"));
    EXPECT_EQ(saves(), savesBefore) << "the choice in effect changes nothing";
    // Setting the index from code does not emit textActivated, so the signal is raised separately
    // to complete the user's pick. Entry 3 then gives em_videoType 3 and a rate of 25.
    box->setCurrentIndex(3);
    box->textActivated(QStringLiteral("25"));
    EXPECT_EQ(current().em_videoType, 3);
    EXPECT_DOUBLE_EQ(current().fps, 25.0);
    frame();
    box->setCurrentIndex(0);
    box->textActivated(QStringLiteral("Original"));
    EXPECT_EQ(current().em_videoType, 0);
    // Original takes the rate from the source, with all its digits.
    EXPECT_DOUBLE_EQ(current().fps, 29.97002997);
    frame();

    box->setCurrentIndex(9);
    box->textActivated(QStringLiteral("60"));
    click("fpsResetBtn");
    EXPECT_EQ(current().em_videoType, 0);
    EXPECT_DOUBLE_EQ(current().fps, 29.97002997);
    EXPECT_EQ(box->currentText(), QStringLiteral("29.97")) << "until the refresh puts Original back";
    frame();
    EXPECT_EQ(box->currentIndex(), 0);
}

TEST_F(LegacyPanelTest, ResetButtonsRestoreTheDefaults)
{
    add(photo(), [](RenderConfig& c) {
        // Made a single-lens photo, and the fields below are moved away from the values expected
        // after the reset, so that an untouched field cannot pass for a restored one.
        c.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_SINGLE;
        c.gravity_correction = false;
        c.color_correction_on = false;
        c.aspect_ratio = 2.0f;
        c.use_dynamic_stitch = c.with_dynamic_stitch = true;
        // Two empty keyframes are enough to show that the reset clears the list.
        c.keyframes_equi.resize(2);
        c.wind_noise_reduction = true;
        c.noise_reduction_level = 2;
    });
    frame();
    // The spy is set up before the click, since the signal is checked as part of the reset.
    QSignalSpy deleted(VeSignaler::instance(), &VeSignaler::sig_deleteKeyPoints);
    auto* edit = find<SettingTitleCell>("editWidget");
    ASSERT_TRUE(edit->resetButton()->isVisible());
    QTest::mouseClick(edit->resetButton(), Qt::LeftButton);
    QThreadPool::globalInstance()->waitForDone();
    const RenderConfig c = current();
    EXPECT_FLOAT_EQ(c.aspect_ratio, 1.0f);
    EXPECT_TRUE(c.gravity_correction);
    EXPECT_TRUE(c.color_correction_on);
    EXPECT_TRUE(c.defringe_on);
    EXPECT_FALSE(c.use_dynamic_stitch) << "the record's default";
    EXPECT_TRUE(c.keyframes_equi.empty());
    // The end goes back to the last frame: 300 frames are numbered 0 to 299.
    EXPECT_EQ(c.end_frm_idx, 299);
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted.first().at(0).toInt(), 0);
    EXPECT_EQ(steps(), 0);

    // Playback disables the reset buttons, calibration and frame rate.
    panel->curJobTypeChange(RenderJob::JOB_PLAY);
    EXPECT_FALSE(edit->resetButton()->isEnabled());
    EXPECT_FALSE(find<QWidget>("calibrationWidget")->isEnabled());
    EXPECT_FALSE(panel->outputButton()->isEnabled());
    EXPECT_FALSE(panel->syncButton()->isEnabled());
    // Leaving playback has to undo the locks, so the same buttons are checked again after a
    // refresh job.
    panel->curJobTypeChange(RenderJob::JOB_REFRESH);
    EXPECT_TRUE(edit->resetButton()->isEnabled());
    EXPECT_TRUE(panel->outputButton()->isEnabled());
}

TEST_F(LegacyPanelTest, AudioResetClearsTheNoiseSettings)
{
    add(tarvoMax(), [](RenderConfig& c) {
        // The audio section is hidden for an item without ambisonic sound.
        c.source_info.has_ambisonic = true;
        c.wind_noise_reduction = true;
        c.noise_reduction_level = 2;
    });
    frame();
    auto* audio = find<SettingTitleCell>("audioEditWidget");
    QTest::mouseClick(audio->resetButton(), Qt::LeftButton);
    EXPECT_FALSE(current().wind_noise_reduction);
    EXPECT_EQ(current().noise_reduction_level, 0);
    frame();
    // The stored values are checked first and the page after a frame, since the buttons follow the
    // item through the refresh.
    EXPECT_TRUE(find<QRadioButton>("noneRadioBtn")->isChecked());
}

TEST_F(LegacyPanelTest, SyncRulesOfThe360Page)
{
    const int video = add(tarvoMax());
    const int other = add(tarvoMax());
    const int shot = add(photo());
    const int zelko = add(stereo());
    Q_UNUSED(zelko);
    // For the current item a selection of one is never enough.
    EXPECT_FALSE(page->canSync({ zelko }, -1));
    // An empty selection holds nothing that differs, so it counts as the same mode.
    EXPECT_TRUE(page->isSameMode({}, video));
    // One other video is enough here because the current item is named explicitly.
    EXPECT_TRUE(page->canSync({ other }, video));
    EXPECT_FALSE(page->canSync({ video }, video)) << "an item onto itself";
    EXPECT_FALSE(page->canSync({ shot }, video)) << "a video onto a photo";
    EXPECT_FALSE(page->canSync({ video, other }, zelko)) << "stereo items never sync through this page";

    // With nothing selected the "any" flags are false and the "all" flags are true, because no
    // item contradicts them. othersInLog behaves like an "all" flag, while currentInLog needs a
    // real current item and stays false.
    const ParamSyncCondition empty = AbstractSettingPage::syncConditionOf({});
    EXPECT_FALSE(empty.anyStitched);
    EXPECT_FALSE(empty.anySingleLens);
    EXPECT_TRUE(empty.all360 && empty.allFourChannelAudio && empty.allLensShading && empty.allTarvoMaxColorProfile);
    EXPECT_FALSE(empty.currentInLog);
    EXPECT_TRUE(empty.othersInLog);
    const ParamSyncCondition two = AbstractSettingPage::syncConditionOf({ video, shot });
    EXPECT_FALSE(two.allTarvoMaxColorProfile) << "the photo is a Tarvo file";
    // The stereo item added last is current, so the video and the photo both count as others, and
    // the photo is not in the log profile.
    EXPECT_FALSE(two.othersInLog);
    EXPECT_FALSE(two.allFourChannelAudio);
}

TEST_F(LegacyPanelTest, SectionHeightFollowsHiddenRowsAndTheSelectionReachesTheSyncDialog)
{
    QWidget section;
    auto* layout = new QVBoxLayout(&section);
    layout->setSpacing(4);
    QList<QWidget*> rows;
    for (int i = 0; i < 5; ++i) {
        auto* row = new QLabel(QStringLiteral("row"), &section);
        row->setFixedHeight(20);
        layout->addWidget(row);
        rows << row;
    }
    // The section is not shown at any point, so isVisible() would be false for all five rows. Just
    // the explicit hide() tells these two apart.
    rows[1]->hide();
    rows[3]->hide();
    page->calculateHeight(&section, 200);
    // Each hidden row takes away its height and one spacing: 200 - 2 * 24 = 152. Both numbers
    // differ from those of the page's own sections, so they must be read from this layout.
    EXPECT_EQ(section.height(), 200 - 2 * (20 + 4));
    page->calculateHeight(nullptr, 200); // logged, nothing else

    const int video = add(tarvoMax());
    const int shot = add(photo());
    frame();
    QList<int> selection { video, shot };
    DataManager::instance()->setSelectedIndex(selection);
    QApplication::processEvents();
    const ParamSyncCondition expected = AbstractSettingPage::syncConditionOf(selection);
    // Read only after the selection was set and events were processed, since that is what carries
    // the condition to the dialog.
    const ParamSyncCondition& written = page->syncDialog()->syncCondition();
    EXPECT_EQ(written.allTarvoMaxColorProfile, expected.allTarvoMaxColorProfile);
    EXPECT_EQ(written.currentInLog, expected.currentInLog);
    // The current item is left out of "others". The photo is current here, so just the video is
    // asked and the answer is true, whereas the same two items give false when a third one is
    // current.
    EXPECT_EQ(written.othersInLog, expected.othersInLog);
    EXPECT_FALSE(written.currentInLog) << "the current item is the photo, not in the log profile";
    EXPECT_TRUE(written.othersInLog) << "the other selected item is the log video";
    EXPECT_FALSE(panel->syncButton()->isEnabled()) << "a photo and a video are not the same mode";
}

TEST_F(LegacyPanelTest, CopyAndPasteByShortcutOpenTheSyncDialogOnTheCopiedItem)
{
    const int first = add(photo());
    const int second = add(tarvoMax());
    const int third = add(tarvoMax());
    Q_UNUSED(first);
    frame();
    Modals modals;
    QStringList shownFps;
    // Runs while the dialog is open and notes whether the frame-rate option is offered for the
    // copied item.
    modals.inside = [&shownFps](QWidget* modal) {
        if (auto* dialog = qobject_cast<OrvaneParamSyncDialog*>(modal)) {
            shownFps << (dialog->stitchCheckBox(OrvaneParamSyncDialog::Fps)->isVisibleTo(dialog) ? "fps" : "no fps");
        }
    };
    // The keys are taken from the shortcut manager, so the case keeps working if the default key
    // changes.
    CustomShortCut* paste = ShortCutConfigManager::instance()->registeredShortcut(SHORTCUT_PASTE_EDITITEM);
    CustomShortCut* copy = ShortCutConfigManager::instance()->registeredShortcut(SHORTCUT_SYNC);
    ASSERT_NE(paste, nullptr);
    ASSERT_NE(copy, nullptr);
    ASSERT_FALSE(paste->key().isEmpty());
    host->activateWindow();
    // Shortcuts fire in the active window. Setting it directly helps where activating the window
    // takes effect late or not at all.
    QApplication::setActiveWindow(host.get());

    // Nothing selected: the sync button stays off and paste does nothing.
    QTest::keySequence(host.get(), paste->key());
    EXPECT_TRUE(modals.kinds.isEmpty());

    QList<int> selection { second, third };
    DataManager::instance()->setSelectedIndex(selection);
    QApplication::processEvents();
    // Two videos of the same kind make a valid selection, which turns on the button that paste
    // depends on.
    EXPECT_TRUE(panel->syncButton()->isEnabled());

    // Paste before any copy: the current item is the source, nothing stored again.
    int savesBefore = saves();
    // The dialog may run its own event loop inside this call. The Modals timer closes it, and
    // without that the case would hang here.
    QTest::keySequence(host.get(), paste->key());
    ASSERT_TRUE(QTest::qWaitFor([&] { return modals.kinds.size() == 1; }, 5000)) << "modals.kinds.size()";
    EXPECT_EQ(modals.kinds.last(), QStringLiteral("OrvaneParamSyncDialog"));
    EXPECT_EQ(saves(), savesBefore);

    // Copy the current item, then paste: the copied item's index opens the
    // dialog and the current configuration is stored again afterwards.
    QTest::keySequence(host.get(), copy->key());
    // The copy is remembered by the item's uuid and not by its position: the third item added
    // gives "item-2".
    EXPECT_EQ(panel->copiedItem(), QStringLiteral("item-%1").arg(third));
    savesBefore = saves();
    QTest::keySequence(host.get(), paste->key());
    ASSERT_TRUE(QTest::qWaitFor([&] { return modals.kinds.size() == 2; }, 5000)) << "modals.kinds.size()";
    // The configuration is stored after the dialog has closed, so the save is waited for
    // separately from the dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return saves() == savesBefore + 1; }, 5000)) << "saves()";
    EXPECT_EQ(shownFps, QStringList({ "fps", "fps" }));

    // Playback switches the sync button off; paste then does nothing.
    panel->curJobTypeChange(RenderJob::JOB_PLAY);
    QTest::keySequence(host.get(), paste->key());
    // Long enough for about three ticks of the Modals timer, so a dialog that did open would have
    // been recorded.
    QTest::qWait(50);
    EXPECT_EQ(modals.kinds.size(), 2);
}

TEST_F(LegacyPanelTest, ExportShortcutAndButtonsSwitchTheStayTimersAroundTheirDialogs)
{
    add(tarvoMax());
    frame();
    FeedbackManager* feedback = FeedbackManager::instance();
    // Starts the editor page's timer by hand, so that a pause around each dialog can be seen.
    feedback->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
    QApplication::processEvents();
    ASSERT_TRUE(feedback->isTimerActive(FeedbackManager::EM_EDITOR_PAGE));
    Modals modals;
    QList<bool> during;
    modals.inside = [&during, feedback](QWidget*) {
        // Timer changes may still be queued when the dialog is up. Processing events first makes
        // the three readings show the state during the dialog.
        QApplication::processEvents();
        during << feedback->isTimerActive(FeedbackManager::EM_EDITOR_PAGE)
               << feedback->isTimerActive(FeedbackManager::EM_RENDER_PARAMETER_PAGE)
               << feedback->isTimerActive(FeedbackManager::EM_RENDER_TASK_PAGE);
    };
    CustomShortCut* exportKey = ShortCutConfigManager::instance()->registeredShortcut(SHORTCUT_EXPORT_MEDIA);
    ASSERT_NE(exportKey, nullptr);
    QApplication::setActiveWindow(host.get());
    QTest::keySequence(host.get(), exportKey->key());
    ASSERT_TRUE(QTest::qWaitFor([&] { return modals.kinds.size() == 1; }, 5000)) << "modals.kinds.size()";
    EXPECT_EQ(modals.kinds.first(), QStringLiteral("OutputSettingDialog"));
    // The order is editor, render parameters, render tasks. While the export dialog is open, only
    // the parameter page's timer runs.
    EXPECT_EQ(during, QList<bool>({ false, true, false }));
    QApplication::processEvents();
    EXPECT_TRUE(feedback->isTimerActive(FeedbackManager::EM_EDITOR_PAGE));
    EXPECT_FALSE(feedback->isTimerActive(FeedbackManager::EM_RENDER_PARAMETER_PAGE));

    // The readings are appended, so without this the next comparison would see six values instead
    // of three.
    during.clear();
    QTest::mouseClick(panel->renderButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return modals.kinds.size() == 2; }, 5000)) << "modals.kinds.size()";
    EXPECT_EQ(modals.kinds.last(), QStringLiteral("RenderTaskDialog"));
    EXPECT_EQ(during, QList<bool>({ false, false, true }));
    QApplication::processEvents();
    EXPECT_TRUE(feedback->isTimerActive(FeedbackManager::EM_EDITOR_PAGE));
    EXPECT_FALSE(feedback->isTimerActive(FeedbackManager::EM_RENDER_TASK_PAGE));

    // In the tracking stage the export shortcut does nothing.
    DataManagerSubject::instance()->onEnterAITrackStage();
    // The key is the one that opened the export dialog before, so an unchanged dialog count shows
    // that the tracking stage blocks it.
    QTest::keySequence(host.get(), exportKey->key());
    QTest::qWait(50);
    EXPECT_EQ(modals.kinds.size(), 2);
    DataManagerSubject::instance()->onLeaveAITrackStage();
    // The feedback manager outlives the case, so the timer started above is stopped again.
    feedback->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, false);
    QApplication::processEvents();
}

TEST_F(LegacyPanelTest, CalibrationRunsOnThePoolBehindTheProgressDialog)
{
    QTemporaryDir calibration;
    auto w = worker();
    // A directory that really exists until the case ends, as the worker's calibration path.
    w->folder = calibration.path();
    add(tarvoMax(), [](RenderConfig& c) { c.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_360; });
    frame();
    ASSERT_TRUE(shown("calibrationWidget"));
    EXPECT_FALSE(find<QWidget>("calibrationResetBtn")->isEnabled()) << "no calibration file yet";

    Modals modals;
    // One byte short of 500 MiB: refused with the space message.
    OrvaneSettingPage::setFreeSpaceProbe([](const QString&) { return qint64(524287999); });
    click("calibrationBtn");
    ASSERT_TRUE(QTest::qWaitFor([&] { return modals.texts.size() == 1; }, 5000)) << "modals.texts.size()";
    EXPECT_EQ(modals.texts.last(),
        QStringLiteral("Fail to calibrate due to the insufficient C disk space, please clear and try again!"));
    // The space check comes before the run, so a refused calibration must not reach the worker at
    // all.
    EXPECT_EQ(w->starts.load(), 0);

    // Exactly 500 MiB: the worker runs off the GUI thread, then the result.
    OrvaneSettingPage::setFreeSpaceProbe([](const QString&) { return qint64(524288000); });
    w->result = true;
    click("calibrationBtn");
    // The text is recorded when the Modals timer meets the box, so the count is waited for instead
    // of being read straight after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return modals.texts.size() == 2; }, 5000)) << "modals.texts.size()";
    EXPECT_EQ(modals.texts.last(), QStringLiteral("Calibration is successful"));
    EXPECT_EQ(w->starts.load(), 1);
    EXPECT_FALSE(w->ranOnGuiThread.load());
    EXPECT_EQ(modals.progressSeen, 1);
    auto* progress = page->findChild<ProgressDialog*>();
    ASSERT_NE(progress, nullptr);
    // The worker reported 40 and no more, so the step to 100 belongs to the completion.
    EXPECT_EQ(progress->progress(), 100);
    EXPECT_FALSE(progress->isVisible());

    // The same worker now reports failure, which shows that the message follows the returned
    // value.
    w->result = false;
    click("calibrationBtn");
    ASSERT_TRUE(QTest::qWaitFor([&] { return modals.texts.size() == 3; }, 5000)) << "modals.texts.size()";
    EXPECT_EQ(modals.texts.last(), QStringLiteral("Calibration failed, please change the scene and try again!"));

    // A calibration file enables reset and export.
    RenderConfig c = current();
    // The file itself is not created here: naming one in the item is enough to enable the two
    // buttons.
    c.rig_fn = calibration.filePath(QStringLiteral("rig.json"));
    store(c);
    frame();
    ASSERT_TRUE(find<QWidget>("calibrationOutputBtn")->isEnabled());
    click("calibrationResetBtn");
    EXPECT_EQ(w->resets, 1);
    QTemporaryDir target;
    // The picker is replaced three times to answer with a writable folder, with one that cannot
    // exist and with an empty string, which stands for a cancelled choice.
    OrvaneSettingPage::setFolderPicker([&target](QWidget*) { return target.path(); });
    click("calibrationOutputBtn");
    EXPECT_EQ(w->outputs, QStringList({ target.path() }));
    // Directories cannot be created under /proc, even with full rights, so the export fails
    // whoever runs the test.
    OrvaneSettingPage::setFolderPicker([](QWidget*) { return QStringLiteral("/proc/no-such-folder"); });
    click("calibrationOutputBtn");
    ASSERT_TRUE(QTest::qWaitFor([&] { return modals.texts.size() == 4; }, 5000)) << "modals.texts.size()";
    EXPECT_EQ(w->outputs.size(), 1) << "an unwritable folder gets nothing";
    OrvaneSettingPage::setFolderPicker([](QWidget*) { return QString(); });
    click("calibrationOutputBtn");
    EXPECT_EQ(w->outputs.size(), 1);
    // Both hooks are static, and the first picker referred to the local `target`. They are cleared
    // here so that no later case runs with them.
    OrvaneSettingPage::setFolderPicker({});
    OrvaneSettingPage::setFreeSpaceProbe({});
    screenshot("legacy_panel_calibration");
}

TEST_F(LegacyPanelTest, SummaryTextsOfStillsAndVideos)
{
    const std::map<std::string, std::string> exif { { "Exif.Photo.ISOSpeedRatings", "100" },
        { "Exif.Photo.ExposureTime", "1/250" }, { "Exif.Photo.FNumber", "28/10" },
        { "Exif.Photo.ExposureBiasValue", "0/1" } };
    // A time below one second keeps its fraction, while the aperture is divided: 28/10 gives
    // f/2.8. The second argument appends "DR".
    EXPECT_EQ(OrvaneSettingPage::exposureText(exif, false), QStringLiteral("ISO 100, 1/250s, f/2.8, 0EV"));
    EXPECT_EQ(OrvaneSettingPage::exposureText(exif, true), QStringLiteral("ISO 100, 1/250s, f/2.8, 0EV, DR"));
    // Each entry leaves out some tags, so that one rule at a time decides the text.
    struct Case {
        std::map<std::string, std::string> exif;
        const char* text;
    };
    // Times of a second or more are divided and shown with two decimals, so 10/4 gives 2.50s. A
    // time or aperture with a zero denominator is left out, as is a time of zero. The bias is a
    // whole number cut towards zero, so -1/3 gives 0 and -6/3 gives -2, and with a zero
    // denominator it still reads 0EV. A missing ISO reads "Unknown"; the Photo tag comes before
    // the Image tag unless it is empty.
    const Case cases[] = {
        { { { "Exif.Photo.ExposureTime", "10/1" } }, "Unknown, 10.00s" },
        { { { "Exif.Photo.ExposureTime", "0/1" } }, "Unknown" },
        { { { "Exif.Photo.ExposureTime", "10/4" } }, "Unknown, 2.50s" },
        { { { "Exif.Photo.ExposureTime", "1/1" } }, "Unknown, 1.00s" },
        { { { "Exif.Photo.ExposureTime", "5/0" } }, "Unknown" },
        { { { "Exif.Photo.FNumber", "11/1" } }, "Unknown, f/11." },
        { { { "Exif.Photo.FNumber", "2/0" } }, "Unknown" },
        { { { "Exif.Photo.ExposureBiasValue", "-1/3" } }, "Unknown, 0EV" },
        { { { "Exif.Photo.ExposureBiasValue", "-6/3" } }, "Unknown, -2EV" },
        { { { "Exif.Photo.ExposureBiasValue", "2/0" } }, "Unknown, 0EV" },
        { { { "Exif.Photo.ISOSpeedRatings", "200" }, { "Exif.Image.ISOSpeedRatings", "400" } }, "ISO 200" },
        { { { "Exif.Photo.ISOSpeedRatings", "" }, { "Exif.Image.ISOSpeedRatings", "400" } }, "ISO 400" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OrvaneSettingPage::exposureText(c.exif, false), QString::fromLatin1(c.text)) << c.text;
    }
    // The first argument selects 8 or 10 bit, the second the colour profile. The output flag is
    // optional and is left out here.
    EXPECT_EQ(OrvaneSettingPage::videoColorText(0, 0, false), QStringLiteral("8bit, Rec.709, SDR, Normal"));
    bool flag = false;
    EXPECT_EQ(OrvaneSettingPage::videoColorText(1, 1, false, &flag), QStringLiteral("10bit, Rec.2020, VM-Log"));
    EXPECT_TRUE(flag);
    EXPECT_EQ(OrvaneSettingPage::videoColorText(1, 3, true, &flag), QStringLiteral("10bit, Rec.2020, HLG, Pro, DR"));
    // A profile with no name of its own reads "Normal". The flag has to be written as false as
    // well, since an earlier call left it true.
    EXPECT_EQ(OrvaneSettingPage::videoColorText(1, 7, false, &flag), QStringLiteral("10bit, Rec.2020, Normal"));
    EXPECT_FALSE(flag);
    // Pairs of list entry and stored value. An entry outside the list, such as 5, falls back to 0.
    const std::pair<int, int> choices[] = { { 0, 2 }, { 1, 0 }, { 2, 1 }, { 5, 0 } };
    for (const auto& c : choices) {
        EXPECT_EQ(OrvaneSettingPage::colorSpaceFromChoice(c.first), c.second);
    }
    // The way back from stored value to list entry. Values 2 and 3 share entry 0, so 3 cannot be
    // recovered from the list, and the refresh must not write it back.
    const std::pair<int, int> shownChoices[] = { { 0, 1 }, { 1, 2 }, { 2, 0 }, { 3, 0 }, { 9, 0 } };
    for (const auto& c : shownChoices) {
        EXPECT_EQ(OrvaneSettingPage::choiceFromColorSpace(c.first), c.second);
    }

    // A video of an unknown codec and a photo, as the page shows them.
    add(photo(), [&exif](RenderConfig& c) { c.source_info.exif_values = exif; });
    // The photo was added last and is current, so this frame fills the summary from it.
    frame();
    auto* summary = find<SourceInformationWidget>("sourceInfomationContainer");
    EXPECT_EQ(summary->fileTypeLabel()->text(), QStringLiteral("JPG"));
    EXPECT_EQ(summary->exposureLabel()->text(), QStringLiteral("ISO 100, 1/250s, f/2.8, 0EV"));
    // A still has no frame rate, so the size stands alone without the bar.
    EXPECT_EQ(summary->resolutionLabel()->text(), QStringLiteral("5760x2880"));
    add(tarvoMax());
    frame();
    EXPECT_EQ(summary->fileTypeLabel()->text(), QStringLiteral("Unknown"));
    // The summary is the same widget that has just shown the photo, so the exposure line must be
    // hidden again for a video.
    EXPECT_FALSE(summary->exposureLabel()->isVisibleTo(page));
}

} // namespace
