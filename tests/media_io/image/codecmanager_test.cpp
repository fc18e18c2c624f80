/*
 * Checks that ImageCodecManager hands each path to the right codec worker and that encode, decode,
 * parse and format behave as callers rely on. Suffix choice is tested directly on
 * ImageCodecManagerPrivate, the rest through managers working on files in a temporary directory.
 * Managers hold their own settings, while JpgCodecWorker::instance() is one shared object, so a
 * quality set on it outlives the call that set it. Failures show up as empty images or false, and
 * where two failures look alike the tests read the captured log to tell them apart.
 */
#include "media_io/image/heiccodecworker.h"
#include "media_io/image/heiccodecworker_yuv.h"
#include "media_io/image/imagecodecmanager.h"
#include "media_io/image/jpgcodecworker.h"
#include "media_io/image/jxlcodecworker.h"
#include "media_io/image/pngcodecworker.h"
#include "media_io/image/tiffcodecworker.h"
#include "stills/stillfixtures.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <thread>

using namespace velmor;

namespace {

// Turns the worker's dynamic type into a short name, so a failed expectation prints text instead
// of a pointer. A null pointer gives "none", and a type not listed gives "other".
std::string workerName(const std::shared_ptr<ImageCodecWorker>& w)
{
    if (!w)
        return "none";
    if (std::dynamic_pointer_cast<JpgCodecWorker>(w))
        return "jpg";
    if (std::dynamic_pointer_cast<PngCodecWorker>(w))
        return "png";
    if (std::dynamic_pointer_cast<TiffCodecWorker>(w))
        return "tiff";
    if (std::dynamic_pointer_cast<DngCodecWorker>(w))
        return "dng";
    // dynamic_pointer_cast also succeeds for a base class, so a derived worker has to be tried
    // before its base. Keep this check ahead of the plain HEIC one, or the two could no longer be
    // told apart.
    if (std::dynamic_pointer_cast<HeicCodecWorker_YUV>(w))
        return "heif-yuv";
    if (std::dynamic_pointer_cast<HeicCodecWorker>(w))
        return "heif";
    if (std::dynamic_pointer_cast<JxlCodecWorker>(w))
        return "jxl";
    return "other";
}

} // namespace

TEST(ImageCodecManager, ChoosesWorkerBySuffix)
{
    ImageCodecManagerPrivate chooser(nullptr);
    // The odd rows pin the edges of suffix matching: case is ignored, "jpe" is not accepted, an
    // empty suffix gives no worker, a bare file name "heic" without a dot still matches, and a dot
    // in a directory name does not count.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b.jpg", "jpg"},   {"/a/b.Jpg", "jpg"},     {"x.JPEG", "jpg"},       {"x.jpe", "none"},
        {"x.png", "png"},      {"x.tif", "tiff"},       {"x.TIFF", "tiff"},      {"x.dng", "dng"},
        {"x.heic", "heif"},    {"x.heif", "heif"},      {"x.hif", "heif"},       {"x.avif", "heif"},
        {"x.jxl", "jxl"},      {"x.bmp", "none"},       {"/photos/heic", "heif"}, {"x.", "none"},
        {"dir.jpg/x", "none"}, {"/d.v/pic.JXL", "jxl"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(workerName(chooser.imageCodecWorker(c.first)), c.second) << c.first;

    // The flag swaps the worker for the HEIF family only; the JPEG lookup below must not change.
    chooser.codecType = true;
    for (const char* p : {"x.heic", "x.HEIF", "x.hif", "x.avif"})
        EXPECT_EQ(workerName(chooser.imageCodecWorker(p)), "heif-yuv") << p;
    EXPECT_EQ(workerName(chooser.imageCodecWorker("x.jpg")), "jpg");
}

TEST(ImageCodecManager, RegistryKeepsOneManagerAndSettings)
{
    auto a = ImageCodecManager::instance();
    auto b = ImageCodecManager::instance();
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(JpgCodecWorker::instance().get(), JpgCodecWorker::instance().get());
    // The setting is changed on a local manager, not on the one from instance(), which other tests
    // in this process also use.
    ImageCodecManager local;
    EXPECT_FALSE(local.getCodecType());
    EXPECT_EQ(local.getQuality(), 100);
    local.setCodecType(true);
    EXPECT_TRUE(local.getCodecType());
}

TEST(ImageCodecManager, UnsupportedAndDngFail)
{
    vetest::TempDir dir;
    ImageCodecManager manager;
    const cv::Mat image = vetest::syntheticPanorama(16, 8);
    ImageInfo info;
    // The two names fail for different reasons: no worker exists for bmp, while dng has one that
    // does not succeed. Callers see the same result for both.
    for (const char* name : {"x.bmp", "x.dng"}) {
        info.path = dir.path(name);
        EXPECT_FALSE(manager.parse(info.path)) << name;
        EXPECT_TRUE(manager.decode(info.path).empty()) << name;
        EXPECT_FALSE(manager.encode(image, info)) << name;
    }
    EXPECT_FALSE(DngCodecWorker::instance()->valid(dir.path("x.dng")));
    // This overload gets bytes without a path, so there is no suffix to choose a worker by.
    const uint8_t bytes[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_TRUE(manager.decode(bytes, 4).empty());
}

TEST(ImageCodecManager, EncodeAlwaysPassesTheManagersQuality)
{
    vetest::TempDir dir;
    ImageCodecManager manager;
    auto worker = JpgCodecWorker::instance();
    // Puts a value in the shared worker that differs from the manager's default of 100. Without
    // it, a 100 left by an earlier encode would let the first check pass even if encode passed
    // nothing on.
    worker->setQuality(5);
    ImageInfo info;
    info.path = dir.path("q.jpg");
    ASSERT_TRUE(manager.encode(vetest::syntheticPanorama(64, 32), info));
    EXPECT_EQ(worker->getQuality(), 100);
    manager.setQuality(40);
    ASSERT_TRUE(manager.encode(vetest::syntheticPanorama(64, 32), info));
    EXPECT_EQ(worker->getQuality(), 40);
}

// Workers reorder channels and narrow samples on their way to the library:
// that happens on a copy, never on the caller's pixels.
TEST(ImageCodecManager, EncodeLeavesTheCallersImageAsItWas)
{
    vetest::TempDir dir;
    struct Case
    {
        const char* name;
        bool yuv;
        int depth;
        int channels;
    };
    // The rows vary depth and channel count per format, so that both narrowing 16-bit samples and
    // reordering channels get a chance to touch the input. The last row takes the YUV worker
    // through the flag.
    const Case cases[] = {
        {"a.jpg", false, CV_8U, 3},  {"b.jpg", false, CV_16U, 4}, {"c.jpg", false, CV_8U, 1},
        {"d.png", false, CV_8U, 4},  {"e.png", false, CV_16U, 3}, {"f.tif", false, CV_8U, 3},
        {"g.tif", false, CV_16U, 4}, {"h.jxl", false, CV_8U, 3},  {"i.heic", false, CV_16U, 3},
        {"j.heic", true, CV_8U, 4},
    };
    for (const Case& c : cases) {
        ImageCodecManager manager;
        manager.setCodecType(c.yuv);
        cv::Mat image = vetest::syntheticPanorama(16, 8, c.depth, c.channels == 1 ? 3 : c.channels);
        // The temporary cv::Mat header holds a reference to the three-channel pixels while image
        // is reallocated as the one-channel output.
        if (c.channels == 1)
            cv::extractChannel(cv::Mat(image), image, 1);
        // clone() copies the pixels. Plain assignment would share them, and the comparison below
        // would then pass whatever encode did.
        const cv::Mat before = image.clone();
        ImageInfo info;
        info.path = dir.path(c.name);
        ASSERT_TRUE(manager.encode(image, info)) << c.name;
        EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0) << c.name;
    }
}

TEST(ImageCodecManager, PngLevelFromQuality)
{
    // The expected levels fit 9 - quality / 10 in integer division, held to 0..9: 89 gives 9 - 8 =
    // 1, 55 gives 9 - 5 = 4, 250 gives -16 and so 0, and -50 gives 14 and so 9.
    const std::pair<int, int> cases[] = {{100, 0}, {90, 0}, {250, 0}, {89, 1}, {80, 1}, {55, 4},
                                         {15, 8},  {9, 9},  {0, 9},   {-9, 9}, {-50, 9}};
    for (const auto& c : cases)
        EXPECT_EQ(ImageCodecManager::pngCompressionLevel(c.first), c.second) << c.first;
}

TEST(ImageCodecManager, FormatByContent)
{
    vetest::TempDir dir;
    const cv::Mat image = vetest::syntheticPanorama(64, 32);
    // OpenCV picks the format by suffix, so write the JPEG under its name and rename.
    ASSERT_TRUE(cv::imwrite(dir.path("a.jpg"), image));
    std::rename(dir.path("a.jpg").c_str(), dir.path("jpeg.png").c_str());
    ASSERT_TRUE(cv::imwrite(dir.path("b.png"), image));
    ASSERT_TRUE(cv::imwrite(dir.path("c.tif"), image));
    ImageCodecManager manager;
    ImageInfo info;
    info.path = dir.path("d.heic");
    ASSERT_TRUE(manager.encode(image, info));
    // The .heic name picks the worker for writing; only afterwards does the file get the name that
    // format() is asked about.
    std::rename(dir.path("d.heic").c_str(), dir.path("d.avif").c_str());
    info.path = dir.path("e.jxl");
    ASSERT_TRUE(manager.encode(image, info));
    vetest::writeBytes(dir.path("f.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});

    EXPECT_EQ(manager.format(dir.path("jpeg.png")), "JPG");
    EXPECT_EQ(manager.format(dir.path("b.png")), "PNG");
    EXPECT_EQ(manager.format(dir.path("c.tif")), "TIFF");
    EXPECT_EQ(manager.format(dir.path("d.avif")), "AVIF");
    EXPECT_EQ(manager.format(dir.path("e.jxl")), "JXL");
    EXPECT_EQ(manager.format(dir.path("f.txt")), "UNKNOWN");
    // A file that cannot be opened is UNKNOWN, even though its suffix names a supported format.
    EXPECT_EQ(manager.format(dir.path("missing.jpg")), "UNKNOWN");
}

TEST(ImageCodecManager, ThreadsDecodeAndParseAtTheSameTime)
{
    vetest::TempDir dir;
    ImageCodecManager writer;
    writer.setQuality(90);
    const cv::Mat image = vetest::syntheticPanorama(96, 48);
    std::vector<std::string> paths;
    for (const char* name : {"c.jpg", "c.png", "c.tif", "c.heic", "c.jxl"}) {
        ImageInfo info;
        info.path = dir.path(name);
        ASSERT_TRUE(writer.encode(image, info)) << name;
        paths.push_back(info.path);
    }
    // Lossy formats do not give back the source pixels, so the threads are compared with a
    // single-threaded decode of the same file, not with image.
    std::vector<cv::Mat> reference;
    for (const std::string& p : paths)
        reference.push_back(writer.decode(p));

    // One int per thread: each thread writes only its own element, so no lock is needed, and the
    // main thread reads them after the joins.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while threads run. The other locals
        // are captured by reference and stay alive until the joins.
        threads.emplace_back([&, t] {
            auto manager = ImageCodecManager::instance();
            for (int round = 0; round < 4; ++round) {
                // Shifts the starting file by thread, so different formats run side by side while
                // threads 0 and 5 start on the same file. Thread 3 in round 2 gets (3 + 2) % 5 =
                // 0, the JPEG.
                const size_t i = (t + round) % paths.size();
                const cv::Mat m = manager->decode(paths[i]);
                auto header = manager->parse(paths[i]);
                // The order matters: the empty and null checks come first, since header is
                // dereferenced next and cv::norm throws on mismatched sizes. An exception leaving
                // a thread would end the whole test program.
                if (m.empty() || !header || header->width != 96 || cv::norm(m, reference[i], cv::NORM_INF) != 0)
                    ++mismatches[t];
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(ImageCodecManager, LogsNameTheFailedStep)
{
    vetest::TempDir dir;
    ImageCodecManager manager;
    LoggerCapture capture;
    capture.take();
    // Each call takes the captured records and keeps those of one module; the rest are dropped.
    // Call it once per step, because a second call for another module would not find them.
    auto linesOf = [&](const std::string& module) {
        std::vector<std::string> out;
        for (const auto& record : capture.take())
            if (record->module == module)
                out.push_back(record->text);
        return out;
    };
    const std::string bmp = dir.path("x.bmp");
    EXPECT_FALSE(manager.parse(bmp));
    auto lines = linesOf("velmor::ImageCodecManager");
    // ASSERT, not EXPECT, because the next lines index both entries.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("the file is not support"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("the file:" + bmp + " is unsupport format"), std::string::npos) << lines[1];

    // The DNG worker fails quietly and the manager adds nothing.
    EXPECT_TRUE(manager.decode(dir.path("x.dng")).empty());
    EXPECT_TRUE(linesOf("velmor::ImageCodecManager").empty());

    // A worker's own failure names the file.
    vetest::writeBytes(dir.path("bad.jpg"), {0xFF, 0xD8, 0xFF});
    EXPECT_TRUE(manager.decode(dir.path("bad.jpg")).empty());
    bool named = false;
    for (const std::string& line : linesOf("velmor::JpgCodecWorker"))
        named = named || line.find("jpeg file:" + dir.path("bad.jpg") + " read header failed") != std::string::npos;
    EXPECT_TRUE(named);
}

namespace {

// Bitwise CRC-32 as PNG chunks need it. The term 0u - (crc & 1u) is either zero or all ones, so
// the polynomial is applied only when the bit shifted out was set.
uint32_t crc32Of(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores integers with the most significant byte first: 8192 (0x2000) becomes 00 00 20 00.
std::string be32(uint32_t v)
{
    return { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
}

// The length field counts the data alone, while the checksum covers type and data but not the
// length.
std::string pngChunk(const std::string& type, const std::string& data)
{
    return be32(uint32_t(data.size())) + type + data + be32(crc32Of(type + data));
}

} // namespace

TEST(ImageCodecManager, PicturesBeyondTheByteBoundAreRefusedBeforeDecoding)
{
    // The pixel count of each header is within the pixel bound; the picture's
    // bytes are not for 16-bit samples, so it is refused at the header (no
    // multi-gigabyte allocation, no exception) with a line that says so.
    struct Case {
        uint32_t width, height;
        uint8_t bitDepth, colorType; // 6: RGBA, 2: RGB
        bool refusedAtHeader;
    };
    // The rows bracket the byte bound: 8192 * 8192 * 8 bytes must pass the header check, and 16384
    // * 12000 * 6 must not.
    const Case cases[] = {
        { 16384, 16384, 16, 6, true }, // 2 GiB of 16-bit RGBA at the pixel bound
        { 16384, 12000, 16, 2, true }, // 1.1 GiB of 16-bit RGB
        { 8192, 8192, 16, 6, false }, // 512 MiB: allowed, then the missing rows fail
    };
    vetest::TempDir dir;
    ImageCodecManager manager;
    LoggerCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " type " << int(c.colorType));
        const std::string ihdr
            = be32(c.width) + be32(c.height) + std::string { char(c.bitDepth), char(c.colorType), 0, 0, 0 };
        // The explicit lengths of 8 matter for the IDAT data: it contains zero bytes, and a string
        // built from the bare literal would stop after three characters.
        const std::string file = std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr)
            + pngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + pngChunk("IEND", "");
        const std::string path = dir.path("big.png");
        vetest::writeBytes(path, std::vector<uint8_t>(file.begin(), file.end()));
        capture.take();
        // All three pictures fail to decode, so the empty result cannot show where they were
        // stopped; the log text does.
        EXPECT_TRUE(manager.decode(path).empty());
        bool refused = false;
        for (const auto& record : capture.take())
            refused = refused || record->text.find("is not supported") != std::string::npos;
        EXPECT_EQ(refused, c.refusedAtHeader);
    }
}
