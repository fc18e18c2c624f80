// Takes every capability from the calling process for good: the superuser
// then meets file permissions as its owner bits say, like any other user.
// Meant for a forked child that runs one case and ends.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vetest {

inline bool dropFileCapabilities()
{
    __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct none[2] {};
    if (::syscall(SYS_capset, &header, none) != 0) {
        return false;
    }
    __user_cap_data_struct now[2] {};
    if (::syscall(SYS_capget, &header, now) != 0) {
        return false;
    }
    for (const __user_cap_data_struct& d : now) {
        if (d.effective != 0 || d.permitted != 0) {
            return false;
        }
    }
    return true;
}

} // namespace vetest
