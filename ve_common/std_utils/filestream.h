// Shared file streams, fopen wrappers and whole-file reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace velmor {

// Every open here refuses (logged) what would make it or a read wait for
// good, without waiting itself: only a regular file is read, and only a
// regular file, a new one or, when only written, a device is written (a
// named pipe or a folder gives the failed result). The file is opened once and checked as opened;
// what is read or written is that file, whatever is put at its path after.
class FileStream {
public:
    // Binary streams; empty when the file does not open. The read-write
    // stream opens an existing file only and never creates or truncates one.
    static std::shared_ptr<std::ifstream> getInputFileStream(std::string path);
    static std::shared_ptr<std::ofstream> getOutputFileStream(std::string path);
    static std::shared_ptr<std::fstream> getInputOutputFileStream(std::string path);
    // The same, but the stream is returned in its failed state instead of empty.
    static std::shared_ptr<std::ifstream> getInputFileStreamStr(std::string path);
    static std::shared_ptr<std::ofstream> getOutputFileStreamStr(std::string path);
    static std::shared_ptr<std::fstream> getInputOutputFileStreamStr(std::string path);

    // The output streams above write a new file beside the name (see
    // FileBeside); it takes the name when the stream is released in a good
    // state, and is dropped when it failed. finish() does that now and tells
    // how it went: false (logged, `why` set) when a write failed or the file
    // could not take its name, which then holds what it held before. A
    // writer that reports success calls it; the stream is closed after.
    // A stream opened in place (a device) is flushed and checked.
    static bool finish(const std::shared_ptr<std::ofstream>& stream, std::string* why = nullptr);
    // Drops what an output stream wrote: the name keeps what it held.
    static void abandon(const std::shared_ptr<std::ofstream>& stream);
};

// Opens `stream` on `path` with `mode` as the streams above are opened:
// false (logged, the stream not open) when the file is refused or does not
// open. An output stream given here is written in place, having no release
// to rename it at: a symbolic link at the name is refused (a file the studio
// makes goes through getOutputFileStream() instead).
bool openFileStream(
    std::ifstream& stream, const std::string& path, std::ios::openmode mode = std::ios::in | std::ios::binary);
bool openFileStream(std::ofstream& stream, const std::string& path,
    std::ios::openmode mode = std::ios::out | std::ios::trunc | std::ios::binary);

// Store fopen's result (a FILE* or null) through `file`. A mode that
// creates or empties the file ("w") writes a new file beside the name, which
// takes the name at fclose() when every write went through (fclose() is then
// 0; otherwise the name keeps what it held and fclose() gives EOF). Such a
// stream has no descriptor of its own (fileno() is -1). A mode that appends
// ("a") never follows a symbolic link at the name.
void fopenrb(FILE** file, const std::string& path);
void fopenwb(FILE** file, const std::string& path);
void fopenab(FILE** file, const std::string& path);
void ve_fopen(FILE** file, const std::string& path, const std::string& mode);

// Whole-file reads take files up to this size: a still whose decode stays
// within its gigabyte is never stored in more.
constexpr int64_t kMaxWholeFileBytes = int64_t(1) << 30;

// The whole content of a file; empty (with an error line) when it cannot be
// opened or read completely, or when it is larger than `maxBytes`: that is
// told from the opened file's size before anything is read.
std::vector<uint8_t> readImageToBuffer(std::string path, int64_t maxBytes = kMaxWholeFileBytes);

// Reads a whole file. With `allocate` a malloc'ed buffer is stored through
// `buffer` (the caller frees it); otherwise the data goes to the buffer
// `*buffer` points at, which holds `capacity` bytes: a larger file is refused.
// Returns the number of bytes read, or -1 (logged).
int64_t openBinary(const std::string& path, void** buffer, bool allocate, int64_t capacity = -1);

// A file the studio makes under a name in a folder of the user's (an exported
// photo, its lens files, a GPS track), written whole beside that name and
// renamed over it once complete. Nothing at the name is opened or followed:
// the rename replaces a symbolic link there, never the file it names, and
// never makes a dangling link's target; a named pipe, a device or a folder
// at the name is left as it is and the file refused, and so is a regular
// file the user may not write (see takeOverFileAt()). Until the rename the
// file lives in a folder of its own beside the name, this user's only, named
// ".<name>.writing-XXXXXX.<mark>" (the name cut at a character where it is
// long, six letters or digits, and the studio's mark of both), made for it
// and so holding nothing put there by anyone else: a library that opens its
// file only by path, or picks its format from the name, writes path(), and
// the name is the target's own. Dropped before commit(), or failed, it leaves
// the target as it was and nothing beside.
// The folder's own flags are read before anything is made in it (see
// mayWriteInFolderOf()): an immutable folder is refused, and so is a name
// that is taken in an append-only folder (which lets nothing in it be
// renamed or removed); a new name there is made as a file without a name in
// that folder (O_TMPFILE) as the file is opened, and linked under its name
// only once it holds the whole content, synced (never over a name taken
// meanwhile). Until commit() the content is written to path(), a file of the
// name in a folder of this user's own elsewhere (the temporary folder),
// copied into the unnamed one at commit(). Dropped or failed before then,
// it leaves nothing there either; a volume that cannot make a file without a
// name refuses the file (EOPNOTSUPP).
class FileBeside {
public:
    explicit FileBeside(std::string target);
    const std::string& target() const { return m_target; }
    ~FileBeside();
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;

    // Makes the folder and the new empty file in it (the file without a
    // name, in an append-only folder): 0, or the cause (an errno value) with
    // `why` set.
    int open(std::string* why = nullptr);
    // Where the new file is written, and its descriptor (read and write).
    const std::string& path() const { return m_path; }
    int fd() const { return m_fd; }
    // Makes the new file hold exactly `size` bytes of `data`: 0 or the cause.
    int writeWhole(const void* data, size_t size, std::string* why = nullptr);
    // Syncs the new file (a full disk shows here at the latest) and renames
    // it over the target, keeping the owner, permissions and attributes of a
    // regular file it replaces (see takeOverFileAt()), or writes it into that
    // file where the new one cannot be given them: 0, or the cause with `why`
    // set, the target then untouched (but for a write in place failed midway).
    int commit(std::string* why = nullptr);
    // Removes the new file and its folder.
    void cancel();
    // Removes from `folder` what files written beside their names left when
    // their program ended before they were done: only a folder the studio
    // made, told by its shape (its mark, this user's, its mode, the one
    // regular file its name tells and nothing else), it and its file changed
    // more than `olderThanSeconds` ago, and no FileBeside holds it: one open
    // in this process, or one whose lock another holds, stays however old
    // it looks (a volume whose clock is behind, a write paused). Whatever
    // else looks like one, a user's own hidden folder, stays, with a log
    // line. What a write in place left when it was killed (see
    // writeInPlace()) is settled first, on the same terms (the file written
    // into also changed that long ago): the file gets back the bytes it held
    // where it holds the new content up to a place and its own after it (or
    // runs of either, a putting back of them killed in its turn), and the
    // folder goes once the file holds either; a file changed since by
    // anyone else stays as it is, and so does the folder that keeps what it
    // held, with a log line. The number removed.
    static int removeLeftovers(const std::string& folder, int64_t olderThanSeconds);

private:
    std::string m_target;
    std::string m_folder;
    std::string m_path;
    int m_fd = -1;
    int m_folderLock = -1; // the folder, open and locked while it is written
    bool m_direct = false; // made without a name (an append-only folder)
    int m_unnamed = -1; // that file then
    std::string m_scratch; // the folder of path() then, elsewhere
    int openUnnamed(const std::string& folder, const std::string& name, std::string* why);
    int commitUnnamed(std::string* why);
};

// How a new file takes the place of the regular file at a name.
enum class TakeOver {
    // The new file is renamed over the name (or there is nothing to take).
    Rename,
    // The new file could not be given all the file there has (another
    // user's file, a group this user is not in, an attribute the new file
    // refuses): its content is written into that file instead, which keeps
    // all it had, as writing it in place always did (see writeInPlace()).
    InPlace,
};

// Makes the new file open as `fd`, written to replace the regular file at
// `path`, take that file's place as writing it in place would: 0 (nothing
// there, or a symbolic link, replaced itself) once `fd` has the file's owner,
// group, permissions (less the set-user-id and set-group-id bits, which a
// write clears), its access ACL and its user's extended attributes, and
// the trusted and security attributes this process may set (not a
// capability, which a write clears; no others), `how` then Rename. Where
// the new file cannot be given the owner, the group, the ACL or the user's
// attributes but the user may write the file there, 0 with `how` InPlace; a caller
// that cannot write in place (`how` null) gets the cause (EPERM: it belongs to
// another user). Otherwise the cause with `why` set: the user may not write
// the file there (EACCES, EROFS; EPERM for an append-only or immutable one).
int takeOverFileAt(const std::string& path, int fd, std::string* why = nullptr, TakeOver* how = nullptr);

// What takeOverFileAt() would refuse, told before a new file is written
// (nothing is changed): 0, or the cause with `why` set (EACCES, EROFS; EPERM
// for an append-only or immutable file, which no one may change).
int mayTakeOverFileAt(const std::string& path, std::string* why = nullptr);

// What the folder of `path` lets be made at that name, read from the
// folder's own flags before anything is made in it: 0 when a file may be
// written there, `*direct` (when given) telling that the folder is
// append-only, which lets nothing in it be renamed or removed, so a new file
// is made directly under its name. Otherwise EPERM with `why` set: the
// folder is immutable, or append-only with something at the name already
// (it cannot be replaced).
int mayWriteInFolderOf(const std::string& path, bool* direct, std::string* why = nullptr);

// Writes the whole content of the open regular file `from` into the regular
// file at `path`, which keeps its owner, group, permissions and attributes.
// What the file holds is kept beside it first, in a folder of the studio's
// beside its name (".<name>.writing-XXXXXX.<mark>", marked as keeping a file's
// bytes: the bytes under the file's name, named once they are whole, and
// the new content linked beside them where the volume lets it), synced
// before the file is changed, and it goes once the new content is in the
// file and synced. Room for both is taken first, so a volume
// without it refuses the write before anything is changed. 0, or the cause
// with `why` set, the file then holding what it held: after a write failed
// midway its own bytes are put back at once (where even that fails, they
// stay beside it, and `why` says where). A write killed midway leaves the
// file with the new content up to a place and its own bytes after it, and
// them beside it: the next sweep of the folder puts them back (see
// FileBeside::removeLeftovers()), and so does the studio's next start, from
// its record of the writes in place under way (see
// putBackUnfinishedWritesInPlace()); one killed before they were whole left the
// file as it was, and the sweep removes what it left. (Where the new content
// could not be linked beside them, the sweep cannot tell whether they go
// back, and leaves them there, with a log line.) A folder that is append-only or immutable
// cannot hold them, and the write is refused there (EPERM).
int writeInPlace(const std::string& path, int from, std::string* why = nullptr);

// Puts back what the writes in place (see writeInPlace()) named on the
// record in the file `record` left unfinished when their run ended: each file
// written into midway gets its own bytes back, as the sweep of its folder
// would give them, whatever the age of what it left (a folder another writer
// holds stays); a file changed since by someone else stays as it is, and so
// does what it held, with a log line. From now on this process keeps its own
// writes in place on that record (its folders made where missing), each
// before its file is changed and until it is settled; what could not be
// settled now (a volume not there) stays on it for the next start. The
// studio calls it once as it starts, before anything is written. The number
// of files settled (the folders of the new files they were written from go
// with them, uncounted).
int putBackUnfinishedWritesInPlace(const std::string& record);
// The largest record read: a larger file is no record of the studio's.
constexpr int64_t kMaxInPlaceRecordBytes = int64_t(1) << 20;

// Called before each MiB writeInPlace() writes, into the file (`into`) or
// into the copy of what it held kept beside it, with the place it goes to:
// only tests set it, to fail the write there (an errno value; 0 lets it go
// on) or to end the process at that moment.
using InPlaceWriteHook = int (*)(bool into, int64_t offset);
inline std::atomic<InPlaceWriteHook> inPlaceWriteHookForTests { nullptr };

// Writes `length` bytes to `path`, appending or replacing. False (and "File error!" on the
// standard output) when the file cannot be opened; false when the write fails.
bool writeBytesToFile(const std::string& path, const void* data, size_t length, bool append);

} // namespace velmor
