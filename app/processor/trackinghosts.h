#pragma once
// The tracking run's and the bias estimation's view of DataManager: the
// current item's configuration, the previews they start, and the signals the
// user interface follows. Their results go into the item they were computed
// for (the configuration's uuid), and only the fields they compute: the
// tracking run's segments, key frames and reframe view; the estimation's bias
// fields and debiased IMU series, published as new records. Everything else
// of the item stays as the store holds it.

#include "app/processor/biasestimation.h"
#include "app/processor/trackingrun.h"

class DataManager;

class DataManagerTrackingHost : public trackingrun::Host {
public:
    explicit DataManagerTrackingHost(DataManager* dm)
        : m_dm(dm)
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
};

class DataManagerBiasHost : public biasestimation::Host {
public:
    explicit DataManagerBiasHost(DataManager* dm)
        : m_dm(dm)
    {
    }
    RenderConfig currentConfig() override;
    void storeConfig(const RenderConfig& config) override;
    void startRangePreview(int start, int end) override;
    void progress(float percent) override;
    void finished(bool ok) override;
    // Result cache kind "StabEnhance", keyed by the item's uuid.
    void writeCache(const std::string& data, const std::string& uuid) override;

private:
    DataManager* m_dm;
};
