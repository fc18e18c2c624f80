// The older adjustment panel hosted like an editor would: attached to the
// observer hub over items in DataManager, driven through its combo box,
// template buttons, view cells and presets, with the finished frames the
// renderer would send after each stored edit.
#include "app/setting/panel_fixture.h"

#include "app/feedback/feedbackmanager.h"
#include "app/previewsetting/adjustment/adjustmentwidget.h"
#include "app/previewsetting/adjustment/panoramaadjustmentpage.h"
#include "app/previewsetting/adjustment/singlelensadjustmentpage.h"
#include "app/previewsetting/adjustment/template/templatewidget.h"
#include "app/previewsetting/adjustment/viewparamcell.h"
#include "app/previewsetting/previewsettingwidget.h"
#include "external/qt_module/basewidget/lineedit/lineedit.h"
#include "support/widgetkit/widgetkit_fixtures.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <algorithm>

using paneltest::ItemSpec;

namespace {

// The editor's part: a window holding the panel, the panel attached to the hub.
struct Host {
    // The panel is attached before any item is added, so it gets the frames that follow. The wait
    // for exposure matters because many checks ask isVisible(), which needs a shown window.
    Host()
    {
        window.resize(300, 340);
        panel = new PreviewSettingWidget(&window);
        panel->move(10, 10);
        DataManagerSubject::instance()->attach(panel);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The destructor body runs before the members are destroyed, so the panel is still alive when
    // it leaves the hub. The window then deletes it as its child.
    ~Host() { DataManagerSubject::instance()->detach(panel); }

    AdjustmentWidget* body() const { return panel->adjustmentWidget(); }
    PanoramaAdjustmentPage* panorama() const
    {
        // The static_cast is unchecked: it relies on the page at this index being a
        // PanoramaAdjustmentPage.
        return static_cast<PanoramaAdjustmentPage*>(body()->page(AdjustmentWidget::PanoramaPage));
    }
    SingleLensAdjustmentPage* singleLens() const
    {
        return static_cast<SingleLensAdjustmentPage*>(body()->page(AdjustmentWidget::SingleLensPage));
    }
    // Gives null when the cell under the key is not a ViewParamCell, as for the key-frame row,
    // which has keyCell() instead.
    ViewParamCell* cell(int key) const { return qobject_cast<ViewParamCell*>(panorama()->cell(key)); }
    KeyFrameCell* keyCell() const { return qobject_cast<KeyFrameCell*>(panorama()->cell(PanoramaAdjustmentPage::KeyFrame)); }
    QPushButton* templateButton(const char* name) const
    {
        return body()->templateWidget()->button(QString::fromLatin1(name));
    }
    QStringList checkedTemplates() const
    {
        // The names come in the fixed order of the loop, so a test can compare the whole list. An
        // empty list means that no template is marked.
        QStringList names;
        for (const char* name : { "PerspectiveBtn", "AsteroidBtn", "CrystalBallBtn", "CylindricalBtn" }) {
            if (templateButton(name)->isChecked()) {
                names << QString::fromLatin1(name);
            }
        }
        return names;
    }

    QWidget window;
    PreviewSettingWidget* panel = nullptr;
};

// A typed value in a view cell.
void type(ViewParamCell* cell, const char* value) { emit cell->degreeLineEdit()->valueChanged(QString::fromLatin1(value)); }

} // namespace

class PreviewSettingWidgetTest : public paneltest::PanelTest {
protected:
    int addView(SourceInfo::OrvaneMedia kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_360, int projMode = 2)
    {
        ItemSpec spec;
        spec.kind = kind;
        const int index = addItem(spec);
        // The added item is the current one at this point, so the mode and frame rate are stored
        // into it. 30 fps gives the key-frame times round numbers.
        RenderConfig c = current();
        c.proj_mode = projMode;
        c.fps = 30.0;
        store(c);
        return index;
    }
    static void chooseMode(QComboBox* combo, int index)
    {
        combo->setFocus();
        // One key press moves the index by one, which is enough for a box with two modes. Keys are
        // used because setCurrentIndex() would not emit activated, the signal a user's choice
        // sends.
        QTest::keyClick(combo, index > combo->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
        QApplication::processEvents();
    }
};

TEST_F(PreviewSettingWidgetTest, ModeChoiceSetsProjectionAspectAndPreviewSize)
{
    Host host;
    QComboBox* combo = host.panel->modeComboBox();
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Panorama"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Reframe"));

    // Nothing loaded: nothing happens.
    chooseMode(combo, 1);
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 0);

    addView(SourceInfo::ORVANE_MEDIA_TARVO_MAX_SINGLE, 3);
    RenderConfig c = current();
    // This flag decides which reframe mode is chosen below: with it set, Reframe leads to mode 4
    // rather than 2.
    c.use_cylinder_projection_mode = true;
    store(c);
    frame();
    // Choosing a mode with nothing loaded may have moved the box, so this makes sure that the
    // frame of a mode 3 item has brought it back to Panorama.
    ASSERT_EQ(combo->currentIndex(), 0);
    chooseMode(combo, 1);
    EXPECT_EQ(current().proj_mode, 4);
    // The preview size follows the aspect ratio: 1920 / (16 / 9) = 1080. Back in the panorama the
    // ratio is 1, so the height becomes 1920.
    EXPECT_FLOAT_EQ(current().aspect_ratio, 16.0f / 9.0f);
    EXPECT_EQ(current().dst_width, 1920);
    EXPECT_EQ(current().dst_height, 1080);

    frame();
    chooseMode(combo, 0);
    EXPECT_EQ(current().proj_mode, 3);
    EXPECT_FLOAT_EQ(current().aspect_ratio, 1.0f);
    EXPECT_EQ(current().dst_height, 1920);
    EXPECT_EQ(steps(), 0) << "no undo step";

    // Choosing the mode the item is in writes nothing.
    frame();
    const int before = saves();
    // Qt emits activated even when the chosen entry is the current one, so the panel itself has to
    // notice that the mode is unchanged.
    emit combo->activated(0);
    // Waits for work on the global thread pool, so that a write still queued there would be
    // counted.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(saves(), before);
}

TEST_F(PreviewSettingWidgetTest, CoverOverStereoAndVR180AndComboFollowsFrames)
{
    Host host;
    QComboBox* combo = host.panel->modeComboBox();
    EXPECT_TRUE(host.panel->placeHolder()->isVisible()) << "covered until the first frame";
    addView(SourceInfo::ORVANE_MEDIA_TARVO_MAX_360, 4);
    frame();
    EXPECT_FALSE(host.panel->placeHolder()->isVisible());
    EXPECT_EQ(combo->currentIndex(), 1);

    // Both items are stored in mode 3, which would normally move the box to index 0. It stays at
    // 1, so a covered panel does not follow the frame's mode.
    for (SourceInfo::OrvaneMedia kind : { SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, SourceInfo::ORVANE_MEDIA_QUINDLE_VR180 }) {
        addView(kind, 3);
        frame();
        EXPECT_TRUE(host.panel->placeHolder()->isVisible()) << kind;
        EXPECT_EQ(combo->currentIndex(), 1) << "left untouched under the cover";
        // The cover must span the whole panel, or controls would show beside it.
        EXPECT_EQ(host.panel->placeHolder()->size(), host.panel->size());
    }
    EXPECT_FALSE(vetest::saveScreenshot(&host.window, QStringLiteral("previewsetting_cover")).isEmpty());

    addView(SourceInfo::ORVANE_MEDIA_TARVO_MAX_360, 3);
    frame();
    EXPECT_FALSE(host.panel->placeHolder()->isVisible());
    EXPECT_EQ(combo->currentIndex(), 0);

    // A mode outside 2, 3 and 4 leaves the index; a playback frame is not the panel's.
    RenderConfig c = current();
    c.proj_mode = 1;
    store(c);
    frame();
    EXPECT_EQ(combo->currentIndex(), 0);
    // Mode 2 would select index 1 with a preview frame. The frame sent here belongs to a playback
    // job, so the index must stay at 0.
    c.proj_mode = 2;
    store(c);
    frame(false, RenderJob::JOB_PLAY);
    EXPECT_EQ(combo->currentIndex(), 0);

    // Playback greys the combo box and the body.
    DataManagerSubject::instance()->onCurJobTypeChange(RenderJob::JOB_PLAY);
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_FALSE(host.body()->isEnabled());
    DataManagerSubject::instance()->onCurJobTypeChange(RenderJob::JOB_PREVIEW);
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_TRUE(host.body()->isEnabled());

    // With no media the cover returns, although the last frame shown was one the panel supports.
    host.panel->mediaEmpty(true);
    EXPECT_TRUE(host.panel->placeHolder()->isVisible());
}

TEST_F(PreviewSettingWidgetTest, TemplatesSwitchModeAndViewAndMarkTheMatchingOne)
{
    Host host;
    addView();
    frame();
    EXPECT_TRUE(host.body()->templateWidget()->isVisible());
    // One click writes both the mode and the view: mode 4 with the cylinder flag, fov 120,
    // projection_weight 1.0 and smooth_param 20.
    QTest::mouseClick(host.templateButton("CylindricalBtn"), Qt::LeftButton);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(current().proj_mode, 4);
    EXPECT_TRUE(current().use_cylinder_projection_mode);
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.fov, 120.0f);
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.projection_weight, 1.0f);
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.smooth_param, 20.0f);
    // The marks are compared after a frame because the panel takes them from the view that comes
    // back with it.
    frame();
    EXPECT_EQ(host.checkedTemplates(), QStringList { "CylindricalBtn" });
    // projection_weight 1.0 is distortion 100 in the cell, and at that value the radius cannot be
    // edited.
    EXPECT_FALSE(host.cell(PanoramaAdjustmentPage::Radius)->isEnabled()) << "distortion 100";
    EXPECT_FALSE(vetest::saveScreenshot(&host.window, QStringLiteral("previewsetting_reframe_panorama_page")).isEmpty());

    // A view dragged in the preview matches no template.
    RenderConfig::MainViewParams dragged = current().mainview_params_reframe;
    // The other values stay those of the cylindrical template, so the yaw alone is enough to lose
    // the mark.
    dragged.yaw = 33.0f;
    emit VeSignaler::instance()->sig_reframeUpdateViewParam(dragged);
    QThreadPool::globalInstance()->waitForDone();
    frame();
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.yaw, 33.0f);
    EXPECT_TRUE(host.checkedTemplates().isEmpty());

    // The default-perspective request of the signal hub.
    emit VeSignaler::instance()->sig_defaultSwitchPerspective();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(current().proj_mode, 2);
    EXPECT_FALSE(current().use_cylinder_projection_mode);
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.fov, 100.0f);
    frame();
    EXPECT_EQ(host.checkedTemplates(), QStringList { "PerspectiveBtn" });
    EXPECT_EQ(steps(), 0) << "no undo step";

    // The panorama view hides the row.
    RenderConfig c = current();
    c.proj_mode = 3;
    store(c);
    frame();
    EXPECT_FALSE(host.body()->templateWidget()->isVisible());
}

TEST_F(PreviewSettingWidgetTest, SingleLensTemplatesFollowTheModeAndPresetsSetTheView)
{
    Host host;
    addView(SourceInfo::ORVANE_MEDIA_TARVO_MAX_SINGLE, 4);
    frame();
    // The kind of the item selects the page, not its mode: mode 4 on a 360 item uses the panorama
    // page.
    EXPECT_EQ(host.body()->stackedWidget()->currentIndex(), AdjustmentWidget::SingleLensPage);
    EXPECT_TRUE(host.templateButton("AsteroidBtn")->isHidden());
    EXPECT_TRUE(host.templateButton("CrystalBallBtn")->isHidden());
    // The view was not set to the template's values here. On this page mode 4 is enough to mark
    // the cylindrical button.
    EXPECT_EQ(host.checkedTemplates(), QStringList { "CylindricalBtn" }) << "by the mode alone";

    SingleLensAdjustmentPage* page = host.singleLens();
    for (QRadioButton* b : page->planarButtons()) {
        EXPECT_TRUE(b->isHidden());
    }
    QRadioButton* cylUltra = page->cylindricalButtons().first();
    EXPECT_EQ(cylUltra->text(), QStringLiteral("Ultra"));
    // The click goes near the left edge because a radio button reacts on its indicator and text,
    // and the centre of a stretched one can lie outside both.
    QTest::mouseClick(cylUltra, Qt::LeftButton, Qt::NoModifier, QPoint(6, cylUltra->height() / 2));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.fov, 170.0f);
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.center_pos, 0.0f);

    RenderConfig c = current();
    c.proj_mode = 1; // any mode other than 3 and 4 offers the planar presets
    c.mainview_params_reframe.fov = 70.0f;
    // Narrow itself writes a center_pos of 0.0, as the end of this test shows. With -0.7 the view
    // does not fit the preset exactly, so the mark must come from fov 70.
    c.mainview_params_reframe.center_pos = -0.7f;
    store(c);
    frame();
    EXPECT_EQ(host.checkedTemplates(), QStringList { "PerspectiveBtn" });
    EXPECT_FALSE(page->planarButtons().first()->isHidden());
    QRadioButton* narrow = page->planarButtons().last();
    EXPECT_EQ(narrow->text(), QStringLiteral("Narrow"));
    EXPECT_TRUE(narrow->isChecked()) << "matched on the field of view alone";
    EXPECT_FALSE(vetest::saveScreenshot(&host.window, QStringLiteral("previewsetting_single_lens_page")).isEmpty());

    QRadioButton* wide = page->planarButtons().at(1);
    QTest::mouseClick(wide, Qt::LeftButton, Qt::NoModifier, QPoint(6, wide->height() / 2));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.fov, 100.0f);
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.center_pos, -0.3f);
    // The centre goes from Wide's -0.3 to 0.0, so a preset replaces center_pos as well as the
    // field of view.
    QTest::mouseClick(narrow, Qt::LeftButton, Qt::NoModifier, QPoint(6, narrow->height() / 2));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.center_pos, 0.0f);

    c = current();
    // In the panorama view the page offers no field-of-view choice, so the label goes too.
    c.proj_mode = 3;
    store(c);
    frame();
    EXPECT_TRUE(page->fovLabel()->isHidden());
}

TEST_F(PreviewSettingWidgetTest, PanoramaPageCellsWriteTheViewWithoutUndo)
{
    Host host;
    addView();
    RenderConfig c = current();
    // The radius cell shows center_pos * -50: -0.4 is shown as 20, and a typed 50 is stored as
    // -1.0.
    c.mainview_params_reframe.center_pos = -0.4f;
    store(c);
    frame();
    EXPECT_EQ(host.cell(PanoramaAdjustmentPage::Radius)->getValue().toDouble(), 20.0);

    type(host.cell(PanoramaAdjustmentPage::Radius), "50");
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.center_pos, -1.0f);
    frame();
    EXPECT_EQ(host.cell(PanoramaAdjustmentPage::Radius)->getValue().toDouble(), 50.0);
    type(host.cell(PanoramaAdjustmentPage::Fov), "75");
    // Typed with no frame after the field-of-view edit. Both values must be in the store
    // afterwards, so the second edit may not start from the view of the last frame and put back
    // the old fov. Distortion is projection_weight * 100, so 40 is stored as 0.4.
    type(host.cell(PanoramaAdjustmentPage::Distortion), "40");
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.fov, 75.0f);
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.projection_weight, 0.4f);
    EXPECT_EQ(steps(), 0);

    // Panorama view: shape cells hidden, a yaw edit goes into the panorama view.
    c = current();
    c.proj_mode = 3;
    store(c);
    frame();
    // These keys are the shape cells, which have no use in the panorama view; the direction cells
    // stay.
    for (int key : { 4, 5, 6 }) {
        EXPECT_TRUE(host.cell(key)->isHidden()) << key;
    }
    type(host.cell(PanoramaAdjustmentPage::Yaw), "45");
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FLOAT_EQ(current().mainview_params_equi.yaw, 45.0f);
    // The two views are kept apart: the reframe view still has yaw 0 after 45 went into the
    // panorama view.
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.yaw, 0.0f);
}

TEST_F(PreviewSettingWidgetTest, TrackingSegmentKeepsTheDirectionButStampsTheEdit)
{
    Host host;
    addView();
    RenderConfig c = current();
    c.cur_frm_idx = 10;
    RenderConfig::TrackingSegment segment;
    // The current frame, 10, lies inside the valid range 5..20, so the tracking rules apply to the
    // edits below.
    segment.valid_start_idx = 5;
    segment.valid_end_idx = 20;
    // The three frames are left at their defaults. The shape goes into every frame of the segment,
    // so their own indexes do not matter.
    segment.trackframes.resize(3);
    c.track_segments.push_back(segment);
    RenderConfig::KeyFrame key;
    key.frm_idx = 10;
    key.is_tracking_frame = true;
    c.keyframes.push_back(key);
    store(c);
    const QString item = c.source_info.file_name;
    // FeedbackManager outlives the test, so an older record of the same item would add to the
    // count at the end. It is removed and an empty one is put in its place.
    FeedbackManager::instance()->updateBuriedPointParam([&](BuriedPointParam& usage) {
        // The item's record afresh (a run before this one kept its own).
        usage.tasks.erase(std::remove_if(usage.tasks.begin(), usage.tasks.end(),
                              [&](const BuriedTaskRecord& t) { return t.importRecord.mediaId == item; }),
            usage.tasks.end());
        BuriedTaskRecord task;
        task.importRecord.mediaId = item;
        usage.tasks.push_back(task);
    });
    frame();
    EXPECT_TRUE(host.keyCell()->getValue().isEmpty()) << "a tracking key frame is not the user's";

    // Tracking sets the direction inside a segment, so a typed yaw is dropped and the stored one
    // stays 0. The field of view below is accepted.
    type(host.cell(PanoramaAdjustmentPage::Yaw), "30");
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.yaw, 0.0f);
    type(host.cell(PanoramaAdjustmentPage::Fov), "80");
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FLOAT_EQ(current().mainview_params_reframe.fov, 80.0f);
    const RenderConfig after = current();
    for (const RenderConfig::TrackingFrame& t : after.track_segments[0].trackframes) {
        EXPECT_FLOAT_EQ(t.main_view.fov, 80.0f);
    }
    // This key frame is at the current frame and marked as a tracking one. It takes the new fov
    // along with the tracked frames.
    EXPECT_FLOAT_EQ(after.keyframes[0].main_view.fov, 80.0f);
    BuriedPointParam usage = FeedbackManager::instance()->getBuriedPointParam();
    ASSERT_NE(usage.findTask(item), nullptr);
    // split() keeps empty parts, so a size of 2 means exactly one comma in the field after the yaw
    // and the field-of-view edit.
    EXPECT_EQ(usage.findTask(item)->importRecord.Adjust_ViewParameter_Mode_Bar_Click.split(',').size(), 2);
}

TEST_F(PreviewSettingWidgetTest, KeyFrameCellShowsTimeAndDeletesWithoutUndo)
{
    Host host;
    addView();
    RenderConfig c = current();
    // Frame 95 at 30 fps is 3 full seconds (90 frames) and 5 frames over, which the cell shows as
    // 00:00:03:05.
    c.cur_frm_idx = 95;
    c.fps = 30.0;
    RenderConfig::KeyFrame key;
    key.frm_idx = 95;
    c.keyframes.push_back(key);
    store(c);
    frame();
    EXPECT_EQ(host.keyCell()->getValue(), QStringLiteral("00:00:03:05"));
    EXPECT_FALSE(host.keyCell()->deleteButton()->isHidden());

    QSignalSpy deleted(host.panel, &PreviewSettingWidget::deleteKeyPoint);
    QTest::mouseClick(host.keyCell()->deleteButton(), Qt::LeftButton);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(current().keyframes.empty());
    ASSERT_EQ(deleted.count(), 1);
    // The signal carries the frame index of the deleted key frame, not its place in the list,
    // which was 0.
    EXPECT_EQ(deleted.at(0).at(0).toInt(), 95);
    // No frame() comes between the click and this check, so the panel empties the cell itself
    // instead of waiting for the renderer.
    EXPECT_TRUE(host.keyCell()->getValue().isEmpty());
    EXPECT_EQ(steps(), 0);

    // A key point change hides the cells until the next frame.
    host.panel->onKeyPointChange();
    EXPECT_TRUE(host.cell(PanoramaAdjustmentPage::Yaw)->isHidden());
    frame();
    EXPECT_FALSE(host.cell(PanoramaAdjustmentPage::Yaw)->isHidden());

    // A still has no key frames to show.
    ItemSpec photo;
    // The row depends on the media type: for an image it is hidden as a whole, not just emptied.
    photo.type = SourceInfo::MEDIA_TYPE_IMAGE;
    photo.file = QStringLiteral("/media/IMG_0002.jpg");
    addItem(photo);
    frame();
    EXPECT_TRUE(host.keyCell()->isHidden());
}

TEST_F(PreviewSettingWidgetTest, RefreshedFramesWriteNothing)
{
    Host host;
    addView();
    RenderConfig c = current();
    // The values are positional. center_pos -0.2 is radius 10 and projection_weight 0.3 is
    // distortion 30 in the cells.
    c.mainview_params_reframe = RenderConfig::MainViewParams { 3, 4, 5, 120, -0.2f, 0.3f, 20 };
    store(c);
    const int before = saves();
    // Each frame fills the cells, the combo box and the template marks again. If setting them
    // counted as an edit, the view would be written back and could drift by rounding, so many
    // frames are sent.
    for (int i = 0; i < 50; ++i) {
        frame();
    }
    EXPECT_EQ(saves(), before);
    const RenderConfig after = current();
    EXPECT_FLOAT_EQ(after.mainview_params_reframe.center_pos, -0.2f);
    EXPECT_FLOAT_EQ(after.mainview_params_reframe.projection_weight, 0.3f);
    EXPECT_EQ(after.proj_mode, 2);
}

TEST_F(PreviewSettingWidgetTest, BodyLeavesTheHubWhenDestroyed)
{
    // Held by pointer so that the panel can be destroyed in the middle of the test, while the hub
    // lives on.
    auto host = std::make_unique<Host>();
    AdjustmentWidget* body = host->body();
    EXPECT_TRUE(DataManagerSubject::instance()->observers().contains(body));
    host.reset();
    // ~Host detaches the panel alone, so the body has to leave the hub on its own. The old pointer
    // serves here just as an address to look for.
    EXPECT_FALSE(DataManagerSubject::instance()->observers().contains(body));
    addView();
    frame(); // reaches no dangling observer
}
