// RAW stills end to end on Mesa: a DNG of a known scene, probed and read by
// the project's reader, developed inside the render worker and read back.
// Exports to TIFF and DNG match the development chain run on the same file;
// a JPEG export runs the learned ISP (a tiny network that halves its input)
// once, then takes it from memory, and (for a new worker) from the disk
// cache; a truncated cache file is ignored. The learned denoise (an identity
// network) runs per lens half on the demosaiced image.
#include <gtest/gtest.h>

#include "app/processor/rawstill.h"
#include "app/processor/renderworker.h"
#include "app/processor/writerworker.h"
#include "app/project/data/renderjob.h"
#include "app/sourcereader/reader.h"
#include "app/vecachetypes.h"
#include "app/vepublicfunc.h"
#include "dngfixture/dngfixture.h"
#include "dnn/modelfiles/inferencebackend.h"
#include "dnn/modelfiles/modelfolder.h"
#include "dnn/modelinitializer.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/image/metadatahelper.h"
#include "rawburst/rawburst.h"
#include "rawmosaic/rawmosaic.h"
#include "support/dnn/tinymodels.h"
#include "ve_common/std_utils/scrambler.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/raw_processor/dng_helper.h"
#include "ve_cv_core/raw_processor/raw_processor.h"
#include "worker_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
constexpr int kW = 256, kH = 128, kLens = 128;

void writeScrambled(const fs::path& folder, const QString& relative, const std::string& plain)
{
    const fs::path path = folder / relative.toStdString();
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(VEEncryptor::encrypt(plain, path.c_str(), VEEncryptor::getDefaultKey()));
}

// The scene's DNG: an RGGB mosaic of a smooth texture with camera neutrals.
struct RawFile {
    QTemporaryDir dir;
    std::string path;
    cv::Mat mosaic;
    RawFile()
    {
        const cv::Mat scene = vetest::naturalTexture(kW, kH, 9, 4000, 50000);
        mosaic = vetest::mosaicFromBgr(scene, velmor::BAYER_RGGB);
        path = dir.path().toStdString() + "/scene.dng";
        EXPECT_TRUE(vetest::writeMosaicDng(path, mosaic, { 0.55, 1.0, 0.7 }));
    }
};

class RawStillWorker : public vetest::RenderWorkerFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(models.isValid() && project.isValid());
        const fs::path folder = models.path().toStdString();
        for (bool variant : { false, true })
            writeScrambled(
                folder, ModelInitializer::ispModelFiles(velmor::BACKEND_LIBTORCH, variant)[0], tinymodels::gain(0.5));
        writeScrambled(
            folder, ModelInitializer::denoiseModelFiles(velmor::BACKEND_LIBTORCH, false)[0], tinymodels::identity());
        velmor::ModelFolder::setPath(folder.string());
        const QString projectPath = project.path();
        VePublicFunc::setCacheProjectFolderProvider([projectPath] { return projectPath; });
        start();
        // The item as the reader probes it.
        Reader reader;
        QMap<QString, EM_IMPORT_ERROR_CODE> errors;
        ASSERT_TRUE(reader.getSourceInfo(
            QStringList { QString::fromStdString(file.path) }, 4, SourceInfo::MEDIA_TYPE_RAW, errors));
        item = reader.m_sourceInfo;
        item.source_index = 4;
        item.uuid = "raw-still-e2e";
        item.stream_files = { { QString::fromStdString(file.path) } };
        unit = reader.readAt(0);
        ASSERT_TRUE(unit);
        ASSERT_EQ(item.source_layout, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE);
        ASSERT_EQ(item.lens_width, kLens);
    }
    void TearDown() override
    {
        stop();
        VePublicFunc::setCacheProjectFolderProvider(nullptr);
        velmor::ModelFolder::setPath({});
    }
    void start() { vetest::RenderWorkerFixture::SetUp(); }
    void stop() { vetest::RenderWorkerFixture::TearDown(); }
    // A fresh render worker, as after a restart of the studio.
    void restart()
    {
        stop();
        finished.jobs.clear();
        start();
    }

    QSharedPointer<RenderJob> makeJob(RenderJob::JobType type, int format, int frame = 0)
    {
        auto job = QSharedPointer<RenderJob>::create();
        job->jobType = type;
        job->start_idx = 0;
        job->cur_idx = frame;
        job->end_idx = 0;
        job->outputInfo.outputType = OutputInfo::OUTPUT_IMAGE;
        job->outputInfo.imageFormat = format;
        RenderConfig& config = job->renderConfig;
        config.source_info = item;
        config.dst_width = kLens;
        config.dst_height = kLens;
        config.lsc_mode = 0;
        config.lens_cover_mode = 0;
        auto copy = std::make_shared<velmor::ffmpeg::AVData>();
        copy->image = unit->image.clone();
        job->avData = copy;
        return job;
    }

    // Renders the job (lens 0 drawn as the frame) and returns it when done.
    QSharedPointer<RenderJob> render(QSharedPointer<RenderJob> job)
    {
        worker->setLayoutRenderer(nullptr);
        return renderJob(job);
    }

    // Lens 0 of the development chain run on the mosaic with the job's switches.
    cv::Mat developedLens0(const RenderJob& job, bool isp, bool bilinearFirst = false)
    {
        cv::Mat input = file.mosaic, developed;
        if (bilinearFirst)
            velmor::RawProcessor::bilinearDemosaic(file.mosaic, input, velmor::BAYER_RGGB);
        velmor::RawProcessor::applyPreProcess(input, developed, item.dng_info, rawstill::developConfig(job, isp));
        EXPECT_FALSE(developed.empty());
        return developed(cv::Rect(0, 0, kLens, kLens)).clone();
    }

    static double meanDifference(const cv::Mat& a, const cv::Mat& b)
    {
        cv::Mat fa, fb, d;
        a.convertTo(fa, CV_64F);
        b.convertTo(fb, CV_64F);
        cv::absdiff(fa, fb, d);
        const cv::Scalar m = cv::mean(d);
        return (m[0] + m[1] + m[2]) / 3;
    }

    static bool waitForCache(const QString& key, eCacheType kind)
    {
        QElapsedTimer t;
        t.start();
        while ((VePublicFunc::isCacheBusy(key, kind) || !QFileInfo::exists(VePublicFunc::getCacheFileName(key, kind)))
            && t.elapsed() < 20000)
            QThread::msleep(5);
        return QFileInfo::exists(VePublicFunc::getCacheFileName(key, kind));
    }

    RawFile file;
    QTemporaryDir models, project;
    SourceInfo item;
    std::shared_ptr<velmor::ffmpeg::AVData> unit;
};

TEST_F(RawStillWorker, TiffAndDngExportsMatchTheDevelopmentChain)
{
    for (int format : { int(OutputInfo::IMAGE_TIFF), int(OutputInfo::IMAGE_DNG) }) {
        SCOPED_TRACE(format);
        auto job = makeJob(RenderJob::JOB_EXPORT, format);
        auto done = render(job);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->image.type(), CV_16UC3);
        ASSERT_EQ(done->image.size(), cv::Size(kLens, kLens));
        cv::Mat expected = developedLens0(*job, false);
        // TIFF is gamma-encoded on the CPU, DNG stays linear.
        if (format == OutputInfo::IMAGE_TIFF)
            expected = velmor::RawProcessor::applyGamma(expected, 2.2f);
        const double diff = meanDifference(done->image, expected);
        std::printf("RAW export %d: mean difference %.1f of 65535\n", format, diff);
        EXPECT_LT(diff, 400.0);
    }
    EXPECT_EQ(worker->ispRuns(), 0);
    EXPECT_EQ(worker->denoiseRuns(), 0);
}

// The DNG export through the writer: a linear DNG made with the RAW file as
// its template, which reads back (white balance applied again) as the frame.
TEST_F(RawStillWorker, DngExportIsWrittenAndReadsBackAsTheFrame)
{
    velmor::MetadataHelper::initExiv2();
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    auto job = makeJob(RenderJob::JOB_EXPORT, OutputInfo::IMAGE_DNG);
    job->outputInfo.taskId = "raw-dng";
    job->outputInfo.outputFolder = out.path();
    job->outputInfo.fileName = "developed";
    job->outputInfo.width = kLens;
    job->outputInfo.height = kLens;
    auto done = render(job);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->image.type(), CV_16UC3);

    WriterWorker writer;
    ASSERT_TRUE(writer.prepareOutput(done));
    EXPECT_EQ(writer.outputInfo().fileSuffix, ".dng");
    writer.appendJob(done);
    const std::string path = out.path().toStdString() + "/developed.dng";
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(path)));

    velmor::DNGHelper reader;
    cv::Mat back;
    velmor::DNGConfig config;
    config.preProcess = true;
    config.demosaicType = 0;
    config.gainmapMode = velmor::GAINMAP_NONE;
    config.enableRBGain = true;
    config.normalizeRBGain = true;
    config.enableBaselineExposure = false;
    config.enableColorCorrection = false;
    ASSERT_TRUE(reader.loadDNG(path, back, config));
    ASSERT_EQ(back.size(), done->image.size());
    const double diff = meanDifference(back, done->image);
    std::printf("DNG export read back: mean difference %.1f of 65535\n", diff);
    EXPECT_LT(diff, 64.0);
}

TEST_F(RawStillWorker, LearnedIspRunsOnceThenFromMemoryThenFromTheDiskCache)
{
    auto first = render(makeJob(RenderJob::JOB_EXPORT, OutputInfo::IMAGE_JPEG));
    ASSERT_TRUE(first);
    EXPECT_EQ(worker->ispRuns(), 1);
    ASSERT_EQ(first->image.type(), CV_8UC3);
    // The network halves the developed image; JPEG takes it to 8 bits (1/257).
    cv::Mat expected;
    developedLens0(*first, true).convertTo(expected, CV_8UC3, 0.5 / 257.0);
    const double diff = meanDifference(first->image, expected);
    std::printf("learned ISP export: mean difference %.2f of 255\n", diff);
    EXPECT_LT(diff, 2.0);
    ASSERT_TRUE(waitForCache(item.uuid, Dng2Jpg));

    // The same frame again: from memory.
    auto second = render(makeJob(RenderJob::JOB_EXPORT, OutputInfo::IMAGE_JPEG));
    ASSERT_TRUE(second);
    EXPECT_EQ(worker->ispRuns(), 1);
    EXPECT_LT(meanDifference(second->image, first->image), 0.5);

    // After a restart: from the disk cache.
    restart();
    auto third = render(makeJob(RenderJob::JOB_EXPORT, OutputInfo::IMAGE_JPEG));
    ASSERT_TRUE(third);
    EXPECT_EQ(worker->ispRuns(), 0);
    EXPECT_LT(meanDifference(third->image, first->image), 0.5);

    // A truncated cache file is no cache: the network runs again.
    QFile cache(VePublicFunc::getCacheFileName(item.uuid, Dng2Jpg));
    ASSERT_TRUE(cache.open(QIODevice::ReadWrite));
    ASSERT_TRUE(cache.resize(cache.size() / 2));
    cache.close();
    restart();
    auto fourth = render(makeJob(RenderJob::JOB_EXPORT, OutputInfo::IMAGE_JPEG));
    ASSERT_TRUE(fourth);
    EXPECT_EQ(worker->ispRuns(), 1);
    EXPECT_LT(meanDifference(fourth->image, first->image), 0.5);
}

// A RAW burst exported through the worker: the frames are merged before the
// development, so the developed lens is nearer the clean scene's development
// than the reference frame's own.
TEST_F(RawStillWorker, BurstExportIsMergedBeforeTheDevelopment)
{
    const vetest::SensorNoise noise { 2.0e-4, 4.0e-6 };
    const vetest::EqualBurst b
        = vetest::equalExposureBurst(kW, kH, { { 0, 0 }, { 4, -2 }, { -6, 4 }, { 2, 6 } }, noise, 17);
    auto job = makeJob(RenderJob::JOB_EXPORT, OutputInfo::IMAGE_DNG);
    SourceInfo& info = job->renderConfig.source_info;
    info.media_type = SourceInfo::MEDIA_TYPE_RAW_BURST;
    info.dng_info = b.records[0];
    info.dng_infos = b.records;
    info.uuid = "raw-burst-e2e";
    job->avData.reset();
    for (const cv::Mat& f : b.frames) {
        auto unit = std::make_shared<velmor::ffmpeg::AVData>();
        unit->image = f.clone();
        job->avDatas.push_back(unit);
    }
    auto done = render(job);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->image.size(), cv::Size(kLens, kLens));
    auto lens0 = [&](const cv::Mat& mosaic) {
        cv::Mat developed;
        velmor::RawProcessor::applyPreProcess(mosaic, developed, b.records[0], rawstill::developConfig(*job, false));
        return developed(cv::Rect(0, 0, kLens, kLens)).clone();
    };
    const cv::Mat truth = lens0(b.clean), single = lens0(b.frames[0]);
    cv::Mat out, t, one;
    done->image.convertTo(out, CV_32F);
    truth.convertTo(t, CV_32F);
    single.convertTo(one, CV_32F);
    const cv::Rect inner(16, 16, kLens - 32, kLens - 32);
    const double merged = cv::norm(out(inner), t(inner), cv::NORM_L2) / std::sqrt(double(inner.area() * 3));
    const double reference = cv::norm(one(inner), t(inner), cv::NORM_L2) / std::sqrt(double(inner.area() * 3));
    std::printf("burst export: RMS to the clean development %.1f (reference frame alone %.1f)\n", merged, reference);
    EXPECT_LT(merged, 0.85 * reference);
}

TEST_F(RawStillWorker, PreviewTogglesOfTheLearnedIspReuseItsResult)
{
    auto on = makeJob(RenderJob::JOB_PREVIEW, OutputInfo::IMAGE_JPEG);
    on->renderConfig.deepisp_preview = true;
    auto first = render(on);
    ASSERT_TRUE(first);
    EXPECT_EQ(worker->ispRuns(), 1);
    const cv::Mat withIsp = vetest::previewImage(*first);
    ASSERT_FALSE(withIsp.empty());

    // Off, then on again, as re-renders of the same frame.
    auto off = makeJob(RenderJob::JOB_REFRESH, OutputInfo::IMAGE_JPEG);
    off->avData.reset();
    auto second = render(off);
    ASSERT_TRUE(second);
    const cv::Mat withoutIsp = vetest::previewImage(*second);
    ASSERT_EQ(withoutIsp.type(), withIsp.type());
    const double peak = withIsp.depth() == CV_16U ? 65535.0 : 255.0;
    const double toggled = meanDifference(withoutIsp, withIsp) / peak;
    std::printf("preview with and without the learned ISP: mean difference %.3f of the range\n", toggled);
    EXPECT_GT(toggled, 0.05);
    auto again = makeJob(RenderJob::JOB_REFRESH, OutputInfo::IMAGE_JPEG);
    again->avData.reset();
    again->renderConfig.deepisp_preview = true;
    auto third = render(again);
    ASSERT_TRUE(third);
    EXPECT_EQ(worker->ispRuns(), 1);
    EXPECT_LT(meanDifference(vetest::previewImage(*third), withIsp) / peak, 0.002);
}

TEST_F(RawStillWorker, LearnedDenoiseRunsPerLensOnTheDemosaicedImage)
{
    auto job = makeJob(RenderJob::JOB_EXPORT, OutputInfo::IMAGE_TIFF);
    job->renderConfig.ai_denoise = true;
    auto done = render(job);
    ASSERT_TRUE(done);
    EXPECT_EQ(worker->denoiseRuns(), 1);
    EXPECT_EQ(worker->ispRuns(), 0);
    // The identity network hands back the bilinearly demosaiced image, which the development takes as it is.
    cv::Mat linear = developedLens0(*job, false, true);
    const cv::Mat expected = velmor::RawProcessor::applyGamma(linear, 2.2f);
    const double diff = meanDifference(done->image, expected);
    std::printf("denoised export: mean difference %.1f of 65535\n", diff);
    EXPECT_LT(diff, 400.0);
    ASSERT_TRUE(waitForCache(item.uuid, AIDenoise));

    // Reopened later: the denoised image comes from the disk cache, the network does not run.
    restart();
    auto job2 = makeJob(RenderJob::JOB_EXPORT, OutputInfo::IMAGE_TIFF);
    job2->renderConfig.ai_denoise = true;
    auto again = render(job2);
    ASSERT_TRUE(again);
    EXPECT_EQ(worker->denoiseRuns(), 0);
    EXPECT_LT(meanDifference(again->image, done->image), 2.0);
}

} // namespace
