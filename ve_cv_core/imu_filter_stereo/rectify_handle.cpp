/*
 * Samples a CamRectifier on a cached grid to give the source coordinates of both lenses. getMap
 * turns a file into a record, checks it and passes its rig to doRectify, which refreshes the grid
 * of the media kind, runs the rectifier once per lens and stores the crop ratios. The size, step
 * and crop getters read what those calls left in the shared instance, so ask them after the maps
 * have been made.
 */
#include "ve_cv_core/imu_filter_stereo/rectify_handle.h"

#include "base/velog.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/imu_filter_stereo/cam_rectifier.h"
#include "ve_cv_core/imu_filter_stereo/stab_utils.h"
#include "ve_cv_core/orvane/corvath_parser.h"

namespace velmor {

namespace {

constexpr const char* kModule = "stabilize_handle";

// Kept apart from instance() so that the getters can look for the object without creating it; they
// answer -1 while the slot is empty.
std::shared_ptr<RectifyHandle>& sharedSlot()
{
    static std::shared_ptr<RectifyHandle> slot;
    return slot;
}

} // namespace

RectifyHandle::RectifyHandle()
{
    logI(kModule, "RectifyHandle", __LINE__, "rectification module is created.\n");
}

RectifyHandle::~RectifyHandle()
{
    logI(kModule, "~RectifyHandle", __LINE__, "rectification module is destroyed.\n");
}

std::shared_ptr<RectifyHandle> RectifyHandle::instance()
{
    std::shared_ptr<RectifyHandle>& slot = sharedSlot();
    if (!slot) {
        slot.reset(new RectifyHandle());
    }
    return slot;
}

// The grid of one media kind, with its log line under the kind's function name.
static void buildKindMesh(int width, int height, int step, std::vector<float>& xs, std::vector<float>& ys,
    int& meshWidth, int& meshHeight, const char* function)
{
    int columns, rows;
    // The counts go into locals first, so a refused grid leaves the stored mesh size at its
    // previous value.
    if (!buildGrid(width, height, step, step, xs, ys, columns, rows)) {
        return;
    }
    meshWidth = columns;
    meshHeight = rows;
    logI(kModule, function, __LINE__, "build mesh of size %d x %d, step %d x %d\n", columns, rows, step, step);
}

void RectifyHandle::buildMeshVideo()
{
    buildKindMesh(videoWidth, videoHeight, videoGridStep, videoMeshX, videoMeshY, videoMeshWidth, videoMeshHeight,
        "buildMeshVideo");
}

void RectifyHandle::buildMeshImage()
{
    buildKindMesh(imageWidth, imageHeight, imageGridStep, imageMeshX, imageMeshY, imageMeshWidth, imageMeshHeight,
        "buildMeshImage");
}

void RectifyHandle::doRectify(StereoMaps& maps, const opencv::Rig& rig, int gridStep, bool isVideo, bool crop)
{
    // Plain Rig is the older model here, not opencv::Rig, so the call below reaches the other
    // overload instead of recursing.
    Rig older;
    if (!convertStereoRig(rig, older)) {
        logE(kModule, "doRectify", __LINE__, "fail to process: invalid rig data.\n");
        return;
    }
    doRectify(maps, older, gridStep, isVideo, crop);
}

void RectifyHandle::doRectify(StereoMaps& maps, const Rig& rig, int gridStep, bool isVideo, bool crop)
{
    std::shared_ptr<RectifyHandle> self = instance();
    CamRectifier rectifier;
    bool ready;
    if (isVideo) {
        // The step starts at -1 and the frame size stays fixed, so the step alone decides: a first
        // call with 8 builds the mesh, a second with 8 reuses it, and 16 rebuilds it.
        if (gridStep != self->videoGridStep) {
            self->videoGridStep = gridStep;
            self->buildMeshVideo();
        }
        ready = rectifier.init(rig, self->videoWidth, self->videoHeight, self->videoGridStep, 2.0f);
    } else {
        if (gridStep != self->imageGridStep) {
            self->imageGridStep = gridStep;
            self->buildMeshImage();
        }
        ready = rectifier.init(rig, self->imageWidth, self->imageHeight, self->imageGridStep, 1.0f);
    }
    if (!ready) {
        // A rig the rectifier refuses leaves the caller's maps as they were.
        logE(kModule, "doRectify", __LINE__, "fail to process: rectifier init failed.\n");
        return;
    }
    const std::vector<float>& xs = isVideo ? self->videoMeshX : self->imageMeshX;
    const std::vector<float>& ys = isVideo ? self->videoMeshY : self->imageMeshY;
    rectifier.updateCropParams(crop, 0);
    // The flag true selects lens 0, whose x and y go to maps 0 and 1; false selects lens 1 for
    // maps 2 and 3.
    rectifier.undistortAndRectify(xs, ys, maps[0], maps[1], true);
    rectifier.undistortAndRectify(xs, ys, maps[2], maps[3], false);
    // Videos and photos keep separate ratios, so a photo run does not overwrite those of the last
    // video.
    rectifier.getCropRatio(isVideo ? self->videoCropRatio.data() : self->imageCropRatio.data());
}

int RectifyHandle::getMap(StereoMaps& maps, const std::string& path, int gridStep, bool isVideo, StabilizeMode mode,
    bool dump, const std::string& rigFile, const std::string& rigString)
{
    if (mode != UndistortRectify && mode != UndistortRectifyNoCrop) {
        logE(kModule, __FUNCTION__, __LINE__, "unsupported rectification mode\n");
        return 1;
    }
    // From here the getters read the members, which also start at -1, so a parse failure on first
    // use still reports -1.
    instance();
    OrvanoParser parser;
    bool parsed = isVideo ? parser.parseVideo(path, dump) : parser.parseImage(path, dump);
    // The rig file and the rig text are fallbacks: both are ignored when the media file itself
    // parses.
    if (!parsed && !rigFile.empty()) {
        parsed = parser.parseRigFile(rigFile);
    }
    if (!parsed && !rigString.empty()) {
        parsed = parser.parseRigString(rigString);
    }
    const OrvanoMetaData* record = parsed ? parser.getMetaData() : nullptr;
    if (record == nullptr) {
        return 1;
    }
    // The record's width spans both lens images, so 3840 x 1080 passes (3840 / 2 = 1920), while a
    // width of 1920 gives 960 and is refused.
    if (isVideo && (record->width / 2 != 1920 || record->height != 1080)) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to process: unsupported video size %d x %d.\n", record->width,
            record->height);
        return 1;
    }
    // The overload called below does not count the cameras itself, so the count has to be settled
    // here.
    if (record->rig.cameras.size() != 4) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to process: invalid rig data.\n");
        return 1;
    }
    // The work is done on a copy, so the caller's maps change in a single move and are never seen
    // half filled.
    StereoMaps filled = maps;
    doRectify(filled, record->rig, gridStep, isVideo, mode == UndistortRectify);
    maps = std::move(filled);
    return 0;
}

void RectifyHandle::getMapSize(int& columns, int& rows, bool isVideo)
{
    const std::shared_ptr<RectifyHandle>& self = sharedSlot();
    if (!self) {
        columns = rows = -1;
        return;
    }
    columns = isVideo ? self->videoMeshWidth : self->imageMeshWidth;
    rows = isVideo ? self->videoMeshHeight : self->imageMeshHeight;
}

void RectifyHandle::getMapGridStep(int& step, bool isVideo)
{
    const std::shared_ptr<RectifyHandle>& self = sharedSlot();
    step = !self ? -1 : (isVideo ? self->videoGridStep : self->imageGridStep);
}

// The caller's array must hold four floats, as all four are written even when there is no
// instance.
void RectifyHandle::getMapCropRatio(float* out, bool isVideo)
{
    const std::shared_ptr<RectifyHandle>& self = sharedSlot();
    for (int i = 0; i < 4; ++i) {
        out[i] = !self ? -1.f : (isVideo ? self->videoCropRatio[size_t(i)] : self->imageCropRatio[size_t(i)]);
    }
}

} // namespace velmor
