// Takes every capability from the calling process for good: the superuser
// then meets file permissions as its owner bits say, like any other user.
// Meant for a forked child that runs one case and ends. Or, for a while, on
// one thread only.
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

// For its life, the calling thread meets file permissions as their owner
// bits say, as dropFileCapabilities() makes a whole process do; the
// capabilities stay permitted and come back when it goes. Capabilities are
// a thread's own: other threads keep theirs.
class OwnerBitsOnThisThread {
public:
    OwnerBitsOnThisThread()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) {
            return;
        }
        __user_cap_data_struct lowered[2] { m_saved[0], m_saved[1] };
        lowered[0].effective = lowered[1].effective = 0;
        m_ok = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~OwnerBitsOnThisThread()
    {
        if (m_ok) {
            ::syscall(SYS_capset, &m_header, m_saved);
        }
    }
    OwnerBitsOnThisThread(const OwnerBitsOnThisThread&) = delete;
    OwnerBitsOnThisThread& operator=(const OwnerBitsOnThisThread&) = delete;
    bool ok() const { return m_ok; }

private:
    __user_cap_header_struct m_header {};
    __user_cap_data_struct m_saved[2] {};
    bool m_ok = false;
};

} // namespace vetest
