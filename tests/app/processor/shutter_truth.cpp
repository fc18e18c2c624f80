/*
 * Renders camera clips whose true motion is known and measures exports of them from their
 * pictures. makeShutterClip writes the clip twice, first with still pictures to learn the frame
 * times and then with each row turned as the motion says. exportAndMeasure runs an export and
 * hands the video to measureExport, which decodes it and fits the frames in order with
 * fitFrameTurn, starting each fit from the turn found for the frame before. Clip and fit share the
 * picture of shutterPanorama, so a change to it alters both sides of the comparison. Failures come
 * back as default results, so callers check the frame count or ok first.
 */
#include "shutter_truth.h"

#include "camera_pipeline.h"
#include "fisheyeclip/fisheye_clip.h"
#include "fisheyepair/fisheye_pair.h"
#include "motion/motion_clip.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/projector.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pipelinetest {

const cv::Mat& shutterPanorama()
{
    static const cv::Mat p = vetest::busyPanorama(kOutW, kOutH);
    return p;
}

namespace {

constexpr double kDeg = M_PI / 180.0;
constexpr int kBands = 80; // the stitch's rolling-shutter bands

// The trace of a rotation is 1 + 2 cos(angle). Rounding can push the cosine just past 1 for a
// near-identity turn, where acos would give NaN, hence the clamp.
double angleOf(const cv::Matx33d& r)
{
    return std::acos(std::max(-1.0, std::min(1.0, (cv::trace(r) - 1.0) / 2.0))) / kDeg;
}

// The atan2 form keeps its precision at the hundredths of a degree measured here, where acos of a
// dot product near 1 loses digits.
double rayAngle(const cv::Vec3d& a, const cv::Vec3d& b)
{
    return std::atan2(cv::norm(a.cross(b)), a.dot(b)) / kDeg;
}

// Takes its own copy because nth_element reorders it. The index is q * n rounded down and held to
// the last element: of 30 values, 0.95 picks index 28; of 4 values, 0.5 picks index 2, the upper
// of the middle two. No values give 0.
double quantile(std::vector<double> v, double q)
{
    if (v.empty()) {
        return 0.0;
    }
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

// The rotation S minimising the sum of |S a - b|^2.
cv::Matx33d bestRotation(const std::vector<cv::Vec3d>& a, const std::vector<cv::Vec3d>& b)
{
    cv::Matx33d h = cv::Matx33d::zeros();
    for (size_t i = 0; i < a.size(); ++i) {
        h += a[i] * b[i].t();
    }
    cv::Mat w, u, vt;
    cv::SVD::compute(cv::Mat(h), w, u, vt);
    const cv::Matx33d U(u), Vt(vt);
    cv::Matx33d d = cv::Matx33d::eye();
    // With a negative determinant the plain product would be a reflection. Flipping the axis of
    // the smallest singular value gives the best proper rotation instead.
    d(2, 2) = cv::determinant(Vt.t() * U.t()) < 0 ? -1.0 : 1.0;
    return Vt.t() * d * U.t();
}

class PanoramaRays {
public:
    explicit PanoramaRays(cv::Size size)
    {
        velmor::ObservationParameter o;
        o.set_observation_type(velmor::ObservationParameter::EQUIRECTANGULAR);
        o.mutable_equirectangular_parameter()->set_width(float(size.width));
        o.mutable_equirectangular_parameter()->set_height(float(size.height));
        m_pano = velmor::ProjectorFactory::makeProjector(o);
    }
    // The ray of image position p (pixel (i, j) centred at (i, j)).
    cv::Vec3d at(const cv::Point2f& p) const
    {
        float x = 0, y = 0, z = 1;
        m_pano->backward2Point(p.x + float(m_pano->roi[0]), p.y + float(m_pano->roi[1]), x, y, z);
        return cv::normalize(cv::Vec3d(x, y, z));
    }

private:
    std::shared_ptr<velmor::Projector> m_pano;
};

} // namespace

ShutterClip makeShutterClip(const ShutterClipSpec& spec, const std::string& folder)
{
    vetest::motion::MotionSpec m;
    m.imuStart = 100.0;
    m.imuRate = spec.imuRate;
    m.videoStart = 100.5;
    m.videoSeconds = spec.frames / 30.0;
    m.duration = m.videoSeconds + 1.5;
    m.panRate = 0.35; // a sway of 20 degrees a second
    m.shakeAmplitude = 0.03; // and a shake of 2 to 8 Hz, 1.7 degrees a side
    m.gyroBias = spec.gyroBias;
    m.gyroNoise = 0.002;
    m.accNoise = 0.02;
    const vetest::motion::MotionClip motion(m);
    const std::string imuBox = imuRecordBox(motion, spec.frames, folder, spec.averagedSamples);

    // The reader's IMU time of each frame and the camera's readout time,
    // learnt from the same record on a still clip.
    ShutterClip clip;
    // The frames can't be drawn before their IMU times are known, and those come from importing a
    // file. The timing clip carries the same IMU record and frame count, so its times hold for the
    // real clip too.
    const SourceInfo timing = importClip(writeCameraClip(folder + "/VID_timing.mp4", spec.frames, 2, {}, imuBox));
    if (!timing.imu_info || !timing.metadata || timing.imu_info->frame_times.size() < size_t(spec.frames)) {
        return clip;
    }
    const double td = timing.metadata->timeOffset;
    // A readout time of 0 puts every row at the frame's centre time. The clip still reports the
    // camera's real readout time in both cases.
    const double ts = spec.rollingShutter ? timing.metadata->readoutTime : 0.0;
    clip.readoutTime = timing.metadata->readoutTime;
    std::vector<double> centres;
    for (int j = 0; j < spec.frames; ++j) {
        centres.push_back(timing.imu_info->frame_times[size_t(j)] + td);
    }
    // Row band b of frame j is read at centre - ts / 2 + ts b / 79, as the
    // rolling-shutter solve spreads its rows.
    auto frameAt = [&](int j) {
        vetest::FisheyePairOptions o;
        o.lensSize = kLens;
        o.readoutTurn = [&, j](double readout) {
            // The band is clamped but not rounded, so time runs smoothly down the rows. Readout 0
            // gives centre - ts / 2; 0.5 gives band 40, just after the centre; from 79/80 on it
            // stays at centre + ts / 2.
            const double band = std::min(double(kBands - 1), std::max(0.0, readout * kBands));
            const double t = centres[size_t(j)] - ts / 2 + ts * band / (kBands - 1);
            return cameraTurnAt(motion, t);
        };
        const vetest::FisheyePair pair = vetest::renderFisheyePair(shutterPanorama(), o);
        cv::Mat sbs;
        cv::hconcat(pair.lenses[0], pair.lenses[1], sbs);
        return sbs;
    };
    const std::string name = spec.rollingShutter ? "/VID_rolling.mp4" : "/VID_global.mp4";
    clip.info = importClip(writeCameraClip(folder + name, spec.frames, 2, frameAt, imuBox));
    return clip;
}

FrameTurn fitFrameTurn(const cv::Mat& frame, const cv::Mat& panorama, const cv::Matx33d& start)
{
    FrameTurn fit;
    if (frame.empty() || frame.size() != panorama.size()) {
        return fit;
    }
    const PanoramaRays rays(frame.size());
    cv::Mat seen;
    cv::cvtColor(frame, seen, cv::COLOR_BGR2GRAY);
    // Well textured points between polar angles 35 and 145 degrees, clear of
    // the poles, of the panorama as the estimate turns it.
    const int top = int(frame.rows * 35 / 180), bottom = int(frame.rows * 145 / 180);
    cv::Mat band = cv::Mat::zeros(frame.size(), CV_8U);
    band.rowRange(top, bottom).setTo(255);
    cv::Matx33d turn = start;
    // Each pass redraws the panorama at the better estimate, so the shifts left for the tracker
    // shrink. A later pass can still fail and leave residuals of an earlier one behind, so they
    // count only when ok is set.
    for (int pass = 0; pass < 4; ++pass) {
        cv::Mat expected;
        cv::cvtColor(vetest::turnEquirectangular(panorama, turn), expected, cv::COLOR_BGR2GRAY);
        std::vector<cv::Point2f> grid;
        cv::goodFeaturesToTrack(expected, grid, 2000, 0.01, 5.0, band);
        std::vector<cv::Point2f> found;
        std::vector<uchar> status;
        std::vector<float> error;
        cv::calcOpticalFlowPyrLK(expected, seen, grid, found, status, error, cv::Size(21, 21), 3,
            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 40, 0.003));
        // Point i of the turned panorama shows the panorama at turn * ray(grid);
        // the frame shows it at ray(found).
        std::vector<cv::Vec3d> a, b;
        for (size_t i = 0; i < grid.size(); ++i) {
            if (!status[i] || found[i].y < 1 || found[i].y > frame.rows - 2) {
                continue;
            }
            cv::Point2f f = found[i];
            // The picture closes on itself in longitude, so a point tracked over a side edge comes
            // back on the other: in a frame 2000 wide, -3 becomes 1997 and 2003 becomes 3.
            f.x = std::fmod(f.x + float(frame.cols), float(frame.cols));
            a.push_back(rays.at(f));
            b.push_back(turn * rays.at(grid[i]));
        }
        if (a.size() < 50) {
            return fit;
        }
        cv::Matx33d s = bestRotation(a, b);
        // Once more without the matches far off the first fit.
        std::vector<double> r;
        for (size_t i = 0; i < a.size(); ++i) {
            r.push_back(rayAngle(s * a[i], b[i]));
        }
        // Four times the median drops bad matches: a median of 0.1 degrees gives a limit of 0.4.
        // The floor of 0.2 keeps good matches when the first fit is nearly exact. The limit is
        // never below the median, so at least half the matches stay for the second fit.
        const double limit = std::max(0.2, 4.0 * quantile(r, 0.5));
        std::vector<cv::Vec3d> ka, kb;
        fit.residuals.clear();
        for (size_t i = 0; i < a.size(); ++i) {
            if (r[i] <= limit) {
                ka.push_back(a[i]);
                kb.push_back(b[i]);
            }
        }
        s = bestRotation(ka, kb);
        for (size_t i = 0; i < ka.size(); ++i) {
            fit.residuals.push_back(rayAngle(s * ka[i], kb[i]));
        }
        // The rays in b already include the previous estimate, so s is the whole turn and replaces
        // it; multiplying the two would count the turn twice.
        turn = s;
    }
    fit.ok = true;
    fit.turn = turn;
    return fit;
}

ExportFigures measureExport(const std::string& video, const QString& folder)
{
    ExportFigures figures;
    QDir(folder).mkpath(".");
    QProcess p;
    p.start("ffmpeg", { "-v", "error", "-y", "-i", QString::fromStdString(video), folder + "/f%04d.png" });
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        return figures;
    }
    std::vector<double> lock, upright, wobble;
    cv::Matx33d first, turn = cv::Matx33d::eye();
    // ffmpeg numbers its pictures from 1, so the first is f0001.png, and the first missing number
    // ends the run.
    for (int n = 1;; ++n) {
        const cv::Mat frame = cv::imread(QString("%1/f%2.png").arg(folder).arg(n, 4, 10, QChar('0')).toStdString());
        if (frame.empty()) {
            break;
        }
        const FrameTurn fit = fitFrameTurn(frame, shutterPanorama(), turn);
        if (!fit.ok) {
            // One frame without a fit discards all figures, so the caller sees 0 frames and not
            // medians over part of the clip.
            return ExportFigures();
        }
        turn = fit.turn;
        if (n == 1) {
            first = turn;
        }
        lock.push_back(angleOf(first.t() * turn));
        // A pure pan about the vertical axis leaves this at 0, while a tilt or roll of 2 degrees
        // shows as 2.
        upright.push_back(rayAngle(turn * cv::Vec3d(0, 1, 0), cv::Vec3d(0, 1, 0)));
        // Residuals of all frames go into one pool, so a frame with more kept points weighs more
        // in the wobble figures.
        wobble.insert(wobble.end(), fit.residuals.begin(), fit.residuals.end());
        ++figures.frames;
    }
    if (lock.empty()) {
        return figures;
    }
    figures.lockMedian = quantile(lock, 0.5);
    figures.lockMax = *std::max_element(lock.begin(), lock.end());
    figures.uprightMedian = quantile(upright, 0.5);
    figures.uprightMax = *std::max_element(upright.begin(), upright.end());
    figures.wobbleMedian = quantile(wobble, 0.5);
    figures.wobbleP95 = quantile(wobble, 0.95);
    figures.wobbleP99 = quantile(wobble, 0.99);
    return figures;
}

ExportFigures exportAndMeasure(
    const SourceInfo& info, int frames, int mode, const QString& folder, const QString& name, const Tweak& tweak)
{
    OutputInfo output;
    output.taskId = name;
    output.outputFolder = folder;
    output.fileName = name;
    const QString video = folder + "/" + name + ".mp4";
    if (!exportItem(info, frames, output, mode, tweak)) {
        std::fprintf(stderr, "export %s failed\n", qPrintable(name));
        return {};
    }
    ExportFigures figures = measureExport(video.toStdString(), folder + "/" + name);
    // Pictures left behind would be counted as frames by a later, shorter export of the same name.
    QDir(folder + "/" + name).removeRecursively();
    QFile::remove(video);
    return figures;
}

void printFigures(const char* what, const ExportFigures& f)
{
    std::printf("[ measured ] %-34s %d frames: lock %.3f median %.3f max, upright %.3f median %.3f max, "
                "wobble %.3f median %.3f p95 %.3f p99 (degrees)\n",
        what, f.frames, f.lockMedian, f.lockMax, f.uprightMedian, f.uprightMax, f.wobbleMedian, f.wobbleP95,
        f.wobbleP99);
    std::fflush(stdout);
}

} // namespace pipelinetest
