// Seeking, stream selection, queries and fed input of FFmpegReaderVideo.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "media_io/ffmpeg/ffmpegreadervideo.h"
#include "media_io/ffmpeg/ffmpegreadervideo_p.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace velmor {
namespace ffmpeg {

using namespace reader_detail;

// ---------------------------------------------------------------- seeking

bool FFmpegReaderVideo::demuxerSeek(double seconds)
{
    // Without an open demuxer, or with fed packets, there is nothing to rewind: the call returns
    // false and leaves the state untouched.
    if (formatContext == nullptr || fakeMode) {
        return false;
    }
    // With stream index -1, av_seek_frame takes microseconds, so 2.5 s becomes 2500000. Negative
    // input is clamped to 0, which lets seekToTarget pass -1.0 to mean the start of the file.
    const int64_t target = std::max<int64_t>(0, static_cast<int64_t>(seconds * 1000000.0));
    startTick = -1;
    timeoutMs = static_cast<float>(config.interruptTimeoutMs);
    // The backward flag asks for a key frame at or before the target, so decoding usually starts
    // early and the frames before seekTarget have to be dropped afterwards.
    const int ret = av_seek_frame(formatContext, -1, target, AVSEEK_FLAG_BACKWARD);
    startTick = -1;
    if (ret < 0) {
        logE(kModule, "seekTime", __LINE__, "Error while seeking\n");
        logFFmpegError("seekTime", __LINE__, ret);
        return false;
    }
    return true;
}

// Returns true when a new, earlier seek was made, so the unit just decoded belongs to an abandoned
// attempt. False means either that no retry applied or that the seek itself failed, by which time
// buffers and decoders are already emptied.
bool FFmpegReaderVideo::retrySeekEarlier(const AVData& unit)
{
    // Open groups of pictures: the key frame the demuxer finds for a target may
    // come after the frames just before it in presentation order, whose
    // references lie in the group before (the decoder drops them after a
    // seek). Decoding then begins past the target: seek again from further
    // back, doubling the step, until the target is reached or the seek starts
    // at the beginning of the file.
    constexpr int kMaxRetries = 8;
    std::shared_ptr<InputStream> first = streamAt(firstVideoIndex);
    // A frame rate is needed for the half-frame tolerance and the step. A seekPoint of 0 ends the
    // retries, as there is nothing earlier to go to.
    if (targetReached || unit.mediaType != AVMEDIA_TYPE_VIDEO || unit.streamIndex != firstVideoIndex || !first
        || !(first->frameRate > 0) || seekTarget <= 0 || seekPoint <= 0 || seekRetries >= kMaxRetries) {
        return false;
    }
    // Half a frame of tolerance absorbs time stamp rounding. At 25 fps it is 0.02 s, so for a
    // target of 2.0 a first frame at 2.01 is accepted, while one at 2.04 starts a retry.
    const double half = 0.5 / first->frameRate;
    if (unit.seconds <= seekTarget + half) {
        return false;
    }
    ++seekRetries;
    // The count is raised first, so the shift starts at 1 << 0. With the 0.5 s floor the steps are
    // 0.5, 1, 2 and so on up to 64 s at the eighth retry.
    const double step = std::max(1.0 / first->frameRate, 0.5) * static_cast<double>(1 << (seekRetries - 1));
    // Steps add up, because each starts from the previous seekPoint. A target of 2.0 with
    // seekPoint 2.0 goes to 1.5, then 0.5, then 0. seekTarget itself stays unchanged.
    seekPoint = std::max(0.0, std::min(seekPoint, seekTarget) - step);
    logD(kModule, __FUNCTION__, __LINE__, "decoding began at %f past the target %f: seeking again from %f\n",
        unit.seconds, seekTarget, seekPoint);
    // Units and decoder references from the failed attempt must go before the demuxer moves, or
    // they would mix with those read from the new position. The resamplers are kept.
    clearAllBuffers();
    flushDecoders(false);
    endOfStream = false;
    draining = false;
    canRead = true;
    return demuxerSeek(seekPoint);
}

// Must accompany a jump in the input: a decoder that keeps its old reference frames would apply
// them to unrelated packets. Streams without an open decoder are passed over.
void FFmpegReaderVideo::flushDecoders(bool freeResamplers)
{
    for (auto& input : inputStreams) {
        if (input->codecContext != nullptr) {
            avcodec_flush_buffers(input->codecContext);
        }
        if (freeResamplers) {
            // swr_free also sets the pointer to null, so a resampler has to be created again
            // before the next conversion. Samples it still held from the old position go with it.
            swr_free(&input->swrContext);
        }
    }
}

// Prepares reading from a frame index, either on the open input or after opening the same url
// again. With exact set, targetReached starts false, so frames ahead of the target still count as
// lead-in.
void FFmpegReaderVideo::startBeforeFrameIdx(long frameIndex, bool exact, bool reopen)
{
    draining = true;
    if (reopen) {
        logD(kModule, __FUNCTION__, __LINE__, "reopen %s\n", url.c_str());
        // Copies are passed, so the arguments do not depend on the members url and config while
        // open works on this object.
        const std::string path = url;
        const ReaderConfig kept = config;
        (void)open(path, kept, "");
    } else {
        clearAllBuffers();
    }
    // Set after the reopen or the clearing, so that neither step can overwrite the choice made
    // here.
    targetReached = !exact;
    flushDecoders(false);
    seekFrame(frameIndex);
}

// Turns a frame index into a time on the stream's own clock, which need not start at zero, and
// hands it to seekToTarget.
bool FFmpegReaderVideo::seekFrame(long frameIndex)
{
    canRead = true;
    std::shared_ptr<InputStream> first = streamAt(firstVideoIndex);
    if (!first) {
        return false;
    }
    const float fps = first->frameRate;
    // With a first frame at 0.08 s and 25 fps, frame 50 lies at 0.08 + 2.0 = 2.08 s. An unknown
    // rate gives -1.0, which seeks to the start and also rules out retries, since seekTarget is
    // then not positive.
    return seekToTarget(fps > 0 ? firstFrameSeconds() + static_cast<double>(frameIndex) / fps : -1.0);
}

// Time of the first video frame according to the container: a start_time of 7200 in a 1/90000 time
// base is 0.08 s. A missing stream, an unset start time or an unusable time base counts as 0.
double FFmpegReaderVideo::firstFrameSeconds() const
{
    std::shared_ptr<InputStream> first = streamAt(firstVideoIndex);
    if (!first || first->stream == nullptr || first->stream->start_time == AV_NOPTS_VALUE || first->timeBase.den == 0) {
        return 0.0;
    }
    const double seconds = av_q2d(first->timeBase) * static_cast<double>(first->stream->start_time);
    return std::isfinite(seconds) ? seconds : 0.0;
}

// How far before a target the demuxer is sent so that the sound read with
// the pictures comes out whole from the target on. A sound decoder starts
// cold after a seek: the first coded unit it is given has no unit before it
// to overlap with, and its samples come out faded in (an AAC unit's first
// half-window: a beep there began 4 to 9 ms late). The demuxer puts the
// sound at the unit holding the key frame's time, so a target on or just
// after a key frame began with that faded unit. One coded unit more (and
// the codec's own pre-roll) is decoded first; what lies before the target
// is dropped (isSkipped, keepSoundWithin). Zero when no sound is read or
// its units do not overlap.
double FFmpegReaderVideo::soundPreRollSeconds() const
{
    double seconds = 0.0;
    for (const auto& input : inputStreams) {
        const AVStream* stream = input->stream;
        // Disabled streams deliver no packets, so they must not push the seek further back. The
        // result therefore depends on setStreamEnabled having been called before the seek.
        if (input->mediaType != AVMEDIA_TYPE_AUDIO || stream == nullptr || stream->discard == AVDISCARD_ALL) {
            continue;
        }
        const AVCodecParameters* par = stream->codecpar;
        // A frame_size of 0 or 1 means no fixed block of several samples, as with PCM, so there is
        // no overlap to warm up.
        if (par == nullptr || par->sample_rate <= 0 || par->frame_size <= 1) {
            continue;
        }
        // For example, 1024 samples at 48000 Hz give about 0.021 s; 960 plus a pre-roll of 3840
        // gives 0.1 s. The longest need among the enabled sound streams wins.
        const int samples = par->frame_size + std::max(0, par->seek_preroll);
        seconds = std::max(seconds, double(samples) / double(par->sample_rate));
    }
    return seconds;
}

// Common entry for seekFrame and startFromSeconds. It does not empty buffers or flush decoders;
// its callers do that first where it is needed.
bool FFmpegReaderVideo::seekToTarget(double target)
{
    // A new read starts here: the end and any error of the last one are over.
    seekTarget = target;
    // Two positions are kept apart: seekTarget is where output should begin, seekPoint is where
    // the demuxer is sent. A target of 2.0 with 0.1 s of pre-roll gives a seekPoint of 1.9; a
    // target of 0 or less passes through as it is.
    seekPoint = target > 0 ? std::max(0.0, target - soundPreRollSeconds()) : target;
    seekRetries = 0;
    endOfStream = false;
    draining = false;
    canRead = true;
    lastError = 0;
    damagedUnits = 0;
    return demuxerSeek(seekPoint);
}

// A bare demuxer seek: it adds no sound pre-roll and leaves seekTarget, seekPoint, seekRetries,
// targetReached, the buffers and the decoders as they were.
bool FFmpegReaderVideo::seekTime(double seconds)
{
    endOfStream = false;
    draining = false;
    canRead = true;
    return demuxerSeek(seconds);
}

// Converts the stream's duration from time base ticks. An unset duration (AV_NOPTS_VALUE) comes
// out hugely negative rather than 0, so callers have to test for <= 0 to catch both.
double FFmpegReaderVideo::streamDurationSeconds(int index) const
{
    std::shared_ptr<InputStream> input = streamAt(index);
    if (!input || input->stream == nullptr || input->timeBase.den == 0) {
        return 0.0;
    }
    return static_cast<double>(input->timeBase.num) * static_cast<double>(input->stream->duration)
        / static_cast<double>(input->timeBase.den);
}

// Starts a new read at a time. Unlike startBeforeFrameIdx it also frees the resamplers, so no
// delayed samples from the old position reach the new output.
bool FFmpegReaderVideo::startFromSeconds(double seconds, bool exact)
{
    targetReached = !exact;
    clearAllBuffers();
    flushDecoders(true);
    double duration = streamDurationSeconds(firstVideoIndex);
    if (duration <= 0) {
        duration = streamDurationSeconds(firstAudioIndex);
    }
    // The request is clamped to 0 and the duration: 12 s in a 10 s video becomes 10. When neither
    // the video nor the sound duration is known, the upper bound is 0 and reading starts at the
    // beginning.
    return seekToTarget(std::min(std::max(seconds, 0.0), std::max(duration, 0.0)));
}

// Finds the time by reading packets without decoding them, starting from the key frame before the
// given time. This moves the read position, so a new seek is needed before normal reading goes on.
// 0.0 is also the answer when no earlier packet is found.
double FFmpegReaderVideo::lastVideoTimeBefore(double seconds)
{
    endOfStream = false;
    draining = false;
    canRead = true;
    demuxerSeek(seconds);
    std::shared_ptr<InputStream> first = streamAt(firstVideoIndex);
    if (!first) {
        return 0.0;
    }
    double result = 0.0;
    while (true) {
        std::shared_ptr<AVData> unit = std::make_shared<AVData>();
        // Packets of other streams are read and dropped here, reusing the same unit; a failed read
        // ends the search with the best time so far.
        do {
            if (!readPacket(unit)) {
                return result;
            }
        } while (unit->streamIndex != firstVideoIndex);
        // Some containers leave pts unset on packets; the decoding time then stands in for it.
        const int64_t pts = unit->packet->pts != AV_NOPTS_VALUE ? unit->packet->pts : unit->packet->dts;
        const double t = av_q2d(first->timeBase) * static_cast<double>(pts);
        // With packets at 0.96, 1.00 and 1.04 and a limit of 1.02, the result moves to 1.00 and
        // the packet at 1.04 ends the loop. A packet exactly at the limit does not count as before
        // it.
        if (t < seconds) {
            result = t;
        } else {
            return result;
        }
    }
}

// ---------------------------------------------------------------- conversions

int64_t FFmpegReaderVideo::SecondsToPTS(double seconds, int streamIndex) const
{
    std::shared_ptr<InputStream> input = streamAt(streamIndex);
    if (!input || input->timeBase.den == 0) {
        return 0;
    }
    // Goes through whole microseconds: 1.5 s becomes 1500000, then 135000 in a 1/90000 time base.
    // Fractions of a microsecond are cut off.
    return av_rescale_q(static_cast<int64_t>(seconds * 1000000.0), AVRational { 1, 1000000 }, input->timeBase);
}

// The stream's start time is not subtracted, so the result is on the same clock as the times
// passed to the seek methods.
double FFmpegReaderVideo::PTSToSeconds(long long pts, int streamIndex) const
{
    std::shared_ptr<InputStream> input = streamAt(streamIndex);
    if (!input || input->timeBase.den == 0) {
        return 0.0;
    }
    return static_cast<double>(input->timeBase.num) * static_cast<double>(pts) / input->timeBase.den;
}

double FFmpegReaderVideo::FrameNbToSeconds(long long frameNumber, int streamIndex) const
{
    std::shared_ptr<InputStream> input = streamAt(streamIndex);
    if (!input) {
        return 0.0;
    }
    // The divisor -1 avoids dividing by zero when the rate is unknown; frame 50 then gives -50, a
    // negative time. Frame 0 is taken as time 0, whereas seekFrame adds firstFrameSeconds.
    const double fps = input->frameRate > 0 ? input->frameRate : -1.0;
    return static_cast<double>(frameNumber) / fps;
}

int64_t FFmpegReaderVideo::SecondsToFrameNb(double seconds, int streamIndex) const
{
    std::shared_ptr<InputStream> input = streamAt(streamIndex);
    if (!input) {
        return 0;
    }
    return roundHalfAway(static_cast<double>(input->frameRate) * seconds);
}

// ---------------------------------------------------------------- stream selection

void FFmpegReaderVideo::setStreamEnabled(int streamIndex, bool enable)
{
    std::shared_ptr<InputStream> input = streamAt(streamIndex);
    if (formatContext == nullptr || !input || input->stream == nullptr) {
        return;
    }
    // The flag sits on the AVStream, where the demuxer reads it and drops the stream's packets.
    // soundPreRollSeconds looks at the same flag.
    input->stream->discard = enable ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

// Works in two passes, as the largest stream is known only after all have been compared.
// firstVideoIndex is not changed, so seeking and the getFirst queries still refer to the earlier
// choice.
void FFmpegReaderVideo::enableLargestVideoStream()
{
    int best = -1;
    int64_t bestArea = -1;
    for (const auto& input : inputStreams) {
        if (input->mediaType != AVMEDIA_TYPE_VIDEO || input->stream == nullptr) {
            continue;
        }
        // Widening before the multiplication keeps large sizes from overflowing int.
        const int64_t area = static_cast<int64_t>(input->stream->codecpar->width) * input->stream->codecpar->height;
        // The strict comparison keeps the earlier stream on a tie, and the start value of -1 lets
        // even a stream of unknown size (area 0) be chosen.
        if (area > bestArea) {
            bestArea = area;
            best = input->index;
        }
    }
    for (const auto& input : inputStreams) {
        if (input->mediaType == AVMEDIA_TYPE_VIDEO) {
            setStreamEnabled(input->index, input->index == best);
        }
    }
}

void FFmpegReaderVideo::enableFirstVideoStream()
{
    for (const auto& input : inputStreams) {
        if (input->mediaType == AVMEDIA_TYPE_VIDEO) {
            // If firstVideoIndex matches no stream, the comparison fails for each one and all
            // video ends up disabled.
            setStreamEnabled(input->index, input->index == firstVideoIndex);
        }
    }
}

void FFmpegReaderVideo::enableFirstAudioStream()
{
    for (const auto& input : inputStreams) {
        if (input->mediaType == AVMEDIA_TYPE_AUDIO) {
            setStreamEnabled(input->index, input->index == firstAudioIndex);
        }
    }
}

void FFmpegReaderVideo::enableVideoStreams(bool enable)
{
    for (const auto& input : inputStreams) {
        if (input->mediaType == AVMEDIA_TYPE_VIDEO) {
            setStreamEnabled(input->index, enable);
        }
    }
}

void FFmpegReaderVideo::enableAudioStreams(bool enable)
{
    for (const auto& input : inputStreams) {
        if (input->mediaType == AVMEDIA_TYPE_AUDIO) {
            setStreamEnabled(input->index, enable);
        }
    }
}

void FFmpegReaderVideo::enableDataStreams(bool enable)
{
    for (const auto& input : inputStreams) {
        // Covers whatever is neither picture nor sound, subtitles and attachments included.
        if (input->mediaType != AVMEDIA_TYPE_VIDEO && input->mediaType != AVMEDIA_TYPE_AUDIO) {
            setStreamEnabled(input->index, enable);
        }
    }
}

// ---------------------------------------------------------------- queries

std::shared_ptr<InputStream> FFmpegReaderVideo::getFirstVideoStream() const
{
    if (firstVideoIndex < 0 || firstVideoIndex >= streamCount) {
        return nullptr;
    }
    return streamAt(firstVideoIndex);
}

std::shared_ptr<InputStream> FFmpegReaderVideo::getFirstAudioStream() const
{
    if (firstAudioIndex < 0 || firstAudioIndex >= streamCount) {
        return nullptr;
    }
    return streamAt(firstAudioIndex);
}

int FFmpegReaderVideo::getFirstVideoCodec() const
{
    std::shared_ptr<InputStream> first = streamAt(firstVideoIndex);
    // 0 is AV_CODEC_ID_NONE, so a missing stream reads as no codec.
    return first && first->stream != nullptr ? first->stream->codecpar->codec_id : 0;
}

double FFmpegReaderVideo::getFirstVideoDuration() const
{
    // Milliseconds, while streamDurationSeconds works in seconds: 2.5 s is returned as 2500.
    return streamDurationSeconds(firstVideoIndex) * 1000.0;
}

double FFmpegReaderVideo::getFirstAudioDuration() const
{
    return streamDurationSeconds(firstAudioIndex) * 1000.0;
}

int64_t FFmpegReaderVideo::getFirstVideoNbFrames() const
{
    std::shared_ptr<InputStream> first = streamAt(firstVideoIndex);
    if (!first || first->stream == nullptr) {
        return 0;
    }
    // nb_frames is the number the container declares, 0 if it gives none, not a count of decoded
    // frames. The configured padding frames are taken off: 300 with 2 of padding gives 298.
    return first->stream->nb_frames - config.paddingEmptyFrames;
}

float FFmpegReaderVideo::getFirstVideoFPS() const
{
    std::shared_ptr<InputStream> first = streamAt(firstVideoIndex);
    return first ? first->frameRate : 0.f;
}

// Changes the rate used by seekFrame, the retry tolerance, the frame number conversions and the
// duration of fed packets. The AVStream keeps its own rate.
void FFmpegReaderVideo::setFirstVideoFPS(float fps)
{
    if (std::shared_ptr<InputStream> first = streamAt(firstVideoIndex)) {
        first->frameRate = fps;
    }
}

void FFmpegReaderVideo::getVideoStreamIndices(std::vector<int>& indices) const
{
    indices.clear();
    for (const auto& input : inputStreams) {
        if (input->mediaType == AVMEDIA_TYPE_VIDEO) {
            indices.push_back(input->index);
        }
    }
}

void FFmpegReaderVideo::getAudioStreamIndices(std::vector<int>& indices) const
{
    indices.clear();
    for (const auto& input : inputStreams) {
        if (input->mediaType == AVMEDIA_TYPE_AUDIO) {
            indices.push_back(input->index);
        }
    }
}

// Without a video stream the outputs are left as they were, so the caller must initialise them.
void FFmpegReaderVideo::getFirstVideoResolution(int& width, int& height) const
{
    std::shared_ptr<InputStream> first = streamAt(firstVideoIndex);
    if (!first || first->stream == nullptr) {
        return;
    }
    width = first->stream->codecpar->width;
    height = first->stream->codecpar->height;
}

void FFmpegReaderVideo::getVideoResolution(int& width, int& height, int layout) const
{
    std::shared_ptr<InputStream> first = streamAt(firstVideoIndex);
    if (!first || first->stream == nullptr) {
        return;
    }
    std::vector<int> videos;
    getVideoStreamIndices(videos);
    const int w = first->stream->codecpar->width;
    const int h = first->stream->codecpar->height;
    // Two video streams are treated as halves of one picture, each with the first one's size. From
    // 1920x1080, layout 1 gives 3840x1080, layout 0 stays 1920x1080 and other values give
    // 1920x2160. Disabled streams still count, and with none or more than two the outputs stay
    // untouched.
    if (videos.size() == 2) {
        width = layout == 1 ? 2 * w : w;
        height = (layout != 0 && layout != 1) ? 2 * h : h;
    } else if (videos.size() == 1) {
        width = w;
        height = h;
    }
}

// ---------------------------------------------------------------- fed input

int FFmpegReaderVideo::openFakeStream(std::vector<StreamConfig> streams, ReaderConfig newConfig, std::string debugPath)
{
    const clock_t begin = clock();
    config = newConfig;
    debugConfig = FFmpegDebugger::DebugConfig {};
    debugConfig.configPath = debugPath;
    if (!debugPath.empty()) {
        FFmpegDebugger::getDebugConfig(debugConfig);
    }
    release();
    resetReadingState();
    // From here on demuxerSeek refuses to seek, since packets come from addFakePacket and cannot
    // be read again.
    fakeMode = true;
    buildDeviceList();
    url = "fake";
    liveThreaded = false;
    {
        std::lock_guard<std::mutex> lock(fedQueuesMutex);
        // One empty queue per configured stream, in the same order in which the AVStreams are made
        // below, so one index addresses both.
        fedQueues.assign(streams.size(), {});
    }
    // This context has no input behind it; it holds the stream descriptions, so that
    // openInputStreams has AVStreams to work from.
    formatContext = avformat_alloc_context();
    if (formatContext == nullptr) {
        return -3;
    }
    formatContext->max_delay = 4;
    for (const StreamConfig& s : streams) {
        AVStream* st = avformat_new_stream(formatContext, nullptr);
        if (st == nullptr) {
            return -3;
        }
        st->codecpar->codec_type = static_cast<AVMediaType>(s.mediaType);
        st->codecpar->codec_id = static_cast<AVCodecID>(s.codecId);
        st->time_base = s.timeBase;
        if (s.mediaType == AVMEDIA_TYPE_AUDIO) {
            st->codecpar->sample_rate = s.sampleRate;
            av_channel_layout_copy(&st->codecpar->ch_layout, &s.channelLayout);
        } else if (s.mediaType == AVMEDIA_TYPE_VIDEO) {
            st->codecpar->width = s.width;
            st->codecpar->height = s.height;
            // The rate becomes a fraction whose numerator and denominator stay within 65535.
            st->avg_frame_rate = av_d2q(s.frameRate, 65535);
        }
    }
    ensureConverter();
    opened = openInputStreams();
    if (!opened) {
        return -3;
    }
    endOfStream = false;
    draining = false;
    canRead = true;
    logD(kModule, __FUNCTION__, __LINE__, "open device elapse: %ld", static_cast<long>(clock() - begin));
    return openResult();
}

void FFmpegReaderVideo::addFakePacket(long long pts, void* data, int size, int streamIndex)
{
    size_t queues = 0;
    {
        std::lock_guard<std::mutex> lock(fedQueuesMutex);
        queues = fedQueues.size();
    }
    // An empty packet is allowed, with or without a data pointer; a null pointer with a positive
    // size is refused before memcpy could read from it.
    if (streamIndex < 0 || static_cast<size_t>(streamIndex) >= queues || size < 0 || (size > 0 && data == nullptr)) {
        logD(kModule, __FUNCTION__, __LINE__, "addFakePacket failed! stream_idx %d and stream size %d mismatch\n",
            streamIndex, static_cast<int>(queues));
        return;
    }
    auto unit = std::make_shared<AVData>();
    unit->packet = av_packet_alloc();
    if (unit->packet == nullptr || av_new_packet(unit->packet, size) < 0) {
        return;
    }
    if (size > 0) {
        // The bytes are copied into a buffer owned by the packet, so the caller may reuse or free
        // its own as soon as the call returns.
        std::memcpy(unit->packet->data, data, static_cast<size_t>(size));
    }
    unit->clockTicks = clock();
    unit->packet->pts = pts;
    // The caller supplies a single time, in ticks of the stream's time base, which serves for both
    // presentation and decoding.
    unit->packet->dts = pts;
    setStream(unit, streamIndex);
    unit->packet->stream_index = streamIndex;
    std::shared_ptr<InputStream> input = streamAt(streamIndex);
    if (input && input->mediaType == AVMEDIA_TYPE_VIDEO && input->frameRate > 0 && input->timeBase.num > 0) {
        // One frame's length in ticks, cut to a whole number: 30 fps in a 1/1000 time base gives
        // 33. The checks above keep both divisors from being zero.
        unit->packet->duration = static_cast<int64_t>(1.0 / input->frameRate / av_q2d(input->timeBase));
    }
    // The packet is built before the lock is taken, so a thread using the queues waits just for
    // the push.
    std::lock_guard<std::mutex> lock(fedQueuesMutex);
    fedQueues[static_cast<size_t>(streamIndex)].push_back(unit);
}

namespace {

// The width and height a PNG file's header gives (big-endian at 16 and 20),
// read through the demuxer's own file, the one opened and checked, never by
// the path again; its place in the file is kept. False for a file that is no
// PNG file (a PNG track inside a movie) or cannot be read there.
bool pngHeaderSize(AVIOContext* io, uint32_t& width, uint32_t& height)
{
    if (!io || !(io->seekable & AVIO_SEEKABLE_NORMAL)) {
        return false;
    }
    const int64_t at = avio_tell(io);
    unsigned char header[24] = { 0 };
    // The outcome is stored rather than acted on, because the old position must be restored first
    // even when the read falls short; otherwise the demuxer would go on from the wrong place.
    const bool read = avio_seek(io, 0, SEEK_SET) == 0 && avio_read(io, header, sizeof(header)) == int(sizeof(header));
    if (at < 0 || avio_seek(io, at, SEEK_SET) != at || !read) {
        return false;
    }
    static const unsigned char kSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    // The first chunk starts at byte 8 with a four-byte length, so its type name is at 12 and the
    // size follows at 16.
    if (std::memcmp(header, kSignature, sizeof(kSignature)) != 0 || std::memcmp(header + 12, "IHDR", 4) != 0) {
        return false;
    }
    auto be32 = [&](int offset) {
        // Each byte is widened before the shift, so a high first byte cannot spill into a sign
        // bit. Bytes 00 00 07 80 give 1920.
        return (static_cast<uint32_t>(header[offset]) << 24) | (static_cast<uint32_t>(header[offset + 1]) << 16)
            | (static_cast<uint32_t>(header[offset + 2]) << 8) | header[offset + 3];
    };
    width = be32(16);
    height = be32(20);
    // The upper bound matters because getStreams casts both values to int.
    return width > 0 && height > 0 && width <= 0x7fffffff && height <= 0x7fffffff;
}

} // namespace

// Lists a file's streams without opening decoders, closing whatever this reader had open. The
// entries point at AVStreams owned by formatContext, so those pointers hold only until it is
// released. An empty list is returned on failure.
std::vector<std::shared_ptr<InputStream>> FFmpegReaderVideo::getStreams(std::string path)
{
    std::vector<std::shared_ptr<InputStream>> result;
    release();
    resetReadingState();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "timeout", "100000", 0);
    const bool ok = openDemuxer(path, &options);
    // Freed before the result is checked, so that options left unused do not leak on the failing
    // path either.
    av_dict_free(&options);
    if (!ok) {
        return result;
    }
    const int ret = avformat_find_stream_info(formatContext, nullptr);
    startTick = -1;
    if (ret < 0) {
        logE(kModule, __FUNCTION__, __LINE__, "Cannot find stream information for %s\n", path.c_str());
        logFFmpegError(__FUNCTION__, __LINE__, ret);
        return result;
    }
    for (unsigned i = 0; i < formatContext->nb_streams; ++i) {
        AVStream* st = formatContext->streams[i];
        auto input = std::make_shared<InputStream>();
        input->index = static_cast<int>(i);
        input->stream = st;
        input->mediaType = st->codecpar->codec_type;
        input->codecId = st->codecpar->codec_id;
        input->codecName = avcodec_get_name(st->codecpar->codec_id);
        input->timeBase = st->time_base;
        // Catches 0 as well as the negative AV_NOPTS_VALUE and falls back to the container's
        // duration in microseconds: 10000000 becomes 900000 ticks of 1/90000. It is written to the
        // AVStream, where streamDurationSeconds would read it.
        if (st->duration < 1 && formatContext->duration > 0) {
            st->duration = av_rescale_q(formatContext->duration, AVRational { 1, 1000000 }, st->time_base);
        }
        input->rotation = streamRotation(st);
        if (input->mediaType == AVMEDIA_TYPE_AUDIO) {
            input->sampleRate = st->codecpar->sample_rate;
            av_channel_layout_copy(&input->channelLayout, &st->codecpar->ch_layout);
        } else if (input->mediaType == AVMEDIA_TYPE_VIDEO) {
            input->frameRate = streamFrameRate(st);
        }
        uint32_t w = 0, h = 0;
        // For a PNG file the size in its own header replaces the probed one. A PNG track inside
        // another container fails the signature test and keeps its values.
        if (input->codecId == AV_CODEC_ID_PNG && pngHeaderSize(formatContext->pb, w, h)) {
            st->codecpar->width = static_cast<int>(w);
            st->codecpar->height = static_cast<int>(h);
        }
        result.push_back(input);
    }
    return result;
}

} // namespace ffmpeg
} // namespace velmor
