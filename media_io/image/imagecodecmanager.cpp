/*
 * Routes each still-image request to a shared codec worker and returns that worker's result.
 * parse, decode and encode look the worker up by the path's suffix on every call, while format
 * asks the workers in turn whether they can read the file. Quality and the choice between the two
 * HEIF workers are kept in the manager's private object; the quality reaches a worker only when
 * encode runs. Unsupported suffixes and unreadable files come back as null, an empty Mat or false.
 */
#include "media_io/image/imagecodecmanager.h"

#include "base/pbfile.h"
#include "base/pbstring.h"
#include "base/velog.h"
#include "media_io/image/heiccodecworker.h"
#include "media_io/image/heiccodecworker_yuv.h"
#include "media_io/image/jpgcodecworker.h"
#include "media_io/image/jxlcodecworker.h"
#include "media_io/image/pngcodecworker.h"
#include "media_io/image/tiffcodecworker.h"
#include "ve_common/std_utils/regularfile.h"

#include <opencv2/core.hpp>

#include <new>

namespace velmor {

namespace {

const char* const kTag = "velmor::ImageCodecManager";

// Lets the suffix comparisons ignore case: "photo.Jpeg" gives "JPEG".
std::string upperSuffix(const std::string& path)
{
    return PbString(PbFileInfo(path).suffix()).toUpper().toStdString();
}

} // namespace

ImageCodecManager::ImageCodecManager() : d_ptr(std::make_shared<ImageCodecManagerPrivate>(this))
{
    d_ptr->init();
}

ImageCodecManager::~ImageCodecManager() = default;

std::shared_ptr<ImageCodecManager> ImageCodecManager::instance()
{
    return SingleDelegate::instance()->getOrCreate<ImageCodecManager>("velmor::ImageCodecManager");
}

// Judges by name alone and does not open the file. An unknown or missing suffix gives null, which
// callers must check.
std::shared_ptr<ImageCodecWorker> ImageCodecManagerPrivate::imageCodecWorker(const std::string& path) const
{
    const std::string suffix = upperSuffix(path);
    if (suffix == "JPG" || suffix == "JPEG")
        return JpgCodecWorker::instance();
    if (suffix == "PNG")
        return PngCodecWorker::instance();
    if (suffix == "TIFF" || suffix == "TIF")
        return TiffCodecWorker::instance();
    if (suffix == "DNG")
        return DngCodecWorker::instance();
    if (suffix == "HEIC" || suffix == "HEIF" || suffix == "HIF" || suffix == "AVIF") {
        // Both HEIF workers serve the same suffixes. The flag is read at each lookup, so
        // setCodecType takes effect from the next call.
        if (codecType)
            return HeicCodecWorker_YUV::instance();
        return HeicCodecWorker::instance();
    }
    if (suffix == "JXL")
        return JxlCodecWorker::instance();
    logW(kTag, "imageCodecWorker", __LINE__, "the file is not support");
    return nullptr;
}

std::shared_ptr<ImageCodecWorker> ImageCodecManagerPrivate::imageCodecWorker(const uint8_t*, unsigned) const
{
    return nullptr;
}

std::shared_ptr<ImageInfo> ImageCodecManager::parse(const std::string& path)
{
    std::string why;
    if (isSpecialFile(path.c_str(), &why)) {
        // Every worker opens the file checked as opened and never waits on a
        // named pipe; asked here first, the log says what is there instead.
        logW(kTag, "parse", __LINE__, "the file:%s cannot be read: %s", path.c_str(), why.c_str());
        return nullptr;
    }
    auto worker = d_ptr->imageCodecWorker(path);
    if (!worker) {
        logW(kTag, "parse", __LINE__, "the file:%s is unsupport format", path.c_str());
        return nullptr;
    }
    return worker->parse(path);
}

cv::Mat ImageCodecManager::decode(const std::string& path)
{
    std::string why;
    if (isSpecialFile(path.c_str(), &why)) {
        // Every worker opens the file checked as opened and never waits on a
        // named pipe; asked here first, the log says what is there instead.
        logW(kTag, "decode", __LINE__, "the file:%s cannot be read: %s", path.c_str(), why.c_str());
        return {};
    }
    auto worker = d_ptr->imageCodecWorker(path);
    if (!worker) {
        logW(kTag, "decode", __LINE__, "the file:%s is unsupport format", path.c_str());
        return {};
    }
    // A picture too large for memory or for OpenCV is a failed decode, not an exception.
    try {
        // Only OpenCV errors and failed allocations are turned into the empty Mat below; other
        // exceptions still reach the caller.
        return worker->decode(path);
    } catch (const cv::Exception& e) {
        logE(kTag, "decode", __LINE__, "the file:%s could not be decoded: %s", path.c_str(), e.what());
    } catch (const std::bad_alloc&) {
        logE(kTag, "decode", __LINE__, "the file:%s needs more memory than there is", path.c_str());
    }
    return {};
}

cv::Mat ImageCodecManager::decode(const uint8_t* data, unsigned size)
{
    if (!d_ptr->imageCodecWorker(data, size))
        return {};
    return {};
}

bool ImageCodecManager::encode(const cv::Mat& image, const ImageInfo& info)
{
    // The path in info is the target, and its suffix picks the output format. A record parsed from
    // "a.heic" needs its path changed to "b.png" before it can be used to write a PNG.
    auto worker = d_ptr->imageCodecWorker(info.path);
    if (!worker) {
        logW(kTag, "encode", __LINE__, "the file:%s is unsupport format", info.path.c_str());
        return false;
    }
    // Workers are shared instances with a quality of their own, so the manager's value is handed
    // over before each encode and replaces one set on the worker directly.
    worker->setQuality(d_ptr->quality);
    return worker->encode(image, info);
}

void ImageCodecManager::setQuality(int32_t quality)
{
    d_ptr->quality = quality;
}

int32_t ImageCodecManager::getQuality() const
{
    return d_ptr->quality;
}

void ImageCodecManager::setCodecType(bool yuv)
{
    d_ptr->codecType = yuv;
}

bool ImageCodecManager::getCodecType() const
{
    return d_ptr->codecType;
}

std::string ImageCodecManager::format(const std::string& path)
{
    // The first worker that accepts the file decides, so the order of these tests matters if more
    // than one could accept it.
    if (JpgCodecWorker::instance()->valid(path))
        return "JPG";
    if (PngCodecWorker::instance()->valid(path))
        return "PNG";
    if (TiffCodecWorker::instance()->valid(path))
        return "TIFF";
    // This worker is asked whatever setCodecType chose. It accepts both kinds, so the suffix tells
    // them apart: an accepted file named "x.avif" gives "AVIF", and any other name gives "HEIC".
    if (HeicCodecWorker::instance()->valid(path))
        return upperSuffix(path) == "AVIF" ? "AVIF" : "HEIC";
    if (DngCodecWorker::instance()->valid(path))
        return "DNG";
    if (JxlCodecWorker::instance()->valid(path))
        return "JXL";
    return "UNKNOWN";
}

int ImageCodecManager::pngCompressionLevel(int32_t quality)
{
    // Integer division groups qualities by tens: 75 gives 7 and so level 2, and everything from 90
    // up gives level 0. The clamp keeps out-of-range input valid: -50 gives level 9, 200 gives
    // level 0.
    int t = quality / 10;
    t = t < 0 ? 0 : (t > 9 ? 9 : t);
    return 9 - t;
}

} // namespace velmor
