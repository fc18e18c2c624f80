#include "base/worksession.h"

#include "base/stuckwork.h"
#include "base/velog.h"

#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmor {
namespace worksession {

namespace {

const char* const kModule = "WorkSession";

struct Sessions {
    std::mutex mutex;
    std::condition_variable left;
    Id current = 1;
    // The session whose editor is closing (0: none).
    Id closing = 0;
    // Landings inside, of the current session and of the ended ones.
    int insideCurrent = 0;
    int insideEnded = 0;
};

Sessions& sessions()
{
    static Sessions s;
    return s;
}

thread_local const Scope* t_scope = nullptr;
// The session of the landing this thread is inside, 0 outside any.
thread_local Id t_landing = 0;

} // namespace

Id current()
{
    Sessions& s = sessions();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.current;
}

Id renew()
{
    Sessions& s = sessions();
    std::unique_lock<std::mutex> lock(s.mutex);
    // A landing of this very thread (it ends the session from inside one)
    // leaves only after this returns.
    const int own = t_landing == s.current ? 1 : 0;
    const Id next = ++s.current;
    s.insideEnded += s.insideCurrent;
    s.insideCurrent = 0;
    const bool alone = s.left.wait_for(
        lock, std::chrono::milliseconds(stuckwork::kQuitGraceMs), [&s, own] { return s.insideEnded == own; });
    lock.unlock();
    if (!alone) {
        // Not work left behind for the rest of the run: the write is on a
        // thread that the waits of its own owner (a pool's, a pipeline's)
        // account for, and it leaves once it has written.
        logW(kModule, __FUNCTION__, __LINE__,
            "a write of session %llu still runs after %d ms; session %llu begins without it\n",
            static_cast<unsigned long long>(next - 1), stuckwork::kQuitGraceMs, static_cast<unsigned long long>(next));
    }
    logI(kModule, __FUNCTION__, __LINE__, "session %llu begins\n", static_cast<unsigned long long>(next));
    return next;
}

Scope::Scope(Id session, std::function<bool()> wanted)
    : m_session(session)
    , m_wanted(std::move(wanted))
    , m_outer(t_scope)
{
    t_scope = this;
}

Scope::~Scope()
{
    t_scope = m_outer;
}

Id ofThisThread()
{
    return t_scope && t_scope->m_session != 0 ? t_scope->m_session : current();
}

bool stillWanted()
{
    if (!t_scope) {
        return true;
    }
    if (t_scope->m_session != 0 && t_scope->m_session != current()) {
        return false;
    }
    for (const Scope* scope = t_scope; scope; scope = scope->m_outer) {
        if (scope->m_wanted && !scope->m_wanted()) {
            return false;
        }
    }
    return true;
}

bool land(Id session, const char* what, const std::function<void()>& write)
{
    if (session == 0) {
        session = ofThisThread();
    }
    if (t_landing != 0 && t_landing == session) {
        // Inside a landing of the same session: the session cannot end before it leaves.
        write();
        return true;
    }
    Sessions& s = sessions();
    Id now = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        now = s.current;
        if (session == now) {
            ++s.insideCurrent;
        }
    }
    if (session != now) {
        logW(kModule, __FUNCTION__, __LINE__, "%s of session %llu dropped: session %llu is open\n", what,
            static_cast<unsigned long long>(session), static_cast<unsigned long long>(now));
        return false;
    }
    struct Leave {
        Sessions& s;
        Id session;
        Id outer;
        ~Leave()
        {
            t_landing = outer;
            std::lock_guard<std::mutex> lock(s.mutex);
            if (session == s.current) {
                --s.insideCurrent;
            } else {
                --s.insideEnded;
                s.left.notify_all();
            }
        }
    } leave { s, session, t_landing };
    t_landing = session;
    write();
    return true;
}

bool land(const char* what, const std::function<void()>& write)
{
    return land(ofThisThread(), what, write);
}

void beginClosing()
{
    Sessions& s = sessions();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.closing = s.current;
}

bool reaches(Id session, const char* what)
{
    if (session == 0) {
        session = ofThisThread();
    }
    Sessions& s = sessions();
    Id now = 0;
    bool closing = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        now = s.current;
        closing = s.closing == now;
    }
    if (session != now) {
        logW(kModule, __FUNCTION__, __LINE__, "%s of session %llu dropped: session %llu is open\n", what,
            static_cast<unsigned long long>(session), static_cast<unsigned long long>(now));
        return false;
    }
    if (closing) {
        logI(kModule, __FUNCTION__, __LINE__, "%s of session %llu dropped: its editor is closing\n", what,
            static_cast<unsigned long long>(session));
        return false;
    }
    return true;
}

void startOnPool(std::function<bool()> wanted, std::function<void()> task, QThreadPool* pool)
{
    QThreadPool* const target = pool ? pool : QThreadPool::globalInstance();
    target->start([session = ofThisThread(), wanted = std::move(wanted), task = std::move(task)]() mutable {
        const Scope scope(session, std::move(wanted));
        task();
    });
}

} // namespace worksession
} // namespace velmor
