// What a file written beside its name leaves when its program ends before
// the file is done: a child process opens the file beside `target` (as every
// writer of the studio does), writes `bytes` into it and ends at once,
// without a chance to clean up. The folder it left is the studio's own
// leftover, made by the studio's own code.
#pragma once

#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "ve_common/std_utils/filestream.h"

namespace fixtures {

// The folder the killed write left beside `target`; empty when none was left.
inline std::string leaveUnfinishedWrite(const std::string& target, const std::string& bytes)
{
    int link[2];
    if (::pipe(link) != 0) {
        return std::string();
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(link[0]);
        velmor::FileBeside file(target);
        std::string folder;
        if (file.open() == 0 && file.writeWhole(bytes.data(), bytes.size()) == 0) {
            folder = file.path().substr(0, file.path().rfind('/'));
        }
        const ssize_t sent = ::write(link[1], folder.data(), folder.size());
        ::_exit(sent == ssize_t(folder.size()) ? 0 : 1); // no destructor: the folder stays
    }
    ::close(link[1]);
    std::string folder;
    char buffer[512];
    for (ssize_t n; child > 0 && (n = ::read(link[0], buffer, sizeof(buffer))) > 0;) {
        folder.append(buffer, size_t(n));
    }
    ::close(link[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::string();
    }
    return folder;
}

} // namespace fixtures
