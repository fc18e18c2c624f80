/*
 * Codes synthetic pictures with libx265 and checks how HevcRowSplitter divides their slices into
 * one substream per row of coding tree blocks. The first test compares the substream sizes with
 * the entry points FFmpeg's trace_headers filter logs for the same packets, then checks that they
 * add up and that flat rows cost far less than noisy ones. The second gives the splitter cut,
 * altered and foreign units and expects a refusal or a consistent result. In both, a splitter must
 * read the parameter sets before it can split, and it keeps them from one picture to the next.
 */
#include "media_io/ffmpeg/hevcrows.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using velmor::ffmpeg::HevcRowSplitter;
using velmor::ffmpeg::HevcSliceRows;

// The units of an Annex B stretch, each from its two-byte header on.
std::vector<std::pair<const uint8_t*, int>> unitsOf(const uint8_t* data, int size)
{
    std::vector<std::pair<const uint8_t*, int>> units;
    // The pairs are offsets, start included and end excluded. The resulting pointers borrow from
    // `data`, so the buffer has to outlive the returned vector.
    for (const auto& [from, to] : velmor::ffmpeg::annexBUnits(data, size)) {
        units.emplace_back(data + from, to - from);
    }
    return units;
}

// Pictures stand in the order the encoder hands out packets, one packet each. With B pictures that
// is coding order, not display order.
struct Coded {
    std::vector<uint8_t> headers; // the stream's headers, when apart
    std::vector<std::vector<uint8_t>> pictures;
};

constexpr int kWidth = 256;
// A multiple of 64, so the rows of blocks fill the picture exactly: 5 rows of 64 or 10 of 32. The
// check that rows times block size equals the height depends on it.
constexpr int kHeight = 320;
constexpr int kFlatRows = 128; // above: one grey; below: noise, new in each picture

// `frames` pictures of flat rows above noisy ones, coded by libx265 with
// `preset` and `params`.
Coded codeWithX265(const char* preset, const std::string& params, bool tenBit, bool apart, int frames = 12)
{
    Coded coded;
    // Without libx265 the result stays empty, and the tests then stop at their check of the number
    // of pictures.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    if (!codec) {
        return coded;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = tenBit ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational { 1, 30 };
    ctx->framerate = AVRational { 30, 1 };
    // With this flag the encoder puts the parameter sets into `extradata`, which becomes
    // `headers`.
    if (apart) {
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", preset, 0);
    // x265 turns wavefronts off when it has no thread pool, hence the explicit `pools`. The case's
    // own parameters follow the fixed ones, joined by colons.
    const std::string all = "log-level=error:pools=2:" + params;
    av_dict_set(&options, "x265-params", all.c_str(), 0);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // The fixed seed gives the same noise on each run. The generator is not reset between
    // pictures, so each picture's noise differs and cannot be cheaply predicted from the one
    // before.
    std::mt19937 noise(7);
    if (avcodec_open2(ctx, codec, &options) >= 0) {
        if (ctx->extradata) {
            coded.headers.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
        }
        frame->format = ctx->pix_fmt;
        frame->width = kWidth;
        frame->height = kHeight;
        av_frame_get_buffer(frame, 0);
        // One sent frame may yield no packet or several, so this takes packets until the encoder
        // has none ready or has ended.
        auto drain = [&] {
            while (avcodec_receive_packet(ctx, packet) >= 0) {
                coded.pictures.emplace_back(packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        };
        for (int f = 0; f < frames; ++f) {
            // The same frame is reused for each picture while the encoder may still hold a
            // reference to its buffer. This call moves to a fresh buffer in that case; without it,
            // queued pictures would be overwritten.
            av_frame_make_writable(frame);
            for (int plane = 0; plane < 3; ++plane) {
                const int h = plane == 0 ? kHeight : kHeight / 2, w = plane == 0 ? kWidth : kWidth / 2;
                const int flat = plane == 0 ? kFlatRows : kFlatRows / 2;
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        // Noise runs from 28 to 227. At 10 bits values are multiplied by 4, so the
                        // grey becomes 512 and the noise 112 to 908.
                        const int value = y < flat ? 128 : int(noise() % 200) + 28;
                        if (tenBit) {
                            // `linesize` counts bytes even for 16-bit samples, so the row offset
                            // is added before the cast and `x` after it.
                            reinterpret_cast<uint16_t*>(frame->data[plane] + y * frame->linesize[plane])[x]
                                = uint16_t(value * 4);
                        } else {
                            frame->data[plane][y * frame->linesize[plane] + x] = uint8_t(value);
                        }
                    }
                }
            }
            frame->pts = f;
            if (avcodec_send_frame(ctx, frame) >= 0) {
                drain();
            }
        }
        // A null frame starts the flush. The encoder holds pictures back for lookahead and B
        // pictures, and without this step the last ones would be missing.
        avcodec_send_frame(ctx, nullptr);
        drain();
    }
    av_dict_free(&options);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return coded;
}

// Guards `traced`, since FFmpeg may call the log callback from any thread.
std::mutex traceMutex;
std::string traced;

// The level is ignored, so lines are kept whatever the log level. No newline is added: the
// messages' own newlines separate the lines, and one message is cut at 1023 characters.
void keepTrace(void*, int, const char* format, va_list args)
{
    char line[1024];
    std::vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> lock(traceMutex);
    traced += line;
}

// The entry points of each slice of each picture as FFmpeg's own reading of
// the stream's headers gives them (its "trace_headers" filter, which writes
// every field it reads into the log): entry_point_offset_minus1 + 1.
std::vector<std::vector<std::vector<int>>> entryPointsFFmpegReads(const Coded& coded)
{
    std::vector<std::vector<std::vector<int>>> pictures;
    const AVBitStreamFilter* filter = av_bsf_get_by_name("trace_headers");
    AVBSFContext* bsf = nullptr;
    if (!filter || av_bsf_alloc(filter, &bsf) < 0) {
        return pictures;
    }
    bsf->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
    bsf->par_in->codec_id = AV_CODEC_ID_HEVC;
    if (!coded.headers.empty()) {
        // Allocated with FFmpeg's allocator because the filter's parameters own it and
        // `av_bsf_free` releases it. The zeroed padding is what FFmpeg's readers require after the
        // data.
        bsf->par_in->extradata = static_cast<uint8_t*>(av_mallocz(coded.headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(bsf->par_in->extradata, coded.headers.data(), coded.headers.size());
        bsf->par_in->extradata_size = int(coded.headers.size());
    }
    // The callback is global to the process, so it is put back to the default before returning.
    av_log_set_callback(&keepTrace);
    AVPacket* packet = av_packet_alloc();
    if (av_bsf_init(bsf) >= 0) {
        for (const std::vector<uint8_t>& picture : coded.pictures) {
            {
                // The lock lasts only for this block. The filter logs through keepTrace on this
                // same thread while it handles the packet, and holding the mutex then would
                // deadlock. Clearing also drops what was logged for the headers at init.
                std::lock_guard<std::mutex> lock(traceMutex);
                traced.clear();
            }
            av_new_packet(packet, int(picture.size()));
            std::memcpy(packet->data, picture.data(), picture.size());
            // On success the filter takes over the packet's reference. On failure the loop ends
            // early, and the caller sees fewer pictures than it coded.
            if (av_bsf_send_packet(bsf, packet) < 0) {
                break;
            }
            while (av_bsf_receive_packet(bsf, packet) >= 0) {
                av_packet_unref(packet);
            }
            std::vector<std::vector<int>> slices;
            std::lock_guard<std::mutex> lock(traceMutex);
            for (size_t from = 0, to; from < traced.size(); from = to + 1) {
                to = traced.find('\n', from);
                // A last line without a newline ends at the text's end; `from` then becomes size +
                // 1 and the loop stops.
                to = to == std::string::npos ? traced.size() : to;
                const std::string line = traced.substr(from, to - from);
                const size_t equals = line.rfind("= ");
                // The count opens a new slice, even when it is 0, so a slice of a single row keeps
                // an empty list. The offsets that follow belong to the latest slice.
                if (line.find("num_entry_point_offsets") != std::string::npos) {
                    slices.emplace_back();
                } else if (line.find("entry_point_offset_minus1[") != std::string::npos && equals != std::string::npos
                    && !slices.empty()) {
                    // The value follows the last "= " of the line: one ending in "= 41" gives a
                    // substream of 42 bytes.
                    slices.back().push_back(std::atoi(line.c_str() + equals + 2) + 1);
                }
            }
            pictures.push_back(slices);
        }
    }
    av_log_set_callback(&av_log_default_callback);
    av_packet_free(&packet);
    av_bsf_free(&bsf);
    return pictures;
}

bool isSlice(const uint8_t* unit)
{
    // The type is the six bits after the first bit of the header: 0x26 gives 19, a slice, and 0x42
    // gives 33, a sequence parameter set.
    const int type = (unit[0] >> 1) & 0x3f;
    return type < 10 || (type >= 16 && type <= 21);
}

} // namespace

// Every slice of pictures libx265 codes in wavefronts, with the settings an
// export and the size estimate use (presets, B pictures, weighted prediction,
// 10 bits, several slices, headers apart or in the stream), splits into one
// substream per row of coding tree blocks whose bytes add up to the unit's;
// the flat rows' substreams cost a fraction of the noisy rows'.
TEST(HevcRows, SplitsWavefrontPicturesIntoTheirRows)
{
    struct Case {
        const char* name;
        const char* preset;
        std::string params;
        bool tenBit;
        bool apart;
        // Slices expected in each picture; it has to agree with what `params` asks for.
        int slices;
    };
    const Case cases[] = {
        { "medium", "medium", "", false, true, 1 },
        { "medium, 10 bits", "medium", "", true, false, 1 },
        { "medium, one picture at a time, a wide search", "medium", "frame-threads=1:merange=128", false, true, 1 },
        { "ultrafast", "ultrafast", "", false, false, 1 },
        { "slow, weighted B pictures", "slow", "weightb=1:ref=4", false, true, 1 },
        { "medium, key frames only", "medium", "keyint=1", false, true, 1 },
        { "medium, two slices", "medium", "slices=2", false, true, 2 },
        { "medium, three references, no B pictures", "medium", "ref=3:bframes=0", false, false, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Coded coded = codeWithX265(c.preset, c.params, c.tenBit, c.apart);
        ASSERT_EQ(coded.pictures.size(), 12u);
        HevcRowSplitter splitter;
        if (!coded.headers.empty()) {
            ASSERT_TRUE(splitter.readParameterSets(coded.headers.data(), int(coded.headers.size())));
        }
        const auto entryPoints = entryPointsFFmpegReads(coded);
        ASSERT_EQ(entryPoints.size(), coded.pictures.size()) << "FFmpeg's reading of the headers";
        double flat = 0.0, noisy = 0.0;
        int flatRows = 0, noisyRows = 0;
        for (size_t p = 0; p < coded.pictures.size(); ++p) {
            const std::vector<uint8_t>& picture = coded.pictures[p];
            // With headers apart a picture may bring no parameter sets of its own; the call must
            // still succeed, and the sets read earlier stay in use.
            ASSERT_TRUE(splitter.readParameterSets(picture.data(), int(picture.size())));
            ASSERT_EQ(entryPoints[p].size(), size_t(c.slices));
            int slices = 0, nextRow = 0, ctbSize = 0;
            for (const auto& [unit, size] : unitsOf(picture.data(), int(picture.size()))) {
                if (!isSlice(unit)) {
                    continue;
                }
                const std::optional<HevcSliceRows> rows = splitter.split(unit, size);
                ASSERT_TRUE(rows.has_value()) << "slice " << slices;
                // Every substream but the last starts where FFmpeg reads that
                // the one before ends.
                const std::vector<int>& ffmpeg = entryPoints[p][size_t(slices)];
                // The stream gives one entry point fewer than there are substreams: 5 rows have 4,
                // and the last substream takes the rest of the unit.
                ASSERT_EQ(rows->substreams.size(), ffmpeg.size() + 1);
                EXPECT_TRUE(std::equal(ffmpeg.begin(), ffmpeg.end(), rows->substreams.begin()));
                ++slices;
                ASSERT_GT(rows->ctbSize, 0);
                ctbSize = rows->ctbSize;
                // Slices follow one another without gap or overlap: each begins at the row where
                // the one before stopped.
                EXPECT_EQ(rows->firstRow, nextRow);
                int bytes = rows->header;
                for (size_t i = 0; i < rows->substreams.size(); ++i) {
                    EXPECT_GT(rows->substreams[i], 0);
                    bytes += rows->substreams[i];
                    const int row = rows->firstRow + int(i);
                    if ((row + 1) * rows->ctbSize <= kFlatRows) {
                        flat += rows->substreams[i];
                        ++flatRows;
                    } else if (row * rows->ctbSize >= kFlatRows) {
                        noisy += rows->substreams[i];
                        ++noisyRows;
                    }
                }
                EXPECT_EQ(bytes, size);
                nextRow = rows->firstRow + int(rows->substreams.size());
            }
            EXPECT_EQ(slices, c.slices);
            EXPECT_EQ(nextRow * ctbSize, kHeight) << "every row of the picture";
        }
        ASSERT_GT(flatRows, 0);
        ASSERT_GT(noisyRows, 0);
        // Compares averages per row, since there are more noisy rows than flat ones: 3 against 2
        // with blocks of 64.
        EXPECT_LT(flat / flatRows, 0.1 * noisy / noisyRows);
    }
}

// What is not a slice the splitter reads whole, or one cut short, altered or
// without its parameter sets, is refused, never read past its end.
TEST(HevcRows, RefusesWhatItCannotRead)
{
    const Coded coded = codeWithX265("medium", "", false, false, 4);
    ASSERT_EQ(coded.pictures.size(), 4u);
    const std::vector<uint8_t>& first = coded.pictures.front();
    std::vector<std::pair<const uint8_t*, int>> slices;
    for (const auto& unit : unitsOf(first.data(), int(first.size()))) {
        if (isSlice(unit.first)) {
            slices.push_back(unit);
        }
    }
    ASSERT_EQ(slices.size(), 1u);
    // Points into `coded`, which therefore has to live until the end of the test.
    const auto [slice, size] = slices.front();

    HevcRowSplitter none;
    EXPECT_FALSE(none.split(slice, size).has_value()) << "no parameter sets";
    EXPECT_FALSE(none.split(nullptr, 0).has_value());

    HevcRowSplitter splitter;
    ASSERT_TRUE(splitter.readParameterSets(first.data(), int(first.size())));
    ASSERT_TRUE(splitter.split(slice, size).has_value());
    // These lengths run from the bare two-byte unit header to a few bytes beyond it.
    for (int cut : { 2, 3, 5, 8, 12 }) {
        EXPECT_FALSE(splitter.split(slice, cut).has_value()) << "cut to " << cut << " bytes";
    }
    // Altered headers: whatever is read stays within the unit and adds up.
    std::mt19937 random(3);
    for (int i = 0; i < 2000; ++i) {
        // A copy of at most 64 bytes in its own allocation, so the unit ends where its memory
        // does. Both a refusal and a split are accepted here; only a split has its sums checked.
        std::vector<uint8_t> altered(slice, slice + std::min(size, 64));
        // Starts at 2 to leave the unit header as it is, so the type stays a slice's and the layer
        // stays the base one. One bit is flipped in each round.
        const int at = 2 + int(random() % (altered.size() - 2));
        altered[size_t(at)] ^= uint8_t(1u << (random() % 8));
        const std::optional<HevcSliceRows> rows = splitter.split(altered.data(), int(altered.size()));
        if (rows) {
            int bytes = rows->header;
            for (int s : rows->substreams) {
                EXPECT_GT(s, 0);
                bytes += s;
            }
            EXPECT_EQ(bytes, int(altered.size()));
        }
    }
    // A slice of another layer than the base one.
    std::vector<uint8_t> layered(slice, slice + size);
    // The layer number's lowest bit is bit 3 of the second byte. Setting it turns layer 0 into 1
    // and leaves the temporal number in the three bits below alone.
    layered[1] |= 1u << 3;
    EXPECT_FALSE(splitter.split(layered.data(), size).has_value()) << "a slice of layer 1";
    // A sequence parameter set cut short is refused, and leaves none of its
    // number: the slices that use it are refused until it is read whole.
    for (const auto& [unit, length] : unitsOf(first.data(), int(first.size()))) {
        if (((unit[0] >> 1) & 0x3f) != 33) {
            continue;
        }
        // Past its number (and the emulation prevention bytes among the
        // zeros of its profile), short of what a slice header needs.
        std::vector<uint8_t> cut = { 0, 0, 1 };
        // Keeps half the unit and four bytes more, 24 of 40 for example. This stays inside the
        // unit only if it has at least 8 bytes.
        cut.insert(cut.end(), unit, unit + length / 2 + 4);
        EXPECT_FALSE(splitter.readParameterSets(cut.data(), int(cut.size())));
        // The splitter held a whole set of this number from the earlier read, so a refusal here
        // shows that the failed read removed it.
        EXPECT_FALSE(splitter.split(slice, size).has_value()) << "read with a set it could not read";
    }
    // Reading the whole set again brings the same splitter back to use, so a refusal leaves no
    // lasting state.
    ASSERT_TRUE(splitter.readParameterSets(first.data(), int(first.size())));
    EXPECT_TRUE(splitter.split(slice, size).has_value());
}
