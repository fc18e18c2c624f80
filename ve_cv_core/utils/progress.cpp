/*
 * Keeps one percentage for the whole process, which both report functions read and change through
 * the reference from getTotalProcess.
 */
#include "ve_cv_core/utils/progress.h"

#include <algorithm>
#include <cstdio>

namespace velmor {

float& getTotalProcess()
{
    static float percentage = 0.f;
    return percentage;
}

namespace {
void print(float value)
{
    std::printf("[PROCESS] %.2f %%\n", value);
    // Flushed at once, since a piped stdout is otherwise buffered and progress would arrive late.
    std::fflush(stdout);
}
} // namespace

void reportAdditionalProcess(float increment)
{
    float& p = getTotalProcess();
    if (increment < 0) {
        p = 0.f;
        return;
    }
    p = std::min(100.f, p + increment);
    print(p);
}

void reportTotalProcess(float value)
{
    float& p = getTotalProcess();
    if (value < 0) {
        p = 0.f;
        return;
    }
    p = std::min(100.f, std::max(p, value));
    print(p);
}

} // namespace velmor
