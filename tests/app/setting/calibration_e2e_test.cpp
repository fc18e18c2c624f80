// Lens calibration end to end from the stitching page: a camera clip made
// from a textured panorama is opened in the real preview beside the settings
// panel; Calibrate runs the calibration manager's 360 worker, which asks the
// render worker to refine the rig from the frame on screen. The result is
// kept for the camera (the item's calibration file is set, export and reset
// come on with the next frame), exported for the memory card, and reset after
// the question.
#include "app/calibration/calibrationworker.h"
#include "app/mainwindow/progressdialog.h"
#include "app/preview/openglwidget/previewopenglwidget.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/page/settingpage2stit.h"
#include "app/setting/page/settingwidget2.h"
#include "cameraclip/cameraclip.h"
#include "fisheyepair/fisheye_pair.h"
#include "stills/stillfixtures.h"
#include "tests/app/preview/clipitem.h"
#include "tests/app/setting/page_test_kit.h"
#include "tests/app/setting/preview_beside_panel.h"
#include "ve_cv_core/camera/rig.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QPushButton>

#include <atomic>

#include <opencv2/imgproc.hpp>

using namespace paneltest;
using namespace settingPage2;

namespace {

constexpr int kLens = 720, kFrames = 3;

class CalibrationE2eTest : public PanelTest { };

TEST_F(CalibrationE2eTest, CalibrateExportAndResetFromTheStitchingPage)
{
    // The volume of the test's home may be small; the check itself is
    // tested with the page alone.
    SettingPage2Stit::setFreeSpaceProbe([](const QString&) { return int64_t(1) << 40; });
    PreviewBesidePanel fx(QSize(800, 600));
    ASSERT_TRUE(fx.show()) << "the view starts the pipeline";
    SettingWidget2* panel = fx.panel;

    QTemporaryDir dir;
    cv::Mat grey = vetest::texturedPanorama(2048, 1024, 5), panorama;
    cv::cvtColor(grey, panorama, cv::COLOR_GRAY2BGR);
    const std::string clip = dir.path().toStdString() + "/VID_20240301_101500.mp4";
    // Both lenses upright: the calibration matches lens images as they are.
    velmor::opencv::Rig rig = vetest::fisheyeRig(kLens);
    for (velmor::opencv::Camera& camera : rig.cams) {
        camera.lens_flip = velmor::opencv::Camera::NO_FLIP;
    }
    ASSERT_TRUE(vetest::writePanoramaCameraClip(clip, panorama, rig, kFrames));
    RenderConfig item = previewfx::importClipItem(clip);
    ASSERT_TRUE(item.source_info.metadata);
    item.source_info.metadata->serialNumber = "E2E0815";
    item.dst_width = 640;
    item.dst_height = 320;
    DataManager::instance()->clear();
    DataManager::instance()->addRenderConfig(item, false);
    VeSignaler::instance()->setMediaEmpty(false);

    ASSERT_TRUE(fx.nextFrame([] { DataManager::instance()->startPreview(0, 0, false, true); }));
    panel->showType(eSettingStit);
    auto* page = static_cast<SettingPage2Stit*>(panel->page(eSettingStit));
    QApplication::processEvents();
    ASSERT_TRUE(rowShown(page->list(), page->calibrateRow())) << "a 360 camera clip can be calibrated";
    EXPECT_FALSE(page->exportButton()->isEnabled()) << "nothing calibrated yet";
    EXPECT_EQ(page->calibrationCameraType(), int(velmor::ORVANE_TYPE_TARVO));

    // Calibrate: the progress dialog runs until the render worker's outcome.
    const QString folder = CalibrationWorker::calibrationRoot() + "/E2E0815";
    // Frames rendered with the kept calibration. The calibration request's own
    // frame still has none, and the job-type change of the request switches
    // the buttons on whatever the item's state: only a frame of the kept
    // result shows what the page makes of it.
    std::atomic<int> calibratedFrames { 0 };
    const QMetaObject::Connection counting = QObject::connect(DataManager::instance(),
        &DataManager::stitchFrameFinished, &fx.window, [&calibratedFrames](QSharedPointer<RenderJob> job) {
            if (job && !job->renderConfig.rig_fn.isEmpty()) {
                ++calibratedFrames;
            }
        });
    {
        ModalAnswerer answers;
        QTest::mouseClick(page->calibrateRow()->button(), Qt::LeftButton);
        ASSERT_TRUE(vetest::waitForEvents([&] { return !answers.texts().isEmpty(); }, 300000));
        EXPECT_EQ(answers.texts().first(), QStringLiteral("Calibration is successful"));
        EXPECT_TRUE(answers.others().contains(QStringLiteral("ProgressDialog")));
        EXPECT_EQ(page->progressDialog()->progress(), 100);
        EXPECT_EQ(current().rig_fn, folder + "/E2E0815_refined.xml");
        EXPECT_TRUE(QFileInfo::exists(current().rig_fn));
        // The kept result re-renders the item; its frame enables export and
        // reset (the frame of the calibration request itself comes first).
        ASSERT_TRUE(vetest::waitForEvents([&] { return calibratedFrames.load() > 0; }, 60000));
        QApplication::processEvents();
        EXPECT_TRUE(page->exportButton()->isEnabled());
        EXPECT_TRUE(page->resetButton()->isEnabled());
        // And every later frame keeps them on.
        ASSERT_TRUE(fx.nextFrame([] { DataManager::instance()->startPreviewUpdate(); }));
        QApplication::processEvents();
        EXPECT_TRUE(page->exportButton()->isEnabled());
        EXPECT_TRUE(page->resetButton()->isEnabled());
        vetest::saveScreenshot(&fx.window, QStringLiteral("setting_page_stitching_calibrated"));
    }

    // Export the calibration file for the camera's memory card.
    QTemporaryDir card;
    SettingPage2Stit::setFolderChooser([&card](QWidget*, const QString&, const QString&) { return card.path(); });
    {
        ModalAnswerer answers;
        QTest::mouseClick(page->exportButton(), Qt::LeftButton);
        ASSERT_TRUE(vetest::waitForEvents([&] { return !answers.texts().isEmpty(); }, 10000));
        EXPECT_EQ(answers.texts().first(), QStringLiteral("The calibration file refined.txt has been exported."));
        QFile exported(card.path() + "/refined.txt");
        ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
        QFile cache(folder + "/cache/refined.txt");
        ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
        const QByteArray bytes = exported.readAll();
        EXPECT_FALSE(bytes.isEmpty());
        EXPECT_EQ(bytes, cache.readAll());
    }

    // Reset, after the question: the camera's results are gone.
    {
        ModalAnswerer answers;
        QTest::mouseClick(page->resetButton(), Qt::LeftButton);
        ASSERT_TRUE(vetest::waitForEvents([&] { return answers.texts().size() == 2; }, 10000));
        EXPECT_EQ(answers.texts().at(0),
            QStringLiteral("Remove this camera's calibration and return to the factory calibration?"));
        EXPECT_EQ(answers.texts().at(1), QStringLiteral("The calibration has been reset."));
        EXPECT_FALSE(QDir(folder).exists());
        EXPECT_TRUE(current().rig_fn.isEmpty());
        ASSERT_TRUE(vetest::waitForEvents([&] { return !page->exportButton()->isEnabled(); }, 60000));
    }
    QObject::disconnect(counting);
    SettingPage2Stit::setFreeSpaceProbe({});
    SettingPage2Stit::setFolderChooser({});
    vetest::waitForEvents([] { return false; }, 300);
    DataManager::instance()->clear();
}

} // namespace
