// Writes a video file: one muxer plus one encoder per stream, in the order the
// streams were added. open, add streams and set them, openOutputIO, hand over
// pictures and audio units, release.
#pragma once

#include "media_io/ffmpeg/outputstream.h"

#include <memory>
#include <string>
#include <vector>

struct AVFrame;
namespace cv {
class Mat;
}

namespace velmor {
namespace ffmpeg {

class FFmpegEncoder;
class FFmpegMuxer;

class FFmpegWriterVideo {
public:
    FFmpegWriterVideo();
    ~FFmpegWriterVideo();
    FFmpegWriterVideo(const FFmpegWriterVideo&) = delete;
    FFmpegWriterVideo& operator=(const FFmpegWriterVideo&) = delete;

    [[nodiscard]] bool open(std::string path, WriterConfig config, std::string formatName);
    std::shared_ptr<OutputStream> addVideoStream();
    std::shared_ptr<OutputStream> addAudioStream();
    // 1 or 2 (the video encoder fell back from hardware to the CPU); -1 when the header was not
    // written.
    [[nodiscard]] int openOutputIO(bool dump);

    [[nodiscard]] bool encode(std::shared_ptr<AVData>& unit);
    // A packed picture for the first video stream, numbered by the encoder.
    [[nodiscard]] bool operator<<(const cv::Mat& picture);
    [[nodiscard]] bool encode(const cv::Mat& picture, int frameIndex, double seconds, int streamIndex);
    [[nodiscard]] bool encode(
        const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, int frameIndex, double seconds, int streamIndex);
    [[nodiscard]] bool encode(const cv::Mat& y, const cv::Mat& uv, int frameIndex, double seconds, int streamIndex);
    // The unit made for the frame takes it over and frees it.
    [[nodiscard]] bool encode(AVFrame* frame, int frameIndex, double seconds, int streamIndex);
    // A unit stamped for a stream (-1: the first video stream); empty when there is no such
    // stream or its encoder is not open.
    std::shared_ptr<AVData> makeAVData(int frameIndex, double seconds, int streamIndex);
    [[nodiscard]] bool writePacket(std::shared_ptr<AVData>& unit);

    void getFirstVideoResolution(int& width, int& height);
    double getOverallBitrate();
    double getFirstVideoFPS();

    // Drains the encoders and finishes the file; false when something could not be written.
    bool release();

    const std::string& outputFormatName() const { return formatName; }
    std::shared_ptr<FFmpegMuxer> muxer;

private:
    int streamFor(int streamIndex) const;

    WriterConfig writerConfig;
    std::string formatName;
    std::vector<std::shared_ptr<FFmpegEncoder>> encoders;
};

} // namespace ffmpeg
} // namespace velmor
