// Video facts read from the box tree: tracks, size, duration and frame rate,
// lost frames, bit depth, colour, frame time stamps, key frames and audio.
#include "base/velog.h"
#include "media_io/metadata/boxio_p.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/videoinfo.h"
#include "ve_common/std_utils/regularfile.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>

namespace velmor {

namespace {

constexpr const char* kModule = "box_parser";
constexpr int kMaxTracks = 256;
// Upper bound of frame time stamps of a file, all tracks together: beyond any
// real recording, and small enough that a damaged sample table cannot force a
// huge allocation. A file gets no more stamps than it has bytes.
constexpr uint64_t kMaxStampsPerFile = 1ull << 24;
// Boxes of the movie's description and sample tables read whole (stsd, mvex,
// stts, stss, a fragment's moof) are refused past this size. Their entries
// are 4 to 16 bytes a frame at most (a time-to-sample run, a key frame, a
// fragment's sample record), so an hour at 120 frames a second takes under
// 7 MB; a description is a few kilobytes.
constexpr uint64_t kMaxTableBoxBytes = uint64_t(64) << 20;
// What one reading of a fact from a file reads of boxes whole in all: the
// tables of every track together, or every fragment's moof (four hours of
// two lenses' fragments at 120 frames a second take some 55 MB). Past it a
// box is not read (logged once), so a file of many tracks or fragments each
// just under the cap of a box costs what one large table does.
constexpr uint64_t kMaxWholeBytesPerRead = uint64_t(128) << 20;

// A video or sound track: its ID and where its trak box lies.
struct Track {
    bool video = false;
    uint32_t id = 0;
    uint64_t begin = 0;
    uint64_t end = 0;
};

// One open file and the box searches on it.
class FileBoxes {
public:
    explicit FileBoxes(const std::string& path, uint64_t wholeBytes = kMaxWholeBytesPerRead)
        : m_path(path)
        , m_stream(boxio::openInput(path))
        , m_wholeBytes(wholeBytes)
        , m_wholeBytesLeft(wholeBytes)
    {
        if (m_stream) {
            m_size = boxio::streamSize(*m_stream);
        }
    }
    bool ok() const { return static_cast<bool>(m_stream); }
    uint64_t size() const { return m_size; }
    Box find(const std::string& name, int occurrence, int depth = -1, uint64_t start = BoxParser::kNoPosition,
        uint64_t end = BoxParser::kNoPosition)
    {
        return BoxParser::seekBox(m_stream, name, occurrence, depth, start, end);
    }
    // The first count bytes of a box's content.
    std::string content(const Box& box, uint64_t count) { return BoxParser::getBoxContent(m_stream, box, count); }
    // A box's whole content; empty (logged) when the box runs past the end of
    // the file or holds more than maxBytes, or more than what the boxes read
    // whole before it left of this reading's bytes (logged once: spent()).
    std::string whole(Box box, uint64_t maxBytes = kMaxTableBoxBytes)
    {
        box.path = m_path;
        const uint64_t claimed = box.size >= box.headerSize ? box.size - box.headerSize : 0;
        if (box.found() && claimed <= maxBytes && claimed > m_wholeBytesLeft) {
            if (!m_spent) {
                logE(kModule, "getVideoInfo", __LINE__,
                    "the boxes of %s read whole hold more than %llu bytes in all: %s of %llu bytes and the boxes "
                    "after it are not read\n",
                    m_path.c_str(), static_cast<unsigned long long>(m_wholeBytes), box.type.c_str(),
                    static_cast<unsigned long long>(claimed));
            }
            m_spent = true;
            return std::string();
        }
        std::string bytes = BoxParser::getWholeBoxContent(m_stream, box, maxBytes);
        m_wholeBytesLeft -= std::min<uint64_t>(bytes.size(), m_wholeBytesLeft);
        return bytes;
    }
    // True once a box was not read for what the boxes before it had read.
    bool spent() const { return m_spent; }
    bool fragmented() { return BoxParser::isFragMP4(m_stream); }

    // The video and sound tracks in file order; a stream number indexes this list.
    const std::vector<Track>& tracks()
    {
        if (m_tracksRead) {
            return m_tracks;
        }
        m_tracksRead = true;
        uint64_t position = 0;
        for (int k = 0; ok(); ++k) {
            if (k >= kMaxTracks) {
                logW(kModule, __FUNCTION__, __LINE__, "more than %d tracks, the rest are ignored\n", kMaxTracks);
                break;
            }
            const Box trak = find("trak", 0, -1, position);
            if (!trak.found() || trak.offset + trak.size <= position) {
                break;
            }
            position = trak.offset + trak.size;
            const std::string hdlr = content(find("hdlr", 0, -1, trak.offset, position), 12);
            const std::string handler = hdlr.size() >= 12 ? hdlr.substr(8, 4) : std::string();
            if (handler != "vide" && handler != "soun") {
                continue;
            }
            Track t;
            t.video = handler == "vide";
            t.begin = trak.offset;
            t.end = position;
            const std::string tkhd = content(find("tkhd", 0, -1, t.begin, t.end), 24);
            boxio::be32(tkhd, !tkhd.empty() && tkhd[0] == 1 ? 20 : 12, t.id);
            m_tracks.push_back(t);
        }
        return m_tracks;
    }

    // The first box of that type inside the track of a stream number.
    Box inTrack(int32_t stream, const std::string& name)
    {
        const std::vector<Track>& all = tracks();
        if (stream < 0 || size_t(stream) >= all.size()) {
            return Box();
        }
        return find(name, 0, -1, all[size_t(stream)].begin, all[size_t(stream)].end);
    }

private:
    std::string m_path;
    std::shared_ptr<std::istream> m_stream;
    uint64_t m_size = 0;
    bool m_tracksRead = false;
    std::vector<Track> m_tracks;
    uint64_t m_wholeBytes; // what one reading may read whole
    uint64_t m_wholeBytesLeft;
    bool m_spent = false;
};

uint32_t flagsOf(const std::string& fullBoxContent)
{
    uint32_t head = 0;
    boxio::be32(fullBoxContent, 0, head);
    return head & 0xFFFFFF;
}

// Time scale and duration from an mdhd of version 0 or 1.
bool readMdhd(const std::string& c, uint32_t& timescale, uint64_t& duration)
{
    if (!c.empty() && c[0] == 1) {
        return boxio::be32(c, 20, timescale) && boxio::be64(c, 24, duration);
    }
    uint32_t d32 = 0;
    const bool ok = boxio::be32(c, 12, timescale) && boxio::be32(c, 16, d32);
    duration = d32;
    return ok;
}

// One track run of a fragment, with the durations that apply to its samples.
struct Run {
    uint32_t sampleCount = 0;
    uint32_t defaultDuration = 0;
    std::vector<uint32_t> durations; // per sample, when the run lists them

    uint64_t totalDuration() const
    {
        if (durations.empty()) {
            return uint64_t(sampleCount) * defaultDuration;
        }
        uint64_t total = 0;
        for (uint32_t d : durations) {
            total += d;
        }
        return total;
    }
    uint32_t duration(size_t i) const { return i < durations.size() ? durations[i] : defaultDuration; }
};

// Default sample durations of the movie's trex boxes, by track ID.
std::map<uint32_t, uint32_t> trexDefaults(FileBoxes& file)
{
    std::map<uint32_t, uint32_t> defaults;
    const std::string mvex = file.whole(file.find("mvex", 0, 1));
    size_t position = 0;
    while (position + 8 <= mvex.size()) {
        uint32_t size = 0;
        boxio::be32(mvex, position, size);
        if (size < 8 || size > mvex.size() - position) {
            break;
        }
        if (mvex.compare(position + 4, 4, "trex") == 0) {
            uint32_t trackId = 0, duration = 0;
            if (boxio::be32(mvex, position + 12, trackId) && boxio::be32(mvex, position + 20, duration)) {
                defaults[trackId] = duration;
            }
        }
        position += size;
    }
    return defaults;
}

// Reads the tfhd/trun pair of one track fragment. The default duration is
// taken from the tfhd flags (0x08), else from the movie's trex; per-sample
// durations from the trun when it lists them (0x100).
bool readRun(const std::string& tfhd, const std::string& trun, const std::map<uint32_t, uint32_t>& trex, Run& run)
{
    const uint32_t tfhdFlags = flagsOf(tfhd);
    uint32_t trackId = 0;
    if (!boxio::be32(tfhd, 4, trackId)) {
        return false;
    }
    size_t at = 8;
    if (tfhdFlags & 0x01) {
        at += 8; // base data offset
    }
    if (tfhdFlags & 0x02) {
        at += 4; // sample description index
    }
    run.defaultDuration = 0;
    if (tfhdFlags & 0x08) {
        if (!boxio::be32(tfhd, at, run.defaultDuration)) {
            return false;
        }
    } else if (const auto it = trex.find(trackId); it != trex.end()) {
        run.defaultDuration = it->second;
    }

    const uint32_t trunFlags = flagsOf(trun);
    if (!boxio::be32(trun, 4, run.sampleCount)) {
        return false;
    }
    size_t position = 8;
    if (trunFlags & 0x01) {
        position += 4; // data offset
    }
    if (trunFlags & 0x04) {
        position += 4; // first sample flags
    }
    size_t record = 0;
    for (uint32_t bit : { 0x100u, 0x200u, 0x400u, 0x800u }) {
        record += (trunFlags & bit) ? 4 : 0;
    }
    run.durations.clear();
    if (record > 0) {
        // Per-sample records must all be in the box: a count beyond them is damage.
        const size_t available = trun.size() > position ? (trun.size() - position) / record : 0;
        if (run.sampleCount > available) {
            logW(kModule, __FUNCTION__, __LINE__, "track run lists %u samples but holds %zu\n", run.sampleCount,
                available);
            run.sampleCount = static_cast<uint32_t>(available);
        }
        if (trunFlags & 0x100) {
            run.durations.resize(run.sampleCount);
            for (uint32_t i = 0; i < run.sampleCount; ++i) {
                boxio::be32(trun, position + size_t(i) * record, run.durations[i]);
            }
        }
    }
    return true;
}

// Child boxes of a box's content: type, content offset and content size; a damaged size ends the list.
template <typename Fn> void forEachChild(const std::string& bytes, Fn fn)
{
    size_t position = 0;
    while (position + 8 <= bytes.size()) {
        uint32_t size32 = 0;
        boxio::be32(bytes, position, size32);
        uint64_t size = size32;
        size_t header = 8;
        if (size32 == 1) {
            if (!boxio::be64(bytes, position + 8, size)) {
                break;
            }
            header = 16;
        } else if (size32 == 0) {
            size = bytes.size() - position;
        }
        if (size < header || size > bytes.size() - position) {
            break;
        }
        fn(bytes.substr(position + 4, 4), position + header, size_t(size) - header);
        position += size_t(size);
    }
}

// Calls fn(trackId, run) for every track run of every fragment, in file order,
// in one walk over the file.
template <typename Fn> void forEachRun(FileBoxes& file, Fn fn)
{
    const auto trex = trexDefaults(file);
    uint64_t position = 0;
    for (;;) {
        const Box moof = file.find("moof", 0, 0, position);
        if (!moof.found()) {
            break;
        }
        const uint64_t end = moof.offset + moof.size;
        const std::string moofBytes = file.whole(moof);
        if (file.spent()) {
            break;
        }
        forEachChild(moofBytes, [&](const std::string& type, size_t at, size_t size) {
            if (type != "traf") {
                return;
            }
            const std::string traf = moofBytes.substr(at, size);
            std::string tfhd;
            forEachChild(traf, [&](const std::string& inner, size_t innerAt, size_t innerSize) {
                if (inner == "tfhd" && tfhd.empty()) {
                    tfhd = traf.substr(innerAt, innerSize);
                } else if (inner == "trun" && !tfhd.empty()) {
                    Run run;
                    uint32_t trackId = 0;
                    if (boxio::be32(tfhd, 4, trackId) && readRun(tfhd, traf.substr(innerAt, innerSize), trex, run)) {
                        fn(trackId, run);
                    }
                }
            });
        });
        if (end <= position || end < moof.offset) {
            break;
        }
        position = end;
    }
}

uint32_t trackId(FileBoxes& file, int32_t stream)
{
    const std::vector<Track>& all = file.tracks();
    return stream >= 0 && size_t(stream) < all.size() ? all[size_t(stream)].id : 0;
}

bool ensureVideo(const std::string& path, VideoInfo& info)
{
    if (info.videoStreamIdx.empty()) {
        BoxParser::getStreamIdxAndSize(path, info);
    }
    return !info.videoStreamIdx.empty();
}

bool ensureAudio(const std::string& path, VideoInfo& info)
{
    if (info.audioStreamIdx.empty()) {
        BoxParser::getStreamIdxAndSize(path, info);
    }
    return !info.audioStreamIdx.empty();
}

int32_t clampToInt32(int64_t v)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// What a file's frame time stamps, and apart from them its key frames, may
// count in all (every track together): kMaxStampsPerFile, and no more than
// the file has bytes.
uint64_t frameBudget(const FileBoxes& file)
{
    return std::min<uint64_t>(file.size(), kMaxStampsPerFile);
}

// Takes count entries of a list of `what` from the file's budget; false
// (logged, nothing taken) when they do not fit.
bool spend(uint64_t& budget, uint64_t count, const char* what)
{
    if (count > budget) {
        logE(kModule, "getVideoInfo", __LINE__, "sample tables list more %s than the file can hold\n", what);
        return false;
    }
    budget -= count;
    return true;
}

// Appends count time stamps from running time; false when the file's stamp budget is spent.
template <typename DurationOf>
bool appendStamps(
    std::vector<int64_t>& stamps, uint64_t count, int64_t& running, DurationOf durationOf, uint64_t& budget)
{
    if (!spend(budget, count, "frames")) {
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        stamps.push_back(running);
        running += durationOf(i);
    }
    return true;
}

} // namespace

void BoxParser::getStreamIdxAndSize(const std::string& path, VideoInfo& info)
{
    info.videoStreamIdx.clear();
    info.audioStreamIdx.clear();
    info.width = 0;
    info.height = 0;
    FileBoxes file(path);
    if (!file.ok()) {
        return;
    }
    const std::vector<Track>& tracks = file.tracks();
    for (size_t k = 0; k < tracks.size(); ++k) {
        (tracks[k].video ? info.videoStreamIdx : info.audioStreamIdx).push_back(int32_t(k));
    }
    if (info.videoStreamIdx.empty()) {
        logE(kModule, __FUNCTION__, __LINE__, "no video stream");
        return;
    }
    const Box tkhd = file.inTrack(info.videoStreamIdx[0], "tkhd");
    if (tkhd.found()) {
        const std::string c = file.content(tkhd, 96);
        const size_t at = (!c.empty() && c[0] == 1) ? 88 : 76;
        uint32_t w = 0, h = 0;
        if (boxio::be32(c, at, w) && boxio::be32(c, at + 4, h)) {
            info.width = static_cast<int32_t>(w >> 16);
            info.height = static_cast<int32_t>(h >> 16);
        }
    }
}

void BoxParser::getLostFrameCount(const std::string& path, VideoInfo& info)
{
    info.lostFrameCount = 0;
    FileBoxes file(path, BoxParser::kMaxTagBlockBytes); // one box, of the tag blocks' cap
    if (!file.ok()) {
        return;
    }
    const std::string udta = file.whole(file.find("udta", 0, 1), BoxParser::kMaxTagBlockBytes);
    const std::string label = "LOST_FRAME_CNT:";
    const size_t at = udta.find(label);
    if (at == std::string::npos) {
        return;
    }
    const std::string s = udta.substr(at, 30);
    const size_t firstEnd = std::min(s.find_first_of("/ ", label.size()), s.size());
    // The numbers are read in 64 bits: the 15 characters after the label cannot
    // overflow them, so a damaged text only gives a count that is clamped below.
    const int64_t first = std::strtoll(s.substr(label.size(), firstEnd - label.size()).c_str(), nullptr, 10);

    const size_t open = s.find('('), close = s.find(')'), slash = s.find('/');
    int64_t second = 0;
    const size_t begin = open != std::string::npos ? open + 1 : slash != std::string::npos ? slash + 1 : s.size();
    if (begin < s.size()) {
        size_t length = s.size() - begin;
        if (open != std::string::npos && close != std::string::npos && close > open) {
            length = std::min(length, close - open - 1);
        }
        const size_t blank = slash != std::string::npos ? s.find(' ', slash) : std::string::npos;
        if (blank != std::string::npos) {
            length = std::min(length, blank - slash - 1);
        }
        second = std::strtoll(s.substr(begin, length).c_str(), nullptr, 10);
    }
    // A count below zero can only come from a damaged text.
    info.lostFrameCount = clampToInt32(std::max<int64_t>(0, first - second));
}

void BoxParser::getVideoDurationFPS(const std::string& path, VideoInfo& info)
{
    info.duration = 0;
    info.fps = 0;
    info.frameCount = 0;
    info.videoTimescale = 0;
    if (!ensureVideo(path, info)) {
        return;
    }
    getLostFrameCount(path, info);
    FileBoxes file(path);
    if (!file.ok()) {
        return;
    }
    const int track = info.videoStreamIdx[0];
    uint32_t timescale = 0;
    uint64_t mediaDuration = 0;
    readMdhd(file.content(file.inTrack(track, "mdhd"), 32), timescale, mediaDuration);
    info.videoTimescale = clampToInt32(timescale);

    int64_t frames = 0;
    uint64_t total = 0;
    if (file.fragmented()) {
        const uint32_t id = trackId(file, track);
        forEachRun(file, [&](uint32_t runTrack, const Run& run) {
            if (runTrack == id) {
                frames += run.sampleCount;
                total += run.totalDuration();
            }
        });
    } else {
        uint32_t samples = 0;
        boxio::be32(file.content(file.inTrack(track, "stsz"), 12), 8, samples);
        frames = samples;
        total = mediaDuration;
    }
    info.frameCount = clampToInt32(std::max<int64_t>(0, frames - info.lostFrameCount));
    // A zero time scale or duration leaves the unusable values at 0.
    if (timescale > 0) {
        info.duration = double(total) / timescale;
    }
    if (total > 0) {
        info.fps = double(info.frameCount) * timescale / double(total);
    }
}

void BoxParser::getVideoBitDepth(const std::string& path, VideoInfo& info)
{
    info.bitDepth = 8;
    if (!ensureVideo(path, info)) {
        return;
    }
    FileBoxes file(path);
    const std::string stsd = file.whole(file.inTrack(info.videoStreamIdx[0], "stsd"));
    if (stsd.size() >= 121 && stsd.compare(98, 4, "hvcC") == 0) {
        const uint8_t luma = uint8_t(stsd[119]), chroma = uint8_t(stsd[120]);
        if (luma == 0x02 || luma == 0xFA || chroma == 0x02 || chroma == 0xFA) {
            info.bitDepth = 10;
        }
    }
    if (stsd.find("Apple ProRes 422") != std::string::npos) {
        info.bitDepth = 10;
    }
}

void BoxParser::getVideoColorSpace(const std::string& path, VideoInfo& info)
{
    if (!ensureVideo(path, info)) {
        return;
    }
    info.colorPrimaries = info.colorTransfer = info.colorMatrix = -1;
    info.fullRange = true;
    FileBoxes file(path);
    const std::string stsd = file.whole(file.inTrack(info.videoStreamIdx[0], "stsd"));
    const size_t at = stsd.find("colr");
    if (at == std::string::npos) {
        return;
    }
    uint16_t primaries = 0, transfer = 0, matrix = 0;
    if (!boxio::be16(stsd, at + 8, primaries) || !boxio::be16(stsd, at + 10, transfer)
        || !boxio::be16(stsd, at + 12, matrix)) {
        return;
    }
    info.colorPrimaries = primaries;
    info.colorTransfer = transfer;
    info.colorMatrix = matrix;
    if (at + 14 < stsd.size()) {
        info.fullRange = uint8_t(stsd[at + 14]) == 0x80;
    }
}

void BoxParser::getFramePTS(const std::string& path, VideoInfo& info)
{
    info.framePts.clear();
    if (!ensureVideo(path, info)) {
        return;
    }
    FileBoxes file(path);
    if (!file.ok()) {
        return;
    }
    info.framePts.assign(info.videoStreamIdx.size(), {});
    // One budget for the whole file, however many tracks claim frames.
    uint64_t budget = frameBudget(file);
    if (file.fragmented()) {
        std::map<uint32_t, size_t> byId;
        for (size_t t = 0; t < info.videoStreamIdx.size(); ++t) {
            byId.emplace(trackId(file, info.videoStreamIdx[t]), t);
        }
        std::vector<int64_t> running(info.videoStreamIdx.size(), 0); // each track has its own time line
        std::vector<bool> ok(info.videoStreamIdx.size(), true);
        forEachRun(file, [&](uint32_t id, const Run& run) {
            const auto it = byId.find(id);
            if (it == byId.end() || !ok[it->second] || run.sampleCount < 1 || run.sampleCount >= 0x80000000u) {
                return;
            }
            const size_t t = it->second;
            ok[t] = appendStamps(
                info.framePts[t], run.sampleCount, running[t], [&](uint64_t i) { return run.duration(i); }, budget);
        });
        return;
    }
    for (size_t t = 0; t < info.videoStreamIdx.size(); ++t) {
        std::vector<int64_t>& stamps = info.framePts[t];
        int64_t running = 0; // each track has its own time line
        const std::string stts = file.whole(file.inTrack(info.videoStreamIdx[t], "stts"));
        const size_t entries = stts.size() >= 8 ? (stts.size() - 8) / 8 : 0;
        for (size_t e = 0; e < entries; ++e) {
            uint32_t count = 0, delta = 0;
            boxio::be32(stts, 8 + 8 * e, count);
            boxio::be32(stts, 12 + 8 * e, delta);
            if (count < 1 || count >= 0x80000000u) {
                continue;
            }
            if (!appendStamps(
                    stamps, count, running, [&](uint64_t) { return delta; }, budget)) {
                break;
            }
        }
    }
}

void BoxParser::getKeyFrameIdx(const std::string& path, VideoInfo& info)
{
    info.keyFrameIdx.clear();
    if (!ensureVideo(path, info)) {
        return;
    }
    FileBoxes file(path);
    if (!file.ok()) {
        return;
    }
    info.keyFrameIdx.assign(info.videoStreamIdx.size(), {});
    // One budget for the whole file, however many tracks list key frames.
    uint64_t budget = frameBudget(file);
    if (file.fragmented()) {
        std::map<uint32_t, size_t> byId;
        for (size_t t = 0; t < info.videoStreamIdx.size(); ++t) {
            byId.emplace(trackId(file, info.videoStreamIdx[t]), t);
        }
        std::vector<int64_t> frame(info.videoStreamIdx.size(), 0); // each track counts its own frames
        bool within = true; // a run each, up to the budget
        forEachRun(file, [&](uint32_t id, const Run& run) {
            const auto it = byId.find(id);
            if (it == byId.end() || !within) {
                return;
            }
            within = spend(budget, 1, "key frames");
            if (within) {
                info.keyFrameIdx[it->second].push_back(frame[it->second]);
                frame[it->second] += run.sampleCount;
            }
        });
        return;
    }
    for (size_t t = 0; t < info.videoStreamIdx.size(); ++t) {
        std::vector<int64_t>& keys = info.keyFrameIdx[t];
        // The entries the box can hold are spent before it is read.
        const Box box = file.inTrack(info.videoStreamIdx[t], "stss");
        const uint64_t room = box.size >= box.headerSize + 8 ? (box.size - box.headerSize - 8) / 4 : 0;
        uint32_t count = 0;
        if (!boxio::be32(file.content(box, 8), 4, count) || count < 1 || count >= 0x80000000u) {
            continue;
        }
        if (!spend(budget, std::min<uint64_t>(count, room), "key frames")) {
            break;
        }
        const std::string stss = file.whole(box);
        const size_t listed = std::min<size_t>(count, stss.size() >= 8 ? (stss.size() - 8) / 4 : 0);
        budget += std::min<uint64_t>(count, room) - listed; // what a refused or shorter table did not take
        keys.reserve(listed);
        for (size_t i = 0; i < listed; ++i) {
            uint32_t number = 0;
            boxio::be32(stss, 8 + 4 * i, number);
            keys.push_back(int64_t(number) - 1);
        }
    }
}

void BoxParser::getAudioSampleParams(const std::string& path, VideoInfo& info)
{
    info.audioChannels = info.audioSampleSize = info.audioSampleRate = 0;
    if (!ensureAudio(path, info)) {
        return;
    }
    FileBoxes file(path);
    const std::string stsd = file.whole(file.inTrack(info.audioStreamIdx[0], "stsd"));
    uint16_t channels = 0, sampleSize = 0;
    uint32_t rate = 0;
    if (boxio::be16(stsd, 32, channels) && boxio::be16(stsd, 34, sampleSize) && boxio::be32(stsd, 40, rate)) {
        info.audioChannels = channels;
        info.audioSampleSize = sampleSize;
        info.audioSampleRate = static_cast<int32_t>(rate >> 16);
    }
    if (stsd.find("SA3D") != std::string::npos && info.audioChannels < 5) {
        info.audioChannels = 4;
    }
}

void BoxParser::getAudioDuration(const std::string& path, VideoInfo& info)
{
    info.audioDuration = 0;
    info.audioSampleCount = 0;
    if (!ensureAudio(path, info)) {
        return;
    }
    FileBoxes file(path);
    if (!file.ok()) {
        return;
    }
    const int track = info.audioStreamIdx[0];
    uint32_t timescale = 0;
    uint64_t mediaDuration = 0;
    readMdhd(file.content(file.inTrack(track, "mdhd"), 32), timescale, mediaDuration);
    info.audioTimescale = clampToInt32(timescale);
    int64_t samples = 0;
    uint64_t total = 0;
    if (file.fragmented()) {
        const uint32_t id = trackId(file, track);
        forEachRun(file, [&](uint32_t runTrack, const Run& run) {
            if (runTrack == id) {
                samples += run.sampleCount;
                total += run.totalDuration();
            }
        });
    } else {
        uint32_t count = 0;
        boxio::be32(file.content(file.inTrack(track, "stsz"), 12), 8, count);
        samples = count;
        total = mediaDuration;
    }
    info.audioSampleCount = clampToInt32(samples);
    if (timescale > 0) {
        info.audioDuration = double(total) / timescale;
    }
}

VideoInfo BoxParser::getVideoInfo(const std::string& path)
{
    VideoInfo info;
    std::string why;
    if (!isRegularFile(path, &why)) {
        // Every read below opens the file checked and refuses a named pipe or
        // a folder; asked once here, the cause is logged once, not by each.
        logE(kModule, __FUNCTION__, __LINE__, "cannot read %s: %s\n", path.c_str(), why.c_str());
        info.parsed = true; // parsed, with nothing found, as a file that cannot be opened
        return info;
    }
    const bool read = boxio::withinMemory(__FUNCTION__, path, [&] {
        getStreamIdxAndSize(path, info);
        getVideoDurationFPS(path, info);
        getVideoBitDepth(path, info);
        getVideoColorSpace(path, info);
        getFramePTS(path, info);
        getKeyFrameIdx(path, info);
        getAudioDuration(path, info);
        getAudioSampleParams(path, info);
    });
    if (!read) {
        info = VideoInfo(); // as a file that cannot be read, not half its facts
    }
    info.parsed = true;
    return info;
}

} // namespace velmor
