// Ends every wait of the program on the network when the program quits.
//
// Requests run in worker threads, each waiting in a local event loop. Once the
// application object begins to go, Qt delivers no more events to any thread,
// so a wait that is still running then never sees its own time-outs. Every
// such wait therefore registers a cancel action here, and the program's end
// calls quit() while events still flow: each action runs in its wait's
// thread, and no request starts any more.
#pragma once

#include <QPointer>
#include <functional>

class QObject;

namespace velmor {

class NetworkQuit {
public:
    // True once quit() ran: a request about to start is not started.
    static bool quitting();
    // Cancels every registered wait (each action runs queued in the thread
    // of its context object) and refuses new ones. Any thread; idempotent.
    static void quit();
    // Lets requests start again (tests that quit more than once per process).
    static void resetForTest();

    // One wait on the network, registered for as long as the object lives.
    // `cancel` runs once, queued to the thread of `context`, when quit() is
    // called while the watch lives (also when it was called before: the
    // action then runs as soon as that thread's event loop runs).
    class Watch {
    public:
        Watch(QObject* context, std::function<void()> cancel);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        friend class NetworkQuit;
        void post();
        QPointer<QObject> m_context;
        std::function<void()> m_cancel;
        bool m_posted = false;
    };
};

} // namespace velmor
