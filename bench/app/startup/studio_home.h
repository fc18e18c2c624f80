#pragma once
// The studio's own start-up inside a benchmark runs in a home of its own:
// its settings, data and runtime folders under `base`, set before the
// application object reads them.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace benchhome {

inline void useHome(const QString& base)
{
    QDir().mkpath(base + "/run");
    QFile::setPermissions(base + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", base.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (base + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (base + "/.local/share").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (base + "/run").toLocal8Bit());
}

} // namespace benchhome
