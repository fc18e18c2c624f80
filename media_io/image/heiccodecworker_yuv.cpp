/*
 * Encodes and decodes HEIF-family images as planar YCbCr 4:2:0, doing the RGB conversion with
 * ColorConverter instead of leaving it to libheif. encode packs the pixels, converts them to an
 * I420 buffer, copies that into three library planes and declares the matching colour profile
 * through writtenNclx. decode gathers the three planes into one I420 buffer with copyPlaneOut,
 * converts it to RGB and returns a BGR matrix. The directions use different matrices: BT.709 for
 * writing, BT.601 for what the library hands back. Alpha is not carried either way.
 */
#include "media_io/image/heiccodecworker_yuv.h"

#include "base/velog.h"
#include "media_io/image/codecutil.h"
#include "media_io/image/colorconverter.h"
#include "media_io/image/heifcommon.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

namespace velmor {

using namespace heifcommon;

namespace {

const char* const kTag = "velmor::HeicCodecWorker_YUV";

// Two-byte samples are put together low byte first, matching the little-endian words
// ColorConverter works on: bytes 0xFF, 0x03 give 1023.
inline int readSample(const uint8_t* p, int sampleSize)
{
    return sampleSize == 1 ? p[0] : (p[0] | (p[1] << 8));
}

inline void writeSample(uint8_t* p, int sampleSize, int v)
{
    if (sampleSize == 1) {
        p[0] = static_cast<uint8_t>(v);
    } else {
        p[0] = static_cast<uint8_t>(v & 0xff);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
}

// Copies rows x cols samples of a plane into a packed buffer, bringing
// samples of srcBits (8 to 16) to dstBits (8 or 10).
void copyPlaneOut(const uint8_t* plane, int stride, int rows, int cols, int srcBits, int dstBits, uint8_t* dst)
{
    // Samples above 8 bits occupy two bytes, so the sizes of source and target follow from their
    // depths alone.
    const int srcSize = srcBits > 8 ? 2 : 1;
    const int dstSize = dstBits > 8 ? 2 : 1;
#pragma omp parallel for schedule(static)
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = plane + static_cast<size_t>(r) * stride;
        uint8_t* d = dst + static_cast<size_t>(r) * cols * dstSize;
        // At equal depth the bytes need no change, so a whole row is copied at once; only the row
        // padding is dropped.
        if (srcBits == dstBits) {
            std::memcpy(d, s, static_cast<size_t>(cols) * dstSize);
            continue;
        }
        for (int c = 0; c < cols; ++c) {
            int v = readSample(s + c * srcSize, srcSize);
            // Shifting drops or adds low bits: a 12-bit 4095 becomes 4095 >> 2 = 1023, and a 9-bit
            // 511 becomes 511 << 1 = 1022.
            v = srcBits > dstBits ? (v >> (srcBits - dstBits)) : (v << (dstBits - srcBits));
            writeSample(d + c * dstSize, dstSize, v);
        }
    }
}

// The colour description of what this worker writes: its own BT.709
// full-range conversion. A record's primaries and transfer are kept.
std::vector<uint8_t> writtenNclx(const std::vector<uint8_t>& recorded)
{
    // The structure comes from the library, so the fields not set below keep its defaults. If the
    // allocation fails, the recorded bytes are passed on unchanged.
    heif_color_profile_nclx* p = heif_nclx_color_profile_alloc();
    if (!p)
        return recorded;
    // The record is a raw image of the structure, so it is only usable when its size matches
    // exactly. Any other size, empty included, falls back to BT.709 primaries and transfer.
    if (recorded.size() == sizeof(heif_color_profile_nclx)) {
        std::memcpy(p, recorded.data(), sizeof(*p));
    } else {
        p->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
        p->transfer_characteristics = heif_transfer_characteristic_ITU_R_BT_709_5;
    }
    // Set on both paths, after the copy, so a record that names another matrix or range cannot
    // contradict the samples encode produces.
    p->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_709_5;
    p->full_range_flag = 1;
    std::vector<uint8_t> bytes(sizeof(*p));
    std::memcpy(bytes.data(), p, sizeof(*p));
    heif_nclx_color_profile_free(p);
    return bytes;
}

} // namespace

// Holds only a back pointer that owns nothing; the pixel work is in the worker's own methods and
// the helpers above.
class HeicCodecWorker_YUVPrivate
{
public:
    explicit HeicCodecWorker_YUVPrivate(HeicCodecWorker_YUV* q) : q_ptr(q) {}
    void init() {}

    HeicCodecWorker_YUV* q_ptr;
};

HeicCodecWorker_YUV::HeicCodecWorker_YUV() : d_ptr(std::make_shared<HeicCodecWorker_YUVPrivate>(this))
{
    d_ptr->init();
}

HeicCodecWorker_YUV::~HeicCodecWorker_YUV() = default;

std::shared_ptr<HeicCodecWorker_YUV> HeicCodecWorker_YUV::instance()
{
    return SingleDelegate::instance()->getOrCreate<HeicCodecWorker_YUV>("velmor::HeicCodecWorker_YUV");
}

bool HeicCodecWorker_YUV::valid(const std::string& path) const
{
    return validFile(path, kTag);
}

std::shared_ptr<ImageInfo> HeicCodecWorker_YUV::parse(const std::string& path)
{
    return parseFile(path, kTag);
}

bool HeicCodecWorker_YUV::encode(const cv::Mat& image, const ImageInfo& info)
{
    if (image.empty()) {
        logW(kTag, "encode", __LINE__, "mat is empty");
        return false;
    }
    // At least 2 x 2 pixels are needed because the chroma size is halved rounding down: a width of
    // 1 would give no chroma column, and the edge repeat below would then read from column -1.
    if ((image.depth() != CV_8U && image.depth() != CV_16U) || (image.channels() != 3 && image.channels() != 4) ||
        image.cols < 2 || image.rows < 2) {
        logW(kTag, "encode", __LINE__, "mat %dx%d depth:%d channels:%d is not supported", image.cols, image.rows,
             image.depth(), image.channels());
        return false;
    }
    const cv::Mat samples = image.depth() == CV_16U ? ColorHandler::convert16BitTo10Bit(image) : image;
    cv::Mat clone;
    // A fourth channel is dropped here, so from this point on there are three channels in R, G, B
    // order.
    cv::cvtColor(samples, clone, samples.channels() == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGB);

    const int width = clone.cols;
    const int height = clone.rows;
    heif_image* raw = nullptr;
    heif_error err = heif_image_create(width, height, heif_colorspace_YCbCr, heif_chroma_420, &raw);
    // Owns the image from here on, so the error returns below release it.
    ImagePtr heifImage(raw);
    if (err.code != heif_error_Ok) {
        logW(kTag, "encode", __LINE__, "heic file:%s image create failed:%s", info.path.c_str(), err.message);
        return false;
    }
    const bool tenBit = ColorHandler::fromCvDepth(clone.depth()) >= 9;
    const int bits = tenBit ? 10 : 8;
    const int sampleSize = tenBit ? 2 : 1;

    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3 * sampleSize);
    const size_t rowBytes = static_cast<size_t>(width) * 3 * sampleSize;
    // ColorConverter expects rows without gaps, while a matrix may have padding at the end of each
    // row, so the rows are copied one at a time.
    for (int r = 0; r < height; ++r)
        std::memcpy(rgb.data() + r * rowBytes, clone.ptr(r), rowBytes);
    const std::vector<uint8_t> yuv = ColorConverter::rgbToYuv420(
        rgb, width, height, true, tenBit ? ColorConverter::BitDepth10 : ColorConverter::BitDepth8, ColorConverter::BT709);

    // Chroma planes are added at their own 4:2:0 size: the library's encoders
    // insist on it (a full-size chroma plane stops the HEVC encoder).
    for (heif_channel ch : {heif_channel_Y, heif_channel_Cb, heif_channel_Cr}) {
        // Chroma sizes round up, as 4:2:0 requires: a 5 x 3 image gets a 5 x 3 luma plane and 3 x
        // 2 chroma planes.
        const bool luma = ch == heif_channel_Y;
        err = heif_image_add_plane(heifImage.get(), ch, luma ? width : (width + 1) / 2, luma ? height : (height + 1) / 2,
                                   bits);
        if (err.code != heif_error_Ok) {
            logW(kTag, "encode", __LINE__, "heic file:%s image add plane failed:%s", info.path.c_str(), err.message);
            return false;
        }
    }
    // Y is width x height samples and U, V share the rest (for even sizes
    // this is the split into two thirds and two sixths).
    const size_t yRow = static_cast<size_t>(width) * sampleSize;
    const size_t yBytes = yRow * height;
    const size_t uBytes = (yuv.size() - yBytes) / 2;
    // Chroma rows in the I420 buffer hold width / 2 samples, rounded down: 2 for a width of 5,
    // although the library plane has 3 columns.
    const size_t cRow = static_cast<size_t>(width / 2) * sampleSize;
    const int halfH = height / 2;

    int yStride = 0;
    uint8_t* yPlane = heif_image_get_plane(heifImage.get(), heif_channel_Y, &yStride);
#pragma omp parallel for schedule(static)
    // The source rows are packed, while the library's rows lie yStride bytes apart, so source and
    // target offsets are worked out separately.
    for (int r = 0; r < height; ++r)
        std::memcpy(yPlane + static_cast<size_t>(r) * yStride, yuv.data() + r * yRow, yRow);

    const uint8_t* chroma[2] = {yuv.data() + yBytes, yuv.data() + yBytes + uBytes};
    const heif_channel chromaChannels[2] = {heif_channel_Cb, heif_channel_Cr};
    for (int i = 0; i < 2; ++i) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(heifImage.get(), chromaChannels[i], &stride);
        const int planeW = heif_image_get_width(heifImage.get(), chromaChannels[i]);
        const int planeH = heif_image_get_height(heifImage.get(), chromaChannels[i]);
        const int halfW = width / 2;
#pragma omp parallel for schedule(static)
        // Limited by both heights, so neither the I420 buffer nor the library plane is overrun if
        // they differ.
        for (int r = 0; r < std::min(halfH, planeH); ++r)
            std::memcpy(plane + static_cast<size_t>(r) * stride, chroma[i] + r * cRow, cRow);
        // An odd width or height leaves a last chroma column or row that the
        // I420 buffer has no sample for: repeat the one before it.
        if (planeW > halfW) {
            // For a width of 5, halfW is 2, and column 2 receives a copy of column 1 in each row
            // that was filled above.
            for (int r = 0; r < std::min(halfH, planeH); ++r) {
                uint8_t* p = plane + static_cast<size_t>(r) * stride;
                std::memcpy(p + halfW * sampleSize, p + (halfW - 1) * sampleSize, sampleSize);
            }
        }
        // This has to follow the column repeat, so that the copied row already contains its last
        // column and the corner sample is set too. For 5 x 3, row 1 is a copy of row 0, all 3
        // samples of it.
        if (planeH > halfH && halfH > 0) {
            const size_t copyBytes = static_cast<size_t>(std::min(planeW, halfW + 1)) * sampleSize;
            std::memcpy(plane + static_cast<size_t>(halfH) * stride, plane + static_cast<size_t>(halfH - 1) * stride,
                        copyBytes);
        }
    }
    // Other decoders convert with the matrix and range the file declares.
    ImageInfo written = info;
    // Changed on a copy, since info belongs to the caller. The rest of the metadata passes through
    // to startEncode untouched.
    written.nclx = writtenNclx(info.nclx);
    return startEncode(std::move(heifImage), written, getQuality(), kTag, "start encode heif yuv file:%s",
                       "encode heif yuv file:%s success");
}

cv::Mat HeicCodecWorker_YUV::decode(const std::string& path)
{
    if (path.empty()) {
        logW(kTag, "startDecode", __LINE__, "inputFile is empty");
        return {};
    }
    logI(kTag, "startDecode", __LINE__, "start decode heic yuv file:%s", path.c_str());
    ContextPtr context;
    HandlePtr handle;
    if (!openPrimary(path, context, handle, kTag, "startDecode", false,
                     "heic file:%s context read from file failed:%s"))
        return {};
    // Supplies the size and depth that the buffers below are laid out by; without it nothing is
    // decoded.
    auto data = codecData(imageInfo(handle.get(), path, kTag));
    if (!data)
        return {};
    heif_image* raw = nullptr;
    heif_error err = heif_decode_image(handle.get(), &raw, heif_colorspace_YCbCr, heif_chroma_420, nullptr);
    // Wrapped before the check, so an image returned along with an error is still freed.
    ImagePtr image(raw);
    if (err.code != heif_error_Ok || !image) {
        logW(kTag, "startDecode", __LINE__, "heic file:%s decode image failed:%s", path.c_str(), err.message);
        return {};
    }
    const int width = data->width;
    const int height = data->height;
    // Rounded down to the I420 layout ColorConverter takes. For an odd width or height, the last
    // chroma column or row of the file is therefore left out.
    const int halfW = width / 2;
    const int halfH = height / 2;
    const bool tenBit = data->bitDepth != 8;
    const int sampleSize = tenBit ? 2 : 1;
    const int dstBits = tenBit ? 10 : 8;

    // Byte sizes of the packed planes: a 4 x 4 image at 10 bits needs 32 bytes for Y and 8 for
    // each chroma plane, 48 in total.
    const size_t yBytes = static_cast<size_t>(width) * height * sampleSize;
    const size_t cBytes = static_cast<size_t>(halfW) * halfH * sampleSize;
    std::vector<uint8_t> yuv(yBytes + 2 * cBytes, 0);
    const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    const int rows[3] = {height, halfH, halfH};
    const int cols[3] = {width, halfW, halfW};
    // Y, U and V follow each other without gaps, which is the order ColorConverter reads them in.
    uint8_t* targets[3] = {yuv.data(), yuv.data() + yBytes, yuv.data() + yBytes + cBytes};
    for (int i = 0; i < 3; ++i) {
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image.get(), channels[i], &stride);
        const int bits = heif_image_get_bits_per_pixel_range(image.get(), channels[i]);
        // The planes have to be at least as large as the area copied, or copyPlaneOut would read
        // beyond them. The depth has to fall on the same side of 8 bits as the file's recorded
        // depth, since the buffer and the conversion were chosen by that.
        if (!plane || heif_image_get_width(image.get(), channels[i]) < cols[i] ||
            heif_image_get_height(image.get(), channels[i]) < rows[i] || bits < 8 || bits > 16 ||
            (bits > 8) != tenBit) {
            logW(kTag, "startDecode", __LINE__, "heic file:%s decode image failed:%s", path.c_str(),
                 "unexpected plane layout");
            return {};
        }
        // Whatever the file's own depth, the buffer ends up with 8-bit or 10-bit samples, the two
        // forms the conversion below accepts.
        copyPlaneOut(plane, stride, rows[i], cols[i], bits, dstBits, targets[i]);
    }
    // The library hands YCbCr out in its own form, BT.601 full range, converted
    // from whatever matrix and range the file declares.
    const std::vector<uint8_t> rgb =
        ColorConverter::yuv420ToRgb(yuv, width, height, true, tenBit ? ColorConverter::BitDepth10 : ColorConverter::BitDepth8,
                                    ColorConverter::BT601);
    // An empty result counts as a failed conversion; the matrix below would otherwise point at no
    // pixels.
    if (rgb.empty()) {
        logW(kTag, "startDecode", __LINE__, "heic file:%s decode image failed:%s", path.c_str(), "conversion");
        return {};
    }
    // The matrix passed to cvtColor only borrows the rgb vector. The swap writes into result's own
    // memory, so the returned image outlives that vector.
    cv::Mat result;
    cv::cvtColor(cv::Mat(height, width, CV_MAKETYPE(ColorHandler::toCvDepth(data->bitDepth), 3),
                         const_cast<uint8_t*>(rgb.data()), static_cast<size_t>(width) * sampleSize * 3),
                 result, cv::COLOR_RGB2BGR);
    image.reset();
    handle.reset();
    context.reset();
    logI(kTag, "stopDecode", __LINE__, "decode heic yuv file:%s success", path.c_str());
    // Up to here the words hold 10-bit values; callers get them at 16-bit scale, the counterpart
    // of the reduction encode starts with.
    if (result.depth() == CV_16U)
        result = ColorHandler::convert10BitTo16Bit(result);
    return result;
}

} // namespace velmor
