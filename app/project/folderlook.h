// What tells a project folder the studio looked at from one put in its place
// since, where the times of files cannot: the user's backup copied back
// over it (`cp`, `cp -a`, `rsync`, `tar x`) in the very second its files
// last changed, on a volume that keeps whole seconds and no time of making
// (ext4 with 128-byte inodes, ext2, ext3).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <sys/types.h>

// The generation of the file or folder at `path` (FS_IOC_GETVERSION), which
// the volume gives each inode it makes anew: an inode number used again for
// another file has another. 0 where the volume keeps none, or for what is
// neither a regular file nor a folder (never opened).
uint32_t inodeGeneration(const QString& path);

// Every file and folder under a folder as a look found them: each by its
// path under the folder, with its inode, its generation and, for a file,
// its size and the times its content and its inode last changed; where the
// volume keeps whole seconds and no time of making, the digest of the bytes
// of every file too (a copy over a file in place keeps its inode, and may
// fall within the same second).
class FolderLook {
public:
    // The digest of the file at a path as it is known already, without
    // reading it: false when it is not known.
    using KnownDigest = std::function<bool(const QString& path, QByteArray* digest)>;
    // The look at `folder` now; where the digests of the files are part of
    // it, those `known` gives are not read again.
    static FolderLook of(const QString& folder, const KnownDigest& known = KnownDigest());
    // Whether everything under the folder now (`now`, a look taken later) is
    // what this look found there: nothing new, nothing changed. What went
    // since (a file the studio staged and renamed) tells nothing. False
    // when either look is incomplete.
    bool covers(const FolderLook& now) const;
    // Whether the look found every entry (a folder of too many or too deep
    // is not looked at whole).
    bool complete() const { return m_complete; }
    bool taken() const { return m_taken; }
    // Whether the digests of the files' bytes are part of it.
    bool withContents() const { return m_contents; }

    // The most entries and the deepest folder a look goes through.
    static constexpr int kMaxEntries = 20000;
    static constexpr int kMaxDepth = 8;

private:
    struct Entry {
        bool folder = false;
        dev_t device = 0;
        ino_t inode = 0;
        uint32_t generation = 0;
        int64_t bornNs = 0;
        int64_t size = 0;
        int64_t changedNs = 0;
        int64_t statusNs = 0;
        QByteArray digest;
        bool operator==(const Entry& o) const;
    };
    bool add(const QString& path, const QString& under, int depth, const KnownDigest& known);
    QHash<QString, Entry> m_entries;
    bool m_taken = false;
    bool m_complete = true;
    bool m_contents = false;
};
