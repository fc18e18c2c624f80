/*
 * Plans which part of which stream becomes which lens image, then draws that plan into the input
 * ring. lensSplitLayout() only computes the list, with rectangles as fractions of the stream's
 * image. The engine overload of drawLensSplit() wraps the engine in a callback for the other
 * overload, which checks each draw and turns its rectangle into a texture matrix.
 */
#include "app/processor/lenssplit.h"

#include "base/velog.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"

namespace {
const char* const kModule = "RenderWorker";
constexpr int kCameraOrvane = 0;
} // namespace

std::vector<LensSplitDraw> lensSplitLayout(bool stitched, int sourceLayout, int cameraType, int lensCount,
    int streams, bool vr180Enable, bool vr180Reversed)
{
    std::vector<LensSplitDraw> draws;
    if (stitched) {
        draws.push_back({ 0, 0, 0.0f, 0.0f, 1.0f, 1.0f });
        return draws;
    }
    const bool vr180Swap = vr180Enable && vr180Reversed;
    const LensSplitDraw upper { 0, 0, 0.0f, 0.0f, 1.0f, 0.5f };
    const LensSplitDraw lower { 0, 0, 0.0f, 0.5f, 1.0f, 0.5f };
    const LensSplitDraw left { 0, 0, 0.0f, 0.0f, 0.5f, 1.0f };
    const LensSplitDraw right { 0, 0, 0.5f, 0.0f, 0.5f, 1.0f };
    // Works on copies and sets the tags itself, so whichever half is passed first becomes lens 0.
    auto pair = [&](LensSplitDraw first, LensSplitDraw second) {
        first.tag = 0;
        second.tag = 1;
        draws.push_back(first);
        draws.push_back(second);
    };
    switch (sourceLayout) {
    case 2:
        vr180Swap ? pair(lower, upper) : pair(upper, lower);
        break;
    // Either condition alone puts the right half first; when both hold they do not cancel out.
    case 1:
        (cameraType == kCameraOrvane || vr180Swap) ? pair(right, left) : pair(left, right);
        break;
    // Two lenses with a single stream give one draw, for tag 0 only.
    case 0:
        for (int i = 0; i < lensCount && i < streams; ++i) {
            draws.push_back({ i, i, 0.0f, 0.0f, 1.0f, 1.0f });
        }
        break;
    default:
        break;
    }
    return draws;
}

bool drawLensSplit(velmor::RawEngine& engine, const std::vector<velmor::Texture>& streams,
    velmor::RingFrameBuffer& ring, const std::vector<LensSplitDraw>& draws)
{
    return drawLensSplit(
        [&](int stream, velmor::FrameBuffer target, const cv::Matx44f& matrix) {
            // The index is already range-checked by the overload that calls this.
            return engine.drawGeometry(streams[static_cast<size_t>(stream)], target, matrix, false, -1, 1.0f, 1.0f);
        },
        static_cast<int>(streams.size()), ring, draws);
}

bool drawLensSplit(
    const LensSplitDrawFn& draw, int streams, velmor::RingFrameBuffer& ring, const std::vector<LensSplitDraw>& draws)
{
    bool ok = true;
    for (const LensSplitDraw& d : draws) {
        // A bad index makes the result false, but the remaining draws still run.
        if (d.stream < 0 || d.stream >= streams) {
            logE(kModule, __FUNCTION__, __LINE__, "lens split: no stream %d\n", d.stream);
            ok = false;
            continue;
        }
        // Exact comparison works because the layout writes these values as literals.
        const bool whole = d.x == 0.0f && d.y == 0.0f && d.width == 1.0f && d.height == 1.0f;
        const cv::Matx44f matrix
            = whole ? cv::Matx44f::eye() : velmor::getTextureMatrixFromRect(d.x, d.y, d.width, d.height);
        velmor::FrameBuffer target = ring.getFrameBufferToRender(d.tag);
        if (!draw(d.stream, target, matrix)) {
            logE(kModule, __FUNCTION__, __LINE__, "lens split: draw of tag %d failed\n", d.tag);
            ok = false;
        }
    }
    return ok;
}
