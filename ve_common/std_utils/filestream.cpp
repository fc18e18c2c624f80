#include "ve_common/std_utils/filestream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <linux/fs.h>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

#include "base/pbstring.h"
#include "base/velog.h"
#include "ve_common/std_utils/regularfile.h"

namespace velmor {

namespace {

constexpr const char* kModule = "std_utils";

// Paths are UTF-8; cut at the first zero byte like the C library would.
std::string openPath(const std::string& path)
{
    std::string p = PbString::is_utf8_string(path) ? PbString::stringToWstring(path) : path;
    return std::string(p.c_str());
}

// A named pipe or a device at `path` would make the open (or the first read)
// wait for good: only a regular file is read (or read and written), and only
// a regular file, a new one or a device is written. The file is opened once
// without waiting and checked as opened; the stream then opens that very
// file again through its descriptor, never the path, which may hold
// something else by now.
int openChecked(const std::string& path, std::ios::openmode mode, std::string& why)
{
    if ((mode & std::ios::in) && !(mode & std::ios::out))
        return openRegularFileForReading(path.c_str(), &why);
    // Read and write: an existing file only, unless `trunc` asks for it to
    // be created or emptied, as an fstream's open would.
    // An open that may create the file never follows a symbolic link at
    // its name (which could name a file outside, or nothing yet): the link
    // is refused. The output streams write beside the name instead (and
    // come here only for a device at the name itself); appending keeps what
    // the file holds, so it cannot.
    if (mode & std::ios::in)
        return openFileForWriting(path.c_str(),
            O_RDWR | ((mode & std::ios::trunc) ? O_CREAT | O_TRUNC | O_NOFOLLOW : 0), &why, false);
    const int append = (mode & std::ios::app) ? O_APPEND : 0;
    const int trunc = (mode & std::ios::app) ? 0 : O_TRUNC;
    return openFileForWriting(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | append | trunc, &why);
}

template <class Stream> bool openInPlace(Stream& stream, const std::string& path, std::ios::openmode mode)
{
    std::string why;
    const UniqueFd fd(openChecked(path, mode, why));
    if (!fd) {
        logW(kModule, "openStream", __LINE__, "%s refused: %s\n", path.c_str(), why.c_str());
        stream.setstate(std::ios::failbit); // not open
        return false;
    }
    stream.open(fd.path(), mode);
    if (!stream.is_open()) {
        logW(kModule, "openStream", __LINE__, "%s could not be opened again through its descriptor: %s\n", path.c_str(),
            std::strerror(errno));
        return false;
    }
    return true;
}

template <class Stream>
std::shared_ptr<Stream> openStream(const std::string& path, std::ios::openmode mode, bool emptyOnFailure)
{
    auto stream = std::make_shared<Stream>();
    const std::string target = emptyOnFailure ? openPath(path) : std::string(path.c_str());
    const bool opened = openInPlace(*stream, target, mode);
    if (emptyOnFailure && (!opened || !stream->good()))
        return nullptr;
    return stream;
}

constexpr auto kIn = std::ios::in | std::ios::binary;
constexpr auto kOut = std::ios::out | std::ios::trunc | std::ios::binary;
constexpr auto kInOut = std::ios::in | std::ios::out | std::ios::binary;

// Whether a file the studio makes at `path` is written beside its name and
// renamed over it: always, but for a device there itself (as /dev/null),
// which is written in place. A link to a device is replaced like any link.
bool writtenBeside(const std::string& path)
{
    struct stat st;
    return !(::lstat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)));
}

// The new file behind an output stream or a FILE*, and how it ended.
struct Beside {
    explicit Beside(std::string target)
        : file(std::move(target))
    {
    }
    FileBeside file;
    bool failed = false; // a write failed: the file never takes the name
    bool done = false; // put in place or dropped
    bool placed = false;
};

// Puts the new file in place, or drops it when a write failed: whether it
// took its name (logged when not).
bool endBeside(Beside& beside, std::string* why)
{
    if (beside.done) {
        if (why && !beside.placed)
            *why = "the file was not written";
        return beside.placed;
    }
    beside.done = true;
    std::string cause = "a write failed";
    if (!beside.failed && beside.file.commit(&cause) == 0) {
        beside.placed = true;
        return true;
    }
    beside.file.cancel();
    logE(kModule, "FileBeside", __LINE__, "%s not written: %s\n", beside.file.target().c_str(), cause.c_str());
    if (why)
        *why = cause;
    return false;
}

// Closes the stream (a writer may have closed it already): a stream that
// failed, or whose close failed, never puts its file in place.
void closeStream(std::ofstream& stream, Beside& beside)
{
    if (stream.is_open())
        stream.close();
    beside.failed = beside.failed || stream.fail();
}

// Releases an output stream written beside its name: a stream still good
// puts its file in place, a failed one drops it.
struct PlaceOnRelease {
    std::shared_ptr<Beside> beside;
    void operator()(std::ofstream* stream) const
    {
        if (stream && beside && !beside->done) {
            closeStream(*stream, *beside);
            endBeside(*beside, nullptr);
        }
        delete stream;
    }
};

std::shared_ptr<std::ofstream> openOutputStream(const std::string& path, bool emptyOnFailure)
{
    const std::string target = emptyOnFailure ? openPath(path) : std::string(path.c_str());
    if (!writtenBeside(target))
        return openStream<std::ofstream>(path, kOut, emptyOnFailure);
    auto beside = std::make_shared<Beside>(target);
    std::string why;
    if (beside->file.open(&why) != 0) {
        logW(kModule, "openStream", __LINE__, "%s refused: %s\n", target.c_str(), why.c_str());
        if (emptyOnFailure)
            return nullptr;
        auto failed = std::make_shared<std::ofstream>();
        failed->setstate(std::ios::failbit);
        return failed;
    }
    std::shared_ptr<std::ofstream> stream(new std::ofstream, PlaceOnRelease { beside });
    stream->open(descriptorPath(beside->file.fd()), kOut);
    if (!stream->is_open()) {
        logW(kModule, "openStream", __LINE__, "%s could not be opened again through its descriptor: %s\n",
            target.c_str(), std::strerror(errno));
        beside->failed = true;
        endBeside(*beside, nullptr);
        if (emptyOnFailure)
            return nullptr;
    }
    return stream;
}

// A FILE* over a new file beside its name: its writes go to the new file,
// and fclose() puts it in place (or drops it when a write failed).
ssize_t besideRead(void* cookie, char* buffer, size_t size)
{
    auto* beside = static_cast<Beside*>(cookie);
    ssize_t n;
    do
        n = ::read(beside->file.fd(), buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t besideWrite(void* cookie, const char* buffer, size_t size)
{
    auto* beside = static_cast<Beside*>(cookie);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(beside->file.fd(), buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            beside->failed = true;
            return 0; // sets the stream's error indicator
        }
        done += size_t(n);
    }
    return ssize_t(size);
}

int besideSeek(void* cookie, off64_t* offset, int whence)
{
    auto* beside = static_cast<Beside*>(cookie);
    const off64_t at = ::lseek64(beside->file.fd(), *offset, whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

int besideClose(void* cookie)
{
    std::unique_ptr<Beside> beside(static_cast<Beside*>(cookie));
    if (endBeside(*beside, nullptr))
        return 0;
    errno = EIO;
    return -1;
}

FILE* openBesideFile(const std::string& path, const std::string& mode)
{
    auto beside = std::make_unique<Beside>(path);
    std::string why;
    if (beside->file.open(&why) != 0) {
        logW(kModule, "ve_fopen", __LINE__, "%s refused: %s\n", path.c_str(), why.c_str());
        return nullptr;
    }
    const cookie_io_functions_t io { besideRead, besideWrite, besideSeek, besideClose };
    FILE* file = ::fopencookie(beside.get(), mode.find('+') != std::string::npos ? "w+" : "w", io);
    if (file)
        beside.release(); // fclose() ends it
    return file;
}

} // namespace

std::shared_ptr<std::ifstream> FileStream::getInputFileStream(std::string path)
{
    return openStream<std::ifstream>(path, kIn, true);
}

std::shared_ptr<std::ofstream> FileStream::getOutputFileStream(std::string path)
{
    return openOutputStream(path, true);
}

std::shared_ptr<std::fstream> FileStream::getInputOutputFileStream(std::string path)
{
    return openStream<std::fstream>(path, kInOut, true);
}

std::shared_ptr<std::ifstream> FileStream::getInputFileStreamStr(std::string path)
{
    return openStream<std::ifstream>(path, kIn, false);
}

std::shared_ptr<std::ofstream> FileStream::getOutputFileStreamStr(std::string path)
{
    return openOutputStream(path, false);
}

std::shared_ptr<std::fstream> FileStream::getInputOutputFileStreamStr(std::string path)
{
    return openStream<std::fstream>(path, kInOut, false);
}

bool FileStream::finish(const std::shared_ptr<std::ofstream>& stream, std::string* why)
{
    if (!stream) {
        if (why)
            *why = "no stream";
        return false;
    }
    const PlaceOnRelease* release = std::get_deleter<PlaceOnRelease>(stream);
    if (!release || !release->beside) {
        stream->flush();
        if (stream->fail() && why)
            *why = "a write failed";
        return !stream->fail();
    }
    Beside& beside = *release->beside;
    if (!beside.done)
        closeStream(*stream, beside);
    return endBeside(beside, why);
}

void FileStream::abandon(const std::shared_ptr<std::ofstream>& stream)
{
    if (!stream)
        return;
    const PlaceOnRelease* release = std::get_deleter<PlaceOnRelease>(stream);
    if (release && release->beside && !release->beside->done) {
        release->beside->done = true;
        release->beside->file.cancel();
    }
    stream->setstate(std::ios::badbit);
}

bool openFileStream(std::ifstream& stream, const std::string& path, std::ios::openmode mode)
{
    return openInPlace(stream, path, mode | std::ios::in);
}

bool openFileStream(std::ofstream& stream, const std::string& path, std::ios::openmode mode)
{
    return openInPlace(stream, path, mode | std::ios::out);
}

void fopenrb(FILE** file, const std::string& path)
{
    ve_fopen(file, path, "rb");
}

void fopenwb(FILE** file, const std::string& path)
{
    ve_fopen(file, path, "wb");
}

void fopenab(FILE** file, const std::string& path)
{
    ve_fopen(file, path, "ab");
}

void ve_fopen(FILE** file, const std::string& path, const std::string& mode)
{
    if (!file)
        return;
    *file = nullptr;
    // Opened without waiting and checked on the opened file, which the
    // stream then reads or writes: a regular file, or a device only when it
    // is written and never read.
    // A file made anew ("w") is written beside its name; one appended to is
    // never opened through a link. Exclusive modes ("x") refuse any link.
    const int flags = openFlagsForMode(mode.c_str());
    if (flags >= 0 && (flags & O_TRUNC) && !(flags & O_EXCL) && writtenBeside(path)) {
        *file = openBesideFile(path, mode);
        return;
    }
    std::string why;
    const int fd = openCheckedFile(path.c_str(), mode.c_str(), &why);
    if (fd < 0) {
        logW(kModule, "ve_fopen", __LINE__, "%s refused: %s\n", path.c_str(), why.c_str());
        return;
    }
    // fdopen() knows no 'x' (the descriptor was opened with O_EXCL already).
    std::string fdMode;
    for (char c : mode)
        if (c != 'x')
            fdMode += c;
    *file = ::fdopen(fd, fdMode.c_str());
    if (!*file)
        ::close(fd);
}

std::vector<uint8_t> readImageToBuffer(std::string path, int64_t maxBytes)
{
    std::vector<uint8_t> buffer;
    // A named pipe would block an ordinary open for good: opened without
    // waiting, and only a regular file is read.
    std::string why;
    const int fd = openRegularFileForReading(path.c_str(), &why);
    FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (!file) {
        if (fd >= 0)
            ::close(fd);
        logE(kModule, "readImageToBuffer", __LINE__, "File error! %s: %s\n", path.c_str(), why.c_str());
        return buffer;
    }
    long long size = -1;
    if (::fseeko(file, 0, SEEK_END) == 0)
        size = static_cast<long long>(::ftello(file));
    if (size < 0 || ::fseeko(file, 0, SEEK_SET) != 0) {
        logE(kModule, "readImageToBuffer", __LINE__, "Cannot size %s: %s\n", path.c_str(), std::strerror(errno));
        std::fclose(file);
        return buffer;
    }
    if (size > maxBytes) {
        logE(kModule, "readImageToBuffer", __LINE__, "File too large! %s: %lld bytes (at most %lld)\n", path.c_str(),
            size, static_cast<long long>(maxBytes));
        std::fclose(file);
        return buffer;
    }
    try {
        buffer.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        logE(kModule, "readImageToBuffer", __LINE__, "Out of memory for %lld bytes of %s\n", size, path.c_str());
        std::fclose(file);
        return buffer;
    }
    const size_t got = size > 0 ? std::fread(buffer.data(), 1, buffer.size(), file) : 0;
    if (static_cast<long long>(got) < size) {
        // A short read means the file changed or the device failed: hand back
        // nothing rather than a buffer that looks whole.
        logE(kModule, "readImageToBuffer", __LINE__, "Reading error! ret = %lld, lSize = %lld\n",
            static_cast<long long>(got), size);
        buffer.clear();
        buffer.shrink_to_fit();
    }
    std::fclose(file);
    return buffer;
}

int64_t openBinary(const std::string& path, void** buffer, bool allocate, int64_t capacity)
{
    FILE* file = nullptr;
    fopenrb(&file, path);
    if (!file) {
        printf_output(__FILE__, "openBinary", __LINE__, "File error!\n");
        return -1;
    }
    long long size = -1;
    if (::fseeko(file, 0, SEEK_END) == 0)
        size = static_cast<long long>(::ftello(file));
    if (size < 0 || ::fseeko(file, 0, SEEK_SET) != 0 || !buffer) {
        std::fclose(file);
        printf_output(__FILE__, "openBinary", __LINE__, "Cannot size %s\n", path.c_str());
        return -1;
    }
    if (!allocate && (capacity < 0 || size > capacity || !*buffer)) {
        std::fclose(file);
        printf_output(__FILE__, "openBinary", __LINE__, "File of %lld bytes does not fit %lld bytes\n", size,
            static_cast<long long>(capacity));
        return -1;
    }
    if (allocate) {
        *buffer = std::malloc(size > 0 ? size_t(size) : 1);
        if (!*buffer) {
            std::fclose(file);
            printf_output(__FILE__, "openBinary", __LINE__, "Out of memory for %lld bytes\n", size);
            return -1;
        }
    }
    const size_t got = size > 0 ? std::fread(*buffer, 1, size_t(size), file) : 0;
    std::fclose(file);
    if (static_cast<long long>(got) < size) {
        printf_output(__FILE__, "openBinary", __LINE__, "Reading error! ret = %lld, lSize = %lld\n",
            static_cast<long long>(got), size);
        return -1;
    }
    return size;
}

namespace {

// The cause of a failed call (errno), named into `why`.
int failure(int cause, std::string* why, const std::string& what = std::string())
{
    if (why)
        *why = what.empty() ? std::string(std::strerror(cause)) : what;
    return cause;
}

// The folders this process's FileBesides write in, by device and inode: the
// sweep never takes one, whatever its age and whatever the volume's locks.
class HeldFolders {
public:
    static HeldFolders& instance()
    {
        static HeldFolders* held = new HeldFolders; // used until the very end
        return *held;
    }
    void hold(const struct stat& st, bool held)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Counted: a folder gone and another made at its inode meanwhile,
        // by another writer, stays held by that one.
        if (held) {
            m_folders.insert({ st.st_dev, st.st_ino });
        } else {
            const auto it = m_folders.find({ st.st_dev, st.st_ino });
            if (it != m_folders.end())
                m_folders.erase(it);
        }
    }
    bool holds(const struct stat& st)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_folders.count({ st.st_dev, st.st_ino }) != 0;
    }

private:
    std::mutex m_mutex;
    std::multiset<std::pair<dev_t, ino_t>> m_folders;
};

// Whether what is at `path` may be replaced by a new file: nothing, a regular
// file or a symbolic link, itself and never what it names. Otherwise false
// with `refused` saying what is there, or empty with errno when that cannot
// be told.
bool replaceable(const std::string& path, std::string& refused)
{
    refused.clear();
    struct stat there;
    detail::beforeFileCheck(path.c_str());
    if (::lstat(path.c_str(), &there) != 0) {
        if (errno != ENOENT)
            return false;
        detail::afterFileCheck(path.c_str());
        return true;
    }
    // Whatever is put at the name after this check is never opened: the
    // rename replaces it.
    if (S_ISREG(there.st_mode) || S_ISLNK(there.st_mode)) {
        detail::afterFileCheck(path.c_str());
        return true;
    }
    refused = std::string("not a regular file but ") + fileKindName(there.st_mode);
    return false;
}

// What the name of a file's own folder holds after the file's name: mkdtemp()'s
// six letters or digits, then the studio's mark of them.
constexpr const char* kBesideMark = ".writing-";
// The name of a folder a file for an append-only folder is written in
// first, before its six letters or digits.
constexpr const char* kScratchName = ".unnamed-writing-";
constexpr size_t kBesideRandom = 6;
constexpr size_t kBesideCheck = 8;
// The folder's name holds the file's as far as a name may be long.
constexpr size_t kNameRoom = 200;

// The first `room` bytes of `name`, fewer where that would cut a UTF-8
// character (a volume that keeps names as UTF-16 refuses the broken one).
std::string cutAtCharacter(const std::string& name, size_t room)
{
    if (name.size() <= room)
        return name;
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

// What a folder of the studio's beside a name holds: the new file written
// to take the name, or the bytes a file written in place held before, kept
// until the new ones are in it (see writeInPlace()).
enum class BesideKind { NewFile, KeptFile };

// The studio's mark of a folder of its own: eight hexadecimal digits made of
// the file's name as the folder holds it, the folder's six letters and what
// it holds. A folder of the user's never carries it by chance.
std::string besideCheck(const std::string& cut, const std::string& random, BesideKind kind)
{
    uint32_t hash = 2166136261u; // FNV-1a
    const char* what = kind == BesideKind::NewFile ? "written beside its name" : "kept while written in place";
    const std::string marked = std::string(what) + '\0' + cut + '\0' + random;
    for (const char c : marked) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string check(kBesideCheck, '0');
    for (size_t i = 0; i < kBesideCheck; ++i)
        check[i] = kDigits[(hash >> (4 * (kBesideCheck - 1 - i))) & 0xF];
    return check;
}

bool isLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether `name` looks like the name of a folder a FileBeside makes (which a
// folder of the user's may too): a dot, a name, the mark's word.
bool looksLikeBesideFolderName(const std::string& name)
{
    return name.size() > 1 && name[0] == '.' && name.find(kBesideMark) != std::string::npos;
}

// Whether `name` is that of a folder the studio made beside a file's name,
// its mark and all: the file's name as the folder holds it then goes through
// `cut`, and what the folder holds through `kind`.
bool isBesideFolderName(const std::string& name, std::string& cut, BesideKind& kind)
{
    const size_t mark = std::strlen(kBesideMark);
    const size_t tail = mark + kBesideRandom + 1 + kBesideCheck;
    if (name.size() < 2 + tail || name[0] != '.')
        return false;
    const size_t at = name.size() - tail;
    if (name.compare(at, mark, kBesideMark) != 0 || name[at + mark + kBesideRandom] != '.')
        return false;
    const std::string random = name.substr(at + mark, kBesideRandom);
    for (const char c : random) {
        if (!isLetterOrDigit(c))
            return false;
    }
    cut = name.substr(1, at - 1);
    for (const BesideKind k : { BesideKind::NewFile, BesideKind::KeptFile }) {
        if (name.compare(name.size() - kBesideCheck, kBesideCheck, besideCheck(cut, random, k)) == 0) {
            kind = k;
            return true;
        }
    }
    return false;
}

// Makes the folder of the file named `name` in `folder`, this user's only,
// to hold what `kind` tells: its path, or empty with errno set.
std::string makeBesideFolder(const std::string& folder, const std::string& name, BesideKind kind)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The kernel's random bytes; where it gives none, a generator seeded by
    // the time and the process (a taken name only costs another try).
    std::minstd_rand fallback(uint32_t(::time(nullptr)) ^ (uint32_t(::getpid()) << 16) ^ uint32_t(::clock()));
    const std::string cut = cutAtCharacter(name, kNameRoom);
    constexpr int kTries = 100;
    for (int i = 0; i < kTries; ++i) {
        unsigned char bytes[kBesideRandom];
        if (::getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) != ssize_t(sizeof(bytes))) {
            for (unsigned char& b : bytes)
                b = static_cast<unsigned char>(fallback());
        }
        std::string random(kBesideRandom, 'a');
        for (size_t k = 0; k < kBesideRandom; ++k)
            random[k] = kLetters[bytes[k] % (sizeof(kLetters) - 1)];
        const std::string made = folder + "/." + cut + kBesideMark + random + "." + besideCheck(cut, random, kind);
        if (::mkdir(made.c_str(), 0700) == 0)
            return made;
        if (errno != EEXIST)
            return std::string();
    }
    errno = EEXIST;
    return std::string();
}

// The name under which a folder that keeps a file's bytes holds the new
// content written into it (the bytes themselves go under the file's name).
std::string newContentName(const std::string& name)
{
    return name == "new" ? "new.1" : "new";
}

// A leftover the sweep found beside the names of a folder: what its folder
// holds, the folder open and locked, and the name of its file (the one file
// of a new file's folder; the name of the file whose bytes a folder keeps,
// which is that file's own in the folder above).
struct Leftover {
    BesideKind kind = BesideKind::NewFile;
    UniqueFd locked;
    std::string file;
    std::string cut; // the file's name as the folder's tells it
};

// Why the entry `name` of the open folder `parent` is no leftover of the
// studio's that the sweep may take: empty when it is one, all it and its
// files changed before `changedBefore` (and, for bytes kept of a file, that
// file too), with `found` telling it. `young` tells a leftover that may still
// be written: one a writer holds (of this process, or of another whose lock
// it has), or changed a moment ago.
std::string notALeftover(DIR* parent, const std::string& name, time_t changedBefore, Leftover& found, bool& young)
{
    young = false;
    std::string& cut = found.cut;
    if (!isBesideFolderName(name, cut, found.kind))
        return "its name does not carry the studio's mark";
    struct stat st, above;
    if (::fstatat(::dirfd(parent), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return "it is no folder";
    if (st.st_uid != ::geteuid())
        return "it belongs to another user";
    // A volume that keeps no modes (a memory card's) gives all its folders
    // and files the one it is mounted with; a team's folder (set-group-id)
    // gives that bit to the folders made in it.
    const mode_t mode = st.st_mode & 07777;
    const bool aboveKnown = ::fstat(::dirfd(parent), &above) == 0;
    const bool own = mode == 0700 || (mode == (0700 | S_ISGID) && aboveKnown && (above.st_mode & S_ISGID) != 0);
    const bool modeless = !own && aboveKnown && (above.st_mode & 07777) == mode;
    if (!own && !modeless)
        return "its mode is not the one the studio gives its own";
    if (st.st_mtime >= changedBefore) {
        young = true;
        return "it changed a moment ago";
    }
    // A writer holds it from its making to its end, whatever the clocks say
    // (the lock is never taken from under a folder just made).
    UniqueFd& locked = found.locked;
    locked.reset(::openat(::dirfd(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    if (!locked || ::fstat(locked.get(), &opened) != 0)
        return std::string("it cannot be read: ") + std::strerror(errno);
    if (HeldFolders::instance().holds(opened)
        || (::flock(locked.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)) {
        young = true;
        return "a writer holds it";
    }
    const int fd = ::dup(locked.get());
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return std::string("it cannot be read: ") + std::strerror(errno);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    ::closedir(dir);
    // A new file's folder holds that file; a kept one the bytes under the
    // file's name and the new content beside them (linked, so more than
    // one name may be its own).
    std::string file;
    if (found.kind == BesideKind::NewFile && names.size() == 1) {
        file = names.front();
    } else if (found.kind == BesideKind::KeptFile && names.size() == 2) {
        for (size_t i = 0; i < 2 && file.empty(); ++i) {
            if (names[1 - i] == newContentName(names[i]))
                file = names[i];
        }
    }
    if (found.kind == BesideKind::KeptFile && names.size() == 1 && cutAtCharacter(names.front(), kNameRoom) == cut)
        return "it keeps the bytes of a file written into, without the new content that tells whether they go back";
    // Bytes never named: the write into the file had not begun.
    const bool unbegun = found.kind == BesideKind::KeptFile
        && (names.empty() || (names.size() == 1 && names.front() == newContentName(cut)));
    if (!unbegun && (file.empty() || cutAtCharacter(file, kNameRoom) != cut))
        return found.kind == BesideKind::NewFile ? "it holds other than the one file its name tells"
                                                 : "it holds other than the bytes kept of the file its name tells";
    for (const std::string& each : names) {
        const bool single = found.kind == BesideKind::NewFile || each == file;
        if (::fstatat(locked.get(), each.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || st.st_uid != ::geteuid() || (single && st.st_nlink != 1))
            return "its file is not a regular file of this user's alone";
        if (modeless && (st.st_mode & 07777) != mode)
            return "its mode is not the one the studio gives its own";
        if (st.st_mtime >= changedBefore) {
            young = true;
            return "its file changed a moment ago";
        }
    }
    if (found.kind == BesideKind::KeptFile && !unbegun) {
        // The file written into is the one a writer on a volume without
        // locks would still be changing.
        if (::fstatat(::dirfd(parent), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return "the file whose bytes it keeps is no longer there";
        if (st.st_mtime >= changedBefore) {
            young = true;
            return "the file whose bytes it keeps changed a moment ago";
        }
    }
    found.file = file;
    return std::string();
}

// Removes every entry of the open folder `dir` but folders; whether it is
// empty now.
bool emptyFolder(DIR* dir)
{
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    bool empty = true;
    for (const std::string& name : names)
        empty = ::unlinkat(::dirfd(dir), name.c_str(), 0) == 0 && empty;
    return empty;
}

// Whether `path` and the open `fd` are one file.
bool sameFile(const char* path, int fd)
{
    struct stat there, opened;
    return ::lstat(path, &there) == 0 && ::fstat(fd, &opened) == 0 && there.st_dev == opened.st_dev
        && there.st_ino == opened.st_ino;
}

// How an extended attribute of a file that a new one replaces fares, as
// writing the file in place would keep it.
enum class AttributeKeep {
    // The system's own: a capability, which a write clears as it clears a
    // set-user-id bit, and the integrity module's seal, which only the
    // kernel writes.
    Never,
    // Its user's own and its access ACL: the new file is given them, or the
    // file is written in place.
    Always,
    // The trusted and security ones (set by the superuser, a security
    // module): given where this process may set them, as a copying tool
    // gives them, and left out where it may not.
    WherePermitted,
};

AttributeKeep attributeKeep(const std::string& name)
{
    if (name.compare(0, 5, "user.") == 0 || name == "system.posix_acl_access")
        return AttributeKeep::Always;
    if (name == "security.capability" || name == "security.evm")
        return AttributeKeep::Never;
    if (name.compare(0, 8, "trusted.") == 0 || name.compare(0, 9, "security.") == 0)
        return AttributeKeep::WherePermitted;
    return AttributeKeep::Never;
}

// The names of the attributes kept of the file at `path` (`fd` < 0) or open
// as `fd` (those this process may read): false with errno when they cannot
// be read (a volume without attributes has none).
bool keptAttributesOf(const char* path, int fd, std::vector<std::string>& names)
{
    names.clear();
    std::vector<char> list;
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::llistxattr(path, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP || errno == ENOSYS;
        if (size == 0)
            return true;
        list.resize(size_t(size));
        const ssize_t got = fd >= 0 ? ::flistxattr(fd, list.data(), list.size())
                                    : ::llistxattr(path, list.data(), list.size());
        if (got >= 0) {
            for (size_t at = 0; at < size_t(got);) {
                const std::string name(list.data() + at);
                at += name.size() + 1;
                if (attributeKeep(name) != AttributeKeep::Never)
                    names.push_back(name);
            }
            return true;
        }
        if (errno != ERANGE) // grown meanwhile: asked again
            return false;
    }
    errno = ERANGE;
    return false;
}

// Whether a refused attribute is one this process may not set (rather than
// one the volume has no room or no place for).
bool notPermitted(int cause)
{
    return cause == EPERM || cause == EACCES || cause == ENOTSUP || cause == EOPNOTSUPP;
}

// Gives the open new file `fd` the kept attributes of the file at `path`, and
// takes from it those of its user's kind the file does not have (a folder's
// default ACL gave it; a label the system gave it stays): 0, or the cause.
int copyKeptAttributes(const char* path, int fd)
{
    std::vector<std::string> theirs, mine;
    if (!keptAttributesOf(path, -1, theirs) || !keptAttributesOf(nullptr, fd, mine))
        return errno;
    std::vector<char> value;
    for (const std::string& name : theirs) {
        ssize_t got = -1;
        for (int tries = 0; tries < 4 && got < 0; ++tries) {
            const ssize_t size = ::lgetxattr(path, name.c_str(), nullptr, 0);
            if (size < 0)
                return errno;
            value.resize(size_t(size));
            got = ::lgetxattr(path, name.c_str(), value.data(), value.size());
            if (got < 0 && errno != ERANGE)
                return errno;
        }
        if (got < 0)
            return ERANGE;
        if (::fsetxattr(fd, name.c_str(), value.data(), size_t(got), 0) == 0)
            continue;
        const int cause = errno;
        if (attributeKeep(name) == AttributeKeep::WherePermitted && notPermitted(cause)) {
            logI(kModule, "takeOverFileAt", __LINE__, "%s: its attribute %s is not given to the new file: %s\n", path,
                name.c_str(), std::strerror(cause));
            continue;
        }
        return cause;
    }
    for (const std::string& name : mine) {
        bool theirsToo = false;
        for (const std::string& t : theirs)
            theirsToo = theirsToo || t == name;
        if (!theirsToo && attributeKeep(name) == AttributeKeep::Always && ::fremovexattr(fd, name.c_str()) != 0
            && errno != ENODATA)
            return errno;
    }
    return 0;
}

// The folder and the name of `path` (the folder "." for a bare name).
void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    name = path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// The folder's own inode flags (FS_APPEND_FL, FS_IMMUTABLE_FL): none where
// the volume keeps none, or the folder cannot be opened (what is made in it
// then tells).
int folderFlags(const std::string& folder)
{
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0)
        return 0;
    return flags & (FS_APPEND_FL | FS_IMMUTABLE_FL);
}

// Holds the folder `folder` that a writer of the studio's writes in, from
// its making until releaseFolder(): the sweep of this process and of any
// other that shares the volume's locks leaves it alone. Its descriptor, or
// -1 when it cannot be opened.
int holdFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat held;
    if (fd >= 0 && ::fstat(fd, &held) == 0) {
        HeldFolders::instance().hold(held, true);
        // Another's sweep may hold the lock a moment to look in (and find the
        // folder no leftover): it is asked again, never waited on for long.
        // A volume without locks has the list alone.
        for (int tries = 0; tries < 100 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK; ++tries)
            ::usleep(1000);
    }
    return fd;
}

void releaseFolder(int& fd)
{
    if (fd < 0)
        return;
    struct stat held;
    if (::fstat(fd, &held) == 0)
        HeldFolders::instance().hold(held, false);
    ::close(fd);
    fd = -1;
}

// What a copy of a file's content is, for the test hook: none of its
// business, what a file written into held kept beside it, or the new
// content written into the file.
enum class Copy { Other, Kept, Into };

// Copies the first `size` bytes of the open file `from` into the open file
// `to` at the same places, a MiB at a time (the test hook asked before each
// for a copy it asks about): 0, or the cause with `readFailed` telling
// whether `from` could not be read.
int copyContent(int from, int to, off_t size, Copy copy, bool& readFailed)
{
    readFailed = false;
    std::vector<char> buffer(size_t(1) << 20);
    for (off_t done = 0; done < size;) {
        const ssize_t got
            = ::pread(from, buffer.data(), size_t(std::min<off_t>(off_t(buffer.size()), size - done)), done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            readFailed = true;
            return got < 0 ? errno : EIO;
        }
        if (copy != Copy::Other) {
            const InPlaceWriteHook hook = inPlaceWriteHookForTests.load(std::memory_order_relaxed);
            if (const int injected = hook ? hook(copy == Copy::Into, int64_t(done)) : 0)
                return injected;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::pwrite(to, buffer.data() + put, size_t(got - put), done + put);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : EIO;
            put += n;
        }
        done += got;
    }
    return 0;
}

// Makes the open file `to` hold exactly the `size` bytes of the open file
// `from`, synced: 0 or the cause.
int putContent(int from, int to, off_t size)
{
    bool readFailed = false;
    if (const int cause = copyContent(from, to, size, Copy::Other, readFailed))
        return cause;
    if (::ftruncate(to, size) != 0 || (::fsync(to) != 0 && errno != EINVAL))
        return errno;
    return 0;
}

// The record of the writes in place this process has under way, and of those
// an earlier run left unfinished that are not settled yet: the folders that
// keep the files' bytes, by their whole paths, each ended by a zero byte, in
// a file of the studio's own (see putBackUnfinishedWritesInPlace()). A
// folder is on it, synced, before its file is changed, and goes from it once
// the folder is gone. Without a file for it (only the studio sets one) it is
// kept nowhere.
class InPlaceRecord {
public:
    static InPlaceRecord& instance()
    {
        static InPlaceRecord* record = new InPlaceRecord; // used until the very end
        return *record;
    }
    void start(const std::string& path, std::vector<std::string> carried)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_path = path;
        m_folders = std::move(carried);
        write();
    }
    void add(const std::string& folder)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_path.empty())
            return;
        m_folders.push_back(folder);
        write();
    }
    void remove(const std::string& folder)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = std::find(m_folders.begin(), m_folders.end(), folder);
        if (m_path.empty() || it == m_folders.end())
            return;
        m_folders.erase(it);
        write();
    }

private:
    // Replaces the file with what is on the record now, synced: a write
    // cut midway leaves the one before.
    void write() const
    {
        std::string bytes;
        for (const std::string& folder : m_folders)
            bytes += folder + '\0';
        const std::string fresh = m_path + ".new";
        int cause = 0;
        {
            const UniqueFd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd)
                cause = errno;
            for (size_t done = 0; cause == 0 && done < bytes.size();) {
                const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    cause = n < 0 ? errno : EIO;
                else
                    done += size_t(n);
            }
            if (cause == 0 && ::fsync(fd.get()) != 0 && errno != EINVAL)
                cause = errno;
        }
        if (cause == 0 && ::rename(fresh.c_str(), m_path.c_str()) != 0)
            cause = errno;
        if (cause != 0) {
            ::unlink(fresh.c_str());
            logE(kModule, "writeInPlace", __LINE__, "the record of the writes in place %s cannot be written: %s\n",
                m_path.c_str(), std::strerror(cause));
            return;
        }
        std::string folder, name;
        splitPath(m_path, folder, name);
        const UniqueFd above(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (above)
            (void)::fsync(above.get());
    }

    std::mutex m_mutex;
    std::string m_path;
    std::vector<std::string> m_folders;
};

// The whole path of the entry `name` of `folder`, its folder's links
// resolved (the record holds it whatever the working folder is): empty when
// the folder cannot be resolved.
std::string wholePath(const std::string& folder, const std::string& name)
{
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string path(resolved);
    std::free(resolved);
    return (path == "/" ? path : path + "/") + name;
}

// The bytes of a file that new ones are written into, kept beside its name
// until the new ones are in it and synced: a folder of the studio's beside
// the name (".<name>.writing-XXXXXX.<mark>", marked as keeping a file's
// bytes) holds them under the file's own name, and the new content linked
// beside them where the volume lets it (the sweep tells by it whether the
// file holds part of that content and gets its bytes back, or was changed
// since by someone else and is left as it is).
class KeptBytes {
public:
    ~KeptBytes() { drop(); }
    // Keeps the `size` bytes of the open file `file` at `path`, beside the
    // new content `from`: 0, or the cause with `why` set (nothing is then
    // left, and the file is untouched).
    int keep(const std::string& path, int file, off_t size, int from, std::string* why)
    {
        std::string folder, name;
        splitPath(path, folder, name);
        m_folder = makeBesideFolder(folder, name, BesideKind::KeptFile);
        if (m_folder.empty())
            return failure(errno, why, std::string("its bytes cannot be kept beside it: ") + std::strerror(errno));
        m_lock = holdFolder(m_folder);
        m_name = name;
        if (m_lock < 0)
            return fail(errno, why);
        // On the studio's record from now on, well before the file is
        // changed: the next start settles what a write killed midway leaves.
        m_recorded = wholePath(folder, m_folder.substr(m_folder.rfind('/') + 1));
        if (!m_recorded.empty())
            InPlaceRecord::instance().add(m_recorded);
        // Written without a name and named once whole (where the volume can):
        // a folder whose bytes have no name yet keeps nothing to put back.
        m_bytes.reset(::openat(m_lock, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        const bool unnamed = bool(m_bytes);
        if (!unnamed)
            m_bytes.reset(::openat(m_lock, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!m_bytes)
            return fail(errno, why);
        m_size = size;
        bool readFailed = false;
        int cause = 0;
        if (size > 0 && ::fallocate(m_bytes.get(), 0, 0, size) != 0 && (errno == ENOSPC || errno == EDQUOT))
            cause = errno;
        if (cause == 0)
            cause = copyContent(file, m_bytes.get(), size, Copy::Kept, readFailed);
        if (cause == 0 && ::fsync(m_bytes.get()) != 0 && errno != EINVAL)
            cause = errno;
        if (cause != 0)
            return fail(cause, why);
        // Linked, the new content takes no room of its own; a volume without
        // links keeps the bytes alone, which the sweep then leaves in place.
        if (::linkat(AT_FDCWD, descriptorPath(from).c_str(), m_lock, newContentName(name).c_str(), AT_SYMLINK_FOLLOW)
            != 0)
            logI(kModule, "writeInPlace", __LINE__, "%s: the new content is not linked beside its kept bytes: %s\n",
                path.c_str(), std::strerror(errno));
        if (unnamed
            && ::linkat(AT_FDCWD, descriptorPath(m_bytes.get()).c_str(), m_lock, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return fail(errno, why);
        // In the folder for good before the file is changed.
        if (::fsync(m_lock) != 0 && errno != EINVAL)
            return fail(errno, why);
        const UniqueFd above(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (above)
            (void)::fsync(above.get());
        return 0;
    }
    const std::string& folder() const { return m_folder; }
    // Puts the bytes kept back into the open file `file`: 0 or the cause.
    int putBack(int file) { return putContent(m_bytes.get(), file, m_size); }
    // Leaves the folder and what it keeps for the sweep (and for the next
    // start, on the record).
    void leave()
    {
        m_bytes.reset();
        releaseFolder(m_lock);
        m_folder.clear();
        m_recorded.clear();
    }
    // Removes the folder and what it keeps.
    void drop()
    {
        m_bytes.reset();
        if (m_folder.empty())
            return;
        if (m_lock >= 0) {
            ::unlinkat(m_lock, m_name.c_str(), 0);
            ::unlinkat(m_lock, newContentName(m_name).c_str(), 0);
        }
        if (::rmdir(m_folder.c_str()) != 0)
            logW(kModule, "writeInPlace", __LINE__, "%s could not be removed: %s\n", m_folder.c_str(),
                std::strerror(errno));
        releaseFolder(m_lock);
        m_folder.clear();
        if (!m_recorded.empty())
            InPlaceRecord::instance().remove(m_recorded);
        m_recorded.clear();
    }

private:
    int fail(int cause, std::string* why)
    {
        drop();
        return failure(cause, why, std::string("its bytes cannot be kept beside it: ") + std::strerror(cause));
    }
    std::string m_folder;
    std::string m_recorded; // its whole path on the record
    std::string m_name;
    int m_lock = -1;
    UniqueFd m_bytes;
    off_t m_size = 0;
};

// How a file whose bytes were kept beside it compares with them and with
// the new content written into it from the start.
enum class WrittenInto {
    Whole, // it holds the new content: the write ended
    // The new content up to a place and its own bytes after it, or runs of
    // either where a putting back of its bytes was cut in its turn
    Partly,
    Otherwise, // neither: changed since by someone else
};

WrittenInto compareWrittenInto(int file, int bytes, int content)
{
    struct stat f, b, c;
    if (::fstat(file, &f) != 0 || ::fstat(bytes, &b) != 0 || ::fstat(content, &c) != 0)
        return WrittenInto::Otherwise;
    // How far the file holds the new content.
    constexpr size_t kChunk = size_t(1) << 20;
    std::vector<char> one(kChunk), other(kChunk);
    auto readAt = [](int fd, char* into, size_t size, off_t at) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd, into + done, size - done, at + off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    };
    // The length of the run from `at` on over which `a` and `b` agree, up to `end`; -1 when either cannot be read.
    auto agreeing = [&](int a, int b, off_t at, off_t end) -> off_t {
        while (at < end) {
            const size_t n = size_t(std::min<off_t>(off_t(kChunk), end - at));
            if (!readAt(a, one.data(), n, at) || !readAt(b, other.data(), n, at))
                return -1;
            const auto differ = std::mismatch(one.begin(), one.begin() + long(n), other.begin());
            at += off_t(differ.first - one.begin());
            if (differ.first != one.begin() + long(n))
                break;
        }
        return at;
    };
    const off_t written = agreeing(file, content, 0, std::min(f.st_size, c.st_size));
    if (written < 0)
        return WrittenInto::Otherwise;
    if (written == f.st_size && f.st_size == c.st_size)
        return WrittenInto::Whole;
    // The file is cut to the new size only once all of it is in, and to its
    // own once all its bytes are back: until then it is as long as it was,
    // or as far as the new content reached past that.
    if (f.st_size < b.st_size || f.st_size > std::max(b.st_size, c.st_size))
        return WrittenInto::Otherwise;
    // Each place holds its own byte or the new content's: the write cut
    // where it was leaves the new content up to there, and a putting back of
    // the bytes (after a failure, or by a sweep) cut in its turn leaves them
    // up to where it was. A byte that is neither was changed by someone else.
    std::vector<char> third(kChunk);
    for (off_t at = written; at < f.st_size;) {
        const size_t n = size_t(std::min<off_t>(off_t(kChunk), f.st_size - at));
        const size_t own = at < b.st_size ? size_t(std::min<off_t>(off_t(n), b.st_size - at)) : 0;
        const size_t fresh = at < c.st_size ? size_t(std::min<off_t>(off_t(n), c.st_size - at)) : 0;
        if (!readAt(file, one.data(), n, at) || (own > 0 && !readAt(bytes, other.data(), own, at))
            || (fresh > 0 && !readAt(content, third.data(), fresh, at)))
            return WrittenInto::Otherwise;
        for (size_t i = 0; i < n; ++i) {
            if (!(i < own && one[i] == other[i]) && !(i < fresh && one[i] == third[i]))
                return WrittenInto::Otherwise;
        }
        at += off_t(n);
    }
    return WrittenInto::Partly;
}

// Why a file's bytes kept beside it do not go back: it was changed since.
const char* const kChangedSince = "the file it keeps the bytes of was changed since";

// Settles what a write in place left beside the file (found as `found` in
// the open folder `parent`, named `name`): the file gets its own bytes back
// where it holds part of the new content, and the folder goes once the file
// holds either; changed since, the file stays as it is, and so does the
// folder, which keeps what the file held. Whether the folder went; `why`
// tells otherwise.
bool settleKeptBytes(
    const std::string& folder, DIR* parent, const std::string& name, const Leftover& found, std::string& why)
{
    if (found.file.empty()) {
        // Its bytes never named, the file was not written into yet.
        ::unlinkat(found.locked.get(), newContentName(found.cut).c_str(), 0);
        if (::unlinkat(::dirfd(parent), name.c_str(), AT_REMOVEDIR) == 0)
            return true;
        why = std::string("it could not be removed: ") + std::strerror(errno);
        return false;
    }
    const std::string content = newContentName(found.file);
    const UniqueFd bytes(::openat(found.locked.get(), found.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const UniqueFd written(::openat(found.locked.get(), content.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const UniqueFd file(
        ::openat(::dirfd(parent), found.file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!bytes || !written || !file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = std::string("it and the file it keeps the bytes of cannot be read: ") + std::strerror(errno);
        return false;
    }
    switch (compareWrittenInto(file.get(), bytes.get(), written.get())) {
    case WrittenInto::Whole:
        break;
    case WrittenInto::Partly:
        if (const int cause = putContent(bytes.get(), file.get(), ::lseek(bytes.get(), 0, SEEK_END))) {
            why = std::string("the file's own bytes could not be put back: ") + std::strerror(cause);
            return false;
        }
        logW(kModule, "FileBeside", __LINE__, "%s/%s got back the bytes it held before a write into it was cut\n",
            folder.c_str(), found.file.c_str());
        break;
    case WrittenInto::Otherwise:
        why = kChangedSince;
        return false;
    }
    const bool gone = ::unlinkat(found.locked.get(), found.file.c_str(), 0) == 0
        && ::unlinkat(found.locked.get(), content.c_str(), 0) == 0
        && ::unlinkat(::dirfd(parent), name.c_str(), AT_REMOVEDIR) == 0;
    if (!gone)
        why = std::string("it could not be removed: ") + std::strerror(errno);
    return gone;
}

} // namespace

FileBeside::FileBeside(std::string target)
    : m_target(std::move(target))
{
}

FileBeside::~FileBeside()
{
    cancel();
}

int FileBeside::open(std::string* why)
{
    cancel();
    std::string folder, name;
    splitPath(m_target, folder, name);
    if (name.empty() || name == "." || name == ".." || m_target.find('\0') != std::string::npos)
        return failure(EINVAL, why, "no file name");
    // What would be refused at the rename is refused before anything is made.
    std::string refused;
    if (!replaceable(m_target, refused))
        return failure(refused.empty() ? errno : EINVAL, why, refused);
    bool direct = false;
    if (const int cause = mayWriteInFolderOf(m_target, &direct, why))
        return cause;
    if (direct)
        return openUnnamed(folder, name, why);
    const std::string made = makeBesideFolder(folder, name, BesideKind::NewFile);
    if (made.empty())
        return failure(errno, why);
    m_folder = made;
    m_folderLock = holdFolder(m_folder);
    m_path = m_folder + "/" + name;
    m_fd = openFileForWriting(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, why, false);
    if (m_fd < 0) {
        const int cause = errno;
        cancel();
        return cause;
    }
    // A file at the name that this user may not write is refused now, as
    // the commit would refuse it.
    if (const int cause = mayTakeOverFileAt(m_target, why)) {
        cancel();
        return cause;
    }
    return 0;
}

int FileBeside::writeWhole(const void* data, size_t size, std::string* why)
{
    if (m_fd < 0)
        return failure(EBADF, why);
    if (::ftruncate(m_fd, 0) != 0)
        return failure(errno, why);
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(m_fd, bytes + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failure(n < 0 ? errno : EIO, why);
        done += size_t(n);
    }
    return 0;
}

int FileBeside::commit(std::string* why)
{
    if (m_fd < 0)
        return failure(EBADF, why);
    if (m_direct)
        return commitUnnamed(why);
    std::string folder, name;
    splitPath(m_target, folder, name);
    // A library may have put its own file at path() (written beside and
    // renamed there): the file renamed is the one there now, and it is
    // synced through a descriptor of its own.
    struct stat made;
    if (::lstat(m_path.c_str(), &made) != 0) {
        const int cause = errno;
        cancel();
        return failure(cause, why);
    }
    if (!S_ISREG(made.st_mode)) {
        cancel();
        return failure(
            EINVAL, why, std::string("the new file is not a regular file but ") + fileKindName(made.st_mode));
    }
    UniqueFd other;
    if (!sameFile(m_path.c_str(), m_fd))
        other.reset(::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const int file = other ? other.get() : m_fd;
    if (::fsync(file) != 0 && errno != EINVAL) {
        const int cause = errno;
        cancel();
        return failure(cause, why);
    }
    std::string refused;
    if (!replaceable(m_target, refused)) {
        const int cause = refused.empty() ? errno : EINVAL;
        cancel();
        return failure(cause, why, refused);
    }
    TakeOver how = TakeOver::Rename;
    if (const int cause = takeOverFileAt(m_target, file, why, &how)) {
        cancel();
        return cause;
    }
    if (how == TakeOver::InPlace) {
        // The new file's own folder is on the studio's record too while it
        // is written from: what a kill leaves of it goes at the next start.
        const std::string recorded = wholePath(folder, m_folder.substr(m_folder.rfind('/') + 1));
        if (!recorded.empty())
            InPlaceRecord::instance().add(recorded);
        const int cause = writeInPlace(m_target, file, why);
        cancel();
        if (!recorded.empty())
            InPlaceRecord::instance().remove(recorded);
        return cause;
    }
    if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
        const int cause = errno;
        cancel();
        return failure(cause, why);
    }
    m_path.clear();
    cancel();
    return 0;
}

void FileBeside::cancel()
{
    // A file without a name goes with its descriptor, and what was written
    // for it elsewhere with its folder.
    if (m_unnamed >= 0) {
        ::close(m_unnamed);
        m_unnamed = -1;
    }
    if (!m_scratch.empty()) {
        if (DIR* dir = ::opendir(m_scratch.c_str())) {
            emptyFolder(dir);
            ::closedir(dir);
        }
        ::rmdir(m_scratch.c_str());
        InPlaceRecord::instance().remove(m_scratch);
        m_scratch.clear();
    }
    m_direct = false;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_folder.empty()) {
        m_path.clear();
        return;
    }
    // The folder is this file's own: whatever a library left in it goes too.
    if (DIR* dir = ::opendir(m_folder.c_str())) {
        emptyFolder(dir);
        ::closedir(dir);
    }
    if (::rmdir(m_folder.c_str()) != 0)
        logW(kModule, "FileBeside", __LINE__, "%s could not be removed: %s\n", m_folder.c_str(), std::strerror(errno));
    releaseFolder(m_folderLock);
    m_folder.clear();
    m_path.clear();
}

int FileBeside::openUnnamed(const std::string& folder, const std::string& name, std::string* why)
{
    // Nothing in the folder can be renamed or removed: the file is made in
    // it without a name, and linked under its name once whole.
    m_unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (m_unnamed < 0) {
        const int cause = errno;
        if (cause == EISDIR || cause == EINVAL || cause == EOPNOTSUPP)
            return failure(EOPNOTSUPP, why,
                std::string("the folder is append-only, and its volume cannot make a file without a name there: ")
                    + std::strerror(cause));
        return failure(cause, why);
    }
    m_direct = true;
    // Written meanwhile as a file of the name in a folder of this user's own
    // elsewhere, which libraries that open only by path (never through a
    // link) or tell the format by the name write as any other file.
    int cause = 0;
    for (const char* place : { static_cast<const char*>(std::getenv("TMPDIR")), "/tmp" }) {
        if (!place || place[0] != '/')
            continue;
        std::string scratch = std::string(place) + "/" + kScratchName + "XXXXXX";
        if (::mkdtemp(&scratch[0]) != nullptr) {
            m_scratch = scratch;
            break;
        }
        cause = errno;
    }
    if (m_scratch.empty()) {
        cancel();
        return failure(cause, why, std::string("no folder to write the file in first: ") + std::strerror(cause));
    }
    // What a kill leaves there goes at the studio's next start.
    InPlaceRecord::instance().add(m_scratch);
    m_path = m_scratch + "/" + name;
    m_fd = openFileForWriting(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, why, false);
    if (m_fd < 0) {
        cause = errno;
        cancel();
        return cause;
    }
    return 0;
}

int FileBeside::commitUnnamed(std::string* why)
{
    // A library may have put its own file at path() (written beside and
    // renamed there): the file is the one there now.
    UniqueFd other;
    if (!sameFile(m_path.c_str(), m_fd))
        other.reset(::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int from = other ? other.get() : m_fd;
    struct stat st;
    int cause = ::fstat(from, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    // Room for all of it first, then all of it, synced, before it has a
    // name: until then a failure or a cancel leaves nothing in the folder.
    if (cause == 0 && st.st_size > 0 && ::fallocate(m_unnamed, 0, 0, st.st_size) != 0
        && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        cause = errno;
    if (cause == 0)
        cause = putContent(from, m_unnamed, st.st_size);
    if (cause != 0) {
        cancel();
        return failure(cause, why);
    }
    // A link is never made over a name taken since.
    if (::linkat(AT_FDCWD, descriptorPath(m_unnamed).c_str(), AT_FDCWD, m_target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        cause = errno;
        cancel();
        return failure(cause, why,
            cause == EEXIST ? std::string("the name was taken while the file was written: ") + std::strerror(cause)
                            : std::string("the file cannot take its name: ") + std::strerror(cause));
    }
    std::string folder, name;
    splitPath(m_target, folder, name);
    const UniqueFd above(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (above)
        (void)::fsync(above.get());
    cancel();
    return 0;
}

int FileBeside::removeLeftovers(const std::string& folder, int64_t olderThanSeconds)
{
    DIR* parent = ::opendir(folder.c_str());
    if (!parent)
        return 0;
    const time_t changedBefore = time_t(int64_t(::time(nullptr)) - olderThanSeconds);
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(parent)) {
        if (looksLikeBesideFolderName(entry->d_name))
            candidates.push_back(entry->d_name);
    }
    int removed = 0;
    // The bytes kept of files written into go back first: a new file linked
    // beside them is no leftover of its own until then.
    for (const BesideKind kind : { BesideKind::KeptFile, BesideKind::NewFile }) {
        for (const std::string& name : candidates) {
            Leftover found;
            bool young = false;
            std::string problem = notALeftover(parent, name, changedBefore, found, young);
            if (found.kind != kind || young)
                continue;
            if (problem.empty() && kind == BesideKind::KeptFile) {
                if (settleKeptBytes(folder, parent, name, found, problem)) {
                    logW(kModule, "FileBeside", __LINE__, "removed %s/%s, left by a write into %s that did not end\n",
                        folder.c_str(), name.c_str(), found.cut.c_str());
                    ++removed;
                    continue;
                }
                logE(kModule, "FileBeside", __LINE__, "kept %s/%s, which holds what %s held: %s\n", folder.c_str(),
                    name.c_str(), found.cut.c_str(), problem.c_str());
                continue;
            }
            if (!problem.empty()) {
                logI(kModule, "FileBeside", __LINE__, "kept %s/%s, no leftover of the studio's: %s\n", folder.c_str(),
                    name.c_str(), problem.c_str());
                continue;
            }
            // Only the file looked at goes: what was put beside it since keeps
            // the folder, which then stays.
            const bool gone = ::unlinkat(found.locked.get(), found.file.c_str(), 0) == 0;
            if (gone && ::unlinkat(::dirfd(parent), name.c_str(), AT_REMOVEDIR) == 0) {
                logW(kModule, "FileBeside", __LINE__, "removed %s/%s, left by a file whose writing did not end\n",
                    folder.c_str(), name.c_str());
                ++removed;
            } else {
                logW(kModule, "FileBeside", __LINE__, "%s/%s could not be removed: %s\n", folder.c_str(), name.c_str(),
                    std::strerror(errno));
            }
        }
    }
    ::closedir(parent);
    return removed;
}

namespace {

// Whether `name` in `folder` is a folder a file for an append-only folder
// was written in first (see FileBeside::openUnnamed()): this user's own, of
// its mode, holding at most the one regular file of this user's. Removed
// with it then.
bool removedScratch(const std::string& folder, const std::string& name)
{
    const size_t mark = std::strlen(kScratchName);
    if (name.size() != mark + 6 || name.compare(0, mark, kScratchName) != 0)
        return false;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 07777) != 0700)
        return false;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* dir = fd ? ::fdopendir(::dup(fd.get())) : nullptr;
    if (!dir)
        return false;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    ::closedir(dir);
    if (names.size() > 1
        || (names.size() == 1
            && (::fstatat(fd.get(), names.front().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
                || st.st_uid != ::geteuid())))
        return false;
    const bool gone = (names.empty() || ::unlinkat(fd.get(), names.front().c_str(), 0) == 0)
        && ::rmdir(path.c_str()) == 0;
    if (gone)
        logW(kModule, "FileBeside", __LINE__, "removed %s, left by a file for an append-only folder not done\n",
            path.c_str());
    return gone;
}

// What becomes of a folder on the record of an earlier run's writes in place.
enum class Recorded {
    Settled, // the file holds its bytes or the new ones, the folder is gone
    Dropped, // gone, or left as it is for good (logged)
    Kept, // to be tried again at the next start (logged)
};

// Settles the folder at `path` on the record as the sweep would, whatever
// the age of it and of its file: its run ended, and only a lock another
// writer holds on it keeps it.
Recorded settleRecorded(const std::string& path)
{
    std::string folder, name;
    splitPath(path, folder, name);
    DIR* parent = ::opendir(folder.c_str());
    if (!parent) {
        // A volume not mounted now, a folder this user may not read for the
        // while: asked again at the next start.
        logW(kModule, "FileBeside", __LINE__, "the write in place that left %s is not settled now: %s\n",
            path.c_str(), std::strerror(errno));
        return Recorded::Kept;
    }
    struct stat st;
    Recorded result = Recorded::Dropped;
    if (::fstatat(::dirfd(parent), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || removedScratch(folder, name)) {
        ::closedir(parent);
        return Recorded::Dropped; // settled by a sweep meanwhile
    }
    Leftover found;
    bool young = false;
    std::string problem = notALeftover(parent, name, std::numeric_limits<time_t>::max(), found, young);
    if (young) {
        logW(kModule, "FileBeside", __LINE__, "%s is held by a writer: it is settled at a later start\n", path.c_str());
        result = Recorded::Kept;
    } else if (!problem.empty()) {
        logW(kModule, "FileBeside", __LINE__, "kept %s, left by a write in place: %s\n", path.c_str(),
            problem.c_str());
    } else if (found.kind == BesideKind::NewFile) {
        // The new file the write was made from, its bytes settled first.
        if (::unlinkat(found.locked.get(), found.file.c_str(), 0) != 0
            || ::unlinkat(::dirfd(parent), name.c_str(), AT_REMOVEDIR) != 0)
            logW(kModule, "FileBeside", __LINE__, "%s could not be removed: %s\n", path.c_str(), std::strerror(errno));
    } else if (settleKeptBytes(folder, parent, name, found, problem)) {
        logW(kModule, "FileBeside", __LINE__, "settled %s, left by a write into %s/%s that did not end\n",
            path.c_str(), folder.c_str(), found.file.c_str());
        result = Recorded::Settled;
    } else {
        logE(kModule, "FileBeside", __LINE__, "kept %s, which holds what %s/%s held: %s\n", path.c_str(),
            folder.c_str(), found.file.c_str(), problem.c_str());
        // Changed since by someone else, the file stays as it is for good.
        result = problem == kChangedSince ? Recorded::Dropped : Recorded::Kept;
    }
    ::closedir(parent);
    return result;
}

// The most folders an earlier run left that are kept on the record for a
// later start.
constexpr size_t kCarriedInPlaceWrites = 64;

// The folders of `path` not there yet, made for this user alone.
void makeFoldersOf(const std::string& path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string folder = path.substr(0, at);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return;
    }
}

} // namespace

int putBackUnfinishedWritesInPlace(const std::string& record)
{
    std::vector<std::string> folders;
    {
        const UniqueFd fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxInPlaceRecordBytes) {
            std::string bytes(size_t(st.st_size), '\0');
            const ssize_t got = bytes.empty() ? 0 : ::pread(fd.get(), &bytes[0], bytes.size(), 0);
            bytes.resize(got > 0 ? size_t(got) : 0);
            for (size_t at = 0; at < bytes.size();) {
                const size_t end = bytes.find('\0', at);
                if (end == std::string::npos)
                    break; // cut midway: the last one was not whole
                if (end > at && bytes[at] == '/')
                    folders.push_back(bytes.substr(at, end - at));
                at = end + 1;
            }
        } else if (fd) {
            logE(kModule, "FileBeside", __LINE__, "the record of the writes in place %s is not read: %s\n",
                record.c_str(), "no regular file of its size");
        }
    }
    // The bytes kept of files written into first: the new files they were
    // written from are linked beside them until then.
    std::stable_partition(folders.begin(), folders.end(), [](const std::string& folder) {
        std::string cut;
        BesideKind kind = BesideKind::NewFile;
        return isBesideFolderName(folder.substr(folder.rfind('/') + 1), cut, kind) && kind == BesideKind::KeptFile;
    });
    int settled = 0;
    std::vector<std::string> carried;
    for (const std::string& folder : folders) {
        switch (settleRecorded(folder)) {
        case Recorded::Settled:
            ++settled;
            break;
        case Recorded::Kept:
            // A few for later starts; what a volume never seen again left
            // does not pile up.
            if (carried.size() < kCarriedInPlaceWrites
                && std::find(carried.begin(), carried.end(), folder) == carried.end())
                carried.push_back(folder);
            break;
        case Recorded::Dropped:
            break;
        }
    }
    makeFoldersOf(record);
    InPlaceRecord::instance().start(record, std::move(carried));
    return settled;
}

int mayWriteInFolderOf(const std::string& path, bool* direct, std::string* why)
{
    if (direct)
        *direct = false;
    std::string folder, name;
    splitPath(path, folder, name);
    const int flags = folderFlags(folder);
    if (flags & FS_IMMUTABLE_FL)
        return failure(EPERM, why, std::string("the folder is immutable: ") + std::strerror(EPERM));
    if (!(flags & FS_APPEND_FL))
        return 0;
    struct stat there;
    if (::lstat(path.c_str(), &there) == 0)
        return failure(EPERM, why,
            std::string("the folder is append-only, so the file there cannot be replaced: ") + std::strerror(EPERM));
    if (direct)
        *direct = true;
    return 0;
}

int mayTakeOverFileAt(const std::string& path, std::string* why)
{
    struct stat there;
    if (::lstat(path.c_str(), &there) != 0 || !S_ISREG(there.st_mode))
        return 0; // nothing there, or a link, replaced itself
    // The truncating open the file would otherwise be written by refuses a
    // file this user may not write; so does its replacement.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        const int cause = errno;
        return failure(cause, why, std::string("the file there may not be written: ") + std::strerror(cause));
    }
    // Nor may anyone change an append-only file, written into (a truncating
    // open) or replaced (its name is not its own to give).
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    int flags = 0;
    if (file && ::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode)
        && ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0)
        return failure(EPERM, why,
            std::string("the file there is ") + ((flags & FS_IMMUTABLE_FL) ? "immutable" : "append-only") + ": "
                + std::strerror(EPERM));
    return 0;
}

int takeOverFileAt(const std::string& path, int fd, std::string* why, TakeOver* how)
{
    if (how)
        *how = TakeOver::Rename;
    struct stat there;
    if (::lstat(path.c_str(), &there) != 0 || !S_ISREG(there.st_mode))
        return 0; // nothing there, or a link, replaced itself
    if (const int cause = mayTakeOverFileAt(path, why))
        return cause;
    // Written in place, a file keeps its owner, group, mode and attributes;
    // the new one is given them all, or the file is written in place.
    // (A volume that keeps no owners cannot give one: it has none to keep.)
    auto noOwners = [](int e) { return e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP; };
    std::string cannot;
    if (there.st_uid != ::geteuid()) {
        if (::fchown(fd, there.st_uid, there.st_gid) != 0 && !noOwners(errno))
            cannot = std::string("the file there belongs to another user: ") + std::strerror(errno);
    } else if (there.st_gid != ::getegid()) {
        if (::fchown(fd, uid_t(-1), there.st_gid) != 0 && !noOwners(errno))
            cannot = std::string("the file there belongs to a group this user is not in: ") + std::strerror(errno);
    }
    if (cannot.empty()) {
        // A write clears the set-user-id and set-group-id bits: the new file
        // never gets them. (A volume that keeps no modes has its own.)
        (void)::fchmod(fd, there.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID));
        if (const int cause = copyKeptAttributes(path.c_str(), fd))
            cannot = std::string("the attributes of the file there cannot be kept: ") + std::strerror(cause);
    }
    if (cannot.empty())
        return 0;
    if (how) {
        logI(kModule, "takeOverFileAt", __LINE__, "%s is written in place: %s\n", path.c_str(), cannot.c_str());
        *how = TakeOver::InPlace;
        return 0;
    }
    return failure(EPERM, why, cannot);
}

int writeInPlace(const std::string& path, int from, std::string* why)
{
    struct stat st;
    if (::fstat(from, &st) != 0)
        return failure(errno, why);
    std::string refused;
    // Read too: what it holds is kept until the new content is in.
    const UniqueFd to(openFileForWriting(path.c_str(), O_RDWR | O_NOFOLLOW, &refused, false));
    if (!to)
        return failure(errno, why, refused);
    struct stat was;
    if (::fstat(to.get(), &was) != 0)
        return failure(errno, why);
    // A folder that lets nothing go, or nothing be made, cannot hold what
    // the file holds beside it for the while.
    std::string folder, name;
    splitPath(path, folder, name);
    if (const int flags = folderFlags(folder))
        return failure(EPERM, why,
            std::string("the folder is ") + ((flags & FS_IMMUTABLE_FL) ? "immutable" : "append-only")
                + ", so what the file holds cannot be kept beside it while it is written into: "
                + std::strerror(EPERM));
    // The room first, for what it holds beside it and for the new content:
    // where there is none, the file keeps what it held.
    KeptBytes kept;
    if (const int cause = kept.keep(path, to.get(), was.st_size, from, why))
        return cause;
    if (st.st_size > 0 && ::fallocate(to.get(), FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0
        && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        const int cause = errno;
        // What the volume kept of the refused request (ext4 keeps all it
        // found free, past the file's end) goes back.
        struct stat now;
        if (::fstat(to.get(), &now) == 0 && now.st_blocks > was.st_blocks)
            (void)::ftruncate(to.get(), was.st_size);
        return failure(cause, why);
    }
    bool readFailed = false;
    int cause = copyContent(from, to.get(), st.st_size, Copy::Into, readFailed);
    if (cause == 0 && (::ftruncate(to.get(), st.st_size) != 0 || (::fsync(to.get()) != 0 && errno != EINVAL)))
        cause = errno;
    if (cause == 0)
        return 0; // the bytes kept go with `kept`
    const std::string what
        = readFailed ? std::string("the new file could not be read back: ") + std::strerror(cause) : std::strerror(cause);
    if (const int back = kept.putBack(to.get())) {
        logE(kModule, "writeInPlace", __LINE__,
            "%s could not get back what it held (%s): it is kept in %s until the next sweep of the folder\n",
            path.c_str(), std::strerror(back), kept.folder().c_str());
        const std::string keptIn = kept.folder();
        kept.leave();
        return failure(cause, why, what + "; what the file held is kept in " + keptIn);
    }
    return failure(cause, why, what);
}

bool writeBytesToFile(const std::string& path, const void* data, size_t length, bool append)
{
    FILE* file = nullptr;
    if (append)
        fopenab(&file, path);
    else
        fopenwb(&file, path);
    if (!file) {
        std::printf("File error!\n");
        std::fflush(stdout);
        return false;
    }
    const bool ok = length == 0 || std::fwrite(data, 1, length, file) == length;
    return std::fclose(file) == 0 && ok;
}

} // namespace velmor
