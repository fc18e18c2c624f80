// Running a piece of a test on an exFAT volume (a memory card's file system,
// which keeps names as UTF-16 and refuses one that is no valid UTF-8) served
// by the FUSE driver `mount.exfat-fuse`: an image made by `mkfs.exfat` on a
// loop device that lets go of it by itself once the driver closes it, mounted
// in a child process with a mount namespace of its own (so nothing outside
// the child ever sees it). Needs the superuser, /dev/fuse, /dev/loop-control
// and both programs; without them the run says why and is skipped.
//
// The child has no logger thread (threads do not survive fork()): the body
// checks results, not log lines.
#pragma once

#include "fatvolume.h"

#include <linux/loop.h>
#include <sys/ioctl.h>

namespace fixtures {

namespace exfatvolume {

// A loop device holding `image`, let go of when its last user closes it: its
// descriptor (the caller closes it once the driver holds the device) and
// path, or -1.
inline int attach(const std::string& image, std::string& device)
{
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    int loop = -1;
    // Another test may take the free device between the look and the use.
    for (int tries = 0; control >= 0 && file >= 0 && loop < 0 && tries < 20; ++tries) {
        const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0)
            break;
        device = "/dev/loop" + std::to_string(n);
        loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0)
            continue;
        loop_config config {};
        config.fd = uint32_t(file);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
            ::close(loop);
            loop = -1;
        }
    }
    if (file >= 0)
        ::close(file);
    if (control >= 0)
        ::close(control);
    return loop;
}

} // namespace exfatvolume

// Runs `body` in a child process in which a fresh exFAT volume of `megabytes`
// (its image at `image`, a path outside `folder`) is mounted on the existing
// folder `folder`. Gtest assertions in `body` decide the result.
template <typename Body> FatRun onExfatVolume(const std::string& folder, const std::string& image, int megabytes, Body body)
{
    const std::string driver = fatvolume::findProgram("mount.exfat-fuse");
    const std::string mkfs = fatvolume::findProgram("mkfs.exfat");
    const char* missing = ::geteuid() != 0 ? "the superuser"
        : ::access("/dev/fuse", R_OK | W_OK) != 0 ? "/dev/fuse"
        : ::access("/dev/loop-control", R_OK | W_OK) != 0 ? "/dev/loop-control"
        : driver.empty()                          ? "the program mount.exfat-fuse"
        : mkfs.empty()                            ? "the program mkfs.exfat"
                                                  : nullptr;
    if (missing) {
        std::fprintf(stderr, "an exFAT volume through FUSE needs %s\n", missing);
        return FatRun::NoFatVolume;
    }
    pid_t served = -1;
    auto setUp = [&] {
        const int made = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool sized = made >= 0 && ::ftruncate(made, off_t(megabytes) << 20) == 0;
        if (made >= 0)
            ::close(made);
        const pid_t formatted = sized ? fatvolume::start({ mkfs, image }) : -1;
        std::string device;
        int loop = -1;
        const char* why = formatted < 0 || !fatvolume::waitFor(formatted, 60) ? "mkfs.exfat failed"
            : (loop = exfatvolume::attach(image, device)) < 0                 ? "no loop device could hold it"
            : (served = fatvolume::serve({ driver, "-d", device, folder }, folder)) < 0
            ? "mount.exfat-fuse did not mount it"
            : nullptr;
        if (loop >= 0)
            ::close(loop); // the driver holds the device now, or nothing does
        if (why)
            std::fprintf(stderr, "no exFAT volume at %s: %s\n", folder.c_str(), why);
        return why == nullptr;
    };
    auto run = [&] {
        body();
        EXPECT_TRUE(fatvolume::unmount(served, folder)) << "the driver did not end after the unmount";
    };
    return fatvolume::fatRunOf(inMountsOfItsOwn(setUp, run));
}

} // namespace fixtures
