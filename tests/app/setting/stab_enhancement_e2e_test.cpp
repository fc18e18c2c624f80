// The visual enhancement end to end from the stabilisation page: a short
// camera clip of a panning, shaking camera whose gyroscope reads a known bias
// runs through the whole pipeline; Enhance has the render worker estimate the
// bias from the clip's pictures, the page passes the progress on to the
// window's overlay, and the item ends enhanced with one undo step.
#include "app/processor/frameworkcore.h"
#include "app/processor/renderworker.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/page/settingpage2stab.h"
#include "app/setting/page/settingwidget2.h"
#include "app/vepublicfunc.h"
#include "motion/motion_clip.h"
#include "processor/camera_pipeline.h"
#include "stills/stillfixtures.h"
#include "tests/app/setting/page_test_kit.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QPushButton>
#include <QSignalSpy>

#include <opencv2/imgproc.hpp>

using namespace paneltest;
using namespace settingPage2;

namespace {

class StabEnhancementE2eTest : public PanelTest { };

// The clip is written twice: a first copy without pictures only yields the frame times, and the
// second is drawn at those times, so pictures and gyroscope record describe the same motion.
TEST_F(StabEnhancementE2eTest, EnhanceOnAShortClipShowsProgressAndEndsEnhanced)
{
    // Declared before the pipeline, so it is destroyed after it; both clips and the project cache
    // folder lie inside.
    QTemporaryDir dir;
    VePublicFunc::setCacheProjectFolderProvider([&dir] { return dir.path() + "/project"; });
    pipelinetest::Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    RenderWorker* render = p.core->renderWorker();

    // Two seconds of a panning, shaking camera whose gyroscope reads a
    // constant bias; frames of a finely textured world as the camera saw it.
    constexpr int frames = 60, lens = 640;
    const Eigen::Vector3d truth(0.004, 0.02, -0.006);
    const vetest::motion::MotionClip motion(pipelinetest::panShakeWithBias(frames, truth));
    // Both clips embed this one record, which is why times read from the first clip hold for the
    // second.
    const std::string imuBox = pipelinetest::imuRecordBox(motion, frames, dir.path().toStdString());
    ASSERT_FALSE(imuBox.empty());
    cv::Mat world = vetest::texturedPanorama(1920, 960);
    if (world.channels() == 1) {
        cv::cvtColor(world, world, cv::COLOR_GRAY2BGR);
    }
    // The record's frame times (with the camera's time offset) place each picture.
    const SourceInfo timing = pipelinetest::importClip(
        pipelinetest::writeCameraClip(dir.path().toStdString() + "/VID_times.mp4", frames, 2, {}, imuBox, lens),
        "times-only");
    // Both pointers are dereferenced below, so the test has to stop here if either is null.
    ASSERT_TRUE(timing.metadata && timing.imu_info);
    // The frame callback indexes times from 0 to 59; a shorter list would be read past its end.
    ASSERT_GE(timing.imu_info->frame_times.size(), size_t(frames));
    const double offset = timing.metadata->timeOffset;
    const std::vector<double> times = timing.imu_info->frame_times;
    const std::string clip = pipelinetest::writeCameraClip(
        dir.path().toStdString() + "/VID_shaky.mp4", frames, 2,
        [&](int j) { return pipelinetest::cameraFrameAt(motion, times[size_t(j)] + offset, world, lens); }, imuBox,
        lens);
    const SourceInfo info = pipelinetest::importClip(clip, "enhance-e2e");
    ASSERT_TRUE(info.metadata && info.imu_info);
    // The flag starts false, so finding it true at the end proves that this run set it.
    ASSERT_FALSE(info.metadata->hasVisualBias);

    RenderConfig config;
    config.source_info = info;
    config.dst_width = pipelinetest::kOutW;
    config.dst_height = pipelinetest::kOutH;
    config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    config.optical_flow_on = false;
    config.lens_cover_mode = 0;
    config.lsc_mode = 0;
    config.cur_frm_idx = 7;
    DataManager* dm = DataManager::instance();
    dm->clear();
    dm->addRenderConfig(config, false);
    // The reader signal is emitted only once the render worker reports itself initialized; the
    // wait gives up after 30 seconds.
    ASSERT_TRUE(pipelinetest::waitFor([&] { return render->isInitialized(); }, 30000));
    emit dm->openReader(config.source_info);
    dm->startPreviewAt(-1, true);
    // The predicate never holds, so this simply lets 1.5 seconds pass for the preview to come up.
    pipelinetest::waitFor([] { return false; }, 1500);

    SettingWidget2 stack;
    stack.resize(286, 600);
    stack.showType(eSettingStab);
    stack.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
    auto* page = static_cast<SettingPage2Stab*>(stack.page(eSettingStab));
    frame(true);
    ASSERT_TRUE(rowShown(page->list(), page->enhanceRow())) << "a two-lens video with IMU can be enhanced";
    ASSERT_TRUE(page->enhanceRow()->button()->isEnabled());

    // Both spies are attached before the click, because the overlay's show signal is expected as
    // the first one recorded.
    QSignalSpy overlay(VeSignaler::instance(), &VeSignaler::sig_mainwinow_progress);
    QSignalSpy position(VeSignaler::instance(), &VeSignaler::sig_mainwinow_progress_Pos);
    QTest::mouseClick(page->enhanceRow()->button(), Qt::LeftButton);
    ASSERT_TRUE(page->isEnhancing());
    // The estimation works through real frames, hence the limit of 400 seconds; the wait ends as
    // soon as the page leaves its enhancing state, whether it succeeded or failed.
    ASSERT_TRUE(pipelinetest::waitFor([&] { return !page->isEnhancing(); }, 400000)) << "no outcome";

    ASSERT_FALSE(position.isEmpty()) << "the progress reached the overlay";
    EXPECT_EQ(position.last().at(0).toInt(), 100);
    // Starts at 1 because each value is compared with the one before it. Repeated values are
    // accepted, a step back is not.
    for (int i = 1; i < position.size(); ++i) {
        EXPECT_GE(position.at(i).at(0).toInt(), position.at(i - 1).at(0).toInt());
    }
    // Exactly two signals are allowed: one that shows the overlay and one that hides it.
    ASSERT_EQ(overlay.size(), 2);
    EXPECT_TRUE(overlay.first().at(0).toBool());
    EXPECT_FALSE(overlay.last().at(0).toBool());

    const RenderConfig stored = current();
    EXPECT_TRUE(stored.use_visual_stab);
    ASSERT_TRUE(stored.source_info.metadata);
    EXPECT_TRUE(stored.source_info.metadata->hasVisualBias);
    ASSERT_FALSE(stored.source_info.metadata->gyroBiases.empty());
    // The limit is on the length of the error vector. The true bias is about 0.0213 long, so an
    // estimate left at zero would fail by a wide margin, and a passing one is within about 7
    // percent.
    EXPECT_LT((stored.source_info.metadata->gyroBiases.back() - truth).norm(), 1.5e-3) << "the known bias";
    ASSERT_EQ(steps(), 1);
    EXPECT_EQ(HistoryManager::instance()->stepAt(0).type, HISTORY_VISUAL_STAB);
    EXPECT_TRUE(HistoryManager::instance()->stepAt(0).redoValue.toBool());
    EXPECT_FALSE(HistoryManager::instance()->stepAt(0).undoValue.toBool());

    // The rows take their state from a delivered frame, so one is sent before the caption and the
    // button are read.
    frame();
    EXPECT_FALSE(page->enhanceRow()->button()->isEnabled());
    EXPECT_EQ(page->enhanceRow()->getCaptionWidget()->property("text").toString(), QStringLiteral("Enhanced"));
    EXPECT_TRUE(page->visualEnhancementRow()->getChecked());
    pipelinetest::waitFor([] { return false; }, 300);
    dm->clear();
}

} // namespace
