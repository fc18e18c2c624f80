// The editor window's menus in the edition this test is built for (0 OEM,
// 1 maker, 2 second brand): the menu bar and Help menu per edition, the
// language menu re-texting every action and moving the mark, Help links
// reaching a captured URL handler, the dialogs of the menus, Clear Cache
// (Cancel changes nothing, OK removes the project's caches and resets the
// current item) and, in the OEM build, the update flow against a local
// service: the automatic check's prompt, Ignore, the user's check, the
// download handed to the user, and the answers when the service or the
// network is down.

#include "app/aboutdialog.h"
#include "app/feedback/feedbackmanager.h"
#include "app/feedback/feedbackwidget.h"
#include "app/feedback/updatedialog.h"
#include "app/import/importwidget.h"
#include "app/mainwindow/mainwindow.h"
#include "app/mainwindow/progressdialog.h"
#include "app/project/data/datamanager.h"
#include "app/project/projectmanager.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/shortcut/shortcutdialog.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/updateworker/updateworker.h"
#include "support/lutservice/lutservice.h"
#include "tests/app/import/import_test_util.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#ifndef VE_TEST_EDITION
// A build that sets no edition tests the OEM one. The value picks the expected menus and links at
// compile time and goes into the screenshot names. The cache and update tests are compiled only
// when it is 0.
#define VE_TEST_EDITION 0
#endif

namespace {

using Lang = velmor::VeLanguageManager;

// Callers must check the result: false means the condition was still not met when the time ran
// out. The default limit is 20 seconds.
bool waitFor(const std::function<bool()>& done, int ms = 20000)
{
    return importtest::waitFor(done, ms);
}

// Watches for modal windows and hands each new one to the handler.
class ModalWatcher : public QObject {
public:
    // Needed because a dialog run modally blocks the test inside trigger() until it is closed. The
    // timer keeps firing in the dialog's own event loop, so the handler can answer the dialog from
    // there. Create the watcher before the action that opens the dialog.
    explicit ModalWatcher(std::function<void(QWidget*)> handler)
        : m_handler(std::move(handler))
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // A window that stays open is polled again every 20 ms, so comparing with the last one
            // gives one handler call per window. The pointer is a QPointer and becomes null when
            // that window is destroyed, so a later dialog allocated at the same address still
            // counts as new.
            if (!modal || !modal->isVisible() || modal == m_last) {
                return;
            }
            // The window is recorded and its class name taken before the handler runs, because the
            // handler may close it. Nothing here uses the window after that call.
            m_last = modal;
            seen.append(QString::fromLatin1(modal->metaObject()->className()));
            m_handler(modal);
        });
        m_timer.start();
    }
    // Class names in the order the windows appeared, so a test can check both which dialogs came
    // and their sequence.
    QStringList seen;

private:
    std::function<void(QWidget*)> m_handler;
    QPointer<QWidget> m_last;
    QTimer m_timer;
};

// The order is that of findChildren, not the position on screen. Call it while the dialog is
// shown: isVisible() is false for each button of a hidden dialog, and the list would be empty.
// Buttons without text, such as icon buttons, are left out.
QStringList buttonTexts(QWidget* dialog)
{
    QStringList texts;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (!button->text().isEmpty() && button->isVisible()) {
            texts.append(button->text());
        }
    }
    return texts;
}

// Clicks the first button whose text matches exactly, so the text must be in the current interface
// language. A text that is not found is recorded as a test failure, and the dialog is left open.
void clickButton(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

// The object names are the language keys, so the result is the same in every interface language.
// Comparing the whole list also checks the order of the entries.
QStringList actionKeys(QMenu* menu)
{
    QStringList keys;
    for (QAction* action : menu->actions()) {
        keys.append(action->objectName());
    }
    return keys;
}

// QIcon has no comparison by content, so icons are rendered at one fixed size and compared as
// images. An empty QIcon gives a null image, which differs from the rendered blank icon; the
// language test relies on that.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage();
}

// The managers are singletons that outlive each test, so SetUp brings them back to a known state
// and TearDown takes away the hooks and windows the test left behind.
class EditorMenus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        importtest::prepareWidgets();
        ShortCutConfigManager::instance()->initDefaultConfigTable();
    }
    void SetUp() override
    {
        // The language is set before any window exists, so that windows start with the English
        // texts the tests expect.
        Lang::instance()->switchLanguage(Lang::EM_LANGUAGE_ENGLISH);
        ShortCutConfigManager::instance()->clearShortcut();
        DataManager::instance()->clear();
        DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
        ProjectManager::instance()->createNewProjData();
        // The opener is static and the lambda captures this fixture, so TearDown has to remove it
        // before the fixture is destroyed.
        MainWindow::setUrlOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
    }
    void TearDown() override
    {
        // The hooks go before the windows are closed. The test body has already returned, so a
        // hook that captured its locals by reference, like the package handler of the download
        // test, must not be called any more.
        MainWindow::setUrlOpener(nullptr);
        MainWindow::setNetworkProbe(nullptr);
        MainWindow::setPackageHandler(nullptr);
        for (QPointer<MainWindow>& w : windows) {
            // The pointer is null when the test deleted the window itself, as the test of the
            // ignored version does.
            if (w) {
                w->setForceClose(true);
                w->close();
                delete w.data();
            }
        }
        Lang::instance()->switchLanguage(Lang::EM_LANGUAGE_ENGLISH);
        // Runs the event loop once more so that events queued by the closed windows are handled
        // within this test and not in the next one.
        QTest::qWait(30);
    }

    // The fixture owns the window. It is listed before it is shown, so TearDown also deletes it
    // when the test stops early.
    MainWindow* open()
    {
        auto* w = new MainWindow(nullptr);
        windows.append(w);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        QTest::qWait(30);
        return w;
    }

    // Declared first and therefore destroyed last. It is in place before SetUp runs and still
    // there while TearDown closes the windows.
    vetest::SettingsSandbox settings;
    QList<QPointer<MainWindow>> windows;
    QList<QUrl> opened;
};

} // namespace

TEST_F(EditorMenus, MenuBarAndHelpMenuOfTheEdition)
{
    MainWindow* w = open();
    const QList<QAction*> menus = w->menuBar()->actions();
    // The checks below index the list, so a wrong count has to end the test here.
    ASSERT_EQ(menus.size(), 5);
    // The quit menu keeps its fixed title; the others come from the language file.
    EXPECT_EQ(menus[0]->text(), "Help");
    EXPECT_EQ(menus[1]->text(), "File");
    EXPECT_EQ(menus[2]->text(), "Language");
    EXPECT_EQ(menus[3]->text(), "Shortcuts");
    EXPECT_EQ(menus[4]->text(), "Help");
    EXPECT_EQ(actionKeys(menus[0]->menu()), QStringList { "System_Menu_Quit_Application" });
    EXPECT_EQ(menus[0]->menu()->actions().first()->text(), VePublicFunc::getQuitString());
    // On macOS, Qt uses this role to move the action into the application menu.
    EXPECT_EQ(menus[0]->menu()->actions().first()->menuRole(), QAction::QuitRole);
    EXPECT_EQ(actionKeys(menus[1]->menu()), (QStringList { "MainWindow_Menu_Project", "MainWindow_Menu_ClearCache" }));
    EXPECT_EQ(menus[1]->menu()->actions()[0]->text(), "Home");
    EXPECT_EQ(menus[1]->menu()->actions()[1]->text(), "Clear Cache");
    EXPECT_EQ(actionKeys(menus[3]->menu()), QStringList { "MainWindow_Menu_Shortcuts" });
    EXPECT_EQ(menus[2]->menu()->property("type").toString(), "language");

    // Entries are compared in menu order. An entry that an edition lacks must be absent from the
    // menu, not just hidden or disabled.
    QStringList help;
#if VE_TEST_EDITION == 0
    help = QStringList { "MainWindow_Action_Official_Website", "Feedback_Title", "MainWindow_Action_Update",
        "MainWindow_Action_About" };
#elif VE_TEST_EDITION == 1
    help = QStringList { "MainWindow_Action_Official_Website", "MainWindow_Action_FAQ", "Feedback_Title",
        "MainWindow_Action_Update", "MainWindow_Action_About" };
#else
    help = QStringList { "MainWindow_Action_Update", "MainWindow_Action_About" };
#endif
    EXPECT_EQ(actionKeys(menus[4]->menu()), help);
    EXPECT_EQ(w->actionOfKey("MainWindow_Action_About")->text(), "About");
    EXPECT_EQ(w->actionOfKey("MainWindow_Action_Update")->text(), "Update");
    EXPECT_FALSE(
        vetest::saveScreenshot(w, QStringLiteral("mainwindow_menus_edition%1").arg(VE_TEST_EDITION)).isEmpty());

    // The Help menu open, for a look.
    menus[4]->menu()->popup(w->menuBar()->mapToGlobal(QPoint(0, w->menuBar()->height())));
    // popup() returns at once, unlike exec(), so the test can wait for the menu, take the picture
    // and close it itself.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menus[4]->menu()));
    EXPECT_FALSE(
        vetest::saveScreenshot(menus[4]->menu(), QStringLiteral("mainwindow_help_menu_edition%1").arg(VE_TEST_EDITION))
            .isEmpty());
    menus[4]->menu()->close();
}

TEST_F(EditorMenus, LanguageMenuReTextsEveryActionAndMovesTheMark)
{
    MainWindow* w = open();
    QMenu* languages = w->menuOfKey("MainWindow_Menu_Language");
    ASSERT_NE(languages, nullptr);
    const QStringList keys = actionKeys(languages);
    // Twelve entries: the automatic choice first, then eleven languages.
    ASSERT_EQ(keys.size(), 12);
    EXPECT_EQ(keys.first(), "MainWindow_Action_Auto");
    EXPECT_EQ(keys.last(), "MainWindow_Action_Turkish");
    // Each language in its own script, whatever the interface language.
    EXPECT_EQ(w->actionOfKey("MainWindow_Action_Franch")->text(), QString::fromUtf8("Français"));
    EXPECT_EQ(w->actionOfKey("MainWindow_Action_Japanese")->text(), QString::fromUtf8("日本語"));

    const QImage check = iconImage(QIcon(":/images/images/common/Orvane/check_icon.svg"));
    const QImage blank = iconImage(QIcon(":/images/images/common/Orvane/no_check_bar.svg"));
    // Guards the icon checks below. If both resources failed to load, both images would be null
    // and equal, and each comparison would pass without proving anything.
    ASSERT_NE(check, blank);
    // At start the current language carries the mark.
    EXPECT_EQ(iconImage(w->actionOfKey("MainWindow_Action_English")->icon()), check);
    EXPECT_EQ(iconImage(w->actionOfKey("MainWindow_Action_Deutsch")->icon()), blank);

    // A message line in the download's progress dialog goes with the switch.
    w->progressDialog()->setText("Downloading…", "45 MB of 80 MB");
    w->actionOfKey("MainWindow_Action_Deutsch")->trigger();
    EXPECT_EQ(Lang::instance()->getCurLanguage(), int(Lang::EM_LANGUAGE_GERMAN));
    // Every registered menu and action, and the buttons, in German.
    EXPECT_EQ(w->menuOfKey("MainWindow_Menu_File")->title(), "Datei");
    EXPECT_EQ(w->menuOfKey("MainWindow_Menu_Help")->title(), "Hilfe");
    EXPECT_EQ(w->menuOfKey("MainWindow_Menu_Language")->title(), "Sprache");
    EXPECT_EQ(w->actionOfKey("MainWindow_Menu_Project")->text(), "Start");
    EXPECT_EQ(w->actionOfKey("MainWindow_Menu_ClearCache")->text(), "Cache leeren");
    EXPECT_EQ(w->actionOfKey("MainWindow_Action_Update")->text(), "Aktualisieren");
    EXPECT_EQ(w->actionOfKey("System_Menu_Quit_Application")->text(), VePublicFunc::getQuitString());
    // The expected text is looked up after the switch, so it follows the German language file
    // instead of a copy kept here.
    EXPECT_EQ(w->button("syncBtn")->text(), Lang::instance()->getValue("Setting_Copy_Edits"));
    EXPECT_EQ(w->button("expBtn")->toolTip(), "Exportieren");
    // The switch clears the message line instead of translating it, while the title set together
    // with it does appear in German below.
    EXPECT_TRUE(w->progressDialog()->tipsLabel()->text().isEmpty());
    QStringList titles;
    // The title bar may hold several labels, so it is enough that one of them has the translated
    // title.
    for (QLabel* label : w->progressDialog()->titleBar()->findChildren<QLabel*>()) {
        titles << label->text();
    }
    EXPECT_TRUE(titles.contains(QString::fromUtf8("Wird heruntergeladen…"))) << titles.join("|").toStdString();
    // The mark moved; every other action, menu entries included, is blank.
    for (QMenu* menu : { w->menuOfKey("MainWindow_Menu_Language"), w->menuOfKey("MainWindow_Menu_Help"),
             w->menuOfKey("MainWindow_Menu_File") }) {
        for (QAction* action : menu->actions()) {
            // Only the language menu has an entry of this name, so in the Help and File menus each
            // action must show the blank icon. An action without any icon fails here too.
            EXPECT_EQ(iconImage(action->icon()), action->objectName() == "MainWindow_Action_Deutsch" ? check : blank)
                << action->objectName().toStdString();
        }
    }

    // The language already current changes no text, but the marks are set again.
    w->actionOfKey("MainWindow_Action_English")->trigger();
    EXPECT_EQ(w->menuOfKey("MainWindow_Menu_File")->title(), "File");
    // Taking the icon away makes the repeated choice visible. English is already current, so if
    // the second trigger stopped early, German would keep its empty icon and the last check would
    // fail.
    w->actionOfKey("MainWindow_Action_Deutsch")->setIcon(QIcon());
    w->actionOfKey("MainWindow_Action_English")->trigger();
    EXPECT_EQ(w->menuOfKey("MainWindow_Menu_File")->title(), "File");
    EXPECT_EQ(iconImage(w->actionOfKey("MainWindow_Action_English")->icon()), check);
    EXPECT_EQ(iconImage(w->actionOfKey("MainWindow_Action_Deutsch")->icon()), blank);
}

// One window serves all the cases. The language is switched before each click, which shows that
// the address is worked out from the language current at the click and not when the menu was
// built.
TEST_F(EditorMenus, HelpLinksReachTheUrlHandler)
{
    MainWindow* w = open();
    FeedbackManager* usage = FeedbackManager::instance();
    struct Case {
        Lang::EM_LANGUAGE_TYPE language;
        const char* key;
        QString url; // empty: the action does not exist in this edition
    };
    const QString host = QStringLiteral(VE_HELP_HOST);
#if VE_TEST_EDITION == 0
    const QString oemHome = QStringLiteral(VE_HELP_OEM_HOST "/");
    // The OEM home page is the same address for English and Japanese, and there is no FAQ entry.
    const Case cases[] = {
        { Lang::EM_LANGUAGE_ENGLISH, "MainWindow_Action_Official_Website", oemHome },
        { Lang::EM_LANGUAGE_JAPANESE, "MainWindow_Action_Official_Website", oemHome },
        { Lang::EM_LANGUAGE_ENGLISH, "MainWindow_Action_FAQ", QString() },
    };
#elif VE_TEST_EDITION == 1
    // Japanese and Chinese get a path prefix, /ja and /zh. Traditional Chinese and German fall
    // back to the address without one, and for the FAQ Traditional Chinese also falls back to the
    // English item name.
    const Case cases[] = {
        { Lang::EM_LANGUAGE_ENGLISH, "MainWindow_Action_Official_Website", host + "/consumer" },
        { Lang::EM_LANGUAGE_JAPANESE, "MainWindow_Action_Official_Website", host + "/ja/consumer" },
        { Lang::EM_LANGUAGE_CHINESE, "MainWindow_Action_Official_Website", host + "/zh/consumer" },
        { Lang::EM_LANGUAGE_TRADITIONAL_CHINESE, "MainWindow_Action_Official_Website", host + "/consumer" },
        { Lang::EM_LANGUAGE_GERMAN, "MainWindow_Action_Official_Website", host + "/consumer" },
        { Lang::EM_LANGUAGE_ENGLISH, "MainWindow_Action_FAQ", host + "/support?item=consumer" },
        { Lang::EM_LANGUAGE_CHINESE, "MainWindow_Action_FAQ",
            host + "/zh/support?item=%E6%B6%88%E8%B4%B9%E7%BA%A7%E5%BD%B1%E5%83%8F" },
        { Lang::EM_LANGUAGE_JAPANESE, "MainWindow_Action_FAQ",
            host + "/ja/support?item=%E4%B8%80%E8%88%AC%E5%90%91%E3%81%91%E3%82%AB%E3%83%A1%E3%83%A9" },
        { Lang::EM_LANGUAGE_TRADITIONAL_CHINESE, "MainWindow_Action_FAQ", host + "/support?item=consumer" },
    };
#else
    // Neither link exists in this edition, so both cases end at the check that the action is null.
    const Case cases[] = {
        { Lang::EM_LANGUAGE_ENGLISH, "MainWindow_Action_Official_Website", QString() },
        { Lang::EM_LANGUAGE_ENGLISH, "MainWindow_Action_FAQ", QString() },
    };
#endif
    for (const Case& c : cases) {
        Lang::instance()->switchLanguage(c.language);
        QAction* action = w->actionOfKey(c.key);
        if (c.url.isEmpty()) {
            EXPECT_EQ(action, nullptr) << c.key;
            continue;
        }
        ASSERT_NE(action, nullptr) << c.key;
        const bool faq = QLatin1String(c.key) == QLatin1String("MainWindow_Action_FAQ");
        // The counters keep growing from case to case, so the check is on the difference of one
        // and not on an absolute value.
        const int before = faq ? usage->getFaqClickedCount() : usage->getWebsiteClickedCount();
        // Emptied for each case, so that a size of one means exactly one link was opened by this
        // click.
        opened.clear();
        action->trigger();
        ASSERT_EQ(opened.size(), 1) << c.key;
        // The encoded form is compared because the expected item names are percent-encoded. The
        // readable form of QUrl could show them decoded and would not match.
        EXPECT_EQ(QString::fromLatin1(opened.first().toEncoded()), c.url) << c.key << " " << int(c.language);
        EXPECT_EQ(faq ? usage->getFaqClickedCount() : usage->getWebsiteClickedCount(), before + 1);
    }
}

// Each trigger() returns only after its dialog has closed, so the actions can follow one another
// without waiting. The exact list at the end shows that each dialog came once, in this order, with
// no other modal window in between.
TEST_F(EditorMenus, MenuDialogsAreRunModally)
{
    MainWindow* w = open();
    ModalWatcher watcher([](QWidget* modal) { modal->close(); });
    w->actionOfKey("MainWindow_Menu_Shortcuts")->trigger();
    w->actionOfKey("MainWindow_Action_About")->trigger();
    QStringList expected { "ShortcutDialog", "AboutDialog" };
    // The entry exists in editions 0 and 1. In edition 2 the lookup gives null and only the first
    // two dialogs are expected.
    if (QAction* feedback = w->actionOfKey("Feedback_Title")) {
        const int before = FeedbackManager::instance()->getFeedbackClickedCount();
        feedback->trigger();
        EXPECT_EQ(FeedbackManager::instance()->getFeedbackClickedCount(), before + 1);
        expected << "FeedbackWidget";
    }
    EXPECT_EQ(watcher.seen, expected);
}

#if VE_TEST_EDITION == 0

TEST_F(EditorMenus, ClearCacheCancelChangesNothingOkRemovesTheCaches)
{
    MainWindow* w = open();
    const QString folder = ProjectManager::instance()->curProjFolder();
    ASSERT_FALSE(folder.isEmpty());
    // An item that uses a cached result, current and listed (its file exists,
    // so no missing-media notice comes between).
    w->importWidget()->setLostCheckInterval(3600 * 1000);
    QTemporaryDir media;
    const QString file = media.filePath("D360_20240101_120000_000001.mp4");
    QFile touch(file);
    ASSERT_TRUE(touch.open(QIODevice::WriteOnly));
    touch.close();
    RenderConfig config;
    config.source_info.setFilename(file);
    config.source_info.stream_files = { QStringList { config.source_info.file_name } };
    // The uuid ties the item to its cache file: the same uuid and StabEnhance are passed to write
    // the file and to get its name.
    config.source_info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    config.source_info.source_index = 0;
    // This is the flag that resetting the item has to clear, and currentUsesCache reads it back.
    config.use_visual_stab = true;
    DataManager::instance()->addRenderConfig(config, false);
    w->importWidget()->onSourceFileAdded(config.source_info);
    ASSERT_FALSE(w->importWidget()->isEmpty());
    ASSERT_TRUE(VePublicFunc::writeCache(QByteArray("cached result"), config.source_info.uuid, StabEnhance, false));
    const QString cache = VePublicFunc::getCacheFileName(config.source_info.uuid, StabEnhance);
    ASSERT_TRUE(QFileInfo::exists(cache));

    // False when the flag is cleared and also when there is no current item, so after Cancel it
    // has to be true to prove that nothing was touched.
    auto currentUsesCache = [] {
        RenderConfig current;
        return DataManager::instance()->tryGetCurRenderConfig(current) && current.use_visual_stab;
    };
    // Used up one per message box: the first is cancelled, the second confirmed.
    QStringList answers { "cancel", "ok" };
    QStringList questions;
    ModalWatcher watcher([&](QWidget* modal) {
        auto* box = qobject_cast<velmor::VeMessageBox*>(modal);
        if (!box) {
            ADD_FAILURE() << "unexpected " << modal->metaObject()->className();
            modal->close();
            return;
        }
        questions << box->textLabel()->text();
        (answers.takeFirst() == "ok" ? box->okButton() : box->cancelButton())->click();
    });
    w->actionOfKey("MainWindow_Menu_ClearCache")->trigger();
    // Needs no wait, as the box has been answered by the time trigger() returns.
    ASSERT_EQ(questions, QStringList { "Confirm to clear the cache?" });
    EXPECT_TRUE(QFileInfo::exists(cache));
    EXPECT_TRUE(currentUsesCache()) << "Cancel reset the current item";

    w->actionOfKey("MainWindow_Menu_ClearCache")->trigger();
    ASSERT_EQ(questions.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(cache));
    // The whole cache folder of the project goes, not only the file of this item.
    EXPECT_FALSE(QDir(folder + "/cache").exists());
    EXPECT_FALSE(currentUsesCache());
}

namespace {

// Size and hash are computed from the real package, so the announcement matches what the service
// delivers: 4096 bytes of package give a size of 4096. The version name is the same for every
// code, so the tests tell versions apart by the code alone.
QByteArray announce(int code, const QByteArray& package, const QString& uri)
{
    const QJsonObject o { { "version_code", code }, { "version_name", "1.0.1.0" },
        { "description", "Faster stitching." }, { "size", double(package.size()) },
        { "sha256", QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()) },
        { "release_uri", uri } };
    return QJsonDocument(o).toJson();
}

// Points the update worker of every new window at the service.
void writeUpdateConfig(const QString& checkUrl)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(folder);
    QFile file(folder + "/config.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(
        QJsonDocument(QJsonObject { { "update", QJsonObject { { "post_url", checkUrl }, { "ignore_version", 0 } } } })
            .toJson());
}

// Reads the file itself and not the worker, which proves that the choice was saved. Gives -1 when
// the file cannot be opened and 0 when the value is missing or nothing is ignored.
int storedIgnoredVersion()
{
    QFile file(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/config.json");
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return QJsonDocument::fromJson(file.readAll()).object().value("update").toObject().value("ignore_version").toInt();
}

} // namespace

TEST_F(EditorMenus, AutomaticCheckOffersANewerVersionIgnoreSkipsItTheUserStillGetsIt)
{
    vetest::LutService service;
    ASSERT_TRUE(service.start());
    const QByteArray package(4096, 'p');
    service.setRoute("/check", { 200, announce(1000100, package, service.url("/pkg/update.pkg")) });
    writeUpdateConfig(service.url("/check"));

    MainWindow* w = open();
    EXPECT_TRUE(w->autoCheckUpdate());
    QStringList buttons;
    QString version;
    // Held by pointer so that it can be removed before the user's own check. Otherwise it would
    // also catch that dialog and look for an Ignore button, which is not there.
    auto watching = std::make_unique<ModalWatcher>([&](QWidget* modal) {
        if (!qobject_cast<UpdateDialog*>(modal)) {
            ADD_FAILURE() << "unexpected " << modal->metaObject()->className();
            modal->close();
            return;
        }
        buttons = buttonTexts(modal);
        for (QLabel* label : modal->findChildren<QLabel*>()) {
            version += label->text() + "|";
        }
        QTest::qWait(50);
        vetest::saveScreenshot(modal, "mainwindow_update_prompt");
        clickButton(modal, "Ignore");
    });
    ModalWatcher& watcher = *watching;
    w->checkVersion();
    ASSERT_TRUE(waitFor([&] { return !watcher.seen.isEmpty(); }));
    EXPECT_EQ(buttons, (QStringList { "Ignore", "Next Time", "Update" }));
    EXPECT_TRUE(version.contains("1.0.0.4")) << version.toStdString();
    // Ignore stored the version in the user's copy of the configuration.
    ASSERT_TRUE(waitFor([&] { return storedIgnoredVersion() == 1000100; }));

    // A later editor window: its automatic check stays silent for that version.
    w->setForceClose(true);
    w->close();
    delete w;
    MainWindow* next = open();
    EXPECT_EQ(next->updateWorker()->ignoredVersion(), 1000100);
    const int hits = service.hits("/check");
    next->checkVersion();
    // Silence proves something only if the check really took place. The test first waits for the
    // request to arrive, then gives the reply half a second to bring up a dialog. The count of
    // seen windows must stay at one.
    ASSERT_TRUE(waitFor([&] { return service.hits("/check") > hits; }));
    QTest::qWait(500);
    EXPECT_EQ(watcher.seen.size(), 1);
    watching.reset();

    // The user's own check offers it with Cancel and Update.
    MainWindow::setNetworkProbe([] { return true; });
    const int clicks = FeedbackManager::instance()->getUpdateClickedCount();
    ModalWatcher user([&](QWidget* modal) {
        buttons = buttonTexts(modal);
        clickButton(modal, "Cancel");
    });
    next->actionOfKey("MainWindow_Action_Update")->trigger();
    // The flag was true for the new window and is off once the user has asked. This kind of check
    // ignores the stored version and offers Cancel instead of Ignore and Next Time.
    EXPECT_FALSE(next->autoCheckUpdate());
    EXPECT_EQ(FeedbackManager::instance()->getUpdateClickedCount(), clicks + 1);
    ASSERT_TRUE(waitFor([&] { return !user.seen.isEmpty(); }));
    EXPECT_EQ(user.seen.first(), "UpdateDialog");
    EXPECT_EQ(buttons, (QStringList { "Cancel", "Update" }));
}

TEST_F(EditorMenus, UpdateDownloadsThePackageWithProgressAndHandsItToTheUser)
{
    vetest::LutService service;
    ASSERT_TRUE(service.start());
    QByteArray package;
    // 7 is odd, so every 256 bytes run through all byte values, zero and line ends included: i =
    // 37 gives 259, stored as 3. A download cut at a zero byte or changed as text would not
    // compare equal.
    for (int i = 0; i < 200000; ++i) {
        package.append(char(i * 7));
    }
    service.setRoute("/check", { 200, announce(1000200, package, service.url("/pkg/update.pkg")) });
    // Answered late enough for the progress dialog to be seen running.
    vetest::HttpRoute slow;
    slow.body = package;
    // At one look every 20 ms, 600 ms leave the watcher about 30 chances to see the progress
    // dialog.
    slow.delayMs = 600;
    service.setRoute("/pkg/update.pkg", slow);
    writeUpdateConfig(service.url("/check"));
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    QString handed;
    MainWindow::setPackageHandler([&](const QString& path) { handed = path; });

    MainWindow* w = open();
    // Only the offer is answered. The progress dialog is merely recorded and has to close by
    // itself when the download ends.
    ModalWatcher watcher([&](QWidget* modal) {
        if (qobject_cast<UpdateDialog*>(modal)) {
            clickButton(modal, "Update");
        }
    });
    w->checkVersion();
    ASSERT_TRUE(waitFor([&] { return !handed.isEmpty(); }, 60000));
    EXPECT_TRUE(watcher.seen.contains("UpdateDialog"));
    EXPECT_TRUE(watcher.seen.contains("ProgressDialog"));
    // The progress dialog must already be gone when the package is handed over.
    EXPECT_FALSE(w->progressDialog()->isVisible());
    QFile file(handed);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), package);
    // The program goes on: no page switch for an install.
    EXPECT_TRUE(w->isVisible());
}

TEST_F(EditorMenus, UserCheckSaysWhenTheServiceOrTheNetworkIsDown)
{
    QString deadUrl;
    {
        // Started only to obtain a valid address. The service is destroyed at the end of the
        // block, so the later request finds nobody answering there.
        vetest::LutService gone;
        ASSERT_TRUE(gone.start());
        deadUrl = gone.url("/check");
    }
    writeUpdateConfig(deadUrl);
    MainWindow* w = open();
    QStringList texts;
    ModalWatcher watcher([&](QWidget* modal) {
        auto* box = qobject_cast<velmor::VeMessageBox*>(modal);
        if (!box) {
            ADD_FAILURE() << "unexpected " << modal->metaObject()->className();
            modal->close();
            return;
        }
        texts << box->textLabel()->text();
        box->okButton()->click();
    });
    // The automatic check says nothing.
    w->checkVersion();
    // Gives the failed request time to show a message if it were going to. A modal window of
    // another kind would be reported by the watcher.
    QTest::qWait(1500);
    EXPECT_TRUE(texts.isEmpty());

    // With the network reported as usable, the message that follows must come from the unreachable
    // service and not from the network check.
    MainWindow::setNetworkProbe([] { return true; });
    w->onUpdateActionClicked();
    ASSERT_TRUE(waitFor([&] { return !texts.isEmpty(); }, 30000));
    EXPECT_EQ(texts.first(), "The update service cannot be reached. Please try again later.");

    // Without a usable network interface nothing is asked.
    texts.clear();
    MainWindow::setNetworkProbe([] { return false; });
    w->onUpdateActionClicked();
    // The limit is shorter than the 30 seconds above because this answer does not depend on a
    // request failing first.
    ASSERT_TRUE(waitFor([&] { return !texts.isEmpty(); }, 5000));
    EXPECT_EQ(texts.first(), "Network Unavailable");
}

#endif
