/*
 * Encodes and decodes HEIF-family images as interleaved RGB or RGBA, leaving colour conversion to
 * libheif. encode swaps red and blue, copies the rows into a library image and passes that image
 * to startEncode; decode opens the primary image, has it decoded, swaps the channels back and
 * widens the samples to 16 bits where needed. Both take the pixel layout from getChroma, so the
 * two directions agree on it. Library objects sit in owning pointers, which frees them on every
 * early return.
 */
#include "media_io/image/heiccodecworker.h"

#include "base/velog.h"
#include "media_io/image/codecutil.h"
#include "media_io/image/colorconverter.h"
#include "media_io/image/heifcommon.h"

#include <opencv2/core.hpp>

#include <cstring>

namespace velmor {

using namespace heifcommon;

namespace {
const char* const kTag = "velmor::HeicCodecWorker";
}

class HeicCodecWorkerPrivate
{
public:
    explicit HeicCodecWorkerPrivate(HeicCodecWorker* q) : q_ptr(q) {}
    void init() {}

    // Picks the interleaved layout for a sample depth and channel count. Any depth other than 8
    // gets 16-bit little-endian words, and any count other than 3 is taken as RGBA, so callers
    // have to rule out other counts themselves.
    static heif_chroma getChroma(int bitDepth, int channels)
    {
        if (bitDepth == 8)
            return channels == 3 ? heif_chroma_interleaved_RGB : heif_chroma_interleaved_RGBA;
        return channels == 3 ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RRGGBBAA_LE;
    }

    // A plain back pointer that owns nothing; the worker owns this object through d_ptr.
    HeicCodecWorker* q_ptr;
};

HeicCodecWorker::HeicCodecWorker() : d_ptr(std::make_shared<HeicCodecWorkerPrivate>(this))
{
    d_ptr->init();
}

HeicCodecWorker::~HeicCodecWorker() = default;

std::shared_ptr<HeicCodecWorker> HeicCodecWorker::instance()
{
    return SingleDelegate::instance()->getOrCreate<HeicCodecWorker>("velmor::HeicCodecWorker");
}

bool HeicCodecWorker::valid(const std::string& path) const
{
    return validFile(path, kTag);
}

std::shared_ptr<ImageInfo> HeicCodecWorker::parse(const std::string& path)
{
    return parseFile(path, kTag);
}

bool HeicCodecWorker::encode(const cv::Mat& image, const ImageInfo& info)
{
    if (image.empty()) {
        logW(kTag, "encode", __LINE__, "mat is empty");
        return false;
    }
    // getChroma would treat a one-channel image as RGBA, so other channel counts have to be
    // refused before it is called.
    if ((image.depth() != CV_8U && image.depth() != CV_16U) || (image.channels() != 3 && image.channels() != 4)) {
        logW(kTag, "encode", __LINE__, "mat depth:%d channels:%d is not supported", image.depth(), image.channels());
        return false;
    }
    cv::Mat clone = codecutil::swappedRedBlue(image);
    const int bits = ColorHandler::fromCvDepth(clone.depth());
    const int channels = clone.channels();
    heif_image* raw = nullptr;
    heif_error err = heif_image_create(clone.cols, clone.rows, heif_colorspace_RGB,
                                       HeicCodecWorkerPrivate::getChroma(bits, channels), &raw);
    // The pointer is wrapped before the error check, so the image is released on each return
    // below.
    ImagePtr heifImage(raw);
    if (err.code != heif_error_Ok) {
        logW(kTag, "encode", __LINE__, "heic file:%s image create failed:%s", info.path.c_str(), err.message);
        return false;
    }
    // A 16-bit matrix is stored as a 10-bit plane, which is why its samples are reduced further
    // down before they are copied.
    err = heif_image_add_plane(heifImage.get(), heif_channel_interleaved, clone.cols, clone.rows, bits < 9 ? 8 : 10);
    if (err.code != heif_error_Ok) {
        logW(kTag, "encode", __LINE__, "heic file:%s image add plane failed:%s", info.path.c_str(), err.message);
        return false;
    }
    if (clone.depth() == CV_16U) {
        // 65535 / 64 rounds to 1024, which a 10-bit plane cannot hold.
        clone = cv::min(ColorHandler::convert16BitTo10Bit(clone), cv::Scalar::all(1023));
    }
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride);
    // Measured after the depth conversion, so it describes the rows that are really copied: 100
    // pixels of 8-bit RGB take 300 bytes.
    const size_t rowBytes = clone.cols * clone.elemSize();
    if (!plane || static_cast<size_t>(stride) < rowBytes) {
        logW(kTag, "encode", __LINE__, "heic file:%s image add plane failed:%s", info.path.c_str(), "no plane");
        return false;
    }
#pragma omp parallel for schedule(static)
    // The library may pad its rows, so the stride can exceed rowBytes and the image cannot be
    // copied as one block.
    for (int row = 0; row < clone.rows; ++row)
        std::memcpy(plane + static_cast<size_t>(row) * stride, clone.ptr(row), rowBytes);
    // Ownership of the image moves into startEncode; heifImage is empty afterwards.
    return startEncode(std::move(heifImage), info, getQuality(), kTag, "start encode heif file:%s",
                       "encode heif file:%s success");
}

cv::Mat HeicCodecWorker::decode(const std::string& path)
{
    if (path.empty()) {
        logW(kTag, "startDecode", __LINE__, "inputFile is empty");
        return {};
    }
    logI(kTag, "startDecode", __LINE__, "start decode heic file:%s", path.c_str());
    ContextPtr context;
    HandlePtr handle;
    if (!openPrimary(path, context, handle, kTag, "startDecode", false, "heic file:%s context read from file failed:%s"))
        return {};
    // The depth and channel count are needed before decoding, because they decide which layout the
    // library is asked for.
    auto data = codecData(imageInfo(handle.get(), path, kTag));
    if (!data)
        return {};
    heif_image* raw = nullptr;
    heif_error err = heif_decode_image(handle.get(), &raw, heif_colorspace_RGB,
                                       HeicCodecWorkerPrivate::getChroma(data->bitDepth, data->channels), nullptr);
    ImagePtr image(raw);
    if (err.code != heif_error_Ok || !image) {
        logW(kTag, "startDecode", __LINE__, "heic file:%s decode image failed:%s", path.c_str(), err.message);
        return {};
    }
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    data->rowBytes = stride;
    const int cvDepth = ColorHandler::toCvDepth(data->bitDepth);
    const size_t rowBytes = static_cast<size_t>(data->width) * data->channels * (data->bitDepth / 8);
    // A negative stride has to be caught before the cast, which would turn it into a huge size
    // that passes the comparison. The width and height tests keep the matrix below from reaching
    // beyond the decoded plane.
    if (!plane || stride < 0 || static_cast<size_t>(stride) < rowBytes ||
        heif_image_get_width(image.get(), heif_channel_interleaved) < data->width ||
        heif_image_get_height(image.get(), heif_channel_interleaved) < data->height) {
        logW(kTag, "startDecode", __LINE__, "heic file:%s decode image failed:%s", path.c_str(), "plane too small");
        return {};
    }
    // Read while the image still exists, since the scaling further down needs it after the
    // release. The matrix built next only borrows the plane's memory, so the swap too has to come
    // before image.reset().
    const int bitsPerPixel = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
    cv::Mat result = codecutil::swappedRedBlue(
        cv::Mat(data->height, data->width, CV_MAKETYPE(cvDepth, data->channels), const_cast<uint8_t*>(plane), stride));
    image.reset();
    handle.reset();
    context.reset();
    logI(kTag, "stopDecode", __LINE__, "decode heic file:%s success", path.c_str());
    // The factor is 2 to the number of missing bits: 12-bit samples are multiplied by 16, so 4095
    // becomes 65520, and 10-bit 1023 becomes 65472.
    if (result.depth() == CV_16U && bitsPerPixel > 8 && bitsPerPixel < 16) {
        // Samples come at the file's own depth (10 or 12 bits): scale them to
        // 16 bits, alpha included; 10-bit samples are multiplied by 64.
        result.convertTo(result, CV_16U, double(1 << (16 - bitsPerPixel)));
    }
    return result;
}

} // namespace velmor
