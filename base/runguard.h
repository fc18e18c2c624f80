// Keeps a second copy of the application from running: the first process
// that takes an exclusive record lock on the lock file runs. The system drops
// the lock when its holder ends, so a crashed instance never blocks a start.
#pragma once

#include <memory>
#include <string>

namespace velmor {

class RunGuardPrivate;

class RunGuard {
public:
    // Opens (creating, owner-only) the lock file; takes no lock yet. A
    // symbolic link at the path is not followed: the guard then never runs.
    explicit RunGuard(const std::string& path);
    ~RunGuard();
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

    // Whether the lock file could be opened; when it could not, no lock can
    // be taken and openError() says why.
    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] std::string openError() const;

    // True when this process now holds the lock.
    [[nodiscard]] bool tryToRun();
    // The opposite of tryToRun(); the lock is held afterwards when it was free.
    [[nodiscard]] bool isAnotherRunning();
    // Drops the lock, closes the file and, when this guard held the lock,
    // deletes the file. Nothing after holdUntilExit().
    void release();
    // The lock stays with the process until the process itself ends, however
    // it ends: release() and the destructor leave the descriptor open and
    // the file in place, and the system drops the lock at the exit. A
    // release before that (the destructors and the exit handlers still to
    // run, a wait in them) would let a next start in beside a process that
    // still works on the same files; so would deleting the locked file, as
    // the next start would lock a new file of the same name.
    void holdUntilExit();

private:
    std::shared_ptr<RunGuardPrivate> d;
};

} // namespace velmor
