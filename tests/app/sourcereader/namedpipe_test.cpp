// Every reader the import path and the export use refuses a named pipe in a
// file's place at once, with a failure, instead of waiting for a writer (or
// a reader) for good. Each case runs under a watchdog: a reader that blocks
// fails its case, and is freed by opening the pipe's other end, rather than
// hanging the test.
#include "app/project/data/datamanager.h"
#include "app/sourcereader/reader.h"
#include "media_io/ffmpeg/ffmpegreadervideo.h"
#include "media_io/image/imagecodecmanager.h"
#include "media_io/image/imageparser.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/videoinfo.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_common/std_utils/regularfile.h"
#include "ve_cv_core/camera/calibration_camera.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"
#include "ve_cv_core/raw_processor/dng_helper.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A refusal is a stat and a log line: far below this even on a loaded
// machine, while a reader blocked on the pipe never returns.
constexpr auto kWatchdog = std::chrono::seconds(10);

struct Case {
    const char* name;
    const char* fileName; // the pipe's name: the readers look at the suffix
    bool writes; // opens the pipe for writing (freed by a reader)
    std::function<bool(const std::string&)> succeeds;
};

// Runs `c` on a pipe; true when it returned within the watchdog's time.
bool returnsInTime(const Case& c, const std::string& pipe, bool& succeeded)
{
    std::packaged_task<bool()> task([&c, pipe] { return c.succeeds(pipe); });
    std::future<bool> result = task.get_future();
    std::thread runner(std::move(task));
    const bool inTime = result.wait_for(kWatchdog) == std::future_status::ready;
    if (!inTime) {
        // Free the blocked open so that the thread (and the test) can end.
        const int fd = ::open(pipe.c_str(), (c.writes ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (fd >= 0) {
            ::close(fd);
        }
    }
    runner.join();
    succeeded = result.get();
    return inTime;
}

TEST(NamedPipeInAFilesPlace, EveryReaderAndWriterRefusesItAtOnce)
{
    using namespace velmor;
    const Case cases[] = {
        { "FileStream input", "a.bin", false,
            [](const std::string& p) { return bool(FileStream::getInputFileStream(p)); } },
        { "FileStream input (failed stream)", "b.bin", false,
            [](const std::string& p) { return FileStream::getInputFileStreamStr(p)->is_open(); } },
        { "FileStream output", "c.bin", true,
            [](const std::string& p) { return bool(FileStream::getOutputFileStream(p)); } },
        { "fopen for reading", "d.bin", false,
            [](const std::string& p) {
                FILE* f = nullptr;
                fopenrb(&f, p);
                if (f)
                    std::fclose(f);
                return f != nullptr;
            } },
        { "fopen for writing", "e.bin", true,
            [](const std::string& p) {
                FILE* f = nullptr;
                fopenwb(&f, p);
                if (f)
                    std::fclose(f);
                return f != nullptr;
            } },
        { "whole-file read", "f.jpg", false, [](const std::string& p) { return !readImageToBuffer(p).empty(); } },
        { "video facts", "clip.mp4", false,
            [](const std::string& p) { return !BoxParser::getVideoInfo(p).videoStreamIdx.empty(); } },
        { "camera video facts", "clip2.mp4", false,
            [](const std::string& p) { return BoxParser::getVelmorVideoInfo(p, true, true).fixBox.found(); } },
        { "camera import probe", "clip3.mp4", false,
            [](const std::string& p) {
                OrvaneMetadata m;
                return OrvaneParser::parseFile(p, m, std::string());
            } },
        { "camera video parse", "clip4.mp4", false,
            [](const std::string& p) {
                OrvaneMetadata m;
                return OrvaneParser::parseVideo(p, m, true, true);
            } },
        { "camera rig parse", "clip5.mp4", false,
            [](const std::string& p) {
                OrvaneMetadata m;
                return OrvaneParser::parseRigFromFile(p, m, false, std::string());
            } },
        { "8K camera gyro", "clip6.vvar", false,
            [](const std::string& p) {
                OrvaneMetadata m;
                return OrvaneParser::parseGyroLumidor(p, m);
            } },
        { "FFmpeg demuxer", "clip7.mp4", false,
            [](const std::string& p) {
                ffmpeg::FFmpegReaderVideo reader;
                return reader.open(p, ffmpeg::FFmpegReaderVideo::ReaderConfig {}, std::string()) > 0;
            } },
        { "photo metadata", "photo.jpg", false, [](const std::string& p) { return ImageParser().parse(p); } },
        { "photo decoder", "photo2.jpg", false,
            [](const std::string& p) { return !ImageCodecManager::instance()->decode(p).empty(); } },
        { "PNG decoder", "photo3.png", false,
            [](const std::string& p) { return !ImageCodecManager::instance()->decode(p).empty(); } },
        { "TIFF decoder", "photo4.tif", false,
            [](const std::string& p) { return !ImageCodecManager::instance()->decode(p).empty(); } },
        { "HEIC decoder", "photo5.heic", false,
            [](const std::string& p) { return !ImageCodecManager::instance()->decode(p).empty(); } },
        { "picture facts", "photo6.jpg", false,
            [](const std::string& p) { return ImageCodecManager::instance()->parse(p) != nullptr; } },
        { "DNG metadata", "raw.dng", false, [](const std::string& p) { return DNGHelper().parseDNGInfo(p); } },
        { "XML rig", "refined.xml", false, [](const std::string& p) { return opencv::Rig().load(p); } },
        { "text rig", "rig.txt", false, [](const std::string& p) { return opencv::Rig().loadTxt(p); } },
        { "JSON camera rig", "rig.json", false,
            [](const std::string& p) { return !surround360::Camera::loadRig(p).empty(); } },
        { "GPX export", "out.GPX", true,
            [](const std::string& p) { return DataManager::writeGPXFile(SourceInfo(), p, -1, -1); } },
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pipe = (dir.path() + "/" + c.fileName).toStdString();
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        bool succeeded = true;
        EXPECT_TRUE(returnsInTime(c, pipe, succeeded)) << "blocked on the pipe";
        EXPECT_FALSE(succeeded);
        struct stat st;
        ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is left as it was";
    }
}

// The checks themselves: what each kind of file is called, and that a plain
// file, a new file's place and a folder pass where they are asked for.
TEST(NamedPipeInAFilesPlace, TheChecksNameWhatIsThere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string pipe = (dir.path() + "/pipe").toStdString();
    const std::string file = (dir.path() + "/file").toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_TRUE(velmor::writeBytesToFile(file, "x", 1, false));
    std::string why;
    EXPECT_FALSE(velmor::isRegularFile(pipe, &why));
    EXPECT_EQ(why, "not a regular file but a named pipe");
    EXPECT_FALSE(velmor::isRegularFile(dir.path().toStdString(), &why));
    EXPECT_EQ(why, "not a regular file but a folder");
    EXPECT_FALSE(velmor::isRegularFile("/dev/null", &why));
    EXPECT_EQ(why, "not a regular file but a device");
    EXPECT_FALSE(velmor::isRegularFile(file + ".missing", &why));
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_TRUE(velmor::isRegularFile(file));
    EXPECT_TRUE(velmor::isWritableFilePlace(file.c_str()));
    EXPECT_TRUE(velmor::isWritableFilePlace((file + ".new").c_str()));
    EXPECT_FALSE(velmor::isWritableFilePlace(pipe.c_str(), &why));
    EXPECT_EQ(why, "not a regular file but a named pipe");
    EXPECT_TRUE(velmor::isWritableFilePlace("/dev/null")) << "a device does not wait";
    EXPECT_FALSE(velmor::isWritableFilePlace(dir.path().toUtf8().constData(), &why));
    EXPECT_EQ(why, "not a regular file but a folder");
    EXPECT_TRUE(velmor::isSpecialFile(pipe.c_str()));
    EXPECT_FALSE(velmor::isSpecialFile(file.c_str()));
    EXPECT_FALSE(velmor::isSpecialFile((file + ".missing").c_str())) << "a missing file is left to the reader";
    EXPECT_TRUE(velmor::isFolder(dir.path().toUtf8().constData()));
    EXPECT_FALSE(velmor::isFolder(file.c_str(), &why));
    EXPECT_EQ(why, "not a folder but a file");
}

} // namespace
