// The preview tool bar and its overlay strip driven as widgets over the
// configuration store: the time codes, ratio labels and screenshot sizes; the
// strip's buttons per item kind and view; trim, key frame, AI, reset, the
// ratio and field-of-view menus with their undo steps; play; the screenshot
// request and its report.

#include "app/config.h"
#include "app/preview/toolbar/previewtoolbar.h"
#include "app/preview/toolbar/previewtoolbar2.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/programconfig.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "support/dnn/studiomodels.h"
#include "tests/app/project/data/store_fixtures.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "widgetkit/filedialog.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Operates a PreviewToolBar and its strip by clicks, slots and store signals, and reads the
// results from the configuration store, the undo history and signal spies. ToolBarTest resets the
// shared singletons, stores one item of 100 frames with the play head at 40 and shows the bar. Its
// frame() stands in for the renderer: it stores a configuration and hands the bar a finished job.
// Modal dialogs and menus block the click that opens them, so whenOpen is armed before the click,
// while waitFor pumps events for results that arrive later.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more, so that a condition met by the last round of events still counts at the
    // deadline.
    return done();
}

// Runs `step` on the modal dialog or pop-up menu that the next call opens.
// A dialog or menu that the step never finishes is closed after a while, so
// that the test fails instead of waiting in its event loop.
void whenOpen(const std::function<bool()>& step)
{
    // On the heap, because this function returns before the dialog opens and the timer must keep
    // firing inside the dialog's own event loop.
    auto* timer = new QTimer;
    timer->setInterval(20);
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step, clock] {
        // The step runs every 20 ms until it returns true. It has to return false while its dialog
        // is not ready and must tolerate being called again.
        const bool done = step();
        if (!done && clock->elapsed() < 30000) {
            return;
        }
        if (!done) {
            ADD_FAILURE() << "the dialog or menu was not handled in time";
            // A menu is a pop-up and a dialog is a modal widget, so both are looked for; closing
            // them lets the blocked click return.
            if (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
            }
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog->reject();
            }
        }
        timer->stop();
        // The timer is inside its own timeout signal here, so its deletion is left to the event
        // loop.
        timer->deleteLater();
        // Reached once, because the timer has just been stopped; until then each call returns
        // above and keeps the clock.
        delete clock;
    });
    timer->start();
}

class ToolBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        velmor::VeLanguageManager::instance()->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
        // The tests compare visible texts, so the language is fixed.
        velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
        // The store, the program settings and the history are process-wide and may still hold what
        // an earlier test left.
        DataManager::instance()->clear();
        DataManager::instance()->setProgramConfig(ProgramConfig());
        HistoryManager::instance()->clear();
        item = fixtures::storeItem(dir, 0, 100);
        item.fps = 30.0;
        item.start_frm_idx = 0;
        // Trim bounds are inclusive frame indices: 100 frames end at 99.
        item.end_frm_idx = 99;
        item.cur_frm_idx = 40;
        DataManager::instance()->addRenderConfig(item, false);
        window.resize(1100, 60);
        window.setStyleSheet("background-color: #202020;");
        // A child of the window, which deletes it; the pointer in the fixture owns nothing.
        bar = new PreviewToolBar(&window);
        bar->resize(1100, 49);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Replaces the current item without adding an undo step, so the tests can count the steps of
    // the buttons alone.
    void store(const RenderConfig& c) { DataManager::instance()->updateCurRenderConfig(c, false, false); }
    // The configuration is stored before the job is delivered, so the store and the job agree when
    // the bar updates. The job covers just the current frame, and the events are processed so that
    // the widgets have settled on return.
    void frame(const RenderConfig& c, bool opened = true)
    {
        store(c);
        auto job = RenderJob::makeRenderJob(c, OutputInfo(), c.cur_frm_idx, c.cur_frm_idx, RenderJob::JOB_PREVIEW, false);
        job->itemOpened = opened;
        bar->stitchFrameFinished(job);
        QCoreApplication::processEvents();
    }
    RenderConfig cur() const { return DataManager::instance()->getCurRenderConfig(); }

    vetest::SettingsSandbox settings;
    // The AI buttons find their (tiny) networks.
    tinymodels::StudioModelFolder models { true };
    QTemporaryDir dir;
    RenderConfig item;
    QWidget window;
    PreviewToolBar* bar = nullptr;
};

} // namespace

TEST_F(ToolBarTest, AiControlsWithoutTheirModelsSayWhereTheyAreMissing)
{
    ASSERT_TRUE(models.ok());
    RenderConfig c = item;
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    frame(c);
    PreviewToolBar2* s = bar->strip();
    const struct {
        const char* name;
        bool withModels;
    } cases[] = { { "empty model folder", false }, { "tiny models", true } };
    for (const auto& k : cases) {
        // Both cases start from the same configuration and an empty history, whatever the case
        // before changed.
        DataManager::instance()->updateCurRenderConfig(c, false, false);
        HistoryManager::instance()->clear();
        // Lives for one case only. The second case depends on the fixture's folder being in use
        // again once this one is destroyed.
        std::unique_ptr<tinymodels::StudioModelFolder> empty;
        if (!k.withModels) {
            empty = std::make_unique<tinymodels::StudioModelFolder>(false);
        }
        const QString folder = QString::fromStdString(k.withModels ? models.path() : empty->path());
        // New spies in each case, so the counts start at zero.
        QSignalSpy info(bar, &PreviewToolBar::showInformation);
        QSignalSpy ready(bar, &PreviewToolBar::autoTrackingReady);
        QSignalSpy loading(VeSignaler::instance(), &VeSignaler::sig_mainwinow_loading);

        // AI tracking (and its target detection).
        s->autoTrackBtn->click();
        // The learned-ISP picture of RAW media.
        s->jpgRradio->click();
        QCoreApplication::processEvents();
        if (k.withModels) {
            EXPECT_EQ(info.count(), 0) << k.name;
            EXPECT_EQ(ready.count(), 1) << k.name;
            EXPECT_TRUE(cur().deepisp_preview) << k.name;
            // The switch to the JPG picture is the one undo step; starting the tracking adds none.
            EXPECT_EQ(HistoryManager::instance()->count(), 1) << k.name;
            EXPECT_EQ(loading.count(), 1) << k.name;
            continue;
        }
        // Each control says so, naming the folder; nothing starts or changes.
        ASSERT_EQ(info.count(), 2) << k.name;
        for (const QList<QVariant>& notice : info) {
            EXPECT_EQ(notice.at(0).toString(),
                "The AI model this function needs is not installed. Put its files into the model folder: " + folder)
                << k.name;
        }
        EXPECT_EQ(ready.count(), 0) << k.name;
        EXPECT_FALSE(cur().deepisp_preview) << k.name;
        // The click on the JPG button must not leave it checked: the choice falls back to DNG, in
        // line with the unchanged configuration.
        EXPECT_TRUE(s->dngRradio->isChecked()) << k.name;
        EXPECT_FALSE(s->jpgRradio->isChecked()) << k.name;
        EXPECT_EQ(HistoryManager::instance()->count(), 0) << k.name;
        EXPECT_EQ(loading.count(), 0) << k.name;
    }
}

TEST(PreviewToolBarRules, TimeCodes)
{
    // At 120 fps the frame part of 59 reads 059 in the time edit, 59 in the total.
    EXPECT_EQ(previewTimeCode(59, 120.0, false), "00:00:00:059");
    EXPECT_EQ(previewTimeCode(59, 120.0, true), "00:00:00:59");
    EXPECT_EQ(previewTimeCode(29, 30.0, true), "00:00:00:29");
    // 3671 seconds are 1 hour, 1 minute and 11 seconds, plus 5 frames.
    EXPECT_EQ(previewTimeCode(30 * 3671 + 5, 30.0, true), "01:01:11:05");
    EXPECT_EQ(previewTimeCode(0, 29.97, true), "00:00:00:00");
}

TEST(PreviewToolBarRules, RatioLabelsAndScreenshotSizes)
{
    EXPECT_EQ(ratioLabel(16.0f / 9.0f), "16:9");
    EXPECT_EQ(ratioLabel(2.35f), "2.35:1");
    EXPECT_EQ(ratioLabel(0.5625f), "9:16");
    // A ratio that matches none of the known ones has an empty label.
    EXPECT_EQ(ratioLabel(1.5f), "");

    struct Case {
        int type, kind, w, h, stereo;
        bool overlay;
        float ratio;
        QSize want;
    };
    // The single-lens row keeps the height: 2160 * 0.5625 = 1215. The stereo rows start from 1600
    // by 900: mode 2 doubles the width, mode 4 the height, and mode 5 doubles the height only with
    // the overlay on.
    const Case cases[] = {
        { velmor::ORVANE_TYPE_TARVO_MAX, SourceInfo::ORVANE_MEDIA_TARVO_MAX_360, 6944, 3472, 2, false, 16.0f / 9.0f,
            { 7680, 4320 } },
        { velmor::ORVANE_TYPE_TARVO, SourceInfo::ORVANE_MEDIA_TARVO_SINGLE, 3840, 2160, 2, false, 0.5625f,
            { 1215, 2160 } },
        { velmor::ORVANE_TYPE_ZELKO, SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, 1600, 900, 2, false, 1.0f,
            { 3200, 900 } },
        { velmor::ORVANE_TYPE_ZELKO, SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, 1600, 900, 5, true, 1.0f,
            { 1600, 1800 } },
        { velmor::ORVANE_TYPE_ZELKO, SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, 1600, 900, 5, false, 1.0f,
            { 1600, 900 } },
        { velmor::ORVANE_TYPE_ZELKO, SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, 1600, 900, 4, false, 1.0f,
            { 1600, 1800 } },
    };
    for (const Case& c : cases) {
        RenderConfig config;
        config.source_info.metadata = QSharedPointer<velmor::OrvaneMetadata>::create();
        config.source_info.metadata->type = velmor::OrvaneType(c.type);
        config.source_info.media_kind = SourceInfo::OrvaneMedia(c.kind);
        config.source_info.lens_width = c.w;
        config.source_info.lens_height = c.h;
        config.stereo_mode = c.stereo;
        config.show_3Dpreview = c.overlay;
        config.aspect_ratio = c.ratio;
        EXPECT_EQ(screenshotSize(config), c.want) << c.kind << " " << c.stereo;
    }
    // "c_shot" is not a picture suffix, so ".jpg" is added; "PNG" is recognised in capitals and
    // left as typed.
    EXPECT_EQ(screenshotPathWithSuffix("/a/b.c_shot"), "/a/b.c_shot.jpg");
    EXPECT_EQ(screenshotPathWithSuffix("/a/shot.PNG"), "/a/shot.PNG");
    EXPECT_EQ(screenshotPathWithSuffix("/a/shot.jpg"), "/a/shot.jpg");
}

TEST_F(ToolBarTest, StripButtonsPerItemKindAndView)
{
    struct Case {
        const char* name;
        SourceInfo::MediaType media;
        SourceInfo::OrvaneMedia kind;
        int proj;
        const char* file;
        // keyPoint, autoTrack, ratio, imageRatio, fov, imageFov, show360, overLay, toolsImage, lineLabel, screenShot
        std::array<bool, 11> shown;
    };
    const Case cases[] = {
        { "video360_equi", SourceInfo::MEDIA_TYPE_VIDEO, SourceInfo::ORVANE_MEDIA_ORVANE_360, 3, "a.mp4",
            { 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1 } },
        { "video360_reframe", SourceInfo::MEDIA_TYPE_VIDEO, SourceInfo::ORVANE_MEDIA_ORVANE_360, 2, "a.mp4",
            { 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1 } },
        { "single_reframe", SourceInfo::MEDIA_TYPE_VIDEO, SourceInfo::ORVANE_MEDIA_TARVO_SINGLE, 2, "a.mp4",
            { 1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1 } },
        { "vr180_reframe", SourceInfo::MEDIA_TYPE_VIDEO, SourceInfo::ORVANE_MEDIA_ORVANE_VR180, 2, "a.mp4",
            { 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1 } },
        { "stereo_equi", SourceInfo::MEDIA_TYPE_VIDEO, SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, 3, "a.mp4",
            { 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1 } },
        { "dng_photo", SourceInfo::MEDIA_TYPE_RAW, SourceInfo::ORVANE_MEDIA_ORVANE_360, 3, "a.DNG",
            { 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0 } },
        { "jpg_photo_reframe", SourceInfo::MEDIA_TYPE_IMAGE, SourceInfo::ORVANE_MEDIA_ORVANE_360, 2, "a.jpg",
            { 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0 } },
    };
    PreviewToolBar2* s = bar->strip();
    for (const Case& c : cases) {
        RenderConfig config = item;
        config.source_info.media_type = c.media;
        config.source_info.media_kind = c.kind;
        // A new record for each row, so that setting its layout cannot reach the one held by the
        // fixture's item.
        config.source_info.metadata = QSharedPointer<velmor::OrvaneMetadata>::create();
        // Asked after the media type and kind are set, so that the layout suits the row.
        config.source_info.metadata->layoutKind = config.source_info.isVR180Media()
            ? velmor::EM_LAYOUT_STEREO_180
            : velmor::EM_LAYOUT_PANORAMA_360;
        config.source_info.setFilename(dir.filePath(c.file));
        config.proj_mode = c.proj;
        frame(config);
        // The order has to match the columns of the table's `shown` array, since both are read by
        // the same index.
        const QWidget* widgets[] = { s->keyPointBtn, s->autoTrackBtn, s->ratioBtn, s->imageRatioBtn, s->fovBtn,
            s->imageFovBtn, s->show360Btn, s->overLayBtn, s->toolsImage, s->lineLabel, s->screenShotBtn };
        for (size_t i = 0; i < c.shown.size(); ++i) {
            // isHidden() tells whether the button itself was hidden, whereas isVisible() would
            // also depend on its parents.
            EXPECT_EQ(!widgets[i]->isHidden(), c.shown[i]) << c.name << " " << widgets[i]->objectName().toStdString();
        }
        EXPECT_TRUE(s->hdrBtn->isHidden());
        vetest::saveScreenshot(&window, QString("preview_toolbar_%1").arg(c.name));
    }
}

// However narrow the preview gets (a settings page open beside it), the
// strip floats clear of the play group and time code and of the reset
// button, and the bar asks for the room all three need.
TEST_F(ToolBarTest, StripNeverCoversThePlayGroupOrTheResetButton)
{
    RenderConfig config = item;
    config.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    config.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_SINGLE;
    config.source_info.metadata = QSharedPointer<velmor::OrvaneMetadata>::create();
    config.source_info.setFilename(dir.filePath("a.mp4"));
    config.proj_mode = 2;
    config.cur_frm_idx = 99;
    frame(config);
    // Moves the shown time code to the last frame too, in step with the configuration above.
    bar->showCurIndex(99);
    PreviewToolBar2* s = bar->strip();
    // These parts take up the room being measured; with one of them hidden the checks below would
    // prove little.
    ASSERT_FALSE(bar->frameContainer->isHidden());
    ASSERT_TRUE(bar->totalTimeLabel->isVisible());
    ASSERT_TRUE(s->setSegBeginBtn->isVisible());
    const int least = bar->minimumSizeHint().width();
    // Mapped to the bar, because a widget's geometry is relative to its direct parent, which need
    // not be the bar.
    const QRect frame0(bar->frameContainer->mapTo(bar, QPoint(0, 0)), bar->frameContainer->size());
    // The 32 is the least room asked for beyond the three widths, for the gaps around them.
    EXPECT_GE(least, frame0.width() + s->width() + bar->resetBtn->width() + 32)
        << "the play group, the strip and the reset button side by side";
    struct Width {
        int width;
        bool centred; // wide enough for the strip to sit in the middle
    };
    // The last width is the minimum the bar itself asks for, the tightest case it has to handle.
    const Width widths[] = { { 1600, true }, { 1100, true }, { 900, false }, { 760, false }, { least, false } };
    for (const Width& w : widths) {
        // The window stays at least 1100 wide, so the narrower cases shrink only the bar.
        window.resize(std::max(w.width, 1100), 60);
        bar->resize(w.width, 49);
        QCoreApplication::processEvents();
        const QString name = QString("preview_toolbar_width_%1").arg(w.width);
        EXPECT_EQ(vetest::overlappingControls(bar), QStringList()) << name.toStdString();
        const QRect strip = s->geometry();
        const QRect frameRect(bar->frameContainer->mapTo(bar, QPoint(0, 0)), bar->frameContainer->size());
        const QRect reset(bar->resetBtn->mapTo(bar, QPoint(0, 0)), bar->resetBtn->size());
        // Strict comparisons: QRect::right() is the last pixel inside, so the strip starts beyond
        // the play group and ends before the reset button.
        EXPECT_GT(strip.left(), frameRect.right()) << name.toStdString();
        EXPECT_LT(strip.right(), reset.left()) << name.toStdString();
        if (w.centred) {
            // With enough room the strip is centred in the bar; the narrower widths are checked
            // for order and overlap only.
            EXPECT_EQ(strip.left(), (w.width - strip.width()) / 2) << name.toStdString();
        }
        vetest::saveScreenshot(bar, name);
    }
}

TEST_F(ToolBarTest, TrimKeyFrameAndAiButtons)
{
    frame(item);
    PreviewToolBar2* s = bar->strip();
    // Trim start at 40 (below the end): stored with one undo step.
    QTest::mouseClick(s->setSegBeginBtn, Qt::LeftButton);
    EXPECT_EQ(cur().start_frm_idx, 40);
    EXPECT_EQ(HistoryManager::instance()->count(), 1);
    // Trim end at the trim start is refused.
    QTest::mouseClick(s->setSegEndBtn, Qt::LeftButton);
    EXPECT_EQ(cur().end_frm_idx, 99);
    EXPECT_EQ(HistoryManager::instance()->count(), 1);

    // A key frame is added in order and announced; on an existing one the FOV page opens.
    QSignalSpy added(bar, &PreviewToolBar::addKeyPoint);
    QSignalSpy pop(bar, &PreviewToolBar::popFov);
    RenderConfig c = cur();
    // An existing key frame at 70 shows that the new one at 40 is put in front of it, not at the
    // end of the list.
    c.keyframes_equi = { RenderConfig::KeyFrame() };
    c.keyframes_equi[0].frm_idx = 70;
    // The new key frame takes its view from the current view parameters, so this yaw has to
    // reappear in it.
    c.mainview_params_equi.yaw = 12;
    store(c);
    QTest::mouseClick(s->keyPointBtn, Qt::LeftButton);
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.first().at(0).toInt(), 40);
    ASSERT_EQ(cur().keyframes_equi.size(), 2u);
    EXPECT_EQ(cur().keyframes_equi[0].frm_idx, 40);
    EXPECT_EQ(cur().keyframes_equi[0].main_view.yaw, 12.0f);
    EXPECT_EQ(cur().keyframes_equi[0].smooth_mode, 4);
    // The second click finds the key frame at 40: it asks for the page and leaves the list at two
    // entries.
    QTest::mouseClick(s->keyPointBtn, Qt::LeftButton);
    EXPECT_EQ(pop.count(), 1);
    EXPECT_EQ(cur().keyframes_equi.size(), 2u);

    // AI tracking: refused on a key frame and inside a tracking segment.
    QSignalSpy info(bar, &PreviewToolBar::showInformation);
    QSignalSpy ready(bar, &PreviewToolBar::autoTrackingReady);
    // The play head still stands on the key frame just added, which is what refuses the tracking.
    bar->onAITrackBtnClicked();
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info.last().at(0).toString(), "Smart tracking is not allowed at keyframes");
    c = cur();
    // With the key frame gone, the refusal below can only come from the segment.
    c.keyframes_equi.clear();
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    RenderConfig::TrackingSegment seg;
    // The valid range 30 to 50 contains the play head at 40.
    seg.valid_start_idx = 30;
    seg.valid_end_idx = 50;
    c.track_segments = { seg };
    store(c);
    bar->onAITrackBtnClicked();
    EXPECT_EQ(info.last().at(0).toString(), "Smart tracking is not allowed to be repeated in the smart tracking area");
    // A key frame inside the segment is refused in a reframe view.
    bar->onKeyPointBtnClicked();
    EXPECT_EQ(info.last().at(0).toString(), "Keyframes are not allowed to be added to the smart tracking area");
    // On a cylindrical view the switch to perspective comes first; ready follows
    // without blocking the GUI thread.
    c.track_segments.clear();
    c.proj_mode = RenderConfig::PROJECTION_CYLINDRICAL;
    store(c);
    QSignalSpy perspective(VeSignaler::instance(), &VeSignaler::sig_defaultSwitchPerspective);
    bar->onAITrackBtnClicked();
    EXPECT_EQ(perspective.count(), 1);
    EXPECT_EQ(ready.count(), 0) << "the call returned before ready: it did not wait on the GUI thread";
    // The ready signal arrives through the event loop, so events have to be pumped for it.
    EXPECT_TRUE(waitFor([&] { return ready.count() == 1; }));
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    store(c);
    bar->onAITrackBtnClicked();
    // On a planar view no switch is needed and ready is already there when the call returns.
    EXPECT_EQ(ready.count(), 2);
}

TEST_F(ToolBarTest, UndoOfADeletionBringsTheKeyFrameBackOnItsOwnFrame)
{
    // An ordinary key frame at 10 beside a tracking segment 50..80 with its
    // two bounding key frames; the view page deletes the one at 10 as one
    // undo step, and undo hands it back to the tool bar.
    const auto keyAt = [](int frame, float yaw, bool tracking) {
        RenderConfig::KeyFrame k;
        k.frm_idx = frame;
        k.main_view.yaw = yaw;
        k.smooth_mode = 2;
        k.is_tracking_frame = tracking;
        return k;
    };
    RenderConfig::TrackingSegment segment;
    // The valid range equals the whole segment, so only the frames 50 to 80 count as inside it.
    segment.start_idx = segment.valid_start_idx = 50;
    segment.end_idx = segment.valid_end_idx = 80;
    struct Case {
        const char* name;
        int mode;
        int playHead;
        int deleted;
        bool back;
    };
    const Case cases[] = {
        { "reframed, play head outside the segment", RenderConfig::PROJECTION_PLANAR, 30, 10, true },
        { "reframed, play head inside the segment", RenderConfig::PROJECTION_PLANAR, 65, 10, true },
        { "panorama, play head inside the segment", RenderConfig::PROJECTION_EQUIRECTANGULAR, 65, 10, true },
        // A key frame inside a segment's valid range is never ordinary: it is refused.
        { "reframed, key frame inside the segment", RenderConfig::PROJECTION_PLANAR, 30, 60, false },
    };
    for (const Case& c : cases) {
        // Each case needs a history in which its own deletion is the newest entry.
        HistoryManager::instance()->clear();
        RenderConfig config = item;
        config.proj_mode = c.mode;
        config.cur_frm_idx = c.playHead;
        config.track_segments = { segment };
        // An equirectangular view keeps its key frames in a list of its own, so the case fills and
        // later reads the list of its view.
        std::vector<RenderConfig::KeyFrame>& list
            = c.mode == RenderConfig::PROJECTION_EQUIRECTANGULAR ? config.keyframes_equi : config.keyframes;
        // The state after the deletion: just the two key frames that bound the segment.
        list = { keyAt(50, 0, true), keyAt(80, 30, true) };
        frame(config);
        const RenderConfig::KeyFrame deleted = keyAt(c.deleted, 17, false);
        // Records the deletion by hand with the removed key frame as its data, so that undo has
        // all it needs to restore it.
        HistoryManager::instance()->push(HISTORY_KEYFRAME_DELETED, QVariant::fromValue(deleted), 0, c.deleted);
        QSignalSpy added(bar, &PreviewToolBar::addKeyPoint);
        HistoryManager::instance()->backward();
        // Lets work on the thread pool finish before the store is read.
        QThreadPool::globalInstance()->waitForDone();
        RenderConfig now = cur();
        const std::vector<RenderConfig::KeyFrame>& back
            = c.mode == RenderConfig::PROJECTION_EQUIRECTANGULAR ? now.keyframes_equi : now.keyframes;
        std::vector<int> frames;
        for (const RenderConfig::KeyFrame& k : back) {
            frames.push_back(k.frm_idx);
        }
        if (!c.back) {
            // A refused key frame leaves the list as it was and is not announced.
            EXPECT_EQ(frames, std::vector<int>({ 50, 80 })) << c.name;
            EXPECT_EQ(added.count(), 0) << c.name;
            continue;
        }
        ASSERT_EQ(frames, std::vector<int>({ 10, 50, 80 })) << c.name;
        // Yaw 17 and smooth mode 2 come from the history entry, not from the current view, so the
        // key frame returns as it was deleted.
        EXPECT_FLOAT_EQ(back[0].main_view.yaw, 17.0f) << c.name;
        EXPECT_EQ(back[0].smooth_mode, 2) << c.name;
        EXPECT_FALSE(back[0].is_tracking_frame) << c.name;
        ASSERT_EQ(added.count(), 1) << c.name;
        // The signal names the key frame's own frame, 10, and not the play head at 30 or 65.
        EXPECT_EQ(added.first().at(0).toInt(), 10) << c.name;
    }
}

TEST_F(ToolBarTest, ResetIsOneUndoStepEndingOnTheLastFrame)
{
    RenderConfig c = item;
    // Trim, key frames, segment, view and ratio are all moved off their defaults, so that each
    // check after the reset has something to show.
    c.start_frm_idx = 10;
    c.end_frm_idx = 50;
    c.keyframes = { RenderConfig::KeyFrame() };
    c.keyframes_equi = { RenderConfig::KeyFrame() };
    c.track_segments = { RenderConfig::TrackingSegment() };
    c.mainview_params_equi.yaw = 30;
    c.aspect_ratio = 1.0f;
    frame(c);
    QSignalSpy reset(bar, &PreviewToolBar::resetBtnClicked);
    // Armed before the click, because the question box runs its own event loop and the click
    // returns only when it is answered.
    whenOpen([] {
        QWidget* box = QApplication::activeModalWidget();
        // The button is found by its object name; while the box is not open yet, the null result
        // makes the step try again.
        auto* ok = box ? box->findChild<QPushButton*>("messgeBox_okBtn") : nullptr;
        if (!ok) {
            return false;
        }
        vetest::saveScreenshot(box, "preview_toolbar_reset_question");
        ok->click();
        return true;
    });
    QTest::mouseClick(bar->resetBtn, Qt::LeftButton);
    ASSERT_EQ(reset.count(), 1);
    const RenderConfig r = cur();
    EXPECT_EQ(r.start_frm_idx, 0);
    // 100 frames end at index 99, not at 100.
    EXPECT_EQ(r.end_frm_idx, 99);
    EXPECT_TRUE(r.keyframes.empty());
    EXPECT_TRUE(r.keyframes_equi.empty());
    EXPECT_TRUE(r.track_segments.empty());
    EXPECT_EQ(r.mainview_params_equi.yaw, 0.0f);
    EXPECT_FLOAT_EQ(r.aspect_ratio, 2.0f);
    EXPECT_EQ(r.dst_width, 1920);
    // 1920 / 2.0 = 960: the preview height follows from the ratio that the reset restores.
    EXPECT_EQ(r.dst_height, 960);
    // The many changed fields form a single history entry, which is why one step back below
    // restores trim, key frames and view together.
    EXPECT_EQ(HistoryManager::instance()->count(), 1);
    // Undo brings the edit state back in one step.
    HistoryManager::instance()->backward();
    EXPECT_EQ(cur().end_frm_idx, 50);
    EXPECT_EQ(cur().keyframes.size(), 1u);
    EXPECT_EQ(cur().mainview_params_equi.yaw, 30.0f);
}

TEST_F(ToolBarTest, RatioMenuSetsRatioAndPreviewSizeWithUndo)
{
    RenderConfig c = item;
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    // A ratio without a label, so no entry of the menu may start out checked.
    c.aspect_ratio = 1.5f;
    frame(c);
    PreviewToolBar2* s = bar->strip();
    EXPECT_EQ(s->ratioBtn->property("type").toString(), "") << "1.5 has no label";
    QStringList offered;
    whenOpen([this, &offered] {
        QMenu* menu = bar->openMenu();
        if (!menu || !menu->isVisible()) {
            return false;
        }
        vetest::saveScreenshot(&window, "preview_toolbar_ratio_menu");
        for (QAction* a : menu->actions()) {
            // The texts are collected here and compared after the click, once the menu is closed.
            offered << a->text();
            EXPECT_FALSE(a->isChecked());
        }
        for (QAction* a : menu->actions()) {
            if (a->text() == "2.35:1") {
                a->trigger();
            }
        }
        // Triggering an action by code leaves the menu open; closing it ends its event loop and
        // lets the click return.
        menu->close();
        return true;
    });
    QTest::mouseClick(s->ratioBtn, Qt::LeftButton);
    EXPECT_EQ(offered, QStringList({ "16:9", "9:16", "4:3", "3:4", "1:1", "2.35:1" }));
    const RenderConfig r = cur();
    EXPECT_FLOAT_EQ(r.aspect_ratio, 2.35f);
    // The ratio is kept a second time for the reframe view, and both copies have to change
    // together.
    EXPECT_FLOAT_EQ(r.aspect_ratio_reframe, 2.35f);
    EXPECT_EQ(r.dst_width, 1920);
    // 1920 / 2.35 is about 817.02, cut to 817.
    EXPECT_EQ(r.dst_height, int(1920 / 2.35f));
    EXPECT_EQ(s->ratioBtn->property("type").toString(), "2.35:1");
    EXPECT_EQ(HistoryManager::instance()->count(), 1);
    HistoryManager::instance()->backward();
    EXPECT_FLOAT_EQ(cur().aspect_ratio, 1.5f);

    // The second brand's VR180 item in a reframe view offers no ratio.
    c.source_info.metadata = QSharedPointer<velmor::OrvaneMetadata>::create();
    c.source_info.metadata->type = velmor::ORVANE_TYPE_QUINDLE;
    c.source_info.media_kind = SourceInfo::ORVANE_MEDIA_QUINDLE_VR180;
    c.stereo_mode = 2;
    store(c);
    // A precondition: with the old record still stored, the missing menu would say nothing about
    // this kind of item.
    ASSERT_EQ(cur().source_info.metadata->type, velmor::ORVANE_TYPE_QUINDLE) << "the new camera record is stored";
    fixtures::QtMessages messages;
    // A menu that opens by mistake is closed at once, so that the test fails
    // here instead of waiting in the menu's event loop.
    QObject guard;
    bool menuOpened = false;
    QTimer::singleShot(0, &guard, [&menuOpened] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menuOpened = true;
            popup->close();
        }
    });
    bar->onRatioBtnClicked();
    // Without a menu no event loop has run yet, so the timer gets its turn here.
    QCoreApplication::processEvents();
    EXPECT_FALSE(menuOpened) << "a ratio menu opened";
    EXPECT_TRUE(messages.contains("ratioList is empty"));
    EXPECT_EQ(bar->openMenu(), nullptr);
}

TEST_F(ToolBarTest, FieldOfViewMenuOfASingleLensVideo)
{
    RenderConfig c = item;
    c.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_SINGLE;
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    // Starts switched off, so that "Custom" can be seen to switch it on.
    c.use_key_frames = false;
    c.mainview_params_reframe.fov = 110;
    c.mainview_params_reframe.yaw = 25;
    frame(c);
    // Arms the step, then clicks the button. The action runs on the open menu, which is closed
    // afterwards so that the click returns and the checks can follow.
    auto pick = [this](const std::function<void(QMenu*)>& act) {
        whenOpen([this, act] {
            QMenu* menu = bar->openMenu();
            if (!menu || !menu->isVisible()) {
                return false;
            }
            act(menu);
            menu->close();
            return true;
        });
        QTest::mouseClick(bar->strip()->fovBtn, Qt::LeftButton);
    };
    // Planar 110 to cylindrical: 170 and centre 0.
    pick([](QMenu* menu) {
        auto radios = menu->findChildren<QRadioButton*>();
        // ASSERT returns from the enclosing function, here only from this lambda, which is
        // possible because it returns nothing.
        ASSERT_EQ(radios.size(), 2);
        // The first radio button stands for the planar view and the second for the cylindrical
        // one.
        EXPECT_TRUE(radios[0]->isChecked());
        radios[1]->setChecked(true);
    });
    EXPECT_EQ(cur().proj_mode, RenderConfig::PROJECTION_CYLINDRICAL);
    // The projection and this flag change together.
    EXPECT_TRUE(cur().use_cylinder_projection_mode);
    EXPECT_EQ(cur().mainview_params_reframe.fov, 170.0f);
    EXPECT_EQ(cur().mainview_params_reframe.center_pos, 0.0f);
    // And back: 110 and -0.4.
    pick([this](QMenu* menu) {
        vetest::saveScreenshot(&window, "preview_toolbar_fov_menu");
        menu->findChildren<QRadioButton*>()[0]->setChecked(true);
    });
    EXPECT_EQ(cur().proj_mode, RenderConfig::PROJECTION_PLANAR);
    // Each projection brings its own field of view and centre: 170 and 0 for the cylindrical one,
    // 110 and -0.4 for the planar one.
    EXPECT_EQ(cur().mainview_params_reframe.fov, 110.0f);
    EXPECT_FLOAT_EQ(cur().mainview_params_reframe.center_pos, -0.4f);
    // "Ultra" on the planar single-lens view levels it.
    pick([](QMenu* menu) {
        for (QAction* a : menu->actions())
            if (a->text() == "Narrow")
                a->trigger();
    });
    EXPECT_EQ(cur().mainview_params_reframe.fov, 70.0f);
    EXPECT_EQ(cur().mainview_params_reframe.center_pos, 0.0f);
    // The yaw was set to 25 at the start; choosing "Narrow" clears it along with the centre,
    // besides setting the field of view to 70.
    EXPECT_EQ(cur().mainview_params_reframe.yaw, 0.0f);
    // "Custom" on a cylindrical view turns it planar and switches the free mode on.
    RenderConfig cyl = cur();
    cyl.proj_mode = RenderConfig::PROJECTION_CYLINDRICAL;
    cyl.use_cylinder_projection_mode = true;
    // Differs from the 100 expected afterwards, so the value must have been replaced and not
    // merely kept.
    cyl.mainview_params_reframe.fov = 150;
    store(cyl);
    // The earlier choices may have left steps, so this one is counted relative to them.
    const int steps = HistoryManager::instance()->count();
    pick([](QMenu* menu) {
        for (QAction* a : menu->actions())
            if (a->text() == "Custom")
                a->trigger();
    });
    EXPECT_EQ(cur().proj_mode, RenderConfig::PROJECTION_PLANAR);
    EXPECT_TRUE(cur().use_key_frames);
    EXPECT_EQ(cur().mainview_params_reframe.fov, 100.0f);
    EXPECT_FLOAT_EQ(cur().mainview_params_reframe.center_pos, -0.3f);
    // Projection, free mode, field of view and centre change in one undo step.
    EXPECT_EQ(HistoryManager::instance()->count(), steps + 1);

    // VR180 items get neither "Custom" nor the projection rows.
    RenderConfig vr = cur();
    vr.source_info.media_kind = SourceInfo::ORVANE_MEDIA_ORVANE_VR180;
    store(vr);
    QStringList texts;
    // Starts at -1, so that a menu that never opened cannot pass for one with no radio buttons.
    int radios = -1;
    pick([&](QMenu* menu) {
        radios = menu->findChildren<QRadioButton*>().size();
        for (QAction* a : menu->actions())
            texts << a->text();
    });
    EXPECT_EQ(radios, 0);
    EXPECT_FALSE(texts.contains("Custom"));
    EXPECT_TRUE(texts.contains("Ultra"));
}

TEST_F(ToolBarTest, PlayStartsOverAtTheLastFrame)
{
    // Created before the click, so that the play request cannot be missed.
    fixtures::StoreRecorder recorder;
    RenderConfig c = item;
    // Play from the last frame has nothing left to show, so it has to begin at 0 again.
    c.cur_frm_idx = 99;
    frame(c);
    ASSERT_TRUE(bar->playBtn->isEnabled());
    QTest::mouseClick(bar->playBtn, Qt::LeftButton);
    // The button stays off after the click, so a second click cannot send another request before
    // this one is answered.
    EXPECT_FALSE(bar->playBtn->isEnabled());
    ASSERT_TRUE(waitFor([&] {
        for (const auto& j : recorder.jobs())
            if (j.signal == "continuousPreview")
                return true;
        return false;
    }));
    for (const auto& j : recorder.jobs())
        if (j.signal == "continuousPreview")
            EXPECT_EQ(j.job->start_idx, 0);
    // A cancel gives the button back.
    emit DataManager::instance()->cancelStitching(QSharedPointer<RenderJob>::create());
    EXPECT_TRUE(waitFor([this] { return bar->playBtn->isEnabled(); }));
    // A cancel that arrives once the list is empty changes nothing (and does not throw out of the slot).
    {
        // With the store empty there is no current item for the slot to ask for.
        DataManager::instance()->clear();
        // Switched off by hand, so that a slot which enabled it in spite of the empty list would
        // be noticed.
        bar->playBtn->setEnabled(false);
        emit DataManager::instance()->cancelStitching(QSharedPointer<RenderJob>::create());
        // Gives a queued delivery of the signal time to arrive before the button is checked.
        QTest::qWait(50);
        EXPECT_FALSE(bar->playBtn->isEnabled());
        // The checks on playback below need an item and a working button again.
        DataManager::instance()->addRenderConfig(item, false);
        bar->playBtn->setEnabled(true);
    }
    // Playback: the button shows stop and the edits are off.
    bar->curJobTypeChange(RenderJob::JOB_PLAY);
    // State 1 shows stop and state 0 shows play.
    EXPECT_EQ(bar->playBtn->qssState(), 1);
    EXPECT_FALSE(bar->strip()->keyPointBtn->isEnabled());
    bar->curJobTypeChange(RenderJob::JOB_PREVIEW);
    EXPECT_EQ(bar->playBtn->qssState(), 0);
    EXPECT_TRUE(bar->strip()->keyPointBtn->isEnabled());
    bar->showCurIndex(59);
    // The total does not depend on the 59 just shown: the last frame is 99 = 3 * 30 + 9.
    EXPECT_EQ(bar->totalTimeLabel->text(), "00:00:03:09");
}

TEST_F(ToolBarTest, ScreenshotAsksForAFileAndReportsTheResult)
{
    frame(item);
    // The dialog opens in the temporary folder, so the test writes nowhere else.
    Config::instance()->saveScreenShotPath(dir.path());
    fixtures::StoreRecorder recorder;
    QString suggested;
    // The step runs several times. `suggested` stays empty until the dialog's own name was seen,
    // and the later passes only wait for the typed name to take effect.
    whenOpen([&suggested, this] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* name = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        if (!name) {
            return false;
        }
        // The dialog puts its suggested name into the name field once its folder is read.
        if (suggested.isEmpty()) {
            EXPECT_TRUE(vetest::folderListed(dialog));
            if (!name->text().endsWith("_screenshot")) {
                return false;
            }
            // Kept now, because the field is overwritten next and would no longer end in
            // "_screenshot" on another pass.
            suggested = dialog->directory().filePath(name->text());
            vetest::saveScreenshot(dialog, "preview_toolbar_screenshot_dialog");
        }
        name->setText("shot");
        // A name without a suffix is the filter's first: the file written.
        if (dialog->selectedFiles().value(0) != dir.filePath("shot.jpg")) {
            return false;
        }
        // Queued, so that this step returns and its timer is removed before the dialog closes.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        return true;
    });
    QTest::mouseClick(bar->strip()->screenShotBtn, Qt::LeftButton);
    EXPECT_TRUE(QFileInfo(suggested).fileName().startsWith("item_0_")) << suggested.toStdString();
    EXPECT_TRUE(suggested.endsWith("_screenshot"));
    // The request carries the path with a suffix and the computed size.
    QSharedPointer<RenderJob> request;
    ASSERT_TRUE(waitFor([&] {
        // Jobs without a screenshot path are other requests, such as ordinary previews, and are
        // passed over.
        for (const auto& j : recorder.jobs())
            if (!j.job->screenshotPath.isEmpty())
                request = j.job;
        return !request.isNull();
    }));
    EXPECT_EQ(request->screenshotPath, dir.filePath("shot.jpg"));
    // The request takes its size from the same rule the table test checks, not from the preview's
    // size.
    const QSize size = screenshotSize(item);
    EXPECT_EQ(request->renderConfig.dst_width, size.width());
    EXPECT_EQ(request->renderConfig.dst_height, size.height());
    // The rendered job comes back: a written file is reported as saved, by
    // a confirmation (not the warning notice an error gets).
    QSignalSpy info(bar, &PreviewToolBar::showInformation);
    QSignalSpy confirmed(bar, &PreviewToolBar::showConfirmation);
    // Stands in for the renderer: the file is put where the request asked for it, and then the job
    // is reported as finished.
    QFile file(request->screenshotPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("jpeg");
    file.close();
    emit DataManager::instance()->stitchFrameFinished(request);
    ASSERT_TRUE(waitFor([&] { return confirmed.count() == 1; }));
    EXPECT_EQ(confirmed.first().at(0).toString(), "Screenshot saved");
    EXPECT_EQ(info.count(), 0);
    EXPECT_EQ(Config::instance()->getScreenShotPath(), dir.path());
}

// A name of another suffix is written with ".jpg" added. Where a file stands
// at that name, the dialog comes back with it instead of that file being
// replaced without a question; cancelled there, nothing is written.
TEST_F(ToolBarTest, AScreenshotUnderANameOfAnotherSuffixAsksAgainBeforeReplacing)
{
    frame(item);
    Config::instance()->saveScreenShotPath(dir.path());
    // "day.v2" has no picture suffix, so it is written as "day.v2.jpg", the name this file already
    // holds.
    QFile earlier(dir.filePath("day.v2.jpg"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier picture");
    earlier.close();
    fixtures::StoreRecorder recorder;
    QString proposedAgain;
    whenOpen([&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* name = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        // Waits until the dialog has listed its folder and set its own proposal, which could
        // otherwise overwrite the typed name.
        if (!name || !vetest::folderListed(dialog) || !name->text().endsWith("_screenshot")) {
            return false;
        }
        name->setText("day.v2");
        // The dialog takes "v2" for a suffix and adds none, so ".jpg" comes only after it is
        // accepted.
        if (dialog->selectedFiles().value(0) != dir.filePath("day.v2")) {
            return false;
        }
        // The dialog that comes back: cancelled once it shows the name written.
        whenOpen([&proposedAgain, this] {
            auto* again = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* field = again ? again->findChild<QLineEdit*>("fileNameEdit") : nullptr;
            // The name tells the dialogs apart: the first still shows "day.v2", the second comes
            // with ".jpg" added.
            if (!field || field->text() != "day.v2.jpg") {
                return false;
            }
            proposedAgain = again->directory().filePath(field->text());
            vetest::saveScreenshot(again, "preview_toolbar_screenshot_asked_again");
            QMetaObject::invokeMethod(again, "reject", Qt::QueuedConnection);
            return true;
        });
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        return true;
    });
    // Returns only when both dialogs are closed, so the proposal can be checked straight away.
    QTest::mouseClick(bar->strip()->screenShotBtn, Qt::LeftButton);
    EXPECT_EQ(proposedAgain, dir.filePath("day.v2.jpg"));
    QCoreApplication::processEvents();
    // No recorded job may carry a path, since the user cancelled at the question.
    for (const auto& j : recorder.jobs())
        EXPECT_TRUE(j.job->screenshotPath.isEmpty()) << j.job->screenshotPath.toStdString();
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    // The earlier file has to keep its content byte for byte.
    EXPECT_EQ(earlier.readAll(), QByteArray("an earlier picture"));
}

TEST_F(ToolBarTest, SwitchesSoundAndTimeEdit)
{
    frame(item);
    PreviewToolBar2* s = bar->strip();
    // Panorama tile and grid: program switches with an undo step each.
    s->show360Btn->click();
    EXPECT_TRUE(DataManager::instance()->getProgramConfig().vrDisplay);
    s->showGridBtn->click();
    EXPECT_TRUE(DataManager::instance()->getProgramConfig().showGrid);
    EXPECT_EQ(HistoryManager::instance()->count(), 2);
    // Takes back the newer of the two steps, the grid.
    HistoryManager::instance()->backward();
    EXPECT_FALSE(DataManager::instance()->getProgramConfig().showGrid);
    // Sound: state 1 is muted; no undo step.
    bar->audioBtn->click();
    EXPECT_EQ(bar->audioBtn->qssState(), 1);
    EXPECT_FALSE(DataManager::instance()->getProgramConfig().sound);
    EXPECT_EQ(bar->audioBtn->toolTip(), "Unmute");
    bar->audioBtn->click();
    EXPECT_TRUE(DataManager::instance()->getProgramConfig().sound);
    // Still 2: the undone grid step stays in the count, and switching the sound twice has added
    // nothing.
    EXPECT_EQ(HistoryManager::instance()->count(), 2);
    // JPG preview of a DNG: stored with an undo step, loading shown until the next frame.
    QSignalSpy loading(VeSignaler::instance(), &VeSignaler::sig_mainwinow_loading);
    bar->onJpgRadioClicked();
    EXPECT_TRUE(cur().deepisp_preview);
    ASSERT_EQ(loading.count(), 1);
    EXPECT_TRUE(loading.last().at(0).toBool());
    // The frame comes with itemOpened false and still ends the loading display.
    frame(cur(), false);
    EXPECT_EQ(loading.count(), 2);
    EXPECT_FALSE(loading.last().at(0).toBool());
    // A typed frame beyond the item is clamped to its frame count.
    fixtures::StoreRecorder recorder;
    bar->onCurTimeEditValueChanged(5000);
    // A negative frame is raised to 0, as 5000 is lowered to the last frame, 99.
    bar->onCurTimeEditValueChanged(-5);
    // Other requests (the re-render of the JPG switch) may arrive in between:
    // wait for both seeks themselves.
    auto seeks = [&] {
        std::vector<int> found;
        for (const auto& j : recorder.jobs())
            if (j.signal == "previewAt")
                found.push_back(j.job->start_idx);
        return found;
    };
    ASSERT_TRUE(waitFor([&] { return seeks().size() >= 2; }));
    std::vector<int> frames = seeks();
    // The order in which the two requests arrive is not part of the check, so they are sorted
    // first.
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames, std::vector<int>({ 0, 99 })); // the store keeps requests inside the item
}
