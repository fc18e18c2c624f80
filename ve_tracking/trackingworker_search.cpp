// The tracking worker's search-region mode: tracking in square regions of the
// stitched panorama rendered around the view direction.
#include "ve_tracking/trackingworker.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/opengl/vrdisplayliveengine.h"
#include "ve_tracking/tracker.h"
#include "ve_tracking/trackingworker_p.h"

namespace velmor {

using trackingdetail::kPi;
using trackingdetail::kTag;
using trackingdetail::writeRotation;

namespace {

// Multiplying converts degrees to radians; updateSearchRegion also divides by it to get back to
// degrees.
constexpr float kDegToRad = static_cast<float>(kPi / 180.0);
// Widest region in degrees. The tangent of half of it, 52.5 degrees, is about 1.3, which keeps the
// region's side bounded.
constexpr float kMaxRegionAngle = 105.f;
constexpr int kMaxRegionRender = 1000;
// The live VR display engine's planar (perspective) output.
constexpr int kPlanarProjection = 1;

// A centred box of the given size in a square image of side `side`; each value
// computed in float and truncated separately.
cv::Rect centredBox(float width, float height, int side)
{
    // For 80 x 48 in a side of 255, the corner is 127.5 - 40 = 87.5 and 127.5 - 24 = 103.5, giving
    // (87, 103, 80, 48). A box larger than the side gets a negative corner.
    const float half = side / 2.f;
    return cv::Rect(static_cast<int>(half - width / 2.f), static_cast<int>(half - height / 2.f),
        static_cast<int>(width), static_cast<int>(height));
}

cv::Rect scaled(const cv::Rect& r, float s)
{
    // Position and size are truncated one by one, so scaling down and up again can lose a pixel.
    return cv::Rect(static_cast<int>(r.x * s), static_cast<int>(r.y * s), static_cast<int>(r.width * s),
        static_cast<int>(r.height * s));
}

} // namespace

// Level 1 widens the search and level 2 narrows it; the others keep the size, and levels 3 to 6
// look in a neighbouring direction instead.
float TrackingWorker::searchLevelFactor(int level)
{
    return level == 1 ? 1.8f : (level == 2 ? 0.6f : 1.f);
}

// Returns the region's side in pixels of the tracking view. Names other than the two handled here
// yield just the truncated level factor, which is no size; updateSearchRegion rejects such
// trackers before it calls this.
int TrackingWorker::calcSearchRegionSize(cv::Rect box, int level)
{
    const float k = searchLevelFactor(level);
    const float w = static_cast<float>(box.width), h = static_cast<float>(box.height);
    if (trackerName == "nanotrack") {
        const float p = (w + h) / 2.f;
        // For a box of 100 x 60, p is 80 and s is the rounded root of 180 * 140, which is 159. At
        // level 0 the first frame uses 159, and later frames 159 * 255 / 127, truncated to 319.
        const float s = std::round(std::sqrt((w + p) * (h + p)));
        const float x = k * s;
        if (frameCount == 0)
            return static_cast<int>(x);
        // x * 255 / 127: the 127-pixel template's context in the 255-pixel search image.
        return static_cast<int>(x + 2.f * (64.f / (127.f / x)));
    }
    if (trackerName == "stark-lightning") {
        const float f = frameCount == 0 ? 2.f : 5.f;
        // For 100 x 60 the root is about 77.46: the first frame gives 155, later ones 388, and
        // level 1 widens 388 to 698.
        return static_cast<int>(k * std::ceil(std::sqrt(w * h) * f));
    }
    return static_cast<int>(k);
}

void TrackingWorker::adjustSearchRegion(float& factor, int level)
{
    // These factors are not those of searchLevelFactor: here level 2 doubles and level 3 halves.
    factor = level == 2 ? 2.f : (level == 3 ? 0.5f : 1.f);
}

// Gate for the public entry points. The steps behind it use the tracker and rawEngine without
// testing them, and divide by trackWidth, trackHeight and searchSize.
bool TrackingWorker::searchModeReady(const char* operation) const
{
    if (!modelsReady(operation))
        return false;
    if (initialized && vrDisplayEngine && rawEngine && trackWidth > 0 && trackHeight > 0 && searchSize > 0)
        return true;
    logE(kTag, operation, __LINE__, " the search-region engines are not set up (init): %s refused\n", operation);
    return false;
}

// Renders the square of panorama to search at a level into out, and sets searchRotation,
// searchRegionSize and searchRegionScale for mapping results back. The box size becomes a viewing
// angle, then a side in pixels. The view's own orientation is not changed here.
bool TrackingWorker::updateSearchRegion(Texture& panorama, cv::Mat& out, int level)
{
    // Emptied first, so a false return never leaves the previous region in out.
    out.release();
    if (trackerName != "nanotrack" && trackerName != "stark-lightning") {
        logE(kTag, "updateSearchRegion", __LINE__, " unknown tracker \"%s\": no search region\n", trackerName.c_str());
        return false;
    }
    const int size0 = calcSearchRegionSize(curBbox, level);
    if (curBbox.width < 1 || curBbox.height < 1 || size0 < 1 || trackWidth < 1 || searchSize < 1) {
        logW(kTag, "updateSearchRegion", __LINE__, " box %d x %d gives no search region\n", curBbox.width,
            curBbox.height);
        return false;
    }
    const float t = std::tan(baseFov / 2.f * kDegToRad);
    // With a 90 degree view 1000 pixels wide, t is 1. A side of 4000 would need about 152 degrees
    // and is held at 105, which makes S1 about 1303, rendered at 1000 pixels.
    const float A = std::min(kMaxRegionAngle, 2.f * std::atan(static_cast<float>(size0) / trackWidth * t) / kDegToRad);
    const int S1 = static_cast<int>(std::tan(A / 2.f * kDegToRad) * trackWidth / t);
    if (S1 < 1)
        return false;
    searchRegionSize = std::min(S1, kMaxRegionRender);
    // The scale keeps the uncapped side: a box found maps back to view pixels.
    searchRegionScale = static_cast<float>(S1) / searchSize;

    // Levels 3 to 6 turn these copies by one full region angle, so the new region lies next to the
    // central one. The members stay as they are, because the attempt may still fail.
    float r = roll, p = pitch, y = yaw;
    const float a = A * kDegToRad;
    switch (level) {
    case 3:
        p += a;
        break;
    case 4:
        p -= a;
        break;
    case 5:
        y -= a;
        break;
    case 6:
        y += a;
        break;
    default:
        break;
    }
    if (level >= 3 && level <= 6)
        GeoTransform::eulerAngles2Rotation(r, p, y, searchRotation);
    else
        searchRotation = viewRotation;

    PlanarParameter planar;
    planar.add_h_fov(-A / 2);
    planar.add_h_fov(A / 2);
    planar.add_v_fov(-A / 2);
    planar.add_v_fov(A / 2);
    planar.set_center_pos(0.f);
    // The description uses the uncapped side S1, matching searchRegionScale, not the capped size
    // of the frame buffer.
    planar.set_width(static_cast<float>(S1));
    planar.set_height(static_cast<float>(S1));
    writeRotation(&planar, searchRotation);
    searchView.Clear();
    searchView.set_observation_type(ObservationParameter::PLANAR);
    *searchView.mutable_planar_parameter() = planar;

    FrameBuffer region;
    if (!region.init(GL_TEXTURE_2D, searchRegionSize, searchRegionSize, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE,
            GL_CLAMP_TO_EDGE, GL_LINEAR, Texture::IOType::Default, false, 8)) {
        logE(kTag, "updateSearchRegion", __LINE__, " no frame buffer of %d pixels for the search region\n",
            searchRegionSize);
        return false;
    }
    vrDisplayParams.output.projection = kPlanarProjection;
    // The engine turns view rays into the scene: the inverse of the region's rotation.
    vrDisplayParams.output.rotation = searchRotation.t();
    vrDisplayParams.output.fov = A;
    vrDisplayParams.output.ratio = 1.f;
    vrDisplayParams.output.pos_offset = 0.f;
    const bool drawn = vrDisplayEngine && vrDisplayEngine->drawGeometry(panorama, region, vrDisplayParams);
    if (drawn)
        out = region.getData();
    // The pixels must be read back before this release, which runs whether or not the drawing
    // succeeded.
    region.release(true);
    if (!drawn || out.empty()) {
        logE(kTag, "updateSearchRegion", __LINE__, " the search region of level %d could not be drawn\n", level);
        out.release();
        return false;
    }
    if (level == 1) {
        // Detection works on the level 1 region. This header keeps its own reference to the
        // pixels, so a later out.release() does not free them.
        detectionRegionFrame = out;
        detectionRegionScale = searchRegionScale;
    }
    return true;
}

// Resamples a region to the tracker's input by drawing it as a texture into searchFrameBuffer. An
// empty result signals failure, and callers must check for it.
cv::Mat TrackingWorker::shrinkToSearchImage(const cv::Mat& region)
{
    Texture texture;
    if (region.empty() || !texture.initFromMat(region))
        return cv::Mat();
    // Uploaded rows and read-back rows run the same way through the engine's
    // quad, so the search image keeps the region's orientation unflipped.
    if (!rawEngine->drawGeometry(texture, searchFrameBuffer, cv::Matx44f::eye(), false, -1, 1.f, 1.f))
        return cv::Mat();
    cv::Mat image = searchFrameBuffer.getData();
    texture.release(true);
    return image;
}

// One tracking attempt at a given level: render the region, shrink it, track, then map the found
// box back to view pixels. On failure curBbox and viewRotation are untouched, so the next level
// starts from the same place.
void TrackingWorker::calcOrientInternal(int level)
{
    tracking = false;
    const cv::Rect box = curBbox;
    cv::Mat search;
    if (updateSearchRegion(searchTexture, searchRegionFrame, level))
        search = shrinkToSearchImage(searchRegionFrame);
    if (!search.empty()) {
        const float s = searchRegionScale;
        // The region is centred on the expected target, so the search starts from a centred box,
        // with its size divided by the scale to get search-image pixels.
        tracker->bbox = centredBox(box.width / s, box.height / s, searchSize);
        tracking = tracker->trackV2(search) != 0;
    }
    if (!tracking) {
        // The view keeps last step's orientation.
        curOrient = prevOrient;
        return;
    }
    const float s = searchRegionScale;
    curBbox = scaled(tracker->bbox, s);
    // The offset below is measured from the centre of the region, so the view must first take over
    // the region's rotation; at levels 3 to 6 the two differ.
    viewRotation = searchRotation;
    // At scale 1.25 and a search side of 255, a box found at (100, 103, 80, 48) becomes (125, 128,
    // 100, 60). Its centre x is 175 and the region's is 159.375, so the target lies about 15.6
    // pixels right.
    updateOrientParamsWithBboxCenterV2(curBbox.x + curBbox.width / 2.f - s * searchSize / 2.f,
        curBbox.y + curBbox.height / 2.f - s * searchSize / 2.f);
}

// Looks for the target with the detector in a freshly drawn level 1 region and reports the result
// in redetected. A miss leaves curBbox as it was. Level 1 does not turn the region, so
// viewRotation needs no update before the offset is applied.
void TrackingWorker::calcOrientByDetectionInternal()
{
    redetected = false;
    if (!updateSearchRegion(searchTexture, searchRegionFrame, 1))
        return;
    const cv::Mat search = shrinkToSearchImage(detectionRegionFrame);
    if (search.empty())
        return;
    const float d = detectionRegionScale;
    cv::Rect expected = centredBox(curBbox.width / d, curBbox.height / d, searchSize);
    cv::Mat image = search;
    redetected = getFrameDetection(image, expected);
    if (!redetected)
        return;
    curBbox = scaled(shownDetectionBbox, d);
    updateOrientParamsWithBboxCenterV2(curBbox.x + curBbox.width / 2.f - d * searchSize / 2.f,
        curBbox.y + curBbox.height / 2.f - d * searchSize / 2.f);
}

// Draws the view at the current viewRotation into trackFrame; if drawing fails, trackFrame keeps
// the previous picture.
bool TrackingWorker::renderViewFromPanorama(Texture& panorama)
{
    // updateSearchRegion writes the same vrDisplayParams, so each output field it changes has to
    // be set again here, or the view would take the region's angle and square shape.
    vrDisplayParams.output.projection = kPlanarProjection;
    vrDisplayParams.output.rotation = viewRotation.t();
    vrDisplayParams.output.fov = baseFov;
    vrDisplayParams.output.ratio = static_cast<float>(trackWidth) / trackHeight;
    vrDisplayParams.output.pos_offset = 0.f;
    const bool drawn = vrDisplayEngine && vrDisplayEngine->drawGeometry(panorama, trackFrameBuffer, vrDisplayParams);
    if (drawn)
        trackFrame = trackFrameBuffer.getData();
    glFinish();
    if (!drawn)
        logE(kTag, "renderViewFromPanorama", __LINE__, " the tracking view could not be drawn\n");
    return drawn;
}

// One frame of the region mode. attempts counts level 0 too, so 7 goes through levels 0 to 6 and
// stops at the first success. With a target class, detection runs when the target is lost or the
// interval is reached.
void TrackingWorker::calcOrientByTracking(Texture& panorama, int attempts)
{
    if (!searchModeReady("calcOrientByTracking")) {
        tracking = false;
        return;
    }
    framesSinceDetection += 1;
    searchTexture = panorama;
    calcOrientInternal(0);
    for (int level = 1; level < attempts && !tracking; ++level)
        calcOrientInternal(level);
    if (!targetClass.empty()) {
        if (!tracking) {
            calcOrientByDetectionInternal();
        } else if (framesSinceDetection >= detectionInterval) {
            calcOrientByDetectionInternal();
            framesSinceDetection = 0;
        }
    }
    // Rendered after the search, so the view already shows the new orientation.
    renderViewFromPanorama(searchTexture);
    prevOrient = curOrient;
    // Raised last, because calcSearchRegionSize picks the smaller first-frame region while this is
    // 0.
    frameCount += 1;
}

// One frame of tracking inside the rendered view. Both limits count the first attempt:
// reorientPasses of 3 allows two more passes after a success, trackAttempts of 3 two more tries
// after a failure.
void TrackingWorker::calcOrientByTrackingV2(Texture& panorama, int reorientPasses, int trackAttempts)
{
    if (!searchModeReady("calcOrientByTrackingV2")) {
        tracking = false;
        return;
    }
    const int64_t start = cv::getTickCount();
    framesSinceDetection += 1;
    cv::Rect searchRect(0, 0, 0, 0);

    renderViewFromPanorama(panorama);
    // The view is aimed at the target, so the box is put in its middle, keeping its size. The
    // rendering above must come first, as it supplies the frame's dimensions.
    curBbox.x = trackFrame.cols / 2 - curBbox.width / 2;
    curBbox.y = trackFrame.rows / 2 - curBbox.height / 2;
    setBboxToImageCenter(tracker.get(), curBbox);

    trackingWithSearchRegion(searchRect, 1);
    if (tracking) {
        bool again = needReorient();
        for (int pass = 2; pass <= reorientPasses && again && tracking; ++pass) {
            // The view is drawn again before each further pass so that tracking sees the corrected
            // direction.
            renderViewFromPanorama(panorama);
            trackingWithSearchRegion(searchRect, pass);
            again = needReorient();
        }
        if (!targetClass.empty() && framesSinceDetection >= detectionInterval)
            detectionProcess(trackFrame, curBbox, true);
    } else {
        for (int attempt = 2; attempt <= trackAttempts && !tracking; ++attempt)
            trackingWithSearchRegion(searchRect, attempt);
        if (!tracking && !targetClass.empty()) {
            if (detectionProcess(trackFrame, curBbox, false) == 0)
                tracking = true;
        }
    }
    // A target still lost skips the plausibility check.
    if (tracking)
        exceptionProcess();
    postProcess();
    lastSearchRegion = searchRect;
    prevOrient = curOrient;
    frameCount += 1;

    const double dt = static_cast<double>(cv::getTickCount() - start);
    fpsFrames += 1;
    totalTime += dt;
    if (dt > 0)
        curFps = cv::getTickFrequency() / dt;
    // Averages over total time, not over rates: frames of 10 and 30 ms give 2 / 0.04 = 50, not the
    // mean of 100 and 33.
    if (totalTime > 0)
        avgFps = fpsFrames * cv::getTickFrequency() / totalTime;
}

} // namespace velmor
