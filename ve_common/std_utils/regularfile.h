// Opening files that come from outside (an unpacked archive, a synced
// folder) for reading, and the files the studio writes. A named pipe or a
// device among them would block an ordinary open, or a read, for good: the
// open itself never waits, and the type is checked on the opened file, so
// nothing put in its place between a check and the open is read or written.
// Only a regular file is read; a new file, a regular one or, for writing
// only, a device (as /dev/null) is written.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {

// Called around every check of what a file is (the path checks below, and
// the check of a descriptor opened here): `before` just before the check,
// `after` once it passed, before anything opens or reads the file. Only tests
// set them, to put something else in the file's place at the worst moment and
// show that nothing reads the path again after its check.
// Every open on every thread reads them: each is one atomic pointer, read
// relaxed (a hook is a plain function, nothing else is published with it).
using FileCheckHook = void (*)(const char* path);
struct FileCheckHooks {
    std::atomic<FileCheckHook> before { nullptr };
    std::atomic<FileCheckHook> after { nullptr };
};
inline FileCheckHooks fileCheckHooksForTests;

namespace detail {
inline void beforeFileCheck(const char* path)
{
    const FileCheckHook hook = fileCheckHooksForTests.before.load(std::memory_order_relaxed);
    if (hook && path)
        hook(path);
}
inline void afterFileCheck(const char* path)
{
    const FileCheckHook hook = fileCheckHooksForTests.after.load(std::memory_order_relaxed);
    if (hook && path)
        hook(path);
}
} // namespace detail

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
// directory", "not a regular file but a named pipe"). For a message or a
// choice only: what is at a path may change right after the check, so a file
// that is then read or written is opened by the helpers below, which check
// the opened file itself.
inline bool isRegularFile(const char* path, std::string* why = nullptr)
{
    struct stat st;
    detail::beforeFileCheck(path);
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
    detail::afterFileCheck(path);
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
    detail::beforeFileCheck(path);
    if (::stat(path, &st) != 0) {
        if (errno == ENOENT) {
            detail::afterFileCheck(path);
            return true;
        }
        if (why)
            *why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
        if (why)
            *why = std::string("not a regular file but ") + fileKindName(st.st_mode);
        return false;
    }
    detail::afterFileCheck(path);
    return true;
}

// Whether something other than a regular file is at `path` (a named pipe, a
// folder, a device, a socket), asked without opening it; a missing file is
// none. For the readers that report a missing file in their own way.
inline bool isSpecialFile(const char* path, std::string* why = nullptr)
{
    struct stat st;
    detail::beforeFileCheck(path);
    if (!path || ::stat(path, &st) != 0)
        return false;
    if (S_ISREG(st.st_mode)) {
        detail::afterFileCheck(path);
        return false;
    }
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

namespace detail {
inline int openAndKeepRegularFile(const char* path, int flags, std::string* why)
{
    detail::beforeFileCheck(path);
    const int fd = path ? ::open(path, flags | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) {
        int cause = path ? errno : ENOENT;
        struct stat st;
        if (cause == ELOOP && (flags & O_NOFOLLOW) && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
            if (why)
                *why = std::string("not a regular file but ") + fileKindName(st.st_mode);
        } else if (why) {
            *why = path ? std::strerror(cause) : "no path";
        }
        errno = cause;
        return -1;
    }
    const int kept = keepIfRegularFile(fd, why);
    if (kept >= 0)
        detail::afterFileCheck(path);
    return kept;
}
} // namespace detail

// Opens `path` (links followed) for reading without waiting and keeps the
// descriptor only when the opened file is a regular one: the file read is
// the file checked. -1 (errno, `why`) otherwise.
inline int openRegularFileForReading(const char* path, std::string* why = nullptr)
{
    return detail::openAndKeepRegularFile(path, O_RDONLY, why);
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
    return detail::openAndKeepRegularFile(path, O_RDONLY | O_NOFOLLOW, why);
}

// Opens `path` for writing without waiting, as open() with `flags` (O_WRONLY
// or O_RDWR, and any of O_CREAT, O_EXCL, O_APPEND, O_TRUNC, O_NOFOLLOW) would,
// and keeps the descriptor when the opened file is a regular one or, with
// `devices`, a device (as /dev/null). O_TRUNC is applied only once the opened
// file is known to be a regular one. A named pipe, a folder or a socket is
// refused ("not a regular file but a named pipe") and left as it was: -1
// with errno (EINVAL for another kind of file).
inline int openFileForWriting(const char* path, int flags, std::string* why = nullptr, bool devices = true)
{
    detail::beforeFileCheck(path);
    const int fd = path ? ::open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, 0666) : -1;
    struct stat st;
    if (fd < 0) {
        const int cause = path ? errno : ENOENT;
        if (why) {
            // A pipe without a reader (or a socket) says ENXIO: name what is there.
            if ((cause == ENXIO || cause == EISDIR) && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode))
                *why = std::string("not a regular file but ") + fileKindName(st.st_mode);
            else
                *why = path ? std::strerror(cause) : "no path";
        }
        errno = (cause == ENXIO) ? EINVAL : cause;
        return -1;
    }
    const bool known = ::fstat(fd, &st) == 0;
    const bool device = known && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
    if (!known || !(S_ISREG(st.st_mode) || (devices && device))) {
        ::close(fd);
        if (why)
            *why = known ? std::string("not a regular file but ") + fileKindName(st.st_mode)
                         : std::string("not a regular file");
        errno = EINVAL;
        return -1;
    }
    if ((flags & O_TRUNC) && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        const int cause = errno;
        ::close(fd);
        if (why)
            *why = std::strerror(cause);
        errno = cause;
        return -1;
    }
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0)
        ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    detail::afterFileCheck(path);
    return fd;
}

// open()'s flags for an fopen() mode ("rb", "wb", "ab", "r+", "w+x"): -1
// for a mode that is none.
inline int openFlagsForMode(const char* mode)
{
    if (!mode || !mode[0] || std::strchr("rwa", mode[0]) == nullptr)
        return -1;
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags = update ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    if (mode[0] == 'w')
        flags |= O_CREAT | O_TRUNC;
    else if (mode[0] == 'a')
        flags |= O_CREAT | O_APPEND;
    if (std::strchr(mode, 'x'))
        flags |= O_EXCL;
    return flags;
}

// Opens `path` as fopen() with `mode` would, without waiting, and checked as
// opened: for reading only ("r") a regular file, as
// openRegularFileForReading(); for writing (any other mode) a regular file
// or a new one, as openFileForWriting(), and a device (as /dev/null) only
// when written and never read ("w", "a"): a read of one may wait for good.
// A mode that may create the file ("w", "a") refuses a symbolic link at
// the name. -1 (errno, `why`) otherwise.
inline int openCheckedFile(const char* path, const char* mode, std::string* why = nullptr)
{
    const int flags = openFlagsForMode(mode);
    if (flags < 0) {
        if (why)
            *why = "no such open mode";
        errno = EINVAL;
        return -1;
    }
    if (flags == O_RDONLY)
        return openRegularFileForReading(path, why);
    // A file that may be created here is never opened through a symbolic
    // link at its name, which could name a file outside or nothing yet.
    return openFileForWriting(
        path, (flags & O_CREAT) ? flags | O_NOFOLLOW : flags, why, (flags & O_ACCMODE) == O_WRONLY);
}

// A path that opens the file behind the descriptor `fd` again: the very
// file that was opened and checked, whatever has been put at its own path
// since. For libraries that only open by path; `fd` stays open until the
// library has opened its own.
inline std::string descriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Owns a descriptor: closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // descriptorPath() of the descriptor.
    std::string path() const { return descriptorPath(m_fd); }

private:
    int m_fd = -1;
};

} // namespace velmor
