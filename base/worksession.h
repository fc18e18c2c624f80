// The session background work belongs to. The editor's items live in one
// session: closing the editor (the store emptied) ends it and the next
// project opened is a new one, even when it holds the very same items. Work
// that can outlive its editor (a pool task, a job of the render thread, a
// thread that a bounded teardown wait left behind, see stuckwork.h) carries
// the session it was started in, and each write into the store, a project
// folder or a camera's calibration folder lands through land(), which drops
// the write of an older session with a log line. Waits of such work ask
// stillWanted(), so they end as soon as the session or the work's owner goes
// instead of waiting out their own limits.
//
//   // started on the GUI thread
//   velmor::worksession::startOnPool([reply] { return reply->isOpen(); }, [] {
//       ...; velmor::worksession::land("the result", [&] { write(result); });
//   });
//
// The rule for a landing: it is short, takes no lock held meanwhile by a
// thread that renews the session, and waits for no other thread (renew()
// runs on the GUI thread and waits for the landings inside). The store's
// writers land before they take the store lock.
#pragma once

#include <cstdint>
#include <functional>

class QThreadPool;

namespace velmor {
namespace worksession {

// 0 stands for work that carries no session of its own: it counts as the
// work on the thread that handles it (a Scope of 0 installs none).
using Id = std::uint64_t;

// The session the editor works in now: 1 at the start, one more at each renew().
Id current();

// Ends the current session and starts the next: writes of work carrying an
// older one are dropped from now on. Returns once the landings in progress
// have left, or after stuckwork::kQuitGraceMs with one still inside (logged;
// its write may then still land, and the work it belongs to is accounted
// for by its owner's own bounded waits, not marked as left behind for the
// run). Returns the new session.
Id renew();

// The session of the work this thread runs: the one the innermost Scope
// installed, else the current one (work started by the editor itself).
Id ofThisThread();

// Whether the work this thread runs is still wanted: its session is the
// current one and the owner its Scope names (if any) still wants it.
bool stillWanted();

// Installs on this thread, for its lifetime, the session of the work it
// runs, and optionally what tells whether its owner still wants it (called
// from this thread; it must not block). Scopes nest.
class Scope {
public:
    explicit Scope(Id session, std::function<bool()> wanted = {});
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Id m_session;
    std::function<bool()> m_wanted;
    const Scope* m_outer;
    friend Id ofThisThread();
    friend bool stillWanted();
};

// Runs `write` when `session` is the current one, holding off renew() until
// it returns (nested landings of the thread pass at once); true when it ran.
// Otherwise `write` does not run and "<what> of session N dropped" is logged.
bool land(Id session, const char* what, const std::function<void()>& write);
// The same for the session of the work this thread runs.
bool land(const char* what, const std::function<void()>& write);

// The editor of the current session is closing: reports of its work (a
// frame, the end of an export, a calibration's answer) reach no widget from
// now on, while its writes still land until renew(). GUI thread.
void beginClosing();

// Whether a report of work of `session` (0: of the work on this thread) may
// still be handed to widgets: its session is the current one and the editor
// of that session is not closing. Otherwise false, and "<what> of session N
// dropped" is logged with the cause. Called where the report is emitted.
bool reaches(Id session, const char* what);

// Starts `task` on `pool` (the global pool when null) in the session of the
// work on the calling thread, with `wanted` (may be empty) naming its
// owner's interest (see Scope).
void startOnPool(std::function<bool()> wanted, std::function<void()> task, QThreadPool* pool = nullptr);

} // namespace worksession
} // namespace velmor
