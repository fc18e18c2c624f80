#include "app/veapplicationobj.h"

#include "app/feedback/feedbackmanager.h"
#include "app/vepublicfunc.h"
#include "app/veversion.h"
#include "base/winsysteminfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QNetworkInterface>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>

namespace {
QString appDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString orientationText(Qt::ScreenOrientation orientation)
{
    switch (orientation) {
    case Qt::PortraitOrientation:
        return QStringLiteral("Portrait");
    case Qt::LandscapeOrientation:
        return QStringLiteral("Landscape");
    case Qt::InvertedPortraitOrientation:
        return QStringLiteral("InvertedPortrait");
    case Qt::InvertedLandscapeOrientation:
        return QStringLiteral("InvertedLandscape");
    default:
        return QString();
    }
}

// Reads the counter under `key` (default 1) and stores it plus one.
int takeCounter(const QString& key)
{
    QSettings ini(VeApplicationObj::userIniPath(), QSettings::IniFormat);
    const int value = ini.value(key, 1).toInt();
    ini.setValue(key, value + 1);
    ini.sync();
    return value;
}
} // namespace

VeApplicationObj::VeApplicationObj(QObject* parent)
    : QObject(parent)
    , d(std::make_shared<VeApplicationObjPrivate>(this))
{
    const QString start = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    FeedbackManager::instance()->updateBuriedPointParam(
        [&start](BuriedPointParam& p) { p.detail.Software_Start_time = start; });
    d->m_dpiScale = { { 96.0, QStringLiteral("100%") }, { 120.0, QStringLiteral("125%") },
        { 144.0, QStringLiteral("150%") }, { 168.0, QStringLiteral("175%") }, { 192.0, QStringLiteral("200%") } };
}

VeApplicationObj::~VeApplicationObj() = default;

QString VeApplicationObj::dpiScaleText(double logicalDpi) const
{
    return d->m_dpiScale.value(logicalDpi);
}

QString VeApplicationObj::gpuMemoryText(const QList<QPair<QString, int>>& adapters)
{
    QStringList parts;
    for (const auto& adapter : adapters) {
        parts << QStringLiteral("%1_%2MB").arg(adapter.first).arg(adapter.second);
    }
    return parts.join(QLatin1Char('/'));
}

QString VeApplicationObj::userIniPath()
{
    return appDataFolder() + QStringLiteral("/user.ini");
}

QString VeApplicationObj::systemLutFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Luts/");
}

QString VeApplicationObj::userLutFolder()
{
    return appDataFolder() + QStringLiteral("/Luts/");
}

void VeApplicationObj::saveSystemMsg()
{
    BuriedPointParam p = FeedbackManager::instance()->getBuriedPointParam();
    QString mac;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if ((flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning)
            && !(flags & QNetworkInterface::IsLoopBack)) {
            mac = iface.hardwareAddress();
            break;
        }
    }
    p.header.mac = mac;
    p.header.platform = QStringLiteral("Linux");
    p.header.version = QStringLiteral(VE_VERSION_NAME);
    p.detail.Mac_Address = mac;
    p.detail.Version = QStringLiteral(VE_VERSION_NAME);

    const velmor::SystemMsg msg = velmor::WinSystemInfo::instance()->getSystemMsg();
    p.detail.OS = QString::fromStdString(msg.osInfo);
    p.detail.CPU = QString::fromStdString(msg.cpuInfo);
    const QStringList memory = QString::fromStdString(msg.memoryInfo).split(QLatin1Char(' '));
    if (memory.size() >= 3) {
        p.detail.RAM = memory.at(1) + QStringLiteral("GB");
    }
    QList<QPair<QString, int>> adapters;
    for (const velmor::GpuInfo& gpu : velmor::WinSystemInfo::instance()->getSystemInfo().gpus) {
        adapters.append({ QString::fromStdString(gpu.name), gpu.memoryMB });
    }
    p.detail.GPU_VideoMemorry = gpuMemoryText(adapters);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect geometry = screen->geometry();
        p.detail.Display_Resolution_Select_ = QStringLiteral("%1x%2").arg(geometry.width()).arg(geometry.height());
        p.detail.Display_orientation = orientationText(screen->primaryOrientation());
        p.detail.Change_the_size_Select_ = dpiScaleText(screen->logicalDotsPerInch());
    }
    p.detail.Country = QLocale::countryToString(QLocale().country());
    p.global.Launch_First_True_Click = QString::number(takeCounter(QStringLiteral(VE_VERSION_NAME)));
    FeedbackManager::instance()->setBuriedPointParam(p);
}

void VeApplicationObj::saveEnterMainwindowCount()
{
    const int count = takeCounter(QStringLiteral("mainwindow"));
    FeedbackManager::instance()->updateBuriedPointParam(
        [count](BuriedPointParam& p) { p.global.EditorPage_Loading_Success_Click = QString::number(count); });
}

void VeApplicationObj::doSystemLutsFileCopy()
{
    const QString target = userLutFolder();
    if (!QDir().mkpath(target)) {
        qInfo().noquote() << "doSystemLutsFileCopy"
                          << "mkdir lut Paths failed ";
        return;
    }
    const QString source = systemLutFolder();
    if (!QFileInfo::exists(source)) {
        qInfo().noquote() << "doSystemLutsFileCopy"
                          << "sourceLutPath  lut Paths not exist ";
        return;
    }
    QStringList files;
    for (const QFileInfo& info : QDir(source).entryInfoList(QDir::Files)) {
        if (info.suffix().toUpper() == QLatin1String("CUBE")) {
            files << info.absoluteFilePath();
        }
    }
    QThreadPool::globalInstance()->start(
        [files, target] { VeApplicationObjPrivate::copyFileWithCoverage(files, target); });
}

void VeApplicationObjPrivate::copyFileWithCoverage(const QStringList& files, const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists()) {
        QDir().mkpath(folder);
    }
    for (const QString& file : files) {
        const QFileInfo info(file);
        const QString name = info.completeBaseName() + QLatin1Char('.') + info.suffix();
        QStringList same;
        for (const QString& existing : dir.entryList(QDir::Files)) {
            if (existing.compare(name, Qt::CaseInsensitive) == 0) {
                same << existing;
            }
        }
        if (same.size() == 1 && QFileInfo::exists(dir.filePath(same.first()))) {
            if (!QFile::remove(dir.filePath(same.first()))) {
                qInfo().noquote() << "copyFileWithCoverage"
                                  << "remove failed";
                continue;
            }
        }
        QFile::copy(file, dir.filePath(name));
    }
}

VeLogHelper* VeLogHelper::getInstance()
{
    static VeLogHelper* instance = new VeLogHelper();
    return instance;
}

void VeLogHelper::logGPU()
{
    qDebug().noquote() << "GPU()";
    const QString model = VePublicFunc::getGpuModel();
    if (!model.isEmpty()) {
        qInfo().noquote() << "GPU()" << model;
    }
}
