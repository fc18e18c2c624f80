// The session background work carries: a write lands only in the session it
// was started in (nested landings and work without a session of its own
// included), the end of a session waits for the writes inside (bounded,
// even for one that never leaves), a wait asks whether its session and its
// owner still want it, and a pool task takes the session of the thread that
// started it.
#include "base/stuckwork.h"
#include "base/worksession.h"
#include "support/log_capture.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace ws = velmor::worksession;

namespace {

TEST(WorkSession, AWriteLandsOnlyInTheSessionItWasStartedIn)
{
    LoggerCapture log;
    const ws::Id started = ws::current();
    const ws::Id next = ws::renew();
    ASSERT_EQ(next, started + 1);
    EXPECT_EQ(ws::current(), next);

    struct Case {
        const char* name;
        ws::Id scope; // 0: no scope installed
        ws::Id writes; // the session handed to land(); 0: the thread's
        bool lands;
    };
    const Case cases[] = {
        { "editor's own work", 0, 0, true },
        { "current session, named", 0, next, true },
        { "older session, named", 0, started, false },
        { "work started in this session", next, 0, true },
        { "work started in the older session", started, 0, false },
        { "work without a session of its own", 0, 0, true },
        { "a future session", 0, next + 1, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ws::Scope> scope;
        if (c.scope != 0)
            scope = std::make_unique<ws::Scope>(c.scope);
        bool ran = false;
        EXPECT_EQ(ws::land(c.writes, "a test write", [&] { ran = true; }), c.lands);
        EXPECT_EQ(ran, c.lands);
        EXPECT_EQ(ws::stillWanted(), c.scope == 0 || c.scope == next);
    }
    EXPECT_TRUE(log.saw("a test write of session"));

    // Nested landings of the same session pass; a nested one of another
    // session is still judged on its own.
    int inner = 0;
    EXPECT_TRUE(ws::land(next, "outer", [&] {
        EXPECT_TRUE(ws::land(next, "inner", [&] { ++inner; }));
        EXPECT_FALSE(ws::land(started, "inner of the older session", [&] { inner += 10; }));
    }));
    EXPECT_EQ(inner, 1);

    // Scopes nest; the innermost names the session.
    {
        const ws::Scope older(started);
        {
            const ws::Scope current(next);
            EXPECT_EQ(ws::ofThisThread(), next);
            EXPECT_TRUE(ws::land("x", [] {}));
        }
        EXPECT_EQ(ws::ofThisThread(), started);
        EXPECT_FALSE(ws::land("x", [] {}));
        const ws::Scope none(0);
        EXPECT_EQ(ws::ofThisThread(), ws::current()) << "a scope of 0 installs none";
    }
}

TEST(WorkSession, AnOwnerThatGoesEndsItsWork)
{
    std::atomic<bool> open { true };
    const ws::Scope scope(ws::current(), [&open] { return open.load(); });
    EXPECT_TRUE(ws::stillWanted());
    open = false;
    EXPECT_FALSE(ws::stillWanted());
    // An owner inside asking for it does not keep it wanted either.
    const ws::Scope inner(ws::current(), [] { return true; });
    EXPECT_FALSE(ws::stillWanted());
}

// The other thread lands writes of its session one after another, each
// taking a while; the session ends meanwhile. Once renew() has returned no
// write of the ended session lands any more: the one inside was waited for.
TEST(WorkSession, TheEndOfASessionWaitsForTheWriteInside)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const ws::Id session = ws::current();
        std::mutex mutex;
        std::vector<ws::Id> written;
        std::atomic<bool> inside { false };
        std::atomic<bool> stop { false };
        std::thread writer([&] {
            bool landed = true;
            while (landed && !stop.load()) {
                landed = ws::land(session, "a slow write", [&] {
                    inside = true;
                    QThread::msleep(3);
                    std::lock_guard<std::mutex> lock(mutex);
                    written.push_back(session);
                });
            }
        });
        while (!inside.load())
            QThread::msleep(1);
        QThread::usleep(500 * (round % 5));
        ws::renew();
        size_t atEnd = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            atEnd = written.size();
        }
        QThread::msleep(20);
        stop = true;
        writer.join();
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(written.size(), atEnd) << "a write of the ended session landed after its end";
    }
}

// A write that never leaves does not hold the end of its session for good:
// renew() returns after the grace time with a log line. It does not count as
// work left behind for the rest of the run (that would cost the program's
// end its saves long after the write has gone).
TEST(WorkSession, AWriteThatNeverLeavesDoesNotHoldTheSessionsEnd)
{
    LoggerCapture log;
    const ws::Id session = ws::current();
    std::atomic<bool> inside { false };
    std::atomic<bool> letGo { false };
    std::thread writer([&] {
        ws::land(session, "a stuck write", [&] {
            inside = true;
            while (!letGo.load())
                QThread::msleep(1);
        });
    });
    while (!inside.load())
        QThread::msleep(1);
    const int stuck = velmor::stuckwork::count();
    QElapsedTimer clock;
    clock.start();
    ws::renew();
    const qint64 waited = clock.elapsed();
    EXPECT_GE(waited, velmor::stuckwork::kQuitGraceMs - 50);
    EXPECT_LT(waited, 20 * velmor::stuckwork::kQuitGraceMs);
    EXPECT_TRUE(log.saw("still runs after"));
    EXPECT_EQ(velmor::stuckwork::count(), stuck) << "the write is marked as stuck work for the run";
    letGo = true;
    writer.join();
    // The next end of a session has nothing to wait for.
    clock.restart();
    ws::renew();
    EXPECT_LT(clock.elapsed(), velmor::stuckwork::kQuitGraceMs);
    EXPECT_EQ(velmor::stuckwork::count(), stuck);
}

// What reaches the widgets: a report of the session open now, until its
// editor begins to close; one of an ended session never; the next session
// takes reports again. Each dropped report says so in the log.
TEST(WorkSession, AReportReachesTheWidgetsOnlyWhileItsEditorIsOpen)
{
    LoggerCapture log;
    const ws::Id older = ws::current();
    const ws::Id open = ws::renew();
    struct Case {
        const char* name;
        ws::Id session;
        bool closing;
        const char* logged; // null: it reaches the widgets
    };
    const Case cases[] = {
        { "the open session's report", open, false, nullptr },
        { "the editor's own (no session named)", 0, false, nullptr },
        { "a report of the ended session", older, false, "dropped: session" },
        { "the open session's report, its editor closing", open, true, "dropped: its editor is closing" },
        { "the editor's own, closing", 0, true, "dropped: its editor is closing" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.closing) {
            ws::beginClosing();
        }
        EXPECT_EQ(ws::reaches(c.session, "a test report"), c.logged == nullptr);
        if (c.logged) {
            EXPECT_TRUE(log.saw(std::string("a test report of session ") + std::to_string(c.session ? c.session : open)
                + " " + c.logged));
        }
        // Writes of the closing editor still land (its project is saved).
        EXPECT_EQ(ws::land(c.session, "a test write", [] {}), c.session != older);
    }
    const ws::Id next = ws::renew();
    EXPECT_TRUE(ws::reaches(next, "a report of the next editor"));
    EXPECT_FALSE(ws::reaches(open, "a late report of the closed editor"));
}

// A session ended from inside a landing of the same thread does not wait for
// that landing (it leaves only afterwards).
TEST(WorkSession, EndingTheSessionFromInsideALandingDoesNotWaitForItself)
{
    const int stuck = velmor::stuckwork::count();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(ws::land("an edit that closes the editor", [] { ws::renew(); }));
    EXPECT_LT(clock.elapsed(), velmor::stuckwork::kQuitGraceMs);
    EXPECT_EQ(velmor::stuckwork::count(), stuck);
    EXPECT_TRUE(ws::land("the next write", [] {}));
}

// A pool task takes the session of the thread that starts it, even when it
// runs only after that session has ended.
TEST(WorkSession, APoolTaskCarriesTheSessionItWasStartedIn)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::atomic<bool> letGo { false };
    pool.start([&letGo] {
        while (!letGo.load())
            QThread::msleep(1);
    });
    const ws::Id started = ws::current();
    std::atomic<int> landed { -1 };
    std::atomic<ws::Id> seen { 0 };
    std::atomic<bool> wanted { true };
    ws::startOnPool(
        {},
        [&] {
            seen = ws::ofThisThread();
            wanted = ws::stillWanted();
            landed = ws::land("a late result", [] {}) ? 1 : 0;
        },
        &pool);
    ws::renew(); // the editor closes before the task runs
    letGo = true;
    ASSERT_TRUE(pool.waitForDone(30000));
    EXPECT_EQ(seen.load(), started);
    EXPECT_FALSE(wanted.load());
    EXPECT_EQ(landed.load(), 0);

    // Started by a task of an older session: the older session again.
    std::atomic<ws::Id> nested { 0 };
    {
        const ws::Scope older(started);
        ws::startOnPool(
            {}, [&nested] { nested = ws::ofThisThread(); }, &pool);
    }
    ASSERT_TRUE(pool.waitForDone(30000));
    EXPECT_EQ(nested.load(), started);

    // The owner's interest goes with it.
    std::atomic<bool> open { false };
    std::atomic<int> ownerWanted { -1 };
    ws::startOnPool(
        [&open] { return open.load(); }, [&ownerWanted] { ownerWanted = ws::stillWanted() ? 1 : 0; }, &pool);
    ASSERT_TRUE(pool.waitForDone(30000));
    EXPECT_EQ(ownerWanted.load(), 0);
}

} // namespace
