// The calibration tips dialog under Xvfb: texts by key in the current
// language, the second line shown only for a non-empty key, the height per
// language, the main-window dimming around showing, and the hidden title bar.

#include "app/calibration/calibrationtipsdialog.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using velmor::VeLanguageManager;

// Drives a real dialog and compares what its labels, window title, size and flags show with
// strings looked up in the language manager at the moment of the check. The fixture puts the
// shared language manager back to English and records each mask signal of the shared signaler, so
// a test can count the dimming and undimming of its own dialog. Most tests show the dialog and
// wait until it is exposed before they read visibility or size; the dimming test instead runs it
// modally and looks at it from a timer. Screenshots are named by purpose and edition.
constexpr int kEdition = VE_TEST_EDITION;
// Indexed by kEdition, so VE_TEST_EDITION must be 0, 1 or 2 and the order here must match the
// edition numbers.
const char* const kEditionNames[] = { "dremi360", "quindle", "orvane" };

// The purpose comes before the edition: "default" in edition 1 gives
// calibration_tips_default_quindle.
QString shotName(const char* what)
{
    return QStringLiteral("calibration_tips_%1_%2").arg(QLatin1String(what), QLatin1String(kEditionNames[kEdition]));
}

// Resolves the key on each call, so the expected text changes with the language just as the
// dialog's should. Don't keep a result across a switchLanguage call.
QString text(const char* key)
{
    return VeLanguageManager::instance()->getValue(QLatin1String(key));
}

class CalibrationTipsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The language manager is a singleton and tests here leave it in German or Japanese, so
        // every test must set English again before it builds a dialog.
        VeLanguageManager* lang = VeLanguageManager::instance();
        lang->setLanguagePath(VeApplication::editionLanguageFolder());
        lang->switchLanguage(VeLanguageManager::EM_LANGUAGE_ENGLISH);
        // The connection is tied to context and so ends with the fixture; dialogs of a later test
        // don't add to this list.
        QObject::connect(VeSignaler::instance(), &VeSignaler::sig_mainwinow_mask, &context,
            [this](bool show, const QRect& hole) { masks.emplace_back(show, hole); });
    }
    QObject context;
    // One entry per signal, in the order received. gtest builds a new fixture for each test, so
    // the list starts empty and exact counts can be checked.
    std::vector<std::pair<bool, QRect>> masks;
};

TEST_F(CalibrationTipsDialogTest, DefaultKeysShowTheCalibrationHelpOfTheEdition)
{
    CalibrationTipsDialog dialog;
    // Edition 0 has a second text of its own; the other editions share the common key.
    const char* second = kEdition == 0 ? "Setting_Calibration_Tips2_DREMI" : "Setting_Calibration_Tips2";
    EXPECT_EQ(dialog.titleKey(), QStringLiteral("Setting_Calibration_Help"));
    EXPECT_EQ(dialog.firstKey(), QStringLiteral("Setting_Calibration_Tips1"));
    EXPECT_EQ(dialog.secondKey(), QLatin1String(second));
    // The language files carry every key: a missing one would show as the key.
    for (const char* key :
        { "Setting_Calibration_Help", "Setting_Calibration_Tips1", "Setting_Calibration_Tips2", second }) {
        EXPECT_NE(text(key), QLatin1String(key)) << key;
    }
    EXPECT_EQ(dialog.windowTitle(), text("Setting_Calibration_Help"));
    EXPECT_EQ(dialog.tips1Label()->text(), text("Setting_Calibration_Tips1"));
    EXPECT_EQ(dialog.tips2Label()->text(), text(second));
    EXPECT_TRUE(dialog.tips1Label()->wordWrap());
    EXPECT_TRUE(dialog.tips2Label()->wordWrap());
    EXPECT_EQ(dialog.objectName(), QStringLiteral("CalibrationTipsDialog"));
    EXPECT_FALSE(dialog.styleSheet().isEmpty()) << "the edition's style sheet is applied";

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(dialog.tips1Label()->isVisible());
    EXPECT_TRUE(dialog.tips2Label()->isVisible());
    EXPECT_FALSE(dialog.titleBar()->isVisible());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(dialog.size(), QSize(500, 183));
    EXPECT_FALSE(vetest::saveScreenshot(&dialog, shotName("default")).isEmpty());
    dialog.hide();
}

TEST_F(CalibrationTipsDialogTest, SecondLineFollowsTheSecondKey)
{
    CalibrationTipsDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    // The dialog is already on screen, so this checks that an empty second key hides a label that
    // was visible, not just one that was never shown.
    dialog.setText(QStringLiteral("Prompt"), QStringLiteral("Setting_Dashborad_Tips"), QString());
    EXPECT_EQ(dialog.windowTitle(), text("Prompt"));
    EXPECT_EQ(dialog.tips1Label()->text(), text("Setting_Dashborad_Tips"));
    EXPECT_TRUE(dialog.tips2Label()->text().isEmpty());
    EXPECT_FALSE(dialog.tips2Label()->isVisible());
    EXPECT_FALSE(vetest::saveScreenshot(&dialog, shotName("one_line")).isEmpty());

    dialog.setText(QStringLiteral("Prompt"), QStringLiteral("Setting_Calibration_Tips1"),
        QStringLiteral("Setting_Calibration_Tips2"));
    EXPECT_TRUE(dialog.tips2Label()->isVisible());
    EXPECT_EQ(dialog.tips2Label()->text(), text("Setting_Calibration_Tips2"));

    // A language switch shows the same keys in the new language.
    VeLanguageManager::instance()->switchLanguage(VeLanguageManager::EM_LANGUAGE_GERMAN);
    // No setText call comes between the switch and these checks: the dialog has to look up its
    // stored keys again by itself.
    EXPECT_EQ(dialog.windowTitle(), text("Prompt"));
    EXPECT_EQ(dialog.tips1Label()->text(), text("Setting_Calibration_Tips1"));
    // Compares with fixed English wording, because the check above would also pass if the switch
    // had changed neither the dialog nor the lookup.
    EXPECT_NE(dialog.tips1Label()->text(),
        QStringLiteral("Calibration refines the lens parameters of your camera from the current frame. Choose a frame "
                       "shot outdoors with rich detail all around the lens seam and nothing closer than 2 m."));
    EXPECT_TRUE(dialog.tips2Label()->isVisible());
    dialog.hide();
}

TEST_F(CalibrationTipsDialogTest, HeightByLanguage)
{
    // The language is a plain int, so the table can hold bare numbers, and the enum cast is needed
    // only where a language is really switched to.
    struct Case {
        int language;
        int height;
    };
    const Case cases[] = { { 1, 183 }, { 2, 183 }, { 3, 183 }, { 10, 183 }, { 4, 196 }, { 5, 196 }, { 6, 196 },
        { 7, 196 }, { 8, 196 }, { 9, 196 }, { 11, 196 }, { 0, 196 } };
    for (const Case& c : cases) {
        EXPECT_EQ(CalibrationTipsDialog::heightForLanguage(c.language), c.height) << c.language;
    }
    const Case shown[] = { { VeLanguageManager::EM_LANGUAGE_KOREAN, 183 },
        { VeLanguageManager::EM_LANGUAGE_GERMAN, 196 }, { VeLanguageManager::EM_LANGUAGE_JAPANESE, 196 } };
    for (const Case& c : shown) {
        VeLanguageManager::instance()->switchLanguage(static_cast<VeLanguageManager::EM_LANGUAGE_TYPE>(c.language));
        // Stops here if the switch failed, as the height would then be measured for another
        // language than the case names.
        ASSERT_EQ(VeLanguageManager::instance()->getCurLanguage(), c.language);
        // Built after the switch and anew in each round, so the size comes from a dialog that
        // started in this language.
        CalibrationTipsDialog dialog;
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(dialog.size(), QSize(500, c.height)) << c.language;
        EXPECT_FALSE(
            vetest::saveScreenshot(&dialog, shotName("language") + QStringLiteral("_%1").arg(c.language)).isEmpty());
        dialog.hide();
    }
}

TEST_F(CalibrationTipsDialogTest, ShowingDimsTheMainWindowAndHidingUndoesIt)
{
    // Declared before the dialog so that it is destroyed after it. The other way round, the parent
    // would delete a child that lives on the stack.
    QWidget page;
    page.resize(600, 400);
    page.show();
    CalibrationTipsDialog dialog(&page);
    bool sawDialog = false;
    // exec() blocks in its own event loop, so the checks on the open dialog must be queued
    // beforehand and run from inside that loop.
    QTimer::singleShot(50, &dialog, [&] {
        sawDialog = dialog.isVisible() && QApplication::activeModalWidget() == &dialog;
        ASSERT_EQ(masks.size(), 1u);
        EXPECT_TRUE(masks[0].first);
        dialog.reject();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(sawDialog);
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_TRUE(masks[0].first);
    EXPECT_FALSE(masks[1].first);
    for (const auto& m : masks) {
        // An invalid rectangle means that no hole is left in the mask.
        EXPECT_FALSE(m.second.isValid()) << "the mask covers the whole window";
    }
    // Shown and hidden again, e.g. by closing: each show is undone.
    dialog.show();
    dialog.close();
    // The list still holds the two entries from exec(), so this show and close add entries 2 and
    // 3. No events are processed in between: both signals must be sent during the calls
    // themselves.
    ASSERT_EQ(masks.size(), 4u);
    EXPECT_TRUE(masks[2].first);
    EXPECT_FALSE(masks[3].first);
}

} // namespace
