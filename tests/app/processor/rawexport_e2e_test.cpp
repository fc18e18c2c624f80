// A RAW still exported by the whole pipeline: a DNG of a known scene is added
// through DataManager (the media probing reads its record), exported by
// DataManager::startStitch on the real FrameworkCore (reader, render and writer
// threads) to a 16-bit TIFF and to a DNG, and the files are read back.

#include "app/processor/frameworkcore.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "dngfixture/dngfixture.h"
#include "exportpipeline.h"
#include "rawmosaic/rawmosaic.h"
#include "ve_cv_core/raw_processor/dng_helper.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

namespace {

constexpr int kW = 256, kH = 128;

TEST(RawExportPipeline, DngStillExportsToTiffAndDng)
{
    exporttest::Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    const cv::Mat scene = vetest::naturalTexture(kW, kH, 21, 4000, 50000);
    const cv::Mat mosaic = vetest::mosaicFromBgr(scene, velmor::BAYER_RGGB);
    const std::string dng = dir.path().toStdString() + "/still.dng";
    ASSERT_TRUE(vetest::writeMosaicDng(dng, mosaic, { 0.55, 1.0, 0.7 }));

    SourceInfo info;
    info.media_type = SourceInfo::MEDIA_TYPE_RAW;
    info.uuid = "raw-export";
    info.setFilename(QString::fromStdString(dng));
    info.stream_files = { QStringList { QString::fromStdString(dng) } };
    bool ok = false;
    emit DataManager::instance()->sourceFileAdded(info, 0, QString(), {}, {}, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(info.frame_width, kW);
    EXPECT_EQ(info.bit_depth, 4);
    EXPECT_EQ(info.dng_info.bayerPattern, velmor::BAYER_RGGB);

    for (int format : { int(OutputInfo::IMAGE_TIFF), int(OutputInfo::IMAGE_DNG) }) {
        SCOPED_TRACE(format);
        RenderConfig config;
        config.source_info = info;
        config.start_frm_idx = 0;
        config.end_frm_idx = 0;
        config.dst_width = kW;
        config.dst_height = kH;
        OutputInfo out;
        out.taskId = format == OutputInfo::IMAGE_TIFF ? "tiff" : "dng";
        out.outputType = OutputInfo::OUTPUT_IMAGE;
        out.imageFormat = format;
        out.width = kW;
        out.height = kH;
        out.outputFolder = dir.path();
        out.fileName = out.taskId;
        QSignalSpy finished(DataManager::instance(), &DataManager::stitchFinished);
        QSignalSpy failed(DataManager::instance(), &DataManager::stitchFailed);
        DataManager::instance()->startStitch(config, out);
        ASSERT_TRUE(exporttest::waitFor([&] { return finished.count() + failed.count() > 0; }));
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(failed.count(), 0);
        exporttest::waitFor([] { return false; }, 300);
    }

    // A 16-bit panorama of the scene's brightness (gamma-encoded), not black.
    const cv::Mat tiff = cv::imread(dir.path().toStdString() + "/tiff.tiff", cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(tiff.empty());
    EXPECT_EQ(tiff.size(), cv::Size(kW, kH));
    EXPECT_EQ(tiff.type(), CV_16UC3);
    const cv::Scalar mean = cv::mean(tiff);
    EXPECT_GT(mean[1], 8000.0);
    cv::Mat preview;
    tiff.convertTo(preview, CV_8UC3, 1.0 / 257);
    cv::imwrite("raw_export_tiff.png", preview);
    // The DNG reads back as a linear image of the same size, darker than the gamma-encoded TIFF.
    velmor::DNGHelper reader;
    cv::Mat back;
    velmor::DNGConfig raw;
    raw.preProcess = false;
    ASSERT_TRUE(reader.loadDNG(dir.path().toStdString() + "/dng.dng", back, raw));
    EXPECT_EQ(back.size(), cv::Size(kW, kH));
    EXPECT_EQ(back.channels(), 3);
    const cv::Scalar linear = cv::mean(back);
    EXPECT_GT(linear[1], 1000.0);
    EXPECT_LT(linear[1], mean[1]);
    std::printf("RAW export: TIFF mean %.0f, DNG mean %.0f (green, of 65535)\n", mean[1], linear[1]);
}

} // namespace
