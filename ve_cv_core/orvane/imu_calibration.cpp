/*
 * Fits the clock offset td and the frame readout time ts to matched feature points, segment by
 * segment. doCalibration flattens the observation groups into one list of records, back-projecting
 * each second point once, and then drives a single IMU_OPT over consecutive index ranges. There
 * do_optimization tries many (td, ts) pairs through objectiveFunction, which averages residual
 * over the range. The optimiser is reused between segments, so its td, ts and range must be set
 * again before each run. The fit is read from result_td and result_ts, because td and ts are
 * working values that the scans overwrite.
 */
#include "ve_cv_core/orvane/imu_calibration.h"

#include "base/velog.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/orvane/interp_utils.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/projector.h"

#include <cmath>
#include <iostream>
#include <limits>

namespace velmor {

namespace {
constexpr const char* kModule = "IMUCalibration";
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

// makeProjector may yield no projector; valid() reports that, and project and unproject then
// return false.
Pinhole_Intrinsic_Fisheye_OrvaneProj::Pinhole_Intrinsic_Fisheye_OrvaneProj(const opencv::Camera& camera)
    : fx(camera.fx)
    , fy(camera.fy)
    , cx(camera.cx)
    , cy(camera.cy)
    , width(camera.width)
    , height(camera.height)
    , projector(ProjectorFactory::makeProjector(CameraFactory::makeObservation(camera, -1.0f)))
{
}

bool Pinhole_Intrinsic_Fisheye_OrvaneProj::project(const Eigen::Vector3d& point, Eigen::Vector2d& pixel) const
{
    float u = 0;
    float v = 0;
    if (!projector
        || !projector->forward2Pixel(
            static_cast<float>(point.x()), static_cast<float>(point.y()), static_cast<float>(point.z()), u, v)) {
        return false;
    }
    // The output is written only on success, so after a false return the caller's pixel still
    // holds its old value.
    pixel = Eigen::Vector2d(u, v);
    return true;
}

bool Pinhole_Intrinsic_Fisheye_OrvaneProj::unproject(const Eigen::Vector2d& pixel, Eigen::Vector3d& point) const
{
    float x = 0;
    float y = 0;
    float z = 0;
    if (!projector
        || !projector->backward2Point(static_cast<float>(pixel.x()), static_cast<float>(pixel.y()), x, y, z)) {
        return false;
    }
    point = Eigen::Vector3d(x, y, z);
    return true;
}

void IMU_OPT::set_initial_td_ts(int w, int h, double initialTd, double initialTs, int m)
{
    width = w;
    height = h;
    td = initialTd;
    ts = initialTs;
    mode = m;
}

void IMU_OPT::set_range(int start, int end)
{
    range_start = start;
    range_end = end;
}

void IMU_OPT::set_gyro_quternion(const std::vector<double>& times, const std::vector<Eigen::Quaterniond>& quaternions)
{
    gyro_times = times;
    gyro_quaternions = quaternions;
}

// Predicts where the second point's ray falls in frame 1 for a trial td and ts, and returns the
// pixel distance to the observed point. Only rotation is modelled, so camera translation between
// the frames stays in the residual.
bool IMU_OPT::residual(const Record& r, double atTd, double atTs, double& out) const
{
    const size_t n = std::min(gyro_times.size(), gyro_quaternions.size());
    if (n < 2 || !camera) {
        return false;
    }
    const double H = height;
    const double T0 = gyro_times.front();
    const double S = gyro_times[n - 1] - T0;
    // The frame time refers to the middle row, and other rows are read earlier or later in
    // proportion. With H = 1080 and ts = 0.02 s, row 270 is exposed 0.005 s before the middle and
    // row 810 0.005 s after it.
    const double tau1 = r[4] + atTd + atTs * (r[1] - H / 2) / H;
    const double tau2 = r[5] + atTd + atTs * (r[3] - H / 2) / H;
    auto hintOf = [&](double tau) {
        // First guess of the sample index, as if samples were evenly spaced: with 1000 samples
        // over 10 s, an instant 2.5 s after the first gives 250.
        const double h = std::floor(static_cast<double>(n) * (tau - T0) / S);
        // The negated test also catches NaN. Clamping comes before the cast because converting an
        // out-of-range double to int is undefined.
        if (!(h >= 0)) {
            return 0;
        }
        return h > static_cast<double>(n - 1) ? static_cast<int>(n - 1) : static_cast<int>(h);
    };
    int h1 = hintOf(tau1);
    int h2 = hintOf(tau2);
    const Eigen::Quaterniond q1 = interpQuternion(gyro_times, gyro_quaternions, tau1, h1);
    const Eigen::Quaterniond q2 = interpQuternion(gyro_times, gyro_quaternions, tau2, h2);
    // The orientations are sensor to world, so q2 lifts the ray out of camera 2 and the transpose
    // of q1 brings it into camera 1. Swapping the two would rotate the wrong way.
    const Eigen::Vector3d p
        = q1.toRotationMatrix().transpose() * q2.toRotationMatrix() * Eigen::Vector3d(r[6], r[7], r[8]);
    Eigen::Vector2d uv;
    // Written as !(x >= 0) so that a NaN pixel is rejected too; a plain x < 0 would let it into
    // the mean.
    if (!camera->project(p, uv) || !(uv.x() >= 0) || !(uv.y() >= 0) || uv.x() >= width || uv.y() >= height) {
        return false;
    }
    const double dx = uv.x() - r[0];
    const double dy = uv.y() - r[1];
    out = static_cast<double>(std::sqrt(static_cast<float>(dx * dx + dy * dy)));
    return true;
}

double IMU_OPT::objectiveFunction(double atTd, double atTs) const
{
    // Both ends of the range are inclusive and are clipped to the list. The default range_end of
    // -1 therefore gives an empty range and an infinite cost.
    const int first = std::max(range_start, 0);
    const int last = std::min(range_end, static_cast<int>(observations.size()) - 1);
    if (last < first) {
        return kInf;
    }
    const int count = last - first + 1;
    std::vector<double> values(static_cast<size_t>(count), 0.0);
    // Threads write to separate elements. Char is used because vector<bool> packs flags into
    // shared words, where neighbouring writes would race.
    std::vector<char> inside(static_cast<size_t>(count), 0);
    // Small segments run on the caller's thread: a thread team costs more than
    // a few hundred residuals.
#pragma omp parallel for schedule(static) if (count >= 512)
    for (int i = 0; i < count; ++i) {
        double v = 0;
        if (residual(observations[static_cast<size_t>(first + i)], atTd, atTs, v)) {
            values[static_cast<size_t>(i)] = v;
            inside[static_cast<size_t>(i)] = 1;
        }
    }
    // Summing serially in index order keeps the result independent of the number of threads.
    double sum = 0;
    int used = 0;
    for (int i = 0; i < count; ++i) {
        if (inside[static_cast<size_t>(i)]) {
            sum += values[static_cast<size_t>(i)];
            ++used;
        }
    }
    return used > 0 ? sum / used : kInf;
}

// Runs the step search, then scans td and ts on fixed grids around the point it reached. The
// results come from the scans; the search only supplies their centres.
bool IMU_OPT::do_optimization()
{
    const double startTd = td;
    const double startTs = ts;
    double cost = objectiveFunction(td, ts);
    std::cout << "initial td:  " << td << " , ts : " << ts << std::endl;
    std::cout << "initial residual : " << cost << std::endl;

    double stepTd = 0.0001;
    double stepTs = 0.0001;
    const double tolTd = 1e-9;
    const double tolTs = 1e-9;
    std::vector<Eigen::Vector3d> history;
    int i = 0;
    for (;;) {
        if (mode != 0) {
            const double reference = cost;
            td += stepTd;
            cost = objectiveFunction(td, ts);
            if (cost > reference) {
                td -= stepTd;
                // A step that raises the cost is undone, then reversed and cut to a third: 0.0001
                // becomes -0.0000333, then 0.0000111. An equal cost counts as accepted and keeps
                // the step.
                stepTd /= -3.0;
            }
        }
        if (mode != 1) {
            const double reference = cost;
            ts += stepTs;
            cost = objectiveFunction(td, ts);
            if (cost > reference) {
                ts -= stepTs;
                stepTs /= -3.0;
            }
        }
        history.emplace_back(td, ts, cost);
        // One small step is enough to stop, even if the other value is still moving. From 0.0001
        // it takes eleven rejections to fall below 1e-9, and the iteration limit ends a search
        // that never gets there.
        if (tolTd > std::abs(stepTd) || tolTs > std::abs(stepTs) || i >= 5000) {
            break;
        }
        ++i;
    }
    std::cout << "number iter : " << (i + 1) << std::endl;
    std::cout << "value after iteration : " << td << " , " << ts << std::endl;

    // Saved because the scans below write through td and ts themselves.
    const double searchedTd = td;
    const double searchedTs = ts;
    // Grid scan of one value (the other held): the value of the strictly
    // smallest cost below 1000, found = false when there is none.
    struct Scan {
        std::vector<Eigen::Vector3d> curve;
        double best = -1;
        double cost = 1000;
        bool found = false;
    };
    // value must refer to the member td or ts: objectiveFunction reads both members, so assigning
    // to value is what changes the trial point. Infinite costs never beat the starting 1000, and
    // on a tie the lowest value wins because it is tried first.
    const auto scan = [this](double& value, double centre, int half, double step) {
        Scan out;
        for (int k = -half; k <= half; ++k) {
            value = centre + k * step;
            const double c = objectiveFunction(td, ts);
            out.curve.emplace_back(td, ts, c);
            if (c < out.cost) {
                out.cost = c;
                out.best = value;
                out.found = true;
            }
        }
        return out;
    };
    ts = searchedTs;
    // Covers 301 values, 0.015 s either side of the searched td.
    const Scan tdScan = scan(td, searchedTd, 150, 0.0001);
    // The line time is scanned at the best offset just found, so the td scan has to run first. Its
    // grid has 261 values, 0.026 s either side.
    td = tdScan.best;
    const Scan tsScan = scan(ts, searchedTs, 130, 0.0002);
    const std::vector<Eigen::Vector3d>& tdCurve = tdScan.curve;
    const std::vector<Eigen::Vector3d>& tsCurve = tsScan.curve;
    const double bestTd = tdScan.best;
    const double bestTdCost = tdScan.cost;
    const bool tdFound = tdScan.found;
    const double bestTs = tsScan.best;
    const double bestTsCost = tsScan.cost;
    const bool tsFound = tsScan.found;
    std::cout << "min td: " << bestTd << " , cost: " << bestTdCost << std::endl;
    std::cout << "min ts: " << bestTs << " , cost: " << bestTsCost << std::endl;

    // This curve is only recorded for comparison and does not affect the result. It leaves td at
    // its initial value and ts 0.02 s above its own.
    std::vector<Eigen::Vector3d> reference;
    td = startTd;
    for (int k = -100; k <= 100; ++k) {
        ts = startTs + k * 0.0002;
        reference.emplace_back(td, ts, objectiveFunction(td, ts));
    }
    curves = { history, tdCurve, tsCurve, reference };
    result_td = tdFound ? bestTd : kNaN;
    result_ts = tsFound ? bestTs : kNaN;
    if (!tdFound || !tsFound) {
        logE(kModule, __func__, __LINE__, "no usable cost in the %s scan of records %d to %d",
            tdFound ? "line time" : "time offset", range_start, range_end);
        return false;
    }
    return true;
}

void IMU_OPT::get_result(
    double& outTd, double& outTs, std::pair<double, double>& range, CalibrationCurves& outCurves) const
{
    outTd = result_td;
    outTs = result_ts;
    // The range is given as frame-2 times of the first and last record, on the video's clock; an
    // index outside the list gives NaN.
    const auto t2 = [this](int index) {
        return index >= 0 && index < static_cast<int>(observations.size()) ? observations[static_cast<size_t>(index)][5]
                                                                           : kNaN;
    };
    range = { t2(range_start), t2(range_end) };
    outCurves = curves;
}

bool IMUCalibration::doCalibration(const std::vector<std::vector<FeatureObservation>>& observations, int segments,
    const OrvaneMetadata& metadata, const std::vector<Eigen::Quaterniond>& gyroQuaternions, std::vector<double>& tdOut,
    std::vector<double>& tsOut, std::vector<std::pair<double, double>>& rangesOut,
    std::vector<CalibrationCurves>& curvesOut)
{
    // Cleared before any check, so a call rejected for its inputs returns empty lists. Zero or
    // negative segments count as success with nothing to do.
    tdOut.clear();
    tsOut.clear();
    rangesOut.clear();
    curvesOut.clear();
    if (segments <= 0) {
        return true;
    }
    if (metadata.rig.cams.empty()) {
        logE(kModule, __func__, __LINE__, "the metadata has no rig camera");
        return false;
    }
    // A positive time span is required because residual divides by it when guessing the sample
    // index.
    if (metadata.imuTimes.size() < 2 || gyroQuaternions.size() != metadata.imuTimes.size()
        || !(metadata.imuTimes.back() > metadata.imuTimes.front())) {
        logE(kModule, __func__, __LINE__, "unusable gyro series: %zu times, %zu orientations", metadata.imuTimes.size(),
            gyroQuaternions.size());
        return false;
    }
    const opencv::Camera& cam = metadata.rig.cams.front();
    auto model = std::make_shared<Pinhole_Intrinsic_Fisheye_OrvaneProj>(cam);
    if (!model->valid()) {
        logE(kModule, __func__, __LINE__, "no lens projector for the rig's first camera");
        return false;
    }

    // Mid-exposure times on a copy: the caller's observations stay as given.
    const bool exposureShift
        = !metadata.exposureTimes.empty() && metadata.exposureTimes.size() == metadata.exposureDurations.size();
    int hint = 0;
    IMU_OPT opt;
    opt.camera = model;
    for (const std::vector<FeatureObservation>& group : observations) {
        for (const FeatureObservation& o : group) {
            IMU_OPT::Record r {};
            for (int i = 0; i < 6; ++i) {
                r[static_cast<size_t>(i)] = o[i];
            }
            // Moves both times back by half the exposure found at that time: a 0.010 s exposure
            // shifts the time 0.005 s earlier.
            if (exposureShift) {
                r[4] -= 0.5 * interp1(metadata.exposureTimes, metadata.exposureDurations, r[4], hint);
                r[5] -= 0.5 * interp1(metadata.exposureTimes, metadata.exposureDurations, r[5], hint);
            }
            Eigen::Vector3d ray(kNaN, kNaN, kNaN);
            if (!model->unproject(Eigen::Vector2d(o[2], o[3]), ray)) {
                // The record stays in the list, so it still counts when the list is cut into
                // segments, but adds nothing to the cost.
                ray = Eigen::Vector3d(kNaN, kNaN, kNaN); // never lands in the image
            }
            r[6] = ray.x();
            r[7] = ray.y();
            r[8] = ray.z();
            opt.observations.push_back(r);
        }
    }
    if (opt.observations.empty()) {
        logE(kModule, __func__, __LINE__, "no feature observations");
        return false;
    }
    opt.gyro_times = metadata.imuTimes;
    opt.gyro_quaternions = gyroQuaternions;

    // Segments are cut by record index, not by time. Neighbours share a bound: with bounds 0, 250
    // and 500, record 250 is used by both segments.
    const std::vector<double> bounds
        = line_space(0.0, static_cast<double>(opt.observations.size() - 1), static_cast<double>(segments) + 1);
    bool ok = true;
    for (int k = 0; k < segments; ++k) {
        opt.mode = 2;
        opt.width = cam.width;
        opt.height = cam.height;
        // Each segment starts from the metadata's values, not from where the previous run left td
        // and ts.
        opt.td = metadata.timeOffset;
        opt.ts = metadata.readoutTime;
        opt.range_start = static_cast<int>(bounds[static_cast<size_t>(k)]);
        opt.range_end = static_cast<int>(bounds[static_cast<size_t>(k) + 1]);
        // The call stands before && ok so that it still runs after an earlier segment failed; the
        // output lists keep one entry per segment.
        ok = opt.do_optimization() && ok;
        tdOut.push_back(opt.result_td);
        tsOut.push_back(opt.result_ts);
        const double start = metadata.videoStartTime;
        rangesOut.emplace_back(opt.observations[static_cast<size_t>(opt.range_start)][5] - start,
            opt.observations[static_cast<size_t>(opt.range_end)][5] - start);
        curvesOut.push_back(opt.curves);
    }
    return ok;
}

} // namespace velmor
