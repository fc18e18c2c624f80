// The channel through which background work reports to its owner: reports
// run on the owner's thread, in order, and only while the owner has not
// closed the channel; a question of a task is answered there, or refused at
// once when the owner goes, so no task waits for good; a guarded call holds
// off the owner's close; and the channel outlives an owner that is gone for
// as long as its work holds it.
#include "base/replychannel.h"
#include "base/stuckwork.h"
#include "support/log_capture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using velmor::ReplyChannel;

namespace {

// Delivers the owner thread's events until `done` holds or `ms` pass.
bool pumpUntil(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

} // namespace

TEST(ReplyChannel, ReportsRunOnTheOwnersThreadInOrderAndOnlyBeforeItsClose)
{
    auto channel = ReplyChannel::make();
    QThread* const owner = QThread::currentThread();
    std::vector<int> seen;
    std::atomic<bool> offThread { false };
    std::thread worker([channel, &seen, &offThread, owner] {
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(channel->post([&seen, &offThread, owner, i] {
                offThread = offThread || QThread::currentThread() != owner;
                seen.push_back(i);
            }));
        }
    });
    worker.join();
    EXPECT_TRUE(seen.empty()) << "nothing runs before the owner's events are handled";
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 5; }));
    EXPECT_EQ(seen, (std::vector<int> { 0, 1, 2, 3, 4 }));
    EXPECT_FALSE(offThread.load());

    // Posted before the close, handled after it: dropped. Posted after: refused.
    bool late = false;
    EXPECT_TRUE(channel->post([&late] { late = true; }));
    channel->close();
    EXPECT_FALSE(channel->isOpen());
    EXPECT_FALSE(channel->post([&late] { late = true; }));
    pumpFor(100);
    EXPECT_FALSE(late);
    channel->close(); // twice is harmless
}

// The owner goes while its task still holds the channel: the task's report
// finds it closed, and the channel goes with the task's last reference on
// the task's thread without running anything.
TEST(ReplyChannel, ATaskThatOutlivesItsOwnerReportsNothingAndFreesTheChannel)
{
    auto channel = ReplyChannel::make();
    std::weak_ptr<ReplyChannel> watch = channel;
    std::promise<void> ownerGone;
    std::atomic<int> ran { 0 };
    std::atomic<bool> posted { true };
    std::thread task([held = channel, gone = ownerGone.get_future(), &ran, &posted]() mutable {
        gone.wait();
        posted = held->post([&ran] { ++ran; });
        held.reset(); // the last reference, on this thread
    });
    // The owner's destructor: closes, lets go of its reference.
    channel->close();
    channel.reset();
    ownerGone.set_value();
    task.join();
    EXPECT_FALSE(posted.load());
    EXPECT_TRUE(watch.expired());
    pumpFor(100); // the receiver's deferred deletion
    EXPECT_EQ(ran.load(), 0);

    // Posted while open, the owner closes and goes before the report is
    // handled; the task lets go last: nothing runs either.
    channel = ReplyChannel::make();
    std::promise<void> reported;
    std::promise<void> released;
    std::thread second([held = channel, &reported, done = released.get_future(), &ran]() mutable {
        EXPECT_TRUE(held->post([&ran] { ++ran; }));
        reported.set_value();
        done.wait();
        held.reset();
    });
    reported.get_future().wait();
    channel->close();
    channel.reset();
    released.set_value();
    second.join();
    pumpFor(100);
    EXPECT_EQ(ran.load(), 0);
}

// A task's question is answered on the owner's thread; when the owner
// closes before answering, the task gets no answer at once instead of
// waiting for good, and the question never runs.
TEST(ReplyChannel, AQuestionIsAnsweredOrRefusedWhenTheOwnerGoes)
{
    auto channel = ReplyChannel::make();
    QThread* const owner = QThread::currentThread();
    int answer = 0;
    QThread* answeredOn = nullptr;
    auto asked = std::async(std::launch::async, [channel, &answer, &answeredOn] {
        return channel->ask([&answer, &answeredOn] {
            answer = 42;
            answeredOn = QThread::currentThread();
        });
    });
    ASSERT_TRUE(pumpUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(answeredOn, owner);
    // On the owner's thread a question runs at once.
    bool direct = false;
    EXPECT_TRUE(channel->ask([&direct] { direct = true; }));
    EXPECT_TRUE(direct);

    // The owner closes while the question waits in its queue.
    std::atomic<bool> ran { false };
    std::promise<void> posting;
    auto refused = std::async(std::launch::async, [channel, &ran, &posting] {
        posting.set_value();
        return channel->ask([&ran] { ran = true; });
    });
    posting.get_future().wait();
    QThread::msleep(50); // the question is posted (or refused at once: the same outcome)
    channel->close();
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the task waits for an owner that is gone";
    EXPECT_FALSE(refused.get());
    pumpFor(100);
    EXPECT_FALSE(ran.load());
    // After the close: refused without waiting.
    auto after = std::async(std::launch::async, [channel] { return channel->ask([] {}); });
    ASSERT_EQ(after.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(after.get());
}

// A question that has started (a dialog's own event loop, say) is waited for
// to its end even when the owner closes meanwhile: what it writes for the
// task is still the task's when it writes it.
TEST(ReplyChannel, AQuestionThatStartedIsWaitedForToItsEnd)
{
    auto channel = ReplyChannel::make();
    auto asked = std::async(std::launch::async, [channel] {
        int written = 0;
        const bool answered = channel->ask([&written, channel] {
            channel->close(); // the owner goes while the question is put
            QEventLoop nested;
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 200) {
                nested.processEvents(QEventLoop::AllEvents, 10);
            }
            written = 7;
        });
        return answered ? written : -1;
    });
    ASSERT_TRUE(pumpUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(asked.get(), 7);
}

// A guarded call runs while the owner cannot close; the close waits for a
// call in progress, and later calls are refused: what the call uses may be
// freed right after the close returns.
TEST(ReplyChannel, TheCloseWaitsForAGuardedCallAndRefusesLaterOnes)
{
    auto channel = ReplyChannel::make();
    auto worker = std::make_unique<std::atomic<int>>(1);
    std::atomic<bool> inCall { false };
    std::atomic<bool> letGo { false };
    std::atomic<int> read { 0 };
    std::thread prober([channel, &worker, &inCall, &letGo, &read] {
        EXPECT_TRUE(channel->whileOpen([&] {
            inCall = true;
            while (!letGo.load()) {
                QThread::msleep(1);
            }
            read = worker->load();
        }));
        // The owner has closed by now (or closes while this is refused).
        while (channel->isOpen()) {
            QThread::msleep(1);
        }
        EXPECT_FALSE(channel->whileOpen([&] { read = worker->load() + 100; }));
    });
    while (!inCall.load()) {
        QThread::msleep(1);
    }
    std::thread release([&letGo] {
        QThread::msleep(100);
        letGo = true;
    });
    QElapsedTimer closing;
    closing.start();
    channel->close();
    EXPECT_GE(closing.elapsed(), 50) << "the close did not wait for the call in progress";
    EXPECT_EQ(read.load(), 1);
    worker.reset(); // freed as the owner frees it after the close
    release.join();
    prober.join();
    EXPECT_EQ(read.load(), 1);
}

TEST(ReplyChannel, TheOwnerDeliversWhatWasReportedBeforeItGoes)
{
    auto channel = ReplyChannel::make();
    int ran = 0;
    std::thread([channel, &ran] {
        channel->post([&ran] { ++ran; });
        channel->post([&ran] { ++ran; });
    }).join();
    channel->deliverPending();
    EXPECT_EQ(ran, 2);
    channel->close();
    pumpFor(50);
    EXPECT_EQ(ran, 2);
}

// A guarded call that never returns holds the owner's close for the grace
// time only: the close then reports it (false, noted as left behind), and
// the channel is closed for everything else meanwhile.
TEST(ReplyChannel, TheCloseWaitsForAGuardedCallAtMostTheGraceTime)
{
    auto channel = ReplyChannel::make();
    std::atomic<bool> inCall { false };
    std::atomic<bool> letGo { false };
    std::thread prober([channel, &inCall, &letGo] {
        channel->whileOpen([&] {
            inCall = true;
            while (!letGo.load())
                QThread::msleep(1);
        });
    });
    while (!inCall.load())
        QThread::msleep(1);
    const int stuck = velmor::stuckwork::count();
    QElapsedTimer closing;
    closing.start();
    EXPECT_FALSE(channel->close());
    const qint64 waited = closing.elapsed();
    EXPECT_GE(waited, velmor::stuckwork::kQuitGraceMs - 50);
    EXPECT_LT(waited, 20 * velmor::stuckwork::kQuitGraceMs);
    EXPECT_EQ(velmor::stuckwork::count(), stuck + 1);
    EXPECT_FALSE(channel->isOpen());
    bool later = false;
    EXPECT_FALSE(channel->whileOpen([&later] { later = true; }));
    EXPECT_FALSE(later);
    letGo = true;
    prober.join();
    EXPECT_TRUE(channel->close()) << "nothing inside any more";
}

// The close belongs to the owner's thread: one from another thread is an
// error (logged; debug builds stop there).
TEST(ReplyChannel, ACloseFromAnotherThreadIsAnError)
{
    auto channel = ReplyChannel::make();
#ifdef QT_NO_DEBUG
    LoggerCapture log;
    std::thread([channel] { channel->close(); }).join();
    EXPECT_TRUE(log.saw("closed from a thread other than its owner's"));
    EXPECT_FALSE(channel->isOpen());
    channel->close();
    EXPECT_FALSE(log.saw("closed from a thread other than its owner's")) << "the owner's own close is no error";
#else
    EXPECT_DEATH(std::thread([channel] { channel->close(); }).join(), "owner");
#endif
}
