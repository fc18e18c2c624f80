/*
 * Holds one key frame along with the item, view mode and frame it was copied from. Copying fills
 * these fields only after the lookups succeed, and the paste check compares them with the current
 * item's state. Nothing here writes to a project: the caller reads the stored key and does the
 * paste.
 */
#include "app/preview/timeline/timelinebarclipboard.h"

#include <algorithm>

#include "app/preview/timeline/keyframelists.h"
#include "app/project/data/datamanager.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

TimeLineBarClipBoard::TimeLineBarClipBoard(QObject* parent)
    : QObject(parent)
{
    m_keyFrame.is_tracking_frame = false;
}

void TimeLineBarClipBoard::copyKeyPoint(bool cut)
{
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    const std::vector<RenderConfig::KeyFrame>& keys = modeKeyFrames(config);
    const int frame = config.cur_frm_idx;
    auto it = std::find_if(
        keys.begin(), keys.end(), [frame](const RenderConfig::KeyFrame& k) { return k.frm_idx == frame; });
    // Leaving before the first assignment keeps an earlier copy intact.
    if (it == keys.end()) {
        return;
    }
    m_keyFrame.main_view = it->main_view;
    m_keyFrame.smooth_mode = it->smooth_mode;
    m_keyFrame.frm_idx = frame;
    m_keyFrame.is_tracking_frame = false;
    m_sourceIndex = config.source_info.source_index;
    m_equiMode = config.isEquiMode();
    m_frameIndex = frame;
    m_isCut = cut;
}

bool TimeLineBarClipBoard::canPaste(QString& errorInfo) const
{
    RenderConfig config;
    // A source index of -1 means nothing has been copied yet.
    if (m_sourceIndex < 0 || !DataManager::instance()->tryGetCurRenderConfig(config)) {
        return false;
    }
    if (config.isEquiMode() != m_equiMode || config.cur_frm_idx == m_frameIndex
        || config.source_info.source_index != m_sourceIndex) {
        return false;
    }
    // Tracking ranges block a paste only outside equi mode, so this return comes before that
    // check.
    if (config.isEquiMode()) {
        return true;
    }
    if (config.getTrackingSegmentIndex(config.cur_frm_idx) >= 0) {
        errorInfo = velmor::VeLanguageManager::instance()->getValue("AITrack_KeyPoint_Cannot_Be_In_Track_Area");
        return false;
    }
    return true;
}

void TimeLineBarClipBoard::copyAllKeyFrameData(RenderConfig::KeyFrame& srcData)
{
    // Takes the whole key, frm_idx included, but leaves the source index, mode and frame alone, so
    // canPaste still judges by the last copyKeyPoint.
    m_keyFrame = srcData;
    m_keyFrame.is_tracking_frame = false;
}

void TimeLineBarClipBoard::copyKeyFrameData(RenderConfig::KeyFrame& srcData, RenderConfig::KeyFrame& destData)
{
    destData.main_view = srcData.main_view;
    destData.smooth_mode = srcData.smooth_mode;
    destData.is_tracking_frame = srcData.is_tracking_frame;
}
