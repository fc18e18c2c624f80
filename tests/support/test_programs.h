// Shared by the test entry points: the studio's own programs that its code
// starts and finds beside the studio when installed (the model trial), found
// by the test programs, which are built elsewhere, through the environment
// (the build tree's paths are given by tests/support/CMakeLists.txt).
#pragma once

#include <cstdlib>

namespace vetest {

inline void findStudioPrograms()
{
#ifdef VE_TEST_MODEL_TRIAL
    // Unless the run names another (its children inherit it).
    setenv("VE_MODEL_TRIAL", VE_TEST_MODEL_TRIAL, 0);
#endif
}

} // namespace vetest
