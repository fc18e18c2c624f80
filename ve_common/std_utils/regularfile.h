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

// What a file that is no regular file is, for a message: "a named pipe",
// "a folder", "a device", "a socket", "a symbolic link" (as lstat() tells)
// or "a special file".
inline const char* fileKindName(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

// Whether `path` (links followed) is a regular file, asked without opening
// it, so it never waits; `why` gets the reason otherwise ("No such file or
// directory", "not a regular file but a named pipe"). For the readers that
// open by path (FFmpeg, Exiv2, libtiff, the image decoders): checked just
// before they open it.
inline bool isRegularFile(const char* path, std::string* why = nullptr)
{
    struct stat st;
    if (!path || ::stat(path, &st) != 0) {
        if (why)
            *why = path ? std::strerror(errno) : "no path";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (why)
            *why = std::string("not a regular file but ") + fileKindName(st.st_mode);
        return false;
    }
    return true;
}

inline bool isRegularFile(const std::string& path, std::string* why = nullptr)
{
    return isRegularFile(path.c_str(), why);
}

// The same for a folder where one is asked for (an export folder).
inline bool isFolder(const char* path, std::string* why = nullptr)
{
    struct stat st;
    if (!path || ::stat(path, &st) != 0) {
        if (why)
            *why = path ? std::strerror(errno) : "no path";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (why)
            *why = S_ISREG(st.st_mode) ? "not a folder but a file"
                                       : std::string("not a folder but ") + fileKindName(st.st_mode);
        return false;
    }
    return true;
}

// Whether a file may be written at `path`: nothing there yet, a regular file
// or a device (as /dev/null). A named pipe is not one: opening it for writing
// waits for a reader for good; nor is a folder or a socket.
inline bool isWritableFilePlace(const char* path, std::string* why = nullptr)
{
    struct stat st;
    if (!path)
        return false;
    if (::stat(path, &st) != 0) {
        if (errno == ENOENT)
            return true;
        if (why)
            *why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
        if (why)
            *why = std::string("not a regular file but ") + fileKindName(st.st_mode);
        return false;
    }
    return true;
}

// Whether something other than a regular file is at `path` (a named pipe, a
// folder, a device, a socket), asked without opening it; a missing file is
// none. For the readers that report a missing file in their own way.
inline bool isSpecialFile(const char* path, std::string* why = nullptr)
{
    struct stat st;
    if (!path || ::stat(path, &st) != 0 || S_ISREG(st.st_mode))
        return false;
    if (why)
        *why = std::string("not a regular file but ") + fileKindName(st.st_mode);
    return true;
}

// Keeps an opened descriptor when it is a regular file (made blocking again:
// reads of a regular file never wait on O_NONBLOCK, but it goes on as an
// ordinary one); otherwise closes it, says what it is ("not a regular file
// but a named pipe") and returns -1 with errno EINVAL.
inline int keepIfRegularFile(int fd, std::string* why)
{
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (why)
            *why = known ? std::string("not a regular file but ") + fileKindName(st.st_mode)
                         : std::string("not a regular file");
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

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
    return keepIfRegularFile(fd, why);
}

// Whether an open failed for a cause that passes (too many open files, an
// interrupted call, a resource busy for now, a share that timed out): the
// file itself may be sound, and a later try may open it.
inline bool isPassingOpenError(int cause)
{
    return cause == EMFILE || cause == ENFILE || cause == EINTR || cause == EAGAIN || cause == EWOULDBLOCK
        || cause == ENOMEM || cause == ENOBUFS || cause == ETIMEDOUT;
}

// Opens a file of the studio's own folders (a project's files) for reading,
// as openRegularFileForReading does, but never through a symbolic link: a
// link at `path` (to a file of another program, or to nothing) is refused as
// "not a regular file but a symbolic link". On failure errno holds the cause
// (ELOOP for a link, EINVAL for another kind of file).
inline int openOwnRegularFileForReading(const char* path, std::string* why = nullptr)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        int cause = errno;
        struct stat st;
        if (cause == ELOOP && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
            if (why)
                *why = std::string("not a regular file but ") + fileKindName(st.st_mode);
        } else if (why) {
            *why = std::strerror(cause);
        }
        errno = cause;
        return -1;
    }
    return keepIfRegularFile(fd, why);
}

} // namespace velmor
