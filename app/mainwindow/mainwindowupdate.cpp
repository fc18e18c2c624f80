// The editor window's side of the self-update: the worker's set-up, the
// check at opening and on request, the prompt, the download with its
// progress dialog, and the verified package handed to the user.

#include "app/feedback/feedbackmanager.h"
#include "app/feedback/updatedialog.h"
#include "app/mainwindow/mainwindow.h"
#include "app/mainwindow/mainwindow_p.h"
#include "app/mainwindow/progressdialog.h"
#include "app/vepublicfunc.h"
#include "app/veversion.h"
#include "external/qt_module/updateworker/updateworker.h"

#include <QNetworkInterface>
#include <QPointer>
#include <QStandardPaths>
#include <QtDebug>

#ifndef VE_UPDATE_TENANT_ID
// Runs the self-update from the version check to the downloaded package. initUpdateWorker
// configures the worker and connects its signals to window slots through queued connections. A
// check ends in an offer, an up-to-date notice or a failure, and m_autoCheckUpdate decides whether
// the user hears of it. Accepting the offer leads to startDownload, whose progress is posted to
// the progress dialog, while onDownloadStateChanged opens and closes that dialog and finally shows
// the package or an error.
#define VE_UPDATE_TENANT_ID ""
#endif

namespace {

using Lang = velmor::VeLanguageManager;

// Process-wide replacement for the network test, empty by default. Like packageHandler below, it
// is a local static returned by reference, so the setter and the reader share one object.
std::function<bool()>& networkProbe()
{
    static std::function<bool()> probe;
    return probe;
}

std::function<void(const QString&)>& packageHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}

QString text(const char* key)
{
    return Lang::instance()->getValue(QString::fromLatin1(key));
}

// The version a.b.c.d as a * 10^6 + b * 10^4 + c * 10^2 + d.
int versionCode()
{
    return VePublicFunc::getVersionValue(QStringLiteral(VE_VERSION_NAME));
}

} // namespace

void MainWindow::setNetworkProbe(std::function<bool()> probe)
{
    networkProbe() = std::move(probe);
}

void MainWindow::setPackageHandler(std::function<void(const QString&)> handler)
{
    packageHandler() = std::move(handler);
}

// Maps the language to the code the worker is given. Everything but Chinese and Japanese falls
// back to US, including Auto and Traditional Chinese.
QString MainWindowPrivate::getLanguage(int language)
{
    if (language == Lang::EM_LANGUAGE_CHINESE) {
        return QStringLiteral("CN");
    }
    if (language == Lang::EM_LANGUAGE_JAPANESE) {
        return QStringLiteral("JP");
    }
    return QStringLiteral("US");
}

// Takes an int because it serves both checkCondition() and the download's end. Both callers sort
// out EM_NO_ERROR first; that value, like any unlisted one, gives an empty string.
QString MainWindowPrivate::getUpdateError(int error)
{
    switch (error) {
    case velmor::UpdateWorker::EM_NETWORK_ERROR:
        return text("MainWindow_Update_Network_Error");
    case velmor::UpdateWorker::EM_INVALID_PACKAGE:
        return text("MainWindow_Update_File_InValid");
    case velmor::UpdateWorker::EM_PATH_NOT_EXISTS:
        return text("RenderTask_Path_Not_Exists");
    case velmor::UpdateWorker::EM_PATH_NOT_WRITABLE:
        return text("MainWindow_Update_Path_Not_Permit");
    case velmor::UpdateWorker::EM_NO_SPACE:
        return text("MainWindow_Update_Space_Not_Enough");
    default:
        return QString();
    }
}

QString MainWindowPrivate::updateTitle()
{
    if (VePublicFunc::isQuindleProject()) {
        return QStringLiteral("Quindle Studio");
    }
    if (VePublicFunc::isDremi360Project()) {
        return QStringLiteral("DREMI360Studio");
    }
    return QStringLiteral("StudioOV");
}

// Looks at local interfaces and sends nothing, so true means a link is up, not that the update
// service can be reached.
bool MainWindowPrivate::MainWindowHelper::checkNetworkValid()
{
    if (networkProbe()) {
        return networkProbe()();
    }
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& netInterface : interfaces) {
        qInfo() << "checkNetworkValid" << netInterface.flags() << netInterface.type()
                << netInterface.humanReadableName() << netInterface.name();
        const bool up = netInterface.flags().testFlag(QNetworkInterface::IsUp)
            && netInterface.flags().testFlag(QNetworkInterface::IsRunning);
        // Loopback, tunnel and other interface types do not count: a running loopback beside a
        // switched-off Wi-Fi adapter gives false.
        const bool kind
            = netInterface.type() == QNetworkInterface::Ethernet || netInterface.type() == QNetworkInterface::Wifi;
        if (netInterface.isValid() && up && kind) {
            return true;
        }
    }
    return false;
}

void MainWindowPrivate::initUpdateWorker()
{
    updateWorker = std::make_shared<velmor::UpdateWorker>();
    // Title, version, language and tenant are all handed over before init() is called.
    updateWorker->setTitle(updateTitle());
    updateWorker->setVersion(versionCode());
    updateWorker->setLanguage(getLanguage(Lang::instance()->getCurLanguage()));
    // The OEM tenant is a build setting, empty unless the build names one.
    const QString tenant = QStringLiteral(VE_UPDATE_TENANT_ID);
    if (VePublicFunc::isDremi360Project() && !tenant.isEmpty()) {
        updateWorker->setTenantId(tenant);
    }
    updateWorker->init();
    // A queued connection copies its arguments into an event, which needs the enum known to Qt's
    // type system. Without this the download signal could not be delivered.
    qRegisterMetaType<velmor::UpdateWorker::EM_UPDATE_ERROR_TYPE>("velmor::UpdateWorker::EM_UPDATE_ERROR_TYPE");
    velmor::UpdateWorker* worker = updateWorker.get();
    // Queued delivery runs the slots from the window's event loop after the worker's emit has
    // returned, so a slot that opens a modal dialog does not hold up the worker.
    QObject::connect(
        worker, &velmor::UpdateWorker::showUpdateDialog, q, &MainWindow::onShowUpdateDialog, Qt::QueuedConnection);
    QObject::connect(
        worker, &velmor::UpdateWorker::showLatestDialog, q, &MainWindow::onShowLatestDialog, Qt::QueuedConnection);
    QObject::connect(
        worker, &velmor::UpdateWorker::checkFailed, q, &MainWindow::onUpdateCheckFailed, Qt::QueuedConnection);
    QObject::connect(
        worker, &velmor::UpdateWorker::downloadStateChanged, q,
        [window = q](bool start, velmor::UpdateWorker::EM_UPDATE_ERROR_TYPE error) {
            // The slot is declared with a plain int, so the enum is converted here.
            window->onDownloadStateChanged(start, int(error));
        },
        Qt::QueuedConnection);
}

// Leaves m_autoCheckUpdate alone: while the flag is still true, the result counts as automatic,
// and just an offer the user has not ignored is shown.
void MainWindow::checkVersion()
{
    if (d->updateWorker) {
        d->updateWorker->checkSoftwareVersion();
    }
}

void MainWindow::onUpdateActionClicked()
{
    const bool valid = MainWindowPrivate::MainWindowHelper::checkNetworkValid();
    qInfo() << "onUpdateActionClicked"
            << "isNetWorkValid: " << valid;
    // Without a network the request ends here, before the click is counted and before the flag
    // changes.
    if (!valid) {
        VePublicFunc::tip(text("Prompt"), text("MainWindow_Update_Network_Unavailable"),
            velmor::EM_MESSAGEBOX_ICON_ERROR, text("Ok"), nullptr);
        return;
    }
    FeedbackManager* usage = FeedbackManager::instance();
    usage->setUpdateClickedCount(usage->getUpdateClickedCount() + 1);
    // Must be cleared before the check starts, since the result slots read it to tell a user's
    // request from an automatic check.
    d->m_autoCheckUpdate = false;
    d->updateWorker->checkSoftwareVersion();
}

void MainWindow::onShowUpdateDialog(bool ignore, int versionCode, const QString& notes)
{
    // An ignored version is passed over in silence by the automatic check, but the user's own
    // request still offers it.
    if (d->m_autoCheckUpdate && ignore) {
        return;
    }
    const QString noDefault = QStringLiteral("noDefault");
    const QString type = QStringLiteral("type");
    MainWindowPrivate* self = d.get();
    // The Ignore button's closure holds a shared pointer, so the worker lives at least as long as
    // that button's action.
    std::shared_ptr<velmor::UpdateWorker> worker = d->updateWorker;
    QList<UpdateBtn> buttons;
    // The automatic offer has Ignore, Next time and Update; the requested one has Cancel and
    // Update. Just Ignore stores the version, while Next time and Cancel have empty actions and
    // leave no trace.
    if (d->m_autoCheckUpdate) {
        buttons.append(UpdateBtn(text("MainWindow_Update_Ignore"), type, noDefault,
            [worker, versionCode] { worker->setIgnoreVersion(versionCode); }));
        buttons.append(UpdateBtn(text("MainWindow_Update_NextTime"), type, noDefault, [] {}));
    } else {
        buttons.append(UpdateBtn(text("MainWindow_Update_Cancle"), type, noDefault, [] {}));
    }
    buttons.append(
        UpdateBtn(text("MainWindow_Update"), type, QStringLiteral("default"), [self] { self->startDownload(); }));
    FeedbackManager* usage = FeedbackManager::instance();
    usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, false);
    UpdateDialog::custom(QStringLiteral(VE_VERSION_NAME), notes, buttons, this);
    usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
}

void MainWindow::onShowLatestDialog()
{
    if (d->m_autoCheckUpdate) {
        return;
    }
    FeedbackManager* usage = FeedbackManager::instance();
    usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, false);
    VePublicFunc::tip(text("MainWindow_Update"), text("MainWindow_Update_Version_Is_Up_To_Data"),
        velmor::EM_MESSAGEBOX_ICON_CORRECT, text("MainWindow_Update_Confirm"), nullptr);
    usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
}

void MainWindow::onUpdateCheckFailed(const QString& reason)
{
    // The reason goes to the log alone; the user sees a fixed text.
    qWarning() << "onUpdateCheckFailed" << reason;
    // The automatic check stays silent; the user's request gets an answer.
    if (d->m_autoCheckUpdate) {
        return;
    }
    VePublicFunc::tip(text("Prompt"), text("MainWindow_Update_Service_Unreachable"), velmor::EM_MESSAGEBOX_ICON_ERROR,
        text("Ok"), nullptr);
}

void MainWindowPrivate::startDownload()
{
    // The path is set before checkCondition(), whose possible errors include a missing or
    // unwritable path and too little space.
    updateWorker->setUpdatePath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const int condition = updateWorker->checkCondition();
    if (condition != velmor::UpdateWorker::EM_NO_ERROR) {
        VePublicFunc::tip(
            text("error"), getUpdateError(condition), velmor::EM_MESSAGEBOX_ICON_ERROR, text("Ok"), nullptr);
        // Nothing has been started at this point, so the progress dialog never opens for a failed
        // condition.
        return;
    }
    QPointer<MainWindow> window(q);
    updateWorker->download([window](int progress) {
        qDebug() << "operator()"
                 << "progress:" << progress;
        // Keeps the value within 0 to 100: -5 becomes 0 and 150 becomes 100.
        const int value = progress < 1 ? 0 : (progress > 100 ? 100 : progress);
        if (!window) {
            return;
        }
        // Posts the value to the window's thread, whichever thread the callback runs on, because
        // widgets may be touched only there. The window and its dialog are tested again on
        // delivery, as either can be gone by then.
        QMetaObject::invokeMethod(
            window.data(),
            [window, value] {
                if (window && window->progressDialog()) {
                    window->progressDialog()->setProgress(value);
                }
            },
            Qt::QueuedConnection);
    });
}

void MainWindowPrivate::showPackage()
{
    const QString package = updateWorker->update();
    qInfo() << "showPackage" << package;
    // An installed handler receives the path even when it is empty; the default way skips an empty
    // one.
    if (packageHandler()) {
        packageHandler()(package);
    } else if (!package.isEmpty()) {
        VePublicFunc::locateFile(package);
    }
}

void MainWindow::onDownloadStateChanged(bool start, int errorType)
{
    // Both the start and the end reset the bar, so a new download does not open with the last
    // one's value.
    if (d->progressDialog) {
        d->progressDialog->setProgress(0);
    }
    if (start) {
        if (d->progressDialog) {
            // exec() runs its own event loop, in which the progress values and the end signal
            // still arrive. The end signal calls this slot again, closes the dialog and so lets
            // this exec() return.
            d->progressDialog->exec();
        }
        return;
    }
    // Closed before the package or the error is shown, so the progress dialog does not stay open
    // behind either.
    if (d->progressDialog) {
        d->progressDialog->close();
    }
    if (errorType == velmor::UpdateWorker::EM_NO_ERROR) {
        // The verified package is shown to the user; the program goes on.
        d->showPackage();
        return;
    }
    VePublicFunc::tip(text("error"), MainWindowPrivate::getUpdateError(errorType), velmor::EM_MESSAGEBOX_ICON_ERROR,
        text("Ok"), nullptr);
}
