// The stitching page's lens calibration actions: help, run (two flows by the
// item's camera-media kind), reset and export.

#include "app/calibration/calibrationmanager.h"
#include "app/calibration/calibrationspace.h"
#include "app/calibration/calibrationtipsdialog.h"
#include "app/calibration/calibrationworker.h"
#include "app/mainwindow/progressdialog.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/page/pageform.h"
#include "app/setting/page/settingpage2stit.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/replychannel.h"
#include "base/velog.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/qt_utils/qtcommonfunction.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "external/qt_module/basewidget/widget/filedialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <mutex>

namespace settingPage2 {

namespace {

const char* const kModule = "SettingPage2Stit";

struct Services {
    std::mutex mutex;
    SettingPage2Stit::WorkerProvider worker;
    SettingPage2Stit::FolderChooser chooser;
};

Services& services()
{
    static Services s;
    return s;
}

template <typename F> F serviceCopy(F Services::*member)
{
    std::lock_guard<std::mutex> lock(services().mutex);
    return services().*member;
}

void showError(const char* key)
{
    VePublicFunc::tip(tr_key("error"), tr_key(key), velmor::EM_MESSAGEBOX_ICON_ERROR, tr_key("Ok"), nullptr);
}

void showSuccess(const char* key)
{
    VePublicFunc::tip(tr_key("Prompt"), tr_key(key), velmor::EM_MESSAGEBOX_ICON_CORRECT, tr_key("Ok"), nullptr);
}

// The canonical form of a folder that exists, else empty.
QString canonicalFolder(const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

} // namespace

void SettingPage2Stit::setWorkerProvider(WorkerProvider provider)
{
    std::lock_guard<std::mutex> lock(services().mutex);
    services().worker = std::move(provider);
}

void SettingPage2Stit::setFreeSpaceProbe(FreeSpaceProbe probe)
{
    calibration::setFreeSpaceProbe(std::move(probe));
}

void SettingPage2Stit::setFolderChooser(FolderChooser chooser)
{
    std::lock_guard<std::mutex> lock(services().mutex);
    services().chooser = std::move(chooser);
}

std::shared_ptr<CalibrationWorker> SettingPage2Stit::calibrationWorker(int cameraType)
{
    if (const WorkerProvider provider = serviceCopy(&Services::worker)) {
        return provider(cameraType);
    }
    return CalibrationManager::instance()->worker(velmor::OrvaneType(cameraType));
}

void SettingPage2Stit::setupCalibration()
{
    m_progressDialog = new ProgressDialog(this);
    m_progressDialog->setValueColor(QColor(255, 255, 255));
    m_progressDialog->setBackgroundColor(QColor(73, 73, 73));
    m_progressDialog->setForegroundColor(QColor(69, 164, 161));
    m_progressDialog->setText(tr_key("Setting_Calibration"), QString());
    m_progressDialog->close();
    // Every 360 worker receives the progress of a run from DataManager, so
    // one callback on the worker of type 4 reports all of them.
    if (const std::shared_ptr<CalibrationWorker> worker = calibrationWorker(velmor::ORVANE_TYPE_TARVO)) {
        QPointer<SettingPage2Stit> page(this);
        worker->setProgress([page](int percent) {
            if (page) {
                page->updateProgress(percent);
            }
        });
    }
}

void SettingPage2Stit::calibrationTextsOnLanguageChange()
{
    if (!m_progressDialog) {
        return;
    }
    if (isOtherMedia()) {
        m_progressDialog->setText(tr_key("Setting_Calibration"), QString());
    } else if (isZelkoMedia()) {
        m_progressDialog->setText(tr_key("Setting_Calibration"), tr_key("Setting_Calibration_Confirm_Tips"));
    }
}

void SettingPage2Stit::updateProgress(int percent)
{
    if (!m_progressDialog) {
        logW(kModule, __FUNCTION__, __LINE__, "m_progressDialog is nullptr\n");
        return;
    }
    m_progressDialog->setProgress(percent);
}

void SettingPage2Stit::onCalibrationTipsBtnClicked()
{
    CalibrationTipsDialog dialog(this);
    dialog.exec();
}

void SettingPage2Stit::onCalibrationBtnClicked()
{
    if (isZelkoMedia()) {
        onCalibrationBtnClickedZelko();
    } else if (isQuindleVr180Media() || isOtherMedia()) {
        onCalibrationBtnClickedOrvano();
    }
}

bool SettingPage2Stit::checkCalibrationTarget(const std::shared_ptr<CalibrationWorker>& worker)
{
    // The serial comes from the camera file: only one that may name a folder
    // of the calibration store is used, and the folder must lie inside the
    // store (a link placed there may not lead elsewhere).
    RenderConfig config;
    QString serial;
    if (DataManager::instance()->tryGetCurRenderConfig(config) && config.source_info.metadata) {
        serial = CalibrationWorker::serialText(config.source_info.metadata->serialNumber);
    }
    if (!CalibrationWorker::isValidSerial(serial)) {
        logW(kModule, __FUNCTION__, __LINE__, "calibration serial:%s cannot name a folder\n",
            serial.toUtf8().constData());
        showError("Setting_Calibration_Invalid_Serial");
        return false;
    }
    const QString path = worker->calibrationPath();
    const QString root = canonicalFolder(CalibrationWorker::calibrationRoot());
    const QString canonical = canonicalFolder(path);
    if (root.isEmpty() || canonical.isEmpty() || !canonical.startsWith(root + QLatin1Char('/'))) {
        logW(kModule, __FUNCTION__, __LINE__, "calibration path:%s is not inside the calibration folder\n",
            path.toUtf8().constData());
        showError("Setting_Calibration_Invalid_Path");
        return false;
    }
    return true;
}

bool SettingPage2Stit::hasCalibrationSpace(const std::shared_ptr<CalibrationWorker>& worker)
{
    const QString folder = worker->calibrationPath();
    int64_t free = 0;
    if (!folder.isEmpty()) {
        free = calibration::freeSpace(folder);
    }
    if (free < kCalibrationMinFreeBytes) {
        logW(kModule, __FUNCTION__, __LINE__, "calibration path free space:%lld is less than 500MB\n",
            static_cast<long long>(free));
        showError("Setting_Calibration_Failed_Space_Tips");
        return false;
    }
    return true;
}

void SettingPage2Stit::onCalibrationBtnClickedOrvano()
{
    const std::shared_ptr<CalibrationWorker> worker = calibrationWorker(m_calibrationCameraType);
    if (!worker) {
        logW(kModule, __FUNCTION__, __LINE__, "calibration worker is nullptr\n");
        return;
    }
    if (!checkCalibrationTarget(worker) || !hasCalibrationSpace(worker)) {
        return;
    }
    runCalibration(worker, false);
}

void SettingPage2Stit::onCalibrationBtnClickedZelko()
{
    const std::shared_ptr<CalibrationWorker> worker = calibrationWorker(velmor::ORVANE_TYPE_ZELKO);
    if (!worker) {
        logW(kModule, __FUNCTION__, __LINE__, "calibration worker is nullptr\n");
        return;
    }
    if (!checkCalibrationTarget(worker) || !hasCalibrationSpace(worker)) {
        return;
    }
    if (!m_progressDialog) {
        logW(kModule, __FUNCTION__, __LINE__, "onCalibrationBtnClickedZelko m_progressDialog is nullptr\n");
        return;
    }
    runCalibration(worker, true);
}

void SettingPage2Stit::runCalibration(const std::shared_ptr<CalibrationWorker>& worker, bool zelko)
{
    m_progressDialog->setProgress(0);
    // The worker blocks until the calibration has ended; the task holds it
    // and reaches the page only through the page's channel, on its thread.
    const std::shared_ptr<velmor::ReplyChannel> reply = m_reply;
    if (zelko) {
        // This worker reports no progress: the bar creeps by itself.
        reply->post([this] {
            if (m_progressDialog) {
                m_progressDialog->setTimerState(true);
            }
        });
    }
    // The run belongs to this editor's session and to this page: once either
    // goes it stops waiting and writes nothing.
    velmor::worksession::startOnPool([reply] { return reply->isOpen(); },
        [this, worker, reply, zelko] {
            const bool ok = worker->start();
            if (zelko) {
                logI(kModule, "runCalibration", __LINE__, "calibration finished result:%s\n", ok ? "true" : "false");
            }
            reply->post([this, zelko] {
                if (m_progressDialog) {
                    if (zelko) {
                        m_progressDialog->setTimerState(false);
                    }
                    m_progressDialog->setProgress(100);
                }
            });
            QThread::msleep(500);
            reply->post([this, ok, zelko] { finishCalibration(ok, zelko); });
        });
    m_progressDialog->exec();
}

void SettingPage2Stit::finishCalibration(bool ok, bool zelko)
{
    if (!zelko) {
        m_progressDialog->close();
        if (ok) {
            showSuccess("Setting_Calibration_Success_Tips");
        } else {
            showError("Setting_Calibration_Failed_Reason_Tips");
        }
        return;
    }
    if (ok) {
        showSuccess("Setting_Calibration_Success_Tips");
    } else {
        showError("Setting_Calibration_Failed_Tips");
    }
    m_progressDialog->close();
    // The stereo result is applied by opening the item again at its frame.
    const int index = DataManager::instance()->getCurSourceInfoIndex();
    velmor::worksession::startOnPool({}, [index] {
        emit VeSignaler::instance()->sig_mainwinow_loading(true);
        DataManager::instance()->startPreview(index, -1, false, false);
    });
}

void SettingPage2Stit::onCalibrationResetBtnClicked()
{
    const std::shared_ptr<CalibrationWorker> worker = calibrationWorker(velmor::ORVANE_TYPE_TARVO);
    if (!worker) {
        logW(kModule, __FUNCTION__, __LINE__, "calibration worker is nullptr\n");
        return;
    }
    if (!checkCalibrationTarget(worker)) {
        return;
    }
    // Removing a calibration cannot be undone: ask first.
    const int answer = VePublicFunc::question3(tr_key("Prompt"), tr_key("Setting_Calibration_Reset_Confirm"),
        velmor::EM_MESSAGEBOX_ICON_QUESTION, tr_key("Ok"), tr_key("Cancel"), nullptr);
    if (answer != velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_OK) {
        return;
    }
    if (worker->reset()) {
        showSuccess("Setting_Calibration_Reset_Success");
    } else {
        showError("Setting_Calibration_Reset_Failed");
    }
}

void SettingPage2Stit::onCalibrationOutputBtnClicked()
{
    const std::shared_ptr<CalibrationWorker> worker = calibrationWorker(velmor::ORVANE_TYPE_TARVO);
    if (!worker) {
        logW(kModule, __FUNCTION__, __LINE__, "worker is nullptr\n");
        return;
    }
    if (!checkCalibrationTarget(worker)) {
        return;
    }
    const QString title = tr_key("OutputSetting_please_choose_export_path");
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const FolderChooser chooser = serviceCopy(&Services::chooser);
    const QString folder = chooser ? chooser(this, title, desktop)
                                   : velmor::getExistingDirectory(this, title, desktop,
                                       QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty()) {
        logW(kModule, __FUNCTION__, __LINE__, "outputPath is empty\n");
        return;
    }
    if (!velmor::QtCommonFunction::isWritable(folder)) {
        logW(kModule, __FUNCTION__, __LINE__, "outputPath:%s can not write\n", folder.toUtf8().constData());
        showError("RenderTask_ListHead_Status_Failed_Tips");
        return;
    }
    if (worker->output(folder)) {
        showSuccess("Setting_Calibration_Export_Success");
    } else {
        showError("Setting_Calibration_Export_Failed");
    }
}

} // namespace settingPage2
