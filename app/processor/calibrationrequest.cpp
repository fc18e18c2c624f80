/*
 * Refines a camera rig from one side-by-side image and, if the result is good enough, writes the
 * rig files and gives the item new metadata. refine() leaves the item unchanged: it widens the rig
 * to match the image, runs the calibration routine, checks the statistics and keeps two rigs, one
 * as calibrated and one brought back to single-lens size. store() saves the first, and puts the
 * second into the item only after the files are written. run() does both in turn.
 */
#include "app/processor/calibrationrequest.h"

#include "app/project/data/sourceinfo.h"
#include "base/velog.h"
#include "ve_calib/calib/calibration_stats.h"
#include "ve_calib/calib/velmor_calibration.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/utils/files.h"

#include <QDir>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace calibrationrequest {

namespace {
const char* const kModule = "RenderWorker";

bool plainNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
        || c == '_';
}

} // namespace

// Describes both lenses in the coordinates of the joined image: with lenses 3000 wide, both widths
// become 6000 and the second centre moves from 1500 to 4500. The first centre stays, and the rig
// passed in is not changed.
velmor::opencv::Rig widenedRig(const velmor::opencv::Rig& rig, bool shiftMatrix)
{
    velmor::opencv::Rig wide = rig;
    for (size_t k = 0; k < wide.cams.size() && k < 2; ++k) {
        velmor::opencv::Camera& c = wide.cams[k];
        const int former = c.width;
        c.width = 2 * former;
        if (k == 1) {
            c.cx += former;
            if (shiftMatrix) {
                c.K(0, 2) += former;
            }
        }
    }
    return wide;
}

void narrowRig(velmor::opencv::Rig& rig)
{
    for (velmor::opencv::Camera& c : rig.cams) {
        // Undoes the widening: 6000 by 3000 becomes 3000 by 3000, while a camera already that size
        // is left alone.
        if (c.width >= 2 * c.height) {
            c.width /= 2;
        }
        // Compared with the width after halving, so only a centre in the right half moves back,
        // here from 4500 to 1500.
        if (c.width < c.cx) {
            c.set_Intrinsics(c.fx, c.fy, c.cx - c.width, c.cy);
        }
    }
}

// The limits are strict: 10 matches on a side fail and 11 pass. An x error of 5 passes for VR180
// but not otherwise, and a NaN error fails either way.
bool accepted(bool result, const velmor::Stats& stats, bool vr180)
{
    const float xLimit = vr180 ? 20.f : 3.f;
    return result && stats.match_count_left > 10 && stats.match_count_right > 10 && stats.x_err_pixel < xLimit
        && stats.y_err_pixel < 6.f;
}

// Dropping other characters keeps path separators out of the name: AB/12 3 gives
// AB123_refined.xml, and a serial with nothing left gives _refined.xml.
std::string refinedRigFileName(const std::string& serial)
{
    std::string name;
    for (char c : serial) {
        if (plainNameCharacter(c)) {
            name += c;
        }
    }
    return name + "_refined.xml";
}

Refinement refine(const cv::Mat& image, const SourceInfo& info, const cv::Size& lens, const QString& folder,
    const Calibrate& calibrate)
{
    Refinement r;
    if (!info.metadata) {
        logE(kModule, "calibration", __LINE__, "item %d has no camera metadata to calibrate\n", info.source_index);
        return r;
    }
    const velmor::OrvaneMetadata& metadata = *info.metadata;
    r.folder = (folder + "/").toUtf8().toStdString();
    r.serial = metadata.serialNumber;
    velmor::Stats stats;
    velmor::opencv::Rig refined;
    const bool vr180 = info.isVR180Media();
    const bool result = calibrate({ image }, stats, widenedRig(metadata.rig, true), refined,
        vr180 ? "2lens_3d" : "2lens", "sfm", r.folder + "cache", false, false, false, false);
    logD(kModule, "calibration", __LINE__,
        "match_count_left: %d, match_count_right: %d, x_err_pixel: %f, y_err_pixel: %f\n", stats.match_count_left,
        stats.match_count_right, double(stats.x_err_pixel), double(stats.y_err_pixel));
    if (!accepted(result, stats, vr180)) {
        logW(kModule, "calibration", __LINE__, "calibration of item %d not taken\n", info.source_index);
        return r;
    }
    r.accepted = true;
    // cv::Mat shares its pixels on assignment, so the buffer must not be altered before store()
    // has written it.
    r.image = image;
    // The rig files hold the rig as calibrated on the side-by-side image.
    r.calibrated = std::make_shared<velmor::opencv::Rig>(refined);
    narrowRig(refined);
    if (lens.width > 0 && lens.height > 0) {
        velmor::CameraFactory::scaleRigBySize(refined, lens, true);
    }
    r.itemRig = std::make_shared<velmor::opencv::Rig>(refined);
    return r;
}

bool store(const Refinement& r, SourceInfo& info)
{
    if (!r.accepted || !r.calibrated || !r.itemRig || !info.metadata) {
        return false;
    }
    const std::string cache = r.folder + "cache";
    const std::string perCamera = r.folder + refinedRigFileName(r.serial);
    struct Write {
        std::string path;
        bool ok;
    };
    const bool cacheMade = QDir().mkpath(QString::fromStdString(cache));
    const velmor::opencv::Rig& refined = *r.calibrated;
    // A failed write does not stop the later ones, so the log names each file that is missing. If
    // the cache folder could not be made, its three files count as failed without being tried.
    const Write writes[] = {
        { cache + "/refined.xml", cacheMade && refined.save(cache + "/refined.xml") },
        { cache + "/refined.txt", cacheMade && refined.saveTxt(cache + "/refined.txt") },
        { cache + "/src.jpg", cacheMade && velmor::opencv::writeImage(cache + "/src.jpg", r.image) },
        { perCamera, refined.save(perCamera) },
    };
    bool written = true;
    for (const Write& w : writes) {
        if (!w.ok) {
            logE(kModule, "calibration", __LINE__, "%s could not be written\n", w.path.c_str());
            written = false;
        }
    }
    // One failed file is enough to leave the item on its former rig; files already written stay on
    // disk.
    if (!written) {
        logE(kModule, "calibration", __LINE__, "calibration of item %d not taken: its rig files are incomplete\n",
            info.source_index);
        return false;
    }
    // A new record: the one the item had may be read by other threads meanwhile.
    auto fresh = QSharedPointer<velmor::OrvaneMetadata>::create(*info.metadata);
    fresh->rig = *r.itemRig;
    info.metadata = fresh;
    logI(kModule, "calibration", __LINE__, "item %d calibrated, rig written to %s\n", info.source_index,
        perCamera.c_str());
    return true;
}

bool run(
    const cv::Mat& image, SourceInfo& info, const cv::Size& lens, const QString& folder, const Calibrate& calibrate)
{
    return store(refine(image, info, lens, folder, calibrate), info);
}

Refinement refine(const cv::Mat& image, const SourceInfo& info, const cv::Size& lens, const QString& folder)
{
    using Routine = bool (*)(std::vector<cv::Mat>, velmor::Stats&, velmor::opencv::Rig, velmor::opencv::Rig&,
        std::string, std::string, std::string, bool, bool, bool, bool);
    return refine(image, info, lens, folder, static_cast<Routine>(&velmor::VelmorCalibration::doCalibration));
}

} // namespace calibrationrequest
