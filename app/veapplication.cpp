#include "app/veapplication.h"

#include "app/config.h"
#include "app/project/data/datamanager.h"
#include "app/veapplication_p.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/logger_qt.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/widget/activationhandback.h"
#include "external/qt_module/basewidget/widget/modalloops.h"
#include "external/qt_module/qt_utils/regularqfile.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPointer>
#include <QSurfaceFormat>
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

VeApplicationPrivate::~VeApplicationPrivate()
{
    if (QWidget* window = q->m_mainWindow) {
        // The program ends with the editor open: its project is written first.
        DataManager::instance()->saveProjectData();
        q->m_mainWindow = nullptr;
        m_fovPanoPos = nullptr;
        m_onMouseEvent = nullptr;
        delete window;
    }
    delete m_projectWidget.data();
    delete m_appObj;
    m_appObj = nullptr;
    if (m_started) {
        Config::instance()->setWorkState(true);
    }
    m_logger.reset();
}

VeApplication::VeApplication(int& argc, char** argv)
    : QApplication(argc, argv)
    , d(std::make_shared<VeApplicationPrivate>(this))
{
    VeSignaler::instance();
    // Before any window opens: a window closing or hiding while active hands
    // the keys on, with or without a window manager.
    velmor::installActivationHandBack();
    // And the loop level each modal window is shown at: no window is
    // deleted while one of them runs its loop (the page switch).
    velmor::installModalLoopWatch();
}

VeApplication::~VeApplication()
{
    d.reset(); // the editor window, the page and the services go first
}

QWidget* VeApplication::getProjectWidget() const
{
    return d->m_projectWidget.data();
}

void VeApplication::setMainWindowMouseHooks(
    std::function<QRect()> fovPanoPos, std::function<void(QMouseEvent*)> onMouseEvent)
{
    d->m_fovPanoPos = std::move(fovPanoPos);
    d->m_onMouseEvent = std::move(onMouseEvent);
}

bool VeApplication::notify(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (m_mainWindow && d && d->m_onMouseEvent
        && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint global = mouse->globalPos();
        bool copy = true;
        if (type == QEvent::MouseButtonPress) {
            const QRect fov = d->m_fovPanoPos ? d->m_fovPanoPos() : QRect();
            if (fov.contains(global)) {
                copy = false;
            } else {
                m_mouseButtons |= mouse->button();
            }
        } else if (type == QEvent::MouseButtonRelease) {
            m_mouseButtons &= ~mouse->button();
        }
        if (copy) {
            const QPoint local = m_mainWindow->mapFromGlobal(global);
            QMouseEvent copyEvent(type, local, global, mouse->button(), m_mouseButtons, mouse->modifiers());
            d->m_onMouseEvent(&copyEvent);
        }
    }
    if (!d || QThread::currentThread() != thread()) {
        return QApplication::notify(receiver, event);
    }
    // How deep this delivery lies inside others of the GUI thread.
    struct Depth {
        int& depth;
        explicit Depth(int& counter)
            : depth(counter)
        {
            ++depth;
        }
        ~Depth() { --depth; }
    } inside(d->m_deliveryDepth);
    return QApplication::notify(receiver, event);
}

bool VeApplication::handlerBelow() const
{
    return d && d->m_deliveryDepth > 1;
}

bool VeApplication::checkOpenGL()
{
    QOffscreenSurface surface;
    surface.create();
    if (!surface.isValid()) {
        qWarning().noquote() << "checkOpenGL"
                             << "Failed to create offscreen surface";
        return false;
    }
    for (const QSurfaceFormat::OpenGLContextProfile profile :
        { QSurfaceFormat::CoreProfile, QSurfaceFormat::CompatibilityProfile }) {
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(profile);
        format.setRenderableType(QSurfaceFormat::OpenGL);
        QOpenGLContext context;
        context.setFormat(format);
        if (!context.create() || !context.makeCurrent(&surface)) {
            continue;
        }
        const QSurfaceFormat actual = context.format();
        context.doneCurrent();
        if (actual.majorVersion() > 3 || (actual.majorVersion() == 3 && actual.minorVersion() > 2)) {
            return true;
        }
        qInfo().noquote()
            << "checkOpenGL"
            << QStringLiteral("OpenGL %1.%2 is below 3.3").arg(actual.majorVersion()).arg(actual.minorVersion());
    }
    return false;
}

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
    QFile file;
    // Only a regular file, checked as opened: a named pipe's open would wait for good.
    std::string why;
    if (!velmor::openRegularQFile(file, path, &why)) {
        if (errno == ENOENT) {
            qWarning().noquote() << "loadConfig" << QStringLiteral("config file:%1 is not exists").arg(path);
        } else {
            qWarning().noquote()
                << "loadConfig"
                << QStringLiteral("config file:%1 open failed (%2)").arg(path, QString::fromStdString(why));
        }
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
            self.data(),
            [self, cpuId, diskId, boardId, cpuModel, gpuModel, uuid] {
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
