// Waits for background work on the way out are bounded: the program's end
// gives work that is still running a grace time, and work that does not end
// by then (a read the system does not end, an open of a named pipe) is left
// behind and noted here. The program's end then ends the process without it
// instead of waiting for it for good.
#pragma once

#include <functional>

class QThread;
class QThreadPool;

namespace velmor {
namespace stuckwork {

// How long the program's end waits for background work once its network
// requests are cancelled, and how long each teardown wait may take.
constexpr int kQuitGraceMs = 1500;

// Records that `what` still runs after its wait and is left behind (logged).
void note(const char* what);
// Whether any work was left behind so far.
bool any();
// How many times work was left behind so far (grows for the process's life).
int count();

// Waits up to kQuitGraceMs for `thread` to end; false (and noted as `what`)
// when it still runs then: the caller must then keep the thread object and
// everything it uses alive.
bool waitForThread(QThread* thread, const char* what);
// The same for the tasks of `pool`.
bool waitForPool(QThreadPool* pool, const char* what);
// Waits up to kQuitGraceMs until `done` holds, polling every few
// milliseconds; with `events`, the caller's events are delivered meanwhile.
bool waitUntil(const std::function<bool()>& done, const char* what, bool events = false);

} // namespace stuckwork
} // namespace velmor
