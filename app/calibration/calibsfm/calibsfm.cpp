// The stereo camera's calibration tool:
//
//   Test.CalibSfm -work_img MEDIA -output_txt RIG.txt -stats_txt STATUS.txt
//
// Reads the first frame of MEDIA (a photo or a video; both lenses side by
// side) and the lens rig from its camera metadata, refines the two lenses
// with the calibration driver in stereo mode, and writes the rig in text form
// (the refined lenses followed by any further cameras of the metadata rig,
// unchanged) and a status file of the match figures. The rig file is written
// only when the result is good enough, under a temporary name renamed at the
// end. Exit status 0 on success; on failure one of these lines goes to the
// standard output and the status is 1:
//   "<MEDIA> is not a valid image file"
//   "cache process failed: ..."       (no usable rig, no work folder, no write)
//   "calibration process failed"
//   "no enough feature points: ..."   (the match figures are below the limits)
// Wrong arguments: a usage text on the standard error and status 2.

#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegreadervideo.h"
#include "media_io/image/imagecodecmanager.h"
#include "ve_calib/calib/velmor_calibration.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Limits of a stereo (VR180) calibration result.
constexpr int kMinMatches = 10;
constexpr float kMaxXError = 20.0f;
constexpr float kMaxYError = 6.0f;

int usage()
{
    std::fprintf(stderr, "usage: Test.CalibSfm -work_img MEDIA -output_txt RIG.txt -stats_txt STATUS.txt\n");
    return 2;
}

int fail(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return 1;
}

bool isPhoto(const std::string& path)
{
    return velmor::ImageCodecManager::instance()->format(path) != "UNKNOWN";
}

cv::Mat firstVideoFrame(const std::string& path)
{
    velmor::ffmpeg::FFmpegReaderVideo reader;
    velmor::ffmpeg::FFmpegReaderVideo::ReaderConfig config;
    config.outputLayout = 1; // packed BGR
    config.bitDepthMode = 1; // 8-bit
    config.decodeThreads = 2;
    if (reader.open(path, config, "") < 1) {
        return cv::Mat();
    }
    std::shared_ptr<velmor::ffmpeg::AVData> unit;
    if (!reader.readVideoFrame(unit, true, false) || !unit) {
        return cv::Mat();
    }
    return unit->image.clone();
}

// The frame as 8-bit BGR; empty when it cannot be made.
cv::Mat toBgr8(const cv::Mat& frame)
{
    if (frame.empty()) {
        return frame;
    }
    cv::Mat out = frame;
    if (out.depth() == CV_16U) {
        out.convertTo(out, CV_8U, 1.0 / 257.0);
    } else if (out.depth() != CV_8U) {
        return cv::Mat();
    }
    if (out.channels() == 1) {
        cv::cvtColor(out, out, cv::COLOR_GRAY2BGR);
    } else if (out.channels() == 4) {
        cv::cvtColor(out, out, cv::COLOR_BGRA2BGR);
    } else if (out.channels() != 3) {
        return cv::Mat();
    }
    return out;
}

// The first two cameras in the calibration's form for a side-by-side frame:
// a rig whose lenses are half the frame wide is widened (widths doubled,
// the second principal point moved into the right half); one as wide as the
// frame is taken as it is. `widened` tells which.
bool calibrationRig(const velmor::opencv::Rig& rig, const cv::Size& frame, velmor::opencv::Rig& out, bool& widened)
{
    if (rig.cams.size() < 2) {
        return false;
    }
    out = velmor::opencv::Rig();
    out.cams.assign(rig.cams.begin(), rig.cams.begin() + 2);
    out.num_cams = 2;
    const int width = out.cams[0].width;
    if (width <= 0 || out.cams[1].width != width || out.cams[0].height != frame.height) {
        return false;
    }
    if (width == frame.width) {
        widened = false;
        return true;
    }
    if (2 * width != frame.width) {
        return false;
    }
    widened = true;
    for (velmor::opencv::Camera& c : out.cams) {
        c.width *= 2;
    }
    cv::Matx33d K = out.cams[1].K;
    K(0, 2) += width;
    out.cams[1].set_KD(K, out.cams[1].D, out.cams[1].Dinv);
    return true;
}

void narrow(velmor::opencv::Rig& rig)
{
    for (velmor::opencv::Camera& c : rig.cams) {
        c.width /= 2;
    }
    cv::Matx33d K = rig.cams[1].K;
    K(0, 2) -= rig.cams[1].width;
    rig.cams[1].set_KD(K, rig.cams[1].D, rig.cams[1].Dinv);
}

bool writeStatus(const std::string& path, const velmor::Stats& stats, bool accepted)
{
    // Written beside its name and renamed over it, never through a link.
    const auto stream = velmor::FileStream::getOutputFileStream(path);
    if (!stream) {
        return false;
    }
    std::ofstream& out = *stream;
    out << "accepted=" << (accepted ? 1 : 0) << "\n"
        << "match_count=" << stats.match_count << "\n"
        << "match_count_left=" << stats.match_count_left << "\n"
        << "match_count_mid=" << stats.match_count_mid << "\n"
        << "match_count_right=" << stats.match_count_right << "\n"
        << "x_err_pixel=" << stats.x_err_pixel << "\n"
        << "y_err_pixel=" << stats.y_err_pixel << "\n"
        << "x_err_parallax=" << stats.x_err_parallax << "\n"
        << "y_err_parallax=" << stats.y_err_parallax << "\n";
    return velmor::FileStream::finish(stream);
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (i + 1 >= argc || (key != "-work_img" && key != "-output_txt" && key != "-stats_txt")) {
            return usage();
        }
        options[key] = argv[i + 1];
    }
    const std::string media = options["-work_img"];
    const std::string output = options["-output_txt"];
    const std::string status = options["-stats_txt"];
    if (media.empty() || output.empty() || status.empty()) {
        return usage();
    }

    velmor::OrvaneMetadata metadata;
    cv::Mat frame;
    std::error_code ec;
    if (fs::is_regular_file(media, ec)) {
        if (isPhoto(media)) {
            frame = velmor::ImageCodecManager::instance()->decode(media);
            (void)velmor::OrvaneParser::parseImage(media, metadata, "");
        } else {
            frame = firstVideoFrame(media);
            if (!frame.empty()) {
                (void)velmor::OrvaneParser::parseVideo(media, metadata, true, false);
            }
        }
    }
    frame = toBgr8(frame);
    if (frame.empty()) {
        return fail(media + " is not a valid image file");
    }
    velmor::opencv::Rig start;
    bool widened = false;
    if (!metadata.hasRig || !calibrationRig(metadata.rig, frame.size(), start, widened)) {
        return fail("cache process failed: the media carries no two-lens rig of the frame's size");
    }
    const fs::path folder = fs::path(output).parent_path();
    const fs::path cache = folder / "cache_stereo";
    fs::create_directories(cache, ec);
    if (ec || !fs::is_directory(cache)) {
        return fail("cache process failed: no work folder " + cache.string());
    }

    velmor::Stats stats;
    velmor::opencv::Rig result;
    if (!velmor::VelmorCalibration::doCalibration(
            { frame }, stats, start, result, "2lens_3d", "sfm", cache.string(), false, false, false, false)
        || result.cams.size() < 2) {
        (void)writeStatus(status, stats, false);
        return fail("calibration process failed");
    }
    std::printf("match_count_left: %d, match_count_right: %d, x_err_pixel: %f, y_err_pixel: %f\n",
        stats.match_count_left, stats.match_count_right, stats.x_err_pixel, stats.y_err_pixel);
    const bool accepted = stats.match_count_left > kMinMatches && stats.match_count_right > kMinMatches
        && stats.x_err_pixel < kMaxXError && stats.y_err_pixel < kMaxYError;
    if (!writeStatus(status, stats, accepted)) {
        return fail("cache process failed: the status file cannot be written");
    }
    if (!accepted) {
        return fail("no enough feature points: the matches do not meet the limits");
    }

    if (widened) {
        narrow(result);
    }
    velmor::opencv::Rig refined = metadata.rig;
    refined.cams[0] = result.cams[0];
    refined.cams[1] = result.cams[1];
    const std::string part = output + ".part";
    if (!refined.saveTxt(part)) {
        fs::remove(part, ec);
        return fail("cache process failed: the rig file cannot be written");
    }
    fs::rename(part, output, ec);
    if (ec) {
        fs::remove(part, ec);
        return fail("cache process failed: the rig file cannot be written");
    }
    std::printf("calibration succeeded: %s\n", output.c_str());
    return 0;
}
