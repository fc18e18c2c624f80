/*
 * Picks for each frame of a finished recording how wide a Gaussian window may smooth the camera
 * orientation while the crop contour still maps inside the source images, and returns the
 * smoothing rotation together with the rolling-shutter rows. Both processImu overloads validate
 * their input, reduce it to one record plus a list of frame times, and end in runCommonTail, which
 * prepares the filters and starts the window search on up to four threads. The search leaves a
 * coarse size per frame in windowSizes; getRotationByIndex tests that size again and narrows it to
 * a step of one. A processImu call has to come before the per-frame queries, since they read the
 * record, the frame times and the sizes it leaves behind.
 */
#include "ve_cv_core/imu_filter_stereo/imu_stab_gaussian.h"

#include "base/velog.h"
#include "ve_cv_core/imu_filter_stereo/cam_rectifier.h"
#include "ve_cv_core/imu_filter_stereo/stab_utils.h"
#include "ve_cv_core/imu_filter_stereo/stab_window.h"
#include "ve_cv_core/orvane/corvath_parser.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/projector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

namespace velmor {

namespace {

constexpr const char* kModule = "imu_stab_gaussian";
constexpr double kPi = 3.14159265358979323846;
// Both overloads reject larger counts before anything is sized by them. Indices up to this bound
// also convert to float exactly, which the float frame times rely on.
constexpr int kMaxFrames = 1 << 24; // about 155 hours at 30 frames per second

Eigen::Quaterniond conj(const Eigen::Quaterniond& q)
{
    return q.conjugate();
}

// Order is x, y, z, w. fromArray has to mirror it, because Eigen's four-number constructor takes w
// first.
std::array<double, 4> toArray(const Eigen::Quaterniond& q)
{
    return { q.x(), q.y(), q.z(), q.w() };
}

Eigen::Quaterniond fromArray(const std::array<double, 4>& a)
{
    return Eigen::Quaterniond(a[3], a[0], a[1], a[2]);
}

// Levelled orientation of a camera orientation o: the rotation about the
// viewing axis set to zero.
Eigen::Quaterniond levelled(const Eigen::Quaterniond& o)
{
    // Only the direction of the viewing axis (third column of the rotation matrix) survives: phi
    // is its azimuth and theta its elevation after a quarter turn about x, and the roll is never
    // read. The fixed factors B, D and E undo the change of axes. The identity shows it: phi is
    // pi/2, theta is 0, and the final product is the identity again.
    const double c = std::sqrt(0.5);
    const Eigen::Quaterniond A(c, -c, 0, 0);
    const Eigen::Quaterniond p = A * o;
    const double x = p.x(), y = p.y(), z = p.z(), w = p.w();
    const double phi = std::atan2(2 * (y * z - w * x), 2 * (w * y + x * z));
    // Rounding can push the argument slightly past 1 in size, where asin returns NaN; the clamp
    // prevents that.
    const double theta = std::asin(std::max(-1.0, std::min(1.0, 2 * (x * x + y * y) - 1)));
    const Eigen::Quaterniond Y(std::cos(phi / 2), 0, std::sin(phi / 2), 0);
    const Eigen::Quaterniond X(std::cos(theta / 2), std::sin(theta / 2), 0, 0);
    const Eigen::Quaterniond B(0.5, 0.5, 0.5, 0.5);
    const Eigen::Quaterniond D(c, c, 0, 0);
    const Eigen::Quaterniond E(0, 0, 0, -1);
    return D * B * Y * X * E;
}

bool finiteTimes(const std::vector<double>& t)
{
    for (double v : t) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// At least two finite IMU times spanning a positive time and one gyro sample per time.
bool imuUsable(const std::vector<double>& times, size_t gyroCount)
{
    // The size test has to come first, since back() and front() on an empty vector are undefined.
    return times.size() >= 2 && gyroCount == times.size() && finiteTimes(times) && times.back() - times.front() > 0;
}

} // namespace

ImuStabGaussian::ImuStabGaussian()
{
    logI(kModule, "ImuStabGaussian", __LINE__, "imu stabilizer is created.\n");
}

ImuStabGaussian::~ImuStabGaussian()
{
    logI(kModule, "~ImuStabGaussian", __LINE__, "imu stabilizer is destroyed.\n");
}

// The record and the rectifier are borrowed and must stay alive as long as this object is queried.
// Invalid input returns before any member changes, so an earlier result survives a failed call.
bool ImuStabGaussian::processImu(const OrvanoMetaData* newRecord, CamRectifier* newRectifier, float newCropRatio)
{
    // A frame count beyond any real video (a damaged file) would size the frame times.
    if (newRecord == nullptr || newRecord->gyro.empty() || !imuUsable(newRecord->imuTimes, newRecord->gyro.size())
        || newRecord->frameCount > kMaxFrames || newRecord->framePts.size() > size_t(kMaxFrames)) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to process imu: invalid imu data!\n");
        return false;
    }
    // Both flags drop before the data is replaced, so sizes belonging to the old record are not
    // taken as ready for the new one.
    processed = false;
    windowsReady = false;
    cropRatio = newCropRatio;
    rectifier = newRectifier;
    gravityCorrection = false; // the older record carries no levelled orientations
    sourceProjectors.clear();
    outputProjectors.clear();
    ownedRecord.reset();
    record = newRecord;
    td = record->timeOffset;
    ts = record->readoutTime;

    frameTimes.clear();
    // Without presentation times the frames are spaced evenly by fps. With them, the number of
    // frame times follows the list and not frameCount, which is why the frame counters further
    // down look at both.
    if (record->framePts.empty()) {
        const int n = std::max(0, record->frameCount);
        frameTimes.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            frameTimes[size_t(i)] = static_cast<float>(static_cast<float>(i) / record->fps + record->videoStartTime);
        }
    } else {
        frameTimes.resize(record->framePts.size());
        for (size_t i = 0; i < record->framePts.size(); ++i) {
            // The stamps are divided as 90 kHz ticks: 180000 becomes 2.0 s, to which the video
            // start time is added.
            frameTimes[i]
                = static_cast<float>(static_cast<float>(record->framePts[i]) / 90000.0f + record->videoStartTime);
        }
    }
    const std::vector<double>& T = record->exposureTimes;
    const std::vector<double>& D = record->exposureDurations;
    // Exposure correction needs one duration per exposure time; lists of unequal length are
    // ignored and the frame times stay as they are.
    if (!T.empty() && T.size() == D.size()) {
        const size_t n = std::min(frameTimes.size(), size_t(std::max(0, record->frameCount)));
        for (size_t i = 0; i < n; ++i) {
            const float E = static_cast<float>(exposureAt(T, D, frameTimes[i]));
            // The time moves by half the difference from the reference exposure, and a longer
            // exposure moves it earlier. With a reference of 0.010 s, an exposure of 0.020 s gives
            // a shift of -0.005 s. The exposure is looked up at the time before correction.
            frameTimes[i] = static_cast<float>(frameTimes[i]) + (E - record->referenceExposure) * (-0.5f);
        }
    }
    return runCommonTail();
}

// Takes over both projector lists and copies the metadata into a record this object owns, so the
// later steps work the same as for a borrowed record. Range tests then go through the projectors,
// as rectifier is set to null. As in the other overload, a rejected input leaves the members
// unchanged.
bool ImuStabGaussian::processImu(const OrvaneMetadata& metadata, const ImuInfo& imu, ProjectorList newSources,
    ProjectorList newOutputs, float newCropRatio, bool newGravityCorrection)
{
    // The count in the video information wins; the one in the metadata is used only when the first
    // is zero or negative.
    const int64_t videoFrames = metadata.videoInfo.frameCount > 0 ? metadata.videoInfo.frameCount : 0;
    const int64_t frameCount = videoFrames > 0 ? videoFrames : metadata.frameCount;
    // No orientations at all is accepted, but a list shorter than the IMU times is not: the
    // levelling loop below reads one orientation for each time.
    const bool orientationsUsable
        = imu.imu_orientations.empty() || imu.imu_orientations.size() >= metadata.imuTimes.size();
    // Source and output projectors are used in pairs, one pair per lens, hence the demand for
    // equal list sizes.
    if (newSources.empty() || newSources.size() != newOutputs.size() || frameCount <= 0 || frameCount > kMaxFrames
        || !metadata.hasImu || !imuUsable(metadata.imuTimes, metadata.gyro.size()) || !orientationsUsable) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to process imu: invalid imu data!\n");
        return false;
    }
    processed = false;
    windowsReady = false;
    cropRatio = newCropRatio;
    sourceProjectors = std::move(newSources);
    outputProjectors = std::move(newOutputs);
    gravityCorrection = newGravityCorrection;
    rectifier = nullptr;

    auto rec = std::make_unique<OrvanoMetaData>();
    rec->frameCount = static_cast<int32_t>(frameCount);
    const double fps = metadata.fps > 0 ? metadata.fps : metadata.videoInfo.fps;
    rec->fps = static_cast<float>(fps);
    rec->duration = static_cast<float>(metadata.videoInfo.duration);
    rec->width = metadata.videoInfo.width;
    rec->height = metadata.videoInfo.height;
    if (!metadata.videoInfo.framePts.empty()) {
        rec->framePts = metadata.videoInfo.framePts[0];
    }
    rec->gyro = metadata.gyro;
    rec->accel = metadata.accel;
    rec->imuTimes = metadata.imuTimes;
    rec->referenceExposure = static_cast<float>(metadata.referenceExposure);
    rec->exposureTimes = metadata.exposureTimes;
    rec->exposureDurations = metadata.exposureDurations;
    rec->imuOrientations = imu.imu_orientations;
    rec->timeOffset = static_cast<float>(metadata.timeOffset);
    rec->readoutTime = static_cast<float>(metadata.readoutTime);
    rec->videoStartTime = static_cast<float>(metadata.videoStartTime);
    rec->videoEndTime = static_cast<float>(metadata.videoEndTime);
    rec->hasRig = true;
    rec->hasImu = true;
    if (!imu.imu_orientations.empty()) {
        const size_t n = rec->imuTimes.size();
        rec->levelledOrientations.resize(n);
        for (size_t k = 0; k < n; ++k) {
            Eigen::Quaterniond F = levelled(imu.imu_orientations[k]);
            if (k >= 1) {
                // q and -q are the same rotation, yet blending neighbours of opposite sign would
                // go the long way round. The relative rotation r shows the case: alpha lies in 0
                // to pi, so 2 * alpha exceeds pi exactly when r.w() is negative. With r.w() =
                // -0.5, alpha is 120 degrees, the doubled angle 240, and F is negated. Each sample
                // is compared with its already corrected predecessor, so the order of the loop
                // matters.
                const Eigen::Quaterniond r = conj(rec->levelledOrientations[k - 1]) * F;
                const double alpha = std::atan2(r.vec().norm(), r.w());
                if (std::abs(2 * alpha) > kPi) {
                    F.coeffs() = -F.coeffs();
                }
            }
            rec->levelledOrientations[k] = F;
        }
    }
    ownedRecord = std::move(rec);
    record = ownedRecord.get();
    td = record->timeOffset;
    ts = record->readoutTime;

    frameTimes.clear();
    // The largest key decides the length, so the list can be shorter than frameCount. The lower
    // bound of -1 makes n zero when the map holds only negative keys.
    if (!metadata.frameTimes.empty()) {
        // The map may name frames past the video; only the video's frames are kept.
        const int64_t largest = std::max<int64_t>(metadata.frameTimes.rbegin()->first, -1);
        const int64_t n = std::min<int64_t>(largest + 1, frameCount);
        frameTimes.assign(size_t(std::max<int64_t>(n, 0)), 0.0);
        // Runs backwards so that a frame missing from the map can copy the time of the frame after
        // it, which is already filled in. With keys 0 and 3, frames 2 and 1 both take the time of
        // frame 3.
        for (int64_t i = n - 1; i >= 0; --i) {
            const auto it = metadata.frameTimes.find(static_cast<int32_t>(i));
            if (it != metadata.frameTimes.end()) {
                frameTimes[size_t(i)] = it->second;
            } else if (i + 1 < n) {
                frameTimes[size_t(i)] = frameTimes[size_t(i + 1)];
            }
        }
    } else if (record->framePts.empty() || metadata.videoInfo.videoTimescale <= 0) {
        frameTimes.resize(size_t(frameCount));
        for (int64_t i = 0; i < frameCount; ++i) {
            frameTimes[size_t(i)] = static_cast<double>(i) / record->fps + record->videoStartTime;
        }
    } else {
        // Stamps are in units of the video's own timescale here, not in the fixed 90 kHz of the
        // other overload.
        const float scale = static_cast<float>(metadata.videoInfo.videoTimescale);
        frameTimes.resize(record->framePts.size());
        for (size_t i = 0; i < record->framePts.size(); ++i) {
            frameTimes[i]
                = static_cast<float>(static_cast<float>(record->framePts[i]) / scale + record->videoStartTime);
        }
    }
    const std::vector<double>& T = record->exposureTimes;
    const std::vector<double>& D = record->exposureDurations;
    if (!T.empty() && T.size() == D.size()) {
        const size_t n = std::min(frameTimes.size(), size_t(frameCount));
        // An exposure 0.020 s above the reference moves the frame 0.010 s earlier, or 0.002 s
        // earlier for HDR.
        const double divisor = metadata.hdr ? 10.0 : 2.0;
        for (size_t i = 0; i < n; ++i) {
            frameTimes[i] -= (exposureAt(T, D, frameTimes[i]) - metadata.referenceExposure) / divisor;
        }
    }
    return runCommonTail();
}

// Both overloads finish here, after record, td, ts and frameTimes are set; the search reads all
// four.
bool ImuStabGaussian::runCommonTail()
{
    StepTimer timer;
    // The filters are built before any thread starts. The workers then only look them up in the
    // map, so it needs no lock. Sizes left from an earlier call are kept by setFilterCoefficient.
    for (int n = 0; n <= maxWindowSize; ++n) {
        setFilterCoefficient(n);
        const Eigen::VectorXd& f = filters[n];
        if (n <= 9) {
            std::string text;
            char buf[32];
            for (Eigen::Index i = 0; i < f.size(); ++i) {
                std::snprintf(buf, sizeof(buf), "%.3f, ", f[i]);
                text += buf;
            }
            logD(kModule, "processImu", __LINE__, "filter %d, filter data: %s\n", n, text.c_str());
        }
        if (n % 100 == 0) {
            logD(kModule, "processImu", __LINE__, "filter %d, filter size %d (%d x %d)\n", n, int(f.size()),
                int(f.size()), 1);
        }
    }
    timer.end(__FILE__, "calc filter coeff");
    timer.restart();
    estimateWindowSizeAndRotations2(*record);
    timer.end(__FILE__, "calc window size");
    // Reading the stop flag also clears it, so the next processImu can run. A request that arrives
    // at any moment up to here makes the call return false and leaves processed false, even if the
    // search had already finished.
    if (stopRequested.exchange(false)) {
        return false;
    }
    processed = true;
    return true;
}

// Returns -1 before a record is set. Otherwise it is the smallest of the frame count, a positive
// frameLimit and the number of frame times: 100 frames with 90 times and no limit give 90.
int ImuStabGaussian::getNumProcessedFrames() const
{
    if (record == nullptr) {
        return -1;
    }
    int n = (frameLimit > 0 && frameLimit < record->frameCount) ? frameLimit : record->frameCount;
    // Never more frames than there are frame times to answer for.
    return std::min(n, static_cast<int>(frameTimes.size()));
}

// Unlike getNumProcessedFrames, this goes by the frame times alone and needs no record. It sets
// the length of windowSizes and the bound of the search.
int ImuStabGaussian::processedFrameCount() const
{
    const int size = static_cast<int>(frameTimes.size());
    return (frameLimit > 0 && frameLimit < size) ? frameLimit : size;
}

// Inserts into the shared map, so it must not run while other threads read the filters. Negative
// sizes and sizes already present are ignored.
void ImuStabGaussian::setFilterCoefficient(int n)
{
    if (n < 0 || filters.count(n)) {
        return;
    }
    filters[n] = gaussianWeights(n, true);
}

// Returns null for a size that has not been prepared. The pointer stays valid when further sizes
// are added, as std::map does not move its entries.
const Eigen::VectorXd* ImuStabGaussian::getFilter(int n) const
{
    const auto it = filters.find(n);
    return it == filters.end() ? nullptr : &it->second;
}

bool ImuStabGaussian::levels(const OrvanoMetaData& rec) const
{
    // Levelling needs the levelled orientations; without them the window is
    // smoothed as without gravity correction.
    return gravityCorrection && !rec.imuOrientations.empty() && !rec.levelledOrientations.empty();
}

Eigen::Vector3d ImuStabGaussian::getAngularVelocityVector(int k, const OrvanoMetaData& rec) const
{
    return sampleIncrement(rec, k);
}

Eigen::Vector3d ImuStabGaussian::getAngularVelocityVector2(int k, const OrvanoMetaData& rec) const
{
    return getAngularVelocityVector(k, rec);
}

Eigen::MatrixXd ImuStabGaussian::getRelativeAngle2(int centre, int length, const OrvanoMetaData& rec) const
{
    return relativeRotationVectors(rec, centre, length, levels(rec));
}

// Safe to call from the search workers as far as the filter map goes, since it never inserts.
// cacheOut, when given, receives the relative rotations of this window; cacheIn hands such a table
// back. The searches fill it at the widest window and reuse it for narrower ones.
Eigen::Quaterniond ImuStabGaussian::getRotationByWindowSize2(int sample, float fraction, int n,
    const OrvanoMetaData& rec, const Eigen::MatrixXd* cacheIn, Eigen::MatrixXd* cacheOut) const
{
    // Out-of-range sizes are clamped and not refused: with maxWindowSize at 1600, a request for
    // 2000 is answered with window 1600.
    n = std::max(0, std::min(n, maxWindowSize));
    Eigen::VectorXd local;
    const Eigen::VectorXd* w = getFilter(n);
    if (w == nullptr) {
        // Not prepared yet: computed here, never inserted while the map is shared.
        local = gaussianWeights(n, true);
        w = &local;
    }
    return windowRotation(*w, sample, fraction, rec, cacheIn, cacheOut, levels(rec));
}

// Shared entry check of the per-frame queries. The caller's name is passed in so that the log line
// points to the query that failed.
bool ImuStabGaussian::frameUsable(int frame, const char* function) const
{
    if (record == nullptr) {
        logE(kModule, function, __LINE__, "fail to process: bad imu data.\n");
        return false;
    }
    if (frame < 0 || frame >= static_cast<int>(frameTimes.size())) {
        logE(kModule, function, __LINE__, "fail to process: frame index is out of range.\n");
        return false;
    }
    return true;
}

Eigen::Quaterniond ImuStabGaussian::orientationAt(int sample, double fraction) const
{
    // The namespace prefix is required: the member of the same name hides the free function inside
    // the class. The record must be set, as it is dereferenced without a test.
    return velmor::orientationAt(*record, sample, fraction);
}

// An unusable frame leaves rows untouched. A frame whose time cannot be bracketed by the IMU
// samples still gets the full number of rows, all identity.
void ImuStabGaussian::getRsRotationByIndex(int frame, std::vector<Eigen::Quaterniond>& rows) const
{
    if (!frameUsable(frame, __FUNCTION__)) {
        return;
    }
    const int count = std::max(rsRows, 1);
    rows.assign(size_t(count), Eigen::Quaterniond::Identity());
    // Adding td takes the frame time to the clock of the IMU samples. The sum is the middle of the
    // readout, not its start.
    const double c = double(td) + frameTimes[size_t(frame)];
    int a;
    double u;
    if (!bracketTime(record->imuTimes, c, a, u)) {
        return;
    }
    rollingShutterRows(*record, c, a, u, double(ts), count, rows);
}

// An unusable frame leaves q untouched, while missing orientations or a time outside the samples
// give the identity.
void ImuStabGaussian::getFullRotationByIndex(int frame, Eigen::Quaterniond& q) const
{
    if (!frameUsable(frame, __FUNCTION__)) {
        return;
    }
    if (record->imuOrientations.empty()) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to process: require accumulated gyro angles.\n");
        q = Eigen::Quaterniond::Identity();
        return;
    }
    int a;
    double u;
    if (!bracketTime(record->imuTimes, double(td) + frameTimes[size_t(frame)], a, u)) {
        q = Eigen::Quaterniond::Identity();
        return;
    }
    q = orientationAt(a, u);
}

// Smooths at each row's own time instead of once per frame. The rows spread evenly from c - ts/2
// to c + ts/2: a readout of 0.020 s puts the first row 0.010 s before c and the last 0.010 s
// after. Rows whose time cannot be bracketed stay identity.
void ImuStabGaussian::getRsFullRotationByIndex(int frame, std::vector<Eigen::Quaterniond>& rows) const
{
    if (!frameUsable(frame, __FUNCTION__)) {
        return;
    }
    const int count = std::max(rsRows, 1);
    const double c = double(td) + frameTimes[size_t(frame)];
    // A frame beyond windowSizes, for instance before the search has sized it, falls back to
    // window 0.
    const int n = frame < windowSizes.size() ? static_cast<int>(windowSizes[frame]) : 0;
    // A single row has no spacing; the test avoids a division by zero.
    const double spacing = count > 1 ? double(ts) / (count - 1) : 0.0;
    rows.assign(size_t(count), Eigen::Quaterniond::Identity());
    for (int k = 0; k < count; ++k) {
        int a;
        double u;
        if (bracketTime(record->imuTimes, c - double(ts) / 2 + k * spacing, a, u)) {
            rows[size_t(k)] = getRotationByWindowSize2(a, static_cast<float>(u), n, *record, nullptr, nullptr);
        }
    }
}

// ---- window search ----

std::vector<Eigen::Vector2d> ImuStabGaussian::generateSpaseContour(int width, int height, float ratio, int nx, int ny)
{
    return sparseContour(width, height, ratio, std::max(nx, 1), std::max(ny, 1));
}

// Without a rectifier or a record the test fails, whereas ifInRange2_projector passes when it has
// no projectors.
bool ImuStabGaussian::ifInRange2_rectifier(const std::vector<Eigen::Vector2d>& points, const std::array<double, 4>& q,
    const std::vector<std::array<double, 4>>& rows) const
{
    if (rectifier == nullptr || record == nullptr) {
        return false;
    }
    return contourInsideLenses(*rectifier, record->rig, points, q, rows, 2);
}

// Each contour point is mapped twice. The first pass uses the frame rotation alone to learn which
// source row the point lands on; the second adds that row's rolling-shutter rotation, and its
// result is what gets tested. One point that cannot be projected, or falls outside, fails the
// whole contour.
bool ImuStabGaussian::ifInRange2_projector(const std::vector<Eigen::Vector2d>& points, const std::array<double, 4>& q,
    const std::vector<std::array<double, 4>>& rows) const
{
    if (sourceProjectors.empty()) {
        return true;
    }
    const int W = sourceProjectors[0]->width, H = sourceProjectors[0]->height;
    const int N = static_cast<int>(rows.size());
    // Scales a source pixel row to an index among the N row rotations. With H = 1080 and N = 80,
    // pixel row 1079 maps to 79 and row 540 to about 39.5. Size and limits come from the first
    // source projector and serve for the other lenses too.
    const double rowScale = double(N - 1) / double(H - 1);
    const double limitX = W - 1 + 0.001, limitY = H - 1 + 0.001;
    auto offsetOf = [](const Projector& p, int i) { return p.roi.size() > size_t(i) ? p.roi[size_t(i)] : 0; };
    const Eigen::Quaterniond Q = fromArray(q);
    const size_t lenses = std::min(sourceProjectors.size(), outputProjectors.size());
    for (size_t b = 0; b < lenses; ++b) {
        const Projector& out = *outputProjectors[b];
        const Projector& src = *sourceProjectors[b];
        // Pixel of the source for an output pixel under the row-major rotation M;
        // false when either projection has no answer.
        auto map = [&](const Eigen::Vector2d& p, const std::array<double, 9>& M, float& sx, float& sy) {
            // Contour points and results are relative to the region of interest: its offset is
            // added before the output projection and taken off after the source projection.
            float x, y, z;
            if (!out.backward2Point(static_cast<float>(p.x() + offsetOf(out, 0)),
                    static_cast<float>(p.y() + offsetOf(out, 1)), x, y, z)) {
                return false;
            }
            float v[3];
            for (int i = 0; i < 3; ++i) {
                // The indices i, 3 + i and 6 + i walk down a column of the row-major matrix, so
                // the ray is multiplied by the transpose, which for a rotation is the inverse.
                v[i] = static_cast<float>(M[size_t(i)] * x + M[size_t(3 + i)] * y + M[size_t(6 + i)] * z);
            }
            if (!src.forward2Pixel(v[0], v[1], v[2], sx, sy)) {
                return false;
            }
            sx -= static_cast<float>(offsetOf(src, 0));
            sy -= static_cast<float>(offsetOf(src, 1));
            return true;
        };
        for (const Eigen::Vector2d& p : points) {
            float sx, sy;
            if (!map(p, quatToMatrixD(Q), sx, sy)) {
                return false;
            }
            Eigen::Quaterniond P = Q;
            // Interpolation needs a pair of rows; with fewer than two the frame rotation is tested
            // alone.
            if (N >= 2) {
                int k;
                double u;
                pickRowPair(sy, rowScale, N, N - 3, k, u);
                P = Q * blendQuat(fromArray(rows[size_t(k)]), fromArray(rows[size_t(k + 1)]), u, 0.95);
            }
            if (!map(p, quatToMatrixD(P), sx, sy)) {
                return false;
            }
            // Written as a negated conjunction so that a NaN coordinate fails as well. At a width
            // of 1920, sx must lie between -0.001 and 1919.001.
            if (!(sx > -0.001 && sx < limitX && sy > -0.001 && sy < limitY)) {
                return false;
            }
        }
    }
    return true;
}

bool ImuStabGaussian::ifInRange2(const std::vector<Eigen::Vector2d>& points, const std::array<double, 4>& q,
    const std::vector<std::array<double, 4>>& rows) const
{
    return rectifier != nullptr ? ifInRange2_rectifier(points, q, rows) : ifInRange2_projector(points, q, rows);
}

// Changes the borrowed rectifier. It therefore has to run before the workers start, and
// getRotationByIndex, which calls it too, must not overlap with a search on the same rectifier.
void ImuStabGaussian::resetRectifierCrop()
{
    if (rectifier != nullptr) {
        rectifier->updateCropParams(false, 0);
    }
}

void ImuStabGaussian::estimateWindowSizeAndRotations2(const OrvanoMetaData& rec)
{
    windowsReady = false;
    const int P = processedFrameCount();
    // A fixed size skips the search and leaves windowsReady false, which makes getRotationByIndex
    // apply the size directly, without a range test.
    if (fixedWindowSize > 0) {
        windowSizes = Eigen::VectorXd::Constant(P, fixedWindowSize);
        logI(kModule, __FUNCTION__, __LINE__, "set window size: fixed window size %d, processed frames %d\n",
            fixedWindowSize, P);
        return;
    }
    int W, H;
    if (rectifier != nullptr) {
        // The contour lives in one lens's output frame, whatever width the record gives.
        W = rectifier->getVidWidth();
        H = rectifier->getVidHeight();
    } else if (!outputProjectors.empty()) {
        W = outputProjectors[0]->width;
        H = outputProjectors[0]->height;
    } else {
        W = rec.width;
        H = rec.height;
    }
    contour = generateSpaseContour(W, H, cropRatio, 2, 2);
    logI(kModule, __FUNCTION__, __LINE__,
        "generate contour: frame size %d x %d, crop ratio %.3f, contour size %d x %d (total length %d)\n", W, H,
        cropRatio, 2, 2, int(contour.size()));
    std::string text;
    char buf[64];
    for (const Eigen::Vector2d& p : contour) {
        std::snprintf(buf, sizeof(buf), "[%.2f, %.2f], ", p.x(), p.y());
        text += buf;
    }
    logD(kModule, __FUNCTION__, __LINE__, "contour data: %s\n", text.c_str());

    // Starting from zero gives frames that a stop request leaves unsearched a defined size.
    windowSizes = Eigen::VectorXd::Zero(P);
    // The tests read the rectifier's crop; it is set once here, not by the workers.
    resetRectifierCrop();
    StepTimer timer;
    std::atomic<int> next { 0 };
    auto worker = [&]() {
        for (;;) {
            if (stopRequested.load()) {
                return;
            }
            // The atomic counter hands each frame to exactly one worker. Since searchFrame writes
            // only its own element of windowSizes, no lock is needed.
            const int i = next.fetch_add(1);
            if (i >= P) {
                return;
            }
            searchFrame(i);
        }
    };
    // The calling thread works as well, so at most three more are started. With no frames it runs
    // alone and returns at once.
    const int workers = std::max(1, std::min(4, P));
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; ++t) {
        pool.emplace_back(worker);
    }
    worker();
    // All workers must be finished before gradientLimit, which takes the whole vector of sizes.
    for (std::thread& t : pool) {
        t.join();
    }
    logI(kModule, __FUNCTION__, __LINE__, "processed %d frames in total\n", P);
    gradientLimit(windowSizes, windowGradientLimit);
    timer.end(__FILE__, "1st pass total");
    windowsReady = true;
}

// Runs on several threads at once. It tries the widest allowed window first and bisects only if
// that fails; a frame whose time cannot be bracketed keeps size 0.
void ImuStabGaussian::searchFrame(int i)
{
    std::vector<Eigen::Quaterniond> rowsQ;
    getRsRotationByIndex(i, rowsQ);
    std::vector<std::array<double, 4>> rows;
    rows.reserve(rowsQ.size());
    for (const Eigen::Quaterniond& r : rowsQ) {
        rows.push_back(toArray(r));
    }
    int a;
    double u;
    int chosen = 0;
    if (bracketTime(record->imuTimes, double(td) + frameTimes[size_t(i)], a, u)) {
        const int N = static_cast<int>(record->imuTimes.size());
        // There are a samples before sample a and N - a - 2 after sample a + 1; the smaller number
        // is the room on both sides. Rooms up to 1000 are raised to 1000, so a = 300 still starts
        // at 1000, and maxWindowSize caps the result afterwards.
        const int room = std::min(N - a - 2, a);
        int hi = room < 1001 ? 1000 : room;
        hi = std::min(hi, maxWindowSize);
        Eigen::MatrixXd cache;
        const Eigen::Quaterniond Q = getRotationByWindowSize2(a, static_cast<float>(u), hi, *record, nullptr, &cache);
        if (ifInRange2(contour, toArray(Q), rows)) {
            chosen = hi;
        } else if (std::abs(hi) >= 33) {
            int lo = 0;
            // lo is a window that passed, or 0, and hi one that failed. The loop stops once they
            // are at most 32 apart: from 1000 the gap shrinks through 500, 250, 125 and about 63,
            // so five tests are enough. The remaining precision is left to getRotationByIndex.
            do {
                const int mid = (lo + hi) / 2;
                const Eigen::Quaterniond M
                    = getRotationByWindowSize2(a, static_cast<float>(u), mid, *record, &cache, nullptr);
                if (ifInRange2(contour, toArray(M), rows)) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            } while (std::abs(hi - lo) > 32);
            chosen = lo;
        }
    }
    windowSizes[i] = chosen;
    if (i % 100 == 0) {
        logI(kModule, "operator()", __LINE__, "processed %d frames ...\n", i);
    }
}

// On a null record, a bad index or a time that cannot be bracketed, q and rows stay as the caller
// passed them.
void ImuStabGaussian::getRotationByIndex(int frame, Eigen::Quaterniond& q, std::vector<Eigen::Quaterniond>& rows)
{
    if (record == nullptr) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to process: bad imu data.\n");
        return;
    }
    if (frame < 0 || frame >= processedFrameCount() || frame >= windowSizes.size()) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to process: frame index is out of range.\n");
        return;
    }
    int a;
    double u;
    if (!bracketTime(record->imuTimes, double(td) + frameTimes[size_t(frame)], a, u)) {
        return;
    }
    const int stored = static_cast<int>(windowSizes[frame]);
    if (!windowsReady) {
        q = getRotationByWindowSize2(a, static_cast<float>(u), stored, *record, nullptr, nullptr);
        getRsRotationByIndex(frame, rows);
        return;
    }
    getRsRotationByIndex(frame, rows);
    std::vector<std::array<double, 4>> rowArrays;
    rowArrays.reserve(rows.size());
    for (const Eigen::Quaterniond& r : rows) {
        rowArrays.push_back(toArray(r));
    }
    resetRectifierCrop();
    // The stored size is tested again because gradientLimit ran after the search and may have
    // changed it.
    int hi = stored;
    int finalWindow = hi;
    int iterations = 0;
    Eigen::MatrixXd cache;
    const Eigen::Quaterniond Q = getRotationByWindowSize2(a, static_cast<float>(u), hi, *record, nullptr, &cache);
    if (ifInRange2(contour, toArray(Q), rowArrays)) {
        q = Q;
    } else if (std::abs(hi) < 2) {
        q = getRotationByWindowSize2(a, static_cast<float>(u), 0, *record, nullptr, nullptr);
        finalWindow = 0;
    } else {
        // The answer is the widest window that passed (window 0 when none
        // did), not merely the last one tried, which may have failed.
        int lo = 0;
        Eigen::Quaterniond passed = getRotationByWindowSize2(a, static_cast<float>(u), 0, *record, nullptr, nullptr);
        // Narrows to a step of one. With a stored size of 10 and windows up to 6 passing, 5
        // passes, 7 fails and 6 passes, giving window 6 after three iterations.
        while (std::abs(hi - lo) > 1) {
            const int mid = (lo + hi) / 2;
            const Eigen::Quaterniond tried
                = getRotationByWindowSize2(a, static_cast<float>(u), mid, *record, &cache, nullptr);
            ++iterations;
            if (ifInRange2(contour, toArray(tried), rowArrays)) {
                lo = mid;
                passed = tried;
            } else {
                hi = mid;
            }
        }
        q = passed;
        finalWindow = lo;
    }
    logV(kModule, __FUNCTION__, __LINE__, "frame %d, 2nd winsize %d, 3rd winsize %d, iter %d\n", frame, stored,
        finalWindow, iterations);
}

// Expects hi to have failed already and does not test it. Returns the last window that passed with
// its rotation in q, or window 0, which is not tested. The tolerance must be at least 1: at a gap
// of 1, mid equals lo and a pass would move nothing.
int ImuStabGaussian::findBestWindowSizeIteratively(const std::vector<Eigen::Vector2d>& points,
    const std::vector<std::array<double, 4>>& rows, int sample, float fraction, int hi, const OrvanoMetaData& rec,
    int tolerance, Eigen::Quaterniond& q, int& iterations, const Eigen::MatrixXd* cache) const
{
    iterations = 0;
    if (!(tolerance < std::abs(hi))) {
        q = getRotationByWindowSize2(sample, fraction, 0, rec, nullptr, nullptr);
        return 0;
    }
    int lo = 0;
    q = getRotationByWindowSize2(sample, fraction, 0, rec, nullptr, nullptr);
    while (std::abs(hi - lo) > tolerance) {
        const int mid = (lo + hi) / 2;
        const Eigen::Quaterniond tried = getRotationByWindowSize2(sample, fraction, mid, rec, cache, nullptr);
        ++iterations;
        if (ifInRange2(points, toArray(tried), rows)) {
            lo = mid;
            q = tried;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// The same search as searchFrame for a free time, which must already be on the IMU clock because
// td is not added. initialWindow reports the widest window tried, or 0 if the time cannot be
// bracketed.
int ImuStabGaussian::getWindowSizeByTime2(double time, const std::vector<Eigen::Vector2d>& points,
    const std::vector<std::array<double, 4>>& rows, const OrvanoMetaData& rec, int& initialWindow,
    int& iterations) const
{
    iterations = 0;
    initialWindow = 0;
    int a;
    double u;
    if (!bracketTime(rec.imuTimes, time, a, u)) {
        return 0;
    }
    const int N = static_cast<int>(rec.imuTimes.size());
    const int room = std::min(N - a - 2, a);
    int hi = room < 1001 ? 1000 : room;
    hi = std::min(hi, maxWindowSize);
    initialWindow = hi;
    const Eigen::Quaterniond Q = getRotationByWindowSize2(a, static_cast<float>(u), hi, rec, nullptr, nullptr);
    if (ifInRange2(points, toArray(Q), rows)) {
        return hi;
    }
    if (std::abs(hi) < 33) {
        return 0;
    }
    Eigen::Quaterniond q;
    // A tolerance of 32 matches searchFrame. No cache is passed, so each trial works without a
    // table of relative rotations, and the rotation q found on the way is dropped; only the size
    // is returned.
    return findBestWindowSizeIteratively(points, rows, a, static_cast<float>(u), hi, rec, 32, q, iterations, nullptr);
}

} // namespace velmor
