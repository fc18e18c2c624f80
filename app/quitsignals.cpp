#include "app/quitsignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe's writing end, for the handler (-1 while none is installed).
std::atomic<int> g_writeEnd { -1 };
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

// Signals written into the pipe and not taken up yet.
std::atomic<int> g_unread { 0 };
// Signals taken up by the event loop.
std::atomic<int> g_received { 0 };
// Past the end's wait for the saves: a signal ends the process at once.
std::atomic<bool> g_final { false };
static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs lock-free atomics");

void writeSignal(int number)
{
    const int saved = errno;
    if (g_unread.fetch_add(1) > 0 || g_final.load()) {
        // Nothing took up the last one (the studio cannot quit by itself),
        // or the studio is past the last thing it waits for.
        ::signal(number, SIG_DFL);
        ::raise(number); // delivered as this handler returns
        errno = saved;
        return;
    }
    const int fd = g_writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // Nothing to do when the pipe is full: a quit is already on its way.
        const ssize_t written = ::write(fd, &byte, 1);
        (void)written;
    }
    errno = saved;
}

bool install(int number, struct sigaction& previous)
{
    struct sigaction action {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(number, &action, &previous) == 0;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent)
    , m_onSignal(std::move(onSignal))
{
    if (g_writeEnd.load() >= 0) {
        qWarning().noquote() << "QuitSignals"
                             << "the quit signals are handled already";
        return;
    }
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning().noquote() << "QuitSignals" << QStringLiteral("no pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPending);
    g_writeEnd.store(m_pipe[1]);
    m_installed = install(SIGTERM, m_previousTerm) && install(SIGINT, m_previousInt)
        && install(SIGHUP, m_previousHup) && install(SIGQUIT, m_previousQuit);
    if (!m_installed) {
        qWarning().noquote() << "QuitSignals"
                             << "the quit signals could not be handled";
    }
}

QuitSignals::~QuitSignals()
{
    if (m_pipe[1] < 0) {
        return;
    }
    ::sigaction(SIGTERM, &m_previousTerm, nullptr);
    ::sigaction(SIGINT, &m_previousInt, nullptr);
    ::sigaction(SIGHUP, &m_previousHup, nullptr);
    ::sigaction(SIGQUIT, &m_previousQuit, nullptr);
    g_writeEnd.store(-1);
    delete m_notifier;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

int QuitSignals::received()
{
    return g_received.load();
}

void QuitSignals::endAtOnceFromNowOn()
{
    g_final.store(true);
}

void QuitSignals::readPending()
{
    unsigned char bytes[16];
    ssize_t count = 0;
    g_unread.store(0); // what comes from now on is taken up by this read or the next
    while ((count = ::read(m_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            const int number = bytes[i];
            g_received.fetch_add(1);
            qInfo().noquote() << "QuitSignals" << QStringLiteral("signal %1 received: quitting").arg(number);
            if (m_onSignal) {
                m_onSignal(number);
            }
        }
    }
}
