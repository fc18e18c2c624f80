#include "app/render/exportestimate.h"
#include "app/render/samplecolour.h"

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
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/projector.h"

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
#include <libswscale/swscale.h>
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

const char* kModule = "ExportEstimate";

// Quality-based encoders spend bits by content: without a sample, at most this
// share of the source's own bits per pixel at each level (H.264, H.265).
constexpr double kShareOfSource[2][3] = { { 1.25, 0.5, 0.2 }, { 5.0 / 3.0, 5.0 / 7.0, 2.0 / 7.0 } };
// Sound: up to 384 kbit/s a stereo pair when the source does not say.
constexpr double kSoundBytesPerPair = 48000.0;
// Container, index, camera box, an encoder that overshoots its rate, and the
// spread of a sample against the whole export.
constexpr double kMarginFactor = 1.3;
// A quality level's sample encodes the export's own pictures as its encoder
// does within a stream: the margin covers the container, the index and the
// spread of the sample against the whole export (its pictures come out a
// little richer than the renderer's, 0-25% over the file before the margin).
constexpr double kSampledMarginFactor = 1.15;
// An export's pictures uncoded, with this margin, bound what it writes:
// noise in every plane at the finest quantiser the studio allows codes to
// 1.16 times its samples in H.264 and 1.04 in H.265 (at 256 x 128, where
// the headers weigh most).
constexpr double kUncodedMarginFactor = 1.5;
// The sample: windows of the export's own picture, at its own pixel density,
// spread over all of it (every part of both lenses), drawn as the renderer
// draws them ...
constexpr int kWindow = 128; // a side, in the export's pixels, at least ...
constexpr int kWindowsAcross = 20; // ... and this share of the export's width
constexpr int kWindowWidth = 384; // a window's width, in the export's pixels, at least
constexpr int kWindowColumns = 6;
constexpr int kWindowRows = 3;
// ... at a few moments spread over the whole recording (every file of a split
// one), each a run of consecutive frames that is measured ...
constexpr int kMinMoments = 3;
constexpr int kMaxMoments = 6;
constexpr int kRunFrames = 12;
// A run starts at its moment, not at the key frame before it (the pictures
// right after a key frame may cost more or less than those later in its
// group, and a changed content's stretch may lie beyond them): the pictures
// in between are decoded and passed over, as many as the source's index
// shows to lie between, up to kMaxWalkedPictures (an 8K picture takes a
// tenth of a second on two cores), and up to kMaxSkippedPictures where the
// source keeps no index.
constexpr int kMaxSkippedPictures = 8;
constexpr int kMaxWalkedPictures = 64;
// An encoder spends on a frame by what came before it (its rate control
// follows the pictures it has seen, and a key frame within a stream costs
// what the frames before it were given, not what a fresh encoder gives its
// first) and by what comes after it (its look-ahead gives a picture the
// frames after it take from more): each run is encoded within the frames
// around it, this many before (the run's first frame is then made a key
// frame of the warmed encoder, as the export's later groups of pictures
// start) and as many after as the encoder looks ahead at the export's
// preset (x264 10, x265 15), neither of them measured. x264's and x265's
// rate control blur a picture's cost with those before it, halving the
// weight of each one further back: six before hold 63/64 of it, and each
// one more is a strip of windows coded in vain (twelve take the ten-minute
// 8K sample a third longer, for estimates within 4% of these but at 120
// frames a second, a tenth lower). After it, each measured picture needs the
// encoder's whole look-ahead: its tree of references weighs a picture by
// what the pictures it looks ahead at take from it, and a picture that sees
// fewer (as near a stream's end) is coded more coarsely; on a calm scene,
// whose pictures take nearly all from those before, x265's measured
// pictures took half what the export's take with ten after them.
constexpr int kWarmFrames = 6;
constexpr int kRunLookAheadFrames = 10;
constexpr int kRunLookAheadFramesH265 = 15;

int runLookAhead(int codec)
{
    return codec == OutputInfo::CODEC_H265 ? kRunLookAheadFramesH265 : kRunLookAheadFrames;
}
// A range of at most this many frames is sampled whole, as one stream that
// ends where the export does: it costs what the moments of a longer one do.
constexpr int kWholeFrames = kMaxMoments * (kRunFrames + kRunLookAheadFrames);
// The renderer works out its mipmap level from the lens width as if the lens
// saw this many degrees across it.
constexpr double kRendererLensDegrees = 220.0;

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
    };
    std::vector<Part> parts;
    bool valid() const { return !parts.empty(); }
};

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerCloser {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;

// The file opened as the reader opens imported media: a local regular file,
// read by a media demuxer only. Null (logged) when it does not open.
FormatPtr openMedia(const QString& path)
{
    AVDictionary* options = nullptr;
    std::string why;
    velmor::UniqueFd checked;
    const std::string target = velmor::ffmpeg::FFmpegReaderVideo::localMediaTarget(
        QFile::encodeName(path).toStdString(), &options, checked, &why);
    AVFormatContext* opened = nullptr;
    const int ret = target.empty() ? -1 : avformat_open_input(&opened, target.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) {
        logW(kModule, __FUNCTION__, __LINE__, "%s could not be opened for a sample %s\n", path.toUtf8().constData(),
            why.c_str());
        return nullptr;
    }
    return FormatPtr(opened);
}

// What the source's own index tells of a file without decoding it: the bytes
// its camera or encoder spent, stretch by stretch: for the pictures between
// key frames in windows of kProfileFrames frames counted from the file's
// first frame, and for each key frame (a key frame's spike is no change of
// content, but its size against its neighbours' is).
constexpr int kProfileFrames = 8;

struct ByteProfile {
    std::vector<float> otherBytes; // per window
    std::vector<uint16_t> others;
    std::vector<int> keyFrames; // in order
    std::vector<float> keyBytes; // of each key frame
    // What each picture costs, in order: its bytes between key frames; a key
    // frame's bytes against the file's typical key frame, as a typical picture
    // between key frames (a key frame like the others costs like the pictures
    // between them; one that starts a changed content, more).
    std::vector<float> pictureCost;
    bool empty() const { return others.empty(); }
    size_t windows() const { return others.size(); }
};

// The frames of a file by its container's header, and its index's profile
// (empty when the container keeps no index of its pictures); 0 frames when
// the header does not say.
struct FileFacts {
    double frames = 0.0;
    ByteProfile profile;
};

// A recording's index beyond this many pictures is not profiled (hours of a
// high frame rate); the moments then spread evenly.
constexpr int kMaxProfiledPictures = 4 * 1000 * 1000;

ByteProfile profileOf(AVStream* stream)
{
    ByteProfile profile;
    const int entries = avformat_index_get_entries_count(stream);
    if (entries <= 0 || entries > kMaxProfiledPictures) {
        return profile;
    }
    const size_t windows = size_t(entries - 1) / kProfileFrames + 1;
    profile.otherBytes.assign(windows, 0.f);
    profile.others.assign(windows, 0);
    profile.pictureCost.reserve(size_t(entries));
    int frame = 0;
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (!entry || (entry->flags & AVINDEX_DISCARD_FRAME)) {
            continue;
        }
        const size_t w = size_t(frame++) / kProfileFrames;
        profile.pictureCost.push_back(float(entry->size));
        if (entry->flags & AVINDEX_KEYFRAME) {
            profile.keyFrames.push_back(frame - 1);
            profile.keyBytes.push_back(float(entry->size));
        } else {
            profile.otherBytes[w] += float(entry->size);
            ++profile.others[w];
        }
    }
    std::vector<float> others, keys = profile.keyBytes;
    for (size_t f = 0; f < profile.pictureCost.size(); ++f) {
        if (!std::binary_search(profile.keyFrames.begin(), profile.keyFrames.end(), int(f))) {
            others.push_back(profile.pictureCost[f]);
        }
    }
    auto median = [](std::vector<float>& v) {
        if (v.empty()) {
            return 0.f;
        }
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const float typicalKey = median(keys), typicalOther = median(others);
    const float keyScale = typicalKey > 0.f && typicalOther > 0.f ? typicalOther / typicalKey : 1.f;
    for (const int key : profile.keyFrames) {
        profile.pictureCost[size_t(key)] *= keyScale;
    }
    return profile;
}

FileFacts fileFacts(const QString& path)
{
    FileFacts facts;
    const FormatPtr format = openMedia(path);
    if (!format) {
        return facts;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            continue;
        }
        facts.profile = profileOf(stream);
        const double rate = av_q2d(stream->avg_frame_rate);
        if (stream->nb_frames > 0) {
            facts.frames = double(stream->nb_frames);
        } else if (stream->duration > 0 && rate > 0.0) {
            facts.frames = double(stream->duration) * av_q2d(stream->time_base) * rate;
        } else if (format->duration > 0 && rate > 0.0) {
            facts.frames = double(format->duration) / AV_TIME_BASE * rate;
        }
        return facts;
    }
    return facts;
}

// One file of the recording: the file of each input stream (one per lens
// when each lens has its own), its frames and its index's profile.
struct RecordingFile {
    QStringList streams;
    double frames = 0.0;
    ByteProfile profile;
};

QList<QStringList> streamFilesOf(const SourceInfo& source)
{
    QList<QStringList> streams;
    for (const QStringList& files : source.stream_files) {
        if (!files.isEmpty()) {
            streams << files;
        }
    }
    if (streams.isEmpty() && !source.file_name.isEmpty()) {
        streams << QStringList { source.file_name };
    }
    return streams;
}

// The files of the recording in order, each with its frames (by its header;
// by its share of the bytes, or an equal share, when a header does not say).
std::vector<RecordingFile> recordingFiles(const SourceInfo& source)
{
    const QList<QStringList> streams = streamFilesOf(source);
    std::vector<RecordingFile> files;
    if (streams.isEmpty()) {
        return files;
    }
    bool known = true;
    double bytes = 0.0;
    for (int i = 0; i < streams.first().size(); ++i) {
        RecordingFile file;
        for (const QStringList& stream : streams) {
            if (i < stream.size()) {
                file.streams << stream.at(i);
            }
        }
        FileFacts facts = fileFacts(file.streams.first());
        file.frames = facts.frames;
        file.profile = std::move(facts.profile);
        known = known && file.frames > 0.0;
        bytes += double(QFileInfo(file.streams.first()).size());
        files.push_back(std::move(file));
    }
    if (!known) {
        const double total = source.frame_count > 0 ? double(source.frame_count) : double(files.size());
        for (RecordingFile& file : files) {
            const double share
                = bytes > 0.0 ? double(QFileInfo(file.streams.first()).size()) / bytes : 1.0 / double(files.size());
            file.frames = total * share;
        }
    }
    return files;
}

// A moment of the recording the sample is taken at: a file, the time in it,
// the frames of its run, and the share of the export's frames it stands for.
struct Moment {
    int file = 0;
    double seconds = 0.0;
    int frames = kRunFrames;
    double weight = 0.0;
    int skipped = kMaxSkippedPictures; // pictures from the key frame before it, decoded and passed over
    // The stretch of the range it stands for (a file's frames, or a stretch
    // of them whose content differs from its neighbours'), whose frames
    // start with a key frame of the export.
    int stretch = 0;
    // The range's own frames, sampled whole, measured from its first.
    bool whole = false;
    // The stretch's content differs from what comes before it (the range's
    // start, another file): the export starts a group of pictures there.
    bool keyFirst = false;
    // The stretch it follows, or the stretch within whose share it is a
    // costlier one: it starts a group of pictures where the sample shows its
    // frames to cost more or less than those of stretch `typical` (a change
    // of content, not the index's noise). -1: none.
    int typical = -1;
};

// The pictures that may be passed over to start a run at file frame `at`,
// from the key frame of the index before it.
int walkTo(const ByteProfile& profile, double at)
{
    const std::vector<int>& keys = profile.keyFrames;
    if (keys.empty()) {
        return kMaxSkippedPictures;
    }
    const auto after = std::upper_bound(keys.begin(), keys.end(), int(at));
    const int key = after == keys.begin() ? 0 : *(after - 1);
    return std::clamp(int(std::ceil(at)) - key, kMaxSkippedPictures, kMaxWalkedPictures);
}

// A stretch of one file, in the file's frames, whose content the sample
// takes as one.
struct Stretch {
    int file;
    double from, to;
    double frames() const { return to - from; }
};

// The stretches of the range whose pictures cost alike by the source's index:
// each part (a file's frames in the range) is cut where its bytes per picture
// change, as few cuts as explain the change beyond the index's own noise,
// into at most kMaxMoments stretches in all. A part whose file has no index
// stays whole.
std::vector<Stretch> stretchesOf(const std::vector<RecordingFile>& files, const std::vector<Stretch>& parts)
{
    // Windows of the index over the range, at most kMaxWindows of them, each
    // with two values: the log of the bytes of a picture between key frames
    // in it (of a key frame where every picture is one), and of the key frame
    // that starts its group of pictures.
    constexpr size_t kMaxWindows = 400;
    double total = 0.0;
    for (const Stretch& part : parts) {
        total += part.frames();
    }
    const int merged = std::max(1, int(std::ceil(total / kProfileFrames / double(kMaxWindows))));
    struct Window {
        size_t part;
        double from, to; // file frames
        double other, key;
    };
    std::vector<Window> windows;
    for (size_t p = 0; p < parts.size(); ++p) {
        const Stretch& part = parts[p];
        const ByteProfile& profile = files[size_t(part.file)].profile;
        std::vector<Window> own;
        const int step = merged * kProfileFrames;
        for (double at = part.from; at < part.to && !profile.keyFrames.empty(); at += step) {
            const double end = std::min(part.to, at + step);
            double otherBytes = 0.0;
            int others = 0;
            for (size_t w = size_t(at) / kProfileFrames; w < profile.windows() && double(w * kProfileFrames) < end;
                 ++w) {
                otherBytes += profile.otherBytes[w];
                others += profile.others[w];
            }
            // The key frames in the window, else the last one before it.
            const auto& keys = profile.keyFrames;
            const size_t first = size_t(std::lower_bound(keys.begin(), keys.end(), int(std::ceil(at))) - keys.begin());
            size_t last = size_t(std::lower_bound(keys.begin(), keys.end(), int(std::ceil(end))) - keys.begin());
            size_t from = first;
            if (from == last) {
                from = first > 0 ? first - 1 : 0;
                last = from + 1;
            }
            double keyBytes = 0.0;
            for (size_t k = from; k < last; ++k) {
                keyBytes += profile.keyBytes[k];
            }
            keyBytes /= double(last - from);
            const double other = others > 0 ? otherBytes / others : keyBytes;
            own.push_back({ p, at, end, std::log(1.0 + other), std::log(1.0 + keyBytes) });
        }
        if (own.empty()) {
            own.push_back({ p, part.from, part.to, 0.0, 0.0 });
        }
        windows.insert(windows.end(), own.begin(), own.end());
    }
    const size_t n = windows.size();
    // Sums for the cost of a run of windows: the squared spread of its
    // values about their means; a run that crosses parts is not a stretch.
    std::vector<double> sum(n + 1, 0.0), squares(n + 1, 0.0), keySum(n + 1, 0.0), keySquares(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) {
        sum[i + 1] = sum[i] + windows[i].other;
        squares[i + 1] = squares[i] + windows[i].other * windows[i].other;
        keySum[i + 1] = keySum[i] + windows[i].key;
        keySquares[i + 1] = keySquares[i] + windows[i].key * windows[i].key;
    }
    constexpr double kNever = 1e300;
    auto cost = [&](size_t i, size_t j) { // windows i to j - 1
        if (windows[i].part != windows[j - 1].part) {
            return kNever;
        }
        const double m = double(j - i), s = sum[j] - sum[i], k = keySum[j] - keySum[i];
        return std::max(0.0, squares[j] - squares[i] - s * s / m)
            + std::max(0.0, keySquares[j] - keySquares[i] - k * k / m);
    };
    // The index's own noise from one window to the next (half the median
    // square of their steps, which a few changes of content hardly move),
    // and a price per cut a few times above what noise alone would gain.
    std::vector<double> steps;
    for (size_t i = 1; i < n; ++i) {
        if (windows[i].part == windows[i - 1].part) {
            const double d = windows[i].other - windows[i - 1].other, e = windows[i].key - windows[i - 1].key;
            steps.push_back(d * d + e * e);
        }
    }
    double noise = 0.05 * 0.05;
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
        noise = std::max(noise, steps[steps.size() / 2] / 2.0);
    }
    const double price = 3.0 * noise * std::log(double(std::max<size_t>(n, 3)));
    // best[k][j]: the least cost of the first j windows in k stretches.
    const size_t most = std::min<size_t>(size_t(kMaxMoments), n);
    std::vector<std::vector<double>> best(most + 1, std::vector<double>(n + 1, kNever));
    std::vector<std::vector<size_t>> cut(most + 1, std::vector<size_t>(n + 1, 0));
    best[0][0] = 0.0;
    for (size_t k = 1; k <= most; ++k) {
        for (size_t j = k; j <= n; ++j) {
            for (size_t i = k - 1; i < j; ++i) {
                if (best[k - 1][i] >= kNever) {
                    continue;
                }
                const double c = cost(i, j);
                if (c < kNever && best[k - 1][i] + c < best[k][j]) {
                    best[k][j] = best[k - 1][i] + c;
                    cut[k][j] = i;
                }
            }
        }
    }
    size_t chosen = 0;
    for (size_t k = parts.size(); k <= most; ++k) {
        if (best[k][n] < kNever
            && (chosen == 0 || best[k][n] + price * double(k) < best[chosen][n] + price * double(chosen))) {
            chosen = k;
        }
    }
    std::vector<Stretch> stretches;
    if (chosen == 0) {
        return parts;
    }
    for (size_t k = chosen, j = n; k > 0; --k) {
        const size_t i = cut[k][j];
        stretches.push_back({ parts[windows[i].part].file, windows[i].from, windows[j - 1].to });
        j = i;
    }
    std::reverse(stretches.begin(), stretches.end());
    return stretches;
}

// The runs of kRunFrames that may start in file frames `from` to `to` (at
// `from` when they are fewer), each with the mean cost of its pictures by the
// source's index; none where the index does not tell.
struct RunCosts {
    int first = 0;
    std::vector<double> cost; // of the run starting at file frame first + i
};

RunCosts runCosts(const ByteProfile& profile, double from, double to)
{
    RunCosts runs;
    const std::vector<float>& cost = profile.pictureCost;
    const int first = int(std::ceil(from));
    const int final = std::max(first, int(std::floor(std::max(from, to - double(kRunFrames)))));
    if (cost.empty() || first < 0 || size_t(final) + kRunFrames > cost.size()) {
        return runs;
    }
    runs.first = first;
    double sum = 0.0;
    for (int i = first; i < first + kRunFrames; ++i) {
        sum += cost[size_t(i)];
    }
    for (int at = first;; ++at) {
        runs.cost.push_back(sum / kRunFrames);
        if (at == final) {
            break;
        }
        sum += double(cost[size_t(at + kRunFrames)]) - double(cost[size_t(at)]);
    }
    return runs;
}

// A share of a stretch whose runs cost this much more than its typical run
// by the index holds a costlier stretch of its own.
constexpr double kCostlierShare = 1.25;
// A stretch whose sample's frames between key frames cost this many times
// more or less than those of the stretch before it holds another content
// (the sample's own spread from run to run stays well within it).
constexpr double kChangedContent = 2.0;
// A picture between key frames of a run that costs this many times the
// run's median one is a change of content within it ...
constexpr double kChangeWithinRun = 4.0;
// ... and is the change a next stretch's key frame would show where it costs
// at least this share of that key frame.
constexpr double kSameKeyFrame = 0.5;

// Moments spread over the frames `first` to `last` of the recording. A short
// range is sampled whole (an encoder spends by what came before), one run
// per file. Otherwise every file in the range, and every stretch of it whose
// cost the index shows to differ, gets at least one moment, and each its
// share of the range's frames: a share in which the index shows a costlier
// stretch of its own gets a run there that stands for the frames costing as
// much, and a typical run for the rest. A recording of more files than
// moments is sampled evenly.
std::vector<Moment> momentsOf(
    const std::vector<RecordingFile>& files, double first, double last, double fps)
{
    std::vector<Moment> moments;
    std::vector<Stretch> parts; // each file's frames in the range, counted in the file
    double start = 0.0, total = 0.0;
    for (size_t i = 0; i < files.size(); ++i) {
        const double end = start + files[i].frames;
        const double from = std::max(first, start), to = std::min(last + 1.0, end);
        if (to > from) {
            parts.push_back({ int(i), from - start, to - start });
            total += to - from;
        }
        start = end;
    }
    if (parts.empty() || total <= 0.0 || fps <= 0.0) {
        return moments;
    }
    if (total <= kWholeFrames) {
        for (const Stretch& part : parts) {
            moments.push_back({ part.file, part.from / fps, int(std::lround(part.frames())), part.frames() / total,
                walkTo(files[size_t(part.file)].profile, part.from), int(moments.size()), true, true });
        }
        return moments;
    }
    if (int(parts.size()) > kMaxMoments) {
        // Evenly through the range: moment k stands for the k-th share of it.
        for (int k = 0; k < kMaxMoments; ++k) {
            double at = (k + 0.5) / kMaxMoments * total;
            for (const Stretch& part : parts) {
                if (at < part.frames()) {
                    moments.push_back({ part.file, (part.from + at) / fps, kRunFrames, 1.0 / kMaxMoments,
                        walkTo(files[size_t(part.file)].profile, part.from + at), k });
                    break;
                }
                at -= part.frames();
            }
        }
        return moments;
    }
    const std::vector<Stretch> stretches = stretchesOf(files, parts);
    const int count = std::clamp(int(stretches.size()), kMinMoments, kMaxMoments);
    for (size_t i = 0; i < stretches.size(); ++i) {
        const Stretch& stretch = stretches[i];
        const double frames = stretch.frames();
        logD(kModule, __FUNCTION__, __LINE__, "stretch of file %d: frames %.0f to %.0f\n", stretch.file, stretch.from,
            stretch.to);
        const int n = std::max(1, int(std::lround(count * frames / total)));
        const ByteProfile& profile = files[size_t(stretch.file)].profile;
        const size_t stretchMoments = moments.size();
        for (int k = 0; k < n; ++k) {
            // The k-th share of the stretch, its run within it where it can
            // be (a stretch is cut at the index's windows, and a change of
            // content may lie a few pictures within it).
            const double from = stretch.from + frames * k / n, to = stretch.from + frames * (k + 1) / n;
            const double share = frames / total / n;
            // A stretch's ends are known to a window of the index: a run
            // keeps that clear of them where the stretch is long enough (a
            // run that starts on its neighbour's content would stand for it).
            const bool roomy = frames >= double(3 * kProfileFrames + kRunFrames);
            const double inner = roomy ? double(kProfileFrames) : 0.0;
            const RunCosts runs = runCosts(profile, std::max(from, stretch.from + inner),
                std::min(to, stretch.to - inner));
            if (runs.cost.empty()) {
                const double at = from + std::max(0.0, to - from - kRunFrames) / 2.0;
                moments.push_back({ stretch.file, at / fps, kRunFrames, share, walkTo(profile, at), int(i) });
                continue;
            }
            // The share's typical run (of the median cost) and its costliest.
            std::vector<double> sorted = runs.cost;
            std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
            const double typical = sorted[sorted.size() / 2];
            size_t costliest = size_t(std::max_element(runs.cost.begin(), runs.cost.end()) - runs.cost.begin());
            // A run that takes in a key frame of a changed content starts on it,
            // as the export's group of pictures does.
            for (size_t r = costliest + 1; r < runs.cost.size() && r < costliest + kRunFrames; ++r) {
                const size_t frame = size_t(runs.first) + r;
                if (std::binary_search(profile.keyFrames.begin(), profile.keyFrames.end(), int(frame))
                    && profile.pictureCost[frame] > kCostlierShare * typical) {
                    costliest = r;
                    break;
                }
            }
            const double peak = runs.cost[costliest];
            size_t nearest = 0;
            for (size_t r = 0; r < runs.cost.size(); ++r) {
                if (std::abs(runs.cost[r] - typical) < std::abs(runs.cost[nearest] - typical)) {
                    nearest = r;
                }
            }
            if (!(peak > kCostlierShare * typical)) {
                // One content: its typical run stands for the whole share (the
                // costliest would stand for the index's spread as well).
                const double at = double(runs.first) + double(nearest);
                moments.push_back({ stretch.file, at / fps, kRunFrames, share, walkTo(profile, at), int(i) });
                continue;
            }
            // A costlier stretch within the share: its run and a typical one
            // stand for the share's frames in the mix that costs what the
            // share's runs cost on the index's mean. A short busy stretch
            // counts for its length, not for the share; a light that flashes
            // a fifth of the time counts for a fifth, however many of the
            // costliest run's frames are flashes.
            double mean = 0.0;
            for (const double c : runs.cost) {
                mean += c;
            }
            mean /= double(runs.cost.size());
            const double part = std::clamp((mean - typical) / (peak - typical), 0.0, 1.0);
            const double peakAt = double(runs.first) + double(costliest);
            const double typicalAt = double(runs.first) + double(nearest);
            moments.push_back({ stretch.file, typicalAt / fps, kRunFrames, share * (1.0 - part),
                walkTo(profile, typicalAt), int(i) });
            // Its frames start with a key frame of the export where the sample
            // shows a changed content.
            moments.push_back({ stretch.file, peakAt / fps, kRunFrames, share * part, walkTo(profile, peakAt),
                int(stretches.size() + moments.size()), false, false, int(i) });
        }
        // The range starts with a key frame, and a file after another with
        // one of its own where its content differs; a stretch after another
        // of its file where the sample shows its content to differ.
        if ((i == 0 || stretches[i - 1].file != stretch.file) && moments.size() > stretchMoments) {
            moments[stretchMoments].keyFirst = true;
        } else if (i > 0) {
            for (size_t m = stretchMoments; m < moments.size(); ++m) {
                if (moments[m].stretch == int(i)) {
                    moments[m].typical = int(i) - 1;
                }
            }
        }
    }
    return moments;
}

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

    // Hands each picture of the run to `use`, which returns false to stop.
    // A damaged file gives fewer pictures, never a long walk.
    void run(double seconds, int count, int skip, const std::function<bool(const AVFrame&)>& use)
    {
        if (!m_format) {
            return;
        }
        const AVStream* stream = m_format->streams[m_index];
        const int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        const int64_t target
            = origin + av_rescale_q(int64_t(seconds * 1e6), AVRational { 1, 1000000 }, stream->time_base);
        if (av_seek_frame(m_format.get(), m_index, target, AVSEEK_FLAG_BACKWARD) < 0) {
            av_seek_frame(m_format.get(), -1, int64_t(seconds * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
        }
        avcodec_flush_buffers(m_decoder.get());
        std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        if (!packet || !frame) {
            return;
        }
        int given = 0, skipped = 0;
        bool more = true;
        // Pictures before the moment (from the key frame on) are decoded, not used.
        const int64_t half = stream->avg_frame_rate.num > 0
            ? av_rescale_q(1, av_inv_q(stream->avg_frame_rate), stream->time_base) / 2
            : 0;
        auto receive = [&] {
            while (more && given < count && avcodec_receive_frame(m_decoder.get(), frame.get()) == 0) {
                const int64_t at = frame->best_effort_timestamp;
                if (at != AV_NOPTS_VALUE && at + half < target && skipped < skip) {
                    ++skipped;
                    av_frame_unref(frame.get());
                    continue;
                }
                ++given;
                more = use(*frame);
                av_frame_unref(frame.get());
            }
        };
        for (int packets = 0; more && given < count && packets < 50 * count + skip; ++packets) {
            if (av_read_frame(m_format.get(), packet.get()) < 0) {
                avcodec_send_packet(m_decoder.get(), nullptr);
                receive();
                break;
            }
            if (packet->stream_index == m_index) {
                avcodec_send_packet(m_decoder.get(), packet.get());
                receive();
            }
            av_packet_unref(packet.get());
        }
    }

private:
    FormatPtr m_format;
    std::unique_ptr<AVCodecContext, CodecCloser> m_decoder;
    int m_index = -1;
};

// A decoded picture as planes Y, U and V in 4:2:0 (the decoder's own planes
// when it gives 4:2:0, else converted), with the bits of its samples and
// whether it uses the full range of codes.
struct Planes {
    std::array<cv::Mat, 3> planes;
    int bits = 8;
    bool fullRange = false;
    int matrix = 0; // 0 BT.709, 1 BT.2020, 2 BT.601, as the stream is tagged
};

Planes planesOf(const AVFrame& picture)
{
    Planes out;
    const AVPixelFormat format = AVPixelFormat(picture.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || picture.width < 2 || picture.height < 2) {
        return out;
    }
    out.fullRange = picture.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P
        || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
    // The matrix the render thread reads the frame into RGB with.
    if (picture.colorspace == AVCOL_SPC_BT2020_NCL || picture.colorspace == AVCOL_SPC_BT2020_CL) {
        out.matrix = 1;
    } else if (picture.colorspace == AVCOL_SPC_BT470BG || picture.colorspace == AVCOL_SPC_SMPTE170M) {
        out.matrix = 2;
    }
    const int w = picture.width, h = picture.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const bool deep = desc->comp[0].depth > 8;
    out.bits = deep ? 10 : 8;
    const AVPixelFormat wanted = deep ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    const int type = deep ? CV_16UC1 : CV_8UC1;
    if (format == wanted || (!deep && format == AV_PIX_FMT_YUVJ420P)) {
        out.planes[0] = cv::Mat(h, w, type, picture.data[0], size_t(picture.linesize[0]));
        out.planes[1] = cv::Mat(ch, cw, type, picture.data[1], size_t(picture.linesize[1]));
        out.planes[2] = cv::Mat(ch, cw, type, picture.data[2], size_t(picture.linesize[2]));
        return out;
    }
    std::unique_ptr<SwsContext, ScalerCloser> converter(
        sws_getContext(w, h, format, w, h, wanted, SWS_POINT, nullptr, nullptr, nullptr));
    if (!converter) {
        return Planes();
    }
    for (int i = 0; i < 3; ++i) {
        out.planes[size_t(i)].create(i == 0 ? h : ch, i == 0 ? w : cw, type);
    }
    uint8_t* data[4] = { out.planes[0].data, out.planes[1].data, out.planes[2].data, nullptr };
    const int strides[4] = { int(out.planes[0].step[0]), int(out.planes[1].step[0]), int(out.planes[2].step[0]), 0 };
    if (sws_scale(converter.get(), picture.data, picture.linesize, 0, h, data, strides) != h) {
        return Planes();
    }
    return out;
}

// Where the renderer reads a pixel of the export: in which source picture (a
// lens image), where in it (texel edges at whole numbers), at which level of
// its mipmap (0 the picture itself, 1 its half size, ...).
struct Lookup {
    int image = 0;
    double x = 0.0, y = 0.0;
    double level = 0.0;
};

// The mipmap level the renderer reads at for output pixels `step` radians
// apart, from lens images `lensWidth` wide.
double rendererLevel(double step, int lensWidth)
{
    const double zoom = step / (M_PI / double(lensWidth) * kRendererLensDegrees / 180.0);
    return zoom > 0.0 ? std::max(0.0, std::log2(zoom) - 0.5) : 0.0;
}

class PictureGeometry {
public:
    virtual ~PictureGeometry() = default;
    // At the export's position (x, y), in its pixels with edges at whole numbers.
    virtual Lookup at(double x, double y) const = 0;
    // What at() gives at every position of a grid (`xs` across, `ys` down),
    // row by row into `out`; made on every core.
    virtual void grid(const std::vector<double>& xs, const std::vector<double>& ys, std::vector<Lookup>& out) const
    {
        out.assign(xs.size() * ys.size(), Lookup());
        cv::parallel_for_(cv::Range(0, int(ys.size())), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                for (size_t x = 0; x < xs.size(); ++x) {
                    out[size_t(y) * xs.size() + x] = at(xs[x], ys[size_t(y)]);
                }
            }
        });
    }
};

// Two fisheye lenses stitched into a 360 x 180 degree equirectangular frame.
class StitchedGeometry : public PictureGeometry {
public:
    StitchedGeometry(const velmor::opencv::Rig& rig, int lensWidth, int lensHeight, int width, int height)
        : m_lensWidth(lensWidth)
        , m_width(width)
        , m_height(height)
    {
        for (int k = 0; k < 2; ++k) {
            const velmor::opencv::Camera& cam = rig.cams[size_t(k)];
            m_lenses[size_t(k)]
                = velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(cam, -1));
            m_axes[size_t(k)] = cam.R.t() * cv::Vec3d(0, 0, 1);
            m_scale[size_t(k)] = cv::Vec2d(double(lensWidth) / cam.width, double(lensHeight) / cam.height);
        }
    }

    bool valid() const { return m_lenses[0] && m_lenses[1]; }

    Lookup at(double x, double y) const override { return lookupOf(rayAt(x, y), rayAt(x + 1.0, y)); }

    // The same as at(), each column's and each row's angles worked out once.
    void grid(const std::vector<double>& xs, const std::vector<double>& ys, std::vector<Lookup>& out) const override
    {
        std::vector<Angle> lons(xs.size()), nextLons(xs.size());
        for (size_t x = 0; x < xs.size(); ++x) {
            lons[x] = Angle(longitude(xs[x]));
            nextLons[x] = Angle(longitude(xs[x] + 1.0));
        }
        out.assign(xs.size() * ys.size(), Lookup());
        cv::parallel_for_(cv::Range(0, int(ys.size())), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const Angle polar(polarAngle(ys[size_t(y)]));
                for (size_t x = 0; x < xs.size(); ++x) {
                    out[size_t(y) * xs.size() + x] = lookupOf(ray(lons[x], polar), ray(nextLons[x], polar));
                }
            }
        });
    }

private:
    struct Angle {
        Angle() = default;
        explicit Angle(double a)
            : sin(std::sin(a))
            , cos(std::cos(a))
        {
        }
        double sin = 0.0, cos = 1.0;
    };

    // The lookup of the ray at a pixel, `next` that at the pixel to its right.
    Lookup lookupOf(const cv::Vec3d& ray, const cv::Vec3d& next) const
    {
        // The lens that looks nearest the ray draws it.
        const int k = ray.dot(m_axes[0]) >= ray.dot(m_axes[1]) ? 0 : 1;
        Lookup l;
        l.image = k;
        float u = 0.f, v = 0.f;
        if (m_lenses[size_t(k)]->forward2Pixel(float(ray[0]), float(ray[1]), float(ray[2]), u, v)) {
            // The lens position p shows the texel edge coordinate p + 1.
            l.x = (double(u) + 1.0) * m_scale[size_t(k)][0];
            l.y = (double(v) + 1.0) * m_scale[size_t(k)][1];
        }
        l.level = rendererLevel(cv::norm(next - ray), m_lensWidth);
        return l;
    }

    // Longitude 0 (the middle column) looks along +z, polar angle 0 (the top) along -y.
    double longitude(double x) const { return (x / m_width - 0.5) * 2.0 * M_PI; }
    double polarAngle(double y) const { return y / m_height * M_PI; }
    static cv::Vec3d ray(const Angle& lon, const Angle& polar)
    {
        return cv::Vec3d(lon.sin * polar.sin, -polar.cos, lon.cos * polar.sin);
    }
    cv::Vec3d rayAt(double x, double y) const { return ray(Angle(longitude(x)), Angle(polarAngle(y))); }

    std::array<std::shared_ptr<velmor::Projector>, 2> m_lenses;
    std::array<cv::Vec3d, 2> m_axes;
    std::array<cv::Vec2d, 2> m_scale;
    int m_lensWidth;
    double m_width, m_height;
};

// The source pictures side by side, drawn onto the whole export.
class ScaledGeometry : public PictureGeometry {
public:
    ScaledGeometry(int images, int imageWidth, int imageHeight, int width, int height)
        : m_images(images)
        , m_imageWidth(imageWidth)
        , m_sx(double(images) * imageWidth / width)
        , m_sy(double(imageHeight) / height)
        , m_level(std::max(0.0, std::log2(std::max(m_sx, m_sy)) - 0.5))
    {
    }

    Lookup at(double x, double y) const override
    {
        Lookup l;
        const double sx = x * m_sx;
        l.image = std::clamp(int(sx / m_imageWidth), 0, m_images - 1);
        l.x = sx - double(l.image) * m_imageWidth;
        l.y = y * m_sy;
        l.level = m_level;
        return l;
    }

private:
    int m_images;
    double m_imageWidth, m_sx, m_sy, m_level;
};

// A usable lens: a focal length and an image of pixels.
bool usableLens(const velmor::opencv::Camera& cam)
{
    return std::isfinite(cam.fx) && cam.fx > 0.0 && cam.width > 0 && cam.height > 0 && std::isfinite(cam.cx)
        && std::isfinite(cam.cy);
}

// Two ideal lenses of 200 degrees, back to back, for a source without a rig.
velmor::opencv::Rig idealRig(int lensWidth, int lensHeight)
{
    velmor::opencv::Rig rig;
    rig.num_cams = 2;
    rig.cams.resize(2);
    const double halfField = 100.0 * M_PI / 180.0;
    for (int k = 0; k < 2; ++k) {
        velmor::opencv::Camera& c = rig.cams[size_t(k)];
        c.width = lensWidth;
        c.height = lensHeight;
        c.fov = 200;
        const double f = 0.47 * std::min(lensWidth, lensHeight) / halfField;
        c.set_KD(
            cv::Matx33d(f, 0, lensWidth / 2.0, 0, f, lensHeight / 2.0, 0, 0, 1), cv::Vec4d::all(0), cv::Vec4d::all(0));
        c.set_RT(k == 0 ? cv::Matx33d::eye() : cv::Matx33d(-1, 0, 0, 0, 1, 0, 0, 0, -1), cv::Vec3d::all(0));
    }
    return rig;
}

// How the source's frames hold their pictures: pictures (lens images) per
// frame of the first stream, or one per stream.
struct SourceLayout {
    int streams = 1; // decoded files per moment
    bool splitFrame = false; // the first stream's frame holds both lenses side by side
};

SourceLayout layoutOf(const SourceInfo& source)
{
    SourceLayout l;
    l.streams = std::max(1, int(streamFilesOf(source).size()));
    l.splitFrame
        = l.streams == 1 && source.source_layout == SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE && source.lens_count == 2;
    return l;
}

// The renderer's drawing of the export as a geometry: two lenses stitched
// into an equirectangular export, or the source pictures scaled onto it.
std::unique_ptr<PictureGeometry> geometryFor(
    const OutputInfo& output, const RenderConfig& config, const SourceLayout& layout, cv::Size lens)
{
    const SourceInfo& source = config.source_info;
    const bool twoLenses
        = (layout.splitFrame || layout.streams == 2) && !source.isVR180Media() && !source.isSingleMedia();
    if (twoLenses && config.isEquiMode() && lens.width > 0 && lens.height > 0) {
        velmor::opencv::Rig rig = source.metadata && source.metadata->hasRig ? source.metadata->rig : source.rig;
        if (rig.cams.size() < 2 || !usableLens(rig.cams[0]) || !usableLens(rig.cams[1])) {
            rig = idealRig(lens.width, lens.height);
        }
        auto stitched = std::make_unique<StitchedGeometry>(rig, lens.width, lens.height, output.width, output.height);
        if (stitched->valid()) {
            return stitched;
        }
    }
    const int images = layout.splitFrame ? 2 : layout.streams;
    return std::make_unique<ScaledGeometry>(images, lens.width, lens.height, output.width, output.height);
}

// The reads of one plane kind (luma or chroma) of the sample: for each
// source picture and mipmap level the renderer reads, where each sample
// pixel reads it and with what weight.
struct Read {
    int image = 0;
    int level = 0;
    cv::Mat mapX, mapY, weight; // the sample's size, CV_32F
    // The parts of the sample it draws (a window's pixels it weighs), and
    // for each its positions in the remap's fixed point (whole texels and
    // the share of the next, as the remap makes them of mapX and mapY on
    // every call), made once.
    std::vector<cv::Rect> drawn;
    std::vector<std::pair<cv::Mat, cv::Mat>> fixed;
};

struct PlanePlan {
    cv::Size size;
    std::vector<Read> reads;
    // The source pictures' plane size the plan was made for, and each
    // picture's texels of each level (from 1 on) that its reads and the
    // levels below them take.
    cv::Size source;
    std::map<std::pair<int, int>, std::vector<cv::Rect>> texels;
};

// The sample's picture: windows of the export (or the whole export when it
// is small) laid side by side, and how the renderer draws each of their
// pixels from the source.
struct SamplePlan {
    cv::Size size;
    PlanePlan luma, chroma;
    bool windowed = false; // windows of the export, not all of it
    // Rows above and below each window, drawn and coded (the pictures after
    // take from them what moves in across the window's edges, as the whole
    // export takes it from the rows around) but not counted: the picture is
    // then kMarginSlices bands of this height, the first and the last of them
    // these rows.
    int margin = 0;
    bool valid() const { return size.width >= 16 && size.height >= 16 && !luma.reads.empty(); }
};

// A read is drawn in strips of this many columns of its plane.
constexpr int kDrawStrip = 64;

// Where within each window (`step`: the export's pixels across and down per
// pixel of the plane) a read draws; returns the texels of its level it reads
// there (`source`: the plane's size at level 0): a bilinear read takes the
// texel at and after its position, and two more on each side cover the
// rounding of positions to the remap's grid. A position that is no number
// may read any texel.
std::vector<cv::Rect> limitRead(Read& read, const std::vector<cv::Rect>& windows, cv::Size step, cv::Size source)
{
    std::vector<cv::Rect> texels;
    const cv::Rect level(0, 0, std::max(1, source.width >> read.level), std::max(1, source.height >> read.level));
    int left = 0;
    for (const cv::Rect& window : windows) {
        const int x0 = left / step.width, width = window.width / step.width, height = window.height / step.height;
        left += window.width;
        bool any = false;
        float minX = float(level.width), maxX = 0.0f, minY = float(level.height), maxY = 0.0f;
        // The window in strips of columns, each drawn where the read weighs
        // in it (a lens seen at both sides of a whole picture is not drawn
        // across the middle, where the other lens is).
        for (int from = 0; from < width; from += kDrawStrip) {
            const int to = std::min(width, from + kDrawStrip);
            int top = height, bottom = -1, first = to, last = -1;
            for (int y = 0; y < height; ++y) {
                const float* w = read.weight.ptr<float>(y) + x0;
                const float* mx = read.mapX.ptr<float>(y) + x0;
                const float* my = read.mapY.ptr<float>(y) + x0;
                for (int x = from; x < to; ++x) {
                    if (!(w[x] > 0.0f)) {
                        continue;
                    }
                    top = std::min(top, y);
                    bottom = y;
                    first = std::min(first, x);
                    last = std::max(last, x);
                    const bool known = std::isfinite(mx[x]) && std::isfinite(my[x]);
                    minX = known ? std::min(minX, std::max(mx[x], 0.0f)) : 0.0f;
                    maxX = known ? std::max(maxX, std::min(mx[x], float(level.width))) : float(level.width);
                    minY = known ? std::min(minY, std::max(my[x], 0.0f)) : 0.0f;
                    maxY = known ? std::max(maxY, std::min(my[x], float(level.height))) : float(level.height);
                }
            }
            if (bottom >= 0) {
                read.drawn.emplace_back(x0 + first, top, last - first + 1, bottom - top + 1);
                any = true;
            }
        }
        if (!any) {
            continue;
        }
        const int tx = int(std::floor(minX)) - 2, ty = int(std::floor(minY)) - 2;
        texels.push_back(cv::Rect(tx, ty, int(std::floor(maxX)) + 4 - tx, int(std::floor(maxY)) + 4 - ty) & level);
    }
    return texels;
}

// A plane of `step` of the export's pixels across and down to each of its
// pixels (1 x 1 luma; 2 x 2 chroma of 4:2:0, 2 x 1 of 4:2:2), each the middle
// of those, read from source planes of a `sourceStep`-th of the source
// picture's size (`lens`: that plane's size).
PlanePlan planPlane(const PictureGeometry& geometry, const std::vector<cv::Rect>& windows, cv::Size size, cv::Size step,
    int sourceStep, int images, cv::Size lens)
{
    PlanePlan plan;
    plan.size = cv::Size(size.width / step.width, size.height / step.height);
    const int maxLevel = std::max(0, int(std::floor(std::log2(std::max(1, std::min(lens.width, lens.height))))) - 1);
    std::map<std::pair<int, int>, Read> reads;
    auto readOf = [&](int image, int level) -> Read& {
        Read& r = reads[{ image, level }];
        if (r.weight.empty()) {
            r.image = image;
            r.level = level;
            r.mapX = cv::Mat(plan.size, CV_32F, cv::Scalar(-1));
            r.mapY = cv::Mat(plan.size, CV_32F, cv::Scalar(-1));
            r.weight = cv::Mat::zeros(plan.size, CV_32F);
        }
        return r;
    };
    // Each read by picture and level once found (no level is as deep as 64).
    std::vector<Read*> known(size_t(images) * 64, nullptr);
    auto readAt = [&](int image, int level) -> Read& {
        Read*& r = known[size_t(image) * 64 + size_t(level)];
        r = r ? r : &readOf(image, level);
        return *r;
    };
    int left = 0;
    std::vector<Lookup> lookups;
    for (const cv::Rect& window : windows) {
        const int width = window.width / step.width, height = window.height / step.height;
        // Each pixel's lookup stands alone: they are made on every core,
        // row by row, and taken in turn below.
        std::vector<double> xs(size_t(std::max(0, width))), ys(size_t(std::max(0, height)));
        for (int x = 0; x < width; ++x) {
            xs[size_t(x)] = window.x + step.width * (x + 0.5);
        }
        for (int y = 0; y < height; ++y) {
            ys[size_t(y)] = window.y + step.height * (y + 0.5);
        }
        geometry.grid(xs, ys, lookups);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Lookup& l = lookups[size_t(y) * size_t(width) + size_t(x)];
                if (l.image < 0 || l.image >= images) {
                    continue;
                }
                const double level = std::min(l.level, double(maxLevel));
                const int base = int(std::floor(level));
                const double fraction = level - base;
                for (int k = 0; k < 2; ++k) {
                    const double w = k == 0 ? 1.0 - fraction : fraction;
                    if (w <= 0.0) {
                        continue;
                    }
                    Read& r = readAt(l.image, base + k);
                    const double scale = double(sourceStep) * double(1 << (base + k));
                    const int px = left / step.width + x;
                    r.mapX.at<float>(y, px) = float(l.x / scale - 0.5);
                    r.mapY.at<float>(y, px) = float(l.y / scale - 0.5);
                    r.weight.at<float>(y, px) = float(w);
                }
            }
        }
        left += window.width;
    }
    plan.source = lens;
    int deepest = 0;
    for (auto& entry : reads) {
        Read& r = entry.second;
        const std::vector<cv::Rect> read = limitRead(r, windows, step, lens);
        for (const cv::Rect& part : r.drawn) {
            std::pair<cv::Mat, cv::Mat> maps;
            cv::convertMaps(r.mapX(part), r.mapY(part), maps.first, maps.second, CV_16SC2);
            r.fixed.push_back(std::move(maps));
        }
        if (r.level > 0) {
            std::vector<cv::Rect>& texels = plan.texels[{ r.image, r.level }];
            texels.insert(texels.end(), read.begin(), read.end());
        }
        deepest = std::max(deepest, r.level);
        plan.reads.push_back(std::move(r));
    }
    // A texel of a level is the mean of the 2 x 2 beneath it: each level
    // takes twice its own texels of the level above.
    for (int level = deepest; level > 1; --level) {
        for (int image = 0; image < images; ++image) {
            const auto below = plan.texels.find({ image, level });
            if (below == plan.texels.end()) {
                continue;
            }
            std::vector<cv::Rect>& above = plan.texels[{ image, level - 1 }];
            for (const cv::Rect& t : below->second) {
                above.emplace_back(2 * t.x, 2 * t.y, 2 * t.width, 2 * t.height);
            }
        }
    }
    return plan;
}

// A sample whose windows have rows above and below is coded as this many
// slices of equal height: the rows above, three of the windows' own, the rows
// below.
constexpr int kMarginSlices = 5;

// Each window is drawn and coded with rows above and below it.
SamplePlan makePlan(
    const PictureGeometry& geometry, int width, int height, int images, cv::Size lens, bool chroma422 = false)
{
    SamplePlan plan;
    std::vector<cv::Rect> windows;
    // A window grows with the export: a camera's motion moves its picture by
    // as many of the export's pixels as the export is wide, and a window
    // codes what moves in across its edges from scratch, which the whole
    // picture takes from its neighbours.
    // Three bands high, with a band above and one below; a band is whole
    // rows of the encoders' largest blocks.
    const int band = 64 * std::max(1, int(std::lround(std::max(kWindow, (width / kWindowsAcross) & ~15) / 192.0)));
    const int side = 3 * band, margin = band;
    // A window's left and right edges are coded from scratch where a camera's
    // motion moves the picture across them (the whole picture takes it from
    // its neighbours): a window is at least kWindowWidth wide.
    const int wide = std::max(side, kWindowWidth);
    const int budget = kWindowColumns * kWindowRows * kWindow * kWindow;
    if (double(width) * height <= 1.5 * budget || width < kWindowColumns * wide
        || height < kWindowRows * (side + 2 * margin)) {
        // A small export is sampled whole.
        windows.emplace_back(0, 0, width & ~1, height & ~1);
        plan.size = cv::Size(width & ~1, height & ~1);
    } else {
        // One row of windows holds every window: the sample is a strip of them.
        for (int r = 0; r < kWindowRows; ++r) {
            for (int c = 0; c < kWindowColumns; ++c) {
                const int x = int((c + 0.5) * width / kWindowColumns) - wide / 2;
                const int y = std::clamp(
                    int((r + 0.5) * height / kWindowRows) - side / 2 - margin, 0, height - side - 2 * margin);
                windows.emplace_back(x & ~1, y & ~1, wide, side + 2 * margin);
            }
        }
        plan.size = cv::Size(wide * int(windows.size()), side + 2 * margin);
        plan.windowed = true;
        plan.margin = margin;
    }
    if (plan.size.width < 16 || plan.size.height < 16) {
        return SamplePlan();
    }
    plan.luma = planPlane(geometry, windows, plan.size, cv::Size(1, 1), 1, images, lens);
    // The source's chroma is 4:2:0 (as its pictures are drawn); the export's
    // is 4:2:0, or 4:2:2 for ProRes.
    plan.chroma = planPlane(geometry, windows, plan.size, cv::Size(2, chroma422 ? 1 : 2), 2, images,
        cv::Size(lens.width / 2, lens.height / 2));
    return plan;
}

// What a drawing thread keeps from one picture to the next for a plane of
// the sample: the levels of each source picture's mipmap (by picture and
// level, from 1 on) and the plane's sum.
struct PlaneBuffers {
    std::map<std::pair<int, int>, cv::Mat> levels;
    cv::Mat sum;
    cv::Mat drawn; // one read's texels of a part
};

// sum += texels x weight, pixel by pixel (the texels as floats; the product
// rounded before the sum, as a product of planes is).
template <typename T>
void addWeighted(const cv::Mat& texels, const cv::Mat& weight, cv::Mat& sum)
{
    for (int y = 0; y < sum.rows; ++y) {
        const T* t = texels.ptr<T>(y);
        const float* w = weight.ptr<float>(y);
        float* s = sum.ptr<float>(y);
        for (int x = 0; x < sum.cols; ++x) {
            s[x] += float(t[x]) * w[x];
        }
    }
}

// Draws one plane of the sample from the source pictures' planes (one per
// picture, all of one depth) as the plan says: a mipmap of each picture as
// deep as the plan reads, each read bilinear, the levels blended. A level
// half the size of the one above is made only where the plan reads it (its
// texels are the means of 2 x 2 beneath them, wherever they lie), and each
// read is drawn only where it weighs: the sum is the same as drawn whole.
const cv::Mat& drawPlane(const std::vector<cv::Mat>& pictures, const PlanePlan& plan, PlaneBuffers& buffers)
{
    cv::Mat& sum = buffers.sum;
    sum.create(plan.size, CV_32F);
    sum.setTo(0);
    std::vector<std::vector<cv::Mat>> levels(pictures.size());
    for (const Read& read : plan.reads) {
        std::vector<cv::Mat>& mip = levels[size_t(read.image)];
        const cv::Mat& picture = pictures[size_t(read.image)];
        if (mip.empty()) {
            mip.push_back(picture);
        }
        while (int(mip.size()) <= read.level) {
            const int level = int(mip.size());
            const cv::Mat& above = mip.back();
            const cv::Size size(std::max(1, above.cols / 2), std::max(1, above.rows / 2));
            cv::Mat& half = buffers.levels[{ read.image, level }];
            if (half.size() != size || half.type() != above.type()) {
                half = cv::Mat::zeros(size, above.type());
            }
            const auto texels = plan.texels.find({ read.image, level });
            if (picture.size() == plan.source && above.cols == 2 * size.width && above.rows == 2 * size.height
                && texels != plan.texels.end()) {
                const cv::Rect bounds(0, 0, size.width, size.height);
                for (const cv::Rect& t : texels->second) {
                    const cv::Rect r = t & bounds;
                    if (r.empty()) {
                        continue;
                    }
                    cv::Mat part = half(r);
                    cv::resize(above(cv::Rect(2 * r.x, 2 * r.y, 2 * r.width, 2 * r.height)), part, r.size(), 0, 0,
                        cv::INTER_AREA);
                }
            } else {
                cv::resize(above, half, size, 0, 0, cv::INTER_AREA);
            }
            mip.push_back(half);
        }
        const cv::Mat& texels = mip[size_t(read.level)];
        for (size_t k = 0; k < read.drawn.size(); ++k) {
            const cv::Rect& part = read.drawn[k];
            cv::remap(texels, buffers.drawn, read.fixed[k].first, read.fixed[k].second, cv::INTER_LINEAR,
                cv::BORDER_REPLICATE);
            cv::Mat into = sum(part);
            if (buffers.drawn.depth() == CV_8U) {
                addWeighted<uint8_t>(buffers.drawn, read.weight(part), into);
            } else {
                addWeighted<uint16_t>(buffers.drawn, read.weight(part), into);
            }
        }
    }
    return sum;
}

// The export's picture bits: 10 for a log or HLG output, else 8.
int exportBits(const RenderConfig& config)
{
    const SourceInfo& source = config.source_info;
    return exportrates::tenBitVideo(
               config.output_color_space, SourceInfo::isMediaImage(source.media_type), source.bit_depth)
        ? 10
        : 8;
}

// Samples of the source's `bits` (full or studio range) as the export's
// `outBits` studio-range codes.
cv::Mat toExportCodes(const cv::Mat& sum, int bits, bool fullRange, bool luma, int outBits)
{
    const double unit = double(1 << (bits - 8));
    double gain = 1.0, offset = 0.0;
    if (fullRange) {
        // Full-range codes into the studio range the read-back writes.
        gain = luma ? 219.0 / 255.0 : 224.0 / 255.0;
        offset = luma ? 16.0 * unit : 128.0 * unit * (1.0 - gain);
    }
    const double toOut = double(1 << outBits) / double(1 << bits);
    cv::Mat out;
    sum.convertTo(out, outBits > 8 ? CV_16U : CV_8U, gain * toOut, offset * toOut);
    if (outBits > 8 && outBits < 16) {
        out = cv::min(out, double((1 << outBits) - 1));
    }
    return out;
}

// The source pictures of one decoded frame per stream (lens images cut from
// a frame that holds both).
std::vector<std::array<cv::Mat, 3>> picturesOf(const std::vector<Planes>& frames, const SourceLayout& layout)
{
    std::vector<std::array<cv::Mat, 3>> pictures;
    if (layout.splitFrame && !frames.empty()) {
        const std::array<cv::Mat, 3>& p = frames.front().planes;
        for (int k = 0; k < 2; ++k) {
            std::array<cv::Mat, 3> lens;
            for (int i = 0; i < 3; ++i) {
                const int half = p[size_t(i)].cols / 2;
                lens[size_t(i)] = p[size_t(i)].colRange(k * half, (k + 1) * half);
            }
            pictures.push_back(lens);
        }
        return pictures;
    }
    for (const Planes& frame : frames) {
        pictures.push_back(frame.planes);
    }
    return pictures;
}

// The export's planes of the sample from one frame of each stream, through
// the export's colour passes; empty when the frames do not fit the plan.
std::array<cv::Mat, 3> drawSample(const std::vector<Planes>& frames, const SourceLayout& layout, const SamplePlan& plan,
    const RenderConfig& config, int outBits, std::array<PlaneBuffers, 2>& buffers)
{
    std::array<cv::Mat, 3> out;
    const std::vector<std::array<cv::Mat, 3>> pictures = picturesOf(frames, layout);
    if (pictures.empty()) {
        return out;
    }
    for (const Planes& f : frames) {
        if (f.planes[0].empty() || f.planes[0].depth() != frames.front().planes[0].depth()) {
            return out;
        }
    }
    const Planes& first = frames.front();
    const std::shared_ptr<const SampleColour> colour
        = SampleColour::forExport(config, first.matrix, first.fullRange, first.bits, outBits);
    std::array<cv::Mat, 3> sums;
    for (int i = 0; i < 3; ++i) {
        std::vector<cv::Mat> planes;
        for (const auto& picture : pictures) {
            planes.push_back(picture[size_t(i)]);
        }
        // The chroma planes are drawn in turn into one plane's buffers.
        const cv::Mat& sum = drawPlane(planes, i == 0 ? plan.luma : plan.chroma, buffers[i == 0 ? 0 : 1]);
        if (colour) {
            sums[size_t(i)] = i == 1 ? sum.clone() : sum;
        } else {
            out[size_t(i)] = toExportCodes(sum, first.bits, first.fullRange, i == 0, outBits);
        }
    }
    return colour ? colour->apply(sums[0], sums[1], sums[2]) : out;
}

// What a run measured for the part of stretch `stretch` that stands for
// `share` of the export's frames: bytes a pixel of its key frames and of the
// frames between them, the groups of pictures the encoder started of its own
// accord over the frames it spanned, and bytes a pixel of the costliest
// change of content within it.
struct RunMeasure {
    int stretch = 0;
    double share = 0.0;
    double key = 0.0, other = 0.0;
    int started = 0, spanned = 0;
    double change = 0.0;
    bool keyFirst = false;
    int typical = -1;
};

// The runs' measures summed by stretch, each weighted by its share.
class SampleParts {
public:
    void add(const RunMeasure& run)
    {
        Part& part = m_parts[run.stretch];
        part.key += run.share * run.key;
        part.other += run.share * run.other;
        part.keys += run.spanned > 0 ? run.share * double(run.started) / double(run.spanned) : 0.0;
        part.share += run.share;
        part.keyFirst = part.keyFirst || run.keyFirst;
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
            s.parts.push_back({ p.share, p.key / p.share, p.other / p.share, p.keys / p.share, keyFirst });
        }
        return s;
    }

private:
    // Share-weighted sums of a stretch's runs.
    struct Part {
        double share = 0.0, key = 0.0, other = 0.0, keys = 0.0;
        double change = 0.0; // bytes a pixel of the costliest change of content within a run
        bool keyFirst = false;
        int typical = -1;
    };
    std::map<int, Part> m_parts;
};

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

// Encodes the sample's runs as the export's encoder would write them (its
// codec, quality `crf` and settings, its bits) and measures what a key frame
// and the frames between take, per pixel of the export.
class SampleEncoder {
public:
    // `windows`: the sample holds windows of the export, not all of it.
    // `margin`: rows above and below coded as the first and the last of
    // kMarginSlices slices, and not counted. `cores`: the cores its run may
    // take of the machine's.
    SampleEncoder(
        const OutputInfo& output, int crf, int bits, cv::Size size, bool windows = false, int margin = 0, int cores = 2)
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
        std::stable_sort(
            packets.begin(), packets.end(), [](const Coded& a, const Coded& b) { return a.pts < b.pts; });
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
        int lastKey = -1;
        for (size_t i = 0; i < lastCoded; ++i) {
            // The measured frames start with the key frame asked for (which some
            // encoders code as one without flagging it).
            const bool key = packets[i].key || (!whole && first > 0 && i == first);
            const bool own = key && i > first && (lastKey < 0 || int(i) - lastKey != m_gop);
            if (i >= first && i < last) {
                (key ? keyBytes : otherBytes) += packets[i].bytes;
                ++(key ? keys : others);
                startedBytes += own ? packets[i].bytes : 0.0;
                startedMeasured += own ? 1 : 0;
            }
            started += own ? 1 : 0;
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
        run.change = change / m_pixels;
        run.keyFirst = keyFirst;
        run.typical = typical;
        return run;
    }

private:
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

// A codec that codes every picture alone (ProRes) costs a picture by its own
// content: a run is this many pictures, and a range sampled whole is this
// many at each of moments spread over it.
constexpr int kIntraRunFrames = 2;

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

// The pictures a run holds at most beside those it hands on: a decoder's
// references and those in flight.
constexpr double kDecoderPictures = 20.0;

// The runs a sample codes at once: every moment's, as many as a quarter of
// the machine's memory holds. A run alone leaves much of even one core idle
// (its picture waits for the one before on every step: decoding, drawing,
// coding the strip's few block rows), so runs side by side take less time
// than in turn on any number of cores: the ten-minute 8K sample takes 26 s
// three at once on one core and 36 s in turn. A run holds its decoders'
// pictures and, for a recording of several streams, its pictures of all
// streams but the first.
std::atomic<int> g_runsAtOnce { 0 };

int concurrentRuns(size_t moments, cv::Size picture, int bits, int streams)
{
    const int asked = g_runsAtOnce.load();
    if (asked > 0) {
        return int(std::min<size_t>(moments, size_t(asked)));
    }
    const int64_t memoryMB = velmor::WinSystemInfo::instance()->getSystemInfo().physicalMemoryMB;
    const double pictureBytes = double(picture.width) * double(picture.height) * 1.5 * (bits > 8 ? 2.0 : 1.0);
    const double runBytes = pictureBytes * streams * kDecoderPictures
        + pictureBytes * (streams - 1) * (kWarmFrames + kRunFrames + kRunLookAheadFramesH265);
    const double room = memoryMB > 0 ? double(memoryMB) * 1024.0 * 1024.0 / 4.0 : 0.0;
    const double byMemory = runBytes > 0.0 ? std::floor(room / runBytes) : 0.0;
    return int(std::clamp(byMemory, 1.0, double(moments)));
}

// The moments of a codec that codes every picture alone: a range sampled
// whole is sampled at moments spread over each of its files instead (as many
// as its share of kMinMoments, one at least: each decodes from the key frame
// before it), each for its share of the file's frames.
std::vector<Moment> spreadForIntra(const std::vector<Moment>& moments, const std::vector<RecordingFile>& files, double fps)
{
    std::vector<Moment> spread;
    for (const Moment& m : moments) {
        if (!m.whole || m.frames <= kIntraRunFrames) {
            spread.push_back(m);
            continue;
        }
        const int n = std::clamp(int(std::lround(kMinMoments * m.weight)), 1, std::max(1, m.frames / kIntraRunFrames));
        const double from = m.seconds * fps;
        for (int k = 0; k < n; ++k) {
            Moment part = m;
            const double at = from + std::floor(double(m.frames - kIntraRunFrames) * (k + 0.5) / n);
            part.seconds = at / fps;
            part.frames = kIntraRunFrames;
            part.weight = m.weight / n;
            part.skipped = walkTo(files[size_t(m.file)].profile, at);
            part.whole = false;
            spread.push_back(part);
        }
    }
    return spread;
}

// Decodes, draws and codes the run of one moment and measures it. The
// decoders of the file last opened are kept for the next run of the same file.
void observePicture(const std::array<cv::Mat, 3>& planes);

class RunSampler {
public:
    // `picture`: the size of the first stream's pictures the plan was made
    // for. `cores`: the run's share of the machine's.
    RunSampler(const OutputInfo& output, const RenderConfig& config, int crf, int bits, const SourceLayout& layout,
        const SamplePlan& plan, cv::Size picture, double fps, int cores)
        : m_encoder(output, crf, bits, plan.size, plan.windowed, plan.margin, cores)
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
        std::vector<std::vector<FramePtr>> kept(size_t(m_layout.streams));
        std::unique_ptr<CodingThread> coding; // once the run's encoder began
        for (int s = 1; s < m_layout.streams; ++s) {
            m_decoders[size_t(s)]->run(span.seconds, span.frames, skip, [&](const AVFrame& frame) {
                FramePtr copy(av_frame_clone(&frame));
                if (copy) {
                    kept[size_t(s)].push_back(std::move(copy));
                }
                return true;
            });
        }
        int index = 0;
        cv::Size other;
        m_decoders.front()->run(span.seconds, span.frames, skip, [&](const AVFrame& frame) {
            std::vector<Planes> frames { planesOf(frame) };
            if (frames.front().planes[0].size() != m_picture) {
                other = frames.front().planes[0].size();
                return false;
            }
            for (int s = 1; s < m_layout.streams; ++s) {
                if (index >= int(kept[size_t(s)].size())) {
                    return false;
                }
                frames.push_back(planesOf(*kept[size_t(s)][size_t(index)]));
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
        return m_encoder.end(moment.stretch, moment.weight, moment.whole, warm, moment.keyFirst, moment.typical);
    }

private:
    SampleEncoder m_encoder;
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
    const int workers = concurrentRuns(moments.size(), picture, outBits, layout.streams);
    const int cores = std::max(1, velmor::ffmpeg::coresAllowed());
    std::vector<std::optional<RunMeasure>> runs(moments.size());
    std::vector<char> otherSized(moments.size(), 0);
    // The moments whose pictures a run found of another size than the
    // plan's (a header that gives another than its pictures have, a file of
    // another size than the first) are taken once more at that size.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const cv::Size lens(layout.splitFrame ? picture.width / 2 : picture.width, picture.height);
        if (lens.width < 2 || lens.height < 2) {
            return Sample();
        }
        const std::unique_ptr<PictureGeometry> geometry = geometryFor(output, config, layout, lens);
        // The encoders follow a camera's motion past a window's edge, taking
        // what moves in from the rows around as their export does: the
        // windows are coded with those rows.
        const SamplePlan plan
            = makePlan(*geometry, output.width, output.height, layout.splitFrame ? 2 : layout.streams, lens, intra);
        if (!plan.valid()) {
            return Sample();
        }
        logI(kModule, __FUNCTION__, __LINE__, "sample of %d x %d planned for pictures of %d x %d in %.2f s\n",
            plan.size.width, plan.size.height, picture.width, picture.height,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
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
                    output, config, crf, outBits, layout, plan, picture, fps, (cores + workers - 1) / workers);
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

// Shows a drawn picture to the observer, if any.
void observePicture(const std::array<cv::Mat, 3>& planes)
{
    PictureObserver observer;
    {
        std::lock_guard<std::mutex> lock(observerMutex());
        observer = pictureObserver();
    }
    if (observer) {
        observer(planes[0], planes[1], planes[2]);
    }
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
    std::function<void()> observer;
    {
        std::lock_guard<std::mutex> lock(observerMutex());
        observer = sampleObserver();
    }
    if (observer) {
        observer();
    }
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
        // more as often as the encoder started one in the sample.
        const double groups = std::ceil(frames / double(velmor::ffmpeg::defaultStreamConfig.gopSize));
        double bytes = 0.0;
        for (const Sample::Part& part : sample.parts) {
            const double n = frames * part.share;
            const double keys = std::min(n,
                std::max({ groups * part.share, part.keyFirst ? 1.0 : 0.0, n * part.keysPerFrame }));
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

// The export's sound a second.
double soundBytesPerSecond(const OutputInfo& output, const RenderConfig& config)
{
    const SourceInfo& source = config.source_info;
    if (!source.audio_stream || output.muteAudio) {
        return 0.0;
    }
    // The writer encodes at the source stream's rate.
    const double bitRate = double(source.audio_stream->config.audioBitRate);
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
    return qint64((video + length.seconds * soundBytesPerSecond(output, config)) * margin) + kExportEstimateFixedBytes;
}

} // namespace

qint64 estimateExportBytes(const OutputInfo& output, const RenderConfig& config)
{
    SampleUse use;
    return estimate(output, config, use);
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
    const double bytes = uncoded * kUncodedMarginFactor
        + length.seconds * soundBytesPerSecond(output, config) * kMarginFactor + double(kExportEstimateFixedBytes);
    return bytes < 9.0e18 ? qint64(bytes) : std::numeric_limits<qint64>::max();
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

void setExportSampleRunsAtOnce(int runs)
{
    g_runsAtOnce = std::max(0, runs);
}
