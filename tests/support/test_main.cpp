// GoogleTest entry point for unit tests. A QCoreApplication exists for the
// whole run so that code using Qt's event loop, timers or thread pool works.
#include <QCoreApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_exit.h"
#include "test_programs.h"
#include "test_tempdir.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vetest::endWithoutWorkLeftBehind();
    vetest::findStudioPrograms();
    const auto tempDir = vetest::makeTestTempDir();
    ::testing::InitGoogleMock(&argc, argv);
    return vetest::testResult(RUN_ALL_TESTS());
}
