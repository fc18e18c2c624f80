#include "app/render/estimatemoments.h"

#include "app/project/data/sourceinfo.h"
#include "base/velog.h"
#include "media_io/ffmpeg/ffmpegreadervideo.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <string>

namespace exportestimate {

namespace {
const char* kModule = "ExportEstimate";
} // namespace

void FormatCloser::operator()(AVFormatContext* c) const
{
    avformat_close_input(&c);
}

void FrameCloser::operator()(AVFrame* f) const
{
    av_frame_free(&f);
}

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

// The index's mean cost of the pictures a run starting at file frame `at` is
// coded with: those that warm the encoder, the run's own and the look-ahead
// after them (the longer of the codecs').
double codedCost(const ByteProfile& profile, size_t at)
{
    const std::vector<float>& cost = profile.pictureCost;
    const size_t from = at > size_t(kWarmFrames) ? at - size_t(kWarmFrames) : 0;
    const size_t to = std::min(cost.size(), at + size_t(kRunFrames + kRunLookAheadFramesH265));
    double sum = 0.0;
    for (size_t f = from; f < to; ++f) {
        sum += cost[f];
    }
    return to > from ? sum / double(to - from) : 0.0;
}

// Moments spread over the frames `first` to `last` of the recording. A short
// range is sampled whole (an encoder spends by what came before), one run
// per file. Otherwise every file in the range, and every stretch of it whose
// cost the index shows to differ, gets at least one moment, and each its
// share of the range's frames: a share in which the index shows a costlier
// stretch of its own gets a run there that stands for the frames costing as
// much, and a typical run for the rest. A recording of more files than
// moments is sampled evenly.
std::vector<Moment> momentsOf(const std::vector<RecordingFile>& files, double first, double last, double fps)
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
            const RunCosts runs
                = runCosts(profile, std::max(from, stretch.from + inner), std::min(to, stretch.to - inner));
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
            // The typical run is coded within the pictures around it: where
            // those take in a costlier content (a burst that ends the share, a
            // costlier stretch after it), the encoder spends on the run as on
            // that content, and the run nearest the typical cost among those
            // coded within their own content stands for the share instead.
            const double clear = kCostlierShare * typical;
            if (codedCost(profile, size_t(runs.first) + nearest) > clear) {
                size_t within = runs.cost.size();
                for (size_t r = 0; r < runs.cost.size(); ++r) {
                    if (codedCost(profile, size_t(runs.first) + r) <= clear
                        && (within == runs.cost.size()
                            || std::abs(runs.cost[r] - typical) < std::abs(runs.cost[within] - typical))) {
                        within = r;
                    }
                }
                nearest = within < runs.cost.size() ? within : nearest;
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

// The moments of a codec that codes every picture alone: a range sampled
// whole is sampled at moments spread over each of its files instead (as many
// as its share of kMinMoments, one at least: each decodes from the key frame
// before it), each for its share of the file's frames.
std::vector<Moment> spreadForIntra(
    const std::vector<Moment>& moments, const std::vector<RecordingFile>& files, double fps)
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

} // namespace exportestimate
