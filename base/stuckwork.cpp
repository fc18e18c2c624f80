/*
 * Runs the bounded waits of the teardown. Each returns true when the work ended in time; otherwise
 * it goes through note(), which counts the case in g_stuck and logs it, and returns false.
 */
#include "base/stuckwork.h"

#include "base/velog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>

#include <atomic>

namespace velmor {
namespace stuckwork {

namespace {

const char* const kModule = "Quit";
std::atomic<int> g_stuck { 0 };

} // namespace

void note(const char* what)
{
    ++g_stuck;
    logW(kModule, __FUNCTION__, __LINE__, "%s still runs after %d ms: left behind\n", what, kQuitGraceMs);
}

bool any()
{
    return g_stuck.load() > 0;
}

int count()
{
    return g_stuck.load();
}

bool waitForThread(QThread* thread, const char* what)
{
    // A null thread has nothing to wait for and counts as ended.
    if (!thread || thread->wait(kQuitGraceMs)) {
        return true;
    }
    note(what);
    return false;
}

bool waitForPool(QThreadPool* pool, const char* what)
{
    if (!pool || pool->waitForDone(kQuitGraceMs)) {
        return true;
    }
    note(what);
    return false;
}

bool waitUntil(const std::function<bool()>& done, const char* what, bool events)
{
    QElapsedTimer waited;
    waited.start();
    // done() is tested after each pause and before the clock, so work that finishes during the
    // last pause still counts as ended.
    while (!done()) {
        if (waited.elapsed() >= kQuitGraceMs) {
            note(what);
            return false;
        }
        if (events) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        QThread::msleep(2);
    }
    return true;
}

} // namespace stuckwork
} // namespace velmor
