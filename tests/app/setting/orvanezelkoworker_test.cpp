// The stereo parameter worker against the configuration store: a running task
// is held at a gate before it reaches the store, so the test decides what
// arrives while it runs; the project save hook records what each task stored.
#include "app/project/data/datamanager.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/mediaproc/orvanezelkoworkerthread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One save as the hook saw it. Both fields are copied out, so the tests can compare them after the
// store has moved on or been cleared.
struct Stored {
    int parallax;
    int translation;
};

// Records the first item's stereo fields at every save.
class SaveLog {
public:
    // The hook captures this log by pointer, so it must be removed before the log is destroyed;
    // TearDown does that. Installing again replaces the hook but keeps the entries recorded so
    // far.
    void install()
    {
        DataManager::setProjectSaveHook([this](velmor::PbMutexList<RenderConfig>& list) {
            std::lock_guard<std::mutex> listLock(list.mutex());
            // front() needs a non-empty list, so a save with no items must not reach this hook.
            // With several items, only the one at index 0 is recorded, whichever is current.
            const RenderConfig& first = list.values().front();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_saved.push_back({first.parallax_adjust, first.parallel_eye_translation});
        });
    }
    // Returns a copy taken under the lock, since a save on the worker thread may append while the
    // test reads.
    std::vector<Stored> saved()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_saved;
    }

private:
    std::mutex m_mutex;
    std::vector<Stored> m_saved;
};

// Holds every run of the worker before it touches the store while closed.
class Gate {
public:
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counted before the wait, so waitEntered can see a run that is still being held. The
        // count is never reset: it covers all runs since the gate was made, not those since the
        // last close().
        ++m_entered;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_open; });
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // Waits until `count` runs have reached the gate.
    bool waitEntered(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Gives false after 20 seconds instead of hanging, which the tests turn into a failed
        // ASSERT.
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_entered >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Starts open, so tests that never call close() run the worker without a stop.
    bool m_open = true;
    int m_entered = 0;
};

class GatedWorker : public OrvaneZelkoWorkerThread {
public:
    explicit GatedWorker(Gate& gate) : m_gate(gate) {}

protected:
    void run() override
    {
        // Runs on the worker thread before the base run(), so while the gate is closed the task
        // counts as running but has not yet read or written any item.
        m_gate.pass();
        OrvaneZelkoWorkerThread::run();
    }

private:
    Gate& m_gate;
};

// INT_MAX marks a field the task does not set, so task(10) changes only the parallax. The uuid is
// left alone here; a test that needs a certain item sets it afterwards.
std::shared_ptr<OrvaneZelkoWorkerParam> task(int parallax, int translation = INT_MAX)
{
    auto p = std::make_shared<OrvaneZelkoWorkerParam>();
    p->parallax_adjust = parallax;
    p->parallel_eye_translation = translation;
    return p;
}

class StereoWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QThreadPool::globalInstance()->waitForDone();
        DataManager::instance()->clear();
        log.install();
    }
    void TearDown() override
    {
        // Pool work must end before the hook goes and the store is emptied, as a late save would
        // otherwise call into a log about to be destroyed.
        QThreadPool::globalInstance()->waitForDone();
        DataManager::setProjectSaveHook(nullptr);
        DataManager::instance()->clear();
    }

    // Adds an item; it becomes the current one.
    static int addItem(const QString& uuid, int parallax, int translation)
    {
        // The count before the add is the index the new item gets: 0 for the first, 1 for the
        // second.
        const int index = DataManager::instance()->getRenderConfigCount();
        RenderConfig c;
        c.source_info.uuid = uuid;
        c.source_info.source_index = index;
        c.parallax_adjust = parallax;
        c.parallel_eye_translation = translation;
        DataManager::instance()->addRenderConfig(c, false);
        return index;
    }

    // Lets queued calls run until the worker is idle with nothing waiting.
    static void settle(OrvaneZelkoWorkerThread& worker)
    {
        QElapsedTimer timer;
        timer.start();
        // Events queued by a finished run may start the next one, so waiting once is not enough;
        // the loop repeats until no run and no event is left. The 20 second limit is checked only
        // between passes, and wait() itself has none, so the gate must be open before this is
        // called.
        do {
            worker.wait();
            QCoreApplication::processEvents();
        } while ((worker.isRunning() || QCoreApplication::hasPendingEvents()) && timer.elapsed() < 20000);
        worker.wait();
        QCoreApplication::processEvents();
    }

    SaveLog log;
    Gate gate;
};

TEST_F(StereoWorkerTest, TasksArrivingWhileOneRunsLeaveOnlyTheNewestToApply)
{
    addItem("a", 0, 0);
    GatedWorker worker(gate);
    gate.close();
    worker.addTask(task(10));
    // Makes sure 10 is already running; otherwise it could still be waiting and be replaced by 20.
    ASSERT_TRUE(gate.waitEntered(1));
    worker.addTask(task(20));
    worker.addTask(task(30));
    worker.addTask(task(40));
    gate.open();
    settle(worker);

    const auto saved = log.saved();
    // 20 and 30 are each replaced while waiting, so four tasks give two saves: 10, then 40.
    ASSERT_EQ(saved.size(), 2u) << "the running task and the newest waiting one; nothing after";
    EXPECT_EQ(saved[0].parallax, 10);
    EXPECT_EQ(saved[1].parallax, 40);
    EXPECT_EQ(DataManager::instance()->getCurRenderConfig().parallax_adjust, 40);
}

TEST_F(StereoWorkerTest, EachFieldIsWrittenOnlyWhenTheTaskSetsIt)
{
    struct Case {
        const char* name;
        int parallax;
        int translation;
        int wantParallax;
        int wantTranslation;
    };
    // Each item starts as 5 and 7. In the second case parallax is INT_MAX and translation -9, so 5
    // stays and 7 becomes -9.
    const Case cases[] = {
        {"convergence only", 12, INT_MAX, 12, 7},
        {"parallel eye only", INT_MAX, -9, 5, -9},
        {"both", -3, 4, -3, 4},
        {"neither (reset) keeps both and still saves", INT_MAX, INT_MAX, 5, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataManager::instance()->clear();
        log.install();
        addItem("a", 5, 7);
        GatedWorker worker(gate);
        worker.addTask(task(c.parallax, c.translation));
        settle(worker);
        const RenderConfig now = DataManager::instance()->getCurRenderConfig();
        EXPECT_EQ(now.parallax_adjust, c.wantParallax);
        EXPECT_EQ(now.parallel_eye_translation, c.wantTranslation);
    }
    // The log is shared by all the cases and not emptied between them, hence one save for each of
    // the four.
    EXPECT_EQ(log.saved().size(), 4u) << "every applied task saves the project";
}

TEST_F(StereoWorkerTest, ClearTaskWaitsForTheRunningTaskAndDropsTheWaitingOnes)
{
    addItem("a", 0, 0);
    GatedWorker worker(gate);

    // Idle: returns at once and stores nothing.
    worker.clearTask();
    EXPECT_TRUE(log.saved().empty());

    gate.close();
    worker.addTask(task(11));
    ASSERT_TRUE(gate.waitEntered(1));
    worker.addTask(task(22));
    // Opened from another thread while clearTask blocks on the running task.
    std::thread opener([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.open();
    });
    // Blocks this thread until the held run ends, which is why the gate has to be opened from
    // another one.
    worker.clearTask();
    opener.join();
    EXPECT_FALSE(worker.isRunning());
    EXPECT_EQ(DataManager::instance()->getCurRenderConfig().parallax_adjust, 11)
        << "the running task had stored its value when clearTask returned";

    // Delivers whatever the finished run left queued, to show that this does not start task 22
    // after all.
    settle(worker);
    ASSERT_EQ(log.saved().size(), 1u) << "the waiting task is never applied";
    EXPECT_EQ(DataManager::instance()->getCurRenderConfig().parallax_adjust, 11);
}

TEST_F(StereoWorkerTest, AnItemSwitchMeanwhileNeverWritesTheOtherItem)
{
    addItem("a", 0, 0);
    GatedWorker worker(gate);
    gate.close();
    worker.addTask(task(10));
    ASSERT_TRUE(gate.waitEntered(1));
    worker.addTask(task(50, 60)); // for item a, waits

    // Meanwhile another edit of item a and a switch to item b.
    RenderConfig a = DataManager::instance()->getRenderConfigByIndex(0);
    a.cur_frm_idx = 42;
    // Changes item a after its task was queued. A worker that wrote back a whole copy taken at
    // queue time would lose the 42.
    DataManager::instance()->updateRenderConfig(a, 0, false);
    // Makes b current, so a task applied to the current item instead of its own would overwrite 1
    // and 2 with 50 and 60.
    addItem("b", 1, 2);

    gate.open();
    settle(worker);

    const RenderConfig afterA = DataManager::instance()->getRenderConfigByIndex(0);
    const RenderConfig afterB = DataManager::instance()->getRenderConfigByIndex(1);
    EXPECT_EQ(afterA.parallax_adjust, 50);
    EXPECT_EQ(afterA.parallel_eye_translation, 60);
    EXPECT_EQ(afterA.cur_frm_idx, 42) << "the edit made while the task waited is kept";
    EXPECT_EQ(afterB.parallax_adjust, 1);
    EXPECT_EQ(afterB.parallel_eye_translation, 2);
}

TEST_F(StereoWorkerTest, ATaskWhoseItemIsGoneOrWithoutItemWritesNothing)
{
    GatedWorker worker(gate);
    // No current item: the task is dropped.
    worker.addTask(task(3));
    settle(worker);
    EXPECT_TRUE(log.saved().empty());

    addItem("a", 0, 0);
    auto gone = task(8);
    // Names an item the store does not hold, although a is current. The task must be dropped, not
    // fall back to a.
    gone->uuid = "removed-item";
    worker.addTask(gone);
    settle(worker);
    EXPECT_TRUE(log.saved().empty());
    EXPECT_EQ(DataManager::instance()->getCurRenderConfig().parallax_adjust, 0);
}

} // namespace
