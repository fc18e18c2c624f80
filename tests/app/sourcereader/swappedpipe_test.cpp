// What is at a path may change between the check of what it is and the open:
// a named pipe renamed over the file right after its check would block an
// open by path for good. Every reader and writer below is run while a pipe
// takes the file's name right after each check (and gives it back before
// the next one), and must read or write the very file it checked: it returns
// in time, with what the file holds, and a writer's bytes are in the file it
// checked. A call blocked on the pipe anyway is freed by the watchdog.
#include "app/project/data/datamanager.h"
#include "external/qt_module/qt_utils/picturebudget.h"
#include "media_io/ffmpeg/ffmpegreadervideo.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "media_io/image/imagecodecmanager.h"
#include "media_io/image/imageparser.h"
#include "media_io/image/metadatahelper.h"
#include "media_io/metadata/boxparser.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/camera/calibration_camera.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"
#include "ve_cv_core/raw_processor/dng_helper.h"

#include "support/camerafile/orvane_clips.h"
#include "support/dngfixture/dngfixture.h"
#include "support/pipeswap/pipeswap.h"
#include "support/rigs/two_lens_rig.h"
#include "support/videofixture/videofixture.h"

#include <QImage>
#include <QSize>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace {

using namespace velmor;

// A reader of a small file is done in well under a second; one blocked on
// the pipe never returns. Far above the first even on a loaded machine.
constexpr auto kSwapWatchdog = std::chrono::seconds(20);

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

cv::Mat picture(int width, int height)
{
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(4 * x), uchar(4 * y), uchar(2 * (x + y)));
    return image;
}

// A still of width x height written by the studio's codecs, by the suffix.
bool writePicture(const std::string& path, int width, int height)
{
    ImageInfo info;
    info.path = path;
    return ImageCodecManager().encode(picture(width, height), info);
}

using vetest::twoLensRig;

std::string lensRigText()
{
    std::string text;
    const opencv::Rig rig = twoLensRig();
    for (size_t i = 0; i < rig.cams.size(); ++i)
        text += rig.cams[i].toString(static_cast<int8_t>(i), false) + " ";
    return text;
}

const char* const kBytes = "the bytes of the file that was checked\n";
const char* const kWritten = "what the writer wrote";

struct Row {
    const char* name;
    const char* fileName;
    // Makes the file the row reads (or the one a writer replaces); none: a
    // writer's new file.
    std::function<bool(const std::string&)> prepare;
    // The reader or writer, under the swap: true when it read what the file
    // holds, or wrote.
    std::function<bool(const std::string&)> run;
    // Writers: whether the file the writer checked holds what it wrote.
    std::function<bool(const std::string&)> wrote;
    // A writer that makes a new file beside the name and renames it over
    // whatever stands there: the name holds what it wrote, the pipe put
    // there after the check is replaced, and the file checked is as it was.
    bool beside = false;
};

TEST(PipeSwappedInAfterTheCheck, EveryReaderAndWriterUsesTheFileItChecked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const Row rows[] = {
        { "file stream input", "a.bin", [](const std::string& p) { return writeText(p, kBytes); },
            [](const std::string& p) {
                const auto in = FileStream::getInputFileStream(p);
                return in
                    && std::string((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>()) == kBytes;
            },
            nullptr },
        { "file stream output over a longer file", "b.bin",
            [](const std::string& p) { return writeText(p, std::string(4096, 'x')); },
            [](const std::string& p) {
                const auto out = FileStream::getOutputFileStream(p);
                if (!out)
                    return false;
                *out << kWritten;
                out->close();
                return !out->fail();
            },
            [](const std::string& kept) { return contentOf(kept) == kWritten; }, true },
        { "fopen for writing, a new file", "c.bin", nullptr,
            [](const std::string& p) { return writeBytesToFile(p, kWritten, std::strlen(kWritten), false); },
            [](const std::string& kept) { return contentOf(kept) == kWritten; }, true },
        { "XML rig", "refined.xml", [](const std::string& p) { return twoLensRig().save(p); },
            [](const std::string& p) {
                opencv::Rig rig;
                return rig.load(p) && rig.num_cams == 2 && rig.cams[1].fx == 802.5;
            },
            nullptr },
        { "text rig", "rig.txt", [](const std::string& p) { return twoLensRig().saveTxt(p); },
            [](const std::string& p) {
                opencv::Rig rig;
                return rig.loadTxt(p) && rig.num_cams == 2 && rig.cams[1].fx == 802.5;
            },
            nullptr },
        { "JSON camera rig", "rig.json",
            [](const std::string& p) {
                using surround360::Camera;
                Camera::saveRig(p,
                    { Camera(Camera::Type::FTHETA, Camera::Vector2(1920, 1920), Camera::Vector2(800, -800)),
                        Camera(Camera::Type::RECTILINEAR, Camera::Vector2(640, 480), Camera::Vector2(300, -300)) });
                return true;
            },
            [](const std::string& p) {
                const auto cameras = surround360::Camera::loadRig(p);
                return cameras.size() == 2 && cameras[1].type == surround360::Camera::Type::RECTILINEAR;
            },
            nullptr },
        { "camera import probe and video parse", "clip.mp4",
            [](const std::string& p) {
                vetest::camerafile::OrvaneClipSpec spec;
                spec.rigText = lensRigText();
                return writeText(p, vetest::camerafile::orvaneClip(spec).bytes);
            },
            [](const std::string& p) {
                OrvaneMetadata m;
                return OrvaneParser::parseFile(p, m, std::string()) && m.type != ORVANE_TYPE_NONE
                    && OrvaneParser::parseVideo(p, m, true, true) && m.hasRig && m.hasImu;
            },
            nullptr },
        { "video demuxer", "video.mp4",
            [](const std::string& p) {
                vetest::TestVideoSpec spec;
                spec.frames = 6;
                spec.audio = false;
                return vetest::writeTestVideo(p, spec);
            },
            [](const std::string& p) {
                ffmpeg::FFmpegReaderVideo reader;
                const bool opened = reader.open(p, ffmpeg::FFmpegReaderVideo::ReaderConfig {}, std::string()) > 0;
                reader.release();
                return opened;
            },
            nullptr },
        { "video muxer", "export.mp4", nullptr,
            [](const std::string& p) {
                ffmpeg::FFmpegWriterVideo writer;
                if (!writer.open(p, ffmpeg::WriterConfig {}, ""))
                    return false;
                auto video = writer.addVideoStream();
                video->set(ffmpeg::WIDTH, 64);
                video->set(ffmpeg::HEIGHT, 32);
                video->set(ffmpeg::PRESET, "ultrafast");
                if (writer.openOutputIO(false) != 1)
                    return false;
                for (int k = 0; k < 3; ++k)
                    if (!(writer << picture(64, 32)))
                        return false;
                return writer.release();
            },
            [](const std::string& kept) { return BoxParser::seekBox(kept, "moov", 0, 0).found(); } },
        { "photo format probe (TIFF)", "photo.tif", [](const std::string& p) { return writePicture(p, 48, 32); },
            [](const std::string& p) { return ImageCodecManager::instance()->format(p) == "TIFF"; }, nullptr },
        { "TIFF decoder", "photo2.tif", [](const std::string& p) { return writePicture(p, 48, 32); },
            [](const std::string& p) { return ImageCodecManager::instance()->decode(p).size() == cv::Size(48, 32); },
            nullptr },
        { "TIFF writer", "photo3.tif", nullptr, [](const std::string& p) { return writePicture(p, 40, 24); },
            [](const std::string& kept) {
                return ImageCodecManager::instance()->decode(kept).size() == cv::Size(40, 24);
            } },
        { "HEIC decoder", "photo4.heic", [](const std::string& p) { return writePicture(p, 64, 32); },
            [](const std::string& p) { return ImageCodecManager::instance()->decode(p).size() == cv::Size(64, 32); },
            nullptr },
        { "photo metadata", "photo5.jpg",
            [](const std::string& p) {
                if (!cv::imwrite(p, picture(32, 16)))
                    return false;
                Exiv2::ExifData exif;
                exif["Exif.Image.Make"] = "Cam";
                ImageWriter writer;
                writer.setExifData(exif);
                return writer.writeMetadata(p);
            },
            [](const std::string& p) {
                ImageParser parser;
                return parser.parse(p) && parser.exifValue("Exif.Image.Make").compare(0, 3, "Cam") == 0;
            },
            nullptr },
        { "DNG metadata", "raw.dng",
            [](const std::string& p) {
                vetest::DngFixture f;
                f.width = f.height = 32;
                f.samples = vetest::fixtureSamples(32, 32, 1, 200, 3800, 1);
                return vetest::writeDngFixture(p, f);
            },
            [](const std::string& p) {
                DNGHelper helper;
                return helper.parseDNGInfo(p) && helper.getDNGInfo().width == 32;
            },
            nullptr },
        { "lossless-JPEG DNG", "raw2.dng",
            [](const std::string& p) {
                vetest::DngFixture f;
                f.width = f.height = 32;
                f.withPreview = false;
                f.losslessJpeg = true;
                f.samples = vetest::fixtureSamples(32, 32, 1, 200, 3800, 1);
                return vetest::writeDngFixture(p, f);
            },
            [](const std::string& p) {
                cv::Mat image;
                DNGConfig config;
                config.preProcess = false;
                return DNGHelper().loadDNG(p, image, config) && image.cols == 32 && image.rows == 32;
            },
            nullptr },
        { "picked logo", "logo.png", [](const std::string& p) { return cv::imwrite(p, picture(40, 20)); },
            [](const std::string& p) {
                return readPictureWithinBudget(QString::fromStdString(p), QSize(40, 20)).size() == QSize(40, 20);
            },
            nullptr },
        { "GPX export", "track.GPX", nullptr,
            [](const std::string& p) { return DataManager::writeGPXFile(SourceInfo(), p, -1, -1); },
            [](const std::string& kept) { return contentOf(kept).find("<gpx") != std::string::npos; }, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder + "/" + row.fileName;
        if (row.prepare) {
            ASSERT_TRUE(row.prepare(path)) << "the fixture could not be made";
        }
        const std::string prepared = row.prepare ? contentOf(path) : std::string();
        vetest::PipeSwap swap(path);
        ASSERT_TRUE(swap.ok());
        swap.arm();
        bool succeeded = false;
        const bool inTime = vetest::callWithWatchdog([&row, path] { return row.run(path); }, swap.pipe(), succeeded,
            std::chrono::duration_cast<std::chrono::milliseconds>(kSwapWatchdog));
        swap.disarm();
        EXPECT_TRUE(inTime) << "blocked on the pipe put in the file's place";
        EXPECT_TRUE(succeeded) << "did not read or write the file it checked";
        EXPECT_GE(swap.swaps(), 1) << "the pipe never took the file's name";
        if (row.wrote && row.beside) {
            // Read only once known a file: a read of the pipe would wait for good.
            struct stat st;
            ASSERT_TRUE(::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) << "the pipe was not replaced";
            EXPECT_TRUE(row.wrote(path)) << "the name does not hold what was written";
            EXPECT_TRUE(!row.prepare || contentOf(swap.kept()) == prepared) << "the file checked was written into";
        } else if (row.wrote) {
            EXPECT_TRUE(row.wrote(swap.kept())) << "the file checked does not hold what was written";
        }
    }
}

} // namespace
