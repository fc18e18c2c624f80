#pragma once
// The tracking run's and the bias estimation's view of DataManager: the
// current item's configuration, the previews they start, and the signals the
// user interface follows. Their results go into the item they were computed
// for (the configuration's uuid), and only the fields they compute: the
// tracking run's segments, key frames and reframe view; the estimation's bias
// fields and debiased IMU series, published as new records. Everything else
// of the item stays as the store holds it. Every write and report passes the
// render worker's store gate: a worker left behind (shut gate) writes and
// reports nothing. Reports reach the widgets only while the session of the
// work that makes them is open and its editor is not closing.

#include "app/processor/biasestimation.h"
#include "app/processor/trackingrun.h"

#include <functional>
#include <memory>

class CallGate;
class DataManager;

class DataManagerTrackingHost : public trackingrun::Host {
public:
    // Without a gate the host writes and reports as long as it lives.
    explicit DataManagerTrackingHost(DataManager* dm, std::shared_ptr<CallGate> gate = {})
        : m_dm(dm)
        , m_gate(std::move(gate))
    {
    }
    RenderConfig currentConfig() override;
    void storeConfig(const RenderConfig& config, bool refresh, bool save) override;
    void startContinuousPreview(int startFrame) override;
    void stopStitch() override;
    void trackingSuccess(const cv::Rect& box) override;
    void trackingEnded(bool ok) override;

private:
    DataManager* m_dm;
    std::shared_ptr<CallGate> m_gate;
};

class DataManagerBiasHost : public biasestimation::Host {
public:
    // Without a gate the host writes and reports as long as it lives.
    explicit DataManagerBiasHost(DataManager* dm, std::shared_ptr<CallGate> gate = {})
        : m_dm(dm)
        , m_gate(std::move(gate))
    {
    }
    RenderConfig currentConfig() override;
    void storeConfig(const RenderConfig& config) override;
    void startRangePreview(int start, int end) override;
    void progress(float percent) override;
    void finished(bool ok) override;
    // Result cache kind "StabEnhance", keyed by the item's uuid.
    void writeCache(const std::string& data, const std::string& uuid) override;
    // Runs as an estimation ends, before anyone is told: whoever hears of
    // the end finds the worker no longer estimating.
    void setOnEnd(std::function<void()> onEnd) { m_onEnd = std::move(onEnd); }

private:
    DataManager* m_dm;
    std::shared_ptr<CallGate> m_gate;
    std::function<void()> m_onEnd;
};
