// Hardware and system identifiers, read from the kernel's text files. Odd or
// missing text gives empty fields, never an error.

#include "app/vepublicfunc.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkInterface>

namespace {

// An upper bound for one read, so an unexpectedly large or endless file cannot fill memory; text
// past the first 1 MiB is ignored.
constexpr qint64 kMaxTextBytes = 1024 * 1024;

// `path` comes without a leading slash. An empty root stands for the real system: "" with
// "proc/cpuinfo" gives "/proc/cpuinfo", while "/tmp/t" gives "/tmp/t/proc/cpuinfo".
QString joinRoot(const QString& root, const QString& path)
{
    QString r = root.isEmpty() ? QStringLiteral("/") : root;
    if (!r.endsWith(QLatin1Char('/'))) {
        r += QLatin1Char('/');
    }
    return r + path;
}

// The text of a small file up to its first zero byte; empty when it cannot be read.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QByteArray bytes = file.read(kMaxTextBytes);
    const int zero = bytes.indexOf('\0');
    if (zero >= 0) {
        bytes.truncate(zero);
    }
    return QString::fromUtf8(bytes);
}

// The value of the first "key : value" line of /proc/cpuinfo with that key.
QString cpuInfoField(const QString& root, const QString& key)
{
    const QString text = readText(joinRoot(root, QStringLiteral("proc/cpuinfo")));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Splitting at the first colon keeps later colons in the value. The key must match whole
        // after trimming, so "model" does not pick up "model name".
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            continue;
        }
        if (line.left(colon).trimmed() == key) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return QString();
}

// Guards g_gpuModel, which setGpuModel() and getGpuModel() may reach from different threads.
QMutex g_gpuMutex;
QString g_gpuModel;

} // namespace

QString VePublicFunc::getCpuModel(const QString& root)
{
    return cpuInfoField(root, QStringLiteral("model name"));
}

// The separator is added whatever was found: with both fields missing the result is " - ", not an
// empty string.
QString VePublicFunc::getCpuId(const QString& root)
{
    return cpuInfoField(root, QStringLiteral("vendor_id")) + QStringLiteral(" - ") + getCpuModel(root);
}

QString VePublicFunc::getDiskId(const QString& root)
{
    // The first whole disk by name; virtual and removable devices are skipped.
    QDir block(joinRoot(root, QStringLiteral("sys/block")));
    QStringList names = block.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    static const char* const kSkipped[] = { "loop", "ram", "zram", "dm-", "sr", "fd", "md", "nbd" };
    for (const QString& name : names) {
        bool skip = false;
        for (const char* prefix : kSkipped) {
            skip = skip || name.startsWith(QLatin1String(prefix));
        }
        if (skip) {
            continue;
        }
        // Only the first disk that passes the filter is asked. If none of its fields has text, the
        // result is empty and later disks are not tried.
        const QString device = block.filePath(name) + QStringLiteral("/device/");
        // Tried in this order, the first one with text winning, so the result may be a model name
        // when the disk gives neither serial nor wwid.
        for (const char* field : { "serial", "wwid", "model" }) {
            const QString value = readText(device + QLatin1String(field)).trimmed();
            if (!value.isEmpty()) {
                return value;
            }
        }
        return QString();
    }
    return QString();
}

QString VePublicFunc::getMotherboardId(const QString& root)
{
    const QString dmi = joinRoot(root, QStringLiteral("sys/class/dmi/id/"));
    const QString vendor = readText(dmi + QStringLiteral("board_vendor")).trimmed();
    const QString name = readText(dmi + QStringLiteral("board_name")).trimmed();
    // With one part missing the other is returned alone, without a stray space.
    if (vendor.isEmpty() || name.isEmpty()) {
        return vendor + name;
    }
    return vendor + QLatin1Char(' ') + name;
}

QString VePublicFunc::getGpuModel()
{
    // The returned copy is made before the lock is released, so a concurrent setGpuModel() cannot
    // change it midway.
    QMutexLocker lock(&g_gpuMutex);
    return g_gpuModel;
}

void VePublicFunc::setGpuModel(const QString& renderer)
{
    QMutexLocker lock(&g_gpuMutex);
    g_gpuModel = renderer.trimmed();
}

// Fills all five from the running system, using the default root. gpuModel stays empty until
// setGpuModel() has been called with a non-blank name.
void VePublicFunc::getHardwareInfo(
    QString& cpuId, QString& diskId, QString& motherboardId, QString& cpuModel, QString& gpuModel)
{
    cpuId = getCpuId();
    diskId = getDiskId();
    motherboardId = getMotherboardId();
    cpuModel = getCpuModel();
    gpuModel = getGpuModel();
}

QString VePublicFunc::getHardwareId(const QString& root)
{
    QString id = readText(joinRoot(root, QStringLiteral("etc/machine-id"))).trimmed();
    // The second path is read when the first file is missing, unreadable or blank.
    if (id.isEmpty()) {
        id = readText(joinRoot(root, QStringLiteral("var/lib/dbus/machine-id"))).trimmed();
    }
    return id;
}

// Gives 32 upper-case hex digits without dashes. Equal text gives an equal result, so it is a
// digest of the input and not a random identifier.
QString VePublicFunc::buildUuid(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

// The machine's total memory in bytes, from the MemTotal line; 0 means it could not be determined.
qint64 VePublicFunc::getUsageMemory(const QString& root)
{
    const QString text = readText(joinRoot(root, QStringLiteral("proc/meminfo")));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("MemTotal:"))) {
            continue;
        }
        // Nine characters are the length of "MemTotal:". "MemTotal:   16384000 kB" becomes the
        // parts "16384000" and "kB", and the result is 16777216000.
        const QStringList parts = line.mid(9).simplified().split(QLatin1Char(' '));
        bool ok = false;
        const qint64 kb = parts.value(0).toLongLong(&ok);
        // The upper limit keeps the multiplication by 1024 below from overflowing. An absent
        // number also ends here, since value(0) is then an empty string.
        if (!ok || kb < 0 || kb > (std::numeric_limits<qint64>::max() / 1024)) {
            return 0;
        }
        const QString unit = parts.value(1);
        return unit.isEmpty() || unit == QLatin1String("kB") ? kb * 1024 : 0;
    }
    return 0;
}

// The first IPv4 address that is not loopback, in the order Qt lists the interfaces; with several
// networks that order decides. Empty when there is none.
QString VePublicFunc::getLocalIp()
{
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
                return address.toString();
            }
        }
    }
    return QString();
}
