// The preview view on the real pipeline: a camera clip made from a known
// panorama is opened through DataManager, stitched by the render thread and
// shown letter-boxed; the grabbed view is the panorama. Drags, the wheel and
// double clicks change the item's view with one undo step per gesture and
// re-render the frame; the colour picker shows the frame's pixels under the
// cursor; AI target picking places buttons on detected boxes, starts
// tracking and follows the tracked box; the empty state and the toast.

#include "app/feedback/feedbackmanager.h"
#include "app/preview/aitracking/rotatingbuttongroup.h"
#include "app/preview/openglwidget/Gps/gpswidget.h"
#include "app/preview/openglwidget/colorpickerpopwidget.h"
#include "app/preview/openglwidget/previewemptywidget.h"
#include "app/preview/openglwidget/previewopenglwidget.h"
#include "app/preview/openglwidget/toastinfobar.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/programconfig.h"
#include "app/project/data/renderjob.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/rangewidget/rectanglewidget.h"
#include "external/qt_module/basewidget/tooltips/beatcirclewidget.h"
#include "cameraclip/cameraclip.h"
#include "tests/app/preview/clipitem.h"
#include "fisheyepair/fisheye_pair.h"
#include "stills/stillfixtures.h"
#include "widgetkit/mouse.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>

namespace {

constexpr int kLens = 320, kPanoW = 640, kPanoH = 320, kFrames = 3;

bool waitFor(const std::function<bool()>& done, int ms = 180000)
{
    return vetest::waitForEvents(done, ms);
}

const cv::Mat& panorama()
{
    static const cv::Mat p = vetest::syntheticPanorama(kPanoW, kPanoH);
    return p;
}

std::string cameraClip(const QTemporaryDir& dir)
{
    const std::string path = dir.path().toStdString() + "/VID_20230501_120000.mp4";
    EXPECT_TRUE(vetest::writePanoramaCameraClip(path, panorama(), kLens, kFrames));
    return path;
}

// The window with the view, the clip imported as the one item of the store.
struct Stage {
    QTemporaryDir dir;
    QWidget window;
    PreviewOpenglWidget* view = nullptr;
    RenderConfig item;

    Stage()
    {
        // The view starts the pipeline (and its reader, which probes the clip).
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new PreviewOpenglWidget(&window);
        layout->addWidget(view);
        window.resize(1000, 800);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        const std::string clip = cameraClip(dir);
        item = previewfx::importClipItem(clip);
        item.dst_width = kPanoW;
        item.dst_height = kPanoH;
        DataManager::instance()->clear();
        DataManager::instance()->addRenderConfig(item, false);
        VeSignaler::instance()->setMediaEmpty(false);

    }

    // Opens the item (or asks for a frame) and waits for the view to show it.
    bool showFrame(const std::function<void()>& request)
    {
        const int before = view->shownFrameCount();
        request();
        return waitFor([&] { return view->shownFrameCount() > before; });
    }
};

Stage* stage = nullptr;

class PreviewViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stage = new Stage(); }
    static void TearDownTestSuite()
    {
        delete stage;
        stage = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(stage->view->frameworkCore()) << "the view starts the pipeline";
        // Frames a previous test asked for are shown first.
        waitFor([] { return false; }, 300);
        DataManager::instance()->updateCurRenderConfig(stage->item, false, false);
        ProgramConfig program;
        DataManager::instance()->setProgramConfig(program);
        HistoryManager::instance()->clear();
    }
    void reRender()
    {
        ASSERT_TRUE(stage->showFrame([] { DataManager::instance()->startPreviewUpdate(); }));
        QCoreApplication::processEvents();
    }
};

cv::Mat grabbedViewport(PreviewOpenglWidget* view)
{
    const QImage image = view->grabFramebuffer().convertToFormat(QImage::Format_RGB888);
    const cv::Mat rgb(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.bits()),
        size_t(image.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    const preview::Viewport v = view->viewport();
    return bgr(cv::Rect(v.x, v.y, v.width, v.height)).clone();
}

} // namespace

TEST_F(PreviewViewTest, OpenedClipShowsThePanoramaLetterBoxed)
{
    PreviewOpenglWidget* view = stage->view;
    ASSERT_TRUE(stage->showFrame([] { DataManager::instance()->startPreview(0, 0, false, true); }));
    QTest::qWait(50);
    // 1000 x 800 at 2:1: the picture fills 0, 150, 1000, 500.
    EXPECT_EQ(view->viewport(), (preview::Viewport { 0, 150, 1000, 500 }));

    cv::Mat shown;
    cv::resize(grabbedViewport(view), shown, panorama().size(), 0, 0, cv::INTER_AREA);
    cv::imwrite(QString(VE_SCREENSHOT_DIR "/preview_view_grabbed.png").toStdString(), shown);
    const double psnr = vetest::psnrInBand(shown, panorama(), 30, 150);
    std::printf("[ measured ] shown panorama PSNR %.2f dB\n", psnr);
    EXPECT_GE(psnr, 22.0);
    // Not a mirrored or upside-down copy.
    cv::Mat flipped;
    cv::flip(panorama(), flipped, 0);
    EXPECT_GT(psnr, vetest::psnrInBand(shown, flipped, 30, 150) + 3.0);

    // The view shows what the render thread produced, inside the viewport.
    cv::Mat rendered = view->displayedFrame();
    ASSERT_FALSE(rendered.empty());
    EXPECT_EQ(rendered.cols, 2 * rendered.rows);
    // Read back from the display frame buffer: BGR, top row first.
    cv::Mat renderedBgr;
    cv::resize(rendered, renderedBgr, shown.size(), 0, 0, cv::INTER_AREA);
    cv::Mat diff;
    cv::absdiff(shown, renderedBgr, diff);
    const double mean = cv::mean(diff.reshape(1))[0];
    std::printf("[ measured ] mean difference view / render output %.2f\n", mean);
    EXPECT_LT(mean, 6.0);
    // The bars above and below the picture are the background.
    const QImage full = view->grabFramebuffer();
    EXPECT_EQ(QColor(full.pixel(500, 20)), QColor(42, 43, 43));
    vetest::saveScreenshot(&stage->window, "preview_view_frame");
}

TEST_F(PreviewViewTest, DragTurnsTheViewWithOneUndoStepAndReRenders)
{
    PreviewOpenglWidget* view = stage->view;
    ASSERT_TRUE(stage->showFrame([] { DataManager::instance()->startPreview(0, 0, false, true); }));
    const int frames = view->shownFrameCount();
    // The item's usage record counts view drags.
    FeedbackManager::instance()->updateBuriedPointParam([](BuriedPointParam& record) {
        BuriedTaskRecord task;
        task.importRecord.mediaId = stage->item.source_info.file_name;
        record.tasks.push_back(task);
    });
    // Along the equator, 100 of 1000 pixels of a whole turn: 36 degrees of yaw.
    vetest::press(view, QPoint(500, 400));
    vetest::dragTo(view, QPoint(550, 400));
    vetest::dragTo(view, QPoint(600, 400));
    float r = 0, p = 0, y = 0;
    view->calcCurrentAngles(QPoint(600, 400), r, p, y);
    vetest::release(view, QPoint(600, 400));
    const RenderConfig after = DataManager::instance()->getCurRenderConfig();
    EXPECT_NEAR(std::abs(after.mainview_params_equi.yaw), 36.0f, 0.5f);
    EXPECT_NEAR(after.mainview_params_equi.pitch, 0.0f, 0.5f);
    EXPECT_NEAR(after.mainview_params_equi.roll, 0.0f, 0.5f);
    EXPECT_NEAR(after.mainview_params_equi.yaw, y, 1e-3);
    EXPECT_NEAR(after.mainview_params_equi.pitch, p, 1e-3);
    EXPECT_EQ(HistoryManager::instance()->count(), 1);
    const BuriedPointParam usage = FeedbackManager::instance()->getBuriedPointParam();
    ASSERT_FALSE(usage.tasks.isEmpty());
    EXPECT_EQ(usage.tasks.back().importRecord.Adjust_ViewParameter_Mode_Drag_Click.count(':'), 2)
        << usage.tasks.back().importRecord.Adjust_ViewParameter_Mode_Drag_Click.toStdString();
    // The drag re-rendered the frame with the turned view: the picture moved.
    ASSERT_TRUE(waitFor([&] { return view->shownFrameCount() > frames; }));
    QTest::qWait(300);
    QCoreApplication::processEvents();
    cv::Mat shown;
    cv::resize(grabbedViewport(view), shown, panorama().size(), 0, 0, cv::INTER_AREA);
    EXPECT_LT(vetest::psnrInBand(shown, panorama(), 30, 150), 20.0);
    vetest::saveScreenshot(&stage->window, "preview_view_dragged");

    // A vertical drag turns pitch; a drag back onto the press pixel leaves the
    // view as the previous move made it.
    vetest::press(view, QPoint(500, 400));
    vetest::dragTo(view, QPoint(500, 300));
    const RenderConfig::MainViewParams moved = DataManager::instance()->getCurRenderConfig().mainview_params_equi;
    vetest::dragTo(view, QPoint(500, 400));
    EXPECT_EQ(DataManager::instance()->getCurRenderConfig().mainview_params_equi.pitch, moved.pitch);
    vetest::release(view, QPoint(500, 400));
    EXPECT_GT(std::abs(moved.pitch), 5.0f);
    EXPECT_EQ(HistoryManager::instance()->count(), 2);

    // Double click: the flat panorama resets, without an undo step.
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(500, 400));
    const RenderConfig reset = DataManager::instance()->getCurRenderConfig();
    EXPECT_EQ(reset.mainview_params_equi.yaw, 0.0f);
    EXPECT_EQ(reset.mainview_params_equi.pitch, 0.0f);
    EXPECT_EQ(reset.mainview_params_equi.roll, 0.0f);
    EXPECT_EQ(reset.normaldisplay_params.scale, 1.0f);
}

TEST_F(PreviewViewTest, WheelZoomsEachDisplay)
{
    PreviewOpenglWidget* view = stage->view;
    auto wheel = [view](int delta) {
        QWheelEvent e(QPointF(500, 400), QPointF(view->mapToGlobal(QPoint(500, 400))), QPoint(), QPoint(0, delta),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &e);
    };
    // Flat panorama: the window shrinks by 0.024 a notch.
    wheel(120);
    EXPECT_NEAR(DataManager::instance()->getCurRenderConfig().normaldisplay_params.scale, 0.976f, 1e-5);
    EXPECT_EQ(HistoryManager::instance()->count(), 1);
    // VR display: 2 degrees a notch, never below 20.
    ProgramConfig program;
    program.vrDisplay = true;
    DataManager::instance()->setProgramConfig(program);
    wheel(120);
    EXPECT_FLOAT_EQ(DataManager::instance()->getCurRenderConfig().vrdisplay_params.h_fov, 98.0f);
    RenderConfig c = DataManager::instance()->getCurRenderConfig();
    c.vrdisplay_params.h_fov = 20;
    DataManager::instance()->updateCurRenderConfig(c, false, false);
    wheel(120);
    EXPECT_FLOAT_EQ(DataManager::instance()->getCurRenderConfig().vrdisplay_params.h_fov, 20.0f);
    EXPECT_EQ(HistoryManager::instance()->count(), 3);
    // Reframe: the view is not stored here; the new view is announced.
    DataManager::instance()->setProgramConfig(ProgramConfig());
    c = DataManager::instance()->getCurRenderConfig();
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    c.mainview_params_reframe.fov = 100;
    DataManager::instance()->updateCurRenderConfig(c, false, false);
    QSignalSpy announced(VeSignaler::instance(), &VeSignaler::sig_reframeUpdateViewParam);
    wheel(120);
    ASSERT_EQ(announced.count(), 1);
    EXPECT_NEAR(announced.first().at(0).value<RenderConfig::MainViewParams>().fov, 98.0f, 1e-4);
    EXPECT_EQ(DataManager::instance()->getCurRenderConfig().mainview_params_reframe.fov, 100.0f);
    EXPECT_EQ(HistoryManager::instance()->count(), 4);
}

TEST_F(PreviewViewTest, ColourPickerShowsTheFramePixelsUnderTheCursor)
{
    PreviewOpenglWidget* view = stage->view;
    ProgramConfig program;
    program.colorFetch = true;
    DataManager::instance()->setProgramConfig(program);
    emit VeSignaler::instance()->sig_colorPicker(true);
    ASSERT_TRUE(view->colorPickerOn());
    reRender();
    const QPoint at(300, 350);
    QCursor::setPos(view->mapToGlobal(at));
    QCoreApplication::processEvents();
    view->updatePickerPop();
    ColorPickerPopWidget* pop = view->colorPickerPop();
    ASSERT_FALSE(pop->isHidden());
    const cv::Mat patch = pop->colorWidget()->mat();
    ASSERT_EQ(patch.size(), cv::Size(5, 5));
    // The display image: the frame as the view holds it.
    const cv::Mat frame = view->displayedFrame();
    const preview::Viewport v = view->viewport();
    const int col = (at.x() - (view->width() - v.width) / 2) * frame.cols / v.width;
    const int row = (at.y() - (view->height() - v.height) / 2) * frame.rows / v.height;
    EXPECT_EQ(cv::norm(patch, frame(cv::Rect(col - 2, row - 2, 5, 5)), cv::NORM_INF), 0.0);
    const cv::Vec3b centre = patch.at<cv::Vec3b>(2, 2);
    EXPECT_EQ(pop->rgbLabel()->text(), QString("RGB %1 %2 %3").arg(centre[2]).arg(centre[1]).arg(centre[0]));
    vetest::saveScreenshot(pop, "preview_colour_picker");
    // A new item's first frame switches the picker off.
    DataManager::instance()->startPreview(0, 0, false, true);
    EXPECT_TRUE(waitFor([view] { return !view->colorPickerOn(); }));
    DataManager::instance()->setProgramConfig(ProgramConfig());
}

TEST_F(PreviewViewTest, AiTargetPickingAndTracking)
{
    PreviewOpenglWidget* view = stage->view;
    // Detection and tracking are answered by the test, not by the render thread.
    QObject::disconnect(DataManager::instance(), &DataManager::startDetection, nullptr, nullptr);
    QObject::disconnect(DataManager::instance(), &DataManager::startTracking, nullptr, nullptr);
    RenderConfig c = DataManager::instance()->getCurRenderConfig();
    c.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    DataManager::instance()->updateCurRenderConfig(c, false, false);
    QSignalSpy detect(DataManager::instance(), &DataManager::startDetection);
    std::vector<cv::Rect> track;
    QObject context;
    QObject::connect(DataManager::instance(), &DataManager::startTracking, &context,
        [&track](cv::Rect box) { track.push_back(box); });
    // Not in the planar reframe view: nothing starts, but the dashboard lets the mouse through.
    const auto dashboard = [view] {
        return view->findChild<gps::GpsWidget*>(QString(), Qt::FindDirectChildrenOnly);
    };
    view->prepareTracking();
    EXPECT_EQ(view->trackingState(), 0);
    EXPECT_EQ(detect.count(), 0);
    ASSERT_NE(dashboard(), nullptr);
    EXPECT_TRUE(dashboard()->isAiTracking());
    EXPECT_TRUE(dashboard()->testAttribute(Qt::WA_TransparentForMouseEvents));
    view->trackingEnded();
    EXPECT_FALSE(dashboard()->isAiTracking());
    EXPECT_FALSE(dashboard()->testAttribute(Qt::WA_TransparentForMouseEvents));

    // A 16:9 planar view of 1000 x 562 device pixels for a 1920 x 1080 frame.
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    c.aspect_ratio = 16.0f / 9.0f;
    c.dst_width = 1920;
    c.dst_height = 1080;
    DataManager::instance()->updateCurRenderConfig(c, false, false);
    view->prepareTracking();
    EXPECT_EQ(view->trackingState(), 1);
    EXPECT_EQ(detect.count(), 1);
    EXPECT_FLOAT_EQ(DataManager::instance()->getCurRenderConfig().mainview_params_reframe.center_pos, -0.4f);
    view->update();
    QTest::qWait(100);
    const preview::Viewport v = view->viewport();
    ASSERT_EQ(v.width, 1000);

    // Detected boxes get buttons on their centres; an empty result changes nothing.
    emit DataManager::instance()->detectionFinished({ cv::Rect(100, 200, 200, 200), cv::Rect(1000, 500, 300, 200) });
    QCoreApplication::processEvents();
    RotatingButtonGroup* buttons = view->rotatingButtons();
    ASSERT_EQ(buttons->buttonCount(), 2);
    const float s = 1000.0f / 1920.0f;
    const int oy = (800 - v.height) / 2;
    const preview::FrameMapping m = preview::frameMapping(view->width(), view->height(), 1.0, v, 1920, 1080);
    EXPECT_EQ(m.oy, oy);
    EXPECT_EQ(buttons->button(1)->geometry().topLeft() + QPoint(24, 24), QPoint(int(1150 * s), int(600 * m.sy) + oy));
    EXPECT_EQ(buttons->button(0)->geometry().topLeft() + QPoint(24, 24), QPoint(int(200 * s), int(300 * m.sy) + oy));
    EXPECT_EQ(buttons->button(1)->size(), QSize(48, 48));
    emit DataManager::instance()->detectionFinished({});
    QCoreApplication::processEvents();
    EXPECT_EQ(view->detections().size(), 2u);
    vetest::saveScreenshot(&stage->window, "preview_ai_targets");

    // A click on a button hides them all and starts tracking its box.
    QTest::mouseClick(buttons->button(1), Qt::LeftButton);
    ASSERT_EQ(int(track.size()), 1);
    EXPECT_EQ(track.front(), cv::Rect(1000, 500, 300, 200));
    EXPECT_TRUE(view->isTracking());
    EXPECT_FALSE(buttons->buttonVisible());

    // While picking and tracking, clicks pass through the dashboard to the view.
    EXPECT_TRUE(dashboard()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The tracked box moves the rubber band; heights follow the vertical scale.
    emit DataManager::instance()->trackingSuccess(cv::Rect(192, 108, 384, 216));
    QCoreApplication::processEvents();
    velmor::RubberWidget* rubber = view->rubberWidget();
    ASSERT_FALSE(rubber->isHidden());
    EXPECT_EQ(rubber->geometry(), QRect(int(192 * m.sx), int(108 * m.sy + oy), int(384 * m.sx), int(216 * m.sy)));
    vetest::saveScreenshot(&stage->window, "preview_ai_tracking");
    view->trackingEnded();
    EXPECT_EQ(view->trackingState(), 0);
    EXPECT_TRUE(rubber->isHidden());
    EXPECT_FALSE(dashboard()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // After the end a button click starts nothing.
    buttons->setButtonsVisible(true);
    QTest::mouseClick(buttons->button(0), Qt::LeftButton);
    EXPECT_EQ(int(track.size()), 1);

    // A drawn rectangle becomes the target; one narrower than 5 pixels does not.
    view->prepareTracking();
    QSignalSpy selected(view, &PreviewOpenglWidget::manualSelectTrack);
    vetest::press(view, QPoint(100, 300));
    vetest::dragTo(view, QPoint(103, 400));
    vetest::release(view, QPoint(103, 400));
    EXPECT_EQ(selected.count(), 0);
    vetest::press(view, QPoint(100, 300));
    vetest::dragTo(view, QPoint(300, 2000)); // leaves the viewport: the corner stays on its edge
    EXPECT_EQ(rubber->geometry().bottom(), oy + v.height - 1);
    vetest::release(view, QPoint(300, 2000));
    ASSERT_EQ(selected.count(), 1);
    const cv::Rect target = view->chosenTarget();
    EXPECT_NEAR(target.x, 192, 1);
    EXPECT_EQ(target.y, int((300 - oy) / m.sy));
    EXPECT_NEAR(target.y + target.height, 1080, 2);
    EXPECT_EQ(HistoryManager::instance()->count(), 0); // no view change, no undo step
    view->manualStartAITracking();
    ASSERT_EQ(int(track.size()), 2);
    EXPECT_EQ(track.back(), target);
    view->manualClearTrackArea();
    EXPECT_EQ(view->trackingState(), 1);
    EXPECT_EQ(view->chosenTarget(), cv::Rect());
    view->trackingEnded();

    // An empty media list hides the dashboard; a window resize reaches it and changes nothing.
    dashboard()->show();
    view->mainWindowResized();
    EXPECT_TRUE(dashboard()->isVisible());
    view->mediaEmpty(false);
    EXPECT_TRUE(dashboard()->isVisible());
    view->mediaEmpty(true);
    EXPECT_FALSE(dashboard()->isVisible());
}

TEST_F(PreviewViewTest, EmptyStateAndToast)
{
    PreviewOpenglWidget* view = stage->view;
    PreviewEmptyWidget* empty = view->emptyWidget();
    ASSERT_TRUE(empty) << "created at the first show";
    EXPECT_TRUE(empty->isHidden());
    VeSignaler::instance()->setMediaEmpty(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(empty->isHidden());
    EXPECT_TRUE(view->displayedFrame().empty()) << "the shown frame is released";
    // Centred over the view, also after a resize.
    stage->window.resize(900, 700);
    QTest::qWait(100);
    const QPoint centre = empty->mapTo(&stage->window, empty->rect().center());
    EXPECT_NEAR(centre.x(), view->mapTo(&stage->window, view->rect().center()).x(), 2);
    EXPECT_NEAR(centre.y(), view->mapTo(&stage->window, view->rect().center()).y(), 2);
    vetest::saveScreenshot(&stage->window, "preview_view_empty");
    QSignalSpy importFile(VeSignaler::instance(), &VeSignaler::sig_importFile);
    QTest::mouseClick(empty, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(importFile.count(), 1);
    VeSignaler::instance()->setMediaEmpty(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(empty->isHidden());
    stage->window.resize(1000, 800);

    view->showInformation("Keyframes cannot overlap");
    ToastInfoBar* toast = view->toastInfoBar();
    EXPECT_FALSE(toast->isHidden());
    EXPECT_EQ(toast->text(), "Keyframes cannot overlap");
    vetest::saveScreenshot(toast, "preview_toast");
    // A warning is red; a confirmation (a screenshot saved) is not, and the
    // next warning is red again. Read from the label's painted middle row.
    auto toastColour = [toast] {
        const QImage picture = toast->grab().toImage();
        return picture.pixelColor(4, picture.height() / 2);
    };
    const QColor warning = toastColour();
    EXPECT_GT(warning.red(), 200);
    EXPECT_LT(warning.green(), 100);
    EXPECT_EQ(toast->tone(), ToastInfoBar::Tone::Warning);
    view->showConfirmation("Screenshot saved");
    EXPECT_EQ(toast->text(), "Screenshot saved");
    EXPECT_EQ(toast->tone(), ToastInfoBar::Tone::Confirmation);
    const QColor confirmation = toastColour();
    EXPECT_LT(confirmation.red(), 100) << confirmation.name().toStdString();
    EXPECT_GT(confirmation.green(), confirmation.red());
    vetest::saveScreenshot(toast, "preview_toast_confirmation");
    view->showInformation("Keyframes cannot overlap");
    EXPECT_EQ(toastColour(), warning);
    toast->hideInfo();
    EXPECT_TRUE(toast->isHidden());

    // A notice longer than a narrow view is on one line (a missing model's,
    // naming its folder): the toast, a window of its own, stays inside the
    // picture, 24 px from its sides, and wraps the whole text.
    stage->window.resize(560, 700);
    QTest::qWait(100);
    const QString notice = "The AI model this function needs is not installed. Put its files into the model folder: "
                           "/home/user/.local/share/studio/Models";
    QLabel* label = toast->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    ASSERT_GT(QFontMetrics(label->font()).horizontalAdvance(notice), view->width())
        << "the check needs a notice wider than the view";
    view->showInformation(notice);
    QTest::qWait(50);
    const QRect picture(view->mapToGlobal(QPoint(0, 0)), view->size());
    const QRect bar(toast->mapToGlobal(QPoint(0, 0)), toast->size());
    EXPECT_TRUE(picture.contains(bar)) << bar.x() << "," << bar.y() << " " << bar.width() << "x" << bar.height()
                                       << " in " << picture.x() << "," << picture.y() << " " << picture.width()
                                       << "x" << picture.height();
    EXPECT_EQ(bar.width(), view->width() - 48);
    EXPECT_EQ(toast->text(), notice);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "the wrapped text is cut";
    EXPECT_GT(toast->height(), toast->getFontMetricesSize("short").height());
    QGuiApplication::primaryScreen()
        ->grabWindow(0, picture.x(), picture.y(), picture.width(), picture.height())
        .save(QStringLiteral(VE_SCREENSHOT_DIR "/preview_toast_narrow_view.png"));
    // A short notice afterwards is one line again.
    view->showInformation("Keyframes cannot overlap");
    EXPECT_FALSE(label->wordWrap());
    EXPECT_EQ(toast->size(), toast->getFontMetricesSize("Keyframes cannot overlap"));
    toast->hideInfo();
}

TEST_F(PreviewViewTest, VrDisplayMiddlePanAndGrid)
{
    PreviewOpenglWidget* view = stage->view;
    // VR display: a 500 px drag up from pitch 0 stops at -89.5.
    ProgramConfig program;
    program.vrDisplay = true;
    DataManager::instance()->setProgramConfig(program);
    vetest::press(view, QPoint(500, 200));
    vetest::dragTo(view, QPoint(500, 700));
    EXPECT_FLOAT_EQ(DataManager::instance()->getCurRenderConfig().vrdisplay_params.pitch, -89.5f);
    vetest::release(view, QPoint(500, 700));
    EXPECT_EQ(HistoryManager::instance()->count(), 1);
    DataManager::instance()->setProgramConfig(ProgramConfig());

    // Middle drag pans the window of a zoomed flat panorama, one undo step on release.
    RenderConfig c = DataManager::instance()->getCurRenderConfig();
    c.normaldisplay_params.scale = 0.5f;
    DataManager::instance()->updateCurRenderConfig(c, false, false);
    vetest::press(view, QPoint(500, 400), Qt::MiddleButton);
    vetest::dragTo(view, QPoint(650, 400), Qt::MiddleButton);
    EXPECT_NEAR(DataManager::instance()->getCurRenderConfig().normaldisplay_params.center_x, 0.5f - 150.0f / 1500.0f,
        1e-5);
    vetest::dragTo(view, QPoint(1000, 400), Qt::MiddleButton);
    EXPECT_FLOAT_EQ(DataManager::instance()->getCurRenderConfig().normaldisplay_params.center_x, 0.25f);
    vetest::release(view, QPoint(1000, 400), Qt::MiddleButton);
    EXPECT_EQ(HistoryManager::instance()->count(), 2);

    // In a reframe view a VR180 item does not turn; a single-lens one stops at 90.
    c = DataManager::instance()->getCurRenderConfig();
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    c.source_info.media_kind = SourceInfo::ORVANE_MEDIA_ORVANE_VR180;
    DataManager::instance()->updateCurRenderConfig(c, false, false);
    vetest::press(view, QPoint(500, 400));
    vetest::dragTo(view, QPoint(900, 400));
    EXPECT_EQ(DataManager::instance()->getCurRenderConfig().mainview_params_reframe.yaw, 0.0f);
    vetest::release(view, QPoint(900, 400));
    c.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_SINGLE;
    c.use_key_frames = true;
    DataManager::instance()->updateCurRenderConfig(c, false, false);
    vetest::press(view, QPoint(100, 400));
    vetest::dragTo(view, QPoint(900, 400));
    EXPECT_FLOAT_EQ(DataManager::instance()->getCurRenderConfig().mainview_params_reframe.yaw, 90.0f);
    vetest::release(view, QPoint(900, 400));

    // The grid: its middle line runs through the centre of the picture.
    DataManager::instance()->updateCurRenderConfig(stage->item, false, false);
    program.showGrid = true;
    DataManager::instance()->setProgramConfig(program);
    reRender();
    view->repaint();
    const QImage grabbed = view->grabFramebuffer();
    const preview::Viewport v = view->viewport();
    const int cx = v.x + v.width / 2;
    bool middleLine = false;
    for (int x = cx - 2; x <= cx + 2; ++x) {
        const QColor p = grabbed.pixelColor(x, v.y + 60);
        middleLine = middleLine || (std::abs(p.red() - 69) < 12 && std::abs(p.green() - 164) < 12 && std::abs(p.blue() - 161) < 12);
    }
    EXPECT_TRUE(middleLine);
    vetest::saveScreenshot(&stage->window, "preview_view_grid");
    DataManager::instance()->setProgramConfig(ProgramConfig());
}

TEST_F(PreviewViewTest, MediaListItemsDroppedOnTheViewAreOpened)
{
    PreviewOpenglWidget* view = stage->view;
    std::vector<QObjectUserData*> chosen;
    QObject context;
    QObject::connect(VeSignaler::instance(), &VeSignaler::sig_choosePreview, &context,
        [&chosen](QObjectUserData* item) { chosen.push_back(item); });
    QMimeData other;
    other.setText("text");
    QDragEnterEvent refused(QPoint(10, 10), Qt::MoveAction, &other, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &refused);
    EXPECT_FALSE(refused.isAccepted());
    QMimeData item;
    item.setData("application/x-dnditemdata", QByteArray("1"));
    auto* data = new QObjectUserData;
    item.setUserData(0, data);
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &item, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &item, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen.front(), data);
}
