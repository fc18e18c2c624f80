// The setting bar through its buttons: opening, switching and closing pages,
// buttons hidden for types that stop applying, the sync rule over
// selections of several item kinds, and the sync dialog's lifetime.

#include "app/setting/bar/settingbar.h"
#include "tests/app/setting/panel_fixture.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

using namespace paneltest;

namespace {

// Each test gets a fresh, visible bar on top of whatever PanelTest prepares. The dialog maker is
// static on SettingBar, so it is shared by all tests and has to be reset between them.
class SettingBarTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        bar = std::make_unique<SettingBar>();
        bar->resize(48, 500);
        bar->show();
        // A button counts as visible only while its window is shown, so the isVisible() checks
        // depend on this wait. A failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    }
    void TearDown() override
    {
        // Teardown reverses SetUp: the bar is destroyed while the base fixture is still in place.
        bar.reset();
        // A maker left installed would outlive its test, and the one in the sync test captures
        // locals of that test by reference.
        SettingBar::setSyncDialogMaker(nullptr);
        PanelTest::TearDown();
    }
    // Counts checked buttons over the type values 0 to 7, so button() must return a widget for
    // each of them. A result of 1 shows that opening one page unchecked the previous one.
    int checkedButtons() const
    {
        int n = 0;
        for (int t = 0; t < 8; ++t) {
            n += bar->button(eSettingType(t))->isChecked() ? 1 : 0;
        }
        return n;
    }
    std::unique_ptr<SettingBar> bar;
};

TEST_F(SettingBarTest, ButtonsOpenSwitchAndCloseThePanel)
{
    EXPECT_EQ(bar->width(), 48);
    EXPECT_EQ(bar->button(eSettingColor)->objectName(), QStringLiteral("colorButton"));
    EXPECT_EQ(bar->button(eSettingStab)->toolTip(), QStringLiteral("Stabilization"));
    EXPECT_EQ(bar->button(eSettingAudio)->toolTip(), QStringLiteral("Audio"));
    QSignalSpy shown(bar.get(), &SettingBar::s_showSetting);

    QTest::mouseClick(bar->button(eSettingColor), Qt::LeftButton);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.last().at(0).value<eSettingType>(), eSettingColor);
    EXPECT_TRUE(bar->button(eSettingColor)->isChecked());
    QTest::qWait(20);
    EXPECT_FALSE(vetest::saveScreenshot(bar.get(), QStringLiteral("setting_bar")).isEmpty());

    // Going from colour to logo raises the count from 1 to 2, so no closing signal with
    // eSettingNone comes in between.
    QTest::mouseClick(bar->button(eSettingLogo), Qt::LeftButton);
    EXPECT_EQ(shown.count(), 2) << "switching is one signal";
    EXPECT_EQ(bar->curSel(), eSettingLogo);
    EXPECT_EQ(checkedButtons(), 1);
    EXPECT_TRUE(bar->button(eSettingLogo)->isChecked());

    // Clicking the button of the page already open closes it; this third signal carries
    // eSettingNone.
    QTest::mouseClick(bar->button(eSettingLogo), Qt::LeftButton);
    EXPECT_EQ(shown.last().at(0).value<eSettingType>(), eSettingNone);
    EXPECT_EQ(checkedButtons(), 0);
    // The selection is already eSettingNone here. The count still goes from 3 to 4, because
    // setCurSel does not filter out an unchanged value.
    bar->setCurSel(eSettingNone);
    EXPECT_EQ(shown.count(), 4) << "the same selection is announced again";
}

TEST_F(SettingBarTest, HidingTheOpenTypeClosesThePanelFirst)
{
    QSignalSpy shown(bar.get(), &SettingBar::s_showSetting);
    bar->setCurSel(eSettingAudio);
    bar->setTypeEnable(eSettingDash, false);
    EXPECT_FALSE(bar->button(eSettingDash)->isVisible());
    EXPECT_EQ(bar->curSel(), eSettingAudio) << "another type leaves the panel open";
    EXPECT_EQ(shown.count(), 1);

    // Hiding the selected type also resets the selection and announces eSettingNone, so no page
    // stays open without its button.
    bar->setTypeEnable(eSettingAudio, false);
    EXPECT_EQ(bar->curSel(), eSettingNone);
    EXPECT_EQ(shown.last().at(0).value<eSettingType>(), eSettingNone);
    EXPECT_FALSE(bar->button(eSettingAudio)->isVisible());
    EXPECT_TRUE(bar->button(eSettingAudio)->isEnabled()) << "hidden, not disabled";
    bar->setTypeEnable(eSettingAudio, true);
    EXPECT_TRUE(bar->button(eSettingAudio)->isVisible());
    bar->showContent(false);
    EXPECT_FALSE(bar->content()->isVisible());
}

TEST_F(SettingBarTest, SyncRuleOverSelections)
{
    ItemSpec video; // index 0
    ItemSpec photo;
    photo.type = SourceInfo::MEDIA_TYPE_IMAGE;
    photo.file = QStringLiteral("/media/IMG_1.jpg");
    ItemSpec otherCamera;
    otherCamera.camera = velmor::ORVANE_TYPE_TARVO;
    otherCamera.kind = SourceInfo::ORVANE_MEDIA_TARVO_360;
    ItemSpec otherLayout;
    otherLayout.layout = velmor::EM_LAYOUT_STEREO_180;
    ItemSpec stereo;
    stereo.kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    stereo.camera = velmor::ORVANE_TYPE_ZELKO;
    stereo.layout = velmor::EM_LAYOUT_STEREO_180;
    ItemSpec stereoOtherKind = stereo;
    stereoOtherKind.kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_VR180;
    ItemSpec secondVideo; // the current item, index 7
    // Indexes follow the order of adding, so this list gives 0 to 7 and the case table depends on
    // it. Inserting a spec in the middle would shift the selections.
    for (const ItemSpec& s : { video, photo, otherCamera, otherLayout, stereo, stereoOtherKind, stereo, secondVideo }) {
        addItem(s);
    }
    // In the last row index 0 appears twice and the verdict stays true: a duplicate does not spoil
    // a valid selection.
    const struct {
        QList<int> selection;
        bool can;
    } cases[] = {
        { { 7 }, false }, // one item
        { { 0, 3 }, false }, // the current item not among them
        { { 0, 7 }, true }, // two videos of one camera and layout
        { { 7, 1 }, false }, // a photo and a video
        { { 7, 2 }, false }, // another camera
        { { 7, 3 }, false }, // another lens layout
        { { 0, 7, 0 }, true },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bar->canSync(c.selection, -1), c.can) << c.selection.size() << " " << c.selection.first();
    }
    QSignalSpy verdicts(bar.get(), &SettingBar::s_canSync);
    QList<int> selection { 0, 7 };
    DataManager::instance()->setSelectedIndex(selection);
    // Zero signals right after the call shows that the verdict waits for the event loop, which
    // qWaitFor then runs until the first one arrives or five seconds pass.
    EXPECT_EQ(verdicts.count(), 0) << "the selection arrives queued";
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdicts.count() == 1; }, 5000));
    EXPECT_TRUE(verdicts.last().at(0).toBool());
}

TEST_F(SettingBarTest, StereoReferenceNeedsStereoItems)
{
    ItemSpec stereo;
    stereo.kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    stereo.camera = velmor::ORVANE_TYPE_ZELKO;
    stereo.layout = velmor::EM_LAYOUT_STEREO_180;
    // Camera and layout stay equal and only the kind differs, so the false verdict for { 0, 2 }
    // comes from the kind alone.
    ItemSpec sameCameraOtherKind = stereo;
    sameCameraOtherKind.kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_VR180;
    addItem(sameCameraOtherKind); // 0
    addItem(stereo); // 1
    addItem(stereo); // 2, current
    EXPECT_TRUE(bar->canSync({ 1, 2 }, -1));
    EXPECT_FALSE(bar->canSync({ 0, 2 }, -1));

    // A stereo-camera model on a kind that is not its own fails the family rule.
    ItemSpec mislabelled = stereo;
    mislabelled.kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_360;
    addItem(mislabelled); // 3, current
    addItem(mislabelled); // 4, current
    // The two items are identical and still fail: equal properties are not enough when camera and
    // kind do not belong together.
    EXPECT_FALSE(bar->canSync({ 3, 4 }, -1));
}

TEST_F(SettingBarTest, SyncRunsOneDialogAndDestroysIt)
{
    addItem();
    // QPointer turns null when its object is destroyed, which lets the test check the deletion
    // after sync() returns.
    QPointer<QDialog> shownDialog;
    // Starts at a value other than the expected -1, so the later check passes only if the maker
    // really ran.
    int source = 99;
    SettingBar::setSyncDialogMaker([&](QWidget* parent, int sourceIndex) {
        source = sourceIndex;
        auto dialog = std::make_unique<QDialog>(parent);
        shownDialog = dialog.get();
        // Closes the dialog from inside its own event loop, since nobody clicks in the test. With
        // the dialog as context, the timer is dropped if the dialog dies first.
        QTimer::singleShot(20, dialog.get(), &QDialog::accept);
        // Ownership moves to the caller, so sync() has to let go of the dialog before the checks
        // below can pass.
        return dialog;
    });
    bar->sync();
    EXPECT_EQ(source, -1);
    EXPECT_TRUE(shownDialog.isNull()) << "no dialog stays behind";
    EXPECT_TRUE(bar->findChildren<QDialog*>().isEmpty());

    SettingBar::setSyncDialogMaker(nullptr);
    bar->sync(); // logged, nothing shown
}

} // namespace
