// Shared by the test entry points: each test program gets a temporary folder
// of its own, so files named by ::testing::TempDir() never collide between
// programs running at the same time (parallel ctest runs, several build
// folders). The folder is removed when the returned object goes away.
#pragma once

#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

namespace vetest {

inline std::unique_ptr<QTemporaryDir> makeTestTempDir()
{
    // Started by another test program (a death test's child, which ends
    // without its destructors): what it puts in a temporary folder goes in
    // the parent's folder, which the parent removes.
    if (const char* parent = std::getenv("TEST_TMPDIR")) {
        setenv("TMPDIR", parent, 1);
        return nullptr;
    }
    auto dir = std::make_unique<QTemporaryDir>();
    if (dir->isValid())
        setenv("TEST_TMPDIR", (dir->path() + '/').toLocal8Bit().constData(), 1);
    return dir;
}

} // namespace vetest
