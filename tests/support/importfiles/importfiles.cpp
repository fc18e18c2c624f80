/*
 * Builds the video and photo files that import tests read, by writing an ordinary media file first
 * and then putting camera data behind it. Videos get a vfix box of tags, photos get plain
 * key=value text, and both take the rig from the same text helper. A writer stops at the first
 * step that fails and returns false, which can leave a partly finished file at the path. The known
 * panorama and its thumbnail are computed on first use and then shared by reference.
 */
#include "importfiles/importfiles.h"

#include "camerafile/camerafile.h"
#include "camerafile/camerafile_video.h"
#include "fisheyepair/fisheye_pair.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "media_io/ffmpeg/outputstream.h"
#include "stills/stillfixtures.h"
#include "ve_cv_core/camera/camera.h"

#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>

namespace cf = vetest::camerafile;

namespace vetest {
namespace importfiles {

namespace {

// The cameras follow one another in rig order, each ended by a space, and the loop index is passed
// along as the camera's number.
std::string rigText(int lensSize)
{
    std::string text;
    const velmor::opencv::Rig rig = vetest::fisheyeRig(lensSize);
    for (size_t i = 0; i < rig.cams.size(); ++i) {
        text += rig.cams[i].toString(int8_t(i), false) + " ";
    }
    return text;
}

} // namespace

// Optional tags are left out rather than written as zero, so a parser sees a missing tag and not a
// false value.
std::string cameraBlock(const CameraVideoSpec& spec)
{
    std::vector<std::string> tags { cf::textTag("PRODUCT", spec.product), cf::textTag("SN", "IMPORT0001"),
        cf::textTag("SW_VER", "1.2.7.0") };
    if (spec.fov != 0) {
        tags.push_back(cf::s32Tag("FOV", spec.fov));
    }
    if (spec.stereo) {
        tags.push_back(cf::u8Tag("STEREO", 1));
    }
    if (spec.stitched) {
        tags.push_back(cf::u8Tag("STITCHED", 1));
    }
    if (spec.rig) {
        // The lenses are taken as squares as high as the frame: the default 64 x 32 video gets a
        // rig for two 32-pixel lenses. A height of 0 or less falls back to 32.
        tags.push_back(cf::textTag("RIG", rigText(spec.height > 0 ? spec.height : 32)));
    }
    return cf::box("vfix", cf::tagBlock(tags));
}

// The block can only be appended once the encoder has finished the file. An empty product skips
// the block altogether, whatever the other fields of the spec say.
bool writeCameraVideo(const std::string& path, const CameraVideoSpec& spec)
{
    cf::EncodedVideoSpec v;
    v.width = spec.width;
    v.height = spec.height;
    v.frames = spec.frames;
    v.gop = 1;
    if (!cf::encodeTestVideo(path, v)) {
        return false;
    }
    return spec.product.empty() || cf::appendBoxes(path, cameraBlock(spec));
}

// The order matters: picture, then EXIF, then text. Exiv2 rewrites the file, so the text is added
// last and stays at its very end.
bool writePhoto(const std::string& path, int w, int h, const std::string& product, bool rig, int exifW, int exifH)
{
    cv::Mat image(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Blue grows to the right and green downwards. With w = 64 the last column gets 63 *
            // 255 / 64 = 251.
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / std::max(1, w)), uchar(y * 255 / std::max(1, h)), 90);
        }
    }
    if (!cv::imwrite(path, image)) {
        return false;
    }
    // Both sizes must be above 0; with only one of them set, no EXIF is written and the call still
    // goes on.
    if (exifW > 0 && exifH > 0 && !writeExifSize(path, exifW, exifH)) {
        return false;
    }
    if (product.empty()) {
        return true;
    }
    std::string text = " MODEL=" + product + " LENS=2 SN=IMPORT0002 ";
    if (rig) {
        text += rigText(h / 2 > 0 ? h / 2 : 16);
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    return bool(out);
}

// Exiv2 reports most failures by throwing, so they are caught here and turned into false.
bool writeExifSize(const std::string& path, int w, int h)
{
    try {
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get()) {
            return false;
        }
        // Reading first keeps the photo's other metadata, such as XMP, in the image object, which
        // writeMetadata() then writes back. The EXIF itself starts from an empty set, so earlier
        // EXIF tags are gone.
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Test";
        exif["Exif.Photo.PixelXDimension"] = uint32_t(w);
        exif["Exif.Photo.PixelYDimension"] = uint32_t(h);
        image->setExifData(exif);
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return bool(out);
}

const cv::Mat& knownPanorama()
{
    static const cv::Mat p = vetest::syntheticPanorama(1024, 512);
    return p;
}

const cv::Mat& knownThumbnail()
{
    static const cv::Mat t = [] {
        cv::Mat small;
        // INTER_AREA averages the source pixels under each target pixel, which avoids aliasing
        // when shrinking by about 2.13.
        cv::resize(knownPanorama(), small, cv::Size(480, 240), 0, 0, cv::INTER_AREA);
        return small;
    }();
    return t;
}

bool writeFisheyeClip(
    const std::string& path, const cv::Mat& panorama, int lensSize, int frames, const std::string& product)
{
    using namespace velmor::ffmpeg;
    // The lenses are rendered with the rig that rigText() builds again from the same lensSize
    // below, so picture and tag agree.
    const velmor::opencv::Rig rig = vetest::fisheyeRig(lensSize);
    const std::vector<cv::Mat> lenses = vetest::renderRigLenses(panorama, rig);
    cv::Mat frame;
    cv::hconcat(lenses[0], lenses[1], frame);
    if (frame.channels() == 4) {
        cv::cvtColor(frame, frame, cv::COLOR_BGRA2BGR);
    }
    {
        // The writer lives in its own block, so it is released and destroyed before the camera
        // block is appended to the file.
        FFmpegWriterVideo writer;
        WriterConfig config;
        if (!writer.open(path, config, "")) {
            return false;
        }
        auto video = writer.addVideoStream();
        video->set(CODEC_NAME, "libx264");
        video->set(WIDTH, frame.cols);
        video->set(HEIGHT, frame.rows);
        video->set(FPS, 30.0);
        video->set(CRF, 12);
        video->set(PRESET, "veryfast");
        if (writer.openOutputIO(false) < 0) {
            return false;
        }
        // The same picture is written each time, so any frame of the clip shows the whole known
        // panorama.
        for (int i = 0; i < frames; ++i) {
            if (!(writer << frame)) {
                return false;
            }
        }
        if (!writer.release()) {
            return false;
        }
    }
    const std::string text = rigText(lensSize);
    return cf::appendBoxes(path,
        cf::box("vfix",
            cf::tagBlock({ cf::textTag("PRODUCT", product), cf::textTag("SN", "IMPORT0003"),
                cf::textTag("SW_VER", "1.2.7.0"), cf::s32Tag("FOV", 360), cf::textTag("RIG", text) })));
}

} // namespace importfiles
} // namespace vetest
