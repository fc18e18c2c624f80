#include "app/preview/timeline/keyframelists.h"

#include <algorithm>

void sortKeyFrames(std::vector<RenderConfig::KeyFrame>& keys)
{
    std::stable_sort(keys.begin(), keys.end(),
        [](const RenderConfig::KeyFrame& a, const RenderConfig::KeyFrame& b) { return a.frm_idx < b.frm_idx; });
}
