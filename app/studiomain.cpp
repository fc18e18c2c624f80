#include "app/studiomain.h"

#include "app/veapplication.h"
#include "base/runguard.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <X11/Xlib.h>
#include <cstdlib>
#include <unistd.h>

namespace studio {

QString runGuardLockPath()
{
    QString folder = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir() || !info.isWritable() || info.ownerId() != ::getuid()) {
        // A folder of this user's own, readable by nobody else.
        folder = QDir::tempPath() + QStringLiteral("/orvanestudio-%1").arg(::getuid());
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return folder + QStringLiteral("/app_file.lock");
}

int displayWidthBeforeApplication()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return 0;
    }
    const int width = DisplayWidth(display, DefaultScreen(display));
    XCloseDisplay(display);
    return width;
}

bool useHighDpiScaling(int screenWidth)
{
    return screenWidth >= 1920;
}

int run(int argc, char** argv)
{
    velmor::RunGuard guard(runGuardLockPath().toStdString());
    if (!guard.tryToRun()) {
        qInfo().noquote() << "run guard!";
        return 0;
    }
    qputenv("QT_SCALE_FACTOR_ROUNDING_POLICY", "PassThrough");
    const int width = displayWidthBeforeApplication();
    qInfo().noquote() << "screenWidth = " + QString::number(width);
    if (useHighDpiScaling(width)) {
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    }
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    int result = 0;
    {
        VeApplication app(argc, argv);
        app.createServices();
        if (app.init()) {
            result = app.exec();
        }
        // The application object goes here: it records the clean exit and
        // closes the log. The process then ends normally.
    }
    guard.release();
    return result;
}

} // namespace studio
