// Internal parts of the application's log set-up, visible to its tests.
#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QtGlobal>
#include <string>

namespace velmor {

class Logger_Qt;

class Logger_QtPrivate {
public:
    Logger_QtPrivate(Logger_Qt* owner, int keepDays, int fileCount, int maxFileSize);

    // Removes the day folders ("yyyy-MM-dd") under logRoot that lie more than
    // keepDays before now.
    static void handleLogs(const QDateTime& now, const QString& logRoot, int keepDays);
    static void messageOutput(QtMsgType type, const QMessageLogContext& context, const QString& message);
    // Cuts text at the first (first == true) or last separator character;
    // keeps the part before it (keepFront) or after it.
    static void convertStr(std::string& text, const std::string& separators, bool first, bool keepFront);

    int keepDays;
    int fileCount;
    int maxFileSize;
    Logger_Qt* owner;

    static bool s_isDebugMode;
    static QMutex s_loggerMutex;
};

} // namespace velmor
