/*
 * Implements static helpers that are largely independent of each other; the service endpoint is
 * the one piece of state kept here, guarded by a mutex. networkNormal() without arguments copies
 * that endpoint first, so the lock is not held while the connection attempt waits. The wait runs
 * in a local event loop that NetworkQuit can end early. The file digest and the SVG helpers report
 * failure through null results.
 */
#include "external/qt_module/qt_utils/qtcommonfunction.h"
#include "external/qt_module/qt_utils/networkquit.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace velmor {

namespace {

struct Endpoint {
    QString host;
    quint16 port = 443;
    int timeoutMs = 30000;
};

QMutex g_endpointMutex;
Endpoint& endpoint()
{
    static Endpoint e;
    return e;
}

// Hidden entries are not asked for, so a folder holding nothing but dot files counts as empty.
bool listsVisibleEntry(const QDir& dir)
{
    return !dir.entryList(QDir::Files | QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

bool QtCommonFunction::exists(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        const QDir dir(path);
        return dir.exists() && listsVisibleEntry(dir);
    }
    return info.exists() && listsVisibleEntry(info.absoluteDir());
}

bool QtCommonFunction::isWritable(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    if (info.isFile()) {
        QFile file(path);
        // ReadWrite does not truncate, and as the path is known to exist, the probe creates
        // nothing.
        const bool ok = file.open(QIODevice::ReadWrite);
        file.close();
        return ok;
    }
    // The name is just a template: Qt appends a unique suffix, so an existing "temp" is left
    // alone, and the destructor removes the probe.
    QTemporaryFile probe(QDir(path).filePath("temp"));
    return probe.open();
}

void QtCommonFunction::modifyDirPermissions(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    QString error;
    struct stat st;
    if (::stat(name.constData(), &st) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        // Bits are added, not taken away: 0700 becomes 0755, while 0775 stays 0775 and needs no
        // chmod.
        const mode_t wanted = (st.st_mode & 07777) | S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
        if (wanted != (st.st_mode & 07777) && ::chmod(name.constData(), wanted) != 0)
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    qDebug() << "error:" << error;
    qDebug() << "output:" << QString();
}

void QtCommonFunction::setServiceEndpoint(const QString& host, quint16 port, int timeoutMs)
{
    QMutexLocker lock(&g_endpointMutex);
    endpoint() = Endpoint { host, port, timeoutMs };
}

QString QtCommonFunction::serviceHost()
{
    QMutexLocker lock(&g_endpointMutex);
    return endpoint().host;
}

bool QtCommonFunction::networkNormal()
{
    Endpoint e;
    {
        QMutexLocker lock(&g_endpointMutex);
        e = endpoint();
    }
    return networkNormal(e.host, e.port, e.timeoutMs);
}

bool QtCommonFunction::networkNormal(const QString& host, quint16 port, int timeoutMs)
{
    if (host.isEmpty()) {
        qDebug() << "networkNormal" << QString("connect result:%1").arg("no service host configured");
        return false;
    }
    if (NetworkQuit::quitting()) {
        qDebug() << "networkNormal" << QString("connect result:%1").arg("not tried, the program quits");
        return false;
    }
    // Waited for in a local event loop, so that quitting the program ends the
    // wait at once instead of after the time-out.
    QTcpSocket socket;
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&socket, &QAbstractSocket::connected, &loop, [&] {
        ok = true;
        loop.quit();
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    bool cancelled = false;
    // Declared last and therefore destroyed first: the watch unregisters before the loop and the
    // flag its action refers to go away.
    const NetworkQuit::Watch watch(&loop, [&] {
        cancelled = true;
        loop.quit();
    });
    // A negative time-out starts no timer; then a connection, an error or quit() has to end the
    // wait.
    if (timeoutMs >= 0) {
        deadline.start(timeoutMs);
    }
    socket.connectToHost(host, port);
    // An attempt that settled inside connectToHost() has already sent its signal, and quitting a
    // loop that does not run yet has no effect. Entering exec() then would sit out the whole
    // deadline.
    if (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState
        && !cancelled) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    ok = ok || socket.state() == QAbstractSocket::ConnectedState;
    qDebug() << "networkNormal"
             << QString("connect result:%1")
                    .arg(ok ? QString("connected to %1:%2").arg(host).arg(port) : socket.errorString());
    socket.abort();
    return ok;
}

bool QtCommonFunction::isServiceAddressAllowed(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // Compared as a whole, so a host that merely begins with "localhost" is refused. host() gives
    // an IPv6 literal without its brackets, hence the bare "::1".
    const QString host = url.host().toLower();
    return scheme == QLatin1String("http")
        && (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1"));
}

QString QtCommonFunction::getStringMd5(const QString& text)
{
    // The digest covers the text in the local 8-bit encoding, so non-ASCII text can hash
    // differently under another locale.
    return QString::fromLatin1(QCryptographicHash::hash(text.toLocal8Bit(), QCryptographicHash::Md5).toHex());
}

QString QtCommonFunction::getFileMd5(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        qWarning() << "getFileMd5" << QString("file:%1 is not exists").arg(path);
        return QString();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "getFileMd5" << QString("file:%1 open failed").arg(path);
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    constexpr qint64 kChunk = 10240;
    QByteArray buffer(static_cast<int>(kChunk), '\0');
    // The size is taken once, so bytes appended meanwhile are not hashed. A file of 25,000 bytes
    // is read as 10,240, 10,240 and 4,520; an empty one gives the digest of no data, not a null
    // string.
    qint64 left = file.size();
    while (left > 0) {
        const qint64 got = file.read(buffer.data(), qMin(kChunk, left));
        if (got < 1)
            break;
        hash.addData(buffer.constData(), static_cast<int>(got));
        left -= got;
    }
    file.close();
    return QString::fromLatin1(hash.result().toHex());
}

QImage QtCommonFunction::getSvgImage(const QString& path)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return QImage();
    // An empty default size makes a null image, caught below before a painter is opened on it.
    QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return QImage();
    // A new QImage has uninitialised pixels; without the fill, they would show wherever the
    // drawing leaves gaps.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    renderer.render(&painter);
    painter.end();
    return image;
}

QPixmap QtCommonFunction::getSvgPixmap(const QString& path)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // The cast also gives null under a plain QCoreApplication, where pixmaps cannot be made
    // either.
    if (!app || QThread::currentThread() != app->thread()) {
        qWarning() << "getSvgPixmap" << QString("not on the GUI thread: %1").arg(path);
        return QPixmap();
    }
    const QImage image = getSvgImage(path);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

} // namespace velmor
