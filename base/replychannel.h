// How background work reports to the object that started it, when that work
// may outlive its owner: a pool task or thread that a bounded teardown wait
// left behind (see stuckwork.h) must never call into the owner's QObject once
// the owner's destructor has returned.
//
// The owner makes a channel on its own thread and gives the work a shared
// reference to it; the work reports through the channel only. Before
// anything its reports use goes, the owner's destructor closes the channel on
// its thread: from then on nothing posted runs, a question returns at once
// without an answer, and a guarded call is refused. The channel itself lives
// as long as any holder, so a late report finds it closed, never freed.
//
//   // owner (GUI thread)
//   m_reply = velmor::ReplyChannel::make();
//   QtConcurrent::run([reply = m_reply, this] { ...; reply->post([this, r] { show(r); }); });
//   ~Owner() { m_reply->close(); ... }
#pragma once

#include <functional>
#include <memory>

namespace velmor {

class ReplyChannel : public std::enable_shared_from_this<ReplyChannel> {
public:
    // Made on the owner's thread, whose event loop runs what is posted.
    static std::shared_ptr<ReplyChannel> make();
    ~ReplyChannel();
    ReplyChannel(const ReplyChannel&) = delete;
    ReplyChannel& operator=(const ReplyChannel&) = delete;

    // Any thread: `report` runs on the owner's thread when its events are
    // next handled, unless the channel is closed by then. False (and nothing
    // runs) when it is closed already. Never blocks.
    bool post(std::function<void()> report);

    // Any thread other than the owner's: runs `question` on the owner's
    // thread and returns once it has run (true). Returns false without an
    // answer as soon as the channel is closed before the question started,
    // so a task waiting for an owner that is gone does not wait for good. A
    // question that started is waited for to its end. On the owner's thread
    // the question runs at once while the channel is open.
    bool ask(std::function<void()> question);

    // Any thread: runs `call` here, the owner's close held off meanwhile (for
    // at most stuckwork::kQuitGraceMs); false (and `call` does not run) when
    // the channel is closed. For a short call into something the owner frees
    // after closing (a probe of a worker, say); `call` must not use this
    // channel's whileOpen or close.
    bool whileOpen(const std::function<void()>& call);

    // The owner's thread only (a close from another thread is logged as an
    // error, and debug builds stop there): closes the channel. Waits
    // for a whileOpen call in progress, never for posted reports or
    // questions, and for that call at most stuckwork::kQuitGraceMs: false
    // (noted as work left behind) when it is still inside then, and the
    // owner must keep what the call uses. Idempotent.
    bool close();
    // The owner's thread: runs the reports posted so far now (while the
    // channel is open), for an owner that delivers what its work reported
    // before it goes.
    void deliverPending();

    bool isOpen() const;
    // Whether the caller runs on the owner's thread.
    bool onOwnerThread() const;

private:
    ReplyChannel();

    struct State;
    const std::unique_ptr<State> d;
};

} // namespace velmor
