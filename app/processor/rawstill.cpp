/*
 * Turns the raw mosaics of a job into the picture in its main unit, going through merge, denoise,
 * development and learned ISP. A job passes through checkCache, prepare and remember in that
 * order: the first drops results that belong to another item or frame, the second merges, sets the
 * switches and calls develop, and the last records what the next job is compared with. Develop
 * looks for each network's result in memory, then in the stored cache, and runs the network only
 * when both are empty. A merge or network that fails leaves the best image so far in place, and
 * its result is not cached, so a later job can try again.
 */
#include "app/processor/rawstill.h"

#include "app/project/data/renderjob.h"
#include "app/vepublicfunc.h"
#include "base/velog.h"
#include "dnn/deepdenoisehandle.h"
#include "dnn/deepisphandle.h"
#include "dnn/modelfiles/denoisemodelchoice.h"
#include "media_io/ffmpeg/avdata.h"
#include "ve_cv_core/hdr/hdrhandle.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/raw_merge/image_io.h"
#include "ve_cv_core/raw_merge/tile_merge.h"
#include "ve_cv_core/raw_processor/dng_types.h"
#include "ve_cv_core/raw_processor/raw_processor.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstring>

namespace rawstill {

namespace {
const char* const kModule = "RenderWorker";

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool isExport(const RenderJob& job)
{
    return job.jobType == RenderJob::JOB_EXPORT;
}

// The job's main unit, taken from the unit list or made when it has none.
cv::Mat& mainImage(RenderJob& job)
{
    // The unit made here is not added to the unit list. A unit taken from the list is shared with
    // it, so writing the main image also replaces the image of the first unit.
    if (!job.avData) {
        job.avData = !job.avDatas.empty() && job.avDatas.front() ? job.avDatas.front()
                                                                 : std::make_shared<velmor::ffmpeg::AVData>();
    }
    return job.avData->image;
}

// A stored result is found by uuid and kind alone, with no frame number, so the frames of an
// interval sequence would overwrite one another under the same key.
bool cachedKind(const SourceInfo& info)
{
    return info.media_type != SourceInfo::MEDIA_TYPE_RAW_BRACKET
        && info.media_type != SourceInfo::MEDIA_TYPE_RAW_INTERVAL;
}

// Scale and offset that turn the network's 0..1 floats into the input's depth.
void outputScale(int depth, double& scale, double& offset)
{
    // The signed depths need the offset to use their full range: for CV_8S, 0.0 becomes -128 and
    // 1.0 becomes 255 - 128 = 127; for CV_16S the ends are -32768 and 32767.
    switch (depth) {
    case CV_8U:
        scale = 255;
        offset = 0;
        break;
    case CV_8S:
        scale = 255;
        offset = -128;
        break;
    case CV_16S:
        scale = 65535;
        offset = -32768;
        break;
    case CV_32F:
        scale = 1;
        offset = 0;
        break;
    default: // 16-bit unsigned, 32-bit integer and anything else
        scale = 65535;
        offset = 0;
        break;
    }
}
} // namespace

// At export the output format alone decides and the preview switch is ignored: a JPEG export runs
// the network with the switch off, a TIFF export does not run it with the switch on.
bool wantsDeepIsp(const RenderJob& job)
{
    const SourceInfo& info = job.renderConfig.source_info;
    if (!SourceInfo::isMediaRaw(info.media_type)) {
        return false;
    }
    return isExport(job) ? !job.outputInfo.isRaw() : job.renderConfig.deepisp_preview;
}

bool wantsDeepDenoise(const RenderJob& job)
{
    const SourceInfo& info = job.renderConfig.source_info;
    return SourceInfo::isMediaRaw(info.media_type) && info.media_type != SourceInfo::MEDIA_TYPE_RAW_BRACKET
        && job.renderConfig.ai_denoise;
}

// Called by prepare for the flags it publishes and again by develop for the development itself;
// both pass the same switch, so the later corrections match what was developed.
velmor::DNGConfig developConfig(const RenderJob& job, bool useDeepIsp)
{
    const SourceInfo& info = job.renderConfig.source_info;
    const bool bracket = info.media_type == SourceInfo::MEDIA_TYPE_RAW_BRACKET;
    const int format = job.outputInfo.imageFormat;
    velmor::DNGConfig c;
    c.preProcess = true;
    c.demosaicType = 1;
    c.gainmapMode = job.renderConfig.lsc_mode <= 0 ? velmor::GAINMAP_NONE : velmor::GAINMAP_PROTECT_VALUE;
    c.gainmapValue = 1.0f;
    c.enableRBGain = true;
    c.colorCorrectionBGR = true;
    bool strengthRules = true;
    if (useDeepIsp) {
        // Here the gains are normalised for all but brackets, while the export branch below also
        // leaves them alone for TIFF and OpenEXR. The Kestra rule further down can still switch
        // this off.
        c.normalizeRBGain = !bracket;
        c.enableBaselineExposure = true;
        c.enableColorCorrection = true;
    } else if (isExport(job)) {
        c.normalizeRBGain = !(format == OutputInfo::IMAGE_TIFF || format == OutputInfo::IMAGE_EXR || bracket);
        c.enableBaselineExposure = false;
        c.enableColorCorrection = format != OutputInfo::IMAGE_DNG;
    } else {
        c.normalizeRBGain = false;
        c.enableBaselineExposure = true;
        c.enableColorCorrection = true;
        // A preview without the learned ISP keeps strength 1.0 and skips the Kestra rule as well.
        strengthRules = false;
    }
    if (strengthRules) {
        // A non-export job carries a default output record, whose format is JPEG.
        if (!job.outputInfo.isRaw()) {
            c.gainmapValue = 1.6f;
        }
        // Applied after the 1.6 so that the two multiply: a JPEG export of such a file gets 1.6 *
        // 2.0 = 3.2, a DNG export 1.0 * 2.0 = 2.0. It also overrides the normalisation chosen
        // above, so it has to come after the branches.
        if (info.metadata && info.metadata->type == velmor::ORVANE_TYPE_KESTRA) {
            c.gainmapValue *= 2.0f;
            c.normalizeRBGain = false;
        }
    }
    return c;
}

cv::Mat loadImageCache(const SourceInfo& info, int kind)
{
    if (!cachedKind(info) || info.uuid.isEmpty()) {
        return cv::Mat();
    }
    eChacheErrorCode error = CacheSuccess;
    const QByteArray bytes = VePublicFunc::readCache(info.uuid, eCacheType(kind), error);
    if (bytes.isEmpty()) {
        return cv::Mat();
    }
    const int w = info.frame_width, h = info.frame_height;
    // Three channels of two bytes each: a 4000x3000 frame must hold exactly 72,000,000 bytes. The
    // product is formed in 64 bits because large frames would overflow an int. The exact match
    // also protects the memcpy below, which copies this many bytes in one go.
    const qint64 expected = qint64(w) * qint64(h) * 3 * 2;
    if (w <= 0 || h <= 0 || qint64(bytes.size()) != expected) {
        logW(kModule, "loadCache", __LINE__, "cache %d of %s holds %lld bytes, not a %dx%d image: ignored\n", kind,
            info.uuid.toUtf8().constData(), static_cast<long long>(bytes.size()), w, h);
        return cv::Mat();
    }
    cv::Mat image(h, w, CV_16UC3);
    std::memcpy(image.data, bytes.constData(), size_t(expected));
    return image;
}

bool storeImageCache(const SourceInfo& info, int kind, const cv::Mat& image)
{
    if (!cachedKind(info) || info.uuid.isEmpty() || image.empty()) {
        return false;
    }
    // A view into a larger matrix has gaps between its rows; the clone packs them, so the payload
    // has the exact length that loadImageCache demands.
    const cv::Mat continuous = image.isContinuous() ? image : image.clone();
    // This constructor copies the pixels, so the asynchronous write does not depend on the matrix,
    // which the caller may change or release straight away.
    const QByteArray bytes(
        reinterpret_cast<const char*>(continuous.data), static_cast<int>(continuous.total() * continuous.elemSize()));
    return VePublicFunc::writeCache(bytes, info.uuid, eCacheType(kind), true);
}

bool RawStillHost::storeCache(const SourceInfo& info, int kind, const cv::Mat& image)
{
    return storeImageCache(info, kind, image);
}

bool runPerLens(const cv::Mat& in, cv::Mat& out, int layout, const std::function<int(const cv::Mat&, cv::Mat&)>& run)
{
    // Released first, so that the early returns of the two-lens path leave an empty result and not
    // the caller's old image.
    out.release();
    if (layout != SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE && layout != SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM) {
        return run(in, out) == 0 && !out.empty();
    }
    const bool sideBySide = layout == SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
    // Integer halves drop the last column or row of an odd size: an input 4001 wide gives two
    // halves of 2000, and the joined result is 4000 wide if the run keeps the size.
    const cv::Size half = sideBySide ? cv::Size(in.cols / 2, in.rows) : cv::Size(in.cols, in.rows / 2);
    if (half.width <= 0 || half.height <= 0) {
        return false;
    }
    const cv::Rect parts[2] = { cv::Rect(0, 0, half.width, half.height),
        sideBySide ? cv::Rect(half.width, 0, half.width, half.height)
                   : cv::Rect(0, half.height, half.width, half.height) };
    cv::Mat results[2];
    for (int k = 0; k < 2; ++k) {
        // The clone gives the run a continuous matrix of its own; a bare region would keep the row
        // stride of the full image and share its pixels.
        if (run(in(parts[k]).clone(), results[k]) != 0 || results[k].empty()) {
            return false;
        }
    }
    // The joins below need equal types and a matching height or width, and OpenCV throws when they
    // differ. Checking here turns that into an ordinary failure.
    if (results[0].size() != results[1].size() || results[0].type() != results[1].type()) {
        return false;
    }
    if (sideBySide) {
        cv::hconcat(results[0], results[1], out);
    } else {
        cv::vconcat(results[0], results[1], out);
    }
    return true;
}

bool mergeBurst(RenderJob& job)
{
    const RenderConfig& config = job.renderConfig;
    const SourceInfo& info = config.source_info;
    std::vector<cv::Mat> frames;
    for (const auto& unit : job.avDatas) {
        // A null unit still takes a place as an empty matrix, so that the indices stay those of
        // the unit list and refIdx picks the intended frame.
        frames.push_back(unit ? unit->image : cv::Mat());
    }
    if (frames.empty()) {
        logE(kModule, "applyRawPlus", __LINE__, "burst of frame %d has no units\n", job.cur_idx);
        return false;
    }
    // An index outside the list falls back to the first frame: with 5 frames, both -1 and 5 give
    // 0.
    const int ref = config.refIdx >= 0 && size_t(config.refIdx) < frames.size() ? config.refIdx : 0;
    cv::Mat merged;
    const auto start = std::chrono::steady_clock::now();
    const int code
        = rawmerge::mergeBurstTiles(frames, ref, info.dng_info.noiseScale, info.dng_info.noiseOffset, merged);
    printf_output(__FILE__, "applyRawPlus", __LINE__, "[cpu timer] rawplus %.2f ms\n", msSince(start));
    cv::Mat& image = mainImage(job);
    if (code != 0 || merged.empty()) {
        // The reference frame is a complete RAW image of its own.
        logE(kModule, "applyRawPlus", __LINE__, "burst merge failed (%d): the reference frame %d is kept\n", code, ref);
        image = frames[size_t(ref)].clone();
        return false;
    }
    // Only the matrix header is replaced; the mosaics held in the frame list are not written to.
    image = merged;
    return true;
}

bool mergeBracket(RenderJob& job)
{
    const SourceInfo& info = job.renderConfig.source_info;
    std::vector<cv::Mat> frames;
    for (const auto& unit : job.avDatas) {
        if (unit) {
            frames.push_back(unit->image);
        }
    }
    if (frames.empty()) {
        return false;
    }
    cv::Mat& image = mainImage(job);
    // Holds the first mosaic apart from the list that is handed to the loader, for the fallback
    // below.
    const cv::Mat first = frames.front();
    rawmerge::ImageIO io;
    const int loaded = io.load(frames, info.dng_infos);
    cv::Mat merged;
    // The merge is tried only when the loader's count is twice the number of frames, so 3 frames
    // must give 6. Anything else leaves the result empty and takes the fallback.
    if (loaded == 2 * int(frames.size())) {
        merged = io.merge();
    }
    if (merged.empty()) {
        logE(kModule, "mergeBracket", __LINE__, "RAW bracket of %d frames not merged (%d): the first frame is kept\n",
            int(frames.size()), loaded);
        image = first.clone();
        return false;
    }
    // With a factor of 1.0 the values are not rescaled, only rounded and limited to 0..65535.
    merged.convertTo(image, CV_16U, 1.0);
    return true;
}

bool deepDenoise(RawStillHost& host, const cv::Mat& in, cv::Mat& out, int layout)
{
    int lensWidth = 0, lensHeight = 0;
    // The network is loaded for the size of one lens and not of the whole picture, because
    // two-lens layouts are run half by half below.
    velmor::denoiseLensSize(in.cols, in.rows, layout, lensWidth, lensHeight);
    velmor::DeepDenoiseHandle* handle = in.empty() ? nullptr : host.loadDenoiseModel(lensWidth, lensHeight);
    if (!handle) {
        logW(kModule, "deepDenoiseProcess", __LINE__, "Deep Denoise model initialization failed!\n");
        host.freeDenoiseModels();
        out = in;
        return false;
    }
    cv::Mat result;
    bool ok;
    if (layout == SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE || layout == SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM) {
        const auto start = std::chrono::steady_clock::now();
        // The halves go in at the depth of the input, unlike the whole-image run below, which is
        // given scaled floats. Both give floats in 0..1, which the last conversion relies on.
        ok = runPerLens(
            in, result, layout, [handle](const cv::Mat& half, cv::Mat& r) { return handle->inference_full(half, r); });
        printf_output(__FILE__, "deepDenoiseProcess", __LINE__, "[cpu timer] deepDenoise %.2f ms\n", msSince(start));
    } else {
        // The whole-image run takes floats in 0..1.
        cv::Mat scaled;
        // Inputs other than 16-bit unsigned are taken to be in 0..1 already and are converted
        // without scaling.
        in.convertTo(scaled, CV_32FC3, in.depth() == CV_16U ? 1.0 / 65535 : 1.0);
        ok = handle->inference(scaled, result) == 0 && !result.empty();
    }
    // Freed before the outcome is looked at, so that success and failure both give the models
    // back. The handle must not be used after this.
    host.freeDenoiseModels();
    if (!ok) {
        logE(kModule, "deepDenoiseProcess", __LINE__, "denoise network failed: the image is kept\n");
        out = in;
        return false;
    }
    result.convertTo(out, CV_16UC3, 65535.0);
    return true;
}

bool deepIsp(RawStillHost& host, const cv::Mat& in, cv::Mat& out, int layout, bool denoised)
{
    velmor::DeepIspHandle* handle = in.empty() ? nullptr : host.loadIspModel(in.cols, in.rows, denoised);
    if (!handle) {
        logW(kModule, "deepIspProcess", __LINE__, "Deep ISP model initialization failed!\n");
        host.freeIspModels();
        out = in;
        return false;
    }
    double scale = 65535, offset = 0;
    // The scale follows the depth of the input, so that the result comes back in the same type and
    // can stand in for the developed image.
    outputScale(in.depth(), scale, offset);
    cv::Mat result;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = runPerLens(
        in, result, layout, [handle](const cv::Mat& part, cv::Mat& r) { return handle->inference(part, r, false); });
    if (layout == SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE || layout == SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM) {
        printf_output(__FILE__, "deepIspProcess", __LINE__, "[cpu timer] deepIsp %.2f ms\n", msSince(start));
    }
    host.freeIspModels();
    if (!ok) {
        logE(kModule, "deepIspProcess", __LINE__, "learned ISP failed: the developed image is kept\n");
        out = in;
        return false;
    }
    cv::Mat converted;
    result.convertTo(converted, in.type(), scale, offset);
    // The network's channels arrive in BGR order; red and blue are swapped here because the stages
    // that follow expect RGB.
    cv::cvtColor(converted, out, cv::COLOR_BGR2RGB);
    return true;
}

void RawStillStage::checkCache(const RenderJob& job)
{
    const SourceInfo& info = job.renderConfig.source_info;
    if (!SourceInfo::isMediaRaw(info.media_type)) {
        return;
    }
    // Bracket results depend on whether the job is an export, since the merge and the development
    // rules differ. They are therefore dropped on entering an export and again on the first job
    // after it, even for the same files and frame.
    const bool bracketAroundExport
        = info.media_type == SourceInfo::MEDIA_TYPE_RAW_BRACKET && (isExport(job) || m_lastExport);
    const bool same
        = !bracketAroundExport && m_haveLast && info.stream_files == m_lastFiles && job.cur_idx == m_lastFrame;
    if (!same) {
        rawSource.release();
        denoised.release();
        developed.release();
        ispResult.release();
        ispResultDenoised.release();
    }
    // The kept development was made with preview rules, such as baseline exposure on. Without this
    // release, develop would return it for the export. The raw source and the network results stay
    // usable.
    if (isExport(job)) {
        developed.release();
    }
}

// Must run after prepare, which compares the switches of the current job with those stored here;
// storing them earlier would hide the change that triggers a rebuild.
void RawStillStage::remember(const RenderJob& job)
{
    m_haveLast = true;
    m_lastFiles = job.renderConfig.source_info.stream_files;
    m_lastFrame = job.cur_idx;
    m_lastExport = isExport(job);
    m_lastDeepIsp = job.renderConfig.deepisp_preview;
    m_lastDenoise = job.renderConfig.ai_denoise;
}

void RawStillStage::prepare(RenderJob& job, RawStillHost& host)
{
    const SourceInfo& info = job.renderConfig.source_info;
    const bool raw = SourceInfo::isMediaRaw(info.media_type);
    freshRawData = false;
    // A refresh normally keeps its developed frame. When a learned step was switched on or off
    // since the last job, the new empty unit makes develop start again from the kept raw source or
    // a cached result.
    if (raw && job.jobType == RenderJob::JOB_REFRESH && m_haveLast
        && (job.renderConfig.deepisp_preview != m_lastDeepIsp || job.renderConfig.ai_denoise != m_lastDenoise)) {
        job.avData = std::make_shared<velmor::ffmpeg::AVData>();
        freshRawData = true;
    }
    if (raw && info.media_type == SourceInfo::MEDIA_TYPE_RAW_BURST && isExport(job)) {
        mergeBurst(job);
        host.reportProgress(job, 35);
    }
    bool bracketMerged = false;
    // Merging comes before the switches and the development, so that develop sees one mosaic and
    // keeps that as the raw source.
    if (info.media_type == SourceInfo::MEDIA_TYPE_RAW_BRACKET && !job.avDatas.empty()) {
        bracketMerged = mergeBracket(job);
        host.reportProgress(job, 55);
    }
    seriesExport = info.media_type == SourceInfo::MEDIA_TYPE_IMAGE_BRACKET && isExport(job);
    useDeepIsp = wantsDeepIsp(job);
    useDeepDenoise = wantsDeepDenoise(job);
    rawPending = true;
    const velmor::DNGConfig config = developConfig(job, useDeepIsp);
    normalizeGains = config.normalizeRBGain;
    colorCorrection = config.enableColorCorrection;
    // A refresh with unchanged switches skips development and leaves the image as it is. Other
    // media get the switches but are not developed.
    if (raw && (job.jobType != RenderJob::JOB_REFRESH || freshRawData)) {
        develop(job, host);
        if (bracketMerged && !useDeepIsp) {
            logD(kModule, "prepare", __LINE__, "merged RAW bracket developed without tone mapping\n");
        }
    }
}

void RawStillStage::develop(RenderJob& job, RawStillHost& host)
{
    const SourceInfo& info = job.renderConfig.source_info;
    const int layout = int(info.source_layout);
    const bool cacheable = info.media_type != SourceInfo::MEDIA_TYPE_RAW_INTERVAL;
    cv::Mat& image = mainImage(job);
    // Kept before any step alters the image, and only if none is held yet, so that a later rebuild
    // of the same frame starts from the untouched mosaic.
    if (!image.empty() && rawSource.empty()) {
        rawSource = image.clone();
    }

    // Learned denoise on the demosaiced sensor image.
    if (useDeepDenoise) {
        if (denoised.empty()) {
            const auto start = std::chrono::steady_clock::now();
            denoised = loadImageCache(info, AIDenoise);
            printf_output(__FILE__, "loadCache", __LINE__, "[cpu timer] loadCache %.2f ms\n", msSince(start));
        }
        if (denoised.empty()) {
            if (image.empty()) {
                image = rawSource.clone();
            }
            host.releaseGpu();
            cv::Mat demosaiced;
            // An image with more than one channel has been demosaiced already and goes to the
            // network as it is.
            if (image.channels() == 1) {
                velmor::RawProcessor::bilinearDemosaic(image, demosaiced, info.dng_info.bayerPattern);
            } else {
                demosaiced = image;
            }
            cv::Mat out;
            ++denoiseRuns;
            const bool ok = !demosaiced.empty() && deepDenoise(host, demosaiced, out, layout);
            // Also taken when the network failed: the output then shares the demosaiced picture,
            // and development goes on from that without denoise.
            if (!demosaiced.empty()) {
                image = out;
            }
            if (ok && cacheable && denoised.empty()) {
                const auto start = std::chrono::steady_clock::now();
                // A clone, so that later changes to the main image do not reach the kept result.
                // Interval sequences keep none, and each development of theirs runs the network
                // again.
                denoised = image.clone();
                host.storeCache(info, AIDenoise, denoised);
                printf_output(__FILE__, "writeCache", __LINE__, "[cpu timer] writeCache %.2f ms\n", msSince(start));
            }
        } else {
            image = denoised.clone();
        }
    }

    const velmor::DNGConfig config = developConfig(job, useDeepIsp);
    // A copy, because the white balance of a single frame may be written into it below while the
    // item's record stays unchanged.
    velmor::DNGInfo dng = info.dng_info;
    // Results made from denoised and from plain input are held and stored apart, so turning
    // denoise on or off cannot bring up the wrong picture. The reference lets one code path fill
    // either of them.
    cv::Mat& applicable = useDeepDenoise ? ispResultDenoised : ispResult;
    if (useDeepIsp && applicable.empty()) {
        applicable = loadImageCache(info, useDeepDenoise ? Dng2JpgDenoised : Dng2Jpg);
    }
    // Usable only with both networks off, since only such a preview is stored in it further down.
    if (!useDeepIsp && !useDeepDenoise && !developed.empty()) {
        image = developed.clone();
        return;
    }
    // Skipped when a finished ISP result is at hand, as it replaces the developed image
    // altogether.
    if (!(useDeepIsp && !applicable.empty())) {
        // Development.
        if (info.media_type == SourceInfo::MEDIA_TYPE_RAW_INTERVAL && job.cur_idx >= 0
            && size_t(job.cur_idx) < info.dng_infos.size()) {
            // Each frame of an interval sequence has its own white balance: frame 5 takes the
            // neutrals of record 5. The rest of the DNG data stays that of the item, and a frame
            // without a record keeps the item's neutrals too.
            dng.cameraNeutralR = info.dng_infos[size_t(job.cur_idx)].cameraNeutralR;
            dng.cameraNeutralB = info.dng_infos[size_t(job.cur_idx)].cameraNeutralB;
        }
        if (image.empty()) {
            image = rawSource.clone();
        }
        cv::Mat developedImage;
        velmor::RawProcessor::applyPreProcess(image.clone(), developedImage, dng, config);
        if (developedImage.empty()) {
            logE(kModule, "develop", __LINE__, "RAW frame %d of item %d could not be developed\n", job.cur_idx,
                info.source_index);
            // The undeveloped mosaic must not pass for a finished picture, so the main image is
            // left empty; the raw source is still kept.
            image.release();
            return;
        }
        image = developedImage;
        if (info.media_type == SourceInfo::MEDIA_TYPE_RAW_BRACKET && !job.avDatas.empty() && useDeepIsp) {
            cv::Mat linear;
            // The tone mapper is given floats, so 65535 becomes 1.0 here, and its output is scaled
            // back by the same factor below. A bracket that does not go to the learned ISP stays
            // linear.
            image.convertTo(linear, CV_32FC3, 1.0 / 65535);
            velmor::HdrHandle hdr;
            const cv::Mat mapped = hdr.tonemap_CPU(linear, layout, 1500, -1.0f, 2.0f, 0.1f);
            if (mapped.empty()) {
                logE(kModule, "develop", __LINE__, "tone mapping of the merged bracket failed: kept linear\n");
            } else {
                mapped.convertTo(image, CV_16UC3, 65535.0);
            }
        }
        if (!useDeepDenoise && !useDeepIsp && !isExport(job) && developed.empty()) {
            developed = image.clone();
        }
    }

    // Learned ISP.
    if (useDeepIsp) {
        if (!applicable.empty()) {
            image = applicable.clone();
            return;
        }
        // The GPU resources are given up only now, when the network really has to run; a kept or
        // cached result returned above.
        host.releaseGpu();
        cv::Mat out;
        ++ispRuns;
        const bool ok = deepIsp(host, image.clone(), out, layout, useDeepDenoise);
        // After a failure the output shares the developed image, so the job still has a picture.
        // It is not stored as an ISP result, because the store below requires success.
        image = out;
        rawPending = false;
        host.reportProgress(job, 55);
        if (ok && cacheable && applicable.empty()) {
            const auto start = std::chrono::steady_clock::now();
            applicable = image.clone();
            host.storeCache(info, useDeepDenoise ? Dng2JpgDenoised : Dng2Jpg, applicable);
            printf_output(__FILE__, "writeCache", __LINE__, "[cpu timer] writeCache %.2f ms\n", msSince(start));
        }
    }
}

} // namespace rawstill
