/*
 * Joins a muxer with one encoder per stream by position: the add calls grow both lists in step, so
 * encoders[i] serves the muxer's stream i. The encode overloads that take pictures stamp a unit
 * through makeAVData and pass it to encode(unit), which runs it through the stream's encoder and
 * writes the packets that come out. makeAVData refuses a stream whose encoder has no context, so
 * openOutputIO has to come first. release drains what the encoders still hold before it closes the
 * muxer.
 */
#include "media_io/ffmpeg/ffmpegwritervideo.h"

#include "base/velog.h"
#include "media_io/ffmpeg/ffmpegencoder.h"
#include "media_io/ffmpeg/ffmpegmuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <opencv2/core/mat.hpp>

namespace velmor {
namespace ffmpeg {

namespace {
const char* const kTag = "FFmpegWriterVideo";
}

FFmpegWriterVideo::FFmpegWriterVideo()
    : muxer(std::make_shared<FFmpegMuxer>())
{
}

FFmpegWriterVideo::~FFmpegWriterVideo()
{
    // The result is lost here, so a caller that must know whether the last packets were written
    // calls release itself first.
    release();
}

bool FFmpegWriterVideo::open(std::string path, WriterConfig config, std::string name)
{
    writerConfig = config;
    const size_t at = path.find_first_not_of(" \t\n\v\f\r");
    path = at == std::string::npos ? std::string() : path.substr(at);
    // With no name given, the text after the last dot names the format: " /tmp/a.mkv" is cut to
    // "/tmp/a.mkv" and gives "mkv". A path without a dot is taken whole.
    if (name.empty()) {
        const size_t dot = path.rfind('.');
        name = dot == std::string::npos ? path : path.substr(dot + 1);
    }
    formatName = name;
    // An earlier file is finished first. release also clears its encoders, so the positions of the
    // new streams start at zero again.
    if (muxer->isHeaderWritten() || muxer->hasContext())
        release();
    return muxer->open(path, writerConfig, formatName);
}

std::shared_ptr<OutputStream> FFmpegWriterVideo::addVideoStream()
{
    // Only created here; openOutputIO opens it later, once the caller has set up the returned
    // stream.
    encoders.push_back(std::make_shared<FFmpegEncoder>());
    return muxer->addVideoStream();
}

std::shared_ptr<OutputStream> FFmpegWriterVideo::addAudioStream()
{
    encoders.push_back(std::make_shared<FFmpegEncoder>());
    return muxer->addAudioStream();
}

int FFmpegWriterVideo::openOutputIO(bool dump)
{
    int result = 1;
    const auto& streams = muxer->outputStreams();
    for (size_t i = 0; i < streams.size() && i < encoders.size(); ++i) {
        const auto& stream = streams[i];
        // Has to happen before openEncoder is handed the stream. It replaces whatever audio codec
        // the caller chose.
        if (stream->mediaType == AVMEDIA_TYPE_AUDIO && (formatName == "mp4" || formatName == "MP4"))
            stream->config.codecId = AV_CODEC_ID_AAC;
        const int r = encoders[i]->openEncoder(writerConfig, stream, int(i), muxer->wantsGlobalHeader());
        if (r < 0)
            break;
        if (stream->mediaType == AVMEDIA_TYPE_VIDEO)
            result = r;
    }
    return muxer->openStreams(dump) ? result : -1;
}

int FFmpegWriterVideo::streamFor(int streamIndex) const
{
    // An explicit index is passed on unchecked; makeAVData does the range check.
    if (streamIndex >= 0)
        return streamIndex;
    const auto& streams = muxer->outputStreams();
    for (size_t i = 0; i < streams.size(); ++i)
        if (streams[i]->mediaType == AVMEDIA_TYPE_VIDEO)
            return int(i);
    return -1;
}

std::shared_ptr<AVData> FFmpegWriterVideo::makeAVData(int frameIndex, double seconds, int streamIndex)
{
    const int index = streamFor(streamIndex);
    const auto& streams = muxer->outputStreams();
    // The -1 of streamFor is caught before the casts, which would turn it into a huge index.
    if (index < 0 || size_t(index) >= streams.size() || size_t(index) >= encoders.size()
        || !encoders[size_t(index)]->context()) {
        logE(kTag, __FUNCTION__, __LINE__, "no open stream %d to stamp a unit for\n", streamIndex);
        return nullptr;
    }
    auto unit = std::make_shared<AVData>();
    unit->streamIndex = index;
    unit->frameIndex = frameIndex;
    unit->seconds = seconds;
    unit->mediaType = streams[size_t(index)]->mediaType == AVMEDIA_TYPE_AUDIO ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    unit->width = streams[size_t(index)]->config.width;
    unit->height = streams[size_t(index)]->config.height;
    // Taken from the encoder's context rather than the stream's config, so the unit carries what
    // the encoder was opened with.
    const AVCodecContext* ctx = encoders[size_t(index)]->context();
    unit->pixelFormat = ctx->pix_fmt;
    unit->codecId = ctx->codec_id;
    return unit;
}

bool FFmpegWriterVideo::encode(std::shared_ptr<AVData>& unit)
{
    if (!unit || unit->streamIndex < 0 || size_t(unit->streamIndex) >= encoders.size()) {
        logE(kTag, __FUNCTION__, __LINE__, "no encoder for stream %d\n", unit ? unit->streamIndex : -1);
        return false;
    }
    FFmpegEncoder& encoder = *encoders[size_t(unit->streamIndex)];
    if (!encoder.encode(unit))
        return false;
    bool ok = true;
    // One unit can yield no packet or several, as an encoder may hold pictures back. The write
    // stands before `&& ok`, so after a failed write the remaining packets are still taken out and
    // tried.
    while (std::shared_ptr<AVData> packet = encoder.popBuffer())
        ok = muxer->writePacket(packet) == 0 && ok;
    return ok;
}

bool FFmpegWriterVideo::operator<<(const cv::Mat& picture)
{
    return encode(picture, -1, -1.0, -1);
}

bool FFmpegWriterVideo::encode(const cv::Mat& picture, int frameIndex, double seconds, int streamIndex)
{
    std::shared_ptr<AVData> unit = makeAVData(frameIndex, seconds, streamIndex);
    if (!unit)
        return false;
    unit->image = picture;
    return encode(unit);
}

bool FFmpegWriterVideo::encode(
    const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, int frameIndex, double seconds, int streamIndex)
{
    std::shared_ptr<AVData> unit = makeAVData(frameIndex, seconds, streamIndex);
    if (!unit)
        return false;
    unit->planeY = y;
    unit->planeU = u;
    unit->planeV = v;
    return encode(unit);
}

bool FFmpegWriterVideo::encode(const cv::Mat& y, const cv::Mat& uv, int frameIndex, double seconds, int streamIndex)
{
    std::shared_ptr<AVData> unit = makeAVData(frameIndex, seconds, streamIndex);
    if (!unit)
        return false;
    unit->planeY = y;
    unit->planeUV = uv;
    return encode(unit);
}

bool FFmpegWriterVideo::encode(AVFrame* frame, int frameIndex, double seconds, int streamIndex)
{
    std::shared_ptr<AVData> unit = makeAVData(frameIndex, seconds, streamIndex);
    if (!unit) {
        // The caller gives up the frame on this path too. Only the local copy of the pointer is
        // cleared, so the caller's own must not be used afterwards.
        av_frame_free(&frame);
        return false;
    }
    unit->frame = frame;
    return encode(unit);
}

bool FFmpegWriterVideo::writePacket(std::shared_ptr<AVData>& unit)
{
    return muxer->writePacket(unit) == 0;
}

void FFmpegWriterVideo::getFirstVideoResolution(int& width, int& height)
{
    muxer->getFirstVideoResolution(width, height);
}

double FFmpegWriterVideo::getOverallBitrate()
{
    return muxer->getOverallBitrate();
}

double FFmpegWriterVideo::getFirstVideoFPS()
{
    return muxer->getFirstVideoFPS();
}

bool FFmpegWriterVideo::release()
{
    bool ok = true;
    for (auto& encoder : encoders) {
        if (!encoder->isOpened())
            continue;
        // Flushing makes the encoder give out what it held back. Those packets must be written
        // before the encoder is released and before the muxer finishes the file.
        encoder->flushEncoder();
        while (std::shared_ptr<AVData> packet = encoder->popBuffer())
            ok = muxer->writePacket(packet) == 0 && ok;
        encoder->release();
    }
    encoders.clear();
    // The muxer is released whatever ok says, because its call stands first.
    return muxer->release() && ok;
}

} // namespace ffmpeg
} // namespace velmor
