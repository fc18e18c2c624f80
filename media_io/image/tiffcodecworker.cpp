/*
 * Reads and writes TIFF images through libtiff, turning files into OpenCV matrices with blue first
 * and back. Every open goes through openTiff, which routes libtiff's messages and caps its
 * allocations, and the handle closes itself on whichever return is taken. parse and decode share
 * imageInfo for the header; decode then checks the layout before it allocates the image, reads the
 * rows in order and expands grey to colour. encode sets its tags before the first row, since
 * libtiff fixes the layout once writing starts.
 */
#include "media_io/image/tiffcodecworker.h"

#include "base/velog.h"
#include "media_io/image/codecutil.h"
#include "media_io/image/colorconverter.h"
#include "ve_common/std_utils/tiffopen.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdarg>
#include <cstdio>

namespace velmor {

namespace {

const char* const kTag = "velmor::TiffCodecWorker";

// unique_ptr runs its deleter just for a non-null handle, so a failed open does not reach
// TIFFClose.
struct TiffClose
{
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffClose>;

// libtiff's messages go to the studio's log (or nowhere, for a quiet probe)
// through handlers of the one handle, not the process-wide ones: errors as
// warnings, warnings as debug lines.
template <bool error>
int logTiffMessage(TIFF*, void* quiet, const char* module, const char* fmt, va_list ap)
{
    // quiet is the handlerData set by openTiff; what counts is whether it is null, and the pointer
    // is not followed.
    if (!quiet) {
        // vsnprintf cuts a longer message at 511 characters and still ends it with a zero.
        char text[512];
        std::vsnprintf(text, sizeof(text), fmt, ap);
        (error ? logW : logD)(kTag, "libtiff", __LINE__, "libtiff %s:%s", module ? module : "", text);
    }
    // Non-zero tells libtiff that the message was dealt with, so its process-wide handler is not
    // called as well.
    return 1;
}

TiffPtr openTiff(const std::string& path, const char* mode, bool quiet = false)
{
    // The 8 bytes per pixel in the allocation cap are four samples of 16 bits, the widest layout
    // that encode and decode accept.
    TiffOpenSettings settings;
    settings.error = logTiffMessage<true>;
    settings.warning = logTiffMessage<false>;
    settings.handlerData = quiet ? reinterpret_cast<void*>(1) : nullptr;
    // No single allocation beyond what the largest accepted image needs.
    settings.maxSingleAlloc = static_cast<tmsize_t>(kMaxImagePixels * 8);
    std::string why;
    TiffPtr tiff(openCheckedTiff(path, mode, settings, why));
    if (!tiff && !why.empty() && !quiet)
        logW(kTag, "openTiff", __LINE__, "cannot open %s: %s", path.c_str(), why.c_str());
    return tiff;
}

} // namespace

class TiffCodecWorkerPrivate
{
public:
    explicit TiffCodecWorkerPrivate(TiffCodecWorker* q) : q_ptr(q) {}
    void init() {}

    static std::shared_ptr<ImageInfo> imageInfo(TIFF* tiff, const std::string& path)
    {
        if (!tiff) {
            logW(kTag, "imageInfo", __LINE__, "tiff is nullptr");
            return nullptr;
        }
        // TIFFGetField writes nothing for a missing tag, so an absent size stays 0; bits and
        // samples fall back to libtiff's default of 1.
        uint32_t width = 0;
        uint32_t height = 0;
        uint16_t bits = 0;
        uint16_t samples = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        auto info = std::make_shared<ImageInfo>();
        info->width = static_cast<int32_t>(width);
        info->height = static_cast<int32_t>(height);
        info->bitDepth = bits;
        info->channels = samples;
        // Bytes of one row as libtiff will deliver them; decode compares this with the row of its
        // matrix before it reads.
        info->rowBytes = static_cast<int32_t>(TIFFScanlineSize(tiff));
        info->path = path;
        return info;
    }

    // Not owned: the worker holds this object through d_ptr, and an owning pointer back would keep
    // both alive.
    TiffCodecWorker* q_ptr;
};

TiffCodecWorker::TiffCodecWorker() : d_ptr(std::make_shared<TiffCodecWorkerPrivate>(this))
{
    d_ptr->init();
}

TiffCodecWorker::~TiffCodecWorker() = default;

std::shared_ptr<TiffCodecWorker> TiffCodecWorker::instance()
{
    return SingleDelegate::instance()->getOrCreate<TiffCodecWorker>("velmor::TiffCodecWorker");
}

bool TiffCodecWorker::valid(const std::string& path) const
{
    // Passing means that libtiff could open the file, no more: a tiled image can be valid here and
    // still be refused by decode. The handle is closed when this statement ends.
    return openTiff(path, "r", true) != nullptr;
}

std::shared_ptr<ImageInfo> TiffCodecWorker::parse(const std::string& path)
{
    TiffPtr tiff = openTiff(path, "r");
    if (!tiff) {
        logW(kTag, "parse", __LINE__, "tiff file:%s open failed", path.c_str());
        return nullptr;
    }
    auto info = TiffCodecWorkerPrivate::imageInfo(tiff.get(), path);
    logI(kTag, "parse", __LINE__, "parse tiff file:%s success", path.c_str());
    return info;
}

bool TiffCodecWorker::encode(const cv::Mat& image, const ImageInfo& info)
{
    if (image.empty()) {
        logW(kTag, "encode", __LINE__, "mat is empty");
        return false;
    }
    const int channels = image.channels();
    // Two channels are refused although decode reads grey with alpha: decode hands such a file
    // back with four channels, which can be written.
    if ((image.depth() != CV_8U && image.depth() != CV_16U) || (channels != 1 && channels != 3 && channels != 4)) {
        logW(kTag, "encode", __LINE__, "mat depth:%d channels:%d is not supported", image.depth(), channels);
        return false;
    }
    // OpenCV keeps blue first while PHOTOMETRIC_RGB promises red first, so the rows are written
    // from this matrix and not from image.
    cv::Mat rgb = codecutil::swappedRedBlue(image);
    if (info.path.empty()) {
        logW(kTag, "startEncode", __LINE__, "inputFile is empty");
        return false;
    }
    logI(kTag, "startEncode", __LINE__, "start encode tiff file:%s", info.path.c_str());
    TiffPtr tiff = openTiff(info.path, "w");
    if (!tiff) {
        logW(kTag, "startEncode", __LINE__, "tiff file:%s open failed", info.path.c_str());
        return false;
    }
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(rgb.cols));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rgb.rows));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(ColorHandler::fromCvDepth(rgb.depth())));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(channels));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rgb.step));
    if (channels == 4) {
        // The fourth sample is unassociated alpha; without this tag readers
        // may not know what it is.
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    for (int i = 0; i < rgb.rows; ++i) {
        // On failure the handle is closed by its destructor, but the unfinished file is not
        // removed.
        if (TIFFWriteScanline(t, rgb.ptr(i), static_cast<uint32_t>(i), 0) < 0) {
            logW(kTag, "encode", __LINE__, "write tiff file:%s scan line failed", info.path.c_str());
            return false;
        }
    }
    // TIFFClose returns nothing, so an error in writing the last data or the directory can be
    // reported to the caller only by flushing first.
    if (!TIFFFlush(t)) {
        logW(kTag, "stopEncode", __LINE__, "write tiff file:%s flush failed", info.path.c_str());
        return false;
    }
    tiff.reset();
    logI(kTag, "stopEncode", __LINE__, "encode tiff file:%s success", info.path.c_str());
    return true;
}

cv::Mat TiffCodecWorker::decode(const std::string& path)
{
    if (path.empty()) {
        logW(kTag, "startDecode", __LINE__, "inputFile is empty");
        return {};
    }
    logI(kTag, "startDecode", __LINE__, "start decode tiff file:%s", path.c_str());
    TiffPtr tiff = openTiff(path, "r");
    if (!tiff) {
        logW(kTag, "startDecode", __LINE__, "tiff file:%s open failed", path.c_str());
        return {};
    }
    auto data = codecData(TiffCodecWorkerPrivate::imageInfo(tiff.get(), path));
    if (!data)
        return {};
    // A missing photometric tag leaves 0, which is PHOTOMETRIC_MINISWHITE; that is neither grey
    // nor rgb below, so the file is refused.
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = 0;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    // Only interleaved 8- or 16-bit grey (with alpha) and RGB(A) are read: every
    // other layout would not fit the rows of the image made from the header.
    const int depth = ColorHandler::toCvDepth(data->bitDepth);
    const int channels = data->channels;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (channels == 1 || channels == 2);
    const bool rgb = photometric == PHOTOMETRIC_RGB && (channels == 3 || channels == 4);
    // Tiled files are refused because TIFFReadScanline works on strips. The whole test comes
    // before the matrix is allocated, so the header's size claim is checked first.
    if (depth < 0 || planar != PLANARCONFIG_CONTIG || !(grey || rgb) || TIFFIsTiled(tiff.get()) ||
        !codecutil::sizeAcceptable(data->width, data->height)) {
        logW(kTag, "decode", __LINE__,
             "tiff file:%s size %dx%d bits:%d samples:%d planar:%d photometric:%d is not supported", path.c_str(),
             data->width, data->height, data->bitDepth, channels, planar, photometric);
        return {};
    }
    cv::Mat image(data->height, data->width, CV_MAKETYPE(depth, channels));
    // A new matrix has no padding, so both sizes must agree: 100 pixels of 16-bit RGB give 100 x 3
    // x 2 = 600 bytes. With a longer scan line the reads below would run past the row.
    if (static_cast<size_t>(data->rowBytes) != image.step) {
        logW(kTag, "decode", __LINE__, "read tiff file:%s scan line size:%d does not match", path.c_str(),
             data->rowBytes);
        return {};
    }
    for (int i = 0; i < image.rows; ++i) {
        // rowBytes equals image.step after the check above, and the cast to size_t keeps the
        // offset of a late row from overflowing an int.
        if (TIFFReadScanline(tiff.get(), image.data + static_cast<size_t>(i) * data->rowBytes, static_cast<uint32_t>(i),
                             0) < 1) {
            logW(kTag, "decode", __LINE__, "read tiff file:%s scan line failed", path.c_str());
            return {};
        }
    }
    tiff.reset();
    logI(kTag, "stopDecode", __LINE__, "decode tiff file:%s success", path.c_str());
    // Callers get three or four channels, never one or two, so a grey matrix that was encoded
    // comes back as BGR.
    if (channels == 1) {
        cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    } else if (channels == 2) {
        cv::Mat planes[2];
        cv::split(image, planes);
        cv::Mat out;
        // Grey goes into blue, green and red, and alpha stays last: the pixel (80, 200) becomes
        // (80, 80, 80, 200).
        cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, out);
        image = out;
    } else {
        codecutil::swapRedBlue(image);
    }
    return image;
}

} // namespace velmor
