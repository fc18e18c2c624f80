/*
 * Orders key frames by frame number and writes a frame as clock time plus the frame within its
 * second.
 */
#include "app/preview/timeline/keyframelists.h"

#include <QTime>

#include <algorithm>
#include <cmath>

void sortKeyFrames(std::vector<RenderConfig::KeyFrame>& keys)
{
    std::stable_sort(keys.begin(), keys.end(),
        [](const RenderConfig::KeyFrame& a, const RenderConfig::KeyFrame& b) { return a.frm_idx < b.frm_idx; });
}

QString keyFrameTimeText(int frame, double fps)
{
    if (!(fps > 0.0)) {
        return QTime(0, 0).toString("hh:mm:ss") + ":00";
    }
    const int seconds = int(frame / fps);
    // At 29.97 fps frame 100 is in second 3, which starts at frame 90, leaving 10.
    const int frames = int(frame - std::round(seconds * fps));
    return QTime(0, 0).addSecs(seconds).toString("hh:mm:ss") + QString::asprintf(":%02d", frames);
}
