/*
 * Exercises the helpers that list folders, read and write pictures, report progress and time work.
 * The file helpers signal failure by an empty result or false. The picture tests pass in small or
 * sparse files that claim or cost far more than they hold, and check that no picture comes back,
 * that memory stays bounded and that the log says why. Progress and timers keep their state
 * between calls, so their tests reset it first and compare the captured output as exact text.
 */
#include "ve_cv_core/utils/files.h"
#include "ve_cv_core/utils/progress.h"
#include "ve_cv_core/utils/timer.h"

#include "support/log_capture.h"
#include "support/pictures/picturebombs.h"
#include "tests/support/pictures/hostilepictures.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ASSERT macros need a void function and return from that function only, so a failure here is
// recorded but the calling test goes on.
void touch(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

// Folder entries come in no fixed order, so listings are sorted before they are compared.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Files, ListsByExactExtensionFilesAndFoldersAlike)
{
    const std::string dir = ::testing::TempDir() + "listing";
    mkdir(dir.c_str(), 0700);
    for (const char* name : { "a.png", "b.PNG", "c.Png", "d.jpg", "e" })
        touch(dir + "/" + name);
    mkdir((dir + "/x.png").c_str(), 0700);
    mkdir((dir + "/sub").c_str(), 0700);

    // Matching is case-sensitive, so c.Png fits neither entry. The semicolon at the end must not
    // count as an empty extension, because an empty list matches everything, as the next check
    // shows.
    EXPECT_EQ(sorted(velmor::ListFiles(dir, ".png;.PNG;")),
        (std::vector<std::string> { dir + "/a.png", dir + "/b.PNG", dir + "/x.png" }));
    // Seven means five files and two folders; the entries "." and ".." are not listed.
    EXPECT_EQ(velmor::ListFiles(dir, "").size(), 7u);
    EXPECT_EQ(sorted(velmor::ListFolders(dir)), (std::vector<std::string> { dir + "/sub", dir + "/x.png" }));
    EXPECT_TRUE(velmor::ListFiles(dir + "/missing", ".png").empty());
    EXPECT_TRUE(velmor::ListFolders(dir + "/missing").empty());

    // An empty folder name lists the current folder.
    char cwd[4096];
    // The current folder belongs to the whole process, so it is saved here and put back below. The
    // check in between uses EXPECT so that a failure still reaches the second chdir().
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const auto here = velmor::ListFiles("", ".jpg");
    EXPECT_EQ(here, (std::vector<std::string> { "./d.jpg" }));
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(Files, ImageRoundTripAndFailures)
{
    const std::string dir = ::testing::TempDir();
    cv::Mat image(20, 30, CV_8UC3);
    cv::randu(image, 0, 255);
    ASSERT_TRUE(velmor::opencv::writeImage(dir + "img.png", image));
    const cv::Mat back = velmor::opencv::readImage(dir + "img.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.size(), image.size());
    // PNG is lossless, so the largest difference must be exactly 0.
    EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0);

    // OpenCV throws when it has no encoder for an extension; writeImage() has to turn that into
    // false, or the test would end here with an exception.
    EXPECT_FALSE(velmor::opencv::writeImage(dir + "img.unknownext", image));
    EXPECT_FALSE(velmor::opencv::writeImage(dir + "no_extension", image));
    EXPECT_FALSE(velmor::opencv::writeImage(dir + "missing/img.png", image));
    EXPECT_FALSE(velmor::opencv::writeImage(dir + "empty.png", cv::Mat()));
    EXPECT_TRUE(velmor::opencv::readImage(dir + "nothing.png", cv::IMREAD_COLOR).empty());
    // A file that is not an image decodes to nothing.
    FILE* f = std::fopen((dir + "junk.png").c_str(), "wb");
    std::fputs("not an image at all", f);
    std::fclose(f);
    EXPECT_TRUE(velmor::opencv::readImage(dir + "junk.png", cv::IMREAD_COLOR).empty());
}

// Stills whose header claims a picture past the still budget are refused
// before the decoder sees them (it would set up the whole claimed picture,
// and a progressive file's coefficients besides), with bounded memory and a
// log line; small ones of the same kinds decode.
TEST(Files, HugeClaimedStillsAreRefusedBeforeDecoding)
{
    auto vec = [](const QByteArray& b) { return std::vector<uint8_t>(b.begin(), b.end()); };
    const QByteArray progressive = fixtures::smallJpeg(64, 48, true);
    const QByteArray baseline = fixtures::smallJpeg(64, 48, false);
    // Both kinds decode at their true size, so the refusals below come from the claimed size and
    // not from the kind of file.
    EXPECT_EQ(velmor::opencv::decodeImage(vec(progressive), cv::IMREAD_COLOR, "small").size(), cv::Size(64, 48));
    EXPECT_EQ(velmor::opencv::decodeImage(vec(baseline), cv::IMREAD_COLOR, "small").size(), cv::Size(64, 48));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        { "progressive 16000x16000", fixtures::claimSize(progressive, 16000, 16000) },
        { "progressive 24000x24000", fixtures::claimSize(progressive, 24000, 24000) },
        { "baseline 65500x65500", fixtures::claimSize(baseline, 65500, 65500) },
        { "png 60000x60000", fixtures::pngClaiming(60000, 60000) },
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps the log line of one case from satisfying the next.
        LoggerCapture log;
        cv::Mat image;
        // Peak memory is measured around the decoding alone. A picture of 16000 x 16000 with three
        // 8-bit channels would take 768 million bytes, far above the 200 MB allowed.
        const double growth = fixtures::peakGrowthMb(
            [&] { image = velmor::opencv::decodeImage(vec(c.bytes), cv::IMREAD_UNCHANGED, c.name); });
        EXPECT_TRUE(image.empty()) << c.name;
        EXPECT_LT(growth, 200.0) << c.name;
        EXPECT_TRUE(log.saw(std::string("picture ") + c.name + " not decoded")) << c.name;
    }
}

// The still path reads no chunk data and trusts no hidden frame: a PNG with
// a hundred large compressed text chunks decodes in bounded memory; a
// progressive JPEG claiming 20000x20000 behind one stray byte, one without a
// frame header, one with a thousand scans and one of 100,000 empty Exif
// segments are refused before decoding;
// a 3 GB sparse file is refused from its size, unread.
TEST(Files, StillsThatCostMoreThanTheirHeaderSaidAreBounded)
{
    auto vec = [](const fixtures::Bytes& b) { return std::vector<uint8_t>(b.begin(), b.end()); };
    // The picture itself is only 320 x 200 and has to decode. A hundred chunks of 7,500,000 bytes
    // would add up to 750 million if they were all expanded and kept, well past the bound.
    const std::vector<uint8_t> bomb = vec(fixtures::pngWithTextBombs(320, 200, 100, 7'500'000));
    cv::Mat image;
    double growth = fixtures::peakGrowthMb([&] { image = velmor::opencv::decodeImage(bomb, cv::IMREAD_COLOR, "bomb"); });
    EXPECT_EQ(image.size(), cv::Size(320, 200));
    EXPECT_LT(growth, 200.0);

    fixtures::JpegRecipe recipe;
    recipe.width = 16;
    recipe.height = 16;
    recipe.progressive = true;
    const fixtures::Bytes progressive = fixtures::encodeJpeg(recipe);
    fixtures::Bytes frameless = progressive;
    // The marker code follows its 0xFF byte, hence the + 1. Changing 0xC2, the progressive frame
    // header, to 0xC7 leaves no frame header that the check accepts.
    frameless[size_t(fixtures::findMarker(frameless, 0xC2)) + 1] = 0xC7;
    // The new size affects only the case with a thousand scans, which encodes the recipe again;
    // `progressive` was made before and stays 16 x 16.
    recipe.width = 1024;
    recipe.height = 768;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        { "stray 20000", vec(fixtures::withStrayBefore(fixtures::withClaimedSize(progressive, 20000, 20000), 0xC2, { 0 })),
            "20000x20000" },
        { "no frame", vec(frameless), "its frame header was not found" },
        { "1000 scans", vec(fixtures::withRepeatedLastScan(fixtures::encodeJpeg(recipe), 1000)),
            "more than 100 scans" },
        // 400 KB of empty Exif segments, which OpenCV has the decoder keep
        // (walking its list of them for each one: seconds of work).
        { "many segments", vec(fixtures::withSegments(progressive, 0xE1, 100000, 0)),
            "more than 1024 comment and metadata segments (100000)" },
    };
    for (const auto& c : cases) {
        LoggerCapture log;
        growth = fixtures::peakGrowthMb([&] { image = velmor::opencv::decodeImage(c.bytes, cv::IMREAD_COLOR, c.name); });
        EXPECT_TRUE(image.empty()) << c.name;
        EXPECT_LT(growth, 200.0) << c.name;
        bool told = false;
        for (const auto& record : log.take()) {
            const std::string& text = record->text;
            // Name and reason must stand in the same record, so a refusal on other grounds does
            // not pass.
            told = told
                || (text.find(std::string("picture ") + c.name + " not decoded") != std::string::npos
                    && text.find(c.reason) != std::string::npos);
        }
        EXPECT_TRUE(told) << c.name;
    }

    // As many as a camera's metadata may take still decode.
    EXPECT_EQ(velmor::opencv::decodeImage(
                  vec(fixtures::withSegments(progressive, 0xE1, 1024, 0)), cv::IMREAD_COLOR, "segments")
                  .size(),
        cv::Size(16, 16));

    const std::string sparse = ::testing::TempDir() + "sparse-still.jpg";
    {
        FILE* f = std::fopen(sparse.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(progressive.data(), 1, progressive.size(), f);
        std::fclose(f);
    }
    // Lengthens a real JPEG to 3 * 2^30 = 3,221,225,472 bytes, so its beginning gives no cause for
    // refusal. The added part is a hole that takes up no disk space where the file system supports
    // sparse files. The LL is needed because the value does not fit a 32-bit int.
    ASSERT_EQ(::truncate(sparse.c_str(), 3LL << 30), 0);
    LoggerCapture log;
    growth = fixtures::peakGrowthMb([&] { image = velmor::opencv::readImage(sparse, cv::IMREAD_COLOR); });
    EXPECT_TRUE(image.empty());
    EXPECT_LT(growth, 64.0);
    EXPECT_TRUE(log.saw("File too large! " + sparse));
    std::remove(sparse.c_str());
}

TEST(Progress, NeverGoesDownExceptByReset)
{
    // A negative total resets the progress, here clearing what earlier calls may have left before
    // the output is captured.
    velmor::reportTotalProcess(-1);
    captureStdoutAfterLog();
    // 60 + 60 is held at 100. The 30 that follows is lower, so 100 stays and is printed again. The
    // reset prints nothing, which makes three lines for four calls.
    velmor::reportAdditionalProcess(60);
    velmor::reportAdditionalProcess(60);
    velmor::reportTotalProcess(30);
    velmor::reportTotalProcess(-1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[PROCESS] 60.00 %\n[PROCESS] 100.00 %\n[PROCESS] 100.00 %\n");
    EXPECT_EQ(velmor::getTotalProcess(), 0.f);
    captureStdoutAfterLog();
    velmor::reportTotalProcess(12.345f);
    // A negative step is also a reset and not a subtraction: the total becomes 0, not 9.345, and
    // no line is printed.
    velmor::reportAdditionalProcess(-3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[PROCESS] 12.35 %\n");
    EXPECT_EQ(velmor::getTotalProcess(), 0.f);
}

TEST(Timer, ReportsTreeWithSharesAndRunningTimers)
{
    using velmor::Timer;
    // Timers are static and shared by the process, so the tree has to be empty for the exact
    // report below.
    Timer::resetTimer();
    Timer::startTimer("frame");
    // The second argument names the parent, which puts this timer one level below "frame" in the
    // report.
    Timer::startTimer("decode", "frame");
    Timer::stopTimer("decode");
    Timer::startTimer("stitch", "frame");
    // Ending the node directly has to work like stopTimer() with its name; otherwise the report
    // would complain about a running timer.
    Timer::getNode("stitch").endTimer();
    Timer::stopTimer("frame");
    // Fixed times make the report exact.
    Timer::getNode("frame").average = 2.0;
    // Set after the timers have stopped, so measured times do not reach the report. Shares are
    // relative to the parent: 0.5 / 2.0 = 25.0% and 1.25 / 2.0 = 62.5%.
    Timer::getNode("decode").average = 0.5;
    Timer::getNode("stitch").average = 1.25;
    captureStdoutAfterLog();
    // Printing also closes the frame: this report is headed frame 0 and the next one frame 1.
    Timer::showStatistics();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
        "========= Time Consumption Statistics =========\nframe 0\n"
        "---------- frame: 2.000 s ----------\n"
        "|-- decode: 0.500 s (25.0%)\n"
        "|-- stitch: 1.250 s (62.5%)\n\n");
    EXPECT_EQ(Timer::getNode("decode").level, 1);
    EXPECT_EQ(Timer::getNode("frame")["decode"].name, "decode");
    // The first frame's totals do not count later.
    EXPECT_EQ(Timer::getNode("frame").total, 0.0);

    // While a timer is running, the report shows a warning in place of the tree. The timer can
    // still be stopped normally afterwards.
    Timer::startTimer("frame");
    captureStdoutAfterLog();
    Timer::showStatistics();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "========= Time Consumption Statistics =========\nframe 1\n\nendTimer() not called for frame !\n\n");
    Timer::stopTimer("frame");
    EXPECT_FALSE(Timer::getNode("frame").running);
    EXPECT_GE(Timer::getNode("frame").total, 0.0);

    Timer::resetTimer();
    EXPECT_EQ(Timer::frame_count_, 0);
    EXPECT_TRUE(Timer::master_node_.roots.empty());
    EXPECT_TRUE(Timer::master_node_.nodes.empty());
    // initNode resets a node but keeps its name.
    Timer::startTimer("x");
    Timer::stopTimer("x");
    // `n` refers to a node held by Timer, and resetTimer() empties the nodes, so `n` must not be
    // used after the last line.
    Timer::tNode& n = Timer::initNode("x", "p");
    EXPECT_EQ(n.name, "x");
    EXPECT_EQ(n.parent, "p");
    EXPECT_EQ(n.total, 0.0);
    Timer::resetTimer();
}

} // namespace
