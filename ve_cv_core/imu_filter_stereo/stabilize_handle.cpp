/*
 * Runs one stabilisation session: it opens a stereo video or takes metadata already read, has the
 * stabiliser process the IMU data, and fills four warp maps for a requested frame. Both ways of
 * opening share beginOpen and set the inited flag last, so a failed attempt leaves the module
 * closed. processImu must succeed before the stabilised modes work, while plain undistortion needs
 * an open session alone. generateMap writes into the member maps, which getMap then copies out. A
 * session has to be closed before another can be opened.
 */
#include "ve_cv_core/imu_filter_stereo/stabilize_handle.h"

#include "base/velog.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/imu_filter_stereo/cam_rectifier.h"
#include "ve_cv_core/imu_filter_stereo/imu_stab_gaussian.h"
#include "ve_cv_core/imu_filter_stereo/stab_utils.h"
#include "ve_cv_core/orvane/corvath_parser.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <cmath>

namespace velmor {

namespace {

constexpr const char* kModule = "stabilize_handle";
constexpr int kLensWidth = 1920;
constexpr int kLensHeight = 1080;

} // namespace

StabilizeHandle::StabilizeHandle()
{
    logI(kModule, "StabilizeHandle", __LINE__, "stabilization module is created.\n");
}

StabilizeHandle::~StabilizeHandle()
{
    if (inited) {
        close();
    }
    logI(kModule, "~StabilizeHandle", __LINE__, "stabilization module is destroyed.\n");
}

// The maps get one entry per grid node, the same layout as the mesh. The lens size with step 16
// gives 121 x 69 nodes, the last row at y = 1088. A step below 1 changes nothing, and the mesh
// size stays at the -1 set by beginOpen.
void StabilizeHandle::buildMesh(int w, int h, int stepX, int stepY)
{
    int columns, rows;
    if (!buildGrid(w, h, stepX, stepY, meshX, meshY, columns, rows)) {
        return;
    }
    const size_t count = meshX.size();
    lens0MapX.assign(count, 0.f);
    lens0MapY.assign(count, 0.f);
    lens1MapX.assign(count, 0.f);
    lens1MapY.assign(count, 0.f);
    meshWidth = columns;
    meshHeight = rows;
    logI(kModule, __FUNCTION__, __LINE__, "build mesh of size %d x %d, step %d x %d\n", columns, rows, stepX, stepY);
}

bool StabilizeHandle::beginOpen(int step, const char* function, const char* message)
{
    // A refusal here touches nothing, so the running session stays usable; the callers return
    // without releasing objects for the same reason.
    if (inited) {
        logW(kModule, function, __LINE__, "stabilization module has already been inited.\n");
        return false;
    }
    logI(kModule, function, __LINE__, "%s", message);
    imuProcessed = false;
    processedFrames = -1;
    releaseObjects();
    width = kLensWidth;
    height = kLensHeight;
    gridStep = step;
    meshWidth = -1;
    meshHeight = -1;
    buildMesh(kLensWidth, kLensHeight, step, step);
    parser = std::make_unique<OrvanoParser>();
    rectifier = std::make_unique<CamRectifier>();
    stabilizer = std::make_unique<ImuStabGaussian>();
    return true;
}

// The stabiliser was handed pointers to the parser's record and to the rectifier in processImu, so
// it goes before the objects they belong to.
void StabilizeHandle::releaseObjects()
{
    stabilizer.reset();
    rectifier.reset();
    parser.reset();
}

bool StabilizeHandle::open(
    const std::string& path, int step, bool, bool, int frameLimit, int fixedWindowSize, int windowSetting, bool dump)
{
    (void)windowSetting;
    const std::string message = "opening video file " + path + " ...\n";
    if (!beginOpen(step, __FUNCTION__, message.c_str())) {
        return false;
    }
    if (!parser->parseVideo(path, dump)) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to init stabilization module: fail to parse metadata.\n");
        releaseObjects();
        return false;
    }
    const OrvanoMetaData* record = parser->getMetaData();
    // The parsed width covers both lenses side by side, so a 3840 x 1080 video passes: 3840 / 2 =
    // 1920.
    if (record == nullptr || record->width / 2 != kLensWidth || record->height != kLensHeight) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to init stabilization module: unsupported video size %d x %d.\n",
            record ? record->width : 0, record ? record->height : 0);
        releaseObjects();
        return false;
    }
    if (!rectifier->init(record->rig, record->width / 2, record->height, gridStep, 2.0f)) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to init stabilization module: rectifier init failed.\n");
        releaseObjects();
        return false;
    }
    stabilizer->frameLimit = frameLimit;
    stabilizer->fixedWindowSize = fixedWindowSize;
    // Set after the last step that can fail. Before this point every early return has to release
    // the objects, because close and the destructor act on an open session alone.
    inited = true;
    logI(kModule, __FUNCTION__, __LINE__, "stabilization module is inited.\n");
    logI(kModule, __FUNCTION__, __LINE__, "successfully opened video file %s\n", path.c_str());
    return true;
}

bool StabilizeHandle::openWithMetadata(
    const OrvaneMetadata& m, int step, bool, bool, int frameLimit, int fixedWindowSize, int windowSetting, bool)
{
    (void)windowSetting;
    if (!beginOpen(step, __FUNCTION__, "opening video with metadata ...\n")) {
        return false;
    }
    // The container's frame count is preferred and the metadata's own count is the fallback; for
    // the frame rate the order is the other way round.
    const int64_t frameCount = m.videoInfo.frameCount > 0 ? m.videoInfo.frameCount : m.frameCount;
    const double fps = m.fps > 0 ? m.fps : m.videoInfo.fps;
    const double duration = m.videoInfo.duration;
    // The negated comparisons also reject a rate or duration that is not a number, which a plain
    // test for zero or less would let through.
    if (frameCount < 1 || frameCount > (1 << 24) || m.videoInfo.width < 1 || m.videoInfo.height < 1 || !(fps > 0)
        || !(duration > 0)) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to parse meta data: invalid video info.\n");
        releaseObjects();
        return false;
    }
    OrvanoMetaData record;
    if (!convertStereoRig(m.rig, record.rig)) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to process: invalid rig data.\n");
        releaseObjects();
        return false;
    }
    record.hasRig = true;
    record.hasImu = true;
    record.videoStartTime = static_cast<float>(m.videoStartTime);
    record.videoEndTime = static_cast<float>(m.videoEndTime);
    record.imuTimes = m.imuTimes;
    record.gyro = m.gyro;
    record.accel = m.accel;
    record.imuOrientations = m.imuOrientations;
    // Without frame times the list stays empty, and frameFromPts then returns the caller's frame
    // index unchanged.
    if (!m.videoInfo.framePts.empty()) {
        record.framePts = m.videoInfo.framePts[0];
    }
    record.exposureTimes = m.exposureTimes;
    record.exposureDurations = m.exposureDurations;
    record.timeOffset = static_cast<float>(m.timeOffset);
    record.readoutTime = static_cast<float>(m.readoutTime);
    record.referenceExposure = static_cast<float>(m.referenceExposure);
    record.frameCount = static_cast<int32_t>(frameCount);
    record.fps = static_cast<float>(fps);
    record.duration = static_cast<float>(duration);
    record.width = m.videoInfo.width / 2;
    record.height = m.videoInfo.height;
    if (record.width != kLensWidth || record.height != kLensHeight) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to init stabilization module: unsupported video size %d x %d.\n",
            record.width, record.height);
        releaseObjects();
        return false;
    }
    // The rectifier reads the rig from the local record, so this must come before the record is
    // moved into the parser below.
    if (!rectifier->init(record.rig, kLensWidth, kLensHeight, gridStep, 2.0f)) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to init stabilization module: rectifier init failed.\n");
        releaseObjects();
        return false;
    }
    stabilizer->frameLimit = frameLimit;
    stabilizer->fixedWindowSize = fixedWindowSize;
    parser->setMetaData(std::move(record));
    inited = true;
    logI(kModule, __FUNCTION__, __LINE__, "stabilization module is inited.\n");
    logI(kModule, __FUNCTION__, __LINE__, "successfully opened video\n");
    return true;
}

// Closing a session that is not open is a warning and still returns true, so it can be called more
// than once.
bool StabilizeHandle::close()
{
    if (!inited) {
        logW(kModule, __FUNCTION__, __LINE__, "stabilization module has not been inited yet!\n");
        return true;
    }
    releaseObjects();
    width = height = gridStep = -1;
    meshWidth = meshHeight = -1;
    for (std::vector<float>* v : { &meshX, &meshY, &lens0MapX, &lens0MapY, &lens1MapX, &lens1MapY }) {
        v->clear();
    }
    // Dropping these flags makes generateMap, getFramePts and processImu refuse until the next
    // successful opening.
    inited = false;
    imuProcessed = false;
    processedFrames = -1;
    logI(kModule, __FUNCTION__, __LINE__, "stabilization module is closed.\n");
    return true;
}

bool StabilizeHandle::processImu(float cropRatio)
{
    if (!inited) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to process: stabilization module is not inited!\n");
        return false;
    }
    // The result replaces that of any earlier run. After a failure the stabilised modes return 3
    // again, even if a previous run had succeeded, while the undistortion modes go on working.
    imuProcessed = stabilizer->processImu(parser->getMetaData(), rectifier.get(), cropRatio);
    if (imuProcessed) {
        processedFrames = stabilizer->getNumProcessedFrames();
        logI(kModule, __FUNCTION__, __LINE__, "successfully processed imu data\n");
    } else {
        processedFrames = -1;
        logE(kModule, __FUNCTION__, __LINE__, "fail to process imu data\n");
    }
    return imuProcessed;
}

void StabilizeHandle::stopProcessImu()
{
    if (!inited || !stabilizer) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to process: stabilization module is not inited!\n");
        return;
    }
    logI(kModule, __FUNCTION__, __LINE__, "calling to stop imu processing ...\n");
    // This passes the request on and leaves imuProcessed alone; that flag changes when processImu
    // gets its result.
    stabilizer->requestStop();
}

// generateMap is virtual, so a derived handle supplies its own maps through this same call. On an
// error code the caller's maps are not written.
int StabilizeHandle::getMap(StereoMaps& maps, StabilizeMode mode, int frameIndex, long long pts)
{
    const int code = generateMap(mode, frameIndex, pts);
    if (code == 0) {
        copyMaps(maps);
    }
    return code;
}

void StabilizeHandle::copyMaps(StereoMaps& maps) const
{
    maps[0] = lens0MapX;
    maps[1] = lens0MapY;
    maps[2] = lens1MapX;
    maps[3] = lens1MapY;
}

// Picks the frame whose time is nearest to pts. A negative pts means no time was given, and the
// caller's index is used.
int StabilizeHandle::frameFromPts(int frameIndex, long long pts) const
{
    const OrvanoMetaData* record = parser ? parser->getMetaData() : nullptr;
    if (pts < 0 || record == nullptr || record->framePts.empty() || !(record->fps > 0)) {
        return frameIndex;
    }
    const std::vector<int64_t>& T = record->framePts;
    const int n = static_cast<int>(T.size());
    // Ticks per frame at 90000 ticks per second, 3000 for 30 fps. Dividing by it gives a starting
    // frame that is exact just for evenly spaced times, so the walks below search the real list
    // from there.
    const float d = 90000.0f / record->fps;
    const float guess = std::trunc(static_cast<float>(pts) / d);
    const int g = std::isfinite(guess) ? static_cast<int>(std::max(0.f, std::min(guess, float(n - 1)))) : 0;
    int k = g + 1;
    while (k < n && T[size_t(k)] <= pts) {
        ++k;
    }
    int j = k - 1;
    // Steps back when the guess lay too late, for example after frames longer than the nominal
    // length. It stops at 0, so a pts before the first frame yields frame 0 or its neighbour by
    // the midpoint rule.
    while (j >= 1 && T[size_t(j)] > pts) {
        --j;
    }
    if (j == n - 1) {
        // Up to half a frame after the last frame time it is the last frame;
        // later it is one past the end, which the range check refuses.
        const long long halfFrame = static_cast<long long>(std::trunc(d)) / 2;
        return (pts - T[size_t(n - 1)] <= halfFrame) ? n - 1 : n;
    }
    // With frames at 3000 and 6000 the midpoint is 4500: pts 4400 gives the earlier frame and 4500
    // already the later one.
    return (pts >= ((T[size_t(j)] + T[size_t(j + 1)]) >> 1)) ? j + 1 : j;
}

// Returns 0 when the maps are filled, 2 when no session is open, 5 for an unknown mode, 3 when the
// IMU data has not been processed and 4 for a frame out of range. On an error the member maps keep
// their last content.
int StabilizeHandle::generateMap(StabilizeMode mode, int frameIndex, long long pts)
{
    if (!inited) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to process: stabilization module is not inited!\n");
        return 2;
    }
    const int index = frameFromPts(frameIndex, pts);
    const int m = static_cast<int>(mode);
    // These modes depend on the lenses alone, so they skip the IMU and range checks and give the
    // same maps for any frame.
    if (m == UndistortRectify || m == UndistortRectifyNoCrop) {
        rectifier->useRectifiedRig = false;
        rectifier->updateCropParams(m == UndistortRectify, 0);
        rectifier->undistortAndRectify(meshX, meshY, lens0MapX, lens0MapY, true);
        rectifier->undistortAndRectify(meshX, meshY, lens1MapX, lens1MapY, false);
        logV(kModule, __FUNCTION__, __LINE__, "successfully generated undistort-and-rectify maps %s\n",
            m == UndistortRectify ? "" : "(no cropping)");
        return 0;
    }
    // The range test and the rectified-source test further down compare enum values, so the order
    // of the modes in StabilizeMode matters when one is added.
    if (m < AntiShake || m > FullStabAntiRs) {
        logE(kModule, __FUNCTION__, __LINE__, "unknown stabilization mode\n");
        return 5;
    }
    if (!imuProcessed) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to process: imu data is not ready!\n");
        return 3;
    }
    // This is also where the one-past-the-end index from frameFromPts is refused, as long as no
    // more frames were processed than there are frame times.
    if (index < 0 || index >= processedFrames) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to process: frame index %d is out of range [0, %d]!\n", index,
            processedFrames - 1);
        return 4;
    }
    Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
    std::vector<Eigen::Quaterniond> rows;
    const char* what;
    bool crop;
    // Full stabilisation takes its rotation and rows from separate getters and is shown without
    // cropping.
    if (m == FullStabAntiRs) {
        stabilizer->getFullRotationByIndex(index, rotation);
        stabilizer->getRsRotationByIndex(index, rows);
        rectifier->useRectifiedRig = false;
        crop = false;
        what = "full-stab anti-rs";
    } else {
        const bool withRows = m == AntiShakeAntiRs || m == AntiShakeAntiRsNoCrop || m == AntiShakeAntiRsRectifiedSource
            || m == AntiShakeAntiRsRectifiedSourceNoCrop;
        rectifier->useRectifiedRig = m >= AntiShakeRectifiedSource;
        crop = m == AntiShake || m == AntiShakeAntiRs || m == AntiShakeRectifiedSource
            || m == AntiShakeAntiRsRectifiedSource;
        stabilizer->getRotationByIndex(index, rotation, rows);
        // The getter delivers the rows in any case; emptying them leaves the frame rotation as the
        // sole correction for the modes without rolling-shutter handling.
        if (!withRows) {
            rows.clear();
        }
        what = withRows ? "anti-shake anti-rs" : "anti-shake";
    }
    // The rectifier keeps the rig choice and crop between calls, so both are set afresh for each
    // map before either lens is computed. The ratio comes from the stabiliser, matching the crop
    // its rotations were computed with.
    rectifier->updateCropParams(crop, crop ? stabilizer->getCropRatio() : 0.f);
    // Both lenses receive the same rotation and rows, so the two views turn together.
    rectifier->rectifyWithAntiShake(meshX, meshY, lens0MapX, lens0MapY, true, rotation, rows);
    rectifier->rectifyWithAntiShake(meshX, meshY, lens1MapX, lens1MapY, false, rotation, rows);
    logV(kModule, __FUNCTION__, __LINE__, "successfully generated rectified %s maps %s\n", what,
        crop ? "" : "(no cropping)");
    return 0;
}

// out must have room for four values; -1 in all of them marks a session that is not open.
void StabilizeHandle::getMapCropRatio(float* out) const
{
    if (!inited || !rectifier) {
        for (int i = 0; i < 4; ++i) {
            out[i] = -1.f;
        }
        return;
    }
    rectifier->getCropRatio(out);
}

bool StabilizeHandle::getFramePts(std::vector<long long>& pts) const
{
    // Cleared first, so a false return leaves an empty list and not the times of an earlier video.
    pts.clear();
    if (!inited || !parser) {
        return false;
    }
    const OrvanoMetaData* record = parser->getMetaData();
    if (record == nullptr || record->framePts.empty()) {
        return false;
    }
    // These are the same times that frameFromPts searches, so they can be passed back as pts to
    // ask for a map.
    pts.assign(record->framePts.begin(), record->framePts.end());
    return true;
}

} // namespace velmor
