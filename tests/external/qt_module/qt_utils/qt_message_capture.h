// Collects the Qt messages issued while it exists.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Routes Qt messages into one static list, because qInstallMessageHandler takes a plain function
// pointer that carries no object. An entry starts with "W " for a warning, "D " for debug and "? "
// for other types. take() copies and empties the list under the mutex that the handler also holds.
class QtMessageCapture {
public:
    QtMessageCapture()
    {
        messages().clear();
        previous = qInstallMessageHandler(&QtMessageCapture::handler);
    }
    ~QtMessageCapture() { qInstallMessageHandler(previous); }
    QStringList take()
    {
        QMutexLocker lock(&mutex());
        QStringList out = messages();
        messages().clear();
        return out;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker lock(&mutex());
        messages().append(QString(type == QtWarningMsg ? "W " : type == QtDebugMsg ? "D " : "? ") + message);
    }
    static QStringList& messages()
    {
        static QStringList list;
        return list;
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    QtMessageHandler previous = nullptr;
};
