/*
 * Builds the input side of a rig calibration: option flags, the process-wide run lock, the JSON
 * loaders and the calls that add cameras, keypoints and matches by hand. The camera index has to
 * be filled before the loaders run, since they skip images whose camera is unknown. Keypoints are
 * loaded before overlaps, because match indexes are checked against them. Both loaders fill a
 * local result and swap it into the caller's object only on success. The manual path works on the
 * object's own cameras, keypointMap and overlaps, where matches refer to keypoints by their
 * position in an image's list.
 */
#include "ve_calib/calib/calibration_fb.h"

#include "base/velog.h"
#include "ve_cv_core/velmor.pb.h"

#include <boost/filesystem.hpp>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace velmor {
namespace surround360 {

// The variables live in this namespace, but gflags registers the flag names for the whole process,
// so another linked definition of a name such as json would clash. All FBCalibration objects share
// the values.
DEFINE_string(json, "", "path to camera .json file");
DEFINE_string(output_json, "", "path to output .json file");
DEFINE_string(frames, "", "folder containing frames");
DEFINE_string(matches, "", "path to real matches .json file");
DEFINE_int64(point_count, 10000, "artificial points to generate");
DEFINE_double(point_stddev, 1000000, "stddev of artificial points");
DEFINE_int64(pass_count, 5, "number of passes");
DEFINE_double(outlier_factor, 5, "reject if error is factor * median");
DEFINE_bool(robust, true, "use Huber loss function");
DEFINE_bool(unit_test, false, "run unit tests");
DEFINE_bool(force_in_front, true, "no intersections behind camera");
DEFINE_double(debug_matches_overlap, 1.0, "show matches if overlap exceeds this fraction");
DEFINE_double(debug_error_scale, 0, "show scaled reprojection errors");
DEFINE_bool(lock_focal, false, "don't calibrate focal");
DEFINE_bool(constrain_focal, false, "limit focal range");
DEFINE_bool(share_focal, false, "all cameras share the same focal");
DEFINE_bool(lock_principals, false, "don't calibrate principals");
DEFINE_bool(constrain_principals, false, "limit principals range");
DEFINE_bool(lock_positions, true, "don't calibrate position");
DEFINE_bool(shared_distortion, true, "all cameras share the same distortion");
DEFINE_bool(lock_distortion, true, "don't calibrate distortion");
DEFINE_double(perturb_positions, 0, "perturb positions (cm)");
DEFINE_double(perturb_rotations, 0, "perturb rotations (radians)");
DEFINE_double(perturb_principals, 0, "pertub principals (pixels)");
DEFINE_int64(experiments, 1, "calibrate multiple times");
DEFINE_bool(discard_outside_fov, true, "discard matches outside fov");
DEFINE_bool(save_debug_images, false, "save intermediate images");
DEFINE_string(solver, "JACOBI", "solver for ceres");
DEFINE_bool(fix_firstcam, true, "fix parameters of first camera");

namespace {

constexpr const char* kModule = "velmor::surround360::FBCalibration";

// Guards gRunOwner only and is held just for the check or the change, not for the length of a
// calibration. A default-constructed id means that nobody is calibrating.
std::mutex gRunMutex;
std::thread::id gRunOwner;

} // namespace

// There are three outcomes: a free lock is taken (owned), the holding thread enters again
// (nested), or another thread is refused with both flags false. The constructor doesn't throw on
// refusal, so the caller has to ask owns() before going on.
CalibrationRunLock::CalibrationRunLock(const char* who)
{
    std::lock_guard<std::mutex> lock(gRunMutex);
    const std::thread::id self = std::this_thread::get_id();
    if (gRunOwner == self) {
        nested = true;
    } else if (gRunOwner == std::thread::id()) {
        gRunOwner = self;
        owned = true;
    } else {
        logE(kModule, who ? who : "calibration", __LINE__,
            "another calibration is running in this process; this one is refused");
    }
}

CalibrationRunLock::~CalibrationRunLock()
{
    // Nested and refused objects release nothing. The outermost object therefore has to outlive
    // the nested ones, or another thread could start while an inner call still runs.
    if (!owned)
        return;
    std::lock_guard<std::mutex> lock(gRunMutex);
    gRunOwner = std::thread::id();
}

FBCalibration::FBCalibration()
{
    cameraIndex.max_load_factor(1.0f);
    groupIndex.max_load_factor(1.0f);
    keypointMap.max_load_factor(1.0f);
}

FBCalibration::~FBCalibration() = default;

// "rig/3/000.png" gives "3"; a bare "000.png" has no parent folder and gives an empty key.
std::string cameraKeyOf(const std::string& imagePath)
{
    return boost::filesystem::path(imagePath).parent_path().filename().string();
}

// Adds to the maps without clearing them, so entries from earlier calls stay. When an id or group
// repeats, the last camera wins: groups 0, 0, 1 leave group "0" at camera 1 and group "1" at
// camera 2.
void FBCalibration::buildCameraIndexMaps(const std::vector<Camera>& cams)
{
    for (size_t i = 0; i < cams.size(); ++i) {
        cameraIndex[cams[i].id] = static_cast<int>(i);
        groupIndex[cams[i].group] = static_cast<int>(i);
    }
}

void FBCalibration::setCameraIndex(const std::string& name, int index)
{
    cameraIndex[name] = index;
}

bool FBCalibration::hasCameraIndex(const std::string& imagePath) const
{
    // count leaves the map as it is, whereas operator[] would insert the key.
    return cameraIndex.count(cameraKeyOf(imagePath)) != 0;
}

int FBCalibration::getCameraIndex(const std::string& imagePath)
{
    const std::string key = cameraKeyOf(imagePath);
    int value = cameraIndex[key];
    // Names without a folder, such as the "3" that the camera-number overloads of addMatches
    // create, are looked up by the whole name instead.
    if (key.empty() && !imagePath.empty())
        value = cameraIndex[imagePath];
    return value;
}

Camera cameraFromParameters(const Camera& base, const Camera::Vector3& position, const Camera::Vector3& rotation,
    const Camera::Vector2& principal, double focal, const Eigen::Vector4d& distortion)
{
    // Starting from a copy keeps what the parameters don't cover, such as id and group, and leaves
    // base untouched.
    Camera c = base;
    c.origin = position;
    c.setRotation(rotation);
    c.principal = principal;
    c.setScalarFocal(focal);
    c.distortion = distortion;
    return c;
}

// ---------------------------------------------------------------- JSON input

namespace {

// Kind errors are reported as text; the JSON library's own exceptions are
// caught by the callers.
struct InputError {
    std::string what;
};

double number(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw InputError { std::string("missing \"") + key + "\"" };
    if (!it->is_number())
        throw InputError { std::string("\"") + key + "\" is not a number" };
    const double v = it->get<double>();
    // JSON text has no way to write NaN or infinity, but a document built in memory can hold them.
    if (!std::isfinite(v))
        throw InputError { std::string("\"") + key + "\" is not finite" };
    return v;
}

int64_t integer(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw InputError { std::string("missing \"") + key + "\"" };
    // A value written as 3.0 is a floating-point number to the library and is refused here.
    if (!it->is_number_integer())
        throw InputError { std::string("\"") + key + "\" is not an integer" };
    // An unsigned value above the int64_t range wraps to a negative one, for example 2^64 - 1 to
    // -1, which loadOverlaps then refuses as an index.
    return it->get<int64_t>();
}

// Returns a reference into the document, valid only while the document lives and is not changed.
const std::string& text(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw InputError { std::string("missing \"") + key + "\"" };
    if (!it->is_string())
        throw InputError { std::string("\"") + key + "\" is not a string" };
    return it->get_ref<const std::string&>();
}

// The array flag picks the kind that is required: an array when true, an object when false. The
// result refers into the document, as with text().
const nlohmann::json& member(const nlohmann::json& object, const char* key, bool array)
{
    if (!object.is_object())
        throw InputError { "the document is not an object" };
    const auto it = object.find(key);
    if (it == object.end())
        throw InputError { std::string("missing \"") + key + "\"" };
    if (array ? !it->is_array() : !it->is_object())
        throw InputError { std::string("\"") + key + "\" is not " + (array ? "an array" : "an object") };
    return *it;
}

void checkSize(size_t size, size_t limit, const char* what)
{
    // The limit itself is allowed: with 4096, a size of 4096 passes and 4097 is refused.
    if (size > limit)
        throw InputError { std::string("too many ") + what + " (" + std::to_string(size) + ", at most "
            + std::to_string(limit) + ")" };
}

} // namespace

bool FBCalibration::loadKeypointMap(const nlohmann::json& document, KeypointMap& out) const
{
    out.clear();
    KeypointMap result;
    try {
        const nlohmann::json& images = member(document, "images", false);
        checkSize(images.size(), CalibrationInputLimits::kMaxImages, "images");
        for (auto it = images.begin(); it != images.end(); ++it) {
            // This comes before the checks of the value, so a malformed entry of an unknown camera
            // doesn't fail the document.
            if (!hasCameraIndex(it.key()))
                continue;
            if (!it->is_array())
                throw InputError { "keypoints of \"" + it.key() + "\" are not an array" };
            // Has to precede the reserve below, so that an oversized array is refused before
            // memory is set aside for it.
            checkSize(it->size(), CalibrationInputLimits::kMaxKeypointsPerImage, "keypoints");
            // The entry is created even for an empty array; loadOverlaps then finds the image and
            // accepts an overlap that has no matches.
            std::vector<Keypoint>& list = result[it.key()];
            list.reserve(it->size());
            for (const auto& k : *it) {
                if (!k.is_object())
                    throw InputError { "a keypoint of \"" + it.key() + "\" is not an object" };
                Keypoint kp;
                kp.position = Camera::Vector2(number(k, "x"), number(k, "y"));
                kp.scale = number(k, "scale");
                kp.orientation = number(k, "orientation");
                list.push_back(kp);
            }
        }
    } catch (const InputError& e) {
        logE(kModule, __FUNCTION__, __LINE__, "keypoint document refused: %s", e.what.c_str());
        return false;
    } catch (const nlohmann::json::exception& e) {
        logE(kModule, __FUNCTION__, __LINE__, "keypoint document refused: %s", e.what());
        return false;
    }
    LOG(INFO) << result.size() << " images loaded";
    // Reached only when every entry was accepted; the early returns leave out cleared.
    out.swap(result);
    return true;
}

bool FBCalibration::loadOverlaps(
    const nlohmann::json& document, const KeypointMap& keypoints, std::vector<Overlap>& out) const
{
    out.clear();
    std::vector<Overlap> result;
    size_t observations = 0;
    try {
        const nlohmann::json& all = member(document, "all_matches", true);
        checkSize(all.size(), CalibrationInputLimits::kMaxOverlaps, "overlaps");
        for (const auto& o : all) {
            if (!o.is_object())
                throw InputError { "an overlap is not an object" };
            const std::string& image1 = text(o, "image1");
            const std::string& image2 = text(o, "image2");
            // Has to come before the keypoint lookup: loadKeypointMap left these images out, so
            // the lookup would fail the whole document instead of skipping one overlap.
            if (!hasCameraIndex(image1) || !hasCameraIndex(image2))
                continue;
            const auto k1 = keypoints.find(image1);
            const auto k2 = keypoints.find(image2);
            if (k1 == keypoints.end() || k2 == keypoints.end())
                throw InputError { "overlap \"" + image1 + "\", \"" + image2 + "\" names an image without keypoints" };
            const nlohmann::json& matches = member(o, "matches", true);
            checkSize(matches.size(), CalibrationInputLimits::kMaxMatchesPerOverlap, "matches");
            Overlap overlap;
            overlap.images = { image1, image2 };
            overlap.matches.reserve(matches.size());
            for (const auto& m : matches) {
                if (!m.is_object())
                    throw InputError { "a match is not an object" };
                const int64_t i1 = integer(m, "idx1");
                const int64_t i2 = integer(m, "idx2");
                // Negative values are ruled out before the casts to unsigned. With five keypoints,
                // indexes 0 to 4 pass and 5 is refused.
                if (i1 < 0 || i2 < 0 || static_cast<uint64_t>(i1) >= k1->second.size()
                    || static_cast<uint64_t>(i2) >= k2->second.size())
                    throw InputError { "match (" + std::to_string(i1) + ", " + std::to_string(i2)
                        + ") lies outside the keypoints of \"" + image1 + "\", \"" + image2 + "\"" };
                overlap.matches.emplace_back(i1, i2);
            }
            // Each match observes one keypoint in either image, so 3 matches count as 6. The size
            // is read before the overlap is moved away.
            observations += 2 * overlap.matches.size();
            result.push_back(std::move(overlap));
        }
    } catch (const InputError& e) {
        logE(kModule, __FUNCTION__, __LINE__, "overlap document refused: %s", e.what.c_str());
        return false;
    } catch (const nlohmann::json::exception& e) {
        logE(kModule, __FUNCTION__, __LINE__, "overlap document refused: %s", e.what());
        return false;
    }
    LOG(INFO) << observations << " keypoint observations loaded";
    out.swap(result);
    return true;
}

bool FBCalibration::readJsonFile(const std::string& path, nlohmann::json& document)
{
    boost::system::error_code ec;
    // The error_code overload reports a missing or unreadable path through ec instead of throwing.
    const uintmax_t size = boost::filesystem::file_size(path, ec);
    if (ec) {
        logE(kModule, __FUNCTION__, __LINE__, "cannot read %s: %s", path.c_str(), ec.message().c_str());
        return false;
    }
    // The whole file goes into memory, so its size is checked first; the limit is 512 MiB, that is
    // 536870912 bytes.
    if (size > CalibrationInputLimits::kMaxDocumentBytes) {
        logE(kModule, __FUNCTION__, __LINE__, "%s is too large (%ju bytes)", path.c_str(), size);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Catches a file that could not be opened. An empty file sets the fail bit on buffer, not on
    // in, so it passes here and is refused by the parse below.
    if (!in) {
        logE(kModule, __FUNCTION__, __LINE__, "cannot read %s", path.c_str());
        return false;
    }
    // The last argument turns parse exceptions off; a syntax error gives a discarded value
    // instead.
    document = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (document.is_discarded()) {
        logE(kModule, __FUNCTION__, __LINE__, "%s is not a JSON document", path.c_str());
        // Leaves the caller a plain null value rather than a discarded one. The earlier failures
        // don't touch document.
        document = nlohmann::json();
        return false;
    }
    return true;
}

// ------------------------------------------------------------------- cameras

void FBCalibration::addCamera(Camera::Type type, const Camera::Vector2& resolution, const Camera::Vector3& position,
    const Camera::Matrix3& rotation, const Camera::Vector2& principal, double focal, double fov,
    const Eigen::Vector4d& distortion, int group)
{
    Camera c(type, resolution, Camera::Vector2(focal, -focal));
    // The rows of the matrix are the camera's axes in the rig: right, down, forward. The identity
    // gives right (1, 0, 0), up (0, -1, 0) and forward (0, 0, 1).
    const Camera::Vector3 forward = rotation.row(2).transpose();
    const Camera::Vector3 up = -rotation.row(1).transpose();
    const Camera::Vector3 right = rotation.row(0).transpose();
    c.setRotation(forward, up, right);
    // Reads the orientation back as the three-component vector that cameraFromParameters takes.
    const Camera::Vector3 r = c.getRotation();
    c.setFov(fov);
    // The id is the camera's index as text, so it has to be taken before the push_back; the first
    // camera becomes "0".
    c.id = std::to_string(cameras.size());
    c.group = std::to_string(group);
    cameras.push_back(cameraFromParameters(c, position, r, principal, focal, distortion));
}

bool FBCalibration::addCamera(const CameraParameter& m, int group)
{
    // Repeated fields may be shorter than expected; missing entries take the fallback, so a
    // message without a rotation gets the identity.
    const auto at = [](const google::protobuf::RepeatedField<float>& f, int i, double fallback) {
        return i < f.size() ? static_cast<double>(f.Get(i)) : fallback;
    };
    Camera::Matrix3 R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R(i, j) = at(m.rotation(), 3 * i + j, i == j ? 1.0 : 0.0);
    const Camera::Vector3 t(at(m.translation(), 0, 0), at(m.translation(), 1, 0), at(m.translation(), 2, 0));
    // The message maps rig to camera as R * X + t, so the camera centre is -R^T * t: with the
    // identity and t = (0, 0, 5) it lies at (0, 0, -5). Using the transpose as the inverse holds
    // only for a true rotation.
    const Camera::Vector3 position = -R.transpose() * t;
    const Camera::Vector2 principal(at(m.principal(), 0, 0), at(m.principal(), 1, 0));
    const Eigen::Vector4d distortion(
        at(m.distortion(), 0, 0), at(m.distortion(), 1, 0), at(m.distortion(), 2, 0), at(m.distortion(), 3, 0));
    const Camera::Vector2 resolution(m.width(), m.height());
    const double focal = m.focal();
    const Camera::Type type = m.lens_type() == 0 ? Camera::Type::FTHETA : Camera::Type::RECTILINEAR;

    // Written as !(focal > 0) so that NaN is refused too. A translation that is not finite shows
    // up in position and needs no check of its own.
    if (!(focal > 0) || !std::isfinite(focal) || m.width() <= 0 || m.height() <= 0 || !R.allFinite()
        || !position.allFinite() || !principal.allFinite() || !distortion.allFinite()) {
        logE(kModule, __FUNCTION__, __LINE__, "camera %zu refused: focal, size or pose is not usable", cameras.size());
        return false;
    }
    // The message holds the full field of view; the camera keeps the angle
    // from the optical axis. 0 (or anything outside (0, 360]) means no limit.
    const double fullFov = m.fov();
    // A value that is not usable doesn't refuse the camera; it gets the default field of view at
    // the end.
    const bool fovSet = std::isfinite(fullFov) && fullFov > 0 && fullFov <= 360;
    try {
        // Dividing by 360 and multiplying by pi halves the angle and turns it into radians: 180
        // degrees full gives pi / 2 from the axis. An exception leaves cameras unchanged, because
        // the push_back comes last.
        addCamera(
            type, resolution, position, R, principal, focal, fovSet ? fullFov / 360.0 * M_PI : 0.0, distortion, group);
    } catch (const cv::Exception& e) {
        logE(kModule, __FUNCTION__, __LINE__, "camera %zu refused: %s", cameras.size(), e.what());
        return false;
    }
    // Runs only after a successful add, so back() is the camera just appended.
    if (!fovSet)
        cameras.back().setDefaultFov();
    return true;
}

// ------------------------------------------------------- keypoints, matches

int FBCalibration::addKeypoints(const std::string& image, const std::vector<cv::Point_<float>>& points)
{
    std::vector<Keypoint>& list = keypointMap[image];
    // The old size is returned as the index of the first new point. Given to addMatches as an
    // offset, it turns match indexes local to this batch into positions in the full list.
    const int n = static_cast<int>(list.size());
    list.reserve(list.size() + points.size());
    for (const auto& p : points) {
        Keypoint k;
        k.position = Camera::Vector2(p.x, p.y);
        list.push_back(k);
    }
    return n;
}

int FBCalibration::addKeypoints(const std::string& image, const std::vector<cv::KeyPoint>& keypoints)
{
    std::vector<cv::Point_<float>> points;
    points.reserve(keypoints.size());
    // Only the pixel position is taken over; size and angle are dropped, so scale and orientation
    // stay 0.
    for (const auto& k : keypoints)
        points.push_back(k.pt);
    return addKeypoints(image, points);
}

// The pair is ordered: (a, b) and (b, a) are two overlaps. The label is used only when a new one
// is made. The reference is good until the next overlap is added, since the vector may then move
// its elements.
Overlap& FBCalibration::findOrAddOverlap(const std::string& image1, const std::string& image2, const std::string& label)
{
    for (Overlap& o : overlaps)
        if (o.images[0] == image1 && o.images[1] == image2)
            return o;
    Overlap o;
    o.images = { image1, image2 };
    o.label = label;
    overlaps.push_back(std::move(o));
    return overlaps.back();
}

void FBCalibration::addMatches(const std::string& image1, const std::string& image2,
    const std::vector<std::pair<int, int>>& matches, int offset1, int offset2, const std::string& label)
{
    Overlap& o = findOrAddOverlap(image1, image2, label);
    o.matches.reserve(o.matches.size() + matches.size());
    // Widened before adding, so the sum can't overflow int. With offset1 = 40, a local index 3
    // becomes 43. Repeated matches are kept.
    for (const auto& m : matches)
        o.matches.emplace_back(static_cast<int64_t>(offset1) + m.first, static_cast<int64_t>(offset2) + m.second);
}

void FBCalibration::addMatches(int camera1, int camera2, const std::vector<cv::Point_<float>>& points1,
    const std::vector<cv::Point_<float>>& points2, const std::vector<cv::DMatch>& matches)
{
    const std::string name1 = std::to_string(camera1);
    const std::string name2 = std::to_string(camera2);
    Overlap& o = findOrAddOverlap(name1, name2, "");
    // queryIdx refers to points1 and trainIdx to points2, so the match order has to follow the
    // camera order.
    for (const auto& m : matches)
        o.matches.emplace_back(m.queryIdx, m.trainIdx);
    addKeypoints(name1, points1);
    addKeypoints(name2, points2);
}

void FBCalibration::addMatches(int camera1, int camera2, const std::vector<cv::KeyPoint>& keypoints1,
    const std::vector<cv::KeyPoint>& keypoints2, const std::vector<cv::DMatch>& matches)
{
    std::vector<cv::Point_<float>> p1, p2;
    p1.reserve(keypoints1.size());
    p2.reserve(keypoints2.size());
    for (const auto& k : keypoints1)
        p1.push_back(k.pt);
    for (const auto& k : keypoints2)
        p2.push_back(k.pt);
    // Ends in the point overload, which adds both the matches and the keypoints.
    addMatches(camera1, camera2, p1, p2, matches);
}

void FBCalibration::enableOverlap(const std::string& image1, const std::string& image2)
{
    findOrAddOverlap(image1, image2, "").enabled = true;
}

void FBCalibration::disableOverlap(const std::string& image1, const std::string& image2)
{
    // A pair that doesn't exist yet is created empty. Disabling it ahead of time therefore lasts:
    // addMatches later finds the same entry and leaves its enabled flag alone.
    findOrAddOverlap(image1, image2, "").enabled = false;
}

void FBCalibration::enableOverlapsAll()
{
    for (Overlap& o : overlaps)
        o.enabled = true;
}

void FBCalibration::disableOverlapsAll()
{
    // Covers the overlaps present now; a pair added afterwards starts enabled.
    for (Overlap& o : overlaps)
        o.enabled = false;
}

} // namespace surround360
} // namespace velmor
