/*
 * Pins down what FFmpegDebugger reads from its key=value settings, how it names a dump and which
 * bytes it puts in one, together with the plain writer writeBytesToFile. The settings and naming
 * calls are static and need no object. Packets are dumped through an object, and what a call
 * writes depends on the calls before it. Files go into a QTemporaryDir local to the test, which
 * deletes them when the test ends.
 */
#include "media_io/ffmpeg/ffmpegdebugger.h"
#include "ve_common/std_utils/filestream.h"

#include "media_io/ffmpeg/mp4_box_kit.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/packet.h>
}

using velmor::ffmpeg::FFmpegDebugger;

namespace {
// The length is given because the bytes contain zeros: built from the pointer alone, the string
// would stop at the first byte and be empty.
const std::string kHeader("\x00\x00\x00\x01\x67\x4D\x00\x33\x96\x35\x40\x77\x00\xBC\xF2\xCB\x37\x01\x01\x01\x02\x00\x00"
                          "\x00\x01\x68\xEE\x3C\x80",
    29);
}

TEST(FFmpegDebugger, ConfigurationLines)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/debug.cfg").toStdString();
    struct Case {
        std::string text;
        bool writeStream;
        std::string folder;
    };
    const Case cases[] = {
        { "write_stream=true\nwrite_stream_dir=/tmp/dump\n", true, "/tmp/dump" }, { "write_stream=TRUE\n", false, "" },
        { "write_stream = true\n", false, "" }, // no trimming: the key is "write_stream "
        { "write_stream\n", false, "" }, // no "=": the value is the whole line
        { "write_stream=true\nwrite_stream=no\nother=1\n", false, "" }, // the later line wins
        { "write_stream_dir=/a=b", false, "/a=b" }, // split at the first "="
    };
    for (const Case& c : cases) {
        mp4kit::writeFile(path, c.text);
        // A new object for each case, so that the false and empty results expected below cannot be
        // left over from the case before.
        FFmpegDebugger::DebugConfig cfg;
        cfg.configPath = path;
        EXPECT_TRUE(FFmpegDebugger::getDebugConfig(cfg));
        EXPECT_EQ(cfg.write_stream, c.writeStream) << c.text;
        EXPECT_EQ(cfg.write_stream_dir, c.folder) << c.text;
    }
    // With no path set, and then with a path to a missing file, the call reports false and leaves
    // write_stream off.
    FFmpegDebugger::DebugConfig none;
    EXPECT_FALSE(FFmpegDebugger::getDebugConfig(none));
    none.configPath = (dir.path() + "/missing.cfg").toStdString();
    EXPECT_FALSE(FFmpegDebugger::getDebugConfig(none));
    EXPECT_FALSE(none.write_stream);
}

TEST(FFmpegDebugger, FileNames)
{
    // Only the source name is cleaned: its leading slash becomes a dash too, while the slashes of
    // the folder stay.
    EXPECT_EQ(FFmpegDebugger::generateStreamFn("/tmp/dump", "/Users/a/b:c.mp4", 0, "h264"),
        "/tmp/dump/-Users-a-b-c.mp4_0.h264");
    EXPECT_EQ(FFmpegDebugger::generateStreamFn("d", "a\\b?c*d\"e<f>g|h", 12, "h264"), "d/a-b-c-d-e-f-g-h_12.h264");
}

TEST(FFmpegDebugger, DumpStartsWithHeaderAndKeepsThePacket)
{
    QTemporaryDir dir;
    const std::string file = (dir.path() + "/dump.h264").toStdString();
    // A four-byte big-endian length, then that many bytes: 5 covers the type byte and "abcd". The
    // literal is split because a hex escape swallows the hex digits that follow it, and a to d are
    // hex digits.
    const std::string nal1 = std::string("\x00\x00\x00\x05", 4)
        + "\x65"
          "abcd";
    const std::string nal2 = std::string("\x00\x00\x00\x03", 4)
        + "\x41"
          "xy";
    const std::string bytes = nal1 + nal2;
    AVPacket* p = av_packet_alloc();
    ASSERT_EQ(av_new_packet(p, int(bytes.size())), 0);
    memcpy(p->data, bytes.data(), bytes.size());

    FFmpegDebugger dbg;
    ASSERT_TRUE(dbg.writeH264StreamToFile(file, *p));
    ASSERT_TRUE(dbg.writeH264StreamToFile(file, *p));
    // The start code goes into the dump, not into the caller's packet, which must keep its length
    // prefix.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p->data), size_t(p->size)), bytes);
    // Only the first unit's length prefix becomes a start code; the header comes once.
    const std::string dumped = std::string("\x00\x00\x00\x01", 4) + bytes.substr(4);
    // 29 bytes of header and twice 16 bytes of packet make 61; the second unit's prefix 00 00 00
    // 03 stays as it is.
    EXPECT_EQ(mp4kit::readFile(file), kHeader + dumped + dumped);

    AVPacket empty {};
    EXPECT_FALSE(dbg.writeH264StreamToFile((dir.path() + "/none.h264").toStdString(), empty));
    EXPECT_FALSE(QFile::exists(dir.path() + "/none.h264"));
    // A packet shorter than a length prefix is written as it is.
    p->size = 2;
    EXPECT_TRUE(dbg.writeH264StreamToFile(file, *p));
    EXPECT_EQ(mp4kit::readFile(file).size(), kHeader.size() + 2 * dumped.size() + 2);
    // A folder that does not exist: false, nothing changes.
    EXPECT_FALSE(dbg.writeH264StreamToFile((dir.path() + "/no/such/dir.h264").toStdString(), *p));
    av_packet_free(&p);

    // A packet whose bytes may not be written (a read-only mapping here, a
    // buffer shared with the decoder in the reader) is dumped all the same.
    const long page = sysconf(_SC_PAGESIZE);
    // Once mprotect has made the page read-only, patching the prefix in place would crash the test
    // program instead of going unnoticed.
    void* mapped = mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    memcpy(mapped, bytes.data(), bytes.size());
    ASSERT_EQ(mprotect(mapped, size_t(page), PROT_READ), 0);
    AVPacket shared {};
    shared.data = static_cast<uint8_t*>(mapped);
    shared.size = int(bytes.size());
    const std::string sharedFile = (dir.path() + "/shared.h264").toStdString();
    FFmpegDebugger fresh;
    EXPECT_TRUE(fresh.writeH264StreamToFile(sharedFile, shared));
    EXPECT_EQ(mp4kit::readFile(sharedFile), kHeader + dumped);
    munmap(mapped, size_t(page));
}

TEST(FFmpegDebugger, WriteBytesToFileReplacesOrAppends)
{
    QTemporaryDir dir;
    const std::string file = (dir.path() + "/bytes.bin").toStdString();
    // Longer than its replacement, so that bytes left behind by a write without truncation would
    // show after "new".
    mp4kit::writeFile(file, "old content");
    ASSERT_TRUE(velmor::writeBytesToFile(file, "new", 3, false));
    EXPECT_EQ(mp4kit::readFile(file), "new");
    ASSERT_TRUE(velmor::writeBytesToFile(file, "+more", 5, true));
    EXPECT_EQ(mp4kit::readFile(file), "new+more");
    EXPECT_FALSE(velmor::writeBytesToFile((dir.path() + "/x/y.bin").toStdString(), "a", 1, false));
}
