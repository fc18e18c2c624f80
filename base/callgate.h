#pragma once
// A gate for the calls that reach an object through a direct connection from
// another thread. The connection's functor holds the gate (a shared pointer
// it captured) and calls the receiver only through pass(); the receiver
// closes the gate first thing in its destructor. Closing ends the guarded
// connections, turns every later call away and waits for the calls inside,
// so no call runs into an object being destroyed, whichever thread emits and
// whenever it does:
//
//   // m_gate: std::shared_ptr<CallGate>, closed in ~Receiver
//   CallGate::connectDirect(m_gate, sender, &Sender::progress, this, &Receiver::setProgress);
//
// The connections are ended by their handles: Qt then keeps a functor until
// every emit that found it has returned. (The receiver's own ~QObject frees
// the functor of a connection it still has at once, under an emit that is
// about to call it.) A call must not close its own gate (it would wait for itself).

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CallGate {
public:
    // Runs `call` unless the gate is closed. True when it ran.
    template <class Call> bool pass(Call&& call)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed) {
                return false;
            }
            ++m_inside;
        }
        struct Leave {
            CallGate& gate;
            ~Leave()
            {
                std::lock_guard<std::mutex> lock(gate.m_mutex);
                if (--gate.m_inside == 0 && gate.m_closed) {
                    gate.m_left.notify_all();
                }
            }
        } leave { *this };
        call();
        return true;
    }

    // Runs `call` through `gate`, or at once without one (work no owner
    // leaves behind). True when it ran.
    template <class Call> static bool passOrRun(const std::shared_ptr<CallGate>& gate, Call&& call)
    {
        if (!gate) {
            call();
            return true;
        }
        return gate->pass(std::forward<Call>(call));
    }

    // A connection whose functor passes this gate: close() ends it.
    void guard(const QMetaObject::Connection& connection)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(connection);
    }

    // Connects `signal` directly to the member `slot` of `receiver`, the call
    // passing `gate`, and guards the connection.
    template <class Sender, class Signal, class Receiver, class Slot>
    static QMetaObject::Connection connectDirect(
        const std::shared_ptr<CallGate>& gate, const Sender* sender, Signal signal, Receiver* receiver, Slot slot)
    {
        const QMetaObject::Connection connection = QObject::connect(
            sender, signal, receiver,
            [gate, receiver, slot](auto&&... args) {
                gate->pass([&] { (receiver->*slot)(std::forward<decltype(args)>(args)...); });
            },
            Qt::DirectConnection);
        gate->guard(connection);
        return connection;
    }

    // Ends the guarded connections, turns every later call away and returns
    // once the calls inside have left.
    void close()
    {
        shut();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_left.wait(lock, [this] { return m_inside == 0; });
    }

    // The same without waiting for the calls inside: for a receiver that its
    // owner leaves behind (stuck, never freed), which then takes no more
    // calls from senders that outlive it, while a call inside may be stuck
    // with it.
    void shut()
    {
        std::vector<QMetaObject::Connection> connections;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            connections.swap(m_connections);
            m_closed = true;
        }
        for (const QMetaObject::Connection& connection : connections) {
            QObject::disconnect(connection);
        }
    }

    bool isClosed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_left;
    std::vector<QMetaObject::Connection> m_connections;
    int m_inside = 0;
    bool m_closed = false;
};
