// A file's ACL and extended attributes as the kernel keeps them, and an
// ordinary user to become: for the cases of files a user shares with a team.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vetest {

// One entry of an access ACL, as the kernel's "system.posix_acl_access" holds it.
struct AclEntry {
    uint16_t tag;
    uint16_t perm; // 4 read, 2 write, 1 execute
    uint32_t id; // a user's or a group's; kAclNoId for the others
};
constexpr uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10,
                   kAclOther = 0x20;
constexpr uint32_t kAclNoId = 0xffffffffu;

// The attribute's value of the entries, which are given in the kernel's
// order (by tag, then by id).
inline std::string aclValue(const std::vector<AclEntry>& entries)
{
    std::string value;
    auto put = [&value](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value += char((v >> (8 * i)) & 0xff);
    };
    put(2, 4); // the version
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return value;
}

inline bool setAttribute(const std::string& path, const std::string& name, const std::string& value)
{
    return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// The attribute's value; `present` (when given) tells whether it is there.
inline std::string attributeOf(const std::string& path, const std::string& name, bool* present = nullptr)
{
    char buffer[4096];
    const ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), buffer, sizeof(buffer));
    if (present)
        *present = n >= 0;
    return n < 0 ? std::string() : std::string(buffer, size_t(n));
}

// Becomes `uid` of the group `gid`, also in `groups`, for good and with no
// capability left: for a forked child that runs its cases as an ordinary user.
inline bool becomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(gid, gid, gid) == 0
        && ::setresuid(uid, uid, uid) == 0 && ::geteuid() == uid;
}

// Gives the file at `path` an inode flag (FS_APPEND_FL, FS_IMMUTABLE_FL) for
// its life, which only the superuser may; `made` is false where it cannot.
class InodeFlag {
public:
    InodeFlag(const std::string& path, int flag)
        : m_flag(flag)
    {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        made = m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0
            && (flags |= m_flag, ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0);
    }
    ~InodeFlag()
    {
        int flags = 0;
        if (made && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~m_flag;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    InodeFlag(const InodeFlag&) = delete;
    InodeFlag& operator=(const InodeFlag&) = delete;
    bool made = false;

private:
    int m_flag;
    int m_fd = -1;
};

} // namespace vetest
