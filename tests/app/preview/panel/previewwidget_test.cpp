// The preview panel over the configuration store: the seek gate (rapid
// timeline moves, a refused request), frame steps, edit points and their keys,
// the routing of finished frames into the bars, the mode switch with its undo
// step, trim changes, the DNG tip, full screen and the AI tracking stage; and
// the whole panel on the real pipeline showing a camera clip.

#include "app/mainwindow/observer/datamanagersubject.h"
#include "app/preview/aitracking/aitrackingwidget.h"
#include "app/preview/openglwidget/previewopenglwidget.h"
#include "app/preview/openglwidget/toastinfobar.h"
#include "app/preview/previewtipswidget.h"
#include "app/preview/previewwidget.h"
#include "app/preview/timeline/timelinewidget.h"
#include "app/preview/toolbar/previewtoolbar.h"
#include "app/preview/toolbar/previewtoolbar2.h"
#include "external/qt_module/basewidget/lineedit/framenumedit.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/programconfig.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "support/dnn/studiomodels.h"
#include "cameraclip/cameraclip.h"
#include "tests/app/preview/clipitem.h"
#include "stills/stillfixtures.h"
#include "tests/app/project/data/store_fixtures.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QLineEdit>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

RenderConfig::KeyFrame key(int frame)
{
    RenderConfig::KeyFrame k;
    k.frm_idx = frame;
    return k;
}

bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    return vetest::waitForEvents(done, ms);
}

class PanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        velmor::VeLanguageManager::instance()->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
        velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
        ShortCutConfigManager::instance()->initDefaultConfigTable();
    }
    void SetUp() override
    {
        DataManager::instance()->clear();
        DataManager::instance()->setProgramConfig(ProgramConfig());
        DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
        HistoryManager::instance()->clear();
        item = fixtures::storeItem(dir, 0, 101);
        item.fps = 30.0;
        item.start_frm_idx = 0;
        item.end_frm_idx = 100;
        item.cur_frm_idx = 50;
        item.keyframes_equi = { key(10), key(20) };
        DataManager::instance()->addRenderConfig(item, false);
        panel = std::make_unique<PreviewWidget>();
        panel->resize(1000, 700);
    }
    void TearDown() override
    {
        // Let pool requests of the test finish before the next test clears the store.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    RenderConfig cur() const { return DataManager::instance()->getCurRenderConfig(); }
    void store(const RenderConfig& c) { DataManager::instance()->updateCurRenderConfig(c, false, false); }
    // A finished frame of the current item, as the pipeline hands it on.
    QSharedPointer<RenderJob> finished(RenderJob::JobType type = RenderJob::JOB_PREVIEW, bool sync = true)
    {
        const RenderConfig c = cur();
        auto job = RenderJob::makeRenderJob(c, OutputInfo(), c.cur_frm_idx, c.cur_frm_idx, type, true);
        job->seek = sync;
        return job;
    }
    void show(RenderJob::JobType type = RenderJob::JOB_PREVIEW, bool sync = true)
    {
        panel->stitchFrameFinished(finished(type, sync));
    }
    std::vector<int> requested(const fixtures::StoreRecorder& recorder) const
    {
        std::vector<int> frames;
        for (const auto& j : recorder.jobs())
            if (j.signal == "previewAt")
                frames.push_back(j.job->start_idx);
        return frames;
    }

    vetest::SettingsSandbox settings;
    QTemporaryDir dir;
    RenderConfig item;
    std::unique_ptr<PreviewWidget> panel;
};

} // namespace

TEST(PreviewEditPoints, KeyFramesAndTrimEnds)
{
    RenderConfig c;
    c.start_frm_idx = 0;
    c.end_frm_idx = 100;
    c.keyframes_equi = { key(10), key(20) };
    struct Case {
        int cur, next, last;
    };
    const Case cases[] = { { 5, 10, 0 }, { 10, 20, 0 }, { 20, 100, 10 }, { 25, 100, 20 }, { 100, -1, 20 },
        { 0, 10, -1 } };
    for (const Case& k : cases) {
        c.cur_frm_idx = k.cur;
        EXPECT_EQ(nextEditPoint(c), k.next) << k.cur;
        EXPECT_EQ(lastEditPoint(c), k.last) << k.cur;
    }
    // Outside the trim range the trim ends are the points.
    c.start_frm_idx = 30;
    c.end_frm_idx = 60;
    c.cur_frm_idx = 5;
    EXPECT_EQ(nextEditPoint(c), 30);
    c.cur_frm_idx = 80;
    EXPECT_EQ(lastEditPoint(c), 60);
    // In a reframe view the panorama key frames are no edit points.
    c.start_frm_idx = 0;
    c.end_frm_idx = 100;
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    c.cur_frm_idx = 5;
    EXPECT_EQ(nextEditPoint(c), 100);
    c.keyframes = { key(40) };
    EXPECT_EQ(nextEditPoint(c), 40);
}

TEST_F(PanelTest, SeekGateIssuesTheFirstAndTheNewestRequest)
{
    fixtures::StoreRecorder recorder;
    for (int f = 1; f <= 20; ++f) {
        panel->onIndexChanged(f);
    }
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(requested(recorder), std::vector<int>({ 1 }));
    EXPECT_FALSE(panel->seekIdle());
    EXPECT_EQ(panel->pendingSeekFrame(), 20);
    // The first frame arrives: the newest waiting request goes out.
    show(RenderJob::JOB_PREVIEW, false);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(requested(recorder), std::vector<int>({ 1, 20 }));
    EXPECT_EQ(panel->pendingSeekFrame(), -1);
    show(RenderJob::JOB_PREVIEW, false);
    EXPECT_TRUE(panel->seekIdle());

    // A waiting synced request shows the loading indicator when it goes out.
    QSignalSpy loading(VeSignaler::instance(), &VeSignaler::sig_mainwinow_loading);
    panel->onMoveFinished(30);
    panel->onMoveFinished(31);
    QThreadPool::globalInstance()->waitForDone(); // the request runs before its frame can come
    const int before = loading.count();
    show();
    EXPECT_EQ(loading.count(), before + 1);
    EXPECT_TRUE(loading.last().at(0).toBool());
    show();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(requested(recorder).back(), 31);

    // A request the store refuses reopens the gate instead of jamming it.
    RenderConfig broken = cur();
    broken.source_info.stream_files.clear();
    store(broken);
    panel->onMoveFinished(40);
    EXPECT_TRUE(waitFor([this] { return panel->seekIdle(); }));
    store(item);
    panel->onMoveFinished(41);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(requested(recorder).back(), 41);
}

TEST_F(PanelTest, FrameStepsAndKeys)
{
    fixtures::StoreRecorder recorder;
    show(); // sets the last frame index
    EXPECT_EQ(panel->shortcutState()->lastFrameIndex, 100);
    auto stepTo = [&](const std::function<void()>& stepFn, int cur) {
        RenderConfig c = cur == -1 ? this->cur() : this->cur();
        c.cur_frm_idx = cur;
        store(c);
        stepFn();
        QThreadPool::globalInstance()->waitForDone();
        const int frame = requested(recorder).empty() ? -100 : requested(recorder).back();
        show(); // reopens the gate
        return frame;
    };
    EXPECT_EQ(stepTo([&] { QTest::keyClick(panel.get(), Qt::Key_Right); }, 100), 100);
    EXPECT_EQ(stepTo([&] { QTest::keyClick(panel.get(), Qt::Key_Left); }, 50), 49);
    EXPECT_EQ(stepTo([&] { panel->onLastTenFramesIndex(); }, 4), 0);
    EXPECT_EQ(stepTo([&] { panel->onNextTenFramesIndex(); }, 95), 100);
    EXPECT_EQ(stepTo([&] { QTest::keyClick(panel.get(), Qt::Key_Down); }, 5), 10);
    EXPECT_EQ(stepTo([&] { QTest::keyClick(panel.get(), Qt::Key_Up); }, 25), 20);
    RenderConfig trimmed = cur();
    trimmed.start_frm_idx = 30;
    trimmed.end_frm_idx = 60;
    store(trimmed);
    EXPECT_EQ(stepTo([&] { panel->onLocateFirstFrame(); }, 80), 30);
    EXPECT_EQ(stepTo([&] { panel->onLocateLastFrame(); }, 5), 60);
    // The index display shows the target at once, before its frame arrives.
    RenderConfig at = cur();
    at.cur_frm_idx = 10;
    store(at);
    panel->onNextTenFramesIndex();
    EXPECT_EQ(panel->toolBar()->curTimeEdit->button()->text(), "00:00:00:20");
    QThreadPool::globalInstance()->waitForDone();
    show();

    // A step during playback stops it and does not move.
    const size_t before = requested(recorder).size();
    DataManager::instance()->setCurJobType(RenderJob::JOB_PLAY);
    panel->onNextFrameIndex();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(requested(recorder).size(), before);
    EXPECT_EQ(DataManager::instance()->getCurJobType(), RenderJob::JOB_PREVIEW);
    bool cancelled = false;
    for (const auto& j : recorder.jobs())
        cancelled = cancelled || j.signal == "cancelStitching";
    EXPECT_TRUE(cancelled);

    // Space plays only after a synced video frame; it does not repeat.
    CustomShortCut* play = ShortCutConfigManager::instance()->registeredShortcut(SHORTCUT_PLAY_PAUSE);
    ASSERT_TRUE(play);
    EXPECT_FALSE(play->autoRepeat());
    EXPECT_TRUE(panel->shortcutState()->canPlay);
    panel->setPlayBtnStatus(false);
    EXPECT_FALSE(panel->shortcutState()->canPlay);
}

TEST_F(PanelTest, FramesRouteIntoTheBars)
{
    // Export frames never reach the children; an end marker returns to preview.
    show(RenderJob::JOB_EXPORT);
    EXPECT_TRUE(panel->toolBar()->isHidden());
    DataManager::instance()->setCurJobType(RenderJob::JOB_PLAY);
    show(RenderJob::JOB_END);
    EXPECT_EQ(DataManager::instance()->getCurJobType(), RenderJob::JOB_PREVIEW);

    // A video frame: tool bar, mode switch (Panorama checked) and timeline.
    auto job = finished();
    job->itemOpened = true;
    panel->stitchFrameFinished(job);
    EXPECT_FALSE(panel->toolBar()->isHidden());
    EXPECT_FALSE(panel->child("topToolBack")->isHidden());
    EXPECT_TRUE(panel->findChild<QRadioButton*>("rdEqui")->isChecked());
    EXPECT_EQ(panel->findChild<QLabel*>("labelEqui")->text(), "Panorama");
    EXPECT_FALSE(panel->child("timeLineWidgetContainer")->isHidden());
    EXPECT_TRUE(panel->child("blankBar")->isHidden());

    // A late playback frame after playback stopped does not move the index.
    auto late = finished(RenderJob::JOB_PLAY, true);
    panel->stitchFrameFinished(late);
    EXPECT_FALSE(late->seek);

    // The stereo camera's media: no mode switch.
    RenderConfig stereo = cur();
    stereo.source_info.media_kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    store(stereo);
    show();
    EXPECT_TRUE(panel->child("topToolBack")->isHidden());

    // A photo: the blank bar stands in for the timeline.
    RenderConfig photo = item;
    photo.source_info.media_type = SourceInfo::MEDIA_TYPE_IMAGE;
    store(photo);
    show();
    EXPECT_TRUE(panel->child("timeLineWidgetContainer")->isHidden());
    EXPECT_FALSE(panel->child("blankBar")->isHidden());

    // Full screen hides the bars; a frame meanwhile does not bring them back.
    store(item);
    show();
    panel->setPreviewFullScreen(true);
    panel->onPreviewFullScreen();
    show();
    for (const char* name : { "previewToolBar", "topToolBar", "timeLineWidgetContainer", "blankBar" }) {
        EXPECT_TRUE(panel->child(name)->isHidden()) << name;
    }
    QSignalSpy fullscreen(VeSignaler::instance(), &VeSignaler::sig_previewWidget_fullscreen);
    panel->onExitPreviewFullScreen();
    ASSERT_EQ(fullscreen.count(), 1);
    EXPECT_FALSE(fullscreen.first().at(0).toBool());
    panel->onExitPreviewFullScreen();
    EXPECT_EQ(fullscreen.count(), 1) << "Esc does nothing out of full screen";
    panel->setPreviewFullScreen(false);
    EXPECT_FALSE(panel->child("timeLineWidgetContainer")->isHidden());

    // An empty selection hides the mode switch; an empty media list disables the panel.
    panel->onSelectIndexChanged({});
    EXPECT_TRUE(panel->child("topToolBack")->isHidden());
    panel->mediaEmpty(true);
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_TRUE(panel->toolBar()->isHidden());
}

TEST_F(PanelTest, ModeSwitchIsOneUndoStep)
{
    show();
    ASSERT_TRUE(panel->findChild<QRadioButton*>("rdEqui")->isChecked());
    EXPECT_EQ(HistoryManager::instance()->count(), 0) << "checking the active mode records nothing";
    panel->findChild<QRadioButton*>("rdReframe")->click();
    RenderConfig c = cur();
    EXPECT_EQ(c.proj_mode, RenderConfig::PROJECTION_PLANAR);
    EXPECT_FLOAT_EQ(c.aspect_ratio, 1.7777778f);
    EXPECT_FLOAT_EQ(c.aspect_ratio_reframe, 1.7777778f);
    EXPECT_EQ(c.dst_width, 1920);
    EXPECT_EQ(c.dst_height, 1080);
    EXPECT_EQ(HistoryManager::instance()->count(), 1);
    EXPECT_EQ(panel->findChild<QLabel*>("labelReframe")->property("type").toString(), "checked");
    HistoryManager::instance()->backward();
    EXPECT_EQ(cur().proj_mode, RenderConfig::PROJECTION_EQUIRECTANGULAR);

    // VR180 media with stereo mode 2 gets 2:1 in the reframe view.
    RenderConfig vr = item;
    vr.source_info.media_kind = SourceInfo::ORVANE_MEDIA_ORVANE_VR180;
    vr.stereo_mode = 2;
    store(vr);
    panel->onRenderModeChanged(1);
    EXPECT_FLOAT_EQ(cur().aspect_ratio, 2.0f);
}

TEST_F(PanelTest, TrimChangeFromTheTimelineIsUndoableAndSaved)
{
    fixtures::SaveSpy saves;
    Timeline_SelectedArea area;
    area.startFrame = 12;
    area.endFrame = 80;
    panel->onSelectedAreaChange(area);
    EXPECT_EQ(cur().start_frm_idx, 12);
    EXPECT_EQ(cur().end_frm_idx, 80);
    EXPECT_EQ(HistoryManager::instance()->count(), 1);
    EXPECT_TRUE(waitFor([&] { return saves.saves() > 0; }));
    HistoryManager::instance()->backward();
    EXPECT_EQ(cur().start_frm_idx, 0);
    EXPECT_EQ(cur().end_frm_idx, 100);
}

TEST_F(PanelTest, DngTipShowsUntilClosed)
{
    RenderConfig dng = item;
    dng.source_info.media_type = SourceInfo::MEDIA_TYPE_RAW;
    store(dng);
    panel->show();
    auto job = finished();
    job->rawTip = true;
    panel->stitchFrameFinished(job);
    ASSERT_TRUE(waitFor([this] { return !panel->tipsWidget()->isHidden(); }));
    EXPECT_EQ(panel->tipsWidget()->tipsLabel()->text(), "DNG is being previewed in low quality.");
    vetest::saveScreenshot(panel->tipsWidget(), "preview_panel_dng_tip");
    QTest::mouseClick(panel->tipsWidget()->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->tipsWidget()->isClose());
    QSignalSpy info(VeSignaler::instance(), &VeSignaler::sig_showInformation);
    panel->stitchFrameFinished(job);
    EXPECT_EQ(info.count(), 0);
    EXPECT_TRUE(panel->tipsWidget()->isHidden());
}

TEST_F(PanelTest, AiControlsWithoutTheirModelsShowTheNoticeInThePanel)
{
    tinymodels::StudioModelFolder empty(false);
    const QString notice = "The AI model this function needs is not installed. Put its files into the model folder: "
        + QString::fromStdString(empty.path());
    DataManagerSubject::instance()->attach(panel.get());
    VeSignaler::instance()->setMediaEmpty(false);
    RenderConfig c = cur();
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    store(c);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    show();
    QSignalSpy ready(panel->toolBar(), &PreviewToolBar::autoTrackingReady);
    QSignalSpy mask(VeSignaler::instance(), &VeSignaler::sig_mainwinow_mask);
    // The tool bar's AI tracking button: the view says why nothing starts.
    panel->toolBar()->strip()->autoTrackBtn->click();
    ToastInfoBar* toast = panel->glView()->toastInfoBar();
    ASSERT_NE(toast, nullptr);
    ASSERT_TRUE(waitFor([&] { return toast->isVisible(); }));
    EXPECT_EQ(toast->text(), notice);
    EXPECT_EQ(ready.count(), 0);
    EXPECT_EQ(mask.count(), 0);
    EXPECT_NE(panel->aiStrip()->stage(), AITrackingWidget::AutoTipStage);
    QTest::qWait(50);
    // The toast (a window of its own) stays inside the picture (a narrower
    // one wraps it: the view's own test).
    const QRect view(panel->glView()->mapToGlobal(QPoint(0, 0)), panel->glView()->size());
    const QRect bar(toast->mapToGlobal(QPoint(0, 0)), toast->size());
    EXPECT_TRUE(view.contains(bar)) << "toast " << bar.x() << "," << bar.y() << " " << bar.width() << "x"
                                    << bar.height() << " view " << view.x() << "," << view.y() << " " << view.width()
                                    << "x" << view.height();
    {
        // The picture with the toast over it, as the screen shows them.
        const QImage screen = QGuiApplication::primaryScreen()
                                  ->grabWindow(0, view.x(), view.y(), view.width(), view.height())
                                  .toImage();
        screen.save(QStringLiteral(VE_SCREENSHOT_DIR "/preview_panel_ai_model_missing_in_view.png"));
    }
    vetest::saveScreenshot(toast, "preview_panel_ai_model_missing");
    // A settings page's notice (AI denoise) appears as the panel's tip.
    VePublicFunc::showInformation(notice);
    ASSERT_TRUE(waitFor([this] { return !panel->tipsWidget()->isHidden(); }));
    QLabel* tip = panel->tipsWidget()->tipsLabel();
    EXPECT_EQ(tip->text(), notice);
    QTest::qWait(50);
    // The whole text is readable: on one line, or wrapped within the tip's height.
    if (tip->wordWrap()) {
        EXPECT_LE(tip->heightForWidth(tip->width()), tip->height());
    } else {
        EXPECT_LE(tip->fontMetrics().horizontalAdvance(notice), tip->width());
    }
    EXPECT_LE(panel->tipsWidget()->width(), panel->glView()->width());
    vetest::saveScreenshot(panel.get(), "preview_panel_ai_model_missing_tip");
    DataManagerSubject::instance()->detach(panel.get());
}

TEST_F(PanelTest, AiTrackingStageMasksTheWindowAndKeepsThePanelUsable)
{
    DataManagerSubject::instance()->attach(panel.get());
    VeSignaler::instance()->setMediaEmpty(false);
    show();
    QSignalSpy mask(VeSignaler::instance(), &VeSignaler::sig_mainwinow_mask);
    emit panel->toolBar()->autoTrackingReady();
    EXPECT_EQ(panel->aiStrip()->stage(), AITrackingWidget::AutoTipStage);
    ASSERT_EQ(mask.count(), 1);
    EXPECT_TRUE(mask.first().at(0).toBool());
    EXPECT_FALSE(ShortCutConfigManager::instance()->registeredShortcut(SHORTCUT_PLAY_PAUSE)->isEnabled());
    EXPECT_FALSE(panel->canPreviewFullScreen());
    // The stage greys the tool bar and the timeline out, not the view or the strip.
    EXPECT_FALSE(panel->toolBar()->isEnabled());
    EXPECT_TRUE(panel->isEnabled());
    EXPECT_TRUE(panel->glView()->isEnabled());
    QSignalSpy fullscreen(VeSignaler::instance(), &VeSignaler::sig_previewWidget_fullscreen);
    panel->onPreviewFullScreen();
    EXPECT_EQ(fullscreen.count(), 0);

    // Close in the tip stage abandons tracking and lifts the mask.
    QSignalSpy exit(DataManager::instance(), &DataManager::exitTracking);
    QTest::mouseClick(panel->aiStrip()->container()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(exit.count(), 1);
    EXPECT_FALSE(mask.last().at(0).toBool());
    EXPECT_TRUE(ShortCutConfigManager::instance()->registeredShortcut(SHORTCUT_PLAY_PAUSE)->isEnabled());
    EXPECT_TRUE(panel->canPreviewFullScreen());
    EXPECT_TRUE(panel->toolBar()->isEnabled());
    DataManagerSubject::instance()->detach(panel.get());
}

TEST(PreviewPanelPipeline, ThePanelShowsACameraClip)
{
    vetest::SettingsSandbox settings;
    velmor::VeLanguageManager::instance()->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
    velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    DataManager::instance()->clear();
    HistoryManager::instance()->clear();
    QTemporaryDir dir;
    PreviewWidget panel;
    DataManagerSubject::instance()->attach(&panel);
    panel.resize(1100, 760);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(panel.glView()->frameworkCore());
    const std::string clip = dir.path().toStdString() + "/VID_20230501_120000.mp4";
    ASSERT_TRUE(vetest::writePanoramaCameraClip(clip, vetest::syntheticPanorama(640, 320), 320, 30));
    const RenderConfig config = previewfx::importClipItem(clip);
    DataManager::instance()->addRenderConfig(config, false);
    VeSignaler::instance()->setMediaEmpty(false);
    DataManager::instance()->startPreview(0, 0, false, true);
    ASSERT_TRUE(waitFor([&] { return panel.glView()->shownFrameCount() > 0; }, 180000));
    waitFor([] { return false; }, 300);
    EXPECT_FALSE(panel.toolBar()->isHidden());
    EXPECT_FALSE(panel.child("timeLineWidgetContainer")->isHidden());
    EXPECT_TRUE(panel.shortcutState()->canPlay);
    // One step forward through the gate shows the next frame.
    const int frames = panel.glView()->shownFrameCount();
    panel.setFocus();
    QTest::keyClick(&panel, Qt::Key_Right);
    EXPECT_TRUE(waitFor([&] { return panel.glView()->shownFrameCount() > frames; }, 120000));
    EXPECT_TRUE(waitFor([] { return DataManager::instance()->getCurRenderConfig().cur_frm_idx == 1; }, 60000));
    waitFor([] { return false; }, 300);
    vetest::saveScreenshot(&panel, "preview_panel");
    DataManagerSubject::instance()->detach(&panel);
}
