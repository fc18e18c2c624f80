/*
 * Computes, for each video frame, the rotation that takes the shake out while the output contour
 * stays inside the lens image. init must succeed first: it keeps the record and rectifier,
 * prepares Gaussian weights and resets the state carried between frames. getRotation turns a frame
 * index or clock time into IMU time; getRotationByTime2 then smooths the orientations around it,
 * blends them with earlier frames and pulls the result back until the crop fits. Frames must come
 * in order, since history, frameCounter and blendState build on the frame before. Throughout,
 * smoothed = q · result.conjugate(), with q the measured orientation.
 */
#include "ve_cv_core/imu_filter_stereo/imu_stab_gau_online.h"

#include "base/velog.h"
#include "ve_cv_core/imu_filter_stereo/cam_rectifier.h"
#include "ve_cv_core/imu_filter_stereo/stab_utils.h"
#include "ve_cv_core/imu_filter_stereo/stab_window.h"
#include "ve_cv_core/orvane/corvath_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace velmor {

namespace {

constexpr const char* kModule = "imu_stab_gau_online";
constexpr int kBidirFilters = 500; // symmetric filters prepared by init
// Half widths count IMU samples on each side of the centre. The look-ahead window is narrower than
// the one for the frame itself.
constexpr int kFirstFrameHalfWidth = 100;
constexpr int kAheadHalfWidth = 60;
constexpr int kOneSidedLimit = 500;
constexpr int kWindowTolerance = 32;

std::array<double, 4> toArray(const Eigen::Quaterniond& q)
{
    return { q.x(), q.y(), q.z(), q.w() };
}

std::vector<std::array<double, 4>> toArrays(const std::vector<Eigen::Quaterniond>& rows)
{
    std::vector<std::array<double, 4>> out;
    out.reserve(rows.size());
    for (const Eigen::Quaterniond& r : rows) {
        out.push_back(toArray(r));
    }
    return out;
}

// The negated test also catches NaN. A quaternion without a positive length comes back unchanged,
// so callers must not take a unit result for granted.
Eigen::Quaterniond normalised(const Eigen::Quaterniond& q)
{
    const double n2 = q.coeffs().squaredNorm();
    if (!(n2 > 0)) {
        return q;
    }
    Eigen::Quaterniond r;
    r.coeffs() = q.coeffs() / std::sqrt(n2);
    return r;
}

Eigen::Quaterniond fromVector(const Eigen::Vector4d& v)
{
    Eigen::Quaterniond q;
    q.coeffs() = v;
    return q;
}

// The 4-vector of q on the same side of the sphere as `reference`.
Eigen::Vector4d alignedTo(const Eigen::Quaterniond& q, const Eigen::Vector4d& reference)
{
    return q.coeffs().dot(reference) < 0 ? Eigen::Vector4d(-q.coeffs()) : Eigen::Vector4d(q.coeffs());
}

Eigen::Quaterniond slerpTo(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double f)
{
    return normalised(blendQuat(a, b, f, kSlerpLinearDot));
}

// Both ends are excluded: 29.97 counts as thirty, 25 and 60 do not, nor does NaN. updateRotation3
// doubles its sigma and widens its velocity tolerance for such videos, as the camera turns further
// between two frames.
bool nearThirtyFps(double fps)
{
    return fps > 28 && fps < 32;
}

} // namespace

Eigen::Quaterniond updateRotation(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b)
{
    return slerpTo(a, b, 0.9);
}

// Blends the current smoothed orientation S with the last three frames and one orientation ahead.
// h is a ring of three written at index n % 3, so n must be the number of the frame being made and
// at least three frames must already be stored.
Eigen::Quaterniond updateRotation3(const Eigen::Quaterniond& current, const Eigen::Quaterniond* h, int n,
    const Eigen::Quaterniond& ahead, double fps, TemporalBlendState& state)
{
    // Quaternions as 4-vectors, all on the side of the current one so that
    // sums and differences mean what they should.
    const Eigen::Vector4d S = current.coeffs();
    // With n = 7, slots 1, 2 and 3 frames back are 0, 2 and 1. Three back is the entry the caller
    // overwrites once this frame is done, so the blend has to run before that write. Adding 3
    // keeps the index valid when n - back is negative.
    auto slot = [n](int back) { return ((n - back) % 3 + 3) % 3; };
    const Eigen::Vector4d P1 = alignedTo(h[slot(1)], S);
    const Eigen::Vector4d P2 = alignedTo(h[slot(2)], S);
    const Eigen::Vector4d P3 = alignedTo(h[slot(3)], S);
    const Eigen::Vector4d A = alignedTo(ahead, S);
    auto unit = [](const Eigen::Vector4d& v) {
        const double n2 = v.squaredNorm();
        return n2 > 0 ? Eigen::Vector4d(v / std::sqrt(n2)) : v;
    };
    // Three references to compare S with: the previous frame, the midpoint of previous and ahead,
    // and the mean of two past frames and ahead. Sums of unit quaternions are shorter than 1, so
    // each is scaled back to the sphere before distances are taken.
    const Eigen::Vector4d Hp = unit(P1);
    const Eigen::Vector4d Hm = unit((P1 + A) / 2);
    const Eigen::Vector4d Ha = unit((P2 + P1 + A) / 3);

    const bool thirty = nearThirtyFps(fps);
    const Eigen::Vector4d d = P1 - P3;
    // The velocity is the change over two frames, P1 - P3. gv is 1 when it equals the stored one
    // and falls towards 0 as they differ, so small jitter is largely ignored while a real change
    // of motion is taken over at once. Away from thirty fps a squared difference of 4e-5 gives gv
    // = 0.37, so 63 % of the new value enters.
    const double gv = std::exp(-(d - state.velocity).squaredNorm() / (thirty ? 1.6e-4 : 4e-5));
    state.velocity = gv * state.velocity + (1 - gv) * d;

    // Closeness of S to each reference, 1 for equal. The tolerance for the previous frame is much
    // wider: at a distance of 0.04, u is still 0.37 while v is practically 0.
    const double u = std::exp(-(S - Hp).squaredNorm() / 0.0016);
    const double v = std::exp(-(S - Hm).squaredNorm() / 4e-5);
    const double a = std::exp(-(S - Ha).squaredNorm() / 4e-5);
    // exp(x) - 1 maps closeness 0..1 to a weight 0..1.72. The last weight belongs to S itself and
    // grows when neither the previous frame nor the midpoint fits: u = 1 gives it 0, u = v = 0
    // gives it 1.72. One of the weights is therefore clearly positive for finite input.
    Eigen::Vector4d w(std::exp(u) - 1, std::exp(v) - 1, std::exp(a) - 1, std::exp(1 - std::max(u, v)) - 1);
    const double Z = w.sum();
    if (Z > 0) {
        w /= Z;
    }
    if (state.started) {
        // Weights close to the last frame's are mostly kept and very different ones mostly
        // replaced, which prevents flicker between the references. The first call has no earlier
        // weights and takes its own as they are.
        const double g = std::exp(-(w - state.weights).squaredNorm());
        w = (1 - g) * w + g * state.weights;
    }
    state.weights = w;
    state.started = true;

    const double sigma = thirty ? 0.002 : 0.001;
    Eigen::Vector4d out;
    for (int c = 0; c < 4; ++c) {
        // F scales the pull of the references for each quaternion component by its own velocity:
        // 4.5 at rest, sinking towards 0.5 in fast motion, so that a deliberate pan is followed
        // rather than held back. With sigma 0.001 and a velocity of 0.001, F is about 1.97.
        const double F = 4 * std::exp(-std::abs(state.velocity[c]) / sigma) + 0.5;
        const double wP = w[0] * F, wM = w[1] * F, wS = w[3];
        const double den = wM + wP + wS;
        out[c] = den > 0 ? (S[c] * wS + Hp[c] * wP + Hm[c] * wM) / den : S[c];
    }
    // Each component was divided by its own sum of weights, so the four together no longer have
    // length 1.
    return normalised(fromVector(out));
}

// Overload that works from the past alone: it predicts the current orientation from the last three
// frames and mixes S with each prediction according to how well it came true. The ring indexing
// and the need for three stored frames are the same as above.
Eigen::Quaterniond updateRotation3(
    const Eigen::Quaterniond& current, const Eigen::Quaterniond* h, int n, PredictionBlendState& state)
{
    const Eigen::Vector4d S = current.coeffs();
    auto slot = [n](int back) { return ((n - back) % 3 + 3) % 3; };
    const Eigen::Vector4d P1 = alignedTo(h[slot(1)], S);
    const Eigen::Vector4d P2 = alignedTo(h[slot(2)], S);
    const Eigen::Vector4d P3 = alignedTo(h[slot(3)], S);
    // Extrapolation of order 0, 1 and 2: no motion, steady speed, steady acceleration. For past
    // values 1, 4, 9 (P1 = 9) the predictions are 9, 14 and 16.
    const Eigen::Vector4d predictions[3] = { P1, 2 * P1 - P2, 3 * (P1 - P2) + P3 };
    Eigen::Vector4d mixes[3];
    Eigen::Vector3d w;
    for (int i = 0; i < 3; ++i) {
        const double n2 = predictions[i].squaredNorm();
        const Eigen::Vector4d p = n2 > 0 ? Eigen::Vector4d(predictions[i] / std::sqrt(n2)) : predictions[i];
        // A prediction near S (e close to 1) replaces S in its mix and earns a high weight. A far
        // one leaves S almost untouched and hardly counts.
        const double e = std::exp(-(S - p).squaredNorm() / 0.001);
        mixes[i] = e * p + (1 - e) * S;
        w[i] = std::exp(e) - 1;
    }
    const double Z = w.sum();
    // With every prediction too far off all weights are 0. The current orientation is then
    // returned and the state is left alone; the negated test also catches NaN.
    if (!(Z > 0)) {
        return current;
    }
    w /= Z;
    const double g = std::exp(-(w - state.weights).squaredNorm() / 10000);
    w = g * state.weights + (1 - g) * w;
    state.weights = w;
    const Eigen::Vector4d out = w[0] * mixes[0] + w[1] * mixes[1] + w[2] * mixes[2];
    return out.squaredNorm() > 0 ? normalised(fromVector(out)) : current;
}

ImuStabGauOnline::ImuStabGauOnline()
{
    logI(kModule, "ImuStabGauOnline", __LINE__, "online imu stabilizer is created.\n");
}

ImuStabGauOnline::~ImuStabGauOnline()
{
    logI(kModule, "~ImuStabGauOnline", __LINE__, "online imu stabilizer is destroyed.\n");
}

// Stores both pointers without copying what they point to, so record and rectifier must outlive
// their use here. A null record fails before anything is changed. A null rectifier is accepted and
// switches the crop tests off.
bool ImuStabGauOnline::init(const OrvanoMetaData* newRecord, CamRectifier* newRectifier, float newCropRatio,
    int newFixedWindowSize, bool newSearchFromEnd)
{
    if (newRecord == nullptr) {
        logE(kModule, __FUNCTION__, __LINE__, "require online imu data!\n");
        return false;
    }
    cropRatio = newCropRatio;
    fixedWindowSize = newFixedWindowSize;
    searchFromEnd = newSearchFromEnd;
    rectifier = newRectifier;
    record = newRecord;
    td = record->timeOffset;
    ts = record->readoutTime;

    // Filters are built up front so that the per-frame calls mostly only look them up. Filters
    // that exist already are kept, which makes a second init cheap.
    for (int n = 0; n <= maxWindowSize; ++n) {
        setFilterCoefficient(n);
        const Eigen::VectorXd& f = filters[n];
        if (n <= 9) {
            std::string text = "filter " + std::to_string(n) + ", filter data: ";
            char buf[32];
            for (Eigen::Index i = 0; i < f.size(); ++i) {
                std::snprintf(buf, sizeof(buf), "%.3f, ", f[i]);
                text += buf;
            }
            logD(kModule, __FUNCTION__, __LINE__, "%s\n", text.c_str());
        }
        if (n % 100 == 0) {
            logD(kModule, __FUNCTION__, __LINE__, "filter %d, filter size %d (%d x %d)\n", n, int(f.size()),
                int(f.size()), 1);
        }
    }
    for (int n = 0; n <= kBidirFilters; ++n) {
        setFilterCoefficient_bidir(n);
    }

    // The contour belongs to one lens, which takes half of the record's width.
    const int W = record->width / 2, H = record->height;
    contour = generateSpaseContour(W, H, cropRatio, 24, 12);
    innerContour = generateSpaseContour(W, H, 0.6f * cropRatio, 24, 12);
    logI(kModule, __FUNCTION__, __LINE__,
        "generate contour: frame size %d x %d, crop ratio %.3f, contour size %d x %d (total length %d)\n", W, H,
        cropRatio, 24, 12, int(contour.size()));
    std::string text = "contour data: ";
    char buf[64];
    for (size_t i = 0; i < contour.size() && i < 36; ++i) {
        std::snprintf(buf, sizeof(buf), "[%.2f, %.2f], ", contour[i].x(), contour[i].y());
        text += buf;
    }
    logD(kModule, __FUNCTION__, __LINE__, "%s\n", text.c_str());

    // A new record must not blend with frames of the last one. frameCounter 0 makes the next frame
    // a first frame, and lastWindowSize -1 means there is no earlier window to limit against.
    smoothed = Eigen::Quaterniond::Identity();
    for (Eigen::Quaterniond& h : history) {
        h = Eigen::Quaterniond::Identity();
    }
    frameCounter = 0;
    lastWindowSize = -1;
    lastIterations = 0;
    blendState = TemporalBlendState();
    return true;
}

// Negative sizes are ignored and a filter that exists is never recomputed.
void ImuStabGauOnline::setFilterCoefficient(int n)
{
    if (n < 0 || filters.count(n)) {
        return;
    }
    filters[n] = gaussianWeights(n, false);
}

void ImuStabGauOnline::setFilterCoefficient_bidir(int n)
{
    if (n < 0 || bidirFilters.count(n)) {
        return;
    }
    bidirFilters[n] = gaussianWeights(n, true);
}

// Returns null for a size that was not prepared. The lookup does not create it, unlike
// getRotationByWindowSize2.
const Eigen::VectorXd* ImuStabGauOnline::getFilter(int n) const
{
    const auto it = filters.find(n);
    return it == filters.end() ? nullptr : &it->second;
}

const Eigen::VectorXd* ImuStabGauOnline::getFilter_bidir(int n) const
{
    const auto it = bidirFilters.find(n);
    return it == bidirFilters.end() ? nullptr : &it->second;
}

std::vector<Eigen::Vector2d> ImuStabGauOnline::generateSpaseContour(int width, int height, float ratio, int nx, int ny)
{
    return sparseContour(width, height, ratio, nx, ny);
}

// Samples between the frame and the orientation ahead of it: 59.94 fps gives 17, 30 fps gives 33.
// Frames near sixty per second lie closer together, so fewer samples are needed.
int ImuStabGauOnline::lookAheadSamples(double fps)
{
    return (fps > 56 && fps < 64) ? 17 : 33;
}

bool ImuStabGauOnline::findSample(double time, int& k, double& f) const
{
    if (record == nullptr) {
        return false;
    }
    return bracketTime(record->imuTimes, time, k, f, searchFromEnd);
}

Eigen::Quaterniond ImuStabGauOnline::orientationAtTime(double time) const
{
    int k = 0;
    double f = 0;
    // A time that cannot be bracketed falls back to the first sample.
    if (!findSample(time, k, f)) {
        k = 0;
        f = 0;
    }
    return orientationAt(*record, k, f);
}

bool ImuStabGauOnline::getRotation(
    long long, int frameIndex, Eigen::Quaterniond& rotation, std::vector<Eigen::Quaterniond>& rows)
{
    if (record == nullptr) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to process: require online imu data!\n");
        return false;
    }
    if (frameIndex < 0 || frameIndex >= record->frameCount) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to process: frame index is out of range.\n");
        return false;
    }
    double t;
    // framePts counts 90,000 ticks a second, so 45,000 is 0.5 s. Without an entry for this frame
    // the time comes from the index and the frame rate, or is 0 when no rate is known.
    if (size_t(frameIndex) < record->framePts.size()) {
        t = double(record->framePts[size_t(frameIndex)]) / 90000.0;
    } else {
        t = record->fps > 0 ? frameIndex / double(record->fps) : 0.0;
    }
    t += record->videoStartTime;
    const std::vector<double>& E = record->exposureTimes;
    const std::vector<double>& D = record->exposureDurations;
    if (!E.empty() && E.size() == D.size()) {
        // Half of the exposure beyond the reference is taken off: an exposure of 0.020 against a
        // reference of 0.010 moves the frame 0.005 earlier. The lookup uses t as it stands before
        // this shift, so the order matters.
        t -= 0.5 * (exposureAt(E, D, t) - double(record->referenceExposure));
    }
    getRotationByTime2(double(td) + t, rotation, rows);
    return true;
}

bool ImuStabGauOnline::getRotation(
    double frameTime, float exposure, Eigen::Quaterniond& rotation, std::vector<Eigen::Quaterniond>& rows)
{
    if (record == nullptr) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to process: require online imu data!\n");
        return false;
    }
    // Kept in double: clock values of days would lose milliseconds in float.
    const double t = frameTime - 0.5 * (double(exposure) - double(record->referenceExposure)) + double(td);
    // The IMU data must reach half a readout past the frame time, because the last rows are
    // exposed then: with ts = 0.02, a frame at 10.00 needs samples up to 10.01. The negated
    // comparison rejects a NaN time too.
    if (record->imuTimes.empty() || !(t + double(ts) / 2 <= record->imuTimes.back())) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to process: gyro time stamp is behind frame time stamp!\n");
        return false;
    }
    getRotationByTime2(t, rotation, rows);
    return true;
}

// Fills one rotation per row group, at least one. When the time cannot be bracketed the rows are
// identities, so the caller still gets the expected number.
void ImuStabGauOnline::getRsRotationByTime(double time, std::vector<Eigen::Quaterniond>& rows) const
{
    const int count = std::max(rsRows, 1);
    int k = 0;
    double f = 0;
    if (record == nullptr || !findSample(time, k, f)) {
        rows.assign(size_t(count), Eigen::Quaterniond::Identity());
        return;
    }
    rollingShutterRows(*record, time, k, f, double(ts), count, rows);
}

Eigen::MatrixXd ImuStabGauOnline::getRelativeAngle2_bidir(int centre, int length, const OrvanoMetaData& rec) const
{
    return relativeRotationVectors(rec, centre, length, false);
}

// Smooths over n samples on each side of the given one. n is clamped to 0..maxWindowSize. angles
// from a wider window can be handed in to save computing them again, and anglesOut returns those
// used here.
Eigen::Quaterniond ImuStabGauOnline::getRotationByWindowSize2_bidir(int sample, float fraction, int n,
    const OrvanoMetaData& rec, const Eigen::MatrixXd* anglesIn, Eigen::MatrixXd* anglesOut)
{
    n = std::max(0, std::min(n, maxWindowSize));
    // A filter that was not prepared is made here, never used empty.
    setFilterCoefficient_bidir(n);
    return windowRotation(bidirFilters[n], sample, fraction, rec, anglesIn, anglesOut, false);
}

Eigen::MatrixXd ImuStabGauOnline::getRelativeAngle2(int centre, int length, const OrvanoMetaData& rec) const
{
    Eigen::MatrixXd out = Eigen::MatrixXd::Zero(std::max(length, 0), 3);
    if (length <= 0) {
        return out;
    }
    // The rows are copied backwards from the middle: length 3 asks for 5 rows and takes rows 2, 1
    // and 0. Row 0 of the result thus belongs to the centre, and a shorter window is simply the
    // top part of a longer one.
    const Eigen::MatrixXd both = relativeRotationVectors(rec, centre, 2 * length - 1, false);
    for (int j = 0; j < length; ++j) {
        out.row(j) = both.row(length - 1 - j);
    }
    return out;
}

Eigen::Quaterniond ImuStabGauOnline::getRotationByWindowSize2(int sample, float fraction, int n,
    const OrvanoMetaData& rec, const Eigen::MatrixXd* anglesIn, Eigen::MatrixXd* anglesOut)
{
    n = std::max(0, std::min(n, maxWindowSize));
    setFilterCoefficient(n);
    const Eigen::VectorXd& w = filters[n];
    const Eigen::Index L = w.size();
    Eigen::MatrixXd A;
    // Reuse relies on that row order, and on the angles having been made for the same sample and
    // fraction, which is not checked. Too few rows are not padded; the angles are computed afresh.
    if (anglesIn != nullptr && anglesIn->rows() >= L) {
        A = anglesIn->topRows(L);
    } else {
        // The window is centred on the nearer sample: a fraction of 0.5 or more moves it to the
        // next one.
        A = getRelativeAngle2(sample + (fraction >= 0.5f ? 1 : 0), static_cast<int>(L), rec);
    }
    const Eigen::Vector3d v = A.transpose() * w;
    if (anglesOut != nullptr) {
        *anglesOut = std::move(A);
    }
    return quatOfRotationVector(v).conjugate();
}

Eigen::Vector3d ImuStabGauOnline::getAngularVelocityVector(int sample, const OrvanoMetaData& rec) const
{
    return sampleIncrement(rec, sample);
}

Eigen::Vector3d ImuStabGauOnline::getAngularVelocityVector2(int sample, const OrvanoMetaData& rec) const
{
    return sampleIncrement(rec, sample);
}

bool ImuStabGauOnline::ifInRange2(const std::vector<Eigen::Vector2d>& points, const std::array<double, 4>& q,
    const std::vector<std::array<double, 4>>& rows) const
{
    // Without a rectifier the answer here is false, whereas inRange says true. Callers that go
    // past inRange, as bisectWindow does, must test for a null rectifier themselves.
    if (rectifier == nullptr) {
        return false;
    }
    // The test is made against the whole frame. It changes the rectifier, although this method is
    // const: a crop set earlier is gone afterwards, and no other thread may map through the same
    // rectifier meanwhile.
    rectifier->updateCropParams(false, 0);
    return contourInsideLenses(*rectifier, rectifier->getRig(), points, q, rows, 1);
}

bool ImuStabGauOnline::inRange(const Eigen::Quaterniond& q, const std::vector<std::array<double, 4>>& rows) const
{
    // Without a rectifier there is no lens to leave.
    return rectifier == nullptr || ifInRange2(contour, toArray(q), rows);
}

// Turns a rotation that leaves the lens back towards identity, just far enough to fit. Identity
// itself is not tested: it is the answer when no tried rotation passes.
Eigen::Quaterniond ImuStabGauOnline::refineRotationForCrop(const Eigen::Quaterniond& rotation,
    const std::vector<std::array<double, 4>>& rows, int, float, int& iterations) const
{
    iterations = 0;
    if (inRange(rotation, rows)) {
        return rotation;
    }
    // A vector part this short is a turn of at most about 0.002 radians, too small to be worth
    // searching.
    if (rotation.vec().squaredNorm() <= 1e-6) {
        return Eigen::Quaterniond::Identity();
    }
    // The short way from identity: the bisection closes on one side of the sphere.
    Eigen::Quaterniond hi = rotation.w() < 0 ? fromVector(-rotation.coeffs()) : rotation;
    Eigen::Quaterniond lo = Eigen::Quaterniond::Identity();
    // lo is identity or has passed, hi has failed. Both have w >= 0, so comparing the vector parts
    // is enough to tell that they have met. A turn of 0.2 radians takes 7 halvings; 64 is only an
    // upper bound.
    while ((lo.vec() - hi.vec()).squaredNorm() > 1e-6 && iterations < 64) {
        const Eigen::Quaterniond m = slerpTo(lo, hi, 0.5);
        if (inRange(m, rows)) {
            lo = m;
        } else {
            hi = m;
        }
        ++iterations;
    }
    return lo;
}

// Finds a wide window whose rotation still fits, between 0 (taken as fitting) and hi (taken as
// failing, not tried again). The search assumes that widening a window that fails does not make it
// fit.
int ImuStabGauOnline::bisectWindow(const std::vector<Eigen::Vector2d>& points,
    const std::vector<std::array<double, 4>>& rows, int hi, int tolerance, bool symmetric, int sample, float fraction,
    const OrvanoMetaData& rec, Eigen::Quaterniond& rotation, int& iterations, const Eigen::MatrixXd* angles)
{
    auto window = [&](int n, const Eigen::MatrixXd* in) {
        return symmetric ? getRotationByWindowSize2_bidir(sample, fraction, n, rec, in, nullptr)
                         : getRotationByWindowSize2(sample, fraction, n, rec, in, nullptr);
    };
    iterations = 0;
    // Window 0 is the fallback, so rotation matches the returned lo even when every try fails.
    rotation = window(0, nullptr);
    int lo = 0;
    // With hi = 100 and tolerance 32, two failures go 50, 25 and end at window 0, two passes end
    // at 75. From 500 it takes 4 tries. The tolerance must be at least 1: with neighbouring lo and
    // hi, mid equals lo and a pass would make no progress.
    while (std::abs(hi - lo) > tolerance) {
        const int mid = (lo + hi) / 2;
        const Eigen::Quaterniond tried = window(mid, angles);
        ++iterations;
        if (rectifier == nullptr || ifInRange2(points, toArray(tried), rows)) {
            lo = mid;
            rotation = tried;
        } else {
            hi = mid;
        }
    }
    return lo;
}

int ImuStabGauOnline::findBestWindowSizeIteratively_bidir(const std::vector<Eigen::Vector2d>& points,
    const std::vector<std::array<double, 4>>& rows, int sample, float fraction, int hi, const OrvanoMetaData& rec,
    int tolerance, Eigen::Quaterniond& rotation, int& iterations, const Eigen::MatrixXd* angles)
{
    return bisectWindow(points, rows, hi, tolerance, true, sample, fraction, rec, rotation, iterations, angles);
}

int ImuStabGauOnline::findBestWindowSizeIteratively(const std::vector<Eigen::Vector2d>& points,
    const std::vector<std::array<double, 4>>& rows, int sample, float fraction, int hi, const OrvanoMetaData& rec,
    int tolerance, Eigen::Quaterniond& rotation, int& iterations, const Eigen::MatrixXd* angles)
{
    return bisectWindow(points, rows, hi, tolerance, false, sample, fraction, rec, rotation, iterations, angles);
}

// Gathers what both smoothing paths need for time t. A time that cannot be bracketed uses sample
// 0, together with the identity rows from getRsRotationByTime.
bool ImuStabGauOnline::frameSamples(
    double t, std::vector<Eigen::Quaterniond>& rows, FrameSamples& at, const char* function) const
{
    if (record == nullptr || record->imuOrientations.empty()) {
        logE(kModule, function, __LINE__, "failed to process: require pre-accumulated imu data!\n");
        return false;
    }
    getRsRotationByTime(t, rows);
    at.rows = toArrays(rows);
    double f = 0;
    if (!findSample(t, at.sample, f)) {
        at.sample = 0;
        f = 0;
    }
    at.fraction = static_cast<float>(f);
    at.orientation = orientationAt(*record, at.sample, f);
    return true;
}

// When no samples are available, rotation and all state from earlier frames stay as they were.
void ImuStabGauOnline::getRotationByTime2(double t, Eigen::Quaterniond& rotation, std::vector<Eigen::Quaterniond>& rows)
{
    FrameSamples at;
    if (!frameSamples(t, rows, at, __FUNCTION__)) {
        return;
    }
    const OrvanoMetaData& rec = *record;
    const std::vector<std::array<double, 4>>& rowArrays = at.rows;
    const int k = at.sample;
    const float fraction = at.fraction;
    const Eigen::Quaterniond& q = at.orientation;
    int iterations = 0;
    Eigen::Quaterniond result;
    if (frameCounter < 1) {
        Eigen::MatrixXd angles;
        // The angles of the widest window are kept so that the bisection can reuse them for each
        // narrower one.
        result = getRotationByWindowSize2_bidir(k, fraction, kFirstFrameHalfWidth, rec, nullptr, &angles);
        if (!inRange(result, rowArrays)) {
            // The widest window that passed (window 0, no turn, when none did).
            findBestWindowSizeIteratively_bidir(contour, rowArrays, k, fraction, kFirstFrameHalfWidth, rec,
                kWindowTolerance, result, iterations, &angles);
        }
        smoothed = q * result.conjugate();
        history[0] = smoothed;
    } else {
        const Eigen::Quaterniond W
            = getRotationByWindowSize2_bidir(k, fraction, kFirstFrameHalfWidth, rec, nullptr, nullptr);
        const Eigen::Quaterniond S = q * W.conjugate();
        const int last = static_cast<int>(std::min(rec.imuTimes.size(), rec.imuOrientations.size())) - 1;
        // The sample ahead is held to at most the last but one: of 1000 samples, k = 990 plus 33
        // becomes 998. Near the end of the data the look-ahead therefore shrinks.
        const int a = std::max(0, std::min(std::max(last - 1, 0), k + lookAheadSamples(rec.fps)));
        const Eigen::Quaterniond Wa = getRotationByWindowSize2_bidir(a, 0.f, kAheadHalfWidth, rec, nullptr, nullptr);
        const Eigen::Quaterniond A = rec.imuOrientations[size_t(a)] * Wa.conjugate();
        Eigen::Quaterniond blended;
        // The three-frame blend needs all of history filled. Frames 1 and 2 blend only with the
        // frame before, whose slot is then simply frameCounter - 1.
        if (frameCounter > 2) {
            blended = updateRotation3(S, history, frameCounter, A, rec.fps, blendState);
        } else {
            blended = slerpTo(S, history[frameCounter - 1], 0.9);
        }
        // Converts the blended orientation into the rotation to apply: q · C.conjugate() gives the
        // blend back.
        const Eigen::Quaterniond C = normalised(blended.conjugate() * q);
        result = refineRotationForCrop(C, rowArrays, 0, 0.f, iterations);
        // History takes the orientation after the crop refinement, so the next frames continue
        // from what was really used, not from the wish before it.
        smoothed = q * result.conjugate();
        history[frameCounter % 3] = smoothed;
    }
    rotation = result;
    lastIterations = iterations;
    ++frameCounter;
    logD(kModule, __FUNCTION__, __LINE__, "frame time %.3f, frame count %d, iter %d\n", t, frameCounter, iterations);
}

// Variant with a one-sided window whose size may only change slowly. It keeps its memory in
// lastWindowSize and leaves history, frameCounter and blendState alone. A positive fixedWindowSize
// skips both the crop test and the size limit.
void ImuStabGauOnline::getRotationByTime(double t, Eigen::Quaterniond& rotation, std::vector<Eigen::Quaterniond>& rows)
{
    FrameSamples at;
    if (!frameSamples(t, rows, at, __FUNCTION__)) {
        return;
    }
    const OrvanoMetaData& rec = *record;
    const std::vector<std::array<double, 4>>& rowArrays = at.rows;
    const int k = at.sample;
    const float fraction = at.fraction;
    const Eigen::Quaterniond& q = at.orientation;
    int iterations = 0;
    int window;
    Eigen::Quaterniond result;
    if (fixedWindowSize > 0) {
        window = fixedWindowSize;
        result = getRotationByWindowSize2(k, fraction, window, rec, nullptr, nullptr);
    } else {
        Eigen::MatrixXd angles;
        window = kOneSidedLimit;
        result = getRotationByWindowSize2(k, fraction, window, rec, nullptr, &angles);
        if (!inRange(result, rowArrays)) {
            window = findBestWindowSizeIteratively(
                contour, rowArrays, k, fraction, kOneSidedLimit, rec, kWindowTolerance, result, iterations, &angles);
        }
        if (lastWindowSize >= 0) {
            // A jump in window size would show as a jolt, so the size grows by at most 5 % and
            // shrinks by at most 10 % a frame, with 10 as the least allowance. After 400 the next
            // lies in 360..420, after 100 in 90..110.
            const int grow = std::max(10, lastWindowSize / 20);
            const int shrink = std::max(10, lastWindowSize / 10);
            const int limited = std::max(0, std::min(std::max(window, lastWindowSize - shrink), lastWindowSize + grow));
            if (limited != window) {
                window = limited;
                // The result has to be made again, as it belonged to the size before the limit.
                result = getRotationByWindowSize2(k, fraction, window, rec, &angles, nullptr);
            }
        }
    }
    lastWindowSize = window;
    smoothed = q * result.conjugate();
    rotation = result;
    lastIterations = iterations;
    logD(kModule, __FUNCTION__, __LINE__, "frame time %.3f, win size %4d, iter %d\n", t, window, iterations);
}

} // namespace velmor
