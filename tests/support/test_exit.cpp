#include "test_exit.h"

#include "base/stuckwork.h"
#include "base/velog.h"

#include <cstdio>
#include <unistd.h>

namespace vetest {

void endWithoutWorkLeftBehind(int result)
{
    if (!velmor::stuckwork::any()) {
        return;
    }
    std::fprintf(stderr, "test: work left behind by a teardown still runs; the process ends without it\n");
    velog_flush();
    std::fflush(nullptr);
    ::_exit(result);
}

} // namespace vetest
