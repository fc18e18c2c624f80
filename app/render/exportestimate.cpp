#include "app/render/exportestimate.h"
#include "app/render/estimatemoments.h"
#include "app/render/samplecoder.h"
#include "app/render/sampledraw.h"

#include "app/project/data/exportrates.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "app/vepublicfunc.h"
#include "base/velog.h"
#include "base/winsysteminfo.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegencoder.h"
#include "media_io/ffmpeg/ffmpegreadervideo.h"
#include "media_io/ffmpeg/hevcrows.h"
#include "media_io/ffmpeg/outputstream.h"
#include "media_io/ffmpeg/proresencoder.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace exportestimate;

const char* kModule = "ExportEstimate";

// Quality-based encoders spend bits by content: without a sample, at most this
// share of the source's own bits per pixel at each level (H.264, H.265).
constexpr double kShareOfSource[2][3] = { { 1.25, 0.5, 0.2 }, { 5.0 / 3.0, 5.0 / 7.0, 2.0 / 7.0 } };
// Sound: up to 384 kbit/s a stereo pair when the source does not say.
constexpr double kSoundBytesPerPair = 48000.0;
// The sound's encoder holds to its rate: over a few seconds of hiss it
// writes 1.2% beyond it (its first and last packets), whatever the picture.
constexpr double kSoundMarginFactor = 1.05;
// The container's index, at most, for each picture: its size (4 bytes), its
// shown time (8, where it varies from picture to picture) and its mark as a
// key frame (4); for each sound packet its size (4), twice over (the
// writer's files spend 4-5 bytes a sample, chunks and all).
constexpr double kIndexBytesPerFrame = 16.0;
constexpr double kIndexBytesPerSoundPacket = 8.0;
// The writer's chunks of a track's samples, each taking its place (8 bytes)
// and its entry (12) in the index: it writes chunks of up to 0.8 s and 1 MB,
// counted here as of half a second, and a chunk more for each MB.
constexpr double kChunkSeconds = 0.5;
constexpr double kChunkBytes = 1024.0 * 1024.0;
constexpr double kIndexBytesPerChunk = 20.0;
// A sound packet's samples (AAC's frame) and a sound track's own headers.
constexpr double kSamplesPerSoundPacket = 1024.0;
constexpr double kSoundTrackBytes = 1024.0;
// An encoder that overshoots its rate, and the spread of a sample against the
// whole export (the container is allowed for apart, exportContainerBytes).
constexpr double kMarginFactor = 1.3;
// A quality level's sample encodes the export's own pictures as its encoder
// does within a stream: the margin covers the spread of the sample against
// the whole export (its pictures come out a little richer than the
// renderer's, 0-25% over the file before the margin).
constexpr double kSampledMarginFactor = 1.15;
// An export's pictures uncoded, with this margin, bound what it writes:
// noise in every plane at the finest quantiser the studio allows codes to
// 1.16 times its samples in H.264 and 1.04 in H.265 (at 256 x 128, where
// the headers weigh most).
constexpr double kUncodedMarginFactor = 1.5;

// Bytes per output pixel of a key frame and of the frames between key frames,
// as the export's encoder writes the source's picture: for each stretch of
// the recording in the export's range (a file, or a stretch of one whose
// content the index shows to differ), with the share of the range's frames
// it holds (its content differs from its neighbours', and its first frame
// then starts a group of pictures of its own), and how often the encoder
// started a group of pictures of its own accord after a run's first frame
// (a picture whose grain leaves little to take from the one before costs
// nearly what a key frame does, and the encoder makes it one).
struct Sample {
    struct Part {
        double share = 0.0;
        double keyBytesPerPixel = 0.0;
        double otherBytesPerPixel = 0.0;
        double keysPerFrame = 0.0;
        bool keyFirst = false; // its frames start with a key frame of the export
        bool wholePicture = false; // its runs coded the export's whole picture
    };
    std::vector<Part> parts;
    bool valid() const { return !parts.empty(); }
};

struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// A stretch whose sample's frames between key frames cost this many times
// more or less than those of the stretch before it holds another content
// (the sample's own spread from run to run stays well within it).
constexpr double kChangedContent = 2.0;
// A run's change of content (samplecoder.h) is the change a next stretch's
// key frame would show where it costs at least this share of that key frame.
constexpr double kSameKeyFrame = 0.5;

// The pictures of one file, run by run: a run is up to `count` consecutive
// pictures from a time on (decoded from the key frame at or before it, the
// pictures before the time passed over, as many as the moment allows). The
// file is opened once for all its runs.
class RunDecoder {
public:
    explicit RunDecoder(const QString& path)
    {
        m_format = openMedia(path);
        if (!m_format) {
            return;
        }
        // Containers that name the stream's codec and size in their header
        // need no probe (which decodes pictures of its own).
        const int found = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodecParameters* header = found >= 0 ? m_format->streams[found]->codecpar : nullptr;
        if ((!header || header->codec_id == AV_CODEC_ID_NONE || header->width <= 0 || header->height <= 0)
            && avformat_find_stream_info(m_format.get(), nullptr) < 0) {
            m_format.reset();
            return;
        }
        const AVCodec* codec = nullptr;
        m_index = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (m_index < 0 || !codec) {
            m_format.reset();
            return;
        }
        m_decoder.reset(avcodec_alloc_context3(codec));
        if (!m_decoder || avcodec_parameters_to_context(m_decoder.get(), m_format->streams[m_index]->codecpar) < 0) {
            m_format.reset();
            return;
        }
        // Two pictures at once: a large picture takes long alone, and every
        // picture more in flight is decoded in vain when a run ends.
        m_decoder->thread_count = 2;
        if (avcodec_open2(m_decoder.get(), codec, nullptr) < 0) {
            m_format.reset();
        }
    }

    // The pictures' size its header gives; empty when it gives none.
    cv::Size declaredSize() const
    {
        if (!m_format) {
            return cv::Size();
        }
        const AVCodecParameters* p = m_format->streams[m_index]->codecpar;
        return p->width > 0 && p->height > 0 ? cv::Size(p->width, p->height) : cv::Size();
    }

    // Starts a run: `count` pictures from `seconds` on, the first `skip`
    // decoded before the time passed over. False when the file gives none.
    bool start(double seconds, int count, int skip)
    {
        m_given = m_count = 0;
        m_done = true;
        if (!m_format) {
            return false;
        }
        if (!m_packet) {
            m_packet.reset(av_packet_alloc());
            m_frame.reset(av_frame_alloc());
        }
        if (!m_packet || !m_frame) {
            return false;
        }
        const AVStream* stream = m_format->streams[m_index];
        const int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        m_target = origin + av_rescale_q(int64_t(seconds * 1e6), AVRational { 1, 1000000 }, stream->time_base);
        if (av_seek_frame(m_format.get(), m_index, m_target, AVSEEK_FLAG_BACKWARD) < 0) {
            av_seek_frame(m_format.get(), -1, int64_t(seconds * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
        }
        avcodec_flush_buffers(m_decoder.get());
        // Pictures before the moment (from the key frame on) are decoded, not used.
        m_half = stream->avg_frame_rate.num > 0
            ? av_rescale_q(1, av_inv_q(stream->avg_frame_rate), stream->time_base) / 2
            : 0;
        m_count = count;
        m_skip = skip;
        m_skipped = 0;
        m_packets = 0;
        m_drained = false;
        m_done = count <= 0;
        return !m_done;
    }

    // The run's next picture, null once it has given all it has. A damaged
    // file gives fewer pictures, never a long walk.
    FramePtr next()
    {
        while (!m_done && m_given < m_count) {
            if (avcodec_receive_frame(m_decoder.get(), m_frame.get()) == 0) {
                const int64_t at = m_frame->best_effort_timestamp;
                if (at != AV_NOPTS_VALUE && at + m_half < m_target && m_skipped < m_skip) {
                    ++m_skipped;
                    av_frame_unref(m_frame.get());
                    continue;
                }
                ++m_given;
                FramePtr picture(av_frame_alloc());
                if (!picture) {
                    m_done = true;
                    return nullptr;
                }
                av_frame_move_ref(picture.get(), m_frame.get());
                return picture;
            }
            if (m_drained || m_packets >= 50 * m_count + m_skip) {
                m_done = true;
                break;
            }
            ++m_packets;
            if (av_read_frame(m_format.get(), m_packet.get()) < 0) {
                avcodec_send_packet(m_decoder.get(), nullptr);
                m_drained = true;
                continue;
            }
            if (m_packet->stream_index == m_index) {
                avcodec_send_packet(m_decoder.get(), m_packet.get());
            }
            av_packet_unref(m_packet.get());
        }
        return nullptr;
    }

    // Hands each picture of the run to `use`, which returns false to stop.
    void run(double seconds, int count, int skip, const std::function<bool(const AVFrame&)>& use)
    {
        if (!start(seconds, count, skip)) {
            return;
        }
        while (FramePtr picture = next()) {
            if (!use(*picture)) {
                return;
            }
        }
    }

private:
    FormatPtr m_format;
    std::unique_ptr<AVCodecContext, CodecCloser> m_decoder;
    int m_index = -1;
    // The run under way.
    std::unique_ptr<AVPacket, PacketCloser> m_packet;
    FramePtr m_frame;
    int64_t m_target = 0, m_half = 0;
    int m_count = 0, m_given = 0, m_skip = 0, m_skipped = 0, m_packets = 0;
    bool m_drained = false, m_done = true;
};

// The runs' measures summed by stretch, each weighted by its share.
class SampleParts {
public:
    void add(const RunMeasure& run)
    {
        Part& part = m_parts[run.stretch];
        part.key += run.share * run.key;
        part.other += run.share * run.other;
        // Coding the whole picture, a change of content the run saw is the
        // key frame its stretch starts with, not one the encoder starts as
        // often over the stretch's frames.
        const int started = run.wholePicture ? run.started - run.changed : run.started;
        part.keys += run.spanned > 0 ? run.share * double(started) / double(run.spanned) : 0.0;
        part.started += run.share * double(started);
        part.exposed += run.share * double(run.exposed);
        part.leastGroup = run.leastGroup;
        part.share += run.share;
        part.keyFirst = part.keyFirst || run.keyFirst;
        part.wholePicture = run.wholePicture;
        part.typical = run.typical;
        part.change = std::max(part.change, run.change);
    }

    Sample result() const
    {
        Sample s;
        for (const auto& entry : m_parts) {
            const Part& p = entry.second;
            if (p.share <= 0.0) {
                continue;
            }
            bool keyFirst = p.keyFirst;
            const auto typical = m_parts.find(p.typical);
            if (typical != m_parts.end() && typical->second.share > 0.0 && p.other > 0.0) {
                const Part& t = typical->second;
                const double ratio = (p.other / p.share) / (t.other / t.share);
                // Where the stretch before already changed to this content
                // within its run (a picture there cost what this stretch's key
                // frame does), the export's picture of the change is counted
                // there: it starts no group of pictures here as well.
                const bool changedBefore = t.change >= kSameKeyFrame * (p.key / p.share);
                keyFirst = keyFirst || (!changedBefore && (ratio >= kChangedContent || ratio <= 1.0 / kChangedContent));
            }
            s.parts.push_back(
                { p.share, p.key / p.share, p.other / p.share, keysPerFrame(p), keyFirst, p.wholePicture });
        }
        return s;
    }

private:
    // Share-weighted sums of a stretch's runs.
    struct Part {
        double share = 0.0, key = 0.0, other = 0.0, keys = 0.0;
        double started = 0.0, exposed = 0.0; // groups started of its own accord, the frames it could have
        int leastGroup = 1;
        double change = 0.0; // bytes a pixel of the costliest change of content within a run
        bool keyFirst = false;
        bool wholePicture = false;
        int typical = -1;
    };
    std::map<int, Part> m_parts;

    // How often the encoder starts a group of pictures of its own accord
    // over the stretch's frames. Coding the whole picture, the encoder
    // starts one only where its least group has run since the last key
    // frame: a run is short beside that (a few groups of a calm, grainy sea,
    // where x264 starts one as soon as it may), its frames end within a group
    // and it starts with the key frame the sample asks for, so the groups it
    // started over the frames it spanned count too few of them (0.13 a
    // frame on such a sea where the export starts 0.155). So the export's
    // rate is told from how often the encoder started one where it could
    // (over the stretch's runs together) and the least group between: a
    // group is its least length and then as many frames as it took to start
    // the next. A strip of windows starts its groups where motion crosses
    // its edges: those stay counted over the frames it spanned.
    static double keysPerFrame(const Part& p)
    {
        if (!p.wholePicture || p.exposed <= 0.0) {
            return p.keys / p.share;
        }
        const double hazard = std::min(1.0, p.started / p.exposed);
        return hazard / (1.0 + double(p.leastGroup - 1) * hazard);
    }
};

// Codes a run's pictures on a thread of its own while the next ones are
// decoded and drawn. Each picture is handed over whole (the drawing side keeps
// nothing of it) and coded in the order given; a few wait at most. Once one
// cannot be coded (or coding it throws), the rest are dropped and the run
// stops.
class CodingThread {
public:
    using Code = std::function<bool(const std::array<cv::Mat, 3>&, bool)>;

    explicit CodingThread(Code code)
        : m_code(std::move(code))
        , m_thread([this] { work(); })
    {
    }
    ~CodingThread() { finish(); }

    // Hands a picture over (`key`: made a key frame); false once one could
    // not be coded, and the run stops.
    bool give(std::array<cv::Mat, 3> planes, bool key)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [&] { return m_queue.size() < kWaiting || m_failed; });
        if (m_failed) {
            return false;
        }
        m_queue.push_back({ std::move(planes), key });
        m_ready.notify_one();
        return true;
    }

    // Waits until every picture given is coded.
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_one();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // Once finished: what coding threw, thrown here.
    void rethrow() const
    {
        if (m_thrown) {
            std::rethrow_exception(m_thrown);
        }
    }

private:
    struct Picture {
        std::array<cv::Mat, 3> planes;
        bool key = false;
    };
    static constexpr size_t kWaiting = 3;

    void work()
    {
        for (;;) {
            Picture picture;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [&] { return !m_queue.empty() || m_closed; });
                if (m_queue.empty()) {
                    return;
                }
                picture = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_room.notify_one();
            bool coded = false;
            try {
                coded = m_code(picture.planes, picture.key);
            } catch (...) {
                m_thrown = m_thrown ? m_thrown : std::current_exception();
            }
            if (!coded) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_failed = true;
                m_queue.clear();
                m_room.notify_all();
            }
        }
    }

    Code m_code;
    std::mutex m_mutex;
    std::condition_variable m_ready, m_room;
    std::deque<Picture> m_queue;
    bool m_closed = false;
    bool m_failed = false;
    std::exception_ptr m_thrown; // written by the coding thread, read once it ended
    std::thread m_thread; // last: it starts once the rest is made
};

// Where a run starts decoding and how many pictures it takes: the frames
// that warm the encoder (as many as the file has before the moment, up to
// kWarmFrames), the moment's own and its look-ahead; a whole range is its
// own frames.
struct RunSpan {
    int warm = 0;
    double seconds = 0.0;
    int frames = 0;
};

RunSpan spanOf(const Moment& moment, double fps, int codec = OutputInfo::CODEC_H264)
{
    RunSpan span;
    if (codec == OutputInfo::CODEC_PRORES) {
        // Each picture alone: the moment's first few.
        span.seconds = moment.seconds;
        span.frames = std::min(moment.frames, kIntraRunFrames);
        return span;
    }
    if (moment.whole) {
        span.seconds = moment.seconds;
        span.frames = moment.frames;
        return span;
    }
    const double at = moment.seconds * fps;
    span.warm = std::clamp(int(std::floor(at + 0.5)), 0, kWarmFrames);
    // A group of one picture would make every frame a key frame.
    span.warm = span.warm >= 2 ? span.warm : 0;
    span.seconds = std::max(0.0, (at - span.warm) / fps);
    span.frames = span.warm + moment.frames + runLookAhead(codec);
    return span;
}

// The pictures a run holds at most: its decoders' references and those in
// flight (of the source's size, each stream's), and its coder's (of the
// sample's size): the pictures an encoder keeps for its look-ahead, its
// frame threads and references and the planes it makes of each. On a whole
// 1920 x 960 picture a run took 265-275 MB with x264 and 360-370 MB with
// x265, and each run more at once 270 MB and 640 MB; on the strip of windows,
// coded one picture at a time, far fewer; ProRes a few.
constexpr double kDecoderPictures = 20.0;
constexpr double kCoderPictures = 80.0;
constexpr double kCoderPicturesH265 = 200.0;
constexpr double kWindowCoderPictures = 30.0;
constexpr double kIntraCoderPictures = 4.0;
// The memory the sample may take beyond two runs' where more runs would
// find cores of their own.
constexpr double kSampleExtraBytes = 384.0 * 1024.0 * 1024.0;

// The runs a sample codes at once. A run alone leaves much of a core idle (its
// picture waits for the one before on every step: decoding, drawing, coding),
// so two side by side take less time than in turn; beyond one a core, they
// wait for the cores and only hold memory. On two cores the 30-second and
// the ten-minute samples of a 1920 x 960 walk took 8.7-10.3 s two at once
// and 8.8-10.9 s every moment's at once (seven and nine), with 520-545 MB
// against 1.34-1.61 GB; to H.265 the 30-second one 49 s against 55 s and
// 1.0 GB against 1.8-2.0 GB, and 81 s one at a time. So two at once (where
// the machine has two cores and a quarter of its memory holds them), and
// more only where the cores are there and the runs beyond two take at most
// kSampleExtraBytes.
std::atomic<int> g_runsAtOnce { 0 };

int concurrentRuns(size_t moments, cv::Size picture, int bits, int streams, const SamplePlan& plan, int codec)
{
    const int asked = g_runsAtOnce.load();
    if (asked > 0) {
        return int(std::min<size_t>(moments, size_t(asked)));
    }
    const int64_t memoryMB = velmor::WinSystemInfo::instance()->getSystemInfo().physicalMemoryMB;
    const double depth = bits > 8 ? 2.0 : 1.0;
    const double pictureBytes = double(picture.width) * double(picture.height) * 1.5 * depth;
    const double sampleBytes = double(plan.size.width) * double(plan.size.height) * 1.5 * depth;
    const double coderPictures = codec == OutputInfo::CODEC_PRORES ? kIntraCoderPictures
        : plan.windowed                                            ? kWindowCoderPictures
        : codec == OutputInfo::CODEC_H265                          ? kCoderPicturesH265
                                                                   : kCoderPictures;
    const double runBytes = pictureBytes * streams * kDecoderPictures + sampleBytes * coderPictures;
    const double quarter = memoryMB > 0 ? double(memoryMB) * 1024.0 * 1024.0 / 4.0 : 0.0;
    if (runBytes <= 0.0) {
        return 1;
    }
    const double byMemory = std::min(std::floor(quarter / runBytes), 2.0 + std::floor(kSampleExtraBytes / runBytes));
    const double cores = double(std::max(1, velmor::ffmpeg::coresAllowed()));
    return int(std::clamp(std::min(byMemory, cores), 1.0, double(std::max<size_t>(moments, 1))));
}

// A short export's run whose strip of windows started a group of pictures
// of its own accord is coded once more as the whole picture from there on:
// where x264 starts a group depends on the whole picture's motion and on the
// threads it runs (the look-ahead's share of the picture each), which a strip
// of windows does not show. Over this many frames at most, where one key
// frame more or less weighs more than the margin covers.
constexpr int kWholeDecisionFrames = 32;
// The quality the whole picture is coded at: x264 starts its groups where it
// does at the export's own (its choice is made on the look-ahead's costs, not
// the quantiser), and codes the frames soonest.
constexpr int kDecisionQuality = 51;
// ProRes codes each picture alone, a slice of macroblocks at a time, and a
// flat, sharp picture (a screen, a graphic) spends by where its edges lie:
// a strip of windows standing for the whole picture cost a graphic at 4K a
// sixth more than its export, where the whole picture costs it within 1%.
// Up to this size the sample is the export's whole picture, a few of them
// (on two cores a 4K sample took 2.3-3.2 s, its strip 0.7-1.3 s; from an 8K
// recording 6.9 s and 1.1 GB at most, against 4.8 s and 0.8 GB); a larger
// one is sampled by its strip.
constexpr double kLargestWholeIntraPixels = 4096.0 * 2160.0;
// The largest picture H.264's levels allow (in 16 x 16 blocks): a larger
// one is counted from its strip.
constexpr double kLargestH264Blocks = 139264.0;

// The bytes a plan keeps for its reads.
double keptBytes(const SamplePlan& plan)
{
    double bytes = 0.0;
    for (const PlanePlan* plane : { &plan.luma, &plan.chroma }) {
        for (const Read& read : plane->reads) {
            for (size_t k = 0; k < read.drawn.size(); ++k) {
                for (const cv::Mat* m : { &read.fixed[k].first, &read.fixed[k].second, &read.weights[k] }) {
                    bytes += double(m->total() * m->elemSize());
                }
            }
        }
    }
    return bytes;
}

// The plan of the export's whole picture, made once the first run needs it
// and shared by all of the sample's runs.
class WholePlan {
public:
    WholePlan(const OutputInfo& output, const RenderConfig& config, const SourceLayout& layout, cv::Size lens)
        : m_output(output)
        , m_config(config)
        , m_layout(layout)
        , m_lens(lens)
    {
    }

    const SamplePlan& plan()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_made) {
            const auto began = std::chrono::steady_clock::now();
            m_plan = planSample(m_output, m_config, m_layout, m_lens, false, true);
            m_made = true;
            logI(kModule, __FUNCTION__, __LINE__, "whole picture of %d x %d planned in %.2f s, %.0f MB\n",
                m_plan.size.width, m_plan.size.height,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
                keptBytes(m_plan) / 1048576.0);
        }
        return m_plan;
    }

    // Held while a run codes the whole picture: its encoder holds as many
    // pictures as the export's, one such at a time.
    std::mutex& coding() { return m_coding; }

private:
    const OutputInfo& m_output;
    const RenderConfig& m_config;
    const SourceLayout& m_layout;
    cv::Size m_lens;
    std::mutex m_mutex;
    std::mutex m_coding;
    bool m_made = false;
    SamplePlan m_plan;
};

// Decodes, draws and codes the run of one moment and measures it. The
// decoders of the file last opened are kept for the next run of the same file.
void observePicture(const std::array<cv::Mat, 3>& planes);
void observeGroups(int windows, int whole);

class RunSampler {
public:
    // `picture`: the size of the first stream's pictures the plan was made
    // for. `cores`: the run's share of the machine's.
    RunSampler(const OutputInfo& output, const RenderConfig& config, int crf, int bits, const SourceLayout& layout,
        const SamplePlan& plan, WholePlan& whole, cv::Size picture, double fps, int cores)
        : m_encoder(output, crf, bits, plan.size, plan.windowed, plan.margin, cores)
        , m_output(output)
        , m_whole(whole)
        , m_cores(cores)
        , m_config(config)
        , m_codec(output.videoCodec)
        , m_layout(layout)
        , m_plan(plan)
        , m_picture(picture)
        , m_bits(bits)
        , m_fps(fps)
    {
    }

    // The size of the first stream's pictures where the last run found them
    // of another than the plan's; empty where it did not.
    cv::Size otherSize() const { return m_other; }

    std::optional<RunMeasure> run(const Moment& moment, const RecordingFile& file)
    {
        m_other = cv::Size();
        if (file.streams.size() < m_layout.streams) {
            return std::nullopt;
        }
        const RunSpan span = spanOf(moment, m_fps, m_codec);
        const int warm = span.warm;
        // The pictures passed over now lead to the first that warms the encoder.
        const int skip
            = moment.whole || warm == 0 ? moment.skipped : walkTo(file.profile, moment.seconds * m_fps - warm);
        // The frames of every stream at the moment, side by side: the first
        // stream's decoding leads, the others' follow it frame by frame.
        if (moment.file != m_openFile) {
            m_decoders.clear();
            for (int s = 0; s < m_layout.streams; ++s) {
                m_decoders.push_back(std::make_unique<RunDecoder>(file.streams.at(s)));
            }
            m_openFile = moment.file;
        }
        // Every stream's decoder gives its pictures in step with the first
        // stream's: a run holds one picture of each at a time.
        std::unique_ptr<CodingThread> coding; // once the run's encoder began
        for (int s = 1; s < m_layout.streams; ++s) {
            m_decoders[size_t(s)]->start(span.seconds, span.frames, skip);
        }
        int index = 0;
        cv::Size other;
        m_decoders.front()->run(span.seconds, span.frames, skip, [&](const AVFrame& frame) {
            std::vector<Planes> frames;
            std::vector<FramePtr> others;
            if (!framesOf(frame, frames, others)) {
                other = frames.empty() ? cv::Size() : frames.front().planes[0].size();
                return false;
            }
            ++index;
            std::array<cv::Mat, 3> planes = drawSample(frames, m_layout, m_plan, m_config, m_bits, m_buffers);
            if (planes[0].empty()) {
                return false;
            }
            observePicture(planes);
            if (!coding && m_encoder.begin()) {
                coding = std::make_unique<CodingThread>(
                    [this](const std::array<cv::Mat, 3>& p, bool key) { return m_encoder.add(p, key); });
            }
            return coding && coding->give(std::move(planes), warm > 0 && index == warm + 1);
        });
        if (!other.empty()) {
            logW(kModule, __FUNCTION__, __LINE__,
                "pictures of %d x %d in %s, where the sample was planned for %d x %d\n", other.width, other.height,
                file.streams.front().toUtf8().constData(), m_picture.width, m_picture.height);
            m_other = other;
        }
        if (!coding) {
            return std::nullopt;
        }
        // The run's pictures are all coded before it is measured.
        coding->finish();
        coding->rethrow();
        std::optional<RunMeasure> measure
            = m_encoder.end(moment.stretch, moment.weight, moment.whole, warm, moment.keyFirst, moment.typical);
        const double blocks = std::ceil(m_output.width / 16.0) * std::ceil(m_output.height / 16.0);
        if (measure && moment.whole && m_plan.windowed && m_codec == OutputInfo::CODEC_H264 && measure->firstStarted > 0
            && span.frames <= kWholeDecisionFrames && blocks <= kLargestH264Blocks) {
            if (const std::optional<int> started = startedOnWholePicture(span, skip, measure->firstStarted)) {
                logI(kModule, __FUNCTION__, __LINE__,
                    "the whole picture starts %d groups of its own over %d frames where the windows start %d\n",
                    *started, span.frames, measure->started);
                observeGroups(measure->started, *started);
                measure->started = *started;
                measure->wholePicture = true;
            }
        }
        return measure;
    }

private:
    // The frames of every stream at the first stream's `frame`, side by side
    // (`others` holds the other streams' pictures they are made of); false
    // where a stream has no more or the first stream's picture is of
    // another size than the plan's (`frames` then holds that picture).
    bool framesOf(const AVFrame& frame, std::vector<Planes>& frames, std::vector<FramePtr>& others)
    {
        frames.push_back(planesOf(frame));
        if (frames.front().planes[0].size() != m_picture) {
            return false;
        }
        for (int s = 1; s < m_layout.streams; ++s) {
            FramePtr picture = m_decoders[size_t(s)]->next();
            if (!picture) {
                frames.clear();
                return false;
            }
            frames.push_back(planesOf(*picture));
            others.push_back(std::move(picture));
        }
        return true;
    }

    // The groups x264 starts of its own accord on the export's whole picture
    // over a whole run (`span`, `skip`) whose strip started its first at
    // frame `from`: the whole picture's frames from the one before it on,
    // coded with the export's settings and threads after as many copies of
    // that frame as come before it (a still picture starts no group; the
    // frames after stand where they do in the export, as far from its key
    // frame). Nothing where they could not be drawn or coded.
    std::optional<int> startedOnWholePicture(const RunSpan& span, int skip, int from)
    {
        std::lock_guard<std::mutex> one(m_whole.coding());
        const SamplePlan& whole = m_whole.plan();
        if (!whole.valid()) {
            return std::nullopt;
        }
        SampleEncoder encoder(m_output, kDecisionQuality, m_bits, whole.size, false, 0, m_cores);
        if (!encoder.begin()) {
            return std::nullopt;
        }
        std::array<PlaneBuffers, 2> buffers;
        for (int s = 1; s < m_layout.streams; ++s) {
            m_decoders[size_t(s)]->start(span.seconds, span.frames, skip);
        }
        int index = 0, given = 0;
        bool failed = false;
        m_decoders.front()->run(span.seconds, span.frames, skip, [&](const AVFrame& frame) {
            std::vector<Planes> frames;
            std::vector<FramePtr> others;
            if (!framesOf(frame, frames, others)) {
                failed = true;
                return false;
            }
            const int at = index++;
            if (at < from - 1) {
                return true;
            }
            const std::array<cv::Mat, 3> planes = drawSample(frames, m_layout, whole, m_config, m_bits, buffers);
            if (planes[0].empty()) {
                failed = true;
                return false;
            }
            for (int copy = 0; copy < (at == from - 1 ? from : 1); ++copy) {
                if (!encoder.add(planes, false)) {
                    failed = true;
                    return false;
                }
                ++given;
            }
            return true;
        });
        if (failed || given < from + 1) {
            return std::nullopt;
        }
        const std::optional<RunMeasure> measure = encoder.end(0, 1.0, true, 0, false, -1);
        return measure ? std::optional<int>(measure->started) : std::nullopt;
    }

    SampleEncoder m_encoder;
    const OutputInfo& m_output;
    WholePlan& m_whole;
    int m_cores;
    const RenderConfig& m_config;
    int m_codec;
    const SourceLayout& m_layout;
    const SamplePlan& m_plan;
    cv::Size m_picture;
    cv::Size m_other; // the size of the last run's pictures, where it is not m_picture
    int m_bits;
    double m_fps;
    std::vector<std::unique_ptr<RunDecoder>> m_decoders;
    int m_openFile = -1;
    std::array<PlaneBuffers, 2> m_buffers; // luma's and chroma's
};

// Encodes a sample of the source as the export would: windows spread over
// the whole export picture, drawn as the renderer draws them, at moments
// spread over the whole recording (every file, weighted by its frames). The
// moments' runs are independent of each other: they are coded side by side,
// and their measures are summed in the moments' order, so the sample is the
// same however many ran at once.
Sample encodeSample(const OutputInfo& output, const RenderConfig& config, int crf)
{
    const SourceInfo& source = config.source_info;
    const std::vector<RecordingFile> files = recordingFiles(source);
    const double fps = source.video_fps > 0.0 ? source.video_fps : output.fps;
    const bool intra = output.videoCodec == OutputInfo::CODEC_PRORES;
    std::vector<Moment> moments = momentsOf(files, double(config.start_frm_idx), double(config.end_frm_idx), fps);
    if (intra) {
        moments = spreadForIntra(moments, files, fps);
    }
    // No export is larger than this; a record that says so is not sampled.
    constexpr int kLargestSide = 16384;
    if (moments.empty() || output.width < 16 || output.height < 16 || output.width > kLargestSide
        || output.height > kLargestSide) {
        return Sample();
    }
    const auto began = std::chrono::steady_clock::now();
    const SourceLayout layout = layoutOf(source);
    const int outBits = exportBits(config);
    // The pictures' size, from the first stream's header (or else its first
    // picture) at the first moment whose file holds every stream.
    cv::Size picture;
    for (const Moment& moment : moments) {
        const RecordingFile& file = files[size_t(moment.file)];
        if (file.streams.size() < layout.streams) {
            continue;
        }
        RunDecoder first(file.streams.front());
        picture = first.declaredSize();
        if (picture.empty()) {
            first.run(spanOf(moment, fps).seconds, 1, 0, [&](const AVFrame& frame) {
                picture = planesOf(frame).planes[0].size();
                return false;
            });
        }
        if (!picture.empty()) {
            break;
        }
    }
    const int cores = std::max(1, velmor::ffmpeg::coresAllowed());
    std::vector<std::optional<RunMeasure>> runs(moments.size());
    std::vector<char> otherSized(moments.size(), 0);
    int workers = 1;
    // The moments whose pictures a run found of another size than the
    // plan's (a header that gives another than its pictures have, a file of
    // another size than the first) are taken once more at that size.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const cv::Size lens(layout.splitFrame ? picture.width / 2 : picture.width, picture.height);
        if (lens.width < 2 || lens.height < 2) {
            return Sample();
        }
        // The encoders follow a camera's motion past a window's edge, taking
        // what moves in from the rows around as their export does: the
        // windows are coded with those rows.
        const SamplePlan plan = planSample(output, config, layout, lens, intra,
            intra && double(output.width) * double(output.height) <= kLargestWholeIntraPixels);
        if (!plan.valid()) {
            return Sample();
        }
        WholePlan whole(output, config, layout, lens);
        logI(kModule, __FUNCTION__, __LINE__, "sample of %d x %d planned for pictures of %d x %d in %.2f s, %.0f MB\n",
            plan.size.width, plan.size.height, picture.width, picture.height,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
            keptBytes(plan) / 1048576.0);
        workers = concurrentRuns(moments.size(), picture, outBits, layout.streams, plan, output.videoCodec);
        std::vector<size_t> todo;
        for (size_t i = 0; i < moments.size(); ++i) {
            if (attempt == 0 || otherSized[i]) {
                todo.push_back(i);
                otherSized[i] = 0;
            }
        }
        std::atomic<size_t> next { 0 };
        std::mutex failure;
        std::exception_ptr thrown;
        cv::Size other; // the first size other than the plan's a run found
        // Each worker takes the next moment not yet taken and writes its
        // measure into that moment's own place.
        auto work = [&] {
            try {
                RunSampler sampler(
                    output, config, crf, outBits, layout, plan, whole, picture, fps, (cores + workers - 1) / workers);
                for (size_t k = next++; k < todo.size(); k = next++) {
                    const size_t i = todo[k];
                    runs[i] = sampler.run(moments[i], files[size_t(moments[i].file)]);
                    if (!sampler.otherSize().empty()) {
                        otherSized[i] = 1;
                        std::lock_guard<std::mutex> lock(failure);
                        other = other.empty() ? sampler.otherSize() : other;
                    }
                }
            } catch (...) {
                std::lock_guard<std::mutex> lock(failure);
                thrown = thrown ? thrown : std::current_exception();
                next = todo.size();
            }
        };
        std::vector<std::thread> threads;
        try {
            for (int w = 1; w < workers; ++w) {
                threads.emplace_back(work);
            }
        } catch (const std::system_error&) {
            // No thread more to be had: those running take the moments left.
        }
        work();
        for (std::thread& thread : threads) {
            thread.join();
        }
        if (thrown) {
            std::rethrow_exception(thrown);
        }
        if (other.empty()) {
            break;
        }
        picture = other;
    }
    SampleParts parts;
    for (const std::optional<RunMeasure>& run : runs) {
        if (run) {
            parts.add(*run);
        }
    }
    const Sample sample = parts.result();
    logI(kModule, __FUNCTION__, __LINE__,
        "sample of %d moments (%zu parts) at quality %d taken in %.2f s, %d at once\n", int(moments.size()),
        sample.parts.size(), crf, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
        workers);
    return sample;
}

std::mutex& observerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& sampleObserver()
{
    static std::function<void()> observer;
    return observer;
}

using PictureObserver = std::function<void(const cv::Mat&, const cv::Mat&, const cv::Mat&)>;

PictureObserver& pictureObserver()
{
    static PictureObserver observer;
    return observer;
}

using GroupsObserver = std::function<void(int, int)>;

GroupsObserver& groupsObserver()
{
    static GroupsObserver observer;
    return observer;
}

// Calls the observer set in `observer`, if any, with `args`: a copy taken
// under the observers' lock, called outside it.
template <typename Observer, typename... Args> void tell(const Observer& observer, const Args&... args)
{
    Observer copy;
    {
        std::lock_guard<std::mutex> lock(observerMutex());
        copy = observer;
    }
    if (copy) {
        copy(args...);
    }
}

// Tells the observer, if any, the groups a run's windows and its whole
// picture started.
void observeGroups(int windows, int whole)
{
    tell(groupsObserver(), windows, whole);
}

// Shows a drawn picture to the observer, if any.
void observePicture(const std::array<cv::Mat, 3>& planes)
{
    tell(pictureObserver(), planes[0], planes[1], planes[2]);
}

// How an estimate treats a sample it has not kept: encodes it, or notes that
// it is missing and goes on without it.
struct SampleUse {
    bool encode = true;
    bool missing = false;
    bool measured = false; // a quality level's video bytes came from its sample
};

// Samples are kept by the recording's files and the export's settings: the
// checks of a run ask for the same task's estimate more than once.
Sample cachedSample(const OutputInfo& output, const RenderConfig& config, int crf, SampleUse& use)
{
    const SourceInfo& source = config.source_info;
    QStringList parts;
    for (const QStringList& stream : streamFilesOf(source)) {
        for (const QString& file : stream) {
            const QFileInfo info(file);
            parts << QStringLiteral("%1:%2:%3")
                         .arg(info.absoluteFilePath())
                         .arg(info.size())
                         .arg(info.lastModified().toMSecsSinceEpoch());
        }
        parts << QStringLiteral("/");
    }
    // What the export draws and how its encoder writes it: range, size,
    // codec, quality or flavour, rate, colour space and bits, projection and
    // the lens layout.
    parts << QStringLiteral("%1-%2|%3x%4|%5|%6.%7|%8|%9.%10.%11|%12")
                 .arg(config.start_frm_idx)
                 .arg(config.end_frm_idx)
                 .arg(output.width)
                 .arg(output.height)
                 .arg(output.videoCodec)
                 .arg(crf)
                 .arg(output.prores)
                 .arg(output.fps)
                 .arg(config.output_color_space)
                 .arg(exportBits(config))
                 .arg(config.source_info.color_profile)
                 .arg(config.proj_mode);
    parts
        << QStringLiteral("%1|%2|%3").arg(source.lens_count).arg(int(source.source_layout)).arg(int(source.media_kind));
    const QString key = parts.join(QLatin1Char('|'));
    // One thread encodes a sample; another that asks for it meanwhile waits
    // for its answer instead of encoding it again.
    static std::mutex mutex;
    static std::condition_variable kept;
    static QHash<QString, Sample> samples;
    static QSet<QString> encoding;
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            const auto found = samples.constFind(key);
            if (found != samples.constEnd()) {
                return found.value();
            }
            if (!use.encode || !encoding.contains(key)) {
                break;
            }
            kept.wait(lock);
        }
        if (!use.encode) {
            use.missing = true;
            return Sample();
        }
        encoding.insert(key);
    }
    tell(sampleObserver());
    // Whatever way the encoding ends, the waiters are let go.
    struct Done {
        const QString& key;
        ~Done()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                encoding.remove(key);
            }
            kept.notify_all();
        }
    } done { key };
    const Sample sample = encodeSample(output, config, crf);
    std::lock_guard<std::mutex> lock(mutex);
    if (samples.size() > 256) {
        samples.clear();
    }
    samples.insert(key, sample);
    return sample;
}

// The source's bits per pixel and frame over all its files: what its camera
// or encoder needed for this content; 0 when unknown.
double sourceBitsPerPixel(const SourceInfo& source)
{
    QStringList files;
    for (const QStringList& group : source.stream_files) {
        files += group;
    }
    if (files.isEmpty() && !source.file_name.isEmpty()) {
        files << source.file_name;
    }
    // Each lens file of its own holds a whole picture per frame.
    const double streams = std::max(1, int(source.stream_files.size()));
    const double pixels = double(source.frame_width) * double(source.frame_height) * streams;
    if (files.isEmpty() || pixels <= 0.0 || source.frame_count <= 0) {
        return 0.0;
    }
    double bytes = 0.0;
    for (const QString& name : files) {
        const QFileInfo file(name);
        if (!file.exists()) {
            return 0.0;
        }
        bytes += double(file.size());
    }
    const double frames = source.isInterval() ? double(files.size()) : double(source.frame_count);
    return bytes * 8.0 / frames / pixels;
}

// Video bytes of the export's `frames` frames.
double videoBytes(const OutputInfo& output, const RenderConfig& config, double frames, SampleUse& use)
{
    const SourceInfo& source = config.source_info;
    const double pixels = double(output.width) * double(output.height);
    const double fps = output.fps > 0.0 ? output.fps : source.video_fps;
    if (pixels <= 0.0 || fps <= 0.0) {
        return 0.0;
    }
    const double seconds = frames / fps;
    if (output.videoCodec == OutputInfo::CODEC_PRORES) {
        // ProRes codes every picture alone within what its flavour allows a
        // frame of the size: a camera's grain fills that budget, a flat, sharp
        // picture (a screen, a graphic) takes a fraction of it. A sample of
        // pictures coded as the export codes them tells which; the flavour's
        // rate bounds it, and stands in where there is no sample.
        const double budget
            = exportrates::proResBytesPerSecond1080(output.prores) * pixels * fps / (1920.0 * 1080.0 * 30.0) * seconds;
        if (source.isVideo2()) {
            const Sample sample = cachedSample(output, config, 0, use);
            double bytes = 0.0;
            for (const Sample::Part& part : sample.parts) {
                bytes += frames * part.share * part.keyBytesPerPixel * pixels;
            }
            // Coded near losslessly, the export's pictures pay for the
            // renderer's rounding to 8-bit RGB, which the sample drawn from
            // the source's own planes lacks (on a calm sea a sixth of the
            // file): the estimate keeps the wider margin.
            if (bytes > 0.0) {
                return std::min(bytes, budget);
            }
        }
        return budget;
    }
    if (output.videoCodec != OutputInfo::CODEC_H264 && output.videoCodec != OutputInfo::CODEC_H265) {
        return 0.0;
    }
    // What a sample of the source encoded at `crf` tells: a key frame every group of pictures and the frames between; 0
    // without a sample.
    auto sampled = [&](int crf) {
        if (!source.isVideo2()) {
            return 0.0;
        }
        const Sample sample = cachedSample(output, config, crf, use);
        // The export's groups of pictures run on over its stretches: a key
        // frame every group over the whole range, each stretch its share of
        // them (a stretch of a calm recording is no new group), a stretch
        // whose content differs from what came before it one of its own, and
        // more as often as the encoder started one in the sample. Coding the
        // whole picture, the encoder starts those besides them (a group it
        // starts ends the one running, so a group's end comes only where
        // none was started within a group's length). A strip of windows
        // starts groups where the motion crosses its edges, which the whole
        // picture takes from its neighbours: there the groups it started
        // stand for the export's only where they outnumber its own.
        const int gop = velmor::ffmpeg::defaultStreamConfig.gopSize;
        const double groups = std::ceil(frames / double(gop));
        double bytes = 0.0;
        for (const Sample::Part& part : sample.parts) {
            const double n = frames * part.share;
            const double rate = std::clamp(part.keysPerFrame, 0.0, 1.0);
            const double first = part.keyFirst ? 1.0 : 0.0;
            const double keys = std::min(n,
                part.wholePicture ? std::max(groups * part.share * std::pow(1.0 - rate, gop - 1), first) + n * rate
                                  : std::max({ groups * part.share, first, n * rate }));
            bytes += (keys * part.keyBytesPerPixel + std::max(0.0, n - keys) * part.otherBytesPerPixel) * pixels;
        }
        return bytes;
    };
    if (output.bitrateType < 0 || output.bitrateType > 2) {
        // A chosen rate (the margin covers the encoder's peaks above it). A
        // picture that needs less even at the encoder's finest quantiser
        // gets less.
        const double chosen = double(output.bitrate) * 1048576.0 / 8.0 * seconds;
        const double finest = sampled(velmor::ffmpeg::defaultStreamConfig.qMin);
        return finest > 0.0 ? std::min(chosen, finest) : chosen;
    }
    // A quality level: the encoder spends what the picture needs, which a
    // sample of the source encoded so tells best.
    if (const double bytes = sampled(exportrates::qualityCrf(output.bitrateType))) {
        use.measured = true;
        return bytes;
    }
    // No sample: the level's rate, held to a share of the source's own bits
    // per pixel.
    const int level = output.bitrateType;
    double rate = exportrates::levelBitrate(level, double(output.width), double(output.height), fps);
    const double bpp = sourceBitsPerPixel(source);
    if (bpp > 0.0) {
        const int codec = output.videoCodec == OutputInfo::CODEC_H265 ? 1 : 0;
        rate = std::min(rate, bpp * kShareOfSource[codec][level] * pixels * fps);
    }
    return rate / 8.0 * seconds;
}

// The export's range: its seconds of the source, and the frames it writes
// at its own rate; none (0 seconds) without a range or a rate.
struct ExportLength {
    double seconds = 0.0;
    double frames = 0.0;
};

ExportLength lengthOf(const OutputInfo& output, const RenderConfig& config)
{
    const qint64 frames = qint64(config.end_frm_idx) - config.start_frm_idx + 1;
    const double rate = config.source_info.video_fps > 0.0 ? config.source_info.video_fps : output.fps;
    if (frames <= 0 || rate <= 0.0) {
        return {};
    }
    const double seconds = double(frames) / rate;
    return { seconds, output.fps > 0.0 ? seconds * output.fps : double(frames) };
}

// Bytes as a count, held below what a qint64 holds.
qint64 wholeBytes(double bytes)
{
    return bytes < 9.0e18 ? qint64(bytes) : std::numeric_limits<qint64>::max();
}

// Whether the export writes sound: the source has it (its sound stream is
// read, or its metadata lists one: a source whose stream the export's reader
// opens only when it runs) and the export keeps it.
bool writesSound(const OutputInfo& output, const RenderConfig& config)
{
    const SourceInfo& source = config.source_info;
    return !output.muteAudio
        && (source.audio_stream || (source.metadata && !source.metadata->videoInfo.audioStreamIdx.empty()));
}

// The export's sound packets: as many as its seconds hold (the encoder's
// first and last are within the sound track's headers' room); 0 without
// sound.
double soundPackets(const OutputInfo& output, const RenderConfig& config, double seconds)
{
    if (!writesSound(output, config)) {
        return 0.0;
    }
    const auto& stream = config.source_info.audio_stream;
    const double rate = stream && stream->config.sampleRate > 0 ? double(stream->config.sampleRate) : 48000.0;
    return seconds * rate / kSamplesPerSoundPacket;
}

// The export's sound a second.
double soundBytesPerSecond(const OutputInfo& output, const RenderConfig& config)
{
    if (!writesSound(output, config)) {
        return 0.0;
    }
    const SourceInfo& source = config.source_info;
    // The writer encodes at the source stream's rate.
    const double bitRate = source.audio_stream ? double(source.audio_stream->config.audioBitRate) : 0.0;
    return bitRate > 0.0 ? bitRate / 8.0
                         : kSoundBytesPerPair * (source.has_ambisonic && output.ambisonicAudio ? 2.0 : 1.0);
}

qint64 estimate(const OutputInfo& output, const RenderConfig& config, SampleUse& use)
{
    if (output.outputType != OutputInfo::OUTPUT_VIDEO) {
        // Photos: by their own size and format.
        return VePublicFunc::getOutputSize(output, config, 0);
    }
    const ExportLength length = lengthOf(output, config);
    if (length.seconds <= 0.0) {
        return 0;
    }
    const double video = videoBytes(output, config, length.frames, use);
    if (video <= 0.0) {
        return 0;
    }
    const double margin = use.measured ? kSampledMarginFactor : kMarginFactor;
    const double media = video * margin + length.seconds * soundBytesPerSecond(output, config) * kSoundMarginFactor;
    return wholeBytes(media + double(exportContainerBytes(output, config, media)));
}

} // namespace

qint64 estimateExportBytes(const OutputInfo& output, const RenderConfig& config)
{
    SampleUse use;
    return estimate(output, config, use);
}

qint64 exportContainerBytes(const OutputInfo& output, const RenderConfig& config, double mediaBytes)
{
    const ExportLength length = lengthOf(output, config);
    if (length.seconds <= 0.0) {
        return 0;
    }
    const double packets = soundPackets(output, config, length.seconds);
    // (A track's last chunk, part of one, is within the fixed part's room.)
    const int tracks = packets > 0.0 ? 2 : 1;
    const double chunks = tracks * length.seconds / kChunkSeconds + std::max(0.0, mediaBytes) / kChunkBytes;
    const double bytes = double(kExportEstimateFixedBytes) + std::ceil(length.frames) * kIndexBytesPerFrame
        + chunks * kIndexBytesPerChunk + (packets > 0.0 ? kSoundTrackBytes + packets * kIndexBytesPerSoundPacket : 0.0);
    return wholeBytes(bytes);
}

qint64 exportBytesAtMost(const OutputInfo& output, const RenderConfig& config)
{
    if (output.outputType != OutputInfo::OUTPUT_VIDEO
        || (output.videoCodec != OutputInfo::CODEC_H264 && output.videoCodec != OutputInfo::CODEC_H265)) {
        return 0;
    }
    const ExportLength length = lengthOf(output, config);
    const double pixels = double(output.width) * double(output.height);
    if (length.seconds <= 0.0 || pixels <= 0.0) {
        return 0;
    }
    const double uncoded = length.frames * pixels * 1.5 * (exportBits(config) > 8 ? 2.0 : 1.0);
    const double media
        = uncoded * kUncodedMarginFactor + length.seconds * soundBytesPerSecond(output, config) * kSoundMarginFactor;
    const double bytes = media + double(exportContainerBytes(output, config, media));
    return wholeBytes(bytes);
}

bool exportEstimateIsKept(const OutputInfo& output, const RenderConfig& config)
{
    SampleUse use;
    use.encode = false;
    estimate(output, config, use);
    return !use.missing;
}

void setExportSampleObserver(std::function<void()> observer)
{
    std::lock_guard<std::mutex> lock(observerMutex());
    sampleObserver() = std::move(observer);
}

void setExportSamplePictureObserver(PictureObserver observer)
{
    std::lock_guard<std::mutex> lock(observerMutex());
    pictureObserver() = std::move(observer);
}

void setExportSampleGroupsObserver(std::function<void(int windows, int whole)> observer)
{
    std::lock_guard<std::mutex> lock(observerMutex());
    groupsObserver() = std::move(observer);
}

void setExportSampleRunsAtOnce(int runs)
{
    g_runsAtOnce = std::max(0, runs);
}
