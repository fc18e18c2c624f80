// Running a piece of a test on a small file system of its own, one that
// fills: a tmpfs mounted on a folder in a child process with a mount
// namespace of its own, so nothing outside the child ever sees it and it
// goes with the child. Needs the superuser (and a kernel that lets it mount).
//
// The child has no logger thread (threads do not survive fork()): the body
// checks results, not log lines.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixtures {

enum class SmallDiskRun {
    Passed,
    Failed, // the body failed in the child: its failures are printed above
    NoSmallDisk, // no small file system could be mounted here (the reason is printed)
};

// Runs `body` in a child process with a mount namespace of its own, once
// `setUp` returned true there; when it returns false (having printed why), the
// result is NoSmallDisk. The child ends when `body` returns or throws. Gtest
// assertions in `body` decide the result.
template <typename SetUp, typename Body> SmallDiskRun inMountsOfItsOwn(SetUp setUp, Body body)
{
    constexpr int kNotSetUp = 77;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return SmallDiskRun::Failed;
    }
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::fprintf(stderr, "no mounts of its own: %s\n", std::strerror(errno));
            std::fflush(nullptr);
            ::_exit(kNotSetUp);
        }
        if (!setUp()) {
            std::fflush(nullptr);
            ::_exit(kNotSetUp);
        }
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "exception: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "exception";
        }
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        ADD_FAILURE() << "the child did not end normally";
        return SmallDiskRun::Failed;
    }
    if (WEXITSTATUS(status) == kNotSetUp) {
        return SmallDiskRun::NoSmallDisk;
    }
    return WEXITSTATUS(status) == 0 ? SmallDiskRun::Passed : SmallDiskRun::Failed;
}

// Runs `body` in a child process in which a tmpfs with `options` ("size=64k")
// is mounted on the existing folder `folder`; the child ends when `body`
// returns or throws. Gtest assertions in `body` decide the result.
template <typename Body> SmallDiskRun onSmallDisk(const std::string& folder, const char* options, Body body)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "mounting a small file system needs the superuser\n");
        return SmallDiskRun::NoSmallDisk;
    }
    return inMountsOfItsOwn(
        [&] {
            if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0) {
                return true;
            }
            std::fprintf(stderr, "no small file system at %s: %s\n", folder.c_str(), std::strerror(errno));
            return false;
        },
        body);
}

} // namespace fixtures
