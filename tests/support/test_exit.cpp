#include "test_exit.h"

#include "base/stuckwork.h"
#include "base/velog.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace vetest {

namespace {

int g_result = 0;

void endRoutine()
{
    if (!velmor::stuckwork::any()) {
        return;
    }
    std::fprintf(stderr, "test: work left behind by a teardown still runs; the process ends without it\n");
    velog_flush();
    std::fflush(nullptr);
    ::_exit(g_result);
}

} // namespace

void endWithoutWorkLeftBehind()
{
    // Qt calls its end routines in the reverse order of their addition.
    qAddPostRoutine(endRoutine);
}

int testResult(int result)
{
    g_result = result;
    return result;
}

int testResult()
{
    return g_result;
}

} // namespace vetest
