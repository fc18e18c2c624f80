// Runs a test's cases in a forked child (one that changes who it is, or
// gives up its capabilities, for good) and tells the parent how they went.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace vetest {

// Runs `cases` in a child; gtest failures there are printed by the child and
// make this false. The child ends without running the parent's destructors.
inline bool passesInChild(const std::function<void()>& cases)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "no child could be made";
        return false;
    }
    if (child == 0) {
        cases();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vetest
