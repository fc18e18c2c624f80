// The calibration run from a folder of images, the roll of the first lens and
// the statistics file.
#include "ve_calib/calib/feature_calibration.h"
#include "ve_calib/calib/velmor_calibration.h"

#include "base/velog.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/schema_data.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/utils/files.h"
#include "ve_cv_core/utils/geometry_helpers.h"
#include "ve_cv_core/warper.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

namespace velmor {

namespace {

// Turns a folder of still images into a refined rig and its statistics. The folder overload of
// doCalibration reads the images in sorted order, lays stacked ones side by side and loads an
// initial rig that suits the first frame. calcLensRotation then corrects the roll of the rig's
// first camera from that frame, so the roll is already in the rig when the frame-based overload
// refines it, or when refinement is skipped. Files are written last, and a failed load or
// refinement returns before that point.
constexpr const char* kSource = "ve_calib/calib/velmor_calibration";
// A macro rather than a function, so that __func__ and __LINE__ name the place that logs.
#define VC_LOG(...) printf_output(kSource, __func__, __LINE__, __VA_ARGS__)
constexpr const char* kSeparator = "----------------------------------------------------------------\n";

namespace fs = boost::filesystem;

// A name inside the work folder: relative and without "..".
bool staysInside(const std::string& name)
{
    const fs::path p(name);
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory())
        return false;
    // Compared part by part: "a..b" passes, while "a/../b" is refused although it would resolve
    // inside.
    for (const fs::path& part : p)
        if (part == "..")
            return false;
    return true;
}

} // namespace

// Angles count when strictly between 70 and 110 degrees. Normals at 88, 91 and 10 degrees give (88
// + 91) / 2 - 90 = -0.5, the 10 being ignored. `angle` is left untouched when the result is false.
bool VelmorCalibration::rollFromLineNormals(const std::vector<float>& thetas, float& angle)
{
    float sum = 0;
    int count = 0;
    for (float theta : thetas) {
        const float deg = theta * 180.f / static_cast<float>(CV_PI);
        if (std::fabs(deg - 90.f) < 20.f) {
            sum += deg;
            ++count;
        }
    }
    if (count == 0)
        return false;
    angle = sum / static_cast<float>(count) - 90.f;
    return true;
}

bool VelmorCalibration::calcLensRotation(const cv::Mat& image, opencv::Rig& rig, float& angle)
{
    if (image.empty() || rig.cams.empty()) {
        VC_LOG("No valid line detected!\n");
        return false;
    }
    // Scaled on a copy: only the view below needs the image's size, and the caller's rig keeps its
    // own.
    opencv::Rig scaled = rig;
    CameraFactory::scaleRigBySize(scaled, image.cols, image.rows, false);

    ObservationParameter view;
    view.set_observation_type(ObservationParameter::RECTILINEAR);
    RectilinearParameter* p = view.mutable_rectilinear_parameter();
    // 24 degrees over 400 pixels, about 0.06 degrees a pixel. The view is rectilinear because
    // straight edges must stay straight for the Hough transform to find them.
    p->add_h_fov(-12.f);
    p->add_h_fov(12.f);
    p->add_v_fov(-12.f);
    p->add_v_fov(12.f);
    p->set_width(400.f);
    p->set_height(400.f);

    Warper warper;
    cv::Mat warped;
    if (warper.initFromObservations(CameraFactory::makeObservation(scaled.cams[0], -1.f), view)) {
        Options options;
        options["build_map_gpu"] = "off";
        warper.buildWarpingTable(options);
        warper.warpImage(image, warped, cv::BORDER_CONSTANT, cv::INTER_CUBIC);
    }
    // A warper that could not be set up leaves `warped` empty, hence no lines, and ends in the
    // same "no line" return as an image without edges.
    std::vector<cv::Vec2f> lines;
    if (!warped.empty()) {
        cv::Mat edges;
        cv::Canny(warped, edges, 100, 300, 3, false);
        // Steps of 1 pixel and 0.1 degree. A line needs about 250 edge pixels in the 400-pixel
        // view, so short edges do not vote on the roll. The angle returned is that of the line's
        // normal, which is 90 degrees for a horizontal line.
        cv::HoughLines(edges, lines, 1, CV_PI / 1800, 250, 0, 0, 0, CV_PI);
    }
    std::vector<float> thetas;
    for (const cv::Vec2f& l : lines) {
        VC_LOG("%f %f\n", static_cast<double>(l[1] * 180.f / static_cast<float>(CV_PI)), static_cast<double>(l[0]));
        thetas.push_back(l[1]);
    }
    float found = 0;
    if (!rollFromLineNormals(thetas, found)) {
        VC_LOG("No valid line detected!\n");
        return false;
    }
    angle = found;
    VC_LOG("Avg angle: %f\n", static_cast<double>(angle));
    cv::Mat m = opencv::rotationAngleToMatrix(static_cast<float>(angle * CV_PI / 180.0), 0.f, 0.f);
    cv::Mat m64;
    // Converted first, since the matrix below is read through a pointer to nine doubles.
    m.convertTo(m64, CV_64F);
    const cv::Matx33d M(m64.ptr<double>());
    opencv::Camera& first = rig.cams[0];
    // Multiplied from the left, the roll is applied after the rotation the camera already has; its
    // translation stays.
    first.set_RT(M * first.R, first.T);
    return true;
}

// Writes one row per camera. The match counts, errors and roll belong to the whole run and repeat
// in each row; only the index, the centre and its offsets differ. A roll that was not found is
// written as NaN, not as 0.
void saveStatsToFile(std::string path, opencv::Rig rig, Stats stats)
{
    if (path.empty())
        return;
    // The rows go to a new file beside the name, which takes the name when this last reference is
    // released at the end of the function.
    const auto out = velmor::FileStream::getOutputFileStream(path);
    if (!out)
        return;
    *out << "camera_idx, match_count, match_count_left, match_count_mid, match_count_right, "
        << "x_err_pixel, y_err_pixel, x_err_parallax, y_err_parallax, cx, cy, offset_x, offset_y, cam0_rotation\n";
    for (size_t i = 0; i < rig.cams.size(); ++i) {
        const opencv::Camera& c = rig.cams[i];
        const float cx = static_cast<float>(c.K(0, 2)), cy = static_cast<float>(c.K(1, 2));
        const double roll = stats.has_cam0_rotation ? static_cast<double>(stats.cam0_rotation)
                                                    : std::numeric_limits<double>::quiet_NaN();
        *out << i << ", " << stats.match_count << ", " << stats.match_count_left << ", " << stats.match_count_mid << ", "
            << stats.match_count_right << ", " << stats.x_err_pixel << ", " << stats.y_err_pixel << ", "
            << stats.x_err_parallax << ", " << stats.y_err_parallax << ", " << cx << ", " << cy << ", "
            << principalOffsetX(cx, c.width) << ", " << principalOffsetY(cy, c.height) << ", " << roll << ", \n";
    }
}

// Keeps the low eight bits of each character: 0xE9 stays 0xE9, while 0x0141 becomes 0x41.
std::string WStringToString(const std::wstring& text)
{
    std::string out(text.size(), '\0');
    for (size_t k = 0; k < text.size(); ++k)
        out[k] = static_cast<char>(static_cast<unsigned int>(text[k]) & 0xffu);
    return out;
}

bool VelmorCalibration::doCalibration(std::string workFolder, std::string rigName, std::string rigOutName,
    std::string workMode, std::string workMethod, std::string outName, bool fitCenter, bool useNvidiaDevice,
    bool checkAbnormalFrames, bool cacheFullyWarped, bool skipCalibration)
{
    // Results go into the work folder and folders inside it only.
    if ((!outName.empty() && !staysInside(outName)) || (!rigOutName.empty() && !staysInside(rigOutName))) {
        logE("VelmorCalibration", __func__, __LINE__, "output names must stay inside the work folder");
        return false;
    }
    std::vector<std::string> paths = ListFiles(workFolder, ".png;.jpg;.PNG;.JPG;");
    if (paths.empty()) {
        logE("VelmorCalibration", __func__, __LINE__, "working directory empty!");
        return false;
    }
    // The order matters: the first frame sets the size the others must have, picks the rig file
    // and gives the roll. It is plain text order, so "img10.png" comes before "img2.png".
    std::sort(paths.begin(), paths.end());

    std::vector<cv::Mat> frames;
    for (const std::string& path : paths) {
        VC_LOG("using image %s\n", path.c_str());
        cv::Mat image = opencv::readImage(path, cv::IMREAD_COLOR); // within the still budget
        if (image.empty()) {
            logE("VelmorCalibration", __func__, __LINE__, "image %s cannot be read", path.c_str());
            return false;
        }
        const int w = image.cols, h = image.rows;
        // Two views stacked in one image: the upper half goes left, the lower half right.
        // 1920x3840 becomes 3840x1920; with an odd height the last row is dropped.
        if (w <= h / 2) {
            cv::Mat sideBySide(h / 2, 2 * w, image.type());
            image(cv::Rect(0, 0, w, h / 2)).copyTo(sideBySide(cv::Rect(0, 0, w, h / 2)));
            image(cv::Rect(0, h / 2, w, h / 2)).copyTo(sideBySide(cv::Rect(w, 0, w, h / 2)));
            image = sideBySide;
        }
        // Checked after the rearranging, so stacked and side-by-side images may be mixed if they
        // end up the same size.
        if (!frames.empty() && image.size() != frames[0].size()) {
            logE("VelmorCalibration", __func__, __LINE__, "image %s is %dx%d, the first one %dx%d", path.c_str(),
                image.cols, image.rows, frames[0].cols, frames[0].rows);
            return false;
        }
        frames.push_back(image);
    }

    opencv::Rig rig;
    const fs::path rigPath = fs::path(workFolder) / rigName;
    boost::system::error_code ec;
    // With an error code a missing path gives false instead of throwing, and falls through to the
    // last branch.
    if (fs::is_regular_file(rigPath, ec)) {
        if (!rig.load(rigPath.string()) || rig.cams.empty()) {
            VC_LOG("load rig xml failed\n");
            return false;
        }
    } else if (fs::is_directory(rigPath, ec)) {
        char name[64];
        // Named by the size after rearranging: stacked 1920x3840 images look for
        // "initial_3840x1920.xml".
        std::snprintf(name, sizeof name, "initial_%dx%d.xml", frames[0].cols, frames[0].rows);
        VC_LOG("using rig xml: %s\n", name);
        VC_LOG("%s", kSeparator);
        if (!rig.load(rigPath.string() + "/" + name) || rig.cams.empty()) {
            VC_LOG("load rig xml failed\n%s\n", name);
            return false;
        }
    } else {
        VC_LOG("%s not file neither folder!\n", rigPath.string().c_str());
        return false;
    }

    VC_LOG("================================ rig calibration 1.0 ================================\n");
    VC_LOG("made for this studio's own cameras only\n");

    float angle = 0;
    const bool found = calcLensRotation(frames[0], rig, angle);
    // Starts as the rig with its roll applied, which is what gets saved when calibration is
    // skipped.
    opencv::Rig result = rig;
    Stats stats;
    if (!skipCalibration) {
        const std::string cacheDir = (fs::path(workFolder) / outName).string();
        const bool ok = doCalibration(frames, stats, rig, result, workMode, workMethod, cacheDir, fitCenter,
            useNvidiaDevice, checkAbnormalFrames, cacheFullyWarped);
        // Set after the run, so that the roll measured here is the one reported whatever the run
        // put into `stats`.
        stats.cam0_rotation = angle;
        stats.has_cam0_rotation = found;
        if (!ok)
            return false;
    } else {
        stats.cam0_rotation = angle;
        stats.has_cam0_rotation = found;
    }

    if (!outName.empty()) {
        const fs::path folder = fs::path(workFolder) / outName;
        // A failed write is only logged: the return value tells of the calibration, not of the
        // files.
        if (!result.save((folder / "refined.xml").string()) || !result.saveTxt((folder / "refined.txt").string()))
            VC_LOG("refined rig not written into %s\n", folder.string().c_str());
        saveStatsToFile((folder / "stats.txt").string(), result, stats);
    }
    if (!rigOutName.empty()) {
        fs::path out = fs::path(workFolder) / rigOutName;
        if (!result.save(out.string()) || !result.saveTxt(out.replace_extension(".txt").string()))
            VC_LOG("rig not written to %s\n", out.string().c_str());
    }
    saveStatsToFile((fs::path(workFolder) / "stats.txt").string(), result, stats);
    return true;
}

} // namespace velmor
