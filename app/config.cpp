#include "app/config.h"

#include "app/vepublicfunc.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QSettings>
#include <QStandardPaths>

class ConfigPrivate {
public:
    explicit ConfigPrivate(Config* owner)
        : q(owner)
    {
    }
    void init() { m_orvane = !VePublicFunc::isQuindleProject(); }

    Config* q;
    bool m_orvane = true;
};

namespace {
const char* const kOrganisation = "Velmor";

// Whether the file does not parse. Settings objects share one parsed copy of
// a file per process, so only the first one sees the error: the bytes are
// parsed afresh from a private copy.
bool isDamaged(const QString& fileName)
{
    QFile file(fileName);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/ve_settings_probe_XXXXXX.conf"));
    if (!copy.open()) {
        return false;
    }
    copy.write(file.read(16 * 1024 * 1024));
    copy.close();
    QSettings probe(copy.fileName(), QSettings::IniFormat);
    probe.allKeys();
    return probe.status() == QSettings::FormatError;
}

// A settings file that does not parse reads as far as it parses. Before a
// write replaces it, its bytes are kept beside it, so nothing the user had is
// lost.
void checkSettings(QSettings& settings, bool writing)
{
    if (!writing) {
        if (settings.status() == QSettings::FormatError) {
            qWarning().noquote() << "Config"
                                 << QStringLiteral("settings file:%1 is damaged").arg(settings.fileName());
        }
        return;
    }
    if (!isDamaged(settings.fileName())) {
        return;
    }
    const QString backup = settings.fileName() + QStringLiteral(".damaged");
    qWarning().noquote() << "Config"
                         << QStringLiteral("settings file:%1 is damaged, kept as %2").arg(settings.fileName(), backup);
    QFile::remove(backup);
    QFile::copy(settings.fileName(), backup);
}
} // namespace

Config::Config()
    : d(std::make_shared<ConfigPrivate>(this))
{
    d->init();
}

Config* Config::instance()
{
    static Config* config = [] {
        static Config instance;
        return &instance;
    }();
    return config;
}

QString Config::applicationName() const
{
    return d->m_orvane ? QStringLiteral("OrvaneStudio") : QStringLiteral("QuindleStudio");
}

#define VE_CONFIG_SETTINGS                                                                                             \
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(kOrganisation), applicationName())

QString Config::getScreenShotPath()
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, false);
    if (!settings.contains(QStringLiteral("ScreenShotPath"))) {
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    }
    return settings.value(QStringLiteral("ScreenShotPath")).toString();
}

void Config::saveScreenShotPath(QString path)
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, true);
    settings.setValue(QStringLiteral("ScreenShotPath"), path);
}

QString Config::getImportPath()
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, false);
    const QString path = settings.value(QStringLiteral("orvanestudio_import_dir")).toString();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return QString();
    }
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

void Config::saveImportPath(QString path)
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, true);
    settings.setValue(QStringLiteral("orvanestudio_import_dir"), path);
}

QString Config::getVideoOutputDir()
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, false);
    const QString dir = settings.value(QStringLiteral("orvanestudio_video_export_dir")).toString();
    return dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) : dir;
}

void Config::saveVideoOutputDir(QString dir)
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, true);
    settings.setValue(QStringLiteral("orvanestudio_video_export_dir"), dir);
}

QString Config::getPhotoOutputDir()
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, false);
    const QString dir = settings.value(QStringLiteral("orvanestudio_photo_export_dir")).toString();
    // The program's own folder is read-only here: photos go to the Pictures folder.
    return dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) : dir;
}

void Config::savePhotoOutputDir(QString dir)
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, true);
    settings.setValue(QStringLiteral("orvanestudio_photo_export_dir"), dir);
}

bool Config::getWorkState() const
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, false);
    return settings.value(QStringLiteral("Work"), QStringLiteral("Quit")).toString() == QLatin1String("Quit");
}

void Config::setWorkState(bool quit)
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, true);
    settings.setValue(QStringLiteral("Work"), quit ? QStringLiteral("Quit") : QStringLiteral("Run"));
}

QStringList Config::unsavedEdits() const
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, false);
    return settings.value(QStringLiteral("UnsavedEdits")).toStringList();
}

void Config::keepUnsavedEdits(const QStringList& lines, const QStringList& saving)
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, true);
    if (lines.isEmpty()) {
        settings.remove(QStringLiteral("UnsavedEdits"));
    } else {
        settings.setValue(QStringLiteral("UnsavedEdits"), lines);
    }
    if (saving.isEmpty()) {
        settings.remove(QStringLiteral("SavingAtEnd"));
    } else {
        settings.setValue(QStringLiteral("SavingAtEnd"), saving);
    }
    settings.sync(); // the process may end without destructors right after
}

QStringList Config::savingAtEnd() const
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, false);
    return settings.value(QStringLiteral("SavingAtEnd")).toStringList();
}

void Config::forgetSavingAtEnd()
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, true);
    if (settings.contains(QStringLiteral("SavingAtEnd"))) {
        settings.remove(QStringLiteral("SavingAtEnd"));
        settings.sync();
    }
}

QStringList Config::takeUnsavedEdits()
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, true);
    const QStringList lines = settings.value(QStringLiteral("UnsavedEdits")).toStringList();
    if (!lines.isEmpty()) {
        settings.remove(QStringLiteral("UnsavedEdits"));
    }
    return lines;
}

int Config::getOutputOption() const
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, false);
    bool ok = false;
    const int option = settings.value(QStringLiteral("OutputOption"), 1).toInt(&ok);
    return ok ? option : 1;
}

void Config::setOutputOption(int option)
{
    VE_CONFIG_SETTINGS;
    checkSettings(settings, true);
    settings.setValue(QStringLiteral("OutputOption"), option);
}
