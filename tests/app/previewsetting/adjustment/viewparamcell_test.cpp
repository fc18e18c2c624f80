// The view-parameter cells: the yaw turn cell and the field-of-view cell
// shown, dragged, wheeled and reset; clamps in the panorama view; the turns
// kept with the turn display off; the key-frame row.
#include "app/previewsetting/adjustment/viewparamcell.h"
#include "app/project/data/datamanager.h"
#include "external/qt_module/basewidget/label/touchlabel.h"
#include "external/qt_module/basewidget/lineedit/lineedit.h"
#include "tests/app/project/data/store_fixtures.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The two-part form of init takes turns from -999 to 999 and degrees from 0 to 360, with the
// default 0.0. The value is turns * 360 + degrees, so 725 shows as "2" and "5.0".
void yawCell(ViewParamCell& cell)
{
    cell.init("yaw", qMakePair(-999.0, 999.0), qMakePair(0.0, 360.0), qMakePair(3, 3), qMakePair(0, 1),
        qMakePair(true, true), 0.0, 1.0);
}

// The one-part form takes a single range, 1 to 179, and the default 100.0. There is no turn part,
// so an edited number is the whole value.
void fovCell(ViewParamCell& cell)
{
    cell.init("fov", qMakePair(1.0, 179.0), 3, 1, false, 100.0, 1.0);
}

struct Emitted {
    QString value;
    bool push;
    bool end;
};

// Turns the recorded arguments of valueChange into named fields: the value as text, whether it
// makes a history step, and whether the edit has ended.
std::vector<Emitted> emitted(const QSignalSpy& spy)
{
    std::vector<Emitted> out;
    for (const QList<QVariant>& args : spy) {
        out.push_back({ args.at(0).toString(), args.at(1).toBool(), args.at(2).toBool() });
    }
    return out;
}

void setMode(int projMode)
{
    // A local copy is edited and handed back, so the new mode takes effect with
    // updateCurRenderConfig. An item has to be current first.
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    config.proj_mode = projMode;
    DataManager::instance()->updateCurRenderConfig(config, false, false);
}

} // namespace

TEST(ViewParamCell, TurnCellDisplayTable)
{
    ViewParamCell cell;
    yawCell(cell);
    // isVisible() is false for children of a window that was not shown, so the turn labels could
    // not pass without this.
    cell.show();
    struct Case {
        const char* value;
        bool turnsShown;
        const char* turns;
        const char* degrees;
        int state;
    };
    // Both parts take the sign of the value: -400 is -1 turn and -40.0 degrees, not -2 turns and
    // 320. 359.5 is short of a full turn, so its turn labels stay hidden. State 0 belongs to the
    // default value, state 1 to the others.
    const Case cases[] = {
        { "725", true, "2", "5.0", 1 },
        { "0", false, "", "0.0", 0 },
        { "-400", true, "-1", "-40.0", 1 },
        { "359.5", false, "0", "359.5", 1 },
    };
    for (const Case& c : cases) {
        cell.setValue(c.value);
        EXPECT_EQ(cell.ringLabel()->isVisible(), c.turnsShown) << c.value;
        EXPECT_EQ(cell.multipleLabel()->isVisible(), c.turnsShown) << c.value;
        if (c.turnsShown) {
            EXPECT_EQ(cell.ringLabel()->text().toStdString(), c.turns) << c.value;
        }
        EXPECT_EQ(cell.degreeLabel()->text().toStdString(), c.degrees) << c.value;
        EXPECT_EQ(cell.qssState(), c.state) << c.value;
        // The text comes back exactly as it was set, not rebuilt from the two parts.
        EXPECT_EQ(cell.getValue(), QString(c.value));
    }
    cell.setValue("725");
    // On the page's dark background.
    QPalette dark = cell.palette();
    dark.setColor(QPalette::Window, QColor("#1E1E1E"));
    cell.setPalette(dark);
    cell.setAutoFillBackground(true);
    vetest::saveScreenshot(&cell, "view_param_cell_yaw");
}

TEST(ViewParamCell, DragWheelAndReleaseReportKinds)
{
    ViewParamCell cell;
    yawCell(cell);
    cell.setValue("725");
    QSignalSpy spy(&cell, &ViewParamCell::valueChange);
    // The labels' signals are emitted by hand. The second argument tells the kind of edit: 0 a
    // move, 1 the release, 2 a wheel step. The 2 turns held from 725 are added, so 6.0 gives 720 +
    // 6 = 726.
    emit cell.degreeLabel()->valueChanged(6.0, 0); // a drag move
    emit cell.degreeLabel()->valueChanged(6.0, 1); // the release
    emit cell.degreeLabel()->valueChanged(4.0, 2); // a wheel step
    emit cell.ringLabel()->valueChanged(3.0, 0); // turns dragged
    const std::vector<Emitted> got = emitted(spy);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].value, "726");
    EXPECT_FALSE(got[0].push);
    EXPECT_FALSE(got[0].end);
    EXPECT_EQ(got[1].value, "726");
    EXPECT_TRUE(got[1].push);
    EXPECT_TRUE(got[1].end);
    // A wheel step makes a history step at once but does not end the edit, while the release does
    // both.
    EXPECT_EQ(got[2].value, "724");
    EXPECT_TRUE(got[2].push);
    EXPECT_FALSE(got[2].end);
    // 3 * 360 + 5 = 1085. The degrees are still the 5 of setValue("725"), not the 4 of the wheel
    // step, so an emitted edit does not change the value the cell holds.
    EXPECT_EQ(got[3].value, "1085");

    // Typed turns: 999 turns and 0 degrees.
    spy.clear();
    cell.setValue("0");
    emit cell.ringLineEdit()->valueChanged("999");
    ASSERT_EQ(spy.count(), 1);
    // 999 * 360 = 359640 has six digits and just fits precision 6; a seventh would switch 'g' to
    // exponent form.
    EXPECT_EQ(spy.at(0).at(0).toString(), QString::number(999.0 * 360, 'g', 6));
}

TEST(ViewParamCell, TurnsSurviveWithTheDisplayOff)
{
    ViewParamCell cell;
    yawCell(cell);
    cell.showRing(false);
    cell.setValue("725");
    EXPECT_FALSE(cell.ringLabel()->isVisible());
    // The degree label shows the remainder 5.0, not 725, even with no turn label beside it.
    EXPECT_EQ(cell.degreeLabel()->text(), "5.0");
    QSignalSpy spy(&cell, &ViewParamCell::valueChange);
    emit cell.degreeLabel()->valueChanged(6.0, 0);
    ASSERT_EQ(spy.count(), 1);
    // 2 turns and 6 degrees, not 6.
    EXPECT_EQ(spy.at(0).at(0).toString(), "726");
}

TEST(ViewParamCell, ClampsByViewModeAndRange)
{
    ViewParamCell yaw;
    yawCell(yaw);
    QSignalSpy yawSpy(&yaw, &ViewParamCell::valueChange);
    // Without any item the panorama clamp is simply not applied.
    DataManager::instance()->clear();
    emit yaw.degreeLabel()->valueChanged(400.0, 0);
    ASSERT_EQ(yawSpy.count(), 1);
    EXPECT_EQ(yawSpy.at(0).at(0).toString(), "400");

    QTemporaryDir dir;
    DataManager::instance()->addRenderConfig(fixtures::storeItem(dir, 0, 100), false);
    // The cell is not set up again here, so it must look up the mode when an edit arrives. In this
    // mode the value stops at 359 in both directions.
    setMode(RenderConfig::PROJECTION_EQUIRECTANGULAR);
    yawSpy.clear();
    emit yaw.degreeLabel()->valueChanged(400.0, 0);
    emit yaw.degreeLabel()->valueChanged(-500.0, 0);
    EXPECT_EQ(yawSpy.at(0).at(0).toString(), "359");
    EXPECT_EQ(yawSpy.at(1).at(0).toString(), "-359");
    setMode(RenderConfig::PROJECTION_PLANAR);
    yawSpy.clear();
    emit yaw.degreeLabel()->valueChanged(400.0, 0);
    EXPECT_EQ(yawSpy.at(0).at(0).toString(), "400");

    ViewParamCell fov;
    fovCell(fov);
    QSignalSpy fovSpy(&fov, &ViewParamCell::valueChange);
    emit fov.degreeLabel()->valueChanged(200.0, 0);
    emit fov.degreeLabel()->valueChanged(0.0, 0);
    // The field of view is held to the range given to init: 200 becomes 179 and 0 becomes 1.
    EXPECT_EQ(fovSpy.at(0).at(0).toString(), "179");
    EXPECT_EQ(fovSpy.at(1).at(0).toString(), "1");
    fov.setValue("100.0");
    EXPECT_EQ(fov.qssState(), 0);
    fov.setValue("99.5");
    EXPECT_EQ(fov.qssState(), 1);

    // Reset: the default with one decimal, one history step, shown at once.
    fovSpy.clear();
    fov.resetButton()->click();
    ASSERT_EQ(fovSpy.count(), 1);
    EXPECT_EQ(fovSpy.at(0).at(0).toString(), "100.0");
    EXPECT_TRUE(fovSpy.at(0).at(1).toBool());
    EXPECT_FALSE(fovSpy.at(0).at(2).toBool());
    // No setValue follows the click, so the cell itself has put the default into its label.
    EXPECT_EQ(fov.degreeLabel()->text(), "100.0");
    // DataManager is shared by the whole process, so the item must not stay behind for the next
    // test.
    DataManager::instance()->clear();
}

TEST(KeyFrameCell, TimeTextAndDeleteButton)
{
    KeyFrameCell cell;
    // Without a shown cell the check that the delete button is hidden would hold trivially.
    cell.show();
    EXPECT_EQ(cell.getValue(), "00:00:00");
    QSignalSpy deleted(&cell, &KeyFrameCell::delBtnClicked);
    cell.deleteButton()->click();
    EXPECT_EQ(deleted.count(), 1);
    cell.setCurKeyFrame(false);
    EXPECT_FALSE(cell.deleteButton()->isVisible());
    cell.setValue("00:00:03:05");
    EXPECT_EQ(cell.getValue(), "00:00:03:05");
}
