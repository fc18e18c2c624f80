#pragma once
// The editor: the frameless top-level window that lays out the import panel,
// the preview (with its timeline) in a splitter, the settings pages and the
// setting bar, below a title bar that carries the menus and the command
// buttons. It answers the panels' window-wide requests (loading overlay,
// progress, dimming mask, full screen, command-button states, title) and owns
// the route back to the project page.
//
// Page switching: the window never emits VeSignaler::sig_mainUi_change from
// inside the call that asked for it. requestPage() posts the emission to the
// event loop (queued), so when the application's page switch runs, no frame of
// this window is on the stack and the switch may delete the window at once.
// A window requests a page at most once; later requests are dropped.

#include "app/mainwindow/contianerwidget.h"
#include "app/project/data/renderjob.h"
#include "app/vemainuitype.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/widget/dragmovewidget.h"

#include <QList>
#include <QRect>
#include <QSharedPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class AboutDialog;
class ImportWidget;
class LoadingWidget;
class MenuBar;
class OutputSettingDialog;
class PreviewWidget;
class ProgressDialog;
class QAction;
class QMenu;
class QMenuBar;
class QPushButton;
class QSplitter;
class QUrl;
class RenderTaskDialog;
class SettingBar;
class ShortcutDialog;
class SourceInfo;
class MainWindowPrivate;
namespace settingPage2 {
class SettingWidget2;
}
namespace velmor {
class PushButton;
class TitleBar;
class UpdateWorker;
} // namespace velmor

class MainWindow : public velmor::DragMoveWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Used by the application's page switch, in this order after show.
    void checkVersion();
    void checkLUT();
    void registerShortcut();
    void setForceClose(bool force);
    bool isForceClose() const;

    // Copies of the application's mouse presses, releases and moves, in
    // window coordinates.
    void onMouseEvent(QMouseEvent* event);
    QRect getFovPanoPos() const;

    // Texts of the native application menu (none on this platform; kept for
    // the delegate's callback).
    void updateMacMenuText();

    void onLanguageChange() override;

    // Posts sig_mainUi_change(type) to the event loop, once per window.
    void requestPage(EM_MAINUI_TYPE type);
    bool pageRequested() const;

    // Parts and state, for the application and the tests.
    ImportWidget* importWidget() const;
    PreviewWidget* previewWidget() const;
    settingPage2::SettingWidget2* settingWidget() const;
    SettingBar* settingBar() const;
    QSplitter* splitter() const;
    velmor::TitleBar* titleBar() const;
    MenuBar* menuStrip() const;
    QMenuBar* menuBar() const;
    LoadingWidget* loadingWidget() const;
    QWidget* maskWidget() const;
    ProgressDialog* progressDialog() const;
    AboutDialog* aboutDialog() const;
    ShortcutDialog* shortcutDialog() const;
    OutputSettingDialog* outputDialog() const;
    RenderTaskDialog* taskDialog() const;
    velmor::UpdateWorker* updateWorker() const;
    QPushButton* button(const QString& objectName) const;
    // The registered menus and actions by language key.
    QMenu* menuOfKey(const QString& key) const;
    QAction* actionOfKey(const QString& key) const;
    bool canExit() const { return m_canExit; }
    bool backToProjectPending() const;
    // Whether a way back asked for before the route opened waits for it.
    bool wayBackAsked() const;
    bool iconStitching() const;
    bool autoCheckUpdate() const;

    // Opens the Help links; QDesktopServices unless replaced (tests).
    static void setUrlOpener(std::function<bool(const QUrl&)> opener);
    // Whether the machine has a usable network interface, replaceable for
    // tests of the user's update request.
    static void setNetworkProbe(std::function<bool()> probe);
    // Where the update flow hands a verified package (tests); by default the
    // folder holding it is shown in the file manager.
    static void setPackageHandler(std::function<void(const QString&)> handler);

public slots:
    void onShowLoading(bool show);
    void onShowProgress(bool show, const QString& caption, int max);
    void onShowMask(bool show, const QRect& hollowRect);
    void onPreviewFullScreen(bool fullScreen);
    void onIconStitchStart(const SourceInfo& sourceInfo);
    void onIconStitchFinished(const SourceInfo& sourceInfo);
    void onCanExit();
    void onStabEnhancing(bool enable);
    void onCurJobTypeChange(RenderJob::JobType jobType);
    void onSelectIndexChanged(const QList<int>& selectIndexs);
    void onStitchFrameFinished(QSharedPointer<RenderJob> job);
    void onExpBtnClicked();
    void onExpListBtnClicked();
    void onLeftBtnClicked();
    void onSyncBtnClicked();
    // Pastes the edit options of the item synced last onto the selection.
    void pasteEditOptions();
    void onProjectBtnClicked();
    void onHistoryStepChange(int count, int cur);
    void onUpdateActionClicked();
    void onShowUpdateDialog(bool ignore, int versionCode, const QString& text);
    void onShowLatestDialog();
    void onUpdateCheckFailed(const QString& reason);
    void onDownloadStateChanged(bool start, int errorType);

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void restore() override;
    void showMax() override;

private:
    friend class MainWindowPrivate;
    std::shared_ptr<MainWindowPrivate> d;
    struct Form;
    Form* m_ui = nullptr;
    bool m_canExit = false;
    // Opens the route back (once) and takes a way back asked for meanwhile.
    void openWayBack();
    void updateHeldKeys();
};
