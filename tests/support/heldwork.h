#pragma once
// Work a test holds where it would be stuck for good (a read of a share that
// stopped answering, an open the system does not end) and lets go later. The
// hold is shared (std::shared_ptr) with the work, which may end after the
// test body; a hold that is never let go ends by itself after a minute, so no
// thread stays blocked for the process's life.

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>

namespace vetest {

struct HeldWork {
    std::atomic<bool> entered { false };
    std::atomic<bool> release { false };
    std::atomic<bool> left { false };

    // Called by the work: waits until let go.
    void hold()
    {
        entered = true;
        QElapsedTimer waited;
        waited.start();
        while (!release.load() && waited.elapsed() < 60000) {
            QThread::msleep(5);
        }
        left = true;
    }
};

// Lets the work go when the test ends, whichever way it ends.
struct LetGoAtEnd {
    std::shared_ptr<HeldWork> held;
    ~LetGoAtEnd() { held->release = true; }
};

} // namespace vetest
