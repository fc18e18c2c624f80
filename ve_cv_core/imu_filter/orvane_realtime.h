#pragma once
// Real-time gyro integrator: turns a stream of gyroscope and accelerometer
// samples into per-frame camera orientations for stabilisation. Per sample it
// integrates the gyroscope, runs the orientation filter of its work mode and
// derives a smoothed heading correction; per frame it answers, by time, with the
// full orientation, the anti-shake orientation and one orientation per
// rolling-shutter row group. Samples may come in batches of any size while other
// threads query frames; old samples are discarded in blocks.
//
// Work modes: 0 and 2 complementary filter with simple smoothing, 1 gyroscope
// only, 3 complementary filter with adaptive smoothing at 802 Hz, 4 VQF with
// adaptive smoothing at the given sample period. Times are seconds on the IMU
// clock; queries take frame times and look up at frame time + td.

#include "ve_cv_core/imu_filter/imu_complementary.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>
#include <mutex>
#include <vector>

namespace velmor {

class VQF;

class OrvanoRealTime {
public:
    OrvanoRealTime(int workMode, bool upsideDown, double td, double ts, double samplePeriod);
    // td and ts from the camera type; mode 4 is not prepared by this constructor.
    OrvanoRealTime(int cameraType, int workMode, bool upsideDown);
    ~OrvanoRealTime();
    OrvanoRealTime(const OrvanoRealTime&) = delete;
    OrvanoRealTime& operator=(const OrvanoRealTime&) = delete;

    void reset();
    void turnOnGravity(bool on);
    void setWorkMode(int mode) { workMode = mode; }
    void isUpSideDown(bool on) { upsideDown = on; }
    void setTdTs(double newTd, double newTs)
    {
        td = newTd;
        ts = newTs;
    }
    void setBufferRange(int erase, int maxCount)
    {
        eraseCount = erase;
        maxSamples = maxCount;
    }
    void setTdTsFromCamParams(int width, int fps);
    void setGravityCorrection() { complementary.continuousGravityCorrection(); }
    static double get_alpha(double rate, double tau);

    bool parseIMU(const std::vector<Eigen::Vector3d>& gyro, const std::vector<Eigen::Vector3d>& acc,
        const std::vector<double>& sampleTimes);
    bool parseSHR(const std::vector<double>& frameExposureTimes, const std::vector<double>& frameExposures);
    int pushQuaternion(const Eigen::Quaterniond& q, double t);
    void clearOldData();

    bool getFullAndAntiQuaternionByTime(double t, Eigen::Quaterniond& full, Eigen::Quaterniond& anti);
    bool getRsQuaternionByTime(double t, std::vector<Eigen::Quaterniond>& rows);
    bool getThetasByTime(double t, std::vector<Eigen::Matrix3f>& out);
    bool getRotationByTime(double t, Eigen::Matrix3d& R);

    int getWorkMode() const { return workMode; }
    double getTd() const { return td; }
    double getTs() const { return ts; }

private:
    void resetLocked();
    void setAdaptiveRate(double f);
    Eigen::Quaterniond headingCorrection(const Eigen::Quaterniond& q) const;
    Eigen::Quaterniond smoothSimple(
        const Eigen::Quaterniond& state, const Eigen::Quaterniond& raw, bool firstSample) const;
    Eigen::Quaterniond smoothAdaptive(const Eigen::Quaterniond& raw);
    void discardOld();
    double exposureShifted(double t);
    // Row orientations relative to the frame centre at t + td; true when the
    // samples cover the whole readout.
    bool rowsAt(double t, std::vector<Eigen::Quaterniond>& rows);

    int cameraType = -1;
    int workMode = 0;
    double td = 0.0;
    double ts = 0.0;
    int rsRows = 80;
    IMU_GYROQUATERNION gyroIntegrator;
    std::vector<Eigen::Quaterniond> gyroQuats;
    IMU_COMPLEMENTARY complementary;
    std::vector<Eigen::Quaterniond> fullQuats;
    std::shared_ptr<VQF> vqf;
    double smoothGain = 0.005;
    double smoothOffset = 0.0;
    std::vector<Eigen::Quaterniond> antiQuats;
    Eigen::Quaterniond antiState = Eigen::Quaterniond::Identity();
    bool upsideDown = false;
    std::vector<Eigen::Quaterniond> gyroOnlyQuats;
    Eigen::Quaterniond gyroOnlyState = Eigen::Quaterniond::Identity();
    Eigen::Matrix3d gyroOnlyRotation = Eigen::Matrix3d::Identity();
    Eigen::Quaterniond gyroOnlyLast = Eigen::Quaterniond::Identity();
    bool gyroOnlyStarted = false;
    double refSpeed = 500.0;
    double degPerRad = 57.29577951308232;
    double rate = 802.0;
    double speedScale = 45951.215169492025;
    double alphaSlow = 0.0012461057576585999;
    double alphaFast = 0.012391414182144844;
    double refFraction = 0.5;
    double smoothedSpeed = 0.0;
    Eigen::Quaterniond lastRaw = Eigen::Quaterniond::Identity();
    std::vector<double> times;
    std::vector<double> exposureTimes;
    std::vector<double> exposures;
    int antiHint = 0;
    int exposureHint = 0;
    int gyroOnlyHint = 0;
    int timeHint = 0;
    int eraseCount = 30000;
    int maxSamples = 40000;
    std::mutex mutex;
};

} // namespace velmor
