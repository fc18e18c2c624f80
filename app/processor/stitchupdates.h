#pragma once
// The slow results of the dual-fisheye stitch, kept up to date on the render
// thread: the overlap slices sampled for the lens colour match, and the
// optical flow between the two slices (gradient images, temporal weight map,
// the flow worker's answer clamped, smoothed over the wrap and uploaded as
// textures, and its per-degree averages for the dynamic stitch). The answers
// come from the worker's colour and flow threads.
#include <array>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "app/project/data/renderjob.h"

class RenderWorker;

namespace velmor {
class RingFrameBuffer;
class Projector;
struct StitchParams;
struct StitchSliceObservation;
} // namespace velmor

class StitchUpdates {
public:
    // `worker` supplies the busy flags, the answers and the flow thread; may be
    // null (nothing is requested then).
    explicit StitchUpdates(RenderWorker* worker);
    ~StitchUpdates();
    StitchUpdates(const StitchUpdates&) = delete;
    StitchUpdates& operator=(const StitchUpdates&) = delete;

    // The two overlap slices (lens 0, lens 1) as 8-bit colour images when
    // the frame samples the overlap for the colour match; empty otherwise.
    std::array<cv::Mat, 2> sampleOverlap(const RenderJob& job, velmor::RingFrameBuffer& lenses,
        const velmor::StitchParams& params, const velmor::StitchSliceObservation& slice);
    // Both whole lenses at 540 pixels wide, for the colour match of stereo media.
    std::array<cv::Mat, 2> wholeLensCopies(const RenderJob& job, velmor::RingFrameBuffer& lenses);
    // Sends a colour request when one is due and waits for a fresh estimate outside playback.
    void calcColor(const RenderJob& job, cv::Mat lens0, cv::Mat lens1);
    // Sends a flow request when one is due (second pass: on the render thread)
    // and uploads the answer into the flow textures of `params`.
    void calcFlow(const RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::StitchParams& params,
        const velmor::StitchSliceObservation& slice, bool secondPass);
    // Copies the latest answers into `params`: lens colours, flow textures and
    // the per-degree averages, the colour switch (off while colours are
    // picked) and the flow switch.
    void completeParams(const RenderJob& job, velmor::StitchParams& params, bool colorPickOn);
    // The job just rendered: the next frame's rules compare against it.
    void finishJob(const RenderJob& job);

    const RenderConfig& lastConfig() const { return m_lastConfig; }

private:
    struct Gpu;
    bool prepare(const velmor::StitchSliceObservation& slice);
    bool ensureCopyEngine();
    void rebuildOverlapMask(const velmor::StitchParams& params, const velmor::StitchSliceObservation& slice);

    RenderWorker* m_worker;
    std::unique_ptr<Gpu> m_gpu;
    RenderConfig m_lastConfig;
    RenderJob::JobType m_lastType = RenderJob::JOB_PREVIEW;
    bool m_hasLast = false;
};
