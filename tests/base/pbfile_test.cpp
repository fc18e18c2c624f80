// Path objects and file operations.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include "base/pbfile.h"
#include "support/log_capture.h"

using velmor::PbFile;
using velmor::PbFileInfo;

TEST(PbFile, PathIsCutIntoItsParts)
{
    struct Case {
        const char* input;
        const char* stored;
        const char* fileName;
        const char* suffix;
        const char* baseName;
        const char* path;
    } cases[] = {
        { "C:\\data\\clip.mp4", "C:/data/clip.mp4", "clip.mp4", "mp4", "clip", "C:/data" },
        { "archive.tar.gz", "archive.tar.gz", "archive.tar.gz", "gz", "archive.tar", "archive.tar.gz" },
        { "README", "README", "README", "README", "README", "README" },
        { ".profile", ".profile", ".profile", "profile", "", ".profile" },
        { "/clip.mp4", "/clip.mp4", "clip.mp4", "mp4", "clip", "" },
        { "a.b/c", "a.b/c", "c", "c", "c", "a.b" },
    };
    // Backslashes are stored as slashes before the path is cut. The name follows the last slash
    // and the suffix the last dot of the name, so the dot in "a.b/c" does not count. Where a
    // separator is missing the whole text stands in: "README" is its own suffix, and a bare name
    // is its own path. A slash at the very front leaves the path empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The two classes must cut paths alike, so both go through the same table.
        PbFile file(c.input);
        PbFileInfo info(c.input);
        EXPECT_EQ(file.filePath(), c.stored);
        EXPECT_EQ(file.fileName(), c.fileName);
        EXPECT_EQ(file.suffix(), c.suffix);
        EXPECT_EQ(file.baseName(), c.baseName);
        EXPECT_EQ(file.path(), c.path);
        EXPECT_EQ(info.filePath(), c.stored);
        EXPECT_EQ(info.fileName(), c.fileName);
        EXPECT_EQ(info.suffix(), c.suffix);
        EXPECT_EQ(info.baseName(), c.baseName);
        EXPECT_EQ(info.path(), c.path);
    }
    PbFile a("x/y.txt");
    PbFile b(a);
    // Replaces the whole stored path, not just its last part, and converts backslashes as the
    // constructor does. The object it was copied from keeps its own path.
    b.setFileName("z\\w.bin");
    EXPECT_EQ(a.filePath(), "x/y.txt");
    EXPECT_EQ(b.filePath(), "z/w.bin");
}

TEST(PbFile, ExistenceSizeAndAccess)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string file = base + "/data.bin";
    writeAll(file, std::string(1234, 'x'));
    PbFileInfo info(file);
    EXPECT_TRUE(info.exists());
    EXPECT_TRUE(PbFileInfo::exists(file));
    EXPECT_EQ(info.size(), 1234);
    EXPECT_TRUE(info.isReadable());
    EXPECT_TRUE(info.isWritable());
    EXPECT_EQ(readAll(file).size(), 1234u); // "a+" changed nothing

    PbFile missing(base + "/missing.bin");
    EXPECT_FALSE(missing.exists());
    EXPECT_EQ(missing.size(), 0);
    EXPECT_FALSE(missing.isWritable());
    EXPECT_FALSE(PbFile::exists(base + "/missing.bin")); // not created by isWritable

    // Root may open a file whatever its mode, so the check would fail for that user and is left
    // out.
    if (::geteuid() != 0) {
        const std::string locked = base + "/locked.bin";
        writeAll(locked, "secret");
        ::chmod(locked.c_str(), 0);
        // The file is there but cannot be opened, and exists() says no. A false result therefore
        // does not prove that the name is free.
        EXPECT_FALSE(PbFile(locked).exists());
        EXPECT_EQ(PbFile(locked).size(), 0);
    }
}

TEST(PbFile, CopyReplacesTheDestinationWithTheSourceBytes)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    // Covers an empty file, a single byte, exact multiples of 1 MiB and one size with a remainder,
    // where a copy made in blocks has its edge cases.
    for (size_t size : { size_t(0), size_t(1), size_t(1 << 20), size_t((1 << 20) + 7), size_t(3 << 20) }) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 131) >> 3);
        writeAll(base + "/src.bin", data);
        // At 5 MiB the old destination is larger than each source, so bytes left over from it
        // would show up in the comparison.
        writeAll(base + "/dst.bin", std::string(5 << 20, 'o'));
        PbFile src(base + "/src.bin");
        EXPECT_TRUE(src.copy(base + "/dst.bin"));
        EXPECT_EQ(readAll(base + "/dst.bin"), data);
    }
}

TEST(PbFile, CopyFailuresAreReportedAndLeaveTheSourceIntact)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    writeAll(base + "/src.bin", "payload");
    writeAll(base + "/dst.bin", "keep");
    EXPECT_FALSE(PbFile::copy(base + "/none.bin", base + "/dst.bin"));
    // A missing source has to be noticed before the destination is opened for writing, since
    // opening it would already empty the file.
    EXPECT_EQ(readAll(base + "/dst.bin"), "keep");
    EXPECT_FALSE(PbFile::copy(base + "/src.bin", base + "/no/folder/dst.bin"));
    // Copying a file onto itself must not empty it.
    EXPECT_FALSE(PbFile::copy(base + "/src.bin", base + "/src.bin"));
    // The same file under a different spelling, so comparing the two path texts would not be
    // enough to detect it.
    EXPECT_FALSE(PbFile::copy(base + "/src.bin", base + "/./src.bin"));
    EXPECT_EQ(readAll(base + "/src.bin"), "payload");
    // A source that opens but cannot be read (a folder).
    EXPECT_FALSE(PbFile::copy(base, base + "/dst.bin"));
    // A destination that fills up.
    if (PbFile::exists("/dev/full")) {
        // This Linux device can be opened but refuses writes as if the disk were full. With only 7
        // bytes to copy, buffered output may not meet the error before it is flushed or closed, so
        // success cannot be reported earlier.
        EXPECT_FALSE(PbFile::copy(base + "/src.bin", "/dev/full"));
    }
}

TEST(PbFile, RenameAndRemove)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    writeAll(base + "/a.txt", "A");
    PbFile a(base + "/a.txt");
    EXPECT_TRUE(a.rename(base + "/b.txt"));
    // The object keeps the old path after the rename, so it now names a file that is gone. To go
    // on working with the file, the caller has to set the new path.
    EXPECT_EQ(a.filePath(), base + "/a.txt");
    EXPECT_FALSE(a.exists());
    EXPECT_FALSE(PbFile::rename(base + "/a.txt", base + "/c.txt"));
    EXPECT_TRUE(PbFile::remove(base + "/b.txt"));
    // Removing a file that is not there counts as a failure, so a second call returns false.
    EXPECT_FALSE(PbFile::remove(base + "/b.txt"));
    ::mkdir((base + "/empty").c_str(), 0700);
    // remove() also takes an empty folder, not just regular files.
    EXPECT_TRUE(PbFileInfo(base + "/empty").remove());
}
