// Running a piece of a test on an ext4 volume of its own, as the disks of
// most Linux machines are: an image made by `mkfs.ext4` (of a chosen size and
// options), mounted through a loop device in a child process with a mount
// namespace of its own, so nothing outside the child ever sees it and it goes
// with the child. Needs the superuser, a loop device and the programs
// mkfs.ext4 and mount; without them the run says why and is skipped.
//
// The child has no logger thread (threads do not survive fork()): the body
// checks results, not log lines.
#pragma once

#include "fatvolume.h"
#include "smalldisk.h"

#include <cstdio>
#include <string>
#include <vector>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixtures {

// Runs `body` in a child process in which a fresh ext4 volume of `kilobytes`
// (its image at `image`, a path outside `folder`, made with the further
// `options` of mkfs.ext4) is mounted on the existing folder `folder`. Gtest
// assertions in `body` decide the result; NoSmallDisk tells (with the reason
// printed) that no such volume could be made here.
template <typename Body>
SmallDiskRun onExt4Volume(const std::string& folder, const std::string& image, long kilobytes,
    const std::vector<std::string>& options, Body body)
{
    const std::string mkfs = fatvolume::findProgram("mkfs.ext4");
    const std::string mount = fatvolume::findProgram("mount");
    const char* missing = ::geteuid() != 0 ? "the superuser"
        : ::access("/dev/loop-control", R_OK | W_OK) != 0 ? "/dev/loop-control"
        : mkfs.empty()                                    ? "the program mkfs.ext4"
        : mount.empty()                                   ? "the program mount"
                                                          : nullptr;
    if (missing) {
        std::fprintf(stderr, "an ext4 volume of its own needs %s\n", missing);
        return SmallDiskRun::NoSmallDisk;
    }
    std::vector<std::string> make { mkfs, "-q", "-F" };
    make.insert(make.end(), options.begin(), options.end());
    make.push_back(image);
    make.push_back(std::to_string(kilobytes) + "k");
    auto setUp = [&] {
        ::unlink(image.c_str());
        const pid_t made = fatvolume::start(make);
        const char* why = made < 0 || !fatvolume::waitFor(made, 60) ? "mkfs.ext4 failed" : nullptr;
        if (!why) {
            const pid_t mounted = fatvolume::start({ mount, "-t", "ext4", "-o", "loop", image, folder });
            if (mounted < 0 || !fatvolume::waitFor(mounted, 60))
                why = "it could not be mounted through a loop device";
        }
        if (why)
            std::fprintf(stderr, "no ext4 volume at %s: %s\n", folder.c_str(), why);
        return why == nullptr;
    };
    const SmallDiskRun run = inMountsOfItsOwn(setUp, body);
    ::unlink(image.c_str());
    return run;
}

namespace ext4volume {

// Sets (`on`) or clears the inode flags `flag` of the file or folder at
// `path`, which only the superuser may: whether it has them as asked now.
inline bool setFlag(const std::string& path, int flag, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    const bool made = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0
        && (flags = on ? flags | flag : flags & ~flag, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0)
        ::close(fd);
    return made;
}

// Takes the append-only and immutable flags off everything under `folder`.
inline void clearFlagsUnder(const std::string& folder)
{
    setFlag(folder, FS_APPEND_FL | FS_IMMUTABLE_FL, false);
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && entry->d_type == DT_DIR)
                clearFlagsUnder(folder + "/" + name);
        }
        ::closedir(dir);
    }
}

} // namespace ext4volume

// Makes the existing folder `folder` append-only (`chattr +a`), which only
// the superuser may: whether it is now.
inline bool makeAppendOnly(const std::string& folder)
{
    return ext4volume::setFlag(folder, FS_APPEND_FL, true);
}

// Runs `body` in a child process on a volume that keeps append-only folders:
// an ext4 volume of `kilobytes` of its own on the existing folder `folder`
// (its image at `image`), or, where none can be mounted here, the volume
// `folder` is on, where it keeps such flags (the flags given under `folder`
// are taken off again after). NoSmallDisk tells (with the reason printed)
// that no append-only folder can be made here at all.
template <typename Body>
SmallDiskRun withAppendOnlyFolders(const std::string& folder, const std::string& image, long kilobytes, Body body)
{
    const SmallDiskRun run = onExt4Volume(folder, image, kilobytes, {}, body);
    if (run != SmallDiskRun::NoSmallDisk)
        return run;
    const std::string probe = folder + "/probe";
    const bool can = ::mkdir(probe.c_str(), 0700) == 0 && makeAppendOnly(probe);
    const int cause = errno;
    ext4volume::clearFlagsUnder(probe);
    ::rmdir(probe.c_str());
    if (!can) {
        std::fprintf(stderr, "no append-only folder can be made on the volume of %s either: %s\n", folder.c_str(),
            std::strerror(cause));
        return SmallDiskRun::NoSmallDisk;
    }
    std::fprintf(stderr, "append-only folders on the volume of %s\n", folder.c_str());
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    const bool passed = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)
        && WEXITSTATUS(status) == 0;
    ext4volume::clearFlagsUnder(folder);
    return passed ? SmallDiskRun::Passed : SmallDiskRun::Failed;
}

} // namespace fixtures
