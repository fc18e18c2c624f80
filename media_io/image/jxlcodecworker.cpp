/*
 * Reads and writes JPEG XL files with libjxl, passing pixels as cv::Mat in BGR order. Files are
 * loaded whole into memory, and the reading code runs a decoder over those bytes: it subscribes to
 * the events it needs, hands over the input, closes it and acts on the status that comes back.
 * Parsing takes three passes, one for the header and one each for the Exif and XMP boxes. Encoding
 * sets the image description, colour, frame and boxes in that order, closes the input, and writes
 * the file once the whole output is in memory.
 */
#include "media_io/image/jxlcodecworker.h"

#include "base/velog.h"
#include "media_io/image/codecutil.h"
#include "media_io/image/colorconverter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/resizable_parallel_runner.h>
#include <jxl/thread_parallel_runner.h>

#include <cstdio>
#include <cstring>

namespace velmor {

namespace {

const char* const kTag = "velmor::JxlCodecWorker";
// The box buffer in metadata starts at this many bytes and grows by as many each time.
constexpr size_t kBoxChunk = 65536;

// This and the deleters below let unique_ptr free the C handles, so an early return needs no
// cleanup of its own.
struct DecoderFree
{
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
struct EncoderFree
{
    void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};
// Both kinds of runner are plain void pointers, so each needs its own deleter type to reach the
// matching destroy call.
struct ThreadRunnerFree
{
    void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};
struct ResizableRunnerFree
{
    void operator()(void* r) const { JxlResizableParallelRunnerDestroy(r); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, DecoderFree>;
using EncoderPtr = std::unique_ptr<JxlEncoder, EncoderFree>;
using ThreadRunnerPtr = std::unique_ptr<void, ThreadRunnerFree>;
using ResizableRunnerPtr = std::unique_ptr<void, ResizableRunnerFree>;

} // namespace

// libjxl 0.7 has no quality-to-distance mapping; this is the one its later
// releases use: 100 is distance 0, 90 is 1.0, 30 and below rise to 25.
float jxlDistanceFromQuality(float quality)
{
    if (quality >= 100.f)
        return 0.f;
    // Quality 50 gives 0.1 + 50 * 0.09 = 4.6. At 30 this line and the curve below both give 6.4,
    // so there is no jump between them.
    if (quality >= 30.f)
        return 0.1f + (100.f - quality) * 0.09f;
    // Quality 10 gives about 1.77 - 11.5 + 25 = 15.27.
    return 53.f / 3000.f * quality * quality - 23.f / 20.f * quality + 25.f;
}

class JxlCodecWorkerPrivate
{
public:
    explicit JxlCodecWorkerPrivate(JxlCodecWorker* q) : q_ptr(q) {}
    void init() {}

    // Returns the whole file, or an empty vector on failure. Bytes from a failed read are dropped,
    // so callers need to test for empty alone.
    static std::vector<uint8_t> decodeData(const std::string& path)
    {
        std::vector<uint8_t> bytes;
        if (!codecutil::readWholeFile(path, bytes)) {
            logW(kTag, "decodeData", __LINE__, "jxl file:%s open failed", path.c_str());
            bytes.clear();
        }
        return bytes;
    }

    // Pulls the finished stream out of an encoder whose input is closed. The target is opened
    // after the encoder has succeeded, so a coding failure leaves an existing file untouched.
    static bool encodeData(JxlEncoder* encoder, const std::string& path)
    {
        if (!encoder) {
            logW(kTag, "encodeData", __LINE__, "encode jxl file:%s encoder is nullptr", path.c_str());
            return false;
        }
        if (path.empty()) {
            logW(kTag, "encodeData", __LINE__, "encode jxl file:%s fileName is empty", path.c_str());
            return false;
        }
        // The final size is not known ahead, so the buffer starts small and doubles: 64, 128, 256
        // and so on.
        std::vector<uint8_t> out(64, 0);
        uint8_t* next = out.data();
        size_t avail = out.size();
        JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &avail);
        while (status == JXL_ENC_NEED_MORE_OUTPUT) {
            // Taken before the resize, which may move the buffer and leave next dangling. With 64
            // bytes written, the buffer becomes 128, next points at offset 64 and avail is 64.
            const size_t written = static_cast<size_t>(next - out.data());
            out.resize(out.size() * 2);
            next = out.data() + written;
            avail = out.size() - written;
            status = JxlEncoderProcessOutput(encoder, &next, &avail);
        }
        // Cuts off the unused tail, so that out.size() is the exact file length.
        out.resize(static_cast<size_t>(next - out.data()));
        if (status != JXL_ENC_SUCCESS) {
            logW(kTag, "encodeData", __LINE__, "encode jxl file:%s failed", path.c_str());
            return false;
        }
        codecutil::FilePtr file = codecutil::openFile(path, "wb");
        if (!file) {
            logW(kTag, "encodeData", __LINE__, "encode jxl file:%s open failed", path.c_str());
            return false;
        }
        // The close is tested too, because buffered data may fail to reach the disk only then.
        // release prevents a second close by the owner; after a short write it is not reached and
        // the owner still holds the file.
        if (std::fwrite(out.data(), 1, out.size(), file.get()) != out.size() || std::fclose(file.release()) != 0) {
            logW(kTag, "encodeData", __LINE__, "encode jxl file:%s write failed", path.c_str());
            return false;
        }
        return true;
    }

    // Returns the content of the first box of the given type. The result is empty when there is no
    // such box and also on an error; the log tells the two apart. type must have four characters,
    // as the comparison below reads that many.
    static std::vector<uint8_t> metadata(const std::vector<uint8_t>& bytes, const std::string& type)
    {
        if (bytes.empty() || type.size() != 4) {
            logW(kTag, "metadata", __LINE__, "parse metadata:%s data is empty", type.c_str());
            return {};
        }
        DecoderPtr dec(JxlDecoderCreate(nullptr));
        // With box events alone, the decoder reports the container's boxes and decodes no pixels.
        if (!dec || JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BOX) != JXL_DEC_SUCCESS) {
            logW(kTag, "metadata", __LINE__, "parse metadata:%s JxlDecoderSubscribeEvents failed", type.c_str());
            return {};
        }
        // The decoder keeps a pointer to the bytes rather than a copy, so they must stay alive and
        // unchanged while it runs.
        JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size());
        // Tells the decoder that nothing follows, so that it can finish a last box that runs to
        // the end of the file.
        JxlDecoderCloseInput(dec.get());
        std::vector<uint8_t> out;
        size_t written = 0;
        bool found = false;
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
            if (status == JXL_DEC_BOX) {
                // A matched box is complete when the next one begins. The release returns the
                // number of unused bytes: of 65536 given with 65000 unused, 536 are kept.
                if (found) {
                    const size_t unused = JxlDecoderReleaseBoxBuffer(dec.get());
                    out.resize(out.size() - unused);
                    logI(kTag, "metadata", __LINE__, "parse metadata:%s success", type.c_str());
                    return out;
                }
                JxlBoxType boxType;
                // JXL_FALSE asks for the type as stored, so a Brotli-compressed box shows up as
                // brob and does not match. encode adds its boxes uncompressed.
                if (JxlDecoderGetBoxType(dec.get(), boxType, JXL_FALSE) != JXL_DEC_SUCCESS) {
                    logW(kTag, "metadata", __LINE__, "parse metadata:%s JxlDecoderGetBoxType failed", type.c_str());
                    return {};
                }
                if (std::memcmp(boxType, type.data(), 4) == 0) {
                    found = true;
                    out.resize(kBoxChunk);
                    written = 0;
                    JxlDecoderSetBoxBuffer(dec.get(), out.data(), out.size());
                }
            } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
                // The decoder must let go of the buffer before the resize, which may move it.
                const size_t unused = JxlDecoderReleaseBoxBuffer(dec.get());
                written = out.size() - unused;
                // Boxes are bounded by the file, so the buffer cannot outgrow it much.
                if (out.size() > bytes.size() + kBoxChunk) {
                    logW(kTag, "metadata", __LINE__, "parse metadata:%s failed", type.c_str());
                    return {};
                }
                out.resize(out.size() + kBoxChunk);
                // Continues behind the bytes already there: after a full first chunk, written is
                // 65536 and another 65536 bytes are offered.
                JxlDecoderSetBoxBuffer(dec.get(), out.data() + written, out.size() - written);
            } else if (status == JXL_DEC_SUCCESS) {
                // No further box event follows the last box, so a match there is trimmed here.
                // Without a match, out is still empty.
                if (found) {
                    const size_t unused = JxlDecoderReleaseBoxBuffer(dec.get());
                    out.resize(out.size() - unused);
                }
                logI(kTag, "metadata", __LINE__, "parse metadata:%s success", type.c_str());
                return out;
            } else if (status == JXL_DEC_ERROR || status == JXL_DEC_NEED_MORE_INPUT) {
                logW(kTag, "metadata", __LINE__, "parse metadata:%s failed", type.c_str());
                return {};
            }
        }
    }

    static bool setQuality(int32_t quality, JxlEncoderFrameSettings* settings)
    {
        if (!settings) {
            logW(kTag, "setQuality", __LINE__, "settings is nullptr");
            return false;
        }
        // The cast turns a negative quality into a huge number, -1 into 4294967295, so one
        // comparison covers both ends of the range.
        if (static_cast<uint32_t>(quality) > 100u) {
            logW(kTag, "setQuality", __LINE__, "encode jxl quality:%d is out of range 0-100", quality);
            return false;
        }
        const float distance = jxlDistanceFromQuality(static_cast<float>(quality));
        if (JxlEncoderSetFrameDistance(settings, distance) != JXL_ENC_SUCCESS) {
            logW(kTag, "setQuality", __LINE__, "JxlEncoderSetFrameDistance:%f failed", distance);
            return false;
        }
        // Lossless mode stays off at every quality, 100 with its distance of 0 included.
        if (JxlEncoderSetFrameLossless(settings, JXL_FALSE) != JXL_ENC_SUCCESS) {
            logW(kTag, "setQuality", __LINE__, "JxlEncoderSetFrameLossless:%d failed", 0);
            return false;
        }
        logI(kTag, "setQuality", __LINE__, "encode jxl set quality:%d distance:%f lossless:%d success", quality, distance,
             0);
        return true;
    }

    JxlCodecWorker* q_ptr;
};

JxlCodecWorker::JxlCodecWorker() : d_ptr(std::make_shared<JxlCodecWorkerPrivate>(this))
{
    d_ptr->init();
}

JxlCodecWorker::~JxlCodecWorker() = default;

std::shared_ptr<JxlCodecWorker> JxlCodecWorker::instance()
{
    return SingleDelegate::instance()->getOrCreate<JxlCodecWorker>("velmor::JxlCodecWorker");
}

bool JxlCodecWorker::valid(const std::string& path) const
{
    // The manager's format test asks every worker in turn: a file whose first
    // bytes are no JPEG XL signature is refused without reading all of it.
    {
        codecutil::FilePtr file = codecutil::openFile(path, "rb");
        if (!file)
            return false;
        // Twelve bytes are enough for the longer signature, that of the container; a bare
        // codestream is recognised by its first two.
        uint8_t head[12] = {};
        const size_t got = std::fread(head, 1, sizeof(head), file.get());
        // got limits the check to the bytes really read. A definite mismatch is refused here,
        // while a file too short to tell goes on to the decoder.
        if (JxlSignatureCheck(head, got) == JXL_SIG_INVALID)
            return false;
    }
    DecoderPtr dec(JxlDecoderCreate(nullptr));
    // The header is all that is asked for, so processing stops at the basic info and no pixels are
    // decoded.
    if (!dec || JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS)
        return false;
    std::vector<uint8_t> bytes;
    if (!codecutil::readWholeFile(path, bytes) || bytes.empty())
        return false;
    JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size());
    JxlDecoderCloseInput(dec.get());
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    // With the input closed, a request for more means that the data ends before the header is
    // complete.
    return status != JXL_DEC_ERROR && status != JXL_DEC_NEED_MORE_INPUT;
}

// Gathers size, sample depth and metadata without decoding pixels. A failure in the header gives
// nullptr, while a missing or unreadable box just leaves exif or xmp empty.
std::shared_ptr<ImageInfo> JxlCodecWorker::parse(const std::string& path)
{
    const std::vector<uint8_t> bytes = JxlCodecWorkerPrivate::decodeData(path);
    if (bytes.empty()) {
        logW(kTag, "parse", __LINE__, "parse jxl file:%s failed", path.c_str());
        return nullptr;
    }
    auto info = std::make_shared<ImageInfo>();
    info->path = path;
    DecoderPtr dec(JxlDecoderCreate(nullptr));
    if (!dec || JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING) != JXL_DEC_SUCCESS) {
        logW(kTag, "parse", __LINE__, "jxl file:%s JxlDecoderSubscribeEvents failed", path.c_str());
        return nullptr;
    }
    JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size());
    JxlDecoderCloseInput(dec.get());
    // The colour encoding event has no branch of its own; the loop simply goes on past it.
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
        if (status == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo basic;
            if (JxlDecoderGetBasicInfo(dec.get(), &basic) != JXL_DEC_SUCCESS) {
                logW(kTag, "parse", __LINE__, "jxl file:%s get basic info failed", path.c_str());
                return nullptr;
            }
            info->width = static_cast<int32_t>(basic.xsize);
            info->height = static_cast<int32_t>(basic.ysize);
            // Counts colour channels alone: a colour image with alpha reports 3, because the
            // format keeps alpha as an extra channel.
            info->channels = static_cast<int32_t>(basic.num_color_channels);
            info->bitDepth = static_cast<int32_t>(basic.bits_per_sample);
            info->rowBytes = info->width * info->channels * (info->bitDepth / 8);
        } else if (status == JXL_DEC_ERROR || status == JXL_DEC_NEED_MORE_INPUT) {
            logW(kTag, "parse", __LINE__, "parse jxl file:%s failed", path.c_str());
            return nullptr;
        } else if (status == JXL_DEC_SUCCESS) {
            break;
        }
    }
    // Boxes are looked up only in a file whose codestream header is sound.
    info->exif = JxlCodecWorkerPrivate::metadata(bytes, "Exif");
    // The trailing space belongs to the four-character type; without it metadata would refuse the
    // name.
    info->xmp = JxlCodecWorkerPrivate::metadata(bytes, "xml ");
    logI(kTag, "parse", __LINE__, "parse jxl file:%s success", path.c_str());
    return info;
}

bool JxlCodecWorker::encode(const cv::Mat& image, const ImageInfo& info)
{
    if (image.empty()) {
        logW(kTag, "encode", __LINE__, "mat is empty");
        return false;
    }
    const int channels = image.channels();
    if ((image.depth() != CV_8U && image.depth() != CV_16U) || (channels != 1 && channels != 3 && channels != 4)) {
        logW(kTag, "encode", __LINE__, "encode jxl file:%s depth:%d channels:%d is not supported", info.path.c_str(),
             image.depth(), channels);
        return false;
    }
    logI(kTag, "encode", __LINE__, "start encode jxl file:%s", info.path.c_str());
    // A copy of its own, so continuous: the encoder takes it as one buffer.
    cv::Mat rgb = codecutil::swappedRedBlue(image);

    EncoderPtr enc(JxlEncoderCreate(nullptr));
    ThreadRunnerPtr runner(
        JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads()));
    if (!enc || !runner ||
        JxlEncoderSetParallelRunner(enc.get(), JxlThreadParallelRunner, runner.get()) != JXL_ENC_SUCCESS) {
        logW(kTag, "encode", __LINE__, "encode jxl file:%s JxlEncoderSetParallelRunner failed", info.path.c_str());
        return false;
    }
    const int bits = ColorHandler::fromCvDepth(rgb.depth());
    // The final 0 asks for rows without padding, which matches the continuous rgb. Samples are in
    // the machine's own byte order, as in any Mat.
    JxlPixelFormat format = {static_cast<uint32_t>(channels), bits == 8 ? JXL_TYPE_UINT8 : JXL_TYPE_UINT16,
                             JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo basic;
    // Gives every field a default, so it has to run before the assignments.
    JxlEncoderInitBasicInfo(&basic);
    basic.xsize = static_cast<uint32_t>(rgb.cols);
    basic.ysize = static_cast<uint32_t>(rgb.rows);
    basic.bits_per_sample = static_cast<uint32_t>(bits);
    // Alpha travels as the one extra channel; colour is grey or RGB.
    basic.num_color_channels = channels == 1 ? 1 : 3;
    // format announces four interleaved channels, which must equal the three colours plus this
    // extra one for the frame to be accepted.
    if (channels == 4) {
        basic.num_extra_channels = 1;
        basic.alpha_bits = static_cast<uint32_t>(bits);
    }
    // Lossy frames are coded in the library's own perceptual space: with the
    // original profile kept, libjxl 0.7 codes small distances (qualities above
    // about 95, the default 100 included) worse than larger ones.
    basic.uses_original_profile = JXL_FALSE;
    // The library wants the basic info before the colour encoding and the frame.
    if (JxlEncoderSetBasicInfo(enc.get(), &basic) != JXL_ENC_SUCCESS) {
        logW(kTag, "encode", __LINE__, "encode jxl file:%s JxlEncoderSetBasicInfo failed", info.path.c_str());
        return false;
    }
    // Required before JxlEncoderAddBox and before any output is produced. Without metadata it is
    // skipped, and the file needs no container for boxes.
    if (!info.exif.empty() || !info.xmp.empty())
        JxlEncoderUseBoxes(enc.get());
    JxlColorEncoding color;
    // The grey flag has to agree with num_color_channels: JXL_TRUE for one channel, JXL_FALSE for
    // three or four. The samples are declared as sRGB, not converted to it.
    JxlColorEncodingSetToSRGB(&color, channels < 3 ? JXL_TRUE : JXL_FALSE);
    if (JxlEncoderSetColorEncoding(enc.get(), &color) != JXL_ENC_SUCCESS) {
        logW(kTag, "encode", __LINE__, "encode jxl file:%s JxlEncoderSetColorEncoding failed", info.path.c_str());
        return false;
    }
    // Belongs to the encoder and is freed with it, so it has no deleter here.
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
    JxlCodecWorkerPrivate::setQuality(getQuality(), settings);
    // The byte count must fit the format and the dimensions: 4000x3000 in 8-bit RGB is 12000000 *
    // 3 = 36000000.
    if (JxlEncoderAddImageFrame(settings, &format, rgb.data, rgb.total() * rgb.elemSize()) != JXL_ENC_SUCCESS) {
        logW(kTag, "encode", __LINE__, "encode jxl file:%s JxlEncoderAddImageFrame failed", info.path.c_str());
        return false;
    }
    // The bytes go in just as parse delivers them, so metadata taken from one file can be written
    // to another unchanged.
    if (!info.exif.empty() &&
        JxlEncoderAddBox(enc.get(), "Exif", info.exif.data(), info.exif.size(), JXL_FALSE) != JXL_ENC_SUCCESS) {
        logW(kTag, "encode", __LINE__, "encode jxl file:%s JxlEncoderAddBox Exif failed", info.path.c_str());
        return false;
    }
    if (!info.xmp.empty() &&
        JxlEncoderAddBox(enc.get(), "xml ", info.xmp.data(), info.xmp.size(), JXL_FALSE) != JXL_ENC_SUCCESS) {
        logW(kTag, "encode", __LINE__, "encode jxl file:%s JxlEncoderAddBox xmp failed", info.path.c_str());
        return false;
    }
    // Marks the frame and the boxes as final; without it the encoder could not finish the stream
    // in encodeData.
    JxlEncoderCloseInput(enc.get());
    if (!JxlCodecWorkerPrivate::encodeData(enc.get(), info.path))
        return false;
    logI(kTag, "encode", __LINE__, "encode jxl file:%s success", info.path.c_str());
    return true;
}

// Returns BGR with three channels in 8 or 16 bits, or an empty Mat on failure.
cv::Mat JxlCodecWorker::decode(const std::string& path)
{
    // A resizable runner lets the thread count wait until the picture size is known.
    ResizableRunnerPtr runner(JxlResizableParallelRunnerCreate(nullptr));
    DecoderPtr dec(JxlDecoderCreate(nullptr));
    if (!dec || JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS) {
        logW(kTag, "decode", __LINE__, "decode jxl file:%s JxlDecoderSubscribeEvents failed", path.c_str());
        return {};
    }
    if (!runner ||
        JxlDecoderSetParallelRunner(dec.get(), JxlResizableParallelRunner, runner.get()) != JXL_DEC_SUCCESS) {
        logW(kTag, "decode", __LINE__, "decode jxl file:%s JxlDecoderSetParallelRunner failed", path.c_str());
        return {};
    }
    const std::vector<uint8_t> bytes = JxlCodecWorkerPrivate::decodeData(path);
    if (bytes.empty()) {
        logW(kTag, "decode", __LINE__, "decode jxl file:%s failed", path.c_str());
        return {};
    }
    JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size());
    JxlDecoderCloseInput(dec.get());
    // A placeholder: the basic info event comes before the request for a buffer and gives the Mat
    // its real size.
    cv::Mat image(100, 100, CV_8UC3);
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
        if (status == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo basic;
            if (JxlDecoderGetBasicInfo(dec.get(), &basic) != JXL_DEC_SUCCESS) {
                logW(kTag, "decode", __LINE__, "decode jxl file:%s get basic info failed", path.c_str());
                return {};
            }
            // Has to come before the Mat is allocated, since the dimensions are taken from the
            // file.
            if (!codecutil::sizeAcceptable(basic.xsize, basic.ysize)) {
                logW(kTag, "decode", __LINE__, "decode jxl file:%s size %ux%u is too large", path.c_str(), basic.xsize,
                     basic.ysize);
                return {};
            }
            JxlResizableParallelRunnerSetThreads(runner.get(),
                                                 JxlResizableParallelRunnerSuggestThreads(basic.xsize, basic.ysize));
            // Samples deeper than 8 bits (10, 12, 16, float) come out as 16-bit.
            const int depth = basic.bits_per_sample <= 8 ? CV_8U : CV_16U;
            // Three channels whatever the file has: the decoder spreads grey over all three and
            // leaves alpha out.
            image.create(static_cast<int>(basic.ysize), static_cast<int>(basic.xsize), CV_MAKETYPE(depth, 3));
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            // Derived from image, so the layout asked for matches the buffer that was allocated.
            JxlPixelFormat format = {static_cast<uint32_t>(image.channels()),
                                     ColorHandler::fromCvDepth(image.depth()) == 8 ? JXL_TYPE_UINT8 : JXL_TYPE_UINT16,
                                     JXL_NATIVE_ENDIAN, 0};
            size_t size = 0;
            if (JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS) {
                logW(kTag, "decode", __LINE__, "decode jxl file:%s JxlDecoderImageOutBufferSize failed", path.c_str());
                return {};
            }
            // A freshly created Mat has no row padding: 4000x3000 at 16 bits gives 3000 * 24000 =
            // 72000000 bytes. The decoder's own figure must be the same before it gets the
            // pointer.
            const size_t expected = static_cast<size_t>(image.rows) * image.step;
            if (size != expected) {
                logW(kTag, "decode", __LINE__, "decode jxl file size:%llu is not equal to image resolution:%d",
                     static_cast<unsigned long long>(size), static_cast<int>(expected));
                return {};
            }
            // The decoder fills this memory during later rounds of the loop, so image must not be
            // reallocated once it is set.
            if (JxlDecoderSetImageOutBuffer(dec.get(), &format, image.data, size) != JXL_DEC_SUCCESS) {
                logW(kTag, "decode", __LINE__, "decode jxl file:%s JxlDecoderSetImageOutBuffer failed", path.c_str());
                return {};
            }
        } else if (status == JXL_DEC_SUCCESS) {
            logI(kTag, "decode", __LINE__, "decode jxl file:%s success", path.c_str());
            // Waits for the end because the decoder delivers RGB into the same buffer until then.
            // The frames of an animation overwrite each other there, so the last one is returned.
            codecutil::swapRedBlue(image);
            return image;
        } else if (status == JXL_DEC_ERROR || status == JXL_DEC_NEED_MORE_INPUT) {
            logW(kTag, "decode", __LINE__, "decode jxl file:%s failed", path.c_str());
            return {};
        }
    }
}

} // namespace velmor
