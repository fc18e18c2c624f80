// Manual defringe end to end: a camera clip made from a known panorama is
// opened in the real preview beside the settings panel; the media-processing
// page switches to manual defringe and colour picking, three clicks on the
// view sample the panorama's colours under the cursor, and showing another
// settings page commits them as one undo step.
#include "app/preview/openglwidget/previewopenglwidget.h"
#include "app/project/data/programconfig.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/settingpage2mediaproc.h"
#include "app/setting/page/settingwidget2.h"
#include "cameraclip/cameraclip.h"
#include "stills/stillfixtures.h"
#include "tests/app/preview/clipitem.h"
#include "tests/app/setting/panel_fixture.h"
#include "tests/app/setting/preview_beside_panel.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QPushButton>

using namespace paneltest;
using namespace settingPage2;
using Page = SettingPage2MediaProc;

namespace {

constexpr int kLens = 320, kPanoW = 640, kPanoH = 320, kFrames = 3;

class DefringePickingTest : public PanelTest { };

TEST_F(DefringePickingTest, ThreeClicksOnTheViewAreCommittedWhenLeavingThePage)
{
    PreviewBesidePanel fx(QSize(1000, 800));
    ASSERT_TRUE(fx.show()) << "the view starts the pipeline";
    PreviewOpenglWidget* view = fx.view;
    SettingWidget2* panel = fx.panel;

    QTemporaryDir dir;
    const cv::Mat panorama = vetest::syntheticPanorama(kPanoW, kPanoH);
    const std::string clip = dir.path().toStdString() + "/VID_20230501_120000.mp4";
    ASSERT_TRUE(vetest::writePanoramaCameraClip(clip, panorama, kLens, kFrames));
    RenderConfig item = previewfx::importClipItem(clip);
    item.dst_width = kPanoW;
    item.dst_height = kPanoH;
    item.defringe_on = true;
    DataManager::instance()->clear();
    DataManager::instance()->addRenderConfig(item, false);
    VeSignaler::instance()->setMediaEmpty(false);

    ASSERT_TRUE(fx.nextFrame([] { DataManager::instance()->startPreview(0, 0, false, true); }));
    panel->showType(eSettingMediaProc);
    auto* page = static_cast<Page*>(panel->page(eSettingMediaProc));
    QApplication::processEvents();
    ASSERT_TRUE(page->isRowShown(Page::RowDefringeMode));

    ASSERT_TRUE(fx.nextFrame([page] { QTest::mouseClick(page->manualButton(), Qt::LeftButton); }));
    ASSERT_TRUE(page->isRowShown(Page::RowPicker));
    // Picking on: the re-rendered frame carries the picture to pick from.
    ASSERT_TRUE(fx.nextFrame([page] { QTest::mouseClick(page->pickerButton(), Qt::LeftButton); }));
    ASSERT_TRUE(view->colorPickerOn());
    ASSERT_TRUE(DataManager::instance()->getProgramConfig().colorFetch);
    const int stepsBefore = steps();

    // The red disk, the sky and the ground of the panorama.
    const cv::Point where[] = { { 480, 107 }, { 300, 50 }, { 400, 210 } };
    const preview::Viewport v = view->viewport();
    std::vector<cv::Vec3b> expected;
    for (const cv::Point& p : where) {
        const QPoint at(v.x + (2 * p.x + 1) * v.width / (2 * kPanoW), v.y + (2 * p.y + 1) * v.height / (2 * kPanoH));
        ASSERT_TRUE(fx.nextFrame([view, at] { QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at); }));
        expected.push_back(panorama.at<cv::Vec3b>(p));
    }
    const _DefringeInfo picked = current().defringe_info;
    ASSERT_EQ(picked.picked_colors.size(), 3u);
    EXPECT_TRUE(picked.colors.empty());
    for (size_t i = 0; i < 3; ++i) {
        const cv::Vec3b got = picked.picked_colors[i];
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(int(got[c]), int(expected[i][c]), 24) << "click " << i << " channel " << c;
        }
    }
    EXPECT_EQ(steps(), stepsBefore + 3) << "one step per sampled colour";
    page->setFetch(true, false); // still on: nothing changes
    EXPECT_EQ(steps(), stepsBefore + 3);
    QApplication::processEvents();
    vetest::saveScreenshot(&fx.window, QStringLiteral("setting_defringe_picking_preview"));

    // Another page: picking ends and the colours become one committed step.
    panel->showType(eSettingColor);
    EXPECT_FALSE(DataManager::instance()->getProgramConfig().colorFetch);
    EXPECT_FALSE(view->colorPickerOn());
    const _DefringeInfo committed = current().defringe_info;
    EXPECT_EQ(committed.colors, picked.picked_colors);
    EXPECT_TRUE(committed.picked_colors.empty());
    EXPECT_EQ(steps(), stepsBefore + 4);
    HistoryManager::instance()->backward();
    EXPECT_TRUE(current().defringe_info.colors.empty());
    EXPECT_EQ(current().defringe_info.picked_colors.size(), 3u);
    HistoryManager::instance()->forward();
    EXPECT_EQ(current().defringe_info.colors.size(), 3u);
    // A click on the view now samples nothing.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(500, 400));
    EXPECT_TRUE(current().defringe_info.picked_colors.empty());
    EXPECT_EQ(current().defringe_info.colors.size(), 3u);
    vetest::waitForEvents([] { return false; }, 300);
    DataManager::instance()->clear();
}

} // namespace
