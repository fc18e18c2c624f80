#include "app/veapplication.h"

#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QPointer>
#include <QThreadPool>
#include <atomic>
#include <cmath>

namespace {
std::atomic<bool> g_vr180Enable { false };
std::atomic<bool> g_vr180Reversed { false };
constexpr qint64 kMaxConfigBytes = 4 * 1024 * 1024;

// A whole number of a JSON value, 0 for anything else.
int wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return 0;
    }
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0) {
        return 0;
    }
    return static_cast<int>(d);
}
} // namespace

VeApplication::VeApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    VeSignaler::instance();
}

VeApplication::~VeApplication() = default;

VeApplication* VeApplication::instance()
{
    return qobject_cast<VeApplication*>(QCoreApplication::instance());
}

QString VeApplication::configFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/config.json");
}

bool VeApplication::loadConfig()
{
    return loadConfig(configFilePath());
}

bool VeApplication::loadConfig(const QString& path)
{
    BundleConfig config;
    config.vr180Enable = isVR180Enable();
    config.vr180Reversed = isVR180Reversed();
    config.cacheMinVersion = m_cacheMinVersion;
    config.gpsRouteAllPoint = m_gpsRouteAllPoint;
    config.gpsRouteDrawPoint = m_gpsRouteDrawPoint;
    if (!readBundleConfig(path, config)) {
        return false;
    }
    setVR180Enable(config.vr180Enable);
    setVR180Reversed(config.vr180Reversed);
    m_cacheMinVersion = config.cacheMinVersion;
    m_gpsRouteAllPoint = config.gpsRouteAllPoint;
    m_gpsRouteDrawPoint = config.gpsRouteDrawPoint;
    return true;
}

bool VeApplication::readBundleConfig(const QString& path, BundleConfig& config)
{
    QFileInfo info(path);
    if (!info.exists()) {
        qWarning().noquote() << "loadConfig" << QStringLiteral("config file:%1 is not exists").arg(path);
        return false;
    }
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "loadConfig" << QStringLiteral("config file:%1 open failed").arg(path);
        return false;
    }
    if (file.size() > kMaxConfigBytes) {
        qWarning().noquote() << "loadConfig" << QStringLiteral("config file:%1 is too large").arg(path);
        return false;
    }
    const QByteArray bytes = file.read(kMaxConfigBytes);
    file.close();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning().noquote() << "loadConfig"
                             << "parse json failed";
        return false;
    }
    const QJsonObject root = doc.object(); // an array gives an empty object
    config.vr180Enable = root.value(QStringLiteral("vr180")).toBool(false);
    config.vr180Reversed = root.value(QStringLiteral("vr180_reversed")).toBool(false);

    const QJsonValue cache = root.value(QStringLiteral("cacheMinVersion"));
    if (cache.isObject() && !cache.toObject().isEmpty()) {
        const QJsonObject o = cache.toObject();
        static const char* const kKeys[4] = { "dng2jpg", "dng2jpg_denoised", "stab_enhance", "ai_denoise" };
        for (int i = 0; i < 4; ++i) {
            config.cacheMinVersion[i] = wholeNumber(o.value(QLatin1String(kKeys[i])));
        }
    }
    const QJsonValue route = root.value(QStringLiteral("gpsRoute"));
    if (route.isObject() && !route.toObject().isEmpty()) {
        const QJsonObject o = route.toObject();
        config.gpsRouteAllPoint = o.value(QStringLiteral("allPoint")).toBool(false);
        config.gpsRouteDrawPoint = wholeNumber(o.value(QStringLiteral("drawPoint")));
    }
    return true;
}

bool VeApplication::isVR180Enable()
{
    return g_vr180Enable.load();
}
bool VeApplication::isVR180Reversed()
{
    return g_vr180Reversed.load();
}
void VeApplication::setVR180Enable(bool enable)
{
    g_vr180Enable.store(enable);
}
void VeApplication::setVR180Reversed(bool reversed)
{
    g_vr180Reversed.store(reversed);
}

void VeApplication::setStabEnhancing(bool enhancing)
{
    m_stabEnhancing = enhancing;
    emit VeSignaler::instance()->sig_stabEnhancing(enhancing);
}

void VeApplication::collectHardwareInfo()
{
    QPointer<VeApplication> self(this);
    QThreadPool::globalInstance()->start([self] {
        QString cpuId, diskId, boardId, cpuModel, gpuModel;
        VePublicFunc::getHardwareInfo(cpuId, diskId, boardId, cpuModel, gpuModel);
        const QString uuid = VePublicFunc::buildUuid(VePublicFunc::getHardwareId());
        if (!self) {
            return;
        }
        // Handed over on the application's thread, all six at once.
        QMetaObject::invokeMethod(
            self.data(), [self, cpuId, diskId, boardId, cpuModel, gpuModel, uuid] {
                if (self) {
                    self->setHardwareInfo(cpuId, diskId, boardId, cpuModel, gpuModel, uuid);
                }
            },
            Qt::QueuedConnection);
    });
}

void VeApplication::setHardwareInfo(const QString& cpuId, const QString& diskId, const QString& motherboardId,
    const QString& cpuModel, const QString& gpuModel, const QString& uuid)
{
    m_cpuId = cpuId;
    m_diskId = diskId;
    m_motherboardId = motherboardId;
    m_cpuModel = cpuModel;
    m_gpuModel = gpuModel;
    m_uuid = uuid;
    qInfo().noquote() << "cpu id: " + cpuId;
    qInfo().noquote() << "disk id: " + diskId;
    qInfo().noquote() << "motherboard id: " + motherboardId;
    qInfo().noquote() << "cpu model: " + cpuModel;
    qInfo().noquote() << "gpu model: " + gpuModel;
    qInfo().noquote() << "uuid: " + uuid;
}

QString VeApplication::editionDataFolder()
{
    return VePublicFunc::isDremi360Project() ? QStringLiteral("/velmor/dremi360/")
                                             : QStringLiteral("/velmor/orvanestudio/");
}

QString VeApplication::editionSplashPicture(const QSize& firstScreen)
{
    const bool twice = firstScreen.width() >= 3840 && firstScreen.height() >= 2160;
    const QString folder = VePublicFunc::isDremi360Project() ? QStringLiteral("Dremi360") : QStringLiteral("Orvane");
    return QStringLiteral(":/images/images/start/%1/%2").arg(folder, twice ? "start_page2x.png" : "start_page.png");
}

QStringList VeApplication::editionStyleSheets()
{
    if (VePublicFunc::isDremi360Project()) {
        return { QStringLiteral("common_orvane.qss"), QStringLiteral("common_dremi360.qss") };
    }
    if (VePublicFunc::isQuindleProject()) {
        return { QStringLiteral("common_quindle.qss") };
    }
    return { QStringLiteral("common_orvane.qss") };
}

QString VeApplication::editionLanguageProject()
{
    return VePublicFunc::isQuindleProject() ? QStringLiteral("QuindleStudio") : QStringLiteral("OrvaneStudio");
}

QString VeApplication::editionLanguageFolder()
{
    return QStringLiteral(":/language/language/%1/")
        .arg(VePublicFunc::isQuindleProject() ? QStringLiteral("quindle") : QStringLiteral("orvane"));
}

bool VeApplication::editionOffersCrashFeedback()
{
    return !VePublicFunc::isQuindleProject();
}

QString VeApplication::editionOpenGLBoxTitle()
{
    if (VePublicFunc::isDremi360Project()) {
        return QStringLiteral("DREMI 360 Studio");
    }
    return velmor::VeLanguageManager::instance()->getValue(QStringLiteral("MainWindow_Title"));
}
