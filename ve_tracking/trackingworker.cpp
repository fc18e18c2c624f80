#include "ve_tracking/trackingworker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/opengl/singlefisheyewarper.h"
#include "ve_cv_core/opengl/stitch360engine.h"
#include "ve_cv_core/opengl/validparams.h"
#include "ve_cv_core/opengl/vrdisplayliveengine.h"
#include "ve_cv_core/opengl/warperengine.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/utils/files.h"
#include "ve_cv_core/warper.h"
#include "ve_tracking/detection.h"
#include "ve_tracking/nanotrack.h"
#include "ve_tracking/starklightning.h"
#include "ve_tracking/trackingworker_p.h"

namespace velmor {

namespace {

using trackingdetail::kPi;
using trackingdetail::kTag;
using trackingdetail::writeRotation;
constexpr double kEpsilon = 2.220446e-16;

// Rectangle intersection, empty when a box has a side below 1.
cv::Rect meet(const cv::Rect& a, const cv::Rect& b)
{
    if (a.width < 1 || a.height < 1 || b.width < 1 || b.height < 1)
        return cv::Rect();
    return a & b;
}

// area(a ∩ b) / area(b); 0 when b has no positive area.
float coverage(const cv::Rect& a, const cv::Rect& b)
{
    const double den = static_cast<double>(b.width) * b.height;
    if (b.width <= 0 || b.height <= 0 || !(den > 0))
        return 0.f;
    return static_cast<float>(meet(a, b).area() / den);
}

float diagonal(const cv::Rect& r)
{
    return std::sqrt(static_cast<float>(r.width) * r.width + static_cast<float>(r.height) * r.height);
}

// Field-of-view extents (degrees) of a view whose `fov` applies to the longer side.
void planarExtents(float width, float height, float fov, float& h, float& v)
{
    const float a = width / height;
    const float t = std::tan(static_cast<float>((0.5f * fov / 180.f) * kPi));
    if (a >= 1.f) {
        h = fov;
        v = static_cast<float>(2.f * std::atan(t / a) * 180.0 / kPi);
    } else {
        h = static_cast<float>(2.f * std::atan(a * t) * 180.0 / kPi);
        v = fov;
    }
}

double msSince(int64_t start)
{
    return (cv::getTickCount() - start) * 1000.0 / cv::getTickFrequency();
}

} // namespace

void describePlanarView(ObservationParameter& view, int width, int height, float fov, float centerPos)
{
    float h, v;
    planarExtents(static_cast<float>(width), static_cast<float>(height), fov, h, v);
    PlanarParameter planar;
    planar.add_h_fov(-h / 2);
    planar.add_h_fov(h / 2);
    planar.add_v_fov(-v / 2);
    planar.add_v_fov(v / 2);
    planar.set_center_pos(centerPos);
    planar.set_width(static_cast<float>(width));
    planar.set_height(static_cast<float>(height));
    view.Clear();
    view.set_observation_type(ObservationParameter::PLANAR);
    *view.mutable_planar_parameter() = planar;
}

float boxIou(const cv::Rect& a, const cv::Rect& b)
{
    const float inter = static_cast<float>(meet(a, b).area());
    const float uni = static_cast<float>(a.area()) + static_cast<float>(b.area()) - inter;
    if (uni < kEpsilon)
        return 0.f;
    return inter / uni;
}

cv::Rect smoothFusion(cv::Rect a, cv::Rect b, float threshold)
{
    const float c = coverage(a, b);
    if (c >= threshold)
        return b;
    const float w = (threshold - c) / threshold;
    // Whole-number size quotients; a corrected box with a zero side counts as
    // unchanged on that axis instead of dividing by zero.
    const int rw = b.width != 0 ? std::abs(a.width - b.width) / b.width : 0;
    const int rh = b.height != 0 ? std::abs(a.height - b.height) / b.height : 0;
    float kx, ky;
    if (rh > rw) {
        kx = w;
        ky = 0.8f * w;
    } else {
        kx = 0.8f * w;
        ky = w;
    }
    const float acx = a.x + a.width / 2.f, bcx = b.x + b.width / 2.f;
    const float acy = a.y + a.height / 2.f, bcy = b.y + b.height / 2.f;
    const float cx = (1 - kx) * acx + kx * bcx;
    const float width = (1 - kx) * a.width + kx * b.width;
    const float cy = (1 - ky) * acy + ky * bcy;
    const float height = (1 - ky) * a.height + ky * b.height;
    return cv::Rect(static_cast<int>(cx - width / 2), static_cast<int>(cy - height / 2), static_cast<int>(width),
        static_cast<int>(height));
}

// ============================================================================
// State, models, GL set-up
// ============================================================================

TrackingWorker::TrackingWorker() = default;

TrackingWorker::~TrackingWorker()
{
    releaseModelResources();
    releaseGL();
}

bool TrackingWorker::modelsReady(const char* operation) const
{
    if (tracker && detector)
        return true;
    logE(kTag, operation, __LINE__, " the tracking models are not loaded: %s refused\n", operation);
    return false;
}

bool TrackingWorker::viewReady(const char* operation) const
{
    if ((glInited || initialized) && trackWidth > 0 && trackHeight > 0)
        return true;
    logE(kTag, operation, __LINE__, " the tracking view is not set up: %s refused\n", operation);
    return false;
}

void TrackingWorker::releaseModelResources()
{
    logD(kTag, "releaseModelResources", __LINE__, "releaseModelResources");
    if (!modelInited)
        return;
    tracker.reset();
    detector.reset();
    modelInited = false;
}

void TrackingWorker::releaseGL()
{
    logD(kTag, "releaseGL", __LINE__, "releaseGL");
    if (!glInited)
        return;
    trackFrameBuffer.release(true);
    stitchEngine.reset();
    warperEngine.reset();
    fisheyeWarper.reset();
    glInited = false;
}

bool TrackingWorker::loadTracker(bool useStarkLightning, int backendType)
{
    if (useStarkLightning) {
        trackerName = "stark-lightning";
        tracker = std::make_unique<sotTracker::StarkLightning>();
    } else {
        trackerName = "nanotrack";
        tracker = std::make_unique<sotTracker::NanoTrack>();
    }
    tracker->backendType = backendType;
    return true;
}

void TrackingWorker::initModel(const std::vector<std::pair<unsigned char*, long>>& buffers, float confidenceThreshold,
    float highConfidenceThreshold, bool useStarkLightning, int backendType)
{
    if (modelInited) {
        logW(kTag, "initModel", __LINE__, " Tracking model has been initialized! Do not initialize again!\n");
        return;
    }
    searchScale = 1.f;
    searchOffsetX = searchOffsetY = 0.f;
    frameCount = 0;
    highConfidence = highConfidenceThreshold / 100.f;
    loadTracker(useStarkLightning, backendType);
    if (!tracker->initByBinaryBuffer(trackerName, buffers, confidenceThreshold)) {
        logE(kTag, "initModel", __LINE__, " failed to initialize tracking model !\n");
        tracker.reset();
        return;
    }
    detector = std::make_unique<objectionDetection::Detection>();
    detector->forwardType = backendType;
    const bool ok = !buffers.empty() && detector->init(buffers.back().first, buffers.back().second);
    if (!ok) {
        logE(kTag, "initModel", __LINE__, " failed to initialize detection model !\n");
        tracker.reset();
        detector.reset();
        return;
    }
    modelInited = true;
}

void TrackingWorker::initModel(std::vector<std::string> paths, float confidenceThreshold, float highConfidenceThreshold,
    bool useStarkLightning, int backendType)
{
    if (modelInited) {
        logE(kTag, "initModel", __LINE__, " Tracking model has been initialized! Do not initialize again!\n");
        return;
    }
    searchScale = 1.f;
    searchOffsetX = searchOffsetY = 0.f;
    highConfidence = highConfidenceThreshold / 100.f;
    loadTracker(useStarkLightning, backendType);
    if (!tracker->init(trackerName, paths, confidenceThreshold)) {
        logE(kTag, "initModel", __LINE__, " failed to initialize tracking model !\n");
        tracker.reset();
        return;
    }
    detector = std::make_unique<objectionDetection::Detection>();
    detector->forwardType = backendType;
    // The caller's model file is read, never deleted.
    const bool ok = !paths.empty() && detector->init(paths.back());
    if (!ok) {
        logE(kTag, "initModel", __LINE__, " failed to initialize detection model !\n");
        tracker.reset();
        detector.reset();
        return;
    }
    modelInited = true;
}

bool TrackingWorker::initModel(std::unique_ptr<sotTracker::Tracker> readyTracker,
    std::unique_ptr<objectionDetection::Detection> readyDetector, const std::string& name,
    float highConfidenceThreshold)
{
    if (modelInited) {
        logW(kTag, "initModel", __LINE__, " Tracking model has been initialized! Do not initialize again!\n");
        return false;
    }
    if (!readyTracker || !readyDetector) {
        logE(kTag, "initModel", __LINE__, " a tracker and a detector are needed\n");
        return false;
    }
    searchScale = 1.f;
    searchOffsetX = searchOffsetY = 0.f;
    frameCount = 0;
    highConfidence = highConfidenceThreshold / 100.f;
    trackerName = name;
    tracker = std::move(readyTracker);
    detector = std::move(readyDetector);
    modelInited = true;
    return true;
}

void TrackingWorker::initGL(int width, int height, float frameRate, float fov, float center, bool useStarkLightning)
{
    if (glInited && trackWidth == width / downscale && trackHeight == height / downscale) {
        logW(kTag, "initGL", __LINE__, " Tracking opengl resources has been initialized! Do not initialize again!\n");
        return;
    }
    // A view without pixels or without a field of view would give NaN angles later.
    if (width / 3 < 1 || height / 3 < 1 || !(fov > 0.f && fov < 180.f)) {
        logE(kTag, "initGL", __LINE__, " unusable tracking view: %d x %d, fov %f\n", width, height, fov);
        return;
    }
    roll = pitch = yaw = 0.f;
    frameCount = 0;
    fps = std::isfinite(frameRate) ? static_cast<int>(std::lround(frameRate)) : -1;
    viewRotation = cv::Matx33d::eye();
    downscale = 3;
    trackWidth = width / 3;
    trackHeight = height / 3;
    centerPos = center;
    baseFov = fov;
    searchSize = useStarkLightning ? 320 : 255;

    warperEngine = std::make_shared<WarperEngine>("WarperEngine");
    stitchEngine = std::make_shared<Stitch360BackwardMeshEngine>("Stitch360BackwardMesh");
    fisheyeWarper = std::make_shared<SingleFisheyeWarper>("");
    const int g = trackWidth / 4;
    bool ok = fisheyeWarper->initGeometry(trackWidth, trackHeight, g, 0);
    ok = stitchEngine->initGeometry(trackWidth, trackHeight, g, 0) && ok;
    ok = warperEngine->initGeometry(false, static_cast<float>(trackWidth) / trackHeight, g) && ok;
    // Clamp to edge: the plain clamp mode does not exist in a core profile.
    ok = trackFrameBuffer.init(GL_TEXTURE_2D, trackWidth, trackHeight, GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE,
             GL_CLAMP_TO_EDGE, GL_LINEAR, Texture::IOType::Default, false, 8)
        && ok;
    describePlanarView(trackView, trackWidth, trackHeight, baseFov, centerPos);
    if (!ok) {
        logE(kTag, "initGL", __LINE__, " the tracking view's engines or frame buffer could not be made\n");
        glInited = true; // so that releaseGL frees what was made
        releaseGL();
        return;
    }
    glInited = true;
}

bool TrackingWorker::initFinished()
{
    return initialized || (modelInited && glInited);
}

void TrackingWorker::init(std::string name, std::vector<std::string> paths, float confidenceThreshold,
    float highConfidenceThreshold, int width, int height, float fov)
{
    // The files are read, never deleted.
    (void)setUp(std::move(name), nullptr, &paths, confidenceThreshold, highConfidenceThreshold, width, height, fov);
}

int TrackingWorker::init(std::string name, const std::vector<std::pair<unsigned char*, long>>& buffers,
    float confidenceThreshold, float highConfidenceThreshold, int width, int height, float fov)
{
    return setUp(std::move(name), &buffers, nullptr, confidenceThreshold, highConfidenceThreshold, width, height, fov);
}

int TrackingWorker::setUp(std::string name, const std::vector<std::pair<unsigned char*, long>>* buffers,
    const std::vector<std::string>* paths, float confidenceThreshold, float highConfidenceThreshold, int width,
    int height, float fov)
{
    if (initialized) {
        logE(kTag, "init", __LINE__, " TrackingWorker has been initialized! Do not initialize again!\n");
        return 0;
    }
    if (width < 1 || height < 1 || !(fov > 0.f && fov < 180.f)) {
        logE(kTag, "init", __LINE__, " unusable tracking view: %d x %d, fov %f\n", width, height, fov);
        return 1;
    }
    frameCount = 0;
    searchScale = 1.f;
    searchOffsetX = searchOffsetY = 0.f;
    roll = pitch = yaw = 0.f;
    viewRotation = cv::Matx33d::eye();
    trackWidth = width;
    trackHeight = height;
    baseFov = fov;
    // This set-up renders the tracking view at the base field of view.
    trackFov = fov;
    highConfidence = highConfidenceThreshold / 100.f;
    if (name == "stark-lightning")
        tracker = std::make_unique<sotTracker::StarkLightning>();
    else
        tracker = std::make_unique<sotTracker::NanoTrack>();
    trackerName = name;
    const int loaded = buffers ? tracker->initByBinaryBuffer(name, *buffers, confidenceThreshold)
                               : tracker->init(name, *paths, confidenceThreshold);
    if (!loaded) {
        logE(kTag, "init", __LINE__, " failed to initialize model !\n");
        tracker.reset();
        return 1;
    }
    searchSize = name == "nanotrack" ? 255 : 320;
    detector = std::make_unique<objectionDetection::Detection>();
    const bool detectorLoaded = buffers
        ? !buffers->empty() && detector->init(buffers->back().first, buffers->back().second)
        : !paths->empty() && detector->init(paths->back());
    if (!detectorLoaded)
        logW(kTag, "init", __LINE__, " the detector did not load; re-finding will not find anything\n");
    if (enginesPending) {
        rawEngine = std::make_shared<RawEngine>("raw");
        vrDisplayEngine = std::make_shared<VRDisplayLiveEngine>("VRDisplayLiveEngine");
        stitchEngine = std::make_shared<Stitch360BackwardMeshEngine>("Stitch360BackwardMesh");
        enginesPending = false;
    }
    bool ok = trackFrameBuffer.init(GL_TEXTURE_2D, width, height, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE,
        GL_LINEAR, Texture::IOType::Default, false, 8);
    ok = vrDisplayEngine->initGeometry(width, height, width) && ok;
    ok = searchFrameBuffer.init(GL_TEXTURE_2D, searchSize, searchSize, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE,
             GL_CLAMP_TO_EDGE, GL_LINEAR, Texture::IOType::Default, false, 8)
        && ok;
    ok = rawEngine->initGeometry(false, std::string(), std::string()) && ok;
    if (!ok)
        logE(kTag, "init", __LINE__, " some GL resources of the tracking view could not be made\n");
    describePlanarView(trackView, trackWidth, trackHeight, baseFov, 0.f);
    // The live VR display engine renders planar views from the panorama.
    vrDisplayParams.output.projection = 1;
    initialized = true;
    return 0;
}

// ============================================================================
// Accessors
// ============================================================================

void TrackingWorker::getEulerAnglesDeg(float& outRoll, float& outPitch, float& outYaw)
{
    outRoll = static_cast<float>(static_cast<double>(roll * 180.f) / kPi);
    outPitch = static_cast<float>(static_cast<double>(pitch * 180.f) / kPi);
    outYaw = static_cast<float>(static_cast<double>(yaw * 180.f) / kPi);
}

void TrackingWorker::getRotationMatx(cv::Matx33d& out)
{
    out = viewRotation;
}

cv::Rect TrackingWorker::getCurBbox()
{
    return cv::Rect(
        curBbox.x * downscale, curBbox.y * downscale, curBbox.width * downscale, curBbox.height * downscale);
}

TrackInfo& TrackingWorker::getTrackInfo()
{
    trackInfo.lost = lostFrames > 0;
    trackInfo.prevBbox = trackInfo.curBbox;
    trackInfo.curBbox = curBbox;
    if (tracker) {
        trackInfo.trackerBbox = tracker->predictedBbox;
        trackInfo.score = tracker->score;
    } else {
        logE(kTag, "getTrackInfo", __LINE__, " no tracker loaded: the tracker's box and score are left out\n");
        trackInfo.trackerBbox = cv::Rect();
        trackInfo.score = 0.f;
    }
    return trackInfo;
}

void TrackingWorker::debugCVMat(const cv::Mat& image, const std::string& name)
{
    // Without a debug path nothing is written (the name alone would land in
    // the working folder).
    if (debugPath.empty()) {
        logD(kTag, "debugCVMat", __LINE__, " no debug path: %s not written\n", name.c_str());
        return;
    }
    if (image.empty()) {
        logW(kTag, "debugCVMat", __LINE__, " empty image %s not written\n", name.c_str());
        return;
    }
    // Through the shared image writer: written beside its name and renamed,
    // never through a link at the name.
    if (!velmor::opencv::writeImage(debugPath + name, image)) {
        logE(kTag, "debugCVMat", __LINE__, " cannot write %s\n", (debugPath + name).c_str());
    }
}

// ============================================================================
// View and box geometry
// ============================================================================

cv::Mat TrackingWorker::getCurrentTrackFrame(const std::array<Texture, 2>& textures, const StitchParams& params,
    cv::Matx33d rotation, bool singleLens, bool fromEquirect)
{
    if (!viewReady("getCurrentTrackFrame"))
        return cv::Mat();
    const cv::Matx33d P = viewRotation * rotation;
    bool ok = false;
    if (!fromEquirect) {
        StitchParams copy = params;
        copy.output.fov = trackFov;
        copy.output.rotation = P.t();
        if (singleLens)
            ok = fisheyeWarper && fisheyeWarper->drawGeometry(textures[0], trackFrameBuffer, copy, 0);
        else
            ok = stitchEngine && stitchEngine->drawGeometry(textures[0], textures[1], trackFrameBuffer, copy);
    } else {
        ProjectionParams src = StitchParams().output;
        ProjectionParams dst = params.output;
        dst.fov = trackFov;
        dst.rotation = P;
        if (singleLens) {
            src.equi_h_fov = cv::Vec2f(-90.f, 90.f);
            dst.equi_h_fov = cv::Vec2f(-90.f, 90.f);
        }
        ok = warperEngine
            && warperEngine->drawGeometry(textures[0], trackFrameBuffer, src, dst, 0, 100.f, true, false, false);
    }
    if (!ok) {
        logE(kTag, "getCurrentTrackFrame", __LINE__, " the tracking view could not be drawn\n");
        return cv::Mat();
    }
    cv::Mat out = trackFrameBuffer.getData();
    glFinish();
    return out;
}

void TrackingWorker::toTrackFrame(const cv::Mat& rendered)
{
    if (rendered.channels() == 4)
        cv::cvtColor(rendered, trackFrame, textureDepth == 5121 ? cv::COLOR_BGRA2BGR : cv::COLOR_RGBA2BGR);
    else
        trackFrame = rendered.clone();
}

void TrackingWorker::bboxProjection(float width, float height, cv::Matx33d R1, float fov1, float pos1, cv::Matx33d R2,
    float fov2, float pos2, cv::Rect& box)
{
    ObservationParameter v1, v2;
    describePlanarView(v1, static_cast<int>(width), static_cast<int>(height), fov1, pos1);
    describePlanarView(v2, static_cast<int>(width), static_cast<int>(height), fov2, pos2);
    writeRotation(v1.mutable_planar_parameter(), R1);
    writeRotation(v2.mutable_planar_parameter(), R2);
    Warper warper;
    warper.setProjectors(ProjectorFactory::makeProjector(v2), ProjectorFactory::makeProjector(v1));
    const float xs[4] = { static_cast<float>(box.x), static_cast<float>(box.x + box.width), static_cast<float>(box.x),
        static_cast<float>(box.x + box.width) };
    const float ys[4] = { static_cast<float>(box.y), static_cast<float>(box.y), static_cast<float>(box.y + box.height),
        static_cast<float>(box.y + box.height) };
    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
    for (int i = 0; i < 4; ++i) {
        float ox, oy;
        if (!warper.backwardPixel(xs[i], ys[i], ox, oy) || !std::isfinite(ox) || !std::isfinite(oy))
            ox = oy = 0.f;
        minX = std::min(minX, ox);
        minY = std::min(minY, oy);
        maxX = std::max(maxX, ox);
        maxY = std::max(maxY, oy);
    }
    const int x0 = static_cast<int>(minX), y0 = static_cast<int>(minY);
    box = cv::Rect(x0, y0, static_cast<int>(maxX) - x0, static_cast<int>(maxY) - y0);
}

void TrackingWorker::bboxTransform(const float& fovFrom, const float& fovTo, const cv::Rect& in, cv::Rect& out)
{
    const int W = trackWidth, H = trackHeight;
    const int cx = W / 2, cy = H / 2;
    const float k = std::tan(static_cast<float>((0.5f * fovFrom / 180.f) * kPi))
        / std::tan(static_cast<float>((0.5f * fovTo / 180.f) * kPi));
    cv::Rect r;
    r.x = std::min(W, std::max(0, static_cast<int>((in.x - cx) * k + cx)));
    r.width = cx + std::min(cx - r.x, std::max(-cx, static_cast<int>((in.x + in.width - cx) * k - r.x)));
    r.y = std::min(H, std::max(0, static_cast<int>((in.y - cy) * k + cy)));
    r.height = cy + std::min(cy - r.y, std::max(-cy, static_cast<int>((in.y + in.height - cy) * k - r.y)));
    out = r;
}

cv::Rect TrackingWorker::bboxScale(cv::Rect box, int factor)
{
    if (factor == 0) {
        logE(kTag, "bboxScale", __LINE__, " scale factor 0: box kept\n");
        return box;
    }
    return cv::Rect(box.x / factor, box.y / factor, box.width / factor, box.height / factor);
}

void TrackingWorker::prepareVRDiaplayParam(cv::Matx33d R, float fov, float ratio, float pos)
{
    vrDisplayParams.output.rotation = R;
    vrDisplayParams.output.fov = fov;
    vrDisplayParams.output.ratio = ratio;
    vrDisplayParams.output.pos_offset = pos;
}

// ============================================================================
// Target set-up
// ============================================================================

void TrackingWorker::recentreCenterBbox()
{
    centerBbox.x = trackWidth / 2 - centerBbox.width / 2;
    centerBbox.y = trackHeight / 2 - centerBbox.height / 2;
}

void TrackingWorker::startTarget()
{
    frameCount = 1;
    lostFrames = 0;
    lastBbox = curBbox;
    templateBbox = centerBbox;
    templateFrame = trackFrame.clone();
    const float factor = trackerName == "nanotrack" ? 0.f : 2.f;
    tracker->setSearchBbox(trackFrame, centerBbox, factor, 1.f, 0.f, 0.f);
}

void TrackingWorker::setBbox(const std::array<Texture, 2>& textures, const StitchParams& params, cv::Matx33d rotation,
    cv::Rect box, bool fromEquirect)
{
    logD(kTag, "setBbox", __LINE__, "setBbox");
    if (!initFinished() || !modelsReady("setBbox") || !viewReady("setBbox")) {
        logE(kTag, "setBbox", __LINE__, " TrackingWorker has not been initialized! Pleaze initialize first!\n");
        return;
    }
    const int W = trackWidth, H = trackHeight;
    singleMedia = false;
    trackFov = baseFov;
    userFov = params.output.fov;
    userCenterPos = params.output.pos_offset;
    userRotation = rotation;
    curBbox = bboxScale(box, downscale);
    viewRotation = params.output.rotation.t();
    calcOrientWithBbox(curBbox, true);
    curBbox.x = W / 2 - curBbox.width / 2;
    curBbox.y = H / 2 - curBbox.height / 2;
    bboxProjection(static_cast<float>(W), static_cast<float>(H), viewRotation, userFov, userCenterPos, viewRotation,
        baseFov, centerPos, curBbox);
    modifyFov();
    toTrackFrame(getCurrentTrackFrame(textures, params, rotation, false, fromEquirect));
    bboxTransform(baseFov, trackFov, curBbox, centerBbox);
    (void)modifyTrackBox(trackFrame.clone(), centerBbox);
    bboxTransform(trackFov, baseFov, centerBbox, curBbox);
    startTarget();
    const cv::Rect before = centerBbox;
    initialTemplateDetection(trackFrame, centerBbox);
    tracker->useClassifier = targetClass == "person" || trackerName != "nanotrack";
    centerBbox = smoothFusion(before, centerBbox, 0.6f);
    tracker->initTemplate(trackFrame, centerBbox);
    tracker->initDynamicTemplate(templateFrame, templateBbox);
    bboxTransform(trackFov, baseFov, centerBbox, curBbox);
    calcOrientWithBbox(curBbox, false);
    curBbox.x = W / 2 - curBbox.width / 2;
    curBbox.y = H / 2 - curBbox.height / 2;
}

void TrackingWorker::setBboxSingleMedia(const std::array<Texture, 2>& textures, const StitchParams& params,
    cv::Matx33d rotation, cv::Rect box, bool fromEquirect)
{
    logD(kTag, "setBboxSingleMedia", __LINE__, "setBboxSingleMedia");
    if (!initFinished() || !modelsReady("setBboxSingleMedia") || !viewReady("setBboxSingleMedia")) {
        logE(kTag, "setBboxSingleMedia", __LINE__,
            " TrackingWorker has not been initialized! Pleaze initialize first!\n");
        return;
    }
    const int W = trackWidth, H = trackHeight;
    singleMedia = true;
    trackFov = baseFov = singleFov = params.output.fov;
    singleCenterPos = params.output.pos_offset;
    singleStitchParams = params;
    describePlanarView(singleView, W, H, singleFov, singleCenterPos);
    userRotation = rotation;
    curBbox = bboxScale(box, downscale);
    const cv::Matx33d M = params.output.rotation.t();
    viewRotation = M;
    calcOrientWithBboxSingleMedia(curBbox, true);
    bboxProjection(static_cast<float>(W), static_cast<float>(H), M, singleFov, singleCenterPos,
        viewRotation * userRotation, singleFov, singleCenterPos, curBbox);
    toTrackFrame(getCurrentTrackFrame(textures, params, rotation, true, fromEquirect));
    bboxTransform(singleFov, trackFov, curBbox, centerBbox);
    (void)modifyTrackBox(trackFrame.clone(), centerBbox);
    bboxTransform(trackFov, singleFov, centerBbox, curBbox);
    startTarget();
    cv::Rect discarded = centerBbox;
    initialTemplateDetection(trackFrame, discarded);
    tracker->useClassifier = targetClass == "person" || trackerName != "nanotrack";
    tracker->initTemplate(trackFrame, centerBbox);
    tracker->initDynamicTemplate(templateFrame, templateBbox);
    const cv::Matx33d A = viewRotation * userRotation;
    calcOrientWithBboxSingleMedia(curBbox, false);
    bboxProjection(static_cast<float>(W), static_cast<float>(H), A, singleFov, singleCenterPos,
        viewRotation * userRotation, singleFov, singleCenterPos, curBbox);
}

void TrackingWorker::calcOrientWithBbox(cv::Rect box, bool useUserView)
{
    logD(kTag, "calcOrientWithBbox", __LINE__, "calcOrientWithBbox");
    const int dx = static_cast<int>(box.width * 0.5f + box.x - trackWidth * 0.5f);
    const int dy = static_cast<int>(box.height * 0.5f + box.y - trackHeight * 0.5f);
    updateOrientParamsWithBboxCenter(dx, dy, useUserView);
    prevOrient = curOrient;
}

void TrackingWorker::calcOrientWithBboxSingleMedia(cv::Rect box, bool useUserView)
{
    logD(kTag, "calcOrientWithBboxSingleMedia", __LINE__, "calcOrientWithBboxSingleMedia");
    const int dx = static_cast<int>(box.width * 0.5f + box.x - trackWidth * 0.5f);
    const int dy = static_cast<int>(box.height * 0.5f + box.y - trackHeight * 0.5f);
    updateOrientParamsSingleMedia(dx, dy, useUserView);
    prevOrient = curOrient;
}

void TrackingWorker::modifyFov()
{
    const float W = static_cast<float>(trackWidth), H = static_cast<float>(trackHeight);
    const float w = static_cast<float>(curBbox.width), h = static_cast<float>(curBbox.height);
    float e, lo, hi, F;
    if (singleMedia) {
        e = 0.025f;
        lo = 50.f;
        hi = 100.f;
        F = singleFov;
    } else {
        F = baseFov;
        lo = 30.f;
        hi = 120.f;
        const float r = (w / h) / (W / H);
        if (r >= 0.6f && r <= 1.4f)
            e = 0.058f;
        else
            e = W / H > 1.f ? 0.036f : 0.052f;
    }
    const float z = h / std::sqrt(W * H * e / (w / h));
    zoomRatio = z;
    float fresh
        = static_cast<float>(2.0 * std::atan(std::tan(static_cast<float>(F / 2.f / 180.f * kPi)) * z) * 180.0 / kPi);
    if (std::isnan(fresh))
        fresh = hi;
    fresh = std::min(hi, std::max(lo, fresh));
    trackFov = frameCount > 0 ? 0.4f * trackFov + 0.6f * fresh : fresh;
}

// ============================================================================
// Detector refinement and proposals
// ============================================================================

cv::Rect TrackingWorker::mapDetection(int x1, int y1, int x2, int y2, int ox, int oy, int cols, int rows)
{
    const int left = std::max(x1 + ox, 0);
    const int top = std::max(y1 + oy, 0);
    return cv::Rect(left, top, std::min(x2 + ox - left, cols - left), std::min(y2 + oy - top, rows - top));
}

std::string TrackingWorker::className(int label) const
{
    const auto it = classNames.find(label);
    return it == classNames.end() ? std::string() : it->second;
}

bool TrackingWorker::modifyTrackBox(cv::Mat frame, cv::Rect& box)
{
    if (!modelsReady("modifyTrackBox") || frame.empty())
        return false;
    if (!detector->infer(frame))
        return false;
    std::vector<objectionDetection::BoxInfo> list = detector->getResult();
    if (list.empty())
        return false;
    const float bcx = box.x + box.width * 0.5f, bcy = box.y + box.height * 0.5f;
    auto dist = [&](const objectionDetection::BoxInfo& d) {
        const float x1 = static_cast<float>(std::max(d.x1, 0)), y1 = static_cast<float>(std::max(d.y1, 0));
        const float cx = x1 + (d.x2 - x1) * 0.5f, cy = y1 + (d.y2 - y1) * 0.5f;
        return std::sqrt((cx - bcx) * (cx - bcx) + (cy - bcy) * (cy - bcy));
    };
    std::sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return dist(a) < dist(b); });
    const int cols = frame.cols, rows = frame.rows;
    for (size_t i = 0; i < list.size() && i < 2; ++i) {
        auto& d = list[i];
        d.x1 = std::min(std::max(d.x1, 0), cols - 1);
        d.y1 = std::min(std::max(d.y1, 0), rows - 1);
        d.x2 = std::min(std::max(d.x2, d.x1), cols - 1);
        d.y2 = std::min(std::max(d.y2, d.y1), rows - 1);
        const cv::Rect D(d.x1, d.y1, d.x2 - d.x1 + 1, d.y2 - d.y1 + 1);
        const double inter = meet(D, box).area();
        const float I = D.area() > 0 ? static_cast<float>(inter / D.area()) : 0.f;
        const float M = box.area() > 0 ? static_cast<float>(inter / box.area()) : 0.f;
        const int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
        if (!(d.x1 + 0.1f * D.width < cx && cx < d.x1 + 0.9f * D.width && d.y1 + 0.1f * D.height < cy
                && cy < d.y1 + 0.9f * D.height))
            continue;
        if (I > 0.55f || (M > 0.85f && I > 0.4f)) {
            box = D;
            return true;
        }
        if (I > 0.12f) {
            const int R = box.x + box.width - 1, T = box.y + box.height - 1;
            const int left = std::abs(d.x1 - box.x) < 50 ? d.x1 : box.x;
            const int top = std::abs(d.y1 - box.y) < 50 ? d.y1 : box.y;
            const int right = std::abs(d.x2 - R) < 50 ? d.x2 : R;
            const int bottom = std::abs(d.y2 - T) < 50 ? d.y2 : T;
            box = cv::Rect(left, top, right - left + 1, bottom - top + 1);
            return true;
        }
    }
    return false;
}

int TrackingWorker::initialTemplateDetection(const cv::Mat& frame, cv::Rect& box)
{
    logD(kTag, "initialTemplateDetection", __LINE__, "initialTemplateDetection");
    if (!modelsReady("initialTemplateDetection") || frame.empty())
        return 0;
    const int cols = frame.cols, rows = frame.rows;
    const int s = std::max(box.width, box.height);
    const float factors[3] = { 2.f, 3.f, 100.f };
    cv::Rect crop;
    for (float factor : factors) {
        const int side = static_cast<int>(factor * s);
        const int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
        const int x = std::min(std::max(cx - side / 2, 0), cols);
        const int y = std::min(std::max(cy - side / 2, 0), rows);
        crop = cv::Rect(x, y, std::max(0, std::min(side, cols - x)), std::max(0, std::min(side, rows - y)));
        if (crop.width < 1 || crop.height < 1)
            continue;
        cv::Mat view = frame(crop);
        const int64_t start = cv::getTickCount();
        const bool found = detector->infer(view);
        detector->totalInferMs += msSince(start);
        detector->inferCount += 1;
        if (!found)
            continue;
        bool hit = false;
        for (const auto& d : detector->getResult())
            if (static_cast<double>(boxIou(mapDetection(d.x1, d.y1, d.x2, d.y2, crop.x, crop.y, cols, rows), box))
                >= 0.2) {
                hit = true;
                break;
            }
        if (hit)
            break;
    }
    const std::vector<objectionDetection::BoxInfo> list = detector->getResult();
    logD(kTag, "initialTemplateDetection", __LINE__, " box size: %d\n", static_cast<int>(list.size()));
    bestIou = 0.f;
    nearestDistance = 10000000.f;
    bestIouIndex = 0;
    nearestIndex = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& d = list[i];
        const float iou = boxIou(mapDetection(d.x1, d.y1, d.x2, d.y2, crop.x, crop.y, cols, rows), box);
        logD(kTag, "initialTemplateDetection", __LINE__, " iou: %f\n", iou);
        if (iou > bestIou) {
            bestIou = iou;
            bestIouIndex = static_cast<int>(i);
        }
    }
    if (static_cast<double>(bestIou) >= 0.2) {
        const auto& d = list[static_cast<size_t>(bestIouIndex)];
        const std::string name = className(d.label);
        if (name.empty()) {
            logD(kTag, "initialTemplateDetection", __LINE__, " detect: unknown, the id is %d\n", d.label);
        } else {
            targetClass = name;
            logD(kTag, "initialTemplateDetection", __LINE__, " detect: %s\n", name.c_str());
            detectedTargetBbox = mapDetection(d.x1, d.y1, d.x2, d.y2, crop.x, crop.y, cols, rows);
            box = detectedTargetBbox;
        }
    }
    logD(kTag, "initialTemplateDetection", __LINE__, " initial max_iou: %f\n", bestIou);
    framesSinceDetection = 0;
    return 1;
}

void TrackingWorker::fusionBbox(cv::Rect a, cv::Rect b, cv::Rect& out)
{
    const float iou = boxIou(a, b);
    logI(kTag, "fusionBbox", __LINE__, " iou: %f\n", iou);
    if (static_cast<double>(iou) >= 0.65) {
        out = a;
    } else if (static_cast<double>(iou) >= 0.5) {
        const float k = iou;
        out = cv::Rect(static_cast<int>((1 - k) * a.x + k * b.x), static_cast<int>((1 - k) * a.y + k * b.y),
            static_cast<int>((1 - k) * a.width + k * b.width), static_cast<int>((1 - k) * a.height + k * b.height));
    } else {
        out = b;
    }
}

std::vector<cv::Rect> TrackingWorker::getPreSelectedTarget(cv::Mat frame, float fov, float posOffset)
{
    std::vector<cv::Rect> result;
    if (!modelsReady("getPreSelectedTarget"))
        return result;
    if (frame.empty()) {
        logE(kTag, "getPreSelectedTarget", __LINE__, " empty frame\n");
        return result;
    }
    detector->infer(frame);
    std::vector<objectionDetection::BoxInfo> list = detector->getResult();
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    if (list.size() > 4)
        list.resize(4);
    const int cols = frame.cols, rows = frame.rows;
    auto d2 = [&](const objectionDetection::BoxInfo& d) {
        const long dx = (d.x1 + d.x2) / 2 - cols / 2, dy = (d.y1 + d.y2) / 2 - rows / 2;
        return dx * dx + dy * dy;
    };
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return d2(a) < d2(b); });
    for (const auto& d : list) {
        const int x = std::max(d.x1, 0), y = std::max(d.y1, 0);
        const cv::Rect C(x, y, std::min(d.x2, cols - 1) - x, std::min(d.y2, rows - 1) - y);
        cv::Rect copy = C;
        bboxProjection(static_cast<float>(cols), static_cast<float>(rows), cv::Matx33d::eye(), fov, posOffset,
            cv::Matx33d::eye(), 94.f, -1.f, copy);
        if (static_cast<long>(copy.width) * copy.height < 7500)
            continue;
        const float cx = x + C.width * 0.5f, cy = y + C.height * 0.5f;
        if (cx < 0.25f * cols || cx > 0.75f * cols || cy < 0.25f * rows || cy > 0.75f * rows)
            continue;
        result.push_back(C);
        if (result.size() == 2)
            break;
    }
    return result;
}

bool TrackingWorker::getFrameDetection(cv::Mat& frame, cv::Rect& box)
{
    if (!modelsReady("getFrameDetection") || frame.empty())
        return false;
    bestIou = 0.f;
    nearestDistance = 10000000.f;
    bestIouIndex = 0;
    nearestIndex = -1;
    const int cols = frame.cols, rows = frame.rows;
    const int s = std::max(box.width, box.height);
    const int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    cv::Rect crop;
    bool found = false;
    for (int factor : { 3, 5, 1000 }) {
        const long side = static_cast<long>(factor) * s;
        const int x = static_cast<int>(std::min<long>(std::max<long>(cx - side / 2, 0), cols));
        const int y = static_cast<int>(std::min<long>(std::max<long>(cy - side / 2, 0), rows));
        crop = cv::Rect(x, y, static_cast<int>(std::max<long>(0, std::min<long>(side, cols - x))),
            static_cast<int>(std::max<long>(0, std::min<long>(side, rows - y))));
        if (crop.width < 1 || crop.height < 1) {
            found = false;
            continue;
        }
        cv::Mat view = frame(crop);
        const int64_t start = cv::getTickCount();
        found = detector->infer(view);
        detector->totalInferMs += msSince(start);
        detector->inferCount += 1;
        bool target = false;
        for (const auto& d : detector->getResult())
            if (!targetClass.empty() && className(d.label) == targetClass)
                target = true;
        if (target)
            break;
    }
    if (!found)
        return false;
    const std::vector<objectionDetection::BoxInfo> list = detector->getResult();
    std::vector<cv::Rect> mapped(list.size());
    std::vector<float> dist(list.size(), 0.f);
    const float bcx = box.x + box.width * 0.5f, bcy = box.y + box.height * 0.5f;
    for (size_t i = 0; i < list.size(); ++i) {
        if (targetClass.empty() || className(list[i].label) != targetClass)
            continue;
        const auto& d = list[i];
        mapped[i] = mapDetection(d.x1, d.y1, d.x2, d.y2, crop.x, crop.y, cols, rows);
        const float iou = boxIou(mapped[i], box);
        if (iou > bestIou) {
            bestIou = iou;
            bestIouIndex = static_cast<int>(i);
        }
        const float mx = mapped[i].x + mapped[i].width * 0.5f, my = mapped[i].y + mapped[i].height * 0.5f;
        dist[i] = std::sqrt((mx - bcx) * (mx - bcx) + (my - bcy) * (my - bcy));
        if (dist[i] < nearestDistance) {
            nearestDistance = dist[i];
            nearestIndex = static_cast<int>(i);
        }
    }
    int chosen = -1, state = 0;
    if (bestIou > 0.f) {
        chosen = bestIouIndex;
        state = 1;
    } else if (nearestIndex >= 0 && nearestDistance <= 60.f) {
        chosen = nearestIndex;
        state = 2;
    } else if (tracking) {
        return false;
    } else {
        int nearestCandidate = -1, bestSim = -1;
        float bestS = 0.f;
        for (size_t i = 0; i < list.size(); ++i) {
            if (targetClass.empty() || className(list[i].label) != targetClass)
                continue;
            const float s = tracker->getSimilarity(frame, mapped[i], false);
            if (s >= 0.5f && (nearestCandidate < 0 || dist[i] < dist[static_cast<size_t>(nearestCandidate)]))
                nearestCandidate = static_cast<int>(i);
            if (s > bestS) {
                bestS = s;
                bestSim = static_cast<int>(i);
            }
        }
        if (nearestCandidate >= 0) {
            chosen = nearestCandidate;
            state = 3;
        } else if (bestSim >= 0 && bestS > 0.f) {
            chosen = bestSim;
            state = 4;
        } else {
            return false;
        }
    }
    detectionState = state;
    if (!useInternalV2)
        box = mapped[static_cast<size_t>(chosen)];
    shownDetectionBbox = mapped[static_cast<size_t>(chosen)];
    tracking = true;
    framesSinceDetection = 0;
    return true;
}

int TrackingWorker::getFrameDetectionV2(cv::Mat& frame, cv::Rect_<int>& box)
{
    if (!modelsReady("getFrameDetectionV2") || frame.empty())
        return 1;
    const int cols = frame.cols, rows = frame.rows;
    const int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    const int m = std::max(box.width, box.height);
    bestIou = 0.f;
    std::vector<objectionDetection::BoxInfo> list;
    int ox = 0, oy = 0;
    bool kept = false;
    for (int factor : { 3, 5, 1000 }) {
        const long s = static_cast<long>(factor) * m;
        const long x = std::max<long>(cx - s / 2, 0), y = std::max<long>(cy - s / 2, 0);
        const long w = std::min<long>(s, cols - x), h = std::min<long>(s, rows - y);
        if (w < 1 || h < 1)
            continue;
        cv::Mat crop
            = frame(cv::Rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h)))
                  .clone();
        detector->infer(crop);
        list = detector->getResult();
        for (const auto& d : list)
            if (!targetClass.empty() && className(d.label) == targetClass)
                kept = true;
        if (kept) {
            ox = static_cast<int>(x);
            oy = static_cast<int>(y);
            break;
        }
    }
    if (!kept)
        return 1;
    const float bcx = box.x + box.width / 2.f, bcy = box.y + box.height / 2.f;
    auto centre = [&](const objectionDetection::BoxInfo& d, float& x, float& y) {
        const float x1 = static_cast<float>(std::max(d.x1 + ox, 0)), y1 = static_cast<float>(std::max(d.y1 + oy, 0));
        x = (x1 + d.x2 + ox) / 2.f;
        y = (y1 + d.y2 + oy) / 2.f;
    };
    auto distance = [&](const objectionDetection::BoxInfo& d) {
        float x, y;
        centre(d, x, y);
        return std::sqrt((x - bcx) * (x - bcx) + (y - bcy) * (y - bcy));
    };
    std::sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return distance(a) < distance(b); });

    nearestDistance = 10000.f;
    std::vector<cv::Rect> candidates;
    bool havePrevious = false;
    float prevX = 0.f, prevY = 0.f;
    for (const auto& d : list) {
        if (className(d.label) != targetClass)
            continue;
        const cv::Rect cand = mapDetection(d.x1, d.y1, d.x2, d.y2, ox, oy, cols, rows);
        candidates.push_back(cand);
        const double I = (cand.width < 1 || cand.height < 1 || box.width <= 0 || box.height <= 0)
            ? 0.0
            : static_cast<double>((cand & box).area());
        const double own = static_cast<double>(cand.area()) - I;
        float match;
        if (own < kEpsilon)
            // Wholly inside the search box: the strongest overlap there is,
            // scored like a detection mostly inside it (an empty one scores 0).
            match = I > 0 ? 0.5f : 0.f;
        else if (I / own >= 0.5)
            match = 0.5f;
        else
            match = static_cast<float>(I / (static_cast<double>(box.area()) + cand.area() - I));
        if (match > bestIou) {
            bestIou = match;
            detectionBbox = cand;
        }
        // Crowding: the distance between neighbouring candidates of the
        // target's class (the first has no neighbour yet).
        const float x = cand.x + cand.width * 0.5f, y = cand.y + cand.height * 0.5f;
        if (havePrevious) {
            const float dd = std::sqrt((x - prevX) * (x - prevX) + (y - prevY) * (y - prevY));
            nearestDistance = std::min(nearestDistance, dd);
        }
        havePrevious = true;
        prevX = x;
        prevY = y;
    }
    const float hc = highConfidence;
    float simThreshold, matchThreshold;
    if (list.size() < 2) {
        simThreshold = 0.7f * hc;
        matchThreshold = 0.2025f;
    } else if ((diagonal(detectionBbox) + diagonal(lastBbox)) / 2.f > nearestDistance) {
        simThreshold = 1.05f * hc;
        matchThreshold = 0.4725f;
    } else {
        simThreshold = hc;
        matchThreshold = 0.45f;
    }
    auto similarity = [&](cv::Rect r) {
        const float a = tracker->getSimilarity(frame, r, false);
        const float b = tracker->getSimilarity(frame, r, true);
        return std::max(a, b);
    };
    if (bestIou >= matchThreshold) {
        const float s = similarity(detectionBbox);
        if (s > hc) {
            detectionState = 1;
            if (!useInternalV2)
                box = detectionBbox;
            tracker->bbox = detectionBbox;
            tracker->score = s;
            return 0;
        }
        return 1;
    }
    float best = 0.f;
    cv::Rect bestBox;
    bool any = false;
    for (const cv::Rect& cand : candidates) {
        const float s = similarity(cand);
        if (s > best) {
            best = s;
            bestBox = cand;
            any = true;
        }
    }
    if (any && best >= simThreshold) {
        detectionState = 4;
        if (!useInternalV2)
            box = bestBox;
        tracker->bbox = bestBox;
        tracker->score = best;
        return 0;
    }
    return 1;
}

// ============================================================================
// Per-frame loop
// ============================================================================

int TrackingWorker::setBboxToImageCenter(sotTracker::Tracker* target, cv::Rect_<int>& box)
{
    logD(kTag, "setBboxToImageCenter", __LINE__, "setBboxToImageCenter");
    if (target)
        target->bbox = box;
    return 0;
}

int TrackingWorker::trackingWithSearchRegion(cv::Rect_<int>& searchRegion, int attempt)
{
    if (useInternalV2)
        calcOrientInternalV2();
    else
        calcOrientInternal(searchRegion, attempt);
    return 0;
}

int TrackingWorker::detectionProcess(cv::Mat& frame, cv::Rect_<int>& box, bool periodic)
{
    (void)periodic;
    logD(kTag, "detectionProcess", __LINE__, "detectionProcess");
    const int d = getFrameDetectionV2(frame, box);
    if (d == 0) {
        if (useInternalV2)
            box = detectedTargetBbox;
        if (tracker)
            tracker->bbox = box;
        redetected = true;
    }
    framesSinceDetection = 0;
    return d;
}

void TrackingWorker::calcOrientInternal(cv::Rect_<int>& searchRegion, int attempt)
{
    if (!modelsReady("calcOrientInternal")) {
        tracking = false;
        return;
    }
    cv::Rect S;
    bboxTransform(baseFov, trackFov, curBbox, S);
    if (S.width <= 0 || S.height <= 0) {
        tracking = false;
        return;
    }
    cv::Rect search(static_cast<int>(0.9f * centerBbox.x + 0.1f * S.x),
        static_cast<int>(0.9f * centerBbox.y + 0.1f * S.y), S.width, S.height);
    const float factor = trackerName == "nanotrack" ? 1.f : 5.f;
    searchScale = attempt == 2 ? 2.f : (attempt == 3 ? 0.5f : 1.f);
    tracker->setSearchBbox(trackFrame, search, factor, searchScale, searchOffsetX, searchOffsetY);
    searchRegion = tracker->searchRegion;
    auto reset = [&] {
        searchScale = 1.f;
        searchOffsetX = searchOffsetY = 0.f;
    };
    if (attempt >= 2) {
        const double view
            = std::sqrt(static_cast<double>(trackWidth) * trackWidth + static_cast<double>(trackHeight) * trackHeight);
        if (diagonal(searchRegion) > 0.88 * view) {
            tracking = false;
            return;
        }
    }
    bboxAbnormal = false;
    const bool ok = tracker->track(trackFrame) != 0;
    tracking = ok;
    if (!ok) {
        if (templateBbox.width <= 0 || templateBbox.height <= 0) {
            reset();
            tracking = false;
            return;
        }
        cv::Rect T;
        bboxTransform(trackFov, baseFov, centerBbox, T);
        float similarity = 0.f;
        if (attempt <= 1 && templateBbox.x > 0 && templateBbox.y > 0 && templateBbox.width >= 6
            && templateBbox.height >= 6) {
            tracker->initDynamicTemplate(templateFrame, templateBbox);
            cv::Rect current = tracker->bbox;
            similarity = tracker->getSimilarity(trackFrame, current, true);
        }
        const float overlap = coverage(T, lastBbox);
        if (similarity > 0.4f && tracker->score > 0.1f && overlap > 0.55f) {
            tracker->score = similarity;
            tracking = true;
        } else {
            reset();
            tracking = false;
            return;
        }
    }
    centerBbox = tracker->bbox;
    bboxTransform(trackFov, baseFov, centerBbox, curBbox);
    reset();
}

void TrackingWorker::calcOrientInternalV2()
{
    if (!modelsReady("calcOrientInternalV2")) {
        tracking = false;
        return;
    }
    const float factor = trackerName == "nanotrack" ? 1.f : 5.f;
    cv::Rect copy = curBbox;
    tracker->setSearchBbox(trackFrame, copy, factor, searchScale, searchOffsetX, searchOffsetY);
    const cv::Rect R = tracker->searchRegion & cv::Rect(0, 0, trackFrame.cols, trackFrame.rows);
    tracker->bbox = cv::Rect(trackFrame.cols / 2 - lastBbox.width / 2 - R.x,
        trackFrame.rows / 2 - lastBbox.height / 2 - R.y, lastBbox.width, lastBbox.height);
    bool ok = false;
    if (R.width > 0 && R.height > 0)
        ok = tracker->trackV2(trackFrame(R)) != 0;
    tracking = ok;
    if (ok) {
        const cv::Rect b = tracker->bbox;
        curBbox = cv::Rect(R.x + b.x, R.y + b.y, b.width, b.height);
        tracker->bbox = curBbox;
    } else {
        curBbox = lastBbox;
    }
    searchScale = 1.f;
    searchOffsetX = searchOffsetY = 0.f;
}

void TrackingWorker::exceptionProcess()
{
    if (static_cast<long>(downscale) * downscale * curBbox.width * curBbox.height < 2501)
        tracking = false;
    else if (lostFrames > 0 && tracker && tracker->score < highConfidence)
        tracking = false;
}

void TrackingWorker::checkBboxAbnormal(cv::Rect_<int> box, bool strict)
{
    if (frameCount <= 2) {
        bboxAbnormal = false;
        return;
    }
    const cv::Rect L = lastBbox;
    const float overlap = (box.width <= 0 || box.height <= 0) ? 0.f : coverage(box, L);
    const bool low = overlap < (strict ? 0.5f : 0.2f);
    const float a = static_cast<float>(box.width) / box.height;
    const float aL = static_cast<float>(L.width) / L.height;
    const float aspectChange = std::max(a, aL) / std::min(a, aL);
    const float s = tracker ? tracker->score : 0.f;
    const int n = framesSinceDetection;
    bool abnormal = false;
    if (n == 1) {
        bboxAbnormal = false;
        tracking = tracking || s > 0.5f;
        return;
    }
    if (n >= 2) {
        const float K = diagonal(L), D = diagonal(box);
        const float B
            = std::sqrt(static_cast<float>(trackWidth) * trackWidth + static_cast<float>(trackHeight) * trackHeight);
        const float dx = (box.x + box.width * 0.5f) - (L.x + L.width * 0.5f);
        const float dy = (box.y + box.height * 0.5f) - (L.y + L.height * 0.5f);
        const float M = std::sqrt(dx * dx + dy * dy);
        const bool sizeJump = std::max(K, D) / std::min(K, D) > 2.f || D > 0.8f * B;
        const bool moveJump = M > 0.7f * K || M > B / 6.f;
        const bool odd = sizeJump || moveJump || aspectChange > 2.25f || low;
        abnormal = s > 0.4f ? (lostFrames == 0 && odd) : odd;
    }
    bboxAbnormal = abnormal;
    tracking = (tracking && !abnormal) || s > 0.5f;
    if (!tracking)
        return;
    if (n == 0 && redetected && overlap > 0.7f && s > 0.5f) {
        templateFrame = trackFrame.clone();
        templateBbox = centerBbox;
    }
}

bool TrackingWorker::needReorient()
{
    const cv::Rect A = curBbox, L = lastBbox;
    const int W = trackWidth, H = trackHeight;
    const double cxA = A.x + 0.5 * A.width, cxL = L.x + 0.5 * L.width;
    const double cyA = A.y + 0.5 * A.height, cyL = L.y + 0.5 * L.height;
    const int dH = std::max({ static_cast<int>(std::fabs(cxA - cxL)), L.x - A.x, (A.x + A.width) - (L.x + L.width),
        std::abs(A.width - L.width) });
    const int dV = std::max({ static_cast<int>(std::fabs(cyA - cyL)), L.y - A.y, (A.y + A.height) - (L.y + L.height),
        std::abs(A.height - L.height) });
    if ((A.y < H / 18 || H - (A.y + A.height) < H / 18) && std::fabs(cyA - H / 2) > 0.15 * H)
        return true;
    if ((A.x < W / 16 || W - (A.x + A.width) < W / 16) && std::fabs(cxA - W / 2) > 0.15 * W)
        return true;
    return dH > W / 8 || dV > H / 8;
}

int TrackingWorker::verifyHeldTarget()
{
    if (targetClass.empty() || lostFrames != 0 || framesSinceDetection < 2 * std::max(1, fps))
        return -1;
    logD(kTag, "detectionProcess", __LINE__, "detectionProcess");
    const int d = getFrameDetectionV2(trackFrame, centerBbox);
    framesSinceDetection = 0;
    if (d != 0)
        return 1;
    if (useInternalV2)
        centerBbox = detectedTargetBbox;
    tracker->bbox = centerBbox;
    redetected = true;
    bboxTransform(trackFov, baseFov, centerBbox, curBbox);
    return 0;
}

bool TrackingWorker::searchLostTarget()
{
    if (lostFrames % lostDetectionPeriod() != 0 || targetClass.empty())
        return false;
    cv::Rect search;
    bboxTransform(baseFov, trackFov, lastBbox, search);
    logD(kTag, "detectionProcess", __LINE__, "detectionProcess");
    const int d = getFrameDetectionV2(trackFrame, search);
    framesSinceDetection = 0;
    if (d != 0) {
        tracking = false;
        return false;
    }
    if (useInternalV2)
        search = detectedTargetBbox;
    tracker->bbox = search;
    tracking = true;
    redetected = true;
    bboxTransform(trackFov, baseFov, search, curBbox);
    centerBbox = search;
    return true;
}

int TrackingWorker::calcOrientByTrackPanoramaMedia(const std::array<Texture, 2>& textures, const StitchParams& params,
    cv::Matx33d rotation, int reorientPasses, int trackAttempts, bool fromEquirect)
{
    logD(kTag, "calcOrientByTrackPanoramaMedia", __LINE__, "calcOrientByTrackPanoramaMedia");
    if (!initFinished() || !modelsReady("calcOrientByTrackPanoramaMedia")
        || !viewReady("calcOrientByTrackPanoramaMedia"))
        return 0;
    if (lostFrames == 0)
        ++framesSinceDetection;
    cv::Rect searchRegion;
    auto renderAndTrack = [&]() {
        const cv::Mat rendered = getCurrentTrackFrame(textures, params, rotation, false, fromEquirect);
        if (rendered.empty()) {
            tracking = false;
            return false;
        }
        toTrackFrame(rendered);
        recentreCenterBbox();
        setBboxToImageCenter(tracker.get(), centerBbox);
        trackingWithSearchRegion(searchRegion, 1);
        return true;
    };
    bool gates = false;
    bool rendered = renderAndTrack();
    bool r = rendered && needReorient();
    if (rendered && tracking) {
        for (int pass = 0; pass < reorientPasses - 1; ++pass) {
            postProcess();
            prevOrient = curOrient;
            if (!r || !tracking)
                break;
            if (!renderAndTrack())
                break;
            r = needReorient();
        }
        verifyHeldTarget();
        gates = tracking;
    } else if (rendered) {
        for (int attempt = 2; attempt <= trackAttempts && !tracking; ++attempt)
            trackingWithSearchRegion(searchRegion, attempt);
        if (tracking) {
            gates = true;
        } else {
            gates = searchLostTarget();
        }
    }
    if (gates) {
        exceptionProcess();
        checkBboxAbnormal(curBbox, false);
        // A box without area is never held, whatever the tracker's score.
        if (curBbox.width <= 0 || curBbox.height <= 0)
            tracking = false;
        if (tracking)
            modifyFov();
    }
    postProcess();
    prevOrient = curOrient;
    ++frameCount;
    return tracking ? 1 : 0;
}

int TrackingWorker::calcOrientByTrackSingleMedia(const std::array<Texture, 2>& textures, const StitchParams& params,
    cv::Matx33d rotation, int trackAttempts, bool fromEquirect)
{
    logD(kTag, "calcOrientByTrackSingleMedia", __LINE__, "calcOrientByTrackSingleMedia");
    if (!initFinished() || !modelsReady("calcOrientByTrackSingleMedia") || !viewReady("calcOrientByTrackSingleMedia"))
        return 0;
    if (lostFrames == 0)
        ++framesSinceDetection;
    StitchParams valid;
    generateValidParams(StitchParams(params), valid, cv::Matx33d::eye(), UPDATE_ORIENTATION, 0);
    const cv::Mat rendered = getCurrentTrackFrame(textures, valid, rotation, true, fromEquirect);
    singleStitchParams = valid;
    bool gates = false;
    cv::Rect searchRegion;
    if (rendered.empty()) {
        tracking = false;
    } else {
        toTrackFrame(rendered);
        setBboxToImageCenter(tracker.get(), centerBbox);
        trackingWithSearchRegion(searchRegion, 1);
        if (tracking) {
            // Single-lens media lose a target the detector does not confirm
            // (unless the box check holds it).
            if (verifyHeldTarget() == 1)
                tracking = false;
            gates = true;
        } else {
            for (int attempt = 2; attempt <= trackAttempts && !tracking; ++attempt)
                trackingWithSearchRegion(searchRegion, attempt);
            if (tracking) {
                gates = true;
            } else {
                gates = searchLostTarget();
            }
        }
    }
    if (gates) {
        // A failed verification may leave the target lost: the box check
        // decides (a tracker score above 0.5 holds it).
        if (tracking)
            exceptionProcess();
        checkBboxAbnormal(curBbox, false);
        if (curBbox.width <= 0 || curBbox.height <= 0)
            tracking = false;
    }
    postProcess();
    prevOrient = curOrient;
    ++frameCount;
    return tracking ? 1 : 0;
}

// ============================================================================
// Orientation control
// ============================================================================

void TrackingWorker::setOrientation(float r, float p, float y)
{
    roll = r;
    pitch = p;
    yaw = y;
    GeoTransform::eulerAngles2Rotation(roll, pitch, yaw, viewRotation);
    curOrient = GeoTransform::eulerAngles2Quaternion(roll, pitch, yaw);
}

bool TrackingWorker::orientThrough(ObservationParameter& view, float dx, float dy)
{
    const std::shared_ptr<Projector> projector = ProjectorFactory::makeProjector(view);
    float x, y, z;
    if (!projector || !projector->backward2Point(dx, dy, x, y, z) || !std::isfinite(x) || !std::isfinite(y)
        || !std::isfinite(z)) {
        logW(kTag, "orientThrough", __LINE__, " the view point (%f, %f) does not map: orientation kept\n", dx, dy);
        return false;
    }
    float r, p, yw;
    GeoTransform::spaceCoord2EulerAngles(x, y, z, r, p, yw);
    if (!std::isfinite(p) || !std::isfinite(yw))
        return false;
    roll = r;
    pitch = p;
    yaw = yw;
    return true;
}

void TrackingWorker::updateOrientParamsWithBboxCenter(int dx, int dy, bool useUserView)
{
    logD(kTag, "updateOrientParamsWithBboxCenter", __LINE__, "updateOrientParamsWithBboxCenter");
    const cv::Matx33d M = useUserView ? userRotation : cv::Matx33d::eye();
    ObservationParameter copy = trackView;
    PlanarParameter* p = copy.mutable_planar_parameter();
    writeRotation(p, viewRotation * M.t());
    if (useUserView) {
        float h, v;
        planarExtents(static_cast<float>(trackWidth), static_cast<float>(trackHeight), userFov, h, v);
        p->clear_h_fov();
        p->add_h_fov(-h / 2);
        p->add_h_fov(h / 2);
        p->clear_v_fov();
        p->add_v_fov(-v / 2);
        p->add_v_fov(v / 2);
        p->set_center_pos(userCenterPos);
    }
    if (orientThrough(copy, static_cast<float>(dx), static_cast<float>(dy)))
        setOrientation(roll, pitch, yaw);
}

void TrackingWorker::updateOrientParamsSingleMedia(int dx, int dy, bool useUserView)
{
    logD(kTag, "updateOrientParamsSingleMedia", __LINE__, "updateOrientParamsSingleMedia");
    const cv::Matx33d M = useUserView ? userRotation : cv::Matx33d::eye();
    writeRotation(singleView.mutable_planar_parameter(), viewRotation * M.t());
    if (!orientThrough(singleView, static_cast<float>(dx), static_cast<float>(dy)))
        return;
    // Keep the view inside the lens. The record's angles are those of
    // Rz(first) x Rx(second) x Ry(third), the order of the tracking view's own
    // Rz(roll) x Rx(pitch) x Ry(yaw), so they are written and read in that sense.
    ProjectionParams& o = singleStitchParams.output;
    o.yaw = static_cast<float>(roll * 180.0 / kPi);
    o.pitch = static_cast<float>(pitch * 180.0 / kPi);
    o.roll = static_cast<float>(yaw * 180.0 / kPi);
    StitchParams P;
    generateValidParams(singleStitchParams, P, cv::Matx33d::eye(), UPDATE_ORIENTATION, 0);
    const float r = static_cast<float>(P.output.yaw * kPi / 180.0);
    const float p = static_cast<float>(P.output.pitch * kPi / 180.0);
    const float y = static_cast<float>(P.output.roll * kPi / 180.0);
    needRecenter = false;
    setOrientation(r, p, y);
}

void TrackingWorker::updateOrientParamsWithBboxCenterV2(float dx, float dy)
{
    ObservationParameter* view = &searchView;
    if (frameCount == 0) {
        writeRotation(trackView.mutable_planar_parameter(), viewRotation);
        view = &trackView;
    }
    if (orientThrough(*view, dx, dy))
        setOrientation(roll, pitch, yaw);
}

void TrackingWorker::orientSlerp()
{
    const cv::Rect C = curBbox, L = lastBbox;
    const int W = trackWidth, H = trackHeight;
    if (W <= 0 || H <= 0)
        return;
    const int cxC = C.x + C.width / 2, cyC = C.y + C.height / 2;
    const int cxL = L.x + L.width / 2, cyL = L.y + L.height / 2;
    auto weighted = [&](int ox, int oy) {
        const double a = 0.36 * ox / W, b = 0.48 * oy / H;
        return std::sqrt(a * a + b * b);
    };
    const double dl = weighted(std::abs(cxL - cxC), std::abs(cyL - cyC));
    const double dc = weighted(std::abs(W / 2 - cxC), std::abs(H / 2 - cyC));
    const double t = std::min(1.0, 1.01 - 0.5 * std::pow(2 * (dl + dc), 0.6));
    const Eigen::Quaterniond q1 = prevOrient, q2 = curOrient;
    const double dot = q1.coeffs().dot(q2.coeffs());
    double w1, w2;
    if (std::fabs(dot) >= 1 - std::ldexp(1.0, -52)) {
        w1 = t;
        w2 = 1 - t;
    } else {
        const double theta = std::acos(std::fabs(dot));
        w1 = std::sin(t * theta) / std::sin(theta);
        w2 = std::sin((1 - t) * theta) / std::sin(theta);
    }
    if (dot < 0)
        w1 = -w1;
    Eigen::Quaterniond q;
    q.coeffs() = w1 * q1.coeffs() + w2 * q2.coeffs();
    float r, p, y;
    GeoTransform::quaternion2EulerAngles(q, r, p, y);
    if (!std::isfinite(r) || !std::isfinite(p) || !std::isfinite(y)) {
        curOrient = prevOrient;
        return;
    }
    curOrient = q;
    roll = r;
    pitch = p;
    yaw = y;
    GeoTransform::eulerAngles2Rotation(roll, pitch, yaw, viewRotation);
}

void TrackingWorker::bboxSmooth()
{
    cv::Rect& C = curBbox;
    const cv::Rect L = lastBbox;
    if (bboxAbnormal) {
        C = L;
        bboxTransform(baseFov, trackFov, C, centerBbox);
        return;
    }
    if (singleMedia && frameCount < 2)
        return;
    auto ratio = [](float a, float b) {
        const float r1 = a / b, r2 = b / a;
        return std::isnan(r1) ? r2 : std::max(r1, r2);
    };
    const float rw = ratio(static_cast<float>(C.width), static_cast<float>(L.width));
    const float rh = ratio(static_cast<float>(C.height), static_cast<float>(L.height));
    const float sz = std::sqrt(rw * rh);
    float alpha = singleMedia ? 0.3f : (trackerName == "nanotrack" ? 0.5f : 0.4f);
    if (framesSinceDetection == 0)
        alpha = 0.8f;
    const bool nano = trackerName == "nanotrack";
    const float b = nano ? 0.6f : 0.45f, c = nano ? 0.16f : 0.15f;
    float beta = std::min(0.95f, c * std::pow(sz + 0.5f, 4.f) * 0.0625f + b);
    if (!std::isfinite(beta))
        beta = 0.95f;
    const int x = static_cast<int>(alpha * L.x + (1 - alpha) * C.x);
    const int y = static_cast<int>(alpha * L.y + (1 - alpha) * C.y);
    const int w = static_cast<int>(std::min(beta * L.width + (1 - beta) * C.width, static_cast<float>(trackWidth - x)));
    const int h
        = static_cast<int>(std::min(beta * L.height + (1 - beta) * C.height, static_cast<float>(trackHeight - y)));
    C = cv::Rect(x, y, w, h);
    bboxTransform(baseFov, trackFov, C, centerBbox);
}

int TrackingWorker::postProcess()
{
    if (tracking) {
        lostFrames = 0;
        bboxSmooth();
        const int dx = static_cast<int>(curBbox.width * 0.5f + curBbox.x - trackWidth * 0.5f);
        const int dy = static_cast<int>(curBbox.height * 0.5f + curBbox.y - trackHeight * 0.5f);
        if (singleMedia)
            updateOrientParamsSingleMedia(dx, dy, false);
        else
            updateOrientParamsWithBboxCenter(dx, dy, false);
        orientSlerp();
        lastBbox = curBbox;
    } else {
        if (frameCount <= 1)
            lastBbox = curBbox;
        lostFrames += 1;
        curBbox = lastBbox;
        curOrient = prevOrient;
        if (tracker)
            tracker->bbox = lastBbox;
    }
    return 0;
}

void TrackingWorker::calcOrientWithBboxV2()
{
    updateOrientParamsWithBboxCenterV2(
        curBbox.width * 0.5f + curBbox.x - trackWidth * 0.5f, curBbox.height * 0.5f + curBbox.y - trackHeight * 0.5f);
    if (frameCount == 0) {
        frameCount = 1;
        // The live VR display engine turns view rays into the scene: the
        // inverse of the view rotation, in its planar projection.
        vrDisplayParams.output.projection = 1;
        vrDisplayParams.output.rotation = viewRotation.t();
        vrDisplayParams.output.fov = baseFov;
        vrDisplayParams.output.ratio = static_cast<float>(trackWidth) / trackHeight;
        vrDisplayParams.output.pos_offset = 0.f;
        if (vrDisplayEngine && vrDisplayEngine->drawGeometry(searchTexture, trackFrameBuffer, vrDisplayParams))
            trackFrame = trackFrameBuffer.getData();
        else
            logE(kTag, "calcOrientWithBboxV2", __LINE__, " the first view could not be drawn\n");
        glFinish();
    }
    prevOrient = curOrient;
}

void TrackingWorker::syncProjectorFov()
{
    float h, v;
    planarExtents(static_cast<float>(trackWidth), static_cast<float>(trackHeight), trackFov, h, v);
    PlanarParameter* p = trackView.mutable_planar_parameter();
    p->clear_h_fov();
    p->add_h_fov(-h / 2);
    p->add_h_fov(h / 2);
    p->clear_v_fov();
    p->add_v_fov(-v / 2);
    p->add_v_fov(v / 2);
}

} // namespace velmor
