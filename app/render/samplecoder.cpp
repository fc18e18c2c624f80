#include "app/render/samplecoder.h"

#include "app/render/estimatemoments.h"
#include "app/render/sampledraw.h"

#include "app/project/data/exportrates.h"
#include "app/project/data/outputinfo.h"
#include "base/velog.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegencoder.h"
#include "media_io/ffmpeg/hevcrows.h"
#include "media_io/ffmpeg/outputstream.h"
#include "media_io/ffmpeg/proresencoder.h"

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace exportestimate {

namespace {

const char* kModule = "ExportEstimate";

// A picture between key frames of a run that costs this many times the
// run's median one is a change of content within it ...
constexpr double kChangeWithinRun = 4.0;

} // namespace

// The planes of a picture (luma, and chroma of half its width and its full
// height) packed as the read-back packs a ProRes picture: "2vuy" (bytes Cb
// Y0 Cr Y1) at 8 bits, "v210" (Cb0 Y0 Cr0 | Y1 Cb2 Y2 | Cr2 Y3 Cb4 | Y4 Cr4
// Y5, three samples a little-endian word) at 10, rows of whole groups of 48
// pixels.
bool packProRes(const std::array<cv::Mat, 3>& planes, int bits, std::vector<uint8_t>& out, int& stride)
{
    const cv::Mat &y = planes[0], &cb = planes[1], &cr = planes[2];
    const int w = y.cols, h = y.rows;
    const int depth = bits > 8 ? CV_16U : CV_8U;
    if (w < 2 || h < 1 || y.depth() != depth || cb.depth() != depth || cr.depth() != depth || cb.cols * 2 < w
        || cr.cols * 2 < w || cb.rows < h || cr.rows < h) {
        return false;
    }
    stride = (w + 47) / 48 * 128;
    out.assign(size_t(stride) * size_t(h), 0);
    for (int row = 0; row < h; ++row) {
        uint8_t* o = out.data() + size_t(row) * size_t(stride);
        if (depth == CV_8U) {
            const uint8_t *py = y.ptr<uint8_t>(row), *pb = cb.ptr<uint8_t>(row), *pr = cr.ptr<uint8_t>(row);
            for (int x = 0; x + 1 < w; x += 2) {
                o[2 * x] = pb[x / 2];
                o[2 * x + 1] = py[x];
                o[2 * x + 2] = pr[x / 2];
                o[2 * x + 3] = py[x + 1];
            }
            continue;
        }
        const uint16_t *py = y.ptr<uint16_t>(row), *pb = cb.ptr<uint16_t>(row), *pr = cr.ptr<uint16_t>(row);
        auto sample = [](const uint16_t* p, int i, int n) { return uint32_t(p[std::min(i, n - 1)]) & 0x3ffu; };
        const int cw = (w + 1) / 2;
        for (int x = 0; x < w; x += 6) {
            const int c = x / 2;
            const uint32_t words[4] = {
                sample(pb, c, cw) | sample(py, x, w) << 10 | sample(pr, c, cw) << 20,
                sample(py, x + 1, w) | sample(pb, c + 1, cw) << 10 | sample(py, x + 2, w) << 20,
                sample(pr, c + 1, cw) | sample(py, x + 3, w) << 10 | sample(pb, c + 2, cw) << 20,
                sample(py, x + 4, w) | sample(pr, c + 2, cw) << 10 | sample(py, x + 5, w) << 20,
            };
            uint8_t* q = o + size_t(x / 6) * 16;
            for (int k = 0; k < 4; ++k) {
                q[4 * k] = uint8_t(words[k]);
                q[4 * k + 1] = uint8_t(words[k] >> 8);
                q[4 * k + 2] = uint8_t(words[k] >> 16);
                q[4 * k + 3] = uint8_t(words[k] >> 24);
            }
        }
    }
    return true;
}

class SampleEncoder::Coder {
public:
    // `windows`: the sample holds windows of the export, not all of it.
    // `margin`: rows above and below coded as the first and the last of
    // kMarginSlices slices, and not counted. `cores`: the cores its run may
    // take of the machine's.
    Coder(const OutputInfo& output, int crf, int bits, cv::Size size, bool windows, int margin, int cores)
        : m_output(output)
        , m_crf(crf)
        , m_bits(bits)
        , m_size(size)
        , m_windows(windows)
        , m_margin(margin)
        , m_cores(cores)
    {
    }

    // Starts a run of consecutive frames.
    bool begin()
    {
        using namespace velmor::ffmpeg;
        if (m_output.videoCodec == OutputInfo::CODEC_PRORES) {
            return beginProRes();
        }
        const cv::Size size = m_size;
        auto stream = std::make_shared<OutputStream>();
        stream->mediaType = AVMEDIA_TYPE_VIDEO;
        stream->config.mediaType = AVMEDIA_TYPE_VIDEO;
        stream->set(WIDTH, size.width);
        stream->set(HEIGHT, size.height);
        stream->set(FPS, m_output.fps > 0.0 ? m_output.fps : 30.0);
        stream->set(HIGH_BIT_DEPTH, m_bits > 8 ? 1 : 0);
        stream->set(CODEC_NAME, m_output.videoCodec == OutputInfo::CODEC_H265 ? "libx265" : "libx264");
        stream->set(PRESET, exportrates::kQualityPreset);
        stream->set(CRF, m_crf);
        stream->set(QP, m_crf);
        m_gop = velmor::ffmpeg::defaultStreamConfig.gopSize;
        WriterConfig config;
        config.deviceMode = DEVICE_CPU;
        // Windows of a larger export are coded one picture at a time (the
        // export's frame threads each code many block rows; on the short strip
        // of windows x264 would bound its vectors to the few rows each thread
        // leads by): H.264 on one thread (or two held to the export's own
        // bound, below), H.265 working the picture's rows in wavefronts (or
        // two pictures at once, below), while the next pictures are decoded.
        // libx265 codes the same bytes however many workers its pool has:
        // the run's share of the cores, two at least. A sample of the whole
        // picture is coded as the export codes it.
        const bool h265 = m_output.videoCodec == OutputInfo::CODEC_H265;
        config.threadCount = !m_windows ? 0 : h265 ? std::max(2, m_cores) : 1;
        config.onePictureAtATime = m_windows;
        // x264's rows around the windows are slices of their own. x265 holds a
        // slice's vectors within it: its rows are told apart by the picture's
        // wavefront substreams, one to a row of blocks.
        config.slices = m_margin > 0 && !h265 ? kMarginSlices : 0;
        if (m_margin > 0 && h265) {
            // As for x264 (below), a window has too few blocks to carry a
            // camera's motion from block to block: its search is the wider
            // pattern, and coding one picture at a time, as the export does
            // on a machine of two or three cores, it reaches as far as a band.
            // Coding several at once, x265 holds a vector's reach downwards to
            // its search's range (each picture waits for that many rows of
            // the one before), however many it codes: the sample codes two at
            // once with the export's own range, and x265 holds it so.
            if (velmor::ffmpeg::x265AutoFrameThreads(m_output.height) > 1) {
                config.onePictureAtATime = false;
                config.x265Params = "frame-threads=2:me=umh";
            } else {
                config.x265Params = "me=umh:merange=" + std::to_string(m_margin);
            }
        } else if (m_margin > 0) {
            // On the whole picture, x264 follows a camera's motion from block
            // to block however far it moves: each block's search starts from
            // its neighbours' vectors, which carry the motion across the
            // picture from where it is small. A window has too few blocks to
            // carry it: its search reaches as far as a band, the rows above
            // and below it.
            int range = m_margin;
            std::string params = "me=umh";
            // The export's frame threads bound how far down a vector reaches
            // (each picture waits only for those rows of the one before, the
            // fewer the more threads run): the sample runs two and holds them
            // to the export's bound (from the export's own search, 16 pixels
            // at its preset), and its search to no further.
            const int threads = velmor::ffmpeg::x264AutoFrameThreads(m_output.height);
            if (threads > 1) {
                const int rows = velmor::ffmpeg::x264ThreadMotionRows(m_output.height, threads, 16);
                range = std::min(range, rows);
                params += ":mvrange-thread=" + std::to_string(rows);
                config.threadCount = 2;
            }
            config.x264Params = params + ":merange=" + std::to_string(range);
        }
        m_encoder = std::make_unique<FFmpegEncoder>();
        // Stream headers apart from the pictures, as the file's index holds them.
        if (m_encoder->openEncoder(config, stream, 0, true) < 0) {
            logW(kModule, __FUNCTION__, __LINE__, "no sample encoder for %s\n", stream->config.codecName.c_str());
            m_encoder.reset();
            return false;
        }
        m_pixels = double(size.width) * double(size.height - 2 * m_margin);
        if (m_margin > 0 && h265) {
            m_rows = velmor::ffmpeg::HevcRowSplitter();
            const AVCodecContext* ctx = m_encoder->context();
            if (!ctx || !ctx->extradata || !m_rows.readParameterSets(ctx->extradata, ctx->extradata_size)) {
                logW(kModule, __FUNCTION__, __LINE__, "the sample encoder's parameter sets could not be read\n");
            }
        }
        return true;
    }

    // `key`: the first frame measured after those that warm the encoder.
    bool add(const std::array<cv::Mat, 3>& planes, bool key)
    {
        if (m_output.videoCodec == OutputInfo::CODEC_PRORES) {
            return codeProRes(planes);
        }
        if (!m_encoder || !encode(planes, key)) {
            return false;
        }
        ++m_added;
        return true;
    }

    // Ends the run and measures it for stretch `stretch`'s part, which
    // stands for `share` of the export's frames: the frames after the first
    // `warm` (a `whole` run is the export's own frames, which end where it
    // does: every frame measured), kRunFrames of them. `keyFirst`: the part's
    // frames start with a key frame of the export. Nothing where the run
    // coded too little to tell.
    std::optional<RunMeasure> end(int stretch, double share, bool whole, int warm, bool keyFirst, int typical)
    {
        if (m_output.videoCodec == OutputInfo::CODEC_PRORES) {
            return endProRes(stretch, share);
        }
        if (!m_encoder) {
            return std::nullopt;
        }
        // x265 is held to groups of pictures of the export's length (its
        // least is its most): within a run it starts none of its own after
        // the key frame asked for, so the look-ahead's frames after the one
        // that follows those measured were given only for what the encoder
        // sees ahead of them (its rate control, its choice of picture types)
        // and are dropped uncoded. The sample codes no B pictures: pictures
        // come out in their order, each as a whole drain codes it.
        const bool ownGroups
            = m_output.videoCodec != OutputInfo::CODEC_H265 || kRunFrames + runLookAhead(m_output.videoCodec) >= m_gop;
        m_encoder->flushEncoder(whole || warm <= 0 || ownGroups ? 0 : size_t(warm + kRunFrames + 1));
        struct Coded {
            int64_t pts;
            bool key;
            double bytes;
        };
        std::vector<Coded> packets;
        while (std::shared_ptr<velmor::ffmpeg::AVData> unit = m_encoder->popBuffer()) {
            if (unit->packet) {
                packets.push_back({ unit->packet->pts, (unit->packet->flags & AV_PKT_FLAG_KEY) != 0,
                    countedBytes(unit->packet->data, unit->packet->size) });
            }
        }
        m_encoder->release();
        m_encoder.reset();
        // In the order of the pictures (an encoder may write them otherwise).
        std::stable_sort(packets.begin(), packets.end(), [](const Coded& a, const Coded& b) { return a.pts < b.pts; });
        const size_t coded = std::min(packets.size(), size_t(m_added));
        m_added = 0;
        const size_t first = whole ? 0 : std::min(coded, size_t(std::max(0, warm)));
        const size_t last = whole ? coded : std::min(coded, first + size_t(kRunFrames));
        double keyBytes = 0.0, otherBytes = 0.0;
        int keys = 0, others = 0, started = 0;
        // How often the encoder starts a group of its own (where a picture
        // leaves little to take from the one before): the key frames it put
        // where its group of pictures did not end, over every frame it coded
        // from the measured ones on but the last (the look-ahead's too: a
        // group is at least a few frames long, and the measured frames alone
        // would hold too few of them).
        // A key frame the encoder started among the measured frames is what
        // one of their content costs (the one asked for may show the content
        // before a change).
        const size_t lastCoded = coded > first + 2 ? coded - 1 : coded;
        double startedBytes = 0.0;
        int startedMeasured = 0;
        int lastKey = -1, firstStarted = -1, exposed = 0, changed = 0;
        // The first group started where the picture costs many times the
        // key frame asked for is a change of content among the measured
        // frames: the stretch it begins counts it as its own first key frame
        // (those the encoder starts after it in the new content are its own).
        const double asked = !whole && first > 0 && first < coded ? packets[first].bytes : 0.0;
        const int least = leastGroup();
        for (size_t i = 0; i < lastCoded; ++i) {
            // The measured frames start with the key frame asked for (which some
            // encoders code as one without flagging it).
            const bool key = packets[i].key || (!whole && first > 0 && i == first);
            const bool own = key && i > first && (lastKey < 0 || int(i) - lastKey != m_gop);
            const int since = lastKey < 0 ? std::numeric_limits<int>::max() : int(i) - lastKey;
            exposed += i > first && since >= least && since != m_gop ? 1 : 0;
            if (i >= first && i < last) {
                (key ? keyBytes : otherBytes) += packets[i].bytes;
                ++(key ? keys : others);
                startedBytes += own ? packets[i].bytes : 0.0;
                startedMeasured += own ? 1 : 0;
                changed = changed > 0 || (own && asked > 0.0 && packets[i].bytes >= kChangeWithinRun * asked) ? 1 : 0;
            }
            started += own ? 1 : 0;
            firstStarted = own && firstStarted < 0 ? int(i) : firstStarted;
            lastKey = key ? int(i) : lastKey;
        }
        if (startedMeasured > 0 && !whole) {
            keyBytes = startedBytes;
            keys = startedMeasured;
        }
        // A picture between key frames that costs many times what the others
        // do: a change of content within the run, coded from scratch where the
        // encoder could not start a group (too soon after the last key frame).
        std::vector<double> between;
        for (size_t i = first; i < last; ++i) {
            if (!packets[i].key && !(!whole && first > 0 && i == first)) {
                between.push_back(packets[i].bytes);
            }
        }
        double change = 0.0;
        if (between.size() >= 3) {
            const double costliest = *std::max_element(between.begin(), between.end());
            std::nth_element(between.begin(), between.begin() + long(between.size() / 2), between.end());
            change = costliest >= kChangeWithinRun * between[between.size() / 2] ? costliest : 0.0;
        }
        const size_t spanned = lastCoded > first + 1 ? lastCoded - first - 1 : 0;
        if (keys == 0) {
            // The encoder moved its group's key frame off the measured frames
            // (a change of content among the frames before): the run's costliest
            // key frame stands for it.
            for (size_t i = 0; i < coded; ++i) {
                if (packets[i].key && packets[i].bytes > keyBytes) {
                    keyBytes = packets[i].bytes;
                    keys = 1;
                }
            }
        }
        if (keys == 0 || m_pixels <= 0.0 || last <= first) {
            return std::nullopt;
        }
        const double key = keyBytes / keys / m_pixels;
        const double other = others > 0 ? otherBytes / others / m_pixels : key;
        logD(kModule, __FUNCTION__, __LINE__,
            "run of stretch %d for %.3f of the frames: %d key frames at %.4f, %d others at %.4f bytes a pixel, %d "
            "started\n",
            stretch, share, keys, key, others, other, started);
        RunMeasure run;
        run.stretch = stretch;
        run.share = share;
        run.key = key;
        run.other = other;
        run.started = started;
        run.spanned = int(spanned);
        run.exposed = exposed;
        run.changed = changed;
        run.leastGroup = least;
        run.firstStarted = firstStarted;
        run.change = change / m_pixels;
        run.keyFirst = keyFirst;
        run.wholePicture = !m_windows;
        run.typical = typical;
        return run;
    }

private:
    // The fewest frames a group of pictures the encoder starts of its own
    // accord runs before the next may start: x265 is held to groups of the
    // export's length; x264, left to its default as the export leaves it, to
    // a tenth of its longest group and at most a second's frames.
    int leastGroup() const
    {
        if (m_output.videoCodec == OutputInfo::CODEC_H265 || m_gop <= 1) {
            return std::max(1, m_gop);
        }
        const double fps = m_output.fps > 0.0 ? m_output.fps : 30.0;
        return std::clamp(std::min(m_gop / 10, int(fps)), 1, m_gop / 2 + 1);
    }

    // ProRes codes every picture alone, as prores_ks codes the export's: in
    // the flavour and the packed layout the export's read-back hands it (8 or
    // 10 bits of 4:2:2), its macroblocks given the bits the flavour gives
    // the export's picture size (prores_ks gives a picture of fewer
    // macroblocks more of them).
    bool beginProRes()
    {
        const uint32_t flavour = uint32_t(exportrates::proResCodecType(m_output.prores));
        const uint32_t layout = uint32_t(m_bits > 8 ? exportrates::kProRes10BitLayout : exportrates::kProRes8BitLayout);
        EncodeFormat format { flavour, m_size.width, m_size.height };
        format.bitsPerMacroblock = ProResEncoder::flavourBitsPerMacroblock(flavour, m_output.width, m_output.height);
        m_prores = std::make_unique<ProResEncoder>();
        if (!m_prores->init({ layout, m_size.width, m_size.height }, format)) {
            logW(kModule, __FUNCTION__, __LINE__, "no sample encoder for ProRes\n");
            m_prores.reset();
            return false;
        }
        m_intraBytes.clear();
        return true;
    }

    bool codeProRes(const std::array<cv::Mat, 3>& planes)
    {
        if (!m_prores || !packProRes(planes, m_bits, m_packed, m_packedStride)) {
            return false;
        }
        m_coded.resize(m_packed.size());
        unsigned long size = 0;
        if (!m_prores->encode(reinterpret_cast<char*>(m_packed.data()), m_packedStride, m_coded.data(), size)) {
            return false;
        }
        m_intraBytes.push_back(double(size));
        return true;
    }

    // Every picture a key frame of its own: bytes a pixel of its pictures.
    std::optional<RunMeasure> endProRes(int stretch, double share)
    {
        m_prores.reset();
        if (m_intraBytes.empty() || m_size.area() <= 0) {
            return std::nullopt;
        }
        double bytes = 0.0;
        for (const double b : m_intraBytes) {
            bytes += b;
        }
        RunMeasure run;
        run.stretch = stretch;
        run.share = share;
        run.key = run.other = bytes / double(m_intraBytes.size()) / double(m_size.area());
        run.started = run.spanned = int(m_intraBytes.size());
        m_intraBytes.clear();
        logD(kModule, __FUNCTION__, __LINE__, "ProRes run of stretch %d for %.3f of the frames: %.4f bytes a pixel\n",
            stretch, share, run.key);
        return run;
    }

    // `key`: the frame is made a key frame (as the export's encoder makes
    // one where its group of pictures ends).
    bool encode(const std::array<cv::Mat, 3>& planes, bool key = false)
    {
        auto unit = std::make_shared<velmor::ffmpeg::AVData>();
        unit->mediaType = AVMEDIA_TYPE_VIDEO;
        unit->planeY = planes[0];
        unit->planeU = planes[1];
        unit->planeV = planes[2];
        if (unit->planeY.empty()) {
            return false;
        }
        if (key) {
            // A picture of the encoder's own size and layout over the planes,
            // which the encoder copies as it takes it.
            unit->frame = av_frame_alloc();
            if (!unit->frame) {
                return false;
            }
            unit->frame->format = m_bits > 8 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
            unit->frame->width = m_size.width;
            unit->frame->height = m_size.height;
            for (int i = 0; i < 3; ++i) {
                unit->frame->data[i] = planes[size_t(i)].data;
                unit->frame->linesize[i] = int(planes[size_t(i)].step[0]);
            }
            unit->frame->pict_type = AV_PICTURE_TYPE_I;
        }
        return m_encoder->encode(unit);
    }

    // What a coded picture counts: all of it, or with margins the bytes of
    // its rows between them (x264's inner slices, x265's substreams of those
    // rows) and their share of its other units, each unit as the file stores
    // it (its length before it).
    double countedBytes(const uint8_t* data, int size) const
    {
        if (m_margin <= 0 || !data || size <= 0) {
            return double(std::max(0, size));
        }
        const bool h265 = m_output.videoCodec == OutputInfo::CODEC_H265;
        const std::vector<std::pair<int, int>> units = velmor::ffmpeg::annexBUnits(data, size);
        double inner = 0.0, other = 0.0;
        int slice = 0;
        bool split = true;
        // The rows the windows take, between the margins.
        const int top = m_margin, bottom = m_size.height - m_margin;
        for (const auto& [from, to] : units) {
            if (to <= from) {
                continue;
            }
            const int type = h265 ? (data[from] >> 1) & 0x3f : data[from] & 0x1f;
            const bool coded = h265 ? type < 32 : type >= 1 && type <= 5;
            const double bytes = double(to - from) + 4.0;
            if (!coded) {
                other += bytes;
            } else if (!h265) {
                inner += slice > 0 && slice < kMarginSlices - 1 ? bytes : 0.0;
                ++slice;
            } else if (const auto rows = m_rows.split(data + from, to - from)) {
                // Each row of blocks' substream, as far as the row lies
                // between the margins; the slice's header as the other units.
                other += double(rows->header) + 4.0;
                for (size_t i = 0; i < rows->substreams.size(); ++i) {
                    const int y = (rows->firstRow + int(i)) * rows->ctbSize;
                    const int within = std::min(bottom, y + rows->ctbSize) - std::max(top, y);
                    inner += within > 0 ? double(rows->substreams[i]) * within / rows->ctbSize : 0.0;
                }
                ++slice;
            } else {
                split = false;
            }
        }
        const double counted = double(bottom - top) / m_size.height;
        if (!split || slice == 0 || (!h265 && slice != kMarginSlices)) {
            logW(kModule, __FUNCTION__, __LINE__, "a sample picture whose rows could not be told apart\n");
            return double(size) * counted;
        }
        return inner + other * counted;
    }

    OutputInfo m_output;
    int m_crf;
    int m_bits;
    cv::Size m_size;
    bool m_windows = false;
    int m_margin = 0;
    int m_cores = 2;
    std::unique_ptr<velmor::ffmpeg::FFmpegEncoder> m_encoder;
    double m_pixels = 0.0;
    int m_gop = 0;
    int m_added = 0;
    velmor::ffmpeg::HevcRowSplitter m_rows;
    std::unique_ptr<ProResEncoder> m_prores;
    std::vector<double> m_intraBytes; // of each ProRes picture of the run
    std::vector<uint8_t> m_packed;
    std::vector<char> m_coded;
    int m_packedStride = 0;
};

SampleEncoder::SampleEncoder(
    const OutputInfo& output, int crf, int bits, cv::Size size, bool windows, int margin, int cores)
    : m_coder(std::make_unique<Coder>(output, crf, bits, size, windows, margin, cores))
{
}

SampleEncoder::~SampleEncoder() = default;

bool SampleEncoder::begin()
{
    return m_coder->begin();
}

bool SampleEncoder::add(const std::array<cv::Mat, 3>& planes, bool key)
{
    return m_coder->add(planes, key);
}

std::optional<RunMeasure> SampleEncoder::end(
    int stretch, double share, bool whole, int warm, bool keyFirst, int typical)
{
    return m_coder->end(stretch, share, whole, warm, keyFirst, typical);
}

} // namespace exportestimate
