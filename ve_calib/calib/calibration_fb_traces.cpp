// Traces (rig points seen by several keypoints), their triangulation and the
// removal of outlier matches.
#include "ve_calib/calib/calibration_fb.h"

#include <boost/filesystem/path.hpp>
#include <ceres/ceres.h>
#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace velmor {
namespace surround360 {

namespace {

constexpr double kFar = 1000000;
// Distance at which triangulatePoint places its starting guess for the solver.
constexpr double kTriangulationStart = 1000;

// Pixel of the rig point in the camera minus the observed pixel.
struct TriangulationFunctor {
    // Held by reference, so the camera must outlive the solve; triangulatePoint passes on the
    // pointers its caller gave it.
    const Camera& camera;
    Camera::Vector2 pixel;

    bool operator()(const double* point, double* residuals) const
    {
        // The map views the solver's three doubles as a vector without copying them.
        const Camera::Vector2 p = camera.rigToPixel(Eigen::Map<const Camera::Vector3>(point));
        residuals[0] = p.x() - pixel.x();
        residuals[1] = p.y() - pixel.y();
        // Returning false tells Ceres that the evaluation failed, so a NaN or infinite residual
        // does not enter the sum of squares.
        return std::isfinite(residuals[0]) && std::isfinite(residuals[1]);
    }
};

// Leading decimal integer of a file stem, read like std::stoi; false for none.
bool leadingNumber(const std::string& name, long long& value)
{
    // The stem of "12-03.png" is "12-03", and parsing stops at the dash, so the value is 12.
    const std::string stem = boost::filesystem::path(name).stem().string();
    const char* begin = stem.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number look bad.
    errno = 0;
    value = std::strtoll(begin, &end, 10);
    return end != begin && errno == 0;
}

} // namespace

// Finds the rig point whose projections lie closest, in squared pixels, to the observed ones. The
// start is the mean of the points at a fixed distance along each ray, and Ceres improves it from
// there. An empty list gives the zero point.
Camera::Vector3 triangulatePoint(const std::vector<std::pair<const Camera*, Camera::Vector2>>& observations)
{
    if (observations.empty())
        return Camera::Vector3::Zero();
    const auto meanAt = [&](double distance) {
        Camera::Vector3 sum = Camera::Vector3::Zero();
        for (const auto& o : observations)
            sum += o.first->pixelToRig(o.second, distance);
        return Camera::Vector3(sum / static_cast<double>(observations.size()));
    };
    Camera::Vector3 x = meanAt(kTriangulationStart);
    // The problem owns the cost functions, and each of those owns its functor, so nothing is
    // deleted here. Every residual block shares x.data(), which makes x the one unknown that the
    // solver updates in place.
    ceres::Problem problem;
    for (const auto& o : observations)
        problem.AddResidualBlock(new ceres::NumericDiffCostFunction<TriangulationFunctor, ceres::CENTRAL, 2, 3>(
                                     new TriangulationFunctor { *o.first, o.second }),
            nullptr, x.data());
    ceres::Solver::Options options;
    options.max_num_iterations = 50;
    options.num_threads = 1;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    // The cameras look along negative z. If the solved point is not in front of each observing
    // camera, the mean of the far points replaces it. The negated comparison also catches a NaN.
    if (FLAGS_force_in_front) {
        for (const auto& o : observations)
            if (!(o.first->rigToCamera(x).z() < 0))
                return meanAt(kFar);
    }
    return x;
}

// Makes one trace for each match without joining any: a keypoint used in two matches appears in
// two traces. Keypoint indices are left alone, unlike in assembleTraces.
std::vector<Trace> buildMatchTraces(const std::vector<Overlap>& pairs)
{
    std::vector<Trace> traces;
    for (const Overlap& o : pairs) {
        for (const auto& m : o.matches) {
            Trace t;
            t.references.emplace_back(o.images[0], static_cast<int>(m.first));
            t.references.emplace_back(o.images[1], static_cast<int>(m.second));
            traces.push_back(std::move(t));
        }
    }
    return traces;
}

// Joins matches that share keypoints into traces and stores each trace's position in the returned
// vector in Keypoint::index. Positions in space are not set here; triangulateTraces does that.
std::vector<Trace> assembleTraces(KeypointMap& keypoints, const std::vector<Overlap>& pairs)
{
    // Old indices point into an earlier trace list and would be taken for traces of this one.
    for (auto& entry : keypoints)
        for (Keypoint& k : entry.second)
            k.index = -1;
    std::vector<Trace> traces;
    for (const Overlap& o : pairs) {
        std::vector<Keypoint>& list0 = keypoints.at(o.images[0]);
        std::vector<Keypoint>& list1 = keypoints.at(o.images[1]);
        for (const auto& m : o.matches) {
            Keypoint& k0 = list0.at(static_cast<size_t>(m.first));
            Keypoint& k1 = list1.at(static_cast<size_t>(m.second));
            const int t0 = k0.index, t1 = k1.index;
            if (t0 < 0 && t1 < 0) {
                Trace t;
                t.references.emplace_back(o.images[0], static_cast<int>(m.first));
                t.references.emplace_back(o.images[1], static_cast<int>(m.second));
                k0.index = k1.index = static_cast<int>(traces.size());
                traces.push_back(std::move(t));
            } else if (t0 < 0) {
                k0.index = t1;
                traces[static_cast<size_t>(t1)].references.emplace_back(o.images[0], static_cast<int>(m.first));
            } else if (t1 < 0) {
                k1.index = t0;
                traces[static_cast<size_t>(t0)].references.emplace_back(o.images[1], static_cast<int>(m.second));
            } else if (t0 != t1) {
                // The match links two traces, so the second is folded into the first. With matches
                // A0-B0, C0-D0 and then B0-C0, trace 1 moves into trace 0 and the keypoints of C
                // and D are set to 0. If both indices are equal, the match adds nothing.
                Trace& keep = traces[static_cast<size_t>(t0)];
                Trace& gone = traces[static_cast<size_t>(t1)];
                for (const auto& ref : gone.references) {
                    keypoints.at(ref.first).at(static_cast<size_t>(ref.second)).index = t0;
                    keep.references.push_back(ref);
                }
                // The emptied trace keeps its slot, because erasing it would shift later traces
                // and break the indices stored in keypoints. Users must skip traces without
                // references, and the logged count includes them.
                gone.references.clear();
                gone.references.shrink_to_fit();
            }
        }
    }
    LOG(INFO) << "found " << traces.size() << " traces";
    return traces;
}

// Sets the position of each trace that has references from its keypoints and the given cameras.
// Run it again after the cameras or the traces change, since reprojectionErrors reads these
// positions.
void FBCalibration::triangulateTraces(
    std::vector<Trace>& traces, const KeypointMap& keypoints, const std::vector<Camera>& cams)
{
    double sum = 0;
    int count = 0;
    std::vector<std::pair<const Camera*, Camera::Vector2>> observations;
    for (Trace& trace : traces) {
        if (trace.references.empty())
            continue;
        observations.clear();
        for (const auto& ref : trace.references) {
            const Keypoint& k = keypoints.at(ref.first).at(static_cast<size_t>(ref.second));
            const int i = cameraOfImage(ref.first, cams.size());
            // Stores pointers into cams, which stay valid because the vector is not changed during
            // this call.
            observations.emplace_back(&cams[static_cast<size_t>(i)], k.position);
        }
        trace.position = triangulatePoint(observations);
        for (const auto& o : observations) {
            sum += (o.first->rigToPixel(trace.position) - o.second).norm();
            ++count;
        }
    }
    // Mean pixel distance per observation. The max avoids dividing zero by zero when no trace has
    // references.
    LOG(INFO) << "Mean SAD = " << sum / std::max(count, 1);
}

// Compares the numbers that the two names begin with: "00-01" and "00-02" are the same frame,
// "00-01" and "01-01" are not. A name without a leading number makes the result false.
bool isSameFrameOverlap(const Overlap& overlap)
{
    long long a = 0, b = 0;
    return leadingNumber(overlap.images[0], a) && leadingNumber(overlap.images[1], b) && a == b;
}

// Drops, pair by pair, matches whose error reaches factor times that pair's median. Keypoint
// indices and traces are not updated and still describe the matches from before; assembleTraces
// must run again to follow the change.
void FBCalibration::removeOutliers(std::vector<Overlap>& pairs, const KeypointMap& keypoints,
    const std::vector<Trace>& traces, const std::vector<Camera>& cams, double factor)
{
    size_t total = 0, invisible = 0, outliers = 0;
    std::vector<double> valid;
    for (Overlap& overlap : pairs) {
        // Overlaps between different frames keep their matches and do not enter the logged totals.
        if (!isSameFrameOverlap(overlap))
            continue;
        const std::vector<double> errors = reprojectionErrors(overlap, keypoints, traces, cams);
        CHECK(errors.size() == overlap.matches.size()) << "errors.size() == overlap.matches.size()";
        valid.clear();
        for (double e : errors)
            if (!std::isnan(e))
                valid.push_back(e);
        const size_t n = valid.size();
        double threshold = 0;
        if (n > 0) {
            // A partial sort is enough for the median; for an even count it takes the upper
            // middle. Errors 1, 2, 3 and 10 with factor 2 give median 3 and threshold 6, so 10
            // goes. The reordering touches valid, while errors keeps the order of the matches.
            std::nth_element(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n / 2), valid.end());
            threshold = valid[n / 2] * factor;
        }
        std::vector<std::pair<int64_t, int64_t>> kept;
        kept.reserve(overlap.matches.size());
        for (size_t i = 0; i < errors.size(); ++i)
            if (n > 0 && !std::isnan(errors[i]) && errors[i] < threshold)
                kept.push_back(overlap.matches[i]);
        total += overlap.matches.size();
        // Counts the NaN entries: matches outside the other camera's view and those whose trace
        // indices differ.
        invisible += errors.size() - n;
        outliers += n - kept.size();
        kept.shrink_to_fit();
        overlap.matches.swap(kept);
    }
    LOG(INFO) << "removeOutliers: total: " << total << " "
              << "invisible: " << invisible << " "
              << "outliers: " << outliers;
}

} // namespace surround360
} // namespace velmor
