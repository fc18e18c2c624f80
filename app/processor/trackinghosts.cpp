#include "app/processor/trackinghosts.h"

#include "app/project/data/datamanager.h"
#include "app/vecachetypes.h"
#include "app/vepublicfunc.h"

#include <QByteArray>
#include <QString>

RenderConfig DataManagerTrackingHost::currentConfig()
{
    RenderConfig config; // without a current item: a default one, on which nothing runs
    m_dm->tryGetCurRenderConfig(config);
    return config;
}

void DataManagerTrackingHost::storeConfig(const RenderConfig& config, bool refresh, bool save)
{
    m_dm->updateCurRenderConfig(config, refresh, save);
}

void DataManagerTrackingHost::startContinuousPreview(int startFrame)
{
    m_dm->startContinuousPreview(startFrame);
}

void DataManagerTrackingHost::stopStitch()
{
    m_dm->stopStitch();
}

void DataManagerTrackingHost::trackingSuccess(const cv::Rect& box)
{
    emit m_dm->trackingSuccess(box);
}

void DataManagerTrackingHost::trackingEnded(bool ok)
{
    emit m_dm->trackingEnded(ok);
}

RenderConfig DataManagerBiasHost::currentConfig()
{
    RenderConfig config; // without a current item: a default one, on which nothing runs
    m_dm->tryGetCurRenderConfig(config);
    return config;
}

void DataManagerBiasHost::storeConfig(const RenderConfig& config)
{
    m_dm->updateCurRenderConfig(config, true, false);
}

void DataManagerBiasHost::startRangePreview(int start, int end)
{
    m_dm->startRangePreview(start, end);
}

void DataManagerBiasHost::progress(float percent)
{
    emit m_dm->visualBiasEstimationProgress(percent);
}

void DataManagerBiasHost::finished(bool ok)
{
    emit m_dm->visualBiasEstimationFinished(ok);
}

void DataManagerBiasHost::writeCache(const std::string& data, const std::string& uuid)
{
    VePublicFunc::writeCache(QByteArray(data.data(), static_cast<int>(data.size())), QString::fromStdString(uuid),
        eCacheType::StabEnhance, false);
}
