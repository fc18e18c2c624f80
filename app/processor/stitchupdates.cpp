/*
 * Draws the overlap of the two lenses into slices, hands them to the colour and flow workers, and
 * puts their answers into the frame's stitch record. For flow, slices become gradients, the
 * worker's fields are clamped and smoothed, then uploaded as textures that the record refers to.
 * All GL resources sit in one Gpu struct, made on demand for a slice size and used with the GL
 * context current. Requests are judged against the last finished job, so finishJob belongs after
 * all the requests of a frame.
 */
#include "app/processor/stitchupdates.h"

#include <QOpenGLContext>
#include <QThread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/processor/flowworker.h"
#include "app/processor/renderworker.h"
#include "app/processor/stitchupdaterules.h"
#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/opengl/slicepreprocessengine.h"
#include "ve_cv_core/opengl/slicewarpingengine.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/orvane/stitch_mesh.h"
#include "ve_cv_core/raw_processor/raw_processor.h"

namespace {

const char* const kModule = "RenderWorker";
// The slices for the flow are drawn this much larger; their gradients come back at flow size.
constexpr int kSliceScale = 4;
constexpr int kSliceGrid = 16;
constexpr int kColorStep = 8;
constexpr float kMaxMotionWeight = 0.4f;
// Shared by the overlap mask and the reduced flow fields, which have to match in size when they
// are averaged together.
constexpr int kMaskColumns = 50;
constexpr int kMaskLensSize = 960;

// Releases first, so it serves both for new buffers and for resizing; what the buffer held is
// lost.
bool frameBuffer(velmor::FrameBuffer& fb, int width, int height, GLenum internal, GLenum format, GLenum type)
{
    fb.release();
    return fb.init(GL_TEXTURE_2D, width, height, internal, format, type, GL_CLAMP_TO_EDGE, GL_LINEAR);
}

// Polls an answer's busy flag; gives up (logged) after a while so that a
// worker that never answers cannot hang the render thread.
void waitWhileSet(const std::atomic<bool>& flag, const char* what)
{
    constexpr int kMaxWaitMs = 30000;
    // Each round sleeps for about 1 ms or longer, so the real wait can exceed the nominal limit.
    // On giving up the flag stays set, and the update rules then hold back further requests until
    // it is cleared.
    for (int waited = 0; flag.load(); ++waited) {
        if (waited >= kMaxWaitMs) {
            logW(kModule, "waitWhileSet", __LINE__, "no %s answer after %d ms: rendering goes on\n", what, kMaxWaitMs);
            return;
        }
        QThread::msleep(1);
    }
}

// A flow field of the size the texture already has is written into it (the
// stitch reads the texture by name, so every copy sees the new field); false
// when the texture must be made anew.
bool updateInPlace(velmor::Texture& texture, const cv::Mat& field)
{
    // The checks run before setData, so a field of another type or size never reaches the existing
    // texture.
    return texture.isValid() && field.type() == CV_32FC1 && texture.type() == GL_FLOAT
        && texture.format() == GL_RED && texture.width() == field.cols && texture.height() == field.rows
        && texture.setData(field);
}

// The texture may get a new name here, so records holding the old one need completeParams to run
// again.
bool remake(velmor::Texture& texture, const cv::Mat& field)
{
    texture.release();
    return texture.initFromMat(field);
}

// Compares exactly, without tolerance: the smallest change in intrinsics, distortion, rotation or
// size counts as a new rig and leads to a new overlap mask.
bool sameRig(const velmor::opencv::Rig& a, const velmor::opencv::Rig& b)
{
    if (a.cams.size() != b.cams.size()) {
        return false;
    }
    for (size_t i = 0; i < a.cams.size(); ++i) {
        const velmor::opencv::Camera &x = a.cams[i], &y = b.cams[i];
        if (x.K != y.K || x.D != y.D || x.R != y.R || x.width != y.width || x.height != y.height) {
            return false;
        }
    }
    return true;
}

} // namespace

struct StitchUpdates::Gpu {
    velmor::SliceWarpingEngine warp { "SliceWarpingEngine" };
    velmor::SlicePreprocessEngine pre { "SlicePreprocessEngine" };
    velmor::RawEngine copy { "raw" };
    // Both stay 0 while only the copy engine is set up, which makes prepare build the full set.
    int sliceWidth = 0, sliceHeight = 0;
    std::array<velmor::FrameBuffer, 2> colorSlices; // slice size, for the colour match
    // Enlarged slices for the flow, per flow pass, per slice, two buffers: the
    // one drawn this frame and the one drawn the frame before (for the motion
    // weights). They change roles after each frame; nothing is copied.
    std::array<std::array<std::array<velmor::FrameBuffer, 2>, 2>, 2> flowSlices; // [pass][slice][buffer]
    std::array<int, 2> currentSlice { { 0, 0 } }; // per pass, the buffer drawn this frame
    std::array<velmor::FrameBuffer, 2> gradients; // flow size
    // Per pass, true once a pair of slices has been drawn, so that there is something to compare
    // the next pair with.
    std::array<bool, 2> lastValid { { false, false } };
    velmor::FrameBuffer weights;
    // Both texture arrays keep the order u, v, inverse u, inverse v, which completeParams relies
    // on.
    std::array<velmor::Texture, 4> flowTextures;
    std::array<velmor::Texture, 4> avgTextures;
    cv::Mat overlapMask;
    // The rig the mask was drawn for; a different rig in the record makes the mask stale.
    velmor::opencv::Rig maskRig;
    velmor::FrameBuffer thumb; // whole-lens copies
};

StitchUpdates::StitchUpdates(RenderWorker* worker)
    : m_worker(worker)
{
}

StitchUpdates::~StitchUpdates()
{
    if (m_gpu && QOpenGLContext::currentContext() == nullptr) {
        (void)m_gpu.release(); // GL objects of a context that is not current
    }
}

bool StitchUpdates::prepare(const velmor::StitchSliceObservation& slice)
{
    if (m_gpu && m_gpu->sliceWidth == slice.width && m_gpu->sliceHeight == slice.height) {
        return true;
    }
    // A new slice size replaces the whole struct, so the flow textures, the overlap mask and the
    // previous slices go as well. The next flow request then runs without a weight map.
    m_gpu.reset(new Gpu);
    Gpu& g = *m_gpu;
    const int sw = slice.width, sh = slice.height;
    bool ok = g.warp.initGeometry(kSliceScale * sw, kSliceScale * sh, kSliceGrid, false) && g.pre.initGeometry()
        && g.copy.initGeometry();
    for (int i = 0; i < 2; ++i) {
        // The call stands before `&& ok` so that each buffer is attempted even after an earlier
        // one failed.
        ok = frameBuffer(g.colorSlices[i], sw, sh, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE) && ok;
        ok = frameBuffer(g.gradients[i], sw, sh, GL_R8, GL_RED, GL_UNSIGNED_BYTE) && ok;
        for (auto& pass : g.flowSlices) {
            for (velmor::FrameBuffer& fb : pass[size_t(i)]) {
                ok = frameBuffer(fb, kSliceScale * sw, kSliceScale * sh, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE) && ok;
            }
        }
    }
    ok = frameBuffer(g.weights, sw, sh, GL_R32F, GL_RED, GL_FLOAT) && ok;
    if (!ok) {
        logE(kModule, __FUNCTION__, __LINE__, "slice resources for %dx%d could not be made\n", sw, sh);
        m_gpu.reset();
        return false;
    }
    // The size is recorded only after everything succeeded. A failed attempt drops the struct, so
    // the next call starts over.
    g.sliceWidth = sw;
    g.sliceHeight = sh;
    return true;
}

bool StitchUpdates::ensureCopyEngine()
{
    // Any existing struct will do, since prepare keeps one only when its copy engine was
    // initialised too. One made here has slice size 0 and is replaced at the first prepare for a
    // real slice.
    if (!m_gpu) {
        m_gpu.reset(new Gpu);
        if (!m_gpu->copy.initGeometry()) {
            logE(kModule, __FUNCTION__, __LINE__, "copy engine could not be made\n");
            m_gpu.reset();
            return false;
        }
    }
    return true;
}

std::array<cv::Mat, 2> StitchUpdates::wholeLensCopies(const RenderJob& job, velmor::RingFrameBuffer& lenses)
{
    std::array<cv::Mat, 2> out;
    const SourceInfo& source = job.renderConfig.source_info;
    if (source.lens_width <= 0 || source.lens_height <= 0 || !ensureCopyEngine()) {
        return out;
    }
    Gpu& g = *m_gpu;
    // The height follows the lens's aspect ratio, truncated: 1920 x 1080 gives 1080 / 3.556 =
    // 303.75, so 303 rows.
    const int width = 540, height = int(source.lens_height / (source.lens_width / 540.0));
    if ((g.thumb.width() != width || g.thumb.height() != height)
        && !frameBuffer(g.thumb, width, height, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE)) {
        logE(kModule, __FUNCTION__, __LINE__, "lens copy buffer could not be made\n");
        return out;
    }
    for (int i = 0; i < 2; ++i) {
        // Both lenses share one buffer, so the first is read back before the second is drawn over
        // it. A lens whose draw fails leaves its entry empty.
        if (g.copy.drawGeometry(lenses.getTexture(i), g.thumb)) {
            out[size_t(i)] = g.thumb.getData();
        }
    }
    return out;
}

std::array<cv::Mat, 2> StitchUpdates::sampleOverlap(const RenderJob& job, velmor::RingFrameBuffer& lenses,
    const velmor::StitchParams& params, const velmor::StitchSliceObservation& slice)
{
    std::array<cv::Mat, 2> out;
    const bool busy = m_worker && m_worker->colorBusy().load();
    // Skips the drawing and read-back when no colour update is due. calcColor raises the busy
    // flag, so sampling after it returns empty images while the answer is outstanding.
    if (!colorUpdateDue(job, m_lastConfig, busy) || !prepare(slice)) {
        return out;
    }
    Gpu& g = *m_gpu;
    const SourceInfo& source = job.renderConfig.source_info;
    for (int i = 0; i < 2; ++i) {
        if (!g.warp.drawGeometry(lenses.getTexture(0), lenses.getTexture(1), g.colorSlices[size_t(i)], i,
                slice.projector, params, false, false)) {
            logE(kModule, __FUNCTION__, __LINE__, "overlap slice %d of frame %d failed\n", i, job.cur_idx);
            // One failed slice discards both, so the caller never gets half a pair.
            return {};
        }
        out[size_t(i)] = g.colorSlices[size_t(i)].getData();
        if (SourceInfo::isMediaRaw(source.media_type)) {
            // RAW slices are normalised by the stronger of the two white-balance gains.
            const double a = source.dng_info.cameraNeutralR, b = source.dng_info.cameraNeutralB;
            // The smaller neutral value means the larger gain: with 0.5 and 0.8 the slice is
            // multiplied by 1 / 0.5 = 2. The check below avoids dividing by zero when a neutral
            // value is 0.
            const double m = std::min(a, b);
            if (m > 0) {
                cv::multiply(out[size_t(i)], cv::Scalar::all(1.0 / m), out[size_t(i)]);
            }
        }
    }
    return out;
}

void StitchUpdates::calcColor(const RenderJob& job, cv::Mat lens0, cv::Mat lens1)
{
    if (!m_worker) {
        return;
    }
    std::atomic<bool>& busy = m_worker->colorBusy();
    if (!colorRequestWanted(job, m_lastConfig, busy.load())) {
        return;
    }
    // Raised before the signal goes out. Raised afterwards, it could overwrite the clearing by a
    // fast worker, and the wait would run to its time limit.
    busy.store(true);
    const bool reset = colorResetDue(job, m_lastConfig);
    // The clones give the request its own pixels, so later writes to the caller's images cannot
    // reach it.
    emit m_worker->updateLensColor(lens0.clone(), lens1.clone(), !reset, kColorStep);
    if (colorRequestWaits(job, m_lastConfig)) {
        waitWhileSet(busy, "colour");
    }
}

void StitchUpdates::calcFlow(const RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::StitchParams& params,
    const velmor::StitchSliceObservation& slice, bool secondPass)
{
    if (!m_worker) {
        return;
    }
    std::atomic<bool>& busy = m_worker->flowBusy();
    // The order matters: prepare may rebuild every GL resource, so it runs only once a request is
    // wanted. The busy flag of an unanswered first pass also holds back the second.
    if (!flowRequestWanted(job, m_lastConfig, m_lastType, busy.load()) || !prepare(slice)) {
        return;
    }
    Gpu& g = *m_gpu;
    const int sw = g.sliceWidth, sh = g.sliceHeight;
    const size_t pass = secondPass ? 1 : 0;
    // The two buffers alternate: with current index 0 this request draws into 0 and compares with
    // 1, then the index becomes 1 and the next request does the reverse.
    const size_t now = size_t(g.currentSlice[pass]), before = 1 - now;
    auto& slices = g.flowSlices[pass];
    std::array<cv::Mat, 2> gradients;
    for (int s = 0; s < 2; ++s) {
        if (!g.warp.drawGeometry(lenses.getTexture(0), lenses.getTexture(1), slices[size_t(s)][now], s,
                slice.projector, params, secondPass, false)) {
            logE(kModule, __FUNCTION__, __LINE__, "flow slice %d of frame %d failed\n", s, job.cur_idx);
            // Returning before the index changes keeps the previous pair intact, and the record is
            // left as it came.
            return;
        }
        g.pre.drawGradient(slices[size_t(s)][now].texture(), g.gradients[size_t(s)]);
        gradients[size_t(s)] = g.gradients[size_t(s)].getData();
    }
    cv::Mat weights;
    // After a reset or without a previous pair, `weights` stays empty and goes to the worker that
    // way.
    if (!flowResetDue(job, m_lastConfig) && g.lastValid[pass]) {
        g.pre.drawWeightmap(slices[0][now].texture(), slices[1][now].texture(), slices[0][before].texture(),
            slices[1][before].texture(), g.weights, kMaxMotionWeight);
        weights = g.weights.getData();
        flattenWeightBands(weights);
    }
    // This frame's slices are the previous ones of the next frame of this pass.
    g.currentSlice[pass] = int(before);
    // Set on reset frames too, so the request after a reset can already use weights. The previous
    // pair comes from the last request that drew, which in playback can be several frames back.
    g.lastValid[pass] = true;
    const SourceInfo& source = job.renderConfig.source_info;
    if (SourceInfo::isMediaRaw(source.media_type) && job.outputInfo.isRaw()) {
        for (cv::Mat& gradient : gradients) {
            gradient = velmor::RawProcessor::applyGamma(gradient, 2.2f);
        }
    }
    FlowWorker* flow = m_worker->flowWorker();
    flow->setFlowInputParams(sw, sh, false, source.isImage() ? 2 : 1);
    flow->setDeepflowRuntimeOptions(false, false, true);
    const bool closeup = job.renderConfig.use_closeup_optimization;
    if (secondPass) {
        // A direct call on this thread rather than a signal, so this branch neither raises the
        // busy flag nor waits.
        flow->updateOpticalFlow_second(gradients[0], gradients[1], job.cur_idx, !closeup, weights);
    } else {
        busy.store(true);
        emit m_worker->updateOpticalFlow(gradients[0], gradients[1], job.cur_idx, !closeup, weights);
        if (flowRequestWaits(job)) {
            waitWhileSet(busy, "flow");
        }
    }

    // In playback past the first frame nothing waited above, so these may be the fields of an
    // earlier request. While there are none, the record stays unchanged.
    FlowFields fields = m_worker->flows();
    if (fields[0].empty()) {
        return;
    }
    clampFlowFields(fields);
    for (cv::Mat& field : fields) {
        smoothFlowOverlap(field, slice.fov_along);
    }
    for (size_t i = 0; i < 4; ++i) {
        // The texture is made anew only when it cannot be updated in place. A failure is logged
        // and the remaining fields are still uploaded.
        if (!updateInPlace(g.flowTextures[i], fields[i]) && !remake(g.flowTextures[i], fields[i])) {
            logE(kModule, __FUNCTION__, __LINE__, "flow texture %zu could not be made\n", i);
        }
    }
    // Blocks until the GL has carried out the uploads above.
    glFinish();
    // Has to precede the averaging below, which takes the mask as input.
    if (g.overlapMask.empty() || !sameRig(g.maskRig, params.rig)) {
        rebuildOverlapMask(params, slice);
    }
    if (!secondPass && (params.use_dynamic_stitch || params.use_dynamic_stitch_twice)) {
        // One row per degree along the band, truncated, just as rebuildOverlapMask sizes its
        // target; 360 degrees give 360 rows.
        const int rows = int(slice.fov_along);
        for (size_t i = 0; i < 4; ++i) {
            cv::Mat small, avg;
            cv::resize(fields[i], small, cv::Size(kMaskColumns, rows), 0, 0, cv::INTER_LINEAR);
            calcAvgFlow(small, avg, g.overlapMask);
            // When the update in place fails, the comma expression releases the old texture first,
            // then creates and fills a new one; the error is logged if either step fails.
            // GL_REPEAT lets a lookup past one edge continue at the opposite one, where the
            // framebuffers here clamp.
            if (!updateInPlace(g.avgTextures[i], avg)
                && (g.avgTextures[i].release(),
                    !g.avgTextures[i].init(
                        GL_TEXTURE_2D, avg.cols, avg.rows, GL_R32F, GL_RED, GL_FLOAT, GL_REPEAT, GL_LINEAR)
                        || !g.avgTextures[i].setData(avg))) {
                logE(kModule, __FUNCTION__, __LINE__, "per-degree flow %zu could not be made\n", i);
            }
        }
    }
    // Run again at the end because textures remade above may have new names that the record does
    // not hold yet.
    completeParams(job, params, false);
}

// Draws synthetic lens images through the same warp as the real slices, so the mask follows the
// rig and projection in `params`. On failure the earlier mask and its rig stay in place.
void StitchUpdates::rebuildOverlapMask(const velmor::StitchParams& params, const velmor::StitchSliceObservation& slice)
{
    Gpu& g = *m_gpu;
    const cv::Mat white(kMaskLensSize, kMaskLensSize, CV_8UC1, cv::Scalar(255));
    const cv::Mat black(kMaskLensSize, kMaskLensSize, CV_8UC1, cv::Scalar(0));
    velmor::Texture on, off;
    velmor::FrameBuffer target;
    const int rows = int(slice.fov_along);
    if (!on.initFromMat(white) || !off.initFromMat(black)
        || !frameBuffer(target, kMaskColumns, rows, GL_R8, GL_RED, GL_UNSIGNED_BYTE)) {
        logE(kModule, __FUNCTION__, __LINE__, "overlap mask resources could not be made\n");
        return;
    }
    // Where each lens sees the band: its own image white, the other black.
    cv::Mat seen[2];
    for (int s = 0; s < 2; ++s) {
        const bool drawn = s == 0 ? g.warp.drawGeometry(on, off, target, 0, slice.projector, params, false, false)
                                  : g.warp.drawGeometry(off, on, target, 1, slice.projector, params, false, false);
        if (!drawn) {
            logE(kModule, __FUNCTION__, __LINE__, "overlap mask slice %d failed\n", s);
            return;
        }
        seen[s] = target.getData();
    }
    // The product keeps only what both lenses see: 255 * 255 / 255 = 255, while a 0 from either
    // lens gives 0. Soft edges fade, as 128 * 128 / 255 is about 64.
    cv::multiply(seen[0], seen[1], g.overlapMask, 1.0 / 255.0);
    // Stored only after the mask is done, so a failed rebuild for a changed rig is tried again at
    // the next flow request that gets this far.
    g.maskRig = params.rig;
    target.release();
    on.release();
    off.release();
}

void StitchUpdates::completeParams(const RenderJob& job, velmor::StitchParams& params, bool colorPickOn)
{
    const RenderConfig& config = job.renderConfig;
    // Colour picking switches the lens colours off in the record whatever the configuration says.
    params.lens_color_on = config.color_correction_on && !colorPickOn ? 1 : 0;
    if (m_worker) {
        params.lens_colors = m_worker->lensColors();
    }
    params.use_optical_flow = config.optical_flow_on;
    // Before any GL resources exist, the record's flow textures keep what they held.
    if (m_gpu) {
        params.flow_u = m_gpu->flowTextures[0];
        params.flow_v = m_gpu->flowTextures[1];
        params.flow_inv_u = m_gpu->flowTextures[2];
        params.flow_inv_v = m_gpu->flowTextures[3];
        params.avg_flow_u = m_gpu->avgTextures[0];
        params.avg_flow_v = m_gpu->avgTextures[1];
        params.avg_flow_inv_u = m_gpu->avgTextures[2];
        params.avg_flow_inv_v = m_gpu->avgTextures[3];
    }
}

void StitchUpdates::finishJob(const RenderJob& job)
{
    // From here on the update rules compare against this job. Called before the frame's requests,
    // it would hide a switch changed by the job, and the update it calls for could be skipped.
    m_lastConfig = job.renderConfig;
    m_lastType = job.jobType;
    m_hasLast = true;
}
