// The stereo camera's legacy settings page driven through its widgets over
// items in DataManager: each control stores the current item with a refresh
// and no undo step, the sliders go through the stereo worker, the refresh
// never writes, and the calibration runs a stand-in worker behind the
// progress dialog with the free space injected.
#include "app/calibration/calibrationmanager.h"
#include "app/calibration/calibrationspace.h"
#include "app/calibration/calibrationworker.h"
#include "app/feedback/feedbackmanager.h"
#include "app/mainwindow/progressdialog.h"
#include "app/setting/cell/settingadjustcell.h"
#include "app/setting/cell/settingtitlecell.h"
#include "app/setting/page/orvanezelkosettingpage.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/slider/abstractslider.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "tests/app/setting/panel_fixture.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"
#include "app/vesignaler.h"
#include "base/worksession.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <atomic>

using namespace paneltest;

namespace {

// A calibration worker that answers at once, on the thread that runs it.
class StandInWorker : public CalibrationWorker {
public:
    // Records the circumstances of the run in a fixed order: the thread first, then the optional
    // end of the session, and only then what the run sees of its session.
    bool start() override
    {
        ranOnGuiThread = QThread::currentThread() == qApp->thread();
        // The exchange reads and clears the request in one step, so it affects a single run.
        if (endSessionMeanwhile.exchange(false)) {
            // The editor closes while the run is on its way.
            velmor::worksession::renew();
        }
        // Read after the renewal on purpose: the run should still report the session it was
        // started in, and stillWanted() should now say no.
        session = velmor::worksession::ofThisThread();
        wanted = velmor::worksession::stillWanted();
        ++starts;
        return result;
    }
    bool reset() override
    {
        ++resets;
        return true;
    }
    QString calibrationFile(QString) const override { return QString(); }
    QString calibrationFile() const override { return QString(); }
    QString calibrationPath(QString) const override { return folder; }
    QString calibrationPath() const override { return folder; }

    // Set by the case to a temporary directory and returned as the calibration path.
    QString folder;
    // Atomic, like the other fields that start() touches, because the run is on another thread
    // while the test reads and sets them from the GUI thread.
    std::atomic<bool> result { true };
    std::atomic<int> starts { 0 };
    int resets = 0;
    std::atomic<bool> ranOnGuiThread { false };
    // The run's own view of its session and whether it is still wanted.
    std::atomic<bool> endSessionMeanwhile { false };
    std::atomic<velmor::worksession::Id> session { 0 };
    std::atomic<bool> wanted { false };
};

// Confirms every message box and records its text; the progress dialog is
// left to the calibration's own completion.
class Modals : public QObject {
public:
    Modals()
    {
        // A timer is used because it keeps firing inside the nested event loop of a modal dialog,
        // where the test's own code is blocked.
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(15);
    }
    QStringList texts;
    int progressSeen = 0;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        // The property marks a dialog as handled, so polling every 15 ms counts and answers it
        // once. It stays on the widget: a dialog object shown again later is not counted a second
        // time.
        if (!modal || !modal->isVisible() || modal->property("seen").toBool()) {
            return;
        }
        modal->setProperty("seen", true);
        if (qobject_cast<ProgressDialog*>(modal)) {
            ++progressSeen;
            return;
        }
        if (auto* box = qobject_cast<velmor::VeMessageBox*>(modal)) {
            texts << box->textLabel()->text();
            // The click is posted to the event loop instead of made here, so poll() has returned
            // before the box closes. The button is the context object, so the click is dropped if
            // the button is gone by then.
            QTimer::singleShot(0, box->okButton(), &QPushButton::click);
        }
    }
    QTimer m_timer;
};

ItemSpec stereoSpec(SourceInfo::MediaType type = SourceInfo::MEDIA_TYPE_VIDEO)
{
    ItemSpec spec;
    spec.kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    spec.camera = velmor::ORVANE_TYPE_ZELKO;
    spec.type = type;
    // Anything but a video also gets a photo's file name, so that type and extension agree.
    if (type != SourceInfo::MEDIA_TYPE_VIDEO) {
        spec.file = QStringLiteral("/media/IMG_0001.jpg");
    }
    return spec;
}

// Runs the event loop until `done` holds; false after `ms` milliseconds.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds without
    // waiting. Each qWait runs the event loop, which queued results and timers need.
    while (!done()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

// Clicks 6 pixels from the left edge at half height, on the indicator, because the centre of a
// wide check box may lie outside its clickable part.
void clickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2)); }

} // namespace

// Shows the page alone in a styled host instead of the page stack. The host owns the page, and
// frames are handed to it by refresh().
class StereoPageTest : public PanelTest {
protected:
    static void SetUpTestSuite()
    {
        PanelTest::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        CalibrationManager::instance()->setWorker(velmor::ORVANE_TYPE_ZELKO, nullptr);
        calibration::setFreeSpaceProbe({});
    }
    // The calibration worker of the running case: each case has one of its
    // own, so what it counts starts at nothing (a repeated run too).
    static std::shared_ptr<StandInWorker>& worker()
    {
        static std::shared_ptr<StandInWorker> w;
        return w;
    }

    void SetUp() override
    {
        worker() = std::make_shared<StandInWorker>();
        // Registered before the page is built, and again for each case, so the manager never keeps
        // a worker from an earlier one.
        CalibrationManager::instance()->setWorker(velmor::ORVANE_TYPE_ZELKO, worker());
        PanelTest::SetUp();
        host = std::make_unique<QWidget>();
        host->resize(290, 900);
        // The panel's style sheet paints the page as the panel shows it.
        host->setObjectName(QStringLiteral("legacyHost"));
        host->setAttribute(Qt::WA_StyledBackground);
        host->setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("settingwidget_orvane.qss"))
            + QStringLiteral("QWidget#legacyHost { background: #1c1c1c; }"));
        // The host is the parent and deletes the page; the raw pointer is not to be used after
        // host.reset().
        page = new OrvaneZelkoSettingPage(host.get());
        page->resize(270, 900);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }
    void TearDown() override
    {
        host.reset();
        PanelTest::TearDown();
    }

    const OrvaneZelkoSettingPage::Form* ui() const { return page->form(); }
    // Adds an item, applies the case's changes and sends a frame, so the page already shows the
    // item on return. The change runs after the uuid is set and before the single store.
    int addStereo(const std::function<void(RenderConfig&)>& change = {},
        SourceInfo::MediaType type = SourceInfo::MEDIA_TYPE_VIDEO)
    {
        const int index = addItem(stereoSpec(type));
        RenderConfig c = current();
        // The stereo worker finds its item by uuid.
        c.source_info.uuid = QUuid::createUuid().toString();
        if (change) {
            change(c);
        }
        store(c);
        refresh();
        return index;
    }
    // The current item's finished frame reaching the page.
    void refresh()
    {
        // Stores made on the thread pool have to land first, otherwise the job would carry the
        // item as it was before them.
        QThreadPool::globalInstance()->waitForDone();
        auto job = QSharedPointer<RenderJob>::create(current(), OutputInfo());
        job->jobType = RenderJob::JOB_REFRESH;
        page->stitchFrameFinished(job);
        QApplication::processEvents();
    }
    // Asks whether the widget itself was hidden; isVisible() would also depend on its parents
    // being on screen.
    static bool shown(QWidget* w) { return !w->isHidden(); }

    std::unique_ptr<QWidget> host;
    OrvaneZelkoSettingPage* page = nullptr;
};

// Follows the item through two clicks. Each store happens off the GUI thread, so the pool is
// drained before the item is read.
TEST_F(StereoPageTest, StabilisationSwitchStoresTheModeAndKeepsHorizonCorrection)
{
    addStereo([](RenderConfig& c) { c.stab_mode = 1; });
    ASSERT_TRUE(ui()->stabilizationCheckBox->isChecked());
    const QString item = current().source_info.file_name;
    // The click is noted in the task whose mediaId matches the item's file name, so such a task
    // has to exist beforehand.
    FeedbackManager::instance()->updateBuriedPointParam([&](BuriedPointParam& usage) {
        BuriedTaskRecord task;
        task.importRecord.mediaId = item;
        usage.tasks.push_back(task);
    });
    clickBox(ui()->stabilizationCheckBox);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(current().stab_mode, 0);
    // Switching off clears only the mode; the horizon correction stays on, so the next click
    // brings both back together.
    EXPECT_TRUE(current().gravity_correction);
    BuriedPointParam usage = FeedbackManager::instance()->getBuriedPointParam();
    ASSERT_NE(usage.findTask(item), nullptr);
    EXPECT_FALSE(usage.findTask(item)->importRecord.Edit_SuperSteady_Mode_Off_Click.isEmpty());

    clickBox(ui()->stabilizationCheckBox);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(current().stab_mode, 1);
    EXPECT_TRUE(current().gravity_correction) << "horizon steady is stabilisation with horizon correction";

    clickBox(ui()->colorCorrectionCheckBox);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(current().color_correction_on);
    EXPECT_EQ(steps(), 0) << "no undo step";
}

TEST_F(StereoPageTest, RowsFollowTheItem)
{
    // The camera stabilised the footage: checked and locked, whatever stab_mode says.
    addStereo([](RenderConfig& c) {
        // The stored mode says off while the metadata says the camera has stabilised, so a checked
        // box can only come from the metadata.
        c.stab_mode = 0;
        c.source_info.metadata->stbFlagAny = true;
        c.source_info.metadata->needLensShading = 1;
    });
    EXPECT_TRUE(ui()->stabilizationCheckBox->isChecked());
    EXPECT_FALSE(ui()->stabilizationCheckBox->isEnabled());
    // The full height with all rows shown, from which the shrunk height further down is derived.
    EXPECT_EQ(ui()->processWidget->height(), 140);
    addStereo();
    EXPECT_FALSE(shown(ui()->vignettingCheckBox)) << "no lens shading needed";

    // A photo and a time-lapse video hide stabilisation and shrink the group by one row pitch.
    const int pitch = ui()->stabilizationCheckBox->height() + ui()->processWidget->layout()->spacing();
    addStereo([](RenderConfig& c) { c.source_info.metadata->needLensShading = 1; }, SourceInfo::MEDIA_TYPE_IMAGE);
    EXPECT_FALSE(shown(ui()->stabilizationCheckBox));
    EXPECT_TRUE(shown(ui()->vignettingCheckBox));
    EXPECT_EQ(ui()->processWidget->height(), 140 - pitch);
    addStereo([](RenderConfig& c) { c.source_info.is_timelapse = true; });
    EXPECT_FALSE(shown(ui()->stabilizationCheckBox));
    EXPECT_FALSE(shown(ui()->calibrationWidget)) << "the calibration row stays hidden";

    // The stored mode numbers do not follow the order of the combo box: modes 2, 5, 3 and 4 are
    // entries 0 to 3, and modes 0 and 1 share entry 4. Only mode 5 has the translation slider too.
    struct Case {
        int mode;
        bool convergence;
        bool translation;
        int item;
    } cases[] = { { 0, false, false, 4 }, { 1, false, false, 4 }, { 2, true, false, 0 }, { 3, true, false, 2 },
        { 4, true, false, 3 }, { 5, true, true, 1 } };
    for (const Case& c : cases) {
        addStereo([&c](RenderConfig& config) { config.stereo_mode = c.mode; });
        EXPECT_EQ(shown(ui()->convergenceContainer), c.convergence) << c.mode;
        EXPECT_EQ(shown(ui()->translationContainer), c.translation) << c.mode;
        EXPECT_EQ(ui()->modeComboBox->currentIndex(), c.item) << c.mode;
    }
    EXPECT_EQ(ui()->modeComboBox->itemText(4), QStringLiteral("Monocular"));
    EXPECT_EQ(ui()->editWidget->titleText(), QStringLiteral("Edit"));
    EXPECT_EQ(ui()->sourceInfomationTitleBar->titleText(), QStringLiteral("Information"));
    EXPECT_FALSE(vetest::saveScreenshot(host.get(), QStringLiteral("legacy_stereo_page")).isEmpty());
}

TEST_F(StereoPageTest, ModeChoiceStoresTheModeOfTheChosenText)
{
    addStereo([](RenderConfig& c) { c.stereo_mode = 2; });
    velmor::ComboBox* combo = ui()->modeComboBox;
    // Key events are meant for the focused widget, and choosing by key avoids opening the popup.
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down); // side by side -> parallel view
    QThreadPool::globalInstance()->waitForDone();
    // Entry 1 stands for mode 5, so storing the index instead of the mode would give 1 here.
    EXPECT_EQ(current().stereo_mode, 5);
    // The sliders' visibility is checked after a frame has brought the new mode to the page.
    refresh();
    EXPECT_TRUE(shown(ui()->translationContainer));
    QTest::keyClick(combo, Qt::Key_End); // monocular
    QThreadPool::globalInstance()->waitForDone();
    // Entry 4 is shown for modes 0 and 1 alike, but choosing it stores 1.
    EXPECT_EQ(current().stereo_mode, 1);
    EXPECT_EQ(steps(), 0);
}

TEST_F(StereoPageTest, ConvergenceSliderShowsTheOverlayWhileHeld)
{
    addStereo([](RenderConfig& c) { c.stereo_mode = 2; });
    velmor::SliderTwoSection* slider = ui()->convergenceWidget->slider();
    // Three pixels inside the right end, so the press lands on the slider and asks for a value
    // near its maximum.
    const QPoint right(slider->width() - 3, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, right);
    QThreadPool::globalInstance()->waitForDone();
    // Checked between press and release, the only time at which the overlay is on for an item that
    // had it off.
    EXPECT_TRUE(current().show_3Dpreview);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, right);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(current().show_3Dpreview);
    EXPECT_EQ(current().parallax_adjust, ui()->convergenceWidget->getValue());
    EXPECT_GT(current().parallax_adjust, 40) << "a press at the right end";

    // An overlay the item had before the press stays on, and nothing is stored.
    RenderConfig c = current();
    // With the overlay on beforehand, the release must not switch it off as it did above.
    c.show_3Dpreview = true;
    store(c);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, right);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, right);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(current().show_3Dpreview);
}

TEST_F(StereoPageTest, ResetsGoThroughTheWorker)
{
    // The value a convergence reset gives depends on the focus and, at 100, on the media type: -32
    // for a video and -33 for a photo. The focus values 0 and 600 both give 0.
    struct Case {
        int focus;
        SourceInfo::MediaType type;
        int expected;
    } cases[] = {
        { 350, SourceInfo::MEDIA_TYPE_VIDEO, -20 },
        { 450, SourceInfo::MEDIA_TYPE_VIDEO, -12 },
        { 100, SourceInfo::MEDIA_TYPE_VIDEO, -32 },
        { 100, SourceInfo::MEDIA_TYPE_IMAGE, -33 },
        { 0, SourceInfo::MEDIA_TYPE_VIDEO, 0 },
        { 600, SourceInfo::MEDIA_TYPE_VIDEO, 0 },
    };
    for (const Case& c : cases) {
        addStereo(
            [&c](RenderConfig& config) {
                // Mode 5 is the one that shows both sliders, so both reset buttons can be clicked.
                config.stereo_mode = 5;
                // 7 is none of the expected results, so the wait below cannot be satisfied by the
                // old value.
                config.parallax_adjust = 7;
                config.parallel_eye_translation = 9;
                config.source_info.metadata->focusValue = c.focus;
            },
            c.type);
        QTest::mouseClick(ui()->convergenceWidget->resetButton(), Qt::LeftButton);
        // The reset is carried out by the stereo worker, so the result is waited for rather than
        // read at once.
        EXPECT_TRUE(waitFor([&] { return current().parallax_adjust == c.expected; })) << c.focus;
        EXPECT_EQ(current().parallel_eye_translation, 9) << c.focus;
    }
    // Works on the last item of the loop, whose convergence is 0 by now and must stay so while the
    // translation goes from 9 to 0.
    QTest::mouseClick(ui()->translationWidget->resetButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return current().parallel_eye_translation == 0; }));
    EXPECT_EQ(current().parallax_adjust, 0);
}

TEST_F(StereoPageTest, CalibrationChecksFreeSpaceThenRunsOffTheGuiThread)
{
    QTemporaryDir folder;
    auto w = worker();
    w->folder = folder.path();
    addStereo({}, SourceInfo::MEDIA_TYPE_IMAGE);
    EXPECT_TRUE(ui()->calibrationBtn->isEnabled()) << "a photo can be calibrated";

    // Created before the first click, since the refusal and the results come as modal boxes that
    // it has to confirm.
    Modals modals;
    // One byte short of 500 MiB, which is 500 * 1024 * 1024 = 524288000. The second probe returns
    // exactly that number and must pass, so the limit itself is enough.
    calibration::setFreeSpaceProbe([](const QString&) { return qint64(524287999); });
    ui()->calibrationBtn->click();
    ASSERT_TRUE(waitFor([&] { return modals.texts.size() == 1; }));
    EXPECT_EQ(modals.texts.last(),
        QStringLiteral("Fail to calibrate due to the insufficient C disk space, please clear and try again!"));
    // The refusal comes before the worker is asked at all.
    EXPECT_EQ(w->starts.load(), 0);

    calibration::setFreeSpaceProbe([](const QString&) { return qint64(524288000); });
    w->result = true;
    ui()->calibrationBtn->click();
    ASSERT_TRUE(waitFor([&] { return modals.texts.size() == 2; }));
    EXPECT_EQ(modals.texts.last(), QStringLiteral("Calibration is successful"));
    EXPECT_EQ(w->starts.load(), 1);
    EXPECT_FALSE(w->ranOnGuiThread.load());
    // Only the accepted run has opened the progress dialog; the refused one must not.
    EXPECT_EQ(modals.progressSeen, 1);
    auto* progress = page->findChild<ProgressDialog*>();
    ASSERT_NE(progress, nullptr);
    // The dialog may close shortly after the message box is confirmed, so its disappearance is
    // waited for.
    EXPECT_TRUE(waitFor([&] { return !progress->isVisible(); }));

    w->result = false;
    ui()->calibrationBtn->click();
    ASSERT_TRUE(waitFor([&] { return modals.texts.size() == 3; }));
    EXPECT_EQ(modals.texts.last(), QStringLiteral("Calibration failed, please try again!"));
    EXPECT_TRUE(waitFor([&] { return !progress->isVisible(); }));

    ui()->calibrationResetBtn->click();
    // Read straight after the click, so the reset has to run within the click itself, unlike the
    // calibration.
    EXPECT_EQ(w->resets, 1);

    addStereo();
    EXPECT_FALSE(ui()->calibrationBtn->isEnabled()) << "not for a video";
    // Leaves no work on the pool that could reach into the next case.
    QThreadPool::globalInstance()->waitForDone();
}

// The calibration and the preview restart after it are work of the editor
// that started them: a run during which the editor's session ends sees
// itself unwanted in the ended session (so it writes nothing into the next
// project), and the restart then shows no loading mask and opens nothing.
// A run in the open session restarts the preview.
TEST_F(StereoPageTest, TheCalibrationAndItsPreviewRestartCarryTheirSession)
{
    QTemporaryDir folder;
    auto w = worker();
    w->folder = folder.path();
    w->result = true;
    addStereo({}, SourceInfo::MEDIA_TYPE_IMAGE);
    // 2 to the power of 40 bytes, far above the limit, so the space check plays no part here.
    calibration::setFreeSpaceProbe([](const QString&) { return qint64(1) << 40; });
    struct Case {
        const char* name;
        bool endSession;
    };
    for (const Case& c : { Case { "the session open throughout", false }, Case { "the session ended meanwhile", true } }) {
        SCOPED_TRACE(c.name);
        Modals modals;
        // Counts only signals that show the mask, not those that hide it. It is atomic because a
        // lambda connected without a context object runs on whichever thread emits.
        std::atomic<int> masks { 0 };
        const QMetaObject::Connection counting = QObject::connect(VeSignaler::instance(),
            &VeSignaler::sig_mainwinow_loading, [&masks](bool shown) { masks += shown ? 1 : 0; });
        // Taken before the click; the renewal during the second run changes the current session,
        // so it could not be read afterwards.
        const velmor::worksession::Id started = velmor::worksession::current();
        w->endSessionMeanwhile = c.endSession;
        ui()->calibrationBtn->click();
        ASSERT_TRUE(waitFor([&] { return modals.texts.size() == 1; }));
        // First the pool finishes, then the events it queued are delivered; only then is a count
        // of 0 masks meaningful.
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
        // The lambda refers to a counter that is local to this pass, so the connection must not
        // outlive it.
        QObject::disconnect(counting);
        // Must hold in both cases: a run keeps its session id even when that session ends while it
        // is under way.
        EXPECT_EQ(w->session.load(), started) << "the run does not carry the session it was started in";
        EXPECT_EQ(w->wanted.load(), !c.endSession);
        EXPECT_EQ(masks.load(), c.endSession ? 0 : 1) << "the preview restart";
    }
}

TEST_F(StereoPageTest, SyncRuleNeedsStereoItemsOfOneKind)
{
    const int a = addStereo();
    const int b = addStereo();
    // The default item specification is no stereo item and serves as the foreign one.
    ItemSpec other;
    const int pano = addItem(other);
    // The selected items, the index of the copied item and the expected answer. At least two items
    // have to be selected, and the copied one and the selection must all be stereo items.
    struct Case {
        QList<int> selected;
        int index;
        bool expected;
    } cases[] = {
        { { a }, a, false }, // the copied item alone
        { { a, b }, a, true },
        { { a, b }, pano, false }, // the copied item is no stereo item
        { { a, pano }, a, false }, // another camera in the selection
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page->canSync(c.selected, c.index), c.expected) << c.index;
    }
    // Without a copied item the current item is the reference; it must be selected.
    addStereo();
    // The item just added is the current one, so it is neither a nor b.
    const int cur = DataManager::instance()->getCurSourceInfoIndex();
    EXPECT_FALSE(page->canSync({ cur }, -1));
    EXPECT_TRUE(page->canSync({ a, cur }, -1));
    EXPECT_FALSE(page->canSync({ a, b }, -1)) << "the current item is not selected";
}

TEST_F(StereoPageTest, FiftyRefreshedFramesWriteNothing)
{
    // Values away from the defaults force the page to move its sliders and set its boxes, which is
    // when a change signal could write back by mistake.
    addStereo([](RenderConfig& c) {
        c.stereo_mode = 5;
        c.parallax_adjust = -12;
        c.parallel_eye_translation = 6;
        c.lsc_mode = 2;
        c.source_info.metadata->needLensShading = 1;
    });
    // Taken after addStereo(), whose own store would otherwise be counted.
    const int before = saves();
    for (int i = 0; i < 50; ++i) {
        refresh();
    }
    // A write might still be waiting on the pool, so it is drained before the saves are compared.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(saves(), before);
    EXPECT_EQ(current().parallax_adjust, -12);
    // The widgets must show the item's values as well, otherwise a page that ignored frames would
    // pass too.
    EXPECT_EQ(ui()->convergenceWidget->getValue(), -12);
    EXPECT_EQ(ui()->translationWidget->getValue(), 6);
    EXPECT_TRUE(ui()->vignettingCheckBox->isChecked());
}
