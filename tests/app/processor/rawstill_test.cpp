// The RAW steps of the render worker without the GPU: development switches by
// job, the length-checked result caches, the per-lens runs, the burst and
// bracket merges of an export against their known scenes, and the stage's
// memory of one item and frame with a host whose networks are not there.
#include "app/processor/rawstill.h"

#include "app/project/data/renderjob.h"
#include "app/vecachetypes.h"
#include "app/vepublicfunc.h"
#include "dnn/deepisphandle.h"
#include "dnn/modelfiles/inferencebackend.h"
#include "media_io/ffmpeg/avdata.h"
#include "rawburst/rawburst.h"
#include "rawmosaic/rawmosaic.h"
#include "support/dnn/ortmodels.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/raw_processor/dng_types.h"
#include "ve_cv_core/raw_processor/raw_processor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

namespace {

RenderJob rawJob(RenderJob::JobType type, SourceInfo::MediaType media, int format = OutputInfo::IMAGE_JPEG)
{
    RenderJob job;
    job.jobType = type;
    job.outputInfo.outputType = OutputInfo::OUTPUT_IMAGE;
    job.outputInfo.imageFormat = format;
    job.renderConfig.lsc_mode = 1;
    job.renderConfig.source_info.media_type = media;
    job.renderConfig.source_info.metadata->type = velmor::ORVANE_TYPE_DREMI;
    return job;
}

TEST(RawDevelopment, SwitchesByJob)
{
    using R = RenderJob;
    using S = SourceInfo;
    struct Case {
        R::JobType type;
        S::MediaType media;
        int format;
        bool isp;
        bool normalise, baseline, colour;
        float strength;
    };
    const Case cases[] = {
        // Exports: the learned ISP for formats that keep no high bit depth.
        { R::JOB_EXPORT, S::MEDIA_TYPE_RAW, OutputInfo::IMAGE_JPEG, true, true, true, true, 1.6f },
        { R::JOB_EXPORT, S::MEDIA_TYPE_RAW_BRACKET, OutputInfo::IMAGE_JPEG, true, false, true, true, 1.6f },
        { R::JOB_EXPORT, S::MEDIA_TYPE_RAW, OutputInfo::IMAGE_TIFF, false, false, false, true, 1.0f },
        { R::JOB_EXPORT, S::MEDIA_TYPE_RAW, OutputInfo::IMAGE_DNG, false, true, false, false, 1.0f },
        { R::JOB_EXPORT, S::MEDIA_TYPE_RAW, OutputInfo::IMAGE_EXR, false, false, false, true, 1.0f },
        { R::JOB_EXPORT, S::MEDIA_TYPE_RAW_BRACKET, OutputInfo::IMAGE_DNG, false, false, false, false, 1.0f },
        // Previews follow the item's switch; without the ISP no strength rules.
        { R::JOB_PREVIEW, S::MEDIA_TYPE_RAW, OutputInfo::IMAGE_JPEG, false, false, true, true, 1.0f },
    };
    for (const Case& c : cases) {
        RenderJob job = rawJob(c.type, c.media, c.format);
        EXPECT_EQ(rawstill::wantsDeepIsp(job), c.isp) << c.type << " " << c.media << " " << c.format;
        const velmor::DNGConfig d = rawstill::developConfig(job, c.isp);
        EXPECT_EQ(d.normalizeRBGain, c.normalise) << c.type << " " << c.media << " " << c.format;
        EXPECT_EQ(d.enableBaselineExposure, c.baseline) << c.type << " " << c.media << " " << c.format;
        EXPECT_EQ(d.enableColorCorrection, c.colour) << c.type << " " << c.media << " " << c.format;
        EXPECT_FLOAT_EQ(d.gainmapValue, c.strength) << c.type << " " << c.media << " " << c.format;
        EXPECT_EQ(d.gainmapMode, velmor::GAINMAP_PROTECT_VALUE);
        EXPECT_EQ(d.demosaicType, 1);
    }
    // A preview with the ISP switched on.
    RenderJob preview = rawJob(R::JOB_PREVIEW, S::MEDIA_TYPE_RAW);
    preview.renderConfig.deepisp_preview = true;
    EXPECT_TRUE(rawstill::wantsDeepIsp(preview));
    EXPECT_FLOAT_EQ(rawstill::developConfig(preview, true).gainmapValue, 1.6f);

    // Camera model 1 doubles the strength and drops the normalisation.
    RenderJob kestra = rawJob(R::JOB_EXPORT, S::MEDIA_TYPE_RAW, OutputInfo::IMAGE_TIFF);
    kestra.renderConfig.source_info.metadata->type = velmor::ORVANE_TYPE_KESTRA;
    EXPECT_FLOAT_EQ(rawstill::developConfig(kestra, false).gainmapValue, 2.0f);
    kestra.outputInfo.imageFormat = OutputInfo::IMAGE_JPEG;
    const velmor::DNGConfig k = rawstill::developConfig(kestra, true);
    EXPECT_FLOAT_EQ(k.gainmapValue, 3.2f);
    EXPECT_FALSE(k.normalizeRBGain);

    // No lens shading asked for: no gain map in any path.
    for (bool isp : { false, true }) {
        RenderJob off = rawJob(R::JOB_EXPORT, S::MEDIA_TYPE_RAW);
        off.renderConfig.lsc_mode = 0;
        EXPECT_EQ(rawstill::developConfig(off, isp).gainmapMode, velmor::GAINMAP_NONE);
    }

    // Denoise: RAW but not brackets, when the item asks; nothing for other media.
    RenderJob denoise = rawJob(R::JOB_PREVIEW, S::MEDIA_TYPE_RAW_BURST);
    denoise.renderConfig.ai_denoise = true;
    EXPECT_TRUE(rawstill::wantsDeepDenoise(denoise));
    denoise.renderConfig.source_info.media_type = S::MEDIA_TYPE_RAW_BRACKET;
    EXPECT_FALSE(rawstill::wantsDeepDenoise(denoise));
    denoise.renderConfig.source_info.media_type = S::MEDIA_TYPE_IMAGE;
    denoise.renderConfig.deepisp_preview = true;
    EXPECT_FALSE(rawstill::wantsDeepDenoise(denoise));
    EXPECT_FALSE(rawstill::wantsDeepIsp(denoise));
}

TEST(RawDevelopment, PerLensRunsJoinTheHalves)
{
    cv::Mat in(4, 8, CV_32FC1);
    for (int r = 0; r < in.rows; ++r)
        for (int c = 0; c < in.cols; ++c)
            in.at<float>(r, c) = float(r * 100 + c);
    int calls = 0;
    // Each run records its call number in its result.
    const auto mark = [&calls](const cv::Mat& part, cv::Mat& out) {
        out = part + float(1000 * ++calls);
        return 0;
    };
    cv::Mat out;
    ASSERT_TRUE(rawstill::runPerLens(in, out, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE, mark));
    EXPECT_EQ(calls, 2);
    EXPECT_FLOAT_EQ(out.at<float>(1, 2), 1000 + 102);
    EXPECT_FLOAT_EQ(out.at<float>(1, 6), 2000 + 106);
    calls = 0;
    ASSERT_TRUE(rawstill::runPerLens(in, out, SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM, mark));
    EXPECT_FLOAT_EQ(out.at<float>(1, 2), 1000 + 102);
    EXPECT_FLOAT_EQ(out.at<float>(3, 2), 2000 + 302);
    calls = 0;
    ASSERT_TRUE(rawstill::runPerLens(in, out, SourceInfo::SOURCE_LAYOUT_SINGLE, mark));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.size(), in.size());
    // A failing second half fails the whole run.
    calls = 0;
    const auto secondFails = [&calls](const cv::Mat& part, cv::Mat& o) {
        o = part.clone();
        return ++calls == 2 ? -1 : 0;
    };
    EXPECT_FALSE(rawstill::runPerLens(in, out, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE, secondFails));
    EXPECT_TRUE(out.empty());
}

// The project's result caches in a folder of the test's own.
class RawCaches : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.path();
        VePublicFunc::setCacheProjectFolderProvider([path] { return path; });
        info.uuid = "raw-item-1";
        info.media_type = SourceInfo::MEDIA_TYPE_RAW;
        info.frame_width = 40;
        info.frame_height = 20;
    }
    void TearDown() override { VePublicFunc::setCacheProjectFolderProvider(nullptr); }
    static void waitWritten(const QString& key, eCacheType kind)
    {
        QElapsedTimer t;
        t.start();
        while (VePublicFunc::isCacheBusy(key, kind) && t.elapsed() < 10000)
            QThread::msleep(2);
    }

    QTemporaryDir dir;
    SourceInfo info;
};

TEST_F(RawCaches, ImagesRoundTripAndWrongLengthsCountAsNone)
{
    cv::Mat image(20, 40, CV_16UC3);
    cv::randu(image, 0, 65535);
    ASSERT_TRUE(rawstill::storeImageCache(info, Dng2Jpg, image));
    waitWritten(info.uuid, Dng2Jpg);
    const cv::Mat back = rawstill::loadImageCache(info, Dng2Jpg);
    ASSERT_EQ(back.type(), CV_16UC3);
    EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
    // Other kinds are separate.
    EXPECT_TRUE(rawstill::loadImageCache(info, Dng2JpgDenoised).empty());

    // A stale cache of another frame size, and a truncated file: no cache.
    SourceInfo larger = info;
    larger.frame_width = 41;
    EXPECT_TRUE(rawstill::loadImageCache(larger, Dng2Jpg).empty());
    const QString path = VePublicFunc::getCacheFileName(info.uuid, Dng2Jpg);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() - 7));
    file.close();
    EXPECT_TRUE(rawstill::loadImageCache(info, Dng2Jpg).empty());

    // Brackets and interval sequences are never cached; nor items without a key.
    for (SourceInfo::MediaType media : { SourceInfo::MEDIA_TYPE_RAW_BRACKET, SourceInfo::MEDIA_TYPE_RAW_INTERVAL }) {
        SourceInfo other = info;
        other.media_type = media;
        other.uuid = "raw-item-2";
        EXPECT_FALSE(rawstill::storeImageCache(other, AIDenoise, image));
        EXPECT_TRUE(rawstill::loadImageCache(other, AIDenoise).empty());
    }
    SourceInfo keyless = info;
    keyless.uuid.clear();
    EXPECT_FALSE(rawstill::storeImageCache(keyless, AIDenoise, image));
}

std::shared_ptr<velmor::ffmpeg::AVData> unitOf(const cv::Mat& image)
{
    auto unit = std::make_shared<velmor::ffmpeg::AVData>();
    unit->image = image;
    return unit;
}

// Noise left over the reference frame's clean scene.
double noiseOf(const cv::Mat& image, const cv::Mat& clean)
{
    return vetest::rmsDifference(image, clean, 24);
}

TEST(RawMerges, BurstLowersTheNoiseAndAFailureKeepsTheReference)
{
    const vetest::SensorNoise noise { 2.0e-4, 4.0e-6 };
    const vetest::EqualBurst b
        = vetest::equalExposureBurst(256, 192, { { 0, 0 }, { 4, -2 }, { -6, 4 }, { 2, 6 } }, noise, 7);
    RenderJob job = rawJob(RenderJob::JOB_EXPORT, SourceInfo::MEDIA_TYPE_RAW_BURST);
    job.renderConfig.source_info.dng_info = b.records[0];
    for (const cv::Mat& f : b.frames)
        job.avDatas.push_back(unitOf(f));
    ASSERT_TRUE(rawstill::mergeBurst(job));
    ASSERT_TRUE(job.avData);
    const cv::Mat merged = job.avData->image;
    ASSERT_EQ(merged.type(), CV_16UC1);
    ASSERT_EQ(merged.size(), b.clean.size());
    const double before = noiseOf(b.frames[0], b.clean), after = noiseOf(merged, b.clean);
    std::printf("burst of 4: noise %.1f -> %.1f\n", before, after);
    EXPECT_LT(after, 0.8 * before);

    // The second frame as reference: the merge has its geometry.
    RenderJob second = job;
    second.avData.reset();
    second.renderConfig.refIdx = 1;
    ASSERT_TRUE(rawstill::mergeBurst(second));
    const cv::Mat& shifted = second.avData->image;
    EXPECT_LT(vetest::rmsDifference(shifted, b.frames[1], 24), vetest::rmsDifference(shifted, b.frames[0], 24) / 2);

    // A frame of another size makes the pipeline refuse: the reference stays.
    RenderJob broken = rawJob(RenderJob::JOB_EXPORT, SourceInfo::MEDIA_TYPE_RAW_BURST);
    broken.renderConfig.source_info.dng_info = b.records[0];
    broken.avDatas = { unitOf(b.frames[0]), unitOf(b.frames[1](cv::Rect(0, 0, 128, 96)).clone()) };
    EXPECT_FALSE(rawstill::mergeBurst(broken));
    ASSERT_TRUE(broken.avData);
    EXPECT_EQ(cv::norm(broken.avData->image, b.frames[0], cv::NORM_INF), 0.0);
    // A single unit is its own burst.
    RenderJob one = rawJob(RenderJob::JOB_EXPORT, SourceInfo::MEDIA_TYPE_RAW_BURST);
    one.renderConfig.source_info.dng_info = b.records[0];
    one.avDatas = { unitOf(b.frames[0]) };
    EXPECT_TRUE(rawstill::mergeBurst(one));
    EXPECT_EQ(one.avData->image.size(), b.frames[0].size());
}

TEST(RawMerges, BracketFusesItsExposures)
{
    const vetest::BracketBurst b = vetest::bracketedBurst(
        192, 128, { 1.0, 4.0, 16.0 }, { { 0, 0 }, { 2, -2 }, { -4, 2 } }, { 2e-5, 1e-7 }, 5, 1.0, 8000.0);
    RenderJob job = rawJob(RenderJob::JOB_EXPORT, SourceInfo::MEDIA_TYPE_RAW_BRACKET);
    job.renderConfig.source_info.dng_infos = b.records;
    for (const cv::Mat& f : b.frames)
        job.avDatas.push_back(unitOf(f));
    ASSERT_TRUE(rawstill::mergeBracket(job));
    const cv::Mat merged = job.avData->image;
    ASSERT_EQ(merged.type(), CV_16UC1);
    ASSERT_EQ(merged.size(), b.frames[0].size());
    // Against the radiance map (the darkest frame's clean signal): in the
    // shadows the fusion, which takes them from the brighter frames, is
    // nearer the truth than the darkest frame alone.
    const cv::Rect inner(16, 16, merged.cols - 32, merged.rows - 32);
    std::vector<float> ratios;
    for (int r = inner.y; r < inner.br().y; ++r)
        for (int c = inner.x; c < inner.br().x; ++c) {
            const float rad = b.radiance.at<float>(r, c);
            if (rad > 500 && rad < 3000)
                ratios.push_back(merged.at<uint16_t>(r, c) / rad);
        }
    ASSERT_GT(ratios.size(), 100u);
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    const double k = ratios[ratios.size() / 2];
    double fusedErr = 0, darkErr = 0;
    int n = 0;
    for (int r = inner.y; r < inner.br().y; ++r)
        for (int c = inner.x; c < inner.br().x; ++c) {
            const float rad = b.radiance.at<float>(r, c);
            if (rad >= 40)
                continue;
            fusedErr += std::abs(merged.at<uint16_t>(r, c) / k - rad) / std::max(rad, 1.f);
            darkErr += std::abs(b.frames[0].at<uint16_t>(r, c) - rad) / std::max(rad, 1.f);
            ++n;
        }
    ASSERT_GT(n, 50);
    std::printf("bracket of 3: shadow error %.4f (darkest frame %.4f) over %d samples\n", fusedErr / n, darkErr / n, n);
    EXPECT_LT(fusedErr, darkErr);

    // Records that do not match the frames: the first frame is kept.
    RenderJob broken = job;
    broken.avData.reset();
    broken.renderConfig.source_info.dng_infos.pop_back();
    EXPECT_FALSE(rawstill::mergeBracket(broken));
    EXPECT_EQ(cv::norm(broken.avData->image, b.frames[0], cv::NORM_INF), 0.0);
}

// A host without networks: every learned step keeps its input.
struct NoNetworks : rawstill::RawStillHost {
    int releases = 0, isp = 0, denoise = 0;
    std::vector<int> progress;
    void releaseGpu() override { ++releases; }
    void reportProgress(RenderJob&, int percent) override { progress.push_back(percent); }
    velmor::DeepDenoiseHandle* loadDenoiseModel(int, int) override
    {
        ++denoise;
        return nullptr;
    }
    void freeDenoiseModels() override { }
    velmor::DeepIspHandle* loadIspModel(int, int, bool) override
    {
        ++isp;
        return nullptr;
    }
    void freeIspModels() override { }
};

// A host whose learned ISP is an ONNX model in memory, set up for the
// picture it is asked for, as the model initializer sets it up.
struct OnnxIsp : NoNetworks {
    explicit OnnxIsp(const std::string& bytes)
        : model(bytes)
    {
    }
    velmor::DeepIspHandle* loadIspModel(int width, int height, bool) override
    {
        ++isp;
        handle = std::make_unique<velmor::DeepIspHandle>();
        velmor::DeepIspHandle::BufferConfig buffers;
        buffers.backend = velmor::BACKEND_ONNXRUNTIME;
        buffers.onnxruntimeBuffer = model.data();
        buffers.onnxruntimeSize = model.size();
        buffers.inputWidth = width;
        buffers.inputHeight = height;
        return handle->init(buffers) == 0 ? handle.get() : nullptr;
    }
    std::string model;
    std::unique_ptr<velmor::DeepIspHandle> handle;
};

// The learned ISP runs on each lens of a top-bottom and of a side-by-side
// photo only when it was tried there: a network whose tensor grows as its
// picture's rows shrink (n = 2,920 / rows, n^3 zeros: 194 MB at the 8 x 8
// photo, 1,556 MB, past its 1.5 GB, at a top-bottom lens's 4 rows) is
// refused, and the developed image is kept; one of 256 MB at a lens
// (n = 1,600 / rows) runs on the lenses of either photo.
TEST(RawStage, TheLearnedIspRunsOnALensOnlyWhereItWasTried)
{
    cv::Mat photo(8, 8, CV_16UC3);
    cv::randu(photo, 0, 65535);
    for (const int layout :
        { int(SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM), int(SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE) }) {
        SCOPED_TRACE(layout);
        OnnxIsp refused(ortmodels::ispShrinkingGrows(2920, false));
        cv::Mat out;
        EXPECT_FALSE(rawstill::deepIsp(refused, photo, out, layout, false));
        EXPECT_EQ(cv::norm(out, photo, cv::NORM_INF), 0.0);
        OnnxIsp fits(ortmodels::ispShrinkingGrows(1600, false));
        ASSERT_TRUE(rawstill::deepIsp(fits, photo, out, layout, false));
        ASSERT_EQ(out.size(), photo.size());
        EXPECT_EQ(out.type(), photo.type());
        // The network adds nothing: each lens comes back in its place, to
        // a step of the 16-bit scale.
        EXPECT_LE(cv::norm(out, photo, cv::NORM_INF), 1.0);
    }
}

TEST(RawStage, DevelopsKeepsTheResultAndFallsBackWithoutNetworks)
{
    const cv::Mat scene = vetest::naturalTexture(64, 32, 3);
    const cv::Mat mosaic = vetest::mosaicFromBgr(scene, velmor::BAYER_RGGB);
    RenderJob job = rawJob(RenderJob::JOB_PREVIEW, SourceInfo::MEDIA_TYPE_RAW);
    SourceInfo& info = job.renderConfig.source_info;
    info.dng_info.width = 64;
    info.dng_info.height = 32;
    info.dng_info.whiteLevel = 65535;
    info.dng_info.bayerPattern = velmor::BAYER_RGGB;
    info.dng_info.cameraNeutralR = 0.5f;
    info.dng_info.cameraNeutralB = 0.7f;
    info.frame_width = 64;
    info.frame_height = 32;
    info.source_layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
    info.stream_files = { { "a.dng" } };
    job.avData = unitOf(mosaic.clone());

    rawstill::RawStillStage stage;
    NoNetworks host;
    stage.checkCache(job);
    stage.prepare(job, host);
    stage.remember(job);
    cv::Mat expected;
    velmor::RawProcessor::applyPreProcess(mosaic, expected, info.dng_info, rawstill::developConfig(job, false));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(cv::norm(job.avData->image, expected, cv::NORM_INF), 0.0);
    EXPECT_TRUE(stage.rawPending);
    EXPECT_FALSE(stage.useDeepIsp);
    EXPECT_EQ(cv::norm(stage.developed, expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(stage.rawSource, mosaic, cv::NORM_INF), 0.0);

    // The same frame again: the development comes from memory (a unit without pixels still shows it).
    RenderJob again = job;
    again.avData = unitOf(cv::Mat());
    stage.checkCache(again);
    stage.prepare(again, host);
    EXPECT_EQ(cv::norm(again.avData->image, expected, cv::NORM_INF), 0.0);

    // Another frame drops what was kept.
    RenderJob next = job;
    next.cur_idx = 1;
    stage.remember(again);
    stage.checkCache(next);
    EXPECT_TRUE(stage.developed.empty());
    EXPECT_TRUE(stage.rawSource.empty());

    // The learned ISP switched on by a re-render, without its networks: the
    // job gets a fresh unit rebuilt from the sensor image, developed and kept as it is.
    job.avData = unitOf(mosaic.clone());
    stage.checkCache(job);
    stage.prepare(job, host);
    stage.remember(job);
    RenderJob isp = job;
    isp.jobType = RenderJob::JOB_REFRESH;
    isp.renderConfig.deepisp_preview = true;
    const auto oldUnit = isp.avData;
    stage.checkCache(isp);
    stage.prepare(isp, host);
    EXPECT_TRUE(stage.freshRawData);
    EXPECT_NE(isp.avData, oldUnit);
    EXPECT_EQ(host.isp, 1);
    EXPECT_GE(host.releases, 1);
    EXPECT_FALSE(stage.rawPending);
    EXPECT_TRUE(stage.ispResult.empty()) << "a failed run is not kept";
    cv::Mat developedForIsp;
    velmor::RawProcessor::applyPreProcess(mosaic, developedForIsp, info.dng_info, rawstill::developConfig(isp, true));
    EXPECT_EQ(cv::norm(isp.avData->image, developedForIsp, cv::NORM_INF), 0.0);
    EXPECT_EQ(host.progress, std::vector<int>({ 55 }));

    // Non-RAW media only get their switches.
    RenderJob still = rawJob(RenderJob::JOB_EXPORT, SourceInfo::MEDIA_TYPE_IMAGE_BRACKET);
    still.avData = unitOf(scene);
    stage.prepare(still, host);
    EXPECT_TRUE(stage.seriesExport);
    EXPECT_FALSE(stage.useDeepIsp);
    EXPECT_TRUE(stage.rawPending);
    EXPECT_EQ(cv::norm(still.avData->image, scene, cv::NORM_INF), 0.0);
}

// Interval sequences develop each frame with its own white balance.
TEST(RawStage, IntervalFramesTakeTheirOwnWhiteBalance)
{
    const cv::Mat scene = vetest::naturalTexture(32, 32, 5);
    const cv::Mat mosaic = vetest::mosaicFromBgr(scene, velmor::BAYER_RGGB);
    RenderJob job = rawJob(RenderJob::JOB_PREVIEW, SourceInfo::MEDIA_TYPE_RAW_INTERVAL);
    SourceInfo& info = job.renderConfig.source_info;
    velmor::DNGInfo record;
    record.width = record.height = 32;
    record.whiteLevel = 65535;
    record.bayerPattern = velmor::BAYER_RGGB;
    info.dng_info = record;
    info.dng_infos = { record, record };
    info.dng_infos[1].cameraNeutralR = 0.4f;
    info.dng_infos[1].cameraNeutralB = 0.8f;
    info.uuid = "interval";
    job.cur_idx = 1;
    job.avData = unitOf(mosaic.clone());
    rawstill::RawStillStage stage;
    NoNetworks host;
    stage.checkCache(job);
    stage.prepare(job, host);
    cv::Mat expected;
    velmor::RawProcessor::applyPreProcess(mosaic, expected, info.dng_infos[1], rawstill::developConfig(job, false));
    EXPECT_EQ(cv::norm(job.avData->image, expected, cv::NORM_INF), 0.0);
    cv::Mat firstBalance;
    velmor::RawProcessor::applyPreProcess(mosaic, firstBalance, info.dng_infos[0], rawstill::developConfig(job, false));
    EXPECT_GT(cv::norm(job.avData->image, firstBalance, cv::NORM_INF), 1000.0);
}

} // namespace
