// The gate of direct calls into a receiver from other threads: a close turns
// later calls away and waits for a call inside; a shut (for a receiver left
// behind, never freed) turns them away without the wait, so an owner whose
// receiver is stuck in a call is not stuck with it.
#include "base/callgate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

bool within(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

} // namespace

TEST(CallGate, CloseWaitsForTheCallInsideAndShutDoesNot)
{
    for (const bool shut : { false, true }) {
        SCOPED_TRACE(shut ? "shut" : "close");
        const auto gate = std::make_shared<CallGate>();
        std::atomic<bool> inside { false };
        std::atomic<bool> release { false };
        std::thread caller([&] {
            EXPECT_TRUE(gate->pass([&] {
                inside = true;
                while (!release.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }));
        });
        ASSERT_TRUE(within([&] { return inside.load(); }, 20000));

        auto ended = std::async(std::launch::async, [gate, shut] { shut ? gate->shut() : gate->close(); });
        // A close returns only once the call inside has left; a shut at once.
        const bool returnedWhileInside
            = ended.wait_for(std::chrono::milliseconds(shut ? 20000 : 300)) == std::future_status::ready;
        EXPECT_EQ(returnedWhileInside, shut);
        EXPECT_TRUE(gate->isClosed());
        release = true;
        caller.join();
        ended.get();

        // Later calls are turned away either way.
        bool ran = false;
        EXPECT_FALSE(gate->pass([&ran] { ran = true; }));
        EXPECT_FALSE(ran);
    }
}
