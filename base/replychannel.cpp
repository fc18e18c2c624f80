#include "base/replychannel.h"

#include "base/stuckwork.h"
#include "base/velog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmor {

struct ReplyChannel::State {
    QThread* ownerThread = nullptr;
    // On the owner's thread: what is posted is queued to it.
    QObject* receiver = nullptr;
    std::atomic<bool> open { true };
    // whileOpen calls inside.
    int inside = 0;
    std::condition_variable left;
    // Guards the state of the questions in progress.
    std::mutex mutex;
    std::condition_variable answered;
};

std::shared_ptr<ReplyChannel> ReplyChannel::make()
{
    return std::shared_ptr<ReplyChannel>(new ReplyChannel());
}

ReplyChannel::ReplyChannel()
    : d(std::make_unique<State>())
{
    d->ownerThread = QThread::currentThread();
    d->receiver = new QObject();
}

ReplyChannel::~ReplyChannel()
{
    // The last holder may be a task on another thread: the receiver is then
    // deleted on its own thread. What was still queued to it finds the
    // channel gone and does not run.
    if (QThread::currentThread() == d->receiver->thread()) {
        delete d->receiver;
    } else {
        d->receiver->deleteLater();
    }
}

bool ReplyChannel::post(std::function<void()> report)
{
    if (!isOpen()) {
        return false;
    }
    const std::weak_ptr<ReplyChannel> channel = weak_from_this();
    QMetaObject::invokeMethod(
        d->receiver,
        [channel, report = std::move(report)] {
            // The owner's thread, as its close: a report runs only before it.
            const std::shared_ptr<ReplyChannel> self = channel.lock();
            if (self && self->isOpen()) {
                report();
            }
        },
        Qt::QueuedConnection);
    return true;
}

bool ReplyChannel::ask(std::function<void()> question)
{
    if (onOwnerThread()) {
        if (!isOpen()) {
            return false;
        }
        question();
        return true;
    }
    struct Asked {
        bool started = false;
        bool done = false;
    };
    const auto asked = std::make_shared<Asked>();
    State* const state = d.get();
    // Runs only while the channel is held (see post): the state is alive.
    const bool posted = post([state, asked, question = std::move(question)] {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            asked->started = true;
        }
        question();
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            asked->done = true;
        }
        state->answered.notify_all();
    });
    if (!posted) {
        return false;
    }
    std::unique_lock<std::mutex> lock(d->mutex);
    d->answered.wait(lock, [&] { return asked->done || (!isOpen() && !asked->started); });
    return asked->done;
}

bool ReplyChannel::whileOpen(const std::function<void()>& call)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!isOpen()) {
            return false;
        }
        ++d->inside;
    }
    struct Leave {
        State& state;
        ~Leave()
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (--state.inside == 0) {
                state.left.notify_all();
            }
        }
    } leave { *d };
    call();
    return true;
}

bool ReplyChannel::close()
{
    if (!onOwnerThread()) {
        // A report may be running on the owner's thread this very moment:
        // what the owner frees after this close is not safe from it.
        logE("ReplyChannel", __FUNCTION__, __LINE__, "closed from a thread other than its owner's\n");
        Q_ASSERT_X(false, "ReplyChannel::close", "called from a thread other than the owner's");
    }
    std::unique_lock<std::mutex> lock(d->mutex);
    // A question's waiter and a whileOpen caller check the flag under this
    // lock: they see the close, or are told.
    d->open.store(false);
    d->answered.notify_all();
    const bool alone
        = d->left.wait_for(lock, std::chrono::milliseconds(stuckwork::kQuitGraceMs), [this] { return d->inside == 0; });
    lock.unlock();
    if (!alone) {
        stuckwork::note("a call guarded by a reply channel");
    }
    return alone;
}

void ReplyChannel::deliverPending()
{
    if (onOwnerThread()) {
        QCoreApplication::sendPostedEvents(d->receiver, QEvent::MetaCall);
    }
}

bool ReplyChannel::isOpen() const
{
    return d->open.load();
}

bool ReplyChannel::onOwnerThread() const
{
    return QThread::currentThread() == d->ownerThread;
}

} // namespace velmor
