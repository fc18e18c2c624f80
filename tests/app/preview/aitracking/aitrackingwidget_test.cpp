// The AI tracking strip and the pulsing target buttons, driven through their
// buttons: the stage machine, the signals per stage, the layout per stage,
// the strip's height, and the reuse of target buttons across detections.

#include "app/preview/aitracking/aitrackingwidget.h"
#include "app/preview/aitracking/rotatingbuttongroup.h"
#include "external/qt_module/basewidget/tooltips/beatcirclewidget.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Stage = AITrackingWidget::AIStage;

struct Strip {
    vetest::SettingsSandbox settings;
    QWidget host;
    AITrackingWidget* strip = nullptr;
    Strip(int width = 1000)
    {
        velmor::VeLanguageManager::instance()->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
        velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
        host.setStyleSheet("background-color: #202020;");
        host.resize(width, 200);
        strip = new AITrackingWidget(&host);
        strip->setMinimumHeight(0);
        strip->setMaximumHeight(QWIDGETSIZE_MAX);
        strip->setFixedHeight(78);
        strip->resize(width, 78);
        host.show();
        strip->hideAll();
        QCoreApplication::processEvents();
    }
    AITrackingWidgetContainer* c() const { return strip->container(); }
};

// Which children each stage shows: tip, clear, start, stop, delete.
void expectShown(const Strip& s, bool tip, bool clear, bool start, bool stop, bool del)
{
    EXPECT_EQ(!s.c()->tipLabel()->isHidden(), tip);
    EXPECT_EQ(!s.c()->clearButton()->isHidden(), clear);
    EXPECT_EQ(!s.c()->startButton()->isHidden(), start);
    EXPECT_EQ(!s.c()->stopButton()->isHidden(), stop);
    EXPECT_EQ(!s.c()->deleteButton()->isHidden(), del);
}

} // namespace

TEST(AITrackingWidget, StagesShowTheirButtonsAndSetTheStripHeight)
{
    Strip s;
    EXPECT_EQ(s.strip->stage(), Stage::NoStage);
    EXPECT_TRUE(s.c()->isHidden());
    EXPECT_EQ(s.strip->height(), 20);

    s.strip->readyAITrack();
    EXPECT_EQ(s.strip->height(), 78);
    EXPECT_FALSE(s.c()->isHidden());
    expectShown(s, true, false, false, false, false);
    EXPECT_FALSE(s.c()->closeButton()->isHidden());
    EXPECT_EQ(s.c()->geometry(), QRect((1000 - 888) / 2, 10, 888, 68));
    EXPECT_EQ(s.c()->tipLabel()->size(), QSize(888, 68));
    EXPECT_EQ(s.c()->startButton()->text(), "Start Tracking");
    vetest::saveScreenshot(&s.host, "aitracking_tip");

    s.strip->manualAIStartTrack();
    expectShown(s, false, true, true, false, false);
    // The pair centred with an 8 px gap; the close button 4 px from the corner.
    EXPECT_EQ(s.c()->clearButton()->pos(), QPoint((888 - 143 - 143 - 8) / 2, (68 - 32) / 2));
    EXPECT_EQ(s.c()->startButton()->pos().x(), s.c()->clearButton()->pos().x() + 143 + 8);
    EXPECT_EQ(s.c()->closeButton()->pos(), QPoint(888 - 20 - 4, 4));
    vetest::saveScreenshot(&s.host, "aitracking_select");

    QSignalSpy start(s.strip, &AITrackingWidget::manualStartTrack);
    QTest::mouseClick(s.c()->startButton(), Qt::LeftButton);
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(s.strip->stage(), Stage::AITrackingStage);
    expectShown(s, false, false, false, true, false);
    EXPECT_FALSE(s.c()->stopButton()->isEnabled()) << "stop waits for a long enough run";
    // A second start while tracking emits nothing and disables stop again.
    s.strip->enableManualStop(true);
    EXPECT_TRUE(s.c()->stopButton()->isEnabled());
    s.strip->startAITrack();
    EXPECT_EQ(start.count(), 1);
    EXPECT_FALSE(s.c()->stopButton()->isEnabled());
    s.strip->enableManualStop(true);
    vetest::saveScreenshot(&s.host, "aitracking_tracking");

    QSignalSpy stop(s.strip, &AITrackingWidget::manualStopAITrack);
    QTest::mouseClick(s.c()->stopButton(), Qt::LeftButton);
    ASSERT_EQ(stop.count(), 1);
    EXPECT_TRUE(stop.first().at(0).toBool());
    EXPECT_EQ(s.strip->stage(), Stage::NoStage);
    EXPECT_EQ(s.strip->height(), 20);
    EXPECT_TRUE(s.c()->isHidden());
}

TEST(AITrackingWidget, CloseClearAndDeleteSignals)
{
    Strip s;
    QSignalSpy stop(s.strip, &AITrackingWidget::manualStopAITrack);
    QSignalSpy clear(s.strip, &AITrackingWidget::manualClearTrackArea);
    QSignalSpy del(s.strip, &AITrackingWidget::manualDeteAITrack);

    // Close in the tip stage abandons the stage.
    s.strip->readyAITrack();
    QTest::mouseClick(s.c()->closeButton(), Qt::LeftButton);
    ASSERT_EQ(stop.count(), 1);
    EXPECT_FALSE(stop.first().at(0).toBool());

    // Clear outside the select stage emits nothing and still shows the tip.
    s.strip->clearAITrack();
    EXPECT_EQ(clear.count(), 0);
    EXPECT_EQ(s.strip->stage(), Stage::AutoTipStage);
    s.strip->manualAIStartTrack();
    QTest::mouseClick(s.c()->clearButton(), Qt::LeftButton);
    EXPECT_EQ(clear.count(), 1);
    EXPECT_EQ(s.strip->stage(), Stage::AutoTipStage);

    // Stop outside the tracking stage is ignored by enableManualStop.
    s.c()->stopButton()->setEnabled(true);
    s.strip->enableManualStop(false);
    EXPECT_TRUE(s.c()->stopButton()->isEnabled());

    // The delete stage names its segment.
    s.strip->enterOrLeaveDeleteUI(120, true);
    EXPECT_TRUE(s.strip->isDeleteStage());
    expectShown(s, false, false, false, false, true);
    vetest::saveScreenshot(&s.host, "aitracking_delete");
    QTest::mouseClick(s.c()->deleteButton(), Qt::LeftButton);
    ASSERT_EQ(del.count(), 1);
    EXPECT_EQ(del.first().at(0).toInt(), 120);
    s.strip->enterOrLeaveDeleteUI(120, false);
    EXPECT_EQ(s.c()->deleteButton()->property("dataSource").toInt(), -1);
    EXPECT_EQ(s.strip->stage(), Stage::NoStage);

    // hideAll on an idle strip keeps it 20 px high with the panel hidden.
    s.strip->hideAll();
    EXPECT_EQ(s.strip->height(), 20);
    EXPECT_TRUE(s.c()->isHidden());

    s.strip->setCurSourceIndex(3);
    EXPECT_EQ(s.strip->curSourceIndex(), 3);
}

TEST(AITrackingWidget, NarrowStripAndContainer)
{
    // 886 px: the panel overhangs both sides by one pixel.
    Strip s(886);
    s.strip->readyAITrack();
    EXPECT_EQ(s.c()->x(), -1);
    // A panel narrower than the two buttons puts Clear at x = 0.
    s.strip->manualAIStartTrack();
    s.c()->resize(200, 68);
    EXPECT_EQ(s.c()->clearButton()->x(), 0);
    EXPECT_EQ(s.c()->startButton()->x(), 143 + 8);
}

TEST(RotatingButtonGroup, ButtonsAreReusedAcrossDetections)
{
    QWidget host;
    host.resize(600, 400);
    host.show();
    RotatingButtonGroup group;
    EXPECT_FALSE(group.buttonVisible());
    QVector<QPoint> five { { 50, 50 }, { 150, 50 }, { 250, 50 }, { 350, 50 }, { 450, 50 } };
    group.createButtonByBoxs(five, &host);
    ASSERT_EQ(group.buttonCount(), 5);
    EXPECT_EQ(group.button(2)->geometry(), QRect(250 - 24, 26, 48, 48));
    EXPECT_TRUE(group.buttonVisible());
    vetest::saveScreenshot(&host, "aitracking_target_buttons");

    // Three boxes: the first three move, the last two stay as they were.
    QVector<QPoint> three { { 100, 200 }, { 200, 200 }, { 300, 200 } };
    group.createButtonByBoxs(three, &host);
    EXPECT_EQ(group.buttonCount(), 5);
    EXPECT_EQ(group.button(0)->geometry().topLeft(), QPoint(76, 176));
    EXPECT_EQ(group.button(4)->geometry().topLeft(), QPoint(426, 26));
    EXPECT_EQ(group.button(2)->property("dataIndex").toInt(), 2);

    // A click hides every button before naming its box.
    QSignalSpy picked(&group, &RotatingButtonGroup::selectBoxIndex);
    bool allHiddenWhenPicked = false;
    QObject::connect(&group, &RotatingButtonGroup::selectBoxIndex, &group, [&] {
        allHiddenWhenPicked = true;
        for (int i = 0; i < group.buttonCount(); ++i)
            allHiddenWhenPicked = allHiddenWhenPicked && group.button(i)->isHidden();
    });
    QTest::mouseClick(group.button(1), Qt::LeftButton, Qt::NoModifier, QPoint(24, 24));
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.first().at(0).toInt(), 1);
    EXPECT_TRUE(allHiddenWhenPicked);
    EXPECT_FALSE(group.buttonVisible());

    // Seven boxes: five reused, two new ones named 5 and 6.
    QVector<QPoint> seven = five;
    seven << QPoint(100, 300) << QPoint(200, 300);
    group.createButtonByBoxs(seven, &host);
    ASSERT_EQ(group.buttonCount(), 7);
    QTest::mouseClick(group.button(6), Qt::LeftButton, Qt::NoModifier, QPoint(24, 24));
    EXPECT_EQ(picked.last().at(0).toInt(), 6);
}
