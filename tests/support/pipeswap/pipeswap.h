// A named pipe swapped in for a file at the worst moment, for the tests of
// the readers and writers that must not wait on one: right after each check
// of what is at the file's path (a path check, or the check of a descriptor
// the file helpers opened) the pipe is renamed over the file, and just before
// the next check the file comes back. Code that looks at the path again after
// its check - an open by path, a library handed the path - meets the pipe;
// code that reads or writes the descriptor it checked meets the file.
//
// The file that was checked keeps a second name (kept()), so a test can see
// what a writer wrote into it after its name went to the pipe. A call that
// blocks on the pipe anyway is freed by callWithWatchdog(), which opens both
// ends of the pipe until the call returns, so that the test ends.
#pragma once

#include "ve_common/std_utils/regularfile.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vetest {

class PipeSwap {
public:
    // `path`: the file the code under test reads or writes; it may not exist
    // yet (a writer's new file).
    explicit PipeSwap(const std::string& path)
        : m_path(path)
        , m_spare(path + ".spare-pipe")
        , m_anchor(path + ".pipe")
        , m_kept(besideAs(path, "checked-"))
    {
        m_ok = ::mkfifo(m_anchor.c_str(), 0600) == 0 && ::link(m_anchor.c_str(), m_spare.c_str()) == 0;
    }
    ~PipeSwap()
    {
        disarm();
        ::unlink(m_spare.c_str());
        ::unlink(m_anchor.c_str());
        ::unlink(m_kept.c_str());
    }
    PipeSwap(const PipeSwap&) = delete;
    PipeSwap& operator=(const PipeSwap&) = delete;

    bool ok() const { return m_ok; }
    // Puts the hooks in place: from now on every check of the path swaps.
    void arm()
    {
        active() = this;
        velmor::fileCheckHooksForTests.before.store(&PipeSwap::before, std::memory_order_relaxed);
        velmor::fileCheckHooksForTests.after.store(&PipeSwap::after, std::memory_order_relaxed);
    }
    void disarm()
    {
        if (active() != this)
            return;
        velmor::fileCheckHooksForTests.before.store(nullptr, std::memory_order_relaxed);
        velmor::fileCheckHooksForTests.after.store(nullptr, std::memory_order_relaxed);
        active() = nullptr;
    }
    // How often the pipe was put in the file's place.
    int swaps() const { return m_swaps.load(); }
    // The file that was checked last, under a name of its own.
    const std::string& kept() const { return m_kept; }
    // A name of the pipe that never moves.
    const std::string& pipe() const { return m_anchor; }

private:
    // "dir/checked-name.ext" for "dir/name.ext": the suffix, which readers
    // go by, stays.
    static std::string besideAs(const std::string& path, const char* prefix)
    {
        const size_t slash = path.rfind('/');
        const size_t at = slash == std::string::npos ? 0 : slash + 1;
        return path.substr(0, at) + prefix + path.substr(at);
    }
    static PipeSwap*& active()
    {
        static PipeSwap* swap = nullptr;
        return swap;
    }
    static bool isPipe(const std::string& path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }
    // Before a check: the file is back in its place, or the place is free
    // again (the pipe waits aside).
    static void before(const char* path)
    {
        PipeSwap* s = active();
        if (!s || s->m_path != path || !isPipe(s->m_path))
            return;
        ::rename(s->m_path.c_str(), s->m_spare.c_str());
        if (s->m_hadFile)
            ::link(s->m_kept.c_str(), s->m_path.c_str());
    }
    // After a check that passed: the checked file keeps its second name, and
    // the pipe takes its own (or the free place a new file was to take).
    static void after(const char* path)
    {
        PipeSwap* s = active();
        if (!s || s->m_path != path || !isPipe(s->m_spare))
            return;
        struct stat st;
        const bool there = ::lstat(s->m_path.c_str(), &st) == 0;
        if (there && !S_ISREG(st.st_mode))
            return;
        s->m_hadFile = there;
        if (there) {
            ::unlink(s->m_kept.c_str());
            ::link(s->m_path.c_str(), s->m_kept.c_str());
        }
        if (::rename(s->m_spare.c_str(), s->m_path.c_str()) == 0)
            ++s->m_swaps;
    }

    std::string m_path;
    std::string m_spare;
    std::string m_anchor;
    std::string m_kept;
    bool m_ok = false;
    bool m_hadFile = false;
    std::atomic<int> m_swaps { 0 };
};

// Runs `call` on a thread of its own. True when it returned within
// `watchdog`; otherwise it is freed (both ends of `pipe` opened, and closed
// again, until it returns) and false. `result` gets what the call returned.
inline bool callWithWatchdog(
    const std::function<bool()>& call, const std::string& pipe, bool& result, std::chrono::milliseconds watchdog)
{
    // A freed writer may write into the pipe after its reader left.
    std::signal(SIGPIPE, SIG_IGN);
    std::packaged_task<bool()> task(call);
    std::future<bool> done = task.get_future();
    std::thread runner(std::move(task));
    const bool inTime = done.wait_for(watchdog) == std::future_status::ready;
    for (int round = 0;
         !inTime && round < 600 && done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++round) {
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (writer >= 0)
            ::close(writer);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (reader >= 0)
            ::close(reader);
    }
    runner.join();
    result = done.get();
    return inTime;
}

} // namespace vetest
