/*
 * Connects tracking runs and bias estimations to DataManager. Both hosts hand out a copy of the
 * current item's configuration, and results return through storeConfig, which edits the stored
 * item field by field. Writes and preview requests pass the gate alone; signals to the widgets go
 * through report(), which also asks the work session.
 */
#include "app/processor/trackinghosts.h"

#include "app/project/data/datamanager.h"
#include "app/vecachetypes.h"
#include "app/vepublicfunc.h"
#include "base/callgate.h"
#include "base/worksession.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QByteArray>
#include <QString>

namespace {

// A report the widgets follow: it passes the gate, and is emitted only while
// the session of the work on this thread is open and its editor is not
// closing.
template <typename Emit> void report(const std::shared_ptr<CallGate>& gate, const char* what, Emit emitIt)
{
    CallGate::passOrRun(gate, [&] {
        if (velmor::worksession::reaches(0, what)) {
            emitIt();
        }
    });
}

} // namespace

RenderConfig DataManagerTrackingHost::currentConfig()
{
    RenderConfig config; // without a current item: a default one, on which nothing runs
    // The result is ignored on purpose: if there is no item, `config` keeps its defaults.
    m_dm->tryGetCurRenderConfig(config);
    return config;
}

void DataManagerTrackingHost::storeConfig(const RenderConfig& config, bool refresh, bool save)
{
    CallGate::passOrRun(m_gate, [&] {
        // The item is looked up by uuid, so a result still goes to its own item after another one
        // has become current. The edit borrows `config` by reference and must not be kept beyond
        // this call.
        m_dm->editRenderConfigByUuid(
            config.source_info.uuid,
            [&config](RenderConfig& stored) {
                // These four fields are replaced whole, so the last writer wins for them; a field
                // the run starts to compute must be added here or it is lost.
                stored.track_segments = config.track_segments;
                stored.track_segment_idx = config.track_segment_idx;
                stored.keyframes = config.keyframes;
                stored.mainview_params_reframe = config.mainview_params_reframe;
            },
            refresh, save);
    });
}

void DataManagerTrackingHost::startContinuousPreview(int startFrame)
{
    CallGate::passOrRun(m_gate, [&] { m_dm->startContinuousPreview(startFrame); });
}

void DataManagerTrackingHost::stopStitch()
{
    CallGate::passOrRun(m_gate, [&] { m_dm->stopStitch(); });
}

void DataManagerTrackingHost::trackingSuccess(const cv::Rect& box)
{
    report(m_gate, "a tracked box", [&] { emit m_dm->trackingSuccess(box); });
}

void DataManagerTrackingHost::trackingEnded(bool ok)
{
    report(m_gate, "the end of a tracking run", [&] { emit m_dm->trackingEnded(ok); });
}

RenderConfig DataManagerBiasHost::currentConfig()
{
    RenderConfig config; // without a current item: a default one, on which nothing runs
    m_dm->tryGetCurRenderConfig(config);
    return config;
}

void DataManagerBiasHost::storeConfig(const RenderConfig& config)
{
    // Either record may be null. Each is then skipped on its own, so IMU series can be stored
    // without bias fields and the other way round.
    const velmor::OrvaneMetadata* meta = config.source_info.metadata.data();
    const velmor::ImuInfo* imu = config.source_info.imu_info.data();
    CallGate::passOrRun(m_gate, [&] {
        m_dm->editRenderConfigByUuid(
            config.source_info.uuid,
            [meta, imu](RenderConfig& stored) {
                SourceInfo& info = stored.source_info;
                if (meta && info.metadata) {
                    // The copy starts from the stored record, not from the estimate's, which keeps
                    // the other fields as the store has them. Swapping in a new record instead of
                    // writing into the old one leaves readers that still hold the old pointer with
                    // unchanged data.
                    auto fresh = QSharedPointer<velmor::OrvaneMetadata>::create(*info.metadata);
                    fresh->biasTimes = meta->biasTimes;
                    fresh->gyroBiases = meta->gyroBiases;
                    fresh->gyro = meta->gyro; // corrected by the estimate
                    fresh->hasVisualBias = meta->hasVisualBias;
                    fresh->biasValid = meta->biasValid;
                    info.metadata = fresh;
                }
                if (imu && info.imu_info) {
                    auto fresh = QSharedPointer<velmor::ImuInfo>::create(*info.imu_info);
                    fresh->stab_rotations_debiased = imu->stab_rotations_debiased;
                    fresh->anti_shake_rotations_debiased = imu->anti_shake_rotations_debiased;
                    fresh->anti_shake_nog_rotations_debiased = imu->anti_shake_nog_rotations_debiased;
                    info.imu_info = fresh;
                }
            },
            true, false);
    });
}

void DataManagerBiasHost::startRangePreview(int start, int end)
{
    CallGate::passOrRun(m_gate, [&] { m_dm->startRangePreview(start, end); });
}

void DataManagerBiasHost::progress(float percent)
{
    report(m_gate, "the progress of a bias estimation",
        [&] { emit m_dm->visualBiasEstimationProgress(percent); });
}

void DataManagerBiasHost::finished(bool ok)
{
    // Runs outside the gate, so the worker's own bookkeeping is done even when the gate is shut
    // and the report below is dropped.
    if (m_onEnd) {
        m_onEnd();
    }
    report(m_gate, "the end of a bias estimation", [&] { emit m_dm->visualBiasEstimationFinished(ok); });
}

void DataManagerBiasHost::writeCache(const std::string& data, const std::string& uuid)
{
    // The cache folder is the project open at the time of the write.
    CallGate::passOrRun(m_gate, [&] {
        // The length is passed explicitly, so zero bytes inside the data do not cut it short.
        VePublicFunc::writeCache(QByteArray(data.data(), static_cast<int>(data.size())), QString::fromStdString(uuid),
            eCacheType::StabEnhance, false);
    });
}
