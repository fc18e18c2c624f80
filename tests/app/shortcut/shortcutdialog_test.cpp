// The shortcut dialog under the edition this test links: pages, rows per
// column, key caps right-aligned, page switches, and the quit entry's title.
#include "app/shortcut/shortcutcell.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/shortcut/shortcutdialog.h"
#include "app/shortcut/shortcutfunctionwidget.h"
#include "app/veapplication.h"
#include "external/qt_module/basewidget/label/tiplabel.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Index into the name list below, so it must be 0, 1 or 2. It serves here only to give screenshots
// of different editions different names.
constexpr int kEdition = VE_TEST_EDITION;
const char* const kEditionNames[] = { "dremi360", "quindle", "orvane" };

// The language and the key table live in process-wide singletons, set once for the whole suite,
// while each test builds its own dialog. A test that changes the language therefore has to put
// English back before it ends.
class ShortcutDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
        lang->setLanguagePath(VeApplication::editionLanguageFolder());
        lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
        ShortCutConfigManager::instance()->initDefaultConfigTable();
    }

    // Keeps the order of the rows, so comparing the result with a list checks the order on the
    // page as well as the wording.
    QStringList titles(const QVector<shortcutfunctionwidget*>& rows) const
    {
        QStringList out;
        for (shortcutfunctionwidget* row : rows) {
            out.append(row->titleLabel()->text());
        }
        return out;
    }
    // The ASSERT inside leaves only this helper: if the window is not exposed, no screenshot is
    // taken but the calling test goes on. An empty result from saving counts as a failure. With
    // edition 0, "timeline" gives shortcutdialog_timeline_dremi360.
    void showPage(ShortcutDialog& dialog, const char* shot)
    {
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QApplication::processEvents();
        EXPECT_FALSE(vetest::saveScreenshot(&dialog,
            QStringLiteral("shortcutdialog_%1_%2").arg(QLatin1String(shot), QLatin1String(kEditionNames[kEdition])))
                .isEmpty());
    }
};

} // namespace

TEST_F(ShortcutDialogTest, TimelinePageOnOpening)
{
    ShortcutDialog dialog;
    // Every edition has its sheet: without one the key caps, drawn for a dark
    // ground, would vanish.
    EXPECT_TRUE(dialog.styleSheet().contains(QLatin1String("#dialog")));
    EXPECT_EQ(dialog.size(), QSize(724, 396));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Shortcuts"));
    EXPECT_EQ(dialog.timelineButton()->text(), QStringLiteral("Timeline"));
    EXPECT_EQ(dialog.playerButton()->text(), QStringLiteral("Player"));
    EXPECT_EQ(dialog.basicButton()->text(), QStringLiteral("Base"));
    dialog.initShortcutPageData();
    // Fatal on a mismatch, since first() below must not be called on an empty list.
    ASSERT_EQ(dialog.rows().size(), 16);
    EXPECT_TRUE(dialog.timelineButton()->isChecked());
    EXPECT_FALSE(dialog.playerButton()->isChecked());
    // The 16 rows split evenly, 8 to a column.
    EXPECT_EQ(dialog.leftPartWidget()->layout()->count(), 8);
    EXPECT_EQ(dialog.rightPartWidget()->layout()->count(), 8);
    shortcutfunctionwidget* first = dialog.rows().first();
    EXPECT_EQ(first->titleLabel()->text(), QStringLiteral("Previous Frame"));
    ASSERT_EQ(first->cells().size(), 1);
    // Only the end of the path is compared, so the folder the image comes from is left open.
    EXPECT_TRUE(first->cells().first()->pixmapPath().endsWith(QLatin1String("/left.svg")));
    EXPECT_EQ(dialog.leftPartWidget()->layout()->indexOf(first), 0);
    showPage(dialog, "timeline");
}

TEST_F(ShortcutDialogTest, PlayerAndBasicPagesAndSwitching)
{
    ShortcutDialog dialog;
    dialog.initShortcutPageData();
    QTest::mouseClick(dialog.playerButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.playerButton()->isChecked());
    EXPECT_FALSE(dialog.timelineButton()->isChecked());
    ASSERT_EQ(dialog.rows().size(), 3);
    // Two rows on the left; one row and an empty line on the right.
    EXPECT_EQ(dialog.leftPartWidget()->layout()->count(), 2);
    EXPECT_EQ(dialog.rightPartWidget()->layout()->count(), 2);
    // The third row sits at index 0, which puts the empty line below it and keeps it level with
    // the first row on the left.
    EXPECT_EQ(dialog.rightPartWidget()->layout()->indexOf(dialog.rows().at(2)), 0);
    // Counts the row widgets the dialog still owns, not its list. No events are processed after
    // the click, so timeline rows merely waiting for a deferred delete would be counted too.
    EXPECT_EQ(dialog.findChildren<shortcutfunctionwidget*>().size(), 3);
    showPage(dialog, "player");

    QTest::mouseClick(dialog.basicButton(), Qt::LeftButton);
    ASSERT_EQ(dialog.rows().size(), 9);
    // The list is the editor's: its quit key goes back to the start page,
    // as the editor's "Home" does, in every edition.
    EXPECT_EQ(titles(dialog.rows()),
        (QStringList { "Sync Edit Options", "Paste Edit Options", "Delete Media", "Undo", "Redo", "Import Media",
            "Export Media", "Select All Media", "Home" }));
    // Nine rows give the left column rows 0 to 4. The right one takes rows 5 to 8 and an empty
    // line, so both count 5.
    EXPECT_EQ(dialog.leftPartWidget()->layout()->count(), 5);
    EXPECT_EQ(dialog.rightPartWidget()->layout()->count(), 5);
    EXPECT_EQ(dialog.leftPartWidget()->layout()->indexOf(dialog.rows().at(4)), 4);
    EXPECT_EQ(dialog.rightPartWidget()->layout()->indexOf(dialog.rows().at(5)), 0);

    // "Del" shows "fn" and a wider "delete", right-aligned 4 pixels apart.
    shortcutfunctionwidget* del = dialog.rows().at(2);
    ASSERT_EQ(del->cells().size(), 2);
    ShortcutCell* fn = del->cells().at(0);
    ShortcutCell* word = del->cells().at(1);
    EXPECT_EQ(fn->text(), QStringLiteral("fn"));
    EXPECT_EQ(fn->size(), QSize(20, 20));
    EXPECT_EQ(word->text(), QStringLiteral("delete"));
    EXPECT_GT(word->width(), 20);
    // QRect::right() is x + width - 1, hence the + 1 to get the true edge. The word ends at 110 -
    // 4 = 106; were it 40 wide, it would start at 66 and "fn" would end at 62.
    EXPECT_EQ(word->geometry().right() + 1, 110 - 4);
    EXPECT_EQ(fn->geometry().right() + 1, word->x() - 4);
    showPage(dialog, "basic");

    // Back and forth: never a row of an earlier page left behind.
    for (QPushButton* button : { dialog.timelineButton(), dialog.playerButton(), dialog.basicButton(),
             dialog.playerButton(), dialog.timelineButton() }) {
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(dialog.findChildren<shortcutfunctionwidget*>().size(), dialog.rows().size());
    }
    // The last button pressed in the loop is the timeline one, hence 16 rows again.
    EXPECT_EQ(dialog.rows().size(), 16);
    // Each opening starts on the timeline page again.
    QTest::mouseClick(dialog.basicButton(), Qt::LeftButton);
    dialog.initShortcutPageData();
    EXPECT_TRUE(dialog.timelineButton()->isChecked());
    EXPECT_EQ(dialog.rows().size(), 16);
}

TEST_F(ShortcutDialogTest, RowsFollowALanguageSwitch)
{
    ShortcutDialog dialog;
    dialog.initShortcutPageData();
    // The page is not filled again after the switch, so the existing rows, buttons and window
    // title must take the new texts themselves.
    velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_EQ(dialog.rows().first()->titleLabel()->text(), QStringLiteral("Vorheriges Bild"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tastenkürzel"));
    EXPECT_EQ(dialog.timelineButton()->text(), QStringLiteral("Zeitleiste"));
    // Puts back the language the other tests expect. The checks above are EXPECTs, so a failing
    // one does not skip this line.
    velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_EQ(dialog.rows().first()->titleLabel()->text(), QStringLiteral("Previous Frame"));
}
