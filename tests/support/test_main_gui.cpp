// GoogleTest entry point for OpenGL and widget tests: a QApplication exists
// for the whole run. The test script provides a display (xvfb-run).
#include <QApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_exit.h"
#include "test_programs.h"
#include "test_tempdir.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vetest::endWithoutWorkLeftBehind();
    vetest::findStudioPrograms();
    const auto tempDir = vetest::makeTestTempDir();
    ::testing::InitGoogleMock(&argc, argv);
    return vetest::testResult(RUN_ALL_TESTS());
}
