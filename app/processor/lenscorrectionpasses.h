#pragma once
// The per-lens corrections between the lens split and the layout renderer,
// each drawn in place in the input ring (lens i under tag i): lens shading of
// developed media, transverse chromatic aberration of RAW media, the
// nearest-neighbour filter while colours are picked from the preview, and
// colour-fringe removal. Render thread only, context current.

#include <memory>

struct RenderConfig;
struct SourceInfo;

namespace velmor {
class RingFrameBuffer;
class Texture;
namespace opencv {
class Camera;
}
} // namespace velmor

// The number of lens images a frame has: 1 for frames already stitched, else
// the rig's cameras (at most 2; 0 without metadata or cameras).
int correctedLensCount(const SourceInfo& info);

// The camera lens i is shaded against: the stereo model's cameras cover both
// eyes of a double-width image, so they are halved (lens 1 moved left by the
// former half) and scaled to the lens image; cameras of an item with its own
// per-lens gain maps are centred on their image.
velmor::opencv::Camera lensShadingCamera(const velmor::opencv::Camera& rigCamera, int lens, bool stereoModel,
    int gainMapCount, int lensWidth, int lensHeight);

// The filter the input ring switches to when the colour-fetch switch goes from
// `before` to `now`: GL_NEAREST when it comes on, GL_LINEAR when it goes off,
// 0 when nothing changes.
unsigned fetchFilterSwitch(bool now, bool before);

// What the frame's RAW development did, as far as the corrections care.
struct LensCorrectionState {
    bool rawPending = true; // lens shading and aberration still to do
    bool useDeepIsp = false; // the learned ISP developed the frame
    bool normalizeGains = true; // the development normalised the white-balance gains
    bool applyColorCorrection = true; // the development applied the colour matrix
    bool biasEstimating = false;
    bool fetching = false; // colour-fetch switch now
    bool wasFetching = false; // and for the previous job
};

// What one frame got.
struct LensCorrectionReport {
    int shadingPasses = 0;
    int aberrationPasses = 0;
    int defringePasses = 0;
    unsigned filterSwitchedTo = 0; // GL filter, 0 when unchanged
};

class LensCorrector {
public:
    LensCorrector();
    ~LensCorrector();
    LensCorrector(const LensCorrector&) = delete;
    LensCorrector& operator=(const LensCorrector&) = delete;

    // Builds the aberration and copy programs. False (logged) when one does not build.
    [[nodiscard]] bool init();
    // Per item: the camera's gamma and lens-shading tables (or the item's own
    // gain maps) into both lens-shading engines, and the defringer sized for
    // the lens images. `tableFolder` overrides the program's resource folder.
    bool prepareItem(const SourceInfo& info, int lensWidth, int lensHeight, const char* tableFolder = nullptr);
    // Lens shading of one image in place (the exposures of a bracket): drawn
    // through lens `lens`'s engine with `camera` (no gamma, clipped strength
    // 1.0) into a scratch buffer of the texture's format and copied back.
    // False (logged) when the tables are not loaded or a draw fails.
    bool shadeInPlace(int lens, velmor::Texture& texture, const velmor::opencv::Camera& camera);
    // Runs the corrections on the first `lensCount` tags of `ring`.
    LensCorrectionReport run(
        const RenderConfig& config, velmor::RingFrameBuffer& ring, int lensCount, const LensCorrectionState& state);

private:
    struct Gpu;
    std::unique_ptr<Gpu> m_gpu;
};
