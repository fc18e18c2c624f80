#include "base/runguard.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/velog.h"

namespace velmor {

class RunGuardPrivate {
public:
    RunGuardPrivate(RunGuard* owner_, std::string path_)
        : path(std::move(path_))
        , owner(owner_)
    {
        std::memset(&lock, 0, sizeof(lock));
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;
    }

    bool request()
    {
        if (fd < 0)
            return false;
        lock.l_type = F_WRLCK;
        if (::fcntl(fd, F_SETLK, &lock) == 0) {
            held = true;
            return true;
        }
        return false;
    }

    int fd = -1;
    int openErrno = 0;
    struct flock lock;
    std::string path;
    bool held = false;
    bool untilExit = false;
    RunGuard* owner;
};

RunGuard::RunGuard(const std::string& path)
    : d(std::make_shared<RunGuardPrivate>(this, path))
{
    // Owner-only and never through a symbolic link, so that another user
    // cannot point the guard at a file of theirs or hold it open.
    d->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (d->fd < 0) {
        d->openErrno = errno;
        logW("velmor::RunGuard", "RunGuard", __LINE__, "cannot open lock file %s: %s", path.c_str(),
            std::strerror(d->openErrno));
    }
}

bool RunGuard::isOpen() const
{
    return d->fd >= 0;
}

std::string RunGuard::openError() const
{
    if (d->fd >= 0)
        return std::string();
    return d->path.empty() ? std::string("no lock file path") : std::string(std::strerror(d->openErrno));
}

RunGuard::~RunGuard()
{
    release();
}

bool RunGuard::tryToRun()
{
    return d->request();
}

bool RunGuard::isAnotherRunning()
{
    return !d->request();
}

void RunGuard::holdUntilExit()
{
    d->untilExit = true;
}

void RunGuard::release()
{
    if (d->fd < 0 || d->untilExit)
        return;
    if (d->held) {
        // Only the holder deletes the file: deleting it under a running
        // instance would let the next start lock a new file beside it. The
        // name goes before the lock does.
        ::unlink(d->path.c_str());
        d->lock.l_type = F_UNLCK;
        ::fcntl(d->fd, F_SETLK, &d->lock);
        d->held = false;
    }
    ::close(d->fd);
    d->fd = -1;
}

} // namespace velmor
