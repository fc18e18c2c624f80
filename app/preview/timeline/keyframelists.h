#pragma once
// The key-frame list and view of an item's current view mode, and the
// ordering every writer of a key-frame list keeps.

#include <vector>

#include <QString>

#include "app/project/data/renderconfig.h"

// keyframes_equi in the panorama view, keyframes in every reframed view.
inline std::vector<RenderConfig::KeyFrame>& modeKeyFrames(RenderConfig& config)
{
    return config.isEquiMode() ? config.keyframes_equi : config.keyframes;
}
inline const std::vector<RenderConfig::KeyFrame>& modeKeyFrames(const RenderConfig& config)
{
    return config.isEquiMode() ? config.keyframes_equi : config.keyframes;
}
// mainview_params_equi in the panorama view, mainview_params_reframe otherwise.
inline RenderConfig::MainViewParams& modeView(RenderConfig& config)
{
    return config.isEquiMode() ? config.mainview_params_equi : config.mainview_params_reframe;
}

// Ascending frm_idx; key frames on one frame keep their order.
void sortKeyFrames(std::vector<RenderConfig::KeyFrame>& keys);

// The time of a frame as "hh:mm:ss:ff" at `fps` (ff the frame within its
// second); "00:00:00:00" for a rate that is not positive.
QString keyFrameTimeText(int frame, double fps);
