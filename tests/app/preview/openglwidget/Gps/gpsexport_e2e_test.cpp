// The dashboard burnt into an exported video: a clip whose camera tags carry
// a GPS track (the points of a GPX file of known geometry) and a capture time
// is imported by the reader, exported through the whole pipeline (reader,
// render thread with the dashboard's painter, writer) with the dashboard on
// and off, and frames of both files are decoded again. With it on, the
// frame is the "off" frame with the painter's own image of that time laid
// over it, pixel for pixel within the codec's error; with it off, nothing of
// the dashboard is there.
#include "app/preview/openglwidget/Gps/gpsdialcells.h"
#include "app/preview/openglwidget/Gps/gpsroutewidget.h"
#include "app/preview/openglwidget/Gps/gpstextcells.h"
#include "app/preview/openglwidget/Gps/gpswidget.h"
#include "app/processor/exportpipeline.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/outputinfo.h"
#include "app/veapplication.h"
#include "app/vesignaler.h"
#include "camerafile/camerafile.h"
#include "camerafile/camerafile_video.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "gpxtrack/gpxtrack.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "videofixture/videofixture.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace cf = vetest::camerafile;
namespace gpx = vetest::gpx;

namespace {

constexpr int kFrames = 31;
constexpr int kWidth = 960;
constexpr int kHeight = 480;

// Frame n of a video as a BGR picture, decoded by the ffmpeg tool.
cv::Mat decodeFrame(const QString& video, int n, const QString& png)
{
    QProcess p;
    p.start("ffmpeg", { "-v", "error", "-y", "-i", video, "-vf", QString("select=eq(n\\,%1)").arg(n), "-vframes", "1",
                          png });
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        return {};
    }
    return cv::imread(png.toStdString());
}

bool exportClip(RenderConfig config, const QString& folder, const QString& name)
{
    OutputInfo output;
    output.taskId = name;
    output.outputType = OutputInfo::OUTPUT_VIDEO;
    output.videoCodec = OutputInfo::CODEC_H264;
    output.width = kWidth;
    output.height = kHeight;
    output.fps = 30.0;
    output.outputFolder = folder;
    output.fileName = name;
    QSignalSpy finished(DataManager::instance(), &DataManager::stitchFinished);
    QSignalSpy canceled(DataManager::instance(), &DataManager::stitchingCanceled);
    QSignalSpy failed(DataManager::instance(), &DataManager::stitchFailed);
    DataManager::instance()->startStitch(config, output);
    exporttest::waitFor([&] { return finished.count() + canceled.count() + failed.count() > 0; }, 400000);
    exporttest::waitFor([] { return false; }, 300);
    return finished.count() == 1 && canceled.isEmpty() && failed.isEmpty();
}

// Mean absolute difference per channel over the pixels where mask is set.
double meanDiff(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    double sum = 0;
    long n = 0;
    for (int y = 0; y < a.rows; ++y) {
        for (int x = 0; x < a.cols; ++x) {
            if (!mask.at<uchar>(y, x)) {
                continue;
            }
            const cv::Vec3b p = a.at<cv::Vec3b>(y, x), q = b.at<cv::Vec3b>(y, x);
            sum += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
            n += 3;
        }
    }
    return n ? sum / n : 0.0;
}

} // namespace

TEST(GpsExport, DashboardIsBurntIntoTheExportedFramesAndAbsentWhenOff)
{
    auto* lang = velmor::VeLanguageManager::instance();
    lang->setLanguagePath(VeApplication::editionLanguageFolder());
    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    exporttest::Pipeline pipeline;
    ASSERT_TRUE(pipeline.gl.isValid()) << pipeline.gl.error();
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();

    // The ground truth: a GPX loop written and read back.
    std::vector<gpx::Point> track;
    ASSERT_TRUE(gpx::write(folder + "/loop.gpx", gpx::loop(22.5, 114.0)));
    ASSERT_TRUE(gpx::read(folder + "/loop.gpx", track));

    // The clip: a 2:1 picture with the camera's tags (capture time, GPS track).
    vetest::TestVideoSpec spec;
    spec.width = 480;
    spec.height = 240;
    spec.frames = kFrames;
    spec.audio = false;
    const std::string clip = folder + "/clip.mp4";
    std::string error;
    ASSERT_TRUE(vetest::writeTestVideo(clip, spec, &error)) << error;
    const std::string timeTag
        = cf::tag("VIDEO_CAPTIME", "CHAR", 32, std::string("2023-05-01 12:00:00") + std::string(13, '\0'));
    ASSERT_TRUE(cf::appendBoxes(clip,
        cf::box("vfix", cf::tagBlock({ cf::textTag("PRODUCT", "Orvane+Tarvo"), timeTag }))
            + gpx::cameraVariableBox(track)));

    SourceInfo info;
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.uuid = "gps-clip";
    info.setFilename(QString::fromStdString(clip));
    info.stream_files = { QStringList { QString::fromStdString(clip) } };
    bool ok = false;
    emit DataManager::instance()->sourceFileAdded(info, 0, QString(), {}, {}, ok);
    ASSERT_TRUE(ok);
    info.decode_device = SourceInfo::DECODE_DEVICE_CPU;
    ASSERT_TRUE(info.metadata);
    ASSERT_TRUE(info.metadata->videoInfo.hasDashboard);
    ASSERT_FALSE(info.metadata->videoInfo.gpsInfos.empty()); // the reader parsed the camera's GPS tag
    ASSERT_GT(info.timestamp_fps, 0.0);

    // The dashboard host the render thread paints through, as the preview makes it.
    QWidget preview;
    auto* host = new gps::GpsWidget(&preview);

    RenderConfig config;
    config.source_info = info;
    config.start_frm_idx = 0;
    config.end_frm_idx = kFrames - 1;
    config.dst_width = kWidth;
    config.dst_height = kHeight;
    config.proj_mode = RenderConfig::PROJECTION_PLANAR;
    config.aspect_ratio = 2.0f;
    config.gps_switch.is_enable = true;
    for (int i = 0; i <= GPS_ITEM_SLOPE; ++i) {
        gps::GpsWidget::cellInfo(config.gps_switch, i)->enable = true;
    }
    ASSERT_TRUE(exportClip(config, dir.path(), "on"));
    RenderConfig off = config;
    off.gps_switch.is_enable = false;
    ASSERT_TRUE(exportClip(off, dir.path(), "off"));

    for (int n : { 0, 15, 30 }) {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        const cv::Mat on = decodeFrame(dir.path() + "/on.mp4", n, dir.path() + QString("/on%1.png").arg(n));
        const cv::Mat plain = decodeFrame(dir.path() + "/off.mp4", n, dir.path() + QString("/off%1.png").arg(n));
        ASSERT_EQ(on.cols, kWidth);
        ASSERT_EQ(on.rows, kHeight);
        ASSERT_EQ(plain.size(), on.size());

        // The painter's image of that frame, made here as the render worker asks for it.
        QImage overlay(kWidth, kHeight, QImage::Format_ARGB32);
        emit VeSignaler::instance()->sig_paintGpsImage(overlay, config, n / info.timestamp_fps);
        EXPECT_EQ(host->exportCells().timer->time(), n / info.timestamp_fps);
        EXPECT_EQ(host->exportCells().date->date(), "2023/05/01 12:00");
        const gpx::State truth = gpx::at(track, n / info.timestamp_fps);
        EXPECT_EQ(host->exportCells().altitude->rows()[0].first,
            QString::number(static_cast<long long>(truth.at.elevation)));
        EXPECT_NEAR(host->exportCells().speedometer->speed(), truth.speed * 3.6, 0.05);

        // Expected frame: the plain frame with the image laid over it.
        cv::Mat expected = plain.clone();
        cv::Mat painted(on.size(), CV_8U, cv::Scalar(0));
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const QRgb c = overlay.pixel(x, y);
                const double a = qAlpha(c) / 255.0;
                if (a <= 0) {
                    continue;
                }
                cv::Vec3b& e = expected.at<cv::Vec3b>(y, x);
                e[0] = cv::saturate_cast<uchar>(e[0] * (1 - a) + qBlue(c) * a);
                e[1] = cv::saturate_cast<uchar>(e[1] * (1 - a) + qGreen(c) * a);
                e[2] = cv::saturate_cast<uchar>(e[2] * (1 - a) + qRed(c) * a);
                painted.at<uchar>(y, x) = qAlpha(c) > 128 ? 255 : 0;
            }
        }
        cv::Mat near;
        cv::dilate(painted, near, cv::Mat::ones(9, 9, CV_8U));
        cv::Mat far = near == 0;
        ASSERT_GT(cv::countNonZero(painted), 2000);

        // Where the cells are, the "on" frame shows them: it matches the expected
        // frame and differs clearly from the "off" frame, which shows none of them.
        // Compared a little blurred: the encoder's 4:2:0 colour and its loss on
        // thin strokes stay out of the comparison, a missing or moved cell does not.
        cv::Mat onBlur, expectedBlur, plainBlur;
        cv::GaussianBlur(on, onBlur, cv::Size(3, 3), 0);
        cv::GaussianBlur(expected, expectedBlur, cv::Size(3, 3), 0);
        cv::GaussianBlur(plain, plainBlur, cv::Size(3, 3), 0);
        const double onVsExpected = meanDiff(onBlur, expectedBlur, painted);
        const double onVsOff = meanDiff(onBlur, plainBlur, painted);
        const double expectedVsOff = meanDiff(expectedBlur, plainBlur, painted);
        std::printf("frame %d: on/expected %.2f, on/off %.2f, expected/off %.2f\n", n, onVsExpected, onVsOff,
            expectedVsOff);
        EXPECT_LT(onVsExpected, 12.0);
        EXPECT_GT(onVsOff, 25.0);
        EXPECT_GT(expectedVsOff, 25.0);
        // Away from the cells, the dashboard changes nothing.
        EXPECT_LT(meanDiff(on, plain, far), 2.0);

        // Colours come through as painted (the route's green, the dial's teal, the arrow's blue):
        // red and blue are not swapped on the way to the frame.
        int coloured = 0, sameHue = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const QRgb c = overlay.pixel(x, y);
                const int rb = qRed(c) - qBlue(c);
                if (qAlpha(c) < 230 || std::abs(rb) < 100) {
                    continue;
                }
                ++coloured;
                const cv::Vec3b p = on.at<cv::Vec3b>(y, x);
                sameHue += (int(p[2]) - int(p[0]) > 0) == (rb > 0);
            }
        }
        ASSERT_GT(coloured, 20);
        EXPECT_GT(sameHue, coloured * 8 / 10) << coloured;

        // Cell by cell, at their export places: the date top left, the speedometer bottom right,
        // the route map at the left; each matches the painter's image there.
        const float scale = float(kWidth) / 1298.0f;
        for (gps::GpsCellBase* cell : { static_cast<gps::GpsCellBase*>(host->exportCells().date),
                 static_cast<gps::GpsCellBase*>(host->exportCells().speedometer),
                 static_cast<gps::GpsCellBase*>(host->exportCells().route),
                 static_cast<gps::GpsCellBase*>(host->exportCells().latLon) }) {
            SCOPED_TRACE(cell->objectName().toStdString());
            const QRect r = cell->calcPos(QSize(kWidth, kHeight), scale, false, true).intersected(QRect(0, 0, kWidth, kHeight));
            ASSERT_FALSE(r.isEmpty());
            const cv::Rect box(r.x(), r.y(), r.width(), r.height());
            const cv::Mat cellMask = painted(box);
            ASSERT_GT(cv::countNonZero(cellMask), 20);
            const double match = meanDiff(onBlur(box), expectedBlur(box), cellMask);
            const double change = meanDiff(onBlur(box), plainBlur(box), cellMask);
            const double contrast = meanDiff(expectedBlur(box), plainBlur(box), cellMask);
            std::printf("  %s: on/expected %.2f, on/off %.2f, expected/off %.2f\n", qPrintable(cell->objectName()),
                match, change, contrast);
            EXPECT_LT(match, 14.0);
            // Where the cell stands out from the picture behind it, the exported frame shows it.
            if (contrast > 20.0) {
                EXPECT_GT(change, 2.5 * match);
            }
        }
        if (n == 15) {
            QDir().mkpath(QStringLiteral(VE_SCREENSHOT_DIR));
            cv::imwrite(QStringLiteral(VE_SCREENSHOT_DIR "/gps_exported_frame_on.png").toStdString(), on);
            cv::imwrite(QStringLiteral(VE_SCREENSHOT_DIR "/gps_exported_frame_off.png").toStdString(), plain);
        }
    }
}
