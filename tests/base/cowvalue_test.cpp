/*
 * Checks a copy-on-write holder for standard containers: copies share one container until a holder
 * that is not alone calls write(), which gives that holder its own. identity() returns the address
 * of the shared container, so the tests can tell real sharing from equal contents. The last test
 * repeats this from eight threads that copy one const original.
 */
#include "base/cowvalue.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

using velmor::CowValue;

TEST(CowValue, CopiesShareUntilOneIsWritten)
{
    CowValue<std::vector<int>> a = std::vector<int> { 1, 2, 3 };
    const std::vector<int>* before = a.identity();
    CowValue<std::vector<int>> b = a;
    EXPECT_TRUE(b.sharesWith(a));
    EXPECT_EQ(b.identity(), before);

    b.write()[0] = 9; // b gets its own
    EXPECT_FALSE(b.sharesWith(a));
    EXPECT_EQ(a.identity(), before);
    EXPECT_EQ(a, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(b, (std::vector<int> { 9, 2, 3 }));

    // A holder alone writes in place: no copy.
    const std::vector<int>* own = b.identity();
    b.push_back(4);
    b.write()[1] = 8;
    // identity() is the address of the vector object, not of its elements, so it holds even when
    // push_back moves them to a larger buffer.
    EXPECT_EQ(b.identity(), own);
    EXPECT_EQ(b, (std::vector<int> { 9, 8, 3, 4 }));
}

TEST(CowValue, ReadsLikeItsContainer)
{
    // A holder made without a value has no container, yet must read as an empty one.
    const CowValue<std::vector<double>> none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.identity(), nullptr);
    EXPECT_EQ(none.begin(), none.end());

    CowValue<std::map<int, double>> table = std::map<int, double> { { 1, 0.5 }, { 4, 2.0 } };
    EXPECT_EQ(table.count(4), 1u);
    EXPECT_EQ(table.at(1), 0.5);
    EXPECT_EQ(table.find(3), table.end());
    double sum = 0;
    for (const auto& entry : table)
        sum += entry.second;
    EXPECT_EQ(sum, 2.5);
    const std::map<int, double>& plain = table;
    EXPECT_EQ(plain.size(), 2u);

    table.clear();
    EXPECT_TRUE(table.empty());
    table.write()[2] = 1.0;
    EXPECT_EQ(table.at(2), 1.0);
}

// Holders on different threads, sharing one container, each written once:
// every holder sees its own values and the original is untouched.
TEST(CowValue, HoldersOnOtherThreadsGetTheirOwnContainerWhenTheyWrite)
{
    const CowValue<std::vector<int>> original = std::vector<int>(1000, 1);
    std::vector<std::thread> threads;
    std::vector<int> sums(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&original, &sums, t] {
            for (int round = 0; round < 200; ++round) {
                CowValue<std::vector<int>> mine = original;
                for (int& v : mine.write())
                    v = t;
                int sum = 0;
                for (int v : mine)
                    sum += v;
                // Round 0 stores the sum; a later round that differs turns it into -1, which no
                // expected total matches (thread 3 expects 3000). Each thread touches only its own
                // slot, so sums needs no lock.
                if (round == 0 || sum != sums[size_t(t)])
                    sums[size_t(t)] = round == 0 ? sum : -1;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(sums[size_t(t)], 1000 * t);
    int sum = 0;
    for (int v : original)
        sum += v;
    EXPECT_EQ(sum, 1000);
}
