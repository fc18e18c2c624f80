// The source summary, the colour section and the lens calibration of the
// legacy 360 page.

#include "app/calibration/calibrationmanager.h"
#include "app/calibration/calibrationspace.h"
#include "app/calibration/calibrationtipsdialog.h"
#include "app/calibration/calibrationworker.h"
#include "app/mainwindow/progressdialog.h"
#include "app/project/data/datamanager.h"
#include "app/setting/cell/settingtitlecell.h"
#include "app/setting/mediaproc/mediainformation.h"
#include "app/setting/page/legacypagekit.h"
#include "app/setting/page/orvanesettingpage_p.h"
#include "app/setting/page/sourceInformation/filterlutwidget.h"
#include "app/setting/page/sourceInformation/sourceinformationwidget.h"
#include "app/vepublicfunc.h"
#include "base/velog.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/qt_utils/qtcommonfunction.h"
#include "media_io/ffmpeg/outputstream.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "external/qt_module/basewidget/widget/filedialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <cmath>

namespace {

const char* const kModule = "OrvaneSettingPage";

// The function-local static is built on first use and starts empty. It is returned by reference,
// so setFolderPicker assigns through it and onCalibrationOutputBtnClicked sees the new value.
OrvaneSettingPage::FolderPicker& folderPicker()
{
    static OrvaneSettingPage::FolderPicker picker;
    return picker;
}

// The value under "Exif.Photo.<name>", or "Exif.Image.<name>" when that is
// empty or missing.
QString exifValue(const std::map<std::string, std::string>& exif, const char* name)
{
    // Order decides: a tag present in both groups is taken from Exif.Photo. An empty value there
    // doesn't end the search, and a null string comes back when neither group has text.
    for (const char* group : { "Exif.Photo.", "Exif.Image." }) {
        const auto it = exif.find(std::string(group) + name);
        if (it != exif.end() && !it->second.empty()) {
            return QString::fromStdString(it->second);
        }
    }
    return QString();
}

// Unsigned parts of "n/d"; false without two parts.
bool rationalParts(const QString& text, QString& first, QString& second)
{
    // "1/200" gives "1" and "200". A missing tag arrives as an empty string, which splits into one
    // part and fails here, with both outputs left untouched. The parts stay text, so each caller
    // picks its own number conversion.
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() < 2) {
        return false;
    }
    first = parts[0].trimmed();
    second = parts[1].trimmed();
    return true;
}

} // namespace

using legacypage::lang;

void OrvaneSettingPage::setFreeSpaceProbe(FreeSpaceProbe probe)
{
    calibration::setFreeSpaceProbe(std::move(probe));
}

// Passing an empty picker brings the standard folder dialog back.
void OrvaneSettingPage::setFolderPicker(FolderPicker picker)
{
    folderPicker() = std::move(picker);
}

QString OrvaneSettingPage::bitDepthText(int depth)
{
    static const char* const texts[] = { "8bit", "10bit", "12bit", "14bit", "16bit" };
    // The depth is an index, not a bit count: 1 gives "10bit" and 4 gives "16bit". Anything
    // outside 0 to 4 gives a null string.
    return depth >= 0 && depth < 5 ? QString::fromLatin1(texts[depth]) : QString();
}

QString OrvaneSettingPage::exposureText(const std::map<std::string, std::string>& exif, bool hdr)
{
    // ISO replaces this placeholder, while the later parts are appended to whatever stands here.
    // With ISO 100, 1/200, 28/10 and 0/10 the result is "ISO 100, 1/200s, f/2.8, 0EV"; without an
    // ISO value it starts with the unknown text instead.
    QString text = lang("Setting_FileInfo_Unknown");
    const QString iso = exifValue(exif, "ISOSpeedRatings");
    if (!iso.isEmpty()) {
        text = QStringLiteral("ISO %1").arg(iso);
    }

    QString first;
    QString second;
    if (rationalParts(exifValue(exif, "ExposureTime"), first, second)) {
        // Text that isn't a number converts to 0, so it ends in the same branch as a real zero and
        // adds no shutter part.
        const qulonglong n = first.toULongLong();
        const qulonglong d = second.toULongLong();
        QString shutter;
        if (n == 0) {
            shutter.clear();
        } else if (d > n) {
            // Integer division reduces the fraction to one over a whole number: 10/2000 becomes
            // "1/200", and 3/10 becomes "1/3".
            shutter = QStringLiteral("1/%1").arg(d / n);
        } else if (d > 0) {
            // Times of a second or more are cut, not rounded, to two decimals: 5/2 prints as
            // "2.500000", the dot is at index 1, and the first 4 characters give "2.50". A zero
            // denominator reaches neither branch and leaves the shutter empty.
            shutter = QString::number(double(n) / double(d), 'f', 6);
            const int dot = shutter.indexOf(QLatin1Char('.'));
            shutter = shutter.left(dot + 3);
        }
        if (!shutter.isEmpty()) {
            text += QStringLiteral(", ") + QStringLiteral("%1s").arg(shutter);
        }
    }
    if (rationalParts(exifValue(exif, "FNumber"), first, second)) {
        const float b = second.toFloat();
        if (b != 0.0f) {
            const float a = first.toFloat();
            // "f/2.8", and "f/11." for whole numbers of two digits.
            text += QStringLiteral(", ") + (QStringLiteral("f/") + QString::number(double(a / b), 'f', 6)).left(5);
        }
    }
    if (rationalParts(exifValue(exif, "ExposureBiasValue"), first, second)) {
        // The parts are read as signed values here, and the division keeps whole steps only, cut
        // toward zero: 4/3 shows as 1EV and -7/3 as -2EV. A zero denominator shows as 0EV.
        const long long n = static_cast<long long>(first.toDouble());
        const long long d = static_cast<long long>(second.toDouble());
        const long long ev = d == 0 ? 0 : n / d;
        text += QStringLiteral(", %1EV").arg(ev);
    }
    if (hdr) {
        text += QStringLiteral(", DR");
    }
    return text;
}

QString OrvaneSettingPage::videoColorText(int depth, int colorProfile, bool hdr, bool* logOrHdr)
{
    // These defaults are also the answer for a profile the switch doesn't know: Rec.2020, Normal,
    // no transfer name and a false flag.
    const char* primaries = "Rec.2020";
    const char* transfer = "";
    const char* profile = "Normal";
    bool flag = false;
    switch (colorProfile) {
    case 0:
        primaries = "Rec.709";
        transfer = "SDR";
        break;
    case 1:
        profile = "VM-Log";
        flag = true;
        break;
    case 2:
        transfer = "HLG";
        flag = true;
        break;
    case 3:
        transfer = "HLG";
        profile = "Pro";
        flag = true;
        break;
    default:
        break;
    }
    // The output is optional. It follows the colour profile alone; the hdr argument only adds "DR"
    // to the text.
    if (logOrHdr) {
        *logOrHdr = flag;
    }
    QString text = bitDepthText(depth);
    for (const char* part : { primaries, transfer, profile, hdr ? "DR" : "" }) {
        // Skipping empty parts avoids doubled commas. Depth 1 with profile 1 gives "10bit,
        // Rec.2020, VM-Log", and depth 0 with profile 0 gives "8bit, Rec.709, SDR, Normal".
        if (*part) {
            text += QStringLiteral(", %1").arg(QString::fromLatin1(part));
        }
    }
    return text;
}

// Maps the widget's choice to the stored number: 0 to 2, 1 to 0, 2 to 1. It must stay the inverse
// of choiceFromColorSpace, or a stored choice would come back as a different one on the next
// refresh.
int OrvaneSettingPage::colorSpaceFromChoice(int choice)
{
    switch (choice) {
    case 0:
        return 2;
    case 2:
        return 1;
    default:
        return 0;
    }
}

// The way back: 0 to 1, 1 to 2, and 2 or any unknown number to choice 0.
int OrvaneSettingPage::choiceFromColorSpace(int colorSpace)
{
    switch (colorSpace) {
    case 0:
        return 1;
    case 1:
        return 2;
    default:
        return 0;
    }
}

// Has to run before updateFilterLuts for the same item, because that method decides what to show
// from the m_isLogOrHdr value left here.
void OrvaneSettingPagePrivate::updateSourceInformation(const SourceInfo& source, bool isPhoto)
{
    SourceInformationWidget* summary = page->ui->sourceInfomationContainer;
    const bool interval = source.isInterval();
    summary->setPhotoOrVideo(isPhoto, interval);
    // Cleared up front since only the video branch sets it; otherwise a photo shown after a log
    // video would inherit the flag.
    m_isLogOrHdr = false;
    summary->setResolutionFps(
        source.display_width, source.display_height, static_cast<float>(source.video_fps), !isPhoto && !interval);
    summary->setPath(source.file_name);
    const QString fileType = QFileInfo(source.file_name).suffix().toUpper();
    const bool hdr = source.metadata && source.metadata->hdr;

    QString color = lang("Setting_FileInfo_Unknown");
    QString encodeFormat;
    // Interval items are summarised like photos, with bit depth and exposure, and their encode
    // format stays empty. A video without a stream keeps the unknown colour text.
    if (isPhoto || interval) {
        color = OrvaneSettingPage::bitDepthText(source.bit_depth);
        summary->setExposureParameter(OrvaneSettingPage::exposureText(source.exif_values, hdr));
    } else if (source.video_stream) {
        encodeFormat = mediainfo::codecName(source.video_stream->codecId, mediainfo::Family::Orvane);
        if (encodeFormat.isEmpty()) {
            encodeFormat = lang("Setting_FileInfo_Unknown");
        }
        color = OrvaneSettingPage::videoColorText(source.bit_depth, source.color_profile, hdr, &m_isLogOrHdr);
    }
    summary->setColorRange(color);
    summary->setEncodeFormatAndFileType(encodeFormat, fileType);
    summary->setFixedHeight(summary->calculateHeight());
}

void OrvaneSettingPagePrivate::updateFilterLuts(velmor::OrvaneType camera, const RenderConfig& config)
{
    OrvaneSettingPage::Form* ui = page->ui;
    // Other cameras lose the whole section, and the early return comes before m_loadingColor is
    // raised.
    if (camera != velmor::ORVANE_TYPE_TARVO_MAX) {
        ui->filterTitleWidget->hide();
        ui->filterContainer->hide();
        return;
    }
    // Loading shows the item's choices; what the widget reports meanwhile is
    // not stored (a refresh never writes).
    m_loadingColor = true;
    ui->filterContainer->setVmLog(config.source_info.color_profile == 1);
    ui->filterTitleWidget->setVisible(m_isLogOrHdr);
    // Two conditions must hold: log or HDR material, and the title cell switched on.
    ui->filterContainer->setVisible(m_isLogOrHdr && ui->filterTitleWidget->isSwitched());
    if (m_isLogOrHdr) {
        ui->filterContainer->setColorSpaceString(
            FilterLutWidget::FilterColorSpace(OrvaneSettingPage::choiceFromColorSpace(config.output_color_space)));
        ui->filterContainer->setLutFileNames(config.lut_files);
        ui->filterContainer->setCurLutFileName(config.cur_LUT);
    }
    // Every path that raises the flag must reach this line. If it stayed up, onColorSpaceSelected
    // and onLutSelected would drop all the user's choices.
    m_loadingColor = false;
}

void OrvaneSettingPagePrivate::onColorSpaceSelected(int choice)
{
    if (m_loadingColor) {
        return;
    }
    const int space = OrvaneSettingPage::colorSpaceFromChoice(choice);
    edit([space](RenderConfig& c) { c.output_color_space = space; });
}

void OrvaneSettingPagePrivate::onLutSelected(const QString& name, const QStringList& names)
{
    if (m_loadingColor) {
        return;
    }
    // The selected name and the list are stored in one edit, so the configuration never holds a
    // name from one report with the list from another.
    edit([name, names](RenderConfig& c) {
        c.cur_LUT = name;
        c.lut_files = names;
    });
}

void OrvaneSettingPagePrivate::updateProgress(int value)
{
    // The queued call carries a guarded copy, not the raw pointer. The dialog may be deleted
    // before the page's event loop gets to the call, and the copy is then null.
    QPointer<ProgressDialog> dialog(m_progressDialog);
    QMetaObject::invokeMethod(
        page,
        [dialog, value] {
            if (!dialog) {
                logW(kModule, "updateProgress", __LINE__, "m_progressDialog is nullptr");
                return;
            }
            dialog->setProgress(value);
        },
        Qt::QueuedConnection);
}

void OrvaneSettingPagePrivate::finishCalibration(bool ok)
{
    // Closing the dialog ends the exec() in which onCalibrationBtnClicked waits, and it happens
    // before the result message is shown.
    if (m_progressDialog) {
        m_progressDialog->close();
    }
    if (ok) {
        VePublicFunc::tip(lang("Prompt"), lang("Setting_Calibration_Success_Tips"), velmor::EM_MESSAGEBOX_ICON_CORRECT,
            lang("Ok"), nullptr);
    } else {
        VePublicFunc::tip(lang("error"), lang("Setting_Calibration_Failed_Reason_Tips"),
            velmor::EM_MESSAGEBOX_ICON_ERROR, lang("Ok"), nullptr);
    }
}

void OrvaneSettingPage::onCalibrationTipsBtnClicked()
{
    if (!d->m_calibrationTipsDialog) {
        logW(kModule, "onCalibrationTipsBtnClicked", __LINE__, "calibration tips dialog is nullptr");
        return;
    }
    d->m_calibrationTipsDialog->raise();
    d->m_calibrationTipsDialog->exec();
}

void OrvaneSettingPage::onCalibrationBtnClicked()
{
    // The pool task captures this shared pointer, which keeps the worker alive for the whole run.
    std::shared_ptr<CalibrationWorker> worker = CalibrationManager::instance()->worker(velmor::ORVANE_TYPE_TARVO);
    if (!worker) {
        logW(kModule, "onCalibrationBtnClicked", __LINE__, "calibration worker is nullptr");
        return;
    }
    const QString folder = worker->calibrationPath();
    const qint64 free = calibration::freeSpace(folder);
    // Space is checked before anything starts; exactly kMinFreeBytes is enough.
    if (free < calibration::kMinFreeBytes) {
        logW(kModule, "onCalibrationBtnClicked", __LINE__, "calibration path free space:%lld is less than 500MB",
            static_cast<long long>(free));
        VePublicFunc::tip(lang("error"), lang("Setting_Calibration_Failed_Space_Tips"),
            velmor::EM_MESSAGEBOX_ICON_ERROR, lang("Ok"), nullptr);
        return;
    }
    // The same dialog serves each run, so the 100 left by an earlier one has to be cleared.
    d->m_progressDialog->setProgress(0);
    // The run reports through the page's channel only: the page's data is
    // there as long as the channel is open.
    const std::shared_ptr<velmor::ReplyChannel> reply = d->m_reply;
    OrvaneSettingPagePrivate* const priv = d.get();
    // The run stops waiting and writes nothing once the editor or this page goes.
    velmor::worksession::startOnPool([reply] { return reply->isOpen(); },
        [worker, reply, priv] {
            // This blocks the pool thread until the calibration ends; the page's thread stays free
            // to draw the dialog.
            const bool ok = worker->start();
            reply->post([priv] { priv->updateProgress(100); });
            // Leaves the full bar visible for half a second before the next reply closes the
            // dialog.
            QThread::msleep(500);
            reply->post([priv, ok] { priv->finishCalibration(ok); });
        });
    // Comes after the start because it doesn't return until the dialog closes. Its event loop also
    // lets the posted replies run in the meantime.
    d->m_progressDialog->exec();
}

void OrvaneSettingPage::onCalibrationResetBtnClicked()
{
    std::shared_ptr<CalibrationWorker> worker = CalibrationManager::instance()->worker(velmor::ORVANE_TYPE_TARVO);
    if (!worker) {
        logW(kModule, "onCalibrationResetBtnClicked", __LINE__, "calibration worker is nullptr");
        return;
    }
    worker->reset();
}

void OrvaneSettingPage::onCalibrationOutputBtnClicked()
{
    std::shared_ptr<CalibrationWorker> worker = CalibrationManager::instance()->worker(velmor::ORVANE_TYPE_TARVO);
    if (!worker) {
        logW(kModule, "onCalibrationOutputBtnClicked", __LINE__, "worker is nullptr");
        return;
    }
    // A picker that has been set replaces the dialog; otherwise the choice starts at the desktop
    // folder.
    const QString folder = folderPicker()
        ? folderPicker()(this)
        : velmor::getExistingDirectory(this, lang("OutputSetting_please_choose_export_path"),
            QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // No folder chosen: the click ends with a log line and no message to the user.
    if (folder.isEmpty()) {
        logW(kModule, "onCalibrationOutputBtnClicked", __LINE__, "outputPath is empty");
        return;
    }
    // The export starts only for a writable folder; any other gets the error message below.
    if (velmor::QtCommonFunction::isWritable(folder)) {
        worker->output(folder);
        return;
    }
    logW(kModule, "onCalibrationOutputBtnClicked", __LINE__, "outputPath:%s can not write", qUtf8Printable(folder));
    VePublicFunc::tip(lang("error"), lang("RenderTask_ListHead_Status_Failed_Tips"), velmor::EM_MESSAGEBOX_ICON_ERROR,
        lang("Ok"), nullptr);
}
