/*
 * Fills a map of style sheet texts while the manager is being constructed, and answers later
 * lookups from that map without going back to the files. Both constructors end in load(), which
 * takes the pixel ratio once, collects the paths below the root and passes each through
 * readQssFile(). That reader is static and keeps no state, so it also works without a manager.
 */
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QScreen>
#include <QTextStream>

#include "base/velog.h"

namespace velmor {

namespace {
const char* kModule = "velmor::VeQssManager";

qreal firstScreenPixelRatio()
{
    // Without a GUI application there are no screens to ask, so the ratio falls back to 1.0.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 1.0;
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? 1.0 : screens.first()->devicePixelRatio();
}
} // namespace

class VeQssManagerPrivate {
public:
    explicit VeQssManagerPrivate(VeQssManager* owner)
        : q(owner)
    {
    }
    void load(const QString& root);

    VeQssManager* q;
    QMap<QString, QString> sheets;
};

void VeQssManagerPrivate::load(const QString& root)
{
    if (!QDir(root).exists())
        return;
    const qreal ratio = firstScreenPixelRatio();
    QDirIterator it(root, QStringList { QStringLiteral("*.qss") }, QDir::Files, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths.append(it.next());
    // A fixed order, so that of two files with one name the later path wins.
    paths.sort();
    // A file that could not be read is still entered, with an empty text.
    for (const QString& path : paths)
        sheets.insert(QFileInfo(path).fileName(), VeQssManager::readQssFile(path, ratio));
}

QString VeQssManager::readQssFile(const QString& path, qreal devicePixelRatio)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logI(kModule, "readQssFile", __LINE__, "load qss fomr file failed, file = %s", qUtf8Printable(path));
        return QString();
    }
    // A file of exactly 4194304 bytes still passes.
    if (file.size() > kMaxFileBytes) {
        logI(kModule, "readQssFile", __LINE__, "load qss fomr file failed, file = %s (%lld bytes, more than %lld)",
            qUtf8Printable(path), static_cast<long long>(file.size()), static_cast<long long>(kMaxFileBytes));
        return QString();
    }
    QByteArray bytes = file.read(kMaxFileBytes);
    // Cut before the ratio is looked at, so the joined form ends at the NUL too.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    QString text = QString::fromUtf8(bytes);
    // At 2.0 "a {", newline, "}" becomes "a {}"; at 1.5 the newline stays.
    if (devicePixelRatio >= 2.0) {
        QString joined;
        QTextStream stream(&text, QIODevice::ReadOnly);
        while (!stream.atEnd())
            joined += stream.readLine();
        return joined;
    }
    return text;
}

VeQssManager* VeQssManager::instance()
{
    // Built on the first call, which also fixes the pixel ratio used for its sheets.
    static VeQssManager manager;
    return &manager;
}

VeQssManager::VeQssManager(QObject* parent)
    : VeQssManager(QStringLiteral(":/qss/qss"), parent)
{
}

VeQssManager::VeQssManager(const QString& root, QObject* parent)
    : QObject(parent)
    , d(std::make_shared<VeQssManagerPrivate>(this))
{
    d->load(root);
}

VeQssManager::~VeQssManager() = default;

QString VeQssManager::getQssByFileName(const QString& fileName)
{
    return d->sheets.value(fileName);
}

} // namespace velmor
