#include "app/processor/layoutrenderers.h"

#include <QOpenGLContext>

#include "app/processor/renderworker.h"
#include "app/processor/stitchparameters.h"
#include "app/project/data/renderjob.h"
#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/opengl/stitch360engine.h"
#include "ve_cv_core/orvane/camera_processor.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/stitch_mesh.h"

namespace {
const char* const kModule = "RenderWorker";

// Backward-mesh columns of the stitched frame.
constexpr int kStitchMeshColumns = 480;
} // namespace

// The renderers' GL engines; made and released on the render thread.
struct LayoutRenderers::Engines {
    velmor::Stitch360BackwardMeshEngine stitch { "Stitch360BackwardMesh" };
    velmor::RawEngine plain { "raw" };
    bool plainReady = false;
    int stitchWidth = 0, stitchHeight = 0;
    // The overlap-slice projection and its size.
    velmor::StitchSliceObservation slice;
};

LayoutRenderers::LayoutRenderers(RenderWorker* worker)
    : m_frame(new FrameParameters)
    , m_worker(worker)
{
}

LayoutRenderers::~LayoutRenderers()
{
    if (m_engines && QOpenGLContext::currentContext() == nullptr) {
        // Their GL objects belong to the render context, which is not current here.
        logW(kModule, "~LayoutRenderers", __LINE__, "engines left to their context\n");
        (void)m_engines.release();
    }
}

std::shared_ptr<LayoutRenderers> LayoutRenderers::install(RenderWorker& worker)
{
    auto renderers = std::make_shared<LayoutRenderers>(&worker);
    worker.setLayoutRenderer([renderers](RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out) {
        return renderers->render(job, lenses, out);
    });
    return renderers;
}

FrameParameters& LayoutRenderers::frameParameters()
{
    return *m_frame;
}

bool LayoutRenderers::isDualFisheye(const RenderJob& job)
{
    const SourceInfo& info = job.renderConfig.source_info;
    if (info.metadata && info.metadata->stitched) {
        return false;
    }
    if (info.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO || info.isVR180Media() || info.isSingleMedia()) {
        return false;
    }
    const velmor::opencv::Rig& rig = info.metadata && info.metadata->hasRig ? info.metadata->rig : info.rig;
    return info.lens_count == 2 && rig.cams.size() >= 2;
}

bool LayoutRenderers::ensureEngines(const RenderJob& job)
{
    if (!m_engines) {
        m_engines.reset(new Engines);
        m_engines->slice = velmor::prepareStitch360_Equi(1066, 400, 20);
        m_frame->equiProjector = m_engines->slice.projector;
    }
    Engines& e = *m_engines;
    const RenderConfig& config = job.renderConfig;
    if (config.dst_width != e.stitchWidth || config.dst_height != e.stitchHeight) {
        if (!e.stitch.initGeometry(config.dst_width, config.dst_height, kStitchMeshColumns, 0)) {
            logE(kModule, __FUNCTION__, __LINE__, "stitch mesh for %dx%d could not be made\n", config.dst_width,
                config.dst_height);
            e.stitchWidth = e.stitchHeight = 0;
            return false;
        }
        e.stitchWidth = config.dst_width;
        e.stitchHeight = config.dst_height;
    }
    return true;
}

bool LayoutRenderers::drawPlain(velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out)
{
    if (!m_engines) {
        m_engines.reset(new Engines);
        m_engines->slice = velmor::prepareStitch360_Equi(1066, 400, 20);
        m_frame->equiProjector = m_engines->slice.projector;
    }
    Engines& e = *m_engines;
    if (!e.plainReady) {
        e.plainReady = e.plain.initGeometry();
        if (!e.plainReady) {
            logE(kModule, __FUNCTION__, __LINE__, "copy engine could not be made\n");
            return false;
        }
    }
    return e.plain.drawGeometry(lenses.getTexture(0), out);
}

bool LayoutRenderers::render(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out)
{
    if (isDualFisheye(job)) {
        return renderStitch(job, lenses, out);
    }
    return drawPlain(lenses, out);
}

bool LayoutRenderers::renderStitch(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out)
{
    if (!ensureEngines(job)) {
        return false;
    }
    FrameParameters& f = *m_frame;
    SourceInfo& source = job.renderConfig.source_info;
    f.rsValid = prepareRollingShutterAndRotation(f, job);

    // The valid field of each lens under the job's lens-cover mode.
    if (source.metadata) {
        const velmor::opencv::Rig rig = source.metadata->hasRig ? source.metadata->rig : source.rig;
        velmor::updateCameraFov(source.camera_info, rig, int(source.metadata->type), job.renderConfig.lens_cover_mode);
    }
    const std::vector<velmor::LensColor> colors = m_worker ? m_worker->lensColors() : std::vector<velmor::LensColor>();
    prepareStitchParameters(f, job, colors);

    bool drawn = m_engines->stitch.drawGeometry(lenses.getTexture(0), lenses.getTexture(1), out, f.stitchParams);
    if (!drawn) {
        logE(kModule, __FUNCTION__, __LINE__, "stitch of frame %d failed\n", job.cur_idx);
    }
    glFinish();
    f.lastStitchParams = f.stitchParams;
    return drawn;
}
