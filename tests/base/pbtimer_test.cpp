// Thread timer. Timing checks use only lower bounds, which hold on any
// machine, and loose upper bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/pbtimer.h"
#include "base/velog.h"
#include "support/log_capture.h"

using velmor::PbTimer;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the thread timer against the steady clock and checks when its callbacks come, how often,
// and that they end with stop() or destruction. Callbacks arrive on another thread, so they record
// into a locked tick list or an atomic counter while the test thread polls with a deadline. Tick
// times are measured from a moment taken just before start(), so a late reading can only make them
// larger and the lower bounds hold on a slow machine. Other tests capture the log to check
// warnings and to count the loop's waits.
double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Collects the times of the ticks, measured from the test's own start.
struct Ticks {
    // Guards times and contexts, which the callback appends to while the test thread reads the
    // count. It does not cover t0.
    std::mutex mutex;
    std::vector<double> times;
    std::vector<void*> contexts;
    Clock::time_point t0 = Clock::now();
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size();
    }
    void record(void* context)
    {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(msSince(t0));
        contexts.push_back(context);
    }
};

// Polls every 2 ms on the calling thread and gives up once the deadline has passed, so a timer
// that never fires fails the test instead of hanging it.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Counts matching records, not matches: a record that holds the text twice still adds one.
size_t countContaining(const std::vector<std::shared_ptr<LogMessage>>& records, const std::string& text)
{
    size_t n = 0;
    for (const auto& r : records)
        n += r->text.find(text) != std::string::npos;
    return n;
}

} // namespace

TEST(PbTimer, TicksAreMeasuredFromTheStartWithTheirContext)
{
    PbTimer timer;
    Ticks ticks;
    int marker = 0;
    timer.setInterval(20);
    // Setting only the interval derives a precision of one tenth of it, here 20 / 10 = 2 ms. The
    // lower bounds on tick times allow half of that.
    EXPECT_FLOAT_EQ(timer.getPrecision(), 2.0f);
    timer.setCallback(&marker, [&](void* c) { ticks.record(c); });
    ticks.t0 = Clock::now();
    timer.start();
    ASSERT_TRUE(waitFor([&] { return ticks.count() >= 15; }));
    EXPECT_TRUE(timer.isActive());
    // Fifteen ticks have come, and the fifteenth is due at 300 ms but may be 1 ms early, hence
    // 299.
    EXPECT_GE(timer.elapsed(), 15 * 20 - 1);
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    EXPECT_FLOAT_EQ(timer.elapsed(), -1.0f);
    const size_t after = ticks.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(ticks.count(), after); // nothing after stop() returned
    // The vectors are read without the lock here, which relies on stop() having ended the
    // callbacks. For k = 14 the tick is due at 300 ms and accepted from 298.99 ms.
    for (size_t k = 0; k < ticks.times.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(ticks.contexts[k], &marker);
        // Tick k+1 never comes before its due time less half the precision,
        // and (loosely) not long after it: the ticks do not drift.
        EXPECT_GE(ticks.times[k], (k + 1) * 20.0 - 1.0 - 0.01);
        EXPECT_LE(ticks.times[k], (k + 1) * 20.0 + 2000.0);
    }
}

TEST(PbTimer, SingleShotFiresOncePerStart)
{
    PbTimer timer;
    std::atomic<int> calls { 0 };
    timer.setSingleShot(true);
    EXPECT_TRUE(timer.isSingleShot());
    timer.setInterval(10);
    timer.setCallback(nullptr, [&](void*) { ++calls; });
    timer.start();
    // Waits for both conditions, because the count can rise while the timer still reports itself
    // active.
    ASSERT_TRUE(waitFor([&] { return calls == 1 && !timer.isActive(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls, 1);
    timer.start();
    ASSERT_TRUE(waitFor([&] { return calls == 2 && !timer.isActive(); }));
}

TEST(PbTimer, RefusedAndInaccurateStartsAreLogged)
{
    LoggerCapture cap;
    PbTimer timer;
    timer.start(-5);
    EXPECT_FALSE(timer.isActive());
    auto records = cap.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->level, velmor::LogDefine::Warning);
    EXPECT_NE(records[0]->text.find("[velmor::PbTimer:start."), std::string::npos);
    EXPECT_NE(records[0]->text.find("msec:-5 is inValid"), std::string::npos);

    timer.stop(); // inactive: returns at once, silently
    // take() hands over the records and empties the capture, so this sees only what stop() logged.
    EXPECT_TRUE(cap.take().empty());
    EXPECT_FLOAT_EQ(timer.elapsed(), -1.0f);

    // A precision coarser than the interval is warned about but not refused: the timer still
    // becomes active, with the interval passed to start().
    timer.setPrecision(20);
    timer.start(10);
    EXPECT_TRUE(timer.isActive());
    EXPECT_FLOAT_EQ(timer.getInterval(), 10.0f);
    timer.stop();
    records = cap.take();
    EXPECT_EQ(countContaining(
                  records, "Precision 20.000000 is not greater than Interval 10.000000! Timer will not be accurate."),
        1u);
    EXPECT_EQ(countContaining(records, "timer had stopped."), 1u);
}

TEST(PbTimer, StopRightAfterStartMakesNoCallback)
{
    PbTimer timer;
    std::atomic<int> calls { 0 };
    // The interval is far longer than the twenty start and stop pairs should take, so no tick
    // falls due before its stop(), and each stop() must end the wait early.
    timer.setInterval(1000);
    timer.setCallback(nullptr, [&](void*) { ++calls; });
    for (int i = 0; i < 20; ++i) {
        timer.start();
        timer.stop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, 0);
}

TEST(PbTimer, RestartBeginsANewTickSequence)
{
    PbTimer timer;
    Ticks ticks;
    timer.setInterval(30);
    timer.setCallback(nullptr, [&](void*) { ticks.record(nullptr); });
    timer.start();
    ASSERT_TRUE(waitFor([&] { return ticks.count() >= 3; }));
    // Doubles as the index of the new run's first tick: with 3 ticks recorded so far, that tick is
    // times[3].
    const size_t before = ticks.count();
    ticks.t0 = Clock::now();
    timer.start(); // stops the running loop first
    ASSERT_TRUE(waitFor([&] { return ticks.count() >= before + 2; }));
    timer.stop();
    std::lock_guard<std::mutex> lock(ticks.mutex);
    // The first tick of the new start comes a whole interval after it.
    EXPECT_GE(ticks.times[before], 30.0 - 1.5 - 0.01);
    EXPECT_GE(ticks.times[before + 1], 60.0 - 1.5 - 0.01);
}

TEST(PbTimer, OverdueTicksFollowBackToBack)
{
    PbTimer timer;
    Ticks ticks;
    timer.setInterval(25);
    // Needs no lock, since only the callback touches it once the timer has started.
    bool slept = false;
    timer.setCallback(nullptr, [&](void*) {
        ticks.record(nullptr);
        if (!slept) {
            slept = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(75));
        }
    });
    ticks.t0 = Clock::now();
    timer.start();
    ASSERT_TRUE(waitFor([&] { return ticks.count() >= 5; }));
    timer.stop();
    std::lock_guard<std::mutex> lock(ticks.mutex);
    // Ticks 2 to 4 were due while the first callback slept: they come
    // together, not an interval apart.
    EXPECT_GE(ticks.times[1], ticks.times[0] + 75.0);
    // The first tick comes at about 25 ms and its callback sleeps until about 100, by when the
    // ticks due at 50, 75 and 100 are all owed. Spaced normally, the second and fourth would be 50
    // ms apart.
    EXPECT_LT(ticks.times[3] - ticks.times[1], 25.0);
    // The schedule is kept despite the delay: the fifth tick is still due at 125 ms, less half of
    // the 2.5 ms precision.
    EXPECT_GE(ticks.times[4], 5 * 25.0 - 1.25 - 0.01);
}

TEST(PbTimer, WithoutAPrecisionTheLoopStillWaits)
{
    LoggerCapture cap;
    // The counts below rest on the loop's own message for each wait, so the level is set before
    // the timer starts.
    velog_set_level(0);
    {
        PbTimer timer;
        // With no precision given, the loop polls at a tenth of the interval, 40 / 10 = 4 ms,
        // which is the time looked for in the log.
        timer.start(40); // precision never set
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        timer.stop();
    }
    const auto records = cap.take();
    // Polling ten times per interval makes about 50 waits here; a loop that
    // spins would have made thousands.
    const size_t waits = countContaining(records, "wait finish, time: 4ms");
    EXPECT_GT(waits, 0u);
    EXPECT_LT(countContaining(records, "wait finish"), 400u);
}

TEST(PbTimer, DestroyingAnActiveTimerStopsIt)
{
    // Declared outside the block so that it outlives the timer whose callback refers to it.
    std::atomic<int> calls { 0 };
    {
        PbTimer timer;
        timer.setInterval(5);
        timer.setCallback(nullptr, [&](void*) { ++calls; });
        timer.start();
        ASSERT_TRUE(waitFor([&] { return calls > 0; }));
    }
    const int atEnd = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(calls, atEnd);
    {
        PbTimer idle;
    } // an inactive one ends promptly
}

TEST(PbTimer, SingleShotFunctionRunsOnAnotherThreadAfterItsDelay)
{
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, double>> runs;
    const auto t0 = Clock::now();
    PbTimer::singleShot(0, [&] {
        std::lock_guard<std::mutex> lock(mutex);
        runs.emplace_back(std::this_thread::get_id(), msSince(t0));
    });
    PbTimer::singleShot(5.5f, [&] {
        std::lock_guard<std::mutex> lock(mutex);
        runs.emplace_back(std::this_thread::get_id(), msSince(t0));
    });
    // The wait below expects exactly two runs, so this call must add none.
    PbTimer::singleShot(1, nullptr); // nothing to call
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return runs.size() == 2;
    }));
    // Taken only after the wait, whose condition locks the same non-recursive mutex on this
    // thread.
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& run : runs)
        EXPECT_NE(run.first, std::this_thread::get_id());
    // Entries are stored in the order the calls ran, which is not fixed, so the larger time is
    // checked rather than that of a given index.
    EXPECT_GE(std::max(runs[0].second, runs[1].second), 5.5);
}
