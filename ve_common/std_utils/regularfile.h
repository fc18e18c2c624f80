// Opening files that come from outside (an unpacked archive, a synced
// folder) for reading. A named pipe or a device among them would block an
// ordinary open, or a read, for good: only a regular file is opened, the open
// itself never waits, and the type is checked on the opened file, so nothing
// put in its place between a check and the open is read.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {

// A read-only descriptor of the regular file at `path` (the caller closes
// it), or -1 with the reason in `why` (errno keeps the cause of a failed
// open: ENOENT for a missing file).
inline int openRegularFileForReading(const char* path, std::string* why = nullptr)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int cause = errno;
        if (why)
            *why = std::strerror(cause);
        errno = cause;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (why)
            *why = "not a regular file";
        errno = EINVAL;
        return -1;
    }
    // Reads of a regular file never wait on O_NONBLOCK, but the descriptor
    // goes on as an ordinary one.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace velmor
