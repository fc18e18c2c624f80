// The older settings panel in the second brand's edition: its own style
// sheets and button colours.

#include "app/setting/cell/settingadjustcell.h"
#include "app/setting/cell/settingtitlecell.h"
#include "app/setting/page/settingwidget.h"
#include "app/setting/page/sourceInformation/filterlutwidget.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "tests/app/setting/panel_fixture.h"
#include "widgetkit/widgetkit_fixtures.h"

using namespace paneltest;

namespace {

// Checks that the panel and its cells take the second brand's style sheets and button colours. It
// adds nothing to PanelTest and exists to give the edition a suite name of its own.
class LegacyEditionTest : public PanelTest { };

TEST_F(LegacyEditionTest, SecondBrandEditionUsesItsOwnSheetsAndColours)
{
    // A precondition for everything below: under another edition each comparison would fail, so
    // the case stops here with one clear message.
    ASSERT_TRUE(VePublicFunc::isQuindleProject());
    auto* sheets = velmor::VeQssManager::instance();
    SettingWidget panel;
    panel.resize(270, 900);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Checked before the comparison, since two empty strings would also be equal.
    EXPECT_FALSE(sheets->getQssByFileName(QStringLiteral("settingwidget_quindle.qss")).isEmpty());
    EXPECT_EQ(panel.styleSheet(), sheets->getQssByFileName(QStringLiteral("settingwidget_quindle.qss")));
    // Expected colours by button state. The render button has separate fill and border colours,
    // while the output button uses one colour for both.
    const struct {
        int state;
        const char* renderBackground;
        const char* renderBorder;
        const char* output;
    } colours[] = { { 0, "#333333", "#bababa", "#f56b00" }, { 1, "#494949", "#383838", "#f68126" },
        { 2, "#242525", "#383838", "#88430e" }, { 3, "#333333", "#545454", "#494949" } };
    for (const auto& c : colours) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(panel.renderButton()->getColor(c.state), QColor(QString::fromLatin1(c.renderBackground)));
        EXPECT_EQ(panel.renderButton()->getBorderColor(c.state), QColor(QString::fromLatin1(c.renderBorder)));
        EXPECT_EQ(panel.outputButton()->getColor(c.state), QColor(QString::fromLatin1(c.output)));
        EXPECT_EQ(panel.outputButton()->getBorderColor(c.state), QColor(QString::fromLatin1(c.output)));
    }
    // These widgets are not shown, so their sheets must already be set when the constructors
    // return.
    SettingAdjustCell adjust;
    SettingTitleCell title;
    FilterLutWidget colour;
    EXPECT_EQ(adjust.styleSheet(), sheets->getQssByFileName(QStringLiteral("settingadjustcell_quindle.qss")));
    EXPECT_EQ(title.styleSheet(), sheets->getQssByFileName(QStringLiteral("settingtitlecell_quindle.qss")));
    EXPECT_EQ(colour.styleSheet(), sheets->getQssByFileName(QStringLiteral("filterlut_quindle.qss")));
    EXPECT_FALSE(adjust.styleSheet().isEmpty());
    // With an item the page and the second brand's buttons show.
    DataManagerSubject::instance()->attach(&panel);
    addItem();
    // The panel was attached to the hub first. A frame finished before that would not reach it,
    // and the placeholder would stay.
    frame();
    EXPECT_FALSE(panel.placeholder()->isVisible());
    // Gives pending layout and paint events time to run before the picture is taken.
    QTest::qWait(20);
    EXPECT_FALSE(vetest::saveScreenshot(&panel, QStringLiteral("legacy_panel_second_brand")).isEmpty());
}

} // namespace
