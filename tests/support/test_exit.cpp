#include "test_exit.h"

#include "base/stuckwork.h"
#include "base/velog.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace vetest {

namespace {

int g_result = 0;
QStringList* g_folders = nullptr;

void endRoutine()
{
    if (!velmor::stuckwork::any()) {
        return;
    }
    std::fprintf(stderr, "test: work left behind by a teardown still runs; the process ends without it\n");
    if (g_folders) {
        for (const QString& folder : *g_folders) {
            QDir(folder).removeRecursively();
        }
    }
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

void removeAtEarlyEnd(const QString& folder)
{
    if (!g_folders) {
        g_folders = new QStringList; // read by the end routine, after the globals may be gone
    }
    g_folders->append(folder);
}

} // namespace vetest
