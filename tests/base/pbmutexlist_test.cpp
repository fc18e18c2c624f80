// The locked list: bounds, copies that share pointers, and threads that
// append, copy and read at once.

#include "base/pbmutexlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Exercises the locked list first from one thread, for refused indexes and for copies, then from
// six threads at once. The threaded test appends to a flat list while copying it, and fills a list
// of lists whose outer and inner locks are taken together. Its threads only count what looks
// wrong, and the totals are compared after the joins, when nothing else touches the lists.
TEST(PbMutexListTest, AccessOutsideTheListIsRefused)
{
    velmor::PbMutexList<int> list;
    int value = -7;
    EXPECT_FALSE(list.at(0, value));
    EXPECT_FALSE(list.set(0, 1));
    list.append(10);
    list.append(20);
    EXPECT_EQ(list.size(), 2);
    for (int bad : { -1, 2, 1000 }) {
        EXPECT_FALSE(list.at(bad, value)) << bad;
        EXPECT_FALSE(list.set(bad, 5)) << bad;
    }
    // A refused at() must leave the output argument as it was, so the initial -7 survives all four
    // refusals.
    EXPECT_EQ(value, -7);
    EXPECT_TRUE(list.set(1, 21));
    ASSERT_TRUE(list.at(1, value));
    EXPECT_EQ(value, 21);
    list.clear();
    EXPECT_EQ(list.size(), 0);
}

TEST(PbMutexListTest, CopiesShareTheSharedPointers)
{
    velmor::PbMutexList<std::shared_ptr<int>> list;
    list.append(std::make_shared<int>(1));
    velmor::PbMutexList<std::shared_ptr<int>> copy(list);
    velmor::PbMutexList<std::shared_ptr<int>> assigned;
    assigned = list;
    std::shared_ptr<int> a;
    std::shared_ptr<int> b;
    std::shared_ptr<int> c;
    ASSERT_TRUE(list.at(0, a) && copy.at(0, b) && assigned.at(0, c));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.get(), c.get());
    // The lists themselves are independent.
    copy.append(std::make_shared<int>(2));
    EXPECT_EQ(list.size(), 1);
    const auto& alias = assigned;
    assigned = alias; // self-assignment must not lock twice
    EXPECT_EQ(assigned.size(), 1);
}

TEST(PbMutexListTest, ThreadsAppendCopyAndNestAtOnce)
{
    using Inner = velmor::PbMutexList<int>;
    velmor::PbMutexList<Inner> outer;
    velmor::PbMutexList<int> flat;
    constexpr int kThreads = 6;
    constexpr int kSteps = 2000;
    std::atomic<int> badCopies { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int s = 0; s < kSteps; ++s) {
                // Each value encodes its thread and step: thread 3 at step 5 appends 6005, and
                // 6005 / 2000 gives 3 back.
                flat.append(t * kSteps + s);
                if (s % 50 == 0) {
                    Inner inner;
                    inner.append(s);
                    outer.append(inner);
                    // Reach an inner list under the outer lock, change it under its own.
                    std::lock_guard<std::mutex> lock(outer.mutex());
                    // front() exists because this thread has already appended to outer. Calling a
                    // locking method of outer here would lock the held mutex again.
                    outer.values().front().append(t);
                }
                if (s % 100 == 0) {
                    const velmor::PbMutexList<int> snapshot(flat);
                    const std::vector<int> values = snapshot.toVector();
                    // Each thread's values appear in the order it appended them.
                    std::vector<int> last(kThreads, -1);
                    for (int v : values) {
                        const int owner = v / kSteps;
                        // Starting from -1 lets thread 0's value 0 pass, and <= catches a
                        // duplicate as well as a swapped pair.
                        if (v <= last[size_t(owner)]) {
                            ++badCopies;
                        }
                        last[size_t(owner)] = v;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(flat.size(), kThreads * kSteps);
    EXPECT_EQ(badCopies.load(), 0);
    EXPECT_EQ(outer.size(), kThreads * kSteps / 50);
    Inner first;
    ASSERT_TRUE(outer.at(0, first));
    // The first inner list starts with the one value its creator put in, then receives one append
    // for each of the 6 * 2000 / 50 = 240 outer appends, so 241 in all.
    EXPECT_EQ(first.size(), 1 + kThreads * kSteps / 50);
}

} // namespace
