/*
 * Keeps one track per feature id and judges from the tracks whether the view has moved enough for
 * a keyframe. addFeatureCheckParallax appends an image's observations, getCorresponding hands out
 * the bearings two slots have in common, and removeBack renumbers the tracks when the oldest frame
 * leaves. An observation's slot is not looked up but derived as start_frame plus its index in
 * feature_per_frame, which holds while a feature is seen in consecutive images.
 */
#include "ve_cv_core/vio/estimator/feature_manager.h"

#include "base/velog.h"
#include "ve_cv_core/vio/parameters.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace velmor {

namespace {
const char* const kTag = "FeatureManager";
}

void FeatureManager::clearState()
{
    features.clear();
}

// Counts tracks with two or more observations that start early enough in the window, and refreshes
// used_num on the way, so the call changes state.
int FeatureManager::getFeatureCount()
{
    int count = 0;
    for (FeaturePerId& f : features) {
        f.used_num = static_cast<int>(f.feature_per_frame.size());
        if (f.used_num >= 2 && f.start_frame < WINDOW_SIZE - 2)
            ++count;
    }
    return count;
}

bool FeatureManager::addFeatureCheckParallax(int windowIndex, const FeatureFrame& image, double timeOffset)
{
    logD(kTag, "addFeatureCheckParallax", __LINE__, "input feature: %d", static_cast<int>(image.size()));
    logD(kTag, "addFeatureCheckParallax", __LINE__, "num of feature: %d", getFeatureCount());
    tracked_count = 0;
    for (const auto& entry : image) {
        if (entry.second.empty())
            continue;
        FeatureObservation obs(entry.second.front().second, timeOffset);
        const int id = entry.first;
        auto it = std::find_if(features.begin(), features.end(), [id](const FeaturePerId& f) { return f.id == id; });
        if (it == features.end()) {
            features.emplace_back(id, windowIndex);
            features.back().feature_per_frame.push_back(obs);
        } else {
            it->feature_per_frame.push_back(obs);
            ++tracked_count;
        }
    }
    // With fewer than two earlier frames, or fewer than 20 features already known, the image is
    // taken as a keyframe without measuring parallax.
    if (windowIndex < 2 || tracked_count < 20)
        return true;

    double sum = 0;
    int count = 0;
    for (const FeaturePerId& f : features) {
        // The track must cover both slots compared, the two before the newest: 8 and 9 for
        // windowIndex 10.
        if (f.start_frame <= windowIndex - 2 && f.endFrame() >= windowIndex - 1) {
            sum += compensatedParallax2(f, windowIndex);
            ++count;
        }
    }
    // Also keeps the mean below from dividing by zero.
    if (count == 0)
        return true;
    logD(kTag, "addFeatureCheckParallax", __LINE__, "parallax_sum: %lf, parallax_num: %d", sum, count);
    const double mean = sum / count;
    logD(kTag, "addFeatureCheckParallax", __LINE__, "current parallax: %lf", mean * 160);
    // The threshold applies to the mean as computed, ten times the angle in radians; the factor
    // 160 serves the log alone.
    return mean >= MIN_PARALLAX;
}

// Ten times the angle between the two bearings: 0.05 rad gives 0.5. The dot product of unit
// vectors can round to just beyond 1 or -1, where acos gives NaN, so both ends are answered
// directly with 0 and 10 times pi.
double FeatureManager::compensatedParallax2(const FeaturePerId& feature, int windowIndex) const
{
    // For a track starting at slot 3 and windowIndex 10 the indices are 5 and 6.
    const FeatureObservation& i = feature.feature_per_frame[windowIndex - 2 - feature.start_frame];
    const FeatureObservation& j = feature.feature_per_frame[windowIndex - 1 - feature.start_frame];
    const double d = i.bearing.dot(j.bearing);
    if (d <= -1)
        return 31.41592653589793;
    if (d >= 1)
        return 0;
    const double parallax = 10 * std::acos(d);
    if (std::isnan(parallax))
        std::cout << "i:\n" << i.bearing << "j:\n" << j.bearing << "dot val : \n" << d << std::endl;
    return parallax;
}

// Pairs come out as (indexL, indexR), so passing the older slot first gives the order the relative
// pose expects.
std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> FeatureManager::getCorresponding(int indexL, int indexR) const
{
    std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> pairs;
    for (const FeaturePerId& f : features) {
        if (f.start_frame <= indexL && f.endFrame() >= indexR) {
            pairs.emplace_back(f.feature_per_frame[indexL - f.start_frame].bearing,
                f.feature_per_frame[indexR - f.start_frame].bearing);
        }
    }
    return pairs;
}

void FeatureManager::removeBack()
{
    for (auto it = features.begin(); it != features.end();) {
        // A later track keeps its observations and only moves down a slot, say from 3 to 2.
        if (it->start_frame != 0) {
            --it->start_frame;
            ++it;
            continue;
        }
        // A track from slot 0 loses its first observation but still starts at 0, since the next
        // frame has become slot 0: four observations over slots 0 to 3 become three over 0 to 2.
        it->feature_per_frame.erase(it->feature_per_frame.begin());
        if (it->feature_per_frame.empty())
            it = features.erase(it);
        else
            ++it;
    }
}

} // namespace velmor
