#pragma once
// Gyroscope bias from video: a few 21-frame stretches of a clip are played,
// their stitched grey frames go to the visual-inertial odometry together with
// the IMU record, and the biases it reports are stored in the item's metadata.
// This is the render thread's bookkeeping without the GPU; the render worker
// supplies the grey frames and the estimator through the interfaces below.

#include "app/project/data/renderconfig.h"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace biasestimation {

struct BiasRange {
    int start = 0;
    int end = 0;
    bool operator==(const BiasRange& o) const { return start == o.start && end == o.end; }
};

// The stretches to analyse for a clip of frameCount frames at frameRate.
std::vector<BiasRange> planBiasRanges(long long frameCount, double frameRate);

// Each component limited to [-0.1047, 0.1047] rad/s.
constexpr double kBiasLimit = 0.1047;
Eigen::Vector3d clampBias(const Eigen::Vector3d& bias);

// A range counts valid when the exposure at its last estimate is at most 11 ms;
// a range without any estimate is invalid.
bool rangeValid(const std::vector<double>& rangeTimes, const std::vector<double>& exposureTimes,
    const std::vector<double>& exposures);

// A frame is fed unless it repeats the previous frame's time.
bool shouldFeed(const std::vector<double>& frameTimes, int frame);

// The estimator as the run uses it (the worker wraps velmor::VIO).
class Estimator {
public:
    virtual ~Estimator() = default;
    // Resets and gives the whole IMU record of the item.
    virtual void begin(const RenderConfig& config) = 0;
    virtual void reset() = 0;
    // Feeds the grey frame of time t (IMU clock); the bias found so far.
    virtual Eigen::Vector3d feed(double t, int frame) = 0;
};

class Host {
public:
    virtual ~Host() = default;
    virtual RenderConfig currentConfig() = 0;
    // Stores the estimation's results (the bias fields of the metadata and
    // the IMU record, new records of their own) into the configuration's item
    // and re-renders.
    virtual void storeConfig(const RenderConfig& config) = 0;
    virtual void startRangePreview(int start, int end) = 0;
    virtual void progress(float percent) = 0;
    virtual void finished(bool ok) = 0;
    virtual void writeCache(const std::string& data, const std::string& uuid) = 0;
};

class BiasEstimationRun {
public:
    bool running() const { return m_running; }
    const std::vector<BiasRange>& ranges() const { return m_ranges; }
    int totalFrames() const { return m_totalFrames; }
    int doneFrames() const { return m_doneFrames; }

    void start(Host& host, Estimator& estimator);
    // Per rendered frame of the range previews.
    void runFrame(Host& host, Estimator& estimator, int frame);
    // Playback ended before the current range's last frame: the run fails.
    void playbackStopped(Host& host);

private:
    void closeRange(Host& host, Estimator& estimator);
    void finish(Host& host, bool aborted);

    bool m_running = false;
    std::vector<BiasRange> m_ranges;
    int m_totalFrames = 0;
    int m_doneFrames = 0;
    std::vector<double> m_rangeTimes;
    std::vector<Eigen::Vector3d> m_rangeValues;
    std::vector<double> m_times;
    std::vector<Eigen::Vector3d> m_values;
    std::vector<bool> m_valid;
    QString m_uuid; // the item the run estimates for
};

} // namespace biasestimation
