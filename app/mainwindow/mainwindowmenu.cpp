// The editor window's menus, command buttons and title bar.

#include "app/aboutdialog.h"
#include "app/feedback/feedbackmanager.h"
#include "app/feedback/feedbackwidget.h"
#include "app/import/importwidget.h"
#include "app/mainwindow/mainwindow.h"
#include "app/mainwindow/mainwindow_p.h"
#include "app/mainwindow/menubar.h"
#include "app/project/data/historymanager.h"
#include "app/shortcut/shortcutdialog.h"
#include "app/vepublicfunc.h"
#include "base/singledelegate.h"
#include "base/winsysteminfo.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/titlebar/macmenudelegate.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <memory>

#ifndef VE_HELP_HOST
// Builds the editor's title bar with its menus, command buttons and window buttons, and sets the
// texts of the native application menu. initMenuBar creates the actions and enters them in
// m_actionKeys under their language keys, which is how a language switch later finds the action to
// mark. Clicks go either to private handlers such as clearCache and openHelpLink or to slots of
// the window. Product checks decide which help entries exist and which links and names are used.
// The language menu is built from MainWindowHelper's table of keys, so that table has to be filled
// before initMenuBar runs.
#define VE_HELP_HOST "https://www.orvane.com"
#endif
#ifndef VE_HELP_OEM_HOST
// Both hosts must be string literals without a trailing slash: openHelpLink joins them to a path
// that starts with one by literal concatenation inside QStringLiteral, which a variable or
// function call would not allow.
#define VE_HELP_OEM_HOST "https://www.dremi360.com"
#endif

namespace {

using Lang = velmor::VeLanguageManager;

// The function-local static is created on first use and shared by all windows of the process.
// Returning a reference lets setUrlOpener replace the function and openHelpLink test and call it.
std::function<bool(const QUrl&)>& urlOpener()
{
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

// The language actions are not checkable; the icon alone shows which one is current, so an
// unselected action needs an icon of its own too.
const char* const kCheckIcon = ":/images/images/common/Orvane/check_icon.svg";
const char* const kNoCheckIcon = ":/images/images/common/Orvane/no_check_bar.svg";

} // namespace

// Replaces the way help links are opened. Passing an empty function brings back the default,
// QDesktopServices. There is no lock, so call it on the thread that runs the menus.
void MainWindow::setUrlOpener(std::function<bool(const QUrl&)> opener)
{
    urlOpener() = std::move(opener);
}

// ---------------------------------------------------------------------------
// Language actions

MainWindowPrivate::MainWindowHelper::MainWindowHelper()
{
    // Each string serves as language key, object name and key in m_actionKeys at once. The
    // spelling is part of the key, so a change made here alone cuts the action off from whatever
    // looks it up by the old string.
    m_languageKeys = {
        { Lang::EM_LANGUAGE_AUTO, QStringLiteral("MainWindow_Action_Auto") },
        { Lang::EM_LANGUAGE_ENGLISH, QStringLiteral("MainWindow_Action_English") },
        { Lang::EM_LANGUAGE_CHINESE, QStringLiteral("MainWindow_Action_SimpleChinese") },
        { Lang::EM_LANGUAGE_TRADITIONAL_CHINESE, QStringLiteral("MainWindow_Action_TraditionalChinese") },
        { Lang::EM_LANGUAGE_JAPANESE, QStringLiteral("MainWindow_Action_Japanese") },
        { Lang::EM_LANGUAGE_GERMAN, QStringLiteral("MainWindow_Action_Deutsch") },
        { Lang::EM_LANGUAGE_FRENCH, QStringLiteral("MainWindow_Action_Franch") },
        { Lang::EM_LANGUAGE_ITALIAN, QStringLiteral("MainWindow_Action_Italian") },
        { Lang::EM_LANGUAGE_SPANISH, QStringLiteral("MainWindow_Action_Spanish") },
        { Lang::EM_LANGUAGE_RUSSIAN, QStringLiteral("MainWindow_Action_Russian") },
        { Lang::EM_LANGUAGE_KOREAN, QStringLiteral("MainWindow_Action_Korean") },
        { Lang::EM_LANGUAGE_TURKISH, QStringLiteral("MainWindow_Action_Turkish") },
    };
}

// Gives an empty string when the current language has no entry in the table; the marking loop in
// initMenuBar then matches no key and leaves every language unmarked.
QString MainWindowPrivate::MainWindowHelper::curLanguageAcionName() const
{
    return m_languageKeys.value(Lang::instance()->getCurLanguage());
}

// Sets the new mark and clears the old one in a single pass, so nobody has to remember which
// action was marked before. A null selected matches no existing action and so marks none.
void MainWindowPrivate::MainWindowHelper::eraseActionSelected(QAction* selected, QMap<QString, QAction*>& actions)
{
    for (QAction* action : actions) {
        initCurLanguageActionIcon(action, action == selected);
    }
}

void MainWindowPrivate::MainWindowHelper::initCurLanguageActionIcon(QAction* action, bool selected)
{
    // Lookups in m_actionKeys give null for a key without an action, so callers may pass their
    // result on unchecked.
    if (!action) {
        return;
    }
    action->setIcon(QIcon(QString::fromLatin1(selected ? kCheckIcon : kNoCheckIcon)));
}

// Handles a click in the language menu. The value comes from the loop in initMenuBar and so lies
// within the enum's range, which the cast relies on.
void MainWindowPrivate::onLanguageAction(int language)
{
    Lang::instance()->switchLanguage(static_cast<Lang::EM_LANGUAGE_TYPE>(language));
    // The mark follows the clicked value and is not read back from the language manager.
    m_helper.eraseActionSelected(m_actionKeys.value(m_helper.actionKey(language), nullptr), m_actionKeys);
}

// ---------------------------------------------------------------------------
// Menus and command buttons

void MainWindowPrivate::initMenuBar()
{
    // The title bar comes from the form, so setupUi() must have run before this function.
    velmor::TitleBar* bar = q->m_ui->mainTitleBar;

    // 1. The menu bar in the title bar's left group.
    menuBarWidget = new QMenuBar(q);
    menuBarWidget->setObjectName(QStringLiteral("mainMenuBar"));
    // On macOS a QMenuBar would otherwise move to the system's bar at the top of the screen and
    // leave its place in the title bar empty.
    menuBarWidget->setNativeMenuBar(false);
    bar->addWidget(menuBarWidget);

    // 2. Command buttons.
    leftBtn = new velmor::PushButton(q);
    leftBtn->setObjectName(QStringLiteral("leftBtn"));
    leftBtn->setFixedSize(24, 24);
    syncBtn = new QPushButton(q);
    syncBtn->setObjectName(QStringLiteral("syncBtn"));
    syncBtn->setFixedSize(132, 28);
    syncBtn->setProperty("type", QStringLiteral("gray"));
    // The sync and both export buttons start disabled, and nothing in this function enables them:
    // their clicked signals stay silent until other code does.
    syncBtn->setEnabled(false);
    expListBtn = new velmor::PushButton(q);
    expListBtn->setObjectName(QStringLiteral("expListBtn"));
    expListBtn->setFixedSize(28, 28);
    expListBtn->setEnabled(false);
    expBtn = new velmor::PushButton(q);
    expBtn->setObjectName(QStringLiteral("expBtn"));
    expBtn->setFixedSize(28, 28);
    expBtn->setEnabled(false);

    // 3. Left button after the menu bar.
    bar->addWidget(leftBtn);

    // 4. History controls of a debug build.
    if (velmor::WinSystemInfo::isDebugMode()) {
        // Without debug mode these three members are left null here, so code that touches them has
        // to check first.
        hisBackBtn = new QPushButton(QStringLiteral("<-"), q);
        hisBackBtn->setObjectName(QStringLiteral("hisBackBtn"));
        hisBackBtn->setFixedSize(28, 28);
        hisLabel = new QLabel(q);
        hisLabel->setObjectName(QStringLiteral("hisLabel"));
        hisForBtn = new QPushButton(QStringLiteral("->"), q);
        hisForBtn->setObjectName(QStringLiteral("hisForBtn"));
        hisForBtn->setFixedSize(28, 28);
        bar->addRightWidget(hisBackBtn);
        bar->addRightWidget(hisLabel);
        bar->addRightWidget(hisForBtn);
        // Queued, so the window's slot runs from the event loop after the history manager has
        // finished the step, not in the middle of it.
        QObject::connect(HistoryManager::instance(), &HistoryManager::s_historyStepChange, q,
            &MainWindow::onHistoryStepChange, Qt::QueuedConnection);
        QObject::connect(hisBackBtn, &QPushButton::clicked, q, [] { HistoryManager::instance()->backward(); });
        QObject::connect(hisForBtn, &QPushButton::clicked, q, [] { HistoryManager::instance()->forward(); });
    }

    // 5. Right group; the menu strip stays hidden.
    bar->addRightWidget(syncBtn);
    bar->addRightWidget(expListBtn);
    bar->addRightWidget(expBtn);
    // This is the form's own MenuBar, a different object from menuBarWidget, which carries the
    // menus built below.
    q->m_ui->menuBar->hide();

    // 6. Buttons.
    QObject::connect(leftBtn, &QPushButton::clicked, q, &MainWindow::onLeftBtnClicked);
    QObject::connect(syncBtn, &QPushButton::clicked, q, &MainWindow::onSyncBtnClicked);
    QObject::connect(expListBtn, &QPushButton::clicked, q, &MainWindow::onExpListBtnClicked);
    QObject::connect(expBtn, &QPushButton::clicked, q, &MainWindow::onExpBtnClicked);

    Lang* lang = Lang::instance();

    // 7. Language menu, then the mark of the current language.
    auto* languageMenu = new QMenu(q);
    languageMenu->setObjectName(QStringLiteral("languageMenu"));
    languageMenu->setProperty("type", QStringLiteral("language"));
    m_menuKeys.insert(QStringLiteral("MainWindow_Menu_Language"), languageMenu);
    // Indexed directly by language value, so the order must match the enum, with Auto at 0 and
    // Turkish at 11. A further language needs an entry here, one in m_languageKeys and a new upper
    // bound in the loop. The texts hold non-Latin characters, hence fromUtf8().
    static const char* const kCreatedWith[] = { "Auto", "English", "简体中文", "繁体中文", "Japanese", "Deutsch",
        "Franch", "Italian", "Spanish", "Russian", "Korean", "Turkish" };
    for (int language = Lang::EM_LANGUAGE_AUTO; language <= Lang::EM_LANGUAGE_TURKISH; ++language) {
        QAction* action = languageMenu->addAction(QString::fromUtf8(kCreatedWith[language]));
        action->setObjectName(m_helper.actionKey(language));
        // A language absent from m_languageKeys would yield an empty key here, and a second one
        // would replace the first in the map.
        m_actionKeys.insert(m_helper.actionKey(language), action);
        // The language is captured by value: the loop variable is gone by the time the action is
        // triggered.
        QObject::connect(action, &QAction::triggered, q, [this, language] { onLanguageAction(language); });
    }
    const QString current = m_helper.curLanguageAcionName();
    // Runs after the loop above because it looks the actions up in m_actionKeys. Exactly one key
    // can equal the current one, since the keys in the table differ.
    for (auto it = m_helper.languageKeys().cbegin(); it != m_helper.languageKeys().cend(); ++it) {
        MainWindowHelper::initCurLanguageActionIcon(m_actionKeys.value(it.value()), it.value() == current);
    }

    // 8. Help menu.
    auto* helpMenu = new QMenu(q);
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    m_menuKeys.insert(QStringLiteral("MainWindow_Menu_Help"), helpMenu);
    // The two checks shape the menu. With quindle set, just Update and About remain; with oem
    // alone set, Website, Feedback, Update and About; with neither, FAQ is there as well. Keys of
    // left-out entries are missing from m_actionKeys, where value() then gives null.
    const bool quindle = VePublicFunc::isQuindleProject();
    const bool oem = VePublicFunc::isDremi360Project();
    // Creates the entry and registers it under its key in one go; the caller connects it. It
    // captures locals by reference, so it must not outlive this function.
    auto addHelpAction = [&](const char* text, const QString& key) {
        QAction* action = helpMenu->addAction(QString::fromLatin1(text));
        action->setObjectName(key);
        m_actionKeys.insert(key, action);
        return action;
    };
    if (!quindle) {
        QAction* website = addHelpAction("Official Website", QStringLiteral("MainWindow_Action_Official_Website"));
        QObject::connect(website, &QAction::triggered, q,
            [this] { openHelpLink(QStringLiteral("MainWindow_Action_Official_Website")); });
    }
    if (!quindle && !oem) {
        QAction* faq = addHelpAction("FAQ", QStringLiteral("MainWindow_Action_FAQ"));
        QObject::connect(
            faq, &QAction::triggered, q, [this] { openHelpLink(QStringLiteral("MainWindow_Action_FAQ")); });
    }
    if (!quindle) {
        QAction* feedback = addHelpAction("Feedback", QStringLiteral("Feedback_Title"));
        QObject::connect(feedback, &QAction::triggered, q, [this] {
            FeedbackManager* usage = FeedbackManager::instance();
            usage->setFeedbackClickedCount(usage->getFeedbackClickedCount() + 1);
            // The editor page's timer status is off while the dialog is open and goes back on once
            // exec() has returned. The About entry below does the same.
            usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, false);
            // The dialog deletes itself when it closes.
            QPointer<FeedbackWidget> dialog(new FeedbackWidget(q));
            dialog->exec();
            // If the dialog has already deleted itself, the QPointer is null and delete does
            // nothing; if it is still alive, this frees it.
            delete dialog.data();
            usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
        });
    }
    QAction* update = addHelpAction("Update", QStringLiteral("MainWindow_Action_Update"));
    QObject::connect(update, &QAction::triggered, q, &MainWindow::onUpdateActionClicked);
    QAction* about = addHelpAction("About", QStringLiteral("MainWindow_Action_About"));
    QObject::connect(about, &QAction::triggered, q, [this] {
        FeedbackManager* usage = FeedbackManager::instance();
        usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, false);
        // The dialog is looked up at the time of the click, so aboutDialog has to be set before
        // the user can reach this entry, not before this function runs.
        aboutDialog->exec();
        usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
    });

    // 9. Menu bar order: quit menu, File, Language, Shortcuts, Help.
    QMenu* quitMenu = menuBarWidget->addMenu(
        QIcon(QStringLiteral(":/images/images/menu/Orvane/help_nor.svg")), QStringLiteral("Help"));
    // This menu gets no entry in m_menuKeys, so code that walks that map does not reach it.
    quitMenu->setObjectName(QStringLiteral("quitMenu"));
    QMenu* fileMenu = menuBarWidget->addMenu(lang->getValue(QStringLiteral("MainWindow_Menu_File")));
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    m_menuKeys.insert(QStringLiteral("MainWindow_Menu_File"), fileMenu);
    // The order of the addMenu() calls is the order on screen. The language and help menus were
    // filled earlier but take their places only here.
    menuBarWidget->addMenu(languageMenu);
    QMenu* shortcutMenu = menuBarWidget->addMenu(
        QIcon(QStringLiteral(":/images/images/menu/Orvane/Shortcuts_nor.svg")), QStringLiteral("shortcut"));
    shortcutMenu->setObjectName(QStringLiteral("shortcutMenu"));
    m_menuKeys.insert(QStringLiteral("MainWindow_Menu_Shortcuts"), shortcutMenu);
    menuBarWidget->addMenu(helpMenu);

    QAction* quit = quitMenu->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("System_Menu_Quit_Application"));
    quit->setMenuRole(QAction::QuitRole);
    m_actionKeys.insert(QStringLiteral("System_Menu_Quit_Application"), quit);
    // Ends in the same window method as the File menu's first entry and the title bar's close
    // button, so a change to onProjectBtnClicked affects all three.
    QObject::connect(quit, &QAction::triggered, q, [this] { q->onProjectBtnClicked(); });

    // 10. File menu and the shortcut list.
    QAction* home = fileMenu->addAction(lang->getValue(QStringLiteral("MainWindow_Menu_Project")));
    home->setObjectName(QStringLiteral("MainWindow_Menu_Project"));
    m_actionKeys.insert(QStringLiteral("MainWindow_Menu_Project"), home);
    // The call is put off by 100 ms, so the triggered handler has returned before the window acts.
    // With q as the timer's context the call is dropped if the window is destroyed in the
    // meantime.
    QObject::connect(home, &QAction::triggered, q, [this] {
        QPointer<MainWindow> window(q);
        QTimer::singleShot(100, q, [window] {
            if (window) {
                window->onProjectBtnClicked();
            }
        });
    });
    QAction* clear = fileMenu->addAction(lang->getValue(QStringLiteral("MainWindow_Menu_ClearCache")));
    clear->setObjectName(QStringLiteral("MainWindow_Menu_ClearCache"));
    m_actionKeys.insert(QStringLiteral("MainWindow_Menu_ClearCache"), clear);
    QObject::connect(clear, &QAction::triggered, q, [this] { clearCache(); });

    QAction* shortcuts = shortcutMenu->addAction(lang->getValue(QStringLiteral("MainWindow_Menu_Shortcuts")));
    shortcuts->setObjectName(QStringLiteral("MainWindow_Menu_Shortcuts"));
    m_actionKeys.insert(QStringLiteral("MainWindow_Menu_Shortcuts"), shortcuts);
    QObject::connect(shortcuts, &QAction::triggered, q, [this] {
        // The page data is set up anew for each opening, before exec() blocks until the dialog
        // closes.
        shortcutDialog->initShortcutPageData();
        shortcutDialog->exec();
    });
}

// Asks first, then clears in two steps: the general caches in every case, the current item's cache
// on a condition.
void MainWindowPrivate::clearCache()
{
    const int answer = VePublicFunc::question2(Lang::instance()->getValue(QStringLiteral("Prompt")),
        Lang::instance()->getValue(QStringLiteral("MainWindow_Menu_ClearCache_Affirm")), q);
    // Cancel leaves the caches and the current item as they are.
    if (answer != 1) {
        return;
    }
    VePublicFunc::removeAllCache();
    // The current item's cache is removed just when the import list exists and holds something;
    // with an empty list there is no current item to clear.
    if (importWidget && !importWidget->isEmpty()) {
        VePublicFunc::removeCurrentCache();
    }
}

// Counts the click, picks the address by product and language, and opens it. Any key other than
// the website's is treated as the FAQ, so a new help link needs a branch of its own.
void MainWindowPrivate::openHelpLink(const QString& key)
{
    FeedbackManager* usage = FeedbackManager::instance();
    const int language = Lang::instance()->getCurLanguage();
    QString link;
    if (key == QLatin1String("MainWindow_Action_Official_Website")) {
        usage->setWebsiteClickedCount(usage->getWebsiteClickedCount() + 1);
        // The product check comes before the language: an OEM build gets its single page in every
        // language. Otherwise Japanese leads to /ja/consumer, Chinese to /zh/consumer, and the
        // rest, Traditional Chinese included, to /consumer.
        if (VePublicFunc::isDremi360Project()) {
            link = QStringLiteral(VE_HELP_OEM_HOST "/");
        } else if (language == Lang::EM_LANGUAGE_JAPANESE) {
            link = QStringLiteral(VE_HELP_HOST "/ja/consumer");
        } else if (language == Lang::EM_LANGUAGE_CHINESE) {
            link = QStringLiteral(VE_HELP_HOST "/zh/consumer");
        } else {
            link = QStringLiteral(VE_HELP_HOST "/consumer");
        }
    } else {
        usage->setFaqClickedCount(usage->getFaqClickedCount() + 1);
        if (language == Lang::EM_LANGUAGE_CHINESE) {
            link = QStringLiteral(VE_HELP_HOST "/zh/support?item=%E6%B6%88%E8%B4%B9%E7%BA%A7%E5%BD%B1%E5%83%8F");
        } else if (language == Lang::EM_LANGUAGE_JAPANESE) {
            link = QStringLiteral(
                VE_HELP_HOST "/ja/support?item=%E4%B8%80%E8%88%AC%E5%90%91%E3%81%91%E3%82%AB%E3%83%A1%E3%83%A9");
        } else {
            link = QStringLiteral(VE_HELP_HOST "/support?item=consumer");
        }
    }
    // The links are already percent-encoded and pure ASCII, so toLatin1() loses nothing, and
    // fromEncoded() reads the escapes as such.
    const QUrl url = QUrl::fromEncoded(link.toLatin1());
    // An empty std::function tests false; calling it would throw, hence the check before use.
    if (urlOpener()) {
        urlOpener()(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}

// ---------------------------------------------------------------------------
// Native application menu

void MainWindow::updateMacMenuText()
{
    // Where no delegate is available there is no native menu to label, and the function ends
    // without effect.
    auto delegate = velmor::SingleDelegate::instance()->getOrCreate<velmor::MacMenuDelegate>("velmor::MacMenuDelegate");
    if (!delegate) {
        return;
    }
    Lang* lang = Lang::instance();
    // Texts are fetched at the time of the call, so this has to run again after a language switch.
    // The flag marks the three entries that can carry the product name; in an OEM build the name
    // is swapped there, and a text without it stays as it is.
    auto text = [lang](const char* key, bool replaced) {
        QString value = lang->getValue(QString::fromLatin1(key));
        if (replaced && VePublicFunc::isDremi360Project()) {
            value.replace(QStringLiteral("Orvane Studio"), QStringLiteral("DREMI360 Studio"));
        }
        return value;
    };
    delegate->setText(velmor::MacMenuDelegate::About, text("System_Menu_About", true));
    delegate->setText(velmor::MacMenuDelegate::Services, text("System_Menu_Services", false));
    delegate->setText(velmor::MacMenuDelegate::HideOthers, text("System_Menu_Hide_Others", false));
    delegate->setText(velmor::MacMenuDelegate::ShowAll, text("System_Menu_Show_All", false));
    delegate->setText(velmor::MacMenuDelegate::Hide, text("System_Menu_Hide_Application", true));
    delegate->setText(velmor::MacMenuDelegate::Quit, text("System_Menu_Quit_Application", true));
}

// ---------------------------------------------------------------------------
// Title bar

void MainWindowPrivate::initTitleBar()
{
    velmor::TitleBar* bar = q->m_ui->mainTitleBar;
    bar->setSysButtonSize(12, 12);
    bar->init(true, true, 20, 16);
    bar->setFlags(velmor::TitleBar::EM_MIN | velmor::TitleBar::EM_MAX | velmor::TitleBar::EM_CLOSE);
    bar->setMargins(20, 0, 16, 0);
    bar->setTitleBarObjectName(QStringLiteral("mainwindowTitleBarContainer"));
    bar->setLogoWidth(VePublicFunc::isQuindleProject() ? 88 : 132);
    // The closures below hold the window pointer, not this, so they do not reach into the private
    // object.
    MainWindow* window = q;
    // The close button does not close the window directly; the request goes through the window's
    // own way back to the project page.
    bar->resetClosefunc([window] { window->onProjectBtnClicked(); });
    // A scale of exactly 1.0 leaves the property unset, while 1.25 already gets x2.
    if (VePublicFunc::getScreenScale(window) > 1.0) {
        bar->setProperty("type", QStringLiteral("x2"));
    }
    bar->resetMinFunc([window] {
        // setWindowFlags() hides a visible window, so showMinimized() has to follow it to bring
        // the window back in its minimised state.
        window->setWindowFlags(window->windowFlags() & ~Qt::FramelessWindowHint);
        window->showMinimized();
    });
    // Without a window manager no one acts on the window state: the window
    // then takes the screen's available room itself and later gives it back.
    auto unmanagedNormal = std::make_shared<QRect>();
    // One closure serves both buttons and decides by the window's state, not by which was pressed.
    // Each button keeps its own copy, and the shared pointer lets the restore copy see the
    // geometry the maximise copy stored. Without a window manager, a window of 1200x800 on a
    // screen with 1920x1040 available stores 1200x800, grows to 1920x1040 and returns to 1200x800
    // on the next press.
    auto toggle = [window, bar, unmanagedNormal] {
        const bool managed = velmor::isWindowManagerRunning();
        if (window->isMaximized()) {
            window->showNormal();
            // The rectangle is invalid until this closure has maximised the window once; a window
            // maximised by other means then keeps the geometry showNormal() gives it.
            if (!managed && unmanagedNormal->isValid()) {
                window->setGeometry(*unmanagedNormal);
            }
            bar->showMaxBtn();
        } else {
            *unmanagedNormal = window->geometry();
            // A new geometry drops the maximised state: resize first.
            if (!managed && window->screen()) {
                window->setGeometry(window->screen()->availableGeometry());
            }
            window->showMaximized();
            bar->showRestoreBtn();
        }
    };
    bar->resetMaxFunc(toggle);
    bar->resetRestoreFunc(toggle);
}
