/*
 * Reads and writes PNG files through libpng, handing pixels over as OpenCV matrices in blue-first
 * order. Parsing and decoding share startDecode, which checks the signature and chunks, creates
 * the libpng structures and reads the header; decoding then sets the output conversions, checks
 * the resulting layout and reads the rows. Encoding swaps red and blue, writes the rows and closes
 * the file. A libpng error jumps back into the small function that made the call, which returns
 * false, while the callers own the structures, files and row tables and release them on return.
 */
#include "media_io/image/pngcodecworker.h"

#include "base/velog.h"
#include "media_io/image/codecutil.h"
#include "media_io/image/colorconverter.h"
#include "media_io/image/imagecodecmanager.h"
#include "ve_common/std_utils/pictureheader.h"

#include <opencv2/core.hpp>

#include <png.h>

#include <cstdio>
#include <limits>
#include <vector>

namespace velmor {

namespace {

const char* const kTag = "velmor::PngCodecWorker";

// libpng reports errors through this callback, which must not return: it
// logs and jumps back to the setjmp of the call that armed the trap.
void onPngError(png_structp png, png_const_charp message)
{
    logW(kTag, "libpng", __LINE__, "libpng error:%s", message ? message : "");
    // The 1 becomes the return value of setjmp, which gives 0 when the trap is first armed.
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp message)
{
    // Returning lets libpng carry on after a warning.
    logD(kTag, "libpng", __LINE__, "libpng warning:%s", message ? message : "");
}

// The functions holding a setjmp keep no object with a destructor in their
// frames, so the jump skips nothing that needs cleaning.
bool readHeader(png_structp png, png_infop info, FILE* file)
{
    // Every function that calls into libpng's reading or writing arms its own trap, because a jump
    // into a function that has already returned is undefined.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    // Text chunks are stepped over unread: libpng would otherwise inflate and
    // keep every one of them (up to 8 MB each) before the first row.
    static const png_byte kTextChunks[] = "tEXt\0zTXt\0iTXt";
    // The list is made of five-byte entries, a four-letter name and a zero; the literal's own
    // terminator closes the third.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
    png_read_info(png, info);
    return true;
}

// Every file comes out as 8- or 16-bit RGB or RGBA: palettes, grey and low
// bit depths are expanded, transparency becomes alpha, 16-bit samples arrive
// in the host's little-endian order.
bool setOutputFormat(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    // Handled after the colour types above, since a palette or grey image can carry tRNS as well.
    // A 4-bit grey image with tRNS thus grows to 8 bits, gains alpha and then becomes RGBA with
    // four channels.
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // PNG stores 16-bit samples high byte first.
    if (bitDepth == 16)
        png_set_swap(png);
    png_set_interlace_handling(png);
    // Makes the channel count, bit depth and row size that libpng reports describe the converted
    // rows. The conversions have to be set before this call, and decode reads those values after
    // it.
    png_read_update_info(png, info);
    return true;
}

bool readRows(png_structp png, png_infop info, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // An interlaced image is filled in several passes over the same rows, so all row pointers must
    // stay valid until this returns.
    png_read_image(png, rows);
    // Reads on to the end chunk, so damage libpng treats as an error after the last row also fails
    // the decode.
    png_read_end(png, info);
    return true;
}

bool writeImage(png_structp png, png_infop info, FILE* file, int width, int height, int bitDepth, int colorType,
                int level, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The swap concerns pixel rows and is set after the header has gone out and before the first
    // row is written.
    if (bitDepth != 8)
        png_set_swap(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// Frees whatever was created, even when setup stopped halfway: both pointers may be null, or
// `info` alone. It is passed by reference, as a copy would free the same structures twice.
struct ReadStruct
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStruct() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct WriteStruct
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStruct() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

} // namespace

class PngCodecWorkerPrivate
{
public:
    explicit PngCodecWorkerPrivate(PngCodecWorker* q) : q_ptr(q) {}
    void init() {}

    // Reports what libpng holds at the moment of the call: the stored format right after the
    // header, the converted one after setOutputFormat.
    static std::shared_ptr<ImageInfo> imageInfo(png_structp png, png_infop info, const std::string& path)
    {
        if (!png) {
            logW(kTag, "imageInfo", __LINE__, "png is nullptr");
            return nullptr;
        }
        if (!info) {
            logW(kTag, "imageInfo", __LINE__, "info is nullptr");
            return nullptr;
        }
        auto record = std::make_shared<ImageInfo>();
        record->width = static_cast<int32_t>(png_get_image_width(png, info));
        record->height = static_cast<int32_t>(png_get_image_height(png, info));
        record->bitDepth = png_get_bit_depth(png, info);
        record->channels = png_get_channels(png, info);
        record->rowBytes = static_cast<int32_t>(png_get_rowbytes(png, info));
        record->path = path;
        return record;
    }

    // Opens the file, checks the signature and reads the header into rs.
    static codecutil::FilePtr startDecode(ReadStruct& rs, const std::string& path, const char* function)
    {
        codecutil::FilePtr file = codecutil::openFile(path, "rb");
        if (!file) {
            logW(kTag, function, __LINE__, "png file:%s open failed", path.c_str());
            return nullptr;
        }
        png_byte signature[8] = {};
        // A file shorter than eight bytes fails the count and is refused like one with a wrong
        // signature.
        if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
            logW(kTag, function, __LINE__, "png file:%s is inValid", path.c_str());
            return nullptr;
        }
        // The decoder reads an eXIf chunk a byte at a time and keeps it
        // whole: a file whose chunks claim more than any camera writes is
        // refused before it is given any of it.
        const PngFileChunks chunks = readPngFileChunks(fileno(file.get()), std::numeric_limits<int64_t>::max());
        if (!chunks.problem.empty()) {
            logW(kTag, function, __LINE__, "png file:%s refused: %s", path.c_str(), chunks.problem.c_str());
            return nullptr;
        }
        // libpng checks the signature itself, so it has to start again from the first byte.
        std::rewind(file.get());
        rs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
        if (!rs.png) {
            logW(kTag, function, __LINE__, "png file:%s create read struct failed", path.c_str());
            return nullptr;
        }
        rs.info = png_create_info_struct(rs.png);
        if (!rs.info) {
            logW(kTag, function, __LINE__, "png file:%s create info struct failed", path.c_str());
            return nullptr;
        }
        if (!readHeader(rs.png, rs.info, file.get())) {
            logW(kTag, function, __LINE__, "png file:%s read header failed", path.c_str());
            return nullptr;
        }
        // png_init_io kept the bare FILE pointer, so the caller must hold this handle until the
        // last row is read.
        return file;
    }

    PngCodecWorker* q_ptr;
};

PngCodecWorker::PngCodecWorker() : d_ptr(std::make_shared<PngCodecWorkerPrivate>(this))
{
    d_ptr->init();
}

PngCodecWorker::~PngCodecWorker() = default;

std::shared_ptr<PngCodecWorker> PngCodecWorker::instance()
{
    return SingleDelegate::instance()->getOrCreate<PngCodecWorker>("velmor::PngCodecWorker");
}

bool PngCodecWorker::valid(const std::string& path) const
{
    codecutil::FilePtr file = codecutil::openFile(path, "rb");
    if (!file)
        return false;
    png_byte signature[8] = {};
    // Looks at the signature alone; a file that passes can still be refused by startDecode for its
    // chunks or header.
    return std::fread(signature, 1, 8, file.get()) == 8 && png_sig_cmp(signature, 0, 8) == 0;
}

std::shared_ptr<ImageInfo> PngCodecWorker::parse(const std::string& path)
{
    ReadStruct rs;
    codecutil::FilePtr file = PngCodecWorkerPrivate::startDecode(rs, path, "parse");
    if (!file)
        return nullptr;
    // No conversions are set here, so a palette image is reported with one channel and its stored
    // bit depth, where decode would give three or four channels.
    auto info = PngCodecWorkerPrivate::imageInfo(rs.png, rs.info, path);
    if (info)
        logI(kTag, "parse", __LINE__, "parse png file:%s success", path.c_str());
    return info;
}

bool PngCodecWorker::encode(const cv::Mat& image, const ImageInfo& info)
{
    if (image.empty()) {
        logW(kTag, "encode", __LINE__, "mat is empty");
        return false;
    }
    const int bitDepth = ColorHandler::fromCvDepth(image.depth());
    // The channel limit also keeps the index into kColorTypes within its five entries.
    if ((image.depth() != CV_8U && image.depth() != CV_16U) || image.channels() > 4) {
        logW(kTag, "encode", __LINE__, "mat depth:%d bitDepth:%d channels:%d is not supported", image.depth(),
             bitDepth, image.channels());
        return false;
    }
    if (info.path.empty()) {
        logW(kTag, "startEncode", __LINE__, "inputFile is empty");
        return false;
    }
    cv::Mat rgb = codecutil::swappedRedBlue(image);
    // Indexed by channel count: 3 gives RGB, 4 gives RGB with alpha. Entry 0 is a filler, as a
    // matrix that is not empty has at least one channel.
    static const int kColorTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
    const int colorType = kColorTypes[rgb.channels()];

    logI(kTag, "startEncode", __LINE__, "start encode png file:%s", info.path.c_str());
    WriteStruct ws;
    ws.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (!ws.png) {
        logW(kTag, "startEncode", __LINE__, "png file:%s create write struct failed", info.path.c_str());
        return false;
    }
    ws.info = png_create_info_struct(ws.png);
    if (!ws.info) {
        logW(kTag, "startEncode", __LINE__, "png file:%s create info struct failed", info.path.c_str());
        return false;
    }
    // Opened for writing, which empties an existing file, only after the input checks have passed
    // and both structures exist.
    codecutil::FilePtr file = codecutil::openFile(info.path, "wb");
    if (!file) {
        logW(kTag, "startEncode", __LINE__, "png file:%s open failed", info.path.c_str());
        return false;
    }
    // The pointers lead into `rgb`, which must outlive writeImage. ptr(i) follows the matrix step,
    // so rows with padding between them work too.
    std::vector<png_bytep> rows(rgb.rows);
    for (int i = 0; i < rgb.rows; ++i)
        rows[i] = rgb.ptr(i);
    // PNG is lossless, so quality changes the compression effort and file size, not the pixels.
    const int level = ImageCodecManager::pngCompressionLevel(getQuality());
    if (!writeImage(ws.png, ws.info, file.get(), rgb.cols, rgb.rows, bitDepth, colorType, level, rows.data())) {
        logW(kTag, "startEncode", __LINE__, "png file:%s setjmp failed", info.path.c_str());
        return false;
    }
    // Closing flushes the last buffered bytes, so a full disk may show up only here. release()
    // gives up the handle first, which prevents a second close.
    if (std::fclose(file.release()) != 0) {
        logW(kTag, "stopEncode", __LINE__, "png file:%s close failed", info.path.c_str());
        return false;
    }
    logI(kTag, "stopEncode", __LINE__, "encode png file:%s success", info.path.c_str());
    return true;
}

cv::Mat PngCodecWorker::decode(const std::string& path)
{
    if (path.empty()) {
        logW(kTag, "startDecode", __LINE__, "inputFile is empty");
        return {};
    }
    logI(kTag, "startDecode", __LINE__, "start decode png file:%s", path.c_str());
    ReadStruct rs;
    codecutil::FilePtr file = PngCodecWorkerPrivate::startDecode(rs, path, "startDecode");
    if (!file)
        return {};
    // Has to come before imageInfo below, or the matrix would be laid out for the stored format.
    if (!setOutputFormat(rs.png, rs.info)) {
        logW(kTag, "startDecode", __LINE__, "png file:%s read header failed", path.c_str());
        return {};
    }
    auto data = codecData(PngCodecWorkerPrivate::imageInfo(rs.png, rs.info, path));
    if (!data)
        return {};
    const int depth = ColorHandler::toCvDepth(data->bitDepth);
    // Checked before the matrix is allocated, since the dimensions come from the file. Samples
    // deeper than 8 bits count as two bytes.
    if (!codecutil::sizeAcceptable(data->width, data->height, data->channels, data->bitDepth > 8 ? 2 : 1) ||
        depth < 0 || (data->channels != 3 && data->channels != 4)) {
        logW(kTag, "startDecode", __LINE__, "png file:%s size %dx%d bitDepth:%d channels:%d is not supported",
             path.c_str(), data->width, data->height, data->bitDepth, data->channels);
        return {};
    }
    cv::Mat image(data->height, data->width, CV_MAKETYPE(depth, data->channels));
    // libpng writes rowBytes through each row pointer, so a different step would misplace or
    // overrun rows. For 100 pixels of 16-bit RGBA both are 100 * 4 * 2 = 800.
    if (static_cast<size_t>(data->rowBytes) != image.step) {
        logW(kTag, "startDecode", __LINE__, "png file:%s row bytes:%d do not match", path.c_str(), data->rowBytes);
        return {};
    }
    std::vector<png_bytep> rows(image.rows);
    // The cast makes the product size_t: 50000 rows of 60000 bytes come to 3000000000, more than
    // an int holds.
    for (int i = 0; i < image.rows; ++i)
        rows[i] = image.data + static_cast<size_t>(i) * data->rowBytes;
    if (!readRows(rs.png, rs.info, rows.data())) {
        logW(kTag, "decode", __LINE__, "png file:%s decode failed", path.c_str());
        return {};
    }
    logI(kTag, "stopDecode", __LINE__, "decode png file:%s success", path.c_str());
    // libpng delivers red first, OpenCV expects blue first; encode makes the opposite swap.
    codecutil::swapRedBlueInPlace(image);
    return image;
}

} // namespace velmor
