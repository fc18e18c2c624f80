// What holds a model's trial in: the namespaces it runs in where the kernel
// allows them, the system-call filters it runs under, and the report of a
// signal that ends it. Used by the trial program's main.cpp.
#pragma once

#include <string>

#include <sys/resource.h>

namespace velmor {
namespace modeltrial {

// Leaves the caller's user, PID, IPC, mount and network namespaces for new
// ones of its own (without the user namespace when the kernel allows no
// unprivileged ones and the caller may make the others); its next child is
// the first process of the new PID namespace. False when the kernel allows
// none: the filters below are then all that holds the trial in.
bool isolate();

// The trial's system-call filters (seccomp, through libseccomp). Both allow
// only what they list and stop the trial at any other call; they stack, so
// a call the first refuses stays refused. Each holds for every thread of the
// process. A call to a file that the readers' libraries make on their own
// (an open, a look at a path, a folder made) fails with EACCES instead.
enum class Stage {
    // While the reader's library starts, before the model is read: files
    // may be opened for reading and threads started; nothing written,
    // created or changed, no socket, no other process started or reached.
    SetUp,
    // From the model's first byte: no file at all, no process (threads
    // only), no change of limits or filters.
    Model,
};
// False with the cause when the filter cannot be loaded (the trial then
// does not run).
bool lockDown(Stage stage, std::string& error);

// The names of system calls, looked up now so that the report of a
// refused call can give them from a signal handler.
void learnSystemCallNames();

// From here on a signal that would end the process ends it with a report
// line and an exit code that say what it was (modeltrialwire.h's
// TrialEnd): a crash of the reader (a fault, or a signal it raised
// itself), a call the filters refuse, its processor time past `seconds`,
// or a signal from outside the trial.
void reportEndingSignals(rlim_t seconds);

} // namespace modeltrial
} // namespace velmor
