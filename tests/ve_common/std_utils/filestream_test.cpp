// Shared file streams, fopen wrappers and whole-file reading.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/log_capture.h"
#include "support/dropcapabilities.h"
#include "support/exfatvolume.h"
#include "support/ext4volume.h"
#include "support/fileattributes.h"
#include "support/inchild.h"
#include "support/peakmemory.h"
#include "support/smalldisk.h"
#include "support/unfinishedwrite.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_common/std_utils/regularfile.h"

using velmor::FileStream;

TEST(FileStream, StreamsOpenInTheirModes)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string file = base + "/s.bin";
    {
        auto out = FileStream::getOutputFileStream(file);
        ASSERT_TRUE(out);
        out->write("ab\0cd", 5);
    }
    EXPECT_EQ(readAll(file), std::string("ab\0cd", 5));
    {
        auto io = FileStream::getInputOutputFileStream(file);
        ASSERT_TRUE(io);
        io->seekp(1);
        io->write("X", 1);
    }
    EXPECT_EQ(readAll(file), std::string("aX\0cd", 5)); // neither truncated nor appended
    {
        auto in = FileStream::getInputFileStream(file);
        ASSERT_TRUE(in);
        std::string got(5, ' ');
        in->read(&got[0], 5);
        EXPECT_EQ(got, std::string("aX\0cd", 5));
    }
    // A path with UTF-8 bytes opens the same file name.
    const std::string accented = base + "/caf\xc3\xa9.bin";
    ASSERT_TRUE(FileStream::getOutputFileStream(accented));
    EXPECT_TRUE(FileStream::getInputFileStream(accented));
}

TEST(FileStream, FailedOpensGiveEmptyPointersOrFailedStreams)
{
    QTemporaryDir dir;
    const std::string missing = dir.path().toStdString() + "/missing.bin";
    const std::string noFolder = dir.path().toStdString() + "/no/folder/x.bin";
    EXPECT_FALSE(FileStream::getInputFileStream(missing));
    EXPECT_FALSE(FileStream::getInputOutputFileStream(missing));
    EXPECT_FALSE(FileStream::getOutputFileStream(noFolder));
    auto in = FileStream::getInputFileStreamStr(missing);
    ASSERT_TRUE(in);
    EXPECT_FALSE(in->good());
    auto io = FileStream::getInputOutputFileStreamStr(missing);
    ASSERT_TRUE(io);
    EXPECT_FALSE(io->good());
    auto out = FileStream::getOutputFileStreamStr(noFolder);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->good());
    EXPECT_TRUE(readAll(missing).empty());
}

TEST(FileStream, FopenWrappersUseTheirModes)
{
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/f.txt";
    FILE* f = nullptr;
    velmor::fopenwb(&f, file);
    ASSERT_TRUE(f);
    std::fputs("one", f);
    std::fclose(f);
    velmor::fopenab(&f, file);
    ASSERT_TRUE(f);
    std::fputs("two", f);
    std::fclose(f);
    velmor::fopenrb(&f, file);
    ASSERT_TRUE(f);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof(buf), f), 6u);
    std::fclose(f);
    EXPECT_STREQ(buf, "onetwo");
    velmor::ve_fopen(&f, file, "r+b");
    ASSERT_TRUE(f);
    std::fclose(f);
    f = reinterpret_cast<FILE*>(0x1);
    velmor::fopenrb(&f, file + ".missing");
    EXPECT_EQ(f, nullptr);
    velmor::fopenrb(nullptr, file); // ignored
}

// A device (as /dev/null) takes what is only written; a mode that also
// reads it is refused, since a read of a device may wait for good. A regular
// file opens in every mode.
TEST(FileStream, DevicesAreWrittenButNeverRead)
{
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/f.bin";
    writeAll(file, "data");
    const struct {
        const char* mode;
        bool device;
    } rows[] = { { "wb", true }, { "ab", true }, { "rb", false }, { "rb+", false }, { "r+b", false },
        { "wb+", false }, { "w+", false }, { "a+", false } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        FILE* f = nullptr;
        velmor::ve_fopen(&f, "/dev/null", row.mode);
        EXPECT_EQ(f != nullptr, row.device);
        if (f)
            std::fclose(f);
        f = nullptr;
        velmor::ve_fopen(&f, file, row.mode);
        EXPECT_NE(f, nullptr);
        if (f)
            std::fclose(f);
        writeAll(file, "data");
    }
}

TEST(ReadImageToBuffer, ReadsWholeFilesAndReportsFailures)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    LoggerCapture cap;

    std::string data(70000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    writeAll(base + "/photo.bin", data);
    auto bytes = velmor::readImageToBuffer(base + "/photo.bin");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), data);

    writeAll(base + "/empty.bin", "");
    EXPECT_TRUE(velmor::readImageToBuffer(base + "/empty.bin").empty());
    EXPECT_TRUE(cap.take().empty()); // an empty file is not an error

    EXPECT_TRUE(velmor::readImageToBuffer(base + "/missing.bin").empty());
    auto records = cap.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->module, "std_utils");
    EXPECT_EQ(records[0]->level, velmor::LogDefine::Error);
    EXPECT_NE(records[0]->text.find("[std_utils:readImageToBuffer."), std::string::npos);
    EXPECT_NE(records[0]->text.find("[E]File error!"), std::string::npos);

    // A folder opens but is no file to read.
    EXPECT_TRUE(velmor::readImageToBuffer(base).empty());
    EXPECT_EQ(cap.take().size(), 1u);
}

// A file larger than a whole-file read takes is refused from its size alone:
// a 3 GB sparse file costs neither its memory nor the time to read it.
TEST(ReadImageToBuffer, FilesPastTheCapAreRefusedUnread)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    LoggerCapture cap;
    const std::string sparse = base + "/huge.jpg";
    writeAll(sparse, std::string("\xFF\xD8\xFF\xE0", 4));
    ASSERT_EQ(::truncate(sparse.c_str(), 3LL << 30), 0);
    std::vector<uint8_t> bytes;
    const auto start = std::chrono::steady_clock::now();
    const double growth = fixtures::peakGrowthMb([&] { bytes = velmor::readImageToBuffer(sparse); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(bytes.empty());
    EXPECT_LT(growth, 64.0);
    const auto records = cap.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0]->text.find("File too large! " + sparse + ": 3221225472 bytes (at most 1073741824)"),
        std::string::npos)
        << records[0]->text;

    // The cap is the caller's to choose; a file at the cap is read.
    writeAll(base + "/small.bin", std::string(100, 'x'));
    EXPECT_EQ(velmor::readImageToBuffer(base + "/small.bin", 100).size(), 100u);
    EXPECT_TRUE(velmor::readImageToBuffer(base + "/small.bin", 99).empty());
}

namespace {

// The names in `folder`, hidden ones too, sorted.
std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    for (const QString& name :
        QDir(QString::fromStdString(folder))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

// Writes `size` bytes as the file `path` through a FileBeside: 0 or the cause.
int writeFileBeside(const std::string& path, const void* data, size_t size, std::string* why = nullptr)
{
    velmor::FileBeside file(path);
    int cause = file.open(why);
    if (cause == 0)
        cause = file.writeWhole(data, size, why);
    if (cause == 0)
        cause = file.commit(why);
    return cause;
}

std::string linkTarget(const std::string& path)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof(buf));
    return n < 0 ? std::string() : std::string(buf, size_t(n));
}

} // namespace

// What stands at a name the studio writes decides nothing but whether it is
// replaced: a link (to a user's file, to nothing, to a device) is replaced by
// the new file and what it named is left as it was; a regular file is
// replaced and keeps its permissions; a named pipe or a folder is refused and
// stays. Nothing is ever left beside the name.
TEST(FileBeside, ALinkAtTheNameIsReplacedNeverWrittenThrough)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string outside = base + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::function<bool(const std::string& at)> prepare;
        int cause; // 0: written
        const char* why;
    };
    const Case cases[] = {
        { "nothing", [](const std::string&) { return true; }, 0, "" },
        { "regular file",
            [](const std::string& at) {
                writeAll(at, "old photo");
                return ::chmod(at.c_str(), 0640) == 0;
            },
            0, "" },
        { "link to a user's file",
            [&](const std::string& at) {
                writeAll(outside + "/notes.txt", "the user's notes");
                return ::symlink((outside + "/notes.txt").c_str(), at.c_str()) == 0;
            },
            0, "" },
        { "dangling link",
            [&](const std::string& at) { return ::symlink((outside + "/made.txt").c_str(), at.c_str()) == 0; }, 0, "" },
        { "link to a device", [](const std::string& at) { return ::symlink("/dev/full", at.c_str()) == 0; }, 0, "" },
        { "link to a folder", [&](const std::string& at) { return ::symlink(outside.c_str(), at.c_str()) == 0; }, 0,
            "" },
        { "named pipe", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; }, EINVAL,
            "not a regular file but a named pipe" },
        { "folder", [](const std::string& at) { return ::mkdir(at.c_str(), 0755) == 0; }, EINVAL,
            "not a regular file but a folder" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = base + "/" + std::to_string(&c - cases);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string target = folder + "/pano.jpg";
        ASSERT_TRUE(c.prepare(target));
        struct stat before { };
        const bool existed = ::lstat(target.c_str(), &before) == 0;
        const std::vector<std::string> outsideBefore = entriesOf(outside);
        const std::string notes = readAll(outside + "/notes.txt");

        std::string why;
        const int cause = writeFileBeside(target, "stitched", 8, &why);
        EXPECT_EQ(cause, c.cause) << why;
        EXPECT_EQ(entriesOf(folder), std::vector<std::string> { "pano.jpg" }) << "something was left beside the name";
        EXPECT_EQ(entriesOf(outside), outsideBefore) << "a file was made or removed outside the folder";
        EXPECT_EQ(readAll(outside + "/notes.txt"), notes) << "the user's file was written";
        struct stat after { };
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        if (c.cause == 0) {
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(readAll(target), "stitched");
            if (existed && S_ISREG(before.st_mode)) {
                EXPECT_EQ(after.st_mode & 07777, 0640u) << "the replaced file's permissions are kept";
            }
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "what stood at the name was replaced";
        }
    }
}

// A folder that is itself a link (the user chose it so) takes the file; a
// folder that is not there takes nothing; a file dropped before it is
// committed, or a library that wrote it by path and put its own file there,
// leave the name as they should.
TEST(FileBeside, FoldersThatAreLinksAndFilesWrittenByPath)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string real = base + "/real";
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(real.c_str(), (base + "/chosen").c_str()), 0);
    EXPECT_EQ(writeFileBeside(base + "/chosen/track.gpx", "<gpx/>", 6), 0);
    EXPECT_EQ(readAll(real + "/track.gpx"), "<gpx/>");
    EXPECT_EQ(linkTarget(base + "/chosen"), real) << "the chosen folder's link stays";
    EXPECT_EQ(entriesOf(real), std::vector<std::string> { "track.gpx" });

    std::string why;
    EXPECT_EQ(writeFileBeside(base + "/missing/track.gpx", "x", 1, &why), ENOENT);
    EXPECT_FALSE(why.empty());

    writeAll(real + "/pano.exr", "before");
    {
        velmor::FileBeside file(real + "/pano.exr");
        ASSERT_EQ(file.open(), 0);
        // The file keeps the name, so a library picking its format by the name picks it.
        EXPECT_EQ(file.path().substr(file.path().rfind('/')), "/pano.exr");
        writeAll(file.path(), "half written");
    } // dropped uncommitted
    EXPECT_EQ(readAll(real + "/pano.exr"), "before");
    EXPECT_EQ(entriesOf(real), (std::vector<std::string> { "pano.exr", "track.gpx" }));

    // A library that writes beside its own path and renames over it.
    velmor::FileBeside file(real + "/pano.exr");
    ASSERT_EQ(file.open(), 0);
    writeAll(file.path() + ".part", "the library's");
    ASSERT_EQ(::rename((file.path() + ".part").c_str(), file.path().c_str()), 0);
    writeAll(file.path() + ".scratch", "left by the library");
    EXPECT_EQ(file.commit(&why), 0) << why;
    EXPECT_EQ(readAll(real + "/pano.exr"), "the library's");
    EXPECT_EQ(entriesOf(real), (std::vector<std::string> { "pano.exr", "track.gpx" }));
}

namespace {

// Sets the time `path` was last changed to an hour ago (a link itself, not what it names).
bool makeOld(const std::string& path)
{
    const struct timespec old[2] = { { 0, UTIME_OMIT }, { ::time(nullptr) - 3600, 0 } };
    return ::utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

// What a write beside its name left when its program ended midway (made here
// by the studio's own writer, in a child killed before it was done) is
// removed once it is old; what may still be written (by another program into
// the same folder) stays, and so does whatever is not exactly such a folder:
// a user's own hidden folders of those names and shapes, of every age, and a
// leftover someone put more into.
TEST(FileBeside, OnlyLeftoversTheStudioMadeAreRemovedOnceOld)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string elsewhere = base + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    writeAll(elsewhere + "/keep.jpg", "the user's");
    ASSERT_TRUE(makeOld(elsewhere + "/keep.jpg"));
    const std::string out = base + "/out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);

    // The studio's own, killed midway.
    const std::string killed = fixtures::leaveUnfinishedWrite(out + "/pano.jpg", "half a photo");
    const std::string killedTrack = fixtures::leaveUnfinishedWrite(out + "/track.GPX", "<gpx");
    const std::string fresh = fixtures::leaveUnfinishedWrite(out + "/fresh.jpg", "being written");
    const std::string growing = fixtures::leaveUnfinishedWrite(out + "/growing.exr", "growing");
    const std::string added = fixtures::leaveUnfinishedWrite(out + "/added.jpg", "half");
    const std::string nested = fixtures::leaveUnfinishedWrite(out + "/nested.jpg", "half");
    const std::string opened = fixtures::leaveUnfinishedWrite(out + "/opened.jpg", "half");
    for (const std::string& f : { killed, killedTrack, fresh, growing, added, nested, opened })
        ASSERT_FALSE(f.empty());
    writeAll(added + "/notes.txt", "the user's notes");
    ASSERT_EQ(::mkdir((nested + "/inner").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(opened.c_str(), 0755), 0);
    for (const std::string& f : { killed, killedTrack, growing, added, nested, opened }) {
        for (const std::string& name : entriesOf(f)) {
            if (f != growing)
                ASSERT_TRUE(makeOld(f + "/" + name));
        }
        ASSERT_TRUE(makeOld(f));
    }

    // A user's own hidden folders and files that look like leftovers: the
    // names of such folders, with the one file they tell, this user's
    // folder mode, two files, a link; fresh, ten minutes and a year old.
    struct Mine {
        const char* name;
        std::vector<const char*> files;
    };
    const Mine mine[] = {
        { ".novel.writing-drafts", { "chapter1.txt", "chapter2.txt" } },
        { ".pano.jpg.writing-a1B2c3", { "pano.jpg" } },
        { ".track.GPX.writing-Zz9Yy8", { "track.GPX" } },
        { ".pano.jpg.writing-a1B2c3.0123abcd", { "pano.jpg" } },
        { ".diary.writing-", { "diary" } },
    };
    const int ages[] = { 0, 600, 365 * 24 * 3600 };
    auto setAge = [](const std::string& path, int age) {
        const struct timespec then[2] = { { 0, UTIME_OMIT }, { ::time(nullptr) - age, 0 } };
        return ::utimensat(AT_FDCWD, path.c_str(), then, AT_SYMLINK_NOFOLLOW) == 0;
    };
    std::vector<std::string> kept;
    for (const int age : ages) {
        const std::string folder = base + "/mine" + std::to_string(age);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        for (const Mine& m : mine) {
            const std::string at = folder + "/" + m.name;
            ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
            for (const char* f : m.files) {
                writeAll(at + "/" + f, std::string("the user's ") + f);
                ASSERT_TRUE(setAge(at + "/" + f, age));
            }
            ASSERT_TRUE(setAge(at, age));
            kept.push_back(at);
        }
        const std::string link = folder + "/.linked.jpg.writing-a1B2c3";
        ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
        ASSERT_TRUE(setAge(link, age));
        EXPECT_EQ(velmor::FileBeside::removeLeftovers(folder, 120), 0) << "age " << age;
    }
    for (const std::string& at : kept) {
        const std::string name = at.substr(at.rfind('/') + 1);
        for (const Mine& m : mine) {
            if (name == m.name) {
                for (const char* f : m.files)
                    EXPECT_EQ(readAll(at + "/" + f), std::string("the user's ") + f) << at;
            }
        }
    }

    EXPECT_EQ(velmor::FileBeside::removeLeftovers(out, 120), 2);
    struct stat st;
    EXPECT_NE(::lstat(killed.c_str(), &st), 0) << "a killed photo's folder stays";
    EXPECT_NE(::lstat(killedTrack.c_str(), &st), 0) << "a killed track's folder stays";
    EXPECT_EQ(readAll(fresh + "/fresh.jpg"), "being written") << "a write of a moment ago was removed";
    EXPECT_EQ(readAll(growing + "/growing.exr"), "growing") << "a file still growing was removed";
    EXPECT_EQ(readAll(added + "/notes.txt"), "the user's notes");
    EXPECT_EQ(readAll(added + "/added.jpg"), "half");
    EXPECT_EQ(entriesOf(nested), (std::vector<std::string> { "inner", "nested.jpg" }));
    EXPECT_EQ(readAll(opened + "/opened.jpg"), "half") << "a folder opened to others is no longer the studio's alone";
    EXPECT_EQ(readAll(elsewhere + "/keep.jpg"), "the user's");
}

namespace {

// Another user, who owns the files of another owner here.
constexpr uid_t kOtherUser = 65534;

// The studio's writers, each writing `bytes` as `path`: whether it reports
// the file written.
struct Writer {
    const char* name;
    std::function<bool(const std::string& path, const std::string& bytes)> write;
};

const Writer kWriters[] = {
    { "a file written beside its name",
        [](const std::string& path, const std::string& bytes) {
            return writeFileBeside(path, bytes.data(), bytes.size()) == 0;
        } },
    { "an output stream",
        [](const std::string& path, const std::string& bytes) {
            auto out = FileStream::getOutputFileStream(path);
            if (!out)
                return false;
            out->write(bytes.data(), std::streamsize(bytes.size()));
            return FileStream::finish(out);
        } },
    { "a stream of the C library",
        [](const std::string& path, const std::string& bytes) {
            FILE* file = nullptr;
            velmor::fopenwb(&file, path);
            if (!file)
                return false;
            const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
            return std::fclose(file) == 0 && wrote;
        } },
    { "a whole write",
        [](const std::string& path, const std::string& bytes) {
            return velmor::writeBytesToFile(path, bytes.data(), bytes.size(), false);
        } },
};

} // namespace

// A rename needs only the folder's permission, the truncating open it stands
// for needed the file's: in a folder anyone may write, a file of another
// user's and a read-only file of the user's own are refused by every writer
// as that open refused them, and stay as they were; a file the user may
// write is written and keeps its owner and permissions (another user's
// file anyone may write is written into, as that open did). The superuser, who may write
// any file, is run here in a child without the capabilities that let it (so
// it meets permissions as their bits say, as any user does). With them, it
// replaces another user's file, which keeps its owner.
TEST(FileBeside, AFileTheUserMayNotWriteIsRefusedByEveryWriter)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another owner are made by the superuser";
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_EQ(::chmod(base.c_str(), 0777), 0);
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool replaced;
    };
    const Case cases[] = {
        { "another user's file", kOtherUser, 0644, false },
        { "another user's file anyone may write", kOtherUser, 0666, true },
        { "the user's read-only file", 0, 0444, false },
        { "the user's file", 0, 0640, true },
    };
    auto prepare = [&](const Case& c, const Writer& w) {
        const std::string folder = base + "/" + std::to_string(&w - kWriters) + "-" + std::to_string(&c - cases);
        EXPECT_EQ(::mkdir(folder.c_str(), 0777), 0);
        EXPECT_EQ(::chmod(folder.c_str(), 0777), 0);
        const std::string target = folder + "/pano.jpg";
        writeAll(target, "the photo of before");
        EXPECT_EQ(::chown(target.c_str(), c.owner, c.owner), 0);
        EXPECT_EQ(::chmod(target.c_str(), c.mode), 0);
        return target;
    };
    std::vector<std::string> targets;
    for (const Writer& w : kWriters) {
        for (const Case& c : cases)
            targets.push_back(prepare(c, w));
    }
    EXPECT_TRUE(vetest::passesInChild([&] {
        if (!vetest::dropFileCapabilities()) {
            ADD_FAILURE() << "the capabilities could not be dropped";
            return;
        }
        size_t at = 0;
        for (const Writer& w : kWriters) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(w.name) + ", " + c.name);
                const std::string& target = targets[at++];
                EXPECT_EQ(w.write(target, "stitched"), c.replaced);
                EXPECT_EQ(readAll(target), c.replaced ? "stitched" : "the photo of before");
                struct stat st { };
                EXPECT_EQ(::lstat(target.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, c.owner);
                EXPECT_EQ(st.st_mode & 07777, c.mode);
                const std::string folder = target.substr(0, target.rfind('/'));
                EXPECT_EQ(entriesOf(folder), std::vector<std::string> { "pano.jpg" });
            }
        }
    })) << "a case failed in the child, see above";

    // The cause is told.
    const std::string readOnly = base + "/read-only.gpx";
    writeAll(readOnly, "<gpx/>");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    {
        vetest::OwnerBitsOnThisThread asAnyUser;
        ASSERT_TRUE(asAnyUser.ok());
        std::string why;
        EXPECT_EQ(writeFileBeside(readOnly, "x", 1, &why), EACCES);
        EXPECT_EQ(why, "the file there may not be written: Permission denied");
        // Made read-only after it was opened: the rename refuses it all the same.
        const std::string later = base + "/later.gpx";
        writeAll(later, "<gpx/>");
        velmor::FileBeside file(later);
        ASSERT_EQ(file.open(&why), 0) << why;
        ASSERT_EQ(::chmod(later.c_str(), 0444), 0);
        EXPECT_EQ(file.commit(&why), EACCES);
        EXPECT_EQ(readAll(later), "<gpx/>");
    }

    // The superuser, who may write it in place, replaces another user's
    // file, and it stays theirs.
    const std::string theirs = base + "/theirs.jpg";
    writeAll(theirs, "the photo of before");
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0604), 0);
    EXPECT_EQ(writeFileBeside(theirs, "stitched", 8), 0);
    struct stat st { };
    ASSERT_EQ(::lstat(theirs.c_str(), &st), 0);
    EXPECT_EQ(readAll(theirs), "stitched");
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(st.st_gid, kOtherUser);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// A team's folder (set-group-id, 2775) holds a team mate's photo (0664) the
// user may write by the group, and a photo whose ACL grants the user write:
// every writer writes each of them as the truncating open of before did,
// into the file, which keeps its owner, group, mode, ACL and attributes, and
// leaves nothing beside it. Run as an ordinary user in a team, in a child.
TEST(FileBeside, AFileTheUserMayWriteButDoesNotOwnIsWrittenKeepingItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another owner are made by the superuser";
    constexpr uid_t kUser = 4101, kMate = 4102;
    constexpr gid_t kTeam = 4200, kUsersOwn = 4201;
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    struct Case {
        const char* name;
        gid_t group;
        mode_t mode;
        bool acl; // grants the user write
    };
    const Case cases[] = {
        { "a team mate's photo in the team's folder", kTeam, 0664, false },
        { "a photo whose ACL grants the user write", kMate, 0644, true },
    };
    const std::string acl = vetest::aclValue({ { vetest::kAclUserObj, 6, vetest::kAclNoId },
        { vetest::kAclUser, 6, kUser }, { vetest::kAclGroupObj, 4, vetest::kAclNoId },
        { vetest::kAclMask, 6, vetest::kAclNoId }, { vetest::kAclOther, 4, vetest::kAclNoId } });
    std::vector<std::string> targets;
    for (const Writer& w : kWriters) {
        for (const Case& c : cases) {
            const std::string folder = base + "/" + std::to_string(&w - kWriters) + "-" + std::to_string(&c - cases);
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            ASSERT_EQ(::chown(folder.c_str(), kMate, kTeam), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
            const std::string target = folder + "/pano.jpg";
            writeAll(target, "the mate's photo");
            ASSERT_EQ(::chown(target.c_str(), kMate, c.group), 0);
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            ASSERT_TRUE(vetest::setAttribute(target, "user.comment", "the mate's comment")) << std::strerror(errno);
            if (c.acl) {
                ASSERT_TRUE(vetest::setAttribute(target, "system.posix_acl_access", acl)) << std::strerror(errno);
            }
            targets.push_back(target);
        }
    }
    EXPECT_TRUE(vetest::passesInChild([&] {
        if (!vetest::becomeUser(kUser, kUsersOwn, { kUsersOwn, kTeam })) {
            ADD_FAILURE() << "the user could not be become: " << std::strerror(errno);
            return;
        }
        size_t at = 0;
        for (const Writer& w : kWriters) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(w.name) + ", " + c.name);
                const std::string& target = targets[at++];
                struct stat before { };
                EXPECT_EQ(::lstat(target.c_str(), &before), 0);
                EXPECT_TRUE(w.write(target, "stitched"));
                EXPECT_EQ(readAll(target), "stitched");
                struct stat st { };
                EXPECT_EQ(::lstat(target.c_str(), &st), 0);
                EXPECT_EQ(st.st_ino, before.st_ino) << "not written into the file";
                EXPECT_EQ(st.st_uid, kMate);
                EXPECT_EQ(st.st_gid, c.group);
                EXPECT_EQ(st.st_mode & 07777, before.st_mode & 07777);
                EXPECT_EQ(vetest::attributeOf(target, "user.comment"), "the mate's comment");
                if (c.acl) {
                    EXPECT_EQ(vetest::attributeOf(target, "system.posix_acl_access"), acl);
                }
                const std::string folder = target.substr(0, target.rfind('/'));
                EXPECT_EQ(entriesOf(folder), std::vector<std::string> { "pano.jpg" });
            }
        }
    })) << "a case failed in the child, see above";
}

namespace {

// Where a write into a file in place is cut (in the copy kept of what the
// file held when not `cutInto`), and how: the write fails there (`cutCause`
// an errno value) or its process is killed there (`cutCause` 0).
int64_t cutAt = -1;
bool cutInto = true;
int cutCause = 0;

int cutTheWrite(bool into, int64_t offset)
{
    if (cutAt < 0 || into != cutInto || offset < cutAt)
        return 0;
    if (cutCause == 0)
        ::raise(SIGKILL);
    return cutCause;
}

// `mib` MiB of a photo, every byte of which differs from the same byte of
// the other seed's.
std::string photoBytes(int mib, int seed)
{
    std::string bytes(size_t(mib) << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 4093 + size_t(seed) * 101) % 251);
    return bytes;
}

// A team mate's photo holding `bytes` as "pano.jpg" in a team's folder
// `folder` (made), which the user may write by the group: its path, or empty.
std::string matesPhoto(const std::string& folder, uid_t mate, gid_t team, const std::string& bytes)
{
    if (::mkdir(folder.c_str(), 0755) != 0 || ::chown(folder.c_str(), mate, team) != 0
        || ::chmod(folder.c_str(), 02775) != 0)
        return std::string();
    const std::string target = folder + "/pano.jpg";
    writeAll(target, bytes);
    if (::chown(target.c_str(), mate, team) != 0 || ::chmod(target.c_str(), 0664) != 0)
        return std::string();
    return target;
}

} // namespace

// A team mate's 10 MiB photo in the team's folder, which the user may write
// by the group and so writes into: a write that fails at the third MiB (or
// later) leaves the photo as it was at once, and one whose writer is killed
// there leaves its bytes beside it, which the next sweep of the folder puts
// back; either way the photo keeps its owner, group, mode and attributes,
// and nothing stays beside it. So it is when the write fails, or its writer
// is killed, while it keeps the photo's bytes, before anything is written
// into the photo. A photo changed since the kill by someone else is left as
// it is, and so are its bytes of before. Run as an ordinary user in the
// team, each write in a child of its own.
TEST(FileBeside, ATeamMatesPhotoWhoseWriteIntoItIsCutIsWholeAfterwards)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another owner are made by the superuser";
    constexpr uid_t kUser = 4111, kMate = 4112;
    constexpr gid_t kTeam = 4210;
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    struct Case {
        const char* name;
        int newMib; // the new photo's size
        int cutMib; // where the write is cut
        bool into; // cut in the photo (else in the copy of what it held)
        int cause; // 0: killed
        bool changedSince; // by someone else, after the kill
        // Where a sweep's putting back of the photo's bytes was cut in its
        // turn (0: it was not), by a kill of the studio while it swept.
        int putBackCutMib;
    };
    const Case cases[] = {
        { "a write that fails at the third MiB", 12, 2, true, ENOSPC, false },
        { "a write of a smaller photo that fails at the third MiB", 8, 2, true, EIO, false },
        { "a writer killed at the third MiB", 12, 2, true, 0, false },
        { "a writer of a smaller photo killed at the third MiB", 8, 2, true, 0, false },
        { "a writer killed past what the photo held", 12, 11, true, 0, false },
        { "a writer killed, the photo changed since", 12, 2, true, 0, true },
        { "a writer killed while it keeps what the photo held", 12, 2, false, 0, false },
        { "a copy of what the photo held that fails", 12, 2, false, ENOSPC, false },
        { "a writer killed at the third MiB, the putting back killed at the second", 12, 2, true, 0, false, 1 },
        { "a writer of a smaller photo killed, the putting back killed at the second MiB", 8, 2, true, 0, false, 1 },
        { "a writer killed past what the photo held, the putting back killed", 12, 11, true, 0, false, 4 },
    };
    const std::string before = photoBytes(10, 1);
    std::vector<std::string> targets;
    for (const Case& c : cases) {
        const std::string target = matesPhoto(base + "/" + std::to_string(&c - cases), kMate, kTeam, before);
        ASSERT_FALSE(target.empty()) << std::strerror(errno);
        ASSERT_TRUE(vetest::setAttribute(target, "user.comment", "the mate's comment")) << std::strerror(errno);
        targets.push_back(target);
    }
    std::vector<ino_t> inodes;
    for (const std::string& target : targets) {
        struct stat st { };
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        inodes.push_back(st.st_ino);
    }
    // The photo as it was, written into and no other file.
    auto asItWas = [&](const std::string& target, ino_t inode) {
        EXPECT_TRUE(readAll(target) == before) << "the photo is not what it was";
        struct stat st { };
        EXPECT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, inode);
        EXPECT_EQ(st.st_uid, kMate);
        EXPECT_EQ(st.st_gid, kTeam);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        EXPECT_EQ(vetest::attributeOf(target, "user.comment"), "the mate's comment");
        EXPECT_EQ(entriesOf(target.substr(0, target.rfind('/'))), std::vector<std::string> { "pano.jpg" });
    };
    // The writes, each cut, and what they leave at once.
    EXPECT_TRUE(vetest::passesInChild([&] {
        ASSERT_TRUE(vetest::becomeUser(kUser, kUser, { kTeam })) << std::strerror(errno);
        size_t at = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string& target = targets[at++];
            const std::string folder = target.substr(0, target.rfind('/'));
            const std::string after = photoBytes(c.newMib, 2);
            cutAt = int64_t(c.cutMib) << 20;
            cutInto = c.into;
            cutCause = c.cause;
            velmor::inPlaceWriteHookForTests = cutTheWrite;
            std::fflush(nullptr);
            const pid_t writer = ::fork();
            if (writer == 0) {
                std::string why;
                const int cause = writeFileBeside(target, after.data(), after.size(), &why);
                std::printf("the write ended: %s\n", why.c_str());
                std::fflush(nullptr);
                ::_exit(cause == c.cause ? 0 : 1);
            }
            velmor::inPlaceWriteHookForTests = nullptr;
            int status = 0;
            ASSERT_EQ(::waitpid(writer, &status, 0), writer);
            if (c.cause != 0) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail with its cause";
                asItWas(target, inodes[at - 1]);
                continue;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed";
            // Cut where it was: the new photo up to there, the old after
            // (all of it, cut while what it held was kept).
            const std::string cut = readAll(target);
            const size_t written = c.into ? size_t(c.cutMib) << 20 : 0;
            ASSERT_EQ(cut.size(), std::max(before.size(), written));
            EXPECT_TRUE(cut.compare(0, written, after, 0, written) == 0);
            EXPECT_TRUE(written >= before.size() || cut.compare(written, std::string::npos, before, written) == 0);
            EXPECT_EQ(entriesOf(folder).size(), 3u) << "its bytes and the new photo are not kept beside it";
            // Not yet old, nothing is swept.
            EXPECT_EQ(velmor::FileBeside::removeLeftovers(folder, 120), 0);
            EXPECT_TRUE(readAll(target) == cut);
            if (c.changedSince)
                writeAll(target, "the photo the mate made since");
            if (c.putBackCutMib > 0) {
                // A sweep killed while it put the bytes back leaves them up
                // to where it was, what the cut write left after that.
                const size_t back = size_t(c.putBackCutMib) << 20;
                const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0) << std::strerror(errno);
                EXPECT_EQ(::pwrite(fd, before.data(), back, 0), ssize_t(back));
                ::close(fd);
            }
        }
    })) << "a case failed in the child, see above";
    // An export into the folder a while later.
    for (const std::string& target : targets) {
        const std::string folder = target.substr(0, target.rfind('/'));
        for (const std::string& name : entriesOf(folder)) {
            const std::string path = folder + "/" + name;
            for (const std::string& inner : name == "pano.jpg" ? std::vector<std::string>() : entriesOf(path))
                ASSERT_TRUE(makeOld(path + "/" + inner));
            ASSERT_TRUE(makeOld(path));
        }
    }
    EXPECT_TRUE(vetest::passesInChild([&] {
        ASSERT_TRUE(vetest::becomeUser(kUser, kUser, { kTeam })) << std::strerror(errno);
        size_t at = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string& target = targets[at++];
            const std::string folder = target.substr(0, target.rfind('/'));
            if (c.changedSince) {
                EXPECT_EQ(velmor::FileBeside::removeLeftovers(folder, 120), 0);
                EXPECT_EQ(readAll(target), "the photo the mate made since");
                EXPECT_EQ(entriesOf(folder).size(), 3u) << "what the photo held is not kept";
                continue;
            }
            EXPECT_EQ(velmor::FileBeside::removeLeftovers(folder, 120), c.cause != 0 ? 0 : 2);
            asItWas(target, inodes[at - 1]);
        }
    })) << "a case failed in the child, see above";
}

// The studio keeps a record of its writes in place under way: at its next
// start, a team mate's photo whose writer was killed midway gets its own
// bytes back at once, young as what the kill left is (the sweep of its folder
// would wait for it to be old), and nothing stays beside it; so it is when
// the writer was killed while it kept the photo's bytes, and past what the
// photo held. A photo changed since by someone else stays as it is, with what
// it held beside it, and off the record. A second start finds nothing to do,
// and a write that ended leaves nothing on the record.
TEST(FileBeside, ATeamMatesPhotoWhoseWriteWasKilledIsWholeAgainAtTheNextStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another owner are made by the superuser";
    constexpr uid_t kUser = 4113, kMate = 4114;
    constexpr gid_t kTeam = 4211;
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    const std::string home = base + "/home";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
    struct Case {
        const char* name;
        int newMib;
        int cutMib;
        bool into; // killed while writing into the photo (else while keeping its bytes)
        bool changedSince;
    };
    const Case cases[] = {
        { "killed at the third MiB", 12, 2, true, false },
        { "a smaller photo, killed at the third MiB", 8, 2, true, false },
        { "killed past what the photo held", 12, 11, true, false },
        { "killed while it kept what the photo held", 12, 2, false, false },
        { "killed, the photo changed since", 12, 2, true, true },
        { "not killed", 12, -1, true, false },
    };
    const std::string before = photoBytes(10, 1);
    std::vector<std::string> targets;
    for (const Case& c : cases) {
        targets.push_back(matesPhoto(base + "/" + std::to_string(&c - cases), kMate, kTeam, before));
        ASSERT_FALSE(targets.back().empty()) << std::strerror(errno);
    }
    EXPECT_TRUE(vetest::passesInChild([&] {
        ASSERT_TRUE(vetest::becomeUser(kUser, kUser, { kTeam })) << std::strerror(errno);
        size_t at = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string& target = targets[at];
            const std::string folder = target.substr(0, target.rfind('/'));
            // Each start's record in a folder of its own, made by the start.
            const std::string record = home + "/config" + std::to_string(at++) + "/studio/writes-in-place";
            const std::string after = photoBytes(c.newMib, 2);
            cutAt = int64_t(c.cutMib) << 20;
            cutInto = c.into;
            cutCause = 0;
            std::fflush(nullptr);
            const pid_t studio = ::fork();
            if (studio == 0) {
                EXPECT_EQ(velmor::putBackUnfinishedWritesInPlace(record), 0);
                velmor::inPlaceWriteHookForTests = cutTheWrite;
                const int cause = writeFileBeside(target, after.data(), after.size());
                std::fflush(nullptr);
                ::_exit(cause == 0 && !::testing::Test::HasFailure() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(studio, &status, 0), studio);
            if (c.cutMib < 0) {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write failed";
                EXPECT_TRUE(readAll(target) == after);
                EXPECT_EQ(readAll(record), "") << "a write that ended is on the record";
                continue;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed";
            EXPECT_EQ(entriesOf(folder).size(), 3u) << "its bytes and the new photo are not kept beside it";
            EXPECT_NE(readAll(record), "") << "the write is not on the record";
            if (c.into)
                EXPECT_FALSE(readAll(target) == before) << "the kill came before the photo was written into";
            if (c.changedSince)
                writeAll(target, "the photo the mate made since");
            // The next start, at once.
            EXPECT_EQ(velmor::putBackUnfinishedWritesInPlace(record), c.changedSince ? 0 : 1);
            if (c.changedSince) {
                EXPECT_EQ(readAll(target), "the photo the mate made since");
                EXPECT_EQ(entriesOf(folder).size(), 3u) << "what the photo held is not kept";
            } else {
                EXPECT_TRUE(readAll(target) == before) << "the photo is not what it was";
                EXPECT_EQ(entriesOf(folder), std::vector<std::string> { "pano.jpg" });
                struct stat st { };
                EXPECT_EQ(::lstat(target.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, kMate);
                EXPECT_EQ(st.st_gid, kTeam);
            }
            EXPECT_EQ(readAll(record), "") << "settled, it stays on the record";
            EXPECT_EQ(velmor::putBackUnfinishedWritesInPlace(record), 0) << "a second start";
        }
    })) << "a case failed in the child, see above";
}

// Written into or replaced, a file keeps what the system keeps it from: an
// append-only or an immutable file, the user's own or a team mate's the user
// may write by the group, is refused by every writer and stays as it was.
TEST(FileBeside, AppendOnlyAndImmutableFilesAreNeverWrittenOver)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "inode flags are given by the superuser";
    constexpr uid_t kUser = 4101, kMate = 4102;
    constexpr gid_t kTeam = 4200;
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    struct Case {
        const char* name;
        uid_t owner;
        int flag;
    };
    const Case cases[] = {
        { "the user's append-only file", kUser, FS_APPEND_FL },
        { "a mate's append-only file", kMate, FS_APPEND_FL },
        { "the user's immutable file", kUser, FS_IMMUTABLE_FL },
        { "a mate's immutable file", kMate, FS_IMMUTABLE_FL },
    };
    std::vector<std::string> targets;
    std::vector<std::unique_ptr<vetest::InodeFlag>> flags;
    for (const Writer& w : kWriters) {
        for (const Case& c : cases) {
            const std::string folder = base + "/" + std::to_string(&w - kWriters) + "-" + std::to_string(&c - cases);
            ASSERT_EQ(::mkdir(folder.c_str(), 0775), 0);
            ASSERT_EQ(::chown(folder.c_str(), kMate, kTeam), 0);
            const std::string target = folder + "/pano.jpg";
            writeAll(target, "the photo of before");
            ASSERT_EQ(::chown(target.c_str(), c.owner, kTeam), 0);
            ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
            flags.push_back(std::make_unique<vetest::InodeFlag>(target, c.flag));
            if (!flags.back()->made)
                GTEST_SKIP() << "no inode flags on this volume: " << std::strerror(errno);
            targets.push_back(target);
        }
    }
    EXPECT_TRUE(vetest::passesInChild([&] {
        ASSERT_TRUE(vetest::becomeUser(kUser, kUser, { kTeam })) << std::strerror(errno);
        size_t at = 0;
        for (const Writer& w : kWriters) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(w.name) + ", " + c.name);
                const std::string& target = targets[at++];
                EXPECT_FALSE(w.write(target, "stitched"));
                EXPECT_EQ(readAll(target), "the photo of before");
                const std::string folder = target.substr(0, target.rfind('/'));
                EXPECT_EQ(entriesOf(folder), std::vector<std::string> { "pano.jpg" });
            }
        }
    })) << "a case failed in the child, see above";
}

// A write into the file takes the room first, for what the file holds (kept
// beside it) and for the new content: on a volume without it, full or with
// room for the first alone, the write is refused with its cause and the file
// holds what it held, never part of the new content, and no more room on the
// volume than it held (a volume may keep what it could get of a request it
// refuses: ext4 keeps all it finds free), with nothing left beside it; with
// room it holds the new content exactly. On a tmpfs and on ext4.
TEST(FileBeside, AWriteInPlaceWithoutRoomLeavesTheFileAsItWas)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string newFile = base + "/new.jpg";
    writeAll(newFile, std::string(48 << 10, 'n'));
    struct Case {
        const char* name;
        bool ext4;
        off_t left; // free bytes left beside the file: none, or room for what it holds
    };
    const Case cases[] = {
        { "a full tmpfs", false, 0 },
        { "a tmpfs with room for what the file holds alone", false, 16 << 10 },
        { "a full ext4 volume", true, 0 },
        { "an ext4 volume with room for what the file holds alone", true, 16 << 10 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string volume = base + "/volume" + std::to_string(&c - cases);
        ASSERT_EQ(::mkdir(volume.c_str(), 0755), 0);
        auto body = [&] {
            const std::string target = volume + "/pano.jpg";
            const std::string before(8 << 10, 'o');
            writeAll(target, before);
            // The rest of the volume taken.
            const std::string filler = volume + "/filler";
            if (c.left == 0) {
                std::ofstream fill(filler, std::ios::binary);
                const std::string block(4096, 'f');
                while (fill.write(block.data(), std::streamsize(block.size())) && fill.flush()) {
                }
            } else {
                struct statvfs free { };
                ASSERT_EQ(::statvfs(volume.c_str(), &free), 0);
                const velmor::UniqueFd fill(::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
                ASSERT_EQ(::fallocate(fill.get(), 0, 0, off_t(free.f_bavail * free.f_frsize) - c.left), 0)
                    << std::strerror(errno);
            }
            struct stat held { };
            ASSERT_EQ(::stat(target.c_str(), &held), 0);
            const velmor::UniqueFd from(::open(newFile.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(from);
            std::string why;
            EXPECT_EQ(velmor::writeInPlace(target, from.get(), &why), ENOSPC) << why;
            EXPECT_EQ(readAll(target), before) << "part of the new content was written";
            struct stat st { };
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_blocks, held.st_blocks) << "the file holds room it did not hold";
            std::vector<std::string> names = entriesOf(volume);
            names.erase(std::remove(names.begin(), names.end(), "lost+found"), names.end());
            EXPECT_EQ(names, (std::vector<std::string> { "filler", "pano.jpg" }));
            ASSERT_EQ(::unlink(filler.c_str()), 0);
            EXPECT_EQ(velmor::writeInPlace(target, from.get(), &why), 0) << why;
            EXPECT_EQ(readAll(target), std::string(48 << 10, 'n'));
        };
        const fixtures::SmallDiskRun run = c.ext4
            ? fixtures::onExt4Volume(volume, volume + ".img", 1 << 10, { "-m", "0" }, body)
            : fixtures::onSmallDisk(volume, "size=64k", body);
        if (run == fixtures::SmallDiskRun::NoSmallDisk)
            GTEST_SKIP() << "no small file system here (see the reason above)";
        EXPECT_EQ(run, fixtures::SmallDiskRun::Passed);
    }
}

// A file the user owns, replaced by a new one, keeps its ACL entries and
// extended attributes, takes none it did not have (a folder's default ACL
// gives a new file some), and loses its set-user-id and set-group-id bits
// as a write into it would clear them.
TEST(FileBeside, AReplacingFileKeepsTheAclAndAttributesAndNoSetIdBits)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string acl = vetest::aclValue({ { vetest::kAclUserObj, 6, vetest::kAclNoId },
        { vetest::kAclUser, 4, 65534 }, { vetest::kAclGroupObj, 4, vetest::kAclNoId },
        { vetest::kAclMask, 4, vetest::kAclNoId }, { vetest::kAclOther, 0, vetest::kAclNoId } }); // 0640
    const std::string inherited = vetest::aclValue({ { vetest::kAclUserObj, 7, vetest::kAclNoId },
        { vetest::kAclUser, 7, 65533 }, { vetest::kAclGroupObj, 5, vetest::kAclNoId },
        { vetest::kAclMask, 7, vetest::kAclNoId }, { vetest::kAclOther, 5, vetest::kAclNoId } });
    struct Case {
        const char* name;
        mode_t mode;
        bool acl;
        bool attributes;
        mode_t after;
    };
    const Case cases[] = {
        { "set-user-id, an ACL and attributes", 04640, true, true, 0640 },
        { "set-group-id and attributes", 02750, false, true, 0750 },
        { "an ACL alone", 0640, true, false, 0640 },
        { "nothing (the folder's default ACL)", 0644, false, false, 0644 },
    };
    for (const Writer& w : kWriters) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.name);
            const std::string folder = base + "/" + std::to_string(&w - kWriters) + "-" + std::to_string(&c - cases);
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            // Whatever the folder gives its new files, the file keeps its own.
            ASSERT_TRUE(vetest::setAttribute(folder, "system.posix_acl_default", inherited)) << std::strerror(errno);
            const std::string target = folder + "/pano.jpg";
            writeAll(target, "the photo of before");
            ASSERT_EQ(::removexattr(target.c_str(), "system.posix_acl_access"), 0) << "the default gave it none";
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            if (c.acl) {
                ASSERT_TRUE(vetest::setAttribute(target, "system.posix_acl_access", acl)) << std::strerror(errno);
            }
            if (c.attributes) {
                ASSERT_TRUE(vetest::setAttribute(target, "user.comment", "taken at dawn"));
                ASSERT_TRUE(vetest::setAttribute(target, "user.xdg.origin.url", std::string("a\0b", 3)));
            }
            struct stat before { };
            ASSERT_EQ(::lstat(target.c_str(), &before), 0);
            EXPECT_TRUE(w.write(target, "stitched"));
            EXPECT_EQ(readAll(target), "stitched");
            struct stat st { };
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            EXPECT_NE(st.st_ino, before.st_ino) << "written in place, not replaced";
            EXPECT_EQ(st.st_mode & 07777, c.after);
            bool present = false;
            const std::string got = vetest::attributeOf(target, "system.posix_acl_access", &present);
            EXPECT_EQ(present, c.acl);
            if (c.acl) {
                EXPECT_EQ(got, acl);
            }
            EXPECT_EQ(vetest::attributeOf(target, "user.comment", &present), c.attributes ? "taken at dawn" : "");
            EXPECT_EQ(present, c.attributes);
            EXPECT_EQ(vetest::attributeOf(target, "user.xdg.origin.url"), c.attributes ? std::string("a\0b", 3) : "");
            EXPECT_EQ(entriesOf(folder), std::vector<std::string> { "pano.jpg" });
        }
    }
}

// The trusted and security attributes the superuser gives a file are kept
// by every writer that replaces it where the process may set them, as a
// copying tool keeps them: the superuser's writes keep them (but a
// capability, which a write into the file clears); an ordinary user's write
// of a file of the user's own, which may not set them (nor see the trusted
// ones), replaces it all the same, keeping the user's attributes.
TEST(FileBeside, TrustedAndSecurityAttributesAreKeptWhereTheProcessMaySetThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "trusted and security attributes are given by the superuser";
    constexpr uid_t kUser = 4121;
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    // A capability to bind low ports (revision 2, effective).
    std::string capability(20, '\0');
    const uint32_t words[5] = { 0x02000001u, 1u << 10, 0, 0, 0 };
    std::memcpy(&capability[0], words, sizeof(words));
    struct Case {
        const char* name;
        uid_t writer; // 0: the superuser
        bool kept; // the trusted and security ones
    };
    const Case cases[] = {
        { "the superuser's write", 0, true },
        { "an ordinary user's write of a file of the user's own", kUser, false },
    };
    std::vector<std::string> targets;
    for (const Case& c : cases) {
        for (const Writer& w : kWriters) {
            const std::string folder = base + "/" + std::to_string(&c - cases) + "-" + std::to_string(&w - kWriters);
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            ASSERT_EQ(::chown(folder.c_str(), c.writer, c.writer), 0);
            const std::string target = folder + "/pano.jpg";
            writeAll(target, "the photo of before");
            ASSERT_EQ(::chown(target.c_str(), c.writer, c.writer), 0);
            ASSERT_TRUE(vetest::setAttribute(target, "user.comment", "taken at dawn"));
            if (!vetest::setAttribute(target, "trusted.origin", "card 2")
                || !vetest::setAttribute(target, "security.label", "team")
                || !vetest::setAttribute(target, "security.capability", capability))
                GTEST_SKIP() << "no trusted and security attributes on this volume: " << std::strerror(errno);
            targets.push_back(target);
        }
    }
    size_t at = 0;
    for (const Case& c : cases) {
        std::vector<ino_t> inodes;
        for (size_t i = 0; i < std::size(kWriters); ++i) {
            struct stat st { };
            ASSERT_EQ(::lstat(targets[at + i].c_str(), &st), 0);
            inodes.push_back(st.st_ino);
        }
        EXPECT_TRUE(vetest::passesInChild([&] {
            if (c.writer != 0) {
                ASSERT_TRUE(vetest::becomeUser(c.writer, c.writer, {})) << std::strerror(errno);
            }
            for (size_t i = 0; i < std::size(kWriters); ++i) {
                SCOPED_TRACE(std::string(c.name) + ", " + kWriters[i].name);
                EXPECT_TRUE(kWriters[i].write(targets[at + i], "stitched"));
            }
        })) << "a case failed in the child, see above";
        for (size_t i = 0; i < std::size(kWriters); ++i, ++at) {
            SCOPED_TRACE(std::string(c.name) + ", " + kWriters[i].name);
            const std::string& target = targets[at];
            EXPECT_EQ(readAll(target), "stitched");
            struct stat st { };
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            EXPECT_NE(st.st_ino, inodes[i]) << "written in place, not replaced";
            EXPECT_EQ(st.st_uid, c.writer);
            EXPECT_EQ(vetest::attributeOf(target, "user.comment"), "taken at dawn");
            bool present = false;
            EXPECT_EQ(vetest::attributeOf(target, "trusted.origin", &present), c.kept ? "card 2" : "");
            EXPECT_EQ(present, c.kept);
            EXPECT_EQ(vetest::attributeOf(target, "security.label", &present), c.kept ? "team" : "");
            EXPECT_EQ(present, c.kept);
            vetest::attributeOf(target, "security.capability", &present);
            EXPECT_FALSE(present) << "a capability was given";
            EXPECT_EQ(entriesOf(target.substr(0, target.rfind('/'))), std::vector<std::string> { "pano.jpg" });
        }
    }
}

// An append-only folder (`chattr +a`) on an ext4 volume (of its own, or the
// test folder's volume where none can be mounted) lets nothing in it be
// renamed or removed: every writer writes a photo to a new name there
// directly, and leaves nothing beside it; a photo of a name taken there (or a
// link at it) is refused with its cause before anything is made, and stays
// as it was. A file written there has no name until it is whole: dropped,
// failed, or beaten to its name, it leaves nothing (only the superuser could
// remove what it left).
TEST(FileBeside, AnAppendOnlyFolderTakesNewNamesDirectlyAndRefusesTakenOnes)
{
    QTemporaryDir dir;
    const std::string volume = dir.path().toStdString() + "/volume";
    ASSERT_EQ(::mkdir(volume.c_str(), 0755), 0);
    const fixtures::SmallDiskRun run
        = fixtures::withAppendOnlyFolders(volume, dir.path().toStdString() + "/volume.img", 8 << 10, [&] {
              const std::string album = volume + "/album";
              ASSERT_EQ(::mkdir(album.c_str(), 0755), 0);
              std::vector<std::string> names;
              for (const Writer& w : kWriters) {
                  const std::string taken = album + "/taken" + std::to_string(&w - kWriters) + ".jpg";
                  writeAll(taken, "the photo of before");
                  names.push_back(taken.substr(album.size() + 1));
              }
              ASSERT_EQ(::symlink("taken0.jpg", (album + "/linked.jpg").c_str()), 0);
              names.push_back("linked.jpg");
              ASSERT_TRUE(fixtures::makeAppendOnly(album)) << "no append-only folder here: " << std::strerror(errno);
              for (const Writer& w : kWriters) {
                  SCOPED_TRACE(w.name);
                  const std::string index = std::to_string(&w - kWriters);
                  EXPECT_TRUE(w.write(album + "/new" + index + ".jpg", "stitched " + index));
                  EXPECT_EQ(readAll(album + "/new" + index + ".jpg"), "stitched " + index);
                  names.push_back("new" + index + ".jpg");
                  EXPECT_FALSE(w.write(album + "/taken" + index + ".jpg", "stitched"));
                  EXPECT_EQ(readAll(album + "/taken" + index + ".jpg"), "the photo of before");
              }
              EXPECT_FALSE(kWriters[0].write(album + "/linked.jpg", "stitched"));
              EXPECT_EQ(linkTarget(album + "/linked.jpg"), "taken0.jpg");
              // The cause is told.
              std::string why;
              EXPECT_EQ(writeFileBeside(album + "/taken0.jpg", "x", 1, &why), EPERM);
              EXPECT_EQ(why, "the folder is append-only, so the file there cannot be replaced: Operation not permitted");
              // Dropped, failed or beaten to its name, a file leaves nothing
              // (it had none until it was whole).
              {
                  velmor::FileBeside dropped(album + "/dropped.jpg");
                  ASSERT_EQ(dropped.open(&why), 0) << why;
                  EXPECT_NE(dropped.path().compare(0, album.size() + 1, album + "/"), 0)
                      << "written at a name in the folder: " << dropped.path();
                  EXPECT_EQ(dropped.path().substr(dropped.path().rfind('/')), "/dropped.jpg")
                      << "the working name tells the format";
                  ASSERT_EQ(dropped.writeWhole("half", 4), 0);
                  EXPECT_EQ(readAll(dropped.path()), "half") << "written through its working name";
                  std::vector<std::string> before = names;
                  std::sort(before.begin(), before.end());
                  EXPECT_EQ(entriesOf(album), before) << "a name taken before the file is whole";
              }
              EXPECT_FALSE(std::ifstream(album + "/dropped.jpg").good());
              {
                  auto failed = FileStream::getOutputFileStream(album + "/failed.jpg");
                  ASSERT_TRUE(failed);
                  failed->write("half", 4);
                  failed->setstate(std::ios::badbit);
                  EXPECT_FALSE(FileStream::finish(failed));
              }
              {
                  velmor::FileBeside beaten(album + "/beaten.jpg");
                  ASSERT_EQ(beaten.open(&why), 0) << why;
                  ASSERT_EQ(beaten.writeWhole("stitched", 8), 0);
                  writeAll(album + "/beaten.jpg", "someone else's");
                  names.push_back("beaten.jpg");
                  EXPECT_EQ(beaten.commit(&why), EEXIST);
                  EXPECT_EQ(why, "the name was taken while the file was written: File exists");
                  EXPECT_EQ(readAll(album + "/beaten.jpg"), "someone else's");
              }
              // Killed before it was done, it leaves nothing in the folder,
              // and what it was written in first goes at the next start.
              {
                  const std::string record = volume + "/writes-in-place";
                  const std::string told = volume + "/scratch";
                  std::fflush(nullptr);
                  const pid_t writer = ::fork();
                  if (writer == 0) {
                      velmor::putBackUnfinishedWritesInPlace(record);
                      velmor::FileBeside killed(album + "/killed.jpg");
                      if (killed.open() == 0 && killed.writeWhole("half", 4) == 0)
                          writeAll(told, killed.path());
                      ::raise(SIGKILL);
                  }
                  int status = 0;
                  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
                  ASSERT_TRUE(WIFSIGNALED(status));
                  const std::string scratch = readAll(told);
                  ASSERT_FALSE(scratch.empty()) << "the file was not written";
                  EXPECT_EQ(readAll(scratch), "half");
                  velmor::putBackUnfinishedWritesInPlace(record);
                  struct stat st;
                  EXPECT_NE(::lstat(scratch.substr(0, scratch.rfind('/')).c_str(), &st), 0)
                      << "what the killed file was written in is left";
                  EXPECT_NE(::lstat((album + "/killed.jpg").c_str(), &st), 0);
              }
              // A library that puts its own file at the working name (written
              // beside it and renamed there) gives the file its content.
              {
                  velmor::FileBeside library(album + "/library.jpg");
                  ASSERT_EQ(library.open(&why), 0) << why;
                  const std::string own = library.path() + ".tmp";
                  writeAll(own, "the library's");
                  ASSERT_EQ(::rename(own.c_str(), library.path().c_str()), 0);
                  const std::string scratch = library.path().substr(0, library.path().rfind('/'));
                  EXPECT_EQ(library.commit(&why), 0) << why;
                  EXPECT_EQ(readAll(album + "/library.jpg"), "the library's");
                  names.push_back("library.jpg");
                  struct stat st;
                  EXPECT_NE(::lstat(scratch.c_str(), &st), 0) << "what it was written in is left: " << scratch;
              }
              std::sort(names.begin(), names.end());
              EXPECT_EQ(entriesOf(album), names) << "something was left beside the photos";
          });
    if (run == fixtures::SmallDiskRun::NoSmallDisk)
        GTEST_SKIP() << "no append-only folder can be made here (see the reason above)";
    EXPECT_EQ(run, fixtures::SmallDiskRun::Passed);
}

// In a team's folder (set-group-id), whose folders give that bit to every
// folder made in them, what a killed write left is the studio's leftover as
// anywhere else, and goes once old; a folder of the user's own there of the
// studio's shape but another mode stays.
TEST(FileBeside, ALeftoverInATeamsFolderIsSweptAsAnyOther)
{
    QTemporaryDir dir;
    const std::string team = dir.path().toStdString() + "/team";
    ASSERT_EQ(::mkdir(team.c_str(), 0775), 0);
    ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
    const std::string killed = fixtures::leaveUnfinishedWrite(team + "/pano.jpg", "half a photo");
    const std::string open = fixtures::leaveUnfinishedWrite(team + "/track.GPX", "<gpx");
    ASSERT_FALSE(killed.empty());
    ASSERT_FALSE(open.empty());
    struct stat st { };
    ASSERT_EQ(::lstat(killed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02700u) << "the folder did not take the team's bit";
    ASSERT_EQ(::chmod(open.c_str(), 02750), 0);
    for (const std::string& f : { killed, open }) {
        for (const std::string& name : entriesOf(f))
            ASSERT_TRUE(makeOld(f + "/" + name));
        ASSERT_TRUE(makeOld(f));
    }
    EXPECT_EQ(velmor::FileBeside::removeLeftovers(team, 120), 1);
    EXPECT_EQ(entriesOf(team), std::vector<std::string> { open.substr(open.rfind('/') + 1) });
}

// The sweep of leftovers reads their age from modification times, which a
// volume whose clock is behind, or a write paused before its commit, makes
// look old: a file a writer still holds is never swept, whether the writer
// is of this process (which lists its own, whatever the volume's locks) or of
// another (which holds the folder's lock), and the write ends with its file
// under its name.
TEST(FileBeside, TheSweepLeavesWhatAWriterHoldsHoweverOldItLooks)
{
    QTemporaryDir dir;
    const std::string out = dir.path().toStdString();
    velmor::FileBeside paused(out + "/pano.jpg");
    ASSERT_EQ(paused.open(), 0);
    ASSERT_EQ(paused.writeWhole("stitched", 8), 0);
    ASSERT_TRUE(makeOld(paused.path()));
    const std::string pausedFolder = paused.path().substr(0, paused.path().rfind('/'));
    ASSERT_TRUE(makeOld(pausedFolder));
    // As on a volume that keeps no locks, the writer's lock on its folder is
    // let go (through its own descriptor, found among the process's): the
    // process's list of what it writes holds the folder alone.
    int released = 0;
    for (const std::string& fd : entriesOf("/proc/self/fd")) {
        char target[4096];
        const ssize_t got = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof(target));
        if (got > 0 && std::string(target, size_t(got)) == pausedFolder && ::flock(std::stoi(fd), LOCK_UN) == 0)
            ++released;
    }
    ASSERT_EQ(released, 1) << "the writer's lock was not found";
    {
        const int probe = ::open(pausedFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the folder is still locked";
        ::close(probe);
    }

    // Another program's writer, which holds its folder's lock.
    const std::string other = fixtures::leaveUnfinishedWrite(out + "/track.GPX", "<gpx");
    ASSERT_FALSE(other.empty());
    for (const std::string& name : entriesOf(other))
        ASSERT_TRUE(makeOld(other + "/" + name));
    ASSERT_TRUE(makeOld(other));
    const int holder = ::open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(velmor::FileBeside::removeLeftovers(out, 120), 0);
    EXPECT_EQ(readAll(paused.path()), "stitched") << "the paused write's file was swept";
    EXPECT_EQ(entriesOf(other), std::vector<std::string> { "track.GPX" }) << "a held folder was swept";
    std::string why;
    EXPECT_EQ(paused.commit(&why), 0) << why;
    EXPECT_EQ(readAll(out + "/pano.jpg"), "stitched");

    // Let go, the other's folder is a leftover like any.
    ::close(holder);
    EXPECT_EQ(velmor::FileBeside::removeLeftovers(out, 120), 1);
    EXPECT_EQ(entriesOf(out), std::vector<std::string> { "pano.jpg" });
}

// The folder a file is written in beside its name is named from as much of
// the name as a name may hold, cut where a character ends: a volume that
// keeps names as UTF-16 (a memory card's) refuses a name with a character cut
// in two. Long names of three-, two- and four-byte characters that reach past
// the cut are written, and what such a write leaves when it is killed is
// still known for the studio's own.
TEST(FileBeside, LongNamesAreCutWhereACharacterEnds)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    std::string cjk;
    for (int i = 0; i < 67; ++i)
        cjk += "\xe5\x86\x99"; // three bytes each: the 200th byte is inside the 67th
    const std::string names[] = {
        cjk + ".jpg",
        std::string(199, 'a') + "\xc3\xa9" + ".gpx", // bytes 199 and 200
        std::string(198, 'b') + "\xf0\x9f\x93\xb7" + ".jpg", // bytes 198 to 201
        std::string(200, 'c') + ".jpg", // ASCII: cut at 200
    };
    auto isUtf8 = [](const std::string& s) { return QString::fromUtf8(s.c_str(), int(s.size())).toUtf8().toStdString() == s; };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string target = base + "/" + name;
        {
            velmor::FileBeside file(target);
            std::string why;
            ASSERT_EQ(file.open(&why), 0) << why;
            const std::string folder = file.path().substr(0, file.path().rfind('/'));
            const std::string folderName = folder.substr(folder.rfind('/') + 1);
            EXPECT_TRUE(isUtf8(folderName)) << "the folder's name cuts a character";
            EXPECT_LE(folderName.size(), 255u);
            EXPECT_EQ(file.writeWhole("photo", 5, &why), 0) << why;
            EXPECT_EQ(file.commit(&why), 0) << why;
        }
        EXPECT_EQ(readAll(target), "photo");
        const std::string left = fixtures::leaveUnfinishedWrite(target, "half");
        ASSERT_FALSE(left.empty());
        ASSERT_TRUE(makeOld(left + "/" + name));
        ASSERT_TRUE(makeOld(left));
        EXPECT_EQ(velmor::FileBeside::removeLeftovers(base, 120), 1) << "a killed write of the name stays";
        EXPECT_EQ(entriesOf(base), std::vector<std::string> { name });
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
}

// The same onto a real exFAT volume, which refuses a name with a character
// cut in two ("Invalid or incomplete multibyte or wide character"): a photo
// and a track of long CJK names are written through every writer; a killed
// write's folder on it (the volume keeps no modes: all its folders and files
// have the one it is mounted with) is still known for the studio's own, and a
// user's hidden folder of drafts beside it stays.
TEST(FileBeside, LongNamesAreWrittenOntoAnExfatVolume)
{
    QTemporaryDir dir;
    const std::string volume = dir.path().toStdString() + "/card";
    ASSERT_EQ(::mkdir(volume.c_str(), 0755), 0);
    std::string cjk;
    for (int i = 0; i < 67; ++i)
        cjk += "\xe5\x86\x99";
    const fixtures::FatRun run = fixtures::onExfatVolume(volume, dir.path().toStdString() + "/card.img", 16, [&] {
        const std::string names[] = { cjk + ".jpg", std::string(199, 'a') + "\xc3\xa9" + ".gpx" };
        for (const std::string& name : names) {
            for (const Writer& w : kWriters) {
                SCOPED_TRACE(std::string(w.name) + ", " + name);
                const std::string target = volume + "/" + name;
                EXPECT_TRUE(w.write(target, "on the card"));
                EXPECT_EQ(readAll(target), "on the card");
                EXPECT_EQ(entriesOf(volume), std::vector<std::string> { name });
                EXPECT_EQ(::unlink(target.c_str()), 0);
            }
        }
        const std::string left = fixtures::leaveUnfinishedWrite(volume + "/" + cjk + ".jpg", "half");
        ASSERT_FALSE(left.empty()) << "a write of the name was refused by the volume";
        const std::string drafts = volume + "/.novel.writing-drafts";
        ASSERT_EQ(::mkdir(drafts.c_str(), 0700), 0);
        writeAll(drafts + "/chapter1.txt", "the user's");
        // (The volume's driver sets both times or neither.)
        const struct timespec anHourAgo[2] = { { ::time(nullptr) - 3600, 0 }, { ::time(nullptr) - 3600, 0 } };
        for (const std::string& old : { left + "/" + cjk + ".jpg", left, drafts + "/chapter1.txt", drafts })
            ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), anHourAgo, 0), 0) << old;
        EXPECT_EQ(velmor::FileBeside::removeLeftovers(volume, 120), 1);
        EXPECT_EQ(entriesOf(volume), std::vector<std::string> { ".novel.writing-drafts" });
        EXPECT_EQ(readAll(drafts + "/chapter1.txt"), "the user's");
    });
    if (run == fixtures::FatRun::NoFatVolume)
        GTEST_SKIP() << "no exFAT volume here (see the reason above)";
    EXPECT_EQ(run, fixtures::FatRun::Passed) << "the case failed in the child, see above";
}
