/*
 * Takes a recursive snapshot of a folder through statx and later tells whether another snapshot
 * still matches it. `of` checks the root, decides once for the whole look whether file digests
 * belong to it, and then lets `add` walk down and fill m_entries under paths relative to the root.
 * `covers` is asked on the earlier look with the later one as argument. A walk cut short by a
 * limit marks the look incomplete, and `covers` then answers false.
 */
#include "app/project/folderlook.h"

#include "app/project/data/projectdataserialize.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

int64_t nanoseconds(const struct statx_timestamp& t)
{
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The generation of the file open as `fd`; 0 where the volume keeps none.
uint32_t generationOf(int fd)
{
    int generation = 0;
    // A refused ioctl counts as 0, so on such a volume both looks hold the same value and the
    // other fields decide.
    return ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0 ? uint32_t(generation) : 0;
}

// The generation of what is at `path`, found as `st`: only a regular file or
// a folder is opened, and only when it is still that inode.
uint32_t generationAt(const QByteArray& path, const struct statx& st)
{
    const bool folder = S_ISDIR(st.stx_mode);
    if (!folder && !S_ISREG(st.stx_mode)) {
        return 0;
    }
    // O_NONBLOCK keeps the open from waiting should a FIFO have taken the path since statx;
    // O_NOFOLLOW and O_DIRECTORY make it fail on a link or on a folder turned into something else.
    const int fd = ::open(path.constData(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) {
        return 0;
    }
    struct stat opened;
    // The path may name another inode by now; 0 is returned then rather than a stranger's
    // generation.
    const uint32_t generation = ::fstat(fd, &opened) == 0 && opened.st_ino == st.stx_ino ? generationOf(fd) : 0;
    ::close(fd);
    return generation;
}

} // namespace

uint32_t inodeGeneration(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct statx st;
    if (::statx(AT_FDCWD, name.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &st) != 0) {
        return 0;
    }
    return generationAt(name, st);
}

bool FolderLook::Entry::operator==(const Entry& o) const
{
    // Fields that `add` leaves alone, such as a folder's size and times, hold their defaults on
    // both sides and compare equal.
    return folder == o.folder && device == o.device && inode == o.inode && generation == o.generation
        && bornNs == o.bornNs && size == o.size && changedNs == o.changedNs && statusNs == o.statusNs
        && digest == o.digest;
}

FolderLook FolderLook::of(const QString& folder, const KnownDigest& known)
{
    FolderLook look;
    struct statx st;
    if (::statx(AT_FDCWD, QFile::encodeName(folder).constData(), AT_SYMLINK_NOFOLLOW,
            STATX_BASIC_STATS | STATX_BTIME, &st)
            != 0
        || !S_ISDIR(st.stx_mode)) {
        return look;
    }
    look.m_taken = true;
    // A volume that keeps no time of making and whole seconds only: a copy
    // over a file in place within a second of its last change shows in its
    // bytes alone.
    look.m_contents = !(st.stx_mask & STATX_BTIME) && st.stx_mtime.tv_nsec == 0 && st.stx_ctime.tv_nsec == 0;
    // The root goes in under the empty key, so a replaced root folder is noticed too.
    look.add(folder, QString(), 0, known);
    return look;
}

bool FolderLook::add(const QString& path, const QString& under, int depth, const KnownDigest& known)
{
    // The root has depth 0, so with kMaxDepth 8 an entry at depth 8 is recorded and the first one
    // at depth 9 ends the walk.
    if (m_entries.size() >= kMaxEntries || depth > kMaxDepth) {
        m_complete = false;
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    struct statx st;
    if (::statx(AT_FDCWD, name.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        return true; // gone meanwhile
    }
    Entry entry;
    entry.folder = S_ISDIR(st.stx_mode);
    entry.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    entry.inode = st.stx_ino;
    entry.generation = generationAt(name, st);
    if (st.stx_mask & STATX_BTIME) {
        entry.bornNs = nanoseconds(st.stx_btime);
    }
    if (!entry.folder) {
        // A folder's own times change with every file the studio stages in it.
        entry.size = int64_t(st.stx_size);
        entry.changedNs = nanoseconds(st.stx_mtime);
        entry.statusNs = nanoseconds(st.stx_ctime);
        if (m_contents && S_ISREG(st.stx_mode) && !(known && known(path, &entry.digest))) {
            entry.digest = ProjectDataSerialize::fileDigest(path);
        }
    }
    m_entries.insert(under, entry);
    if (!entry.folder) {
        return true;
    }
    const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& each : names) {
        // Keys carry no leading slash: `b.jpg` in the root keeps its name, in folder `a` it
        // becomes `a/b.jpg`. A false climbs through every level and stops the whole walk.
        if (!add(path + QLatin1Char('/') + each, under.isEmpty() ? each : under + QLatin1Char('/') + each, depth + 1,
                known)) {
            return false;
        }
    }
    return true;
}

bool FolderLook::covers(const FolderLook& now) const
{
    if (!m_taken || !now.m_taken || !m_complete || !now.m_complete || m_contents != now.m_contents) {
        return false;
    }
    for (auto it = now.m_entries.constBegin(); it != now.m_entries.constEnd(); ++it) {
        const auto seen = m_entries.constFind(it.key());
        if (seen == m_entries.constEnd() || !(*seen == it.value())) {
            qInfo().noquote() << QStringLiteral("the folder's entry \"%1\" is %2 since it was looked at")
                                     .arg(it.key().isEmpty() ? QStringLiteral(".") : it.key(),
                                         seen == m_entries.constEnd() ? QStringLiteral("new") : QStringLiteral("another"));
            return false;
        }
    }
    return true;
}
