/*
 * Corrects the lens images of the input ring in up to four steps, each reading what the step
 * before it left: shading, aberration, the pick filter and defringing. A step takes a tag's
 * current texture, asks the ring for a buffer to render that tag into, and draws from one to the
 * other. init() builds the programs for the aberration pass and the plain copies, and
 * prepareItem() has to load an item's tables before run() or shadeInPlace() can shade. The engines
 * live in Gpu and carry state from frame to frame.
 */
#include "app/processor/lenscorrectionpasses.h"

#include "app/processor/lenscorrections.h"
#include "app/project/data/renderconfig.h"
#include "app/project/data/sourceinfo.h"
#include "base/velog.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl/defringer.h"
#include "ve_cv_core/opengl/lensshadingengine.h"
#include "ve_cv_core/opengl/lensshadingtables.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/opengl/tcacorrectionengine.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <algorithm>
#include <array>

namespace {
const char* const kModule = "RenderWorker";

int rigCameras(const SourceInfo& info)
{
    // Zero cameras keeps the loops in run() away from the null metadata.
    if (!info.metadata) {
        return 0;
    }
    return int(info.metadata->rig.cams.size());
}
} // namespace

int correctedLensCount(const SourceInfo& info)
{
    if (info.metadata && info.metadata->stitched) {
        return 1;
    }
    return std::min(rigCameras(info), 2);
}

velmor::opencv::Camera lensShadingCamera(const velmor::opencv::Camera& rigCamera, int lens, bool stereoModel,
    int gainMapCount, int lensWidth, int lensHeight)
{
    velmor::opencv::Camera camera = rigCamera;
    // The old width is needed twice, for the halving and for the shift of lens 1, so it is saved
    // first. A camera 3840 wide with lens 1 at cx 2880 becomes 1920 wide with cx 960, and only
    // then is it scaled to the lens image.
    if (stereoModel) {
        const int former = camera.width;
        camera.width = former / 2;
        if (lens == 1) {
            camera.cx -= former / 2;
        }
        velmor::CameraFactory::scaleCameraBySize(camera, cv::Size(lensWidth, lensHeight), true);
    } else if (gainMapCount > 1) {
        camera.cx = camera.width / 2;
        camera.cy = camera.height / 2;
    }
    return camera;
}

unsigned fetchFilterSwitch(bool now, bool before)
{
    // Only a change of the switch gives a filter. Equal flags give 0, which spares run() from
    // making the ring's buffers again on every frame.
    if (now && !before) {
        return GL_NEAREST;
    }
    if (!now && before) {
        return GL_LINEAR;
    }
    return 0;
}

struct LensCorrector::Gpu {
    // One engine per lens, because each is loaded with the gain map selected for its own lens.
    std::array<velmor::LensShadingEngine, 2> shading { velmor::LensShadingEngine("cvtcolor"),
        velmor::LensShadingEngine("cvtcolor") };
    velmor::TCACorrectionEngine tca { "tca correction" };
    velmor::Defringer defringer;
    velmor::DefringeControl defringeControl;
    velmor::RawEngine copy { "raw" };
    // Set by prepareItem() once both shading engines have their tables; run() and shadeInPlace()
    // do not shade without it.
    bool shadingReady = false;
};

LensCorrector::LensCorrector()
    : m_gpu(new Gpu)
{
}

LensCorrector::~LensCorrector() = default;

bool LensCorrector::init()
{
    bool ok = m_gpu->tca.initGeometry();
    // The call stands before "&& ok" so that the copy program is still built when the aberration
    // program fails.
    ok = m_gpu->copy.initGeometry() && ok;
    if (!ok) {
        logE(kModule, "LensCorrector", __LINE__, "lens correction programs do not build\n");
    }
    return ok;
}

bool LensCorrector::prepareItem(const SourceInfo& info, int lensWidth, int lensHeight, const char* tableFolder)
{
    Gpu& g = *m_gpu;
    const auto type = info.metadata ? info.metadata->type : velmor::ORVANE_TYPE_NONE;
    const bool tenBit = info.bit_depth >= 1;
    const velmor::LensShadingTables tables = tableFolder ? velmor::loadLensShadingTables(type, tenBit, tableFolder)
                                                         : velmor::loadLensShadingTables(type, tenBit);
    static const std::vector<cv::Mat> kNone;
    const std::vector<cv::Mat>& own = info.metadata ? info.metadata->gainMaps : kNone;
    bool ok = true;
    for (int lens = 0; lens < 2; ++lens) {
        const cv::Mat map = velmor::selectLensGainMap(own, lens, tables.gainMap);
        ok = g.shading[size_t(lens)].initGeometry(map, tables.inverseGamma, tables.gamma) && ok;
    }
    // Recorded before the defringer is sized, so a defringer failure makes the result false but
    // leaves lens shading usable.
    g.shadingReady = ok;
    // An unknown lens size skips this step; run() sizes the defringer from the ring's texture
    // anyway.
    if (lensWidth > 0 && lensHeight > 0 && !g.defringer.init(lensWidth, lensHeight)) {
        ok = false;
    }
    if (!ok) {
        logE(kModule, "prepareItem", __LINE__, "lens corrections of item %d are incomplete\n", info.source_index);
    }
    return ok;
}

bool LensCorrector::shadeInPlace(int lens, velmor::Texture& texture, const velmor::opencv::Camera& camera)
{
    Gpu& g = *m_gpu;
    if (!g.shadingReady || lens < 0 || lens > 1 || texture.name() == 0) {
        logE(kModule, "shadeInPlace", __LINE__, "no lens shading for lens %d\n", lens);
        return false;
    }
    velmor::FrameBuffer scratch, target;
    // OpenGL does not define drawing into a texture that is being read, hence the scratch buffer.
    // The chain stops at the first failure, so the caller's texture is written only after the
    // shading draw has succeeded.
    bool ok = scratch.init(GL_TEXTURE_2D, texture.width(), texture.height(), texture.internalFormat(), GL_BGR,
                  texture.type(), GL_CLAMP_TO_EDGE, GL_LINEAR)
        && g.shading[size_t(lens)].drawGeometry(texture, scratch, camera, false, true, 1.0f)
        && target.initFromTexture(texture) && g.copy.drawGeometry(scratch.texture(), target);
    scratch.release();
    target.release();
    if (!ok) {
        logE(kModule, "shadeInPlace", __LINE__, "lens shading of a bracket image of lens %d failed\n", lens);
    }
    return ok;
}

LensCorrectionReport LensCorrector::run(
    const RenderConfig& config, velmor::RingFrameBuffer& ring, int lensCount, const LensCorrectionState& state)
{
    Gpu& g = *m_gpu;
    LensCorrectionReport report;
    const SourceInfo& info = config.source_info;
    const bool raw = SourceInfo::isMediaRaw(info.media_type);
    // Also 0 without metadata, so a positive count or a running loop over it means that
    // info.metadata can be dereferenced.
    const int cameras = std::min(rigCameras(info), lensCount);
    auto failed
        = [](const char* what, int lens) { logE(kModule, "render", __LINE__, "%s of lens %d failed\n", what, lens); };

    if (!raw && state.rawPending && config.lsc_mode > 0 && cameras > 0 && g.shadingReady) {
        const auto& rig = info.metadata->rig;
        const int maps = int(info.metadata->gainMaps.size());
        for (int i = 0; i < cameras; ++i) {
            const velmor::opencv::Camera camera = lensShadingCamera(rig.cams[size_t(i)], i,
                info.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, maps, info.lens_width, info.lens_height);
            // Fetched in a statement of its own, so the source is read before the ring hands out
            // the target; C++ does not fix the order in which the arguments of one call are
            // evaluated.
            velmor::Texture src = ring.getTexture(i);
            if (g.shading[size_t(i)].drawGeometry(src, ring.getFrameBufferToRender(i), camera, true, true, 1.0f)) {
                ++report.shadingPasses;
            } else {
                failed("lens shading", i);
            }
        }
    }

    if (raw && state.rawPending && lensCount > 0) {
        const auto type = info.metadata ? info.metadata->type : velmor::ORVANE_TYPE_NONE;
        // The lens type is chosen once, from camera 0, and used for each lens. Without a rig the
        // 180 degree default stands in, but then the loop below has no cameras to draw.
        velmor::opencv::Camera reference;
        reference.fov = 180.0;
        if (rigCameras(info) > 0) {
            reference = info.metadata->rig.cams[0];
        }
        const auto lensType = velmor::TCACorrectionEngine::getLensType(type, reference);
        if (lensType != velmor::TCACorrectionEngine::LENS_TYPE_NONE) {
            for (int i = 0; i < cameras; ++i) {
                velmor::Texture src = ring.getTexture(i);
                if (g.tca.drawGeometry(
                        src, ring.getFrameBufferToRender(i), info.metadata->rig.cams[size_t(i)], lensType)) {
                    ++report.aberrationPasses;
                } else {
                    failed("aberration correction", i);
                }
            }
        }
    }

    const unsigned filter = fetchFilterSwitch(state.fetching, state.wasFetching);
    if (filter != 0 && lensCount > 0) {
        const velmor::FrameBuffer first = ring.getCurFrameBuffer(0);
        const velmor::Texture& t = first.texture();
        // Makes the ring's available buffer again with tag 0's size and format and the new filter.
        // With two lenses this runs three times: before each of the two copies, and once more for
        // the buffer that is available after them.
        auto recreate = [&] {
            velmor::FrameBuffer fb = ring.getAvailableFrameBuffer();
            return fb.init(
                t.target(), t.width(), t.height(), t.internalFormat(), t.format(), t.type(), t.wrap(), filter);
        };
        bool ok = true;
        for (int i = 0; i < lensCount; ++i) {
            ok = recreate() && ok;
            velmor::Texture src = ring.getTexture(i);
            ok = g.copy.drawGeometry(src, ring.getFrameBufferToRender(i)) && ok;
        }
        ok = recreate() && ok;
        if (!ok) {
            logE(kModule, "render", __LINE__, "input ring filter switch failed\n");
        }
        report.filterSwitchedTo = filter;
    }

    // While a bias estimation pauses the defringing neither branch runs, so the control keeps the
    // state it had.
    if (config.defringe_on && !state.biasEstimating && lensCount > 0) {
        velmor::DefringeFrame frame;
        frame.settings.defringe_on = config.defringe_on;
        frame.settings.defringe_manual_mode = config.defringe_manual_mode;
        frame.settings.defringe_manual_color_total = config.defringe_info.colors;
        frame.settings.defringe_fill_color_neighbourhood = config.defringe_fill_color_neighbourhood;
        frame.settings.defringe_use_chroma_similarity = config.defringe_use_chroma_similarity;
        frame.logProfile = info.color_profile == 1;
        frame.pickerActive = state.fetching;
        frame.pickerPending = config.defringe_info.picked_colors;
        frame.raw = raw && !state.useDeepIsp;
        if (frame.raw) {
            const auto& dng = info.dng_info;
            // White-balance gains are the reciprocals of the camera's neutral values.
            const float gr = dng.cameraNeutralR > 0.0f ? 1.0f / dng.cameraNeutralR : 1.0f;
            const float gb = dng.cameraNeutralB > 0.0f ? 1.0f / dng.cameraNeutralB : 1.0f;
            // Green counts as gain 1 and is left out. Neutrals of 0.5 for red and 0.625 for blue
            // give gains of 2.0 and 1.6, so rawGain is 1 / 1.6 = 0.625. A neutral that is zero or
            // negative counts as gain 1.
            frame.rawGain = state.normalizeGains ? 1.0f / std::min(gr, gb) : 1.0f;
            // Needed only when the development left the colours in camera space. The second DNG
            // matrix is preferred, the first is used when that list is empty.
            if (!state.applyColorCorrection) {
                frame.rawMatrix = cameraToRgbMatrix(dng.colorMatrix2.empty() ? dng.colorMatrix1 : dng.colorMatrix2);
            }
        }
        const velmor::Texture first = ring.getTexture(0);
        const bool sized = g.defringer.init(first.width(), first.height());
        // When prepare() returns false the lens images stay as they are and no pass is counted.
        if (sized && g.defringeControl.prepare(g.defringer, frame)) {
            for (int i = 0; i < lensCount; ++i) {
                velmor::Texture src = ring.getTexture(i);
                if (g.defringer.defringeGL(src, ring.getFrameBufferToRender(i))) {
                    ++report.defringePasses;
                } else {
                    failed("defringing", i);
                }
            }
        }
    } else if (!config.defringe_on) {
        // The switch is remembered so that turning it on again rebuilds the map.
        velmor::DefringeFrame off;
        off.settings.defringe_manual_color_total = config.defringe_info.colors;
        // A defringer without a size is left alone.
        if (g.defringer.width() > 0) {
            (void)g.defringeControl.prepare(g.defringer, off);
        }
    }
    return report;
}
