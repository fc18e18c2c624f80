/*
 * Offers file operations on a stored path, shared by PbFile and PbFileInfo through the PbPath
 * template. Each member call takes the path from the object's record and hands it to a helper that
 * asks the file system afresh, so no result is cached. Paths are normalised when stored in an
 * object; the static functions and the destinations of copy and rename use their text as given.
 * Failures are reported through the return value.
 */
#include "base/pbfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "base/velog.h"

namespace velmor {

namespace {

// The name helpers below search for '/' alone, so they rely on backslashes having been replaced
// here.
std::string normalise(std::string path)
{
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

bool canOpen(const std::string& path, const char* mode)
{
    FILE* f = std::fopen(path.c_str(), mode);
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

// A 0 stands for an empty file as well as for one that cannot be opened or measured.
int64_t fileSize(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    int64_t size = 0;
    if (::fseeko(f, 0, SEEK_END) == 0) {
        const off_t end = ::ftello(f);
        size = end > 0 ? static_cast<int64_t>(end) : 0;
    }
    std::fclose(f);
    return size;
}

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the last dot of the file name counts: x.tar.gz gives gz, and dots in folder names are
// ignored. A name without a dot is returned whole, so README gives README.
std::string suffixOf(const std::string& path)
{
    const std::string name = fileNameOf(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The slash itself is dropped: /data/x gives /data and /x gives an empty string. A path without a
// slash is returned unchanged.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    const std::string name = fileNameOf(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool isWritablePath(const std::string& path)
{
    // The order matters: a+ would create a missing file, so the read test must succeed first.
    // Append mode leaves existing content intact.
    return canOpen(path, "rb") && canOpen(path, "a+");
}

// Comparing device and inode also catches links and different spellings of one path. It answers
// false when either path cannot be examined, such as a destination not yet created.
bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

bool copyFile(const std::string& source, const std::string& destination)
{
    static const char* kModule = "velmor::PbFile";
    FILE* in = std::fopen(source.c_str(), "rb");
    if (!in)
        return false;
    // Opening the destination for writing would empty the source itself.
    if (sameFile(source, destination)) {
        std::fclose(in);
        logW(kModule, "copy", __LINE__, "source and destination are the same file: %s", source.c_str());
        return false;
    }
    // An existing destination is emptied at this point, and a copy that fails later leaves the
    // partial file behind.
    FILE* out = std::fopen(destination.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    std::vector<char> buffer(1 << 20, 0);
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) {
            logE(kModule, "copy", __LINE__, "write to %s failed: %s", destination.c_str(), std::strerror(errno));
            ok = false;
            break;
        }
        // A short read means end of file or an error, and ferror tells which. An empty source ends
        // here on the first pass and yields an empty destination.
        if (got < buffer.size()) {
            if (std::ferror(in)) {
                logE(kModule, "copy", __LINE__, "read of %s failed: %s", source.c_str(), std::strerror(errno));
                ok = false;
            }
            break;
        }
    }
    std::fclose(in);
    // Buffered data may reach the disk only now, so a full disk can first show here. fclose must
    // run even after a failed flush, to release the handle.
    if (std::fflush(out) != 0)
        ok = false;
    if (std::fclose(out) != 0)
        ok = false;
    if (!ok)
        logE(kModule, "copy", __LINE__, "copy of %s to %s failed", source.c_str(), destination.c_str());
    return ok;
}

} // namespace

// Each object keeps its normalised path and a pointer to itself in a private
// record of its own; copies never share the record.
template <class Owner> class PathRecord {
public:
    PathRecord(Owner* owner_, std::string path)
        : filePath(normalise(std::move(path)))
        , owner(owner_)
    {
    }
    std::string filePath;
    Owner* owner;
};

class PbFilePrivate : public PathRecord<PbFile> {
public:
    using PathRecord::PathRecord;
};

class PbFileInfoPrivate : public PathRecord<PbFileInfo> {
public:
    using PathRecord::PathRecord;
};

// ---- shared path operations ----

namespace detail {

template <class Private> void PbPath<Private>::setFileName(const std::string& path)
{
    d->filePath = normalise(path);
}
template <class Private> std::string PbPath<Private>::filePath() const
{
    return d->filePath;
}
template <class Private> bool PbPath<Private>::exists() const
{
    return exists(d->filePath);
}
// Existence means that the path can be opened for reading; a file without read permission answers
// false.
template <class Private> bool PbPath<Private>::exists(const std::string& path)
{
    return canOpen(path, "rb");
}
template <class Private> int64_t PbPath<Private>::size() const
{
    return fileSize(d->filePath);
}
template <class Private> std::string PbPath<Private>::fileName() const
{
    return fileNameOf(d->filePath);
}
template <class Private> std::string PbPath<Private>::suffix() const
{
    return suffixOf(d->filePath);
}
template <class Private> std::string PbPath<Private>::path() const
{
    return folderOf(d->filePath);
}
template <class Private> std::string PbPath<Private>::baseName() const
{
    return baseNameOf(d->filePath);
}
template <class Private> bool PbPath<Private>::isReadable() const
{
    return exists();
}
template <class Private> bool PbPath<Private>::isWritable() const
{
    return isWritablePath(d->filePath);
}
template <class Private> bool PbPath<Private>::remove()
{
    return remove(d->filePath);
}
template <class Private> bool PbPath<Private>::remove(const std::string& path)
{
    return std::remove(path.c_str()) == 0;
}

// The member definitions are visible only in this source file, so these instantiations supply them
// to other callers at link time. They must follow the definitions, and another record type would
// need its own line.
template class PbPath<PbFilePrivate>;
template class PbPath<PbFileInfoPrivate>;

} // namespace detail

// ---- PbFile ----

PbFile::PbFile()
    : PbFile(std::string())
{
}

PbFile::PbFile(const std::string& path)
{
    // The default and copy constructors delegate here, so each object has its own record before a
    // path operation dereferences d.
    d = std::make_shared<PbFilePrivate>(this, path);
}

PbFile::PbFile(const PbFile& other)
    : PbFile(other.d->filePath)
{
}

PbFile& PbFile::operator=(const PbFile& other)
{
    d->filePath = other.d->filePath;
    return *this;
}

PbFile::~PbFile() = default;

bool PbFile::copy(const std::string& destination)
{
    return copyFile(d->filePath, destination);
}
bool PbFile::copy(const std::string& source, const std::string& destination)
{
    return copyFile(source, destination);
}
bool PbFile::rename(const std::string& newPath)
{
    // The stored path is not updated: after a successful rename the object still names the old
    // location until setFileName is called.
    return rename(d->filePath, newPath);
}
bool PbFile::rename(const std::string& oldPath, const std::string& newPath)
{
    return std::rename(oldPath.c_str(), newPath.c_str()) == 0;
}

// ---- PbFileInfo ----

PbFileInfo::PbFileInfo()
    : PbFileInfo(std::string())
{
}

PbFileInfo::PbFileInfo(const std::string& path)
{
    d = std::make_shared<PbFileInfoPrivate>(this, path);
}

PbFileInfo::PbFileInfo(const PbFileInfo& other)
    : PbFileInfo(other.d->filePath)
{
}

PbFileInfo& PbFileInfo::operator=(const PbFileInfo& other)
{
    d->filePath = other.d->filePath;
    return *this;
}

PbFileInfo::~PbFileInfo() = default;

} // namespace velmor
