// Shared file streams, fopen wrappers and whole-file reading.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <unistd.h>

#include "support/log_capture.h"
#include "support/peakmemory.h"
#include "ve_common/std_utils/filestream.h"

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
