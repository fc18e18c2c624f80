// The media link dialog: its four modes, the answers of its buttons, the
// title that grows the dialog from three lines on, and the file table.

#include "app/import/medialinkdialog.h"
#include "app/veapplication.h"
#include "import_test_util.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Each test fills a dialog through one of its add functions, which chooses the mode, then checks
// the visible buttons and reads the answer once the dialog has closed. The answer is 0 for
// combine, 1 for single and -1 when nothing was chosen, and reset brings back both -1 and the
// linking question. Because exec blocks, the press that ends it is queued beforehand and runs
// inside the dialog's own event loop.
class MediaLinkDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { importtest::prepareWidgets(); }

    // Runs the dialog modally and presses `button` (null: closes the window) once it is up.
    static void execAnd(MediaLinkDialog& dialog, QPushButton* button, const char* shot = nullptr)
    {
        // A timer of zero fires once exec has started its loop. The dialog is captured by
        // reference, which holds because exec does not return before the dialog closes. If the
        // press failed to close it, the test would hang here and not report a failure.
        QTimer::singleShot(0, [&dialog, button, shot] {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            if (shot) {
                EXPECT_FALSE(vetest::saveScreenshot(&dialog, shot).isEmpty());
            }
            if (button) {
                QTest::mouseClick(button, Qt::LeftButton);
            } else {
                QTest::keyClick(&dialog, Qt::Key_Escape);
            }
        });
        dialog.exec();
    }
};

struct Visible {
    bool check, single, combine, close;
};

// Asks whether each control would be visible if the dialog were shown, so it works before exec. A
// plain isVisible would be false for every control of a closed dialog.
void expectButtons(MediaLinkDialog& d, Visible v)
{
    EXPECT_EQ(d.checkBox()->isVisibleTo(&d), v.check);
    EXPECT_EQ(d.singleButton()->isVisibleTo(&d), v.single);
    EXPECT_EQ(d.combineButton()->isVisibleTo(&d), v.combine);
    EXPECT_EQ(d.closeButton()->isVisibleTo(&d), v.close);
}

} // namespace

TEST_F(MediaLinkDialogTest, AnswersOfTheLinkQuestion)
{
    MediaLinkDialog dialog;
    EXPECT_EQ(dialog.size(), QSize(620, 368));
    const QStringList files { "/a/b/VID_1_00.mp4", "/a/b/VID_1_01.mp4" };
    struct Case {
        const char* name;
        QPushButton* button;
        int answer;
    };
    const std::vector<Case> cases = {
        { "combine", dialog.combineButton(), 0 },
        { "single", dialog.singleButton(), 1 },
        { "escape", nullptr, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog is reused, so without this the escape case would still hold the 1 of the case
        // before it in place of -1. The row count of 2 in each round also shows that the files of
        // earlier rounds are gone.
        dialog.reset();
        expectButtons(dialog, { true, true, true, false });
        dialog.addFiles(files, "VID_1");
        EXPECT_EQ(dialog.windowTitle(), "Link Media");
        EXPECT_TRUE(dialog.titleLabel()->text().endsWith("VID_1"));
        EXPECT_EQ(dialog.model()->rowCount(), 2);
        execAnd(dialog, c.button, c.answer == 0 ? "medialinkdialog_link" : nullptr);
        EXPECT_EQ(dialog.getCurImportType(), c.answer);
    }

    // "For the rest" survives until the next reset.
    dialog.reset();
    dialog.addFiles(files, "VID_1");
    // A check box reacts only over its box and text, and the centre of a wide one can miss both.
    // The point (5, 5) lies near its left edge, where the box is.
    QTest::mouseClick(dialog.checkBox(), Qt::LeftButton, {}, QPoint(5, 5));
    execAnd(dialog, dialog.singleButton());
    EXPECT_TRUE(dialog.isUseAll());
    EXPECT_EQ(dialog.getCurImportType(), 1);
    dialog.reset();
    EXPECT_FALSE(dialog.isUseAll());
    EXPECT_EQ(dialog.getCurImportType(), -1);
}

TEST_F(MediaLinkDialogTest, InformationModesAndTheirButtons)
{
    MediaLinkDialog dialog;
    dialog.addFiles({ "/x/1.mp4" }, "1");
    // The later call wins: the dialog was just set up as a linking question, and this turns it
    // into a notice with OK alone. Closing it with OK is not an answer, so the type stays -1.
    dialog.addLostFiles({ "/gone/clip.mp4" });
    expectButtons(dialog, { false, false, false, true });
    EXPECT_EQ(dialog.closeButton()->text(), "OK");
    EXPECT_TRUE(dialog.titleLabel()->text().contains("lost"));
    execAnd(dialog, dialog.closeButton(), "medialinkdialog_lost");
    EXPECT_EQ(dialog.getCurImportType(), -1);
    dialog.reset();
    expectButtons(dialog, { true, true, true, false });

    MediaLinkDialog meta;
    meta.addMetaErrFiles({ "/x/bad.jpg", "/x/bad2.mp4" });
    expectButtons(meta, { false, false, false, true });
    EXPECT_EQ(meta.windowTitle(), "Error");
    EXPECT_TRUE(meta.findChild<QLabel*>("labelIcon")->styleSheet().contains("icon_error.svg"));
    execAnd(meta, meta.closeButton(), "medialinkdialog_metadata");

    MediaLinkDialog insufficient;
    insufficient.addDeviceInsuffFiles({ "/x/AEB_1.jpg", "/x/AEB_2.jpg" });
    // This mode shows the single button next to close, without combine or the check box. Single
    // answers 1, the same as in the linking question, so callers can treat both alike.
    expectButtons(insufficient, { false, true, false, true });
    execAnd(insufficient, insufficient.singleButton(), "medialinkdialog_device");
    EXPECT_EQ(insufficient.getCurImportType(), 1);
}

TEST_F(MediaLinkDialogTest, TitleOfThreeLinesGrowsTheDialogAndTableListsNameFormatFolder)
{
    MediaLinkDialog dialog;
    dialog.addFiles({ "/a/b/clip.mp4" }, "x");
    EXPECT_EQ(dialog.height(), 368);
    EXPECT_EQ(dialog.titleArea()->height(), 40);
    const QFontMetrics metrics(dialog.titleLabel()->font());
    // A name long enough for exactly three, then four wrapped lines at 530 pixels.
    auto linesOf = [&](const QString& text) {
        return metrics.boundingRect(QRect(0, 0, 530, metrics.height()), Qt::TextWordWrap, text).height()
            / metrics.height();
    };
    QString name;
    // Dropping the last character removes the name "x" and leaves the dialog's own wording, so the
    // measured text is the one the dialog will show.
    const QString prefix = dialog.titleLabel()->text().chopped(1);
    // One short word is added at a time, far narrower than a line, so the count cannot jump from
    // two lines to four and the loop stops at the first text of exactly three.
    while (linesOf(prefix + name) < 3) {
        name += "word ";
    }
    dialog.addFiles({ "/a/b/clip.mp4" }, name);
    // Two lines fit the base height of 368. Each further line adds 20 pixels to both the title
    // area and the dialog: three lines give 60 and 388, four give 408.
    EXPECT_EQ(dialog.height(), 388);
    EXPECT_EQ(dialog.titleArea()->maximumHeight(), 60);
    while (linesOf(prefix + name) < 4) {
        name += "word ";
    }
    dialog.addFiles({ "/a/b/clip.mp4" }, name);
    EXPECT_EQ(dialog.height(), 408);

    MediaLinkModel* model = dialog.model();
    // addFiles has been called three times with one file, and there is still one row: each call
    // replaces the table. The path splits into the name without extension, the extension in
    // capitals and the folder.
    ASSERT_EQ(model->rowCount(), 1);
    ASSERT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "clip");
    EXPECT_EQ(model->data(model->index(0, 1)).toString(), "MP4");
    EXPECT_EQ(model->data(model->index(0, 2)).toString(), "/a/b");
    EXPECT_EQ(model->data(model->index(0, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignVCenter));
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model->data(model->index(3, 0)).isValid());
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "Import Path");
    dialog.addFiles({}, "none");
    EXPECT_EQ(model->rowCount(), 0);
}

// The modes that tell rather than ask close on Return, whichever control
// has the keys (the file table takes them when the dialog opens): their OK
// is the default button. A camera this edition does not import is told so,
// under "Error", with its files listed.
TEST_F(MediaLinkDialogTest, ReturnPressesTheOkOfTheModesThatTell)
{
    const QStringList files { "/x/VID_20240101_120000_00_001.mp4", "/x/VID_20240101_120000_00_002.mp4" };
    struct Case {
        const char* name;
        std::function<void(MediaLinkDialog&)> mode;
        QString title;
        QString text;
    };
    const Case cases[] = {
        { "medialinkdialog_unsupported_camera", [&](MediaLinkDialog& d) { d.addUnsupportedCameraFiles(files); },
            "Error", "The camera that recorded these files is not supported by this edition of the studio:" },
        { "medialinkdialog_metadata_return", [&](MediaLinkDialog& d) { d.addMetaErrFiles(files); }, "Error",
            "File metadata missing!" },
        { "medialinkdialog_lost_return", [&](MediaLinkDialog& d) { d.addLostFiles(files); }, "Link Media",
            "File path is invalid, the following files are lost." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaLinkDialog dialog;
        c.mode(dialog);
        expectButtons(dialog, { false, false, false, true });
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(dialog.titleLabel()->text(), c.text);
        EXPECT_EQ(dialog.model()->rowCount(), files.size());
        EXPECT_TRUE(dialog.closeButton()->isDefault());
        bool pressed = false;
        // The dialog could also close in other ways, so a flag records that the button itself was
        // clicked.
        QObject::connect(dialog.closeButton(), &QPushButton::clicked, [&] { pressed = true; });
        QTimer::singleShot(0, [&] {
            // Keyboard focus is settled only when the window is active, not merely exposed, so
            // this waits for activation before asking which widget has the keys.
            EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
            EXPECT_FALSE(vetest::saveScreenshot(&dialog, c.name).isEmpty());
            // Falls back to the dialog when no widget has focus. Return then reaches the button
            // only because it is the default one, which is the point of the check on the next
            // line.
            QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : &dialog;
            EXPECT_NE(keys, dialog.closeButton()) << "Return is tried away from the button";
            QTest::keyClick(keys, Qt::Key_Return);
        });
        dialog.exec();
        EXPECT_TRUE(pressed) << "Return closed the dialog without its OK";
        EXPECT_FALSE(dialog.isVisible());
    }
    // The question of linked files has no default: Return answers nothing.
    MediaLinkDialog question;
    // The linking question keeps its close button hidden, so making it the default would let
    // Return press a button the user cannot see.
    question.addFiles(files, "VID_20240101_120000_00");
    EXPECT_FALSE(question.closeButton()->isDefault());
}
