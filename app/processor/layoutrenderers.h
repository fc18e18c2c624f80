#pragma once
// The layout renderers of the render thread: they draw the lens images of the
// input ring into the frame the post-processing then finishes, one renderer
// per camera layout. The dual-fisheye renderer stitches both lenses into the
// output projection with the frame's stabilisation and view rotation;
// layouts without a renderer of their own show lens 0 unchanged.
//
// Made on any thread; the GL engines are made on the render thread at the
// first frame. install() plugs the renderers into a worker's layout hook.
#include <memory>
#include <vector>

#include <opencv2/core/matx.hpp>

struct RenderJob;
struct FrameParameters;
class LensStabilisers;
class StitchUpdates;
class RenderWorker;

namespace velmor {
class FrameBuffer;
class RingFrameBuffer;
struct LensColor;
} // namespace velmor

class LayoutRenderers {
public:
    // `worker` (may be null) supplies the colour and flow workers' answers.
    explicit LayoutRenderers(RenderWorker* worker = nullptr);
    ~LayoutRenderers();
    LayoutRenderers(const LayoutRenderers&) = delete;
    LayoutRenderers& operator=(const LayoutRenderers&) = delete;

    // Plugs a new set of renderers into `worker`'s layout hook; returns it.
    static std::shared_ptr<LayoutRenderers> install(RenderWorker& worker);

    // Draws the job's frame from `lenses` (lens 0 under tag 0, lens 1 under
    // tag 1) into `out` with the renderer of the source's layout.
    bool render(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out);

    // The dual-fisheye stitch of the job's frame.
    bool renderStitch(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out);
    // One fisheye lens reprojected into the output view, stabilised offline.
    bool renderSingle(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out);
    // Both lenses of VR180 media into the stereo output.
    bool renderStereo(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out);
    // The stereo camera model: both lenses warped by the stabilise or
    // rectify maps, shown by the edit view in the stereo mode's layout.
    bool renderZELKO(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out);
    // The edit view's mode for a stereo mode (-1: none).
    static int editViewMode(int stereoMode, bool preview3D);
    // An equirectangular source reprojected into the output view.
    bool renderFromEqui(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out);

    // Which renderer draws the job's source.
    enum class Layout { Plain, Stitch, Single, Stereo, StereoModel, FromEqui };
    static Layout layoutOf(const RenderJob& job);

    // Whether the job's source is stitched by renderStitch.
    static bool isDualFisheye(const RenderJob& job);

    // The per-frame parameters of the last frame (render thread).
    FrameParameters& frameParameters();

private:
    struct Engines;
    Engines& engines();
    std::vector<velmor::LensColor> lensColors() const;
    bool drawPlain(velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out);
    // Multiplies `out` by the stereo mask's kept share: the whole mask, or its
    // left half (one eye) stretched over the frame.
    bool applyStereoMask(velmor::FrameBuffer& out, bool wholeMask);

    // Each lens alone as a full panorama, post-processed into the job's
    // unstitched images (an export asking for them).
    void renderLensesAlone(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out);
    // The valid field tables of the job's lenses under its lens-cover mode.
    static void refreshLensFields(RenderJob& job);
    cv::Matx33d offlineStabilisation(RenderJob& job, bool stereo);

    std::unique_ptr<FrameParameters> m_frame;
    std::unique_ptr<LensStabilisers> m_stabilisers;
    std::unique_ptr<StitchUpdates> m_updates;
    // Stereo-model handles whose processing failed: not processed again.
    std::vector<const void*> m_failedHandles;
    // A gyroscope-bias estimation runs: the colour and flow updates pause.
    bool m_biasEstimating = false;
    std::unique_ptr<Engines> m_engines;
    RenderWorker* m_worker = nullptr;
};
