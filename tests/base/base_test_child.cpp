// Second process for the base tests.
//   ve_base_test_child log-exit <directory> <count>
//       logs <count> numbered lines into <directory>/exit.log and returns at
//       once, leaving the delivery to the logger's shut-down.
#include <cstdlib>
#include <cstring>

#include "base/velog.h"

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "log-exit") == 0) {
        velog_output_to_file(argv[2], "exit.log", 1, 0);
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i)
            logI("child", "main", __LINE__, "line %d", i);
        return 0;
    }
    return 2;
}
