// Named singleton registry.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/singledelegate.h"

using velmor::SingleDelegate;
using velmor::Singleton;

namespace {
struct Alpha : Singleton {
    int value = 1;
};
struct Beta : Singleton { };
struct Nested : Singleton {
    Nested() { inner = SingleDelegate::instance()->getOrCreate<Alpha>("test::NestedInner"); }
    std::shared_ptr<Alpha> inner;
};
struct Counted : Singleton {
    Counted() { ++constructed; }
    static std::atomic<int> constructed;
};
std::atomic<int> Counted::constructed { 0 };
} // namespace

TEST(SingleDelegate, LookupInsertAndReplace)
{
    SingleDelegate registry;
    EXPECT_EQ(registry.getSingleton("velmor::Nothing"), nullptr);
    auto first = std::make_shared<Alpha>();
    auto second = std::make_shared<Alpha>();
    registry.insertSingleton("velmor::Alpha", first);
    registry.insertSingleton("velmor::Alpha", second);
    EXPECT_EQ(registry.getSingleton("velmor::Alpha"), second);
    EXPECT_EQ(first.use_count(), 1); // the registry let go of the first
    EXPECT_EQ(registry.getSingleton("velmor::alpha"), nullptr); // case matters
}

TEST(SingleDelegate, GetOrCreateReusesMatchingTypesAndReplacesOthers)
{
    SingleDelegate registry;
    auto a = registry.getOrCreate<Alpha>("shared");
    ASSERT_TRUE(a);
    EXPECT_EQ(registry.getOrCreate<Alpha>("shared"), a);
    auto b = registry.getOrCreate<Beta>("shared");
    ASSERT_TRUE(b);
    EXPECT_EQ(registry.getSingleton("shared"), b);
    EXPECT_EQ(a->value, 1); // the caller's reference keeps it alive
}

TEST(SingleDelegate, ConstructorsMayUseTheRegistry)
{
    auto nested = SingleDelegate::instance()->getOrCreate<Nested>("test::Nested");
    ASSERT_TRUE(nested && nested->inner);
    EXPECT_EQ(SingleDelegate::instance()->getSingleton("test::NestedInner"), nested->inner);
}

TEST(SingleDelegate, ConcurrentCallersShareOneObject)
{
    SingleDelegate registry;
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<Counted>> got(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { got[i] = registry.getOrCreate<Counted>("counted"); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Counted::constructed.load(), 1);
    for (auto& g : got)
        EXPECT_EQ(g, got[0]);
}
