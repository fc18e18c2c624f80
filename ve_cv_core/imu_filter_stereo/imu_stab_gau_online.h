#pragma once
// Online Gaussian-window stabiliser of the stereo camera model.
//
// Computes, one frame at a time, the stabilising rotation of a frame from IMU
// data that may still be growing: the camera orientation at the frame time is
// smoothed with a symmetric Gaussian window over the samples around it, a
// window one frame ahead is looked at, the result is blended with the
// smoothed orientations of the previous frames, and the rotation is pulled
// back towards identity until the crop contour of both lenses stays inside
// the source frames. The per-row rolling-shutter rotations of the frame come
// with it.
//
// The record (samples, per-sample orientations, frame times) and the
// rectifier are borrowed. Units: seconds, radians; quaternions are Eigen's.
// Results rotate the frame's orientation onto the smoothed one.
//
// Threads: no locks inside; the caller serialises the calls and guards the
// record while samples are appended.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <map>
#include <vector>

namespace velmor {

struct OrvanoMetaData;
class CamRectifier;

// State the temporal blend keeps from one frame to the next: the velocity of
// the smoothed path and the blend weights (Hp, Hm, Ha, S).
struct TemporalBlendState {
    Eigen::Vector4d velocity = Eigen::Vector4d::Zero();
    Eigen::Vector4d weights = Eigen::Vector4d(1, 0, 0, 0);
    bool started = false;
};

// State of the three-prediction blend (weights of its three predictions).
struct PredictionBlendState {
    Eigen::Vector3d weights = Eigen::Vector3d(1, 0, 0);
};

// Blends the smoothed orientation S of frame n with the smoothed orientations
// of the previous three frames (history slot = frame mod 3) and the look-ahead
// orientation A.
Eigen::Quaterniond updateRotation3(const Eigen::Quaterniond& current, const Eigen::Quaterniond* history,
    int frameCounter, const Eigen::Quaterniond& ahead, double fps, TemporalBlendState& state);
// Three predictions from the history (constant, linear, quadratic), each
// pulled towards S.
Eigen::Quaterniond updateRotation3(const Eigen::Quaterniond& current, const Eigen::Quaterniond* history,
    int frameCounter, PredictionBlendState& state);
// a moved 90 % of the way to b.
Eigen::Quaterniond updateRotation(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b);

class ImuStabGauOnline {
public:
    ImuStabGauOnline();
    ~ImuStabGauOnline();
    ImuStabGauOnline(const ImuStabGauOnline&) = delete;
    ImuStabGauOnline& operator=(const ImuStabGauOnline&) = delete;

    // Prepares the filters, the contours and the state. False (logged) for a
    // null record; a null rectifier makes every range test pass.
    [[nodiscard]] bool init(const OrvanoMetaData* record, CamRectifier* rectifier, float cropRatio, int fixedWindowSize,
        bool searchFromEnd);

    void setFilterCoefficient(int n);
    void setFilterCoefficient_bidir(int n);
    static std::vector<Eigen::Vector2d> generateSpaseContour(int width, int height, float cropRatio, int nx, int ny);

    // Frame of the record by index (pts is not used). False (logged) without a
    // record or for an index outside the frame count.
    bool getRotation(
        long long pts, int frameIndex, Eigen::Quaterniond& rotation, std::vector<Eigen::Quaterniond>& rows);
    // Frame time (camera clock) and exposure. False (logged) without a record
    // or when the frame's last row lies after the newest sample.
    bool getRotation(
        double frameTime, float exposure, Eigen::Quaterniond& rotation, std::vector<Eigen::Quaterniond>& rows);
    // The main step at time t on the IMU clock; the outputs stay untouched
    // without accumulated orientations.
    void getRotationByTime2(double time, Eigen::Quaterniond& rotation, std::vector<Eigen::Quaterniond>& rows);
    void getRsRotationByTime(double time, std::vector<Eigen::Quaterniond>& rows) const;

    Eigen::Quaterniond getRotationByWindowSize2_bidir(int sample, float fraction, int halfWidth,
        const OrvanoMetaData& record, const Eigen::MatrixXd* anglesIn, Eigen::MatrixXd* anglesOut);
    Eigen::MatrixXd getRelativeAngle2_bidir(int centre, int length, const OrvanoMetaData& record) const;

    // Crop range test with the rectifier at the full frame.
    bool ifInRange2(const std::vector<Eigen::Vector2d>& contour, const std::array<double, 4>& rotation,
        const std::vector<std::array<double, 4>>& rows) const;
    // Bisects between identity and the rotation until the crop passes.
    Eigen::Quaterniond refineRotationForCrop(const Eigen::Quaterniond& rotation,
        const std::vector<std::array<double, 4>>& rows, int, float, int& iterations) const;

    // One-sided forms (weights over the samples up to the current one); the
    // online step uses the symmetric ones.
    void getRotationByTime(double time, Eigen::Quaterniond& rotation, std::vector<Eigen::Quaterniond>& rows);
    Eigen::Quaterniond getRotationByWindowSize2(int sample, float fraction, int windowSize,
        const OrvanoMetaData& record, const Eigen::MatrixXd* anglesIn, Eigen::MatrixXd* anglesOut);
    // Row j is the rotation vector from the centre sample to sample centre - j.
    Eigen::MatrixXd getRelativeAngle2(int centre, int length, const OrvanoMetaData& record) const;
    int findBestWindowSizeIteratively(const std::vector<Eigen::Vector2d>& contour,
        const std::vector<std::array<double, 4>>& rows, int sample, float fraction, int hi,
        const OrvanoMetaData& record, int tolerance, Eigen::Quaterniond& rotation, int& iterations,
        const Eigen::MatrixXd* angles);
    int findBestWindowSizeIteratively_bidir(const std::vector<Eigen::Vector2d>& contour,
        const std::vector<std::array<double, 4>>& rows, int sample, float fraction, int hi,
        const OrvanoMetaData& record, int tolerance, Eigen::Quaterniond& rotation, int& iterations,
        const Eigen::MatrixXd* angles);
    Eigen::Vector3d getAngularVelocityVector(int sample, const OrvanoMetaData& record) const;
    Eigen::Vector3d getAngularVelocityVector2(int sample, const OrvanoMetaData& record) const;

    // Sample k and fraction f of a time among the record's samples (the
    // searchFromEnd flag picks the first guess). False with fewer than two.
    bool findSample(double time, int& k, double& f) const;

    // State, for the owner and for tests.
    const Eigen::VectorXd* getFilter(int n) const;
    const Eigen::VectorXd* getFilter_bidir(int n) const;
    const std::vector<Eigen::Vector2d>& getContour() const { return contour; }
    const std::vector<Eigen::Vector2d>& getInnerContour() const { return innerContour; }
    float getCropRatio() const { return cropRatio; }
    int getFrameCounter() const { return frameCounter; }
    const Eigen::Quaterniond& getSmoothed() const { return smoothed; }
    const Eigen::Quaterniond* getHistory() const { return history; }
    int getLastIterations() const { return lastIterations; }
    // Samples ahead of the frame's sample for the look-ahead window.
    static int lookAheadSamples(double fps);

    int rsRows = 80;
    int maxWindowSize = 1600;

private:
    // Rows, sample, fraction and orientation of a time; false (logged under
    // `function`) without accumulated orientations.
    struct FrameSamples {
        std::vector<std::array<double, 4>> rows;
        int sample = 0;
        float fraction = 0;
        Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
    };
    bool frameSamples(double time, std::vector<Eigen::Quaterniond>& rows, FrameSamples& at, const char* function) const;
    bool inRange(const Eigen::Quaterniond& q, const std::vector<std::array<double, 4>>& rows) const;
    // The widest window in [0, hi] (down to the tolerance) whose rotation
    // passes the range test; window 0 when none does.
    int bisectWindow(const std::vector<Eigen::Vector2d>& contour, const std::vector<std::array<double, 4>>& rows,
        int hi, int tolerance, bool symmetric, int sample, float fraction, const OrvanoMetaData& record,
        Eigen::Quaterniond& rotation, int& iterations, const Eigen::MatrixXd* angles);
    Eigen::Quaterniond orientationAtTime(double time) const;

    CamRectifier* rectifier = nullptr;
    std::vector<Eigen::Vector2d> contour;
    std::vector<Eigen::Vector2d> innerContour;
    const OrvanoMetaData* record = nullptr;
    float td = 0;
    float ts = 0;
    float cropRatio = 0.1f;
    std::map<int, Eigen::VectorXd> filters;
    std::map<int, Eigen::VectorXd> bidirFilters;
    int lastWindowSize = -1;
    Eigen::Quaterniond smoothed = Eigen::Quaterniond::Identity();
    Eigen::Quaterniond history[3]
        = { Eigen::Quaterniond::Identity(), Eigen::Quaterniond::Identity(), Eigen::Quaterniond::Identity() };
    int frameCounter = 0;
    int fixedWindowSize = -1;
    bool searchFromEnd = false;
    int lastIterations = 0;
    TemporalBlendState blendState;
};

} // namespace velmor
