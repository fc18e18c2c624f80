#include "base/logger_qt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logger_qt_p.h"
#include "base/velog.h"
#include "base/winsysteminfo.h"

namespace velmor {

namespace {
constexpr const char* kModule = "Logger_Qt";

// The name of a log file of this run in `folder`, made there as an empty
// file of its own: `stem`.log, or `stem`-2.log and on where a run started in
// the same second (or running beside this one) has that name or a link
// stands there.
QString claimLogFile(const QString& folder, const QString& stem)
{
    for (int n = 1; n <= 1000; ++n) {
        const QString name = n == 1 ? stem + ".log" : QString("%1-%2.log").arg(stem).arg(n);
        QFile file(folder + "/" + name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return name;
        const QFileInfo taken(file.fileName());
        if (!taken.exists() && !taken.isSymLink())
            break; // not for want of a free name: the writer says why
    }
    return stem + ".log";
}
} // namespace

bool Logger_QtPrivate::s_isDebugMode = false;
QMutex Logger_QtPrivate::s_loggerMutex;

Logger_QtPrivate::Logger_QtPrivate(Logger_Qt* owner_, int keepDays_, int fileCount_, int maxFileSize_)
    : keepDays(keepDays_)
    , fileCount(fileCount_)
    , maxFileSize(maxFileSize_)
    , owner(owner_)
{
}

Logger_Qt::Logger_Qt(int keepDays, int fileCount, int maxFileSize)
    : d(std::make_shared<Logger_QtPrivate>(this, keepDays, fileCount, maxFileSize))
{
    Logger_QtPrivate::s_isDebugMode = WinSystemInfo::isDebugMode();
}

Logger_Qt::~Logger_Qt()
{
    qInstallMessageHandler(nullptr);
}

void Logger_Qt::initLog()
{
    PbLogger::initLog();
    if (!Logger_QtPrivate::s_isDebugMode) {
        const QDateTime now = QDateTime::currentDateTime();
        const QString logRoot = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/log/"
            + QCoreApplication::applicationName();
        const QString dayDir = logRoot + "/" + now.toString("yyyy-MM-dd");
        if (!QDir(dayDir).exists())
            QDir().mkpath(dayDir);
        const QString fileName = claimLogFile(dayDir, QString("Client-%1").arg(now.toString("hh-mm-ss")));
        velog_output_to_file(dayDir.toUtf8().constData(), fileName.toUtf8().constData(), d->fileCount,
            static_cast<unsigned int>(d->maxFileSize));
        logI(kModule, "initLog", __LINE__, "log path:%s", dayDir.toUtf8().constData());
        const int keepDays = d->keepDays;
        QtConcurrent::run([now, logRoot, keepDays] { Logger_QtPrivate::handleLogs(now, logRoot, keepDays); });
    }
    qInstallMessageHandler(&Logger_QtPrivate::messageOutput);
}

void Logger_QtPrivate::handleLogs(const QDateTime& now, const QString& logRoot, int keepDays)
{
    if (!now.isValid()) {
        logW(kModule, "handleLogs", __LINE__, "dateTime is inValid");
        return;
    }
    QDir root(logRoot);
    if (!root.exists()) {
        logW(kModule, "handleLogs", __LINE__, "dirPath:%s is not exists", logRoot.toUtf8().constData());
        return;
    }
    // Symbolic links are skipped: removing through one would empty its target.
    const QFileInfoList entries
        = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    if (entries.isEmpty())
        logI(kModule, "handleLogs", __LINE__, "fileInfoList is empty");
    for (const QFileInfo& entry : entries) {
        if (!entry.isDir())
            continue;
        const QDateTime day = QDateTime::fromString(entry.fileName(), "yyyy-MM-dd");
        if (day.isValid() && day.daysTo(now) > keepDays) {
            const QByteArray path = entry.absoluteFilePath().toUtf8();
            logI(kModule, "handleLogs", __LINE__, "logDir:%s keepDays is more than setting:%d remove it",
                path.constData(), keepDays);
            QDir(entry.absoluteFilePath()).removeRecursively();
        }
    }
}

void Logger_QtPrivate::convertStr(std::string& text, const std::string& separators, bool first, bool keepFront)
{
    if (text.empty() || separators.empty() || text.size() < separators.size()
        || text.find(separators) == std::string::npos)
        return;
    const size_t pos = first ? text.find_first_of(separators) : text.find_last_of(separators);
    if (pos == std::string::npos)
        return;
    text = keepFront ? text.substr(0, pos) : text.substr(pos + 1);
}

void Logger_QtPrivate::messageOutput(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains("libpng warning"))
        return;
    QMutexLocker lock(&s_loggerMutex);
    // Messages from code built without source context (Qt's own, libraries
    // that do not link the base library) carry no file and no function; they
    // are logged all the same, under their category, or "Qt" for the
    // default one.
    std::string module;
    if (context.file && *context.file) {
        module = context.file;
        convertStr(module, "\\", false, false);
        convertStr(module, "/", false, false);
    } else if (context.category && *context.category && std::strcmp(context.category, "default") != 0) {
        module = context.category;
    } else {
        module = "Qt";
    }
    std::string function;
    if (context.function) {
        function = context.function;
        convertStr(function, "(", true, true);
        convertStr(function, " ", false, false);
        convertStr(function, ":", false, false);
    }
    const QByteArray text = message.toLocal8Bit();
    const int line = context.line;
    switch (type) {
    case QtDebugMsg:
        logD(module.c_str(), function.c_str(), line, "%s", text.constData());
        break;
    case QtWarningMsg:
        logW(module.c_str(), function.c_str(), line, "%s", text.constData());
        break;
    case QtCriticalMsg:
        logE(module.c_str(), function.c_str(), line, "%s", text.constData());
        break;
    case QtFatalMsg:
        logE(module.c_str(), function.c_str(), line, "%s", text.constData());
        // The line must reach the file before the process ends; the other
        // threads' messages must not wait behind the flush.
        lock.unlock();
        std::fprintf(stderr, "%s\n", text.constData());
        velog_flush();
        std::abort();
    case QtInfoMsg:
        logI(module.c_str(), function.c_str(), line, "%s", text.constData());
        break;
    default:
        logD(module.c_str(), function.c_str(), line, "%s", text.constData());
        break;
    }
}

} // namespace velmor
