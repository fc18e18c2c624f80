#pragma once
// State of the editor window: its panels, dialogs, buttons, menu tables and
// flags. Private to app/mainwindow.

#include "app/mainwindow/mainwindow.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QMap>
#include <QString>
#include <memory>

class QLabel;
class QVBoxLayout;

struct MainWindow::Form {
    QVBoxLayout* verticalLayout = nullptr;
    velmor::TitleBar* mainTitleBar = nullptr;
    MenuBar* menuBar = nullptr;
    ContianerWidget* container = nullptr;

    void setupUi(MainWindow* window);
};

class MainWindowPrivate {
public:
    // The language actions' keys by language value, and the marks.
    class MainWindowHelper {
    public:
        MainWindowHelper();
        QString curLanguageAcionName() const;
        QString actionKey(int language) const { return m_languageKeys.value(language); }
        const QMap<int, QString>& languageKeys() const { return m_languageKeys; }
        void eraseActionSelected(QAction* selected, QMap<QString, QAction*>& actions);
        static void initCurLanguageActionIcon(QAction* action, bool selected);
        static bool checkNetworkValid();

    private:
        QMap<int, QString> m_languageKeys;
    };

    explicit MainWindowPrivate(MainWindow* window);
    ~MainWindowPrivate();

    void init();
    void initMenuBar();
    void initTitleBar();
    void initUpdateWorker();

    void onLanguageAction(int language);
    void clearCache();
    void openHelpLink(const QString& key);
    void startDownload();
    void showPackage();

    static QString getLanguage(int language);
    static QString getUpdateError(int error);
    static QColor accentColor();
    // Product title handed to the update worker.
    static QString updateTitle();

    MainWindow* q;
    ImportWidget* importWidget = nullptr;
    PreviewWidget* previewWidget = nullptr;
    AboutDialog* aboutDialog = nullptr;
    ShortcutDialog* shortcutDialog = nullptr;
    LoadingWidget* loadingWidget = nullptr;
    QWidget* mask = nullptr;
    ProgressDialog* progressDialog = nullptr;
    // The item whose opening last cleared the undo history: one opening can
    // deliver several frames, and edits made between them are kept.
    QString historyItem;
    SettingBar* settingBar = nullptr;
    settingPage2::SettingWidget2* settingWidget = nullptr;
    std::shared_ptr<velmor::UpdateWorker> updateWorker;
    bool m_autoCheckUpdate = true;
    bool m_forceClose = false;
    bool m_backToProjectPending = false;
    bool m_iconStitching = false;
    bool m_pageRequested = false;
    // The way back was asked for before the media list was loaded: it is
    // taken as soon as the route opens.
    bool m_wayBackAsked = false;
    // The loading overlay and the progress of an analysis are shown: the
    // editor's command keys are held meanwhile.
    bool m_loadingShown = false;
    bool m_progressShown = false;
    // The item whose edit options were last synced to a selection: the
    // paste of edit options takes them from it.
    QString m_syncSource;
    QSplitter* splitter = nullptr;
    OutputSettingDialog* m_outputDialog = nullptr;
    RenderTaskDialog* m_taskDialog = nullptr;

    // The menu strip, its menus and actions by language key (built in
    // mainwindowmenu.cpp), and the title-bar buttons beside it.
    QMenuBar* menuBarWidget = nullptr;
    QMap<QString, QMenu*> m_menuKeys;
    QMap<QString, QAction*> m_actionKeys;
    velmor::PushButton* leftBtn = nullptr;
    QPushButton* syncBtn = nullptr;
    velmor::PushButton* expListBtn = nullptr;
    velmor::PushButton* expBtn = nullptr;
    QPushButton* hisBackBtn = nullptr;
    QLabel* hisLabel = nullptr;
    QPushButton* hisForBtn = nullptr;
    MainWindowHelper m_helper;
};
