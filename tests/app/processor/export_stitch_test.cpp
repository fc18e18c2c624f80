// A camera clip exported through the whole pipeline comes back as the
// panorama it was made from: a known panorama rendered into the two lenses
// of a known rig, side by side, encoded as a camera video with sound and the
// camera's tag block (model, rig, recording time, version); imported by the
// reader's probe; exported by DataManager::startStitch on the real
// FrameworkCore, stitched on the GPU; and read back by ffprobe (frame count,
// duration, spherical side data, sound samples), by the box parser (camera
// tags, movie time) and frame by frame against the panorama (PSNR). A panning,
// shaking camera with its IMU record, exported full-lock stabilised, comes
// back as the same unturned panorama in every frame. Frames exported as
// photos are stitched JPEGs with the rebuilt comment and GPano XMP.

#include "app/processor/frameworkcore.h"
#include "camera_pipeline.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "camerafile/camerafile.h"
#include "camerafile/camerafile_video.h"
#include "exportpipeline.h"
#include "exportprobe.h"
#include "fisheyepair/fisheye_pair.h"
#include "camerafile/orvane_clips.h"
#include "motion/motion_clip.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "media_io/ffmpeg/outputstream.h"
#include "media_io/image/imageparser.h"
#include "media_io/image/metadatahelper.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/tag.h"
#include "stills/stillfixtures.h"
#include "support/gl_test_context.h"
#include "cvtcolor/cvtcolor_support.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl/cvtcolorengine.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <GL/gl.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace cf = vetest::camerafile;

namespace {

using namespace pipelinetest;


// PSNR (dB, rows 30 to 150) of an exported frame against the panorama, for a
// CRF 17 export of the known clip: a correct export measures 31.2 to 31.4 dB
// (the clip's small lenses set the limit). The same frames with their levels
// squeezed into 16-235 and shown as full range lose more than that on their
// own (27.8 dB against the correct frame).
constexpr double kExportPsnrFloor = 30.0;

// The panorama's white disc, and the black one the levels panorama adds
// (both inside the compared band, away from its edges).
cv::Point whiteCentre()
{
    return { kOutW / 4, kOutH / 4 };
}
cv::Point blackCentre()
{
    return { kOutW / 2, kOutH / 3 };
}


// The known panorama with a black disc beside its white one: the levels an
// export must keep (black 0, white 255).
const cv::Mat& levelsPanorama()
{
    static const cv::Mat p = [] {
        cv::Mat m = panorama().clone();
        cv::circle(m, blackCentre(), kOutH / 10, cv::Scalar(0, 0, 0), cv::FILLED);
        return m;
    }();
    return p;
}

// The camera frame (both lenses side by side) of the levels panorama.
cv::Mat levelsCameraFrame()
{
    const std::vector<cv::Mat> lenses = vetest::renderRigLenses(levelsPanorama(), vetest::fisheyeRig(kLens));
    cv::Mat frame;
    cv::hconcat(lenses[0], lenses[1], frame);
    return frame;
}

// Mean of each channel over a 9 x 9 block around `centre`.
cv::Scalar patchMean(const cv::Mat& frame, cv::Point centre)
{
    return cv::mean(frame(cv::Rect(centre.x - 4, centre.y - 4, 9, 9)));
}

// The black and white discs of a decoded frame: true when every channel
// lies within `tolerance` of 0 and of 255.
::testing::AssertionResult levelsKept(const cv::Mat& frame, double tolerance)
{
    const cv::Scalar black = patchMean(frame, blackCentre());
    const cv::Scalar white = patchMean(frame, whiteCentre());
    std::printf("[ measured ] black disc %.1f %.1f %.1f, white disc %.1f %.1f %.1f\n", black[0], black[1], black[2],
        white[0], white[1], white[2]);
    for (int c = 0; c < 3; ++c) {
        if (black[c] > tolerance || white[c] < 255.0 - tolerance) {
            return ::testing::AssertionFailure() << "black " << black << " white " << white;
        }
    }
    return ::testing::AssertionSuccess();
}

// A JPEG photo export of `frames` frames into `folder`, as name_0.jpg ...
OutputInfo jpegSequence(const QString& folder, const QString& name, int frames)
{
    OutputInfo output;
    output.taskId = name + "_photos";
    output.outputType = OutputInfo::OUTPUT_IMAGE;
    output.imageFormat = OutputInfo::IMAGE_JPEG;
    output.outputFolder = folder;
    output.fileName = name;
    for (int i = 0; i < frames; ++i) {
        output.sequenceFiles.append(folder + QString("/%1_%2.jpg").arg(name).arg(i));
    }
    return output;
}

} // namespace

TEST(ExportStitched, CameraClipComesBackAsThePanorama)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    const cv::Mat cameraFrame = levelsCameraFrame();
    const std::string clip = writeCameraClip(
        dir.path().toStdString() + "/VID_20230501_120000.mp4", kFrames, 2, [&](int) { return cameraFrame; });
    const exporttest::Probe source = exporttest::probe(clip);
    ASSERT_TRUE(source.ok) << source.error.toStdString();
    ASSERT_EQ(source.videoFrames, kFrames);

    // A two-lens side-by-side 360 camera clip with its rig.
    const SourceInfo info = importClip(clip);
    EXPECT_EQ(info.lens_count, 2);
    EXPECT_EQ(info.source_layout, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE);
    EXPECT_TRUE(SourceInfo::isMediaPanorama(info.media_kind)) << int(info.media_kind);
    ASSERT_TRUE(info.metadata && info.metadata->hasRig);

    const cv::Mat& truth = levelsPanorama();
    const cv::Mat turned = vetest::turnEquirectangular(truth, vetest::rotZ(1.0));
    for (const bool flow : { false, true }) {
        SCOPED_TRACE(flow ? "flow on" : "flow off");
        const QString name = flow ? "stitched_flow" : "stitched";
        OutputInfo output;
        output.taskId = name;
        output.outputFolder = dir.path();
        output.fileName = name;
        ASSERT_TRUE(exportItem(info, kFrames, output, RenderConfig::STAB_OFF,
            [flow](RenderConfig& config, OutputInfo&) { config.optical_flow_on = flow; }));

        const std::string out = (dir.path() + "/" + name + ".mp4").toStdString();
        const exporttest::Probe probe = exporttest::probe(out);
        ASSERT_TRUE(probe.ok) << probe.error.toStdString();
        EXPECT_EQ(probe.videoFrames, kFrames);
        EXPECT_NEAR(probe.videoDuration, kFrames / 30.0, 1 / 30.0);
        EXPECT_TRUE(probe.sideData.contains("Spherical Mapping")) << probe.sideData.join(",").toStdString();
        EXPECT_EQ(probe.projection, "equirectangular");
        // Studio levels, said so in the stream.
        EXPECT_EQ(probe.pixFmt, "yuv420p");
        EXPECT_EQ(probe.colorRange, "tv");
        EXPECT_EQ(probe.audioChannels, 2);
        EXPECT_NEAR(double(probe.audioSamples), double(source.audioSamples), 1024.0);

        // The camera's tags: a stitched panorama of a known camera.
        const velmor::Box fix = velmor::BoxParser::parseBox(out, "vfix");
        ASSERT_TRUE(fix.found());
        EXPECT_EQ(fix.tags.size(), 4u);
        for (const char* tag : { "PRODUCT", "SW_VER", "STITCHED", "FOV" }) {
            EXPECT_TRUE(fix.tags.count(tag)) << tag;
        }
        const velmor::Box mvhd = velmor::BoxParser::seekBox(out, "mvhd", 0, 999);
        ASSERT_TRUE(mvhd.found());
        EXPECT_EQ(velmor::BoxParser::getBoxContent(mvhd, 12).substr(4, 8),
            std::string("\xE0\x75\x5A\x40\xE0\x75\x5A\x40", 8));

        // Every sampled frame, decoded by ffmpeg, is the panorama at its true
        // levels, not turned: the panorama turned by one degree matches
        // clearly worse. The floor is what a correct export measures here,
        // less a decibel.
        for (const int n : { 0, 45, kFrames - 1 }) {
            const QString png = dir.path() + QString("/%1_%2.png").arg(name).arg(n);
            const cv::Mat frame = decodeFrame(out, n, png);
            ASSERT_FALSE(frame.empty()) << n;
            ASSERT_EQ(frame.size(), truth.size());
            if (n == 45) {
                cv::imwrite(flow ? "export_stitched_flow_frame.png" : "export_stitched_frame.png", frame);
            }
            const double psnr = vetest::psnrInBand(frame, truth, 30, 150);
            const double off = vetest::psnrInBand(frame, turned, 30, 150);
            std::printf("[ measured ] %s frame %d PSNR %.2f dB (one degree off: %.2f dB)\n", name.toUtf8().constData(),
                n, psnr, off);
            EXPECT_GE(psnr, kExportPsnrFloor) << n;
            EXPECT_GT(psnr, off + 1.0) << n;
            EXPECT_TRUE(levelsKept(frame, 3.0)) << n;
        }
    }
    // A lens picture is far from the panorama.
    cv::Mat lens;
    cv::resize(vetest::renderRigLenses(truth, vetest::fisheyeRig(kLens))[0], lens, truth.size());
    EXPECT_LT(vetest::psnrInBand(lens, truth, 30, 150), 20.0);
}

namespace {

// The mean codes Y, U and V of every frame of a video over its middle (the
// middle half of its rows; the planes as the file holds them, without a
// range or matrix conversion: 8-bit 4:2:0, or 10-bit 4:2:0 or 4:2:2 in 10-bit
// codes), decoded by the ffmpeg tool to `pixFmt` in one run; empty when it
// cannot be read.
std::vector<cv::Vec3d> middleCodes(const std::string& video, int width, int height, const QString& pixFmt)
{
    QProcess p;
    p.start("ffmpeg",
        { "-v", "error", "-i", QString::fromStdString(video), "-f", "rawvideo", "-pix_fmt", pixFmt, "-" });
    QByteArray bytes;
    if (p.waitForFinished(120000) && p.exitCode() == 0) {
        bytes = p.readAllStandardOutput();
    }
    const bool tenBit = pixFmt.endsWith("p10le");
    const int chromaRows = pixFmt.startsWith("yuv422") ? height : height / 2, sample = tenBit ? 2 : 1;
    const int lumaBytes = width * height * sample, chromaBytes = width / 2 * chromaRows * sample;
    const int frameBytes = lumaBytes + 2 * chromaBytes;
    std::vector<cv::Vec3d> codes;
    for (int at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        uchar* data = reinterpret_cast<uchar*>(bytes.data()) + at;
        const int type = tenBit ? CV_16UC1 : CV_8UC1;
        const cv::Mat y(height, width, type, data);
        const cv::Mat u(chromaRows, width / 2, type, data + lumaBytes);
        const cv::Mat v(chromaRows, width / 2, type, data + lumaBytes + chromaBytes);
        codes.emplace_back(cv::mean(y.rowRange(height / 4, height * 3 / 4))[0],
            cv::mean(u.rowRange(chromaRows / 4, chromaRows * 3 / 4))[0],
            cv::mean(v.rowRange(chromaRows / 4, chromaRows * 3 / 4))[0]);
    }
    return codes;
}

// The RGB (0..1) the studio's decoder makes of flat 8-bit studio codes
// (BT.709) into 8-bit RGB, as the lens images of an 8-bit clip hold them;
// negative when it cannot be drawn.
cv::Vec3d decodedRgb(const cv::Vec3d& codes)
{
    velmor::CvtColorEngine engine("levels decode");
    velmor::FrameBuffer rgb = vetest::makeTarget(2, 2, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE);
    auto plane = [&](int k, int side) { return vetest::uploadTexture(cv::Mat(side, side, CV_8UC1, cv::Scalar(codes[k]))); };
    if (!engine.initGeometry(velmor::CvtColorEngine::PlanarToRGB)
        || !engine.drawGeometry(plane(0, 2), plane(1, 1), plane(2, 1), rgb, 1.0f, false, velmor::CvtColorEngine::BT709)) {
        return cv::Vec3d::all(-1.0);
    }
    const cv::Vec3b px = rgb.getData().at<cv::Vec3b>(0, 0); // R first
    return cv::Vec3d(px[0], px[1], px[2]) / 255.0;
}

// The exact 10-bit studio codes of RGB (0..1) with the BT.2020 matrix: Y
// 64 + 876 Y', Cb and Cr 512 + 896 E'.
cv::Vec3d tenBitBt2020Codes(const cv::Vec3d& rgb)
{
    const double luma = 0.2627 * rgb[0] + 0.6780 * rgb[1] + 0.0593 * rgb[2];
    return cv::Vec3d(
        64.0 + 876.0 * luma, 512.0 + 896.0 * (rgb[2] - luma) / 1.8814, 512.0 + 896.0 * (rgb[0] - luma) / 1.4746);
}

} // namespace

// Every export path of a camera video writes what its stream says: studio
// levels flagged as such, decoded by ffmpeg to the panorama's black and white.
// Flat pictures (after the panorama's frames, one a frame) export at the
// source's codes: greys at studio codes 16, 64, 128, 192 and 235 (BT.709,
// limited range) at those codes, where an expansion to full range on the way
// (16 to 0, 235 to 255) would crush the blacks and clip the whites under a
// tag that says otherwise (a decode to grey pixels by the ffmpeg tool expands
// studio codes so: the codes are read as the planes hold them); colours at
// their chroma codes, each within the lens images' rounding to 8-bit RGB and
// all of them on average within a quarter of a code (chroma centred on 127.5
// instead of 128 measured half a code low). Log and HLG outputs of the clip
// (no colour pass for its SDR profile, 10-bit on every codec) write the exact
// 10-bit studio codes of the same RGB with the BT.2020 matrix they are
// flagged with, within 1.5 codes each and a quarter of a code on average, the
// RGB being what the studio's decoder makes of the clip (the 16-bit read-back
// of 10-bit codes took the 8-bit formulas times 1023, luma 878.6 Y' + 64.2 and
// chroma 511.5 + 898.6 E': white measured 943 for 940, the luma 1.47 codes
// high on average). The frames as photos (full-range JPEG) hold the
// panorama's and the greys' RGB.
// (The HDR tags of an HLG stream are checked in the writer's test.)
TEST(ExportStitched, EveryCodecPathKeepsTheLevels)
{
    velmor::MetadataHelper::initExiv2();
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    constexpr int panoramaFrames = 4;
    const int codes[] = { 16, 64, 128, 192, 235 };
    constexpr int greys = 5;
    // BGR.
    const cv::Scalar colours[] = { { 60, 120, 200 }, { 200, 120, 60 }, { 90, 160, 90 }, { 150, 110, 50 },
        { 235, 190, 140 }, { 33, 77, 141 }, { 181, 47, 203 }, { 101, 211, 13 } };
    constexpr int frames = panoramaFrames + greys + 8;
    auto greyOf = [&](int i) { return std::round((codes[i - panoramaFrames] - 16) * 255.0 / 219.0); };
    const cv::Mat cameraFrame = levelsCameraFrame();
    const std::string clip = writeCameraClip(dir.path().toStdString() + "/VID_levels.mp4", frames, 2, [&](int i) {
        if (i < panoramaFrames) {
            return cameraFrame;
        }
        const cv::Scalar bgr = i < panoramaFrames + greys ? cv::Scalar::all(greyOf(i)) : colours[i - panoramaFrames - greys];
        return cv::Mat(kLens, 2 * kLens, CV_8UC3, bgr);
    });
    const SourceInfo info = importClip(clip);
    ASSERT_EQ(exporttest::probe(clip).colorRange, "tv");
    const std::vector<cv::Vec3d> source = middleCodes(clip, 2 * kLens, kLens, "yuv420p");
    ASSERT_EQ(source.size(), size_t(frames));
    std::vector<cv::Vec3d> rgb(frames);
    for (int i = panoramaFrames; i < frames; ++i) {
        rgb[size_t(i)] = decodedRgb(source[size_t(i)]);
        ASSERT_GE(rgb[size_t(i)][0], 0.0) << i;
        if (i < panoramaFrames + greys) {
            ASSERT_NEAR(source[size_t(i)][0], codes[i - panoramaFrames], 1.0) << i;
        }
    }
    struct Case {
        const char* name;
        int codec;
        const char* suffix;
        const char* pixFmt;
        int space; // output colour space: 0 SDR (8-bit codes), 1 log, 2 HLG (10-bit codes)
        double chromaDrift; // bound of the mean chroma drift, codes
    };
    // libx265 codes these flat colours a 10-bit code off in chroma, U down and
    // V up (mean -0.36 and +0.64): it does so as well when fed the exact
    // planes of the H.264 file, whose codes are the ProRes file's.
    const Case cases[] = {
        { "H.264", OutputInfo::CODEC_H264, ".mp4", "yuv420p", 0, 0.25 },
        { "H.265", OutputInfo::CODEC_H265, ".mp4", "yuv420p", 0, 0.25 },
        { "ProRes 422 HQ", OutputInfo::CODEC_PRORES, ".MOV", "yuv422p10le", 0, 0.25 },
        { "H.265 HLG", OutputInfo::CODEC_H265, ".mp4", "yuv420p10le", 2, 0.75 },
        { "H.264 log", OutputInfo::CODEC_H264, ".mp4", "yuv420p10le", 1, 0.25 },
        { "ProRes 422 HQ HLG", OutputInfo::CODEC_PRORES, ".MOV", "yuv422p10le", 2, 0.25 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString("levels_%1").arg(&c - cases);
        OutputInfo output;
        output.taskId = name;
        output.outputFolder = dir.path();
        output.fileName = name;
        output.muteAudio = true;
        ASSERT_TRUE(exportItem(info, frames, output, RenderConfig::STAB_OFF, [&c](RenderConfig& config, OutputInfo& out) {
            config.output_color_space = c.space;
            out.videoCodec = c.codec;
            out.prores = 0;
        }));
        const std::string out = (dir.path() + "/" + name + c.suffix).toStdString();
        const exporttest::Probe probe = exporttest::probe(out);
        ASSERT_TRUE(probe.ok) << probe.error.toStdString();
        EXPECT_EQ(probe.videoFrames, frames);
        EXPECT_EQ(probe.pixFmt, c.pixFmt);
        EXPECT_EQ(probe.colorRange, "tv");
        EXPECT_EQ(probe.colorSpace, c.space == 0 ? "bt709" : "bt2020nc");
        if (c.space == 0) {
            EXPECT_FALSE(probe.sideData.contains("Mastering display metadata"))
                << probe.sideData.join(",").toStdString();
        }
        const cv::Mat frame = decodeFrame(out, panoramaFrames - 1, dir.path() + "/" + name + ".png");
        ASSERT_EQ(frame.size(), levelsPanorama().size());
        cv::imwrite(("export_levels_" + std::to_string(&c - cases) + ".png"), frame);
        EXPECT_TRUE(levelsKept(frame, 3.0));
        const double psnr = vetest::psnrInBand(frame, levelsPanorama(), 30, 150);
        std::printf("[ measured ] %s PSNR %.2f dB\n", c.name, psnr);
        EXPECT_GE(psnr, kExportPsnrFloor);
        const std::vector<cv::Vec3d> exported = middleCodes(out, kOutW, kOutH, c.pixFmt);
        ASSERT_EQ(exported.size(), size_t(frames));
        cv::Vec3d drift(0.0, 0.0, 0.0);
        for (int i = panoramaFrames; i < frames; ++i) {
            SCOPED_TRACE(i);
            // 8-bit codes (ProRes's 8-bit pictures in its 10-bit planes, times 4) or 10-bit ones.
            const cv::Vec3d got
                = exported[size_t(i)] / (c.space == 0 && c.codec == OutputInfo::CODEC_PRORES ? 4.0 : 1.0);
            const cv::Vec3d want = c.space == 0 ? source[size_t(i)] : tenBitBt2020Codes(rgb[size_t(i)]);
            std::printf("[ measured ] %s frame %d: source YUV %.2f %.2f %.2f, want %.2f %.2f %.2f, exported %.2f %.2f "
                        "%.2f\n",
                c.name, i, source[size_t(i)][0], source[size_t(i)][1], source[size_t(i)][2], want[0], want[1], want[2],
                got[0], got[1], got[2]);
            if (c.space == 0 && i < panoramaFrames + greys) {
                EXPECT_NEAR(got[0], codes[i - panoramaFrames], 1.5) << "grey " << codes[i - panoramaFrames];
            }
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(got[k], want[k], 1.5) << "plane " << k;
            }
            drift += (got - want) / double(frames - panoramaFrames);
        }
        std::printf("[ measured ] %s mean drift Y %.2f U %.2f V %.2f\n", c.name, drift[0], drift[1], drift[2]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_LT(std::abs(drift[k]), k == 0 ? 0.25 : c.chromaDrift) << "plane " << k;
        }
    }
    OutputInfo photos = jpegSequence(dir.path(), "levels", frames);
    ASSERT_TRUE(exportItem(info, frames, photos));
    EXPECT_TRUE(levelsKept(cv::imread(photos.sequenceFiles[panoramaFrames - 1].toStdString()), 3.0));
    for (int i = panoramaFrames; i < panoramaFrames + greys; ++i) {
        const cv::Mat photo = cv::imread(photos.sequenceFiles[i].toStdString());
        ASSERT_EQ(photo.size(), cv::Size(kOutW, kOutH)) << i;
        const cv::Scalar rgb = cv::mean(photo(cv::Rect(0, kOutH / 4, kOutW, kOutH / 2)));
        std::printf("[ measured ] photo grey %d: RGB %.2f %.2f %.2f (of %.0f)\n", codes[i - panoramaFrames], rgb[2],
            rgb[1], rgb[0], greyOf(i));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(rgb[k], greyOf(i), 2.0) << "grey " << codes[i - panoramaFrames] << " channel " << k;
        }
    }
}

// A log or HLG output of an 8-bit camera clip: encoded with 10 bits on every
// codec path, flagged BT.2020 with the output's transfer, and packed with the
// BT.2020 matrix it is flagged with, so that ffmpeg decodes the ProRes file to
// the colours of the H.264 one (saturated red, green and blue patches are
// where a BT.709 packing read as BT.2020 shows). Before, such an export
// failed: the frames came back with 8 bits for a 10-bit encoder.
TEST(ExportStitched, LogAndHlgOutputsOfAnEightBitClip)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    constexpr int frames = 3;
    const cv::Point patches[] = { { 420, kOutH / 3 }, { 500, kOutH / 3 }, { 580, kOutH / 3 } };
    const cv::Scalar colours[] = { { 0, 0, 255 }, { 0, 255, 0 }, { 255, 0, 0 } }; // BGR: red, green, blue
    cv::Mat pano = levelsPanorama().clone();
    for (int i = 0; i < 3; ++i) {
        cv::circle(pano, patches[i], kOutH / 14, colours[i], cv::FILLED);
    }
    const std::vector<cv::Mat> lenses = vetest::renderRigLenses(pano, vetest::fisheyeRig(kLens));
    cv::Mat cameraFrame;
    cv::hconcat(lenses[0], lenses[1], cameraFrame);
    const std::string clip
        = writeCameraClip(dir.path().toStdString() + "/VID_colours.mp4", frames, 2, [&](int) { return cameraFrame; });
    const SourceInfo info = importClip(clip);
    ASSERT_EQ(info.bit_depth, 0); // 8 bits per sample
    struct Output {
        const char* name;
        int space;
        const char* transfer;
    };
    struct Codec {
        const char* name;
        int codec;
        const char* suffix;
        const char* pixFmt;
    };
    const Codec codecs[] = {
        { "H.264", OutputInfo::CODEC_H264, ".mp4", "yuv420p10le" },
        { "ProRes 422 HQ", OutputInfo::CODEC_PRORES, ".MOV", "yuv422p10le" },
    };
    for (const Output o : { Output { "log", 1, "bt709" }, Output { "HLG", 2, "arib-std-b67" } }) {
        SCOPED_TRACE(o.name);
        cv::Mat decoded[2];
        for (int k = 0; k < 2; ++k) {
            const Codec& c = codecs[k];
            SCOPED_TRACE(c.name);
            const QString name = QString("space%1_%2").arg(o.space).arg(k);
            OutputInfo output;
            output.taskId = name;
            output.outputFolder = dir.path();
            output.fileName = name;
            output.muteAudio = true;
            ASSERT_TRUE(exportItem(info, frames, output, RenderConfig::STAB_OFF, [&](RenderConfig& config, OutputInfo& out) {
                config.output_color_space = o.space;
                out.videoCodec = c.codec;
                out.prores = 0;
            }));
            const std::string out = (dir.path() + "/" + name + c.suffix).toStdString();
            const exporttest::Probe probe = exporttest::probe(out);
            ASSERT_TRUE(probe.ok) << probe.error.toStdString();
            EXPECT_EQ(probe.videoFrames, frames);
            EXPECT_EQ(probe.pixFmt, c.pixFmt);
            EXPECT_EQ(probe.colorRange, "tv");
            EXPECT_EQ(probe.colorSpace, "bt2020nc");
            EXPECT_EQ(probe.colorPrimaries, "bt2020");
            EXPECT_EQ(probe.colorTransfer, o.transfer);
            decoded[k] = decodeFrame(out, frames - 1, dir.path() + "/" + name + ".png");
            ASSERT_EQ(decoded[k].size(), pano.size());
            cv::imwrite("export_" + name.toStdString() + ".png", decoded[k]);
        }
        // The output's curve changes the colours; both files must carry the same ones.
        for (int i = 0; i < 3; ++i) {
            const cv::Scalar h264 = patchMean(decoded[0], patches[i]);
            const cv::Scalar prores = patchMean(decoded[1], patches[i]);
            std::printf("[ measured ] %s patch %d: H.264 %.1f %.1f %.1f, ProRes %.1f %.1f %.1f\n", o.name, i, h264[0],
                h264[1], h264[2], prores[0], prores[1], prores[2]);
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_NEAR(prores[ch], h264[ch], 3.0) << "patch " << i << " channel " << ch;
            }
        }
        const double psnr = vetest::psnrInBand(decoded[1], decoded[0], 30, 150);
        std::printf("[ measured ] %s ProRes against H.264: PSNR %.2f dB\n", o.name, psnr);
        EXPECT_GE(psnr, 35.0);
    }
}

// A 10-bit clip exported as ProRes with an SDR output: the encoder is opened
// for 8-bit 4:2:2 pictures, and the frames come back in that layout, so the
// file shows the picture the H.264 export of the same clip shows.
TEST(ExportStitched, TenBitClipToProResWithAnSdrOutput)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    constexpr int frames = 3;
    // A colourful moving test picture, H.265 with 10 bits.
    const QString clipPath = dir.path() + "/tenbit.mp4";
    QProcess maker;
    maker.start("ffmpeg", { "-v", "error", "-y", "-f", "lavfi", "-i",
                              QString("testsrc2=size=%1x%2:rate=30").arg(kOutW).arg(kOutH), "-frames:v",
                              QString::number(frames), "-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params",
                              "log-level=error", clipPath });
    ASSERT_TRUE(maker.waitForFinished(120000) && maker.exitCode() == 0) << maker.readAllStandardError().toStdString();
    const std::string clip = clipPath.toStdString();
    const SourceInfo info = importClip(clip);
    ASSERT_EQ(info.bit_depth, 1); // 10 bits per sample
    ASSERT_EQ(info.color_profile, 0);
    const struct {
        int codec;
        const char* suffix;
    } codecs[] = { { OutputInfo::CODEC_H264, ".mp4" }, { OutputInfo::CODEC_PRORES, ".MOV" } };
    cv::Mat decoded[2];
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(codecs[k].suffix);
        const QString name = QString("sdr_%1").arg(k);
        OutputInfo output;
        output.taskId = name;
        output.outputFolder = dir.path();
        output.fileName = name;
        ASSERT_TRUE(exportItem(info, frames, output, RenderConfig::STAB_OFF, [&](RenderConfig&, OutputInfo& out) {
            out.videoCodec = codecs[k].codec;
            out.prores = 0;
        }));
        const std::string out = (dir.path() + "/" + name + codecs[k].suffix).toStdString();
        const exporttest::Probe probe = exporttest::probe(out);
        ASSERT_TRUE(probe.ok) << probe.error.toStdString();
        EXPECT_EQ(probe.videoFrames, frames);
        EXPECT_EQ(probe.colorSpace, "bt709");
        decoded[k] = decodeFrame(out, frames - 1, dir.path() + "/" + name + ".png");
        ASSERT_EQ(decoded[k].size(), cv::Size(kOutW, kOutH));
        cv::imwrite("export_tenbit_sdr_" + std::to_string(k) + ".png", decoded[k]);
    }
    const double psnr = vetest::psnrInBand(decoded[1], decoded[0], 30, 150);
    std::printf("[ measured ] 10-bit clip, ProRes against H.264: PSNR %.2f dB\n", psnr);
    // Measured 35.4 dB (4:2:2 against 4:2:0 chroma on the test picture's sharp
    // edges); 10-bit words taken for 8-bit pictures measured 4.8 dB.
    EXPECT_GE(psnr, 30.0);
}

TEST(ExportStitched, FourMicrophoneClipKeepsAmbisonicSound)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    constexpr int frames = 20;
    const std::string clip = writeCameraClip(dir.path().toStdString() + "/VID_4ch.mp4", frames, 4);
    const SourceInfo info = importClip(clip);
    ASSERT_TRUE(info.has_ambisonic);
    for (const bool ambisonic : { true, false }) {
        SCOPED_TRACE(ambisonic ? "ambisonic" : "stereo");
        OutputInfo output;
        output.taskId = ambisonic ? "ambi" : "stereo";
        output.outputFolder = dir.path();
        output.fileName = output.taskId;
        output.ambisonicAudio = ambisonic;
        ASSERT_TRUE(exportItem(info, frames, output));
        const std::string out = (dir.path() + "/" + output.fileName + ".mp4").toStdString();
        const exporttest::Probe probe = exporttest::probe(out);
        ASSERT_TRUE(probe.ok) << probe.error.toStdString();
        EXPECT_EQ(probe.videoFrames, frames);
        EXPECT_EQ(probe.audioChannels, ambisonic ? 4 : 2);
        // Sound of every frame came through the converter, turned with the view.
        EXPECT_GE(double(probe.audioSamples), frames * 1600.0 - 1024.0);
        EXPECT_EQ(cf::readFile(out).find("SA3D") != std::string::npos, ambisonic);
    }
}

// A tone from a known direction reaches the camera's four microphones (front
// left up, front right down, back left down, back right up; each a cardioid);
// the ambisonic export stores the sound field so that a player reading the
// track through its spatial-audio box hears it from that direction: the
// component of that axis, found through the box's channel map, carries the
// tone, the other two axes almost nothing.
TEST(ExportStitched, AmbisonicExportPlaysFromTheSourcesDirection)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    constexpr int frames = 30;
    const double s = 1.0 / std::sqrt(3.0);
    const cv::Vec3d capsules[4] = { { s, s, s }, { s, -s, -s }, { -s, s, -s }, { -s, -s, s } };
    struct Case {
        const char* name;
        cv::Vec3d direction; // x front, y left, z up
        int acn; // the ACN component of that axis: 3 X, 1 Y, 2 Z
    };
    const Case cases[] = {
        { "front", { 1, 0, 0 }, 3 },
        { "left", { 0, 1, 0 }, 1 },
        { "above", { 0, 0, 1 }, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> gains;
        for (const cv::Vec3d& capsule : capsules) {
            gains.push_back(float(0.5 + 0.5 * capsule.dot(c.direction)));
        }
        const std::string clip = writeCameraClip(
            dir.path().toStdString() + "/VID_" + c.name + ".mp4", frames, 4, {}, "", kLens, true, gains);
        const SourceInfo info = importClip(clip);
        ASSERT_TRUE(info.has_ambisonic);
        OutputInfo output;
        output.taskId = QString("ambi_") + c.name;
        output.outputFolder = dir.path();
        output.fileName = output.taskId;
        output.ambisonicAudio = true;
        ASSERT_TRUE(exportItem(info, frames, output));
        const std::string out = (dir.path() + "/" + output.fileName + ".mp4").toStdString();

        // The box as written: ACN, SN3D, four channels, its channel map.
        const std::string file = cf::readFile(out);
        const size_t at = file.find("SA3D");
        ASSERT_NE(at, std::string::npos);
        ASSERT_GE(file.size(), at + 32);
        auto be32 = [&](size_t pos) {
            return (uint32_t(uint8_t(file[pos])) << 24) | (uint32_t(uint8_t(file[pos + 1])) << 16)
                | (uint32_t(uint8_t(file[pos + 2])) << 8) | uint32_t(uint8_t(file[pos + 3]));
        };
        EXPECT_EQ(file[at + 10], 0); // ACN
        EXPECT_EQ(file[at + 11], 0); // SN3D
        ASSERT_EQ(be32(at + 12), 4u);
        int map[4];
        for (int k = 0; k < 4; ++k) {
            map[k] = int(be32(at + 16 + 4 * size_t(k)));
            ASSERT_GE(map[k], 0);
            ASSERT_LT(map[k], 4);
        }

        // The track's four channels as ffmpeg decodes them, by their level.
        QProcess decode;
        decode.start("ffmpeg",
            { "-v", "error", "-i", QString::fromStdString(out), "-map", "0:a", "-f", "f32le", "-acodec", "pcm_f32le",
                "-" });
        ASSERT_TRUE(decode.waitForFinished(120000));
        ASSERT_EQ(decode.exitCode(), 0) << decode.readAllStandardError().toStdString();
        const QByteArray pcm = decode.readAllStandardOutput();
        const size_t samples = size_t(pcm.size()) / (4 * sizeof(float));
        ASSERT_GT(samples, 48000u / 2);
        const float* data = reinterpret_cast<const float*>(pcm.constData());
        double energy[4] = { 0, 0, 0, 0 };
        for (size_t i = samples / 4; i < samples; ++i) { // past the converter's start
            for (int ch = 0; ch < 4; ++ch) {
                energy[ch] += double(data[4 * i + size_t(ch)]) * data[4 * i + size_t(ch)];
            }
        }
        // Component k of the sound field lies in track channel map[k].
        double level[4];
        for (int k = 0; k < 4; ++k) {
            level[k] = std::sqrt(energy[map[k]] / double(samples));
        }
        std::printf("[ measured ] %s: W %.4f Y %.4f Z %.4f X %.4f\n", c.name, level[0], level[1], level[2], level[3]);
        EXPECT_GT(level[0], 0.0);
        for (int k = 1; k < 4; ++k) {
            if (k != c.acn) {
                EXPECT_GT(level[c.acn], 10.0 * level[k]) << "component " << k;
            }
        }
    }
}

TEST(ExportStitched, FullLockHoldsAPanningShakingCameraStill)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    constexpr int frames = 60;
    // The camera rests a second, then pans and shakes; its IMU record follows the motion.
    vetest::motion::MotionSpec m;
    m.imuStart = 100.0;
    m.duration = 4.0;
    m.restSeconds = 1.0;
    m.videoStart = 101.2;
    m.videoSeconds = frames / 30.0;
    m.panRate = 0.35;
    m.shakeAmplitude = 0.03;
    const vetest::motion::MotionClip motion(m);
    const std::string vvarBox = imuRecordBox(motion, frames, dir.path().toStdString());
    ASSERT_FALSE(vvarBox.empty());

    // The IMU clock of each frame as the reader derives it from the camera's
    // record (frame time after the exposure shift, plus the model's offset),
    // learnt from the same record on a still clip.
    const SourceInfo timing = importClip(
        writeCameraClip(dir.path().toStdString() + "/VID_timing.mp4", frames, 2, {}, vvarBox));
    ASSERT_TRUE(timing.imu_info && timing.metadata);
    ASSERT_GE(timing.imu_info->frame_times.size(), size_t(frames));
    std::vector<double> imuTimes;
    for (int j = 0; j < frames; ++j) {
        imuTimes.push_back(timing.imu_info->frame_times[size_t(j)] + timing.metadata->timeOffset);
    }
    // Frame j: the panorama as the turned camera saw it at that time.
    auto cameraAt = [&](int j) { return cameraTurnAt(motion, imuTimes[size_t(j)]); };
    auto frameAt = [&](int j) { return cameraFrameAt(motion, imuTimes[size_t(j)], panorama(), kLens); };
    const std::string clip = writeCameraClip(dir.path().toStdString() + "/VID_moving.mp4", frames, 2, frameAt, vvarBox);
    SourceInfo info = importClip(clip);
    ASSERT_TRUE(info.imu_info);
    ASSERT_GE(info.imu_info->stab_rotations.size(), size_t(frames - 1));

    OutputInfo output;
    output.taskId = "locked";
    output.outputFolder = dir.path();
    output.fileName = "locked";
    ASSERT_TRUE(exportItem(info, frames, output, RenderConfig::STAB_FULL_LOCK));
    const std::string out = dir.path().toStdString() + "/locked.mp4";
    EXPECT_EQ(exporttest::probe(out).videoFrames, frames);

    // The camera turned about 25 degrees over the clip; the locked frames stay one picture.
    const cv::Mat first = decodeFrame(out, 5, dir.path() + "/l5.png");
    ASSERT_FALSE(first.empty());
    cv::imwrite("export_locked_first.png", first);
    for (const int n : { 30, frames - 1 }) {
        const cv::Mat frame = decodeFrame(out, n, dir.path() + QString("/l%1.png").arg(n));
        ASSERT_FALSE(frame.empty()) << n;
        if (n == frames - 1) {
            cv::imwrite("export_locked_last.png", frame);
        }
        const double held = vetest::psnrInBand(frame, first, 30, 150);
        // What the camera saw at those frames, for comparison.
        const double seen = vetest::psnrInBand(vetest::turnEquirectangular(panorama(), cameraAt(n)),
            vetest::turnEquirectangular(panorama(), cameraAt(5)), 30, 150);
        // Locked onto the world as it was at rest: the unturned panorama (the
        // still camera's stitch reaches 27 dB here and one degree off costs 3.5).
        const double world = vetest::psnrInBand(frame, panorama(), 30, 150);
        std::printf("[ measured ] locked frame %d against frame 5: %.2f dB (camera view: %.2f dB), against the "
                    "panorama %.2f dB\n",
            n, held, seen, world);
        EXPECT_GE(held, 32.0) << n;
        EXPECT_GT(held, seen + 5.0) << n;
        EXPECT_GE(world, 25.0) << n;
    }
}

TEST(ExportStitched, FramesExportedAsStitchedPhotos)
{
    velmor::MetadataHelper::initExiv2();
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    constexpr int frames = 3;
    const std::string clip = writeCameraClip(dir.path().toStdString() + "/VID_photos.mp4", frames);
    const SourceInfo info = importClip(clip);
    OutputInfo output = jpegSequence(dir.path(), "photo", frames);
    ASSERT_TRUE(exportItem(info, frames, output));
    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        const std::string path = output.sequenceFiles[i].toStdString();
        const cv::Mat photo = cv::imread(path);
        ASSERT_EQ(photo.size(), panorama().size());
        EXPECT_GE(vetest::psnrInBand(photo, panorama(), 30, 150), 25.0);
        velmor::ImageParser parser;
        ASSERT_TRUE(parser.parse(path));
        // A frame of a video: no source EXIF, one blank after the model name.
        const std::string comment = parser.exifValue("Exif.Photo.UserComment");
        const std::string expected = "PRODUCT=Orvane+Tarvo STITCHED=1 FOV=360";
        ASSERT_GE(comment.size(), expected.size());
        EXPECT_EQ(comment.substr(comment.size() - expected.size()), expected);
        EXPECT_EQ(parser.xmpValue("Xmp.GPano.FullPanoWidthPixels"), std::to_string(kOutW));
        EXPECT_EQ(parser.xmpValue("Xmp.GPano.UsePanoramaViewer"), "true");
    }
    EXPECT_FALSE(QFile::exists(dir.path() + "/photo.jpg"));
}

TEST(ExportStitched, UnstitchedPhotoWritesThePanoramaAndBothLenses)
{
    // The render and writer threads report into these: they and the
    // connection's context outlive the pipeline, whose end stops those threads.
    QMutex mutex;
    std::vector<int> percents;
    QObject context;
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    const std::string clip = writeCameraClip(dir.path().toStdString() + "/VID_unstitched.mp4", 1);
    const SourceInfo info = importClip(clip);
    OutputInfo output;
    output.taskId = "unstitched";
    output.outputType = OutputInfo::OUTPUT_IMAGE;
    output.imageFormat = OutputInfo::IMAGE_PNG;
    output.unstitchedPano = true;
    output.outputFolder = dir.path();
    output.fileName = "pano";
    output.sequenceFiles = { dir.path() + "/pano.png" };
    const auto c = QObject::connect(
        DataManager::instance(), &DataManager::updateRenderProgress, &context,
        [&](QSharedPointer<RenderJob> job, int percent) {
            if (job && job->jobType == RenderJob::JOB_EXPORT && job->outputInfo.unstitchedPano) {
                QMutexLocker lock(&mutex);
                percents.push_back(percent);
            }
        },
        Qt::DirectConnection);
    ASSERT_TRUE(exportItem(info, 1, output));
    QObject::disconnect(c);
    EXPECT_GE(vetest::psnrInBand(cv::imread((dir.path() + "/pano.png").toStdString()), panorama(), 30, 150), 25.0);
    for (const char* lens : { "/pano_cam0.png", "/pano_cam1.png" }) {
        const cv::Mat image = cv::imread((dir.path() + lens).toStdString());
        EXPECT_FALSE(image.empty()) << lens;
    }
    // The writer's progress of the photo (other reports of the render worker may come between).
    QMutexLocker lock(&mutex);
    ASSERT_GE(percents.size(), 3u);
    EXPECT_EQ(std::vector<int>(percents.end() - 3, percents.end()), (std::vector<int> { 85, 95, 100 }));
}
