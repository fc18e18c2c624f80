// The crash-report offer of the start-up in each edition: after an unclean
// run ("Work" left at "Run") it is shown, modally and without a parent,
// except in the second brand's edition.
#include "app/config.h"
#include "app/feedback/crashfeedbackwidget.h"
#include "app/vepublicfunc.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "widgetkit/widgetkit_fixtures.h"

TEST(CrashOffer, AfterAnUncleanRunUnlessTheSecondBrand)
{
    vetest::SettingsSandbox settings;
    Config::instance()->setWorkState(false);
    const bool clean = Config::instance()->getWorkState();
    ASSERT_FALSE(clean);
    QString shown;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            shown = modal->metaObject()->className();
            EXPECT_EQ(modal->parentWidget(), nullptr);
            modal->close();
        }
    });
    answer.start();
    const bool offered = CrashFeedbackWidget::offerAfterUncleanExit(clean);
    EXPECT_EQ(offered, !VePublicFunc::isQuindleProject());
    EXPECT_EQ(shown, offered ? QString("CrashFeedbackWidget") : QString());
    // A clean last run offers nothing in any edition.
    shown.clear();
    EXPECT_FALSE(CrashFeedbackWidget::offerAfterUncleanExit(true));
    EXPECT_TRUE(shown.isEmpty());
}
