#include "networkquit.h"

#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QSet>

#include <atomic>

namespace velmor {

namespace {

std::atomic<bool> g_quitting { false };

QMutex& watchMutex()
{
    static QMutex mutex;
    return mutex;
}

QSet<NetworkQuit::Watch*>& watches()
{
    static QSet<NetworkQuit::Watch*> set;
    return set;
}

} // namespace

bool NetworkQuit::quitting()
{
    return g_quitting.load();
}

void NetworkQuit::quit()
{
    QMutexLocker lock(&watchMutex());
    g_quitting.store(true);
    for (Watch* watch : watches()) {
        watch->post();
    }
}

void NetworkQuit::resetForTest()
{
    QMutexLocker lock(&watchMutex());
    g_quitting.store(false);
}

NetworkQuit::Watch::Watch(QObject* context, std::function<void()> cancel)
    : m_context(context)
    , m_cancel(std::move(cancel))
{
    QMutexLocker lock(&watchMutex());
    watches().insert(this);
    if (g_quitting.load()) {
        post();
    }
}

NetworkQuit::Watch::~Watch()
{
    // Taken under the lock: quit() posts only to watches that still live,
    // and an action posted to a context deleted later is dropped by Qt.
    QMutexLocker lock(&watchMutex());
    watches().remove(this);
}

void NetworkQuit::Watch::post()
{
    if (m_posted || !m_context) {
        return;
    }
    m_posted = true;
    const std::function<void()> cancel = m_cancel;
    QMetaObject::invokeMethod(
        m_context.data(), [cancel] { cancel(); }, Qt::QueuedConnection);
}

} // namespace velmor
