// Second process for the base tests.
//   ve_base_test_child log-exit <directory> <count>
//       logs <count> numbered lines into <directory>/exit.log and returns at
//       once, leaving the delivery to the logger's shut-down.
//   ve_base_test_child guard <lock path>
//       takes a RunGuard on the path, prints "locked" or "refused", then waits
//       for a line on standard input and returns normally.
//   ve_base_test_child hold-until-exit <lock path>
//       takes a RunGuard on the path held until the process ends, releases
//       and destroys it, prints "released, still held" (or "refused"), then
//       waits for a line on standard input and returns normally.
//   ve_base_test_child qt-fatal <directory>
//       routes Qt messages into the logger, logs into <directory>/fatal.log
//       and ends with a fatal Qt message.
//   ve_base_test_child qt-fatal-callback <directory>
//       the same, the fatal message coming from a log callback (on the
//       logger's delivery thread).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QtGlobal>

#include "base/logger.h"
#include "base/logger_qt_p.h"
#include "base/runguard.h"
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
    if (argc >= 3 && std::strcmp(argv[1], "guard") == 0) {
        velmor::RunGuard guard(argv[2]);
        std::printf(guard.tryToRun() ? "locked\n" : "refused\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof(line), stdin))
            return 0;
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "hold-until-exit") == 0) {
        bool locked = false;
        {
            velmor::RunGuard guard(argv[2]);
            locked = guard.tryToRun();
            guard.holdUntilExit();
            guard.release();
        }
        std::printf(locked ? "released, still held\n" : "refused\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof(line), stdin))
            return 0;
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "qt-fatal") == 0) {
        velog_output_to_file(argv[2], "fatal.log", 1, 0);
        qInstallMessageHandler(&velmor::Logger_QtPrivate::messageOutput);
        qWarning("before the end");
        qFatal("fatal %d", 42);
    }
    if (argc >= 3 && std::strcmp(argv[1], "qt-fatal-callback") == 0) {
        velog_output_to_file(argv[2], "fatal.log", 1, 0);
        qInstallMessageHandler(&velmor::Logger_QtPrivate::messageOutput);
        if (Logger* logger = Logger::instance()) {
            logger->outputCallback([](const char* line) {
                if (std::strstr(line, "trigger") != nullptr)
                    qFatal("fatal from the callback");
            });
        }
        logI("child", "main", __LINE__, "trigger");
        // Other threads' Qt messages still get through while the end comes.
        for (;;)
            qWarning("waiting");
    }
    return 2;
}
