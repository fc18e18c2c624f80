#pragma once
// Offline stabilisation of single-lens and VR180 media on the render thread:
// the Gaussian-window stabiliser of a source is processed once, the first time
// a frame needs it, with the lens and output views its crop must stay inside;
// afterwards every frame takes its rotation and its rows' rolling-shutter
// rotations from it. A stabiliser that failed to process is remembered and not
// processed again; frames of such a source (and of a source without one) keep
// the identity.
#include <QSharedPointer>

#include <memory>
#include <vector>

#include <opencv2/core/matx.hpp>

struct RenderConfig;
struct RenderJob;
struct SourceInfo;

namespace velmor {
class ImuStabGaussian;
class ObservationParameter;
} // namespace velmor

// The output view a single-lens item's stabilised crop must stay inside:
// equirectangular with key frames on or in the equirectangular view, planar
// or cylindrical for those views; an empty description for other views.
velmor::ObservationParameter singleLensCropView(const RenderConfig& config);
// The same for VR180 media: the lens-sized half equirectangular view.
velmor::ObservationParameter stereoCropView(const SourceInfo& source);

struct RollingShutterRows;
class CallGate;

class LensStabilisers {
public:
    // The processing's start and end reach the store's listeners through
    // `storeGate` (the render worker's; always without one).
    explicit LensStabilisers(std::shared_ptr<CallGate> storeGate = {});
    ~LensStabilisers();

    // The frame rotation of the job's current frame from `stabiliser`
    // (processing it first when it has not been), keeping the rows'
    // rolling-shutter rotations in `rows`, the render thread's own. `stereo`
    // selects the VR180 form (both lenses, no levelling). The identity
    // without a stabiliser, when it cannot be processed, or once it has failed.
    cv::Matx33d frameRotation(const QSharedPointer<velmor::ImuStabGaussian>& stabiliser, RenderJob& job, bool stereo,
        RollingShutterRows& rows);

    // True when `stabiliser` failed to process before.
    bool hasFailed(const velmor::ImuStabGaussian* stabiliser) const;

private:
    bool process(velmor::ImuStabGaussian& stabiliser, RenderJob& job, bool stereo);

    std::shared_ptr<CallGate> m_storeGate;
    std::vector<QWeakPointer<velmor::ImuStabGaussian>> m_failed;
};
