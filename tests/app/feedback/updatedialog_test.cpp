// The update prompt driven by QTest: plain-text notes, button widths and
// order, the action running before the prompt closes, the shipped texts.
#include "app/feedback/updatedialog.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Checks the prompt in two ways: the first two tests fill a dialog they own and inspect it, while
// the last goes through the static custom() call and clicks from a timer. The suite setup selects
// the English texts once, before the tests run, because the title and version label are compared
// as English strings. rowButtons() makes an index mean a place on screen, so the first test can
// check order, widths and alignment by position.
class UpdateDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        velmor::VeLanguageManager::instance()->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
        velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    }
    vetest::SettingsSandbox settings;
};

QList<QPushButton*> rowButtons(UpdateDialog* dialog)
{
    QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    // findChildren() does not follow screen order, so sort by x. That is relative to the parent,
    // so the buttons must share one and be laid out already.
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    return buttons;
}

TEST_F(UpdateDialogTest, ButtonsSitRightInListOrderWithTheirWidths)
{
    const QString longText = QString(30, 'W');
    const int longWidth = QFontMetrics(QApplication::font()).boundingRect(longText).width();
    // The long text must exceed the 40 pixel minimum, or its width check below would not show that
    // the text is measured.
    ASSERT_GT(longWidth, 40);
    UpdateDialog dialog;
    dialog.setVersionText("1.0.0.4");
    dialog.setNotes("Studio 2.0.0.0 Update\n<b>bold?</b> <img src='x'>");
    dialog.addButtonList({ UpdateBtn("Ignore", "type", "noDefault", [] {}),
        UpdateBtn(longText, "type", "noDefault", [] {}), UpdateBtn("Update", "type", "default", [] {}) });
    dialog.addBtnLeftStretch();
    dialog.show();
    // Sizes and positions are read only after the window is exposed, when the layout has placed
    // the buttons.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.size(), QSize(500, 321));
    EXPECT_EQ(dialog.windowTitle(), "Update");
    EXPECT_EQ(dialog.findChild<QLabel*>("versionLabel")->text(), "Current Version: 1.0.0.4");
    // Markup from the service is shown as it came, never rendered.
    EXPECT_EQ(
        dialog.findChild<QTextEdit*>("textEdit")->toPlainText(), "Studio 2.0.0.0 Update\n<b>bold?</b> <img src='x'>");
    EXPECT_TRUE(dialog.findChild<QTextEdit*>("textEdit")->isReadOnly());

    const QList<QPushButton*> buttons = rowButtons(&dialog);
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->text(), "Ignore");
    EXPECT_EQ(buttons[2]->text(), "Update");
    EXPECT_EQ(buttons[2]->property("type").toString(), "default");
    // Text width, at least 40, plus 30: a 36 pixel text gives 70, a 55 pixel one 85.
    EXPECT_EQ(buttons[0]->width(), qMax(QFontMetrics(QApplication::font()).boundingRect("Ignore").width(), 40) + 30);
    EXPECT_EQ(buttons[1]->width(), longWidth + 30);
    EXPECT_EQ(buttons[0]->height(), 25);
    // Right-aligned: the last button ends near the right edge of its row.
    const QWidget* row = dialog.findChild<QWidget*>("btnContainer");
    // QRect::right() is left + width - 1, so a flush button gives row width - 1; up to 3 pixels of
    // gap still pass.
    EXPECT_GT(buttons[2]->geometry().right(), row->width() - 5);
    EXPECT_FALSE(vetest::saveScreenshot(&dialog, "update_dialog").isEmpty());
}

TEST_F(UpdateDialogTest, EmptyListGivesNoButtons)
{
    UpdateDialog dialog;
    dialog.addButtonList({});
    EXPECT_TRUE(dialog.findChildren<QPushButton*>().isEmpty());
}

TEST_F(UpdateDialogTest, ActionRunsBeforeThePromptCloses)
{
    struct Case {
        const char* clicked;
        bool updateRan, ignoreRan;
    } cases[] = { { "Update", true, false }, { "Next Time", false, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clicked);
        bool updateRan = false, ignoreRan = false, openDuringAction = false;
        // Armed before custom(), since the flags are checked right after that call and the click
        // must happen while it runs.
        QTimer::singleShot(100, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<UpdateDialog*>(w);
                if (!dialog || !dialog->isVisible())
                    continue;
                vetest::saveScreenshot(dialog, "update_dialog_custom");
                for (QPushButton* b : dialog->findChildren<QPushButton*>())
                    if (b->text() == c.clicked)
                        QTest::mouseClick(b, Qt::LeftButton);
            }
        });
        UpdateDialog::custom("1.0.0.4", "notes",
            { UpdateBtn("Ignore", "type", "noDefault", [&] { ignoreRan = true; }),
                UpdateBtn("Next Time", "type", "noDefault", [] {}), UpdateBtn("Update", "type", "default", [&] {
                    updateRan = true;
                    // Looked up inside the action, because the order of action and closing can't
                    // be seen once custom() has returned.
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (qobject_cast<UpdateDialog*>(w) && w->isVisible())
                            openDuringAction = true;
                }) });
        EXPECT_EQ(updateRan, c.updateRan);
        EXPECT_EQ(ignoreRan, c.ignoreRan);
        // Only the Update action sets this flag, so it stays false for "Next Time".
        EXPECT_EQ(openDuringAction, c.updateRan);
    }
}

} // namespace
