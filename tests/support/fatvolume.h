// Running a piece of a test on a vfat volume served by the FUSE driver
// `fusefat` (for kernels without a vfat driver of their own), as a memory
// card or a stick is read on such a machine: an image made by `mkfs.vfat`,
// mounted read-write in a child process with a mount namespace of its own (so
// nothing outside the child ever sees it), then unmounted and mounted again,
// so that what is checked is what the volume kept, not what a cache of it
// holds. Needs the superuser, /dev/fuse and both programs; without them the
// run says why and is skipped.
//
// The child has no logger thread (threads do not survive fork()): the body
// checks results, not log lines.
#pragma once

#include "smalldisk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixtures {

enum class FatRun {
    Passed,
    Failed, // the body failed in the child: its failures are printed above
    NoFatVolume, // no vfat volume could be mounted here (the reason is printed)
};

namespace fatvolume {

// The program `name` on the search path or in the superuser's folders; empty when missing.
inline std::string findProgram(const char* name)
{
    std::string folders = std::getenv("PATH") ? std::getenv("PATH") : "";
    folders += ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t from = 0;
    while (from <= folders.size()) {
        const size_t to = std::min(folders.find(':', from), folders.size());
        const std::string candidate = folders.substr(from, to - from) + "/" + name;
        if (to > from && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return std::string();
}

// Starts `argv` with its output to /dev/null; the child is ended when this process ends.
inline pid_t start(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for `pid` at most `seconds`, then kills it; true when it ended by itself with status 0.
inline bool waitFor(pid_t pid, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

inline dev_t deviceOf(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : dev_t(0);
}

// The driver started as `argv` serving a volume on `folder`, in the
// foreground; -1 when it does not come up.
inline pid_t serve(const std::vector<std::string>& argv, const std::string& folder)
{
    const dev_t before = deviceOf(folder);
    const pid_t pid = start(argv);
    if (pid < 0)
        return -1;
    // A mount takes a few milliseconds; 20 s leaves room on a loaded machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (deviceOf(folder) != before && deviceOf(folder) != dev_t(0))
            return pid;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// The driver serving `image` on `folder`, in the foreground; -1 when it does not come up.
inline pid_t mount(const std::string& driver, const std::string& image, const std::string& folder)
{
    return serve({ driver, "-f", "-o", "rw+", image, folder }, folder);
}

// Unmounts `folder` and lets its driver write out what it holds and end.
inline bool unmount(pid_t driver, const std::string& folder)
{
    if (::umount2(folder.c_str(), 0) != 0) {
        std::fprintf(stderr, "cannot unmount %s: %s\n", folder.c_str(), std::strerror(errno));
        ::umount2(folder.c_str(), MNT_DETACH);
        waitFor(driver, 20);
        return false;
    }
    return waitFor(driver, 20);
}

// What a run in mounts of its own tells of a run on a volume.
inline FatRun fatRunOf(SmallDiskRun run)
{
    switch (run) {
    case SmallDiskRun::Passed:
        return FatRun::Passed;
    case SmallDiskRun::NoSmallDisk:
        return FatRun::NoFatVolume;
    default:
        return FatRun::Failed;
    }
}

} // namespace fatvolume

// Runs `body` in a child process in which a fresh vfat volume of `megabytes`
// (its image at `image`, a path outside `folder`) is mounted on the existing
// folder `folder`; then mounts the volume again and runs `afterRemount`. Gtest
// assertions in either decide the result.
template <typename Body, typename AfterRemount>
FatRun onFatVolume(
    const std::string& folder, const std::string& image, int megabytes, Body body, AfterRemount afterRemount)
{
    const std::string driver = fatvolume::findProgram("fusefat");
    const std::string mkfs = fatvolume::findProgram("mkfs.vfat");
    const char* missing = ::geteuid() != 0 ? "the superuser"
        : ::access("/dev/fuse", R_OK | W_OK) != 0 ? "/dev/fuse"
        : driver.empty()                          ? "the program fusefat"
        : mkfs.empty()                            ? "the program mkfs.vfat"
                                                  : nullptr;
    if (missing) {
        std::fprintf(stderr, "a vfat volume through FUSE needs %s\n", missing);
        return FatRun::NoFatVolume;
    }
    pid_t served = -1;
    auto setUp = [&] {
        const pid_t made = fatvolume::start({ mkfs, "-C", image, std::to_string(megabytes * 1024) });
        const char* why = made < 0 || !fatvolume::waitFor(made, 60) ? "mkfs.vfat failed"
            : (served = fatvolume::mount(driver, image, folder)) < 0 ? "fusefat did not mount it"
                                                                     : nullptr;
        if (why)
            std::fprintf(stderr, "no vfat volume at %s: %s\n", folder.c_str(), why);
        return why == nullptr;
    };
    auto run = [&] {
        body();
        EXPECT_TRUE(fatvolume::unmount(served, folder)) << "the driver did not end after the unmount";
        served = fatvolume::mount(driver, image, folder);
        ASSERT_GE(served, 0) << "the volume did not mount again";
        afterRemount();
        fatvolume::unmount(served, folder);
    };
    return fatvolume::fatRunOf(inMountsOfItsOwn(setUp, run));
}

} // namespace fixtures
