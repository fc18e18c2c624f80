#pragma once
// Shared helpers of the import tests: a collector of Qt warnings and a wait
// that runs the event loop.

#include "app/veapplication.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QColor>
#include <QCoreApplication>
#include <QLabel>
#include <QPalette>
#include <QElapsedTimer>
#include <QMutex>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

namespace importtest {

// The colour a label of a cell draws its text in, its style sheets applied.
inline QColor textColour(QWidget* cell, const char* label)
{
    auto* l = cell->findChild<QLabel*>(QString::fromLatin1(label));
    if (!l) {
        return QColor();
    }
    l->ensurePolished();
    return l->palette().color(l->foregroundRole());
}
inline const QColor kActiveName { 0x1D, 0xD6, 0xB7 };
inline const QColor kInactiveName { 255, 255, 255, 0x99 };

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
