#pragma once
// RAW stills in the render worker's job loop, on the CPU before the frame is
// uploaded: the merges of an export (RAW burst, RAW exposure bracket), the
// learned denoise per lens half, the development chain, the tone mapping of
// a merged bracket and the learned ISP, with the results of one item and
// frame kept in memory and in the project's result caches ("Dng2Jpg",
// "Dng2JpgDenoised", "AIDenoise").
//
// The GPU and the networks are reached through RawStillHost, which the
// render worker implements (and tests replace).

#include <opencv2/core/mat.hpp>

#include <QStringList>

#include <atomic>
#include <functional>

struct RenderJob;
struct SourceInfo;

namespace velmor {
struct DNGConfig;
class DeepDenoiseHandle;
class DeepIspHandle;
} // namespace velmor

namespace rawstill {

// The development switches of a job (normalise gains, baseline exposure,
// colour correction, gain-map mode and strength) for the learned ISP on or off.
velmor::DNGConfig developConfig(const RenderJob& job, bool useDeepIsp);
// The learned ISP runs for RAW media: at export when the format keeps no
// high bit depth (not TIFF, DNG or OpenEXR), else when the item asks for it.
bool wantsDeepIsp(const RenderJob& job);
// Learned denoise: RAW media other than brackets whose item asks for it.
bool wantsDeepDenoise(const RenderJob& job);

// The result caches of an item (key: its uuid). Kinds are eCacheType values.
// A cached image is a CV_16UC3 frame_width x frame_height picture stored as
// its pixel bytes; a payload of any other length counts as no cache (and is
// logged). Brackets (6) and interval sequences (8) are never cached.
cv::Mat loadImageCache(const SourceInfo& info, int kind);
// Hands the pixels to an asynchronous cache write; false when refused.
bool storeImageCache(const SourceInfo& info, int kind, const cv::Mat& image);

// Runs `run` on the whole image (layout 0) or on each half (1: left and
// right, 2: top and bottom; each half of the integer half size) and joins the
// results the same way. False when any run fails (non-zero), `out` then empty.
bool runPerLens(const cv::Mat& in, cv::Mat& out, int layout, const std::function<int(const cv::Mat&, cv::Mat&)>& run);

// The RAW burst of an export (media type 4): the units' mosaics merged
// around the configuration's reference frame (refIdx) with the item's noise
// model into the job's main image. A failed merge (or units that do not form
// a burst) keeps the reference frame as the main image and returns false.
bool mergeBurst(RenderJob& job);
// The RAW exposure bracket of an export (media type 6): the units' mosaics
// fused with their DNG records into one 16-bit mosaic as the main image. A
// failed fusion keeps the first frame and returns false.
bool mergeBracket(RenderJob& job);

// What the RAW steps need of the render worker.
class RawStillHost {
public:
    virtual ~RawStillHost() = default;
    // Frees the GPU resources before a network runs.
    virtual void releaseGpu() = 0;
    virtual void reportProgress(RenderJob& job, int percent) = 0;
    // Loads the denoise networks for lens images of this size; the handle of
    // the network made for it, or null (logged) when none could be loaded.
    virtual velmor::DeepDenoiseHandle* loadDenoiseModel(int lensWidth, int lensHeight) = 0;
    virtual void freeDenoiseModels() = 0;
    // Loads the two learned-ISP handles for images of this size; the one for
    // plain or denoised input, or null when they could not be loaded.
    virtual velmor::DeepIspHandle* loadIspModel(int width, int height, bool denoised) = 0;
    virtual void freeIspModels() = 0;
    // Writes a result into the item's cache (storeImageCache); the render
    // worker writes none once it is left behind.
    virtual bool storeCache(const SourceInfo& info, int kind, const cv::Mat& image);
};

// The learned steps on one image, as the worker runs them: false (logged) when
// the network is not there or fails; `out` then shares `in`.
// Denoise: a demosaiced CV_16UC3 image in, CV_16UC3 out.
bool deepDenoise(RawStillHost& host, const cv::Mat& in, cv::Mat& out, int layout);
// ISP: a developed image in, an image of the input's type (RGB order) out.
bool deepIsp(RawStillHost& host, const cv::Mat& in, cv::Mat& out, int layout, bool denoised);

// The in-memory results of one item and frame, and the per-job switches.
class RawStillStage {
public:
    // Job loop, before the units are reduced: keeps or drops the in-memory
    // results (same files and frame keep them; brackets around an export
    // never do); an export always develops afresh.
    void checkCache(const RenderJob& job);
    // Job loop, after the units are reduced: the merges, switches and
    // development of a RAW job (switches only for other media).
    void prepare(RenderJob& job, RawStillHost& host);
    // Job loop, at the end of every job: what the next cache check compares.
    void remember(const RenderJob& job);

    bool seriesExport = false; // an export of bracketed (non-RAW) stills
    bool useDeepIsp = false;
    bool useDeepDenoise = false;
    // Lens shading and chromatic aberration are still to be corrected on the GPU.
    bool rawPending = false;
    // A re-render job got a new unit rebuilt from the results here.
    bool freshRawData = false;
    // The development's white-balance normalisation and colour matrix, for
    // the per-lens corrections.
    bool normalizeGains = true;
    bool colorCorrection = true;

    cv::Mat rawSource, denoised, developed, ispResult, ispResultDenoised;
    // Network runs made (read by other threads for tests and diagnostics).
    std::atomic<int> denoiseRuns { 0 };
    std::atomic<int> ispRuns { 0 };

private:
    void develop(RenderJob& job, RawStillHost& host);

    bool m_haveLast = false;
    QList<QStringList> m_lastFiles;
    int m_lastFrame = 0;
    bool m_lastExport = false;
    bool m_lastDeepIsp = false;
    bool m_lastDenoise = false;
};

} // namespace rawstill
