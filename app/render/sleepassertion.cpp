/*
 * Holds off the session's screen saver with an Inhibit call over D-Bus and gives the hold back
 * with UnInhibit. take() and release() share a flag, which says a hold was asked for, and a
 * cookie, which stays 0 unless the service granted one. The destructor releases too, so a hold
 * ends with its object.
 */
#include "app/render/sleepassertion.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDebug>

namespace {
const char* const kService = "org.freedesktop.ScreenSaver";
const char* const kPath = "/org/freedesktop/ScreenSaver";

bool screenSaverOffered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        return false;
    }
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(QLatin1String(kService));
    return registered.isValid() && registered.value();
}
} // namespace

SleepAssertion::~SleepAssertion()
{
    release();
}

bool SleepAssertion::take(const QString& reason)
{
    if (m_held) {
        return true;
    }
    // Set before the service is asked: with no service or a failed call the hold still counts as
    // taken, and a further take() asks nothing until release() has run.
    m_held = true;
    m_cookie = 0;
    if (!screenSaverOffered()) {
        qInfo() << "preventSleep" << "no screen saver service: display sleep is not held off";
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kService), QLatin1String(kPath), QLatin1String(kService), QStringLiteral("Inhibit"));
    call << QCoreApplication::applicationName() << reason;
    // Blocks the calling thread for at most 2000 ms.
    const QDBusReply<quint32> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (!reply.isValid()) {
        qWarning() << "preventSleep" << "inhibit failed:" << reply.error().message();
        return true;
    }
    m_cookie = reply.value();
    return true;
}

void SleepAssertion::release()
{
    if (!m_held) {
        return;
    }
    m_held = false;
    // No cookie was granted, so there is nothing to give back.
    if (m_cookie == 0) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kService), QLatin1String(kPath), QLatin1String(kService), QStringLiteral("UnInhibit"));
    call << m_cookie;
    m_cookie = 0;
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
}
