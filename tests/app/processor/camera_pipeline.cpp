/*
 * Makes synthetic two-lens camera clips, brings them in through the importer and runs them through
 * a real export. A clip starts from the shared panorama or from frames rendered for a motion, and
 * gets its tone, tag block and optional IMU box in writeCameraClip. importClip turns the file into
 * the item that panoramaConfig and exportItem work on, and decodeFrame reads pictures back for
 * comparison. The same motion can drive both the pictures and the IMU record, so the two agree in
 * time.
 */
#include "camera_pipeline.h"

#include "app/project/data/datamanager.h"
#include "camerafile/camerafile.h"
#include "camerafile/camerafile_video.h"
#include "camerafile/orvane_clips.h"
#include "fisheyepair/fisheye_pair.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "media_io/ffmpeg/outputstream.h"
#include "media_io/metadata/boxparser.h"
#include "support/importedsource/importedsource.h"
#include "motion/motion_clip.h"
#include "stills/stillfixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>

namespace cf = vetest::camerafile;

namespace pipelinetest {

bool waitFor(const std::function<bool()>& done, int ms)
{
    return exporttest::waitFor(done, ms);
}

const cv::Mat& panorama()
{
    // Rendered on the first call only; the returned reference stays valid for the rest of the run.
    static const cv::Mat p = vetest::syntheticPanorama(kOutW, kOutH);
    return p;
}

// The camera clip: both lenses side by side, H.264 with AAC sound (stereo, or the four
// microphones as 4.0), and the camera's tag block.
// `frameAt` gives frame j's two lenses side by side (default: the still panorama); `extraBoxes`
// are appended after the camera's tag block (e.g. its IMU record).
std::string writeCameraClip(const std::string& path, int frames, int channels,
    const std::function<cv::Mat(int)>& frameAt, const std::string& extraBoxes, int lensSize, bool cameraTags,
    const std::vector<float>& channelGains)
{
    using namespace velmor::ffmpeg;
    // This one rig both renders the lenses and is written into the RIG tag below, so the
    // calibration an importer reads matches the pictures.
    const velmor::opencv::Rig rig = vetest::fisheyeRig(lensSize);
    const std::vector<cv::Mat> lenses = vetest::renderRigLenses(panorama(), rig);
    cv::Mat frame;
    cv::hconcat(lenses[0], lenses[1], frame);

    FFmpegWriterVideo writer;
    WriterConfig config;
    EXPECT_TRUE(writer.open(path, config, ""));
    auto video = writer.addVideoStream();
    video->set(CODEC_NAME, "libx264");
    // The size comes from the still frame even when frameAt supplies the pictures, so those must
    // also be two lensSize squares side by side, 640 x 320 for a lensSize of 320.
    video->set(WIDTH, frame.cols);
    video->set(HEIGHT, frame.rows);
    video->set(FPS, 30.0);
    video->set(CRF, 12);
    video->set(PRESET, "veryfast");
    auto audio = writer.addAudioStream();
    audio->config.sampleRate = 48000;
    if (channels == 4) {
        av_channel_layout_uninit(&audio->config.channelLayout);
        AVChannelLayout quad = AV_CHANNEL_LAYOUT_4POINT0;
        av_channel_layout_copy(&audio->config.channelLayout, &quad);
    }
    EXPECT_GE(writer.openOutputIO(false), 0);
    for (int i = 0; i < frames; ++i) {
        EXPECT_TRUE(writer << (frameAt ? frameAt(i) : frame));
    }
    // At 48 kHz and 30 fps a video frame lasts 1600 samples. The extra block makes up for the
    // integer division: 90 frames need 144000 samples, and 140 + 1 blocks of 1024 give 144384.
    const int soundFrames = frames * 1600 / 1024 + 1;
    for (int k = 0; k < soundFrames; ++k) {
        AVFrame* f = av_frame_alloc();
        f->format = AV_SAMPLE_FMT_FLTP;
        f->sample_rate = 48000;
        f->nb_samples = 1024;
        if (channels == 4) {
            AVChannelLayout quad = AV_CHANNEL_LAYOUT_4POINT0;
            av_channel_layout_copy(&f->ch_layout, &quad);
        } else {
            av_channel_layout_default(&f->ch_layout, channels);
        }
        // The buffer is sized from the format, sample count and channel layout, so all three must
        // be set before this call.
        EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
        for (int c = 0; c < channels; ++c) {
            // Channels beyond the end of channelGains play at full gain: with { 0.5 } channel 0
            // peaks at 0.1 and the others at 0.2.
            const float gain = size_t(c) < channelGains.size() ? channelGains[size_t(c)] : 1.f;
            float* p = reinterpret_cast<float*>(f->data[c]);
            for (int s = 0; s < 1024; ++s) {
                // The phase comes from the sample's index in the whole track, not in its block, so
                // the 440 Hz tone runs on without clicks at block borders.
                p[s] = gain * 0.2f * std::sin(2.f * float(M_PI) * 440.f * float(k * 1024 + s) / 48000.f);
            }
        }
        EXPECT_TRUE(writer.encode(f, k + 1, -1.0, 1));
    }
    EXPECT_TRUE(writer.release());

    // Returning here also leaves out extraBoxes, so an IMU record needs cameraTags.
    if (!cameraTags) {
        return path;
    }
    std::string rigText;
    for (size_t i = 0; i < rig.cams.size(); ++i) {
        rigText += rig.cams[i].toString(int8_t(i), false) + " ";
    }
    // The text has 19 characters; 13 zero bytes fill it to the declared 32.
    const std::string timeTag
        = cf::tag("VIDEO_CAPTIME", "CHAR", 32, std::string("2023-05-01 12:00:00") + std::string(13, '\0'));
    EXPECT_TRUE(cf::appendBoxes(path,
        cf::box("vfix",
            cf::tagBlock({ cf::textTag("PRODUCT", "Orvane+Tarvo"), cf::textTag("SN", "SYNTH0001"),
                cf::textTag("SW_VER", "1.2.7.0"), timeTag, cf::textTag("RIG", rigText) }))
            + extraBoxes));
    return path;
}

// Frame n of a video as a BGR picture, decoded by the ffmpeg tool.
cv::Mat decodeFrame(const std::string& video, int n, const QString& png)
{
    QProcess p;
    // The comma inside eq() is escaped because a bare one would end the filter in ffmpeg's filter
    // syntax. Frames count from 0.
    p.start("ffmpeg", { "-v", "error", "-y", "-i", QString::fromStdString(video), "-vf",
                          QString("select=eq(n\\,%1)").arg(n), "-vframes", "1", png });
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        return {};
    }
    return cv::imread(png.toStdString());
}

// The clip imported by the reader's probe.
SourceInfo importClip(const std::string& clip, const QString& uuid)
{
    SourceInfo info;
    const QString path = QString::fromStdString(clip);
    EXPECT_TRUE(vetest::importSource(path, uuid.isEmpty() ? path : uuid, info));
    return info;
}

// The record covers 100 to 103 s and the video starts at 100.5 s, so up to 75 frames (2.5 s) lie
// wholly inside it.
vetest::motion::MotionSpec panShakeWithBias(int frames, const Eigen::Vector3d& bias)
{
    vetest::motion::MotionSpec m;
    m.imuStart = 100.0;
    m.duration = 3.0;
    m.videoStart = 100.5;
    m.videoSeconds = frames / 30.0;
    m.panRate = 0.35;
    m.shakeAmplitude = 0.03;
    m.gyroBias = bias;
    m.gyroNoise = 0.002;
    m.accNoise = 0.02;
    return m;
}

std::string imuRecordBox(
    const vetest::motion::MotionClip& motion, int frames, const std::string& folder, bool averaged)
{
    const vetest::motion::MotionSpec& m = motion.spec();
    // Half a sample period: at 500 readings per second the motion is read 1 ms before the stamp,
    // the middle of the period that ends there.
    const double lag = averaged ? 0.5 / m.imuRate : 0.0;
    cf::OrvaneClipSpec imu;
    imu.cameraType = 4;
    imu.frames = static_cast<uint32_t>(frames);
    imu.frameRate = 30;
    imu.imuRate = static_cast<uint32_t>(std::lround(m.imuRate));
    imu.imuStart = m.imuStart;
    imu.videoStart = m.videoStart;
    imu.imuSeconds = m.duration;
    imu.gyroAt = [&](double t) {
        const Eigen::Vector3d g = motion.gyroSample(t - lag);
        return cf::Vec3 { g.x(), g.y(), g.z() };
    };
    imu.accelAt = [&](double t) {
        const Eigen::Vector3d a = motion.accelSample(t - lag);
        return cf::Vec3 { a.x(), a.y(), a.z() };
    };
    // The kit builds a whole clip, so it is written out, its vvar box located, and the content
    // wrapped again as a box of its own. Callers should check for an empty result, since as
    // extraBoxes it would simply add nothing.
    const std::string kit = folder + "/kit.mp4";
    if (!cf::writeFile(kit, cf::orvaneClip(imu).bytes)) {
        return {};
    }
    const velmor::Box vvar = velmor::BoxParser::seekBox(kit, "vvar");
    if (!vvar.found()) {
        return {};
    }
    return cf::box("vvar", velmor::BoxParser::getBoxContent(vvar, 0));
}

namespace {
// Copies by row and column because Eigen stores matrices by column by default and OpenCV by row; a
// raw memory copy would transpose the rotation.
cv::Matx33d toMatx(const Eigen::Matrix3d& r)
{
    cv::Matx33d m;
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            m(a, b) = r(a, b);
        }
    }
    return m;
}
} // namespace

cv::Matx33d cameraTurnAt(const vetest::motion::MotionClip& motion, double t)
{
    return toMatx(motion.orientation(t).toRotationMatrix());
}

// One orientation serves the whole picture. For video frame j, t is videoStart + j / 30: with a
// start of 100.5, frame 15 is seen at 101.0.
cv::Mat cameraFrameAt(const vetest::motion::MotionClip& motion, double t, const cv::Mat& world, int lensSize)
{
    vetest::FisheyePairOptions o;
    o.lensSize = lensSize;
    o.worldTurn = toMatx(motion.orientation(t).toRotationMatrix());
    const vetest::FisheyePair pair = vetest::renderFisheyePair(world, o);
    cv::Mat sbs;
    cv::hconcat(pair.lenses[0], pair.lenses[1], sbs);
    return sbs;
}

RenderConfig panoramaConfig(const SourceInfo& info, int stabMode)
{
    RenderConfig config;
    config.source_info = info;
    config.dst_width = kOutW;
    config.dst_height = kOutH;
    config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    config.optical_flow_on = false;
    config.lens_cover_mode = 0;
    config.lsc_mode = 0;
    config.stab_mode = stabMode;
    return config;
}

bool exportItem(const SourceInfo& info, int frames, OutputInfo output, int stabMode, const Tweak& tweak)
{
    RenderConfig config = panoramaConfig(info, stabMode);
    config.start_frm_idx = 0;
    // The last index is included, so 90 frames run from 0 to 89.
    config.end_frm_idx = frames - 1;
    if (output.outputType != OutputInfo::OUTPUT_IMAGE) {
        output.outputType = OutputInfo::OUTPUT_VIDEO;
    }
    output.videoCodec = OutputInfo::CODEC_H264;
    output.bitrateType = 0;
    output.width = kOutW;
    output.height = kOutH;
    output.fps = 30.0;
    // Runs after every default is set, so it can override any of them, the frame range and output
    // size included.
    if (tweak) {
        tweak(config, output);
    }
    // Both spies must be in place before the export starts, or an early signal would go uncounted.
    QSignalSpy finished(DataManager::instance(), &DataManager::stitchFinished);
    QSignalSpy failed(DataManager::instance(), &DataManager::stitchFailed);
    DataManager::instance()->startStitch(config, output);
    EXPECT_TRUE(waitFor([&] { return finished.count() + failed.count() > 0; }));
    // A timeout leaves both counts at 0 and so returns false, as does a failure or a second
    // finished signal.
    return finished.count() == 1 && failed.count() == 0;
}

} // namespace pipelinetest
