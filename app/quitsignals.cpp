#include "app/quitsignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <semaphore.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

// The pipe's writing end, for the handler (-1 while none is installed).
std::atomic<int> g_writeEnd { -1 };
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

// Signals written into the pipe and not taken up yet.
std::atomic<int> g_unread { 0 };
// Signals taken up by the event loop.
std::atomic<int> g_received { 0 };
// Signals that came, and bursts of them (signals that came apart from the
// one before).
std::atomic<int> g_arrived { 0 };
std::atomic<int> g_bursts { 0 };
// Past the end's wait for the saves: a signal ends the process at once.
std::atomic<bool> g_final { false };
static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs lock-free atomics");
// When the last signal came, and when the first one not taken up came
// (monotonic nanoseconds).
std::atomic<long long> g_lastArrival { 0 };
std::atomic<long long> g_unreadSince { 0 };
static_assert(std::atomic<long long>::is_always_lock_free, "the handler needs lock-free atomics");
// The signal that ends the process at once, for the thread that ends it.
std::atomic<int> g_endSignal { 0 };
sem_t g_endNow;

long long monotonicNs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now); // safe in a signal handler
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::mutex& beforeEndingMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& beforeEnding()
{
    static std::function<void()> keep;
    return keep;
}

[[noreturn]] void endBySignal(int number)
{
    ::signal(number, SIG_DFL);
    ::kill(::getpid(), number);
    ::sleep(1); // delivered meanwhile; should it not be, the process ends all the same
    ::_exit(128 + number);
}

// The thread that ends the process once a signal waited past the grace for
// the GUI thread: the end's record is kept first, for a while at most (what
// it needs may be held by the stuck thread).
void endWhenAsked()
{
    while (::sem_wait(&g_endNow) != 0) {
        if (errno != EINTR) {
            return;
        }
    }
    const int number = g_endSignal.load();
    qWarning().noquote() << "QuitSignals"
                         << QStringLiteral("signal %1: the one before it was not taken up within %2 ms (the studio "
                                           "does not answer); it ends now, what is not saved is kept for the next "
                                           "start")
                                .arg(number)
                                .arg(QuitSignals::kTakeUpGraceMs);
    std::function<void()> keep;
    {
        std::lock_guard<std::mutex> lock(beforeEndingMutex());
        keep = beforeEnding();
    }
    if (keep) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> kept = done->get_future();
        std::thread([keep, done] {
            try {
                keep();
            } catch (...) {
            }
            done->set_value();
        }).detach();
        if (kept.wait_for(std::chrono::milliseconds(QuitSignals::kBeforeEndingMs)) != std::future_status::ready) {
            std::fprintf(stderr, "quit: the end's record could not be kept in time\n");
        }
    }
    std::fflush(nullptr);
    endBySignal(number);
}

void writeSignal(int number)
{
    const int saved = errno;
    if (g_final.load()) {
        // The studio is past the last thing it waits for: what is not saved
        // is on the record.
        ::signal(number, SIG_DFL);
        ::raise(number); // delivered as this handler returns
        errno = saved;
        return;
    }
    const long long now = monotonicNs();
    const long long before = g_lastArrival.exchange(now);
    if (before == 0 || now - before > QuitSignals::kBurstMs * 1000000LL) {
        g_bursts.fetch_add(1);
    }
    g_arrived.fetch_add(1);
    if (g_unread.fetch_add(1) > 0) {
        // The one before is not taken up yet: the same quit, unless the GUI
        // thread has not taken it up within the grace (it is stuck).
        const long long since = g_unreadSince.load();
        if (since != 0 && now - since > QuitSignals::kTakeUpGraceMs * 1000000LL) {
            int none = 0;
            if (g_endSignal.compare_exchange_strong(none, number)) {
                ::sem_post(&g_endNow);
            }
        }
        errno = saved;
        return;
    }
    g_unreadSince.store(now);
    const int fd = g_writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // Nothing to do when the pipe is full: a quit is already on its way.
        const ssize_t written = ::write(fd, &byte, 1);
        (void)written;
    }
    errno = saved;
}

// Handles `number`, unless it is ignored as the studio starts (nohup, a
// background job): it then stays ignored.
bool install(int number, struct sigaction& previous)
{
    if (::sigaction(number, nullptr, &previous) != 0) {
        return false;
    }
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) {
        qInfo().noquote() << "QuitSignals" << QStringLiteral("signal %1 is ignored as the studio starts: it stays "
                                                             "ignored")
                                                  .arg(number);
        return true;
    }
    struct sigaction action {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    for (const int quit : { SIGTERM, SIGINT, SIGHUP, SIGQUIT }) {
        sigaddset(&action.sa_mask, quit); // one handler at a time
    }
    action.sa_flags = SA_RESTART;
    return ::sigaction(number, &action, nullptr) == 0;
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
    static std::once_flag ender;
    std::call_once(ender, [] {
        ::sem_init(&g_endNow, 0, 0);
        std::thread(endWhenAsked).detach();
    });
    g_unreadSince.store(0);
    g_unread.store(0); // nothing in this pipe yet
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

int QuitSignals::arrived()
{
    return g_arrived.load();
}

void QuitSignals::setBeforeEndingAtOnce(std::function<void()> keep)
{
    std::lock_guard<std::mutex> lock(beforeEndingMutex());
    beforeEnding() = std::move(keep);
}

void QuitSignals::endAtOnceFromNowOn()
{
    g_final.store(true);
}

void QuitSignals::readPending()
{
    unsigned char bytes[16];
    ssize_t count = 0;
    g_unreadSince.store(0);
    g_unread.store(0); // what comes from now on is taken up by this read or the next
    while ((count = ::read(m_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            const int number = bytes[i];
            g_received.fetch_add(1);
            // A signal of the burst of the one handed on before is the same
            // quit: it is not handed on again.
            const int burst = g_bursts.load();
            if (burst == m_lastBurst) {
                qInfo().noquote() << "QuitSignals"
                                  << QStringLiteral("signal %1 received: the same quit as the one before").arg(number);
                continue;
            }
            m_lastBurst = burst;
            qInfo().noquote() << "QuitSignals" << QStringLiteral("signal %1 received: quitting").arg(number);
            if (m_onSignal) {
                m_onSignal(number);
            }
        }
    }
}
