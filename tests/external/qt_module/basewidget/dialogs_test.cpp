// The studio's file dialogs and the nested loops of modal windows, with real
// keys under the test's own X server, without a window manager and with one
// (openbox): a whole path typed into the name field (its completion list up)
// or pasted, then Return, chooses that path in each kind of dialog; a folder
// where a file is asked for is entered instead. The loop watch tells a
// handler running inside a dialog's exec() (or a menu's) from one that does
// not, follows the dialog's loop until it has returned, and ending the modal
// windows ends a dialog under its completion list. A message box without a
// parent is centred on the window it is about, not on the screen.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/widget/activationhandback.h"
#include "external/qt_module/basewidget/widget/filedialogs.h"
#include "external/qt_module/basewidget/widget/modalloops.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"
#include "widgetkit/filedialog.h"
#include "widgetkit/modalwindows.h"
#include "widgetkit/widgetkit_fixtures.h"
#include "widgetkit/windowmanagerprocess.h"

namespace {

constexpr int kUiMs = 10000;

using vetest::saveScreen;

void whenModal(std::function<void(QWidget*)> act)
{
    vetest::whenModalShown<QWidget>(std::move(act));
}

void pressKey(Qt::Key key)
{
    EXPECT_TRUE(vetest::pressAsKeyboard(key)) << "no window takes the keys";
}

class Dialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static vetest::SettingsSandbox sandbox;
        velmor::VeLanguageManager* texts = velmor::VeLanguageManager::instance();
        texts->setProject("WidgetKitDialogsTest");
        texts->setLanguagePath(":/language/language/orvane/");
        texts->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
        // As the studio's application does before any window opens.
        velmor::installActivationHandBack();
        velmor::installModalLoopWatch();
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + "/DCIM";
        ASSERT_TRUE(QDir().mkpath(folder + "/IMG_2024_folder"));
        for (const char* name : { "IMG_2024_0001.jpg", "IMG_2024_0002.jpg", "VID_2024_0003.mp4" }) {
            ASSERT_TRUE(vetest::writeBytes(folder + "/" + name, "x"));
        }
    }

    QTemporaryDir dir;
    QString folder;
};

// How the path reaches the name field. Typed while the studio does not count
// the dialog as the active window: as on a display whose keyboard follows
// the pointer (no window manager handing the focus over), where the keys
// reach the field all the same.
enum class Entry { Typed, TypedUnfocused, Pasted, PastedAddress };

struct TypedCase {
    const char* name;
    std::function<QString(QWidget* parent, const QString& start)> ask;
    QString typed; // below the folder
    Entry entry;
    QString chosen; // below the folder
    bool listAtReturn; // the completion list is up when Return is pressed
};

// Types or pastes `path` into the open dialog's name field once it has
// listed its folder; a typed one shows the completion list. Returns whether
// the list was shown (waited for as long as a loaded machine takes where
// the case expects it).
bool enterPath(QWidget* dialog, const QString& path, Entry entry, bool listExpected)
{
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    EXPECT_NE(field, nullptr);
    if (!field) {
        return false;
    }
    EXPECT_TRUE(vetest::folderListed(dialog));
    // As the user finds it: the dialog active, its name field with the keys.
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; }, kUiMs));
    field->setFocus();
    field->clear();
    if (entry == Entry::TypedUnfocused) {
        QApplication::setActiveWindow(nullptr);
        EXPECT_FALSE(field->hasFocus());
    }
    if (entry == Entry::Typed || entry == Entry::TypedUnfocused) {
        QTest::keyClicks(field, path);
    } else {
        QApplication::clipboard()->setText(entry == Entry::PastedAddress ? "file://" + path : path);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    }
    QCompleter* completer = field->completer();
    return completer
        && QTest::qWaitFor([&] { return completer->popup()->isVisible(); },
            listExpected ? vetest::kFolderListedMs : 3000);
}

void runTypedPathCases(const QList<TypedCase>& cases, const QString& folder, const QString& shotPrefix)
{
    QWidget owner;
    owner.resize(900, 700);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner, kUiMs));
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + "/" + c.typed;
        bool listShown = false;
        bool stayed = false;
        whenModal([&](QWidget* dialog) {
            listShown = enterPath(dialog, path, c.entry, c.listAtReturn);
            if (c.entry != Entry::Pasted && c.entry != Entry::PastedAddress) {
                saveScreen(shotPrefix + c.name);
            }
            // A dialog that answers the Return with a box of its own (a
            // name it cannot find) is not left waiting for good.
            QPointer<QWidget> asked(dialog);
            QTimer::singleShot(3000, [asked] {
                if (asked && asked->isVisible()) {
                    saveScreen("filedialog_answered_with_a_box");
                    velmor::endModalWindows();
                }
            });
            pressKey(Qt::Key_Return);
            stayed = !QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, 2000);
            if (stayed) {
                saveScreen(shotPrefix + c.name + "_stayed");
                velmor::endModalWindows(); // its completion list with it
            }
        });
        const QString chosen = c.ask(&owner, folder);
        if (c.listAtReturn) {
            EXPECT_TRUE(listShown) << "the completion list did not show";
        }
        if (c.chosen.isEmpty()) {
            EXPECT_TRUE(stayed) << "a folder where a file is asked for is entered, not chosen";
            EXPECT_TRUE(chosen.isEmpty()) << chosen.toStdString();
        } else {
            EXPECT_FALSE(stayed) << "Return left the dialog open";
            EXPECT_EQ(chosen, folder + "/" + c.chosen);
        }
    }
}

QList<TypedCase> typedCases()
{
    const QString filter = "All(*.jpg *.mp4)";
    auto openMany = [filter](QWidget* p, const QString& start) {
        return velmor::getOpenFileNames(p, "Import", start, filter).join("|");
    };
    auto openOne
        = [filter](QWidget* p, const QString& start) { return velmor::getOpenFileName(p, "Logo", start, filter); };
    auto save = [](QWidget* p, const QString& start) {
        return velmor::getSaveFileName(p, "Screenshot", start + "/proposed.jpg", "Images (*.jpg *.png)");
    };
    auto folderOf = [](QWidget* p, const QString& start) { return velmor::getExistingDirectory(p, "Folder", start); };
    return {
        { "import_typed", openMany, "IMG_2024_0002.jpg", Entry::Typed, "IMG_2024_0002.jpg", true },
        { "import_typed_unfocused", openMany, "IMG_2024_0002.jpg", Entry::TypedUnfocused, "IMG_2024_0002.jpg", true },
        { "import_pasted", openMany, "VID_2024_0003.mp4", Entry::Pasted, "VID_2024_0003.mp4", true },
        { "import_pasted_address", openMany, "IMG_2024_0001.jpg", Entry::PastedAddress, "IMG_2024_0001.jpg", false },
        { "logo_typed", openOne, "IMG_2024_0001.jpg", Entry::Typed, "IMG_2024_0001.jpg", true },
        { "save_typed_new_name", save, "IMG_2024_new.jpg", Entry::Typed, "IMG_2024_new.jpg", false },
        { "save_typed_unfocused", save, "IMG_2024_0004.jpg", Entry::TypedUnfocused, "IMG_2024_0004.jpg", false },
        { "save_typed_without_a_suffix", save, "IMG_2024_plain", Entry::Typed, "IMG_2024_plain.jpg", false },
        { "folder_typed", folderOf, "IMG_2024_folder", Entry::Typed, "IMG_2024_folder", true },
        { "import_typed_folder", openMany, "IMG_2024_folder", Entry::Typed, QString(), true },
    };
}

TEST_F(Dialogs, AWholePathTypedOrPastedAndReturnIsChosenWithoutAWindowManager)
{
    ASSERT_FALSE(velmor::isWindowManagerRunning());
    runTypedPathCases(typedCases(), folder, "filedialog_");
}

// The window manager of the cases that want one: started by the first of
// them and kept for the process, as a user's manager is kept for a session
// (a repeated run finds it managing), and ended as the application goes.
const vetest::WindowManagerProcess& processWindowManager()
{
    static std::unique_ptr<vetest::WindowManagerProcess> manager;
    if (!manager) {
        manager = std::make_unique<vetest::WindowManagerProcess>();
        qAddPostRoutine([] { manager.reset(); });
    }
    return *manager;
}

TEST_F(Dialogs, AWholePathTypedOrPastedAndReturnIsChosenUnderAWindowManager)
{
    const vetest::WindowManagerProcess& manager = processWindowManager();
    if (!manager.unavailable.isEmpty()) {
        GTEST_SKIP() << manager.unavailable.toStdString();
    }
    runTypedPathCases(typedCases(), folder, "filedialog_wm_");
}

// A name typed into the save dialog without a suffix is the file of the
// filter's first suffix that the caller writes: where one stands, the dialog
// asks before replacing it, and a No chooses nothing.
TEST_F(Dialogs, ASaveAsksBeforeReplacingTheFileANameWithoutASuffixMeans)
{
    QWidget owner;
    owner.resize(900, 700);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner, kUiMs));
    bool asked = false;
    whenModal([&](QWidget* dialog) {
        enterPath(dialog, folder + "/IMG_2024_0001", Entry::Typed, false);
        // The question comes up within the Return: answered No from the
        // event loop it runs, the dialog stays and is closed.
        QTimer question;
        question.setInterval(10);
        QObject::connect(&question, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || asked) {
                return;
            }
            asked = true;
            saveScreen("filedialog_asks_before_replacing");
            EXPECT_TRUE(box->text().contains("IMG_2024_0001.jpg")) << box->text().toStdString();
            box->button(QMessageBox::No)->click();
        });
        question.start();
        pressKey(Qt::Key_Return);
        if (!asked) {
            QTest::qWaitFor([&] { return asked || !dialog->isVisible(); }, 3000);
        }
        question.stop();
        velmor::endModalWindows();
    });
    const QString chosen = velmor::getSaveFileName(&owner, "Screenshot", folder + "/proposed", "Images (*.jpg *.png)");
    EXPECT_TRUE(asked) << "no question before replacing IMG_2024_0001.jpg; chosen: " << chosen.toStdString();
    EXPECT_TRUE(chosen.isEmpty()) << chosen.toStdString();
}

// Names typed together into the files dialog's name field, Return: every one
// is chosen, also those its filter does not list and a missing one (the
// caller tells those it cannot take, as when one comes alone), in the order
// typed.
TEST_F(Dialogs, EveryNameTypedTogetherIsChosenWhateverTheFilter)
{
    for (const char* name : { "media.log", "notes.txt", "report.pdf" }) {
        ASSERT_TRUE(vetest::writeBytes(folder + "/" + name, "x"));
    }
    const struct {
        const char* name;
        QString typed;
        QStringList chosen; // below the folder
    } cases[] = {
        { "unlisted_with_a_listed_one", R"("media.log" "notes.txt" "report.pdf" "IMG_2024_0001.jpg")",
            { "media.log", "notes.txt", "report.pdf", "IMG_2024_0001.jpg" } },
        { "unlisted_alone", "notes.txt", { "notes.txt" } },
        { "listed_ones", R"("VID_2024_0003.mp4" "IMG_2024_0002.jpg")", { "VID_2024_0003.mp4", "IMG_2024_0002.jpg" } },
        { "a_missing_one_with_a_listed_one", R"("IMG_2024_0001.jpg" "IMG_2024_9999.jpg")",
            { "IMG_2024_0001.jpg", "IMG_2024_9999.jpg" } },
    };
    QWidget owner;
    owner.resize(900, 700);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool listed = false;
        bool ended = false;
        whenModal([&](QWidget* dialog) {
            QPointer<QWidget> guarded(dialog);
            // The folder is listed on a thread of its own (a loaded machine
            // may take seconds): its selection follows the names once it is.
            auto* folderList = dialog->findChild<QListView*>(QStringLiteral("listView"));
            auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
            listed = folderList && field && QTest::qWaitFor([folderList] {
                return folderList->model()->rowCount(folderList->rootIndex()) >= 4;
            }, 30000);
            if (!listed) {
                velmor::endModalWindows();
                return;
            }
            dialog->activateWindow();
            EXPECT_TRUE(QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; }, kUiMs));
            field->setFocus();
            field->clear();
            QTest::keyClicks(field, c.typed);
            if (QCompleter* completer = field->completer()) {
                completer->popup()->hide();
            }
            saveScreen(QStringLiteral("filedialog_names_") + c.name);
            pressKey(Qt::Key_Return);
            ended = QTest::qWaitFor([guarded] { return !guarded || !guarded->isVisible(); }, kUiMs);
            if (!ended) {
                saveScreen(QStringLiteral("filedialog_names_") + c.name + "_stayed");
                velmor::endModalWindows();
            }
        });
        const QStringList chosen = velmor::getOpenFileNames(&owner, "Import", folder, "All(*.jpg *.mp4)");
        ASSERT_TRUE(listed) << "the dialog did not list its folder";
        EXPECT_TRUE(ended) << "Return left the dialog open";
        QStringList expected;
        for (const QString& name : c.chosen) {
            expected << folder + "/" + name;
        }
        EXPECT_EQ(chosen, expected);
    }
}

// The loop watch: inside a dialog's exec() and a menu's, not in a handler of
// the test's own loop nor beside a modal window shown without a loop; after
// the dialog ends, its loop counts until it has returned.
TEST_F(Dialogs, TheLoopWatchFollowsADialogsLoopUntilItHasReturned)
{
    EXPECT_FALSE(velmor::insideModalLoop());
    QWidget owner;
    owner.resize(600, 400);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

    // A modal window shown without exec(): no loop of its own.
    QDialog shownOnly(&owner);
    shownOnly.setModal(true);
    shownOnly.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shownOnly));
    EXPECT_FALSE(velmor::insideModalLoop());
    EXPECT_EQ(velmor::endModalWindows(), 1);
    EXPECT_FALSE(shownOnly.isVisible());

    // A dialog's exec(): inside it; ended from inside, its loop still runs
    // below the handler until the handler returns.
    bool insideBefore = false;
    bool insideAfterEnd = false;
    int ended = 0;
    QDialog dialog(&owner);
    whenModal([&](QWidget*) {
        insideBefore = velmor::insideModalLoop();
        ended = velmor::endModalWindows();
        insideAfterEnd = velmor::insideModalLoop();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(insideBefore);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(insideAfterEnd) << "the dialog's loop has not returned yet";
    EXPECT_FALSE(velmor::insideModalLoop()) << "exec() has returned";

    // A menu's exec().
    QMenu menu(&owner);
    menu.addAction("one");
    bool insideMenu = false;
    QTimer::singleShot(200, [&] {
        insideMenu = velmor::insideModalLoop();
        velmor::endModalWindows();
    });
    menu.exec(owner.mapToGlobal(QPoint(20, 20)));
    EXPECT_TRUE(insideMenu);
    EXPECT_FALSE(velmor::insideModalLoop());
}

// Ending the modal windows under a file dialog's completion list: the list
// goes, the dialog's exec() returns as cancelled, nothing is chosen.
TEST_F(Dialogs, EndingTheModalWindowsEndsAFileDialogUnderItsCompletionList)
{
    QWidget owner;
    owner.resize(900, 700);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    bool listShown = false;
    int ended = 0;
    whenModal([&](QWidget* dialog) {
        auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(vetest::folderListed(dialog));
        field->setFocus();
        QTest::keyClicks(field, "IMG_2024");
        listShown = QTest::qWaitFor(
            [field] { return field->completer()->popup()->isVisible(); }, vetest::kFolderListedMs);
        saveScreen("filedialog_completion_list_before_end");
        ended = velmor::endModalWindows();
    });
    const QStringList chosen = velmor::getOpenFileNames(&owner, "Import", folder, "All(*.jpg *.mp4)");
    EXPECT_TRUE(listShown);
    EXPECT_EQ(ended, 2) << "the list and the dialog";
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_FALSE(velmor::insideModalLoop());
}

// Under a window manager, a box placed over a window before the manager
// framed it is centred by its own frame once framed, whatever frame it was
// placed for (the manager may take the place asked for as the frame's or as
// the inside's, or frame the box late): placed before it exists, and once it
// exists but is not yet shown.
TEST_F(Dialogs, AMessageBoxPlacedBeforeItIsFramedStandsCentredByItsFrameUnderAWindowManager)
{
    const vetest::WindowManagerProcess& manager = processWindowManager();
    if (!manager.unavailable.isEmpty()) {
        GTEST_SKIP() << manager.unavailable.toStdString();
    }
    QWidget window;
    window.setWindowTitle("owner");
    window.setGeometry(QRect(QPoint(260, 180), QSize(900, 640)));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kUiMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !velmor::VeMessageBox::frameOf(&window).isNull(); }, kUiMs));
    const QMargins frame = velmor::VeMessageBox::frameOf(&window);
    const struct {
        const char* name;
        QMargins expected;
        bool created;
    } cases[] = {
        { "its window's frame, before it exists", frame, false },
        { "its window's frame, once it exists", frame, true },
        { "no frame, before it exists", QMargins(), false },
        { "no frame, once it exists", QMargins(), true },
        { "a frame far taller, once it exists", QMargins(frame.left(), frame.top() + 90, frame.right(), 0), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velmor::VeMessageBox box(&window);
        box.setTitleText("error");
        box.setText("IMG_2024_0001.jpg (named pipe)");
        box.setButtonFlag(velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_OK);
        if (c.created) {
            box.winId();
        }
        box.placeOver(window.frameGeometry(), c.expected);
        EXPECT_TRUE(box.framePending());
        box.show();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !velmor::VeMessageBox::frameOf(&box).isNull() && !box.framePending(); }, kUiMs));
        const QPoint off = box.frameGeometry().center() - window.frameGeometry().center();
        EXPECT_LE(off.manhattanLength(), 2) << "the box's frame stands " << off.x() << "," << off.y() << " off";
        saveScreen(QString("messagebox_framed_%1").arg(&c - cases));
        box.hide();
    }
}

// A box without a parent is centred on the window it is about (the active
// one), wherever that window lies on the screen; one with a parent on its
// parent, as before.
TEST_F(Dialogs, AMessageBoxWithoutAParentIsCentredOnItsWindow)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Place {
        const char* name;
        QPoint topLeft;
        bool parented;
    };
    const Place places[] = {
        { "top_left", screen.topLeft() + QPoint(40, 40), false },
        { "bottom_right", screen.topLeft() + QPoint(screen.width() - 940, screen.height() - 740), false },
        { "parented", screen.topLeft() + QPoint(200, 60), true },
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        QWidget window;
        window.setWindowTitle("owner");
        window.setGeometry(QRect(place.topLeft, QSize(900, 700)));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, kUiMs));
        QPoint boxCentre;
        whenModal([&](QWidget* box) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(box, kUiMs));
            boxCentre = box->geometry().center();
            saveScreen(QString("messagebox_centred_") + place.name);
            qobject_cast<velmor::VeMessageBox*>(box)->okButton()->click();
        });
        velmor::VeMessageBox::tip("error", "IMG_2024_0001.jpg (named pipe)", velmor::EM_MESSAGEBOX_ICON_ERROR, "OK",
            place.parented ? &window : nullptr);
        const QPoint centre = window.geometry().center();
        EXPECT_LE((boxCentre - centre).manhattanLength(), 4)
            << "box at " << boxCentre.x() << "," << boxCentre.y() << ", window centre " << centre.x() << ","
            << centre.y();
    }
}

} // namespace
