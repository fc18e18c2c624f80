// Interval timer without an event loop: one thread per timer calls the
// callback every `interval` milliseconds, counted from the start so that late
// ticks do not shift later ones.
#pragma once

#include <functional>
#include <memory>

namespace velmor {

class PbTimerPrivate;

class PbTimer {
public:
    PbTimer();
    virtual ~PbTimer();
    PbTimer(const PbTimer&) = delete;
    PbTimer& operator=(const PbTimer&) = delete;

    // Sets the interval and a precision of a tenth of it.
    void setInterval(float ms);
    float getInterval() const;
    // Polling period of the firing loop and tolerance of a tick. Zero or
    // less means a tenth of the interval.
    void setPrecision(float ms);
    float getPrecision() const;
    void setSingleShot(bool singleShot);
    bool isSingleShot() const;
    // Only while the timer is stopped. The callback runs on the timer thread
    // and must not start, stop or destroy its own timer.
    void setCallback(void* context, std::function<void(void*)> callback);

    // Starts (or restarts) ticking every `ms` milliseconds; ms <= 0 is refused.
    void start(float ms);
    void start();
    // Returns when no callback runs and none will until the next start.
    void stop();
    bool isActive() const;
    // Milliseconds since the start while active, otherwise -1.
    float elapsed() const;

    // Calls fn once, after ms milliseconds, on a detached thread.
    static void singleShot(float ms, std::function<void()> fn);

private:
    std::shared_ptr<PbTimerPrivate> d;
};

} // namespace velmor
