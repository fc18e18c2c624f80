/*
 * Makes stabilised lens maps while IMU packages are still arriving. init opens the file and hands
 * its emptied record to the online stabiliser; setImuData integrates each gyro package into
 * orientations and appends it to that record; generateMap asks the stabiliser for a rotation and
 * lets the rectifier fill the maps, which getMap copies out. imuMutex guards the record between
 * the appending and the rotation query. init must succeed first, since the other two steps refuse
 * to run without it.
 */
#include "ve_cv_core/imu_filter_stereo/stab_online_handle.h"

#include "base/velog.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/imu_filter_stereo/cam_rectifier.h"
#include "ve_cv_core/imu_filter_stereo/imu_stab_gau_online.h"
#include "ve_cv_core/imu_filter_stereo/stab_utils.h"
#include "ve_cv_core/orvane/corvath_parser.h"

#include <cmath>
#include <cstdio>

namespace velmor {

namespace {

constexpr const char* kModule = "stabilize_handle";

// Infinity fails as well as NaN; an empty list passes.
bool finite3(const std::vector<std::array<double, 3>>& v)
{
    for (const std::array<double, 3>& s : v) {
        if (!std::isfinite(s[0]) || !std::isfinite(s[1]) || !std::isfinite(s[2])) {
            return false;
        }
    }
    return true;
}

// Removes the oldest n entries, so five entries with n = 2 keep the last three. The count is
// clamped because erasing past the end is undefined.
template <typename T> void dropFront(std::vector<T>& v, size_t n)
{
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

} // namespace

StabOnlineHandle::StabOnlineHandle()
{
    logI(kModule, "StabOnlineHandle", __LINE__, "online stabilization module is created.\n");
}

StabOnlineHandle::~StabOnlineHandle()
{
    close();
    online.reset();
    logI(kModule, "~StabOnlineHandle", __LINE__, "online stabilization module is destroyed.\n");
}

const OrvanoMetaData* StabOnlineHandle::getMetaData() const
{
    if (!parser) {
        logE(kModule, __FUNCTION__, __LINE__, "fail to get: meta data is not parsed.\n");
        return nullptr;
    }
    // The const of this method does not reach through the parser pointer, so the cast is what
    // makes the call go to a const parser.
    return static_cast<const OrvanoParser&>(*parser).getMetaData();
}

bool StabOnlineHandle::init(
    const std::string& path, int step, float cropRatio, int fixedWindowSize, bool searchFromEnd, bool dump)
{
    // Refused before anything is touched, so a running session carries on unchanged.
    if (inited) {
        logW(kModule, __FUNCTION__, __LINE__, "online stabilization module has already been inited.\n");
        return false;
    }
    if (path.empty()) {
        logE(kModule, __FUNCTION__, __LINE__,
            "failed to init: online method is not completed, use offline video file instead.\n");
        return false;
    }
    if (!open(path, step, false, false, -1, -1, 20, dump)) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to init: open video file error %s.\n", path.c_str());
        return false;
    }
    OrvanoMetaData* record = parser->getMetaData();
    if (record != nullptr) {
        // Only received packages are kept: the file's samples have another
        // integration origin and would put the time line out of order.
        std::lock_guard<std::mutex> lock(imuMutex);
        if (!record->imuTimes.empty()) {
            logI(kModule, __FUNCTION__, __LINE__, "%d imu samples of the file are replaced by online packages.\n",
                int(record->imuTimes.size()));
        }
        // setImuData appends to the first four lists in step, one entry per sample, so they must
        // start out equally long.
        record->imuTimes.clear();
        record->gyro.clear();
        record->accel.clear();
        record->imuOrientations.clear();
        record->levelledOrientations.clear();
    }
    // Built in a local and moved into the member only after its init succeeds, so a failure leaves
    // the member as it was.
    auto stabiliser = std::make_unique<ImuStabGauOnline>();
    if (!stabiliser->init(record, rectifier.get(), cropRatio, fixedWindowSize, searchFromEnd)) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to init: init error.\n");
        return false;
    }
    online = std::move(stabiliser);
    // With a null record the stabilised modes answer 3, while the plain modes still work.
    imuProcessed = record != nullptr;
    // An empty path doubles as the switch that turns dumping off in setImuData.
    dumpPath = dump ? path + ".dump_online.txt" : std::string();
    packageCount = 0;
    lastImuTime = 0;
    imuOrientation = Eigen::Quaterniond::Identity();
    lastRotation = Eigen::Quaterniond::Identity();
    inited = true;
    logI(kModule, __FUNCTION__, __LINE__, "online stabilization module is inited.\n");
    return true;
}

// All checks come before the first change of state, so a rejected package leaves the orientation,
// the clock and the record untouched.
bool StabOnlineHandle::setImuData(const std::vector<std::array<double, 3>>& acc,
    const std::vector<std::array<double, 3>>& gyro, const std::vector<double>& times)
{
    if (!inited || !online) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to get map: module is not inited!\n");
        return false;
    }
    if (acc.size() != gyro.size() || gyro.size() != times.size()) {
        logE(kModule, __FUNCTION__, __LINE__, "input data size mismatch!\n");
        return false;
    }
    if (times.empty()) {
        logE(kModule, __FUNCTION__, __LINE__, "empty imu data!\n");
        return false;
    }
    bool finiteTimes = true;
    for (double t : times) {
        finiteTimes = finiteTimes && std::isfinite(t);
    }
    // The orientation carries over from one package to the next, so a single NaN let in would
    // spoil every later one.
    if (!finiteTimes || !finite3(acc) || !finite3(gyro)) {
        logE(kModule, __FUNCTION__, __LINE__, "invalid imu data: value is not a number!\n");
        return false;
    }
    // Starting the clock at the package's own first time makes the first step zero, so the first
    // sample gets the identity orientation.
    if (packageCount == 0) {
        lastImuTime = times[0];
        imuOrientation = Eigen::Quaterniond::Identity();
    }
    // First-order integration with the rate as a pure quaternion on the right.
    std::vector<Eigen::Quaterniond> orientations(times.size());
    Eigen::Quaterniond q = imuOrientation;
    for (size_t i = 0; i < times.size(); ++i) {
        // The first sample is measured from the end of the previous package, which closes the gap
        // between packages: after 1.000, samples at 1.005 and 1.010 both get a step of 0.005.
        const double dt = times[i] - (i == 0 ? lastImuTime : times[i - 1]);
        if (dt < 0) {
            logE(kModule, __FUNCTION__, __LINE__, "invalid imu data: detect decreasing gyro time stamp!\n");
        }
        // Eigen's constructor takes w first, so the leading 0 is the scalar part.
        const Eigen::Quaterniond rate(0, gyro[i][0], gyro[i][1], gyro[i][2]);
        // The factor 0.5 is there because a quaternion holds half angles. From identity, a rate of
        // 0.2 about z over 0.01 s adds 0.5 * 0.01 * 0.2 = 0.001 to z, a turn of about 0.002 rad.
        q.coeffs() += 0.5 * dt * (q * rate).coeffs();
        // Each addition lengthens the quaternion slightly, and without this the error would build
        // up over the samples.
        q.normalize();
        orientations[i] = q;
    }
    lastImuTime = times.back();
    imuOrientation = q;
    ++packageCount;

    {
        // Integration is already finished, so the lock covers only the appending and trimming, and
        // a rotation query waits briefly.
        std::lock_guard<std::mutex> lock(imuMutex);
        OrvanoMetaData* record = parser->getMetaData();
        if (record != nullptr) {
            for (size_t i = 0; i < times.size(); ++i) {
                record->accel.emplace_back(acc[i][0], acc[i][1], acc[i][2]);
                record->gyro.emplace_back(gyro[i][0], gyro[i][1], gyro[i][2]);
            }
            record->imuTimes.insert(record->imuTimes.end(), times.begin(), times.end());
            record->imuOrientations.insert(record->imuOrientations.end(), orientations.begin(), orientations.end());
            // The floor of 1 matters because a negative limit cast to size_t would become huge and
            // switch the trimming off.
            const size_t cap = size_t(std::max(maxImuSamples, 1));
            if (record->gyro.size() > cap) {
                // With a cap of 1000, 990 samples held and 30 arriving, the 20 oldest go. All four
                // lists lose the same number, so an index still means one sample. Integration is
                // not disturbed, as it continues from imuOrientation and lastImuTime and not from
                // the lists.
                const size_t drop = record->gyro.size() - cap;
                dropFront(record->gyro, drop);
                dropFront(record->accel, drop);
                dropFront(record->imuTimes, drop);
                dropFront(record->imuOrientations, drop);
            }
        }
    }
    // Written after the lock is released, so slow file output does not hold up a rotation query.
    if (!dumpPath.empty()) {
        writeDump(acc, gyro, times, orientations);
    }
    logD(
        kModule, __FUNCTION__, __LINE__, "stabilizer received one package of %d sample imu data.\n", int(times.size()));
    return true;
}

void StabOnlineHandle::writeDump(const std::vector<std::array<double, 3>>& acc,
    const std::vector<std::array<double, 3>>& gyro, const std::vector<double>& times,
    const std::vector<Eigen::Quaterniond>& orientations)
{
    std::FILE* file = nullptr;
    fopenab(&file, dumpPath); // appended to, never through a link
    if (file == nullptr) {
        logW(kModule, __FUNCTION__, __LINE__, "failed to open dump file %s\n", dumpPath.c_str());
        // A dump that cannot be opened costs only the log: the package is already stored and
        // setImuData still returns true.
        return;
    }
    // The counter was already raised for this package, so subtracting one labels the first package
    // 0.
    std::fprintf(file, "package %d ........\n", packageCount - 1);
    for (size_t i = 0; i < times.size(); ++i) {
        const Eigen::Quaterniond& o = orientations[i];
        // The orientation is printed with w first, unlike the x, y, z, w order in which Eigen
        // stores its coefficients.
        std::fprintf(file,
            "data %d: acc [%.6f, %.6f, %.6f], gyro [%.6f, %.6f, %.6f], gyro accum [%.6f, %.6f, %.6f, %.6f], pts "
            "%.6f\n",
            int(i), acc[i][0], acc[i][1], acc[i][2], gyro[i][0], gyro[i][1], gyro[i][2], o.w(), o.x(), o.y(), o.z(),
            times[i]);
    }
    std::fclose(file);
    logD(kModule, __FUNCTION__, __LINE__, "write one package of %d sample imu data to file %s.\n", int(times.size()),
        dumpPath.c_str());
}

// On a non-zero code the caller's maps are left as they were.
int StabOnlineHandle::getMap(StereoMaps& maps, StabilizeMode mode, double frameTime, float exposure)
{
    const int code = generateMap(mode, frameTime, exposure);
    if (code == 0) {
        copyMaps(maps);
    }
    return code;
}

int StabOnlineHandle::plainMaps(int m)
{
    StepTimer timer;
    // The rectifier is shared by all modes, so a flag left set by an earlier rectified-source call
    // has to be cleared.
    rectifier->useRectifiedRig = false;
    rectifier->updateCropParams(m == UndistortRectify, 0);
    rectifier->undistortAndRectify(meshX, meshY, lens0MapX, lens0MapY, true);
    rectifier->undistortAndRectify(meshX, meshY, lens1MapX, lens1MapY, false);
    timer.end(__FILE__, "get lut");
    logD(kModule, "generateMap", __LINE__, "successfully generated undistort-and-rectify maps %s\n",
        m == UndistortRectify ? "" : "(no cropping)");
    return 0;
}

int StabOnlineHandle::stabilisedMaps(
    int m, bool byIndex, int frameIndex, long long pts, double frameTime, float exposure)
{
    if (!imuProcessed) {
        logE(kModule, "generateMap", __LINE__, "fail to process: imu data is not ready!\n");
        return 3;
    }
    // Calls by time pass index 0 and are not subject to this check.
    if (byIndex && frameIndex < 0) {
        logE(kModule, "generateMap", __LINE__, "fail to process: frame index %d is invalid!\n", frameIndex);
        return 4;
    }
    rectifier->useRectifiedRig = m == AntiShakeAntiRsRectifiedSource || m == AntiShakeAntiRsRectifiedSourceNoCrop;
    Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
    std::vector<Eigen::Quaterniond> rows;
    {
        // The stabiliser works on the record that setImuData grows and trims; the lock keeps the
        // lists from moving during the query and is released before the slower map making.
        std::lock_guard<std::mutex> lock(imuMutex);
        StepTimer timer;
        const bool ok = byIndex ? online->getRotation(pts, frameIndex, rotation, rows)
                                : online->getRotation(frameTime, exposure, rotation, rows);
        timer.end(__FILE__, "get rotation");
        // A failed query may have left partial output, so both results are reset. The maps are
        // then made without shake or row correction, and the call still returns 0.
        if (!ok) {
            rotation = Eigen::Quaterniond::Identity();
            rows.clear();
        }
    }
    lastRotation = rotation;
    const bool crop = m == AntiShakeAntiRs || m == AntiShakeAntiRsRectifiedSource;
    rectifier->updateCropParams(crop, online->getCropRatio());
    StepTimer timer;
    // Both lenses get the same rotation and rows, so the two views are corrected alike.
    rectifier->rectifyWithAntiShake(meshX, meshY, lens0MapX, lens0MapY, true, rotation, rows);
    rectifier->rectifyWithAntiShake(meshX, meshY, lens1MapX, lens1MapY, false, rotation, rows);
    timer.end(__FILE__, "get lut");
    logD(kModule, "generateMap", __LINE__, "successfully generated rectified anti-shake anti-rs maps %s\n",
        crop ? "" : "(no cropping)");
    return 0;
}

namespace {

bool isPlain(int m)
{
    return m == UndistortRectify || m == UndistortRectifyNoCrop;
}

// These four modes share one path; stabilisedMaps tells them apart by whether they crop and
// whether the source is already rectified.
bool isOnline(int m)
{
    return m == AntiShakeAntiRs || m == AntiShakeAntiRsNoCrop || m == AntiShakeAntiRsRectifiedSource
        || m == AntiShakeAntiRsRectifiedSourceNoCrop;
}

} // namespace

int StabOnlineHandle::generateMap(StabilizeMode mode, int frameIndex, long long pts)
{
    return mapsFor(mode, true, frameIndex, pts, 0.0, 0.f);
}

int StabOnlineHandle::generateMap(StabilizeMode mode, double frameTime, float exposure)
{
    // The index 0 and pts -1 are only fillers, since neither is read when byIndex is false.
    return mapsFor(mode, false, 0, -1, frameTime, exposure);
}

// Common end of both generateMap forms. Returns 0 on success, 2 before init, 3 without IMU data, 4
// for a negative frame index and 5 for an unknown mode.
int StabOnlineHandle::mapsFor(
    StabilizeMode mode, bool byIndex, int frameIndex, long long pts, double frameTime, float exposure)
{
    if (!inited || !online) {
        logE(kModule, "generateMap", __LINE__, "failed to get map: module is not inited!\n");
        return 2;
    }
    const int m = static_cast<int>(mode);
    // Plain modes leave before the frame lookup, so their maps depend on neither frame nor time.
    if (isPlain(m)) {
        return plainMaps(m);
    }
    if (isOnline(m)) {
        const int index = byIndex ? frameFromPts(frameIndex, pts) : 0;
        return stabilisedMaps(m, byIndex, index, pts, frameTime, exposure);
    }
    logE(kModule, "generateMap", __LINE__, "unknown stabilization mode\n");
    return 5;
}

} // namespace velmor
