/*
 * Reads and writes JPEG files with libjpeg, passing pixels as BGR cv::Mat. Reading goes through
 * openChecked for the marker test, readHeader for the size and, when pixels are wanted,
 * readPixels; encode goes through writePixels. Each public call that uses the library keeps its
 * own struct and ErrorTrap on the stack, arms the trap before the struct is created and leaves the
 * release to a guard. A library error jumps back into the helper that is running, which returns
 * false, and the caller ends with an empty or false result.
 */
#include "media_io/image/jpgcodecworker.h"

#include "base/velog.h"
#include "media_io/image/codecutil.h"
#include "media_io/image/colorconverter.h"

#include <opencv2/imgproc.hpp>

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace velmor {

namespace {

const char* const kTag = "velmor::JpgCodecWorker";

// libjpeg's default error handler ends the process; ours jumps back to the
// call that armed it. A premature end of the data (a truncated file), which
// the library would only warn about and pad with grey, counts as an error too.
struct ErrorTrap
{
    // Must stay the first member: the callbacks get a pointer to pub and cast it to the whole
    // ErrorTrap.
    jpeg_error_mgr pub;
    // Filled by setjmp in each helper and valid just while that helper runs, so library calls that
    // can raise an error belong inside one.
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onErrorExit(j_common_ptr cinfo)
{
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    // error_exit must not return, as the library would carry on with broken state; the 1 makes
    // setjmp return true in the helper.
    std::longjmp(trap->jump, 1);
}

// Negative levels are warnings; the others are trace messages, which are dropped. Of the warnings,
// the early end of data jumps like an error, while the rest are counted and decoding goes on.
void onEmitMessage(j_common_ptr cinfo, int level)
{
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        (*cinfo->err->format_message)(cinfo, trap->message);
        std::longjmp(trap->jump, 1);
    }
    if (level < 0)
        cinfo->err->num_warnings++;
}

void onOutputMessage(j_common_ptr cinfo)
{
    // JMSG_LENGTH_MAX is the buffer size that format_message expects.
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    logD(kTag, "libjpeg", __LINE__, "%s", buffer);
}

void armTrap(ErrorTrap& trap)
{
    // Fills in the whole table first, message texts included, so the overrides have to follow it.
    jpeg_std_error(&trap.pub);
    trap.pub.error_exit = onErrorExit;
    trap.pub.emit_message = onEmitMessage;
    trap.pub.output_message = onOutputMessage;
    // Keeps the text printable if a helper fails with no message formatted.
    trap.message[0] = '\0';
}

// Releases the struct on every way out of the scope. It also copes with a struct that was zeroed
// but never created, because the library skips the release when there is no memory manager.
struct DecompressGuard
{
    jpeg_decompress_struct* c;
    ~DecompressGuard() { jpeg_destroy_decompress(c); }
};

struct CompressGuard
{
    jpeg_compress_struct* c;
    ~CompressGuard() { jpeg_destroy_compress(c); }
};

// The functions below hold the setjmp points; they keep no object with a
// destructor in their frames, so the jump skips nothing that needs cleaning.
bool readHeader(jpeg_decompress_struct* cinfo, ErrorTrap* trap, FILE* file)
{
    // Gives 0 when set and 1 when a callback jumps here, so a library error below comes out as
    // false.
    if (setjmp(trap->jump))
        return false;
    // Zeroes the struct but keeps err, which the caller must have pointed at the trap by now.
    jpeg_create_decompress(cinfo);
    jpeg_stdio_src(cinfo, file);
    return jpeg_read_header(cinfo, TRUE) == JPEG_HEADER_OK;
}

bool readPixels(jpeg_decompress_struct* cinfo, ErrorTrap* trap, uint8_t* base, size_t step, int components)
{
    if (setjmp(trap->jump))
        return false;
    jpeg_start_decompress(cinfo);
    // The caller's rows are sized for exactly this many bytes per pixel, so a different count is
    // refused before the first row is written.
    if (cinfo->output_components != components) {
        std::snprintf(trap->message, sizeof(trap->message), "unexpected component count %d",
                      cinfo->output_components);
        return false;
    }
    // The library advances output_scanline itself as rows are read.
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = base + static_cast<size_t>(cinfo->output_scanline) * step;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
            std::snprintf(trap->message, sizeof(trap->message), "no scan line read");
            return false;
        }
    }
    // Reads on to the end marker, so a file cut off after its last row still fails through the
    // trap.
    jpeg_finish_decompress(cinfo);
    return true;
}

bool writePixels(jpeg_compress_struct* cinfo, ErrorTrap* trap, FILE* file, const uint8_t* base, size_t step,
                 int width, int height, J_COLOR_SPACE space, int components, int quality)
{
    if (setjmp(trap->jump))
        return false;
    jpeg_create_compress(cinfo);
    jpeg_stdio_dest(cinfo, file);
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = components;
    cinfo->in_color_space = space;
    // The defaults depend on in_color_space, so the input fields come first.
    jpeg_set_defaults(cinfo);
    // Has to follow the defaults, which set a quality of their own; TRUE keeps the quantization
    // values within the 1 to 255 that baseline files allow.
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        // Stepping by the Mat's row stride lets a view into a larger image work, whose rows lie
        // further apart than their own width.
        JSAMPROW row = const_cast<uint8_t*>(base + static_cast<size_t>(cinfo->next_scanline) * step);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

class JpgCodecWorkerPrivate
{
public:
    explicit JpgCodecWorkerPrivate(JpgCodecWorker* q) : q_ptr(q) {}
    void init() {}

    // Describes the file rather than what decode returns: a grey file has channels 1 and a CMYK
    // one 4, while both decode to three. With 4000 pixels and 3 channels, rowBytes is 12000.
    static std::shared_ptr<ImageInfo> imageInfo(const jpeg_decompress_struct* cinfo, const std::string& path)
    {
        auto info = std::make_shared<ImageInfo>();
        info->width = static_cast<int32_t>(cinfo->image_width);
        info->height = static_cast<int32_t>(cinfo->image_height);
        info->channels = cinfo->num_components;
        info->bitDepth = cinfo->data_precision;
        info->rowBytes = info->width * info->channels;
        info->path = path;
        return info;
    }

    // Opens the file and checks the start-of-image marker.
    static codecutil::FilePtr openChecked(const std::string& path, const char* function, bool quiet)
    {
        codecutil::FilePtr file = codecutil::openFile(path, "rb");
        if (!file) {
            if (!quiet)
                logW(kTag, function, __LINE__, "jpeg file:%s open failed", path.c_str());
            return nullptr;
        }
        unsigned char soi[2] = {0, 0};
        if (std::fread(soi, 1, 2, file.get()) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) {
            if (!quiet)
                logW(kTag, function, __LINE__, "jpeg file:%s is inValid", path.c_str());
            return nullptr;
        }
        // libjpeg reads from the current file position and must see the marker again.
        std::rewind(file.get());
        return file;
    }

    JpgCodecWorker* q_ptr;
};

JpgCodecWorker::JpgCodecWorker() : d_ptr(std::make_shared<JpgCodecWorkerPrivate>(this))
{
    d_ptr->init();
}

JpgCodecWorker::~JpgCodecWorker() = default;

std::shared_ptr<JpgCodecWorker> JpgCodecWorker::instance()
{
    return SingleDelegate::instance()->getOrCreate<JpgCodecWorker>("velmor::JpgCodecWorker");
}

bool JpgCodecWorker::valid(const std::string& path) const
{
    codecutil::FilePtr file = JpgCodecWorkerPrivate::openChecked(path, "valid", true);
    if (!file)
        return false;
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap;
    armTrap(trap);
    cinfo.err = &trap.pub;
    DecompressGuard guard{&cinfo};
    return readHeader(&cinfo, &trap, file.get());
}

// Stops after the header, so no pixels are decoded and the size limits of decode are not applied.
std::shared_ptr<ImageInfo> JpgCodecWorker::parse(const std::string& path)
{
    codecutil::FilePtr file = JpgCodecWorkerPrivate::openChecked(path, "parse", false);
    if (!file)
        return nullptr;
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap;
    armTrap(trap);
    cinfo.err = &trap.pub;
    DecompressGuard guard{&cinfo};
    if (!readHeader(&cinfo, &trap, file.get())) {
        logW(kTag, "parse", __LINE__, "jpeg file:%s read header failed:%s", path.c_str(), trap.message);
        return nullptr;
    }
    auto info = JpgCodecWorkerPrivate::imageInfo(&cinfo, path);
    logI(kTag, "parse", __LINE__, "parse jpeg file:%s success", path.c_str());
    return info;
}

bool JpgCodecWorker::encode(const cv::Mat& image, const ImageInfo& info)
{
    if (image.empty()) {
        logW(kTag, "encode", __LINE__, "mat is empty");
        return false;
    }
    const int depth = image.depth();
    const int channels = image.channels();
    if ((depth != CV_8U && depth != CV_16U) || (channels != 1 && channels != 3 && channels != 4)) {
        logW(kTag, "encode", __LINE__, "mat depth:%d channels:%d is not supported", depth, channels);
        return false;
    }
    if (info.path.empty()) {
        logW(kTag, "startEncode", __LINE__, "inputFile is empty");
        return false;
    }
    // The library reads BGR rows, and BGRA rows with their alpha skipped,
    // straight from the (8-bit) image; it does not write to them. Grey images
    // become RGB first, so that every file has three colour components.
    cv::Mat eight = depth == CV_16U ? ColorHandler::convert16BitTo8Bit(image) : image;
    // The new channel count gives eight a buffer of its own, so the caller's image stays grey even
    // where eight shared its pixels.
    if (channels == 1)
        cv::cvtColor(eight, eight, cv::COLOR_GRAY2BGR);
    // Has to agree with the channel count given to writePixels: four bytes per pixel for BGRX,
    // three for BGR.
    const J_COLOR_SPACE space = channels == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;

    logI(kTag, "startEncode", __LINE__, "start encode jpeg file:%s", info.path.c_str());
    // Mode wb empties an existing file, so the image and path checks come before it.
    codecutil::FilePtr file = codecutil::openFile(info.path, "wb");
    if (!file) {
        logW(kTag, "startEncode", __LINE__, "jpeg file:%s open failed", info.path.c_str());
        return false;
    }
    jpeg_compress_struct cinfo{};
    ErrorTrap trap;
    armTrap(trap);
    cinfo.err = &trap.pub;
    {
        CompressGuard guard{&cinfo};
        if (!writePixels(&cinfo, &trap, file.get(), eight.data, eight.step, eight.cols, eight.rows, space,
                         eight.channels(), getQuality())) {
            logW(kTag, "encode", __LINE__, "jpeg file:%s encode failed:%s", info.path.c_str(), trap.message);
            return false;
        }
    }
    // Closing flushes buffered data, so a full disk may show up just here. release gives up
    // ownership, so the handle is closed once.
    if (std::fclose(file.release()) != 0) {
        logW(kTag, "stopEncode", __LINE__, "jpeg file:%s close failed", info.path.c_str());
        return false;
    }
    logI(kTag, "stopEncode", __LINE__, "encode jpeg file:%s success", info.path.c_str());
    return true;
}

cv::Mat JpgCodecWorker::decode(const std::string& path)
{
    if (path.empty()) {
        logW(kTag, "startDecode", __LINE__, "inputFile is empty");
        return {};
    }
    logI(kTag, "startDecode", __LINE__, "start decode jpeg file:%s", path.c_str());
    codecutil::FilePtr file = JpgCodecWorkerPrivate::openChecked(path, "startDecode", false);
    if (!file)
        return {};
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap;
    armTrap(trap);
    cinfo.err = &trap.pub;
    // Lives to the end of decode, as readPixels continues with the struct that readHeader filled.
    DecompressGuard guard{&cinfo};
    if (!readHeader(&cinfo, &trap, file.get())) {
        logW(kTag, "startDecode", __LINE__, "jpeg file:%s read header failed:%s", path.c_str(), trap.message);
        return {};
    }
    auto data = codecData(JpgCodecWorkerPrivate::imageInfo(&cinfo, path));
    if (!data)
        return {};
    // Checked before the pixel buffer is allocated, because the size comes straight from the file.
    if (!codecutil::sizeAcceptable(data->width, data->height)) {
        logW(kTag, "startDecode", __LINE__, "jpeg file:%s size %dx%d is too large", path.c_str(), data->width,
             data->height);
        return {};
    }
    // A progressive file (or one with its components in separate scans) has
    // the library keep every coefficient of the whole picture besides the
    // pixels: both together stay within the bound.
    int64_t coefficientBytes = 0;
    if (jpeg_has_multiple_scans(&cinfo)) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            // A block holds 64 coefficients of two bytes, hence 128. The library pads block counts
            // to a multiple of the sampling factor, which adding the factor covers. A 4000x3000
            // file with chroma halved both ways counts 502 * 377 luma blocks and twice 251 * 189
            // chroma blocks: 36368896 bytes.
            coefficientBytes += int64_t(cinfo.comp_info[c].width_in_blocks + cinfo.comp_info[c].h_samp_factor)
                * int64_t(cinfo.comp_info[c].height_in_blocks + cinfo.comp_info[c].v_samp_factor) * 128;
        }
    }
    // Four bytes per pixel is the wider of the two row layouts below. The 4000x3000 example comes
    // to 36368896 + 48000000 = 84368896 bytes, or 80 MiB after the shift.
    if (coefficientBytes + int64_t(data->width) * data->height * 4 > kMaxImageBytes) {
        logW(kTag, "startDecode", __LINE__, "jpeg file:%s size %dx%d in several scans needs %lld MiB: too large",
            path.c_str(), data->width, data->height,
            static_cast<long long>((coefficientBytes + int64_t(data->width) * data->height * 4) >> 20));
        return {};
    }
    // Grey and colour files come out of the library in BGR order, ready to
    // return; CMYK files are read as four components and turned into BGR here,
    // so no row is wider than its buffer.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Set after the header, which fills in a default, and before jpeg_start_decompress, which
    // fixes the conversion. The library turns YCCK into CMYK but cannot turn CMYK into BGR.
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    const int components = cmyk ? 4 : 3;
    cv::Mat pixels(data->height, data->width, CV_8UC(components));
    if (!readPixels(&cinfo, &trap, pixels.data, pixels.step, components)) {
        logW(kTag, "decode", __LINE__, "jpeg file:%s decode failed:%s", path.c_str(), trap.message);
        return {};
    }
    // Shares the buffer for now. For CMYK, create allocates a new one because the type differs, so
    // pixels stays intact as the source.
    cv::Mat result = pixels;
    if (cmyk) {
        // Adobe writes CMYK inverted (255 is no ink); plain CMYK is not.
        const bool inverted = cinfo.saw_Adobe_marker;
        result.create(pixels.rows, pixels.cols, CV_8UC3);
        for (int y = 0; y < pixels.rows; ++y) {
            const uint8_t* s = pixels.ptr<uint8_t>(y);
            uint8_t* d = result.ptr<uint8_t>(y);
            for (int x = 0; x < pixels.cols; ++x, s += 4, d += 3) {
                // Both forms are brought to 255 for no ink, so k and ink act as brightness
                // factors.
                const int k = inverted ? s[3] : 255 - s[3];
                for (int c = 0; c < 3; ++c) {
                    const int ink = inverted ? s[c] : 255 - s[c];
                    // Adding 127 rounds to the nearest value: ink 100 and k 130 give 13127 / 255 =
                    // 51, against 50 without it. Cyan sets red, so component 0 goes to d[2] in BGR
                    // order.
                    d[2 - c] = static_cast<uint8_t>((ink * k + 127) / 255);
                }
            }
        }
    }
    logI(kTag, "stopDecode", __LINE__, "decode jpeg file:%s success", path.c_str());
    return result;
}

} // namespace velmor
