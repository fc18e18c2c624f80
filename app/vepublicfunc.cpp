/*
 * Gives panels and the export pipeline static helpers for edition tests, time codes, widget state,
 * export estimates and output names. The edition tests compare the text from productName(), so the
 * linked edition unit decides the branding at run time. These helpers keep no state of their own:
 * shared flags sit in VeApplication and notices go out through VeSignaler. The size and memory
 * figures are rough forecasts computed from the settings, without encoding anything. Output names
 * are checked against the disk but no file is created.
 */
#include "app/vepublicfunc.h"

#include "app/project/data/exportrates.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/sourceinfo.h"
#include "app/veapplication.h"
#include "app/veedition.h"
#include "app/vesignaler.h"
#include "base/winsysteminfo.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/widget/translucency.h"

#include <JlCompress.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QLayout>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cmath>

VePublicFunc::VePublicFunc(QObject* parent)
    : QObject(parent)
{
}

QString VePublicFunc::productName()
{
    return QString::fromUtf8(veEditionProductName());
}

bool VePublicFunc::isDremi360Name(const QString& name)
{
    // The match is exact, including case and spaces, so a new spelling of the name in the edition
    // unit has to be added here too.
    return name == QLatin1String("DREMI360") || name == QLatin1String("DREMI 360 Studio");
}

bool VePublicFunc::isQuindleName(const QString& name)
{
    return name == QLatin1String("Quindle");
}

bool VePublicFunc::isDremi360Project()
{
    return isDremi360Name(productName());
}

bool VePublicFunc::isQuindleProject()
{
    return isQuindleName(productName());
}

bool VePublicFunc::isOrvaneProject()
{
    // This is the fallback edition: a product name that neither other test knows lands here, which
    // is why the three tests never overlap.
    return !isDremi360Project() && !isQuindleProject();
}

QColor VePublicFunc::accentColor()
{
    return isQuindleProject() ? QColor(0xF5, 0x6B, 0x00) : QColor(69, 164, 161);
}

QString VePublicFunc::getQuitString()
{
    QString text = velmor::VeLanguageManager::instance()->getValue(QStringLiteral("System_Menu_Quit_Application"));
    if (isDremi360Project()) {
        // The translated text carries one brand's name, which is swapped only for this edition; a
        // translation that spells it differently comes back unchanged.
        text.replace(QStringLiteral("Orvane Studio"), QStringLiteral("DREMI 360 Studio"), Qt::CaseSensitive);
    }
    return text;
}

QString VePublicFunc::languageCode(int languageType)
{
    // The position in the table is the language type, so entries must keep their order: 4 gives
    // "jp". A type outside 0 to 11 gives an empty string.
    static const char* const kCodes[] = { "auto", "en", "cn", "tc", "jp", "de", "fr", "it", "es", "ru", "kr", "tr" };
    if (languageType < 0 || languageType >= static_cast<int>(sizeof(kCodes) / sizeof(kCodes[0]))) {
        return QString();
    }
    return QString::fromLatin1(kCodes[languageType]);
}

QString VePublicFunc::getCurLanguageName()
{
    return languageCode(velmor::VeLanguageManager::instance()->getCurLanguage());
}

QString VePublicFunc::getTimeWithFrameNum(long frame, double fps)
{
    // Fractional rates are rounded to whole frames per second, so 29.97 counts as 30. Infinity and
    // NaN are caught first because converting them to an integer is undefined. Example: frame
    // 111757 at 29.97 is 3725 seconds and 7 frames, shown as 01:02:05:07.
    long rate = std::isfinite(fps) ? static_cast<long>(fps + 0.5) : 1;
    if (rate < 1) {
        rate = 1; // a frame rate below 0.5 would divide by zero
    }
    if (frame < 0) {
        frame = 0;
    }
    const long ff = frame % rate;
    const long s = frame / rate;
    // Hours are not wrapped: a time code of a long recording keeps counting.
    const long parts[4] = { s / 3600, (s / 60) % 60, s % 60, ff };
    QStringList fields;
    for (long p : parts) {
        fields << (p < 10 ? QStringLiteral("0%1").arg(p) : QString::number(p));
    }
    return fields.join(QLatin1Char(':'));
}

int VePublicFunc::getTrackSegmentIndex(const std::vector<RenderConfig::TrackingSegment>& segments, int frame)
{
    for (size_t i = 0; i < segments.size(); ++i) {
        // Both ends belong to the segment. If segments overlap, the first in the list wins, and a
        // frame in none of them gives -1.
        if (segments[i].valid_start_idx <= frame && frame <= segments[i].valid_end_idx) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool VePublicFunc::isVr180(const SourceInfo& info)
{
    return info.isVR180Media();
}

bool VePublicFunc::isMainThread()
{
    const VeApplication* app = VeApplication::instance();
    if (app && app->m_mainThreadId) {
        return QThread::currentThreadId() == app->m_mainThreadId;
    }
    // Before start-up records it: the thread of the application object.
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void VePublicFunc::noBlockDelay(long ms)
{
    // The nested loop lets timers, input and queued signals run during the wait, so a caller must
    // expect its own object or the state it read to have changed afterwards. A negative delay
    // counts as 0.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(std::max(0L, ms)), &loop, &QEventLoop::quit);
    loop.exec();
}

void VePublicFunc::setVisible(QWidget* widget, bool visible)
{
    if (!widget) {
        qWarning().noquote() << "setVisible"
                             << "widget is nullptr";
        return;
    }
    // isHidden() is the widget's own flag, while isVisible() also depends on its parents. A child
    // already set to show inside a hidden parent is therefore left alone, and repeated calls cost
    // nothing.
    if (widget->isHidden() == visible) {
        widget->setVisible(visible);
    }
}

void VePublicFunc::settleLayouts(QWidget* widget)
{
    if (!widget) {
        return;
    }
    // Pre-order, read backwards: each widget after all the widgets inside it.
    const QList<QWidget*> inside = widget->findChildren<QWidget*>();
    for (auto it = inside.crbegin(); it != inside.crend(); ++it) {
        if (QLayout* layout = (*it)->layout()) {
            layout->activate();
        }
    }
    // findChildren() leaves out the widget itself, so its own layout is activated last, when the
    // size hints of everything inside are settled.
    if (QLayout* layout = widget->layout()) {
        layout->activate();
    }
}

void VePublicFunc::hideFov()
{
    if (VeApplication* app = VeApplication::instance()) {
        // The flag is set before the signal goes out, so a directly connected receiver that reads
        // it already sees the new value.
        app->m_hideFov = true;
    }
    emit VeSignaler::instance()->sig_hideFov();
}

void VePublicFunc::setComboBoxTrans(QComboBox* box)
{
    if (!box || !box->view()) {
        return;
    }
    // The view's top-level window is the container that opens as the drop-down list, so the flags
    // go there and not on the box. Changing window flags hides a window that is showing, so call
    // this before the list is opened.
    QWidget* popup = box->view()->window();
    if (!popup) {
        return;
    }
    popup->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    velmor::setTranslucentBackground(popup);
}

qreal VePublicFunc::getScreenScale(QWidget* widget)
{
    if (!widget) {
        return 1.0;
    }
    // A window has no handle until its native window is created; until then the scale is reported
    // as 1.0.
    QScreen* screen = widget->window()->windowHandle() ? widget->window()->windowHandle()->screen() : nullptr;
    if (!screen) {
        return 1.0;
    }
    return screen->devicePixelRatio();
}

bool VePublicFunc::compressDir(const QString& zipFile, const QString& folder, bool recursive)
{
    return JlCompress::compressDir(zipFile, folder, recursive);
}

QStringList VePublicFunc::extractDir(const QString& zipFile, const QString& folder)
{
    return JlCompress::extractDir(zipFile, folder);
}

// --- export estimates and file names ---

void VePublicFunc::getPreviewResolution(int& width, int& height, RenderConfig::ProjectionMode mode, float aspectRatio)
{
    constexpr int kLongSide = 1920;
    // A stored ratio of 0 (or a damaged one) would divide by zero.
    if (!std::isfinite(aspectRatio) || aspectRatio <= 0.0f) {
        aspectRatio = 16.0f / 9.0f;
    }
    // The long side is fixed at 1920 and the other follows from the ratio: 2.0 gives 1920 x 960,
    // 0.5625 gives 1080 x 1920. An equirectangular picture takes 1920 as its width whatever the
    // ratio.
    if (mode == RenderConfig::PROJECTION_EQUIRECTANGULAR || aspectRatio > 1.0f) {
        width = kLongSide;
        height = static_cast<int>(static_cast<float>(kLongSide) / aspectRatio);
    } else {
        width = static_cast<int>(static_cast<float>(kLongSide) * aspectRatio);
        height = kLongSide;
    }
}

qint64 VePublicFunc::getOutputSize(const OutputInfo& output, const RenderConfig& config, int doneCount)
{
    const SourceInfo& source = config.source_info;
    const QString path = source.file_name;
    QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        return 0;
    }
    const qint64 sourceBytes = info.size();
    // Both end frames are exported, hence the + 1: frames 10 to 19 make 10.
    const qint64 n = static_cast<qint64>(config.end_frm_idx) - config.start_frm_idx + 1;
    if (output.outputType == OutputInfo::OUTPUT_IMAGE) {
        const qint64 p = static_cast<qint64>(output.width) * output.height;
        // A JPEG is taken as a tenth of its 3 bytes per pixel, so 1920 x 1080 comes to 622080
        // bytes; other formats count 4 bytes per pixel. Images already done are subtracted, while
        // the video estimates below ignore doneCount.
        const float one = output.imageFormat == OutputInfo::IMAGE_JPEG ? static_cast<float>(p) * 3.0f / 10.0f
                                                                      : static_cast<float>(2 * p) * 3.0f / 1.5f;
        return static_cast<qint64>(one) * (n - std::max(0, doneCount));
    }
    const double rate = source.video_fps > 0.0 ? source.video_fps : 0.0;
    if (rate <= 0.0) {
        return 0; // no rate: no duration to estimate from
    }
    const double d = static_cast<double>(n) / rate;
    if (output.videoCodec == OutputInfo::CODEC_PRORES) {
        const double b = exportrates::proResBytesPerSecond1080(output.prores);
        // The table rate is for 1080p at 30 fps and is scaled by pixel count and frame rate: 3840
        // x 2160 at 60 fps needs 8 times as much. The 1.1 is this branch's own margin; the 1.4 at
        // the end does not apply.
        const double size = static_cast<double>(output.width) * output.height * output.fps / 1920.0 / 1080.0 / 30.0
            * (d * b) * 1.1;
        return static_cast<qint64>(size);
    }
    if (output.videoCodec != OutputInfo::CODEC_H264 && output.videoCodec != OutputInfo::CODEC_H265) {
        return 0;
    }
    const bool h264 = output.videoCodec == OutputInfo::CODEC_H264;
    // The presets 0 to 2 start from the source file's bytes for the exported part: 100 of 1000
    // frames of a 1000000-byte file give 100000. An unknown frame count makes the share, and so
    // these estimates, 0.
    const double share = source.frame_count > 0 ? static_cast<double>(n) / static_cast<double>(source.frame_count) : 0.0;
    const qint64 s = static_cast<qint64>(static_cast<double>(sourceBytes) * share);
    double size = 0.0;
    switch (output.bitrateType) {
    case 0:
        size = h264 ? static_cast<double>(s * 5.0f * 0.25f) : static_cast<double>(s * 5.0f / 3.0f);
        break;
    case 1:
        size = h264 ? static_cast<double>(s * 0.5f) : static_cast<double>(s * 5.0f / 7.0f);
        break;
    case 2:
        size = h264 ? static_cast<double>(s / 5.0f) : static_cast<double>(s * 2.0f / 7.0f);
        break;
    default: {
        // Any other type uses the chosen bitrate in units of 1024 x 1024 bits per second, so 8
        // means 1048576 bytes per second, times the duration.
        const float bytesPerSecond = static_cast<float>(output.bitrate * 1024.0 * 1024.0 * 0.125);
        size = d * static_cast<double>(bytesPerSecond);
        break;
    }
    }
    return static_cast<qint64>(size * 1.4);
}

bool VePublicFunc::isAEBMemorySufficient(int frames, int width, int height, bool dng)
{
    if (frames < 10) {
        return true;
    }
    const velmor::SystemInfo info = velmor::WinSystemInfo::instance()->getSystemInfo();
    int gpu = 0;
    // The largest GPU memory goes into the log only; the answer depends on physical memory.
    for (const velmor::GpuInfo& g : info.gpus) {
        gpu = std::max(gpu, g.memoryMB);
    }
    const qint64 m = (static_cast<qint64>(width) * height) / 1048576;
    // This repeats the formula of the overload below for the log, so change both together.
    const qint64 need = 2 * static_cast<qint64>(frames) * m * 3 * (dng ? 2 : 1);
    qInfo().noquote() << "VePublicFunc"
                      << "isAEBMemorySufficient"
                      << QString::asprintf(
                             "isAEBMemorySufficient: target_memory %lld, gpu %d, physical %lld, virtual %lld, total %lld",
                             static_cast<long long>(need), gpu, static_cast<long long>(info.physicalMemoryMB),
                             static_cast<long long>(info.virtualMemoryMB),
                             static_cast<long long>(info.physicalMemoryMB));
    return isAEBMemorySufficient(frames, width, height, dng, info.physicalMemoryMB);
}

bool VePublicFunc::isAEBMemorySufficient(int frames, int width, int height, bool dng, qint64 physicalMB)
{
    if (frames < 10) {
        return true;
    }
    const qint64 m = (static_cast<qint64>(width) * height) / 1048576;
    // The pixel count is in whole units of 1048576, rounded down, and DNG input doubles the need.
    // Ten frames of 6000 x 4000 count 22 units each: 2 * 10 * 22 * 3 = 1320 MB, or 2640 MB for
    // DNG. Exactly as much memory as needed is not enough.
    const qint64 need = 2 * static_cast<qint64>(frames) * m * 3 * (dng ? 2 : 1);
    return need < physicalMB;
}

QString VePublicFunc::getFileName(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        return path;
    }
    const QFileInfo info(path);
    // Numbers are tried from 1 until one is free: with clip.mp4 and clip(1).mp4 present, the
    // result is clip(2).mp4. Passing all parts in one arg() call keeps a "%1" inside a folder name
    // from being replaced.
    for (qint64 n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1/%2(%3).%4")
                                      .arg(info.path(), info.baseName(), QString::number(n), info.suffix());
        if (!QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
}

QVector<QString> VePublicFunc::sequenceFiles(
    const QString& folder, const QString& source, const QString& suffix, int count, bool aiDenoise)
{
    QVector<QString> names;
    if (count <= 0) {
        return names;
    }
    const QFileInfo info(source);
    const bool dng = info.suffix().toUpper() == QLatin1String("DNG");
    const QString tag = aiDenoise ? QStringLiteral("AIDenoise_Output") : QStringLiteral("Output");
    names.reserve(count);
    for (int i = 1; i <= count; ++i) {
        // Six digits with leading zeros keep the files in order when sorted by name. Image 1 of a
        // DNG source a.dng becomes a_DNG_Output_000001 plus the suffix, which is passed without
        // its dot.
        const QString index = QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0'));
        const QString name = dng
            ? QStringLiteral("%1/%2_%3_%4_%5.%6").arg(folder, info.baseName(), QStringLiteral("DNG"), tag, index, suffix)
            : QStringLiteral("%1/%2_%3_%4.%5").arg(folder, info.baseName(), tag, index, suffix);
        // Each name is checked separately, so one existing file gives only that image a "(1)" and
        // the rest keep their plain names.
        names.append(getFileName(name));
    }
    return names;
}
