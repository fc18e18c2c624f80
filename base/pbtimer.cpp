/*
 * Runs a periodic callback on a worker thread that lives as long as its timer. start() and stop()
 * change active under stateMutex and signal wake; run() sleeps until active is set, then stays in
 * handle() until it is cleared. handle() reports its end through stopped and ack, which have a
 * mutex of their own, and stop() waits for that report. The destructor sets quit, stops the timer
 * and joins the thread before the private object goes away.
 */
#include "base/pbtimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/velog.h"

namespace velmor {

namespace {
constexpr const char* kModule = "velmor::PbTimer";
using Clock = std::chrono::steady_clock;
} // namespace

class PbTimerPrivate {
public:
    explicit PbTimerPrivate(PbTimer* owner_)
        : owner(owner_)
    {
    }

    void run();
    void handle();
    bool readActive() const;

    std::thread thread;
    std::atomic<bool> quit { false };
    std::atomic<bool> active { false };
    // The worker holds this while the callback runs, so stop() cannot get past a running callback,
    // and a callback that called stop() would block on it forever.
    mutable std::mutex stateMutex;
    std::condition_variable wake;
    bool stopped = true;
    std::mutex ackMutex;
    std::condition_variable ack;
    void* context = nullptr;
    std::function<void(void*)> callback;
    bool singleShot = false;
    int64_t tickCount = 0;
    float interval = -1;
    float precision = -1;
    std::atomic<float> elapsed { 0 };
    PbTimer* owner;
};

bool PbTimerPrivate::readActive() const
{
    std::unique_lock<std::mutex> lock(stateMutex, std::try_to_lock);
    // Busy (a callback is running): read the flag without waiting.
    return active.load();
}

void PbTimerPrivate::run()
{
    while (!quit) {
        {
            std::unique_lock<std::mutex> lock(stateMutex);
            wake.wait(lock, [this] { return active || quit; });
        }
        if (quit)
            break;
        handle();
    }
}

void PbTimerPrivate::handle()
{
    {
        std::lock_guard<std::mutex> lock(ackMutex);
        stopped = false;
    }
    tickCount = 0;
    elapsed = 0;
    const auto t0 = Clock::now();
    // Without a precision of its own the loop polls ten times per interval
    // instead of spinning.
    const float poll = precision > 0 ? precision : interval / 10.0f;
    for (;;) {
        std::unique_lock<std::mutex> lock(stateMutex);
        if (!active)
            break;
        const int64_t e = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        elapsed = static_cast<float>(e) / 1000.0f;
        // Due time in microseconds from t0, half a poll early so that a tick may fall on either
        // side of its nominal time. With interval 100 and poll 10 the first tick is due at 95000,
        // the second at 195000.
        const float due = (static_cast<float>(tickCount + 1) * interval - 0.5f * poll) * 1000.0f;
        if (static_cast<float>(e) >= due) {
            ++tickCount;
            if (callback) {
                logV(kModule, "handle", __LINE__, "PbTimer callback");
                callback(context);
            }
            if (singleShot) {
                active = false;
                break;
            }
            // Tests the next due time without waiting, so ticks missed during a slow callback
            // follow back to back. If that first callback lasts until 345 ms, the ticks due at 195
            // and 295 ms fire at once.
            continue;
        }
        const auto deadline = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(poll * 1000.0f));
        while (active && Clock::now() < deadline)
            wake.wait_until(lock, deadline);
        if (!active) {
            logI(kModule, "handle", __LINE__, "not timeout, will stop. active: %d", 0);
            break;
        }
        logV(kModule, "handle", __LINE__, "wait finish, time: %dms", static_cast<int>(poll));
    }
    {
        std::lock_guard<std::mutex> lock(ackMutex);
        stopped = true;
    }
    ack.notify_all();
}

PbTimer::PbTimer()
    : d(std::make_shared<PbTimerPrivate>(this))
{
    d->thread = std::thread(&PbTimerPrivate::run, d.get());
}

PbTimer::~PbTimer()
{
    d->quit = true;
    stop();
    {
        // Taking the lock once ensures that the worker is either already waiting and gets the
        // notify, or has yet to test quit and will see it. Without it the wakeup could fall
        // between test and wait.
        std::lock_guard<std::mutex> lock(d->stateMutex);
    }
    d->wake.notify_all();
    if (d->thread.joinable())
        d->thread.join();
}

void PbTimer::setInterval(float ms)
{
    d->interval = ms;
    d->precision = ms / 10.0f;
}

float PbTimer::getInterval() const
{
    return d->interval;
}
void PbTimer::setPrecision(float ms)
{
    d->precision = ms;
}
float PbTimer::getPrecision() const
{
    return d->precision;
}
void PbTimer::setSingleShot(bool singleShot)
{
    d->singleShot = singleShot;
}
bool PbTimer::isSingleShot() const
{
    return d->singleShot;
}

void PbTimer::setCallback(void* context, std::function<void(void*)> callback)
{
    d->context = context;
    d->callback = std::move(callback);
}

void PbTimer::start(float ms)
{
    if (ms <= 0) {
        logW(kModule, "start", __LINE__, "msec:%d is inValid", static_cast<int>(ms));
        return;
    }
    if (!(d->precision < ms)) {
        logW(kModule, "start", __LINE__, "Precision %f is not greater than Interval %f! Timer will not be accurate.",
            static_cast<double>(d->precision), static_cast<double>(ms));
    }
    if (d->readActive())
        stop();
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        d->interval = ms;
        d->active = true;
    }
    d->wake.notify_all();
}

void PbTimer::start()
{
    // Until an interval is set the value is -1, which start(float) refuses.
    start(d->interval);
}

void PbTimer::stop()
{
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        if (!d->active)
            return;
        d->active = false;
    }
    d->wake.notify_all();
    {
        // stateMutex is released by now, because the worker needs it to see that active is false.
        // If the worker has not entered handle() yet, stopped is still true and the wait ends at
        // once; handle() then finds active cleared and calls nothing.
        std::unique_lock<std::mutex> lock(d->ackMutex);
        d->ack.wait(lock, [this] { return d->stopped; });
    }
    logI(kModule, "stop", __LINE__, "timer had stopped.");
}

bool PbTimer::isActive() const
{
    return d->readActive();
}

float PbTimer::elapsed() const
{
    return d->readActive() ? d->elapsed.load() : -1.0f;
}

void PbTimer::singleShot(float ms, std::function<void()> fn)
{
    // Once detached, the thread can be neither cancelled nor joined, so whatever fn refers to must
    // stay alive until it has run. With ms zero or negative, fn runs without a sleep.
    std::thread([ms, fn = std::move(fn)] {
        const auto us = static_cast<int64_t>(ms * 1000.0f);
        if (us > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        if (fn)
            fn();
    }).detach();
}

} // namespace velmor
