// The shortcut table, configurations and the registry: the built-in
// "Default" table, configuration files, first registration wins, switching
// by code, module or all, and a registered shortcut answering a real key
// press (Ctrl is the Control key here).
#include "app/shortcut/shortcutconfig.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "tests/support/widgetkit/modalwindows.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

ShortCutConfigAnalyzer* analyzer()
{
    ShortCutConfigAnalyzer* a = ShortCutConfigAnalyzer::instance();
    a->initReadyData();
    return a;
}

// A fresh registry with the "Default" configuration for each test.
class ShortcutRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = ShortCutConfigManager::instance();
        manager->clearShortcut();
        manager->initDefaultConfigTable();
    }
    void TearDown() override { manager->clearShortcut(); }
    // A shortcut of `code` registered in `window`, which is shown and
    // active: null when any of it failed.
    CustomShortCut* shownWithShortcut(QWidget& window, ShortCutFunctionCode code)
    {
        window.resize(200, 100);
        auto* shortcut = new CustomShortCut(&window);
        shortcut->setContext(Qt::ApplicationShortcut);
        if (!manager->regeisterShortcut(code, shortcut)) {
            return nullptr;
        }
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            return nullptr;
        }
        window.activateWindow();
        return QTest::qWaitFor([&] { return window.isActiveWindow(); }, 2000) ? shortcut : nullptr;
    }
    // Shows `message` as a modal message over its window: whether it came up.
    static bool messageUp(QDialog& message)
    {
        message.setModal(true);
        message.resize(120, 60);
        message.show();
        return QTest::qWaitFor([&] { return QApplication::activeModalWidget() == &message; }, 5000);
    }
    ShortCutConfigManager* manager = nullptr;
    QWidget panel;
};

} // namespace

TEST(ShortcutTable, DefaultKeysTitlesAndModules)
{
    const struct {
        ShortCutFunctionCode code;
        const char* key;
        const char* title;
    } table[] = {
        { SHORTCUT_LAST_FRAME, "Left", "Shortcuts_Last_Frame" },
        { SHORTCUT_NEXT_FRAME, "Right", "Shortcuts_Next_Frame" },
        { SHORTCUT_BACKWARD, "Shift+Left", "Shortcuts_Backward" },
        { SHORTCUT_FORWARD, "Shift+Right", "Shortcuts_Forward" },
        { SHORTCUT_LAST_EDIT_POINT, "Up", "Shortcuts_Last_Edit_Point" },
        { SHORTCUT_NEXT_EDIT_POINT, "Down", "Shortcuts_Next_Edit_Point" },
        { SHORTCUT_LOCATE_BEGIN, "Home", "Shortcuts_Locate_Begin" },
        { SHORTCUT_LOCATE_END, "End", "Shortcuts_Locate_End" },
        { SHORTCUT_SCALE_DOWN_TIMELINE, "Ctrl+-", "Shortcuts_Scale_Down_TimeLine" },
        { SHORTCUT_SCALE_UP_TIMELINE, "Ctrl+=", "Shortcuts_Scale_Up_TimeLine" },
        { SHORTCUT_SCROLL_LEFT_TIMELINE, "Shift+-", "Shortcuts_Scroll_Left_Timeline" },
        { SHORTCUT_SCROLL_RIGHT_TIMELINE, "Shift+=", "Shortcuts_Scroll_Right_Timeline" },
        { SHORTCUT_COPY_KEYFRAME, "Alt+Shift+C", "Shortcuts_Copy_KeyFrame" },
        { SHORTCUT_CUT_KEYFRAME, "Alt+Shift+X", "Shortcuts_Cut_KeyFrame" },
        { SHORTCUT_PASTE_KEYFRAME, "Alt+Shift+V", "Shortcuts_Paste_KeyFrame" },
        { SHORTCUT_DELETE_KEYFRAME, "Backspace", "Shortcuts_Delete_KeyFrame" },
        { SHORTCUT_PLAY_PAUSE, "Space", "Shortcuts_Play_Pause" },
        { SHORTCUT_SCREEN, "`", "Shortcuts_Screen" },
        { SHORTCUT_SCREEN_QUIT, "Esc", "Shortcuts_Screen_Quit" },
        { SHORTCUT_SYNC, "Ctrl+Alt+C", "Shortcuts_Sync" },
        { SHORTCUT_PASTE_EDITITEM, "Ctrl+Alt+V", "Shortcuts_Paste_EditItem" },
        { SHORTCUT_DELETE_MEDIA, "Del", "Shortcuts_Delete_Media" },
        { SHORTCUT_IMPORT_MEDIA, "Ctrl+I", "Shortcuts_Import_Media" },
        { SHORTCUT_EXPORT_MEDIA, "Ctrl+M", "Shortcuts_Export_Media" },
        { SHORTCUT_SELECT_ALL_MEDIA, "Ctrl+A", "Shortcuts_Select_All_Media" },
        { SHORTCUT_QUIT_APP, "Ctrl+Q", "Shortcuts_Quit_App" },
        { SHORTCUT_HISTORY_BACKWARD, "Ctrl+Z", "Shortcuts_History_Backward" },
        { SHORTCUT_HISTORY_FORWARD, "Shift+Ctrl+Z", "Shortcuts_History_Forward" },
    };
    ShortCutConfigAnalyzer* a = analyzer();
    ASSERT_EQ(a->defaultKeyTable().size(), 28);
    ASSERT_EQ(a->titleTable().size(), 28);
    for (const auto& row : table) {
        EXPECT_EQ(a->defaultKeyTable().value(row.code), QString::fromLatin1(row.key)) << row.code;
        EXPECT_EQ(a->title(row.code), QString::fromLatin1(row.title)) << row.code;
    }
    QVector<ShortCutFunctionCode> timeline;
    for (int c = 0; c <= 15; ++c) {
        timeline.append(ShortCutFunctionCode(c));
    }
    EXPECT_EQ(a->moduleCodes(SHORTCUT_MODULE_TIMELINE), timeline);
    EXPECT_EQ(a->moduleCodes(SHORTCUT_MODULE_PLAYER),
        (QVector<ShortCutFunctionCode> { SHORTCUT_PLAY_PAUSE, SHORTCUT_SCREEN, SHORTCUT_SCREEN_QUIT }));
    // Undo and redo before the import entries.
    EXPECT_EQ(a->moduleCodes(SHORTCUT_MODULE_BASIC),
        (QVector<ShortCutFunctionCode> { SHORTCUT_SYNC, SHORTCUT_PASTE_EDITITEM, SHORTCUT_DELETE_MEDIA,
            SHORTCUT_HISTORY_BACKWARD, SHORTCUT_HISTORY_FORWARD, SHORTCUT_IMPORT_MEDIA, SHORTCUT_EXPORT_MEDIA,
            SHORTCUT_SELECT_ALL_MEDIA, SHORTCUT_QUIT_APP }));
    EXPECT_EQ(a->moduleTitle(SHORTCUT_MODULE_BASIC), QStringLiteral("Shortcuts_Basic"));
    EXPECT_TRUE(a->moduleCodes(ShortCutModule(7)).isEmpty());
    EXPECT_TRUE(a->title(ShortCutFunctionCode(40)).isEmpty());

    // A second fill changes nothing.
    const auto keys = a->defaultKeyTable();
    const auto modules = a->moduleTable();
    a->initReadyData();
    EXPECT_EQ(a->defaultKeyTable(), keys);
    EXPECT_EQ(a->moduleTable(), modules);
}

TEST(ShortcutTable, ConfigurationsAndTheirKeys)
{
    ShortCutConfigAnalyzer* a = analyzer();
    std::unique_ptr<ShortCutConfig> custom(a->genShortCutConfig(QStringLiteral("custom"), QStringLiteral("Mine")));
    std::unique_ptr<ShortCutConfig> plain(a->genShortCutConfig(QStringLiteral("DEFAULT"), QStringLiteral("Plain")));
    EXPECT_TRUE(custom->isCustom());
    EXPECT_EQ(custom->configName(), QStringLiteral("Mine"));
    EXPECT_FALSE(plain->isCustom());
    EXPECT_FALSE(plain->isExistKeySequence(QStringLiteral("")));

    std::unique_ptr<ShortCutConfig> builtIn(a->genConfigByInitialTables(QStringLiteral("DEFAULT"), "Default"));
    EXPECT_EQ(a->lastConfig(), builtIn.get());
    EXPECT_TRUE(builtIn->isExistKeySequence(QStringLiteral("ctrl+z")));
    EXPECT_FALSE(builtIn->isExistKeySequence(QStringLiteral("ctrl+y")));
    builtIn->addFunctionKeySequence(SHORTCUT_PLAY_PAUSE, QStringLiteral("P"));
    EXPECT_EQ(builtIn->keySequences().value(SHORTCUT_PLAY_PAUSE), QStringLiteral("Space"));
    plain->addFunctionKeySequence(SHORTCUT_PLAY_PAUSE, QStringLiteral("P"));
    EXPECT_EQ(plain->keySequences().value(SHORTCUT_PLAY_PAUSE), QStringLiteral("P"));

    // A shortcut made with a parent only has no key.
    QWidget panel;
    CustomShortCut shortcut(&panel);
    EXPECT_FALSE(shortcut.isStandardShortCut());
    EXPECT_TRUE(shortcut.keyName().isEmpty());
    plain->setShortcutKeySequence(SHORTCUT_SCREEN, &shortcut); // unmapped: untouched
    EXPECT_FALSE(shortcut.isStandardShortCut());
    builtIn->setShortcutKeySequence(SHORTCUT_HISTORY_FORWARD, &shortcut);
    EXPECT_EQ(shortcut.key(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    EXPECT_EQ(shortcut.keyName(), QStringLiteral("Ctrl+Shift+Z"));
    EXPECT_FALSE(shortcut.hasWheelKeySequence());
    shortcut.setKeyName(QStringLiteral("Ctrl+WheelUp"));
    EXPECT_TRUE(shortcut.hasWheelKeySequence());
    shortcut.setKeyName(QStringLiteral("Alt+wheel"));
    EXPECT_TRUE(shortcut.hasWheelKeySequence());
}

TEST(ShortcutTable, ConfigurationFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keys.ini"));
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("ConfigParameter/name"), QStringLiteral("Editing"));
        ini.setValue(QStringLiteral("ConfigParameter/type"), QStringLiteral("Custom"));
        ini.setValue(QStringLiteral("Shortcuts_Player/Shortcuts_Screen"), QStringLiteral("F"));
        ini.setValue(QStringLiteral("Shortcuts_Player/Shortcuts_Play_Pause"), QStringLiteral("K"));
        ini.setValue(QStringLiteral("Shortcuts_Basic/Shortcuts_History_Backward"), QStringLiteral("Ctrl+U"));
    }
    ShortCutConfigReader reader;
    EXPECT_EQ(reader.loadConfigPath(QString(), { SHORTCUT_MODULE_PLAYER }), nullptr);
    std::unique_ptr<ShortCutConfig> config(reader.loadConfigPath(path, { SHORTCUT_MODULE_PLAYER }));
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(config->isCustom());
    EXPECT_EQ(config->configName(), QStringLiteral("Editing"));
    // Only the modules asked for are read.
    EXPECT_EQ(config->keySequences(),
        (QMap<ShortCutFunctionCode, QString> { { SHORTCUT_PLAY_PAUSE, "K" }, { SHORTCUT_SCREEN, "F" } }));

    std::unique_ptr<ShortCutConfig> missing(
        reader.loadConfigPath(dir.filePath(QStringLiteral("none.ini")), { SHORTCUT_MODULE_BASIC }));
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->isCustom());
    EXPECT_TRUE(missing->configName().isEmpty());
    EXPECT_TRUE(missing->keySequences().isEmpty());
}

TEST_F(ShortcutRegistry, FirstRegistrationWins)
{
    ASSERT_NE(manager->getCurConfig(), nullptr);
    EXPECT_EQ(manager->getCurConfig()->configName(), QStringLiteral("Default"));
    EXPECT_EQ(manager->getCurConfig()->keySequences().size(), 28);
    EXPECT_EQ(manager->getConfigByName(QString()), nullptr);
    EXPECT_EQ(manager->getConfigByName(QStringLiteral("Other")), nullptr);
    manager->updateConfigKeySequences(QStringLiteral("Other"), { { SHORTCUT_PLAY_PAUSE, "P" } });
    EXPECT_EQ(manager->getCurConfig()->keySequences().value(SHORTCUT_PLAY_PAUSE), QStringLiteral("Space"));

    auto* first = new CustomShortCut(&panel);
    auto* second = new CustomShortCut(&panel);
    EXPECT_FALSE(manager->regeisterShortcut(SHORTCUT_PLAY_PAUSE, nullptr));
    EXPECT_TRUE(manager->regeisterShortcut(SHORTCUT_PLAY_PAUSE, first));
    EXPECT_FALSE(manager->regeisterShortcut(SHORTCUT_PLAY_PAUSE, second));
    EXPECT_EQ(manager->registeredShortcut(SHORTCUT_PLAY_PAUSE), first);
    EXPECT_EQ(first->keyName(), QStringLiteral("Space"));
    EXPECT_FALSE(second->isStandardShortCut());

    // After clearing, the code is free again and takes the current key text.
    manager->clearShortcut();
    EXPECT_TRUE(manager->regeisterShortcut(SHORTCUT_PLAY_PAUSE, second));
    EXPECT_EQ(second->keyName(), QStringLiteral("Space"));

    // A shortcut destroyed while registered frees its code and is never used.
    delete second;
    manager->enableAllShortcut(false);
    manager->enableShortcut(SHORTCUT_PLAY_PAUSE, true);
    auto* third = new CustomShortCut(&panel);
    EXPECT_TRUE(manager->regeisterShortcut(SHORTCUT_PLAY_PAUSE, third));
}

TEST_F(ShortcutRegistry, ModulesAndCodesAreSwitchedExactly)
{
    // The codes the panels register: preview, timeline, import and editor.
    const QVector<int> registered { 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 21, 22, 24, 25, 26, 27 };
    QMap<int, CustomShortCut*> shortcuts;
    for (int code : registered) {
        shortcuts[code] = new CustomShortCut(&panel);
        ASSERT_TRUE(manager->regeisterShortcut(ShortCutFunctionCode(code), shortcuts[code])) << code;
    }
    manager->enableShortCutModule(SHORTCUT_MODULE_TIMELINE, false);
    for (int code : registered) {
        EXPECT_EQ(shortcuts[code]->isEnabled(), code > 15) << code;
    }
    manager->enableShortcut(SHORTCUT_NEXT_FRAME, false); // nobody registers code 1
    manager->enableShortcut(SHORTCUT_PLAY_PAUSE, false);
    EXPECT_FALSE(shortcuts[16]->isEnabled());
    EXPECT_TRUE(shortcuts[17]->isEnabled());
    manager->enableShortCutModule(ShortCutModule(9), false); // no such module: nothing
    EXPECT_TRUE(shortcuts[22]->isEnabled());
    manager->enableAllShortcut(true);
    for (int code : registered) {
        EXPECT_TRUE(shortcuts[code]->isEnabled()) << code;
    }
}

TEST_F(ShortcutRegistry, RegisteredShortcutAnswersTheControlKey)
{
    QWidget window;
    window.resize(200, 100);
    auto* undo = new CustomShortCut(&window);
    undo->setContext(Qt::ApplicationShortcut);
    ASSERT_TRUE(manager->regeisterShortcut(SHORTCUT_HISTORY_BACKWARD, undo));
    QSignalSpy activated(undo, &QShortcut::activated);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 2000));

    QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(activated.count(), 1);
    QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::MetaModifier);
    EXPECT_EQ(activated.count(), 1);
    manager->enableShortcut(SHORTCUT_HISTORY_BACKWARD, false);
    QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(activated.count(), 1);
}

// A held shortcut (the editor loading) keeps its key instead of dropping it:
// nothing happens while held, and the release acts on it once, from the event loop; presses while held count
// once; held again before that turn, the press waits for the next release;
// released under a message, it waits for the message to go. Released
// without a press, nothing fires. A disabled shortcut still drops
// its key, as the Qt shortcut does.
TEST_F(ShortcutRegistry, AHeldShortcutActsOnItsKeyOnceReleased)
{
    QWidget window;
    window.resize(200, 100);
    auto* import = new CustomShortCut(&window);
    import->setContext(Qt::ApplicationShortcut);
    ASSERT_TRUE(manager->regeisterShortcut(SHORTCUT_IMPORT_MEDIA, import));
    ASSERT_EQ(import->keyName(), QStringLiteral("Ctrl+I"));
    QSignalSpy activated(import, &QShortcut::activated);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 2000));
    const auto pressCtrlI = [&] { QTest::keyClick(window.windowHandle(), Qt::Key_I, Qt::ControlModifier); };

    manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, true);
    EXPECT_TRUE(import->isHeld());
    pressCtrlI();
    pressCtrlI();
    QCoreApplication::processEvents();
    EXPECT_EQ(activated.count(), 0) << "acted on while held";
    EXPECT_TRUE(import->hasHeldPress());
    manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, false);
    EXPECT_EQ(activated.count(), 0) << "acted on inside the release";
    EXPECT_TRUE(QTest::qWaitFor([&] { return activated.count() > 0; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(activated.count(), 1);
    EXPECT_FALSE(import->hasHeldPress());

    // Held again before the release's turn: kept for the next release.
    manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, true);
    pressCtrlI();
    manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, false);
    manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(activated.count(), 1);
    EXPECT_TRUE(import->hasHeldPress());
    manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return activated.count() > 1; }, 5000));
    EXPECT_EQ(activated.count(), 2);

    // Not held: acted on at once; released without a press: nothing.
    pressCtrlI();
    EXPECT_EQ(activated.count(), 3);
    manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, true);
    manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(activated.count(), 3);

    // Released while a message has come up over the window: the press waits
    // for the message to go, as a key pressed under it would not reach the
    // window either.
    manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, true);
    pressCtrlI();
    QDialog message(&window);
    message.setModal(true);
    message.resize(120, 60);
    message.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeModalWidget() == &message; }, 5000));
    manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(activated.count(), 3) << "acted on under the message";
    EXPECT_TRUE(import->hasHeldPress());
    message.close();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return activated.count() > 3; }, 5000)) << "the press was dropped";
    EXPECT_EQ(activated.count(), 4);

    manager->enableShortcut(SHORTCUT_IMPORT_MEDIA, false);
    pressCtrlI();
    EXPECT_EQ(activated.count(), 4);
    EXPECT_FALSE(import->hasHeldPress());
    manager->holdShortcut(SHORTCUT_NEXT_FRAME, true); // nobody registers code 1: nothing
}

// A press kept while the editor loads is never acted on in a window that has
// gone before it could be: closed before the release (the quit hides the
// editor and lets events run while it saves) or while the press waits for a
// message over it, the press goes with the window, as a key pressed then
// would not reach it; deleted once released (the editor left), nothing is
// called on it.
TEST_F(ShortcutRegistry, AHeldPressGoesWithItsWindow)
{
    for (const bool underAMessage : { false, true }) {
        SCOPED_TRACE(underAMessage ? "closed while the press waits for a message" : "closed before the release");
        manager->clearShortcut();
        QWidget window;
        CustomShortCut* import = shownWithShortcut(window, SHORTCUT_IMPORT_MEDIA);
        ASSERT_NE(import, nullptr);
        QSignalSpy activated(import, &QShortcut::activated);
        manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, true);
        QTest::keyClick(window.windowHandle(), Qt::Key_I, Qt::ControlModifier);
        ASSERT_TRUE(import->hasHeldPress());
        QDialog message(&window);
        if (underAMessage) {
            ASSERT_TRUE(messageUp(message));
            manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, false);
            QCoreApplication::processEvents();
            ASSERT_TRUE(import->hasHeldPress()) << "not kept under the message";
            message.close();
            window.close();
        } else {
            window.close();
            manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, false);
        }
        ASSERT_FALSE(window.isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !import->hasHeldPress(); }, 5000)) << "the press stays kept";
        QCoreApplication::processEvents();
        EXPECT_EQ(activated.count(), 0) << "acted on in a window that has gone";
    }

    manager->clearShortcut();
    auto window = std::make_unique<QWidget>();
    CustomShortCut* import = shownWithShortcut(*window, SHORTCUT_IMPORT_MEDIA);
    ASSERT_NE(import, nullptr);
    bool acted = false;
    QObject::connect(import, &QShortcut::activated, [&acted] { acted = true; });
    manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, true);
    QTest::keyClick(window->windowHandle(), Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(import->hasHeldPress());
    manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, false);
    window.reset();
    // What was posted before this marker has had its turn once it runs.
    bool turned = false;
    QMetaObject::invokeMethod(qApp, [&turned] { turned = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return turned; }, 5000));
    EXPECT_FALSE(acted);
    EXPECT_EQ(manager->registeredShortcut(SHORTCUT_IMPORT_MEDIA), nullptr);
    manager->holdShortcut(SHORTCUT_IMPORT_MEDIA, false); // gone: nothing
}

// A modal dialog's pop-up keeps the keys it uses: with a completion list up
// in the dialog's name field, the application-wide shortcuts of the window
// behind ("Backspace", "Del", "Esc") take none of them. Backspace edits the
// name, the first Escape closes the list, the second the dialog; a chord
// ("Ctrl+Q") still reaches the window behind, and that window, in use
// again, answers its keys.
TEST_F(ShortcutRegistry, AModalDialogsPopupKeepsTheKeysFromTheWindowBehind)
{
    QWidget window;
    window.resize(400, 300);
    const ShortCutFunctionCode codes[] = { SHORTCUT_DELETE_KEYFRAME, SHORTCUT_DELETE_MEDIA, SHORTCUT_SCREEN_QUIT };
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (ShortCutFunctionCode code : codes) {
        auto* shortcut = new CustomShortCut(&window);
        shortcut->setContext(Qt::ApplicationShortcut);
        ASSERT_TRUE(manager->regeisterShortcut(code, shortcut));
        spies.push_back(std::make_unique<QSignalSpy>(shortcut, &QShortcut::activated));
    }
    auto* quit = new CustomShortCut(&window);
    quit->setContext(Qt::ApplicationShortcut);
    ASSERT_TRUE(manager->regeisterShortcut(SHORTCUT_QUIT_APP, quit));
    QSignalSpy quits(quit, &QShortcut::activated);
    const auto taken = [&spies] {
        int count = 0;
        for (const auto& spy : spies) {
            count += spy->count();
        }
        return count;
    };
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QDialog dialog(&window);
    auto* field = new QLineEdit(&dialog);
    field->setCompleter(new QCompleter(QStringList { "IMG_2024_0001.jpg", "IMG_2024_0002.jpg" }, field));
    new QVBoxLayout(&dialog);
    dialog.layout()->addWidget(field);
    QString afterBackspace;
    bool listShown = false;
    bool listClosed = false;
    bool dialogStayed = false;
    bool dialogEnded = false;
    vetest::whenModalShown<QDialog>([&](QDialog* shown) {
        QPointer<QDialog> guarded(shown);
        EXPECT_TRUE(QTest::qWaitFor([shown] { return QApplication::activeWindow() == shown; }, 30000));
        field->setFocus();
        QTest::keyClicks(field, "IMG_");
        QAbstractItemView* list = field->completer()->popup();
        listShown = QTest::qWaitFor([list] { return list->isVisible(); }, 30000);
        vetest::saveScreen("shortcut_modal_popup_list");
        EXPECT_TRUE(vetest::pressAsKeyboard(Qt::Key_Backspace));
        EXPECT_TRUE(vetest::pressAsKeyboard(Qt::Key_Delete));
        afterBackspace = field->text();
        EXPECT_TRUE(vetest::pressAsKeyboard(Qt::Key_Q, Qt::ControlModifier));
        EXPECT_TRUE(vetest::pressAsKeyboard(Qt::Key_Escape));
        listClosed = QTest::qWaitFor([list] { return !list->isVisible(); }, 30000);
        dialogStayed = guarded && guarded->isVisible();
        EXPECT_TRUE(vetest::pressAsKeyboard(Qt::Key_Escape));
        dialogEnded = QTest::qWaitFor([guarded] { return !guarded || !guarded->isVisible(); }, 30000);
        if (guarded && guarded->isVisible()) {
            guarded->reject(); // the case fails rather than wait for good
        }
    });
    dialog.exec();
    EXPECT_TRUE(listShown) << "the completion list did not come";
    EXPECT_EQ(afterBackspace, "IMG") << "Backspace did not reach the name field";
    EXPECT_TRUE(listClosed) << "the first Escape left the list on screen";
    EXPECT_TRUE(dialogStayed) << "the first Escape ended the dialog with the list";
    EXPECT_TRUE(dialogEnded) << "the second Escape left the dialog on screen";
    EXPECT_EQ(taken(), 0) << "a shortcut of the window behind took a key of the dialog";
    EXPECT_EQ(quits.count(), 1) << "the quit key did not reach the window behind";

    // The window behind, in use again, answers its keys.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(spies.back()->count(), 1);
}
