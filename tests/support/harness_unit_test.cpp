// The unit-test main provides a Qt application object and an event loop.
#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

TEST(Harness, QtEventLoopRunsQueuedWork)
{
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    int calls = 0;
    QTimer::singleShot(0, [&] {
        ++calls;
        QCoreApplication::exit(7);
    });
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_EQ(calls, 1);
}
