#pragma once
// Shared helpers of the import tests: a collector of Qt warnings and a wait
// that runs the event loop.

#include "app/veapplication.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

namespace importtest {

// Collects the text of every Qt message while alive.
class MessageLog {
public:
    MessageLog()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&MessageLog::handler);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    QStringList lines()
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    bool contains(const QString& text)
    {
        for (const QString& line : lines()) {
            if (line.contains(text)) {
                return true;
            }
        }
        return false;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static MessageLog*& current()
    {
        static MessageLog* log = nullptr;
        return log;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        if (MessageLog* log = current()) {
            QMutexLocker lock(&log->m_mutex);
            log->m_lines.append(text);
        }
    }
    QtMessageHandler m_previous = nullptr;
    QMutex m_mutex;
    QStringList m_lines;
};

// Test-mode data folders and the edition's English texts.
inline void prepareWidgets()
{
    QStandardPaths::setTestModeEnabled(true);
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    lang->setLanguagePath(VeApplication::editionLanguageFolder());
    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
}

inline bool waitFor(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

} // namespace importtest
